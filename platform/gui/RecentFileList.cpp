#include "platform/base/FileSystem.h"
#include "platform/base/Registry.h"
#include "platform/gui/DocView.h"

#include <algorithm>
#include <vector>

namespace plat {

namespace {

// Beside "FileN", the resolved name its path had when its document was last opened or saved here,
// stored as the path, a zero byte and the resolved name: one a program that knows only "FileN" left
// beside another path is told by its path, and not taken.
std::string ResolvedValueName(int i)
{
    return "Resolved" + std::to_string(i);
}

} // namespace

RecentFileList::RecentFileList(int size) : m_size(std::max(1, size)) {}

bool RecentFileList::SameEntry(const Entry& a, const Entry& b)
{
    // An entry of a list stored before resolved names were kept is known by its path alone.
    return a.path == b.path || SameFile(a.identity, b.identity) ||
           (!b.identity.resolved.empty() && a.path == b.identity.resolved) ||
           (!a.identity.resolved.empty() && a.identity.resolved == b.path);
}

void RecentFileList::Add(const std::string& path)
{
    if (path.empty())
        return;
    // A file no longer there is one entry under every name of its own, as one that is.
    const Entry added{path, IdentifyFile(path)};
    m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(),
                                   [&added](const Entry& listed) { return SameEntry(listed, added); }),
                    m_entries.end());
    m_entries.insert(m_entries.begin(), added);
    if (static_cast<int>(m_entries.size()) > m_size)
        m_entries.resize(static_cast<size_t>(m_size));
}

void RecentFileList::Remove(int index)
{
    if (index >= 0 && index < GetCount())
        m_entries.erase(m_entries.begin() + index);
}

bool RecentFileList::ReadList(const std::string& keyPath)
{
    HKEY key = nullptr;
    if (RegOpenKey(HKEY_CURRENT_USER, keyPath, &key) != ERROR_SUCCESS)
        return false;
    const auto text = [key](const std::string& name, uint32_t wanted) {
        uint32_t type = 0;
        std::vector<uint8_t> data;
        if (RegQueryValue(key, name, &type, &data) != ERROR_SUCCESS || type != wanted)
            return std::string();
        return std::string(data.begin(), data.end());
    };
    m_entries.clear();
    for (int i = 1; i <= m_size; ++i) {
        Entry entry;
        entry.path = text("File" + std::to_string(i), REG_SZ);
        while (!entry.path.empty() && entry.path.back() == '\0')
            entry.path.pop_back();
        if (entry.path.empty())
            continue;
        const std::string resolved = text(ResolvedValueName(i), REG_BINARY);
        if (const size_t end = resolved.find('\0');
            end != std::string::npos && resolved.compare(0, end, entry.path) == 0)
            entry.identity.resolved = resolved.substr(end + 1);
        if (std::none_of(m_entries.begin(), m_entries.end(),
                         [&entry](const Entry& listed) { return SameEntry(listed, entry); }))
            m_entries.push_back(entry);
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
            const Entry& entry = m_entries[static_cast<size_t>(i - 1)];
            ok &= RegSetValue(key, name, REG_SZ, entry.path.data(), entry.path.size()) == ERROR_SUCCESS;
            if (!entry.identity.resolved.empty()) {
                const std::string pair = entry.path + '\0' + entry.identity.resolved;
                ok &= RegSetValue(key, ResolvedValueName(i), REG_BINARY, pair.data(), pair.size()) ==
                      ERROR_SUCCESS;
            } else {
                RegDeleteValue(key, ResolvedValueName(i));
            }
        } else {
            RegDeleteValue(key, name);
            RegDeleteValue(key, ResolvedValueName(i));
        }
    }
    RegCloseKey(key);
    return ok;
}

} // namespace plat
