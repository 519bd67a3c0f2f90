#pragma once
// SIGTERM (a logout, a shutdown), SIGHUP (a closed terminal), SIGINT and SIGQUIT (the terminal's
// keys) end the program as before, but first, through the event loop, run what must not outlive
// it. Every thread blocks them and one thread of their own takes them (main() makes it before any
// other, see platform/base/EndSignalMask.h): once this object exists the first one is passed to
// the window's thread, whose event loop runs the clean-up and then ends the program by that
// signal; one that was sent is seen by `Noted()` from then on. A second such signal, of any kind,
// ends the program at once, whatever the window's thread is doing. A signal the program was
// started with ignored (nohup, a service manager, a job started in the background) stays ignored.
#include <QObject>
#include <functional>

class QSocketNotifier;

class CEndSignals : public QObject {
public:
    explicit CEndSignals(std::function<void()> beforeEnd, QObject* parent = nullptr);
    ~CEndSignals() override;
    CEndSignals(const CEndSignals&) = delete;
    CEndSignals& operator=(const CEndSignals&) = delete;
    bool IsInstalled() const { return m_notifier != nullptr; }
    // An end signal came, taken or still waiting, and the program is about to end: what it would
    // begin now is lost.
    static bool Noted();

private:
    void OnSignal();

    std::function<void()> m_beforeEnd;
    QSocketNotifier* m_notifier = nullptr;
    int m_fd = -1;
};
