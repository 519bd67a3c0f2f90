#include "controls/AnimationControl.h"

#include "../ControlsTestApp.h"
#include "AnimationRoundTrip.h"
#include "common/TestUtil.h"
#include "controls/AnimationCopies.h"
#include "fixtures/Lz4ZeroBlock.h"
#include "fixtures/MovieGenerator.h"
#include "platform/base/ByteOrder.h"
#include "platform/base/FileReplacement.h"
#include "platform/base/PictureProgress.h"
#include "platform/gui/TimerQueue.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <linux/loop.h>
#include <lz4.h>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <random>
#include <sched.h>
#include <set>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif
#else
constexpr bool kThreadSanitizer = false;
#endif

// An animation of n 32-bit frames; frame i is filled with grey level 10 * i and has time t0 + 600 i.
std::string MakeAnimation(const std::string& dir, int n, int64_t t0 = 1425391500, int width = 16,
                          int height = 12)
{
    const std::string path = dir + "/anim.afd";
    std::filesystem::remove(path);
    testutil::OffTheWindowThread([&] {
        CAnimationFrameFile file;
        EXPECT_TRUE(file.Open(path, true));
        for (int i = 0; i < n; ++i) {
            CAnimationFrame frame;
            EXPECT_TRUE(frame.Create(width, height, false, 32, plat::COLORREF(0x010101 * (10 * i))));
            frame.SetTime(t0 + 600 * i, 3600);
            frame.NewId();
            EXPECT_GE(file.AddFrame(frame, 0, 0, true), 0);
        }
        EXPECT_TRUE(file.Close(true));
    });
    return path;
}

int ShownGrey(const CAnimationControl& control)
{
    return control.GetFrameBuffer().GetBitmap().GetBits()[0];
}

// Runs the event loop until the condition holds or the time is up.
// A safety net against a hang only: each wait ends on its event, however loaded the machine.
constexpr int kEventBoundMs = 120000;

bool WaitFor(const std::function<bool()>& condition, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

struct AnimationControlTest : guitest::AppFirst, testing::Test {
    std::string dir = testutil::MakeTempDir("player");
    std::unique_ptr<CAnimationControl> control = std::make_unique<CAnimationControl>();
    void SetUp() override { ASSERT_TRUE(control->InitialiseWithFolder(dir)); }
    void OpenFrames(int n, bool editable = true)
    {
        ASSERT_TRUE(control->Open(MakeAnimation(dir, n), false, editable, nullptr, false));
    }
};

// Sizes, hit tests in the control's and the screen's coordinates, and the
// size-notification settings read back.
TEST_F(AnimationControlTest, SizesHitTestsAndSizeNotificationSettings)
{
    EXPECT_EQ(control->GetImageSize().x, 0);
    OpenFrames(2);
    control->resize(100, 80);
    control->SetLayoutMode(2); // centred: the 16 x 12 frame at (42, 34)
    control->show();
    EXPECT_EQ(control->GetImageSize().x, 16);
    EXPECT_EQ(control->GetImageSize().y, 12);
    EXPECT_EQ(control->GetFrameSize().x, control->GetFrameRect().Width());
    EXPECT_EQ(control->GetFrameSize().y, control->GetFrameRect().Height());
    const plat::DibRect frame = control->GetFrameRect();
    ASSERT_FALSE(frame.IsEmpty());
    const QPoint inside(frame.left + 1, frame.top + 1), outside(frame.left - 5, frame.top - 5);
    const QPoint inGlobal = control->mapToGlobal(inside), outGlobal = control->mapToGlobal(outside);
    EXPECT_TRUE(control->HitTestFrame(inside.x(), inside.y()));
    EXPECT_TRUE(control->HitTestFrame(inGlobal.x(), inGlobal.y(), true));
    EXPECT_FALSE(control->HitTestFrame(outside.x(), outside.y()));
    EXPECT_FALSE(control->HitTestFrame(outGlobal.x(), outGlobal.y(), true));
    EXPECT_TRUE(control->HitTestWindow(outside.x(), outside.y()));
    EXPECT_TRUE(control->HitTestWindow(outGlobal.x(), outGlobal.y(), true));
    EXPECT_FALSE(control->HitTestWindow(150, 10));
    // A child window over the frame hides it there.
    auto* cover = new QWidget(control.get());
    cover->setGeometry(frame.left, frame.top, 4, 4);
    cover->show();
    EXPECT_FALSE(control->HitTestFrame(inside.x(), inside.y()));
    EXPECT_FALSE(control->HitTestWindow(inside.x(), inside.y()));
    delete cover;

    QWidget target;
    control->SetSizeNotification(true, &target, 2);
    EXPECT_TRUE(control->GetSizeNotificationEnabled());
    EXPECT_EQ(control->GetSizeNotificationTarget(), &target);
    EXPECT_EQ(control->GetSizeNotificationFlags(), 2);
    control->SetSizeNotification(false, nullptr, 0);
    EXPECT_FALSE(control->GetSizeNotificationEnabled());
}

TEST_F(AnimationControlTest, FrameIntervalAndRefusedSpeeds)
{
    struct Case {
        double speed;
        bool accepted;
        int interval;
    } cases[] = {{1.0, true, 300},   {2.0, true, 150},  {0.7, true, 428},    {0.0, false, 428},
                 {-1.0, false, 428}, {NAN, false, 428}, {1000.0, false, 428}};
    for (const Case& c : cases) {
        EXPECT_EQ(control->SetSpeed(c.speed), c.accepted) << c.speed;
        EXPECT_EQ(control->GetFrameInterval(), c.interval) << c.speed;
    }
}

TEST_F(AnimationControlTest, PlayRangeTable)
{
    OpenFrames(10);
    struct Case {
        int a, b, first, last;
    } cases[] = {{4, 4, 0, 9}, {9, 2, 2, 9}, {-1, 50, 0, 9}, {3, 7, 3, 7}, {12, 5, 0, 5}};
    for (const Case& c : cases) {
        ASSERT_TRUE(control->SetPlayRange(c.a, c.b));
        EXPECT_EQ(control->GetFirstPlayFrame(), c.first) << c.a << "," << c.b;
        EXPECT_EQ(control->GetLastPlayFrame(), c.last) << c.a << "," << c.b;
    }
}

TEST_F(AnimationControlTest, RemovalShrinksThePlayRangeAndUndoes)
{
    struct Case {
        int removed, first, last;
    } cases[] = {{2, 2, 6}, {5, 3, 6}, {7, 3, 6}, {8, 3, 7}};
    for (const Case& c : cases) {
        OpenFrames(10);
        ASSERT_TRUE(control->SetPlayRange(3, 7));
        ASSERT_TRUE(control->RemoveFrame(c.removed, true));
        EXPECT_EQ(control->GetFrameCount(), 9);
        EXPECT_EQ(control->GetFirstPlayFrame(), c.first) << c.removed;
        EXPECT_EQ(control->GetLastPlayFrame(), c.last) << c.removed;
        EXPECT_EQ(control->GetCurrentFrame(), c.removed);
        EXPECT_EQ(ShownGrey(*control), 10 * (c.removed + 1));
        ASSERT_TRUE(control->CanUndo());
        ASSERT_TRUE(control->Undo(false));
        EXPECT_EQ(control->GetFrameCount(), 10);
        ASSERT_TRUE(control->CanRedo());
        ASSERT_TRUE(control->Redo(false));
        EXPECT_EQ(control->GetFrameCount(), 9);
    }
}

TEST_F(AnimationControlTest, ReadOnlyAnimationRefusesEditing)
{
    OpenFrames(3, false);
    EXPECT_FALSE(control->RemoveFrame(0, true));
    EXPECT_FALSE(control->Undo(false));
    EXPECT_FALSE(control->Redo(false));
    EXPECT_FALSE(control->CanUndo());
    EXPECT_FALSE(control->CanRedo());
    EXPECT_FALSE(control->Save(dir + "/out.afd", true));
    EXPECT_EQ(control->GetFrameCount(), 3);
}

TEST_F(AnimationControlTest, PlayContinuesInsideTheRangeOrRestarts)
{
    OpenFrames(10);
    ASSERT_TRUE(control->SetSpeed(0.01)); // 30 s a frame: nothing moves during the test
    struct Case {
        int current, start;
    } cases[] = {{5, 5}, {7, 3}, {9, 3}, {3, 3}};
    for (const Case& c : cases) {
        ASSERT_TRUE(control->SetPlayRange(3, 7));
        ASSERT_TRUE(control->SetCurrentFrame(c.current, false, false));
        ASSERT_TRUE(control->Play());
        EXPECT_TRUE(control->IsPlaying());
        EXPECT_EQ(control->GetCurrentFrame(), c.start) << c.current;
        EXPECT_EQ(ShownGrey(*control), 10 * c.start);
        ASSERT_TRUE(control->Stop());
        EXPECT_FALSE(control->IsPlaying());
    }
}

TEST_F(AnimationControlTest, PlaysToTheEndOrLoopsAfterItsPause)
{
    OpenFrames(4);
    ASSERT_TRUE(control->SetSpeed(30)); // 10 ms a frame
    ASSERT_TRUE(control->SetLoop(false));
    ASSERT_TRUE(control->Play());
    ASSERT_TRUE(WaitFor([&] { return !control->IsPlaying(); }, kEventBoundMs));
    EXPECT_EQ(control->GetCurrentFrame(), 3);
    EXPECT_EQ(ShownGrey(*control), 30);

    ASSERT_TRUE(control->SetLoop(true));
    ASSERT_TRUE(control->SetLoopPause(300));
    ASSERT_TRUE(control->Play());
    ASSERT_TRUE(WaitFor([&] { return control->IsLoopPausePending(); }, kEventBoundMs));
    EXPECT_TRUE(control->IsPlaying());
    EXPECT_EQ(control->GetCurrentFrame(), 3);
    // The next pass starts at the first play frame once the pause is over.
    ASSERT_TRUE(WaitFor([&] { return !control->IsLoopPausePending(); }, kEventBoundMs));
    EXPECT_TRUE(control->IsPlaying());
    // Switching looping off during a pause ends playback.
    ASSERT_TRUE(WaitFor([&] { return control->IsLoopPausePending(); }, kEventBoundMs));
    ASSERT_TRUE(control->SetLoop(false));
    EXPECT_FALSE(control->IsPlaying());
}

TEST_F(AnimationControlTest, TimerCallbacksAfterTheControlIsFreedAreHarmless)
{
    for (int round = 0; round < 5; ++round) {
        auto player = std::make_unique<CAnimationControl>();
        ASSERT_TRUE(player->InitialiseWithFolder(dir));
        ASSERT_TRUE(player->Open(MakeAnimation(dir, 6), false, false, nullptr, false));
        ASSERT_TRUE(player->SetSpeed(300)); // a tick every millisecond
        ASSERT_TRUE(player->Play());
        // The ticks are under way once one has moved the play on.
        ASSERT_TRUE(WaitFor([&] { return player->GetCurrentFrame() > 0; }, kEventBoundMs));
        player.reset();
        // What the ticks handed on comes after the free: a timer of the same queue made now, due
        // after the freed one's next tick, is called only after that tick was handed out.
        const auto probed = std::make_shared<std::atomic<bool>>(false);
        ASSERT_NE(plat::CreateTimerQueueTimer([probed] { *probed = true; }, 10, 0), 0u);
        ASSERT_TRUE(WaitFor([&] { return probed->load(); }, kEventBoundMs));
        QCoreApplication::processEvents();
    }
}

TEST_F(AnimationControlTest, CaptionOfAFrameTime)
{
    struct Case {
        int mode;
        int64_t time, offset;
        const char* expected;
    } cases[] = {
        {0, 1425391500, 3600, "Tue, Mar 03, 2015 @ 14:05 (UTC)"},
        {1, 1425391500, 3600, "Tue, Mar 03, 2015 @ 15:05 (UTC+1:00)"},
        {1, 1425391500, -5400, "Tue, Mar 03, 2015 @ 12:35 (UTC-1:30)"},
        {0, kAnimationNoTime, 0, ""},
        {0, 0, 0, ""},
    };
    for (const Case& c : cases) {
        control->SetCaptionTimeMode(c.mode, false);
        EXPECT_EQ(control->CaptionText(c.time, c.offset), c.expected);
    }
}

// What the appearance setters store, the getters give back.
TEST_F(AnimationControlTest, AppearanceGettersGiveWhatWasSet)
{
    EXPECT_EQ(control->GetBackgroundColour(), plat::RGB(64, 64, 64));
    EXPECT_EQ(control->GetCaptionColour(), plat::RGB(255, 255, 255));
    ASSERT_TRUE(control->SetBackgroundColour(plat::RGB(1, 2, 3), false));
    ASSERT_TRUE(control->SetCaptionColour(plat::RGB(4, 5, 6), false));
    ASSERT_TRUE(control->SetCaptionTimeMode(1, false));
    ASSERT_TRUE(control->SetCaptionPosition(3, false));
    ASSERT_TRUE(control->SetShowCaption(false, false));
    ASSERT_TRUE(control->SetCaptionFont("DejaVu Serif", 14, true, false, true, false));
    ASSERT_TRUE(control->SetCaptionFormat("%H:%M", false));
    ASSERT_TRUE(control->SetZoneFormat(" (%s)", false));
    EXPECT_EQ(control->GetBackgroundColour(), plat::RGB(1, 2, 3));
    EXPECT_EQ(control->GetCaptionColour(), plat::RGB(4, 5, 6));
    EXPECT_EQ(control->GetCaptionTimeMode(), 1);
    EXPECT_EQ(control->GetCaptionPosition(), 3);
    EXPECT_FALSE(control->GetShowCaption());
    std::string face;
    int size = 0;
    bool bold = false, italic = true, underline = false;
    control->GetCaptionFont(&face, &size, &bold, &italic, &underline);
    EXPECT_EQ(face, "DejaVu Serif");
    EXPECT_EQ(size, 14);
    EXPECT_TRUE(bold);
    EXPECT_FALSE(italic);
    EXPECT_TRUE(underline);
    EXPECT_EQ(control->GetCaptionFormat(), "%H:%M");
    EXPECT_EQ(control->GetZoneFormat(), " (%s)");
}

// The caption starts 30 pixels in from the frame's left or right edge (or is
// centred) and 25 pixels in from its bottom or top edge; over the frame it is
// written in its colour inside a black outline.
TEST_F(AnimationControlTest, CaptionIsPlacedFromTheFrameEdgesAndOutlined)
{
    const plat::DibRect frame{10, 20, 210, 120};
    struct Case {
        int position, x, y;
    } cases[] = {{0, 40, 85}, {1, 85, 85},  {2, 130, 85}, {3, 40, 45},
                 {4, 85, 45}, {5, 130, 45}, {6, 10, 20},  {-1, 10, 20}};
    for (const Case& c : cases) {
        const plat::DibPoint at = CAnimationControl::CaptionOrigin(frame, 50, 10, c.position);
        EXPECT_EQ(at.x, c.x) << c.position;
        EXPECT_EQ(at.y, c.y) << c.position;
    }

    // Frames drawn at their own size: a scaled frame would be smoothed on Qt's own threads.
    ASSERT_TRUE(control->Open(MakeAnimation(dir, 3, 1425391500, 200, 150), false, true, nullptr, false));
    control->resize(480, 360);
    control->SetLayoutMode(2);
    ASSERT_TRUE(control->SetCurrentFrame(2, false, false)); // grey 20
    // The frame is shown once the player's thread has made its copy.
    ASSERT_TRUE(WaitFor([&] { return control->GetShownFrame() == 2; }, kEventBoundMs));
    ASSERT_EQ(control->GetFrameRect().Width(), 200);
    ASSERT_EQ(control->GetFrameRect().Height(), 150);
    control->SetCaptionPosition(3, false);
    auto count = [&](QRgb wanted) {
        const QImage shot = control->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const plat::DibRect f = control->GetFrameRect();
        int n = 0;
        for (int y = f.top; y < f.top + 60; ++y)
            for (int x = f.left; x < f.right; ++x)
                n += (shot.pixel(x, y) & 0xFFFFFF) == (wanted & 0xFFFFFF);
        return n;
    };
    EXPECT_GT(count(qRgb(255, 255, 255)), 20);
    EXPECT_GT(count(qRgb(0, 0, 0)), 20);
    control->SetShowCaption(false, false);
    EXPECT_EQ(count(qRgb(255, 255, 255)), 0);
    EXPECT_EQ(count(qRgb(0, 0, 0)), 0);
}

// Frames asked while one is read wait for it, and only the last of them is read next: a slider
// dragged across many frames shows the frame it stops at, not each on the way. Until a frame is
// read, the window keeps the one shown before; the window's thread asks and never waits.
TEST_F(AnimationControlTest, FramesAskedDuringAReadLeaveOnlyTheLastToBeRead)
{
    OpenFrames(6, false);
    control->resize(64, 48);
    ASSERT_TRUE(WaitFor([&] { return control->IsCurrentFrameShown(); }, kEventBoundMs));
    // Shared with the reader thread, which holds it for as long as it runs the hook.
    struct Reads {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<int> read;
        bool released = false;
        int inside = 0;
        void Release()
        {
            std::lock_guard<std::mutex> hold(mutex);
            released = true;
            changed.notify_all();
        }
    };
    const auto reads = std::make_shared<Reads>();
    CAnimationControl::SetReadHookForTests([reads](int index) {
        std::unique_lock<std::mutex> hold(reads->mutex);
        ++reads->inside;
        reads->read.push_back(index);
        reads->changed.notify_all();
        reads->changed.wait(hold, [&] { return reads->released; });
        --reads->inside;
    });
    // On every way out, an assertion's too: the reader is let go and has left the hook, and the
    // hook is gone before the next test reads a frame.
    struct HookRemoved {
        AnimationControlTest& test;
        Reads& reads;
        ~HookRemoved()
        {
            reads.Release();
            WaitFor(
                [&] {
                    std::lock_guard<std::mutex> hold(reads.mutex);
                    return reads.inside == 0 && test.control->IsCurrentFrameShown();
                },
                kEventBoundMs);
            CAnimationControl::SetReadHookForTests(nullptr);
        }
    } removed{*this, *reads};
    ASSERT_TRUE(control->SetCurrentFrame(1, false, false));
    {
        // A bound against a hang only: the reader asks for the frame.
        std::unique_lock<std::mutex> hold(reads->mutex);
        ASSERT_TRUE(reads->changed.wait_for(hold, std::chrono::milliseconds(kEventBoundMs), [&] {
            return !reads->read.empty();
        })) << "frame 1 was never read";
    }
    for (int i = 2; i <= 5; ++i)
        ASSERT_TRUE(control->SetCurrentFrame(i, false, false));
    EXPECT_EQ(control->GetCurrentFrame(), 5);
    EXPECT_EQ(control->GetShownFrame(), 0) << "the frame before stays until one is read";
    reads->Release();
    ASSERT_TRUE(WaitFor([&] { return control->IsCurrentFrameShown(); }, kEventBoundMs));
    EXPECT_EQ(control->GetShownFrame(), 5);
    EXPECT_EQ(ShownGrey(*control), 50);
    std::lock_guard<std::mutex> hold(reads->mutex);
    EXPECT_EQ(reads->read, (std::vector<int>{1, 5}));
}

// The window draws a copy of the part of the frame it shows: magnified so that the frame is
// larger than the window and centred on it, each shown pixel holds the frame pixel under it
// (placed, not shifted or flipped), and the frame asked next replaces it. Each frame pixel's
// colour tells where it lies and which frame it is of.
TEST_F(AnimationControlTest, TheWindowShowsTheFramePixelsUnderEachOfItsPixels)
{
    constexpr int kWidth = 40, kHeight = 30;
    const auto colour = [](int x, int y, int frame) { return plat::RGB(6 * x, 8 * y, 100 * frame); };
    const std::string path = dir + "/pattern.afd";
    testutil::OffTheWindowThread([&] {
        CAnimationFrameFile file;
        ASSERT_TRUE(file.Open(path, true));
        for (int f = 0; f < 2; ++f) {
            CAnimationFrame frame;
            ASSERT_TRUE(frame.Create(kWidth, kHeight, false, 32, 0));
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x)
                    frame.GetBitmap().SetPixelColor(x, y, colour(x, y, f));
            frame.NewId();
            ASSERT_GE(file.AddFrame(frame, 0, 0, true), 0);
        }
        ASSERT_TRUE(file.Close(true));
    });
    struct Case {
        int magnification, width, height;
    } cases[] = {{5, 100, 80}, {1, 100, 80}, {3, 47, 61}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.magnification) + " times in " + std::to_string(c.width) + " x " +
                     std::to_string(c.height));
        ASSERT_TRUE(control->Open(path, false, false, nullptr, false));
        control->resize(c.width, c.height);
        control->SetLayoutMode(2);
        ASSERT_TRUE(control->SetMagnification(c.magnification, false, false));
        ASSERT_TRUE(control->CenterFrame(false));
        control->SetShowCaption(false, false);
        for (int f = 0; f < 2; ++f) {
            ASSERT_TRUE(control->SetCurrentFrame(f, false, false));
            ASSERT_TRUE(WaitFor([&] { return control->IsCurrentFrameShown(); }, kEventBoundMs));
            const QImage shot = control->grab().toImage().convertToFormat(QImage::Format_RGB32);
            const plat::DibRect r = control->GetFrameRect();
            ASSERT_EQ(r.Width(), kWidth * c.magnification);
            int checked = 0;
            // The middle of each frame pixel's square that lies wholly in the window.
            for (int y = std::max(0, r.top); y < std::min(c.height, r.bottom); ++y)
                for (int x = std::max(0, r.left); x < std::min(c.width, r.right); ++x) {
                    const int dx = x - r.left, dy = y - r.top, m = c.magnification;
                    if (dx % m != m / 2 || dy % m != m / 2 || x - m / 2 < 0 || y - m / 2 < 0 ||
                        x + m / 2 >= c.width || y + m / 2 >= c.height)
                        continue;
                    const plat::COLORREF want = colour(dx / m, dy / m, f);
                    const QRgb got = shot.pixel(x, y);
                    ASSERT_EQ(qRgb(qRed(got), qGreen(got), qBlue(got)),
                              qRgb(plat::GetRValue(want), plat::GetGValue(want), plat::GetBValue(want)))
                        << "frame " << f << " at " << x << ", " << y;
                    ++checked;
                }
            EXPECT_GT(checked, 50);
        }
        ASSERT_TRUE(control->Close(false));
    }
}

