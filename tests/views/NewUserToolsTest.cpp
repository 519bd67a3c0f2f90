// The tool windows a new user meets on a first image, driven as Qt delivers
// the mouse: the profiler beside the view with the line's values once it is
// drawn, and the enhance window with the image's own histogram and settings.
#include "ImageViewFixture.h"
#include "common/TestUtil.h"
#include "documents/ImageDoc.h"
#include "platform/gui/Message.h"
#include "processing/Profile.h"
#include "processing/gui/EnhanceDlg.h"
#include "processing/gui/ImageToolWindows.h"
#include "processing/gui/ProfilerDlg.h"
#include "shell/MainFrame.h"
#include "shell/MainMenu.h"
#include "shell/OstrelApp.h"
#include "shell/ReadoutsBar.h"
#include "shell/ShellTestApp.h"
#include "views/ImageChildFrame.h"
#include "views/ImageControl.h"
#include "views/ImageDocTemplate.h"
#include "views/ImageView.h"
#include "views/OstrelImageControl.h"

#include "controls/GraphControl.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QMdiArea>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <gtest/gtest.h>
#include <numeric>

namespace {

// Runs the application in process, sends it synthetic Qt mouse events and menu commands, and
// checks the windows that result. SetUp builds an unstarted application over a cleared registry
// and a scratch folder; a test then writes a document into that folder and calls InitInstance
// itself, except the preview test, which needs only a bare control. Because input and layout leave
// work in the event queues, Pump has to run before a result is read. TearDown closes documents
// before ExitInstance and then destroys the application.
class NewUserToolsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        shelltest::App();
        setenv("HOME", (testutil::ScratchDir() + "/home").c_str(), 1);
        shelltest::ClearRegistry();
        dir = testutil::MakeTempDir("tools");
        app = std::make_unique<COstrelApp>();
        app->m_splashDelayMs = 0;
        app->m_updateMimeDatabase = false;
        // The template has to be registered before InitInstance, because some tests pass a
        // document path straight to it. A fatal failure here skips the test body, but TearDown
        // still runs.
        ASSERT_NE(RegisterImageDocumentTemplate(app->GetDocManager()), nullptr);
    }
    void TearDown() override
    {
        if (app) {
            // The && serves as an if: without a main frame, as when a test never starts the
            // application, the closing of documents is skipped.
            app->GetMainFrame() && app->GetDocManager().CloseAllDocuments(false);
            app->ExitInstance();
            app.reset();
        }
    }
    static void Pump()
    {
        // Handling one event can post another, and the two queues can feed each other, so a single
        // pass could return with work still waiting.
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            plat::PumpWindowMessages(0);
        }
    }
    static void Mouse(QWidget* w, QEvent::Type type, int x, int y, Qt::MouseButton button)
    {
        const QPointF local(x, y);
        // Qt reports the buttons held after the event: a press includes its own button, while a
        // release or a plain move reports none.
        const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::MouseButtons(button) : Qt::NoButton;
        QMouseEvent e(type, local, w->mapToGlobal(local), button, held, Qt::NoModifier);
        QCoreApplication::sendEvent(w, &e);
        Pump();
    }
    // Mouse pumps after the press as well as after the release, so work posted by the press is
    // done before the release arrives.
    static void Click(QWidget* w, int x, int y)
    {
        Mouse(w, QEvent::MouseButtonPress, x, y, Qt::LeftButton);
        Mouse(w, QEvent::MouseButtonRelease, x, y, Qt::LeftButton);
    }
    // Share of the widget's pixels that are black.
    static double BlackShare(QWidget* w)
    {
        const QImage shot = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
        int black = 0;
        // The mask drops the unused top byte of RGB32, so opaque black, 0xFF000000, compares equal
        // to 0.
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                black += (shot.pixel(x, y) & 0xFFFFFF) == 0;
        // An empty grab gives 0 / 1 = 0 instead of a division by zero.
        return double(black) / std::max(1, shot.width() * shot.height());
    }

    shelltest::BoxRecorder boxes;
    std::string dir;
    std::unique_ptr<COstrelApp> app;
};

