/*
 * Turns the image files of a DMSP pass into map planes and a two-channel preview. The base class's
 * Build or Preview runs first; the loops here then walk the scan position grid, which gives a
 * pixel and a scan line of the pass for a map cell, and TOLSReader fetches that sample. Build
 * stores the samples as counts, calibrated values or both in temporary grids and hands their paths
 * to the sink. Preview mixes the samples of both channels into the colours of a tiled image. A
 * failure found here returns false and leaves its reason in m_error.
 */
#include "export/DMSPProjectedExporterSource.h"

#include "calibration/CalibrationArray.h"
#include "calibration/SunNormalisation.h"
#include "documents/ImageCharacteristics.h"
#include "documents/ImageEnhancement.h"
#include "documents/TiledImage.h"
#include "export/ProjectedExporterSettings.h"
#include "navigation/CartographicNavigation.h"
#include "platform/base/File.h"
#include "platform/base/Format.h"
#include "polar/DMSPFile.h"
#include "polar/DMSPFrame.h"
#include "processing/EnhancementEngine.h"

#include <cmath>
#include <limits>
#include <memory>

namespace {

// Marks a cell without a calibrated value, as kNoCount does in the counts plane.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One DMSP image file open for reading, keeping the line read last, so that
// the cells of a map row on the same scan line read nothing more.
struct TOLSReader {
    // Null while the reader is closed; Sample and Preview test this to see whether a file is open.
    CDMSPFile* file = nullptr;
    plat::File raw;
    std::unique_ptr<CDataUnit> unit;
    // Points into unit and owns nothing, so it must be cleared whenever unit is.
    CDMSPImageLine* line = nullptr;
    // The scan line that unit holds now, or -1 when its contents must not be used.
    int current = -1;

    // Closes what was open before, so one reader can be tried on several files in turn. A failure
    // leaves it fully closed again, with file null.
    bool Open(CDMSPFile* f)
    {
        Close();
        file = f;
        unit = f->CreateDataUnit();
        line = dynamic_cast<CDMSPImageLine*>(unit.get());
        const std::string path = f->GetName(false, true, true);
        if (!line || path.empty() || !raw.Open(path, plat::File::modeRead | plat::File::shareDenyWrite, nullptr)) {
            Close();
            return false;
        }
        return true;
    }
    // The sample at a pass position, false when its line is not in the file.
    bool Sample(CPoint p, uint8_t* sample)
    {
        if (!file || p.x == grid::kNoData)
            return false;
        if (p.y != current) {
            // Forgotten before the read, because a failed read may leave unit half changed. The
            // line number is set again only after success, so the next cell on a failed line tries
            // the read once more instead of taking old pixels.
            current = -1;
            if (!file->ReadScanLine(raw, p.y, *unit))
                return false;
            current = p.y;
        }
        // Beyond the line's pixels the sample is 0.
        *sample = p.x >= 0 && uint64_t(p.x) < dmsp::kLineSize ? line->GetSample(p.x) : 0;
        return true;
    }
    void Close()
    {
        // Cleared before unit is freed, since it points into it. Closing a closed reader does
        // nothing harmful, which lets Open, its failure path and the destructor all call this.
        line = nullptr;
        unit.reset();
        if (raw.IsOpen())
            raw.Close();
        current = -1;
        file = nullptr;
    }
    ~TOLSReader() { Close(); }
};

// Accepts the image part of one channel, 0 for visible and 1 for infrared. A null pointer or a
// file of another type fails the cast and gives false, and out is written only on a match.
bool IsImageFileOf(CPolarOrbiterFile* f, int channel, CDMSPFile** out)
{
    auto* file = dynamic_cast<CDMSPFile*>(f);
    if (!file || file->GetPartKind() != dmsp::kImagePart || file->GetChannel() != channel)
        return false;
    *out = file;
    return true;
}

} // namespace

