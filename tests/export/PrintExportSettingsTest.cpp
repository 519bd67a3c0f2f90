// Print and export layout: file names and paths, the archive record against an
// independent writer, older records, the registry groups and the one-time
// move of legacy values.
#include "export/PrintExportSettings.h"

#include "common/TestUtil.h"
#include "core/DateTime.h"
#include "core/Registry.h"
#include "documents/ImageCharacteristics.h"
#include "platform/base/Archive.h"
#include "platform/base/Stream.h"

#include <gtest/gtest.h>

namespace {

CImageCharacteristics RGBPlanes()
{
    CImageCharacteristics c;
    c.BitsPerPixel = 32;
    for (int plane = 0; plane < 3; ++plane) {
        TPlaneCharacteristics p;
        p.Plane = plane;
        p.Name = std::to_string(plane + 1);
        c.InsertPlane(&p, true);
    }
    return c;
}

} // namespace

TEST(PrintExportSettings, FileNamesAndPaths)
{
    const CImageCharacteristics rgb = RGBPlanes();
    const int64_t time = MakeUTCTime(2024, 1, 4, 9, 36, 45).GetTime();
    const std::string home = testutil::ScratchDir();
    struct Case {
        const char* what;
        bool automatic, storeImage, onlyTime;
        int format;
        int64_t offset;
        const char* filePath;
        const char* expected;
    } cases[] = {
        {"every part", true, true, false, CPrintExportSettings::formatPNG, 0, "",
         "METEOSAT, HRIT, 1+2+3, 20240104T093645Z.png"},
        {"time only", true, true, true, CPrintExportSettings::formatPNG, 0, "", "20240104T093645Z.png"},
        {"time with offset", true, true, true, CPrintExportSettings::formatPNG, 3600, "", "20240104T103645.png"},
        {"no extension without the image group", true, false, false, CPrintExportSettings::formatPNG, 0, "",
         "METEOSAT, HRIT, 1+2+3, 20240104T093645Z"},
        {"another extension added", false, true, false, CPrintExportSettings::formatPNG, 0, "/out/picture.jpg",
         "picture.jpg.png"},
        {"the same extension kept", false, true, false, CPrintExportSettings::formatJPEG, 0, "/out/picture.jpg",
         "picture.jpg"},
        {"document title", false, true, false, CPrintExportSettings::formatBMP, 0, "", "pass.bmp"},
        {"document title without the image group", false, false, false, CPrintExportSettings::formatBMP, 0, "",
         "pass"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CPrintExportSettings s;
        s.SetStoreImage(c.storeImage);
        s.m_buildNameAutomatically = c.automatic;
        s.m_includeDateAndTime = true;
        if (c.onlyTime)
            s.m_includeSatellite = s.m_includeDataType = s.m_includeChannels = s.m_includeValues = false;
        s.m_format = c.format;
        s.m_filePath = c.filePath;
        EXPECT_EQ(s.BuildFileName(home + "img/pass.qim", "METEOSAT", "HRIT", -1, "", &rgb, time, c.offset),
                  c.expected);
    }
    // One plane named alone; the folder of each kind of name.
    CPrintExportSettings s;
    s.SetStoreImage(true);
    s.m_format = CPrintExportSettings::formatBMP;
    s.m_buildNameAutomatically = true;
    EXPECT_EQ(s.BuildFileName("", "", "", 1, "x", &rgb, time, 0), "2, x.bmp");
    EXPECT_EQ(s.BuildFilePath("", "NOAA 19", "", 0, "", &rgb, time, 0, home + "exports"),
              home + "exports/NOAA 19, 1.bmp");
    s.m_useDefaultFolder = false;
    s.m_folder = home + "mine";
    EXPECT_EQ(s.BuildFilePath("", "NOAA 19", "", 0, "", nullptr, time, 0, home + "exports"),
              home + "mine/NOAA 19.bmp");
    s.m_buildNameAutomatically = false;
    EXPECT_EQ(s.BuildFilePath(home + "img/pass.qim", "", "", 0, "", nullptr, time, 0, home + "exports"),
              home + "img/pass.bmp");
    // A name names one file in its folder; without a folder or a name there is no path, never one
    // in whatever folder the program runs in.
    struct Path {
        bool automatic, useDefault, storeImage;
        std::string filePath, defaultFolder, expected, error;
    };
    const Path paths[] = {
        {true, false, true, "", home + "exports", home + "mine/NOAA_19_a_b.bmp", ""},
        {true, true, true, "", "", "", "The output folder is not set"},
        {false, true, true, "picture.bmp", home + "exports", "", "The output folder is not set"},
        {false, true, false, home + "out/..", home + "exports", "", "\"..\" is not a file name"},
    };
    for (const Path& p : paths) {
        s.m_buildNameAutomatically = p.automatic;
        s.m_useDefaultFolder = p.useDefault;
        s.SetStoreImage(p.storeImage);
        s.m_filePath = p.filePath;
        std::string error;
        EXPECT_EQ(s.BuildFilePath("", "NOAA\\19/a/b", "", 0, "", nullptr, time, 0, p.defaultFolder, &error),
                  p.expected);
        EXPECT_EQ(error, p.error);
    }
    EXPECT_EQ(CPrintExportSettings::GetImageFormatName(4), "GeoTIFF");
    EXPECT_EQ(CPrintExportSettings::GetImageFormatExtension(4), "tif");
    EXPECT_EQ(CPrintExportSettings::GetImageFormatName(9), "(unknown)");
}

TEST(PrintExportSettings, ArchiveRecordsOfNowAndBefore)
{
    const char* script = R"PY(
import struct, sys
def s(t): b = t.encode('cp1252'); return bytes([len(b)]) + b
def ints(*v): return struct.pack('<%di' % len(v), *v)
version = int(sys.argv[2])
rec = ints(version, 10, 20, 110, 220) + ints(1, 0, 1, 0, 1, 1, 5, 3, 90, 1) + s('/out/a.png')
if version >= 3: rec += ints(0)
if version >= 4: rec += ints(1)
if version >= 5: rec += ints(1, 800, 0, 600)
if version >= 6: rec += ints(0, 1, 1, 0, 1, 0, 1, 0) + s('/exports')
if version >= 7: rec += ints(1)
open(sys.argv[1], 'wb').write(rec)
)PY";
    const std::string dir = testutil::MakeTempDir("layout");
    std::string out;
    ASSERT_EQ(testutil::RunPython(script, {dir + "/v7", "7"}, &out), 0) << out;
    ASSERT_EQ(testutil::RunPython(script, {dir + "/v5", "5"}, &out), 0) << out;

    CPrintExportSettings s;
    s.m_left = 10, s.m_top = 20, s.m_right = 110, s.m_bottom = 220;
    s.m_title = true, s.m_information = false, s.m_mapOverlays = true, s.m_stationPosition = false;
    s.m_pointFeatures = true, s.m_latLonLegends = true, s.m_legendsFrequency = 5, s.m_format = 3;
    s.m_quality = 90, s.m_reduceColours = true, s.m_filePath = "/out/a.png";
    s.m_trackFeatures = false, s.m_rangeRings = true;
    s.m_limitWidth = true, s.m_width = 800, s.m_limitHeight = false, s.m_height = 600;
    s.m_wholeImage = false, s.m_buildNameAutomatically = true, s.m_includeSatellite = true;
    s.m_includeDataType = false, s.m_includeChannels = true, s.m_includeValues = false;
    s.m_includeDateAndTime = true, s.m_useDefaultFolder = false, s.m_folder = "/exports", s.m_lightning = true;
    plat::MemoryStream stream;
    {
        plat::Archive ar(stream, plat::Archive::store);
        s.Serialize(ar);
        ar.Close();
    }
    EXPECT_EQ(stream.data(), testutil::ReadFileBytes(dir + "/v7"));

    plat::MemoryStream old(testutil::ReadFileBytes(dir + "/v5"));
    plat::Archive ar(old, plat::Archive::load);
    CPrintExportSettings loaded;
    loaded.m_lightning = true;
    loaded.Serialize(ar);
    EXPECT_FALSE(loaded.m_wholeImage); // its area is not empty
    EXPECT_FALSE(loaded.m_buildNameAutomatically);
    EXPECT_FALSE(loaded.m_includeDateAndTime);
    EXPECT_TRUE(loaded.m_includeDataType);
    EXPECT_TRUE(loaded.m_useDefaultFolder);
    EXPECT_EQ(loaded.m_folder, "/out");
    EXPECT_FALSE(loaded.m_lightning);
    EXPECT_EQ(loaded.m_width, 800);
    EXPECT_FALSE(loaded.m_trackFeatures);
    EXPECT_EQ(loaded.m_format, 3);
}

