#pragma once
// Window text that changes only when it really changes, and the message pump
// of long operations on the user-interface thread.
#include "platform/gui/Message.h"

#include <string>

class QWidget;

// True when the text changed (compared with case); with updateNow the window
// repaints at once.
bool SetWindowTextIfChanged(QWidget* window, const std::string& text, bool updateNow = false);
// Dispatches at most count pending messages (all when count <= 0); answers the
// result of the last one when the count ran out, otherwise 0. Never waits.
plat::LRESULT PumpMessages(int count);
