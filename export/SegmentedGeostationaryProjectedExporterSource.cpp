#include "export/SegmentedGeostationaryProjectedExporterSource.h"

#include "calibration/Calibration.h"
#include "calibration/SunNormalisation.h"
#include "core/RawDataSource.h"
#include "documents/ImageCharacteristics.h"
#include "documents/ImageEnhancement.h"
#include "documents/TiledImage.h"
#include "export/ProjectedExporterSettings.h"
#include "export/ProjectedExporters.h"
#include "geostationary/AvailableDataNodes.h"
#include "geostationary/LargeBuffer.h"
#include "navigation/CartographicNavigation.h"
#include "navigation/Navigation.h"
#include "platform/base/Format.h"
#include "polar/AcquiredFile.h"
#include "processing/EnhancementEngine.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The rows the export works on at once: about a million cells, and no more than this many rows.
constexpr size_t kBandCells = size_t(1) << 20;
constexpr int kBandRows = 16;

// Cells of one band that are all written before any is read, in the band's one block of memory
// (its pages are first touched by the workers that fill them, never by a clearing pass).
template <typename T>
class TUntouched {
public:
    void Place(T* cells, size_t count)
    {
        m_cells = count ? cells : nullptr;
        m_size = count;
    }
    T* data() { return m_cells; }
    const T* data() const { return m_cells; }
    T& operator[](size_t i) { return m_cells[i]; }
    size_t size() const { return m_size; }

private:
    T* m_cells = nullptr;
    size_t m_size = 0;
};

// Moves the target's pixels by the offsets while it lives, and back to none after.
class TCropOffsets {
public:
    TCropOffsets(CNavigation* target, int x, int y) : m_target(target)
    {
        m_target->m_cropColumnOffset = x;
        m_target->m_cropLineOffset = y;
    }
    ~TCropOffsets()
    {
        m_target->m_cropColumnOffset = 0;
        m_target->m_cropLineOffset = 0;
    }
    TCropOffsets(const TCropOffsets&) = delete;
    TCropOffsets& operator=(const TCropOffsets&) = delete;

private:
    CNavigation* m_target;
};

// Workers that stay up through a channel's export and take the items of one step at a time:
// the steps run in turn, each on all the workers, the caller being worker 0. Between steps the
// workers sleep on a condition (no spinning): a step wakes them once, and the last one done
// wakes the caller.
class TCrew {
public:
    explicit TCrew(int workers)
    {
        for (int k = 1; k < workers; ++k) {
            try {
                m_threads.emplace_back([this, k] { Serve(size_t(k)); });
            } catch (const std::system_error&) {
                // No thread to be had: the steps go on with the workers there are.
                break;
            }
        }
    }
    ~TCrew()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_start.notify_all();
        for (std::thread& t : m_threads)
            t.join();
    }
    TCrew(const TCrew&) = delete;
    TCrew& operator=(const TCrew&) = delete;

    // Items [0, count) of work, each once, on any worker; back when all are done.
    void Run(int count, const std::function<void(size_t, int)>& work)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_work = &work;
            m_count = count;
            m_next = 0;
            m_busy = int(m_threads.size());
            ++m_step;
        }
        if (!m_threads.empty())
            m_start.notify_all();
        Take(0);
        std::unique_lock<std::mutex> lock(m_mutex);
        m_done.wait(lock, [this] { return m_busy == 0; });
    }

private:
    void Serve(size_t k)
    {
        uint64_t seen = 0;
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_start.wait(lock, [&] { return m_stop || m_step != seen; });
                if (m_stop)
                    return;
                seen = m_step;
            }
            Take(k);
            std::lock_guard<std::mutex> lock(m_mutex);
            if (--m_busy == 0)
                m_done.notify_one();
        }
    }
    void Take(size_t k)
    {
        for (int item = m_next++; item < m_count; item = m_next++)
            (*m_work)(k, item);
    }

    std::mutex m_mutex;
    std::condition_variable m_start, m_done;
    std::vector<std::thread> m_threads;
    const std::function<void(size_t, int)>* m_work = nullptr;
    int m_count = 0;
    std::atomic<int> m_next{0};
    int m_busy = 0;
    uint64_t m_step = 0;
    bool m_stop = false;
};

} // namespace

