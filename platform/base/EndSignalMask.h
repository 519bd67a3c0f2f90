#pragma once
// The signals that end a program at someone's request (SIGTERM at a logout or a shutdown, SIGHUP
// when its terminal closes, SIGINT and SIGQUIT from its terminal) are blocked in every thread and
// taken by one thread of their own, which waits for nothing else: whatever the other threads do
// (a long step of the window's thread, a wait for another copy of the program), one that comes is
// taken at once. The first ends the program by its default action, unless the window's thread
// asked for it to end the program cleanly from its event loop; then a second, of any kind, ends
// the program at once. A signal the program was started with ignored (nohup, a service manager)
// stays ignored and is not blocked.
#include <csignal>

namespace plat {

// Blocks the end signals not ignored now and makes the thread that takes them. Call it first in
// main(), before any thread exists, so that every thread inherits the block. When the taker cannot
// be made, nothing is blocked and the signals keep their default actions (false).
bool StartEndSignalTaker();
// From now on the first end signal is passed on: its number comes as one byte on the returned
// descriptor (non-blocking, closed at exec), which the window's thread watches for the rest of
// the program's life; a second ends the program at once. -1 when no taker runs.
int PassEndSignals();
// Whether an end signal came: taken, or still waiting for the taker (a stopped program's).
bool EndSignalNoted();
// Ends the program by the signal as its default action does.
[[noreturn]] void EndBySignal(int signal);
// Gives the calling thread the mask the program was started with: a program it starts runs
// as it would have if started by the user, its end signals not blocked. Async-signal-safe: for a
// child between fork and exec. Children made by fork() get it by themselves.
void RestoreStartSignalMask();
// Tests: called on the taker's thread once it passed a signal to the window's thread.
void SetEndSignalPassedHookForTests(void (*hook)(int signal));

} // namespace plat
