// The palettes manager on an image in the running program: painting with a
// palette, painting again, the range of a formula, the saved product, and the
// image as it was once the dialog closes.
#include "processing/gui/FormulaPaletteDlg.h"

#include "common/ChooseInFileDialog.h"
#include "common/DocumentFileDialogProbe.h"
#include "common/IconProbe.h"
#include "common/TestUtil.h"
#include "controls/ColourControls.h"
#include "controls/ProgressDlg.h"
#include "controls/ResourceIcons.h"
#include "core/Path.h"
#include "core/Registry.h"
#include "documents/ImageDoc.h"
#include "platform/base/Archive.h"
#include "platform/base/Stream.h"
#include "processing/gui/EnhanceDlg.h"
#include "processing/gui/ImageToolWindows.h"
#include "shell/MainFrame.h"
#include "shell/OstrelApp.h"
#include "shell/ShellTestApp.h"
#include "views/ImageDocTemplate.h"
#include "views/ImageView.h"
#include "views/ImageViewCommands.h"
#include "views/ImageViewFixture.h"
#include "views/OstrelImageControl.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTextCursor>
#include <QTimer>
#include <QToolButton>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <tuple>
#include <unistd.h>

namespace {

constexpr int kWidth = 64, kHeight = 48;

uint32_t Painted(uint32_t colour)
{
    return 0xFF000000u | (colour & 0xFF) << 16 | (colour >> 8 & 0xFF) << 8 | (colour >> 16 & 0xFF);
}

int DataAt(int x, int y)
{
    return (x + 2 * y) & 255;
}

class FormulaPaletteDlgTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        shelltest::App();
        setenv("HOME", (testutil::ScratchDir() + "/home").c_str(), 1);
        shelltest::ClearRegistry();
        dir = testutil::MakeTempDir("fpdlg");
        path = ivtest::WriteDocument(dir, kWidth, kHeight, 1, 1.0f);
        CImageDefinition d;
        std::string error;
        ASSERT_TRUE(d.ReadFromFile(path, true, &error)) << error;
        ivtest::AddInfraredCalibration(d);
        ASSERT_TRUE(d.WriteToFile(path, true));
        app = std::make_unique<COstrelApp>();
        app->m_splashDelayMs = 0;
        app->m_updateMimeDatabase = false;
        ASSERT_NE(RegisterImageDocumentTemplate(app->GetDocManager()), nullptr);
        ASSERT_TRUE(app->InitInstance({path}));
        frame = app->GetMainFrame();
        view = dynamic_cast<CImageView*>(frame->GetActiveView());
        ASSERT_NE(view, nullptr);
        doc = view->GetDocument();
        original = ViewPixels();
    }
    void TearDown() override
    {
        CFormulaPaletteDlg::SetSavePathChooser({});
        RegisterImageViewDialog(viewcmd::CreatePaletteProduct, {});
        if (app) {
            app->GetMainFrame() && app->GetDocManager().CloseAllDocuments(false);
            app->ExitInstance();
            app.reset();
        }
    }
    std::vector<uint32_t> ViewPixels() const
    {
        std::vector<uint32_t> p;
        CTiledImage* image = view->GetControl()->GetTiledImage();
        for (int y = 0; y < image->GetHeight(); ++y)
            for (int x = 0; x < image->GetWidth(); ++x)
                p.push_back(image->GetBitsPerPixel() == 8 ? image->GetPixel8(x, y)
                                                          : image->GetPixelRGB(x, y));
        return p;
    }
    uint32_t ViewPixel(int x, int y) const { return view->GetControl()->GetTiledImage()->GetPixelRGB(x, y); }
    // A dialog on the view with the formula and a linear scale of four
    // colours from 0 to 100 in whole numbers.
    void Open(CFormulaPaletteDlg& dialog, const std::string& formula)
    {
        dialog.SetDataFolder(dir + "/data");
        dialog.BindImage(doc, view);
        ASSERT_TRUE(dialog.Create(frame));
        dialog.FormulaEdit()->setPlainText(QString::fromStdString(formula));
        dialog.UnitsEdit()->setText("counts");
        dialog.DecimalsList()->setCurrentIndex(0);
        dialog.ColoursEdit()->setText("4");
        dialog.MinimumEdit()->setText("0");
        dialog.MaximumEdit()->setText("99");
        ASSERT_TRUE(dialog.ApplyToScale());
        dialog.m_settings.m_palette.Colours = kColours;
        dialog.CommitFormula();
    }

    const std::vector<uint32_t> kColours{0x0000FF, 0x00FF00, 0xFF0000, 0xFFFFFF};
    std::string dir, path;
    std::unique_ptr<COstrelApp> app;
    CMainFrame* frame = nullptr;
    CImageView* view = nullptr;
    CImageDoc* doc = nullptr;
    std::vector<uint32_t> original;
};

