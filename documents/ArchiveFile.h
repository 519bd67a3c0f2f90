#pragma once
// Whole-file records read through an archive, and sets of files that replace
// their predecessors together: each file is written under a temporary name in
// its target's folder, and only when every one is complete are they put in
// place.
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace plat {
class Archive;
class File;
class FileReplacement;
} // namespace plat

// Opens the file for reading (others may not write) and runs read over a
// loading archive. False when the file cannot be opened (reason in error);
// archive and file exceptions of read reach the caller.
bool LoadArchiveFile(const std::string& path, const std::function<void(plat::Archive&)>& read,
                     std::string* error = nullptr);

// Why a side file that is there cannot be opened for reading, asked after its open failed;
// empty when it is missing.
std::string SideFileOpenFailure(const std::string& path);
// The reason of a failed read of the file, without its path.
std::string SideFileReadFailure(const std::exception& e, const std::string& path);
// The whole of a side file of at most maxSize bytes (read to its end, whatever length it
// gives). False with an empty reason when the file is missing, with the reason when it is
// there and cannot be read or is larger.
bool ReadSideFile(const std::string& path, std::vector<uint8_t>& bytes, uint64_t maxSize,
                  std::string& reason);

// The preset folder called name under dataFolder (the user's application data
// folder when dataFolder is empty), made first when create; without a trailing
// slash, or empty when the folder does not exist. exists, when given, tells
// whether it does.
std::string GetUserPresetFolder(const std::string& dataFolder, const char* name, bool create,
                                bool* exists = nullptr);
// The factory folder of that kind delivered in "Zelk" beside the program (the
// current folder when programPath is empty); without a trailing slash, or
// empty when it does not exist.
std::string GetFactoryPresetFolder(const std::string& programPath, const char* name);

// A preset name as a user types it that stays a plain file name in its
// preset folder: not empty, no folder separators, no "." or "..".
bool IsPresetFileName(const std::string& name);

class CFileSetWriter {
public:
    CFileSetWriter();
    ~CFileSetWriter(); // a set never committed leaves every target as it was
    CFileSetWriter(const CFileSetWriter&) = delete;
    CFileSetWriter& operator=(const CFileSetWriter&) = delete;

    // A new temporary file beside target, to be written by the caller; false
    // (reason in GetError) when none can be made.
    bool Add(const std::string& target, std::string& temporaryPath);
    // Writes bytes as the new content of target.
    bool AddBytes(const std::string& target, const void* data, size_t size);
    // Runs write over a storing archive on a new temporary file for target.
    bool AddArchive(const std::string& target, const std::function<void(plat::Archive&)>& write);
    // A file to delete once the set is in place.
    void RemoveOnCommit(const std::string& path) { m_removals.push_back(path); }
    // Hands every file to the disk, then renames each over its target; false
    // with the reason when one fails, the old files then all in place again
    // (the last file added is the set's main one, the document the others
    // belong to).
    bool Commit();
    void Abort();
    const std::string& GetError() const { return m_error; }
    // Runs between two renames of every commit: tests widen that moment to
    // kill a save inside it.
    static void SetBetweenRenamesHook(std::function<void()> hook);

private:
    bool AddWritten(const std::string& target, const std::function<void(plat::File&)>& write);

    std::vector<std::unique_ptr<plat::FileReplacement>> m_files;
    std::vector<std::string> m_removals;
    std::string m_error;
};
