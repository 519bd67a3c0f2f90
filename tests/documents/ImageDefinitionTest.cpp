/*
 * Checks that an image definition survives storing and loading across the versions of its .qim
 * record. A small Python program writes reference files from its own list of rows; the tests
 * compare them with the output of WriteToFile and with what ReadFromFile makes of older versions.
 * Further tests cover derived times, embedded navigation, value limits, failing files, display
 * texts and copying. FillLikeWriter must stay in step with the Python rows, since the comparison
 * covers the entire file. Loading a recipe needs the recipe reader installed first.
 */
#include "documents/ImageDefinition.h"

#include "common/TestUtil.h"
#include "platform/base/Archive.h"
#include "documents/RecipeRecord.h"
#include "navigation/CartographicNavigation.h"
#include "platform/base/Stream.h"
#include "processing/RGBRecipe.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>

namespace {

// An independent writer of the ".qim" record from its row list. The records of
// other subsystems it embeds (calibrations, overlay set) arrive as hex.
const char* kWriter = R"PY(
import struct, sys
out, version, calib_hex, overlays_hex = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
first, last = (int(sys.argv[5]), int(sys.argv[6])) if len(sys.argv) > 6 else (0, 2000)
b = bytearray()
i32 = lambda v: b.extend(struct.pack('<i', v))
def s(t):
    raw = t.encode('cp1252'); assert len(raw) < 255
    b.extend(bytes([len(raw)]) + raw)
V = version
i32(V); i32(11); i32(5); i32(5)          # satellite, data format, image type
b.extend(struct.pack('<I', 1700000000)); i32(-3600)
for t in ['', 'p.iti', 'p.itd', 'p.anc', 'pnav', 'p.nmf', 'p.fpp', '']: s(t)
if V >= 2: s('p.x2')
if V >= 3: s('p.enh')
if V >= 4: i32(1)
if V >= 5: b.extend(struct.pack('<fhh', 2.0, 100, -7))
if 6 <= V <= 8: i32(2); i32(1); i32(2); i32(3); i32(4)
if V >= 7: i32(0); i32(first); i32(last); b.extend(struct.pack('<d', 1.5)); i32(400)
if V >= 8: b.extend(struct.pack('<d', 1.25)); i32(0)
if V >= 9:
    # characteristics: version 5, header, no old list, flag1, plane version 7, two planes, flag2
    for v in (5, 24, 1, 0, 0, 0, 0, 0, 1, 7, 2): i32(v)
    for key, plane, band, cal, ch, wl, name, desc in ((0, 0, 1, 1, 1, 0.63, '', ''), (1, 1, 2, 2, 4, 10.8, '4', 'split')):
        for v in (key, plane, band, cal, ch): i32(v)
        b.extend(struct.pack('<d', wl)); s(name); s(desc)
    i32(0)
if V >= 10: i32(0); b.extend(bytes.fromhex(calib_hex))
if V >= 11: b.extend(bytes.fromhex(overlays_hex))
if V >= 12: i32(1)
if V == 14: b.extend(struct.pack('<I', 1700000500))
if V >= 15: b.extend(struct.pack('<q', 1700000500))
if V >= 17: s('NOAA 19')
if V >= 18: i32(750)
if V >= 21: s('')
if V >= 24: s('Storms'); i32(12); i32(34)
if V >= 26: s('Fog')
if V >= 27: i32(1)
if V >= 28: s('Europe')
if V >= 30:
    i32(1); i32(4); i32(3)
    for d, f, n in (('red part', 'result=pixel(1)', 'r'), ('', 'result=pixel(2)', ''), ('blue', 'result=0', 'b')):
        i32(1); s(d); i32(1); s(f); s(n)
    s('https://example.org/guide'); i32(1); i32(0); i32(1)
open(out, 'wb').write(b)
)PY";

// Stores a record into memory and returns its bytes as lower-case hex, the form in which the
// Python writer takes records whose layout it does not know. The record needs a Serialize method
// that takes an archive.
template <typename T> std::string HexOf(T& record)
{
    plat::MemoryStream m;
    {
        plat::Archive ar(m, plat::Archive::store);
        record.Serialize(ar);
        ar.Close();
    }
    std::string hex;
    for (uint8_t byte : m.data()) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", byte);
        hex += two;
    }
    return hex;
}

