// The HRPT export dialogs on an imported pass: the lists offer their codes,
// the proposed names follow the naming choice, and "Export as..." writes the
// file the user chose.
#include "common/MainLoop.h"
#include "common/TestUtil.h"
#include "controls/ComboBoxes.h"
#include "controls/ProgressDlg.h"
#include "core/Registry.h"
#include "export/PolarExport.h"
#include "export/gui/EPSLevel0ExportDlg.h"
#include "export/gui/PolarExportDlg.h"
#include "fixtures/DundeeRecording.h"
#include "navigation/SatelliteSettings.h"
#include "platform/gui/Dialog.h"
#include "polar/RawImporters.h"
#include "shell/FrameCommands.h"
#include "shell/OstrelApp.h"
#include "shell/ShellTestApp.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>

namespace fs = std::filesystem;

namespace {

// An archived pass of 60 lines, imported from a Dundee recording; change alters the listed
// satellite it is imported with.
std::string ArchivedPass(const std::function<void(CSatelliteSettings&)>& change = {})
{
    const std::string root = testutil::ScratchDir() + "/export-dialog";
    // Callers share one folder name, so what an earlier test exported or archived is removed
    // first. Otherwise an old file could satisfy a later check that a file exists or has a certain
    // size.
    fs::remove_all(root);
    fs::create_directories(root + "/in");
    fixtures::DundeeRecordingPlan plan;
    // The expected file sizes in the tests rest on this count: 60 raw records, 61 level 1B records
    // and 20 TIP records. Change them together.
    plan.pass.lines = 60;
    plan.pass.satelliteName = "NOAA 19";
    EXPECT_TRUE(fixtures::WriteDundeeRecording(root + "/in", plan, nullptr));
    CSatelliteSettingsArray satellites;
    CSatelliteSettings noaa;
    fixtures::SetListedSatellite(noaa, "NOAA 19");
    fixtures::SetNoaa19Calibration(noaa);
    // What the level 1B export asks of the satellite besides its elements.
    noaa.m_elementFileName = "noaa19.tle";
    noaa.m_tbusFileName = "tbus.txt";
    noaa.m_tbusName = "NOAA 19";
    noaa.m_tbusData = "TBUS 4 KWBC 101200\nAPT PREDICT\nSATELLITNOAA 19\nPART I ...\nPART IV HEADER\n"
                      "   PART IV   12345              240315093012000 0123456\n01234567 07654321\n"
                      "POSITION          M012345678 P065432109 P023456789\nM01234567 M02345678 P07012345\n"
                      "LINE FIVE  M00012345 P00054321 P00000250\n";
    // The change runs after the elements, calibration and TBUS text are set, so it can take any of
    // them away again, and before the copy into the array that the import reads.
    if (change)
        change(noaa);
    satellites.GetSatellites()[0] = noaa;
    CDundeeImporter importer;
    // The importer is given a pointer to the local array, so the array has to stay in scope until
    // RunImport returns.
    importer.m_environment.satellites = &satellites;
    importer.m_settings.m_inputPath = root + "/in";
    importer.m_settings.m_outputPath = root + "/archive";
    importer.m_settings.m_outputToOtherPath = true;
    importer.Refresh();
    // This function returns a string, so a gtest ASSERT, which returns nothing, cannot be used
    // here. A failed import is recorded and the calling test still goes on.
    EXPECT_TRUE(importer.RunImport({0}));
    return root;
}

// Called from inside a dialog's modal loop. It serves events until the dialog has finished looking
// for passes and lists at least one, then has the dialog pick a pass through OnLatest, so the
// caller can read and export at once.
void WaitForPass(CPolarOrbiterExportDlg& dialog)
{
    // Both halves are needed. "Not refreshing" alone would also hold before a search has begun,
    // and a filled list alone could be seen while the search still goes on.
    EXPECT_TRUE(testutil::ServeEventsUntil(
        [&] { return !dialog.IsRefreshing() && dialog.GetPassCombo()->count() > 0; }));
    dialog.OnLatest();
}

} // namespace

