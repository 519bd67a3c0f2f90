/*
 * Reads the header records of an xRIT segment into members, answers questions about the image from
 * them and writes them out again. Open loads the first bytes and checks the primary header;
 * OpenSegment then walks the records behind it, PeekHeaderType giving the type and
 * ReadHeaderRecord filling the matching member. The record readers share one buffer and the
 * position m_readPos, and HaveHeaderBytes extends that buffer from the file on demand. Once the
 * walk ends the file is closed, and the getters work from the members, several of them falling
 * back on CAcquiredFile when their record is absent.
 */
#include "geostationary/XRITFile.h"

#include "calibration/Calibration.h"
#include "core/DateTime.h"
#include "core/Path.h"
#include "geostationary/XRITBytes.h"
#include "geostationary/XRITCalibration.h"
#include "geostationary/XRITMissionNavigation.h"
#include "platform/base/File.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>

namespace {

constexpr size_t kPrimarySize = 16;
constexpr size_t kStructureSize = 9;
// 3 bytes of type and length, 32 of projection name and four 4-byte numbers: 3 + 32 + 16 = 51.
constexpr size_t kNavigationSize = 51;
constexpr size_t kTimeStampSize = 10;
// A record that straddles the end of the header part is read whole: the
// longest record a 16-bit length can give.
constexpr size_t kLongestRecord = 65535;
// The first read: the primary header and, for most segments, every record behind it (an MSG
// image segment's header part is 6198 bytes).
constexpr size_t kFirstRead = 8192;
// Days from 1958-01-01 to 1970-01-01.
constexpr int64_t kEpochDays = 4383;

} // namespace

namespace xrit {

// Makes text from a header usable as a single file name. Each replacement keeps the length, so
// character positions stay as they were: "a/b" becomes "a_b" and "a...b" becomes "a__.b".
std::string SafeFileName(const std::string& text)
{
    std::string name = text;
    for (char& c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F)
            c = '_';
    }
    for (size_t at = name.find(".."); at != std::string::npos; at = name.find("..", at))
        name.replace(at, 2, "__");
    return name;
}

std::string Mid(const std::string& text, size_t position, size_t count)
{
    // substr throws when the position lies beyond the end; here a text that is too short simply
    // gives an empty part.
    if (position >= text.size())
        return std::string();
    return text.substr(position, count);
}

std::string TrimTrailingUnderscores(const std::string& text)
{
    // A text of nothing but underscores has no last other character and becomes empty.
    const size_t end = text.find_last_not_of('_');
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

bool EqualsNoCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && StartsWithNoCase(a, b);
}

bool StartsWithNoCase(const std::string& text, const std::string& prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(text[i])) !=
            std::toupper(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

// Reads the integer at the start of a text and never fails: leading blanks are skipped, whatever
// follows the digits is ignored, and a text without digits gives 0.
int ToInt(const std::string& text)
{
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    int64_t value = 0;
    // Limited after each digit, so the 64-bit product cannot overflow however long the number is:
    // "-99999999999" ends as -2147483647.
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
        value = std::min<int64_t>(value * 10 + (text[i] - '0'), int64_t{std::numeric_limits<int>::max()});
    return static_cast<int>(negative ? -value : value);
}

bool MakeCheckedTime(int year, int month, int day, int hour, int minute, int second, bool checkClock,
                     int64_t* time)
{
    // The day is tested against 31 and not against the length of its month. Without checkClock the
    // clock values go to MakeUTCTime untested. *time is left alone when the answer is false.
    if (year < 1970 || year > 3000 || month < 1 || month > 12 || day < 1 || day > 31)
        return false;
    if (checkClock && (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59))
        return false;
    *time = MakeUTCTime(year, month, day, hour, minute, second).GetTime();
    return true;
}

} // namespace xrit

CXRITFile::CXRITFile()
{
    // Whoever reads segments can rebuild their navigations from stored forms.
    RegisterXRITMissionNavigations();
    RegisterXRITCalibrations();
    m_typeCode = 100;
    CXRITFile::ClearHeaders();
}

CXRITFile::~CXRITFile()
{
    CXRITFile::ClearHeaders();
}

void CXRITFile::ClearHeaders()
{
    ResetInfo(false);
    m_primary = {};
    m_structure = {};
    m_navigation = {};
    m_dataFunction = {};
    m_annotation = {};
    m_timeStamp = {};
    m_ancillary.clear();
    m_rawRecords.clear();
    m_rawRecords.shrink_to_fit();
}

