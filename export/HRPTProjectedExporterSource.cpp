#include "export/HRPTProjectedExporterSource.h"

#include "calibration/CalibrationArray.h"
#include "documents/ImageCharacteristics.h"
#include "documents/TiledImage.h"
#include "export/ProjectedExporterSettings.h"
#include "navigation/CartographicNavigation.h"
#include "platform/base/File.h"
#include "platform/base/Format.h"
#include "polar/HRPTFrame.h"
#include "polar/PolarDataTypes.h"
#include "polar/PolarOrbiterFile.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>
#include <thread>
#include <vector>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Map cells resampled together: a band of rows of about 16 MB of buffers.
constexpr size_t kBandCells = size_t(1) << 19;

// Whether the settings take samples of the frame held for a line; the day
// test sums a whole channel, so each line's answer is kept.
class TDayNight {
public:
    TDayNight(const CProjectedExporterSettings& settings, size_t lines)
        : m_day(settings.m_dayData), m_night(settings.m_nightData), m_state(lines, -1)
    {
    }
    bool Admitted(const CHRPTFrameBase& frame, int line)
    {
        if (m_day == m_night)
            return m_day;
        int8_t& state = m_state[size_t(line)];
        if (state < 0)
            state = frame.HoldsDayData() ? 1 : 0;
        return state ? m_day : m_night;
    }

private:
    bool m_day, m_night;
    std::vector<int8_t> m_state;
};

// A worker's view of the pass: its frame, the frame number it holds, its day test.
struct TFrameReader {
    std::unique_ptr<CDataUnit> unit; // null for the reader's own frame
    CHRPTFrameBase* frame;
    int current;
    TDayNight dayNight;
    CPolarOrbiterProjectedExporterSource::TFrameCache cache;
};

} // namespace

CHRPTProjectedExporterSource::CHRPTProjectedExporterSource(int dataType, const std::string& tempFolder)
    : CPolarOrbiterProjectedExporterSource(GetPolarDataTypeName(dataType), tempFolder), m_dataType(dataType)
{
    const int channels = dataType == 1 ? 10 : 5;
    for (int i = 1; i <= channels; ++i)
        AddChannelName(plat::Format("%d", i));
}

CHRPTProjectedExporterSource::~CHRPTProjectedExporterSource() = default;

std::string CHRPTProjectedExporterSource::RawPlaneName(int channel, const std::string& product)
{
    return plat::Format("%sAVHRR channel %s - raw", channel >= 5 ? "C-" : "", product.c_str());
}

std::string CHRPTProjectedExporterSource::CalibratedPlaneName(int channel, const std::string& product,
                                                              int unitKind)
{
    return plat::Format("%sAVHRR channel %s - %s", channel >= 5 ? "C-" : "", product.c_str(),
                        CImageCharacteristics::GetCalibrationTypeName(unitKind, false, false).c_str());
}

// With neither day nor night frames chosen no sample is taken: every plane
// would be counts of 0 passed off as data.
bool CHRPTProjectedExporterSource::RefuseNoFrameKind(const CProjectedExporterSettings* settings)
{
    if (settings && !settings->m_dayData && !settings->m_nightData) {
        m_error = "Neither day nor night data is chosen";
        return false;
    }
    return true;
}

