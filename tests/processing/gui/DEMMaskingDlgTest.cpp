// The DEM masking dialog in the running program: applies, re-applies with
// other choices, keeps on OK and restores the image on Cancel; every painted
// pixel has the colour of the grid cell nearest its position.
#include "processing/gui/DEMMaskingDlg.h"

#include "common/MainLoop.h"
#include "common/TestUtil.h"
#include "controls/ColourControls.h"
#include "controls/HyperLink.h"
#include "controls/ProgressDlg.h"
#include "core/Registry.h"
#include "documents/ImageDoc.h"
#include "navigation/SunPosition.h"
#include "processing/BlueMarbleMask.h"
#include "processing/DEMMask.h"
#include "processing/gui/BlueMarbleMaskingDlg.h"
#include "processing/gui/MaskApplication.h"
#include "shell/MainFrame.h"
#include "shell/OstrelApp.h"
#include "shell/ShellTestApp.h"
#include "views/ImageChildFrame.h"
#include "views/ImageDocTemplate.h"
#include "views/ImageView.h"
#include "views/ImageViewCommands.h"
#include "views/ImageViewFixture.h"
#include "views/InfoWind.h"
#include "views/OstrelImageControl.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTimer>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>

namespace {

constexpr int kW = 160, kH = 120;

// A whole-globe grid of 1-degree cells: land and sea in bands, some empty.
void WriteGlobe(const std::string& path)
{
    std::vector<uint8_t> bytes(128 + 180 * 360 * 2, 0);
    const auto put = [&](int offset, int32_t v) { std::memcpy(bytes.data() + offset, &v, 4); };
    const int32_t header[][2] = {{0, 1000000001}, {4, 128},   {8, 1},     {12, 90},  {24, 3600},
                                 {28, 180},       {32, -180}, {44, 3600}, {48, 360}, {60, -1},
                                 {64, 1},         {68, -999}, {72, 2}};
    for (auto [offset, v] : header)
        put(offset, v);
    for (int r = 0; r < 180; ++r)
        for (int c = 0; c < 360; ++c) {
            const int16_t v =
                (r + c) % 23 == 0 ? int16_t(-999) : int16_t(((r * 7 + c * 13) % 300 - 100) * 20);
            std::memcpy(bytes.data() + 128 + (size_t(r) * 360 + c) * 2, &v, 2);
        }
    testutil::WriteFileBytes(path, bytes);
}

uint32_t Pixel(plat::COLORREF c)
{
    return 0xFF000000u | (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF);
}

class DEMMaskingAppTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        shelltest::App();
        setenv("HOME", (testutil::ScratchDir() + "/home").c_str(), 1);
        shelltest::ClearRegistry();
        dir = testutil::MakeTempDir("dem");
        overlays = testutil::MakeTempDir("demoverlays");
        std::filesystem::create_directories(overlays + "/DEM");
        WriteGlobe(overlays + "/DEM/World.g98");
        path = ivtest::WriteDocument(dir, kW, kH, 5, 1.0f);
        ivtest::AddMapNavigation(path, kW, kH);
        app = std::make_unique<COstrelApp>();
        app->m_splashDelayMs = 0;
        app->m_updateMimeDatabase = false;
        ASSERT_NE(RegisterImageDocumentTemplate(app->GetDocManager()), nullptr);
        ASSERT_TRUE(app->InitInstance({path}));
        app->m_mapOverlaysPath = overlays;
        frame = app->GetMainFrame();
        view = dynamic_cast<CImageView*>(frame->GetActiveView());
        ASSERT_NE(view, nullptr);
        control = view->GetControl();
        RegisterDEMMaskCommand();
        RegisterBlueMarbleMaskCommand();
        original = ViewPixels();
    }
    void TearDown() override
    {
        RegisterImageViewDialog(viewcmd::DEMMask, {});
        RegisterImageViewDialog(viewcmd::BlueMarbleMask, {});
        CDEMMaskingDlg::SetProgressHook({});
        if (app) {
            app->GetMainFrame() && app->GetDocManager().CloseAllDocuments(false);
            app->ExitInstance();
            app.reset();
        }
    }
    // Every pixel as 0xAARRGGBB, whatever the view's depth.
    std::vector<uint32_t> ViewPixels() const
    {
        std::vector<uint32_t> p;
        CTiledImage* image = control->GetTiledImage();
        const bool grey = image->GetBitsPerPixel() == 8;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                if (grey) {
                    const uint32_t g = image->GetPixel8(x, y);
                    p.push_back(0xFF000000u | g << 16 | g << 8 | g);
                } else {
                    p.push_back(image->GetPixelRGB(x, y) | 0xFF000000u);
                }
            }
        return p;
    }
    // What the mask of these choices makes of the pixels before it.
    std::vector<uint32_t> Expected(const TDEMMaskSettings& s, const std::vector<uint32_t>& before)
    {
        CDEMDataSet grid;
        std::string error;
        EXPECT_TRUE(grid.Open(overlays + "/DEM/World.g98", &error)) << error;
        std::vector<uint32_t> out = before;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                double lat = 0, lon = 0;
                int32_t v = 0;
                if (!view->PixelToLatLon(x, y, &lat, &lon) || grid.ValueAt(lat, lon, &v, &error) != 0)
                    continue;
                if (v >= 0 && s.ApplyToLand)
                    out[size_t(y) * kW + x] =
                        Pixel(s.LandFillType == 2 ? CDEMMaskProcessor::GetAtlasColour(v) : s.LandColour1);
                else if (v < 0 && s.ApplyToSea)
                    out[size_t(y) * kW + x] = Pixel(s.SeaColour1);
            }
        return out;
    }
    // Opens the dialog through the image menu's command and hands it to body.
    template <typename Dialog> void RunCommand(int id, const std::function<void(Dialog*)>& body)
    {
        bool ran = false;
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            ran = true;
            body(dialog);
        });
        bool enabled = false, checked = false;
        frame->GetCommandState(id, &enabled, &checked);
        ASSERT_TRUE(enabled);
        frame->OnCommand(id);
        ASSERT_TRUE(ran);
    }
    void Run(const std::function<void(CDEMMaskingDlg*)>& body) { RunCommand(viewcmd::DEMMask, body); }
    // A session's end asked from the progress of the first Apply of the command's dialog, run from
    // the main loop: apply is clicked twice (the second after the dialog's loop has served events
    // for a while), then ok; answers once the main window has closed.
    void EndTheSessionInsideTheWork(int id, const std::function<void(std::function<void(CProgressDlg&)>)>& setHook,
                                    const std::function<void(QWidget*)>& apply, const std::function<void(QWidget*)>& ok)
    {
        bool asked = false, dialogUp = false, closed = false, closedUnderTheDialog = false, secondApply = false;
        QObject watch; // the watch on the image ends with this run
        QObject::connect(view, &QObject::destroyed, &watch, [&] {
            closed = true;
            closedUnderTheDialog = dialogUp;
        });
        setHook([&](CProgressDlg&) {
            if (asked)
                return;
            asked = true;
            app->OnEndSession();
        });
        QWidget* dialog = nullptr;
        boxes.replies = {plat::IDNO}; // not saved at the close
        const bool ended = testutil::RunMainLoopUntil(
            [&] {
                QTimer::singleShot(0, [&] {
                    dialog = QApplication::activeModalWidget();
                    ASSERT_NE(dialog, nullptr);
                    apply(dialog);
                    EXPECT_TRUE(asked);
                    // The session's end was asked within that click, so the close's first try (due at
                    // once) comes before this next click by the timers' order, however late both are;
                    // the dialog's loop serves more of them meanwhile.
                    QTimer::singleShot(300, dialog, [&] {
                        if (closed)
                            return; // a click on a freed image would only crash
                        apply(dialog);
                        secondApply = true;
                        ok(dialog);
                    });
                });
                dialogUp = true;
                frame->OnCommand(id);
                dialogUp = false;
            },
            [&] { return !frame->isVisible(); }, 120000);
        setHook({});
        EXPECT_TRUE(asked);
        EXPECT_TRUE(secondApply);
        EXPECT_TRUE(ended);
        EXPECT_TRUE(closed);
        EXPECT_FALSE(closedUnderTheDialog);
        EXPECT_FALSE(boxes.Saw("Are you sure you want to close Zelk?"));
    }

    shelltest::BoxRecorder boxes;
    std::string dir, overlays, path;
    std::unique_ptr<COstrelApp> app;
    CMainFrame* frame = nullptr;
    CImageView* view = nullptr;
    COSTRELImageControl* control = nullptr;
    std::vector<uint32_t> original;
};

} // namespace