// A frame that cannot be read is played black, also in a 24-bit animation (a movie's), and the
// frame before it does not show through.
TEST_F(AnimationControlTest, AnUnreadableFrameOfA24BitAnimationIsBlack)
{
    const std::string path = dir + "/movie.afd";
    testutil::OffTheWindowThread([&] {
        CAnimationFrameFile file;
        ASSERT_TRUE(file.Open(path, true));
        for (int i = 0; i < 2; ++i) {
            CAnimationFrame frame;
            ASSERT_TRUE(frame.Create(16, 12, false, 24, 0));
            plat::Dib& dib = frame.GetBitmap();
            std::fill(dib.GetBits(), dib.GetBits() + dib.GetBitsSize(), uint8_t(200));
            frame.NewId();
            ASSERT_EQ(file.AddFrame(frame, 0, 0, false), i);
        }
        ASSERT_TRUE(file.Close(true));
    });
    // Frame 1's record names a compression no reader knows.
    std::vector<uint8_t> bytes = testutil::ReadFileBytes(path);
    const uint64_t indexOffset = plat::LoadLE32(&bytes[12]);
    plat::StoreLE32(&bytes[indexOffset + 24 + 52 + 16], 7);
    testutil::WriteFileBytes(path, bytes);

    for (const bool editable : {false, true}) {
        ASSERT_TRUE(control->Open(path, false, editable, nullptr, false)) << editable;
        ASSERT_TRUE(control->SetCurrentFrame(0, false, false));
        ASSERT_EQ(ShownGrey(*control), 200);
        ASSERT_TRUE(control->SetCurrentFrame(1, false, false));
        EXPECT_EQ(ShownGrey(*control), 0) << editable;
        ASSERT_TRUE(control->Close(false));
    }
}

// Counts the opens a watch has seen since it was last asked.
int OpensSeen(int watch)
{
    int opens = 0;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;)
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            opens += (event->mask & IN_OPEN) ? 1 : 0;
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    return opens;
}

// Runs the action once the open's checks are done, before it copies a byte, on the open's own
// thread; removed on every way out of the test, an assertion's too.
struct AfterTheChecks {
    explicit AfterTheChecks(std::function<void()> action)
    {
        CAnimationControl::SetCheckedHookForTests([this, action = std::move(action)] {
            ++runs;
            action();
        });
    }
    ~AfterTheChecks() { CAnimationControl::SetCheckedHookForTests(nullptr); }
    std::atomic<int> runs{0};
};

// A progress that asks for nothing: the open runs beside the window's thread, as a window's does.
struct QuietProgress : plat::IProgressNotification {
    void OnProgress(double) override {}
    bool IsCancelled() override { return false; }
};

// The copies are made from the file the checks read: it is opened once, so a file put at its
// name in between (a FIFO, on which an open would wait for good; another animation, which
// would be copied unchecked) is never what is copied.
TEST_F(AnimationControlTest, TheCopiesAreOfTheFileThatWasChecked)
{
    const std::string path = MakeAnimation(dir, 3);
    const std::string other = dir + "/other.afd";
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    for (const bool editable : {false, true}) {
        SCOPED_TRACE(editable ? "editable" : "read-only");
        // Reads are watched too: inotify merges an open into an open just before it.
        ASSERT_GE(::inotify_add_watch(watch, path.c_str(), IN_OPEN | IN_ACCESS), 0);
        OpensSeen(watch);
        ASSERT_TRUE(control->Open(path, false, editable, nullptr, false));
        EXPECT_EQ(OpensSeen(watch), 1);
        EXPECT_EQ(control->GetFrameCount(), 3);
        ASSERT_TRUE(control->Close(false));

        // Another animation, of other times, takes the name once the checks are done.
        MakeAnimation(dir, 5, 1425391500 + 86400);
        std::filesystem::rename(path, other);
        MakeAnimation(dir, 3);
        {
            AfterTheChecks swap([&] { std::filesystem::rename(other, path); });
            QuietProgress progress;
            ASSERT_TRUE(control->Open(path, false, editable, &progress, false));
            EXPECT_EQ(swap.runs, 1);
        }
        EXPECT_FALSE(std::filesystem::exists(other));
        EXPECT_EQ(control->GetFrameCount(), 3);
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(control->SetCurrentFrame(i, false, false)) << i;
            EXPECT_EQ(control->GetCurrentFrameTime(), 1425391500 + 600 * i) << i;
        }
        ASSERT_TRUE(control->Close(false));
        MakeAnimation(dir, 3);
    }
    ::close(watch);
}

// A hand-made frame file: header, the data area as given, then the index of the records.
struct TBlock {
    uint64_t offset;
    uint32_t size;
    uint32_t compression;
};

void WriteFrameFile(const std::string& path, int width, int height, int strip,
                    const std::vector<uint8_t>& data, const std::vector<TBlock>& blocks)
{
    fixtures::TAnimationLayout layout;
    layout.width = width;
    layout.height = height;
    layout.stripFlag = strip;
    layout.indexOffset = 20 + data.size();
    layout.pieces.push_back({20, data});
    for (size_t i = 0; i < blocks.size(); ++i) {
        CAnimationData d;
        d.offset = int64_t(blocks[i].offset);
        d.size = int32_t(blocks[i].size);
        d.compression = int32_t(blocks[i].compression);
        d.time = 1425391500 + 600 * int64_t(i);
        d.timeOffset = 0;
        d.id.data1 = uint32_t(i + 1);
        layout.records.push_back(d);
    }
    ASSERT_TRUE(fixtures::WriteAnimationFile(path, layout)) << path;
}

// A frame file of one frame of width x height whose LZ4 block is random: long enough to hold
// the frame by its length, and it does not decode.
void WriteOneUndecodableFrame(const std::string& path, int width, int height)
{
    const uint64_t frame = uint64_t(width) * uint64_t(height) * 4;
    std::vector<uint8_t> noise(frame / 255 + 1);
    std::mt19937 gen{11};
    for (uint8_t& b : noise)
        b = uint8_t(gen());
    WriteFrameFile(path, width, height, 0, noise, {{20, uint32_t(noise.size()), 1}});
}

using animtest::BytesWritten;
using animtest::FolderBytes;

// A frame that cannot be read keeps its place and plays black; nothing of it is written, so
// the copies stay within what the readable frames decode to, and the player says how many
// frames could not be read. The file opens whatever its records claim.
TEST_F(AnimationControlTest, UnreadableFramesPlayBlackAndWriteNoPixels)
{
    const std::string source = testutil::MakeTempDir("unreadable");
    const std::string path = source + "/frames.afd";
    constexpr int kBig = 2048;         // 16 MiB frames
    constexpr uint32_t kBlock = 70000; // above 1/255 of a frame
    std::vector<uint8_t> noise(size_t(kBlock) * 60);
    std::mt19937 gen{7};
    for (uint8_t& b : noise)
        b = uint8_t(gen());
    std::vector<TBlock> random;
    for (uint32_t i = 0; i < 60; ++i)
        random.push_back({20 + uint64_t(i) * kBlock, kBlock, 1});
    const auto all = [](int n) {
        std::vector<int> frames(size_t(n), 0);
        std::iota(frames.begin(), frames.end(), 0);
        return frames;
    };
    struct Case {
        const char* name;
        std::function<void()> make;
        int frames;
        std::vector<int> unreadable;
        // Blocks no codec reads give back no more than they store: these name 60 frames of
        // 16 MiB on 4.2 MB, and are refused before a byte is copied.
        bool refused = false;
    } cases[] = {
        {"ten raw frames, the sixth four bytes short",
         [&] {
             const uint32_t frame = 16 * 12 * 4;
             std::vector<uint8_t> data;
             std::vector<TBlock> blocks;
             for (uint32_t i = 0; i < 10; ++i) {
                 const uint32_t size = i == 5 ? frame - 4 : frame;
                 blocks.push_back({20 + data.size(), size, 0});
                 data.insert(data.end(), size, uint8_t(10 * i));
             }
             WriteFrameFile(path, 16, 12, 0, data, blocks);
         },
         10,
         {5}},
        {"a frame with the strip among frames without",
         [&] {
             std::filesystem::remove(path);
             testutil::OffTheWindowThread([&] {
                 CAnimationFrameFile file;
                 ASSERT_TRUE(file.Open(path, true));
                 for (int i = 0; i < 3; ++i) {
                     CAnimationFrame frame;
                     ASSERT_TRUE(
                         frame.Create(16, i == 1 ? 30 : 12, i == 1, 32, plat::COLORREF(0x010101 * (10 * i))));
                     frame.NewId();
                     ASSERT_EQ(file.AddFrame(frame, 0, 0, false), i);
                 }
                 ASSERT_TRUE(file.Close(true));
             });
         },
         3,
         {1}},
        {"4 MB of random LZ4 blocks for 16 MiB frames",
         [&] { WriteFrameFile(path, kBig, kBig, 0, noise, random); }, 60, all(60)},
        {"the same blocks with compression code 7",
         [&] {
             std::vector<TBlock> blocks = random;
             for (TBlock& b : blocks)
                 b.compression = 7;
             WriteFrameFile(path, kBig, kBig, 0, noise, blocks);
         },
         60, all(60), true},
        {"LZ4 blocks that decode short",
         [&] {
             // Random bytes do not compress: each block gives back its own 66000 bytes.
             std::vector<uint8_t> data;
             std::vector<TBlock> blocks;
             for (int i = 0; i < 8; ++i) {
                 std::vector<char> block(size_t(LZ4_compressBound(66000)));
                 const int n = LZ4_compress_default(reinterpret_cast<const char*>(noise.data()) + i * 1000,
                                                    block.data(), 66000, int(block.size()));
                 ASSERT_GT(n * 255, kBig * kBig * 4);
                 blocks.push_back({20 + data.size(), uint32_t(n), 1});
                 data.insert(data.end(), block.begin(), block.begin() + n);
             }
             WriteFrameFile(path, kBig, kBig, 0, data, blocks);
         },
         8, all(8)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        const uint64_t fileBytes = std::filesystem::file_size(path);
        // What a broken budget would let through fails at once instead of filling the disk.
        testutil::FileSizeLimit limit(64u << 20);
        for (const bool editable : {false, true}) {
            SCOPED_TRACE(editable ? "editable" : "read-only");
            const uint64_t before = BytesWritten();
            if (c.refused) {
                EXPECT_FALSE(control->Open(path, false, editable, nullptr, false));
                EXPECT_TRUE(control->IsOpenRefused());
                EXPECT_NE(control->GetOpenError().find("the file stores " + std::to_string(noise.size()) +
                                                       " bytes of frame blocks"),
                          std::string::npos)
                    << control->GetOpenError();
                EXPECT_EQ(FolderBytes(dir), 0u);
                continue;
            }
            ASSERT_TRUE(control->Open(path, false, editable, nullptr, false)) << control->GetOpenError();
            // The working copy is the file once; the playback copy its readable frames and records.
            const int readable = c.frames - int(c.unreadable.size());
            const uint64_t bound = (editable ? fileBytes : 0) + uint64_t(readable) * 16 * 30 * 4 + (1u << 20);
            EXPECT_LT(BytesWritten() - before, bound);
            EXPECT_LT(FolderBytes(dir), bound);
            EXPECT_EQ(control->GetFrameCount(), c.frames);
            EXPECT_EQ(control->GetUnreadableFrameCount(), int(c.unreadable.size()));
            for (int i = 0; i < c.frames; ++i) {
                ASSERT_TRUE(control->SetCurrentFrame(i, false, false)) << i;
                const bool black =
                    std::find(c.unreadable.begin(), c.unreadable.end(), i) != c.unreadable.end();
                EXPECT_EQ(ShownGrey(*control), black ? 0 : 10 * i) << i;
            }
            ASSERT_TRUE(control->Close(false));
        }
    }
}

// The copy is of the index that was checked: a writer that rewrites the index in place once
// the checks are done (frames four hundred times as large, from the same blocks) gets the
// animation refused for now, with nothing left in the work folder.
TEST_F(AnimationControlTest, AnIndexRewrittenAfterTheChecksIsNotUsed)
{
    const std::string path = MakeAnimation(dir, 12, 1425391500, 64, 48);
    const std::vector<uint8_t> bytes = testutil::ReadFileBytes(path);
    const uint32_t index = plat::LoadLE32(&bytes[12]);
    AfterTheChecks rewrite([&] {
        std::vector<uint8_t> b = testutil::ReadFileBytes(path);
        plat::StoreLE32(&b[index + 4], 1024);
        plat::StoreLE32(&b[index + 8], 1024);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::pwrite(fd, &b[index + 4], 8, off_t(index + 4)), 8);
        ::close(fd);
    });
    testutil::FileSizeLimit limit(64u << 20);
    const uint64_t before = BytesWritten();
    QuietProgress progress;
    EXPECT_FALSE(control->Open(path, false, true, &progress, false));
    EXPECT_EQ(rewrite.runs, 1);
    EXPECT_NE(control->GetOpenError().find("changed while it was being opened"), std::string::npos)
        << control->GetOpenError();
    EXPECT_FALSE(control->IsOpenRefused()) << "trying again may find it whole";
    EXPECT_LT(BytesWritten() - before, 2 * bytes.size() + (1u << 20));
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.path() != path)
            left.push_back(entry.path().string());
    EXPECT_TRUE(left.empty()) << left.front();
}