// Values 1..99 take the four colours (thresholds 0, 33, 66, 99; the range ends
// at 100); larger ones keep their pixels until "Larger values" is on, a point
// whose planes are all 0 has no data and keeps its pixel, and the second
// palette is painted over the unpainted image.
TEST_F(FormulaPaletteDlgTest, AppliesReappliesSavesAndCloses)
{
    shelltest::BoxRecorder boxes;
    std::string chosen = dir + "/out/product.QIM";
    CFormulaPaletteDlg::SetSavePathChooser([&](const std::string&, std::string* path) {
        *path = chosen;
        return true;
    });
    CFormulaPaletteDlg dialog(frame);
    Open(dialog, "result=pixel(grey)");
    ASSERT_TRUE(dialog.ApplyPaletteButton()->isEnabled()) << dialog.FormulaStatus()->text().toStdString();
    ASSERT_TRUE(dialog.ApplyPalette()) << (boxes.boxes.empty() ? "" : boxes.boxes.back().text);
    EXPECT_TRUE(dialog.SaveAsButton()->isEnabled());
    const struct {
        int x, y;
        int entry; // -1: kept
    } points[] = {{1, 0, 0},   {32, 0, 0},   {33, 0, 1},   {10, 30, 2},
                  {63, 18, 3}, {60, 20, -1}, {63, 47, -1}, {0, 0, -1}};
    // The view image was grey: it is shown in colour now, the kept points unchanged.
    auto grey = [this](int x, int y) { return 0xFF000000u | original[size_t(y * kWidth + x)] * 0x010101u; };
    for (const auto& p : points) {
        SCOPED_TRACE(DataAt(p.x, p.y));
        const uint32_t want = p.entry < 0 ? grey(p.x, p.y) : Painted(kColours[size_t(p.entry)]);
        EXPECT_EQ(ViewPixel(p.x, p.y), want);
    }

    // Another choice: larger values in black, and the first colour painted
    // grey on the colour bar.
    dialog.AboveCheck()->setChecked(true);
    EXPECT_EQ(dialog.m_settings.m_palette.AboveEnabled, 1);
    dialog.m_settings.m_palette.AboveColour = 0x000000;
    dialog.m_paletteSaved = true;
    dialog.Indicator()->SetCurrentColour(0x808080);
    dialog.ColourBar()->OnGridLButtonDown(5, 5);
    QCoreApplication::processEvents();
    EXPECT_EQ(dialog.m_settings.m_palette.Colours[0], 0x808080u);
    EXPECT_EQ(dialog.m_settings.m_palette.Colours[1], kColours[1]);
    EXPECT_FALSE(dialog.m_paletteSaved);
    ASSERT_TRUE(dialog.ApplyPalette());
    EXPECT_EQ(ViewPixel(1, 0), Painted(0x808080));
    EXPECT_EQ(ViewPixel(0, 0), grey(0, 0));
    EXPECT_EQ(ViewPixel(63, 47), Painted(0x000000));
    EXPECT_EQ(ViewPixel(33, 0), Painted(kColours[1]));

    // The product reopens with its palette beside it.
    ASSERT_TRUE(dialog.SaveAsProduct()) << (boxes.boxes.empty() ? "" : boxes.boxes.back().text);
    const std::string product = dir + "/out/product.QIM";
    ASSERT_TRUE(std::filesystem::exists(product));
    ASSERT_TRUE(std::filesystem::exists(dir + "/out/product.fpp"));
    EXPECT_EQ(doc->HasFormulaPalette, 0);
    EXPECT_EQ(doc->GetPathName(), path);
    // The save folder and the application's images folder follow the chosen path.
    EXPECT_EQ(dialog.m_saveFolder, dir + "/out");
    EXPECT_EQ(app->m_currentDocumentsPath, dir + "/out");
    // "Open after saving" opened the product behind the source image, which the dialog goes on with.
    ASSERT_TRUE(dialog.OpenAfterSavingCheck()->isChecked());
    ASSERT_EQ(frame->GetChildFrames().size(), 2u);
    EXPECT_EQ(frame->GetActiveDocument(), doc);
    {
        CImageDoc reopened;
        ASSERT_TRUE(reopened.OnOpenDocument(product)) << reopened.GetErrorText();
        EXPECT_EQ(reopened.HasFormulaPalette, 1);
        EXPECT_EQ(reopened.Definition.PaletteFile, "product.fpp");
        CFormulaPalette palette;
        plat::MemoryStream stream(reopened.FormulaPaletteBytes);
        plat::Archive ar(stream, plat::Archive::load);
        palette.Serialize(ar);
        EXPECT_EQ(palette.Count, 4);
        EXPECT_EQ(palette.AboveEnabled, 1);
        EXPECT_EQ(palette.Formula.GetText(), "result=pixel(grey)");
        EXPECT_EQ(palette.Formula.GetName(), "counts");
    }

    // Presets: a name is a file name in the preset folder, never a path.
    EXPECT_FALSE(dialog.SavePalette("../evil"));
    EXPECT_EQ(boxes.boxes.back().text, "The palette could not be saved as \"../evil\".");
    EXPECT_FALSE(std::filesystem::exists(dir + "/data/evil.fpp"));
    ASSERT_TRUE(dialog.SaveFormula("Grey counts"));
    ASSERT_TRUE(dialog.SavePalette("Sea"));
    EXPECT_TRUE(std::filesystem::exists(dir + "/data/Formula palette presets/Sea.fpp"));
    EXPECT_TRUE(std::filesystem::exists(dir + "/data/Formula palette presets/Grey counts.for"));

    // Closing with everything saved asks nothing and gives the image back.
    const size_t before = boxes.boxes.size();
    dialog.OnCancel();
    EXPECT_EQ(boxes.boxes.size(), before);
    EXPECT_FALSE(dialog.isVisible());
    dialog.DestroyWindow();
    // Once the dialog is gone the product comes to the front.
    ASSERT_NE(frame->GetActiveDocument(), nullptr);
    EXPECT_EQ(std::filesystem::path(frame->GetActiveDocument()->GetPathName()).filename(), "product.QIM");
    EXPECT_EQ(ViewPixels(), original);
    EXPECT_TRUE(doc->FormulaPaletteBytes.empty());
    EXPECT_EQ(doc->HasFormulaPalette, 0);

    // The next start comes back to the palette and its formula.
    CFormulaPaletteDlg again(frame);
    again.SetDataFolder(dir + "/data");
    again.BindImage(doc, view);
    ASSERT_TRUE(again.Create(frame));
    EXPECT_EQ(again.PaletteList()->currentText().toStdString(), "Sea");
    EXPECT_EQ(again.FormulaList()->currentText().toStdString(), "Grey counts");
    EXPECT_EQ(again.FormulaEdit()->toPlainText().toStdString(), "result=pixel(grey)");
    EXPECT_EQ(again.m_settings.m_palette.Colours[0], 0x808080u);
    EXPECT_TRUE(again.ApplyPaletteButton()->isEnabled());

    // Typing in a preset box keeps the selection only while the text still
    // names the selected preset, ignoring case.
    for (QComboBox* list : {again.PaletteList(), again.FormulaList()}) {
        const QString name = list->currentText();
        const int index = list->currentIndex();
        ASSERT_GT(index, 0);
        const struct {
            QString typed;
            bool selected;
        } typings[] = {{name.toLower(), true},
                       {name + "2", false},
                       {name.left(2), false},
                       {"", false},
                       {name.toUpper(), true}};
        for (const auto& t : typings) {
            SCOPED_TRACE(name.toStdString() + " <- \"" + t.typed.toStdString() + "\"");
            list->setCurrentIndex(index);
            list->lineEdit()->setText(t.typed);
            EXPECT_EQ(list->currentText(), t.typed);
            EXPECT_EQ(list->currentIndex(), t.selected ? index : -1);
            QPushButton* remove =
                list == again.PaletteList() ? again.DeletePaletteButton() : again.DeleteFormulaButton();
            EXPECT_EQ(remove->isEnabled(), t.selected);
        }
        list->setCurrentIndex(index);
    }

    // The settings keep the selected presets: a typed name selects none.
    again.FormulaList()->lineEdit()->setText("Typed");
    ASSERT_TRUE(again.TransferFromControls());
    EXPECT_EQ(again.m_settings.m_palettePreset, "Sea");
    EXPECT_EQ(again.m_settings.m_formulaPreset, "");
    again.FormulaList()->setCurrentIndex(again.FormulaList()->findText("Grey counts"));

    // Deleting the formula leaves nothing to apply.
    ASSERT_TRUE(again.CalculateRangeButton()->isEnabled());
    again.DeleteFormulaButton()->click();
    EXPECT_FALSE(std::filesystem::exists(dir + "/data/Formula palette presets/Grey counts.for"));
    EXPECT_EQ(again.FormulaStatus()->text().toStdString(), "Formula is invalid.");
    EXPECT_FALSE(again.CalculateRangeButton()->isEnabled());
    EXPECT_FALSE(again.ApplyPaletteButton()->isEnabled());
    again.DestroyWindow();
}

