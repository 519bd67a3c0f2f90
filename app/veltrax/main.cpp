// Entry point of the overlay tool: its one dialog is the program.
#include "overlaytool/gui/VeltraxDlg.h"
#include "platform/gui/Dialog.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName("Brellin Veltrax");
    QApplication::setApplicationVersion(ZELK_VERSION);
    plat::SetAppTitle("Brellin Veltrax");
    CVeltraxDlg dialog;
    dialog.DoModal();
    return 0;
}