TEST_F(DEMMaskingAppTest, AppliesReappliesKeepsAndUndoes)
{
    CImageDoc* doc = view->GetDocument();
    doc->SetModifiedFlag(false);
    TDEMMaskSettings atlas, solid;
    Run([&](CDEMMaskingDlg* dialog) {
        EXPECT_EQ(dialog->DataSetList()->currentText().toStdString(), "World");
        EXPECT_EQ(
            dialog->Description()->text().toStdString(),
            "Matrix size 360 x 180, top left at 180\xC2\xB0W, 90\xC2\xB0N\r\nLongitude resolution 60.0, "
            "latitude resolution 60.0 (minutes of arc)");
        // Atlas land and solid sea, replacing the pixels.
        dialog->LandFill(2)->click();
        EXPECT_FALSE(dialog->LandColour(0)->isEnabled());
        EXPECT_FALSE(dialog->LandColour(1)->isEnabled());
        dialog->SeaBox()->click();
        EXPECT_TRUE(dialog->SeaColour(0)->isEnabled());
        EXPECT_FALSE(dialog->SeaColour(1)->isEnabled());
        dialog->BlendingList()->setCurrentIndex(0);
        EXPECT_TRUE(dialog->ApplyButton()->isEnabled());
        dialog->ApplyButton()->click();
        atlas = dialog->m_settings.m_mask;
        EXPECT_EQ(ViewPixels(), Expected(atlas, original));
        EXPECT_NE(ViewPixels(), original);
        // Again with other choices: from the image as it was, not over the first mask.
        dialog->LandFill(0)->click();
        dialog->SeaBox()->click();
        dialog->LandColour(0)->SetColour(plat::RGB(200, 10, 30));
        dialog->ApplyButton()->click();
        solid = dialog->m_settings.m_mask;
        EXPECT_EQ(solid.ApplyToSea, 0);
        dialog->OnCancel();
    });
    std::vector<uint32_t> masked = Expected(solid, original);
    // The view became 32 bits deep for the colours; Cancel brings the grey image back.
    EXPECT_EQ(ViewPixels(), original);
    EXPECT_FALSE(doc->IsModified());
    EXPECT_FALSE(doc->HasDEMMask);

    Run([&](CDEMMaskingDlg* dialog) {
        // The choices of the cancelled run were not kept.
        EXPECT_FALSE(dialog->SeaBox()->isChecked());
        EXPECT_TRUE(dialog->LandFill(0)->isChecked());
        dialog->LandColour(0)->SetColour(plat::RGB(200, 10, 30));
        dialog->BlendingList()->setCurrentIndex(0);
        dialog->ApplyButton()->click();
        dialog->OnOK();
    });
    EXPECT_EQ(ViewPixels(), masked);
    EXPECT_TRUE(doc->IsModified());
    EXPECT_TRUE(doc->HasDEMMask);
    EXPECT_FALSE(control->HasUndoCopy());
    // The kept mask is part of what is saved: reopened, the image still says it has one.
    ASSERT_TRUE(doc->OnSaveDocument(path)) << doc->GetErrorText();
    CImageDoc reopened;
    ASSERT_TRUE(reopened.OnOpenDocument(path)) << reopened.GetErrorText();
    EXPECT_TRUE(reopened.HasDEMMask);
    EXPECT_FALSE(reopened.HasBlueMarbleMask);
    for (const shelltest::TBox& b : boxes.boxes)
        ADD_FAILURE() << b.text;
}

