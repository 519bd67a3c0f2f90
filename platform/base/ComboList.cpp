/*
 * Fills a list with file names in sorted order, and holds such a list in memory.
 * FillWithFileTitles works on any IComboList through its virtual methods, placing each title with
 * InsertStringSorted. TextList keeps its texts in a vector and the selection as an index into it
 * or -1, so a change to the vector must adjust the selection too.
 */
#include "platform/base/ComboList.h"

#include "platform/base/FileSystem.h"

#include <algorithm>
#include <cstddef>
#include <exception>

namespace plat {

namespace {

// Folds only A to Z; other bytes, such as those of UTF-8 letters, compare by unsigned value. A
// text that begins another sorts before it: "ab" comes before "AB1".
int CompareIgnoringCase(const std::string& a, const std::string& b)
{
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        const unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        const int lx = x >= 'A' && x <= 'Z' ? x + 32 : x, ly = y >= 'A' && y <= 'Z' ? y + 32 : y;
        if (lx != ly)
            return lx < ly ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

} // namespace

std::string IComboList::GetSelectedText() const
{
    const int selection = GetCurSel();
    return selection >= 0 ? GetText(selection) : std::string();
}

int InsertStringSorted(IComboList* list, const std::string& text, int start)
{
    if (!list)
        return -1;
    const int count = list->GetCount();
    int i = std::max(0, start);
    // Stops at the first greater entry, so the result is sorted only if the entries from start on
    // already were.
    while (i < count && CompareIgnoringCase(list->GetText(i), text) <= 0)
        ++i;
    return list->InsertString(i < count ? i : -1, text);
}

void FillWithFileTitles(IComboList& list, const std::string& pattern, bool keepSelection,
                        const std::string& firstEntry)
{
    // Must be read before ResetContent, which drops the selection.
    const std::string kept = keepSelection ? list.GetSelectedText() : std::string();
    list.ResetContent();
    if (!pattern.empty()) {
        try {
            FileFinder finder;
            bool more = finder.FindFile(pattern);
            while (more) {
                more = finder.FindNextFile();
                const std::string name = finder.GetFileName();
                // Only the last extension is cut: "a.b.txt" gives "a.b". Names without a dot, or
                // with their only dot in front, are skipped.
                const size_t dot = name.rfind('.');
                if (finder.IsDirectory() || dot == std::string::npos || dot == 0)
                    continue;
                InsertStringSorted(&list, name.substr(0, dot), 0);
            }
        } catch (const std::exception&) {
            // A folder that cannot be read any further lists what was found.
        }
    }
    // Inserted after the sorting, so it stands first whatever its letters.
    if (!firstEntry.empty())
        list.InsertString(0, firstEntry);
    if (keepSelection && !kept.empty()) {
        const int index = list.FindStringExact(kept);
        if (index >= 0)
            list.SetCurSel(index);
    }
}

std::string TextList::GetText(int index) const
{
    return index >= 0 && index < GetCount() ? m_texts[static_cast<size_t>(index)] : std::string();
}

void TextList::ResetContent()
{
    m_texts.clear();
    m_selection = -1;
}

int TextList::InsertString(int index, const std::string& text)
{
    if (index < 0 || index > GetCount())
        index = GetCount();
    m_texts.insert(m_texts.begin() + index, text);
    // Keeps the same entry selected: with 2 selected, an insertion at 1 makes it 3. A selection of
    // -1 is below every index and stays.
    if (m_selection >= index)
        ++m_selection;
    return index;
}

int TextList::FindStringExact(const std::string& text) const
{
    const auto found = std::find(m_texts.begin(), m_texts.end(), text);
    return found == m_texts.end() ? -1 : static_cast<int>(found - m_texts.begin());
}

void TextList::SetCurSel(int index)
{
    m_selection = index >= 0 && index < GetCount() ? index : -1;
}

} // namespace plat