TEST_F(NewUserToolsTest, ProfilerComesUpBesideTheViewWithTheLinesValuesOnceItEnds)
{
    const std::string path = ivtest::WriteDocument(dir, 300, 200, 1, 1.0f);
    ivtest::AddMapNavigation(path, 300, 200);
    ASSERT_TRUE(app->InitInstance({}));
    CMainFrame* main = app->GetMainFrame();
    main->resize(900, 650);
    Pump();
    ASSERT_TRUE(app->OpenDocument(path, false, nullptr, nullptr));
    auto* frame = dynamic_cast<CChildFrame*>(main->MDIGetActive());
    ASSERT_NE(frame, nullptr);
    CImageView* view = frame->GetImageView();
    COSTRELImageControl* c = view->GetControl();
    main->OnCommand(cmd::ProfileMode);
    ASSERT_EQ(c->GetMode(), COSTRELImageControl::modeProfile);

    // Points are chosen in image pixels and converted to client positions, so the expected values
    // below hold whatever the zoom or scroll position.
    const TImagePoint a = c->ImageToClient(20, 30, false, false), b = c->ImageToClient(120, 90, false, false);
    Click(c, a.x, a.y);
    // Looked up afresh on every call, since the window may not exist until the line is finished.
    auto profiler = [&] { return dynamic_cast<CProfilerDlg*>(main->GetProfiler()); };
    EXPECT_TRUE(!profiler() || !profiler()->IsOpen()) << "the first click only starts the line";
    // No button is held during the move: the line is stretched between two clicks, not dragged.
    Mouse(c, QEvent::MouseMove, b.x, b.y, Qt::NoButton);
    Click(c, b.x, b.y);
    ASSERT_NE(profiler(), nullptr);
    CProfilerDlg* dlg = profiler();
    ASSERT_TRUE(dlg->IsOpen());
    ASSERT_TRUE(dlg->isVisible());
    CProfile* line = c->GetProfile();
    ASSERT_NE(line, nullptr);
    EXPECT_FALSE(line->IsDrawing());

    // It reads the line from its start, which has no distance or bearing yet;
    // the slider at the end gives the whole line's distance and bearing.
    EXPECT_EQ(dlg->GetSlider()->x, 0);
    EXPECT_EQ(dlg->DistanceText()->text().toStdString(), "-");
    EXPECT_EQ(dlg->BearingText()->text().toStdString(), "-");
    // The fixture's pixel value is (x + 2y) & 255, so the start at (20, 30) reads 20 + 60 = 80.
    EXPECT_EQ(dlg->ValueText(0)->text().toStdString(), std::to_string((20 + 2 * 30) & 255));
    ASSERT_TRUE(dlg->GetGraphControl()->SetReadoutSliderValue(dlg->GetSlider(), line->GetPointCount() - 1, true,
                                                              false, false));
    EXPECT_NE(dlg->DistanceText()->text().toStdString(), "-");
    EXPECT_NE(dlg->BearingText()->text().toStdString(), "-");
    // The end is taken from the profile itself, because converting to client pixels and back may
    // land beside (120, 90). Exactly there the value would be 300 & 255 = 44.
    const plat::DibPoint end = line->GetPoint(line->GetPointCount() - 1);
    EXPECT_EQ(dlg->ValueText(0)->text().toStdString(), std::to_string((end.x + 2 * end.y) & 255));
    CGraph* raw = dlg->GetGraph(CProfilerDlg::rawRed);
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(raw->validCount, line->GetPointCount());
    EXPECT_LT(BlackShare(dlg->GetGraphControl()), 0.5) << "the graph is drawn, not a black box";

    // Beside the view, not over the image.
    const QRect image(view->mapToGlobal(QPoint(0, 0)), view->size());
    const QRect window = dlg->frameGeometry();
    EXPECT_FALSE(window.intersects(image)) << "profiler " << window.x() << "," << window.y() << " "
                                           << window.width() << "x" << window.height() << "; image "
                                           << image.x() << "," << image.y() << " " << image.width() << "x"
                                           << image.height();
}

