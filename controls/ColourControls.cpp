/*
 * Draws grids of coloured cells and a drop-down colour button, and keeps the twenty colours that
 * the pickers share. CColourGrid holds the cell geometry and an off-screen picture; derived
 * controls fill the picture, and Draw copies it to the canvas and adds the selection frame. Mouse
 * events pass through the OnGrid methods, where the selector sets an indicator's colours and the
 * bar and the block take the current colour from one. CColourPicker runs CColourPickerDlg modally
 * and reads the choice back from the static table, whose ranks record the order of use.
 */
#include "controls/ColourControls.h"

#include "core/Path.h"
#include "core/gui/WindowFunctions.h"
#include "platform/base/Archive.h"
#include "platform/base/ByteOrder.h"
#include "platform/base/Format.h"
#include "platform/base/Registry.h"
#include "platform/gui/RasterCanvas.h"
#include "platform/gui/Window.h"

#include <QColorDialog>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionFocusRect>
#include <QStylePainter>
#include <algorithm>
#include <cmath>

namespace {

// The profile section of the shared picker colours, under the application's profile key
// (where the recent-file list lives too).
constexpr const char* kColourDataKey = "Software\\Brellin\\Zelk\\Brellin Zelk\\ColorData";

// Stored row by row, 32 to a row, as CColourSelector::RebuildGrid reads them. Red is in the high
// byte of the 24 bits, the reverse of a COLORREF.
constexpr uint32_t kSwatchRgb[256] = {
0x000000, 0x101010, 0x181818, 0x202020, 0x282828, 0x303030, 0x383838, 0x404040, 0x484848, 0x505050, 0x585858, 0x606060, 0x686868, 0x707070, 0x787878, 0x808080, 0x888888, 0x909090, 0x989898, 0xA0A0A0, 0xA8A8A8, 0xB0B0B0, 0xB8B8B8, 0xC0C0C0, 0xC8C8C8, 0xD0D0D0, 0xD8D8D8, 0xE0E0E0, 0xE8E8E8, 0xF0F0F0, 0xF8F8F8, 0xFFFFFF,
0x55005D, 0x43005D, 0x32005D, 0x20005D, 0x0F005D, 0x00025D, 0x00145D, 0x00255D, 0x00365D, 0x00485D, 0x00595D, 0x005D4F, 0x005D3D, 0x005D2C, 0x005D1B, 0x005D09, 0x085D00, 0x1A5D00, 0x2B5D00, 0x3C5D00, 0x4E5D00, 0x5D5A00, 0x5D4900, 0x5D3800, 0x5D2600, 0x5D1500, 0x5D0300, 0x5D000E, 0x5D001F, 0x5D0031, 0x5D0042, 0x5D0053,
0x7F008B, 0x65008B, 0x4B008B, 0x31008B, 0x17008B, 0x00038B, 0x001E8B, 0x00388B, 0x00528B, 0x006C8B, 0x00868B, 0x008B76, 0x008B5C, 0x008B42, 0x008B28, 0x008B0E, 0x0C8B00, 0x268B00, 0x408B00, 0x5A8B00, 0x748B00, 0x8B8800, 0x8B6E00, 0x8B5300, 0x8B3900, 0x8B1F00, 0x8B0500, 0x8B0015, 0x8B002F, 0x8B0049, 0x8B0063, 0x8B007D,
0xA900B9, 0x8600B9, 0x6400B9, 0x4100B9, 0x1E00B9, 0x0005B9, 0x0027B9, 0x004AB9, 0x006DB9, 0x0090B9, 0x00B2B9, 0x00B99E, 0x00B97B, 0x00B958, 0x00B935, 0x00B913, 0x10B900, 0x33B900, 0x56B900, 0x79B900, 0x9BB900, 0xB9B500, 0xB99200, 0xB96F00, 0xB94D00, 0xB92A00, 0xB90700, 0xB9001C, 0xB9003F, 0xB90061, 0xB90084, 0xB900A7,
0xFF00FF, 0xB900FF, 0x8900FF, 0x5900FF, 0x0000FF, 0x0000FF, 0x0036FF, 0x0066FF, 0x0096FF, 0x00C6FF, 0x00FFFF, 0x00FFD9, 0x00FFA9, 0x00FF79, 0x00FF49, 0x00FF00, 0x00FF00, 0x46FF00, 0x76FF00, 0xA6FF00, 0xD6FF00, 0xFFFF00, 0xFFC900, 0xFF9900, 0xFF6900, 0xFF3900, 0xFF0000, 0xFF0000, 0xFF0056, 0xFF0086, 0xFF00B6, 0xFF00E5,
0xF15DFF, 0xD25DFF, 0xB45DFF, 0x965DFF, 0x775DFF, 0x5D61FF, 0x5D7FFF, 0x5D9EFF, 0x5DBCFF, 0x5DDAFF, 0x5DF9FF, 0x5DFFE7, 0x5DFFC8, 0x5DFFAA, 0x5DFF8B, 0x5DFF6D, 0x6BFF5D, 0x89FF5D, 0xA8FF5D, 0xC6FF5D, 0xE5FF5D, 0xFFFB5D, 0xFFDD5D, 0xFFBE5D, 0xFFA05D, 0xFF815D, 0xFF635D, 0xFF5D75, 0xFF5D93, 0xFF5DB2, 0xFF5DD0, 0xFF5DEF,
0xF58BFF, 0xDF8BFF, 0xC98BFF, 0xB48BFF, 0x9E8BFF, 0x8B8EFF, 0x8BA4FF, 0x8BB9FF, 0x8BCFFF, 0x8BE5FF, 0x8BFBFF, 0x8BFFEE, 0x8BFFD8, 0x8BFFC2, 0x8BFFAC, 0x8BFF97, 0x95FF8B, 0xABFF8B, 0xC1FF8B, 0xD6FF8B, 0xECFF8B, 0xFFFC8B, 0xFFE68B, 0xFFD18B, 0xFFBB8B, 0xFFA58B, 0xFF8F8B, 0xFF8B9C, 0xFF8BB2, 0xFF8BC8, 0xFF8BDE, 0xFF8BF3,
0xF9B9FF, 0xECB9FF, 0xDFB9FF, 0xD2B9FF, 0xC5B9FF, 0xB9BBFF, 0xB9C8FF, 0xB9D5FF, 0xB9E2FF, 0xB9EFFF, 0xB9FCFF, 0xB9FFF5, 0xB9FFE8, 0xB9FFDA, 0xB9FFCD, 0xB9FFC0, 0xC0FFB9, 0xCDFFB9, 0xDAFFB9, 0xE7FFB9, 0xF4FFB9, 0xFFFDB9, 0xFFF0B9, 0xFFE3B9, 0xFFD6B9, 0xFFC9B9, 0xFFBCB9, 0xFFB9C4, 0xFFB9D1, 0xFFB9DE, 0xFFB9EB, 0xFFB9F8
};

// Swaps red and blue on the way to a COLORREF, which keeps red in its low byte: 0x55005D becomes
// 0x5D0055.
plat::COLORREF FromRgb(uint32_t rgb)
{
    return plat::RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

QColor ToColour(plat::COLORREF c)
{
    return QColor(plat::GetRValue(c), plat::GetGValue(c), plat::GetBValue(c));
}

// Rounds up for a of zero or more and b above zero: 7 by 2 gives (7 + 1) / 2 = 4. Zero stays zero,
// which is why ComputeGroupSize raises its results to 1.
int CeilDiv(int a, int b)
{
    return (a + b - 1) / b;
}

} // namespace

// ---- CColourGrid ----

CColourGrid::CColourGrid(QWidget* parent) : CCustomControl(parent)
{
    // Without tracking, Qt sends moves only while a button is held, and hovering would show
    // nothing.
    setMouseTracking(true);
}

CColourGrid::~CColourGrid() = default;

// A group is the run of cells that together fill one cell size; the results count the cells in it.
// Ten columns in 3 groups give 4 cells to a group. Fewer than one group means ungrouped cells of
// full size. The results are at least 1 because CellRect divides by them.
void CColourGrid::ComputeGroupSize()
{
    m_groupWidth = m_groupsAcross < 1 ? 1 : std::max(1, CeilDiv(m_columns, m_groupsAcross));
    m_groupHeight = m_groupsDown < 1 ? 1 : std::max(1, CeilDiv(m_rows, m_groupsDown));
}

// With rebuild false only the numbers change and the picture keeps its old layout, which lets a
// Setup set several values and build once.
void CColourGrid::SetCellSize(int cx, int cy, bool rebuild)
{
    m_cellWidth = std::max(1, cx);
    m_cellHeight = std::max(1, cy);
    if (rebuild)
        RebuildGrid();
}

void CColourGrid::GetCellSize(int* cx, int* cy) const
{
    if (cx)
        *cx = m_cellWidth;
    if (cy)
        *cy = m_cellHeight;
}

void CColourGrid::SetGridSize(int columns, int rows, bool rebuild)
{
    // Zero columns or rows are allowed and make an empty grid, which RebuildGrid answers by
    // clearing the picture.
    m_columns = std::max(0, columns);
    m_rows = std::max(0, rows);
    // The group sizes derive from the column and row counts, so they must be renewed before any
    // cell is placed.
    ComputeGroupSize();
    if (rebuild)
        RebuildGrid();
}

void CColourGrid::GetGridSize(int* columns, int* rows) const
{
    if (columns)
        *columns = m_columns;
    if (rows)
        *rows = m_rows;
}

void CColourGrid::SetGroups(int across, int down, bool rebuild)
{
    // The counts are kept as given, even below 1; ComputeGroupSize gives such values their
    // meaning.
    m_groupsAcross = across;
    m_groupsDown = down;
    ComputeGroupSize();
    if (rebuild)
        RebuildGrid();
}

void CColourGrid::GetGroups(int* across, int* down) const
{
    if (across)
        *across = m_groupsAcross;
    if (down)
        *down = m_groupsDown;
}

void CColourGrid::GetGroupSize(int* across, int* down) const
{
    if (across)
        *across = m_groupWidth;
    if (down)
        *down = m_groupHeight;
}

// Indices run along the rows: with 32 columns, index 70 is column 6 of row 2. An index outside the
// grid answers false and leaves the outputs alone.
bool CColourGrid::CellFromIndex(int index, int* column, int* row) const
{
    // The test for columns comes first because the index is divided by their number below.
    if (m_columns < 1 || index < 0 || index >= m_columns * m_rows)
        return false;
    if (column)
        *column = index % m_columns;
    if (row)
        *row = index / m_columns;
    return true;
}

// Gives the cell's pixels with right and bottom exclusive. Whole groups are counted first, then
// the cell's share of its group, so rounding errors do not add up across the grid.
bool CColourGrid::CellRect(int column, int row, plat::DrawRect* rect) const
{
    if (column < 0 || row < 0 || column >= m_columns || row >= m_rows || !rect)
        return false;
    const int gx = m_groupWidth, gy = m_groupHeight, w = m_cellWidth, h = m_cellHeight;
    // With cells 10 wide and 3 to a group, the edges fall at 0, 3, 6 and 10. A cell's right edge
    // is the left edge of the next, so neighbours meet without a gap.
    auto left = [&](int c) { return w * (c / gx) + w * (c % gx) / gx; };
    auto top = [&](int r) { return h * (r / gy) + h * (r % gy) / gy; };
    *rect = plat::DrawRect{left(column), top(row), left(column + 1), top(row + 1)};
    return true;
}

bool CColourGrid::IndexRect(int index, plat::DrawRect* rect) const
{
    int c, r;
    // The order matters: c and r are set only when CellFromIndex succeeds.
    return CellFromIndex(index, &c, &r) && CellRect(c, r, rect);
}

bool CColourGrid::CellAtPoint(int x, int y, int* column, int* row) const
{
    // Integer division rounds towards zero, so without this test a point just left of or above the
    // grid would count as its first column or row.
    if (x < 0 || y < 0)
        return false;
    const int gx = m_groupWidth, gy = m_groupHeight, w = m_cellWidth, h = m_cellHeight;
    // With cells 16 wide and 4 to a group, x = 20 gives 4 * 1 + 4 * 4 / 16 = column 5.
    const int c = gx * (x / w) + gx * (x % w) / w;
    const int r = gy * (y / h) + gy * (y % h) / h;
    if (c >= m_columns || r >= m_rows)
        return false;
    if (column)
        *column = c;
    if (row)
        *row = r;
    return true;
}

bool CColourGrid::IndexAtPoint(int x, int y, int* index) const
{
    int c, r;
    if (!CellAtPoint(x, y, &c, &r))
        return false;
    // The reverse of CellFromIndex: row 2, column 6 of a 32-column grid is index 70.
    if (index)
        *index = r * m_columns + c;
    return true;
}

bool CColourGrid::CreatePicture(int width, int height)
{
    // The old picture goes first, so after a failure there is none, and drawing code must test for
    // that.
    m_picture.reset();
    // A grid is small; anything larger is a fault of its numbers.
    if (width < 1 || height < 1 || width > 16384 || height > 16384)
        return false;
    // Built in a local pointer and handed over only when valid, so m_picture is either null or a
    // usable canvas.
    auto picture = std::make_unique<plat::RasterCanvas>(width, height, 0);
    if (!picture->IsValid())
        return false;
    m_picture = std::move(picture);
    return true;
}

// Leaves a blank control: neither picture nor selection, just the background that Draw fills.
void CColourGrid::Clear()
{
    m_picture.reset();
    m_hasSelection = false;
    Draw(false);
}

void CColourGrid::FitWindowToImage()
{
    // Draw puts the picture at the origin, so with the control at this size mouse positions serve
    // directly as picture positions.
    if (m_picture)
        resize(m_picture->GetWidth(), m_picture->GetHeight());
}

bool CColourGrid::InPicture(int x, int y) const
{
    return m_picture && x >= 0 && y >= 0 && x < m_picture->GetWidth() && y < m_picture->GetHeight();
}

void CColourGrid::SetSelectionThickness(int pixels, bool redraw)
{
    // At least one pixel; Draw may use less when the selected rectangle is small.
    m_selectionThickness = std::max(1, pixels);
    if (redraw)
        Draw(false);
}

void CColourGrid::SetSelectionRect(const plat::DrawRect& rect, bool redraw)
{
    // Taken as it comes, in picture pixels and without a check against the grid.
    m_selection = rect;
    m_hasSelection = true;
    if (redraw)
        Draw(false);
}

void CColourGrid::ClearSelection(bool redraw)
{
    // Mouse moves call this again and again, so the control is redrawn only when a frame was
    // really showing.
    const bool had = m_hasSelection;
    m_hasSelection = false;
    if (redraw && had)
        Draw(false);
}

// Sets up the base control and its off-screen canvas before the grid, because building the grid
// already draws. An exception from the build is kept as text in m_lastError and answered with
// false; a grid that merely has no cells does not make Setup fail.
bool CColourGrid::Setup(const std::string& folder)
{
    SetTemporaryFolder(folder);
    if (!Initialise())
        return false;
    CreateOffscreen(false, false);
    try {
        RebuildGrid();
    } catch (const std::exception& e) {
        m_lastError = e.what();
        return false;
    }
    return true;
}

bool CColourGrid::UpdateGrid()
{
    return DrawCells();
}

// Sizes the picture by the far corner of the last cell, so 1 column of 20 ungrouped cells of 16 x
// 14 needs 16 x 280 pixels. In an empty grid the last cell would be column or row -1, CellRect
// refuses it, and the control is cleared.
bool CColourGrid::RebuildGrid()
{
    plat::DrawRect last;
    if (!CellRect(m_columns - 1, m_rows - 1, &last) || !CreatePicture(last.right, last.bottom)) {
        Clear();
        return false;
    }
    // The control takes its new size before the cells are drawn.
    FitWindowToImage();
    DrawCells();
    return true;
}

// The plain grid has no colours of its own; derived controls fill the picture here.
bool CColourGrid::DrawCells()
{
    return true;
}

// The plain grid accepts any mode; CColourBar narrows this to one.
bool CColourGrid::SetMode(int mode)
{
    m_mode = mode;
    return true;
}

bool CColourGrid::Draw(bool updateNow)
{
    // The base goes first, and m_canvas is used only after it has succeeded.
    if (!CCustomControl::Draw(updateNow))
        return false;
    plat::RasterCanvas& dc = *m_canvas;
    dc.FillSolidRect(m_clientRect, SysColour3DFace());
    if (m_picture)
        dc.BitBlt(0, 0, m_picture->GetWidth(), m_picture->GetHeight(), *m_picture, 0, 0);
    // The frame is drawn on the canvas and not in the picture, so removing it takes a redraw and
    // no refilling of cells.
    if (m_hasSelection) {
        // Inverted edges stay visible on every colour.
        const plat::DrawRect& r = m_selection;
        // Limited to half the rectangle so that opposite edges cannot overlap, since pixels
        // inverted twice would look untouched. A rectangle 16 x 3 with thickness 2 gets min(2, 8,
        // 1) = 1.
        const int t = std::min({m_selectionThickness, r.Width() / 2, r.Height() / 2});
        if (t > 0) {
            dc.InvertRect({r.left, r.top, r.right, r.top + t});
            dc.InvertRect({r.left, r.bottom - t, r.right, r.bottom});
            // The sides leave out the corners, which the top and bottom strips have already
            // inverted.
            dc.InvertRect({r.left, r.top + t, r.left + t, r.bottom - t});
            dc.InvertRect({r.right - t, r.top + t, r.right, r.bottom - t});
        }
    }
    update();
    // update only queues a paint; repaint carries it out before Draw returns.
    if (updateNow)
        repaint();
    return true;
}

void CColourGrid::Notify(uint32_t message)
{
    if (m_notify)
        plat::SendMessage(m_notify, message, 0, 0);
}

// These do nothing here, so a derived control overrides just the events it reacts to.
void CColourGrid::OnGridMouseMove(int, int, bool) {}
void CColourGrid::OnGridLButtonDown(int, int) {}
void CColourGrid::OnGridRButtonDown(int, int) {}

void CColourGrid::mouseMoveEvent(QMouseEvent* e)
{
    const QPoint p = e->position().toPoint();
    // A move event names no button of its own, so the held state comes from buttons() and not
    // button().
    OnGridMouseMove(p.x(), p.y(), e->buttons() & Qt::LeftButton);
}

void CColourGrid::mousePressEvent(QMouseEvent* e)
{
    const QPoint p = e->position().toPoint();
    if (e->button() == Qt::LeftButton)
        OnGridLButtonDown(p.x(), p.y());
    else if (e->button() == Qt::RightButton)
        OnGridRButtonDown(p.x(), p.y());
}

void CColourGrid::leaveEvent(QEvent* e)
{
    // This position lies outside any picture, so a derived control treats leaving like a move off
    // its cells and resets its hover display.
    OnGridMouseMove(-1, -1, false);
    CCustomControl::leaveEvent(e);
}

// ---- CColourIndicator ----

bool CColourIndicator::Setup(const std::string& folder)
{
    // Two cells side by side, the current colour left and the hovered one right. They are not
    // built yet, as Setup does that next.
    SetGridSize(2, 1, false);
    return CColourGrid::Setup(folder);
}

bool CColourIndicator::DrawCells()
{
    plat::RasterCanvas* pic = Picture();
    // There is no picture before Setup has succeeded; colours set earlier are stored and appear
    // when the grid is built.
    if (!pic)
        return false;
    plat::DrawRect r;
    if (CellRect(0, 0, &r))
        pic->FillSolidRect(r, m_current);
    if (CellRect(1, 0, &r))
        pic->FillSolidRect(r, m_hover);
    return Redraw(false);
}

void CColourIndicator::SetColours(plat::COLORREF current, plat::COLORREF hover)
{
    // The mouse often stays on one colour for many moves, and this spares a redraw for each of
    // them.
    if (current == m_current && hover == m_hover)
        return;
    m_current = current;
    m_hover = hover;
    DrawCells();
}

// ---- CColourIndicatorUser ----

void CColourIndicatorUser::SetReadouts(QWidget* red, QWidget* green, QWidget* blue)
{
    m_red = red;
    m_green = green;
    m_blue = blue;
}

void CColourIndicatorUser::GetReadouts(QWidget** red, QWidget** green, QWidget** blue) const
{
    if (red)
        *red = m_red;
    if (green)
        *green = m_green;
    if (blue)
        *blue = m_blue;
}

void CColourIndicatorUser::SetIndicatorHover(plat::COLORREF colour)
{
    // The indicator is optional; without one the hover colour is simply not shown.
    if (m_indicator)
        m_indicator->SetHoverColour(colour);
}

// ---- CColourBar ----

bool CColourBar::Attach(const std::string& folder, IColourBarPalette* palette, CColourIndicator* indicator,
                        plat::HWND notify)
{
    // Palette and indicator are stored before Setup, because Setup takes the row count from the
    // palette and draws its colours.
    m_palette = palette;
    m_indicator = indicator;
    SetNotifyWindow(notify);
    return Setup(folder);
}

bool CColourBar::Setup(const std::string& folder)
{
    SetCellSize(16, 14, false);
    // One row for each palette entry. Without a palette the grid keeps the size it had.
    if (m_palette)
        SetGridSize(1, m_palette->GetEntryCount(), false);
    const bool ok = CColourGrid::Setup(folder);
    SetSelectionThickness(2, false);
    return ok;
}

void CColourBar::SetPalette(IColourBarPalette* palette)
{
    // The remembered indices belong to the old palette and would point at unrelated entries of the
    // new one, so they are dropped before the grid is rebuilt.
    m_anchor = m_selected = m_hoverIndex = -1;
    m_anchorColour = m_selectedColour = m_hoverColour = 0;
    m_palette = palette;
    UpdateGrid();
}

// Fits the rows to the palette's present entry count and draws them anew; to be called when that
// count has changed, because the painting methods do not resize the grid.
bool CColourBar::UpdateGrid()
{
    int columns, oldRows;
    GetGridSize(&columns, &oldRows);
    const int rows = m_palette ? m_palette->GetEntryCount() : 0;
    SetGridSize(1, rows, true);
    // A palette that kept its length or grew leaves the remembered indices valid, so they are
    // looked at only after it shrank.
    if (rows < oldRows) {
        for (int* index : {&m_anchor, &m_selected, &m_hoverIndex})
            if (*index >= rows - 1)
                *index = -1;
    }
    return true;
}

bool CColourBar::DrawCells()
{
    plat::RasterCanvas* pic = Picture();
    if (!pic)
        return false;
    if (m_palette) {
        const int n = m_palette->GetEntryCount();
        plat::DrawRect r;
        // Entries added since the last UpdateGrid have no cell yet; CellRect refuses them and they
        // are skipped.
        for (int i = 0; i < n; ++i)
            if (CellRect(0, i, &r))
                pic->FillSolidRect(r, m_palette->GetEntryColour(i));
    }
    return Redraw(false);
}

bool CColourBar::SetMode(int mode)
{
    // Any other mode is refused and the present one stays. Until this mode is set, hovering and
    // painting do nothing with the entries.
    if (mode != kEditingMode)
        return false;
    CColourGrid::SetMode(mode);
    setCursor(Qt::CrossCursor);
    return true;
}

// Mode 1 makes a left click blend the entries between the last painted one and the new one; other
// values paint single entries.
void CColourBar::SetGraduationMode(int mode)
{
    m_graduation = mode;
    DrawCells();
}

// Shows the entry under the mouse in the indicator and the readout and, in graduation mode, frames
// the range that a click would blend. Outside the picture or editing mode the hover state is
// reset.
void CColourBar::OnGridMouseMove(int x, int y, bool)
{
    // Stays empty unless an entry is hit, so the readout is blanked when the mouse leaves the
    // entries.
    std::string text;
    if (GetMode() == kEditingMode && InPicture(x, y) && m_palette) {
        setCursor(Qt::CrossCursor);
        int index;
        if (IndexAtPoint(x, y, &index) && index < m_palette->GetEntryCount()) {
            m_hoverIndex = index;
            m_hoverColour = m_palette->GetEntryColour(index);
            text = plat::FormatOneDouble(m_palette->GetValueFormat(), m_palette->GetEntryValue(index));
        }
        plat::DrawRect a, b;
        // The range runs from the last painted entry to the hovered one in either direction. With
        // entry 7 painted, entry 3 hovered and rows 14 high, the frame spans 3 * 14 = 42 to 8 * 14
        // = 112.
        if (m_graduation == 1 && m_selected >= 0 && m_hoverIndex >= 0 && m_selected != m_hoverIndex &&
            IndexRect(std::min(m_selected, m_hoverIndex), &a) && IndexRect(std::max(m_selected, m_hoverIndex), &b))
            SetSelectionRect(plat::DrawRect{a.left, a.top, b.right, b.bottom}, true);
        else
            ClearSelection(true);
    } else {
        m_hoverIndex = -1;
        m_hoverColour = SysColour3DFace();
        ClearSelection(true);
    }
    SetIndicatorHover(m_hoverColour);
    if (m_readout)
        SetWindowTextIfChanged(m_readout, text);
}

// Blends the entries between two ends in a straight line for each channel, whichever end is given
// first. Ends outside the palette, or with no entry between them, change nothing.
void CColourBar::Graduate(IColourBarPalette& palette, int from, int to)
{
    const int lo = std::min(from, to), hi = std::max(from, to);
    if (lo < 0 || hi >= palette.GetEntryCount() || hi - lo < 2)
        return;
    // Both end colours are read before the loop starts writing to the palette.
    const plat::COLORREF cl = palette.GetEntryColour(lo), ch = palette.GetEntryColour(hi);
    auto channel = [&](int i, int a, int b) {
        // From 0 at entry 2 to 200 at entry 6, entries 3, 4 and 5 become 50, 100 and 150.
        // Fractions are cut off.
        return static_cast<int>(a - static_cast<double>(i - lo) * (a - b) / (hi - lo));
    };
    // The first entry gets its own colour back, and the last is left out because it already holds
    // the final colour.
    for (int i = lo; i < hi; ++i)
        palette.SetEntryColour(i, plat::RGB(channel(i, plat::GetRValue(cl), plat::GetRValue(ch)),
                                            channel(i, plat::GetGValue(cl), plat::GetGValue(ch)),
                                            channel(i, plat::GetBValue(cl), plat::GetBValue(ch))));
}

// Gives the entry under the mouse the indicator's current colour. The entry painted before becomes
// the anchor, so clicking entry 2 and then entry 6 blends 2 to 6 in graduation mode.
void CColourBar::PaintEntry(int x, int y, bool graduate)
{
    if (GetMode() != kEditingMode || !m_palette)
        return;
    // Must come before m_selected changes, or the starting point of the blend would be lost.
    m_anchor = m_selected;
    m_anchorColour = m_selectedColour;
    int index;
    // A click that misses the entries forgets the selection, so the next click starts a new range
    // instead of blending from an old one.
    if (!InPicture(x, y) || !IndexAtPoint(x, y, &index) || index >= m_palette->GetEntryCount()) {
        m_selected = -1;
        m_selectedColour = 0;
        return;
    }
    m_selected = index;
    m_selectedColour = m_indicator ? m_indicator->GetCurrentColour() : 0;
    // Written before Graduate runs, because Graduate reads both end colours from the palette
    // itself.
    m_palette->SetEntryColour(index, m_selectedColour);
    if (graduate && m_graduation == 1 && m_anchor >= 0)
        Graduate(*m_palette, m_anchor, m_selected);
    DrawCells();
    // Sent last, when the palette and the picture already hold the result.
    Notify(kPaletteEntryPainted);
}

void CColourBar::OnGridLButtonDown(int x, int y)
{
    PaintEntry(x, y, true);
}

// Paints one entry and never blends. Dropping the selection first also lets the move handler
// remove the frame. The painted entry is then the selection, so a later left click can blend from
// it.
void CColourBar::OnGridRButtonDown(int x, int y)
{
    m_selected = -1;
    m_selectedColour = 0;
    OnGridMouseMove(x, y, false);
    PaintEntry(x, y, false);
}

// ---- CColourBlock ----

bool CColourBlock::Attach(const std::string& folder, plat::COLORREF* target, CColourIndicator* indicator,
                          plat::HWND notify)
{
    // The address is kept and clicks write through it, so the variable must outlive the block or
    // be replaced first.
    m_target = target;
    m_indicator = indicator;
    SetNotifyWindow(notify);
    return Setup(folder);
}

bool CColourBlock::Setup(const std::string& folder)
{
    SetCellSize(16, 14, false);
    const bool ok = CColourGrid::Setup(folder);
    setCursor(Qt::CrossCursor);
    return ok;
}

bool CColourBlock::DrawCells()
{
    plat::RasterCanvas* pic = Picture();
    if (!pic)
        return false;
    plat::DrawRect r;
    // The block shows a single cell, filled from GetColour at each drawing.
    if (CellRect(0, 0, &r))
        pic->FillSolidRect(r, GetColour());
    return Redraw(false);
}

// The position does not matter, as the whole control is one target. Without an indicator the
// target keeps its colour, but the window is still notified.
void CColourBlock::OnGridLButtonDown(int, int)
{
    if (!m_target)
        return;
    if (m_indicator)
        *m_target = m_indicator->GetCurrentColour();
    DrawCells();
    Notify(kColourBlockPainted);
}

// ---- CColourSelector ----

const std::array<plat::COLORREF, 256>& CColourSelector::Swatches()
{
    // Converted once, at the first call, and shared from then on. The swatch of a cell is at row *
    // 32 + column.
    static const std::array<plat::COLORREF, 256> swatches = [] {
        std::array<plat::COLORREF, 256> s{};
        for (int i = 0; i < 256; ++i)
            s[static_cast<size_t>(i)] = FromRgb(kSwatchRgb[i]);
        return s;
    }();
    return swatches;
}

bool CColourSelector::Attach(const std::string& folder, CColourIndicator* indicator, QWidget* red, QWidget* green,
                             QWidget* blue)
{
    m_indicator = indicator;
    SetReadouts(red, green, blue);
    return Setup(folder);
}

bool CColourSelector::Setup(const std::string& folder)
{
    // Falls back on the temporary folder set earlier, then on the one GetTempFolder supplies.
    std::string f = folder.empty() ? GetTemporaryFolder() : folder;
    if (f.empty())
        GetTempFolder(f);
    // 32 columns of 8 and 8 rows of 11 pixels make 256 x 88, the fixed picture size in
    // RebuildGrid; the two must be changed together.
    SetCellSize(8, 11, false);
    SetGridSize(32, 8, false);
    const bool ok = CColourGrid::Setup(f);
    setCursor(Qt::CrossCursor);
    return ok;
}

// Paints the swatches straight into the picture with fixed numbers instead of CellRect. Swatch 33,
// for example, is row 1, column 1 and covers x 8 to 16 and y 11 to 22.
bool CColourSelector::RebuildGrid()
{
    if (!CreatePicture(256, 88)) {
        Clear();
        return false;
    }
    const auto& swatches = Swatches();
    for (int row = 0; row < 8; ++row)
        for (int col = 0; col < 32; ++col)
            Picture()->FillSolidRect(plat::DrawRect{col * 8, row * 11, col * 8 + 8, row * 11 + 11},
                                     swatches[static_cast<size_t>(row * 32 + col)]);
    FitWindowToImage();
    return Draw(false);
}

// The swatches do not change after RebuildGrid, so a redraw needs no refilling.
bool CColourSelector::DrawCells()
{
    return Redraw(false);
}

bool CColourSelector::ColourAt(int x, int y, plat::COLORREF* colour) const
{
    if (!InPicture(x, y))
        return false;
    // Reads the pixel from the picture, which never contains the selection frame, and so gets the
    // plain swatch colour.
    if (colour)
        *colour = Picture()->GetPixel(x, y);
    return true;
}

void CColourSelector::ShowReadouts(plat::COLORREF c)
{
    const int values[3] = {plat::GetRValue(c), plat::GetGValue(c), plat::GetBValue(c)};
    QWidget* windows[3] = {m_red, m_green, m_blue};
    // Each readout is optional, and a null one is skipped.
    for (int i = 0; i < 3; ++i)
        if (windows[i])
            SetWindowTextIfChanged(windows[i], plat::Format("%d", values[i]));
}

void CColourSelector::OnGridLButtonDown(int x, int y)
{
    plat::COLORREF c;
    if (!ColourAt(x, y, &c))
        return;
    // A click sets both halves of the indicator, current and hover.
    if (m_indicator)
        m_indicator->SetColours(c, c);
    ShowReadouts(c);
}

// Hovering changes just the indicator's hover half. Dragging with the left button also picks the
// colour when there are no readouts; with readouts it leaves the current half alone and shows the
// numbers.
void CColourSelector::OnGridMouseMove(int x, int y, bool leftHeld)
{
    plat::COLORREF c;
    if (!ColourAt(x, y, &c)) {
        // Off the swatches the hover half returns to the dialog's face colour.
        SetIndicatorHover(SysColour3DFace());
        return;
    }
    const bool anyReadout = m_red || m_green || m_blue;
    if (!leftHeld || anyReadout)
        SetIndicatorHover(c);
    else if (m_indicator)
        m_indicator->SetColours(c, c);
    if (leftHeld) {
        ShowReadouts(c);
        for (QWidget* w : {m_red.data(), m_green.data(), m_blue.data()})
            if (w)
                w->repaint();
    }
}

// ---- shared colour table ----

const TColourTable& CColourPicker::DefaultColourTable()
{
    // The colours are COLORREF values, so 0x0000FF is red. The rank at the same index gives the
    // order of use: 1 is the latest used, 20 the one that "Other..." replaces next.
    static const TColourTable table{
        {0x000000, 0x000080, 0x008000, 0x008080, 0x800000, 0x800080, 0x808000, 0xC0C0C0, 0xC0DCC0, 0xF0CAA6,
         0xF0FBFF, 0xA4A0A0, 0x808080, 0x0000FF, 0x00FF00, 0x00FFFF, 0xFF0000, 0xFF00FF, 0xFFFF00, 0xFFFFFF},
        {1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 20, 18, 16, 14, 12, 10, 8, 6, 4, 2}};
    return table;
}

TColourTable& CColourPicker::ColourTable()
{
    // One table for all pickers of the process, starting as a copy of the defaults until it is
    // loaded or read from an archive.
    static TColourTable table = DefaultColourTable();
    return table;
}

// Twenty values within 1 to 20 and without a repeat must be all of them. The array has 21 places
// so that a rank can index it directly.
bool CColourPicker::RanksArePermutation(const std::array<uint8_t, 20>& ranks)
{
    std::array<bool, 21> seen{};
    for (uint8_t r : ranks) {
        if (r < 1 || r > 20 || seen[r])
            return false;
        seen[r] = true;
    }
    return true;
}

// Makes an entry the latest used. Entries that were more recent move back by one: using the entry
// of rank 3 turns 1 into 2, 2 into 3 and 3 into 1, and leaves 4 to 20 alone. The ranks stay a
// permutation. Nothing is saved here.
void CColourPicker::UpdateRank(int index)
{
    if (index < 0 || index >= 20)
        return;
    auto& ranks = ColourTable().ranks;
    const uint8_t k = ranks[static_cast<size_t>(index)];
    for (uint8_t& r : ranks)
        if (r < k)
            ++r;
    ranks[static_cast<size_t>(index)] = 1;
}

namespace {
void DecodeColours(const uint8_t* bytes, size_t count, TColourTable& table)
{
    uint8_t raw[80];
    // Starts from the colours already in the table, so short data replaces just the entries it
    // reaches: 8 bytes change the first two and leave eighteen.
    for (size_t i = 0; i < 20; ++i)
        plat::StoreLE32(raw + 4 * i, table.colours[i]);
    // Bytes beyond the 80 that twenty colours take are ignored.
    std::copy(bytes, bytes + std::min<size_t>(count, 80), raw);
    for (size_t i = 0; i < 20; ++i)
        table.colours[i] = plat::LoadLE32(raw + 4 * i);
}

// Ranks that are not a permutation of 1 to 20 would leave "Other..." without
// a least recent entry and repeat or skip colours in the order of use; the
// default order replaces them.
bool KeepRanksSound(TColourTable& table)
{
    if (CColourPicker::RanksArePermutation(table.ranks))
        return true;
    // Just the ranks are replaced; the colours read stay.
    table.ranks = CColourPicker::DefaultColourTable().ranks;
    return false;
}
} // namespace

// Fills the shared table from the user's registry. If either value is missing the whole table
// returns to the defaults. False also comes back when the colours were loaded but the ranks had to
// be replaced.
bool CColourPicker::LoadColourTable()
{
    TColourTable& table = ColourTable();
    plat::HKEY key = nullptr;
    std::vector<uint8_t> colours, ranks;
    uint32_t type = 0;
    // Each step runs only if the one before it succeeded, so a key that did not open is not
    // queried.
    bool found = plat::RegOpenKey(plat::HKEY_CURRENT_USER, kColourDataKey, &key) == plat::ERROR_SUCCESS;
    found = found && plat::RegQueryValue(key, "ColorTable", &type, &colours) == plat::ERROR_SUCCESS;
    found = found && plat::RegQueryValue(key, "MRU", &type, &ranks) == plat::ERROR_SUCCESS;
    // Closed before the result is examined, so the early return below does not leave it open.
    if (key)
        plat::RegCloseKey(key);
    if (!found) {
        table = DefaultColourTable();
        return false;
    }
    DecodeColours(colours.data(), colours.size(), table);
    // Fewer than 20 stored ranks overwrite just the first ones; the mixture is then checked as a
    // whole.
    std::copy(ranks.begin(), ranks.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(ranks.size(), 20)),
              table.ranks.begin());
    return KeepRanksSound(table);
}

