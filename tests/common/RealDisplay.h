#pragma once
// A test about what a real window system does (paints that the offscreen platform skips) runs a
// second time, in a process of its own on a display of its own: an X server (Xvfb) that this
// helper starts and ends. There the test's body runs, and the first run takes that run's result
// as its own.
#include "common/TestUtil.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace testutil {

// True inside the run on the display, where the test goes on. Elsewhere starts the X server,
// makes the run there, adds its failures with its output, and answers false, for the test to
// return. Without Xvfb the test fails under CI and is skipped elsewhere: `skip` says why.
inline bool OnRealDisplay(std::string* skip)
{
    if (std::getenv("ZELK_TEST_REAL_DISPLAY"))
        return true;
    std::string server;
    for (const char* candidate : {"/usr/bin/Xvfb", "/usr/local/bin/Xvfb"})
        if (::access(candidate, X_OK) == 0) {
            server = candidate;
            break;
        }
    if (server.empty()) {
        const char* ci = std::getenv("CI");
        if (ci && std::string(ci) == "true")
            ADD_FAILURE() << "Xvfb (Debian package xvfb) is missing: this test needs a real display";
        else
            *skip = "Xvfb (Debian package xvfb) is not installed: no real display to paint on";
        return false;
    }
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    int pipe[2];
    if (n <= 0 || ::pipe2(pipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "this test program cannot find itself or make a pipe";
        return false;
    }
    // The server picks a free display itself and writes its number on the pipe once it listens.
    const pid_t testProcess = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        EndWithTheTest(testProcess);
        ::dup2(pipe[1], 3);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execl(server.c_str(), server.c_str(), "-displayfd", "3", "-screen", "0", "1280x1024x24",
                "-nolisten", "tcp", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipe[1]);
    std::string number;
    // A bound against a hang only: the number comes once the server listens, or the pipe ends
    // when it ends.
    struct pollfd ready {
        pipe[0], POLLIN, 0
    };
    while (pid > 0 && ::poll(&ready, 1, 120000) > 0) {
        char c;
        const ssize_t got = ::read(pipe[0], &c, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 || c == '\n')
            break;
        number += c;
    }
    ::close(pipe[0]);
    if (number.empty()) {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
        ADD_FAILURE() << server << " did not start";
        return false;
    }
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string out;
    // A bound against a hang only (a window waiting for an answer nobody gives).
    // No session bus comes with the server: libdbus would try to start one on the display, and
    // what that attempt keeps for the life of the process is reported as a leak under the
    // sanitizer.
    const int status =
        RunCommand("timeout -k 10 900 env -u GTEST_OUTPUT -u GTEST_SHARD_INDEX -u GTEST_TOTAL_SHARDS "
                   "-u WAYLAND_DISPLAY ZELK_TEST_REAL_DISPLAY=1 QT_QPA_PLATFORM=xcb "
                   "DBUS_SESSION_BUS_ADDRESS=disabled: DISPLAY=:" +
                       number + " '" + std::string(self, size_t(n)) + "' --gtest_filter='" +
                       test->test_suite_name() + "." + test->name() + "' 2>&1",
                   &out);
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    EXPECT_TRUE(status == 0 && out.find("[  PASSED  ] 1 test") != std::string::npos)
        << "on the display :" << number << ":\n"
        << out;
    std::printf("%s", out.c_str());
    return false;
}

} // namespace testutil
