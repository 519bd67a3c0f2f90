/*
 * Writes the planes of a projected export into one classic TIFF file of uncompressed 32-bit float
 * samples, one plane after the other, with GeoTIFF keys and GDAL tags. The samples go straight to
 * their final offsets, either through PutRows while a plane is being made or from plane files in
 * WritePlaneFiles; libtiff then adds the header and directory through the callbacks of TOutput.
 * BeginRows must have opened an output before PutRows can take rows, and Write completes or drops
 * that output. Everything goes to a temporary file, which Write hands to FinishOutputFile together
 * with the outcome.
 */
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
#include <cstring>
#include <fcntl.h>
#include <geotiff/geo_normalize.h>
#include <mutex>
#include <new>
#include <tiffio.h>
#include <unistd.h>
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
// Rows of a plane file converted between two looks at the progress: a block of about 4 MB of samples.
constexpr size_t kBlockCells = size_t(1) << 20;
// libtiff puts the first strip right after the classic header, and each next strip after the
// one before; the directory follows the last.
constexpr uint64_t kDataStart = 8;
// The sample count of a TIFF file is 16 bits wide.
constexpr int kMaxPlanes = 65535;

// Starts the written bytes on their way to the disk, so that the commit's sync at the end finds
// little left to wait for.
void StartWriteBack(int fd, uint64_t offset, uint64_t length)
{
#ifdef __linux__
    ::sync_file_range(fd, off64_t(offset), off64_t(length), SYNC_FILE_RANGE_WRITE);
#else
    (void)fd, (void)offset, (void)length;
#endif
}

// Writes all the bytes at the offset; false with errno set on failure.
bool WriteAllAt(int fd, uint64_t offset, const void* data, size_t size)
{
    // pwrite takes its own offset and leaves the descriptor's position alone, so several threads
    // can write different rows through one descriptor. A short write goes round the loop again
    // with the rest.
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, p, size, off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write of 0 bytes sets no errno, so one is given here for the caller's message.
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        p += n;
        offset += uint64_t(n);
        size -= size_t(n);
    }
    return true;
}

} // namespace

CGeoTIFFProjectedExporterSink::CGeoTIFFProjectedExporterSink(const std::string& tempFolder)
    : CProjectedExporterSink("GeoTIFF", ".tif", 25, tempFolder)
{
}

