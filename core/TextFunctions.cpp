/*
 * Converts data between forms: bytes and Base64, byte orders, plain and scrambled text, version
 * numbers and their display, and text encodings. The Base64 class keeps raw and encoded data in
 * two buffers that grow but never shrink, and encoding or decoding refills both. The two scrambler
 * directions share one key formula and one check byte, so they must change together. The program
 * version is shared state behind a mutex and has to be registered before a file version can be
 * read. The Windows tests use a given version or else read the running system's.
 */
#include "core/TextFunctions.h"

#include "platform/base/Format.h"
#include "platform/base/Text.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <sys/utsname.h>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t kNotInAlphabet = 0xFE;
constexpr uint8_t kPadding = 0xFF;

// Maps each byte to its 6-bit value, or to one of two marks above 63. The top bit of a character
// is ignored: 'A' (0x41) and 0xC1 both give 0.
struct DecodingTable {
    uint8_t value[256];
    DecodingTable()
    {
        std::memset(value, kNotInAlphabet, sizeof value);
        for (int i = 0; i < 64; ++i) {
            const auto c = static_cast<uint8_t>(kAlphabet[i]);
            value[c] = static_cast<uint8_t>(i);
            value[c | 0x80] = static_cast<uint8_t>(i);
        }
        value[static_cast<uint8_t>('=')] = kPadding;
        value[static_cast<uint8_t>('=') | 0x80] = kPadding;
    }
};

const DecodingTable& Table()
{
    // Built once, on the first call; the language makes that initialisation thread-safe.
    static const DecodingTable table;
    return table;
}

// Grows a buffer to (count rounded down to 4096) + 4096 bytes when count does
// not fit, then zeroes all of it.
void Reserve(std::unique_ptr<uint8_t[]>& buffer, uint32_t& capacity, uint32_t& length, size_t count)
{
    if (count > capacity) {
        // A count of 100 gives 4096 bytes and a count of 4096 gives 8192, so a newly grown buffer
        // always has at least one zero byte after the content. Old content is not carried over.
        const size_t size = (count / 4096) * 4096 + 4096;
        if (size > UINT32_MAX)
            throw std::bad_alloc();
        buffer = std::make_unique<uint8_t[]>(size);
        capacity = static_cast<uint32_t>(size);
    }
    if (buffer)
        std::memset(buffer.get(), 0, capacity);
    length = 0;
}

// Mixing constants of the scrambler; the same values serve both directions.
constexpr unsigned kScrambleAddend = 0x5B;
// Start of the running XOR. Changing it, the addend or the key range makes texts that are already
// stored unreadable.
constexpr uint8_t kScrambleCheckStart = 0xA5;
// Scrambled texts are stored as registry text values, which end at the first
// zero byte. The keys are bytes that never occur in UTF-8 (0xF5 to 0xFF), so
// no character of a UTF-8 text scrambles to zero, and a check value of zero
// is stored as this stand-in.
constexpr uint8_t kFirstKey = 0xF5;
constexpr unsigned kKeyCount = 0x100 - kFirstKey;
constexpr uint8_t kZeroCheckStandIn = 0xFF;

// The key depends on position and total length, so both directions must pass the length without
// the check byte. For length 2 the keys are 0xF5 + 105 % 11 = 0xFB and 0xF5 + 134 % 11 = 0xF7.
uint8_t ScrambleKey(size_t i, size_t length)
{
    return static_cast<uint8_t>(kFirstKey + (i * 29u + length * 7u + kScrambleAddend) % kKeyCount);
}

// A computed check of 0 and one of 0xFF are stored alike, so UnscrambleText must map its own
// result through here before comparing.
uint8_t StoredCheck(uint8_t check)
{
    return check != 0 ? check : kZeroCheckStandIn;
}

// Lets GetFileVersion leave early without the lock. It is set after the version is written, so a
// reader that sees true finds a registered version under the mutex.
std::atomic<bool> g_programVersionSet{false};
std::mutex g_programVersionMutex;
TFileVersion g_programVersion;

} // namespace

