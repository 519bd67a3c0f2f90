/*
 * Extends the base XRIT reader with a key record, a segment record and four text records, and
 * answers questions about a segment from those records and from its name split at underscores.
 * ReadHeaderRecord stores each record as it arrives and patches incomplete GK-2A headers;
 * WriteHeaders puts the same records out again. The satellite is never read from a field: IsGK2A
 * decides it from the image time, which in turn comes from the name, so band tables, satellite
 * code and header repairs depend on GetImageTime. A record length of zero means that the record is
 * absent.
 */
#include "geostationary/COMSXRITFile.h"

#include "core/DateTime.h"
#include "core/Path.h"
#include "geostationary/XRITBytes.h"
#include "platform/base/File.h"

#include <climits>

using xrit::EqualsNoCase;
using xrit::Mid;
using xrit::ToInt;

namespace {

// Bounds of the periods that IsGK2A tells apart. Each is midnight UTC and is used half-open, so an
// image of exactly 6 July 00:00 already lies outside the first GK-2A period.
const int64_t kJuly1 = MakeUTCTime(2019, 7, 1, 0, 0, 0).GetTime();
const int64_t kJuly6 = MakeUTCTime(2019, 7, 6, 0, 0, 0).GetTime();
const int64_t kJuly22 = MakeUTCTime(2019, 7, 22, 0, 0, 0).GetTime();

// Either end of the 32-bit range marks a scaling factor that was not filled in.
bool IsSentinel(int32_t value)
{
    return value == INT32_MIN || value == INT32_MAX;
}

struct Band {
    const char* channel;
    int number;
    double wavelength;
};

// NR013 and SW013 share band 5, and NR016 and SW016 share band 6, because both spellings occur for
// the same wavelength. GetBandNumber and GetWavelength search the same rows, so a new spelling
// needs one row only.
const Band kGK2ABands[] = {{"VI004", 1, 0.47},  {"VI005", 2, 0.51}, {"VI006", 3, 0.64},  {"VI008", 4, 0.86},
                           {"NR013", 5, 1.38},  {"SW013", 5, 1.38}, {"NR016", 6, 1.61},  {"SW016", 6, 1.61},
                           {"SW038", 7, 3.8},   {"WV063", 8, 6.2},  {"WV069", 9, 6.9},   {"WV073", 10, 7.3},
                           {"IR087", 11, 8.6},  {"IR096", 12, 9.6}, {"IR105", 13, 10.4}, {"IR112", 14, 11.2},
                           {"IR123", 15, 12.3}, {"IR133", 16, 13.3}};
const Band kCOMSBands[] = {
    {"VIS", 1, 0.67}, {"SWIR", 2, 3.7}, {"WV", 3, 6.7}, {"IR1", 4, 10.8}, {"IR2", 5, 12.0}};

} // namespace

CCOMSXRITFile::CCOMSXRITFile()
{
    m_typeCode = 140;
    CCOMSXRITFile::ClearHeaders();
}

// Runs the base reset first, then zeroes the records kept here. Zeroing the lengths is what makes
// HasKeyHeader and HasSegmentIdentification answer false for the next file.
void CCOMSXRITFile::ClearHeaders()
{
    CXRITFile::ClearHeaders();
    m_keyType = 0;
    m_keyLength = 0;
    m_keyNumber = 0;
    m_segment = {};
    for (XRITTextRecord& text : m_texts)
        text = {};
}

void CCOMSXRITFile::Copy(const CAcquiredFile& other)
{
    if (this == &other)
        return;
    CXRITFile::Copy(other);
    // The key, segment and text records exist only in this class, so they are taken over only when
    // the source has this type as well.
    if (const auto* coms = dynamic_cast<const CCOMSXRITFile*>(&other)) {
        m_keyType = coms->m_keyType;
        m_keyLength = coms->m_keyLength;
        m_keyNumber = coms->m_keyNumber;
        m_segment = coms->m_segment;
        for (int i = 0; i < 4; ++i)
            m_texts[i] = coms->m_texts[i];
    }
}

