/*
 * Shows an overlay set as a table whose rows carry a check box, a number and four editor widgets.
 * SetUpColumns has to run before rows are added; SetOverlays then reads the folder's file names
 * and inserts a row per overlay, and GetOverlays rebuilds a set from the rows. Rows are reordered
 * by passing values between editors, which stay in their cells. m_filling silences the change
 * handlers while code sets values, so RowChanged reports changes made outside such filling. The
 * "Overlay" column takes up changes in the list's width, tracked in m_columnsWidth.
 */
#include "overlays/gui/OverlaysListCtrl.h"

#include "controls/CheckStateImages.h"
#include "controls/ComboBoxes.h"
#include "core/Path.h"
#include "core/gui/SettingsDlg.h"
#include "overlays/Overlays.h"
#include "overlays/gui/LineStyleImages.h"
#include "platform/base/FileSystem.h"
#include "platform/gui/Dialog.h"
#include "platform/gui/ListColumns.h"
#include "platform/gui/Message.h"

#include <QComboBox>
#include <QEvent>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPalette>
#include <QPixmap>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStyle>
#include <QStyledItemDelegate>
#include <algorithm>
#include <climits>
#include <strings.h>

namespace {

constexpr const char* kCaption = "Brellin Zelk 11";
constexpr int kRowHeight = 27;
// The columns other than "Overlay" take this much of the list's width.
constexpr int kFixedColumnsWidth = 25 + 32 + 52 + 72 + 84;

// The row editors sit in their cells 2 pixels in from either side, at a
// fixed height centred in the row, so the grid lines between rows stay visible.
class CRowControlsDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override
    {
        // In a cell 26 pixels high, a 21-pixel editor starts (26 - 21) / 2 = 2 pixels down and the
        // 23-pixel colour editor 1 pixel down. The width cannot go below 0 in a very narrow
        // column.
        const int height = index.column() == COverlaysListCtrl::colColour ? 23 : 21;
        const QRect cell = option.rect;
        const QRect placed(cell.left() + 2, cell.top() + (cell.height() - height) / 2,
                           std::max(0, cell.width() - 4), height);
        if (editor->geometry() != placed)
            editor->setGeometry(placed);
    }
};

} // namespace

COverlaysListCtrl::COverlaysListCtrl(QWidget* parent) : QTableWidget(parent)
{
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // Cells are not edited as text: values change through the row editors, and the box through
    // ToggleAt or the space bar.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    verticalHeader()->hide();
    verticalHeader()->setDefaultSectionSize(kRowHeight);
    // The order of the rows is the order GetOverlays stores, so a sort would change the set.
    setSortingEnabled(false);
    setItemDelegate(new CRowControlsDelegate(this));
    // A disabled list shows every row, the selected one too, on the button face.
    QPalette colours = palette();
    const QColor face = colours.color(QPalette::Disabled, QPalette::Button);
    colours.setColor(QPalette::Disabled, QPalette::Base, face);
    colours.setColor(QPalette::Disabled, QPalette::Highlight, face);
    colours.setColor(QPalette::Disabled, QPalette::HighlightedText,
                     colours.color(QPalette::Disabled, QPalette::Text));
    setPalette(colours);
    // The number cells raise itemChanged as well when NumberRows rewrites them, so other columns
    // are passed over. The row's editors follow the box before listeners hear of the change.
    connect(this, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        if (m_filling || item->column() != colCheck)
            return;
        PositionRowControls(item->row());
        emit RowChanged(item->row());
    });
}

COverlaysListCtrl::~COverlaysListCtrl() = default;

