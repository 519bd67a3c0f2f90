// A recording imported into the archive by the Dundee importer, made into
// image documents: once as a user does it in the running program (File >
// Create from raw > HRPT..., the pass, Create image, Save as...), and at one
// and three planes, factors 1 and 3, each document read back and checked
// against the recording's counts and the pass navigation.
#include "SubSamplerFixture.h"
#include "common/ChooseInFileDialog.h"
#include "common/ScreenSize.h"
#include "common/WhenModal.h"
#include "core/gui/FileDialog.h"
#include "core/gui/PathDlg.h"
#include "documents/ImageDefinition.h"
#include "documents/ImageTile.h"
#include "documents/TiledImage.h"
#include "fixtures/DundeeRecording.h"
#include "platform/base/FileSystem.h"
#include "platform/gui/Dialog.h"
#include "polar/RawImporters.h"
#include "shell/MainFrame.h"
#include "shell/OstrelApp.h"
#include "views/ImageDocTemplate.h"
#include "views/ImageView.h"
#include "views/OstrelImageControl.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPushButton>
#include <QRadioButton>
#include <QRect>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSize>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

constexpr int kLines = 300;
// Three lines in a row, away from the ends of the pass, so that the blending has good lines on
// both sides.
const std::vector<int> kMissing = {100, 101, 102};

using testutil::WhenModal;

// The dialog's button of that caption.
template <class T> T* ChildWithText(QWidget* dialog, const QString& text)
{
    // The search goes down through nested widgets, the caption must match exactly, and the first
    // match is returned; no match gives null.
    for (T* child : dialog->findChildren<T*>())
        if (child->text() == text)
            return child;
    return nullptr;
}