TEST_F(FormulaPaletteDlgTest, CloseWithoutSavingRestoresTheImage)
{
    shelltest::BoxRecorder boxes;
    boxes.replies = {plat::IDCANCEL, plat::IDYES, plat::IDNO, plat::IDNO, plat::IDNO};
    CFormulaPaletteDlg dialog(frame);
    Open(dialog, "result=pixel(grey)");
    ASSERT_TRUE(dialog.ApplyPalette());
    EXPECT_NE(ViewPixels(), original);
    dialog.show();
    dialog.OnCancel(); // Cancel in the product question keeps the dialog
    ASSERT_TRUE(dialog.isVisible());
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "The palette has been applied but the product has not yet been "
                                   "saved.\n\nDo you want to save it now?");
    // So does Yes when no name is then chosen: the product is still unsaved.
    CFormulaPaletteDlg::SetSavePathChooser([](const std::string&, std::string*) { return false; });
    dialog.OnCancel();
    CFormulaPaletteDlg::SetSavePathChooser({});
    ASSERT_TRUE(dialog.isVisible());
    ASSERT_EQ(boxes.boxes.size(), 2u);
    EXPECT_NE(ViewPixels(), original);
    dialog.OnCancel(); // No to the product, the palette and the formula
    EXPECT_FALSE(dialog.isVisible());
    ASSERT_EQ(boxes.boxes.size(), 5u);
    EXPECT_EQ(
        boxes.boxes[3].text,
        "Changes made to the current palette have not been saved.\n\nDo you want to save the changes now?");
    dialog.DestroyWindow();
    EXPECT_EQ(ViewPixels(), original);
    EXPECT_TRUE(doc->FormulaPaletteBytes.empty());
}

// A cancelled painting shows nothing, leaves the image unpainted and keeps
// the palette out of the document.
TEST_F(FormulaPaletteDlgTest, CancelledApplyLeavesTheImage)
{
    shelltest::BoxRecorder boxes;
    CFormulaPaletteDlg dialog(frame);
    Open(dialog, "result=pixel(grey)");
    SetImageViewProgressHook([](CProgressDlg& progress) { progress.SetCancelled(true); });
    EXPECT_FALSE(dialog.ApplyPalette());
    SetImageViewProgressHook({});
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(ViewPixels(), original);
    EXPECT_TRUE(doc->FormulaPaletteBytes.empty());
    EXPECT_FALSE(dialog.SaveAsButton()->isEnabled());
    ASSERT_TRUE(dialog.ApplyPalette());
    EXPECT_NE(ViewPixels(), original);
    dialog.DestroyWindow();
    EXPECT_EQ(ViewPixels(), original);
}

// The palette is painted where the view keeps its tiles: a run that fails
// after painting a part (a division by zero at level 100, first met in row 19)
// leaves the image unpainted, and the next palette paints the whole image.
TEST_F(FormulaPaletteDlgTest, FailedApplyLeavesTheImage)
{
    shelltest::BoxRecorder boxes;
    CFormulaPaletteDlg dialog(frame);
    Open(dialog, "result=100/(pixel(grey)-100)+50");
    EXPECT_FALSE(dialog.ApplyPalette());
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "The palette could not be applied to the image.\n\nA division by zero "
                                   "occurred during calculation.");
    EXPECT_EQ(ViewPixels(), original);
    EXPECT_TRUE(doc->FormulaPaletteBytes.empty());
    EXPECT_FALSE(dialog.SaveAsButton()->isEnabled());
    dialog.FormulaEdit()->setPlainText("result=pixel(grey)");
    dialog.CommitFormula();
    ASSERT_TRUE(dialog.ApplyPalette());
    EXPECT_EQ(ViewPixel(1, 0), Painted(kColours[0]));
    EXPECT_EQ(ViewPixel(10, 30), Painted(kColours[2]));
    dialog.DestroyWindow();
    EXPECT_EQ(ViewPixels(), original);
}

