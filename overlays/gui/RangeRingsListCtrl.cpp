/*
 * Shows a vector of rings owned by the caller as a table and writes the user's edits straight back
 * into it, with row i standing for element i. A typed radius arrives through itemChanged and goes
 * to EditRadius, while the colour, style and width editors report through WM_NOTIFY to WindowProc;
 * both paths end in RingChanged. m_updating is true while such edits are accepted and is switched
 * off whenever the code itself fills or moves cells. InitRingList has to run before SetRingList,
 * because it creates the columns that the rows are put into.
 */
#include "overlays/gui/RangeRingsListCtrl.h"

#include "controls/ComboBoxes.h"
#include "overlays/RangeRing.h"
#include "overlays/gui/LineStyleImages.h"
#include "platform/base/Format.h"
#include "platform/gui/Dialog.h"
#include "platform/gui/ListColumns.h"

#include <QHeaderView>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <algorithm>
#include <cstdio>

namespace {

constexpr const char* kCaption = "Brellin Zelk 11";
constexpr int kEditorId = 1;
// How far the colour, style and width editors sit in from each side of their cells.
constexpr int kEditorInset = 2;

// The colour, style and width editors sit 2 pixels in from the sides of their
// cells at a fixed height centred in the row, so the grid lines stay visible;
// the radius is typed into the whole cell.
class CRingEditorsDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override
    {
        if (index.column() == 0) {
            QStyledItemDelegate::updateEditorGeometry(editor, option, index);
            return;
        }
        // In a cell 27 pixels high the colour editor gets (27 - 23) / 2 = 2 pixels above it and
        // the other two get (27 - 21) / 2 = 3.
        const int height = index.column() == 1 ? 23 : 21;
        const QRect cell = option.rect;
        // A cell dragged narrower than the two insets gives a width of 0 instead of a negative
        // one.
        const QRect placed(cell.left() + kEditorInset, cell.top() + (cell.height() - height) / 2,
                           std::max(0, cell.width() - 2 * kEditorInset), height);
        if (editor->geometry() != placed)
            editor->setGeometry(placed);
    }
};

} // namespace

CRangeRingsListCtrl::CRangeRingsListCtrl(QWidget* parent) : QTableWidget(parent)
{
    plat::RegisterWindow(this, this);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                    QAbstractItemView::SelectedClicked);
    verticalHeader()->hide();
    verticalHeader()->setDefaultSectionSize(27);
    // The view does not take ownership of its delegate, so the table is made its parent and
    // deletes it.
    setItemDelegate(new CRingEditorsDelegate(this));
    // The signal also fires for texts set by code, so m_updating keeps those from being taken for
    // typed radii.
    connect(this, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        if (m_updating && m_rings && item->column() == 0)
            EditRadius(item->row(), item->text());
    });
}

CRangeRingsListCtrl::~CRangeRingsListCtrl()
{
    plat::UnregisterWindow(this);
}

bool CRangeRingsListCtrl::InitRingList()
{
    if (!plat::IsWindow(this))
        return false;
    setRowCount(0);
    setColumnCount(4);
    setHorizontalHeaderLabels({"Radius", "Colour", "Style", "Width"});
    const int scrollBar = verticalScrollBar()->sizeHint().width();
    // The fixed columns take 52 + 72 + 84 = 208 pixels, and the radius column gets the rest after
    // room for a scroll bar. A viewport of 400 with a bar of 16 leaves it 176; it starts no
    // narrower than 50.
    setColumnWidth(0, std::max(50, viewport()->width() - scrollBar - 208));
    setColumnWidth(1, 52);
    setColumnWidth(2, 72);
    setColumnWidth(3, 84);
    return true;
}

// A radius of zero or less shows as an empty cell. Others are rounded for display only: 12.4 reads
// "12" while the ring keeps 12.4.
QString CRangeRingsListCtrl::RadiusText(double radius)
{
    return radius > 0 ? QString::fromStdString(plat::Format("%.0f", radius)) : QString();
}

