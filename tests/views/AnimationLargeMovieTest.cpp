// A movie of a million one-byte samples, opened and saved every way through the File menu: the
// work grows with its records and runs beside the window's thread, whose loop is watched all along;
// the progress moves. A Cancel in a save leaves every file as it was. An open tried again waits
// beside that thread too.
#include "AnimationAppFixture.h"
#include "common/ChooseInFileDialog.h"
#include "common/MainLoop.h"
#include "common/TestUtil.h"
#include "controls/AnimationControl.h"
#include "controls/ProgressDlg.h"
#include "core/gui/FileDialog.h"
#include "fixtures/MovieGenerator.h"
#include "shell/MainFrame.h"
#include "shell/MainMenu.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

// Named: the test sources may be built as one unit.
namespace largemovietest {

// The CPU time the calling thread has spent, in milliseconds.
double ThreadCpuMs()
{
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Watches the window's loop by a timer of no interval: each turn of the loop (the main one or a
// progress window's) runs it. The longest stretch between two turns is kept in wall time, for the
// log, and in the window thread's own CPU time, which work left on that thread spends there
// however loaded the machine is. The progress windows the File menu's work shows are followed:
// the positions their bars took, and a Cancel pressed when the saving thread asks for one.
class LoopWatch {
public:
    LoopWatch()
    {
        CAnimViewProgressNotification::SetWindowDelay(0);
        CAnimViewProgressNotification::SetWindowHook([this](CProgressDlg& window) { m_shown = &window; });
        QObject::connect(&m_ticker, &QTimer::timeout, [this] {
            const double cpu = ThreadCpuMs();
            if (m_sinceTurn.isValid()) {
                longestMs = std::max<qint64>(longestMs, m_sinceTurn.elapsed());
                longestCpuMs = std::max(longestCpuMs, cpu - m_cpuAtTurn);
            }
            m_sinceTurn.restart();
            m_cpuAtTurn = cpu;
            if (m_shown)
                positions.insert(m_shown->Bar()->value());
            std::lock_guard<std::mutex> hold(m_mutex);
            if (m_cancelAsked && !cancelled && m_shown) {
                QTest::mouseClick(m_shown->CancelButton(), Qt::LeftButton);
                cancelled = true;
                m_changed.notify_all();
            }
        });
        m_ticker.start(0);
    }
    ~LoopWatch()
    {
        m_ticker.stop();
        CAnimationControl::SetSavedHookForTests(nullptr);
        CAnimationControl::SetCopiesOpenHookForTests(nullptr);
        CAnimViewProgressNotification::SetWindowHook({});
        CAnimViewProgressNotification::SetWindowDelay(500);
    }
    LoopWatch(const LoopWatch&) = delete;
    LoopWatch& operator=(const LoopWatch&) = delete;

    void Clear()
    {
        longestMs = 0;
        longestCpuMs = 0;
        positions.clear();
        m_sinceTurn.invalidate();
    }
    // Once a save has written its file, the saving thread waits until the window's loop has pressed
    // the progress window's Cancel.
    void CancelOnceWritten()
    {
        cancelled = false;
        CAnimationControl::SetSavedHookForTests([this](const std::string&) { WaitForCancel(); });
    }
    // Once a movie is imported, the opening thread waits, before it opens the import's copies,
    // until the window's loop has pressed Cancel; a later import is only counted.
    void CancelAtTheCopiesOpen()
    {
        cancelled = false;
        copiesOpened = 0;
        CAnimationControl::SetCopiesOpenHookForTests([this] {
            if (++copiesOpened == 1)
                WaitForCancel();
        });
    }

    qint64 longestMs = 0;
    double longestCpuMs = 0;
    std::set<int> positions;
    bool cancelled = false;
    int unserved = 0;
    std::atomic<int> copiesOpened{0};

private:
    void WaitForCancel()
    {
        std::unique_lock<std::mutex> hold(m_mutex);
        m_cancelAsked = true;
        // A bound against a hang only: the wait ends when the window's loop presses Cancel.
        if (!m_changed.wait_for(hold, std::chrono::minutes(2), [this] { return cancelled; }))
            ++unserved;
        m_cancelAsked = false;
    }
    QTimer m_ticker;
    QElapsedTimer m_sinceTurn;
    double m_cpuAtTurn = 0;
    QPointer<CProgressDlg> m_shown;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_cancelAsked = false;
};

// The name, size and change time of every file of a folder.
std::map<std::string, std::pair<uintmax_t, std::filesystem::file_time_type>> Files(const std::string& folder)
{
    std::map<std::string, std::pair<uintmax_t, std::filesystem::file_time_type>> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        files[entry.path().filename().string()] = {entry.file_size(), entry.last_write_time()};
    return files;
}

int SavedFrameCount(const std::string& path)
{
    int count = -1;
    testutil::OffTheWindowThread([&] {
        CAnimationFrameFile file;
        if (file.Open(path, false))
            count = file.GetFrameCount();
    });
    return count;
}

// x.mov of 16 x 16 pictures, every sample of one byte repeating the picture before it, and
// x.qam playing all of them.
void WriteRepeatingMovie(const std::string& dir, int samples)
{
    testutil::WriteFileBytes(
        dir + "/x.mov", fixtures::OneChunkMovie(16, 16, std::vector<std::vector<uint8_t>>(samples, {0})));
    CImageDefinition definition;
    definition.FrameDataFile = "x.mov";
    definition.LastPlayFrame = samples - 1;
    ASSERT_TRUE(definition.WriteToFile(dir + "/x.qam", false));
}

} // namespace largemovietest

using namespace largemovietest;

TEST_F(AnimationAppTest, AMovieOfMillionsOfSamplesOpensAndSavesEveryWayBesideTheWindow)
{
    // 16 x 16 pictures, every sample of one byte repeating the picture before it: a movie of a
    // few megabytes whose animation holds a record for each sample.
    constexpr int kSamples = 1000000;
    ASSERT_NO_FATAL_FAILURE(WriteRepeatingMovie(dir, kSamples));
    ASSERT_TRUE(app->InitInstance({}));
    CMainFrame* frame = app->GetMainFrame();

    LoopWatch watch;
    const auto served = [&](const char* what) {
        std::printf("%s: longest wait of the window's loop %lld ms, %.0f ms of its own CPU; %zu positions "
                    "of the progress\n",
                    what, (long long)watch.longestMs, watch.longestCpuMs, watch.positions.size());
        // The window's thread only serves: what grows with the records is done beside it.
        EXPECT_LT(watch.longestCpuMs, 1000) << what;
        EXPECT_GE(watch.positions.size(), 3u) << what;
        EXPECT_TRUE(boxes.boxes.empty()) << what << ": " << boxes.boxes.front().text;
        watch.Clear();
        boxes.boxes.clear();
    };
    CAnimView* view = OpenAnimation(dir + "/x.qam");
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->GetPlayer()->GetFrameCount(), kSamples);
    served("open");

