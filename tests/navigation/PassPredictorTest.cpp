// Passes over a station against pyorbital's get_next_passes, and the predictor's own rules:
// windows, minimum duration, latitude band, direction codes.
#include "common/TestUtil.h"
#include "fixtures/TwoLineElementsFixture.h"
#include "navigation/OrbitEngine.h"

#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <sstream>

namespace {

// Checks predicted satellite passes over one station, first against pyorbital and then against the
// predictor's own rules. Orbital fields are turned into two-line element text, the engine parses
// that text into a record, and Predict runs a new engine on the record for 10 April 2024.
// Pyorbital reads the same two lines, so both sides start from the same input. The second test
// edits one record step after step, so its later steps rely on the window values left by the
// earlier ones.
struct ElementSet {
    std::string name, line1, line2;
    TOrbitRecord record;
};

ElementSet MakeSet(const fixtures::TwoLineElementFields& f)
{
    ElementSet s;
    fixtures::MakeTwoLineElements(f, &s.name, &s.line1, &s.line2);
    COrbitEngine::ParseTwoLineElements(s.name, s.line1, s.line2, &s.record);
    // All day, as the satellite settings give it.
    s.record.windowFirst[0] = 0;
    s.record.windowLast[0] = 1439;
    // Equal first and last minutes make the second window absent, so only the first one counts.
    s.record.windowFirst[1] = s.record.windowLast[1] = 1439;
    return s;
}

// NOAA 19, a Metop-like morning orbit and a low station-like orbit of 51.6 degrees.
std::vector<ElementSet> ThreeSets()
{
    // The epoch is a two-digit year and a day of the year with its fraction: 24100.5 is noon on 9
    // April 2024, half a day before the predicted day begins.
    fixtures::TwoLineElementFields metop = fixtures::Noaa19Elements(24100.5);
    metop.name = "METOP-B";
    metop.catalogNumber = 38771;
    metop.designator = "12049A";
    metop.inclination = 98.6892;
    metop.node = 160.4117;
    metop.eccentricity = 0.0001731;
    metop.argumentOfPerigee = 91.6127;
    metop.meanAnomaly = 268.5224;
    metop.meanMotion = 14.21482412;
    metop.bstar = " 20351-3";
    fixtures::TwoLineElementFields low = fixtures::Noaa19Elements(24100.75);
    low.name = "LOW ORBIT";
    low.catalogNumber = 25544;
    low.designator = "98067A";
    low.inclination = 51.6416;
    low.node = 247.4627;
    low.eccentricity = 0.0006703;
    low.argumentOfPerigee = 130.5360;
    low.meanAnomaly = 325.0288;
    low.meanMotion = 15.49815308;
    low.halfFirstDerivative = 0.00016717;
    low.bstar = " 10270-3";
    return {MakeSet(fixtures::Noaa19Elements(24101.41666667)), MakeSet(metop), MakeSet(low)};
}

TPassPredictionRequest Station()
{
    TPassPredictionRequest r;
    std::snprintf(r.station.height, sizeof r.station.height, "0.05");
    // Longitude counts positive to the west here, so 1.5 is the same place as the -1.5 handed to
    // pyorbital.
    std::snprintf(r.station.westLongitude, sizeof r.station.westLongitude, "1.5");
    std::snprintf(r.station.latitude, sizeof r.station.latitude, "52.2");
    return r;
}

TObservation PassDate()
{
    TObservation date;
    std::snprintf(date.year, sizeof date.year, "%4d", 2024);
    std::snprintf(date.month, sizeof date.month, "%2d", 4);
    std::snprintf(date.day, sizeof date.day, "%2d", 10);
    return date;
}

// Gives the engine a full-size array to fill, then cuts it to the returned count. A negative
// result is an error code: it leaves the list empty and reaches the caller unchanged.
int Predict(ElementSet& set, const TPassPredictionRequest& request, std::vector<TPredictedPass>* out)
{
    out->assign(kMaxPredictedPasses, TPredictedPass());
    TObservation date = PassDate();
    COrbitEngine engine;
    const int n = engine.PredictPasses(request, &set.record, &date, out->data());
    out->resize(std::max(n, 0));
    return n;
}

} // namespace

