// Two-line elements and SGP4 propagation.
#include "navigation/OrbitEngine.h"

#include "common/TestUtil.h"
#include "core/DateTime.h"
#include "fixtures/TwoLineElementsFixture.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <sstream>

namespace {

using fixtures::TwoLineElementFields;

// Present-day low orbiters of the kinds the station receives, plus two
// decaying orbits that take the model's low-perigee branches.
std::vector<TwoLineElementFields> SampleElementSets()
{
    // Other tests pick entries by position: index 0 is NOAA 19, index 1 is METOP-B, and the last
    // two are the decaying orbits. A new set therefore belongs before the decaying pair and after
    // the first two.
    std::vector<TwoLineElementFields> sets;
    auto add = [&](const char* name, int number, const char* designator, double epoch, double ndot,
                   const char* bstar, double incl, double node, double ecc, double argp, double ma,
                   double n) {
        TwoLineElementFields f;
        f.name = name;
        f.catalogNumber = number;
        f.designator = designator;
        f.epoch = epoch;
        f.halfFirstDerivative = ndot;
        // The drag term stays text in its column form, a sign, five digits and a signed exponent,
        // so " 77801-4" stands for 0.77801e-4. A test can then write a blank or an odd field
        // exactly as a file would hold it.
        f.bstar = bstar;
        f.inclination = incl;
        f.node = node;
        f.eccentricity = ecc;
        f.argumentOfPerigee = argp;
        f.meanAnomaly = ma;
        f.meanMotion = n;
        f.revolution = 12345;
        sets.push_back(f);
    };
    // Epochs read YYDDD.fraction: 24101.54166667 is day 101 of 2024, 10 April, at 13:00. The
    // station tests below ask for 10 and 11 April 2024, which keeps the propagation within about a
    // day and a half of these epochs.
    add("NOAA 19", 33591, "09005A", 24101.54166667, 0.00000098, " 77801-4", 99.0412, 101.2233, 0.0013377,
        246.2314, 113.7433, 14.12992018);
    add("METOP-B", 38771, "12049A", 24101.37201389, 0.00000021, " 29522-4", 98.6763, 160.4475, 0.0001844,
        78.8214, 281.3148, 14.21496542);
    add("METOP-C", 43689, "18087A", 24101.41875000, 0.00000024, " 30924-4", 98.6902, 161.3321, 0.0001492,
        82.4472, 277.6877, 14.21509331);
    add("FENGYUN 3D", 43010, "17072A", 24101.11001157, 0.00000040, " 39601-4", 98.9566, 72.8841, 0.0001896,
        94.0126, 266.1267, 14.19697851);
    add("SUOMI NPP", 37849, "11061A", 24101.51680556, 0.00000052, " 44913-4", 98.7326, 40.1102, 0.0001323,
        72.1935, 287.9377, 14.19543207);
    add("NOAA 20", 43013, "17073A", 24101.48388889, 0.00000054, " 46262-4", 98.7498, 40.8015, 0.0001187,
        83.0092, 277.1209, 14.19546911);
    // Perigee near 120 km and near 90 km.
    add("DECAY A", 90001, "24999A", 24101.50000000, 0.00123000, " 41234-3", 51.6400, 200.0000, 0.0080000,
        30.0000, 60.0000, 16.05000000);
    add("DECAY B", 90002, "24999B", 24101.50000000, 0.00523000, " 91234-3", 65.0000, 10.0000, 0.0110000,
        300.0000, 15.0000, 16.20000000);
    return sets;
}

std::string WriteElementFile(const std::vector<TwoLineElementFields>& sets, const std::string& lineEnd)
{
    std::ostringstream text;
    for (const auto& f : sets) {
        std::string name, l1, l2;
        fixtures::MakeTwoLineElements(f, &name, &l1, &l2);
        text << name << lineEnd << l1 << lineEnd << l2 << lineEnd;
    }
    const std::string path = testutil::MakeTempDir("tle") + "/elements.txt";
    testutil::WriteFileText(path, text.str());
    return path;
}

} // namespace

// The check digit is the sum over the first 68 columns modulo 10, with a digit counting as its
// value and a minus sign as 1. Here 4 x 9 + 1 = 37 gives 7, and the minus sign makes it 38, which
// gives 8.
TEST(TwoLineElements, ChecksumCountsDigitsAndMinusSigns)
{
    // Digits summing to 37: only "7" in column 69 passes.
    std::string line(68, ' ');
    line[0] = '9';
    line[1] = '9';
    line[2] = '9';
    line[3] = '9'; // 36
    line[4] = '1'; // 37
    EXPECT_TRUE(COrbitEngine::TwoLineChecksum(line + "7"));
    EXPECT_FALSE(COrbitEngine::TwoLineChecksum(line + "8"));
    line[10] = '-'; // a minus sign adds one
    EXPECT_TRUE(COrbitEngine::TwoLineChecksum(line + "8"));
    line[11] = '+'; // everything else adds nothing
    line[12] = 'A';
    EXPECT_TRUE(COrbitEngine::TwoLineChecksum(line + "8"));
    // A line of 60 characters has no column 69 to compare with, so it must fail and not be read
    // past its end.
    EXPECT_FALSE(COrbitEngine::TwoLineChecksum(line.substr(0, 60)));
}

TEST(TwoLineElements, ExponentFieldsAndEpochs)
{
    // The field has an implied decimal point before its five digits: " 12345-4" is 0.12345 x
    // 10^-4, and " 12345+1" is 0.12345 x 10 = 1.2345.
    EXPECT_DOUBLE_EQ(COrbitEngine::DecodeTLEExponent(" 12345-4"), 0.12345e-4);
    EXPECT_DOUBLE_EQ(COrbitEngine::DecodeTLEExponent("-12345-4"), -0.12345e-4);
    EXPECT_DOUBLE_EQ(COrbitEngine::DecodeTLEExponent(" 12345+1"), 1.2345);
    EXPECT_DOUBLE_EQ(COrbitEngine::DecodeTLEExponent(" 00000-0"), 0.0);
    // Text too short to be such a field decodes to zero, and so does a null pointer given to the
    // angle conversion.
    EXPECT_DOUBLE_EQ(COrbitEngine::DecodeTLEExponent("5"), 0.0);
    EXPECT_DOUBLE_EQ(COrbitEngine::DegreesTextToRadians(nullptr), 0.0);
    EXPECT_NEAR(COrbitEngine::DegreesTextToRadians(" 180.0000"), M_PI, 1e-15);

    // Months count from 0 here, so (2000, 0, 1) is 1 January 2000. The Julian day number belongs
    // to noon of that date.
    EXPECT_EQ(COrbitEngine::DayNumberOfDate(2000, 0, 1), 2451545);
    // Month 1 is February and month 2 is March: from 28 February to 1 March there are two days in
    // 2024, because of 29 February, and one in 2023.
    EXPECT_EQ(COrbitEngine::DayNumberOfDate(2024, 2, 1) - COrbitEngine::DayNumberOfDate(2024, 1, 28), 2);
    EXPECT_EQ(COrbitEngine::DayNumberOfDate(2023, 2, 1) - COrbitEngine::DayNumberOfDate(2023, 1, 28), 1);
    // Century years are leap years only when 400 divides them, which separates 2000 from 1900.
    EXPECT_TRUE(COrbitEngine::IsLeapYear(2000));
    EXPECT_FALSE(COrbitEngine::IsLeapYear(1900));
    // 24001.5 is 1 January 2024 12:00 UTC (JD 2460311.0); 57001.0 is 1 January 1957 00:00.
    EXPECT_DOUBLE_EQ(COrbitEngine::EpochToJDMinutes(24001.5), 2460311.0 * 1440.0);
    // A two-digit year of 57 or more means 19YY and a smaller one means 20YY. The pair 57 and 56
    // checks both sides of that change.
    EXPECT_DOUBLE_EQ(COrbitEngine::EpochToJDMinutes(57001.0), 2435839.5 * 1440.0);
    EXPECT_DOUBLE_EQ(COrbitEngine::EpochToJDMinutes(56001.0), 2471998.5 * 1440.0); // 2056
    // Negative angles are brought into the range from 0 to 2 pi by adding whole turns, not by
    // dropping the sign.
    EXPECT_NEAR(COrbitEngine::ReduceAngle(-0.5), 2 * M_PI - 0.5, 1e-15);
    // Truncation goes towards zero; rounding down would give -3.
    EXPECT_EQ(COrbitEngine::Truncate(-2.7), -2.0);
}

