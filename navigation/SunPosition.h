#pragma once
// Sun angles for the read-outs and the sun-angle products.

// Solar zenith and azimuth in degrees for a place (latitude north positive,
// longitude east positive, degrees) at a UTC minute of a day of the year
// (1 for 1 January). The azimuth runs from north through east.
void ComputeSolarZenithAzimuth(double latitude, double longitude, int dayOfYear, int minuteOfDay,
                               double* zenith, double* azimuth);

// Makes this computation the one calibrations use for visible values with
// geometry. Called once at start-up; calling it again changes nothing.
void InstallSunPosition();
