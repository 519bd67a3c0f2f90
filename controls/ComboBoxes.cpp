/*
 * Combo boxes with their own drawing, and the editors that sit in the cells of a table. The font
 * box lists typefaces, each drawn in itself, and keeps their fonts in a vector that rows reach
 * through a slot number held as item data. The multi-column box splits an entry at its tabs, and
 * one routine draws both the list rows and the closed box. The cell editors share a helper that
 * finds the enclosing table through the parent chain, selects the editor's row and reports a
 * changed cell to that table as a list-view notification.
 */
#include "controls/ComboBoxes.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QLineEdit>
#include <QPainter>
#include <QStylePainter>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <algorithm>

// ---- CFontComboBox ----

CFontComboBox::CFontComboBox(QWidget* parent) : QComboBox(parent)
{
    setEditable(false);
}

CFontComboBox::~CFontComboBox() = default;

bool CFontComboBox::FillFontList()
{
    // Rows and fonts are emptied together because each row holds a slot number into m_fonts.
    clear();
    m_fonts.clear();
    const bool added = AddFont(kDefaultEntry, true) >= 0;
    // Outline fonts of the Western character set only: they draw well at every size the
    // program asks for, and a face without Latin letters would show its names as boxes.
    for (const QString& family : QFontDatabase::families(QFontDatabase::Latin))
        if (QFontDatabase::isSmoothlyScalable(family))
            AddFont(family.toStdString(), false);
    setCurrentIndex(0);
    return added;
}

// Answers the row of the new entry, or -1 when the name is already listed. A leading '@' is
// dropped first, so "@Arial" counts as a duplicate of "Arial".
int CFontComboBox::AddFont(const std::string& face, bool useWindowFont)
{
    const QString name = QString::fromStdString(!face.empty() && face[0] == '@' ? face.substr(1) : face);
    // Face names are matched without case, as the font system matches them.
    if (findText(name, Qt::MatchFixedString) >= 0)
        return -1;
    std::unique_ptr<QFont> entryFont;
    if (!useWindowFont) {
        entryFont = std::make_unique<QFont>(name);
        // QFontInfo gives the pixel size in use even when the window font was set in points;
        // setPixelSize needs a size above zero.
        entryFont->setPixelSize(std::max(1, QFontInfo(font()).pixelSize()));
        entryFont->setWeight(QFont::Normal);
    }
    // Sorted without case, as the list sorts its entries.
    int at = 0;
    while (at < count() && itemText(at).compare(name, Qt::CaseInsensitive) <= 0)
        ++at;
    insertItem(at, name);
    // Sorted insertion moves rows, but slots are only appended, so the slot is stored with the
    // row. If "Tahoma" takes slot 1 and "Arial" then takes slot 2, Arial stands above Tahoma and
    // each row still finds its own font.
    setItemData(at, static_cast<int>(m_fonts.size()), Qt::UserRole);
    if (entryFont)
        setItemData(at, *entryFont, Qt::FontRole);
    // An entry in the window font stores a null pointer, which keeps slots and entries in step;
    // GetItemFont answers such a slot with the window font.
    m_fonts.push_back(std::move(entryFont));
    return at;
}

QFont CFontComboBox::GetItemFont(int index) const
{
    if (index <= 0 || index >= count())
        return font();
    const int slot = itemData(index, Qt::UserRole).toInt();
    if (slot < 0 || slot >= static_cast<int>(m_fonts.size()) || !m_fonts[static_cast<size_t>(slot)])
        return font();
    return *m_fonts[static_cast<size_t>(slot)];
}

