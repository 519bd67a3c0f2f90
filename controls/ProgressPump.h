#pragma once
// The progress callback of a long reading on the user-interface thread under
// a progress window: it moves the bar and lets the window's events through a
// few times a second, so that Cancel is answered without the reading being
// slowed by the events.
#include <functional>

class CProgressDlgProgressNotification;

// Answers false once Cancel was pressed. The notification and its window
// must outlive the callback.
std::function<bool(double fraction)> MakePumpingProgress(CProgressDlgProgressNotification& progress);
