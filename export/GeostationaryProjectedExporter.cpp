/*
 * Builds the latitude, longitude and sun angle grids for a map projection and drives an export or
 * preview around them. An exporter's Run opens the sink, has the source's Build fill it, then asks
 * the sink to write; RunPreview goes through Preview with no sink. Both routes end in CreateGrids,
 * which works row by row and reuses finished grids while a text key of their inputs stays the
 * same. The source keeps plain pointers to the image, settings, target, sink and progress of the
 * current call, so these must be set before CreateGrids runs.
 */
#include "export/GeostationaryProjectedExporter.h"

#include "core/DateTime.h"
#include "export/ProjectedExporterSettings.h"
#include "geostationary/AvailableDataNodes.h"
#include "navigation/CartographicNavigation.h"
#include "navigation/SunPosition.h"
#include "platform/base/Format.h"
#include "processing/ReprojectionDefinition.h"

#include <cmath>
#include <limits>

namespace {

// Marks a cell without a sun angle; it compares unequal to everything, itself included, so readers
// must test it with isnan.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Puts the target's pixel offsets back whatever happens in between.
class TNudge {
public:
    // The offsets last as long as this object, so it has to stay in scope until the grids are
    // finished.
    TNudge(CNavigation* target, int x, int y) : m_target(target)
    {
        m_target->m_cropColumnOffset = x;
        m_target->m_cropLineOffset = y;
    }
    ~TNudge()
    {
        // Zero is the resting value, the same one Preview sets; offsets the target held before the
        // constructor ran are not remembered.
        m_target->m_cropColumnOffset = 0;
        m_target->m_cropLineOffset = 0;
    }

private:
    CNavigation* m_target;
};

// Answers null for a missing image as well as for one without products, so one test of the result
// covers both. The pointer stays owned by the image's product container.
const CAvailableDataProduct* FirstProduct(const CAvailableDataTime* image)
{
    if (!image || image->GetProducts().empty())
        return nullptr;
    return image->GetProducts().begin()->second.get();
}

} // namespace

// ------------------------------------------------------------------ source

CGeostationaryProjectedExporterSource::CGeostationaryProjectedExporterSource(const std::string& name,
                                                                             const std::string& tempFolder)
    : CProjectedExporterSource(name, tempFolder)
{
}

CGeostationaryProjectedExporterSource::~CGeostationaryProjectedExporterSource()
{
    m_latitudes.Reset();
    m_longitudes.Reset();
}

// Drops the grids and their key together, so old rows can't be matched with a new key. The base
// class does the rest, and CreateGrids relies on it to clear m_gridsReady.
bool CGeostationaryProjectedExporterSource::Reset()
{
    m_latitudes.Reset();
    m_longitudes.Reset();
    m_geometryKey.clear();
    return CProjectedExporterSource::Reset();
}

std::string CGeostationaryProjectedExporterSource::GeometryKey(int64_t acquisitionTime) const
{
    // Everything the grids depend on: when any of it changed since they were
    // made (another map option, a nudge, solar grids newly asked for, another
    // slot) they are stale and made again.
    const auto* map = dynamic_cast<const CCartographicNavigation*>(m_target);
    // A cartographic target is identified by its values and not its address, so the same map
    // option loaded into a new object still finds its grids. Seventeen significant digits
    // reproduce a double exactly, so even the smallest change of a parameter shows. Other
    // navigation types fall back to address and size.
    std::string key;
    if (map)
        key = plat::Format("%d %d %d %.17g %.17g %.17g %.17g %.17g %.17g %d %.17g %d %d", map->m_projectionCode,
                           map->m_width, map->m_height, map->m_firstParallel, map->m_secondParallel,
                           map->m_originLatitude, map->m_centralMeridian, map->m_falseEasting, map->m_falseNorthing,
                           map->m_spheroidCode, map->m_pixelSize, map->m_referenceColumn, map->m_referenceLine);
    else if (m_target)
        key = plat::Format("%p %d %d", static_cast<const void*>(m_target), m_target->GetRawWidth(),
                           m_target->GetRawHeight());
    // The offsets are read from the target as they stand now, so the key is right only while the
    // nudge is in force.
    key += plat::Format(" / %d %d / %lld", m_target ? m_target->m_cropColumnOffset : 0,
                        m_target ? m_target->m_cropLineOffset : 0, static_cast<long long>(acquisitionTime));
    // The first flag says whether solar grids are wanted, the second whether their planes are too.
    // Calibrated alone gives "1 0" and additional alone "1 1", so switching from one to the other
    // makes the grids again.
    if (m_settings)
        key += plat::Format(" / %d %d", int(m_settings->m_calibrated || m_settings->m_additional),
                            int(m_settings->m_additional));
    return key;
}

