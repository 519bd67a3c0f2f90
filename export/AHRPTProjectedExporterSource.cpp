/*
 * Reprojects AVHRR scan lines from a day file, a night file or both onto a map grid, as planes for
 * export or as a preview picture. Build and Preview first choose the files, then let the base
 * class work out which scan position belongs to each map cell, and only then sample the data.
 * Every cell looks up its pass line through Find, which tries the day reader before the night
 * reader. Build collects each channel row by row in grids in the temporary folder and passes the
 * resulting files to the sink, while Preview draws onto a canvas supplied by its caller.
 */
#include "export/AHRPTProjectedExporterSource.h"

#include "calibration/CalibrationArray.h"
#include "calibration/SunNormalisation.h"
#include "documents/ImageCharacteristics.h"
#include "documents/TiledImage.h"
#include "export/HRPTProjectedExporterSource.h"
#include "export/ProjectedExporterSettings.h"
#include "navigation/CartographicNavigation.h"
#include "platform/base/File.h"
#include "platform/base/Format.h"
#include "polar/AHRPTFile.h"
#include "polar/AHRPTPacket.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace {

// Marks a cell without a value in a calibrated plane; raw planes use kNoCount.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One AVHRR file open for reading, with the packet of the line read last
// kept so that the cells of a map row on the same scan line read nothing more.
struct TAVHRRReader {
    // Not owned. It is null unless Open succeeded, and the error messages in Build and Preview use
    // this to tell which file failed.
    CAHRPTFile* file = nullptr;
    plat::File raw;
    std::unique_ptr<CDataUnit> unit;
    // Points into unit and lives no longer than it. Each line read overwrites the contents, so a
    // sample must be taken before another line is asked for.
    CAVHRRLine* line = nullptr;
    int current = -1; // pass line held, -1 for none

    // Fails as well when the file's data unit is not an AVHRR line, because the cast then gives
    // null.
    bool Open(CAHRPTFile* f)
    {
        file = f;
        unit = f->CreateDataUnit();
        line = dynamic_cast<CAVHRRLine*>(unit.get());
        const std::string path = f->GetName(false, true, true);
        if (!line || path.empty() || !raw.Open(path, plat::File::modeRead | plat::File::shareDenyWrite, nullptr)) {
            Close();
            return false;
        }
        return true;
    }
    // Asking loads the line: on true, the packet in line is that of passLine. A reader without a
    // file answers false, so an export of day or night data alone needs no special case.
    bool Holds(int passLine)
    {
        if (!file)
            return false;
        if (passLine == current)
            return true;
        // Forgotten before the read, because a failed read may leave the unit partly overwritten.
        // Otherwise a later request for the old line would be answered from that damaged packet.
        current = -1;
        if (!file->ReadScanLine(raw, passLine, *unit))
            return false;
        current = passLine;
        return true;
    }
    // Forgets the file too: a reader that could not open its file holds none.
    void Close()
    {
        line = nullptr;
        unit.reset();
        if (raw.IsOpen())
            raw.Close();
        current = -1;
        file = nullptr;
    }
    ~TAVHRRReader() { Close(); }
};

// The reader that holds a pass line: the day file first, then the night file.
TAVHRRReader* Find(TAVHRRReader& day, TAVHRRReader& night, int passLine)
{
    // The order settles overlaps: a pass line present in both files is taken from the day file.
    // Both files are addressed by the same pass line number.
    if (day.Holds(passLine))
        return &day;
    if (night.Holds(passLine))
        return &night;
    return nullptr;
}

} // namespace

CAHRPTProjectedExporterSource::CAHRPTProjectedExporterSource(const std::string& tempFolder)
    : CPolarOrbiterProjectedExporterSource("AHRPT", tempFolder)
{
    // The names run from 1 to 5, while the channel numbers that Build accepts run from 0 to 4.
    for (int i = 1; i <= 5; ++i)
        AddChannelName(plat::Format("%d", i));
}

CAHRPTProjectedExporterSource::~CAHRPTProjectedExporterSource() = default;

