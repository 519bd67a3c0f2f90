/*
 * Exercises range rings and feature overlays through their archive bytes, registry values and
 * files, and also checks ring geometry, title sorting and folder lookup. Store and Load carry an
 * object into memory bytes and back, and Bytes makes those bytes the measure of equality.
 * SampleFeature supplies the filled-in feature that the file, version and registry tests start
 * from. The registry tests write below Software\Test under the current user, while the file tests
 * work mainly in temporary folders.
 */
#include "overlays/FeatureOverlay.h"

#include "common/TestUtil.h"
#include "core/Registry.h"
#include "platform/base/Archive.h"
#include "platform/base/Stream.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace {

using plat::HKEY_CURRENT_USER;

// The reference is not const because the same Serialize both writes and reads the object,
// depending on the archive's mode.
std::vector<uint8_t> Store(CSettings& object)
{
    plat::MemoryStream stream;
    {
        // The archive is closed and leaves its block before the bytes are taken, so nothing it may
        // still hold back is missing from the result.
        plat::Archive ar(stream, plat::Archive::store);
        object.Serialize(ar);
        ar.Close();
    }
    return stream.data();
}

// Settings objects answer IsEqual as their base does; what they hold is
// compared through the bytes they store.
template <class T> std::vector<uint8_t> Bytes(T object)
{
    // The by-value parameter gives Store an object it may modify, so const objects and temporaries
    // can be compared too.
    return Store(object);
}

// Reads into a copy of the given object rather than a blank one, so a test can see which fields
// loading leaves alone. Exceptions from Serialize pass through to the caller, which the
// damaged-count test relies on.
template <class T>
T Load(const std::vector<uint8_t>& bytes, T object = T())
{
    plat::MemoryStream stream(bytes);
    plat::Archive ar(stream, plat::Archive::load);
    object.Serialize(ar);
    return object;
}

std::string ReadText(const std::string& key, const std::string& name)
{
    std::string value;
    // The fallback text keeps an absent value apart from one stored as an empty string.
    ReadRegistryString(HKEY_CURRENT_USER, key, name, &value, "(missing)");
    return value;
}

uint32_t ReadDword(const std::string& key, const std::string& name)
{
    uint32_t value = 0;
    // The fallback matches none of the numbers the tests expect here, so it cannot pass for a
    // stored value.
    ReadRegistryDword(HKEY_CURRENT_USER, key, name, &value, 12345);
    return value;
}

TEST(RangeRing, RegistryAndArchiveForms)
{
    CRangeRing ring;
    ring.m_radius = 150;
    ring.m_colour = plat::RGB(0, 255, 0);
    ring.m_style = 1;
    ring.m_width = 2;
    const std::string key = "Software\\Test\\Ring";
    ASSERT_TRUE(ring.WriteRegistry(HKEY_CURRENT_USER, key));
    // The radius is stored as text with eight decimals, while colour, style and width are stored
    // as numbers.
    EXPECT_EQ(ReadText(key, "Radius"), "150.00000000");
    // Red sits in the lowest byte and green in the next, so RGB(0, 255, 0) is 255 * 256 = 65280.
    EXPECT_EQ(ReadDword(key, "Colour"), 65280u);
    EXPECT_EQ(ReadDword(key, "Style"), 1u);
    EXPECT_EQ(ReadDword(key, "Width"), 2u);
    CRangeRing back;
    ASSERT_TRUE(back.ReadRegistry(HKEY_CURRENT_USER, key, true));
    EXPECT_EQ(Bytes(back), Bytes(ring));

    const std::string empty = "Software\\Test\\EmptyRing";
    // The object still holds the ring read above, so this shows that reading a key without values
    // replaces old contents with the defaults.
    ASSERT_TRUE(back.ReadRegistry(HKEY_CURRENT_USER, empty, true));
    EXPECT_EQ(Bytes(back), Bytes(CRangeRing()));
    EXPECT_EQ(ReadText(empty, "Radius"), "0.00000000"); // written back
    EXPECT_EQ(ReadDword(empty, "Colour"), 255u);

    const auto bytes = Store(ring);
    // Pins the stored layout: a field added or widened in the archive form fails here even if it
    // still round-trips.
    ASSERT_EQ(bytes.size(), 24u);
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(Bytes(Load<CRangeRing>(bytes)), Bytes(ring));
}