// Types 129 to 132 map to slots 0 to 3. For another type the reference goes to one shared empty
// record, so the caller always has a valid object.
const XRITTextRecord& CCOMSXRITFile::GetText(int type) const
{
    static const XRITTextRecord none;
    return type >= 129 && type <= 132 ? m_texts[type - 129] : none;
}

bool CCOMSXRITFile::Open(const std::string& path, bool temporary)
{
    if (!OpenSegment(path, temporary))
        return false;
    // The repairs asked for the satellite while the annotation may still have
    // been unread: what they derived is derived again from the whole header.
    const int64_t time = m_acquisitionTime;
    ResetInfo(false);
    m_acquisitionTime = time;
    return true;
}

// Fills in GK-2A scaling factors by the column count. It needs both the structure and the
// navigation record, whichever comes first, which is why ReadHeaderRecord calls it after each of
// the two. The satellite is asked for without the cache, as the name seen may change while the
// header is being read.
void CCOMSXRITFile::RepairScalingFactors()
{
    if (!HasImageStructure() || !HasImageNavigation() || !IsGK2A(false))
        return;
    int32_t factor = 0;
    switch (m_structure.NC) {
    case 2200:
        factor = 8170135;
        break;
    case 2750:
        factor = 10212669;
        break;
    case 11000:
        factor = 40850675;
        break;
    default:
        return;
    }
    // Only sentinels are replaced; real factors stay. With 2750 columns, a CFAC of INT32_MIN
    // becomes 10212669 and a sentinel LFAC becomes -10212669, the line factor having the opposite
    // sign.
    if (IsSentinel(m_navigation.CFAC))
        m_navigation.CFAC = factor;
    if (IsSentinel(m_navigation.LFAC))
        m_navigation.LFAC = -factor;
}

// Handles the record types 7, 128 and 129 to 132 itself and leaves the others to the base class. A
// failed read returns false before the fields of a key or segment record are touched.
bool CCOMSXRITFile::ReadHeaderRecord(int type)
{
    switch (type) {
    case 7: {
        uint8_t b[7];
        if (!ReadHeaderBytes(b, sizeof b))
            return false;
        // The seven bytes are one of type, two of length and four of key number, the larger
        // numbers being big-endian.
        m_keyType = b[0];
        m_keyLength = xrit::LoadBE16(b + 1);
        m_keyNumber = xrit::LoadBE32(b + 3);
        return true;
    }
    case 128: {
        uint8_t b[7];
        if (!ReadHeaderBytes(b, sizeof b))
            return false;
        // Again seven bytes: type, two of length, sequence, total, and two for the first line.
        // Sequence and total are single bytes, so neither exceeds 255.
        m_segment.type = b[0];
        m_segment.length = xrit::LoadBE16(b + 1);
        m_segment.sequence = b[3];
        m_segment.total = b[4];
        m_segment.firstLine = xrit::LoadBE16(b + 5);
        return true;
    }
    case 129:
    case 130:
    case 131:
    case 132:
        return ReadTextRecord(m_texts[type - 129], 65532);
    default:
        break;
    }
    if (!CXRITFile::ReadHeaderRecord(type))
        return false;
    // These corrections need the record just stored by the base class. An annotation starting with
    // ADD_ANT turns file type 255 into 2 for GK-2A, which later keeps IsImageFile from taking the
    // file for an image.
    if (type == 1 || type == 2) {
        RepairScalingFactors();
    } else if (type == 4 && HasPrimaryHeader() && m_primary.fileType == 255 &&
               xrit::StartsWithNoCase(m_annotation.text, "ADD_ANT") && IsGK2A(false)) {
        m_primary.fileType = 2;
        // What was derived from the old type goes; the file's own time stays.
        const int64_t time = m_acquisitionTime;
        ResetInfo(false);
        m_acquisitionTime = time;
    }
    return true;
}