// The copies lie in a folder of this process's own, marked by a lock that it holds while it
// runs. A start removes the folders whose lock nobody holds (their process has ended, whatever
// process has its number now) and leaves those of running processes and those being made.
TEST_F(AnimationControlTest, OnlyTheCopiesOfEndedProcessesAreRemoved)
{
    namespace fs = std::filesystem;
    OpenFrames(3);
    std::vector<std::string> mine;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        if (entry.path().extension() == ".afd" && entry.path().parent_path() != fs::path(dir))
            mine.push_back(entry.path().string());
    ASSERT_EQ(mine.size(), 2u);
    const std::string pid = std::to_string(::getpid());
    auto folder = [&](const std::string& name, const std::string& owner) {
        const std::string f = dir + "/" + name;
        fs::create_directories(f);
        testutil::WriteFileText(f + "/owner.lock", owner);
        testutil::WriteFileText(f + "/BAC1234.afd", "frames");
        return f;
    };
    const std::string ended = folder("BACcopies-4242-aaaaaa", "4242\n");
    const std::string reused = folder("BACcopies-" + pid + "-bbbbbb", pid + "\n");
    const std::string running = folder("BACcopies-4343-cccccc", "4343\n");
    const std::string making = folder("BACcopies-4444-dddddd", "");
    // Another session's process holds its lock.
    const int held = ::open((running + "/owner.lock").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

    EXPECT_EQ(animcopies::RemoveAbandoned(dir), 2);
    EXPECT_FALSE(fs::exists(ended));
    EXPECT_FALSE(fs::exists(reused));
    EXPECT_TRUE(fs::exists(running + "/BAC1234.afd"));
    EXPECT_TRUE(fs::exists(making + "/BAC1234.afd"));
    for (const std::string& copy : mine)
        EXPECT_TRUE(fs::exists(copy)) << copy;
    ::close(held);
    // Closed, the animation takes its folder with it.
    ASSERT_TRUE(control->Close(false));
    for (const std::string& copy : mine)
        EXPECT_FALSE(fs::exists(fs::path(copy).parent_path())) << copy;
}

TEST_F(AnimationControlTest, ReopeningUnchangedKeepsThePlaybackCopyAndPosition)
{
    OpenFrames(5);
    ASSERT_TRUE(control->SetCurrentFrame(3, false, false));
    ASSERT_TRUE(control->SetPlayRange(1, 3));
    const std::string playback = control->GetFilePath();
    ASSERT_TRUE(control->Open(dir + "/anim.afd", true, true, nullptr, false));
    EXPECT_EQ(control->GetCurrentFrame(), 3);
    EXPECT_EQ(control->GetLastPlayFrame(), 3);
    EXPECT_EQ(control->GetFilePath(), playback);
    // Another name of the same file is the same source.
    for (const std::string& name : {dir + "//anim.afd", dir + "/./anim.afd"}) {
        ASSERT_TRUE(control->Open(name, true, true, nullptr, false));
        EXPECT_EQ(control->GetCurrentFrame(), 3) << name;
        EXPECT_EQ(control->GetFilePath(), playback) << name;
    }
    // A changed source is opened afresh.
    MakeAnimation(dir, 2);
    ASSERT_TRUE(control->Open(dir + "/anim.afd", true, true, nullptr, false));
    EXPECT_EQ(control->GetFrameCount(), 2);
    EXPECT_EQ(control->GetCurrentFrame(), 0);
}

// A reopen keeps what is open until the new copies are whole. When the file has become one that
// cannot be opened, or the reopen is cancelled (at once, or at the end of its copy, of a frame of
// another shape without pixels), the animation stays as it was shown: its frames with a frame the
// user removed, the frame shown where it was shown (the window's pixels as they were), the shape
// layouts keep, the play range, and its copies. The events served meanwhile do not enter the
// player. A reopen that succeeds replaces the copies.
TEST_F(AnimationControlTest, AReopenThatFailsOrIsCancelledKeepsTheAnimationAsItWas)
{
    const std::string path = dir + "/anim.afd";
    const auto copies = [&] {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
            if (entry.path().extension() == ".afd" && entry.path() != path)
                names.insert(entry.path().string());
        return names;
    };
    struct CancelAtOnce : plat::IProgressNotification {
        void OnProgress(double) override {}
        bool IsCancelled() override { return true; }
    } atOnce;
    // Asks for another frame, as an event that its report serves may, at the copy's last report,
    // and cancels there.
    struct CancelAtTheEnd : plat::IProgressNotification {
        CAnimationControl* control = nullptr;
        double last = 0;
        int entered = 0;
        void OnProgress(double fraction) override
        {
            last = fraction;
            // The copy of one frame ends at 0.9 of the reopen.
            if (fraction > 0.85)
                entered += control->SetCurrentFrame(0, false, false) ? 1 : 0;
        }
        bool IsCancelled() override { return last > 0.85; }
    } atTheEnd;
    atTheEnd.control = control.get();
    const struct {
        const char* name;
        std::function<void()> change;
        plat::IProgressNotification* progress;
    } cases[] = {{"refused", [&] { testutil::WriteFileText(path, "no frames here"); }, nullptr},
                 {"cancelled", [&] { MakeAnimation(dir, 6); }, &atOnce},
                 {"cancelled at the end", [&] { WriteOneUndecodableFrame(path, 4096, 2048); }, &atTheEnd}};
    // Centred at its own size, so that no smoothing of a stretch differs between two paints.
    control->resize(100, 80);
    control->SetLayoutMode(2);
    control->show();
    const auto shown = [&] { return control->grab().toImage().convertToFormat(QImage::Format_RGB32); };
    const auto differing = [](const QImage& a, const QImage& b) {
        if (a.size() != b.size())
            return a.width() * a.height();
        int n = 0;
        for (int y = 0; y < a.height(); ++y)
            for (int x = 0; x < a.width(); ++x)
                n += a.pixel(x, y) != b.pixel(x, y) ? 1 : 0;
        return n;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OpenFrames(4);
        ASSERT_TRUE(control->CenterFrame(false));
        ASSERT_TRUE(control->RemoveFrame(1, true));
        ASSERT_TRUE(control->SetPlayRange(0, 2));
        ASSERT_TRUE(control->SetCurrentFrame(2, false, false));
        const std::set<std::string> before = copies();
        const plat::DibRect shownAt = control->GetFrameRect();
        const double aspect = control->GetAspectRatio();
        // The window draws the frame once its display copy is made beside it.
        ASSERT_TRUE(WaitFor([&] { return control->IsCurrentFrameShown(); }, kEventBoundMs));
        const QImage pixels = shown();
        ASSERT_EQ(QColor(pixels.pixel(shownAt.left, shownAt.top)), QColor(30, 30, 30));
        c.change();
        atTheEnd.last = 0;
        EXPECT_FALSE(control->Reopen(path, true, c.progress, false));
        EXPECT_FALSE(control->GetOpenError().empty());
        if (c.progress == &atTheEnd) {
            EXPECT_GT(atTheEnd.last, 0.85) << "not cancelled at the end of the copy";
            EXPECT_EQ(atTheEnd.entered, 0) << "the player was entered from the reopen's progress";
        }
        EXPECT_TRUE(control->HasAnimation());
        EXPECT_TRUE(control->IsEditable());
        EXPECT_EQ(control->GetFrameCount(), 3);
        EXPECT_EQ(control->GetCurrentFrame(), 2);
        EXPECT_EQ(ShownGrey(*control), 30);
        EXPECT_EQ(control->GetFrameRect(), shownAt);
        EXPECT_EQ(control->GetAspectRatio(), aspect);
        ASSERT_TRUE(WaitFor([&] { return control->IsCurrentFrameShown(); }, kEventBoundMs));
        EXPECT_EQ(differing(shown(), pixels), 0) << "pixels of the window differ from before the reopen";
        EXPECT_EQ(control->GetFirstPlayFrame(), 0);
        EXPECT_EQ(control->GetLastPlayFrame(), 2);
        EXPECT_EQ(control->GetAttachedPath(), path);
        EXPECT_EQ(copies(), before);
        // The kept working copy is the one a save writes.
        ASSERT_TRUE(control->Save(dir + "/kept.afd", false)) << control->GetSaveError();
        testutil::OffTheWindowThread([&] {
            CAnimationFrameFile kept;
            ASSERT_TRUE(kept.Open(dir + "/kept.afd", false));
            EXPECT_EQ(kept.GetFrameCount(), 3);
            kept.Close(false);
        });
        std::filesystem::remove(dir + "/kept.afd");

        MakeAnimation(dir, 5);
        ASSERT_TRUE(control->Reopen(path, true, nullptr, false)) << control->GetOpenError();
        EXPECT_EQ(control->GetFrameCount(), 5);
        const std::set<std::string> after = copies();
        EXPECT_EQ(after.size(), before.size());
        for (const std::string& old : before)
            EXPECT_EQ(after.count(old), 0u) << old;
        ASSERT_TRUE(control->Close(false));
    }
}

TEST_F(AnimationControlTest, SaveWritesTheEditedFramesAndCloseRemovesTheCopies)
{
    OpenFrames(4);
    ASSERT_TRUE(control->RemoveFrame(1, true));
    for (bool compact : {true, false}) {
        const std::string out = dir + (compact ? "/compact.afd" : "/plain.afd");
        ASSERT_TRUE(control->Save(out, compact)) << compact;
        testutil::OffTheWindowThread([&] {
            CAnimationFrameFile saved;
            ASSERT_TRUE(saved.Open(out, false));
            ASSERT_EQ(saved.GetFrameCount(), 3);
            CAnimationFrame frame;
            ASSERT_TRUE(frame.CreateFromFormat(saved.GetFormat(), 0));
            ASSERT_TRUE(saved.ReadFrame(1, frame));
            EXPECT_EQ(frame.GetBitmap().GetBits()[0], 20);
        });
    }
    const std::string working = control->GetFilePath();
    ASSERT_TRUE(std::filesystem::exists(working));
    ASSERT_TRUE(control->Close(false));
    EXPECT_FALSE(std::filesystem::exists(working));
    EXPECT_FALSE(control->HasAnimation());
}

TEST_F(AnimationControlTest, MovieInCapitalsIsImported)
{
    REQUIRE_COMMANDS("ffmpeg");
    const std::string mov = dir + "/clip.MOV";
    std::string out;
    ASSERT_EQ(testutil::RunCommand("ffmpeg -v error -y -f lavfi -i testsrc=size=32x20:rate=5 -frames:v 3 "
                                   "-c:v qtrle -pix_fmt rgb24 -f mov " +
                                       mov + " 2>&1",
                                   &out),
              0)
        << out;
    ASSERT_TRUE(control->Open(mov, false, true, nullptr, false));
    EXPECT_EQ(control->GetFrameCount(), 3);
    EXPECT_EQ(control->GetImageWidth(), 32);
    EXPECT_TRUE(control->RemoveFrame(0, true));
    ASSERT_TRUE(control->Close(false));

    // With a progress to serve, the movie is read and decoded beside the calling (window's)
    // thread: it reads a small part of what the movie holds. Noise keeps the movie as large as
    // its frames.
    const std::string noisy = dir + "/noise.mov";
    ASSERT_EQ(testutil::RunCommand(
                  "ffmpeg -v error -y -f lavfi -i testsrc=size=256x256:rate=5,noise=alls=100:allf=t "
                  "-frames:v 8 -c:v qtrle -pix_fmt rgb24 -f mov " +
                      noisy + " 2>&1",
                  &out),
              0)
        << out;
    const uint64_t movie = std::filesystem::file_size(noisy);
    ASSERT_GT(movie, 8u * 256 * 256);
    const auto readHere = [] {
        const std::string io = testutil::ReadFileText("/proc/thread-self/io");
        const size_t at = io.find("rchar:");
        EXPECT_NE(at, std::string::npos) << "no count of bytes read in /proc/thread-self/io";
        return at == std::string::npos ? uint64_t(0) : uint64_t(std::stoull(io.substr(at + 6)));
    };
    struct Reports : plat::IProgressNotification {
        int reports = 0;
        void OnProgress(double) override { ++reports; }
        bool IsCancelled() override { return false; }
    };
    for (const bool editable : {false, true}) {
        SCOPED_TRACE(editable ? "editable" : "read-only");
        Reports progress;
        const uint64_t before = readHere();
        ASSERT_TRUE(control->Open(noisy, false, editable, &progress, false)) << control->GetOpenError();
        const uint64_t read = readHere() - before;
        EXPECT_EQ(control->GetFrameCount(), 8);
        EXPECT_GT(progress.reports, 0);
        EXPECT_LT(read, movie / 4) << "the calling thread read the movie (" << movie << " bytes)";
        ASSERT_TRUE(control->Close(false));
    }
}

} // namespace

namespace {

// A frame data file of `count` 1024 x 1024 32-bit frames (4 MiB each) on the given blocks.
void WriteMiBFrames(const std::string& path, const std::vector<uint8_t>& data,
                    const std::vector<TBlock>& blocks)
{
    WriteFrameFile(path, 1024, 1024, 0, data, blocks);
}

} // namespace

// QuickTime movies opened in a work folder of 64 MiB (a file system of this test's own). A movie
// of one chunk holding 4 000 one-byte samples of a 1024 x 1024 picture (4 KB; each sample repeats
// the picture before it) opens within its plan, a record for each sample naming the one black
// frame, and writes a few megabytes: a whole frame for each sample asked 12 GB and filled the
// folder. A movie of 300 samples that change one pixel each needs a frame for each in the
// playback copy, far more than the folder holds: it is refused before a byte of it is written,
// with the import's own reason and the room it needs.
TEST_F(AnimationControlTest, AMoviesImportIsPlannedAndItsRoomAskedBeforeItsFirstByte)
{
    const std::string small = testutil::MakeTempDir("small");
    const testutil::SmallFolder mounted(small, uint64_t(64) << 20);
    REQUIRE_RIGHT(mounted.Mounted(), mounted.Reason());
    CAnimationControl player;
    ASSERT_TRUE(player.InitialiseWithFolder(small));
    const std::string source = testutil::MakeTempDir("movies");
    const std::string repeats = source + "/repeats.mov", pixels = source + "/pixels.mov";
    testutil::WriteFileBytes(
        repeats, fixtures::OneChunkMovie(1024, 1024, std::vector<std::vector<uint8_t>>(4000, {7})));
    std::vector<std::vector<uint8_t>> changes;
    for (int i = 0; i < 300; ++i)
        changes.push_back(fixtures::OnePixelSample(i, i, 255, uint8_t(i), 9));
    testutil::WriteFileBytes(pixels, fixtures::OneChunkMovie(1024, 1024, changes));
    constexpr uint64_t kFrame = 1024 * 1024 * 3;
    for (const bool editable : {false, true}) {
        SCOPED_TRACE(editable ? "editable" : "read-only");
        uint64_t before = BytesWritten();
        ASSERT_TRUE(player.Open(repeats, false, editable, nullptr, false)) << player.GetOpenError();
        EXPECT_LT(BytesWritten() - before, uint64_t(16) << 20);
        ASSERT_EQ(player.GetFrameCount(), 4000);
        ASSERT_TRUE(player.SetCurrentFrame(3999, false, false));
        const plat::Dib& dib = player.GetFrameBuffer().GetBitmap();
        EXPECT_TRUE(
            std::all_of(dib.GetBits(), dib.GetBits() + dib.GetBitsSize(), [](uint8_t b) { return b == 0; }));
        ASSERT_TRUE(player.Close(false));

        before = BytesWritten();
        EXPECT_FALSE(player.Open(pixels, false, editable, nullptr, false));
        EXPECT_LT(BytesWritten() - before, 4096u) << "nothing of the frames is written";
        EXPECT_TRUE(player.IsOpenRefused());
        const std::string& said = player.GetOpenError();
        const std::string reason =
            "The movie \"" + pixels + "\" could not be imported: No space left on device: the folder \"";
        EXPECT_EQ(said.rfind(reason, 0), 0u) << said;
        // A frame for each sample in the playback copy, and a record; the compressed working copy
        // asks its header and index first, each block once it is compressed.
        EXPECT_NE(said.find(editable ? " need " : " needs "), std::string::npos) << said;
        EXPECT_GE(std::stoull(said.substr(said.rfind(' ') + 1)), 300 * kFrame + 300 * 52) << said;
        EXPECT_EQ(animtest::FolderDiskBytes(small, ".afd"), 0u);
    }
}

