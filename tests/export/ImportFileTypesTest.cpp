// Import file types: masks, times and matching of file names, the folder
// search (locked files left for later), and the registry and archive forms.
#include "export/ImportFileTypes.h"

#include "common/TestUtil.h"
#include "core/DateTime.h"
#include "core/Registry.h"
#include "platform/base/Archive.h"
#include "platform/base/File.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Stream.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The lists start with a stale entry, which filling must replace.
std::list<std::string> Names(const CImportFileTypeParametersArray& types)
{
    std::list<std::string> list{"stale"};
    EXPECT_TRUE(types.FillNameList(&list));
    return list;
}

// With withAny set, the list is expected to start with the "(any satellite)" entry, ahead of the
// satellites' own names. The type's name is compared without regard to case.
std::list<std::string> Satellites(const CImportFileTypeParametersArray& types, const std::string& name,
                                  bool withAny)
{
    std::list<std::string> list{"stale"};
    EXPECT_TRUE(types.FillSatelliteList(&list, name, withAny));
    return list;
}

// The type is made visible because an invisible one matches no file. Fields not set here keep
// their defaults, and an empty source path puts no condition on a file's folder. The fixed name
// matters to the registry test, where Type("B") is listed as "GeoTIFF pictures".
CImportFileTypeParameters Type(const std::string& pattern, const std::string& sourcePath = "")
{
    CImportFileTypeParameters type;
    type.m_visible = true;
    type.m_name = "GeoTIFF pictures";
    type.m_sourcePath = sourcePath;
    type.m_sourceFileName = pattern;
    return type;
}

} // namespace

TEST(ImportFileTypes, MasksTimesAndNameMatching)
{
    const int64_t created = 1234567890;
    // Each field becomes a star in the mask, and neighbouring fields share one star. A doubled
    // percent sign outside a field stands for a single one, as in "A%%B_". Day 032 of 2024 is 1
    // February, the 31 days of January and one more; day 366 is 31 December, 2024 being a leap
    // year. Hours and minutes without a date still match, but give no time. The pattern whose last
    // field is not closed matches nothing.
    struct Case {
        const char* pattern;
        const char* name;
        const char* mask;
        bool matches;
        int64_t time; // 0: the file's creation time
    } cases[] = {
        {"IMG_%yyyy%%MM%%dd%_%hh%%mm%.tif", "IMG_20240105_1230.tif", "IMG_*_*.tif", true,
         MakeUTCTime(2024, 1, 5, 12, 30, 0).GetTime()},
        {"img_%yyyy%%MM%%dd%_%hh%%mm%.TIF", "IMG_20240105_1230.tif", "img_*_*.TIF", true,
         MakeUTCTime(2024, 1, 5, 12, 30, 0).GetTime()},
        {"S%yy%%DDD%.tif", "S24032.tif", "S*.tif", true, MakeUTCTime(2024, 2, 1, 0, 0, 0).GetTime()},
        {"S%yy%%DDD%%hh%%mm%%ss%.tif", "S24366235959.tif", "S*.tif", true,
         MakeUTCTime(2024, 12, 31, 23, 59, 59).GetTime()},
        {"IMG_%yyyy%.tif", "IMG_2024.tif.bak", "IMG_*.tif", false, 0},
        {"IMG_%yyyy%.tif", "IMG_2024.t", "IMG_*.tif", false, 0},
        {"IMG_%yyyy%.tif", "IMG_202.tif", "IMG_*.tif", false, 0},
        {"IMG_%hh%%mm%.tif", "IMG_1230.tif", "IMG_*.tif", true, 0},
        {"A%%B_%yyyy%%MM%%dd%", "A%B_20230615", "A%B_*", true, MakeUTCTime(2023, 6, 15, 0, 0, 0).GetTime()},
        {"X_%yyyy%%MM%%dd", "X_20230615", "X_*", false, 0},
        // A name shaped like the pattern whose digits are no date.
        {"IMG_%yyyy%%MM%%dd%.tif", "IMG_20241399.tif", "IMG_*.tif", true, 0},
    };
    const std::string dir = testutil::MakeTempDir("names");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " " + c.name);
        const CImportFileTypeParameters type = Type(c.pattern);
        const std::string path = dir + "/" + c.name;
        testutil::WriteFileText(path, "x");
        // The stamp is set after the file is written and lies in 2009, a year that none of the
        // names carries, so a fall-back to the creation time cannot be taken for a time read from
        // the name.
        ASSERT_TRUE(plat::SetCreationTime(path, created));
        EXPECT_EQ(type.BuildFileMask(), c.mask);
        EXPECT_EQ(type.MatchesFileName(path), c.matches);
        EXPECT_EQ(type.ParseFileTime(path), c.time ? c.time : created);
    }
    // The folder must end with the source path; invisible types and bare names never match.
    CImportFileTypeParameters type = Type("IMG_%yyyy%.tif", "incoming/geo");
    // The folder is compared without regard to case: "incoming/geo" fits "/data/Incoming/GEO".
    EXPECT_TRUE(type.MatchesFileName("/data/Incoming/GEO/IMG_2024.tif"));
    EXPECT_FALSE(type.MatchesFileName("/data/other/IMG_2024.tif"));
    EXPECT_FALSE(type.MatchesFileName("IMG_2024.tif"));
    type.m_visible = false;
    EXPECT_FALSE(type.MatchesFileName("/data/Incoming/GEO/IMG_2024.tif"));
}

