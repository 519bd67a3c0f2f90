/*
 * Reads a message from a packet in either of two forms. For the compressed form, Decompress
 * replaces the bzip2 data with its text inside the packet's buffer, and the lookups then search
 * that text forward from m_parsePosition, which they share. The numeric and time getters go
 * through GetElementText or GetAttributeText, which rest on Find and CopyText. Decompress has to
 * run before the lookups, and ResetParser takes the search back to the start. The fixed form is
 * read straight from the source data, and only while HasValidContent is false.
 */
#include "polar/AHRPTAdminPacket.h"

#include "core/DateTime.h"
#include "platform/base/TimeFormat.h"

#include <algorithm>
#include <bzlib.h>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

namespace {
constexpr uint64_t kDataField = 8026;
constexpr uint64_t kInstrumentHeader = 6;
constexpr uint64_t kSourceData = 8012;
constexpr double kPeriod = 32000;
} // namespace

CAHRPTAdminPacket::CAHRPTAdminPacket(bool hasHeader)
    : CAHRPTPacket(kDataField, kInstrumentHeader, kSourceData, kPeriod, hasHeader)
{
}

CAHRPTAdminPacket::CAHRPTAdminPacket(const void* source, uint64_t length, bool complete, bool hasHeader)
    : CAHRPTPacket(kDataField, kInstrumentHeader, kSourceData, kPeriod, hasHeader, source, length, complete)
{
}

CAHRPTAdminPacket::CAHRPTAdminPacket(uint8_t* buffer, uint64_t length, bool owns, bool complete, bool hasHeader)
    : CAHRPTPacket(kDataField, kInstrumentHeader, kSourceData, kPeriod, hasHeader, buffer, length, owns, complete)
{
}

// Clearing m_decompressed after a good read matters: Decompress would otherwise return at once and
// leave the new data packed.
bool CAHRPTAdminPacket::ReadFromHandle(int handle)
{
    // A unit grown by an earlier decompression goes back to the packet's own size first.
    if (m_ownsBuffer && m_buffer && m_capacity != m_nominalSize)
        Resize(m_nominalSize);
    const bool ok = CAHRPTPacket::ReadFromHandle(handle);
    if (ok)
        m_decompressed = false;
    return ok;
}

bool CAHRPTAdminPacket::ReadFromFile(plat::File& file)
{
    if (m_ownsBuffer && m_buffer && m_capacity != m_nominalSize)
        Resize(m_nominalSize);
    const bool ok = CAHRPTPacket::ReadFromFile(file);
    if (ok)
        m_decompressed = false;
    return ok;
}

// The pointer leads into the packet's own buffer, so it must be fetched again after a Resize. A
// source of exactly 27 bytes succeeds with a length of 0.
bool CAHRPTAdminPacket::GetUserData(const uint8_t** data, uint64_t* length) const
{
    const uint8_t* source = nullptr;
    uint64_t sourceLength = 0;
    if (!data || !length || !GetSourceData(&source, &sourceLength) || sourceLength < ahrpt::kAdminHeaderLength)
        return false;
    *data = source + ahrpt::kAdminHeaderLength;
    *length = sourceLength - ahrpt::kAdminHeaderLength;
    return true;
}

// Looks only at the opening bytes: the bzip2 mark before decompression, the start of an XML
// declaration after it.
bool CAHRPTAdminPacket::HasValidContent() const
{
    const uint8_t* data = nullptr;
    uint64_t length = 0;
    if (!GetUserData(&data, &length))
        return false;
    if (m_decompressed && length >= 4)
        return std::memcmp(data, "<?xm", 4) == 0;
    return length >= 2 && data[0] == 'B' && data[1] == 'Z';
}

bool CAHRPTAdminPacket::Decompress()
{
    if (m_decompressed)
        return true;
    const uint8_t* data = nullptr;
    uint64_t compressed = 0;
    if (!GetUserData(&data, &compressed) || compressed > UINT_MAX)
        return false;
    std::unique_ptr<char[]> text(new (std::nothrow) char[ahrpt::kAdminTextLimit]);
    if (!text)
        return false;
    // bzip2 stops at the limit (BZ_OUTBUFF_FULL), so a bomb never costs more than the buffer.
    unsigned int produced = static_cast<unsigned int>(ahrpt::kAdminTextLimit);
    // produced goes in as the room available and comes back as the bytes written. The text lands
    // in a separate buffer because the input still lies in m_buffer; a failure here leaves the
    // packet as it was.
    const int rc = BZ2_bzBuffToBuffDecompress(text.get(), &produced,
                                              const_cast<char*>(reinterpret_cast<const char*>(data)),
                                              static_cast<unsigned int>(compressed), 0, 0);
    if (rc != BZ_OK)
        return false;
    // The unit keeps everything before the user data and the trailer's length after it.
    const uint64_t userStart = static_cast<uint64_t>(data - m_buffer);
    // userStart is an offset, so it still holds if Resize moves the buffer. With user data
    // starting at 60, 50000 bytes produced and a trailer of 2, the new size is 50062.
    const uint64_t newSize = userStart + produced + m_trailerLength;
    if (!Resize(newSize))
        return false;
    m_bytesFilled = newSize;
    m_bitsFilled = 8 * newSize;
    SetFillState(true);
    std::memcpy(m_buffer + userStart, text.get(), produced);
    std::memset(m_buffer + userStart + produced, 0, m_trailerLength);
    m_decompressed = true;
    return m_decompressed;
}