// ------------------------------------------------------------------ source

CSegmentedGeostationaryProjectedExporterSource::CSegmentedGeostationaryProjectedExporterSource(
    const std::string& name, const std::string& tempFolder)
    : CGeostationaryProjectedExporterSource(name, tempFolder)
{
}

CSegmentedGeostationaryProjectedExporterSource::~CSegmentedGeostationaryProjectedExporterSource()
{
    ReleaseSegments();
}

bool CSegmentedGeostationaryProjectedExporterSource::Reset()
{
    m_channel = nullptr;
    m_channelNavigation.reset();
    m_calibration.reset();
    ReleaseSegments();
    return CGeostationaryProjectedExporterSource::Reset();
}

std::unique_ptr<CSegmentedProjectedExporterSegment>
CSegmentedGeostationaryProjectedExporterSource::CreateSegment()
{
    return nullptr;
}

int CSegmentedGeostationaryProjectedExporterSource::GetLoadedSegmentCount() const
{
    int n = 0;
    for (const auto& [number, segment] : m_segments)
        n += segment->IsLoaded() ? 1 : 0;
    return n;
}

bool CSegmentedGeostationaryProjectedExporterSource::LoadChannelNavigation()
{
    m_channelNavigation.reset();
    if (!m_channel)
        return false;
    // The raw positions the segments' own navigations index by: a copy of a
    // filed segment's navigation gives them exactly; the side file of the
    // catalogue stands in when no segment carries one.
    if (CAvailableDataSegment* segment = FirstFiledSegment(m_channel); segment && segment->GetNavigation()) {
        m_channelNavigation = CreateNavigationOfSameType(segment->GetNavigation());
        if (m_channelNavigation)
            m_channelNavigation->Assign(*segment->GetNavigation());
    }
    if (!m_channelNavigation && !m_channel->m_navigationPath.empty()) {
        try {
            m_channelNavigation = LoadNavigationFromFile(m_channel->m_navigationPath);
        } catch (...) {
            m_channelNavigation.reset();
        }
    }
    if (!m_channelNavigation)
        return false;
    m_channelNavigation->m_subsampling = 1.0;
    m_channelNavigation->m_columnScale = 1.0;
    m_channelNavigation->m_lineScale = 1.0;
    return true;
}

bool CSegmentedGeostationaryProjectedExporterSource::CreateChannelCalibration()
{
    m_calibration = ::CreateChannelCalibration(m_channel, std::string(), false, m_catalogue);
    return m_calibration != nullptr;
}

std::vector<CSegmentedGeostationaryProjectedExporterSource::TNavigationCopies>
CSegmentedGeostationaryProjectedExporterSource::CopyNavigations(int workers) const
{
    std::vector<TNavigationCopies> crew(size_t(std::max(workers, 1)));
    for (TNavigationCopies& copies : crew) {
        copies.target = CreateNavigationOfSameType(m_target);
        copies.channel = CreateNavigationOfSameType(m_channelNavigation.get());
        if (!copies.target || !copies.channel)
            return {};
        copies.target->Assign(*m_target);
        copies.channel->Assign(*m_channelNavigation);
    }
    return crew;
}

bool CSegmentedGeostationaryProjectedExporterSource::BuildPositionGrid(
    const CTiePointPositions::TRunner& run,
    const std::vector<std::pair<CNavigation*, CNavigation*>>& navigations)
{
    if (!m_gridsReady || !m_channelNavigation || !m_channel || !m_target)
        return false;
    Status(plat::Format("Reprojecting %s...", m_channel->m_name.c_str()));
    const int width = m_target->GetRawWidth(), height = m_target->GetRawHeight();
    m_positionRow.assign(size_t(std::max(width, 0)), CPoint());
    // The places are the first half of a channel's part; a cancel stops before its samples.
    bool cancelled = false;
    const auto rowsDone = [&](int done, int count) {
        if (!m_progress)
            return true;
        m_progress->OnProgress(0.5 * done / count);
        cancelled = m_progress->IsCancelled();
        return !cancelled;
    };
    if (!m_tiePositions.Prepare(m_target, m_channelNavigation.get(), width, height, m_tieSpacing, run,
                                navigations, rowsDone)) {
        if (!cancelled)
            m_error = "The map has no cells";
        return false;
    }
    if (m_progress) {
        m_progress->OnProgress(0.5);
        if (m_progress->IsCancelled())
            return false;
    }
    return true;
}