bool CGeoTIFFProjectedExporterSink::GetGeoTIFFProjectionKeys(int projectionCode, int* transformation, bool* keys)
{
    if (transformation)
        *transformation = 0;
    int t = 0;
    for (const ProjectionRow& row : kProjections)
        if (row.code == projectionCode)
            t = row.transformation;
    // An unknown code leaves transformation at 0 and the keys array untouched, so callers must
    // look at the answer before they use the flags.
    if (t == 0)
        return false;
    if (transformation)
        *transformation = t;
    if (keys) {
        // These sets hold GeoTIFF transformation numbers, not projection codes: 7 here is
        // Mercator, while projection code 7 is polyconic. Projection code 3, for example, becomes
        // transformation 11 (Albers) and gets the centre, natural origin, false origin and both
        // parallels.
        const bool natural = In(t, {7, 10, 11, 12, 15, 20, 21, 22, 24, 25});
        const bool falseOrigin = In(t, {8, 11});
        keys[kKeyCenterLat] = keys[kKeyCenterLong] = true;
        keys[kKeyNatOriginLat] = keys[kKeyNatOriginLong] = natural;
        keys[kKeyFalseOriginLat] = keys[kKeyFalseOriginLong] = falseOrigin;
        // This flag and kKeyStdParallel1 end up in the same GeoTIFF key, so they must not both be
        // set; 17 is in neither set above, which keeps them apart.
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
    // The points are tried on a copy, as the navigation handed in is const.
    CCartographicNavigation map(*navigation);
    const int w = map.m_width, h = map.m_height;
    if (w <= 0 || h <= 0)
        return false;
    // The four corner pixels and the middle must have both a position on earth and map
    // coordinates. A map of 100 x 80 is tried at (0,0), (99,0), (0,79), (99,79) and (50,40). The
    // first of them is also the pixel the tie point is later taken from.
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
    // Map coordinates are in metres and the pixel size in kilometres. With a pixel size of 4, a
    // centre at (100000, 500000) gives the corner (98000, 502000): x moves left and y moves up, as
    // map y grows northwards.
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
    return WriteGeoReference(tif, map, 0, 0, 1.0, 1.0, error);
}

// Describes a picture whose first pixel has its outer corner at that of map pixel (left, top) and
// whose pixels span scaleX by scaleY map pixels. As the corner is tied and not the centre, the tie
// point holds for any scale. With a pixel size of 4 and a scaleX of 2, a pixel of the picture is
// 8000 m wide.
bool CGeoTIFFProjectedExporterSink::WriteGeoReference(struct tiff* tif, CCartographicNavigation& map, int left,
                                                      int top, double scaleX, double scaleY, std::string* error)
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
    // On a sphere both axis keys get the radius, whatever a and b were given.
    if (sphere)
        a = b = r;
    double x, y;
    if (!GetTopLeftCorner(map, left, top, &x, &y))
        return fail("The corner of the map has no map coordinates");
    const double p = map.m_pixelSize * 1000.0;
    double scale[3] = {p * scaleX, p * scaleY, 0};
    // Raster point (0, 0) is tied to the corner. The Y scale is positive although y falls from row
    // to row; GeoTIFF readers take it that way.
    double tie[6] = {0, 0, 0, x, y, 0};
    if (!TIFFSetField(tif, TIFFTAG_GEOPIXELSCALE, 3, scale) || !TIFFSetField(tif, TIFFTAG_GEOTIEPOINTS, 6, tie))
        return fail("The map's scale and tie point could not be set");

    const plat::GeoTiffLibrary* geo = plat::GeoTiff(error);
    GTIF* gt = geo ? geo->GTIFNew(tif) : nullptr;
    if (!gt)
        return fail("The GeoTIFF handler could not be created");
    const std::string citation = map.GetProjectionName() + ", " + map.GetEllipsoidName();
    // A key call answers 0 on failure, and with &= one failure holds ok at 0 to the end. That way
    // nothing returns between GTIFNew and GTIFFree, and the handle is freed on success and failure
    // alike.
    int ok = 1;
    auto shortKey = [&](geokey_t key, int value) { ok &= geo->GTIFKeySet(gt, key, TYPE_SHORT, 1, value); };
    auto doubleKey = [&](geokey_t key, double value) {
        ok &= geo->GTIFKeySet(gt, key, TYPE_DOUBLE, 1, value);
    };
    shortKey(GTModelTypeGeoKey, ModelTypeProjected);
    shortKey(GTRasterTypeGeoKey, RasterPixelIsArea);
    // The datum, ellipsoid and projected system are given as user-defined, so a reader has to
    // build them from the axes, the transformation and the parameters written below, not from a
    // registered code.
    shortKey(GeographicTypeGeoKey, KvUserDefined);
    shortKey(GeogGeodeticDatumGeoKey, KvUserDefined);
    shortKey(GeogEllipsoidGeoKey, KvUserDefined);
    doubleKey(GeogSemiMajorAxisGeoKey, a);
    doubleKey(GeogSemiMinorAxisGeoKey, b);
    shortKey(GeogPrimeMeridianGeoKey, PM_Greenwich);
    shortKey(GeogLinearUnitsGeoKey, Linear_Meter);
    shortKey(GeogAngularUnitsGeoKey, Angular_Degree);
    shortKey(ProjectedCSTypeGeoKey, KvUserDefined);
    // For text the count is ignored and the length is taken from the string itself.
    ok &= geo->GTIFKeySet(gt, PCSCitationGeoKey, TYPE_ASCII, 0, citation.c_str());
    shortKey(ProjectionGeoKey, KvUserDefined);
    shortKey(ProjCoordTransGeoKey, transformation);
    shortKey(ProjLinearUnitsGeoKey, Linear_Meter);
    // Entry i is written when keys[i] is set, so this table must stay in the order of the kKey
    // indexes. ProjStdParallel1GeoKey stands in it twice: the equirectangular map fills it from
    // the origin latitude, the conic maps from their first parallel.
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
    // The tie point is in map coordinates without a false origin: said outright,
    // for readers that do not take a missing false easting as 0.
    doubleKey(ProjFalseEastingGeoKey, 0.0);
    doubleKey(ProjFalseNorthingGeoKey, 0.0);
    // Up to here the keys are held in the handle; this call turns them into tags of the TIFF, and
    // is skipped when a key was refused.
    if (ok)
        ok = geo->GTIFWriteKeys(gt);
    geo->GTIFFree(gt);
    if (!ok)
        return fail("The GeoTIFF keys could not be written");
    return true;
}