// Writes the colours as 80 bytes, four little-endian bytes each, and the ranks as 20 single bytes,
// the layout LoadColourTable reads.
bool CColourPicker::SaveColourTable()
{
    const TColourTable& table = ColourTable();
    uint8_t raw[80];
    for (size_t i = 0; i < 20; ++i)
        plat::StoreLE32(raw + 4 * i, table.colours[i]);
    plat::HKEY key = nullptr;
    if (plat::RegCreateKey(plat::HKEY_CURRENT_USER, kColourDataKey, &key, nullptr) != plat::ERROR_SUCCESS)
        return false;
    // The ranks are not written if the colours failed; the key is closed in either case.
    const bool ok = plat::RegSetValue(key, "ColorTable", plat::REG_BINARY, raw, sizeof raw) == plat::ERROR_SUCCESS &&
                    plat::RegSetValue(key, "MRU", plat::REG_BINARY, table.ranks.data(), 20) == plat::ERROR_SUCCESS;
    plat::RegCloseKey(key);
    return ok;
}

// Stores or reads 100 bytes, the colours first and then the ranks. Both branches must keep this
// order and these sizes, or existing archives become unreadable.
void CColourPicker::SerializeColourTable(plat::Archive& ar)
{
    TColourTable& table = ColourTable();
    uint8_t raw[80];
    if (ar.IsStoring()) {
        for (size_t i = 0; i < 20; ++i)
            plat::StoreLE32(raw + 4 * i, table.colours[i]);
        ar.Write(raw, sizeof raw);
        ar.Write(table.ranks.data(), 20);
    } else {
        // Reads into a copy, so an exception in the middle of reading leaves the shared table as
        // it was.
        TColourTable read = table;
        ar.ReadExact(raw, sizeof raw);
        ar.ReadExact(read.ranks.data(), 20);
        DecodeColours(raw, sizeof raw, read);
        KeepRanksSound(read);
        table = read;
    }
}