// The base records go out first, followed by key, segment and text records in ascending type
// order, each only when present. They are collected in one buffer, so they reach the target in a
// single write.
bool CCOMSXRITFile::WriteHeaders(plat::File& target)
{
    if (!CXRITFile::WriteHeaders(target))
        return false;
    std::vector<uint8_t> out;
    if (m_keyLength) {
        out.push_back(m_keyType);
        xrit::AppendBE16(out, m_keyLength);
        xrit::AppendBE32(out, m_keyNumber);
    }
    if (m_segment.length) {
        out.push_back(m_segment.type);
        xrit::AppendBE16(out, m_segment.length);
        out.push_back(m_segment.sequence);
        out.push_back(m_segment.total);
        xrit::AppendBE16(out, m_segment.firstLine);
    }
    for (const XRITTextRecord& text : m_texts)
        if (text.IsPresent())
            AppendTextRecord(out, text);
    return WriteBytes(target, out);
}

std::string CCOMSXRITFile::NameSeen() const
{
    return HasAnnotation() ? m_annotation.text : m_name;
}

// Empty fields between two underscores count, and an index out of range gives an empty text. In
// IMG_FD_047_IR105_20190722_000006_02.lrit, field 3 is IR105, field -3 is 20190722 and field -1 is
// 02.lrit.
std::string CCOMSXRITFile::NameField(int n) const
{
    const std::string name = NameSeen();
    std::vector<std::string> fields;
    size_t from = 0;
    for (;;) {
        const size_t at = name.find('_', from);
        fields.push_back(name.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos)
            break;
        from = at + 1;
    }
    const int count = static_cast<int>(fields.size());
    const int index = n >= 0 ? n : count + n;
    return index >= 0 && index < count ? fields[static_cast<size_t>(index)] : std::string();
}

// The extension of the name seen gives 0 for lrit, 1 for hrit and 2 for uhrit. A name without an
// underscore, or with another extension, gives -1, and that answer is cached too.
int CCOMSXRITFile::GetService(bool useCache)
{
    if (useCache && m_formatKnown)
        return m_formatCode;
    const std::string name = NameSeen();
    int service = -1;
    if (name.find('_') != std::string::npos) {
        const size_t dot = name.rfind('.');
        const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot + 1);
        service = EqualsNoCase(extension, "lrit")    ? 0
                  : EqualsNoCase(extension, "hrit")  ? 1
                  : EqualsNoCase(extension, "uhrit") ? 2
                                                     : -1;
    }
    m_formatCode = service;
    m_formatKnown = true;
    return service;
}

// True from 1 July 2019 up to 6 July, and again from 22 July on. An image of 10 July passes both
// early tests, fails the last comparison and counts as COMS.
bool CCOMSXRITFile::IsGK2A(bool useCache)
{
    const int64_t t = GetImageTime(useCache);
    if (t >= kJuly22)
        return true;
    if (t < kJuly1)
        return false;
    return t < kJuly6;
}

// Field 3 names a channel only in files of type 0; for other types the text stays empty, and with
// it the band number and wavelength stay 0.
std::string CCOMSXRITFile::GetChannelText(bool useCache)
{
    if (NameSeen().find('_') == std::string::npos || GetFileType(useCache) != 0)
        return std::string();
    return NameField(3);
}

std::string CCOMSXRITFile::GetFileTypeName(bool useCache)
{
    return IsGK2A(useCache) ? "GK-2A" : "COMS";
}

std::string CCOMSXRITFile::GetDataSetName(bool)
{
    const std::string set = NameField(0);
    if (EqualsNoCase(set, "IMG"))
        return "Image";
    if (EqualsNoCase(set, "ADD"))
        return "Additional data";
    return "Unknown";
}