// The range over the calibrated image against numpy's of the same formula
// over the points with data (a point whose planes are all 0 has none).
TEST_F(FormulaPaletteDlgTest, RangeEqualsNumpy)
{
    REQUIRE_PYTHON_MODULES("numpy");
    shelltest::BoxRecorder boxes;
    const std::string formula = "result=pixel(grey)*0.75-12+abs(pixel(grey)-100)/3";
    CFormulaPaletteDlg dialog(frame);
    Open(dialog, formula);
    dialog.DecimalsList()->setCurrentIndex(2);
    ASSERT_TRUE(dialog.ApplyToScale());
    ASSERT_TRUE(dialog.CalculateRange()) << dialog.m_rangeText;
    std::string out;
    ASSERT_EQ(testutil::RunPython(R"(
import sys, numpy as np
w, h = int(sys.argv[1]), int(sys.argv[2])
y, x = np.mgrid[0:h, 0:w]
v = ((x + 2 * y) & 255).astype(float)
v = v[v != 0]
r = v * 0.75 - 12 + np.abs(v - 100) / 3
print("The range of the result is %.2f to %.2f." % (r.min(), r.max()))
)",
                                  {std::to_string(kWidth), std::to_string(kHeight)}, &out),
              0)
        << out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    EXPECT_EQ(dialog.m_rangeText, out);
    ASSERT_FALSE(boxes.boxes.empty());
    EXPECT_EQ(boxes.boxes.back().text, out);
}

// A run that fails leaves no palette in the document and the image as it was;
// an image with a colour table is refused; an unattended save without a name
// writes nothing.
TEST_F(FormulaPaletteDlgTest, RefusalsLeaveEverythingAsItWas)
{
    shelltest::BoxRecorder boxes;
    {
        CFormulaPaletteDlg dialog(frame);
        Open(dialog, "result=100/(pixel(grey)-pixel(grey))");
        EXPECT_FALSE(dialog.ApplyPalette());
        ASSERT_FALSE(boxes.boxes.empty());
        EXPECT_EQ(boxes.boxes.back().text.rfind(
                      "The palette could not be applied to the image.\n\nA division by zero", 0),
                  0u)
            << boxes.boxes.back().text;
        EXPECT_TRUE(doc->FormulaPaletteBytes.empty());
        EXPECT_EQ(ViewPixels(), original);
        EXPECT_FALSE(dialog.SaveAsButton()->isEnabled());

        // Run mode 1 with no name: refused, no ".qim" in the current folder.
        const std::string here = testutil::MakeTempDir("fpcwd");
        char previous[4096] = {};
        ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
        ASSERT_EQ(chdir(here.c_str()), 0);
        dialog.SetRunMode(1);
        dialog.m_productPath.clear();
        EXPECT_FALSE(dialog.SaveAsProduct());
        EXPECT_FALSE(std::filesystem::exists(here + "/.qim"));
        EXPECT_TRUE(std::filesystem::is_empty(here));
        ASSERT_EQ(chdir(previous), 0);
        // An unattended run keeps its choices too.
        dialog.m_settings.m_exportPath = "/unattended/scales";
        dialog.DestroyWindow();
        std::string stored;
        ReadRegistryString(plat::HKEY_CURRENT_USER, "Software\\Brellin\\Zelk\\Sticky things\\Formula palette",
                           "Export path", &stored, "");
        EXPECT_EQ(stored, "/unattended/scales");
    }
    doc->HasColourTable = 1;
    CFormulaPaletteDlg dialog(frame);
    Open(dialog, "result=pixel(grey)");
    EXPECT_FALSE(dialog.ApplyPalette());
    EXPECT_EQ(boxes.boxes.back().text,
              "The palette could not be applied to the image.\n\nThe image already has a palette.");
    doc->HasColourTable = 0;
}

// Enter in any field presses no button: the default is a hidden, disabled OK,
// so no preset is saved under the names typed and the dialog stays open.
TEST_F(FormulaPaletteDlgTest, EnterInAFieldPressesNoButton)
{
    shelltest::BoxRecorder boxes;
    CFormulaPaletteDlg dialog(frame);
    Open(dialog, "result=pixel(grey)");
    dialog.show();
    QApplication::processEvents();
    dialog.PaletteList()->setEditText("Typed");
    dialog.FormulaList()->setEditText("Typed formula");
    ASSERT_TRUE(dialog.SavePaletteButton()->isEnabled());
    ASSERT_TRUE(dialog.SaveFormulaButton()->isEnabled());
    const std::string data = dir + "/data";
    const auto pressEnterIn = [&](QLineEdit* field, const char* name) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(field->isVisible());
        field->setFocus();
        QTest::keyClick(field, Qt::Key_Return);
        QTest::keyClick(field, Qt::Key_Enter, Qt::KeypadModifier);
        QApplication::processEvents();
        EXPECT_TRUE(dialog.isVisible());
        for (const shelltest::TBox& b : boxes.boxes)
            ADD_FAILURE() << b.text;
        boxes.boxes.clear();
        EXPECT_FALSE(std::filesystem::exists(CFormulaPalette::GetPresetPath("Typed", data, true, false)));
        EXPECT_FALSE(std::filesystem::exists(CFormula::GetPresetPath("Typed formula", data, true, false)));
    };
    const std::pair<QLineEdit*, const char*> fields[] = {
        {dialog.PaletteList()->lineEdit(), "Palette:"},
        {dialog.ColoursEdit(), "Colours:"},
        {dialog.MinimumEdit(), "Minimum:"},
        {dialog.MaximumEdit(), "Maximum:"},
        {dialog.ColourEdit(0), "Red:"},
        {dialog.ColourEdit(1), "Green:"},
        {dialog.ColourEdit(2), "Blue:"},
        {dialog.FormulaList()->lineEdit(), "formula preset"},
        {dialog.UnitsEdit(), "Units:"},
    };
    for (const auto& [field, name] : fields)
        pressEnterIn(field, name);
    // The powers show for the logarithmic scales.
    dialog.ScaleList()->setCurrentIndex(1);
    QApplication::processEvents();
    pressEnterIn(dialog.MinimumPowerEdit(), "Minimum power:");
    pressEnterIn(dialog.MaximumPowerEdit(), "Maximum power:");
    EXPECT_EQ(dialog.PaletteList()->currentText().toStdString(), "Typed");
    EXPECT_TRUE(dialog.OkButton()->isDefault());
    EXPECT_FALSE(dialog.OkButton()->isEnabled());
    EXPECT_TRUE(dialog.OkButton()->isHidden());
    dialog.m_paletteSaved = dialog.m_formulaSaved = true;
    dialog.DestroyWindow();
}