// Seeded "rle " movies of a small picture whose samples paint it whole (one colour, or noise LZ4
// cannot shrink), change one pixel, or change nothing (fewer than 8 bytes, 8 to 10 bytes, a
// header that names no lines, a line of a skip and its end, a pixel or the whole picture painted
// as it is), a chunk each or all in one chunk, opened read-only and editable: the player shows,
// frame by frame, the picture the test paints itself, and the open writes and takes at most a
// frame for each sample that changes the picture (by the test's pictures), one frame more and
// the index, in each copy. The editable open saved plainly and compacted opens again as a saved
// file with the same pictures.
TEST_F(AnimationControlTest, GeneratedMoviesOpenWithTheirPicturesWithinTheirPlan)
{
    std::mt19937 gen{1301};
    const std::string source = testutil::MakeTempDir("generatedmovies") + "/movie.mov";
    const std::string saves = testutil::MakeTempDir("generatedsaves");
    for (int round = 0; round < 30; ++round) {
        const int w = 1 + int(gen() % 300), h = 1 + int(gen() % 40);
        const bool oneChunk = gen() % 2 == 0;
        const size_t count = 1 + gen() % 80;
        std::vector<uint32_t> picture(size_t(w) * size_t(h), 0);
        std::vector<std::vector<uint32_t>> expected;
        std::vector<std::vector<uint8_t>> samples;
        uint64_t changing = 0;
        for (size_t i = 0; i < count; ++i) {
            const uint8_t r = uint8_t(gen()), g = uint8_t(gen()), b = uint8_t(gen());
            const uint32_t colour = (uint32_t(r) << 16) | (uint32_t(g) << 8) | b;
            const std::vector<uint32_t> was = picture;
            switch (gen() % 9) {
            case 5: {
                // A whole picture of noise, which LZ4 cannot shrink, or the picture as it is.
                const bool same = gen() % 2 == 0;
                if (!same)
                    for (uint32_t& c : picture)
                        c = gen() & 0xFFFFFF;
                samples.push_back(fixtures::PictureSample(w, h, picture, gen() % 2 == 0));
                break;
            }
            case 6: {
                // A pixel painted with the colour it has.
                const int x = int(gen() % uint32_t(std::min(w, 254))), y = int(gen() % uint32_t(h));
                const uint32_t c = picture[size_t(y) * size_t(w) + size_t(x)];
                samples.push_back(
                    fixtures::OnePixelSample(x, y, uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)));
                break;
            }
            case 7:
                samples.push_back(fixtures::ShortSample(8 + gen() % 3));
                break;
            case 8:
                samples.push_back(
                    fixtures::SkipOnlySample(int(gen() % uint32_t(h)), uint8_t(1 + gen() % 200)));
                break;
            case 0:
                // The codec's runs are at most 128 pixels long: a wide picture is painted by pixels.
                if (w <= 128) {
                    samples.push_back(fixtures::SolidSample(w, h, r, g, b, gen() % 2 == 0));
                    std::fill(picture.begin(), picture.end(), colour);
                    break;
                }
                [[fallthrough]];
            case 1: {
                const int x = int(gen() % uint32_t(std::min(w, 254))), y = int(gen() % uint32_t(h));
                samples.push_back(fixtures::OnePixelSample(x, y, r, g, b));
                picture[size_t(y) * size_t(w) + size_t(x)] = colour;
                break;
            }
            case 2:
                samples.push_back(oneChunk ? std::vector<uint8_t>{uint8_t(gen())}
                                           : std::vector<uint8_t>{0, 0, 0, uint8_t(gen() % 8)});
                break;
            default:
                samples.push_back(fixtures::NoLinesSample());
                break;
            }
            // Whether a sample changes the picture is the test's own pictures' answer.
            changing += picture != was ? 1 : 0;
            expected.push_back(picture);
        }
        testutil::WriteFileBytes(source, oneChunk ? fixtures::OneChunkMovie(w, h, samples)
                                                  : fixtures::Movie(w, h, samples, false));
        const uint64_t frameBytes = uint64_t((3 * w + 3) / 4 * 4) * uint64_t(h);
        // Each copy: its header and two empty indexes, its blocks and its index; in pages.
        const uint64_t bar =
            (20 + 2 * 24 + (changing + 1) * frameBytes + 24 + count * 52 + 4095) / 4096 * 4096;
        for (const bool editable : {false, true}) {
            SCOPED_TRACE(std::to_string(round) + ": " + std::to_string(w) + " x " + std::to_string(h) + ", " +
                         std::to_string(count) + " samples, " + std::to_string(changing) + " changing, " +
                         (oneChunk ? "in one chunk, " : "a chunk each, ") +
                         (editable ? "editable" : "read-only"));
            const uint64_t copies = editable ? 2 : 1;
            const uint64_t before = BytesWritten();
            ASSERT_TRUE(control->Open(source, false, editable, nullptr, false)) << control->GetOpenError();
            EXPECT_LE(BytesWritten() - before, copies * bar);
            EXPECT_LE(animtest::CopiesTake(dir, 4096), copies * bar);
            ASSERT_EQ(control->GetFrameCount(), int(count));
            for (size_t i = 0; i < count; ++i) {
                ASSERT_TRUE(control->SetCurrentFrame(int(i), false, false)) << i;
                const plat::Dib& dib = control->GetFrameBuffer().GetBitmap();
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x) {
                        const uint8_t* p = dib.GetLine(y) + 3 * x;
                        ASSERT_EQ((uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0],
                                  expected[i][size_t(y) * size_t(w) + size_t(x)])
                            << "frame " << i << " at " << x << ", " << y;
                    }
            }
            // Saved plainly and compacted, the working copy opens again as a saved file.
            for (const bool compact : {false, true}) {
                if (!editable)
                    break;
                SCOPED_TRACE(compact ? "saved compacted" : "saved");
                const std::string saved = saves + (compact ? "/compact.afd" : "/plain.afd");
                ASSERT_TRUE(control->Save(saved, compact, nullptr)) << control->GetSaveError();
                EXPECT_LE(std::filesystem::file_size(saved), bar);
                testutil::OffTheWindowThread([&] {
                    CAnimationFrameFile file;
                    ASSERT_TRUE(file.Open(saved, false)) << file.GetError();
                    ASSERT_EQ(file.GetFrameCount(), int(count));
                    CAnimationFrame frame;
                    ASSERT_TRUE(frame.CreateFromFormat(file.GetFormat(), 0));
                    for (size_t i = 0; i < count; ++i) {
                        ASSERT_TRUE(file.ReadFrame(int(i), frame)) << i;
                        for (int y = 0; y < h; ++y)
                            for (int x = 0; x < w; ++x) {
                                const uint8_t* p = frame.GetBitmap().GetLine(y) + 3 * x;
                                ASSERT_EQ((uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0],
                                          expected[i][size_t(y) * size_t(w) + size_t(x)])
                                    << "frame " << i << " at " << x << ", " << y;
                            }
                    }
                });
            }
            ASSERT_TRUE(control->Close(false));
        }
    }
}

// The room asked of the work folder is the room the copies take: the frames that decode and
// a record for each frame. In a work folder of 8 MiB (a file system of this test's own), four
// frames of 4 MiB that decode are refused before a byte is written, with all the room they
// need; ten frames of 16 MiB, each twice the folder, whose random LZ4 blocks decode to nothing
// open, as their copy is a few records.
TEST_F(AnimationControlTest, TheRoomAskedOfTheWorkFolderIsWhatTheCopiesTake)
{
    const std::string small = testutil::MakeTempDir("small");
    // The mount is seen by this thread only.
    const testutil::SmallFolder mounted(small, uint64_t(8 << 20));
    REQUIRE_RIGHT(mounted.Mounted(), mounted.Reason());
    ASSERT_TRUE(control->InitialiseWithFolder(small));
    const std::string source = testutil::MakeTempDir("roomy");
    const std::string path = source + "/frames.afd";
    constexpr uint32_t kFrame = 1024 * 1024 * 4;

    // Four frames of one grey: LZ4 blocks of a few kilobytes that decode to 16 MiB in all.
    {
        std::vector<char> grey(kFrame, 9);
        std::vector<char> block(size_t(LZ4_compressBound(int(kFrame))), 0);
        const int n = LZ4_compress_default(grey.data(), block.data(), int(kFrame), int(block.size()));
        ASSERT_GT(n, 0);
        std::vector<uint8_t> data;
        std::vector<TBlock> blocks;
        for (int i = 0; i < 4; ++i) {
            blocks.push_back({20 + data.size(), uint32_t(n), 1});
            data.insert(data.end(), block.begin(), block.begin() + n);
        }
        WriteMiBFrames(path, data, blocks);
    }
    struct statvfs room {};
    ASSERT_EQ(::statvfs(small.c_str(), &room), 0);
    ASSERT_LT(uint64_t(room.f_bavail) * room.f_frsize, 4ull * kFrame);
    const uint64_t fileBytes = std::filesystem::file_size(path);
    for (const bool editable : {false, true}) {
        SCOPED_TRACE(editable ? "editable" : "read-only");
        const uint64_t before = BytesWritten();
        EXPECT_FALSE(control->Open(path, false, editable, nullptr, false));
        EXPECT_LT(BytesWritten() - before, 4096u) << "nothing of the frames is written";
        EXPECT_TRUE(control->IsOpenRefused());
        const std::string& said = control->GetOpenError();
        EXPECT_EQ(said.rfind("The temporary folder \"" + small + "\" has ", 0), 0u) << said;
        const std::string needs = " bytes free; the animation \"" + path + "\" needs ";
        const size_t at = said.find(needs);
        ASSERT_NE(at, std::string::npos) << said;
        // The four frames' pixels, a record each and (editable) the working copy.
        const uint64_t needed = std::stoull(said.substr(at + needs.size()));
        EXPECT_GE(needed, 4ull * kFrame + 4 * 52 + (editable ? fileBytes : 0)) << said;
        EXPECT_LE(needed, 4ull * kFrame + 4 * 52 + (editable ? fileBytes : 0) + 8192) << said;
        EXPECT_EQ(FolderBytes(small), 0u);
    }

    // Ten frames of random LZ4 blocks of 70 000 bytes: each may hold its 16 MiB frame by its
    // length (70 000 x 255 bytes are more than 16 MiB) and none decodes.
    std::vector<uint8_t> noise(10 * 70000);
    std::mt19937 gen{3};
    for (uint8_t& b : noise)
        b = uint8_t(gen());
    std::vector<TBlock> blocks;
    for (uint64_t i = 0; i < 10; ++i)
        blocks.push_back({20 + i * 70000, 70000, 1});
    WriteFrameFile(path, 2048, 2048, 0, noise, blocks);
    for (const bool editable : {false, true}) {
        SCOPED_TRACE(editable ? "editable" : "read-only");
        ASSERT_TRUE(control->Open(path, false, editable, nullptr, false)) << control->GetOpenError();
        EXPECT_EQ(control->GetFrameCount(), 10);
        EXPECT_EQ(control->GetUnreadableFrameCount(), 10);
        ASSERT_TRUE(control->Close(false));
    }
}

// A closed animation gives its copies' room back at the close, not at the next open: in a work
// folder of 16 MiB (a file system of this test's own), whose room takes one playback copy of ten
// 1 MiB frames and not two, a second animation opens once the first, its frame shown, is closed.
TEST_F(AnimationControlTest, AClosedAnimationGivesItsCopysRoomBackAtTheClose)
{
    const std::string small = testutil::MakeTempDir("small");
    // The mount is seen by this thread only, and by the threads it starts.
    const testutil::SmallFolder mounted(small, uint64_t(16) << 20);
    REQUIRE_RIGHT(mounted.Mounted(), mounted.Reason());
    ASSERT_TRUE(control->InitialiseWithFolder(small));
    const auto freeBytes = [&] {
        struct statvfs room {};
        EXPECT_EQ(::statvfs(small.c_str(), &room), 0);
        return uint64_t(room.f_bavail) * room.f_frsize;
    };
    constexpr uint64_t kCopy = 10ull << 20;
    const uint64_t empty = freeBytes();
    ASSERT_GT(empty, kCopy);
    ASSERT_LT(empty, 2 * kCopy);
    const std::string first = MakeAnimation(testutil::MakeTempDir("first"), 10, 1425391500, 512, 512);
    const std::string second = MakeAnimation(testutil::MakeTempDir("second"), 10, 1425391500, 512, 512);
    for (const bool editable : {false, true}) {
        SCOPED_TRACE(editable ? "editable" : "read-only");
        ASSERT_TRUE(control->Open(first, false, editable, nullptr, false)) << control->GetOpenError();
        ASSERT_TRUE(WaitFor([&] { return control->GetShownFrame() == 0; }, kEventBoundMs));
        EXPECT_LT(freeBytes(), empty - kCopy);
        ASSERT_TRUE(control->Close(false));
        EXPECT_EQ(freeBytes(), empty);
        ASSERT_TRUE(control->Open(second, false, editable, nullptr, false)) << control->GetOpenError();
        ASSERT_TRUE(WaitFor([&] { return control->GetShownFrame() == 0; }, kEventBoundMs));
        ASSERT_TRUE(control->Close(false));
    }
}

// A compact save replaces the working copy only by renaming a whole copy made in the work
// folder: a save that fails on that rename, or on the room of the work folder, leaves the working
// copy whole and in use, and a later save succeeds. The frames are noise, which LZ4 makes
// larger; the work folder is a file system of this test's own whose room is then filled, so
// the compact copy of more than 2 MiB finds none.
TEST_F(AnimationControlTest, AFailedSaveLeavesTheWorkingCopyWholeAndALaterSaveSucceeds)
{
    const std::string small = testutil::MakeTempDir("small");
    // The mount is seen by this thread only.
    const testutil::SmallFolder mounted(small, uint64_t(16 << 20));
    REQUIRE_RIGHT(mounted.Mounted(), mounted.Reason());
    ASSERT_TRUE(control->InitialiseWithFolder(small));
    const std::string roomy = testutil::MakeTempDir("roomy");
    constexpr int kSide = 256, kFrames = 9;
    std::vector<std::vector<uint8_t>> pixels;
    testutil::OffTheWindowThread([&] {
        CAnimationFrameFile file;
        ASSERT_TRUE(file.Open(roomy + "/noise.afd", true));
        std::mt19937 gen{5};
        for (int i = 0; i < kFrames; ++i) {
            CAnimationFrame frame;
            ASSERT_TRUE(frame.Create(kSide, kSide, false, 32, 0));
            plat::Dib& bitmap = frame.GetBitmap();
            for (size_t k = 0; k < bitmap.GetBitsSize(); ++k)
                bitmap.GetBits()[k] = uint8_t(gen());
            pixels.emplace_back(bitmap.GetBits(), bitmap.GetBits() + bitmap.GetBitsSize());
            frame.SetTime(1425391500 + 600 * i, 0);
            frame.NewId();
            ASSERT_GE(file.AddFrame(frame, 0, 0, false), 0);
        }
        ASSERT_TRUE(file.Close(true));
    });
    ASSERT_TRUE(control->Open(roomy + "/noise.afd", false, true, nullptr, false)) << control->GetOpenError();
    const std::string working = control->GetFilePath();
    ASSERT_EQ(working.rfind(small + "/", 0), 0u) << working;
    const std::string whole = testutil::ReadFileText(working);
    auto names = [&] {
        std::set<std::string> found;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(small))
            found.insert(entry.path().string());
        return found;
    };
    const std::set<std::string> copies = names();

    // The work folder full: its last free bytes taken by a file of the test's.
    const std::string filler = small + "/filler";
    {
        const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const std::vector<char> chunk(4096, 1);
        while (::write(fd, chunk.data(), chunk.size()) > 0) {
        }
        EXPECT_EQ(errno, ENOSPC);
        ::close(fd);
    }
    EXPECT_FALSE(control->Save(roomy + "/full.afd", true));
    EXPECT_NE(control->GetSaveError().find(std::strerror(ENOSPC)), std::string::npos)
        << control->GetSaveError();
    EXPECT_FALSE(std::filesystem::exists(roomy + "/full.afd"));
    EXPECT_TRUE(testutil::ReadFileText(working) == whole);
    std::set<std::string> left = names();
    left.erase(filler);
    EXPECT_EQ(left, copies);
    std::filesystem::remove(filler);

    // Room made, the rename of the whole copy over the working copy fails.
    plat::SetRenameFaultForTests([&](const std::string& to) { return to == working ? EIO : 0; });
    const bool renamed = control->Save(roomy + "/renamed.afd", true);
    plat::SetRenameFaultForTests(nullptr);
    EXPECT_FALSE(renamed);
    EXPECT_NE(control->GetSaveError().find(working), std::string::npos) << control->GetSaveError();
    EXPECT_FALSE(std::filesystem::exists(roomy + "/renamed.afd"));
    EXPECT_TRUE(testutil::ReadFileText(working) == whole);
    EXPECT_EQ(names(), copies);

    // The working copy is edited and saved, and becomes the compact copy.
    ASSERT_TRUE(control->RemoveFrame(2, true));
    const std::string saved = roomy + "/saved.afd";
    ASSERT_TRUE(control->Save(saved, true)) << control->GetSaveError();
    EXPECT_TRUE(testutil::ReadFileText(working) == testutil::ReadFileText(saved));
    testutil::OffTheWindowThread([&] {
        CAnimationFrameFile file;
        ASSERT_TRUE(file.Open(saved, false));
        ASSERT_EQ(file.GetFrameCount(), kFrames - 1);
        CAnimationFrame frame;
        ASSERT_TRUE(frame.CreateToReadInto(file.GetFormat()));
        for (int i = 0; i < kFrames - 1; ++i) {
            ASSERT_TRUE(file.ReadFrame(i, frame)) << i;
            const std::vector<uint8_t>& expected = pixels[size_t(i < 2 ? i : i + 1)];
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), frame.GetBitmap().GetBits())) << i;
        }
    });
    EXPECT_EQ(control->GetFrameCount(), kFrames - 1);
}

namespace {

// The most memory this process has held since the last call, in bytes (the kernel's peak of
// the resident set, set back to what is resident now).
uint64_t PeakResidentBytesSinceLastAsked()
{
    const std::string status = testutil::ReadFileText("/proc/self/status");
    const size_t at = status.find("VmHWM:");
    const uint64_t kib = at == std::string::npos ? 0 : std::stoull(status.substr(at + 6));
    std::FILE* reset = std::fopen("/proc/self/clear_refs", "w");
    if (reset) {
        std::fputs("5", reset);
        std::fclose(reset);
    }
    return kib * 1024;
}

} // namespace

