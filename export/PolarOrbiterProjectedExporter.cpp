/*
 * Works out, for every cell of a target map, which frame sample and scan line of a polar pass saw
 * it, and hands the result to previews and to a sink that writes files. CreateGrids is the centre:
 * workers with their own navigation copies locate bands of rows, partly from tie points, and the
 * rows go in order into position and solar grids kept in the temporary folder. Build and Preview
 * store their arguments in members and then call it; GeometryKey decides whether grids of an
 * earlier call still hold. OpenPassReader, ReadScanLine and ClosePassReader must be used in that
 * order to fetch frames. The exporter's Run wraps a build between the sink's BeginRows and its
 * Write, or EndRows when the build fails or is cancelled.
 */
#include "export/PolarOrbiterProjectedExporter.h"

#include "calibration/AVHRRLine.h"
#include "core/DateTime.h"
#include "documents/ImageEnhancement.h"
#include "documents/TiledImage.h"
#include "documents/TiledImageProcessor.h"
#include "export/ProjectedExporterSettings.h"
#include "export/ScanTieGrid.h"
#include "navigation/CartographicNavigation.h"
#include "navigation/OrbitEngine.h"
#include "navigation/SGP4Navigation.h"
#include "navigation/SunPosition.h"
#include "platform/base/File.h"
#include "platform/base/Format.h"
#include "polar/DataUnit.h"
#include "polar/PolarOrbiterFile.h"
#include "polar/SubSampler.h"
#include "processing/EnhancementEngine.h"
#include "processing/ReprojectionDefinition.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Stands for "no value" in the angle grids and planes; LocateRow also fills its latitudes with it,
// so that a cell without a place is skipped when the sun is worked out.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Larger frames are no HRPT frames.
constexpr uint64_t kMaxCachedFrameBytes = 1 << 20;
// The largest interpolation error (samples, lines) a tie cell's check may show; worse tie cells
// are inverted cell by cell.
constexpr double kTieTolerance = 0.05;

// Puts the target's pixel offsets back whatever happens in between.
class TNudge {
public:
    TNudge(CNavigation* target, int x, int y) : m_target(target)
    {
        // The offsets are replaced, not added to. GeometryKey reads them, so a changed nudge makes
        // the stored grids stale.
        m_target->m_cropColumnOffset = x;
        m_target->m_cropLineOffset = y;
    }
    ~TNudge()
    {
        // Both offsets end at zero, the same state Preview sets before it makes its grids.
        m_target->m_cropColumnOffset = 0;
        m_target->m_cropLineOffset = 0;
    }

private:
    CNavigation* m_target;
};

// The frame sample and scan line (in recording order) of a place, or false
// when the pass does not see it: the raw position of the pass navigation
// turned into the full-resolution image position, then into the order of
// the frames as the pass stores them.
class TPassLocator {
public:
    // With a navigation other than SGP4 m_sgp4 is null: Locate still works, while the near, scan,
    // tie and line-time questions answer false or empty. The ranges and directions are read once
    // here, so the navigation must have its final state before the locator is made.
    TPassLocator(CNavigation* navigation, CPolarOrbiterFile* pass)
        : m_nav(navigation), m_sgp4(dynamic_cast<CSGP4Navigation*>(navigation))
    {
        m_nav->GetRawColumnRange(&m_left, nullptr);
        m_nav->GetRawLineRange(&m_top, nullptr);
        m_width = m_nav->GetRawWidth();
        m_height = m_nav->GetRawHeight();
        m_columnReversed = m_nav->IsColumnReversed();
        m_lineReversed = m_nav->IsLineReversed();
        m_samplesReversed = pass->IsColumnOrderReversed(true);
        m_linesReversed = pass->IsLineOrderReversed(true);
        m_lines = static_cast<int>(pass->GetLineIndex().size());
    }

    bool Locate(double lat, double lon, CPoint* out) const
    {
        double rc = 0, rl = 0;
        // Non-finite positions are refused here, before any of the arithmetic in FromRaw.
        if (!m_nav->LatLonToRaw(lat, lon, &rc, &rl) || !std::isfinite(rc) || !std::isfinite(rl))
            return false;
        return FromRaw(rc, rl, out);
    }

    // Locate for a place in a tie cell the pass sees, near scan line `scanLine`.
    bool LocateNear(double lat, double lon, int scanLine, CPoint* out) const
    {
        // The scan line is the starting hint for the inversion, so a wrong one can fail where
        // Locate would succeed; LocateRow calls this for Near cells with the line the tie grid
        // gave.
        double rc = 0, rl = 0;
        return m_sgp4 && m_sgp4->LatLonToRawNear(lat, lon, scanLine, &rc, &rl) && FromRaw(rc, rl, out);
    }

    // What Locate answers for a place whose inversion gives this whole scan sample and line.
    bool FromScan(int sample, int line, CPoint* out) const
    {
        double rc = 0, rl = 0;
        return m_sgp4 && m_sgp4->ScanPixelToRaw(sample, line, &rc, &rl) && FromRaw(rc, rl, out);
    }

    // The continuous scan position of a place, whose whole sample and line are Locate's (see
    // CSGP4Navigation::LatLonToScanPosition).
    bool ScanPosition(double lat, double lon, double* sample, double* line) const
    {
        return m_sgp4 && m_sgp4->LatLonToScanPosition(lat, lon, sample, line);
    }

    // Decides whether a tie grid can be built at all, since ScanPosition, ScanPixelToRaw and the
    // rough scan lines need the SGP4 navigation.
    bool InvertsScans() const { return m_sgp4 != nullptr; }
    int ScanSamples() const { return m_sgp4 ? m_sgp4->GetPassGeometry().pixels : 0; }
    std::vector<uint8_t> RoughScanLines() const
    {
        return m_sgp4 ? m_sgp4->GetRoughScanLines() : std::vector<uint8_t>();
    }

    // The raw column of a frame sample, for the scan angle.
    int RawColumn(int sample) const
    {
        // Undoes FromRaw in the opposite order: first the storage direction, then the
        // navigation's. With a width of 2048, a left edge of 0 and only the samples reversed,
        // sample 10 is raw column 2037; with both reversed it is column 10 again.
        const int x = m_samplesReversed ? m_width - 1 - sample : sample;
        return m_left + (m_columnReversed ? m_width - 1 - x : x);
    }

