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

namespace plat {

class FileReplacement {
public:
    FileReplacement() = default;
    // Abandons a replacement that was not committed.
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    // Creates the empty temporary file beside the target, with the target's
    // permissions when it exists. With guardTarget an existing target is also
    // opened for writing with exclusive sharing and held until the end, so a
    // file another program of ours holds open, or one the user may not write,
    // refuses the save just as writing it in place would.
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
    std::string m_target;
    std::string m_temp;
    File m_guard;
};

class Archive;

// A whole file written through a storing archive by write, replacing the file
// at path as FileReplacement does (guarding an existing target unless told
// not to). A write that throws is answered false with its reason in error;
// the old file stays.
bool SaveArchiveFile(const std::string& path, const std::function<void(Archive&)>& write,
                     std::string* error = nullptr, bool guardTarget = true);

// Hands the file's written bytes to the disk; false with a reason in error.
bool SyncFileToDisk(const std::string& path, std::string* error = nullptr);

} // namespace plat