// Runs the Python writer for one version and returns the path of its file in a temporary folder.
// The embedded calibrations and overlays come from a fresh definition, so the comparison is
// independent for the outer record but not for those two parts. The frame arguments matter from
// version 7 on, where the play range is first stored.
std::string WriteWithPython(int version, int32_t firstPlayFrame = 0, int32_t lastPlayFrame = 2000)
{
    CImageDefinition fresh;
    // HexOf stores the overlay set directly and so bypasses WriteToFile, which empties this folder
    // itself.
    fresh.Overlays.m_overlayFolder.clear(); // never stored with an image
    const std::string path = testutil::MakeTempDir("qim") + "/v" + std::to_string(version) + ".qim";
    std::string out;
    EXPECT_EQ(
        testutil::RunPython(kWriter,
                            {path, std::to_string(version), HexOf(fresh.Calibrations), HexOf(fresh.Overlays),
                             std::to_string(firstPlayFrame), std::to_string(lastPlayFrame)},
                            &out),
        0)
        << out;
    return path;
}

// The definition the writer's version-30 rows describe.
void FillLikeWriter(CImageDefinition& d)
{
    d.Satellite = 11;
    d.DataFormat = 5;
    d.ImageType = 5;
    d.ImageTime = 1700000000;
    d.LocalTimeOffset = -3600;
    d.ViewImageFile = "p.iti";
    d.DataImageFile = "p.itd";
    d.AncillaryFile = "p.anc";
    d.NavigationFile = "pnav";
    d.OverlaysFile = "p.nmf";
    d.PaletteFile = "p.fpp";
    d.ExtraSideFile2 = "p.x2";
    d.EnhancementFile = "p.enh";
    d.PlaneView = 1;
    d.Magnification = 2.0f;
    d.ScrollX = 100;
    d.ScrollY = -7;
    d.AnimationLoop = 0;
    d.FirstPlayFrame = 0;
    d.LastPlayFrame = 2000;
    d.AnimationSpeed = 1.5;
    d.CurrentFrame = 400;
    d.TemperatureOffset = 1.25;
    d.TemperatureOffsetUnit = 0;
    d.Characteristics.BitsPerPixel = 24;
    d.Characteristics.Calibrated = 1;
    d.Characteristics.ExtraFlag1 = 1;
    // The values follow the order of the struct's members, in which the name comes before the
    // wavelength. In the file's rows the wavelength comes first.
    TPlaneCharacteristics a{0, 1, 1, 1, "", 0.63, ""}, b{1, 2, 2, 4, "4", 10.8, "split"};
    d.Characteristics.SetPlane(0, &a);
    d.Characteristics.SetPlane(1, &b);
    d.OwnOverlays = 1;
    d.AcquisitionTime = 1700000500;
    d.SatelliteName = "NOAA 19";
    d.LoopPause = 750;
    d.SeriesName = "Storms";
    d.CursorX = 12;
    d.CursorY = 34;
    d.ProductName = "Fog";
    d.CentreOnStation = 1;
    d.MapOptionName = "Europe";
    auto recipe = std::make_unique<TRGBRecipe>();
    recipe->Planes[0].Description = "red part";
    recipe->Planes[0].Formula.SetText("result=pixel(1)");
    recipe->Planes[0].Formula.SetName("r");
    recipe->Planes[1].Formula.SetText("result=pixel(2)");
    recipe->Planes[2].Description = "blue";
    recipe->Planes[2].Formula.SetText("result=0");
    recipe->Planes[2].Formula.SetName("b");
    recipe->InterpretationGuideURL = "https://example.org/guide";
    // The writer's recipe ends in 1, 0, 1. The zero is this member; the two ones come from the
    // defaults of a new recipe.
    recipe->ApplicableToNighttime = 0;
    d.RGBRecipe = std::move(recipe);
}

// Returns null when there is no recipe or it is of another kind. The definition keeps ownership,
// and the pointer allows changes even through a const definition, so a caller can alter the recipe
// in place.
TRGBRecipe* RecipeOf(const CImageDefinition& d)
{
    return dynamic_cast<TRGBRecipe*>(d.RGBRecipe.get());
}