void CXRITFile::CopyHeadersFrom(const CXRITFile& other)
{
    m_primary = other.m_primary;
    m_structure = other.m_structure;
    m_navigation = other.m_navigation;
    m_dataFunction = other.m_dataFunction;
    m_annotation = other.m_annotation;
    m_timeStamp = other.m_timeStamp;
    m_ancillary = other.m_ancillary;
    m_rawRecords = other.m_rawRecords;
}

void CXRITFile::Copy(const CAcquiredFile& other)
{
    if (this == &other)
        return;
    // Cleared before the base copies, so that a source which is no xRIT file leaves none of the
    // earlier segment's headers behind.
    ClearHeaders();
    CAcquiredFile::Copy(other);
    if (const auto* xrit = dynamic_cast<const CXRITFile*>(&other))
        CopyHeadersFrom(*xrit);
}

void CXRITFile::Close()
{
    CAcquiredFile::Close();
    ClearHeaders();
}

std::string CXRITFile::GetName(bool standardName, bool fullPath, bool useCache)
{
    // The standard name is the annotation text, put into the folder of the current path when the
    // full path is asked for. Without an annotation the base class names the file.
    if (standardName && HasAnnotation() && !m_annotation.text.empty()) {
        const std::string name = xrit::SafeFileName(m_annotation.text);
        if (!fullPath)
            return name;
        std::string folder;
        GetFolderPart(m_path, folder);
        if (folder.empty())
            return name;
        std::string path;
        ComposePath(folder, name, &path);
        return path;
    }
    return CAcquiredFile::GetName(standardName, fullPath, useCache);
}

// Checks the primary header only. On success the file stays open and m_readPos stands at the
// second record, ready for a walk; on failure m_openError holds the reason and the file is closed.
bool CXRITFile::Open(const std::string& path, bool temporary)
{
    ClearHeaders();
    m_openError.clear();
    m_headerBytes.clear();
    m_headerLimit = 0;
    m_readPos = 0;
    if (!CAcquiredFile::Open(path, temporary)) {
        m_openError = "The file cannot be opened";
        return false;
    }
    // The path and name are dropped when no usable primary header could be read, and kept when
    // only the stated header length is out of bounds.
    auto refuse = [this](const char* reason, bool forgetPath) {
        m_openError = reason;
        m_headerBytes.clear();
        m_headerLimit = 0;
        m_readPos = 0;
        if (forgetPath) {
            m_path.clear();
            m_name.clear();
        }
        CloseFile();
        return false;
    };
    uint64_t fileLength = 0;
    try {
        // As it was opened: bytes written later belong to a later look.
        fileLength = m_file.GetLengthAtOpen();
        m_headerLimit = static_cast<size_t>(std::min<uint64_t>(fileLength, kFirstRead));
        HaveHeaderBytes(m_headerLimit);
        const size_t got = m_headerBytes.size();
        // Tested apart from the length, so that a file of another kind gets a different reason
        // than a segment cut off inside its primary header.
        if (got < 1 || m_headerBytes[0] != 0)
            return refuse("The file does not begin with a primary header", true);
        int type = 0;
        if (got < kPrimarySize || !PeekHeaderType(&type) || !CXRITFile::ReadHeaderRecord(0))
            return refuse("The primary header is cut short", true);
        if (m_primary.length == 0)
            return refuse("The primary header has a record length of 0", true);
        if (m_primary.totalHeaderLength > xrit::kMaxHeaderLength)
            return refuse("The header part is longer than any segment's", false);
        if (fileLength < m_primary.totalHeaderLength)
            return refuse("The header part is longer than the file", false);
        // A total length of 0 names no end. The walk may then run to kMaxHeaderLength, and
        // PeekHeaderType leaves out its own end test.
        const uint64_t headerPart =
            m_primary.totalHeaderLength ? m_primary.totalHeaderLength : xrit::kMaxHeaderLength;
        // With a header part of 6198 bytes the buffer may grow to 6198 + 65535 = 71733 bytes, or
        // to the file's length if that is less.
        m_headerLimit = static_cast<size_t>(std::min<uint64_t>(fileLength, headerPart + kLongestRecord));
        // The header part is read as the records ask for it: most segments
        // hold a few kilobytes of headers in front of megabytes of data.
        HaveHeaderBytes(
            std::min<size_t>(m_headerLimit, std::max<uint64_t>(m_primary.totalHeaderLength, kFirstRead)));
    } catch (const std::exception&) {
        return refuse("The file cannot be read", true);
    }
    // The next record is taken to start at byte 16, whatever record length the primary header
    // states.
    m_readPos = kPrimarySize;
    return true;
}

