/*
 * Describes segments whose annotation follows the layout of
 * H-000-MSG4__-MSG4________-IR_108___-000001___-201905310000-C_, where each field sits at a fixed
 * position padded with underscores. Field cuts and trims these pieces, and the satellite code,
 * wavelength, band kind, inversion and calibration type are derived from them in turn. Segment
 * numbers and compression come from header record 128 when it is present. Most answers are cached
 * in members, and a false useCache recomputes them. The Mark methods edit the annotation and
 * record 128 in memory, so that later answers and WriteHeaders reflect the changed state.
 */
#include "geostationary/MSGXRITFile.h"

#include "core/Path.h"
#include "geostationary/XRITBytes.h"
#include "platform/base/File.h"

#include <algorithm>

using xrit::Mid;
using xrit::StartsWithNoCase;
using xrit::ToInt;

// Counts fromEnd from 1, the last character; 0 is not allowed, as it would write past the text.
// With "ab-CE", 1 gives "ab-C_" and 2 gives "ab-_E". A name shorter than fromEnd is returned
// unchanged.
std::string ReplaceNameCharacter(const std::string& name, size_t fromEnd)
{
    std::string result = name;
    if (result.size() >= fromEnd)
        result[result.size() - fromEnd] = '_';
    return result;
}

CMSGXRITFile::CMSGXRITFile()
{
    m_typeCode = 110;
    CMSGXRITFile::ClearHeaders();
}

CMSGXRITFile::CMSGXRITFile(int service) : CMSGXRITFile()
{
    FixFormatCode(service);
}

void CMSGXRITFile::ClearHeaders()
{
    CXRITFile::ClearHeaders();
    // Emptying the records sets their lengths to zero, and WriteHeaders skips a record whose
    // length is zero.
    m_key = {};
    m_segment = {};
    m_lineQuality = {};
}

void CMSGXRITFile::Copy(const CAcquiredFile& other)
{
    if (this == &other)
        return;
    CXRITFile::Copy(other);
    // These three records exist only in this class, so a source of another type supplies just the
    // base part.
    if (const auto* msg = dynamic_cast<const CMSGXRITFile*>(&other)) {
        m_key = msg->m_key;
        m_segment = msg->m_segment;
        m_lineQuality = msg->m_lineQuality;
    }
}

bool CMSGXRITFile::Open(const std::string& path, bool temporary)
{
    // Unlike the JMA class, nothing is decided here: GetService works out the service from the
    // annotation when first asked.
    return OpenSegment(path, temporary);
}

bool CMSGXRITFile::ReadHeaderRecord(int type)
{
    switch (type) {
    case 7: {
        // Three bytes of type and big-endian length, then nine bytes that are kept uninterpreted
        // so WriteHeaders can put them back unchanged.
        uint8_t b[12];
        if (!ReadHeaderBytes(b, sizeof b))
            return false;
        m_key.type = b[0];
        m_key.length = xrit::LoadBE16(b + 1);
        std::copy_n(b + 3, 9, m_key.bytes.begin());
        return true;
    }
    case 128:
        return ReadSegmentIdentification(m_segment);
    case 129:
        return ReadLineQualityRecord(m_lineQuality);
    default:
        return CXRITFile::ReadHeaderRecord(type);
    }
}

bool CMSGXRITFile::WriteHeaders(plat::File& target)
{
    if (!CXRITFile::WriteHeaders(target))
        return false;
    std::vector<uint8_t> out;
    // Records 7, 128 and 129 follow those of the base class, each only if it was present. A
    // representation reset by MarkDecompressed reaches the target here.
    if (m_key.length) {
        out.push_back(m_key.type);
        xrit::AppendBE16(out, m_key.length);
        out.insert(out.end(), m_key.bytes.begin(), m_key.bytes.end());
    }
    if (m_segment.length)
        AppendSegmentIdentification(out, m_segment);
    if (m_lineQuality.length)
        AppendLineQualityRecord(out, m_lineQuality);
    return WriteBytes(target, out);
}