// Picks the first readable file of each wanted kind, told apart by m_apid: 103 for day and 104 for
// night. Every wanted kind must be found, so asking for both when only one is there fails. The
// files remain the property of the acquisition. On success at least one of the two results is set,
// which the callers rely on.
bool CAHRPTProjectedExporterSource::ChooseFiles(const TPolarAcquisition& acquisition,
                                                const CProjectedExporterSettings& settings, CAHRPTFile** day,
                                                CAHRPTFile** night)
{
    *day = *night = nullptr;
    // A file is taken only when its data can be read; the first one that cannot is named when
    // no other takes its place.
    std::string unreadable;
    // Opens the file with the same flags as TAVHRRReader::Open, so a file that passes here is one
    // the reader can be expected to open.
    auto readable = [&unreadable](CAHRPTFile* file) {
        const std::string path = file->GetName(false, true, true);
        plat::File probe;
        if (!path.empty() && probe.Open(path, plat::File::modeRead | plat::File::shareDenyWrite, nullptr))
            return true;
        if (unreadable.empty())
            unreadable = path;
        return false;
    };
    for (CPolarOrbiterFile* f : acquisition) {
        auto* file = dynamic_cast<CAHRPTFile*>(f);
        if (!file)
            continue;
        if (file->m_apid == 103 && settings.m_dayData && !*day) {
            if (readable(file))
                *day = file;
        } else if (file->m_apid == 104 && settings.m_nightData && !*night) {
            if (readable(file))
                *night = file;
        }
        // A kind that is not wanted counts as found, so the search ends as soon as nothing more is
        // needed. With neither kind wanted it ends at the first AHRPT file, and the last test
        // below reports that.
        if ((*day || !settings.m_dayData) && (*night || !settings.m_nightData))
            break;
    }
    if ((settings.m_dayData && !*day) || (settings.m_nightData && !*night)) {
        // A file that could not be opened is reported in preference to a missing kind. If both
        // kinds are missing, the day message is given.
        m_error = !unreadable.empty()
                      ? plat::Format("The raw data file \"%s\" could not be opened", unreadable.c_str())
                  : settings.m_dayData && !*day ? "The pass has no AVHRR day data (channel 3A)"
                                                : "The pass has no AVHRR night data (channel 3B)";
        return false;
    }
    if (!*day && !*night) {
        m_error = "Neither day nor night data is chosen";
        return false;
    }
    return true;
}

