// The auto-importer's configuration and remembered state: stored forms that
// round-trip, damaged files refused whole, and output names kept inside
// their folder.
#include "automation/AutoImporter.h"

#include "automation/Logger.h"
#include "common/TestUtil.h"
#include "platform/base/Archive.h"
#include "platform/base/Stream.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace {

// Two types, codes 3 and 11, each with two sources; source 0 has one output and source 1 has two,
// six outputs in all. Flags and limits differ between neighbours (limit 20 against 21, enabled
// against not), so a field lost or swapped in storing has a chance to show.
CAutoImportSettings SampleConfiguration()
{
    CAutoImportSettings settings;
    for (int32_t code : {3, 11}) {
        CAutoImportType& type = settings.m_types[code];
        type.m_code = code;
        for (int s = 0; s < 2; ++s) {
            auto source = std::make_unique<CAutoImportSource>();
            source->m_name = "Source " + std::to_string(s);
            source->m_sourcePath = "/data/in/" + std::to_string(code) + "/" + std::to_string(s);
            source->m_defaultOutputPath = "/data/out";
            source->m_archiveByDefault = s == 1;
            source->m_defaultArchive.m_path = "/data/archive";
            source->m_defaultArchive.m_limit = 20 + s;
            source->m_defaultArchive.m_enabled = s == 0;
            for (int j = 0; j <= s; ++j) {
                auto job = std::make_unique<CAutoImportJob>();
                // Only the second output of a source turns custom overlays on, so both states of
                // the flag pass through the file.
                job->m_customOverlays = j == 1;
                job->m_overlays.m_minorGrid = j == 1;
                job->m_overlays.AddOverlay(true, "Rivers", 0x00FF00, 1, 2);
                job->m_name = "Output " + std::to_string(j);
                job->m_satellite = "NOAA 19";
                job->m_imageType = code;
                job->m_fileNameKind = j == 0 ? CAutoImportJob::nameOriginal : CAutoImportJob::nameTyped;
                job->m_fileName = "typed";
                job->m_addDateTime = j == 1;
                job->m_useDefaultArchive = j == 0;
                job->m_customArchive.m_path = "/custom";
                job->m_customArchive.m_manage = false;
                source->m_jobs.push_back(std::move(job));
            }
            type.m_sources.push_back(std::move(source));
        }
    }
    settings.m_workers = 3;
    return settings;
}

// The bytes of the stored form stand in for equality: the tests compare these, since IsEqual does
// not tell two settings apart. The archive is closed before the bytes are taken.
std::vector<uint8_t> Stored(CSettings& settings)
{
    plat::MemoryStream stream;
    plat::Archive ar(stream, plat::Archive::store);
    settings.Serialize(ar);
    ar.Close();
    return stream.data();
}

} // namespace

