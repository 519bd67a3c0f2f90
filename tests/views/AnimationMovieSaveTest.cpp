// An animation whose frames were read from a QuickTime movie, saved through the File menu.
#include "AnimationAppFixture.h"
#include "common/ChooseInFileDialog.h"
#include "common/TestUtil.h"
#include "controls/AnimationControl.h"
#include "core/gui/FileDialog.h"
#include "documents/AnimationFrameFile.h"
#include "documents/ImageDefinition.h"
#include "fixtures/MovieGenerator.h"
#include "shell/MainFrame.h"
#include "shell/MainMenu.h"
#include "shell/OstrelApp.h"
#include "views/AnimDoc.h"
#include "views/AnimView.h"

#include <QAction>
#include <QApplication>
#include <QMenuBar>
#include <QTimer>
#include <filesystem>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Every frame of the file, read by the program's reader, as 0xRRGGBB pixels.
std::vector<std::vector<uint32_t>> SavedPicturesHere(const std::string& path, std::string& error)
{
    std::vector<std::vector<uint32_t>> pictures;
    CAnimationFrameFile file;
    if (!file.Open(path, false)) {
        error = file.GetError();
        return pictures;
    }
    CAnimationFrame frame;
    if (!frame.CreateFromFormat(file.GetFormat(), 0))
        return pictures;
    for (int i = 0; i < file.GetFrameCount(); ++i) {
        if (!file.ReadFrame(i, frame)) {
            error = "frame " + std::to_string(i) + " could not be read";
            return pictures;
        }
        std::vector<uint32_t> picture;
        const plat::Dib& dib = frame.GetBitmap();
        for (int y = 0; y < dib.GetHeight(); ++y)
            for (int x = 0; x < dib.GetWidth(); ++x) {
                const uint8_t* p = dib.GetLine(y) + 3 * x;
                picture.push_back((uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0]);
            }
        pictures.push_back(std::move(picture));
    }
    return pictures;
}

// Read by a thread of the test's own: the window's is watched.
std::vector<std::vector<uint32_t>> SavedPictures(const std::string& path, std::string& error)
{
    std::vector<std::vector<uint32_t>> pictures;
    testutil::OffTheWindowThread([&] { pictures = SavedPicturesHere(path, error); });
    return pictures;
}

} // namespace

// A still picture of noise repeated by nine 7-byte samples, as ffmpeg writes a still: the movie is
// replaced by the saved frames only once they have been read back, and a save whose frames do not
// read back fails with the reader's reason and leaves the movie. Save As removes no movie the
// animation was not read from, whatever its name.
TEST_F(AnimationAppTest, AMoviesSavedFramesReplaceItOnlyOnceTheyReadBack)
{
    constexpr int kWidth = 64, kHeight = 48, kFrames = 10;
    std::mt19937 gen{1351};
    std::vector<uint32_t> noise(size_t(kWidth) * kHeight);
    for (uint32_t& c : noise)
        c = gen() & 0xFFFFFF;
    std::vector<std::vector<uint8_t>> samples = {fixtures::PictureSample(kWidth, kHeight, noise, true)};
    samples.resize(kFrames, {0, 0, 0, 7, 0, 0, 0});
    const std::vector<uint8_t> movie = fixtures::Movie(kWidth, kHeight, samples, false);
    testutil::WriteFileBytes(dir + "/x.mov", movie);
    const std::vector<uint8_t> victim = {'m', 'i', 'n', 'e'};
    testutil::WriteFileBytes(dir + "/victim.mov", victim);
    CImageDefinition definition;
    definition.FrameDataFile = "x.mov";
    ASSERT_TRUE(definition.WriteToFile(dir + "/x.qam", false));

    ASSERT_TRUE(app->InitInstance({}));
    CMainFrame* frame = app->GetMainFrame();
    CAnimView* view = OpenAnimation(dir + "/x.qam");
    ASSERT_NE(view, nullptr);
    CAnimDoc* doc = view->GetAnimDoc();
    ASSERT_EQ(view->GetPlayer()->GetFrameCount(), kFrames);
    frame->UpdateCommandStates();
    ASSERT_NE(MenuCommand(frame, cmd::FileSave), nullptr);
    ASSERT_TRUE(MenuCommand(frame, cmd::FileSave)->isEnabled());

    // Frames that do not read back replace nothing.
    CAnimationControl::SetSavedHookForTests(
        [](const std::string& written) { ASSERT_EQ(::truncate(written.c_str(), 100), 0); });
    boxes.boxes.clear();
    MenuCommand(frame, cmd::FileSave)->trigger();
    CAnimationControl::SetSavedHookForTests(nullptr);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_NE(boxes.boxes[0].text.find("could not be read back"), std::string::npos) << boxes.boxes[0].text;
    EXPECT_EQ(testutil::ReadFileBytes(dir + "/x.mov"), movie);
    EXPECT_FALSE(std::filesystem::exists(dir + "/x.afd"));
    EXPECT_TRUE(doc->IsModified());

    boxes.boxes.clear();
    MenuCommand(frame, cmd::FileSave)->trigger();
    EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes.front().text;
    EXPECT_FALSE(doc->IsModified());
    std::string error;
    EXPECT_EQ(SavedPictures(dir + "/x.afd", error), std::vector<std::vector<uint32_t>>(kFrames, noise))
        << error;
    EXPECT_FALSE(std::filesystem::exists(dir + "/x.mov"));

    // Save As beside a movie of the user's of the new name: the movie stays.
    bool sawDialog = false;
    QTimer::singleShot(0, [&] {
        auto* dlg = qobject_cast<CBrellinFileDialog*>(QApplication::activeModalWidget());
        if (!dlg)
            return;
        sawDialog = true;
        testutil::ChooseInFileDialog(dlg, dir + "/victim.qam");
    });
    MenuCommand(frame, cmd::FileSaveAs)->trigger();
    ASSERT_TRUE(sawDialog);
    EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes.front().text;
    EXPECT_EQ(doc->GetPathName(), dir + "/victim.qam");
    EXPECT_EQ(SavedPictures(dir + "/victim.afd", error), std::vector<std::vector<uint32_t>>(kFrames, noise))
        << error;
    EXPECT_EQ(testutil::ReadFileBytes(dir + "/victim.mov"), victim);
}