TEST(ImageDefinitionFile, Version30EqualsIndependentWriterAndReadsBack)
{
    REQUIRE_PYTHON_MODULES("struct");
    const std::string reference = WriteWithPython(30);
    CImageDefinition d;
    FillLikeWriter(d);
    d.Overlays.m_overlayFolder = "/somewhere"; // never stored
    const std::string ours = testutil::MakeTempDir("qim") + "/ours.qim";
    std::string error;
    // Writing also affects the definition in memory: afterwards its Version is 30 and its overlay
    // folder is empty, as the checks below show.
    ASSERT_TRUE(d.WriteToFile(ours, true, &error)) << error;
    EXPECT_EQ(testutil::ReadFileBytes(ours), testutil::ReadFileBytes(reference));
    EXPECT_EQ(d.Version, 30);
    EXPECT_TRUE(d.Overlays.m_overlayFolder.empty());

    // Without image processing's recipes a recipe cannot be read past.
    SetRecipeRecordMaker(nullptr);
    CImageDefinition unread;
    EXPECT_FALSE(unread.ReadFromFile(ours, true, &error));
    EXPECT_NE(error.find("no recipe reader"), std::string::npos) << error;
    // A file that is not there is named once, with the reason.
    const std::string nosuch = testutil::MakeTempDir("qimmissing") + "/nosuch.qim";
    EXPECT_FALSE(unread.ReadFromFile(nosuch, true, &error));
    EXPECT_EQ(error, "Cannot open \"" + nosuch + "\": No such file or directory");

    // The reader is set for the whole program rather than for one definition, so it has to be in
    // place before the next ReadFromFile. Without it the same file was refused.
    InstallRGBRecipes();
    CImageDefinition back;
    ASSERT_TRUE(back.ReadFromFile(ours, true, &error)) << error;
    EXPECT_EQ(back.ScrollX, 100);
    EXPECT_EQ(back.LastPlayFrame, 2000);
    EXPECT_EQ(back.AcquisitionTime, 1700000500);
    EXPECT_EQ(back.Characteristics.GetPlaneCount(), 2);
    EXPECT_EQ(back.Characteristics.GetPlane(1)->Description, "split");
    const TRGBRecipe* recipe = RecipeOf(back);
    ASSERT_TRUE(recipe);
    EXPECT_EQ(recipe->Planes[2].Formula.GetText(), "result=0");
    EXPECT_EQ(recipe->ApplicableToNighttime, 0);
    // Written again it gives the same bytes: every member came back.
    const std::string again = testutil::MakeTempDir("qim") + "/again.qim";
    ASSERT_TRUE(back.WriteToFile(again, true));
    EXPECT_EQ(testutil::ReadFileBytes(again), testutil::ReadFileBytes(reference));
}