    // The raw line of the navigation that a scan line (in recording order) is, the inverse of FromRaw's.
    int RawLine(int scanLine) const
    {
        const int iy = m_linesReversed ? m_height - 1 - scanLine : scanLine;
        return m_top + (m_lineReversed ? m_height - 1 - iy : iy);
    }

    // Milliseconds after midnight of the pass's date at which a scan line (recording order) was taken.
    bool ScanLineTime(int scanLine, double* msOfDay) const
    {
        // The range is checked against the raw height, because RawLine would turn a line outside
        // it into a raw line outside the navigation's range.
        return m_sgp4 && scanLine >= 0 && scanLine < m_height &&
               m_sgp4->GetRawLineTime(RawLine(scanLine), msOfDay);
    }

private:
    bool FromRaw(double rc, double rl, CPoint* out) const
    {
        // The reversal is applied to the continuous position and the cut to whole pixels comes
        // after it. With a width of 2048, 10.3 reversed is 2036.7 and gives 2036; cutting first
        // would give 2037, one sample off.
        double x = rc - m_left, y = rl - m_top;
        if (m_columnReversed)
            x = m_width - 1 - x;
        if (m_lineReversed)
            y = m_height - 1 - y;
        x = std::floor(x);
        y = std::floor(y);
        // Written as a negated range test so that a NaN fails it as well; the casts below then
        // only see values within the image.
        if (!(x >= 0 && x < m_width && y >= 0 && y < m_height))
            return false;
        const int ix = static_cast<int>(x), iy = static_cast<int>(y);
        out->x = m_samplesReversed ? m_width - 1 - ix : ix;
        out->y = m_linesReversed ? m_height - 1 - iy : iy;
        // The raw height may exceed the scan-line index, and a line without an index entry has no
        // frame. The point has been filled by then even when the answer is false, so callers must
        // not use it; LocateRow overwrites it with kNoData.
        return out->y < m_lines;
    }

    CNavigation* m_nav;
    CSGP4Navigation* m_sgp4;
    int m_left = 0, m_top = 0, m_width = 0, m_height = 0, m_lines = 0;
    bool m_columnReversed = false, m_lineReversed = false;
    bool m_samplesReversed = false, m_linesReversed = false;
};

// The sun of every scan line of the pass, at that line's own time: a pass sweeps the sun's hour
// angle on by two and a half degrees in ten minutes, and the solar planes and the sun-normalised
// values must hold the angle at the time each place was seen.
class TLineSuns {
public:
    TLineSuns(const TPassLocator& locator, int lines, int64_t passStart)
    {
        // The second modulo keeps the remainder positive for starts before the epoch: -1 gives
        // 86399 and so a midnight of -86400.
        const int64_t midnight = passStart - ((passStart % 86400) + 86400) % 86400;
        const double startMs = double(passStart - midnight) * 1000.0;
        m_byLine.resize(size_t(std::max(lines, 0)));
        // The start's time stands in when there are no lines, so m_middle is set in any case.
        double middleMs = startMs;
        for (int y = 0; y < lines; ++y) {
            double ms = startMs;
            // A line without a usable time takes the sun of the pass's start rather than leaving a
            // gap in m_byLine.
            if (!locator.ScanLineTime(y, &ms) || !std::isfinite(ms))
                ms = startMs;
            // A line stamped the day before or after the pass's date (past midnight) keeps its place.
            if (ms - startMs > 43200000.0)
                ms -= 86400000.0;
            else if (startMs - ms > 43200000.0)
                ms += 86400000.0;
            // With a start at 23:58 (86280000 ms) a line stamped 00:02 (120000 ms) lies more than
            // half a day behind, so it becomes 86520000 ms, four minutes after the start.
            m_byLine[size_t(y)] = SunAt(double(midnight) + ms / 1000.0);
            if (y == lines / 2)
                middleMs = ms;
        }
        m_middle = SunAt(double(midnight) + middleMs / 1000.0);
    }

    const TSunAt& At(int line) const
    {
        // A line outside the pass, such as the -1 LocateRow gives to cells without one, gets the
        // middle line's sun.
        return line >= 0 && size_t(line) < m_byLine.size() ? m_byLine[size_t(line)] : m_middle;
    }

private:
    std::vector<TSunAt> m_byLine;
    TSunAt m_middle;
};

// One worker of the grid build: its own navigations, the locator over them and the places of the
// row it works on.
struct TGridWorker {
    // The locator keeps a plain pointer to the pass copy, so the copy has to live as long as the
    // locator does; the declaration order destroys the locator first.
    std::unique_ptr<CNavigation> target, pass;
    std::unique_ptr<TPassLocator> locator;
    // Scratch space for one row, refilled by LocateRow, so that a worker does not allocate anew
    // for every row of the map.
    std::vector<double> lat, lon;
    std::vector<int> sunLine;
};

