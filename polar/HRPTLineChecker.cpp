/*
 * Judges whether successive numbered lines follow each other in time, and converts between time
 * gaps and line counts. TakeFrame measures each line against the one kept from the call before, so
 * lines must be passed in order; Difference supplies the gap that both it and LinesBetween use.
 */
#include "polar/HRPTLineChecker.h"

#include "polar/HRPTTimeCode.h"

#include <climits>
#include <cmath>

void CHRPTLineChecker::SplitTime(Line& line)
{
    const int ms = line.millisecondOfDay;
    line.hour = ms / 3600000;
    line.minute = ms / 60000 % 60;
    line.second = ms / 1000 % 60;
    line.millisecond = ms % 1000;
}

bool CHRPTLineChecker::TakeFrame(int frameNumber, const uint8_t* time, size_t length)
{
    if (!time || length < 14)
        return false;
    m_current = Line();
    m_current.frameNumber = frameNumber;
    // The time code starts six bytes in, so the required 14 bytes leave eight for it.
    const CHRPTTimeCode code(time + 6, CHRPTTimeCode::kSize);
    m_current.dayOfYear = code.GetDayOfYear();
    m_current.millisecondOfDay = code.GetMillisecondOfDay();
    SplitTime(m_current);
    if (frameNumber == m_previous.frameNumber + 1) {
        const int d = Difference(m_previous, m_current);
        if (d >= m_minimum && d <= m_maximum) {
            m_current.consecutive = true;
            m_previous.consecutive = true;
        }
    }
    m_previous = m_current;
    return true;
}

int CHRPTLineChecker::Difference(const Line& earlier, const Line& later)
{
    const int d = later.millisecondOfDay - earlier.millisecondOfDay;
    if (later.dayOfYear == earlier.dayOfYear)
        return d;
    // Day 365 or 366 followed by day 1 is a change of year; 86399900 to 66 then gives 166.
    if (later.dayOfYear == earlier.dayOfYear + 1 ||
        ((earlier.dayOfYear == 365 || earlier.dayOfYear == 366) && later.dayOfYear == 1))
        return d + 86400000;
    return INT_MAX;
}

int CHRPTLineChecker::LinesBetween(const Line& earlier, const Line& later)
{
    if (!earlier.consecutive || !later.consecutive)
        return 0;
    const double d = Difference(earlier, later);
    int n = static_cast<int>(std::trunc(d / hrpt::kLinePeriodMs));
    // A remainder above the half period adds a line, so 2.6 periods count as 3.
    if (std::fmod(d, hrpt::kLinePeriodMs) > hrpt::kHalfLinePeriodMs)
        ++n;
    return n;
}

CHRPTLineChecker::Line CHRPTLineChecker::TimeOfFrame(int frameNumber, const Line& from)
{
    if (frameNumber == from.frameNumber)
        return from;
    Line line;
    line.frameNumber = frameNumber;
    line.dayOfYear = from.dayOfYear;
    // Truncated once, after the whole product, so rounding errors don't build up over many lines.
    line.millisecondOfDay =
        static_cast<int>((frameNumber - from.frameNumber) * hrpt::kLinePeriodMs + from.millisecondOfDay);
    SplitTime(line);
    line.consecutive = true;
    return line;
}
