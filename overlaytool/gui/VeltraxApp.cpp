/*
 * Names the application and sets its version before the dialog exists, since the About box reads
 * that version from Qt.
 */
#include "overlaytool/gui/VeltraxApp.h"

#include "overlaytool/gui/VeltraxDlg.h"
#include "platform/gui/Dialog.h"

#include <QApplication>

bool CVeltraxApp::InitInstance()
{
    QApplication::setApplicationName("Brellin Veltrax");
    QApplication::setApplicationVersion(QString::fromStdString(m_version));
    plat::SetAppTitle("Brellin Veltrax");
    CVeltraxDlg dialog;
    dialog.DoModal();
    return false;
}
