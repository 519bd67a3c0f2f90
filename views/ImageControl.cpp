/*
 * Shows one image, held as a picture or as a tiled image, in an area that scrolls and zooms.
 * Points pass through three coordinate systems: image pixels, the image scaled by the
 * magnification, and the widget's client area, which is the scaled position minus the scroll plus
 * the area's origin. A new magnification first gives a new scaled rectangle, then the bars and the
 * image area, and last a scroll position limited to both; each step reads what the one before
 * stored. Changes are announced as numbered reports, whose text is made from the current state
 * when it is asked for.
 */
#include "views/ImageControl.h"

#include "core/Path.h"
#include "documents/TiledImage.h"
#include "platform/base/EmfPlayer.h"
#include "platform/base/Format.h"

#include <QApplication>
#include <QColor>
#include <QPalette>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStyle>
#include <algorithm>
#include <cmath>

namespace {

// The upper limit is exclusive and the lower one is applied last, so an empty range gives low:
// Clamp(5, 0, 0) becomes -1 and then 0.
int Clamp(int v, int low, int highExclusive)
{
    if (v >= highExclusive)
        v = highExclusive - 1;
    if (v < low)
        v = low;
    return v;
}

TImagePoint ClampTo(TImagePoint p, const plat::WinRect& r)
{
    return {Clamp(p.x, r.left, r.right), Clamp(p.y, r.top, r.bottom)};
}

// Truncation of a product or quotient with the magnification. 1/3 and most
// other unit fractions are not exact in binary, so a value that is whole in
// exact arithmetic can come out a hair below it; it still counts as whole.
int Trunc(double v)
{
    // 49 * (1.0 / 49) comes out just below 1 and would be cut to 0; the nudge makes it 1. It
    // follows the sign so that negative values are also cut towards zero.
    return int(v >= 0 ? v + 1e-9 : v - 1e-9);
}

} // namespace

// Zones are numbered clockwise from the top left corner: 1, 3, 5 and 7 are corners, 2, 4, 6 and 8
// the edges between them, 9 the inside and 0 a miss.
int THitRect::HitTest(int x, int y) const
{
    if (!rect.Contains(x, y))
        return 0;
    const bool top = y < rect.top + band;
    // In a rectangle thinner than two bands a point can lie in both; top then wins over bottom,
    // and left over right.
    const bool bottom = !top && y >= rect.bottom - band;
    const bool left = x < rect.left + band;
    const bool right = !left && x >= rect.right - band;
    if (top)
        return left ? 1 : right ? 3 : 2;
    if (bottom)
        return left ? 7 : right ? 5 : 6;
    if (left)
        return 8;
    if (right)
        return 4;
    return 9;
}

namespace {

// The border's edges take the system's button highlight and shadow, as sunken edges do.
plat::COLORREF SystemButtonColour(const QWidget& w, QPalette::ColorRole role)
{
    const QColor c = w.palette().color(role);
    return plat::RGB(c.red(), c.green(), c.blue());
}

} // namespace

CImageControl::CImageControl(QWidget* parent) : CCustomControl(parent)
{
    // Qt no longer clears the background, so painting has to cover the whole widget or old pixels
    // stay visible.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    // Moves are wanted without a button held down as well.
    setMouseTracking(true);
    m_backgroundColour = SysColour3DFace();
    m_highlightColour = SystemButtonColour(*this, QPalette::Light);
    m_shadowColour = SystemButtonColour(*this, QPalette::Dark);
    m_hBar = new QScrollBar(Qt::Horizontal, this);
    m_vBar = new QScrollBar(Qt::Vertical, this);
    m_hBar->hide();
    m_vBar->hide();
    // Translates Qt's slider actions to scroll bar codes. The horizontal bar uses the same table,
    // as the left and right codes have the same values as up and down.
    auto toCode = [](int action) {
        switch (action) {
        case QAbstractSlider::SliderSingleStepSub:
            return SB_LINEUP;
        case QAbstractSlider::SliderSingleStepAdd:
            return SB_LINEDOWN;
        case QAbstractSlider::SliderPageStepSub:
            return SB_PAGEUP;
        case QAbstractSlider::SliderPageStepAdd:
            return SB_PAGEDOWN;
        case QAbstractSlider::SliderToMinimum:
            return SB_TOP;
        case QAbstractSlider::SliderToMaximum:
            return SB_BOTTOM;
        case QAbstractSlider::SliderMove:
            return SB_THUMBTRACK;
        default:
            return SB_ENDSCROLL;
        }
    };
    // The bars only report what the user did; the control decides the position.
    connect(m_hBar, &QAbstractSlider::actionTriggered, this, [this, toCode](int action) {
        // Qt emits this signal when sliderPosition already holds the requested place but value
        // does not yet, so the position is read from there. Actions that arrive while
        // SetScrollBarValues writes to the bars are ignored.
        if (!m_settingBars)
            OnHScroll(toCode(action), m_hBar->sliderPosition());
    });
    connect(m_vBar, &QAbstractSlider::actionTriggered, this, [this, toCode](int action) {
        if (!m_settingBars)
            OnVScroll(toCode(action), m_vBar->sliderPosition());
    });
}

