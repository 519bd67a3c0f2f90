/*
 * Builds strings from printf-style formats in two ways. Format and FormatV hand the whole format
 * to vsnprintf, while FormatRuntimeV walks it piece by piece, accepts Windows size prefixes such
 * as I64, fetches each argument with the matching va_arg type and prints it alone through a
 * conversion rebuilt for glibc. FormatRuntime and FormatExp3 are variadic fronts for that walker,
 * the latter asking for exponents of at least three digits. ToThreeDigitExponents does the same
 * widening on finished text, and IsOneDoubleFormat lets FormatOneDouble vet a format before a
 * double is passed under it.
 */
#include "platform/base/Format.h"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sys/types.h>

namespace plat {
namespace {

std::string VFormat(const char* fmt, va_list args) PLAT_PRINTF_FORMAT(1, 0);

// Prints into a stack buffer first and runs a second pass only for text that did not fit. A null
// format or a vsnprintf error gives an empty string.
std::string VFormat(const char* fmt, va_list args)
{
    if (!fmt)
        return {};
    char small[256];
    va_list copy;
    // The first pass uses up the list it is given, so it gets a copy and args stays unread for the
    // second pass.
    va_copy(copy, args);
    const int n = std::vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    if (n < 0)
        return {};
    // n leaves out the terminator: 255 characters still fit the buffer, 256 take the second pass.
    if (static_cast<size_t>(n) < sizeof small)
        return std::string(small, static_cast<size_t>(n));
    // The extra byte holds the terminator vsnprintf insists on writing; the resize below drops it
    // again.
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), fmt, args);
    out.resize(static_cast<size_t>(n));
    return out;
}

// One conversion already reduced to glibc's syntax (no '*', no Windows
// modifiers); the single argument is given by the caller.
template <typename T> std::string FormatOne(const std::string& conversion, T value)
{
    // T must be exactly the type the conversion names (long long for "lld"), as nothing checks it
    // here. The value is an ordinary parameter, so it can be printed twice without copying a list.
    char small[128];
    const int n = std::snprintf(small, sizeof small, conversion.c_str(), value);
    if (n < 0)
        return {};
    if (static_cast<size_t>(n) < sizeof small)
        return std::string(small, static_cast<size_t>(n));
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(out.data(), out.size(), conversion.c_str(), value);
    out.resize(static_cast<size_t>(n));
    return out;
}

// Inserts zeros into a two-digit exponent of a number formatted on its own.
void WidenExponent(std::string& s)
{
    // The exponent is an 'e' directly followed by a sign; "inf", "nan" and plain decimals have
    // none and stay as they are.
    const size_t e = s.find_first_of("eE");
    if (e == std::string::npos || e + 1 >= s.size() || (s[e + 1] != '+' && s[e + 1] != '-'))
        return;
    size_t digits = 0;
    size_t p = e + 2;
    while (p + digits < s.size() && std::isdigit(static_cast<unsigned char>(s[p + digits])))
        ++digits;
    // The zeros go between sign and digits: "1.5e+07" becomes "1.5e+007", while "1e+100" is left
    // alone.
    if (digits > 0 && digits < 3)
        s.insert(p, 3 - digits, '0');
}

// Applies a printf width to text that is already formatted. Left alignment wins over zero padding,
// and a width of -1 (none given) or one already reached changes nothing.
void Pad(std::string& s, int width, bool left, bool zeros)
{
    if (width <= 0 || s.size() >= static_cast<size_t>(width))
        return;
    const size_t fill = static_cast<size_t>(width) - s.size();
    if (left) {
        s.append(fill, ' ');
    } else if (zeros) {
        // A sign stays in front of the zeros: "-1.5e+007" padded to 12 becomes "-0001.5e+007".
        size_t at = 0;
        if (at < s.size() && (s[at] == '+' || s[at] == '-' || s[at] == ' '))
            ++at;
        if (at < s.size() && std::isdigit(static_cast<unsigned char>(s[at])))
            s.insert(at, fill, '0');
        else
            s.insert(0, fill, ' '); // inf and nan are never zero-padded
    } else {
        s.insert(0, fill, ' ');
    }
}