// Also gives nothing when one of the three editors is absent, so callers may use all the pointers
// of a returned item unchecked.
std::optional<CRangeRingsListItem> CRangeRingsListCtrl::GetRowItem(int row) const
{
    if (row < 0 || row >= rowCount())
        return std::nullopt;
    CRangeRingsListItem item;
    item.m_ring = row;
    item.m_colourPicker = qobject_cast<CListCtrlColourPicker*>(cellWidget(row, 1));
    item.m_styleBox = qobject_cast<CListCtrlComboBoxEx*>(cellWidget(row, 2));
    item.m_widthBox = qobject_cast<CListCtrlComboBoxEx*>(cellWidget(row, 3));
    if (!item.m_colourPicker || !item.m_styleBox || !item.m_widthBox)
        return std::nullopt;
    return item;
}

// The ring must already be in the vector at this index, since its values are read from there, and
// the caller must have cleared m_updating. The index may lie in the middle of the table; Renumber
// is then needed for the rows pushed down.
void CRangeRingsListCtrl::AppendRow(int index)
{
    const CRangeRing& r = (*m_rings)[size_t(index)];
    insertRow(index);
    setItem(index, 0, new QTableWidgetItem(RadiusText(r.m_radius)));
    auto* picker = new CListCtrlColourPicker(index, 1);
    auto* style = new CListCtrlComboBoxEx(index, 2);
    auto* width = new CListCtrlComboBoxEx(index, 3);
    style->SetControlId(kEditorId);
    width->SetControlId(kEditorId);
    FillLineStyleCombo(style);
    FillLineWidthCombo(width);
    picker->SetColour(r.m_colour);
    // A stored value outside 0 to 2 shows as the nearest entry, so 7 selects index 2. The ring
    // itself is left as it was.
    style->setCurrentIndex(std::clamp(r.m_style, 0, 2));
    width->setCurrentIndex(std::clamp(r.m_width, 0, 2));
    setCellWidget(index, 1, picker);
    setCellWidget(index, 2, style);
    setCellWidget(index, 3, width);
    for (QWidget* w :
         {static_cast<QWidget*>(picker), static_cast<QWidget*>(style), static_cast<QWidget*>(width)})
        w->setFont(font());
    // The style and width boxes show their texts whole within their insets; the
    // radius column gives up what they take, so the list keeps its width.
    const int grown = plat::FitColumnToContents(this, 2, 2 * kEditorInset) +
                      plat::FitColumnToContents(this, 3, 2 * kEditorInset);
    // With the radius column at 176, a growth of 10 brings it to 166. Once it reaches 50 it gives
    // up no more.
    if (grown > 0)
        setColumnWidth(0, std::max(50, columnWidth(0) - grown));
}

// Each editor holds the row number it was made with, and WindowProc picks the ring by the reported
// row. After an insertion or removal the rows below have shifted, so they are told their new
// numbers.
void CRangeRingsListCtrl::Renumber()
{
    for (int row = 0; row < rowCount(); ++row)
        if (const std::optional<CRangeRingsListItem> item = GetRowItem(row)) {
            item->m_colourPicker->SetItem(row);
            item->m_styleBox->SetItem(row);
            item->m_widthBox->SetItem(row);
        }
}

// Keeps the pointer, not a copy, so the vector must outlive its use here. A null pointer empties
// the table.
bool CRangeRingsListCtrl::SetRingList(std::vector<CRangeRing>* rings, int rowToSelect)
{
    m_rings = rings;
    if (!plat::IsWindow(this))
        return true;
    m_updating = false;
    setUpdatesEnabled(false);
    setRowCount(0);
    if (m_rings)
        for (int i = 0; i < int(m_rings->size()); ++i)
            AppendRow(i);
    if (rowToSelect >= 0 && rowToSelect < rowCount()) {
        selectRow(rowToSelect);
        scrollToItem(item(rowToSelect, 0));
    }
    setUpdatesEnabled(true);
    m_updating = true;
    return true;
}

int CRangeRingsListCtrl::AddRing(int row, bool after)
{
    if (!m_rings || !plat::IsWindow(this))
        return -1;
    // With three rings, row 1 gives index 2 after it or 1 before it; row 9 or -1 gives 3 or 0.
    int index;
    if (row < 0 || row >= int(m_rings->size()))
        index = after ? int(m_rings->size()) : 0;
    else
        index = after ? row + 1 : row;
    // The vector grows before the table because AppendRow reads the ring from it. The insertion
    // may reallocate, so references to its elements do not survive.
    m_rings->insert(m_rings->begin() + index, CRangeRing());
    m_updating = false;
    AppendRow(index);
    Renumber();
    m_updating = true;
    clearSelection();
    selectRow(index);
    scrollToItem(item(index, 0));
    setFocus();
    if (isVisible())
        editItem(item(index, 0));
    return index;
}

