#include "calibration/CalibrationUtil.h"

#include "platform/base/Format.h"

#include <cctype>
#include <cstring>

namespace calib_detail {

namespace {

// A value format comes from stored documents and the user, so it is used only
// when it holds exactly one floating-point conversion and otherwise plain text.
bool IsSafeValueFormat(const std::string& f)
{
    int conversions = 0;
    for (size_t i = 0; i < f.size(); ++i) {
        if (f[i] != '%')
            continue;
        ++i;
        if (i < f.size() && f[i] == '%')
            continue;
        while (i < f.size() && std::strchr("-+ #0", f[i]))
            ++i;
        int digits = 0;
        while (i < f.size() && std::isdigit(static_cast<unsigned char>(f[i])) && digits < 3)
            ++i, ++digits;
        if (i < f.size() && f[i] == '.') {
            ++i;
            digits = 0;
            while (i < f.size() && std::isdigit(static_cast<unsigned char>(f[i])) && digits < 3)
                ++i, ++digits;
        }
        if (i >= f.size() || !std::strchr("eEfFgGaA", f[i]))
            return false;
        ++conversions;
    }
    return conversions == 1;
}

} // namespace

std::string FormatRuntime(const std::string& format, double value, const std::string& unit)
{
    return plat::FormatRuntime(IsSafeValueFormat(format) ? format.c_str() : "%.3f", value) + unit;
}

double CelsiusTo(double celsius, int unit)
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
    for (unsigned char c : utf8)
        if ((c & 0xC0) != 0x80)
            ++n;
    return n;
}

} // namespace calib_detail
