#include "export/GeoTIFFProjectedExporterSink.h"

#include "export/ProjectedExporterSettings.h"
#include "navigation/CartographicNavigation.h"
#include "platform/base/FileReplacement.h"
#include "platform/base/Format.h"
#include "platform/base/GeoTiffLibrary.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <geotiff/geo_normalize.h>
#include <new>
#include <system_error>
#include <thread>
#include <tiffio.h>
#include <vector>

namespace {

struct ProjectionRow {
    int code;
    int transformation;
};

// GCTP projection code -> GeoTIFF coordinate transformation.
constexpr ProjectionRow kProjections[] = {
    {3, CT_AlbersEqualArea},     {4, CT_LambertConfConic_2SP}, {5, CT_Mercator},
    {6, CT_PolarStereographic},  {7, CT_Polyconic},            {10, CT_Stereographic},
    {11, CT_LambertAzimEqualArea}, {12, CT_AzimuthalEquidistant}, {13, CT_Gnomonic},
    {14, CT_Orthographic},       {16, CT_Sinusoidal},          {17, CT_Equirectangular},
    {18, CT_MillerCylindrical},  {19, CT_VanDerGrinten},
};

bool In(int t, std::initializer_list<int> set)
{
    for (int v : set)
        if (v == t)
            return true;
    return false;
}

// Classic TIFF offsets are 32 bits; the header, tags and strip tables need
// some room beside the samples.
constexpr uint64_t kClassicTiffLimit = 0xFFFFFFFFull - (64u << 20);
// Output cells converted together: a block of rows of about 4 MB of samples.
constexpr size_t kBlockCells = size_t(1) << 20;

void StartWriteBack(int fd)
{
#ifdef __linux__
    if (fd >= 0)
        ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#else
    (void)fd;
#endif
}

} // namespace

CGeoTIFFProjectedExporterSink::CGeoTIFFProjectedExporterSink(const std::string& tempFolder)
    : CProjectedExporterSink("GeoTIFF", ".tif", 25, tempFolder)
{
}

CGeoTIFFProjectedExporterSink::~CGeoTIFFProjectedExporterSink() = default;

bool CGeoTIFFProjectedExporterSink::GetGeoTIFFProjectionKeys(int projectionCode, int* transformation, bool* keys)
{
    if (transformation)
        *transformation = 0;
    int t = 0;
    for (const ProjectionRow& row : kProjections)
        if (row.code == projectionCode)
            t = row.transformation;
    if (t == 0)
        return false;
    if (transformation)
        *transformation = t;
    if (keys) {
        const bool natural = In(t, {7, 10, 11, 12, 15, 20, 21, 22, 24, 25});
        const bool falseOrigin = In(t, {8, 11});
        keys[kKeyCenterLat] = keys[kKeyCenterLong] = true;
        keys[kKeyNatOriginLat] = keys[kKeyNatOriginLong] = natural;
        keys[kKeyFalseOriginLat] = keys[kKeyFalseOriginLong] = falseOrigin;
        keys[kKeyStdParallel1FromOrigin] = t == 17;
        keys[kKeyStdParallel1] = keys[kKeyStdParallel2] = falseOrigin;
        keys[kKeyStraightVertPoleLong] = t == 15;
    }
    return true;
}

bool CGeoTIFFProjectedExporterSink::IsProjectionSupported(int projectionCode) const
{
    return GetGeoTIFFProjectionKeys(projectionCode, nullptr, nullptr);
}

bool CGeoTIFFProjectedExporterSink::IsSupported(const CCartographicNavigation* navigation) const
{
    if (!CProjectedExporterSink::IsSupported(navigation))
        return false;
    CCartographicNavigation map(*navigation);
    const int w = map.m_width, h = map.m_height;
    if (w <= 0 || h <= 0)
        return false;
    const int points[5][2] = {{0, 0}, {w - 1, 0}, {0, h - 1}, {w - 1, h - 1}, {w / 2, h / 2}};
    for (const auto& p : points) {
        double lat, lon, x, y;
        if (!map.ImageToLatLon(p[0], p[1], &lat, &lon) || !map.LatLonToProjected(lat, lon, &x, &y, false))
            return false;
    }
    return true;
}

bool CGeoTIFFProjectedExporterSink::GetTopLeftCorner(CCartographicNavigation& map, double* x, double* y)
{
    return GetTopLeftCorner(map, 0, 0, x, y);
}

bool CGeoTIFFProjectedExporterSink::GetTopLeftCorner(CCartographicNavigation& map, int left, int top, double* x,
                                                     double* y)
{
    double lat, lon;
    if (!map.ImageToLatLon(left, top, &lat, &lon) || !map.LatLonToProjected(lat, lon, x, y, false))
        return false;
    // The navigation gives the centre of the pixel; with pixel-is-area the
    // tie point is its outer corner, or every reader places the image half a
    // pixel off.
    const double half = map.m_pixelSize * 1000.0 / 2;
    *x -= half;
    *y += half;
    return true;
}

