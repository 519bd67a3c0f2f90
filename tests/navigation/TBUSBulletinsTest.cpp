// TBUS bulletins: lines, "PART IV" columns, bulletin sets and the Keplerian conversion.
#include "navigation/TBUSBulletins.h"

#include "common/TestUtil.h"

#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>

namespace {

// Builds TBUS bulletins as text from known state vectors and checks that the parser gives back the
// same numbers. Orbits start as elements, FromElements turns them into position and velocity, and
// Bulletin and PartIV print these into fixed columns. The code under test then reads the columns
// and converts them back to elements, so both directions must use the same gravitational constant:
// a difference of 0.1 here would move a 7000 km semi-major axis by about 1.8 m, far beyond the
// 1e-6 km allowed below. Damaged, cut and orbitless input is checked for a refusal or for elements
// marked invalid.
constexpr double kMu = 398600.64;

// Places texts at 1-based columns of a blank line.
std::string Line(std::initializer_list<std::pair<int, std::string>> fields)
{
    std::string line;
    for (const auto& [column, text] : fields) {
        // Column 11 with five characters needs 10 + 5 = 15 characters, so a shorter line is first
        // padded with blanks. Fields may therefore come in any order, and a later field overwrites
        // an earlier one where they overlap.
        if (line.size() < column - 1 + text.size())
            line.resize(column - 1 + text.size(), ' ');
        line.replace(column - 1, text.size(), text);
    }
    return line;
}

std::string Signed(double value, double scale, int digits)
{
    char buffer[32];
    // The sign is a letter and the decimal point is implied by the scale: -6671.2345 with scale
    // 1e4 and 9 digits becomes M066712345. The digit count is a minimum width, so a larger value
    // would widen the field and run into the next column.
    std::snprintf(buffer, sizeof buffer, "%c%0*ld", value < 0 ? 'M' : 'P', digits,
                  std::lround(std::fabs(value) * scale));
    return buffer;
}

// Kilometres and kilometres per second, in the order x, y, z, vx, vy, vz that the brace
// initialisers below rely on.
struct State {
    double x, y, z, vx, vy, vz;
};

// The five "PART IV" lines of a state vector; epoch "YYMMDDHHMMSSmmm".
std::string PartIV(const std::string& epoch, const State& s, const std::string& eol)
{
    std::string text;
    // The three blanks shift the whole line, so "PART IV" starts in column 4 and the epoch in
    // column 33. The parser has to accept a header that is not at the start of its line.
    text += "   " + Line({{1, "PART IV"}, {11, "12345"}, {30, epoch}, {46, "0123456"}}) + eol;
    text += Line({{1, "01234567"}, {10, "07654321"}}) + eol;
    text += Line({{1, "POSITION"},
                  {19, Signed(s.x, 1e4, 9)},
                  {30, Signed(s.y, 1e4, 9)},
                  {41, Signed(s.z, 1e4, 9)}}) +
            eol;
    // Velocities carry six decimals in eight digits, so 0.000123 becomes P00000123; positions
    // above carry four decimals in nine digits.
    text += Line({{1, Signed(s.vx, 1e6, 8)}, {11, Signed(s.vy, 1e6, 8)}, {21, Signed(s.vz, 1e6, 8)}}) + eol;
    text += Line({{1, "LINE FIVE"}, {12, "M00012345"}, {22, "P00054321"}, {32, "P00000250"}}) + eol;
    return text;
}

std::string Bulletin(const std::string& name, const std::string& epoch, const State& s,
                     const std::string& eol)
{
    // The name follows "SATELLIT" directly, so blanks inside the given name reach the parser
    // unchanged. The "PART IV HEADER" line comes before the real data and must not be taken for
    // it.
    return "TBUS 4 KWBC 101200" + eol + "APT PREDICT" + eol + "SATELLIT" + name + eol + "PART I ..." + eol +
           "PART IV HEADER" + eol + PartIV(epoch, s, eol).substr(0);
}

// Position and velocity of an orbit from its elements (degrees), for the round trip.
State FromElements(double a, double e, double i, double node, double argp, double meanAnomaly)
{
    const double d = M_PI / 180;
    double E = meanAnomaly * d;
    // Solves Kepler's equation E = M + e sin E by repeated substitution. The error shrinks by
    // about the factor e each turn, and with the eccentricities used here, at most 0.1, fifty
    // turns reach the limit of a double.
    for (int k = 0; k < 50; ++k)
        E = meanAnomaly * d + e * std::sin(E);
    // The half-angle form with atan2 keeps the quadrant, so a mean anomaly past 180 degrees does
    // not fold back into the first half turn.
    const double nu = 2 * std::atan2(std::sqrt(1 + e) * std::sin(E / 2), std::sqrt(1 - e) * std::cos(E / 2));
    const double p = a * (1 - e * e), r = p / (1 + e * std::cos(nu));
    const double px = r * std::cos(nu), py = r * std::sin(nu);
    const double vx = -std::sqrt(kMu / p) * std::sin(nu), vy = std::sqrt(kMu / p) * (e + std::cos(nu));
    const double cO = std::cos(node * d), sO = std::sin(node * d), cw = std::cos(argp * d),
                 sw = std::sin(argp * d), ci = std::cos(i * d), si = std::sin(i * d);
    // The first two columns of the rotation from the orbit plane to the inertial axes. The third
    // is not needed, as position and velocity have no component out of the plane.
    const double R[3][2] = {{cO * cw - sO * sw * ci, -cO * sw - sO * cw * ci},
                            {sO * cw + cO * sw * ci, -sO * sw + cO * cw * ci},
                            {sw * si, cw * si}};
    return {R[0][0] * px + R[0][1] * py, R[1][0] * px + R[1][1] * py, R[2][0] * px + R[2][1] * py,
            R[0][0] * vx + R[0][1] * vy, R[1][0] * vx + R[1][1] * vy, R[2][0] * vx + R[2][1] * vy};
}

} // namespace

