// Importers of raw recordings from other stations: what their scans list, how
// the frames are copied and indexed, and the archived pass they leave.
#include "common/TestUtil.h"
#include "core/Path.h"
#include "fixtures/DundeeRecording.h"
#include "navigation/SGP4Navigation.h"
#include "navigation/SatelliteSettings.h"
#include "platform/base/Dib.h"
#include "platform/base/File.h"
#include "platform/base/FileReplacement.h"
#include "platform/base/FileSystem.h"
#include "platform/base/PictureProgress.h"
#include "polar/AcquiredFileInfo.h"
#include "polar/HRPTFile.h"
#include "polar/HRPTFrame.h"
#include "polar/RawImporters.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>

namespace fs = std::filesystem;

namespace {

CSatelliteSettingsArray Satellites(const std::vector<std::string>& names)
{
    CSatelliteSettingsArray array;
    for (const std::string& name : names) {
        CSatelliteSettings s;
        fixtures::SetListedSatellite(s, name);
        array.GetSatellites()[array.AllocateId()] = s;
    }
    return array;
}

// The folder is emptied as well as created, so a second call with the same name wipes what the
// first one left. Tests that loop over cases rely on this to start each case without files of the
// case before.
std::string Fresh(const std::string& name)
{
    const std::string folder = testutil::ScratchDir() + "/" + name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

std::vector<uint8_t> Bytes(const std::string& path)
{
    std::vector<uint8_t> b;
    plat::ReadWholeFile(path, b, uint64_t(1) << 32);
    return b;
}

// Holds what the importer only points to: the satellite list and, through the captured this, the
// message log. The rig must therefore outlive the importer and stay where it is, which is why each
// test declares it first.
struct ImporterRig {
    CSatelliteSettingsArray satellites = Satellites({"NOAA 19", "Dundee Metop-B"});
    std::vector<std::string> messages;

    void Attach(CPolarOrbiterImporter& importer, const std::string& input, const std::string& output)
    {
        importer.m_environment.satellites = &satellites;
        importer.m_settings.m_inputPath = input;
        importer.m_settings.m_outputPath = output;
        // An empty output path means that the recording is indexed where it lies, without a copy.
        importer.m_settings.m_outputToOtherPath = !output.empty();
        importer.m_message = [this](const std::string& text, unsigned) {
            // Each message is kept, so a test can check its text and also that nothing was asked
            // or reported.
            messages.push_back(text);
            return 6; // yes
        };
    }
};

// The satellite is one of the two in the rig's list, so a scan accepts the recording. With the
// title and extension left alone, the files are called noaa19_pass.
fixtures::DundeeRecordingPlan SmallPlan(int lines)
{
    fixtures::DundeeRecordingPlan plan;
    plan.pass.lines = lines;
    plan.pass.satelliteName = "NOAA 19";
    return plan;
}

} // namespace

TEST(DundeeImporter, HeaderLinesGiveSatelliteDirectionLinesAndStart)
{
    // The direction is taken without regard to case, and a single letter is enough: "s" gives 5,
    // the southbound code. An empty direction gives 4, the same as northbound.
    struct Case {
        const char* satellite;
        const char* direction;
        const char* name;
        int code;
    } cases[] = {{"19", "Southbound", "NOAA 19", 5},
                 {"52", "northbound", "Dundee Metop-B", 4},
                 {"51", "s", "Dundee Metop-A", 5},
                 {"18", "", "NOAA 18", 4}};
    for (const Case& c : cases) {
        const std::string text = std::string("a\nsat ") + c.satellite + "\ndir " + c.direction +
                                 "\n4\n5\n6\n7\n8\nlines  1234 \n10\nstart 9 30 12 0 5 1 2024\n";
        TDundeeHeader h;
        ASSERT_TRUE(CDundeeImporter::ParseDundeeHeader(text, &h)) << c.satellite;
        EXPECT_EQ(h.satelliteName, c.name);
        EXPECT_EQ(h.direction, c.code);
        EXPECT_EQ(h.lines, 1234);
        EXPECT_EQ(h.start, 1704447012); // 2024-01-05 09:30:12 UTC
    }
    // In turn: an empty text, one that ends early and has no satellite number, one with a line
    // count that is out of range, and one with hour 25. Each must be refused as a whole.
    for (const char* bad : {"", "a\nsat x\n", "a\nsat 19\nd\n4\n5\n6\n7\n8\nl 99999999\n10\ns 9 30 12 0 5 1 2024\n",
                            "a\nsat 19\nd\n4\n5\n6\n7\n8\nl 10\n10\ns 25 30 12 0 5 1 2024\n"}) {
        TDundeeHeader h;
        EXPECT_FALSE(CDundeeImporter::ParseDundeeHeader(bad, &h)) << bad;
    }
}

TEST(DundeeImporter, ScanListsRecordingsFindsByteOrderAndWarnsOfUnlistedSatellites)
{
    const std::string in = Fresh("dundee-scan");
    ImporterRig rig;
    auto plan = SmallPlan(20);
    plan.title = "swapped";
    plan.pass.bigEndian = true;
    ASSERT_TRUE(fixtures::WriteDundeeRecording(in, plan, nullptr));
    plan = SmallPlan(20);
    plan.title = "twin";
    ASSERT_TRUE(fixtures::WriteDundeeRecording(in, plan, nullptr));
    plan.extension = ".hrpt"; // same title: both listed, one header
    ASSERT_TRUE(fixtures::WriteDundeeRecording(in, plan, nullptr));
    plan.title = "nosync";
    // Without frame lines and with a pass of 0 lines only the header unit is written, so the scan
    // has a readable header but no frame to find the sync in.
    plan.frameLines = {};
    plan.pass.lines = 0;
    plan.extension = ".dat";
    ASSERT_TRUE(fixtures::WriteDundeeRecording(in, plan, nullptr));
    // Random bytes with the right extensions, and a header without frames.
    std::ofstream(in + "/junk.dat") << "not a recording at all";
    std::ofstream(in + "/junk.txt") << std::string(70000, 'x');
    // The plan still has no frames. That the note below names the elements and not the missing
    // sync shows that the elements are checked first.
    plan.title = "badelements";
    ASSERT_TRUE(fixtures::WriteDundeeRecording(in, plan, nullptr));
    std::ofstream(in + "/badelements.tle") << "NOAA 19\nnot an element line\nnor this\n";

    CDundeeImporter importer;
    rig.Attach(importer, in, "");
    importer.Refresh();
    // The map is keyed by file name, so the comparison does not depend on the order in which the
    // scan lists the files. The value is 1 for high byte first and 0 for low byte first.
    std::map<std::string, int> orders;
    for (auto& f : importer.GetSourceList())
        orders[f->GetName(false, false, true)] = f->IsBigEndian(true);
    EXPECT_EQ(orders, (std::map<std::string, int>{{"swapped.dat", 1}, {"twin.dat", 0}, {"twin.hrpt", 0}}));
    EXPECT_EQ(importer.GetUnlistedWarning(), "");
    // The notes are compared as a list, so their order counts: they come by file name, not in the
    // order in which the files were written above.
    EXPECT_EQ(importer.GetScanNotes(),
              (std::vector<std::string>{"\"badelements.dat\" was left out: its elements cannot be read.",
                                        "\"junk.dat\" was left out: its header cannot be read.",
                                        "\"nosync.dat\" was left out: none of its frames starts with the HRPT "
                                        "frame sync, in either byte order, so it holds no HRPT data."}));

    // Unlisted satellites: the plural forms follow the recordings.
    for (int n : {51, 53, 53}) {
        auto metop = SmallPlan(5);
        metop.satelliteNumber = n;
        // The second recording of satellite 53 gets a "b" in its title, as otherwise it would
        // overwrite the first. That makes three recordings of two satellites, so the warning must
        // count the images and name each satellite once.
        metop.title = "metop" + std::to_string(n) + (fs::exists(in + "/metop53.dat") ? "b" : "");
        ASSERT_TRUE(fixtures::WriteDundeeRecording(in, metop, nullptr));
    }
    importer.Refresh();
    EXPECT_EQ(importer.GetUnlistedWarning(),
              "3 additional images were found but cannot be imported because the satellites \"Dundee Metop-A\" "
              "and \"Dundee Metop-C\" do not exist. Please use File > Import > Satellites to add them.");

    // With nothing else in the folder the warning drops the word "additional", and one recording
    // of one satellite puts the whole sentence in the singular.
    const std::string lone = Fresh("dundee-lone");
    auto metop = SmallPlan(5);
    metop.satelliteNumber = 53;
    ASSERT_TRUE(fixtures::WriteDundeeRecording(lone, metop, nullptr));
    importer.m_settings.m_inputPath = lone;
    importer.Refresh();
    EXPECT_EQ(importer.GetUnlistedWarning(),
              "1 image was found but cannot be imported because the satellite \"Dundee Metop-C\" does not exist. "
              "Please use File > Import > Satellites to add it.");
}

TEST(DundeeImporter, ListsWhatTheFileHoldsRefusesRandomBytesAndTakesTheDirectionFromTheElements)
{
    const std::string in = Fresh("dundee-hold");
    ImporterRig rig;
    // The same pass twice, its header calling it southbound once and northbound once.
    for (const bool southbound : {true, false}) {
        auto plan = SmallPlan(20);
        plan.title = southbound ? "south" : "north";
        // Only the header differs between the two. Both are expected to be listed with the same
        // direction, so the header's word cannot be what decides it.
        plan.southbound = southbound;
        ASSERT_TRUE(fixtures::WriteDundeeRecording(in, plan, nullptr));
    }
    // A header of 20 lines over 8 frames, and one over frames of random bytes.
    auto plan = SmallPlan(20);
    plan.title = "short";
    // The header still names 20 lines, while only these 8 frames are written. The list must show
    // 8, the number found in the file, and the scan notes must mention the difference.
    plan.frameLines = {0, 1, 2, 3, 4, 5, 6, 7};
    ASSERT_TRUE(fixtures::WriteDundeeRecording(in, plan, nullptr));
    plan = SmallPlan(20);
    plan.title = "random";
    std::string data;
    ASSERT_TRUE(fixtures::WriteDundeeRecording(in, plan, &data));
    // The size is that of 20 whole frames of 22180 bytes, so the file cannot be refused for its
    // length; only the missing sync gives it away.
    std::vector<uint8_t> noise(20 * 22180);
    // A fixed seed gives the same bytes on each run, so the noise cannot hold a frame sync on one
    // run and not on another. The upper bits are used because the low bits of such a generator
    // repeat after short periods.
    uint32_t state = 12345;
    for (uint8_t& b : noise)
        b = static_cast<uint8_t>((state = state * 1103515245u + 12345u) >> 16);
    testutil::WriteFileBytes(data, noise);

    CDundeeImporter importer;
    rig.Attach(importer, in, "");
    importer.Refresh();
    std::map<std::string, std::pair<int, int>> listed; // lines, direction
    for (auto& f : importer.GetSourceList())
        listed[f->GetName(false, false, true)] = {f->GetLines(std::string(), true), f->GetPassDirection()};
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed["short.dat"].first, 8);
    EXPECT_EQ(listed["south.dat"].first, 20);
    EXPECT_EQ(listed["south.dat"].second, listed["north.dat"].second);
    EXPECT_EQ(importer.GetScanNotes(),
              (std::vector<std::string>{"\"random.dat\" was left out: none of its frames starts with the HRPT "
                                        "frame sync, in either byte order, so it holds no HRPT data.",
                                        "\"short.dat\" holds 8 frames although its header names 20 lines."}));