// A grey image whose enhancement was applied elsewhere without a histogram:
// the window shows the image's histogram, the plane's settings and one
// button for the whole image.
TEST_F(NewUserToolsTest, EnhanceShowsTheHistogramAndSettingsOfAGreyImage)
{
    const std::string path = ivtest::WriteDocument(dir, 120, 80, 1, 1.0f);
    ASSERT_TRUE(app->InitInstance({path}));
    CMainFrame* main = app->GetMainFrame();
    auto* view = dynamic_cast<CImageView*>(main->GetActiveView());
    ASSERT_NE(view, nullptr);
    // A reference into the open document, so these settings are in place before the command opens
    // the window that reads them.
    TImageEnhancement& record = view->GetDocument()->Enhancement;
    record.TablesBuilt = 1;
    record.Planes[0].Contrast = 40;
    record.Planes[0].Brightness = -25;
    // An identity table, output equal to input. The histogram is deliberately left unfilled, so
    // the counts found later must come from the window's side.
    for (int i = 0; i < 256; ++i)
        record.Planes[0].OutputTable[i] = i;

    main->OnCommand(cmd::Enhance);
    CEnhanceDlg* dlg = main->GetImageTools()->GetEnhanceDlg();
    ASSERT_TRUE(dlg->HasWindow());
    EXPECT_EQ(dlg->m_contrast->value(), 40);
    EXPECT_EQ(dlg->m_contrastLabel->text().toStdString(), "+40");
    const TImageEnhancement& shown = dlg->GetWorkingRecord();
    // The uint64_t start value sets the type of the sum; a plain 0 would add up in int.
    const uint64_t counted = std::accumulate(std::begin(shown.Planes[0].Histogram),
                                             std::end(shown.Planes[0].Histogram), uint64_t(0));
    // The image has 9600 pixels, so more than 4800 must be counted; the bound leaves room for a
    // histogram that does not take in every pixel.
    EXPECT_GT(counted, 120u * 80u / 2) << "the image's own histogram";
    EXPECT_EQ(shown.Planes[0].Contrast, 40);
    EXPECT_EQ(dlg->m_planeButtons[0]->text().toStdString(), "Grey");
    EXPECT_LT(BlackShare(dlg->GetGraph()), 0.5) << "the graph is drawn, not a black box";
    // isHidden asks whether the button itself was hidden, whatever the state of its parent window.
    EXPECT_TRUE(dlg->m_planeButtons[1]->isHidden());
    EXPECT_TRUE(dlg->m_planeButtons[2]->isHidden());
}

// A preview fitted before its dialog was laid out stays fitted as the control
// takes its real size; a scale the user chose stays as it is.
TEST_F(NewUserToolsTest, FittedPreviewFollowsTheSizeOfItsControl)
{
    QWidget host;
    host.resize(500, 400);
    // The host owns the control through Qt's parent link and deletes it when the test ends.
    auto* control = new CImageControl(&host);
    control->setGeometry(0, 0, 60, 40);
    ASSERT_TRUE(control->Initialise(dir));
    host.show();
    ASSERT_TRUE(control->CreatePicture(300, 200, 32, plat::RGB(90, 90, 90), true, false, false));
    control->ZoomToFit(false);
    // 60 / 300 and 40 / 200 both give a scale of 0.2.
    EXPECT_LT(control->GetMagnification(), 0.25);
    control->resize(330, 220);
    Pump();
    // The new size fits at 330 / 300 = 220 / 200 = 1.1, which makes the picture about 330 pixels
    // wide.
    EXPECT_NEAR(control->GetMagnification(), 1.1, 0.02);
    EXPECT_GE(control->GetScaledImageRect().Width(), 320);
    // Choosing a scale ends the fitting. Were it still active, 450 x 300 would give 1.5 instead of
    // 0.5.
    control->SetMagnification(0.5, true, false, false);
    control->resize(450, 300);
    Pump();
    EXPECT_EQ(control->GetMagnification(), 0.5);
}

