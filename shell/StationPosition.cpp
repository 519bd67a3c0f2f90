#include "shell/StationPosition.h"

#include <cmath>
#include <cstdio>

bool ParseStationPositionText(const std::string& text, double* latitude, double* longitude)
{
    double lat = 400.0, lon = -400.0;
    bool valid = false;
    const size_t comma = text.find(',');
    if (comma != std::string::npos && comma > 0) {
        double a = 400.0, b = -400.0;
        char ns = 0, ew = 0;
        const int fields = std::sscanf(text.c_str(), "%lf,%lf,%c,%c", &a, &b, &ns, &ew);
        // A latitude off the globe is no position; a longitude past a half
        // turn (the Station page takes a whole turn either way) is the same
        // meridian as its remainder, which is what every user of the
        // position expects.
        if (fields >= 2 && std::isfinite(a) && std::isfinite(b) && std::fabs(a) <= 90.0) {
            lat = a;
            lon = std::remainder(b, 360.0);
            if (fields >= 3 && (ns == 'S' || ns == 's'))
                lat = -lat;
            if (fields >= 4 && ew != 'E' && ew != 'e')
                lon = -lon;
            valid = true;
        } else if (fields == 1) {
            lat = a;
        }
    }
    if (latitude)
        *latitude = lat;
    if (longitude)
        *longitude = lon;
    return valid;
}
