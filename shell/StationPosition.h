#pragma once
// The station position text ("51.5,3.1,N,W") as the main frame reads it.
#include <string>

// Latitude and longitude from a station position text; latitude 400 and
// longitude -400 when it holds no position. False when there is none.
bool ParseStationPositionText(const std::string& text, double* latitude, double* longitude);
