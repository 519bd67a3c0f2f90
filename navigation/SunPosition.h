#pragma once
// Sun angles for the read-outs and the sun-angle products.

// Solar zenith and azimuth in degrees for a place (latitude north positive,
// longitude east positive, degrees) at a UTC minute of a day of the year
// (1 for 1 January). The azimuth runs from north through east.
void ComputeSolarZenithAzimuth(double latitude, double longitude, int dayOfYear, int minuteOfDay,
                               double* zenith, double* azimuth);

// The part of the computation that depends on the instant alone, for many
// places at one minute (a scan line's points).
struct TSolarInstant {
    double minute = 0, eqTime = 0, sinDecl = 0, cosDecl = 0;
};
TSolarInstant SolarInstant(int dayOfYear, int minuteOfDay);
// The zenith of ComputeSolarZenithAzimuth at that instant, degrees.
double SolarZenith(const TSolarInstant& instant, double latitude, double longitude);

// The sun at an exact instant, as the almanac's low-precision solar coordinates place it (true
// ecliptic longitude, mean obliquity, mean sidereal time): within a few thousandths of a degree
// over this century, for planes that must hold the solar angle of each scan line's own time.
struct TSunAt {
    double sinDecl = 0, cosDecl = 1;
    double greenwichHourAngle = 0; // radians, westward from Greenwich
};
// utcSeconds: seconds since 1970-01-01 00:00 UTC, fractions allowed.
TSunAt SunAt(double utcSeconds);
// Zenith and (when asked) azimuth, degrees, azimuth from north through east.
double SunZenithAt(const TSunAt& sun, double latitude, double longitude);
void SunZenithAzimuthAt(const TSunAt& sun, double latitude, double longitude, double* zenith,
                        double* azimuth);

// Makes this computation the one calibrations use for visible values with
// geometry. Called once at start-up; calling it again changes nothing.
void InstallSunPosition();