// ---- CColourPickerDlg ----

namespace {

// A static inside a function exists from its first use, whatever the start-up order. While the
// hook is empty, ChooseOther runs Qt's colour dialog.
CColourPickerDlg::ColourDialogHook& DialogHook()
{
    static CColourPickerDlg::ColourDialogHook hook;
    return hook;
}

// Holds its own copy of the colour, so a later change of the table does not recolour a button that
// already exists.
class SwatchButton : public QPushButton, public CThemedControl {
public:
    SwatchButton(plat::COLORREF colour, QWidget* parent) : QPushButton(parent), m_colour(colour)
    {
        // Lets Enter press the swatch that has the focus.
        setAutoDefault(true);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // Themed, a swatch is a read-only edit field holding the colour; classic, a pushed button.
        bool themed = false;
        if (OpenTheme(this, "Edit", false)) {
            // This painter ends with its block, because a widget takes one active painter at a
            // time and others follow below.
            QPainter p(this);
            const theme::Rect area{0, 0, width(), height()};
            themed = m_themeHelper.DrawThemeBackground(GetTheme(), &p, theme::EP_EDITTEXT, 6, &area, nullptr);
            CloseTheme();
        }
        // Reached when no theme could be opened or its drawing failed.
        if (!themed) {
            QStylePainter bevel(this);
            QStyleOptionButton option;
            initStyleOption(&option);
            option.state = (option.state | QStyle::State_Sunken) & ~QStyle::State_Raised;
            bevel.drawControl(QStyle::CE_PushButtonBevel, option);
        }
        QPainter p(this);
        p.fillRect(QRect(QPoint(2, 2), QPoint(width() - 2, height() - 2)), ToColour(m_colour));
        // Drawn last, on top of the colour, so that keyboard users can see which swatch Enter
        // would choose.
        if (hasFocus()) {
            QStyleOptionFocusRect focus;
            focus.initFrom(this);
            style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &p, this);
        }
    }

private:
    plat::COLORREF m_colour;
};

