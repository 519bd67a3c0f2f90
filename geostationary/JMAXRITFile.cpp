/*
 * Describes a JMA geostationary segment from its header records and from fixed character positions
 * in its annotation text. ReadHeaderRecord parses records 128 to 132 and passes other types to the
 * base class, and WriteHeaders puts the same records back. The satellite code is not derived from
 * the annotation here, so it has to be set on the object before bands can be recognised. The band
 * answers build on one another: the product text gives the band, the band gives the wavelength,
 * and the wavelength gives the kind. Wavelength and kind are stored in shared members, and
 * useCache false makes them be worked out again.
 */
#include "geostationary/JMAXRITFile.h"

#include "core/Path.h"
#include "geostationary/XRITBytes.h"
#include "platform/base/File.h"

#include <cctype>
#include <ctime>

using xrit::Mid;
using xrit::ToInt;

namespace {

// Codes 42 and 43 are not in this group although GetFileTypeName gives them the same name:
// GetWavelength reads their bands with the MTSAT table, and GetBandNumber answers 0 for them.
bool IsHimawariCast(int satellite)
{
    return satellite == 41 || satellite == 44 || satellite == 45;
}

} // namespace

CJMAXRITFile::CJMAXRITFile()
{
    m_typeCode = 130;
    CJMAXRITFile::ClearHeaders();
}

CJMAXRITFile::CJMAXRITFile(int satellite) : CJMAXRITFile()
{
    FixSatelliteCode(satellite);
}

CJMAXRITFile::CJMAXRITFile(int satellite, int service) : CJMAXRITFile()
{
    FixSatelliteCode(satellite);
    FixFormatCode(service);
}

void CJMAXRITFile::ClearHeaders()
{
    CXRITFile::ClearHeaders();
    // A record length of zero is what marks a record as absent, so resetting the lengths is enough
    // to make HasSegmentIdentification and HasRecord129 answer false and WriteHeaders leave the
    // records out.
    m_segment = {};
    m_type129 = 0;
    m_length129 = 0;
    m_value129 = 0;
    for (XRITTextRecord& text : m_texts)
        text = {};
}

void CJMAXRITFile::Copy(const CAcquiredFile& other)
{
    if (this == &other)
        return;
    CXRITFile::Copy(other);
    // Another kind of acquired file has no JMA records to give, so from such a source only the
    // base part is taken.
    if (const auto* jma = dynamic_cast<const CJMAXRITFile*>(&other)) {
        m_segment = jma->m_segment;
        m_type129 = jma->m_type129;
        m_length129 = jma->m_length129;
        m_value129 = jma->m_value129;
        for (int i = 0; i < 3; ++i)
            m_texts[i] = jma->m_texts[i];
    }
}

const XRITTextRecord& CJMAXRITFile::GetText(int type) const
{
    // The function returns a reference, so an unsupported type needs an object that outlives the
    // call; this shared empty record serves. Type 131, for example, maps to m_texts[1].
    static const XRITTextRecord none;
    return type >= 130 && type <= 132 ? m_texts[type - 130] : none;
}

bool CJMAXRITFile::Open(const std::string& path, bool temporary)
{
    if (!OpenSegment(path, temporary))
        return false;
    // The service decided here is kept as the file's fixed identifier, so
    // that copies (the catalogue's products hold copies) answer it too.
    if (!m_formatKnown || m_formatCode == -1)
        FixFormatCode(HasImageStructure() && m_structure.NB == 16 ? 1 : 0);
    return true;
}

bool CJMAXRITFile::ReadHeaderRecord(int type)
{
    switch (type) {
    case 128: {
        uint8_t b[7];
        if (!ReadHeaderBytes(b, sizeof b))
            return false;
        m_segment.type = b[0];
        m_segment.length = xrit::LoadBE16(b + 1);
        m_segment.sequence = b[3];
        m_segment.total = b[4];
        m_segment.firstLine = xrit::LoadBE16(b + 5);
        return true;
    }
    case 129: {
        uint8_t b[5];
        if (!ReadHeaderBytes(b, sizeof b))
            return false;
        m_type129 = b[0];
        m_length129 = xrit::LoadBE16(b + 1);
        m_value129 = xrit::LoadBE16(b + 3);
        return true;
    }
    case 130:
    case 131:
    case 132:
        return ReadTextRecord(m_texts[type - 130], 65529);
    default:
        return CXRITFile::ReadHeaderRecord(type);
    }
}

