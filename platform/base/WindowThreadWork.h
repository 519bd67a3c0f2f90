#pragma once
// Work whose cost grows with a file does not belong on the window's thread: the functions that do
// such work say so here when they find themselves called there, and a test program fails the test
// in which that happens. The program itself installs nothing, and a call there goes on as before.
#include <functional>

namespace plat {

// Installs what is told of such a call (with the name of the function called); an empty function
// tells nothing.
void SetWindowThreadWorkHook(std::function<void(const char* what)> hook);
bool IsWindowThreadWorkWatched();
// Tells the hook, when there is one, that `what` runs on the window's thread.
void TellWindowThreadWork(const char* what);

} // namespace plat
