/*
 * Describes one archived X-band recording to the rest of the program by name, type, part numbers
 * and a fixed product, without reading the units inside it. The pass data itself (start time,
 * offset, satellite, path) lives in the base class, and the four fields added here travel with it
 * through Copy and Serialize. Both call the base version first, so a new field has to be added to
 * each of them.
 */
#include "polar/XBandFile.h"

#include "core/Path.h"
#include "platform/base/Archive.h"
#include "platform/base/Format.h"
#include "platform/base/TimeFormat.h"

CXBandFile::CXBandFile()
{
    m_typeCode = 240;
}

CXBandFile::CXBandFile(int fileType, int partNumber, int partCount, uint8_t extra, int64_t passStart,
                       int64_t timeOffset, int direction, const CSatelliteSettings& settings, double value1,
                       double value2, double value3)
    : CPolarOrbiterFile(passStart, timeOffset, direction, settings, value1, value2, value3), m_fileType(fileType),
      m_partNumber(partNumber), m_partCount(partCount), m_extra(extra)
{
    m_typeCode = 240;
}

CXBandFile::CXBandFile(const CXBandFile& other) : CPolarOrbiterFile()
{
    m_typeCode = 240;
    // The base is default-constructed above, so this call also brings over the base part. The
    // qualified name fixes which Copy runs during construction.
    CXBandFile::Copy(other);
}

CXBandFile& CXBandFile::operator=(const CXBandFile& other)
{
    if (this != &other)
        Copy(other);
    return *this;
}

void CXBandFile::Copy(const CAcquiredFile& other)
{
    if (this == &other)
        return;
    CPolarOrbiterFile::Copy(other);
    // A source of another file class passes on only its base part; the four fields here then keep
    // their old values.
    if (const auto* x = dynamic_cast<const CXBandFile*>(&other)) {
        m_fileType = x->m_fileType;
        m_partNumber = x->m_partNumber;
        m_partCount = x->m_partCount;
        m_extra = x->m_extra;
    }
}

void CXBandFile::Close()
{
    ResetPass(true, true);
    m_fileType = -1;
}

std::string CXBandFile::GetName(bool standardName, bool fullPath, bool useCache)
{
    if (!standardName)
        return CPolarOrbiterFile::GetName(standardName, fullPath, useCache);
    // The name uses the start time shifted by the pass's offset. A real-time file (type 1), part
    // 7, becomes for example 20300102_030405_0007.vcdu; other types get no part suffix.
    const auto tm = plat::BreakDownUTC(m_passStart + m_timeOffset);
    std::string name = tm ? plat::FormatTime("%Y%m%d_%H%M%S", *tm).value_or(std::string()) : std::string();
    if (m_fileType == 1)
        name += plat::Format("_%04d", m_partNumber);
    name += ".vcdu";
    std::string folder;
    if (!fullPath || !GetFolderPart(m_path, folder) || folder.empty())
        return name;
    std::string path;
    ComposePath(folder, name, &path);
    return path;
}

void CXBandFile::Serialize(plat::Archive& ar)
{
    CPolarOrbiterFile::Serialize(ar);
    if (ar.IsStoring()) {
        // The read below must take the fields in this same order. The version is read to keep the
        // stream in step, but no branch depends on it.
        ar << int32_t(1) << m_fileType << m_partNumber << m_partCount << m_extra;
        return;
    }
    int32_t version = 0;
    ar >> version >> m_fileType >> m_partNumber >> m_partCount >> m_extra;
}

std::string CXBandFile::GetDescription(bool useCache)
{
    if (!useCache || m_description.empty())
        m_description = GetSatelliteName(useCache) + ", " + GetServiceName(useCache);
    return m_description;
}

int CXBandFile::GetService(bool)
{
    return 0;
}

std::string CXBandFile::GetServiceName(bool useCache)
{
    return GetService(useCache) == 0 ? "VCDU" : "Unknown";
}

std::string CXBandFile::GetFileTypeName(bool)
{
    return "X-band";
}

int CXBandFile::GetFileType(bool)
{
    return m_fileType;
}

std::string CXBandFile::GetFileTypeText(bool showCode, bool hideKnownCode, bool)
{
    if (m_fileType == 0 || m_fileType == 1) {
        const std::string name = m_fileType == 0 ? "Raw" : "Real-time";
        return showCode && !hideKnownCode ? name + FormatCodeSuffix(m_fileType) : name;
    }
    return FormatUnknownId(m_fileType, showCode);
}

std::string CXBandFile::GetDataSetName(bool)
{
    return "Data";
}

bool CXBandFile::GetNextProduct(std::string& text, bool useCache)
{
    // The first call on an empty list adds the single entry and returns it at once; later calls
    // find the list filled and go to the base class.
    if (m_products.empty()) {
        text = "Data";
        m_products.push_back(text);
        m_productCursor = -1;
        return true;
    }
    return CPolarOrbiterFile::GetNextProduct(text, useCache);
}

int CXBandFile::GetSegmentNumber(bool)
{
    return m_partNumber;
}

int CXBandFile::GetFirstSegmentNumber(bool)
{
    // Without parts the range is 0 to 0; with 3 parts it is 1 to 3.
    return m_partCount > 0 ? 1 : 0;
}

int CXBandFile::GetLastSegmentNumber(bool)
{
    return m_partCount;
}

int CXBandFile::GetSegmentCount(bool)
{
    return m_partCount;
}