bool CJMAXRITFile::WriteHeaders(plat::File& target)
{
    // The base records go out first, then 128, 129 and the texts in ascending order. Fields must
    // be appended in the order and width in which ReadHeaderRecord takes them, or the written file
    // will not read back the same.
    if (!CXRITFile::WriteHeaders(target))
        return false;
    std::vector<uint8_t> out;
    if (m_segment.length) {
        out.push_back(m_segment.type);
        xrit::AppendBE16(out, m_segment.length);
        out.push_back(m_segment.sequence);
        out.push_back(m_segment.total);
        xrit::AppendBE16(out, m_segment.firstLine);
    }
    if (m_length129) {
        out.push_back(m_type129);
        xrit::AppendBE16(out, m_length129);
        xrit::AppendBE16(out, m_value129);
    }
    for (const XRITTextRecord& text : m_texts)
        if (text.IsPresent())
            AppendTextRecord(out, text);
    return WriteBytes(target, out);
}

int CJMAXRITFile::GetService(bool)
{
    // There is nothing to recompute, so the cache argument is ignored: the code comes from the
    // constructor or from Open, and is -1 until one of them has set it.
    return m_formatKnown ? m_formatCode : -1;
}

int CJMAXRITFile::GetSatelliteCode(bool)
{
    // With no code set the answer is -1, which makes the type name "Unknown", the band number 0
    // and the wavelength 0.
    return m_satelliteKnown ? m_satelliteCode : -1;
}

std::string CJMAXRITFile::GetFileTypeName(bool useCache)
{
    const int satellite = GetSatelliteCode(useCache);
    if (satellite == 21 || satellite == 22)
        return "MTSAT";
    if (satellite >= 41 && satellite <= 45)
        return "HimawariCast";
    return "Unknown";
}

std::string CJMAXRITFile::GetDataSetName(bool useCache)
{
    if (useCache && !m_dataSetName.empty())
        return m_dataSetName;
    // For IMG_DK01IR1_201905310000_001 the first four characters are "IMG_", trimmed to "IMG" and
    // answered as "Image". A prefix other than IMG or OVL is returned as it stands; an empty one
    // becomes "Message" for file type 2 and "Unknown" otherwise.
    const std::string kind = xrit::TrimTrailingUnderscores(Mid(m_annotation.text, 0, 4));
    std::string name = kind == "IMG" ? "Image" : kind == "OVL" ? "Overlay" : kind;
    if (name.empty() && GetFileType(useCache) == 2)
        name = "Message";
    m_dataSetName = name.empty() ? "Unknown" : name;
    return m_dataSetName;
}

bool CJMAXRITFile::GetNextProduct(std::string& text, bool useCache)
{
    // The first call takes the product from annotation characters 4 to 11, so "DK01IR1_" becomes
    // "DK01IR1". Storing it makes the list non-empty, and later calls therefore go to the base
    // class instead of returning the same product from here again.
    if (m_products.empty() && HasAnnotation()) {
        const std::string product = xrit::TrimTrailingUnderscores(Mid(m_annotation.text, 4, 8));
        if (!product.empty()) {
            text = product;
            m_products.push_back(product);
            m_productCursor = -1;
            return true;
        }
    }
    return CXRITFile::GetNextProduct(text, useCache);
}

int CJMAXRITFile::GetSegmentNumber(bool useCache)
{
    if (!HasSegmentIdentification())
        return CXRITFile::GetSegmentNumber(useCache);
    // A sequence of 0 is answered as 1, so a segment carrying record 128 never reports number 0.
    return m_segment.sequence == 0 ? 1 : int{m_segment.sequence};
}

int CJMAXRITFile::GetLastSegmentNumber(bool useCache)
{
    // The total serves both as the last number and as the count, which agrees because numbering
    // starts at 1.
    return HasSegmentIdentification() ? int{m_segment.total} : CXRITFile::GetLastSegmentNumber(useCache);
}

int CJMAXRITFile::GetSegmentCount(bool useCache)
{
    return HasSegmentIdentification() ? int{m_segment.total} : CXRITFile::GetSegmentCount(useCache);
}