std::string CMSGXRITFile::Field(size_t position, size_t count) const
{
    // Trimming turns "MSG4________" into "MSG4", so callers can compare plain names. A field of
    // nothing but underscores comes back empty, which the callers treat as not given.
    return xrit::TrimTrailingUnderscores(Mid(m_annotation.text, position, count));
}

int CMSGXRITFile::GetService(bool useCache)
{
    // A fixed code stands even when the caller asks for a fresh answer; only a derived one is
    // recomputed.
    if (m_formatKnown && (useCache || m_formatFixed))
        return m_formatCode;
    int service = -1;
    if (HasAnnotation() && !m_annotation.text.empty()) {
        // The annotation's first letter decides, in either case: L gives 0, H gives 1 and anything
        // else -1. The cast keeps toupper defined for negative char values.
        const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(m_annotation.text[0])));
        service = letter == 'L' ? 0 : letter == 'H' ? 1 : -1;
    }
    m_formatCode = service;
    m_formatKnown = true;
    return service;
}

std::string CMSGXRITFile::GetFileTypeName(bool useCache)
{
    if (!useCache || m_sourceName.empty()) {
        m_sourceName = Field(6, 6);
        if (m_sourceName.empty())
            m_sourceName = "Unknown";
    }
    return m_sourceName;
}

std::string CMSGXRITFile::GetDataSetName(bool useCache)
{
    if (!useCache || m_dataSetName.empty()) {
        m_dataSetName = Field(13, 12);
        // The stored "Unknown" matches none of the data set names tested elsewhere, so the
        // satellite code, for example, then ends as -1.
        if (m_dataSetName.empty())
            m_dataSetName = "Unknown";
    }
    return m_dataSetName;
}

std::string CMSGXRITFile::GetFileTypeText(bool showCode, bool hideKnownCode, bool useCache)
{
    const int code = GetFileType(useCache);
    const char* name = nullptr;
    switch (code) {
    case 128:
        name = "Repeat cycle prologue";
        break;
    case 129:
        name = "Repeat cycle epilogue";
        break;
    case 130:
        name = "DCP message";
        break;
    case 144:
        name = "Binary file";
        break;
    default:
        // Types other than these four keep the base class's wording.
        return CXRITFile::GetFileTypeText(showCode, hideKnownCode, useCache);
    }
    // The type is known at this point, so hideKnownCode suppresses the number even when showCode
    // asks for it.
    return std::string(name) + (showCode && !hideKnownCode ? FormatCodeSuffix(code) : std::string());
}

bool CMSGXRITFile::GetNextProduct(std::string& text, bool useCache)
{
    if (m_products.empty()) {
        // Some files leave the product field at 26 blank and carry their name at 36: with
        // "_________" followed by "PRO______" the product is "PRO". Once stored, later calls are
        // answered by the base class.
        std::string product = Field(26, 9);
        if (product.empty())
            product = Field(36, 9);
        if (!product.empty()) {
            text = product;
            m_products.push_back(product);
            m_productCursor = -1;
            return true;
        }
    }
    return CXRITFile::GetNextProduct(text, useCache);
}

int CMSGXRITFile::GetSegmentNumber(bool)
{
    return HasSegmentIdentification() ? int{m_segment.sequence} : 1;
}

int CMSGXRITFile::GetFirstSegmentNumber(bool)
{
    // Without record 128 the file counts as a single segment: number, first, last and count are
    // all 1.
    return HasSegmentIdentification() ? int{m_segment.plannedStart} : 1;
}

int CMSGXRITFile::GetLastSegmentNumber(bool)
{
    return HasSegmentIdentification() ? int{m_segment.plannedEnd} : 1;
}

int CMSGXRITFile::GetSegmentCount(bool)
{
    // Both ends are included, so a plan from 1 to 8 gives 8 - 1 + 1 = 8 segments.
    return HasSegmentIdentification() ? int{m_segment.plannedEnd} - int{m_segment.plannedStart} + 1 : 1;
}

int CMSGXRITFile::GetCompression(bool useCache)
{
    // The representation in record 128 takes precedence over the base class's answer, even when it
    // is 0.
    if (HasSegmentIdentification())
        return m_segment.representation;
    return CXRITFile::GetCompression(useCache);
}