// The pass position of every cell of a map row (kNoData where the pass has none) and, where
// asked, the solar angles (beyond the pass only where `sunEverywhere`: no sample is calibrated
// there); answers how many cells lie in the pass. Cells the tie grid places skip the inversion;
// the others are inverted one by one. A cell takes the sun of its scan line; a cell beyond the
// pass that of the nearest cell of its row the pass sees, or of the pass's middle line.
int64_t LocateRow(TGridWorker& w, const CScanTieGrid* ties, int r, int width, const TLineSuns* suns,
                  CPoint* row, double* zenith, double* azimuth, bool sunEverywhere)
{
    int64_t covered = 0;
    // Positions alone need no latitudes for cells the tie grid places, so everything about the sun
    // is skipped when no angle buffer is given.
    const bool sun = (zenith || azimuth) && suns;
    if (sun) {
        w.lat.assign(size_t(width), kNaN);
        w.lon.assign(size_t(width), kNaN);
    }
    for (int c = 0; c < width; ++c) {
        double lat = 0, lon = 0;
        int sample = 0, line = 0;
        bool onEarth = true, located = false;
        // Without a tie grid every cell is Exact and is inverted from its own latitude and
        // longitude.
        const CScanTieGrid::TPlace place =
            ties ? ties->Place(c, r, &sample, &line) : CScanTieGrid::TPlace::Exact;
        if (place == CScanTieGrid::TPlace::Near) {
            // The tie grid gives the neighbourhood but not a sure whole sample, so the inversion
            // is run from the known scan line, which needs the cell's place first.
            onEarth = w.target->ImageToLatLon(c, r, &lat, &lon);
            located = onEarth && w.locator->LocateNear(lat, lon, line, &row[c]);
        } else if (place != CScanTieGrid::TPlace::Exact) {
            // Whole means the tie grid's sample and line can be used as they are. Any other place
            // that reaches this branch leaves the cell without a position.
            located = place == CScanTieGrid::TPlace::Whole && w.locator->FromScan(sample, line, &row[c]);
            // The map conversion is saved here unless an angle is wanted for this cell, since the
            // position itself no longer depends on it.
            if (sun && (located || sunEverywhere))
                onEarth = w.target->ImageToLatLon(c, r, &lat, &lon);
        } else {
            onEarth = w.target->ImageToLatLon(c, r, &lat, &lon);
            located = onEarth && w.locator->Locate(lat, lon, &row[c]);
        }
        // Both coordinates are marked, but readers of the grid test only x. This also discards a
        // point that a failed locator call may have filled in.
        if (!located)
            row[c].x = row[c].y = grid::kNoData;
        else
            ++covered;
        // Cells left out here keep their NaN place and so end with NaN angles.
        if (sun && onEarth && (located || sunEverywhere)) {
            w.lat[size_t(c)] = lat;
            w.lon[size_t(c)] = lon;
        }
    }
    if (!sun)
        return covered;
    // -1 makes TLineSuns::At fall back to the middle line; that is what remains for a row the pass
    // does not touch at all.
    w.sunLine.assign(size_t(width), -1);
    for (int c = 0; c < width; ++c)
        if (row[c].x != grid::kNoData)
            w.sunLine[size_t(c)] = row[c].y;
    // With at least one covered cell each gap cell has a neighbour on one side or the other, so
    // the index taken below cannot be -1.
    if (sunEverywhere && covered > 0 && covered < width) {
        // Each cell beyond the pass borrows the line of the nearest covered cell of the row.
        std::vector<int> fromLeft(size_t(width), -1);
        for (int c = 0, last = -1; c < width; ++c) {
            if (row[c].x != grid::kNoData)
                last = c;
            fromLeft[size_t(c)] = last;
        }
        // The sweep from the right knows the next covered cell, fromLeft the previous one. If
        // cells 2 and 8 are covered, cell 5 is three away from both and takes 2, since a tie goes
        // left; cell 6 takes 8.
        for (int c = width - 1, next = -1; c >= 0; --c) {
            if (row[c].x != grid::kNoData) {
                next = c;
                continue;
            }
            const int left = fromLeft[size_t(c)];
            const int nearest = left < 0 ? next : next < 0 ? left : (c - left <= next - c ? left : next);
            w.sunLine[size_t(c)] = row[nearest].y;
        }
    }
    for (int c = 0; c < width; ++c) {
        double z = kNaN, a = kNaN;
        const double lat = w.lat[size_t(c)], lon = w.lon[size_t(c)];
        // Off the Earth, or beyond the pass when those cells are not wanted: both angles stay NaN.
        if (!std::isnan(lat)) {
            const TSunAt& at = suns->At(w.sunLine[size_t(c)]);
            // One call gives both angles, so the zenith is not worked out a second time when the
            // azimuth is wanted too.
            if (azimuth)
                SunZenithAzimuthAt(at, lat, lon, &z, &a);
            else
                z = SunZenithAt(at, lat, lon);
        }
        if (zenith)
            zenith[c] = z;
        if (azimuth)
            azimuth[c] = a;
    }
    return covered;
}

} // namespace

// ------------------------------------------------------------------ source

CPolarOrbiterProjectedExporterSource::CPolarOrbiterProjectedExporterSource(const std::string& name,
                                                                           const std::string& tempFolder)
    : CProjectedExporterSource(name, tempFolder)
{
}

CPolarOrbiterProjectedExporterSource::~CPolarOrbiterProjectedExporterSource() = default;

std::string CPolarOrbiterProjectedExporterSource::GetDescription(
    const CProjectedExporterSettings* settings) const
{
    std::string text = CProjectedExporterSource::GetDescription(settings);
    if (settings && settings->m_additional) {
        if (!text.empty())
            text += ", ";
        // These are the names of the two planes that Build adds under the same setting; the text
        // and the planes have to change together.
        text += "Nadir to pixel, Satellite inclination";
    }
    return text;
}

bool CPolarOrbiterProjectedExporterSource::Reset()
{
    m_positions.Reset();
    // GeometryKey never answers an empty text, so a cleared key cannot match a later geometry by
    // chance.
    m_geometryKey.clear();
    return CProjectedExporterSource::Reset();
}

std::string CPolarOrbiterProjectedExporterSource::GeometryKey() const
{
    // Everything the grids depend on: a change of any of it makes them stale.
    const auto* map = dynamic_cast<const CCartographicNavigation*>(m_target);
    // Doubles are printed with 17 significant digits, enough to tell any two different values
    // apart, so even the smallest change of a map parameter changes the key. A map is described by
    // its values and not by its address, so an equal map in a new object can reuse the grids; a
    // target of another kind is known by address and size.
    std::string key;
    if (map)
        key = plat::Format("%d %d %d %.17g %.17g %.17g %.17g %.17g %.17g %d %.17g %d %d",
                           map->m_projectionCode, map->m_width, map->m_height, map->m_firstParallel,
                           map->m_secondParallel, map->m_originLatitude, map->m_centralMeridian,
                           map->m_falseEasting, map->m_falseNorthing, map->m_spheroidCode, map->m_pixelSize,
                           map->m_referenceColumn, map->m_referenceLine);
    else if (m_target)
        key = plat::Format("%p %d %d", static_cast<const void*>(m_target), m_target->GetRawWidth(),
                           m_target->GetRawHeight());
    // The nudge is part of the key, which is why the key has to be formed while Build's TNudge is
    // in force.
    key += plat::Format(" / %d %d", m_target ? m_target->m_cropColumnOffset : 0,
                        m_target ? m_target->m_cropLineOffset : 0);
    if (const auto* sgp4 = dynamic_cast<const CSGP4Navigation*>(m_passNavigation))
        key += plat::Format(" / %.17g %.17g", sgp4->GetSwatheAngle(), sgp4->GetInclination());
    // The start time goes with the address because a new pass object may be given the address of
    // one already freed.
    key += plat::Format(" / %p %lld", static_cast<const void*>(m_pass),
                        static_cast<long long>(m_pass ? m_pass->GetStartTime() : 0));
    // These two flags mirror wantZenith and wantAzimuth in CreateGrids. With the additional planes
    // on, both are 1 whether or not values are calibrated, so switching calibration then costs no
    // rebuild.
    if (m_settings)
        key += plat::Format(" / %d %d", int(m_settings->m_calibrated || m_settings->m_additional),
                            int(m_settings->m_additional));
    // A cell placed by interpolation may depend on where the tie points lie, so another spacing
    // counts as another geometry.
    key += plat::Format(" / %d", m_tieSpacing);
    return key;
}