int CJMAXRITFile::GetSegmentLineOffset(const std::string& channel, bool useCache)
{
    // The first line is handed on as stored, with no shift to or from a zero-based count.
    return HasSegmentIdentification() ? int{m_segment.firstLine}
                                      : CXRITFile::GetSegmentLineOffset(channel, useCache);
}

int CJMAXRITFile::GetCompression(bool)
{
    return HasImageStructure() ? int{m_structure.compression} : -1;
}

std::string CJMAXRITFile::GetCompressionName(bool showCode, bool hideKnownCode, bool useCache)
{
    return NameCode(GetCompression(useCache), {"None", "Lossless JPEG", "Lossy JPEG"}, showCode,
                    hideKnownCode);
}

int CJMAXRITFile::GetStoredBitsPerPixel(const std::string& channel, bool useCache)
{
    if (!HasImageStructure())
        return GetBitsPerPixel(channel, useCache);
    const int service = GetService(useCache);
    // Sixteen-bit pixels hold fewer significant bits than their container. The length of the data
    // function record decides how many: below 7001 it is 10, a length of 0 included, and from 7001
    // on it is 14.
    if (service == 1 && m_structure.NB == 16)
        return m_dataFunction.length < 7001 ? 10 : 14;
    // Visible 8-bit images of service 0 count as 6 bits; other bands keep the container width. The
    // band kind is needed here, so the answer depends on the satellite code too.
    if (service == 0 && m_structure.NB == 8 && GetBandKind(channel, useCache) == 0)
        return 6;
    return m_structure.NB;
}

std::string CJMAXRITFile::BandText(bool useCache)
{
    // When the products description is "DK01IR1", skipping the four characters "DK01" leaves
    // "IR1".
    return Mid(GetProductsDescription(useCache), 4, 3);
}

int CJMAXRITFile::GetBandNumber(const std::string&, bool useCache)
{
    if (!IsHimawariCast(GetSatelliteCode(useCache)))
        return 0;
    const std::string band = BandText(useCache);
    // Names such as "B07" give their number directly, while "B00" or "B17" give 0. The casts
    // matter because isdigit is undefined for negative char values.
    if (band.size() == 3 && (band[0] == 'B' || band[0] == 'b') &&
        std::isdigit(static_cast<unsigned char>(band[1])) &&
        std::isdigit(static_cast<unsigned char>(band[2]))) {
        const int n = ToInt(band.substr(1));
        return n >= 1 && n <= 16 ? n : 0;
    }
    // The older names are mapped to the band numbers whose entries in the GetWavelength table
    // stand in for them: "IR4" gives 7 and so 3.9, "IR1" gives 13 and so 10.4.
    if (xrit::EqualsNoCase(band, "VIS"))
        return 3;
    if (xrit::EqualsNoCase(band, "IR4"))
        return 7;
    if (xrit::EqualsNoCase(band, "IR3"))
        return 8;
    if (xrit::StartsWithNoCase(band, "IR1"))
        return 13;
    if (xrit::StartsWithNoCase(band, "IR2"))
        return 15;
    return 0;
}

double CJMAXRITFile::GetWavelength(const std::string& channel, bool useCache)
{
    if (useCache && m_wavelengthKnown)
        return m_wavelength;
    const int satellite = GetSatelliteCode(useCache);
    const std::string band = BandText(useCache);
    double x = 0.0;
    // Wavelengths are in micrometres. A name that matches none of the cases leaves 0, which
    // GetBandKind takes as unknown.
    if (satellite == 21 || satellite == 22 || satellite == 42 || satellite == 43) {
        if (xrit::EqualsNoCase(band, "VIS"))
            x = 0.7;
        else if (xrit::EqualsNoCase(band, "IR1"))
            x = 11;
        else if (xrit::EqualsNoCase(band, "IR2"))
            x = 12;
        else if (xrit::EqualsNoCase(band, "IR3"))
            x = 6.7;
        else if (xrit::EqualsNoCase(band, "IR4"))
            x = 3.7;
    } else if (IsHimawariCast(satellite)) {
        static const double ahi[] = {0.47, 0.51, 0.64, 0.86, 1.6,  2.3,  3.9,  6.2,
                                     6.9,  7.3,  8.6,  9.6,  10.4, 11.2, 12.4, 13.3};
        const int n = GetBandNumber(channel, useCache);
        // GetBandNumber answers 0 for an unrecognised band, which would index before the table
        // without this test.
        if (n >= 1 && n <= 16)
            x = ahi[n - 1];
    }
    // A result of 0 is cached as known too, so an unrecognised band is not looked up again until
    // useCache is false.
    m_wavelength = x;
    m_wavelengthKnown = true;
    return x;
}

