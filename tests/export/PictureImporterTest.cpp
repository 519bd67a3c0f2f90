// The picture importer through its GeoTIFF form: default names, documents
// that reopen with the pixels and palettes of the picture, GDAL's GeoTIFFs
// navigated as gdaltransform places them, refusals of damaged pictures,
// saves that leave the previous document whole when they fail, scaled
// product planes that keep their calibration, and exported pictures that
// come back with their pass time and satellite.
#include "calibration/Calibration.h"
#include "calibration/CalibrationArray.h"
#include "common/TestUtil.h"
#include "documents/ImageDoc.h"
#include "documents/TiledImage.h"
#include "export/GeoTIFFImporter.h"
#include "export/ImageExporter.h"
#include "export/ImportFileTypes.h"
#include "export/PrintExportSettings.h"
#include "fixtures/GeoTIFFFixture.h"
#include "navigation/CartographicNavigation.h"
#include "navigation/Navigation.h"
#include "platform/base/Dib.h"
#include "platform/base/FileSystem.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <tiffio.h>

namespace fs = std::filesystem;

namespace {

// Serves both as the slot in types.m_types and as the m_id of the type in it; the details built by
// Import() carry the same number, so the three must stay equal for the type to be found.
constexpr int kTypeId = 3;

// 8-bit pictures get a colour map unless grey; 3 samples make RGB.
void WriteTiff(const std::string& path, int width, int height, int samples, bool colourMap)
{
    // A fatal assertion in a helper ends the helper alone, not the test that called it, so a
    // picture that could not be written shows up again as a failed import in the caller.
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // Strips of 16 rows give even small pictures several strips: 48 rows make 3, and 530 rows make
    // 34 with the last one partly filled.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
                 samples == 3 ? PHOTOMETRIC_RGB
                 : colourMap  ? PHOTOMETRIC_PALETTE
                              : PHOTOMETRIC_MINISBLACK);
    // TIFF colour maps hold 16-bit entries. Multiplying by 257 repeats the byte in both halves, so
    // 200 becomes 51400, or 0xC8C8, and shifting back by 8 bits gives 200 exactly. The three ramps
    // differ, so swapped channels would be noticed.
    std::vector<uint16_t> r(256), g(256), b(256);
    for (int i = 0; i < 256; ++i) {
        r[size_t(i)] = uint16_t(i * 257);
        g[size_t(i)] = uint16_t((255 - i) * 257);
        b[size_t(i)] = uint16_t(((i * 7) & 255) * 257);
    }
    if (colourMap)
        TIFFSetField(tif, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
    // Samples are interleaved, as PLANARCONFIG_CONTIG requires. Sample s of pixel (x, y) is (5x +
    // 3y + 70s) mod 256, a formula the tests below repeat to predict pixels: (63, 47) gives 456
    // mod 256 = 200, then 14 and 84.
    std::vector<uint8_t> line(size_t(width) * samples);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            for (int s = 0; s < samples; ++s)
                line[size_t(x * samples + s)] = uint8_t((x * 5 + y * 3 + s * 70) & 255);
        ASSERT_EQ(TIFFWriteScanline(tif, line.data(), uint32_t(y), 0), 1);
    }
    // Closing writes out the last strip and the directory, so the picture can be opened for
    // reading only after this.
    TIFFClose(tif);
}

// Builds a fresh type for every test. Tests that need another band, palette or calibration change
// the copy held in types before they import.
CImportFileTypeParameters MakeType()
{
    CImportFileTypeParameters type;
    type.m_id = kTypeId;
    type.m_visible = true;
    type.m_name = "MSG-RGB";
    // The fields between percent signs take the pass time from the file name:
    // MSG_20240104_093645.tif gives 2024-01-04 09:36:45 UTC, which is 1704361005. Tests also add
    // text such as "_rgb" before the extension and expect the same time.
    type.m_sourceFileName = "MSG_%yyyy%%MM%%dd%_%hh%%mm%%ss%.tif";
    type.m_satellite = 7;
    type.m_satelliteName = "METEOSAT";
    type.m_imageFormat = 1;
    type.m_imageBand = 1;
    type.m_productName = "RGB composite";
    type.m_single.channelName = "Grey";
    // The list holds addresses, so the loop changes the plane sets inside type and not copies of
    // them.
    for (TImportPlaneSet* set : {&type.m_single, &type.m_red, &type.m_green, &type.m_blue})
        set->rawDataType = set->calibratedDataType = 1;
    return type;
}