std::string CCOMSXRITFile::GetFileTypeText(bool showCode, bool hideKnownCode, bool useCache)
{
    if (!HasPrimaryHeader())
        return FormatUnknownId(-1, showCode);
    const int code = GetFileType(useCache);
    const char* name = nullptr;
    switch (code) {
    case 128:
        name = "CMDPS analysis data";
        break;
    case 129:
        name = "NWP data";
        break;
    case 130:
    case 132:
        name = "GOCI image data";
        break;
    case 131:
        name = "Typhoon information";
        break;
    case 255:
        name = "Other";
        break;
    default:
        return CXRITFile::GetFileTypeText(showCode, hideKnownCode, useCache);
    }
    return std::string(name) + (showCode && !hideKnownCode ? FormatCodeSuffix(code) : std::string());
}

// The first call builds the single product and stores it, for example FD_IR105 from field 1 and
// the channel. Once the list is filled, or when the name gives no product, the base class answers.
bool CCOMSXRITFile::GetNextProduct(std::string& text, bool useCache)
{
    if (m_products.empty()) {
        std::string product = NameSeen().find('_') != std::string::npos ? NameField(1) : std::string();
        const std::string channel = GetChannelText(useCache);
        if (!product.empty() && GetFileType(useCache) == 0 && !channel.empty())
            product += "_" + channel;
        if (!product.empty()) {
            text = product;
            m_products.push_back(product);
            m_productCursor = -1;
            return true;
        }
    }
    return CXRITFile::GetNextProduct(text, useCache);
}

// Date and time are counted from the end of the name, fields -3 and -2, so extra fields at the
// front do no harm. If they form no valid time, the time stamp fallback is used.
int64_t CCOMSXRITFile::GetImageTime(bool useCache)
{
    if (useCache && m_timeKnown)
        return m_acquisitionTime;
    if (NameSeen().find('_') != std::string::npos) {
        const std::string date = NameField(-3);
        const std::string clock = NameField(-2);
        int64_t time = 0;
        if (xrit::MakeCheckedTime(ToInt(Mid(date, 0, 4)), ToInt(Mid(date, 4, 2)), ToInt(Mid(date, 6, 2)),
                                  ToInt(Mid(clock, 0, 2)), ToInt(Mid(clock, 2, 2)), ToInt(Mid(clock, 4, 2)),
                                  true, &time))
            return TakeImageTime(time);
    }
    const int64_t time = FallBackToTimeStamp();
    // For UHRIT the fallback is not marked as known, so a later cached call looks at the name
    // again instead of keeping it.
    if (IsUHRIT(useCache))
        m_timeKnown = false;
    return time;
}

std::string CCOMSXRITFile::GetAcquisitionName(bool fullPath, bool useCache)
{
    const std::string seen = NameSeen();
    const size_t c = seen.rfind('_');
    if (c == std::string::npos)
        return CXRITFile::GetAcquisitionName(fullPath, useCache);
    // Replaces the two characters after the last underscore by 00, so that the segments of one
    // image share a name: ..._000006_02.lrit becomes ..._000006_00.lrit.
    std::string name = xrit::SafeFileName(seen.substr(0, c + 1) + "00" + Mid(seen, c + 3, std::string::npos));
    if (fullPath) {
        std::string folder;
        GetFolderPart(m_path, folder);
        if (!folder.empty())
            name = folder + "/" + name;
    }
    return name;
}

int CCOMSXRITFile::GetBitsPerPixel(const std::string& channel, bool useCache)
{
    return IsUHRIT(useCache) ? 16 : CXRITFile::GetBitsPerPixel(channel, useCache);
}

int CCOMSXRITFile::GetStoredBitsPerPixel(const std::string& channel, bool useCache)
{
    if (HasImageStructure()) {
        // An HRIT segment declaring 16 bits per pixel is reported with 10 stored bits; UHRIT
        // reports the header value as it stands.
        if (GetService(useCache) == 1 && m_structure.NB == 16)
            return 10;
        if (IsUHRIT(useCache))
            return m_structure.NB;
    }
    return CXRITFile::GetStoredBitsPerPixel(channel, useCache);
}

