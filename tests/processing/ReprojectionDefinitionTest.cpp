// Map options: the ".crd" file against an independent writer, the older
// versions, refusing damaged files whole, moving the centre, and the store.
#include "processing/ReprojectionDefinition.h"

#include "common/TestUtil.h"
#include "documents/Measurement.h"
#include "platform/base/Archive.h"
#include "platform/base/ComboList.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Stream.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <sstream>

namespace {

// A definition with a different value in nearly every field, so that two fields swapped in the
// file show up. The Python script below repeats these numbers, and the tests for refused files use
// them as the state that must survive; change them together.
CReprojectionDefinition Europe()
{
    CReprojectionDefinition d;
    auto& n = d.Navigation;
    n.m_projectionCode = 6;
    n.m_firstParallel = 1.25;
    n.m_secondParallel = -2.5;
    n.m_centralMeridian = 10.5;
    n.m_originLatitude = 60.0;
    n.m_falseEasting = 12.0;
    n.m_falseNorthing = -3400.0;
    n.m_spheroidCode = 12;
    n.m_width = 1200;
    n.m_height = 900;
    n.m_pixelSize = 2.5;
    n.m_referenceColumn = 610;
    n.m_referenceLine = 440;
    d.Overlays.m_overlayFolder = "ov";
    d.AutoCentre = 1;
    return d;
}

// Runs the writer on an archive in memory and returns the bytes. The archive is closed and gone
// before the bytes are taken, so nothing can still be held back in it.
std::vector<uint8_t> Bytes(const std::function<void(plat::Archive&)>& write)
{
    plat::MemoryStream m;
    {
        plat::Archive ar(m, plat::Archive::store);
        write(ar);
        ar.Close();
    }
    return m.data();
}

// A map option file of the given file and cartographic versions, written field
// by field the way older programs did.
std::vector<uint8_t> OldFile(int32_t fileVersion, int32_t cartographicVersion, double longitude, int32_t width,
                             int32_t height, int32_t navigationType = 3)
{
    return Bytes([&](plat::Archive& ar) {
        // The common header takes 64 bytes. The 7 and 8 in it are the raw origin that the version
        // rules below look for.
        ar << fileVersion << int32_t(0) << navigationType << int32_t(3) << int32_t(7) << int32_t(8) << 1.0
           << int32_t(0) << int32_t(0) << int32_t(0) << int32_t(0) << 1.0 << 1.0;
        // Only type 3 is followed by a cartographic record; for another type the overlays come
        // straight after the header.
        if (navigationType == 3) {
            ar << cartographicVersion << int32_t(17) << 0.0 << 0.0 << longitude << 45.0 << 0.0 << 0.0 << int32_t(19)
               << width << height << 4.0;
            for (int i = 0; i < 5; ++i)
                ar << 0.0;
            // Version 1 of the record has no reference pixel, so the reader must work one out.
            if (cartographicVersion >= 2)
                ar << int32_t(11) << int32_t(22);
        }
        COverlays overlays;
        // Values unlike the defaults, so a reader that lost its place before the overlays is found
        // out.
        overlays.m_overlayFolder = "old";
        overlays.m_majorSpacing = 15.0;
        overlays.Serialize(ar);
        // The flag is the last field and only there from file version 3 on.
        if (fileVersion >= 3)
            ar << int32_t(1);
    });
}

std::string WriteTemp(const std::vector<uint8_t>& bytes, const std::string& name = "m.crd")
{
    const std::string path = testutil::MakeTempDir("crd") + "/" + name;
    testutil::WriteFileBytes(path, bytes);
    return path;
}

// Saves with our writer, builds the same file in Python from the layout alone, and compares the
// two byte for byte. The Python file is then loaded, so reader and writer are each held against
// the layout and not just against each other.
TEST(MapOptionFile, Version4MatchesAnIndependentWriter)
{
    REQUIRE_PYTHON_MODULES("struct");
    const std::string dir = testutil::MakeTempDir("crd");
    CReprojectionDefinition d = Europe();
    ASSERT_TRUE(d.SaveToFile(dir + "/ours.crd"));
    // The writer follows the file's table: header, navigation, cartographic
    // record, then the overlay set (no overlay files, grids as set) and the flag.
    const char* script = R"(
import struct, sys
def s(t): b = t.encode('cp1252'); return struct.pack('<B', len(b)) + b
out = struct.pack('<iiii', 4, 0, 3, 3) + struct.pack('<ii', 0, 0) + struct.pack('<d', 1.0)
out += struct.pack('<iiii', 0, 0, 0, 0) + struct.pack('<dd', 1.0, 1.0)
out += struct.pack('<ii', 3, 6) + struct.pack('<dddddd', 1.25, -2.5, 10.5, 60.0, 12.0, -3400.0)
out += struct.pack('<iii', 12, 1200, 900) + struct.pack('<d', 2.5) + struct.pack('<5d', 0, 0, 0, 0, 0)
out += struct.pack('<ii', 610, 440)
assert len(out) == 188
out += struct.pack('<iii', 3, 1, 1) + struct.pack('<d', 10.0) + struct.pack('<I', 0x0000FFFF) + s('ov')
out += struct.pack('<i', 0) + struct.pack('<d', 0.1) + struct.pack('<iii', 0, 0, 0)
out += struct.pack('<d', 2.5) + struct.pack('<I', 0x00007F7F) + struct.pack('<d', 0.1) + struct.pack('<ii', 1, 0)
out += struct.pack('<i', 1)
open(sys.argv[1], 'wb').write(out)
)";
    std::string out;
    ASSERT_EQ(testutil::RunPython(script, {dir + "/theirs.crd"}, &out), 0) << out;
    EXPECT_EQ(testutil::ReadFileBytes(dir + "/ours.crd"), testutil::ReadFileBytes(dir + "/theirs.crd"));

