/*
 * Base64, byte swapping, text scrambling, version texts and text conversions are checked with
 * fixed tables, round trips and, for Base64, Python's encoder as a second opinion. Encode and
 * Decode wrap a fresh CBase64 for each call and check its buffers on the way, so a failure there
 * counts against the test that called them. Several functions change their argument in place,
 * which is why the tests work on copies. Random inputs come from fixed seeds.
 */
#include "core/TextFunctions.h"
#include "platform/base/Text.h"

#include "common/TestUtil.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The first string is measured up to its zero byte, so equal sizes prove both that the encoded
// text is terminated and that its reported length is right.
std::string Encode(const std::string& text)
{
    CBase64 b;
    b.Encode(text);
    EXPECT_EQ(std::string(b.GetEncoded()).size(), b.GetEncodedLength());
    return std::string(b.GetEncoded(), b.GetEncodedLength());
}

std::string Decode(const std::string& text)
{
    CBase64 b;
    b.Decode(text);
    EXPECT_EQ(b.GetDecoded()[b.GetDecodedLength()], 0) << "decoded data must be followed by a zero";
    return b.GetDecodedText();
}

std::string Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // The byte must be unsigned: a negative char would shift to a negative index into the digits.
    // 0xAB gives "ab".
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

} // namespace

// The table runs in both directions and covers each length remainder. The single byte f is 0x66,
// whose bits 011001 and 10 filled up to 100000 are 25 and 32, so Z and g, followed by two padding
// signs.
TEST(Base64, Rfc4648Vectors)
{
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"abc", "YWJj"},
        {"ab", "YWI="},
        {"a", "YQ=="},
    };
    for (const auto& [plain, coded] : vectors) {
        EXPECT_EQ(Encode(plain), coded);
        EXPECT_EQ(Decode(coded), plain);
    }
}

// Without padding the number of characters decides: "YQ" holds 12 bits, enough for one byte, while
// "Y" holds 6 and yields nothing. The bytes 0x80 and 0xFF would be negative as signed char, so
// they also try the lookup outside the ASCII range.
TEST(Base64, DecodingSkipsWhiteSpaceAndNeedsNoPadding)
{
    const std::pair<std::string, std::string> cases[] = {
        {"YW Jj", "abc"},
        {"Y\tWJ\r\nj", "abc"},
        {"YQ==", "a"},
        {"YWI", "ab"},
        {"YQ", "a"},
        {"Y", ""},
        {"Zm9v\nYmFy\n", "foobar"},
        // Characters outside the alphabet are ignored.
        {"Zm9v*YmFy!", "foobar"},
        {"\x80\xff", ""},
    };
    for (const auto& [coded, plain] : cases)
        EXPECT_EQ(Decode(coded), plain) << "input " << Hex(coded);
}

TEST(Base64, AgreesWithPython)
{
    REQUIRE_PYTHON_MODULES("base64");
    // Random inputs of every length remainder, and a long text that Python
    // encodes with line breaks every 76 characters.
    std::mt19937 rng(12345);
    std::vector<std::string> inputs;
    // 57 bytes make exactly one line of 76 characters (57 / 3 * 4), so 57, 58 and 59 lie on both
    // sides of the first line break.
    for (size_t length : {1, 2, 3, 4, 5, 57, 58, 59, 1000, 5000, 9001}) {
        std::string s(length, '\0');
        for (auto& c : s)
            c = static_cast<char>(rng() & 0xFF);
        inputs.push_back(s);
    }
    std::string hexLines;
    for (const auto& s : inputs)
        hexLines += Hex(s) + "\n";
    const std::string dir = testutil::MakeTempDir("b64");
    testutil::WriteFileText(dir + "/in.txt", hexLines);
    // The script answers each input with two lines, the plain and the wrapped encoding, and the
    // loop below reads them in that order. Line breaks inside the wrapped text travel as '|',
    // which is not in the Base64 alphabet, so changing them back is unambiguous.
    const char* script = R"(
import base64, sys
for line in open(sys.argv[1]):
    data = bytes.fromhex(line.strip())
    print(base64.b64encode(data).decode())
    print(base64.encodebytes(data).decode().replace('\n', '|'))
)";
    std::string out;
    ASSERT_EQ(testutil::RunPython(script, {dir + "/in.txt"}, &out), 0) << out;
    std::istringstream lines(out);
    for (const auto& s : inputs) {
        std::string plain, wrapped;
        ASSERT_TRUE(std::getline(lines, plain));
        ASSERT_TRUE(std::getline(lines, wrapped));
        for (auto& c : wrapped)
            if (c == '|')
                c = '\n';
        EXPECT_EQ(Encode(s), plain) << "length " << s.size();
        EXPECT_EQ(Hex(Decode(plain)), Hex(s));
        EXPECT_EQ(Hex(Decode(wrapped)), Hex(s)) << "line-broken input, length " << s.size();
    }
}