bool CPolarOrbiterProjectedExporterSource::CreateGrids(int64_t passStart)
{
    // Without settings or a target nothing can be built; the answer is then simply whether
    // finished grids are at hand.
    if (!m_settings || !m_target)
        return m_gridsReady;
    Status("Creating grids...");
    const int width = m_target->GetRawWidth(), height = m_target->GetRawHeight();

    const std::string key = GeometryKey();
    // Grids of another geometry are dropped before anything is decided from m_gridsReady below.
    if (m_gridsReady && key != m_geometryKey)
        Reset();
    if (!m_gridsReady) {
        // Rows of an unfinished earlier attempt are never built on.
        m_positions.Reset();
        m_solarZenith.Reset();
        m_solarAzimuth.Reset();
        m_positions.SetFolder(m_tempFolder);
        if (!m_pass || !m_passNavigation || !m_positions.Create(width, false)) {
            m_error = "The scan position grid could not be created in \"" + m_tempFolder + "\"";
            return false;
        }
    }
    const bool wantZenith = m_settings->m_calibrated || m_settings->m_additional;
    const bool wantAzimuth = m_settings->m_additional;
    if (wantZenith) {
        // Success of the call alone is not enough: the rows below are appended to each grid that
        // has a buffer, so a wanted grid without one would stay out unnoticed.
        if (!CreateSolarGrids() || !m_solarZenith.HasBuffer() ||
            (wantAzimuth && !m_solarAzimuth.HasBuffer())) {
            // Clearing the flag makes the next attempt start from empty grids rather than reuse
            // positions without their sun.
            m_gridsReady = false;
            return false;
        }
    }

    if (!m_gridsReady) {
        // The azimuth costs as much again as the zenith: it is worked out only for its grid.
        const bool sunZenith = m_solarZenith.HasBuffer(), sunAzimuth = m_solarAzimuth.HasBuffer();
        // Locating reads no frames, so the way the pass file is read does not limit the number of
        // workers here.
        const int workers = WorkersFor(height, false);
        // Each worker converts with its own copies of both navigations: conversions keep state.
        std::vector<TGridWorker> crew(static_cast<size_t>(workers));
        for (TGridWorker& w : crew) {
            w.target = CreateNavigationOfSameType(m_target);
            w.pass = CreateNavigationOfSameType(m_passNavigation);
            if (!w.target || !w.pass) {
                m_error = "The navigations could not be copied";
                return false;
            }
            w.target->Assign(*m_target);
            w.pass->Assign(*m_passNavigation);
            // Must follow Assign, because the locator copies the ranges and directions of the
            // navigation when it is made.
            w.locator = std::make_unique<TPassLocator>(w.pass.get(), m_pass);
        }
        // The costly part is the orbit's inversion: it is done at tie points, and between them
        // wherever the tie cell's check shows the interpolation cuts to the same whole samples.
        CScanTieGrid ties;
        // A spacing of 1 or less turns the tie grid off, and every cell is then inverted. The
        // callback gets the index of the worker that calls it and must use that worker's
        // navigations only.
        if (m_tieSpacing > 1 && crew.front().locator->InvertsScans())
            ties.Build(width, height, m_tieSpacing, kTieTolerance, crew.front().locator->ScanSamples(),
                       crew.front().locator->RoughScanLines(), workers,
                       [&crew](size_t k, int c, int r, double* sample, double* line) {
                           double lat = 0, lon = 0;
                           return crew[k].target->ImageToLatLon(c, r, &lat, &lon) &&
                                  crew[k].locator->ScanPosition(lat, lon, sample, line);
                       });
        const CScanTieGrid* tieGrid = ties.IsEmpty() ? nullptr : &ties;
        // The suns are worked out once, before the workers start, and are only read by them
        // afterwards.
        std::unique_ptr<TLineSuns> suns;
        if (sunZenith || sunAzimuth)
            suns = std::make_unique<TLineSuns>(*crew.front().locator, int(m_pass->GetLineIndex().size()),
                                               passStart);
        // Rows are located a band at a time, in any order, and written in order. The workers wait
        // for each other at the end of a band only, and with several of them a band is written
        // while the next is located. A small map still shows its progress in steps.
        // A wide map takes fewer rows a band, so that the two bands' cells
        // stay within a few million whatever the map and the workers.
        const int cellRows = int(std::max<int64_t>(1, int64_t(4) * 1024 * 1024 / std::max(1, width)));
        // For 4000 rows, 8 workers and a width of 4096: a sixteenth is 250, within 8 to 256 and
        // below the 1024 rows allowed by width, so the band is 250 rows. The outer limits give
        // each worker at least one row where the map has that many, and never more than the map's
        // height.
        const int band =
            std::min(height, std::max(workers, std::min(cellRows, std::clamp(height / 16, workers, 32 * workers))));
        // Two sets take turns: while one is being written the other is filled by the workers.
        struct TRows {
            std::vector<CPoint> positions;
            std::vector<double> zenith, azimuth;
        } sets[2];
        try {
            for (TRows& set : sets) {
                set.positions.resize(size_t(band) * width);
                // The vectors of angles that are not wanted stay empty; write and the call of
                // LocateRow test for the grid before they use them.
                set.zenith.resize(sunZenith ? set.positions.size() : 0);
                set.azimuth.resize(sunAzimuth ? set.positions.size() : 0);
            }
        } catch (const std::bad_alloc&) {
            m_error = "There is not enough memory for the map's positions";
            return false;
        }
        // Set by the writer's job and read here only after Finish, so the two threads do not touch
        // it at the same time.
        bool written = true;
        auto write = [&](const TRows& set, int rows) {
            written = m_positions.AppendRows(set.positions.data(), rows) &&
                      (!m_solarZenith.HasBuffer() || m_solarZenith.AppendRows(set.zenith.data(), rows)) &&
                      (!m_solarAzimuth.HasBuffer() || m_solarAzimuth.AppendRows(set.azimuth.data(), rows));
        };
        // Declared after the sets, the flag and the lambda that its job uses, so on an early
        // return it is destroyed before them.
        CBackgroundTask writer;
        // Each worker counts into its own entry and the sum is taken at the end, which needs no
        // lock.
        std::vector<int64_t> coveredBy(crew.size(), 0);
        int64_t covered = 0;
        for (int first = 0, slot = 0; first < height; first += band, slot ^= 1) {
            const int rows = std::min(band, height - first);
            TRows& set = sets[slot];
            // Each row has its own stretch of the buffers, so workers may finish rows in any order
            // without touching each other's cells.
            ForEachRowOnWorkers(workers, first, rows, [&](size_t k, int r) {
                const size_t at = size_t(r - first) * width;
                coveredBy[k] +=
                    LocateRow(crew[k], tieGrid, r, width, suns.get(), set.positions.data() + at,
                              sunZenith ? set.zenith.data() + at : nullptr,
                              sunAzimuth ? set.azimuth.data() + at : nullptr, m_settings->m_additional);
            });
            // The band before is in its files once this one may be started.
            writer.Finish();
            // The flag tells of the previous band here. Checking it before the next Run keeps a
            // later success from hiding the failure, since write sets it anew.
            if (!written) {
                m_error = GridWriteFailure("grid", {m_positions.GetWriteError(), m_solarZenith.GetWriteError(), m_solarAzimuth.GetWriteError()});
                return false;
            }
            // The set is captured by reference because it outlives the loop step; the row count is
            // a local of the step and must be copied.
            writer.Run([&write, &set, rows] { write(set, rows); }, workers > 1);
            if (m_progress) {
                m_progress->OnProgress(double(first + rows) / height);
                // Cancelling leaves m_gridsReady false and m_error untouched, so the half-filled
                // grids are thrown away by the next attempt.
                if (m_progress->IsCancelled())
                    return false;
            }
        }
        // The last band has no following step that would wait for it, so its result is collected
        // here.
        writer.Finish();
        if (!written) {
            m_error = GridWriteFailure("grid", {m_positions.GetWriteError(), m_solarZenith.GetWriteError(), m_solarAzimuth.GetWriteError()});
            return false;
        }
        for (int64_t n : coveredBy)
            covered += n;
        const bool zenith = m_solarZenith.HasBuffer(), azimuth = m_solarAzimuth.HasBuffer();
        // Finished grids carry their row count for any reader.
        bool ok = m_positions.Close(true);
        if (zenith)
            ok = m_solarZenith.Close(true) && ok;
        if (azimuth)
            ok = m_solarAzimuth.Close(true) && ok;
        if (!ok) {
            m_error = GridWriteFailure("grid", {m_positions.GetWriteError(), m_solarZenith.GetWriteError(), m_solarAzimuth.GetWriteError()});
            return false;
        }
        // The key and the flag are set only after all grids are closed, so a failed or cancelled
        // build cannot pass for a finished one.
        m_coveredCells = covered;
        m_geometryKey = key;
        m_gridsReady = true;
    }
    // Runs for reused grids as well, because Build has emptied the sink's planes beforehand. A
    // failure here makes the next call build the grids again.
    if (!AddSolarPlanes())
        m_gridsReady = false;
    if (m_progress && m_gridsReady) {
        m_progress->OnProgress(1.0);
        m_progress->NextPart();
    }
    return m_gridsReady;
}

