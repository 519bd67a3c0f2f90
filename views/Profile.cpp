/*
 * Traces a straight line between two image pixels, draws it with its end handles and maps a client
 * position back to a pixel on it. The end points and the deltas derived from them are shared
 * state: every change of an end refreshes the deltas, but the pixel list changes only in
 * ComputePoints. Call that after moving an end and before GetPoint or HitTest, or they work from
 * the old list. Drawing uses the end points alone and needs no list. A separate function formats
 * the bearing and distance between two geographic positions.
 */
#include "views/Profile.h"

#include "documents/Measurement.h"
#include "platform/base/Format.h"
#include "platform/gui/Canvas.h"
#include "views/ImageControl.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <new>

CProfile::CProfile(int startX, int startY, int endX, int endY)
    : m_startX(startX), m_startY(startY), m_endX(endX), m_endY(endY)
{
    Recompute();
}

void CProfile::Recompute()
{
    // Widening to double before subtracting keeps far-apart ends from overflowing int.
    m_dx = double(m_endX) - m_startX;
    m_dy = double(m_endY) - m_startY;
}

void CProfile::SetStart(int x, int y)
{
    m_startX = x;
    m_startY = y;
    Recompute();
}

void CProfile::SetEnd(int x, int y)
{
    m_endX = x;
    m_endY = y;
    Recompute();
}

void CProfile::ComputePoints()
{
    m_points.clear();
    // Stepping along the longer axis gives each point its own coordinate there and leaves no gaps;
    // HitTest relies on this. Equal ends count as x-major and yield one point.
    const bool xMajor = std::fabs(m_dx) >= std::fabs(m_dy);
    const int step = xMajor ? (m_dx >= 0 ? 1 : -1) : (m_dy >= 0 ? 1 : -1);
    const double slope = m_dx != 0 ? m_dy / m_dx : 0.0;
    int x = m_startX, y = m_startY;
    // Bounded by the line's length, so a wild end point cannot run away.
    const int64_t count =
        (xMajor ? std::llabs(int64_t(m_endX) - m_startX) : std::llabs(int64_t(m_endY) - m_startY)) + 1;
    try {
        // The cap limits only the up-front reservation; a longer line still grows by push_back.
        m_points.reserve(size_t(std::min<int64_t>(count, 1 << 20)));
        for (int64_t i = 0; i < count; ++i) {
            m_points.push_back({x, y});
            // The minor coordinate is worked out from the start each time, so rounding errors do
            // not add up. From (0, 0) to (4, 2) the slope is 0.5 and y runs 0, 0, 1, 1, 2,
            // truncating toward the start.
            if (xMajor) {
                x += step;
                y = m_startY + int(std::trunc((double(x) - m_startX) * slope));
            } else {
                y += step;
                // A vertical line keeps its x.
                x = m_dx == 0 ? m_startX : m_startX + int(std::trunc((double(y) - m_startY) / slope));
            }
        }
    } catch (const std::bad_alloc&) {
        // The points so far stay.
    }
}

plat::DibPoint CProfile::GetPoint(int index) const
{
    if (index < 0 || size_t(index) >= m_points.size())
        return {0, 0};
    return m_points[size_t(index)];
}

plat::DibPoint CProfile::ClientOf(const CImageControl* control, int x, int y) const
{
    const TImagePoint p = control->ImageToClient(x, y, false, false);
    // Moves from the pixel's corner to the middle of its magnified square: at magnification 4 this
    // adds 2, below 2 nothing.
    const int half = int(control->GetMagnification() / 2);
    return {p.x + half, p.y + half};
}

void CProfile::DrawLine(plat::Canvas* dc, const CImageControl* control, bool dragged) const
{
    const plat::DibPoint s = ClientOf(control, m_startX, m_startY), e = ClientOf(control, m_endX, m_endY);
    auto stroke = [&](int width, plat::COLORREF colour) {
        plat::Pen pen;
        pen.width = width;
        pen.colour = colour;
        const plat::Pen old = dc->SelectPen(pen);
        dc->MoveTo(s.x, s.y);
        dc->LineTo(e.x, e.y);
        dc->SelectPen(old);
    };
    if (dragged) {
        // XOR lets a second identical stroke restore what was underneath. Copy mode must be set
        // again afterwards, since later drawing would otherwise be XORed too.
        dc->SetROP2(plat::R2_XORPEN);
        stroke(2, plat::RGB(255, 255, 255));
        dc->SetROP2(plat::R2_COPYPEN);
    } else {
        // The wider black stroke goes first so that it shows as an edge on both sides of the white
        // one.
        stroke(4, plat::RGB(0, 0, 0));
        stroke(2, plat::RGB(255, 255, 255));
    }
}