TEST(ImageDefinitionFile, OlderVersionsReadWithTheirConversions)
{
    REQUIRE_PYTHON_MODULES("struct");
    struct Case {
        int version;
        int32_t scrollX, scrollY;
        int32_t first, last, current;
        int64_t acquisition;
        int32_t ownOverlays;
        int planes;
    };
    // Below 16 scroll values are multiplied by the magnification 2; from 7 to 22
    // the play range 0..2000 becomes 0..9 and frame 400 becomes 2; version 14
    // holds a 32-bit acquisition time; below 14 HRPT derives it from the image time.
    const Case cases[] = {
        {1, 0, 0, -1, -1, 0, 1700000000, 0, 0},
        {7, 200, -14, 0, 9, 2, 1700000000, 0, 0},
        {14, 200, -14, 0, 9, 2, 1700000500, 1, 2},
        {15, 200, -14, 0, 9, 2, 1700000500, 1, 2},
        {16, 100, -7, 0, 9, 2, 1700000500, 1, 2},
        {22, 100, -7, 0, 9, 2, 1700000500, 1, 2},
        {29, 100, -7, 0, 2000, 400, 1700000500, 1, 2},
    };
    // Worked for version 7: scroll 100 * 2 = 200 and -7 * 2 = -14; with 200 frames to a second,
    // frame 400 becomes 400 / 200 = 2, and the end 2000 becomes 9 rather than 10. Version 16
    // leaves the scroll alone but still converts the frames, and version 29 does neither. Version
    // 1 stores none of these and shows the fresh values.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        const std::string path = WriteWithPython(c.version);
        CImageDefinition d;
        std::string error;
        ASSERT_TRUE(d.ReadFromFile(path, true, &error)) << error;
        EXPECT_EQ(d.Version, c.version);
        EXPECT_EQ(d.ScrollX, c.scrollX);
        EXPECT_EQ(d.ScrollY, c.scrollY);
        EXPECT_EQ(d.FirstPlayFrame, c.first);
        EXPECT_EQ(d.LastPlayFrame, c.last);
        EXPECT_EQ(d.CurrentFrame, c.current);
        EXPECT_EQ(d.AcquisitionTime, c.acquisition);
        EXPECT_EQ(d.OwnOverlays, c.ownOverlays);
        EXPECT_EQ(d.Characteristics.GetPlaneCount(), c.planes);
        EXPECT_EQ(d.ExtraSideFile2, c.version >= 2 ? "p.x2" : "");
        EXPECT_EQ(d.EnhancementFile, c.version >= 3 ? "p.enh" : "");
        // Fields newer than the file fall back to fixed values: plane view 3 before version 4, a
        // pause of 1000 before 18, cursor -1 before 24.
        EXPECT_EQ(d.PlaneView, c.version >= 4 ? 1 : 3);
        EXPECT_EQ(d.LoopPause, c.version >= 18 ? 750 : 1000);
        EXPECT_EQ(d.CursorX, c.version >= 24 ? 12 : -1);
        EXPECT_FALSE(d.RGBRecipe);
        if (c.version < 11) {
            EXPECT_GT(d.Overlays.GetOverlayCount(), 0u); // the built-in default list
        }
    }
    // A stored range within one second of frames (600 and 799 both fall in the fourth) is no
    // range at all.
    const std::string oneSecond = WriteWithPython(22, 600, 799);
    CImageDefinition d;
    std::string error;
    ASSERT_TRUE(d.ReadFromFile(oneSecond, true, &error)) << error;
    // 600 / 200 and 799 / 200 both give 3, so first and last fall together and are both set to -1.
    // The current frame is converted on its own: 400 / 200 = 2.
    EXPECT_EQ(d.FirstPlayFrame, -1);
    EXPECT_EQ(d.LastPlayFrame, -1);
    EXPECT_EQ(d.CurrentFrame, 2);
}

TEST(ImageDefinitionFile, AcquisitionTimeDerivedWhenZero)
{
    // HRIT subtracts the local-time offset, AHRPT takes the image time as it is.
    const int cases[][2] = {{9, 100000 - 3600}, {10, 100000}};
    // AcquisitionTime is not set here, so it has to come from the image time of 100000: format 9
    // gives 100000 - 3600 = 96400 and format 10 gives 100000.
    for (const auto& c : cases) {
        CImageDefinition d;
        d.DataFormat = c[0];
        d.ImageTime = 100000;
        d.LocalTimeOffset = 3600;
        plat::MemoryStream m;
        {
            plat::Archive ar(m, plat::Archive::store);
            d.Serialize(ar);
            ar.Close();
        }
        m.Seek(0, plat::Stream::begin);
        plat::Archive ar(m, plat::Archive::load);
        CImageDefinition back;
        back.Serialize(ar);
        EXPECT_EQ(back.AcquisitionTime, c[1]);
    }
}

TEST(ImageDefinitionFile, NavigationIsStoredOnceWithItsTypeAndReadsBack)
{
    const std::string path = testutil::MakeTempDir("nav") + "/n.qim";
    CImageDefinition d;
    auto navigation = std::make_unique<CCartographicNavigation>();
    navigation->m_subsampling = 2.5;
    navigation->m_width = 640;
    d.Navigation = std::move(navigation);
    // This name comes after the navigation in the record. If loading took too many or too few
    // bytes for the navigation, the name would come back wrong.
    d.SatelliteName = "after the navigation";
    ASSERT_TRUE(d.WriteToFile(path, false));
    // The same bytes as the navigation's own file form, in the middle of the document.
    const std::string navPath = path + ".nav";
    ASSERT_TRUE(d.Navigation->SaveToFile(navPath));
    const std::vector<uint8_t> doc = testutil::ReadFileBytes(path), nav = testutil::ReadFileBytes(navPath);
    EXPECT_NE(std::search(doc.begin(), doc.end(), nav.begin(), nav.end()), doc.end());
    CImageDefinition back;
    std::string error;
    ASSERT_TRUE(back.ReadFromFile(path, false, &error)) << error;
    ASSERT_NE(back.Navigation, nullptr);
    EXPECT_EQ(back.Navigation->GetType(), navCartographic);
    EXPECT_DOUBLE_EQ(back.Navigation->m_subsampling, 2.5);
    // The width is reached through the cartographic class, so the cast also shows that an object
    // of that class was made from the stored type.
    EXPECT_EQ(dynamic_cast<CCartographicNavigation*>(back.Navigation.get())->m_width, 640);
    EXPECT_EQ(back.SatelliteName, "after the navigation");
}