// The 361 points of a ring against pyproj's forward geodesic on a sphere.
TEST(RangeRing, PointsMatchPyprojOnTheSphere)
{
    REQUIRE_PYTHON_MODULES("pyproj");
    // The cases include awkward places. A 250 km ring around longitude 179.5 on the equator
    // reaches about 2.25 degrees and crosses the 180 degree meridian, and 300 km around latitude
    // 89 passes over the pole. The last radius works out at 3704000 m.
    struct Case {
        double lat, lon, metres;
    } cases[] = {{51.5, -3.1, 100000}, {-33.9, 151.2, 1500000}, {0, 179.5, 250000}, {89.0, 20.0, 300000},
                 {-70.0, -60.0, 20000 * 1852.0 / 10}};
    for (const auto& c : cases) {
        const auto points = ComputeRangeRingPoints(c.lat, c.lon, c.metres);
        ASSERT_EQ(points.size(), 361u);
        std::ostringstream text;
        // Seventeen significant digits carry a double through text unchanged, so the measured
        // error comes from the points and not from printing them.
        text.precision(17);
        for (const auto& p : points)
            text << p.latitude << ' ' << p.longitude << '\n';
        const std::string file = testutil::MakeTempDir("ring") + "/points.txt";
        testutil::WriteFileText(file, text.str());
        std::string out;
        const int rc = testutil::RunPython(
            "import sys, math\n"
            "from pyproj import Geod\n"
            "g = Geod(a=6371000, b=6371000)\n"
            "lat, lon, dist = map(float, sys.argv[1:4])\n"
            "worst = 0\n"
            "for k, line in enumerate(open(sys.argv[4])):\n"
            "    plat, plon = map(float, line.split())\n"
            "    elon, elat, _ = g.fwd(lon, lat, k % 360, dist)\n"
            "    _, _, d = g.inv(elon, elat, plon, plat)\n"
            "    worst = max(worst, d)\n"
            "print(worst)\n",
            {std::to_string(c.lat), std::to_string(c.lon), std::to_string(c.metres), file}, &out);
        ASSERT_EQ(rc, 0) << out;
        EXPECT_LT(std::stod(out), 1.0) << c.lat << " " << c.lon << " " << c.metres;
        // The ring must close exactly: the points for bearings 0 and 360 are compared as equal
        // doubles, without a tolerance.
        EXPECT_EQ(points.front().latitude, points.back().latitude);
        EXPECT_EQ(points.front().longitude, points.back().longitude);
    }
}

// The middle point is disabled and the points differ in position and title, so a lost flag or a
// swapped order changes the stored bytes.
CFeatureOverlay SampleFeature()
{
    CFeatureOverlay f;
    f.m_type = CFeatureOverlay::typeTrack;
    for (int i = 0; i < 3; ++i) {
        CFeaturePoint p;
        p.m_enabled = i != 1;
        p.m_latitude = 50.0 + i;
        p.m_longitude = -4.25 - i;
        // The last title has a letter outside ASCII, so the round trips also cover the conversion
        // of text.
        p.m_title = i == 2 ? "Brest Überlauf" : "P" + std::to_string(i);
        f.m_points.push_back(p);
    }
    f.m_lineColour = 0x102030;
    f.m_lineStyle = 2;
    f.m_lineWidth = 1;
    f.m_markerColour = 0x405060;
    f.m_markerSymbol = 7;
    f.m_labelsEnabled = false;
    f.m_labelColour = 0x708090;
    f.m_labelFont = "DejaVu Sans";
    f.m_labelSize = 11;
    f.m_labelItalic = true;
    f.m_rangeRingsEnabled = true;
    f.m_rangeRingUnits = CFeatureOverlay::unitNauticalMiles;
    CRangeRing r;
    r.m_radius = 10;
    f.m_rangeRings.push_back(r);
    // The list already holds its own copy of the first ring, so changing r here makes a second one
    // that shares only the untouched fields.
    r.m_radius = 25;
    r.m_style = 1;
    f.m_rangeRings.push_back(r);
    return f;
}