TEST(ImportFileTypes, FindFilesSortsByNameTimeAndSkipsLockedFiles)
{
    // The source path "in/" is joined straight onto this folder, hence the slash at its end.
    const std::string base = testutil::MakeTempDir("find") + "/";
    CImportFileTypeParametersArray types;
    CImportFileTypeParameters type = Type("IMG_%yyyy%%MM%%dd%_%hh%%mm%.tif", "in/");
    type.m_id = 4;
    type.m_satellite = -1;
    type.m_satelliteName = "METEOSAT";
    types.m_types[4] = type;
    std::string in = base + "in/";
    ASSERT_EQ(mkdir(in.c_str(), 0755), 0);
    // The names are written out of order, so the sorted result must come from the search. The .bak
    // name runs on past the pattern and notes.txt does not fit it at all.
    for (const char* name : {"IMG_20240105_1230.tif", "IMG_20240104_0900.tif", "IMG_20240105_1230.tif.bak",
                             "IMG_20240106_0000.tif", "notes.txt", "IMG_20240107_0000.tif"})
        testutil::WriteFileText(in + name, "x");
    // A folder whose name fits the pattern must not be reported as a file.
    ASSERT_EQ(mkdir((in + "IMG_20240108_0000.tif").c_str(), 0755), 0);
    // An old file is below the minimum time.
    ASSERT_EQ(testutil::RunCommand("touch -d 2001-01-01 " + in + "IMG_20240107_0000.tif", nullptr), 0);

    // Another process is still writing one of them.
    int ready[2], done[2];
    // One pipe for each direction: the child reports on the first that it holds the file, then
    // waits on the second until the parent has searched.
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    const pid_t child = fork();
    if (child == 0) {
        plat::File file;
        char c = file.Open(in + "IMG_20240106_0000.tif", plat::File::modeWrite | plat::File::shareExclusive) ? 1 : 0;
        (void)!write(ready[1], &c, 1);
        (void)!read(done[0], &c, 1);
        // Leaves without returning into the test runner and without running destructors; the file
        // stays open up to here and the system closes it as the process ends.
        _exit(0);
    }
    char locked = 0;
    // Blocks until the child has tried to open the file. Without this wait the search could run
    // before the file is locked.
    ASSERT_EQ(read(ready[0], &locked, 1), 1);
    ASSERT_EQ(locked, 1);

    std::list<TImportFileDetails> files;
    const int64_t minimum = MakeUTCTime(2010, 1, 1, 0, 0, 0).GetTime();
    // The type's name is given in another case, and the empty satellite name accepts any
    // satellite. The second search matches nothing, yet succeeds and leaves the results of the
    // first in the list.
    EXPECT_TRUE(types.FindFiles(base, "geotiff PICTURES", "", minimum, &files));
    EXPECT_TRUE(types.FindFiles(base, "GeoTIFF pictures", "NOAA 19", minimum, &files)); // other satellite: nothing
    char c = 0;
    (void)!write(done[1], &c, 1);
    // The child must be gone, and its hold on the file with it, before the second search below.
    waitpid(child, nullptr, 0);

    std::vector<std::string> names;
    for (const auto& f : files) {
        names.push_back(f.path.substr(in.size()));
        EXPECT_EQ(f.id, 4);
        EXPECT_EQ(f.satelliteName, "METEOSAT");
    }
    EXPECT_EQ(names, (std::vector<std::string>{"IMG_20240104_0900.tif", "IMG_20240105_1230.tif"}));
    EXPECT_EQ(files.front().time, MakeUTCTime(2024, 1, 4, 9, 0, 0).GetTime());

    // Once the writer is gone the file is found.
    files.clear();
    EXPECT_TRUE(types.FindFiles(base, "GeoTIFF pictures", "METEOSAT", minimum, &files));
    // The two files found before and the one of 6 January, now free. The old file and the folder
    // are still left out.
    EXPECT_EQ(files.size(), 3u);
    EXPECT_FALSE(types.FindFiles(base, "", "", minimum, &files));
    EXPECT_FALSE(types.FindFiles(base, "GeoTIFF pictures", "", minimum, nullptr));
    int error = 0;
    // A source folder that does not exist makes the search fail and puts 3 in the error output.
    EXPECT_FALSE(Type("*.tif", "missing/").FindFiles(base, 0, &files, &error));
    EXPECT_EQ(error, 3);
    EXPECT_EQ(types.FindParametersForFile(in + "IMG_20240104_0900.tif"), types.Lookup(4));
    EXPECT_EQ(types.FindParametersForFile(in + "notes.txt"), nullptr);
}