TEST(ImageDefinitionFile, ScrollBeyondSixteenBitsIsClampedNotWrapped)
{
    CImageDefinition d;
    // Both values lie outside the 16-bit range of -32768 to 32767. Cut to 16 bits, 40000 would
    // become 40000 - 65536 = -25536; clamping keeps the sign and gives the nearest value that
    // fits.
    d.ScrollX = 40000;
    d.ScrollY = -50000;
    const std::string path = testutil::MakeTempDir("qim") + "/big.qim";
    ASSERT_TRUE(d.WriteToFile(path, true));
    CImageDefinition back;
    ASSERT_TRUE(back.ReadFromFile(path, true));
    EXPECT_EQ(back.ScrollX, 32767);
    EXPECT_EQ(back.ScrollY, -32768);
}

TEST(ImageDefinitionFile, BadFilesFailWithTheirNameAndLeaveDiskAlone)
{
    const std::string dir = testutil::MakeTempDir("bad");
    CImageDefinition good;
    const std::string whole = dir + "/whole.qim";
    ASSERT_TRUE(good.WriteToFile(whole, true));
    const auto bytes = testutil::ReadFileBytes(whole);
    std::vector<uint8_t> unknown = bytes;
    // The version is the first value of the record, lowest byte first, so this turns 30 into 31,
    // one above the newest version written here.
    unknown[0] = 31;
    std::vector<uint8_t> random(500);
    for (size_t i = 0; i < random.size(); ++i)
        random[i] = uint8_t((i * 2654435761u) >> 13);
    const std::pair<std::string, std::vector<uint8_t>> cases[] = {
        {"truncated.qim", std::vector<uint8_t>(bytes.begin(), bytes.begin() + bytes.size() / 2)},
        {"unknown.qim", unknown},
        {"random.qim", random},
        {"empty.qim", {}},
    };
    for (const auto& [name, content] : cases) {
        SCOPED_TRACE(name);
        const std::string path = dir + "/" + name;
        testutil::WriteFileBytes(path, content);
        CImageDefinition d;
        // Set to 7 so that the 0 after the failed read shows the definition was reset rather than
        // left as it was.
        d.Satellite = 7;
        std::string error;
        EXPECT_FALSE(d.ReadFromFile(path, true, &error));
        EXPECT_NE(error.find(name), std::string::npos) << error;
        EXPECT_EQ(d.Satellite, 0); // reset
        EXPECT_EQ(testutil::ReadFileBytes(path), content);
    }
    std::string error;
    CImageDefinition d;
    EXPECT_FALSE(d.ReadFromFile(dir + "/missing.qim", false, &error));
    EXPECT_NE(error.find("missing.qim"), std::string::npos);
    std::error_code ec;
    // whole.qim and the four cases make 5. missing.qim is not among them, since trying to read it
    // must not create it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 5); // nothing left behind
}

TEST(ImageDefinitionFile, FailedWriteKeepsTheOldFile)
{
    // A folder in the way cannot be replaced by the finished file.
    const std::string dir = testutil::MakeTempDir("ro");
    const std::string path = dir + "/keep.qim";
    std::filesystem::create_directory(path);
    // The file inside makes the folder non-empty, so it cannot simply be swapped away, and its
    // bytes show afterwards that the folder was left as it was.
    testutil::WriteFileBytes(path + "/inside", {1, 2, 3});
    CImageDefinition d;
    std::string error;
    EXPECT_FALSE(d.WriteToFile(path, true, &error));
    EXPECT_NE(error.find("keep.qim"), std::string::npos) << error;
    EXPECT_EQ(testutil::ReadFileBytes(path + "/inside"), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1); // no temporary file left
}