// An image navigated by its own station projection record, without a navigation object, is
// masked through the view's positions like any other; an image without navigation is not
// offered the masks.
TEST_F(DEMMaskingAppTest, AnImageNavigatedByItsProjectionRecordIsMasked)
{
    app->GetDocManager().CloseAllDocuments(false);
    const std::string plain = ivtest::WriteDocument(testutil::MakeTempDir("dem-plain"), kW, kH, 5, 1.0f);
    const std::string placed = ivtest::WriteDocument(testutil::MakeTempDir("dem-record"), kW, kH, 5, 1.0f);
    ivtest::AddProjectionRecord(placed, kW, kH);
    for (const std::string& p : {plain, placed}) {
        const bool navigated = p == placed;
        SCOPED_TRACE(navigated ? "projection record" : "no navigation");
        ASSERT_TRUE(app->OpenDocument(p, false, nullptr, nullptr));
        view = dynamic_cast<CImageView*>(frame->GetActiveView());
        ASSERT_NE(view, nullptr);
        ASSERT_FALSE(view->GetDocument()->Definition.Navigation);
        control = view->GetControl();
        for (int id : {viewcmd::DEMMask, viewcmd::BlueMarbleMask}) {
            bool enabled = !navigated, checked = false;
            frame->GetCommandState(id, &enabled, &checked);
            EXPECT_EQ(enabled, navigated) << id;
        }
    }
    original = ViewPixels();
    TDEMMaskSettings solid;
    Run([&](CDEMMaskingDlg* dialog) {
        dialog->LandColour(0)->SetColour(plat::RGB(200, 10, 30));
        dialog->SeaBox()->click();
        dialog->BlendingList()->setCurrentIndex(0);
        EXPECT_TRUE(dialog->OnApplyMask());
        solid = dialog->m_settings.m_mask;
        dialog->OnOK();
    });
    for (const shelltest::TBox& b : boxes.boxes)
        ADD_FAILURE() << b.text;
    const std::vector<uint32_t> expected = Expected(solid, original);
    EXPECT_NE(expected, original) << "the record places the pixels";
    EXPECT_EQ(ViewPixels(), expected);
    EXPECT_TRUE(view->GetDocument()->HasDEMMask);
}