TEST(OrbitEngineSmallRoutines, ElementAgeCountsWholeDaysFromTheEpochDay)
{
    // A null record has no age, and -1 cannot be mistaken for one because the ages tested here
    // start at 0.
    EXPECT_EQ(COrbitEngine::GetElementAge(nullptr), -1);
    const CTime now = CTime::GetCurrentTime();
    TOrbitRecord record{};
    // 400 days is longer than any year, so that case always crosses a year's end and shows that
    // the count uses the year as well as the day number.
    for (int daysAgo : {0, 1, 40, 400}) {
        // The epoch's fraction of a day does not count; only its day does.
        const CTime then = now - CTimeSpan(daysAgo, 0, 0, 0);
        const int year = GetUTCYear(then);
        // Builds the YYDDD form: 10 April 2024 gives 24 x 1000 + 101 + 0.99 = 24101.99. With a
        // fraction so near the next day, an age worked out from the exact instant would usually
        // come out a day short.
        record.epoch = (year % 100) * 1000.0 + GetDayOfYear(then, false) + 0.99;
        EXPECT_EQ(COrbitEngine::GetElementAge(&record), daysAgo) << daysAgo;
    }
}

TEST(TwoLineElements, FindAndReadElementSets)
{
    auto sets = SampleElementSets();
    // The name line is 7 + 23 + 4 = 34 characters long. Searching for plain "METOP-B" must still
    // match it, and reading must pick the magnitude out of its tail.
    sets[1].name =
        std::string("METOP-B") + std::string(23, ' ') + "17.5"; // longer than 22 characters, with a magnitude
    const std::string path = WriteElementFile(sets, "\r\n");
    std::string name, l1, l2;
    EXPECT_EQ(COrbitEngine::FindTwoLineElements(path, "NOAA 20", &name, &l1, &l2), 0);
    EXPECT_EQ(name, "NOAA 20");
    // Exactly 69 characters means that the carriage return of the "\r\n" ending has been taken
    // off.
    EXPECT_EQ(l1.size(), 69u);
    // Names are compared with regard to case. The output pointers may be null when only the status
    // is wanted.
    EXPECT_EQ(COrbitEngine::FindTwoLineElements(path, "noaa 20", nullptr, nullptr, nullptr), -10);
    EXPECT_EQ(COrbitEngine::FindTwoLineElements(path, "NOAA 21", nullptr, nullptr, nullptr), -10);
    // A file that does not exist gives the same code as a name that is not in the file; only the
    // error text tells them apart.
    EXPECT_EQ(COrbitEngine::FindTwoLineElements(path + ".missing", "NOAA 20", nullptr, nullptr, nullptr),
              -10);

    TOrbitRecord record;
    ASSERT_EQ(COrbitEngine::ReadTwoLineElements(path, "METOP-B", &record), 0);
    // The flag marks elements that no engine has taken over yet; a successful LocateAtPassStart
    // clears it.
    EXPECT_EQ(record.newElements, 1);
    EXPECT_EQ(record.standardMagnitudePresent, 1);
    EXPECT_DOUBLE_EQ(record.standardMagnitude, 17.5);
    EXPECT_DOUBLE_EQ(record.epoch, 24101.37201389);
    EXPECT_NEAR(record.inclination, 98.6763 * M_PI / 180, 1e-12);
    EXPECT_DOUBLE_EQ(record.eccentricity, 0.0001844);
    // The file gives revolutions per day and the record holds radians per minute: 14.21496542 x 2
    // pi / 1440 is about 0.0620. The derivative is per day squared, so it is divided by 1440
    // twice.
    EXPECT_NEAR(record.meanMotion, 14.21496542 * 2 * M_PI / 1440, 1e-12);
    EXPECT_NEAR(record.halfFirstDerivative, 0.00000021 * 2 * M_PI / (1440.0 * 1440.0), 1e-20);
    EXPECT_DOUBLE_EQ(record.bstar, 0.29522e-4);
    EXPECT_EQ(record.elementTimeOffset, 0.0);

    // A failed read must not touch the caller's record; the 7 is a marker that would disappear if
    // it did.
    TOrbitRecord untouched;
    untouched.epoch = 7;
    EXPECT_EQ(COrbitEngine::ReadTwoLineElements(path, "nobody", &untouched), -10);
    EXPECT_EQ(untouched.epoch, 7);
}