TEST(AutoImportSettings, StoredFormRoundTripsAndDamageIsRefused)
{
    const std::string dir = testutil::MakeTempDir("autoimport");
    const std::string path = dir + "/stations.ais";
    CAutoImportSettings written = SampleConfiguration();
    ASSERT_TRUE(written.SaveToFile(path));
    CAutoImportSettings read;
    ASSERT_TRUE(read.LoadFromFile(path));
    EXPECT_EQ(Stored(read), Stored(written));
    // A copy is deep: changing it leaves the original alone.
    CAutoImportSettings copy;
    // CopyFrom must clone the sources and outputs behind the pointers. With shared ones, the
    // renaming below would change the original too and the two stored forms would still match.
    copy.CopyFrom(written);
    copy.m_types[3].m_sources[1]->m_jobs[0]->m_name = "changed";
    EXPECT_NE(Stored(copy), Stored(written));
    EXPECT_TRUE(copy.IsEqual(written)) << "no settings class tells a difference by IsEqual";
    // This custom archive has the path /custom and m_manage off, yet IsEqual calls it equal to a
    // default one. A comparison of settings therefore has to go through Stored.
    EXPECT_TRUE(copy.m_types[3].m_sources[1]->m_jobs[0]->m_customArchive.IsEqual(CDatedArchive()));
    // Copying again undoes the changed name, so the difference found next comes from the grid
    // spacing alone.
    copy.CopyFrom(written);
    copy.m_types[11].m_sources[1]->m_jobs[1]->m_overlays.m_majorSpacing = 5;
    EXPECT_NE(Stored(copy), Stored(written)) << "the custom overlays are part of the configuration";

    // The damage below relies on the start of the file: magic at byte 0, version at 4, workers at
    // 8, number of types at 12 and the first type's code at 16, the numbers with their low byte
    // first. Bytes FF FF FF 7F at 12 thus claim 2,147,483,647 types, and 11 at byte 16 turns the
    // codes 3, 11 into 11, 11.
    const std::vector<uint8_t> good = testutil::ReadFileBytes(path);
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
    } cases[] = {
        {"cut short", [](std::vector<uint8_t>& b) { b.resize(b.size() - 3); }},
        {"foreign magic", [](std::vector<uint8_t>& b) { b[0] ^= 0xFF; }},
        {"no workers", [](std::vector<uint8_t>& b) { b[8] = 0; }},
        {"too many workers", [](std::vector<uint8_t>& b) { b[8] = 17; }},
        {"later version", [](std::vector<uint8_t>& b) { b[4] = 3; }},
        {"huge type count",
         [](std::vector<uint8_t>& b) { b[12] = 0xFF, b[13] = 0xFF, b[14] = 0xFF, b[15] = 0x7F; }},
        {"repeated type code", [](std::vector<uint8_t>& b) { b[16] = 11; }},
        {"empty", [](std::vector<uint8_t>& b) { b.clear(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = good;
        c.damage(bytes);
        testutil::WriteFileBytes(path, bytes);
        // It starts out filled, so an empty m_types afterwards shows that the failed load cleared
        // what was there and kept no part of the file.
        CAutoImportSettings damaged = SampleConfiguration();
        EXPECT_FALSE(damaged.LoadFromFile(path));
        EXPECT_TRUE(damaged.m_types.empty());
    }
    // A read that fails (a damaged medium; here a file the kernel cannot read) is no file either.
    std::filesystem::remove(path);
    // Opening this file works, but reading at offset 0 fails because nothing is mapped at address
    // zero, so the error comes from the read and not from the open. The old file has to be removed
    // first, as a link cannot be made over an existing name.
    std::filesystem::create_symlink("/proc/self/mem", path);
    CAutoImportSettings unread = SampleConfiguration();
    EXPECT_FALSE(unread.LoadFromFile(path));
    EXPECT_TRUE(unread.m_types.empty());
}

// The three maps are compared directly instead of through stored bytes. The count of -1 checks
// that the sign survives the file.
TEST(AutoImporterState, RoundTrips)
{
    const std::string path = testutil::MakeTempDir("autoimport-state") + "/state";
    CAutoImporterState state;
    state.m_times["/data/in/a"] = 1'790'000'123;
    state.m_counts1["NOAA 19"] = 4;
    state.m_counts2["Metop-B"] = -1;
    ASSERT_TRUE(state.SaveToFile(path));
    CAutoImporterState read;
    ASSERT_TRUE(read.LoadFromFile(path));
    EXPECT_EQ(read.m_times, state.m_times);
    EXPECT_EQ(read.m_counts1, state.m_counts1);
    EXPECT_EQ(read.m_counts2, state.m_counts2);
}

TEST(AutoImportJob, FileNamesStayInsideTheirFolder)
{
    constexpr int64_t t = 1'790'000'000; // 2026-09-21 14:13 UTC
    // The expected names show the rules: parts are joined by blanks in the order name, satellite,
    // product, time, then the extension. A received name loses its folders, with either slash, and
    // its own extension; in typed names and products a slash, colon or line break becomes an
    // underscore. A typed name that is empty or just ".." gives an empty result, not a bare
    // ".img". A received name that already holds IR_108 does not get it twice.
    struct Case {
        int kind;
        const char* typed;
        const char* received;
        bool satellite, time;
        const char* expected;
        // Rows that stop before this field get an empty product, which adds nothing to the name.
        const char* product = "";
    } cases[] = {
        {CAutoImportJob::nameImageType, "", "/in/x.hrp", true, true, "HRPT NOAA 19 2026-09-21 1413.img"},
        {CAutoImportJob::nameOriginal, "", "/in/pass_0915.hrp", false, false, "pass_0915.img"},
        {CAutoImportJob::nameOriginal, "", "C:\\in\\..\\evil.hrp", false, false, "evil.img"},
        {CAutoImportJob::nameTyped, "../../etc/passwd", "", false, false, ".._.._etc_passwd.img"},
        {CAutoImportJob::nameTyped, "..", "", false, false, ""},
        {CAutoImportJob::nameTyped, "a\nb:c", "", true, false, "a_b_c NOAA 19.img"},
        {CAutoImportJob::nameTyped, "", "", false, false, ""},
        // The channels of one geostationary slot keep names of their own.
        {CAutoImportJob::nameImageType, "", "/in/x", true, true, "HRPT NOAA 19 IR_108 2026-09-21 1413.img", "IR_108"},
        {CAutoImportJob::nameTyped, "disk", "", false, false, "disk VIS006.img", "VIS006"},
        {CAutoImportJob::nameOriginal, "", "/in/H-000-IR_108.seg", false, false, "H-000-IR_108.img", "IR_108"},
        {CAutoImportJob::nameImageType, "", "", false, false, "HRPT _.._x.img", "/../x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        CAutoImportJob job;
        job.m_fileNameKind = c.kind;
        job.m_fileName = c.typed;
        job.m_satellite = "NOAA 19";
        job.m_addSatellite = c.satellite;
        job.m_addDateTime = c.time;
        // The expected 1413 is UTC, so the result must not depend on the time zone of the machine.
        EXPECT_EQ(job.BuildFileName("HRPT", c.received, t, ".img", std::string(), c.product), c.expected);
    }
}

TEST(AutoImportSettings, FilesOfTheFirstVersionStillRead)
{
    // The first version had no number of workers and no custom overlays
    // (the last field of an output): cut both out of a file of today.
    CAutoImportSettings one;
    // One type with one source and one output, so that the custom overlays are stored once and are
    // the last bytes of the file. With a second output, another set would remain in the middle.
    CAutoImportType& type = one.m_types[1];
    type.m_code = 1;
    type.m_sources.push_back(std::make_unique<CAutoImportSource>());
    type.m_sources[0]->m_sourcePath = "/data/in";
    auto job = std::make_unique<CAutoImportJob>();
    job->m_name = "NOAA";
    job->m_satellite = "NOAA 19";
    job->m_archiveFiles = true;
    type.m_sources[0]->m_jobs.push_back(std::move(job));
    const std::vector<uint8_t> now = Stored(one);
    // Storing the overlays alone gives the number of bytes they take at the end of the whole file,
    // so the test need not know their layout.
    const size_t overlays = Stored(type.m_sources[0]->m_jobs[0]->m_overlays).size();
    // The old file is pieced together: the four magic bytes, version 1 as four bytes with the low
    // one first, then everything from the number of types at byte 12 up to the overlays. Bytes 4
    // to 11, today's version and number of workers, are left out.
    std::vector<uint8_t> first(now.begin(), now.begin() + 4);
    first.insert(first.end(), {1, 0, 0, 0});
    first.insert(first.end(), now.begin() + 12, now.end() - long(overlays));
    const std::string path = testutil::MakeTempDir("autoimport-v1") + "/old.ais";
    testutil::WriteFileBytes(path, first);
    CAutoImportSettings read;
    ASSERT_TRUE(read.LoadFromFile(path));
    // A file without the number of workers must read as one worker.
    EXPECT_EQ(read.m_workers, 1);
    // Equal bytes also mean that the missing overlays were left at the defaults of a new output.
    EXPECT_EQ(Stored(read), Stored(one));
}
