#include "platform/base/Format.h"

#include <cmath>
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <string>

using plat::Format;
using plat::FormatExp3;
using plat::FormatRuntime;

TEST(Format, MatchesPrintf)
{
    EXPECT_EQ(Format("%d-%s-%5.2f|%-4x|", 42, "ab", 3.14159, 255), "42-ab- 3.14|ff  |");
    EXPECT_EQ(Format("%s", ""), "");
    // Longer than any internal stack buffer.
    const std::string big(1000, 'x');
    EXPECT_EQ(Format("<%s>", big.c_str()), "<" + big + ">");
}

TEST(Format, RuntimeTakesWindowsSizeModifiers)
{
    const int64_t big = -1234567890123LL;
    const uint64_t ubig = 0xFEDCBA9876543210ULL;
    EXPECT_EQ(FormatRuntime("%I64d", big), "-1234567890123");
    EXPECT_EQ(FormatRuntime("%I64u", ubig), "18364758544493064720");
    EXPECT_EQ(FormatRuntime("%I64X", ubig), "FEDCBA9876543210");
    EXPECT_EQ(FormatRuntime("%016I64x", uint64_t{0xABC}), "0000000000000abc");
    EXPECT_EQ(FormatRuntime("%I32d|%Iu", -5, size_t{7}), "-5|7");
    // Arguments after a 64-bit one are still taken in order.
    EXPECT_EQ(FormatRuntime("%I64d %s %d", int64_t{1} << 40, "x", 9), "1099511627776 x 9");
}

// An int given to %hhu below is cut to a byte as the C library does; that is
// the point of the case.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
TEST(Format, RuntimeMatchesPrintfForPlainConversions)
{
    // Both strings are built from the same format and arguments while the table is initialised, so
    // a row needs no literal result. A star takes its width or precision from the arguments: %.*f
    // with 3 and 1.23456 gives 1.235.
    struct Case {
        std::string expected;
        std::string got;
    } cases[] = {
        {Format("%5d|%-5d|%05d|%+d", 12, 12, -12, 3), FormatRuntime("%5d|%-5d|%05d|%+d", 12, 12, -12, 3)},
        {Format("%*d|%-*d|%.*f", 6, 1, 4, 2, 3, 1.23456),
         FormatRuntime("%*d|%-*d|%.*f", 6, 1, 4, 2, 3, 1.23456)},
        {Format("%c%c %.2s %10.3e %g %G", 'a', 'b', "xyz", 12345.678, 0.0001, 1e20),
         FormatRuntime("%c%c %.2s %10.3e %g %G", 'a', 'b', "xyz", 12345.678, 0.0001, 1e20)},
        {Format("%hd %hhu %ld %lu %lld %zu", short{-3}, 300, -7L, 7UL, -8LL, size_t{9}),
         FormatRuntime("%hd %hhu %ld %lu %lld %zu", short{-3}, 300, -7L, 7UL, -8LL, size_t{9})},
        {Format("%#o %#x 100%%", 8, 255), FormatRuntime("%#o %#x 100%%", 8, 255)},
        {Format("%08.3f|%-9.2e|", -3.5, 2.0), FormatRuntime("%08.3f|%-9.2e|", -3.5, 2.0)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.expected);
}
#pragma GCC diagnostic pop

TEST(Format, RuntimeNeverWritesThroughPercentN)
{
    int target = 1234;
    // %n prints and stores nothing but still uses up its argument; otherwise %d would receive the
    // pointer instead of 5.
    EXPECT_EQ(FormatRuntime("ab%ncd%d", &target, 5), "abcd5");
    EXPECT_EQ(target, 1234);
    // A lone or unknown conversion is kept as text.
    EXPECT_EQ(FormatRuntime("50%"), "50%");
    // An unknown conversion uses up no argument, so the 3 is left for %d.
    EXPECT_EQ(FormatRuntime("%y%d", 3), "%y3");
}

TEST(Format, ThreeDigitExponents)
{
    // Field widths apply to the widened exponent: 1.000000e+001 has 13 characters, so %14e adds
    // one blank. Zero padding goes between sign and digits, and infinity has no exponent to widen.
    // In free text an exponent counts only after a digit, which leaves "id e+12" alone.
    struct Case {
        std::string got;
        const char* expected;
    } cases[] = {
        {FormatExp3("%e", 10.0), "1.000000e+001"},
        {FormatExp3("%E", 1e-5), "1.000000E-005"},
        {FormatExp3("%.3e", 1.5e123), "1.500e+123"},
        {FormatExp3("%g", 1e20), "1e+020"},
        {FormatExp3("%g", 123.5), "123.5"},
        {FormatExp3("%f", 1e5), "100000.000000"},
        {FormatExp3("[%14e]", 10.0), "[ 1.000000e+001]"},
        {FormatExp3("[%-14e]", -10.0), "[-1.000000e+001]"},
        {FormatExp3("[%015.2e]", -10.0), "[-000001.00e+001]"},
        {FormatExp3("[%10e]", std::numeric_limits<double>::infinity()), "[       inf]"},
        {FormatExp3("%d %e", 7, 2.0), "7 2.000000e+000"},
        {plat::ToThreeDigitExponents("x=1.5e+07, y=2E-3, id e+12, z=4e+100"),
         "x=1.5e+007, y=2E-003, id e+12, z=4e+100"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.expected);
}