TEST(TwoLineElements, MalformedLinesAndTruncatedFiles)
{
    const auto sets = SampleElementSets();
    std::string name, l1, l2;
    fixtures::MakeTwoLineElements(sets[0], &name, &l1, &l2);
    const std::string dir = testutil::MakeTempDir("bad");
    // The codes separate two outcomes: -30 when the name is found but a line has the wrong length,
    // line number or check digit, and -10 when the file ends before both element lines have been
    // read.
    struct Case {
        std::string text;
        int expected;
    } cases[] = {
        {name + "\n" + l1.substr(0, 68) + "\n" + l2 + "\n", -30},
        {name + "\n" + l1 + "0\n" + l2 + "\n", -30},
        {name + "\n" + l1 + "\n3" + l2.substr(1) + "\n", -30},
        {name + "\n" + l1.substr(0, 68) + (l1[68] == '9' ? "0" : "9") + "\n" + l2 + "\n", -30},
        {name + "\n", -10},
        {name + "\n" + l1 + "\n", -10},
        {"\n\n\n" + name + "\n" + l1 + "\n" + l2 + "\n", 0}, // blank lines count in steps of three
        {name + "\n" + l1 + "\n" + l2, 0},                   // LF only, no final line end
    };
    // Epoch fields that cannot be a YYDDD day: refused, never converted to whole years.
    auto withEpoch = [&](const std::string& epoch) {
        // Columns 19 to 32 hold the epoch, so each replacement has to be exactly 14 characters: 18
        // + 14 + 36 = 68, and the fresh check digit becomes column 69. With length and checksum
        // right, only the epoch itself can cause a refusal.
        std::string line = l1.substr(0, 18) + epoch + l1.substr(32, 36);
        return name + "\n" + line + fixtures::TwoLineChecksumDigit(line) + "\n" + l2 + "\n";
    };
    // The last entry is the upper edge that must still pass: day 365 of 1999, a hair before
    // midnight.
    const Case epochs[] = {{withEpoch("1.00000000e300"), -30},
                           {withEpoch("inf           "), -30},
                           {withEpoch("-0000001.00000"), -30},
                           {withEpoch("nan           "), -30},
                           {withEpoch("99365.99999999"), 0}};
    std::vector<Case> all(std::begin(cases), std::end(cases));
    all.insert(all.end(), std::begin(epochs), std::end(epochs));
    int index = 0;
    for (const auto& c : all) {
        // The index goes up while the path is built, which is why the failure message below
        // subtracts one.
        const std::string path = dir + "/case" + std::to_string(index++) + ".txt";
        testutil::WriteFileText(path, c.text);
        EXPECT_EQ(COrbitEngine::FindTwoLineElements(path, name, nullptr, nullptr, nullptr), c.expected)
            << "case " << index - 1;
    }
}

TEST(TwoLineElements, FieldsOutOfTheirColumnsAreRefusedWithTheReason)
{
    const auto sets = SampleElementSets();
    std::string name, l1, l2;
    fixtures::MakeTwoLineElements(sets[0], &name, &l1, &l2);
    // Replaces columns first to last (from 1) and mends the checksum, so only the field is wrong.
    auto edit = [](std::string line, size_t first, const std::string& text) {
        // The new text overwrites as many characters as it has, so the line keeps its 69 columns
        // and the later fields stay in place. Columns count from 1 and the string from 0, hence
        // the subtraction.
        line.replace(first - 1, text.size(), text);
        line[68] = fixtures::TwoLineChecksumDigit(line);
        return line;
    };
    struct Case {
        std::string line1, line2, reason;
    } cases[] = {
        {l1, edit(l2, 9, " 9x.0412"), "inclination (line 2, columns 9-16)"},
        {l1, edit(l2, 9, "199.0412"), "inclination (line 2, columns 9-16)"},
        {l1, edit(l2, 18, "361.0000"), "node (line 2, columns 18-25)"},
        {l1, edit(l2, 27, "00.3377"), "eccentricity (line 2, columns 27-33)"},
        {l1, edit(l2, 44, "  -1.000"), "mean anomaly"},
        {l1, edit(l2, 53, " 0.00000000"), "mean motion (line 2, columns 53-63)"},
        {l1, edit(l2, 53, " 1.00270000"), "period of 1436 minutes"},
        {l1, edit(l2, 3, "12345"), "different satellites"},
        {edit(l1, 34, " .0000x098"), l2, "first derivative"},
        {edit(l1, 54, " 778014 "), l2, "drag term (line 1, columns 54-61)"},
        {edit(l1, 45, "1.0e-005"), l2, "second derivative"},
        {edit(l1, 19, "24101.4166666x"), l2, "epoch"},
        {l1, l2.substr(0, 68) + (l2[68] == '9' ? "0" : "9"), "line 2 fails its checksum"},
    };
    const std::string dir = testutil::MakeTempDir("columns");
    int index = 0;
    for (const Case& c : cases) {
        const std::string path = dir + "/case" + std::to_string(index++) + ".txt";
        testutil::WriteFileText(path, name + "\n" + c.line1 + "\n" + c.line2 + "\n");
        TOrbitRecord record;
        // A marker value: it has to survive the refused read, so the fields must be checked before
        // anything is stored in the record.
        record.meanMotion = 7.0;
        std::string error;
        EXPECT_EQ(COrbitEngine::ReadTwoLineElements(path, name, &record, &error), -30) << c.reason;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_NE(error.find(name), std::string::npos) << error;
        EXPECT_EQ(record.meanMotion, 7.0) << "the record is left alone";
    }

    // Random bytes and a missing file: not found, saying so.
    std::string bytes(5000, '\0');
    // A fixed seed gives the same bytes on every run, so a failure can be repeated. The
    // multiplication wraps modulo 2^32, which is well defined for unsigned numbers, and the top
    // byte is taken because the low bits of such a generator repeat after short cycles.
    uint32_t x = 12345;
    for (char& c : bytes) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    testutil::WriteFileText(dir + "/random.txt", bytes);
    std::string error;
    // The record pointer may be null here too, and the reason is still written to the error
    // string.
    EXPECT_EQ(COrbitEngine::ReadTwoLineElements(dir + "/random.txt", name, nullptr, &error), -10);
    EXPECT_NE(error.find("is not in the element file"), std::string::npos) << error;
    EXPECT_EQ(COrbitEngine::ReadTwoLineElements(dir + "/none.txt", name, nullptr, &error), -10);
    EXPECT_NE(error.find("cannot be read"), std::string::npos) << error;
}