void COverlaysListCtrl::SetUpColumns()
{
    setRowCount(0);
    setColumnCount(6);
    setHorizontalHeaderLabels({"", "No.", "Overlay", "Colour", "Style", "Width"});
    // The check column's header shows the small tick the lists' check columns share.
    std::vector<QPixmap> smallImages;
    if (CSettingsDlg::CreateCheckImageLists(QImage(), nullptr, CheckColumnStrip(), &smallImages) &&
        !smallImages.empty())
        horizontalHeaderItem(colCheck)->setIcon(QIcon(smallImages.front()));
    // The boxes stand in the middle of the tall rows.
    std::vector<QPixmap> checks;
    if (CreateCheckStateImages(26, 7, &checks))
        SetCheckStateImages(this, checks);
    // The 0 is a placeholder for the "Overlay" column, whose width is worked out below from what
    // is left.
    const int widths[] = {25, 32, 0, 52, 72, 84};
    // The style's own minimum would widen the narrow check-box column.
    horizontalHeader()->setMinimumSectionSize(
        std::min(widths[colCheck], horizontalHeader()->minimumSectionSize()));
    for (int c = 0; c < 6; ++c)
        setColumnWidth(c, widths[c]);
    // Room is kept for the vertical scroll bar, so a long list does not need a horizontal one.
    const int scrollBar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    // With 560 pixels inside the frame and a 17-pixel scroll bar, the column gets 560 - 17 - 265 =
    // 278 pixels; it does not start below 60.
    setColumnWidth(colOverlay, std::max(60, contentsRect().width() - scrollBar - kFixedColumnsWidth));
    horizontalHeader()->setStretchLastSection(false);
    // Starting point for FollowWidth, which applies just the difference from this width.
    m_columnsWidth = width();
}

// Refills m_names, whose positions double as the first indexes in every row's name box. If no path
// can be made, the list of names stays empty and the rows' overlays show as missing.
bool COverlaysListCtrl::ListOverlayNames(const std::string& folder)
{
    m_names.clear();
    m_folder = folder;
    std::string pattern;
    if (!ComposePath(folder, "*.qlo", &pattern, false))
        return false;
    plat::FileFinder finder;
    bool more = finder.FindFile(pattern);
    while (more) {
        // The result says whether to go round again and is not tested before the entry is read, so
        // the last match is listed too.
        more = finder.FindNextFile();
        if (finder.IsDirectory())
            continue;
        std::string title;
        GetFileTitle(finder.GetFilePath(), title);
        m_names.push_back(title);
    }
    return !m_names.empty();
}

// A null set leaves the present rows alone. The set is read once and no pointer to it is kept, so
// later edits live in the rows until GetOverlays collects them.
bool COverlaysListCtrl::SetOverlays(const COverlays* set, bool redraw)
{
    if (!set)
        return false;
    if (redraw)
        setUpdatesEnabled(false);
    // The old rows go before the names are read again, because their boxes were filled from the
    // old m_names and their indexes would no longer fit.
    setRowCount(0);
    ListOverlayNames(set->m_overlayFolder);
    for (const COverlay& overlay : set->GetOverlays())
        InsertRow(rowCount(), &overlay, false, false);
    if (redraw) {
        setUpdatesEnabled(true);
        viewport()->update();
    }
    return true;
}

// Empties the target first and rebuilds it from top to bottom. A row that AddOverlay turns down
// ends the copy, so after false the set lacks the rows that follow.
bool COverlaysListCtrl::GetOverlays(COverlays* set) const
{
    if (!set)
        return false;
    set->RemoveAllOverlays();
    for (int row = 0; row < rowCount(); ++row)
        if (!set->AddOverlay(GetRowOverlay(row)))
            return false;
    return true;
}

// This and the three getters below return nullptr when the cell has no such editor, for instance
// for a row out of range.
QComboBox* COverlaysListCtrl::NameBox(int row) const
{
    return qobject_cast<QComboBox*>(cellWidget(row, colOverlay));
}

CListCtrlColourPicker* COverlaysListCtrl::ColourPicker(int row) const
{
    return qobject_cast<CListCtrlColourPicker*>(cellWidget(row, colColour));
}

CListCtrlComboBoxEx* COverlaysListCtrl::StyleBox(int row) const
{
    return qobject_cast<CListCtrlComboBoxEx*>(cellWidget(row, colStyle));
}

CListCtrlComboBoxEx* COverlaysListCtrl::WidthBox(int row) const
{
    return qobject_cast<CListCtrlComboBoxEx*>(cellWidget(row, colWidth));
}

bool COverlaysListCtrl::IsRowChecked(int row) const
{
    const QTableWidgetItem* i = item(row, colCheck);
    return i && i->checkState() == Qt::Checked;
}

void COverlaysListCtrl::SetRowChecked(int row, bool checked)
{
    if (QTableWidgetItem* i = item(row, colCheck))
        i->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
}

