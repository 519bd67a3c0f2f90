#include "platform/gui/Display.h"

#include <cstdio>
#include <cstdlib>

namespace plat {

bool HasDisplay()
{
    auto set = [](const char* name) {
        const char* v = std::getenv(name);
        return v && *v;
    };
    return set("DISPLAY") || set("WAYLAND_DISPLAY") || set("QT_QPA_PLATFORM");
}

bool CheckDisplay(const std::string& programName, const std::string& version)
{
    if (HasDisplay())
        return true;
    std::fprintf(stderr,
                 "%s %s needs a display: neither DISPLAY nor WAYLAND_DISPLAY is set.\n"
                 "Start it from a desktop session, or from a remote one with X forwarding (ssh -X).\n",
                 programName.c_str(), version.c_str());
    return false;
}

} // namespace plat
