#include "platform/base/EndSignalMask.h"

#include <atomic>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace plat {

namespace {

constexpr int kEndSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};

// The end signals the taker takes; the others were left as they were found (ignored).
sigset_t g_taken;
sigset_t g_startMask;
bool g_startMaskKnown = false;
int g_signalFd = -1;
int g_passRead = -1, g_passWrite = -1;
std::atomic<bool> g_running{false};
std::atomic<bool> g_passing{false};
std::atomic<bool> g_noted{false};
std::atomic<void (*)(int)> g_passedHook{nullptr};

bool Waiting()
{
    sigset_t waiting;
    if (!g_running || ::sigpending(&waiting) != 0)
        return false;
    for (const int s : kEndSignals)
        if (sigismember(&g_taken, s) == 1 && sigismember(&waiting, s) == 1)
            return true;
    return false;
}

void* Take(void*)
{
    bool passed = false;
    for (;;) {
        // Noted before it is read, so that whoever looks sees it all along: waiting, then taken.
        pollfd p{g_signalFd, POLLIN, 0};
        if (::poll(&p, 1, -1) <= 0)
            continue;
        g_noted = true;
        signalfd_siginfo taken[4];
        const ssize_t n = ::read(g_signalFd, taken, sizeof taken);
        if (n < ssize_t(sizeof taken[0]))
            continue;
        for (size_t i = 0; i < size_t(n) / sizeof taken[0]; ++i) {
            const int signal = int(taken[i].ssi_signo);
            if (!passed && g_passing) {
                passed = true;
                const unsigned char byte = static_cast<unsigned char>(signal);
                if (::write(g_passWrite, &byte, 1) == 1) {
                    if (auto hook = g_passedHook.load())
                        hook(signal);
                    continue;
                }
            }
            EndBySignal(signal);
        }
    }
    return nullptr;
}

void CloseAll()
{
    for (int* fd : {&g_signalFd, &g_passRead, &g_passWrite})
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
}

} // namespace

bool StartEndSignalTaker()
{
    if (g_running)
        return true;
    sigemptyset(&g_taken);
    for (const int s : kEndSignals) {
        struct sigaction inherited {};
        if (::sigaction(s, nullptr, &inherited) == 0 && inherited.sa_handler != SIG_IGN)
            sigaddset(&g_taken, s);
    }
    if (!g_startMaskKnown) {
        g_startMaskKnown = ::pthread_sigmask(SIG_SETMASK, nullptr, &g_startMask) == 0;
        // glibc's fork() runs this in the child; Qt's own process starts that do not go through
        // fork() take it as their child process modifier.
        ::pthread_atfork(nullptr, nullptr, &RestoreStartSignalMask);
    }
    sigset_t before;
    if (::pthread_sigmask(SIG_BLOCK, &g_taken, &before) != 0)
        return false;
    int pass[2] = {-1, -1};
    g_signalFd = ::signalfd(-1, &g_taken, SFD_CLOEXEC);
    if (g_signalFd >= 0 && ::pipe2(pass, O_CLOEXEC | O_NONBLOCK) == 0) {
        g_passRead = pass[0];
        g_passWrite = pass[1];
        // The taker inherits the block, as every thread made after it does.
        pthread_t taker;
        if (::pthread_create(&taker, nullptr, &Take, nullptr) == 0) {
            ::pthread_detach(taker);
            g_running = true;
            return true;
        }
    }
    // Blocked with nobody to take them, they would never end the program: one that came meanwhile
    // ends it now.
    CloseAll();
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return false;
}

int PassEndSignals()
{
    if (!g_running)
        return -1;
    g_passing = true;
    return g_passRead;
}

bool EndSignalNoted()
{
    // Waiting first: one no longer waiting was noted before it was read.
    return Waiting() || g_noted;
}

void EndBySignal(int signal)
{
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    for (const int s : kEndSignals)
        if (s == signal || sigismember(&g_taken, s) == 1)
            ::sigaction(s, &byDefault, nullptr);
    // Sent to this thread alone, and let in only once the default is back.
    ::raise(signal);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    // An end signal whose default action does not end the program cannot be one of these.
    ::_exit(128 + signal);
}

void RestoreStartSignalMask()
{
    if (g_startMaskKnown)
        ::pthread_sigmask(SIG_SETMASK, &g_startMask, nullptr);
}

void SetEndSignalPassedHookForTests(void (*hook)(int))
{
    g_passedHook = hook;
}

} // namespace plat
