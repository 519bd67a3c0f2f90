#pragma once
// Small helpers private to the calibrations.
#include <string>

namespace calib_detail {

// Formats with a run-time format (the calibration's value format, chosen by the user).
std::string FormatRuntime(const std::string& format, double value, const std::string& unit);

// Converts a Celsius temperature into unit 0 (Celsius), 1 (Fahrenheit) or 2 (Kelvin); other units give 0.
double CelsiusTo(double celsius, int unit);
// Short name of a temperature unit, UTF-8.
std::string TemperatureUnitName(int unit);
// Number of characters (code points) of a UTF-8 text.
size_t CharacterCount(const std::string& utf8);

} // namespace calib_detail