int CCOMSXRITFile::GetChannelSize(const std::string& channel, bool useCache)
{
    if (HasImageStructure() && IsUHRIT(useCache))
        return m_structure.NC;
    return CXRITFile::GetChannelSize(channel, useCache);
}

int CCOMSXRITFile::IsBigEndian(bool useCache)
{
    return IsUHRIT(useCache) ? 0 : CXRITFile::IsBigEndian(useCache);
}

int CCOMSXRITFile::GetSegmentNumber(bool)
{
    // Without a segment record the file counts as the first and only segment; the last number and
    // the count then answer 1 as well.
    return HasSegmentIdentification() ? int{m_segment.sequence} : 1;
}

int CCOMSXRITFile::GetFirstSegmentNumber(bool)
{
    return 1;
}

int CCOMSXRITFile::GetLastSegmentNumber(bool)
{
    return HasSegmentIdentification() ? int{m_segment.total} : 1;
}

int CCOMSXRITFile::GetSegmentCount(bool)
{
    return HasSegmentIdentification() ? int{m_segment.total} : 1;
}

int CCOMSXRITFile::GetSegmentLineOffset(const std::string& channel, bool useCache)
{
    return HasSegmentIdentification() ? int{m_segment.firstLine}
                                      : CXRITFile::GetSegmentLineOffset(channel, useCache);
}

// For LRIT and HRIT the listed additional products count as images. Type 255 is an image unless
// the primary header says 2, the value ReadHeaderRecord sets for ADD_ANT files.
bool CCOMSXRITFile::IsImageFile(bool useCache)
{
    const int service = GetService(useCache);
    if (service == 0 || service == 1) {
        const int type = GetFileType(useCache);
        if (type == 128 || type == 130 || type == 131 || type == 132)
            return true;
        if (type == 255)
            return HasPrimaryHeader() && m_primary.fileType != 2;
    }
    return CXRITFile::IsImageFile(useCache);
}

bool CCOMSXRITFile::IsCompressed(bool useCache)
{
    const int type = GetFileType(useCache);
    if (type == 128 || type == 130 || type == 132)
        return true;
    if (type == 255)
        return IsImageFile(useCache);
    return CXRITFile::IsCompressed(useCache);
}

// Returns an index into the list of GetCompressionName. Header value 1 is ambiguous: it means JPEG
// 2000 (3) in UHRIT files and lossless JPEG (1) elsewhere. Without a structure record only type
// 255 is known to be uncompressed.
int CCOMSXRITFile::GetCompression(bool useCache)
{
    if (HasImageStructure()) {
        switch (m_structure.compression) {
        case 0:
            return 0;
        case 1:
            return IsUHRIT(useCache) ? 3 : 1;
        case 2:
            return 2;
        default:
            return -1;
        }
    }
    if (HasPrimaryHeader())
        return m_primary.fileType == 255 ? 0 : -1;
    return -1;
}

std::string CCOMSXRITFile::GetCompressionName(bool showCode, bool hideKnownCode, bool useCache)
{
    return NameCode(GetCompression(useCache), {"None", "Lossless JPEG", "Lossy JPEG", "JPEG 2000"}, showCode,
                    hideKnownCode);
}

bool CCOMSXRITFile::IsEncrypted(bool)
{
    return HasKeyHeader() && m_keyNumber != 0;
}

bool CCOMSXRITFile::MarkDecrypted()
{
    const bool base = CXRITFile::MarkDecrypted();
    if (!HasKeyHeader())
        return false;
    // Only the number is cleared. The record keeps its length, so WriteHeaders still writes it,
    // now with key number 0, which IsEncrypted reads as not encrypted.
    m_keyNumber = 0;
    return base;
}

