// The built program with an animation and images open: the working and playback copies it makes,
// and its images' working copies, go when it is ended by SIGTERM, SIGHUP or SIGINT (a logout, a
// closed terminal, Ctrl+C), and a later start removes those of a copy that was killed while it
// leaves those of a running session alone.
#include "ProgramProcess.h"
#include "common/RealDisplay.h"
#include "documents/AnimationFrameFile.h"
#include "documents/ImageDefinition.h"
#include "documents/TiledImage.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace programtest;

// An animation document of three small frames in its own folder; the path of its ".qam".
std::string WriteAnimationDocument(const std::string& folder)
{
    fs::create_directories(folder);
    CAnimationFrameFile file;
    EXPECT_TRUE(file.Open(folder + "/loop.afd", true));
    for (int i = 0; i < 3; ++i) {
        CAnimationFrame frame;
        EXPECT_TRUE(frame.Create(32, 24, false, 32, plat::COLORREF(0x010101 * (40 * i))));
        frame.NewId();
        EXPECT_GE(file.AddFrame(frame, 0, 0, true), 0);
    }
    EXPECT_TRUE(file.Close(true));
    CImageDefinition definition;
    definition.FrameDataFile = "loop.afd";
    EXPECT_TRUE(definition.WriteToFile(folder + "/loop.qam", false));
    return folder + "/loop.qam";
}

// An image document of data and view tiles in its own folder; the path of its ".qim".
std::string WriteImageDocument(const std::string& folder)
{
    fs::create_directories(folder);
    CTiledImage data(folder), view(folder);
    EXPECT_TRUE(data.Create(96, 64, 8));
    EXPECT_TRUE(view.Create(96, 64, 32));
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 96; ++x) {
            data.SetPixel8(x, y, uint8_t(x + 2 * y));
            view.SetPixelRGB(x, y, 0xFF000000u | uint32_t(x) | (uint32_t(y) << 8));
        }
    EXPECT_TRUE(data.SaveTo(folder + "/img.itd"));
    EXPECT_TRUE(view.SaveTo(folder + "/img.iti"));
    CImageDefinition d;
    d.Satellite = 11;
    d.DataFormat = 5;
    d.ImageType = 1;
    d.DataImageFile = "img.itd";
    d.ViewImageFile = "img.iti";
    EXPECT_TRUE(d.WriteToFile(folder + "/img.qim", true));
    return folder + "/img.qim";
}

// The signals a running process ignores, those that every one of its threads blocks and those
// its main thread blocks, as the system reports them.
struct SignalMasks {
    unsigned long long ignored = 0, blockedByAll = ~0ULL, blockedByMain = 0;
    int threads = 0;
};

SignalMasks ReadSignalMasks(pid_t pid)
{
    SignalMasks m;
    const std::string process = "/proc/" + std::to_string(pid);
    std::error_code ec;
    for (auto it = fs::directory_iterator(process + "/task", ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        std::istringstream status(testutil::ReadFileText(it->path().string() + "/status"));
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("SigIgn:", 0) == 0) {
                m.ignored = std::stoull(line.substr(7), nullptr, 16);
            } else if (line.rfind("SigBlk:", 0) == 0) {
                const unsigned long long blocked = std::stoull(line.substr(7), nullptr, 16);
                m.blockedByAll &= blocked;
                if (it->path().filename() == std::to_string(pid))
                    m.blockedByMain = blocked;
                ++m.threads;
            }
        }
    }
    return m;
}

unsigned long long Bit(int signal)
{
    return 1ULL << (signal - 1);
}

class AnimationCopiesProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!fs::exists(ProgramPath()))
            GTEST_SKIP() << "the program is not built";
        m_shared = MakeSharedFolder("zelkcopies");
        ASSERT_FALSE(m_shared.empty());
        m_temp = m_shared + "/tmp";
        fs::create_directories(m_temp);
    }
    void TearDown() override
    {
        for (Child& c : m_children)
            Stop(c);
        if (!m_shared.empty()) {
            std::error_code ec;
            fs::remove_all(m_shared, ec);
        }
    }
    Child& Start(const std::string& tag, const std::string& display, const std::vector<std::string>& args,
                 const std::vector<std::string>& through = {})
    {
        StartOptions o;
        o.through = through;
        o.tag = tag;
        o.session = {{"DISPLAY", display}};
        o.args = args;
        o.tmpdir = m_temp;
        m_children.push_back(StartProgram(m_shared, o));
        return m_children.back();
    }
    // The animation copies under the temporary folder (the program's own folder in it included).
    std::set<std::string> Copies() const
    {
        std::set<std::string> out;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(m_temp, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (name.rfind("BAC", 0) == 0 && it->path().extension() == ".afd")
                out.insert(it->path().string());
        }
        return out;
    }
    // Waits until the program has both copies of the animation it opened; those copies.
    std::set<std::string> WaitForNewCopies(const Child& c, const std::set<std::string>& before)
    {
        std::set<std::string> made;
        WaitWhileRunning(c.pid, [&] {
            made.clear();
            for (const std::string& p : Copies())
                if (!before.count(p))
                    made.insert(p);
            return made.size() == 2;
        });
        return made;
    }
    // Every file under the temporary folder, of whatever name.
    std::set<std::string> Files() const
    {
        std::set<std::string> out;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(m_temp, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
            if (!it->is_directory(ec))
                out.insert(it->path().string());
        return out;
    }
    // The images' working copies under the temporary folder.
    std::set<std::string> WorkingCopies() const
    {
        std::set<std::string> out;
        for (const std::string& p : Files())
            if (fs::path(p).filename().string().rfind("TIM", 0) == 0)
                out.insert(p);
        return out;
    }
    // Hands two images to the copy running on the display by two later starts and waits until it
    // has working copies of them (one at least for each); every file it has made since `before`.
    std::set<std::string> OpenImages(const Child& c, const std::string& tag, const std::string& display,
                                     const std::set<std::string>& before)
    {
        for (const char* image : {"a", "b"}) {
            Child& later = Start(tag + image, display, {WriteImageDocument(m_shared + "/" + tag + image)});
            EXPECT_EQ(RunToEnd(later), 0) << testutil::ReadFileText(later.errPath);
        }
        std::set<std::string> made;
        EXPECT_TRUE(WaitWhileRunning(c.pid, [&] {
            made.clear();
            for (const std::string& p : WorkingCopies())
                if (!before.count(p))
                    made.insert(p);
            return made.size() >= 2;
        })) << testutil::ReadFileText(c.errPath);
        std::set<std::string> files;
        for (const std::string& p : Files())
            if (!before.count(p))
                files.insert(p);
        return files;
    }
    static bool AllExist(const std::set<std::string>& paths)
    {
        return std::all_of(paths.begin(), paths.end(), [](const std::string& p) { return fs::exists(p); });
    }
    static bool NoneExists(const std::set<std::string>& paths)
    {
        return std::none_of(paths.begin(), paths.end(), [](const std::string& p) { return fs::exists(p); });
    }

    std::string m_shared, m_temp;
    std::deque<Child> m_children;
};

TEST_F(AnimationCopiesProgramTest, EndSignalsRemoveTheCopies)
{
    // SIGINT: Ctrl+C at the terminal the program was started from.
    for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
        SCOPED_TRACE(strsignal(signal));
        const std::string document = WriteAnimationDocument(m_shared + "/doc" + std::to_string(signal));
        const std::string tag = "signal" + std::to_string(signal),
                          display = ":9" + std::to_string(signal % 10);
        Child& c = Start(tag, display, {document});
        const std::set<std::string> copies = WaitForNewCopies(c, {});
        ASSERT_EQ(copies.size(), 2u) << testutil::ReadFileText(c.errPath);
        const std::set<std::string> files = OpenImages(c, tag, display, {});
        ASSERT_EQ(::kill(c.pid, signal), 0);
        EXPECT_EQ(RunToEnd(c), 128 + signal) << "the program still ends by the signal";
        EXPECT_TRUE(NoneExists(copies));
        EXPECT_TRUE(Copies().empty());
        EXPECT_TRUE(NoneExists(files));
        EXPECT_EQ(Files(), std::set<std::string>{}) << "the program left files in its temporary folder";
    }
}

