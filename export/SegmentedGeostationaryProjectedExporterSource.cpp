#include "export/SegmentedGeostationaryProjectedExporterSource.h"

#include "calibration/Calibration.h"
#include "core/RawDataSource.h"
#include "documents/ImageCharacteristics.h"
#include "documents/ImageEnhancement.h"
#include "documents/TiledImage.h"
#include "export/ProjectedExporters.h"
#include "export/ProjectedExporterSettings.h"
#include "geostationary/AvailableDataNodes.h"
#include "navigation/CartographicNavigation.h"
#include "navigation/Navigation.h"
#include "platform/base/Format.h"
#include "polar/AcquiredFile.h"
#include "processing/EnhancementEngine.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <set>
#include <vector>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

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
    m_positions.Reset();
    m_channel = nullptr;
    m_channelNavigation.reset();
    m_calibration.reset();
    ReleaseSegments();
    return CGeostationaryProjectedExporterSource::Reset();
}

std::unique_ptr<CSegmentSamples> CSegmentedGeostationaryProjectedExporterSource::CreateSegment()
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
    m_calibration = ::CreateChannelCalibration(m_channel, m_familyArgument, false, m_finder);
    return m_calibration != nullptr;
}

bool CSegmentedGeostationaryProjectedExporterSource::BuildPositionGrid()
{
    if (!m_gridsReady || !m_channelNavigation || !m_channel)
        return false;
    Status(plat::Format("Reprojecting %s...", m_channel->m_name.c_str()));
    const int width = m_latitudes.GetWidth(), height = m_latitudes.GetRowCount();
    m_positions.Reset();
    m_positions.SetFolder(m_tempFolder);
    if (!m_positions.Create(width, false)) {
        m_error = "The position grid could not be created in \"" + m_tempFolder + "\"";
        return false;
    }
    for (int r = 0; r < height; ++r) {
        const double* lat = m_latitudes.GetRow(r, true);
        const double* lon = m_longitudes.GetRow(r, true);
        if (!lat || !lon) {
            m_error = plat::Format("Row %d of the latitude and longitude grids could not be read", r);
            return false;
        }
        CPoint* out = m_positions.GetBuffer();
        for (int c = 0; c < width; ++c) {
            int raw[2] = {0, 0};
            if (lat[c] == kNoLatLon || !m_channelNavigation->LatLonToRawPixel(lat[c], lon[c], raw)) {
                out[c].x = out[c].y = grid::kNoData;
            } else {
                out[c].x = raw[0];
                out[c].y = raw[1];
            }
        }
        if (!m_positions.AppendRow(false)) {
            m_error = "The position grid in \"" + m_tempFolder + "\" could not be written";
            return false;
        }
        if (m_progress) {
            m_progress->OnProgress(0.5 * r / height);
            if (m_progress->IsCancelled())
                return false;
        }
    }
    if (!m_positions.Close(true)) {
        m_error = "The position grid in \"" + m_tempFolder + "\" could not be written";
        return false;
    }
    if (m_progress)
        m_progress->OnProgress(0.5);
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
        std::unique_ptr<CSegmentSamples> object = CreateSegment();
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

bool CSegmentedGeostationaryProjectedExporterSource::PrepareLine(int line)
{
    if (!m_channel || !m_channelNavigation)
        return false;
    const CPoint* row = m_positions.GetRow(line, true);
    if (!row)
        return false;
    std::set<int> needed;
    const int width = m_positions.GetWidth();
    int last = std::numeric_limits<int>::min(), lastNumber = -1;
    for (int c = 0; c < width; ++c) {
        if (row[c].x == grid::kNoData)
            continue;
        int number = lastNumber;
        if (row[c].y != last) {
            if (!FindSegmentForLine(row[c].y, &number))
                number = -1;
            last = row[c].y;
            lastNumber = number;
        }
        if (number >= 0)
            needed.insert(number);
    }
    for (auto& [number, segment] : m_segments)
        if (!needed.count(number))
            segment->FreeData();
    for (int number : needed) {
        auto found = m_segments.find(number);
        if (found != m_segments.end() && !found->second->IsLoaded())
            found->second->LoadData();
    }
    m_mostLoaded = std::max(m_mostLoaded, GetLoadedSegmentCount());
    return true;
}

bool CSegmentedGeostationaryProjectedExporterSource::Build(CAvailableDataTime* image,
                                                           CProjectedExporterSettings* settings,
                                                           CCartographicNavigation* target,
                                                           CProjectedExporterSink* sink,
                                                           const std::string& familyArgument,
                                                           IProjectedExportProgress* progress)
{
    m_outputBits = 16;
    m_mostLoaded = 0;
    if (!CGeostationaryProjectedExporterSource::Build(image, settings, target, sink, familyArgument, progress))
        return false;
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
            // A plane of values that holds none is no calibrated plane: it is left out, and said so.
            m_notice +=
                plat::Format("%sNo calibration could be made for %s: its calibrated plane was left out",
                             m_notice.empty() ? "" : ".\n", product.c_str());
        }
        const bool valued = makeCalibrated && m_calibration;
        if (!BuildPositionGrid()) {
            ok = false;
            break;
        }
        const int width = m_positions.GetWidth(), height = m_positions.GetRowCount();
        if ((makeRaw && !counts.Create(width, false)) || (valued && !values.Create(width, false))) {
            m_error = "A plane file could not be created in \"" + m_tempFolder + "\"";
            ok = false;
            break;
        }
        if (!LoadSegments()) {
            m_error = plat::Format("A segment of %s could not be read (encrypted or damaged)", product.c_str());
            ok = false;
            break;
        }
        for (int r = 0; r < height; ++r) {
            PrepareLine(r);
            const CPoint* row = m_positions.GetRow(r, true);
            const double* zenith = valued ? m_solarZenith.GetRow(r, true) : nullptr;
            if (!row || (valued && !zenith)) {
                m_error = plat::Format("Row %d of the grids could not be read", r);
                ok = false;
                break;
            }
            uint16_t* outCounts = makeRaw ? counts.GetBuffer() : nullptr;
            double* outValues = valued ? values.GetBuffer() : nullptr;
            for (int c = 0; c < width; ++c) {
                // Every cell is written: a cell without a sample is no data,
                // never what the buffers held from the line before.
                uint16_t sample = kNoCount, raw = 0;
                double value = kNaN;
                int number = 0;
                const CPoint p = row[c];
                bool have = p.x != grid::kNoData && FindSegmentForLine(p.y, &number);
                if (have) {
                    auto found = m_segments.find(number);
                    have = found != m_segments.end() && found->second->GetSample(p.x, p.y, &sample, &raw);
                }
                if (!have) {
                    sample = kNoCount;
                } else if (outValues) {
                    if (!m_calibration->CalibratePixel(raw, zenith[c], &value, 0) || !std::isfinite(value))
                        value = kNaN;
                }
                if (outCounts)
                    outCounts[c] = have ? raw : kNoCount;
                if (outValues)
                    outValues[c] = have ? value : kNaN;
            }
            if ((makeRaw && !counts.AppendRow(false)) || (valued && !values.AppendRow(false))) {
                m_error = "A plane file in \"" + m_tempFolder + "\" could not be written";
                ok = false;
                break;
            }
            if (m_progress) {
                m_progress->OnProgress(0.5 + 0.5 * r / height);
                if (m_progress->IsCancelled()) {
                    cancelled = true;
                    break;
                }
            }
        }
        ReleaseSegments();
        if (!ok || cancelled)
            break;
        CProjectedExporterPlane plane;
        plane.wavelength = channel->m_wavelength;
        plane.deleteFile = true;
        if (makeRaw) {
            plane.name = plat::Format("%s - raw", product.c_str());
            plane.kind = kPlaneCounts;
            plane.unit = kPlaneUnitNone;
            plane.path = counts.Detach(true);
            if (plane.path.empty() || !m_sink->AddPlane(plane)) {
                m_error = "A plane could not be handed over";
                ok = false;
                break;
            }
        }
        if (valued) {
            const int unitKind = m_calibration->GetUnitKind();
            plane.name =
                plat::Format("%s - %s", product.c_str(),
                             CImageCharacteristics::GetCalibrationTypeName(unitKind, false, false).c_str());
            plane.kind = kPlaneValues;
            plane.unit = GetPlaneUnitOfCalibration(unitKind, 0);
            plane.path = values.Detach(true);
            if (plane.path.empty() || !m_sink->AddPlane(plane)) {
                m_error = "A plane could not be handed over";
                ok = false;
                break;
            }
        }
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

bool CSegmentedGeostationaryProjectedExporterSource::Preview(CAvailableDataTime* image,
                                                             CProjectedExporterSettings* settings,
                                                             CCartographicNavigation* target,
                                                             IProjectedPreviewTarget* control,
                                                             const std::string& familyArgument,
                                                             IProjectedExportProgress* progress)
{
    m_outputBits = 8;
    CAvailableDataProduct* channel = nullptr;
    if (!image || !settings || !image->FindProduct(settings->m_previewGreyProduct, &channel) || !channel) {
        m_error = "The slot holds no " + (settings ? settings->m_previewGreyProduct : std::string());
        return false;
    }
    if (!CGeostationaryProjectedExporterSource::Preview(image, settings, target, control, familyArgument, progress))
        return false;
    const int width = m_latitudes.GetWidth(), height = m_latitudes.GetRowCount();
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
        const CPoint* row = m_positions.GetRow(r, true);
        if (!row) {
            m_error = plat::Format("Row %d of the position grid could not be read", r);
            ok = false;
            break;
        }
        PrepareLine(r);
        row = m_positions.GetRow(r, true);
        canvas->BeginCacheScope();
        for (int c = 0; row && c < width; ++c) {
            const CPoint p = row[c];
            int number = 0;
            uint16_t sample = 0;
            if (p.x == grid::kNoData || !FindSegmentForLine(p.y, &number))
                continue;
            auto found = m_segments.find(number);
            if (found == m_segments.end() || !found->second->GetSample(p.x, p.y, &sample, nullptr))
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

std::unique_ptr<CSegmentSamples> CXRITProjectedExporterSource::CreateSegment()
{
    return std::make_unique<CXRITSegmentSamples>();
}

CXRITProjectedExporter::CXRITProjectedExporter(int formatId, const std::string& tempFolder)
    : CGeostationaryProjectedExporter(tempFolder)
{
    m_source = std::make_unique<CXRITProjectedExporterSource>(m_tempFolder);
    m_sink = CreateProjectedExporterSink(formatId, m_tempFolder);
}

CXRITProjectedExporter::~CXRITProjectedExporter() = default;