// SetUp imports one synthetic recording into a new archive before each test, so tests do not share
// files. It runs the real importer, which makes the importer's output the input of the
// sub-sampler.
class CreateFromRawTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        shelltest::App();
        setenv("HOME", (testutil::ScratchDir() + "/home").c_str(), 1);
        shelltest::ClearRegistry();
        const std::string root = testutil::MakeTempDir("create-from-raw");
        const std::string recordings = root + "/recordings";
        archive = root + "/archive";
        documents = root + "/documents";
        fs::create_directories(recordings);
        fs::create_directories(archive);
        fs::create_directories(documents);

        plan.pass.lines = kLines;
        plan.pass.satelliteName = "NOAA 19";
        plan.pass.missingLines = kMissing;
        ASSERT_TRUE(fixtures::WriteDundeeRecording(recordings, plan, nullptr));
        // The importer is given its satellites through this list, so NOAA 19 is entered before the
        // import runs. The list is a fixture member and outlives the importer that points to it.
        CSatelliteSettings noaa;
        fixtures::SetListedSatellite(noaa, "NOAA 19");
        satellites.GetSatellites()[satellites.AllocateId()] = noaa;
        CDundeeImporter importer;
        importer.m_environment.satellites = &satellites;
        importer.m_settings.m_inputPath = recordings;
        importer.m_settings.m_outputPath = archive;
        importer.m_settings.m_outputToOtherPath = true;
        // The import is expected to run without a message, so one that comes up fails the test.
        // ADD_FAILURE does not leave the function, so the callback can still return a reply.
        importer.m_message = [](const std::string& text, unsigned) {
            ADD_FAILURE() << text;
            return 6;
        };
        // The import picks its sources by position in the list that Refresh fills, so Refresh
        // comes first; the single recording is entry 0.
        importer.Refresh();
        ASSERT_EQ(importer.GetSourceList().size(), 1u);
        ASSERT_TRUE(importer.RunImport({0}));
        ASSERT_TRUE(fs::exists(archive + "/noaa19_pass preview.nav"));
    }

    // The counts of the recording reduced by the plane's limits.
    uint8_t Expected(int line, int column, int channel, TPlaneReduction r) const
    {
        return ReduceCount(fixtures::HrptSceneCount(line, column, channel, plan.pass), r);
    }

    // Checks the saved document: its pixels hold the recording's counts at the
    // raw pixels its navigation names, those raw pixels lie where the pass
    // navigation puts them, and the missing lines are blended.
    void CheckDocument(const std::string& path, CPolarOrbiterSubSamplerDlg& d, bool multi, double factor)
    {
        CImageDefinition definition;
        std::string why;
        ASSERT_TRUE(definition.ReadFromFile(path, false, &why)) << why;
        ASSERT_NE(definition.Navigation, nullptr);
        CTiledImage image(documents);
        ASSERT_TRUE(image.LoadFromFile(documents + "/" + definition.DataImageFile));
        ASSERT_EQ(image.GetBitsPerPixel(), multi ? 32 : 8);
        // The document's navigation works in image pixels, the dialog's covers the whole pass and
        // is asked in raw pixels. The dialog must therefore still exist when this check runs.
        CNavigation& navigation = *definition.Navigation;
        CNavigation& pass = *d.GetPreviewNavigation();
        TChannelLimits limits;
        const CPolarOrbiterSubSamplerDlgSettings& s = d.GetSettings();
        // The limits are taken from the dialog as it stands, so its settings must not change
        // between creating the image and this call. EXPECT is used because ASSERT cannot stand in
        // a lambda that returns a value.
        auto reduction = [&](uint32_t channel) {
            EXPECT_TRUE(d.GetChannelLimits(int(channel), &limits));
            return ReductionOf(limits);
        };
        const TPlaneReduction grey = reduction(s.m_greyChannel), red = reduction(s.m_redChannel),
                              green = reduction(s.m_greenChannel), blue = reduction(s.m_blueChannel);
        // Red, green and blue sit at bits 16, 8 and 0 of a 32-bit pixel; an 8-bit image has one
        // plane and ignores the shift. A missing tile is recorded as a failure and read as 0.
        auto pixel = [&](int x, int y, int shift) {
            const CImageTile* tile = image.GetTile(image.GetTileIndexAt(x, y));
            EXPECT_TRUE(tile);
            if (!tile)
                return 0;
            return multi ? int((tile->GetPixel32(x, y) >> shift) & 0xFF) : int(tile->GetPixel8(x, y));
        };
        // Missing rows are collected in gap until the next good row arrives, because the blend
        // needs the rows on both sides. lastGood is the latest good row, or -1 while none has been
        // seen.
        int lastGood = -1;
        std::vector<int> gap;
        for (int y = 0; y < image.GetHeight(); ++y) {
            int raw[2];
            // The raw line comes from the navigation and not from y, so the check also holds for a
            // reduced image or one that starts further down. raw[0] is the column, raw[1] the
            // line.
            ASSERT_TRUE(navigation.ImageToRaw(0, y, raw));
            const bool missing = std::find(kMissing.begin(), kMissing.end(), raw[1]) != kMissing.end();
            if (missing) {
                gap.push_back(y);
                continue;
            }
            for (int x = 0; x < image.GetWidth(); x += 37) {
                ASSERT_TRUE(navigation.ImageToRaw(x, y, raw));
                if (multi) {
                    ASSERT_EQ(pixel(x, y, 16), Expected(raw[1], raw[0], int(s.m_redChannel), red)) << x << "," << y;
                    ASSERT_EQ(pixel(x, y, 8), Expected(raw[1], raw[0], int(s.m_greenChannel), green));
                    ASSERT_EQ(pixel(x, y, 0), Expected(raw[1], raw[0], int(s.m_blueChannel), blue));
                } else {
                    ASSERT_EQ(pixel(x, y, 0), Expected(raw[1], raw[0], int(s.m_greyChannel), grey)) << x << "," << y;
                }
                if (y % 25 == 0) {
                    double lat = 0, lon = 0, passLat = 0, passLon = 0;
                    ASSERT_TRUE(navigation.ImageToLatLon(x, y, &lat, &lon));
                    ASSERT_TRUE(pass.RawToLatLon(raw[0], raw[1], &passLat, &passLon));
                    ASSERT_NEAR(lat, passLat, 1e-9);
                    ASSERT_NEAR(lon, passLon, 1e-9);
                }
            }
            if (!gap.empty() && lastGood >= 0) {
                // Rows between two good ones of the same tile column are blended.
                const int n = int(gap.size());
                for (int k = 0; k < n; ++k)
                    for (int x = 0; x < image.GetWidth(); x += 101)
                        for (int shift : multi ? std::vector<int>{0, 8, 16} : std::vector<int>{0}) {
                            // The weight counts from the good row before the gap, so the first
                            // missing row repeats that row exactly. With three missing rows
                            // between the values 30 and 91, the weights 0, 1/3 and 2/3 give 30, 50
                            // and 70, the fractions being cut off. At factor 3 a single row falls
                            // among the three missing lines, so n is 1 and the row is a plain
                            // copy.
                            const double w = double(k) / n;
                            ASSERT_EQ(pixel(x, gap[size_t(k)], shift),
                                      int(pixel(x, lastGood, shift) * (1 - w) + pixel(x, y, shift) * w))
                                << x << " row " << gap[size_t(k)];
                        }
                gap.clear();
            }
            lastGood = y;
        }
        EXPECT_NEAR(image.GetHeight(), kLines / factor, 1);
    }

    // The running program, with image documents, the polar commands and the archive and documents folders.
    void StartProgram(std::unique_ptr<COstrelApp>* out)
    {
        // The program is stored in *out before the first ASSERT, so the caller owns it even if
        // start-up fails. A fatal failure here returns only from this helper, which is why callers
        // wrap it in ASSERT_NO_FATAL_FAILURE.
        auto& app = *out = std::make_unique<COstrelApp>();
        app->m_splashDelayMs = 0;
        app->m_updateMimeDatabase = false;
        ASSERT_NE(RegisterImageDocumentTemplate(app->GetDocManager()), nullptr);
        ASSERT_TRUE(app->InitInstance({}));
        app->m_currentHRPTPath = archive;
        app->m_currentDocumentsPath = documents;
        RegisterPolarCommands(*app);
    }

    fixtures::DundeeRecordingPlan plan;
    CSatelliteSettingsArray satellites;
    std::string archive, documents;
    // Takes the message boxes: boxes lists those that came up and replies holds the answers to
    // give, so a test sets replies before the step that asks.
    shelltest::BoxRecorder boxes;
};

