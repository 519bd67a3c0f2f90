#include "processing/gui/EnhanceDlg.h"

#include "../../controls/ControlsTestApp.h"
#include "common/TestUtil.h"
#include "controls/GraphControl.h"
#include "controls/Popup.h"
#include "documents/ImageDoc.h"
#include "documents/ImageEnhancement.h"
#include "documents/TiledImage.h"
#include "documents/TiledTestUtil.h"
#include "platform/base/FileReplacement.h"
#include "platform/gui/Dialog.h"
#include "processing/EnhancementEngine.h"
#include "processing/gui/EnhancementCombos.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>
#include <QToolTip>
#include <cerrno>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// An image view over a grey source image and its view image; the stored
// copy is a third image.
class FakeView : public IEnhanceView {
public:
    FakeView()
        : source(testutil::MakeTempDir("es")), view(testutil::MakeTempDir("ev")),
          stored(testutil::MakeTempDir("eu"))
    {
        EXPECT_TRUE(source.Create(700, 300, 8));
        EXPECT_TRUE(tiledtest::FillPattern(source));
        EXPECT_TRUE(view.CopyFrom(source));
        document.Definition.ImageType = 1;
    }
    CImageDoc* GetEnhanceDocument() override { return &document; }
    CTiledImage* GetEnhanceSource() override { return &source; }
    CTiledImage* GetEnhanceTarget() override { return &view; }
    bool ConfirmEnhanceMaskRemoval(const std::string& operation, bool) override
    {
        asked = operation;
        return confirm;
    }
    bool HasStoredView() override { return hasCopy; }
    bool StoreView(bool) override { return hasCopy = stored.CopyFrom(view); }
    bool RestoreView(bool restore, bool, bool) override
    {
        return !restore || !hasCopy || view.CopyFrom(stored);
    }
    void DiscardStoredView() override { hasCopy = false; }
    void SetImageRedraw(bool on) override { redrawOn = on; }
    void RedrawImage() override { ++redraws; }
    // Each text with the number of redraws done when it was shown.
    void ShowEnhanceStatus(const std::string& text) override { statuses.emplace_back(text, redraws); }
    bool GetLevelValue(int, int level, int* value) override
    {
        *value = level * 2;
        return true;
    }

    CImageDoc document;
    CTiledImage source, view, stored;
    bool confirm = true, hasCopy = false, redrawOn = true;
    int redraws = 0;
    std::string asked;
    std::vector<std::pair<std::string, int>> statuses;
};

class EnhanceDlgTest : public testing::Test, public guitest::AppFirst {
protected:
    void SetUp() override
    {
        presetFolder = testutil::MakeTempDir("presets");
        CEnhanceDlg::SetDataFolder(presetFolder);
        plat::SetMessageBoxHook([this](const std::string& text, const std::string& caption, unsigned) {
            boxes.push_back(text);
            EXPECT_EQ(caption, "Brellin Zelk 11");
            return answer;
        });
        ASSERT_TRUE(dlg.Create());
    }
    void TearDown() override
    {
        dlg.DestroyWindow();
        plat::SetMessageBoxHook(nullptr);
        CEnhanceDlg::SetDataFolder(std::string());
    }
    void Attach(bool automatic)
    {
        dlg.AttachToActiveImage(&view, false);
        if (dlg.m_auto->isChecked() != automatic)
            dlg.m_auto->click();
    }
    // The view image as the engine itself makes it from the source.
    bool ViewIsEngineOutput()
    {
        CTiledImage expected(testutil::MakeTempDir("ee"));
        EXPECT_TRUE(expected.CopyFrom(view.source));
        EXPECT_TRUE(CEnhancementEngine::ApplyToTiledImage(dlg.GetWorkingRecord(), &view.source, &expected,
                                                          view.document.Definition.PlaneView));
        return tiledtest::SameImage(expected, view.view);
    }

    std::string presetFolder;
    FakeView view;
    CEnhanceDlg dlg;
    std::vector<std::string> boxes;
    int answer = plat::IDYES;
};

TEST(EnhanceGamma, SliderMapping)
{
    const struct {
        int position;
        double gamma;
    } cases[] = {{1000, 1.0}, {0, 9.99}, {1990, 0.01}, {1500, 0.5}, {500, 5.495}};
    for (const auto& c : cases) {
        EXPECT_NEAR(CEnhanceDlg::PositionToGamma(c.position), c.gamma, 1e-12) << c.position;
        EXPECT_EQ(CEnhanceDlg::GammaToPosition(c.gamma), c.position) << c.gamma;
    }
    const auto& clips = CEnhanceDlg::ClipChoices();
    ASSERT_EQ(clips.size(), 47u);
    EXPECT_EQ(clips[1], (std::pair<std::string, double>{"Automatic", -1}));
    EXPECT_EQ(clips[2].first, "0.001%");
    EXPECT_EQ(clips[29].first, "1%");
    EXPECT_EQ(clips.back(), (std::pair<std::string, double>{"50%", 50}));
}

