// The automatic import settings dialog's folder fields as a new user meets
// them: a typed folder is taken, checked, or refused with its reason; the
// warning about files already in a chosen folder says what may happen to
// them; "Test output" says why it is greyed; and a folder of real xRIT
// segments whose slots are incomplete is answered with the missing segments.
#include "automation/XRITAutoImport.h"
#include "automation/gui/AutoImportSettingsDlg.h"
#include "common/TestUtil.h"
#include "platform/gui/Dialog.h"
#include "shell/ShellTestApp.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

// Types text into a field and leaves it, as the user does with Tab.
void Type(QLineEdit* edit, const std::string& text)
{
    edit->setText(QString::fromStdString(text));
    emit edit->editingFinished();
}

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

// Typed source folders: each is taken or refused with the reason said, and a
// refused one leaves the stored folder in the field.
TEST(AutoImportFolders, ATypedSourceFolderIsTakenOrRefusedWithItsReason)
{
    shelltest::App();
    shelltest::BoxRecorder boxes;
    const std::string root = testutil::MakeTempDir("autoimport-typed");
    const std::string empty = root + "/empty", full = root + "/full", file = root + "/file.dat";
    fs::create_directories(empty);
    fs::create_directories(full);
    std::ofstream(full + "/received.dat") << "x";
    std::ofstream(file) << "x";
    auto dlg = Open();
    ASSERT_TRUE(dlg->Select(1, 0, -1));
    QLineEdit* edit = dlg->SourcePathEdit();
    EXPECT_FALSE(edit->isReadOnly());

    struct TCase {
        std::string typed;
        std::vector<int> replies;
        std::string box; // empty: no box
        std::string stored;
    };
    const TCase cases[] = {
        {empty + "/", {}, "", empty},
        {"received/today", {}, "\"received/today\" is not a full path. Type the folder from the root, for "
                               "example \"/data/received\".", empty},
        {root + "/missing", {}, "The source folder \"" + root + "/missing\" does not exist.", empty},
        {file, {}, "\"" + file + "\" is a file, not a folder.", empty},
        {full, {plat::IDNO}, Question(full, "deleted"), empty},
        {full, {plat::IDYES}, Question(full, "deleted"), full},
        {"", {}, "", ""},
    };
    for (const TCase& c : cases) {
        boxes.boxes.clear();
        boxes.replies = c.replies;
        Type(edit, c.typed);
        if (c.box.empty()) {
            EXPECT_TRUE(boxes.boxes.empty()) << c.typed << ": " << boxes.boxes[0].text;
        } else {
            ASSERT_EQ(boxes.boxes.size(), 1u) << c.typed;
            EXPECT_EQ(boxes.boxes[0].text, c.box);
        }
        EXPECT_EQ(edit->text().toStdString(), c.stored) << c.typed;
        dlg->TransferFromControls();
        EXPECT_EQ(StoredSource(*dlg).m_sourcePath, c.stored) << c.typed;
    }
}

// The output and archive folders may not exist yet (the importer makes
// them); files already in them are said to be at risk of what the importer
// does there, in a whole sentence, whether typed or chosen.
TEST(AutoImportFolders, FilesAlreadyInAFolderAreSaidToBeAtRisk)
{
    shelltest::App();
    shelltest::BoxRecorder boxes;
    const std::string root = testutil::MakeTempDir("autoimport-risk");
    const std::string full = root + "/full";
    fs::create_directories(full);
    std::ofstream(full + "/image.qim") << "x";
    std::string chosen;
    Dlg::SetFolderChooser([&chosen](int, std::string* folder) {
        *folder = chosen;
        return true;
    });
    auto dlg = Open();
    ASSERT_TRUE(dlg->Select(1, 0, -1));
    QWidget* source = dlg->SourcePage();
    Control<QCheckBox>(source, 2185)->setChecked(true);

    // Typed: a folder still to be made is taken without a word.
    Type(Control<QLineEdit>(source, 1705), root + "/new/out");
    EXPECT_TRUE(boxes.boxes.empty());
    Type(Control<QLineEdit>(source, 2186), full);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, Question(full, "deleted or overwritten"));
    // Chosen with "Choose...".
    boxes.boxes.clear();
    chosen = full;
    Control<QPushButton>(source, 1699)->click();
    Control<QPushButton>(source, 1706)->click();
    ASSERT_EQ(boxes.boxes.size(), 2u);
    EXPECT_EQ(boxes.boxes[0].text, Question(full, "deleted"));
    EXPECT_EQ(boxes.boxes[1].text, Question(full, "overwritten"));
    dlg->TransferFromControls();
    EXPECT_EQ(StoredSource(*dlg).m_sourcePath, full);
    EXPECT_EQ(StoredSource(*dlg).m_defaultOutputPath, full);
    EXPECT_EQ(StoredSource(*dlg).m_defaultArchive.m_path, full);

    // The output's own folders, typed.
    ASSERT_TRUE(dlg->Select(1, 0, 0));
    QWidget* job = dlg->JobPage();
    Control<QRadioButton>(job, 1703)->setChecked(true);
    Control<QCheckBox>(job, 1293)->setChecked(true);
    Control<QRadioButton>(job, 1682)->setChecked(true);
    boxes.boxes.clear();
    boxes.replies = {plat::IDYES, plat::IDNO};
    Type(Control<QLineEdit>(job, 1701), full);
    Type(Control<QLineEdit>(job, 1485), full);
    ASSERT_EQ(boxes.boxes.size(), 2u);
    EXPECT_EQ(boxes.boxes[0].text, Question(full, "overwritten"));
    EXPECT_EQ(boxes.boxes[1].text, Question(full, "deleted or overwritten"));
    dlg->TransferFromControls();
    const CAutoImportJob& stored = *StoredSource(*dlg).m_jobs[0];
    EXPECT_EQ(stored.m_outputPath, full);
    EXPECT_EQ(stored.m_customArchive.m_path, "");
    Dlg::SetFolderChooser(nullptr);
}

// OK with a typed folder that is refused keeps the dialog open on the field.
TEST(AutoImportFolders, OkWithARefusedTypedFolderKeepsTheDialogOpen)
{
    shelltest::App();
    shelltest::BoxRecorder boxes;
    auto dlg = Open();
    dlg->show();
    ASSERT_TRUE(dlg->Select(1, 0, -1));
    dlg->SourcePathEdit()->setText("relative");
    dlg->OnOK();
    EXPECT_TRUE(dlg->isVisible());
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "\"relative\" is not a full path. Type the folder from the root, for example "
                                   "\"/data/received\".");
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
    Type(dlg->SourcePathEdit(), in);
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
    ASSERT_TRUE(dlg->Select(CXRITAutoImportHandler::kImageType, 0, -1));
    Type(dlg->SourcePathEdit(), in);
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
