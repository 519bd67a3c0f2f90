// The macro-set editor's context menus and test commands: which commands each
// kind of item offers, what they do, "Test macro" on an open image through the
// running program, and the RGB product's plane pages.
#include "automation/gui/AutoProcessingSettingsDlg.h"
#include "automation/gui/MacroSetCommand.h"
#include "automation/gui/MacroSetFile.h"
#include "automation/gui/MacroTestImage.h"
#include "common/CheckImageProbe.h"
#include "common/TestUtil.h"
#include "core/Registry.h"
#include "documents/ImageDoc.h"
#include "documents/TiledImage.h"
#include "platform/base/Format.h"
#include "processing/RGBRecipe.h"
#include "shell/AppSettings.h"
#include "shell/MainFrame.h"
#include "shell/OstrelApp.h"
#include "shell/ShellTestApp.h"
#include "views/ImageDocTemplate.h"
#include "views/ImageView.h"
#include "views/ImageViewFixture.h"
#include "views/OstrelImageControl.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <set>

// Apart from the names of the other test files compiled with this one as a unit.
namespace {
namespace macro_editor_commands_test {

namespace fs = std::filesystem;
using Dlg = CAutoProcessingSettingsDlg;

namespace {

using namespace macrotest;

// Every command of the menu and its sub-menus, with whether it is enabled.
void Commands(QMenu* menu, std::map<int, bool>* out)
{
    for (QAction* a : menu->actions()) {
        if (a->menu())
            Commands(a->menu(), out);
        else if (!a->isSeparator())
            (*out)[a->data().toInt()] = a->isEnabled();
    }
}

std::set<int> Four(int base)
{
    return {base, base + 1, base + 2, base + 3};
}

std::set<int> Two(int base)
{
    return {base, base + 1};
}

std::set<int> Join(std::initializer_list<std::set<int>> parts)
{
    std::set<int> all;
    for (const auto& p : parts)
        all.insert(p.begin(), p.end());
    return all;
}

// A folder, a macro and an RGB product at the top level, through the buttons.
void Fill(Dlg& dlg)
{
    dlg.Select(nullptr);
    for (int id : {Dlg::idAddFolder, Dlg::idAddMacro, Dlg::idAddRGB})
        dlg.Button(id)->click();
    ASSERT_EQ(dlg.Nodes().size(), 3u);
}

std::string Shape(const CMacroSetNodes& nodes)
{
    std::string text;
    for (const auto& n : nodes) {
        text += n->GetType() == CAutoProcessingNode::kGroup   ? "F"
                : n->GetType() == CAutoProcessingNode::kMacro ? "M"
                                                              : "R";
        if (auto* g = dynamic_cast<CAutoProcessingGroup*>(n.get()); g && !g->Children.empty())
            text += "(" + Shape(g->Children) + ")";
    }
    return text;
}

} // namespace

// Folders, macros and RGB products show their pictures from the dialog's image list.
TEST(MacroEditorCommands, TheTreeShowsThePicturesOfItsImageList)
{
    shelltest::App();
    Dlg dlg(testutil::MakeTempDir("tree_pictures"));
    Fill(dlg);
    dlg.show();
    QTreeWidget* tree = dlg.Tree();
    tree->clearSelection(); // the style tints a selected item's picture
    const CTCImageList& images = dlg.TreeImages();
    ASSERT_EQ(images.GetImageCount(), 3);
    ASSERT_EQ(tree->topLevelItemCount(), 3);
    const int pictures[] = {Dlg::kImageFolder, Dlg::kImageMacro, Dlg::kImageRGBProduct};
    for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(tree->topLevelItem(row)->icon(0).pixmap(16, 16).toImage(),
                  images.GetImage(pictures[row]).toImage());
        const QRect item = tree->visualItemRect(tree->topLevelItem(row));
        const QImage shown = tree->viewport()->grab().toImage();
        EXPECT_TRUE(testutil::ShowsImage(shown, item, images.GetImage(pictures[row])));
        EXPECT_FALSE(testutil::ShowsImage(shown, item, images.GetImage(pictures[(row + 1) % 3])))
            << "the kinds' pictures differ";
    }
    dlg.hide();
}

// Menus 428 (folder), 434 (macro), 437 (RGB product) and the top level's.
TEST(MacroEditorCommands, EachKindOfItemHasItsMenu)
{
    shelltest::App();
    const std::string folder = testutil::MakeTempDir("menus");
    Dlg dlg(folder);
    Fill(dlg);
    CAutoProcessingNode* g = dlg.Nodes()[0].get();
    CAutoProcessingNode* m = dlg.Nodes()[1].get();
    CAutoProcessingNode* r = dlg.Nodes()[2].get();
    ASSERT_EQ(Shape(dlg.Nodes()), "FMR");

    const std::set<int> common = Join({{Dlg::cmdRename, Dlg::cmdDelete, Dlg::cmdCut, Dlg::cmdCopy},
                                       {Dlg::cmdToTop, Dlg::cmdUp, Dlg::cmdDown, Dlg::cmdToBottom}});
    struct Case {
        CAutoProcessingNode* node;
        std::set<int> commands;
    };
    const Case cases[] = {
        {nullptr, {Dlg::cmdAddMacro + 3, Dlg::cmdAddRGB + 3, Dlg::cmdAddFolder + 3, Dlg::cmdPaste + 3}},
        {g, Join({common, Four(Dlg::cmdAddMacro), Four(Dlg::cmdAddRGB), Four(Dlg::cmdAddFolder),
                  Four(Dlg::cmdDuplicate), Four(Dlg::cmdPaste)})},
        {m, Join({common,
                  Two(Dlg::cmdAddMacro),
                  Two(Dlg::cmdAddRGB),
                  Two(Dlg::cmdAddFolder),
                  Two(Dlg::cmdDuplicate),
                  Two(Dlg::cmdPaste),
                  {Dlg::cmdTestMacro}})},
        {r, Join({common,
                  Two(Dlg::cmdAddMacro),
                  Two(Dlg::cmdAddRGB),
                  Two(Dlg::cmdAddFolder),
                  Two(Dlg::cmdDuplicate),
                  Two(Dlg::cmdPaste),
                  {Dlg::cmdTestRGB, Dlg::cmdAnimateRGB}})},
    };
    for (const Case& c : cases) {
        dlg.Select(c.node);
        std::map<int, bool> found;
        Commands(dlg.ContextMenu(c.node).get(), &found);
        std::set<int> ids;
        for (const auto& [id, enabled] : found) {
            ids.insert(id);
            // Nothing to paste yet; a macro without a document and a product
            // without a recipe cannot be tested; the first item cannot go up.
            const bool expected = !(id >= Dlg::cmdPaste && id < Dlg::cmdPaste + 4) &&
                                  id != Dlg::cmdTestMacro && id != Dlg::cmdTestRGB &&
                                  id != Dlg::cmdAnimateRGB &&
                                  !(c.node == g && (id == Dlg::cmdToTop || id == Dlg::cmdUp)) &&
                                  !(c.node == r && (id == Dlg::cmdToBottom || id == Dlg::cmdDown));
            EXPECT_EQ(enabled, expected) << id;
        }
        EXPECT_EQ(ids, c.commands) << (c.node ? c.node->GetType() : 0);
    }
    dynamic_cast<CAutoProcessingMacro*>(m)->SetPath(folder + "/img.qim");
    dynamic_cast<CAutoProcessingRGBProduct*>(r)->m_composer.m_recipeName = "Recipe";
    dlg.Select(m);
    EXPECT_TRUE(dlg.Button(Dlg::idTestMacro)->isEnabled());
    EXPECT_FALSE(dlg.Button(Dlg::idTestRGB)->isEnabled());
    dlg.Select(r);
    EXPECT_FALSE(dlg.Button(Dlg::idTestMacro)->isEnabled());
    EXPECT_TRUE(dlg.Button(Dlg::idTestRGB)->isEnabled());
    EXPECT_TRUE(dlg.Button(Dlg::idAnimateRGB)->isEnabled());

    // Two etched lines part the add, edit and move buttons.
    dlg.show();
    std::vector<int> lines;
    for (const QFrame* f : dlg.findChildren<QFrame*>())
        if (f->frameShape() == QFrame::HLine && f->frameShadow() == QFrame::Sunken && f->isVisible())
            lines.push_back(f->mapTo(&dlg, QPoint(0, 0)).y());
    std::sort(lines.begin(), lines.end());
    const auto top = [&](int id) { return dlg.Button(id)->mapTo(&dlg, QPoint(0, 0)).y(); };
    const auto bottom = [&](int id) { return top(id) + dlg.Button(id)->height(); };
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_GE(lines[0], bottom(Dlg::idAddFolder));
    EXPECT_LE(lines[0], top(Dlg::idDuplicate));
    EXPECT_GE(lines[1], bottom(Dlg::idPaste));
    EXPECT_LE(lines[1], top(Dlg::idToTop));
    dlg.hide();
}

// The commands of the menus as a table: start from folder, macro, product,
// select an item, run a command, and compare the tree's shape.
TEST(MacroEditorCommands, MenuCommandsEditTheTree)
{
    shelltest::App();
    const std::string folder = testutil::MakeTempDir("commands");
    struct Case {
        int select; // index at the top level; -1 none
        std::vector<int> commands;
        std::string shape;
    };
    const Case cases[] = {
        {0, {Dlg::cmdAddMacro + 2}, "F(M)MR"},
        {0, {Dlg::cmdAddFolder + 3}, "F(F)MR"},
        {1, {Dlg::cmdAddRGB + 0}, "FRMR"},
        {1, {Dlg::cmdDuplicate + 1}, "FMMR"},
        {2, {Dlg::cmdCopy, Dlg::cmdPaste + 0}, "FMRR"},
        {2, {Dlg::cmdCut}, "FM"},
        {1, {Dlg::cmdToTop}, "MFR"},
        {1, {Dlg::cmdDown}, "FRM"},
        {0, {Dlg::cmdToBottom}, "MRF"},
        {-1, {Dlg::cmdAddFolder + 3}, "FMRF"},
    };
    for (const Case& c : cases) {
        Dlg dlg(folder);
        Fill(dlg);
        dlg.Select(c.select >= 0 ? dlg.Nodes()[size_t(c.select)].get() : nullptr);
        for (int id : c.commands)
            EXPECT_TRUE(dlg.OnCommand(id)) << id;
        EXPECT_EQ(Shape(dlg.Nodes()), c.shape) << c.commands.front();
    }
    // A disabled command does nothing.
    Dlg dlg(folder);
    EXPECT_FALSE(dlg.OnCommand(Dlg::cmdPaste + 3));
    EXPECT_FALSE(dlg.OnCommand(Dlg::cmdTestMacro));
    EXPECT_TRUE(dlg.Nodes().empty());
}

// Utilities > Automatic processing settings... on an open image: a macro made
// in the editor with Filter and Export data runs on the image through "Test
// macro"; Cancel leaves the stored set byte for byte as it was.
TEST(MacroEditorCommands, TestMacroRunsOnTheOpenImageAndCancelKeepsTheStoredSet)
{
    REQUIRE_PYTHON_MODULES("osgeo.gdal");
    shelltest::App();
    setenv("HOME", (testutil::ScratchDir() + "/home").c_str(), 1);
    shelltest::ClearRegistry();
    shelltest::BoxRecorder boxes;
    const uint32_t no = 0;
    ASSERT_EQ(WriteRegistryDword(plat::HKEY_CURRENT_USER, kZelkGeneralKey, "First run", &no), 0);
    const std::string dir = testutil::MakeTempDir("image"), out = testutil::MakeTempDir("exported");
    const std::string image = ivtest::WriteDocument(dir, 40, 30, 2, 1.0f);
    ivtest::AddMapNavigation(image, 40, 30, GreyPlane);
    WritePatternTiles(dir, 40, 30);

    // A stored set the editor loads first.
    CMacroSetNodes stored;
    stored.push_back(std::make_unique<CAutoProcessingGroup>(nullptr));
    stored.front()->SetName("Stored");
    const std::string setPath = GetMacroSetFilePath("Station", std::string(), true, true);
    std::string error;
    ASSERT_TRUE(SaveMacroSet(setPath, stored, &error)) << error;
    const std::vector<uint8_t> storedBytes = testutil::ReadFileBytes(setPath);

    auto app = std::make_unique<COstrelApp>();
    app->m_splashDelayMs = 0;
    app->m_updateMimeDatabase = false;
    ASSERT_NE(RegisterImageDocumentTemplate(app->GetDocManager()), nullptr);
    ASSERT_TRUE(app->InitInstance({image}));
    auto* view = dynamic_cast<CImageView*>(app->GetMainFrame()->GetActiveView());
    ASSERT_NE(view, nullptr);
    CImageDoc* doc = view->GetDocument();
    const auto pixels = [&] { return Pixels(view->GetControl()->GetTiledImage(), 40, 30); };
    const std::vector<uint32_t> before = pixels();
    RegisterAutoProcessingSettingsCommand();
    CAutoProcessingMacroDlg::SetDocumentChooser([&](std::string* path) {
        *path = image;
        return true;
    });

    bool ran = false;
    const auto body = [&](Dlg* dlg) {
        EXPECT_EQ(dlg->GetCurrentIndex(), 0);
        ASSERT_EQ(dlg->Nodes().size(), 1u);
        dlg->Select(dlg->Nodes()[0].get());
        dlg->OnCommand(Dlg::cmdAddMacro + 1);
        auto* macro = dynamic_cast<CAutoProcessingMacro*>(dlg->Selected());
        ASSERT_NE(macro, nullptr);
        CAutoProcessingMacroDlg* page = dlg->MacroPage();
        for (QPushButton* b : page->findChildren<QPushButton*>())
            if (b->text() == "Choose...") {
                b->click();
                break;
            }
        EXPECT_EQ(macro->GetPath(), image);
        QListWidget* ops = page->OperationList();
        ops->item(static_cast<int>(EMacroOperation::Filter))->setCheckState(Qt::Checked);
        ops->item(static_cast<int>(EMacroOperation::ExportData))->setCheckState(Qt::Checked);
        macro->m_filter.m_strength = 5;
        auto& data = macro->m_dataExport;
        data.m_format = CDataExportDlgSettings::kFormatBinary;
        data.m_binaryFormat = CDataExportDlgSettings::kBinaryGeoTIFF;
        data.m_printExport.m_buildNameAutomatically = true;
        data.m_printExport.m_useDefaultFolder = false;
        data.m_printExport.m_folder = out;

        ASSERT_TRUE(dlg->Button(Dlg::idTestMacro)->isEnabled());
        dlg->Button(Dlg::idTestMacro)->click();
        EXPECT_NE(dlg->LastTestReport().find("Filter: done."), std::string::npos) << dlg->LastTestReport();
        EXPECT_NE(dlg->LastTestReport().find("Export data: done."), std::string::npos)
            << dlg->LastTestReport();
    };
    // The report, then, on Cancel, the question about the edited set: No.
    boxes.replies = {plat::IDOK, plat::IDNO};
    QTimer::singleShot(0, [&] {
        auto* dlg = qobject_cast<Dlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dlg, nullptr);
        ran = true;
        body(dlg);
        dlg->OnCancel();
    });
    app->GetMainFrame()->OnCommand(kAutoProcessingSettingsCommand);
    ASSERT_TRUE(ran);
    CAutoProcessingMacroDlg::SetDocumentChooser({});

