#include "shell/EndSignals.h"

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kEndSignals[2] = {SIGTERM, SIGHUP};

// The pipe from the handler to the event loop; one program has one.
int g_pipe[2] = {-1, -1};
// The end signals this program caught; the others it left as it found them (ignored).
sigset_t g_caught;
std::atomic_flag g_noted = ATOMIC_FLAG_INIT;

void EndByDefault()
{
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    for (const int s : kEndSignals)
        if (sigismember(&g_caught, s) == 1)
            ::sigaction(s, &byDefault, nullptr);
}

void NoteSignal(int signal)
{
    const int saved = errno;
    // From now on any end signal ends the program at once, whatever the event loop is doing.
    EndByDefault();
    if (g_noted.test_and_set()) {
        // Another thread took a first end signal at the same moment: this one is the second.
        ::raise(signal);
        errno = saved;
        return;
    }
    const unsigned char byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

} // namespace

CEndSignals::CEndSignals(std::function<void()> beforeEnd, QObject* parent)
    : QObject(parent), m_beforeEnd(std::move(beforeEnd))
{
    if (g_pipe[0] >= 0 || ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    g_noted.clear();
    sigemptyset(&g_caught);
    struct sigaction action {};
    action.sa_handler = NoteSignal;
    // While one end signal is noted the other waits, and then finds the default action.
    sigemptyset(&action.sa_mask);
    for (const int s : kEndSignals)
        sigaddset(&action.sa_mask, s);
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < 2; ++i) {
        const int s = kEndSignals[i];
        struct sigaction inherited {};
        if (::sigaction(s, nullptr, &inherited) != 0 || inherited.sa_handler == SIG_IGN)
            continue;
        sigaddset(&g_caught, s);
        m_caught[i] = ::sigaction(s, &action, &m_old[i]) == 0;
        if (!m_caught[i])
            sigdelset(&g_caught, s);
    }
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { OnSignal(); });
    m_installed = true;
}

CEndSignals::~CEndSignals()
{
    if (!m_installed)
        return;
    for (int i = 0; i < 2; ++i)
        if (m_caught[i])
            ::sigaction(kEndSignals[i], &m_old[i], nullptr);
    sigemptyset(&g_caught);
    delete m_notifier;
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

bool CEndSignals::Noted()
{
    return g_noted.test();
}

void CEndSignals::OnSignal()
{
    unsigned char byte = 0;
    if (::read(g_pipe[0], &byte, 1) != 1)
        return;
    if (m_beforeEnd)
        m_beforeEnd();
    // The program ends as the signal asked, with the status it gives.
    const int signal = byte;
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}
