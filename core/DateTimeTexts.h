#pragma once
// The date and time-of-day texts of the pass lists, the browse dialogs and
// the product descriptions.
#include "core/DateTime.h"

#include <string>

// "Friday, March 15, 2024" (short names: "Fri, Mar 15, 2024") of the instant
// moved by offset, read in UTC; "Date: " in front with the prefix.
std::string FormatDate(CTime instant, CTimeSpan offset, bool shortNames, bool withPrefix);
// "09:30:12" of the instant moved by offset, read in UTC; "Time: " in front
// with the prefix and " (UTC+1:00)" behind with the zone.
std::string FormatTimeOfDay(CTime instant, CTimeSpan offset, bool withPrefix, bool withZone);

// The same in UTC, or in the local time in force now.
std::string FormatDateText(CTime instant, bool shortNames, bool withPrefix, bool inUTC);
std::string FormatTimeText(CTime instant, bool withPrefix, bool inUTC, bool withZone);
