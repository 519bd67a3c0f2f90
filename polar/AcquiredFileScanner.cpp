/*
 * Walks a folder tree depth first, turning the information files of each folder into objects
 * before entering its subfolders. Scan drops the previous result, then ScanFolder recurses and
 * hands each loaded object to AddFile, which files it under its image time. Groups live in a map,
 * while a sorted key list with a cursor serves stepping through them; call ResetCursor after a
 * scan and before GetNextGroup.
 */
#include "polar/AcquiredFileScanner.h"

#include "core/Path.h"
#include "platform/base/FileSystem.h"
#include "polar/AcquiredFile.h"
#include "polar/AcquiredFileInfo.h"

#include <algorithm>
#include <new>
#include <sys/stat.h>

CAcquiredFileScanner::CAcquiredFileScanner() = default;

CAcquiredFileScanner::~CAcquiredFileScanner()
{
    Clear();
}

bool CAcquiredFileScanner::AddFileType(int code)
{
    try {
        m_fileTypes.push_back(code);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool CAcquiredFileScanner::Scan(const std::string& folder, bool pumpMessages)
{
    // Destroys the objects of the previous scan, so group pointers handed out earlier dangle from
    // here on.
    Clear();
    // A Cancel made before the scan starts is forgotten here.
    m_cancel = false;
    m_visited.clear();
    const bool ok = ScanFolder(folder, pumpMessages);
    m_visited.clear();
    return ok;
}

void CAcquiredFileScanner::Clear()
{
    m_groups.clear();
    m_keys.clear();
    m_cursor = -1;
}

bool CAcquiredFileScanner::ResetCursor()
{
    if (m_keys.empty())
        return false;
    m_cursor = 0;
    return true;
}

bool CAcquiredFileScanner::GetNextGroup(int64_t* key, const Group** group)
{
    if (m_cursor < 0 || m_cursor >= static_cast<int>(m_keys.size()))
        return false;
    const int64_t k = m_keys[static_cast<size_t>(m_cursor)];
    const auto it = m_groups.find(k);
    if (it == m_groups.end())
        return false;
    if (key)
        *key = k;
    if (group)
        *group = &it->second;
    ++m_cursor;
    return true;
}

// Leaves the cursor alone, and also finds a group whose key could not be listed for lack of
// memory.
bool CAcquiredFileScanner::GetGroup(int64_t key, const Group** group) const
{
    const auto it = m_groups.find(key);
    if (it == m_groups.end())
        return false;
    if (group)
        *group = &it->second;
    return true;
}

void CAcquiredFileScanner::AddFile(std::unique_ptr<CAcquiredFile> file)
{
    const int64_t key = file->GetImageTime(true);
    try {
        auto it = m_groups.find(key);
        if (it == m_groups.end()) {
            it = m_groups.emplace(key, Group()).first;
            try {
                // Runs once per new group, so keys stay unique and ascending: 300 put into 100,
                // 200, 400 lands before 400.
                m_keys.insert(std::upper_bound(m_keys.begin(), m_keys.end(), key), key);
            } catch (const std::bad_alloc&) {
                // The group stays mapped but unlisted.
            }
        }
        it->second.push_back(std::move(file));
    } catch (const std::bad_alloc&) {
        // The object is dropped with its unique pointer.
    }
}

bool CAcquiredFileScanner::ScanFolder(const std::string& folder, bool pumpMessages)
{
    if (folder.empty())
        return false;
    struct stat st {};
    // A folder already entered counts as done; one that cannot be examined is still searched.
    if (::stat(folder.c_str(), &st) == 0 &&
        !m_visited.insert({static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)}).second)
        return true;
    std::string pattern;
    ComposePath(folder, "*.info", &pattern);
    // No listed types gives 0, which loads any type; one type is checked by the loader itself;
    // several, say 210 and 231, give -1, so each file's code is read and matched first.
    const int loadType = m_fileTypes.empty() ? 0 : m_fileTypes.size() == 1 ? m_fileTypes.front() : -1;

    plat::FileFinder finder;
    bool more = finder.FindFile(pattern);
    while (more && !m_cancel) {
        // Steps onto the entry handled below; the result only tells whether another follows, so
        // the last entry is still processed.
        more = finder.FindNextFile();
        if (finder.IsDirectory())
            continue;
        const std::string path = finder.GetFilePath();
        if (path.empty())
            continue;
        int type = loadType;
        if (type < 0) {
            type = ReadInfoFileType(path);
            if (std::find(m_fileTypes.begin(), m_fileTypes.end(), type) == m_fileTypes.end())
                continue;
        }
        if (std::unique_ptr<CAcquiredFile> file = LoadInfoFile(path, type))
            AddFile(std::move(file));
        if (pumpMessages && m_pump)
            m_pump(5);
    }
    finder.Close();
    if (m_cancel)
        return true;

    std::string all;
    ComposePath(folder, "*", &all);
    plat::FileFinder sub;
    more = sub.FindFile(all);
    // Subfolders are gathered first, so recursion starts only after this listing has ended.
    std::vector<std::string> folders;
    while (more) {
        more = sub.FindNextFile();
        if (sub.IsDirectory() && !sub.IsDots())
            folders.push_back(sub.GetFilePath());
    }
    for (const std::string& f : folders) {
        if (m_cancel)
            break;
        ScanFolder(f, pumpMessages);
    }
    return true;
}
