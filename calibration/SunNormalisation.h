#pragma once
// Visible and near infra-red values divided by the cosine of the sun zenith angle (capped at 80
// degrees) read far above 100 % at a low sun, so wherever one is shown or written its name says
// how it was made: "albedo" becomes "albedo / cos(solar zenith)".
#include <algorithm>
#include <cmath>
#include <string>

class CCalibration;
class CCalibrationArray;

// Whether the calibration's values, given a sun zenith, are divided by its cosine.
bool IsSunNormalised(const CCalibration* calibration);
bool IsSunNormalised(const CCalibrationArray& calibrations, int plane);
// The calibration's CalibratesCountThenSun; false without one.
bool CalibratesCountThenSun(const CCalibration* calibration);
// What such a value is divided by at a solar zenith (degrees): one cosine serves every plane of
// a place.
inline double SunNormalisationDivisor(double sunZenith)
{
    return std::cos(std::min(80.0, sunZenith) / 57.29577951308232);
}
// The name of such a value ("albedo / cos(solar zenith)").
std::string GetSunNormalisedName(const std::string& name);
// What such a value holds, for metadata, headers and the information window.
std::string GetSunNormalisationNote(const std::string& name = "albedo");