// A frame that cannot be read is shown black from the one display buffer the frames are read
// into, filled once: an animation whose first frame of 64 MiB cannot be read holds about that
// frame, not a frame to read into beside a frame to show and a black one to swap in.
TEST_F(AnimationControlTest, TheDisplayBufferIsMadeAndFilledOnce)
{
    const std::string path = testutil::MakeTempDir("large") + "/frames.afd";
    constexpr uint64_t kFrame = uint64_t(4096) * 4096 * 4;
    WriteOneUndecodableFrame(path, 4096, 4096);
    testutil::FileSizeLimit limit(64u << 20);
    PeakResidentBytesSinceLastAsked();
    const std::string status = testutil::ReadFileText("/proc/self/status");
    const uint64_t resident = std::stoull(status.substr(status.find("VmRSS:") + 6)) * 1024;
    ASSERT_TRUE(control->Open(path, false, false, nullptr, false)) << control->GetOpenError();
    EXPECT_EQ(control->GetUnreadableFrameCount(), 1);
    EXPECT_EQ(ShownGrey(*control), 0);
    // The frame and a half more for what else the open holds: never two frames. The thread
    // sanitizer's shadow of every byte touched counts in the resident size (twice the frame and
    // more), so only the other builds can weigh it.
    if (!kThreadSanitizer) {
        EXPECT_LT(PeakResidentBytesSinceLastAsked() - resident, kFrame + kFrame / 2);
    }
    ASSERT_TRUE(control->Close(false));
}

// Opening an animation of gibibyte frames shows its progress all along, and Cancel ends it even
// at the last report of the copy, with nothing left in the work folder. The frame on show is made
// black beside the window's thread, not in the open.
TEST_F(AnimationControlTest, AnOpenOfLargeFramesReportsProgressAndCanBeCancelledAnywhere)
{
    const std::string path = testutil::MakeTempDir("huge") + "/frames.afd";
    WriteOneUndecodableFrame(path, 16384, 16384);
    testutil::FileSizeLimit limit(64u << 20);
    struct CancelLate : plat::IProgressNotification {
        std::vector<double> seen;
        void OnProgress(double fraction) override { seen.push_back(fraction); }
        // Cancelled once the frames are copied.
        bool IsCancelled() override { return !seen.empty() && seen.back() >= 0.9 && seen.back() < 1; }
    } progress;
    EXPECT_FALSE(control->Open(path, false, false, &progress, false));
    EXPECT_EQ(control->GetOpenError(), "Cancelled");
    EXPECT_TRUE(control->IsOpenRefused());
    EXPECT_FALSE(control->HasAnimation());
    EXPECT_EQ(FolderBytes(dir), 0u);
    ASSERT_FALSE(progress.seen.empty());
    EXPECT_EQ(progress.seen.back(), 0.9) << "ended at the first report after the copy";
}

// A frame of a gibibyte that decodes (one LZ4 block of a black 16384 x 16384 frame, as the
// program writes such a frame) is decoded and then written on a thread beside the window's, which
// serves its events and reports progress all along. Each step waits, once it has begun, until
// the window's event loop has run a timer of this test twice: a step run on the window's thread,
// or one that thread waits for without serving its events, never sees that. The control is not
// entered from those events while a step runs: a setting changed there is refused. A Cancel
// given while the decode runs ends the open after it: the frame is never written and the work
// folder is left empty.
TEST_F(AnimationControlTest, ALargeFrameIsDecodedAndWrittenWhileTheWindowsEventsAreServed)
{
    const std::string path = testutil::MakeTempDir("huge") + "/frames.afd";
    constexpr uint32_t kFrame = 16384u * 16384u * 4u;
    const std::vector<uint8_t> block = fixtures::ZeroLz4Block(kFrame);
    WriteFrameFile(path, 16384, 16384, 0, block, {{20, uint32_t(block.size()), 1}});

    std::mutex mutex;
    std::condition_variable served;
    int ticks = 0, enteredWhileBusy = 0, askedWhileBusy = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (control->IsBusy()) {
            ++askedWhileBusy;
            enteredWhileBusy += control->SetShowCaption(!control->GetShowCaption(), false) ? 1 : 0;
        }
        std::lock_guard<std::mutex> hold(mutex);
        ++ticks;
        served.notify_all();
    });
    timer.start(0);
    // The progress of a window: each question about Cancel serves the window's events.
    struct Served : plat::IProgressNotification {
        std::atomic<int> reports{0};
        std::atomic<bool> cancel{false};
        void OnProgress(double) override { ++reports; }
        bool IsCancelled() override
        {
            QCoreApplication::processEvents();
            return cancel;
        }
    };
    const std::thread::id window = std::this_thread::get_id();
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancelled in the decode" : "opened");
        Served progress;
        int steps = 0, onWindowsThread = 0, unserved = 0, unreported = 0;
        CAnimationControl::SetStepHookForTests([&] {
            ++steps;
            if (std::this_thread::get_id() == window) {
                ++onWindowsThread;
                return;
            }
            // The buffer is made, the frame decoded, then written.
            if (cancel && steps == 2)
                progress.cancel = true;
            const int reports = progress.reports;
            std::unique_lock<std::mutex> hold(mutex);
            const int from = ticks;
            // A bound against a hang only: the wait ends when the window's thread serves.
            if (!served.wait_for(hold, std::chrono::milliseconds(kEventBoundMs),
                                 [&] { return ticks >= from + 2; }))
                ++unserved;
            if (progress.reports <= reports)
                ++unreported;
        });
        const bool opened = control->Open(path, false, false, &progress, false);
        CAnimationControl::SetStepHookForTests(nullptr);
        EXPECT_EQ(onWindowsThread, 0);
        EXPECT_EQ(unserved, 0);
        EXPECT_EQ(unreported, 0);
        if (cancel) {
            EXPECT_FALSE(opened);
            EXPECT_EQ(control->GetOpenError(), "Cancelled");
            EXPECT_EQ(steps, 2) << "the frame was written after the Cancel";
            EXPECT_FALSE(control->HasAnimation());
            EXPECT_EQ(FolderBytes(dir), 0u);
        } else {
            ASSERT_TRUE(opened) << control->GetOpenError();
            EXPECT_EQ(steps, 3);
            EXPECT_EQ(control->GetFrameCount(), 1);
            EXPECT_EQ(control->GetUnreadableFrameCount(), 0);
            EXPECT_EQ(ShownGrey(*control), 0);
            ASSERT_TRUE(control->Close(false));
        }
    }
    EXPECT_GT(askedWhileBusy, 0);
    EXPECT_EQ(enteredWhileBusy, 0);
}

// Players of one process share their copy folder, and each open makes its copies there under
// names of its own: a name that an earlier copy took must never be made again, or that copy's
// file is replaced under its player (seen when a second animation was opened within a second
// or two of the first).
TEST_F(AnimationControlTest, PlayersOfOneProcessNeverShareACopy)
{
    auto copies = [&] {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("BAC", 0) == 0 && entry.path().extension() == ".afd")
                names.insert(entry.path().string());
        }
        return names;
    };
    const std::string other = testutil::MakeTempDir("player-other");
    std::vector<std::unique_ptr<CAnimationControl>> players;
    for (int n = 2; n <= 4; ++n) {
        SCOPED_TRACE(n);
        players.push_back(std::make_unique<CAnimationControl>());
        ASSERT_TRUE(players.back()->InitialiseWithFolder(dir));
        ASSERT_TRUE(players.back()->Open(MakeAnimation(other, n), false, true, nullptr, false));
        // Two copies (working and playback) for each open animation, none shared.
        EXPECT_EQ(copies().size(), 2 * players.size());
    }
    for (size_t i = 0; i < players.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(players[i]->GetFrameCount(), int(i) + 2);
        ASSERT_TRUE(players[i]->SetCurrentFrame(int(i) + 1, false, false));
        EXPECT_EQ(ShownGrey(*players[i]), 10 * (int(i) + 1));
    }
}

namespace {

using animtest::FolderDiskBytes;

// Leaves every page of zeros of the file a hole, as `fallocate --dig-holes` does; false when
// the file system keeps no holes.
bool DigHoles(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    ::fstat(fd, &st);
    const uint64_t before = uint64_t(st.st_blocks);
    std::vector<char> page(4096), zeros(4096, 0);
    for (off_t at = 0; ::pread(fd, page.data(), page.size(), at) == ssize_t(page.size()); at += 4096)
        if (page == zeros && ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, at, 4096) != 0)
            break;
    ::fstat(fd, &st);
    ::close(fd);
    return uint64_t(st.st_blocks) < before;
}

} // namespace

// A raw animation whose black frames the file system keeps as holes holds those frames: six
// raw frames of 4 MiB, three of them black, open after their pages of zeros are dug out as
// they did before, with the same frames, none unreadable, and the copies write no more than
// they did.
TEST_F(AnimationControlTest, ARawAnimationWhoseBlackFramesAreHolesOpensAsBefore)
{
    const std::string source = testutil::MakeTempDir("dug");
    const std::string path = source + "/frames.afd";
    testutil::OffTheWindowThread([&] {
        CAnimationFrameFile file;
        ASSERT_TRUE(file.Open(path, true));
        for (int i = 0; i < 6; ++i) {
            CAnimationFrame frame;
            ASSERT_TRUE(frame.Create(1024, 1024, false, 32, plat::COLORREF(0x010101 * (10 * i + 10))));
            // Black as zero bytes, which a file system may keep as holes: the middle one of the
            // three wholly.
            if (i >= 1 && i <= 3)
                std::memset(frame.GetBitmap().GetBits(), 0, frame.GetBitmap().GetBitsSize());
            frame.NewId();
            ASSERT_EQ(file.AddFrame(frame, 0, 0, false), i);
        }
        ASSERT_TRUE(file.Close(true));
    });
    const auto open = [&](bool editable, uint64_t& written, uint64_t& taken) {
        testutil::FileSizeLimit limit(64u << 20);
        const uint64_t before = BytesWritten();
        ASSERT_TRUE(control->Open(path, false, editable, nullptr, false)) << control->GetOpenError();
        written = BytesWritten() - before;
        taken = FolderDiskBytes(dir);
        EXPECT_EQ(control->GetFrameCount(), 6);
        EXPECT_EQ(control->GetUnreadableFrameCount(), 0);
        for (int i = 0; i < 6; ++i) {
            ASSERT_TRUE(control->SetCurrentFrame(i, false, false));
            EXPECT_EQ(ShownGrey(*control), i >= 1 && i <= 3 ? 0 : 10 * i + 10) << i;
        }
        ASSERT_TRUE(control->Close(false));
    };
    uint64_t written[2][2] = {}, taken[2][2] = {};
    for (const bool editable : {false, true})
        open(editable, written[0][editable], taken[0][editable]);
    REQUIRE_HOLES(DigHoles(path), source);
    struct stat dug {};
    ASSERT_EQ(::stat(path.c_str(), &dug), 0);
    for (const bool editable : {false, true}) {
        SCOPED_TRACE(editable ? "editable" : "read-only");
        open(editable, written[1][editable], taken[1][editable]);
        // The count is the whole process's: a wake-up of an event loop writes 8 bytes to its
        // event descriptor. A page is far below the 4 MiB of zeros a copy of the holes writes.
        EXPECT_LE(written[1][editable], written[0][editable] + 4096);
        EXPECT_LE(taken[1][editable], taken[0][editable]);
        // Each copy takes what the file stores, its pages of zeros left holes.
        EXPECT_LE(taken[1][editable], (editable ? 2 : 1) * uint64_t(dug.st_blocks) * 512 + (64u << 10));
    }
}

// Raw frames whose black frames lie only partly in holes: 100 raw 256 x 16 8-bit frames, noise
// and black alternating, 2 000 zero bytes after each block, every page of zeros dug out. A black
// frame there stays a raw record whose stored pages are copied where they are, and its zeros stay
// in what the copies may take: the file opens read-only and editable with its frames, and each
// copy takes no more than the file stores, a frame, and its header's and index's pages.
TEST_F(AnimationControlTest, RawFramesWhoseBlackFramesLiePartlyInHolesOpen)
{
    constexpr int kFrames = 100, kGap = 2000;
    constexpr uint64_t kFrame = 256 * 16;
    std::mt19937 gen{1354};
    fixtures::TAnimationLayout layout;
    layout.width = 256;
    layout.height = 16;
    layout.bitsPerPixel = 8;
    std::vector<uint8_t> data;
    std::vector<uint64_t> sums;
    for (int i = 0; i < kFrames; ++i) {
        std::vector<uint8_t> frame(kFrame, 0);
        if (i % 2 == 0)
            for (uint8_t& b : frame)
                b = uint8_t(1 + gen() % 255);
        CAnimationData d;
        d.offset = int64_t(20 + data.size());
        d.size = int32_t(kFrame);
        d.time = 1425391500 + 600 * int64_t(i);
        d.id.data1 = uint32_t(i + 1);
        layout.records.push_back(d);
        data.insert(data.end(), frame.begin(), frame.end());
        data.insert(data.end(), kGap, 0);
    }
    layout.indexOffset = 20 + data.size();
    layout.pieces.push_back({20, data});
    const std::string path = testutil::MakeTempDir("partly") + "/frames.afd";
    ASSERT_TRUE(fixtures::WriteAnimationFile(path, layout));
    REQUIRE_HOLES(DigHoles(path), path);
    struct stat dug {};
    ASSERT_EQ(::stat(path.c_str(), &dug), 0);
    const uint64_t index = 24 + kFrames * 52;
    for (const bool editable : {false, true}) {
        SCOPED_TRACE(editable ? "editable" : "read-only");
        ASSERT_TRUE(control->Open(path, false, editable, nullptr, false)) << control->GetOpenError();
        EXPECT_EQ(control->GetFrameCount(), kFrames);
        EXPECT_EQ(control->GetUnreadableFrameCount(), 0);
        for (int i : {0, 1, 2, 51, 98, 99}) {
            ASSERT_TRUE(control->SetCurrentFrame(i, false, false));
            const plat::Dib& dib = control->GetFrameBuffer().GetBitmap();
            const bool black = std::all_of(dib.GetBits(), dib.GetBits() + dib.GetBitsSize(),
                                           [](uint8_t b) { return b == 0; });
            EXPECT_EQ(black, i % 2 == 1) << i;
        }
        EXPECT_LE(FolderDiskBytes(dir), (editable ? 2 : 1) * (uint64_t(dug.st_blocks) * 512 + kFrame + 4096 +
                                                              (index + 4095) / 4096 * 4096));
        ASSERT_TRUE(control->Close(false));
    }
}

// Raw frames smaller than a page, stored one after the other, whose records run backwards or
// shuffled through their blocks, with pages of the data area left holes (every third one, every
// other one, all but one in four), so that most frames lie partly in a hole: every copy the
// player makes (the read-only open's playback copy, the editable open's working and playback
// copies, a plain save, Save As) takes no more than the file stores, a frame, and a page for the
// copy's header and its index, and the frames play as the test made them (zeros where the holes
// are). The figures of each copy are printed.
TEST_F(AnimationControlTest, FramesRunningBackwardsThroughHolesCopyWithinWhatTheFileStores)
{
    constexpr int kFrames = 1000, kWidth = 1000;
    constexpr uint64_t kFrame = kWidth * 4, kPage = 4096, kDataAt = 4096;
    // Where the temporary folder keeps no holes, a file system of the test's own that keeps them.
    std::string places = testutil::MakeTempDir("holes");
    std::unique_ptr<testutil::SmallFolder> mounted;
    if (!FolderKeepsHoles(places)) {
        mounted = std::make_unique<testutil::SmallFolder>(places, uint64_t(256) << 20);
        REQUIRE_RIGHT(mounted->Mounted(), mounted->Reason());
    }
    const std::string work = places + "/work", target = places + "/target";
    std::filesystem::create_directories(work);
    std::filesystem::create_directories(target);
    CAnimationControl player;
    ASSERT_TRUE(player.InitialiseWithFolder(work));
    std::mt19937 gen{1440};
    std::vector<std::vector<uint8_t>> frames(kFrames, std::vector<uint8_t>(kFrame));
    for (auto& frame : frames)
        for (uint8_t& b : frame)
            b = uint8_t(1 + gen() % 255);
    struct Holes {
        const char* name;
        int every, stored; // of each `every` pages of the data area, the first `stored` are stored
    };
    for (const Holes holes : {Holes{"every third page a hole", 3, 2}, Holes{"every other page a hole", 2, 1},
                              Holes{"one page in four stored", 4, 1}})
        for (const bool shuffled : {false, true}) {
            SCOPED_TRACE(std::string(holes.name) + (shuffled ? ", records shuffled" : ", records backwards"));
            // Record i names the block at slot[i]; the blocks lie one after the other.
            std::vector<int> slot(kFrames);
            for (int i = 0; i < kFrames; ++i)
                slot[size_t(i)] = kFrames - 1 - i;
            if (shuffled)
                std::shuffle(slot.begin(), slot.end(), gen);
            fixtures::TAnimationLayout layout;
            layout.width = kWidth;
            layout.height = 1;
            layout.dataStart = kDataAt;
            layout.indexOffset = kDataAt + kFrames * kFrame;
            std::vector<uint8_t> data;
            for (const auto& frame : frames)
                data.insert(data.end(), frame.begin(), frame.end());
            layout.pieces.push_back({kDataAt, data});
            for (int i = 0; i < kFrames; ++i) {
                CAnimationData d;
                d.offset = int64_t(kDataAt + uint64_t(slot[size_t(i)]) * kFrame);
                d.size = int32_t(kFrame);
                d.time = 1425391500 + 600 * int64_t(i);
                d.id.data1 = uint32_t(i + 1);
                layout.records.push_back(d);
            }
            const std::string source = places + "/frames.afd";
            ASSERT_TRUE(fixtures::WriteAnimationFile(source, layout));
            // The holes, and the frames as they read back through them.
            std::vector<std::vector<uint8_t>> expected = frames;
            {
                const int fd = ::open(source.c_str(), O_RDWR | O_CLOEXEC);
                ASSERT_GE(fd, 0);
                for (uint64_t page = kDataAt; page + kPage <= layout.indexOffset; page += kPage) {
                    if (int((page - kDataAt) / kPage % uint64_t(holes.every)) < holes.stored)
                        continue;
                    ASSERT_EQ(::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off_t(page),
                                          off_t(kPage)),
                              0);
                    for (uint64_t at = page; at < page + kPage; ++at) {
                        const uint64_t block = (at - kDataAt) / kFrame;
                        expected[block][(at - kDataAt) % kFrame] = 0;
                    }
                }
                ::close(fd);
            }
            std::vector<uint64_t> sums;
            for (int i = 0; i < kFrames; ++i) {
                const std::vector<uint8_t>& frame = expected[size_t(slot[size_t(i)])];
                sums.push_back(animtest::Checksum(frame.data(), frame.size()));
            }
            const uint64_t stored = animtest::DiskBytes(source);
            const uint64_t index = 24 + 52 * uint64_t(kFrames);
            const uint64_t bound = stored + kFrame + kPage + (index + kPage - 1) / kPage * kPage;
            std::string figures = std::string(holes.name) + (shuffled ? ", shuffled" : ", backwards") +
                                  ": the file stores " + std::to_string(stored) + " (bound " +
                                  std::to_string(bound) + ")";
            const auto within = [&](const char* copy, const std::string& path) {
                const uint64_t takes = animtest::DiskBytes(path);
                figures += std::string("; ") + copy + " " + std::to_string(takes);
                EXPECT_LE(takes, bound) << copy;
            };
            const auto plays = [&](CAnimationControl& control) {
                ASSERT_EQ(control.GetFrameCount(), kFrames);
                for (int i : {0, 1, kFrames / 2, kFrames - 1}) {
                    ASSERT_TRUE(control.SetCurrentFrame(i, false, false));
                    const plat::Dib& dib = control.GetFrameBuffer().GetBitmap();
                    EXPECT_EQ(animtest::Checksum(dib.GetBits(), dib.GetBitsSize()), sums[size_t(i)]) << i;
                }
            };
            ASSERT_TRUE(player.Open(source, false, false, nullptr, false)) << player.GetOpenError();
            plays(player);
            within("read-only playback copy", player.GetFilePath());
            ASSERT_TRUE(player.Close(false));
            ASSERT_TRUE(player.Open(source, false, true, nullptr, false)) << player.GetOpenError();
            plays(player);
            within("editable working copy", player.GetFilePath());
            within("editable playback copy", animtest::PlaybackCopy(player, work));
            ASSERT_TRUE(player.Save(target + "/saved.afd", false)) << player.GetSaveError();
            within("plain save", target + "/saved.afd");
            ASSERT_TRUE(player.Save(target + "/saved as.afd", true)) << player.GetSaveError();
            within("Save As", target + "/saved as.afd");
            ASSERT_TRUE(player.Close(false));
            for (const char* saved : {"/saved.afd", "/saved as.afd"}) {
                CAnimationControl reader;
                ASSERT_TRUE(reader.InitialiseWithFolder(work));
                ASSERT_TRUE(reader.Open(target + saved, false, false, nullptr, false))
                    << reader.GetOpenError();
                plays(reader);
                ASSERT_TRUE(reader.Close(false));
                std::filesystem::remove(target + saved);
            }
            std::printf("%s\n", figures.c_str());
        }
}

