#include "platform/base/WindowThreadWork.h"

#include <atomic>
#include <utility>

namespace plat {

namespace {
// Installed once, before any thread of the program's own starts, and read thereafter.
std::function<void(const char*)> g_hook;
std::atomic<bool> g_watched{false};
} // namespace

void SetWindowThreadWorkHook(std::function<void(const char* what)> hook)
{
    g_watched = false;
    g_hook = std::move(hook);
    g_watched = bool(g_hook);
}

bool IsWindowThreadWorkWatched()
{
    return g_watched;
}

void TellWindowThreadWork(const char* what)
{
    if (g_watched && g_hook)
        g_hook(what);
}

} // namespace plat