TEST_F(EnhanceDlgTest, SinglePlaneControlsAndGammaLabel)
{
    Attach(false);
    EXPECT_TRUE(dlg.m_planeButtons[1]->isHidden());
    EXPECT_TRUE(dlg.m_planeButtons[2]->isHidden());
    EXPECT_TRUE(dlg.m_master->isHidden());
    for (int shape : {0, 2}) {
        dlg.OnProfile(shape);
        EXPECT_FALSE(dlg.m_lowClip->isEnabled()) << shape;
    }
    dlg.OnProfile(1);
    EXPECT_TRUE(dlg.m_highClip->isEnabled());
    dlg.OnProfile(0);
    EXPECT_EQ(dlg.m_gamma->value(), 1000);
    EXPECT_EQ(dlg.m_gammaLabel->text().toStdString(), "1.00");
    dlg.m_resetGamma->click(); // already 1: nothing happens
    EXPECT_EQ(dlg.GetWorkingRecord().Planes[0].Gamma, 1.0);
    dlg.m_gamma->setValue(1990);
    EXPECT_EQ(dlg.GetWorkingRecord().Planes[0].Gamma, 0.01);
    EXPECT_EQ(dlg.m_gammaLabel->text().toStdString(), "0.01");
    dlg.m_brightness->setValue(-40); // the top of the slider is +255
    EXPECT_EQ(dlg.GetWorkingRecord().Planes[0].Brightness, 40);
    EXPECT_EQ(dlg.m_brightnessLabel->text().toStdString(), "+40");
    // Unchecking both show checks is impossible.
    dlg.m_showHistogram->click();
    dlg.m_showCurve->click();
    EXPECT_TRUE(dlg.m_showCurve->isChecked());
    EXPECT_FALSE(dlg.m_showHistogram->isChecked());
    EXPECT_EQ(dlg.GetGraph()->GetTitle(), "Enhancement for image");
    // A sign beside each slider, and the whole window on the window colour.
    for (int id = 1290; id <= 1293; ++id) {
        auto* icon = dlg.findChild<QLabel*>(QString::number(id));
        ASSERT_NE(icon, nullptr) << id;
        EXPECT_FALSE(icon->text().isEmpty()) << id;
    }
    EXPECT_EQ(dlg.backgroundRole(), QPalette::Base);
    EXPECT_TRUE(dlg.autoFillBackground());
}

