// File > Import > Dundee standard raw through the main frame of the program:
// the command opens the importer, the user points it at a recording, ticks
// it and imports it into another folder of the archive.
#include "common/CheckImageProbe.h"
#include "common/ScreenSize.h"
#include "common/TestUtil.h"
#include "controls/ThemedControls.h"
#include "core/Registry.h"
#include "core/gui/SettingsDlg.h"
#include "fixtures/DundeeRecording.h"
#include "fixtures/LegacySetFixture.h"
#include "navigation/SatelliteSettings.h"
#include "platform/base/Dib.h"
#include "platform/base/EmfWriter.h"
#include "platform/base/File.h"
#include "platform/base/Picture.h"
#include "platform/gui/Dialog.h"
#include "polar/AcquiredFileInfo.h"
#include "polar/HRPTFile.h"
#include "polar/HRPTFrame.h"
#include "polar/gui/ImportCommands.h"
#include "polar/gui/PolarOrbiterImporterDlg.h"
#include "shell/AppSettings.h"
#include "shell/MainFrame.h"
#include "shell/OstrelApp.h"
#include "shell/ShellTestApp.h"
#include "views/ImageControl.h"

#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

using shelltest::App;

namespace {

// Where a user clicks a row's check box: in the first column, on the row.
QPoint CheckColumnOf(QTreeWidget* list, int row)
{
    const QRect rect = list->visualItemRect(list->topLevelItem(row));
    return {list->header()->sectionViewportPosition(0) + 12, rect.center().y()};
}

// A user's double click: the first click, then the second press arriving as the double click.
void DoubleClick(QWidget* widget, QPoint at)
{
    QTest::mouseClick(widget, Qt::LeftButton, {}, at);
    QTest::mouseDClick(widget, Qt::LeftButton, {}, at);
    QTest::mouseRelease(widget, Qt::LeftButton, {}, at);
}

// A click on a check box's box.
void ClickBox(QCheckBox* box)
{
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
}

bool Ticked(QTreeWidget* list, int row)
{
    return list->topLevelItem(row)->checkState(0) == Qt::Checked;
}

// The HRPT importer the command opened; any other modal window fails the
// test and is closed, so that the command returns.
CHRPTImporterDlg* HRPTImporterOnTop()
{
    QWidget* modal = QApplication::activeModalWidget();
    auto* dialog = qobject_cast<CHRPTImporterDlg*>(modal);
    if (!dialog) {
        ADD_FAILURE() << "the command did not open an HRPT importer";
        if (modal)
            modal->close();
    }
    return dialog;
}

} // namespace