TEST(PrintExportSettings, RegistryGroupsAndLegacyValuesMovedOnce)
{
    HKEY root = plat::HKEY_CURRENT_USER;
    const std::string own = "Software\\Brellin\\Zelk\\Sticky things\\Test layout";
    // An empty key with the options group: the defaults are written into it.
    CPrintExportSettings options;
    options.SetStoreOptions(true);
    ASSERT_TRUE(options.ReadRegistry(root, own + "\\Empty"));
    const std::pair<const char*, uint32_t> written[] = {
        {"Options title", 0}, {"Options info", 0}, {"Options legends", 1}, {"Options legends frequency", 10}};
    for (const auto& [name, value] : written) {
        uint32_t read = 99;
        EXPECT_EQ(ReadRegistryDword(root, own + "\\Empty", name, &read, 99), 0) << name;
        EXPECT_EQ(read, value) << name;
    }
    uint32_t none = 0;
    EXPECT_NE(ReadRegistryDword(root, own + "\\Empty", "Image format", &none, 0), 0);

    // Legacy values, in the shared key and in the owner's, with an old sub-key.
    const uint32_t formatIndex = 3, format = 1, quality = 55, title = 1;
    ASSERT_EQ(WriteRegistryDword(root, "Software\\Brellin\\Zelk\\Sticky things", "Export format", &format), 0);
    ASSERT_EQ(WriteRegistryDword(root, "Software\\Brellin\\Zelk\\Sticky things", "Export format index",
                                 &formatIndex),
              0);
    ASSERT_EQ(WriteRegistryDword(root, own, "Quality", &quality), 0);
    ASSERT_EQ(WriteRegistryDword(root, own + "\\Options", "Title", &title), 0);
    CPrintExportSettings s;
    s.SetStoreOptions(true);
    s.SetStoreImage(true);
    s.SetStoreFileName(true);
    s.SetMigrateLegacy(true);
    ASSERT_TRUE(s.ReadRegistry(root, own));
    EXPECT_EQ(s.m_format, 3);
    EXPECT_EQ(s.m_quality, 55);
    HKEY sticky = nullptr;
    ASSERT_EQ(OpenRegistryKey(root, "Software\\Brellin\\Zelk\\Sticky things", &sticky, nullptr, true), 0);
    EXPECT_FALSE(RegistryValueExists(&sticky, "Export format index"));
    EXPECT_FALSE(RegistryValueExists(&sticky, "Export format"));
    plat::RegCloseKey(sticky);
    EXPECT_FALSE(RegistryKeyExists(root, own + "\\Options"));
    uint32_t stored = 0;
    EXPECT_EQ(ReadRegistryDword(root, own, "Image format", &stored, 0), 0);
    EXPECT_EQ(stored, 3u);

    // A second read finds nothing to move; changes go through the groups only.
    s.m_format = 0;
    s.m_quality = 20;
    ASSERT_TRUE(s.WriteRegistry(root, own));
    CPrintExportSettings again;
    again.SetStoreImage(true);
    again.SetMigrateLegacy(true);
    ASSERT_TRUE(again.ReadRegistry(root, own));
    EXPECT_EQ(again.m_format, 0);
    EXPECT_EQ(again.m_quality, 20);

    // The group switches are the owner's: a copy keeps its own.
    CPrintExportSettings copy;
    copy = s;
    EXPECT_FALSE(copy.GetStoreImage());
    EXPECT_EQ(copy.m_quality, 20);
}