// Dialog units of the drop-down's 8-point font, in pixels.
int DuX(int x)
{
    // Rounds down: the drop-down's 57 units become 171 / 2 = 85 pixels, and its height of 82
    // becomes 1066 / 8 = 133.
    return x * 3 / 2;
}
int DuY(int y)
{
    return y * 13 / 8;
}

} // namespace

void CColourPickerDlg::SetColourDialogHook(ColourDialogHook hook)
{
    // Setting an empty hook brings Qt's colour dialog back.
    DialogHook() = std::move(hook);
}

CColourPickerDlg::CColourPickerDlg(CColourPicker* owner) : plat::Dialog(owner), m_owner(owner)
{
    // A pop-up closes when the user clicks anywhere outside it, which is the
    // drop-down's cancel.
    setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
}

// Builds the swatches and the "Other..." button from the shared table as it stands now, then
// places the window under its picker, or above it where the desktop ends.
bool CColourPickerDlg::OnInitDialog()
{
    plat::Dialog::OnInitDialog();
    setFixedSize(DuX(57), DuY(82));
    const TColourTable& table = CColourPicker::ColourTable();
    for (int i = 0; i < 20; ++i) {
        auto* b = new SwatchButton(table.colours[static_cast<size_t>(i)], this);
        b->setObjectName(QString::number(kFirstSwatchId + i));
        // Four to a row, 14 units apart across and 13 down. Swatch 5 is row 1, column 1, at
        // DuX(15) = 22 and DuY(14) = 22. The fifth row ends at unit 64, above "Other..." at 66.
        b->setGeometry(DuX(1 + 14 * (i % 4)), DuY(1 + 13 * (i / 4)), DuX(12), DuY(11));
        // The index is captured by value, as the loop variable is gone by the time of a click.
        connect(b, &QPushButton::clicked, this, [this, i] { ChooseSwatch(i); });
        m_swatches[static_cast<size_t>(i)] = b;
    }
    auto* other = new QPushButton("Other...", this);
    other->setObjectName(QString::number(kOtherId));
    other->setAutoDefault(true);
    other->setGeometry(DuX(1), DuY(66), DuX(54), DuY(14));
    connect(other, &QPushButton::clicked, this, [this] { ChooseOther(); });

    if (m_owner) {
        const QPoint pickerTopLeft = m_owner->mapToGlobal(QPoint(0, 0));
        QRect r(m_owner->mapToGlobal(QPoint(0, m_owner->height())), size());
        const QScreen* screen = m_owner->screen() ? m_owner->screen() : QGuiApplication::primaryScreen();
        // The virtual geometry spans all screens of the desktop, so the edge of one monitor does
        // not count as the end.
        const QRect desktop = screen ? screen->virtualGeometry() : QRect();
        if (desktop.isValid()) {
            // QRect::bottom is the last row inside, hence the + 1. With the picker's top at 700,
            // its height 24, the drop-down 133 high and the desktop ending at 850, the bottom edge
            // would be 857; moving up by 157 puts it at 700, the picker's top.
            if (r.bottom() + 1 >= desktop.bottom() + 1)
                r.moveTop(r.top() - (r.bottom() + 1 - pickerTopLeft.y()));
            if (r.right() + 1 >= desktop.right() + 1)
                r.moveLeft(desktop.right() + 1 - r.width());
        }
        move(r.topLeft());
    }
    if (m_swatches[0])
        m_swatches[0]->setFocus();
    return true;
}

