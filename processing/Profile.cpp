#include "processing/Profile.h"

#include "documents/Measurement.h"
#include "platform/base/Format.h"

#include "platform/gui/Canvas.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace {
constexpr int kHandle = 3;    // half the side of an end handle, in client pixels
constexpr int kLineSlack = 3; // how far from the line a click still hits it
} // namespace

CProfile::CProfile(int startX, int startY, int endX, int endY) : m_start{startX, startY}, m_end{endX, endY} {}

void CProfile::SetEndPoint(int x, int y)
{
    if (x == m_end.x && y == m_end.y)
        return;
    m_end = {x, y};
    m_points.clear();
}

void CProfile::ComputePoints()
{
    // A digital line along the longer axis: the shorter coordinate is the
    // start's plus the exact offset truncated towards zero, so that profiles
    // cross the same pixels as in the program's other versions.
    m_points.clear();
    const double dx = double(m_end.x) - m_start.x, dy = double(m_end.y) - m_start.y;
    const bool xMajor = std::fabs(dx) >= std::fabs(dy);
    const int step = xMajor ? (dx >= 0 ? 1 : -1) : (dy >= 0 ? 1 : -1);
    const double slope = dx != 0 ? dy / dx : 0.0;
    const int64_t count = int64_t(std::max(std::fabs(dx), std::fabs(dy))) + 1;
    m_points.reserve(size_t(count));
    int x = m_start.x, y = m_start.y;
    for (int64_t i = 0; i < count; ++i) {
        m_points.push_back({x, y});
        if (xMajor) {
            x += step;
            y = m_start.y + int(std::trunc((double(x) - m_start.x) * slope));
        } else {
            y += step;
            x = dx == 0 ? m_start.x : m_start.x + int(std::trunc((double(y) - m_start.y) / slope));
        }
    }
}

void CProfile::Draw(plat::Canvas* dc, const ToClient& toClient) const
{
    if (!dc || !toClient)
        return;
    const plat::DibPoint a = toClient(m_start.x, m_start.y), b = toClient(m_end.x, m_end.y);
    dc->SaveDC();
    dc->SetROP2(plat::R2_XORPEN);
    dc->SetPen(plat::Pen{plat::PS_SOLID, 1, plat::RGB(255, 255, 255), {}});
    dc->BeginPath();
    dc->MoveTo(a.x, a.y);
    dc->LineTo(b.x, b.y);
    for (const plat::DibPoint& p : {a, b}) {
        dc->MoveTo(p.x - kHandle, p.y - kHandle);
        dc->LineTo(p.x + kHandle, p.y - kHandle);
        dc->LineTo(p.x + kHandle, p.y + kHandle);
        dc->LineTo(p.x - kHandle, p.y + kHandle);
        dc->LineTo(p.x - kHandle, p.y - kHandle);
    }
    dc->EndPath();
    dc->StrokePath();
    dc->RestoreDC(-1);
}

int CProfile::HitTest(int clientX, int clientY, const ToClient& toClient) const
{
    if (!toClient)
        return hitNone;
    const plat::DibPoint a = toClient(m_start.x, m_start.y), b = toClient(m_end.x, m_end.y);
    auto onHandle = [&](plat::DibPoint p) {
        return std::abs(clientX - p.x) <= kHandle && std::abs(clientY - p.y) <= kHandle;
    };
    if (onHandle(b))
        return hitEnd;
    if (onHandle(a))
        return hitStart;
    // Distance from the segment, in client pixels.
    const double vx = b.x - a.x, vy = b.y - a.y, wx = clientX - a.x, wy = clientY - a.y;
    const double length2 = vx * vx + vy * vy;
    const double t = length2 > 0 ? std::clamp((wx * vx + wy * vy) / length2, 0.0, 1.0) : 0.0;
    const double distance = std::hypot(wx - t * vx, wy - t * vy);
    return distance <= kLineSlack ? hitLine : hitNone;
}

bool FormatProfileDistanceAndBearing(double startLatitude, double startLongitude, double latitude,
                                     double longitude, std::string* bearing, std::string* distance)
{
    double azimuth = 0, km = 0;
    if (!EllipsoidDistance(startLatitude, startLongitude, latitude, longitude, &azimuth, &km))
        return false;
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