TEST(Base64, ReservedBuffersAreZeroedAndRounded)
{
    CBase64 b;
    // 5000 bytes fill 1667 groups of three, the last one padded, and 1667 * 4 is 6668. The short
    // text that follows must end after its own four characters, with nothing of the long one
    // showing.
    b.Encode(std::string(5000, 'x'));
    const size_t big = b.GetEncodedLength();
    EXPECT_EQ(big, 6668u);
    b.Encode("a");
    EXPECT_STREQ(b.GetEncoded(), "YQ==");
    // Ten bytes are asked for, yet 4096 must be readable and zero. The length stays 0 because
    // reserving decodes nothing.
    b.ReserveDecoded(10);
    EXPECT_EQ(b.GetDecodedLength(), 0u);
    for (int i = 0; i < 4096; ++i)
        ASSERT_EQ(b.GetDecoded()[i], 0);
}

// The count is in bytes, and a remainder smaller than one value stays as it is: 9 bytes hold four
// 16-bit values and leave the ninth alone. With 7 bytes there is no whole 64-bit value, so nothing
// moves and the call still succeeds.
TEST(ByteOrder, SwapsWholeValuesOnly)
{
    struct Case {
        bool (*swap)(void*, size_t, void*);
        size_t count;
        std::vector<uint8_t> expected;
    } cases[] = {
        {SwapBytes16, 9, {2, 1, 4, 3, 6, 5, 8, 7, 9, 10}}, {SwapBytes32, 7, {4, 3, 2, 1, 5, 6, 7, 8, 9, 10}},
        {SwapBytes32, 8, {4, 3, 2, 1, 8, 7, 6, 5, 9, 10}}, {SwapBytes64, 10, {8, 7, 6, 5, 4, 3, 2, 1, 9, 10}},
        {SwapBytes64, 7, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
        const std::vector<uint8_t> original = data;
        // Filled with the input first, so that bytes the swap leaves out compare equal to the
        // originals.
        std::vector<uint8_t> out = data;
        EXPECT_TRUE(c.swap(data.data(), c.count, out.data()));
        EXPECT_EQ(data, original) << "an output buffer leaves the input alone";
        EXPECT_EQ(out, c.expected);
        // A null output swaps in place. This has to come after the check with a separate buffer,
        // because it changes the input.
        EXPECT_TRUE(c.swap(data.data(), c.count, nullptr));
        EXPECT_EQ(data, c.expected);
        EXPECT_FALSE(c.swap(nullptr, c.count, nullptr));
    }
    // Big-endian value read into machine order.
    uint8_t be[4] = {0x12, 0x34, 0x56, 0x78};
    uint32_t value;
    SwapBytes32(be, 4, &value);
    EXPECT_EQ(value, 0x12345678u);
}

TEST(Scrambler, RoundTripsAndChecks)
{
    // The empty text is refused on the way back (see below).
    std::vector<std::string> texts = {"a", "ab", "secret password", "p\xC3\xA4ssw\xC3\xB6rd \xE2\x82\xAC",
                                      std::string(300, 'z')};
    std::string all;
    for (int c = 0; c < 256; ++c)
        all += static_cast<char>(c);
    texts.push_back(all);
    for (const auto& t : texts) {
        const std::string s = ScrambleText(t);
        EXPECT_EQ(s.size(), t.size() + 1);
        if (t.size() > 2) {
            EXPECT_NE(s.substr(0, t.size()), t);
        }
        std::string back = s;
        EXPECT_TRUE(UnscrambleText(back)) << t;
        EXPECT_EQ(back, t);

        // One flipped bit in the last byte must be enough for the text to be refused.
        std::string altered = s;
        altered.back() = static_cast<char>(altered.back() ^ 0x01);
        EXPECT_FALSE(UnscrambleText(altered));
    }
    // A scrambled UTF-8 text holds no zero byte, so it survives the registry's
    // text values, which end at the first zero.
    std::vector<std::string> utf8 = {"password", "\x7f\x7f\x7f", "abcdefghijklmnopqrstuvwxyz0123456789",
                                     "\xE2\x82\xACi"};
    std::mt19937 rng(7);
    for (int n = 0; n < 3000; ++n) {
        std::string t;
        for (size_t k = rng() % 12 + 1; k > 0; --k) {
            // Starting at 1 keeps zero bytes out of the plain text, so a zero found later could
            // come from the scrambling alone. Surrogates are skipped because they have no valid
            // UTF-8 form.
            const uint32_t cp = std::uniform_int_distribution<uint32_t>(1, 0x10FFFF)(rng);
            if (cp >= 0xD800 && cp <= 0xDFFF)
                continue;
            plat::AppendUtf8(t, cp);
        }
        utf8.push_back(t);
    }
    for (const std::string& t : utf8) {
        const std::string s = ScrambleText(t);
        ASSERT_EQ(s.find('\0'), std::string::npos) << Hex(t);
        std::string back = s;
        ASSERT_TRUE(UnscrambleText(back)) << Hex(t);
        ASSERT_EQ(back, t);
    }

    std::string empty;
    EXPECT_FALSE(UnscrambleText(empty));
    std::string one = ScrambleText("");
    EXPECT_EQ(one.size(), 1u);
    EXPECT_FALSE(UnscrambleText(one));
    EXPECT_EQ(one.size(), 1u);
}

TEST(Version, FormatVersion)
{
    // The release becomes a letter with the code 96 + release: 1 is a, 2 is b, and 30 is 126, the
    // tilde. 31 would be the control code 127 and gives an empty text, as do 15 for major or minor
    // and a version of all zeros.
    struct Case {
        TFileVersion v;
        const char* expected;
    } cases[] = {
        {{11, 2, 0}, "11.2"},    {{11, 2, 2}, "11.2b"}, {{11, 0, 1}, "11.0a"}, {{1, 14, 30}, "1.14~"},
        {{15, 0, 0}, ""},        {{0, 15, 0}, ""},      {{11, 2, 31}, ""},     {{0, 0, 0}, ""},
        {{-1, -1, -1}, "-1.-1"}, {{0, 0, 1}, "0.0a"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatVersion(&c.v), c.expected) << c.v.major << "." << c.v.minor << "." << c.v.release;
    EXPECT_EQ(FormatVersion(nullptr), "");
}

TEST(Version, ProgramFileVersion)
{
    // The starting values differ from -1, so the checks below show that a failed query overwrites
    // all three fields.
    TFileVersion v{1, 2, 3};
    const std::string dir = testutil::MakeTempDir("ver");
    testutil::WriteFileText(dir + "/other", "x");
    SetProgramVersion({11, 3, 2});
    EXPECT_TRUE(GetFileVersion("/proc/self/exe", &v));
    EXPECT_EQ(FormatVersion(&v), "11.3b");
    EXPECT_FALSE(GetFileVersion(dir + "/other", &v));
    EXPECT_EQ(v.major, -1);
    EXPECT_EQ(v.minor, -1);
    EXPECT_EQ(v.release, -1);
    EXPECT_FALSE(GetFileVersion(dir + "/missing", &v));
    EXPECT_FALSE(GetFileVersion("/proc/self/exe", nullptr));
}

// Windows 10 and 11 both report 10.0, so here the build number alone tells them apart. The first
// flag shortens the name and the second adds the numbers. The same numbers under another platform
// stay unknown.
TEST(Version, WindowsVersionText)
{
    const TOSVersionInfo win11{TOSVersionInfo::kPlatformWindowsNT, 10, 0, 22621};
    const TOSVersionInfo win10{TOSVersionInfo::kPlatformWindowsNT, 10, 0, 19045};
    const TOSVersionInfo win81{TOSVersionInfo::kPlatformWindowsNT, 6, 3, 9600};
    const TOSVersionInfo other{TOSVersionInfo::kPlatformOther, 10, 0, 22621};
    EXPECT_EQ(GetWindowsVersionText(false, false, &win11), "Windows 11");
    EXPECT_EQ(GetWindowsVersionText(false, true, &win11), "Windows 11 (10.0.22621)");
    EXPECT_EQ(GetWindowsVersionText(true, false, &win11), "Win11");
    EXPECT_EQ(GetWindowsVersionText(true, true, &win10), "Win10 (10.0.19045)");
    EXPECT_EQ(GetWindowsVersionText(false, false, &win81), "(unknown OS)");
    EXPECT_EQ(GetWindowsVersionText(false, true, &other), "(unknown OS)");
    EXPECT_TRUE(IsWindows11(&win11));
    EXPECT_FALSE(IsWindows10(&win11));
    EXPECT_TRUE(IsWindows10(&win10));
    EXPECT_FALSE(IsWindows11(&win10));
    // The running system is not Windows.
    TOSVersionInfo running;
    EXPECT_TRUE(GetOSVersionInfo(&running));
    EXPECT_FALSE(GetOSVersionInfo(nullptr));
    EXPECT_FALSE(IsWindows10());
    EXPECT_FALSE(IsWindows11());
    EXPECT_EQ(GetWindowsVersionText(false, true), "(unknown OS)");
}

TEST(Text, StripAccents)
{
    std::string latin1; // every code from 192 to 255, as UTF-8
    for (int c = 192; c <= 255; ++c) {
        // Two-byte UTF-8: 233 becomes 0xC3 0xA9, the upper two bits in the lead byte and the lower
        // six behind it.
        latin1 += static_cast<char>(0xC0 | (c >> 6));
        latin1 += static_cast<char>(0x80 | (c & 0x3F));
    }
    // The signs for multiply and divide, the ligatures and the thorns stay as they are, and sharp
    // s becomes a capital S. The literal is split because a C or c right after a hex escape would
    // be read as another hex digit.
    EXPECT_EQ(StripAccents(latin1), "AAAAAA\xC3\x86"
                                    "CEEEEIIIIDNOOOOO\xC3\x97"
                                    "OUUUUY\xC3\x9E"
                                    "Saaaaaa\xC3\xA6"
                                    "ceeeeiiiidnooooo\xC3\xB7"
                                    "ouuuuy\xC3\xBEy");
    EXPECT_EQ(StripAccents("Caf\xC3\xA9 \xE2\x82\xAC 5"), "Cafe \xE2\x82\xAC 5");
}

TEST(Text, ConvertUTF8ToAnsi)
{
    // In Windows-1252 the euro sign is the single byte 0x80; the last character has no place there
    // and becomes a question mark.
    std::string text = "Caf\xC3\xA9 \xE2\x82\xAC \xE4\xB8\xAD";
    EXPECT_TRUE(ConvertUTF8ToAnsi(text));
    EXPECT_EQ(text, "Caf\xE9 \x80 ?");
    std::string empty;
    EXPECT_FALSE(ConvertUTF8ToAnsi(empty));
}

TEST(Text, LengthPrefixed)
{
    const std::string ten = "0123456789";
    uint8_t buffer[300] = {};
    EXPECT_TRUE(TextToLengthPrefixed(ten, buffer, 11));
    EXPECT_EQ(buffer[0], 10);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer + 1), 10), ten);

    // The size includes the length byte, so 10 leaves room for nine characters. The prefix still
    // says 10, and the false result is what tells the caller that the text was cut.
    uint8_t small[11];
    std::fill(std::begin(small), std::end(small), 0xEE);
    EXPECT_FALSE(TextToLengthPrefixed(ten, small, 10));
    EXPECT_EQ(small[0], 10);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(small + 1), 9), "012345678");
    EXPECT_EQ(small[10], 0xEE) << "nothing written past the buffer";

    // One byte can count to 255 at most, so a longer text is cut even where the buffer would hold
    // it.
    EXPECT_FALSE(TextToLengthPrefixed(std::string(300, 'x'), buffer, sizeof buffer));
    EXPECT_EQ(buffer[0], 255);

    std::string text;
    TextToLengthPrefixed(ten, buffer, 11);
    EXPECT_TRUE(LengthPrefixedToText(buffer, &text, 11));
    EXPECT_EQ(text, ten);
    EXPECT_FALSE(LengthPrefixedToText(buffer, &text, 10));
    EXPECT_EQ(text, "0123456789");
    EXPECT_FALSE(LengthPrefixedToText(buffer, &text, 4));
    EXPECT_EQ(text, "0123");
}
