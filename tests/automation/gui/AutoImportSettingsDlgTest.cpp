// The automatic import settings dialog offscreen: tree editing as a table of
// cases, saved configurations, and the command that stores the result.
#include "automation/gui/AutoImportSettingsDlg.h"

#include "automation/gui/AutomationCommands.h"
#include "common/TestUtil.h"
#include "platform/gui/Dialog.h"
#include "shell/MainFrame.h"
#include "shell/OstrelApp.h"
#include "shell/ShellTestApp.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QTreeWidget>
#include <filesystem>
#include <gtest/gtest.h>

namespace {

QApplication* App()
{
    static int argc = 1;
    static char name[] = "test_automation_gui";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QApplication(argc, argv);
    return qobject_cast<QApplication*>(QCoreApplication::instance());
}

// HRPT (code 1) with sources A (outputs a1, a2) and B (no outputs).
CAutoImportSettings Sample()
{
    CAutoImportSettings settings;
    CAutoImportType& type = settings.m_types[1];
    type.m_code = 1;
    for (const char* name : {"A", "B"}) {
        auto source = std::make_unique<CAutoImportSource>();
        source->m_name = name;
        type.m_sources.push_back(std::move(source));
    }
    for (const char* name : {"a1", "a2"}) {
        auto job = std::make_unique<CAutoImportJob>();
        job->m_name = name;
        type.m_sources[0]->m_jobs.push_back(std::move(job));
    }
    return settings;
}

// The tree of HRPT as text: "A(a1,a2) B()".
std::string Shape(const CAutoImportSettings& settings)
{
    std::string out;
    auto found = settings.m_types.find(1);
    if (found == settings.m_types.end())
        return out;
    for (const auto& s : found->second.m_sources) {
        out += (out.empty() ? "" : " ") + s->m_name + "(";
        for (size_t i = 0; i < s->m_jobs.size(); ++i)
            out += (i ? "," : "") + s->m_jobs[i]->m_name;
        out += ")";
    }
    return out;
}

struct Boxes {
    Boxes()
    {
        plat::SetMessageBoxHook([](const std::string&, const std::string&, unsigned) { return plat::IDYES; });
    }
    ~Boxes() { plat::SetMessageBoxHook({}); }
};

} // namespace