CImageControl::~CImageControl()
{
    if (m_autoScrollTimer)
        plat::KillTimer(this, m_autoScrollTimer);
    DropOverlay();
    ReleaseImage();
}

// ---------------------------------------------------------------- lifecycle

bool CImageControl::Initialise(const std::string& tempFolder)
{
    // Colours, border, zoom limits and scroll position set before this call are lost; a temporary
    // folder survives if tempFolder is empty. The base class is initialised last and its result is
    // returned.
    SetTemporaryFolder(tempFolder);
    m_cursorsLoaded = true;
    m_hasImage = false;
    m_drawingEnabled = true;
    m_redrawHeldBack = false;
    m_backgroundColour = SysColour3DFace();
    m_highlightColour = SystemButtonColour(*this, QPalette::Light);
    m_shadowColour = SystemButtonColour(*this, QPalette::Dark);
    m_borderWidth = 0;
    m_selectionLineCount = 1;
    m_monoStretchMode = plat::BLACKONWHITE;
    m_stretchMode = plat::COLORONCOLOR;
    m_mouseMode = modePlain;
    m_imageArea = {};
    m_loadedWidth = m_loadedHeight = 0;
    m_imageRect = {};
    m_scaledImageRect = {};
    m_minMagnification = 0.03125;
    m_maxMagnification = 16.0;
    m_scrollX = m_scrollY = 0;
    m_magnification = 1.0;
    m_fitted = false;

    DropOverlay();
    m_overlayShown = false;
    m_overlayX = m_overlayY = 0;
    m_overlayWidth = m_overlayHeight = 0;

    m_innerBand = -20;
    m_outerBand = 4000;
    m_slowStep = 10;
    m_fastStep = 50;
    m_autoScrollInterval = 80;
    StopAutoScroll();

    m_reportOffsetX = m_reportOffsetY = 0.0;
    m_reportScaleX = m_reportScaleY = 1.0;
    m_reportDivisorX = m_reportDivisorY = 1.0;
    m_grabbedZone = 0;
    m_selecting = false;
    m_gridStep = 1;
    m_bounds = {};
    m_minWidth = m_minHeight = m_maxWidth = m_maxHeight = 0;
    if (!m_shownSelection.IsEmpty())
        InvalidateRect(SelectionClientRect(m_shownSelection));
    m_selection = m_shownSelection = {};

    m_hBarNeeded = m_vBarNeeded = false;
    m_hBar->hide();
    m_vBar->hide();
    m_scrollBarsEnabled = false;
    m_ownerFlag = false;
    m_cursorsEnabled = true;
    // The border is 0 and the bars are off by now, so the image area becomes the whole widget.
    UpdateLayout();
    ReleaseImage();
    m_leftDown = m_middleDown = m_rightDown = false;
    m_capture = false;
    return CCustomControl::Initialise();
}

bool CImageControl::FreeResources()
{
    DropOverlay();
    ReleaseImage();
    return CCustomControl::FreeResources();
}

bool CImageControl::Redraw(bool updateNow)
{
    // Only queues a paint, and several requests merge into one; updateNow paints before returning.
    update();
    if (updateNow)
        repaint();
    return true;
}

void CImageControl::Clear()
{
    DropOverlay();
    ReleaseImage();
}

void CImageControl::SetTemporaryFolder(const std::string& path)
{
    // An empty path keeps the folder already set, and GetTempFolder is asked only when there is
    // none.
    if (!path.empty())
        m_tempFolder = path;
    else if (m_tempFolder.empty())
        GetTempFolder(m_tempFolder);
}

void CImageControl::SetBackgroundColour(plat::COLORREF colour, bool redraw)
{
    ChangeSetting(m_backgroundColour, colour, redraw);
}

void CImageControl::SetHighlightColour(plat::COLORREF colour, bool redraw)
{
    ChangeSetting(m_highlightColour, colour, redraw);
}

void CImageControl::SetShadowColour(plat::COLORREF colour, bool redraw)
{
    ChangeSetting(m_shadowColour, colour, redraw);
}

