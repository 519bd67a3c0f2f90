#pragma once
// SIGTERM (a logout, a shutdown) and SIGHUP (a closed terminal) end the program as before,
// but first, through the event loop, run what must not outlive it: a signal handler itself may
// only note that the signal came. A second such signal, of either kind, ends the program at
// once. A signal the program was started with ignored (nohup, a service manager) stays ignored.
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
    // An end signal came and the program is about to end: what it would begin now is lost.
    static bool Noted();

private:
    void OnSignal();

    std::function<void()> m_beforeEnd;
    QSocketNotifier* m_notifier = nullptr;
    bool m_installed = false;
    struct sigaction m_old[2]{};
    bool m_caught[2] = {false, false};
};