// Scale values out of their bounds are set to the bound with a warning, and
// the palette keeps its scale until they pass.
TEST_F(FormulaPaletteDlgTest, ScaleValidation)
{
    shelltest::BoxRecorder boxes;
    CFormulaPaletteDlg dialog(frame);
    Open(dialog, "result=pixel(grey)");
    const struct {
        int scale, decimals;
        const char *colours, *minimum, *maximum, *power;
        const char* message;
        const char* corrected; // the offending edit afterwards
    } cases[] = {
        {0, 1, "40", "5", "5", "0", "The maximum must be at least 5.1.", "5.1"},
        {0, 0, "300", "0", "10", "0", "The number of colours must be between 1 and 256.", "256"},
        {3, 0, "41", "0", "10", "0", "The number of colours must be between 1 and 40.", "40"},
        {1, 0, "10", "0", "10", "11", "The maximum power must be between -10 and 10.", "10"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        dialog.ScaleList()->setCurrentIndex(c.scale);
        dialog.DecimalsList()->setCurrentIndex(c.decimals);
        dialog.ColoursEdit()->setText(c.colours);
        dialog.MinimumEdit()->setText(c.minimum);
        dialog.MaximumEdit()->setText(c.maximum);
        dialog.MaximumPowerEdit()->setText(c.power);
        const int countBefore = dialog.m_settings.m_palette.Count;
        EXPECT_FALSE(dialog.ApplyToScale());
        EXPECT_EQ(boxes.boxes.back().text, c.message);
        EXPECT_EQ(dialog.m_settings.m_palette.Count, countBefore);
        QLineEdit* corrected =
            std::string(c.message).find("power") != std::string::npos     ? dialog.MaximumPowerEdit()
            : std::string(c.message).find("colours") != std::string::npos ? dialog.ColoursEdit()
                                                                          : dialog.MaximumEdit();
        EXPECT_EQ(corrected->text().toStdString(), c.corrected);
    }
    // "(new)": linear, 40 entries from 0 to 40, no formula.
    dialog.PaletteList()->setCurrentIndex(0);
    dialog.m_paletteSaved = dialog.m_formulaSaved = true;
    dialog.OnPalettePreset();
    const CFormulaPalette& p = dialog.m_settings.m_palette;
    EXPECT_EQ(p.Scale, CFormulaPalette::ScaleLinear);
    EXPECT_EQ(p.Count, 40);
    EXPECT_DOUBLE_EQ(p.Values.front(), 0.0);
    EXPECT_DOUBLE_EQ(p.Values.back(), 40.0);
    EXPECT_TRUE(dialog.FormulaEdit()->toPlainText().isEmpty());
    EXPECT_TRUE(dialog.UnitsEdit()->text().isEmpty());
    // "(new)" in the formula list starts a formula of the grey pixel and puts the caret in it.
    dialog.UnitsEdit()->setFocus();
    dialog.FormulaList()->setCurrentIndex(0);
    dialog.OnFormulaPreset();
    EXPECT_EQ(dialog.FormulaEdit()->toPlainText().toStdString(), "result=pixel(grey)");
    EXPECT_EQ(dialog.focusWidget(), dialog.FormulaEdit());
    dialog.DestroyWindow();
}

// The arrows beside the number edits step within each edit's range and count
// as edits; the hints with their icons show while their buttons have work.
TEST_F(FormulaPaletteDlgTest, SpinsStepWithinTheirRangesAndHintsShow)
{
    shelltest::BoxRecorder boxes;
    CFormulaPaletteDlg dialog(frame);
    Open(dialog, "result=pixel(grey)");
    const auto click = [](QWidget* spin, bool up) {
        auto* arrow = spin->findChild<QToolButton*>(up ? "up" : "down");
        ASSERT_NE(arrow, nullptr);
        arrow->click();
    };
    const struct {
        const char* what;
        int scale;
        QLineEdit* edit;
        QWidget* spin;
        const char *before, *after;
        bool up;
    } steps[] = {
        {"colours up", 0, dialog.ColoursEdit(), dialog.ColoursSpin(), "4", "5", true},
        {"colours at the top", 0, dialog.ColoursEdit(), dialog.ColoursSpin(), "256", "256", true},
        {"colours past a classification's top", 3, dialog.ColoursEdit(), dialog.ColoursSpin(), "60", "40",
         true},
        {"colours at the bottom", 0, dialog.ColoursEdit(), dialog.ColoursSpin(), "1", "1", false},
        {"unreadable colours", 0, dialog.ColoursEdit(), dialog.ColoursSpin(), "x", "1", true},
        {"power down", 1, dialog.MinimumPowerEdit(), dialog.PowerSpin(false), "3", "2", false},
        {"power at the bottom", 1, dialog.MinimumPowerEdit(), dialog.PowerSpin(false), "-10", "-10", false},
        {"maximum power up", 2, dialog.MaximumPowerEdit(), dialog.PowerSpin(true), "9", "10", true},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        dialog.ScaleList()->setCurrentIndex(s.scale);
        s.edit->setText(s.before);
        dialog.m_scaleApplied = true;
        dialog.m_paletteSaved = true;
        dialog.UpdateControlStates();
        ASSERT_TRUE(s.spin->isEnabled());
        click(s.spin, s.up);
        EXPECT_EQ(s.edit->text().toStdString(), s.after);
        const bool moved = std::string(s.before) != s.after;
        EXPECT_EQ(dialog.m_scaleApplied, !moved);
        EXPECT_EQ(dialog.m_paletteSaved, !moved);
        EXPECT_EQ(dialog.ScaleHint()->isHidden(), !moved);
    }
    // Each scale shows only the controls that shape it: the others are hidden, not greyed.
    const struct {
        int scale;
        bool decimals, limits, powers, larger;
    } shown[] = {{0, true, true, false, true},
                 {1, true, false, true, true},
                 {2, true, false, true, true},
                 {3, false, false, false, false}};
    for (const auto& c : shown) {
        SCOPED_TRACE(c.scale);
        dialog.ScaleList()->setCurrentIndex(c.scale);
        dialog.UpdateControlStates();
        EXPECT_EQ(dialog.DecimalsList()->isVisibleTo(&dialog), c.decimals);
        EXPECT_EQ(dialog.MinimumEdit()->isVisibleTo(&dialog), c.limits);
        EXPECT_EQ(dialog.MaximumEdit()->isVisibleTo(&dialog), c.limits);
        EXPECT_EQ(dialog.MinimumPowerEdit()->isVisibleTo(&dialog), c.powers);
        EXPECT_EQ(dialog.PowerSpin(true)->isVisibleTo(&dialog), c.powers);
        EXPECT_TRUE(dialog.BelowCheck()->isVisibleTo(&dialog));
        EXPECT_EQ(dialog.AboveCheck()->isVisibleTo(&dialog), c.larger);
    }
    dialog.ScaleList()->setCurrentIndex(0);

    // The colour arrows set the indicator.
    dialog.ColourEdit(0)->setText("254");
    dialog.ColourEdit(1)->setText("0");
    dialog.ColourEdit(2)->setText("7");
    click(dialog.ColourSpin(0), true);
    click(dialog.ColourSpin(0), true);
    click(dialog.ColourSpin(1), false);
    click(dialog.ColourSpin(2), true);
    EXPECT_EQ(dialog.ColourEdit(0)->text().toStdString(), "255");
    EXPECT_EQ(dialog.Indicator()->GetCurrentColour(), plat::RGB(255, 0, 8));

    // The formula hint shows while a written formula is not known to be valid.
    dialog.FormulaEdit()->setPlainText("result=");
    EXPECT_FALSE(dialog.FormulaHint()->isHidden());
    dialog.FormulaEdit()->setPlainText("result=pixel(grey)");
    dialog.CommitFormula();
    EXPECT_TRUE(dialog.FormulaHint()->isHidden());
    dialog.FormulaEdit()->setPlainText("");
    EXPECT_TRUE(dialog.FormulaHint()->isHidden());
    dialog.m_valuesValid = false;
    dialog.UpdateControlStates();
    EXPECT_FALSE(dialog.ValuesHint()->isHidden());
    for (QWidget* hint : {dialog.ScaleHint(), dialog.FormulaHint(), dialog.ValuesHint()}) {
        auto* icon = hint->findChild<QLabel*>();
        ASSERT_NE(icon, nullptr);
        EXPECT_FALSE(icon->pixmap().isNull());
    }

    // The hints come and go without moving the controls the user is about to
    // click, and the formula's state is shown whole.
    dialog.show();
    const auto places = [&] {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
        std::map<QWidget*, QRect> at;
        for (QWidget* w : dialog.findChildren<QWidget*>())
            if (w->isVisibleTo(&dialog) && (qobject_cast<QAbstractButton*>(w) || qobject_cast<QComboBox*>(w) ||
                                   qobject_cast<QLineEdit*>(w) || qobject_cast<QPlainTextEdit*>(w)))
                at[w] = QRect(w->mapTo(&dialog, QPoint(0, 0)), w->size());
        return at;
    };
    dialog.FormulaEdit()->setPlainText("result=pixel(grey)");
    dialog.CommitFormula();
    dialog.m_valuesValid = true;
    dialog.m_scaleApplied = true;
    dialog.UpdateControlStates();
    const std::map<QWidget*, QRect> without = places();
    dialog.FormulaEdit()->setPlainText("result=");
    dialog.m_valuesValid = false;
    dialog.m_scaleApplied = false;
    dialog.UpdateControlStates();
    ASSERT_FALSE(dialog.FormulaHint()->isHidden());
    ASSERT_FALSE(dialog.ValuesHint()->isHidden());
    ASSERT_FALSE(dialog.ScaleHint()->isHidden());
    const std::map<QWidget*, QRect> with = places();
    int compared = 0;
    for (const auto& [w, r] : without)
        if (with.count(w)) {
            ++compared;
            EXPECT_EQ(with.at(w), r) << w->metaObject()->className() << " " << w->objectName().toStdString();
        }
    EXPECT_GT(compared, 10);
    QLabel* status = dialog.FormulaStatus();
    for (const char* text : {"Formula has not yet been checked.", "Formula is valid but cannot be applied to image."}) {
        status->setText(text);
        places();
        EXPECT_GE(status->contentsRect().width(), status->fontMetrics().horizontalAdvance(text)) << text;
    }
    dialog.DestroyWindow();
}

// A classification's values are edited in the grid as whole numbers and must
// rise; its scale goes out to CSV and comes back, but only from a ".csv" file.
TEST_F(FormulaPaletteDlgTest, ClassificationValuesAndCsvScale)
{
    shelltest::BoxRecorder boxes;
    std::string scaleFile;
    CFormulaPaletteDlg::SetScaleFileChooser([&](bool, const std::string&, std::string* chosen) {
        *chosen = scaleFile;
        return true;
    });
    CFormulaPaletteDlg dialog(frame);
    Open(dialog, "result=pixel(grey)");
    dialog.ScaleList()->setCurrentIndex(CFormulaPalette::ScaleClassification);
    dialog.ColoursEdit()->setText("3");
    ASSERT_TRUE(dialog.ApplyToScale());
    QTableWidget* grid = dialog.ScaleGrid();
    ASSERT_EQ(grid->columnCount(), 2);
    ASSERT_EQ(grid->rowCount(), 3);
    grid->item(1, 0)->setText("7.9");
    EXPECT_EQ(grid->item(1, 0)->text().toStdString(), "7");
    EXPECT_EQ(dialog.m_settings.m_palette.Values[1], 7.0);
    EXPECT_FALSE(dialog.ApplyPaletteButton()->isEnabled());
    grid->item(1, 0)->setText("2");
    grid->item(2, 0)->setText("2");
    grid->item(2, 1)->setText("Cloud");
    EXPECT_EQ(dialog.m_settings.m_palette.Labels[2], "Cloud");
    EXPECT_FALSE(dialog.CheckValues(false));
    EXPECT_EQ(boxes.boxes.back().text, "Value 3 (2) must be greater than 2.");
    EXPECT_FALSE(dialog.ApplyPaletteButton()->isEnabled());
    grid->item(2, 0)->setText("5");
    EXPECT_TRUE(dialog.CheckValues(false));
    EXPECT_EQ(boxes.boxes.back().text, "The classification values are valid.");
    EXPECT_TRUE(dialog.ApplyPaletteButton()->isEnabled());

    scaleFile = dir + "/scale.csv";
    ASSERT_TRUE(dialog.ExportScale());
    grid->item(2, 1)->setText("changed");
    dialog.m_settings.m_palette.Colours[2] = 0;
    ASSERT_TRUE(dialog.ImportScale()) << boxes.boxes.back().text;
    EXPECT_EQ(dialog.m_settings.m_palette.Labels[2], "Cloud");
    EXPECT_EQ(dialog.m_settings.m_palette.Colours[2], kColours[2]);
    EXPECT_EQ(grid->item(2, 1)->text().toStdString(), "Cloud");

    std::filesystem::copy_file(dir + "/scale.csv", dir + "/scale.txt");
    scaleFile = dir + "/scale.txt";
    EXPECT_FALSE(dialog.ImportScale());
    EXPECT_EQ(boxes.boxes.back().text,
              "A problem occurred while importing the scale from \"" + dir + "/scale.txt\".");
    EXPECT_FALSE(dialog.ApplyPaletteButton()->isEnabled());
    CFormulaPaletteDlg::SetScaleFileChooser({});
    dialog.DestroyWindow();
}

// "Check formula" on a formula in error marks where the error lies; the CSV
// dialogs start in the documents folder and keep the filter the user chose;
// the product is saved through the document dialog.
TEST_F(FormulaPaletteDlgTest, CheckMarksTheErrorAndCsvDialogsStartInDocuments)
{
    shelltest::BoxRecorder boxes;
    CFormulaPaletteDlg dialog(frame);
    Open(dialog, "x=1\ny=2\nresult=(1+2");
    dialog.FormulaEdit()->moveCursor(QTextCursor::Start);
    dialog.CheckFormula(false);
    ASSERT_FALSE(boxes.boxes.empty());
    EXPECT_EQ(boxes.boxes.back().text.rfind("Close bracket expected on line 3:", 0), 0u)
        << boxes.boxes.back().text;
    const QTextCursor marked = dialog.FormulaEdit()->textCursor();
    EXPECT_EQ(marked.selectionStart(), 8) << "from the start of the third line";
    EXPECT_EQ(marked.selectedText().toStdString(), "result=(1+2");
    EXPECT_EQ(dialog.focusWidget(), dialog.FormulaEdit());

    std::string documents;
    ASSERT_TRUE(GetSpecialFolder(CSIDL_PERSONAL, documents));
    std::filesystem::create_directories(documents);
    const std::string csv = dir + "/chosen.csv";
    std::string startedIn;
    QTimer::singleShot(0, [&] {
        auto* files = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!files)
            return;
        startedIn = files->directory().absolutePath().toStdString();
        testutil::ChooseInFileDialog(files, csv);
    });
    dialog.m_settings.m_importPath.clear();
    dialog.m_settings.m_exportPath.clear();
    dialog.m_settings.m_exportFilter = 0;
    ASSERT_TRUE(dialog.ExportScale());
    EXPECT_EQ(startedIn, std::filesystem::canonical(documents).string());
    EXPECT_TRUE(std::filesystem::exists(csv));
    EXPECT_EQ(dialog.m_settings.m_exportFilter, 1u) << "the filter chosen is remembered";
    EXPECT_EQ(dialog.m_settings.m_exportPath, dir);

    // "Save as..." asks with the program's document dialog and its preview pane.
    CFormulaPaletteDlg::SetSavePathChooser({});
    testutil::ExpectDocumentFileDialogs({{[&] { dialog.SaveAsProduct(); }, "Save as", false}},
                                        app->m_temporaryPath);
    dialog.DestroyWindow();
}