// An editable movie's copies ask the room of what they take: the playback copy a frame for each
// sample that changes the picture, the compressed working copy its header and index first and
// each block once it is compressed. 20 samples of one colour each of a 1024 x 768 picture (a raw
// copy of 45 MiB, a compressed one of kilobytes) open in a work folder of 64 MiB, which a bound of
// two raw copies refused; 15 of noise, which LZ4 cannot shrink, are refused there once a block
// finds no room, with the import's sentence, and leave no copy.
TEST_F(AnimationControlTest, AMoviesCopiesAskTheRoomOfWhatTheyTake)
{
    const std::string small = testutil::MakeTempDir("small");
    const testutil::SmallFolder mounted(small, uint64_t(64) << 20);
    REQUIRE_RIGHT(mounted.Mounted(), mounted.Reason());
    CAnimationControl player;
    ASSERT_TRUE(player.InitialiseWithFolder(small));
    constexpr int kWidth = 1024, kHeight = 768;
    const std::string source = testutil::MakeTempDir("roommovies");
    const std::string flat = source + "/flat.mov", noisy = source + "/noisy.mov";
    std::vector<std::vector<uint8_t>> samples;
    std::mt19937 gen{1352};
    for (int i = 0; i < 20; ++i) {
        std::vector<uint32_t> picture(size_t(kWidth) * kHeight, 0x010101u * uint32_t(10 + i));
        samples.push_back(fixtures::PictureSample(kWidth, kHeight, picture, false));
    }
    testutil::WriteFileBytes(flat, fixtures::Movie(kWidth, kHeight, samples, false));
    samples.clear();
    for (int i = 0; i < 15; ++i) {
        std::vector<uint32_t> picture(size_t(kWidth) * kHeight);
        for (uint32_t& c : picture)
            c = gen() & 0xFFFFFF;
        samples.push_back(fixtures::PictureSample(kWidth, kHeight, picture, false));
    }
    testutil::WriteFileBytes(noisy, fixtures::Movie(kWidth, kHeight, samples, false));
    samples = {};
    constexpr uint64_t kFrame = uint64_t(kWidth) * kHeight * 3;
    struct statvfs room {};
    ASSERT_EQ(::statvfs(small.c_str(), &room), 0);
    ASSERT_LT(uint64_t(room.f_bavail) * room.f_frsize, 2 * 20 * kFrame);

    ASSERT_TRUE(player.Open(flat, false, true, nullptr, false)) << player.GetOpenError();
    EXPECT_EQ(player.GetFrameCount(), 20);
    ASSERT_TRUE(player.SetCurrentFrame(19, false, false));
    const plat::Dib& dib = player.GetFrameBuffer().GetBitmap();
    EXPECT_EQ(dib.GetLine(kHeight - 1)[3 * (kWidth - 1)], 29);
    EXPECT_LE(FolderDiskBytes(small, ".afd"), 21 * kFrame + (1u << 20));
    ASSERT_TRUE(player.Close(false));

    EXPECT_FALSE(player.Open(noisy, false, true, nullptr, false));
    const std::string& said = player.GetOpenError();
    EXPECT_EQ(said.rfind("The movie \"" + noisy +
                             "\" could not be imported: No space left on device: the folder \"",
                         0),
              0u)
        << said;
    EXPECT_EQ(FolderDiskBytes(small, ".afd"), 0u);
}

namespace {

using animtest::Checksum;
using animtest::DiskBytes;
using animtest::ShownChecksums;

// The bytes of the file's 4 KiB pages that hold anything but zeros: all that a file system
// that keeps holes needs to store of it.
uint64_t NonZeroPageBytes(const std::string& path)
{
    const std::vector<uint8_t> bytes = testutil::ReadFileBytes(path);
    uint64_t n = 0;
    for (size_t at = 0; at < bytes.size(); at += 4096) {
        const auto end = bytes.begin() + std::ptrdiff_t(std::min(bytes.size(), at + 4096));
        if (std::any_of(bytes.begin() + std::ptrdiff_t(at), end, [](uint8_t b) { return b != 0; }))
            n += 4096;
    }
    return n;
}

// Whether a file of the folder takes nothing for a megabyte it was never written.
bool KeepsHoles(const std::string& folder)
{
    const std::string probe = folder + "/probe";
    const int fd = ::open(probe.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool written = ::pwrite(fd, "x", 1, 1 << 20) == 1;
    ::close(fd);
    const bool keeps = written && DiskBytes(probe) < (1u << 19);
    ::unlink(probe.c_str());
    return keeps;
}

enum class Black { frames, rows, none };

// Frame i of a table row, 512 x 256: a pattern of bytes that are never zero, with the black
// the row asks for as zero bytes: frames 1 to 4 wholly, or the top and bottom thirds of every
// frame's rows.
CAnimationFrame TableFrame(int bpp, Black black, int i)
{
    CAnimationFrame frame;
    EXPECT_TRUE(frame.Create(512, 256, false, bpp, 0));
    plat::Dib& dib = frame.GetBitmap();
    const int stride = dib.GetBytesPerLine();
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < stride; ++x) {
            const bool zero = (black == Black::frames && i >= 1 && i <= 4) ||
                              (black == Black::rows && (y < 86 || y >= 256 - 85));
            dib.GetBits()[size_t(y) * size_t(stride) + size_t(x)] =
                zero ? 0 : uint8_t(1 + (i * 37 + y * 11 + x) % 250);
        }
    frame.SetTime(1425391500 + 600 * i, 0);
    frame.NewId();
    return frame;
}

} // namespace

// Everything the player saves it opens again with the same frames. Raw animations of 8, 24 and
// 32 bits with black frames, with black rows over two thirds of every frame, without black,
// and an LZ4 one, each as written, as a `cp --sparse=always` copy and with its pages of zeros
// dug out as holes (`fallocate --dig-holes`): each opens read-only and editable with its frames
// (the copies of a sparse file sparse too), and after a plain save, a frame removed and saved
// as another file, saved over itself again, a frame added as the program adds one, saved and
// saved as another file, opens read-only and editable with the same frames, by checksum. A
// plain save keeps the pages of zeros holes.
TEST_F(AnimationControlTest, EverythingSavedOpensAgainWithTheSameFrames)
{
    REQUIRE_COMMANDS("cp", "fallocate");
    struct Row {
        const char* name;
        int bpp;
        Black black;
        bool lz4;
    };
    const Row rows[] = {
        {"8-bit, four black frames", 8, Black::frames, false},
        {"24-bit, four black frames", 24, Black::frames, false},
        {"32-bit, four black frames", 32, Black::frames, false},
        {"8-bit, black rows", 8, Black::rows, false},
        {"24-bit, black rows", 24, Black::rows, false},
        {"32-bit, no black", 32, Black::none, false},
        {"32-bit LZ4, four black frames", 32, Black::frames, true},
    };
    const std::string readerFolder = testutil::MakeTempDir("reader");
    std::unique_ptr<CAnimationControl> reader = std::make_unique<CAnimationControl>();
    ASSERT_TRUE(reader->InitialiseWithFolder(readerFolder));
    // The frames a saved file opens with, read-only and editable.
    const auto reopens = [&](const std::string& path, const std::vector<uint64_t>& expected) {
        for (const bool editable : {false, true}) {
            SCOPED_TRACE(path + (editable ? ", editable" : ", read-only"));
            ASSERT_TRUE(reader->Open(path, false, editable, nullptr, false)) << reader->GetOpenError();
            EXPECT_EQ(reader->GetUnreadableFrameCount(), 0);
            EXPECT_EQ(ShownChecksums(*reader), expected);
            ASSERT_TRUE(reader->Close(false));
        }
    };
    for (const Row& row : rows)
        for (const char* form : {"as written", "cp --sparse=always", "fallocate --dig-holes"}) {
            SCOPED_TRACE(std::string(row.name) + ", " + form);
            const std::string folder = testutil::MakeTempDir("saved");
            const std::string path = folder + "/frames.afd", written = folder + "/written.afd";
            std::vector<uint64_t> expected;
            testutil::OffTheWindowThread([&] {
                CAnimationFrameFile file;
                ASSERT_TRUE(file.Open(written, true));
                // One frame after the other, so that black rows of two frames make whole pages.
                ASSERT_TRUE(file.BeginBatch());
                for (int i = 0; i < 6; ++i) {
                    const CAnimationFrame frame = TableFrame(row.bpp, row.black, i);
                    expected.push_back(
                        Checksum(frame.GetBitmap().GetBits(), frame.GetBitmap().GetBitsSize()));
                    ASSERT_EQ(file.AddFrame(frame, 0, 0, row.lz4), i);
                }
                ASSERT_TRUE(file.Close(true));
            });
            std::string out;
            const std::string made =
                std::string(form) == "cp --sparse=always"
                    ? "cp --sparse=always " + written + " " + path
                    : "cp --sparse=never " + written + " " + path +
                          (std::string(form) == "fallocate --dig-holes" ? " && fallocate --dig-holes " + path
                                                                        : std::string());
            ASSERT_EQ(testutil::RunCommand(made + " 2>&1", &out), 0) << out;
            const bool keepsHoles = KeepsHoles(folder);
            for (const bool editable : {false, true}) {
                SCOPED_TRACE(editable ? "opened editable" : "opened read-only");
                ASSERT_TRUE(control->Open(path, false, editable, nullptr, false)) << control->GetOpenError();
                EXPECT_EQ(control->GetUnreadableFrameCount(), 0);
                EXPECT_EQ(ShownChecksums(*control), expected);
                if (!row.lz4) {
                    EXPECT_LE(FolderDiskBytes(dir), (editable ? 2 : 1) * DiskBytes(path) + (64u << 10));
                }
                ASSERT_TRUE(control->Close(false));
            }
            ASSERT_TRUE(control->Open(path, false, true, nullptr, false)) << control->GetOpenError();
            ASSERT_TRUE(control->Save(path, false)) << control->GetSaveError();
            reopens(path, expected);
            if (keepsHoles) {
                EXPECT_LE(DiskBytes(path), NonZeroPageBytes(path) + 8192) << "a plain save keeps holes";
            }
            ASSERT_TRUE(control->RemoveFrame(1, true));
            expected.erase(expected.begin() + 1);
            ASSERT_TRUE(control->Save(folder + "/removed.afd", true)) << control->GetSaveError();
            reopens(folder + "/removed.afd", expected);
            ASSERT_TRUE(control->Save(path, false)) << control->GetSaveError();
            reopens(path, expected);
            ASSERT_TRUE(control->Close(false));
            testutil::OffTheWindowThread([&] {
                CAnimationFrameFile file;
                ASSERT_TRUE(file.Open(path, true)) << file.GetError();
                const CAnimationFrame frame = TableFrame(row.bpp, Black::rows, 9);
                expected.push_back(Checksum(frame.GetBitmap().GetBits(), frame.GetBitmap().GetBitsSize()));
                ASSERT_EQ(file.AddFrame(frame, 0, 0, true), 5);
                ASSERT_TRUE(file.Close(true));
            });
            ASSERT_TRUE(control->Open(path, false, true, nullptr, false)) << control->GetOpenError();
            ASSERT_TRUE(control->Save(path, false)) << control->GetSaveError();
            reopens(path, expected);
            ASSERT_TRUE(control->Save(folder + "/added.afd", true)) << control->GetSaveError();
            reopens(folder + "/added.afd", expected);
            ASSERT_TRUE(control->Close(false));
            std::filesystem::remove_all(folder);
        }
}

// Raw frames half in holes (every other page of the file a hole) are copied within what the
// file stores and one frame: the copies keep the source's pages, so its holes stay holes
// though the copy's frames start elsewhere than the file's. The frames are the same.
TEST_F(AnimationControlTest, RawFramesHalfInHolesAreCopiedWithinWhatTheFileStores)
{
    constexpr uint64_t kFrame = 1024 * 1024 * 4;
    const std::string source = testutil::MakeTempDir("halves");
    const std::string path = source + "/frames.afd";
    std::vector<uint64_t> expected;
    {
        // The frames lie one after the other from byte 20; the bytes of the file's odd pages
        // are zeros.
        std::vector<uint8_t> data(6 * kFrame);
        std::vector<TBlock> blocks;
        for (uint64_t b = 0; b < data.size(); ++b) {
            const uint64_t at = 20 + b;
            data[b] = (at / 4096) % 2 ? 0 : uint8_t(1 + (at * 7) % 251);
        }
        for (uint64_t i = 0; i < 6; ++i) {
            blocks.push_back({20 + i * kFrame, uint32_t(kFrame), 0});
            expected.push_back(Checksum(data.data() + i * kFrame, kFrame));
        }
        WriteMiBFrames(path, data, blocks);
    }
    REQUIRE_HOLES(DigHoles(path), source);
    const uint64_t stored = DiskBytes(path);
    ASSERT_LT(stored, 6 * kFrame * 3 / 5);
    for (const bool editable : {false, true}) {
        SCOPED_TRACE(editable ? "editable" : "read-only");
        testutil::FileSizeLimit limit(64u << 20);
        const uint64_t before = BytesWritten();
        ASSERT_TRUE(control->Open(path, false, editable, nullptr, false)) << control->GetOpenError();
        const uint64_t written = BytesWritten() - before;
        // The working copy is the file; the playback copy its frames.
        EXPECT_LE(FolderDiskBytes(dir), (editable ? 2 : 1) * stored + kFrame);
        EXPECT_LE(written, (editable ? 2 : 1) * stored + kFrame);
        EXPECT_EQ(ShownChecksums(*control), expected);
        ASSERT_TRUE(control->Close(false));
    }
}

