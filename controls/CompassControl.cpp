/*
 * Draws a compass rose and needle into the base control's off-screen bitmap and names compass
 * points. Setters store a value and, by default, call Draw, which redoes the bitmap and asks Qt
 * for a paint. Layout turns size, style and margin into centre and radius, and has to run before
 * Draw when one of these changes. The bearing has two sources sharing one field: SetBearing writes
 * it directly, the from and to points through ComputeBearing.
 */
#include "controls/CompassControl.h"

#include "documents/Measurement.h"
#include "platform/base/Format.h"
#include "platform/gui/RasterCanvas.h"

#include <cmath>

namespace {
constexpr double kPi = 3.14159265358979323846;
// Marks a coordinate as unset. It must lie outside the range of latitudes and longitudes and equal
// the initial values in the header.
constexpr double kNotSet = -400;

// Entry i is centred on (i + 1) * 11.25 degrees, so entry 3, NE, sits at 45. North is left out
// because its sector spans the 360/0 seam; CompassPointOf handles it apart.
const char* const kPoints[] = {"NxE", "NNE", "NExN", "NE", "NExE", "ENE", "ExN", "E",
                               "ExS", "ESE", "SExE", "SE", "SExS", "SSE", "SxE", "S",
                               "SxW", "SSW", "SWxS", "SW", "SWxW", "WSW", "WxS", "W",
                               "WxN", "WNW", "NWxW", "NW", "NWxN", "NNW", "NxW"};
} // namespace

CCompassControl::CCompassControl(QWidget* parent) : CCustomControl(parent)
{
    // The header gives the colours no defaults, so they must be set here, before the first
    // drawing.
    m_background = SysColour3DFace();
    m_needle = SysColourHighlight();
    m_rose = SysColourWindowText();
    m_titleColour = SysColourWindowText();
    m_bearingColour = SysColourWindowText();
}

bool CCompassControl::Initialise()
{
    // The base call drops the old bitmap and caches and makes the control active. With no size yet
    // the result is false, but the control stays active and gets its bitmap on a later resize.
    CCustomControl::Initialise();
    return CreateOffscreen(true, false);
}

bool CCompassControl::CreateOffscreen(bool drawNow, bool updateNow)
{
    // The base is told not to draw, because its Draw call would come before Layout and use the old
    // centre and radius.
    const bool ok = CCustomControl::CreateOffscreen(false, false);
    Layout();
    if (ok && drawNow)
        Draw(updateNow);
    return ok;
}

void CCompassControl::Layout()
{
    const int W = width(), H = height(), m = m_margin;
    // Half roses. With 100 x 80 and margin 2 the radius is 48 and the centre 80 - 15 + 1 = 66;
    // Draw lifts it by the margin to 64, which leaves 16 pixels above and below. With 200 x 60 the
    // height is the limit: radius 56, centre 60, drawn at 58.
    if (m_style == 1 || m_style == 3) {
        m_centreX = W / 2;
        if (W / 2 < H) {
            m_radius = W / 2 - m;
            m_centreY = H - (H - W / 2) / 2 + 1;
        } else {
            m_radius = H - 2 * m;
            m_centreY = H;
        }
    } else {
        m_centreX = W / 2;
        m_centreY = H / 2;
        m_radius = std::min(W / 2, H / 2) - m;
    }
}

