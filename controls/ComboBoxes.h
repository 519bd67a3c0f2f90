#pragma once
// Small list controls used by several dialogs: a list of scalable font
// families each shown in its own face, a combo box whose entries are
// tab-separated columns at fixed positions, and editors that sit in a cell of
// a list control (a table), select their row when used and tell the list
// control that their cell changed.
#include "controls/ColourControls.h"

#include <QComboBox>
#include <memory>
#include <string>
#include <vector>

class QTableWidget;

namespace plat {
// Notification of a changed list item (lParam of WM_NOTIFY).
struct NMLISTVIEW {
    NMHDR hdr;
    int iItem = 0;
    int iSubItem = 0;
    uint32_t uNewState = 0;
    uint32_t uOldState = 0;
    uint32_t uChanged = 0;
    int ptActionX = 0, ptActionY = 0;
    LPARAM lParam = 0;
};
enum : int { LVN_ITEMCHANGED = -101 };
enum : uint32_t { LVIF_TEXT = 0x1 };
} // namespace plat

class CFontComboBox : public QComboBox {
    Q_OBJECT
public:
    static constexpr const char* kDefaultEntry = "(default)";

    explicit CFontComboBox(QWidget* parent = nullptr);
    ~CFontComboBox() override;

    // Lists "(default)" and every scalable font family; answers whether
    // "(default)" was added.
    bool FillFontList();
    // The list index of the new entry; -1 for a face already listed.
    int AddFont(const std::string& face, bool useWindowFont);
    // The entry's font: the window's own for "(default)" and for an index out of range.
    QFont GetItemFont(int index) const;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    std::vector<std::unique_ptr<QFont>> m_fonts;
};

// Inserts text before the first entry from start that compares greater
// ignoring case, or appends it; the new entry's index, -1 without a combo box.
int InsertComboStringSorted(QComboBox* combo, const std::string& text, int start);

// Makes the combo box an editable list of stored names whose typed text is the
// name to save under: Enter lists nothing new, and a typed name that matches a
// stored entry stays typed when the field is left, rather than choosing that
// entry. Only a choice from the list chooses an entry.
void MakeStoredNameBox(QComboBox* combo);

// Saving gives the selected face, empty for "(default)" or nothing selected;
// loading selects the face, or "(default)" when it is empty or not listed.
void DDX_FontComboBox(plat::DataExchange& dx, CFontComboBox* combo, std::string& face);

class CMultiColumnComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit CMultiColumnComboBox(QWidget* parent = nullptr);
    // Left offset, from an entry's text origin, of the next column.
    void AddColumn(int position) { m_columns.push_back(position); }
    void RemoveAllColumns() { m_columns.clear(); }
    const std::vector<int>& Columns() const { return m_columns; }
    // Where each tab-separated field of the text starts, from the origin;
    // fields beyond the last column start at the last position reached.
    std::vector<int> FieldOffsets(const QString& text) const;
    // Draws one entry as the list shows it (inList) or as the selection field.
    void DrawEntry(QPainter& painter, const QRect& rect, int index, bool selected, bool inList) const;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    std::vector<int> m_columns;
};

// The cell a list-control editor edits, and the two things every editor does
// with the list control: select its row and report its cell changed.
class CListCellEditor {
public:
    CListCellEditor(int row, int column) : m_row(row), m_column(column) {}
    virtual ~CListCellEditor() = default;
    void SetItem(int row) { m_row = row; }
    void SetSubItem(int column) { m_column = column; }
    int GetItem() const { return m_row; }
    int GetSubItem() const { return m_column; }

protected:
    // The table the editor sits in (its cell widgets live in its viewport).
    QTableWidget* ListControl(const QWidget* editor) const;
    void SelectRow(const QWidget* editor) const;
    bool IsRowSelected(const QWidget* editor) const;
    // WM_NOTIFY with LVN_ITEMCHANGED to the list control.
    void NotifyCellChanged(QWidget* editor, int controlId) const;

private:
    int m_row, m_column;
};

class CListCtrlColourPicker : public CColourPicker, public CListCellEditor {
    Q_OBJECT
public:
    CListCtrlColourPicker(int row, int column, QWidget* parent = nullptr)
        : CColourPicker(parent), CListCellEditor(row, column)
    {
    }
    void NotifyParent() override;

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
};

// A drop-down list in a cell. Every choice, from the open list or with the
// arrow keys on the closed list, is the cell's new value at once.
class CListCtrlComboBox : public QComboBox, public CListCellEditor {
    Q_OBJECT
public:
    CListCtrlComboBox(int row, int column, QWidget* parent = nullptr);
    void SetControlId(int id) { m_controlId = id; }
    int GetControlId() const { return m_controlId; }
    void showPopup() override;
    // The selection the list control was last told of.
    int CommittedIndex() const { return m_committed; }

private:
    void Commit();
    int m_controlId = 0;
    int m_committed = -1;
};

// The same editor whose entries carry images.
class CListCtrlComboBoxEx : public CListCtrlComboBox {
    Q_OBJECT
public:
    using CListCtrlComboBox::CListCtrlComboBox;
};
