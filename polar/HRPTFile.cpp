/*
 * Answers questions about a recorded HRPT pass: its name, type, dimensions, first and last frame
 * times, and the frame objects used to read it. The base class gives the answers for raw data and
 * stores the times and day and night flags, which Copy, Close and Serialize must treat alike. The
 * derived class adds the service name, the file extension, the statistics dimensions and the real
 * frame type. Both build on CPolarOrbiterFile, whose own Copy, Serialize and pass reset run before
 * the fields added here are handled.
 */
#include "polar/HRPTFile.h"

#include "core/DateTime.h"
#include "core/Path.h"
#include "platform/base/Archive.h"
#include "platform/base/TimeFormat.h"
#include "polar/HRPTFrame.h"

#include <new>

CHRPTFileBase::CHRPTFileBase()
{
    m_typeCode = 230;
}

CHRPTFileBase::CHRPTFileBase(int64_t passStart, int64_t timeOffset, int direction,
                             const CSatelliteSettings& settings, double value1, double value2, double value3)
    : CPolarOrbiterFile(passStart, timeOffset, direction, settings, value1, value2, value3)
{
    m_typeCode = 230;
    // A data type of -1 is replaced by 0, the same code that GetFileType reports for raw data.
    if (GetSettingsDataType() == -1)
        SetSettingsDataType(0);
}

CHRPTFileBase::CHRPTFileBase(const CHRPTFileBase& other) : CPolarOrbiterFile()
{
    m_typeCode = 230;
    // The base part was default-constructed, so Copy has to bring over its state as well as the
    // fields of this class.
    CHRPTFileBase::Copy(other);
}

CHRPTFileBase& CHRPTFileBase::operator=(const CHRPTFileBase& other)
{
    // Copy is virtual, so an override in a more derived class also runs.
    if (this != &other)
        Copy(other);
    return *this;
}

void CHRPTFileBase::Copy(const CAcquiredFile& other)
{
    if (this == &other)
        return;
    CPolarOrbiterFile::Copy(other);
    // The parameter may be another kind of acquired file. Then only the common part is copied, and
    // the times and flags here keep their earlier values.
    const auto* hrpt = dynamic_cast<const CHRPTFileBase*>(&other);
    if (!hrpt)
        return;
    m_firstFrameTime.CopyFrom(hrpt->m_firstFrameTime);
    m_lastFrameTime.CopyFrom(hrpt->m_lastFrameTime);
    m_dayData = hrpt->m_dayData;
    m_nightData = hrpt->m_nightData;
}

void CHRPTFileBase::Close()
{
    ResetPass(true, true);
    m_firstFrameTime.Clear();
    m_lastFrameTime.Clear();
    m_dayData = false;
    m_nightData = false;
}

// Formats the pass start with the time offset already added, in UTC. If the time cannot be broken
// down or formatted, the result is empty.
std::string CHRPTFileBase::StandardName()
{
    const auto tm = plat::BreakDownUTC(m_passStart + m_timeOffset);
    return tm ? plat::FormatTime("%Y%m%d_%H%M%S", *tm).value_or(std::string()) : std::string();
}

std::string CHRPTFileBase::GetName(bool standardName, bool fullPath, bool useCache)
{
    if (!standardName)
        return CPolarOrbiterFile::GetName(standardName, fullPath, useCache);
    const std::string name = StandardName();
    if (!fullPath)
        return name;
    std::string folder;
    // Without a folder in m_path the bare name is returned, even though a full path was asked for.
    if (!GetFolderPart(m_path, folder) || folder.empty())
        return name;
    std::string path;
    ComposePath(folder, name, &path);
    return path;
}

void CHRPTFileBase::Serialize(plat::Archive& ar)
{
    CPolarOrbiterFile::Serialize(ar);
    if (ar.IsStoring()) {
        // The version goes between the base data and the fields of this class. Any change to this
        // order must be made in the reading half below too.
        ar << int32_t(1);
        m_firstFrameTime.Serialize(ar);
        m_lastFrameTime.Serialize(ar);
        ar.WriteBool(m_dayData);
        ar.WriteBool(m_nightData);
        return;
    }
    int32_t version = 0;
    // Has to be read although nothing branches on it, because the time codes follow it in the
    // archive.
    ar >> version;
    m_firstFrameTime.Serialize(ar);
    m_lastFrameTime.Serialize(ar);
    m_dayData = ar.ReadBool();
    m_nightData = ar.ReadBool();
}

// Builds the text once and keeps it in m_description; pass useCache as false after a change to
// have it rebuilt. For a CHRPTFile it ends in "HRPT, Raw".
std::string CHRPTFileBase::GetDescription(bool useCache)
{
    if (!useCache || m_description.empty())
        m_description = GetSatelliteName(useCache) + ", " + GetServiceName(useCache) + ", " +
                        GetFileTypeText(useCache, true, true);
    return m_description;
}

int CHRPTFileBase::GetFileType(bool)
{
    return 0;
}

std::string CHRPTFileBase::GetFileTypeText(bool showCode, bool hideKnownCode, bool useCache)
{
    const int code = GetFileType(useCache);
    // The code suffix on "Raw" needs showCode set and hideKnownCode clear. Other codes, which an
    // overriding GetFileType could return, are formatted as unknown ids.
    if (code == 0)
        return showCode && !hideKnownCode ? "Raw" + FormatCodeSuffix(0) : std::string("Raw");
    return FormatUnknownId(code, showCode);
}