// OnCommand runs the sub-sampler modally and returns when it has closed, so the steps inside the
// dialog are handed to WhenModal beforehand. They run once the last argument reports the pass
// loaded. What they find is kept in locals and checked after the dialog is gone.
TEST_F(CreateFromRawTest, UserCreatesAndSavesAnImageInTheRunningProgram)
{
    std::unique_ptr<COstrelApp> app;
    ASSERT_NO_FATAL_FAILURE(StartProgram(&app));
    CMainFrame* frame = app->GetMainFrame();
    bool enabled = false;
    frame->GetCommandState(32918, &enabled, nullptr);
    ASSERT_TRUE(enabled);

    std::string caption, passText, saved;
    bool sawSaveDialog = false;
    WhenModal<CHRPTSubSamplerDlg>([&](CHRPTSubSamplerDlg* d) {
        caption = d->windowTitle().toStdString();
        passText = d->GetPassText();
        // The user chooses three planes, drags an area and creates the image.
        d->findChildren<QRadioButton*>().at(1)->click();
        // Setting the rectangle in code is followed by a direct call of OnSelectionChanged, so
        // that the dialog takes over the new area before Create is clicked.
        d->GetPreview()->SetSelectionRect(10, 5, 200, 60, false);
        d->OnSelectionChanged();
        d->GetCreateButton()->click();
        EXPECT_TRUE(d->IsCreated()) << d->GetPassText() << " " << d->GetSizeText(true) << "x"
                                    << d->GetSizeText(false) << (boxes.boxes.empty() ? "" : boxes.boxes.back().text);
        // Registered before Save is clicked, because that click does not return until the file
        // dialog has closed.
        WhenModal<CBrellinFileDialog>([&](CBrellinFileDialog* files) {
            sawSaveDialog = true;
            testutil::ChooseInFileDialog(files, documents + "/pass.qim");
        });
        d->GetSaveButton()->click();
        saved = d->GetSavedPath();
        if (d->IsSaved())
            CheckDocument(saved, *d, true, 1.0);
        // The dialog has to be closed here, or OnCommand would not return. The image is saved by
        // now, and a question about saving would fail the check of the boxes below.
        for (QPushButton* b : d->findChildren<QPushButton*>())
            if (b->text() == "Close")
                b->click();
    }, [](CHRPTSubSamplerDlg* d) { return !d->IsRefreshing() && d->IsPassLoaded(); });
    frame->OnCommand(32918);

    EXPECT_EQ(caption, "HRPT sub-sampler");
    EXPECT_EQ(passText.rfind("NOAA 19, Southbound, 300 lines", 0), 0u) << passText;
    EXPECT_TRUE(sawSaveDialog);
    EXPECT_EQ(saved, documents + "/pass.qim");
    // The only message allowed says which channels the pass has no calibration coefficients for.
    for (const auto& b : boxes.boxes)
        EXPECT_NE(b.text.find("no calibration coefficients"), std::string::npos) << b.text;
    // "Open after saving" put the new document into an image view.
    auto* view = dynamic_cast<CImageView*>(frame->GetActiveView());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->GetDocument()->GetPathName(), saved);
    EXPECT_EQ(app->m_currentHRPTPath, archive);
    app->GetDocManager().CloseAllDocuments(false);
    app->ExitInstance();
}

