#pragma once
// The station position text ("51.5,3.1,N,W") and distances on the ellipsoid
// between two positions, as the main frame and the read-outs bar use them.
#include <string>

// Latitude and longitude from a station position text; latitude 400 and
// longitude -400 when it holds no position. False when there is none.
bool ParseStationPositionText(const std::string& text, double* latitude, double* longitude);

// Distance (km) and azimuth (degrees clockwise from north, 0 to 360) from
// point 1 to point 2 on the WGS 84 ellipsoid. False without output for two
// points closer than 1e-4 degrees in both coordinates, or out of range.
bool EllipsoidDistance(double latitude1, double longitude1, double latitude2, double longitude2,
                       double* azimuth, double* distance);

// Distance units of the read-outs: 0 kilometres, 1 miles, 2 nautical miles.
double KilometresTo(double km, int unit);
const char* DistanceUnitName(int unit);
