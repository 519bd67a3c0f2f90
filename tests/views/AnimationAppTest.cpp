// A user opens a saved animation in the running program: it plays with the
// slider following, a frame is removed, the animation is saved and opens again
// with the same frames.
#include "ImageViewFixture.h"
#include "common/TestUtil.h"
#include "documents/AnimationFrameFile.h"
#include "documents/ImageDefinition.h"
#include "documents/ImageDoc.h"
#include "platform/gui/Message.h"
#include "shell/MainFrame.h"
#include "shell/OstrelApp.h"
#include "shell/ShellTestApp.h"
#include "views/AnimDoc.h"
#include "views/AnimDocTemplate.h"
#include "views/AnimView.h"
#include "views/AnimationControlsDlg.h"
#include "views/AnimationCreation.h"
#include "views/ImageDocTemplate.h"
#include "views/ImageView.h"
#include "views/OstrelImageControl.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QPushButton>
#include <QSlider>
#include <filesystem>
#include <gtest/gtest.h>

namespace {

// Frame i of the animation is filled with grey 20 * i + 10.
std::vector<TGuid> WriteAnimation(const std::string& dir, int n)
{
    std::vector<TGuid> ids;
    CAnimationFrameFile file;
    EXPECT_TRUE(file.Open(dir + "/loop.afd", true));
    for (int i = 0; i < n; ++i) {
        CAnimationFrame frame;
        EXPECT_TRUE(frame.Create(64, 40, false, 32, plat::COLORREF(0x010101 * (20 * i + 10))));
        frame.SetTime(1425391500 + 900 * i, 0);
        frame.NewId();
        ids.push_back(frame.GetId());
        EXPECT_GE(file.AddFrame(frame, 0, 0, true), 0);
    }
    EXPECT_TRUE(file.Close(true));
    CImageDefinition definition;
    definition.FrameDataFile = "loop.afd";
    EXPECT_TRUE(definition.WriteToFile(dir + "/loop.qam", false));
    return ids;
}

std::vector<TGuid> FrameIds(const std::string& path)
{
    CAnimationFrameFile file;
    EXPECT_TRUE(file.Open(path, false));
    std::vector<TGuid> ids;
    for (int i = 0; i < file.GetFrameCount(); ++i) {
        CAnimationData d;
        file.GetFrameRecord(i, d);
        ids.push_back(d.id);
    }
    return ids;
}

bool WaitFor(const std::function<bool()>& condition, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        plat::PumpWindowMessages(0);
    }
    return true;
}

class AnimationAppTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        shelltest::App();
        setenv("HOME", (testutil::ScratchDir() + "/home").c_str(), 1);
        shelltest::ClearRegistry();
        dir = testutil::MakeTempDir("anim");
        app = std::make_unique<COstrelApp>();
        app->m_splashDelayMs = 0;
        app->m_updateMimeDatabase = false;
        ASSERT_NE(RegisterImageDocumentTemplate(app->GetDocManager()), nullptr);
        ASSERT_NE(RegisterAnimationDocumentTemplate(app->GetDocManager()), nullptr);
    }
    void TearDown() override
    {
        if (app) {
            app->GetMainFrame() && app->GetDocManager().CloseAllDocuments(false);
            app->ExitInstance();
            app.reset();
        }
    }
    CAnimView* OpenAnimation(const std::string& path)
    {
        plat::Document* doc = app->GetDocManager().OpenDocumentFile(path);
        if (!doc || doc->GetViews().empty())
            return nullptr;
        return dynamic_cast<CAnimView*>(doc->GetViews().front());
    }

    shelltest::BoxRecorder boxes;
    std::string dir;
    std::unique_ptr<COstrelApp> app;
};