bool CGeoTIFFProjectedExporterSink::WriteGeoReference(struct tiff* tif, CCartographicNavigation& map,
                                                      std::string* error)
{
    return WriteGeoReference(tif, map, 0, 0, 1.0, error);
}

bool CGeoTIFFProjectedExporterSink::WriteGeoReference(struct tiff* tif, CCartographicNavigation& map, int left,
                                                      int top, double pixelFactor, std::string* error)
{
    auto fail = [&](const char* what) {
        if (error)
            *error = what;
        return false;
    };
    int transformation = 0;
    bool keys[kParameterKeyCount] = {};
    if (!GetGeoTIFFProjectionKeys(map.m_projectionCode, &transformation, keys))
        return fail("The map projection cannot be described in a GeoTIFF file");
    double a = 0, b = 0, r = 0, e2 = 0;
    bool sphere = false;
    if (!map.GetEllipsoidAxes(&a, &b, &r, &sphere, &e2))
        return fail("The map's earth model has no axes");
    if (sphere)
        a = b = r;
    double x, y;
    if (!GetTopLeftCorner(map, left, top, &x, &y))
        return fail("The corner of the map has no map coordinates");
    const double p = map.m_pixelSize * 1000.0 * pixelFactor;
    double scale[3] = {p, p, 0};
    double tie[6] = {0, 0, 0, x, y, 0};
    if (!TIFFSetField(tif, TIFFTAG_GEOPIXELSCALE, 3, scale) || !TIFFSetField(tif, TIFFTAG_GEOTIEPOINTS, 6, tie))
        return fail("The map's scale and tie point could not be set");

    const plat::GeoTiffLibrary* geo = plat::GeoTiff(error);
    GTIF* gt = geo ? geo->GTIFNew(tif) : nullptr;
    if (!gt)
        return fail("The GeoTIFF handler could not be created");
    const std::string citation = map.GetProjectionName() + ", " + map.GetEllipsoidName();
    int ok = 1;
    auto shortKey = [&](geokey_t key, int value) { ok &= geo->GTIFKeySet(gt, key, TYPE_SHORT, 1, value); };
    auto doubleKey = [&](geokey_t key, double value) {
        ok &= geo->GTIFKeySet(gt, key, TYPE_DOUBLE, 1, value);
    };
    shortKey(GTModelTypeGeoKey, ModelTypeProjected);
    shortKey(GTRasterTypeGeoKey, RasterPixelIsArea);
    shortKey(GeographicTypeGeoKey, KvUserDefined);
    shortKey(GeogGeodeticDatumGeoKey, KvUserDefined);
    shortKey(GeogEllipsoidGeoKey, KvUserDefined);
    doubleKey(GeogSemiMajorAxisGeoKey, a);
    doubleKey(GeogSemiMinorAxisGeoKey, b);
    shortKey(GeogPrimeMeridianGeoKey, PM_Greenwich);
    shortKey(GeogLinearUnitsGeoKey, Linear_Meter);
    shortKey(GeogAngularUnitsGeoKey, Angular_Degree);
    shortKey(ProjectedCSTypeGeoKey, KvUserDefined);
    ok &= geo->GTIFKeySet(gt, PCSCitationGeoKey, TYPE_ASCII, 0, citation.c_str());
    shortKey(ProjectionGeoKey, KvUserDefined);
    shortKey(ProjCoordTransGeoKey, transformation);
    shortKey(ProjLinearUnitsGeoKey, Linear_Meter);
    const struct {
        geokey_t key;
        double value;
    } parameters[kParameterKeyCount] = {
        // The equirectangular map's origin latitude is its latitude of true scale
        // (written below); its natural origin lies on the equator.
        {ProjCenterLatGeoKey, map.m_projectionCode == 17 ? 0.0 : map.m_originLatitude},
        {ProjCenterLongGeoKey, map.m_centralMeridian},
        {ProjNatOriginLatGeoKey, map.m_originLatitude},  {ProjNatOriginLongGeoKey, map.m_centralMeridian},
        {ProjFalseOriginLatGeoKey, map.m_originLatitude}, {ProjFalseOriginLongGeoKey, map.m_centralMeridian},
        {ProjStdParallel1GeoKey, map.m_originLatitude},  {ProjStdParallel1GeoKey, map.m_firstParallel},
        {ProjStdParallel2GeoKey, map.m_secondParallel},  {ProjStraightVertPoleLongGeoKey, map.m_centralMeridian},
    };
    for (int i = 0; i < kParameterKeyCount; ++i)
        if (keys[i])
            doubleKey(parameters[i].key, parameters[i].value);
    if (ok)
        ok = geo->GTIFWriteKeys(gt);
    geo->GTIFFree(gt);
    if (!ok)
        return fail("The GeoTIFF keys could not be written");
    return true;
}

