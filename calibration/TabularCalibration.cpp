#include "calibration/TabularCalibration.h"

#include "calibration/CalibrationUtil.h"
#include "platform/base/Archive.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

namespace {
// Counts are at most 16 bits: an entry beyond is never looked up.
constexpr int32_t kLargestIndex = 1 << 16;
// A table spans at most this many entries more than kSparseGrowth per entry read.
constexpr int64_t kSparseRoom = 1024;
constexpr int64_t kSparseGrowth = 16;
} // namespace

void CTabularCalibration::Reset(bool includeBases)
{
    if (includeBases)
        CCalibration::Reset(true);
    m_table.clear();
}

CSettings& CTabularCalibration::CopyFrom(const CSettings& other)
{
    CCalibration::CopyFrom(other);
    if (const auto* o = dynamic_cast<const CTabularCalibration*>(&other); o && o != this) {
        try {
            m_table = o->m_table;
        } catch (const std::bad_alloc&) {
            m_table.clear();
        }
    }
    return *this;
}

void CTabularCalibration::SetTable(std::vector<double> table)
{
    m_table = std::move(table);
    m_calibrated = true;
}

void CTabularCalibration::Serialize(plat::Archive& ar)
{
    CCalibration::Serialize(ar);
    if (ar.IsStoring()) {
        ar << int32_t{1} << static_cast<int32_t>(m_table.size());
        for (size_t i = 0; i < m_table.size(); ++i)
            ar << static_cast<int32_t>(i) << m_table[i];
        return;
    }
    int32_t version, n;
    ar >> version >> n;
    // The table is sized only once its entries are read, and grows for a
    // sparse index only in proportion to the entries there: a record of a
    // few bytes naming one large index would otherwise cost a whole table,
    // and a file of such records hundreds of megabytes.
    std::vector<std::pair<int32_t, double>> entries;
    int32_t largest = -1;
    for (int32_t k = 0; k < n; ++k) {
        int32_t index;
        double value;
        ar >> index >> value;
        if (index < 0)
            throw plat::ArchiveException(plat::ArchiveException::badIndex, "negative table index");
        entries.emplace_back(index, value);
    }
    const int64_t room =
        std::min<int64_t>(kLargestIndex, kSparseRoom + kSparseGrowth * int64_t(entries.size()));
    for (const auto& entry : entries)
        if (entry.first < room)
            largest = std::max(largest, entry.first);
    // At least the n entries the record announced; each was read, so n is bounded by the record.
    const size_t size = std::max(static_cast<size_t>(largest + 1), entries.size());
    m_table.assign(size, std::numeric_limits<double>::quiet_NaN());
    for (const auto& [index, value] : entries)
        if (index <= largest)
            m_table[static_cast<size_t>(index)] = value;
}

namespace {

// One pass over the run with the unit's conversion fixed outside the loop; a count beyond the
// table or a table entry without value gives NaN.
template <typename Convert>
int LookUpRun(const std::vector<double>& table, const uint16_t* raw, int count, double* values,
              Convert convert)
{
    constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
    const double* entries = table.data();
    const size_t size = table.size();
    int valid = 0;
    for (int i = 0; i < count; ++i) {
        const double v = raw[i] < size ? entries[raw[i]] : kNone;
        const bool has = !std::isnan(v);
        values[i] = has ? convert(v) : kNone;
        valid += has;
    }
    return valid;
}

} // namespace

int CTabularCalibration::RawToValues(const uint16_t* raw, int count, double* values, int temperatureUnit)
{
    if (!raw || !values || count <= 0)
        return 0;
    if (!m_calibrated) {
        std::fill(values, values + count, std::numeric_limits<double>::quiet_NaN());
        return 0;
    }
    const bool temperature = m_planeKind == kPlaneInfrared || m_planeKind == kPlaneWaterVapour;
    if (!temperature || temperatureUnit == kCelsius)
        return LookUpRun(m_table, raw, count, values, [](double v) { return v; });
    if (temperatureUnit == kKelvin)
        return LookUpRun(m_table, raw, count, values,
                         [](double v) { return calib_detail::CelsiusTo(v, kKelvin); });
    if (temperatureUnit == kFahrenheit)
        return LookUpRun(m_table, raw, count, values,
                         [](double v) { return calib_detail::CelsiusTo(v, kFahrenheit); });
    return LookUpRun(m_table, raw, count, values,
                     [temperatureUnit](double v) { return calib_detail::CelsiusTo(v, temperatureUnit); });
}

bool CTabularCalibration::RawToValue(int raw, double* value, int temperatureUnit)
{
    if (!m_calibrated || !value || raw < 0 || static_cast<size_t>(raw) >= m_table.size())
        return false;
    const double v = m_table[static_cast<size_t>(raw)];
    if (std::isnan(v))
        return false;
    const bool temperature = m_planeKind == kPlaneInfrared || m_planeKind == kPlaneWaterVapour;
    *value = temperature ? calib_detail::CelsiusTo(v, temperatureUnit) : v;
    return true;
}
