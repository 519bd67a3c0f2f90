// Points text files: the line form, the import's rules and the round trip.
#include "common/TestUtil.h"
#include "overlays/FeatureOverlay.h"

#include <cmath>
#include <gtest/gtest.h>

namespace {

// The longitude is given in degrees East, as points hold it. The text form counts West as
// positive, so the sign flips between these arguments and the lines in the file.
CFeaturePoint Point(bool enabled, double lat, double lon, const std::string& title)
{
    CFeaturePoint p;
    p.m_enabled = enabled;
    p.m_latitude = lat;
    p.m_longitude = lon;
    p.m_title = title;
    return p;
}

TEST(FeatureText, LineFormAndParsingRules)
{
    EXPECT_EQ(Point(true, 51.5, -0.25, "Home").FormatCsvLine(), "1, 51.5000, 0.2500, \"Home\"\r\n");
    // Values outside the valid range are written like others, sign change included: -400 comes out
    // as 400.0000.
    EXPECT_EQ(Point(false, 400, -400, "").FormatCsvLine(), "0, 400.0000, 400.0000, \"\"\r\n");

    // Refused lines have expected values as well: the point must end up disabled, at 400 and -400,
    // with an empty title.
    struct Case {
        const char* line;
        bool parses;
        bool enabled;
        double lat, lon; // lon in degrees East
        const char* title;
    } cases[] = {
        {"1, 51.5000, 0.2500, \"Home\"", true, true, 51.5, -0.25, "Home"},
        {"1, 95.0, 10.0, \"Far\"", true, false, 95, -10, "Far"}, // latitude past 90: kept, disabled
        {"1, 10, 200, \"West\"", true, true, 10, -200, "West"},  // 200 °W is -200 °E, within 360
        {"1, 10, -400, \"East\"", true, false, 10, 400, "East"}, // past 360: disabled (and no position)
        {"1, 400, 10, x", true, false, 400, -10, "x"},           // no position: the import skips it
        {"1, 10, 20, \"a, b\"", true, true, 10, -20, "a, b"},    // a quoted comma stays in the label
        {"1, 10, 20, \"say \"\"hi\"\"\"", true, true, 10, -20, "say \"hi\""}, // doubled quotes are one
        {"1, 10, 20,  plain , rest", true, true, 10, -20, "plain"}, // unquoted: cut at the comma, trimmed
        {"\"Show\", \"Lat\"", false, false, 400, -400, ""},         // no digit: the header line
        {"1; 2; 3", false, false, 400, -400, ""},                   // no comma
        {"", false, false, 400, -400, ""},
    };
    for (const Case& c : cases) {
        // Each line gets a fresh point, because a line without a label leaves the title already
        // there.
        CFeaturePoint p;
        EXPECT_EQ(p.ParseCsvLine(c.line), c.parses) << c.line;
        EXPECT_EQ(p.m_enabled, c.enabled) << c.line;
        EXPECT_DOUBLE_EQ(p.m_latitude, c.lat) << c.line;
        EXPECT_DOUBLE_EQ(p.m_longitude, c.lon) << c.line;
        EXPECT_EQ(p.m_title, c.title) << c.line;
    }
}

TEST(FeatureText, ImportKeepsTitlesSkipsBadLinesAndReadsBothCodings)
{
    const std::string dir = testutil::MakeTempDir("csv");
    const std::string path = dir + "/points.csv";
    // The sample mixes a byte order mark, a header, a blank line, both line endings and two text
    // codings, so each rule is met within one import.
    testutil::WriteFileText(path,
                            "\xEF\xBB\xBF\"Show\", \"Lat (\xC2\xB0N)\", \"Lon (\xC2\xB0W)\", \"Label\"\n"
                            "\n"
                            "1, 52, 1, A\r\n"
                            "1, 50.0, 4.0\r\n"    // no third comma: keeps A
                            "1, 500, 10, far\r\n" // no position
                            "0, -33.5, -151.25, \"Caf\xC3\xA9\"\r\n"
                            "1, 12, 13, Caf\xE9\n" // code page 1252
                            "garbage\n"
                            "1, 1, 2"); // no line end at the end
    CFeatureOverlay feature;
    feature.m_type = CFeatureOverlay::typeTrack;
    // An existing point shows that importing appends to the list rather than replacing it.
    feature.m_points.push_back(Point(true, 1, 1, "kept"));
    // Five lines count: the two at latitudes 52 and 50, the two spellings of Café, and the last
    // one. The header, the blank line, the point without a position and "garbage" add nothing.
    ASSERT_EQ(feature.ImportPointsFromCsv(path), 5);
    ASSERT_EQ(feature.m_points.size(), 6u);
    EXPECT_EQ(feature.m_points[0].m_title, "kept");
    EXPECT_EQ(feature.m_points[1].m_title, "A");
    EXPECT_EQ(feature.m_points[2].m_title, "A");
    EXPECT_DOUBLE_EQ(feature.m_points[2].m_longitude, -4.0);
    EXPECT_EQ(feature.m_points[3].m_title, "Caf\xC3\xA9");
    EXPECT_FALSE(feature.m_points[3].m_enabled);
    // The file's -151.25 West is 151.25 East.
    EXPECT_DOUBLE_EQ(feature.m_points[3].m_longitude, 151.25);
    // A lone E9 byte is not valid UTF-8, so this line is read as code page 1252. It yields the
    // same title as the UTF-8 line before it, which shows that one file may hold both.
    EXPECT_EQ(feature.m_points[4].m_title, "Caf\xC3\xA9");
    // "garbage" reset the point, so the last line has no title.
    EXPECT_EQ(feature.m_points[5].m_title, "");
    EXPECT_EQ(feature.m_type, CFeatureOverlay::typeTrack);
    // A missing file gives 0, the same result as a file without usable lines.
    EXPECT_EQ(feature.ImportPointsFromCsv(dir + "/missing.csv"), 0);
}

TEST(FeatureText, ExportAndImportRoundTripExactly)
{
    CFeatureOverlay feature;
    // The titles cover what quoting and coding must preserve: outer spaces, quotes, a comma, and a
    // character that code page 1252 lacks. The numbers include many decimals, a tiny value and a
    // longitude close to the limit of 360.
    feature.m_points = {Point(true, 51.5, -0.25, "Home"),
                        Point(false, -33.123456789012, 151.987654321098, " spaced \"quoted\", comma "),
                        Point(true, 89.9999999, -179.0000001, "Caf\xC3\xA9 \xE2\x82\xAC \xE6\x97\xA5"),
                        Point(true, 1e-9, 359.5, "")};
    const std::string dir = testutil::MakeTempDir("csvrt");
    const std::string path = dir + "/out.csv";
    // Existing text in the file must be replaced, so the header has to be the first thing read
    // back.
    testutil::WriteFileText(path, "old");
    ASSERT_TRUE(feature.ExportPointsToCsv(path));
    const std::string text = testutil::ReadFileText(path);
    EXPECT_EQ(text.substr(0, text.find('\n') + 1),
              "\"Show\", \"Lat (\xC2\xB0N)\", \"Lon (\xC2\xB0W)\", \"Label\"\r\n");
    // The line break at the start of the searched text proves that the point begins a line of its
    // own.
    EXPECT_NE(text.find("\r\n1, 51.5000, 0.2500, \"Home\"\r\n"), std::string::npos);
    CFeatureOverlay back;
    // This stops the test on a wrong count, because the loop below indexes both lists together.
    ASSERT_EQ(back.ImportPointsFromCsv(path), 4);
    for (size_t i = 0; i < feature.m_points.size(); ++i) {
        const CFeaturePoint& a = feature.m_points[i];
        const CFeaturePoint& b = back.m_points[i];
        EXPECT_EQ(a.m_enabled, b.m_enabled) << i;
        EXPECT_NEAR(a.m_latitude, b.m_latitude, 1e-6) << i;
        EXPECT_NEAR(a.m_longitude, b.m_longitude, 1e-6) << i;
        // Four decimals are only the short form: they would turn 151.987654321098 into 151.9877
        // and 1e-9 into 0, so the export has to write more digits where a value needs them.
        EXPECT_EQ(a.m_latitude, b.m_latitude) << i << " (every digit kept)";
        EXPECT_EQ(a.m_longitude, b.m_longitude) << i;
        EXPECT_EQ(a.m_title, b.m_title) << i;
    }
    // A folder that cannot be written fails and says so.
    EXPECT_FALSE(feature.ExportPointsToCsv(dir + "/missing/out.csv"));
}

} // namespace