// The sub-sampler and its folder chooser remember their places only when the
// "Floating windows" setting says so; the created image gets a wider dialog.
TEST_F(CreateFromRawTest, PlacementFollowsFloatingWindowsAndTheCreatedImageWidensTheDialog)
{
    auto app = std::make_unique<COstrelApp>();
    app->m_splashDelayMs = 0;
    app->m_updateMimeDatabase = false;
    ASSERT_TRUE(app->InitInstance({}));
    app->m_hrptPath = app->m_currentHRPTPath = archive;
    RegisterPolarCommands(*app);
    const std::string key = "Software\\Brellin\\Zelk\\Sticky things\\HRPT";
    for (const bool floating : {true, false}) {
        SCOPED_TRACE(floating);
        app->m_floatingWindows = floating ? 1 : 0;
        // The starting values differ from the expected ones, remember being the exact opposite, so
        // that steps inside the dialog that did not run show up as failures.
        bool remember = !floating, chose = false;
        std::string chooserKey = "unset";
        int narrow = 0, wide = 0, back = 0;
        WhenModal<CHRPTSubSamplerDlg>([&](CHRPTSubSamplerDlg* d) {
            remember = d->GetRemember();
            auto* choose = ChildWithText<QPushButton>(d, "Choose...");
            ASSERT_NE(choose, nullptr);
            WhenModal<CPathDlg>([&](CPathDlg* folders) {
                chose = true;
                chooserKey = folders->GetStickyKey();
                folders->OnCancel();
            });
            QTest::mouseClick(choose, Qt::LeftButton);
            // Three widths are taken: before an image exists, with the created image showing, and
            // after switching back to the preview. The last must equal the first and the middle
            // one be 180 wider, for example 700, 880, 700.
            narrow = d->width();
            d->GetPreview()->SetSelectionRect(10, 5, 100, 40, false);
            d->OnSelectionChanged();
            QTest::mouseClick(d->GetCreateButton(), Qt::LeftButton);
            EXPECT_TRUE(d->IsCreated());
            wide = d->width();
            auto* preview = ChildWithText<QRadioButton>(d, "Preview");
            ASSERT_NE(preview, nullptr);
            // The click lands near the left edge, on the indicator. A radio button reacts on its
            // indicator and caption, not on the empty space beside them, so a click at the centre
            // of a wide one could miss.
            QTest::mouseClick(preview, Qt::LeftButton, {}, QPoint(6, preview->height() / 2));
            back = d->width();
            boxes.replies = {static_cast<int>(plat::IDNO)}; // not saving the image
            d->OnCancel();
        }, [](CHRPTSubSamplerDlg* d) { return !d->IsRefreshing() && d->IsPassLoaded(); });
        app->GetMainFrame()->OnCommand(32918);
        EXPECT_EQ(remember, floating);
        EXPECT_TRUE(chose);
        EXPECT_EQ(chooserKey, floating ? key + "\\HRPT data path" : std::string());
        EXPECT_EQ(wide, narrow + 180);
        EXPECT_EQ(back, narrow);
    }
    app->ExitInstance();
}