TEST(ImageDefinitionTexts, TablesAndPlanes)
{
    CImageDefinition d;
    // Format 5 has two names: satellite 12 makes it CHRPT and satellite 11 makes it HRPT.
    const struct {
        int satellite, format;
        const char* name;
    } formats[] = {{12, 5, "CHRPT"}, {11, 5, "HRPT"}, {0, 0, "none"}, {0, 2, "fax"}, {0, 99, "unknown format"},
                   {0, 23, "FCI"}};
    for (const auto& f : formats) {
        d.Satellite = f.satellite;
        d.DataFormat = f.format;
        EXPECT_EQ(d.GetDataFormatName(false, false), f.name);
    }
    d.DataFormat = 99;
    // For an unknown number, true as the last argument gives the bracketed text, even when a
    // capital is asked for; otherwise the first argument decides the capital.
    EXPECT_EQ(d.GetDataFormatName(true, true), "(unknown type)");
    EXPECT_EQ(d.GetDataFormatName(true, false), "Unknown format");
    d.DataFormat = 0;
    EXPECT_EQ(d.GetDataFormatName(true, false), "None");

    // 15 is a gap inside the list and 74 lies just past 73, which still has a name. Both get the
    // same fallback text, and for 15 a name passed by the caller takes its place.
    EXPECT_EQ(GetSatelliteNameText(15), "(unknown satellite)");
    EXPECT_EQ(GetSatelliteNameText(74), "(unknown satellite)");
    EXPECT_EQ(GetSatelliteNameText(73), "MTG-S2");
    EXPECT_EQ(GetSatelliteNameText(15, "Own"), "Own");

    d.ImageType = 8;
    // Type 8 shows the word Product until the definition has a product name, which then takes its
    // place.
    EXPECT_EQ(d.GetImageTypeName(true, false), "Product");
    d.ProductName = "Fog";
    EXPECT_EQ(d.GetImageTypeName(false, false), "Fog");
    d.ImageType = 20;
    d.Characteristics.HasFormulaPalette = 1;
    EXPECT_EQ(d.GetImageTypeName(false, false), "SST product, with palette");
    d.Characteristics.HasFormulaPalette = 0;
    d.ImageType = 2;
    EXPECT_EQ(d.GetImageTypeName(false, false), "infra-red");
    d.ImageType = 77;
    EXPECT_EQ(d.GetImageTypeName(false, true), "(unknown type)");
    EXPECT_EQ(d.GetImageTypeName(false, false), "unknown type");

    d.ImageType = 5;
    const int channels[] = {1, 2, 4}, bands[] = {1, 1, 2};
    for (int k = 0; k < 3; ++k) {
        TPlaneCharacteristics p;
        p.Plane = k;
        p.Channel = channels[k];
        p.BandType = bands[k];
        d.Characteristics.SetPlane(k, &p);
    }
    EXPECT_EQ(d.GetPlanesText(), "Red=Channel 1 (visible), Green=Channel 2 (visible), Blue=Channel 4 (infra-red)");

    // Each row holds the source kind, its data format and its satellite. Kinds 0 and 1 share
    // format 5 and differ by satellite 11 or 12; kinds 4 and 6 give -1 for both.
    const int kinds[][3] = {{0, 5, 11}, {1, 5, 12}, {2, 6, 10}, {3, 10, 28}, {4, -1, -1}, {5, 11, 29}, {6, -1, -1}};
    for (const auto& k : kinds) {
        EXPECT_EQ(DataFormatOfSourceKind(k[0]), k[1]);
        EXPECT_EQ(SatelliteOfSourceKind(k[0]), k[2]);
    }
}

TEST(ImageDefinition, CopyIsDeep)
{
    CImageDefinition a;
    FillLikeWriter(a);
    CImageDefinition b(a);
    ASSERT_TRUE(RecipeOf(b));
    EXPECT_NE(b.RGBRecipe.get(), a.RGBRecipe.get());
    // The original is changed after the copy was made. Had the two shared a recipe, the copy's
    // description would now read "changed" as well.
    RecipeOf(a)->Planes[0].Description = "changed";
    EXPECT_EQ(RecipeOf(b)->Planes[0].Description, "red part");
    EXPECT_EQ(b.Characteristics.GetPlaneCount(), 2);
}

} // namespace
