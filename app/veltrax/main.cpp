// Entry point of the overlay tool: its one dialog is the program.
#include "overlaytool/gui/VeltraxApp.h"
#include "platform/gui/Display.h"

#include <QApplication>
#include <optional>

int main(int argc, char** argv)
{
    if (!plat::CheckDisplay("Brellin Veltrax", ZELK_VERSION))
        return 1;
    std::optional<plat::DisplayOpening> opening(std::in_place, "Brellin Veltrax", ZELK_VERSION);
    QApplication app(argc, argv);
    opening.reset();
    CVeltraxApp veltrax(ZELK_VERSION);
    veltrax.InitInstance();
    return 0;
}