// Indexes below the number of names are files found in the folder; a missing name is the extra
// entry behind them. With 5 names, index 4 is a file and index 5 is missing. No selection (-1)
// does not count as missing.
bool COverlaysListCtrl::IsRowMissing(int row) const
{
    const QComboBox* box = NameBox(row);
    return box && box->currentIndex() >= 0 && box->currentIndex() >= int(m_names.size());
}

COverlay COverlaysListCtrl::GetRowOverlay(int row) const
{
    COverlay o;
    o.m_enabled = IsRowChecked(row);
    const QComboBox* box = NameBox(row);
    // Takes the entry's data rather than its text, since the text of a missing overlay carries
    // kMissingSuffix and would end up in the stored name.
    o.m_overlayName =
        box && box->currentIndex() >= 0 ? box->currentData().toString().toStdString() : std::string();
    if (const CListCtrlColourPicker* picker = ColourPicker(row))
        o.m_colour = picker->GetColour();
    if (const QComboBox* style = StyleBox(row))
        o.m_style = std::max(0, style->currentIndex());
    if (const QComboBox* width = WidthBox(row))
        o.m_width = std::max(0, width->currentIndex());
    return o;
}

// Needs a row whose editors exist, as MakeRowItem leaves it.
void COverlaysListCtrl::SetRowValues(int row, const COverlay& entry)
{
    // The earlier state is put back at the end rather than cleared, because InsertRow calls this
    // in the middle of its own filling.
    const bool filling = m_filling;
    m_filling = true;
    SetRowChecked(row, entry.m_enabled);
    QComboBox* box = NameBox(row);
    // A name kept from before whose file is gone stays the row's name (an
    // empty name would silently drop the overlay on OK), marked missing.
    while (box->count() > int(m_names.size()))
        box->removeItem(box->count() - 1);
    // Letter case is ignored: a stored "ROADS" selects the file "Roads", and the row then hands
    // back the file's spelling. The first match wins, and an unmatched empty name leaves -1, an
    // empty box.
    int found = -1;
    for (int i = 0; i < int(m_names.size()) && found < 0; ++i)
        if (strcasecmp(m_names[i].c_str(), entry.m_overlayName.c_str()) == 0)
            found = i;
    if (found < 0 && !entry.m_overlayName.empty()) {
        box->addItem(QString::fromStdString(entry.m_overlayName + kMissingSuffix),
                     QString::fromStdString(entry.m_overlayName));
        found = box->count() - 1;
        box->setItemData(found, QColor(Qt::red), Qt::ForegroundRole);
        box->setItemData(
            found,
            QString::fromStdString("No file \"" + entry.m_overlayName + ".qlo\" in " +
                                   (m_folder.empty() ? std::string("the overlays folder") : m_folder)),
            Qt::ToolTipRole);
    }
    box->setCurrentIndex(found);
    // The box needs the tooltip itself, as the entry's own one shows in the opened list. It is
    // cleared when the row changes to a file that exists.
    box->setToolTip(found >= int(m_names.size()) ? box->itemData(found, Qt::ToolTipRole).toString()
                                                 : QString());
    ColourPicker(row)->SetColour(entry.m_colour);
    // Out-of-range values move to the nearest end: 7 becomes 2 and -1 becomes 0.
    StyleBox(row)->setCurrentIndex(std::clamp(entry.m_style, 0, 2));
    WidthBox(row)->setCurrentIndex(std::clamp(entry.m_width, 0, 2));
    m_filling = filling;
    // Called directly because the itemChanged handler does nothing while m_filling is set.
    PositionRowControls(row);
}

