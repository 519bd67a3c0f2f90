#include "export/TiePointPositions.h"

#include "navigation/Navigation.h"
#include "navigation/XRITNavigation.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The second differences estimate the second derivative somewhere between
// their outer tie cells; the factor covers its change across the block.
constexpr double kSafety = 2.0;
// Raw positions beyond this are a damaged navigation's, and worked out exactly.
constexpr double kLargestRaw = 1e9;

std::vector<int> TieCells(int count, int spacing)
{
    std::vector<int> cells;
    for (int k = 0; k < count; k += spacing)
        cells.push_back(k);
    if (cells.back() != count - 1)
        cells.push_back(count - 1);
    return cells;
}

// The second derivative of f through three points at x0 < x1 < x2.
double Second(double f0, double f1, double f2, int x0, int x1, int x2)
{
    return 2 * ((f2 - f1) / (x2 - x1) - (f1 - f0) / (x1 - x0)) / (x2 - x0);
}

} // namespace

bool CTiePointPositions::Prepare(CNavigation* target, CNavigation* channel, int width, int height,
                                 int spacing)
{
    return Prepare(target, channel, width, height, spacing, {}, {});
}

bool CTiePointPositions::Prepare(CNavigation* target, CNavigation* channel, int width, int height,
                                 int spacing, const TRunner& run,
                                 const std::vector<std::pair<CNavigation*, CNavigation*>>& navigations)
{
    m_target = target;
    m_channel = channel;
    m_width = width;
    m_height = height;
    m_exact = m_interpolated = 0;
    m_xs.clear();
    m_ys.clear();
    m_boundColumn.clear();
    m_boundLine.clear();
    // Only where the pixel is the rounded raw position does rounding an interpolated one give it.
    m_spacing = dynamic_cast<CXRITNavigation*>(channel) ? std::max(spacing, 0) : 0;
    if (!target || !channel || width <= 0 || height <= 0)
        return false;
    if (m_spacing == 0 || width < 3 || height < 3) {
        m_spacing = 0;
        return true;
    }
    m_xs = TieCells(width, m_spacing);
    m_ys = TieCells(height, m_spacing);
    const int nx = int(m_xs.size()), ny = int(m_ys.size());
    if (nx < 3 || ny < 3) {
        m_spacing = 0;
        return true;
    }
    if (m_tieCount != size_t(nx) * size_t(ny)) {
        m_ties.reset();
        m_tieCount = size_t(nx) * size_t(ny);
        m_ties.reset(new Tie[m_tieCount]);
    }
    // A row of tie cells at a time, each with the navigations of the worker it falls to.
    const auto tieRow = [&](CNavigation* from, CNavigation* to, int j) {
        for (int i = 0; i < nx; ++i) {
            Tie& t = At(i, j);
            t.ok = ExactRaw(from, to, m_xs[i], m_ys[j], &t.column, &t.line) && std::fabs(t.column) < kLargestRaw &&
                   std::fabs(t.line) < kLargestRaw;
        }
    };
    if (run && !navigations.empty())
        run(ny, [&](size_t k, int j) { tieRow(navigations[k].first, navigations[k].second, j); });
    else
        for (int j = 0; j < ny; ++j)
            tieRow(m_target, m_channel, j);
    // Linear interpolation over a span h errs by at most h^2 / 8 times the second derivative's
    // largest size; bilinear interpolation adds the two directions' errors (its cross term is exact).
    m_boundColumn.assign(size_t(nx - 1) * size_t(ny - 1), -1.0f);
    m_boundLine.assign(size_t(nx - 1) * size_t(ny - 1), -1.0f);
    const auto boundRow = [&](int j) {
        for (int i = 0; i + 1 < nx; ++i) {
            double xxc = 0, xxl = 0, yyc = 0, yyl = 0;
            bool ok = true;
            for (const auto& [a, b] : {std::pair{i, j}, std::pair{i + 1, j}, std::pair{i, j + 1}, std::pair{i + 1, j + 1}}) {
                double c = 0, l = 0;
                ok = ok && At(a, b).ok && SecondDerivatives(a, b, true, &c, &l);
                xxc = std::max(xxc, std::fabs(c));
                xxl = std::max(xxl, std::fabs(l));
                ok = ok && SecondDerivatives(a, b, false, &c, &l);
                yyc = std::max(yyc, std::fabs(c));
                yyl = std::max(yyl, std::fabs(l));
                if (!ok)
                    break;
            }
            const double hx = m_xs[i + 1] - m_xs[i], hy = m_ys[j + 1] - m_ys[j];
            // Rounded up to the next float, so that the stored bound is never below the computed one.
            const double bc = kSafety * (hx * hx / 8 * xxc + hy * hy / 8 * yyc) + 1e-6;
            const double bl = kSafety * (hx * hx / 8 * xxl + hy * hy / 8 * yyl) + 1e-6;
            if (ok && bc <= kMaxBound && bl <= kMaxBound) {
                m_boundColumn[size_t(j) * size_t(nx - 1) + size_t(i)] = std::nextafter(float(bc), 1.0f);
                m_boundLine[size_t(j) * size_t(nx - 1) + size_t(i)] = std::nextafter(float(bl), 1.0f);
            }
        }
    };
    if (run && !navigations.empty())
        run(ny - 1, [&](size_t, int j) { boundRow(j); });
    else
        for (int j = 0; j + 1 < ny; ++j)
            boundRow(j);
    m_exact += int64_t(nx) * ny;
    return true;
}

