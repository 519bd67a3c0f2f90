#include "export/TiePointPositions.h"

#include "navigation/Navigation.h"
#include "navigation/XRITNavigation.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <utility>
#include <vector>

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
                                 const std::vector<std::pair<CNavigation*, CNavigation*>>& navigations,
                                 const TRowsDone& rowsDone)
{
    m_target = target;
    m_channel = channel;
    m_width = width;
    m_height = height;
    m_exact = m_interpolated = 0;
    m_xs.clear();
    m_ys.clear();
    m_memory.Release();
    m_ties = nullptr;
    m_bounds = nullptr;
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
    const size_t tieBytes = (size_t(nx) * size_t(ny) * sizeof(Tie) + 63) / 64 * 64;
    if (!m_memory.Allocate(tieBytes + size_t(nx - 1) * size_t(ny - 1) * sizeof(Bound)))
        throw std::bad_alloc();
    m_ties = m_memory.As<Tie>();
    m_bounds = m_memory.As<Bound>(tieBytes);
    // A row of tie cells at a time, each with the navigations of the worker it falls to.
    const auto tieRow = [&](CNavigation* from, CNavigation* to, int j) {
        auto* xrit = dynamic_cast<CXRITNavigation*>(to);
        std::vector<double> places(size_t(nx) * 4);
        double *lat = places.data(), *lon = lat + nx, *column = lon + nx, *line = column + nx;
        std::unique_ptr<bool[]> ok(new bool[size_t(nx)]);
        for (int i = 0; i < nx; ++i) {
            column[i] = line[i] = 0;
            ok[i] = from->ImageToLatLon(m_xs[size_t(i)], m_ys[size_t(j)], &lat[i], &lon[i]);
        }
        if (xrit)
            xrit->LatLonToRawMany(nx, lat, lon, column, line, ok.get());
        for (int i = 0; i < nx; ++i) {
            if (!xrit && ok[i])
                ok[i] = to->LatLonToRaw(lat[i], lon[i], &column[i], &line[i]);
            Tie& t = At(i, j);
            t.column = column[i];
            t.line = line[i];
            t.ok = ok[i] && std::fabs(t.column) < kLargestRaw && std::fabs(t.line) < kLargestRaw;
        }
    };
    // Rows as many at a time as there are workers, so that each round can be told and stopped.
    const bool crew = run && !navigations.empty();
    const int round = crew ? int(navigations.size()) : 1;
    for (int first = 0; first < ny; first += round) {
        const int rows = std::min(round, ny - first);
        if (crew)
            run(rows,
                [&](size_t k, int j) { tieRow(navigations[k].first, navigations[k].second, first + j); });
        else
            tieRow(m_target, m_channel, first);
        if (rowsDone && !rowsDone(first + rows, ny)) {
            // Half-made ties are never read: every cell is worked out exactly.
            m_spacing = 0;
            return false;
        }
    }
    // The sizes of each tie's second derivatives along its row and its column, worked out once for
    // the two blocks of a block row that it is a corner of (kept for a block row only: fresh
    // memory is dear).
    struct Curvature {
        double rowColumn, rowLine, columnColumn, columnLine;
        bool ok;
    };
    const auto curvatureRow = [&](int j, Curvature* row) {
        for (int i = 0; i < nx; ++i) {
            Curvature& k = row[i];
            double c = 0, l = 0;
            k.ok = At(i, j).ok && SecondDerivatives(i, j, true, &c, &l);
            k.rowColumn = std::fabs(c);
            k.rowLine = std::fabs(l);
            k.ok = k.ok && SecondDerivatives(i, j, false, &c, &l);
            k.columnColumn = std::fabs(c);
            k.columnLine = std::fabs(l);
        }
    };
    // Linear interpolation over a span h errs by at most h^2 / 8 times the second derivative's
    // largest size; bilinear interpolation adds the two directions' errors (its cross term is exact).
    const auto boundRow = [&](int j) {
        std::vector<Curvature> curvatures(size_t(nx) * 2);
        Curvature *above = curvatures.data(), *below = above + nx;
        curvatureRow(j, above);
        curvatureRow(j + 1, below);
        for (int i = 0; i + 1 < nx; ++i) {
            double xxc = 0, xxl = 0, yyc = 0, yyl = 0;
            bool ok = true;
            for (const Curvature* k : {&above[i], &above[i + 1], &below[i], &below[i + 1]}) {
                ok = ok && k->ok;
                xxc = std::max(xxc, k->rowColumn);
                xxl = std::max(xxl, k->rowLine);
                yyc = std::max(yyc, k->columnColumn);
                yyl = std::max(yyl, k->columnLine);
            }
            const double hx = m_xs[i + 1] - m_xs[i], hy = m_ys[j + 1] - m_ys[j];
            // Rounded up to the next float, so that the stored bound is never below the computed one.
            const double bc = kSafety * (hx * hx / 8 * xxc + hy * hy / 8 * yyc) + 1e-6;
            const double bl = kSafety * (hx * hx / 8 * xxl + hy * hy / 8 * yyl) + 1e-6;
            Bound& bound = m_bounds[size_t(j) * size_t(nx - 1) + size_t(i)];
            bound = {-1.0f, -1.0f};
            if (ok && bc <= kMaxBound && bl <= kMaxBound)
                bound = {std::nextafter(float(bc), 1.0f), std::nextafter(float(bl), 1.0f)};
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
    // The cells worked out exactly are gathered, and inverted together at the end: they share
    // the row's latitude terms (see CXRITNavigation::LatLonToRawMany).
    std::vector<int> pending;
    const auto exactLater = [&](int first, int end) {
        for (int c = first; c < end; ++c) {
            pending.push_back(c);
            if (rawColumns)
                rawColumns[c] = kNaN;
            if (rawLines)
                rawLines[c] = kNaN;
        }
    };
    const int nx = int(m_xs.size()), ny = int(m_ys.size());
    const int j = std::min(int(std::upper_bound(m_ys.begin(), m_ys.end(), r) - m_ys.begin()) - 1, ny - 2);
    const double wy = double(r - m_ys[j]) / double(m_ys[j + 1] - m_ys[j]);
    for (int i = 0; i + 1 < nx; ++i) {
        const int first = m_xs[i], end = i + 2 == nx ? m_width : m_xs[i + 1];
        const size_t block = size_t(j) * size_t(nx - 1) + size_t(i);
        const double bc = m_bounds[block].column, bl = m_bounds[block].line;
        if (bc < 0 || bl < 0) {
            exactLater(first, end);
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
        // First every cell of the block takes its interpolated pixel, in a loop without branches
        // (the compiler runs it on vectors); then the few too close to a pixel edge are worked out
        // exactly. The raw positions lie within 1e9 of zero (the ties', of which they are
        // weighted means), so that they convert to int32_t.
        constexpr int kChunk = 64;
        const int cells = end - first;
        for (int from = 0; from < cells; from += kChunk) {
            const int count = std::min(kChunk, cells - from);
            CPoint* chunk = out + first + from;
            uint8_t nearEdge[kChunk];
            for (int k = 0; k < count; ++k) {
                const double vc = leftColumn + stepColumn * (from + k), vl = leftLine + stepLine * (from + k);
                // floor(v + 0.5) without the library call.
                const double hc = vc + 0.5, hl = vl + 0.5;
                const int32_t tc = int32_t(hc), tl = int32_t(hl);
                const int32_t ic = tc - (double(tc) > hc ? 1 : 0), il = tl - (double(tl) > hl ? 1 : 0);
                // The exact position lies within the bound of this one: clear of both pixel
                // edges, it rounds to the same pixel.
                nearEdge[k] = uint8_t(!(std::fabs(vc - double(ic)) < clearColumn) |
                                      !(std::fabs(vl - double(il)) < clearLine));
                chunk[k].x = ic;
                chunk[k].y = il;
            }
            for (int k = 0; k < count; ++k)
                if (nearEdge[k])
                    pending.push_back(first + from + k);
                else
                    ++interpolated;
        }
        if (rawColumns)
            for (int k = 0; k < cells; ++k)
                rawColumns[first + k] = leftColumn + stepColumn * k;
        if (rawLines)
            for (int k = 0; k < cells; ++k)
                rawLines[first + k] = leftLine + stepLine * k;
    }
    ExactCells(target, channel, r, pending, out);
    m_exact += int64_t(pending.size());
    m_interpolated += interpolated;
}

void CTiePointPositions::ExactCells(CNavigation* target, CNavigation* channel, int row, const std::vector<int>& cells,
                                    CPoint* out)
{
    auto* xrit = dynamic_cast<CXRITNavigation*>(channel);
    const int n = int(cells.size());
    if (!xrit) {
        for (int c : cells)
            Exact(target, channel, c, row, &out[c]);
        return;
    }
    std::vector<double> places(size_t(n) * 4);
    double *lat = places.data(), *lon = lat + n, *column = lon + n, *line = column + n;
    std::unique_ptr<bool[]> ok(new bool[size_t(n)]);
    for (int i = 0; i < n; ++i)
        ok[i] = target->ImageToLatLon(cells[size_t(i)], row, &lat[i], &lon[i]);
    xrit->LatLonToRawMany(n, lat, lon, column, line, ok.get());
    // Rounded as LatLonToRawPixel rounds centred cells: to the sample whose centre is nearest.
    for (int i = 0; i < n; ++i) {
        CPoint& p = out[cells[size_t(i)]];
        int raw[2] = {0, 0};
        if (ok[i] && CNavigation::RawCornerPixel(column[i] + 0.5, line[i] + 0.5, raw)) {
            p.x = raw[0];
            p.y = raw[1];
        } else {
            p.x = p.y = grid::kNoData;
        }
    }
}