TEST_F(DEMMaskingAppTest, ExistingMaskQuestionAndErrors)
{
    CImageDoc* doc = view->GetDocument();
    doc->HasDEMMask = 1;
    // "Cancel" to the question: nothing changes and nothing is reported.
    boxes.replies = {plat::IDCANCEL};
    Run([&](CDEMMaskingDlg* dialog) {
        EXPECT_FALSE(dialog->OnApplyMask());
        dialog->OnCancel();
    });
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text.rfind("This image already has a mask applied to it.", 0), 0u);
    EXPECT_EQ(ViewPixels(), original);

    // Unattended: no question, the mask goes over the existing one.
    boxes.boxes.clear();
    Run([&](CDEMMaskingDlg* dialog) {
        dialog->SetRunMode(1);
        EXPECT_TRUE(dialog->OnApplyMask());
        dialog->OnCancel();
    });
    EXPECT_TRUE(boxes.boxes.empty());

    // A data set that has gone: the reason, and the image as it was.
    Run([&](CDEMMaskingDlg* dialog) {
        std::filesystem::remove(overlays + "/DEM/World.g98");
        EXPECT_FALSE(dialog->OnApplyMask());
        dialog->OnCancel();
    });
    ASSERT_FALSE(boxes.boxes.empty());
    EXPECT_EQ(boxes.boxes.back().text.rfind(
                  "The DEM mask could not be applied to the image.\n\nThe data set \"", 0),
              0u)
        << boxes.boxes.back().text;
    EXPECT_EQ(ViewPixels(), original);
    boxes.boxes.clear();
    Run([&](CDEMMaskingDlg* dialog) {
        EXPECT_EQ(dialog->DataSetList()->count(), 0);
        EXPECT_FALSE(dialog->OnApplyMask());
        dialog->OnCancel();
    });
    ASSERT_EQ(boxes.boxes.size(), 2u); // the existing-mask question, then the error
    EXPECT_EQ(boxes.boxes[1].text,
              "The DEM mask could not be applied to the image.\n\nNo data set has been specified.");
}

// Both masks are painted where the view keeps its tiles: a run that fails or
// is cancelled after painting a part leaves the image as it was.
TEST_F(DEMMaskingAppTest, AFailedOrCancelledMaskLeavesTheImage)
{
    const std::string dem = overlays + "/DEM/World.g98", day = overlays + "/Day.g98";
    TBlueMarbleHeader header;
    header.Rows = 180;
    header.CellsPerRow = 360;
    header.CellsPerDegreeLatitude = header.CellsPerDegreeLongitude = 1;
    std::vector<uint8_t> pictures = header.Write();
    for (int r = 0; r < 180; ++r)
        for (int c = 0; c < 360; ++c)
            pictures.insert(pictures.end(), {uint8_t(r * 3), uint8_t(c), uint8_t(r + c)});
    testutil::WriteFileBytes(day, pictures);
    const std::vector<uint8_t> grid = testutil::ReadFileBytes(dem);
    // A progress dialog whose Cancel the test presses from a worker.
    struct Target : ITiledImageProgressTarget {
        std::atomic<bool> cancelled{false};
        void SetPosition(double) override {}
        bool IsCancelled() override { return cancelled; }
        bool SetStatusText(const std::string&) override { return true; }
        void PumpMessages(int) override {}
    };
    for (bool blueMarble : {false, true})
        for (bool fail : {true, false}) {
            SCOPED_TRACE(std::string(blueMarble ? "Blue Marble " : "DEM ") + (fail ? "failed" : "cancelled"));
            const std::string& data = blueMarble ? day : dem;
            testutil::WriteFileBytes(data, blueMarble ? pictures : grid);
            TMaskDialogState state;
            TMaskApplication a;
            a.RunMode = 1;
            std::string failure;
            a.FailureText = &failure;
            bool paintedBeforeTheEnd = false;
            a.Run = [&](CTiledImage* image, CTiledImage* dataImage, CTiledImageProgressDlgProgressNotification*,
                        std::string* error, bool* cancelled) {
                Target target;
                CTiledImageProgressDlgProgressNotification progress(&target, 1);
                const auto positions = SerialPositions(view);
                std::atomic<int> calls{0};
                std::once_flag cut;
                // Halfway through, the data set is cut short and a cell of its
                // last row asked for, or Cancel is pressed.
                const auto halfway = [&](int x, int y, double* lat, double* lon) {
                    if (++calls < kW * kH / 2)
                        return positions(x, y, lat, lon);
                    if (!fail) {
                        target.cancelled = true;
                        return positions(x, y, lat, lon);
                    }
                    std::call_once(cut, [&] { std::filesystem::resize_file(data, 128); });
                    *lat = -89.9;
                    *lon = 0.0;
                    return true;
                };
                bool ok = false;
                if (blueMarble) {
                    TBlueMarbleRun run;
                    run.DayPath = data;
                    run.Positions = halfway;
                    CBlueMarbleMaskProcessor processor;
                    ok = processor.Run(image, dataImage, &run, &progress, 4);
                    *cancelled = processor.IsCancelled();
                    *error = processor.GetErrorText();
                } else {
                    TDEMMaskRun run;
                    run.Settings.DataSetPath = data;
                    run.Settings.ApplyToSea = 1;
                    run.Positions = halfway;
                    CDEMMaskProcessor processor;
                    ok = processor.Run(image, dataImage, &run, &progress, 4);
                    *cancelled = processor.IsCancelled();
                    *error = processor.GetErrorText();
                }
                paintedBeforeTheEnd = ViewPixels() != original;
                return ok;
            };
            EXPECT_FALSE(ApplyMaskToView(nullptr, view->GetDocument(), view, &state, a));
            EXPECT_TRUE(paintedBeforeTheEnd);
            EXPECT_FALSE(state.Applied);
            if (fail)
                EXPECT_NE(failure.find("data set \"" + data + "\""), std::string::npos) << failure;
            else
                EXPECT_EQ(failure, "");
            EXPECT_EQ(ViewPixels(), original);
            CloseMaskDialog(view, state.Applied, false);
            EXPECT_EQ(ViewPixels(), original);
            EXPECT_FALSE(control->HasUndoCopy());
        }
    EXPECT_TRUE(boxes.boxes.empty());
}