TEST(ImportCommand, DundeeRecordingImportedThroughTheMainFrame)
{
    App();
    const std::string root = testutil::ScratchDir() + "/import-command";
    fs::remove_all(root);
    const std::string source = root + "/recordings", archive = root + "/archive";
    fs::create_directories(source);
    // A home that is there takes the program's locks, as a user's does.
    fs::create_directories(root + "/home");
    setenv("HOME", (root + "/home").c_str(), 1);
    std::vector<std::string> boxes;
    plat::SetMessageBoxHook([&boxes](const std::string& text, const std::string&, unsigned) {
        boxes.push_back(text);
        return static_cast<int>(plat::IDYES);
    });

    fixtures::DundeeRecordingPlan plan;
    // The imported pass and its side files take the mode the user's umask gives a new file.
    const mode_t oldMask = ::umask(027);
    plan.pass.lines = 200;
    plan.pass.bigEndian = true;
    plan.pass.satelliteName = "NOAA 19";
    ASSERT_TRUE(fixtures::WriteDundeeRecording(source, plan, nullptr));

    shelltest::TurnQuorvathAutostartOff();
    auto app = std::make_unique<COstrelApp>();
    app->m_splashDelayMs = 0;
    app->m_updateMimeDatabase = false;
    ASSERT_TRUE(app->InitInstance({}));
    CSatelliteSettings noaa;
    fixtures::SetListedSatellite(noaa, "NOAA 19");
    app->m_satellites->GetSatellites()[app->m_satellites->AllocateId()] = noaa;
    app->m_hrptPath = source;
    RegisterImportCommands(*app);

    CMainFrame* frame = app->GetMainFrame();
    bool enabled = false, checked = false;
    frame->GetCommandState(32910, &enabled, &checked);
    EXPECT_TRUE(enabled);
    frame->GetCommandState(32948, &enabled, &checked); // no DMSP PCI Geomatica exporter in this program
    EXPECT_FALSE(enabled);

    std::string status, caption;
    int listed = -1;
    bool suspended = false;
    QTimer::singleShot(0, [&] {
        auto* dialog = HRPTImporterOnTop();
        if (!dialog)
            return;
        suspended = app->IsAutoUpdateSuspended();
        caption = dialog->windowTitle().toStdString();
        listed = dialog->List()->topLevelItemCount();
        dialog->GetImporter().m_settings.m_outputPath = archive;
        dialog->OtherPathRadio()->setChecked(true);
        QTreeWidget* list = dialog->List();
        // The check column's header shows the small tick of the check column.
        EXPECT_FALSE(list->headerItem()->icon(0).isNull());
        list->topLevelItem(0)->setSelected(true);
        status = dialog->Status()->text().toStdString();
        // The user ticks the recording, changes their mind twice (once with
        // a double click, which counts as two clicks) and ticks it again:
        // "Import" follows the tick every time.
        QWidget* rows = list->viewport();
        const QPoint box = CheckColumnOf(list, 0);
        // The boxes are the check images the settings dialogs build for lists.
        std::vector<QPixmap> checks;
        ASSERT_TRUE(
            CSettingsDlg::CreateCheckImageLists(ClassicCheckBitmap(14, 1), &checks, QImage(), nullptr));
        const QModelIndex cell = list->model()->index(0, 0);
        EXPECT_TRUE(testutil::CellShowsImage(list, cell, checks[0]));
        EXPECT_FALSE(testutil::CellShowsImage(list, cell, checks[1]));
        QTest::mouseClick(rows, Qt::LeftButton, {}, box);
        EXPECT_TRUE(Ticked(list, 0));
        EXPECT_TRUE(testutil::CellShowsImage(list, cell, checks[1]));
        EXPECT_FALSE(testutil::CellShowsImage(list, cell, checks[0]));
        EXPECT_TRUE(dialog->ImportButton()->isEnabled());
        QTest::mouseClick(rows, Qt::LeftButton, {}, box);
        EXPECT_FALSE(Ticked(list, 0));
        EXPECT_FALSE(dialog->ImportButton()->isEnabled());
        DoubleClick(rows, box);
        EXPECT_FALSE(Ticked(list, 0));
        EXPECT_FALSE(dialog->ImportButton()->isEnabled());
        QTest::mouseClick(rows, Qt::LeftButton, {}, box);
        EXPECT_TRUE(Ticked(list, 0));
        EXPECT_TRUE(dialog->ImportButton()->isEnabled());
        // A click beside the check box only selects.
        QTest::mouseClick(rows, Qt::LeftButton, {}, box + QPoint(list->columnWidth(0) + 20, 0));
        EXPECT_TRUE(Ticked(list, 0));
        QTest::mouseClick(dialog->ImportButton(), Qt::LeftButton);
        // A second import into the HRPT archive, which may not be purged: the user
        // is told so, and the first import's summary is not shown again.
        dialog->GetImporter().m_settings.m_outputPath = source;
        dialog->OutputEdit()->setText(QString::fromStdString(source));
        ClickBox(dialog->PurgeCheck());
        EXPECT_TRUE(dialog->PurgeCheck()->isChecked());
        QTest::mouseClick(dialog->ImportButton(), Qt::LeftButton);
        ClickBox(dialog->PurgeCheck());
        dialog->GetImporter().m_settings.m_outputPath = archive;
        dialog->reject();
    });
    frame->OnCommand(32910);

    EXPECT_TRUE(suspended);
    EXPECT_FALSE(app->IsAutoUpdateSuspended());
    EXPECT_EQ(caption, "Dundee standard raw importer");
    EXPECT_EQ(listed, 1);
    EXPECT_EQ(status, "NOAA 19, Southbound, 200 lines");
    EXPECT_EQ(boxes, (std::vector<std::string>{
                         "1 pass with 200 lines imported into " + archive + "; 0 skipped.",
                         "Are you sure you want to remove all existing files in \"" + source +
                             "\" before importing the selected images?",
                         "The files in \"" + source +
                             "\" cannot be removed: choose a folder of its own for the imported images.",
                     }));
    auto loaded = LoadInfoFile(archive + "/noaa19_pass.info", 0);
    auto* pass = dynamic_cast<CHRPTFile*>(loaded.get());
    ASSERT_NE(pass, nullptr);
    for (const char* side : {"png", "nav", "nmf"})
        EXPECT_TRUE(fs::exists(archive + "/noaa19_pass preview." + side)) << side;
    ::umask(oldMask);
    for (const std::string& file : {pass->GetPath(), archive + "/noaa19_pass.info"}) {
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0) << file;
        EXPECT_EQ(st.st_mode & 0777, 0640u) << file;
    }
    ASSERT_EQ(pass->GetLineIndex().size(), 200u);
    plat::File raw;
    ASSERT_TRUE(raw.Open(pass->GetPath(), plat::File::modeRead));
    auto unit = pass->CreateEmptyFrame();
    for (int line : {0, 99, 199}) {
        ASSERT_TRUE(pass->ReadScanLine(raw, line, *unit));
        CHRPTTimeCode code;
        ASSERT_TRUE(unit->GetTimeCode(code));
        EXPECT_EQ(code.GetMillisecondOfDay(), fixtures::HrptLineMs(plan.pass, line));
    }

    // The choices are remembered for the next import.
    plat::HKEY key = nullptr;
    ASSERT_EQ(OpenRegistryKey(plat::HKEY_CURRENT_USER, "Software\\Brellin\\Zelk\\Sticky things\\Dundee standard raw",
                              &key, nullptr, false),
              0);
    uint32_t other = 0;
    ReadRegistryDword(&key, "Output to other path", &other, 0);
    std::string output;
    ReadRegistryString(&key, "Output path", &output, "");
    plat::RegCloseKey(key);
    EXPECT_EQ(other, 1u);
    EXPECT_EQ(output, archive);

    app->ExitInstance();
    app.reset();
    plat::SetMessageBoxHook({});
}

