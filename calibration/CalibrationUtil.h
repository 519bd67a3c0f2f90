#pragma once
// Small helpers private to the calibrations.
#include "platform/base/Archive.h"

#include <string>

namespace calib_detail {

// Formats a value with a run-time format (the calibration's value format,
// chosen by the user) and appends the unit text.
std::string FormatRuntime(const std::string& format, double value, const std::string& unit);

// Temperature units as the documents' CTemperature converts and names them;
// the documents build on the calibrations, so the calibrations cannot use it.
// Converts a Celsius temperature into unit 0 (Celsius), 1 (Fahrenheit) or 2 (Kelvin); other units give 0.
// Inline: the per-line table look-ups convert every sample through it.
inline double CelsiusTo(double celsius, int unit)
{
    switch (unit) {
    case 0:
        return celsius;
    case 1:
        return celsius * 9.0 / 5.0 + 32.0;
    case 2:
        return celsius + 273.15;
    default:
        return 0.0;
    }
}
// Short name of a temperature unit, UTF-8.
std::string TemperatureUnitName(int unit);
// Number of characters (code points) of a UTF-8 text.
size_t CharacterCount(const std::string& utf8);

// Stores or loads one field, as the archive's direction says, so that one
// function describes a record for both ways.
template <typename T> void Exchange(plat::Archive& ar, T& value)
{
    if (ar.IsStoring())
        ar << value;
    else
        ar >> value;
}

inline void Exchange(plat::Archive& ar, bool& value)
{
    if (ar.IsStoring())
        ar.WriteBool(value);
    else
        value = ar.ReadBool();
}

} // namespace calib_detail