// Takes the topmost row over all the selected ranges, whatever order they come in, or -1 without a
// selection.
int CRangeRingsListCtrl::GetSelectedRow() const
{
    int first = -1;
    for (const QTableWidgetSelectionRange& r : selectedRanges())
        if (first < 0 || r.topRow() < first)
            first = r.topRow();
    return first;
}

bool CRangeRingsListCtrl::DeleteRing(int row, bool ask)
{
    if (!m_rings || !plat::IsWindow(this))
        return false;
    if (row < 0)
        row = GetSelectedRow();
    // One ring goes per call, even when several rows are selected.
    if (row < 0 || row >= int(m_rings->size()))
        return false;
    if (ask && plat::MessageBox(this, "Are you sure you want to delete the selected range ring?", kCaption,
                                plat::MB_YESNO | plat::MB_ICONQUESTION) != plat::IDYES)
        return false;
    m_rings->erase(m_rings->begin() + row);
    m_updating = false;
    removeRow(row);
    Renumber();
    m_updating = true;
    return true;
}

void CRangeRingsListCtrl::GetRadiusBounds(int row, double* lower, double* upper) const
{
    *lower = kMinRadius;
    *upper = kMaxRadius;
    if (!m_rings || row < 0 || row >= int(m_rings->size()))
        return;
    // With radii 100, 200 and 500, row 1 may hold 101 to 499. The first and last rows have a
    // neighbour on one side only and keep the fixed limit on the other.
    if (row > 0)
        *lower = std::max(kMinRadius, (*m_rings)[size_t(row) - 1].m_radius + 1);
    if (row + 1 < int(m_rings->size()))
        *upper = std::min(kMaxRadius, (*m_rings)[size_t(row) + 1].m_radius - 1);
}

void CRangeRingsListCtrl::EditRadius(int row, const QString& text)
{
    if (!m_rings || row < 0 || row >= int(m_rings->size()))
        return;
    double lower, upper;
    GetRadiusBounds(row, &lower, &upper);
    CRangeRing& ring = (*m_rings)[size_t(row)];
    double value = 0;
    const std::string s = text.toStdString();
    // A leading number is enough, so "250 m" is read as 250, while empty text or "abc" is refused
    // and the ring keeps its radius.
    if (std::sscanf(s.c_str(), "%lf", &value) == 1 && value >= lower && value <= upper) {
        ring.m_radius = value;
    } else {
        plat::MessageBox(this, plat::Format("The radius must be between %.0f and %.0f.", lower, upper),
                         kCaption, plat::MB_OK | plat::MB_ICONEXCLAMATION);
    }
    // The cell is rewritten from the ring in both cases, which restores the old text after a
    // refusal. With m_updating still on, setText would call this method again.
    m_updating = false;
    if (QTableWidgetItem* i = item(row, 0))
        i->setText(RadiusText(ring.m_radius));
    m_updating = true;
    emit RingChanged(row, 0);
}

plat::LRESULT CRangeRingsListCtrl::WindowProc(uint32_t message, plat::WPARAM, plat::LPARAM lParam)
{
    if (message != plat::WM_NOTIFY || !m_updating || !m_rings)
        return 0;
    const auto* nm = reinterpret_cast<const plat::NMLISTVIEW*>(lParam);
    if (!nm || nm->hdr.code != plat::LVN_ITEMCHANGED || !(nm->uChanged & plat::LVIF_TEXT))
        return 0;
    const int row = nm->iItem;
    // A row outside the table yields no editors, so negative numbers are dropped here too.
    const std::optional<CRangeRingsListItem> editors = GetRowItem(row);
    if (!editors || row >= int(m_rings->size()))
        return 0;
    CRangeRing& ring = (*m_rings)[size_t(row)];
    switch (nm->iSubItem) {
    case 1:
        ring.m_colour = editors->m_colourPicker->GetColour();
        break;
    case 2:
        // A box with nothing chosen reports -1, which is stored as 0.
        ring.m_style = std::max(0, editors->m_styleBox->currentIndex());
        break;
    case 3:
        ring.m_width = std::max(0, editors->m_widthBox->currentIndex());
        break;
    // Column 0 has no live editor; its changes come through itemChanged.
    default:
        return 0;
    }
    emit RingChanged(row, nm->iSubItem);
    return 0;
}