    MenuCommand(frame, cmd::FileSave)->trigger();
    served("File > Save");
    EXPECT_EQ(SavedFrameCount(dir + "/x.afd"), kSamples);
    EXPECT_FALSE(std::filesystem::exists(dir + "/x.mov"));

    EXPECT_TRUE(RunFileCommand(frame, cmd::FileSaveAs, dir + "/y.qam"));
    served("Save As");
    EXPECT_EQ(SavedFrameCount(dir + "/y.afd"), kSamples);

    EXPECT_TRUE(RunFileCommand(frame, cmd::SaveCopy, dir + "/z.qam"));
    served("Save a copy");
    EXPECT_EQ(SavedFrameCount(dir + "/z.afd"), kSamples);

    ASSERT_TRUE(view->LoadAnimation());
    EXPECT_EQ(view->GetPlayer()->GetFrameCount(), kSamples);
    served("reload");
}

// A Cancel once a save has written the frames, before they are read back: nothing is replaced, and
// the document still has its changes to save. The frames are written whatever their number before
// the Cancel comes: a small movie shows it (the million samples above are saved where the window's
// loop is measured).
TEST_F(AnimationAppTest, ACancelOnceASaveHasWrittenTheFramesReplacesNothing)
{
    constexpr int kSamples = 1000;
    ASSERT_NO_FATAL_FAILURE(WriteRepeatingMovie(dir, kSamples));
    ASSERT_TRUE(app->InitInstance({}));
    CMainFrame* frame = app->GetMainFrame();

    LoopWatch watch;
    CAnimView* view = OpenAnimation(dir + "/x.qam");
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->GetPlayer()->GetFrameCount(), kSamples);
    CAnimDoc* doc = view->GetAnimDoc();
    const auto before = Files(dir);
    watch.CancelOnceWritten();
    MenuCommand(frame, cmd::FileSave)->trigger();
    CAnimationControl::SetSavedHookForTests(nullptr);
    EXPECT_TRUE(watch.cancelled);
    EXPECT_EQ(watch.unserved, 0);
    EXPECT_EQ(Files(dir), before);
    EXPECT_TRUE(doc->IsModified());
    boxes.boxes.clear();
}

