// The map options manager's parameter panel: lists, parameters per
// projection, descriptions, refresh in both modes and the field checks.
#include "overlays/MapOptionParameters.h"

#include "navigation/CartographicNavigation.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace {

using P = CMapOptionParameters;

// Both lists are compared whole, because the position of a code is what the two lookups translate:
// ProjectionIndexOfCode goes from code to position, SpheroidCodeOfIndex from position to code.
TEST(MapOptionParameters, ListsInTheirOrder)
{
    EXPECT_EQ(P::GetProjectionCodes(),
              (std::vector<int>{3, 12, 17, 13, 27, 11, 4, 5, 18, 25, 14, 6, 7, 21, 16, 10, 19, 28, 29}));
    EXPECT_EQ(P::GetSpheroidCodes(), (std::vector<int>{9,  14, 2,  20, 0,  1,  6,  24, 22, 23, 25,
                                                        21, 8,  26, 27, 16, 28, 4,  3,  15, 11, 17,
                                                        18, 10, 13, 29, 19, 30, 7,  5,  12}));
    // Every earth model of the navigation once, every projection named by it.
    std::vector<int> spheroids = P::GetSpheroidCodes();
    std::sort(spheroids.begin(), spheroids.end());
    for (int i = 0; i < 31; ++i)
        EXPECT_EQ(spheroids[size_t(i)], i);
    for (int code : P::GetProjectionCodes())
        EXPECT_NE(CCartographicNavigation::GetProjectionNameOfCode(code), "Unknown") << code;
    // Code 6 is the twelfth entry, hence 11 counted from zero; code 1 is not in the list and gives
    // -1. Among the 31 earth models the last valid position is 30, so 31 is the first one out of
    // range.
    EXPECT_EQ(P::ProjectionIndexOfCode(6), 11);
    EXPECT_EQ(P::ProjectionIndexOfCode(1), -1);
    EXPECT_EQ(P::SpheroidCodeOfIndex(26), 19);
    EXPECT_EQ(P::SpheroidCodeOfIndex(31), -1);
}

// Each row says which controls a projection leaves open. Refresh is held to two effects: the
// control is enabled or not, and a parameter the projection does not use is put back to a neutral
// value in the navigation itself, not only greyed out in the panel.
TEST(MapOptionParameters, ParametersEachProjectionUses)
{
    struct Row {
        int code;
        bool earth, latitude, offsets, parallels;
        const char* latitudeLabel;
    };
    const Row rows[] = {
        {3, true, true, false, true, "Origin latitude:"},      {4, true, true, false, true, "Origin latitude:"},
        {5, true, true, true, false, "Truescale latitude:"},   {6, true, true, true, false, "Truescale latitude:"},
        {7, true, true, false, false, "Origin latitude:"},     {10, false, true, false, false, "Origin latitude:"},
        {11, false, true, false, false, "Origin latitude:"},   {12, false, true, false, false, "Origin latitude:"},
        {13, false, true, false, false, "Origin latitude:"},   {14, false, true, false, false, "Origin latitude:"},
        {16, false, false, true, false, "Origin latitude:"},   {17, false, true, true, false, "Truescale latitude:"},
        {18, false, false, true, false, "Origin latitude:"},   {19, false, true, true, false, "Origin latitude:"},
        {21, false, false, true, false, "Origin latitude:"},   {25, false, false, true, false, "Origin latitude:"},
        {27, false, false, true, false, "Origin latitude:"},   {28, false, false, true, false, "Origin latitude:"},
        {29, false, false, true, false, "Origin latitude:"},
    };
    // Keeps the table in step with the manager's list: a projection added there without a row here
    // fails.
    EXPECT_EQ(std::size(rows), P::GetProjectionCodes().size());
    for (const Row& r : rows) {
        SCOPED_TRACE(r.code);
        CCartographicNavigation n;
        n.m_projectionCode = r.code;
        // The parameters start away from their neutral values, since a reset could not be told
        // from an untouched field otherwise.
        n.m_spheroidCode = 12;
        n.m_originLatitude = 40;
        n.m_falseEasting = 7;
        n.m_firstParallel = 30;
        n.m_secondParallel = 50;
        int32_t centre = 0;
        // The three flags are easy mode, a newly chosen projection and a known station, all off
        // here. With no station in play the callback for moving the map can be null.
        const P::TPanel panel = P::Refresh(n, centre, false, false, false, 0, 0, nullptr);
        EXPECT_EQ(panel.spheroidEnabled, r.earth);
        // Model 12 survives only where the projection takes an earth model; elsewhere Refresh
        // writes 19 into the navigation.
        EXPECT_EQ(n.m_spheroidCode, r.earth ? 12 : 19);
        EXPECT_EQ(panel.latitudeEnabled, r.latitude);
        EXPECT_EQ(n.m_originLatitude, r.latitude ? 40 : 0);
        EXPECT_TRUE(panel.longitudeEnabled);
        EXPECT_EQ(panel.falseEastingEnabled, r.offsets);
        EXPECT_EQ(panel.falseNorthingEnabled, r.offsets);
        EXPECT_EQ(n.m_falseEasting, r.offsets ? 7 : 0);
        EXPECT_EQ(panel.parallelsEnabled, r.parallels);
        EXPECT_EQ(n.m_secondParallel, r.parallels ? 50 : 0);
        EXPECT_EQ(panel.latitudeLabel, r.latitudeLabel);
        EXPECT_EQ(panel.longitudeLabel, "Central meridian:");
        EXPECT_FALSE(panel.centreOnStationEnabled);
        EXPECT_NE(panel.description, "No description available.");
    }
}