TEST(Sgp4, PositionsMatchPythonSgp4OverHalfADayEitherSide)
{
    REQUIRE_PYTHON_MODULES("sgp4.api");
    const auto sets = SampleElementSets();
    const std::string path = WriteElementFile(sets, "\r\n");
    std::ostringstream input;
    // Holds x, y, z one after another, set by set and time by time. Python prints in the same
    // order, and the comparison below relies on nothing but that order.
    std::vector<double> ours;
    const int stepMinutes = 20;
    for (const auto& f : sets) {
        std::string name, l1, l2;
        ASSERT_EQ(COrbitEngine::FindTwoLineElements(path, f.name, &name, &l1, &l2), 0);
        input << l1 << '\n' << l2 << '\n';
        TOrbitRecord record;
        ASSERT_EQ(COrbitEngine::ReadTwoLineElements(path, f.name, &record), 0);
        // A new engine for each set keeps anything derived from the previous elements out of the
        // next propagation.
        COrbitEngine engine;
        engine.TakeOverElements(&record);
        for (int t = -720; t <= 720; t += stepMinutes) {
            engine.Propagate(t);
            // The engine's positions are in earth radii; the factor turns them into the kilometres
            // that python-sgp4 returns.
            for (double p : engine.m_position)
                ours.push_back(p * 6378.137);
        }
    }
    const std::string dir = testutil::MakeTempDir("sgp4");
    testutil::WriteFileText(dir + "/sets.txt", input.str());
    // The loops mirror those above: same sets, same times, both ends included. The file ends with
    // a newline, so splitting leaves an empty last entry: 8 sets give 17 entries, and len(lines) -
    // 1 = 16 stops after the last full pair.
    const std::string script = R"PY(
import sys
from sgp4.api import Satrec, WGS72OLD
lines = open(sys.argv[1]).read().split('\n')
step = int(sys.argv[2])
for i in range(0, len(lines) - 1, 2):
    sat = Satrec.twoline2rv(lines[i], lines[i + 1], WGS72OLD)
    for t in range(-720, 721, step):
        e, r, v = sat.sgp4_tsince(float(t))
        print("%d %.6f %.6f %.6f" % (e, r[0], r[1], r[2]))
)PY";
    std::string out;
    ASSERT_EQ(testutil::RunPython(script, {dir + "/sets.txt", std::to_string(stepMinutes)}, &out), 0) << out;
    std::istringstream results(out);
    double worst = 0;
    size_t k = 0, samples = 0;
    int error;
    double x, y, z;
    std::string worstAt;
    while (results >> error >> x >> y >> z) {
        // Checked before the three reads below, so that surplus lines from Python fail the test
        // instead of indexing past the end of the vector.
        ASSERT_LT(k + 2, ours.size());
        const double d =
            std::sqrt(std::pow(ours[k] - x, 2) + std::pow(ours[k + 1] - y, 2) + std::pow(ours[k + 2] - z, 2));
        // Instants for which python-sgp4 reports an error have no position worth comparing. They
        // are left out of the maximum, but both counters still advance, or everything after them
        // would be compared with the wrong sample.
        if (error == 0 && d > worst) {
            worst = d;
            // Each set has 1440 / 20 + 1 = 73 samples, so sample 150 belongs to set 150 / 73 = 2,
            // which is METOP-C.
            worstAt = sets[samples / (1440 / stepMinutes + 1)].name;
        }
        k += 3;
        ++samples;
    }
    // The loop also ends when Python prints too little; equal counts show that every position was
    // compared.
    EXPECT_EQ(k, ours.size());
    std::printf("sgp4: %zu positions of %zu element sets, largest difference from python-sgp4 %.3f km (%s)\n",
                samples, sets.size(), worst, worstAt.c_str());
    EXPECT_LT(worst, 1.0);
}

namespace {

// C2 of Spacetrack Report No. 3 (without B*) for a record's elements, worked out
// here from the report's own formulae for perigees above 156 km.
double ReportC2(const TOrbitRecord& r)
{
    // Lengths are in earth radii and times in minutes, so the mean motion has to be in radians per
    // minute, as the record holds it. The last two constants hold only for the perigee heights
    // named above; lower orbits need others.
    const double ke = 0.0743669161, k2 = 5.41308e-4, s = 1.01222928, q0ms4 = 1.88027916e-9;
    const double n0 = r.meanMotion, e0 = r.eccentricity, theta = std::cos(r.inclination);
    const double beta0 = std::sqrt(1.0 - e0 * e0);
    // Kepler's third law gives a first semi-major axis. For NOAA 19 n0 is about 0.06165, so
    // (0.07437 / 0.06165)^(2/3) is about 1.133 earth radii, or some 7227 km.
    const double a1 = std::pow(ke / n0, 2.0 / 3.0);
    // The mean motion of an element set includes an effect of the earth's flattening. It is taken
    // out in two rounds: d1 from the first axis gives a better axis a0, and d0 from that one gives
    // the corrected mean motion and axis used from here on.
    const double d1 = 1.5 * k2 * (3 * theta * theta - 1) / (a1 * a1 * std::pow(beta0, 3));
    const double a0 = a1 * (1 - d1 / 3 - d1 * d1 - 134.0 / 81.0 * d1 * d1 * d1);
    const double d0 = 1.5 * k2 * (3 * theta * theta - 1) / (a0 * a0 * std::pow(beta0, 3));
    const double n0pp = n0 / (1 + d0), a0pp = a0 / (1 - d0);
    // Guards the range in which the constants hold. It has to be EXPECT, because ASSERT returns
    // without a value and so cannot stand in a function that returns a double.
    EXPECT_GT((a0pp * (1 - e0) - 1) * 6378.137, 156.0);
    const double xi = 1 / (a0pp - s);
    const double eta = a0pp * e0 * xi;
    // B* is left out of the product on purpose: the caller knows C1 = B* C2 and divides by this
    // result to find B*.
    return q0ms4 * std::pow(xi, 4) * n0pp * std::pow(1 - eta * eta, -3.5) *
           (a0pp * (1 + 1.5 * eta * eta + 4 * e0 * eta + e0 * eta * eta * eta) +
            1.5 * k2 * xi / (1 - eta * eta) * (-0.5 + 1.5 * theta * theta) *
                (8 + 24 * eta * eta + 3 * std::pow(eta, 4)));
}

// The element-set field of a drag term: sign, five digits of mantissa, exponent.
std::string DragTermField(double b)
{
    // Picks the exponent that puts the mantissa between 0.1 and 1, as the implied point demands:
    // 0.00038 has a logarithm of -3.42, so e = -4 + 1 = -3, the mantissa is 0.38, and the field
    // reads " 38000-3". The value must not be zero, for which there is no logarithm.
    int e = static_cast<int>(std::floor(std::log10(std::fabs(b)))) + 1;
    long mantissa = std::lround(std::fabs(b) / std::pow(10.0, e) * 1e5);
    // Rounding can carry into a sixth digit: 0.999999 rounds to 100000 with exponent 0. Dividing
    // by ten and raising the exponent gives 10000 and 1, which is the same value in five digits.
    if (mantissa >= 100000) {
        mantissa /= 10;
        ++e;
    }
    char field[40];
    // The exponent's sign has a column of its own, so the number after it is printed without one.
    // The field is eight characters wide as long as the exponent has a single digit.
    std::snprintf(field, sizeof field, "%c%05ld%c%d", b < 0 ? '-' : ' ', mantissa, e < 0 ? '-' : '+',
                  std::abs(e));
    return field;
}

} // namespace

