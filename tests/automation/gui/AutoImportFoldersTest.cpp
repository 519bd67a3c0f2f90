// The automatic import settings dialog's folder fields as a new user meets
// them: they take no typing; a folder chosen with "Choose..." is taken,
// checked, or refused with its reason; the
// warning about files already in a chosen folder says what may happen to
// them; "Test output" says why it is greyed; and a folder of real xRIT
// segments whose slots are incomplete is answered with the missing segments.
#include "automation/XRITAutoImport.h"
#include "automation/gui/AutoImportSettingsDlg.h"
#include "common/TestUtil.h"
#include "common/WhenModal.h"
#include "core/gui/PathDlg.h"
#include "platform/gui/Dialog.h"
#include "shell/ShellTestApp.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTreeWidget>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

using Dlg = CAutoImportSettingsDlg;

// HRPT (code 1) with source "Dish" and its output "NOAA"; no folders set.
std::unique_ptr<Dlg> Open(int32_t type = 1)
{
    CAutoImportSettings settings;
    CAutoImportType& t = settings.m_types[type];
    t.m_code = type;
    auto source = std::make_unique<CAutoImportSource>();
    source->m_name = "Dish";
    auto job = std::make_unique<CAutoImportJob>();
    job->m_name = "NOAA";
    job->m_imageType = type;
    source->m_jobs.push_back(std::move(job));
    t.m_sources.push_back(std::move(source));
    auto dlg = std::make_unique<Dlg>();
    dlg->SetSettings(settings);
    EXPECT_TRUE(dlg->Create());
    return dlg;
}

template <class W> W* Control(QWidget* page, int id)
{
    auto* w = page->findChild<W*>(QString("c%1").arg(id));
    EXPECT_NE(w, nullptr) << "control " << id;
    return w;
}

// Clicks a "Choose..." button and picks the folder in the program's folder
// dialog, doing meanwhile what happens to it while the dialog is open; false
// when the dialog did not come up on that folder.
bool Choose(QWidget* page, int chooseId, const std::string& folder,
            const std::function<void()>& meanwhile = {})
{
    bool picked = false;
    testutil::WhenModal<CPathDlg>([&](CPathDlg* folders) {
        plat::PumpWindowMessages(0);
        folders->SelectPath(folder);
        picked = folders->GetFullPath(folders->Tree()->currentItem()) == folder;
        if (meanwhile)
            meanwhile();
        QTest::mouseClick(folders->OKButton(), Qt::LeftButton);
    });
    QTest::mouseClick(Control<QPushButton>(page, chooseId), Qt::LeftButton);
    return picked;
}

// Answers the "Choose..." buttons in place of the folder dialog, for folders
// it cannot offer, while it lives.
struct StandInChooser {
    explicit StandInChooser(std::string* answer)
    {
        Dlg::SetFolderChooser([answer](int, std::string* folder) {
            *folder = *answer;
            return true;
        });
    }
    ~StandInChooser() { Dlg::SetFolderChooser(nullptr); }
};

const CAutoImportSource& StoredSource(Dlg& dlg)
{
    return *dlg.GetSettings().m_types.begin()->second.m_sources[0];
}

std::string Question(const std::string& folder, const char* risk)
{
    return "Files currently exist in \"" + folder + "\". These files and the contents of any sub-folders may be " +
           risk + ".\n\nAre you sure you want to use this folder?";
}

// The real segments beside the source tree (shared/data/xrit); empty when absent.
std::string RealSegments()
{
    if (const char* env = std::getenv("ZELK_SHARED_DATA")) {
        const fs::path p = fs::path(env) / "xrit";
        return fs::is_directory(p) ? p.string() : std::string();
    }
    std::error_code ec;
    fs::path dir = fs::weakly_canonical(testutil::SourceDir(), ec);
    for (int up = 0; up < 4 && !dir.empty() && dir != dir.parent_path(); ++up, dir = dir.parent_path())
        if (fs::is_directory(dir.parent_path() / "shared" / "data" / "xrit", ec))
            return (dir.parent_path() / "shared" / "data" / "xrit").string();
    return std::string();
}

} // namespace