TEST(ExportDialogs, RawAndAncillaryExportsOfAnImportedPass)
{
    // The application comes before the first dialog, since Qt cannot construct a widget without
    // one.
    shelltest::App();
    const std::string root = ArchivedPass();
    std::vector<std::string> boxes;
    // The hook stands in for the user: it records each message text and returns an answer at once,
    // so no message box waits for a click in the middle of the script.
    plat::SetMessageBoxHook([&boxes](const std::string& text, const std::string&, unsigned) {
        boxes.push_back(text);
        return static_cast<int>(plat::IDYES);
    });

    CHRPTRawExporterDlg raw;
    raw.SetFolder(root + "/archive");
    std::string proposed, proposedRaw, title;
    bool enabled = false;
    int formats = 0;
    // The script is queued before DoModal and runs once the modal loop serves events. It stores
    // what it sees and the checks follow after DoModal: an ASSERT inside the lambda would leave
    // only the lambda, skip reject, and the modal loop would not end.
    QTimer::singleShot(0, [&] {
        WaitForPass(raw);
        title = raw.windowTitle().toStdString();
        enabled = raw.ExportButton()->isEnabled();
        formats = raw.GetCombo("Format")->count();
        raw.SetValue("File naming", 0);
        raw.SetValue("Format", 0);
        proposedRaw = raw.ProposedPath();
        // Format 0 has just proposed a ".raw" name. Format 1 proposes ".l0" and stays chosen for
        // the export below, which is why the message speaks of a level 0 file.
        raw.SetValue("Format", 1);
        proposed = raw.ProposedPath();
        // ExportTo takes the path as given. The level 0 data go into a file named ".raw", because
        // the extension follows the format only in the proposed name.
        raw.ExportTo(root + "/out.raw");
        raw.reject();
    });
    raw.DoModal();
    EXPECT_EQ(title, "HRPT raw exporter");
    EXPECT_TRUE(enabled);
    EXPECT_EQ(formats, 3);
    // Standard raw and level 0 files of one pass do not take each other's name.
    EXPECT_EQ(fs::path(proposedRaw).filename().string().size(), std::string("20240315_093012.raw").size());
    EXPECT_EQ(fs::path(proposedRaw).extension(), ".raw");
    EXPECT_EQ(fs::path(proposed).extension(), ".l0");
    EXPECT_EQ(fs::path(proposed).stem(), fs::path(proposedRaw).stem());
    // 60 lines at 22192 bytes each make 1331520 bytes, with nothing before or after them.
    EXPECT_EQ(fs::file_size(root + "/out.raw"), 60u * 22192u);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "The HRPT level 0 file was written to \"" + root + "/out.raw\".");
    boxes.clear();

    CHRPTAncillaryDataExporterDlg ancillary;
    ancillary.SetFolder(root + "/archive");
    // The start value is neither a listed type nor the -1 of "nothing chosen", so a script that
    // never ran cannot pass the check below.
    int dataType = -2;
    QTimer::singleShot(0, [&] {
        WaitForPass(ancillary);
        dataType = ancillary.GetValue("Data type");
        ancillary.SetValue("File naming", 2);
        ancillary.ExportTo(root + "/elements.tle");
        // Read after the export on purpose: the folder now comes from the file just written, root
        // + "/elements.tle", and naming choice 2 adds no name, so just root and a slash remain.
        proposed = ancillary.ProposedPath();
        ancillary.reject();
    });
    ancillary.DoModal();
    EXPECT_EQ(dataType, 3); // the first listed type takes the place of -1
    EXPECT_EQ(proposed, root + "/");
    const std::string text = testutil::ReadFileText(root + "/elements.tle");
    // The satellite's name is the title line above the elements: seven characters and a carriage
    // return and line feed make nine.
    EXPECT_EQ(text.substr(0, 9), "NOAA 19\r\n");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "The NORAD two-line elements data were written to \"" + root + "/elements.tle\".");
    plat::SetMessageBoxHook({});
}

