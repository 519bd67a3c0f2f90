/*
 * Answers the start, end, duration and direction of one satellite pass picked from a table of day
 * records. The satellite ID finds the day record, the pass index finds the entry in each of its
 * parallel arrays, and the date turns the entry's offsets into absolute times. The date, the two
 * selectors and the flags go to and from the registry; the table and the tracks do not, so the
 * queries find nothing until a table is attached.
 */
#include "navigation/SchedulePass.h"

#include "core/DateTime.h"
#include "core/Registry.h"
#include "platform/base/TimeFormat.h"

#include <cmath>
#include <cstring>

namespace {

// Each array in a day record has this many entries: the 4-byte starts at offset 824 run up to
// 1224, where the ends begin, so a larger index would read the next array.
constexpr int kMaxPasses = 100;

// Copying the bytes out avoids the alignment and aliasing rules a cast pointer would break. The
// offset is not checked here; the record must come from DayRecord.
template <typename T> T ReadField(const std::vector<uint8_t>& record, size_t offset)
{
    T value;
    std::memcpy(&value, record.data() + offset, sizeof value);
    return value;
}

} // namespace

CSchedulePass::CSchedulePass()
{
    Reset(false);
}

CSchedulePass::CSchedulePass(const CSchedulePass& other) : CSettings(other)
{
    Assign(other);
}

void CSchedulePass::Reset(bool withBase)
{
    if (withBase)
        CSettings::Reset(true);
    m_gmtDate = 86399;
    m_satelliteId = -1;
    m_passIndex = -1;
    m_enabled = false;
    m_edited = false;
    m_passTable = nullptr;
    m_extra[0] = m_extra[1] = m_extra[2] = 0;
    m_predictedTrack.Clear();
    m_editedTrack.Clear();
}

void CSchedulePass::Assign(const CSchedulePass& o)
{
    if (&o == this)
        return;
    CSettings::CopyFrom(o);
    m_gmtDate = o.m_gmtDate;
    m_satelliteId = o.m_satelliteId;
    m_passIndex = o.m_passIndex;
    m_enabled = o.m_enabled;
    m_edited = o.m_edited;
    // Only the pointer is copied, so both objects look into the same table.
    m_passTable = o.m_passTable;
    std::memcpy(m_extra, o.m_extra, sizeof m_extra);
    m_predictedTrack = o.m_predictedTrack;
    m_editedTrack = o.m_editedTrack;
}

CSettings& CSchedulePass::CopyFrom(const CSettings& other)
{
    // Settings of another type carry no pass, so just the inherited part is taken and this
    // object's own selection stays.
    if (const auto* o = dynamic_cast<const CSchedulePass*>(&other))
        Assign(*o);
    else
        CSettings::CopyFrom(other);
    return *this;
}

bool CSchedulePass::ReadRegistry(HKEY root, const std::string& keyPath, bool reset, HKEY openKey)
{
    HKEY key = OpenKey(root, keyPath, openKey);
    if (!key)
        return false;
    // Runs only once the key is open, so a missing key leaves the present settings alone.
    if (reset)
        Reset(false);
    CSettings::ReadRegistry(root, keyPath, reset, key);
    // A local takes the value so that a failed read keeps the present date.
    int64_t date = 0;
    if (ReadRegistryBinary(&key, "GMT date", &date, sizeof date) == 0)
        m_gmtDate = date;
    uint32_t v = static_cast<uint32_t>(m_satelliteId);
    ReadRegistryDword(&key, "Satellite ID", &v, v);
    m_satelliteId = static_cast<int32_t>(v);
    v = static_cast<uint32_t>(m_passIndex);
    ReadRegistryDword(&key, "Pass index", &v, v);
    m_passIndex = static_cast<int32_t>(v);
    v = m_enabled;
    ReadRegistryDword(&key, "Enabled", &v, v);
    m_enabled = v != 0;
    v = m_edited;
    ReadRegistryDword(&key, "Edited", &v, v);
    m_edited = v != 0;
    CloseKey(key, openKey);
    return true;
}

bool CSchedulePass::WriteRegistry(HKEY root, const std::string& keyPath, HKEY openKey)
{
    HKEY key = OpenKey(root, keyPath, openKey);
    if (!key)
        return false;
    WriteRegistryBinary(&key, "GMT date", &m_gmtDate, sizeof m_gmtDate);
    const uint32_t values[] = {static_cast<uint32_t>(m_satelliteId), static_cast<uint32_t>(m_passIndex),
                               m_enabled ? 1u : 0u, m_edited ? 1u : 0u};
    // Paired with values by position and spelt as ReadRegistry looks them up.
    const char* names[] = {"Satellite ID", "Pass index", "Enabled", "Edited"};
    for (int i = 0; i < 4; ++i)
        WriteRegistryDword(&key, names[i], &values[i]);
    CloseKey(key, openKey);
    return true;
}

