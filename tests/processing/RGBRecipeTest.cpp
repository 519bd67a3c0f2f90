/*
 * Checks that an RGB recipe survives its file format in both directions: older record versions,
 * odd plane counts, damaged bytes, and the folder that recipes are kept in. Some tests make the
 * bytes themselves, with Record in memory or a Python script on disk, so a mistake shared by the
 * recipe's own reader and writer still shows. Others save through TRGBRecipe first and then patch
 * or reload the result. The store test depends on its order, since each listing reflects the files
 * made or removed just before it.
 */
#include "processing/RGBRecipe.h"

#include "common/TestUtil.h"
#include "core/Path.h"
#include "platform/base/Archive.h"
#include "platform/base/ComboList.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Stream.h"

#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// A recipe record of a given version and plane count, as the file holds it.
plat::MemoryStream Record(int32_t version, int planes, int32_t day, int32_t night, int32_t partial)
{
    plat::MemoryStream m;
    plat::Archive ar(m, plat::Archive::store);
    ar << version << int32_t(planes);
    // A plane is a number, the description, a second number, the formula text and the formula
    // name. Plane 1 holds "plane 1" and "result=1", so a plane read from the wrong place shows by
    // its text.
    for (int i = 0; i < planes; ++i)
        ar << int32_t(1) << ("plane " + std::to_string(i)) << int32_t(1) << ("result=" + std::to_string(i))
           << std::string("n");
    // A higher version only appends fields: version 1 ends after the planes, version 3 after the
    // night flag, and version 4 adds the partial flag.
    if (version >= 2)
        ar << std::string("https://example.org");
    if (version >= 3)
        ar << day << night;
    if (version >= 4)
        ar << partial;
    ar << int32_t(12345); // what follows the record
    ar.Close();
    // Writing leaves the stream at its end, so it is rewound for the load to begin at the version.
    m.Seek(0, plat::Stream::begin);
    return m;
}

TEST(RGBRecipe, OlderVersionsAndPlaneCounts)
{
    struct Case {
        int32_t version;
        int planes;
        int32_t day, night, partial;
        const char* url;
        // Differs from the stored partial flag where the version has no such field, or where day
        // and night both apply.
        int32_t wantPartial;
    };
    const Case cases[] = {
        {1, 3, 0, 0, 0, "", 1},
        {3, 3, 1, 0, 0, "https://example.org", 1}, // no partial field: the default stays
        {4, 3, 1, 1, 0, "https://example.org", 1}, // day and night: partial too
        {4, 2, 0, 1, 0, "https://example.org", 0},
        {4, 4, 1, 0, 0, "https://example.org", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.version << "/" << c.planes);
        plat::MemoryStream m = Record(c.version, c.planes, c.day, c.night, c.partial);
        plat::Archive ar(m, plat::Archive::load);
        // A fresh recipe for each case, so a field the version lacks shows its default and not the
        // value of the case before.
        TRGBRecipe r;
        r.Serialize(ar);
        // Three planes whatever the count in the file: two are filled up, four are cut. The check
        // must stop the test, because planes 1 and 2 are indexed below.
        ASSERT_EQ(r.Planes.size(), 3u);
        EXPECT_EQ(r.InterpretationGuideURL, c.url);
        EXPECT_EQ(r.ApplicableToPartial, c.wantPartial);
        EXPECT_EQ(r.Planes[1].Formula.GetText(), "result=1");
        EXPECT_EQ(r.Planes[2].Formula.GetText(),
                  c.planes >= 3 ? "result=2" : "result=enhance(pixel(grey),0,255,1)");
        int32_t after = 0;
        ar >> after;
        EXPECT_EQ(after, 12345); // a fourth plane was read past, not left in the way
    }
}

TEST(RGBRecipe, CopyAlwaysHasThreePlanes)
{
    TRGBRecipe two;
    // Brings the recipe below three planes by hand. The copy constructor has to add the third with
    // its default formula and still keep "red" in plane 0.
    two.Planes.resize(2);
    two.Planes[0].Description = "red";
    two.ApplicableToDaytime = 1;
    // Only daytime applies here, so nothing raises the partial flag and the copy has to carry its
    // 0 over.
    two.ApplicableToNighttime = 0;
    two.ApplicableToPartial = 0;
    TRGBRecipe copy(two);
    ASSERT_EQ(copy.Planes.size(), 3u);
    EXPECT_EQ(copy.Planes[0].Description, "red");
    EXPECT_EQ(copy.Planes[2].Formula.GetText(), "result=enhance(pixel(grey),0,255,1)");
    EXPECT_EQ(copy.ApplicableToPartial, 0);
}

// An independent writer of the file's layout: version 4, three planes, with a
// Windows-1252 description and a URL long enough for the 16-bit length form.
const char* kPythonWriter = R"(
import struct, sys
def s(t):
    b = t.encode('cp1252')
    if len(b) < 255: return bytes([len(b)]) + b
    if len(b) < 0xFFFE: return b'\xff' + struct.pack('<H', len(b)) + b
    return b'\xff\xff\xff' + struct.pack('<I', len(b)) + b