// Choices left by older versions directly under the sticky key are taken over once.
TEST_F(FormulaPaletteDlgTest, OlderSettingsTakenOverOnce)
{
    const std::string sticky = "Software\\Brellin\\Zelk\\Sticky things";
    const std::string folder = "/somewhere/scales";
    const uint32_t one = 1;
    ASSERT_EQ(WriteRegistryString(plat::HKEY_CURRENT_USER, sticky, "Formula palette import path", &folder),
              0);
    ASSERT_EQ(WriteRegistryDword(plat::HKEY_CURRENT_USER, sticky, "Formula palette auto fill", &one), 0);
    CFormulaPaletteDlgSettings settings;
    settings.ReadRegistry();
    EXPECT_EQ(settings.m_importPath, folder);
    EXPECT_EQ(settings.m_colourFillMode, 1u);
    plat::HKEY key = nullptr;
    ASSERT_EQ(plat::RegCreateKey(plat::HKEY_CURRENT_USER, sticky, &key, nullptr), plat::ERROR_SUCCESS);
    EXPECT_FALSE(RegistryValueExists(&key, "Formula palette import path"));
    EXPECT_FALSE(RegistryValueExists(&key, "Formula palette auto fill"));
    plat::RegCloseKey(key);
    std::string stored;
    ReadRegistryString(plat::HKEY_CURRENT_USER, sticky + "\\Formula palette", "Import path", &stored, "");
    EXPECT_EQ(stored, folder);
}