bool CPolarOrbiterProjectedExporterSource::Build(
    const TPolarAcquisition* acquisition, CNavigation* passNavigation, CProjectedExporterSettings* settings,
    CCartographicNavigation* target, CProjectedExporterSink* sink, IProjectedExportProgress* progress)
{
    m_error.clear();
    m_notice.clear();
    // An unusable argument gives false without an error text. Of the acquisition only the first
    // pass is used.
    if (!acquisition || !passNavigation || !settings || !target || !sink || acquisition->empty())
        return false;
    m_settings = settings;
    m_target = target;
    m_sink = sink;
    m_progress = progress;
    m_passNavigation = passNavigation;
    sink->DeletePlanes();
    sink->SetImageTitle(m_name);
    CPolarOrbiterFile* pass = acquisition->front();
    bool ok = false;
    {
        // The offsets are the negated nudge: a nudge of 3 columns sets -3. The enclosing block
        // ends the nudge right after the grids are made, so the target is back at zero on every
        // way out.
        TNudge nudge(target, -settings->m_nudgeX, -settings->m_nudgeY);
        if (pass) {
            std::string satellite = pass->GetSatelliteName(true);
            sink->SetSourceFileName(satellite.empty() ? "Unknown" : satellite);
            sink->SetAcquisitionTime(pass->GetStartTime());
            sink->SetTimeOffset(pass->GetTimeOffset());
            sink->SetSatelliteSettings(pass->GetSatelliteSettings());
            m_pass = pass;
            ok = CreateGrids(pass->GetStartTime());
        }
    }
    if (!ok)
        return false;
    // The grids are all that is needed without the additional planes; the two geometry planes are
    // made from the finished positions below.
    if (!settings->m_additional)
        return true;

    CGrid<double> nadir, inclination;
    nadir.SetFolder(m_tempFolder);
    inclination.SetFolder(m_tempFolder);
    const int width = m_positions.GetWidth(), height = m_target->GetRawHeight();
    if (!nadir.Create(width, false) || !inclination.Create(width, false)) {
        m_error = "The geometry grids could not be created in \"" + m_tempFolder + "\"";
        return false;
    }
    auto* sgp4 = dynamic_cast<CSGP4Navigation*>(passNavigation);
    // The divisor is pi / 180, turning radians into degrees: 1.7226 becomes about 98.7. Without an
    // SGP4 navigation both planes are still written, filled with NaN.
    const double inclinationDegrees = sgp4 ? sgp4->GetInclination() / 0.017453292519943295 : kNaN;
    // Serves only RawColumn here: the grid holds samples in recording order, while the scan angle
    // is asked for by raw column.
    TPassLocator locator(passNavigation, pass);
    int r = 0;
    for (const CPoint* row = m_positions.GetFirstRow(false); row; row = m_positions.GetNextRow(false), ++r) {
        double* n = nadir.GetBuffer();
        double* i = inclination.GetBuffer();
        for (int c = 0; c < width; ++c) {
            if (row[c].x == grid::kNoData) {
                n[c] = i[c] = kNaN;
                continue;
            }
            double angle = kNaN;
            // The column is limited to the 16-bit range before the cast, which would otherwise
            // wrap a large value into a wrong column.
            if (sgp4)
                sgp4->GetEngine().GetScanAngle(
                    static_cast<int16_t>(std::clamp(locator.RawColumn(row[c].x), -32768, 32767)), &angle,
                    sgp4->GetPassGeometry());
            n[c] = angle;
            i[c] = inclinationDegrees;
        }
        if (!nadir.AppendRow(false) || !inclination.AppendRow(false)) {
            m_error = "The geometry grids could not be written in \"" + m_tempFolder + "\"";
            return false;
        }
        if (m_progress) {
            m_progress->OnProgress(double(r) / std::max(height, 1));
            if (m_progress->IsCancelled())
                return false;
        }
    }
    // The loop ends both after the last row and when a row cannot be read; only the count tells
    // the two apart. A short plane must not reach the sink.
    if (r != height) {
        m_error = "The scan position grid could not be read back";
        return false;
    }
    CProjectedExporterPlane plane;
    plane.kind = kPlaneValues;
    plane.unit = kPlaneUnitDegrees;
    // The files exist only for this export, so the sink is told to remove them along with the
    // plane.
    plane.deleteFile = true;
    plane.name = "Nadir to pixel";
    // Detach gives up the grid's file and answers its path, so the file outlives the local grid
    // and belongs to the plane from here on.
    plane.path = nadir.Detach(true);
    ok = sink->AddPlane(plane);
    plane.name = "Satellite inclination";
    plane.path = inclination.Detach(true);
    // AddPlane stands first so that the second file is handed to the sink even if the first plane
    // was refused.
    ok = sink->AddPlane(plane) && ok;
    if (m_progress) {
        m_progress->OnProgress(1.0);
        m_progress->NextPart();
    }
    return ok;
}