// The source folder may be typed ("~" for the home folder, as in a shell): Enter takes it as a
// chosen one (the list follows) and opens no chooser; a folder that does not exist is refused, as
// the chooser offers none. Close leaves a half-typed folder without a word.
TEST(ImportCommand, TypedSourceFolderIsTakenOnEnter)
{
    App();
    const std::string root = testutil::ScratchDir() + "/import-typed";
    fs::remove_all(root);
    const std::string source = root + "/home/recordings", empty = root + "/empty";
    fs::create_directories(source);
    fs::create_directories(empty);
    setenv("HOME", (root + "/home").c_str(), 1);
    std::vector<std::string> boxes;
    plat::SetMessageBoxHook([&boxes](const std::string& text, const std::string&, unsigned) {
        boxes.push_back(text);
        return static_cast<int>(plat::IDOK);
    });
    fixtures::DundeeRecordingPlan plan;
    plan.pass.lines = 100;
    plan.pass.satelliteName = "NOAA 19";
    ASSERT_TRUE(fixtures::WriteDundeeRecording(source, plan, nullptr));

    shelltest::TurnQuorvathAutostartOff();
    auto app = std::make_unique<COstrelApp>();
    app->m_splashDelayMs = 0;
    app->m_updateMimeDatabase = false;
    ASSERT_TRUE(app->InitInstance({}));
    CSatelliteSettings noaa;
    fixtures::SetListedSatellite(noaa, "NOAA 19");
    app->m_satellites->GetSatellites()[app->m_satellites->AllocateId()] = noaa;
    RegisterImportCommands(*app);

    int before = -1, afterTyped = -1, afterRefused = -1;
    bool closedByClick = false;
    std::string kept, refusedText;
    std::vector<std::string> choosers;
    // A window that opens on Enter is recorded and closed, so that the command returns.
    auto typeAndEnter = [&](QLineEdit* edit, const std::string& text) {
        edit->setFocus();
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(edit, QString::fromStdString(text));
        QTimer::singleShot(0, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal && !qobject_cast<CHRPTImporterDlg*>(modal)) {
                choosers.push_back(modal->windowTitle().toStdString());
                modal->close();
            }
        });
        QTest::keyClick(edit, Qt::Key_Return);
        QApplication::processEvents();
    };
    QTimer::singleShot(0, [&] {
        auto* dialog = HRPTImporterOnTop();
        if (!dialog)
            return;
        typeAndEnter(dialog->InputEdit(), empty);
        before = dialog->List()->topLevelItemCount();
        typeAndEnter(dialog->InputEdit(), "~/recordings/");
        afterTyped = dialog->List()->topLevelItemCount();
        kept = dialog->GetImporter().m_settings.m_inputPath;
        typeAndEnter(dialog->InputEdit(), root + "/none");
        afterRefused = dialog->List()->topLevelItemCount();
        refusedText = dialog->InputEdit()->text().toStdString();
        dialog->InputEdit()->setFocus();
        QTest::keyClicks(dialog->InputEdit(), "/half");
        for (QPushButton* b : dialog->findChildren<QPushButton*>())
            if (b->text() == "Close")
                QTest::mouseClick(b, Qt::LeftButton);
        closedByClick = !dialog->isVisible();
        dialog->reject();
    });
    app->GetMainFrame()->OnCommand(32910);

    EXPECT_EQ(choosers, std::vector<std::string>{});
    EXPECT_EQ(before, 0);
    EXPECT_EQ(afterTyped, 1);
    EXPECT_EQ(kept, source);
    EXPECT_EQ(afterRefused, 1);
    EXPECT_EQ(refusedText, source);
    EXPECT_TRUE(closedByClick);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "The folder \"" + root + "/none\" does not exist.");

    app->ExitInstance();
    app.reset();
    plat::SetMessageBoxHook({});
}

