#pragma once
// The program's main loop and a box's loop as a test body meets them: a test body runs below
// any event loop, where the program's own code never runs.
#include "platform/gui/Message.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMessageBox>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>
#include <thread>

namespace testutil {

// Stands in for the program's main loop, which a test body is not: runs start from a loop run as
// the program runs its own, then serves events there until done answers true; false when boundMs
// passed first (a bound against a hang only).
inline bool RunMainLoopUntil(const std::function<void()>& start, const std::function<bool()>& done,
                             int boundMs)
{
    QEventLoop loop;
    bool finished = false;
    QElapsedTimer waited;
    waited.start();
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done()) {
            finished = true;
            loop.quit();
        } else if (waited.elapsed() > boundMs) {
            loop.quit();
        }
    });
    QTimer::singleShot(0, &loop, [&] {
        if (start)
            start();
        check.start(5);
    });
    plat::RunMainLoop(loop);
    return finished;
}

// Serves events until done answers true, however long what it waits for takes on another thread;
// false when boundMs passed first (a bound against a hang only).
inline bool ServeEventsUntil(const std::function<bool()>& done, int boundMs = 120000)
{
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > boundMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Serves events as a real box does while it is up: a modal window with a loop of its own. inside
// runs first in that loop; the box then stays up, serving events, until until answers true; false
// when boundMs passed first (a bound against a hang only).
inline bool ServeEventsAsABox(const std::function<void()>& inside, const std::function<bool()>& until,
                              int boundMs = 120000)
{
    QMessageBox box;
    box.setText("test box");
    bool answered = false;
    QElapsedTimer waited;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &box, [&] {
        answered = until();
        if (answered || waited.elapsed() > boundMs)
            box.accept();
    });
    QTimer::singleShot(0, &box, [&] {
        if (inside)
            inside();
        waited.start();
        check.start(1);
    });
    box.exec();
    return answered;
}

// The older form: the box stays up for upMs of served events, a time that nothing names. Kept
// for callers that have not yet said what the box waits for.
inline void ServeEventsAsABox(const std::function<void()>& inside, int upMs = 300)
{
    QMessageBox box;
    box.setText("test box");
    QTimer::singleShot(0, &box, [&] {
        if (inside)
            inside();
        QTimer::singleShot(upMs, &box, [&] { box.accept(); });
    });
    box.exec();
}

} // namespace testutil
