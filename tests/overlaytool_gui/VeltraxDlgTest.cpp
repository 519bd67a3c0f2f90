// The overlay tool's dialog driven through its controls, as a user does:
// choosing, typing and importing, the list, text export, delete with its
// question and the overlay folder.
#include "overlaytool/gui/VeltraxDlg.h"

#include "common/MainLoop.h"
#include "common/TestUtil.h"
#include "controls/ProgressDlg.h"
#include "core/Registry.h"
#include "overlaytool/gui/VeltraxApp.h"
#include "platform/base/Registry.h"
#include "platform/gui/Dialog.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

namespace {

QApplication* App()
{
    static int argc = 1;
    static char name[] = "test_overlaytool_gui";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QApplication(argc, argv);
    return qobject_cast<QApplication*>(QCoreApplication::instance());
}

constexpr const char* kPaths = "Software\\Brellin\\Zelk\\Paths";

// Stands in for the user at every message box, file dialog and the file manager.
struct User {
    User()
    {
        plat::SetMessageBoxHook([this](const std::string& text, const std::string&, unsigned) {
            boxes.push_back(text);
            return answer;
        });
        CVeltraxDlg::SetFileChooser([this](bool open, const std::string&, const std::string&,
                                           const std::string& initial, int*, std::string* chosen) {
            offered.push_back(initial);
            const std::string& pick = open ? openPick : savePick;
            if (pick.empty())
                return false;
            *chosen = pick;
            return true;
        });
    }
    ~User()
    {
        plat::SetMessageBoxHook({});
        CVeltraxDlg::SetFileChooser({});
    }
    std::string Last() const { return boxes.empty() ? std::string() : boxes.back(); }
    std::vector<std::string> boxes, offered;
    std::string openPick, savePick;
    int answer = plat::IDYES;
};

std::vector<std::string> Listed(const CVeltraxDlg& dlg)
{
    std::vector<std::string> names;
    for (int i = 0; i < dlg.m_overlayCombo->count(); ++i)
        names.push_back(dlg.m_overlayCombo->itemText(i).toStdString());
    return names;
}

class VeltraxDlgTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        root = testutil::MakeTempDir("veltrax");
        folder = root + "/overlays";
        std::filesystem::create_directories(folder);
        testutil::WriteFileText(folder + "/Borders.qlo", "x");
        std::filesystem::create_directories(folder + "/Sub.qlo"); // a folder is no overlay
        WriteRegistryString(plat::HKEY_CURRENT_USER, kPaths, "Map overlays path", &folder);
        source = root + "/coast.txt";
        testutil::WriteFileText(source, "LINE,0\n-5.5 50.25\n-5 51\nLINE,0\n170 10\n-170 12\n");
    }
    std::string root, folder, source;
};

