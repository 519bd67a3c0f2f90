#include "export/HRPTProjectedExporterSource.h"

#include "calibration/Calibration.h"
#include "calibration/CalibrationArray.h"
#include "calibration/SunNormalisation.h"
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
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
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

// What one product makes, a band of rows at a time: counts and calibrated values, as samples for
// a sink that takes rows, or else as plane files.
struct TProductPlanes {
    std::string product;
    int channel = -1;
    bool calibrate = false;
    int countPlane = -1, valuePlane = -1;
    // Two sets of each: a band is written from one while the next is resampled into the other.
    std::vector<float> countSamples[2], valueSamples[2];
    CGrid<uint16_t> countFile;
    CGrid<double> valueFile;
    std::vector<uint16_t> counts[2];
    std::vector<double> values[2];
    // Each count's value before the sun normalisation (NaN where the calibration gives none),
    // made once: the same for every pixel of the pass. Empty where the calibration does more per
    // pixel than normalise, and for counts beyond it; those pixels are calibrated one by one.
    std::vector<double> countValues;
    // Whether the table's values are divided by the band's sun divisors.
    bool sunNormalised = false;
};

// Counts a table covers: the 10 bits of an AVHRR sample.
constexpr int kTableCounts = 1024;

void MakeCountTable(const CCalibrationArray& calibrations, TProductPlanes& out)
{
    CCalibration* c = calibrations.Lookup(out.channel);
    if (!CalibratesCountThenSun(c))
        return;
    out.sunNormalised = IsSunNormalised(c);
    out.countValues.resize(kTableCounts);
    for (int raw = 0; raw < kTableCounts; ++raw) {
        double v = kNaN;
        out.countValues[size_t(raw)] = c->RawToValue(raw, &v, 0) ? v : kNaN;
    }
}

// A band of map rows made ready for resampling: the pass positions and solar zeniths of its
// cells, and the cells sorted by the scan line that holds them (a counting sort).
struct TBand {
    std::vector<CPoint> positions;
    std::vector<double> zenith;
    // Of the cells in the pass, where a plane is normalised for the sun.
    std::vector<double> sunDivisor;
    std::vector<uint32_t> lineStart, cellOrder, fill;
    int low = INT32_MAX, high = -1;
    bool read = false;
};

