// The end signals in a process of their own: what was ignored at the start stays ignored, an end
// signal sent is noted at once, before the event loop takes it, the first one taken runs the
// clean-up through the event loop and then ends the process by that signal, and a second one of
// any kind ends it at once: one that came with the first, or one that comes during the clean-up.
#include "shell/EndSignals.h"

#include "ProgramStart.h"
#include "ShellTestApp.h"
#include "common/TestUtil.h"
#include "platform/base/FileReplacement.h"

#include <QCoreApplication>
#include <algorithm>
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

namespace {

struct EndCase {
    const char* what;
    std::vector<int> ignoredAtStart;
    std::vector<int> sent;   // each sent to the process before the event loop runs
    int duringCleanUp;       // sent to the process by the clean-up, or 0
    std::vector<int> endsBy; // any of these
    bool cleanedUp;          // the end went through the event loop, and the clean-up ran whole
};

// Sends the signals, checks that they are noted at once, then runs the event loop a while; a
// process still alive after that ends with status 3, and one caught in a loop (a clean-up that
// never ends) by the alarm, long after it would have ended.
void SendThenRunTheLoop(const EndCase& c)
{
    ::alarm(60);
    // SIGQUIT's default action would write a core file of this test program.
    const struct rlimit noCore {
        0, 0
    };
    ::setrlimit(RLIMIT_CORE, &noCore);
    for (const int s : c.ignoredAtStart)
        ::signal(s, SIG_IGN);
    CEndSignals ends([&c] {
        std::fputs("cleaning up\n", stderr);
        if (c.duringCleanUp)
            ::kill(::getpid(), c.duringCleanUp);
        std::fputs("cleaned up\n", stderr);
    });
    if (!ends.IsInstalled())
        std::_Exit(5);
    bool expectNoted = false;
    for (const int s : c.sent) {
        ::kill(::getpid(), s);
        expectNoted |=
            std::find(c.ignoredAtStart.begin(), c.ignoredAtStart.end(), s) == c.ignoredAtStart.end();
    }
    if (CEndSignals::Noted() != expectNoted) {
        std::fputs(expectNoted ? "not noted\n" : "noted\n", stderr);
        std::_Exit(4);
    }
    for (int i = 0; i < 100; ++i)
        QCoreApplication::processEvents();
    std::fputs("still running\n", stderr);
    std::_Exit(3);
}

TEST(EndSignals, EndAsInheritedAndAtOnceOnASecondSignal)
{
    shelltest::App();
    const EndCase cases[] = {
        {"SIGTERM", {}, {SIGTERM}, 0, {SIGTERM}, true},
        {"SIGHUP", {}, {SIGHUP}, 0, {SIGHUP}, true},
        {"SIGINT (Ctrl+C)", {}, {SIGINT}, 0, {SIGINT}, true},
        {"SIGQUIT", {}, {SIGQUIT}, 0, {SIGQUIT}, true},
        {"SIGTERM and SIGHUP", {}, {SIGTERM, SIGHUP}, 0, {SIGTERM, SIGHUP}, false},
        {"SIGINT and SIGTERM", {}, {SIGINT, SIGTERM}, 0, {SIGINT, SIGTERM}, false},
        {"SIGTERM, then SIGHUP during the clean-up", {}, {SIGTERM}, SIGHUP, {SIGHUP}, false},
        {"SIGTERM, then SIGTERM during the clean-up", {}, {SIGTERM}, SIGTERM, {SIGTERM}, false},
        {"SIGHUP ignored at the start (nohup)", {SIGHUP}, {SIGHUP}, 0, {}, false},
        {"SIGHUP ignored at the start, then SIGTERM", {SIGHUP}, {SIGHUP, SIGTERM}, 0, {SIGTERM}, true},
        {"SIGTERM ignored at the start, then SIGHUP", {SIGTERM}, {SIGTERM, SIGHUP}, 0, {SIGHUP}, true},
        {"SIGINT ignored at the start (a job started in the background)",
         {SIGINT, SIGQUIT},
         {SIGINT, SIGQUIT, SIGTERM},
         0,
         {SIGTERM},
         true},
    };
    const std::string output = testutil::ScratchDir() + "/endsignals.stderr";
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::fflush(nullptr);
        const pid_t child = ::fork();
        if (child == 0) {
            const int err = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (err < 0 || ::dup2(err, 2) < 0)
                std::_Exit(6);
            SendThenRunTheLoop(c);
        }
        ASSERT_GT(child, 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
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
    }
}

} // namespace

namespace endsignalstest {

// A save under way when the end signal is taken (a save whose progress runs the event loop, or one
// held in a stalled write until the signal's turn came): the program removes its temporaries as
// it ends, one written and one just begun, as an image's save has beside its target, and the
// target stays as it was.
TEST(EndSignals, AnEndBySignalRemovesTheTemporariesOfASaveUnderWay)
{
    shelltest::App();
    const std::string folder = testutil::MakeTempDir("endsave"), target = folder + "/image.itd";
    testutil::WriteFileText(target, "old");
    const std::string output = folder + "/told";
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::alarm(120);
        const int err = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (err < 0 || ::dup2(err, 2) < 0)
            std::_Exit(6);
        auto app = shelltest::MakeProgram();
        if (!app->InitInstance({}))
            std::_Exit(7);
        plat::FileReplacement written, begun;
        if (!written.Begin(target) || !begun.Begin(folder + "/image.iti"))
            std::_Exit(8);
        testutil::WriteFileText(written.GetTempPath(), "new, not yet in place");
        std::fprintf(stderr, "%s\n%s\n", written.GetTempPath().c_str(), begun.GetTempPath().c_str());
        ::kill(::getpid(), SIGTERM);
        for (int i = 0; i < 1000; ++i)
            QCoreApplication::processEvents();
        std::_Exit(3);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const std::string told = testutil::ReadFileText(output);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status << ": " << told;
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename() != "told")
            left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"image.itd"}) << told;
    EXPECT_EQ(testutil::ReadFileText(target), "old");
}

} // namespace endsignalstest