CDMSPProjectedExporterSource::CDMSPProjectedExporterSource(const std::string& tempFolder)
    : CPolarOrbiterProjectedExporterSource("DMSP", tempFolder)
{
    // GetProductChannelCode and GetProductWavelength compare with exactly this text; a changed
    // name here would make the visible channel count as infrared there.
    AddChannelName("Vis");
    AddChannelName("IR");
}

CDMSPProjectedExporterSource::~CDMSPProjectedExporterSource() = default;

int CDMSPProjectedExporterSource::GetProductChannelCode(const std::string& product)
{
    return product == "Vis" ? 0 : 1;
}

double CDMSPProjectedExporterSource::GetProductWavelength(const std::string& product)
{
    return product == "Vis" ? 0.75 : 11.7;
}

bool CDMSPProjectedExporterSource::Build(const TPolarAcquisition* acquisition, CNavigation* passNavigation,
                                         CProjectedExporterSettings* settings, CCartographicNavigation* target,
                                         CProjectedExporterSink* sink, IProjectedExportProgress* progress)
{
    // With neither kind of data chosen every plane would be counts of 0
    // passed off as data.
    if (settings && !settings->m_dayData && !settings->m_nightData) {
        m_error = "Neither day nor night data is chosen";
        return false;
    }
    // Must come before the rest: the code below relies on the position grid, the solar grids, the
    // target and the sink being in place.
    if (!CPolarOrbiterProjectedExporterSource::Build(acquisition, passNavigation, settings, target, sink, progress))
        return false;
    std::string product;
    // No chosen product is a success with no planes, not an error.
    if (!settings->GetFirstProduct(product))
        return true;
    const bool makeRaw = settings->m_raw;
    // Calibrate takes the solar zenith angle of the cell, so calibrated planes cannot be made
    // without this grid. Raw planes do not need it.
    if (settings->m_calibrated && !m_solarZenith.HasBuffer()) {
        m_error = "The solar zenith grid is missing";
        return false;
    }
    const int width = m_positions.GetWidth(), height = m_target->GetRawHeight();
    bool ok = true, cancelled = false;
    // The rows of every file and product so far: the bar goes on where the last file left it.
    int64_t rowsDone = 0;
    for (bool more = true; more && ok && !cancelled; more = settings->GetNextProduct(product)) {
        const int code = GetProductChannelCode(product);
        const double wavelength = GetProductWavelength(product);
        // Each matching file gives planes of its own; the files of a channel are not merged. A
        // pass with two visible files therefore hands over two raw planes, both named "DMSP Vis
        // channel - raw".
        for (CPolarOrbiterFile* candidate : *acquisition) {
            CDMSPFile* file = nullptr;
            if (!IsImageFileOf(candidate, code, &file))
                continue;
            // Lives for one file; its destructor closes the file on every way out of this
            // iteration.
            TOLSReader reader;
            if (!reader.Open(file)) {
                m_error = plat::Format("The pass file \"%s\" could not be opened",
                                       file->GetName(false, true, true).c_str());
                ok = false;
                break;
            }
            Status(plat::Format("Reprojecting %s channel...", product.c_str()));
            const CCalibrationArray& calibrations = file->GetSatelliteSettings().GetCalibrations();
            // A file without calibrated values still gives its raw plane. When only calibrated
            // planes were asked for, such a file is passed over and the build goes on.
            const bool makeCalibrated = settings->m_calibrated && calibrations.HasCalibratedValues(-1);
            if (!makeRaw && !makeCalibrated)
                continue;
            // Both grids are filled one row at a time: the cells go into the row buffer and
            // AppendRow adds that row to the plane, so a whole plane is never built up in an array
            // here.
            CGrid<uint16_t> counts;
            CGrid<double> values;
            counts.SetFolder(m_tempFolder);
            values.SetFolder(m_tempFolder);
            if ((makeRaw && !counts.Create(width, false)) || (makeCalibrated && !values.Create(width, false))) {
                m_error = "A plane file could not be created in \"" + m_tempFolder + "\"";
                ok = false;
                break;
            }
            for (int r = 0; r < height; ++r) {
                const CPoint* row = m_positions.GetRow(r, true);
                const double* zenith = makeCalibrated ? m_solarZenith.GetRow(r, true) : nullptr;
                if (!row || (makeCalibrated && !zenith)) {
                    m_error = plat::Format("Row %d of the grids could not be read", r);
                    ok = false;
                    break;
                }
                uint16_t* outCounts = makeRaw ? counts.GetBuffer() : nullptr;
                double* outValues = makeCalibrated ? values.GetBuffer() : nullptr;
                // One sample serves both planes, so the file is gone through once even when raw
                // and calibrated are both chosen.
                for (int c = 0; c < width; ++c) {
                    uint8_t sample = 0;
                    // Beyond the pass and on lines the file lacks there is no count.
                    const bool have = reader.Sample(row[c], &sample);
                    if (outCounts)
                        outCounts[c] = have ? sample : kNoCount;
                    if (outValues) {
                        double v = kNaN;
                        // A missing sample, a failed calibration and an infinite result all end as
                        // NaN, so the plane holds either a finite value or NaN.
                        if (!have || !calibrations.Calibrate(0, sample, zenith[c], &v, 0) || !std::isfinite(v))
                            v = kNaN;
                        outValues[c] = v;
                    }
                }
                if ((makeRaw && !counts.AppendRow(false)) || (makeCalibrated && !values.AppendRow(false))) {
                    m_error = GridWriteFailure("plane", {counts.GetWriteError(), values.GetWriteError()});
                    ok = false;
                    break;
                }
                ++rowsDone;
                if (m_progress) {
                    m_progress->OnProgress(double(rowsDone) / (2.0 * height));
                    if (m_progress->IsCancelled()) {
                        cancelled = true;
                        break;
                    }
                }
            }
            if (!ok || cancelled)
                break;
            // Shared by the raw and the calibrated plane: wavelength and deleteFile are set once,
            // while name, kind, unit and path are replaced for the second. The note is filled in
            // after the raw plane has been handed over, so it does not reach that one.
            CProjectedExporterPlane plane;
            plane.wavelength = wavelength;
            plane.deleteFile = true;
            if (makeRaw) {
                plane.name = plat::Format("DMSP %s channel - raw", product.c_str());
                plane.kind = kPlaneCounts;
                plane.unit = kPlaneUnitNone;
                plane.path = counts.Detach(true);
                // An empty path means the grid could not be turned into a plane file, and counts
                // as a failure like a refusal by the sink.
                if (plane.path.empty() || !m_sink->AddPlane(plane)) {
                    m_error = "A plane could not be handed over";
                    ok = false;
                    break;
                }
            }
            if (makeCalibrated) {
                // Index 0 is the calibration used for the cells above; name, unit and
                // normalisation must come from the same one to describe the stored values.
                const int unitKind = calibrations.GetUnitKind(0);
                const std::string type = CImageCharacteristics::GetCalibrationTypeName(unitKind, false, true);
                const bool normalised = IsSunNormalised(calibrations, 0);
                plane.name = plat::Format("DMSP %s channel - %s", product.c_str(),
                                          (normalised ? GetSunNormalisedName(type) : type).c_str());
                if (normalised)
                    plane.note = GetSunNormalisationNote(
                        CImageCharacteristics::GetCalibrationTypeName(unitKind, false, false));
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
        // A finished product fills the bar and starts the next part. A cancel noticed here ends
        // the loop before another product is begun.
        if (ok && !cancelled && m_progress) {
            m_progress->OnProgress(1.0);
            m_progress->NextPart();
            cancelled = m_progress->IsCancelled();
        }
    }
    // Reached after success, failure and cancel inside the loop, so the solar grids are closed in
    // all three cases. Close stands before "&& finished" so that the azimuth grid is closed even
    // when the zenith grid failed.
    bool finished = true;
    if (m_solarZenith.IsOpen())
        finished = m_solarZenith.Close(true);
    if (m_solarAzimuth.IsOpen())
        finished = m_solarAzimuth.Close(true) && finished;
    // Set only if nothing failed earlier, so the first error message is kept.
    if (!finished && ok)
        m_error = "A solar angle grid could not be finished";
    // A cancelled build also returns false, but no message is set for it here.
    return ok && !cancelled && finished;
}

bool CDMSPProjectedExporterSource::Preview(const TPolarAcquisition* acquisition, CNavigation* passNavigation,
                                           CProjectedExporterSettings* settings, CCartographicNavigation* target,
                                           IProjectedPreviewTarget* image, IProjectedExportProgress* progress)
{
    if (settings && !settings->m_dayData && !settings->m_nightData) {
        m_error = "Neither day nor night data is chosen";
        return false;
    }
    if (!CPolarOrbiterProjectedExporterSource::Preview(acquisition, passNavigation, settings, target, image, progress))
        return false;
    const int width = m_positions.GetWidth(), height = m_target->GetRawHeight();
    CTiledImage* canvas = image->CreatePreviewImage(width, height);
    if (!canvas) {
        m_error = "The preview image could not be made";
        return false;
    }
    // Indexed by channel code. For each channel the first file that opens is used; one that cannot
    // be opened lets the next candidate be tried, and the break leaves only the inner loop.
    TOLSReader readers[2];
    for (int code = 0; code < 2; ++code)
        for (CPolarOrbiterFile* candidate : *acquisition) {
            CDMSPFile* file = nullptr;
            if (IsImageFileOf(candidate, code, &file) && readers[code].Open(file))
                break;
        }
    // Both channels are needed even if the three colours all name the same one, because the row
    // loop samples both readers for each cell.
    if (!readers[0].file || !readers[1].file) {
        m_error = "The pass needs both a visible and an infrared image file for the preview";
        return false;
    }
    const std::string* products[3] = {&settings->m_previewRedProduct, &settings->m_previewGreenProduct,
                                      &settings->m_previewBlueProduct};
    // Maps red, green and blue to a channel code. With the products Vis, Vis and IR it is {0, 0,
    // 1}, so samples of 120 visible and 40 infrared give the pixel 0xFF787828.
    int from[3];
    for (int i = 0; i < 3; ++i)
        from[i] = GetProductChannelCode(*products[i]);
    Status("Creating preview...");
    bool ok = true, cancelled = false;
    for (int r = 0; r < height; ++r) {
        const CPoint* row = m_positions.GetRow(r, true);
        if (!row) {
            m_error = plat::Format("Row %d of the scan position grid could not be read", r);
            ok = false;
            break;
        }
        // Opened and closed once per row. Leaving the row between the two calls would leave the
        // scope open, so the cancel check comes after EndCacheScope.
        canvas->BeginCacheScope();
        for (int c = 0; c < width; ++c) {
            uint8_t samples[2] = {0, 0};
            bool have[2];
            for (int k = 0; k < 2; ++k)
                have[k] = readers[k].Sample(row[c], &samples[k]);
            // A channel without this scan line shows black while the other shows its sample.
            if (!have[0] && !have[1])
                continue;
            uint32_t rgb[3];
            for (int i = 0; i < 3; ++i)
                rgb[i] = samples[from[i]];
            canvas->SetPixelRGB(c, r, 0xFF000000u | rgb[0] << 16 | rgb[1] << 8 | rgb[2]);
        }
        canvas->EndCacheScope(true, false);
        if (m_progress) {
            // Stays below 1 during the loop: with 400 rows the last one reports 399 / 400 =
            // 0.9975. The full 1.0 is reported after the enhancement.
            m_progress->OnProgress(double(r) / height);
            if (m_progress->IsCancelled()) {
                cancelled = true;
                break;
            }
        }
    }
    canvas->FlushTileCache(!cancelled, false);
    // The enhancement works on the whole image, so it is left out when rows are missing after an
    // error or a cancel.
    if (ok && !cancelled) {
        Status("Enhancing preview...");
        TImageEnhancement enhancement;
        enhancement.Reset();
        CEnhancementEngine::AutoEnhanceTiledImage(enhancement, 1, canvas, nullptr, 0, nullptr);
        if (m_progress)
            m_progress->OnProgress(1.0);
    }
    return ok;
}