bool CTiePointPositions::SecondDerivatives(int i, int j, bool alongRow, double* column, double* line)
{
    // The inner tie cells have their own; the outer ones take their neighbour's.
    const std::vector<int>& at = alongRow ? m_xs : m_ys;
    const int n = int(at.size()), k = std::clamp(alongRow ? i : j, 1, n - 2);
    const Tie& p = alongRow ? At(k - 1, j) : At(i, k - 1);
    const Tie& q = alongRow ? At(k, j) : At(i, k);
    const Tie& s = alongRow ? At(k + 1, j) : At(i, k + 1);
    if (!p.ok || !q.ok || !s.ok)
        return false;
    *column = Second(p.column, q.column, s.column, at[k - 1], at[k], at[k + 1]);
    *line = Second(p.line, q.line, s.line, at[k - 1], at[k], at[k + 1]);
    return std::isfinite(*column) && std::isfinite(*line);
}

bool CTiePointPositions::ExactRaw(CNavigation* target, CNavigation* channel, int column, int row,
                                  double* rawColumn, double* rawLine)
{
    double lat = 0, lon = 0;
    *rawColumn = *rawLine = 0;
    return target->ImageToLatLon(column, row, &lat, &lon) && channel->LatLonToRaw(lat, lon, rawColumn, rawLine);
}

bool CTiePointPositions::Exact(CNavigation* target, CNavigation* channel, int column, int row, CPoint* out)
{
    double lat = 0, lon = 0;
    int raw[2] = {0, 0};
    if (!target->ImageToLatLon(column, row, &lat, &lon) || !channel->LatLonToRawPixel(lat, lon, raw)) {
        out->x = out->y = grid::kNoData;
        return false;
    }
    out->x = raw[0];
    out->y = raw[1];
    return true;
}

void CTiePointPositions::Row(int r, CPoint* out, double* rawColumns, double* rawLines, CNavigation* target,
                             CNavigation* channel)
{
    target = target ? target : m_target;
    channel = channel ? channel : m_channel;
    int64_t exact = 0, interpolated = 0;
    const auto exactCells = [&](int first, int end) {
        for (int c = first; c < end; ++c) {
            Exact(target, channel, c, r, &out[c]);
            if (rawColumns)
                rawColumns[c] = kNaN;
            if (rawLines)
                rawLines[c] = kNaN;
        }
        exact += end - first;
    };
    if (m_spacing == 0) {
        exactCells(0, m_width);
        m_exact += exact;
        return;
    }
    const int nx = int(m_xs.size()), ny = int(m_ys.size());
    const int j = std::min(int(std::upper_bound(m_ys.begin(), m_ys.end(), r) - m_ys.begin()) - 1, ny - 2);
    const double wy = double(r - m_ys[j]) / double(m_ys[j + 1] - m_ys[j]);
    for (int i = 0; i + 1 < nx; ++i) {
        const int first = m_xs[i], end = i + 2 == nx ? m_width : m_xs[i + 1];
        const size_t block = size_t(j) * size_t(nx - 1) + size_t(i);
        const double bc = m_boundColumn[block], bl = m_boundLine[block];
        if (bc < 0 || bl < 0) {
            exactCells(first, end);
            continue;
        }
        const Tie &t00 = At(i, j), &t10 = At(i + 1, j), &t01 = At(i, j + 1), &t11 = At(i + 1, j + 1);
        const double leftColumn = t00.column + wy * (t01.column - t00.column);
        const double leftLine = t00.line + wy * (t01.line - t00.line);
        const double span = double(m_xs[i + 1] - first);
        const double stepColumn = (t10.column + wy * (t11.column - t10.column) - leftColumn) / span;
        const double stepLine = (t10.line + wy * (t11.line - t10.line) - leftLine) / span;
        // The pixel edges lie half a pixel either side of the rounded position: a cell stays
        // clear of them by more than the bound when its distance from that position is below
        // these.
        const double clearColumn = 0.5 - bc, clearLine = 0.5 - bl;
        for (int c = first; c < end; ++c) {
            const double vc = leftColumn + stepColumn * (c - first), vl = leftLine + stepLine * (c - first);
            // floor(v + 0.5) without the library call (|v| is far below 2^62 here).
            const double hc = vc + 0.5, hl = vl + 0.5;
            double rc = double(int64_t(hc)), rl = double(int64_t(hl));
            rc -= rc > hc ? 1 : 0;
            rl -= rl > hl ? 1 : 0;
            if (rawColumns)
                rawColumns[c] = vc;
            if (rawLines)
                rawLines[c] = vl;
            // The exact position lies within the bound of this one: clear of both pixel edges,
            // it rounds to the same pixel.
            if (std::fabs(vc - rc) < clearColumn && std::fabs(vl - rl) < clearLine) {
                out[c].x = int32_t(rc);
                out[c].y = int32_t(rl);
                ++interpolated;
            } else {
                Exact(target, channel, c, r, &out[c]);
                ++exact;
            }
        }
    }
    m_exact += exact;
    m_interpolated += interpolated;
}