bool CPolarOrbiterProjectedExporterSource::Preview(
    const TPolarAcquisition* acquisition, CNavigation* passNavigation, CProjectedExporterSettings* settings,
    CCartographicNavigation* target, IProjectedPreviewTarget* image, IProjectedExportProgress* progress)
{
    m_error.clear();
    if (!acquisition || !passNavigation || !settings || !target || !image || acquisition->empty() ||
        !acquisition->front())
        return false;
    m_passNavigation = passNavigation;
    m_settings = settings;
    m_target = target;
    m_progress = progress;
    // A sink kept from an earlier Build must not be reached from a preview, which makes no planes.
    m_sink = nullptr;
    m_pass = acquisition->front();
    target->m_cropColumnOffset = 0;
    target->m_cropLineOffset = 0;
    // Only the grids are made here, without the nudge of the settings; the image is tested for
    // null but not drawn into.
    return CreateGrids(m_pass->GetStartTime());
}

bool CPolarOrbiterProjectedExporterSource::OpenPassReader(CPolarOrbiterFile* pass, plat::File& file,
                                                          std::unique_ptr<CDataUnit>& frame)
{
    if (!pass)
        return false;
    frame = pass->CreateDataUnit();
    if (!frame)
        return false;
    const std::string path = pass->GetName(false, true, true);
    std::string reason;
    if (path.empty() || !file.Open(path, plat::File::modeRead | plat::File::shareDenyWrite, &reason)) {
        m_error = plat::Format("The raw data file \"%s\" could not be opened%s%s", path.c_str(),
                               reason.empty() ? "" : " - ", reason.c_str());
        // Without a frame ReadScanLine answers false, so a caller that goes on after a failure
        // reads nothing.
        frame.reset();
        return false;
    }
    // Frames in the other byte order are swapped after reading: the pass file reads them.
    const uint64_t length = file.GetLength();
    // ReadScanLine checks frames against this length, so it is taken once when the file is opened.
    m_fileLength = length;
    m_framesDirect = pass->IsBigEndian(true) != 1 && length > 0;
    // Frame numbers mean nothing in another file; the emptied list makes ReadScanLine set up its
    // slots anew. A cache supplied by a caller is not touched here and must be a fresh one for
    // each file.
    m_cache.numbers.clear();
    return true;
}