// Day and night pictures of 1-degree cells; what the Blue Marble mask makes of
// the image at its acquisition time (21 June, noon) is checked pixel by pixel.
// Whole-globe day and night pictures of 1-degree cells in the overlay folder's "Blue Marble".
std::string WriteBlueMarble(const std::string& overlays)
{
    const std::string folder = overlays + "/Blue Marble";
    std::filesystem::create_directories(folder);
    TBlueMarbleHeader header;
    header.Rows = 180;
    header.CellsPerRow = 360;
    header.CellsPerDegreeLatitude = header.CellsPerDegreeLongitude = 1;
    for (const char* name : {"Day", "Night"}) {
        std::vector<uint8_t> bytes = header.Write();
        for (int r = 0; r < 180; ++r)
            for (int c = 0; c < 360; ++c)
                if (name[0] == 'D')
                    bytes.insert(bytes.end(), {uint8_t(r * 3), uint8_t(c), uint8_t(r + c)});
                else
                    bytes.insert(bytes.end(), {uint8_t(c % 40), uint8_t(r % 40), uint8_t(150 + r % 100)});
        testutil::WriteFileBytes(folder + "/" + name + ".g98", bytes);
    }
    return folder;
}

TEST_F(DEMMaskingAppTest, BlueMarbleDialogMixesNightByTheSunAndUndoes)
{
    const std::string folder = WriteBlueMarble(overlays);
    const auto expected = [&](bool night, double threshold) {
        CBlueMarbleDataSet day, dark;
        std::string error;
        EXPECT_TRUE(day.Open(folder + "/Day.g98", &error) && dark.Open(folder + "/Night.g98", &error));
        const CTime time(view->GetDocument()->Definition.AcquisitionTime);
        std::vector<uint32_t> out;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                double lat = 0, lon = 0, z = 0, azimuth = 0;
                uint8_t d[3], n[3];
                EXPECT_TRUE(view->PixelToLatLon(x, y, &lat, &lon));
                ComputeSolarZenithAzimuth(lat, lon, GetDayOfYear(time, false), GetMinutesOfDay(time, false),
                                          &z, &azimuth);
                EXPECT_EQ(day.ColourAt(lat, lon, d, &error), 0);
                EXPECT_EQ(dark.ColourAt(lat, lon, n, &error), 0);
                const double w = night ? NightWeight(z, threshold) : 0.0;
                uint32_t p = 0xFF000000u;
                for (int k = 0; k < 3; ++k)
                    p |= uint32_t(std::trunc(d[k] * (1 - w) + n[k] * w)) << (16 - 8 * k);
                out.push_back(p);
            }
        return out;
    };
    CImageDoc* doc = view->GetDocument();
    doc->SetModifiedFlag(false);
    std::vector<uint32_t> mixed;
    RunCommand<CBlueMarbleMaskingDlg>(viewcmd::BlueMarbleMask, [&](CBlueMarbleMaskingDlg* dialog) {
        EXPECT_EQ(dialog->DayList()->currentText().toStdString(), "Day");
        EXPECT_FALSE(dialog->NightList()->isEnabled());
        EXPECT_FALSE(dialog->ThresholdEdit()->isEnabled());
        EXPECT_FALSE(dialog->ResetButton()->isEnabled());
        dialog->BlendingList()->setCurrentIndex(0);
        dialog->ApplyButton()->click();
        EXPECT_EQ(ViewPixels(), expected(false, 85.0));
        // With the night picture from a zenith the image straddles.
        dialog->NightBox()->click();
        EXPECT_TRUE(dialog->ThresholdEdit()->isEnabled());
        dialog->NightList()->setCurrentIndex(dialog->NightList()->findText("Night"));
        dialog->ThresholdEdit()->setText("95");
        dialog->OnValidateThreshold();
        EXPECT_EQ(dialog->ThresholdEdit()->text().toStdString(), "90.0");
        dialog->ResetButton()->click();
        EXPECT_EQ(dialog->ThresholdEdit()->text().toStdString(), "85.0");
        dialog->ThresholdEdit()->setText("64.0");
        dialog->ApplyButton()->click();
        mixed = expected(true, 64.0);
        EXPECT_EQ(ViewPixels(), mixed);
        dialog->OnCancel();
    });
    ASSERT_NE(mixed, expected(false, 85.0)); // the night picture showed somewhere
    EXPECT_EQ(ViewPixels(), original);
    EXPECT_FALSE(doc->IsModified());
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "The solar zenith threshold must be between 0.0 and 90.0 degrees.");

    RunCommand<CBlueMarbleMaskingDlg>(viewcmd::BlueMarbleMask, [&](CBlueMarbleMaskingDlg* dialog) {
        dialog->BlendingList()->setCurrentIndex(0);
        dialog->ApplyButton()->click();
        dialog->OnOK();
    });
    EXPECT_EQ(ViewPixels(), expected(false, 85.0));
    EXPECT_TRUE(doc->HasBlueMarbleMask);
    EXPECT_TRUE(doc->IsModified());
    EXPECT_FALSE(control->HasUndoCopy());
    ASSERT_TRUE(doc->OnSaveDocument(path)) << doc->GetErrorText();
    CImageDoc reopened;
    ASSERT_TRUE(reopened.OnOpenDocument(path)) << reopened.GetErrorText();
    EXPECT_TRUE(reopened.HasBlueMarbleMask);
    EXPECT_FALSE(reopened.HasDEMMask);
}