TEST(TBUSBulletins, ReadsLinesWithAnyLineEnd)
{
    // CR LF counts as one line end, a lone CR or a lone LF also ends a line, and the last line is
    // returned although nothing ends it.
    const std::string text = "one\r\ntwo\rthree\nfour";
    int position = 0;
    std::string line;
    std::vector<std::string> lines;
    while (ReadBulletinLine(text, &position, &line))
        lines.push_back(line);
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "three", "four"}));
    // The call that ended the loop returned false and also emptied the line, so no old text is
    // left in it.
    EXPECT_TRUE(line.empty());
    // A position past the end of the 19 characters is refused like the end itself.
    position = 100;
    EXPECT_FALSE(ReadBulletinLine(text, &position, &line));
}

TEST(TBUSBulletins, ParsesPartIVColumns)
{
    // Mixed signs and small values, so that a lost "M" or a wrongly scaled, zero-padded field
    // shows up.
    const State s{-6671.2345, 1234.5678, -42.0001, 1.234567, -7.654321, 0.000123};
    for (const std::string eol : {"\r\n", "\n"}) {
        const std::string text = PartIV("570203040506789", s, eol);
        TKeplerianElements k;
        TCartesianElements c;
        int position = 0;
        ASSERT_TRUE(ParsePartIV(text, &position, &k, &c, false));
        EXPECT_EQ(k.year, 1957); // 57 is 1957
        EXPECT_EQ(k.month, 2);
        EXPECT_EQ(k.day, 3);
        EXPECT_EQ(k.hour, 4);
        EXPECT_EQ(k.minute, 5);
        EXPECT_EQ(k.second, 6);
        EXPECT_EQ(k.millisecond, 789);
        // 3 February 1957 was a Sunday, so the week counts from Sunday as 0. The day of the year
        // counts from 1: 31 + 3 = 34.
        EXPECT_EQ(k.dayOfWeek, 0);
        EXPECT_EQ(k.dayOfYear, 34);
        EXPECT_DOUBLE_EQ(c.x, -6671.2345); // "M" in column 19
        EXPECT_DOUBLE_EQ(c.y, 1234.5678);
        EXPECT_DOUBLE_EQ(c.z, -42.0001);
        EXPECT_DOUBLE_EQ(c.vx, 1.234567);
        EXPECT_DOUBLE_EQ(c.vy, -7.654321);
        EXPECT_DOUBLE_EQ(c.vz, 0.000123);
        EXPECT_DOUBLE_EQ(k.line1Value1, 12345);
        // The first two lines imply four decimals here, 0123456 being 12.3456. The fifth line
        // implies five for its first two values and two for the third, so P00000250 is 2.5.
        EXPECT_DOUBLE_EQ(k.line1Value2, 12.3456);
        EXPECT_DOUBLE_EQ(k.line2Value1, 123.4567);
        EXPECT_DOUBLE_EQ(k.line2Value2, 765.4321);
        EXPECT_DOUBLE_EQ(k.line5Value1, -0.12345);
        EXPECT_DOUBLE_EQ(k.line5Value2, 0.54321);
        EXPECT_DOUBLE_EQ(k.line5Value3, 2.5);
        // The last argument is false, so the vector is read but no elements are computed from it.
        EXPECT_EQ(k.elementsValid, 0);
    }
    TKeplerianElements k;
    TCartesianElements c;
    int position = 0;
    ASSERT_TRUE(ParsePartIV(PartIV("560229000000000", s, "\r\n"), &position, &k, &c, false));
    // With 57 read as 1957 above, this fixes the turn of the century between the two-digit years
    // 56 and 57.
    EXPECT_EQ(k.year, 2056);
    EXPECT_EQ(k.dayOfYear, 60); // leap year
    position = 0;
    // The letters stand in the seconds of the epoch; one unreadable field makes the whole part
    // fail.
    EXPECT_FALSE(ParsePartIV(PartIV("5602290000XX000", s, "\r\n"), &position, &k, &c, false));
    const std::string cut = PartIV("240101000000000", s, "\r\n");
    position = 0;
    // Position and velocity are still complete here, but without the fifth line the part is
    // refused.
    EXPECT_FALSE(ParsePartIV(cut.substr(0, cut.rfind("LINE FIVE")), &position, &k, &c, false));
}