TEST(ImportFileTypes, RegistryAndArchiveForms)
{
    const std::string path = "Software\\Brellin\\Zelk\\Test import types";
    HKEY root = plat::HKEY_LOCAL_MACHINE;
    CImportFileTypeParameters rgb = Type("RGB_%yyyy%%MM%%dd%.tif", "rgb");
    rgb.m_name = "MSG-RGB";
    rgb.m_satelliteName = "METEOSAT";
    rgb.m_imageBand = 5;
    rgb.m_red.calibration = 3;
    rgb.m_red.channelName = "VIS0.6";
    rgb.m_red.wavelength = 0.635;
    rgb.m_blue.invert = true;
    rgb.m_productName = "Natural colour";
    rgb.m_formulaPalette = "Clouds";
    ASSERT_TRUE(rgb.WriteRegistry(root, path + "\\3"));
    ASSERT_TRUE(Type("B").WriteRegistry(root, path + "\\7"));
    // The stored value, 5, is below the highest key, 7, so reading must raise the next ID to 7 + 1
    // = 8. Further down a stored 20 lies above 8 and is kept.
    const uint32_t next = 5;
    ASSERT_EQ(WriteRegistryDword(root, path, "Next ID", &next), 0);

    CImportFileTypeParametersArray types;
    ASSERT_TRUE(types.ReadRegistry(root, path, true));
    ASSERT_EQ(types.m_types.size(), 2u);
    EXPECT_EQ(types.m_nextID, 8);
    const CImportFileTypeParameters* read = types.Lookup(3);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->m_id, 3);
    EXPECT_EQ(read->m_name, "MSG-RGB");
    EXPECT_EQ(read->m_imageBand, 5);
    EXPECT_EQ(read->m_red.calibration, 3);
    EXPECT_EQ(read->m_red.channelName, "VIS0.6");
    EXPECT_DOUBLE_EQ(read->m_red.wavelength, 0.635);
    EXPECT_TRUE(read->m_blue.invert);
    EXPECT_EQ(read->m_formulaPalette, "Clouds");
    std::string text;
    ASSERT_EQ(ReadRegistryString(root, path + "\\3", "Red wavelength", &text, ""), 0);
    EXPECT_EQ(text, "0.635");
    EXPECT_FALSE(types.FillNameList(nullptr));
    EXPECT_FALSE(types.FillSatelliteList(nullptr, "MSG-RGB", true));
    // The names follow the order of the IDs, 3 before 7.
    EXPECT_EQ(Names(types), (std::list<std::string>{"MSG-RGB", "GeoTIFF pictures"}));
    EXPECT_EQ(Satellites(types, "msg-rgb", true), (std::list<std::string>{"(any satellite)", "METEOSAT"}));
    // A name or satellite differing only in case is the one the search takes, listed once.
    CImportFileTypeParameters again = *read;
    again.m_name = "msg-rgb";
    again.m_satelliteName = "Meteosat";
    types.m_types[9] = again;
    // Entry 9 comes after entry 3 in the map, so the spelling of entry 3 is the one listed.
    EXPECT_EQ(Names(types), (std::list<std::string>{"MSG-RGB", "GeoTIFF pictures"}));
    EXPECT_EQ(Satellites(types, "MSG-RGB", false), (std::list<std::string>{"METEOSAT"}));
    types.m_types.erase(9);

    const uint32_t larger = 20;
    ASSERT_EQ(WriteRegistryDword(root, path, "Next ID", &larger), 0);
    ASSERT_TRUE(types.ReadRegistry(root, path, true));
    // Reading again rebuilds the array, so the earlier look-up is stale.
    read = types.Lookup(3);
    ASSERT_TRUE(read);
    EXPECT_EQ(types.m_nextID, 20);
    // NextID hands out the current value and then steps it on: 20 is returned and 21 remains.
    EXPECT_EQ(types.NextID(), 20);
    EXPECT_EQ(types.m_nextID, 21);

    // The archive record reads back whole and ends where it should.
    plat::MemoryStream stream;
    {
        plat::Archive ar(stream, plat::Archive::store);
        CImportFileTypeParameters copy = *read;
        copy.Serialize(ar);
        // A marker right behind the record. If loading took a byte too few or too many, the value
        // read after the record would differ.
        ar << int32_t(0x5A5A5A5A);
        ar.Close();
    }
    plat::MemoryStream in(stream.data());
    plat::Archive ar(in, plat::Archive::load);
    CImportFileTypeParameters loaded;
    loaded.Serialize(ar);
    int32_t marker = 0;
    ar >> marker;
    EXPECT_EQ(marker, 0x5A5A5A5A);
    EXPECT_EQ(loaded.m_red.channelName, "VIS0.6");
    EXPECT_EQ(loaded.m_formulaPalette, "Clouds");
    EXPECT_TRUE(loaded.m_blue.invert);
}

