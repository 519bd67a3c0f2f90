// The writers of exported pictures: the checks of their entry, each picture
// format read back by Pillow, the GeoTIFF by GDAL and PROJ (palette and
// colour, a part of the map, a picture at half the part's width or cut to whole rows), and what a
// failure or a cancel leaves behind.
#include "export/ImageExporter.h"

#include "common/TestUtil.h"
#include "documents/ImageDoc.h"
#include "export/PrintExportSettings.h"
#include "navigation/CartographicNavigation.h"
#include "platform/base/Dib.h"
#include "platform/base/Format.h"
#include "processing/ReprojectionDefinition.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>
#include <tiffio.h>

// Apart from the names of the other test files compiled with this one as a unit.
namespace {
namespace image_exporter_test {

namespace fs = std::filesystem;

namespace {

// Hands the exporters a document and a rectangle without a window. Left as constructed it has no
// document, which is the state the entry checks need for one of their rows.
class FakeView : public IExportedImageView {
public:
    CImageDoc* GetExportedDocument() const override { return document; }
    plat::WinRect GetExportedImageRect() const override { return rect; }
    // Not owned: whoever sets it must keep the document alive while the view is in use.
    CImageDoc* document = nullptr;
    plat::WinRect rect;
};

// Stops the writer once it has reported a given fraction.
class CancellingProgress : public IImageExportProgress {
public:
    // A threshold above 1 gives a progress that merely records, as fractions end at 1. The picture
    // test uses 2.0 in this way.
    explicit CancellingProgress(double at) : m_at(at) {}
    // Once set, the cancel stays set, even if a later call reports a smaller fraction. With a
    // threshold of 0.5, reports of 0.3, 0.5 and 0.1 leave it false, true and true.
    void OnProgress(double fraction) override { m_cancel = m_cancel || fraction >= m_at; }
    bool IsCancelled() override { return m_cancel; }
    // Keeps the latest text only, so a test sees the last status the exporter set.
    void SetStatusText(const std::string& text) override { status = text; }
    std::string status;

private:
    double m_at;
    bool m_cancel = false;
};

// A 32-bit picture whose colours tell every pixel apart.
plat::Dib Pattern(int w, int h)
{
    // Four bytes a pixel in the order blue, green, red, unused. RgbBytes relies on the same order.
    plat::Dib d(w, h, 32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = d.GetLine(y) + x * 4;
            // Pixel (3, 2) becomes blue 15, green 18, red 195. Blue grows with the column and
            // green with the row, so a swapped channel, a flipped picture or a shifted row shows.
            // At the largest size used, 37 x 23, the values reach 180 and 198 and don't wrap.
            p[0] = uint8_t(x * 5);       // blue
            p[1] = uint8_t(y * 9);       // green
            p[2] = uint8_t(200 - x - y); // red
            p[3] = 0;
        }
    return d;
}

// Colours that no encoder can pack much.
plat::Dib Noise(int w, int h)
{
    plat::Dib d(w, h, 32);
    // A fixed start makes the picture the same in each run, so the size of the encoded file
    // doesn't vary either.
    uint32_t state = 12345;
    for (size_t i = 0; i < d.GetBitsSize(); ++i) {
        // The unsigned product wraps at 32 bits, which is well defined and is the modulus of this
        // generator.
        state = state * 1664525u + 1013904223u;
        // Takes the top byte, because the low bits of such a generator repeat after short periods
        // and could be packed.
        d.GetBits()[i] = uint8_t(state >> 24);
    }
    return d;
}

// An 8-bit picture with a palette of its own.
plat::Dib PalettePattern(int w, int h)
{
    plat::Dib d(w, h, 8);
    // Red rises, green falls and blue goes in steps of 7 modulo 256, so the channels can't be
    // mistaken for one another. Entry 100 is 100, 155 and 700 & 255 = 188, a value the GeoTIFF
    // test expects literally.
    for (int i = 0; i < 256; ++i)
        d.SetPaletteEntry(i, i, 255 - i, (i * 7) & 255);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            d.GetLine(y)[x] = uint8_t(x + 16 * y);
    // At 16 x 12 the indexes run from 0 to 191 without repeats. At 20 x 12 they overlap, as column
    // 16 of row 0 and column 0 of row 1 are both 16, but they stay below 256 with a maximum of
    // 195.
    return d;
}

// Red, green, blue bytes of every pixel, top row first.
std::vector<uint8_t> RgbBytes(const plat::Dib& d)
{
    // Gives the reference that the written files are compared with. It takes 8-bit pictures
    // through their palette and treats any other depth as four bytes a pixel, so callers must pass
    // 8 or 32 bits.
    std::vector<uint8_t> out;
    for (int y = 0; y < d.GetHeight(); ++y)
        for (int x = 0; x < d.GetWidth(); ++x) {
            if (d.GetBitsPerPixel() == 8) {
                const plat::PaletteEntry& e = d.GetPalette()[d.GetLine(y)[x]];
                out.insert(out.end(), {e.red, e.green, e.blue});
            } else {
                const uint8_t* p = d.GetLine(y) + x * 4;
                // The picture stores blue first, so the bytes are taken in reverse and the fourth
                // is dropped.
                out.insert(out.end(), {p[2], p[1], p[0]});
            }
        }
    return out;
}

// A Lambert conformal map with 3 km pixels, centred on 52 N 10 E. The GeoTIFF test writes the same
// parallels and meridian into its PROJ text, so a change here must be made there too.
CCartographicNavigation LambertMap(int width, int height)
{
    CReprojectionDefinition d;
    d.Navigation.m_projectionCode = 4;
    d.Navigation.m_spheroidCode = 12;
    d.Navigation.m_width = width;
    d.Navigation.m_height = height;
    d.Navigation.m_pixelSize = 3.0;
    d.Navigation.m_referenceColumn = width / 2;
    d.Navigation.m_referenceLine = height / 2;
    d.Navigation.m_originLatitude = 50;
    d.Navigation.m_centralMeridian = 10;
    d.Navigation.m_firstParallel = 40;
    d.Navigation.m_secondParallel = 60;
    d.Navigation.InvalidateProjection();
    d.AutoCentre = 1;
    // The centre lies off the origin latitude of 50 set above, so a file that confused the two
    // would be out of place.
    d.MoveCentre(52, 10);
    return d.Navigation;
}

// The document, view and settings that an export needs, already tied together. The view points at
// the document inside the same object, so a Bound has to stay where it was built.
struct Bound {
    CImageDoc document;
    FakeView view;
    CPrintExportSettings settings;
    Bound()
    {
        document.Definition.Satellite = 11;
        document.Definition.DataFormat = 4;
        // An image of a station an hour east of UTC: its image time is local.
        document.Definition.AcquisitionTime = 1704360998; // 2024-01-04 09:36:38 UTC
        // The image time below is 10:36:38 local time. The GeoTIFF test expects 09:36:38 UTC in
        // the description, so writing the local time unchanged would be noticed.
        document.Definition.LocalTimeOffset = 3600;
        document.Definition.ImageTime = 1704360998 + 3600;
        view.document = &document;
        // Suits the tests without a map; those with one replace it by the size of their map.
        view.rect = {0, 0, 40, 30};
    }
};

// Each row of the table puts right one more argument and leaves the later ones wrong. The message
// therefore proves both the check and its place in the order: with no picture and no view, for
// instance, the picture is named.
TEST(ImageExporter, EntryChecksInOrder)
{
    const plat::Dib picture = Pattern(4, 3);
    Bound b;
    FakeView empty;
    struct Case {
        const plat::Dib* picture;
        IExportedImageView* view;
        CPrintExportSettings* settings;
        const char* path;
        const char* text;
    } cases[] = {
        {nullptr, nullptr, nullptr, "", "The image is invalid"},
        {&picture, nullptr, nullptr, "", "The view is invalid"},
        {&picture, &empty, nullptr, "", "The document is invalid"},
        {&picture, &b.view, nullptr, "", "The settings are invalid"},
        {&picture, &b.view, &b.settings, "", "An output file has not been specified"},
    };
    // A new exporter for each row, so the text can't be left over from the row before.
    for (const Case& c : cases) {
        CDefaultImageExporter exporter;
        EXPECT_FALSE(exporter.Export(c.picture, c.view, c.settings, c.path, nullptr));
        EXPECT_EQ(exporter.GetErrorText(), c.text);
    }
    const std::string dir = testutil::MakeTempDir("checks");
    // No encoder belongs to this format, so the arguments pass their checks and the export fails
    // at the choice of the encoder.
    b.settings.m_format = 7;
    CDefaultImageExporter unknown;
    EXPECT_FALSE(unknown.Export(&picture, &b.view, &b.settings, dir + "/x.img", nullptr));
    EXPECT_EQ(unknown.GetErrorText(), "The (unknown) encoder could not be created");
    // A document that is no map cannot be georeferenced.
    b.settings.m_format = CPrintExportSettings::formatGeoTIFF;
    // Bound sets no navigation, so this document is a plain image and the exporter has to refuse
    // it before it writes.
    CGeoTIFFImageExporter geo;
    EXPECT_FALSE(geo.Export(&picture, &b.view, &b.settings, dir + "/x.tif", nullptr));
    EXPECT_EQ(geo.GetErrorText(),
              "The image must first be reprojected to a projection supported by the GeoTIFF format");
    // Both failed exports named a path in this folder, so an empty folder shows that neither left
    // a file or a temporary one behind.
    EXPECT_TRUE(fs::is_empty(dir));
}

// Writes each format, lets Pillow decode the file and compares the decoded colours with the
// picture's own bytes. The palette pictures are compared as colours too, since the script converts
// them to RGB first.
TEST(ImageExporter, PicturesReadByPillow)
{
    REQUIRE_PYTHON_MODULES("PIL");
    // Prints one line of eight fields. The worst difference becomes 999 when the number of bytes
    // is wrong, so a file of the wrong size can't pass as equal. The quantisation step is 0 for
    // formats without such tables.
    const char* script = R"PY(
import sys
from PIL import Image
path, expected = sys.argv[1], open(sys.argv[2], 'rb').read()
im = Image.open(path)
rgb = im.convert('RGB').tobytes()
worst = max(abs(a - b) for a, b in zip(rgb, expected)) if len(rgb) == len(expected) else 999
mean = sum(abs(a - b) for a, b in zip(rgb, expected)) / len(expected)
q = im.quantization[0][0] if hasattr(im, 'quantization') else 0
dpi = round(im.info.get('dpi', (0, 0))[0])
print(im.format, im.size[0], im.size[1], im.mode, worst, '%.2f' % mean, q, dpi)
)PY";
    const std::string dir = testutil::MakeTempDir("pillow");
    Bound b;
    struct Case {
        int format;
        // Chooses the source picture: 8 takes the palette pattern, anything else the colour
        // pattern.
        int bits;
        int quality;
        const char* pillowFormat;
        const char* mode;
        // The base step is 16. Quality 75 scales it by 50 percent, (16 * 50 + 50) / 100 = 8, and
        // quality 30 by 5000 / 30 = 166 percent, (16 * 166 + 50) / 100 = 27.
        int quantisation; // the first luminance step of libjpeg's table at that quality
    } cases[] = {
        {CPrintExportSettings::formatBMP, 32, 75, "BMP", "RGB", 0},
        {CPrintExportSettings::formatTIFF, 32, 75, "TIFF", "RGB", 0},
        {CPrintExportSettings::formatPNG, 32, 75, "PNG", "RGB", 0},
        {CPrintExportSettings::formatJPEG, 32, 75, "JPEG", "RGB", 8},
        {CPrintExportSettings::formatJPEG, 32, 30, "JPEG", "RGB", 27},
        {CPrintExportSettings::formatBMP, 8, 75, "BMP", "P", 0},
        {CPrintExportSettings::formatTIFF, 8, 75, "TIFF", "P", 0},
        {CPrintExportSettings::formatPNG, 8, 75, "PNG", "P", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(plat::Format("format %d, %d bits, quality %d", c.format, c.bits, c.quality));
        // A width of 37 is no multiple of 4, so three bytes a pixel make 111 bytes a row, and a
        // mistake in row padding would slant the picture. The unequal sides reveal swapped
        // dimensions.
        const plat::Dib picture = c.bits == 8 ? PalettePattern(16, 12) : Pattern(37, 23);
        // The settings are shared by the rows, so format and quality are both set again each time.
        b.settings.m_format = c.format;
        b.settings.m_quality = c.quality;
        // Rows with the same extension write to the same path, so the later ones also replace a
        // picture that already exists.
        const std::string path = dir + "/out." + b.settings.GetFormatExtension();
        const std::string expected = dir + "/expected.rgb";
        testutil::WriteFileBytes(expected, RgbBytes(picture));
        CDefaultImageExporter exporter;
        CancellingProgress progress(2.0); // never cancels
        ASSERT_TRUE(exporter.Export(&picture, &b.view, &b.settings, path, &progress))
            << exporter.GetErrorText();
        EXPECT_EQ(progress.status, "Exporting image...");
        std::string out;
        ASSERT_EQ(testutil::RunPython(script, {path, expected}, &out), 0) << out;
        std::istringstream in(out);
        std::string format, mode, mean;
        // The starting values of -1 are ones no good file yields, so they can't be taken for a
        // result.
        int w = 0, h = 0, worst = -1, quantisation = -1, dpi = -1;
        in >> format >> w >> h >> mode >> worst >> mean >> quantisation >> dpi;
        ASSERT_FALSE(in.fail()) << out;
        EXPECT_EQ(format, c.pillowFormat);
        EXPECT_EQ(w, picture.GetWidth());
        EXPECT_EQ(h, picture.GetHeight());
        EXPECT_EQ(mode, c.mode);
        // JPEG loses detail, so its pixels are judged by their mean difference, with more room at
        // the lower quality. The other formats must return each byte exactly.
        if (c.format == CPrintExportSettings::formatJPEG) {
            EXPECT_LT(std::stod(mean), c.quality > 50 ? 3.0 : 6.0);
            // Shows that the quality setting reached the encoder, which the pixel difference alone
            // would not prove.
            EXPECT_EQ(quantisation, c.quantisation);
            EXPECT_EQ(dpi, 72);
        } else {
            EXPECT_EQ(worst, 0);
        }
    }
}

// GDAL's reading of an exported GeoTIFF: size, bands, colour table, pixels,
// geotransform, and where the file and PROJ put the given points.
const char* kGdalScript = R"PY(
import sys, math
from osgeo import gdal, osr
import pyproj
gdal.UseExceptions()
path, projtext = sys.argv[1], sys.argv[2]
ds = gdal.Open(path)
print(ds.RasterXSize, ds.RasterYSize, ds.RasterCount)
b = ds.GetRasterBand(1)
ct = b.GetColorTable()
print(ct.GetCount() if ct else 0, ';'.join('%d,%d,%d' % ct.GetColorEntry(i)[:3] for i in (0, 1, 100, 255)) if ct else '-')
data = b''.join(ds.GetRasterBand(i + 1).ReadRaster() for i in range(ds.RasterCount))
print(data.hex())
gt = ds.GetGeoTransform()
print(' '.join(repr(v) for v in gt))
srs = osr.SpatialReference(wkt=ds.GetProjection())
srs.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
geo = srs.CloneGeogCS()
geo.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
fromFile = osr.CoordinateTransformation(geo, srs)
proj = pyproj.Proj(projtext)
worst_file = worst_proj = 0.0
for line in sys.argv[3:]:
    c, r, lat, lon = (float(v) for v in line.split(','))
    cx, cy = gt[0] + c * gt[1], gt[3] + r * gt[5]
    px, py = proj(lon, lat)
    fx, fy, _ = fromFile.TransformPoint(lon, lat)
    worst_proj = max(worst_proj, math.hypot(px - cx, py - cy))
    worst_file = max(worst_file, math.hypot(fx - cx, fy - cy))
print(repr(worst_proj), repr(worst_file))
print(ds.GetMetadataItem('TIFFTAG_IMAGEDESCRIPTION'))
)PY";

// Exports a part of a Lambert map at several picture sizes and checks the pixels, the scale and
// the position of nine points. The position is tested against a PROJ text built here and against
// the projection stored in the file, so an error in either the coordinates or the stored
// projection shows.
TEST(ImageExporter, GeoTIFFReadByGDALWithPaletteScaleAndPlace)
{
    REQUIRE_PYTHON_MODULES("osgeo.gdal", "osgeo.osr", "pyproj");
    const std::string dir = testutil::MakeTempDir("geopicture");
    Bound b;
    CCartographicNavigation map = LambertMap(60, 40);
    // The document gets its own copy, while the local map stays available for working out the
    // points to check.
    b.document.Definition.Navigation = std::make_unique<CCartographicNavigation>(map);
    b.document.Definition.Characteristics.BitsPerPixel = 8;
    TPlaneCharacteristics plane;
    plane.Channel = 4;
    plane.Wavelength = 10.8;
    b.document.Definition.Characteristics.InsertPlane(&plane, true);
    b.view.rect = {0, 0, 60, 40};
    b.settings.m_format = CPrintExportSettings::formatGeoTIFF;
    // Makes the exporter use the four edges below. Right and bottom are exclusive: 26 - 6 = 20
    // columns and 16 - 4 = 12 rows.
    b.settings.m_wholeImage = false;
    b.settings.m_left = 6;
    b.settings.m_top = 4;
    b.settings.m_right = 26;
    b.settings.m_bottom = 16;
    double a = 0, bb = 0, r = 0, e2 = 0;
    bool sphere = false;
    // The earth's axes are taken from the map, so the PROJ text describes the same ellipsoid and a
    // difference can't come from that.
    ASSERT_TRUE(map.GetEllipsoidAxes(&a, &bb, &r, &sphere, &e2));
    // The origin latitude is read back from the map after MoveCentre instead of repeating the 50
    // given to LambertMap.
    const std::string projText =
        plat::Format("+proj=lcc +lat_0=%.12g +lon_0=10 +lat_1=40 +lat_2=60 +a=%.4f +b=%.4f +units=m",
                     map.m_originLatitude, a, bb);

    // The area is 20 x 12 map pixels. A picture limited to 7 pixels wide keeps
    // 4 of its 4.2 rows, so its pixels span 20/7 map pixels across and 3 down.
    struct Case {
        const char* name;
        plat::Dib picture;
        double factorX, factorY; // map pixels a picture pixel spans
    } cases[] = {{"palette", PalettePattern(20, 12), 1, 1},
                 {"colour", Pattern(20, 12), 1, 1},
                 {"half", Pattern(10, 6), 2, 2},
                 {"cut rows", Pattern(7, 4), 20.0 / 7, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir + "/" + c.name + ".tif";
        CGeoTIFFImageExporter exporter;
        ASSERT_TRUE(exporter.Export(&c.picture, &b.view, &b.settings, path, nullptr))
            << exporter.GetErrorText();

        // Map pixel centres of the area, at picture coordinates.
        std::vector<std::string> args = {path, projText};
        // Column 6 and row 4 are the first of the area, so the corner pixel is among the points
        // and an offset of the area would show at once.
        for (int mx : {6, 16, 24})
            for (int my : {4, 10, 14}) {
                double lat, lon;
                ASSERT_TRUE(map.ImageToLatLon(mx, my, &lat, &lon));
                // The half moves from the pixel's outer corner, where a geotransform counts from,
                // to its centre. For the half-size picture, map pixel (16, 10) lies at (10.5 / 2,
                // 6.5 / 2) = (5.25, 3.25).
                args.push_back(plat::Format("%.6f,%.6f,%.12f,%.12f", (mx - 6 + 0.5) / c.factorX,
                                            (my - 4 + 0.5) / c.factorY, lat, lon));
            }
        std::string out;
        ASSERT_EQ(testutil::RunPython(kGdalScript, args, &out), 0) << out;
        std::istringstream in(out);
        int w = 0, h = 0, bands = 0, entries = 0;
        std::string colours, data;
        // The distances start far beyond the limit, so they fail unless the script supplies them.
        double gt[6] = {}, worstProj = 1e9, worstFile = 1e9;
        in >> w >> h >> bands >> entries >> colours >> data;
        for (double& g : gt)
            in >> g;
        in >> worstProj >> worstFile >> std::ws;
        std::string description;
        // The description contains spaces, so it's read as a whole line. The std::ws before it
        // skips the line end left by the numbers.
        std::getline(in, description);
        ASSERT_FALSE(in.fail()) << out;
        EXPECT_EQ(w, c.picture.GetWidth());
        EXPECT_EQ(h, c.picture.GetHeight());
        const bool palette = c.picture.GetBitsPerPixel() == 8;
        EXPECT_EQ(bands, palette ? 1 : 3);
        std::string expected;
        if (palette) {
            EXPECT_EQ(entries, 256);
            // Entries 0, 1, 100 and 255 of PalettePattern. The last blue is 255 * 7 = 1785, of
            // which the low byte is 249.
            EXPECT_EQ(colours, "0,255,0;1,254,7;100,155,188;255,0,249");
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    expected += plat::Format("%02x", c.picture.GetLine(y)[x]);
        } else {
            EXPECT_EQ(entries, 0);
            const std::vector<uint8_t> rgb = RgbBytes(c.picture);
            // The script prints one whole band after another, while RgbBytes alternates the
            // colours. Starting at the band's number and stepping by 3 collects the reds, then the
            // greens, then the blues.
            for (int band = 0; band < 3; ++band)
                for (size_t i = band; i < rgb.size(); i += 3)
                    expected += plat::Format("%02x", rgb[i]);
        }
        EXPECT_EQ(data, expected);
        // Half the width doubles the scale; each direction has its own.
        EXPECT_DOUBLE_EQ(gt[1], 3000.0 * c.factorX);
        EXPECT_DOUBLE_EQ(gt[5], -3000.0 * c.factorY);
        // Half a metre on pixels of 3000 m or more, so even a small fraction of a pixel is too
        // much. The first distance uses the PROJ text, the second the projection read from the
        // file.
        EXPECT_LT(worstProj, 0.5) << out;
        EXPECT_LT(worstFile, 0.5) << out;

        // libtiff shows the tags as stored, including the colour map in its 16-bit form.
        TIFF* tif = TIFFOpen(path.c_str(), "r");
        ASSERT_TRUE(tif);
        uint16_t photometric = 0;
        EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric));
        EXPECT_EQ(photometric, palette ? PHOTOMETRIC_PALETTE : PHOTOMETRIC_RGB);
        if (palette) {
            // These will point at memory belonging to the open file, so they're read before
            // TIFFClose and not freed here.
            uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
            ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue));
            for (int i = 0; i < 256; ++i) {
                // Multiplying by 257 spreads 8 bits over 16 exactly: 100 becomes 25700 and 255
                // becomes 65535. A plain shift by 8 would stop at 65280.
                EXPECT_EQ(red[i], i * 257);
                EXPECT_EQ(green[i], (255 - i) * 257);
                EXPECT_EQ(blue[i] % 257, 0);
            }
        }
        // The two escaped bytes are the micro sign in UTF-8. The letter m after them is no
        // hexadecimal digit, so the escape ends where it should.
        EXPECT_EQ(description, b.document.Definition.GetSatelliteName() + ", " +
                                   b.document.Definition.GetDataFormatName(false, false) +
                                   ", Channels 4, 10.80\xC2\xB5m, 2024-01-04 09:36:38 UTC");
        TIFFClose(tif);
    }
}