bool CCompassControl::Draw(bool updateNow)
{
    // The marks start empty, GetPen and GetFont set them, and DeleteUnusedGdi at the end drops
    // what this drawing did not ask for.
    ClearGdiInUse();
    bool ok = CCustomControl::Draw(updateNow);
    if (ok && m_canvas) {
        plat::RasterCanvas& dc = *m_canvas;
        dc.SaveDC();
        const bool half = m_style == 1 || m_style == 3;
        const int m = m_margin, r = m_radius;
        const int x = m_centreX + m_offsetX;
        const int y = m_centreY + m_offsetY - (half ? m : 0);
        dc.FillSolidRect(m_clientRect, m_background);
        if (const plat::Pen* pen = GetPen(0, plat::PS_ENDCAP_FLAT, plat::PS_JOIN_BEVEL, 0, m_rose)) {
            dc.SelectPen(*pen);
            if (half) {
                dc.MoveTo(x, y);
                dc.LineTo(x, y - r);
                dc.MoveTo(x - r, y);
                dc.LineTo(x + r, y);
            } else {
                dc.MoveTo(x, y - r);
                dc.LineTo(x, y + r);
                dc.MoveTo(x - r, y);
                dc.LineTo(x + r, y);
            }
        }
        m_lastDots = 0;
        // Angles run clockwise from the top, since 90 is subtracted and y grows downwards. A step
        // of 22.5 gives 16 dots on a full rose and 9 on a half one. A step of 0 or less would
        // never finish the loop, so it draws none.
        if (m_dotStep > 0) {
            for (double a = 0; a < 360; a += m_dotStep) {
                if (half && !(a <= 90 || a >= 270))
                    continue;
                const double t = (a - 90) * kPi / 180;
                dc.SetPixel(x + static_cast<int>(r * std::cos(t)), y + static_cast<int>(r * std::sin(t)),
                            m_rose);
                ++m_lastDots;
            }
        }
        if (m_showNeedle) {
            if (const plat::Pen* pen =
                    GetPen(0, plat::PS_ENDCAP_ROUND, plat::PS_JOIN_ROUND, m_needleWidth, m_needle)) {
                // Styles 1 and 4 put bearing 0 at the left, the others at the top. In style 1 a
                // bearing of 90 gives phi = -90 degrees, straight up, and 180 gives 0, to the
                // right.
                const double q = (m_style == 1 || m_style == 4) ? 180 : 90;
                const double phi = (m_bearing - q) * kPi / 180;
                dc.SelectPen(*pen);
                dc.MoveTo(x, y);
                dc.LineTo(x + static_cast<int>(r * std::cos(phi)), y + static_cast<int>(r * std::sin(phi)));
            }
        }
        if (!m_title.empty() || m_showBearingText) {
            dc.SetBkMode(plat::TRANSPARENT);
            if (const plat::Font* f = GetFont(m_titleFace, m_titlePoints, false, false, false, &dc, 0))
                dc.SelectFont(*f);
            dc.SetTextColor(m_titleColour);
            dc.SetTextAlign(plat::TA_LEFT | plat::TA_TOP);
            dc.TextOut(m_clientRect.left + m, m_clientRect.top + m, m_title);
            if (m_showBearingText) {
                if (const plat::Font* f =
                        GetFont(m_bearingFace, m_bearingPoints, false, false, false, &dc, 0))
                    dc.SelectFont(*f);
                dc.SetTextColor(m_bearingColour);
                dc.SetTextAlign(plat::TA_RIGHT | plat::TA_TOP);
                dc.TextOut(m_clientRect.right - m, m_clientRect.top + m,
                           plat::FormatRuntime(m_bearingFormat.c_str(), m_bearing));
            }
        }
        dc.RestoreDC(-1);
        // update() queues a paint for later, while repaint() copies the bitmap to the screen
        // before Draw returns.
        update();
        if (updateNow)
            repaint();
    }
    DeleteUnusedGdi();
    return ok;
}

void CCompassControl::Changed(bool redraw, bool updateNow)
{
    if (redraw)
        Draw(updateNow);
}

// An equal value returns early and spares a redraw. This suits only members that Layout does not
// read, as Layout is not run.
#define COMPASS_SETTER(Name, Type, member)                                                                   \
    void CCompassControl::Name(Type value, bool redraw, bool updateNow)                                      \
    {                                                                                                        \
        if (member == value)                                                                                 \
            return;                                                                                          \
        member = value;                                                                                      \
        Changed(redraw, updateNow);                                                                          \
    }

COMPASS_SETTER(SetBackgroundColour, plat::COLORREF, m_background)
COMPASS_SETTER(SetNeedleColour, plat::COLORREF, m_needle)
COMPASS_SETTER(SetRoseColour, plat::COLORREF, m_rose)
COMPASS_SETTER(SetTitleColour, plat::COLORREF, m_titleColour)
COMPASS_SETTER(SetBearingTextColour, plat::COLORREF, m_bearingColour)
COMPASS_SETTER(SetNeedleWidth, int, m_needleWidth)
COMPASS_SETTER(SetDotStep, double, m_dotStep)
COMPASS_SETTER(SetShowNeedle, bool, m_showNeedle)
COMPASS_SETTER(SetShowBearingText, bool, m_showBearingText)
COMPASS_SETTER(SetTitle, const std::string&, m_title)
COMPASS_SETTER(SetBearingFormat, const std::string&, m_bearingFormat)
#undef COMPASS_SETTER

void CCompassControl::SetStyle(int style, bool redraw, bool updateNow)
{
    if (style == m_style)
        return;
    m_style = style;
    Layout();
    Changed(redraw, updateNow);
}

void CCompassControl::SetMargin(int margin, bool redraw, bool updateNow)
{
    const bool changed = margin != m_margin;
    m_margin = margin;
    Layout();
    if (changed)
        Changed(redraw, updateNow);
}

void CCompassControl::SetTextColours(plat::COLORREF c, bool redraw, bool updateNow)
{
    m_titleColour = c;
    SetBearingTextColour(c, redraw, updateNow);
}

