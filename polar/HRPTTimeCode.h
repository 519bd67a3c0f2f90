#pragma once
// The time code of an HRPT minor frame: four 10-bit words (day of year and
// millisecond of day) kept as the frame stores them, 16-bit little-endian.
#include "core/TimeStamp.h"

#include <cstdint>

namespace hrpt {
inline constexpr double kLinePeriodMs = 1000.0 / 6.0;
inline constexpr double kHalfLinePeriodMs = kLinePeriodMs / 2.0;
inline constexpr double kConsecutiveMinMs = 166.0;
inline constexpr double kConsecutiveMaxMs = 167.0;
inline constexpr double kDayMs = 86400000.0;
// Difference of codes on days that are not adjacent.
inline constexpr double kNoDifference = 1.7976931348623157e308;
inline constexpr int kMaxPassLines = 5440;
} // namespace hrpt

namespace plat {
struct SYSTEMTIME;
}

class CHRPTTimeCode : public CTimeStamp {
public:
    static constexpr int kSize = 8;

    CHRPTTimeCode();
    CHRPTTimeCode(int day, int ms);
    CHRPTTimeCode(const uint8_t* bytes, int64_t length);
    CHRPTTimeCode(const CHRPTTimeCode& other) = default;
    CHRPTTimeCode& operator=(const CHRPTTimeCode& other) = default;

    int GetDayOfYear() const;
    int GetMillisecondOfDay() const;
    bool Set(int day, int ms);
    bool IsPlausible() const;
    bool IsAllZero() const;

    bool operator==(const CHRPTTimeCode& other) const;
    bool operator!=(const CHRPTTimeCode& other) const { return !(*this == other); }
    bool operator<(const CHRPTTimeCode& other) const;
    bool operator<=(const CHRPTTimeCode& other) const { return !(other < *this); }
    bool operator>(const CHRPTTimeCode& other) const { return other < *this; }
    bool operator>=(const CHRPTTimeCode& other) const { return !(*this < other); }

    // This code minus the other in milliseconds; 0.0 without another code.
    double DifferenceMs(const CHRPTTimeCode* other) const;
    int LinesMissingSince(const CHRPTTimeCode* other) const;
    bool IsNotConsecutiveTo(const CHRPTTimeCode* other) const;
    // Seconds since 1970 UTC in the given year; milliseconds dropped.
    int64_t ToTime(int year) const;
    // False when the day does not exist in that year or the hour is 24 or more.
    bool ToSystemTime(int year, plat::SYSTEMTIME& st) const;

    // Shared by the frames: line arithmetic on a difference in milliseconds.
    static int LinesMissingForDifference(double x);
    static int LineNumberForDifference(double x);
    static bool IsNotConsecutiveDifference(double x);

private:
    int Word(int i) const;
};
