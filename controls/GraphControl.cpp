/*
 * Shows graphs, limit lines, axes and movable read-out sliders in a widget, using two off-screen
 * layers. Render settles the ranges, calls Layout for the plot rectangle and scale, and paints
 * background, limit lines, graphs and axes into m_static; Draw then copies that layer to m_canvas
 * and adds the title and the sliders. Setters store a value and reach Render through Changed, or
 * just Draw when only the top layer is affected. The control owns its graphs, limit indicators and
 * sliders; callers hold plain pointers, which are looked up in the lists before use. ValueToPixel
 * and PixelToValue depend on the last Layout, so that must have run after the ranges were set.
 */
#include "controls/GraphControl.h"

#include "platform/base/Format.h"
#include "platform/gui/RasterCanvas.h"
#include "platform/gui/Window.h"

#include <QMouseEvent>
#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

namespace {
const plat::COLORREF kSliderColour = plat::RGB(127, 127, 127);
const plat::COLORREF kSliderTextColour = plat::RGB(255, 255, 255);
// Pixels added on both sides of a slider's label: a text 20 pixels wide gets a box of 24.
constexpr int kSliderSpacing = 2;
// Tick loops stop here: a tiny interval over a wide range would otherwise
// keep the window busy for ever.
constexpr int kMaxTicks = 20000;

// Turns a pixel distance into an int, cutting towards zero (12.9 gives 12, -0.5 gives 0). The
// clamp keeps the cast defined and leaves room for adding a plot edge without overflow; far-off
// values still land well outside the window.
int ToPixel(double v)
{
    if (!std::isfinite(v))
        return 0;
    return static_cast<int>(std::clamp(v, -1.0e7, 1.0e7));
}

// NaN counts as equal to NaN here, otherwise storing it again would look like a change each time
// and trigger another redraw.
bool Same(double a, double b)
{
    return a == b || (std::isnan(a) && std::isnan(b));
}

// Compares addresses and does not look inside the item, so a pointer that is no longer in the list
// can be asked about. Null gives false.
template <typename T> bool Contains(const std::list<std::unique_ptr<T>>& list, const T* item)
{
    return item && std::any_of(list.begin(), list.end(), [item](const auto& p) { return p.get() == item; });
}

// Memory running out while adding answers null and leaves the list as it was.
template <typename T, typename Make> T* Append(std::list<std::unique_ptr<T>>& list, Make make)
{
    // Both the allocation of the item and that of the list node can throw. push_back changes
    // nothing when it fails, and the unique_ptr then frees the item.
    try {
        list.push_back(std::make_unique<T>(make()));
        return list.back().get();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Destroys the item as well as unlinking it, so the caller's pointer is dead after true. Null or
// an unknown pointer gives false.
template <typename T> bool Erase(std::list<std::unique_ptr<T>>& list, const T* item)
{
    for (auto it = list.begin(); it != list.end(); ++it)
        if (it->get() == item) {
            list.erase(it);
            // Returning at once matters: the iterator is invalid after the erase and must not be
            // advanced.
            return true;
        }
    return false;
}
} // namespace

CGraphControl::CGraphControl(QWidget* parent) : CCustomControl(parent)
{
    // Without tracking, Qt sends moves only while a button is held, and the position read-outs and
    // hover cursors would stand still.
    setMouseTracking(true);
}

CGraphControl::~CGraphControl() = default;

bool CGraphControl::Initialise()
{
    if (!CCustomControl::Initialise())
        return false;
    CreateOffscreen(false, false);
    SetCurrentCursor(Qt::ArrowCursor);
    // The fields are set directly rather than through the setters, so the single Render below
    // covers them all. With major 10 and minor 2 there are four short ticks between two long ones.
    m_xAxis.minimum = m_yAxis.minimum = 0;
    m_xAxis.maximum = m_yAxis.maximum = 100;
    m_xAxis.majorInterval = m_yAxis.majorInterval = 10;
    m_xAxis.minorInterval = m_yAxis.minorInterval = 2;
    Render(false);
    return true;
}

// Pointers handed out by the Add methods are dead after this. m_dragged points into m_sliders, so
// it is cleared along with them.
bool CGraphControl::FreeResources()
{
    CCustomControl::FreeResources();
    m_graphs.clear();
    m_indicators.clear();
    m_sliders.clear();
    m_dragged = nullptr;
    return true;
}

bool CGraphControl::Redraw(bool updateNow)
{
    return Render(updateNow);
}

// Rebuilds both layers at the current client size; the two arguments are ignored. The new static
// layer is empty until Render paints it.
bool CGraphControl::CreateOffscreen(bool, bool)
{
    CCustomControl::CreateOffscreen(false, false);
    // Dropped before anything can fail: on false m_static stays null, which Render and Draw take
    // as a sign to do nothing.
    m_static.reset();
    if (!IsOffscreenReady())
        return false;
    auto layer = std::make_unique<plat::RasterCanvas>(m_clientRect.Width(), m_clientRect.Height());
    if (!layer->IsValid())
        return false;
    layer->SetBkMode(plat::TRANSPARENT);
    m_static = std::move(layer);
    return true;
}

bool CGraphControl::DeleteOffscreen()
{
    CCustomControl::DeleteOffscreen();
    m_static.reset();
    return true;
}

std::string CGraphControl::FormatXValue(double value)
{
    return plat::FormatOneDouble(m_xAxis.format, value);
}

std::string CGraphControl::FormatYValue(double value)
{
    return plat::FormatOneDouble(m_yAxis.format, value);
}

bool CGraphControl::InsideRanges(plat::DrawPoint point) const
{
    // An axis whose ends coincide has no extent to be inside of. A range with a NaN end also gives
    // false, through the comparisons below.
    if (m_xAxis.minimum == m_xAxis.maximum || m_yAxis.minimum == m_yAxis.maximum)
        return false;
    double x, y;
    PixelToValue(point.x, point.y, &x, &y);
    return x >= m_xAxis.minimum && x <= m_xAxis.maximum && y >= m_yAxis.minimum && y <= m_yAxis.maximum;
}

std::string CGraphControl::FormatReport(int id, const std::string& format)
{
    // Works from the last stored mouse position, so m_mouse has to be updated before a report is
    // asked for. Ids 0 and 1 are empty while the mouse is outside the ranges; 2 to 5 give the
    // range ends whatever the mouse does.
    double x, y;
    PixelToValue(m_mouse.x, m_mouse.y, &x, &y);
    switch (id) {
    case 0:
        return InsideRanges(m_mouse) ? plat::FormatOneDouble(format, x) : std::string();
    case 1:
        return InsideRanges(m_mouse) ? plat::FormatOneDouble(format, y) : std::string();
    case 2:
        return plat::FormatOneDouble(format, m_xAxis.minimum);
    case 3:
        return plat::FormatOneDouble(format, m_xAxis.maximum);
    case 4:
        return plat::FormatOneDouble(format, m_yAxis.minimum);
    case 5:
        return plat::FormatOneDouble(format, m_yAxis.maximum);
    default:
        return std::string();
    }
}

// With redraw false a caller can make several changes and pay for one Render at the last of them.
void CGraphControl::Changed(bool redraw, bool updateNow)
{
    if (redraw)
        Render(updateNow);
}

void CGraphControl::SetXRange(double minimum, double maximum, bool redraw, bool updateNow)
{
    // Render comes through here with its automatic ranges each time it has some, so an unchanged
    // range has to cost nothing.
    if (Same(minimum, m_xAxis.minimum) && Same(maximum, m_xAxis.maximum))
        return;
    m_xAxis.minimum = minimum;
    m_xAxis.maximum = maximum;
    // Sliders are pulled into the new range even when no redraw is wanted, so their values and
    // read-out windows agree with the axis at once.
    SnapReadoutSliders();
    Changed(redraw, updateNow);
}

void CGraphControl::SetYRange(double minimum, double maximum, bool redraw, bool updateNow)
{
    if (Same(minimum, m_yAxis.minimum) && Same(maximum, m_yAxis.maximum))
        return;
    m_yAxis.minimum = minimum;
    m_yAxis.maximum = maximum;
    SnapReadoutSliders();
    Changed(redraw, updateNow);
}

void CGraphControl::GetXRange(double* minimum, double* maximum) const
{
    if (minimum)
        *minimum = m_xAxis.minimum;
    if (maximum)
        *maximum = m_xAxis.maximum;
}

void CGraphControl::GetYRange(double* minimum, double* maximum) const
{
    if (minimum)
        *minimum = m_yAxis.minimum;
    if (maximum)
        *maximum = m_yAxis.maximum;
}

// Both intervals must be above zero for ticks to appear; DrawAxes skips the axis's ticks and
// labels otherwise. The values are stored unchecked.
void CGraphControl::SetXTicks(double major, double minor, bool redraw, bool updateNow)
{
    if (major == m_xAxis.majorInterval && minor == m_xAxis.minorInterval)
        return;
    m_xAxis.majorInterval = major;
    m_xAxis.minorInterval = minor;
    Changed(redraw, updateNow);
}

void CGraphControl::SetYTicks(double major, double minor, bool redraw, bool updateNow)
{
    if (major == m_yAxis.majorInterval && minor == m_yAxis.minorInterval)
        return;
    m_yAxis.majorInterval = major;
    m_yAxis.minorInterval = minor;
    Changed(redraw, updateNow);
}

void CGraphControl::GetXTicks(double* major, double* minor) const
{
    if (major)
        *major = m_xAxis.majorInterval;
    if (minor)
        *minor = m_xAxis.minorInterval;
}

void CGraphControl::GetYTicks(double* major, double* minor) const
{
    if (major)
        *major = m_yAxis.majorInterval;
    if (minor)
        *minor = m_yAxis.minorInterval;
}

// An empty format switches off this axis's labels while its ticks stay. The format also sets the
// label sizes Layout measures, hence a full Render.
void CGraphControl::SetXValueFormat(const std::string& format, bool redraw, bool updateNow)
{
    if (format == m_xAxis.format)
        return;
    m_xAxis.format = format;
    Changed(redraw, updateNow);
}

void CGraphControl::SetYValueFormat(const std::string& format, bool redraw, bool updateNow)
{
    if (format == m_yAxis.format)
        return;
    m_yAxis.format = format;
    Changed(redraw, updateNow);
}

void CGraphControl::SetColours(plat::COLORREF axis, plat::COLORREF background, bool redraw, bool updateNow)
{
    if (axis == m_axisColour && background == m_background)
        return;
    m_axisColour = axis;
    m_background = background;
    Changed(redraw, updateNow);
}

void CGraphControl::GetColours(plat::COLORREF* axis, plat::COLORREF* background) const
{
    if (axis)
        *axis = m_axisColour;
    if (background)
        *background = m_background;
}

void CGraphControl::SetMargin(int pixels, bool redraw, bool updateNow)
{
    if (pixels == m_margin)
        return;
    m_margin = pixels;
    Changed(redraw, updateNow);
}

void CGraphControl::SetTextFont(const std::string& face, int points, bool redraw, bool updateNow)
{
    if (face == m_fontFace && points == m_fontPoints)
        return;
    m_fontFace = face;
    m_fontPoints = points;
    // Label sizes decide the plot rectangle and the scale, so a new font needs the static layer
    // painted again, not just the text.
    Changed(redraw, updateNow);
}

void CGraphControl::GetTextFont(std::string* face, int* points) const
{
    if (face)
        *face = m_fontFace;
    if (points)
        *points = m_fontPoints;
}

void CGraphControl::SetTitle(const std::string& title, bool redraw, bool updateNow)
{
    if (title == m_title)
        return;
    m_title = title;
    if (redraw)
        Draw(updateNow);
}

// Unknown types fall back to tracking. For the slider and cross-hair types the shape is left alone
// here, because the next mouse move picks it from what lies under the mouse.
void CGraphControl::SetCursorType(int type)
{
    if (type == kSliderDragging || type == kCrossHair) {
        m_cursorType = type;
        return;
    }
    m_cursorType = kTracking;
    SetCurrentCursor(Qt::ArrowCursor);
}

void CGraphControl::SetCurrentCursor(Qt::CursorShape shape)
{
    // Mouse moves call this constantly, so setCursor is skipped when nothing changes. The widget's
    // real cursor is compared too, in case it was set without going through here.
    if (shape == m_cursor && cursor().shape() == shape)
        return;
    m_cursor = shape;
    setCursor(shape);
}

// ---- graphs ----

void CGraphControl::WidenExtents(CGraph& g, double x, double y)
{
    // "Not set yet" means before this point: the flags follow both axes' steps.
    bool changedMinimum = false, changedMaximum = false;
    // Infinite and NaN coordinates are kept out, since one of them would make the automatic range
    // useless. The axes are tested separately, so a point with a NaN y still widens x.
    if (std::isfinite(x)) {
        if (x < g.xMinimum || !g.hasMinimum) {
            g.xMinimum = x;
            changedMinimum = true;
        }
        if (x > g.xMaximum || !g.hasMaximum) {
            g.xMaximum = x;
            changedMaximum = true;
        }
    }
    if (std::isfinite(y)) {
        if (y < g.yMinimum || !g.hasMinimum) {
            // The y minimum is held at zero or below, so that the base line stays in an automatic
            // range. Points with y of 5 and then 3 give 0 to 5; a following -2 gives -2 to 5.
            g.yMinimum = y < 0 ? y : 0;
            changedMinimum = true;
        }
        if (y > g.yMaximum || !g.hasMaximum) {
            g.yMaximum = y;
            changedMaximum = true;
        }
    }
    g.hasMinimum |= changedMinimum;
    g.hasMaximum |= changedMaximum;
}

// The result belongs to the control and stays valid until the graph is removed or the resources
// are freed; null means memory ran out, and then nothing is redrawn.
CGraph* CGraphControl::AddGraph(const std::string& name, int penKind, int penWidth, plat::COLORREF colour,
                                int style, bool visible, bool redraw, bool updateNow)
{
    CGraph* result = Append(m_graphs, [&] {
        return CGraph{.name = name, .penKind = penKind, .penWidth = penWidth, .colour = colour, .style = style,
                      .visible = visible};
    });
    if (result)
        Changed(redraw, updateNow);
    return result;
}

bool CGraphControl::RemoveGraph(CGraph* graph, bool redraw, bool updateNow)
{
    if (!Erase(m_graphs, graph))
        return false;
    Changed(redraw, updateNow);
    return true;
}

bool CGraphControl::RemoveAllGraphs(bool redraw, bool updateNow)
{
    // Remembered before clearing, so that emptying an already empty list does not repaint.
    const bool any = !m_graphs.empty();
    m_graphs.clear();
    Changed(redraw && any, updateNow);
    return true;
}

// Points are kept in the order they are added and not sorted. FindPoint stops at the first larger
// x, so its callers need them added with ascending x.
CGraphPoint* CGraphControl::AddPoint(CGraph* graph, double x, double y, bool valid, bool redraw, bool updateNow)
{
    if (!Contains(m_graphs, graph))
        return nullptr;
    try {
        // The only step that can fail comes first: on null the extents and the valid count are
        // still as before.
        graph->points.push_back(CGraphPoint{x, y, valid});
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    // An invalid point widens the extents too; it is only left out of validCount, which DrawGraph
    // uses to skip graphs with nothing to show.
    WidenExtents(*graph, x, y);
    if (valid)
        ++graph->validCount;
    Changed(redraw, updateNow);
    return &graph->points.back();
}

// The extents are kept, so a style-1 graph goes on holding its automatic range until
// RecalculateExtents is called.
bool CGraphControl::RemoveAllPoints(CGraph* graph, bool redraw, bool updateNow)
{
    if (!Contains(m_graphs, graph))
        return false;
    graph->points.clear();
    graph->validCount = 0;
    Changed(redraw, updateNow);
    return true;
}

bool CGraphControl::RecalculateExtents(CGraph* graph, bool redraw, bool updateNow)
{
    if (!Contains(m_graphs, graph))
        return false;
    // With the flags down, the first finite point overwrites the old limits instead of being
    // compared with them. A graph without points ends with both flags down, and Render then leaves
    // it out of the automatic ranges.
    graph->hasMinimum = graph->hasMaximum = false;
    for (const CGraphPoint& p : graph->points)
        WidenExtents(*graph, p.x, p.y);
    Changed(redraw, updateNow);
    return true;
}

bool CGraphControl::SetGraphPen(CGraph* graph, int kind, int width, plat::COLORREF colour, bool redraw,
                                bool updateNow)
{
    if (!Contains(m_graphs, graph))
        return false;
    // Setting what is already there is a success, without a repaint; false is kept for a graph
    // this control does not hold.
    if (graph->penKind == kind && graph->penWidth == width && graph->colour == colour)
        return true;
    graph->penKind = kind;
    graph->penWidth = width;
    graph->colour = colour;
    Changed(redraw, updateNow);
    return true;
}

bool CGraphControl::SetGraphStyle(CGraph* graph, int style, bool redraw, bool updateNow)
{
    if (!Contains(m_graphs, graph))
        return false;
    if (graph->style == style)
        return true;
    graph->style = style;
    Changed(redraw, updateNow);
    return true;
}

bool CGraphControl::SetGraphVisible(CGraph* graph, bool visible, bool redraw, bool updateNow)
{
    if (!Contains(m_graphs, graph))
        return false;
    if (graph->visible == visible)
        return true;
    graph->visible = visible;
    if (visible)
        SnapReadoutSliders();
    Changed(redraw, updateNow);
    return true;
}

// Finds the point at x, or else the nearest one before it, provided a later point follows. For
// points at 1, 3 and 7, asking for 3 or 5 gives the point at 3, while 0 and 9 give null. If the
// point at 3 is invalid and validOnly is set, 5 gives null too.
CGraphPoint* CGraphControl::FindPoint(CGraph* graph, double x, bool validOnly) const
{
    if (!Contains(m_graphs, graph))
        return nullptr;
    CGraphPoint* before = nullptr;
    for (CGraphPoint& p : graph->points) {
        if (validOnly && !p.valid) {
            // An invalid point stands between: what lies before it is no neighbour.
            before = nullptr;
            continue;
        }
        if (p.x == x)
            return &p;
        // When the first usable point already lies beyond x, before is still null, so the answer
        // is that there is none.
        if (p.x > x)
            return before;
        before = &p;
    }
    // x lies beyond the last point, and with nothing after it there is no pair of neighbours
    // around x.
    return nullptr;
}

// ---- limit indicators ----

CLimitIndicator* CGraphControl::AddLimitIndicator(int penKind, int penWidth, plat::COLORREF colour,
                                                  bool vertical, double value, bool visible, bool redraw,
                                                  bool updateNow)
{
    CLimitIndicator* result = Append(
        m_indicators, [&] { return CLimitIndicator{penKind, penWidth, colour, vertical, value, visible}; });
    if (result)
        Changed(redraw, updateNow);
    return result;
}

bool CGraphControl::RemoveLimitIndicator(CLimitIndicator* indicator, bool redraw, bool updateNow)
{
    if (!Erase(m_indicators, indicator))
        return false;
    Changed(redraw, updateNow);
    return true;
}

bool CGraphControl::RemoveAllLimitIndicators(bool redraw, bool updateNow)
{
    const bool any = !m_indicators.empty();
    m_indicators.clear();
    Changed(redraw && any, updateNow);
    return true;
}

bool CGraphControl::SetLimitIndicatorPen(CLimitIndicator* indicator, int kind, int width,
                                         plat::COLORREF colour, bool redraw, bool updateNow)
{
    if (!Contains(m_indicators, indicator))
        return false;
    if (indicator->penKind == kind && indicator->penWidth == width && indicator->colour == colour)
        return true;
    indicator->penKind = kind;
    indicator->penWidth = width;
    indicator->colour = colour;
    Changed(redraw, updateNow);
    return true;
}

bool CGraphControl::SetLimitIndicatorValue(CLimitIndicator* indicator, double value, bool redraw,
                                           bool updateNow)
{
    if (!Contains(m_indicators, indicator))
        return false;
    // A NaN value may be set and set again without a repaint. Render leaves non-finite values out
    // of the automatic ranges.
    if (Same(indicator->value, value))
        return true;
    indicator->value = value;
    Changed(redraw, updateNow);
    return true;
}

bool CGraphControl::SetLimitIndicatorVisible(CLimitIndicator* indicator, bool visible, bool redraw,
                                             bool updateNow)
{
    if (!Contains(m_indicators, indicator))
        return false;
    if (indicator->visible == visible)
        return true;
    indicator->visible = visible;
    Changed(redraw, updateNow);
    return true;
}

// ---- read-out sliders ----

CReadoutSlider* CGraphControl::AddReadoutSlider(const std::string& label, double x, QWidget* readoutWindow,
                                                const std::string& readoutFormat, bool visible, bool redraw,
                                                bool updateNow)
{
    // Created hidden: showing it below writes its read-out window.
    CReadoutSlider* result = Append(m_sliders, [&] {
        return CReadoutSlider{
            .label = label, .x = x, .readoutWindow = readoutWindow, .readoutFormat = readoutFormat};
    });
    if (!result)
        return nullptr;
    // Drawing is switched off because the layout has no row for the new slider yet; Changed below
    // does the full Render.
    SetReadoutSliderVisible(result, visible, false, false);
    // A slider row changes the layout, so the static layer follows.
    Changed(redraw, updateNow);
    return result;
}

bool CGraphControl::RemoveReadoutSlider(CReadoutSlider* slider, bool redraw, bool updateNow)
{
    if (!Contains(m_sliders, slider))
        return false;
    // m_dragged must not outlive its slider, since a removal can come in the middle of a drag.
    if (m_dragged == slider)
        m_dragged = nullptr;
    Erase(m_sliders, slider);
    // The row reserved for the slider goes away, which moves the plot, so Draw alone would not be
    // enough.
    Changed(redraw, updateNow);
    return true;
}

bool CGraphControl::RemoveAllReadoutSliders(bool redraw, bool updateNow)
{
    const bool any = !m_sliders.empty();
    m_sliders.clear();
    m_dragged = nullptr;
    Changed(redraw && any, updateNow);
    return true;
}

// Moves a slider to a multiple of its step within the x range and writes its read-out. False means
// an unknown slider or a non-finite x, and the slider then keeps its value.
bool CGraphControl::SetReadoutSliderValue(CReadoutSlider* slider, double x, bool draw, bool updateNow,
                                          bool skipIfUnchanged)
{
    if (!Contains(m_sliders, slider))
        return false;
    if (!std::isfinite(x))
        return false;
    // Cuts towards zero: with a step of 0.5, 7.8 becomes 7.5 and -7.8 becomes -7.5. The step must
    // not be zero. Clamping comes afterwards, so a slider at the end of the range may stand off
    // its step: a minimum of 0.3 with step 1 turns 0.5 into 0 and then 0.3.
    x = std::trunc(x / slider->step) * slider->step;
    x = std::max(x, m_xAxis.minimum);
    x = std::min(x, m_xAxis.maximum);
    if (x != slider->x) {
        slider->x = x;
        // Sliders live in the top layer, so Draw is enough; the graphs are not painted again while
        // one is dragged.
        if (draw)
            Draw(updateNow);
    } else if (skipIfUnchanged) {
        // Saves rewriting the read-out window when a small mouse move stays within one step.
        // Without the flag the text is written even for an unchanged value.
        return true;
    }
    return UpdateSliderReadout(slider);
}

bool CGraphControl::SetReadoutSliderReadout(CReadoutSlider* slider, QWidget* window, const std::string& format,
                                            bool writeNow)
{
    if (!Contains(m_sliders, slider))
        return false;
    slider->readoutWindow = window;
    slider->readoutFormat = format;
    // Without writeNow the window keeps its old text until something else updates the read-out,
    // such as a change of value or visibility.
    return writeNow ? UpdateSliderReadout(slider) : true;
}

bool CGraphControl::SetReadoutSliderVisible(CReadoutSlider* slider, bool visible, bool draw, bool updateNow)
{
    if (!Contains(m_sliders, slider))
        return false;
    if (slider->visible == visible)
        return true;
    slider->visible = visible;
    UpdateSliderReadout(slider);
    // Layout keeps a row for hidden sliders too, so showing or hiding one leaves the plot in place
    // and needs no Render.
    if (draw)
        Draw(updateNow);
    return true;
}

bool CGraphControl::SnapReadoutSliders()
{
    bool ok = true;
    // The &= does not short-circuit: the remaining sliders are still snapped after one has failed.
    // Nothing is drawn here; that is left to the caller.
    for (auto& s : m_sliders)
        ok &= SetReadoutSliderValue(s.get(), s->x, false, false, true);
    return ok;
}

// Tests against the label boxes DrawSliders stored last, so a slider can be hit only after it has
// been drawn. Right and bottom edges are outside the box, which matches its width and height.
CReadoutSlider* CGraphControl::HitTestReadoutSlider(plat::DrawPoint p) const
{
    for (const auto& s : m_sliders) {
        const plat::DrawRect& r = s->labelBox;
        if (s->visible && p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom)
            return s.get();
    }
    return nullptr;
}

bool CGraphControl::UpdateSliderReadout(CReadoutSlider* slider)
{
    if (!Contains(m_sliders, slider))
        return false;
    // A slider without a read-out window is normal and counts as success.
    if (slider->readoutWindow)
        plat::SetWindowText(slider->readoutWindow, plat::FormatOneDouble(slider->readoutFormat, slider->x));
    return true;
}

// ---- conversions ----

plat::DrawPoint CGraphControl::ValueToPixel(double x, double y) const
{
    // A scale of 0 means Layout found no room or the range is empty; all values then fall on the
    // plot's left or bottom edge. With left 40, minimum 0 and 0.5 units per pixel, x = 10 gives
    // pixel 60.
    const double dx = m_xUnitsPerPixel != 0 ? (x - m_xAxis.minimum) / m_xUnitsPerPixel : 0;
    const double dy = m_yUnitsPerPixel != 0 ? (y - m_yAxis.minimum) / m_yUnitsPerPixel : 0;
    // Pixels count downwards and values upwards, so y is taken off the bottom edge.
    return plat::DrawPoint{m_plot.left + ToPixel(dx), m_plot.bottom - ToPixel(dy)};
}

// The inverse of ValueToPixel, apart from the fraction of a pixel cut off there. Either result
// pointer may be null. Pixels outside the plot give values outside the ranges, which InsideRanges
// relies on.
void CGraphControl::PixelToValue(int px, int py, double* x, double* y) const
{
    if (x)
        *x = (px - m_plot.left) * m_xUnitsPerPixel + m_xAxis.minimum;
    if (y)
        *y = (m_plot.bottom - py) * m_yUnitsPerPixel + m_yAxis.minimum;
}

// ---- rendering ----

void CGraphControl::SelectTextFont(plat::Canvas& dc)
{
    if (const plat::Font* f = GetFont(m_fontFace, m_fontPoints, false, false, false, &dc))
        dc.SelectFont(*f);
}

// Takes the space for labels, ticks, slider rows and title off the client area and derives the
// scale from what is left. It needs the final ranges, because the texts of their ends are
// measured, and it changes what the conversions return.
void CGraphControl::Layout(plat::Canvas& dc)
{
    m_inner = plat::DrawRect{m_clientRect.left + m_margin, m_clientRect.top + m_margin,
                             m_clientRect.right - m_margin, m_clientRect.bottom - m_margin};
    m_plot = m_inner;
    SelectTextFont(dc);
    const int h = dc.GetTextExtent("Label").cy;
    const plat::DrawSize xs = dc.GetTextExtent(FormatXValue(m_xAxis.maximum));
    const int wy = std::max(dc.GetTextExtent(FormatYValue(m_yAxis.minimum)).cx,
                            dc.GetTextExtent(FormatYValue(m_yAxis.maximum)).cx);
    m_plot.left += wy + m_yAxis.majorLength;
    m_plot.bottom -= m_xAxis.majorLength;
    // When the y range runs from below zero to above it, DrawAxes puts the x axis at zero inside
    // the plot and its labels hang there, so no row is needed underneath.
    if (m_yAxis.minimum >= 0)
        m_plot.bottom -= xs.cy;
    // Hidden sliders are counted as well, which keeps the plot still when one is shown or hidden.
    m_plot.bottom -= h * static_cast<int>(m_sliders.size());
    if (!m_title.empty())
        m_plot.top += h;
    // The last label is centred on its tick, so half of it would stick out; the range ends that
    // much before the plot's edge. With left 41, right 395 and a label 20 wide the span is 344
    // pixels, and a range of 0 to 172 gives 0.5 units per pixel.
    const int xSpan = m_plot.right - xs.cx / 2 - m_plot.left;
    const int ySpan = m_plot.bottom - h / 2 - m_plot.top;
    m_xUnitsPerPixel = xSpan > 0 ? (m_xAxis.maximum - m_xAxis.minimum) / xSpan : 0;
    m_yUnitsPerPixel = ySpan > 0 ? (m_yAxis.maximum - m_yAxis.minimum) / ySpan : 0;
}

// Repaints the static layer and then the top one. The order is fixed: ranges, layout, then
// drawing, as each step uses the result of the one before. Does nothing and gives false while the
// control is inactive or has no static layer.
bool CGraphControl::Render(bool updateNow)
{
    if (!IsActive() || !m_static)
        return false;
    ClearGdiInUse();
    // Automatic ranges: style-1 graphs set them, visible limit lines widen them.
    bool any = false;
    // The current ranges are the start when only limit lines count, so those can widen a range but
    // not narrow it again: 0 to 100 with a line at 120 becomes 0 to 120.
    double x0 = m_xAxis.minimum, x1 = m_xAxis.maximum, y0 = m_yAxis.minimum, y1 = m_yAxis.maximum;
    bool fromGraphs = false;
    for (const auto& g : m_graphs) {
        if (!g->visible || g->style != 1 || !(g->hasMinimum || g->hasMaximum))
            continue;
        // The first style-1 graph replaces the current range and later ones widen it. With x from
        // 10 to 40 and a vertical limit line at 55, the result is 10 to 55, whatever the range was
        // before.
        if (!fromGraphs) {
            x0 = g->xMinimum, x1 = g->xMaximum, y0 = g->yMinimum, y1 = g->yMaximum;
            fromGraphs = true;
        } else {
            x0 = std::min(x0, g->xMinimum), x1 = std::max(x1, g->xMaximum);
            y0 = std::min(y0, g->yMinimum), y1 = std::max(y1, g->yMaximum);
        }
        any = true;
    }
    for (const auto& li : m_indicators) {
        if (!li->visible || !std::isfinite(li->value))
            continue;
        if (li->vertical)
            x0 = std::min(x0, li->value), x1 = std::max(x1, li->value);
        else
            y0 = std::min(y0, li->value), y1 = std::max(y1, li->value);
        any = true;
    }
    if (any) {
        // Redraw has to be false, or Render would call itself. The call still snaps the sliders to
        // the new range before they are drawn.
        SetXRange(x0, x1, false);
        SetYRange(y0, y1, false);
    }

    plat::RasterCanvas& dc = *m_static;
    dc.ResetClip();
    Layout(dc);
    dc.FillSolidRect(m_clientRect, m_background);
    // Keeps lines whose values lie outside the ranges off the labels and the margin. The clip is
    // lifted before DrawAxes, since ticks and labels lie partly outside the plot.
    dc.SelectClipRegion({plat::DrawRect{m_plot.left + 1, m_plot.top + 1, m_plot.right + 1, m_plot.bottom + 1}},
                        plat::RGN_COPY);
    for (const auto& li : m_indicators) {
        if (!li->visible)
            continue;
        if (const plat::Pen* pen =
                GetPen(li->penKind, plat::PS_ENDCAP_SQUARE, plat::PS_JOIN_BEVEL, li->penWidth, li->colour))
            dc.SelectPen(*pen);
        // A limit line spans the whole range of the other axis: a vertical one runs from the y
        // minimum to the y maximum at its value.
        const plat::DrawPoint a = li->vertical ? ValueToPixel(li->value, m_yAxis.minimum)
                                               : ValueToPixel(m_xAxis.minimum, li->value);
        const plat::DrawPoint b = li->vertical ? ValueToPixel(li->value, m_yAxis.maximum)
                                               : ValueToPixel(m_xAxis.maximum, li->value);
        dc.MoveTo(a.x, a.y);
        dc.LineTo(b.x, b.y);
    }
    for (const auto& g : m_graphs)
        DrawGraph(dc, *g);
    dc.ResetClip();
    DrawAxes(dc);
    DeleteUnusedGdi();
    Draw(updateNow);
    // The value under a resting mouse changes with the range or the layout, so both position
    // reports are renewed although no move took place.
    ShowReport(0, true);
    ShowReport(1, true);
    return true;
}

// Styles 0 and 1 draw a connected line, and 1 also takes part in the automatic ranges of Render.
// Styles 2 and 3 draw bars. Any other style leaves the path empty.
void CGraphControl::DrawGraph(plat::Canvas& dc, const CGraph& g)
{
    if (!g.visible || g.validCount < 1)
        return;
    if (const plat::Pen* pen = GetPen(g.penKind, plat::PS_ENDCAP_SQUARE, plat::PS_JOIN_BEVEL, g.penWidth, g.colour))
        dc.SelectPen(*pen);
    dc.BeginPath();
    if (g.style == 0 || g.style == 1) {
        // False means the next valid point starts a new piece. With the third of five points
        // invalid, the first two and the last two are joined and a gap stays between.
        bool open = false;
        for (const CGraphPoint& p : g.points) {
            if (!p.valid) {
                open = false;
                continue;
            }
            const plat::DrawPoint q = ValueToPixel(p.x, p.y);
            if (open)
                dc.LineTo(q.x, q.y);
            else
                dc.MoveTo(q.x, q.y);
            open = true;
        }
    } else if (g.style == 2 || g.style == 3) {
        // Style 3 draws heights as a share of the graph's largest y: with a maximum of 20, a y of
        // 5 is drawn at 0.25. A maximum of 0 gives flat bars instead of a division by zero.
        const double scale = g.style == 3 ? g.yMaximum : 1.0;
        for (const CGraphPoint& p : g.points) {
            const double y = g.style == 3 ? (scale != 0 ? p.y / scale : 0) : p.y;
            if (!std::isfinite(p.x) || !std::isfinite(y))
                continue;
            // A bar stands on y = 0 and covers one x unit, starting at its point. At 0.25 units
            // per pixel that is four columns; the column at to.x is left to the next bar.
            const plat::DrawPoint from = ValueToPixel(p.x, 0), to = ValueToPixel(p.x + 1, 0);
            const int top = ValueToPixel(p.x, y).y;
            // When one unit is narrower than a pixel, both ends may fall on the same column; the
            // bar still gets one, or it would vanish.
            const int last = std::max(to.x, from.x + 1);
            // Drawn as neighbouring vertical lines. The cap bounds the work when a tiny scale
            // makes one unit enormously wide in pixels.
            for (int c = from.x; c < last && c - from.x < 100000; ++c) {
                dc.MoveTo(c, from.y);
                dc.LineTo(c, top);
            }
        }
    }
    dc.EndPath();
    dc.StrokePath();
}

void CGraphControl::DrawAxes(plat::Canvas& dc)
{
    if (const plat::Pen* pen = GetPen(0, plat::PS_ENDCAP_FLAT, plat::PS_JOIN_BEVEL, 0, m_axisColour))
        dc.SelectPen(*pen);
    const bool labels = !m_xAxis.format.empty() || !m_yAxis.format.empty();
    if (labels) {
        SelectTextFont(dc);
        dc.SetTextColor(m_axisColour);
    }
    dc.SetBkMode(plat::TRANSPARENT);
    const double xmin = m_xAxis.minimum, xmax = m_xAxis.maximum, ymin = m_yAxis.minimum, ymax = m_yAxis.maximum;
    // An axis runs through zero if the other range has zero strictly inside, else along that
    // range's minimum: -20 to 80 puts it at 0, 5 to 80 at 5.
    const double yAt = (ymin >= 0 || ymax <= 0) ? ymin : 0;
    const double xAt = (xmin >= 0 || xmax <= 0) ? xmin : 0;
    plat::DrawPoint a = ValueToPixel(xmin, yAt), b = ValueToPixel(xmax, yAt);
    dc.MoveTo(a.x, a.y);
    dc.LineTo(b.x, b.y);
    a = ValueToPixel(xAt, ymin), b = ValueToPixel(xAt, ymax);
    dc.MoveTo(a.x, a.y);
    dc.LineTo(b.x, b.y);

    const Axis& xa = m_xAxis;
    if (xa.majorInterval > 0 && xa.minorInterval > 0) {
        double acc = 0;
        int n = 0;
        // x is computed from n rather than summed up, so rounding errors do not build up over many
        // ticks. The small allowance lets the tick at xmax through when rounding puts it just
        // above.
        for (double x = xmin; x <= xmax + xa.minorInterval * 1e-9 && n < kMaxTicks; ++n, x = xmin + n * xa.minorInterval) {
            const plat::DrawPoint p = ValueToPixel(x, yAt);
            // acc is the distance since the last long tick. With minor 2 and major 10 it runs 0,
            // 2, 4, 6, 8 and is reset on reaching 10, so ticks 0, 5 and 10 are long. x ticks are
            // counted from xmin, not from zero.
            const bool major = acc == 0;
            dc.MoveTo(p.x, p.y);
            dc.LineTo(p.x, p.y + (major ? xa.majorLength : xa.minorLength));
            // With ymin below zero the y axis can run on down past the x axis, and a label centred
            // on xmin would then lie across it.
            if (major && !xa.format.empty() && !(n == 0 && ymin < 0)) {
                dc.SetTextAlign(plat::TA_CENTER | plat::TA_TOP);
                dc.TextOut(p.x, p.y + xa.majorLength, FormatXValue(x));
            }
            acc += xa.minorInterval;
            if (acc >= xa.majorInterval - xa.minorInterval * 1e-9)
                acc = 0;
        }
    }
    const Axis& ya = m_yAxis;
    if (ya.majorInterval > 0 && ya.minorInterval > 0) {
        const int h = ya.format.empty() ? 0 : dc.GetTextExtent("Label").cy;
        // Unlike x ticks, y ticks are multiples of the interval counted from zero, up and then
        // down. A range of -10 to 20 with minor 5 and major 10 has long ticks at -10, 0, 10 and
        // 20.
        for (int direction : {1, -1}) {
            double acc = 0;
            for (int n = 0; n < kMaxTicks; ++n) {
                const double y = direction * n * ya.minorInterval;
                if ((direction > 0 && y > ymax + ya.minorInterval * 1e-9) ||
                    (direction < 0 && y < ymin - ya.minorInterval * 1e-9))
                    break;
                // The count goes on before ticks outside the range are skipped, so long ticks stay
                // on multiples of the major interval from zero: for 5 to 30 with 5 and 10, the
                // first long one is at 10.
                const bool major = acc == 0;
                acc += ya.minorInterval;
                if (acc >= ya.majorInterval - ya.minorInterval * 1e-9)
                    acc = 0;
                // Both passes start at 0; it is drawn once. Ticks outside the
                // range would fall on the x labels.
                if ((direction < 0 && n == 0) || y < ymin - ya.minorInterval * 1e-9 ||
                    y > ymax + ya.minorInterval * 1e-9)
                    continue;
                const plat::DrawPoint p = ValueToPixel(xAt, y);
                dc.MoveTo(p.x, p.y);
                dc.LineTo(p.x - (major ? ya.majorLength : ya.minorLength), p.y);
                if (major && !ya.format.empty()) {
                    dc.SetTextAlign(plat::TA_RIGHT | plat::TA_TOP);
                    // Raised by half the text height to centre the label on its tick, as the
                    // alignment is to the top.
                    dc.TextOut(p.x - ya.majorLength, p.y - h / 2, FormatYValue(y));
                }
            }
        }
    }
}

// Composes the top layer without touching the static one, which makes it the cheap way to show a
// moved slider or a new title. It uses the plot rectangle and scale of the last Render.
bool CGraphControl::Draw(bool updateNow)
{
    if (!CCustomControl::Draw(updateNow) || !m_static)
        return false;
    plat::RasterCanvas& dc = *m_canvas;
    dc.ResetClip();
    // Covers the whole canvas, and with it the sliders and title of the previous picture, so
    // nothing of them is left behind.
    dc.BitBlt(0, 0, m_clientRect.Width(), m_clientRect.Height(), *m_static, 0, 0, plat::SRCCOPY);
    dc.SetBkMode(plat::TRANSPARENT);
    if (!m_title.empty()) {
        SelectTextFont(dc);
        dc.SetTextColor(m_axisColour);
        dc.SetTextAlign(plat::TA_CENTER | plat::TA_TOP);
        dc.TextOut((m_plot.left + m_plot.right) / 2, m_inner.top, m_title);
    }
    DrawSliders(dc);
    // update only schedules a paint; repaint below shows the result before returning, which a drag
    // needs to keep up with the mouse.
    update();
    if (updateNow)
        repaint();
    return true;
}

void CGraphControl::DrawSliders(plat::Canvas& dc)
{
    if (const plat::Pen* pen = GetPen(0, plat::PS_ENDCAP_FLAT, plat::PS_JOIN_BEVEL, 0, kSliderColour))
        dc.SelectPen(*pen);
    SelectTextFont(dc);
    dc.SetTextColor(kSliderTextColour);
    dc.SetTextAlign(plat::TA_CENTER | plat::TA_TOP);
    int k = 0;
    for (auto& s : m_sliders) {
        // Counted before the visibility test, so a slider keeps its own row whether or not those
        // before it are shown.
        ++k;
        if (!s->visible)
            continue;
        const plat::DrawSize ext = dc.GetTextExtent(s->label);
        const int px = ValueToPixel(s->x, 0).x;
        const int w = ext.cx + 2 * kSliderSpacing;
        // Splitting the width this way loses no pixel when it is odd: 13 gives 6 to the left and 7
        // to the right. The box is stored because HitTestReadoutSlider reads it.
        s->labelBox.left = px - w / 2;
        s->labelBox.right = px + w - w / 2;
        // Rows are stacked upwards from the inner bottom edge, the first slider lowest, in the
        // space Layout set aside.
        s->labelBox.top = m_inner.bottom - ext.cy * k;
        s->labelBox.bottom = s->labelBox.top + ext.cy;
        dc.FillSolidRect(s->labelBox, kSliderColour);
        dc.TextOut(px, s->labelBox.top, s->label);
        dc.MoveTo(px, s->labelBox.top);
        dc.LineTo(px, ValueToPixel(s->x, m_yAxis.maximum).y);
    }
}

// ---- mouse ----

void CGraphControl::OnLButtonDown(plat::DrawPoint point)
{
    if (!IsActive())
        return;
    m_leftDown = true;
    if (m_cursorType == kSliderDragging) {
        m_dragged = HitTestReadoutSlider(point);
        if (m_dragged) {
            // The slider's own pixel is remembered along with the press position, so that a drag
            // shifts it by the mouse's travel instead of making it jump to the mouse.
            m_dragPixel = ValueToPixel(m_dragged->x, 0);
            SetCurrentCursor(Qt::SizeAllCursor);
            m_captured = true;
        }
    }
    m_mouse = point;
    m_dragStart = point;
}

void CGraphControl::OnMouseMove(plat::DrawPoint point, bool leftButton)
{
    if (!IsActive())
        return;
    m_leftDown = leftButton;
    const bool inside = InsideRanges(point);
    if (m_cursorType == kTracking) {
        m_captured = inside;
    } else if (m_cursorType == kSliderDragging) {
        // The release may have been missed; a move without the button then ends the drag.
        if (!leftButton)
            m_dragged = nullptr;
        if (leftButton && m_dragged) {
            double x;
            // A slider at pixel 120 that was pressed at 125 goes to 135 when the mouse reaches
            // 140. Counting from the press rather than from the last move keeps the steps'
            // rounding from adding up.
            PixelToValue(m_dragPixel.x + (point.x - m_dragStart.x), m_dragPixel.y + (point.y - m_dragStart.y), &x,
                         nullptr);
            SetReadoutSliderValue(m_dragged, x, true, true, true);
        }
        // Tested after the slider has moved and been redrawn, so its label box is the current one.
        SetCurrentCursor(m_dragged || HitTestReadoutSlider(point) ? Qt::SizeAllCursor : Qt::ArrowCursor);
        m_captured = m_dragged != nullptr;
    } else if (m_cursorType == kCrossHair) {
        SetCurrentCursor(inside ? Qt::CrossCursor : Qt::ArrowCursor);
        m_captured = inside;
    }
    // Stored before the reports, because FormatReport reads the position from m_mouse.
    m_mouse = point;
    ShowReport(0, true);
    ShowReport(1, true);
}

void CGraphControl::OnLButtonUp(plat::DrawPoint)
{
    if (!IsActive())
        return;
    if (m_leftDown && m_cursorType == kSliderDragging) {
        m_dragged = nullptr;
        SetCurrentCursor(Qt::ArrowCursor);
        m_captured = false;
    }
    m_leftDown = false;
}

void CGraphControl::mousePressEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton)
        OnLButtonDown(plat::DrawPoint{e->position().toPoint().x(), e->position().toPoint().y()});
}

void CGraphControl::mouseMoveEvent(QMouseEvent* e)
{
    const QPoint p = e->position().toPoint();
    OnMouseMove(plat::DrawPoint{p.x(), p.y()}, e->buttons() & Qt::LeftButton);
}

void CGraphControl::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton)
        OnLButtonUp(plat::DrawPoint{e->position().toPoint().x(), e->position().toPoint().y()});
}

void CGraphControl::mouseDoubleClickEvent(QMouseEvent* e)
{
    // The press of a double click acts as a second button press.
    if (e->button() == Qt::LeftButton)
        OnLButtonDown(plat::DrawPoint{e->position().toPoint().x(), e->position().toPoint().y()});
}

// During a drag the made-up move is left out: it would count as real travel to (-1, -1) and pull
// the slider along.
void CGraphControl::leaveEvent(QEvent* e)
{
    // Without a real capture, leaving the window ends the read-outs as a move outside would.
    if (!m_dragged)
        OnMouseMove(plat::DrawPoint{-1, -1}, m_leftDown);
    CCustomControl::leaveEvent(e);
}

void CGraphControl::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    // The old position belongs to the old layout and would report a value the mouse is not on.
    m_mouse = plat::DrawPoint{0, 0};
    if (IsActive()) {
        // The layers have the size of the client area, so they are made anew before Render lays
        // out and paints them.
        CreateOffscreen(false, false);
        Render(false);
    }
}
