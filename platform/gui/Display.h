#pragma once
// Whether this process can show windows at all.
#include <QtGlobal>
#include <string>

namespace plat {

// True when a display server is named (DISPLAY, WAYLAND_DISPLAY) or a Qt platform is chosen
// (QT_QPA_PLATFORM, offscreen for one). Without any, Qt aborts the process as it starts.
bool HasDisplay();

// For a program's start, before its QApplication exists: without a display, tells on the
// standard error what the program needs and answers false.
bool CheckDisplay(const std::string& programName, const std::string& version);

// Held while the program's QApplication is made. A display that is named but cannot be opened
// (no server at DISPLAY, QT_QPA_PLATFORM=xcb without DISPLAY) makes Qt end the process with an
// abort and a hint to reinstall; instead the program says which display it could not open and
// why, and ends with status 1. Qt's other messages of that time are passed on once it is made.
class DisplayOpening {
public:
    DisplayOpening(const std::string& programName, const std::string& version);
    ~DisplayOpening();
    DisplayOpening(const DisplayOpening&) = delete;
    DisplayOpening& operator=(const DisplayOpening&) = delete;

private:
    QtMessageHandler m_previous = nullptr;
};

} // namespace plat