TEST(TBUSBulletins, CartesianToKeplerian)
{
    // Circular and equatorial.
    const double v = std::sqrt(kMu / 7000.0);
    TKeplerianElements k;
    // At the speed sqrt(mu / r) the orbit is a circle. It has neither a node nor a perigee, so
    // only the shape, size and tilt are compared.
    ASSERT_TRUE(CartesianToKeplerian({7000, 0, 0, 0, v, 0}, &k));
    EXPECT_NEAR(k.eccentricity, 0, 1e-12);
    EXPECT_NEAR(k.inclination, 0, 1e-9);
    EXPECT_NEAR(k.semiMajorAxis, 7000, 1e-6);
    EXPECT_EQ(k.elementsValid, 1);
    EXPECT_FALSE(CartesianToKeplerian({7000, 0, 0, 0, v, 0}, nullptr));
    // Vectors of a damaged bulletin that describe no ellipse: nothing is given as valid.
    const TCartesianElements noOrbit[] = {{0, 0, 0, 0, 0, 0},          // all zero
                                          {7000, 0, 0, 1, 0, 0},       // straight up: no orbit plane
                                          {7000, 0, 0, 0, 1.5 * v, 0}, // beyond escape speed
                                          {7000, 0, 0, 0, 0, 0}};      // at rest
    for (const TCartesianElements& c : noOrbit) {
        // A new structure for each vector, so a valid flag from an earlier one cannot hide a
        // missing reset. The third vector has eccentricity 1.5 * 1.5 - 1 = 1.25, a hyperbola.
        TKeplerianElements none;
        EXPECT_FALSE(CartesianToKeplerian(c, &none)) << c.x << " " << c.vx << " " << c.vy;
        EXPECT_EQ(none.elementsValid, 0);
    }
    // Ellipses whose perigee a (1 - e) lies inside the earth (below its polar radius of 6356.752 km):
    // the near-radial vector of a bulletin whose digits round it (e 0.99999999, a 6 513 km), and
    // perigees of 6 300 and 6 356 km.
    const TCartesianElements throughTheEarth[] = {
        {7000, 0, 0, 7.258, 0.000001, 0},
        [] {
            // At mean anomaly 30 the satellite is about 6414 km out, above the surface, so the
            // refusal has to come from the perigee and not from the present distance.
            const State s = FromElements(7000, 0.1, 98, 10, 20, 30);
            return TCartesianElements{s.x, s.y, s.z, s.vx, s.vy, s.vz};
        }(),
        [] {
            // The perigee is 7000 * 0.908 = 6356 km, just 0.752 km below the limit.
            const State s = FromElements(7000, 0.092, 98, 10, 20, 0);
            return TCartesianElements{s.x, s.y, s.z, s.vx, s.vy, s.vz};
        }()};
    for (const TCartesianElements& c : throughTheEarth) {
        TKeplerianElements none;
        EXPECT_FALSE(CartesianToKeplerian(c, &none)) << c.x << " " << c.vx << " " << c.vy;
        EXPECT_EQ(none.elementsValid, 0);
    }

    // Nodes, perigees and anomalies past 180 degrees are included because an arc cosine alone
    // returns at most 180 and would mirror them.
    struct Case {
        double a, e, i, node, argp, m;
    } cases[] = {{7229.5, 0.0012, 98.7, 40.1, 60.5, 300.25},
                 {26560, 0.01, 55, 200, 250, 10},
                 {7000, 0.09, 30, 350, 5, 180.5}}; // perigee 6 370 km, above the poles' surface
    for (const auto& c : cases) {
        const State s = FromElements(c.a, c.e, c.i, c.node, c.argp, c.m);
        ASSERT_TRUE(CartesianToKeplerian({s.x, s.y, s.z, s.vx, s.vy, s.vz}, &k));
        EXPECT_NEAR(k.semiMajorAxis, c.a, 1e-6);
        EXPECT_NEAR(k.eccentricity, c.e, 1e-10);
        EXPECT_NEAR(k.inclination, c.i, 1e-9);
        EXPECT_NEAR(k.node, c.node, 1e-9);
        // A nearly circular orbit fixes its perigee direction poorly: at e = 0.0012 small errors
        // grow about 800 times, hence the wider limits for the perigee and the mean anomaly.
        EXPECT_NEAR(k.argumentOfPerigee, c.argp, 1e-6);
        EXPECT_NEAR(k.meanAnomaly, c.m, 1e-6);
    }
}

