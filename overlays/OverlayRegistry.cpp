/*
 * Turns settings values into registry values and back through the core registry functions, with
 * fractions kept as text in a locale-independent form. The readers pass the caller's current value
 * as the default, so the variable must hold a sensible value before the call.
 */
#include "overlays/OverlayRegistry.h"

#include "core/Registry.h"

#include <charconv>

namespace overlayreg {

// The largest double has 309 digits before the point, so the buffer still has room for 89 decimals
// beside sign and point.
std::string FormatFixed(double value, int decimals)
{
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    return std::string(buffer, result.ptr);
}

double ParseDecimal(const std::string& text)
{
    // from_chars accepts neither leading blanks nor a plus sign, so both are skipped here. "2,5"
    // yields 2.
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    if (i < text.size() && text[i] == '+')
        ++i;
    double value = 0;
    const auto result = std::from_chars(text.data() + i, text.data() + text.size(), value);
    return result.ec == std::errc() ? value : 0.0;
}

void ReadBool(plat::HKEY* key, const char* name, bool& value)
{
    uint32_t v = value ? 1 : 0;
    ReadRegistryDword(key, name, &v, v);
    value = v != 0;
}

void ReadInt(plat::HKEY* key, const char* name, int& value)
{
    uint32_t v = static_cast<uint32_t>(value);
    ReadRegistryDword(key, name, &v, v);
    value = static_cast<int>(v);
}

void ReadColour(plat::HKEY* key, const char* name, plat::COLORREF& value)
{
    uint32_t v = value;
    ReadRegistryDword(key, name, &v, v);
    value = v;
}

void ReadFixed(plat::HKEY* key, const char* name, double& value, int decimals)
{
    std::string text;
    ReadRegistryString(key, name, &text, FormatFixed(value, decimals));
    value = ParseDecimal(text);
}

bool WriteDword(plat::HKEY* key, const char* name, uint32_t value)
{
    return WriteRegistryDword(key, name, &value) == plat::ERROR_SUCCESS;
}

bool WriteString(plat::HKEY* key, const char* name, const std::string& value)
{
    return WriteRegistryString(key, name, &value) == plat::ERROR_SUCCESS;
}

long ListPosition(const std::string& name)
{
    // Nine digits stay below the limit of a 32-bit long. Leading zeros pass: "007" gives 7.
    if (name.empty() || name.size() > 9)
        return -1;
    long position = 0;
    for (char c : name) {
        if (c < '0' || c > '9')
            return -1;
        position = position * 10 + (c - '0');
    }
    return position;
}

} // namespace overlayreg