// Started through nohup (SIGHUP ignored), or with SIGTERM ignored as a service manager may: the
// running program still ignores that signal and goes on taking documents, and the other one
// ends it as before.
TEST_F(AnimationCopiesProgramTest, ASignalIgnoredAtTheStartStaysIgnored)
{
    struct Row {
        const char* what;
        std::vector<std::string> through;
        int ignored, ends;
    };
    const Row rows[] = {
        {"nohup", {"/usr/bin/nohup"}, SIGHUP, SIGTERM},
        {"env --ignore-signal=TERM", {"/usr/bin/env", "--ignore-signal=TERM"}, SIGTERM, SIGHUP},
    };
    int n = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string tag = "ignored" + std::to_string(++n), display = ":7" + std::to_string(n);
        Child& c = Start(tag, display, {WriteAnimationDocument(m_shared + "/" + tag)}, r.through);
        const std::set<std::string> copies = WaitForNewCopies(c, {});
        ASSERT_EQ(copies.size(), 2u) << testutil::ReadFileText(c.errPath);
        // Every thread, Qt's pools' among them, blocks the end signals that are not ignored: only
        // their own thread takes them, from its signal file descriptor.
        // Read while the window's thread is at rest: the C library blocks every signal in a thread
        // for the moment it makes a thread or starts a process (as the program may still do once
        // the copies are made), which the program's own mask, the end signals it takes, never does.
        SignalMasks masks;
        const unsigned long long taken = Bit(SIGTERM) | Bit(SIGHUP) | Bit(SIGINT) | Bit(SIGQUIT);
        WaitWhileRunning(c.pid, [&] {
            masks = ReadSignalMasks(c.pid);
            return (masks.blockedByMain & ~taken) == 0;
        });
        ASSERT_GT(masks.threads, 1);
        ASSERT_NE(masks.ignored & Bit(r.ignored), 0u);
        // Blocked there, an ignored signal would wait instead of being dropped.
        ASSERT_EQ(masks.blockedByMain & Bit(r.ignored), 0u);
        for (const int s : {r.ends, SIGINT, SIGQUIT})
            EXPECT_NE(masks.blockedByAll & Bit(s), 0u) << strsignal(s) << " is not blocked in every thread";

        ASSERT_EQ(::kill(c.pid, r.ignored), 0);
        Child& later =
            Start(tag + "later", display, {WriteAnimationDocument(m_shared + "/" + tag + "later")});
        EXPECT_EQ(RunToEnd(later), 0) << testutil::ReadFileText(later.errPath);
        EXPECT_TRUE(WaitWhileRunning(c.pid, [&] { return Copies().size() > copies.size(); }))
            << "the document handed over after the signal was not opened\n"
            << testutil::ReadFileText(c.errPath);

        ASSERT_EQ(::kill(c.pid, r.ends), 0);
        EXPECT_EQ(RunToEnd(c), 128 + r.ends) << testutil::ReadFileText(c.errPath);
        EXPECT_TRUE(Copies().empty());
    }
}

// On a real display Qt makes threads of its own before the program's code runs (the X connection's
// reader among them): they too block the end signals, which main() blocked before it made the
// application. Ended by SIGTERM, the program removes its copies.
TEST_F(AnimationCopiesProgramTest, OnARealDisplayEveryThreadBlocksTheEndSignals)
{
    std::string skip;
    if (!testutil::OnRealDisplay(&skip)) {
        if (!skip.empty())
            GTEST_SKIP() << skip;
        return;
    }
    StartOptions o;
    o.tag = "xcb";
    o.session = {{"DISPLAY", std::getenv("DISPLAY")}};
    o.platform = "xcb";
    o.args = {WriteAnimationDocument(m_shared + "/xcb")};
    o.tmpdir = m_temp;
    m_children.push_back(StartProgram(m_shared, o));
    Child& c = m_children.back();
    const std::set<std::string> copies = WaitForNewCopies(c, {});
    ASSERT_EQ(copies.size(), 2u) << testutil::ReadFileText(c.errPath);
    const SignalMasks masks = ReadSignalMasks(c.pid);
    ASSERT_GT(masks.threads, 1);
    for (const int s : {SIGTERM, SIGHUP, SIGINT, SIGQUIT})
        EXPECT_NE(masks.blockedByAll & Bit(s), 0u) << strsignal(s) << " is not blocked in every thread";
    ASSERT_EQ(::kill(c.pid, SIGTERM), 0);
    EXPECT_EQ(RunToEnd(c), 128 + SIGTERM) << testutil::ReadFileText(c.errPath);
    EXPECT_TRUE(NoneExists(copies));
}