// The index and size checks here let the accessors read without their own. The result points into
// the table, so it must not be kept across changes to it.
const std::vector<uint8_t>* CSchedulePass::DayRecord() const
{
    if (!m_passTable || m_passIndex < 0 || m_passIndex >= kMaxPasses)
        return nullptr;
    const auto found = m_passTable->find(m_satelliteId);
    // A short record has no pass of this index.
    if (found == m_passTable->end() || found->second.size() < kPassDayRecordSize)
        return nullptr;
    return &found->second;
}

bool CSchedulePass::GetTimes(int64_t* start, int64_t* end, bool local) const
{
    const std::vector<uint8_t>* record = DayRecord();
    if (!record)
        return false;
    // Entries are seconds from the date: date 864000 and entry 3600 give 867600.
    int64_t date = m_gmtDate;
    if (local)
        date += GetTimeZoneBias().GetTotalSeconds();
    if (start)
        *start = date + ReadField<int32_t>(*record, 824 + 4 * m_passIndex);
    if (end)
        *end = date + ReadField<int32_t>(*record, 1224 + 4 * m_passIndex);
    return true;
}

int CSchedulePass::GetDurationMinutes() const
{
    int64_t start = 0, end = 0;
    if (!GetTimes(&start, &end, false))
        return 0;
    // Part minutes are dropped: 799 seconds give 13.
    return static_cast<int>((end - start) / 60);
}

bool CSchedulePass::GetStartSystemTime(plat::SYSTEMTIME* out) const
{
    const std::vector<uint8_t>* record = DayRecord();
    if (!record || !out)
        return false;
    // The negated comparison below also rejects NaN, which would pass a plain "too large" test.
    const float minutes = ReadField<float>(*record, 3824 + 4 * m_passIndex);
    // A damaged table may hold anything; no day has more minutes than this.
    if (!(std::fabs(minutes) < 1e6f))
        return false;
    if (!GetUTCSystemTime(CTime(m_gmtDate + static_cast<int64_t>(std::trunc(minutes * 60.0f))), out))
        return false;
    // CTime holds whole seconds, so the fraction is added here: 10.0625 minutes give 603 seconds
    // and 750 ms. The product can exceed 32 bits, hence int64_t.
    out->wMilliseconds = static_cast<uint16_t>(static_cast<int64_t>(std::trunc(minutes * 60000.0f)) % 1000);
    return true;
}

int CSchedulePass::GetDirectionCode() const
{
    const std::vector<uint8_t>* record = DayRecord();
    return record ? ReadField<int16_t>(*record, 1624 + 2 * m_passIndex) : 0;
}

std::string CSchedulePass::GetDirectionText(bool shortForm) const
{
    return GetPassDirectionText(DayRecord() ? GetDirectionCode() : -1, shortForm);
}

// A missing record and a stored zero both answer 0.
float CSchedulePass::GetTableValueA() const
{
    const std::vector<uint8_t>* record = DayRecord();
    return record ? ReadField<float>(*record, 4224 + 4 * m_passIndex) : 0.0f;
}

float CSchedulePass::GetTableValueB() const
{
    const std::vector<uint8_t>* record = DayRecord();
    return record ? ReadField<float>(*record, 3424 + 4 * m_passIndex) : 0.0f;
}

std::string CSchedulePass::GetPassDirectionText(int code, bool shortForm)
{
    // Odd codes run south, even ones north. From 8 up, adding 2 turns west into east, and adding 4
    // means overhead whichever side is set: 11 is 8 + 2 + 1, southbound to the east.
    switch (code) {
    case 4:
        return shortForm ? "N" : "Northbound";
    case 5:
        return shortForm ? "S" : "Southbound";
    case 8:
        return shortForm ? "N-W" : "Northbound, to West";
    case 9:
        return shortForm ? "S-W" : "Southbound, to West";
    case 10:
        return shortForm ? "N-E" : "Northbound, to East";
    case 11:
        return shortForm ? "S-E" : "Southbound, to East";
    case 12:
    case 14:
        return shortForm ? "N-O" : "Northbound, Overhead";
    case 13:
    case 15:
        return shortForm ? "S-O" : "Southbound, Overhead";
    default:
        return shortForm ? "?-?" : "Unknown";
    }
}
