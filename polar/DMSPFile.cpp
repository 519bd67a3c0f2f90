/*
 * Describes one part of a DMSP pass to the rest of the program: its name, its type, its image
 * layout and the data unit its records are read into. Nearly all answers follow from three fields,
 * the part kind, the channel and the stored bits, which the constructor, Copy or Serialize sets.
 * GetName builds the standard file name from them and the pass time, and ParseFileName takes such
 * a name apart again, so the two must change together. ResetDMSP is the common path for
 * construction and closing and also sizes the statistics.
 */
#include "polar/DMSPFile.h"

#include "core/DateTime.h"
#include "core/Path.h"
#include "platform/base/Archive.h"
#include "platform/base/TimeFormat.h"
#include "polar/DMSPFrame.h"

#include <cstdio>
#include <cstring>
#include <new>

// Starts with no part kind; Copy or Serialize can supply one later.
CDMSPFile::CDMSPFile()
{
    m_typeCode = 220;
    ResetDMSP(false, true);
}

// The part fields are set in the initializer list, so the reset must not be a full one, which
// would wipe them before the statistics are sized from them.
CDMSPFile::CDMSPFile(int partKind, int channel, int storedBits, int64_t passStart, int64_t timeOffset,
                     int direction, const CSatelliteSettings& settings, double value1, double value2,
                     double value3)
    : CPolarOrbiterFile(passStart, timeOffset, direction, settings, value1, value2, value3),
      m_partKind(partKind), m_channel(channel), m_storedBits(storedBits)
{
    m_typeCode = 220;
    // Fills in a data type only where the settings bring none.
    if (GetSettingsDataType() == -1)
        SetSettingsDataType(5);
    ResetDMSP(false, false);
}

// Builds the base empty and lets Copy carry everything over, so construction and assignment share
// one path. The call is qualified because a constructor does not dispatch to a derived class.
CDMSPFile::CDMSPFile(const CDMSPFile& other) : CPolarOrbiterFile()
{
    m_typeCode = 220;
    ResetDMSP(false, true);
    CDMSPFile::Copy(other);
}

CDMSPFile& CDMSPFile::operator=(const CDMSPFile& other)
{
    if (this != &other)
        Copy(other);
    return *this;
}

// closing also resets the pass in the base class; full also forgets which part this is.
// Availability and times are cleared either way.
void CDMSPFile::ResetDMSP(bool closing, bool full)
{
    if (closing)
        ResetPass(true, false);
    if (full) {
        m_partKind = -1;
        m_channel = -1;
        m_storedBits = 0;
    }
    m_dayData = m_nightData = 0;
    m_startTime = m_endTime = 0;
    // Comes after the full reset, since it depends on the part kind. Both sizes are powers of two,
    // which CDMSPImageLine::AddToHistogram needs for its mask.
    if (m_partKind == dmsp::kImagePart) {
        m_statistics.SetChannelCount(1);
        m_statistics.SetHistogramSize(m_storedBits == 6 ? 64 : 256);
    }
}

// A source of another class passes on only the base fields, and the part fields here stay as they
// were. A new member has to be added here and in Serialize.
void CDMSPFile::Copy(const CAcquiredFile& other)
{
    if (this == &other)
        return;
    CPolarOrbiterFile::Copy(other);
    const auto* d = dynamic_cast<const CDMSPFile*>(&other);
    if (!d)
        return;
    m_partKind = d->m_partKind;
    m_channel = d->m_channel;
    m_storedBits = d->m_storedBits;
    m_dayData = d->m_dayData;
    m_nightData = d->m_nightData;
    m_startTime = d->m_startTime;
    m_endTime = d->m_endTime;
}

// Keeps part kind, channel and stored bits, so a closed file still answers for its name and type.
void CDMSPFile::Close()
{
    ResetDMSP(true, false);
}

// Shifts the pass start by the time offset before breaking it down as UTC. A time that cannot be
// broken down or formatted gives an empty string, not an error.
std::string CDMSPFile::DateTimeName() const
{
    const auto tm = plat::BreakDownUTC(m_passStart + m_timeOffset);
    return tm ? plat::FormatTime("%Y%m%d_%H%M%S", *tm).value_or(std::string()) : std::string();
}

// Falls back to the bare name when no full path is asked for or m_path has no folder.
std::string CDMSPFile::InFolder(const std::string& name, bool fullPath) const
{
    std::string folder;
    if (!fullPath || !GetFolderPart(m_path, folder) || folder.empty())
        return name;
    std::string path;
    ComposePath(folder, name, &path);
    return path;
}