// An element set without a drag term takes one made from the mean motion's first
// derivative: B* = (n'/2) 2/3 / (C2 n0), so that C1 = B* C2 = 2/3 (n'/2) / n0.
TEST(Sgp4, BlankDragTermIsMadeFromTheMeanMotionDerivative)
{
    // NOAA 19 orbits well above 156 km, which ReportC2 requires. Only its drag term and its
    // derivative are changed.
    auto f = SampleElementSets()[0];
    f.bstar = " 00000-0";
    f.halfFirstDerivative = 0.00002000;
    const std::string path = WriteElementFile({f}, "\n");
    TOrbitRecord blank;
    ASSERT_EQ(COrbitEngine::ReadTwoLineElements(path, f.name, &blank), 0);
    ASSERT_EQ(blank.bstar, 0.0);
    const double halfDerivative = 0.00002000 * 2 * M_PI / (1440.0 * 1440.0); // rad/min^2
    // The text field has limited digits, so the value read back is compared with a relative
    // tolerance and not for equality.
    ASSERT_NEAR(blank.halfFirstDerivative, halfDerivative, 1e-9 * halfDerivative);
    const double c2 = ReportC2(blank);
    // Matches the engine's own substitution as stated above: C1 follows from the derivative alone,
    // and dividing by C2 turns it into the B* that would have produced it.
    const double c1 = 2.0 / 3.0 * halfDerivative / blank.meanMotion;
    const double bstar = c1 / c2;
    // Of the order of the drag terms published for such orbits.
    EXPECT_GT(bstar, 1e-4);
    EXPECT_LT(bstar, 1e-2);

    // The blank set propagates exactly as the set carrying that drag term does, and
    // kilometres away from one without drag.
    const double tsince = 4320.0;
    // The record comes by value, so whatever the engine does to it, the caller's copy still serves
    // for the next variant. A failing ASSERT in here leaves only the lambda, not the test, and the
    // output array then keeps its zeros.
    auto propagate = [&](TOrbitRecord record, std::array<double, 3>* km) {
        COrbitEngine engine;
        engine.TakeOverElements(&record);
        ASSERT_EQ(engine.Propagate(tsince), 0);
        for (int i = 0; i < 3; ++i)
            (*km)[size_t(i)] = engine.m_position[i] * 6378.137;
    };
    auto distance = [](const std::array<double, 3>& a, const std::array<double, 3>& b) {
        return std::sqrt(std::pow(a[0] - b[0], 2) + std::pow(a[1] - b[1], 2) + std::pow(a[2] - b[2], 2));
    };
    std::array<double, 3> fromBlank{}, withTerm{}, withoutDrag{};
    propagate(blank, &fromBlank);
    TOrbitRecord carried = blank;
    carried.bstar = bstar;
    propagate(carried, &withTerm);
    TOrbitRecord still = blank;
    // With both the drag term and the derivative at zero there is nothing left to make a drag term
    // from, so this is the orbit without drag.
    still.halfFirstDerivative = 0;
    propagate(still, &withoutDrag);
    // The limit is a millimetre: the engine's substituted term has to equal the one worked out
    // here, not merely resemble it.
    EXPECT_LT(distance(fromBlank, withTerm), 1e-6);
    EXPECT_GT(distance(fromBlank, withoutDrag), 1.0);

    // python-sgp4, given the set with that drag term written into its field, agrees.
    REQUIRE_PYTHON_MODULES("sgp4.api");
    f.bstar = DragTermField(bstar);
    const std::string withField = WriteElementFile({f}, "\n");
    std::string l1, l2;
    ASSERT_EQ(COrbitEngine::FindTwoLineElements(withField, f.name, nullptr, &l1, &l2), 0);
    std::string out;
    ASSERT_EQ(testutil::RunPython(R"PY(
import sys
from sgp4.api import Satrec, WGS72OLD
sat = Satrec.twoline2rv(sys.argv[1], sys.argv[2], WGS72OLD)
e, r, v = sat.sgp4_tsince(float(sys.argv[3]))
print("%d %.6f %.6f %.6f" % (e, r[0], r[1], r[2]))
)PY",
                                  {l1, l2, "4320.0"}, &out),
              0)
        << out;
    std::istringstream result(out);
    int error = -1;
    std::array<double, 3> r{};
    ASSERT_TRUE(result >> error >> r[0] >> r[1] >> r[2]) << out;
    ASSERT_EQ(error, 0);
    // Looser than the comparison above because the drag term has gone through a field of five
    // digits and the propagator is a different one.
    EXPECT_LT(distance(fromBlank, r), 0.1) << f.bstar;
}

TEST(OrbitEngine, LocatesSatelliteAndAscendingNodeFromAStation)
{
    const auto sets = SampleElementSets();
    const std::string path = WriteElementFile(sets, "\r\n");
    TOrbitRecord record;
    ASSERT_EQ(COrbitEngine::ReadTwoLineElements(path, "NOAA 19", &record), 0);
    TStationRecord station;
    std::snprintf(station.height, sizeof station.height, "0.1");
    // Longitude counts positive to the west, so -10.0 is 10 degrees east. Station fields are text,
    // and the height is in kilometres.
    std::snprintf(station.westLongitude, sizeof station.westLongitude, "-10.0");
    std::snprintf(station.latitude, sizeof station.latitude, "50.0");
    TObservation obs;
    std::snprintf(obs.year, sizeof obs.year, "%4d", 2024);
    std::snprintf(obs.month, sizeof obs.month, "%2d", 4);
    std::snprintf(obs.day, sizeof obs.day, "%2d", 10);
    obs.startMinutes = 600;
    COrbitEngine engine;
    EXPECT_EQ(engine.GetSemiMajorAxisKm(), 0.0); // no elements yet
    // Without an observation the call fails before it takes the elements over: the flag still
    // reads 1 afterwards, and only the successful call sets it to 0.
    EXPECT_EQ(engine.LocateAtPassStart(station, &record, nullptr), -1);
    EXPECT_EQ(record.newElements, 1);
    ASSERT_EQ(engine.LocateAtPassStart(station, &record, &obs), 0);
    EXPECT_EQ(record.newElements, 0);
    EXPECT_GT(obs.altitude, 820);
    EXPECT_LT(obs.altitude, 880);
    EXPECT_GE(obs.westLongitude, 0.0);
    EXPECT_LT(obs.westLongitude, 360.0);
    // The ground track reaches no further than the inclination allows: 180 - 99.04 = 80.96 degrees
    // north or south.
    EXPECT_LE(std::fabs(obs.latitude), 81.5);
    EXPECT_NEAR(engine.GetSemiMajorAxisKm(), 7222.0, 30.0);

    // Raised again because engine2 has no elements of its own yet, and the successful call above
    // lowered the flag.
    record.newElements = 1;
    TAscendingNode node;
    COrbitEngine engine2;
    ASSERT_EQ(engine2.FindAscendingNode(station, &record, &obs, &node), 0);
    EXPECT_TRUE(node.found);
    // The node wanted is the first one after midnight, so it has to come within about one
    // revolution, here 102 minutes plus a minute of slack.
    EXPECT_GE(node.secondsAfterMidnight, 0.0);
    EXPECT_LT(node.secondsAfterMidnight, 102.0 * 60.0 + 60.0);
    // Nodal period of NOAA 19, about 101.9 minutes.
    EXPECT_NEAR(node.nodalPeriod, 1440.0 / 14.12992018 * 60.0, 60.0);
    // Both nodes are the first steps of a sixth of a second north of the equator.
    const auto latitudeAt = [&](double minutes) {
        TObservation at = obs;
        at.startMinutes = minutes;
        TOrbitRecord fresh = record;
        fresh.newElements = 1;
        EXPECT_EQ(COrbitEngine().LocateAtPassStart(station, &fresh, &at), 0);
        return at.latitude;
    };
    // Tests the node itself and the one a nodal period later, so a wrong period fails as surely as
    // a wrong time.
    for (const double minutes : {node.secondsAfterMidnight / 60.0,
                                 (node.secondsAfterMidnight + node.nodalPeriod) / 60.0}) {
        SCOPED_TRACE(minutes);
        EXPECT_GE(latitudeAt(minutes), 0.0);
        // 1/360 of a minute is a sixth of a second, one step of the search. One step earlier the
        // satellite must still be south of the equator, which shows the node to be the first step
        // across it.
        EXPECT_LT(latitudeAt(minutes - 1.0 / 360.0), 0.0);
    }

    // An equatorial orbit has no node: the search gives up.
    auto f = sets[0];
    f.inclination = 0;
    const std::string flat = WriteElementFile({f}, "\n");
    ASSERT_EQ(COrbitEngine::ReadTwoLineElements(flat, f.name, &record), 0);
    COrbitEngine engine3;
    // The node still holds the earlier success, so the check after this one also shows that a
    // failed search clears the found flag.
    EXPECT_EQ(engine3.FindAscendingNode(station, &record, &obs, &node), -2);
    EXPECT_FALSE(node.found);
}