TEST_F(VeltraxDlgTest, ImportListExportAndDelete)
{
    User user;
    CVeltraxDlg dlg;
    ASSERT_TRUE(dlg.Create());
    EXPECT_EQ(Listed(dlg), std::vector<std::string>{"Borders"});
    EXPECT_FALSE(dlg.m_importButton->isEnabled());
    EXPECT_FALSE(dlg.m_exportButton->isEnabled());
    EXPECT_FALSE(dlg.m_deleteButton->isEnabled());

    user.openPick = source;
    dlg.m_chooseButton->click();
    EXPECT_EQ(dlg.m_sourceEdit->text().toStdString(), source);
    QTest::keyClicks(dlg.m_sourceEdit, "/typed");
    EXPECT_EQ(dlg.m_sourceEdit->text().toStdString(), source) << "the source is chosen, not typed";
    // A field that takes no typing does not look like one that does.
    EXPECT_TRUE(dlg.m_sourceEdit->isReadOnly());
    EXPECT_EQ(dlg.m_sourceEdit->palette().color(QPalette::Base), dlg.palette().color(QPalette::Window));
    EXPECT_NE(dlg.m_sourceEdit->palette().color(QPalette::Base), dlg.m_nameEdit->palette().color(QPalette::Base));
    EXPECT_EQ(dlg.m_nameEdit->text().toStdString(), "coast");
    // The name the first choice gave stays through a second one.
    user.openPick = root + "/rivers.txt";
    dlg.m_chooseButton->click();
    EXPECT_EQ(dlg.m_nameEdit->text().toStdString(), "coast");
    user.openPick = source;
    dlg.m_chooseButton->click();
    ASSERT_TRUE(dlg.m_importButton->isEnabled());
    dlg.m_importButton->click();
    EXPECT_NE(user.Last().find("was imported to the map overlay \"coast\" successfully"), std::string::npos)
        << user.Last();
    EXPECT_EQ(Listed(dlg), (std::vector<std::string>{"Borders", "coast"}));
    EXPECT_EQ(testutil::ReadFileBytes(folder + "/coast.qlo").size(), 2u * (8 + 2 * 8));

    dlg.m_overlayCombo->setCurrentIndex(1);
    ASSERT_TRUE(dlg.m_exportButton->isEnabled());
    user.savePick = root + "/out/coast.txt";
    std::filesystem::create_directories(root + "/out");
    dlg.m_exportButton->click();
    EXPECT_NE(user.Last().find("was exported to"), std::string::npos) << user.Last();
    EXPECT_EQ(user.offered.back(), root + "/coast.txt"); // proposed beside the last import
    EXPECT_EQ(testutil::ReadFileText(root + "/out/coast.txt"),
              "LINE,0\r\n   -5.500000       50.250000\r\n   -5.000000       51.000000\r\n"
              "LINE,0\r\n  170.000000       10.000000\r\n -170.000000       12.000000\r\n");

    // Delete asks first; No keeps the overlay.
    user.answer = plat::IDNO;
    dlg.m_deleteButton->click();
    EXPECT_NE(user.Last().find("Are you sure you want to delete the map overlay \"coast\"?"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(folder + "/coast.qlo"));
    user.answer = plat::IDYES;
    dlg.m_deleteButton->click();
    EXPECT_FALSE(std::filesystem::exists(folder + "/coast.qlo"));
    EXPECT_EQ(Listed(dlg), std::vector<std::string>{"Borders"});

    // One another program removed: re-listed without a complaint.
    dlg.m_overlayCombo->setCurrentIndex(0);
    std::filesystem::remove(folder + "/Borders.qlo");
    const size_t before = user.boxes.size();
    dlg.m_deleteButton->click();
    EXPECT_EQ(user.boxes.size(), before + 1); // the question only
    EXPECT_TRUE(Listed(dlg).empty());
    EXPECT_FALSE(dlg.m_deleteButton->isEnabled());
    dlg.DestroyWindow();
}

// "Show overlays..." hands the folder to the desktop's opener (xdg-open); when nothing shows it,
// the box says so, why, and where the folder is.
TEST_F(VeltraxDlgTest, ShowOverlaysShowsTheFolderOrSaysWhyAndWhereItIs)
{
    User user;
    CVeltraxDlg dlg;
    ASSERT_TRUE(dlg.Create());
    ASSERT_EQ(dlg.GetOverlayFolder(), folder);
    const std::string savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    const std::string bin = testutil::MakeTempDir("bin");
    setenv("PATH", bin.c_str(), 1);
    const auto waitFor = [](const std::function<bool()>& done) {
        // A finished opener is deleted later, and the test serves events outside any loop of
        // its own: the deletion is delivered by hand.
        return testutil::ServeEventsUntil([&] {
            QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return done();
        });
    };
    const std::string cannot = "The overlays folder could not be shown.\n\n";
    const std::string where = ".\n\nThe overlays folder is " + folder + "; open it in a file manager.";

    // No opener installed.
    dlg.m_showButton->click();
    ASSERT_EQ(user.boxes.size(), 1u);
    EXPECT_EQ(user.boxes[0],
              cannot + "No program to open folders was found (xdg-open is not installed)" + where);

    // One that finds no file manager, as xdg-open says it.
    const std::string opener = bin + "/xdg-open";
    testutil::WriteFileText(
        opener, "#!/bin/sh\necho \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n");
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
    dlg.m_showButton->click();
    EXPECT_TRUE(waitFor([&] { return user.boxes.size() == 2; }));
    ASSERT_EQ(user.boxes.size(), 2u);
    EXPECT_EQ(user.boxes[1], cannot +
                                 "xdg-open ended with status 3 (xdg-open: no method available for opening '" +
                                 folder + "')" + where);

    // One that shows it: no box once it has ended.
    testutil::WriteFileText(opener, "#!/bin/sh\necho \"$1\" > \"" + bin + "/shown\"\n");
    dlg.m_showButton->click();
    EXPECT_TRUE(waitFor([&] { return dlg.findChildren<QProcess*>().empty(); }));
    EXPECT_EQ(testutil::ReadFileText(bin + "/shown"), folder + "\n");
    EXPECT_EQ(user.boxes.size(), 2u);

    // A folder that is not there is not handed on.
    std::filesystem::remove(bin + "/shown");
    std::filesystem::remove_all(folder);
    dlg.m_showButton->click();
    EXPECT_FALSE(std::filesystem::exists(bin + "/shown"));
    setenv("PATH", savedPath.c_str(), 1);
    ASSERT_EQ(user.boxes.size(), 3u);
    EXPECT_EQ(user.boxes[2], cannot + "The folder \"" + folder + "\" does not exist.");
    dlg.DestroyWindow();
}

TEST_F(VeltraxDlgTest, NamesOverwritingAndRefusedImports)
{
    User user;
    CVeltraxDlg dlg;
    ASSERT_TRUE(dlg.Create());
    // A typed name survives later choices.
    dlg.m_nameEdit->setText("Borders");
    user.openPick = source;
    dlg.m_chooseButton->click();
    EXPECT_EQ(dlg.m_nameEdit->text().toStdString(), "Borders");

    // Overwriting asks; No leaves the file as it was.
    user.answer = plat::IDNO;
    dlg.m_importButton->click();
    EXPECT_NE(user.Last().find("A map overlay named \"Borders\" already exists."), std::string::npos);
    EXPECT_EQ(testutil::ReadFileText(folder + "/Borders.qlo"), "x");

    // A name that would leave the folder is refused, nothing written outside it.
    user.answer = plat::IDYES;
    dlg.m_nameEdit->setText("../escape");
    dlg.m_importButton->click();
    EXPECT_NE(user.Last().find("could not be imported"), std::string::npos) << user.Last();
    EXPECT_FALSE(std::filesystem::exists(root + "/escape.qlo"));

    // No extension: refused without reading; random text: refused with the reason, nothing listed.
    const std::string bare = root + "/noextension";
    testutil::WriteFileText(bare, "1 2\n");
    user.openPick = bare;
    dlg.m_chooseButton->click();
    dlg.m_nameEdit->setText("bare");
    dlg.m_importButton->click();
    EXPECT_NE(user.Last().find("could not be imported to the map overlay \"bare\""), std::string::npos);
    testutil::WriteFileText(root + "/junk.txt", "nothing here\n");
    user.openPick = root + "/junk.txt";
    dlg.m_chooseButton->click();
    dlg.m_importButton->click();
    EXPECT_NE(user.Last().find("no usable point"), std::string::npos) << user.Last();
    EXPECT_EQ(Listed(dlg), std::vector<std::string>{"Borders"});
    dlg.DestroyWindow();

    // The choices are remembered for the next run.
    std::string importPath;
    ReadRegistryString(plat::HKEY_CURRENT_USER, "Software\\Brellin\\Veltrax", "Import path", &importPath, "");
    EXPECT_EQ(importPath, root);
}

// The running dialog as a new user meets it: the main program never ran and
// the tool was started from some other folder. The list shows the overlays
// of "Map overlays" beside the program's folder from the start, that folder
// becomes the shared setting, and a chosen source file is imported.
TEST_F(VeltraxDlgTest, RunningDialogListsAtOnceAndImportsAChosenFile)
{
    plat::HKEY key = nullptr;
    ASSERT_EQ(OpenRegistryKey(plat::HKEY_CURRENT_USER, kPaths, &key, nullptr, true), plat::ERROR_SUCCESS);
    DeleteRegistryValue(&key, "Map overlays path");
    plat::RegCloseKey(key);
    const std::string beside = root + "/opt/Map overlays";
    std::filesystem::create_directories(beside);
    testutil::WriteFileText(beside + "/Borders.qlo", "x");
    std::filesystem::create_directories(root + "/opt/program");
    std::filesystem::create_directories(root + "/elsewhere");
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(root + "/elsewhere");
    CVeltraxDlg::SetProgramFolder(root + "/opt/program");

    User user;
    std::vector<std::string> atStart, afterImport;
    std::string name;
    bool importEnabled = false;
    {
        CVeltraxDlg dlg;
        QTimer::singleShot(0, &dlg, [&] {
            atStart = Listed(dlg);
            user.openPick = source;
            dlg.m_chooseButton->click();
            name = dlg.m_nameEdit->text().toStdString();
            importEnabled = dlg.m_importButton->isEnabled();
            dlg.m_importButton->click();
            afterImport = Listed(dlg);
            dlg.m_closeButton->click();
        });
        dlg.DoModal();
    }
    CVeltraxDlg::SetProgramFolder(std::string());
    std::filesystem::current_path(previous);

    EXPECT_EQ(atStart, std::vector<std::string>{"Borders"});
    EXPECT_EQ(name, "coast");
    EXPECT_TRUE(importEnabled);
    EXPECT_NE(user.Last().find("The file \"" + source + "\" was imported to the map overlay \"coast\""),
              std::string::npos)
        << user.Last();
    EXPECT_EQ(afterImport, (std::vector<std::string>{"Borders", "coast"}));
    EXPECT_EQ(testutil::ReadFileBytes(beside + "/coast.qlo").size(), 2u * (8 + 2 * 8));
    std::string value;
    ReadRegistryString(plat::HKEY_CURRENT_USER, kPaths, "Map overlays path", &value, "");
    EXPECT_EQ(value, beside);
}

TEST_F(VeltraxDlgTest, AboutItemOfTheWindowMenuOpensTheAboutBox)
{
    User user;
    QCoreApplication::setApplicationVersion("11.0.0");
    // The program's folder as the build lays it out, with the program's icon.
    CVeltraxDlg::SetProgramFolder(std::string(ZELK_BINARY_DIR) + "/app");
    std::vector<std::string> items;
    std::string caption, program, notice;
    bool closed = false, windowIcon = false;
    QImage aboutIcon;
    {
        CVeltraxDlg dlg;
        QTimer::singleShot(0, &dlg, [&] {
            windowIcon = !dlg.windowIcon().isNull();
            // The window's own menu: what a right click on the dialog shows.
            EXPECT_EQ(dlg.contextMenuPolicy(), Qt::ActionsContextMenu);
            for (QAction* a : dlg.actions())
                items.push_back(a->isSeparator() ? "-" : a->text().toStdString());
            QTimer::singleShot(0, &dlg, [&] {
                auto* about = dynamic_cast<CAboutDlg*>(QApplication::activeModalWidget());
                ASSERT_NE(about, nullptr);
                caption = about->windowTitle().toStdString();
                for (QLabel* l : about->findChildren<QLabel*>())
                    if (!l->pixmap().isNull())
                        aboutIcon = l->pixmap().toImage();
                program = about->GetProgramText();
                notice = about->GetNoticeText();
                for (QPushButton* b : about->findChildren<QPushButton*>())
                    if (b->text() == "OK")
                        b->click();
            });
            ASSERT_NE(dlg.m_aboutAction, nullptr);
            dlg.m_aboutAction->trigger();
            closed = QApplication::activeModalWidget() == &dlg;
            dlg.m_closeButton->click();
        });
        dlg.DoModal();
    }
    QCoreApplication::setApplicationVersion(QString());
    CVeltraxDlg::SetProgramFolder(std::string());
    EXPECT_TRUE(windowIcon) << "no program icon";
    // The about box shows the program's icon (its blue globe), not a stand-in.
    ASSERT_FALSE(aboutIcon.isNull());
    const QColor centre = aboutIcon.pixelColor(aboutIcon.width() * 30 / 64, aboutIcon.height() * 50 / 64);
    EXPECT_TRUE(centre.blue() > 150 && centre.red() < 80) << centre.name().toStdString();
    EXPECT_EQ(items, (std::vector<std::string>{"-", "&About..."}));
    EXPECT_EQ(caption, "About");
    EXPECT_EQ(program, "Brellin Veltrax version 11.0.0");
    EXPECT_NE(notice.find("Brellin"), std::string::npos);
    EXPECT_TRUE(closed) << "OK ends the about box and the tool goes on";
    EXPECT_TRUE(user.boxes.empty());
}

} // namespace