planes = [('Rouge \u00e9t\u00e9', 'result=pixel(1)', 'red'), ('', 'result=pixel(2)*2', ''),
          ('Bleu', 'x=pixel(3)\nresult=255-x', 'b')]
out = struct.pack('<ii', 4, 3)
for d, f, n in planes:
    out += struct.pack('<i', 1) + s(d) + struct.pack('<i', 1) + s(f) + s(n)
out += s('https://example.org/' + 'g' * 300) + struct.pack('<iii', 1, 0, 0)
open(sys.argv[1], 'wb').write(out)
)";

TEST(RGBRecipeFile, PythonWrittenFileReadsBackAndOursIsTheSameBytes)
{
    REQUIRE_PYTHON_MODULES("struct");
    const std::string dir = testutil::MakeTempDir("rgb");
    std::string out;
    ASSERT_EQ(testutil::RunPython(kPythonWriter, {dir + "/python.rgb"}, &out), 0) << out;
    TRGBRecipe r;
    // Set against the 1 in the file, so the check after loading proves that the flag was read.
    r.ApplicableToDaytime = 0;
    ASSERT_TRUE(r.LoadFromFile(dir + "/python.rgb"));
    // The file holds each accented letter as one Windows-1252 byte, 0xE9, while memory holds the
    // UTF-8 pair C3 A9. Loading converts, and saving must convert back for the two files to match.
    EXPECT_EQ(r.Planes[0].Description, "Rouge \xc3\xa9t\xc3\xa9");
    EXPECT_EQ(r.Planes[0].Formula.GetName(), "red");
    EXPECT_EQ(r.Planes[2].Formula.GetText(), "x=pixel(3)\nresult=255-x");
    // A prefix of 20 characters plus 300 letters. A length of 320 does not fit in one byte, so the
    // file has 0xFF and then a 16-bit length.
    EXPECT_EQ(r.InterpretationGuideURL.size(), 320u);
    EXPECT_EQ(r.ApplicableToDaytime, 1);
    EXPECT_EQ(r.ApplicableToNighttime, 0);
    EXPECT_EQ(r.ApplicableToPartial, 0);
    ASSERT_TRUE(r.SaveToFile(dir + "/ours.rgb"));
    // Comparing whole files also covers what the field checks leave out, such as the two numbers
    // stored with each plane and the form of each string length.
    EXPECT_EQ(testutil::ReadFileBytes(dir + "/ours.rgb"), testutil::ReadFileBytes(dir + "/python.rgb"));
}

TEST(RGBRecipeFile, DamagedFilesFailByNameWithoutThrowing)
{
    const std::string base = testutil::MakeTempDir("rgbbase");
    TRGBRecipe good;
    good.Planes[1].Formula.SetText("result=calib(4)");
    std::string path;
    ASSERT_TRUE(good.SaveByName("Fog", base, &path));
    EXPECT_EQ(path, base + "/RGB recipes/Fog.rgb");
    std::vector<uint8_t> bytes = testutil::ReadFileBytes(path);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> hugeCount = bytes;
    // Bytes 4 to 7 are the plane count, low byte first, so this makes 0x7FFFFFFF, or 2147483647. A
    // reader that made its planes from the count before checking it would ask for that many.
    hugeCount[4] = 0xFF, hugeCount[5] = 0xFF, hugeCount[6] = 0xFF, hugeCount[7] = 0x7F;
    std::vector<uint8_t> longString = bytes;
    // Byte 12 comes after the version, the count and the first plane's number, so it is the length
    // of that plane's description.
    longString[12] = 0xFF, longString[13] = 0xFF, longString[14] = 0xFF; // a 32-bit length past the end
    // Planes start at byte 8, so 20 bytes end inside the first one. The three flags fill the last
    // 12 bytes, and dropping 6 leaves the day flag and half of the night flag.
    const Case cases[] = {{"empty", {}},
                          {"cut in a plane", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 20)},
                          {"cut before the flags", std::vector<uint8_t>(bytes.begin(), bytes.end() - 6)},
                          {"plane count of two thousand million", hugeCount},
                          {"string longer than the file", longString}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testutil::WriteFileBytes(path, c.bytes);
        TRGBRecipe r;
        EXPECT_FALSE(r.LoadByName("Fog", base));
        // A failed load must still leave a recipe whose three planes can be indexed.
        EXPECT_EQ(r.Planes.size(), 3u);
    }
    // The good bytes load again under the same name, so the failures above came from the damage
    // and not from the path.
    testutil::WriteFileBytes(path, bytes);
    TRGBRecipe back;
    ASSERT_TRUE(back.LoadByName("Fog", base));
    EXPECT_EQ(back.Planes[1].Formula.GetText(), "result=calib(4)");
    EXPECT_FALSE(back.Planes[1].Formula.IsParsed()); // loading never parses
}

