#pragma once
// The signals that end a program at someone's request (SIGTERM at a logout or a shutdown, SIGHUP
// when its terminal closes, SIGINT and SIGQUIT from its terminal) are blocked in every thread, so
// that no thread but the one that takes them on purpose (through a signal file descriptor) can
// receive one: a signal that waits is seen by whoever looks, the moment it was sent. Blocked
// before the first thread is made, every thread inherits the block. A signal the program was
// started with ignored (nohup, a service manager) stays ignored and is not blocked.
#include <csignal>

namespace plat {

// Blocks the end signals not ignored now in the calling thread; the first call also remembers
// the mask the program was started with, which the programs it starts get back (see below).
// Call it first in main(), before any thread exists.
void BlockEndSignals();
// The end signals not ignored when BlockEndSignals (or this) was first called.
const sigset_t& EndSignalSet();
// Whether an end signal of that set waits for the calling thread or for the process.
bool EndSignalWaiting();
// Gives the calling thread the mask the program was started with: a program it starts runs
// as it would have if started by the user, its end signals not blocked. Async-signal-safe: for a
// child between fork and exec. Children made by fork() get it by themselves.
void RestoreStartSignalMask();

} // namespace plat
