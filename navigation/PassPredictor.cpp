// Passes of a satellite over a station: a coarse scan of the elevation, then
// second steps to the rise and the set.
#include "navigation/OrbitEngine.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr double kDegToRad = 0.017453292519943295;
constexpr double kCoarseStep = 0.3; // minutes
constexpr double kSecond = 1.0 / 60.0;
// No pass of a low orbit lasts this long; a longer search means the satellite never rises or sets.
constexpr double kLongestPass = 60.0;

// A window whose first minute is negative, or whose ends are equal, is off. The minute is rounded
// down before the test, so a window of 600 to 660 still takes in 660.9.
bool InsideWindow(const TOrbitRecord& record, int window, double minuteOfDay)
{
    const int first = record.windowFirst[window], last = record.windowLast[window];
    if (first < 0 || first == last)
        return false;
    const double minute = std::floor(minuteOfDay);
    return minute >= first && minute <= last;
}
} // namespace

int COrbitEngine::PredictPasses(const TPassPredictionRequest& request, TOrbitRecord* record,
                                TObservation* date, TPredictedPass* passes)
{
    if (!record || !date || !passes)
        return 0;
    TakeOverElements(record);
    SetStation(request.station);
    SetPassDate(date, true);
    m_geographicLongitudes = true;
    const int days = request.days >= 1 && request.days <= 7 ? request.days : 1;
    const double minimum = request.minimumElevation * kDegToRad;
    const double end = days * 1440.0;

    // Elevation and sub-satellite latitude (degrees) at a clock time; false when the elements
    // give no position there.
    double latitude = 0;
    // The answer is left in m_elevation, m_azimuth and latitude, and the next call overwrites it,
    // so each observation must be read before the clock moves on.
    auto observe = [&](double t) {
        if (!ObserveAt(MinutesSinceEpoch(t)))
            return false;
        latitude = m_subLatitude / kDegToRad;
        return true;
    };

    int count = 0;
    // The windows are tested only at the coarse samples, so a pass caught inside one may rise
    // before it opens or set after it closes. A pass already up at midnight gets a negative rise.
    for (double t = 0; t < end && count < kMaxPredictedPasses; t += kCoarseStep) {
        const double minuteOfDay = std::fmod(t, 1440.0);
        if (!InsideWindow(*record, 0, minuteOfDay) && !InsideWindow(*record, 1, minuteOfDay))
            continue;
        if (!observe(t))
            return -3;
        if (m_elevation < minimum)
            continue;

        TPredictedPass pass;
        bool hasRise = false, hasSet = false;
        double rise = t;
        // Looks one second ahead of the step it takes, so rise ends as the earliest second still
        // at or above the minimum elevation.
        while (t - rise < kLongestPass) {
            if (!observe(rise - kSecond))
                return -3;
            if (m_elevation < minimum) {
                hasRise = true;
                break;
            }
            rise -= kSecond;
        }
        // The search last observed the second before the rise, so the rise is observed again
        // before its azimuth and latitude are read.
        if (!observe(rise))
            return -3;
        pass.rise = rise;
        pass.riseAzimuth = m_azimuth / kDegToRad;
        pass.riseLatitude = latitude;
        pass.culminationElevation = -90;
        bool inBand = false;
        double bandTime = 0;
        double s = rise;
        for (;;) {
            if (m_elevation > pass.culminationElevation * kDegToRad) {
                pass.culminationElevation = m_elevation / kDegToRad;
                pass.culminationAzimuth = m_azimuth / kDegToRad;
                pass.culmination = s;
            }
            if (latitude >= request.bandSouth && latitude <= request.bandNorth) {
                if (!inBand)
                    pass.bandEntry = s;
                inBand = true;
                pass.bandExit = s;
            }
            pass.set = s;
            pass.setAzimuth = m_azimuth / kDegToRad;
            pass.setLatitude = latitude;
            // Near the zenith the azimuth turns fast, so above 87 degrees the steps shrink to a
            // tenth of a second.
            const double step = m_elevation > 87 * kDegToRad ? kSecond / 10 : kSecond;
            // Leaving here keeps hasSet false, which rejects the pass further down.
            if (s + step - rise > kLongestPass)
                break;
            if (!observe(s + step))
                return -3;
            if (m_elevation < minimum) {
                hasSet = true;
                break;
            }
            s += step;
        }
        if (inBand)
            bandTime = (pass.bandExit - pass.bandEntry) * 60.0;

        int bits = 0;
        // A southbound pass culminating at azimuth 95 and elevation 50 gets 8 + 1 + 2 = 11.
        if (pass.riseLatitude > pass.setLatitude)
            bits |= 1;
        if (pass.culminationAzimuth >= 10 && pass.culminationAzimuth <= 169)
            bits |= 2;
        if (pass.culminationElevation >= 89)
            bits |= 4;
        pass.directionCode = 8 + bits;
        const bool southbound = bits & 1;
        // The duration is compared in tenths of a minute, so ten minutes count as 100. At least 60
        // seconds must also lie between the first and last moments in the latitude band.
        const bool accepted = hasRise && hasSet && (pass.set - pass.rise) * 10.0 >= request.minimumDuration &&
                              inBand && bandTime >= 60.0 &&
                              (southbound ? request.acceptSouthbound : request.acceptNorthbound);
        if (accepted)
            passes[count++] = pass;
        // Rejected passes are skipped too. The loop adds the coarse step back, so after a set at
        // minute 100 the scan resumes at 180.
        t = std::max(t, pass.set) + 80.0 - kCoarseStep;
    }
    return count;
}