// Raw frames of 1 x 1 at 32 bits stored one after the other, their records from the last block
// to the first: kept at their source's place within a page, each frame of the playback copy
// would start a page of its own (32 MiB for 8 192 frames of four bytes, where the file stores
// 32 KiB of them). Each copy takes at most what the file stores and one frame, and the open fits
// a work folder of 8 MiB.
TEST_F(AnimationControlTest, RawFramesWhoseRecordsRunBackwardsAreCopiedWithinWhatTheFileStores)
{
    constexpr uint32_t kFrames = 8192, kFrame = 4;
    const std::string source = testutil::MakeTempDir("backwards");
    const std::string path = source + "/frames.afd";
    std::vector<uint8_t> data(size_t(kFrames) * kFrame);
    std::vector<TBlock> blocks;
    std::vector<uint64_t> expected;
    for (uint32_t i = 0; i < kFrames; ++i) {
        const uint32_t slot = kFrames - 1 - i;
        uint8_t* bits = data.data() + size_t(slot) * kFrame;
        bits[0] = uint8_t(1 + i % 251), bits[1] = uint8_t(i >> 8), bits[2] = 7, bits[3] = 0xFF;
        blocks.push_back({20 + uint64_t(slot) * kFrame, kFrame, 0});
        expected.push_back(Checksum(bits, kFrame));
    }
    WriteFrameFile(path, 1, 1, 0, data, blocks);
    const uint64_t stored = DiskBytes(path);
    const auto shows = [&](CAnimationControl& player) {
        ASSERT_EQ(player.GetFrameCount(), int(kFrames));
        for (const uint32_t i : {0u, 1u, 4095u, 4096u, kFrames - 1}) {
            ASSERT_TRUE(player.SetCurrentFrame(int(i), false, false));
            const plat::Dib& dib = player.GetFrameBuffer().GetBitmap();
            EXPECT_EQ(Checksum(dib.GetBits(), dib.GetBitsSize()), expected[i]) << i;
        }
    };
    for (const bool editable : {false, true}) {
        SCOPED_TRACE(editable ? "editable" : "read-only");
        const uint64_t copies = editable ? 2 : 1;
        testutil::FileSizeLimit limit(64u << 20);
        const uint64_t before = BytesWritten();
        ASSERT_TRUE(control->Open(path, false, editable, nullptr, false)) << control->GetOpenError();
        EXPECT_LE(BytesWritten() - before, copies * (stored + kFrame));
        // Beside the copies, the lock file of this process's folder of copies takes a page.
        EXPECT_LE(FolderDiskBytes(dir), copies * (stored + kFrame) + 4096);
        shows(*control);
        ASSERT_TRUE(control->Close(false));
    }
    const std::string small = testutil::MakeTempDir("small");
    const testutil::SmallFolder mounted(small, uint64_t(8) << 20);
    REQUIRE_RIGHT(mounted.Mounted(), mounted.Reason());
    CAnimationControl player;
    ASSERT_TRUE(player.InitialiseWithFolder(small));
    ASSERT_TRUE(player.Open(path, false, true, nullptr, false)) << player.GetOpenError();
    shows(player);
    ASSERT_TRUE(player.Close(false));
}

// Black frames kept as holes between stored ones (8 192 raw frames of 512 bytes, each followed by
// seven black frames that lie in a hole after them) never spread the stored frames over pages of
// their own: each copy the player makes (the read-only and editable open, a plain save, Save As)
// writes, and takes, at most the bytes the file stores (its frames, header and index) and one
// frame; each saved file shows the same frames.
TEST_F(AnimationControlTest, BlackFramesInHolesBetweenStoredOnesDoNotSpreadThem)
{
    constexpr uint32_t kStored = 8192, kBlackEach = 7, kRecords = kStored * (1 + kBlackEach);
    constexpr uint32_t kFrame = 16 * 8 * 4;
    const std::string source = testutil::MakeTempDir("interleaved");
    const std::string path = source + "/frames.afd";
    fixtures::TAnimationLayout layout;
    layout.width = 16;
    layout.height = 8;
    std::vector<uint8_t> frames(size_t(kStored) * kFrame);
    std::mt19937 gen{3};
    for (uint8_t& b : frames)
        b = uint8_t(1 + gen() % 255);
    layout.pieces.push_back({20, frames});
    const uint64_t holes = 20 + frames.size();
    layout.indexOffset = holes + uint64_t(kRecords - kStored) * kFrame;
    const std::vector<uint8_t> black(kFrame, 0);
    std::vector<uint64_t> expected;
    for (uint32_t i = 0, s = 0, h = 0; i < kRecords; ++i) {
        CAnimationData d;
        if (i % (1 + kBlackEach) == 0) {
            d.offset = int64_t(20 + uint64_t(s) * kFrame);
            expected.push_back(Checksum(frames.data() + size_t(s++) * kFrame, kFrame));
        } else {
            d.offset = int64_t(holes + uint64_t(h++) * kFrame);
            expected.push_back(Checksum(black.data(), kFrame));
        }
        d.size = int32_t(kFrame);
        d.compression = 0;
        d.time = 1425391500 + 600 * int64_t(i);
        d.id.data1 = i + 1;
        layout.records.push_back(d);
    }
    ASSERT_TRUE(fixtures::WriteAnimationFile(path, layout));
    // What the file stores, and what each copy may write and take: the pages of its header, the
    // frames the file stores and one frame, the pages of its index and the page where the index
    // starts within the frames' last.
    const uint64_t index = CAnimationTrailer::kFixedSize + uint64_t(CAnimationData::kSize) * kRecords;
    const uint64_t stored = 20 + frames.size() + index;
    const auto page = [](uint64_t n) { return (n + 4095) / 4096 * 4096; };
    const uint64_t bar = 4096 + page(frames.size()) + kFrame + page(index) + 4096;
    const uint64_t pages = bar;
    std::printf("The file stores %llu bytes (%llu on its disk); each copy may write %llu\n",
                (unsigned long long)stored, (unsigned long long)DiskBytes(path), (unsigned long long)bar);
    const auto shows = [&](CAnimationControl& player) {
        ASSERT_EQ(player.GetFrameCount(), int(kRecords));
        for (const uint32_t i : {0u, 1u, 7u, 8u, 9u, kRecords / 2, kRecords - 8, kRecords - 1}) {
            ASSERT_TRUE(player.SetCurrentFrame(int(i), false, false));
            const plat::Dib& dib = player.GetFrameBuffer().GetBitmap();
            EXPECT_EQ(Checksum(dib.GetBits(), dib.GetBitsSize()), expected[i]) << i;
        }
    };
    testutil::FileSizeLimit limit(64u << 20);
    for (const bool editable : {false, true}) {
        SCOPED_TRACE(editable ? "editable" : "read-only");
        const uint64_t copies = editable ? 2 : 1;
        const uint64_t before = BytesWritten();
        ASSERT_TRUE(control->Open(path, false, editable, nullptr, false)) << control->GetOpenError();
        const uint64_t written = BytesWritten() - before;
        std::printf("%s open: %llu bytes written, %llu taken\n", editable ? "Editable" : "Read-only",
                    (unsigned long long)written, (unsigned long long)FolderDiskBytes(dir, ".afd"));
        EXPECT_LE(written, copies * bar);
        EXPECT_LE(FolderDiskBytes(dir, ".afd"), copies * pages);
        shows(*control);
        if (editable)
            break;
        ASSERT_TRUE(control->Close(false));
    }
    const std::string target = testutil::MakeTempDir("saved");
    CAnimationControl reader;
    ASSERT_TRUE(reader.InitialiseWithFolder(testutil::MakeTempDir("reader")));
    for (const bool compact : {false, true}) {
        SCOPED_TRACE(compact ? "Save As" : "plain save");
        const std::string saved = target + (compact ? "/saved as.afd" : "/saved.afd");
        const uint64_t before = BytesWritten();
        ASSERT_TRUE(control->Save(saved, compact)) << control->GetSaveError();
        const uint64_t written = BytesWritten() - before;
        std::printf("%s: %llu bytes written, the file takes %llu\n", compact ? "Save As" : "Plain save",
                    (unsigned long long)written, (unsigned long long)DiskBytes(saved));
        // Save As writes its copy, then copies it over the working copy.
        EXPECT_LE(written, (compact ? 2 : 1) * bar);
        EXPECT_LE(DiskBytes(saved), pages);
        ASSERT_TRUE(reader.Open(saved, false, false, nullptr, false)) << reader.GetOpenError();
        shows(reader);
        ASSERT_TRUE(reader.Close(false));
    }
    ASSERT_TRUE(control->Close(false));
}

// Save As compresses, and asks the room of what it writes: ten compressible 1024 x 1024 32-bit
// frames (40 MiB raw) are saved into a folder of 16 MiB, which holds their compressed copy but
// not their raw one, and the copy holds the same frames.
TEST_F(AnimationControlTest, ACompressedSaveAsFitsWhereItsCompressedCopyFits)
{
    constexpr int kSide = 1024, kFrames = 10;
    const std::string roomy = testutil::MakeTempDir("roomy");
    std::vector<std::vector<uint8_t>> pixels;
    testutil::OffTheWindowThread([&] {
        CAnimationFrameFile file;
        ASSERT_TRUE(file.Open(roomy + "/frames.afd", true));
        for (int i = 0; i < kFrames; ++i) {
            CAnimationFrame frame;
            ASSERT_TRUE(frame.Create(kSide, kSide, false, 32, 0));
            plat::Dib& bitmap = frame.GetBitmap();
            // Bands of a grey that changes every 64 rows: LZ4 keeps a few bytes of each row.
            for (size_t k = 0; k < bitmap.GetBitsSize(); ++k)
                bitmap.GetBits()[k] = uint8_t(i * 20 + (k / (size_t(kSide) * 4 * 64)) * 3 + (k % 4));
            pixels.emplace_back(bitmap.GetBits(), bitmap.GetBits() + bitmap.GetBitsSize());
            frame.SetTime(1425391500 + 600 * i, 0);
            frame.NewId();
            ASSERT_GE(file.AddFrame(frame, 0, 0, false), 0);
        }
        ASSERT_TRUE(file.Close(true));
    });
    ASSERT_TRUE(control->Open(roomy + "/frames.afd", false, true, nullptr, false)) << control->GetOpenError();
    const std::string small = testutil::MakeTempDir("small");
    const testutil::SmallFolder mounted(small, uint64_t(16) << 20);
    REQUIRE_RIGHT(mounted.Mounted(), mounted.Reason());
    ASSERT_TRUE(control->Save(small + "/saved.afd", true)) << control->GetSaveError();
    std::printf("The compressed copy is %llu bytes\n",
                (unsigned long long)std::filesystem::file_size(small + "/saved.afd"));
    testutil::OffTheWindowThread([&] {
        CAnimationFrameFile saved;
        ASSERT_TRUE(saved.Open(small + "/saved.afd", false)) << saved.GetError();
        ASSERT_EQ(saved.GetFrameCount(), kFrames);
        CAnimationFrame frame;
        ASSERT_TRUE(frame.CreateToReadInto(saved.GetFormat()));
        for (int i = 0; i < kFrames; ++i) {
            ASSERT_TRUE(saved.ReadFrame(i, frame)) << saved.GetError();
            const plat::Dib& dib = frame.GetBitmap();
            EXPECT_TRUE(std::equal(dib.GetBits(), dib.GetBits() + dib.GetBitsSize(),
                                   pixels[size_t(i)].begin(), pixels[size_t(i)].end()))
                << i;
        }
        saved.Close(false);
    });
    ASSERT_TRUE(control->Close(false));
}

