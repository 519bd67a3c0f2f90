// Entry point of the main program.
#include "core/TextFunctions.h"
#include "shell/OstrelApp.h"

#include <QApplication>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

TFileVersion BuildVersion()
{
    TFileVersion v;
    std::sscanf(ZELK_VERSION, "%d.%d.%d", &v.major, &v.minor, &v.release);
    return v;
}

bool HasDisplay()
{
    auto set = [](const char* name) {
        const char* v = std::getenv(name);
        return v && *v;
    };
    return set("DISPLAY") || set("WAYLAND_DISPLAY") || set("QT_QPA_PLATFORM");
}

} // namespace

int main(int argc, char** argv)
{
    if (!HasDisplay()) {
        std::printf("Brellin Zelk %s needs a display: neither DISPLAY nor WAYLAND_DISPLAY is set.\n"
                    "Start it in a desktop session, or set QT_QPA_PLATFORM (for example offscreen).\n",
                    ZELK_VERSION);
        return 0;
    }
    SetProgramVersion(BuildVersion());
    QApplication qapp(argc, argv);
    // Qt adopts the user's locale for the C library too; numbers in the
    // registry, the header texts and the data files must keep the decimal
    // point whatever the desktop language is.
    std::setlocale(LC_NUMERIC, "C");
    QApplication::setApplicationName("Brellin Zelk");
    QApplication::setOrganizationName("Brellin");

    COstrelApp app;
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!app.InitInstance(args))
        return app.ExitInstance();
    QApplication::exec();
    return app.ExitInstance();
}
