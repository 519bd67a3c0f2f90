// The image view's own commands in the running program: when each is
// enabled, blur, rotations and flips with their undo copies, and the printed page.
#include "views/ImageViewCommands.h"

#include "ImageViewFixture.h"
#include "common/MainLoop.h"
#include "common/TestUtil.h"
#include "controls/ProgressDlg.h"
#include "documents/ImageDoc.h"
#include "platform/gui/RasterCanvas.h"
#include "processing/ConvolutionFilter.h"
#include "processing/gui/FilterDlg.h"
#include "shell/MainFrame.h"
#include "shell/OstrelApp.h"
#include "shell/ShellTestApp.h"
#include "views/ImageDocTemplate.h"
#include "views/ImageView.h"
#include "views/OstrelImageControl.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <regex>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

// One rule of the enabling table: the command, what the context changes from
// a plain unlocked, unnavigated 8-bit image, and the answer.
struct Rule {
    int id;
    const char* what;
    std::function<void(TImageCommandContext&)> change;
    bool enabled, checked;
};

TEST(ImageCommandState, FollowsTheTable)
{
    using namespace viewcmd;
    const auto none = [](TImageCommandContext&) {};
    const auto locked = [](TImageCommandContext& c) { c.locked = true; };
    const auto navigated = [](TImageCommandContext& c) {
        c.navigated = c.hasNavigationObject = c.documentNavigated = true;
    };
    // Navigated by its pass headers, grid or station projection record.
    const auto byRecords = [](TImageCommandContext& c) { c.documentNavigated = true; };
    const auto legacy = [](TImageCommandContext& c) {
        c.hasAncillaryData = true;
        c.satellite = 11;
    };
    const Rule rules[] = {
        {Save, "plain", none, true, false},
        {SaveAs, "locked", locked, false, false},
        {Print, "locked", locked, false, false},
        {ExportImage, "plain", none, true, false},
        {ExportData, "plain", none, true, false},
        {ExportData, "7 bits", [](auto& c) { c.bitsPerPixel = 7; }, false, false},
        {ExportData, "classification", [](auto& c) { c.imageType = 7; }, false, false},
        {ExportData, "multi-plane format 3", [](auto& c) { c.imageType = 5, c.dataFormat = 3; }, false, false},
        {ExportData, "multi-plane format 5", [](auto& c) { c.imageType = 5, c.dataFormat = 5; }, true, false},
        {CentreOnStation, "navigated, no station", navigated, false, false},
        {CentreOnStation, "navigated with station", [&](auto& c) { navigated(c), c.stationValid = true; }, true,
         false},
        {AutoCentreOnStation, "set, not navigated", [](auto& c) { c.centreOnStation = true; }, false, true},
        {AutoCentreOnStation, "navigated, locked", [&](auto& c) { navigated(c), locked(c); }, false, false},
        {AutoCentreOnStation, "navigated", navigated, true, false},
        {CentreOnStation, "by its records, with station",
         [&](auto& c) { byRecords(c), c.stationValid = true; }, true, false},
        {AutoCentreOnStation, "by its records", byRecords, true, false},
        {PanMode, "pan", [](auto& c) { c.mouseMode = 2; }, true, true},
        {MagnifyMode, "pan", [](auto& c) { c.mouseMode = 2; }, true, false},
        {CursorMode, "cursor", [](auto& c) { c.mouseMode = 1002; }, true, true},
        {NudgeMode, "nudging, not navigated", [](auto& c) { c.mouseMode = 1000; }, false, true},
        {NudgeMode, "navigated format 1", [&](auto& c) { navigated(c), c.dataFormat = 1; }, false, false},
        {NudgeMode, "navigated", navigated, true, false},
        {ProfileMode, "profile, navigated", [&](auto& c) { navigated(c), c.mouseMode = 1001; }, true, true},
        {NudgeMode, "by its records, locked", [&](auto& c) { byRecords(c), locked(c); }, true, false},
        {ProfileMode, "by its records, locked", [&](auto& c) { byRecords(c), locked(c); }, true, false},
        {ProfileMode, "plain", none, false, false},
        {RestoreOriginal, "colour table", [](auto& c) { c.hasColourTable = true; }, false, false},
        {RestoreOriginal, "chart", [](auto& c) { c.imageType = 4; }, false, false},
        {RestoreOriginal, "plain", none, true, false},
        {Blur, "plain", none, true, false},
        {Sharpen, "formula palette", [](auto& c) { c.hasFormulaPalette = true; }, false, false},
        {Soften, "product", [](auto& c) { c.imageType = 8; }, false, false},
        {ExtractEdges, "7 bits", [](auto& c) { c.bitsPerPixel = 7; }, false, false},
        {Enhance, "plain", none, true, false},
        {CreatePaletteProduct, "locked", locked, false, false},
        {CreatePaletteProduct, "plain", none, true, false},
        {EditCalibration, "uncalibrated", none, false, false},
        {EditCalibration, "calibrated", [](auto& c) { c.hasCalibratedValues = true; }, true, false},
        {TemperatureAdjustment, "APT type 2", [](auto& c) { c.hasCalibration = true, c.dataFormat = 4, c.imageType = 2; },
         true, false},
        {TemperatureAdjustment, "APT type 3", [](auto& c) { c.hasCalibration = true, c.dataFormat = 4, c.imageType = 3; },
         false, false},
        {TemperatureAdjustment, "HRPT", [](auto& c) { c.hasCalibration = true, c.dataFormat = 1, c.imageType = 2; },
         false, false},
        {Rotate90, "plain", none, true, false},
        {Rotate180, "navigated", navigated, false, false},
        {Rotate270, "plain", none, true, false},
        {FlipHorizontal, "navigated", navigated, false, false},
        {Rotate90, "by its records", byRecords, false, false},
        {FlipVertical, "by its records", byRecords, false, false},
        {FlipVertical, "plain", none, true, false},
        // A legacy pass image is navigable once its pass records and satellite give a navigation.
        {Navigate, "legacy without its pass", legacy, false, false},
        {Navigate, "legacy with its pass", [&](auto& c) { legacy(c), c.passNavigationReady = true; }, true, false},
        {Navigate, "legacy with navigation",
         [&](auto& c) { legacy(c), c.passNavigationReady = true, c.hasNavigationObject = true; }, false, false},
        {Navigate, "satellite 10", [&](auto& c) { legacy(c), c.passNavigationReady = true, c.satellite = 10; }, false,
         false},
        {OverlaySettings, "own overlays", [](auto& c) { c.ownOverlays = true; }, true, false},
        {OverlaySettings, "default overlays", none, false, false},
        {SwatheAngle, "navigation type 7", [](auto& c) { c.hasNavigationObject = true, c.navigationType = 7; }, true,
         false},
        {SwatheAngle, "navigation type 3", [](auto& c) { c.hasNavigationObject = true, c.navigationType = 3; }, false,
         false},
        // Storing the angle in the orbit record would need a navigation made from it afterwards.
        {SwatheAngle, "legacy without its pass", legacy, false, false},
        {SwatheAngle, "legacy with its pass", [&](auto& c) { legacy(c), c.passNavigationReady = true; }, true, false},
        {Reproject, "navigated, locked", [&](auto& c) { navigated(c), locked(c); }, false, false},
        {Reproject, "navigated", navigated, true, false},
        {BlueMarbleMask, "plain", none, false, false},
        {DEMMask, "navigated", navigated, true, false},
    };
    for (const Rule& r : rules) {
        TImageCommandContext c;
        r.change(c);
        bool enabled = !r.enabled, checked = !r.checked;
        ASSERT_TRUE(GetImageCommandState(r.id, c, &enabled, &checked)) << r.id;
        EXPECT_EQ(enabled, r.enabled) << r.id << " " << r.what;
        EXPECT_EQ(checked, r.checked) << r.id << " " << r.what;
    }
    EXPECT_FALSE(GetImageCommandState(57601, TImageCommandContext(), nullptr, nullptr));
}