namespace {

// What one open of the importer showed.
struct TImporterOpen {
    QRect frame, workArea;
    std::vector<std::string> names, dates, cut, hidden;
    int filled = -1, room = -2;
};

// Opens the importer through the main frame and measures its list: a text is
// cut when the style's margins and the text are wider than its column, hidden
// when its cell ends outside the list's view. narrowBy > 0 is the user making
// the dialog that much narrower before closing it.
TImporterOpen OpenImporterAndMeasure(COstrelApp& app, int narrowBy = 0)
{
    TImporterOpen open;
    QTimer::singleShot(0, [&] {
        auto* dialog = HRPTImporterOnTop();
        if (!dialog)
            return;
        QApplication::processEvents();
        QTreeWidget* list = dialog->List();
        // The style draws a cell's text this far in from either side of the cell.
        const int margin = list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1;
        const QFontMetricsF metrics(list->font());
        for (int row = 0; row < list->topLevelItemCount(); ++row) {
            QTreeWidgetItem* item = list->topLevelItem(row);
            open.names.push_back(item->text(1).toStdString());
            open.dates.push_back(item->text(2).toStdString());
            for (int column : {1, 2, 3}) {
                const std::string text = item->text(column).toStdString();
                const int width = list->columnWidth(column);
                if (std::ceil(metrics.horizontalAdvance(item->text(column))) + 2 * margin > width)
                    open.cut.push_back(text + " in " + std::to_string(width));
                const QRect cell = list->visualItemRect(item);
                const int right = list->header()->sectionViewportPosition(column) + width;
                if (cell.isEmpty() || right > list->viewport()->width())
                    open.hidden.push_back(text + " ends at " + std::to_string(right) + " of " +
                                          std::to_string(list->viewport()->width()));
            }
        }
        // "Name" takes what the other columns leave of the list, less room for a scroll bar.
        open.filled = 0;
        for (int c = 0; c < list->columnCount(); ++c)
            open.filled += list->columnWidth(c);
        open.room = list->contentsRect().width() -
                    list->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list);
        open.frame = dialog->frameGeometry();
        open.workArea = dialog->screen()->availableGeometry();
        if (narrowBy > 0) {
            dialog->resize(dialog->width() - narrowBy, dialog->height());
            QApplication::processEvents();
        }
        dialog->reject();
    });
    app.GetMainFrame()->OnCommand(32910);
    return open;
}

} // namespace

