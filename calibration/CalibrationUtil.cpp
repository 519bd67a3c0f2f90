#include "calibration/CalibrationUtil.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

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

std::string EscapePercents(const std::string& text)
{
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '%')
            out += '%';
    }
    return out;
}

} // namespace

std::string FormatRuntime(const std::string& format, double value, const std::string& unit)
{
    const std::string f = IsSafeValueFormat(format) ? format : std::string("%.3f");
    const std::string full = f + EscapePercents(unit);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    const int n = std::snprintf(nullptr, 0, full.c_str(), value);
    std::string text;
    if (n > 0) {
        std::vector<char> buffer(static_cast<size_t>(n) + 1);
        std::snprintf(buffer.data(), buffer.size(), full.c_str(), value);
        text.assign(buffer.data(), static_cast<size_t>(n));
    }
#pragma GCC diagnostic pop
    return text;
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