// The length modifier of a conversion, which decides the type va_arg reads.
enum class Size { Default, Char, Short, Long, LongLong, Int32, Int64, IntMax, SizeT, PtrDiff, LongDouble };

} // namespace

std::string FormatV(const char* fmt, va_list args)
{
    return VFormat(fmt, args);
}

std::string Format(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    std::string out = VFormat(fmt, args);
    va_end(args);
    return out;
}

// Goes through the runtime walker because vsnprintf itself writes two exponent digits where they
// suffice: "%.1e" of 1e7 gives "1.0e+007" here, not "1.0e+07".
std::string FormatExp3(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    std::string out = FormatRuntimeV(fmt, args, kExponent3);
    va_end(args);
    return out;
}

std::string FormatRuntime(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    std::string out = FormatRuntimeV(fmt, args, kFormatDefault);
    va_end(args);
    return out;
}

// Reads a copy of ap, so the caller's list is not advanced. The arguments must still match the
// format in number and type. As an example, "%-8I64d" is split into the flags "%-", width 8 and
// Size::Int64, then printed as "%-8lld".
std::string FormatRuntimeV(const char* fmt, va_list ap, unsigned flags)
{
    std::string out;
    if (!fmt)
        return out;
    va_list args;
    va_copy(args, ap);
    const char* p = fmt;
    while (*p) {
        if (*p != '%') {
            const char* next = std::strchr(p, '%');
            const size_t n = next ? static_cast<size_t>(next - p) : std::strlen(p);
            out.append(p, n);
            p += n;
            continue;
        }
        // Keeps the position of the '%' so that an unknown conversion can be copied out unchanged.
        const char* start = p++;
        if (*p == '%') {
            out += '%';
            ++p;
            continue;
        }
        // Collects only the '%' and the flags; width and precision are kept apart because either
        // may come from an argument and floating-point conversions need the width separately.
        std::string conversion = "%";
        bool left = false, zeros = false;
        // The test of *p comes first because strchr also finds the terminating zero.
        while (*p && std::strchr("-+ #0'", *p)) {
            left |= *p == '-';
            zeros |= *p == '0';
            conversion += *p++;
        }
        int width = -1;
        if (*p == '*') {
            width = va_arg(args, int);
            if (width < 0) {
                left = true;
                width = -width;
            }
            ++p;
        } else if (std::isdigit(static_cast<unsigned char>(*p))) {
            width = 0;
            while (std::isdigit(static_cast<unsigned char>(*p)))
                width = width * 10 + (*p++ - '0');
        }
        // Stays empty when no precision is given or a '*' argument is negative, which C treats as
        // absent. A lone "." means ".0".
        std::string precision;
        if (*p == '.') {
            ++p;
            if (*p == '*') {
                const int value = va_arg(args, int);
                if (value >= 0)
                    precision = "." + std::to_string(value);
                ++p;
            } else {
                int value = 0;
                while (std::isdigit(static_cast<unsigned char>(*p)))
                    value = value * 10 + (*p++ - '0');
                precision = "." + std::to_string(value);
            }
        }
        // Longer prefixes are tried before their shorter beginnings: were 'l' tested before "ll",
        // the second 'l' of "%lld" would be taken for the conversion letter.
        Size size = Size::Default;
        if (p[0] == 'I' && p[1] == '6' && p[2] == '4') {
            size = Size::Int64;
            p += 3;
        } else if (p[0] == 'I' && p[1] == '3' && p[2] == '2') {
            size = Size::Int32;
            p += 3;
        } else if (p[0] == 'I') {
            size = Size::SizeT; // pointer-sized on Windows as here
            ++p;
        } else if (p[0] == 'h' && p[1] == 'h') {
            size = Size::Char;
            p += 2;
        } else if (p[0] == 'l' && p[1] == 'l') {
            size = Size::LongLong;
            p += 2;
        } else if (*p == 'h') {
            size = Size::Short;
            ++p;
        } else if (*p == 'l') {
            size = Size::Long;
            ++p;
        } else if (*p == 'q') {
            size = Size::LongLong;
            ++p;
        } else if (*p == 'L') {
            size = Size::LongDouble;
            ++p;
        } else if (*p == 'j') {
            size = Size::IntMax;
            ++p;
        } else if (*p == 'z') {
            size = Size::SizeT;
            ++p;
        } else if (*p == 't') {
            size = Size::PtrDiff;
            ++p;
        }
        const char conv = *p;
        // The zero check guards against strchr matching the terminator, and at the end of the
        // format p must not step past it. In "50% yes" the space counts as a flag and 'y' is
        // unknown, so "% y" is copied as written.
        if (!conv || !std::strchr("diouxXeEfFgGaAcspn", conv)) {
            // Not a conversion: keep the text as written, as the Windows runtime does.
            out.append(start, static_cast<size_t>((conv ? p + 1 : p) - start));
            if (conv)
                ++p;
            continue;
        }
        ++p;
        // Floating-point conversions leave the width out: they pad after widening the exponent.
        const std::string withWidth = conversion + (width >= 0 ? std::to_string(width) : "");
        // Each case takes its one argument, even where it prints nothing, or every later
        // conversion would read the wrong one.
        switch (conv) {
        case 'd':
        case 'i': {
            // Every signed size is widened to long long, so a single "lld" conversion serves them
            // all.
            const std::string s = withWidth + precision + "lld";
            long long v;
            switch (size) {
            case Size::Long:
                v = va_arg(args, long);
                break;
            case Size::LongLong:
            case Size::Int64:
                v = va_arg(args, long long);
                break;
            case Size::IntMax:
                v = va_arg(args, intmax_t);
                break;
            case Size::SizeT:
                v = va_arg(args, ssize_t);
                break;
            case Size::PtrDiff:
                v = va_arg(args, ptrdiff_t);
                break;
            case Size::Char:
                // Variadic calls promote char and short to int, so int is read and then narrowed:
                // "%hhd" of 300 prints 44.
                v = static_cast<signed char>(va_arg(args, int));
                break;
            case Size::Short:
                v = static_cast<short>(va_arg(args, int));
                break;
            default:
                v = va_arg(args, int);
                break;
            }
            out += FormatOne(s, v);
            break;
        }
        case 'o':
        case 'u':
        case 'x':
        case 'X': {
            // Values are read as unsigned before widening, so "%x" of -1 prints eight f's rather
            // than sixteen.
            const std::string s = withWidth + precision + "ll" + std::string(1, conv);
            unsigned long long v;
            switch (size) {
            case Size::Long:
                v = va_arg(args, unsigned long);
                break;
            case Size::LongLong:
            case Size::Int64:
                v = va_arg(args, unsigned long long);
                break;
            case Size::IntMax:
                v = va_arg(args, uintmax_t);
                break;
            case Size::SizeT:
                v = va_arg(args, size_t);
                break;
            case Size::PtrDiff:
                v = static_cast<unsigned long long>(va_arg(args, ptrdiff_t));
                break;
            case Size::Char:
                v = static_cast<unsigned char>(va_arg(args, unsigned));
                break;
            case Size::Short:
                v = static_cast<unsigned short>(va_arg(args, unsigned));
                break;
            default:
                v = va_arg(args, unsigned);
                break;
            }
            out += FormatOne(s, v);
            break;
        }
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
        case 'a':
        case 'A': {
            // Formatted without the width, which is applied after the exponent is widened.
            std::string flagsOnly;
            // '0' and '-' matter only together with a width, which Pad applies later; the other
            // flags go to snprintf.
            for (char c : conversion.substr(1))
                if (c != '0' && c != '-')
                    flagsOnly += c;
            std::string piece;
            if (size == Size::LongDouble)
                piece = FormatOne("%" + flagsOnly + precision + "L" + std::string(1, conv),
                                  va_arg(args, long double));
            else
                piece = FormatOne("%" + flagsOnly + precision + std::string(1, conv), va_arg(args, double));
            // Widening must come before padding to keep the total width: "%10.1e" of 1e7 grows
            // from 7 to 8 characters and then gets two spaces. The other order would give 11
            // characters.
            if ((flags & kExponent3) && std::strchr("eEgG", conv))
                WidenExponent(piece);
            Pad(piece, width, left, zeros);
            out += piece;
            break;
        }
        case 'c': {
            const std::string s = withWidth + "c";
            out += FormatOne(s, va_arg(args, int));
            break;
        }
        case 's': {
            const std::string s = withWidth + precision + "s";
            const char* v = va_arg(args, const char*);
            // The substitute is passed as ordinary text, so a precision cuts it too: "%.3s" of
            // null prints "(nu".
            out += FormatOne(s, v ? v : "(null)");
            break;
        }
        case 'p': {
            const std::string s = withWidth + "p";
            out += FormatOne(s, va_arg(args, void*));
            break;
        }
        // The pointer is still taken from the list so that the conversions after it stay in step.
        case 'n':
            // A format text from outside must not be able to write to memory.
            (void)va_arg(args, void*);
            break;
        }
    }
    va_end(args);
    return out;
}

