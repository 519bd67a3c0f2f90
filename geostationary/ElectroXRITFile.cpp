/*
 * Describes an Electro-L segment by cutting fixed character positions out of its annotation text
 * and by keeping two header records beside those the base class handles. Answers build on each
 * other: the product text decides the file type, both together give the wavelength, the wavelength
 * gives the band kind, and the band kind decides inversion. Many answers are kept in inherited
 * members, and passing useCache as false works them out again. Segment numbers and compression
 * come from the identification record, with fallbacks when it is absent.
 */
#include "geostationary/ElectroXRITFile.h"

#include "core/Path.h"
#include "geostationary/MSGXRITFile.h"
#include "platform/base/File.h"

#include <cctype>

using xrit::Mid;
using xrit::ToInt;

CElectroXRITFile::CElectroXRITFile()
{
    m_typeCode = 150;
    CElectroXRITFile::ClearHeaders();
}

void CElectroXRITFile::ClearHeaders()
{
    CXRITFile::ClearHeaders();
    // An emptied record has length zero, which the rest of the class reads as not present.
    m_segment = {};
    m_lineQuality = {};
}

void CElectroXRITFile::Copy(const CAcquiredFile& other)
{
    if (this == &other)
        return;
    CXRITFile::Copy(other);
    // The two extra records are taken only if the source is this class or derived from it.
    if (const auto* electro = dynamic_cast<const CElectroXRITFile*>(&other)) {
        m_segment = electro->m_segment;
        m_lineQuality = electro->m_lineQuality;
    }
}

bool CElectroXRITFile::Open(const std::string& path, bool temporary)
{
    return OpenSegment(path, temporary);
}

bool CElectroXRITFile::ReadHeaderRecord(int type)
{
    // These are header record types; GetFileType returns the same numbers, 128 and 129, with the
    // unrelated meaning of prologue and epilogue.
    if (type == 128)
        return ReadSegmentIdentification(m_segment);
    if (type == 129)
        return ReadLineQualityRecord(m_lineQuality);
    return CXRITFile::ReadHeaderRecord(type);
}

bool CElectroXRITFile::WriteHeaders(plat::File& target)
{
    if (!CXRITFile::WriteHeaders(target))
        return false;
    // The records of this class follow those of the base, segment identification before line
    // quality, and one with length zero is left out.
    std::vector<uint8_t> out;
    if (m_segment.length)
        AppendSegmentIdentification(out, m_segment);
    if (m_lineQuality.length)
        AppendLineQualityRecord(out, m_lineQuality);
    return WriteBytes(target, out);
}

std::string CElectroXRITFile::Field(size_t position, size_t count) const
{
    // A field of underscores alone comes back empty, which is how callers notice a blank field.
    return xrit::TrimTrailingUnderscores(Mid(m_annotation.text, position, count));
}

int CElectroXRITFile::GetService(bool useCache)
{
    if (useCache && m_formatKnown)
        return m_formatCode;
    int service = -1;
    if (HasAnnotation() && !m_annotation.text.empty()) {
        const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(m_annotation.text[0])));
        service = letter == 'L' ? 0 : letter == 'H' ? 1 : -1;
    }
    m_formatCode = service;
    m_formatKnown = true;
    return service;
}

std::string CElectroXRITFile::GetFileTypeName(bool useCache)
{
    // An empty string doubles as the mark for not yet cached, so a blank field is stored as
    // Unknown.
    if (!useCache || m_sourceName.empty()) {
        m_sourceName = Field(6, 6);
        if (m_sourceName.empty())
            m_sourceName = "Unknown";
    }
    return m_sourceName;
}

std::string CElectroXRITFile::GetDataSetName(bool useCache)
{
    if (!useCache || m_dataSetName.empty()) {
        m_dataSetName = Field(13, 6);
        if (m_dataSetName.empty())
            m_dataSetName = "Unknown";
    }
    return m_dataSetName;
}

