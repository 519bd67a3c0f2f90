/*
 * Ties the subsystems' document types, commands and the xRIT import handler to the program in one
 * straight run of calls, which main makes between constructing COstrelApp and calling
 * InitInstance. The document templates go to the application's document manager, some
 * registrations are handed the application itself, and others take no argument. The xRIT handler
 * is kept by address in a process-wide list that the auto-importer asks after its built-in kinds,
 * so that object has to outlive the imports. A new command of the main program needs its
 * registration call here and the include that declares it.
 */
#include "app/zelk/ProgramCommands.h"

#include "app/types/ProgramTypes.h"
#include "automation/AutoImportWork.h"
#include "automation/XRITAutoImport.h"
#include "automation/gui/AutomationCommands.h"
#include "automation/gui/MacroSetCommand.h"
#include "export/gui/DataExportDlg.h"
#include "export/gui/GeoTIFFImporterDlg.h"
#include "export/gui/PolarExportDlg.h"
#include "export/gui/ProjectedExporterDlg.h"
#include "export/gui/XRITProjectedExporterDlg.h"
#include "navigation/gui/SatelliteCommand.h"
#include "overlays/gui/MapOptionsCommand.h"
#include "polar/gui/ImportCommands.h"
#include "polar/gui/SubSamplerDlg.h"
#include "processing/gui/BlueMarbleMaskingDlg.h"
#include "processing/gui/DEMMaskingDlg.h"
#include "processing/gui/FilterDlg.h"
#include "processing/gui/FormulaPaletteDlg.h"
#include "processing/gui/RGBChefDlg.h"
#include "shell/OstrelApp.h"
#include "views/ActiveDocumentFinders.h"
#include "views/AnimDocTemplate.h"
#include "views/AnimationCreationDlg.h"
#include "views/ImageDocTemplate.h"

void RegisterProgramCommands(COstrelApp& app)
{
    RegisterImageDocumentTemplate(app.GetDocManager());
    RegisterAnimationDocumentTemplate(app.GetDocManager());
    InstallActiveDocumentFinders();
    RegisterImportCommands(app);
    RegisterGeoTIFFImportCommand(app);
    RegisterSatelliteCommand(app);
    RegisterAutomationCommands(app);
    // Received xRIT segments: the auto-importer makes an image of each whole channel.
    RegisterAutoImportHandler(&XRITAutoImportHandler());
    RegisterPolarCommands(app);
    RegisterExportCommands(app);
    RegisterProjectedExportCommands(app);
    RegisterXRITExportCommands(app);
    RegisterMapOptionsCommand(app);
    RegisterDefaultOverlaysCommand(app);
    RegisterFeatureCommands(app);
    RegisterRGBCommands(app);
    RegisterDataExportCommand();
    RegisterPaletteProductCommand();
    RegisterFilterCommands();
    RegisterDEMMaskCommand();
    RegisterBlueMarbleMaskCommand();
    RegisterAnimationCreationCommand();
    RegisterAutoProcessingSettingsCommand();
}
