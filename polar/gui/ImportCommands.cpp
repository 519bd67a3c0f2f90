/*
 * Ties three importer dialogs to their frame command numbers. One template builds the handler for
 * each, and every call makes a fresh environment and a modal dialog, so changed paths or
 * satellites are picked up the next time a command runs.
 */
#include "polar/gui/ImportCommands.h"

#include "polar/gui/PolarOrbiterImporterDlg.h"
#include "shell/FrameCommands.h"
#include "shell/OstrelApp.h"

namespace {

template <class Dialog>
void RegisterImporter(COstrelApp& app, int id)
{
    // The handler keeps a reference to app, so app must outlive the registered command.
    RegisterFrameCommand(id, FrameCommandFolder::none, [&app](QWidget* parent, std::string*) {
        // The list as the hive holds it now: the sample tool may have added
        // a satellite since the program started.
        app.RefreshSatellites();
        TImporterEnvironment environment;
        environment.satellites = app.m_satellites.get();
        environment.refreshSatellites = [&app] { app.RefreshSatellites(true); };
        environment.hrptPath = app.m_hrptPath;
        environment.mapOverlaysPath = app.m_mapOverlaysPath;
        environment.timeDisplay = app.m_timeDisplay;
        if (app.m_stationInUse.HasPosition()) {
            environment.station.latitude = app.m_stationInUse.latitude;
            // The environment counts longitude positive to the west: 5 degrees east is passed as
            // -5. Without a position the station keeps its defaults.
            environment.station.westLongitude = -app.m_stationInUse.longitude;
        }
        Dialog dialog(parent);
        dialog.SetEnvironment(environment, app.m_floatingWindows != 0);
        dialog.DoModal();
    });
}

} // namespace

void RegisterImportCommands(COstrelApp& app)
{
    RegisterImporter<CDundeeImporterDlg>(app, 32910);
    RegisterImporter<CQuorumImporterDlg>(app, 33011);
    RegisterImporter<CLegacyImporterDlg>(app, 32911);
}