    // The report was shown; the open image was filtered, not another copy of it.
    ASSERT_EQ(boxes.boxes.size(), 2u);
    EXPECT_NE(boxes.boxes[0].text.find("Export data: done."), std::string::npos) << boxes.boxes[0].text;
    EXPECT_EQ(boxes.boxes[1].text,
              "The changes to the macro set have not yet been saved.\n\nDo you want to save them now?");
    EXPECT_TRUE(doc->IsModified());
    EXPECT_NE(pixels(), before);
    std::vector<std::string> tifs;
    for (const auto& e : fs::directory_iterator(out))
        tifs.push_back(e.path().string());
    ASSERT_EQ(tifs.size(), 1u);
    std::string text;
    ASSERT_EQ(testutil::RunPython(
                  "import sys\nfrom osgeo import gdal\nds = gdal.Open(sys.argv[1])\n"
                  "print(ds.RasterXSize, ds.RasterYSize, ds.GetRasterBand(1).ReadAsArray()[2][5])\n",
                  {tifs[0]}, &text),
              0)
        << text;
    EXPECT_EQ(text, plat::Format("40 30 %d\n", Pattern(5, 2)));
    EXPECT_EQ(testutil::ReadFileBytes(setPath), storedBytes);

    app->GetDocManager().CloseAllDocuments(false);
    app->ExitInstance();
}