// An animation whose frame file cannot be opened now (it may be being written) is tried again a
// little later: the wait is spent beside the window's thread, whose loop shows the progress window
// meanwhile, and a Cancel there ends the tries. A progress window shown while no player opens
// anything is the wait's.
TEST_F(AnimationAppTest, TheWaitBeforeAnotherTryServesTheWindowAndItsCancel)
{
    CImageDefinition definition;
    definition.FrameDataFile = "later.afd";
    ASSERT_TRUE(definition.WriteToFile(dir + "/later.qam", false));
    ASSERT_TRUE(app->InitInstance({}));
    CMainFrame* frame = app->GetMainFrame();
    int waits = 0;
    CAnimViewProgressNotification::SetWindowDelay(0);
    CAnimViewProgressNotification::SetWindowHook([&](CProgressDlg& window) {
        for (const CAnimationControl* player : frame->findChildren<CAnimationControl*>())
            if (player->IsBusy())
                return;
        ++waits;
        QTest::mouseClick(window.CancelButton(), Qt::LeftButton);
    });
    CAnimView* view = OpenAnimation(dir + "/later.qam");
    CAnimViewProgressNotification::SetWindowHook({});
    CAnimViewProgressNotification::SetWindowDelay(500);
    ASSERT_NE(view, nullptr);
    EXPECT_FALSE(view->HasAnimation());
    EXPECT_EQ(waits, 1);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_NE(boxes.boxes[0].text.find("\"" + dir + "/later.afd\" could not be loaded"), std::string::npos)
        << boxes.boxes[0].text;
}

// A Cancel pressed while the copies a movie's import made are being opened is the user's no, as
// one in the import is: the open ends refused, saying so, and the movie is not imported again.
TEST_F(AnimationAppTest, ACancelWhileAMoviesCopiesOpenEndsTheOpenWithoutAnotherImport)
{
    testutil::WriteFileBytes(dir + "/x.mov",
                             fixtures::OneChunkMovie(16, 16, std::vector<std::vector<uint8_t>>(3, {0})));
    CImageDefinition definition;
    definition.FrameDataFile = "x.mov";
    ASSERT_TRUE(definition.WriteToFile(dir + "/x.qam", false));
    ASSERT_TRUE(app->InitInstance({}));
    LoopWatch watch;
    watch.CancelAtTheCopiesOpen();
    CAnimView* view = OpenAnimation(dir + "/x.qam");
    CAnimationControl::SetCopiesOpenHookForTests(nullptr);
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(watch.cancelled);
    EXPECT_EQ(watch.unserved, 0);
    EXPECT_EQ(watch.copiesOpened.load(), 1) << "the movie was imported again after the Cancel";
    EXPECT_FALSE(view->HasAnimation());
    EXPECT_TRUE(view->GetPlayer()->IsOpenRefused());
    EXPECT_EQ(view->GetPlayer()->GetOpenError(), "Cancelled");
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "The animation file \"" + dir + "/x.mov\" could not be loaded.\n\nCancelled");
}