TEST(ImportFileTypes, ArchiveRecordMatchesAnIndependentWriter)
{
    // The script packs little-endian fields without padding and writes a string as one length byte
    // followed by its characters. The first of the four planes is never set by the test, so it
    // checks the defaults, a calibration of -1 among them.
    const char* script = R"PY(
import struct, sys
def s(t): b = t.encode('cp1252'); return bytes([len(b)]) + b
def plane(inv, raw, cal, fmt, units, ch, name, wl, calib):
    return struct.pack('<iii', inv, raw, cal) + s(fmt) + s(units) + struct.pack('<i', ch) + s(name) + struct.pack('<di', wl, calib)
rec = struct.pack('<ii', 1, 1) + s('MSG-RGB') + s('rgb') + s('RGB_%yyyy%%MM%%dd%.tif') + struct.pack('<i', -1)
rec += s('METEOSAT') + struct.pack('<ii', 2, 5) + s('Natural colour')
rec += plane(0, 0, 0, '', '', 0, '', 0.0, -1) + plane(0, 1, 2, '%.1f', 'K', 1, 'VIS0.6', 0.635, 3)
rec += plane(0, 0, 0, '', '', 2, '', 0, -1) + plane(1, 0, 0, '', '', 3, '', 0, -1) + s('Clouds') + s('')
open(sys.argv[1], 'wb').write(rec)
)PY";
    const std::string path = testutil::MakeTempDir("record") + "/record";
    std::string out;
    ASSERT_EQ(testutil::RunPython(script, {path}, &out), 0) << out;
    CImportFileTypeParameters type = Type("RGB_%yyyy%%MM%%dd%.tif", "rgb");
    type.m_name = "MSG-RGB";
    type.m_satelliteName = "METEOSAT";
    type.m_imageFormat = 2;
    type.m_imageBand = 5;
    type.m_productName = "Natural colour";
    // The members stand in another order than in the record: channel 1 and calibration 3 come
    // before the texts here, while the record puts the channel between the units and the channel
    // name and the calibration last, after the wavelength.
    type.m_red = {false, 1, 2, 1, 3, "%.1f", "K", "VIS0.6", 0.635};
    type.m_green.channel = 2;
    type.m_blue.channel = 3;
    type.m_blue.invert = true;
    type.m_formulaPalette = "Clouds";
    plat::MemoryStream stream;
    plat::Archive ar(stream, plat::Archive::store);
    type.Serialize(ar);
    ar.Close();
    EXPECT_EQ(stream.data(), testutil::ReadFileBytes(path));
}