// Opening the dialog turns a raw picture of the whole grid into a data set
// before listing; a raw file of another length is neither converted nor lost.
TEST_F(DEMMaskingAppTest, BlueMarbleDialogConvertsRawPicturesBeforeListing)
{
    const std::string folder = overlays + "/Blue Marble";
    std::filesystem::create_directories(folder);
    TBlueMarbleHeader layout;
    layout.Rows = 3;
    layout.CellsPerRow = 5;
    std::vector<uint8_t> raw(3 * 5 * 3);
    for (size_t i = 0; i < raw.size(); ++i)
        raw[i] = uint8_t(7 * i + 1);
    testutil::WriteFileBytes(folder + "/Small.blm", raw);
    testutil::WriteFileBytes(folder + "/Short.blm", std::vector<uint8_t>(raw.begin(), raw.end() - 1));
    CBlueMarbleMaskingDlg::SetRawPictureLayout(layout);
    struct Restore {
        ~Restore() { CBlueMarbleMaskingDlg::SetRawPictureLayout(TBlueMarbleHeader()); }
    } restore;
    // The conversion runs while the dialog opens: its window is looked for until it is up.
    std::vector<std::string> listed;
    bool ran = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<CBlueMarbleMaskingDlg*>(QApplication::activeModalWidget());
        if (!dialog || ran)
            return;
        ran = true;
        for (int i = 0; i < dialog->DayList()->count(); ++i)
            listed.push_back(dialog->DayList()->itemText(i).toStdString());
        dialog->OnCancel();
    });
    poll.start(10);
    frame->OnCommand(viewcmd::BlueMarbleMask);
    poll.stop();
    ASSERT_TRUE(ran);
    EXPECT_EQ(listed, std::vector<std::string>{"Small"});
    std::vector<uint8_t> grid = layout.Write();
    grid.insert(grid.end(), raw.begin(), raw.end());
    EXPECT_EQ(testutil::ReadFileBytes(folder + "/Small.g98"), grid);
    EXPECT_FALSE(std::filesystem::exists(folder + "/Small.blm"));
    EXPECT_EQ(testutil::ReadFileBytes(folder + "/Short.blm").size(), raw.size() - 1);
    EXPECT_FALSE(std::filesystem::exists(folder + "/Short.g98"));
}