// Each slider's name is its tip, on the slider and on the rectangle from its
// top-left to its value's bottom-right; the buttons' tips are the manager's.
TEST_F(EnhanceDlgTest, SliderTipsCoverTheSliderDownToItsValue)
{
    Attach(false);
    dlg.show();
    QApplication::processEvents();
    const CToolTipManager& tips = dlg.GetToolTips();
    const struct {
        QSlider* slider;
        QLabel* value;
        QPushButton* reset;
        const char* name;
    } rows[] = {{dlg.m_brightness, dlg.m_brightnessLabel, dlg.m_resetBrightness, "Brightness"},
                {dlg.m_contrast, dlg.m_contrastLabel, dlg.m_resetContrast, "Contrast"},
                {dlg.m_offset, dlg.m_offsetLabel, dlg.m_resetOffset, "Offset"},
                {dlg.m_gamma, dlg.m_gammaLabel, dlg.m_resetGamma, "Gamma"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NE(tips.ToolText(row.slider), nullptr);
        EXPECT_EQ(*tips.ToolText(row.slider), row.name);
        ASSERT_NE(tips.ToolText(row.reset), nullptr);
        EXPECT_EQ(*tips.ToolText(row.reset),
                  std::string("Reset ") + QString(row.name).toLower().toStdString());
        EXPECT_TRUE(row.value->toolTip().isEmpty());
        // Near the value's bottom-right: gamma's value reaches further left than its slider.
        const QPoint onValue = row.value->rect().bottomRight() - QPoint(2, 2);
        QHelpEvent rest(QEvent::ToolTip, onValue, row.value->mapToGlobal(onValue));
        QApplication::sendEvent(row.value, &rest);
        EXPECT_EQ(QToolTip::text().toStdString(), row.name);
        QToolTip::hideText();
        const QRect span(row.slider->geometry().topLeft(), row.value->geometry().bottomRight());
        EXPECT_EQ(tips.TipAt(&dlg, span.left(), span.top()), row.name);
        EXPECT_EQ(tips.TipAt(&dlg, span.right(), span.bottom()), row.name);
        EXPECT_EQ(tips.TipAt(&dlg, span.right(), span.bottom() + 1), "");
    }
    EXPECT_EQ(*tips.ToolText(dlg.m_savePreset), "Save enhancement preset");
    EXPECT_EQ(*tips.ToolText(dlg.m_deletePreset), "Delete enhancement preset");
}

TEST_F(EnhanceDlgTest, TheStatusPaneTellsWhatRunsAndFallsBackToIdle)
{
    using Seen = std::vector<std::pair<std::string, int>>;
    ASSERT_EQ(view.document.Enhancement.TablesBuilt, 0);
    Attach(false);
    EXPECT_EQ(view.statuses, (Seen{{"Creating default enhancement settings...", 0}, {"", 0}}));
    view.statuses.clear();
    dlg.Apply();
    // The redraw comes after its text, and the pane is given back at the end.
    EXPECT_EQ(view.statuses, (Seen{{"Enhancing image...", 0}, {"Redrawing image...", 0}, {"", 1}}));
}

// The level under the mouse in the graph is read out as the view's value of that level;
// leaving the graph for the dialog shows "-".
TEST_F(EnhanceDlgTest, GraphReadOutFollowsTheMouse)
{
    Attach(false);
    dlg.resize(700, 500);
    dlg.layout()->activate();
    CGraphControl* graph = dlg.GetGraph();
    ASSERT_GT(graph->width(), 100);
    graph->Redraw(true);
    const QPointF centre(graph->width() / 2.0, graph->height() / 2.0);
    QMouseEvent move(QEvent::MouseMove, centre, graph->mapToGlobal(centre), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(graph, &move);
    const int level = dlg.m_cursorLevel->text().toInt();
    ASSERT_FALSE(dlg.m_cursorLevel->text().isEmpty());
    EXPECT_EQ(dlg.m_readout->text().toStdString(), std::to_string(level * 2));
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(graph, &leave);
    EXPECT_EQ(dlg.m_readout->text().toStdString(), "-");
}

TEST_F(EnhanceDlgTest, ApplyGivesTheEnginesOutput)
{
    Attach(false);
    dlg.m_contrast->setValue(120);
    dlg.m_gamma->setValue(CEnhanceDlg::GammaToPosition(1.8));
    EXPECT_TRUE(tiledtest::SameImage(view.view, view.source)); // nothing applied yet
    // A declined mask confirmation leaves the image untouched.
    view.confirm = false;
    dlg.m_apply->click();
    EXPECT_EQ(view.asked, "Enhancing");
    EXPECT_TRUE(tiledtest::SameImage(view.view, view.source));
    EXPECT_FALSE(view.document.IsModified());
    view.confirm = true;
    dlg.m_apply->click();
    EXPECT_FALSE(tiledtest::SameImage(view.view, view.source));
    EXPECT_TRUE(ViewIsEngineOutput());
    // A document whose tables were never built starts from the identity, not from black.
    const plat::Dib shown = tiledtest::ReadAll(view.view);
    EXPECT_GT(shown.GetPalette()[200].red, shown.GetPalette()[50].red);
    EXPECT_TRUE(view.document.IsModified());
    EXPECT_EQ(view.document.Enhancement.Planes[0].Contrast, 120);
    EXPECT_TRUE(view.redrawOn);
    EXPECT_TRUE(view.hasCopy);
    EXPECT_TRUE(dlg.m_undo->isEnabled());

    // Automatic: every change applies at once.
    dlg.m_auto->click();
    ASSERT_TRUE(dlg.m_auto->isChecked());
    dlg.m_offset->setValue(-30);
    EXPECT_TRUE(ViewIsEngineOutput());
    EXPECT_EQ(view.document.Enhancement.Planes[0].Offset, -30);
}

TEST_F(EnhanceDlgTest, UndoRevertAndReset)
{
    Attach(false);
    const TImageEnhancement original = dlg.GetRevertRecord();
    dlg.m_contrast->setValue(80);
    dlg.m_negative->click();
    dlg.m_apply->click();
    ASSERT_FALSE(tiledtest::SameImage(view.view, view.source));

    // Revert: the working record only; the document keeps what was applied.
    dlg.m_revertButton->click();
    EXPECT_EQ(dlg.GetWorkingRecord().Planes[0].Contrast, original.Planes[0].Contrast);
    EXPECT_EQ(dlg.m_contrast->value(), 0);
    EXPECT_EQ(view.document.Enhancement.Planes[0].Contrast, 80);

    // Undo: the document's record and the view's pixels as they were.
    dlg.m_contrast->setValue(80);
    dlg.m_undo->click();
    EXPECT_EQ(view.document.Enhancement.Planes[0].Contrast, 0);
    EXPECT_EQ(view.document.Enhancement.Planes[0].Negative, 0);
    EXPECT_TRUE(tiledtest::SameImage(view.view, view.source));
    EXPECT_TRUE(view.hasCopy); // the copy remains

    // Reset: every setting but the profile back to its default.
    dlg.OnProfile(3);
    dlg.m_contrast->setValue(-50);
    dlg.m_gamma->setValue(200);
    dlg.m_lowClip->setCurrentIndex(5);
    dlg.OnClip(false, 5);
    answer = plat::IDNO;
    dlg.m_resetButton->click();
    EXPECT_EQ(dlg.GetWorkingRecord().Planes[0].Contrast, -50);
    answer = plat::IDYES;
    dlg.m_resetButton->click();
    const TEnhancementPlane& p = dlg.GetWorkingRecord().Planes[0];
    EXPECT_EQ(p.Contrast, 0);
    EXPECT_EQ(p.Gamma, 1.0);
    EXPECT_EQ(p.LowClip, 0.0);
    EXPECT_EQ(dlg.GetWorkingRecord().CurveShape, 3);
    EXPECT_EQ(dlg.m_gamma->value(), 1000);
    ASSERT_EQ(boxes.size(), 4u);
    EXPECT_EQ(boxes[0].substr(0, 52), "This will revert this document to its previous enhan");
    EXPECT_EQ(boxes[1].substr(0, 52), "This will revert this document to its previous appea");
}

TEST_F(EnhanceDlgTest, PresetsKeepTheImagesStatistics)
{
    Attach(false);
    dlg.m_contrast->setValue(33);
    dlg.m_presets->setEditText("Punchy");
    dlg.OnSavePreset();
    EXPECT_TRUE(dlg.IsPresetSaved()) << (boxes.empty() ? "" : boxes.back());
    EXPECT_EQ(dlg.GetPresetName(), "Punchy");
    ASSERT_EQ(dlg.m_presets->count(), 2);
    EXPECT_EQ(dlg.m_presets->itemText(1).toStdString(), "Punchy");

    // Another image: the preset's settings with that image's histograms.
    FakeView other;
    EXPECT_TRUE(other.source.Create(300, 200, 8));
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 300; ++x)
            other.source.SetPixel8(x, y, uint8_t(x % 7));
    ASSERT_TRUE(other.view.CopyFrom(other.source));
    dlg.AttachToActiveImage(&other, false);
    const uint32_t bin3 = dlg.GetWorkingRecord().Planes[0].Histogram[3];
    ASSERT_GT(bin3, 0u);
    dlg.m_presets->setCurrentIndex(1);
    dlg.OnPresetSelected(1);
    EXPECT_EQ(dlg.GetWorkingRecord().Planes[0].Contrast, 33);
    EXPECT_EQ(dlg.GetWorkingRecord().Planes[0].Histogram[3], bin3);
    // "(none)" forgets the name and keeps the record.
    dlg.OnPresetSelected(0);
    EXPECT_EQ(dlg.GetPresetName(), "");
    EXPECT_EQ(dlg.GetWorkingRecord().Planes[0].Contrast, 33);
    // A preset that cannot be read.
    dlg.m_presets->addItem("Missing");
    dlg.OnPresetSelected(2);
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back(), "The enhancement preset \"Missing\" could not be loaded.");
    // The other view dies with this scope; the dialog must not keep it past that.
    dlg.AttachToActiveImage(nullptr, false);
}

