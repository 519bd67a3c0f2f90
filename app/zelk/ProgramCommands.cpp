#include "app/zelk/ProgramCommands.h"

#include "app/types/ProgramTypes.h"
#include "export/gui/DataExportDlg.h"
#include "export/gui/GeoTIFFImporterDlg.h"
#include "export/gui/PolarExportDlg.h"
#include "export/gui/ProjectedExporterDlg.h"
#include "navigation/gui/SatelliteCommand.h"
#include "polar/gui/ImportCommands.h"
#include "polar/gui/SubSamplerDlg.h"
#include "shell/OstrelApp.h"
#include "views/ImageDocTemplate.h"
#include "views/MapOptionsCommand.h"
#include "views/RGBChefDlg.h"

void RegisterProgramCommands(COstrelApp& app)
{
    RegisterImageDocumentTemplate(app.GetDocManager());
    RegisterImportCommands(app);
    RegisterGeoTIFFImportCommand(app);
    RegisterSatelliteCommand(app);
    RegisterPolarCommands(app);
    RegisterExportCommands(app);
    RegisterProjectedExportCommands(app);
    RegisterMapOptionsCommand(app);
    RegisterDefaultOverlaysCommand(app);
    RegisterFeatureCommands(app);
    RegisterRGBCommands(app);
    RegisterDataExportCommand();
}