// Gives each test its own folder, file type and importer. The importer receives the address of
// types, which is declared before it and therefore destroyed after it; changes a test makes to
// types count from the next import on.
class PictureImporter : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = testutil::MakeTempDir("importer");
        types.m_types[kTypeId] = MakeType();
        importer.SetTemporaryFolder(dir);
        importer.SetPresetFolder(dir + "/presets");
        importer.SetFileTypes(&types);
        overlays.SetDefaults();
        overlays.RemoveAllOverlays(); // the grid alone: quick and always there
    }
    // Fills details and imports with it. The structure is a member and not a local, so its address
    // stays good after this returns, while the test goes on to ask for names or save. By default
    // there is no progress and no second try.
    bool Import(const std::string& path, IImportProgress* progress = nullptr, bool retry = false)
    {
        details = {path, 0, 7, "METEOSAT", kTypeId};
        return importer.Import(&details, &overlays, nullptr, retry, progress);
    }
    // Maps each file name in the folder to its bytes, so comparing two results with == shows an
    // added, missing or altered file at once. The folder must exist, since the directory iterator
    // throws otherwise, and it must hold plain files only.
    std::map<std::string, std::vector<uint8_t>> Files(const std::string& folder) const
    {
        std::map<std::string, std::vector<uint8_t>> files;
        for (const auto& entry : fs::directory_iterator(folder))
            files[entry.path().filename().string()] = testutil::ReadFileBytes(entry.path().string());
        return files;
    }

    std::string dir;
    CImportFileTypeParametersArray types;
    CGeoTIFFImporter importer;
    COverlays overlays;
    TImportFileDetails details;
};

// Cancels once its trigger answers true; counts the waits between tries.
struct TestProgress : IImportProgress {
    // Runs after the counters have been updated, on progress, part and wait calls alike, so it can
    // fire several times with the same counts. It may also have side effects, such as writing the
    // awaited file, and return false.
    std::function<bool(TestProgress&)> trigger;
    // Once set it stays set, even if the trigger answers false later. Each cancel scenario
    // therefore uses a new TestProgress.
    bool cancelled = false;
    int parts = 0, waits = 0;
    // NextPart() does not reset this, so a trigger that runs at the start of a part still sees the
    // last fraction of the part before.
    double last = 0;
    void OnProgress(double fraction) override
    {
        last = fraction;
        Check();
    }
    bool IsCancelled() override { return cancelled; }
    void NextPart() override
    {
        ++parts;
        Check();
    }
    bool Wait(int ms) override
    {
        ++waits;
        Check();
        // A cancelled wait returns false without sleeping, because && stops at its left side.
        // Otherwise a request for 1000 ms is cut to 20 ms, which keeps the retry tests quick.
        return !cancelled && IImportProgress::Wait(std::min(ms, 20));
    }
    void Check()
    {
        if (trigger && trigger(*this))
            cancelled = true;
    }
};

} // namespace