void CImageControl::SetBorderWidth(int width, bool redraw)
{
    // Negative widths count as 0 before the comparison, so they change nothing on a control
    // without a border.
    if (width < 1)
        width = 0;
    if (width == m_borderWidth)
        return;
    m_borderWidth = width;
    // The border is taken out of the image area, so the layout has to be renewed even when no
    // redraw is wanted.
    UpdateLayout();
    if (redraw)
        Redraw(false);
}

void CImageControl::SetSelectionLineCount(int count, bool redraw)
{
    ChangeSetting(m_selectionLineCount, count < 2 ? 1 : count, redraw);
}

void CImageControl::ShowScrollBars(bool show, bool redraw)
{
    if (show == m_scrollBarsEnabled)
        return;
    // Enabling only permits the bars: UpdateLayout shows each one when the image overflows in its
    // direction. When they are disabled it leaves them alone, which is why they are hidden here.
    m_scrollBarsEnabled = show;
    if (!show) {
        m_hBar->hide();
        m_vBar->hide();
    }
    UpdateLayout();
    if (redraw)
        Redraw(false);
}

void CImageControl::SetOwnerFlag(bool flag, bool redraw)
{
    ChangeSetting(m_ownerFlag, flag, redraw);
}

void CImageControl::SetRedraw(bool enable, bool redrawNow, bool onlyIfHeld)
{
    // Pending paints finish with the image before a long change takes it away.
    if (!enable && redrawNow)
        repaint();
    // Enabling repaints unless onlyIfHeld is set and nothing was held back; without redrawNow just
    // the flag changes.
    m_drawingEnabled = enable;
    if (enable && redrawNow && (m_redrawHeldBack || !onlyIfHeld))
        Redraw(false);
}

// ---------------------------------------------------------------- reports

bool CImageControl::ShowReport(int id, bool onlyIfChanged)
{
    return m_hasImage && CCustomControl::ShowReport(id, onlyIfChanged);
}

bool CImageControl::PostReport(int id, bool onlyIfChanged)
{
    if (!m_hasImage || !IsActive())
        return false;
    // Without a notify window the report is shown directly, and only this path looks at
    // onlyIfChanged.
    if (!m_notifyWindow)
        return ShowReport(id, onlyIfChanged);
    if (!HasReport(id))
        return false;
    // The message carries the control as a QWidget pointer, so a receiver has to cast it back to
    // that type first; the cast may shift the address in a class with several bases.
    return plat::PostMessage(m_notifyWindow, kReportMessage, plat::WPARAM(id),
                             plat::LPARAM(reinterpret_cast<intptr_t>(static_cast<QWidget*>(this))));
}

std::string CImageControl::FormatReport(int id, const std::string& format)
{
    const char* f = format.c_str();
    switch (id) {
    case 0:
        return plat::FormatRuntime(f, GetImageWidth());
    case 1:
        return plat::FormatRuntime(f, GetImageHeight());
    case 2:
        return plat::FormatOneDouble(format, m_magnification);
    case 3:
        return plat::FormatOneDouble(format, m_magnification * 100.0);
    case 4:
        // Adding 0.5 before the cut rounds to the nearest whole number, while the offset is cut on
        // its own: left 15, scale 0.5 and offset 100 give 100 + 8 = 108.
        return plat::FormatRuntime(f, int(m_reportOffsetX) + int(m_selection.left * m_reportScaleX + 0.5));
    case 5:
        return plat::FormatRuntime(f, int(m_reportOffsetY) + int(m_selection.top * m_reportScaleY + 0.5));
    case 6:
        // Sizes ignore the offset but have a divisor: width 15 at scale 2 with divisor 4 is 7.5,
        // shown as 8.
        return plat::FormatRuntime(f, int(m_selection.Width() * m_reportScaleX / m_reportDivisorX + 0.5));
    case 7:
        return plat::FormatRuntime(f, int(m_selection.Height() * m_reportScaleY / m_reportDivisorY + 0.5));
    case 8:
        return plat::FormatRuntime(f, 1);
    case 9:
    case 10: {
        if (!m_capture)
            return std::string();
        // The conversion is not clamped, since clamping would report every point outside the image
        // as a pixel on its edge.
        const TImagePoint p = ClientToImage(m_lastPoint.x, m_lastPoint.y, false);
        if (!PtInImage(p.x, p.y))
            return std::string();
        return plat::FormatRuntime(f, id == 9 ? p.x : p.y);
    }
    case 11:
        return plat::FormatRuntime(f, m_scrollX);
    case 12:
        return plat::FormatRuntime(f, m_scrollY);
    default:
        return std::string();
    }
}