// The five folder fields only show their folders: typing into one, with the
// field enabled and focused, changes neither the field nor the configuration.
TEST(AutoImportFolders, TheFolderFieldsTakeNoTyping)
{
    shelltest::App();
    shelltest::BoxRecorder boxes;
    auto dlg = Open();
    dlg->show();
    ASSERT_TRUE(dlg->Select(1, 0, -1));
    QWidget* source = dlg->SourcePage();
    Control<QCheckBox>(source, 2185)->setChecked(true);
    for (int id : {1697, 1705, 2186}) {
        QLineEdit* edit = Control<QLineEdit>(source, id);
        ASSERT_TRUE(edit->isEnabled()) << id;
        edit->setFocus();
        QTest::keyClicks(edit, "/data/typed");
        EXPECT_EQ(edit->text().toStdString(), "") << id;
    }
    ASSERT_TRUE(dlg->Select(1, 0, 0));
    QWidget* job = dlg->JobPage();
    Control<QRadioButton>(job, 1703)->setChecked(true);
    Control<QCheckBox>(job, 1293)->setChecked(true);
    Control<QRadioButton>(job, 1682)->setChecked(true);
    for (int id : {1701, 1485}) {
        QLineEdit* edit = Control<QLineEdit>(job, id);
        ASSERT_TRUE(edit->isEnabled()) << id;
        edit->setFocus();
        QTest::keyClicks(edit, "/data/typed");
        EXPECT_EQ(edit->text().toStdString(), "") << id;
    }
    dlg->TransferFromControls();
    const CAutoImportSource& stored = StoredSource(*dlg);
    for (const std::string& folder :
         {stored.m_sourcePath, stored.m_defaultOutputPath, stored.m_defaultArchive.m_path,
          stored.m_jobs[0]->m_outputPath, stored.m_jobs[0]->m_customArchive.m_path})
        EXPECT_EQ(folder, "");
    EXPECT_TRUE(boxes.boxes.empty());
}

// Chosen source folders: each is taken or refused with the reason said, and
// a refused one leaves the stored folder in the field. The folder dialog
// offers only folders that are there, so one that is gone or has become a
// file by the time it is chosen is what it can give wrongly; the stand-in
// gives the rest.
TEST(AutoImportFolders, AChosenSourceFolderIsTakenOrRefusedWithItsReason)
{
    shelltest::App();
    shelltest::BoxRecorder boxes;
    const std::string root = testutil::MakeTempDir("autoimport-chosen");
    const std::string empty = root + "/empty", full = root + "/full", gone = root + "/gone",
                      turned = root + "/turned";
    for (const std::string& folder : {empty, full, gone, turned})
        fs::create_directories(folder);
    std::ofstream(full + "/received.dat") << "x";
    auto dlg = Open();
    dlg->show();
    ASSERT_TRUE(dlg->Select(1, 0, -1));
    QLineEdit* edit = dlg->SourcePathEdit();

    struct TCase {
        std::string folder;
        bool standIn; // answered by the stand-in, not picked in the folder dialog
        std::function<void()> meanwhile;
        std::vector<int> replies;
        std::string box; // empty: no box
        std::string stored;
    };
    const TCase cases[] = {
        {empty, false, {}, {}, "", empty},
        {"received/today", true, {}, {}, "\"received/today\" is not a full path.", empty},
        {gone,
         false,
         [&] { fs::remove(gone); },
         {},
         "The source folder \"" + gone + "\" does not exist.",
         empty},
        {turned,
         false,
         [&] {
             fs::remove(turned);
             std::ofstream(turned) << "x";
         },
         {},
         "\"" + turned + "\" is a file, not a folder.",
         empty},
        {full, false, {}, {plat::IDNO}, Question(full, "deleted"), empty},
        {full, false, {}, {plat::IDYES}, Question(full, "deleted"), full},
        {empty + "/", true, {}, {}, "", empty},
        {"", true, {}, {}, "", ""},
    };
    for (const TCase& c : cases) {
        boxes.boxes.clear();
        boxes.replies = c.replies;
        if (c.standIn) {
            std::string answer = c.folder;
            StandInChooser standIn(&answer);
            Control<QPushButton>(dlg->SourcePage(), 1699)->click();
        } else {
            ASSERT_TRUE(Choose(dlg->SourcePage(), 1699, c.folder, c.meanwhile)) << c.folder;
        }
        if (c.box.empty()) {
            EXPECT_TRUE(boxes.boxes.empty()) << c.folder << ": " << boxes.boxes[0].text;
        } else {
            ASSERT_EQ(boxes.boxes.size(), 1u) << c.folder;
            EXPECT_EQ(boxes.boxes[0].text, c.box);
        }
        EXPECT_EQ(edit->text().toStdString(), c.stored) << c.folder;
        dlg->TransferFromControls();
        EXPECT_EQ(StoredSource(*dlg).m_sourcePath, c.stored) << c.folder;
    }
}