// The name is put together from the type name, satellite and time, each part on request, while the
// title flag takes the picture's file name without its extension instead.
TEST_F(PictureImporter, DefaultDocumentNames)
{
    const std::string path = dir + "/MSG_20240104_093645.tif";
    WriteTiff(path, 20, 10, 1, false);
    EXPECT_EQ(importer.GetDefaultDocumentName(false, true, true, 0), "") << "nothing imported yet";
    ASSERT_TRUE(Import(path)) << importer.GetErrorText();
    struct Case {
        bool title, satellite, time;
        // Seconds added to the pass time before it is printed: 3600 turns 09-36-45 into 10-36-45.
        int64_t offset;
        const char* name;
    } cases[] = {
        {false, true, true, 0, "MSG-RGB METEOSAT 2024-01-04 09-36-45"},
        {false, false, true, 3600, "MSG-RGB 2024-01-04 10-36-45"},
        {false, true, false, 0, "MSG-RGB METEOSAT"},
        {true, true, true, 0, "MSG_20240104_093645"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(importer.GetDefaultDocumentName(c.title, c.satellite, c.time, c.offset), c.name);
}

// Follows one colour-mapped and one RGB picture through import, save and reopening, then compares
// definition, palette and pixels with the formulas of WriteTiff().
TEST_F(PictureImporter, DocumentReopensWithThePicturesPixelsAndPalette)
{
    // The preset goes into the folder SetUp() gave the importer, and the type refers to it by name
    // only. The saved document must end up with a palette file of its own, which is read back
    // below.
    CFormulaPalette preset;
    preset.SetDefault();
    preset.Name = "Sea surface";
    ASSERT_TRUE(preset.SavePreset("Sea surface", dir + "/presets"));
    struct Case {
        const char* name;
        int samples;
        bool colourMap;
        int band;
        const char* palette;
    } cases[] = {
        {"palette", 1, true, 1, "Sea surface"},
        {"rgb", 3, false, 5, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A reference into types, so what one case sets is still there in the next. That is why
        // band and palette are assigned in both cases, with an empty name to clear the palette for
        // RGB.
        CImportFileTypeParameters& type = types.m_types[kTypeId];
        type.m_imageBand = c.band;
        type.m_formulaPalette = c.palette;
        type.m_red.calibration = 0; // only the colour sets of an RGB type are calibrated
        type.m_red.calibratedUnits = "K";
        const std::string picture = dir + "/MSG_20240104_093645_" + c.name + ".tif";
        // Across tile edges both ways.
        const int width = 700, height = 530;
        WriteTiff(picture, width, height, c.samples, c.colourMap);
        ASSERT_TRUE(Import(picture)) << importer.GetErrorText();
        // Nothing here creates the out folder, so the save has to. The path also lacks the
        // extension, which the save adds, as the next check shows.
        const std::string saved = dir + "/out/" + c.name;
        ASSERT_TRUE(importer.SaveDocument(saved, false, false, nullptr)) << importer.GetErrorText();
        EXPECT_EQ(importer.GetSavedDocumentPath(), saved + ".qim");

        CImageDoc doc;
        ASSERT_TRUE(doc.OnOpenDocument(saved + ".qim")) << doc.GetErrorText();
        const CImageDefinition& d = doc.Definition;
        // The definition names its side files without a folder, so the reads below put the
        // document's folder in front.
        EXPECT_EQ(d.DataImageFile, std::string(c.name) + ".itd");
        EXPECT_EQ(d.GetSatelliteName(), "METEOSAT");
        EXPECT_EQ(d.ProductName, "RGB composite");
        EXPECT_EQ(d.ImageType, c.band);
        EXPECT_EQ(d.AcquisitionTime, 1704361005);
        EXPECT_EQ(d.Characteristics.GetPlaneCount(), c.samples);
        EXPECT_EQ(doc.HasFormulaPalette, *c.palette ? 1 : 0);
        // The calibration was set on the red plane set in both cases, but it may reach the
        // document only when the picture has three samples.
        EXPECT_EQ(d.Calibrations.Lookup(0) != nullptr, c.samples == 3);
        if (*c.palette) {
            CFormulaPalette reread;
            ASSERT_TRUE(reread.LoadFromFile(dir + "/out/" + d.PaletteFile));
            EXPECT_EQ(reread.Name, "Sea surface");
            EXPECT_EQ(reread.Colours, preset.Colours);
        }
        CTiledImage image(dir);
        ASSERT_TRUE(image.LoadFromFile(dir + "/out/" + d.DataImageFile)) << image.GetErrorText();
        // The extra parentheses keep the comma inside the braces from being taken as a separator
        // of macro arguments.
        ASSERT_EQ(image.GetSize(), (TTileSize{width, height}));
        // Mismatches are counted and checked once, so a broken picture gives one failure and not
        // thousands. Steps of 7 rows and 3 columns compare 76 x 234 = 17784 pixels, on both sides
        // of the tile edges.
        int differences = 0;
        for (int y = 0; y < height; y += 7)
            for (int x = 0; x < width; x += 3) {
                const int v = (x * 5 + y * 3) & 255;
                if (c.samples == 1)
                    differences += image.GetPixel8(x, y) != v;
                else
                    differences += image.GetPixelRGB(x, y) !=
                                   (0xFF000000u | uint32_t(v) << 16 | uint32_t((v + 70) & 255) << 8 |
                                    uint32_t((v + 140) & 255));
            }
        EXPECT_EQ(differences, 0);
        if (c.colourMap) {
            // Entries are stored blue, green, red, the reverse of the TIFF map. Index 200 was
            // written as red 200, green 55 and blue 1400 mod 256 = 120.
            uint8_t entry[4];
            ASSERT_TRUE(image.GetPaletteEntry(200, entry));
            EXPECT_EQ(entry[2], 200);
            EXPECT_EQ(entry[1], 55);
            EXPECT_EQ(entry[0], (200 * 7) & 255);
        }
    }
}

// Covers three outcomes: a georeference the navigation can read, one it cannot, and a readable one
// with overlay drawing switched off. The picture itself is imported in all three.
TEST_F(PictureImporter, GdalGeoTIFFsAreNavigatedAsGdaltransformPlacesThem)
{
    REQUIRE_COMMANDS("gdal_translate", "gdaltransform");
    REQUIRE_PYTHON_MODULES("osgeo");
    const auto files = fixtures::MakeGdalGeoTIFFs(testutil::MakeTempDir("gdal"), 3);
    ASSERT_FALSE(files.empty());
    types.m_types[kTypeId].m_imageBand = 5;
    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        ASSERT_TRUE(Import(file.path)) << importer.GetErrorText();
        ASSERT_NE(importer.GetOverlayMetafile(), nullptr);
        // Here the path already carries the extension; saves accept it with or without.
        const std::string saved = dir + "/gdal/" + file.name + ".qim";
        ASSERT_TRUE(importer.SaveDocument(saved, false, false, nullptr)) << importer.GetErrorText();
        EXPECT_TRUE(fs::exists(dir + "/gdal/" + file.name + ".nmf"));

        CImageDefinition d;
        ASSERT_TRUE(d.ReadFromFile(saved, true));
        ASSERT_NE(d.Navigation, nullptr);
        EXPECT_EQ(d.Navigation->GetRawWidth(), file.width);
        // Each position pairs a raw column and row with the latitude and longitude expected there.
        // The tolerance of a millionth of a degree is about 0.1 m on the ground along a meridian.
        for (const auto& p : file.positions) {
            double lat = 0, lon = 0;
            ASSERT_TRUE(d.Navigation->RawToLatLon(p.column, p.row, &lat, &lon));
            EXPECT_NEAR(lat, p.lat, 1e-6);
            // Longitudes that differ by a full turn mean the same place. The remainder folds the
            // difference into -180 to 180, so 180 against -180 gives 360 and then 0.
            EXPECT_NEAR(std::remainder(lon - p.lon, 360.0), 0, 1e-6);
        }
        // The fixture's band b holds (4x + 3y + 50b) mod 256.
        CTiledImage image(dir);
        ASSERT_TRUE(image.LoadFromFile(dir + "/gdal/" + d.DataImageFile));
        // For column 37 and row 21 this is 148 + 63 = 211, so the three bands should read 211, 5
        // and 55 after wrapping at 256.
        const uint32_t v = uint32_t(4 * 37 + 3 * 21) & 255;
        EXPECT_EQ(image.GetPixelRGB(37, 21),
                  0xFF000000u | v << 16 | ((v + 50) & 255) << 8 | ((v + 100) & 255));
    }
    // Projections and systems the navigation does not know: the picture comes
    // in without navigation, and the note names the file.
    const std::pair<const char*, const char*> unknown[] = {
        {"lcc.tif", "-a_srs '+proj=lcc +lat_1=30 +lat_2=60 +lon_0=10 +datum=WGS84' -a_ullr 0 0 6000 -4500"},
        {"utm.tif", "-a_srs EPSG:32633 -a_ullr 400000 5600000 460000 5555000"},
    };
    for (const auto& [name, options] : unknown) {
        SCOPED_TRACE(name);
        const std::string path = dir + "/" + name;
        std::string out;
        // The options replace the georeference of a fixture picture and leave its pixels usable,
        // so what differs is the navigation. Error output is joined to standard output, so a
        // failed command explains itself in the test log.
        ASSERT_EQ(testutil::RunCommand("gdal_translate -q " + std::string(options) + " " +
                                           files.front().path + " " + path + " 2>&1",
                                       &out),
                  0)
            << out;
        ASSERT_TRUE(Import(path)) << importer.GetErrorText();
        EXPECT_EQ(importer.GetImageDefinition()->Navigation, nullptr);
        EXPECT_EQ(importer.GetOverlayMetafile(), nullptr);
        // The note names what the file holds that the navigation does not read.
        const std::string note = importer.GetNavigationNote();
        // Searching backwards from position 0 can match only at the very start, so this is a test
        // for a prefix; the reason that follows is checked separately.
        EXPECT_EQ(note.rfind(
                      "The picture of \"" + path + "\" was imported without navigation or map overlays: ", 0),
                  0u)
            << note;
        EXPECT_NE(note.find(std::string(name) == "lcc.tif"
                                ? "it is in the Lambert conformal conic projection"
                                : "its projection is named only by the EPSG code 32633"),
                  std::string::npos)
            << note;
        ASSERT_TRUE(importer.SaveDocument(dir + "/unknown/" + name, false, false, nullptr));
        EXPECT_FALSE(fs::exists(dir + "/unknown/" + std::string(name) + ".nmf"));
    }
    // With drawing switched off the image still comes in navigated, without an overlay.
    overlays.m_enabled = false;
    ASSERT_TRUE(Import(files.front().path)) << importer.GetErrorText();
    EXPECT_NE(importer.GetImageDefinition()->Navigation, nullptr);
    EXPECT_EQ(importer.GetOverlayMetafile(), nullptr);
    const std::string plain = dir + "/plain/" + files.front().name + ".qim";
    ASSERT_TRUE(importer.SaveDocument(plain, false, false, nullptr)) << importer.GetErrorText();
    EXPECT_FALSE(fs::exists(dir + "/plain/" + files.front().name + ".nmf"));
    CImageDefinition d;
    ASSERT_TRUE(d.ReadFromFile(plain, true));
    EXPECT_NE(d.Navigation, nullptr);
    // The definition must not name an overlay file either, since none was written beside the
    // document.
    EXPECT_TRUE(d.OverlaysFile.empty());
}

// Each refusal must give its reason, leave no image behind and make a following save fail too.
// Pictures that are merely without a georeference are still accepted.
TEST_F(PictureImporter, DamagedPicturesAreRefusedNamingTheFile)
{
    WriteTiff(dir + "/good.tif", 64, 48, 3, false);
    const auto good = testutil::ReadFileBytes(dir + "/good.tif");
    testutil::WriteFileBytes(dir + "/short.tif",
                             std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2));
    testutil::WriteFileText(dir + "/text.tif", "not a picture at all");
    // A little-endian TIFF whose only directory says 0 x 0.
    testutil::WriteFileBytes(dir + "/empty.tif", {'I', 'I', 42, 0, 8, 0, 0, 0, 3, 0,       //
                                                  0,   1,   4,  0, 1, 0, 0, 0, 0, 0, 0, 0, // width 0
                                                  1,   1,   4,  0, 1, 0, 0, 0, 0, 0, 0, 0, // height 0
                                                  2,   1,   3,  0, 1, 0, 0, 0, 8, 0, 0, 0, // 8 bits
                                                  0,   0,   0,  0});
    // A well-formed 4 x 2 picture whose samples are 16 bits wide. Its rows can be read, so the
    // file check passes and the refusal has to come from the import.
    TIFF* tif = TIFFOpen((dir + "/sixteen.tif").c_str(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 4);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 2);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    uint16_t line[4] = {};
    TIFFWriteScanline(tif, line, 0, 0);
    TIFFWriteScanline(tif, line, 1, 0);
    TIFFClose(tif);
    struct Case {
        const char* file;
        const char* reason;
        bool complete; // the file test reads rows, not what they hold
    } cases[] = {
        // libtiff writes the directory last: cut short, the file does not open as a TIFF.
        {"short.tif", "Could not open TIFF file for reading", false},
        {"text.tif", "Could not open TIFF file for reading", false},
        {"empty.tif", "Could not open TIFF file for reading", false},
        {"sixteen.tif", "TIFF bits per sample is not 8", true},
        {"missing.tif", "Could not open TIFF file for reading", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = dir + "/" + c.file;
        EXPECT_EQ(importer.CheckFile(path), c.complete);
        EXPECT_FALSE(Import(path));
        // Only the start of the message is compared, as more may follow the reason. It must be
        // read before the save below, whose own message replaces it.
        EXPECT_EQ(importer.GetErrorText().rfind(c.reason, 0), 0u) << importer.GetErrorText();
        EXPECT_EQ(importer.GetTiledImage(), nullptr);
        EXPECT_FALSE(importer.SaveDocument(dir + "/never", false, false, nullptr));
        EXPECT_EQ(importer.GetErrorText(), "No image has been imported");
    }
    EXPECT_TRUE(importer.CheckFile(dir + "/good.tif"));
    // A picture without a georeference imports, without navigation, and says why.
    ASSERT_TRUE(Import(dir + "/good.tif")) << importer.GetErrorText();
    EXPECT_EQ(importer.GetImageDefinition()->Navigation, nullptr);
    EXPECT_EQ(importer.GetOverlayMetafile(), nullptr);
    EXPECT_NE(importer.GetNavigationNote().find("\"" + dir + "/good.tif\""), std::string::npos);

    // No type was set up under number 99, so the import is refused although the picture itself is
    // good.
    const TImportFileDetails unknown{dir + "/good.tif", 0, 0, "", 99};
    EXPECT_FALSE(importer.Import(&unknown, &overlays, nullptr, false, nullptr));
    EXPECT_EQ(importer.GetErrorText(), "The file's associated parameters could not be obtained");

    // GDAL writes its directory first, so a copy cut short opens and is found incomplete,
    // whether its strips are compressed or not.
    REQUIRE_COMMANDS("gdal_translate");
    for (const char* options : {"-co COMPRESS=LZW", "-co COMPRESS=NONE"}) {
        SCOPED_TRACE(options);
        std::string out;
        // Blocks of 8 rows split the 48 rows into 6 strips, each 64 * 3 * 8 = 1536 bytes when
        // uncompressed.
        ASSERT_EQ(testutil::RunCommand("gdal_translate -q " + std::string(options) +
                                           " -co BLOCKYSIZE=8 " + dir + "/good.tif " + dir +
                                           "/whole.tif 2>&1",
                                       &out),
                  0)
            << out;
        EXPECT_TRUE(importer.CheckFile(dir + "/whole.tif"));
        ASSERT_TRUE(Import(dir + "/whole.tif")) << importer.GetErrorText();
        // The bottom right pixel lies in the last strip, so reading it shows that the picture came
        // in to its end. The expected samples are 200, 14 and 84.
        EXPECT_EQ(importer.GetTiledImage()->GetPixelRGB(63, 47),
                  0xFF000000u | uint32_t((63 * 5 + 47 * 3) & 255) << 16 |
                      uint32_t((63 * 5 + 47 * 3 + 70) & 255) << 8 |
                      uint32_t((63 * 5 + 47 * 3 + 140) & 255));
        const auto whole = testutil::ReadFileBytes(dir + "/whole.tif");
        const std::string cut = dir + "/cut.tif";
        // Cuts a quarter off the end. Uncompressed, the pixels alone take 9216 bytes, so at least
        // 2304 are lost: the whole last strip and part of the one before, while the directory at
        // the front survives.
        testutil::WriteFileBytes(cut,
                                 std::vector<uint8_t>(whole.begin(), whole.end() - whole.size() / 4));
        EXPECT_FALSE(importer.CheckFile(cut));
        EXPECT_FALSE(Import(cut));
        EXPECT_EQ(importer.GetErrorText(), "TIFF file is incomplete");
    }
}

// Runs a chain of saves to one path, and the order matters: the unsuccessful ones are each
// compared with the same snapshot, and the last one replaces the document.
TEST_F(PictureImporter, SavesReplaceTheOldDocumentOnlyWhenComplete)
{
    // The pictures differ in size and kind, so the size of the saved tiles tells at the end which
    // of them the document holds.
    const std::string first = dir + "/MSG_20240104_093645.tif", second = dir + "/MSG_20240105_093645.tif";
    WriteTiff(first, 300, 200, 3, false);
    WriteTiff(second, 900, 700, 1, true);
    const std::string folder = dir + "/docs", path = folder + "/pass";
    ASSERT_TRUE(Import(first));
    ASSERT_TRUE(importer.SaveDocument(path, false, false, nullptr)) << importer.GetErrorText();
    EXPECT_EQ(importer.GetSavedDocumentPath(), path + ".qim");
    {
        CImageDefinition d;
        ASSERT_TRUE(d.ReadFromFile(path + ".qim", true));
        // Changes the view state on disk, as a user who had scrolled and zoomed would. The later
        // save must carry these values into the new document. A magnification of 0.5 is exact in a
        // float, so it can be compared with ==.
        d.Magnification = 0.5f;
        d.ScrollX = 120;
        d.ScrollY = 40;
        ASSERT_TRUE(d.WriteToFile(path + ".qim", true));
    }
    // Taken after the view state was changed, so the comparisons below also protect that change.
    const auto before = Files(folder);
    EXPECT_EQ(before.size(), 4u); // pass.qim, .itd, .iti, .enh

    // A disk that fills up while the new tiles are written: the tiles' text, without a reason.
    ASSERT_TRUE(Import(second));
    const int code = testutil::RunInChild(
        [&] {
            // The outcome is passed back as a number: 1 if the save succeeded, 2 if it failed with
            // another message, 0 for the expected refusal. An empty message already fails the
            // prefix test, so back() is not called on an empty string.
            const bool saved = importer.SaveDocument(path + ".qim", false, false, nullptr);
            const std::string text = importer.GetErrorText();
            return saved ? 1
                   : text.rfind("The data image could not be written to \"", 0) != 0 || text.back() != '"'
                       ? 2
                       : 0;
        },
        600000);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(Files(folder), before);

    // Cancelled while the view tiles are written: nothing changes, nothing is said.
    TestProgress cancel;
    cancel.trigger = [](TestProgress& p) { return p.parts == 1 && p.last > 0.5; };
    EXPECT_FALSE(importer.SaveDocument(path, false, false, &cancel));
    // Shows that the trigger really fired; without this, a save that failed for another reason
    // could pass for a cancelled one.
    EXPECT_TRUE(cancel.cancelled);
    EXPECT_EQ(importer.GetErrorText(), "");
    // The path of the earlier successful save must not linger after one that did not finish.
    EXPECT_EQ(importer.GetSavedDocumentPath(), "");
    EXPECT_EQ(Files(folder), before);

    // With nobody to ask, an overwrite that wants confirming is refused.
    CImporter::SetDefaultOverwriteQuestion({});
    EXPECT_FALSE(importer.SaveDocument(path + ".qim", true, false, nullptr));
    EXPECT_EQ(importer.GetErrorText(), "Permission was not given to overwrite the document");
    EXPECT_EQ(Files(folder), before);
    // The program's question serves an importer without its own.
    std::string asked;
    CImporter::SetDefaultOverwriteQuestion([&asked](const std::string& p) {
        asked = p;
        return false;
    });
    EXPECT_FALSE(importer.SaveDocument(path, true, false, nullptr));
    // Cleared again because the question holds a reference to the local string asked and would
    // otherwise outlive it, reaching into other tests.
    CImporter::SetDefaultOverwriteQuestion({});
    // The save was given the path without its extension, yet the question names the file that
    // would really be overwritten.
    EXPECT_EQ(asked, path + ".qim");
    EXPECT_EQ(Files(folder), before);

    // Refused overwrite touches nothing.
    importer.SetOverwriteQuestion([](const std::string&) { return false; });
    EXPECT_FALSE(importer.SaveDocument(path + ".qim", true, false, nullptr));
    EXPECT_EQ(importer.GetErrorText(), "Permission was not given to overwrite the document");
    EXPECT_EQ(Files(folder), before);

    // A cancel once the document is in place is no failure; the view state
    // of the old document is kept.
    importer.SetOverwriteQuestion([](const std::string&) { return true; });
    TestProgress late;
    late.trigger = [](TestProgress& p) { return p.parts == 4; }; // the part after the document
    EXPECT_TRUE(importer.SaveDocument(path + ".qim", true, false, &late)) << importer.GetErrorText();
    EXPECT_TRUE(late.cancelled);
    EXPECT_EQ(importer.GetSavedDocumentPath(), path + ".qim");
    CImageDefinition d;
    ASSERT_TRUE(d.ReadFromFile(path + ".qim", true));
    EXPECT_EQ(d.Magnification, 0.5f);
    EXPECT_EQ(d.ScrollX, 120);
    EXPECT_EQ(d.ScrollY, 40);
    CTiledImage image(dir);
    ASSERT_TRUE(image.LoadFromFile(folder + "/pass.itd"));
    EXPECT_EQ(image.GetSize(), (TTileSize{900, 700}));
    // Still four files: the replaced document left no old or temporary ones beside the new.
    EXPECT_EQ(Files(folder).size(), 4u);
    // Side-file names are those of one save only.
    EXPECT_EQ(importer.GetImageDefinition()->DataImageFile, "");
    EXPECT_EQ(importer.GetSavedDefinition().DataImageFile, "pass.itd");
}

// Shows that waiting between tries goes through the progress object, which can both let time pass
// and end the waiting.
TEST_F(PictureImporter, RetriesWaitThroughTheProgressAndStopOnCancel)
{
    const std::string late = dir + "/late.tif";
    TestProgress progress;
    // The picture arrives complete while the importer waits for it.
    progress.trigger = [&](TestProgress& p) {
        // The count stays at 2 while the picture is then being read, and progress calls run the
        // trigger again. The check for the file keeps it from being rewritten under the reader.
        if (p.waits == 2 && !fs::exists(late))
            WriteTiff(late, 30, 20, 1, false);
        return false;
    };
    ASSERT_TRUE(Import(late, &progress, true)) << importer.GetErrorText();
    // Two tries fail, each followed by a wait, and the third finds the file that was written
    // during the second wait.
    EXPECT_EQ(progress.waits, 2);
    EXPECT_EQ(importer.GetTiledImage()->GetWidth(), 30);

    // Without retry there is one try; a cancel during a wait ends at once, silently.
    TestProgress once;
    EXPECT_FALSE(Import(dir + "/never.tif", &once, false));
    EXPECT_EQ(once.waits, 0);
    TestProgress cancel;
    cancel.trigger = [](TestProgress& p) { return p.waits == 3; };
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Import(dir + "/never.tif", &cancel, true));
    // Only the first two waits sleep, for at most 20 ms each, and the third returns at once. The
    // limit of two seconds leaves ample room on a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(cancel.waits, 3);
    EXPECT_EQ(importer.GetErrorText(), "");
}

// Checks that pixel values can still be turned into physical ones after a save and reopening, for
// one scale that runs downwards and one that runs upwards.
TEST_F(PictureImporter, ScaledProductPlanesKeepTheirCalibrationInTheDocument)
{
    // IPOPP brightness temperatures count down from 255; NCC albedo counts up from the fill value 0.
    struct Case {
        const char* name;
        // The pixel is the end of the scale opposite the fill value. Pixel 0 of the first case
        // stands for 320 K, or 46.85 degrees Celsius; pixel 255 of the second is about 99.997
        // percent.
        int calibration, channel, unitKind, pixel;
        double value;
        const char* kindName;
    } cases[] = {
        {"viirs", 33, 16, 2, 0, 320 - 273.15, "Brightness Temperature"},
        {"ncc", 29, 1, 1, 255, 13105 * 7.630442e-5 * 100, "NCC Albedo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CImportFileTypeParameters& type = types.m_types[kTypeId];
        type.m_imageBand = c.unitKind;
        type.m_single.calibration = c.calibration;
        type.m_single.channel = c.channel;
        type.m_single.calibratedDataType = c.unitKind;
        const std::string picture = dir + "/MSG_20240104_093645_" + c.name + ".tif";
        WriteTiff(picture, 64, 32, 1, false);
        ASSERT_TRUE(Import(picture)) << importer.GetErrorText();
        const std::string saved = dir + "/out/" + c.name;
        ASSERT_TRUE(importer.SaveDocument(saved, false, false, nullptr)) << importer.GetErrorText();

        CImageDoc doc;
        ASSERT_TRUE(doc.OnOpenDocument(saved + ".qim")) << doc.GetErrorText();
        // The picture has one plane, so its calibration sits at index 0 whatever channel number
        // the type gives it.
        CCalibration* calibration = doc.Definition.Calibrations.Lookup(0);
        ASSERT_NE(calibration, nullptr);
        EXPECT_EQ(calibration->GetTypeId(), c.calibration);
        EXPECT_EQ(calibration->GetPlaneKindName(), c.kindName);
        EXPECT_FALSE(calibration->GetNormaliseForSun());
        int raw = -1;
        double value = 0;
        ASSERT_TRUE(calibration->PixelToRaw(c.pixel, &raw));
        ASSERT_TRUE(calibration->RawToValue(raw, &value, kCelsius));
        EXPECT_NEAR(value, c.value, 1e-9);
        // The fill count has no value.
        ASSERT_TRUE(calibration->PixelToRaw(255 - c.pixel, &raw));
        EXPECT_FALSE(calibration->RawToValue(raw, &value, kCelsius));
    }
}

// A picture exported as GeoTIFF and imported again is the same pass: its time and
// satellite come back from the file, unless the file type names them itself.
TEST_F(PictureImporter, AnExportedPictureKeepsItsPassTimeAndSatellite)
{
    constexpr int kAnyId = 4;
    // This type's name pattern has no time fields and it names no satellite, so both have to come
    // out of the picture.
    CImportFileTypeParameters& any = types.m_types[kAnyId];
    any.m_id = kAnyId;
    any.m_name = "Any GeoTIFF picture";
    any.m_sourceFileName = "%name%.tif";
    any.m_imageBand = 5;

    // Stands in for a window: it hands the exporter a document and a rectangle. The rectangle, the
    // map and the bitmap must agree on 8 x 6 pixels. It does not own the document, which has to
    // outlive the view.
    struct ExportedView : IExportedImageView {
        CImageDoc* GetExportedDocument() const override { return document; }
        plat::WinRect GetExportedImageRect() const override { return {0, 0, 8, 6}; }
        CImageDoc* document = nullptr;
    };
    CCartographicNavigation map;
    map.m_projectionCode = 4;
    map.m_spheroidCode = 12;
    map.m_width = 8;
    map.m_height = 6;
    map.m_pixelSize = 3.0;
    map.m_originLatitude = 50;
    map.m_centralMeridian = 10;
    map.m_firstParallel = 40;
    map.m_secondParallel = 60;
    map.InvalidateProjection();
    plat::Dib picture(8, 6, 32);
    const int64_t pass = 1704360998; // 2024-01-04 09:36:38 UTC

    struct Case {
        const char* name;
        const char* file;
        int type;
        // The code goes in with the export and the expected one comes back. A satellite given by
        // name returns with that name and the code -1, while code 28 without a name returns as 28
        // and "Metop".
        int satellite; // exported
        const char* satelliteName;
        int importedSatellite; // expected
        const char* importedName;
        int64_t importedTime;
    } cases[] = {
        {"named satellite", "noaa.tif", kAnyId, 11, "NOAA 19", -1, "NOAA 19", pass},
        {"satellite by code", "metop.tif", kAnyId, 28, "", 28, "Metop", pass},
        {"unknown satellite", "unknown.tif", kAnyId, -1, "", -1, "", pass},
        // 2024-01-04 09:36:45 UTC from the name, METEOSAT from the type
        {"type names both", "MSG_20240104_093645.tif", kTypeId, 11, "NOAA 19", 7, "METEOSAT", 1704361005},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CImageDoc document;
        document.Definition.Satellite = c.satellite;
        document.Definition.SatelliteName = c.satelliteName;
        document.Definition.DataFormat = 4;
        document.Definition.AcquisitionTime = pass;
        document.Definition.LocalTimeOffset = 3600;
        // The image time is local and one hour ahead of the pass. After the round trip both times
        // are expected to equal the UTC pass time, so the hour must not leak into either.
        document.Definition.ImageTime = pass + 3600;
        document.Definition.Characteristics.BitsPerPixel = 32;
        // The document owns its navigation, so each case gets its own copy of the map.
        document.Definition.Navigation = std::make_unique<CCartographicNavigation>(map);
        ExportedView view;
        view.document = &document;
        CPrintExportSettings settings;
        settings.m_format = CPrintExportSettings::formatGeoTIFF;
        const std::string path = dir + "/" + c.file;
        CGeoTIFFImageExporter exporter;
        ASSERT_TRUE(exporter.Export(&picture, &view, &settings, path, nullptr)) << exporter.GetErrorText();

        // Code -1 and an empty name leave the satellite open in the details, so what is found
        // later comes from the type or from the picture.
        details = {path, 0, -1, "", c.type};
        ASSERT_TRUE(importer.Import(&details, &overlays, nullptr, false, nullptr)) << importer.GetErrorText();
        // The cases share one path, so from the second on this replaces the previous document; the
        // false after the path means no confirmation is asked.
        ASSERT_TRUE(importer.SaveDocument(dir + "/reimported", false, false, nullptr))
            << importer.GetErrorText();
        CImageDoc reopened;
        ASSERT_TRUE(reopened.OnOpenDocument(dir + "/reimported.qim")) << reopened.GetErrorText();
        const CImageDefinition& d = reopened.Definition;
        // In the last case the file name says 09:36:45 and the exported pass 09:36:38. The seven
        // seconds between them show that the type's own time wins.
        EXPECT_EQ(d.AcquisitionTime, c.importedTime);
        EXPECT_EQ(d.ImageTime, c.importedTime);
        EXPECT_EQ(d.Satellite, c.importedSatellite);
        EXPECT_EQ(d.SatelliteName, c.importedName);
    }
}

// A description counts as the exporter's if its first line starts with a satellite, has something
// after it and ends with a valid UTC time. Commas in between do no harm, and text on a further
// line is allowed.
TEST(PictureDescription, OnlyTheExportersFormIsRead)
{
    struct Case {
        // The bytes C2 B5 are the micro sign in UTF-8. The refused texts lack a time, have month
        // 13, carry words after the time, have no satellite before it, or are empty.
        const char* text;
        bool read;
        int64_t time;
        const char* satellite;
    } cases[] = {
        {"NOAA 19, HRPT, Channels 4, 10.80\xC2\xB5m, 2024-01-04 09:36:38 UTC", true, 1704360998, "NOAA 19"},
        {"(unknown satellite), HRPT, 2024-01-04 09:36:38 UTC", true, 1704360998, ""},
        {"Metop, AVHRR, 2024-01-04 09:36:38 UTC\nSun-normalised", true, 1704360998, "Metop"},
        {"AVHRR channel 1 - raw (0.630\xC2\xB5m), AVHRR channel 1 - Albedo (0.630\xC2\xB5m, %)", false, 0,
         ""},
        {"NOAA 19, HRPT, 2024-13-04 09:36:38 UTC", false, 0, ""},
        {"NOAA 19, HRPT, 2024-01-04 09:36:38 UTC and more", false, 0, ""},
        {"2024-01-04 09:36:38 UTC", false, 0, ""},
        {"", false, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        int64_t time = 0;
        std::string satellite;
        EXPECT_EQ(CGeoTIFFImporter::ParseDescription(c.text, &time, &satellite), c.read);
        // The outputs are compared only after a successful read; what they hold after a refusal is
        // left open.
        if (c.read) {
            EXPECT_EQ(time, c.time);
            EXPECT_EQ(satellite, c.satellite);
        }
    }
}
