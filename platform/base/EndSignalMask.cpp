#include "platform/base/EndSignalMask.h"

#include <mutex>
#include <pthread.h>

namespace plat {

namespace {

constexpr int kEndSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};

sigset_t g_endSet;
sigset_t g_startMask;
bool g_startMaskKnown = false;
std::once_flag g_once;

void ReadOnce()
{
    std::call_once(g_once, [] {
        sigemptyset(&g_endSet);
        for (const int s : kEndSignals) {
            struct sigaction inherited {};
            if (::sigaction(s, nullptr, &inherited) == 0 && inherited.sa_handler != SIG_IGN)
                sigaddset(&g_endSet, s);
        }
        g_startMaskKnown = ::pthread_sigmask(SIG_SETMASK, nullptr, &g_startMask) == 0;
        // glibc's fork() runs this in the child; Qt's own process starts that do not go through
        // fork() take it as their child process modifier.
        ::pthread_atfork(nullptr, nullptr, &RestoreStartSignalMask);
    });
}

} // namespace

void BlockEndSignals()
{
    ReadOnce();
    ::pthread_sigmask(SIG_BLOCK, &g_endSet, nullptr);
}

const sigset_t& EndSignalSet()
{
    ReadOnce();
    return g_endSet;
}

bool EndSignalWaiting()
{
    const sigset_t& ends = EndSignalSet();
    sigset_t waiting;
    if (::sigpending(&waiting) != 0)
        return false;
    for (const int s : kEndSignals)
        if (sigismember(&ends, s) == 1 && sigismember(&waiting, s) == 1)
            return true;
    return false;
}

void RestoreStartSignalMask()
{
    if (g_startMaskKnown)
        ::pthread_sigmask(SIG_SETMASK, &g_startMask, nullptr);
}

} // namespace plat