TEST(ExportDialogs, Noaa1bAndTIPExportsThroughTheirDialogs)
{
    shelltest::App();
    const std::string root = ArchivedPass();
    std::vector<std::string> boxes;
    plat::SetMessageBoxHook([&boxes](const std::string& text, const std::string&, unsigned) {
        boxes.push_back(text);
        return static_cast<int>(plat::IDOK);
    });

    CHRPTNoaa1bExporterDlg l1b;
    l1b.SetFolder(root + "/archive");
    std::string title, proposed;
    bool enabled = false, cancelledOk = false;
    int statusChanges = 0;
    QTimer::singleShot(0, [&] {
        WaitForPass(l1b);
        title = l1b.windowTitle().toStdString();
        enabled = l1b.ExportButton()->isEnabled();
        l1b.SetValue("Header", 1);
        l1b.SetValue("Byte order", 1);
        l1b.SetValue("File naming", 0);
        proposed = l1b.ProposedPath();
        // The progress window shows while the file is written.
        QTimer watcher;
        // ExportTo does not return until the file is written, but it serves events meanwhile, so
        // this timer can fire during the export. It counts the ticks at which a progress window
        // was visible. That number depends on the machine's speed, so the check below asks only
        // for more than zero.
        QObject::connect(&watcher, &QTimer::timeout, [&] {
            for (CProgressDlg* p : l1b.findChildren<CProgressDlg*>())
                if (p->isVisible())
                    ++statusChanges;
        });
        watcher.start(0);
        l1b.ExportTo(root + "/pass.l1b");
        // Stopped before the second export, so that the count speaks for the completed one alone.
        watcher.stop();
        // Cancel in the progress window: no file and no failure message.
        QTimer::singleShot(0, [&] {
            // This runs inside the second ExportTo, as soon as that call serves events, because
            // the progress window to be cancelled exists only while an export is running.
            for (CProgressDlg* p : l1b.findChildren<CProgressDlg*>())
                p->CancelButton()->click();
        });
        // A cancelled export returns true, as a finished one does. A caller can tell them apart by
        // the missing file and the message, not by the result.
        cancelledOk = l1b.ExportTo(root + "/cancelled.l1b");
        l1b.reject();
    });
    l1b.DoModal();
    EXPECT_EQ(title, "HRPT NOAA level 1B exporter");
    EXPECT_TRUE(enabled);
    // The name is made of two digits each for year, month, day and hour: a pass that starts on
    // 2024-03-15 in the hour from 09:00 gives 24031509. Minutes are not part of it.
    EXPECT_EQ(fs::path(proposed).filename().string(), "24031509.L1B");
    // An ASSERT, because file_size below throws when the file is missing. The first message box,
    // if there was one, is printed as the likely reason.
    ASSERT_TRUE(fs::exists(root + "/pass.l1b")) << (boxes.empty() ? "" : boxes.front());
    // 61 records of 15872 bytes, one more than the pass has lines, follow 512 bytes: 968704 bytes
    // in total.
    EXPECT_EQ(fs::file_size(root + "/pass.l1b"), 512u + 15872u * 61u);
    EXPECT_GT(statusChanges, 0);
    EXPECT_TRUE(cancelledOk);
    EXPECT_FALSE(fs::exists(root + "/cancelled.l1b"));
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0], "The NOAA level 1B file was written to \"" + root + "/pass.l1b\".");
    EXPECT_EQ(boxes[1], "The export was cancelled: no file was written.");
    boxes.clear();

    CHRPTAncillaryDataExporterDlg ancillary;
    ancillary.SetFolder(root + "/archive");
    std::vector<std::string> names;
    QTimer::singleShot(0, [&] {
        WaitForPass(ancillary);
        QComboBox* data = ancillary.GetCombo("Data type");
        for (int i = 0; i < data->count(); ++i)
            names.push_back(data->itemText(i).toStdString());
        // The values of this list are not positions in it. 0 chooses TIP, the fourth entry, while
        // the first entry, the two-line elements, has the value 3.
        ancillary.SetValue("Data type", 0);
        ancillary.ExportTo(root + "/pass.tip");
        ancillary.reject();
    });
    ancillary.DoModal();
    EXPECT_EQ(names, (std::vector<std::string>{"NORAD two-line elements", "TBUS message", "DCS", "TIP",
                                               "Legacy Brellin RPD file", "Legacy Brellin ECF file",
                                               "Legacy Brellin TLE file"}));
    // Of the 60 frames of a KLM spacecraft those of minor frame 1 carry TIP data.
    EXPECT_EQ(fs::file_size(root + "/pass.tip"), 20u * 520u);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "The TIP data were written to \"" + root + "/pass.tip\".");
    plat::SetMessageBoxHook({});
}