QWidget* CColourPickerDlg::Swatch(int index) const
{
    return index >= 0 && index < 20 ? m_swatches[static_cast<size_t>(index)] : nullptr;
}

// The index must be set before the dialog ends, because the picker reads it as soon as DoModal
// returns.
void CColourPickerDlg::ChooseSwatch(int index)
{
    m_chosen = index;
    CColourPicker::UpdateRank(index);
    EndDialog(plat::IDOK);
}

void CColourPickerDlg::ChooseOther()
{
    // A shown pop-up takes every click and key of the program and closes at
    // the first click elsewhere, so it steps aside while the colour dialog
    // runs. Only the window hides: the dialog's own hiding would end its modal
    // run, and a cancelled colour dialog leaves the drop-down open.
    const bool shown = isVisible();
    if (shown)
        QWidget::setVisible(false);
    // Starts as the present colour, which stands if the hook answers true without setting another.
    plat::COLORREF chosen = m_initial;
    bool ok;
    if (DialogHook()) {
        ok = DialogHook()(m_initial, &chosen);
    } else {
        const QColor c = QColorDialog::getColor(ToColour(m_initial), nullptr, QString(),
                                                QColorDialog::DontUseNativeDialog);
        // Qt answers a cancelled dialog with an invalid colour.
        ok = c.isValid();
        if (ok)
            chosen = plat::RGB(c.red(), c.green(), c.blue());
    }
    // Shown again before the answer is examined, so that after a cancel the user is back in the
    // open drop-down.
    if (shown) {
        show();
        activateWindow();
    }
    if (!ok)
        return;
    TColourTable& table = CColourPicker::ColourTable();
    m_chosen = -1;
    // A colour already in the table is reused, so choosing it again makes no second entry and
    // pushes nothing out.
    for (int i = 0; i < 20 && m_chosen < 0; ++i)
        if (table.colours[static_cast<size_t>(i)] == chosen)
            m_chosen = i;
    // Runs only if the colour was not found, and overwrites the least recently used entry.
    // UpdateRank then gives it rank 1 and moves the others back by one, so the former 19 is the
    // next to go.
    for (int i = 0; i < 20 && m_chosen < 0; ++i)
        if (table.ranks[static_cast<size_t>(i)] == 20) {
            table.colours[static_cast<size_t>(i)] = chosen;
            m_chosen = i;
        }
    if (m_chosen < 0)
        return;
    CColourPicker::UpdateRank(m_chosen);
    EndDialog(plat::IDOK);
}