bool CXRITFile::OpenSegment(const std::string& path, bool temporary)
{
    ClearHeaders();
    if (!CXRITFile::Open(path, temporary))
        return false;
    int type = 0;
    // The walk ends at the end of the header part or at the first record that cannot be read. The
    // second case is no failure: the records read so far are kept and the segment still opens.
    while (PeekHeaderType(&type) && ReadHeaderRecord(type)) {
    }
    // The records are in the members by now, so buffer and file can go. CloseFile is used and not
    // Close, which would clear the headers too.
    m_headerBytes.clear();
    m_headerLimit = 0;
    m_headerBytes.shrink_to_fit();
    m_readPos = 0;
    CloseFile();
    // Other file types, and image files without a structure record, open without this test.
    if (HasImageStructure() && GetFileType(false) == 0) {
        // The samples are read a 16-bit word at a time: none, or wider ones, cannot be read.
        const int nb = m_structure.NB;
        if (nb < 1 || nb > 16) {
            Close();
            m_openError = "The image has " + std::to_string(nb) + " bits per pixel, not 1 to 16";
            return false;
        }
    }
    return true;
}

// Makes sure that the buffer holds the file's bytes from 0 up to end. It answers false when end
// lies beyond m_headerLimit, when the file is closed and the bytes are not there yet, or when the
// file gives fewer bytes than needed.
bool CXRITFile::HaveHeaderBytes(size_t end)
{
    if (end <= m_headerBytes.size())
        return true;
    if (end > m_headerLimit || !m_file.IsOpen())
        return false;
    // Whole blocks, so that a run of small records costs one read.
    const size_t want = std::min(m_headerLimit, (end + 4095) / 4096 * 4096);
    const size_t had = m_headerBytes.size();
    try {
        // Growing may move the buffer, so a pointer into it has to be taken after this call and
        // not kept across the next one.
        m_headerBytes.resize(want);
        // No seek: the header part is only ever read on from where the last
        // read ended, from offset 0 of a file just opened.
        size_t got = 0;
        while (had + got < want) {
            const size_t n = m_file.Read(m_headerBytes.data() + had + got, want - had - got);
            if (n == 0)
                break;
            got += n;
        }
        // Cuts off the zero bytes that resize added and the file did not fill; otherwise a later
        // call would count them as header bytes.
        m_headerBytes.resize(had + got);
    } catch (const std::exception&) {
        m_headerBytes.resize(had);
        return false;
    }
    return end <= m_headerBytes.size();
}

// Looks at the type byte without moving m_readPos, as the record readers expect to read the type
// themselves.
bool CXRITFile::PeekHeaderType(int* type)
{
    if (m_primary.totalHeaderLength != 0 && m_readPos >= m_primary.totalHeaderLength)
        return false;
    if (!HaveHeaderBytes(m_readPos + 1))
        return false;
    *type = m_headerBytes[m_readPos];
    return true;
}

// All or nothing: when the bytes are not there, neither out nor m_readPos changes.
bool CXRITFile::ReadHeaderBytes(uint8_t* out, size_t count)
{
    if (!HaveHeaderBytes(m_readPos + count))
        return false;
    std::copy_n(m_headerBytes.data() + m_readPos, count, out);
    m_readPos += count;
    return true;
}

// Moves the position without reading. A length that points past the permitted bytes is held at
// their end, where the next PeekHeaderType fails and the walk stops.
void CXRITFile::SkipToRecordEnd(size_t start, size_t length)
{
    m_readPos = std::min(start + length, std::max(m_headerLimit, m_headerBytes.size()));
}

bool CXRITFile::ReadTextRecord(XRITTextRecord& record, size_t maxText)
{
    const size_t start = m_readPos;
    uint8_t h[3];
    if (!ReadHeaderBytes(h, 3))
        return false;
    record.type = h[0];
    record.length = xrit::LoadBE16(h + 1);
    record.text.clear();
    // A record of 3 bytes or fewer has no text; the false answer ends the walk in OpenSegment.
    if (record.length <= 3)
        return false;
    // For an annotation record of length 100 with maxText 64, min(97, 64) = 64 bytes are kept and
    // the other 33 are passed over below.
    const size_t body = std::min<size_t>(record.length - 3u, maxText);
    std::string text(body, '\0');
    if (!ReadHeaderBytes(reinterpret_cast<uint8_t*>(text.data()), body))
        return false;
    record.text = std::move(text);
    // A record longer than what is kept is passed over whole, so that its
    // remaining bytes are never taken for the next record.
    SkipToRecordEnd(start, record.length);
    return true;
}