void CProfile::DrawHandle(plat::Canvas* dc, plat::DibPoint c, plat::COLORREF colour) const
{
    plat::Pen pen;
    pen.colour = plat::RGB(0, 0, 0);
    plat::Brush brush;
    brush.colour = colour;
    const plat::Pen oldPen = dc->SelectPen(pen);
    const plat::Brush oldBrush = dc->SelectBrush(brush);
    dc->Ellipse(c.x - 5, c.y - 5, c.x + 5, c.y + 5);
    dc->SelectBrush(oldBrush);
    dc->SelectPen(oldPen);
}

void CProfile::Draw(plat::Canvas* dc, const CImageControl* control) const
{
    if (!dc || !control)
        return;
    DrawLine(dc, control, m_drawing);
    DrawHandle(dc, ClientOf(control, m_startX, m_startY), plat::RGB(0, 255, 0));
    // The end handle is held back until dragging is over.
    if (!m_drawing)
        DrawHandle(dc, ClientOf(control, m_endX, m_endY), plat::RGB(255, 0, 0));
}

void CProfile::DrawDragged(plat::Canvas* dc, const CImageControl* control) const
{
    if (!dc || !control || !m_drawing)
        return;
    DrawLine(dc, control, true);
    DrawHandle(dc, ClientOf(control, m_startX, m_startY), plat::RGB(0, 255, 0));
}

int CProfile::HitTest(int clientX, int clientY, const CImageControl* control, plat::DibPoint* point) const
{
    if (!control || m_points.empty())
        return -1;
    const plat::DibPoint s = ClientOf(control, m_startX, m_startY), e = ClientOf(control, m_endX, m_endY);
    const double a = std::hypot(double(clientX) - s.x, double(clientY) - s.y);
    const double b = std::hypot(double(clientX) - e.x, double(clientY) - e.y);
    const double l = std::hypot(double(e.x) - s.x, double(e.y) - s.y);
    // Ends that share a client pixel give no direction, and the divisions below would be by zero.
    if (l <= 0)
        return -1;
    // The law of cosines gives the distance from the start to the foot of the perpendicular. With
    // ends (0, 0) and (100, 0) and a click at (30, 40), a is 50, b squared is 6500, along is 30
    // and off is 40, so it counts as a hit.
    const double along = (a * a + l * l - b * b) / (2 * l);
    // Rounding can push the difference just below zero, where the square root would be NaN and
    // pass the limit test.
    const double off = std::sqrt(std::max(0.0, a * a - along * along));
    if (off > 50)
        return -1;
    const double fx = s.x + (e.x - s.x) * along / l, fy = s.y + (e.y - s.y) * along / l;
    const TImagePoint foot = control->ClientToImage(int(std::lround(fx)), int(std::lround(fy)), false);
    const bool xMajor = std::fabs(m_dx) >= std::fabs(m_dy);
    // Only the longer axis is compared, so at most one point matches. A foot beyond an end can
    // match none, which gives -1 and leaves point untouched.
    for (size_t i = 0; i < m_points.size(); ++i)
        if (xMajor ? m_points[i].x == foot.x : m_points[i].y == foot.y) {
            if (point)
                *point = m_points[i];
            return int(i);
        }
    return -1;
}

bool FormatProfileDistanceAndBearing(double startLatitude, double startLongitude, double latitude,
                                     double longitude, std::string* bearing, std::string* distance)
{
    double azimuth = 0, km = 0;
    if (!EllipsoidDistance(startLatitude, startLongitude, latitude, longitude, &azimuth, &km))
        return false;
    // Either output may be null and is then skipped. The bearing is padded to three digits, so 7.4
    // reads 007.
    if (bearing)
        *bearing = plat::Format("%03.0f\xC2\xB0", azimuth);
    if (distance) {
        const CDistance d(km, 0);
        *distance = plat::Format("%.1f%s\n%.1f%s\n%.1f%s", d.GetValue(1), d.GetUnitName(1, true).c_str(),
                                 d.GetValue(0), d.GetUnitName(0, true).c_str(), d.GetValue(2),
                                 d.GetUnitName(2, true).c_str());
    }
    return true;
}