TEST(ImageCommandState, MagnificationIndexTemperatureOffsetAndProgressShares)
{
    const std::pair<int, double> magnifications[] = {{0, 1.0 / 32}, {30, 0.5}, {31, 1.0}, {46, 16.0}, {47, 1.0},
                                                     {200, 1.0}};
    for (auto [index, m] : magnifications)
        EXPECT_DOUBLE_EQ(MagnificationFromIndex(index), m) << index;

    // An offset is a difference: 0 °C of offset is 0 °F, and 1.8 °F is 1 °C.
    EXPECT_DOUBLE_EQ(OffsetCelsiusToFahrenheit(0), 0);
    EXPECT_DOUBLE_EQ(OffsetCelsiusToFahrenheit(-2.5), -4.5);
    EXPECT_DOUBLE_EQ(OffsetFahrenheitToCelsius(OffsetCelsiusToFahrenheit(3.7)), 3.7);

    struct Share {
        int pass;
        bool quarter;
        double scale, offset;
    } shares[] = {{1, false, 0.5, 0}, {2, false, 0.5, 0.5}, {0, false, 0.5, 0}, {1, true, 0.25, 0}, {2, true, 0.25, 0.5}};
    for (const auto& s : shares) {
        CImageViewProgressNotification p(s.pass, s.quarter);
        EXPECT_DOUBLE_EQ(p.GetScale(), s.scale);
        EXPECT_DOUBLE_EQ(p.GetOffset(), s.offset);
        p.OnProgress(1.0);
        EXPECT_EQ(p.GetLastStep(), static_cast<int>((s.scale + s.offset) * 195));
    }
}