std::string CGeoTIFFProjectedExporterSink::MakeImageDescription() const
{
    std::string text;
    for (const auto& plane : m_planes) {
        if (!text.empty())
            text += ", ";
        text += plane->GetLabel();
    }
    return text;
}

bool CGeoTIFFProjectedExporterSink::Write(CProjectedExporterSettings* settings, CCartographicNavigation* target,
                                          IProjectedExportProgress* progress)
{
    if (!BeginFileWrite(settings, target, progress, true))
        return false;
    const std::string path = settings->m_fileName;
    const int width = target->m_width, height = target->m_height;
    const int planes = GetPlaneCount();
    if (planes > 65535) {
        m_error = "The export has more planes than a GeoTIFF file can hold";
        return false;
    }
    if (uint64_t(width) * uint64_t(height) * uint64_t(planes) * 4 > kClassicTiffLimit) {
        m_error = plat::Format("A map of %d x %d pixels with %d planes is too large for a GeoTIFF file", width,
                               height, planes);
        return false;
    }
    plat::FileReplacement save;
    std::string reason;
    if (!save.Begin(path, &reason, true)) {
        m_error = plat::Format("The file \"%s\" could not be created - %s", path.c_str(), reason.c_str());
        return false;
    }
    const plat::GeoTiffLibrary* geo = plat::GeoTiff(&reason);
    TIFF* tif = geo ? geo->XTIFFOpen(save.GetTempPath().c_str(), "w") : nullptr;
    if (!tif) {
        m_error = plat::Format("The file \"%s\" could not be created%s%s", path.c_str(), geo ? "" : " - ",
                               geo ? "" : reason.c_str());
        return false;
    }
    const std::string description = MakeImageDescription();
    bool ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(width)) &&
              TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(height)) &&
              TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(1)) &&
              TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(32)) &&
              TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, uint16_t(SAMPLEFORMAT_IEEEFP)) &&
              TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(planes)) &&
              TIFFSetField(tif, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_NONE)) &&
              TIFFSetField(tif, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_SEPARATE)) &&
              TIFFSetField(tif, TIFFTAG_XRESOLUTION, 96.0) && TIFFSetField(tif, TIFFTAG_YRESOLUTION, 96.0) &&
              TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, uint16_t(RESUNIT_INCH)) &&
              TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_MINISBLACK)) &&
              TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, description.c_str());
    if (ok && planes > 1) {
        // Min-is-black describes the first sample only; readers are told the
        // others are plain data rather than guessing.
        std::vector<uint16_t> extra(size_t(planes - 1), uint16_t(EXTRASAMPLE_UNSPECIFIED));
        ok = TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, uint16_t(planes - 1), extra.data());
    }
    if (ok) {
        // GDAL's tags: the no-data value of every band, and each band's name.
        static const TIFFFieldInfo kGDALFields[] = {
            {TIFFTAG_GDAL_METADATA, -1, -1, TIFF_ASCII, FIELD_CUSTOM, 1, 0, const_cast<char*>("GDALMetadata")},
            {TIFFTAG_GDAL_NODATA, -1, -1, TIFF_ASCII, FIELD_CUSTOM, 1, 0, const_cast<char*>("GDALNoDataValue")}};
        for (const TIFFFieldInfo& field : kGDALFields)
            if (ok && !TIFFFindField(tif, field.field_tag, TIFF_ANY))
                ok = TIFFMergeFieldInfo(tif, &field, 1) == 0;
        std::string metadata = "<GDALMetadata>\n";
        int index = 0;
        for (const auto& plane : m_planes)
            metadata += plat::Format("  <Item name=\"DESCRIPTION\" sample=\"%d\" role=\"description\">", index++) +
                        EscapeXmlText(plane->GetLabel()) + "</Item>\n";
        metadata += "</GDALMetadata>";
        const std::string noData = plat::Format("%.9g", double(kExportNoDataValue));
        ok = ok && TIFFSetField(tif, TIFFTAG_GDAL_METADATA, metadata.c_str()) &&
             TIFFSetField(tif, TIFFTAG_GDAL_NODATA, noData.c_str());
    }
    if (!ok)
        m_error = plat::Format("The tags of \"%s\" could not be set", path.c_str());
    if (ok)
        ok = WriteGeoReference(tif, *target, &m_error);

    // Each plane is written a block of rows at a time: workers read and convert the next block
    // while this thread hands the current one to libtiff, which writes the rows in order as
    // before, so the bytes do not depend on the worker count.
    const int workers = ChooseExportWorkers(m_workers, height);
    // Blocks of at most kBlockCells, and enough of them for the writing of one to overlap the
    // conversion of the next.
    const int blockRows =
        std::clamp(height / (4 * workers), 1, std::max(1, int(kBlockCells / size_t(width))));
    std::vector<float> blocks[2];
    std::vector<uint16_t> countRows;
    std::vector<double> valueRows;
    try {
        for (auto& block : blocks)
            block.resize(size_t(blockRows) * width);
        countRows.resize(size_t(workers) * width);
        valueRows.resize(size_t(workers) * width);
    } catch (const std::bad_alloc&) {
        ok = false;
        m_error = "Not enough memory for the rows of the output";
    }
    const double total = double(planes) * height;
    int64_t rowsDone = 0;
    bool cancelled = false;
    uint16_t sample = 0;
    for (auto it = m_planes.begin(); ok && !cancelled && it != m_planes.end(); ++it, ++sample) {
        const CProjectedExporterPlane& plane = **it;
        const bool counts = plane.kind == kPlaneCounts;
        if (counts ? !OpenCountPlane(plane) : !OpenValuePlane(plane)) {
            m_error = plat::Format("The plane file \"%s\" of \"%s\" could not be opened", plane.path.c_str(),
                                   plane.name.c_str());
            ok = false;
            break;
        }
        const int planeRows = counts ? m_countReader.GetRowCount() : m_valueReader.GetRowCount();
        if ((counts ? m_countReader.GetWidth() : m_valueReader.GetWidth()) != width) {
            m_error = plat::Format("Row 0 of the plane file \"%s\" could not be read", plane.path.c_str());
            ok = false;
            break;
        }
        // The first row that could not be read, or height when all were.
        std::atomic<int> badRow{height};
        auto convert = [&](int first, int threads, std::vector<float>& block) {
            const int rows = std::min(blockRows, height - first);
            ForEachRowOnWorkers(threads, first, rows, [&](size_t k, int r) {
                float* out = block.data() + size_t(r - first) * width;
                bool read = r < planeRows;
                if (read && counts) {
                    uint16_t* in = countRows.data() + k * width;
                    read = m_countReader.ReadRows(r, 1, in);
                    for (int c = 0; read && c < width; ++c)
                        out[c] = ExportSample(in[c]);
                } else if (read) {
                    double* in = valueRows.data() + k * width;
                    read = m_valueReader.ReadRows(r, 1, in);
                    for (int c = 0; read && c < width; ++c)
                        out[c] = ExportSample(in[c]);
                }
                if (!read) {
                    int seen = badRow.load();
                    while (r < seen && !badRow.compare_exchange_weak(seen, r)) {
                    }
                }
            });
        };
        // With one worker the blocks are converted and written in turn; with more, one thread
        // writes while the others convert.
        const int converters = std::max(1, workers - 1);
        convert(0, workers, blocks[0]);
        for (int first = 0, slot = 0; ok && first < height; first += blockRows, slot ^= 1) {
            const int next = first + blockRows;
            std::thread ahead;
            if (next < height && workers > 1) {
                try {
                    ahead = std::thread(convert, next, converters, std::ref(blocks[slot ^ 1]));
                } catch (const std::system_error&) {
                    // Converted after this block is written instead.
                }
            }
            const int rows = std::min(blockRows, height - first);
            for (int i = 0; i < rows; ++i) {
                const int r = first + i;
                if (r >= badRow.load()) {
                    m_error = plat::Format("Row %d of the plane file \"%s\" could not be read", r,
                                           plane.path.c_str());
                    ok = false;
                    break;
                }
                errno = 0; // the reason of a failure below is the write's own
                if (TIFFWriteScanline(tif, blocks[slot].data() + size_t(i) * width, uint32_t(r), sample) !=
                    1) {
                    m_error = WriteFailureText(path);
                    ok = false;
                    break;
                }
                ++rowsDone;
                if (progress) {
                    progress->OnProgress(double(rowsDone) / total);
                    if (progress->IsCancelled()) {
                        cancelled = true;
                        break;
                    }
                }
            }
            // The commit's flush would otherwise write the whole file at the end, on one thread:
            // the blocks written so far start on their way to the disk now.
            StartWriteBack(TIFFFileno(tif));
            if (ahead.joinable())
                ahead.join();
            else if (ok && !cancelled && next < height)
                convert(next, workers, blocks[slot ^ 1]);
            if (cancelled)
                break;
        }
        CloseGrids();
    }
    CloseGrids();
    errno = 0;
    if (ok && !cancelled && !TIFFFlush(tif)) {
        m_error = WriteFailureText(path);
        ok = false;
    }
    geo->XTIFFClose(tif);
    return FinishOutputFile(save, path, ok, cancelled, progress);
}