std::string CMSGXRITFile::GetCompressionName(bool showCode, bool hideKnownCode, bool useCache)
{
    // The data field representation names the method (a wavelet-compressed
    // SEVIRI segment carries 3 there and 1, lossless, in record 1); the
    // record 1 flag is named, by its own table, when the representation says
    // nothing or the file has no record 128 to hold one.
    const int code = GetCompression(useCache);
    // The code indexes the table, so 3 names "WaveLet". Entry 0 is a null placeholder that cannot
    // be reached, because 0 is excluded by the condition.
    if (HasSegmentIdentification() && code != 0)
        return NameCode(code, {nullptr, "JPEG", "T4", "WaveLet"}, showCode, hideKnownCode);
    return NameCode(HasImageStructure() ? int{m_structure.compression} : -1, {"None", "Lossless", "Lossy"},
                    showCode, hideKnownCode);
}

bool CMSGXRITFile::IsEncrypted(bool)
{
    // The last two of the 61 characters are flags: index 59 for compression and index 60 for
    // encryption, where 'E' means encrypted. A shorter annotation counts as not encrypted.
    return m_annotation.text.size() >= 61 && m_annotation.text[60] == 'E';
}

bool CMSGXRITFile::MarkDecrypted()
{
    const bool base = CAcquiredFile::MarkDecrypted();
    // The length test protects the write at index 60. Overwriting the flag is what makes
    // IsEncrypted answer false afterwards.
    if (m_annotation.text.size() < 61)
        return false;
    m_annotation.text[60] = '_';
    return base;
}

bool CMSGXRITFile::MarkDecompressed()
{
    const bool base = CXRITFile::MarkDecompressed();
    // The compression flag is at index 59, so 60 characters are enough here. The call fails only
    // when there is neither a flag nor a record 128 to update.
    const bool longAnnotation = m_annotation.text.size() >= 60;
    if (!longAnnotation && !HasSegmentIdentification())
        return false;
    if (longAnnotation)
        m_annotation.text[59] = '_';
    // The representation must be reset along with the flag, since GetCompression reads it and not
    // the annotation: a segment with 3 would otherwise still be reported as wavelet-compressed.
    if (HasSegmentIdentification())
        m_segment.representation = 0;
    return base;
}

std::string CMSGXRITFile::GetDecryptedName(bool fullPath)
{
    // File names are expected to end with the same two flags as the annotation, so the last
    // character is the encryption flag. Since the name ends the path, the same count works for
    // both.
    return ReplaceNameCharacter(fullPath ? m_path : m_name, 1);
}

std::string CMSGXRITFile::GetDecompressedName(bool fullPath, bool)
{
    // The compression flag is the last character but one.
    return ReplaceNameCharacter(fullPath ? m_path : m_name, 2);
}

std::string CMSGXRITFile::GetAcquisitionName(bool fullPath, bool useCache)
{
    if (!HasAnnotation())
        return CXRITFile::GetAcquisitionName(fullPath, useCache);
    std::string folder;
    if (fullPath)
        GetFolderPart(m_path, folder);
    return FormatSegmentAcquisitionName(folder, m_annotation.text, GetSegmentCount(useCache));
}

int64_t CMSGXRITFile::GetImageTime(bool useCache)
{
    if (useCache && m_timeKnown)
        return m_acquisitionTime;
    const std::string& a = m_annotation.text;
    int64_t time = 0;
    // The digits 201905310000 start at position 46: year at 46, month at 50, day at 52, hour at 54
    // and minute at 56. A failed check leaves the time stamp as the answer.
    if (HasAnnotation() &&
        xrit::MakeCheckedTime(ToInt(Mid(a, 46, 4)), ToInt(Mid(a, 50, 2)), ToInt(Mid(a, 52, 2)),
                              ToInt(Mid(a, 54, 2)), ToInt(Mid(a, 56, 2)), 0, true, &time))
        return TakeImageTime(time);
    return FallBackToTimeStamp();
}

