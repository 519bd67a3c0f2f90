// "Print options" over a plain and a map-navigated image in the running
// program: which controls the image allows, where the legend frequency comes
// from, that nothing is remembered between openings, and the print command
// printing what the dialog chose.
#include "export/gui/PrintSettingsDlg.h"

#include "common/TestUtil.h"
#include "documents/ImageDoc.h"
#include "navigation/CartographicNavigation.h"
#include "platform/base/Registry.h"
#include "shell/MainFrame.h"
#include "shell/OstrelApp.h"
#include "shell/PrintDialog.h"
#include "shell/ShellTestApp.h"
#include "views/ImageDocTemplate.h"
#include "views/ImageView.h"
#include "views/ImageViewCommands.h"
#include "views/ImageViewFixture.h"
#include "views/OstrelImageControl.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPrinterInfo>
#include <QPushButton>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Image size in pixels, which the controls test expects as the starting width and height. The
// typed area in the print test, ending at 80 and 120, fits inside it.
constexpr int kWidth = 300, kHeight = 200;
// Names both the document file and the expected PDF, and is the text searched for in the printed
// page to tell whether the title was drawn. It contains a space, so a shell command using the path
// has to quote it.
const char* const kDocumentName = "Harbour approach";

// A map of the image's size; with own overlays their major grid spacing.
void AddMapNavigation(const std::string& path, bool ownOverlays, double majorSpacing)
{
    // The spacing is written even when ownOverlays is false. That lets a test store 15 in the
    // document and show that the view's spacing wins.
    ivtest::AddMapNavigation(path, kWidth, kHeight, [&](CImageDefinition& d) {
        d.OwnOverlays = ownOverlays;
        d.Overlays.m_majorSpacing = majorSpacing;
    });
}

class PrintOptionsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        shelltest::App();
        // Home is moved to the scratch directory before the application object exists, so per-user
        // files do not mix with those of whoever runs the tests.
        setenv("HOME", (testutil::ScratchDir() + "/home").c_str(), 1);
        // Registry values from an earlier test, such as a stored dialog placement, must not reach
        // this one.
        shelltest::ClearRegistry();
        dir = testutil::MakeTempDir("print");
        const std::string written = ivtest::WriteDocument(dir, kWidth, kHeight, 5, 1.0f);
        path = dir + "/" + kDocumentName + ".qim";
        std::filesystem::rename(written, path);
        app = std::make_unique<COstrelApp>();
        app->m_splashDelayMs = 0;
        app->m_updateMimeDatabase = false;
        // The template has to be registered before Open() passes the path to InitInstance. A fatal
        // failure here skips the test body, but TearDown still runs.
        ASSERT_NE(RegisterImageDocumentTemplate(app->GetDocManager()), nullptr);
    }
    void TearDown() override
    {
        if (app) {
            // The && acts as a guard: documents are closed only if a main frame exists, which
            // covers a test that stopped before Open(). Closing comes before ExitInstance, and the
            // application object goes last.
            app->GetMainFrame() && app->GetDocManager().CloseAllDocuments(false);
            app->ExitInstance();
            app.reset();
        }
    }
    // Sets frame and view, which Show() and Print() depend on. Both pointers belong to the running
    // application, so after a restart Open() must be called again before they are used.
    void Open()
    {
        ASSERT_TRUE(app->InitInstance({path}));
        frame = app->GetMainFrame();
        view = dynamic_cast<CImageView*>(frame->GetActiveView());
        ASSERT_NE(view, nullptr);
    }
    // The dialog made over the view, shown without a modal loop.
    std::unique_ptr<CPrintSettingsDlg> Show()
    {
        auto dialog = std::make_unique<CPrintSettingsDlg>(frame);
        dialog->BindImage(view->GetDocument(), view);
        EXPECT_TRUE(dialog->Create(frame));
        return dialog;
    }
    // Runs the view's print command; during it, work has the dialog. The
    // print dialog that follows an OK takes the file it proposes.
    void Print(const std::function<void(CPrintSettingsDlg&)>& work)
    {
        // The accept is posted with a zero timer instead of being called in the hook, so it runs
        // when the print dialog's event loop turns. With the dialog as the timer's context, the
        // call is dropped if the dialog is destroyed first.
        COSTRELPrintDialog::SetShownHook([](COSTRELPrintDialog& d) {
            QTimer::singleShot(0, &d, [&d] { d.accept(); });
        });
        bool ran = false;
        // Queued before the command because OnCommand blocks in the modal loop. The timer fires
        // inside that loop, when the options dialog is the active modal widget. The assertion
        // leaves only this lambda, so ran stays false and the check at the end reports it.
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<CPrintSettingsDlg*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            ran = true;
            work(*dialog);
        });
        frame->OnCommand(viewcmd::Print);
        // The hook is static and would otherwise go on accepting print dialogs in later tests.
        COSTRELPrintDialog::SetShownHook({});
        EXPECT_TRUE(ran);
    }

    shelltest::BoxRecorder boxes;
    std::string dir, path;
    std::unique_ptr<COstrelApp> app;
    CMainFrame* frame = nullptr;
    CImageView* view = nullptr;
};