// The near-earth model is the only one here: element sets of 225 minutes or more are refused,
// as python-sgp4 hands them to its deep-space model; just below the limit they propagate.
TEST(Sgp4, DeepSpaceElementSetsAreRefused)
{
    // The last two cases lie close on either side of the limit: 1440 / 6.39 is 225.4 minutes and
    // 1440 / 6.43 is 223.9.
    struct Case {
        const char* name;
        double meanMotion; // revolutions per day
        bool refused;
    } cases[] = {{"NAVSTAR", 2.00563, true},
                 {"GEO", 1.00271, true},
                 {"JUST ABOVE", 6.39, true},
                 {"JUST BELOW", 6.43, false}};
    std::vector<TwoLineElementFields> sets;
    for (const Case& c : cases) {
        TwoLineElementFields f = SampleElementSets()[0];
        f.name = c.name;
        f.inclination = 55.0;
        f.eccentricity = 0.005;
        f.meanMotion = c.meanMotion;
        sets.push_back(f);
    }
    const std::string path = WriteElementFile(sets, "\n");
    std::ostringstream lines;
    for (size_t k = 0; k < sets.size(); ++k) {
        const Case& c = cases[k];
        // Reading refuses them at once; the propagation refuses them too when the elements come
        // from elsewhere (an orbit record, a stored navigation).
        std::string error;
        EXPECT_EQ(COrbitEngine::ReadTwoLineElements(path, c.name, nullptr, &error), c.refused ? -30 : 0);
        // Compares two truth values, so the text must mention the limit for refused sets and must
        // not mention it for the accepted one.
        EXPECT_EQ(error.find("225 minutes") != std::string::npos, c.refused) << error;
        std::string name, l1, l2;
        fixtures::MakeTwoLineElements(sets[k], &name, &l1, &l2);
        TOrbitRecord record;
        // Fills the record straight from the lines without going through the file reader's
        // refusal, so that the check inside Propagate is reached.
        COrbitEngine::ParseTwoLineElements(name, l1, l2, &record);
        COrbitEngine engine;
        engine.TakeOverElements(&record);
        // A marker: a refused propagation must leave the old position alone and not write a new
        // one.
        engine.m_position[0] = 42.0;
        const int status = engine.Propagate(360.0);
        EXPECT_EQ(status, c.refused ? kPropagationDeepSpace : kPropagationOk) << c.name;
        EXPECT_EQ(engine.GetPropagationStatus(), status);
        if (c.refused) {
            EXPECT_EQ(engine.m_position[0], 42.0) << "no position is given";
            EXPECT_NE(std::string(COrbitEngine::GetPropagationErrorText(status)).find("225 minutes"),
                      std::string::npos);
            // The pass operations pass the refusal on.
            TStationRecord station;
            TObservation obs;
            std::snprintf(obs.year, sizeof obs.year, "%4d", 2024);
            std::snprintf(obs.month, sizeof obs.month, "%2d", 4);
            std::snprintf(obs.day, sizeof obs.day, "%2d", 10);
            // The flag goes up before each call because each uses a new engine, which has to take
            // the elements over before it can refuse them.
            record.newElements = 1;
            EXPECT_EQ(COrbitEngine().LocateAtPassStart(station, &record, &obs), -3);
            record.newElements = 1;
            TAscendingNode node;
            EXPECT_EQ(COrbitEngine().FindAscendingNode(station, &record, &obs, &node), -3);
            EXPECT_FALSE(node.found);
        }
        lines << l1 << '\n' << l2 << '\n';
    }
    REQUIRE_PYTHON_MODULES("sgp4.api");
    const std::string dir = testutil::MakeTempDir("deep");
    testutil::WriteFileText(dir + "/sets.txt", lines.str());
    std::string out;
    ASSERT_EQ(testutil::RunPython(R"PY(
import sys
from sgp4.api import Satrec, WGS72OLD
lines = open(sys.argv[1]).read().split('\n')
for i in range(0, len(lines) - 1, 2):
    print(Satrec.twoline2rv(lines[i], lines[i + 1], WGS72OLD).method)
)PY",
                                  {dir + "/sets.txt"}, &out),
              0)
        << out;
    std::istringstream methods(out);
    for (const Case& c : cases) {
        std::string method;
        ASSERT_TRUE(methods >> method);
        // python-sgp4 marks its deep-space model with "d" and its near-earth model with "n", so
        // its own choice confirms where the limit lies.
        EXPECT_EQ(method, c.refused ? "d" : "n") << c.name;
    }
}

