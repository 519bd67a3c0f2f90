/*
 * Keeps what is known of one polar pass and turns scan line numbers into positions in its raw
 * file. The line map holds line and record pairs, BuildLineIndex flattens them into the line
 * index, and Serialize stores that index with the start time, direction, settings and statistics.
 * ReadScanLine later looks a line up in the index and seeks in a raw file that its caller has
 * opened. An index entry below zero marks a missing line, and an empty index makes every line read
 * as missing.
 */
#include "polar/PolarOrbiterFile.h"

#include "navigation/SatelliteSettings.h"
#include "navigation/SchedulePass.h"
#include "platform/base/Archive.h"
#include "polar/DataUnit.h"

#include <algorithm>

CPolarOrbiterFile::CPolarOrbiterFile() : m_settings(std::make_unique<CSatelliteSettings>())
{
    m_typeCode = 200;
    ResetPass(false, true);
}

CPolarOrbiterFile::CPolarOrbiterFile(int64_t passStart, int64_t timeOffset, int direction,
                                     const CSatelliteSettings& settings, double value1, double value2,
                                     double value3)
    : CAcquiredFile(timeOffset), m_settings(std::make_unique<CSatelliteSettings>(settings))
{
    m_typeCode = 200;
    m_passStart = passStart;
    m_direction = direction;
    m_values[0] = value1;
    m_values[1] = value2;
    m_values[2] = value3;
}

// The settings object is made before Copy runs, because Copy assigns through m_settings and needs
// a target there.
CPolarOrbiterFile::CPolarOrbiterFile(const CPolarOrbiterFile& other)
    : CAcquiredFile(), m_settings(std::make_unique<CSatelliteSettings>())
{
    m_typeCode = 200;
    CPolarOrbiterFile::Copy(other);
}

CPolarOrbiterFile& CPolarOrbiterFile::operator=(const CPolarOrbiterFile& other)
{
    if (this != &other)
        Copy(other);
    return *this;
}

CPolarOrbiterFile::~CPolarOrbiterFile() = default;

void CPolarOrbiterFile::Copy(const CAcquiredFile& other)
{
    if (this == &other)
        return;
    CAcquiredFile::Copy(other);
    // Another kind of acquired file shares just the base part, so the pass fields of this object
    // then keep their values.
    const auto* pass = dynamic_cast<const CPolarOrbiterFile*>(&other);
    if (!pass)
        return;
    m_passStart = pass->m_passStart;
    m_direction = pass->m_direction;
    *m_settings = *pass->m_settings;
    std::copy(std::begin(pass->m_values), std::end(pass->m_values), std::begin(m_values));
    try {
        // The index can be long. If there is no memory for it the copy still succeeds, but without
        // lines: ReadScanLine then answers false for each of them.
        m_lineIndex = pass->m_lineIndex;
    } catch (const std::bad_alloc&) {
        m_lineIndex.clear();
    }
    m_statistics = pass->m_statistics;
    // The line map is not carried over, so a source whose map has not yet gone through
    // BuildLineIndex passes on just its present index.
    m_lineMap.clear();
}

// Drops the index, the statistics and the line map; the start time, direction and settings are not
// cleared here, unlike in ResetPass with resetValues set.
void CPolarOrbiterFile::Close()
{
    Reset(false);
    m_lineIndex.clear();
    m_statistics.ClearAll();
    m_lineMap.clear();
}

bool CPolarOrbiterFile::Open(const std::string& path, bool temporary)
{
    if (!CAcquiredFile::Open(path, temporary))
        return false;
    CloseFile();
    return true;
}

bool CPolarOrbiterFile::WriteHeaders(plat::File&)
{
    return true;
}

// Both branches must handle the same fields in the same order, since nothing in the stream names
// them. A new field has to go into both, and older archives will not hold it.
void CPolarOrbiterFile::Serialize(plat::Archive& ar)
{
    CAcquiredFile::Serialize(ar);
    if (ar.IsStoring()) {
        ar << int32_t(1);
        ar.WriteTime64(m_passStart);
        ar << int32_t(m_direction);
        m_settings->Serialize(ar);
        ar << m_values[0] << m_values[1] << m_values[2];
        ar << int32_t(m_lineIndex.size());
        for (int32_t r : m_lineIndex)
            ar << r;
        m_statistics.Serialize(ar);
        return;
    }
    int32_t version = 0;
    ar >> version;
    m_passStart = ar.ReadTime64();
    acquired::CheckStoredTime(m_passStart, false);
    int32_t direction = 0;
    ar >> direction;
    m_direction = direction;
    m_settings->Serialize(ar);
    ar >> m_values[0] >> m_values[1] >> m_values[2];
    int32_t n = 0;
    ar >> n;
    m_lineIndex.clear();
    // Grow as entries arrive, so that a damaged count cannot demand memory up front.
    m_lineIndex.reserve(static_cast<size_t>(std::clamp<int32_t>(n, 0, 1 << 16)));
    // A negative count reserves nothing and skips this loop, which leaves an empty index.
    for (int32_t i = 0; i < n; ++i) {
        int32_t r = 0;
        ar >> r;
        m_lineIndex.push_back(r);
    }
    m_statistics.Serialize(ar);
}