// The ancillary dialog's note about data the pass lacks comes and goes without moving the
// buttons or resizing the window.
TEST(ExportDialogs, AncillaryNoteKeepsItsRoom)
{
    shelltest::App();
    // Without the TBUS text the pass lacks one kind of data, so choosing TBUS brings up the note
    // while TIP does not.
    const std::string root = ArchivedPass([](CSatelliteSettings& s) { s.m_tbusData.clear(); });
    CHRPTAncillaryDataExporterDlg ancillary;
    ancillary.SetFolder(root + "/archive");
    QRect withoutNote, withNote;
    QSize hintWithout, hintWith;
    bool shown = false;
    QTimer::singleShot(0, [&] {
        WaitForPass(ancillary);
        // A change of the list only schedules a new layout. Activating it and serving the pending
        // events makes the geometry read next the final one and not that of the previous choice.
        const auto settle = [&] {
            ancillary.layout()->activate();
            QApplication::processEvents();
        };
        ancillary.SetValue("Data type", kAncillaryTIP);
        settle();
        withoutNote = ancillary.ExportButton()->geometry();
        hintWithout = ancillary.sizeHint();
        ancillary.SetValue("Data type", kAncillaryTBUS);
        settle();
        // isVisibleTo asks whether the label itself is hidden within the dialog, whatever the
        // state of the window on the screen.
        shown = ancillary.NoteLabel()->isVisibleTo(&ancillary);
        withNote = ancillary.ExportButton()->geometry();
        hintWith = ancillary.sizeHint();
        ancillary.reject();
    });
    ancillary.DoModal();
    EXPECT_TRUE(shown);
    // The button's place would shift if the note pushed it, and the size hint would grow if the
    // note took room only while shown. The two checks together show that its room is kept free.
    EXPECT_EQ(withNote, withoutNote);
    EXPECT_EQ(hintWith, hintWithout);
}

// The pass's raw frame file in the archive: the largest file there.
static std::string ArchivedFrames(const std::string& root)
{
    std::string largest;
    // The test for an empty name comes first, since file_size of an empty path would throw. Of
    // files equal in size the first one found stays, and an archive without files gives an empty
    // string.
    for (const auto& e : fs::recursive_directory_iterator(root + "/archive"))
        if (e.is_regular_file() && (largest.empty() || e.file_size() > fs::file_size(largest)))
            largest = e.path().string();
    return largest;
}

// TIP of a pass whose last frame was cut short, then of one without a whole frame.
TEST(ExportDialogs, TIPExportSaysWhatItLeftOutAndFailsWithoutAWholeFrame)
{
    shelltest::App();
    const std::string root = ArchivedPass();
    const std::string frames = ArchivedFrames(root);
    ASSERT_FALSE(frames.empty());
    // The file is taken to hold the 60 frames and nothing else, so a sixtieth of it is one frame.
    // The cuts below are made with this length.
    const uintmax_t frameBytes = fs::file_size(frames) / 60;
    // The cuts leave 300 bytes of a frame, which must be well short of a whole one for the test to
    // mean anything.
    ASSERT_GT(frameBytes, 1000u);
    std::vector<std::string> boxes;
    plat::SetMessageBoxHook([&boxes](const std::string& text, const std::string&, unsigned) {
        boxes.push_back(text);
        return static_cast<int>(plat::IDOK);
    });
    // A new dialog is made for each export, so it looks through the archive again and meets the
    // frame file as it was last cut.
    const auto exportTip = [&](const std::string& path) {
        CHRPTAncillaryDataExporterDlg ancillary;
        ancillary.SetFolder(root + "/archive");
        bool ok = false;
        QTimer::singleShot(0, [&] {
            WaitForPass(ancillary);
            ancillary.SetValue("Data type", kAncillaryTIP);
            ok = ancillary.ExportTo(path);
            ancillary.reject();
        });
        ancillary.DoModal();
        return ok;
    };
    // The last frame ends inside its TIP words.
    fs::resize_file(frames, 59 * frameBytes + 300);
    // Leaving out a frame is still a success. The loss is told in the message and not in the
    // result.
    EXPECT_TRUE(exportTip(root + "/short.tip"));
    // The count is 20 as with the full 60 frames, so the frame that was cut was not one of those
    // carrying TIP data.
    EXPECT_EQ(fs::file_size(root + "/short.tip"), 20u * 520u); // minor frame 1 of the 59 whole frames
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "The TIP data were written to \"" + root +
                            "/short.tip\".\n\n1 frame was unreadable or too short and was left out.");
    boxes.clear();

    // No whole frame: a failure that says so, and the old file stays.
    fs::resize_file(frames, 300);
    // The target exists beforehand with known text, so an export that emptied or replaced it
    // before finding no usable frame would be noticed.
    testutil::WriteFileText(root + "/none.tip", "old");
    exportTip(root + "/none.tip");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "The data could not be exported.\n\nNo frame of the pass could be read whole.");
    EXPECT_EQ(testutil::ReadFileText(root + "/none.tip"), "old");
    plat::SetMessageBoxHook({});
}