// Makes the grids or keeps those already there, then hands over the solar planes if asked.
// Returning false with an empty m_error means the user cancelled or a precondition failed;
// m_gridsReady is set only after all files are closed, so a broken attempt is never reused.
bool CGeostationaryProjectedExporterSource::CreateGrids(int64_t acquisitionTime)
{
    if (!m_settings || !m_target)
        return false;
    Status("Creating grids...");
    // Stays 0 when the grids are reused; a full build of a 100 by 50 map leaves 5000.
    m_computedCells = 0;
    // Taken before any work, and kept in a local because Reset clears the stored key.
    const std::string key = GeometryKey(acquisitionTime);
    if (m_gridsReady && key != m_geometryKey)
        Reset();
    if (!m_gridsReady) {
        const int width = m_target->GetRawWidth(), height = m_target->GetRawHeight();
        const CTime at(acquisitionTime);
        // One day and minute serve the whole map: each pixel gets the sun's position at the slot's
        // time, not at its own scan time.
        const int day = GetDayOfYear(at, false), minute = GetMinutesOfDay(at, false);
        // Rows of an unfinished earlier attempt are never built on.
        m_latitudes.Reset();
        m_longitudes.Reset();
        m_solarZenith.Reset();
        m_solarAzimuth.Reset();
        const bool keepLatLon = NeedsLatLonGrids();
        m_latitudes.SetFolder(m_tempFolder);
        m_longitudes.SetFolder(m_tempFolder);
        // The size is tested first, so no grid is created with a width of zero or less.
        if (width <= 0 || height <= 0 ||
            (keepLatLon && (!m_latitudes.Create(width, false) || !m_longitudes.Create(width, false)))) {
            m_error = "The latitude and longitude grids could not be created in \"" + m_tempFolder + "\"";
            return false;
        }
        if ((m_settings->m_calibrated || m_settings->m_additional) && !CreateSolarGrids())
            return false;
        // A null pointer from here on means that this grid isn't wanted; the loop, the appends and
        // the closing all test it.
        double* zenith = m_solarZenith.HasBuffer() ? m_solarZenith.GetBuffer() : nullptr;
        double* azimuth = m_solarAzimuth.HasBuffer() ? m_solarAzimuth.GetBuffer() : nullptr;
        // With no grid wanted the loop is skipped altogether, and the empty result still counts as
        // ready.
        for (int r = 0; r < height && (keepLatLon || zenith || azimuth); ++r) {
            double* lat = keepLatLon ? m_latitudes.GetBuffer() : nullptr;
            double* lon = keepLatLon ? m_longitudes.GetBuffer() : nullptr;
            for (int c = 0; c < width; ++c) {
                double a = 0, o = 0;
                const bool onEarth = m_target->ImageToLatLon(c, r, &a, &o);
                if (lat) {
                    // Pixels off the earth get a marker instead of being skipped, so column c of a
                    // row is always map column c.
                    lat[c] = onEarth ? a : kNoLatLon;
                    lon[c] = onEarth ? o : kNoLatLon;
                }
                if (zenith || azimuth) {
                    // No sun angle where the map has no place.
                    double z = kNaN, s = kNaN;
                    if (onEarth)
                        ComputeSolarZenithAzimuth(a, o, day, minute, &z, &s);
                    if (zenith)
                        zenith[c] = z;
                    if (azimuth)
                        azimuth[c] = s;
                }
            }
            m_computedCells += width;
            bool ok = !keepLatLon || (m_latitudes.AppendRow(false) && m_longitudes.AppendRow(false));
            // The append stands before ok so that it runs even when an earlier grid failed; the
            // row's result is still false.
            if (zenith)
                ok = m_solarZenith.AppendRow(false) && ok;
            if (azimuth)
                ok = m_solarAzimuth.AppendRow(false) && ok;
            if (!ok) {
                // All four write errors are passed on, since ok doesn't tell which grid failed.
                m_error = GridWriteFailure("grid", {m_latitudes.GetWriteError(), m_longitudes.GetWriteError(),
                                                    m_solarZenith.GetWriteError(), m_solarAzimuth.GetWriteError()});
                return false;
            }
            if (m_progress) {
                m_progress->OnProgress(double(r) / height);
                // Checked once a row, so a cancel takes effect after the current row. m_error is
                // left alone, and the next call starts again from the first row.
                if (m_progress->IsCancelled())
                    return false;
            }
        }
        // Closing can fail too, so the grids aren't declared ready before each one in use has
        // closed.
        bool ok = !keepLatLon || (m_latitudes.Close(true) && m_longitudes.Close(true));
        if (zenith)
            ok = m_solarZenith.Close(true) && ok;
        if (azimuth)
            ok = m_solarAzimuth.Close(true) && ok;
        if (!ok) {
            m_error = "A grid file in \"" + m_tempFolder + "\" could not be written";
            return false;
        }
        // Key and flag are set together and last, which ties the key to complete grids.
        m_geometryKey = key;
        m_gridsReady = true;
    }
    // Done for reused grids as well, because Build has emptied the sink beforehand. A preview has
    // no sink and skips it.
    if (m_settings->m_additional && m_sink && !AddSolarPlanes()) {
        m_error = "The solar angle planes could not be handed over";
        return false;
    }
    if (m_progress) {
        m_progress->OnProgress(1.0);
        m_progress->NextPart();
    }
    return true;
}