void CCompassControl::SetOffset(int x, int y, bool redraw, bool updateNow)
{
    if (x == m_offsetX && y == m_offsetY)
        return;
    m_offsetX = x;
    m_offsetY = y;
    Changed(redraw, updateNow);
}

void CCompassControl::SetTitleFont(const std::string& face, int points, bool redraw, bool updateNow)
{
    if (face == m_titleFace && points == m_titlePoints)
        return;
    m_titleFace = face;
    m_titlePoints = points;
    Changed(redraw, updateNow);
}

void CCompassControl::SetBearingFont(const std::string& face, int points, bool redraw, bool updateNow)
{
    if (face == m_bearingFace && points == m_bearingPoints)
        return;
    m_bearingFace = face;
    m_bearingPoints = points;
    Changed(redraw, updateNow);
}

void CCompassControl::SetFonts(const std::string& face, int points, bool redraw, bool updateNow)
{
    SetTitleFont(face, points, false, false);
    SetBearingFont(face, points, redraw, updateNow);
}

void CCompassControl::SetBearing(double bearing, bool redraw, bool updateNow)
{
    // A half rose shows half a turn, so 200 becomes 180 in style 1 and 90 in style 3. Clamping
    // before the comparison means a value held at the same end again redraws nothing.
    if (m_style == 1)
        bearing = std::clamp(bearing, 0.0, 180.0);
    else if (m_style == 3)
        bearing = std::clamp(bearing, -90.0, 90.0);
    if (bearing == m_bearing)
        return;
    m_bearing = bearing;
    // The to point does not belong to a bearing set by hand. Clearing it also makes SetToPoint
    // with the same coordinates compute afresh instead of returning early.
    m_toLat = m_toLon = kNotSet;
    if (redraw && (m_showNeedle || m_showBearingText))
        Draw(updateNow);
}

bool CCompassControl::ComputeBearing()
{
    // A point not set (-400) lies out of range, so it fails here too.
    double az = 0, dist = 0;
    // On failure both results become 0, so no value of an earlier pair of points is left behind.
    if (!EllipsoidDistance(m_fromLat, m_fromLon, m_toLat, m_toLon, &az, &dist)) {
        m_bearing = 0;
        m_distance = 0;
        return false;
    }
    m_bearing = az;
    m_distance = dist;
    return true;
}

bool CCompassControl::SetFromPoint(double latitude, double longitude, bool redraw, bool updateNow)
{
    if (latitude == m_fromLat && longitude == m_fromLon)
        return true;
    m_fromLat = latitude;
    m_fromLon = longitude;
    // While the to point is unset this fails and the bearing becomes 0, but the from point is kept
    // for the SetToPoint call that completes the pair.
    const bool ok = ComputeBearing();
    Changed(redraw, updateNow);
    return ok;
}

bool CCompassControl::SetToPoint(double latitude, double longitude, bool redraw, bool updateNow)
{
    if (latitude == m_toLat && longitude == m_toLon)
        return true;
    m_toLat = latitude;
    m_toLon = longitude;
    const bool ok = ComputeBearing();
    Changed(redraw, updateNow);
    return ok;
}

void CCompassControl::GetOffset(int* x, int* y) const
{
    if (x)
        *x = m_offsetX;
    if (y)
        *y = m_offsetY;
}

void CCompassControl::GetTitleFont(std::string* face, int* points) const
{
    if (face)
        *face = m_titleFace;
    if (points)
        *points = m_titlePoints;
}

void CCompassControl::GetBearingFont(std::string* face, int* points) const
{
    if (face)
        *face = m_bearingFace;
    if (points)
        *points = m_bearingPoints;
}

bool CCompassControl::GetFromPoint(double* latitude, double* longitude) const
{
    // False means a null pointer, and then neither value is written. A point not set still answers
    // true and reads as -400.
    if (!latitude || !longitude)
        return false;
    *latitude = m_fromLat;
    *longitude = m_fromLon;
    return true;
}

bool CCompassControl::GetToPoint(double* latitude, double* longitude) const
{
    if (!latitude || !longitude)
        return false;
    *latitude = m_toLat;
    *longitude = m_toLon;
    return true;
}

std::string CCompassControl::CompassPointOf(double bearing)
{
    if (bearing >= 354.375 || bearing < 5.625)
        return "N";
    // Each point covers 5.625 degrees to either side. A bearing of 100 gives (100 - 5.625) / 11.25
    // = 8.39, so index 8, ExS, which is centred on 101.25.
    const int i = static_cast<int>(std::floor((bearing - 5.625) / 11.25));
    return (i >= 0 && i <= 30) ? kPoints[i] : "N";
}

void CCompassControl::GetCompassPoint(std::string& name) const
{
    name = CompassPointOf(m_bearing);
}
