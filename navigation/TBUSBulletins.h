#pragma once
// TBUS bulletins: the orbital state vectors of their "PART IV" section and the
// osculating Keplerian elements made from them.
#include <cstdint>
#include <string>
#include <vector>

struct TKeplerianElements {
    std::string satelliteName;
    int16_t year = 0, month = 0, dayOfWeek = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
    int32_t dayOfYear = 0;
    double semiMajorAxis = 0; // km
    double eccentricity = 0;
    double inclination = 0; // degrees
    double node = 0;        // right ascension of the ascending node, degrees
    double argumentOfPerigee = 0;
    double meanAnomaly = 0;
    double trueAnomaly = 0;
    int32_t elementsValid = 0;
    double line2Value1 = 0; // line 2, columns 1-8 / 10000
    double line2Value2 = 0; // line 2, columns 10-17 / 10000
    double line1Value2 = 0; // line 1, columns 46-52 / 10000
    double line1Value1 = 0; // line 1, columns 11-15
    double line5Value2 = 0; // line 5, columns 23-30 / 100000
    double line5Value1 = 0; // line 5, columns 13-20 / 100000
    double line5Value3 = 0; // line 5, columns 33-40 / 100
};

struct TCartesianElements {
    double x = 0, y = 0, z = 0;    // km
    double vx = 0, vy = 0, vz = 0; // km/s
};

class CTBUSBulletins {
public:
    bool LoadFromFile(const std::string& path, bool convert);
    bool LoadFromText(const std::string& text, bool convert);
    bool FindByName(const std::string& name, TKeplerianElements* keplerian,
                    TCartesianElements* cartesian) const;

    const std::vector<TKeplerianElements>& GetKeplerian() const { return m_keplerian; }
    const std::vector<TCartesianElements>& GetCartesian() const { return m_cartesian; }

private:
    std::vector<TKeplerianElements> m_keplerian;
    std::vector<TCartesianElements> m_cartesian;
};

// A line runs to the next line end ("\r\n", "\r" or "\n"); false at the end of the text.
bool ReadBulletinLine(const std::string& text, int* position, std::string* line);
bool ParseNextBulletin(const std::string& text, int* position, TKeplerianElements* keplerian,
                       TCartesianElements* cartesian, bool convert);
bool ParsePartIV(const std::string& text, int* position, TKeplerianElements* keplerian,
                 TCartesianElements* cartesian, bool convert);
bool CartesianToKeplerian(const TCartesianElements& cartesian, TKeplerianElements* keplerian);