// Empties the sink, describes the image to it and creates the grids under the settings' nudge. The
// sink's output may already be open from BeginRows, so its DeletePlanes must leave that output
// usable.
bool CGeostationaryProjectedExporterSource::Build(CAvailableDataTime* image,
                                                  CProjectedExporterSettings* settings,
                                                  CCartographicNavigation* target,
                                                  CProjectedExporterSink* sink, CXRITSegmentFinder* catalogue,
                                                  IProjectedExportProgress* progress)
{
    m_error.clear();
    m_notice.clear();
    const CAvailableDataProduct* first = FirstProduct(image);
    if (!settings || !target || !sink || !first) {
        // A missing product takes precedence in the message, even if settings, target or sink are
        // missing too.
        m_error = first ? "Nothing to export to" : "The image has no product";
        return false;
    }
    m_image = image;
    m_settings = settings;
    m_target = target;
    m_sink = sink;
    m_progress = progress;
    m_catalogue = catalogue;
    sink->DeletePlanes();
    // The signs are turned: a nudge of 3 and -2 becomes offsets of -3 and 2. The object outlives
    // the CreateGrids call in the return statement, so both the key and the coordinates see the
    // offsets.
    TNudge nudge(target, -settings->m_nudgeX, -settings->m_nudgeY);
    sink->SetSourceFileName(first->m_satelliteName);
    sink->SetImageTitle(m_name);
    sink->SetAcquisitionTime(image->m_instant);
    return CreateGrids(image->m_instant);
}

// Creates the grids as Build does, but without nudge or sink. After an export with a nudge the key
// differs, so the grids are made again.
bool CGeostationaryProjectedExporterSource::Preview(
    CAvailableDataTime* image, CProjectedExporterSettings* settings, CCartographicNavigation* target,
    IProjectedPreviewTarget* control, CXRITSegmentFinder* catalogue, IProjectedExportProgress* progress)
{
    m_error.clear();
    if (!settings || !target || !control || !FirstProduct(image)) {
        m_error = "The image has no product";
        return false;
    }
    m_image = image;
    m_settings = settings;
    m_target = target;
    // Clears the sink of an earlier Build, otherwise CreateGrids would add solar planes to it.
    m_sink = nullptr;
    m_progress = progress;
    m_catalogue = catalogue;
    target->m_cropColumnOffset = 0;
    target->m_cropLineOffset = 0;
    return CreateGrids(image->m_instant);
}

// ------------------------------------------------------------------ exporter

CGeostationaryProjectedExporter::CGeostationaryProjectedExporter(const std::string& tempFolder)
    : CProjectedExporter(tempFolder)
{
}

CGeostationaryProjectedExporter::~CGeostationaryProjectedExporter() = default;

