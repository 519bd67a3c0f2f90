/*
 * Converts text between UTF-8, Windows-1252 and little-endian UTF-16, one code point at a time.
 * NextCodePoint decodes for the conversions that start from UTF-8, and AppendUtf8 encodes for
 * those that produce it. Malformed input does not stop a conversion: the decoder answers U+FFFD
 * and the loop goes on. The kHigh table serves both Windows-1252 directions, by index one way and
 * by search the other.
 */
#include "platform/base/Text.h"

namespace plat {
namespace {

// Code points of bytes 0x80..0x9F in Windows-1252; 0 marks the five unused bytes.
constexpr char16_t kHigh[32] = {
    0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0, 0x017D, 0, 0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178};

}  // namespace

// Needs i < s.size(), and moves i by at least one byte, so the callers' loops end. The lead byte
// gives the number of continuation bytes and the top bits: E2 82 AC starts as 0x2, becomes 0x82,
// then 0x20AC.
char32_t NextCodePoint(std::string_view s, size_t& i)
{
    const auto b0 = static_cast<unsigned char>(s[i++]);
    if (b0 < 0x80)
        return b0;
    int extra = 0;
    char32_t cp = 0;
    if ((b0 & 0xE0) == 0xC0) {
        extra = 1;
        cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        extra = 2;
        cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        extra = 3;
        cp = b0 & 0x07;
    } else {
        return 0xFFFD;
    }
    for (int k = 0; k < extra; ++k) {
        if (i >= s.size())
            return 0xFFFD;
        const auto b = static_cast<unsigned char>(s[i]);
        // The unexpected byte is not consumed, so the next call reads it as the start of a
        // character and no valid text after a cut sequence is lost.
        if ((b & 0xC0) != 0x80)
            return 0xFFFD;
        cp = (cp << 6) | (b & 0x3F);
        ++i;
    }
    return cp;
}

// The ranges follow the payload of 7, 11, 16 and 21 bits: 0x1F600 needs the last one and gives F0
// 9F 98 80.
void AppendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string Utf8ToCp1252(std::string_view utf8)
{
    std::string out;
    out.reserve(utf8.size());
    size_t i = 0;
    while (i < utf8.size()) {
        const char32_t cp = NextCodePoint(utf8, i);
        // The five bytes that Windows-1252 leaves unused come back as their C1 code
        // points (see Cp1252ToUtf8) and go out as the same bytes.
        if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF) || (cp < 0xA0 && kHigh[cp - 0x80] == 0)) {
            out += static_cast<char>(cp);
            continue;
        }
        // Stays for code points without a Windows-1252 byte, U+FFFD from malformed input among
        // them. Otherwise the table index gives the byte: 0x2122 is found at k = 25 and becomes
        // 0x99.
        char c = '?';
        for (int k = 0; k < 32; ++k) {
            if (kHigh[k] != 0 && kHigh[k] == cp) {
                c = static_cast<char>(0x80 + k);
                break;
            }
        }
        out += c;
    }
    return out;
}

std::string Cp1252ToUtf8(std::string_view cp1252)
{
    std::string out;
    out.reserve(cp1252.size() + cp1252.size() / 4);
    for (const char ch : cp1252) {
        const auto b = static_cast<unsigned char>(ch);
        if (b >= 0x80 && b < 0xA0)
            // Unused bytes keep their C1 code point, so nothing is lost.
            AppendUtf8(out, kHigh[b - 0x80] ? kHigh[b - 0x80] : b);
        else
            AppendUtf8(out, b);
    }
    return out;
}

// Works on whole 16-bit units, so an odd last byte is ignored.
std::string Utf16LeToUtf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size() / 2);
    const size_t n = bytes.size() / 2;
    for (size_t k = 0; k < n; ++k) {
        char32_t u = static_cast<unsigned char>(bytes[2 * k]) |
                     (static_cast<unsigned char>(bytes[2 * k + 1]) << 8);
        if (u >= 0xD800 && u < 0xDC00 && k + 1 < n) {
            const char32_t lo = static_cast<unsigned char>(bytes[2 * k + 2]) |
                                (static_cast<unsigned char>(bytes[2 * k + 3]) << 8);
            if (lo >= 0xDC00 && lo < 0xE000) {
                // Each surrogate carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
                // 0x1F600.
                u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
                ++k;
            }
        } else if (u >= 0xD800 && u < 0xE000) {
            // Reached by a low surrogate without a high one before it, and by a high one in the
            // last unit.
            u = 0xFFFD;
        }
        AppendUtf8(out, u);
    }
    return out;
}

// No byte order mark is written. The result holds zero bytes for plain ASCII, so its length must
// come from size(), not from a terminator.
std::string Utf8ToUtf16Le(std::string_view utf8)
{
    std::string out;
    auto put = [&out](char32_t u) {
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>((u >> 8) & 0xFF);
    };
    size_t i = 0;
    while (i < utf8.size()) {
        const char32_t cp = NextCodePoint(utf8, i);
        if (cp >= 0x10000) {
            // For 0x1F600 the offset is 0xF600; its upper bits 0x3D give D83D and its lower ten,
            // 0x200, give DE00.
            put(0xD800 + ((cp - 0x10000) >> 10));
            put(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            put(cp);
        }
    }
    return out;
}

}  // namespace plat