bool CPolarOrbiterProjectedExporterSource::ReadScanLine(CPolarOrbiterFile* pass, plat::File& file,
                                                        CDataUnit* frame, int line, int* current,
                                                        TFrameCache* cache)
{
    if (!pass || !frame || !current || !file.IsOpen())
        return false;
    const std::vector<int32_t>& index = pass->GetLineIndex();
    if (line < 0 || line >= static_cast<int>(index.size()))
        return false;
    // The index leads from scan line to frame number; a negative number marks a line without a
    // frame. The value in *current is the frame number now held by the frame, or -1 when its
    // content cannot be relied on.
    const int number = index[size_t(line)];
    if (number < 0) {
        *current = -1;
        return false;
    }
    // Several lines may be asked for in a row from the same frame; it is then still in place and
    // is not read again.
    if (number == *current)
        return true;
    *current = -1;
    const uint64_t size = frame->GetNominalSize();
    if (m_framesDirect) {
        const uint64_t offset = uint64_t(number) * size;
        // The remaining length is compared instead of offset + size, which could overflow. With
        // 1000-byte frames in a file of 2500 bytes, frame 1 fits (1500 left), but frame 2 at 2000
        // has only 500 left and is refused.
        if (size == 0 || size > kMaxCachedFrameBytes || offset > m_fileLength || size > m_fileLength - offset)
            return false;
        // The shared cache serves a single reader; each thread that reads at the same time needs a
        // cache and a frame of its own.
        if (!cache)
            cache = &m_cache;
        const size_t slots = std::clamp<size_t>(cache->slotCount, 1, 4096);
        // A new slot count or frame size changes where every slot begins, so the old content is
        // dropped as a whole.
        if (cache->numbers.size() != slots || cache->bytes.size() != size * slots) {
            cache->bytes.assign(size * slots, 0);
            cache->numbers.assign(slots, -1);
        }
        // Each frame has exactly one slot it may use. With 64 slots, neighbouring frames never
        // collide, while frames 5 and 69 both go to slot 5 and push each other out.
        const size_t slot = size_t(number) % slots;
        uint8_t* bytes = cache->bytes.data() + slot * size;
        if (cache->numbers[slot] != number) {
            // The slot is marked empty before its bytes are overwritten, so a read that breaks off
            // halfway cannot later be taken for the old or the new frame.
            cache->numbers[slot] = -1;
            // pread keeps no file position, so readers on several threads share the file.
            uint64_t done = 0;
            // One call may deliver fewer bytes than asked for, so reading goes on until the frame
            // is whole; an error or the end of the file gives up.
            while (done < size) {
                const ssize_t n =
                    ::pread(file.GetDescriptor(), bytes + done, size_t(size - done), off_t(offset + done));
                if (n <= 0)
                    return false;
                done += uint64_t(n);
            }
            cache->numbers[slot] = number;
        }
        // The frame looks at the slot's bytes instead of holding a copy, so its content lasts only
        // until another frame takes the slot or the cache is set up anew.
        frame->Attach(bytes, size, false, true);
        *current = number;
        return true;
    }
    bool ok = false;
    try {
        ok = pass->ReadScanLine(file, line, *frame);
    } catch (const plat::FileException&) {
        // A read error counts like an unreadable line: the caller gets false, and *current is
        // still -1 from above.
        ok = false;
    }
    if (ok)
        *current = number;
    return ok;
}

void CPolarOrbiterProjectedExporterSource::ClosePassReader(plat::File& file,
                                                           std::unique_ptr<CDataUnit>& frame)
{
    // The frame may be looking into the cache: it goes first.
    frame.reset();
    m_cache = TFrameCache();
    m_fileLength = 0;
    // Until another reader is opened, WorkersFor answers one worker for work that reads frames.
    m_framesDirect = false;
    if (file.IsOpen())
        file.Close();
}

int CPolarOrbiterProjectedExporterSource::WorkersFor(int rows, bool readsFrames) const
{
    // Frames that go through the pass file are read by one worker only. m_framesDirect is set by
    // OpenPassReader, so the pass must be opened before this is asked for frame-reading work.
    if (readsFrames && !m_framesDirect)
        return 1;
    return ChooseExportWorkers(m_workers, rows);
}

// ------------------------------------------------------------------ exporter

CPolarOrbiterProjectedExporter::CPolarOrbiterProjectedExporter(const std::string& tempFolder)
    : CProjectedExporter(tempFolder)
{
}

CPolarOrbiterProjectedExporter::~CPolarOrbiterProjectedExporter() = default;

void CPolarOrbiterProjectedExporter::SetWorkerCount(int workers)
{
    // Source and sink share the same count, since both do their work in parallel rows at different
    // stages of a run.
    if (CPolarOrbiterProjectedExporterSource* source = GetPolarSource())
        source->SetWorkerCount(workers);
    if (m_sink)
        m_sink->SetWorkerCount(workers);
}

CPolarOrbiterProjectedExporterSource* CPolarOrbiterProjectedExporter::GetPolarSource() const
{
    // Null when there is no source or it is of another kind; callers have to test for it.
    return dynamic_cast<CPolarOrbiterProjectedExporterSource*>(m_source.get());
}

bool CPolarOrbiterProjectedExporter::Run(const TPolarAcquisition* acquisition, CNavigation* passNavigation,
                                         CProjectedExporterSettings* settings,
                                         CCartographicNavigation* target, IProjectedExportProgress* progress,
                                         bool reset)
{
    m_error.clear();
    CPolarOrbiterProjectedExporterSource* source = GetPolarSource();
    if (!source || !m_sink)
        return false;
    if (progress && settings) {
        // Three products with the additional planes make 3 + 1 + 2 = 6 parts. Products count only
        // when raw or calibrated values are wanted, and the additional planes share one part, in
        // step with the single NextPart at the end of Build.
        const int products = settings->m_raw || settings->m_calibrated ? settings->GetProductCount() : 0;
        progress->SetParts(products + (settings->m_additional ? 1 : 0) + 2, true);
    }
    // Throws away grids that would otherwise be reused when the geometry key still matches.
    if (reset)
        source->Reset();
    source->SetTempFolder(m_tempFolder);
    m_sink->SetTempFolder(m_tempFolder);
    // A sink that writes planes as they are made has its output open before the build.
    if (!m_sink->BeginRows(settings, target)) {
        m_error = m_sink->GetErrorText();
        return false;
    }
    // The planes of a build that fails stay with the sink until the next build.
    if (!source->Build(acquisition, passNavigation, settings, target, m_sink.get(), progress)) {
        // Cancellation is told by false with an empty error text, so the caller can tell it from a
        // failure.
        m_error = progress && progress->IsCancelled() ? std::string() : source->GetErrorText();
        m_sink->EndRows();
        return false;
    }
    // A build may finish although the user cancelled during its last steps; nothing is written in
    // that case.
    if (progress && progress->IsCancelled()) {
        m_sink->EndRows();
        return false;
    }
    m_sink->SetStationDescription(m_stationDescription);
    if (progress)
        progress->SetStatusText(plat::Format("Creating %s file...", GetTitle().c_str()));
    const bool ok = m_sink->Write(settings, target, progress);
    if (!ok)
        m_error = progress && progress->IsCancelled() ? std::string() : m_sink->GetErrorText();
    // The planes are released whether or not the file was written, and the error text has been
    // copied from the sink before this.
    m_sink->DeletePlanes();
    return ok;
}