// Settings: old values under the sticky key move once into the dialog's key;
// the zenith threshold is read as text and limited to 0..90, 85 when missing.
TEST_F(DEMMaskingAppTest, SettingsTakeOverOldValuesAndLimitTheThreshold)
{
    const std::string sticky = "Software\\Brellin\\Zelk\\Sticky things";
    const uint32_t seven = 7, red = 0x0000FF;
    ASSERT_EQ(WriteRegistryDword(plat::HKEY_CURRENT_USER, sticky, "DEM slice", &seven), 0);
    ASSERT_EQ(WriteRegistryDword(plat::HKEY_CURRENT_USER, sticky, "DEM land colour 2", &red), 0);
    const std::string hundred = "100";
    ASSERT_EQ(WriteRegistryString(plat::HKEY_CURRENT_USER, sticky + "\\Blue Marble masking",
                                  "Night solar zenith threshold", &hundred),
              0);
    CDEMMaskingDlgSettings dem;
    ASSERT_TRUE(dem.ReadRegistry(plat::HKEY_CURRENT_USER, sticky + "\\DEM masking"));
    EXPECT_EQ(dem.m_mask.Slice, 7);
    EXPECT_EQ(dem.m_mask.LandColour2, red);
    EXPECT_EQ(dem.m_mask.Opacity, 100);
    uint32_t left = 0;
    EXPECT_NE(ReadRegistryDword(plat::HKEY_CURRENT_USER, sticky, "DEM slice", &left, 0),
              0); // moved, not copied
    CBlueMarbleMaskingDlgSettings bm;
    ASSERT_TRUE(bm.ReadRegistry(plat::HKEY_CURRENT_USER, sticky + "\\Blue Marble masking"));
    EXPECT_DOUBLE_EQ(bm.m_mask.NightThreshold, 90.0);
    CBlueMarbleMaskingDlgSettings fresh;
    ASSERT_TRUE(fresh.ReadRegistry(plat::HKEY_CURRENT_USER, sticky + "\\Blue Marble masking 2"));
    EXPECT_DOUBLE_EQ(fresh.m_mask.NightThreshold, 85.0);
    // Written and read back whole.
    bm.m_mask.NightThreshold = 72.25;
    bm.m_mask.NightDataSet = "Lights";
    ASSERT_TRUE(bm.WriteRegistry(plat::HKEY_CURRENT_USER, sticky + "\\Blue Marble masking"));
    CBlueMarbleMaskingDlgSettings back;
    ASSERT_TRUE(back.ReadRegistry(plat::HKEY_CURRENT_USER, sticky + "\\Blue Marble masking"));
    EXPECT_DOUBLE_EQ(back.m_mask.NightThreshold, 72.25);
    EXPECT_EQ(back.m_mask.NightDataSet, "Lights");
}

// Each data set dialog names the folder its list comes from, and with an empty list says what
// to put there.
TEST_F(DEMMaskingAppTest, DialogsSayWhereTheirDataSetsGo)
{
    Run([&](CDEMMaskingDlg* dialog) {
        EXPECT_EQ(dialog->FolderNote()->text().toStdString(),
                  "Data sets are read from the folder " + overlays + "/DEM.");
        dialog->OnCancel();
    });
    const std::string empty = testutil::MakeTempDir("nodatasets");
    app->m_mapOverlaysPath = empty;
    Run([&](CDEMMaskingDlg* dialog) {
        EXPECT_EQ(dialog->DataSetList()->count(), 0);
        EXPECT_EQ(dialog->FolderNote()->text().toStdString(),
                  "No data sets were found. Put elevation grids in the GEODAS layout (\"*.g98\", for example "
                  "ETOPO5 or ETOPO1 exported from GEODAS) into the folder " +
                      empty + "/DEM (it does not exist yet), then open this dialog again.");
        EXPECT_TRUE(dialog->FolderNote()->isVisible());
        dialog->OnCancel();
    });
    std::filesystem::create_directories(empty + "/Blue Marble");
    RunCommand<CBlueMarbleMaskingDlg>(viewcmd::BlueMarbleMask, [&](CBlueMarbleMaskingDlg* dialog) {
        EXPECT_EQ(dialog->DayList()->count(), 0);
        EXPECT_EQ(dialog->FolderNote()->text().toStdString(),
                  "No data sets were found. Put Blue Marble grids (\"*.g98\"), or raw 21600 x 10800 RGB pictures "
                  "of one minute of arc (\"*.blm\", 699,840,000 bytes) for this dialog to convert, into the "
                  "folder " +
                      empty + "/Blue Marble, then open this dialog again.");
        EXPECT_TRUE(dialog->FolderNote()->isVisible());
        dialog->OnCancel();
    });
}