TEST(ConvolutionFilter, BlurAveragesTheNeighbourhood)
{
    plat::Dib grey(5, 4, 8), colour(3, 3, 32);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x)
            grey.SetPixel8(x, y, static_cast<uint8_t>(10 * x + 50 * y));
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
            colour.SetPixel32(x, y, x == 1 && y == 1 ? 0xFF5A5A5Au : 0xFF000000u);
    CBlurFilter blur;
    EXPECT_EQ(blur.GetKernelSum(), 9);
    blur.ApplyInPlace(grey, nullptr);
    blur.ApplyInPlace(colour, nullptr);
    EXPECT_EQ(grey.GetPixel8(0, 0), 0);       // edges stay
    EXPECT_EQ(grey.GetPixel8(1, 1), 10 + 50); // a plane averages to its centre
    EXPECT_EQ(grey.GetPixel8(3, 2), 30 + 100);
    // 32 bits: every pixel, the window cut at the edges, the divisor still 9.
    EXPECT_EQ(colour.GetPixel32(0, 0), 0xFF0A0A0Au);
    EXPECT_EQ(colour.GetPixel32(1, 1), 0xFF0A0A0Au);
}

class ImageCommandsAppTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        shelltest::App();
        setenv("HOME", (testutil::ScratchDir() + "/home").c_str(), 1);
        shelltest::ClearRegistry();
        dir = testutil::MakeTempDir("cmd");
        path = ivtest::WriteDocument(dir, kWidth, kHeight, ImageType(), 1.0f);
        app = std::make_unique<COstrelApp>();
        app->m_splashDelayMs = 0;
        app->m_updateMimeDatabase = false;
        ASSERT_NE(RegisterImageDocumentTemplate(app->GetDocManager()), nullptr);
        ASSERT_TRUE(app->InitInstance({path}));
        frame = app->GetMainFrame();
        view = dynamic_cast<CImageView*>(frame->GetActiveView());
        ASSERT_NE(view, nullptr);
        control = view->GetControl();
        // A pattern that every flip, turn and blur changes.
        CTiledImage* image = control->GetTiledImage();
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                if (image->GetBitsPerPixel() == 8)
                    image->SetPixel8(x, y, uint8_t(x * 7 + y * y));
                else
                    image->SetPixelRGB(x, y, 0xFF000000u | uint32_t((x * 7 + y * y) & 255) | (uint32_t(x * y & 255) << 8));
        original = ViewPixels();
        originalSource = SourcePixels();
    }
    void TearDown() override
    {
        SetImageViewProgressHook({});
        if (app) {
            app->GetMainFrame() && app->GetDocManager().CloseAllDocuments(false);
            app->ExitInstance();
            app.reset();
        }
    }
    std::vector<uint32_t> ViewPixels() const
    {
        std::vector<uint32_t> p;
        CTiledImage* image = control->GetTiledImage();
        p.push_back(static_cast<uint32_t>(image->GetWidth()));
        for (int y = 0; y < image->GetHeight(); ++y)
            for (int x = 0; x < image->GetWidth(); ++x)
                p.push_back(image->GetBitsPerPixel() == 8 ? image->GetPixel8(x, y) : image->GetPixelRGB(x, y));
        return p;
    }
    std::vector<uint32_t> SourcePixels() const
    {
        std::vector<uint32_t> p;
        CTiledImage* image = control->GetSourceImage();
        p.push_back(static_cast<uint32_t>(image->GetWidth()));
        for (int y = 0; y < image->GetHeight(); ++y)
            for (int x = 0; x < image->GetWidth(); ++x)
                p.push_back(image->GetPixel8(x, y));
        return p;
    }
    // Multi-plane: the view is made again from the data, 8 bits deep.
    virtual int ImageType() const { return 5; }
    bool Enabled(int id) const
    {
        bool enabled = false, checked = false;
        frame->GetCommandState(id, &enabled, &checked);
        return enabled;
    }

    static constexpr int kWidth = 120, kHeight = 80;
    shelltest::BoxRecorder boxes;
    std::string dir, path;
    std::unique_ptr<COstrelApp> app;
    CMainFrame* frame = nullptr;
    CImageView* view = nullptr;
    COSTRELImageControl* control = nullptr;
    std::vector<uint32_t> original, originalSource;
};

