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
        if (fields >= 2) {
            lat = a;
            lon = b;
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

bool EllipsoidDistance(double lat1, double lon1, double lat2, double lon2, double* azimuth, double* distance)
{
    if (std::fabs(lat1 - lat2) < 1e-4 && std::fabs(lon1 - lon2) < 1e-4)
        return false;
    if (lat1 < -90 || lat1 > 90 || lat2 < -90 || lat2 > 90 || lon1 < -360 || lon1 > 360 || lon2 < -360 ||
        lon2 > 360)
        return false;
    // Vincenty's inverse formula on WGS 84.
    const double a = 6378.137, f = 1 / 298.257223563, b = a * (1 - f);
    const double rad = M_PI / 180.0;
    const double L = (lon2 - lon1) * rad;
    const double U1 = std::atan((1 - f) * std::tan(lat1 * rad));
    const double U2 = std::atan((1 - f) * std::tan(lat2 * rad));
    const double sinU1 = std::sin(U1), cosU1 = std::cos(U1), sinU2 = std::sin(U2), cosU2 = std::cos(U2);
    double lambda = L, sinSigma = 0, cosSigma = 0, sigma = 0, cosSqAlpha = 0, cos2SigmaM = 0;
    for (int i = 0; i < 200; ++i) {
        const double sinLambda = std::sin(lambda), cosLambda = std::cos(lambda);
        sinSigma = std::sqrt(std::pow(cosU2 * sinLambda, 2) +
                             std::pow(cosU1 * sinU2 - sinU1 * cosU2 * cosLambda, 2));
        if (sinSigma == 0)
            return false;
        cosSigma = sinU1 * sinU2 + cosU1 * cosU2 * cosLambda;
        sigma = std::atan2(sinSigma, cosSigma);
        const double sinAlpha = cosU1 * cosU2 * sinLambda / sinSigma;
        cosSqAlpha = 1 - sinAlpha * sinAlpha;
        cos2SigmaM = cosSqAlpha != 0 ? cosSigma - 2 * sinU1 * sinU2 / cosSqAlpha : 0;
        const double C = f / 16 * cosSqAlpha * (4 + f * (4 - 3 * cosSqAlpha));
        const double previous = lambda;
        lambda =
            L + (1 - C) * f * sinAlpha *
                    (sigma + C * sinSigma * (cos2SigmaM + C * cosSigma * (-1 + 2 * cos2SigmaM * cos2SigmaM)));
        if (std::fabs(lambda - previous) < 1e-12)
            break;
    }
    const double uSq = cosSqAlpha * (a * a - b * b) / (b * b);
    const double A = 1 + uSq / 16384 * (4096 + uSq * (-768 + uSq * (320 - 175 * uSq)));
    const double B = uSq / 1024 * (256 + uSq * (-128 + uSq * (74 - 47 * uSq)));
    const double deltaSigma = B * sinSigma *
                              (cos2SigmaM + B / 4 *
                                                (cosSigma * (-1 + 2 * cos2SigmaM * cos2SigmaM) -
                                                 B / 6 * cos2SigmaM * (-3 + 4 * sinSigma * sinSigma) *
                                                     (-3 + 4 * cos2SigmaM * cos2SigmaM)));
    if (distance)
        *distance = b * A * (sigma - deltaSigma);
    if (azimuth) {
        double az =
            std::atan2(cosU2 * std::sin(lambda), cosU1 * sinU2 - sinU1 * cosU2 * std::cos(lambda)) / rad;
        if (az < 0)
            az += 360.0;
        if (az >= 360.0)
            az -= 360.0;
        *azimuth = az;
    }
    return true;
}

double KilometresTo(double km, int unit)
{
    switch (unit) {
    case 1:
        return km / 1.609344;
    case 2:
        return km / 1.852;
    default:
        return km;
    }
}

const char* DistanceUnitName(int unit)
{
    switch (unit) {
    case 1:
        return "mi";
    case 2:
        return "nm";
    default:
        return "km";
    }
}