// The labels form the first line, parted by commas, and the notes follow on lines of their own.
// CGeoTIFFImporter::ParseDescription looks at the first line alone, so a note must not move into
// it.
std::string CGeoTIFFProjectedExporterSink::MakeImageDescription() const
{
    std::string text;
    for (const auto& plane : m_planes) {
        if (!text.empty())
            text += ", ";
        text += plane->GetLabel();
    }
    for (const auto& plane : m_planes)
        if (!plane->note.empty())
            text += "\n" + plane->name + ": " + plane->note;
    return text;
}

// ------------------------------------------------------------------ the output file

struct CGeoTIFFProjectedExporterSink::TOutput {
    plat::FileReplacement save;
    std::string path; // the target
    int fd = -1;      // the temporary file
    int width = 0, height = 0;
    // One row of one plane, which is also one strip: a width of 1000 gives 4000 bytes.
    uint64_t rowBytes = 0;
    // Rows put of each plane: a plane that takes rows must have them all.
    std::unique_ptr<std::atomic<int>[]> rowsPut{new std::atomic<int>[kMaxPlanes]()};
    // Guards the error text when PutRows fails on several threads at once.
    std::mutex failure;

    // libtiff's view of the file while it writes the header and the directory: its position,
    // and the end of what it wrote or declared.
    uint64_t position = 0, end = 0;
    // While the strips are declared their bytes are in place already: libtiff's writes of them
    // only move its position, each checked to land where its rows were put.
    bool declaring = false;
    uint64_t nextStrip = kDataStart;
    bool misplaced = false;
    // The errno of a failed write is kept here, as libtiff's own calls may change errno before
    // anyone can report it.
    int writeError = 0;

    // The body runs before the members are destroyed, so the descriptor is closed before save lets
    // go of the temporary file.
    ~TOutput()
    {
        if (fd >= 0)
            ::close(fd);
    }
    // Planes follow each other whole. With 500 rows of 4000 bytes, row 2 of plane 1 starts at 8 +
    // 502 * 4000 = 2008008. Asking for row 0 of the plane after the last gives the end of all
    // samples. The sums are done in 64 bits, as they can pass the range of int.
    uint64_t RowOffset(int plane, int row) const
    {
        return kDataStart + (uint64_t(plane) * uint64_t(height) + uint64_t(row)) * rowBytes;
    }