void CFontComboBox::paintEvent(QPaintEvent*)
{
    // The closed box shows the chosen face in itself, as the list does.
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    painter.setFont(GetItemFont(currentIndex()));
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

// Row 0 stands for the empty face in both directions. Loading matches without case and falls back
// to row 0 when the face is empty or not listed.
void DDX_FontComboBox(plat::DataExchange& dx, CFontComboBox* combo, std::string& face)
{
    if (!combo)
        return;
    if (dx.saveAndValidate) {
        const int index = combo->currentIndex();
        face = index <= 0 ? std::string() : combo->itemText(index).toStdString();
        return;
    }
    const int found =
        face.empty() ? -1 : combo->findText(QString::fromStdString(face), Qt::MatchFixedString);
    combo->setCurrentIndex(found > 0 ? found : 0);
}

// ---- CMultiColumnComboBox ----

namespace {
// The combo is both the parent and the target of the delegate, so the delegate does not own
// m_combo.
class ColumnDelegate : public QStyledItemDelegate {
public:
    explicit ColumnDelegate(CMultiColumnComboBox* combo) : QStyledItemDelegate(combo), m_combo(combo) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        m_combo->DrawEntry(*painter, option.rect, index.row(), option.state & QStyle::State_Selected, true);
    }

private:
    CMultiColumnComboBox* m_combo;
};
} // namespace

void MakeStoredNameBox(QComboBox* combo)
{
    // Must come first: lineEdit() is null until the box is editable.
    combo->setEditable(true);
    combo->setInsertPolicy(QComboBox::NoInsert);
    // The box itself answers a finished edit by selecting the entry the text matches, and the
    // completer by completing a typed prefix to an entry: either would turn a name typed to save
    // under into another stored entry.
    QObject::disconnect(combo->lineEdit(), &QLineEdit::editingFinished, combo, nullptr);
    combo->setCompleter(nullptr);
}

// Inserts before the first entry from start on that sorts after the text, so an equal entry stays
// ahead of the new one. Entries before start are left out of the comparison: with "None", "Alpha",
// "Gamma" and start 1, "Beta" goes in at 2. The entries from start on must already be sorted.
int InsertComboStringSorted(QComboBox* combo, const std::string& text, int start)
{
    if (!combo)
        return -1;
    const QString t = QString::fromStdString(text);
    for (int i = std::max(0, start); i < combo->count(); ++i)
        if (combo->itemText(i).compare(t, Qt::CaseInsensitive) > 0) {
            combo->insertItem(i, t);
            return i;
        }
    combo->addItem(t);
    return combo->count() - 1;
}

CMultiColumnComboBox::CMultiColumnComboBox(QWidget* parent) : QComboBox(parent)
{
    setItemDelegate(new ColumnDelegate(this));
}

// m_columns holds starting positions, not widths, and begins with the second field. With columns
// 40 and 90, four fields get 0, 40, 90 and 90: a field beyond the last column reuses the last
// position.
std::vector<int> CMultiColumnComboBox::FieldOffsets(const QString& text) const
{
    std::vector<int> offsets;
    const qsizetype fields = text.split('\t').size();
    int last = 0;
    for (qsizetype i = 0; i < fields; ++i) {
        if (i > 0 && static_cast<size_t>(i - 1) < m_columns.size())
            last = m_columns[static_cast<size_t>(i - 1)];
        offsets.push_back(last);
    }
    return offsets;
}

void CMultiColumnComboBox::DrawEntry(QPainter& painter, const QRect& rect, int index, bool selected,
                                     bool inList) const
{
    const QPalette& pal = palette();
    QColor text = pal.color(QPalette::Text), back = pal.color(QPalette::Base);
    if (selected) {
        text = pal.color(QPalette::HighlightedText);
        back = pal.color(QPalette::Highlight);
    } else if (!isEnabled()) {
        text = pal.color(QPalette::Disabled, QPalette::Text);
        back = pal.color(QPalette::Button);
    }
    // Filled before the index is checked, so a box without a current entry still gets its
    // background.
    painter.fillRect(rect, back);
    if (index < 0 || index >= count())
        return;
    const QString entry = itemText(index);
    const QStringList fields = entry.split('\t');
    const std::vector<int> offsets = FieldOffsets(entry);
    const int origin = rect.left() + (inList ? 3 : 1);
    painter.setPen(text);
    for (qsizetype i = 0; i < fields.size(); ++i) {
        const int x = origin + offsets[static_cast<size_t>(i)];
        // Each field may use the room up to the right edge, not just up to the next column.
        // QRect::right() is left + width - 1, hence the + 1: in a list row with left 10 and width
        // 100, a field at offset 40 starts at 53 and gets 57 pixels.
        painter.drawText(QRect(x, rect.top(), std::max(0, rect.right() + 1 - x), rect.height()),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, fields[i]);
    }
}