// A save the user cancels replaces nothing and says nothing, as asked: File > Save, which writes
// the working copy's index and copies it, and Save As, which writes a compact copy; each is
// cancelled once its frames are written, before they are read back.
TEST_F(AnimationAppTest, ACancelledSaveReplacesNothingAndSaysNothing)
{
    WriteAnimation(dir, 3);
    ASSERT_TRUE(app->InitInstance({}));
    CAnimView* view = OpenAnimation(dir + "/loop.qam");
    ASSERT_NE(view, nullptr);
    CAnimDoc* doc = view->GetAnimDoc();
    LoopWatch watch;
    for (const bool saveAs : {false, true}) {
        SCOPED_TRACE(saveAs ? "Save As" : "Save");
        const auto before = Files(dir);
        watch.CancelOnceWritten();
        EXPECT_FALSE(saveAs ? doc->SaveAs(dir + "/other.qam") : doc->OnSaveDocument(dir + "/loop.qam"));
        CAnimationControl::SetSavedHookForTests(nullptr);
        EXPECT_TRUE(watch.cancelled);
        EXPECT_EQ(watch.unserved, 0);
        EXPECT_EQ(Files(dir), before);
        for (const shelltest::TBox& box : boxes.boxes)
            ADD_FAILURE() << "a box after the Cancel: " << box.text;
        boxes.boxes.clear();
        EXPECT_EQ(doc->GetPathName(), dir + "/loop.qam");
        EXPECT_EQ(view->GetPlayer()->GetFrameCount(), 3);
    }
}

// A Delete pressed before the removal of an earlier one starts is served by the window's loop
// inside that removal: it is refused with what is so (the animation is being changed), not with
// what the busy player seemed to say (that it holds one frame), and the first removal is the only
// one.
TEST_F(AnimationAppTest, ADeletePressedDuringARemovalIsRefusedWithWhatIsSo)
{
    WriteAnimation(dir, 5);
    ASSERT_TRUE(app->InitInstance({}));
    CAnimView* view = OpenAnimation(dir + "/loop.qam");
    ASSERT_NE(view, nullptr);
    CAnimationControl* player = view->GetPlayer();
    std::mutex mutex;
    std::condition_variable changed;
    bool holding = false, served = false;
    int unserved = 0;
    std::atomic<int> edits{0};
    const std::thread::id window = std::this_thread::get_id();
    CAnimationControl::SetEditHookForTests([&] {
        ++edits;
        if (std::this_thread::get_id() == window)
            return;
        std::unique_lock<std::mutex> hold(mutex);
        holding = true;
        // A bound against a hang only: the wait ends when the window's loop has served the key.
        if (!changed.wait_for(hold, std::chrono::minutes(1), [&] { return served; }))
            ++unserved;
        holding = false;
    });
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        {
            std::lock_guard<std::mutex> hold(mutex);
            if (!holding || served)
                return;
        }
        // The second key's removal is served here, if the loop has not served it yet.
        plat::PumpWindowMessages(0);
        std::lock_guard<std::mutex> hold(mutex);
        served = true;
        changed.notify_all();
    });
    ticker.start(0);
    CAnimViewProgressNotification::SetWindowDelay(0);
    // Both keys are pressed before the first removal starts.
    for (int i = 0; i < 2; ++i) {
        QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
        QApplication::sendEvent(view, &del);
    }
    const bool ended = testutil::RunMainLoopUntil(nullptr, [&] { return served && !player->IsBusy(); }, kEventBoundMs);
    ticker.stop();
    CAnimationControl::SetEditHookForTests({});
    CAnimViewProgressNotification::SetWindowDelay(500);
    ASSERT_TRUE(ended);
    EXPECT_EQ(unserved, 0);
    EXPECT_EQ(edits.load(), 1);
    EXPECT_EQ(player->GetFrameCount(), 4);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text,
              "The frame was not removed: the animation is being changed. Remove it once that is done.");
}