    static tmsize_t Read(thandle_t handle, void* data, tmsize_t size)
    {
        auto* out = static_cast<TOutput*>(handle);
        // Reads at libtiff's own position, so the descriptor's position does not matter to anyone.
        const ssize_t n = size > 0 ? ::pread(out->fd, data, size_t(size), off_t(out->position)) : 0;
        if (n > 0)
            out->position += uint64_t(n);
        return n;
    }
    static tmsize_t Write(thandle_t handle, void* data, tmsize_t size)
    {
        auto* out = static_cast<TOutput*>(handle);
        if (size < 0)
            return -1;
        if (out->declaring) {
            // With rows of 4000 bytes the strips have to arrive at 8, 4008, 8008 and so on. One
            // strip out of place or of another size sets misplaced, and nothing in this struct
            // clears it again.
            if (out->position != out->nextStrip || uint64_t(size) != out->rowBytes)
                out->misplaced = true;
            out->nextStrip = out->position + uint64_t(size);
        } else if (!WriteAllAt(out->fd, out->position, data, size_t(size))) {
            out->writeError = errno;
            return -1;
        }
        out->position += uint64_t(size);
        // Declared strips count too, although no byte is written for them: libtiff asks for the
        // end to place the next strip, and later the directory, behind them.
        out->end = std::max(out->end, out->position);
        return size;
    }
    static toff_t Seek(thandle_t handle, toff_t offset, int whence)
    {
        auto* out = static_cast<TOutput*>(handle);
        // SEEK_END means the end of what libtiff has written or declared, not the size of the
        // file, which already holds the rows put earlier.
        const uint64_t base = whence == SEEK_CUR ? out->position : whence == SEEK_END ? out->end : 0;
        out->position = base + offset;
        return out->position;
    }
    // The descriptor stays open here, so that Write can close it and look at the result.
    static int Close(thandle_t) { return 0; }
    static toff_t Size(thandle_t handle) { return static_cast<TOutput*>(handle)->end; }
    // The answer 0 says that the file cannot be mapped, and libtiff uses Read instead.
    static int Map(thandle_t, void**, toff_t*) { return 0; }
    static void Unmap(thandle_t, void*, toff_t) {}
};

CGeoTIFFProjectedExporterSink::~CGeoTIFFProjectedExporterSink() = default;

bool CGeoTIFFProjectedExporterSink::OpenOutput(const std::string& path, int width, int height)
{
    m_output.reset();
    std::string reason;
    // The library is asked for first, so that no temporary file is begun when the keys could not
    // be written anyway.
    if (!plat::GeoTiff(&reason)) {
        m_error = plat::Format("The file \"%s\" could not be created - %s", path.c_str(), reason.c_str());
        return false;
    }
    auto out = std::make_unique<TOutput>();
    if (!out->save.Begin(path, &reason, true)) {
        m_error = plat::Format("The file \"%s\" could not be created - %s", path.c_str(), reason.c_str());
        return false;
    }
    // Opened for reading as well, because the Read callback uses the same descriptor.
    out->fd = ::open(out->save.GetTempPath().c_str(), O_RDWR | O_CLOEXEC);
    if (out->fd < 0) {
        m_error = plat::Format("The file \"%s\" could not be created - %s", path.c_str(), std::strerror(errno));
        return false;
    }
    out->path = path;
    out->width = width;
    out->height = height;
    out->rowBytes = uint64_t(width) * sizeof(float);
    // The member is set only when the output is complete; on the failures above the local object
    // goes, and m_output stays empty.
    m_output = std::move(out);
    return true;
}

bool CGeoTIFFProjectedExporterSink::BeginRows(CProjectedExporterSettings* settings, CCartographicNavigation* target)
{
    // Drops what an earlier call left open and clears m_takesRows, so the early true below means
    // that no rows are taken, not that an output is ready.
    EndRows();
    m_error.clear();
    // Without an output or a map, or with a map too large for one plane, Write says why.
    if (!settings || !target || settings->m_fileName.empty() || target->m_width <= 0 || target->m_height <= 0 ||
        uint64_t(target->m_width) * uint64_t(target->m_height) * 4 > kClassicTiffLimit)
        return true;
    if (!OpenOutput(settings->m_fileName, target->m_width, target->m_height))
        return false;
    m_takesRows = true;
    return true;
}