// Reads the record at m_readPos, whose type the caller has peeked. The fixed records (0, 1, 2 and
// 5) take their set number of bytes whatever length they state, while the others go by their
// length. A second record of a type replaces the first, except that ancillary texts and unknown
// records are collected.
bool CXRITFile::ReadHeaderRecord(int type)
{
    // OpenSegment empties the buffer after its walk, so no more records can be read from then on.
    if (m_headerBytes.empty())
        return false;
    switch (type) {
    case 0: {
        uint8_t b[kPrimarySize];
        if (!ReadHeaderBytes(b, sizeof b))
            return false;
        m_primary.type = b[0];
        m_primary.length = xrit::LoadBE16(b + 1);
        m_primary.fileType = b[3];
        m_primary.totalHeaderLength = xrit::LoadBE32(b + 4);
        m_primary.dataFieldLength = xrit::LoadBE64(b + 8);
        return true;
    }
    case 1: {
        uint8_t b[kStructureSize];
        if (!ReadHeaderBytes(b, sizeof b))
            return false;
        m_structure.type = b[0];
        m_structure.length = xrit::LoadBE16(b + 1);
        m_structure.NB = b[3];
        m_structure.NC = xrit::LoadBE16(b + 4);
        m_structure.NL = xrit::LoadBE16(b + 6);
        m_structure.compression = b[8];
        return true;
    }
    case 2: {
        uint8_t b[kNavigationSize];
        if (!ReadHeaderBytes(b, sizeof b))
            return false;
        m_navigation.type = b[0];
        m_navigation.length = xrit::LoadBE16(b + 1);
        m_navigation.projectionName.assign(reinterpret_cast<const char*>(b + 3), 32);
        // Stored unsigned in the bytes but signed in meaning: IsColumnOrderReversed and
        // IsLineOrderReversed rest on the sign of the two factors.
        m_navigation.CFAC = static_cast<int32_t>(xrit::LoadBE32(b + 35));
        m_navigation.LFAC = static_cast<int32_t>(xrit::LoadBE32(b + 39));
        m_navigation.COFF = static_cast<int32_t>(xrit::LoadBE32(b + 43));
        m_navigation.LOFF = static_cast<int32_t>(xrit::LoadBE32(b + 47));
        return true;
    }
    case 3:
        // 65532 is the longest text that a 16-bit record length can hold (65535 - 3), so nothing
        // is cut here; an annotation keeps at most 64 characters.
        return ReadTextRecord(m_dataFunction, 65532);
    case 4:
        return ReadTextRecord(m_annotation, 64);
    case 5: {
        uint8_t b[kTimeStampSize];
        if (!ReadHeaderBytes(b, sizeof b))
            return false;
        m_timeStamp.type = b[0];
        m_timeStamp.length = xrit::LoadBE16(b + 1);
        m_timeStamp.pField = b[3];
        m_timeStamp.days = xrit::LoadBE16(b + 4);
        m_timeStamp.milliseconds = xrit::LoadBE32(b + 6);
        return true;
    }
    case 6: {
        XRITTextRecord record;
        if (!ReadTextRecord(record, 65532))
            return false;
        m_ancillary.push_back(std::move(record));
        return true;
    }
    default: {
        const size_t start = m_readPos;
        uint8_t h[3];
        if (!ReadHeaderBytes(h, 3))
            return false;
        const uint16_t length = xrit::LoadBE16(h + 1);
        // Counts as a bare record of 3 bytes: the walk goes on right behind it, and nothing is
        // kept for WriteHeaders.
        if (length == 0)
            return true;
        // Shorter than its own header: nothing tells where the next record starts.
        if (length < 3)
            return false;
        if (!HaveHeaderBytes(start + length))
            return false;
        // Kept with its type and length, one record behind the other, so that WriteHeaders can put
        // the bytes out unchanged.
        m_rawRecords.insert(m_rawRecords.end(), m_headerBytes.begin() + static_cast<std::ptrdiff_t>(start),
                            m_headerBytes.begin() + static_cast<std::ptrdiff_t>(start + length));
        m_readPos = start + length;
        return true;
    }
    }
}