// The importer opened three times on a recording with a long name: it keeps
// the size it took at the first open, the dates and times show whole beside
// the name, and the name whole as well where the screen has room for it; a
// name wider than the screen gives up room to them. Made narrower by the
// user, it opens at that size, the name again giving up the room.
static void ListColumnsShowTheirTextsWhole(size_t titleLength, bool nameFits)
{
    App();
    // The importer opens on this recording's folder at the size it takes itself,
    // not on what an earlier test left in its settings.
    shelltest::ClearRegistry();
    const std::string root = testutil::ScratchDir() + "/import-columns";
    fs::remove_all(root);
    const std::string source = root + "/recordings";
    fs::create_directories(source);
    // A home that is there takes the program's locks, as a user's does.
    fs::create_directories(root + "/home");
    setenv("HOME", (root + "/home").c_str(), 1);
    plat::SetMessageBoxHook([](const std::string&, const std::string&, unsigned) { return int(plat::IDOK); });
    fixtures::DundeeRecordingPlan plan;
    plan.pass.lines = 100;
    plan.pass.satelliteName = "NOAA 19";
    // Monday, December 14, 2026: one of the longer dates a day can have.
    plan.pass.year = 2026;
    plan.pass.dayOfYear = 348;
    plan.title = "noaa19_pass_received_at_the_station_on_the_east_coast_";
    while (plan.title.size() < titleLength)
        plan.title += "and_kept";
    plan.title.resize(titleLength);
    ASSERT_TRUE(fixtures::WriteDundeeRecording(source, plan, nullptr));

    shelltest::TurnQuorvathAutostartOff();
    auto app = std::make_unique<COstrelApp>();
    app->m_splashDelayMs = 0;
    app->m_updateMimeDatabase = false;
    ASSERT_TRUE(app->InitInstance({}));
    ASSERT_TRUE(app->m_floatingWindows) << "the importer remembers its place";
    CSatelliteSettings noaa;
    fixtures::SetListedSatellite(noaa, "NOAA 19");
    app->m_satellites->GetSatellites()[app->m_satellites->AllocateId()] = noaa;
    app->m_hrptPath = source;
    RegisterImportCommands(*app);

    const int narrowBy = 150;
    std::vector<TImporterOpen> opens;
    for (int i = 0; i < 4; ++i)
        opens.push_back(OpenImporterAndMeasure(*app, i == 2 ? narrowBy : 0));
    app->ExitInstance();
    app.reset();
    plat::SetMessageBoxHook({});

    const std::string name = plan.title + ".dat";
    for (size_t i = 0; i < opens.size(); ++i) {
        const TImporterOpen& open = opens[i];
        SCOPED_TRACE("open " + std::to_string(i + 1));
        EXPECT_EQ(open.names, std::vector<std::string>{name});
        EXPECT_EQ(open.dates, std::vector<std::string>{"Mon, Dec 14, 2026"});
        // Only the name gives up room, and only where the dialog cannot hold it whole.
        std::vector<std::string> cut = open.cut;
        const bool nameCut =
            std::erase_if(cut, [&](const std::string& c) { return c.rfind(name + " in ", 0) == 0; });
        EXPECT_EQ(cut, std::vector<std::string>{});
        EXPECT_EQ(nameCut, !nameFits || i == 3);
        EXPECT_EQ(open.hidden, std::vector<std::string>{});
        EXPECT_EQ(open.filled, open.room);
        EXPECT_TRUE(open.workArea.contains(open.frame)) << open.frame.x() << "," << open.frame.y() << " "
                                                        << open.frame.width() << " x " << open.frame.height();
    }
    ASSERT_EQ(opens.size(), 4u);
    std::string frames;
    for (const TImporterOpen& open : opens)
        frames += " " + std::to_string(open.frame.width()) + " x " + std::to_string(open.frame.height()) +
                  " at " + std::to_string(open.frame.x()) + "," + std::to_string(open.frame.y()) + ";";
    // The second and third opens take the place the first one left; the fourth the narrower one.
    EXPECT_EQ(opens[1].frame, opens[0].frame) << frames;
    EXPECT_EQ(opens[2].frame, opens[0].frame) << frames;
    EXPECT_EQ(opens[3].frame, opens[0].frame.adjusted(0, 0, -narrowBy, 0)) << frames;
    // A name wider than the screen: the dialog grew as far as its monitor's work area lets it.
    if (!nameFits) {
        EXPECT_EQ(opens[0].frame.width(), opens[0].workArea.width());
    }
}