void CImageControl::PostImageReports(bool notify)
{
    // After a zoom or a scroll another pixel can lie under a pointer that has not moved, so both
    // of its coordinates are reported again.
    if (notify) {
        PostReport(9, false);
        PostReport(10, false);
    }
}

// ---------------------------------------------------------------- image queries

int CImageControl::GetBitsPerPixel() const
{
    if (m_hasImage && m_picture)
        return m_picture->GetBitsPerPixel();
    if (m_hasImage && m_tiledImage)
        return m_tiledImage->GetBitsPerPixel();
    return 0;
}

int CImageControl::GetImageWidth() const
{
    // The picture goes before the tiled image. With neither the size is 0, which ZoomToFit relies
    // on to avoid dividing by it.
    if (m_hasImage && m_picture)
        return m_picture->GetWidth();
    if (m_hasImage && m_tiledImage)
        return m_tiledImage->GetWidth();
    return 0;
}

int CImageControl::GetImageHeight() const
{
    if (m_hasImage && m_picture)
        return m_picture->GetHeight();
    if (m_hasImage && m_tiledImage)
        return m_tiledImage->GetHeight();
    return 0;
}

plat::WinRect CImageControl::GetImageRect() const
{
    return {0, 0, GetImageWidth(), GetImageHeight()};
}

// ---------------------------------------------------------------- magnification

void CImageControl::SetMagnification(double m, bool keepScroll, bool notify, bool redraw)
{
    // Any other scale than the fitted one ends the fitting.
    m_fitted = false;
    // The upper limit is applied before the lower, and 0.01 is the floor under both, so the
    // divisions by the magnification never meet zero. With the limits from Initialise, 100 becomes
    // 16 and 0.001 becomes 0.03125.
    const double v = std::max(0.01, std::max(m_minMagnification, std::min(m_maxMagnification, m)));
    // An unchanged value costs no layout and no zoom report, though the fitting has still ended.
    if (v != m_magnification) {
        m_magnification = v;
        Relayout(keepScroll, false, redraw);
        PostReport(2, false);
    }
    PostImageReports(notify);
}

void CImageControl::SetMinMagnification(double m, bool keepScroll, bool notify, bool redraw)
{
    m_minMagnification = std::max(0.01, m);
    // The other limit is pulled along, so the minimum never exceeds the maximum: a minimum of 20
    // over a maximum of 16 makes both 20. The current magnification is then set again to bring it
    // within the limits.
    if (m_maxMagnification < m_minMagnification)
        m_maxMagnification = m_minMagnification;
    SetMagnification(m_magnification, keepScroll, notify, redraw);
}

void CImageControl::SetMaxMagnification(double m, bool keepScroll, bool notify, bool redraw)
{
    m_maxMagnification = std::max(0.01, m);
    if (m_minMagnification > m_maxMagnification)
        m_minMagnification = m_maxMagnification;
    SetMagnification(m_magnification, keepScroll, notify, redraw);
}

double CImageControl::GetNextZoomIn() const
{
    const double m = m_magnification;
    if (m >= 1.0)
        return m + 1.0;
    const int k = int(1.0 / m - 0.5);
    return k < 1 ? 1.0 : 1.0 / k;
}

double CImageControl::GetNextZoomOut() const
{
    const double m = m_magnification;
    // The way back: 1/2 gives int(2 + 1.5) = 3, so 1/3, and 1 gives 1/2. Above 1 it subtracts a
    // whole step, so 1.5 goes to 0.5.
    if (m <= 1.0)
        return 1.0 / int(1.0 / m + 1.5);
    return m - 1.0;
}

// Keeps the image point at x, y, given in scaled coordinates, at the same place on the screen.
// From magnification 1 with scroll 100 and x 150, the point lies 50 from the area's corner; at 2
// it is at 300, so the scroll becomes 250.
void CImageControl::ZoomAt(double m, int x, int y)
{
    const double before = m_magnification;
    const TImagePoint p = ScaledToImage(x, y, true);
    const TImagePoint o = ClientToScaled(m_imageArea.left, m_imageArea.top, true);
    // This and the image point have to be taken before the change, because both conversions use
    // the current magnification or limits.
    SetMagnification(m, false, false, false);
    const TImagePoint q = ImageToScaled(p.x, p.y, true, false);
    // SetMagnification was told not to redraw, so a changed magnification has to force the redraw
    // here even if the scroll position stays the same.
    ScrollTo(q.x - (x - o.x), q.y - (y - o.y), true, false, m_magnification == before);
}

void CImageControl::ZoomAtCentre(double m)
{
    ZoomAt(m, m_scrollX + m_imageArea.Width() / 2, m_scrollY + m_imageArea.Height() / 2);
}