// A refused level 1B export says why in a sentence of its own and where to put it right.
TEST(ExportDialogs, Noaa1bRefusalSaysWhereToPutItRight)
{
    shelltest::App();
    // The import accepts this calibration type, and ArchivedPass checks that it does. The refusal
    // comes later, from the level 1B export.
    const std::string root = ArchivedPass([](CSatelliteSettings& s) { s.SetCalibrationType(18); });
    std::vector<std::string> boxes;
    plat::SetMessageBoxHook([&boxes](const std::string& text, const std::string&, unsigned) {
        boxes.push_back(text);
        return static_cast<int>(plat::IDOK);
    });
    CHRPTNoaa1bExporterDlg l1b;
    l1b.SetFolder(root + "/archive");
    // Starts as true, the opposite of what is expected, so the check fails if the script never
    // reaches the export.
    bool ok = true;
    QTimer::singleShot(0, [&] {
        WaitForPass(l1b);
        ok = l1b.ExportTo(root + "/refused.l1b");
        l1b.reject();
    });
    l1b.DoModal();
    // Taken off before the checks: a failing ASSERT returns from the test at once, and the hook
    // refers to the local vector.
    plat::SetMessageBoxHook({});
    EXPECT_FALSE(ok);
    EXPECT_FALSE(fs::exists(root + "/refused.l1b"));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0],
              "The NOAA level 1B file could not be exported.\n\nThe calibration was not found or was wrong "
              "type. Check the satellite's name and calibration under File > Import > Satellites... and "
              "import the pass again.");
    // The reasons about the pass's orbit say where elements come from.
    EXPECT_EQ(
        Noaa1bFailureReason(-95, "no two-line elements were found")
            .rfind("No two-line elements were found. The file's orbit comes from the two-line elements", 0),
        0u);
}

// The program's File > Export commands open these dialogs.
TEST(ExportDialogs, MenuCommandsOpenTheirDialogs)
{
    shelltest::App();
    shelltest::ClearRegistry();
    COstrelApp app;
    RegisterExportCommands(app);
    const std::pair<int, std::string> commands[] = {{32934, "HRPT NOAA level 1B exporter"},
                                                    {32974, "HRPT raw exporter"},
                                                    {32977, "HRPT ancillary data exporter"},
                                                    {33007, "AHRPT EPS level 0 exporter"}};
    for (const auto& [id, title] : commands) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(HasFrameCommand(id));
        // Declared inside the loop, so a command that opens nothing leaves it empty and cannot
        // pass with the previous command's title.
        std::string seen;
        QTimer poll;
        int ticks = 0;
        // RunFrameCommand does not return while its modal dialog is open, so this timer looks for
        // the dialog from within that loop. It is recognised as a visible, modal, top-level
        // QDialog, since the command gives no pointer to it.
        QObject::connect(&poll, &QTimer::timeout, [&] {
            QWidget* w = nullptr;
            for (QWidget* top : QApplication::topLevelWidgets())
                if (top->isVisible() && top->isModal() && qobject_cast<QDialog*>(top))
                    w = top;
            // The search ends with the first dialog found or after 500 ticks of 10 ms, about five
            // seconds.
            if (w || ++ticks > 500) {
                poll.stop();
                if (w) {
                    seen = w->windowTitle().toStdString();
                    // Queued, so that the dialog closes after this timer's handler has returned
                    // and not in the middle of it.
                    QMetaObject::invokeMethod(w, "reject", Qt::QueuedConnection);
                }
            }
        });
        poll.start(10);
        EXPECT_TRUE(RunFrameCommand(id, nullptr, app));
        EXPECT_EQ(seen, title);
    }
}