TEST(RGBRecipeStore, FolderListingAndPaths)
{
    const std::string base = testutil::MakeTempDir("rgbstore");
    // Preset to the opposite of the expected answer, so a call that never writes it fails the
    // test.
    bool exists = true;
    EXPECT_EQ(CRecipeStore::GetRecipesFolder(base, false, &exists), "");
    EXPECT_FALSE(exists);
    // Without the folder no bare name may become a path in the current folder.
    EXPECT_EQ(CRecipeStore::GetRecipePath("x", base, true, false), "");
    TRGBRecipe r;
    EXPECT_EQ(CRecipeStore::GetRecipesFolder(base, true, &exists), base + "/RGB recipes");
    EXPECT_TRUE(exists);
    for (const char* name : {"fog", "Airmass", "dust", "Natural colour"})
        ASSERT_TRUE(r.SaveByName(name, base));
    // A folder with the recipe extension and a file with another one: neither may be listed.
    ASSERT_TRUE(CreateNestedFolder(base + "/RGB recipes/folder.rgb"));
    std::ofstream(base + "/RGB recipes/notes.txt") << "x";
    // The order ignores case; by plain byte values "Natural colour" would come before "dust". The
    // last argument puts "(new)" in front.
    EXPECT_EQ(CRecipeStore::ListNames(base, false, true),
              (std::vector<std::string>{"(new)", "Airmass", "dust", "fog", "Natural colour"}));
    EXPECT_EQ(CRecipeStore::ListNames(base, false, false).size(), 4u);
    // A new file shows up at the next listing, a deleted one drops out.
    ASSERT_EQ(unlink((base + "/RGB recipes/dust.rgb").c_str()), 0);
    EXPECT_EQ(CRecipeStore::ListNames(base, false, false),
              (std::vector<std::string>{"Airmass", "fog", "Natural colour"}));

    plat::TextList list;
    for (const char* text : {"(new)", "b", "B", "c"})
        list.InsertString(-1, text);
    // The last argument is the first index the search may use, which protects "(new)" at 0. Case
    // is not compared, so the new "b" goes behind both "b" and "B" and lands at 3, before "c".
    EXPECT_EQ(CRecipeStore::InsertSorted(&list, "b", 1), 3); // equal texts keep the order met
    EXPECT_EQ(CRecipeStore::InsertSorted(&list, "A", 1), 1); // never before "(new)"
    EXPECT_EQ(CRecipeStore::InsertSorted(&list, "z", 1), 6);
    EXPECT_EQ(list.Texts(), (std::vector<std::string>{"(new)", "A", "b", "B", "b", "c", "z"}));
    EXPECT_EQ(CRecipeStore::InsertSorted(nullptr, "z", 1), -1);

    // The search looks beside the program folder, not in it, and gives an empty path until the
    // recipe folder is there.
    EXPECT_EQ(CRecipeStore::GetInstalledRecipesFolder(base + "/prog"), "");
    ASSERT_TRUE(CreateNestedFolder(base + "/Zelk"));
    ASSERT_TRUE(CreateNestedFolder(base + "/Zelk/RGB recipes"));
    EXPECT_EQ(CRecipeStore::GetInstalledRecipesFolder(base + "/prog"), base + "/Zelk/RGB recipes");
}

TEST(RGBRecipe, SaveAndReloadKeepsEverythingAndWritesVersionFour)
{
    const std::string dir = testutil::MakeTempDir("rgbrt");
    TRGBRecipe r;
    for (int i = 0; i < 3; ++i) {
        r.Planes[size_t(i)].Description = "plane " + std::to_string(i);
        r.Planes[size_t(i)].Formula.SetText("result=pixel(" + std::to_string(i + 1) + ")");
        r.Planes[size_t(i)].Formula.SetName("n" + std::to_string(i));
    }
    r.InterpretationGuideURL = "https://example.org/g";
    // Night is left at its default of 1 between two zeros, so flags read in the wrong order would
    // show.
    r.ApplicableToDaytime = 0;
    r.ApplicableToPartial = 0;
    ASSERT_TRUE(r.SaveToFile(dir + "/a.rgb"));
    const auto bytes = testutil::ReadFileBytes(dir + "/a.rgb");
    // Guards the two indexed reads below: byte 0 is the low byte of the version and byte 4 that of
    // the plane count.
    ASSERT_GE(bytes.size(), 8u);
    EXPECT_EQ(bytes[0], 4);
    EXPECT_EQ(bytes[4], 3);
    TRGBRecipe back;
    ASSERT_TRUE(back.LoadFromFile(dir + "/a.rgb"));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(back.Planes[size_t(i)].Description, r.Planes[size_t(i)].Description);
        EXPECT_EQ(back.Planes[size_t(i)].Formula.GetText(), r.Planes[size_t(i)].Formula.GetText());
        EXPECT_EQ(back.Planes[size_t(i)].Formula.GetName(), r.Planes[size_t(i)].Formula.GetName());
    }
    EXPECT_EQ(back.InterpretationGuideURL, r.InterpretationGuideURL);
    EXPECT_EQ(back.ApplicableToDaytime, 0);
    EXPECT_EQ(back.ApplicableToNighttime, 1);
    EXPECT_EQ(back.ApplicableToPartial, 0);
}

} // namespace