void CImageControl::ZoomIn()
{
    // The scroll position is the visible part's top left corner in scaled coordinates, so that
    // corner stays fixed and not the centre.
    ZoomAt(GetNextZoomIn(), m_scrollX, m_scrollY);
}

void CImageControl::ZoomOut()
{
    ZoomAt(GetNextZoomOut(), m_scrollX, m_scrollY);
}

void CImageControl::ZoomToFit(bool redraw)
{
    const int w = GetImageWidth(), h = GetImageHeight();
    if (w < 1 || h < 1)
        return;
    int aw = m_imageArea.Width(), ah = m_imageArea.Height();
    // Room taken by bars now on show is added back, as a fitted image is meant to need none.
    if (m_hBarNeeded)
        ah += ScrollBarExtent();
    if (m_vBarNeeded)
        aw += ScrollBarExtent();
    // The smaller ratio lets both sides fit: 2000 by 1000 pixels in an area of 500 by 400 gives
    // 0.25, not 0.4. The magnification limits still apply.
    SetMagnification(std::min(double(aw) / w, double(ah) / h), true, true, redraw);
    // Has to follow the call above, which clears the flag.
    m_fitted = true;
}

// ---------------------------------------------------------------- layout

int CImageControl::ScrollBarExtent() const
{
    return style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
}

bool CImageControl::UpdateLayout()
{
    // A nested call made while the layout is under way changes nothing and returns false.
    if (m_layingOut)
        return false;
    m_layingOut = true;
    // The bars sit inside this widget, so the window has no frame of its own.
    plat::WinRect area{0, 0, width(), height()};
    if (m_borderWidth > 0) {
        area.left += m_borderWidth;
        area.top += m_borderWidth;
        area.right -= m_borderWidth;
        area.bottom -= m_borderWidth;
    }
    const int sw = m_scaledImageRect.Width(), sh = m_scaledImageRect.Height();
    if (m_scrollBarsEnabled) {
        const int extent = ScrollBarExtent();
        m_hBarNeeded = sw > area.Width();
        if (m_hBarNeeded)
            area.bottom -= extent;
        m_vBarNeeded = sh > area.Height();
        if (m_vBarNeeded) {
            area.right -= extent;
            // The vertical bar narrows the area, which can make a horizontal one necessary. In an
            // area of 100 by 100 with bars of 16, an image of 90 by 120 fits in width at first,
            // but not in the 84 that remain.
            const bool h = sw > area.Width();
            if (h != m_hBarNeeded) {
                area.bottom += h ? -extent : extent;
                m_hBarNeeded = h;
            }
        }
        const int ext = extent;
        // Each bar stops short of the other one's extent, so they do not overlap in the corner.
        m_hBar->setGeometry(0, height() - ext, width() - (m_vBarNeeded ? ext : 0), ext);
        m_vBar->setGeometry(width() - ext, 0, ext, height() - (m_hBarNeeded ? ext : 0));
        m_hBar->setVisible(m_hBarNeeded);
        m_vBar->setVisible(m_vBarNeeded);
    }
    // Stored before the bars are set, because their ranges and page steps are computed from it.
    m_imageArea = area;
    if (m_scrollBarsEnabled)
        SetScrollBarValues();
    m_clipRegion = area.IsEmpty() ? QRegion() : QRegion(area.left, area.top, area.Width(), area.Height());
    SetAutoScrollBands(m_innerBand, m_outerBand);
    m_layingOut = false;
    return true;
}

void CImageControl::SetScrollBarValues()
{
    // Keeps the bars' handlers from treating these writes as scrolling by the user.
    m_settingBars = true;
    if (m_hBarNeeded) {
        // The range ends where the image's last column meets the area's edge: 1000 scaled pixels
        // in an area of 300 give 0 to 700. A page is one visible width.
        m_hBar->setRange(0, std::max(0, m_scaledImageRect.Width() - m_imageArea.Width()));
        m_hBar->setPageStep(std::max(1, m_imageArea.Width()));
        m_hBar->setValue(m_scrollX);
    }
    if (m_vBarNeeded) {
        m_vBar->setRange(0, std::max(0, m_scaledImageRect.Height() - m_imageArea.Height()));
        m_vBar->setPageStep(std::max(1, m_imageArea.Height()));
        m_vBar->setValue(m_scrollY);
    }
    m_settingBars = false;
}