TEST(AutoImportSettingsDlg, TreeEditing)
{
    App();
    Boxes boxes;
    struct Step {
        int source, output;
        std::function<void(CAutoImportSettingsDlg&)> act;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        const char* expected;
    } cases[] = {
        {"add source below", {{0, -1, [](auto& d) { d.OnAddSource(); }}}, "A(a1,a2) New source() B()"},
        {"add output below", {{0, 0, [](auto& d) { d.OnAddOutput(); }}}, "A(a1,New output,a2) B()"},
        {"delete output", {{0, 1, [](auto& d) { d.OnDelete(); }}}, "A(a1) B()"},
        {"delete source", {{0, -1, [](auto& d) { d.OnDelete(); }}}, "B()"},
        {"duplicate output", {{0, 0, [](auto& d) { d.OnDuplicate(); }}}, "A(a1,a1,a2) B()"},
        {"cut output, paste into B",
         {{0, 0, [](auto& d) { d.OnCut(); }}, {1, -1, [](auto& d) { d.OnPaste(); }}},
         "A(a2) B(a1)"},
        {"copy source, paste below B",
         {{0, -1, [](auto& d) { d.OnCopy(); }}, {1, -1, [](auto& d) { d.OnPaste(); }}},
         "A(a1,a2) B() A(a1,a2)"},
        {"move output down", {{0, 0, [](auto& d) { d.OnMove(2); }}}, "A(a2,a1) B()"},
        {"move source to top", {{1, -1, [](auto& d) { d.OnMove(0); }}}, "B() A(a1,a2)"},
        {"move last source down stays", {{1, -1, [](auto& d) { d.OnMove(3); }}}, "A(a1,a2) B()"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CAutoImportSettingsDlg dlg;
        dlg.SetSettings(Sample());
        ASSERT_TRUE(dlg.Create());
        for (const Step& step : c.steps) {
            ASSERT_TRUE(dlg.Select(1, step.source, step.output));
            step.act(dlg);
        }
        dlg.TransferFromControls();
        EXPECT_EQ(Shape(dlg.GetSettings()), c.expected);
    }

    // A name typed on a page reaches the configuration and the tree.
    CAutoImportSettingsDlg dlg;
    dlg.SetSettings(Sample());
    ASSERT_TRUE(dlg.Create());
    dlg.Select(1, 1, -1);
    dlg.NameEdit()->setText("Renamed");
    dlg.Select(1, 0, 0);
    EXPECT_EQ(Shape(dlg.GetSettings()), "A(a1,a2) Renamed()");
}

// Types text into the tree's label editor of the current item and ends the edit with Return.
static bool EditLabel(CAutoImportSettingsDlg& dlg, const QString& text)
{
    QApplication::processEvents();
    auto* editor = dlg.Tree()->viewport()->findChild<QLineEdit*>();
    if (!editor)
        return false;
    editor->setText(text);
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(editor, &enter);
    QApplication::processEvents();
    return true;
}

TEST(AutoImportSettingsDlg, RenameEditsTheTreeItemAndKeepsThePageInStep)
{
    App();
    CAutoImportSettingsDlg dlg;
    dlg.SetSettings(Sample());
    ASSERT_TRUE(dlg.Create());
    dlg.show();

    // "Rename" on a source: its label is edited, the page's other edits survive
    // (a folder chosen with its button included).
    const std::string dish = testutil::MakeTempDir("dish");
    Boxes boxes; // none expected; a stray one must not wait for a user
    dlg.Select(1, 1, -1);
    CAutoImportSettingsDlg::SetFolderChooser([&dish](int, std::string* folder) {
        *folder = dish;
        return true;
    });
    dlg.SourcePage()->findChild<QPushButton*>("c1699")->click();
    CAutoImportSettingsDlg::SetFolderChooser(nullptr);
    EXPECT_EQ(dlg.SourcePathEdit()->text().toStdString(), dish);
    dlg.Button("Rename")->click();
    ASSERT_TRUE(EditLabel(dlg, "Dish B"));
    EXPECT_EQ(Shape(dlg.GetSettings()), "A(a1,a2) Dish B()");
    EXPECT_EQ(dlg.NameEdit()->text(), "Dish B");
    EXPECT_EQ(dlg.GetSettings().m_types.at(1).m_sources[1]->m_sourcePath, dish);
    EXPECT_EQ(dlg.Tree()->currentItem()->text(0), "Dish B");

    // The context menu's "Rename" on an automatically named output: the typed
    // name is its own from then on; an emptied label keeps the old name.
    dlg.Select(1, 0, 1);
    const CAutoImportJob& job = *dlg.GetSettings().m_types.at(1).m_sources[0]->m_jobs[1];
    ASSERT_TRUE(job.m_automaticName);
    dlg.OnCommand(CAutoImportSettingsDlg::cmdRename);
    ASSERT_TRUE(EditLabel(dlg, "Night passes"));
    EXPECT_EQ(job.m_name, "Night passes");
    EXPECT_FALSE(job.m_automaticName);
    EXPECT_FALSE(dlg.JobPage()->findChild<QCheckBox*>("c1684")->isChecked());
    dlg.OnCommand(CAutoImportSettingsDlg::cmdRename);
    ASSERT_TRUE(EditLabel(dlg, "  "));
    EXPECT_EQ(Shape(dlg.GetSettings()), "A(a1,Night passes) Dish B()");
    EXPECT_EQ(dlg.Tree()->currentItem()->text(0), "Night passes");

    // Image types keep their names.
    dlg.Select(1, -1, -1);
    EXPECT_FALSE(dlg.Button("Rename")->isEnabled());
    EXPECT_FALSE(dlg.Tree()->currentItem()->flags() & Qt::ItemIsEditable);
    dlg.TransferFromControls();
    EXPECT_EQ(Shape(dlg.GetSettings()), "A(a1,Night passes) Dish B()");
}

TEST(AutoImportSettingsDlg, SavedConfigurations)
{
    App();
    Boxes boxes;
    const std::string folder = testutil::MakeTempDir("autoimport-configs");
    CAutoImportSettingsDlg dlg;
    dlg.SetSettings(Sample());
    dlg.SetConfigurationFolder(folder);
    ASSERT_TRUE(dlg.Create());
    EXPECT_EQ(dlg.BuildSettingsFilePath("../escape"), "");
    dlg.ConfigurationCombo()->setEditText("night");
    ASSERT_TRUE(dlg.OnSave());
    dlg.ConfigurationCombo()->setEditText("Day");
    ASSERT_TRUE(dlg.OnSave());
    EXPECT_TRUE(dlg.Button("Remove")->isEnabled());
    // A name typed and confirmed with Enter is not listed until it is saved.
    dlg.ConfigurationCombo()->setEditText("Dusk");
    emit dlg.ConfigurationCombo()->lineEdit()->returnPressed();
    std::vector<std::string> listed;
    for (int i = 0; i < dlg.ConfigurationCombo()->count(); ++i)
        listed.push_back(dlg.ConfigurationCombo()->itemText(i).toStdString());
    EXPECT_EQ(listed, (std::vector<std::string>{"(new)", "Day", "night"}));
    dlg.ConfigurationCombo()->setCurrentIndex(0);
    dlg.OnLoad();
    EXPECT_EQ(Shape(dlg.GetSettings()), "");
    EXPECT_FALSE(dlg.Button("Remove")->isEnabled()); // "(new)" is no saved configuration
    dlg.ConfigurationCombo()->setCurrentIndex(2);
    dlg.OnLoad();
    EXPECT_EQ(Shape(dlg.GetSettings()), "A(a1,a2) B()");
    dlg.ConfigurationCombo()->setEditText("nigh");
    EXPECT_EQ(dlg.GetCurrentConfiguration(), -1);
    EXPECT_FALSE(dlg.Button("Remove")->isEnabled());

    // Listing again keeps the selected entry, not the text typed over it.
    EXPECT_EQ(dlg.ConfigurationCombo()->currentIndex(), 2);
    ASSERT_TRUE(FillSettingsCombo(dlg.ConfigurationCombo(), folder, true, false, true));
    EXPECT_EQ(dlg.ConfigurationCombo()->currentText().toStdString(), "night");
    EXPECT_FALSE(FillSettingsCombo(nullptr, folder, true, false, true));
}

TEST(AutoImportSettingsDlg, CancelKeepsTheStoredFileAndOkReplacesIt)
{
    App();
    namespace fs = std::filesystem;
    const std::string root = testutil::ScratchDir() + "/autoimport-command";
    fs::remove_all(root);
    // The suites of this program share one process outside ctest: put back
    // what the others rely on.
    const std::string oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    const char* oldDataText = std::getenv("XDG_DATA_HOME");
    const std::string oldData = oldDataText ? oldDataText : "";
    setenv("HOME", (root + "/home").c_str(), 1);
    setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    // A home that is there takes the program's locks; without one they go to the folder all
    // test programs share, and two at once would find each other running.
    fs::create_directories(root + "/home");
    Boxes boxes;
    shelltest::TurnQuorvathAutostartOff();
    auto app = std::make_unique<COstrelApp>();
    app->m_splashDelayMs = 0;
    app->m_updateMimeDatabase = false;
    ASSERT_TRUE(app->InitInstance({}));
    RegisterAutomationCommands(*app);
    CMainFrame* frame = app->GetMainFrame();
    bool enabled = false, checked = false;
    frame->GetCommandState(automationcmd::kAutoImportSettings, &enabled, &checked);
    EXPECT_TRUE(enabled);
    const std::string file = AutoImportSettingsFile();
    fs::create_directories(fs::path(file).parent_path());
    CAutoImportSettings sample = Sample();
    sample.m_workers = 3;
    ASSERT_TRUE(sample.SaveToFile(file));
    const std::vector<uint8_t> before = testutil::ReadFileBytes(file);

    for (bool ok : {false, true}) {
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<CAutoImportSettingsDlg*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(dialog->WorkersSpin()->value(), 3);
            dialog->WorkersSpin()->setValue(5);
            dialog->Select(1, 1, -1);
            dialog->OnAddOutput();
            if (ok)
                dialog->OnOK();
            else
                dialog->OnCancel();
        });
        frame->OnCommand(automationcmd::kAutoImportSettings);
        if (!ok) {
            EXPECT_EQ(testutil::ReadFileBytes(file), before);
        } else {
            CAutoImportSettings stored;
            ASSERT_TRUE(stored.LoadFromFile(file));
            EXPECT_EQ(Shape(stored), "A(a1,a2) B(New output)");
            EXPECT_EQ(stored.m_workers, 5);
        }
    }
    app->ExitInstance();
    setenv("HOME", oldHome.c_str(), 1);
    if (oldDataText)
        setenv("XDG_DATA_HOME", oldData.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
}