TEST(FeatureOverlay, FileRoundTripsAndDefaultsAreSixtyNineBytes)
{
    const std::string base = testutil::MakeTempDir("features");
    CFeatureOverlay fresh;
    std::string path;
    // Saving by name creates the features folder below the base and adds the .ftr ending.
    ASSERT_TRUE(fresh.SaveByName("Empty", base, &path));
    EXPECT_EQ(path, base + "/Features and series/Empty.ftr");
    EXPECT_EQ(std::filesystem::file_size(path), 69u);
    // Starts from a filled object, so anything SetDefaults fails to clear and the file does not
    // replace shows up in the comparison.
    CFeatureOverlay loaded = SampleFeature();
    loaded.SetDefaults();
    ASSERT_TRUE(loaded.LoadByName("Empty", base, nullptr));
    EXPECT_EQ(Bytes(loaded), Bytes(CFeatureOverlay()));

    CFeatureOverlay sample = SampleFeature();
    ASSERT_TRUE(sample.SaveByName("Sample", base, nullptr));
    ASSERT_TRUE(loaded.LoadByName("Sample", base, nullptr));
    EXPECT_EQ(Bytes(loaded), Bytes(sample));

    // A short file fails and keeps what it read.
    auto bytes = testutil::ReadFileBytes(base + "/Features and series/Sample.ftr");
    // The rings are stored after the points, so cutting ten bytes off the end leaves the point
    // list whole.
    bytes.resize(bytes.size() - 10);
    testutil::WriteFileBytes(base + "/Features and series/Short.ftr", bytes);
    EXPECT_FALSE(loaded.LoadByName("Short", base, nullptr));
    EXPECT_EQ(loaded.m_points.size(), 3u);
    EXPECT_FALSE(loaded.LoadByName("Missing", base, nullptr));
}

TEST(FeatureOverlay, VersionOneFilesAndDamagedCounts)
{
    // Version 1: the point's longitude is West-positive and no ring block follows.
    plat::MemoryStream stream;
    {
        plat::Archive ar(stream, plat::Archive::store);
        // The point count is the third four-byte number, at bytes 8 to 11, the place the damaged
        // counts below are written to. The casts matter because each value's type decides how many
        // bytes go into the stream.
        ar << int32_t(1) << int32_t(0) << int32_t(1);
        // The point has a version of its own, then the enabled flag, latitude, longitude and
        // title.
        ar << int32_t(1) << int32_t(1) << 45.0 << 2.5 << std::string("Old");
        ar << uint32_t(1) << int32_t(0) << int32_t(0) << uint32_t(2) << int32_t(3) << int32_t(1) << uint32_t(4)
           << std::string() << int32_t(0) << int32_t(0) << int32_t(0) << int32_t(0);
        ar.Close();
    }
    // Ring settings are filled in beforehand to show what an old file does to them: the flag and
    // units survive, but the list is emptied.
    CFeatureOverlay before;
    before.m_rangeRingsEnabled = true;
    before.m_rangeRingUnits = 2;
    before.m_rangeRings.push_back(CRangeRing());
    const auto f = Load(stream.data(), before);
    ASSERT_EQ(f.m_points.size(), 1u);
    // The stored 2.5 degrees West becomes -2.5, since longitudes in memory are East-positive.
    EXPECT_EQ(f.m_points[0].m_longitude, -2.5);
    EXPECT_EQ(f.m_points[0].m_title, "Old");
    EXPECT_TRUE(f.m_rangeRingsEnabled);
    EXPECT_EQ(f.m_rangeRingUnits, 2);
    EXPECT_TRUE(f.m_rangeRings.empty());

    // A version-2 point keeps its sign.
    CFeatureOverlay sample = SampleFeature();
    auto bytes = Store(sample);
    EXPECT_EQ(Load<CFeatureOverlay>(bytes).m_points[0].m_longitude, -4.25);

    // One negative count and one far beyond the data present. They go in lowest byte first: -1 as
    // FF FF FF FF and 0x7fffffff as FF FF FF 7F.
    for (int32_t count : {-1, 0x7fffffff}) {
        bytes[8] = static_cast<uint8_t>(count);
        bytes[9] = static_cast<uint8_t>(count >> 8);
        bytes[10] = static_cast<uint8_t>(count >> 16);
        bytes[11] = static_cast<uint8_t>(count >> 24);
        EXPECT_THROW(Load<CFeatureOverlay>(bytes), plat::ArchiveException) << count;
    }
}