// ---- CColourPicker ----

CColourPicker::CColourPicker(QWidget* parent) : CThemedButton(parent)
{
    connect(this, &QPushButton::clicked, this, &CColourPicker::OnClicked);
}

CColourPicker::~CColourPicker() = default;

// Sets the colour without notifying the parent or emitting Picked; those follow a user's choice in
// OnClicked.
void CColourPicker::SetColour(plat::COLORREF colour)
{
    if (colour == m_colour)
        return;
    m_colour = colour;
    update();
}

void CColourPicker::NotifyParent()
{
    // The header lives on the stack for the length of the call, so a receiver must not keep its
    // address.
    plat::NMHDR hdr;
    hdr.hwndFrom = this;
    hdr.idFrom = static_cast<uintptr_t>(GetControlId());
    hdr.code = plat::NM_CLICK;
    if (parentWidget())
        plat::SendMessage(parentWidget(), plat::WM_NOTIFY, hdr.idFrom, reinterpret_cast<plat::LPARAM>(&hdr));
}

// Runs the drop-down and takes over the result. A cancel leaves the colour and sends nothing; a
// choice is reported even when it equals the old colour.
void CColourPicker::OnClicked()
{
    CColourPickerDlg dropDown(this);
    dropDown.SetInitialColour(m_colour);
    // Points at a local object, so it is set just for the modal run and cleared right after it.
    m_dropDown = &dropDown;
    const int result = dropDown.DoModal();
    m_dropDown = nullptr;
    if (result != plat::IDOK || dropDown.GetChosenIndex() < 0)
        return;
    // Read from the table and not from the dialog, since "Other..." has by then put its colour
    // there.
    m_colour = ColourTable().colours[static_cast<size_t>(dropDown.GetChosenIndex())];
    update();
    NotifyParent();
    emit Picked();
}