// Each editor is told its row and column when it is built, so NumberRows has to correct the row
// after a deletion. The name goes in both as text and as data; GetRowOverlay reads the data.
COverlaysListItem COverlaysListCtrl::MakeRowItem(int row)
{
    COverlaysListItem editors;
    editors.m_nameBox = new CListCtrlComboBox(row, colOverlay);
    for (const std::string& n : m_names)
        editors.m_nameBox->addItem(QString::fromStdString(n), QString::fromStdString(n));
    editors.m_colourPicker = new CListCtrlColourPicker(row, colColour);
    editors.m_styleBox = new CListCtrlComboBoxEx(row, colStyle);
    editors.m_widthBox = new CListCtrlComboBoxEx(row, colWidth);
    FillLineStyleCombo(editors.m_styleBox);
    FillLineWidthCombo(editors.m_widthBox);
    for (QWidget* w : {static_cast<QWidget*>(editors.m_nameBox), static_cast<QWidget*>(editors.m_colourPicker),
                       static_cast<QWidget*>(editors.m_styleBox), static_cast<QWidget*>(editors.m_widthBox)})
        w->setFont(font());
    // The cells own the editors from here on.
    setCellWidget(row, colOverlay, editors.m_nameBox);
    setCellWidget(row, colColour, editors.m_colourPicker);
    setCellWidget(row, colStyle, editors.m_styleBox);
    setCellWidget(row, colWidth, editors.m_widthBox);
    return editors;
}

// Adds the row at the end and then moves its values up, so existing editors keep their cells. With
// 4 rows and position 1, the new row is 4, and MoveRow(4, -3) puts its values in row 1 while the
// old rows 1 to 3 shift down. A position past the end means the end. Returns where the overlay
// ended up.
int COverlaysListCtrl::InsertRow(int position, const COverlay* entry, bool select, bool redraw)
{
    const COverlay defaults;
    const COverlay& e = entry ? *entry : defaults;
    position = std::max(0, position);
    if (redraw)
        setUpdatesEnabled(false);
    m_filling = true;
    const int row = rowCount();
    insertRow(row);
    auto* check = new QTableWidgetItem();
    // Not user-checkable: the list toggles the box itself on any click in the cell.
    check->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    setItem(row, colCheck, check);
    auto* number = new QTableWidgetItem(QString::number(row + 1));
    number->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    setItem(row, colNumber, number);
    const COverlaysListItem editors = MakeRowItem(row);
    auto* name = editors.m_nameBox;
    // Finds the row by its widget each time, since a deletion above would make a remembered row
    // number wrong.
    auto changed = [this, name] {
        if (m_filling)
            return;
        for (int r = 0; r < rowCount(); ++r)
            if (NameBox(r) == name) {
                emit RowChanged(r);
                return;
            }
    };
    connect(name, &QComboBox::currentIndexChanged, this, changed);
    SetRowValues(row, e);
    // Filling ends before the move, as MoveRow's calls to SetRowValues set the flag for
    // themselves.
    m_filling = false;
    if (position < row)
        MoveRow(row, position - row, false);
    else
        position = row;
    if (select) {
        SelectRow(position);
        scrollToItem(item(position, colCheck));
    }
    // A further digit in the numbers or a longer name may need more room than the columns have.
    FitTextColumns();
    PositionAllRowControls();
    if (redraw) {
        setUpdatesEnabled(true);
        viewport()->update();
    }
    return position;
}

// Brings the shown numbers and the editors' own row numbers back in line. After row 1 of four is
// deleted, the old rows 2 and 3 become 1 and 2 and show "2" and "3".
void COverlaysListCtrl::NumberRows()
{
    for (int row = 0; row < rowCount(); ++row) {
        if (QTableWidgetItem* n = item(row, colNumber))
            n->setText(QString::number(row + 1));
        if (auto* n = qobject_cast<CListCtrlComboBox*>(NameBox(row)))
            n->SetItem(row);
        if (auto* p = ColourPicker(row))
            p->SetItem(row);
        if (auto* s = StyleBox(row))
            s->SetItem(row);
        if (auto* w = WidthBox(row))
            w->SetItem(row);
    }
}

// A row of -1 means the selected one. False leaves the list untouched, whether the row does not
// exist or the question was not answered with Yes. Choosing a new selection is left to the caller.
bool COverlaysListCtrl::DeleteRow(int row, bool confirm, bool redraw)
{
    if (row == -1)
        row = GetSelectedRow();
    if (row < 0 || row >= rowCount())
        return false;
    if (confirm && plat::MessageBox(this, "Are you sure you want to delete the selected overlay?", kCaption,
                                    plat::MB_YESNO | plat::MB_ICONQUESTION) != plat::IDYES)
        return false;
    if (redraw)
        setUpdatesEnabled(false);
    removeRow(row);
    NumberRows();
    PositionAllRowControls();
    if (redraw)
        setUpdatesEnabled(true);
    return true;
}

