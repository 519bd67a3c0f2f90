#pragma once
// Finds the archived passes below a folder through their ".info" side files,
// recreates the file objects of the wanted type codes and groups them by
// acquisition time, in ascending order of time.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

class CAcquiredFile;

class CAcquiredFileScanner {
public:
    using Group = std::vector<std::unique_ptr<CAcquiredFile>>;

    CAcquiredFileScanner();
    ~CAcquiredFileScanner();
    CAcquiredFileScanner(const CAcquiredFileScanner&) = delete;
    CAcquiredFileScanner& operator=(const CAcquiredFileScanner&) = delete;

    bool AddFileType(int code);
    void ClearFileTypes() { m_fileTypes.clear(); }
    // The pass-file types a scan lists, in the order they were added.
    const std::vector<int>& GetFileTypes() const { return m_fileTypes; }
    // False only for an empty folder text. A cancelled scan keeps what it found.
    bool Scan(const std::string& folder, bool pumpMessages);
    void Cancel() { m_cancel = true; }
    void Clear();
    bool ResetCursor();
    // The scanner keeps the objects; callers must not delete them.
    bool GetNextGroup(int64_t* key, const Group** group);
    bool GetGroup(int64_t key, const Group** group) const;

    // Called between files when a scan pumps messages, so that the window
    // system can run a Stop button that calls Cancel (up to 5 messages each).
    void SetMessagePump(std::function<void(int)> pump) { m_pump = std::move(pump); }

private:
    bool ScanFolder(const std::string& folder, bool pumpMessages);
    void AddFile(std::unique_ptr<CAcquiredFile> file);

    std::vector<int> m_fileTypes;
    bool m_cancel = false;
    std::map<int64_t, Group> m_groups;
    std::vector<int64_t> m_keys;
    int m_cursor = -1;
    std::function<void(int)> m_pump;
    // Folders entered during a scan, by device and inode, so that a link back
    // up the tree cannot recurse for ever.
    std::set<std::pair<uint64_t, uint64_t>> m_visited;
};