// One state of the controls and what it enables.
struct StateRule {
    const char* what;
    // legends is the state to bring the box to before checking. With whole false, the test unticks
    // the whole image box and types the two sizes below.
    bool navigated, legends, whole;
    const char* width;
    const char* height;
    bool areaEnabled, decorationsEnabled, frequencyEnabled, okEnabled;
};

TEST_F(PrintOptionsTest, ControlsFollowTheImageAndTheChecks)
{
    // OK needs both sizes above zero: 50 by 0 and 0 by 40 disable it, 50 by 40 enables it. The
    // area fields stay enabled in those rows, so the entry can be corrected. The frequency list
    // needs navigation and ticked legends, which the third row separates.
    const StateRule rules[] = {
        {"plain image", false, false, true, "", "", false, false, false, true},
        {"navigated, legends on", true, true, true, "", "", false, true, true, true},
        {"navigated, legends off", true, false, true, "", "", false, true, false, true},
        {"an area of height 0", true, true, false, "50", "0", true, true, true, false},
        {"an area of width 0", true, true, false, "0", "40", true, true, true, false},
        {"an area", true, true, false, "50", "40", true, true, true, true},
    };
    AddMapNavigation(path, false, 10);
    Open();
    // The plain image is the same one without its navigation.
    std::unique_ptr<CNavigation>& held = view->GetDocument()->Definition.Navigation;
    // Exactly one of held and navigation owns the object at any time. It starts outside the
    // document for the plain row, moves back for the second row and stays there, as the later rows
    // match neither branch.
    std::unique_ptr<CNavigation> navigation = std::move(held);
    for (const StateRule& r : rules) {
        SCOPED_TRACE(r.what);
        if (r.navigated && navigation)
            held = std::move(navigation);
        else if (!r.navigated && held)
            navigation = std::move(held);
        auto dialog = Show();
        // What any image shows first.
        EXPECT_TRUE(dialog->WholeImageBox()->isChecked());
        // Edits 0 to 3 are left, top, width and height, so 2 and 3 start with the full image size.
        EXPECT_EQ(dialog->AreaEdit(2)->text().toStdString(), std::to_string(kWidth));
        EXPECT_EQ(dialog->AreaEdit(3)->text().toStdString(), std::to_string(kHeight));
        EXPECT_TRUE(dialog->TitleBox()->isChecked() && dialog->TitleBox()->isEnabled());
        EXPECT_TRUE(dialog->InformationBox()->isChecked() && dialog->InformationBox()->isEnabled());
        for (int i = 0; i < CPrintSettingsDlg::Decorations; ++i)
            EXPECT_EQ(dialog->DecorationBox(i)->isChecked(), r.navigated) << i;
        EXPECT_EQ(dialog->LegendsBox()->isChecked(), r.navigated);

        // A click toggles, so it is sent only when the state differs. In the plain row the box is
        // already unticked and is left alone.
        if (dialog->LegendsBox()->isChecked() != r.legends)
            dialog->LegendsBox()->click();
        if (!r.whole) {
            dialog->WholeImageBox()->click();
            dialog->AreaEdit(2)->setText(r.width);
            dialog->AreaEdit(3)->setText(r.height);
        }
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(dialog->AreaEdit(i)->isEnabled(), r.areaEnabled) << i;
            EXPECT_EQ(dialog->AreaLabel(i)->isEnabled(), r.areaEnabled) << i;
        }
        for (int i = 0; i < CPrintSettingsDlg::Decorations; ++i)
            EXPECT_EQ(dialog->DecorationBox(i)->isEnabled(), r.decorationsEnabled) << i;
        EXPECT_EQ(dialog->LegendsBox()->isEnabled(), r.decorationsEnabled);
        EXPECT_EQ(dialog->FrequencyList()->isEnabled(), r.frequencyEnabled);
        EXPECT_EQ(dialog->FrequencyLabel()->isEnabled(), r.frequencyEnabled);
        EXPECT_EQ(dialog->OKButton()->isEnabled(), r.okEnabled);
        dialog->DestroyWindow();
    }
}