bool CAHRPTProjectedExporterSource::Build(const TPolarAcquisition* acquisition, CNavigation* passNavigation,
                                          CProjectedExporterSettings* settings, CCartographicNavigation* target,
                                          CProjectedExporterSink* sink, IProjectedExportProgress* progress)
{
    if (!acquisition || !settings)
        return false;
    CAHRPTFile *dayFile = nullptr, *nightFile = nullptr;
    if (!ChooseFiles(*acquisition, *settings, &dayFile, &nightFile))
        return false;
    // The reference file, whose calibrations give wavelengths and units, is
    // the one whose first packet is earlier; its line order is the pass's.
    CAHRPTFile* reference = nightFile;
    // With two files, night stays the reference when the times are equal or the day file has no
    // valid time. Day takes over when its time is earlier, or when it alone has a valid one.
    if (dayFile && nightFile) {
        const bool dayValid = dayFile->m_firstPacketTime.IsValid(), nightValid = nightFile->m_firstPacketTime.IsValid();
        if (dayValid && (!nightValid || dayFile->m_firstPacketTime < nightFile->m_firstPacketTime))
            reference = dayFile;
    } else if (dayFile) {
        reference = dayFile;
    }
    // The scan positions are worked out in the line numbers of the pass;
    // a file's line index ends at its own last line, so the file that
    // reaches furthest gives the extent, or the lines after the other
    // file's last one would lie outside the pass.
    CAHRPTFile* extent = reference;
    // Only a strictly longer index replaces the reference. With 4000 day lines and 5200 night
    // lines the night file gives the extent, whichever of them is the reference.
    for (CAHRPTFile* f : {dayFile, nightFile})
        if (f && f->GetLineIndex().size() > extent->GetLineIndex().size())
            extent = f;
    // The base class sees a pass of this one file. The other file is brought in later by the
    // readers, through the pass line numbers.
    TPolarAcquisition ordered{extent};
    if (!CPolarOrbiterProjectedExporterSource::Build(&ordered, passNavigation, settings, target, sink, progress))
        return false;
    std::string product;
    // Without a chosen product there is nothing to sample, and the base class's success is the
    // result.
    if (!settings->GetFirstProduct(product))
        return true;

    TAVHRRReader day, night;
    if ((dayFile && !day.Open(dayFile)) || (nightFile && !night.Open(nightFile))) {
        // A failed Open leaves the reader's file null, so the day file is named if it was wanted
        // and is not held, and otherwise the night file.
        m_error = plat::Format("The raw data file \"%s\" could not be opened",
                               (dayFile && !day.file ? dayFile : nightFile)->GetName(false, true, true).c_str());
        return false;
    }
    const CCalibrationArray& calibrations = reference->GetSatelliteSettings().GetCalibrations();
    const bool makeRaw = settings->m_raw;
    const bool makeCalibrated = settings->m_calibrated && calibrations.HasCalibratedValues(-1);
    bool ok = true;
    // Does not return at once: with ok false the product loop is skipped and the closing steps at
    // the end still run.
    if (makeCalibrated && !m_solarZenith.HasBuffer()) {
        m_error = "The solar zenith grid is missing";
        ok = false;
    }
    const int width = m_positions.GetWidth(), height = m_target->GetRawHeight();
    CGrid<uint16_t> counts;
    CGrid<double> values;
    counts.SetFolder(m_tempFolder);
    values.SetFolder(m_tempFolder);
    std::vector<std::string> uncalibrated;
    bool more = ok;
    while (more) {
        const int channel = GetProductChannel(product);
        const bool calibrateChannel = makeCalibrated && calibrations.HasUsableCalibration(channel);
        // The channel is noted for the closing notice and not treated as an error; its raw plane
        // is still made when raw data is wanted.
        if (makeCalibrated && !calibrateChannel && channel >= 0 && channel < 5)
            uncalibrated.push_back(product);
        if (channel >= 0 && channel < 5 && (makeRaw || calibrateChannel)) {
            Status(plat::Format("Reprojecting channel %s...", product.c_str()));
            // The grids are created anew for each channel, because Detach gives the previous
            // channel's file away.
            if ((makeRaw && !counts.Create(width, false)) || (calibrateChannel && !values.Create(width, false))) {
                m_error = "A plane file could not be created in \"" + m_tempFolder + "\"";
                ok = false;
                break;
            }
            bool cancelled = false;
            for (int r = 0; r < height && ok; ++r) {
                const CPoint* row = m_positions.GetRow(r, true);
                const double* zenith = calibrateChannel ? m_solarZenith.GetRow(r, true) : nullptr;
                if (!row || (calibrateChannel && !zenith)) {
                    m_error = plat::Format("Row %d of the grids could not be read", r);
                    ok = false;
                    break;
                }
                uint16_t* outCounts = makeRaw ? counts.GetBuffer() : nullptr;
                double* outValues = calibrateChannel ? values.GetBuffer() : nullptr;
                for (int c = 0; c < width; ++c) {
                    const CPoint p = row[c];
                    // A cell outside the pass has kNoData in x. A cell whose line neither file can
                    // supply is marked in the same way, with kNoCount and NaN.
                    TAVHRRReader* from = p.x == grid::kNoData ? nullptr : Find(day, night, p.y);
                    if (!from) {
                        if (outCounts)
                            outCounts[c] = kNoCount;
                        if (outValues)
                            outValues[c] = kNaN;
                        continue;
                    }
                    const uint16_t count = from->line->GetSample(p.x, channel, 0, 1);
                    if (outCounts)
                        outCounts[c] = count;
                    if (outValues) {
                        double v = kNaN;
                        // Uses the calibration of the file that supplied the sample, not that of
                        // the reference, since day and night files carry their own settings. The
                        // cell's solar zenith value goes in with the count. On failure v is set to
                        // NaN again, because the call may already have written to it.
                        if (!from->file->GetSatelliteSettings().GetCalibrations().Calibrate(channel, count, zenith[c],
                                                                                           &v, 0) ||
                            !std::isfinite(v))
                            v = kNaN;
                        outValues[c] = v;
                    }
                }
                if ((makeRaw && !counts.AppendRow(false)) || (calibrateChannel && !values.AppendRow(false))) {
                    m_error = GridWriteFailure("plane", {counts.GetWriteError(), values.GetWriteError()});
                    ok = false;
                    break;
                }
                if (m_progress) {
                    // The rows fill the first half of the product's part: row 500 of 1000 reports
                    // 0.25. The step to 1.0 follows once the planes are handed over.
                    m_progress->OnProgress(double(r) / (2.0 * height));
                    if (m_progress->IsCancelled()) {
                        cancelled = true;
                        break;
                    }
                }
            }
            // A cancelled run ends like a failed one and returns false, but sets no error text
            // here.
            if (!ok || cancelled) {
                counts.Reset();
                values.Reset();
                ok = false;
                break;
            }
            // Shared by the raw and the calibrated plane of the channel. Wavelength and deleteFile
            // hold for both, and the second block overwrites name, kind, unit and path. Raw goes
            // first because the note set for calibrated values would otherwise stay on the raw
            // plane.
            CProjectedExporterPlane plane;
            plane.wavelength = calibrations.GetWavelength(channel);
            plane.deleteFile = true;
            if (makeRaw) {
                plane.name = CHRPTProjectedExporterSource::RawPlaneName(channel, product);
                plane.kind = kPlaneCounts;
                plane.unit = kPlaneUnitNone;
                // Detach releases the file from the grid, and deleteFile tells the receiver that
                // it is a temporary one. An empty path means that the file could not be completed.
                plane.path = counts.Detach(true);
                if (plane.path.empty() || !m_sink->AddPlane(plane)) {
                    m_error = "A plane could not be handed over";
                    ok = false;
                    break;
                }
            }
            if (calibrateChannel) {
                const int unitKind = calibrations.GetUnitKind(channel);
                // For a sun-normalised channel this changes the plane's name and also adds a note
                // built from the name of its calibration type.
                const bool normalised = IsSunNormalised(calibrations, channel);
                plane.name = CHRPTProjectedExporterSource::CalibratedPlaneName(channel, product, unitKind,
                                                                               normalised, true);
                if (normalised)
                    plane.note =
                        GetSunNormalisationNote(CImageCharacteristics::GetCalibrationTypeName(unitKind, false, false));
                plane.kind = kPlaneValues;
                plane.unit = GetPlaneUnitOfCalibration(unitKind, 0);
                plane.path = values.Detach(true);
                if (plane.path.empty() || !m_sink->AddPlane(plane)) {
                    m_error = "A plane could not be handed over";
                    ok = false;
                    break;
                }
            }
        }
        // A skipped product still closes its part of the progress.
        if (m_progress) {
            m_progress->OnProgress(1.0);
            m_progress->NextPart();
            // Checked here as well, so that a cancel takes effect even when products are skipped
            // and no row is sampled. Planes already given to the sink are not taken back.
            if (m_progress->IsCancelled()) {
                ok = false;
                break;
            }
        }
        more = settings->GetNextProduct(product);
    }
    // Channels without coefficients give a notice and not a failure, so the result can still be
    // true.
    if (ok && !uncalibrated.empty()) {
        m_notice = DescribeChannelsWithoutCoefficients(uncalibrated);
        Status(m_notice);
    }
    day.Close();
    night.Close();
    counts.Reset();
    values.Reset();
    // Reached after success, failure and cancel alike. The second Close stands before the && so
    // that it runs even if the first one failed. An error text set earlier is kept, because the
    // new one is written only while ok is true.
    bool finished = m_solarZenith.Close(true);
    finished = m_solarAzimuth.Close(true) && finished;
    if (!finished && ok)
        m_error = "A solar angle grid could not be finished";
    return ok && finished;
}