// The plane of a product's counts or its values, without its file.
CProjectedExporterPlane MakePlane(const CCalibrationArray& calibrations, const TProductPlanes& out,
                                  bool values)
{
    CProjectedExporterPlane plane;
    plane.wavelength = calibrations.GetWavelength(out.channel);
    plane.deleteFile = true;
    if (values) {
        const int unitKind = calibrations.GetUnitKind(out.channel);
        const bool normalised = IsSunNormalised(calibrations, out.channel);
        plane.name = CHRPTProjectedExporterSource::CalibratedPlaneName(out.channel, out.product, unitKind, normalised);
        if (normalised)
            plane.note = GetSunNormalisationNote(CImageCharacteristics::GetCalibrationTypeName(unitKind, false, false));
        plane.kind = kPlaneValues;
        plane.unit = GetPlaneUnitOfCalibration(unitKind, 0);
    } else {
        plane.name = CHRPTProjectedExporterSource::RawPlaneName(out.channel, out.product);
        plane.kind = kPlaneCounts;
        plane.unit = kPlaneUnitNone;
    }
    return plane;
}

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
                                                              int unitKind, bool sunNormalised,
                                                              bool capitalise)
{
    const std::string type = CImageCharacteristics::GetCalibrationTypeName(unitKind, false, capitalise);
    return plat::Format("%sAVHRR channel %s - %s", channel >= 5 ? "C-" : "", product.c_str(),
                        (sunNormalised ? GetSunNormalisedName(type) : type).c_str());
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
    // The products that make planes, in their order.
    std::vector<std::unique_ptr<TProductPlanes>> outputs;
    std::vector<std::string> uncalibrated;
    bool anyCalibrated = false, anyNormalised = false;
    for (bool more = ok; more; more = settings->GetNextProduct(product)) {
        const int channel = GetProductChannel(product);
        const bool calibrateChannel = makeCalibrated && calibrations.HasUsableCalibration(channel);
        if (makeCalibrated && !calibrateChannel && channel >= 0 && channel < channelCount)
            uncalibrated.push_back(product);
        if (channel >= 0 && channel < channelCount && (makeRaw || calibrateChannel)) {
            outputs.push_back(std::make_unique<TProductPlanes>());
            outputs.back()->product = product;
            outputs.back()->channel = channel;
            outputs.back()->calibrate = calibrateChannel;
            anyCalibrated = anyCalibrated || calibrateChannel;
            if (calibrateChannel)
                MakeCountTable(calibrations, *outputs.back());
            anyNormalised = anyNormalised || outputs.back()->sunNormalised;
        }
    }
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
    // Every product of a band of rows is resampled at once, a scan line at a time: the band's cells
    // sorted by the line that holds them, each line's frame read once and its cells filled by
    // whichever worker took the line. Memory is that of a band, whatever the pass's length. A sink
    // that takes rows is handed each band's samples by the workers; other sinks get plane files.
    const bool toSink = m_sink->TakesRows();
    const int band = std::max(1, std::min(height, int(kBandCells / size_t(std::max(width, 1)))));
    const size_t bandCells = size_t(band) * width;
    TBand bands[2];
    try {
        if (ok && !outputs.empty()) {
            for (TBand& b : bands) {
                b.positions.resize(bandCells);
                b.zenith.resize(anyCalibrated ? bandCells : 0);
                b.sunDivisor.resize(anyNormalised ? bandCells : 0);
            }
            for (auto& out : outputs)
                for (int set = 0; set < 2; ++set) {
                    const bool values = out->calibrate;
                    if (toSink) {
                        out->countSamples[set].resize(makeRaw ? bandCells : 0);
                        out->valueSamples[set].resize(values ? bandCells : 0);
                    } else {
                        out->counts[set].resize(makeRaw ? bandCells : 0);
                        out->values[set].resize(values ? bandCells : 0);
                    }
                }
        }
    } catch (const std::bad_alloc&) {
        m_error = "Not enough memory for a band of the map";
        ok = false;
    }
    // The planes, each product's counts then its values.
    for (size_t i = 0; ok && i < outputs.size(); ++i) {
        TProductPlanes& out = *outputs[i];
        if (!toSink) {
            out.countFile.SetFolder(m_tempFolder);
            out.valueFile.SetFolder(m_tempFolder);
            if ((makeRaw && !out.countFile.Create(width, false)) ||
                (out.calibrate && !out.valueFile.Create(width, false))) {
                m_error = "A plane file could not be created in \"" + m_tempFolder + "\"";
                ok = false;
            }
            continue;
        }
        for (const bool values : {false, true}) {
            if (values ? !out.calibrate : !makeRaw)
                continue;
            const int index = m_sink->AddRowPlane(MakePlane(calibrations, out, values));
            (values ? out.valuePlane : out.countPlane) = index;
            if (index < 0) {
                m_error = "A plane could not be handed over";
                ok = false;
            }
        }
    }
    const int lineCount = static_cast<int>(pass->GetLineIndex().size());
    auto prepare = [&](TBand& b, int first) {
        const int rows = std::min(band, height - first);
        const size_t cells = size_t(rows) * width;
        b.low = INT32_MAX;
        b.high = -1;
        b.read = m_positions.ReadRows(first, rows, b.positions.data()) &&
                 (!anyCalibrated || m_solarZenith.ReadRows(first, rows, b.zenith.data()));
        if (!b.read)
            return;
        const CPoint* positions = b.positions.data();
        for (size_t i = 0; i < cells; ++i) {
            const int y = positions[i].y;
            if (positions[i].x != grid::kNoData && y >= 0 && y < lineCount) {
                b.low = std::min(b.low, y);
                b.high = std::max(b.high, y);
                if (anyNormalised)
                    b.sunDivisor[i] = SunNormalisationDivisor(b.zenith[i]);
            }
        }
        if (b.high < b.low)
            return;
        b.lineStart.assign(size_t(b.high - b.low) + 2, 0);
        for (size_t i = 0; i < cells; ++i) {
            const int y = positions[i].y;
            if (positions[i].x != grid::kNoData && y >= b.low && y <= b.high)
                ++b.lineStart[size_t(y - b.low) + 1];
        }
        for (size_t k = 1; k < b.lineStart.size(); ++k)
            b.lineStart[k] += b.lineStart[k - 1];
        b.cellOrder.resize(b.lineStart.back());
        b.fill.assign(b.lineStart.begin(), b.lineStart.end() - 1);
        for (size_t i = 0; i < cells; ++i) {
            const int y = positions[i].y;
            if (positions[i].x != grid::kNoData && y >= b.low && y <= b.high)
                b.cellOrder[b.fill[size_t(y - b.low)]++] = uint32_t(i);
        }
    };
    // The grids were closed when they were finished; bands are read from them at offsets.
    if (ok && !outputs.empty() && (!m_positions.Reopen() || (anyCalibrated && !m_solarZenith.Reopen()))) {
        m_error = "The grids could not be opened again in \"" + m_tempFolder + "\"";
        ok = false;
    }
    const int workers = std::max<int>(1, int(readers.size()));
    // The progress has a part for each product, taken in turn as the bands are done.
    int part = 0;
    if (ok && !outputs.empty())
        Status(plat::Format("Reprojecting channel %s...", outputs[0]->product.c_str()));
    bool cancelled = false;
    // Each plane's rows of a band are one piece: its samples handed to the sink, or appended to its file.
    bool written = true;
    auto writeBand = [&](int set, int first, int rows) {
        for (const auto& output : outputs) {
            TProductPlanes& out = *output;
            if (makeRaw &&
                !(toSink ? m_sink->PutRows(out.countPlane, first, rows, out.countSamples[set].data())
                         : out.countFile.AppendRows(out.counts[set].data(), rows)))
                written = false;
            if (out.calibrate &&
                !(toSink ? m_sink->PutRows(out.valuePlane, first, rows, out.valueSamples[set].data())
                         : out.valueFile.AppendRows(out.values[set].data(), rows)))
                written = false;
        }
    };
    auto planeWriteFailure = [&] {
        std::string reason;
        for (const auto& output : outputs)
            for (const std::string* r : {&output->countFile.GetWriteError(), &output->valueFile.GetWriteError()})
                if (reason.empty())
                    reason = *r;
        return GridWriteFailure("plane", {reason});
    };
    CBackgroundTask writer;
    if (ok && !outputs.empty())
        prepare(bands[0], 0);
    for (int first = 0, slot = 0; ok && !outputs.empty() && first < height; first += band, slot ^= 1) {
        const int rows = std::min(band, height - first);
        const size_t cells = size_t(rows) * width;
        const TBand& b = bands[slot];
        if (!b.read) {
            m_error = plat::Format("Rows %d to %d of the grids could not be read", first, first + rows - 1);
            ok = false;
            break;
        }
        // With more than one worker the next band is read and sorted while this one is resampled.
        const int next = first + band;
        std::thread ahead;
        if (next < height && workers > 1) {
            try {
                ahead = std::thread(prepare, std::ref(bands[slot ^ 1]), next);
            } catch (const std::exception&) {
                // Prepared after this band instead.
            }
        }
        const CPoint* bandPositions = b.positions.data();
        const double* bandZenith = b.zenith.data();
        const double* bandDivisor = b.sunDivisor.data();
        const int low = b.low, high = b.high;
        // Beyond the pass, and in frames not read or of the kind not chosen, there is no count.
        ForEachRowOnWorkers(workers, 0, int(outputs.size()), [&](size_t, int i) {
            TProductPlanes& out = *outputs[size_t(i)];
            if (toSink) {
                std::fill_n(out.countSamples[slot].data(), out.countSamples[slot].empty() ? 0 : cells,
                            kExportNoDataValue);
                std::fill_n(out.valueSamples[slot].data(), out.valueSamples[slot].empty() ? 0 : cells,
                            kExportNoDataValue);
            } else {
                std::fill_n(out.counts[slot].data(), out.counts[slot].empty() ? 0 : cells, kNoCount);
                std::fill_n(out.values[slot].data(), out.values[slot].empty() ? 0 : cells, kNaN);
            }
        });
        if (high >= low) {
            const std::vector<uint32_t>& lineStart = b.lineStart;
            const std::vector<uint32_t>& cellOrder = b.cellOrder;
            // Neighbouring cells mostly lie on neighbouring lines: a worker takes a run of lines, so
            // that workers seldom write into the same cache lines of the outputs.
            const int lines = high - low + 1;
            const int run = std::max(1, lines / (int(readers.size()) * 8));
            ForEachRowOnWorkers(int(readers.size()), 0, (lines + run - 1) / run, [&](size_t k, int item) {
                for (int line = low + item * run; line <= std::min(high, low + item * run + run - 1);
                     ++line) {
                    const size_t begin = lineStart[size_t(line - low)],
                                 end = lineStart[size_t(line - low) + 1];
                    TFrameReader& reader = readers[k];
                    if (begin == end ||
                        !ReadScanLine(pass, raw, reader.frame, line, &reader.current, &reader.cache) ||
                        !reader.dayNight.Admitted(*reader.frame, line))
                        continue;
                    for (const auto& output : outputs) {
                        TProductPlanes& out = *output;
                        const int channel = out.channel;
                        float* countSamples = out.countSamples[slot].data();
                        float* valueSamples = out.valueSamples[slot].data();
                        uint16_t* counts = out.counts[slot].data();
                        double* values = out.values[slot].data();
                        for (size_t j = begin; j < end; ++j) {
                            const size_t i = cellOrder[j];
                            const uint16_t count = reader.frame->GetSample(bandPositions[i].x, channel, 0, 1);
                            if (makeRaw) {
                                if (toSink)
                                    countSamples[i] = ExportSample(count);
                                else
                                    counts[i] = count;
                            }
                            if (out.calibrate) {
                                double v = kNaN;
                                if (count < out.countValues.size()) {
                                    v = out.countValues[count];
                                    if (out.sunNormalised)
                                        v /= bandDivisor[i];
                                    if (!std::isfinite(v))
                                        v = kNaN;
                                } else if (!calibrations.Calibrate(channel, count, bandZenith[i], &v, 0) ||
                                           !std::isfinite(v)) {
                                    v = kNaN;
                                }
                                if (toSink)
                                    valueSamples[i] = ExportSample(v);
                                else
                                    values[i] = v;
                            }
                        }
                    }
                }
            });
        }
        // The band before is written once this one may be started; with several workers this one
        // is then written while the next is resampled.
        writer.Finish();
        const bool before = written;
        if (before)
            writer.Run([&writeBand, slot, first, rows] { writeBand(slot, first, rows); }, workers > 1);
        if (ahead.joinable())
            ahead.join();
        else if (next < height)
            prepare(bands[slot ^ 1], next);
        if (!before) {
            m_error = toSink && !m_sink->GetErrorText().empty()
                          ? m_sink->GetErrorText()
                          : planeWriteFailure();
            ok = false;
            break;
        }
        if (m_progress) {
            const double done = double(first + rows) / height * double(outputs.size());
            while (part + 1 < int(outputs.size()) && done >= part + 1) {
                m_progress->OnProgress(1.0);
                m_progress->NextPart();
                ++part;
                Status(plat::Format("Reprojecting channel %s...", outputs[size_t(part)]->product.c_str()));
            }
            m_progress->OnProgress(std::min(1.0, done - part));
            if (m_progress->IsCancelled()) {
                cancelled = true;
                break;
            }
        }
    }
    writer.Finish();
    if (ok && !written) {
        m_error = toSink && !m_sink->GetErrorText().empty()
                      ? m_sink->GetErrorText()
                      : "A plane file in \"" + m_tempFolder + "\" could not be written";
        ok = false;
    }
    if (cancelled)
        ok = false;
    // Plane files are handed over once whole.
    for (size_t i = 0; ok && !toSink && i < outputs.size(); ++i) {
        TProductPlanes& out = *outputs[i];
        for (const bool values : {false, true}) {
            if (values ? !out.calibrate : !makeRaw)
                continue;
            CProjectedExporterPlane plane = MakePlane(calibrations, out, values);
            plane.path = values ? out.valueFile.Detach(true) : out.countFile.Detach(true);
            if (plane.path.empty() || !m_sink->AddPlane(plane)) {
                m_error = "A plane could not be handed over";
                ok = false;
                break;
            }
        }
    }
    if (ok && m_progress && !outputs.empty()) {
        m_progress->OnProgress(1.0);
        m_progress->NextPart();
        if (m_progress->IsCancelled())
            ok = false;
    }
    if (ok && !uncalibrated.empty()) {
        m_notice = DescribeChannelsWithoutCoefficients(uncalibrated);
        Status(m_notice);
    }
    ClosePassReader(raw, unit);
    outputs.clear();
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