// An exporter must not touch the existing file until the new one is complete. Each format is tried
// twice over an old file, once cancelled and once stopped by a size limit, and the folder is
// inspected after both.
TEST(ImageExporter, FailureOrCancelLeavesTheOldFileWhole)
{
    const std::string dir = testutil::MakeTempDir("keep");
    Bound b;
    b.document.Definition.Navigation = std::make_unique<CCartographicNavigation>(LambertMap(400, 300));
    b.view.rect = {0, 0, 400, 300};
    // 400 x 300 pixels are 360000 bytes of colour that hardly compress, so even the PNG grows far
    // past the 64 KiB allowed below.
    const plat::Dib picture = Noise(400, 300);
    const std::string old = "the previous picture";
    // Checks the old contents and also counts the files, since a temporary file left beside the
    // old one would otherwise go unnoticed.
    auto onlyTheOldFile = [&](const std::string& path) {
        EXPECT_EQ(testutil::ReadFileText(path), old);
        int files = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir))
            ++files;
        EXPECT_EQ(files, 1);
    };
    for (int format : {CPrintExportSettings::formatPNG, CPrintExportSettings::formatBMP,
                       CPrintExportSettings::formatGeoTIFF}) {
        SCOPED_TRACE(format);
        b.settings.m_format = format;
        const std::string path = dir + "/picture." + b.settings.GetFormatExtension();
        testutil::WriteFileText(path, old);
        // Each attempt gets a new exporter, so the failure below can't inherit anything from the
        // cancelled run. GeoTIFF has a class of its own.
        auto make = [&]() -> std::unique_ptr<CImageExporter> {
            if (format == CPrintExportSettings::formatGeoTIFF)
                return std::make_unique<CGeoTIFFImageExporter>();
            return std::make_unique<CDefaultImageExporter>();
        };
        // A cancel half-way is no failure and writes nothing.
        {
            auto exporter = make();
            CancellingProgress progress(0.5);
            // The result is true although nothing was written, so a caller has to ask the progress
            // object whether the export was cancelled.
            EXPECT_TRUE(exporter->Export(&picture, &b.view, &b.settings, path, &progress));
            // Makes sure the export really got as far as half-way; without it, a finished or idle
            // export could be mistaken for a cancelled one.
            EXPECT_TRUE(progress.IsCancelled());
            onlyTheOldFile(path);
        }
        // A disk that fills up half-way fails naming the file and the reason.
        const int rc = testutil::RunInChild(
            [&] {
                auto exporter = make();
                const bool ok = exporter->Export(&picture, &b.view, &b.settings, path, nullptr);
                const std::string text = exporter->GetErrorText();
                // The outcome is handed back as a number: 0 only if the export failed and its text
                // holds both the path and the system's reason for passing the file size limit.
                return !ok && text.find(path) != std::string::npos &&
                               text.find("File too large") != std::string::npos
                           ? 0
                           : 1;
            },
            64 * 1024);
        EXPECT_EQ(rc, 0);
        onlyTheOldFile(path);
        // Clears the folder for the next format, whose check again expects exactly one file.
        fs::remove(path);
    }
}