// The raw, ancillary and level 1B dialogs have a base for any polar data type that offers only
// what every type shares; the HRPT dialogs add their lists and the export.
TEST(ExportDialogs, BasesServeAnyDataTypeWithTheSharedListsOnly)
{
    shelltest::App();
    shelltest::ClearRegistry();
    const std::string empty = testutil::ScratchDir() + "/export-bases";
    fs::create_directories(empty);
    struct TSeen {
        std::string title;
        std::map<std::string, int> counts;
        // Starts as true because the test expects false for a folder without passes.
        bool exportEnabled = true;
    };
    // Opens the dialog on the empty folder, reads its title, the length of the named lists and the
    // state of the export button, then closes it by reject. The lists asked for must exist in that
    // dialog.
    const auto open = [&](CPolarOrbiterExportDlg& dialog, std::vector<std::string> lists) {
        TSeen seen;
        dialog.SetFolder(empty);
        QTimer::singleShot(0, [&] {
            seen.title = dialog.windowTitle().toStdString();
            for (const std::string& list : lists)
                seen.counts[list] = dialog.GetCombo(list)->count();
            seen.exportEnabled = dialog.ExportButton()->isEnabled();
            dialog.reject();
        });
        dialog.DoModal();
        return seen;
    };
    const int dmsp = 5;
    CPolarOrbiterRawExporterDlg raw(dmsp, nullptr);
    const TSeen rawSeen = open(raw, {"Format", "Header", "Byte order", "File naming"});
    EXPECT_EQ(rawSeen.title, "DMSP raw exporter");
    // A count of 0 marks a list that is there but is left for a derived dialog to fill. HRPT, for
    // example, offers three formats where the base has none.
    EXPECT_EQ(rawSeen.counts, (std::map<std::string, int>{
                                  {"Format", 0}, {"Header", 0}, {"Byte order", 2}, {"File naming", 0}}));
    EXPECT_FALSE(rawSeen.exportEnabled);

    CPolarOrbiterAncillaryDataExporterDlg ancillary(dmsp, nullptr);
    const TSeen ancillarySeen = open(ancillary, {"Data type", "File naming"});
    EXPECT_EQ(ancillarySeen.title, "DMSP ancillary data exporter");
    EXPECT_EQ(ancillarySeen.counts, (std::map<std::string, int>{{"Data type", 0}, {"File naming", 3}}));

    CPolarOrbiterNoaa1bExporterDlg l1b(dmsp, nullptr);
    const TSeen l1bSeen = open(l1b, {"Header", "Byte order", "File naming"});
    EXPECT_EQ(l1bSeen.title, "DMSP NOAA level 1B exporter");
    EXPECT_EQ(l1bSeen.counts,
              (std::map<std::string, int>{{"Header", 2}, {"Byte order", 2}, {"File naming", 5}}));
    // Whatever the data type, and however often it is opened, it lists HRPT passes only.
    open(l1b, {});
    // After two openings the list still holds its two types once. Adding them anew at each opening
    // would give 231, 234, 231, 234.
    EXPECT_EQ(l1b.GetScanner().GetFileTypes(), (std::vector<int>{231, 234}));

    // Each keeps its settings under its data type's own sticky key.
    for (const std::string suffix : {" raw", " ancillary data", " N1B"}) {
        SCOPED_TRACE(suffix);
        plat::HKEY key = nullptr;
        ASSERT_EQ(OpenRegistryKey(plat::HKEY_CURRENT_USER,
                                  "Software\\Brellin\\Zelk\\Sticky things\\DMSP" + suffix, &key, nullptr,
                                  false),
                  0);
        // The registry was cleared at the start and the dialogs above were closed by reject, so
        // leaving a dialog without exporting still stores its settings.
        EXPECT_TRUE(RegistryValueExists(&key, "Display overlays"));
        EXPECT_TRUE(RegistryValueExists(&key, "File naming"));
        plat::RegCloseKey(key);
    }

    // The raw export starts big-endian, the form other readers of raw HRPT take.
    CPolarOrbiterRawExporterDlgSettings fresh;
    // Both ways to the default are checked: SetDefaults called explicitly, and the constructor
    // alone.
    fresh.SetDefaults();
    EXPECT_EQ(fresh.m_byteOrder, 1);
    EXPECT_EQ(CPolarOrbiterRawExporterDlgSettings().m_byteOrder, 1);

    // A window destroyed without a modal run keeps its choices too.
    {
        CPolarOrbiterRawExporterDlg modeless(dmsp, nullptr);
        modeless.SetFolder(empty);
        ASSERT_TRUE(modeless.Create());
        // 0 differs from the default of 1, so reading 0 back below proves that this choice was
        // stored.
        modeless.SetValue("Byte order", 0);
        modeless.DestroyWindow();
    }
    CPolarOrbiterRawExporterDlgSettings stored;
    ASSERT_TRUE(
        stored.ReadRegistry(plat::HKEY_CURRENT_USER, "Software\\Brellin\\Zelk\\Sticky things\\DMSP raw"));
    EXPECT_EQ(stored.m_byteOrder, 0);

    // A dialog whose window was never made read nothing, so it writes nothing over the stored choices.
    {
        CPolarOrbiterRawExporterDlg unshown(dmsp, nullptr);
        unshown.DestroyWindow();
    }
    CPolarOrbiterRawExporterDlgSettings kept;
    ASSERT_TRUE(
        kept.ReadRegistry(plat::HKEY_CURRENT_USER, "Software\\Brellin\\Zelk\\Sticky things\\DMSP raw"));
    // The dialog without a window held the default 1. Had its DestroyWindow stored that, this
    // would read 1 and the user's 0 would be lost.
    EXPECT_EQ(kept.m_byteOrder, 0);
}

