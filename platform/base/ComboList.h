#pragma once
// The list of a combo box as the logic sees it: texts by index, at most one of
// them selected. Logic that fills a dialog's list (the names of the files in a
// folder) fills one of these and so needs no window; the window side hands in
// an adapter over its combo box, tests and non-window callers a TextList.
#include <string>
#include <vector>

namespace plat {

class IComboList {
public:
    virtual ~IComboList() = default;
    virtual int GetCount() const = 0;
    // Empty for an index out of range.
    virtual std::string GetText(int index) const = 0;
    // Empties the list; nothing is selected afterwards.
    virtual void ResetContent() = 0;
    // Inserts before index (at the end for an index out of range) and answers
    // the new entry's index. Inserting never selects an entry.
    virtual int InsertString(int index, const std::string& text) = 0;
    // The first entry equal to text, case and all; -1 when there is none.
    virtual int FindStringExact(const std::string& text) const = 0;
    // -1 when nothing is selected.
    virtual int GetCurSel() const = 0;
    // -1 selects nothing.
    virtual void SetCurSel(int index) = 0;

    // The selected entry's text; empty when nothing is selected.
    std::string GetSelectedText() const;
};

// Inserts text before the first entry from start on that compares greater
// without regard to ASCII case, else at the end, so that equal texts keep the
// order in which they came. Answers the new index, -1 without a list.
int InsertStringSorted(IComboList* list, const std::string& text, int start);

// Fills the list with the titles (names without their extension) of the
// files, not folders, that match pattern (FileFinder's wildcards), each put in
// its sorted place; firstEntry, when not empty, stands before them. With
// keepSelection the entry selected before is selected again when it is still
// listed, else nothing is. An empty pattern lists no file; a folder that
// cannot be read further lists what was found.
void FillWithFileTitles(IComboList& list, const std::string& pattern, bool keepSelection,
                        const std::string& firstEntry);

// The list held in memory.
class TextList : public IComboList {
public:
    int GetCount() const override { return static_cast<int>(m_texts.size()); }
    std::string GetText(int index) const override;
    void ResetContent() override;
    int InsertString(int index, const std::string& text) override;
    int FindStringExact(const std::string& text) const override;
    int GetCurSel() const override { return m_selection; }
    void SetCurSel(int index) override;

    const std::vector<std::string>& Texts() const { return m_texts; }

private:
    std::vector<std::string> m_texts;
    int m_selection = -1;
};

} // namespace plat