// The RGB product page shows one tab for each plane of its recipe, with the
// formula, what a source must offer, and a warning for an unfit source.
TEST(MacroEditorCommands, RGBProductPlaneTabsCheckTheirSources)
{
    shelltest::App();
    setenv("HOME", (testutil::ScratchDir() + "/home").c_str(), 1);
    shelltest::ClearRegistry();
    const std::string dir = testutil::MakeTempDir("rgb");
    auto app = std::make_unique<COstrelApp>();
    app->m_dataFolder = testutil::MakeTempDir("data");
    TRGBRecipe recipe;
    recipe.Planes[0].Formula.SetText("result=pixel(grey)*2");
    recipe.Planes[1].Formula.SetText("result=pixel(red)+pixel(blue)");
    recipe.Planes[2].Formula.SetText("result=calib(1)+calib(2)+calib(3)+calib(4)+calib(5)+calib(6)+calib(7)+"
                                     "calib(8)+calib(9)+calib(10)+calib(11)+radiance(12)");
    ASSERT_TRUE(recipe.SaveByName("Mix", app->m_dataFolder));
    // An 8-bit image has grey, not red and blue.
    const std::string grey = ivtest::WriteDocument(dir, 8, 8, 2, 1.0f);
    ivtest::AddMapNavigation(grey, 8, 8, [](CImageDefinition& d) {
        d.Characteristics.BitsPerPixel = 8;
        d.Characteristics.Navigated = 1;
    });

    CAutoProcessingRGBProduct product(nullptr);
    product.m_composer.m_recipeName = "Mix";
    product.m_composer.m_sourcePaths[0] = grey;
    CAutoProcessingRGBProductDlg page;
    page.SetNode(&product);
    ASSERT_EQ(page.PlaneTabs()->count(), 3);
    CAutoProcessingRGBProductPlaneDlg* red = page.PlanePage(0);
    CAutoProcessingRGBProductPlaneDlg* green = page.PlanePage(1);
    EXPECT_EQ(red->FormulaText()->toolTip().toStdString(), "result=pixel(grey)*2");
    EXPECT_FALSE(red->RequirementsText()->text().isEmpty());
    EXPECT_EQ(red->SourceEdit()->text().toStdString(), grey);
    EXPECT_TRUE(red->IsCompatible()) << red->RequirementsText()->text().toStdString();
    EXPECT_TRUE(red->WarningText()->isHidden());

    CAutoProcessingRGBProductPlaneDlg::SetSourceChooser([&](std::string* path) {
        *path = grey;
        return true;
    });
    green->ChooseButton()->click();
    CAutoProcessingRGBProductPlaneDlg::SetSourceChooser({});
    EXPECT_EQ(product.m_composer.m_sourcePaths[1], grey);
    EXPECT_FALSE(green->IsCompatible());
    EXPECT_FALSE(green->WarningText()->isHidden());
    EXPECT_EQ(green->WarningText()->text().toStdString(),
              "The selected image is incompatible with the requirements.");
    // Long requirements end in an ellipsis on one line; the whole text is the tool tip.
    const QLabel* many = page.PlanePage(2)->RequirementsText();
    EXPECT_TRUE(many->text().endsWith(QChar(0x2026))) << many->text().toStdString();
    EXPECT_GT(many->toolTip().size(), many->text().size());
    EXPECT_TRUE(many->toolTip().startsWith(many->text().chopped(1)));
    EXPECT_LE(many->fontMetrics().horizontalAdvance(many->text()), 360);
}