// A row of -1 means the selected one. A move that would change nothing, such as "Up" on the first
// row, still returns true.
bool COverlaysListCtrl::MoveRow(int row, int offset, bool redraw)
{
    if (row == -1)
        row = GetSelectedRow();
    if (row < 0 || row >= rowCount())
        return false;
    // Adding in long long keeps a large offset from overflowing before the clamp. In a list of 5,
    // row 2 with offset 1 goes to 3, and with offset -9 to 0.
    int target;
    if (offset == INT_MIN)
        target = 0;
    else if (offset == INT_MAX)
        target = rowCount() - 1;
    else
        target = int(std::clamp<long long>(static_cast<long long>(row) + offset, 0, rowCount() - 1));
    if (target == row)
        return true;
    if (redraw)
        setUpdatesEnabled(false);
    const bool wasSelected = GetSelectedRow() == row;
    // The values are saved first because the loop overwrites their row. Moving A in A B C D by 2
    // copies B to row 0 and C to row 1, then writes A to row 2, giving B C A D. Numbers and
    // editors keep their cells, so NumberRows is not needed.
    const COverlay moved = GetRowOverlay(row);
    const int step = target > row ? 1 : -1;
    for (int r = row; r != target; r += step)
        SetRowValues(r, GetRowOverlay(r + step));
    SetRowValues(target, moved);
    if (wasSelected)
        SelectRow(target);
    if (redraw)
        setUpdatesEnabled(true);
    return true;
}

// Enables the four editors when both the list is enabled and the row's box is checked. Editors not
// created yet are skipped.
void COverlaysListCtrl::PositionRowControls(int row)
{
    if (row < 0 || row >= rowCount())
        return;
    const bool on = isEnabled() && IsRowChecked(row);
    for (QWidget* w : {static_cast<QWidget*>(NameBox(row)), static_cast<QWidget*>(ColourPicker(row)),
                       static_cast<QWidget*>(StyleBox(row)), static_cast<QWidget*>(WidthBox(row))})
        if (w)
            w->setEnabled(on);
}

void COverlaysListCtrl::PositionAllRowControls()
{
    for (int row = 0; row < rowCount(); ++row)
        PositionRowControls(row);
}

void COverlaysListCtrl::FitTextColumns()
{
    // The row editors sit 2 pixels in from either side of their cells. The
    // "Overlay" column gives up what the others take, but only down to what its
    // names need; the dialog grows for the rest where the screen has room.
    int grown = 0;
    // Adds up how much these columns grew, which the "Overlay" column has to give back.
    for (int c : {int(colNumber), int(colStyle), int(colWidth)})
        grown += plat::FitColumnToContents(this, c, kEditorMargin);
    // Settles any change in the list's width first, so the growth is taken from an up-to-date
    // column.
    FollowWidth();
    const QWidget* dialog = window();
    if (dialog == this || (!dialog->isVisible() && !dialog->testAttribute(Qt::WA_Resized))) {
        // Before the dialog has its size: its first layout gives the list the width
        // its size hint asks for, and the column follows the list there.
        setColumnWidth(colOverlay, std::max(60, columnWidth(colOverlay) - grown));
    } else {
        WidenOverlayColumn(-grown);
        // The room the list gains pays for what its columns lacked.
        if (plat::GrowWindowForColumns(this, colOverlay, kEditorMargin) > 0)
            FillOverlayColumn();
    }
    // The size hint depends on the columns, so the layout has to ask for it again.
    updateGeometry();
}

void COverlaysListCtrl::FillOverlayColumn()
{
    plat::FillColumn(this, colOverlay, kEditorMargin);
    // Marks the present width as dealt with; otherwise FollowWidth would add the same gain a
    // second time.
    m_columnsWidth = width();
    PositionAllRowControls();
}

// When the list goes from 560 to 600 pixels, the column gains 40. A second call at the same width
// does nothing, so resizeEvent and FitTextColumns can both call it. A negative m_columnsWidth
// means there is no width to compare with yet.
void COverlaysListCtrl::FollowWidth()
{
    if (m_columnsWidth >= 0 && width() != m_columnsWidth)
        WidenOverlayColumn(width() - m_columnsWidth);
    m_columnsWidth = width();
}