    // The import says what it did.
    const std::string out = Fresh("dundee-hold-out");
    importer.m_settings.m_outputPath = out;
    importer.m_settings.m_outputToOtherPath = true;
    // The numbers are positions in the source list. The passes have 8, 20 and 20 lines, which
    // makes the 48 in the summary.
    ASSERT_TRUE(importer.RunImport({0, 1, 2}));
    EXPECT_EQ(importer.GetImportSummary(), "3 passes with 48 lines imported into " + out + "; 0 skipped.");
}

TEST(DundeeImporter, ImportedPassHasItsSideFilesAndReadsBackEveryLine)
{
    const std::string in = Fresh("dundee-in"), out = Fresh("dundee-out");
    ImporterRig rig;
    auto plan = SmallPlan(120);
    plan.pass.bigEndian = true;
    // These two lines are not written at all. The source therefore has 118 frames and one header
    // unit, 119 units in all, and the copy without the header has 118.
    plan.pass.missingLines = {50, 51};
    ASSERT_TRUE(fixtures::WriteDundeeRecording(in, plan, nullptr));

    CDundeeImporter importer;
    rig.Attach(importer, in, out);
    importer.Refresh();
    ASSERT_EQ(importer.GetSourceList().size(), 1u);
    ASSERT_TRUE(importer.RunImport({0}));
    EXPECT_TRUE(rig.messages.empty());

    // The copy holds the frames only, little-endian, and the source is untouched.
    const auto copy = Bytes(out + "/noaa19_pass.dat");
    ASSERT_EQ(copy.size(), 118u * 22180u);
    // The first sync word is 0x0284. With the low byte first it starts with 0x84; the source,
    // written high byte first, has the two bytes the other way round.
    EXPECT_EQ(copy[0], 0x84);
    EXPECT_EQ(copy[1], 0x02);
    EXPECT_EQ(Bytes(in + "/noaa19_pass.dat").size(), 119u * 22180u);
    for (const char* side : {"noaa19_pass.info", "noaa19_pass preview.png", "noaa19_pass preview.nav",
                             "noaa19_pass preview.nmf"})
        EXPECT_TRUE(fs::exists(out + "/" + side)) << side;
    // The preview picture and the overlay drawn over it at 16 device units a pixel.
    std::string info;
    // The script prints the size and mode of the picture, then reads the start of the overlay: the
    // record type at byte 0 and the bounds at byte 8, as left, top, right and bottom. At 16 units
    // a pixel the 256 columns span 4096 units. The 120 lines fill 15 rows of 8 lines, which is 240
    // units and lies between the 200 and 260 allowed for the bottom edge.
    ASSERT_EQ(testutil::RunPython("import sys\nfrom PIL import Image\nimport struct\n"
                                  "im = Image.open(sys.argv[1]); print(im.size, im.mode)\n"
                                  "h = open(sys.argv[2], 'rb').read(88)\n"
                                  "t, = struct.unpack_from('<I', h, 0); b = struct.unpack_from('<iiii', h, 8)\n"
                                  "print(t, 256 * 15 < b[2] + 1 <= 256 * 16, 200 < b[3] < 260)\n",
                                  {out + "/noaa19_pass preview.png", out + "/noaa19_pass preview.nmf"}, &info),
              0)
        << info;
    EXPECT_EQ(info, "(256, 680) RGB\n1 True True\n");
    auto navigation = LoadNavigationFromFile(out + "/noaa19_pass preview.nav");
    EXPECT_NE(dynamic_cast<CSGP4Navigation*>(navigation.get()), nullptr);
    // A directory iterator equals the default one when there is nothing to list, so this says that
    // the source folder still has files in it.
    EXPECT_EQ(fs::directory_iterator(in) == fs::directory_iterator(), false);
    EXPECT_FALSE(fs::exists(in + "/noaa19_pass.info"));

    auto loaded = LoadInfoFile(out + "/noaa19_pass.info", 0);
    // The cast gives a plain pointer into the object that loaded owns, so loaded has to stay alive
    // as long as pass is used.
    auto* pass = dynamic_cast<CHRPTFile*>(loaded.get());
    ASSERT_NE(pass, nullptr);
    EXPECT_EQ(pass->IsBigEndian(true), 0);
    EXPECT_EQ(pass->GetSatelliteName(true), "NOAA 19");
    // The index has an entry for each line of the pass, not for each frame in the file: 120
    // entries for 118 frames, with -1 where a line is missing.
    ASSERT_EQ(pass->GetLineIndex().size(), 120u);
    plat::File raw;
    ASSERT_TRUE(raw.Open(pass->GetPath(), plat::File::modeRead));
    auto frame = pass->CreateEmptyFrame();
    for (int line = 0; line < 120; ++line) {
        if (line == 50 || line == 51) {
            EXPECT_EQ(pass->GetLineIndex()[line], -1);
            continue;
        }
        ASSERT_TRUE(pass->ReadScanLine(raw, line, *frame)) << line;
        CHRPTTimeCode code;
        ASSERT_TRUE(frame->GetTimeCode(code));
        EXPECT_EQ(code.GetMillisecondOfDay(), fixtures::HrptLineMs(plan.pass, line)) << line;
    }
    EXPECT_EQ(pass->GetFirstFrameTime().GetMillisecondOfDay(), fixtures::HrptLineMs(plan.pass, 0));
    EXPECT_EQ(pass->GetLastFrameTime().GetMillisecondOfDay(), fixtures::HrptLineMs(plan.pass, 119));

    // Importing again: No to the overwrite question leaves the first import alone.
    const auto before = Bytes(out + "/noaa19_pass.info");
    // From here on the answer is 7, which is No. The messages still go to the same log, which was
    // empty until now, so the single entry expected below is the overwrite question.
    importer.m_message = [&](const std::string& text, unsigned) {
        rig.messages.push_back(text);
        return 7;
    };
    // Declining to overwrite is not a failure of the run, so the result is still true.
    ASSERT_TRUE(importer.RunImport({0}));
    ASSERT_EQ(rig.messages.size(), 1u);
    EXPECT_NE(rig.messages[0].find("already exists"), std::string::npos);
    EXPECT_EQ(Bytes(out + "/noaa19_pass.info"), before);
}

