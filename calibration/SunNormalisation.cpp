/*
 * Tells whether a calibration's values are sun-normalised and builds the texts that say so. The
 * array overload looks the plane up and defers to the pointer one, where a null calibration counts
 * as not normalised.
 */
#include "calibration/SunNormalisation.h"

#include "calibration/Calibration.h"
#include "calibration/CalibrationArray.h"

bool IsSunNormalised(const CCalibration* calibration)
{
    if (!calibration || !calibration->GetNormaliseForSun())
        return false;
    const int kind = calibration->GetPlaneKind();
    return kind == kPlaneVisible || kind == kPlaneNearInfrared;
}

bool CalibratesCountThenSun(const CCalibration* calibration)
{
    return calibration && calibration->CalibratesCountThenSun();
}

bool IsSunNormalised(const CCalibrationArray& calibrations, int plane)
{
    return IsSunNormalised(calibrations.Lookup(plane));
}

std::string GetSunNormalisedName(const std::string& name)
{
    return name + " / cos(solar zenith)";
}

std::string GetSunNormalisationNote(const std::string& name)
{
    // The bytes C2 B0 are the degree sign in UTF-8.
    return name + " divided by the cosine of the solar zenith angle (an angle above 80\xC2\xB0 taken as 80\xC2\xB0)";
}
