#include "platform/base/FileSystem.h"
#include "platform/base/Registry.h"
#include "platform/gui/DocView.h"

#include <algorithm>
#include <vector>

namespace plat {

RecentFileList::RecentFileList(int size) : m_size(std::max(1, size)) {}

void RecentFileList::Add(const std::string& path)
{
    if (path.empty())
        return;
    // A file no longer there is one entry under every name of its own, as one that is.
    m_paths.erase(std::remove_if(m_paths.begin(), m_paths.end(),
                                 [&path](const std::string& listed) { return SameFile(listed, path); }),
                  m_paths.end());
    m_paths.insert(m_paths.begin(), path);
    if (static_cast<int>(m_paths.size()) > m_size)
        m_paths.resize(static_cast<size_t>(m_size));
}

void RecentFileList::Remove(int index)
{
    if (index >= 0 && index < GetCount())
        m_paths.erase(m_paths.begin() + index);
}

bool RecentFileList::ReadList(const std::string& keyPath)
{
    HKEY key = nullptr;
    if (RegOpenKey(HKEY_CURRENT_USER, keyPath, &key) != ERROR_SUCCESS)
        return false;
    m_paths.clear();
    for (int i = 1; i <= m_size; ++i) {
        uint32_t type = 0;
        std::vector<uint8_t> data;
        if (RegQueryValue(key, "File" + std::to_string(i), &type, &data) != ERROR_SUCCESS || type != REG_SZ)
            continue;
        std::string s(data.begin(), data.end());
        while (!s.empty() && s.back() == '\0')
            s.pop_back();
        if (!s.empty() && std::none_of(m_paths.begin(), m_paths.end(),
                                       [&s](const std::string& listed) { return SameFile(listed, s); }))
            m_paths.push_back(s);
    }
    RegCloseKey(key);
    return true;
}

bool RecentFileList::WriteList(const std::string& keyPath) const
{
    HKEY key = nullptr;
    if (RegCreateKey(HKEY_CURRENT_USER, keyPath, &key, nullptr) != ERROR_SUCCESS)
        return false;
    bool ok = true;
    for (int i = 1; i <= m_size; ++i) {
        const std::string name = "File" + std::to_string(i);
        if (i <= GetCount()) {
            const std::string& s = m_paths[static_cast<size_t>(i - 1)];
            ok &= RegSetValue(key, name, REG_SZ, s.data(), s.size()) == ERROR_SUCCESS;
        } else {
            RegDeleteValue(key, name);
        }
    }
    RegCloseKey(key);
    return ok;
}

} // namespace plat