int CElectroXRITFile::GetFileType(bool useCache)
{
    if (useCache && m_fileType.known)
        return m_fileType.value;
    int type = -1;
    if (HasPrimaryHeader()) {
        const std::string product = GetProductsDescription(useCache);
        // Prologue and epilogue are recognised by product text, ahead of the type in the primary
        // header. Without a primary header the answer stays -1, whatever the annotation holds.
        type = xrit::EqualsNoCase(product, "PRO")   ? 128
               : xrit::EqualsNoCase(product, "EPI") ? 129
                                                    : m_primary.fileType;
    }
    m_fileType = CachedInt{type, true};
    return type;
}

std::string CElectroXRITFile::GetFileTypeText(bool showCode, bool hideKnownCode, bool useCache)
{
    const int code = GetFileType(useCache);
    if (code == 128 || code == 129)
        return std::string(code == 128 ? "Repeat cycle prologue" : "Repeat cycle epilogue") +
               (showCode && !hideKnownCode ? FormatCodeSuffix(code) : std::string());
    return CXRITFile::GetFileTypeText(showCode, hideKnownCode, useCache);
}

bool CElectroXRITFile::GetNextProduct(std::string& text, bool useCache)
{
    const std::string name = HasAnnotation() ? m_annotation.text : m_name;
    // The list is filled here only while it is empty; after that the base class call at the end
    // answers. The field at 26 is preferred and the one at 36 used if it is blank: nine
    // underscores at 26 and PRO______ at 36 give PRO, which GetFileType turns into 128.
    if (m_products.empty() && name.find('_') != std::string::npos) {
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
    // The base names products by the file type, which here is named by the
    // product: the primary header's own type breaks the circle.
    if (m_products.empty() && HasPrimaryHeader()) {
        const int type = m_primary.fileType;
        const char* fallback = type == 0                ? "Product"
                               : type == 1 || type == 3 ? "Message"
                               : type == 2              ? "Text"
                                                        : nullptr;
        if (fallback) {
            text = fallback;
            m_products.push_back(text);
            m_productCursor = -1;
            return true;
        }
    }
    return CAcquiredFile::GetNextProduct(text, useCache);
}

// The segment getters read the record directly and ignore the flag; without a record the file
// counts as segment 1 of 1.
int CElectroXRITFile::GetSegmentNumber(bool)
{
    return HasSegmentIdentification() ? int{m_segment.sequence} : 1;
}

int CElectroXRITFile::GetFirstSegmentNumber(bool)
{
    return HasSegmentIdentification() ? int{m_segment.plannedStart} : 1;
}

int CElectroXRITFile::GetLastSegmentNumber(bool)
{
    return HasSegmentIdentification() ? int{m_segment.plannedEnd} : 1;
}

int CElectroXRITFile::GetSegmentCount(bool)
{
    // Both ends are included: a planned start of 1 and end of 6 give 6 segments.
    return HasSegmentIdentification() ? int{m_segment.plannedEnd} - int{m_segment.plannedStart} + 1 : 1;
}

int CElectroXRITFile::GetCompression(bool useCache)
{
    if (HasSegmentIdentification())
        return m_segment.representation;
    return CXRITFile::GetCompression(useCache);
}

std::string CElectroXRITFile::GetCompressionName(bool showCode, bool hideKnownCode, bool)
{
    if (!HasSegmentIdentification())
        return FormatUnknownValue(-1, showCode);
    // A nonzero representation names the method itself: 1 is JPEG, 2 is T4, 3 is WaveLet. The null
    // entry only fills slot 0, since zero goes on to the compression value of the image structure,
    // or to -1 without one.
    const int c = m_segment.representation;
    if (c != 0)
        return NameCode(c, {nullptr, "JPEG", "T4", "WaveLet"}, showCode, hideKnownCode);
    return NameCode(HasImageStructure() ? int{m_structure.compression} : -1, {"None", "Lossless", "Lossy"},
                    showCode, hideKnownCode);
}

bool CElectroXRITFile::MarkDecompressed()
{
    const bool base = CXRITFile::MarkDecompressed();
    // Index 59 is written below, so the text needs at least 60 characters.
    if (m_annotation.text.size() < 60 || !HasSegmentIdentification())
        return false;
    m_annotation.text[59] = '_';
    m_segment.representation = 0;
    return base;
}

std::string CElectroXRITFile::GetDecompressedName(bool fullPath, bool)
{
    return ReplaceNameCharacter(fullPath ? m_path : m_name, 2);
}

std::string CElectroXRITFile::GetAcquisitionName(bool fullPath, bool useCache)
{
    if (!HasAnnotation())
        return CXRITFile::GetAcquisitionName(fullPath, useCache);
    std::string folder;
    if (fullPath)
        GetFolderPart(m_path, folder);
    return FormatSegmentAcquisitionName(folder, m_annotation.text, GetSegmentCount(useCache));
}

int64_t CElectroXRITFile::GetImageTime(bool useCache)
{
    if (useCache && m_timeKnown)
        return m_acquisitionTime;
    // Positions 46 to 57 hold year, month, day, hour and minute. If the check refuses them, the
    // time stamp is used instead.
    const std::string& a = m_annotation.text;
    int64_t time = 0;
    // Hour and minute are taken as read: hour 24 is the next day's midnight.
    if (HasAnnotation() &&
        xrit::MakeCheckedTime(ToInt(Mid(a, 46, 4)), ToInt(Mid(a, 50, 2)), ToInt(Mid(a, 52, 2)),
                              ToInt(Mid(a, 54, 2)), ToInt(Mid(a, 56, 2)), 0, false, &time))
        return TakeImageTime(time);
    return FallBackToTimeStamp();
}

double CElectroXRITFile::GetWavelength(const std::string&, bool useCache)
{
    if (useCache && m_wavelengthKnown)
        return m_wavelength;
    double x = 0.0;
    const std::string product = GetProductsDescription(useCache);
    // Characters 0 and 1 are the whole part and character 3 the tenths: 10_8 gives 10 + 8 / 10.0 =
    // 10.8. Other file types and shorter products leave 0.0.
    if (GetFileType(useCache) == 0 && HasAnnotation() && product.size() >= 4)
        x = ToInt(product.substr(0, 2)) + ToInt(product.substr(3, 1)) / 10.0;
    m_wavelength = x;
    m_wavelengthKnown = true;
    return x;
}

int CElectroXRITFile::GetBandKind(const std::string& channel, bool useCache)
{
    if (useCache && m_bandKind.known)
        return m_bandKind.value;
    const double x = GetWavelength(channel, useCache);
    int kind = -1;
    // The 5 to 8 test must come before the wider 3 to 15 test, or it would never match: 6.2 gives
    // 3, while 3.8 and 10.8 give 1. A wavelength of 0 matches nothing and stays -1.
    if (x > 0 && x < 1.2)
        kind = 0;
    else if (x >= 1.2 && x < 3)
        kind = 2;
    else if (x >= 5 && x < 8)
        kind = 3;
    else if (x >= 3 && x < 15)
        kind = 1;
    m_bandKind = CachedInt{kind, true};
    return kind;
}

bool CElectroXRITFile::IsInverted(const std::string& channel, bool useCache)
{
    const int kind = GetBandKind(channel, useCache);
    return HasAnnotation() && (kind == 1 || kind == 3);
}

int CElectroXRITFile::GetSatelliteCode(bool useCache)
{
    // A fixed satellite is kept even when useCache is false; only a code found from the name is
    // worked out again.
    if (m_satelliteKnown && (useCache || m_satelliteFixed))
        return m_satelliteCode;
    const std::string set = GetDataSetName(useCache);
    int code = -1;
    // The fifth character picks the satellite; the placeholder Unknown has an o there and gives
    // -1.
    if (set.size() > 4)
        code = set[4] == '1' ? 39 : set[4] == '2' ? 40 : -1;
    m_satelliteCode = code;
    m_satelliteKnown = true;
    return code;
}

int CElectroXRITFile::GetFileCalibrationType(bool useCache)
{
    return GetFileType(useCache) == 0 ? 25 : -1;
}