bool CPolarOrbiterProjectedExporter::RunWithMapOption(const TPolarAcquisition* acquisition,
                                                      CNavigation* passNavigation,
                                                      CProjectedExporterSettings* settings,
                                                      IProjectedExportProgress* progress, bool reset,
                                                      const std::string& mapOptionsFolder)
{
    if (!settings)
        return false;
    CReprojectionDefinition definition;
    if (!CMapOptionStore::LoadByName(definition, settings->m_mapOption, mapOptionsFolder, nullptr, &m_error))
        return false;
    // The definition lives only for this call, so the target pointer kept by the source must not
    // be used after it. Grids can still be reused by a later call, because the key is made from
    // the map's values.
    return Run(acquisition, passNavigation, settings, &definition.Navigation, progress, reset);
}

bool CPolarOrbiterProjectedExporter::Preview(const TPolarAcquisition* acquisition,
                                             CNavigation* passNavigation,
                                             CProjectedExporterSettings* settings,
                                             CCartographicNavigation* target, IProjectedPreviewTarget* image,
                                             IProjectedExportProgress* progress, bool reset)
{
    m_error.clear();
    CPolarOrbiterProjectedExporterSource* source = GetPolarSource();
    if (!source || !image)
        return false;
    if (progress)
        progress->SetParts(2, true);
    if (reset)
        source->Reset();
    source->SetTempFolder(m_tempFolder);
    // Redrawing is off while the image changes and is switched on again below on success and
    // failure alike; a return added in between would leave the image frozen.
    image->SetRedraw(false);
    const bool ok = source->Preview(acquisition, passNavigation, settings, target, image, progress);
    image->ResetScrollPosition();
    image->SetRedraw(true);
    if (!ok)
        m_error = source->GetErrorText();
    return ok;
}

bool CPolarOrbiterProjectedExporter::PreviewWithMapOption(const TPolarAcquisition* acquisition,
                                                          CNavigation* passNavigation,
                                                          CProjectedExporterSettings* settings,
                                                          IProjectedPreviewTarget* image,
                                                          IProjectedExportProgress* progress, bool reset,
                                                          const std::string& mapOptionsFolder)
{
    if (!settings)
        return false;
    CReprojectionDefinition definition;
    if (!CMapOptionStore::LoadByName(definition, settings->m_mapOption, mapOptionsFolder, nullptr, &m_error))
        return false;
    // As in RunWithMapOption, the target ends with this call; whatever needs the map must happen
    // within Preview.
    return Preview(acquisition, passNavigation, settings, &definition.Navigation, image, progress, reset);
}

int GetProductChannel(const std::string& product)
{
    // Reads the leading number and makes it zero-based: "1" gives 0 and "3B" gives 2. A text
    // without a leading number, also an empty one, gives -1, which DrawPreview takes as no
    // channel.
    return std::atoi(product.c_str()) - 1;
}

bool CPolarOrbiterProjectedExporterSource::DrawPreview(CTiledImage* canvas,
                                                       const CProjectedExporterSettings& settings,
                                                       const CImageStatistics& statistics, int channelCount,
                                                       const std::function<const CAVHRRLine*(CPoint)>& lineAt,
                                                       bool keepDrawing)
{
    struct Colour {
        int channel;
        TChannelLimits limits;
    } colours[3];
    const std::string* products[3] = {&settings.m_previewRedProduct, &settings.m_previewGreenProduct,
                                      &settings.m_previewBlueProduct};
    for (int i = 0; i < 3; ++i) {
        colours[i].channel = GetProductChannel(*products[i]);
        // A product without a valid channel or without usable limits switches that colour off, and
        // it stays 0 in each pixel; the preview itself goes on.
        if (colours[i].channel < 0 || colours[i].channel >= channelCount ||
            !ComputeChannelLimits(statistics, colours[i].channel, 0.0075, &colours[i].limits, nullptr))
            colours[i].channel = -1;
    }
    Status("Creating preview...");
    // Needs the finished position grid of CreateGrids and the target it was built for, since the
    // width comes from the one and the height from the other.
    const int width = m_positions.GetWidth(), height = m_target->GetRawHeight();
    bool ok = true, cancelled = false;
    for (int r = 0; r < height; ++r) {
        const CPoint* row = m_positions.GetRow(r, true);
        if (!row) {
            // Only the first unreadable row is reported; with keepDrawing the later rows are still
            // drawn, but the answer remains false.
            if (ok)
                m_error = plat::Format("Row %d of the scan position grid could not be read", r);
            ok = false;
            if (!keepDrawing)
                break;
        }
        canvas->BeginCacheScope();
        for (int c = 0; row && c < width; ++c) {
            const CPoint p = row[c];
            // The point is the frame sample and scan line in recording order. Where there is no
            // position or no line, the canvas keeps the pixel it had.
            const CAVHRRLine* line = p.x == grid::kNoData ? nullptr : lineAt(p);
            if (!line)
                continue;
            uint32_t rgb[3] = {0, 0, 0};
            for (int i = 0; i < 3; ++i)
                if (colours[i].channel >= 0)
                    rgb[i] =
                        std::min<uint32_t>(line->GetSample(p.x, colours[i].channel, colours[i].limits.minimum,
                                                           colours[i].limits.divisor),
                                           255);
            // The top byte makes the pixel opaque; red 10, green 20 and blue 30 give 0xFF0A141E.
            canvas->SetPixelRGB(c, r, 0xFF000000u | rgb[0] << 16 | rgb[1] << 8 | rgb[2]);
        }
        canvas->EndCacheScope(true, false);
        if (m_progress) {
            m_progress->OnProgress(double(r) / height);
            if (m_progress->IsCancelled()) {
                cancelled = true;
                break;
            }
        }
    }
    canvas->FlushTileCache(!cancelled, false);
    // The automatic enhancement works from the whole image, so a partly drawn one is left as it
    // is.
    if (ok && !cancelled) {
        Status("Enhancing preview...");
        TImageEnhancement enhancement;
        enhancement.Reset();
        CEnhancementEngine::AutoEnhanceTiledImage(enhancement, 1, canvas, nullptr, 0, nullptr);
        if (m_progress)
            m_progress->OnProgress(1.0);
    }
    // Cancelling is not counted as a failure here: the answer stays true if all rows up to then
    // were read, so a caller has to ask the progress object.
    return ok;
}