// A decayed satellite gives an error, never a position inside the earth; python-sgp4 says at
// which times the same element sets have decayed.
TEST(Sgp4, DecayedSatellitesGiveErrors)
{
    auto sets = SampleElementSets();
    sets.erase(sets.begin(), sets.end() - 2); // the two decaying orbits
    // After the erase, index 1 is DECAY B. Its axis is about 1.034 earth radii, so an eccentricity
    // of 0.06 puts the perigee at 1.034 x 0.94 = 0.972, below the surface.
    TwoLineElementFields fast = sets[1];
    fast.name = "DECAY C"; // perigee below the surface from the start
    fast.eccentricity = 0.06;
    sets.push_back(fast);
    const std::string path = WriteElementFile(sets, "\n");
    std::ostringstream input;
    std::vector<int> ours;
    // Forty days in steps of six hours, both ends included, make 960 / 6 + 1 = 161 instants for
    // each set. The name and hour in the messages below are worked out from that count.
    const int hours = 24 * 40, step = 6;
    for (const auto& f : sets) {
        std::string name, l1, l2;
        ASSERT_EQ(COrbitEngine::FindTwoLineElements(path, f.name, &name, &l1, &l2), 0);
        input << l1 << '\n' << l2 << '\n';
        TOrbitRecord record;
        ASSERT_EQ(COrbitEngine::ReadTwoLineElements(path, f.name, &record), 0);
        COrbitEngine engine;
        engine.TakeOverElements(&record);
        for (int h = 0; h <= hours; h += step) {
            const int status = engine.Propagate(h * 60.0);
            ours.push_back(status);
            // An accepted position has to lie at or above one earth radius; a refused instant has
            // only its status compared.
            if (status == kPropagationOk) {
                const double r = std::sqrt(engine.m_position[0] * engine.m_position[0] +
                                           engine.m_position[1] * engine.m_position[1] +
                                           engine.m_position[2] * engine.m_position[2]);
                EXPECT_GE(r, 1.0) << f.name << " at " << h << " h";
            }
        }
    }
    // Elements that are out of range from the start.
    TOrbitRecord bad;
    ASSERT_EQ(COrbitEngine::ReadTwoLineElements(path, sets[0].name, &bad), 0);
    // The unary plus turns each lambda into a plain function pointer. Without it the three lambdas
    // would have three different types, and the braced list could not be given one.
    for (auto change :
         {+[](TOrbitRecord& r) { r.eccentricity = 1.2; }, +[](TOrbitRecord& r) { r.eccentricity = -0.1; },
          +[](TOrbitRecord& r) { r.meanMotion = 0; }}) {
        TOrbitRecord record = bad;
        change(record);
        COrbitEngine engine;
        engine.TakeOverElements(&record);
        EXPECT_EQ(engine.Propagate(0.0), kPropagationBadElements);
        // Refused elements leave the engine without an orbit, so the axis reads zero, as it does
        // before any elements are taken over.
        EXPECT_EQ(engine.GetSemiMajorAxisKm(), 0.0);
    }

    REQUIRE_PYTHON_MODULES("sgp4.api");
    const std::string dir = testutil::MakeTempDir("decay");
    testutil::WriteFileText(dir + "/sets.txt", input.str());
    std::string out;
    ASSERT_EQ(testutil::RunPython(R"PY(
import sys
from sgp4.api import Satrec, WGS72OLD
lines = open(sys.argv[1]).read().split('\n')
for i in range(0, len(lines) - 1, 2):
    sat = Satrec.twoline2rv(lines[i], lines[i + 1], WGS72OLD)
    for h in range(0, int(sys.argv[2]) + 1, int(sys.argv[3])):
        print(sat.sgp4_tsince(h * 60.0)[0])
)PY",
                                  {dir + "/sets.txt", std::to_string(hours), std::to_string(step)}, &out),
              0)
        << out;
    std::istringstream errors(out);
    int decayed = 0;
    for (size_t k = 0; k < ours.size(); ++k) {
        int error;
        ASSERT_TRUE(errors >> error);
        // Turns the flat index back into set and time: k = 165 is set 165 / 161 = 1 and step 4, so
        // "DECAY B at 24 h".
        const std::string where = sets[k / (hours / step + 1)].name + " at " +
                                  std::to_string((k % (hours / step + 1)) * step) + " h";
        // Refusals have to agree in both directions, but the kind of error need not match. Only
        // python-sgp4's code 6, a decayed satellite, is tied to a particular status below.
        EXPECT_EQ(ours[k] != kPropagationOk, error != 0) << where << ": python-sgp4 error " << error;
        if (error == 6) {
            EXPECT_EQ(ours[k], kPropagationDecayed) << where;
        }
        decayed += ours[k] != kPropagationOk;
    }
    std::printf("sgp4: %d of %zu instants of the decaying orbits refused, as python-sgp4 does\n", decayed,
                ours.size());
    // Without a single refused instant the agreement above would prove nothing about decay.
    EXPECT_GT(decayed, 0);
}

TEST(OrbitEngine, LookAnglesMatchPyorbital)
{
    REQUIRE_PYTHON_MODULES("pyorbital.orbital");
    const auto sets = SampleElementSets();
    const std::string path = WriteElementFile(sets, "\r\n");
    std::string name, l1, l2;
    // The raw lines go to pyorbital and the parsed record to the engine, so both start from the
    // same elements.
    ASSERT_EQ(COrbitEngine::FindTwoLineElements(path, "NOAA 19", &name, &l1, &l2), 0);
    TOrbitRecord record;
    ASSERT_EQ(COrbitEngine::ReadTwoLineElements(path, "NOAA 19", &record), 0);
    TStationRecord station;
    std::snprintf(station.height, sizeof station.height, "0.25");
    std::snprintf(station.westLongitude, sizeof station.westLongitude, "-10.0");
    std::snprintf(station.latitude, sizeof station.latitude, "50.0");
    TObservation obs;
    std::snprintf(obs.year, sizeof obs.year, "%4d", 2024);
    std::snprintf(obs.month, sizeof obs.month, "%2d", 4);
    std::snprintf(obs.day, sizeof obs.day, "%2d", 11);
    COrbitEngine engine;
    std::ostringstream minutes;
    std::vector<TObservation> ours;
    // Steps of seven minutes give 206 instants over the day, spread over all parts of the orbit,
    // with the satellite above and below the horizon.
    for (int minute = 0; minute < 1440; minute += 7) {
        obs.startMinutes = minute;
        // One engine serves the whole day. The first call takes the elements over and lowers the
        // flag, and the later ones go on with what the engine holds.
        ASSERT_EQ(engine.LocateAtPassStart(station, &record, &obs), 0);
        ours.push_back(obs);
        minutes << minute << '\n';
    }
    const std::string dir = testutil::MakeTempDir("look");
    testutil::WriteFileText(dir + "/minutes.txt", minutes.str());
    const char* script = R"PY(
import sys, datetime, math
from pyorbital.orbital import Orbital
orb = Orbital("NOAA 19", line1=sys.argv[2], line2=sys.argv[3])
for line in open(sys.argv[1]):
    t = datetime.datetime(2024, 4, 11) + datetime.timedelta(minutes=int(line))
    az, el = orb.get_observer_look(t, 10.0, 50.0, 0.25)
    lon, lat, alt = orb.get_lonlatalt(t)
    # pyorbital's latitude is geodetic; the engine gives the geocentric one.
    gc = math.degrees(math.atan(math.tan(math.radians(lat)) * (1 - 1 / 298.257223563) ** 2))
    print("%.6f %.6f %.6f %.6f %.3f" % (az, el, gc, lon, alt))
)PY";
    std::string out;
    ASSERT_EQ(testutil::RunPython(script, {dir + "/minutes.txt", l1, l2}, &out), 0) << out;
    std::istringstream in(out);
    double worstAngle = 0, worstPoint = 0;
    for (const auto& o : ours) {
        double az, el, lat, lon, alt;
        ASSERT_TRUE(in >> az >> el >> lat >> lon >> alt);
        // The remainder brings the difference into plus or minus 180 degrees, so 359.9 against 0.1
        // counts as 0.2 and not as 359.8.
        double dAz = std::fabs(std::remainder(o.azimuth - az, 360.0));
        // The azimuth means little near the zenith; weigh it by the cosine of the elevation.
        worstAngle = std::max({worstAngle, std::fabs(o.elevation - el), dAz * std::cos(el * M_PI / 180)});
        // The engine counts longitude to the west and pyorbital to the east, hence the change of
        // sign. The difference is weighed by the cosine of the latitude, since meridians draw
        // together towards the poles.
        double east = -o.westLongitude;
        worstPoint = std::max({worstPoint, std::fabs(o.latitude - lat),
                               std::fabs(std::remainder(east - lon, 360.0)) * std::cos(lat * M_PI / 180)});
    }
    std::printf(
        "look angles against pyorbital: %zu instants, elevation and azimuth within %.4f deg, sub-satellite "
        "point within %.4f deg\n",
        ours.size(), worstAngle, worstPoint);
    EXPECT_LT(worstAngle, 0.05);
    EXPECT_LT(worstPoint, 0.05);
}