// On a 1600 x 1000 screen the sub-sampler opens at its content's size: its
// settings show whole, without scrolling. Dragged to the screen's right edge,
// it still widens for the created image, and moves to stay on the screen.
TEST_F(CreateFromRawTest, OnA1600x1000ScreenTheSubSamplerShowsItsSettingsWholeAndStaysOnTheScreen)
{
    // The measurements below belong to this screen size, so the body goes on only when OnScreen
    // returns true, and the assertion after it confirms the size.
    if (!testutil::OnScreen(1600, 1000))
        return;
    ASSERT_EQ(QGuiApplication::primaryScreen()->size(), QSize(1600, 1000));
    auto app = std::make_unique<COstrelApp>();
    app->m_splashDelayMs = 0;
    app->m_updateMimeDatabase = false;
    ASSERT_TRUE(app->InitInstance({}));
    app->m_hrptPath = app->m_currentHRPTPath = archive;
    RegisterPolarCommands(*app);
    int scrolled = -1, narrow = 0, wide = 0;
    QRect work, opened, widened;
    WhenModal<CHRPTSubSamplerDlg>(
        [&](CHRPTSubSamplerDlg* d) {
            // Delivers events still waiting in the queue, such as layout requests, before sizes
            // and scroll ranges are read.
            QApplication::sendPostedEvents();
            work = d->screen()->availableGeometry();
            opened = d->frameGeometry();
            scrolled = 0;
            // A vertical scroll bar whose maximum is 0 has nothing to scroll, so a sum of 0 means
            // that the content fits. The start value of -1 would remain if these steps had not
            // run.
            for (QScrollArea* area : d->findChildren<QScrollArea*>())
                scrolled += area->verticalScrollBar()->maximum();
            narrow = d->width();
            // QRect::right() is the last pixel inside the rectangle, hence the + 1. With a work
            // area from 0 to 1599 and a frame 600 wide, x becomes 1000 and the frame ends at the
            // edge, where growing by 180 without moving would leave the screen.
            d->move(work.right() + 1 - d->frameGeometry().width(), d->y());
            d->GetPreview()->SetSelectionRect(10, 5, 100, 40, false);
            d->OnSelectionChanged();
            QTest::mouseClick(d->GetCreateButton(), Qt::LeftButton);
            EXPECT_TRUE(d->IsCreated());
            wide = d->width();
            widened = d->frameGeometry();
            boxes.replies = {static_cast<int>(plat::IDNO)}; // not saving the image
            d->OnCancel();
        },
        [](CHRPTSubSamplerDlg* d) { return !d->IsRefreshing() && d->IsPassLoaded(); });
    app->GetMainFrame()->OnCommand(32918);
    EXPECT_EQ(scrolled, 0);
    EXPECT_TRUE(work.contains(opened)) << opened.width() << " x " << opened.height();
    EXPECT_EQ(wide, narrow + 180);
    EXPECT_TRUE(work.contains(widened)) << widened.left() << " to " << widened.right();
    app->ExitInstance();
}

TEST_F(CreateFromRawTest, OneAndThreePlanesAtFactorsOneAndThreeReadBack)
{
    struct {
        bool multi;
        int tenths;
    } cases[] = {{false, 10}, {false, 30}, {true, 10}, {true, 30}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.multi << " 1:" << c.tenths / 10.0);
        CHRPTSubSamplerDlg d;
        subtest::Open(d, archive);
        ASSERT_TRUE(d.IsPassLoaded()) << d.GetPassText();
        d.findChildren<QRadioButton*>().at(c.multi ? 1 : 0)->click();
        d.OnFactorChanged(c.tenths);
        // The whole length of the pass, a band across it.
        d.OnSelectAll();
        // OnSelectAll supplies the top and bottom of the whole pass; the columns are then narrowed
        // to a band 120 preview pixels wide, starting 40 from the left. The missing lines stay
        // inside the area, so these cases also check the blending.
        const plat::WinRect all = d.GetPreview()->GetSelectionRect();
        d.GetPreview()->SetSelectionRect(all.left + 40, all.top, all.left + 160, all.bottom, false);
        d.OnSelectionChanged();
        d.OnCreateImage();
        ASSERT_TRUE(d.IsCreated());
        // The case is part of the file name, for instance "case 130.qim" for three planes at 1:3,
        // so no case reads back the document of another.
        const std::string path = documents + "/case " + std::to_string(c.multi) + std::to_string(c.tenths) + ".qim";
        ASSERT_TRUE(d.SaveImage(path));
        CheckDocument(path, d, c.multi, c.tenths / 10.0);
        d.ClearCreatedImage();
        d.DestroyWindow();
    }
}

} // namespace