// Closing an animation removes its copies, which gives their blocks back for as long as they are
// large: the window's loop is served meanwhile (the removal waits at its start until the loop has
// turned), nothing closes the document under it, and the copies are gone once it closed.
TEST_F(AnimationAppTest, ClosingAnAnimationServesTheWindowWhileItsCopiesAreRemoved)
{
    WriteAnimation(dir, 3);
    ASSERT_TRUE(app->InitInstance({}));
    CAnimView* view = OpenAnimation(dir + "/loop.qam");
    ASSERT_NE(view, nullptr);
    const std::string working = view->GetPlayer()->GetFilePath();
    ASSERT_TRUE(std::filesystem::exists(working));
    std::mutex mutex;
    std::condition_variable changed;
    bool holding = false, served = false, closedUnder = false;
    int unserved = 0;
    std::atomic<int> removals{0};
    const std::thread::id window = std::this_thread::get_id();
    CAnimationControl::SetRemoveHookForTests([&] {
        ++removals;
        if (std::this_thread::get_id() == window)
            return;
        std::unique_lock<std::mutex> hold(mutex);
        holding = true;
        // A bound against a hang only: the wait ends when the window's loop has turned.
        if (!changed.wait_for(hold, std::chrono::minutes(1), [&] { return served; }))
            ++unserved;
        holding = false;
    });
    QPointer<plat::MDIChildFrame> closing = view->GetParentFrame();
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        {
            std::lock_guard<std::mutex> hold(mutex);
            if (!holding || served)
                return;
        }
        closedUnder = app->GetDocManager().CloseAllDocuments(false);
        std::lock_guard<std::mutex> hold(mutex);
        served = true;
        changed.notify_all();
    });
    ticker.start(0);
    CAnimViewProgressNotification::SetWindowDelay(0);
    const bool closed = closing->close();
    ticker.stop();
    CAnimationControl::SetRemoveHookForTests({});
    CAnimViewProgressNotification::SetWindowDelay(500);
    ASSERT_TRUE(closed);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(closing.isNull());
    EXPECT_EQ(removals.load(), 1);
    EXPECT_TRUE(served);
    EXPECT_EQ(unserved, 0);
    EXPECT_FALSE(closedUnder);
    EXPECT_FALSE(std::filesystem::exists(working));
    EXPECT_EQ(CAnimView::FindAnimView(nullptr, app->GetMainFrame()), nullptr);
}

// Remove frame, Undo and Redo change the copies' indexes, which grows with the animation: the
// window's loop is served while they work (each waits at its start until the loop has turned),
// and the document cannot be closed meanwhile.
TEST_F(AnimationAppTest, RemovingAFrameUndoAndRedoServeTheWindowWhileTheyWork)
{
    WriteAnimation(dir, 5);
    ASSERT_TRUE(app->InitInstance({}));
    CMainFrame* frame = app->GetMainFrame();
    CAnimView* view = OpenAnimation(dir + "/loop.qam");
    ASSERT_NE(view, nullptr);
    CAnimationControl* player = view->GetPlayer();
    ASSERT_EQ(player->GetFrameCount(), 5);

    std::mutex mutex;
    std::condition_variable changed;
    bool holding = false, served = false, held = false;
    int unserved = 0, closesTried = 0;
    const std::thread::id window = std::this_thread::get_id();
    CAnimationControl::SetEditHookForTests([&] {
        if (std::this_thread::get_id() == window)
            return;
        std::unique_lock<std::mutex> hold(mutex);
        if (held)
            return;
        held = holding = true;
        // A bound against a hang only: the wait ends when the window's loop has turned.
        if (!changed.wait_for(hold, std::chrono::minutes(1), [&] { return served; }))
            ++unserved;
        holding = false;
    });
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        {
            std::lock_guard<std::mutex> hold(mutex);
            if (!holding || served)
                return;
        }
        ++closesTried;
        view->GetParentFrame()->close();
        std::lock_guard<std::mutex> hold(mutex);
        served = true;
        changed.notify_all();
    });
    ticker.start(0);
    CAnimViewProgressNotification::SetWindowDelay(0);
    const auto run = [&](const char* what, const std::function<void()>& act, int frames) {
        SCOPED_TRACE(what);
        {
            std::lock_guard<std::mutex> hold(mutex);
            served = held = false;
        }
        boxes.boxes.clear();
        act();
        EXPECT_EQ(player->GetFrameCount(), frames);
        EXPECT_TRUE(held);
        EXPECT_TRUE(served);
        EXPECT_TRUE(boxes.Saw("You cannot close loop.qam while it is being changed."));
    };
    run(
        "Remove frame",
        [&] {
            view->GetSlider()->setValue(1);
            QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
            QApplication::sendEvent(view, &del);
            ASSERT_TRUE(testutil::RunMainLoopUntil(
                nullptr, [&] { return player->GetFrameCount() == 4; }, kEventBoundMs));
        },
        4);
    run(
        "Undo", [&] { frame->OnCommand(cmd::EditUndo); }, 5);
    run(
        "Redo", [&] { frame->OnCommand(cmd::EditRedo); }, 4);
    ticker.stop();
    CAnimationControl::SetEditHookForTests({});
    CAnimViewProgressNotification::SetWindowDelay(500);
    EXPECT_EQ(unserved, 0);
    EXPECT_EQ(closesTried, 3);
    EXPECT_EQ(CAnimView::FindAnimView(nullptr, frame), view);
}