// A long KML import shows how far it is with Cancel beside it; Cancel, or a
// source past the overlay's most points, writes nothing and says so.
TEST_F(VeltraxDlgTest, KmlImportShowsProgressCancelsAndRefusesPastTheBound)
{
    User user;
    // An archive of 20 linked documents of 100 points each.
    std::vector<std::pair<std::string, std::string>> entries{{"doc.kml", ""}};
    std::string links;
    for (int i = 0; i < 20; ++i) {
        const std::string name = "layers/l" + std::to_string(i) + ".kml";
        links += "<NetworkLink><Link><href>" + name + "</href></Link></NetworkLink>";
        std::string coordinates;
        for (int k = 0; k < 100; ++k)
            coordinates += std::to_string(i) + "." + std::to_string(k) + "," + std::to_string(k % 90) + " ";
        entries.emplace_back(name, "<kml><Placemark><LineString><coordinates>" + coordinates +
                                       "</coordinates></LineString></Placemark></kml>");
    }
    entries[0].second = "<kml><Document>" + links + "</Document></kml>";
    const std::string kmz = root + "/tracks.kmz";
    testutil::WriteFileBytes(kmz, testutil::ZipArchive(entries));

    CVeltraxDlg dlg;
    ASSERT_TRUE(dlg.Create());
    user.openPick = kmz;
    dlg.m_chooseButton->click();
    ASSERT_EQ(dlg.m_nameEdit->text().toStdString(), "tracks");

    int shown = 0, highest = 0;
    bool cancel = true, windowDisabled = false;
    std::string status;
    CVeltraxDlg::SetProgressHook([&](CProgressDlg& progress) {
        ++shown;
        windowDisabled = !dlg.isEnabled();
        status = progress.Status()->text().toStdString();
        QObject::connect(progress.Bar(), &QProgressBar::valueChanged, &progress,
                         [&, bar = progress.Bar()](int v) {
                             highest = std::max(highest, v * 100 / bar->maximum());
                             if (cancel && v > 0)
                                 progress.CancelButton()->click();
                         });
    });
    struct Case {
        bool cancel;
        size_t maxPoints;
        std::string box;
        bool written;
    } cases[] = {
        {true, 2000,
         "The import of \"" + kmz + "\" to the map overlay \"tracks\" was cancelled; no overlay was written.",
         false},
        {false, 1999,
         "The file \"" + kmz +
             "\" could not be imported to the map overlay \"tracks\".\n\nThe overlay would hold "
             "more than 1999 points, the most one overlay can hold.",
         false},
        {false, 2000, "The file \"" + kmz + "\" was imported to the map overlay \"tracks\" successfully.",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.box);
        cancel = c.cancel;
        highest = 0;
        dlg.SetMaxPoints(c.maxPoints);
        dlg.m_importButton->click();
        EXPECT_EQ(user.Last(), c.box);
        EXPECT_TRUE(windowDisabled);
        EXPECT_TRUE(dlg.isEnabled());
        EXPECT_EQ(status, "Importing tracks.kmz...");
        EXPECT_GT(highest, 0);
        if (c.cancel) {
            EXPECT_LT(highest, 50);
        }
        if (c.written) {
            EXPECT_GE(highest, 75);
        }
        EXPECT_EQ(std::filesystem::exists(folder + "/tracks.qlo"), c.written);
        // Nothing of a failed import stays in the overlay folder.
        EXPECT_EQ(
            std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()),
            c.written ? 3 : 2);
    }
    EXPECT_EQ(shown, 3);
    EXPECT_EQ(std::filesystem::file_size(folder + "/tracks.qlo"), 20u * (8 + 100 * 8));
    CVeltraxDlg::SetProgressHook({});
}