// An image that was created and not saved is asked about before anything
// drops it; Cancel keeps the dialog, the image and the pass as they were, Yes
// saves the image and lets the close go on.
TEST_F(CreateFromRawTest, UnsavedImageIsAskedAboutAndCancelKeepsTheDialogOpen)
{
    std::unique_ptr<COstrelApp> app;
    ASSERT_NO_FATAL_FAILURE(StartProgram(&app));
    const std::string question = "The current image has not yet been saved.\n\nDo you want to save it now?";

    bool closedAfterSaving = false;
    WhenModal<CHRPTSubSamplerDlg>(
        [&](CHRPTSubSamplerDlg* d) {
            d->GetPreview()->SetSelectionRect(10, 5, 100, 40, false);
            d->OnSelectionChanged();
            QTest::mouseClick(d->GetCreateButton(), Qt::LeftButton);
            ASSERT_TRUE(d->IsCreated());
            // A folder chooser that comes up is noted and closed; none should.
            bool choseFolder = false;
            // A folder chooser would run its own modal loop and hold up the test. The timer also
            // fires inside such a loop, so it can find the chooser and close it.
            QTimer chooserWatch;
            QObject::connect(&chooserWatch, &QTimer::timeout, [&] {
                if (auto* folders = qobject_cast<CPathDlg*>(QApplication::activeModalWidget())) {
                    choseFolder = true;
                    folders->OnCancel();
                }
            });
            chooserWatch.start(10);
            // Every action that would drop the image, each answered Cancel.
            const std::vector<std::pair<const char*, std::function<void()>>> actions = {
                {"Close", [&] { QTest::mouseClick(ChildWithText<QPushButton>(d, "Close"), Qt::LeftButton); }},
                {"Escape", [&] { QTest::keyClick(d, Qt::Key_Escape); }},
                {"Refresh",
                 [&] { QTest::mouseClick(ChildWithText<QPushButton>(d, "Refresh"), Qt::LeftButton); }},
                {"Latest",
                 [&] { QTest::mouseClick(ChildWithText<QPushButton>(d, "Latest"), Qt::LeftButton); }},
                {"Choose...",
                 [&] { QTest::mouseClick(ChildWithText<QPushButton>(d, "Choose..."), Qt::LeftButton); }},
            };
            // The record is emptied and one Cancel is queued before each action, so the single box
            // found afterwards belongs to that action. Events are then processed so that work the
            // action put off would show before the checks.
            for (const auto& [name, act] : actions) {
                SCOPED_TRACE(name);
                boxes.boxes.clear();
                boxes.replies = {static_cast<int>(plat::IDCANCEL)};
                act();
                QApplication::processEvents();
                ASSERT_EQ(boxes.boxes.size(), 1u);
                EXPECT_EQ(boxes.boxes[0].text, question);
                EXPECT_EQ(boxes.boxes[0].caption, "HRPT sub-sampler");
                EXPECT_EQ(boxes.boxes[0].flags, unsigned(plat::MB_YESNOCANCEL | plat::MB_ICONQUESTION));
                EXPECT_TRUE(d->isVisible());
                EXPECT_EQ(QApplication::activeModalWidget(), d);
                EXPECT_TRUE(d->IsCreated());
                EXPECT_FALSE(d->IsRefreshing());
                EXPECT_TRUE(d->IsPassLoaded());
            }
            chooserWatch.stop();
            EXPECT_FALSE(choseFolder) << "the folder chooser came up after Cancel";

            // Yes: the save dialog comes up, the image is saved and the dialog closes.
            WhenModal<CBrellinFileDialog>([&](CBrellinFileDialog* files) {
                testutil::ChooseInFileDialog(files, documents + "/kept.qim");
            });
            // Close asks the question once more, and Yes leads to the save dialog, so the handler
            // for that dialog is in place before the click.
            boxes.boxes.clear();
            boxes.replies = {static_cast<int>(plat::IDYES)};
            QTest::mouseClick(ChildWithText<QPushButton>(d, "Close"), Qt::LeftButton);
            EXPECT_EQ(boxes.boxes.size(), 1u);
            EXPECT_EQ(d->GetSavedPath(), documents + "/kept.qim");
            closedAfterSaving = !d->isVisible();
            // A dialog that stayed open would keep OnCommand from returning, so it is closed with
            // No; the test then fails on closedAfterSaving instead of hanging.
            if (d->isVisible()) {
                boxes.replies = {static_cast<int>(plat::IDNO)};
                d->OnCancel();
            }
        },
        [](CHRPTSubSamplerDlg* d) { return !d->IsRefreshing() && d->IsPassLoaded(); });
    app->GetMainFrame()->OnCommand(32918);

    EXPECT_TRUE(closedAfterSaving);
    EXPECT_TRUE(fs::exists(documents + "/kept.qim"));
    app->GetDocManager().CloseAllDocuments(false);
    app->ExitInstance();
}
