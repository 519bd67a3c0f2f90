#pragma once
// SIGTERM (a logout, a shutdown), SIGHUP (a closed terminal), SIGINT and SIGQUIT (the terminal's
// keys) end the program as before, but first, through the event loop, run what must not outlive
// it. Every thread blocks them (main() blocks them before the first thread is made), and the
// window's thread alone takes them, from a signal file descriptor: one that was sent is seen by
// `Noted()` from then on, whatever thread the system would have chosen. A second such signal, of
// any kind, ends the program at once. A signal the program was started with ignored (nohup, a
// service manager, a job started in the background) stays ignored.
#include <QObject>
#include <csignal>
#include <functional>

class QSocketNotifier;

class CEndSignals : public QObject {
public:
    explicit CEndSignals(std::function<void()> beforeEnd, QObject* parent = nullptr);
    ~CEndSignals() override;
    CEndSignals(const CEndSignals&) = delete;
    CEndSignals& operator=(const CEndSignals&) = delete;
    bool IsInstalled() const { return m_installed; }
    // An end signal came, taken or still waiting, and the program is about to end: what it would
    // begin now is lost.
    static bool Noted();

private:
    void OnSignal();

    std::function<void()> m_beforeEnd;
    QSocketNotifier* m_notifier = nullptr;
    bool m_installed = false;
    sigset_t m_before{}; // the calling thread's mask before
};
