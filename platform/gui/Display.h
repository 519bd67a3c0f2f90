#pragma once
// Whether this process can show windows at all.
#include <string>

namespace plat {

// True when a display server is named (DISPLAY, WAYLAND_DISPLAY) or a Qt platform is chosen
// (QT_QPA_PLATFORM, offscreen for one). Without any, Qt aborts the process as it starts.
bool HasDisplay();

// For a program's start, before its QApplication exists: without a display, tells on the
// standard error what the program needs and answers false.
bool CheckDisplay(const std::string& programName, const std::string& version);

} // namespace plat
