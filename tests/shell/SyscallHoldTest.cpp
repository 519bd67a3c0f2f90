// The hold on a started program where the program does not stay to be held: it reaps the
// program once, clears the test's record of it so that no later signal of the test names an id
// that may by then be another process's, and says what really happened.
#include "SyscallHold.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

// Named: the test sources may be built as one unit.
namespace syscallholdtest {

using programtest::SyscallHold;

TEST(SyscallHoldTest, AProgramThatEndsUnheldIsReapedOnceAndNoLongerNamed)
{
    struct Case {
        const char* what;
        bool traced;
        int code;
        const char* said;
    };
    const Case cases[] = {
        // As a start whose request to be traced was refused ends.
        {"it ends before it could be traced", false, 125,
         "the program could not be traced: it ended with status 125"},
        {"it ends traced before the call", true, 3, "the program ended with status 3 before the call"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The stop stands for the one a traced program makes at its exec.
            if (c.traced && (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0 || ::raise(SIGSTOP) != 0))
                ::_exit(126);
            ::_exit(c.code);
        }
        pid_t pid = child;
        // A call of the test's own failed before: its errno is no reason of the hold's.
        errno = ENOTTY;
        SyscallHold hold(pid);
        EXPECT_FALSE(hold.RunUntil([](uint64_t, const uint64_t*) { return false; }));
        EXPECT_TRUE(hold.Ended());
        EXPECT_EQ(pid, -1) << "the test's record still names the process the hold reaped";
        EXPECT_EQ(hold.Why().rfind(c.said, 0), 0u) << hold.Why();
        EXPECT_EQ(hold.Why().find(std::strerror(ENOTTY)), std::string::npos) << hold.Why();
        // Reaped once: nothing of it is left to wait for.
        EXPECT_EQ(::waitpid(child, nullptr, WNOHANG), -1);
        EXPECT_EQ(errno, ECHILD);
    }
}

} // namespace syscallholdtest