// The program's start: the application names itself, runs the dialog as its
// only window and, once that closes, answers false so that the program ends.
TEST_F(VeltraxDlgTest, ApplicationRunsTheDialogModallyAndThenEnds)
{
    User user;
    bool shown = false;
    std::vector<std::string> listed;
    // Polled from the dialog's own event loop; the guard drops the poll when
    // the test ends without a dialog.
    QObject guard;
    std::function<void()> atDialog = [&] {
        auto* dlg = dynamic_cast<CVeltraxDlg*>(QApplication::activeModalWidget());
        if (!dlg) {
            QTimer::singleShot(10, &guard, atDialog);
            return;
        }
        shown = dlg->parentWidget() == nullptr;
        listed = Listed(*dlg);
        dlg->EndDialog(plat::IDCANCEL);
    };
    QTimer::singleShot(0, &guard, atDialog);
    CVeltraxApp app("1.2.3");
    EXPECT_FALSE(app.InitInstance());
    EXPECT_TRUE(shown);
    EXPECT_EQ(listed, std::vector<std::string>({"Borders"}));
    EXPECT_EQ(QApplication::applicationName(), "Brellin Veltrax");
    EXPECT_EQ(QApplication::applicationVersion(), "1.2.3");
    EXPECT_EQ(plat::AppTitle(), "Brellin Veltrax");
}
