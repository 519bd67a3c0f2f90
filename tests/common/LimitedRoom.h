#pragma once
// Running a piece of a test where memory runs out: a child process whose
// address space may grow by only so much.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Sanitizers reserve more address space than such a limit allows.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZELK_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define ZELK_TEST_SANITIZED 1
#endif
#endif

namespace testutil {

// Runs body in a child process whose address space may grow by only `room`
// bytes; the child's exit code is body's result (0 good), 100 for an
// exception, 200 + a signal, or 300 when it did not finish within a minute.
// A forked copy of a process with threads runs no test code: a test program
// whose other threads may run (a window's) runs the test in a process of its
// own (InAProcessOfItsOwn), where the body runs in that process itself, its
// room limited until the body returns.
[[maybe_unused]] inline int RunWithRoom(size_t room, const std::function<int()>& body)
{
    const auto limited = [&] {
        long pages = 0;
        if (FILE* f = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(f, "%ld", &pages) != 1)
                pages = 0;
            std::fclose(f);
        }
        rlimit old{};
        if (pages <= 0 || getrlimit(RLIMIT_AS, &old) != 0)
            return 101;
        rlimit r = old;
        r.rlim_cur = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + room;
        if (setrlimit(RLIMIT_AS, &r) != 0)
            return 101;
        int result = 100;
        try {
            result = body();
        } catch (...) {
            result = 100;
        }
        setrlimit(RLIMIT_AS, &old);
        return result;
    };
    if (std::getenv("ZELK_TEST_OWN_PROCESS"))
        return limited();
    const pid_t child = fork();
    if (child == 0)
        _exit(limited());
    if (child < 0)
        return -1;
    // A child that hangs is a failure too, not a stuck test.
    int status = 0;
    for (int waited = 0; waitpid(child, &status, WNOHANG) == 0; ++waited) {
        if (waited == 600) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return 300;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 200 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

} // namespace testutil