// Only the standard name is built here; other names come from the base class.
std::string CDMSPFile::GetName(bool standardName, bool fullPath, bool useCache)
{
    if (!standardName)
        return CPolarOrbiterFile::GetName(standardName, fullPath, useCache);
    std::string part;
    switch (m_partKind) {
    case dmsp::kRawPart:
        part = "raw.dmsp";
        break;
    case dmsp::kImagePart:
        // The first letter is the resolution and the second the channel: 8 bits and channel 1 give
        // "si.image". Without a known channel the second letter is left out.
        part = std::string(m_storedBits == 6 ? "f" : "s") + (m_channel == 0 ? "v" : m_channel == 1 ? "i" : "") +
               ".image";
        break;
    case dmsp::kSSPPart:
        part = "ssp.csv";
        break;
    case dmsp::kDMDMPart:
        part = "dmdm.txt";
        break;
    default:
        break;
    }
    return InFolder(DateTimeName() + "_" + part, fullPath);
}

// The base data comes first in both directions, and the loading order must mirror the storing
// order. Integers go through int32_t so that their stored width is fixed.
void CDMSPFile::Serialize(plat::Archive& ar)
{
    CPolarOrbiterFile::Serialize(ar);
    if (ar.IsStoring()) {
        ar << int32_t(1) << int32_t(m_partKind) << int32_t(m_channel) << int32_t(m_storedBits)
           << int32_t(m_dayData) << int32_t(m_nightData) << m_startTime << m_endTime;
        return;
    }
    int32_t version = 0, part = 0, channel = 0, bits = 0, day = 0, night = 0;
    ar >> version >> part >> channel >> bits >> day >> night >> m_startTime >> m_endTime;
    m_partKind = part;
    m_channel = channel;
    m_storedBits = bits;
    m_dayData = day;
    m_nightData = night;
}

// Builds the text anew when the cache is not wanted or empty, and stores it for the next call.
// Products and band are named for image parts only.
std::string CDMSPFile::GetDescription(bool useCache)
{
    if (useCache && !m_description.empty())
        return m_description;
    std::string text = GetSatelliteName(useCache) + ", " + GetServiceName(useCache) + ", " +
                       GetFileTypeText(false, false, useCache);
    if (m_partKind == dmsp::kImagePart)
        text += ", " + GetProductsDescription(useCache) + ", " + GetBandKindName("", false, useCache);
    m_description = text.empty() ? CPolarOrbiterFile::GetDescription(useCache) : text;
    return m_description;
}

// The constant 0 is what GetServiceName and GetDataFormat test for.
int CDMSPFile::GetService(bool)
{
    return 0;
}

std::string CDMSPFile::GetServiceName(bool useCache)
{
    return GetService(useCache) == 0 ? "DMSP" : "Unknown";
}

int CDMSPFile::GetDataFormat(bool useCache)
{
    return GetService(useCache) == 0 ? 11 : -1;
}

std::string CDMSPFile::GetFileTypeName(bool)
{
    return "DMSP";
}

int CDMSPFile::GetFileType(bool)
{
    return m_partKind;
}

std::string CDMSPFile::GetFileTypeText(bool showCode, bool, bool)
{
    static const char* const kNames[] = {"Raw", "Image", "SSP analysis", "DMDM message"};
    // The range check guards the table, because the part kind is -1 until one is set and Serialize
    // loads it unchecked.
    const std::string name = m_partKind >= 0 && m_partKind <= 3 ? kNames[m_partKind] : "Unknown";
    return showCode ? name + FormatCodeSuffix(m_partKind) : name;
}

// With useCache false the name is worked out again, which matters after the part kind has changed.
std::string CDMSPFile::GetDataSetName(bool useCache)
{
    static const char* const kNames[] = {"Raw", "Image", "SSP", "DMDM"};
    if (!useCache || m_dataSetName.empty())
        m_dataSetName = m_partKind >= 0 && m_partKind <= 3 ? kNames[m_partKind] : "Unknown";
    return m_dataSetName;
}

// A part has a single product. The first call finds the list empty, adds that product and returns
// it at once; later calls are left to the base class.
bool CDMSPFile::GetNextProduct(std::string& text, bool useCache)
{
    if (m_products.empty()) {
        switch (m_partKind) {
        case dmsp::kRawPart:
            text = "Data";
            break;
        case dmsp::kImagePart:
            text = m_storedBits == 6 ? "Fine" : "Smooth";
            break;
        case dmsp::kSSPPart:
            text = "Analysis";
            break;
        case dmsp::kDMDMPart:
            text = "Message";
            break;
        default:
            text = "Unknown";
            break;
        }
        m_products.push_back(text);
        m_productCursor = -1;
        return true;
    }
    return CPolarOrbiterFile::GetNextProduct(text, useCache);
}

// 0 is the channel written "v" in file names, 1 the one written "i", and -1 means none.
int CDMSPFile::GetBandKind(const std::string&, bool)
{
    return m_channel;
}

