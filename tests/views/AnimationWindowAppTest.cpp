// Animation windows in the running program: frames added to animations of any
// kind, the window's own placement rules, the caption settings and synchronised
// playback as the user drives them.
#include "AnimationAppFixture.h"
#include "ImageViewFixture.h"
#include "documents/ImageDoc.h"
#include "fixtures/MovieGenerator.h"
#include "processing/RGBRecipe.h"
#include "shell/MainFrame.h"
#include "shell/MainMenu.h"
#include "shell/ReadoutsBar.h"
#include "views/AnimFrm.h"
#include "views/AnimationControlsDlg.h"
#include "views/AnimationCreation.h"
#include "views/ImageView.h"

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QMdiArea>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QStyleOptionSlider>
#include <QToolBar>
#include <filesystem>

namespace {

class AnimationWindowAppTest : public AnimationAppTest {};

uint32_t PixelRGB24(const plat::Dib& dib, int x, int y)
{
    const uint8_t* p = dib.GetLine(y) + 3 * x;
    return (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
}

// An animation begun as a 24-bit movie takes new frames at its own depth; an RGB product's
// recipe and displayed plane go into the animation with its frames and replace what
// earlier frames left there.
TEST_F(AnimationWindowAppTest, NewFramesTakeTheMoviesDepthAndTheImagesRecipe)
{
    const std::string imagePath = ivtest::WriteDocument(testutil::MakeTempDir("img"), 120, 80, 5, 1.0f);
    {
        CImageDefinition d;
        ASSERT_TRUE(d.ReadFromFile(imagePath, true));
        auto recipe = std::make_unique<TRGBRecipe>();
        recipe->Planes[0].Formula.SetText("result=pixel(1)");
        recipe->Planes[1].Formula.SetText("result=pixel(2)");
        recipe->Planes[2].Formula.SetText("result=0");
        recipe->InterpretationGuideURL = "https://example.org/dust";
        d.RGBRecipe = std::move(recipe);
        d.PlaneView = 1;
        ASSERT_TRUE(d.WriteToFile(imagePath, true));
    }
    // A movie's frames carry an 18-row strip below the picture: these show 120 x 80 pictures.
    const auto red = fixtures::SolidSample(120, 98, 255, 0, 0, true);
    testutil::WriteFileBytes(dir + "/weather.mov", fixtures::Movie(120, 98, {red, red}, false));
    ASSERT_TRUE(app->InitInstance({imagePath}));
    auto* imageView = dynamic_cast<CImageView*>(app->GetMainFrame()->GetActiveView());
    ASSERT_NE(imageView, nullptr);
    CImageDoc& imageDoc = *imageView->GetDocument();
    ASSERT_TRUE(imageDoc.Definition.RGBRecipe);

    CAnimationCreationDlgSettings settings;
    settings.fileName = dir + "/weather";
    std::string error;
    ASSERT_TRUE(AddAnimationFrame(imageDoc, *imageView, settings, error)) << error;
    EXPECT_FALSE(std::filesystem::exists(dir + "/weather.mov"));
    testutil::OffTheWindowThread([&] {
        CAnimationFrameFile file;
        ASSERT_TRUE(file.Open(dir + "/weather.afd", false));
        ASSERT_EQ(file.GetFrameCount(), 3);
        EXPECT_EQ(file.GetBitsPerPixel(), 24);
        CAnimationFrame frame;
        ASSERT_TRUE(frame.CreateFromFormat(file.GetFormat(), 0));
        ASSERT_TRUE(file.ReadFrame(0, frame));
        EXPECT_EQ(PixelRGB24(frame.GetBitmap(), 10, 3), 0xFF0000u);
        // The new frame is the picture as the view shows it (grey x + 2y).
        ASSERT_TRUE(file.ReadFrame(2, frame));
        EXPECT_EQ(PixelRGB24(frame.GetBitmap(), 10, 3), 0x101010u);
        EXPECT_EQ(PixelRGB24(frame.GetBitmap(), 60, 20), 0x646464u);
    });
    CImageDefinition saved;
    ASSERT_TRUE(saved.ReadFromFile(dir + "/weather.qam", false));
    EXPECT_EQ(saved.PlaneView, 1);
    const auto* recipe = dynamic_cast<const TRGBRecipe*>(saved.RGBRecipe.get());
    ASSERT_NE(recipe, nullptr);
    EXPECT_EQ(recipe->InterpretationGuideURL, "https://example.org/dust");
    EXPECT_EQ(recipe->Planes[1].Formula.GetText(), "result=pixel(2)");

    // Opened, the animation explains its colours in the read-outs bar as the image did.
    CAnimView* view = OpenAnimation(dir + "/weather.qam");
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->GetPlayer()->GetFrameCount(), 3);
    EXPECT_TRUE(view->GetAnimDoc()->IsRGBProduct());
    EXPECT_EQ(app->GetMainFrame()->GetReadoutsBar()->GetGuidePath(), "https://example.org/dust");
    app->GetDocManager().CloseAllDocuments(false);

    // A frame of an image that is no RGB product leaves no recipe behind.
    ASSERT_TRUE(app->GetDocManager().OpenDocumentFile(imagePath));
    imageView = dynamic_cast<CImageView*>(app->GetMainFrame()->GetActiveView());
    ASSERT_NE(imageView, nullptr);
    imageView->GetDocument()->Definition.RGBRecipe.reset();
    imageView->GetDocument()->Definition.PlaneView = 3;
    ASSERT_TRUE(AddAnimationFrame(*imageView->GetDocument(), *imageView, settings, error)) << error;
    ASSERT_TRUE(saved.ReadFromFile(dir + "/weather.qam", false));
    EXPECT_EQ(saved.RGBRecipe, nullptr);
    EXPECT_EQ(saved.PlaneView, 3);
    EXPECT_EQ(FrameIds(dir + "/weather.afd").size(), 4u);
}

// Sends a mouse event to a child window at a point of its parent's coordinates.
void SendToFrame(QWidget* frame, QEvent::Type type, QPoint inParent, Qt::MouseButton button,
                 Qt::MouseButtons buttons)
{
    const QPoint local = inParent - frame->pos();
    QMouseEvent e(type, local, frame->mapToGlobal(local), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(frame, &e);
}

// A drag of the frame with the left button, from a point of the parent to another.
void DragFrame(QWidget* frame, QPoint from, QPoint to)
{
    SendToFrame(frame, QEvent::MouseMove, from, Qt::NoButton, Qt::NoButton);
    SendToFrame(frame, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    SendToFrame(frame, QEvent::MouseMove, (from + to) / 2, Qt::NoButton, Qt::LeftButton);
    SendToFrame(frame, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
    SendToFrame(frame, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
}

double PlayerAspect(CAnimView* view)
{
    return double(view->GetPlayer()->width()) / view->GetPlayer()->height();
}

// The user sizes and moves the animation window with the mouse: it keeps the picture's
// shape with the edge opposite the dragged one in place, never gets smaller than 180 x 180
// and lands on the document area's edge when dragged near it; Fill intersecting displays
// gives it the largest size of that shape the area holds; locked, it closes without a question.
TEST_F(AnimationWindowAppTest, TheWindowKeepsThePicturesShapeSnapsAndFills)
{
    WriteAnimation(dir, 3);
    ASSERT_TRUE(app->InitInstance({}));
    CMainFrame* main = app->GetMainFrame();
    CAnimView* view = OpenAnimation(dir + "/loop.qam");
    ASSERT_NE(view, nullptr);
    auto* frame = dynamic_cast<CAnimFrm*>(view->GetParentFrame());
    ASSERT_NE(frame, nullptr);
    QCoreApplication::processEvents();
    frame->setGeometry(200, 60, 300, 260);
    QCoreApplication::processEvents();
    const double aspect = 64.0 / 40.0;

    // The left edge taken 80 px further left: the right edge and the top stay.
    const QRect before = frame->geometry();
    const QPoint leftEdge(before.left() + 1, before.top() + before.height() / 2);
    DragFrame(frame, leftEdge, leftEdge - QPoint(80, 0));
    EXPECT_EQ(frame->geometry().right(), before.right());
    EXPECT_EQ(frame->geometry().top(), before.top());
    EXPECT_EQ(frame->geometry().left(), before.left() - 80);
    EXPECT_NEAR(PlayerAspect(view), aspect, 0.02);

    // The top edge taken down: the bottom edge and the left stay.
    const QRect taller = frame->geometry();
    const QPoint topEdge(taller.left() + taller.width() / 2, taller.top() + 1);
    DragFrame(frame, topEdge, topEdge + QPoint(0, 60));
    EXPECT_EQ(frame->geometry().bottom(), taller.bottom());
    EXPECT_EQ(frame->geometry().left(), taller.left());
    EXPECT_NEAR(PlayerAspect(view), aspect, 0.02);

    // The bottom-right corner pushed far inwards: 180 x 180 at least.
    const QRect r = frame->geometry();
    DragFrame(frame, r.bottomRight(), r.topLeft() + QPoint(20, 20));
    EXPECT_GE(frame->width(), CAnimFrm::kMinimumSize);
    EXPECT_GE(frame->height(), CAnimFrm::kMinimumSize);

    // The title bar taken to 2 px from the document area's left edge: the window lands on it.
    const QPoint title(frame->x() + frame->width() / 2, frame->y() + 5);
    DragFrame(frame, title, title - QPoint(frame->x() - 2, 0));
    EXPECT_EQ(frame->x(), 0);

    // Fill intersecting displays, from the tool bar: the picture's shape, filling the area one way.
    QAction* fill = nullptr;
    for (QAction* a : main->GetToolBar()->actions())
        if (a->data().toInt() == cmd::FillDisplaysWithDocument)
            fill = a;
    ASSERT_NE(fill, nullptr);
    main->UpdateCommandStates();
    ASSERT_TRUE(fill->isEnabled());
    fill->trigger();
    QCoreApplication::processEvents();
    const QRect area = main->MdiArea()->viewport()->rect();
    EXPECT_TRUE(std::abs(frame->width() - area.width()) <= 4 ||
                std::abs(frame->height() - area.height()) <= 4)
        << frame->width() << " x " << frame->height() << " in " << area.width() << " x " << area.height();
    EXPECT_LE(frame->width(), area.width());
    EXPECT_LE(frame->height(), area.height());
    EXPECT_NEAR(PlayerAspect(view), aspect, 0.02);
    frame->showMaximized();
    main->UpdateCommandStates();
    EXPECT_FALSE(fill->isEnabled());
    frame->showNormal();

    // Under the user lock a changed animation closes without a question and keeps its files.
    const std::vector<uint8_t> frames = testutil::ReadFileBytes(dir + "/loop.afd");
    ASSERT_TRUE(view->RemoveCurrentFrame());
    ASSERT_TRUE(view->GetAnimDoc()->IsModified());
    app->m_lock.locked = true;
    frame->close();
    QCoreApplication::processEvents();
    app->m_lock.locked = false;
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_TRUE(main->MdiArea()->subWindowList().isEmpty());
    EXPECT_EQ(testutil::ReadFileBytes(dir + "/loop.afd"), frames);
}

// Pixels of the colour in the upper and lower halves of a picture.
std::pair<int, int> CountByHalf(const QImage& image, QRgb colour)
{
    std::pair<int, int> n{0, 0};
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if ((image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF))
                ++(y < image.height() / 2 ? n.first : n.second);
    return n;
}

// The configuration's "Animation details" and "Time display" reach every animation, at
// opening and when the settings change; its working copies go to the "Temporary path" and
// loading shows in the main window's progress pane.
TEST_F(AnimationWindowAppTest, TheSettingsReachThePlayer)
{
    WriteAnimation(dir, 3, 320, 200);
    ASSERT_TRUE(app->InitInstance({}));
    CMainFrame* main = app->GetMainFrame();
    const std::string temporary = testutil::MakeTempDir("animtemp");
    app->m_temporaryPath = temporary;
    app->m_animationColour = plat::RGB(0, 255, 0);
    app->m_animationPosition = 3; // top left
    app->m_animationSize = 16;
    app->m_timeDisplay = 0;
    std::vector<int> progress;
    QObject::connect(main->GetProgressPane(), &QProgressBar::valueChanged,
                     [&](int value) { progress.push_back(value); });
    CAnimView* view = OpenAnimation(dir + "/loop.qam");
    ASSERT_NE(view, nullptr);
    ASSERT_FALSE(progress.empty());
    EXPECT_GT(*std::max_element(progress.begin(), progress.end()), 0);
    EXPECT_EQ(main->GetProgressPane()->value(), 0);
    DURIZARUzuzozovoRavuruz* player = view->GetPlayer();
    EXPECT_EQ(player->GetWorkFolder(), temporary);
    bool copies = false;
    for (const auto& entry : std::filesystem::directory_iterator(temporary))
        copies = copies || entry.path().filename().string().rfind("BAC", 0) == 0;
    EXPECT_TRUE(copies);

    const QRgb green = qRgb(0, 255, 0);
    // The caption is drawn over the frame, which the player's own thread reads and hands over.
    ASSERT_TRUE(WaitFor([&] { return player->IsCurrentFrameShown(); }, kEventBoundMs));
    std::pair<int, int> shown = CountByHalf(player->grab().toImage(), green);
    EXPECT_GT(shown.first, 10);
    EXPECT_EQ(shown.second, 0);
    const int64_t time = 1425391500;
    const std::string utc = player->CaptionText(time, 3600);

    // Configuration changed: bottom left, and local times of the frames.
    app->m_animationPosition = 0;
    app->m_timeDisplay = 1;
    main->UpdateAllDocuments(20, "Redrawing all documents...");
    QCoreApplication::processEvents();
    ASSERT_TRUE(WaitFor([&] { return player->IsCurrentFrameShown(); }, kEventBoundMs));
    shown = CountByHalf(player->grab().toImage(), green);
    EXPECT_EQ(shown.first, 0);
    EXPECT_GT(shown.second, 10);
    EXPECT_NE(player->CaptionText(time, 3600), utc);
}

// Synchronised playback: what the user changes in the leading window's tools while it
// plays reaches the followers, and a window opened meanwhile follows at once. The slider
// marks the play range.
TEST_F(AnimationWindowAppTest, FollowersTakeTheLeadsToolsAndNewWindowsJoin)
{
    // Long enough that the lead, slow, plays on while looping is off for a moment.
    WriteAnimation(dir, 50);
    const std::string second = testutil::MakeTempDir("anim2"), third = testutil::MakeTempDir("anim3");
    WriteAnimation(second, 50);
    WriteAnimation(third, 50);
    ASSERT_TRUE(app->InitInstance({}));
    app->m_syncAnimations = 1;
    app->m_syncFrameTimes = 0;
    CAnimView* lead = OpenAnimation(dir + "/loop.qam");
    CAnimView* follower = OpenAnimation(second + "/loop.qam");
    ASSERT_TRUE(lead && follower);

    // The play range from frame 2, marked on the slider.
    lead->GetParentFrame()->resize(600, 400);
    QCoreApplication::processEvents();
    lead->GetSlider()->setValue(2);
    lead->GetControlsDialog()->Button("in")->click();
    ASSERT_TRUE(WaitFor([&] { return lead->GetPlayer()->GetFirstPlayFrame() == 2; }, kEventBoundMs));
    CSlimlineSliderControl* slider = lead->GetSlider();
    EXPECT_EQ(slider->GetSelectionStart(), 2);
    EXPECT_EQ(slider->GetSelectionEnd(), 49);
    // Drawn in the highlight colour along the marked frames only.
    const QImage marked = slider->grab().toImage();
    slider->SetSelection(0, -1);
    const QImage plain = slider->grab().toImage();
    lead->UpdateSlider();
    const QRgb highlight = slider->palette().color(QPalette::Highlight).rgb();
    // Inside the slider's channel.
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = Qt::Horizontal;
    const int row =
        slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, slider).center().y();
    EXPECT_EQ(marked.pixel(slider->PositionOf(3), row) & 0xFFFFFF, highlight & 0xFFFFFF);
    EXPECT_NE(plain.pixel(slider->PositionOf(3), row), marked.pixel(slider->PositionOf(3), row));
    EXPECT_EQ(plain.pixel(slider->PositionOf(0), row), marked.pixel(slider->PositionOf(0), row));

    lead->GetPlayer()->SetSpeed(0.5);
    lead->GetPlayButton()->click();
    ASSERT_EQ(CAnimView::GetMaster(), lead);
    ASSERT_TRUE(follower->IsSlave());
    EXPECT_EQ(follower->GetPlayer()->GetFirstPlayFrame(), 2);

    // The lead's looping, speed and play range, changed while it plays.
    ASSERT_TRUE(lead->GetPlayer()->GetLoop());
    lead->GetControlsDialog()->Button("loop")->click();
    EXPECT_TRUE(WaitFor([&] { return !follower->GetPlayer()->GetLoop(); }, kEventBoundMs));
    EXPECT_EQ(follower->GetControlsDialog()->GetLoopIcon(), CAnimationControlsDlg::kLoopOffIcon);
    lead->GetControlsDialog()->Button("loop")->click();
    EXPECT_TRUE(WaitFor([&] { return follower->GetPlayer()->GetLoop(); }, kEventBoundMs));
    lead->GetControlsDialog()->SpeedSlider()->setValue(250);
    EXPECT_TRUE(WaitFor([&] { return follower->GetPlayer()->GetSpeed() == 2.5; }, kEventBoundMs));
    EXPECT_EQ(follower->GetControlsDialog()->SpeedSlider()->value(), 250);
    lead->GetControlsDialog()->Button("all")->click();
    EXPECT_TRUE(WaitFor([&] { return follower->GetPlayer()->GetFirstPlayFrame() == 0; }, kEventBoundMs));
    EXPECT_EQ(follower->GetSlider()->GetSelectionStart(), 0);

    // A window opened now follows the lead.
    CAnimView* late = OpenAnimation(third + "/loop.qam");
    ASSERT_NE(late, nullptr);
    EXPECT_TRUE(late->IsSlave());
    EXPECT_EQ(late->GetPlayIcon(), CAnimView::kPausedSynchronisedIcon);
    EXPECT_EQ(late->GetPlayButton()->toolTip(), "Pause (synchronised)");
    EXPECT_EQ(late->GetPlayer()->GetSpeed(), 2.5);
    EXPECT_FALSE(late->GetSlider()->isEnabled());

    // Pausing the lead ends it for all.
    lead->GetPlayButton()->click();
    EXPECT_EQ(CAnimView::GetMaster(), nullptr);
    EXPECT_FALSE(follower->IsSlave());
    EXPECT_FALSE(late->IsSlave());
    EXPECT_TRUE(late->GetSlider()->isEnabled());
}

} // namespace