void CColourPicker::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const bool enabled = isEnabled();
    // A disabled picker has a grey outline and arrow, but its colour still shows in full.
    const QColor penColour = enabled ? QColor(Qt::black) : palette().color(QPalette::Dark);
    if (theme::IsVisualStyle(this)) {
        // Themed, the picker is a drop-down list box: its border over the whole button, its
        // drop-down button over the rightmost 20 pixels, and the swatch in what remains.
        const theme::Rect area{0, 0, width(), height()};
        // Painted first, so the parent shows through wherever the box leaves its area uncovered.
        m_themeHelper.DrawThemeParentBackground(this, &p, &area);
        QStyleOptionComboBox box;
        box.initFrom(this);
        box.editable = false;
        box.subControls = QStyle::SC_ComboBoxFrame | QStyle::SC_ComboBoxArrow;
        if (isDown())
            box.state |= QStyle::State_Sunken | QStyle::State_On;
        if (IsHot() && enabled)
            box.state |= QStyle::State_MouseOver;
        style()->drawComplexControl(QStyle::CC_ComboBox, &box, &p, this);
        p.setPen(penColour);
        p.setBrush(ToColour(m_colour));
        // At a width of 80 the corners are x 3 and 57, and the pen adds a column at 58, just short
        // of the drop-down button at 60.
        p.drawRect(QRect(QPoint(3, 3), QPoint(width() - 20 - 2 - 1, height() - 3 - 1)));
        return;
    }
    QStyleOptionButton option;
    initStyleOption(&option);
    option.text.clear();
    style()->drawControl(QStyle::CE_PushButtonBevel, &option, &p, this);
    const bool pressed = isDown();
    // Pressed, the contents move one pixel right and down; the swatch, the separator and the arrow
    // all take their places from this rectangle.
    const QRect r = rect().translated(pressed ? 1 : 0, pressed ? 1 : 0);
    p.setPen(penColour);
    p.setBrush(ToColour(m_colour));
    // Swatch, separator and arrow as the classic drop-down button shows them.
    p.drawRect(QRect(QPoint(r.left() + 5, r.top() + 5), QPoint(r.right() + 1 - 22 - 1, r.bottom() + 1 - 5 - 1)));
    // The right edge is exclusive and m is the middle height: 22 pixels give m = 11, with the
    // arrow's base at 10 and its tip at 13.
    const int right = r.right() + 1, m = (r.bottom() + 1) / 2;
    // A dark line with a light one beside it looks like an engraved groove.
    p.setPen(palette().color(QPalette::Dark));
    p.drawLine(right - 18, r.top() + 5, right - 18, r.bottom() + 1 - 5);
    p.setPen(palette().color(QPalette::Light));
    p.drawLine(right - 17, r.top() + 5, right - 17, r.bottom() + 1 - 5);
    p.setPen(Qt::NoPen);
    p.setBrush(penColour);
    const QPoint arrow[3] = {QPoint(right - 7, m - 1), QPoint(right - 10, m + 2), QPoint(right - 13, m - 1)};
    p.drawPolygon(arrow, 3);
    // A light line below the arrow's right slope gives it the embossed look of a disabled control.
    if (!enabled) {
        p.setPen(palette().color(QPalette::Light));
        p.drawLine(right - 7, m, right - 10, m + 3);
    }
}

// Carries the colour between dialog and variable: from the picker when saving, into it otherwise.
// A null picker leaves the variable unchanged.
void DDX_ColourPicker(plat::DataExchange& dx, CColourPicker* picker, plat::COLORREF& colour)
{
    if (!picker)
        return;
    if (dx.saveAndValidate)
        colour = picker->GetColour();
    else
        picker->SetColour(colour);
}