TEST(FeatureOverlay, RegistryFormAndDirections)
{
    const std::string key = "Software\\Test\\Feature";
    // Five points are written first and three over them, so subkeys "3" and "4" would remain if
    // writing did not clear the old list.
    CFeatureOverlay five = SampleFeature();
    five.m_points.resize(5);
    ASSERT_TRUE(five.WriteRegistry(HKEY_CURRENT_USER, key));
    CFeatureOverlay sample = SampleFeature();
    ASSERT_TRUE(sample.WriteRegistry(HKEY_CURRENT_USER, key));
    plat::HKEY points = nullptr;
    ASSERT_EQ(OpenRegistryKey(HKEY_CURRENT_USER, key + "\\Points", &points, nullptr, false), 0);
    std::vector<std::string> names;
    std::string name;
    // Enumeration goes by index and ends at the first non-zero result.
    for (uint32_t i = 0; EnumRegistryKey(points, i, &name) == 0; ++i)
        names.push_back(name);
    plat::RegCloseKey(points);
    EXPECT_EQ(names, (std::vector<std::string>{"0", "1", "2"}));
    EXPECT_EQ(ReadText(key + "\\Points\\0", "Longitude"), "-4.25000000");
    // A western longitude keeps its minus sign with direction "E"; it is not turned into a
    // positive number with "W".
    EXPECT_EQ(ReadText(key + "\\Points\\0", "Longitude direction"), "E");

    CFeatureOverlay back;
    ASSERT_TRUE(back.ReadRegistry(HKEY_CURRENT_USER, key, true));
    EXPECT_EQ(Bytes(back), Bytes(sample));

    // The registry lists "10" before "2": a long track still reads back in
    // the order it was written, points and rings alike.
    CFeatureOverlay track = SampleFeature();
    // Twelve entries are enough to produce the two-digit names "10" and "11". Distinct titles and
    // radii make a swapped pair visible.
    track.m_points.resize(12);
    track.m_rangeRings.resize(12);
    for (size_t i = 0; i < 12; ++i) {
        track.m_points[i].m_title = "T" + std::to_string(i);
        track.m_rangeRings[i].m_radius = 10.0 * static_cast<double>(i + 1);
    }
    ASSERT_TRUE(track.WriteRegistry(HKEY_CURRENT_USER, key));
    ASSERT_TRUE(back.ReadRegistry(HKEY_CURRENT_USER, key, true));
    EXPECT_EQ(Bytes(back), Bytes(track));

    // Each case stores the same positive numbers, 10 and 20, so only the direction decides the
    // sign. A missing longitude direction means West, giving -20, and either letter case is
    // accepted.
    struct Direction {
        const char* latitudeDirection; // nullptr: value missing
        const char* longitudeDirection;
        double latitude, longitude;
    } directions[] = {{"N", nullptr, 10, -20}, {"N", "w", 10, -20}, {"N", "W", 10, -20},
                      {"N", "E", 10, 20},      {"n", "e", 10, 20},  {"s", "E", -10, 20}};
    for (const auto& d : directions) {
        const std::string pointKey = "Software\\Test\\Point";
        plat::HKEY k = nullptr;
        ASSERT_EQ(OpenRegistryKey(HKEY_CURRENT_USER, pointKey, &k, nullptr, true), 0);
        // Clears the point's values from the previous case; a leftover longitude direction would
        // defeat the case where it is missing.
        DeleteRegistryKeyTree(&k, "p");
        plat::RegCloseKey(k);
        const std::string p = pointKey + "\\p";
        const std::string lat = "10.0", lon = "20.0";
        WriteRegistryString(HKEY_CURRENT_USER, p, "Latitude", &lat);
        WriteRegistryString(HKEY_CURRENT_USER, p, "Longitude", &lon);
        const std::string latDir = d.latitudeDirection;
        WriteRegistryString(HKEY_CURRENT_USER, p, "Latitude direction", &latDir);
        if (d.longitudeDirection) {
            const std::string lonDir = d.longitudeDirection;
            WriteRegistryString(HKEY_CURRENT_USER, p, "Longitude direction", &lonDir);
        }
        CFeaturePoint point;
        ASSERT_TRUE(point.ReadRegistry(HKEY_CURRENT_USER, p, true));
        EXPECT_EQ(point.m_latitude, d.latitude) << d.latitudeDirection;
        EXPECT_EQ(point.m_longitude, d.longitude) << (d.longitudeDirection ? d.longitudeDirection : "(none)");
    }
}

