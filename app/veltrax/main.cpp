// Entry point of the overlay tool: its one dialog is the program.
#include "overlaytool/gui/VeltraxApp.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    CVeltraxApp veltrax(ZELK_VERSION);
    veltrax.InitInstance();
    return 0;
}
