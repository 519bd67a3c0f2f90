#pragma once
// The 8-byte day-segmented time code that opens the data field of every Metop
// AHRPT packet: days since 2000-01-01, millisecond of day and microseconds,
// big-endian.
#include "core/TimeStamp.h"

#include <cstdint>

namespace plat {
struct SYSTEMTIME;
}

class CCCSDSLevel1TimeCode : public CTimeStamp {
public:
    static constexpr int kSize = 8;
    // 2000-01-01 00:00:00 UTC.
    static constexpr int64_t kEpoch = 946684800;

    CCCSDSLevel1TimeCode();
    CCCSDSLevel1TimeCode(int day, int64_t millisecond, int microseconds);
    CCCSDSLevel1TimeCode(const uint8_t* bytes, int64_t count);
    CCCSDSLevel1TimeCode(const CCCSDSLevel1TimeCode& other) = default;
    CCCSDSLevel1TimeCode& operator=(const CCCSDSLevel1TimeCode& other) = default;

    int GetDay() const;
    int GetMillisecondOfDay() const;
    int GetMicroseconds() const;
    // Milliseconds of the day with the microseconds as the fraction.
    double GetTimeOfDay() const;

    bool Set(int day, int64_t millisecond, int microseconds);
    bool SetFromSystemTime(const plat::SYSTEMTIME* st);
    bool SetFromTime(int64_t time);
    // Seconds since 1970 UTC; the fraction of the second dropped.
    int64_t GetTime() const;

    bool operator==(const CCCSDSLevel1TimeCode& o) const;
    bool operator!=(const CCCSDSLevel1TimeCode& o) const { return !(*this == o); }
    bool operator<(const CCCSDSLevel1TimeCode& o) const;
    bool operator<=(const CCCSDSLevel1TimeCode& o) const;
    bool operator>(const CCCSDSLevel1TimeCode& o) const;
    bool operator>=(const CCCSDSLevel1TimeCode& o) const;
};

uint16_t GetDaysSince2000(int64_t time);