// A description is a chain of paragraphs: notes on filling in parameters first, then the
// properties of the projection. Easy mode drops the notes, as code 4 shows with and without
// parallelNote.
TEST(MapOptionParameters, DescriptionTexts)
{
    // The bytes C2 B0 are the degree sign in UTF-8, so the text is compared in that encoding.
    const std::string falseNote = "Offset type false northings (-ve to move map northwards, and 90 to 110km = "
                                  "approximately 1\xC2\xB0) are required if centre of map is not to be at either "
                                  "pole or the equator.\r\n\r\n";
    const std::string parallelNote = "Standard parallels must be on the same side of the equator.\r\n\r\n";
    const std::string conic = "Conic - In polar aspect all parallels are concentric arcs of circle, all meridians "
                              "are straight lines perpendicular to every parallel.";
    const std::string conformal = "Conformal - Locally preserved angles, shape (area) may not be preserved. Most "
                                  "important for navigational purposes.";
    const std::string planar = "Planar - Shows true directions from central point.";
    const std::string azimuthal = "Azimuthal - Shows true directions and true scale from central point.";
    struct Case {
        int code;
        bool easy;
        std::string text;
    };
    const Case cases[] = {
        {4, false, parallelNote + conic + "\r\n\r\n" + conformal},
        {4, true, conic + "\r\n\r\n" + conformal},
        {6, false,
         falseNote + azimuthal + "\r\n\r\n" + conformal + "\r\n\r\nCircle-preserving - Shows at most a hemisphere."},
        {13, true,
         planar + "\r\n\r\nGeodesic (= Great Circle, = shortest distance path between two points) lines anywhere on "
                  "projection are straight lines.\r\n\r\nShows less than one hemisphere."},
        {28, false, falseNote + "Neither conformal nor equal-area."},
        {21, true, "Pseudo-cylindrical compromise."},
        {1, false, "No description available."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(P::GetDescription(c.code, c.easy), c.text);
    }
    const std::string mercator = P::GetDescription(5, true);
    EXPECT_NE(mercator.find("are Loxodromes (= Rhumb line, = constant bearing path between two points).\r\n\r\n"
                            "Only possible conformal cylindrical projection."),
              std::string::npos);
}

// The steps share one navigation and build on what the last one left in it, so their order
// matters. The fourth argument is true where a projection has just been chosen, which makes
// Refresh fill in starting values as well as lock controls.
TEST(MapOptionParameters, ChoosingAProjection)
{
    CCartographicNavigation n;
    int32_t centre = 1;
    n.m_projectionCode = 14; // Orthographic
    n.m_spheroidCode = 12;
    P::TPanel panel = P::Refresh(n, centre, false, true, false, 0, 0, nullptr);
    EXPECT_EQ(n.m_spheroidCode, 19);
    EXPECT_FALSE(panel.spheroidEnabled);
    EXPECT_EQ(centre, 0) << "centre on station applies only in easy mode";

    n.m_projectionCode = 5;
    n.m_spheroidCode = 3;
    P::Refresh(n, centre, false, true, false, 0, 0, nullptr);
    EXPECT_EQ(n.m_spheroidCode, 3);

    // A newly chosen conic gets both standard parallels at the origin latitude, here 48, and its
    // false offsets are cleared because code 4 does not use them.
    n.m_projectionCode = 4;
    n.m_originLatitude = 48;
    n.m_falseEasting = n.m_falseNorthing = 100;
    panel = P::Refresh(n, centre, false, true, false, 0, 0, nullptr);
    EXPECT_EQ(n.m_firstParallel, 48);
    EXPECT_EQ(n.m_secondParallel, 48);
    EXPECT_EQ(n.m_falseEasting, 0);
    EXPECT_EQ(n.m_falseNorthing, 0);
    EXPECT_EQ(panel.parallel1, "48.0000");

    // The navigation counts longitudes positive to the East while the panel counts West, so -10 is
    // shown with its sign turned.
    n.m_centralMeridian = -10;
    panel = P::Refresh(n, centre, false, false, false, 0, 0, nullptr);
    EXPECT_EQ(panel.longitude, "10.0000") << "shown in degrees West";
}

TEST(MapOptionParameters, EasyModeCentresOnTheStation)
{
    CCartographicNavigation n;
    n.m_projectionCode = 6;
    n.m_originLatitude = 60;
    int32_t centre = 1;
    std::vector<std::pair<double, double>> moves;
    // Notes each request and carries it out on the navigation; it returns true for a move that was
    // made.
    auto move = [&](double lat, double lon) {
        moves.emplace_back(lat, lon);
        n.m_originLatitude = lat;
        n.m_centralMeridian = lon;
        return true;
    };
    // The map starts at latitude 60 and the station lies at 52.5, -1.5, so exactly one move is
    // due. The callback gets the longitude positive to the East, without the panel's change of
    // sign.
    const P::TPanel panel = P::Refresh(n, centre, true, false, true, 52.5, -1.5, move);
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0], std::make_pair(52.5, -1.5));
    EXPECT_TRUE(panel.moved);
    EXPECT_FALSE(panel.latitudeEnabled);
    EXPECT_FALSE(panel.longitudeEnabled);
    EXPECT_FALSE(panel.falseNorthingEnabled);
    EXPECT_FALSE(panel.parallelsEnabled);
    EXPECT_TRUE(panel.centreOnStationEnabled);
    EXPECT_EQ(panel.latitudeLabel, "Centre latitude:");
    EXPECT_EQ(panel.longitudeLabel, "Centre longitude:");
    EXPECT_EQ(centre, 1);

    // Without a known station nothing moves; the fields stay locked.
    moves.clear();
    // The centre flag is still 1 from the first call, so the unknown station alone prevents the
    // move. The zeros passed for its position must not be taken as a place.
    const P::TPanel still = P::Refresh(n, centre, true, false, false, 0, 0, move);
    EXPECT_TRUE(moves.empty());
    EXPECT_FALSE(still.moved);
    EXPECT_FALSE(still.latitudeEnabled);
}