// The copy's bytes reach the disk while it still has its temporary name, and
// the folder after the rename: a power cut soon after an import cannot leave
// an empty copy under the final name.
TEST(DundeeImporter, TheCopyIsOnDiskBeforeItTakesItsName)
{
    const std::string in = Fresh("dundee-sync-in"), out = Fresh("dundee-sync-out");
    ASSERT_TRUE(fixtures::WriteDundeeRecording(in, SmallPlan(40), nullptr));
    const std::string copy = out + "/noaa19_pass.dat";
    // One entry for each time something is handed to the disk: its path, whether the final name
    // existed at that moment, and the size it had. The order of the entries is the order of the
    // calls, which is what the checks below rest on.
    struct Sync {
        std::string path;
        bool copyThere;
        uintmax_t size;
    };
    std::vector<Sync> syncs;
    plat::SetDiskSyncObserverForTests([&](const std::string& path) {
        std::error_code error;
        // Folders are reported too and have no file size, so they are recorded with 0.
        const uintmax_t size = fs::is_regular_file(path, error) ? fs::file_size(path, error) : 0;
        syncs.push_back({path, fs::exists(copy), size});
    });
    ImporterRig rig;
    CDundeeImporter importer;
    rig.Attach(importer, in, out);
    importer.Refresh();
    ASSERT_EQ(importer.GetSourceList().size(), 1u);
    // The result is kept and checked only after the observer has been removed. A failing ASSERT
    // leaves the function at once, and the observer would then still refer to local variables that
    // are gone.
    const bool imported = importer.RunImport({0});
    plat::SetDiskSyncObserverForTests(nullptr);
    ASSERT_TRUE(imported);
    ASSERT_TRUE(fs::exists(copy));
    const uintmax_t size = fs::file_size(copy);
    ASSERT_GT(size, 0u);
    // Looks for a file in the output folder under another name than the final one that already had
    // the full size of the copy. An entry with a smaller size would mean that bytes were still to
    // come.
    const auto temporary = std::find_if(syncs.begin(), syncs.end(), [&](const Sync& s) {
        return s.path.rfind(out + "/", 0) == 0 && s.path != copy && s.size == size;
    });
    ASSERT_NE(temporary, syncs.end()) << "the copy was never handed to the disk under its temporary name";
    EXPECT_FALSE(temporary->copyThere);
    // The search starts at the entry just found, so a folder handed over earlier does not count.
    // The folder is compared with equivalent because the same folder can be spelled in different
    // ways; the error code keeps a path that has since vanished from throwing.
    EXPECT_TRUE(std::any_of(temporary, syncs.end(), [&](const Sync& s) {
        std::error_code error;
        return s.copyThere && fs::equivalent(s.path, out, error);
    })) << "the folder was not handed to the disk after the rename";
}