TEST_F(ImageCommandsAppTest, RotationsAndFlipsTurnBothImagesAndKeepTheSourceCopy)
{
    // Each command and the one that takes it back.
    const std::pair<int, int> pairs[] = {{viewcmd::Rotate90, viewcmd::Rotate270},
                                         {viewcmd::Rotate180, viewcmd::Rotate180},
                                         {viewcmd::FlipHorizontal, viewcmd::FlipHorizontal},
                                         {viewcmd::FlipVertical, viewcmd::FlipVertical}};
    for (auto [id, back] : pairs) {
        SCOPED_TRACE(id);
        ASSERT_TRUE(Enabled(id));
        view->GetDocument()->SetModifiedFlag(false);
        frame->OnCommand(id);
        EXPECT_TRUE(view->GetDocument()->IsModified());
        EXPECT_NE(ViewPixels(), original);
        EXPECT_NE(SourcePixels(), originalSource);
        EXPECT_EQ(control->GetImageWidth(), id == viewcmd::Rotate90 ? kHeight : kWidth);
        EXPECT_EQ(control->GetSourceWidth(), control->GetImageWidth());
        EXPECT_FALSE(control->HasUndoCopy()); // dropped after success
        frame->OnCommand(back);
        EXPECT_EQ(ViewPixels(), original);
        EXPECT_EQ(SourcePixels(), originalSource);
    }
    // The source copy kept before the first turn stays through the others.
    frame->OnCommand(viewcmd::Rotate90);
    ASSERT_TRUE(control->SourceHoldsPendingCopy());
    ASSERT_TRUE(control->RestoreSource(true, nullptr));
    EXPECT_EQ(SourcePixels(), originalSource);
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(ImageCommandsAppTest, BlurChangesOnlyTheView)
{
    ASSERT_TRUE(Enabled(viewcmd::Blur));
    view->GetDocument()->SetModifiedFlag(false);
    frame->OnCommand(viewcmd::Blur);
    EXPECT_NE(ViewPixels(), original);
    EXPECT_EQ(SourcePixels(), originalSource);
    EXPECT_TRUE(view->GetDocument()->IsModified());
    EXPECT_FALSE(control->HasUndoCopy());
    EXPECT_TRUE(boxes.boxes.empty());
}

// What processing dialogs do around their previews: keep the view once, go
// back to it as often as needed, then let it go.
TEST_F(ImageCommandsAppTest, StoredViewComesBackWithItsMaskFlags)
{
    CImageDoc* doc = view->GetDocument();
    doc->HasDEMMask = 1;
    ASSERT_TRUE(view->StoreView(false, false));
    doc->HasDEMMask = 0;
    doc->Definition.Characteristics.ExtraFlag1 = 0;
    CTiledImage* image = control->GetTiledImage();
    image->SetPixel8(3, 3, uint8_t(image->GetPixel8(3, 3) + 1));
    ASSERT_TRUE(view->StoreView(false, false)); // the oldest copy stays
    ASSERT_TRUE(view->RestoreView(true, false, true));
    EXPECT_EQ(ViewPixels(), original);
    EXPECT_TRUE(doc->HasDEMMask);
    // The definition says so too, so that a saved image still has its mask.
    EXPECT_EQ(doc->Definition.Characteristics.ExtraFlag1, 1);
    EXPECT_EQ(doc->Definition.Characteristics.ExtraFlag2, 0);
    EXPECT_TRUE(control->HasUndoCopy()); // ready to go back again
    image->SetPixel8(3, 3, uint8_t(image->GetPixel8(3, 3) + 1));
    ASSERT_TRUE(view->RestoreView(true, true, true));
    EXPECT_EQ(ViewPixels(), original);
    EXPECT_FALSE(control->HasUndoCopy());
    EXPECT_TRUE(view->RestoreView(true, true, true)); // nothing to restore
    doc->HasDEMMask = doc->Definition.Characteristics.ExtraFlag1 = 0;
}

// The filter dialog in the running program: each application starts from the
// image as it was, OK keeps, Cancel takes back, and a kept result stays the
// starting point of the next dialog.
TEST_F(ImageCommandsAppTest, FilterDialogAppliesReappliesKeepsAndUndoes)
{
    RegisterFilterCommands();
    // What a filter at a strength makes of the pixels it is given.
    const auto filtered = [&](CConvolutionFilter&& filter, int strength, const std::vector<uint32_t>& from) {
        plat::Dib dib(kWidth, kHeight, 8);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                dib.SetPixel8(x, y, uint8_t(from[1 + size_t(y) * kWidth + x]));
        filter.SetStrength(strength);
        filter.ApplyInPlace(dib, nullptr);
        std::vector<uint32_t> p{uint32_t(kWidth)};
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                p.push_back(dib.GetPixel8(x, y));
        return p;
    };
    // Drives the dialog of a command: the strengths to apply one after the
    // other (each followed by the pixels seen), then OK or Cancel.
    const auto run = [&](int id, std::vector<int> strengths, bool ok, std::vector<std::vector<uint32_t>>* seen,
                         const char* caption) {
        bool ran = false;
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<CFilterDlg*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            ran = true;
            EXPECT_EQ(dialog->windowTitle().toStdString(), caption);
            for (int s : strengths) {
                dialog->Slider()->setValue(s);
                EXPECT_EQ(dialog->SliderLabel()->text().toInt(), dialog->Slider()->value());
                dialog->ApplyButton()->click();
                seen->push_back(ViewPixels());
            }
            if (ok)
                dialog->OnOK();
            else
                dialog->OnCancel();
        });
        ASSERT_TRUE(Enabled(id));
        frame->OnCommand(id);
        ASSERT_TRUE(ran);
    };
    CImageDoc* doc = view->GetDocument();
    doc->SetModifiedFlag(false);
    std::vector<std::vector<uint32_t>> seen;
    run(viewcmd::Sharpen, {5, 2, 14}, false, &seen, "Sharpen");
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], filtered(CSharpenFilter(), 5, original));
    EXPECT_EQ(seen[1], filtered(CSharpenFilter(), 2, original)); // strengths do not pile up
    EXPECT_EQ(seen[2], filtered(CSharpenFilter(), 10, original)); // the slider stops at 10
    EXPECT_EQ(ViewPixels(), original);
    EXPECT_FALSE(doc->IsModified());
    EXPECT_FALSE(control->HasUndoCopy());

    seen.clear();
    run(viewcmd::ExtractEdges, {3}, true, &seen, "Extract edges");
    const std::vector<uint32_t> edges = filtered(CExtractEdgesFilter(), 3, original);
    EXPECT_EQ(ViewPixels(), edges);
    EXPECT_TRUE(doc->IsModified());
    EXPECT_FALSE(control->HasUndoCopy());

    // Cancel in the next dialog goes back to the kept edges, not further.
    seen.clear();
    run(viewcmd::Soften, {7}, false, &seen, "Soften");
    EXPECT_EQ(seen[0], filtered(CSoftenFilter(), 7, edges));
    EXPECT_EQ(ViewPixels(), edges);

    // Cancelled in its progress: the image comes back at once.
    CFilterDlg::SetProgressHook([](CProgressDlg& dialog) { dialog.SetCancelled(true); });
    seen.clear();
    run(viewcmd::Soften, {4}, true, &seen, "Soften");
    CFilterDlg::SetProgressHook({});
    EXPECT_EQ(seen[0], edges);
    EXPECT_EQ(ViewPixels(), edges);
    for (const shelltest::TBox& b : boxes.boxes)
        ADD_FAILURE() << b.text;
    RegisterImageViewDialog(viewcmd::Sharpen, {});
    RegisterImageViewDialog(viewcmd::Soften, {});
    RegisterImageViewDialog(viewcmd::ExtractEdges, {});
}

