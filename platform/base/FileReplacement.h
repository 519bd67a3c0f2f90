#pragma once
// Whole-file saves that never lose the previous file. The new content goes to
// a temporary file in the target's folder (so that the final rename stays on
// one file system and is atomic); only a complete, synced file is renamed over
// the target. Killed at any moment, a save leaves the old file or the new one,
// never a mix; a failed save removes its temporary file and leaves the old
// file as it was.
//
//     plat::FileReplacement save;
//     if (!save.Begin(path, &error)) return false;
//     ... write the whole file at save.GetTempPath() and close it ...
//     return save.Commit(&error);
#include "platform/base/File.h"

#include <functional>
#include <string>
#include <vector>

namespace plat {

class FileReplacement {
public:
    FileReplacement() = default;
    // Abandons a replacement that was not committed.
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    // Creates the empty temporary file beside the target, with the target's
    // permissions when it exists. Temporaries of earlier saves of the same
    // target whose process has gone (killed saves) are removed first. With guardTarget an existing target is
    // also opened for writing with exclusive sharing and held until the end, so a file another program of
    // ours holds open, or one the user may not write, refuses the save just as writing it in place would.
    bool Begin(const std::string& target, std::string* error = nullptr, bool guardTarget = false);
    const std::string& GetTempPath() const { return m_temp; }
    const std::string& GetTarget() const { return m_target; }
    bool IsActive() const { return !m_temp.empty(); }

    // Renames the finished temporary file over the target. With syncToDisk the
    // file's bytes and then the folder entry reach the disk first, so a power
    // failure cannot leave an empty file in the old one's place either; the
    // program's own scratch files skip that wait. On failure the temporary
    // file is removed and the target is untouched.
    bool Commit(std::string* error = nullptr, bool syncToDisk = true);
    // Removes the temporary file; the target stays as it was.
    void Abandon();

private:
    friend bool CommitFileSet(const std::vector<FileReplacement*>& files,
                              const std::vector<std::string>& removals, std::string* error);

    std::string m_target;
    std::string m_temp;
    File m_guard;
};

// Puts a set of complete files in place together and then deletes removals;
// the last file is the set's main one (see the commit record below). Every
// old target is kept under a hidden name until each rename has succeeded, so
// a rename that fails half way puts the old files back: what a reader finds
// afterwards is the whole old set or the whole new one. On failure the
// temporaries are removed and the reason is in error.
bool CommitFileSet(const std::vector<FileReplacement*>& files, const std::vector<std::string>& removals,
                   std::string* error = nullptr);
// Removes what Begin removes first, the temporaries of the target's saves whose process has gone,
// for a writer that changes the target in place and makes none.
void RemoveKilledTemporaries(const std::string& target);
// Removes the temporary files of every save under way in this process, whose targets stay as they
// were: for a program that ends (by an end signal) before its saves can finish.
void RemoveUnfinishedTemporaries();
// Tests: runs between two renames of every set's commit.
void SetBetweenSetRenamesHook(std::function<void()> hook);
// Tests: asked before each rename of a save over its target; an error number
// it answers fails that rename with it (0 lets it go on).
void SetRenameFaultForTests(std::function<int(const std::string& target)> fault);
// Tests: told of every file or folder a save hands to the disk.
void SetDiskSyncObserverForTests(std::function<void(const std::string& path)> observer);

class Archive;

// A whole file written through a storing archive by write, replacing the file
// at path as FileReplacement does (guarding an existing target unless told
// not to). A write that throws is answered false with its reason in error;
// the old file stays.
bool SaveArchiveFile(const std::string& path, const std::function<void(Archive&)>& write,
                     std::string* error = nullptr, bool guardTarget = true);

// Sets of files replaced together (a document and its side files) go in
// place by several renames; a process killed between them would leave a mix of
// old and new files. Once every new file is complete and on disk, a commit
// record beside the set's main file names the renames and removals still to
// do, and is removed when they are done. Whoever next opens the set, or saves
// in its folder, completes a record whose process is gone, so the set is seen
// wholly old (no record) or wholly new.
//
// Whether a set can be recorded: every path in mainTarget's folder and named
// with mainTarget's title (the name up to its last dot) followed by a dot.
bool CanRecordSet(const std::string& mainTarget, const std::vector<std::string>& paths);
// Writes the record of files (all complete, none committed yet) and of the
// removals, replacing any earlier one.
bool WriteCommitRecord(const std::string& mainTarget, const std::vector<const FileReplacement*>& files,
                       const std::vector<std::string>& removals, std::string* error = nullptr);
// The record of the set whose main file is mainTarget.
std::string CommitRecordPath(const std::string& mainTarget);
// Completes the set recorded beside mainTarget when the process that wrote
// the record is gone; a record that is not ours (damaged, or naming anything
// outside the set) is removed unused. False with the reason when a rename
// fails: the record stays for a later attempt.
bool CompleteInterruptedSet(const std::string& mainTarget, std::string* error = nullptr);

// Hands the file's written bytes to the disk; false with a reason in error.
bool SyncFileToDisk(const std::string& path, std::string* error = nullptr);
// Hands the folder's entries (a rename into it) to the disk.
void SyncFolderToDisk(const std::string& folder);

} // namespace plat