// A destination that refuses frames part way (here a file size limit, as a
// full disk would) stops the pass with a message: no copy, information file
// or temporary is left to pass for the recording.
TEST(DundeeImporter, ACopyCutShortIsReportedAndLeavesNothing)
{
    const std::string in = Fresh("dundee-full-in"), out = Fresh("dundee-full-out");
    ASSERT_TRUE(fixtures::WriteDundeeRecording(in, SmallPlan(200), nullptr)); // 4.4 MB of frames
    // The limit would hold for the whole process, so the import runs in a child. Its outcome comes
    // back as a number: 1 for a wrong list or a failed run, 2 for wrong messages, 3 for a wrong
    // summary and 0 for success.
    const int result = testutil::RunInChild(
        [&] {
            ImporterRig rig;
            CDundeeImporter importer;
            rig.Attach(importer, in, out);
            importer.Refresh();
            // RunImport is expected to return true even though the pass fails. The failure shows
            // in the message and in the summary, not in the result.
            if (importer.GetSourceList().size() != 1 || !importer.RunImport({0}))
                return 1;
            if (rig.messages.size() != 1 ||
                rig.messages[0] != "The destination file \"noaa19_pass.dat\" could not be written.")
                return 2;
            return importer.GetImportSummary().find("0 passes") == 0 ? 0 : 3;
        },
        3u << 20);
    // The limit of 3 << 20 is 3145728 bytes, while 200 frames of 22180 bytes need 4436000. Writing
    // therefore starts normally and breaks off after about 141 frames, with a partial file to be
    // removed.
    EXPECT_EQ(result, 0);
    EXPECT_EQ(fs::directory_iterator(out) == fs::directory_iterator(), true)
        << "the output folder keeps " << fs::directory_iterator(out)->path();
}

// A preview that cannot be written leaves the pass without its information
// file, so no list would show it: the user is told, and the run does not
// count it as imported.
TEST(DundeeImporter, APreviewThatCannotBeWrittenIsReportedAndThePassNotCounted)
{
    const std::string in = Fresh("dundee-preview-in"), out = Fresh("dundee-preview-out");
    ASSERT_TRUE(fixtures::WriteDundeeRecording(in, SmallPlan(40), nullptr));
    fs::create_directory(out + "/noaa19_pass preview.png"); // nothing can be written under that name
    ImporterRig rig;
    CDundeeImporter importer;
    rig.Attach(importer, in, out);
    importer.Refresh();
    ASSERT_TRUE(importer.RunImport({0}));
    EXPECT_EQ(rig.messages,
              std::vector<std::string>{"The preview \"" + out + "/noaa19_pass preview.png\" could not be written."});
    EXPECT_FALSE(fs::exists(out + "/noaa19_pass.info"));
    // Searching backwards from position 0 can match only at the very start, so this asks whether
    // the summary begins with "0 passes".
    EXPECT_EQ(importer.GetImportSummary().rfind("0 passes", 0), 0u) << importer.GetImportSummary();
}