// Positions count from the start of the user data, and end is one past the match. A hit moves
// m_parsePosition there, so a repeated call finds the next occurrence; a miss leaves it alone.
bool CAHRPTAdminPacket::Find(const std::string& text, uint64_t* start, uint64_t* end)
{
    const uint8_t* data = nullptr;
    uint64_t length = 0;
    if (text.empty() || !GetUserData(&data, &length) || m_parsePosition >= length)
        return false;
    // A real substring search: a partial match that fails is stepped back over,
    // so a text whose beginning repeats inside it is still found.
    const uint8_t* from = data + m_parsePosition;
    const uint8_t* to = data + length;
    const auto* needle = reinterpret_cast<const uint8_t*>(text.data());
    const uint8_t* hit = std::search(from, to, needle, needle + text.size());
    if (hit == to)
        return false;
    const uint64_t first = static_cast<uint64_t>(hit - data);
    m_parsePosition = first + text.size();
    if (start)
        *start = first;
    if (end)
        *end = m_parsePosition;
    return true;
}

// Matches only the bare tag, so an element written with attributes is passed over.
bool CAHRPTAdminPacket::FindElement(const std::string& name)
{
    return !name.empty() && Find("<" + name + ">", nullptr, nullptr);
}

// With a 3-character opening tag at 100 and the text 12 after it, open is 100, valueStart 103 and
// valueEnd 105. With advance the position ends behind the closing tag; without it, it goes back to
// open, so the same element can be read again. A failure restores the old position and leaves text
// untouched.
bool CAHRPTAdminPacket::GetElementText(const std::string& name, std::string& text, bool advance)
{
    const uint64_t saved = m_parsePosition;
    uint64_t open = 0, valueStart = 0, valueEnd = 0;
    std::string value;
    if (name.empty() || !Find("<" + name + ">", &open, &valueStart) || !Find("</" + name + ">", &valueEnd, nullptr) ||
        !CopyText(valueStart, valueEnd - valueStart, value)) {
        m_parsePosition = saved;
        return false;
    }
    text = value;
    if (!advance)
        m_parsePosition = open;
    return true;
}

// With advance the next search starts behind the value's closing quote, so attributes must be
// asked for in the order they stand in the text. Without it the position returns to the element's
// tag, and the order is free.
bool CAHRPTAdminPacket::GetAttributeText(const std::string& element, const std::string& attribute,
                                         std::string& text, bool advance)
{
    const uint64_t saved = m_parsePosition;
    uint64_t open = 0, valueStart = 0, valueEnd = 0;
    std::string value;
    if (element.empty() || attribute.empty() || !Find("<" + element + " ", &open, nullptr) ||
        !Find(attribute + "=\"", nullptr, &valueStart) || !Find("\"", &valueEnd, nullptr) ||
        !CopyText(valueStart, valueEnd - valueStart, value)) {
        m_parsePosition = saved;
        return false;
    }
    text = value;
    if (!advance)
        m_parsePosition = open;
    return true;
}

// Text that is not a number gives 0 and still true, as atof reports no error; false comes from a
// null value or a failed lookup.
bool CAHRPTAdminPacket::GetElementDouble(const std::string& name, double* value)
{
    std::string text;
    if (!value || !GetElementText(name, text, true))
        return false;
    *value = std::atof(text.c_str());
    return true;
}

bool CAHRPTAdminPacket::GetAttributeDouble(const std::string& element, const std::string& attribute,
                                           double* value, bool advance)
{
    std::string text;
    if (!value || !GetAttributeText(element, attribute, text, advance))
        return false;
    *value = std::atof(text.c_str());
    return true;
}

// strtoll stops at the first character that does not belong to the number, so 12.7 gives 12.
bool CAHRPTAdminPacket::GetElementInt64(const std::string& name, int64_t* value)
{
    std::string text;
    if (!value || !GetElementText(name, text, true))
        return false;
    *value = std::strtoll(text.c_str(), nullptr, 10);
    return true;
}

