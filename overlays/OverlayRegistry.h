#pragma once
// Registry value helpers shared by the overlay settings objects. Numbers kept
// as text are written and read without the user's locale: a decimal comma
// would make the value unreadable to the other programs sharing the key.
#include "platform/base/Dib.h"
#include "platform/base/Registry.h"

#include <cstdint>
#include <string>

namespace overlayreg {

std::string FormatFixed(double value, int decimals);
// The leading decimal number of a text, 0 when there is none.
double ParseDecimal(const std::string& text);
// The position a list item was written under: its sub-key's name as a plain
// decimal number of at most nine digits; -1 for any other name.
long ListPosition(const std::string& name);

// Each reads with the current value as default (written back when missing).
void ReadBool(plat::HKEY* key, const char* name, bool& value);
void ReadInt(plat::HKEY* key, const char* name, int& value);
void ReadColour(plat::HKEY* key, const char* name, plat::COLORREF& value);
void ReadFixed(plat::HKEY* key, const char* name, double& value, int decimals);

bool WriteDword(plat::HKEY* key, const char* name, uint32_t value);
bool WriteString(plat::HKEY* key, const char* name, const std::string& value);

} // namespace overlayreg