bool CHRPTProjectedExporterSource::Build(const TPolarAcquisition* acquisition, CNavigation* passNavigation,
                                         CProjectedExporterSettings* settings,
                                         CCartographicNavigation* target, CProjectedExporterSink* sink,
                                         IProjectedExportProgress* progress)
{
    if (!RefuseNoFrameKind(settings))
        return false;
    if (!CPolarOrbiterProjectedExporterSource::Build(acquisition, passNavigation, settings, target, sink,
                                                     progress))
        return false;
    std::string product;
    if (!settings->GetFirstProduct(product))
        return true;
    CPolarOrbiterFile* pass = acquisition->front();
    const CCalibrationArray& calibrations = pass->GetSatelliteSettings().GetCalibrations();
    plat::File raw;
    std::unique_ptr<CDataUnit> unit;
    if (!OpenPassReader(pass, raw, unit))
        return false;
    auto* frame = dynamic_cast<CHRPTFrameBase*>(unit.get());
    bool ok = frame != nullptr;
    if (!ok)
        m_error = "The pass holds no HRPT frames";

    const bool makeRaw = settings->m_raw;
    const bool makeCalibrated = settings->m_calibrated && calibrations.HasCalibratedValues(-1);
    if (ok && makeCalibrated && !m_solarZenith.HasBuffer()) {
        m_error = "The solar zenith grid is missing";
        ok = false;
    }
    const int width = m_positions.GetWidth(), height = m_target->GetRawHeight();
    const int channelCount = frame ? frame->GetChannelCount() : 0;
    // One frame per worker; the first is the one opened with the reader.
    std::vector<TFrameReader> readers;
    if (ok) {
        const int workers = WorkersFor(height, true);
        for (int k = 0; k < workers; ++k) {
            std::unique_ptr<CDataUnit> own = k == 0 ? nullptr : pass->CreateDataUnit();
            auto* f = k == 0 ? frame : dynamic_cast<CHRPTFrameBase*>(own.get());
            if (!f)
                break;
            readers.push_back(TFrameReader{
                std::move(own), f, -1, TDayNight(*settings, pass->GetLineIndex().size()), {1, {}, {}}});
        }
    }
    // A band of rows is resampled a scan line at a time: its cells sorted by the line that holds
    // them, each line's frame read once and its cells filled by whichever worker took the line.
    // Memory is that of a band, whatever the pass's length.
    const int band = std::max(1, std::min(height, int(kBandCells / size_t(std::max(width, 1)))));
    const size_t bandCells = size_t(band) * width;
    std::vector<CPoint> bandPositions(ok ? bandCells : 0);
    std::vector<double> bandZenith(makeCalibrated ? bandPositions.size() : 0);
    // Two sets of outputs: one band is written to the plane files while the next is resampled.
    std::vector<double> bandValueSets[2] = {std::vector<double>(bandZenith.size()),
                                            std::vector<double>(bandZenith.size())};
    std::vector<uint16_t> bandCountSets[2] = {std::vector<uint16_t>(makeRaw ? bandPositions.size() : 0),
                                              std::vector<uint16_t>(makeRaw ? bandPositions.size() : 0)};
    std::vector<uint32_t> lineStart, cellOrder;
    const int lineCount = static_cast<int>(pass->GetLineIndex().size());
    // The grids were closed when they were finished; bands are read from them at offsets.
    if (ok && (!m_positions.Reopen() || (makeCalibrated && !m_solarZenith.Reopen()))) {
        m_error = "The grids could not be opened again in \"" + m_tempFolder + "\"";
        ok = false;
    }
    CGrid<uint16_t> counts;
    CGrid<double> values;
    counts.SetFolder(m_tempFolder);
    values.SetFolder(m_tempFolder);
    std::vector<std::string> uncalibrated;
    bool more = ok;
    while (more) {
        const int channel = GetProductChannel(product);
        const bool calibrateChannel = makeCalibrated && calibrations.HasUsableCalibration(channel);
        if (makeCalibrated && !calibrateChannel && channel >= 0 && channel < channelCount)
            uncalibrated.push_back(product);
        bool productDone = false;
        if (channel >= 0 && channel < channelCount && (makeRaw || calibrateChannel)) {
            Status(plat::Format("Reprojecting channel %s...", product.c_str()));
            if ((makeRaw && !counts.Create(width, false)) ||
                (calibrateChannel && !values.Create(width, false))) {
                m_error = "A plane file could not be created in \"" + m_tempFolder + "\"";
                ok = false;
                break;
            }
            bool cancelled = false;
            // The band being written, and whether its writes succeeded.
            std::thread writer;
            bool written = true;
            auto write = [&, calibrateChannel](int set, int rows) {
                written = (!makeRaw || counts.AppendRows(bandCountSets[set].data(), rows)) &&
                          (!calibrateChannel || values.AppendRows(bandValueSets[set].data(), rows));
            };
            auto finishWrite = [&] {
                if (writer.joinable())
                    writer.join();
                if (!written && ok) {
                    m_error = "A plane file in \"" + m_tempFolder + "\" could not be written";
                    ok = false;
                }
            };
            for (int first = 0, set = 0; first < height && ok; first += band, set ^= 1) {
                const int rows = std::min(band, height - first);
                const size_t cells = size_t(rows) * width;
                uint16_t* bandCounts = bandCountSets[set].data();
                double* bandValues = bandValueSets[set].data();
                if (!m_positions.ReadRows(first, rows, bandPositions.data()) ||
                    (calibrateChannel && !m_solarZenith.ReadRows(first, rows, bandZenith.data()))) {
                    m_error =
                        plat::Format("Rows %d to %d of the grids could not be read", first, first + rows - 1);
                    ok = false;
                    break;
                }
                // Beyond the pass, and in frames not read or of the kind not chosen, there is no count.
                if (makeRaw)
                    std::fill_n(bandCounts, cells, kNoCount);
                if (calibrateChannel)
                    std::fill_n(bandValues, cells, kNaN);
                // Counting sort of the band's cells by scan line.
                int low = INT32_MAX, high = -1;
                for (size_t i = 0; i < cells; ++i) {
                    const int y = bandPositions[i].y;
                    if (bandPositions[i].x != grid::kNoData && y >= 0 && y < lineCount) {
                        low = std::min(low, y);
                        high = std::max(high, y);
                    }
                }
                if (high >= low) {
                    lineStart.assign(size_t(high - low) + 2, 0);
                    for (size_t i = 0; i < cells; ++i) {
                        const int y = bandPositions[i].y;
                        if (bandPositions[i].x != grid::kNoData && y >= low && y <= high)
                            ++lineStart[size_t(y - low) + 1];
                    }
                    for (size_t k = 1; k < lineStart.size(); ++k)
                        lineStart[k] += lineStart[k - 1];
                    cellOrder.resize(lineStart.back());
                    std::vector<uint32_t> fill(lineStart.begin(), lineStart.end() - 1);
                    for (size_t i = 0; i < cells; ++i) {
                        const int y = bandPositions[i].y;
                        if (bandPositions[i].x != grid::kNoData && y >= low && y <= high)
                            cellOrder[fill[size_t(y - low)]++] = uint32_t(i);
                    }
                    ForEachRowOnWorkers(int(readers.size()), low, high - low + 1, [&](size_t k, int line) {
                        const size_t begin = lineStart[size_t(line - low)],
                                     end = lineStart[size_t(line - low) + 1];
                        TFrameReader& reader = readers[k];
                        if (begin == end ||
                            !ReadScanLine(pass, raw, reader.frame, line, &reader.current, &reader.cache) ||
                            !reader.dayNight.Admitted(*reader.frame, line))
                            return;
                        for (size_t j = begin; j < end; ++j) {
                            const size_t i = cellOrder[j];
                            const uint16_t count = reader.frame->GetSample(bandPositions[i].x, channel, 0, 1);
                            if (makeRaw)
                                bandCounts[i] = count;
                            if (calibrateChannel) {
                                double v = kNaN;
                                if (!calibrations.Calibrate(channel, count, bandZenith[i], &v, 0) ||
                                    !std::isfinite(v))
                                    v = kNaN;
                                bandValues[i] = v;
                            }
                        }
                    });
                }
                // The band before this one is in its files once this one may be started.
                finishWrite();
                if (!ok)
                    break;
                try {
                    writer = std::thread(write, set, rows);
                } catch (const std::system_error&) {
                    write(set, rows);
                }
                if (ok && m_progress) {
                    m_progress->OnProgress(double(first + rows) / height);
                    if (m_progress->IsCancelled()) {
                        cancelled = true;
                        break;
                    }
                }
            }
            finishWrite();
            if (!ok || cancelled) {
                counts.Reset();
                values.Reset();
                ok = false;
                break;
            }
            const double wavelength = calibrations.GetWavelength(channel);
            CProjectedExporterPlane plane;
            plane.wavelength = wavelength;
            plane.deleteFile = true;
            if (makeRaw) {
                plane.name = RawPlaneName(channel, product);
                plane.kind = kPlaneCounts;
                plane.unit = kPlaneUnitNone;
                plane.path = counts.Detach(true);
                if (plane.path.empty() || !m_sink->AddPlane(plane)) {
                    m_error = "A plane could not be handed over";
                    ok = false;
                    break;
                }
            }
            if (calibrateChannel) {
                const int unitKind = calibrations.GetUnitKind(channel);
                plane.name = CalibratedPlaneName(channel, product, unitKind);
                plane.kind = kPlaneValues;
                plane.unit = GetPlaneUnitOfCalibration(unitKind, 0);
                plane.path = values.Detach(true);
                if (plane.path.empty() || !m_sink->AddPlane(plane)) {
                    m_error = "A plane could not be handed over";
                    ok = false;
                    break;
                }
            }
            productDone = true;
        }
        if (m_progress && productDone) {
            m_progress->OnProgress(1.0);
            m_progress->NextPart();
            if (m_progress->IsCancelled()) {
                ok = false;
                break;
            }
        }
        more = settings->GetNextProduct(product);
    }
    if (ok && !uncalibrated.empty()) {
        m_notice = DescribeChannelsWithoutCoefficients(uncalibrated);
        Status(m_notice);
    }
    ClosePassReader(raw, unit);
    counts.Reset();
    values.Reset();
    bool finished = m_solarZenith.Close(true);
    finished = m_solarAzimuth.Close(true) && finished;
    if (!finished && ok)
        m_error = "A solar angle grid could not be finished";
    return ok && finished;
}