// The output and archive folders may not exist yet (the importer makes
// them); files already in them are said to be at risk of what the importer
// does there, in a whole sentence, whichever button chose them.
TEST(AutoImportFolders, FilesAlreadyInAFolderAreSaidToBeAtRisk)
{
    shelltest::App();
    shelltest::BoxRecorder boxes;
    const std::string root = testutil::MakeTempDir("autoimport-risk");
    const std::string full = root + "/full";
    fs::create_directories(full);
    std::ofstream(full + "/image.qim") << "x";
    auto dlg = Open();
    dlg->show();
    ASSERT_TRUE(dlg->Select(1, 0, -1));
    QWidget* source = dlg->SourcePage();
    Control<QCheckBox>(source, 2185)->setChecked(true);

    // A folder still to be made is taken without a word.
    {
        std::string answer = root + "/new/out";
        StandInChooser standIn(&answer);
        Control<QPushButton>(source, 1706)->click();
    }
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(dlg->GetSettings().m_types.begin()->second.m_sources[0]->m_defaultOutputPath,
              root + "/new/out");
    for (int id : {2187, 1699, 1706})
        ASSERT_TRUE(Choose(source, id, full)) << id;
    ASSERT_EQ(boxes.boxes.size(), 3u);
    EXPECT_EQ(boxes.boxes[0].text, Question(full, "deleted or overwritten"));
    EXPECT_EQ(boxes.boxes[1].text, Question(full, "deleted"));
    EXPECT_EQ(boxes.boxes[2].text, Question(full, "overwritten"));
    dlg->TransferFromControls();
    EXPECT_EQ(StoredSource(*dlg).m_sourcePath, full);
    EXPECT_EQ(StoredSource(*dlg).m_defaultOutputPath, full);
    EXPECT_EQ(StoredSource(*dlg).m_defaultArchive.m_path, full);

    // The output's own folders.
    ASSERT_TRUE(dlg->Select(1, 0, 0));
    QWidget* job = dlg->JobPage();
    Control<QRadioButton>(job, 1703)->setChecked(true);
    Control<QCheckBox>(job, 1293)->setChecked(true);
    Control<QRadioButton>(job, 1682)->setChecked(true);
    boxes.boxes.clear();
    boxes.replies = {plat::IDYES, plat::IDNO};
    ASSERT_TRUE(Choose(job, 1702, full));
    ASSERT_TRUE(Choose(job, 1486, full));
    ASSERT_EQ(boxes.boxes.size(), 2u);
    EXPECT_EQ(boxes.boxes[0].text, Question(full, "overwritten"));
    EXPECT_EQ(boxes.boxes[1].text, Question(full, "deleted or overwritten"));
    dlg->TransferFromControls();
    const CAutoImportJob& stored = *StoredSource(*dlg).m_jobs[0];
    EXPECT_EQ(stored.m_outputPath, full);
    EXPECT_EQ(stored.m_customArchive.m_path, "");
}

// A refused folder never reaches the field, so OK closes the dialog with the
// stored folder as it was.
TEST(AutoImportFolders, OkAfterARefusedFolderKeepsTheStoredOne)
{
    shelltest::App();
    shelltest::BoxRecorder boxes;
    auto dlg = Open();
    dlg->show();
    ASSERT_TRUE(dlg->Select(1, 0, -1));
    {
        std::string answer = "relative";
        StandInChooser standIn(&answer);
        Control<QPushButton>(dlg->SourcePage(), 1699)->click();
    }
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "\"relative\" is not a full path.");
    EXPECT_EQ(dlg->SourcePathEdit()->text().toStdString(), "");
    dlg->OnOK();
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(StoredSource(*dlg).m_sourcePath, "");
}