TEST(FeatureOverlay, SortPointsByTitle)
{
    CFeatureOverlay f;
    // Stored titles are code-page-1252 text: the euro sign (0x80) comes
    // before Æ (0xC6), which folding leaves as it is.
    for (const char* title : {"beta", "", "Æther", "Alpha", "Éclair", "€uro", "alpha", ""}) {
        CFeaturePoint p;
        p.m_title = title;
        // The latitude records the insertion index, which tells apart points whose titles compare
        // equal.
        p.m_latitude = static_cast<double>(f.m_points.size());
        f.m_points.push_back(p);
    }
    f.SortPointsByTitle();
    std::vector<std::string> titles;
    std::vector<double> order;
    for (const auto& p : f.m_points) {
        titles.push_back(p.m_title);
        order.push_back(p.m_latitude);
    }
    // Case is ignored and É sorts as E, while empty titles go last. Equal titles keep their
    // earlier order: "Alpha" (3) stays before "alpha" (6), and the empty ones stay 1, 7.
    EXPECT_EQ(titles, (std::vector<std::string>{"Alpha", "alpha", "beta", "Éclair", "€uro", "Æther", "", ""}));
    EXPECT_EQ(order, (std::vector<double>{3, 6, 0, 4, 5, 2, 1, 7}));
}

TEST(FeatureOverlay, FolderPaths)
{
    const std::string base = testutil::MakeTempDir("featurepaths");
    // Starts as true so that the call has to write false itself.
    bool exists = true;
    EXPECT_EQ(CFeatureOverlay::GetFeaturesFolder(base, false, &exists), "");
    EXPECT_FALSE(exists);
    ASSERT_TRUE(std::filesystem::exists(std::filesystem::current_path()));
    // Without a features folder the path falls back to the current folder; once the folder exists,
    // the same call below gives a path inside it.
    EXPECT_EQ(CFeatureOverlay::GetFilePath("Coast", base, true, false),
              std::filesystem::current_path().string() + "/Coast.ftr");
    EXPECT_EQ(CFeatureOverlay::GetFeaturesFolder(base, true, &exists), base + "/Features and series");
    EXPECT_TRUE(exists);
    EXPECT_EQ(CFeatureOverlay::GetFilePath("Coast", base, true, false), base + "/Features and series/Coast.ftr");

    // Where the folder cannot be made, loading and saving by name fail
    // rather than use a file of that name in the current folder.
    const std::string blocked = testutil::MakeTempDir("featureblocked");
    // A plain file takes the folder's name, so the folder cannot be created.
    testutil::WriteFileBytes(blocked + "/Features and series", {'x'});
    const std::string stray = std::filesystem::current_path().string() + "/Blocked feature test.ftr";
    // Removes a leftover from an earlier run, which would otherwise look like a file saved by this
    // one.
    std::filesystem::remove(stray);
    CFeatureOverlay feature;
    EXPECT_FALSE(feature.SaveByName("Blocked feature test", blocked, nullptr));
    EXPECT_FALSE(std::filesystem::exists(stray));
    // Puts a valid feature where the fallback would look, so loading can only fail by refusing to
    // go there.
    ASSERT_TRUE(CFeatureOverlay().SaveToFile(stray));
    EXPECT_FALSE(feature.LoadByName("Blocked feature test", blocked, nullptr));
    std::filesystem::remove(stray);

    // The installed features are looked for beside the program's folder, not inside it. The
    // sibling folder alone is not enough: the result stays empty until its features subfolder
    // exists.
    const std::string program = base + "/bin";
    std::filesystem::create_directories(base + "/Zelk");
    EXPECT_EQ(CFeatureOverlay::GetInstalledFeaturesFolder(program), "");
    std::filesystem::create_directories(base + "/Zelk/Features and series");
    EXPECT_EQ(CFeatureOverlay::GetInstalledFeaturesFolder(program), base + "/Zelk/Features and series");
}

} // namespace