// A session's end asked from inside the filter's progress, with the dialog still up: the image is
// the dialog's until it ends, so a second Apply and OK work on it; the close comes from the main
// loop after the dialog, without asking whether to close.
TEST_F(ImageCommandsAppTest, ASessionEndInTheFiltersProgressClosesOnlyAfterTheDialog)
{
    RegisterFilterCommands();
    bool asked = false, dialogUp = false, closed = false, closedUnderTheDialog = false, applied = false;
    QObject watch; // the watch on the image ends with this test
    QObject::connect(view, &QObject::destroyed, &watch, [&] {
        closed = true;
        closedUnderTheDialog = dialogUp;
    });
    // The timers by which the close looks for the main loop, children of the program.
    std::vector<QPointer<QTimer>> closeTries;
    CFilterDlg::SetProgressHook([&](CProgressDlg&) {
        if (asked)
            return;
        asked = true;
        const QList<QTimer*> before = app->findChildren<QTimer*>();
        app->OnEndSession();
        for (QTimer* t : app->findChildren<QTimer*>())
            if (!before.contains(t))
                closeTries.emplace_back(t);
    });
    CFilterDlg* dialog = nullptr;
    bool secondClicked = false, triedInTheDialog = false;
    QObject watchTries; // the watch on the close's tries ends with this test
    QTimer hangBound;   // a bound against a hang only
    const auto secondApplyAndOK = [&] {
        if (closed || secondClicked)
            return; // a click on a freed image would only crash
        secondClicked = true;
        dialog->Slider()->setValue(3);
        applied = dialog->OnApplyFilter();
        dialog->OnOK();
    };
    hangBound.setSingleShot(true);
    hangBound.setInterval(120000);
    QObject::connect(&hangBound, &QTimer::timeout, &watchTries, secondApplyAndOK);
    boxes.replies = {plat::IDNO}; // not saved at the close
    const bool ended = testutil::RunMainLoopUntil(
        [&] {
            QTimer::singleShot(0, [&] {
                dialog = qobject_cast<CFilterDlg*>(QApplication::activeModalWidget());
                ASSERT_NE(dialog, nullptr);
                dialog->ApplyButton()->click();
                // The next click comes once the dialog's loop has served a try of the close.
                // Connected after the close's own handler: this runs once the close has been tried.
                bool watching = false;
                for (const QPointer<QTimer>& t : closeTries)
                    if (t) {
                        watching = true;
                        QObject::connect(t, &QTimer::timeout, &watchTries, [&] {
                            if (secondClicked)
                                return;
                            triedInTheDialog = true;
                            QTimer::singleShot(0, &watchTries, secondApplyAndOK);
                        });
                        // Tries that end under the dialog have ended the close there.
                        QObject::connect(t, &QObject::destroyed, &watchTries, [&] {
                            if (!secondClicked)
                                QTimer::singleShot(0, &watchTries, secondApplyAndOK);
                        });
                    }
                if (!watching) // the close has no more tries to make
                    secondApplyAndOK();
                else
                    hangBound.start();
            });
            dialogUp = true;
            frame->OnCommand(viewcmd::Sharpen);
            dialogUp = false;
        },
        [&] { return !frame->isVisible(); }, 120000);
    CFilterDlg::SetProgressHook({});
    RegisterImageViewDialog(viewcmd::Sharpen, {});
    RegisterImageViewDialog(viewcmd::Soften, {});
    RegisterImageViewDialog(viewcmd::ExtractEdges, {});
    EXPECT_TRUE(asked);
    EXPECT_TRUE(triedInTheDialog);
    EXPECT_TRUE(applied);
    EXPECT_TRUE(ended);
    EXPECT_TRUE(closed);
    EXPECT_FALSE(closedUnderTheDialog);
    EXPECT_FALSE(boxes.Saw("Are you sure you want to close Zelk?"));
}

