#include "processing/Profile.h"

#include "documents/Measurement.h"
#include "platform/base/Format.h"

#include "platform/gui/Canvas.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {
constexpr int kHandleRadius = 5;
constexpr double kHitDistance = 50.0; // client pixels off the line that still hit it
const plat::COLORREF kStartColour = plat::RGB(0, 255, 0);
const plat::COLORREF kEndColour = plat::RGB(255, 0, 0);
} // namespace

CProfile::CProfile() = default;

CProfile::CProfile(int startX, int startY, int endX, int endY)
    : m_start{startX, startY}, m_end{endX, endY}, m_dx(double(endX) - startX), m_dy(double(endY) - startY)
{
}

CProfile::~CProfile() = default;

void CProfile::SetStart(int x, int y)
{
    m_start = {x, y};
    m_dx = double(m_end.x) - x;
    m_dy = double(m_end.y) - y;
}

void CProfile::SetEnd(int x, int y)
{
    m_end = {x, y};
    m_dx = double(x) - m_start.x;
    m_dy = double(y) - m_start.y;
}

void CProfile::ComputePoints()
{
    // A digital line along the longer axis: the shorter coordinate is the
    // start's plus the exact offset truncated towards zero, so that profiles
    // cross the same pixels as in the program's other versions.
    m_points.clear();
    const bool xMajor = std::fabs(m_dx) >= std::fabs(m_dy);
    const int step = xMajor ? (m_dx >= 0 ? 1 : -1) : (m_dy >= 0 ? 1 : -1);
    const double slope = m_dx != 0 ? m_dy / m_dx : 0.0;
    const int64_t count = int64_t(std::max(std::fabs(m_dx), std::fabs(m_dy))) + 1;
    try {
        m_points.reserve(size_t(count));
    } catch (const std::bad_alloc&) {
        // The walk below keeps what fits.
    }
    int x = m_start.x, y = m_start.y;
    for (int64_t i = 0; i < count; ++i) {
        try {
            m_points.push_back({x, y});
        } catch (const std::bad_alloc&) {
            return;
        }
        if (xMajor) {
            x += step;
            y = m_start.y + int(std::trunc((double(x) - m_start.x) * slope));
        } else {
            y += step;
            x = m_dx == 0 ? m_start.x : m_start.x + int(std::trunc((double(y) - m_start.y) / slope));
        }
    }
}

plat::DibPoint CProfile::GetPoint(int index) const
{
    if (index < 0 || index >= int(m_points.size()))
        return {0, 0};
    return m_points[size_t(index)];
}

void CProfile::DrawLine(plat::Canvas* dc, const Placement& where) const
{
    const plat::DibPoint a = where.toClient(m_start.x, m_start.y), b = where.toClient(m_end.x, m_end.y);
    dc->SaveDC();
    if (m_drawing) {
        dc->SetROP2(plat::R2_XORPEN);
    } else {
        dc->SetPen(plat::Pen{plat::PS_SOLID, 4, plat::RGB(0, 0, 0), {}});
        dc->MoveTo(a.x, a.y);
        dc->LineTo(b.x, b.y);
    }
    dc->SetPen(plat::Pen{plat::PS_SOLID, 2, plat::RGB(255, 255, 255), {}});
    dc->MoveTo(a.x, a.y);
    dc->LineTo(b.x, b.y);
    dc->RestoreDC(-1);
}

void CProfile::DrawHandle(plat::Canvas* dc, plat::DibPoint c, plat::COLORREF colour) const
{
    dc->SaveDC();
    dc->SetPen(plat::Pen{plat::PS_SOLID, 0, plat::RGB(0, 0, 0), {}});
    dc->SetBrush(plat::Brush{plat::BS_SOLID, colour, 0});
    dc->Ellipse(c.x - kHandleRadius, c.y - kHandleRadius, c.x + kHandleRadius, c.y + kHandleRadius);
    dc->RestoreDC(-1);
}

void CProfile::Draw(plat::Canvas* dc, const Placement& where) const
{
    if (!dc || !where.toClient)
        return;
    DrawLine(dc, where);
    DrawHandle(dc, where.toClient(m_start.x, m_start.y), kStartColour);
    if (!m_drawing)
        DrawHandle(dc, where.toClient(m_end.x, m_end.y), kEndColour);
}

void CProfile::DrawDragged(plat::Canvas* dc, const Placement& where) const
{
    if (!dc || !where.toClient || !m_drawing)
        return;
    DrawLine(dc, where);
    DrawHandle(dc, where.toClient(m_start.x, m_start.y), kStartColour);
}