TEST_F(PrintOptionsTest, LegendFrequencyAndOverlaysComeFromTheDocumentViewAndApplication)
{
    struct Case {
        const char* what;
        bool ownOverlays;
        double majorSpacing, viewSpacing;
        // The bytes C2 B0 are the degree sign in UTF-8.
        const char* shown; // empty: no item selected
        int stored;
    } cases[] = {
        {"own overlays drawn at 15", true, 15.0, 5.0, "15\xC2\xB0", 15},
        {"own overlays at 2.7 are cut to 2", true, 2.7, 5.0, "2\xC2\xB0", 2},
        {"default overlays: the view's spacing", false, 15.0, 5.0, "5\xC2\xB0", 5},
        {"a spacing the list lacks", false, 15.0, 3.0, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Rewrites the navigation in the same file for each case, which is why the end of the loop
        // closes the document and restarts the application.
        AddMapNavigation(path, c.ownOverlays, c.majorSpacing);
        Open();
        app->m_rangeRingsVisible = 0;
        app->m_lightningVisible = 0;
        // The switches and the spacing are set before Show(), since the dialog takes its starting
        // values from them. In the first two cases the view's 5 must lose to the document's own
        // spacing.
        view->GetControl()->SetLegendSpacing(c.viewSpacing, false);
        auto dialog = Show();
        EXPECT_EQ(dialog->FrequencyList()->currentText().toStdString(), c.shown);
        // The application's display switches, whatever the layout held.
        EXPECT_FALSE(dialog->DecorationBox(CPrintSettingsDlg::RangeRings)->isChecked());
        EXPECT_FALSE(dialog->DecorationBox(CPrintSettingsDlg::Lightning)->isChecked());
        EXPECT_TRUE(dialog->DecorationBox(CPrintSettingsDlg::MapOverlays)->isChecked());
        // The hidden cursor edits give a read-out in the application's format.
        dialog->CursorX()->setText("150");
        dialog->CursorY()->setText("100");
        double lat = 0, lon = 0;
        ASSERT_TRUE(view->GetDocument()->Definition.Navigation->ImageToLatLon(150, 100, &lat, &lon));
        EXPECT_EQ(dialog->PositionText()->text().toStdString(),
                  "Lat: " + FormatLatitude(lat, app->m_positionFormat) +
                      ", Lon: " + FormatLongitude(lon, app->m_positionFormat));
        // One empty coordinate is enough to blank the read-out, although X still holds 150.
        dialog->CursorY()->clear();
        EXPECT_TRUE(dialog->PositionText()->text().isEmpty());

        // The controls are read into the dialog's layout first; CopyLayoutTo then hands out that
        // layout.
        ASSERT_TRUE(dialog->TransferFromControls());
        CPrintExportSettings chosen;
        dialog->CopyLayoutTo(&chosen);
        // A null target must be accepted, and the checks below show that the earlier copy is
        // unaffected.
        dialog->CopyLayoutTo(nullptr);
        EXPECT_EQ(chosen.m_legendsFrequency, c.stored);
        EXPECT_FALSE(chosen.m_rangeRings);
        EXPECT_TRUE(chosen.m_mapOverlays);
        // The view's print settings have no group switches.
        EXPECT_FALSE(chosen.GetStoreOptions() || chosen.GetMigrateLegacy());
        // The dialog is bound to the document and view, so it goes before they are closed.
        dialog->DestroyWindow();
        dialog.reset();
        app->GetDocManager().CloseAllDocuments(false);
        app->ExitInstance();
        app = std::make_unique<COstrelApp>();
        app->m_splashDelayMs = 0;
        app->m_updateMimeDatabase = false;
        ASSERT_NE(RegisterImageDocumentTemplate(app->GetDocManager()), nullptr);
    }
}

// The print command: each opening starts afresh, Cancel changes nothing, OK
// prints the chosen layout (to the PDF beside the image the print dialog
// proposes where there is no printer).
TEST_F(PrintOptionsTest, PrintCommandPrintsWhatTheDialogChose)
{
    if (!QPrinterInfo::availablePrinters().isEmpty())
        GTEST_SKIP() << "a printer is installed; this test prints to a file";
    REQUIRE_COMMANDS("pdftotext");
    AddMapNavigation(path, false, 10);
    Open();
    const std::string pdf = dir + "/" + kDocumentName + ".pdf";
    // A copy, not a reference, so that it still holds the old values after the cancelled dialog.
    const CPrintExportSettings before = view->m_printSettings;
    auto pageText = [&] {
        std::string text;
        // The final dash makes pdftotext write to standard output, where RunCommand collects it.
        EXPECT_EQ(testutil::RunCommand("pdftotext '" + pdf + "' -", &text), 0) << text;
        return text;
    };

    Print([](CPrintSettingsDlg& d) {
        d.TitleBox()->click();
        d.InformationBox()->click();
        d.WholeImageBox()->click();
        d.AreaEdit(0)->setText("10");
        d.AreaEdit(2)->setText("100");
        d.CancelButton()->click();
    });
    EXPECT_FALSE(view->m_printSettings != before);
    EXPECT_FALSE(std::filesystem::exists(pdf));

    // Unchecked a moment ago, checked again: nothing was kept.
    Print([](CPrintSettingsDlg& d) {
        EXPECT_TRUE(d.TitleBox()->isChecked());
        EXPECT_TRUE(d.InformationBox()->isChecked());
        EXPECT_TRUE(d.WholeImageBox()->isChecked());
        d.TitleBox()->click();
        d.DecorationBox(CPrintSettingsDlg::MapOverlays)->click();
        d.WholeImageBox()->click();
        // Types 20, 40, 60 and 80 as left, top, width and height.
        for (int i = 0; i < 4; ++i)
            d.AreaEdit(i)->setText(QString::number((i + 1) * 20));
        d.OKButton()->click();
    });
    const CPrintExportSettings& p = view->m_printSettings;
    EXPECT_FALSE(p.m_title);
    EXPECT_TRUE(p.m_information);
    EXPECT_FALSE(p.m_mapOverlays);
    EXPECT_FALSE(p.m_wholeImage);
    // The settings hold edges, not sizes: right is 20 + 60 = 80 and bottom is 40 + 80 = 120.
    EXPECT_EQ((plat::WinRect{p.m_left, p.m_top, p.m_right, p.m_bottom}), (plat::WinRect{20, 40, 20 + 60, 40 + 80}));
    ASSERT_TRUE(std::filesystem::exists(pdf));
    // The information block is still printed here, so the name's absence also shows that only the
    // title carries it.
    EXPECT_EQ(pageText().find(kDocumentName), std::string::npos);

    // Accepts the defaults. The PDF from the previous print lacked the name, so finding it now
    // shows that the file was replaced.
    Print([](CPrintSettingsDlg& d) { d.OKButton()->click(); });
    EXPECT_TRUE(view->m_printSettings.m_title);
    EXPECT_TRUE(view->m_printSettings.m_wholeImage);
    EXPECT_NE(pageText().find(kDocumentName), std::string::npos);

    // Only the placement is stored under the dialog's key, never a layout value.
    plat::HKEY key = nullptr;
    // Zero means the key was opened. If the key does not exist, no layout value can be under it
    // and there is nothing to check.
    if (plat::RegOpenKey(plat::HKEY_CURRENT_USER, std::string(kStickyThingsKey) + "\\Print options", &key) ==
        0) {
        std::vector<uint8_t> data;
        uint32_t type = 0;
        for (const char* name : {"Title", "Information", "Whole image", "Display overlays"})
            EXPECT_NE(plat::RegQueryValue(key, name, &type, &data), 0) << name;
        plat::RegCloseKey(key);
    }
    // Each print said where its page went, and nothing else was said.
    const std::string said = "The image was printed to the PDF file \"" + pdf + "\".";
    EXPECT_TRUE(boxes.Saw(said));
    // Any other message box fails the test, with its text as the failure message.
    for (const shelltest::TBox& b : boxes.boxes)
        if (b.text != said)
            ADD_FAILURE() << b.text;
}

} // namespace
