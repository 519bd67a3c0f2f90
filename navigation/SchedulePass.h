#pragma once
// One entry of a reception schedule: a pass identified by its GMT date, the
// satellite's identifier and the pass's index in that satellite's predicted
// passes of the day, with its enabled and edited flags and two sampled tracks.
// The pass-prediction table it looks its times up in belongs to its owner.
#include "core/Settings.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace plat {
struct SYSTEMTIME;
}

struct TPassTrack {
    int32_t count = 0;
    std::array<std::vector<double>, 8> values;
    void Clear()
    {
        count = 0;
        for (auto& v : values)
            v.clear();
    }
};

// The day records of the pass-prediction table by satellite identifier.
constexpr size_t kPassDayRecordSize = 5824;
using TPassTable = std::map<int32_t, std::vector<uint8_t>>;

class CSchedulePass : public CSettings {
public:
    CSchedulePass();
    CSchedulePass(const CSchedulePass& other);
    ~CSchedulePass() override = default;
    CSchedulePass& operator=(const CSchedulePass& other)
    {
        Assign(other);
        return *this;
    }

    CSettings& CopyFrom(const CSettings& other) override;
    void SetDefaults() override { Reset(true); }
    bool ReadRegistry(HKEY root, const std::string& keyPath, bool reset = true,
                      HKEY openKey = nullptr) override;
    bool WriteRegistry(HKEY root, const std::string& keyPath, HKEY openKey = nullptr) override;

    void Reset(bool withBase);
    void Assign(const CSchedulePass& other);

    // Start and end (seconds since 1970), in local time when asked; either may be null.
    bool GetTimes(int64_t* start, int64_t* end, bool local) const;
    int GetDurationMinutes() const;
    bool GetStartSystemTime(plat::SYSTEMTIME* out) const;
    int GetDirectionCode() const;
    std::string GetDirectionText(bool shortForm) const;
    float GetTableValueA() const;
    float GetTableValueB() const;

    static std::string GetPassDirectionText(int code, bool shortForm);

    int64_t m_gmtDate = 86399;
    int32_t m_satelliteId = -1;
    int32_t m_passIndex = -1;
    bool m_enabled = false;
    bool m_edited = false;
    const TPassTable* m_passTable = nullptr;
    int32_t m_extra[3] = {0, 0, 0};
    TPassTrack m_predictedTrack;
    TPassTrack m_editedTrack;

private:
    // The satellite's day record, or none.
    const std::vector<uint8_t>* DayRecord() const;
};