void CXRITFile::AppendTextRecord(std::vector<uint8_t>& out, const XRITTextRecord& record)
{
    out.push_back(record.type);
    // The length of what is written, so that a text kept shorter than its
    // record still makes a record whose length is true.
    xrit::AppendBE16(out, static_cast<uint16_t>(std::min<size_t>(record.text.size() + 3, 0xFFFF)));
    // At most 0xFFFC = 65532 characters are written, which together with the 3 bytes in front just
    // fit the length 0xFFFF.
    out.insert(out.end(), record.text.begin(),
               record.text.begin() + std::min<size_t>(record.text.size(), 0xFFFC));
}

bool CXRITFile::WriteBytes(plat::File& target, const std::vector<uint8_t>& bytes)
{
    if (!target.IsOpen())
        return false;
    try {
        if (!bytes.empty())
            target.Write(bytes.data(), bytes.size());
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

// Writes the records that are present, a length of 0 marking a fixed record as absent. They go out
// in order of type with the unknown records last, which need not be the order they were read in.
// The total header length is written as stored and not added up again from the records.
bool CXRITFile::WriteHeaders(plat::File& target)
{
    if (!target.IsOpen())
        return false;
    std::vector<uint8_t> out;
    if (m_primary.length) {
        out.push_back(m_primary.type);
        xrit::AppendBE16(out, m_primary.length);
        out.push_back(m_primary.fileType);
        xrit::AppendBE32(out, m_primary.totalHeaderLength);
        xrit::AppendBE64(out, m_primary.dataFieldLength);
    }
    if (m_structure.length) {
        out.push_back(m_structure.type);
        xrit::AppendBE16(out, m_structure.length);
        out.push_back(m_structure.NB);
        xrit::AppendBE16(out, m_structure.NC);
        xrit::AppendBE16(out, m_structure.NL);
        out.push_back(m_structure.compression);
    }
    if (m_navigation.length) {
        out.push_back(m_navigation.type);
        xrit::AppendBE16(out, m_navigation.length);
        std::string name = m_navigation.projectionName;
        // Padded or cut to exactly 32 characters, since the fields behind the name are found by
        // their offset.
        name.resize(32, ' ');
        xrit::AppendText(out, name);
        xrit::AppendBE32(out, static_cast<uint32_t>(m_navigation.CFAC));
        xrit::AppendBE32(out, static_cast<uint32_t>(m_navigation.LFAC));
        xrit::AppendBE32(out, static_cast<uint32_t>(m_navigation.COFF));
        xrit::AppendBE32(out, static_cast<uint32_t>(m_navigation.LOFF));
    }
    if (m_dataFunction.IsPresent())
        AppendTextRecord(out, m_dataFunction);
    if (m_annotation.IsPresent())
        AppendTextRecord(out, m_annotation);
    if (m_timeStamp.length) {
        out.push_back(m_timeStamp.type);
        xrit::AppendBE16(out, m_timeStamp.length);
        out.push_back(m_timeStamp.pField);
        xrit::AppendBE16(out, m_timeStamp.days);
        xrit::AppendBE32(out, m_timeStamp.milliseconds);
    }
    for (const XRITTextRecord& record : m_ancillary)
        AppendTextRecord(out, record);
    out.insert(out.end(), m_rawRecords.begin(), m_rawRecords.end());
    return WriteBytes(target, out);
}

int64_t CXRITFile::GetHeaderLength()
{
    return HasPrimaryHeader() ? int64_t{m_primary.totalHeaderLength} : 0;
}

int64_t CXRITFile::GetDataOffset()
{
    return HasPrimaryHeader() ? int64_t{m_primary.totalHeaderLength} : CAcquiredFile::GetDataOffset();
}

int64_t CXRITFile::GetDataBits()
{
    if (!HasPrimaryHeader())
        return CAcquiredFile::GetDataBits();
    // A stated length above the largest signed value is held at that value and does not turn
    // negative.
    return static_cast<int64_t>(
        std::min<uint64_t>(m_primary.dataFieldLength, uint64_t(std::numeric_limits<int64_t>::max())));
}

int64_t CXRITFile::GetDataBytes()
{
    if (!HasPrimaryHeader())
        return CAcquiredFile::GetDataBytes();
    const uint64_t bits = m_primary.dataFieldLength;
    // Rounds up to whole bytes: 13 bits give 1 + 1 = 2. Dividing first avoids the overflow that
    // adding 7 could cause, and the quotient always fits a signed 64-bit number.
    return static_cast<int64_t>(bits / 8 + (bits % 8 ? 1 : 0));
}

std::string CXRITFile::GetServiceName(bool useCache)
{
    switch (GetService(useCache)) {
    case 0:
        return "LRIT";
    case 1:
        return "HRIT";
    case 2:
        return "UHRIT";
    default:
        return "Unknown";
    }
}

int CXRITFile::GetDataFormat(bool useCache)
{
    switch (GetService(useCache)) {
    case 0:
        return 8;
    case 1:
        return 9;
    case 2:
        return 21;
    default:
        return -1;
    }
}

int CXRITFile::GetFileType(bool)
{
    return HasPrimaryHeader() ? int{m_primary.fileType} : -1;
}

// Gives the name of a code from a list. A null entry counts as unknown, just like a code outside
// the list; the code follows a known name only with showCode set and hideKnownCode not set.
std::string CXRITFile::NameCode(int code, const std::vector<const char*>& names, bool showCode,
                                bool hideKnownCode)
{
    if (code >= 0 && static_cast<size_t>(code) < names.size() && names[static_cast<size_t>(code)])
        return std::string(names[static_cast<size_t>(code)]) +
               (showCode && !hideKnownCode ? FormatCodeSuffix(code) : std::string());
    return FormatUnknownValue(code, showCode);
}

std::string CXRITFile::GetFileTypeText(bool showCode, bool hideKnownCode, bool useCache)
{
    const int code = GetFileType(useCache);
    static const std::vector<const char*> names{"Image data", "GTS message", "Alpha-numeric text",
                                                "Encryption key message"};
    if (code >= 0 && code <= 3)
        return NameCode(code, names, showCode, hideKnownCode);
    return CAcquiredFile::GetFileTypeText(showCode, hideKnownCode, useCache);
}

bool CXRITFile::GetNextProduct(std::string& text, bool useCache)
{
    // The first call finds an empty list, adds one entry named after the file type and answers it.
    // Later calls find the list filled and are left to the base class.
    if (m_products.empty()) {
        const char* name = nullptr;
        switch (GetFileType(useCache)) {
        case 0:
            name = "Product";
            break;
        case 1:
        case 3:
            name = "Message";
            break;
        case 2:
            name = "Text";
            break;
        default:
            break;
        }
        if (name) {
            text = name;
            m_products.push_back(text);
            m_productCursor = -1;
            return true;
        }
    }
    return CAcquiredFile::GetNextProduct(text, useCache);
}

int64_t CXRITFile::GetTimeStamp()
{
    if (!HasTimeStamp())
        return CAcquiredFile::GetTimeStamp();
    // The record counts days from 1958 and Unix time from 1970: day 4384 with 1500 milliseconds
    // gives 1 * 86400 + 1 = 86401 seconds.
    const int64_t days = int64_t{m_timeStamp.days} - kEpochDays;
    return days * 86400 + int64_t{m_timeStamp.milliseconds / 1000};
}

bool CXRITFile::IsImageFile(bool useCache)
{
    // The answer is kept after the first call; a call without the cache works it out again and
    // replaces the kept one.
    if (!useCache || !m_imageFile.known)
        m_imageFile = CachedInt{GetFileType(useCache) == 0 ? 1 : 0, true};
    return m_imageFile.value != 0;
}

int CXRITFile::GetColumns(const std::string&, bool)
{
    return HasImageStructure() ? int{m_structure.NC} : 0;
}

int CXRITFile::GetLines(const std::string&, bool)
{
    return HasImageStructure() ? int{m_structure.NL} : 0;
}

int CXRITFile::GetBitsPerPixel(const std::string&, bool)
{
    return HasImageStructure() ? int{m_structure.NB} : 0;
}

bool CXRITFile::IsColumnOrderReversed(bool)
{
    return HasImageNavigation() && m_navigation.CFAC < 0;
}

bool CXRITFile::IsLineOrderReversed(bool)
{
    return HasImageNavigation() && m_navigation.LFAC < 0;
}

bool CXRITFile::IsCompressed(bool)
{
    return HasImageStructure() && m_structure.compression != 0;
}

int CXRITFile::GetCompression(bool)
{
    // -1 tells a missing structure record from 0, which means not compressed; GetCompressionName
    // shows -1 as an unknown value.
    return HasImageStructure() ? int{m_structure.compression} : -1;
}

std::string CXRITFile::GetCompressionName(bool showCode, bool hideKnownCode, bool useCache)
{
    return NameCode(GetCompression(useCache), {"None", "Lossless", "Lossy"}, showCode, hideKnownCode);
}

bool CXRITFile::MarkDecompressed()
{
    const bool base = CAcquiredFile::MarkDecompressed();
    if (!HasImageStructure())
        return false;
    // From here on IsCompressed answers false and WriteHeaders describes the samples as
    // uncompressed. A segment without a structure record has nothing to change and answers false,
    // although the base has been marked by then.
    m_structure.compression = 0;
    return base;
}

int CXRITFile::IsBigEndian(bool)
{
    return 1;
}

int CXRITFile::GetFileCalibrationType(bool)
{
    return -1;
}

// Makes the calibration for the type that GetFileCalibrationType names, or nullptr when that is
// negative, as it is in this class. The caller owns the result.
CCalibration* CXRITFile::CreateFileCalibration(bool useCache)
{
    const int id = GetFileCalibrationType(useCache);
    if (id < 0)
        return nullptr;
    return CreateCalibration(id).release();
}

// Answers true when the segment has a navigation record that CheckRecord accepts against the image
// structure. Both pointers may be null; on failure the navigation is left alone and the reason is
// filled in.
bool CXRITFile::GetUsableNavigation(XRITImageNavigation* navigation, std::string* reason)
{
    if (!HasImageNavigation()) {
        if (reason)
            *reason = "The segment has no image navigation record";
        return false;
    }
    TXRITStructureRecord structure;
    GetStructureRecord(&structure);
    TXRITNavigationRecord record;
    record.CFAC = m_navigation.CFAC;
    record.LFAC = m_navigation.LFAC;
    record.COFF = m_navigation.COFF;
    record.LOFF = m_navigation.LOFF;
    // An empty text means that the record can be used; otherwise it says why not.
    const std::string why = CXRITNavigation::CheckRecord(structure, record);
    if (!why.empty()) {
        if (reason)
            *reason = why;
        return false;
    }
    if (navigation)
        *navigation = m_navigation;
    return true;
}

bool CXRITFile::GetStructureRecord(TXRITStructureRecord* record)
{
    if (!HasImageStructure())
        return false;
    // A null record makes the call a mere test for the presence of a structure record.
    if (record) {
        record->type = m_structure.type;
        record->length = m_structure.length;
        record->NB = m_structure.NB;
        record->NC = m_structure.NC;
        record->NL = m_structure.NL;
        record->compression = m_structure.compression;
    }
    return true;
}

bool CXRITFile::GetNavigationRecord(TXRITNavigationRecord* record, std::string* reason)
{
    XRITImageNavigation navigation;
    if (!GetUsableNavigation(&navigation, reason))
        return false;
    if (record) {
        record->type = navigation.type;
        record->length = navigation.length;
        // The name field has a fixed size and gets no closing zero: blanks fill whatever a shorter
        // name leaves over, and a longer name is cut.
        std::memset(record->projectionName, ' ', sizeof record->projectionName);
        std::memcpy(record->projectionName, navigation.projectionName.data(),
                    std::min(sizeof record->projectionName, navigation.projectionName.size()));
        record->CFAC = navigation.CFAC;
        record->LFAC = navigation.LFAC;
        record->COFF = navigation.COFF;
        record->LOFF = navigation.LOFF;
    }
    return true;
}

int64_t CXRITFile::TakeImageTime(int64_t time)
{
    m_acquisitionTime = time;
    m_timeKnown = true;
    return time;
}

int64_t CXRITFile::FallBackToTimeStamp()
{
    // A time of 0 or less counts as not found. One already found stays, and the time stamp is used
    // only in its place.
    if (m_acquisitionTime <= 0)
        m_acquisitionTime = GetTimeStamp();
    m_timeKnown = true;
    return m_acquisitionTime;
}

// Takes 13 bytes whatever length the record states: 3 of type and length, then 2 + 1 + 2 + 2 + 2 +
// 1.
bool CXRITFile::ReadSegmentIdentification(XRITSegmentIdentification& record)
{
    uint8_t b[13];
    if (!ReadHeaderBytes(b, sizeof b))
        return false;
    record.type = b[0];
    record.length = xrit::LoadBE16(b + 1);
    record.spacecraft = xrit::LoadBE16(b + 3);
    record.channel = b[5];
    record.sequence = xrit::LoadBE16(b + 6);
    record.plannedStart = xrit::LoadBE16(b + 8);
    record.plannedEnd = xrit::LoadBE16(b + 10);
    record.representation = b[12];
    return true;
}

bool CXRITFile::ReadLineQualityRecord(XRITLineQualityRecord& record)
{
    const size_t start = m_readPos;
    uint8_t h[3];
    if (!ReadHeaderBytes(h, 3))
        return false;
    record.type = h[0];
    record.length = xrit::LoadBE16(h + 1);
    record.entries.clear();
    // Too short to hold entries, yet no failure: the record stays empty and the position is
    // already behind its 3 bytes.
    if (record.length < 3)
        return true;
    // Each entry takes 4 + 2 + 4 + 1 + 1 + 1 = 13 bytes, so a length of 6035 gives (6035 - 3) / 13
    // = 464 entries.
    const size_t count = (record.length - 3u) / 13;
    record.entries.reserve(count);
    // An image segment has an entry per line: taken straight from the buffer when all are there,
    // one by one (up to the first missing) when the header is cut short.
    const bool whole = HaveHeaderBytes(m_readPos + count * 13);
    for (size_t i = 0; i < count; ++i) {
        uint8_t copy[13];
        const uint8_t* b = copy;
        if (whole) {
            // Pointing into the buffer is possible because nothing in this branch makes it grow,
            // so it cannot move during the loop.
            b = m_headerBytes.data() + m_readPos;
            m_readPos += 13;
        } else if (!ReadHeaderBytes(copy, sizeof copy)) {
            // The entries read before the missing one stay in the record, although the answer is
            // false.
            return false;
        }
        XRITLineQuality q;
        q.lineNumber = static_cast<int32_t>(xrit::LoadBE32(b));
        q.day = xrit::LoadBE16(b + 4);
        q.milliseconds = xrit::LoadBE32(b + 6);
        q.validity = b[10];
        q.radiometricQuality = b[11];
        q.geometricQuality = b[12];
        record.entries.push_back(q);
    }
    // A body that is not a whole number of entries: its tail is passed over.
    SkipToRecordEnd(start, record.length);
    return true;
}

// Writes the fields in the order and widths in which ReadSegmentIdentification takes them; a
// change to one needs the same change to the other.
void CXRITFile::AppendSegmentIdentification(std::vector<uint8_t>& out,
                                            const XRITSegmentIdentification& record)
{
    out.push_back(record.type);
    xrit::AppendBE16(out, record.length);
    xrit::AppendBE16(out, record.spacecraft);
    out.push_back(record.channel);
    xrit::AppendBE16(out, record.sequence);
    xrit::AppendBE16(out, record.plannedStart);
    xrit::AppendBE16(out, record.plannedEnd);
    out.push_back(record.representation);
}

void CXRITFile::AppendLineQualityRecord(std::vector<uint8_t>& out, const XRITLineQualityRecord& record)
{
    // At most 65532 / 13 = 5040 entries fit a 16-bit length. The length written follows from the
    // entries that go out and not from record.length, so a tail that was passed over on reading is
    // not counted.
    const size_t count = std::min<size_t>(record.entries.size(), (0xFFFF - 3) / 13);
    out.push_back(record.type);
    xrit::AppendBE16(out, static_cast<uint16_t>(3 + 13 * count));
    for (size_t i = 0; i < count; ++i) {
        const XRITLineQuality& q = record.entries[i];
        xrit::AppendBE32(out, static_cast<uint32_t>(q.lineNumber));
        xrit::AppendBE16(out, q.day);
        xrit::AppendBE32(out, q.milliseconds);
        out.push_back(q.validity);
        out.push_back(q.radiometricQuality);
        out.push_back(q.geometricQuality);
    }
}

std::string CXRITFile::FormatSegmentAcquisitionName(const std::string& folder, const std::string& annotation,
                                                    int segmentCount)
{
    std::string name = annotation;
    // Characters 36 to 44 give way to nine underscores, so that segments whose annotations differ
    // only there share one name. An annotation shorter than that does not fail, since Mid gives an
    // empty part.
    if (segmentCount >= 2)
        name = xrit::Mid(annotation, 0, 36) + "_________" + xrit::Mid(annotation, 45, std::string::npos);
    // Applied before the folder is put in front, whose own separators have to stay.
    name = xrit::SafeFileName(name);
    return folder.empty() ? name : folder + "/" + name;
}