void CGeoTIFFProjectedExporterSink::EndRows()
{
    // An output not finished is dropped with its temporary file.
    m_output.reset();
    m_takesRows = false;
}

bool CGeoTIFFProjectedExporterSink::PutRows(int index, int first, int count, const float* samples)
{
    // The row check is written as a subtraction because first + count could overflow an int. With
    // 500 rows and a count of 100, first may be at most 400.
    TOutput* out = m_output.get();
    if (!out || !samples || index < 0 || index >= kMaxPlanes || first < 0 || count <= 0 ||
        first > out->height - count)
        return false;
    // The first failure keeps its text; later ones on other threads still answer false but do not
    // replace it.
    auto fail = [&](const std::string& text) {
        std::lock_guard<std::mutex> lock(out->failure);
        if (m_error.empty())
            m_error = text;
        return false;
    };
    const uint64_t offset = out->RowOffset(index, first), bytes = uint64_t(count) * out->rowBytes;
    // Checked for the rows at hand, as the number of planes to come is not known here; Write
    // checks the whole map again.
    if (offset + bytes > kClassicTiffLimit)
        return fail(plat::Format("A map of %d x %d pixels with %d planes is too large for a GeoTIFF file",
                                 out->width, out->height, index + 1));
    if (!WriteAllAt(out->fd, offset, samples, size_t(bytes)))
        return fail(WriteFailureText(out->path));
    StartWriteBack(out->fd, offset, bytes);
    // Counted after the bytes are written, and as a plain sum: a caller must put a row just once,
    // or WritePlaneFiles will not find the count equal to the height.
    out->rowsPut[size_t(index)] += count;
    return true;
}