TEST(TwoLineElements, ReadOnFromAnOpenStream)
{
    const auto sets = SampleElementSets();
    std::string name, l1, l2;
    fixtures::MakeTwoLineElements(sets[0], &name, &l1, &l2);
    const std::string path = WriteElementFile(sets, "\r\n");
    TOrbitRecord fromFile, fromStream;
    ASSERT_EQ(COrbitEngine::ReadTwoLineElements(path, name, &fromFile), 0);
    // The codes differ from those of the reader that takes a path: -1 when the name is not found,
    // -2 when a line is short or absent, and -3 when a checksum fails. The case with one junk line
    // shows that the name is looked for on every line, not on every third one.
    struct Case {
        std::string text, wanted;
        int expected;
    } cases[] = {
        {testutil::ReadFileText(path), name, 0},
        {testutil::ReadFileText(path), "NOT THERE", -1},
        {"junk\n" + name + "\n" + l1 + "\n" + l2 + "\n", name, 0},
        {name + "\n" + l1.substr(0, 60) + "\n" + l2 + "\n", name, -2},
        {name + "\n" + l1 + "\n", name, -2},
        {name + "\n" + l1 + "\n" + l2.substr(0, 68) + (l2[68] == '9' ? "0" : "9") + "\n", name, -3},
        {std::string(30, 'A') + "\n" + l1 + "\n" + l2 + "\n", std::string(30, 'A'),
         0}, // 23 characters compared
    };
    const std::string dir = testutil::MakeTempDir("stream");
    for (const Case& c : cases) {
        testutil::WriteFileText(dir + "/sets.txt", c.text);
        std::FILE* stream = std::fopen((dir + "/sets.txt").c_str(), "r");
        ASSERT_NE(stream, nullptr);
        // Emptied before each case, so that the mean motion from an earlier success cannot satisfy
        // the comparison below.
        fromStream = TOrbitRecord();
        EXPECT_EQ(COrbitEngine::ReadTwoLineElementsFromStream(stream, c.wanted, &fromStream), c.expected)
            << c.wanted;
        std::fclose(stream);
        if (c.expected == 0) {
            // Every case that succeeds carries the element lines of NOAA 19, whatever name stands
            // above them, so one reference record serves for all.
            EXPECT_EQ(fromStream.meanMotion, fromFile.meanMotion);
        }
    }
    // A null stream is answered like a name that is not found, without being read.
    EXPECT_EQ(COrbitEngine::ReadTwoLineElementsFromStream(nullptr, name, &fromStream), -1);
}

TEST(OrbitEngine, SunAtThePassStartMatchesPyorbital)
{
    REQUIRE_PYTHON_MODULES("pyorbital.astronomy");
    const std::string path = WriteElementFile(SampleElementSets(), "\n");
    TOrbitRecord record;
    ASSERT_EQ(COrbitEngine::ReadTwoLineElements(path, "NOAA 19", &record), 0);
    TStationRecord station;
    std::snprintf(station.height, sizeof station.height, "0.1");
    std::snprintf(station.westLongitude, sizeof station.westLongitude, "-10.0");
    std::snprintf(station.latitude, sizeof station.latitude, "50.0");
    TObservation obs;
    std::snprintf(obs.year, sizeof obs.year, "%4d", 2024);
    std::snprintf(obs.month, sizeof obs.month, "%2d", 4);
    std::snprintf(obs.day, sizeof obs.day, "%2d", 11);
    COrbitEngine engine;
    std::vector<TObservation> ours;
    // The same three minutes are written into the Python script below, and results are matched by
    // position, so both lists have to change together.
    for (int minute : {300, 660, 1000}) {
        obs.startMinutes = minute;
        // The sun's place comes back in the satellite's fields: elevation and azimuth as usual,
        // its declination as the latitude, and its distance in millions of kilometres as the
        // altitude.
        ASSERT_EQ(engine.LocateSunAtPassStart(station, &record, &obs), 0);
        ours.push_back(obs);
    }
    std::string out;
    ASSERT_EQ(testutil::RunPython(R"PY(
import datetime, math
from pyorbital import astronomy
for minute in (300, 660, 1000):
    t = datetime.datetime(2024, 4, 11) + datetime.timedelta(minutes=minute)
    alt, az = astronomy.get_alt_az(t, 10.0, 50.0)
    ra, dec = astronomy.sun_ra_dec(t)
    print(math.degrees(alt), math.degrees(az) % 360, math.degrees(dec))
)PY",
                                  {}, &out),
              0)
        << out;
    std::istringstream in(out);
    for (const TObservation& o : ours) {
        double el, az, dec;
        ASSERT_TRUE(in >> el >> az >> dec);
        EXPECT_NEAR(o.elevation, el, 0.5);
        // Taken as a remainder so that azimuths on either side of north compare as close.
        EXPECT_NEAR(std::remainder(o.azimuth - az, 360.0), 0.0, 0.5);
        EXPECT_NEAR(o.latitude, dec, 0.5);
        // 150 million km, to the nearest million below.
        EXPECT_GE(o.altitude, 148);
        EXPECT_LE(o.altitude, 151);
    }
}

TEST(OrbitEngineSmallRoutines, RotationsAndNameFields)
{
    double v[3] = {1, 0, 0};
    // A positive angle turns x towards y, and about the x axis y towards z. The vector is changed
    // in place, so the second rotation starts from the result of the first.
    COrbitEngine::RotateAboutZ(v, M_PI / 2);
    EXPECT_NEAR(v[0], 0, 1e-15);
    EXPECT_NEAR(v[1], 1, 1e-15);
    COrbitEngine::RotateAboutX(v, M_PI / 2);
    EXPECT_NEAR(v[1], 0, 1e-15);
    EXPECT_NEAR(v[2], 1, 1e-15);
    char name[12] = "NOAA 19   ";
    // Every blank becomes a string end, the inner one as well, so the buffer then holds "NOAA" at
    // offset 0 and "19" at offset 5.
    COrbitEngine::BlanksToStringEnds(name, sizeof name);
    EXPECT_STREQ(name, "NOAA");
    EXPECT_STREQ(name + 5, "19");
    const char fields[8] = {'\0', '\0', 'A', 'B', '\0'};
    EXPECT_STREQ(COrbitEngine::SkipLeadingStringEnds(fields, sizeof fields), "AB");
    // When nothing but string ends lies within the given length, the result is the position just
    // past it. The search must not run on to the "A" that follows.
    EXPECT_EQ(COrbitEngine::SkipLeadingStringEnds(fields, 1), fields + 1);
}