// Every read-out of a navigated three-plane image fits its place in the bar.
TEST_F(NewUserToolsTest, ReadoutsAreNotCutOff)
{
    const std::string path = ivtest::WriteDocument(dir, 300, 200, 5, 1.0f);
    ivtest::AddMapNavigation(path, 300, 200);
    ASSERT_TRUE(app->InitInstance({}));
    CMainFrame* main = app->GetMainFrame();
    Pump();
    ASSERT_TRUE(app->OpenDocument(path, false, nullptr, nullptr));
    auto* view = dynamic_cast<CImageView*>(main->GetActiveView());
    ASSERT_NE(view, nullptr);
    Mouse(view->GetControl(), QEvent::MouseMove, 150, 100, Qt::NoButton);
    CReadoutsDialogBar* bar = main->GetReadoutsBar();
    // A dash is the placeholder for no value, so this makes sure the move really filled the bar
    // before its texts are measured.
    ASSERT_NE(bar->GetControlText(CReadoutsDialogBar::kSunZenith), "-");
    int checked = 0;
    for (QLabel* label : bar->findChildren<QLabel*>()) {
        // isVisibleTo(bar) ignores whether the bar's own parents are on screen. Empty labels and
        // those showing a picture have no text to measure.
        if (!label->isVisibleTo(bar) || label->text().isEmpty() || !label->pixmap().isNull())
            continue;
        ++checked;
        const QRect room = label->contentsRect();
        // Wrapped text adapts to the width, so only its height can overflow.
        if (label->wordWrap()) {
            EXPECT_LE(label->heightForWidth(label->width()), label->height()) << label->text().toStdString();
            continue;
        }
        const QFontMetrics metrics(label->font());
        // Lines are measured one by one, since the widest of them decides whether the text fits.
        for (const QString& line : label->text().split('\n'))
            EXPECT_LE(metrics.horizontalAdvance(line), room.width())
                << line.toStdString() << " in " << room.width() << " pixels";
        // One line break means two line spacings; two pixels of tolerance are allowed.
        EXPECT_LE(metrics.lineSpacing() * (label->text().count('\n') + 1), room.height() + 2)
            << label->text().toStdString();
    }
    // Without this the test would pass if the filter above had skipped every label.
    EXPECT_GT(checked, 20);
}

// A document window comes back from the saved window layout where and as
// large as it was left.
TEST_F(NewUserToolsTest, ReopenedDocumentWindowKeepsItsPlaceAndSize)
{
    const std::string path = ivtest::WriteDocument(dir, 300, 200, 5, 1.0f);
    ASSERT_TRUE(app->InitInstance({}));
    Pump();
    ASSERT_TRUE(app->OpenDocument(path, false, nullptr, nullptr));
    QMdiSubWindow* frame = app->GetMainFrame()->MDIGetActive();
    ASSERT_NE(frame, nullptr);
    const QRect left(40, 30, 380, 270);
    frame->setGeometry(left);
    Pump();
    // The layout is saved while the document is still open, as it has to record that window.
    ASSERT_TRUE(app->SaveWindowLayout());
    app->GetDocManager().CloseAllDocuments(false);
    app->ExitInstance();

    // A second run in the same process. The registry is not cleared as in SetUp, so what the first
    // run stored is still there.
    app = std::make_unique<COstrelApp>();
    app->m_splashDelayMs = 0;
    app->m_updateMimeDatabase = false;
    ASSERT_NE(RegisterImageDocumentTemplate(app->GetDocManager()), nullptr);
    // No path is passed, so the document can only come back through the saved layout.
    ASSERT_TRUE(app->InitInstance({}));
    Pump();
    QMdiSubWindow* again = app->GetMainFrame()->MDIGetActive();
    ASSERT_NE(again, nullptr) << "the document is open again";
    EXPECT_EQ(again->geometry(), left);
}

} // namespace