// The image menu's command opens the dialog, and it is enabled only once
// something carries it out.
TEST_F(FormulaPaletteDlgTest, MenuCommandOpensTheDialog)
{
    bool enabled = true;
    frame->GetCommandState(viewcmd::CreatePaletteProduct, &enabled, nullptr);
    EXPECT_FALSE(enabled);
    RegisterPaletteProductCommand();
    frame->GetCommandState(viewcmd::CreatePaletteProduct, &enabled, nullptr);
    EXPECT_TRUE(enabled);
    frame->UpdateCommandStates();
    std::set<int> idle;
    for (const auto& [id, action] : frame->GetActions())
        if (action->isEnabled() && !frame->HasCommandHandler(id))
            idle.insert(id);
    EXPECT_TRUE(idle.empty()) << ::testing::PrintToString(idle);

    // The enhance window goes while the dialog paints the image.
    frame->GetImageTools()->OnEnhance(view);
    ASSERT_TRUE(frame->GetImageTools()->GetEnhanceDlg()->isVisible());
    bool seen = false, enhanceShown = true;
    QTimer::singleShot(0, [&] {
        auto* dialog = dynamic_cast<CFormulaPaletteDlg*>(QApplication::activeModalWidget());
        seen = dialog != nullptr;
        enhanceShown = frame->GetImageTools()->GetEnhanceDlg()->isVisible();
        if (dialog)
            dialog->OnCancel();
    });
    frame->OnCommand(viewcmd::CreatePaletteProduct);
    EXPECT_TRUE(seen);
    EXPECT_FALSE(enhanceShown);
    EXPECT_EQ(ViewPixels(), original);
}

} // namespace