// A program that cannot get back to its event loop between two end signals of different kinds
// (stopped here, the most held up a busy one can be) ends at once by the second: nothing of it
// runs after the signals, so its copies are left for the next start to remove.
TEST_F(AnimationCopiesProgramTest, ASecondEndSignalOfTheOtherKindEndsABusyProgramAtOnce)
{
    Child& c = Start("busy", ":74", {WriteAnimationDocument(m_shared + "/busy")});
    const std::set<std::string> copies = WaitForNewCopies(c, {});
    ASSERT_EQ(copies.size(), 2u) << testutil::ReadFileText(c.errPath);
    ASSERT_EQ(::kill(c.pid, SIGSTOP), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(c.pid, &status, WUNTRACED), c.pid);
    ASSERT_TRUE(WIFSTOPPED(status));
    // Both to the process, as kill sends them, while nothing of it runs.
    ASSERT_EQ(::kill(c.pid, SIGTERM), 0);
    ASSERT_EQ(::kill(c.pid, SIGHUP), 0);
    ASSERT_EQ(::kill(c.pid, SIGCONT), 0);
    const int end = RunToEnd(c);
    EXPECT_TRUE(end == 128 + SIGTERM || end == 128 + SIGHUP) << end << testutil::ReadFileText(c.errPath);
    EXPECT_TRUE(AllExist(copies)) << "the event loop ran between the signals";
}

TEST_F(AnimationCopiesProgramTest, AStartRemovesTheCopiesOfAKilledCopyAndKeepsARunningOnes)
{
    Child& running = Start("running", ":81", {WriteAnimationDocument(m_shared + "/running")});
    const std::set<std::string> runningCopies = WaitForNewCopies(running, {});
    ASSERT_EQ(runningCopies.size(), 2u) << testutil::ReadFileText(running.errPath);
    const std::set<std::string> runningFiles = OpenImages(running, "running", ":81", {});
    Child& killed = Start("killed", ":82", {WriteAnimationDocument(m_shared + "/killed")});
    const std::set<std::string> killedCopies = WaitForNewCopies(killed, runningCopies);
    ASSERT_EQ(killedCopies.size(), 2u) << testutil::ReadFileText(killed.errPath);
    const std::set<std::string> killedFiles = OpenImages(killed, "killed", ":82", Files());
    Stop(killed); // SIGKILL: nothing of the program runs
    ASSERT_TRUE(AllExist(killedCopies));
    ASSERT_TRUE(AllExist(killedFiles));
    // The temporary folder may be one the user keeps files in, some named like the program's.
    const std::string folder = m_temp + "/Brellin Zelk-" + std::to_string(::geteuid());
    const std::set<std::string> users = {folder + "/notes.txt", folder + "/TIM0001.TMP",
                                         folder + "/TMPfiles-1-kept/TIM0002.TMP"};
    for (const std::string& p : users) {
        fs::create_directories(fs::path(p).parent_path());
        testutil::WriteFileText(p, "the user's");
    }

    Child& later = Start("later", ":83", {});
    EXPECT_TRUE(WaitWhileRunning(later.pid, [&] {
        return NoneExists(killedCopies) && NoneExists(killedFiles);
    })) << testutil::ReadFileText(later.errPath);
    EXPECT_TRUE(AllExist(runningCopies));
    EXPECT_EQ(Copies(), runningCopies);
    EXPECT_TRUE(AllExist(runningFiles));
    EXPECT_TRUE(AllExist(users));
}

} // namespace