void CMultiColumnComboBox::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    // Emptied so that the style cannot draw the raw entry, tabs included, beneath the columns.
    option.currentText.clear();
    option.currentIcon = QIcon();
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    DrawEntry(painter, field, currentIndex(), hasFocus(), false);
}

// ---- cell editors ----

QTableWidget* CListCellEditor::ListControl(const QWidget* editor) const
{
    for (QWidget* w = editor ? editor->parentWidget() : nullptr; w; w = w->parentWidget())
        if (auto* table = qobject_cast<QTableWidget*>(w))
            return table;
    return nullptr;
}

void CListCellEditor::SelectRow(const QWidget* editor) const
{
    if (m_row < 0)
        return;
    if (QTableWidget* list = ListControl(editor))
        list->selectRow(m_row);
}

bool CListCellEditor::IsRowSelected(const QWidget* editor) const
{
    QTableWidget* list = ListControl(editor);
    return m_row >= 0 && list && list->selectionModel() && list->selectionModel()->isRowSelected(m_row, QModelIndex());
}

// Does nothing for a negative row or outside a table. The header names the editor as sender,
// although the message goes to the table.
void CListCellEditor::NotifyCellChanged(QWidget* editor, int controlId) const
{
    QTableWidget* list = ListControl(editor);
    if (m_row < 0 || !list)
        return;
    plat::NMLISTVIEW nm;
    nm.hdr.hwndFrom = editor;
    nm.hdr.idFrom = static_cast<uintptr_t>(controlId);
    nm.hdr.code = plat::LVN_ITEMCHANGED;
    nm.iItem = m_row;
    nm.iSubItem = m_column;
    nm.uChanged = plat::LVIF_TEXT;
    // nm lives on the stack, so the receiver may use the pointer only during the call.
    plat::SendMessage(list, plat::WM_NOTIFY, nm.hdr.idFrom, reinterpret_cast<plat::LPARAM>(&nm));
}

// Reports the new colour as a changed cell in place of the base picker's click notification.
void CListCtrlColourPicker::NotifyParent()
{
    NotifyCellChanged(this, GetControlId());
}

void CListCtrlColourPicker::paintEvent(QPaintEvent* e)
{
    if (GetItem() >= 0) {
        if (QTableWidget* list = ListControl(this)) {
            // This painter ends with its block, before the base class paints, as Qt allows one
            // active painter on a widget at a time.
            QPainter p(this);
            p.fillRect(rect(), IsRowSelected(this) ? list->palette().color(QPalette::Highlight)
                                                   : list->palette().color(QPalette::Base));
        }
    }
    CColourPicker::paintEvent(e);
}

void CListCtrlColourPicker::mousePressEvent(QMouseEvent* e)
{
    // The press arrives at the editor and not at the table, so the row is selected here.
    SelectRow(this);
    CColourPicker::mousePressEvent(e);
}

// Qt emits activated for the user's choices only, so setCurrentIndex from code does not reach
// Commit; choosing the entry already shown does.
CListCtrlComboBox::CListCtrlComboBox(int row, int column, QWidget* parent)
    : QComboBox(parent), CListCellEditor(row, column)
{
    // Every change the user makes, from the list or with the keys on the
    // closed box, is the cell's new value at once: what the cell shows is
    // what the list control holds.
    connect(this, &QComboBox::activated, this, [this] { Commit(); });
}

// Opening the list by mouse or by key comes through here, so both select the row.
void CListCtrlComboBox::showPopup()
{
    SelectRow(this);
    QComboBox::showPopup();
}

void CListCtrlComboBox::Commit()
{
    // Recorded before the notification, so a handler already finds the new index.
    m_committed = currentIndex();
    NotifyCellChanged(this, m_controlId);
}