bool CGeoTIFFProjectedExporterSink::WritePlaneFiles(IProjectedExportProgress* progress, bool* cancelled)
{
    TOutput& out = *m_output;
    const int width = out.width, height = out.height;
    // A plane's place in this list is its place in the file. PutRows must have been given the same
    // index, since rowsPut and RowOffset are looked up by it.
    const std::vector<const CProjectedExporterPlane*> planes = GetPlanesInOrder();
    int64_t total = 0;
    for (size_t p = 0; p < planes.size(); ++p) {
        // The progress covers the planes still to be converted. When all came by rows total stays
        // 0, but the loop below then skips them all and never divides by it.
        if (!planes[p]->fromRows)
            total += height;
        else if (out.rowsPut[p].load() != height) {
            m_error = plat::Format("The plane \"%s\" was not made whole", planes[p]->name.c_str());
            return false;
        }
    }
    // Each plane file is converted a block of rows at a time, its rows shared among the workers,
    // each converting and writing its rows in place; between blocks the progress is told.
    const int workers = ChooseExportWorkers(m_workers, height);
    // At least one row, and small enough for regular progress. For 2000 x 2000 pixels and 4
    // workers, 2000 / 16 gives 125 rows, below the cap of 524. For 20000 x 20000 the first figure
    // is 1250 and the cap of 1048576 / 20000 = 52 wins. The inner maximum keeps the cap from
    // reaching 0 on very wide maps.
    const int blockRows = std::clamp(height / (4 * workers), 1, std::max(1, int(kBlockCells / size_t(width))));
    std::vector<float> samples;
    std::vector<uint16_t> countRows;
    std::vector<double> valueRows;
    try {
        // Worker k uses the stretch from k * width on in each of these buffers, so the workers
        // need no lock for them.
        samples.resize(size_t(workers) * width);
        countRows.resize(size_t(workers) * width);
        valueRows.resize(size_t(workers) * width);
    } catch (const std::bad_alloc&) {
        m_error = "Not enough memory for the rows of the output";
        return false;
    }
    std::mutex failure;
    std::string writeError;
    int64_t rowsDone = 0;
    for (size_t p = 0; p < planes.size(); ++p) {
        const CProjectedExporterPlane& plane = *planes[p];
        if (plane.fromRows)
            continue;
        const bool counts = plane.kind == kPlaneCounts;
        if (counts ? !OpenCountPlane(plane) : !OpenValuePlane(plane)) {
            m_error = plat::Format("The plane file \"%s\" of \"%s\" could not be opened", plane.path.c_str(),
                                   plane.name.c_str());
            return false;
        }
        const int planeRows = counts ? m_countReader.GetRowCount() : m_valueReader.GetRowCount();
        // A row of another width would not fit the worker's stretch of the buffer, so the plane is
        // refused before a row is read and reported as failing at row 0.
        if ((counts ? m_countReader.GetWidth() : m_valueReader.GetWidth()) != width) {
            m_error = plat::Format("Row 0 of the plane file \"%s\" could not be read", plane.path.c_str());
            return false;
        }
        for (int first = 0; first < height; first += blockRows) {
            const int rows = std::min(blockRows, height - first);
            // The first row that could not be read, or height when all were.
            std::atomic<int> badRow{height};
            ForEachRowOnWorkers(workers, first, rows, [&](size_t k, int r) {
                float* row = samples.data() + k * width;
                // A plane file with too few rows fails at the first row it lacks; rows beyond the
                // map's height are not looked at.
                bool read = r < planeRows;
                if (read && counts) {
                    uint16_t* in = countRows.data() + k * width;
                    // The workers share one reader, so ReadRows has to bear calls from several
                    // threads.
                    read = m_countReader.ReadRows(r, 1, in);
                    for (int c = 0; read && c < width; ++c)
                        row[c] = ExportSample(in[c]);
                } else if (read) {
                    double* in = valueRows.data() + k * width;
                    read = m_valueReader.ReadRows(r, 1, in);
                    for (int c = 0; read && c < width; ++c)
                        row[c] = ExportSample(in[c]);
                }
                if (!read) {
                    // Keeps the smallest failing row whatever order the workers finish in:
                    // failures at 40 and 12 are reported as 12. A failed exchange loads the newer
                    // value into seen, and the loop compares again.
                    int seen = badRow.load();
                    while (r < seen && !badRow.compare_exchange_weak(seen, r)) {
                    }
                } else if (!WriteAllAt(out.fd, out.RowOffset(int(p), r), row, size_t(out.rowBytes))) {
                    // The text is made before the lock is taken, while errno is still that of this
                    // thread's failed write.
                    const std::string text = WriteFailureText(out.path);
                    std::lock_guard<std::mutex> lock(failure);
                    if (writeError.empty())
                        writeError = text;
                }
            });
            // The results are looked at after the workers are done with the block, so writeError
            // needs no lock here. An unreadable row is reported before a failed write.
            if (badRow.load() < height) {
                m_error = plat::Format("Row %d of the plane file \"%s\" could not be read", badRow.load(),
                                       plane.path.c_str());
                return false;
            }
            if (!writeError.empty()) {
                m_error = writeError;
                return false;
            }
            StartWriteBack(out.fd, out.RowOffset(int(p), first), uint64_t(rows) * out.rowBytes);
            rowsDone += rows;
            if (progress) {
                progress->OnProgress(double(rowsDone) / double(total));
                if (progress->IsCancelled()) {
                    *cancelled = true;
                    // A cancel answers true, as it is not an error: the flag tells Write to leave
                    // out the directory. The loop is left early, so the plane file has to be
                    // closed here.
                    CloseGrids();
                    return true;
                }
            }
        }
        CloseGrids();
    }
    return true;
}