double CMSGXRITFile::GetWavelength(const std::string&, bool useCache)
{
    if (useCache && m_wavelengthKnown)
        return m_wavelength;
    double x = 0.0;
    if (HasAnnotation()) {
        const std::string set = GetDataSetName(useCache);
        const std::string product = GetProductsDescription(useCache);
        const bool meteosat = xrit::EqualsNoCase(set, "MET5") || xrit::EqualsNoCase(set, "MET6") ||
                              xrit::EqualsNoCase(set, "MET7");
        // Reads names with whole micrometres first and tenths after a separator: "10_7" gives 10 +
        // 7 / 10.0 = 10.7. Callers must make sure there are at least four characters, because
        // substr throws when its start lies past the end.
        auto tensAndTenths = [&product] {
            return ToInt(product.substr(0, 2)) + ToInt(product.substr(3, 1)) / 10.0;
        };
        // MSG names carry tenths of a micrometre after three letters: "IR_108" gives 10.8 and
        // "VIS006" gives 0.6. "HRV" has no digits and needs its own value.
        if (StartsWithNoCase(set, "MSG")) {
            if (xrit::EqualsNoCase(product, "HRV"))
                x = 0.7;
            else if (product.size() >= 4)
                x = ToInt(product.substr(3)) / 10.0;
        } else if (meteosat && product.size() >= 4) {
            // The two naming styles of the relayed Meteosat images are told apart by date, so the
            // same product text can give different wavelengths before and after the change.
            if (GetImageTime(useCache) < xrit::kMeteosatRelayChange)
                x = ToInt(product.substr(3)) / 10.0;
            else
                x = tensAndTenths();
        } else if ((StartsWithNoCase(set, "GOES") || StartsWithNoCase(set, "MTSAT")) && product.size() >= 4) {
            x = tensAndTenths();
        }
    }
    m_wavelength = x;
    m_wavelengthKnown = true;
    return x;
}

int CMSGXRITFile::GetBandKind(const std::string& channel, bool useCache)
{
    if (useCache && m_bandKind.known)
        return m_bandKind.value;
    const double x = GetWavelength(channel, useCache);
    int kind = -1;
    // Kinds are 0 visible, 1 infrared, 2 near-infrared and 3 water vapour. The range from 5 to 8
    // must be tested before the one from 3 to 15 that contains it: 6.2 gives 3, while 3.9 and 8.7
    // give 1.
    if (x > 0 && x < 1.2)
        kind = 0;
    else if (x >= 1.2 && x < 3)
        kind = 2;
    else if (x >= 5 && x < 8)
        kind = 3;
    else if (x >= 3 && x < 15)
        kind = 1;
    else {
        // When the wavelength is 0 or out of range, the first three letters decide, then the
        // satellite code. Code 14 is derived from data sets starting with MPEF; 31 is not derived
        // by GetSatelliteCode and has to be set on the object.
        const std::string start = GetProductsDescription(useCache).substr(0, 3);
        if (xrit::EqualsNoCase(start, "VIS") || xrit::EqualsNoCase(start, "HRV"))
            kind = 0;
        else if (xrit::EqualsNoCase(start, "IR_"))
            kind = 1;
        else if (xrit::EqualsNoCase(start, "NIR"))
            kind = 2;
        else if (xrit::EqualsNoCase(start, "WV_"))
            kind = 3;
        else if (GetSatelliteCode(useCache) == 14)
            kind = 4;
        else if (GetSatelliteCode(useCache) == 31)
            kind = 5;
    }
    m_bandKind = CachedInt{kind, true};
    return kind;
}