// The preset list holds the titles of the folder's ".enh" files (any case of
// the extension, never a folder), sorted without regard to case after
// "(none)"; a refill keeps the selected text when it is still listed. Without
// the folder nothing is listed and the folder is not made.
TEST_F(EnhanceDlgTest, PresetListHoldsOnlyPresetFilesSortedWithoutCase)
{
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(presetFolder) / "Enhancement presets";
    fs::create_directories(folder / "delta.enh");
    for (const char* name : {"bravo.enh", "Alpha.enh", "charlie.ENH", "echo.txt"})
        testutil::WriteFileText((folder / name).string(), "x");
    const QStringList listed = {"(none)", "Alpha", "bravo", "charlie"};
    auto items = [](const QComboBox& c) {
        QStringList l;
        for (int i = 0; i < c.count(); ++i)
            l << c.itemText(i);
        return l;
    };

    // The dialog's own list, filled when it is made.
    dlg.DestroyWindow();
    ASSERT_TRUE(dlg.Create());
    EXPECT_EQ(items(*dlg.m_presets), listed);
    EXPECT_EQ(dlg.m_presets->currentIndex(), -1);

    QComboBox combo;
    ASSERT_TRUE(FillEnhancementPresetComboBox(&combo, presetFolder, false, false));
    EXPECT_EQ(items(combo), listed.mid(1));
    combo.setCurrentIndex(1);
    ASSERT_TRUE(FillEnhancementPresetComboBox(&combo, presetFolder, true, true));
    EXPECT_EQ(combo.currentText(), "bravo");
    fs::remove(folder / "bravo.enh");
    ASSERT_TRUE(FillEnhancementPresetComboBox(&combo, presetFolder, true, true));
    EXPECT_EQ(combo.currentIndex(), -1);
    EXPECT_FALSE(FillEnhancementPresetComboBox(nullptr, presetFolder, true, true));

    const std::string empty = testutil::MakeTempDir("nopresets");
    ASSERT_TRUE(FillEnhancementPresetComboBox(&combo, empty, false, true));
    EXPECT_EQ(items(combo), QStringList{"(none)"});
    EXPECT_EQ(GetEnhancementPresetPath("Alpha", empty, true, false), "");
    EXPECT_FALSE(fs::exists(fs::path(empty) / "Enhancement presets"));
}

