#pragma once
// Visible values are normalised for the sun's height, but the sun's position is
// worked out by navigation, which is built on calibration. Navigation hands its
// computation over once at start-up (InstallSunPosition); until then a
// calibration with geometry fails rather than answer an unnormalised value.

class CSunAngleSource {
public:
    virtual ~CSunAngleSource() = default;
    // Zenith and azimuth in degrees of the sun for a place (latitude north,
    // longitude east, degrees) at a UTC minute of a day of the year.
    virtual void ComputeSolarZenithAzimuth(double latitude, double longitude, int dayOfYear, int minuteOfDay,
                                           double* zenith, double* azimuth) const = 0;
};

// The source is not owned and must outlive every calibration; null removes it.
void SetSunAngleSource(const CSunAngleSource* source);
const CSunAngleSource* GetSunAngleSource();