// The formula box and the Function list say how the language is written and what each word does.
TEST_F(FormulaPaletteDlgTest, ToolTipsDescribeTheLanguageAndThePresetButtons)
{
    // A style whose window and face colours differ, so that the grid shows which one it takes.
    struct RestorePalette {
        QPalette before = QApplication::palette();
        ~RestorePalette() { QApplication::setPalette(before); }
    } restore;
    QPalette distinct = restore.before;
    distinct.setColor(QPalette::Base, QColor(255, 255, 255));
    distinct.setColor(QPalette::Button, QColor(200, 190, 180));
    QApplication::setPalette(distinct);
    CFormulaPaletteDlg dialog(frame);
    Open(dialog, "result=pixel(grey)");
    EXPECT_EQ(dialog.FormulaEdit()->toolTip().toStdString(), CFormula::GetLanguageSummary());
    // The preset buttons are pictures named by their tips, as in the other preset managers.
    const std::tuple<QPushButton*, int, const char*> presetButtons[] = {
        {dialog.SavePaletteButton(), kIconSave, "Save palette"},
        {dialog.DeletePaletteButton(), kIconRemove, "Delete palette"},
        {dialog.SaveFormulaButton(), kIconSave, "Save formula"},
        {dialog.DeleteFormulaButton(), kIconRemove, "Delete formula"}};
    for (const auto& [button, icon, tip] : presetButtons) {
        SCOPED_TRACE(tip);
        EXPECT_TRUE(button->text().isEmpty());
        EXPECT_EQ(button->toolTip().toStdString(), tip);
        EXPECT_TRUE(testutil::SameIcon(button->icon(), ResourceIcon(icon, &dialog)));
    }
    // Every word but "rem", which only starts a comment, in the table's order.
    CFormula words;
    words.BuildReservedTable(true);
    TFormulaOperator row;
    int listed = 0;
    for (int i = 0; words.GetReservedEntry(i, &row); ++i) {
        if (row.Name == "rem")
            continue;
        ASSERT_LT(listed, dialog.FunctionList()->count());
        EXPECT_EQ(dialog.FunctionList()->itemText(listed).toStdString(), row.Name);
        EXPECT_EQ(dialog.FunctionList()->itemData(listed, Qt::ToolTipRole).toString().toStdString(),
                  CFormula::FormatReservedHelp(&row));
        ++listed;
    }
    EXPECT_EQ(dialog.FunctionList()->count(), listed);
    EXPECT_EQ(dialog.FunctionList()->findText("rem"), -1);
    // The scale grid's cells are on the face colour.
    EXPECT_EQ(dialog.ScaleGrid()->palette().color(QPalette::Base), QColor(200, 190, 180));
    // The help and the signature follow the listed word.
    const int pi = dialog.FunctionList()->findText("pi");
    ASSERT_GE(pi, 0);
    dialog.FunctionList()->setCurrentIndex(pi);
    dialog.FormulaEdit()->clear();
    dialog.InsertButton()->click();
    EXPECT_EQ(dialog.FormulaEdit()->toPlainText().toStdString(), "pi");
    dialog.DestroyWindow();
}