// A typed preset name is a file name in the presets folder, never a path
// that leads out of it.
TEST_F(EnhanceDlgTest, PresetNameThatLeavesTheFolderIsRefused)
{
    Attach(false);
    dlg.m_presets->setEditText("../Escaped");
    dlg.OnSavePreset();
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back(), "The enhancement preset could not be saved as \"../Escaped\".");
    EXPECT_FALSE(std::filesystem::exists(presetFolder + "/Escaped.enh"));
    TImageEnhancement e;
    EXPECT_FALSE(e.LoadPreset("../Escaped", presetFolder));
    dlg.AttachToActiveImage(nullptr, false);
}

// An edited preset whose save fails when another image becomes active is
// not taken for saved: the user is told and asked again, and the edits go
// only when the user answers No.
TEST_F(EnhanceDlgTest, PresetWhoseSaveFailsIsOfferedAgainOnAnotherImage)
{
    FakeView other;
    EXPECT_TRUE(other.source.Create(300, 200, 8));
    ASSERT_TRUE(other.view.CopyFrom(other.source));
    const std::string question = "Changes made to the enhancement preset \"Punchy\" have not been "
                                 "saved.\n\nDo you want to save the changes now?";
    const std::string failure = "The enhancement preset could not be saved as \"Punchy\".";
    const struct {
        const char* name;
        std::vector<int> answers;
        int savedContrast;
    } cases[] = {
        {"saved on the second Yes", {plat::IDYES, plat::IDYES}, 50},
        {"dropped on No", {plat::IDYES, plat::IDNO}, 33},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Attach(false);
        dlg.m_contrast->setValue(33);
        dlg.m_presets->setEditText("Punchy");
        dlg.OnSavePreset();
        ASSERT_TRUE(dlg.IsPresetSaved());
        dlg.m_contrast->setValue(50);
        ASSERT_FALSE(dlg.IsPresetSaved());

        boxes.clear();
        size_t asked = 0;
        plat::SetMessageBoxHook([&](const std::string& text, const std::string&, unsigned) {
            boxes.push_back(text);
            return text == question && asked < c.answers.size() ? c.answers[asked++] : plat::IDOK;
        });
        int renames = 0;
        plat::SetRenameFaultForTests([&](const std::string&) { return renames++ == 0 ? EACCES : 0; });
        dlg.AttachToActiveImage(&other, false);
        plat::SetRenameFaultForTests(nullptr);
        plat::SetMessageBoxHook([this](const std::string& text, const std::string&, unsigned) {
            boxes.push_back(text);
            return answer;
        });
        EXPECT_EQ(boxes, (std::vector<std::string>{question, failure, question}));

        TImageEnhancement preset;
        ASSERT_TRUE(preset.LoadPreset("Punchy", presetFolder));
        EXPECT_EQ(preset.Planes[0].Contrast, c.savedContrast);
        dlg.AttachToActiveImage(&view, false);
    }
    dlg.AttachToActiveImage(nullptr, false);
}

} // namespace