// Widens every exponent in a longer text: "x=2.5e-05 m" becomes "x=2.5e-005 m".
std::string ToThreeDigitExponents(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + 4);
    for (size_t i = 0; i < text.size(); ++i) {
        out += text[i];
        const char c = text[i];
        // An 'e' counts only after a digit or '.' and before a sign and a digit, which leaves
        // ordinary words alone. The length check comes first, as text[i + 2] is read below.
        if ((c == 'e' || c == 'E') && i > 0 && i + 2 < text.size() &&
            (std::isdigit(static_cast<unsigned char>(text[i - 1])) || text[i - 1] == '.') &&
            (text[i + 1] == '+' || text[i + 1] == '-') &&
            std::isdigit(static_cast<unsigned char>(text[i + 2]))) {
            size_t digits = 0;
            while (i + 2 + digits < text.size() &&
                   std::isdigit(static_cast<unsigned char>(text[i + 2 + digits])))
                ++digits;
            out += text[i + 1];
            if (digits < 3)
                out.append(3 - digits, '0');
            // Skips just the sign already written; the exponent's digits are copied by the next
            // rounds of the loop.
            i += 1;
        }
    }
    return out;
}

// True when the format takes exactly one argument and that is a double. "%8.3f mm" and "%g%%"
// pass; "%d", "%*f", "%Lf", "%f %f" and text without a conversion do not.
bool IsOneDoubleFormat(const std::string& f)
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
        // Width and precision are held to three digits each: in "%1000f" the fourth digit is met
        // where the conversion letter belongs, and the format is refused.
        int digits = 0;
        while (i < f.size() && std::isdigit(static_cast<unsigned char>(f[i])) && digits < 3)
            ++i, ++digits;
        if (i < f.size() && f[i] == '.') {
            ++i;
            digits = 0;
            while (i < f.size() && std::isdigit(static_cast<unsigned char>(f[i])) && digits < 3)
                ++i, ++digits;
        }
        // Also refuses a format that ends inside a conversion, such as "%5.".
        if (i >= f.size() || !std::strchr("eEfFgGaA", f[i]))
            return false;
        ++conversions;
    }
    return conversions == 1;
}

// The fallback is used without a check, so it must itself take a single double.
std::string FormatOneDouble(const std::string& format, double value, const char* fallback)
{
    return FormatRuntime(IsOneDoubleFormat(format) ? format.c_str() : fallback, value);
}

} // namespace plat