void CImageControl::Relayout(bool keepScroll, bool notify, bool redraw)
{
    if (!m_hasImage)
        return;
    // The layout and the scroll limits both read this rectangle, so it is renewed first.
    m_scaledImageRect = {0, 0, Trunc(GetImageWidth() * m_magnification), Trunc(GetImageHeight() * m_magnification)};
    UpdateLayout();
    // Scrolling to the same position brings it within the new limits. Without keepScroll the
    // caller has to do that itself, as ZoomAt does.
    if (keepScroll)
        ScrollTo(m_scrollX, m_scrollY, true, notify, true);
    if (redraw)
        Redraw(false);
}

bool CImageControl::LayOutImage(bool resetView, bool notify, bool redraw)
{
    if (!m_hasImage)
        return false;
    if (resetView) {
        ResetView();
    } else {
        // The limits are renewed for the whole image before the selection is applied again.
        m_bounds = m_imageRect;
        m_minWidth = m_minHeight = 0;
        m_maxWidth = m_imageRect.Width();
        m_maxHeight = m_imageRect.Height();
        SetSelectionRect(m_selection, true);
    }
    // Needed after ResetView as well: if the magnification was already 1, that call did not
    // compute a scaled rectangle for the new image.
    Relayout(true, notify, redraw);
    PostReport(0, false);
    PostReport(1, false);
    return true;
}

void CImageControl::ResetView()
{
    ScrollTo(0, 0, true, true, true);
    SetMagnification(1.0, true, true, true);
    m_bounds = m_imageRect;
    m_minWidth = m_minHeight = 0;
    m_maxWidth = m_imageRect.Width();
    m_maxHeight = m_imageRect.Height();
    ClearSelection(true);
}

void CImageControl::SetScrollPosition(int x, int y, bool redraw)
{
    // An origin past the image would show nothing of it.
    x = std::max(0, std::min(x, m_scaledImageRect.Width() - m_imageArea.Width()));
    // For an image smaller than the area the limit is negative and the outer max gives 0. Unlike
    // ScrollTo, this method posts no reports.
    y = std::max(0, std::min(y, m_scaledImageRect.Height() - m_imageArea.Height()));
    if (x == m_scrollX && y == m_scrollY)
        return;
    m_scrollX = x;
    m_scrollY = y;
    if (m_scrollBarsEnabled)
        SetScrollBarValues();
    if (redraw)
        Redraw(false);
}

void CImageControl::ScrollTo(int x, int y, bool redrawOnly, bool notify, bool onlyIfChanged)
{
    // The far limit comes first and 0 last, so an image of 200 in an area of 300 gives -100 and
    // then 0, at the area's start.
    x = std::min(x, m_scaledImageRect.Width() - m_imageArea.Width());
    if (x < 1)
        x = 0;
    y = std::min(y, m_scaledImageRect.Height() - m_imageArea.Height());
    if (y < 1)
        y = 0;
    if (x != m_scrollX || y != m_scrollY || !onlyIfChanged) {
        // The distance the content moves, opposite to the scroll: going from 100 to 130 gives -30,
        // a shift to the left.
        const int dx = m_scrollX - x, dy = m_scrollY - y;
        m_scrollX = x;
        m_scrollY = y;
        if (m_scrollBarsEnabled)
            SetScrollBarValues();
        if (redrawOnly || !isVisible()) {
            Redraw(false);
        } else {
            // The pixels on the screen move; only the uncovered strip, the
            // selection's frames and the labels are painted again.
            const QRect area(m_imageArea.left, m_imageArea.top, m_imageArea.Width(), m_imageArea.Height());
            if (dx || dy)
                scroll(dx, dy, area);
            if (!m_selection.IsEmpty()) {
                // The new scroll position is already stored, so this is the frame's new place;
                // taking dx and dy off again gives the old one, and both need painting.
                InvalidateRect(SelectionClientRect(m_shownSelection));
                plat::WinRect before = SelectionClientRect(m_shownSelection);
                before.Offset(-dx, -dy);
                InvalidateRect(before);
            }
            for (plat::WinRect r : m_occupied) {
                if (r.IsEmpty() || IsNullRect(r))
                    continue;
                // scroll() has carried the pixels of this rectangle along by dx and dy, so that is
                // where they are painted over.
                r.Offset(dx, dy);
                update(QRect(r.left, r.top, r.Width(), r.Height()));
            }
        }
        PostReport(11, false);
        PostReport(12, false);
    }
    PostImageReports(notify);
}

void CImageControl::CentreOn(int x, int y)
{
    const TImagePoint s = ImageToScaled(x, y, true, false);
    // Image x 500 at magnification 2 is 1000 scaled; in an area of 300 the requested scroll is
    // 850, which puts the point in the middle.
    CallScrollTo(s.x - m_imageArea.Width() / 2, s.y - m_imageArea.Height() / 2, true, true, true);
}