int CJMAXRITFile::GetBandKind(const std::string& channel, bool useCache)
{
    if (useCache && m_bandKind.known)
        return m_bandKind.value;
    const double x = GetWavelength(channel, useCache);
    int kind = -1;
    // Kind 0 is visible and 1 infrared. There is no separate near-infrared or water vapour kind
    // here, unlike in CMSGXRITFile: band 4 at 0.86 gives 0, while band 5 at 1.6 and band 8 at 6.2
    // both give 1.
    if (x > 0 && x < 1.2) {
        kind = 0;
    } else if (x >= 1.2 && x < 15) {
        kind = 1;
    } else {
        // Without a usable wavelength the name after the four-character prefix decides, so an
        // object with no satellite code can still tell "VIS" from "IR1".
        const std::string rest = Mid(GetProductsDescription(useCache), 4, std::string::npos);
        kind = xrit::StartsWithNoCase(rest, "VIS") ? 0 : xrit::StartsWithNoCase(rest, "IR") ? 1 : -1;
    }
    m_bandKind = CachedInt{kind, true};
    return kind;
}

int64_t CJMAXRITFile::GetImageTime(bool useCache)
{
    if (useCache && m_timeKnown)
        return m_acquisitionTime;
    if (m_annotation.length >= 16) {
        // In IMG_DK01IR1_201905310237_001 the year starts at 12, the month at 16, the day at 18,
        // the hour at 20 and the minute at 22. For a HimawariCast image, minute 37 is then lowered
        // to 30.
        const std::string& a = m_annotation.text;
        int minute = ToInt(Mid(a, 22, 2));
        // HimawariCast names a ten-minute observation by the minute its band was taken.
        if (IsHimawariCast(GetSatelliteCode(useCache)) && GetFileType(useCache) == 0)
            minute -= minute % 10;
        // A date that does not pass the check falls through to the time stamp instead of giving a
        // wrong time.
        int64_t time = 0;
        if (xrit::MakeCheckedTime(ToInt(Mid(a, 12, 4)), ToInt(Mid(a, 16, 2)), ToInt(Mid(a, 18, 2)),
                                  ToInt(Mid(a, 20, 2)), minute, 0, false, &time))
            return TakeImageTime(time);
    }
    return FallBackToTimeStamp();
}

std::string CJMAXRITFile::GetName(bool standardName, bool fullPath, bool useCache)
{
    // A message without an annotation has no name of its own to offer, so one is built from its
    // image time in UTC: time 0 gives TXT_19700101000000.
    if (standardName && !HasAnnotation() && GetFileType(useCache) == 2) {
        const time_t t = static_cast<time_t>(GetImageTime(useCache));
        std::tm tm{};
        // Starts empty so that the name is still a valid string, just "TXT_", if the time cannot
        // be converted.
        char when[32] = "";
        if (gmtime_r(&t, &tm))
            std::strftime(when, sizeof when, "%Y%m%d%H%M%S", &tm);
        std::string name = std::string("TXT_") + when;
        if (fullPath) {
            std::string folder;
            GetFolderPart(m_path, folder);
            if (!folder.empty())
                name = folder + "/" + name;
        }
        return name;
    }
    return CXRITFile::GetName(standardName, fullPath, useCache);
}

std::string CJMAXRITFile::GetAcquisitionName(bool fullPath, bool useCache)
{
    if (m_annotation.length < 28)
        return CXRITFile::GetAcquisitionName(fullPath, useCache);
    // The first 24 characters stop before the segment number: IMG_DK01IR1_201905310000_001 gives
    // IMG_DK01IR1_201905310000, the same for each segment of that image.
    std::string name = xrit::SafeFileName(Mid(m_annotation.text, 0, 24));
    if (fullPath) {
        std::string folder;
        GetFolderPart(m_path, folder);
        if (!folder.empty())
            name = folder + "/" + name;
    }
    return name;
}

int CJMAXRITFile::GetFileCalibrationType(bool useCache)
{
    // Image files get 13, the same type CMSGXRITFile gives to MTSAT images; other file types have
    // no calibration and get -1.
    return GetFileType(useCache) == 0 ? 13 : -1;
}