TEST_F(AnimationAppTest, PlayRemoveSaveAndReopen)
{
    const std::vector<TGuid> ids = WriteAnimation(dir, 5);
    ASSERT_TRUE(app->InitInstance({}));
    CAnimView* view = OpenAnimation(dir + "/loop.qam");
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(view->HasAnimation());
    EXPECT_EQ(view->GetSizeText(), "64 x 40");
    CAnimViewPlayer* player = view->GetPlayer();
    EXPECT_EQ(player->GetOwnerView(), view);
    EXPECT_EQ(view->GetSlider()->maximum(), 4);

    // Plays: the slider follows the player until it stops at the end.
    player->SetSpeed(10); // 30 ms a frame
    player->SetLoop(false);
    view->GetPlayButton()->click();
    EXPECT_EQ(view->GetPlayButton()->text(), "Pause");
    EXPECT_FALSE(view->GetSlider()->isEnabled());
    ASSERT_TRUE(WaitFor([&] { return view->GetSlider()->value() >= 2; }, 5000));
    ASSERT_TRUE(WaitFor([&] { return view->GetPlayButton()->text() == "Play"; }, 5000));
    EXPECT_EQ(view->GetSlider()->value(), 4);
    EXPECT_TRUE(view->GetSlider()->isEnabled());

    // The slider moves the player; Delete removes the frame on show.
    view->GetSlider()->setValue(1);
    EXPECT_EQ(player->GetCurrentFrame(), 1);
    EXPECT_EQ(player->GetFrameBuffer().GetBitmap().GetBits()[0], 30);
    QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    QApplication::sendEvent(view, &del);
    ASSERT_TRUE(WaitFor([&] { return player->GetFrameCount() == 4; }, 2000));
    EXPECT_EQ(view->GetSlider()->maximum(), 3);
    EXPECT_TRUE(view->GetAnimDoc()->IsModified());

    // The tools set the play range's start at the frame on show and the speed; both are saved.
    view->GetSlider()->setValue(2);
    view->GetControlsDialog()->Button("in")->click();
    view->GetControlsDialog()->SpeedSlider()->setValue(250);
    ASSERT_TRUE(WaitFor([&] { return player->GetFirstPlayFrame() == 2 && player->GetSpeed() == 2.5; }, 2000));

    // Saved under its own name, the frame file holds the four frames left.
    CAnimDoc* doc = view->GetAnimDoc();
    ASSERT_TRUE(doc->OnSaveDocument(doc->GetPathName()));
    std::vector<TGuid> expected = ids;
    expected.erase(expected.begin() + 1);
    EXPECT_EQ(FrameIds(dir + "/loop.afd"), expected);

    // Saved under another name in another folder, then both opened again.
    const std::string other = testutil::MakeTempDir("other") + "/copy.qam";
    ASSERT_TRUE(doc->OnSaveDocument(other));
    EXPECT_EQ(FrameIds(std::filesystem::path(other).replace_extension(".afd").string()), expected);
    app->GetDocManager().CloseAllDocuments(false);
    for (const std::string& path : {dir + "/loop.qam", other}) {
        CAnimView* again = OpenAnimation(path);
        ASSERT_NE(again, nullptr) << path;
        ASSERT_EQ(again->GetPlayer()->GetFrameCount(), 4);
        EXPECT_EQ(again->GetPlayer()->GetFirstPlayFrame(), 2);
        EXPECT_EQ(again->GetPlayer()->GetSpeed(), 2.5);
        again->GetSlider()->setValue(1);
        EXPECT_EQ(again->GetPlayer()->GetFrameBuffer().GetBitmap().GetBits()[0], 50);
    }
}

TEST_F(AnimationAppTest, TheOnlyFrameCannotBeRemovedAndBadFilesAreRefused)
{
    WriteAnimation(dir, 1);
    ASSERT_TRUE(app->InitInstance({}));
    CAnimView* view = OpenAnimation(dir + "/loop.qam");
    ASSERT_NE(view, nullptr);
    EXPECT_FALSE(view->RemoveCurrentFrame());
    EXPECT_EQ(view->GetPlayer()->GetFrameCount(), 1);
    EXPECT_TRUE(boxes.Saw("This is the only frame in the animation. You cannot remove it."));

    testutil::WriteFileBytes(dir + "/bad.qam", {1, 2, 3});
    EXPECT_EQ(app->GetDocManager().OpenDocumentFile(dir + "/bad.qam"), nullptr);
    EXPECT_TRUE(boxes.Saw("The animation document \"" + dir + "/bad.qam\" could not be opened."));
}

TEST_F(AnimationAppTest, FramesAddedFromAnImageViewMakeAnAnimation)
{
    const std::string imagePath = ivtest::WriteDocument(testutil::MakeTempDir("img"), 120, 80, 5, 1.0f);
    ASSERT_TRUE(app->InitInstance({}));
    plat::Document* imageDoc = app->GetDocManager().OpenDocumentFile(imagePath);
    ASSERT_NE(imageDoc, nullptr);
    auto* imageView = dynamic_cast<CImageView*>(imageDoc->GetViews().front());
    ASSERT_NE(imageView, nullptr);

    // Add animation frame twice, the picture flipped between them.
    CAnimationCreationDlgSettings settings;
    settings.fileName = dir + "/weather";
    std::string error;
    ASSERT_TRUE(AddAnimationFrame(*static_cast<CImageDoc*>(imageDoc), *imageView, settings, error)) << error;
    ASSERT_TRUE(imageView->GetControl()->FlipImage(false, nullptr));
    ASSERT_TRUE(AddAnimationFrame(*static_cast<CImageDoc*>(imageDoc), *imageView, settings, error)) << error;
    EXPECT_EQ(FrameIds(dir + "/weather.afd").size(), 2u);

    CAnimView* view = OpenAnimation(dir + "/weather.qam");
    ASSERT_NE(view, nullptr);
    CAnimViewPlayer* player = view->GetPlayer();
    ASSERT_EQ(player->GetFrameCount(), 2);
    EXPECT_EQ(view->GetSizeText(), "120 x 80");
    // The frames show the picture as the view draws it: grey x + 2y, then flipped upside down.
    const plat::Dib& first = player->GetFrameBuffer().GetBitmap();
    EXPECT_EQ(first.GetPixel32(10, 3) & 0xFFFFFF, 0x101010u);
    view->GetSlider()->setValue(1);
    EXPECT_EQ(player->GetFrameBuffer().GetBitmap().GetPixel32(10, 3) & 0xFFFFFF, 0xA2A2A2u);
    player->SetSpeed(30);
    player->SetLoop(false);
    view->TogglePlay();
    ASSERT_TRUE(WaitFor([&] { return view->GetPlayButton()->text() == "Play"; }, 5000));
}

} // namespace