TEST(TBUSBulletins, BulletinSets)
{
    const State s = FromElements(7229.5, 0.0012, 98.7, 40.1, 60.5, 300.25);
    const State t = FromElements(7200.0, 0.0010, 98.6, 10.0, 20.0, 30.0);
    const std::string dir = testutil::MakeTempDir("tbus");
    for (const std::string eol : {"\r\n", "\n"}) {
        // Two bulletins in a row, then one behind an end line that stops the reading.
        const std::string text = Bulletin("alpha   2 ", "240410120000000", s, eol) +
                                 Bulletin("  Alpha2", "240410120000000", t, eol) + "NNNN" + eol +
                                 Bulletin("GAMMA", "240410120000000", t, eol);
        testutil::WriteFileText(dir + "/tbus.txt", text);
        CTBUSBulletins set;
        ASSERT_TRUE(set.LoadFromFile(dir + "/tbus.txt", true));
        ASSERT_EQ(set.GetKeplerian().size(), 2u);
        // Names are trimmed, put in capitals, and runs of blanks become one blank. The blank
        // itself counts, so "ALPHA 2" and "ALPHA2" stay two satellites.
        EXPECT_EQ(set.GetKeplerian()[0].satelliteName, "ALPHA 2");
        EXPECT_EQ(set.GetKeplerian()[1].satelliteName, "ALPHA2");
        EXPECT_NEAR(set.GetKeplerian()[0].inclination, 98.7, 1e-4);
        TKeplerianElements k;
        TCartesianElements c;
        ASSERT_TRUE(set.FindByName("alpha 2", &k, &c));
        EXPECT_NEAR(k.node, 40.1, 1e-3);
        EXPECT_NEAR(c.x, s.x, 1e-4);
        EXPECT_FALSE(set.FindByName("gamma", &k, &c));
        EXPECT_FALSE(set.FindByName("alpha 2", nullptr, &c));
    }
    CTBUSBulletins set;
    EXPECT_FALSE(set.LoadFromFile(dir + "/missing.txt", true));
    // Loading reports failure when no bulletin was read, even though the text itself was there.
    EXPECT_FALSE(set.LoadFromText("NNNN\r\n", true));
    // A bulletin without "PART IV" gives nothing.
    EXPECT_FALSE(set.LoadFromText("TBUS 1\r\nx\r\nSATELLITNAME\r\nPART I\r\n", true));
    // Not converted: the elements stay unset.
    ASSERT_TRUE(set.LoadFromText(Bulletin("BETA", "240410120000000", s, "\r\n"), false));
    EXPECT_EQ(set.GetKeplerian()[0].elementsValid, 0);
    EXPECT_NEAR(set.GetCartesian()[0].vz, s.vz, 1e-6);
}

