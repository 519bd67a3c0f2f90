#pragma once
// Scan positions of a map's cells interpolated between exact inversions of the pass at tie
// points. The inversion of the orbit is the costly part of a polar projected export; the scan
// position changes smoothly over the map, so a tie point every few cells and bilinear
// interpolation give it to a small fraction of a sample. Each tie cell is checked against exact
// inversions at its centre and the middles of its edges; a tie cell whose check fails, or that
// has a corner or a check point without a position (the swath's edges and ends, the limb), is
// left to exact inversions, and so is any cell whose interpolated position lies within the tie
// cell's error margin of a whole sample or line: the whole sample and line a cell is given are
// then those the exact inversion gives. Places beside the swath have positions too (samples
// below 0 or from the sample count on): a cell clearly beside it has none, without inversion.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

class CScanTieGrid {
public:
    // The exact continuous scan position of map cell (column, row), as worker `worker` computes
    // it (see COrbitEngine::LatLonToScanPosition); false where there is none.
    using TExact = std::function<bool(size_t worker, int column, int row, double* sample, double* line)>;

    // Inverts the tie points of a width x height map, a tie point every `spacing` cells (and on
    // the last column and row), on `workers` threads. A tie cell is interpolated where its
    // checked error stays within `tolerance` (samples and lines). A scan has `samples` samples.
    // Tie cells reaching a line marked in `roughLines` (by the whole part of the line position)
    // are left to exact inversion: there the geometry turns too abruptly between lines for
    // checks at a few places to vouch for the cells between them.
    void Build(int width, int height, int spacing, double tolerance, int samples,
               const std::vector<uint8_t>& roughLines, int workers, const TExact& exact);
    void Clear();

    // The interpolated position of a cell; false where its tie cell is left to exact inversion.
    bool Interpolate(int column, int row, double* sample, double* line) const;
    enum class TPlace {
        Exact,   // only the exact inversion can tell
        Outside, // beside the swath
        Whole,   // *sample and *line are the exact inversion's whole sample and line
        Near,    // the exact inversion tells, and its line is near *line
    };
    TPlace Place(int column, int row, int* sample, int* line) const;

    // The largest error the checks measured in an interpolated tie cell, and how many tie cells
    // are interpolated of how many.
    double GetCheckedError() const { return m_checkedError; }
    size_t GetInterpolatedCellCount() const;
    size_t GetCellCount() const { return m_cells.size(); }
    bool IsEmpty() const { return m_cells.empty(); }

private:
    struct TPoint {
        double sample = 0, line = 0;
        bool ok = false;
    };
    struct TCell {
        bool interpolated = false;
        // How near a whole sample or line an interpolated position may come and still be cut
        // as the exact one is.
        double sampleMargin = 0, lineMargin = 0;
    };
    // The tie cell of a column (row) and the place of the column within it, 0 to 1.
    static int CellOf(const std::vector<int>& ties, int spacing, int at, double* fraction);
    const TPoint& PointAt(size_t i, size_t j) const { return m_points[j * m_columns.size() + i]; }

    std::vector<int> m_columns, m_rows;
    std::vector<TPoint> m_points;
    std::vector<TCell> m_cells;
    int m_spacing = 0, m_samples = 0;
    double m_checkedError = 0;
};