// "Set file names" names the macro's outputs after its document, beside it.
TEST(MacroEditorCommands, SetFileNamesNamesTheOutputsAfterTheDocument)
{
    shelltest::App();
    CAutoProcessingMacroDlg page;
    CAutoProcessingMacro macro(nullptr);
    page.SetNode(&macro);
    EXPECT_FALSE(page.SetFileNamesButton()->isEnabled());
    EXPECT_FALSE(page.OnSetFileNames());
    macro.SetPath("/data/passes/noaa19.qim");
    macro.m_imageExport.m_layout.m_format = CPrintExportSettings::formatPNG;
    macro.m_dataExport.m_format = CDataExportDlgSettings::kFormatText;
    macro.m_dataExport.m_textFormat = CDataExportDlgSettings::kTextCSV;
    page.SetNode(&macro);
    ASSERT_TRUE(page.SetFileNamesButton()->isEnabled());
    page.SetFileNamesButton()->click();
    EXPECT_FALSE(macro.m_imageExport.m_layout.m_buildNameAutomatically);
    EXPECT_EQ(macro.m_imageExport.m_layout.m_filePath, "/data/passes/noaa19.png");
    EXPECT_EQ(macro.m_dataExport.m_printExport.m_filePath, "/data/passes/noaa19.csv");
    EXPECT_EQ(macro.m_productPath, "/data/passes/noaa19 product.qim");
    EXPECT_EQ(macro.m_animationPath, "/data/passes/noaa19.qam");
    page.SetNode(nullptr);
}