// The dialogs' settings come back from their key as they were stored, and one settings object
// assigned to another carries every value.
TEST(ExportDialogs, SettingsRoundTripAndAssignment)
{
    shelltest::App();
    shelltest::ClearRegistry();
    const std::string keyPath = "Software\\Brellin\\Zelk\\Sticky things\\Export settings test";
    // Takes three objects of one settings class: stored is filled and written, read gets the
    // values through the registry, and assigned gets them through CopyFrom. An ASSERT that fails
    // in here leaves only the lambda, so the checks after each call still run.
    const auto roundTrip = [&](CPolarOrbiterExportDlgSettings& stored, CPolarOrbiterExportDlgSettings& read,
                               CPolarOrbiterExportDlgSettings& assigned) {
        const auto same = [](CPolarOrbiterExportDlgSettings& a, CPolarOrbiterExportDlgSettings& b) {
            // GetChoices gives entries that point at the object's own fields, so one loop can read
            // or set the choices of any settings class without knowing their names. The sizes are
            // compared before the entries are indexed.
            const auto mine = a.GetChoices(), theirs = b.GetChoices();
            if (mine.size() != theirs.size() || a.m_displayOverlays != b.m_displayOverlays ||
                a.m_lastFilePath != b.m_lastFilePath)
                return false;
            for (size_t i = 0; i < mine.size(); ++i)
                if (*mine[i].value != *theirs[i].value)
                    return false;
            return true;
        };
        stored.m_displayOverlays = 0;
        stored.m_lastFilePath = "/data/exports/pass.raw";
        // Each choice gets its own number, 7, 8, 9 and so on, so two choices stored under each
        // other's name would show up as well as one that was not stored.
        int code = 7;
        for (const auto& choice : stored.GetChoices())
            *choice.value = code++;
        ASSERT_TRUE(stored.WriteRegistry(plat::HKEY_CURRENT_USER, keyPath));
        EXPECT_FALSE(same(read, stored));
        // IsEqual returns true right after the field comparison has found a difference, so it must
        // not be used to find out whether settings have changed.
        EXPECT_TRUE(read.IsEqual(stored)) << "no settings class tells a difference by IsEqual";
        ASSERT_TRUE(read.ReadRegistry(plat::HKEY_CURRENT_USER, keyPath));
        EXPECT_TRUE(same(read, stored));
        code = 7;
        for (const auto& choice : read.GetChoices())
            EXPECT_EQ(*choice.value, code++) << choice.name;
        EXPECT_EQ(read.m_lastFilePath, "/data/exports/pass.raw");
        assigned.CopyFrom(stored);
        EXPECT_TRUE(same(assigned, stored));
        // A key without values gives the defaults.
        shelltest::ClearRegistry();
        read.ReadRegistry(plat::HKEY_CURRENT_USER, keyPath);
        // Before this read the object held 7, 8 and so on. Missing values must therefore overwrite
        // what is there with the defaults and not leave it alone.
        for (const auto& choice : read.GetChoices())
            EXPECT_EQ(*choice.value, choice.defaultValue) << choice.name;
        EXPECT_EQ(read.m_displayOverlays, 1);
    };
    {
        CPolarOrbiterRawExporterDlgSettings a, b, c;
        roundTrip(a, b, c);
        EXPECT_EQ((std::pair{b.m_format, b.m_header}), (std::pair{-1, -1}));
    }
    {
        CPolarOrbiterAncillaryDataExporterDlgSettings a, b, c;
        roundTrip(a, b, c);
        // -1 means that nothing is chosen yet. When a dialog opens on a pass, its first listed
        // type takes that place.
        EXPECT_EQ(b.m_dataType, -1);
    }
    {
        CPolarOrbiterNoaa1bExporterDlgSettings a, b, c;
        roundTrip(a, b, c);
    }
    // Settings of another dialog are not taken over.
    CPolarOrbiterRawExporterDlgSettings raw;
    CPolarOrbiterNoaa1bExporterDlgSettings l1b;
    l1b.m_lastFilePath = "/elsewhere";
    // The last file path is a field both classes have, and even that is not copied from an object
    // of another class.
    raw.CopyFrom(l1b);
    EXPECT_TRUE(raw.m_lastFilePath.empty());

    // The EPS level 0 dialog's settings carry their product filter with them.
    CPolarOrbiterEPSLevel0ExporterDlgSettings eps;
    eps.m_displayOverlays = 0;
    eps.m_outputPath = "/data/eps";
    eps.m_filter.AddType("AVHRR", true);
    eps.m_filter.AddType("IASI", false);
    ASSERT_TRUE(eps.WriteRegistry(plat::HKEY_CURRENT_USER, keyPath));
    CPolarOrbiterEPSLevel0ExporterDlgSettings copy;
    copy = eps;
    CPolarOrbiterEPSLevel0ExporterDlgSettings read;
    // The flags are set the opposite way round to the stored ones, so the checks below hold only
    // if reading replaces both.
    read.m_filter.AddType("AVHRR", false);
    read.m_filter.AddType("IASI", true);
    ASSERT_TRUE(read.ReadRegistry(plat::HKEY_CURRENT_USER, keyPath));
    for (const CPolarOrbiterEPSLevel0ExporterDlgSettings* s : {&copy, &read}) {
        EXPECT_EQ(s->m_displayOverlays, 0);
        EXPECT_EQ(s->m_outputPath, "/data/eps");
        auto& filter = const_cast<CFilter&>(s->m_filter);
        EXPECT_TRUE(filter.IsProcessed("AVHRR"));
        EXPECT_FALSE(filter.IsProcessed("IASI"));
    }
}

