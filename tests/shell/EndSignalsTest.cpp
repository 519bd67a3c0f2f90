// The end signals in a process of their own: what was ignored at the start stays ignored, the
// first end signal runs the clean-up through the event loop and then ends the process by that
// signal, and a second one of either kind ends it at once, before the loop is back.
#include "shell/EndSignals.h"

#include "ShellTestApp.h"

#include <QCoreApplication>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct EndCase {
    const char* what;
    std::vector<int> ignoredAtStart;
    std::vector<int> raised; // each delivered before the event loop runs
    int endsBy;
    bool cleanedUp; // the end went through the event loop
};

// Raises the signals in turn (each is taken before raise returns), then runs the event loop a
// while; a process still alive after that ends with status 3, and one caught in a loop (a handler
// that raises its signal again for ever) by the alarm, long after it would have ended.
void RaiseThenRunTheLoop(const EndCase& c)
{
    ::alarm(60);
    for (const int s : c.ignoredAtStart)
        ::signal(s, SIG_IGN);
    CEndSignals ends([] { std::fputs("cleaned up\n", stderr); });
    for (const int s : c.raised)
        ::raise(s);
    for (int i = 0; i < 100; ++i)
        QCoreApplication::processEvents();
    std::fputs("still running\n", stderr);
    std::_Exit(3);
}

TEST(EndSignals, EndAsInheritedAndAtOnceOnASecondSignal)
{
    shelltest::App();
    const EndCase cases[] = {
        {"SIGTERM", {}, {SIGTERM}, SIGTERM, true},
        {"SIGHUP", {}, {SIGHUP}, SIGHUP, true},
        {"SIGTERM then SIGHUP", {}, {SIGTERM, SIGHUP}, SIGHUP, false},
        {"SIGHUP then SIGTERM", {}, {SIGHUP, SIGTERM}, SIGTERM, false},
        {"SIGTERM twice", {}, {SIGTERM, SIGTERM}, SIGTERM, false},
        {"SIGHUP ignored at the start (nohup)", {SIGHUP}, {SIGHUP, SIGTERM}, SIGTERM, true},
        {"SIGTERM ignored at the start", {SIGTERM}, {SIGTERM, SIGHUP}, SIGHUP, true},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EXIT(RaiseThenRunTheLoop(c), ::testing::KilledBySignal(c.endsBy),
                    c.cleanedUp ? "cleaned up" : "");
    }
}

} // namespace
