#pragma once
// printf-style formatting into std::string.
//
// Format and FormatV are checked by the compiler and behave like glibc's printf.
// The Runtime variants take format texts that are only known at run time (kept
// in settings, tables or files written by the Windows program) and understand
// what the Windows C runtime accepts there: the length modifiers I64, I32 and I.
// "%n" never writes anything.
//
// Some stored texts and file formats carry floating-point numbers as the Windows
// C runtime printed them, with at least three exponent digits ("1.000000e+001");
// FormatExp3 and the kExponent3 flag reproduce that for %e, %E, %g and %G.
#include <cstdarg>
#include <string>

#define PLAT_PRINTF_FORMAT(fmtIndex, firstArg) __attribute__((format(printf, fmtIndex, firstArg)))

namespace plat {

std::string Format(const char* fmt, ...) PLAT_PRINTF_FORMAT(1, 2);
std::string FormatV(const char* fmt, va_list args) PLAT_PRINTF_FORMAT(1, 0);

// Like Format, but exponents take three digits as the Windows C runtime writes them.
std::string FormatExp3(const char* fmt, ...) PLAT_PRINTF_FORMAT(1, 2);

enum FormatFlags : unsigned {
    kFormatDefault = 0,
    kExponent3 = 1, // three-digit exponents
};

std::string FormatRuntime(const char* fmt, ...);
std::string FormatRuntimeV(const char* fmt, va_list args, unsigned flags = kFormatDefault);

// True when a run-time format holds exactly one floating-point conversion
// (and any number of "%%"), the only form safe to give one double.
bool IsOneDoubleFormat(const std::string& format);
// Formats one double with a run-time format that came from settings, files or
// the user; a format that is not safe for one double uses the fallback.
std::string FormatOneDouble(const std::string& format, double value, const char* fallback = "%g");

// Widens the exponent of every number in an already formatted text to three
// digits ("1.5e+07" -> "1.5e+007"); numbers with three or more digits stay.
std::string ToThreeDigitExponents(const std::string& text);

} // namespace plat