// Null when there is no source or it is of another type, so callers have to test the result.
CGeostationaryProjectedExporterSource* CGeostationaryProjectedExporter::GetGeostationarySource() const
{
    return dynamic_cast<CGeostationaryProjectedExporterSource*>(m_source.get());
}

// Runs the whole export: open the sink, build, write. Once BeginRows has succeeded, each exit
// before Write calls EndRows. A cancel returns false with an empty error text, which lets the
// caller tell it from a failure.
bool CGeostationaryProjectedExporter::Run(CAvailableDataTime* image, CProjectedExporterSettings* settings,
                                          CCartographicNavigation* target, CXRITSegmentFinder* catalogue,
                                          IProjectedExportProgress* progress, bool reset)
{
    m_error.clear();
    CGeostationaryProjectedExporterSource* source = GetGeostationarySource();
    if (!source || !m_sink)
        return false;
    if (progress && settings) {
        // Three products with calibrated and additional set give 3 + 1 + 1 = 5 parts; with neither
        // raw nor calibrated the products count as none.
        const int products = settings->m_raw || settings->m_calibrated ? settings->GetProductCount() : 0;
        progress->SetParts(products + (settings->m_additional ? 1 : 0) + 1, true);
    }
    // Forces new grids even if the key would match.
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
    if (!source->Build(image, settings, target, m_sink.get(), catalogue, progress)) {
        m_error = progress && progress->IsCancelled() ? std::string() : source->GetErrorText();
        m_sink->EndRows();
        return false;
    }
    // A cancel can arrive after the last check inside the build, so it is tested again before
    // anything is written.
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
    // Planes are released whether or not the write succeeded; the error text has been fetched by
    // then.
    m_sink->DeletePlanes();
    return ok;
}

// Loads the map option named in the settings and runs the export on it. The definition is local,
// so the target exists only for the duration of Run.
bool CGeostationaryProjectedExporter::RunWithMapOption(CAvailableDataTime* image,
                                                       CProjectedExporterSettings* settings,
                                                       CXRITSegmentFinder* catalogue,
                                                       IProjectedExportProgress* progress, bool reset,
                                                       const std::string& mapOptionsFolder)
{
    if (!settings)
        return false;
    CReprojectionDefinition definition;
    if (!CMapOptionStore::LoadByName(definition, settings->m_mapOption, mapOptionsFolder, nullptr, &m_error))
        return false;
    return Run(image, settings, &definition.Navigation, catalogue, progress, reset);
}

// Brackets the preview with redraw off and on. There is no return between the two calls, so the
// control can't be left frozen when the preview fails.
bool CGeostationaryProjectedExporter::RunPreview(CAvailableDataTime* image,
                                                 CProjectedExporterSettings* settings,
                                                 CCartographicNavigation* target,
                                                 IProjectedPreviewTarget* control,
                                                 CXRITSegmentFinder* catalogue,
                                                 IProjectedExportProgress* progress, bool reset)
{
    m_error.clear();
    CGeostationaryProjectedExporterSource* source = GetGeostationarySource();
    if (!source || !control)
        return false;
    if (progress)
        progress->SetParts(2, true);
    if (reset)
        source->Reset();
    source->SetTempFolder(m_tempFolder);
    control->SetRedraw(false);
    const bool ok = source->Preview(image, settings, target, control, catalogue, progress);
    // Scrolled back while redraw is still off, so the move isn't drawn separately.
    control->ResetScrollPosition();
    control->SetRedraw(true);
    if (!ok)
        m_error = source->GetErrorText();
    return ok;
}

// The preview counterpart of RunWithMapOption: if the option can't be loaded, the reason goes to
// m_error and the control isn't touched.
bool CGeostationaryProjectedExporter::RunPreviewWithMapOption(CAvailableDataTime* image,
                                                              CProjectedExporterSettings* settings,
                                                              CXRITSegmentFinder* catalogue,
                                                              IProjectedPreviewTarget* control,
                                                              IProjectedExportProgress* progress, bool reset,
                                                              const std::string& mapOptionsFolder)
{
    if (!settings)
        return false;
    CReprojectionDefinition definition;
    if (!CMapOptionStore::LoadByName(definition, settings->m_mapOption, mapOptionsFolder, nullptr, &m_error))
        return false;
    return RunPreview(image, settings, &definition.Navigation, control, catalogue, progress, reset);
}