TEST(PassPredictor, AgreesWithPyorbitalOverADay)
{
    REQUIRE_PYTHON_MODULES("pyorbital.orbital");
    std::vector<ElementSet> sets = ThreeSets();
    const std::string dir = testutil::MakeTempDir("passes");
    std::ostringstream input;
    for (const ElementSet& s : sets)
        input << s.line1 << '\n' << s.line2 << '\n';
    testutil::WriteFileText(dir + "/elements.txt", input.str());
    const char* script = R"PY(
import sys, datetime
from pyorbital.orbital import Orbital
lines = open(sys.argv[1]).read().split('\n')
start = datetime.datetime(2024, 4, 10)
for k in range(3):
    orb = Orbital("set%d" % k, line1=lines[2 * k], line2=lines[2 * k + 1])
    for rise, fall, top in orb.get_next_passes(start, 24, -1.5, 52.2, 0.05, horizon=0):
        print(k, (rise - start).total_seconds(), (fall - start).total_seconds())
)PY";
    std::string out;
    ASSERT_EQ(testutil::RunPython(script, {dir + "/elements.txt"}, &out), 0) << out;

    std::vector<std::vector<TPredictedPass>> ours(3);
    for (int k = 0; k < 3; ++k)
        ASSERT_GT(Predict(sets[k], Station(), &ours[k]), 3) << k;

    std::istringstream in(out);
    int k, compared = 0;
    double rise, set, worst = 0;
    std::vector<int> matched(3, 0);
    // The script prints seconds from midnight while predicted times are minutes, hence the factor
    // 60 in the comparisons.
    while (in >> k >> rise >> set) {
        // A pass cut by the ends of the day is reported differently by the two.
        if (rise < 600 || set > 86400 - 600)
            continue;
        // Pairs passes whose rises lie within two minutes. Successive passes of one satellite are
        // roughly an orbit apart, about 90 minutes or more here, so two candidates cannot both
        // fit.
        const TPredictedPass* found = nullptr;
        for (const TPredictedPass& p : ours[k])
            if (std::fabs(p.rise * 60 - rise) < 120)
                found = &p;
        ASSERT_TRUE(found) << "set " << k << " pass rising at " << rise << " s";
        worst = std::max({worst, std::fabs(found->rise * 60 - rise), std::fabs(found->set * 60 - set)});
        EXPECT_NEAR(found->rise * 60, rise, 10.0) << k;
        EXPECT_NEAR(found->set * 60, set, 10.0) << k;
        ++matched[k];
        ++compared;
    }
    for (k = 0; k < 3; ++k) {
        // The loop above finds passes the predictor lacks; this count finds extra ones. It applies
        // the same ten-minute margins, so cut passes drop out on both sides.
        int inside = 0;
        for (const TPredictedPass& p : ours[k])
            inside += p.rise * 60 >= 600 && p.set * 60 <= 86400 - 600;
        EXPECT_EQ(inside, matched[k]) << "set " << k << ": passes pyorbital does not have";
    }
    std::printf("%d passes of three element sets against pyorbital: rise and set within %.1f s\n", compared,
                worst);
}

TEST(PassPredictor, WindowsDurationBandAndDirection)
{
    ElementSet noaa = ThreeSets()[0];
    std::vector<TPredictedPass> all, passes;
    const int n = Predict(noaa, Station(), &all);
    // Keeps the loop below from passing on an empty list; n is also the yardstick for the day
    // counts further down.
    ASSERT_GE(n, 4);
    for (const TPredictedPass& p : all) {
        EXPECT_LT(p.rise, p.culmination);
        EXPECT_LT(p.culmination, p.set);
        EXPECT_GE(p.culminationElevation, 0.0);
        // Bit 0 says the rise lies north of the set.
        EXPECT_EQ((p.directionCode & 1) != 0, p.riseLatitude > p.setLatitude);
        // Bit 1 marks a culmination on the eastern side, azimuth 10 to 169.
        EXPECT_EQ((p.directionCode & 2) != 0, p.culminationAzimuth >= 10 && p.culminationAzimuth <= 169);
        // A range of 8 to 15 means bit 3 is set in each predicted code.
        EXPECT_GE(p.directionCode, 8);
        EXPECT_LE(p.directionCode, 15);
    }

    // Only the morning window.
    noaa.record.windowFirst[0] = 0;
    // Minute 719 is 11:59; the check allows a rise up to minute 720.
    noaa.record.windowLast[0] = 719;
    Predict(noaa, Station(), &passes);
    for (const TPredictedPass& p : passes)
        EXPECT_LE(p.rise, 720);
    EXPECT_LT(passes.size(), all.size());
    // A window whose first minute equals its last, or is negative, is absent.
    noaa.record.windowFirst[0] = noaa.record.windowLast[0] = 600;
    EXPECT_EQ(Predict(noaa, Station(), &passes), 0);
    noaa.record.windowFirst[0] = -1;
    noaa.record.windowLast[0] = 1439;
    EXPECT_EQ(Predict(noaa, Station(), &passes), 0);
    // The last minute is still 1439 from the step above, so this restores the all-day window for
    // the remaining steps.
    noaa.record.windowFirst[0] = 0;

    TPassPredictionRequest request = Station();
    // The unit is a tenth of a minute, whereas rise and set are in whole minutes with fractions.
    request.minimumDuration = 120; // 12 minutes
    Predict(noaa, request, &passes);
    for (const TPredictedPass& p : passes)
        EXPECT_GE(p.set - p.rise, 12.0);
    EXPECT_LT(passes.size(), all.size());

    // A band the track never enters for a minute.
    request = Station();
    request.bandSouth = 89.5;
    EXPECT_EQ(Predict(noaa, request, &passes), 0);
    // Only southbound passes.
    request = Station();
    request.acceptNorthbound = false;
    Predict(noaa, request, &passes);
    // Without this, a predictor that rejected everything would pass the loop.
    ASSERT_FALSE(passes.empty());
    for (const TPredictedPass& p : passes)
        EXPECT_EQ(p.directionCode & 1, 1);
    // Two days find about twice the passes; an out-of-range day count is one day.
    request = Station();
    request.days = 2;
    // The second day may hold one pass fewer than the first, hence 2n - 1.
    EXPECT_GE(Predict(noaa, request, &passes), 2 * n - 1);
    request.days = 9;
    EXPECT_EQ(Predict(noaa, request, &passes), n);

    // Elements that cannot be propagated.
    ElementSet deep = ThreeSets()[0];
    // NOAA 19 makes about 14 revolutions a day, so this leaves about one, far slower than a low
    // orbit. The result is an error code, not a count of zero.
    deep.record.meanMotion /= 14;
    EXPECT_EQ(Predict(deep, Station(), &passes), -3);
}
