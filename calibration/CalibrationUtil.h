#pragma once
// Small helpers private to the calibrations.
#include "core/Registry.h"
#include "platform/base/Archive.h"
#include "platform/base/Stream.h"

#include <string>
#include <vector>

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

// The binary registry values are laid out like archive records, so one
// function per value serves reading and writing.
template <typename Io> std::vector<uint8_t> StoreBlock(Io io)
{
    plat::MemoryStream stream;
    plat::Archive ar(stream, plat::Archive::store);
    io(ar);
    ar.Close();
    return std::move(stream.data());
}

// A missing value, or one of another size, leaves the members as they are.
template <typename Io> void ReadBlock(plat::HKEY key, const char* name, Io io)
{
    std::vector<uint8_t> block = StoreBlock(io);
    if (ReadRegistryBinary(&key, name, block.data(), block.size()) != 0)
        return;
    plat::MemoryStream stream(std::move(block));
    plat::Archive ar(stream, plat::Archive::load);
    io(ar);
}

template <typename Io> bool WriteBlock(plat::HKEY key, const char* name, Io io)
{
    const std::vector<uint8_t> block = StoreBlock(io);
    return WriteRegistryBinary(&key, name, block.data(), block.size()) == 0;
}

// The "Version" (1) and "Type" values that every channel calibration keeps
// beside its coefficients; reading takes the type text, the current one as default.
void ReadVersionAndType(plat::HKEY key, std::string& type);
bool WriteVersionAndType(plat::HKEY key, const std::string& type);

} // namespace calib_detail