std::string CPolarOrbiterFile::GetSatelliteName(bool)
{
    const std::string name = GetSettingsName();
    return name.empty() ? std::string("Unknown") : name;
}

int CPolarOrbiterFile::GetPassDirection()
{
    return m_direction;
}

std::string CPolarOrbiterFile::GetPassDirectionName(bool shortName)
{
    return FormatDirection(m_direction, shortName);
}

int64_t CPolarOrbiterFile::GetImageTime(bool)
{
    return m_passStart;
}

int64_t CPolarOrbiterFile::GetTimeStamp()
{
    return m_passStart;
}

bool CPolarOrbiterFile::IsColumnOrderReversed(bool)
{
    return IsNorthbound(m_direction);
}

// Lines follow the columns, so a northbound pass is reversed both ways, which amounts to a half
// turn of the picture.
bool CPolarOrbiterFile::IsLineOrderReversed(bool useCache)
{
    return IsColumnOrderReversed(useCache);
}

double CPolarOrbiterFile::GetStartTimeOfDay()
{
    return 0.0;
}

double CPolarOrbiterFile::GetEndTimeOfDay()
{
    return 0.0;
}

bool CPolarOrbiterFile::HasDayData()
{
    return true;
}

bool CPolarOrbiterFile::HasNightData()
{
    return true;
}

std::unique_ptr<CDataUnit> CPolarOrbiterFile::CreateDataUnit()
{
    return nullptr;
}

// The index, statistics and line map go in either case, while start time, direction, settings and
// the three values are reset on request. The default constructor calls it without the base part,
// which has just been built.
void CPolarOrbiterFile::ResetPass(bool resetBase, bool resetValues)
{
    if (resetBase)
        Reset(resetValues);
    if (resetValues) {
        m_passStart = acquired::kUnsetTime;
        m_direction = 0;
        m_settings->SetDefaults();
        m_values[0] = m_values[1] = m_values[2] = 0.0;
    }
    m_lineIndex.clear();
    m_statistics.ClearAll();
    m_lineMap.clear();
}

void CPolarOrbiterFile::BuildLineIndex(bool clearMap)
{
    m_lineIndex.clear();
    if (!m_lineMap.empty()) {
        // The sum is made in 64 bits because a line number of 2147483647 plus one would overflow
        // an int32_t. If the highest line is negative the size is zero or less and the index stays
        // empty.
        const int64_t size = int64_t(m_lineMap.rbegin()->first) + 1;
        if (size > 0) {
            try {
                m_lineIndex.assign(static_cast<size_t>(size), -1);
                for (const auto& [line, record] : m_lineMap)
                    if (line >= 0)
                        m_lineIndex[static_cast<size_t>(line)] = record;
            } catch (const std::bad_alloc&) {
                m_lineIndex.clear();
            }
        }
    }
    if (clearMap)
        m_lineMap.clear();
}

int CPolarOrbiterFile::CountMissingLines() const
{
    return static_cast<int>(
        std::count_if(m_lineIndex.begin(), m_lineIndex.end(), [](int32_t r) { return r < 0; }));
}

namespace {
constexpr size_t kScanLineReadAhead = 1 << 20;
} // namespace

// The index holds record numbers, not byte offsets, so the unit passed in must have the record
// size of this file: record 3 with units of 1000 bytes starts at byte 3000.
bool CPolarOrbiterFile::ReadScanLine(plat::File& raw, int line, CDataUnit& unit)
{
    if (line < 0 || line >= static_cast<int>(m_lineIndex.size()) ||
        m_lineIndex[static_cast<size_t>(line)] < 0)
        return false;
    // 64-bit offsets: passes of 4 GiB and more are read like any other.
    const uint64_t offset = uint64_t(m_lineIndex[static_cast<size_t>(line)]) * unit.GetSize();
    try {
        // Passes are mostly read line after line: whole windows of lines per
        // system call, where a seek and a read per line would cost several
        // times the bytes' own copying.
        raw.SetReadAhead(kScanLineReadAhead);
        raw.Seek(static_cast<int64_t>(offset), plat::Stream::begin);
        if (!unit.ReadFromFile(raw))
            return false;
    } catch (const std::exception&) {
        // A failing seek or read ends like a missing line, so callers have one result to test and
        // need no handler for these exceptions.
        return false;
    }
    if (IsBigEndian(true) == 1)
        unit.SwapBytes();
    return true;
}

// Codes outside this list, including 0 for an unset direction and the 5 that a Dundee header can
// give, count as not northbound.
bool CPolarOrbiterFile::IsNorthbound(int direction)
{
    return direction == 4 || direction == 8 || direction == 10 || direction == 12 || direction == 14;
}

std::string CPolarOrbiterFile::FormatDirection(int direction, bool shortName)
{
    // The pass lists name directions as the reception schedule does.
    return CSchedulePass::GetPassDirectionText(direction, shortName);
}

std::string CPolarOrbiterFile::GetSettingsName() const
{
    return m_settings->GetName();
}

int CPolarOrbiterFile::GetSettingsDataType() const
{
    return m_settings->GetDataType();
}

void CPolarOrbiterFile::SetSettingsDataType(int type)
{
    m_settings->SetDataType(type);
}
