// The end signals in a process of their own, taken by their own thread as main() makes it: what
// was ignored at the start stays ignored, an end signal sent is noted at once, before the event
// loop takes it, the first one taken runs the clean-up through the event loop and then ends the
// process by that signal, and a second one of any kind ends it at once, whatever the window's
// thread does: serve its events, clean up, or stay in a step of its own (held here until the
// test lets it go, which the test does only once the process ended). Without the taker the
// signals keep their default actions.
#include "shell/EndSignals.h"

#include "ProgramStart.h"
#include "ShellTestApp.h"
#include "common/TestUtil.h"
#include "platform/base/EndSignalMask.h"
#include "platform/base/FileReplacement.h"

#include <QCoreApplication>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Named: the test sources may be built as one unit.
namespace endsignalstest {

struct EndCase {
    const char* what;
    std::vector<int> ignoredAtStart;
    std::vector<int> sent;   // sent to the process, the first not ignored once it was passed on
    int duringCleanUp;       // sent to the process by the clean-up, which is then held in a step, or 0
    bool held;               // the window's thread is then held in a step instead of its event loop
    std::vector<int> endsBy; // any of these
    bool cleanedUp;          // the end went through the event loop, and the clean-up ran whole
    bool noTaker = false;    // the taker cannot be made: no descriptor is left for it
};

// The test's ends of two pipes: the taker tells on one that it passed the first signal on; the
// window's thread, held, waits on the other, whose writing end only the test holds.
int g_passedWrite = -1, g_passedRead = -1, g_release = -1;

void TellPassed(int)
{
    const char byte = 'p';
    [[maybe_unused]] const ssize_t told = ::write(g_passedWrite, &byte, 1);
}

void WaitPassed()
{
    char byte;
    while (::read(g_passedRead, &byte, 1) < 0 && errno == EINTR) {
    }
}

// A step of the window's thread that ends only when the test lets it go.
void Hold()
{
    std::fputs("held\n", stderr);
    char byte;
    while (::read(g_release, &byte, 1) < 0 && errno == EINTR) {
    }
    std::fputs("let go\n", stderr);
}

bool Ignored(const EndCase& c, int s)
{
    return std::find(c.ignoredAtStart.begin(), c.ignoredAtStart.end(), s) != c.ignoredAtStart.end();
}

// Sends the signals, checks that they are noted at once, then runs the event loop until the
// signal passed on ends the process, or holds the window's thread; a process still alive after
// that ends with status 3, and one caught in a hang by the alarm, long after it would have ended.
[[noreturn]] void SendThenRunTheLoop(const EndCase& c)
{
    ::alarm(60);
    // SIGQUIT's default action would write a core file of this test program.
    const struct rlimit noCore {
        0, 0
    };
    ::setrlimit(RLIMIT_CORE, &noCore);
    // As the case starts the program, whatever this test program was started with (a job
    // started in the background has SIGINT and SIGQUIT ignored).
    for (const int s : {SIGTERM, SIGHUP, SIGINT, SIGQUIT})
        ::signal(s, Ignored(c, s) ? SIG_IGN : SIG_DFL);
    if (c.noTaker) {
        // Every descriptor from the lowest free one on is refused.
        struct rlimit open {};
        ::getrlimit(RLIMIT_NOFILE, &open);
        open.rlim_cur = rlim_t(::fcntl(0, F_DUPFD, 0));
        ::setrlimit(RLIMIT_NOFILE, &open);
    }
    if (plat::StartEndSignalTaker() == c.noTaker)
        std::_Exit(5);
    plat::SetEndSignalPassedHookForTests(&TellPassed);
    CEndSignals ends([&c] {
        std::fputs("cleaning up\n", stderr);
        if (c.duringCleanUp) {
            ::kill(::getpid(), c.duringCleanUp);
            Hold();
        }
        std::fputs("cleaned up\n", stderr);
    });
    if (ends.IsInstalled() == c.noTaker)
        std::_Exit(5);
    // Noted the moment it was sent, taken or not yet. Two together would be one: the second is
    // sent once the first was passed on.
    bool expectNoted = false;
    for (const int s : c.sent) {
        ::kill(::getpid(), s);
        const bool first = !Ignored(c, s) && !expectNoted;
        expectNoted |= !Ignored(c, s);
        if (CEndSignals::Noted() != expectNoted) {
            std::fputs(expectNoted ? "not noted\n" : "noted\n", stderr);
            std::_Exit(4);
        }
        if (first)
            WaitPassed();
    }
    if (c.held)
        Hold();
    if (c.endsBy.empty()) {
        // Nothing is due: the kernel dropped the ignored signal as it was sent, and nothing was
        // noted (checked above), so nothing was passed on to the window's thread.
        QCoreApplication::processEvents();
    } else {
        // The signal passed on is already in the pipe the event loop watches; the loop ends the
        // process, and returns only when something quit it instead. A hang ends by the alarm.
        QCoreApplication::exec();
    }
    std::fputs("still running\n", stderr);
    std::_Exit(3);
}

// The rows, by their index in the process each runs in.
const std::vector<EndCase>& EndCases()
{
    static const std::vector<EndCase> cases = {
        {"SIGTERM", {}, {SIGTERM}, 0, false, {SIGTERM}, true},
        {"SIGHUP", {}, {SIGHUP}, 0, false, {SIGHUP}, true},
        {"SIGINT (Ctrl+C)", {}, {SIGINT}, 0, false, {SIGINT}, true},
        {"SIGQUIT", {}, {SIGQUIT}, 0, false, {SIGQUIT}, true},
        // The window's thread does not serve its events between the two: it is held in a step.
        {"SIGTERM twice", {}, {SIGTERM, SIGTERM}, 0, true, {SIGTERM}, false},
        {"SIGHUP then SIGTERM", {}, {SIGHUP, SIGTERM}, 0, true, {SIGTERM}, false},
        {"SIGTERM then SIGHUP", {}, {SIGTERM, SIGHUP}, 0, true, {SIGHUP}, false},
        {"SIGINT twice (Ctrl+C twice)", {}, {SIGINT, SIGINT}, 0, true, {SIGINT}, false},
        {"SIGHUP then SIGQUIT", {}, {SIGHUP, SIGQUIT}, 0, true, {SIGQUIT}, false},
        {"SIGQUIT then SIGINT", {}, {SIGQUIT, SIGINT}, 0, true, {SIGINT}, false},
        {"SIGTERM, then SIGHUP during the clean-up", {}, {SIGTERM}, SIGHUP, false, {SIGHUP}, false},
        {"SIGTERM, then SIGTERM during the clean-up", {}, {SIGTERM}, SIGTERM, false, {SIGTERM}, false},
        {"SIGHUP ignored at the start (nohup)", {SIGHUP}, {SIGHUP}, 0, false, {}, false},
        {"SIGHUP ignored at the start, then SIGTERM", {SIGHUP}, {SIGHUP, SIGTERM}, 0, false, {SIGTERM}, true},
        {"SIGTERM ignored at the start, then SIGHUP", {SIGTERM}, {SIGTERM, SIGHUP}, 0, false, {SIGHUP}, true},
        {"SIGINT ignored at the start (a job started in the background)",
         {SIGINT, SIGQUIT},
         {SIGINT, SIGQUIT, SIGTERM},
         0,
         false,
         {SIGTERM},
         true},
        // By default: the first ends the process, which the taker would have passed on.
        {"SIGINT, the taker not made", {}, {SIGINT}, 0, true, {SIGINT}, false, true},
        {"SIGTERM, the taker not made", {}, {SIGTERM}, 0, true, {SIGTERM}, false, true},
    };
    return cases;
}

TEST(EndSignals, EndAsInheritedAndAtOnceOnASecondSignal)
{
    shelltest::App();
    const std::vector<EndCase>& cases = EndCases();
    // In the process of its own of one row.
    if (const char* row = std::getenv("ZELK_END_SIGNALS_ROW")) {
        int passed[2];
        if (::pipe2(passed, O_CLOEXEC) != 0)
            std::_Exit(6);
        g_passedRead = passed[0];
        g_passedWrite = passed[1];
        g_release = std::atoi(std::getenv("ZELK_END_SIGNALS_RELEASE"));
        SendThenRunTheLoop(cases.at(size_t(std::atoi(row))));
    }
    const std::string output = testutil::ScratchDir() + "/endsignals.stderr";
    for (size_t row = 0; row < cases.size(); ++row) {
        const EndCase& c = cases[row];
        SCOPED_TRACE(c.what);
        int release[2];
        ASSERT_EQ(::pipe2(release, O_CLOEXEC), 0);
        const pid_t child =
            testutil::StartThisTestAgain({{"ZELK_END_SIGNALS_ROW", std::to_string(row)},
                                          {"ZELK_END_SIGNALS_RELEASE", std::to_string(release[0])}},
                                         output, {release[0]});
        ::close(release[0]);
        ASSERT_GT(child, 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // Let go only now: a window's thread held ended with the process, never before it.
        ::close(release[1]);
        const std::string told = testutil::ReadFileText(output);
        if (c.endsBy.empty())
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status << ": " << told;
        else
            EXPECT_TRUE(WIFSIGNALED(status) &&
                        std::find(c.endsBy.begin(), c.endsBy.end(), WTERMSIG(status)) != c.endsBy.end())
                << status << ": " << told;
        const bool began = told.find("cleaning up") != std::string::npos,
                   ended = told.find("cleaned up") != std::string::npos;
        EXPECT_EQ(began, c.cleanedUp || c.duringCleanUp != 0) << told;
        EXPECT_EQ(ended, c.cleanedUp) << told;
        EXPECT_EQ(told.find("let go"), std::string::npos) << told;
    }
}

// A save under way when the end signal is taken (a save whose progress runs the event loop, or one
// held in a stalled write until the signal's turn came): the program removes its temporaries as
// it ends, one written and one just begun, as an image's save has beside its target, and the
// target stays as it was.
TEST(EndSignals, AnEndBySignalRemovesTheTemporariesOfASaveUnderWay)
{
    shelltest::App();
    // In the process of its own, which the end signal ends.
    if (const char* folder = std::getenv("ZELK_END_SIGNALS_SAVE_IN")) {
        ::alarm(120);
        if (!plat::StartEndSignalTaker())
            std::_Exit(5);
        auto app = shelltest::MakeProgram();
        if (!app->InitInstance({}))
            std::_Exit(7);
        plat::FileReplacement written, begun;
        if (!written.Begin(std::string(folder) + "/image.itd") ||
            !begun.Begin(std::string(folder) + "/image.iti"))
            std::_Exit(8);
        testutil::WriteFileText(written.GetTempPath(), "new, not yet in place");
        std::fprintf(stderr, "%s\n%s\n", written.GetTempPath().c_str(), begun.GetTempPath().c_str());
        int passed[2];
        if (::pipe2(passed, O_CLOEXEC) != 0)
            std::_Exit(6);
        g_passedRead = passed[0];
        g_passedWrite = passed[1];
        plat::SetEndSignalPassedHookForTests(&TellPassed);
        ::kill(::getpid(), SIGTERM);
        // Once the taker passed it on, the window's event loop takes it and ends the process; the
        // loop returns only when something quit it instead, and a hang ends by the alarm.
        WaitPassed();
        QCoreApplication::exec();
        std::_Exit(3);
    }
    const std::string folder = testutil::MakeTempDir("endsave"), target = folder + "/image.itd";
    testutil::WriteFileText(target, "old");
    const std::string output = testutil::MakeTempDir("endsave-told") + "/told";
    const pid_t child = testutil::StartThisTestAgain({{"ZELK_END_SIGNALS_SAVE_IN", folder}}, output);
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const std::string told = testutil::ReadFileText(output);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status << ": " << told;
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"image.itd"}) << told;
    EXPECT_EQ(testutil::ReadFileText(target), "old");
}

} // namespace endsignalstest
