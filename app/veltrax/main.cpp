// Entry point of the overlay tool: its one dialog is the program.
#include "overlaytool/gui/VeltraxApp.h"
#include "platform/gui/Display.h"

#include <QApplication>

int main(int argc, char** argv)
{
    if (!plat::CheckDisplay("Brellin Veltrax", ZELK_VERSION))
        return 1;
    QApplication app(argc, argv);
    CVeltraxApp veltrax(ZELK_VERSION);
    veltrax.InitInstance();
    return 0;
}