TEST_F(ImageCommandsAppTest, CancelledBlurRestoresTheViewAndLeavesTheModifiedFlag)
{
    SetImageViewProgressHook([](CProgressDlg& dialog) { dialog.SetCancelled(true); });
    view->GetDocument()->SetModifiedFlag(false);
    frame->OnCommand(viewcmd::Blur);
    EXPECT_EQ(ViewPixels(), original);
    EXPECT_FALSE(view->GetDocument()->IsModified());
    EXPECT_TRUE(boxes.boxes.empty());
}

// The progress window of a turn serves events while the image is worked on: closing the main
// window then (its close button reaches it) is refused with the reason and frees nothing the
// work uses; the turn ends whole.
TEST_F(ImageCommandsAppTest, TheMainWindowDoesNotCloseUnderARotation)
{
    bool working = false, triedWhileWorking = false;
    SetImageViewProgressHook([&](CProgressDlg&) {
        QTimer::singleShot(0, frame, [&] {
            triedWhileWorking = working;
            frame->close();
        });
    });
    working = true;
    frame->OnCommand(viewcmd::Rotate180);
    working = false;
    SetImageViewProgressHook({});
    EXPECT_TRUE(triedWhileWorking);
    EXPECT_TRUE(boxes.Saw("You cannot close Zelk while " + std::filesystem::path(path).filename().string() +
                          " is being processed."));
    EXPECT_FALSE(boxes.Saw("Are you sure you want to close Zelk?"));
    EXPECT_TRUE(frame->isVisible());
    ASSERT_EQ(frame->GetActiveView(), view);
    // Turned half round: the last pixel is the first.
    const std::vector<uint32_t> turned = ViewPixels();
    ASSERT_EQ(turned.size(), original.size());
    EXPECT_EQ(turned[1], original.back());
    EXPECT_EQ(turned.back(), original[1]);
}

// A rotation whose source step succeeds but whose view step fails must not
// leave the source turned: the view would show one orientation and the
// values come from another. Files above 100 kB fail in the child, as on a
// full disk: the 8-bit source fits, the 32-bit view image does not.
// An image whose view keeps its 32-bit tile file, four times the data's size.
class ImageCommandsRGBTest : public ImageCommandsAppTest {
protected:
    int ImageType() const override { return 0; }
};