namespace {

// A file system of its own (ext4 made with the given options on a loop device of the given size),
// mounted at the folder for the calling thread only. Through bindfs, the folder is a FUSE mount
// of it that finds no holes (lseek answers none), while the file system below takes what it
// allocates: with clusters of 64 KiB, a folder that keeps no hole a small file could have.
// Nothing of it outlives the test program, however that ends: the loop device lets its file go
// once the mount goes (with the program's mount namespace), and bindfs runs in the foreground as
// a child that ends with the test.
class LoopFolder {
public:
    LoopFolder(const std::string& folder, const std::string& mke2fsOptions, uint64_t megabytes,
               bool throughBindfs = false)
        : m_folder(folder)
    {
        const std::string image = testutil::MakeTempDir("image") + "/fs.img";
        m_below = throughBindfs ? testutil::MakeTempDir("below") : folder;
        std::string out;
        if (testutil::RunCommand("truncate -s " + std::to_string(megabytes) + "M " + image +
                                     " && mke2fs -q -F -t ext4 " + mke2fsOptions + " " + image + " 2>&1",
                                 &out) != 0) {
            m_reason = "no ext4 file system (" + mke2fsOptions + ") could be made: " + out;
            return;
        }
        const int loop = AttachClearedOnLastClose(image);
        if (loop < 0) {
            m_reason = "no loop device: " + m_reason;
            return;
        }
        m_mounted = ::unshare(CLONE_NEWNS) == 0 &&
                    ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                    ::mount(m_device.c_str(), m_below.c_str(), "ext4", 0, nullptr) == 0;
        const int code = errno;
        // From here on the mount alone keeps the device.
        ::close(loop);
        if (!m_mounted) {
            m_reason = "the loop device could not be mounted: " + std::string(std::strerror(code));
            return;
        }
        if (throughBindfs && !MountThroughBindfs())
            m_reason = "bindfs could not mount " + m_below + " at " + folder + ": " + m_reason;
    }
    ~LoopFolder()
    {
        if (m_fuse)
            ::umount2(m_folder.c_str(), MNT_DETACH);
        if (m_bindfs > 0) {
            ::kill(m_bindfs, SIGTERM);
            ::waitpid(m_bindfs, nullptr, 0);
        }
        if (m_mounted)
            ::umount2(m_below.c_str(), MNT_DETACH);
    }
    bool Mounted() const { return m_mounted && (m_fuse || m_below == m_folder); }
    const std::string& Reason() const { return m_reason; }

private:
    // A free loop device on the image, which the system detaches when its last user closes it;
    // its descriptor, or -1 with the reason.
    int AttachClearedOnLastClose(const std::string& image)
    {
        const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
        const int backing = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
        int loop = -1;
        // Another program may take the free device first: then the next one.
        for (int tries = 0; loop < 0 && control >= 0 && backing >= 0 && tries < 16; ++tries) {
            const int number = ::ioctl(control, LOOP_CTL_GET_FREE);
            if (number < 0)
                break;
            m_device = "/dev/loop" + std::to_string(number);
            loop = ::open(m_device.c_str(), O_RDWR | O_CLOEXEC);
            if (loop < 0)
                continue;
            loop_config config{};
            config.fd = uint32_t(backing);
            config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
            if (::ioctl(loop, LOOP_CONFIGURE, &config) != 0) {
                m_reason = m_device + ": " + std::strerror(errno);
                ::close(loop);
                loop = -1;
            }
        }
        if (loop < 0 && m_reason.empty())
            m_reason = std::strerror(errno);
        if (backing >= 0)
            ::close(backing);
        if (control >= 0)
            ::close(control);
        return loop;
    }
    // bindfs in the foreground, in this thread's mount namespace: the mount is made once the
    // folder is on a file system of its own.
    bool MountThroughBindfs()
    {
        struct stat before {};
        if (::stat(m_folder.c_str(), &before) != 0) {
            m_reason = std::strerror(errno);
            return false;
        }
        const pid_t test = ::getpid();
        m_bindfs = ::fork();
        if (m_bindfs == 0) {
            testutil::EndWithTheTest(test);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execlp("bindfs", "bindfs", "-f", m_below.c_str(), m_folder.c_str(),
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        if (m_bindfs < 0) {
            m_reason = std::strerror(errno);
            return false;
        }
        // A bound against a hang only: the mount comes, or bindfs ends.
        for (int i = 0; i < 120000; ++i) {
            struct stat now {};
            if (::stat(m_folder.c_str(), &now) == 0 && now.st_dev != before.st_dev)
                return m_fuse = true;
            int status = 0;
            if (::waitpid(m_bindfs, &status, WNOHANG) == m_bindfs) {
                m_bindfs = -1;
                m_reason = "it ended with status " + std::to_string(status);
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        m_reason = "no mount after two minutes";
        return false;
    }

    std::string m_folder, m_below, m_device, m_reason;
    bool m_mounted = false, m_fuse = false;
    pid_t m_bindfs = -1;
};

// A file system of 1 KiB blocks.
class SmallBlockFolder : public LoopFolder {
public:
    explicit SmallBlockFolder(const std::string& folder) : LoopFolder(folder, "-b 1024", 64) {}
};

// A folder that keeps no holes: a file of it takes a cluster of 64 KiB for every byte it was
// written, and the program finds no hole in it either.
class NoHolesFolder : public LoopFolder {
public:
    static constexpr uint64_t kCluster = 65536;
    NoHolesFolder(const std::string& folder, uint64_t megabytes)
        : LoopFolder(folder, "-O bigalloc -C " + std::to_string(kCluster), megabytes, true)
    {
    }
};

} // namespace

// Raw frames on a file system of 1 KiB blocks whose every 4 KiB page holds one stored block and
// three of hole: no copy of 4 KiB pages can keep those holes, and each copy would take four
// times what the file stores. The open is refused before a byte is written, and says so.
TEST_F(AnimationControlTest, HolesSmallerThanAPageAreRefusedBeforeCopying)
{
    REQUIRE_COMMANDS("truncate", "mke2fs", "losetup");
    constexpr uint64_t kFrame = 1024 * 1024 * 4;
    const std::string source = testutil::MakeTempDir("kib");
    const SmallBlockFolder mounted(source);
    REQUIRE_RIGHT(mounted.Mounted(), mounted.Reason());
    const std::string path = source + "/frames.afd";
    {
        std::vector<uint8_t> data(6 * kFrame);
        std::vector<TBlock> blocks;
        for (uint64_t b = 0; b < data.size(); ++b) {
            const uint64_t at = 20 + b;
            data[b] = (at / 1024) % 4 ? 0 : uint8_t(1 + (at * 7) % 251);
        }
        for (uint64_t i = 0; i < 6; ++i)
            blocks.push_back({20 + i * kFrame, uint32_t(kFrame), 0});
        WriteMiBFrames(path, data, blocks);
    }
    // The blocks of zeros dug out; the test counts what stays stored.
    uint64_t kib = 0, pages = 0;
    {
        const std::vector<uint8_t> bytes = testutil::ReadFileBytes(path);
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        for (size_t at = 0; at < bytes.size(); at += 1024) {
            const auto end = bytes.begin() + std::ptrdiff_t(std::min(bytes.size(), at + 1024));
            if (std::any_of(bytes.begin() + std::ptrdiff_t(at), end, [](uint8_t b) { return b != 0; }))
                kib += uint64_t(end - (bytes.begin() + std::ptrdiff_t(at)));
            else
                ASSERT_EQ(::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off_t(at), 1024), 0);
        }
        ::close(fd);
        for (size_t at = 0; at < bytes.size(); at += 4096)
            pages += std::any_of(bytes.begin() + std::ptrdiff_t(at),
                                 bytes.begin() + std::ptrdiff_t(std::min(bytes.size(), at + 4096)),
                                 [](uint8_t b) { return b != 0; })
                         ? 4096
                         : 0;
    }
    // No copy takes more than the file is long.
    pages = std::min<uint64_t>(pages, std::filesystem::file_size(path));
    ASSERT_LT(DiskBytes(path), 6 * kFrame / 3);
    for (const bool editable : {false, true}) {
        SCOPED_TRACE(editable ? "editable" : "read-only");
        testutil::FileSizeLimit limit(64u << 20);
        const uint64_t before = BytesWritten();
        EXPECT_FALSE(control->Open(path, false, editable, nullptr, false));
        EXPECT_LT(BytesWritten() - before, 4096u) << "nothing of the frames is written";
        EXPECT_TRUE(control->IsOpenRefused());
        EXPECT_EQ(control->GetOpenError(), "The animation \"" + path + "\" stores " + std::to_string(kib) +
                                               " bytes between holes smaller than a page; each copy of it "
                                               "would take " +
                                               std::to_string(pages) + ".");
        EXPECT_EQ(FolderBytes(dir), 0u);
    }
}

// Where the work folder keeps no holes, the black frames a file keeps as holes take their bytes
// in the copies there, and the room asked before a byte is written counts them. The frames are
// raw, 32 KiB each from a page on, every other one black and dug out of the file as a hole; in
// the work folder every cluster of 64 KiB holds a stored byte of a copy, so no hole of a copy is
// kept. Editable, the working copy (as long as the file there) and the playback copy are refused,
// though with the stored bytes the working copy would fit: nothing of the frames is written, and
// the sentence names the room they take. Read-only, the playback copy of more frames than the
// folder has room for names one frame of zeros from all the black ones: it opens, writing the
// stored frames and that one.
TEST_F(AnimationControlTest, TheRoomAskedOfAWorkFolderThatKeepsNoHolesCountsTheHoles)
{
    REQUIRE_COMMANDS("truncate", "mke2fs", "losetup", "bindfs");
    const std::string work = testutil::MakeTempDir("noholes");
    const NoHolesFolder mounted(work, 24);
    REQUIRE_RIGHT(mounted.Mounted(), mounted.Reason());
    ASSERT_FALSE(FolderKeepsHoles(work)) << "the program takes " << work << " for a folder that keeps holes";
    ASSERT_TRUE(control->InitialiseWithFolder(work));
    struct statvfs v {};
    ASSERT_EQ(::statvfs(work.c_str(), &v), 0);
    const uint64_t room = uint64_t(v.f_bavail) * v.f_frsize;
    constexpr int kWidth = 128, kHeight = 64;
    constexpr uint64_t kFrame = kWidth * kHeight * 4;
    const uint64_t fits = room / kFrame;
    ASSERT_GT(fits, 20u);
    const std::string path = testutil::MakeTempDir("dug") + "/frames.afd";
    const struct {
        const char* name;
        bool editable;
        uint64_t frames;
    } cases[] = {{"editable", true, fits * 4 / 5}, {"read-only", false, fits + 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The frames start on a page: the black ones lie wholly in holes.
        constexpr uint64_t kStart = 4096;
        std::vector<uint8_t> data(kStart - 20 + c.frames * kFrame, 0);
        std::vector<TBlock> blocks;
        for (uint64_t i = 0; i < c.frames; ++i) {
            blocks.push_back({kStart + i * kFrame, uint32_t(kFrame), 0});
            if (i % 2 == 0)
                for (uint64_t b = 0; b < kFrame; ++b)
                    data[kStart - 20 + i * kFrame + b] = uint8_t(1 + (i + b * 7) % 251);
        }
        WriteFrameFile(path, kWidth, kHeight, 0, data, blocks);
        ASSERT_TRUE(DigHoles(path));
        const uint64_t length = std::filesystem::file_size(path);
        // What the stored bytes take, and what the copies take: the playback copy its stored
        // frames and one of zeros, the working copy the file with its holes.
        const uint64_t stored = DiskBytes(path);
        const uint64_t playback = ((c.frames + 1) / 2 + 1) * kFrame + c.frames * CAnimationData::kSize;
        const uint64_t before = BytesWritten();
        if (!c.editable) {
            ASSERT_GT(c.frames * kFrame, room);
            ASSERT_TRUE(control->Open(path, false, false, nullptr, false)) << control->GetOpenError();
            EXPECT_LE(BytesWritten() - before, playback + 8192);
            // The first and the last black frame.
            for (const uint64_t i : {uint64_t(1), c.frames - 1 - c.frames % 2}) {
                ASSERT_TRUE(control->SetCurrentFrame(int(i), false, false));
                EXPECT_EQ(ShownGrey(*control), 0) << i;
            }
            ASSERT_TRUE(control->Close(false));
            continue;
        }
        const uint64_t needed = playback + length;
        ASSERT_LT(stored + playback, room);
        ASSERT_GT(needed, room);
        EXPECT_FALSE(control->Open(path, false, c.editable, nullptr, false));
        EXPECT_LT(BytesWritten() - before, 4096u) << "nothing of the frames is written";
        EXPECT_TRUE(control->IsOpenRefused());
        const std::string& said = control->GetOpenError();
        EXPECT_EQ(said.rfind("The temporary folder \"" + work + "\" has ", 0), 0u) << said;
        const std::string needs = " bytes free; the animation \"" + path + "\" needs ";
        const size_t at = said.find(needs);
        ASSERT_NE(at, std::string::npos) << said;
        const uint64_t asked = std::stoull(said.substr(at + needs.size()));
        EXPECT_GE(asked, needed) << said;
        EXPECT_LE(asked, needed + 8192) << said;
        EXPECT_EQ(FolderBytes(work), 0u);
    }
}

// A Save As into a folder that keeps no holes asks that folder's room of what it writes: raw
// frames of 32 KiB from a page on, every other one noise (which LZ4 cannot make smaller) and the
// others black and dug out as holes, more of them than the folder has room for. The black blocks
// are asked for before the first byte, each compressed frame before it is written: the save fails
// with the room the copy needs before the folder is full, leaves nothing in the folder, and the
// animation stays open as it was.
TEST_F(AnimationControlTest, ASaveAsIntoAFolderThatKeepsNoHolesAsksItsRoomFirst)
{
    REQUIRE_COMMANDS("truncate", "mke2fs", "losetup", "bindfs");
    const std::string target = testutil::MakeTempDir("noholes");
    const NoHolesFolder mounted(target, 24);
    REQUIRE_RIGHT(mounted.Mounted(), mounted.Reason());
    ASSERT_FALSE(FolderKeepsHoles(target))
        << "the program takes " << target << " for a folder that keeps holes";
    struct statvfs v {};
    ASSERT_EQ(::statvfs(target.c_str(), &v), 0);
    // All the folder's free blocks, those kept for the superuser too (whose writes take them).
    const uint64_t room = uint64_t(v.f_bfree) * v.f_frsize;
    constexpr int kWidth = 128, kHeight = 64;
    constexpr uint64_t kFrame = kWidth * kHeight * 4, kStart = 4096;
    // Twice the frames whose noise alone is more than the room.
    const uint64_t frames = 2 * (room / kFrame + 2);
    std::vector<uint8_t> data(kStart - 20 + frames * kFrame, 0);
    std::vector<TBlock> blocks;
    std::mt19937 gen{17};
    for (uint64_t i = 0; i < frames; ++i) {
        blocks.push_back({kStart + i * kFrame, uint32_t(kFrame), 0});
        if (i % 2 == 0)
            for (uint64_t b = 0; b < kFrame; ++b)
                data[kStart - 20 + i * kFrame + b] = uint8_t(1 + gen() % 255);
    }
    const std::string path = testutil::MakeTempDir("dug") + "/frames.afd";
    WriteFrameFile(path, kWidth, kHeight, 0, data, blocks);
    ASSERT_TRUE(DigHoles(path));
    ASSERT_TRUE(control->Open(path, false, true, nullptr, false)) << control->GetOpenError();
    const uint64_t before = BytesWritten();
    EXPECT_FALSE(control->Save(target + "/saved.afd", true));
    // The noise is known not to compress only once compressed: the copy is refused by the room
    // it asks before the block that would not fit, never by a write the folder could not take.
    EXPECT_LT(BytesWritten() - before, room) << "the copy wrote until the folder was full";
    const std::string& said = control->GetSaveError();
    const size_t at = said.find(" needs ");
    ASSERT_NE(at, std::string::npos) << said;
    EXPECT_NE(said.find(" bytes free; "), std::string::npos) << said;
    EXPECT_GE(std::stoull(said.substr(at + 7)), kFrame) << said;
    EXPECT_EQ(FolderBytes(target), 0u);
    EXPECT_EQ(control->GetFrameCount(), int(frames));
    ASSERT_TRUE(control->SetCurrentFrame(0, false, false));
    EXPECT_EQ(ShownGrey(*control), data[kStart - 20]);
}

// Black frames saved as another file into a folder that keeps no holes share one black block:
// 2 000 black frames of a mebibyte, which the file keeps as holes (it stores its header and
// index), are written under a megabyte (one block, the header and the index, where a block for
// each frame would be 8 MB), and the copy reopens with every frame black at its time; its reopen
// writes one frame for all of them.
TEST_F(AnimationControlTest, BlackFramesSavedIntoAFolderThatKeepsNoHolesShareOneBlock)
{
    REQUIRE_COMMANDS("truncate", "mke2fs", "losetup", "bindfs");
    const std::string target = testutil::MakeTempDir("noholes");
    const NoHolesFolder mounted(target, 64);
    REQUIRE_RIGHT(mounted.Mounted(), mounted.Reason());
    ASSERT_FALSE(FolderKeepsHoles(target))
        << "the program takes " << target << " for a folder that keeps holes";
    constexpr uint32_t kFrames = 2000;
    constexpr int kWidth = 512, kHeight = 512;
    constexpr uint64_t kFrame = kWidth * kHeight * 4, kStart = 4096;
    fixtures::TAnimationLayout layout;
    layout.width = kWidth;
    layout.height = kHeight;
    layout.indexOffset = kStart + kFrames * kFrame;
    std::vector<int64_t> times;
    for (uint32_t i = 0; i < kFrames; ++i) {
        CAnimationData d;
        d.offset = int64_t(kStart + i * kFrame);
        d.size = int32_t(kFrame);
        d.compression = 0;
        d.time = 1425391500 + 60 * int64_t(i);
        d.id.data1 = i + 1;
        layout.records.push_back(d);
        times.push_back(d.time);
    }
    const std::string path = testutil::MakeTempDir("black") + "/frames.afd";
    ASSERT_TRUE(fixtures::WriteAnimationFile(path, layout));
    ASSERT_TRUE(control->Open(path, false, true, nullptr, false)) << control->GetOpenError();
    const std::string saved = target + "/saved as.afd";
    const uint64_t before = BytesWritten();
    ASSERT_TRUE(control->Save(saved, true)) << control->GetSaveError();
    const uint64_t written = BytesWritten() - before;
    std::printf("Save As of %u black frames: %llu bytes written, the file is %llu bytes and takes %llu\n",
                kFrames, (unsigned long long)written, (unsigned long long)std::filesystem::file_size(saved),
                (unsigned long long)DiskBytes(saved));
    // The copy is written, then copied over the working copy: both together.
    EXPECT_LT(written, 1000000u);
    EXPECT_LT(std::filesystem::file_size(saved), 1000000u);
    EXPECT_LT(DiskBytes(saved), 1000000u);
    ASSERT_TRUE(control->Close(false));
    const animtest::TReadHere here = animtest::ReadHere(saved, kFrame);
    ASSERT_EQ(here.error, "");
    const std::vector<uint8_t> black(kFrame, 0);
    EXPECT_EQ(here.sums, std::vector<uint64_t>(kFrames, Checksum(black.data(), kFrame)));
    EXPECT_EQ(here.times, times);
    const uint64_t reopening = BytesWritten();
    ASSERT_TRUE(control->Open(saved, false, false, nullptr, false)) << control->GetOpenError();
    std::printf("Its reopen: %llu bytes written\n", (unsigned long long)(BytesWritten() - reopening));
    EXPECT_LE(BytesWritten() - reopening, 1000000u + kFrame);
    ASSERT_EQ(control->GetFrameCount(), int(kFrames));
    for (const uint32_t i : {0u, 1u, kFrames / 2, kFrames - 1}) {
        ASSERT_TRUE(control->SetCurrentFrame(int(i), false, false));
        const plat::Dib& dib = control->GetFrameBuffer().GetBitmap();
        EXPECT_EQ(Checksum(dib.GetBits(), dib.GetBitsSize()), Checksum(black.data(), kFrame)) << i;
        EXPECT_EQ(control->GetCurrentFrameTime(), times[i]) << i;
    }
    ASSERT_TRUE(control->Close(false));
}

// Every animation of a seeded generator of small frame files that varies every dimension a copy
// depends on together (see fixtures::GenerateAnimation), opened read-only and editable, saved, saved
// as another file, with a frame removed and saved, with a frame added and reloaded, in a work
// folder and to a target folder that keep holes or keep none: each saved file opens with the
// generator's own frames, each path writes and takes within its bound (see animtest::RoundTrip),
// and a path that fails fails before a byte. The closing line counts the files that fail and
// on which paths. The 400 seeds run in slices of 50, each a suite of its own and so a test entry
// of its own with its own time: the slices run side by side, and a slow one cannot take the
// others' results.
constexpr uint32_t kGeneratedSlice = 50;
struct GeneratedAnimations : AnimationControlTest, testing::WithParamInterface<uint32_t> {};

TEST_P(GeneratedAnimations, KeepTheirFramesOnEveryPathWithinTheirBound)
{
    const std::string noHoles = testutil::MakeTempDir("noholes");
    const NoHolesFolder mounted(noHoles, 256);
    // Its mount needs root, bindfs and loop devices, which CI has; elsewhere without them every
    // folder of the table keeps holes.
    if (!mounted.Mounted()) {
        if (testutil::InCI())
            FAIL() << "in CI, which runs as root: " << mounted.Reason();
        std::printf("Every folder keeps holes: %s\n", mounted.Reason().c_str());
    } else {
        ASSERT_FALSE(FolderKeepsHoles(noHoles))
            << "the program takes " << noHoles << " for a folder that keeps holes";
    }
    const std::string noHolesWork = noHoles + "/work", noHolesTarget = noHoles + "/target";
    std::filesystem::create_directories(noHolesWork);
    std::filesystem::create_directories(noHolesTarget);
    const std::string work = testutil::MakeTempDir("work"), target = testutil::MakeTempDir("target");
    const std::string source = testutil::MakeTempDir("generated") + "/frames.afd";
    CAnimationControl keeping, keepingNone, reader;
    ASSERT_TRUE(keeping.InitialiseWithFolder(work));
    ASSERT_TRUE(keepingNone.InitialiseWithFolder(noHolesWork));
    ASSERT_TRUE(reader.InitialiseWithFolder(testutil::MakeTempDir("reader")));
    const uint32_t first = GetParam(), last = first + kGeneratedSlice - 1;
    int failing = 0;
    std::map<std::string, int> paths;
    for (uint32_t seed = first; seed <= last; ++seed) {
        fixtures::TChoices choices(seed);
        const fixtures::TGeneratedAnimation g = fixtures::GenerateAnimation(choices);
        animtest::TRoundTripPlaces at;
        at.source = source;
        const bool workKeepsNone = choices.OneIn(4) && mounted.Mounted();
        const bool targetKeepsNone = choices.OneIn(4) && mounted.Mounted();
        at.workFolder = workKeepsNone ? noHolesWork : work;
        at.workKeepsHoles = !workKeepsNone;
        at.workUnit = workKeepsNone ? NoHolesFolder::kCluster : 4096;
        at.targetFolder = targetKeepsNone ? noHolesTarget : target;
        at.targetKeepsHoles = !targetKeepsNone;
        at.targetUnit = targetKeepsNone ? NoHolesFolder::kCluster : 4096;
        ASSERT_TRUE(fixtures::WriteGeneratedAnimation(source, g, choices)) << seed;
        const std::vector<std::string> failures =
            animtest::RoundTrip(g, choices, workKeepsNone ? keepingNone : keeping, reader, at);
        if (failures.empty())
            continue;
        ++failing;
        std::set<std::string> failed;
        std::string said;
        for (const std::string& f : failures) {
            failed.insert(f.substr(0, f.find(": ")));
            said += "\n  " + f;
        }
        for (const std::string& p : failed)
            ++paths[p];
        ADD_FAILURE() << "seed " << seed << ": " << g.description << "; work folder "
                      << (workKeepsNone ? "keeps no holes" : "keeps holes") << ", target folder "
                      << (targetKeepsNone ? "keeps no holes" : "keeps holes") << said;
    }
    std::string summary;
    for (const auto& [p, n] : paths)
        summary += "\n  " + std::to_string(n) + " on " + p;
    std::printf("%d of the generated animations %u to %u fail%s\n", failing, first, last, summary.c_str());
    EXPECT_EQ(failing, 0);
}

INSTANTIATE_TEST_SUITE_P(Seeds1To50, GeneratedAnimations, testing::Values(1u));
INSTANTIATE_TEST_SUITE_P(Seeds51To100, GeneratedAnimations, testing::Values(51u));
INSTANTIATE_TEST_SUITE_P(Seeds101To150, GeneratedAnimations, testing::Values(101u));
INSTANTIATE_TEST_SUITE_P(Seeds151To200, GeneratedAnimations, testing::Values(151u));
INSTANTIATE_TEST_SUITE_P(Seeds201To250, GeneratedAnimations, testing::Values(201u));
INSTANTIATE_TEST_SUITE_P(Seeds251To300, GeneratedAnimations, testing::Values(251u));
INSTANTIATE_TEST_SUITE_P(Seeds301To350, GeneratedAnimations, testing::Values(301u));
INSTANTIATE_TEST_SUITE_P(Seeds351To400, GeneratedAnimations, testing::Values(351u));