// The name is about 90 characters (fits on either screen) or 250 (fits on neither).
TEST(ImportCommand, ListColumnsShowTheirTextsWholeOnA1366x768Screen)
{
    if (testutil::OnScreen(1366, 768)) {
        ListColumnsShowTheirTextsWhole(90, true);
        ListColumnsShowTheirTextsWhole(250, false);
    }
}

TEST(ImportCommand, ListColumnsShowTheirTextsWholeOnA1600x1000Screen)
{
    if (testutil::OnScreen(1600, 1000)) {
        ListColumnsShowTheirTextsWhole(90, true);
        ListColumnsShowTheirTextsWhole(250, false);
    }
}

// The road the README gives a new user: the sample tool's recording, and a
// program whose satellite list holds only what the tool put there.
TEST(ImportCommand, SampleRecordingImportsOnAFreshInstallation)
{
    App();
    shelltest::ClearRegistry();
    const std::string root = testutil::ScratchDir() + "/sample-road";
    fs::remove_all(root);
    const std::string sample = root + "/sample", archive = root + "/archive";
    std::string out;
    ASSERT_EQ(testutil::RunCommand(std::string(ZELK_BINARY_DIR) + "/tools/make_dundee_recording '" + sample + "'",
                                   &out),
              0)
        << out;
    EXPECT_NE(out.find("NOAA 19 was added to the satellite list"), std::string::npos) << out;
    std::vector<std::string> boxes;
    plat::SetMessageBoxHook([&boxes](const std::string& text, const std::string&, unsigned) {
        boxes.push_back(text);
        return static_cast<int>(plat::IDYES);
    });

    auto app = std::make_unique<COstrelApp>();
    app->m_splashDelayMs = 0;
    app->m_updateMimeDatabase = false;
    ASSERT_TRUE(app->InitInstance({}));
    app->m_hrptPath = sample;
    RegisterImportCommands(*app);
    std::string warning;
    int listed = -1;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<CPolarOrbiterImporterDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        listed = dialog->List()->topLevelItemCount();
        dialog->GetImporter().m_settings.m_outputPath = archive;
        dialog->OtherPathRadio()->setChecked(true);
        dialog->SetAllChecks(true);
        dialog->ImportButton()->click();
        dialog->reject();
    });
    app->GetMainFrame()->OnCommand(32910);
    EXPECT_EQ(listed, 1);
    // The import ends by saying what it did, and nothing else was said.
    EXPECT_EQ(boxes, std::vector<std::string>{"1 pass with 3600 lines imported into " + archive + "; 0 skipped."});
    auto loaded = LoadInfoFile(archive + "/noaa19_pass.info", 0);
    auto* pass = dynamic_cast<CHRPTFile*>(loaded.get());
    ASSERT_NE(pass, nullptr);
    EXPECT_EQ(pass->GetLineIndex().size(), 3600u);
    EXPECT_EQ(std::count(pass->GetLineIndex().begin(), pass->GetLineIndex().end(), -1), 0);
    EXPECT_TRUE(fs::exists(archive + "/noaa19_pass preview.png"));

    app->ExitInstance();
    app.reset();
    plat::SetMessageBoxHook({});
}

// The sample tool asked for its usage, or given what it does not take, says how it is used and
// writes nothing: no folder named after the argument, no satellite in the list.
TEST(ImportCommand, SampleToolSaysHowItIsUsedAndTouchesNothing)
{
    App();
    shelltest::ClearRegistry();
    const std::string root = testutil::ScratchDir() + "/sample-usage";
    fs::remove_all(root);
    fs::create_directories(root);
    struct Case {
        const char* arguments;
        int status;
    };
    for (const Case& c : {Case{"--help", 0}, Case{"-h", 0}, Case{"out --help", 0}, Case{"--quiet out", 2},
                          Case{"", 2}, Case{"out title more", 2}}) {
        SCOPED_TRACE(c.arguments);
        std::string out;
        const int status = testutil::RunCommand("cd '" + root + "' && " + std::string(ZELK_BINARY_DIR) +
                                                    "/tools/make_dundee_recording " + c.arguments + " 2>&1",
                                                &out);
        EXPECT_EQ(status, c.status) << out;
        EXPECT_NE(out.find("usage: "), std::string::npos) << out;
        EXPECT_NE(out.find("<output folder> [title]"), std::string::npos) << out;
        EXPECT_TRUE(fs::is_empty(root));
        CSatelliteSettingsArray satellites;
        satellites.ReadRegistry(plat::HKEY_LOCAL_MACHINE, kZelkSatellitesKey, true);
        EXPECT_TRUE(satellites.GetSatellites().empty());
    }
}