int CMSGXRITFile::GetSatelliteCode(bool useCache)
{
    // As with the service, a fixed satellite code is not replaced by one derived from the data set
    // name.
    if (m_satelliteKnown && (useCache || m_satelliteFixed))
        return m_satelliteCode;
    const std::string set = GetDataSetName(useCache);
    int code = -1;
    if (StartsWithNoCase(set, "MSG")) {
        // Indexed by the digit after "MSG", since the codes are not consecutive: "MSG4" gives
        // msg[3] = 52. Another character, or none, leaves -1.
        static const int msg[] = {13, 25, 26, 52};
        const char c = set.size() > 3 ? set[3] : '\0';
        if (c >= '1' && c <= '4')
            code = msg[c - '1'];
    } else if (xrit::EqualsNoCase(set, "MET5")) {
        code = 16;
    } else if (xrit::EqualsNoCase(set, "MET6")) {
        code = 27;
    } else if (xrit::EqualsNoCase(set, "MET7")) {
        code = 17;
    } else if (StartsWithNoCase(set, "GOES")) {
        // Covers GOES 9 to 19, so "GOES16" gives goes[7] = 46 and the single digit of "GOES9"
        // gives goes[0] = 18. The range test keeps other numbers out of the table.
        static const int goes[] = {18, 19, 23, 20, 24, 32, 33, 46, 47, 48, 49};
        const int n = ToInt(Mid(set, 4, 2));
        if (n >= 9 && n <= 19)
            code = goes[n - 9];
    } else if (StartsWithNoCase(set, "MTSAT")) {
        const char c = set.size() > 5 ? set[5] : '\0';
        code = c == '1' ? 21 : c == '2' ? 22 : -1;
    } else if (StartsWithNoCase(set, "MPEF")) {
        code = 14;
    }
    m_satelliteCode = code;
    m_satelliteKnown = true;
    return code;
}

int CMSGXRITFile::GetMessageNumber(bool useCache)
{
    if (useCache && m_messageNumber.known)
        return m_messageNumber.value;
    // Files that are not numbered messages answer 1. The number is read from position 36, five
    // digits for SERVICE and six for DCP, GTS or file type 130, so "000123" gives 123.
    int number = 1;
    const int type = GetFileType(useCache);
    const std::string set = GetDataSetName(useCache);
    if ((type == 0 || type == 2) && xrit::EqualsNoCase(set, "SERVICE"))
        number = ToInt(Mid(m_annotation.text, 36, 5));
    else if ((type == 1 && (xrit::EqualsNoCase(set, "DCP") || xrit::EqualsNoCase(set, "GTS"))) || type == 130)
        number = ToInt(Mid(m_annotation.text, 36, 6));
    m_messageNumber = CachedInt{number, true};
    return number;
}

bool CMSGXRITFile::IsInverted(const std::string& channel, bool useCache)
{
    if (useCache && m_inverted.known)
        return m_inverted.value != 0;
    // Five characters are enough to match "MTSAT1" and "MTSAT2" as MTSAT, and they keep "GOES10"
    // apart from "GOES9". Only infrared and water vapour images, kinds 1 and 3, can be inverted.
    const std::string five = GetDataSetName(useCache).substr(0, 5);
    const int kind = GetBandKind(channel, useCache);
    const bool inverted = HasAnnotation() && !xrit::EqualsNoCase(five, "GOES9") &&
                          !xrit::EqualsNoCase(five, "MTSAT") && (kind == 1 || kind == 3);
    m_inverted = CachedInt{inverted ? 1 : 0, true};
    return inverted;
}

int CMSGXRITFile::GetFileCalibrationType(bool useCache)
{
    if (useCache && m_calibrationType.known)
        return m_calibrationType.value;
    // Stays -1 for files that are not images, for unrecognised data sets, and for MSG images whose
    // service is not 1. That answer is cached like the others.
    int id = -1;
    if (GetFileType(useCache) == 0) {
        const std::string set = GetDataSetName(useCache);
        if (StartsWithNoCase(set, "MSG")) {
            if (GetService(useCache) == 1)
                id = 2;
        } else if (xrit::EqualsNoCase(set, "MET5") || xrit::EqualsNoCase(set, "MET6") ||
                   xrit::EqualsNoCase(set, "MET7")) {
            id = 16;
        } else if (StartsWithNoCase(set, "GOES")) {
            id = 15;
        } else if (StartsWithNoCase(set, "MTSAT")) {
            id = 13;
        }
    }
    m_calibrationType = CachedInt{id, true};
    return id;
}