// Must run after all the samples are in place and while the descriptor is open. libtiff describes
// the file here but does not write a single sample.
bool CGeoTIFFProjectedExporterSink::WriteDirectory(CCartographicNavigation& target)
{
    TOutput& out = *m_output;
    const std::string& path = out.path;
    const int planes = GetPlaneCount();
    std::string reason;
    const plat::GeoTiffLibrary* geo = plat::GeoTiff(&reason);
    // Opening through the GeoTIFF library makes its tags known to libtiff. Mode "w" writes a
    // classic header of 8 bytes in the machine's byte order, which fits the floats written raw
    // before. Truncating is left to whoever opens the descriptor, so the samples stay.
    TIFF* tif = geo ? geo->XTIFFClientOpen(path.c_str(), "w", &out, TOutput::Read, TOutput::Write, TOutput::Seek,
                                           TOutput::Close, TOutput::Size, TOutput::Map, TOutput::Unmap)
                    : nullptr;
    if (!tif) {
        m_error = plat::Format("The file \"%s\" could not be created%s%s", path.c_str(), geo ? "" : " - ",
                               geo ? "" : reason.c_str());
        return false;
    }
    const std::string description = MakeImageDescription();
    // One row per strip, separate planes and no compression make libtiff's layout the one of
    // RowOffset. Strip numbers run through the planes: with 500 rows, row 2 of plane 1 is strip
    // 502.
    bool ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(out.width)) &&
              TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(out.height)) &&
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
        // GDAL's tags: the no-data value of every band, and each band's name and unit.
        static const TIFFFieldInfo kGDALFields[] = {
            {TIFFTAG_GDAL_METADATA, -1, -1, TIFF_ASCII, FIELD_CUSTOM, 1, 0, const_cast<char*>("GDALMetadata")},
            {TIFFTAG_GDAL_NODATA, -1, -1, TIFF_ASCII, FIELD_CUSTOM, 1, 0, const_cast<char*>("GDALNoDataValue")}};
        // TIFFSetField refuses a tag libtiff does not know, so the two are registered where
        // missing. TIFFMergeFieldInfo answers 0 on success, unlike the calls around it.
        for (const TIFFFieldInfo& field : kGDALFields)
            if (ok && !TIFFFindField(tif, field.field_tag, TIFF_ANY))
                ok = TIFFMergeFieldInfo(tif, &field, 1) == 0;
        std::string metadata = "<GDALMetadata>\n";
        int index = 0;
        for (const auto& plane : m_planes) {
            metadata += plat::Format("  <Item name=\"DESCRIPTION\" sample=\"%d\" role=\"description\">", index) +
                        EscapeXmlText(plane->GetLabel()) + "</Item>\n";
            // A plane whose unit has no text gets no unit item at all.
            const std::string unit = CProjectedExporterPlane::GetUnitText(plane->unit);
            if (!unit.empty())
                metadata +=
                    plat::Format("  <Item name=\"UNITTYPE\" sample=\"%d\" role=\"unittype\">", index) +
                    EscapeXmlText(unit) + "</Item>\n";
            if (!plane->note.empty())
                metadata += plat::Format("  <Item name=\"VALUES\" sample=\"%d\">", index) +
                            EscapeXmlText(plane->note) + "</Item>\n";
            ++index;
        }
        metadata += "</GDALMetadata>";
        // Nine significant digits are enough to bring a 32-bit float back exactly, so a reader's
        // comparison with the samples holds.
        const std::string noData = plat::Format("%.9g", double(kExportNoDataValue));
        ok = ok && TIFFSetField(tif, TIFFTAG_GDAL_METADATA, metadata.c_str()) &&
             TIFFSetField(tif, TIFFTAG_GDAL_NODATA, noData.c_str());
    }
    if (!ok)
        m_error = plat::Format("The tags of \"%s\" could not be set", path.c_str());
    if (ok)
        ok = WriteGeoReference(tif, target, &m_error);
    // libtiff is told of every strip in order, as it would write them, and places each where
    // its row already is.
    if (ok) {
        // TIFFWriteRawStrip wants a buffer of the right size, but its zeros do not reach the file
        // while declaring is set.
        const std::vector<uint8_t> unused(size_t(out.rowBytes));
        const uint32_t strips = uint32_t(planes) * uint32_t(out.height);
        out.declaring = true;
        for (uint32_t s = 0; ok && s < strips; ++s)
            ok = TIFFWriteRawStrip(tif, s, const_cast<uint8_t*>(unused.data()), tmsize_t(out.rowBytes)) ==
                 tmsize_t(out.rowBytes);
        out.declaring = false;
        // Also checks where the last strip ends: 3 planes of 500 rows of 4000 bytes must end at
        // 6000008. A directory pointing elsewhere would show readers the wrong rows.
        if (!ok || out.misplaced || out.nextStrip != out.RowOffset(planes, 0)) {
            m_error = plat::Format("The strips of \"%s\" could not be placed", path.c_str());
            ok = false;
        }
    }
    // Writes are real again from here on, and an errno found later must come from the directory.
    out.writeError = 0;
    if (ok && !TIFFFlush(tif)) {
        errno = out.writeError;
        m_error = WriteFailureText(path);
        ok = false;
    }
    geo->XTIFFClose(tif);
    // XTIFFClose returns nothing, so a write that failed while closing shows up in writeError
    // alone.
    if (ok && out.writeError != 0) {
        errno = out.writeError;
        m_error = WriteFailureText(path);
        ok = false;
    }
    return ok;
}

