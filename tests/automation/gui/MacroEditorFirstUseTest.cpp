// The macro-set editor as a new user meets it, through the running program:
// "Choose..." lists image documents, the reproject page starts on a map
// option and fits the editor, and "Test macro" never writes over an open
// document and asks before it replaces one that exists.
#include "automation/gui/AutoProcessingSettingsDlg.h"
#include "automation/gui/MacroSetCommand.h"
#include "automation/gui/MacroTestImage.h"
#include "common/TestUtil.h"
#include "core/Registry.h"
#include "core/gui/FileDialog.h"
#include "documents/ImageDefinition.h"
#include "documents/ImageDoc.h"
#include "navigation/CartographicNavigation.h"
#include "processing/ReprojectionDefinition.h"
#include "shell/AppSettings.h"
#include "shell/MainFrame.h"
#include "shell/OstrelApp.h"
#include "shell/ShellTestApp.h"
#include "views/ImageDocTemplate.h"
#include "views/ImageView.h"
#include "views/ImageViewFixture.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>

// Apart from the names of the other test files compiled with this one as a unit.
namespace {
namespace macro_editor_first_use_test {

namespace fs = std::filesystem;
using Dlg = CAutoProcessingSettingsDlg;

namespace {

using namespace macrotest;

constexpr int kWidth = 40, kHeight = 30;

// The program started on a small navigated image, with a map option of the
// image's own area stored.
class MacroEditorFirstUse : public ::testing::Test {
protected:
    void SetUp() override
    {
        shelltest::App();
        setenv("HOME", (testutil::ScratchDir() + "/home").c_str(), 1);
        shelltest::ClearRegistry();
        const uint32_t no = 0;
        ASSERT_EQ(WriteRegistryDword(plat::HKEY_CURRENT_USER, kZelkGeneralKey, "First run", &no), 0);
        dir = testutil::MakeTempDir("first-use");
        image = ivtest::WriteDocument(dir, kWidth, kHeight, 2, 1.0f);
        ivtest::AddMapNavigation(image, kWidth, kHeight, GreyPlane);
        WritePatternTiles(dir, kWidth, kHeight);
        CImageDefinition source;
        std::string error;
        ASSERT_TRUE(source.ReadFromFile(image, true, &error)) << error;
        source.Characteristics.Navigated = 1;
        ASSERT_TRUE(source.WriteToFile(image, true));
        CReprojectionDefinition map;
        map.Navigation = *dynamic_cast<CCartographicNavigation*>(source.Navigation.get());
        map.Overlays.SetDefaults();
        map.Overlays.RemoveAllOverlays();
        for (const char* name : {"Area", "Polar"})
            ASSERT_TRUE(CMapOptionStore::Save(map, name, std::string()));
        app = std::make_unique<COstrelApp>();
        app->m_splashDelayMs = 0;
        app->m_updateMimeDatabase = false;
        ASSERT_NE(RegisterImageDocumentTemplate(app->GetDocManager()), nullptr);
        ASSERT_TRUE(app->InitInstance({image}));
        RegisterAutoProcessingSettingsCommand();
    }
    void TearDown() override
    {
        CAutoProcessingMacroDlg::SetDocumentChooser({});
        if (app) {
            app->GetDocManager().CloseAllDocuments(false);
            app->ExitInstance();
        }
    }
    // Runs body in the editor the menu command opens, then cancels it
    // without saving the set.
    void InEditor(const std::function<void(Dlg*)>& body)
    {
        bool ran = false;
        QTimer::singleShot(0, [&] {
            auto* dlg = qobject_cast<Dlg*>(QApplication::activeModalWidget());
            ASSERT_NE(dlg, nullptr);
            ran = true;
            body(dlg);
            boxes.replies = {plat::IDNO};
            dlg->OnCancel();
        });
        app->GetMainFrame()->OnCommand(kAutoProcessingSettingsCommand);
        EXPECT_TRUE(ran);
    }
    // A new macro on the image, its document chosen with "Choose...".
    CAutoProcessingMacro* AddMacro(Dlg* dlg)
    {
        dlg->OnCommand(Dlg::cmdAddMacro + 1);
        auto* macro = dynamic_cast<CAutoProcessingMacro*>(dlg->Selected());
        EXPECT_NE(macro, nullptr);
        for (QPushButton* b : dlg->MacroPage()->findChildren<QPushButton*>())
            if (b->text() == "Choose...") {
                b->click();
                break;
            }
        return macro;
    }
    // The files of the document at path: the definition and its side files.
    std::map<std::string, std::vector<uint8_t>> Files(const std::string& path)
    {
        std::map<std::string, std::vector<uint8_t>> files;
        const std::string stem = fs::path(path).stem().string();
        for (const auto& e : fs::directory_iterator(fs::path(path).parent_path()))
            if (e.path().stem().string() == stem)
                files[e.path().string()] = testutil::ReadFileBytes(e.path().string());
        return files;
    }