TEST(DundeeImporter, SameAsSourceIndexesTheRecordingInPlace)
{
    const std::string in = Fresh("dundee-same");
    ImporterRig rig;
    auto plan = SmallPlan(30);
    plan.pass.bigEndian = true;
    ASSERT_TRUE(fixtures::WriteDundeeRecording(in, plan, nullptr));
    CDundeeImporter importer;
    rig.Attach(importer, in, "");
    importer.m_settings.m_outputPurge = true; // ignored without another folder
    importer.Refresh();
    ASSERT_TRUE(importer.RunImport({0}));
    auto loaded = LoadInfoFile(in + "/noaa19_pass.info", 0);
    auto* pass = dynamic_cast<CHRPTFile*>(loaded.get());
    ASSERT_NE(pass, nullptr);
    // Without a copy no bytes are swapped, so the pass keeps the byte order of the recording; in
    // an import to another folder the same recording would end up low byte first.
    EXPECT_EQ(pass->IsBigEndian(true), 1);
    // The header unit stays in the file, so line n is unit n + 1.
    ASSERT_EQ(pass->GetLineIndex().size(), 30u);
    for (int line = 0; line < 30; ++line)
        EXPECT_EQ(pass->GetLineIndex()[line], line + 1);
    plat::File raw;
    ASSERT_TRUE(raw.Open(pass->GetPath(), plat::File::modeRead));
    auto frame = pass->CreateEmptyFrame();
    ASSERT_TRUE(pass->ReadScanLine(raw, 29, *frame));
    CHRPTTimeCode code;
    ASSERT_TRUE(frame->GetTimeCode(code));
    EXPECT_EQ(code.GetMillisecondOfDay(), fixtures::HrptLineMs(plan.pass, 29));
    EXPECT_TRUE(fs::exists(in + "/noaa19_pass.dat"));
}

// An archived entry is whole or absent: a pass whose overlay is switched off
// or cannot be drawn is still listed, and a cancelled pass leaves nothing.
TEST(DundeeImporter, EntryIsCompleteWithoutOverlayAndAbsentWhenCancelled)
{
    // Counts the progress calls and reports a cancel once there have been more than limit of them.
    // A limit of 0 never cancels, so the same object serves the cases that run to the end.
    struct CancelAfter : plat::IProgressNotification {
        int calls = 0, limit = 0;
        void OnProgress(double) override { ++calls; }
        bool IsCancelled() override { return limit > 0 && calls > limit; }
    };
    struct Case {
        const char* what;
        bool overlays;
        bool blockOverlay; // a folder sits where the overlay file would go
        int cancelAfter;
        std::vector<std::string> files;
    } cases[] = {
        {"overlays off", false, false, 0,
         {"noaa19_pass preview.nav", "noaa19_pass preview.png", "noaa19_pass.dat", "noaa19_pass.info"}},
        {"overlay cannot be written", true, true, 0,
         {"noaa19_pass preview.nav", "noaa19_pass preview.nmf/mine", "noaa19_pass preview.png", "noaa19_pass.dat",
          "noaa19_pass.info"}},
        {"cancelled among the frames", true, false, 20, {}},
    };
    const std::string in = Fresh("entry-in");
    ASSERT_TRUE(fixtures::WriteDundeeRecording(in, SmallPlan(60), nullptr));
    for (const Case& c : cases) {
        const std::string out = Fresh("entry-out");
        if (c.blockOverlay) {
            // The folder has a file in it, so it cannot simply be replaced by the overlay. The
            // expected list includes that file: a failed overlay must not cost the user anything
            // found under its name.
            fs::create_directories(out + "/noaa19_pass preview.nmf");
            std::ofstream(out + "/noaa19_pass preview.nmf/mine") << "mine";
        }
        ImporterRig rig;
        CDundeeImporter importer;
        rig.Attach(importer, in, out);
        importer.m_settings.m_previewOverlays.m_enabled = c.overlays;
        CancelAfter progress;
        progress.limit = c.cancelAfter;
        // Attached before the scan, so any progress reported by Refresh counts towards the limit
        // as well.
        importer.m_progress = &progress;
        importer.Refresh();
        ASSERT_TRUE(importer.RunImport({0})) << c.what;
        std::vector<std::string> files;
        // Only files are compared, with paths relative to the output folder. They are sorted
        // because a directory is listed in no particular order, and the expected lists are in
        // sorted order.
        for (auto& e : fs::recursive_directory_iterator(out))
            if (e.is_regular_file())
                files.push_back(fs::relative(e.path(), out).string());
        std::sort(files.begin(), files.end());
        EXPECT_EQ(files, c.files) << c.what;
        if (!c.files.empty()) {
            auto loaded = LoadInfoFile(out + "/noaa19_pass.info", 0);
            auto* pass = dynamic_cast<CHRPTFile*>(loaded.get());
            ASSERT_NE(pass, nullptr) << c.what;
            EXPECT_EQ(pass->GetLineIndex().size(), 60u);
        }
    }
}