bool CGeoTIFFProjectedExporterSink::Write(CProjectedExporterSettings* settings, CCartographicNavigation* target,
                                          IProjectedExportProgress* progress)
{
    // Whatever happens, the output ends with this call: committed, or dropped.
    struct TEnd {
        CGeoTIFFProjectedExporterSink* sink;
        ~TEnd() { sink->EndRows(); }
    } end{this};
    // Runs before anything of the settings or the map is used below.
    if (!BeginFileWrite(settings, target, progress, true))
        return false;
    const std::string path = settings->m_fileName;
    const int width = target->m_width, height = target->m_height;
    const int planes = GetPlaneCount();
    if (planes > kMaxPlanes) {
        m_error = "The export has more planes than a GeoTIFF file can hold";
        return false;
    }
    // A plane of 4000 x 4000 takes 64000000 bytes, so 66 planes stay below the limit of 4227858431
    // and 67 do not.
    if (uint64_t(width) * uint64_t(height) * uint64_t(planes) * 4 > kClassicTiffLimit) {
        m_error = plat::Format("A map of %d x %d pixels with %d planes is too large for a GeoTIFF file", width,
                               height, planes);
        return false;
    }
    // The output opened by BeginRows serves only the same path and size. If it differs but all
    // planes come from files, it is dropped and a new one is opened.
    if (m_output && (m_output->path != path || m_output->width != width || m_output->height != height)) {
        // Rows were put for another output: they cannot make this one.
        for (const CProjectedExporterPlane* plane : GetPlanesInOrder())
            if (plane->fromRows) {
                m_error = plat::Format("The plane \"%s\" was made for another file", plane->name.c_str());
                return false;
            }
        m_output.reset();
    }
    // No output is open when BeginRows was not called or took no rows.
    if (!m_output && !OpenOutput(path, width, height))
        return false;
    bool cancelled = false;
    bool ok = WritePlaneFiles(progress, &cancelled);
    if (ok && !cancelled)
        ok = WriteDirectory(*target);
    // A write the system had put off may report its failure only on close, so the result counts.
    // An error found earlier keeps its text, and the descriptor is closed before the file is
    // finished.
    if (m_output->fd >= 0 && ::close(m_output->fd) != 0 && ok) {
        m_error = WriteFailureText(path);
        ok = false;
    }
    // Keeps the destructor of TOutput from closing the same number again, which might by then
    // belong to another file.
    m_output->fd = -1;
    // Success, failure and cancel all end here. The guard above drops the output only after this
    // call has returned.
    return FinishOutputFile(m_output->save, path, ok, cancelled, progress);
}
