/*
 * Stands in for an exact mapping from target column and row to scan sample and line, by
 * interpolating between tie points. Build computes the tie points, compares each cell's
 * interpolation with the exact mapping at five places, and marks the cells that stay within
 * tolerance. Interpolate and Place then answer from marked cells only and send the caller back to
 * the exact mapping elsewhere. Before Build, or after it rejects its arguments, the grid is empty
 * and every place is left to the exact mapping.
 */
#include "export/ScanTieGrid.h"

#include "export/ProjectedExporter.h"

#include <algorithm>
#include <cmath>

namespace {

// Float latitudes and longitudes go into the inversion: the exact position itself wanders by
// about a thousandth of a sample from one cell to the next.
constexpr double kRoundingMargin = 0.005;

// The last place is added even off the spacing, so the ties span the full length: length 10 with
// spacing 4 gives 0, 4, 8, 9. Spacing must be at least 1 or the loop would not advance.
std::vector<int> TiePlaces(int length, int spacing)
{
    std::vector<int> places;
    for (int at = 0; at < length; at += spacing)
        places.push_back(at);
    if (!places.empty() && places.back() != length - 1)
        places.push_back(length - 1);
    return places;
}

// The first digit steps along x, the second along y. With 0, 10, 20, 30 and fractions 0.5 and
// 0.25, top is 5, bottom 25 and the result 10.
double Bilinear(double a00, double a10, double a01, double a11, double fx, double fy)
{
    const double top = a00 + (a10 - a00) * fx, bottom = a01 + (a11 - a01) * fx;
    return top + (bottom - top) * fy;
}

} // namespace

void CScanTieGrid::Clear()
{
    m_columns.clear();
    m_rows.clear();
    m_points.clear();
    m_cells.clear();
    m_checkedError = 0;
}

int CScanTieGrid::CellOf(const std::vector<int>& ties, int spacing, int at, double* fraction)
{
    const int last = int(ties.size()) - 2;
    // The clamp puts the final tie in the last cell: with ties 0, 4, 8, place 8 divides to 2,
    // becomes cell 1 and gets fraction 1. At least two ties are needed.
    const int i = std::clamp(at / spacing, 0, last);
    *fraction = double(at - ties[size_t(i)]) / double(ties[size_t(i) + 1] - ties[size_t(i)]);
    return i;
}

void CScanTieGrid::Build(int width, int height, int spacing, double tolerance, int samples,
                         const std::vector<uint8_t>& roughLines, int workers, const TExact& exact)
{
    Clear();
    if (width < 2 || height < 2 || spacing < 1 || samples < 1 || !exact)
        return;
    m_spacing = spacing;
    m_samples = samples;
    m_columns = TiePlaces(width, spacing);
    m_rows = TiePlaces(height, spacing);
    const size_t columns = m_columns.size(), rows = m_rows.size();
    m_points.resize(columns * rows);
    // Each call writes only row j's points, so rows need no lock. The exact mapping must accept
    // calls from the workers, and all rows must be done before the cells are checked, since a cell
    // reads two tie rows.
    ForEachRowOnWorkers(workers, 0, int(rows), [&](size_t k, int j) {
        for (size_t i = 0; i < columns; ++i) {
            TPoint& p = m_points[size_t(j) * columns + i];
            p.ok = exact(k, m_columns[i], m_rows[size_t(j)], &p.sample, &p.line);
        }
    });

    // Rough lines up to each line, to ask for a range of lines at once.
    std::vector<int> roughBefore(roughLines.size() + 1, 0);
    for (size_t k = 0; k < roughLines.size(); ++k)
        roughBefore[k + 1] = roughBefore[k] + (roughLines[k] ? 1 : 0);
    auto smooth = [&](double from, double to) {
        if (roughLines.empty())
            return true;
        const double last = double(roughLines.size()) - 1;
        const int a = int(std::clamp(std::floor(from) - 1, 0.0, last));
        const int b = int(std::clamp(std::floor(to) + 1, 0.0, last));
        return roughBefore[size_t(b) + 1] == roughBefore[size_t(a)];
    };
    const size_t cellColumns = columns - 1;
    m_cells.resize(cellColumns * (rows - 1));
    std::vector<double> rowError(rows - 1, 0.0);
    ForEachRowOnWorkers(workers, 0, int(rows - 1), [&](size_t k, int j) {
        const int r0 = m_rows[size_t(j)], r1 = m_rows[size_t(j) + 1];
        for (size_t i = 0; i < cellColumns; ++i) {
            TCell& cell = m_cells[size_t(j) * cellColumns + i];
            const TPoint &p00 = PointAt(i, size_t(j)), &p10 = PointAt(i + 1, size_t(j)),
                         &p01 = PointAt(i, size_t(j) + 1), &p11 = PointAt(i + 1, size_t(j) + 1);
            // The corners' lowest and highest lines bound every interpolated line in the cell, so
            // they are enough for the rough-line test.
            if (!p00.ok || !p10.ok || !p01.ok || !p11.ok ||
                !smooth(std::min({p00.line, p10.line, p01.line, p11.line}),
                        std::max({p00.line, p10.line, p01.line, p11.line})))
                continue;
            const int c0 = m_columns[i], c1 = m_columns[i + 1];
            // Midpoints are whole cells, so the fractions are worked out below: from 0 to 5 the
            // middle is 2, at 0.4. A cell one wide has its middle on a corner, with nothing in
            // between to check.
            const int cm = (c0 + c1) / 2, rm = (r0 + r1) / 2;
            // Bilinear interpolation is exact for the cross term; the square terms' errors peak at
            // the middles of the edges and (together) at the centre.
            const int checks[5][2] = {{cm, rm}, {cm, r0}, {cm, r1}, {c0, rm}, {c1, rm}};
            double sampleError = 0, lineError = 0;
            bool ok = true;
            for (const auto& at : checks) {
                double s = 0, l = 0;
                if (!exact(k, at[0], at[1], &s, &l)) {
                    ok = false;
                    break;
                }
                const double fx = double(at[0] - c0) / double(c1 - c0),
                             fy = double(at[1] - r0) / double(r1 - r0);
                sampleError =
                    std::max(sampleError,
                             std::fabs(Bilinear(p00.sample, p10.sample, p01.sample, p11.sample, fx, fy) - s));
                lineError = std::max(lineError,
                                     std::fabs(Bilinear(p00.line, p10.line, p01.line, p11.line, fx, fy) - l));
            }
            if (!ok || !(sampleError <= tolerance) || !(lineError <= tolerance))
                continue;
            cell.interpolated = true;
            // The five checks only sample the error, so it is doubled: 0.1 gives a margin of
            // 0.205.
            cell.sampleMargin = 2 * sampleError + kRoundingMargin;
            cell.lineMargin = 2 * lineError + kRoundingMargin;
            // One slot per row keeps workers apart; the slots are merged after the loop. Rejected
            // cells do not count.
            rowError[size_t(j)] = std::max({rowError[size_t(j)], sampleError, lineError});
        }
    });
    for (double e : rowError)
        m_checkedError = std::max(m_checkedError, e);
}