bool CAHRPTAdminPacket::GetAttributeInt64(const std::string& element, const std::string& attribute,
                                          int64_t* value, bool advance)
{
    std::string text;
    if (!value || !GetAttributeText(element, attribute, text, advance))
        return false;
    *value = std::strtoll(text.c_str(), nullptr, 10);
    return true;
}

bool CAHRPTAdminPacket::GetElementTime(const std::string& name, plat::SYSTEMTIME* value)
{
    std::string text;
    return value && GetElementText(name, text, true) && ParseTimeText(text, value);
}

bool CAHRPTAdminPacket::GetAttributeTime(const std::string& element, const std::string& attribute,
                                         plat::SYSTEMTIME* value, bool advance)
{
    std::string text;
    return value && GetAttributeText(element, attribute, text, advance) && ParseTimeText(text, value);
}

namespace {
// ParseTimeText checks no ranges; a std::exception from the conversion becomes false here and does
// not escape from the Time64 getters.
bool ToUTCSeconds(const plat::SYSTEMTIME& st, int64_t* value)
{
    try {
        *value = MakeTimeFromSystemTime(st, -1, false).GetTime();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}
} // namespace

bool CAHRPTAdminPacket::GetElementTime64(const std::string& name, int64_t* value)
{
    plat::SYSTEMTIME st;
    return value && GetElementTime(name, &st) && ToUTCSeconds(st, value);
}

bool CAHRPTAdminPacket::GetAttributeTime64(const std::string& element, const std::string& attribute,
                                           int64_t* value, bool advance)
{
    plat::SYSTEMTIME st;
    return value && GetAttributeTime(element, attribute, &st, advance) && ToUTCSeconds(st, value);
}

// start is tested first, so that available - start cannot wrap. text is cleared even on failure,
// so the lookups above copy into a local string.
bool CAHRPTAdminPacket::CopyText(uint64_t start, uint64_t length, std::string& text) const
{
    text.clear();
    const uint8_t* data = nullptr;
    uint64_t available = 0;
    if (!GetUserData(&data, &available) || start > available || length > available - start ||
        length > uint64_t(INT_MAX))
        return false;
    text.assign(reinterpret_cast<const char*>(data + start), static_cast<size_t>(length));
    return true;
}

// Reads by position alone and does not check the separators. With 123Z from position 20 on, the
// milliseconds are 123, since atoi stops at the Z. The minimum of 21 characters keeps each field's
// start inside the text, as substr throws beyond the end.
bool CAHRPTAdminPacket::ParseTimeText(const std::string& text, plat::SYSTEMTIME* value)
{
    if (!value || text.size() < 21)
        return false;
    auto field = [&](size_t at, size_t n) { return uint16_t(std::atoi(text.substr(at, n).c_str())); };
    value->wYear = field(0, 4);
    value->wMonth = field(5, 2);
    value->wDay = field(8, 2);
    value->wHour = field(11, 2);
    value->wMinute = field(14, 2);
    value->wSecond = field(17, 2);
    value->wMilliseconds = field(20, 4);
    value->wDayOfWeek = 0;
    return true;
}

namespace {
double LoadBEDouble(const uint8_t* p)
{
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i)
        bits = bits << 8 | p[i];
    double d = 0;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}
} // namespace

// Offsets count from the source data, not the user data. The count takes bytes 23 to 30 and the
// clock step 31 to 38, hence the 39 bytes needed.
bool CAHRPTAdminPacket::GetClockCorrelation(int64_t* onBoardTime, double* clockStep) const
{
    const uint8_t* source = nullptr;
    uint64_t length = 0;
    if (HasValidContent() || !onBoardTime || !clockStep || !GetSourceData(&source, &length) || length < 39)
        return false;
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i)
        bits = bits << 8 | source[23 + i];
    *onBoardTime = static_cast<int64_t>(bits);
    *clockStep = LoadBEDouble(source + 31);
    return true;
}

// On success text is 503 bytes long, padded with NULs, so size() does not tell where the words
// end. Offset 51 needs 51 + 503 = 554 bytes of source.
bool CAHRPTAdminPacket::FixedText(uint64_t offset, std::string& text) const
{
    constexpr uint64_t kLength = 503;
    const uint8_t* source = nullptr;
    uint64_t length = 0;
    if (HasValidContent() || !GetSourceData(&source, &length) || length < offset + kLength)
        return false;
    // As strncpy: the bytes after the first NUL become NUL.
    text.assign(kLength, '\0');
    const auto* p = reinterpret_cast<const char*>(source + offset);
    const size_t n = strnlen(p, kLength);
    std::memcpy(text.data(), p, n);
    return true;
}