// CheckField returns three things: the value after limiting, its text for the field and a message
// that is empty when the entry was accepted. An entry out of range is moved to the nearest limit.
TEST(MapOptionParameters, FieldChecks)
{
    const std::string latitude = "The latitude must be between -89.9 and 89.9 degrees.";
    const std::string width = "The image width must be between 16 and 32000 pixels.";
    const std::string height = "The image height must be between 16 and 32000 pixels.";
    const std::string resolution = "The image resolution must be between 0.1 and 30.0 kilometres.";
    const std::string parallels =
        "The standard parallels must be between -89.9 and 89.9 degrees and on the same side of the equator.";
    // Ordered comparisons with a NaN are false, so plain limiting could let it through; it needs a
    // case of its own.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        P::Field field;
        double entry;
        double value;
        const char* text;
        std::string message;
    };
    // The limits themselves are accepted, as width 32000 shows. A second parallel of -20 against a
    // first of 30 lies across the equator and is brought to 0, the nearest value not on the other
    // side.
    const Case cases[] = {
        {P::fieldLatitude, 95, 89.9, "89.9000", latitude},
        {P::fieldLatitude, -95, -89.9, "-89.9000", latitude},
        {P::fieldLatitude, 45, 45, "45.0000", ""},
        {P::fieldLatitude, nan, 12, "12.0000", latitude}, // not a number: the field keeps its value
        {P::fieldLongitude, 400, 359.9, "359.9000", "The longitude must be between -359.9 and 359.9 degrees."},
        {P::fieldFalseNorthing, -30000, -20000, "-20000.0000",
         "The false northing must be between -20000.0 and 20000.0 kilometres."},
        {P::fieldFalseEasting, 25000, 20000, "20000.0000",
         "The false easting must be between -20000.0 and 20000.0 kilometres."},
        {P::fieldWidth, 10, 16, "16", width},
        {P::fieldWidth, 15, 16, "16", width},
        {P::fieldWidth, 0, 16, "16", width},
        {P::fieldWidth, 40000, 32000, "32000", width},
        {P::fieldWidth, 100000, 32000, "32000", width},
        {P::fieldWidth, 32000, 32000, "32000", ""},
        {P::fieldHeight, 32001, 32000, "32000", height},
        {P::fieldResolution, 0.05, 0.1, "0.1000", resolution},
        {P::fieldResolution, 31, 30, "30.0000", resolution},
        {P::fieldResolution, 2.5, 2.5, "2.5000", ""},
        {P::fieldParallel2, -20, 0, "0.0000", parallels}, // the other one is 30
        {P::fieldParallel2, 95, 89.9, "89.9000", parallels},
        {P::fieldParallel2, 20, 20, "20.0000", ""},
    };
    // A fresh navigation for every case keeps a limited value from leaking into the next. Latitude
    // 12 is what a NaN entry falls back to, and the first parallel of 30 fixes the side the second
    // must be on.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.field << " " << c.entry);
        CCartographicNavigation n;
        n.m_originLatitude = 12;
        n.m_firstParallel = 30;
        const P::TCheck check = P::CheckField(n, c.field, c.entry, false);
        EXPECT_EQ(check.value, c.value);
        EXPECT_EQ(check.text, c.text);
        EXPECT_EQ(check.message, c.message);
    }
    // The stored values follow: west entry negated, sizes set the reference pixel.
    CCartographicNavigation n;
    P::CheckField(n, P::fieldLongitude, 10, false);
    EXPECT_EQ(n.m_centralMeridian, -10);
    P::CheckField(n, P::fieldWidth, 1001, false);
    P::CheckField(n, P::fieldHeight, 40000, false);
    EXPECT_EQ(n.m_width, 1001);
    EXPECT_EQ(n.m_referenceColumn, 500);
    EXPECT_EQ(n.m_height, 32000);
    EXPECT_EQ(n.m_referenceLine, 16000);
}

} // namespace