double CDMSPFile::GetWavelength(const std::string&, bool)
{
    // 0.0 tells the caller that the part has no channel.
    return m_channel == 0 ? 0.75 : m_channel == 1 ? 11.5 : 0.0;
}

// Raw parts count as images too, so they get a preview name, although GetColumns and GetLines
// answer 0 for them.
bool CDMSPFile::IsImageFile(bool)
{
    return m_partKind == dmsp::kRawPart || m_partKind == dmsp::kImagePart;
}

int CDMSPFile::GetColumns(const std::string&, bool)
{
    return m_partKind == dmsp::kImagePart ? int(dmsp::kLineSize) : 0;
}

int CDMSPFile::GetLines(const std::string&, bool)
{
    // The number of lines is the size of the line index, so it is 0 until the index has entries.
    return m_partKind == dmsp::kImagePart ? int(m_lineIndex.size()) : 0;
}

int CDMSPFile::GetBitsPerPixel(const std::string&, bool)
{
    // A sample takes a whole byte even when only 6 bits are used; GetStoredBitsPerPixel gives the
    // used ones.
    return m_partKind == dmsp::kImagePart ? 8 : 0;
}

int CDMSPFile::GetStoredBitsPerPixel(const std::string&, bool)
{
    return m_partKind == dmsp::kImagePart ? m_storedBits : 0;
}

int CDMSPFile::GetChannelSize(const std::string& channel, bool useCache)
{
    return GetLines(channel, useCache);
}

std::string CDMSPFile::GetPreviewName(const std::string&, bool fullPath, bool, bool)
{
    return IsImageFile(true) ? InFolder(DateTimeName() + " preview", fullPath) : std::string();
}

double CDMSPFile::GetStartTimeOfDay()
{
    // Times are kept in seconds and returned in milliseconds: 3600.5 becomes 3600500.
    return m_startTime * 1000.0;
}

double CDMSPFile::GetEndTimeOfDay()
{
    return m_endTime * 1000.0;
}

bool CDMSPFile::HasDayData()
{
    return m_dayData != 0;
}

bool CDMSPFile::HasNightData()
{
    return m_nightData != 0;
}

// The caller owns the unit. Null means either an unknown part kind or too little memory, so the
// result has to be tested.
std::unique_ptr<CDataUnit> CDMSPFile::CreateDataUnit()
{
    try {
        switch (m_partKind) {
        case dmsp::kRawPart:
            return std::make_unique<CDMSPFrame>();
        case dmsp::kImagePart:
            return std::make_unique<CDMSPImageLine>();
        case dmsp::kSSPPart:
            return std::make_unique<CDMSPSSPMessage>();
        case dmsp::kDMDMPart:
            return std::make_unique<CDMSPDMDMMessage>();
        default:
            return nullptr;
        }
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Reads names as GetName writes them: "20240305_101112_si.image" gives part 1, channel 1 and 8
// bits. Output pointers may be null. An unknown ending still returns true with part -1, so callers
// have to look at the part as well.
bool CDMSPFile::ParseFileName(const std::string& name, int* partKind, int* channel, int* storedBits,
                              int64_t* time)
{
    std::string file;
    if (!GetFileName(name, file))
        return false;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // Four characters and the closing zero, matching %4s.
    char field[5] = {};
    // Fewer than seven items means the date, the time or the ending is missing.
    if (std::sscanf(file.c_str(), "%4d%2d%2d_%2d%2d%2d_%4s", &year, &month, &day, &hour, &minute, &second, field) <
        7)
        return false;
    int part = -1, ch = -1;
    // The whole words are tested before the single letters, otherwise "ssp" would pass for a
    // smooth image.
    if (std::strncmp(field, "raw", 3) == 0)
        part = dmsp::kRawPart;
    else if (std::strncmp(field, "ssp", 3) == 0)
        part = dmsp::kSSPPart;
    else if (std::strcmp(field, "dmdm") == 0)
        part = dmsp::kDMDMPart;
    if (part >= 0) {
        ch = -1;
    } else {
        part = field[0] == 'f' || field[0] == 's' ? dmsp::kImagePart : -1;
        ch = field[1] == 'v' ? 0 : field[1] == 'i' ? 1 : -1;
        // Set for this branch only; for raw, SSP and DMDM names the caller's value stays
        // untouched.
        if (storedBits)
            *storedBits = field[0] == 'f' ? 6 : field[0] == 's' ? 8 : 0;
    }
    if (partKind)
        *partKind = part;
    if (channel)
        *channel = ch;
    if (time) {
        try {
            *time = MakeTime(year, month, day, hour, minute, second, -1, false).GetTime();
        } catch (const std::exception&) {
            // A date that cannot be made fails the call, but part, channel and bits have been
            // written by then.
            return false;
        }
    }
    return true;
}