int CProfile::HitTest(int clientX, int clientY, const Placement& where, plat::DibPoint* point) const
{
    if (m_points.empty() || !where.toClient || !where.toImage)
        return -1;
    const plat::DibPoint s = where.toClient(m_start.x, m_start.y), e = where.toClient(m_end.x, m_end.y);
    const double ex = double(e.x) - s.x, ey = double(e.y) - s.y;
    const double px = double(clientX) - s.x, py = double(clientY) - s.y;
    const double a2 = px * px + py * py;
    const double b2 = (px - ex) * (px - ex) + (py - ey) * (py - ey);
    const double length = std::hypot(ex, ey);
    // A line drawn as one client point has its foot at the start (the
    // triangle rule would divide by its zero length).
    const double along = length > 0 ? (a2 + length * length - b2) / (2 * length) : 0.0;
    const double off = std::sqrt(std::max(0.0, a2 - along * along));
    if (off > kHitDistance)
        return -1;
    const double fx = length > 0 ? s.x + ex * along / length : s.x;
    const double fy = length > 0 ? s.y + ey * along / length : s.y;
    const plat::DibPoint foot = where.toImage(int(std::lround(fx)), int(std::lround(fy)));
    const bool xMajor = std::fabs(m_dx) >= std::fabs(m_dy);
    for (size_t i = 0; i < m_points.size(); ++i) {
        const plat::DibPoint& q = m_points[i];
        if (xMajor ? q.x == foot.x : q.y == foot.y) {
            if (point)
                *point = q;
            return int(i);
        }
    }
    return -1;
}

void FormatBearingAndDistance(double azimuth, double km, std::string* bearing, std::string* distance)
{
    if (bearing)
        *bearing = plat::Format("%03.0f\xC2\xB0", azimuth);
    if (distance) {
        const CDistance d(km, 0);
        *distance = plat::Format("%.1f%s\n%.1f%s\n%.1f%s", d.GetValue(1), d.GetUnitName(1, true).c_str(),
                                 d.GetValue(0), d.GetUnitName(0, true).c_str(), d.GetValue(2),
                                 d.GetUnitName(2, true).c_str());
    }
}

bool FormatProfileDistanceAndBearing(double startLatitude, double startLongitude, double latitude,
                                     double longitude, std::string* bearing, std::string* distance)
{
    double azimuth = 0, km = 0;
    if (!EllipsoidDistance(startLatitude, startLongitude, latitude, longitude, &azimuth, &km))
        return false;
    FormatBearingAndDistance(azimuth, km, bearing, distance);
    return true;
}

namespace {
// Half a power of ten below the span: the axis then carries a handful of labels.
double HalfDecade(double span)
{
    return std::pow(10.0, std::floor(std::log10(span))) * 0.5;
}
} // namespace

double ProfileXTick(int n)
{
    return HalfDecade(std::max(1, n));
}

TProfileAxis ComputeProfileAxis(const TProfileAxisInput& in)
{
    // The range always takes in 0.
    double lo = 0, hi = 0;
    auto widen = [&](double a, double b) {
        if (!std::isfinite(a) || !std::isfinite(b))
            return;
        lo = std::min(lo, std::min(a, b));
        hi = std::max(hi, std::max(a, b));
    };
    TProfileAxis axis;
    bool stepFromSpan = true;
    axis.valueFormat = "%.0f";
    if (in.calibrated) {
        for (const auto& p : in.planes) {
            if (in.autoScale) {
                if (p.hasValues)
                    widen(p.minimum, p.maximum);
                continue;
            }
            switch (p.unitKind) {
            case 1:
            case 4:
                widen(0, 100);
                break;
            case 2:
                if (in.temperatureUnits == 1)
                    widen(-94, 212);
                else if (in.temperatureUnits == 2)
                    widen(203, 373);
                else
                    widen(-70, 100);
                break;
            case 3:
                widen(0, 20);
                break;
            case 5:
                widen(0, 400);
                break;
            default:
                widen(-1000, 1000);
                break;
            }
        }
        const double span = hi - lo;
        axis.valueFormat = span < 0.1 ? "%.3f" : span < 1 ? "%.2f" : span < 10 ? "%.1f" : "%.0f";
    } else if (in.autoScale) {
        for (const auto& p : in.planes)
            if (p.hasValues)
                widen(p.minimum, p.maximum);
    } else {
        stepFromSpan = false;
        double top = 256;
        if (in.dataFormat == 7)
            top = 1024;
        else if (in.dataFormat != 4 && in.rawBits > 0 && in.rawBits < 31)
            top = double(1u << in.rawBits);
        widen(0, top);
        axis.majorTick = top < 1024 ? 32 : 256;
        axis.minorTick = axis.majorTick / 8;
    }
    if (in.productShown) {
        if (in.autoScale) {
            if (in.productHasValues)
                widen(in.productMinimum, in.productMaximum);
        } else if (in.paletteHasValues) {
            widen(in.paletteFirst, in.paletteLast);
        }
    }
    axis.minimum = lo;
    axis.maximum = hi;
    if (stepFromSpan && hi - lo > 0) {
        axis.majorTick = HalfDecade(hi - lo);
        axis.minorTick = axis.majorTick / 5;
    }
    return axis;
}
