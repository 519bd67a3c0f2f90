// The macro-set editor in the running program: a macro made with two
// operations is saved; Cancel leaves the stored set byte for byte; the Blue
// Marble page's alternate data set controls follow their check box.
#include "AutomationGuiTestUtil.h"
#include "automation/gui/AutoProcessingSettingsDlg.h"
#include "automation/gui/MacroSetCommand.h"
#include "common/CheckImageProbe.h"
#include "common/TestUtil.h"
#include "controls/ThemedControls.h"
#include "core/Registry.h"
#include "core/gui/SettingsDlg.h"
#include "shell/AppSettings.h"
#include "shell/FrameCommands.h"
#include "shell/MainFrame.h"
#include "shell/OstrelApp.h"
#include "shell/ShellTestApp.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>

using autotest::RunModal;

namespace {
const std::string kUnsavedQuestion =
    "The changes to the macro set have not yet been saved.\n\nDo you want to save them now?";
} // namespace

TEST(MacroSetEditor, AMacroWithTwoOperationsIsSavedAndCancelKeepsTheStoredSet)
{
    shelltest::App();
    const std::string folder = testutil::MakeTempDir("editor");
    {
        CAutoProcessingSettingsDlg dlg(folder);
        RunModal(
            dlg,
            [&] {
                dlg.Button(CAutoProcessingSettingsDlg::idAddFolder)->click();
                dlg.Button(CAutoProcessingSettingsDlg::idAddMacro)->click();
                // Below the folder: the macro is the second item at the top level.
                ASSERT_EQ(dlg.Nodes().size(), 2u);
                ASSERT_EQ(dlg.Selected(), dlg.Nodes()[1].get());
                CAutoProcessingMacroDlg* page = dlg.MacroPage();
                ASSERT_TRUE(page->isVisibleTo(&dlg));
                page->AutomaticBox()->setChecked(false);
                page->NameEdit()->setText("Thermal");
                emit page->NameEdit()->textEdited("Thermal");
                EXPECT_EQ(dlg.Tree()->currentItem()->text(0).toStdString(), "Thermal");
                QListWidget* ops = page->OperationList();
                // The operations' boxes are the check images the settings
                // dialogs build for lists; a click on one ticks it.
                std::vector<QPixmap> checks;
                ASSERT_TRUE(CSettingsDlg::CreateCheckImageLists(ClassicCheckBitmap(14, 1), &checks, QImage(),
                                                                nullptr));
                const QModelIndex filter = ops->model()->index(static_cast<int>(EMacroOperation::Filter), 0);
                ops->scrollTo(filter);
                const QRect box = testutil::FindCellImage(ops, filter, checks[0]);
                ASSERT_FALSE(box.isEmpty());
                QTest::mouseClick(ops->viewport(), Qt::LeftButton, {}, box.center());
                EXPECT_EQ(ops->item(static_cast<int>(EMacroOperation::Filter))->checkState(), Qt::Checked);
                EXPECT_EQ(testutil::FindCellImage(ops, filter, checks[1]), box);
                ops->item(static_cast<int>(EMacroOperation::ExportImage))->setCheckState(Qt::Checked);
                ops->setCurrentRow(static_cast<int>(EMacroOperation::Filter));
                auto* severity = page->ShownPage()->findChild<QSlider*>("c1409");
                ASSERT_NE(severity, nullptr);
                severity->setValue(6);
                dlg.SetList()->setEditText("Station");
                EXPECT_TRUE(dlg.SaveSet()) << dlg.LastError();
            },
            true);
    }
    const std::string path = GetMacroSetFilePath("Station", folder, true, false);
    CMacroSetNodes saved;
    std::string error;
    ASSERT_TRUE(LoadMacroSet(path, saved, &error)) << error;
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[0]->GetType(), CAutoProcessingNode::kGroup);
    auto* macro = dynamic_cast<CAutoProcessingMacro*>(saved[1].get());
    ASSERT_NE(macro, nullptr);
    EXPECT_EQ(macro->GetName(), "Thermal");
    EXPECT_EQ(macro->GetOperationFlags(), (1u << static_cast<int>(EMacroOperation::Filter)) |
                                              (1u << static_cast<int>(EMacroOperation::ExportImage)));
    EXPECT_EQ(macro->m_filter.m_strength, 6);

    const std::vector<uint8_t> before = testutil::ReadFileBytes(path);
    CAutoProcessingSettingsDlg dlg(folder);
    shelltest::BoxRecorder boxes;
    RunModal(
        dlg,
        [&] {
            // The stored set was loaded as the current one.
            ASSERT_EQ(dlg.GetCurrentIndex(), 0);
            ASSERT_EQ(dlg.Nodes().size(), 2u);
            dlg.Select(dlg.Nodes()[1].get());
            dlg.Button(CAutoProcessingSettingsDlg::idCut)->click();
            dlg.Button(CAutoProcessingSettingsDlg::idAddRGB)->click();
            dlg.MacroPage()->NameEdit()->setText("changed");
            // Typing another name makes the set a new one, which Remove cannot act on.
            dlg.SetList()->setEditText("Other");
            EXPECT_EQ(dlg.GetCurrentIndex(), -1);
            EXPECT_FALSE(dlg.Button(CAutoProcessingSettingsDlg::idRemove)->isEnabled());
        },
        false, &boxes);
    // Cancel asked about the changes; No left the stored set as it was.
    EXPECT_TRUE(boxes.Saw(kUnsavedQuestion));
    EXPECT_EQ(testutil::ReadFileBytes(path), before);
    EXPECT_FALSE(std::filesystem::exists(GetMacroSetFilePath("Other", folder, true, false)));
}

