#pragma once
// The raw pixel of a channel image that each cell of a map takes its sample
// from, a row at a time, as CNavigation::LatLonToRawPixel of the cell's
// latitude and longitude gives it, at a fraction of that call's cost.
//
// The exact positions are worked out on a grid of tie cells only; between
// them they are interpolated bilinearly. Each block of the tie grid carries a
// bound of its interpolation error, from the second differences of its tie
// cells and their neighbours. A cell takes the interpolated position only
// when the bound keeps it clear of a pixel boundary, so that rounding it
// gives the pixel the exact inversion gives; cells near a boundary, blocks
// whose bound is not small (near the limb, where the inversion's slope grows
// without end) and blocks beside cells without a position are worked out
// exactly. Only navigations whose pixel is the rounded raw position (the
// xRIT ones) are interpolated; any other is worked out exactly throughout.
#include "export/Grid.h"
#include "geostationary/LargeBuffer.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class CNavigation;

class CTiePointPositions {
public:
    // The largest interpolation error a block may carry; above it, its cells are exact.
    static constexpr double kMaxBound = 0.1;

    // target: the map (its crop offsets as they are to count), channel: the image's navigation.
    // spacing: the tie cells' distance in cells; 0 (or a navigation that cannot be
    // interpolated) works every cell out exactly.
    bool Prepare(CNavigation* target, CNavigation* channel, int width, int height, int spacing = 8);
    // Runs items [0, count) of work, each once, on any of its workers, and returns when all are
    // done; the work is given the worker's number.
    using TRunner = std::function<void(int count, const std::function<void(size_t worker, int item)>& work)>;
    // As above, the tie cells worked out on the runner's workers, worker k with the copies
    // navigations[k] of the target's and the channel's navigations.
    // Told on the caller's thread how many of the rows of tie cells are worked out, after each
    // row (with a runner, after each round of one row a worker); false stops the work, and
    // Prepare then answers false.
    using TRowsDone = std::function<bool(int done, int count)>;
    bool Prepare(CNavigation* target, CNavigation* channel, int width, int height, int spacing,
                 const TRunner& run, const std::vector<std::pair<CNavigation*, CNavigation*>>& navigations,
                 const TRowsDone& rowsDone = {});
    // Row r's positions (grid::kNoData where a cell has none). With rawColumns and rawLines,
    // also each cell's interpolated raw position, NaN in the blocks worked out exactly. Rows may
    // be made on several threads at once, each with its own copies of the two navigations (null:
    // the ones prepared with; navigations keep state of their own and are not to be shared).
    void Row(int r, CPoint* out, double* rawColumns = nullptr, double* rawLines = nullptr,
             CNavigation* target = nullptr, CNavigation* channel = nullptr);

    bool IsInterpolating() const { return m_spacing > 0; }
    // Cells worked out exactly (tie cells included) and cells interpolated so far.
    int64_t GetExactCount() const { return m_exact.load(); }
    int64_t GetInterpolatedCount() const { return m_interpolated.load(); }

private:
    // Every tie is written by Prepare before any is read: the array is not cleared first.
    struct Tie {
        double column, line;
        bool ok;
    };
    // Estimates of the second derivatives of the column and line at tie (i, j), along its row
    // (alongRow) or its column; false when a tie cell they need has no position.
    bool SecondDerivatives(int i, int j, bool alongRow, double* column, double* line);
    static bool Exact(CNavigation* target, CNavigation* channel, int column, int row, CPoint* out);
    // Cells of row worked out exactly, the channel's inversions together.
    static void ExactCells(CNavigation* target, CNavigation* channel, int row, const std::vector<int>& cells,
                           CPoint* out);
    Tie& At(int i, int j) { return m_ties[size_t(j) * size_t(m_xs.size()) + size_t(i)]; }

    CNavigation* m_target = nullptr;
    CNavigation* m_channel = nullptr;
    int m_width = 0, m_height = 0, m_spacing = 0;
    std::vector<int> m_xs, m_ys; // the tie cells' columns and rows
    // Per block: the bounds of the column's and the line's error (negative: exact block).
    struct Bound {
        float column, line;
    };
    // The ties and the blocks' bounds, in one block of memory.
    CLargeBuffer m_memory;
    Tie* m_ties = nullptr;
    Bound* m_bounds = nullptr;
    std::atomic<int64_t> m_exact{0}, m_interpolated{0};
};
