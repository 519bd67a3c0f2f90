#include "processing/Profile.h"

#include "platform/gui/Canvas.h"

#include <algorithm>
#include <cmath>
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
    m_points.clear();
    int x = m_start.x, y = m_start.y;
    const int dx = std::abs(m_end.x - x), dy = -std::abs(m_end.y - y);
    const int sx = x < m_end.x ? 1 : -1, sy = y < m_end.y ? 1 : -1;
    m_points.reserve(size_t(std::max(dx, -dy)) + 1);
    int error = dx + dy;
    for (;;) {
        m_points.push_back({x, y});
        if (x == m_end.x && y == m_end.y)
            break;
        const int e2 = 2 * error;
        if (e2 >= dy) {
            error += dy;
            x += sx;
        }
        if (e2 <= dx) {
            error += dx;
            y += sy;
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