// Edits are never dropped without a word: OK, Cancel and choosing another set
// ask first when the set has changed since it was loaded or saved. Cancel on
// the question keeps the editor and the edited set; Yes saves it.
TEST(MacroSetEditor, ChangesAreSavedOrDroppedOnlyWhenTheUserSaysSo)
{
    shelltest::App();
    const std::string folder = testutil::MakeTempDir("unsaved");
    const auto store = [&](const std::string& name, size_t macros) {
        CMacroSetNodes nodes;
        for (size_t i = 0; i < macros; ++i)
            nodes.push_back(std::make_unique<CAutoProcessingMacro>(nullptr));
        ASSERT_TRUE(SaveMacroSet(GetMacroSetFilePath(name, folder, true, true), nodes));
    };
    store("A", 1);
    store("B", 2);
    const auto stored = [&](const std::string& name) {
        CMacroSetNodes nodes;
        EXPECT_TRUE(LoadMacroSet(GetMacroSetFilePath(name, folder, true, false), nodes));
        return nodes.size();
    };
    shelltest::BoxRecorder boxes;
    CAutoProcessingSettingsDlg dlg(folder);
    bool ran = false;
    const auto steps = [&] {
        ran = true;
        ASSERT_EQ(dlg.SetList()->count(), 2) << dlg.LastError();
        ASSERT_EQ(dlg.SetList()->currentText().toStdString(), "A");
        // Unchanged: OK would close at once, and another set loads without a word.
        dlg.Button(CAutoProcessingSettingsDlg::idAddMacro)->click();
        ASSERT_EQ(dlg.Nodes().size(), 2u);

        // Choosing another set, then Cancel: the edited set stays, under its name.
        boxes.replies = {plat::IDCANCEL};
        dlg.SetList()->setCurrentIndex(1);
        emit dlg.SetList()->activated(1);
        EXPECT_EQ(dlg.Nodes().size(), 2u);
        EXPECT_EQ(dlg.SetList()->currentText().toStdString(), "A");
        // OK, then Cancel: the editor stays open with the edits.
        boxes.replies = {plat::IDCANCEL};
        dlg.OnOK();
        EXPECT_TRUE(dlg.isVisible());
        EXPECT_EQ(boxes.boxes.size(), 2u);
        EXPECT_EQ(stored("A"), 1u);
        // OK, then Yes: saved under its name, and closed.
        boxes.replies = {plat::IDYES};
        dlg.OnOK();
    };
    QTimer::singleShot(0, [&] {
        steps();
        if (dlg.isVisible()) {
            ADD_FAILURE() << "the editor stayed open";
            dlg.EndDialog(plat::IDCANCEL);
        }
    });
    dlg.DoModal();
    ASSERT_TRUE(ran);
    for (const shelltest::TBox& box : boxes.boxes)
        EXPECT_EQ(box.text, kUnsavedQuestion);
    EXPECT_EQ(boxes.boxes.size(), 3u);
    EXPECT_EQ(stored("A"), 2u);
    EXPECT_EQ(stored("B"), 2u);
}