// Follows the same path as Build up to the scan positions, then draws one picture instead of
// writing planes. No calibrated values are worked out here.
bool CAHRPTProjectedExporterSource::Preview(const TPolarAcquisition* acquisition, CNavigation* passNavigation,
                                            CProjectedExporterSettings* settings, CCartographicNavigation* target,
                                            IProjectedPreviewTarget* image, IProjectedExportProgress* progress)
{
    if (!acquisition || !settings)
        return false;
    CAHRPTFile *dayFile = nullptr, *nightFile = nullptr;
    if (!ChooseFiles(*acquisition, *settings, &dayFile, &nightFile))
        return false;
    // The day file comes first whenever there is one, regardless of packet times, and supplies the
    // statistics for drawing. The extent still goes to the file with the longer line index.
    CAHRPTFile* first = dayFile ? dayFile : nightFile;
    CAHRPTFile* extent = first;
    if (nightFile && nightFile->GetLineIndex().size() > extent->GetLineIndex().size())
        extent = nightFile;
    TPolarAcquisition ordered{extent};
    if (!CPolarOrbiterProjectedExporterSource::Preview(&ordered, passNavigation, settings, target, image, progress))
        return false;
    const int width = m_positions.GetWidth(), height = m_target->GetRawHeight();
    // Asked for only after the base class has run, because the canvas takes its size from the
    // position grid and the target. It is not released here.
    CTiledImage* canvas = image->CreatePreviewImage(width, height);
    if (!canvas) {
        m_error = "The preview image could not be made";
        return false;
    }
    TAVHRRReader day, night;
    if ((dayFile && !day.Open(dayFile)) || (nightFile && !night.Open(nightFile))) {
        m_error = plat::Format("The raw data file \"%s\" could not be opened",
                               (dayFile && !day.file ? dayFile : nightFile)->GetName(false, true, true).c_str());
        return false;
    }
    // With night data only, the night file's statistics give the stretch.
    // A position row that cannot be read is left out; the rows after it are still drawn.
    const bool ok = DrawPreview(
        canvas, *settings, first->GetStatistics(), 5,
        [&](CPoint p) -> const CAVHRRLine* {
            // The pointer leads into the reader's own packet and is good only until that reader
            // loads another line. Null stands for a line that neither file holds. The readers are
            // captured by reference, so they are closed only after DrawPreview has returned.
            TAVHRRReader* from = Find(day, night, p.y);
            return from ? from->line : nullptr;
        },
        true);
    day.Close();
    night.Close();
    return ok;
}
