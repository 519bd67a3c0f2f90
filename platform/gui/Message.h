#pragma once
// Window messages between windows and threads: a window registers itself with
// a target that handles (message, wParam, lParam). Posted messages queue on the
// window's thread and arrive later in order; sent messages are handled before
// the call returns, by the window's own thread when the sender is another
// thread. A window handle is the pointer of the window object; a handle whose
// window is gone (or was never registered) makes every call fail harmlessly.
#include <cstdint>
#include <functional>

class QEventLoop;
class QObject;
class QWidget;

namespace plat {

using HWND = QWidget*;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;

// Message numbers that the program's logic depends on.
enum : uint32_t {
    WM_NULL = 0x0000,
    WM_DESTROY = 0x0002,
    WM_MOVE = 0x0003,
    WM_SIZE = 0x0005,
    WM_SETTEXT = 0x000C,
    WM_PAINT = 0x000F,
    WM_CLOSE = 0x0010,
    WM_SHOWWINDOW = 0x0018,
    WM_GETMINMAXINFO = 0x0024,
    WM_WINDOWPOSCHANGING = 0x0046,
    WM_NOTIFY = 0x004E,
    WM_GETDLGCODE = 0x0087,
    WM_KEYDOWN = 0x0100,
    WM_KEYUP = 0x0101,
    WM_COMMAND = 0x0111,
    WM_TIMER = 0x0113,
    WM_MOUSEMOVE = 0x0200,
    WM_LBUTTONDOWN = 0x0201,
    WM_LBUTTONUP = 0x0202,
    WM_LBUTTONDBLCLK = 0x0203,
    WM_RBUTTONDOWN = 0x0204,
    WM_RBUTTONUP = 0x0205,
    WM_RBUTTONDBLCLK = 0x0206,
    WM_MBUTTONDOWN = 0x0207,
    WM_MBUTTONUP = 0x0208,
    WM_MBUTTONDBLCLK = 0x0209,
    WM_MOUSELEAVE = 0x02A3,
    WM_THEMECHANGED = 0x031A,
    WM_USER = 0x0400,
};

// Header of a WM_NOTIFY message (lParam points to it while the message is sent).
struct NMHDR {
    HWND hwndFrom = nullptr;
    uintptr_t idFrom = 0;
    int code = 0;
};
enum : int { NM_CLICK = -2 };

// Handler of a registered window's messages.
class MessageTarget {
public:
    virtual ~MessageTarget() = default;
    virtual LRESULT WindowProc(uint32_t message, WPARAM wParam, LPARAM lParam) = 0;
};

// Called on the window's own thread, by the window (as a rule in its
// constructor and destructor). Unregistering drops the window's pending
// messages and timers.
bool RegisterWindow(HWND window, MessageTarget* target);
void UnregisterWindow(HWND window);
// True while the window is registered.
bool IsWindow(HWND window);

// Any thread. False when the window is not registered.
bool PostMessage(HWND window, uint32_t message, WPARAM wParam = 0, LPARAM lParam = 0);
// Any thread. Answers the handler's result, 0 when the window is not
// registered or went away before its thread handled the message.
LRESULT SendMessage(HWND window, uint32_t message, WPARAM wParam = 0, LPARAM lParam = 0);

// Window timers: WM_TIMER with the timer id as wParam, handled on the window's
// thread. Set and killed on that thread; setting an id again restarts it.
bool SetTimer(HWND window, uintptr_t id, uint32_t elapseMs);
bool KillTimer(HWND window, uintptr_t id);

// Dispatches the calling thread's pending window events and then at most
// count posted messages (all of them when count <= 0); never waits. Answers the
// result of the last dispatched message when the count ran out, otherwise 0.
LRESULT PumpWindowMessages(int count);

// Work that serves the window's events from inside a handler (a progress window's pump) counts
// itself as under way for as long as it does so.
class ServingEventsScope {
public:
    ServingEventsScope();
    ~ServingEventsScope();
    ServingEventsScope(const ServingEventsScope&) = delete;
    ServingEventsScope& operator=(const ServingEventsScope&) = delete;
};
// Runs the program's main event loop (the application's exec) and marks it as that loop for as
// long as it runs; answers exec's code. The second form runs a loop that stands in for it (a
// test's). Only a loop run so is the main loop: a box's or a dialog's loop is not, even at the
// same depth (before the main loop has begun or after it has ended).
int RunMainLoop();
int RunMainLoop(QEventLoop& standIn);
// Whether the window's thread runs its main event loop with nothing in between: the loop run by
// RunMainLoop has begun and not ended, no dialog, box or menu runs a loop of its own above it or is
// up as a modal window or popup, and no work serves events from inside a handler. Only there may a
// close that nobody asked for directly (the session's end, a macro's) free what the code below a
// handler still uses.
bool IsMainLoopFree();
// Calls attempt from the main event loop whenever it is free (at once when it is, else a little
// later, again and again) until it answers true. Ends with context.
void RunWhenMainLoopFree(QObject* context, std::function<bool()> attempt);
// Number of posted messages waiting on the calling thread.
int PendingMessageCount();

// A message number for a name, the same for the same name (case-insensitive)
// for the life of the process, in the range 0xC000 to 0xFFFF; 0 for an empty name.
uint32_t RegisterWindowMessage(const char* name);

} // namespace plat