// "Export as..." proposes the folder of the last exported file and the name of the naming choice,
// made from the pass start in UTC or with the offset the pass was ingested with.
TEST(ExportDialogs, ProposedNamesFollowTheNamingChoice)
{
    shelltest::App();
    shelltest::ClearRegistry();
    const CTime start(1704497400); // 2024-01-05 23:30:00 UTC
    // One hour on top of 23:30 passes midnight, so the offset changes the day as well as the hour
    // and a name that ignored either would differ.
    const CTimeSpan offset(3600);
    CHRPTRawExporterDlg raw;
    CHRPTAncillaryDataExporterDlg ancillary;
    CHRPTNoaa1bExporterDlg l1b;
    for (CPolarOrbiterExportDlg* d : std::initializer_list<CPolarOrbiterExportDlg*>{&raw, &ancillary, &l1b}) {
        // These dialogs are never opened. The pass is described to them directly, and the proposed
        // name needs no window, list or archive.
        d->SetPassDescription("NOAA 19", start, offset);
        // Only the folder of this path is used for the proposal; "old.dat" itself does not come
        // back.
        d->Settings().m_lastFilePath = "/data/exports/old.dat";
    }
    // The type chosen here decides the extension: ".raw" for format 0 and ".tbus" for the TBUS
    // message.
    raw.SetValue("Format", 0);
    ancillary.SetValue("Data type", kAncillaryTBUS);
    const struct {
        CPolarOrbiterExportDlg* dialog;
        int naming;
        const char* name;
    } cases[] = {
        {&raw, 0, "20240105_233000.raw"},  {&raw, 1, "20240106_003000.raw"},
        {&raw, 2, "IMAGE_HRPT"},           {&raw, 3, ""},
        {&ancillary, 0, "20240105_233000.tbus"}, {&ancillary, 1, "20240106_003000.tbus"},
        {&ancillary, 2, ""},               {&l1b, 0, "24010523.L1B"},
        {&l1b, 1, "24010600.L1B"},         {&l1b, 2, "2024-01-05 23-30.L1B"},
        {&l1b, 3, "2024-01-06 00-30.L1B"}, {&l1b, 4, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dialog->metaObject()->className() + std::string(" ") + std::to_string(c.naming));
        // The same number means different things in different dialogs. Choice 2 is a fixed name in
        // the raw dialog, no name in the ancillary one and a spelled-out UTC time in the level 1B
        // one, where choice 1 turns 23:30 UTC into 24010600. The last choice of each proposes the
        // bare folder.
        c.dialog->SetValue("File naming", c.naming);
        EXPECT_EQ(c.dialog->ProposedPath(), std::string("/data/exports/") + c.name);
    }
}