// The disk full for a moment while the view is blurred (here a file size limit below the
// filtered copy's tile, lifted afterwards): the blur fails with the reason and leaves the view and
// the document as they were; once there is room the blur and the document's save succeed.
TEST_F(ImageCommandsRGBTest, ABlurWhoseTileCannotBeWrittenFailsAndLeavesTheView)
{
    // The limit is the whole process's, whose threads write too: the test runs in a process of
    // its own.
    if (!testutil::InAProcessOfItsOwn())
        return;
    CImageDoc* doc = view->GetDocument();
    doc->SetModifiedFlag(false);
    ASSERT_TRUE(view->StoreView(false, false)); // the view's undo copy is kept before the limit applies
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    const rlim_t room = limit.rlim_cur;
    // The view's one tile is 38 400 bytes: its write-back to the view's own side file (at 0)
    // fits, the filtered copy's tile, behind the copy's header, does not.
    limit.rlim_cur = 38400 + 8;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    frame->OnCommand(viewcmd::Blur);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    const std::string text = boxes.boxes.back().text;
    EXPECT_NE(text.find("filter could not be applied.\n\nCould not write tile 0 of the copy"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(std::strerror(EFBIG)), std::string::npos) << text;
    EXPECT_TRUE(ViewPixels() == original);
    EXPECT_FALSE(doc->IsModified());
    limit.rlim_cur = room;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    frame->OnCommand(viewcmd::Blur);
    EXPECT_EQ(boxes.boxes.size(), 1u);
    EXPECT_FALSE(ViewPixels() == original);
    EXPECT_TRUE(doc->IsModified());
    EXPECT_TRUE(doc->OnSaveDocument(doc->GetPathName()));
    EXPECT_EQ(boxes.boxes.size(), 1u);
}

TEST_F(ImageCommandsRGBTest, FailedViewStepPutsTheSourceBack)
{
    // The limit is the whole process's, whose threads write too: the test runs in a process of
    // its own.
    if (!testutil::InAProcessOfItsOwn())
        return;
    ASSERT_TRUE(view->StoreView(false, false)); // kept before the limit applies
    // Between the sizes of the source's copy and the view image's file.
    ASSERT_TRUE(control->StoreSourceCopy(nullptr));
    const auto sourceSize = std::filesystem::file_size(control->GetSourceImage()->GetPendingCopyPath());
    const auto viewSize = std::filesystem::file_size(control->GetTiledImage()->GetPendingCopyPath());
    ASSERT_LT(sourceSize + 8192, viewSize);
    testutil::FileSizeLimit limit((sourceSize + viewSize) / 2);
    frame->OnCommand(viewcmd::Rotate90);
    ASSERT_FALSE(boxes.boxes.empty());
    EXPECT_EQ(boxes.boxes.back().text.rfind("The image could not be rotated.", 0), 0u)
        << boxes.boxes.back().text;
    EXPECT_TRUE(SourcePixels() == originalSource);
    EXPECT_TRUE(ViewPixels() == original);
    EXPECT_EQ(control->GetImageWidth(), kWidth);
}

TEST_F(ImageCommandsAppTest, PrintsOnePageWithTheMarginsAndTheGap)
{
    REQUIRE_COMMANDS("pdfinfo", "pdftoppm");
    view->m_printSettings.m_title = false;
    view->m_printSettings.m_information = false;
    const std::string pdf = dir + "/page.pdf";
    ASSERT_TRUE(view->PrintDocument(pdf, true)) << view->GetPrintError();
    std::string info;
    ASSERT_EQ(testutil::RunCommand("pdfinfo '" + pdf + "'", &info), 0) << info;
    EXPECT_TRUE(std::regex_search(info, std::regex(R"(Pages:\s+1\n)"))) << info;
    std::smatch size;
    ASSERT_TRUE(std::regex_search(info, size, std::regex(R"(Page size:\s+([0-9.]+) x ([0-9.]+) pts)"))) << info;
    const double pageWidth = std::stod(size[1]), pageHeight = std::stod(size[2]);

    // One row and one column through the middle at 1200 dots an inch: the frame
    // lies a quarter inch in (300 dots), the image a further 0.15625 inch (187).
    const int dots = 1200;
    const int w = static_cast<int>(pageWidth * dots / 72), h = static_cast<int>(pageHeight * dots / 72);
    std::string out;
    const std::string render = "pdftoppm -r 1200 -gray '" + pdf + "' '" + dir + "/";
    ASSERT_EQ(testutil::RunCommand(render + "row' -singlefile -x 0 -y " + std::to_string(h / 2) + " -W " +
                                       std::to_string(w) + " -H 1",
                                   &out),
              0)
        << out;
    ASSERT_EQ(testutil::RunCommand(render + "column' -singlefile -x " + std::to_string(w / 2) + " -y 0 -W 1 -H " +
                                       std::to_string(h),
                                   &out),
              0)
        << out;
    const std::string script = R"(
import sys
from PIL import Image
def runs(path):
    im = Image.open(path).convert('L')
    values = list(im.getdata())
    dark = [i for i, v in enumerate(values) if v < 128]
    # the frame line, then the first pixel of the image after white paper
    line_end = next(i for i in range(dark[0], len(values)) if values[i] >= 250)
    inner = next(i for i, v in enumerate(values) if i > line_end and v < 250)
    return dark[0], dark[-1], inner, len(values)
print(*runs(sys.argv[1]), *runs(sys.argv[2]))
)";
    ASSERT_EQ(testutil::RunPython(script, {dir + "/row.pgm", dir + "/column.pgm"}, &out), 0) << out;
    int left = 0, right = 0, imageLeft = 0, width = 0, top = 0, bottom = 0, imageTop = 0, height = 0;
    ASSERT_EQ(sscanf(out.c_str(), "%d %d %d %d %d %d %d %d", &left, &right, &imageLeft, &width, &top, &bottom,
                     &imageTop, &height),
              8)
        << out;
    EXPECT_NEAR(left, 300, 2);
    EXPECT_NEAR(width - 1 - right, 300, 2);
    EXPECT_NEAR(top, 300, 2);
    EXPECT_NEAR(height - 1 - bottom, 300, 2);
    // The image is wider than the page's shape: it fills the width between the gaps.
    EXPECT_NEAR(imageLeft, 300 + 187, 3);

    // Only the page is left behind.
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        files += entry.path().filename().string().find(".part") != std::string::npos;
    EXPECT_EQ(files, 0);

    // A logo that is no picture ends the page with the reason.
    testutil::WriteFileText(dir + "/logo.png", "not a picture");
    app->m_logoFilePath = dir + "/logo.png";
    view->m_printSettings.m_information = true;
    EXPECT_FALSE(view->PrintDocument(dir + "/second.pdf", true));
    ASSERT_FALSE(boxes.boxes.empty());
    EXPECT_EQ(boxes.boxes.back().text.rfind("The image could not be printed.\n\nThe logo file \"" + dir + "/logo.png\" could not be loaded - ", 0), 0u)
        << boxes.boxes.back().text;
    EXPECT_FALSE(std::filesystem::exists(dir + "/second.pdf"));
}