// Folders added one inside the other stop at the depth a saved set can be
// loaded with: the next one is refused with the reason, and the set saves and
// loads again.
TEST(MacroEditorCommands, FoldersStopAtTheDepthASetHolds)
{
    shelltest::App();
    const std::string folder = testutil::MakeTempDir("depth");
    Dlg dlg(folder);
    for (int depth = 1; depth <= kMacroSetMaxFolderDepth; ++depth) {
        ASSERT_TRUE(dlg.OnCommand(Dlg::cmdAddFolder + 3)) << depth;
        ASSERT_TRUE(dlg.LastError().empty()) << depth;
    }
    ASSERT_EQ(dlg.Nodes().size(), 1u);
    ASSERT_EQ(MacroSetFolderDepth(*dlg.Nodes()[0]), kMacroSetMaxFolderDepth);
    const std::string refusal = "The item cannot go there: a macro set holds folders nested at most 32 deep.";
    EXPECT_TRUE(dlg.OnCommand(Dlg::cmdAddFolder + 3));
    EXPECT_EQ(dlg.LastError(), refusal);
    EXPECT_EQ(MacroSetFolderDepth(*dlg.Nodes()[0]), kMacroSetMaxFolderDepth);
    // The deepest folder copied into itself would be one deeper.
    ASSERT_TRUE(dlg.OnCommand(Dlg::cmdCopy));
    EXPECT_FALSE(dlg.OnCommand(Dlg::cmdPaste + 2));
    EXPECT_EQ(dlg.LastError(), refusal);
    EXPECT_EQ(MacroSetFolderDepth(*dlg.Nodes()[0]), kMacroSetMaxFolderDepth);

    dlg.SetList()->setEditText("deep");
    ASSERT_TRUE(dlg.SaveSet()) << dlg.LastError();
    CMacroSetNodes loaded;
    std::string error;
    ASSERT_TRUE(LoadMacroSet(GetMacroSetFilePath("deep", folder, true, false), loaded, &error)) << error;
    EXPECT_EQ(MacroSetFolderDepth(*loaded[0]), kMacroSetMaxFolderDepth);
}

}  // namespace macro_editor_commands_test
}  // namespace