void CBase64::ReserveEncoded(size_t count)
{
    Reserve(m_encoded, m_encodedCapacity, m_encodedLength, count);
}

void CBase64::ReserveDecoded(size_t count)
{
    Reserve(m_decoded, m_decodedCapacity, m_decodedLength, count);
}

const uint8_t* CBase64::GetDecoded() const
{
    static const uint8_t empty[4] = {};
    return m_decoded ? m_decoded.get() : empty;
}

const char* CBase64::GetEncoded() const
{
    return m_encoded ? reinterpret_cast<const char*>(m_encoded.get()) : "";
}

// bytes must not point into m_decoded, because the buffer is cleared or replaced before the copy.
void CBase64::SetDecoded(const uint8_t* bytes, size_t count)
{
    ReserveDecoded(count);
    if (count)
        std::memcpy(m_decoded.get(), bytes, count);
    m_decodedLength = static_cast<uint32_t>(count);
}

// Reserves for the unfiltered count, so the buffer is large enough however few characters are
// skipped.
void CBase64::SetEncoded(const uint8_t* bytes, size_t count)
{
    ReserveEncoded(count);
    uint32_t n = 0;
    for (size_t i = 0; i < count; ++i)
        if (!IsSkipped(bytes[i]))
            m_encoded[n++] = bytes[i];
    m_encodedLength = n;
}

bool CBase64::IsSkipped(uint8_t c) const
{
    return (c >= 7 && c <= 13) || c == ' ';
}

// Cuts 24 bits into four 6-bit values: "Man" (0x4D 0x61 0x6E) gives 19, 22, 5 and 46, which
// EncodeGroup writes as "TWFu".
void CBase64::SplitGroup(const uint8_t in[3], uint8_t out[4]) const
{
    out[0] = in[0] >> 2;
    out[1] = static_cast<uint8_t>(((in[0] & 0x03) << 4) | (in[1] >> 4));
    out[2] = static_cast<uint8_t>(((in[1] & 0x0F) << 2) | (in[2] >> 6));
    out[3] = in[2] & 0x3F;
}

// Inverse of SplitGroup. The inputs must be at most 63, or their extra bits would spill into
// neighbouring fields; bits shifted out at the top are dropped by the casts.
void CBase64::JoinGroup(const uint8_t in[4], uint8_t out[3]) const
{
    out[0] = static_cast<uint8_t>((in[0] << 2) | (in[1] >> 4));
    out[1] = static_cast<uint8_t>((in[1] << 4) | (in[2] >> 2));
    out[2] = static_cast<uint8_t>((in[2] << 6) | in[3]);
}

void CBase64::EncodeGroup(const uint8_t in[3], char out[4]) const
{
    uint8_t values[4];
    SplitGroup(in, values);
    for (int i = 0; i < 4; ++i)
        out[i] = kAlphabet[values[i]];
}

void CBase64::DecodeGroup(const uint8_t in[4], uint8_t out[3]) const
{
    const DecodingTable& table = Table();
    uint8_t values[4];
    for (int i = 0; i < 4; ++i) {
        const uint8_t v = table.value[in[i]];
        // Padding and foreign characters count as 0 here; the caller decides how many of the three
        // bytes are real.
        values[i] = v > 63 ? 0 : v;
    }
    JoinGroup(values, out);
}