// The legacy sets through File > Import: the quick look is shown with the
// overlay drawn for it, which "Show overlays" hides and shows again.
TEST(ImportCommand, LegacySetShowsItsQuickLookWithItsOverlay)
{
    App();
    shelltest::ClearRegistry();
    const std::string root = testutil::ScratchDir() + "/legacy-dialog";
    fs::remove_all(root);
    fixtures::SetPlan set;
    set.folder = root + "/Arch07";
    fixtures::WriteSet(set);
    fixtures::SetPlan bare;
    bare.folder = root + "/Arch08";
    fixtures::WriteSet(bare);
    plat::Dib look(64, 48, 32);
    look.Fill(plat::RGB(200, 10, 10));
    plat::PictureEncoder::EncodeFile(look, plat::PictureFormat::png, set.folder + "/$RAVEV32.qlk");
    {
        plat::EmfWriter overlay;
        plat::Pen pen;
        pen.colour = plat::RGB(0, 255, 0);
        pen.width = 3;
        overlay.SelectObject(overlay.CreatePen(pen));
        overlay.MoveTo(0, 24);
        overlay.LineTo(64, 24);
        testutil::WriteFileBytes(set.folder + "/$RAVEV32.nmf", overlay.Finish());
    }

    auto app = std::make_unique<COstrelApp>();
    app->m_splashDelayMs = 0;
    app->m_updateMimeDatabase = false;
    ASSERT_TRUE(app->InitInstance({}));
    app->m_hrptPath = root;
    RegisterImportCommands(*app);
    std::string caption;
    std::vector<bool> shown;
    std::vector<int> overlaid;
    QTimer::singleShot(0, [&] {
        auto* dialog = HRPTImporterOnTop();
        if (!dialog)
            return;
        caption = dialog->windowTitle().toStdString();
        QTreeWidget* list = dialog->List();
        ASSERT_EQ(list->topLevelItemCount(), 2);
        CImageControl* preview = dialog->Preview();
        // Green pixels of the overlay line over the red quick look.
        auto green = [&] {
            const QImage picture = preview->grab().toImage();
            int count = 0;
            for (int y = 0; y < picture.height(); ++y)
                for (int x = 0; x < picture.width(); ++x) {
                    const QColor c = picture.pixelColor(x, y);
                    count += c.green() > 150 && c.red() < 100;
                }
            return count;
        };
        for (int row : {1, 0}) {
            const QRect rect = list->visualItemRect(list->topLevelItem(row));
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
            shown.push_back(!preview->isHidden() && preview->GetLoadedWidth() == 64);
        }
        EXPECT_TRUE(dialog->ShowOverlaysCheck()->isChecked());
        ASSERT_NE(preview->GetMetafileOverlay(), nullptr);
        overlaid.push_back(preview->IsMetafileOverlayShown() ? green() : -1);
        ClickBox(dialog->ShowOverlaysCheck());
        overlaid.push_back(preview->IsMetafileOverlayShown() ? -1 : green());
        ClickBox(dialog->ShowOverlaysCheck());
        overlaid.push_back(preview->IsMetafileOverlayShown() ? green() : -1);
        dialog->reject();
    });
    app->GetMainFrame()->OnCommand(32911);
    EXPECT_EQ(caption, "HRPT/CHRPT Sorvent raw importer");
    EXPECT_EQ(shown, (std::vector<bool>{false, true}));
    ASSERT_EQ(overlaid.size(), 3u);
    EXPECT_GT(overlaid[0], 0);
    EXPECT_EQ(overlaid[1], 0);
    EXPECT_EQ(overlaid[2], overlaid[0]);
    app->ExitInstance();
    app.reset();
}