    shelltest::BoxRecorder boxes;
    std::string dir, image;
    std::unique_ptr<COstrelApp> app;
};

// "Choose..." offers image documents (".qim") and animations (".qam") in the
// program's document dialog, with its preview pane.
TEST_F(MacroEditorFirstUse, ChooseDocumentListsImageDocuments)
{
    bool asked = false;
    InEditor([&](Dlg* dlg) {
        QTimer::singleShot(0, [&] {
            auto* files = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(files, nullptr);
            EXPECT_NE(dynamic_cast<CBrellinFileDialog*>(files), nullptr) << "a plain file dialog";
            asked = true;
            // The patterns of the first filter, the one the dialog starts with.
            const QString filter = files->nameFilters().value(0);
            const QRegularExpressionMatch m = QRegularExpression("\\((.*)\\)").match(filter);
            const QStringList patterns = m.captured(1).split(' ', Qt::SkipEmptyParts);
            EXPECT_TRUE(QDir::match(patterns, "pass.qim")) << filter.toStdString();
            EXPECT_TRUE(QDir::match(patterns, "loop.qam")) << filter.toStdString();
            EXPECT_FALSE(QDir::match(patterns, "notes.txt")) << filter.toStdString();
            files->selectFile(QString::fromStdString(image));
            QMetaObject::invokeMethod(files, "accept", Qt::DirectConnection);
        });
        CAutoProcessingMacro* macro = AddMacro(dlg);
        ASSERT_NE(macro, nullptr);
        EXPECT_EQ(macro->GetPath(), image);
    });
    EXPECT_TRUE(asked);
}

// The reproject page: the map option the program last used is chosen from
// the start, and the page fits the editor, whose buttons stay in sight.
TEST_F(MacroEditorFirstUse, ReprojectPageStartsOnAMapOptionAndFitsTheEditor)
{
    app->m_lastMapOptionName = "Polar";
    CAutoProcessingMacroDlg::SetDocumentChooser([&](std::string* path) {
        *path = image;
        return true;
    });
    InEditor([&](Dlg* dlg) {
        CAutoProcessingMacro* macro = AddMacro(dlg);
        ASSERT_NE(macro, nullptr);
        QListWidget* ops = dlg->MacroPage()->OperationList();
        ops->item(static_cast<int>(EMacroOperation::Reproject))->setCheckState(Qt::Checked);
        ops->setCurrentRow(static_cast<int>(EMacroOperation::Reproject));
        QApplication::processEvents();
        auto* maps = dlg->MacroPage()->findChild<QComboBox*>("c1468");
        ASSERT_NE(maps, nullptr);
        EXPECT_TRUE(maps->isVisible());
        EXPECT_EQ(maps->currentText().toStdString(), "Polar");
        EXPECT_EQ(macro->m_reprojection.m_mapOptionName, "Polar");

        // The editor stays on the screen, and every button of it inside it;
        // those of the page are no wider than the page's room (which may
        // scroll down, not sideways).
        const QRect screen = dlg->screen()->availableGeometry();
        EXPECT_TRUE(screen.contains(dlg->frameGeometry()));
        auto* scroll = dlg->MacroPage()->findChild<QWidget*>("Operation settings scroll");
        ASSERT_NE(scroll, nullptr);
        const QWidget* room = static_cast<QAbstractScrollArea*>(scroll)->viewport();
        for (QPushButton* b : dlg->findChildren<QPushButton*>()) {
            if (!b->isVisible())
                continue;
            const bool onPage = room->isAncestorOf(b);
            const QWidget* within = onPage ? room : dlg;
            const QRect at(b->mapTo(within, QPoint(0, 0)), b->size());
            const QRect inside = within->rect();
            EXPECT_TRUE(onPage ? at.left() >= 0 && at.right() <= inside.right() : inside.contains(at))
                << b->text().toStdString() << " at " << at.x() << "," << at.y() << " " << at.width() << "x"
                << at.height() << " in " << inside.width() << "x" << inside.height();
        }
        for (const char* text : {"Set file names", "Cancel", "Animate RGB product", "Test macro", "OK"}) {
            bool seen = false;
            for (QPushButton* b : dlg->findChildren<QPushButton*>())
                seen = seen || (b->text() == text && b->isVisible());
            EXPECT_TRUE(seen) << text;
        }
    });
}

// "Test macro" reprojecting under the name of an earlier reprojection: while
// that document is open (and changed) its files stay as they are; once it is
// closed the user is asked, and only Yes replaces it.
TEST_F(MacroEditorFirstUse, TestMacroNeverOverwritesAnOpenDocumentAndAsksBeforeReplacing)
{
    CAutoProcessingMacroDlg::SetDocumentChooser([&](std::string* path) {
        *path = image;
        return true;
    });
    std::vector<std::string> reports;
    std::string made;
    InEditor([&](Dlg* dlg) {
        CAutoProcessingMacro* macro = AddMacro(dlg);
        ASSERT_NE(macro, nullptr);
        macro->SetOperationOn(EMacroOperation::Reproject, true);
        macro->m_reprojection.m_mapOptionName = "Area";
        auto test = [&](std::vector<int> replies) {
            boxes.boxes.clear();
            boxes.replies = replies;
            dlg->Button(Dlg::idTestMacro)->click();
            reports.push_back(dlg->LastTestReport());
        };
        // The earlier reprojection.
        test({plat::IDOK});
        ASSERT_NE(reports[0].find("Reproject: done."), std::string::npos) << reports[0];
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().extension() == ".qim" && e.path().string() != image)
                made = e.path().string();
        ASSERT_FALSE(made.empty());

        // Open and changed: never written over, and no question.
        plat::Document* earlier = app->GetDocManager().OpenDocumentFile(made);
        ASSERT_NE(earlier, nullptr);
        earlier->SetModifiedFlag(true);
        const auto before = Files(made);
        ASSERT_GE(before.size(), 5u);
        test({plat::IDOK});
        ASSERT_EQ(boxes.boxes.size(), 1u) << boxes.boxes[0].text;
        EXPECT_NE(reports[1].find("Reproject: failed. The image was not reprojected: \"" + made +
                                  "\" is open, and the files of an open document are never replaced"),
                  std::string::npos)
            << reports[1];
        EXPECT_EQ(Files(made), before);
        EXPECT_TRUE(earlier->IsModified());
        earlier->OnCloseDocument();

        // Closed: asked; No keeps it, Yes replaces it.
        std::ofstream(made, std::ios::trunc) << "kept";
        test({plat::IDNO, plat::IDOK});
        ASSERT_EQ(boxes.boxes.size(), 2u);
        EXPECT_EQ(boxes.boxes[0].text, "\"" + made + "\" already exists.\n\nDo you want to replace it?");
        EXPECT_NE(reports[2].find("Reproject: refused."), std::string::npos) << reports[2];
        EXPECT_EQ(testutil::ReadFileText(made), "kept");
        test({plat::IDYES, plat::IDOK});
        ASSERT_EQ(boxes.boxes.size(), 2u);
        EXPECT_NE(reports[3].find("Reproject: done."), std::string::npos) << reports[3];
        CImageDefinition replaced;
        std::string why;
        EXPECT_TRUE(replaced.ReadFromFile(made, false, &why)) << why;
    });
    ASSERT_EQ(reports.size(), 4u);
}

} // namespace

}  // namespace macro_editor_first_use_test
}  // namespace