// On a disk that is really full (ENOSPC) the picture exports fail naming the file and the reason.
TEST(ImageExporter, DiskWithoutRoomIsNamedAsTheCause)
{
    const std::string dir = testutil::MakeTempDir("nospace");
    Bound b;
    b.document.Definition.Navigation = std::make_unique<CCartographicNavigation>(LambertMap(400, 300));
    b.view.rect = {0, 0, 400, 300};
    // The same noise as above, far larger than the 48 KiB disk even when packed as PNG.
    const plat::Dib picture = Noise(400, 300);
    // One format for each of the two exporter classes.
    for (int format : {CPrintExportSettings::formatPNG, CPrintExportSettings::formatGeoTIFF}) {
        SCOPED_TRACE(format);
        b.settings.m_format = format;
        const std::string path = dir + "/picture." + b.settings.GetFormatExtension();
        const int rc = testutil::RunOnFullDisk(dir, 48 * 1024, [&] {
            std::unique_ptr<CImageExporter> exporter;
            if (format == CPrintExportSettings::formatGeoTIFF)
                exporter = std::make_unique<CGeoTIFFImageExporter>();
            else
                exporter = std::make_unique<CDefaultImageExporter>();
            const bool ok = exporter->Export(&picture, &b.view, &b.settings, path, nullptr);
            const std::string text = exporter->GetErrorText();
            // The reason is compared with the system's own text for ENOSPC, so the expected
            // wording isn't written out here.
            const bool named = !ok && text.find(path) != std::string::npos &&
                               text.find(std::strerror(ENOSPC)) != std::string::npos;
            // Only a number is returned from this function, so the actual message is printed to
            // show what was wrong.
            if (!named)
                std::fprintf(stderr, "the failure said: \"%s\"\n", text.c_str());
            return named ? 0 : 1;
        });
        // A disk that can't be set up has a result of its own and is sorted out first, so a
        // missing right to mount isn't reported as a wrong error message.
        REQUIRE_RIGHT(rc != testutil::kNoFullDisk,
                      "no small file system can be mounted here (it needs the right to mount)");
        EXPECT_EQ(rc, 0);
    }
}

} // namespace

}  // namespace image_exporter_test
}  // namespace
