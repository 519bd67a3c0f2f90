/*
 * Wraps a notification in a callback that moves the bar on every call but requests event pumping
 * only when 50 ms have passed since the last pumping.
 */
#include "controls/ProgressPump.h"

#include "controls/ProgressDlg.h"

#include <QElapsedTimer>
#include <memory>

std::function<bool(double fraction)> MakePumpingProgress(CProgressDlgProgressNotification& progress)
{
    // Held by shared pointer because std::function copies its target, and all copies must share
    // one clock.
    auto sincePump = std::make_shared<QElapsedTimer>();
    sincePump->start();
    return [&progress, sincePump](double fraction) {
        progress.OnProgress(fraction);
        const bool pump = sincePump->elapsed() >= 50;
        if (pump)
            sincePump->restart();
        return !progress.GetDialog()->PumpAndCheckCancel(pump, 5);
    };
}