// A bulletin whose state vector describes no orbit (here all zero) stays in the set with its
// elements invalid; the bulletins before and after it keep theirs.
TEST(TBUSBulletins, ADamagedBulletinCostsOnlyItsOwnSatellite)
{
    const State noaa18 = FromElements(7229.5, 0.0012, 98.7, 40.1, 60.5, 300.25);
    const State noaa19 = FromElements(7200.0, 0.0010, 98.6, 10.0, 20.0, 30.0);
    const State zero{0, 0, 0, 0, 0, 0};
    for (const std::string eol : {"\r\n", "\n"}) {
        const std::string text = Bulletin("NOAA 18", "240410120000000", noaa18, eol) +
                                 Bulletin("NOAA 15", "240410120000000", zero, eol) +
                                 Bulletin("NOAA 19", "240410120000000", noaa19, eol);
        CTBUSBulletins set;
        ASSERT_TRUE(set.LoadFromText(text, true));
        ASSERT_EQ(set.GetKeplerian().size(), 3u);
        // The two arrays run in parallel: an index names the same bulletin in both, so a failed
        // conversion must not drop an entry from either.
        ASSERT_EQ(set.GetCartesian().size(), 3u);
        const auto& k = set.GetKeplerian();
        EXPECT_EQ(k[0].satelliteName, "NOAA 18");
        EXPECT_EQ(k[1].satelliteName, "NOAA 15");
        EXPECT_EQ(k[2].satelliteName, "NOAA 19");
        EXPECT_EQ(k[0].elementsValid, 1);
        EXPECT_EQ(k[1].elementsValid, 0);
        EXPECT_EQ(k[2].elementsValid, 1);
        // Nothing of the damaged bulletin's elements is passed on as a number.
        for (double value : {k[1].semiMajorAxis, k[1].eccentricity, k[1].inclination, k[1].node,
                             k[1].argumentOfPerigee, k[1].meanAnomaly, k[1].trueAnomaly})
            EXPECT_EQ(value, 0.0);
        EXPECT_EQ(k[1].year, 2024) << "its epoch is read as any other";
        TKeplerianElements found;
        TCartesianElements c;
        ASSERT_TRUE(set.FindByName("NOAA 19", &found, &c));
        EXPECT_EQ(found.elementsValid, 1);
        // Rounding the velocity to six decimals can move the semi-major axis by about 1 m, so the
        // limit is far wider than in the direct conversion test.
        EXPECT_NEAR(found.semiMajorAxis, 7200.0, 1e-2);
        EXPECT_NEAR(found.inclination, 98.6, 1e-4);
        EXPECT_NEAR(found.node, 10.0, 1e-3);
        EXPECT_NEAR(c.x, noaa19.x, 1e-4);
        ASSERT_TRUE(set.FindByName("NOAA 15", &found, &c));
        // The lookup succeeds for a damaged bulletin too, so a caller has to check elementsValid
        // before using the elements.
        EXPECT_EQ(found.elementsValid, 0);
        EXPECT_EQ(c.x, 0.0);
    }
}