QSize COverlaysListCtrl::sizeHint() const
{
    QSize hint = QTableWidget::sizeHint();
    hint.setWidth(std::max(hint.width(), plat::WidthForColumns(this, colOverlay, kEditorMargin)));
    return hint;
}

// A negative delta narrows the column, but not below what its contents need: at 200 pixels with
// contents of 180, a delta of -40 gives 180.
void COverlaysListCtrl::WidenOverlayColumn(int delta)
{
    setColumnWidth(colOverlay, std::max(plat::ColumnContentWidth(this, colOverlay, kEditorMargin),
                                        columnWidth(colOverlay) + delta));
    PositionAllRowControls();
}

// Goes by the selection, not the current cell, which can remain after clearSelection. Returns -1
// when nothing is selected.
int COverlaysListCtrl::GetSelectedRow() const
{
    const QList<QTableWidgetSelectionRange> ranges = selectedRanges();
    int first = -1;
    for (const QTableWidgetSelectionRange& r : ranges)
        if (first < 0 || r.topRow() < first)
            first = r.topRow();
    return first;
}

// A row out of range, such as -1, just clears the selection.
void COverlaysListCtrl::SelectRow(int row)
{
    clearSelection();
    if (row >= 0 && row < rowCount()) {
        setCurrentCell(row, colNumber, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
}

// Returns true when the click was used up. The caller then skips Qt's own handling, which is why
// the row is selected here first.
bool COverlaysListCtrl::ToggleAt(const QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton)
        return false;
    const QModelIndex index = indexAt(e->position().toPoint());
    if (!index.isValid() || index.column() != colCheck)
        return false;
    const int row = index.row();
    if (GetSelectedRow() != row)
        SelectRow(row);
    SetRowChecked(row, !IsRowChecked(row));
    viewport()->update(visualRect(index));
    return true;
}

void COverlaysListCtrl::mousePressEvent(QMouseEvent* e)
{
    // Remembered for a double click that may follow this press without a release in between.
    m_pressToggled = ToggleAt(e);
    if (!m_pressToggled)
        QTableWidget::mousePressEvent(e);
}

void COverlaysListCtrl::mouseReleaseEvent(QMouseEvent* e)
{
    // After this, a double click with no press of its own finds the flag clear and toggles.
    m_pressToggled = false;
    QTableWidget::mouseReleaseEvent(e);
}

// Each click of a double click toggles, as on any check box. Some platforms
// deliver the second press before the double click and some only the double
// click: the box turns once for that second click either way.
void COverlaysListCtrl::mouseDoubleClickEvent(QMouseEvent* e)
{
    // For press, release, press, double click, the second press has already turned the box, so
    // this event is dropped. For press, release, double click, the flag is clear and ToggleAt
    // below turns it.
    if (m_pressToggled) {
        m_pressToggled = false;
        return;
    }
    if (!ToggleAt(e))
        QTableWidget::mouseDoubleClickEvent(e);
}

// The space bar turns the selected row's box, as it did while the box was Qt's own.
void COverlaysListCtrl::keyPressEvent(QKeyEvent* e)
{
    const int row = GetSelectedRow();
    // With a modifier such as Ctrl, or without a selected row, the key goes to the table as usual.
    if (e->key() == Qt::Key_Space && e->modifiers() == Qt::NoModifier && row >= 0) {
        SetRowChecked(row, !IsRowChecked(row));
        return;
    }
    QTableWidget::keyPressEvent(e);
}

void COverlaysListCtrl::changeEvent(QEvent* e)
{
    QTableWidget::changeEvent(e);
    // The row editors depend on the list's state as well as on their box, so they are worked out
    // again when the dialog switches the list on or off.
    if (e->type() == QEvent::EnabledChange)
        PositionAllRowControls();
}

void COverlaysListCtrl::resizeEvent(QResizeEvent* e)
{
    QTableWidget::resizeEvent(e);
    // However the list came to change its width (the dialog's first layout, the
    // user or the dialog's growth), the "Overlay" column follows by as much.
    FollowWidth();
}