void CImageControl::ResizeWindow(int width, int height, bool keepDrawn)
{
    (void)keepDrawn;
    resize(width, height);
    const int sw = m_scaledImageRect.Width(), sh = m_scaledImageRect.Height();
    const int aw = m_imageArea.Width(), ah = m_imageArea.Height();
    // A larger area may reach past the image's end. With 1000 scaled pixels, scroll 700 and a new
    // area of 400 only 300 are left, so the scroll goes back to 600.
    if (sw - m_scrollX < aw || sh - m_scrollY < ah) {
        const int x = sw - m_scrollX < aw ? std::max(0, sw - aw) : m_scrollX;
        const int y = sh - m_scrollY < ah ? std::max(0, sh - ah) : m_scrollY;
        ScrollTo(x, y, true, true, true);
        return;
    }
    // Qt repaints what the new size uncovers; labels are drawn whole again.
    for (const plat::WinRect& r : m_occupied)
        if (!r.IsEmpty() && !IsNullRect(r))
            InvalidateRect(r);
}

void CImageControl::FitWindowToImage()
{
    // The difference between widget and image area, made up of the border and any bars on show, is
    // added to the scaled image.
    ResizeWindow(m_scaledImageRect.Width() + (width() - m_imageArea.Width()),
                 m_scaledImageRect.Height() + (height() - m_imageArea.Height()), false);
}

void CImageControl::RememberWindowRects()
{
    m_rememberedWindow = plat::GetWindowRect(this);
    m_rememberedClient = plat::GetClientRect(this);
    m_haveRememberedRects = true;
}

void CImageControl::InvalidateRect(const plat::WinRect& r)
{
    if (!r.IsEmpty())
        update(QRect(r.left, r.top, r.Width(), r.Height()));
}

void CImageControl::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    // If the lock cannot be had in time, this event changes neither the layout nor the fitting.
    if (!Lock(kLockTimeoutMs))
        return;
    UpdateLayout();
    Unlock();
    // A picture fitted to the control (a preview, often fitted before its
    // dialog was laid out) stays fitted as the control takes its real size,
    // instead of staying small in its corner.
    if (m_fitted && HasImage() && e->size() != e->oldSize())
        ZoomToFit(true);
}

// ---------------------------------------------------------------- conversions

TImagePoint CImageControl::ImageToScaled(int x, int y, bool clamp, bool centre) const
{
    // Without an image this and the other conversions return the point unchanged.
    if (!m_hasImage)
        return {x, y};
    const double m = m_magnification;
    TImagePoint s{Trunc(x * m), Trunc(y * m)};
    // A pixel covers m by m scaled pixels from 2 upwards, and half of that leads from its corner
    // to its middle: x 10 at magnification 4 is 40, centred 42.
    if (centre && m >= 2) {
        s.x += int(m / 2);
        s.y += int(m / 2);
    }
    return clamp ? ClampTo(s, m_scaledImageRect) : s;
}

TImagePoint CImageControl::ScaledToClient(int x, int y, bool clamp) const
{
    if (!m_hasImage)
        return {x, y};
    TImagePoint s{x, y};
    if (clamp)
        s = ClampTo(s, m_scaledImageRect);
    // Scaled 250 with a border of 2 and scroll 100 is client 152; ClientToScaled reverses exactly
    // this sum.
    return {s.x + m_imageArea.left - m_scrollX, s.y + m_imageArea.top - m_scrollY};
}

TImagePoint CImageControl::ImageToClient(int x, int y, bool clamp, bool centre) const
{
    const TImagePoint s = ImageToScaled(x, y, clamp, centre);
    return ScaledToClient(s.x, s.y, clamp);
}

TImagePoint CImageControl::ClientToScaled(int x, int y, bool clamp) const
{
    if (!m_hasImage)
        return {x, y};
    const TImagePoint s{x + m_scrollX - m_imageArea.left, y + m_scrollY - m_imageArea.top};
    return clamp ? ClampTo(s, m_scaledImageRect) : s;
}

TImagePoint CImageControl::ScaledToImage(int x, int y, bool clamp) const
{
    if (!m_hasImage)
        return {x, y};
    // Each scaled pixel of a magnified image pixel leads back to it: 40 to 43 at magnification 4
    // all give 10.
    const TImagePoint p{Trunc(x / m_magnification), Trunc(y / m_magnification)};
    return clamp ? ClampTo(p, m_imageRect) : p;
}

