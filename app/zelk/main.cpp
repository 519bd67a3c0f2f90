// Entry point of the main program.
#include "app/types/ProgramTypes.h"
#include "app/zelk/ProgramCommands.h"
#include "core/TextFunctions.h"
#include "export/gui/DataExportDlg.h"
#include "export/gui/GeoTIFFImporterDlg.h"
#include "export/gui/PolarExportDlg.h"
#include "export/gui/ProjectedExporterDlg.h"
#include "export/gui/XRITProjectedExporterDlg.h"
#include "navigation/gui/SatelliteCommand.h"
#include "overlays/gui/MapOptionsCommand.h"
#include "platform/base/EndSignalMask.h"
#include "platform/gui/Dialog.h"
#include "platform/gui/Display.h"
#include "platform/gui/Message.h"
#include "polar/gui/ImportCommands.h"
#include "polar/gui/SubSamplerDlg.h"
#include "processing/gui/BlueMarbleMaskingDlg.h"
#include "processing/gui/DEMMaskingDlg.h"
#include "processing/gui/FilterDlg.h"
#include "processing/gui/FormulaPaletteDlg.h"
#include "processing/gui/RGBChefDlg.h"
#include "shell/OstrelApp.h"
#include "views/AnimDocTemplate.h"
#include "views/ImageDocTemplate.h"

#include <QApplication>
#include <QGuiApplication>
#include <clocale>
#include <cstdio>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

TFileVersion BuildVersion()
{
    TFileVersion v;
    std::sscanf(ZELK_VERSION, "%d.%d.%d", &v.major, &v.minor, &v.release);
    return v;
}

// Without a screen (the offscreen and minimal platforms) nobody can see or
// answer a message box, and a modal one would keep the process waiting for
// ever: its text goes to the terminal and it takes the cautious answer.
void SendBoxesToTerminal()
{
    const QString platform = QGuiApplication::platformName();
    if (platform != "offscreen" && platform != "minimal")
        return;
    plat::SetMessageBoxHook([](const std::string& text, const std::string& caption, unsigned flags) {
        std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
        return plat::CautiousAnswer(flags);
    });
}

} // namespace

int main(int argc, char** argv)
{
    // Before any thread exists, Qt's among them: each inherits the block, and the end signals'
    // own thread takes them, in a later start that waits for the running copy too.
    plat::StartEndSignalTaker();
    if (!plat::CheckDisplay("Brellin Zelk", ZELK_VERSION))
        return 1;
    SetProgramVersion(BuildVersion());
    std::optional<plat::DisplayOpening> opening(std::in_place, "Brellin Zelk", ZELK_VERSION);
    QApplication qapp(argc, argv);
    opening.reset();
    // Qt adopts the user's locale for the C library too; numbers in the
    // registry, the header texts and the data files must keep the decimal
    // point whatever the desktop language is.
    std::setlocale(LC_NUMERIC, "C");
    QApplication::setApplicationName("Brellin Zelk");
    QApplication::setOrganizationName("Brellin");
    SendBoxesToTerminal();

    RegisterProgramTypes();
    COstrelApp app;
    app.m_terminalTold = ::isatty(STDERR_FILENO) != 0;
    RegisterProgramCommands(app);
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!app.InitInstance(args)) {
        if (app.HandedDocumentOff()) {
            std::printf("%s\n", app.GetHandOffNote().c_str());
            app.ExitInstance();
            return 0;
        }
        // The box (when there is one) may go unseen; whoever started the
        // program from a terminal or a script learns why here.
        const std::string why = app.GetStartFailure();
        std::fprintf(stderr, "%s\n", why.empty() ? "Brellin Zelk could not start." : why.c_str());
        app.ExitInstance();
        return 1;
    }
    // Closes that nobody asked for directly (a session's end) wait for this loop.
    plat::RunMainLoop();
    return app.ExitInstance();
}