void CBase64::Encode(const std::string& text)
{
    Encode(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

void CBase64::Encode(const uint8_t* bytes, size_t count)
{
    if (!bytes)
        count = 0;
    // Encoding reads from this copy, so GetDecoded returns the input afterwards.
    SetDecoded(bytes, count);
    // Room for the padded output and its terminating zero whatever the count.
    ReserveEncoded(std::max(2 * count, (count + 2) / 3 * 4 + 1));
    const uint8_t* in = m_decoded.get();
    char* out = reinterpret_cast<char*>(m_encoded.get());
    size_t n = 0;
    size_t i = 0;
    for (; i + 3 <= count; i += 3, n += 4)
        EncodeGroup(in + i, out + n);
    const size_t rest = count - i;
    if (rest > 0) {
        // Missing bytes are filled with zero bits, and the characters made only of filling become
        // '='. "M" gives "TQ==" and "Ma" gives "TWE=".
        uint8_t last[3] = {in[i], rest > 1 ? in[i + 1] : uint8_t{0}, 0};
        EncodeGroup(last, out + n);
        out[n + 3] = '=';
        if (rest == 1)
            out[n + 2] = '=';
        n += 4;
    }
    m_encodedLength = static_cast<uint32_t>(n);
}

void CBase64::Decode(const std::string& text)
{
    Decode(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

void CBase64::Decode(const uint8_t* bytes, size_t count)
{
    if (!bytes)
        count = 0;
    const DecodingTable& table = Table();
    // Characters outside the alphabet are dropped along with the skipped ones,
    // so that they can neither shift nor overrun the groups.
    std::string kept;
    // Being a separate copy, this also allows bytes to point into the object's own buffers, which
    // are cleared below.
    kept.reserve(count);
    for (size_t i = 0; i < count; ++i)
        if (!IsSkipped(bytes[i]) && table.value[bytes[i]] != kNotInAlphabet)
            kept += static_cast<char>(bytes[i]);
    SetEncoded(reinterpret_cast<const uint8_t*>(kept.data()), kept.size());
    // DecodeGroup writes three bytes even where fewer count, hence the extra room.
    ReserveDecoded(count + 3);
    const uint8_t* in = m_encoded.get();
    uint8_t* out = m_decoded.get();
    const size_t m = m_encodedLength;
    size_t n = 0;
    size_t i = 0;
    for (; i + 4 <= m; i += 4) {
        DecodeGroup(in + i, out + n);
        // The third character is tested first, because "==" has padding in the fourth place too.
        // Decoding goes on after a padded group, so "TQ==TWFu" gives "M" followed by "Man".
        if (table.value[in[i + 2]] == kPadding)
            n += 1;
        else if (table.value[in[i + 3]] == kPadding)
            n += 2;
        else
            n += 3;
    }
    const size_t rest = m - i;
    if (rest > 0) {
        // An end without full padding is completed with 'A', which stands for zero bits: "TWE"
        // gives "Ma". For "TQ=" the third character is padding, so only "M" counts.
        uint8_t last[4] = {in[i], rest > 1 ? in[i + 1] : uint8_t{'A'}, rest > 2 ? in[i + 2] : uint8_t{'A'},
                           'A'};
        uint8_t bytesOut[3];
        DecodeGroup(last, bytesOut);
        size_t add = rest - 1; // 2 characters give 1 byte, 3 give 2, 1 gives none
        if (rest == 3 && table.value[in[i + 2]] == kPadding)
            add = 1;
        for (size_t k = 0; k < add; ++k)
            out[n + k] = bytesOut[k];
        n += add;
    }
    m_decodedLength = static_cast<uint32_t>(n);
}

namespace {

// count is in bytes, and width must not exceed the 8 bytes of the local copy. With count 10 and
// width 4, bytes 0 to 7 are swapped; the last two are neither changed nor copied to out.
bool Swap(void* array, size_t count, void* out, size_t width)
{
    if (!array)
        return false;
    auto* src = static_cast<uint8_t*>(array);
    auto* dst = out ? static_cast<uint8_t*>(out) : src;
    const size_t whole = count / width * width;
    for (size_t i = 0; i < whole; i += width) {
        uint8_t value[8];
        // The copy lets source and target be the same memory.
        std::memcpy(value, src + i, width);
        for (size_t k = 0; k < width; ++k)
            dst[i + k] = value[width - 1 - k];
    }
    return true;
}

} // namespace

bool SwapBytes16(void* array, size_t count, void* out)
{
    return Swap(array, count, out, 2);
}

bool SwapBytes32(void* array, size_t count, void* out)
{
    return Swap(array, count, out, 4);
}

bool SwapBytes64(void* array, size_t count, void* out)
{
    return Swap(array, count, out, 8);
}

// Reverses the bytes, XORs each with its key and appends the XOR of the plain bytes as a check.
// "Hi" is reversed to 0x69 0x48, becomes 0x92 0xBF with keys 0xFB and 0xF7, and ends with 0xA5 ^
// 0x69 ^ 0x48 = 0x84.
std::string ScrambleText(const std::string& text)
{
    std::string out(text.rbegin(), text.rend());
    const size_t length = out.size();
    uint8_t check = kScrambleCheckStart;
    for (size_t i = 0; i < length; ++i) {
        const auto c = static_cast<uint8_t>(out[i]);
        check ^= c;
        out[i] = static_cast<char>(c ^ ScrambleKey(i, length));
    }
    out += static_cast<char>(StoredCheck(check));
    return out;
}

// Works in place, and the check is known only after the last byte; a caller that needs the
// original after a failure must keep a copy.
bool UnscrambleText(std::string& text)
{
    if (text.size() < 2)
        return false;
    const size_t length = text.size() - 1;
    uint8_t check = kScrambleCheckStart;
    for (size_t i = 0; i < length; ++i) {
        const auto c = static_cast<uint8_t>(static_cast<uint8_t>(text[i]) ^ ScrambleKey(i, length));
        text[i] = static_cast<char>(c);
        check ^= c;
    }
    if (StoredCheck(check) != static_cast<uint8_t>(text[length]))
        return false;
    // The check byte has to go before the reversal, or it would end up in front of the text.
    text.resize(length);
    std::reverse(text.begin(), text.end());
    return true;
}

void SetProgramVersion(const TFileVersion& version)
{
    std::lock_guard<std::mutex> guard(g_programVersionMutex);
    g_programVersion = version;
    g_programVersionSet = true;
}

bool GetFileVersion(const std::string& path, TFileVersion* version)
{
    if (!version)
        return false;
    *version = TFileVersion{};
    if (!g_programVersionSet || path.empty())
        return false;
    std::error_code ec;
    // Compares the files themselves, not the spelling, so a relative path or a link to the program
    // matches too. A path that does not exist sets ec.
    const bool self = std::filesystem::equivalent(path, "/proc/self/exe", ec);
    if (ec || !self)
        return false;
    std::lock_guard<std::mutex> guard(g_programVersionMutex);
    *version = g_programVersion;
    return true;
}

std::string FormatVersion(const TFileVersion* version)
{
    if (!version || version->major >= 15 || version->minor >= 15 || version->release >= 31 ||
        (version->major == 0 && version->minor == 0 && version->release == 0))
        return {};
    // Release 2 gives 96 + 2 = 98, the letter b; a release of 0 adds no letter, so 11, 2, 0 is
    // shown as "11.2".
    const std::string letter =
        version->release > 0 ? plat::Format("%c", 96 + version->release) : std::string();
    return plat::Format("%d.%d%s", version->major, version->minor, letter.c_str());
}

bool GetOSVersionInfo(TOSVersionInfo* info)
{
    if (!info)
        return false;
    struct utsname name {};
    if (::uname(&name) != 0)
        return false;
    *info = TOSVersionInfo{};
    unsigned major = 0, minor = 0, build = 0;
    // Reading stops at the first part that does not fit and leaves the rest 0: "6.1.0-13-amd64"
    // gives 6, 1 and 0.
    std::sscanf(name.release, "%u.%u.%u", &major, &minor, &build);
    info->platformId = TOSVersionInfo::kPlatformOther;
    info->majorVersion = major;
    info->minorVersion = minor;
    info->buildNumber = build;
    return true;
}

namespace {

bool ReadVersion(const TOSVersionInfo* given, TOSVersionInfo& info)
{
    if (given) {
        info = *given;
        return true;
    }
    return GetOSVersionInfo(&info);
}

// Windows 11 still reports version 10.0, so only the build number separates the two: 19045 is
// Windows 10, 22631 is Windows 11.
bool IsWindows10Or11(const TOSVersionInfo& info)
{
    return info.platformId == TOSVersionInfo::kPlatformWindowsNT && info.majorVersion == 10 &&
           info.minorVersion == 0;
}

} // namespace

bool IsWindows10(const TOSVersionInfo* given)
{
    TOSVersionInfo info;
    return ReadVersion(given, info) && IsWindows10Or11(info) && info.buildNumber < 22000;
}

bool IsWindows11(const TOSVersionInfo* given)
{
    TOSVersionInfo info;
    return ReadVersion(given, info) && IsWindows10Or11(info) && info.buildNumber >= 22000;
}

// Without a given version the platform is never Windows NT, so the answer is "(unknown OS)", and
// withNumbers adds nothing to it. A given 10.0.22000 in short form with numbers reads "Win11
// (10.0.22000)".
std::string GetWindowsVersionText(bool shortForm, bool withNumbers, const TOSVersionInfo* given)
{
    TOSVersionInfo info;
    if (!ReadVersion(given, info))
        return "(not available)";
    std::string text;
    if (IsWindows11(&info))
        text = shortForm ? "Win11" : "Windows 11";
    else if (IsWindows10(&info))
        text = shortForm ? "Win10" : "Windows 10";
    else
        return "(unknown OS)";
    if (withNumbers)
        text += plat::Format(" (%u.%u.%u)", info.majorVersion, info.minorVersion, info.buildNumber);
    return text;
}

std::string StripAccents(const std::string& text)
{
    // Plain letters for U+00C0..U+00FF (the same codes in Windows-1252); 0 keeps the character.
    static const char kPlain[65] = "AAAAAA\0CEEEEIIIIDNOOOOO\0OUUUUY\0Saaaaaa\0ceeeeiiiidnooooo\0ouuuuy\0y";
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const size_t start = i;
        const char32_t cp = plat::NextCodePoint(text, i);
        // U+00E9 has index 0x29 and becomes 'e', one byte in place of two. Characters without a
        // plain letter keep their original bytes.
        if (cp >= 0xC0 && cp <= 0xFF && kPlain[cp - 0xC0] != '\0')
            out += kPlain[cp - 0xC0];
        else
            out.append(text, start, i - start);
    }
    return out;
}

bool ConvertUTF8ToAnsi(std::string& text)
{
    if (text.empty())
        return false;
    text = plat::Utf8ToCp1252(text);
    return true;
}

bool TextToLengthPrefixed(const std::string& text, uint8_t* buffer, size_t size)
{
    if (!buffer || size == 0)
        return false;
    // A length byte cannot hold more than 255; longer texts are cut there.
    const size_t length = std::min<size_t>(text.size(), 255);
    buffer[0] = static_cast<uint8_t>(length);
    // The length byte keeps the text's length even when fewer bytes fit: "Hello" with size 4
    // stores 5 and then "Hel", and answers false. Bytes after the copied text are not cleared.
    const size_t copied = std::min(length, size - 1);
    std::memcpy(buffer + 1, text.data(), copied);
    return copied == text.size();
}

// size counts the bytes after the length byte, so the buffer must hold one more than min(size,
// length). Length 5 with size 4 takes four bytes and answers false.
bool LengthPrefixedToText(const uint8_t* buffer, std::string* text, size_t size)
{
    if (!buffer || !text)
        return false;
    const size_t length = buffer[0];
    text->assign(reinterpret_cast<const char*>(buffer + 1), std::min(size, length));
    return length < size;
}
