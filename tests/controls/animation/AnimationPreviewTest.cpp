// The Open dialog's preview of an animation: its first frame is read, shrunk and written on a
// thread of its own, into a file made for that load alone in the work folder the dialog names.
// Built with the player's tests, so that the thread sanitizer's run sees the preview's thread too.
#include "../ControlsTestApp.h"
#include "common/TestUtil.h"
#include "controls/DocumentPreview.h"
#include "core/gui/FileDialog.h"
#include "documents/AnimationFrameFile.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QWidget>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <vector>

// Named: the test sources may be built as one unit.
namespace animationpreviewtest {

namespace fs = std::filesystem;

std::string WriteFrames(const std::string& path, int width, int height, plat::COLORREF colour)
{
    testutil::OffTheWindowThread([&] {
        CAnimationFrameFile frames;
        EXPECT_TRUE(frames.Open(path, true));
        CAnimationFrame frame;
        EXPECT_TRUE(frame.Create(width, height, false, 32, colour));
        frame.NewId();
        EXPECT_GE(frames.AddFrame(frame, 0, 0, true), 0);
        EXPECT_TRUE(frames.Close(true));
    });
    return path;
}

// What the work folder held when a load's thread began its work.
struct Seen {
    int files = 0, privateEmptyFiles = 0;
};

Seen Look(const std::string& folder)
{
    Seen seen;
    for (const auto& entry : fs::directory_iterator(folder)) {
        ++seen.files;
        struct stat st {};
        if (::lstat(entry.path().c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0 &&
            (st.st_mode & 0777) == 0600 && st.st_uid == ::geteuid())
            ++seen.privateEmptyFiles;
    }
    return seen;
}

// A first choice's load is held on its thread while a second one is made and shown; the first is
// then let go and ends by itself after the preview's end. Each load's thread found its own file already
// made in the work folder, empty and the user's alone (made there exclusively before the thread
// wrote a byte), and nothing is left in the folder at the end.
TEST(AnimationPreview, EachLoadWritesAFileMadeForItInTheWorkFolderOnAThreadOfItsOwn)
{
    guitest::App();
    CDocumentPreviewReader::Install();
    const std::string folder = testutil::MakeTempDir("previewdocs"),
                      work = testutil::MakeTempDir("previewwork");
    const std::string first = WriteFrames(folder + "/first.afd", 64, 40, 0x203040);
    const std::string second = WriteFrames(folder + "/second.afd", 48, 30, 0x706050);

    std::mutex mutex;
    std::condition_variable changed;
    bool held = false, released = false;
    int onWindowThread = 0, unserved = 0;
    std::vector<Seen> seen;
    CDocumentPreviewReader::SetPreviewHookForTests([&] {
        const bool windowThread = QThread::currentThread() == QCoreApplication::instance()->thread();
        std::unique_lock<std::mutex> hold(mutex);
        onWindowThread += windowThread;
        seen.push_back(Look(work));
        if (seen.size() > 1)
            return;
        held = true;
        changed.notify_all();
        // A bound against a hang only: the wait ends when the test lets it go.
        if (!changed.wait_for(hold, std::chrono::seconds(120), [&] { return released; }))
            ++unserved;
    });
    {
        QWidget parent;
        parent.resize(200, 150);
        std::unique_ptr<IAnimationPreview> preview =
            CBrellinFileDialog::GetAnimationPreviewFactory()(&parent);
        preview->Widget()->resize(200, 150);
        int firstDone = 0, secondDone = 0, width = 0, height = 0;
        bool shown = false;
        preview->Open(first, work, [&](bool, int, int) { ++firstDone; });
        QElapsedTimer waiting;
        waiting.start();
        const auto isHeld = [&] {
            std::lock_guard<std::mutex> hold(mutex);
            return held;
        };
        while (!isHeld() && waiting.elapsed() < 120000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        ASSERT_TRUE(isHeld());

        preview->Open(second, work, [&](bool s, int w, int h) {
            ++secondDone;
            shown = s;
            width = w;
            height = h;
        });
        waiting.restart();
        while (secondDone == 0 && waiting.elapsed() < 120000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        EXPECT_EQ(secondDone, 1);
        EXPECT_TRUE(shown);
        EXPECT_EQ(width, 48);
        EXPECT_EQ(height, 30);
        {
            std::lock_guard<std::mutex> hold(mutex);
            released = true;
            changed.notify_all();
        }
        preview->End();
        waiting.restart();
        while (CDocumentPreviewReader::RunningLoadsForTests() > 0 && waiting.elapsed() < 120000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        EXPECT_EQ(CDocumentPreviewReader::RunningLoadsForTests(), 0);
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
        EXPECT_EQ(firstDone, 0) << "an abandoned load was answered";
    }
    CDocumentPreviewReader::SetPreviewHookForTests({});
    CBrellinFileDialog::SetAnimationPreviewFactory(nullptr);
    CBrellinFileDialog::SetDocumentReader(nullptr);
    EXPECT_EQ(onWindowThread, 0);
    EXPECT_EQ(unserved, 0);
    ASSERT_EQ(seen.size(), 2u);
    // The first load's file, then the first's and the second's.
    EXPECT_EQ(seen[0].files, 1);
    EXPECT_EQ(seen[0].privateEmptyFiles, 1);
    EXPECT_EQ(seen[1].files, 2);
    EXPECT_EQ(seen[1].privateEmptyFiles, 2);
    EXPECT_TRUE(fs::is_empty(work));
}

// The file made for a load is taken away before its thread opens it: removed, or replaced by a
// link to a file elsewhere (one not there yet, or an empty one of the user's). The thread writes
// into no file but the one made for it: nothing is made again in its place, no link is followed,
// and the load shows nothing.
TEST(AnimationPreview, ALoadWritesOnlyIntoTheFileMadeForIt)
{
    guitest::App();
    CDocumentPreviewReader::Install();
    const std::string folder = testutil::MakeTempDir("previewswap");
    const std::string frames = WriteFrames(folder + "/frames.afd", 32, 20, 0x405060);
    struct Row {
        const char* what;
        bool link, targetThere;
    } rows[] = {{"removed", false, false},
                {"a link to no file", true, false},
                {"a link to an empty file", true, true}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string work = testutil::MakeTempDir("previewswapwork"), elsewhere = folder + "/elsewhere";
        fs::remove(elsewhere);
        if (r.targetThere)
            testutil::WriteFileText(elsewhere, "");
        CDocumentPreviewReader::SetPreviewHookForTests([&] {
            for (const auto& entry : fs::directory_iterator(work)) {
                fs::remove(entry.path());
                if (r.link)
                    fs::create_symlink(elsewhere, entry.path());
            }
        });
        int done = 0;
        bool shown = true;
        {
            QWidget parent;
            std::unique_ptr<IAnimationPreview> preview =
                CBrellinFileDialog::GetAnimationPreviewFactory()(&parent);
            preview->Widget()->resize(100, 80);
            preview->Open(frames, work, [&](bool s, int, int) {
                ++done;
                shown = s;
            });
            QElapsedTimer waiting;
            waiting.start();
            // A bound against a hang only: the load answers.
            while (done == 0 && waiting.elapsed() < 120000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            preview->End();
        }
        CDocumentPreviewReader::SetPreviewHookForTests({});
        EXPECT_EQ(done, 1);
        EXPECT_FALSE(shown);
        EXPECT_EQ(fs::exists(elsewhere), r.targetThere) << "a file was made where the link points";
        if (r.targetThere) {
            EXPECT_EQ(fs::file_size(elsewhere), 0u) << "the load wrote through the link";
        }
        for (const auto& entry : fs::directory_iterator(work))
            EXPECT_TRUE(fs::is_symlink(entry.symlink_status())) << "made again: " << entry.path();
    }
    CBrellinFileDialog::SetAnimationPreviewFactory(nullptr);
    CBrellinFileDialog::SetDocumentReader(nullptr);
}

} // namespace animationpreviewtest