// A document with only a calibration key prints its key at the right of the
// image, which gives up that width; without the information block there is none.
TEST_F(ImageCommandsAppTest, PrintedPageShowsTheKeyOfACalibrationKey)
{
    CImageDoc* doc = view->GetDocument();
    doc->HasColourTable = 1;
    doc->Definition.DataFormat = 5;
    doc->Definition.ImageType = 20;
    doc->ColourTable.Value1 = 10.0f;
    doc->ColourTable.Value2 = 1.0f;
    doc->ColourTable.Word1 = 20;
    doc->ColourTable.Word2 = 504;
    for (int i = 0; i < 40; ++i)
        doc->ColourTable.Table[i] = uint16_t(16 + 2 * i); // the red ramp
    for (bool information : {true, false}) {
        SCOPED_TRACE(information);
        view->m_printSettings.m_title = false;
        view->m_printSettings.m_information = information;
        plat::RasterCanvas page(850, 1100);
        ASSERT_TRUE(view->PrintPage(&page)) << view->GetPrintError();
        const QImage& picture = page.GetImage();
        int keyPixels = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x) {
                const QRgb p = picture.pixel(x, y);
                keyPixels += qRed(p) > 100 && qGreen(p) == 0 && qBlue(p) == 0;
            }
        if (!information) {
            EXPECT_TRUE(view->m_printedKey.IsEmpty());
            EXPECT_EQ(keyPixels, 0);
            continue;
        }
        ASSERT_FALSE(view->m_printedKey.IsEmpty());
        EXPECT_GT(view->m_printedKey.left, 425);
        EXPECT_GT(keyPixels, 100);
    }
}

// Printing without a chosen file (the command line's print) puts the PDF beside
// the document and never over a file that is already there.
TEST_F(ImageCommandsAppTest, PrintBesideTheDocumentKeepsAnExistingPdf)
{
    view->m_printSettings.m_information = false;
    const std::string stem = path.substr(0, path.rfind('.'));
    testutil::WriteFileText(stem + ".pdf", "keep");
    ASSERT_TRUE(view->PrintDocument(std::string(), true)) << view->GetPrintError();
    EXPECT_EQ(testutil::ReadFileText(stem + ".pdf"), "keep");
    ASSERT_TRUE(std::filesystem::exists(stem + " (2).pdf"));
    EXPECT_EQ(testutil::ReadFileText(stem + " (2).pdf").rfind("%PDF", 0), 0u);
}

TEST(PrintLayout, MarginsGapTitleAndInformation)
{
    const TPrintLayout plain = ComputePrintLayout(4960, 7016, 600, 600, 0, 0);
    EXPECT_EQ(plain.page.left, 150);
    EXPECT_EQ(plain.page.right, 4960 - 150);
    EXPECT_EQ(plain.frame.top, 150);
    EXPECT_EQ(plain.gapX, 93);
    EXPECT_EQ(plain.drawing.left, 150 + 93);
    EXPECT_TRUE(plain.title.IsEmpty());
    const TPrintLayout both = ComputePrintLayout(4960, 7016, 600, 600, 200, 300);
    EXPECT_EQ(both.frame.top, 150 + 200 + 93);
    EXPECT_EQ(both.frame.bottom, 7016 - 150 - 300 - 93);
}

} // namespace