bool CSegmentedGeostationaryProjectedExporterSource::LoadSegments()
{
    ReleaseSegments();
    if (!m_channel)
        return false;
    bool ok = true, limitsSeen = false;
    // Every segment of one channel has the same columns and bits; one that
    // differs belongs to another channel (a misfiled or renamed file), and
    // its samples would be read at the wrong places: it is left out, and its
    // lines export as no data.
    int columns = 0, bits = 0;
    for (auto& [number, segment] : m_channel->GetSegments()) {
        if (!segment || !segment->GetFile())
            continue;
        CAcquiredFile* file = segment->GetFile();
        const int c = file->GetColumns("", true), b = file->GetBitsPerPixel("", true);
        if (columns == 0) {
            columns = c;
            bits = b;
        } else if (c != columns || b != bits) {
            m_notice = plat::Format("Segment %d of %s is not of the channel's size and was left out", number,
                                    m_channel->m_name.c_str());
            continue;
        }
        std::unique_ptr<CSegmentedProjectedExporterSegment> object = CreateSegment();
        if (!object)
            continue;
        if (!object->Initialise(number, m_channel, segment.get(), m_outputBits)) {
            ok = false;
            continue;
        }
        CNavigation* navigation = segment->GetNavigation();
        TSegmentLimits limits;
        if (navigation && navigation->GetRawLineRange(&limits.first, &limits.last)) {
            m_limits[number] = limits;
            if (!limitsSeen) {
                m_linesDescending = limits.last < limits.first;
                limitsSeen = true;
            }
        }
        m_segments[number] = std::move(object);
    }
    return ok;
}

void CSegmentedGeostationaryProjectedExporterSource::ReleaseSegments()
{
    m_segments.clear();
    m_limits.clear();
    m_linesDescending = false;
}

bool CSegmentedGeostationaryProjectedExporterSource::FindSegmentForLine(int line, int* number) const
{
    for (const auto& [n, limits] : m_limits) {
        const bool inside = m_linesDescending ? (limits.last <= line && line <= limits.first)
                                              : (limits.first <= line && line <= limits.last);
        if (inside) {
            if (number)
                *number = n;
            return true;
        }
    }
    return false;
}

const CSegmentedProjectedExporterSegment*
CSegmentedGeostationaryProjectedExporterSource::SegmentForLine(int line, TSegmentCache* cache) const
{
    if (cache->first <= line && line <= cache->last)
        return cache->segment;
    // The neighbouring cells of a row mostly lie in one segment: its lines are
    // remembered, and the catalogue of segments searched only on leaving them.
    cache->first = cache->last = line;
    cache->segment = nullptr;
    cache->number = -1;
    // As FindSegmentForLine: the first segment in order whose lines hold it; the lines
    // remembered are those no segment before it holds.
    int low = INT32_MIN, high = INT32_MAX;
    for (const auto& [n, limits] : m_limits) {
        const int first = m_linesDescending ? limits.last : limits.first;
        const int last = m_linesDescending ? limits.first : limits.last;
        if (first <= line && line <= last) {
            auto found = m_segments.find(n);
            cache->first = std::max(first, low);
            cache->last = std::min(last, high);
            cache->segment = found == m_segments.end() ? nullptr : found->second.get();
            cache->number = n;
            break;
        }
        if (first <= last && last < line)
            low = std::max(low, last + 1);
        else if (first <= last && first > line)
            high = std::min(high, first - 1);
    }
    return cache->segment;
}

bool CSegmentedGeostationaryProjectedExporterSource::PrepareLine(const CPoint* positions, int count)
{
    if (!m_channel || !m_channelNavigation || !positions)
        return false;
    std::set<int> needed;
    TSegmentCache cache;
    for (int c = 0; c < count; ++c) {
        const CPoint p = positions[c];
        if (p.x == grid::kNoData || (cache.first <= p.y && p.y <= cache.last))
            continue;
        SegmentForLine(p.y, &cache);
        if (cache.number >= 0)
            needed.insert(cache.number);
    }
    HoldSegments(needed);
    return true;
}

