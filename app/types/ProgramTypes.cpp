/*
 * Runs three subsystem registrations in turn; the main program calls it before it constructs
 * COstrelApp.
 */
#include "app/types/ProgramTypes.h"

#include "geostationary/XRITCalibration.h"
#include "geostationary/XRITMissionNavigation.h"
#include "polar/AHRPTAdministrativeMessage.h"

void RegisterProgramTypes()
{
    RegisterXRITMissionNavigations();
    RegisterXRITCalibrations();
    RegisterAHRPTAdministrativeMessageReader();
}