bool CHRPTProjectedExporterSource::Preview(const TPolarAcquisition* acquisition, CNavigation* passNavigation,
                                           CProjectedExporterSettings* settings,
                                           CCartographicNavigation* target, IProjectedPreviewTarget* image,
                                           IProjectedExportProgress* progress)
{
    if (!RefuseNoFrameKind(settings))
        return false;
    if (!CPolarOrbiterProjectedExporterSource::Preview(acquisition, passNavigation, settings, target, image,
                                                       progress))
        return false;
    const int width = m_positions.GetWidth(), height = m_target->GetRawHeight();
    CTiledImage* canvas = image->CreatePreviewImage(width, height);
    if (!canvas) {
        m_error = "The preview image could not be made";
        return false;
    }
    CPolarOrbiterFile* pass = acquisition->front();
    plat::File raw;
    std::unique_ptr<CDataUnit> unit;
    if (!OpenPassReader(pass, raw, unit))
        return false;
    auto* frame = dynamic_cast<CHRPTFrameBase*>(unit.get());
    if (!frame) {
        ClosePassReader(raw, unit);
        m_error = "The pass holds no HRPT frames";
        return false;
    }
    TDayNight dayNight(*settings, pass->GetLineIndex().size());
    int current = -1;
    // A channel the frames do not have draws its colour as 0.
    const bool ok =
        DrawPreview(canvas, *settings, pass->GetStatistics(), frame->GetChannelCount(),
                    [&](CPoint p) -> const CAVHRRLine* {
                        if (!ReadScanLine(pass, raw, frame, p.y, &current) || !dayNight.Admitted(*frame, p.y))
                            return nullptr;
                        return frame;
                    });
    ClosePassReader(raw, unit);
    return ok;
}