    CReprojectionDefinition back;
    ASSERT_TRUE(back.LoadFromFile(dir + "/theirs.crd"));
    EXPECT_EQ(back.Navigation.m_referenceColumn, 610);
    EXPECT_EQ(back.Navigation.m_falseNorthing, -3400.0);
    EXPECT_EQ(back.Overlays.m_overlayFolder, "ov");
    EXPECT_EQ(back.AutoCentre, 1);
}

// Loads files of mixed versions and checks what each rule makes of the stored values, then saves
// an old one to see it brought up to the newest version.
TEST(MapOptionFile, OlderVersionsReadByTheirRules)
{
    struct Case {
        const char* what;
        int32_t fileVersion, cartographicVersion;
        double storedLongitude;
        int32_t width, height, type;
        double wantLongitude;
        int32_t wantColumn, wantLine, wantRawX, wantFlag, wantProjection;
    };
    // The file version and the version of the cartographic record inside it vary apart: the first
    // decides about the flag, the second about the sign of the longitude and the reference pixel.
    // With record version 1 a size of 1001 x 801 gives the halves 500 and 400, rounded down, and
    // the raw origin is 0 instead of the stored 7.
    const Case cases[] = {
        {"v2 file: no flag", 2, 3, 10.0, 1000, 800, 3, 10.0, 11, 22, 7, 0, 17},
        {"cartographic v2 counts west", 3, 2, 10.0, 1000, 800, 3, -10.0, 11, 22, 7, 1, 17},
        {"cartographic v3 keeps the sign", 4, 3, 10.0, 1000, 800, 3, 10.0, 11, 22, 7, 1, 17},
        {"cartographic v1 centres", 1, 1, 10.0, 1001, 801, 3, -10.0, 500, 400, 0, 0, 17},
        // Another navigation type is read past; the member keeps its defaults.
        {"plain navigation", 3, 3, 10.0, 1000, 800, 0, 0.0, 500, 500, 0, 1, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path =
            WriteTemp(OldFile(c.fileVersion, c.cartographicVersion, c.storedLongitude, c.width, c.height, c.type));
        CReprojectionDefinition d;
        ASSERT_TRUE(d.LoadFromFile(path));
        EXPECT_EQ(d.Navigation.m_centralMeridian, c.wantLongitude);
        EXPECT_EQ(d.Navigation.m_referenceColumn, c.wantColumn);
        EXPECT_EQ(d.Navigation.m_referenceLine, c.wantLine);
        EXPECT_EQ(d.Navigation.m_imageOriginColumn, c.wantRawX);
        EXPECT_EQ(d.Navigation.m_projectionCode, c.wantProjection);
        EXPECT_EQ(d.AutoCentre, c.wantFlag);
        EXPECT_EQ(d.Overlays.m_overlayFolder, "old");
        EXPECT_EQ(d.Overlays.m_majorSpacing, 15.0);
        // Loading only fills the fields; the projection is not set up by it.
        EXPECT_FALSE(d.Navigation.IsProjectionInitialised());
    }
    // Saving an old file writes the newest version with the flag.
    CReprojectionDefinition d;
    ASSERT_TRUE(d.LoadFromFile(WriteTemp(OldFile(2, 3, 10.0, 1000, 800))));
    const std::string path = testutil::MakeTempDir("crd") + "/new.crd";
    ASSERT_TRUE(d.SaveToFile(path));
    const auto bytes = testutil::ReadFileBytes(path);
    // The fixed part before the overlays is 188 bytes and the flag takes 4 more, so a shorter file
    // cannot be complete and the reads below stay inside.
    ASSERT_GE(bytes.size(), 192u);
    EXPECT_EQ(bytes[0], 4);
    // The old file had no flag, so it was loaded as 0 and is now written out as the last four
    // bytes.
    EXPECT_EQ(std::vector<uint8_t>(bytes.end() - 4, bytes.end()), (std::vector<uint8_t>{0, 0, 0, 0}));
}

// A damaged or impossible file is refused whole: the definition in use stays as it was.
TEST(MapOptionFile, DamagedOrImpossibleFilesAreRefusedWhole)
{
    const std::vector<uint8_t> good = OldFile(4, 3, 10.0, 1000, 800);
    // Returns a copy of the good file with some bytes replaced and the length unchanged, so each
    // case has just one thing wrong with it.
    auto patched = [&](size_t offset, const std::vector<uint8_t>& bytes) {
        std::vector<uint8_t> b = good;
        std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(offset));
        return b;
    };
    auto i32 = [](int32_t v) {
        return std::vector<uint8_t>{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    };
    // Takes the bits of the double as an integer and puts them out low byte first, as the file has
    // them, whatever the byte order of the machine.
    auto f64 = [](double v) {
        uint64_t u;
        std::memcpy(&u, &v, 8);
        std::vector<uint8_t> b(8);
        for (int i = 0; i < 8; ++i)
            b[size_t(i)] = uint8_t(u >> (8 * i));
        return b;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    // The offsets follow from OldFile: the cartographic record starts at 64 with its version, then
    // the projection code at 68, the first parallel at 72, the latitude at 96, the earth model at
    // 120, width and height at 124 and 128, and the pixel size at 132. The overlays start at 188;
    // their file count comes after 24 bytes of fields and the 4 bytes of "old", at 216. Any change
    // to the layout moves these.
    const Case cases[] = {
        {"cut in the navigation", std::vector<uint8_t>(good.begin(), good.begin() + 100)},
        {"cut in the overlays", std::vector<uint8_t>(good.begin(), good.begin() + 200)},
        {"cut before the flag", std::vector<uint8_t>(good.begin(), good.end() - 2)},
        {"empty", {}},
        {"width 0", patched(124, i32(0))},
        {"width 100 000", patched(124, i32(100000))},
        {"latitude 95", patched(96, f64(95.0))},
        {"projection code 99", patched(68, i32(99))},
        {"earth model 40", patched(120, i32(40))},
        {"NaN parallel", patched(72, f64(std::numeric_limits<double>::quiet_NaN()))},
        {"pixel size 0", patched(132, f64(0.0))},
        {"file version 9", patched(0, i32(9))},
        {"overlay count huge", patched(188 + 4 + 4 + 4 + 8 + 4 + 4, i32(0x7FFFFFFF))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Differs from the file in projection, size, longitude and folder. In the case cut before
        // the flag nearly all of the file is good, so a reader that wrote straight into the
        // definition would leave 17 where 6 is expected.
        CReprojectionDefinition d = Europe();
        std::string error;
        EXPECT_FALSE(d.LoadFromFile(WriteTemp(c.bytes), &error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(d.Navigation.m_projectionCode, 6);
        EXPECT_EQ(d.Navigation.m_width, 1200);
        EXPECT_EQ(d.Navigation.m_centralMeridian, 10.5);
        EXPECT_EQ(d.Overlays.m_overlayFolder, "ov");
        EXPECT_EQ(d.AutoCentre, 1);
    }
    // A missing file must leave the definition alone as well, and the error text may be left out
    // of the call.
    CReprojectionDefinition d = Europe();
    EXPECT_FALSE(d.LoadFromFile(testutil::MakeTempDir("crd") + "/missing.crd"));
    EXPECT_EQ(d.Navigation.m_width, 1200);
}

TEST(MapOption, MoveCentreNeedsTheFlagAndAWholePixel)
{
    REQUIRE_PYTHON_MODULES("pyproj");
    // Points 4.9 and 5.0 km north-east of (52, 4) on WGS 84, by pyproj.
    std::string out;
    ASSERT_EQ(testutil::RunPython(R"(
from pyproj import Geod
g = Geod(ellps='WGS84')
for d in (4.9, 5.0, 5.0001):
    lon, lat, _ = g.fwd(4.0, 52.0, 45.0, d * 1000.0)
    print(repr(lat), repr(lon))
)",
                                  {}, &out),
              0)
        << out;
    // Python prints the shortest digits that give back the same double, so these are exactly the
    // values pyproj worked out. The order is latitude, then longitude, for each distance.
    std::istringstream in(out);
    double lat49, lon49, lat50, lon50, lat501, lon501;
    in >> lat49 >> lon49 >> lat50 >> lon50 >> lat501 >> lon501;

    CReprojectionDefinition d;
    d.Navigation.m_projectionCode = 6;
    d.Navigation.m_originLatitude = 52.0;
    d.Navigation.m_centralMeridian = 4.0;
    // The pixel size is in kilometres and is the least distance that moves the centre: 4.9 km
    // stays, 5.0001 km moves.
    d.Navigation.m_pixelSize = 5.0;
    EXPECT_FALSE(d.MoveCentre(lat501, lon501)) << "flag off";
    d.AutoCentre = 1;
    EXPECT_FALSE(d.MoveCentre(lat49, lon49));
    // A refused move must not touch the centre. The next distance is measured from it again, so a
    // small drift here would spoil that result.
    EXPECT_EQ(d.Navigation.m_originLatitude, 52.0);
    EXPECT_TRUE(d.MoveCentre(lat501, lon501));
    EXPECT_EQ(d.Navigation.m_originLatitude, lat501);
    EXPECT_EQ(d.Navigation.m_centralMeridian, lon501);
    // The distance the rule measures agrees with pyproj to the metre at the boundary.
    CDistance distance;
    // Taken from the point meant to lie exactly 5 km away, which is where a small error in the
    // distance would turn the decision.
    ASSERT_TRUE(distance.SetFromPoints(lat50, lon50, 52.0, 4.0));
    EXPECT_NEAR(distance.GetValue(0), 5.0, 0.001);
}

// The antipode of the centre is as far as a move can go: the centre goes there.
TEST(MapOption, MoveCentreReachesTheAntipode)
{
    // Two exact antipodes and one pair close to it. Iterative solutions for the distance on an
    // ellipsoid may not settle there, and a distance that failed or came out as zero would leave
    // the centre where it was.
    const struct {
        double fromLat, fromLon, toLat, toLon;
    } moves[] = {{0, 0, 0, 180}, {10, 0, -10, 180}, {0, 0, 0.1, 179.9}};
    for (const auto& m : moves) {
        SCOPED_TRACE(testing::Message()
                     << m.fromLat << "," << m.fromLon << " -> " << m.toLat << "," << m.toLon);
        CReprojectionDefinition d;
        d.Navigation.m_projectionCode = 6;
        d.Navigation.m_originLatitude = m.fromLat;
        d.Navigation.m_centralMeridian = m.fromLon;
        d.Navigation.m_pixelSize = 5.0;
        d.AutoCentre = 1;
        EXPECT_TRUE(d.MoveCentre(m.toLat, m.toLon));
        // The centre takes the given numbers unchanged, so they can be compared for equality.
        EXPECT_EQ(d.Navigation.m_originLatitude, m.toLat);
        EXPECT_EQ(d.Navigation.m_centralMeridian, m.toLon);
    }
}

TEST(MapOptionStore, FolderListAndRoundTrip)
{
    const std::string data = std::getenv("XDG_DATA_HOME");
    bool exists = true;
    // An empty base folder stands for the user's data folder.
    const std::string folder = CMapOptionStore::GetFolder("", false, &exists);
    EXPECT_EQ(folder, data + "/Brellin/Common/Map options/");
    const std::string own = testutil::MakeTempDir("mo");
    // A base folder without any map options gives an empty list, not an error.
    EXPECT_TRUE(CMapOptionStore::ListNames(own, false).empty());

    CReprojectionDefinition d = Europe();
    // Only the base folder exists so far; saving has to make "Map options" in it.
    for (const char* name : {"beta", "Alpha", "alpha"})
        ASSERT_TRUE(CMapOptionStore::Save(d, name, own));
    testutil::WriteFileText(own + "/Map options/notes.txt", "x");
    // Names do not depend on case: "alpha" replaced "Alpha" in its file.
    EXPECT_EQ(CMapOptionStore::ListNames(own, false), (std::vector<std::string>{"Alpha", "beta"}));

    // The list in memory has no files behind it, so "Alpha" and "alpha" both stay, next to each
    // other and in the order they were added.
    plat::TextList list;
    for (const char* name : {"beta", "Alpha", "alpha"})
        CMapOptionStore::InsertSorted(&list, name, 0);
    EXPECT_EQ(list.Texts(), (std::vector<std::string>{"Alpha", "alpha", "beta"}));

    CReprojectionDefinition back;
    std::string path;
    ASSERT_TRUE(CMapOptionStore::LoadByName(back, "beta", own, &path));
    EXPECT_EQ(path, own + "/Map options/beta.crd");
    // The companion file has the same folder and title, with only the extension exchanged.
    EXPECT_EQ(CMapOptionStore::GetCompanionPath(path, ".nmf"), own + "/Map options/beta.nmf");
    EXPECT_EQ(back.Navigation.m_falseNorthing, -3400.0);
    std::string error;
    // An unknown name fails with a reason, and the path may be left out with a null pointer.
    EXPECT_FALSE(CMapOptionStore::LoadByName(back, "gamma", own, nullptr, &error));
    EXPECT_FALSE(error.empty());
}

} // namespace