std::string CHRPTFileBase::GetDataSetName(bool)
{
    return "Raw";
}

bool CHRPTFileBase::GetNextProduct(std::string& text, bool useCache)
{
    // An empty product list is seeded with "Raw" and answered directly. Once it holds an entry,
    // the base class does the stepping.
    if (m_products.empty()) {
        text = "Raw";
        m_products.push_back(text);
        m_productCursor = -1;
        return true;
    }
    return CPolarOrbiterFile::GetNextProduct(text, useCache);
}

bool CHRPTFileBase::IsImageFile(bool)
{
    return GetFileType(true) == 0;
}

int CHRPTFileBase::GetColumns(const std::string&, bool)
{
    return 2048;
}

int CHRPTFileBase::GetLines(const std::string&, bool)
{
    // One entry in the line index stands for one image line, whatever the channel, so the result
    // is 0 while the index is empty.
    return static_cast<int>(m_lineIndex.size());
}

int CHRPTFileBase::GetBitsPerPixel(const std::string&, bool)
{
    return 10;
}

int CHRPTFileBase::GetChannelSize(const std::string& channel, bool useCache)
{
    return GetLines(channel, useCache);
}

double CHRPTFileBase::GetStartTimeOfDay()
{
    return m_firstFrameTime.GetMillisecondOfDay();
}

double CHRPTFileBase::GetEndTimeOfDay()
{
    return m_lastFrameTime.GetMillisecondOfDay();
}

bool CHRPTFileBase::HasDayData()
{
    return m_dayData;
}

bool CHRPTFileBase::HasNightData()
{
    return m_nightData;
}

std::unique_ptr<CDataUnit> CHRPTFileBase::CreateDataUnit()
{
    // Goes through the virtual factory, so a derived class gets its own frame type here without
    // overriding this method. The caller owns the result and must expect null.
    return CreateEmptyFrame();
}

std::unique_ptr<CHRPTFrameBase> CHRPTFileBase::CreateFrame(uint8_t*, uint64_t)
{
    return nullptr;
}

std::unique_ptr<CHRPTFrameBase> CHRPTFileBase::CreateEmptyFrame()
{
    return nullptr;
}

uint64_t CHRPTFileBase::GetFrameSize()
{
    return 0;
}

// Uses only the file name part, so a full path works too. Text after the seconds is ignored:
// "20240315_093012.hrpt" yields 2024, 3, 15, 9, 30 and 12. All six fields must be read, otherwise
// *time is left alone.
bool CHRPTFileBase::ParseStandardName(const std::string& name, int64_t* time)
{
    if (!time)
        return false;
    std::string file;
    if (!GetFileName(name, file))
        return false;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (std::sscanf(file.c_str(), "%4d%2d%2d_%2d%2d%2d", &year, &month, &day, &hour, &minute, &second) < 6)
        return false;
    *time = MakeTime(year, month, day, hour, minute, second, -1, false).GetTime();
    return true;
}

CHRPTFile::CHRPTFile()
{
    // The base constructor has already stored 230, so this has to come after it.
    m_typeCode = 231;
    SizeStatistics();
}

CHRPTFile::CHRPTFile(int64_t passStart, int64_t timeOffset, int direction, const CSatelliteSettings& settings,
                     double value1, double value2, double value3)
    : CHRPTFileBase(passStart, timeOffset, direction, settings, value1, value2, value3)
{
    m_typeCode = 231;
    SizeStatistics();
}

CHRPTFile::CHRPTFile(const CHRPTFile& other) : CHRPTFileBase()
{
    m_typeCode = 231;
    SizeStatistics();
    CHRPTFileBase::Copy(other);
}

CHRPTFile& CHRPTFile::operator=(const CHRPTFile& other)
{
    if (this != &other)
        Copy(other);
    return *this;
}

void CHRPTFile::SizeStatistics()
{
    m_statistics.SetChannelCount(5);
    // One bin for each value of a 10-bit sample: 2 to the power of 10 is 1024. This must stay in
    // step with GetBitsPerPixel.
    m_statistics.SetHistogramSize(1024);
}

void CHRPTFile::Close()
{
    CHRPTFileBase::Close();
    // Done after the base has reset the pass, so a closed object again has 5 channels of 1024
    // bins.
    SizeStatistics();
}

std::string CHRPTFile::GetName(bool standardName, bool fullPath, bool useCache)
{
    const std::string name = CHRPTFileBase::GetName(standardName, fullPath, useCache);
    // The extension is added to standard names only, and at the end of the path when a full path
    // was requested.
    return standardName ? name + ".hrpt" : name;
}

int CHRPTFile::GetService(bool)
{
    return 0;
}

std::string CHRPTFile::GetServiceName(bool useCache)
{
    return GetService(useCache) == 0 ? "HRPT" : "Unknown";
}

std::string CHRPTFile::GetFileTypeName(bool)
{
    return "HRPT";
}

std::unique_ptr<CHRPTFrameBase> CHRPTFile::CreateFrame(uint8_t* buffer, uint64_t length)
{
    try {
        // The frame works on the caller's buffer, which must outlive it. Running out of memory is
        // reported as null, while other exceptions pass through.
        return std::make_unique<CHRPTFrame>(false, buffer, length, false, true);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

std::unique_ptr<CHRPTFrameBase> CHRPTFile::CreateEmptyFrame()
{
    try {
        return std::make_unique<CHRPTFrame>(false);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

uint64_t CHRPTFile::GetFrameSize()
{
    return hrpt::kUnpackedFrameSize;
}
