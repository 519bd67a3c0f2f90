#pragma once
// Whole-file records through an archive, and sets of files that replace their
// predecessors only together: each file is written under a temporary name in
// its target's folder and renamed over the target when every one is complete.
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace plat {
class Archive;
}

// Opens the file for reading (others may not write) and runs read over a
// loading archive. False when the file cannot be opened (reason in error);
// archive and file exceptions of read reach the caller.
bool LoadArchiveFile(const std::string& path, const std::function<void(plat::Archive&)>& read,
                     std::string* error = nullptr);
// Writes through a temporary file and a rename. False (old file untouched,
// nothing left behind, reason in error) when the file cannot be made or
// renamed; exceptions of write reach the caller after the temporary file is removed.
bool SaveArchiveFile(const std::string& path, const std::function<void(plat::Archive&)>& write,
                     std::string* error = nullptr);

class CFileSetWriter {
public:
    CFileSetWriter() = default;
    ~CFileSetWriter(); // removes the temporary files of a set never committed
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
    // Renames every file over its target; false with the reason when one fails.
    bool Commit();
    void Abort();
    void SetError(const std::string& text) { m_error = text; }
    const std::string& GetError() const { return m_error; }

private:
    std::vector<std::pair<std::string, std::string>> m_files; // temporary, target
    std::vector<std::string> m_removals;
    std::string m_error;
};