TEST(MacroSetEditor, SetNamesStayInsideTheMacroSetFolder)
{
    shelltest::App();
    const std::string folder = testutil::MakeTempDir("names");
    CAutoProcessingSettingsDlg dlg(folder);
    for (const char* name : {"../escape", "a/b", "..", ""}) {
        dlg.SetList()->setEditText(name);
        EXPECT_FALSE(dlg.SaveSet()) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(folder + "/escape.ams"));
    // A name confirmed with Enter is not listed as a stored set before it is saved.
    shelltest::BoxRecorder boxes;
    const int listed = dlg.SetList()->count();
    dlg.SetList()->setEditText("Typed");
    emit dlg.SetList()->lineEdit()->returnPressed();
    EXPECT_EQ(dlg.SetList()->count(), listed);

    // A macro-set folder that cannot be made (under a plain file) saves nothing,
    // in the current folder least of all.
    testutil::WriteFileBytes(folder + "/plain", {});
    CAutoProcessingSettingsDlg unusable(folder + "/plain/sets");
    unusable.SetList()->setEditText("stray");
    EXPECT_FALSE(unusable.SaveSet());
    EXPECT_EQ(unusable.LastError(), "The macro-set folder cannot be used.");
    EXPECT_FALSE(std::filesystem::exists("stray.ams"));
}

TEST(MacroSetEditor, BlueMarbleAlternateDataSetControlsFollowTheirCheckBox)
{
    shelltest::App();
    CAutoProcessingMacro macro(nullptr);
    auto page = CreateOperationPage(EMacroOperation::BlueMarble, nullptr);
    for (bool on : {false, true, false}) {
        macro.m_blueMarble.m_mask.UseNightDataSet = on;
        page->SetMacro(&macro);
        for (const char* id : {"c1348", "c2254", "c2256"}) {
            auto* w = page->findChild<QWidget*>(id);
            ASSERT_NE(w, nullptr) << id;
            EXPECT_EQ(w->isEnabled(), on) << id;
        }
    }
    page->findChild<QCheckBox*>("c2252")->setChecked(true);
    EXPECT_EQ(macro.m_blueMarble.m_mask.UseNightDataSet, 1);
    EXPECT_TRUE(page->findChild<QWidget*>("c1348")->isEnabled());
}

TEST(MacroSetEditor, TheUtilitiesMenuItemOpensTheEditor)
{
    shelltest::App();
    setenv("HOME", (testutil::ScratchDir() + "/home").c_str(), 1);
    shelltest::ClearRegistry();
    const uint32_t no = 0;
    ASSERT_EQ(WriteRegistryDword(plat::HKEY_CURRENT_USER, kZelkGeneralKey, "First run", &no), 0);
    auto app = std::make_unique<COstrelApp>();
    app->m_splashDelayMs = 0;
    app->m_updateMimeDatabase = false;
    ASSERT_TRUE(app->InitInstance({}));
    bool enabled = true;
    // Greyed until the program registers the editor.
    if (!HasFrameCommand(kAutoProcessingSettingsCommand)) {
        app->GetMainFrame()->GetCommandState(kAutoProcessingSettingsCommand, &enabled, nullptr);
        EXPECT_FALSE(enabled);
    }
    RegisterAutoProcessingSettingsCommand();
    app->GetMainFrame()->GetCommandState(kAutoProcessingSettingsCommand, &enabled, nullptr);
    EXPECT_TRUE(enabled);
    bool ran = false;
    QTimer::singleShot(0, [&] {
        auto* d = qobject_cast<CAutoProcessingSettingsDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(d, nullptr);
        ran = true;
        EXPECT_EQ(d->windowTitle().toStdString(), "Automatic processing settings");
        d->OnCancel();
    });
    app->GetMainFrame()->OnCommand(kAutoProcessingSettingsCommand);
    EXPECT_TRUE(ran);
    app->ExitInstance();
}