// Both dialogs name their data provider with a link that opens its secure address, always
// underlined and blue whether it was visited or the pointer is over it.
TEST_F(DEMMaskingAppTest, ProviderLinksOpenTheirSecureAddress)
{
    const auto check = [](CXHyperLink* link, const std::string& text) {
        ASSERT_NE(link, nullptr);
        EXPECT_EQ(link->text().toStdString(), text);
        EXPECT_EQ(link->GetURL(), "https://" + text);
        EXPECT_EQ(link->toolTip().toStdString(), "https://" + text);
        EXPECT_EQ(link->GetUnderline(), 1);
        EXPECT_TRUE(link->font().underline());
        EXPECT_EQ(link->CurrentColour(), 0xFF0000u);
        link->SetVisited(true);
        EXPECT_EQ(link->CurrentColour(), 0xFF0000u);
    };
    Run([&](CDEMMaskingDlg* dialog) {
        check(dialog->ProviderLink(), "www.ncei.noaa.gov");
        dialog->OnCancel();
    });
    WriteBlueMarble(overlays);
    RunCommand<CBlueMarbleMaskingDlg>(viewcmd::BlueMarbleMask, [&](CBlueMarbleMaskingDlg* dialog) {
        check(dialog->ProviderLink(), "earthobservatory.nasa.gov/image-use-policy");
        dialog->OnCancel();
    });
}

// The information window above the image says which masks it carries as soon as a mask
// command ends.
TEST_F(DEMMaskingAppTest, TheInformationWindowNamesTheMasksApplied)
{
    WriteBlueMarble(overlays);
    auto* child = dynamic_cast<CChildFrame*>(view->GetParentFrame());
    ASSERT_TRUE(child && child->GetInfoWindow());
    const auto text = [&] { return child->GetInfoWindow()->GetText(); };
    EXPECT_EQ(text().find("mask"), std::string::npos) << text();
    Run([&](CDEMMaskingDlg* dialog) {
        dialog->ApplyButton()->click();
        dialog->OnOK();
    });
    ASSERT_TRUE(view->GetDocument()->HasDEMMask);
    EXPECT_NE(text().find("with DEM mask"), std::string::npos) << text();
    RunCommand<CBlueMarbleMaskingDlg>(viewcmd::BlueMarbleMask, [&](CBlueMarbleMaskingDlg* dialog) {
        dialog->ApplyButton()->click();
        dialog->OnOK();
    });
    EXPECT_NE(text().find("and Blue Marble mask"), std::string::npos) << text();
}

// A session's end asked from inside a mask's progress, with its dialog still up: the image stays
// the dialog's for a second Apply and OK; the close comes from the main loop after the dialog.
TEST_F(DEMMaskingAppTest, ASessionEndInTheDEMMasksProgressClosesOnlyAfterTheDialog)
{
    EndTheSessionInsideTheWork(
        viewcmd::DEMMask, [](auto hook) { CDEMMaskingDlg::SetProgressHook(std::move(hook)); },
        [](QWidget* w) {
            auto* dialog = qobject_cast<CDEMMaskingDlg*>(w);
            ASSERT_NE(dialog, nullptr);
            dialog->BlendingList()->setCurrentIndex(0);
            EXPECT_TRUE(dialog->OnApplyMask());
        },
        [](QWidget* w) { qobject_cast<CDEMMaskingDlg*>(w)->OnOK(); });
}

TEST_F(DEMMaskingAppTest, ASessionEndInTheBlueMarbleMasksProgressClosesOnlyAfterTheDialog)
{
    WriteBlueMarble(overlays);
    EndTheSessionInsideTheWork(
        viewcmd::BlueMarbleMask, [](auto hook) { CBlueMarbleMaskingDlg::SetProgressHook(std::move(hook)); },
        [](QWidget* w) {
            auto* dialog = qobject_cast<CBlueMarbleMaskingDlg*>(w);
            ASSERT_NE(dialog, nullptr);
            dialog->BlendingList()->setCurrentIndex(0);
            EXPECT_TRUE(dialog->OnApplyMask());
        },
        [](QWidget* w) { qobject_cast<CBlueMarbleMaskingDlg*>(w)->OnOK(); });
}