TImagePoint CImageControl::ClientToImage(int x, int y, bool clamp) const
{
    const TImagePoint s = ClientToScaled(x, y, clamp);
    return ScaledToImage(s.x, s.y, clamp);
}

TImagePoint CImageControl::ImageToDevice(int x, int y, double scale, int offsetX, int offsetY, bool clamp,
                                         bool centre) const
{
    if (!m_hasImage)
        return {x, y};
    // The point is clamped before scaling, to the image and not to the scaled rectangle, because
    // scale is independent of the control's magnification.
    TImagePoint p{x, y};
    if (clamp)
        p = ClampTo(p, m_imageRect);
    TImagePoint d{Trunc(p.x * scale) - offsetX, Trunc(p.y * scale) - offsetY};
    if (centre && scale >= 2) {
        d.x += int(scale / 2);
        d.y += int(scale / 2);
    }
    return d;
}

TImagePoint CImageControl::DeviceToImage(int x, int y, double scale, int offsetX, int offsetY, bool clamp) const
{
    if (!m_hasImage)
        return {x, y};
    // The offset is put back before dividing, the reverse of ImageToDevice: 10 at scale 3 with
    // offset 5 becomes 25, and (25 + 5) / 3 is 10 again. The scale must not be 0.
    const TImagePoint p{Trunc((x + offsetX) / scale), Trunc((y + offsetY) / scale)};
    return clamp ? ClampTo(p, m_imageRect) : p;
}

bool CImageControl::IsPointOverWindow(const QWidget* window, TImagePoint point, bool isScreen)
{
    if (!window)
        return false;
    const QPoint global = isScreen ? QPoint(point.x, point.y) : window->mapToGlobal(QPoint(point.x, point.y));
    if (!window->rect().contains(window->mapFromGlobal(global)))
        return false;
    // Without a window system that knows the stacking (offscreen), a visible
    // window is taken to be the one under its own points.
    const QWidget* under = QApplication::widgetAt(global);
    // A child such as a scroll bar counts as part of the window, but another window lying on top
    // does not.
    return under ? under == window || window->isAncestorOf(under) : window->isVisible();
}

bool CImageControl::IsPointOverImageArea(TImagePoint point, bool isScreen) const
{
    QPoint client(point.x, point.y);
    if (isScreen)
        client = mapFromGlobal(client);
    // Border and bars lie outside this area and do not count. The point is in client coordinates
    // from here on, hence the false below.
    if (!m_imageArea.Contains(client.x(), client.y()))
        return false;
    return IsPointOverWindow(this, {client.x(), client.y()}, false);
}

bool CImageControl::IsPointOverImageExtent(TImagePoint point, bool isScreen) const
{
    QPoint client(point.x, point.y);
    if (isScreen)
        client = mapFromGlobal(client);
    const plat::WinRect extent{0, 0, m_scaledImageRect.Width(), m_scaledImageRect.Height()};
    if (!extent.Contains(client.x(), client.y()))
        return false;
    return IsPointOverWindow(this, {client.x(), client.y()}, false);
}

// ---------------------------------------------------------------- overlay state

void CImageControl::ShowMetafileOverlay(bool show, bool redraw)
{
    // A request for the state already set ends here and causes no repaint.
    if (!IsActive() || show == m_overlayShown)
        return;
    m_overlayShown = show;
    if (redraw)
        Redraw(false);
}

void CImageControl::SetOverlayOffset(int x, int y, bool redraw)
{
    if (!IsActive() || (x == m_overlayX && y == m_overlayY))
        return;
    m_overlayX = x;
    m_overlayY = y;
    if (redraw)
        Redraw(false);
}

plat::DibPoint CImageControl::GetOverlayOffset() const
{
    // An inactive control answers with a zero point, whatever is stored.
    return IsActive() ? plat::DibPoint{m_overlayX, m_overlayY} : plat::DibPoint{};
}

void CImageControl::SetOverlaySize(int width, int height, bool redraw)
{
    if (!IsActive() || (width == m_overlayWidth && height == m_overlayHeight))
        return;
    m_overlayWidth = width;
    m_overlayHeight = height;
    if (redraw)
        Redraw(false);
}

plat::DibPoint CImageControl::GetOverlaySize() const
{
    return IsActive() ? plat::DibPoint{m_overlayWidth, m_overlayHeight} : plat::DibPoint{};
}

void CImageControl::DropOverlay()
{
    // An overlay the control does not own is only forgotten, and freeing it stays with its owner.
    // The pointer is cleared in both cases, so a further call, as from the destructor after
    // FreeResources, deletes nothing twice.
    if (m_overlay && m_ownsOverlay)
        delete m_overlay;
    m_overlay = nullptr;
}
