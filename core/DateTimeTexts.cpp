/*
 * Shifts an instant by an offset and reads the result as UTC, so a single formatting routine
 * serves whatever zone the caller has in mind. The two convenience functions choose the source by
 * a flag: UTC means a zero offset, while local times pass the time zone bias. Local dates go
 * through FormatLocalTime instead.
 */
#include "core/DateTimeTexts.h"

#include "platform/base/TimeFormat.h"

#include <ctime>

namespace {

const char* DateFormat(bool shortNames)
{
    return shortNames ? "%a, %b %#d, %Y" : "%A, %B %#d, %Y";
}

// Yields an empty string when the conversion or the formatting fails; callers then still add their
// prefix or zone.
std::string FormatUTC(CTime t, const char* format)
{
    const time_t seconds = static_cast<time_t>(t.GetTime());
    std::tm fields{};
    if (!gmtime_r(&seconds, &fields))
        return {};
    return plat::FormatTime(format, fields, 127).value_or(std::string());
}

} // namespace

std::string FormatDate(CTime instant, CTimeSpan offset, bool shortNames, bool withPrefix)
{
    const std::string text = FormatUTC(instant + offset, DateFormat(shortNames));
    return withPrefix ? "Date: " + text : text;
}

std::string FormatTimeOfDay(CTime instant, CTimeSpan offset, bool withPrefix, bool withZone)
{
    std::string text = FormatUTC(instant + offset, "%H:%M:%S");
    if (withPrefix)
        text = "Time: " + text;
    if (withZone)
        text += " (" + FormatUTCOffset(offset) + ")";
    return text;
}

std::string FormatDateText(CTime instant, bool shortNames, bool withPrefix, bool inUTC)
{
    if (inUTC)
        return FormatDate(instant, CTimeSpan(0), shortNames, withPrefix);
    const std::string text = FormatLocalTime(instant, DateFormat(shortNames));
    return withPrefix ? "Date: " + text : text;
}

std::string FormatTimeText(CTime instant, bool withPrefix, bool inUTC, bool withZone)
{
    return FormatTimeOfDay(instant, inUTC ? CTimeSpan(0) : GetTimeZoneBias(), withPrefix, withZone);
}
