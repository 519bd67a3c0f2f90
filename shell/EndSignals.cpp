#include "shell/EndSignals.h"

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

constexpr int kEndSignals[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};

// The signal file descriptor of the end signals this program takes; one program has one.
int g_fd = -1;
// The end signals this program takes; the others it left as it found them (ignored).
sigset_t g_taken;
std::atomic<bool> g_noted{false};

bool Waiting()
{
    sigset_t waiting;
    if (g_fd < 0 || ::sigpending(&waiting) != 0)
        return false;
    for (const int s : kEndSignals)
        if (sigismember(&g_taken, s) == 1 && sigismember(&waiting, s) == 1)
            return true;
    return false;
}

// The end signals this program takes get their default action back.
void TakeBackTheDefaults()
{
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    for (const int s : kEndSignals)
        if (sigismember(&g_taken, s) == 1)
            ::sigaction(s, &byDefault, nullptr);
}

// Ends the program by the signal, as its default action does; the signals are let in on this
// thread only once the default is back, so that one that waits ends the program too.
[[noreturn]] void EndBy(int signal)
{
    TakeBackTheDefaults();
    ::raise(signal);
    ::pthread_sigmask(SIG_UNBLOCK, &g_taken, nullptr);
    // An end signal whose default action does not end the program cannot be one of these.
    ::_exit(128 + signal);
}

} // namespace

CEndSignals::CEndSignals(std::function<void()> beforeEnd, QObject* parent)
    : QObject(parent), m_beforeEnd(std::move(beforeEnd))
{
    if (g_fd >= 0)
        return;
    sigset_t taken;
    sigemptyset(&taken);
    for (const int s : kEndSignals) {
        struct sigaction inherited {};
        if (::sigaction(s, nullptr, &inherited) == 0 && inherited.sa_handler != SIG_IGN)
            sigaddset(&taken, s);
    }
    // main() blocked them in every thread already; a program that did not (a test) has them
    // blocked in this thread at least.
    if (::pthread_sigmask(SIG_BLOCK, &taken, &m_before) != 0)
        return;
    g_fd = ::signalfd(-1, &taken, SFD_CLOEXEC | SFD_NONBLOCK);
    if (g_fd < 0) {
        ::pthread_sigmask(SIG_SETMASK, &m_before, nullptr);
        return;
    }
    g_taken = taken;
    g_noted = false;
    m_notifier = new QSocketNotifier(g_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { OnSignal(); });
    m_installed = true;
}

CEndSignals::~CEndSignals()
{
    if (!m_installed)
        return;
    delete m_notifier;
    ::close(g_fd);
    g_fd = -1;
    sigemptyset(&g_taken);
    ::pthread_sigmask(SIG_SETMASK, &m_before, nullptr);
}

bool CEndSignals::Noted()
{
    return g_noted || Waiting();
}

void CEndSignals::OnSignal()
{
    // Two that came before the loop was back: the second ends the program at once.
    signalfd_siginfo taken[4];
    const ssize_t n = ::read(g_fd, taken, sizeof taken);
    if (n < ssize_t(sizeof taken[0]))
        return;
    g_noted = true;
    const size_t count = size_t(n) / sizeof taken[0];
    if (count > 1)
        EndBy(int(taken[count - 1].ssi_signo));
    const int signal = int(taken[0].ssi_signo);
    // From now on this thread lets any end signal in, with its default action: one that comes
    // while the clean-up runs ends the program at once.
    TakeBackTheDefaults();
    ::pthread_sigmask(SIG_UNBLOCK, &g_taken, nullptr);
    if (m_beforeEnd)
        m_beforeEnd();
    // The program ends as the signal asked, with the status it gives.
    EndBy(signal);
}