// Only types 0 and 255 depend on the image time; the other listed types each have a fixed code.
int CCOMSXRITFile::GetSatelliteCode(bool useCache)
{
    switch (GetFileType(useCache)) {
    case 0:
    case 255:
        return IsGK2A(useCache) ? 57 : 34;
    case 128:
        return 35;
    case 130:
    case 132:
        return 37;
    case 131:
        return 38;
    default:
        return -1;
    }
}

// The channel argument is ignored, since a segment holds one channel, named in its file name. A
// kind of -1 is cached like any other answer.
int CCOMSXRITFile::GetBandKind(const std::string&, bool useCache)
{
    if (useCache && m_bandKind.known)
        return m_bandKind.value;
    int kind = -1;
    const int type = GetFileType(useCache);
    if (type == 128 || type == 130 || type == 132) {
        kind = 5;
    } else if (type == 255) {
        const int service = GetService(useCache);
        kind = (service == 0 || service == 1) && IsImageFile(useCache) ? 5 : -1;
    } else {
        const std::string channel = GetChannelText(useCache);
        // GK-2A channels are recognised by their first two letters, as the digits only give the
        // wavelength: SW038 is kind 2, WV063 kind 3.
        if (IsGK2A(useCache)) {
            const std::string two = channel.substr(0, 2);
            if (EqualsNoCase(two, "VI"))
                kind = 0;
            else if (EqualsNoCase(two, "NR") || EqualsNoCase(two, "SW"))
                kind = 2;
            else if (EqualsNoCase(two, "WV"))
                kind = 3;
            else if (EqualsNoCase(two, "IR"))
                kind = 1;
        } else {
            // COMS names are compared whole, so IR1 and IR2 have to be listed separately.
            if (EqualsNoCase(channel, "VIS"))
                kind = 0;
            else if (EqualsNoCase(channel, "SWIR"))
                kind = 2;
            else if (EqualsNoCase(channel, "WV"))
                kind = 3;
            else if (EqualsNoCase(channel, "IR1") || EqualsNoCase(channel, "IR2"))
                kind = 1;
        }
    }
    m_bandKind = CachedInt{kind, true};
    return kind;
}

int CCOMSXRITFile::GetBandNumber(const std::string&, bool useCache)
{
    const std::string channel = GetChannelText(useCache);
    if (IsGK2A(useCache)) {
        for (const Band& b : kGK2ABands)
            if (EqualsNoCase(channel, b.channel))
                return b.number;
    } else {
        for (const Band& b : kCOMSBands)
            if (EqualsNoCase(channel, b.channel))
                return b.number;
    }
    return 0;
}

double CCOMSXRITFile::GetWavelength(const std::string&, bool useCache)
{
    const std::string channel = GetChannelText(useCache);
    if (IsGK2A(useCache)) {
        for (const Band& b : kGK2ABands)
            if (EqualsNoCase(channel, b.channel))
                return b.wavelength;
    } else {
        for (const Band& b : kCOMSBands)
            if (EqualsNoCase(channel, b.channel))
                return b.wavelength;
    }
    return 0.0;
}

int CCOMSXRITFile::GetFileCalibrationType(bool useCache)
{
    return GetFileType(useCache) == 0 ? 24 : -1;
}

bool CCOMSXRITFile::GetUsableNavigation(XRITImageNavigation* navigation, std::string* reason)
{
    if (!CXRITFile::GetUsableNavigation(navigation, reason))
        return false;
    // Sentinels can remain here when the column count is none of those known to
    // RepairScalingFactors. The reason is written only if the caller passed a place for it.
    if (IsGK2A(true) && (IsSentinel(m_navigation.CFAC) || IsSentinel(m_navigation.LFAC))) {
        if (reason)
            *reason = "The GK-2A segment of " + std::to_string(m_structure.NC) +
                      " columns carries no usable column and line scaling factors";
        return false;
    }
    return true;
}
