/*
 * Small helpers for the calibrations: they format values, name temperature units, count UTF-8
 * characters and keep the version and type texts in the registry.
 */
#include "calibration/CalibrationUtil.h"

#include "platform/base/Format.h"

#include <cctype>
#include <cstring>

namespace calib_detail {

std::string FormatRuntime(const std::string& format, double value, const std::string& unit)
{
    // A value format comes from stored documents and the user.
    return plat::FormatOneDouble(format, value, "%.3f") + unit;
}

std::string TemperatureUnitName(int unit)
{
    switch (unit) {
    case 0:
        return "\xC2\xB0"
               "C";
    case 1:
        return "\xC2\xB0"
               "F";
    case 2:
        return "K";
    default:
        return std::string();
    }
}

size_t CharacterCount(const std::string& utf8)
{
    size_t n = 0;
    // Continuation bytes have the form 10xxxxxx and are skipped, so the two bytes C2 B0 of the
    // degree sign count as one character.
    for (unsigned char c : utf8)
        if ((c & 0xC0) != 0x80)
            ++n;
    return n;
}

void ReadVersionAndType(plat::HKEY key, std::string& type)
{
    uint32_t version = 0;
    ReadRegistryDword(&key, "Version", &version, 1);
    std::string read;
    ReadRegistryString(&key, "Type", &read, type);
    type = read;
}

bool WriteVersionAndType(plat::HKEY key, const std::string& type)
{
    const uint32_t version = 1;
    // The type is written only after the version was stored, as && stops at the first failure.
    return WriteRegistryDword(&key, "Version", &version) == 0 &&
           WriteRegistryString(&key, "Type", &type) == 0;
}

} // namespace calib_detail
