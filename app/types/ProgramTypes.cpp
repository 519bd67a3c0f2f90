#include "app/types/ProgramTypes.h"

#include "geostationary/XRITCalibration.h"
#include "geostationary/XRITMissionNavigation.h"

void RegisterProgramTypes()
{
    RegisterXRITMissionNavigations();
    RegisterXRITCalibrations();
}