// Which frames the line map takes, for sequences of time codes (day, ms).
TEST(HRPTImporter, LineMapFollowsRunsOfThreeConsecutiveFrames)
{
    // Time of line n on day 75 at six lines a second, rounded to the nearest millisecond: n = 1
    // gives (1000 + 3) / 6 = 167, n = 2 gives 333 and n = 3 gives 500 after the start.
    const auto L = [](int n) { return std::pair<int, int>(75, 34212000 + (n * 1000 + 3) / 6); };
    struct Case {
        const char* what;
        std::vector<std::pair<int, int>> codes;
        std::map<int, int> map; // line -> frame
    } cases[] = {
        {"a clean run", {L(0), L(1), L(2), L(3)}, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
        {"two frames are no run", {L(0), L(1)}, {}},
        {"a repeated code breaks the run",
         {L(0), L(1), L(2), L(2), L(3), L(4), L(5)},
         {{0, 0}, {1, 1}, {2, 3}, {3, 4}, {4, 5}, {5, 6}}},
        {"an implausible code breaks the run",
         {L(0), L(1), L(2), {400, 5}, L(4), L(5), L(6), L(7)},
         {{0, 0}, {1, 1}, {2, 2}, {4, 4}, {5, 5}, {6, 6}, {7, 7}}},
        {"a jump after a run maps nothing over it",
         {L(0), L(1), L(2), L(3), L(6), L(7), L(8), L(9)},
         {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {6, 4}, {7, 5}, {8, 6}, {9, 7}}},
        {"a first run later in the recording",
         {{400, 0}, L(5), L(9), L(10), L(11), L(12)},
         {{0, 2}, {1, 3}, {2, 4}, {3, 5}}},
        {"zero codes map every frame but the first", {{-1, 0}, {-1, 0}, {-1, 0}, {-1, 0}}, {{1, 1}, {2, 2}, {3, 3}}},
        {"day roll-over keeps the run",
         {{366, 86399667}, {366, 86399833}, {1, 0}, {1, 167}},
         {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
    };
    for (const Case& c : cases) {
        const std::string in = Fresh("timecodes");
        auto plan = SmallPlan(static_cast<int>(c.codes.size()));
        // Without a header unit the position of a frame in the file is also its index in codes, so
        // the frame numbers in the expected maps can be read straight off the sequences.
        plan.headerUnit = false;
        for (size_t i = 0; i < c.codes.size(); ++i) {
            plan.frameLines.push_back(static_cast<int>(i));
            // Frame i is written with the day and millisecond of case entry i in place of its
            // regular time. The position, not the line number, selects the frame.
            plan.timeOverrides.push_back({i, c.codes[i].first, c.codes[i].second});
        }
        ASSERT_TRUE(fixtures::WriteDundeeRecording(in, plan, nullptr));
        ImporterRig rig;
        CDundeeImporter importer;
        rig.Attach(importer, in, "");
        importer.Refresh();
        ASSERT_EQ(importer.GetSourceList().size(), 1u);
        std::string folder = in;
        // ImportFile is called directly because the line map is read from the object it returns.
        // The source then has to be closed here, and this is done before the result is checked so
        // that a failing case does not leave it open.
        auto imported = importer.ImportFile(importer.GetSourceList()[0].get(), folder);
        importer.CloseSource();
        ASSERT_TRUE(imported) << c.what;
        std::map<int, int> map(imported->GetLineMap().begin(), imported->GetLineMap().end());
        EXPECT_EQ(map, c.map) << c.what;
    }
}

// The preview of a northbound pass is drawn from its bottom row up and each row from right to
// left, so that it shows the north at the top as the imported image will; a southbound pass is
// drawn as it was received. A row shows the first line used that falls in it (for row 0 line 3,
// the first frame read after the run of three that fixed the pass's first time), every eighth
// sample of AVHRR channels 1, 2 and 4 as red, green and blue, each count divided by 4.
TEST(HRPTImporter, PreviewRowsOfANorthboundPassAreMirrored)
{
    // Overrides the import of a single file to get hold of the preview, which is copied as soon as
    // the base class has finished the pass. RunImport reaches this through the virtual call, so
    // the rest of the run is unchanged.
    struct PreviewKeeper : CDundeeImporter {
        plat::Dib kept;
        std::unique_ptr<CPolarOrbiterFile> ImportFile(CPolarOrbiterFile* file, std::string& folder) override
        {
            auto imported = CDundeeImporter::ImportFile(file, folder);
            kept = GetPreviewBitmap();
            return imported;
        }
    };
    for (const bool northbound : {false, true}) {
        SCOPED_TRACE(northbound ? "northbound" : "southbound");
        const std::string in = Fresh("preview-rows");
        const auto plan = SmallPlan(40);
        ASSERT_TRUE(fixtures::WriteDundeeRecording(in, plan, nullptr));
        ImporterRig rig;
        PreviewKeeper importer;
        rig.Attach(importer, in, "");
        importer.Refresh();
        ASSERT_EQ(importer.GetSourceList().size(), 1u);
        // The direction is set on the listed file, after the scan has chosen one, so both rounds
        // use the same recording and differ only in how it is drawn. 4 is northbound and 5
        // southbound.
        importer.GetSourceList()[0]->SetPassDirection(northbound ? 4 : 5);
        ASSERT_TRUE(importer.RunImport({0}));
        const plat::Dib& preview = importer.kept;
        ASSERT_EQ(preview.GetWidth(), 256);
        ASSERT_EQ(preview.GetHeight(), 680);
        // The 40 lines fill five rows of eight lines each. Row r counts from the end where drawing
        // starts: the top for southbound, and row 679 at the bottom for northbound.
        for (int r = 0; r < 5; ++r) {
            const int line = r == 0 ? 3 : 8 * r;
            const int row = northbound ? 679 - r : r;
            for (int column : {0, 1, 77, 255}) {
                // A line has 2048 samples. Southbound columns take samples 0, 8 and so on up to
                // 2040; northbound ones start at 2047 and end at 7, so the two sets are mirrored
                // and share no sample.
                const int sample = northbound ? 2047 - 8 * column : 8 * column;
                const plat::COLORREF c = preview.GetPixelColor(column, row);
                // The scene numbers its channels from 0, so 0, 1 and 3 are channels 1, 2 and 4.
                // Dividing by 4 brings a 10-bit count of up to 1023 into the range of a colour
                // byte: 1023 / 4 = 255.
                EXPECT_EQ(plat::GetRValue(c), fixtures::HrptSceneCount(line, sample, 0, plan.pass) / 4)
                    << row << " " << column;
                EXPECT_EQ(plat::GetGValue(c), fixtures::HrptSceneCount(line, sample, 1, plan.pass) / 4)
                    << row << " " << column;
                EXPECT_EQ(plat::GetBValue(c), fixtures::HrptSceneCount(line, sample, 3, plan.pass) / 4)
                    << row << " " << column;
            }
            // The five rows at the opposite end must still be black. Without this, a preview drawn
            // from both ends, or from the wrong one over leftovers, could pass the checks above.
            // The mask keeps only the three colour bytes.
            for (int column = 0; column < 256; ++column)
                ASSERT_EQ(preview.GetPixelColor(column, northbound ? r : 679 - r) & 0xFFFFFF, 0u)
                    << "row " << (northbound ? r : 679 - r) << " is drawn";
        }
    }
}

TEST(PolarImporter, PurgeRefusesSharedFoldersAndRemovesOnlyEarlierImports)
{
    const std::string in = Fresh("purge-in"), out = Fresh("purge-out");
    ImporterRig rig;
    auto plan = SmallPlan(12);
    ASSERT_TRUE(fixtures::WriteDundeeRecording(in, plan, nullptr));
    CDundeeImporter importer;
    rig.Attach(importer, in, out);
    importer.m_environment.hrptPath = testutil::ScratchDir() + "/archive";
    importer.Refresh();
    // This run fills the output folder with a copy and its side files, which are what the purge at
    // the end has to remove.
    ASSERT_TRUE(importer.RunImport({0}));
    // A run whose purge is refused says so and has no summary: not the last run's.
    ASSERT_EQ(importer.GetImportSummary().rfind("1 pass", 0), 0u) << importer.GetImportSummary();
    importer.m_settings.m_outputToOtherPath = true;
    importer.m_settings.m_outputPurge = true;
    // The archive folder itself becomes the output. Purging it would take other passes with it, so
    // the run must stop before importing anything and return false, unlike a run in which a single
    // pass fails.
    importer.m_settings.m_outputPath = importer.m_environment.hrptPath;
    rig.messages.clear();
    EXPECT_FALSE(importer.RunImport({0}));
    EXPECT_EQ(importer.GetImportSummary(), "");
    ASSERT_EQ(rig.messages.size(), 1u);
    EXPECT_EQ(rig.messages[0].rfind(
                  "The files in \"" + importer.m_environment.hrptPath + "\" cannot be removed", 0),
              0u)
        << rig.messages[0];
    importer.m_settings.m_outputPurge = false;
    importer.m_settings.m_outputPath = out;
    // Files that no import wrote, one at the top and one in a subfolder. The purge must leave
    // both, and the subfolder as well.
    fs::create_directories(out + "/keep");
    std::ofstream(out + "/keep/notes.txt") << "mine";
    std::ofstream(out + "/notes.txt") << "mine";

    std::string home;
    GetSpecialFolder(5, home);
    // None of these may be purged: the root, the user's folder, the folder being imported from,
    // the archive and an empty path. Each refusal has to give a reason, since that is the text the
    // user gets to see.
    for (const std::string& refused : {std::string("/"), home, in, importer.m_environment.hrptPath, std::string()}) {
        importer.m_settings.m_outputPath = refused;
        std::string why;
        EXPECT_FALSE(importer.PurgeOutputFolder(&why)) << refused;
        EXPECT_FALSE(why.empty());
    }
    importer.m_settings.m_outputPath = out;
    std::string why;
    EXPECT_TRUE(importer.PurgeOutputFolder(&why)) << why;
    std::vector<std::string> left;
    for (auto& e : fs::recursive_directory_iterator(out))
        left.push_back(fs::relative(e.path(), out).string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"keep", "keep/notes.txt", "notes.txt"}));
    EXPECT_TRUE(fs::exists(in + "/noaa19_pass.dat"));
}

TEST(QuorumImporter, HeaderUnitsLinesAndElementFile)
{
    // A recording starts with three header units, so ten units hold 7 lines. Fewer than three give
    // 0 and not a negative number, and odd bytes at the end do not count as a line.
    EXPECT_EQ(CQuorumImporter::LinesOfSize(10 * 22180), 7);
    EXPECT_EQ(CQuorumImporter::LinesOfSize(2 * 22180), 0);
    EXPECT_EQ(CQuorumImporter::LinesOfSize(3 * 22180 + 5), 0);

    // Builds one header unit of 16-bit words, low byte first. Word 0 is 0x8000 and word 1 tells
    // the kind. For 0x8100 the time fills words 3 and 4, upper half first. Otherwise texts start
    // at word 3, with one character to a word and a zero word after each text.
    auto unit = [](uint16_t w1, const std::vector<std::string>& texts, uint32_t time) {
        std::vector<uint8_t> u(22180, 0);
        auto put = [&](size_t k, uint16_t w) {
            u[2 * k] = w & 0xFF;
            u[2 * k + 1] = w >> 8;
        };
        put(0, 0x8000);
        put(1, w1);
        size_t k = 3;
        if (w1 == 0x8100) {
            put(3, time >> 16);
            put(4, time & 0xFFFF);
        }
        for (const std::string& t : texts) {
            for (char c : t)
                put(k++, static_cast<uint8_t>(c));
            put(k++, 0);
        }
        return u;
    };
    std::string name, l1, l2;
    fixtures::MakeTwoLineElements(fixtures::Noaa19Elements(24005.3), &name, &l1, &l2);
    TQuorumHeader h;
    // The header is gathered over several calls with the same object: this unit brings the name
    // and the elements, the next one the time. Neither may clear what the other has set.
    EXPECT_TRUE(CQuorumImporter::TakeHeaderUnit(unit(0x8000, {"NOAA 19", l1, l2}, 0).data(), 22180, &h));
    EXPECT_STREQ(h.satelliteName, "NOAA 19");
    EXPECT_EQ(std::string(h.elementText), l1 + "\r\n" + l2);
    EXPECT_TRUE(CQuorumImporter::TakeHeaderUnit(unit(0x8100, {}, 1704447012).data(), 22180, &h));
    EXPECT_EQ(h.startTime, 1704447012u);
    EXPECT_TRUE(h.nameSeen && h.elementsSeen && h.timeSeen);

    // Texts beyond their fields, a text without its end, swapped header words.
    TQuorumHeader refused;
    EXPECT_FALSE(CQuorumImporter::TakeHeaderUnit(unit(0x8000, {std::string(64, 'N'), l1, l2}, 0).data(), 22180,
                                                 &refused));
    EXPECT_FALSE(
        CQuorumImporter::TakeHeaderUnit(unit(0x8000, {"NOAA 19", std::string(200, '1'), std::string(60, '2')}, 0)
                                            .data(),
                                        22180, &refused));
    // Both header words are right, but no zero word follows, so reading the text has to stop at
    // the end of the unit.
    std::vector<uint8_t> endless(22180, 'A');
    endless[0] = 0x00, endless[1] = 0x80, endless[2] = 0x00, endless[3] = 0x80;
    EXPECT_FALSE(CQuorumImporter::TakeHeaderUnit(endless.data(), endless.size(), &refused));
    // With each pair of bytes exchanged, the first word reads 0x0080 instead of 0x8000.
    auto swapped = unit(0x8000, {"NOAA 19", l1, l2}, 0);
    for (size_t i = 0; i + 1 < swapped.size(); i += 2)
        std::swap(swapped[i], swapped[i + 1]);
    EXPECT_FALSE(CQuorumImporter::TakeHeaderUnit(swapped.data(), swapped.size(), &refused));
    // All four refused units were given the same object, so this covers each of them: a refused
    // unit must leave no mark, not even for a text that was fine by itself.
    EXPECT_FALSE(refused.nameSeen || refused.elementsSeen || refused.timeSeen);

    // A recording: the element file goes through a private name and is gone
    // after the scan; the user's own "title.tle" stays as it was.
    const std::string in = Fresh("quorum-in"), out = Fresh("quorum-out");
    fixtures::HrptPassPlan pass;
    pass.lines = 10;
    pass.year = 2024;
    pass.dayOfYear = 5;
    std::ofstream rec(in + "/pass1.N19", std::ios::binary);
    // The third header unit carries neither texts nor time. It is needed all the same, because the
    // frames are expected after exactly three units.
    std::vector<uint8_t> third(22180, 0x55);
    third[0] = 0x00, third[1] = 0x80, third[2] = 0x00, third[3] = 0x82;
    for (const auto& u : {unit(0x8000, {"NOAA 19", l1, l2}, 0), unit(0x8100, {}, 1704447012), third})
        rec.write(reinterpret_cast<const char*>(u.data()), static_cast<std::streamsize>(u.size()));
    for (int line = 0; line < pass.lines; ++line) {
        auto f = fixtures::MakeHrptFrame(pass, line);
        rec.write(reinterpret_cast<const char*>(f.data()), static_cast<std::streamsize>(f.size()));
    }
    // Closed here so that all units are in the file before it is opened again below to append to
    // it. The inner block does the same for the three stray bytes, which must be there when the
    // scan runs.
    rec.close();
    std::ofstream(out + "/pass1.tle") << "the user's own";
    std::ofstream(in + "/random.N01") << "noise";
    {
        std::ofstream(in + "/pass1.N19", std::ios::binary | std::ios::app) << "cut";
    }

    ImporterRig rig;
    CQuorumImporter importer;
    rig.Attach(importer, in, out);
    importer.Refresh();
    ASSERT_EQ(importer.GetSourceList().size(), 1u);
    EXPECT_EQ(importer.GetScanNotes(),
              (std::vector<std::string>{"\"pass1.N19\" ends in an incomplete frame, which is skipped.",
                                        "\"random.N01\" was left out: it has no readable Quorum header (satellite, "
                                        "elements and time)."}));
    auto& file = *importer.GetSourceList()[0];
    EXPECT_EQ(file.GetStartTime(), 1704447012);
    EXPECT_EQ(file.IsBigEndian(true), 0);
    // The file holds 13 whole units and 3 bytes. Less the three header units that makes 10 lines,
    // and the incomplete frame adds none.
    EXPECT_EQ(file.GetLines(std::string(), true), 10);
    EXPECT_EQ(file.GetSatelliteSettings().m_elementLine1, l1);
    std::vector<std::string> outFiles;
    for (auto& e : fs::directory_iterator(out))
        outFiles.push_back(e.path().filename().string());
    // Only the user's file may be left in the output folder after the scan, and the check after
    // this one makes sure that its contents were not touched either.
    EXPECT_EQ(outFiles, std::vector<std::string>{"pass1.tle"});
    std::ifstream mine(out + "/pass1.tle");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(mine), {}), "the user's own");

    // Header units are passed on like frames and counted by the line map.
    ASSERT_TRUE(importer.RunImport({0}));
    auto loaded = LoadInfoFile(out + "/pass1.info", 0);
    ASSERT_TRUE(loaded);
    auto* hrpt = dynamic_cast<CHRPTFile*>(loaded.get());
    ASSERT_TRUE(hrpt);
    // Three header units and ten frames; the stray bytes at the end of the source are not copied.
    EXPECT_EQ(Bytes(out + "/pass1.N19").size(), 13u * 22180u);
    ASSERT_EQ(hrpt->GetLineIndex().size(), 10u);
    EXPECT_EQ(hrpt->GetLineIndex()[0], 3);
    EXPECT_EQ(hrpt->GetLineIndex()[9], 12);
}