void CSegmentedGeostationaryProjectedExporterSource::HoldSegments(const std::set<int>& needed)
{
    for (auto& [number, segment] : m_segments)
        if (!needed.count(number))
            segment->FreeData();
    for (int number : needed) {
        auto found = m_segments.find(number);
        if (found != m_segments.end() && !found->second->IsLoaded())
            found->second->LoadData();
    }
    m_mostLoaded = std::max(m_mostLoaded, GetLoadedSegmentCount());
}

bool CSegmentedGeostationaryProjectedExporterSource::Build(
    CAvailableDataTime* image, CProjectedExporterSettings* settings, CCartographicNavigation* target,
    CProjectedExporterSink* sink, CXRITSegmentFinder* catalogue, IProjectedExportProgress* progress)
{
    m_outputBits = 16;
    m_mostLoaded = 0;
    if (!CGeostationaryProjectedExporterSource::Build(image, settings, target, sink, catalogue, progress))
        return false;
    // The cells' places are worked out below, from the map moved by the nudge as the grids were.
    TCropOffsets nudge(target, -settings->m_nudgeX, -settings->m_nudgeY);
    const bool makeRaw = settings->m_raw, makeCalibrated = settings->m_calibrated;
    bool ok = true, cancelled = false;
    std::string product;
    for (bool more = settings->GetFirstProduct(product); more && ok && !cancelled;
         more = settings->GetNextProduct(product)) {
        if (!makeRaw && !makeCalibrated)
            break;
        if (makeCalibrated && !m_solarZenith.HasBuffer()) {
            m_error = "The solar zenith grid is missing";
            ok = false;
            break;
        }
        CGrid<uint16_t> counts;
        CGrid<double> values;
        counts.SetFolder(m_tempFolder);
        values.SetFolder(m_tempFolder);
        CAvailableDataProduct* channel = nullptr;
        if (m_channel && m_channel->m_name != product)
            m_calibration.reset();
        m_channel = nullptr;
        // Compressed segments hold no samples to read as they lie: a file of
        // nothing but no data would be no export of them.
        if (image->FindProduct(product, &channel) && channel) {
            for (const auto& [number, segment] : channel->GetSegments()) {
                CAcquiredFile* file = segment ? segment->GetFile() : nullptr;
                if (segment && (segment->m_compressed || (file && file->IsCompressed(true)))) {
                    m_error = plat::Format("The segments of %s are compressed", product.c_str());
                    ok = false;
                    break;
                }
            }
            if (!ok)
                break;
        }
        channel = nullptr;
        if (!image->FindProduct(product, &channel) || !channel || (m_channel = channel, !LoadChannelNavigation())) {
            // A channel the slot lacks, or cannot place, gives no planes.
            if (m_progress) {
                m_progress->OnProgress(1.0);
                m_progress->NextPart();
            }
            continue;
        }
        if (makeCalibrated && !CreateChannelCalibration()) {
            // The plane still takes its place in the file, so that the planes stay where the
            // chosen products put them; its name says it holds no value, and so does the run.
            m_notice += plat::Format(
                "%sNo calibration could be made for %s: its calibrated plane is named \"Uncalibrated\" and "
                "holds no data",
                m_notice.empty() ? "" : ".\n", product.c_str());
        }
        const bool valued = makeCalibrated;
        const int width = m_target->GetRawWidth(), height = m_target->GetRawHeight();
        // The workers stay up through the channel: they work out its tie cells, then its bands of
        // rows, each worker with its own copies of the navigations (which keep state). As many
        // workers as the sink prepares its rows with.
        const int workers = ChooseExportWorkers(m_sink ? m_sink->GetWorkerCount() : 0, height);
        std::vector<TNavigationCopies> copies;
        try {
            copies = CopyNavigations(workers);
        } catch (const std::bad_alloc&) {
            copies.clear();
        }
        if (copies.empty()) {
            m_error = "The navigations could not be copied";
            ok = false;
            break;
        }
        TCrew crew(int(copies.size()));
        std::vector<std::pair<CNavigation*, CNavigation*>> crewNavigations;
        for (const TNavigationCopies& c : copies)
            crewNavigations.emplace_back(c.target.get(), c.channel.get());
        if (!BuildPositionGrid(
                [&](int count, const std::function<void(size_t, int)>& work) { crew.Run(count, work); },
                crewNavigations)) {
            ok = false;
            break;
        }
        const auto describe = [&](int kind) {
            CProjectedExporterPlane plane;
            plane.wavelength = channel->m_wavelength;
            plane.deleteFile = true;
            plane.kind = kind;
            if (kind == kPlaneCounts) {
                plane.name = plat::Format("%s - raw", product.c_str());
                plane.unit = kPlaneUnitNone;
            } else if (!m_calibration) {
                plane.name = plat::Format("%s - Uncalibrated", product.c_str());
                plane.unit = kPlaneUnitNone;
            } else {
                const int unitKind = m_calibration->GetUnitKind();
                const std::string type = CImageCharacteristics::GetCalibrationTypeName(unitKind, false, true);
                // Visible values are divided by the cosine of the sun zenith (above 100 % at a low
                // sun): the band says so, as the polar exports' bands do.
                const bool normalised = IsSunNormalised(m_calibration.get());
                plane.name = plat::Format("%s - %s", product.c_str(),
                                          (normalised ? GetSunNormalisedName(type) : type).c_str());
                if (normalised)
                    plane.note = GetSunNormalisationNote(
                        CImageCharacteristics::GetCalibrationTypeName(unitKind, false, false));
                plane.unit = GetPlaneUnitOfCalibration(unitKind, 0);
            }
            return plane;
        };
        // A sink that writes rows in place takes them as they are made when one channel is
        // exported: its planes are then known before any row (with more channels, the planes of
        // each are known only once it is reached, and go through plane files).
        const bool direct = m_sink->TakesRows() && settings->GetProductCount() == 1;
        const int countPlane = direct && makeRaw ? m_sink->AddRowPlane(describe(kPlaneCounts)) : -1;
        const int valuePlane = direct && valued ? m_sink->AddRowPlane(describe(kPlaneValues)) : -1;
        if (direct && ((makeRaw && countPlane < 0) || (valued && valuePlane < 0))) {
            m_error = "A plane could not be handed over";
            ok = false;
            break;
        }
        if (!direct &&
            ((makeRaw && !counts.Create(width, false)) || (valued && !values.Create(width, false)))) {
            m_error = "A plane file could not be created in \"" + m_tempFolder + "\"";
            ok = false;
            break;
        }
        if (!LoadSegments()) {
            m_error = plat::Format("A segment of %s could not be read (encrypted or damaged)", product.c_str());
            ok = false;
            break;
        }
        // A band of rows at a time: the segments its positions reach are loaded, and its samples
        // read, while the workers work out the next band's positions. The workers read the
        // samples too when only counts are asked for; the calibration is one object, and
        // calibrates in turn.
        const int band = std::clamp(int(kBandCells / size_t(std::max(width, 1))), 1, kBandRows);
        TUntouched<CPoint> positions[2];
        TUntouched<uint16_t> bandCounts;
        TUntouched<double> bandValues;
        TUntouched<float> samples;
        // The band's buffers lie in one block, each on a cache line of its own.
        const size_t bandCells = size_t(band) * size_t(width);
        const auto lines = [](size_t bytes) { return (bytes + 63) / 64 * 64; };
        const size_t pointBytes = lines(bandCells * sizeof(CPoint)), countBytes = lines(bandCells * sizeof(uint16_t)),
                     valueBytes = lines(bandCells * sizeof(double)), sampleBytes = lines(bandCells * sizeof(float));
        const size_t blockBytes = 2 * pointBytes + (makeRaw ? countBytes : 0) + (valued ? valueBytes : 0) +
                                  (direct ? sampleBytes : 0);
        CLargeBuffer bandBlock;
        if (!bandBlock.Allocate(blockBytes)) {
            m_error = "There is not enough memory for the map's positions";
            ok = false;
            break;
        }
        {
            size_t at = 0;
            for (TUntouched<CPoint>& set : positions) {
                set.Place(bandBlock.As<CPoint>(at), bandCells);
                at += pointBytes;
            }
            bandCounts.Place(bandBlock.As<uint16_t>(at), makeRaw ? bandCells : 0);
            at += makeRaw ? countBytes : 0;
            bandValues.Place(bandBlock.As<double>(at), valued ? bandCells : 0);
            at += valued ? valueBytes : 0;
            samples.Place(bandBlock.As<float>(at), direct ? bandCells : 0);
        }
        // With counts alone handed straight to the sink, the workers write the sink's samples too.
        const bool countsAhead = direct && countPlane >= 0 && !valued;
        // Each worker notes the segments the rows it places reach.
        std::vector<std::set<int>> reached(copies.size());
        const auto locate = [&](size_t k, int r, int first, TUntouched<CPoint>& set) {
            CPoint* row = set.data() + size_t(r - first) * size_t(width);
            m_tiePositions.Row(r, row, nullptr, nullptr, copies[k].target.get(), copies[k].channel.get());
            TSegmentCache cache;
            for (int c = 0; c < width; ++c) {
                const CPoint p = row[c];
                if (p.x == grid::kNoData || (cache.first <= p.y && p.y <= cache.last))
                    continue;
                SegmentForLine(p.y, &cache);
                if (cache.number >= 0)
                    reached[k].insert(cache.number);
            }
        };
        const auto holdReached = [&] {
            std::set<int> needed;
            for (std::set<int>& numbers : reached) {
                needed.insert(numbers.begin(), numbers.end());
                numbers.clear();
            }
            HoldSegments(needed);
        };
        // Whether any cell of the channel holds a count, so that the run can say when the
        // channel's segments do not reach the map at all.
        std::atomic<bool> countsHeld{false};
        // Every cell is written: a cell without a sample is no data, never what the buffers held
        // from the band before.
        const auto sampleRow = [&](int r, int first, const TUntouched<CPoint>& set) {
            const size_t at = size_t(r - first) * size_t(width);
            const CPoint* row = set.data() + at;
            // Counts handed to the sink as samples at once need no band of counts besides.
            uint16_t* outCounts = makeRaw && !countsAhead ? bandCounts.data() + at : nullptr;
            float* outSamples = countsAhead ? samples.data() + at : nullptr;
            double* outValues = valued ? bandValues.data() + at : nullptr;
            const bool calibrating = valued && m_calibration;
            const double* zenith = calibrating ? m_solarZenith.GetRow(r, true) : nullptr;
            if (calibrating && !zenith)
                return false;
            TSegmentCache cache;
            // Neighbouring cells mostly fall on one line of one segment: its run is found once.
            CSegmentedProjectedExporterSegment::TLineRun run;
            // The raw count at a cell's position off the current run, -1 where there is none: the
            // cell's segment and run are found (once per line mostly).
            const auto rawOffRun = [&](const CPoint p) {
                const CSegmentedProjectedExporterSegment* segment = SegmentForLine(p.y, &cache);
                if (!segment)
                    return -1;
                if (segment->FindLineRun(p.x, p.y, &run))
                    return segment->RunValue(run, p.x);
                uint16_t raw = 0, sample = 0;
                return segment->GetSample(p.x, p.y, &sample, &raw) ? int(raw) : -1;
            };
            // The raw count at a cell's position, -1 where there is none. Kept inline in both loops:
            // left to itself the compiler called it for every cell, a tenth of the export's time.
            const auto rawAt = [&](const CPoint p) __attribute__((always_inline)) {
                if (p.x == grid::kNoData)
                    return -1;
                if (p.y == run.line && run.first <= p.x && p.x <= run.last)
                    return run.segment->RunValue(run, p.x);
                return rawOffRun(p);
            };
            bool rowCounts = false;
            if (outSamples && !outCounts && !outValues) {
                // Counts alone, straight to the sink's samples.
                for (int c = 0; c < width; ++c) {
                    const int found = rawAt(row[c]);
                    const bool held = found >= 0 && found != kNoCount;
                    outSamples[c] = held ? float(found) : kExportNoDataValue;
                    rowCounts |= held;
                }
                if (rowCounts)
                    countsHeld.store(true, std::memory_order_relaxed);
                return true;
            }
            for (int c = 0; c < width; ++c) {
                double value = kNaN;
                const int found = rawAt(row[c]);
                const bool have = found >= 0;
                const uint16_t raw = have ? uint16_t(found) : 0;
                if (have && calibrating &&
                    (!m_calibration->CalibratePixel(raw, zenith[c], &value, 0) || !std::isfinite(value)))
                    value = kNaN;
                if (outCounts)
                    outCounts[c] = have ? raw : kNoCount;
                if (outSamples)
                    outSamples[c] = ExportSample(have ? raw : kNoCount);
                // Without a calibration no cell holds a value: the plane is no data throughout, so
                // that a reader taking values and not names reads none.
                if (outValues)
                    outValues[c] = calibrating && have ? value : kNaN;
                rowCounts |= have && raw != kNoCount;
            }
            if (rowCounts)
                countsHeld.store(true, std::memory_order_relaxed);
            return true;
        };
        // Rows [first, first + rows) of a plane handed to the sink as they lie in the band (the
        // counts alone are made ready by the workers that sample them).
        std::atomic<bool> put{true};
        const auto putRows = [&](int plane, int first, int rows, size_t at, float* out) {
            const size_t cells = size_t(rows) * size_t(width);
            if (!countsAhead)
                for (size_t i = 0; i < cells; ++i)
                    out[i] = plane == countPlane ? ExportSample(bandCounts[at + i]) : ExportSample(bandValues[at + i]);
            if (!m_sink->PutRows(plane, first, rows, out))
                put = false;
        };
        const int firstRows = std::min(band, height);
        crew.Run(firstRows, [&](size_t k, int item) { locate(k, item, 0, positions[0]); });
        holdReached();
        for (int first = 0, slot = 0; first < height && ok && !cancelled; first += band, slot ^= 1) {
            const int rows = std::min(band, height - first), next = first + rows;
            const int nextRows = std::min(band, height - next);
            TUntouched<CPoint>&here = positions[slot], &ahead = positions[slot ^ 1];
            // Without values the workers read the samples too.
            const int sampled = valued ? 0 : rows;
            crew.Run(sampled + nextRows, [&](size_t k, int item) {
                if (item < sampled) {
                    sampleRow(first + item, first, here);
                } else {
                    locate(k, next + item - sampled, next, ahead);
                }
            });
            for (int r = first; valued && r < next && ok; ++r)
                if (!sampleRow(r, first, here)) {
                    m_error = plat::Format("Row %d of the grids could not be read", r);
                    ok = false;
                }
            if (!ok)
                break;
            // The band's samples are read: the segments the next band reaches are held instead.
            if (nextRows > 0)
                holdReached();
            // The sink starts each write on its way to the disk: a band is handed over at once.
            if (direct) {
                for (int plane : {countPlane, valuePlane})
                    if (plane >= 0)
                        putRows(plane, first, rows, 0, samples.data());
            } else if (!direct && ((makeRaw && !counts.AppendRows(bandCounts.data(), rows)) ||
                                   (valued && !values.AppendRows(bandValues.data(), rows)))) {
                m_error = "A plane file in \"" + m_tempFolder + "\" could not be written";
                ok = false;
                break;
            }
            if (!put) {
                m_error = m_sink->GetErrorText();
                ok = false;
                break;
            }
            if (m_progress) {
                m_progress->OnProgress(0.5 + 0.5 * double(next) / height);
                if (m_progress->IsCancelled())
                    cancelled = true;
            }
        }
        ReleaseSegments();
        if (!ok || cancelled)
            break;
        // An export that succeeds with planes of nothing says so.
        if (!countsHeld.load(std::memory_order_relaxed))
            m_notice +=
                plat::Format("%sNothing of %s falls on the map: %s no data", m_notice.empty() ? "" : ".\n",
                             product.c_str(), makeRaw && valued ? "its planes hold" : "its plane holds");
        for (int kind : {kPlaneCounts, kPlaneValues}) {
            if (direct || !(kind == kPlaneCounts ? makeRaw : valued))
                continue;
            CProjectedExporterPlane plane = describe(kind);
            plane.path = kind == kPlaneCounts ? counts.Detach(true) : values.Detach(true);
            if (plane.path.empty() || !m_sink->AddPlane(plane)) {
                m_error = "A plane could not be handed over";
                ok = false;
                break;
            }
        }
        if (!ok)
            break;
        if (m_progress) {
            m_progress->OnProgress(1.0);
            m_progress->NextPart();
            if (m_progress->IsCancelled())
                cancelled = true;
        }
    }
    ReleaseSegments();
    bool finished = true;
    if (m_solarZenith.IsOpen())
        finished = m_solarZenith.Close(true);
    if (m_solarAzimuth.IsOpen())
        finished = m_solarAzimuth.Close(true) && finished;
    if (!finished && ok)
        m_error = "A solar angle grid could not be finished";
    return ok && finished;
}