// "Test output" says why it is greyed until it can run.
TEST(AutoImportFolders, TestOutputSaysWhyItIsGreyed)
{
    shelltest::App();
    shelltest::BoxRecorder boxes;
    const std::string in = testutil::MakeTempDir("autoimport-hint");
    auto dlg = Open();
    dlg->show();
    QPushButton* test = dlg->Button("Test output");
    QLabel* hint = dlg->TestOutputHint();
    ASSERT_TRUE(dlg->Select(1, 0, -1));
    EXPECT_FALSE(test->isEnabled());
    EXPECT_TRUE(hint->isVisible());
    EXPECT_EQ(hint->text().toStdString(), "Select an output to test it.");
    ASSERT_TRUE(dlg->Select(1, 0, 0));
    EXPECT_FALSE(test->isEnabled());
    EXPECT_EQ(hint->text().toStdString(), "Choose the source path of this output's source to test it.");
    EXPECT_EQ(test->toolTip(), hint->text());
    ASSERT_TRUE(dlg->Select(1, 0, -1));
    ASSERT_TRUE(Choose(dlg->SourcePage(), 1699, in));
    ASSERT_TRUE(dlg->Select(1, 0, 0));
    EXPECT_TRUE(test->isEnabled());
    EXPECT_FALSE(hint->isVisible());
    EXPECT_TRUE(boxes.boxes.empty());
}

// Real MSG segments of two channels, neither slot whole: "Test output" says
// that no image is complete and which segments each lacks (an HRV image has
// 24 segments, an IR_108 image 8).
TEST(AutoImportFolders, IncompleteXritSlotsAreNamedWithTheirMissingSegments)
{
    const std::string real = RealSegments();
    if (real.empty()) {
        if (testutil::InCI())
            FAIL() << "shared/data/xrit is missing in CI";
        GTEST_SKIP() << "no real xRIT segments here (shared/data/xrit beside the source tree)";
    }
    shelltest::App();
    shelltest::BoxRecorder boxes;
    const std::string root = testutil::MakeTempDir("autoimport-xrit"), in = root + "/in";
    fs::create_directories(in);
    for (const char* name : {"H-000-MSG2__-MSG2________-HRV______-000012___-201010111400-__",
                             "H-000-MSG2__-MSG2________-IR_108___-000004___-201010111400-__",
                             "H-000-MSG2__-MSG2________-_________-PRO______-201010111400-__",
                             "H-000-MSG2__-MSG2________-_________-EPI______-201010111400-__"})
        fs::copy_file(real + "/" + name, in + std::string("/") + name);
    RegisterAutoImportHandler(&XRITAutoImportHandler());
    auto dlg = Open(CXRITAutoImportHandler::kImageType);
    TAutoImportEnvironment environment;
    environment.workFolder = root + "/work";
    dlg->SetTestEnvironment(environment);
    dlg->show();
    ASSERT_TRUE(dlg->Select(CXRITAutoImportHandler::kImageType, 0, -1));
    ASSERT_TRUE(Choose(dlg->SourcePage(), 1699, in));
    ASSERT_EQ(boxes.boxes.size(), 1u); // the files there may leave it: Yes
    boxes.boxes.clear();
    ASSERT_TRUE(dlg->Select(CXRITAutoImportHandler::kImageType, 0, 0));
    ASSERT_TRUE(dlg->Button("Test output")->isEnabled());
    dlg->Button("Test output")->click();
    UnregisterAutoImportHandler(&XRITAutoImportHandler());
    const std::string report = dlg->GetTestReport();
    EXPECT_EQ(report.rfind("The output \"NOAA\" could not import anything: no xRIT image in \"" + in +
                               "\" is complete: ",
                           0),
              0u)
        << report;
    EXPECT_NE(report.find("HRV image of MSG2 at 2010-10-11 14:00 UTC lacks segments 1-11 and 13-24"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("IR_108 image of MSG2 at 2010-10-11 14:00 UTC lacks segments 1-3 and 5-8"),
              std::string::npos)
        << report;
    EXPECT_EQ(report.find("recording"), std::string::npos) << report;
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, report);
}