size_t CScanTieGrid::GetInterpolatedCellCount() const
{
    return size_t(
        std::count_if(m_cells.begin(), m_cells.end(), [](const TCell& c) { return c.interpolated; }));
}

bool CScanTieGrid::Interpolate(int column, int row, double* sample, double* line) const
{
    // The empty test must come first, as back() needs a tie to exist.
    if (m_cells.empty() || column < 0 || row < 0 || column > m_columns.back() || row > m_rows.back())
        return false;
    double fx = 0, fy = 0;
    const int i = CellOf(m_columns, m_spacing, column, &fx), j = CellOf(m_rows, m_spacing, row, &fy);
    if (!m_cells[size_t(j) * (m_columns.size() - 1) + size_t(i)].interpolated)
        return false;
    const TPoint &p00 = PointAt(size_t(i), size_t(j)), &p10 = PointAt(size_t(i) + 1, size_t(j)),
                 &p01 = PointAt(size_t(i), size_t(j) + 1), &p11 = PointAt(size_t(i) + 1, size_t(j) + 1);
    *sample = Bilinear(p00.sample, p10.sample, p01.sample, p11.sample, fx, fy);
    *line = Bilinear(p00.line, p10.line, p01.line, p11.line, fx, fy);
    return true;
}

// Exact and Outside leave sample and line unset. Near sets them, but they may be one off and
// sample may be -1 or m_samples. Whole gives a sample inside the swath; lines are not checked
// against any end.
CScanTieGrid::TPlace CScanTieGrid::Place(int column, int row, int* sample, int* line) const
{
    double s = 0, l = 0;
    if (!Interpolate(column, row, &s, &l))
        return TPlace::Exact;
    double fx = 0, fy = 0;
    const int i = CellOf(m_columns, m_spacing, column, &fx), j = CellOf(m_rows, m_spacing, row, &fy);
    const TCell& cell = m_cells[size_t(j) * (m_columns.size() - 1) + size_t(i)];
    if (s <= -cell.sampleMargin || s >= m_samples + cell.sampleMargin)
        return TPlace::Outside;
    const double ws = std::floor(s), wl = std::floor(l);
    // Within the margin of a whole sample or line (the swath's sides among them) the cut may go
    // either way.
    *sample = int(ws);
    *line = int(wl);
    if (s - ws < cell.sampleMargin || ws + 1 - s < cell.sampleMargin || l - wl < cell.lineMargin ||
        wl + 1 - l < cell.lineMargin)
        return TPlace::Near;
    return TPlace::Whole;
}