bool CSegmentedGeostationaryProjectedExporterSource::Preview(
    CAvailableDataTime* image, CProjectedExporterSettings* settings, CCartographicNavigation* target,
    IProjectedPreviewTarget* control, CXRITSegmentFinder* catalogue, IProjectedExportProgress* progress)
{
    m_outputBits = 8;
    CAvailableDataProduct* channel = nullptr;
    if (!image || !settings || !image->FindProduct(settings->m_previewGreyProduct, &channel) || !channel) {
        m_error = "The slot holds no " + (settings ? settings->m_previewGreyProduct : std::string());
        return false;
    }
    if (!CGeostationaryProjectedExporterSource::Preview(image, settings, target, control, catalogue,
                                                        progress))
        return false;
    const int width = m_target->GetRawWidth(), height = m_target->GetRawHeight();
    CTiledImage* canvas = control->CreatePreviewImage(width, height);
    if (!canvas) {
        m_error = "The preview image could not be made";
        return false;
    }
    m_channel = channel;
    if (!LoadChannelNavigation()) {
        m_error = "The navigation of " + channel->m_name + " could not be loaded";
        return false;
    }
    if (!BuildPositionGrid())
        return false;
    if (!LoadSegments()) {
        m_error = "A segment of " + channel->m_name + " could not be read (encrypted or damaged)";
        ReleaseSegments();
        return false;
    }
    Status("Creating preview...");
    bool ok = true, cancelled = false;
    for (int r = 0; r < height; ++r) {
        m_tiePositions.Row(r, m_positionRow.data());
        const CPoint* row = m_positionRow.data();
        PrepareLine(row, width);
        canvas->BeginCacheScope();
        TSegmentCache cache;
        for (int c = 0; c < width; ++c) {
            const CPoint p = row[c];
            uint16_t sample = 0;
            const CSegmentedProjectedExporterSegment* segment =
                p.x != grid::kNoData ? SegmentForLine(p.y, &cache) : nullptr;
            if (!segment || !segment->GetSample(p.x, p.y, &sample, nullptr))
                continue;
            const uint32_t v = sample & 0xFF;
            canvas->SetPixelRGB(c, r, 0xFF000000u | v << 16 | v << 8 | v);
        }
        canvas->EndCacheScope(true, false);
        if (m_progress) {
            m_progress->OnProgress(0.5 + 0.5 * r / height);
            if (m_progress->IsCancelled()) {
                cancelled = true;
                break;
            }
        }
    }
    canvas->FlushTileCache(!cancelled, false);
    if (ok && !cancelled) {
        Status("Enhancing preview...");
        TImageEnhancement enhancement;
        enhancement.Reset();
        CEnhancementEngine::AutoEnhanceTiledImage(enhancement, 1, canvas, nullptr, 0, nullptr);
        if (m_progress)
            m_progress->OnProgress(1.0);
    }
    ReleaseSegments();
    return ok;
}

// ------------------------------------------------------------------ xRIT

CXRITProjectedExporterSource::CXRITProjectedExporterSource(const std::string& tempFolder)
    : CSegmentedGeostationaryProjectedExporterSource("XRIT", tempFolder)
{
}

std::unique_ptr<CSegmentedProjectedExporterSegment> CXRITProjectedExporterSource::CreateSegment()
{
    return std::make_unique<CXRITProjectedExporterSegment>();
}

CXRITProjectedExporter::CXRITProjectedExporter(int formatId, const std::string& tempFolder)
    : CGeostationaryProjectedExporter(tempFolder)
{
    m_source = std::make_unique<CXRITProjectedExporterSource>(m_tempFolder);
    m_sink = CreateProjectedExporterSink(formatId, m_tempFolder);
}

CXRITProjectedExporter::~CXRITProjectedExporter() = default;
