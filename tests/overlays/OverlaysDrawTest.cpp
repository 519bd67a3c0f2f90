/*
 * Checks what COverlays draws by turning it into numbers: overlay files are written to a temporary
 * folder, COverlays draws them with a navigation into a metafile, and RecordingSink plays that
 * metafile back and keeps the stroked paths with their pens. The tests pick out a path by its
 * colour and compare its points with Expected, which works out positions from the navigation at
 * the same scale k. Bitmaps are examined pixel by pixel instead, and a converter and a Python
 * script give an outside opinion on the grid metafiles and on a Mercator map.
 */
#include "common/TestUtil.h"
#include "navigation/CartographicNavigation.h"
#include "navigation/GeoTIFFNavigation.h"
#include "overlays/OverlayFile.h"
#include "overlays/Overlays.h"
#include "platform/base/Dib.h"
#include "platform/base/EmfPlayer.h"
#include "platform/base/File.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <cstdio>
#include <gtest/gtest.h>
#include <random>
#include <sstream>

namespace {

using plat::DrawPoint;
using plat::RGB;

struct Figure {
    std::vector<DrawPoint> points; // the move, then the lines
};

// Pen and background mode are those in force when the path was stroked, since that is when they
// take effect.
struct StrokedPath {
    plat::Pen pen;
    int bkMode = 0;
    std::vector<Figure> figures;
};

// Collects the stroked paths of a played metafile, in logical units.
class RecordingSink : public plat::EmfSink {
public:
    std::vector<StrokedPath> paths;
    std::vector<DrawPoint> looseLines; // line ends drawn outside paths

    void SetPen(const plat::Pen& pen) override { m_pen = pen; }
    void SetBrush(const plat::Brush&) override {}
    void SetFont(const plat::Font&) override {}
    void SetTextColor(COLORREF) override {}
    void SetBkColor(COLORREF) override {}
    void SetBkMode(int mode) override { bkMode = mode; }
    void SetTextAlign(uint32_t) override {}
    void SetROP2(int) override {}
    void SetPolyFillMode(int) override {}
    void SetStretchBltMode(int) override {}
    void SetTransform(const plat::Transform&) override {}
    // Inside a path each move opens a new figure; moves outside are dropped, as the tests look
    // only at where loose lines end.
    void MoveTo(int x, int y) override
    {
        if (m_inPath)
            m_current.figures.push_back({{{x, y}}});
    }
    void LineTo(int x, int y) override
    {
        if (!m_inPath) {
            looseLines.push_back({x, y});
            return;
        }
        // A line without a move before it still gets a figure, whose first point is then a line
        // end.
        if (m_current.figures.empty())
            m_current.figures.push_back({});
        m_current.figures.back().points.push_back({x, y});
    }
    void Polyline(const DrawPoint*, int) override {}
    void PolylineTo(const DrawPoint* p, int n) override
    {
        for (int i = 0; i < n; ++i)
            LineTo(p[i].x, p[i].y);
    }
    void PolyBezier(const DrawPoint*, int) override {}
    void PolyBezierTo(const DrawPoint*, int) override {}
    void Polygon(const DrawPoint*, int) override {}
    void PolyPolyline(const DrawPoint*, const int*, int) override {}
    void PolyPolygon(const DrawPoint*, const int*, int) override {}
    void Rectangle(int, int, int, int) override {}
    void Ellipse(int, int, int, int) override {}
    void SetPixel(int, int, COLORREF) override {}
    void ExtTextOut(int, int, uint32_t, const plat::DrawRect*, const std::string&) override {}
    void StretchDib(const plat::Dib&, const plat::DrawRect&, const plat::DrawRect&, uint32_t) override {}
    void BeginPath() override
    {
        m_inPath = true;
        m_current = {};
    }
    // The collected figures stay in m_current until StrokePath takes them.
    void EndPath() override { m_inPath = false; }
    void CloseFigure() override {}
    void AbortPath() override { m_inPath = false; }
    // Stores the path even when it has no figures, which is how an overlay without a file can be
    // seen to have been stroked, then empties it for the next one.
    void StrokePath() override
    {
        m_current.pen = m_pen;
        m_current.bkMode = bkMode;
        paths.push_back(m_current);
        m_current = {};
    }
    void FillPath() override {}
    void StrokeAndFillPath() override {}
    void IntersectClipRect(int, int, int, int) override {}
    void ExcludeClipRect(int, int, int, int) override {}
    void SelectClipRegion(const std::vector<plat::DrawRect>& rects, int) override { clips.push_back(rects); }
    void SelectClipPath(int) override {}
    void SaveDC() override {}
    void RestoreDC(int) override {}

    int bkMode = 0;
    std::vector<std::vector<plat::DrawRect>> clips;

private:
    plat::Pen m_pen;
    bool m_inPath = false;
    StrokedPath m_current;
};

// Plate carrée on the sphere: positions are linear in latitude and longitude.
CCartographicNavigation PlateCarree(double centralMeridian, int width, int height, double pixelKm)
{
    CCartographicNavigation nav;
    nav.m_projectionCode = 17;
    nav.m_spheroidCode = 19;
    nav.m_centralMeridian = centralMeridian;
    nav.m_width = width;
    nav.m_height = height;
    nav.m_pixelSize = pixelKm;
    // The reference pixel is the middle one, so latitude 0 on the central meridian falls there.
    nav.m_referenceColumn = width / 2;
    nav.m_referenceLine = height / 2;
    // Comes last because the fields above were set directly and the projection has to be worked
    // out again from them.
    nav.InvalidateProjection();
    return nav;
}

// Where Draw at scale k puts a position, worked out on a copy of the navigation: the unit of
// 1/k pixel that holds it, pixel i's cell spanning units k i to k (i + 1).
DrawPoint Expected(const CCartographicNavigation& navigation, double lat, double lon, int k)
{
    CCartographicNavigation nav(navigation);
    double column = -1, line = -1;
    EXPECT_TRUE(nav.LatLonToRaw(lat, lon, &column, &line)) << lat << " " << lon;
    // A map's raw pixel is centred on its whole position, half a pixel from its cell's corner.
    const double x = (column + nav.m_referenceColumn + 0.5) * k, y = (line + nav.m_referenceLine + 0.5) * k;
    // Rounds down instead of cutting off the decimals, so a position just left of the image gives
    // -1 and not 0. With k 16 and reference column 500, raw column 0 becomes 500.5 * 16 = 8008.
    return {static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y))};
}

struct Line {
    int16_t type;
    std::vector<std::pair<float, float>> points; // latitude, longitude
};

// One header serves all lines, so the sequence numbers run on through the file. The function
// returns nothing because ASSERT_TRUE leaves it with a plain return.
void WriteOverlay(const std::string& path, const std::vector<Line>& lines)
{
    plat::File file;
    ASSERT_TRUE(file.Open(path, plat::File::modeCreate | plat::File::modeWrite));
    TOverlayRecordHeader header;
    for (const auto& line : lines) {
        std::vector<float> lats, lons;
        for (const auto& [lat, lon] : line.points) {
            lats.push_back(lat);
            lons.push_back(lon);
        }
        header.recordType = line.type;
        WriteOverlayRecords(&file, &lats, &lons, &header);
    }
    file.Close();
}

RecordingSink Play(const plat::EnhMetafile& metafile)
{
    RecordingSink sink;
    std::string error;
    EXPECT_TRUE(metafile.Play(sink, nullptr, &error)) << error;
    return sink;
}

// The colour is the tests' key to a path, so overlays that must be told apart get different ones.
// The pointers lead into the sink, which has to outlive them.
std::vector<const StrokedPath*> PathsOf(const RecordingSink& sink, COLORREF colour)
{
    std::vector<const StrokedPath*> out;
    for (const auto& p : sink.paths)
        if (p.pen.colour == colour)
            out.push_back(&p);
    return out;
}

// Grids are off, leaving only overlay lines among the paths unless a test turns them on.
COverlays OverlaysIn(const std::string& folder)
{
    COverlays s;
    s.m_overlayFolder = folder;
    s.m_majorGrid = false;
    s.m_minorGrid = false;
    return s;
}

} // namespace

// Long segments are filled in at the major increment, across the dateline the
// short way round; short ones, lone points and records within the
// decimation distance are drawn as the rules say.
TEST(OverlaysDraw, IntermediatePointsDatelineAndDecimation)
{
    const std::string dir = testutil::MakeTempDir("draw");
    WriteOverlay(dir + "/lines.qlo",
                 {
                     {1, {{0.0f, -2.0f}, {0.0f, 3.0f}}},                     // 5 degrees: 49 points between
                     {1, {{1.0f, 0.0f}, {1.0f, 0.15f}}},                     // 0.15 degrees: straight
                     {1, {{-1.0f, 1.0f}}},                                   // a lone point
                     {1, {{-1.0f, 0.0f}, {-1.0f, 0.001f}, {-1.0f, 0.002f}}}, // all within D
                     {1000, {{-3.0f, 2.0f}, {-3.0f, 2.15f}}},                // 2 degrees West
                     {1000, {{-4.0f, 358.0f}, {-4.0f, 357.85f}}},            // 2 degrees East
                 });
    WriteOverlay(dir + "/dateline.qlo", {{1, {{0.0f, 179.5f}, {0.0f, -179.5f}}}});

    const int k = 16;
    // At 1 km a pixel 1000 pixels span about 9 degrees, enough for the longitudes -2 to 3 and
    // latitudes -4 to 1 in the file.
    auto nav = PlateCarree(0.0, 1000, 1000, 1.0);
    COverlays set = OverlaysIn(dir);
    set.AddOverlay(true, "lines", RGB(255, 0, 0), kLineSolid, kLineThin);
    // The same file in a second colour, disabled: blue may not appear at all.
    set.AddOverlay(false, "lines", RGB(0, 0, 255), kLineSolid, kLineThin); // disabled
    set.AddOverlay(true, "missing", RGB(0, 255, 0), kLineSolid, kLineThin);
    auto metafile = set.CreateMetafile(&nav, k);
    ASSERT_TRUE(metafile);
    EXPECT_EQ(set.GetDrawReport(), "");
    // The navigation is given back unchanged.
    EXPECT_EQ(nav.m_subsampling, 1.0);
    EXPECT_EQ(nav.m_imageOriginColumn, 0);
    const auto sink = Play(*metafile);
    ASSERT_GE(sink.clips.size(), 1u);
    ASSERT_EQ(sink.clips[0].size(), 1u);
    EXPECT_EQ(sink.clips[0][0].right, 16000);
    // The two corner dots.
    ASSERT_EQ(sink.looseLines.size(), 2u);
    // The second dot sits in the last pixel, whose units begin at 15984.
    EXPECT_EQ(sink.looseLines[1].x, 16000 - k);

    ASSERT_EQ(PathsOf(sink, RGB(0, 0, 255)).size(), 0u);
    ASSERT_EQ(PathsOf(sink, RGB(0, 255, 0)).size(), 1u); // the missing file strokes an empty path
    EXPECT_TRUE(PathsOf(sink, RGB(0, 255, 0))[0]->figures.empty());
    const auto red = PathsOf(sink, RGB(255, 0, 0));
    ASSERT_EQ(red.size(), 1u);
    EXPECT_EQ(red[0]->bkMode, plat::TRANSPARENT);
    const auto& figures = red[0]->figures;
    // Six records give four figures: the lone point has no line, and the points 0.001 degrees
    // apart fall within the decimation distance. The indices below therefore skip those two
    // records.
    ASSERT_EQ(figures.size(), 4u);

    // 49 intermediate points, each on its place.
    ASSERT_EQ(figures[0].points.size(), 51u);
    // Both ends and the 49 points between lie 0.1 degrees apart. Column positions may differ by
    // one unit through rounding; the row is the same throughout.
    for (int j = 0; j <= 50; ++j) {
        const DrawPoint e = Expected(nav, 0.0, -2.0 + j * (5.0 / 50), k);
        EXPECT_NEAR(figures[0].points[j].x, e.x, 1) << j;
        EXPECT_EQ(figures[0].points[j].y, e.y) << j;
    }
    ASSERT_EQ(figures[1].points.size(), 2u);
    // The file holds 0.15 in single precision, so the expected place is worked out from the same
    // float.
    EXPECT_EQ(figures[1].points[1].x, Expected(nav, 1.0, 0.15f, k).x);
    // Westward records.
    ASSERT_EQ(figures[2].points.size(), 2u);
    // Type 1000 counts longitudes positive to the West: 2 becomes -2, and 358 in the next record
    // becomes 2 East.
    EXPECT_EQ(figures[2].points[0].x, Expected(nav, -3.0, -2.0, k).x);
    ASSERT_EQ(figures[3].points.size(), 2u);
    EXPECT_EQ(figures[3].points[0].x, Expected(nav, -4.0, 2.0, k).x);

    // Across the dateline on a map centred there: 179.6 ... 180.4, then -179.5.
    auto pacific = PlateCarree(180.0, 1000, 1000, 1.0);
    COverlays dateline = OverlaysIn(dir);
    dateline.AddOverlay(true, "dateline", RGB(255, 0, 0), kLineSolid, kLineThin);
    auto played = Play(*dateline.CreateMetafile(&pacific, k));
    const auto path = PathsOf(played, RGB(255, 0, 0));
    ASSERT_EQ(path.size(), 1u);
    ASSERT_EQ(path[0]->figures.size(), 1u);
    const auto& points = path[0]->figures[0].points;
    // One degree the short way at 0.1 per step: nine points between and two ends. The long way
    // round would be 359 degrees.
    ASSERT_EQ(points.size(), 11u);
    // Even steps in one direction show that no point jumped to the other edge of the map; two
    // units of play cover the rounding of both ends.
    for (size_t j = 1; j < points.size(); ++j) {
        EXPECT_NEAR(points[j].x - points[j - 1].x,
                    Expected(pacific, 0, 179.6, k).x - Expected(pacific, 0, 179.5, k).x, 2);
        EXPECT_EQ(points[j].y, points[0].y);
    }
    EXPECT_EQ(points.back().x, Expected(pacific, 0.0, -179.5, k).x);
}

// Minor lines at multiples of the major spacing are left out, also with the
// major grid off; the metafile is read by an independent converter.
TEST(OverlaysDraw, GridsIntoAMetafileFile)
{
    const std::string dir = testutil::MakeTempDir("grid");
    WriteOverlay(dir + "/coast.qlo", {{1, {{10.0f, 10.0f}, {20.0f, 30.0f}, {-10.0f, 50.0f}}}});
    // 40030.17 km is the length of the equator on the sphere used, so 720 pixels hold 360 degrees
    // at half a degree each. A spacing of 2.5 degrees is then 5 pixels, or 80 units.
    auto world = PlateCarree(0.0, 720, 360, 40030.17 / 720);
    const int k = 16;
    for (const bool major : {false, true}) {
        SCOPED_TRACE(major ? "major grid on" : "major grid off");
        COverlays set = OverlaysIn(dir);
        set.m_minorGrid = true;
        set.m_majorGrid = major;
        set.AddOverlay(true, "coast", RGB(0, 255, 0), kLineDash, kLineMedium);
        const std::string path = dir + (major ? "/major.nmf" : "/minor.nmf");
        ASSERT_TRUE(set.WriteMetafile(path, &world, k));
        std::string error;
        auto metafile = plat::EnhMetafile::FromFile(path, &error);
        ASSERT_TRUE(metafile) << error;
        const auto sink = Play(*metafile);

        // Minor meridians at x of 2.5, 5, 7.5 past each multiple of 10, never at the multiple.
        std::vector<int> minorX, majorX;
        // Meridians are vertical on this map, so a figure counts as one when it starts and ends in
        // the same column; parallels are left out that way. The colour 127,127,0 is the minor
        // grid's, 255,255,0 the major grid's.
        for (const auto* p : PathsOf(sink, RGB(127, 127, 0))) {
            ASSERT_EQ(p->pen.dashes, (std::vector<uint32_t>{8 * k, 8 * k}));
            for (const auto& f : p->figures)
                if (f.points.size() > 2 && f.points.front().x == f.points.back().x)
                    minorX.push_back(f.points.front().x);
        }
        for (const auto* p : PathsOf(sink, RGB(255, 255, 0)))
            for (const auto& f : p->figures)
                if (f.points.size() > 2 && f.points.front().x == f.points.back().x)
                    majorX.push_back(f.points.front().x);
        // The map's edges at 180 degrees are left out. Each multiple of 10 must be free of a minor
        // line whether or not a major one is there, while the three places between hold exactly
        // one.
        for (int lon = -170; lon <= 170; lon += 10) {
            const int x = Expected(world, 0, lon, k).x;
            EXPECT_EQ(std::count(minorX.begin(), minorX.end(), x), 0) << lon;
            EXPECT_EQ(std::count(majorX.begin(), majorX.end(), x), major ? 1 : 0) << lon;
            for (double d : {2.5, 5.0, 7.5})
                EXPECT_EQ(std::count(minorX.begin(), minorX.end(), Expected(world, 0, lon + d, k).x), 1)
                    << lon + d;
        }
        // The overlay: a medium dashed pen, 2 x 16 wide, dashes of 8 x 32.
        const auto coast = PathsOf(sink, RGB(0, 255, 0));
        ASSERT_EQ(coast.size(), 1u);
        EXPECT_EQ(coast[0]->pen.width, 32);
        EXPECT_EQ(coast[0]->pen.dashes, (std::vector<uint32_t>{256, 256}));
        ASSERT_EQ(coast[0]->figures.size(), 1u);
        EXPECT_EQ(coast[0]->figures[0].points.front().x, Expected(world, 10, 10, k).x);
        EXPECT_EQ(coast[0]->figures[0].points.back().y, Expected(world, -10, 50, k).y);

        // Frame at 0.01 mm of the reference device, description as the image controls expect.
        const auto& header = metafile->GetHeader();
        // Size in units times millimetres per device unit times 100 gives hundredths of a
        // millimetre; the play of 1 is for rounding to whole numbers.
        EXPECT_NEAR(header.frame.right, 720 * header.millimetresWidth * k * 100 / header.deviceWidth, 1);
        EXPECT_NEAR(header.frame.bottom, 360 * header.millimetresHeight * k * 100 / header.deviceHeight, 1);
        // The length 15 has to be given, since the zero byte in the middle would otherwise end the
        // text after seven characters.
        EXPECT_EQ(header.description, std::string("Brellin\0Overlay", 15));

    }

    // An outside reader draws both files with the grids' and the overlay's colours.
    REQUIRE_COMMANDS("emf2svg-conv");
    for (const bool major : {false, true}) {
        const std::string path = dir + (major ? "/major.nmf" : "/minor.nmf");
        std::string out;
        ASSERT_EQ(testutil::RunCommand("emf2svg-conv -i '" + path + "' -o '" + path + ".svg' 2>&1", &out), 0)
            << out;
        const std::string svg = testutil::ReadFileText(path + ".svg");
        EXPECT_NE(svg.find("<svg"), std::string::npos);
        std::string lower = svg;
        std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
        EXPECT_NE(lower.find("#7f7f00"), std::string::npos);
        EXPECT_NE(lower.find("#00ff00"), std::string::npos);
        EXPECT_EQ(lower.find("#ffff00") != std::string::npos, major);
    }
}

TEST(OverlaysDraw, SwitchedOffAndMissingArguments)
{
    const std::string dir = testutil::MakeTempDir("off");
    auto nav = PlateCarree(0.0, 100, 100, 10.0);
    COverlays set;
    set.m_enabled = false;
    EXPECT_EQ(set.CreateMetafile(&nav, 16), nullptr);
    // Switched off counts as success with nothing to write, so the result is true and no file
    // appears; missing arguments below give false.
    EXPECT_TRUE(set.WriteMetafile(dir + "/off.nmf", &nav, 16));
    EXPECT_FALSE(std::filesystem::exists(dir + "/off.nmf"));
    set.m_enabled = true;
    EXPECT_EQ(set.CreateMetafile(nullptr, 16), nullptr);
    EXPECT_FALSE(set.WriteMetafile("", &nav, 16));
    EXPECT_FALSE(set.WriteMetafile(dir + "/x.nmf", nullptr, 16));
    EXPECT_FALSE(set.Draw(nullptr, &nav, 1));
    plat::Dib dib(100, 100, 32);
    EXPECT_FALSE(set.Draw(nullptr, &nav, 1));
    EXPECT_FALSE(set.DrawOnBitmap(nullptr, &nav));
    EXPECT_FALSE(set.DrawOnBitmap(&dib, nullptr));
    EXPECT_TRUE(set.DrawOnBitmap(&dib, &nav));
    // A palette picture is drawn on too, in its nearest palette colours.
    plat::Dib indexed(100, 100, 8);
    indexed.SetGreyPalette();
    indexed.Fill(RGB(0, 0, 0));
    const plat::Dib blank = indexed;
    EXPECT_TRUE(set.DrawOnBitmap(&indexed, &nav));
    EXPECT_NE(std::memcmp(indexed.GetBits(), blank.GetBits(), blank.GetBitsSize()), 0) << "the grid is drawn";
    // Where the 32-bit picture shows the yellow grid, the grey one shows the
    // grey nearest to yellow: 170 (least 2 x (255 - g)^2 + g^2).
    int yellow = 0;
    // For yellow the red and green differences count alike and blue counts from 0. At grey 170 the
    // sum is 2 * 85 * 85 + 170 * 170 = 43350, against 43353 at both 169 and 171.
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x)
            if (dib.GetPixelColor(x, y) == RGB(255, 255, 0)) {
                ++yellow;
                EXPECT_EQ(indexed.GetPixelColor(x, y), RGB(170, 170, 170)) << x << "," << y;
            }
    // Without a yellow pixel the loop would have compared nothing.
    EXPECT_GT(yellow, 0);
    EXPECT_TRUE(set.WriteMetafile(dir + "/on.nmf", &nav, 16));
    EXPECT_TRUE(std::filesystem::exists(dir + "/on.nmf"));
}

// Damaged files draw what precedes the damage and are named in the report;
// impossible positions break the line instead of pulling it to a pole.
TEST(OverlaysDraw, DamagedOverlayFiles)
{
    const std::string dir = testutil::MakeTempDir("bad");
    // In the second record the 1000 separates a single good point from two others.
    WriteOverlay(dir + "/bad.qlo", {{1, {{0.0f, -2.0f}, {0.0f, -1.0f}}},
                                    {1, {{1.0f, -2.0f}, {1000.0f, -2.0f}, {2.0f, -2.0f}, {2.0f, -1.0f}}}});
    {
        auto bytes = testutil::ReadFileBytes(dir + "/bad.qlo");
        // Read as little-endian this is sequence 3, type 1 and count 0x7530 = 30000, followed by
        // only four bytes, half a point.
        const uint8_t truncated[] = {3, 0, 0, 0, 1, 0, 0x30, 0x75, 0, 0, 0, 0}; // 30000 points announced
        bytes.insert(bytes.end(), truncated, truncated + sizeof truncated);
        testutil::WriteFileBytes(dir + "/bad.qlo", bytes);
    }
    auto nav = PlateCarree(0.0, 1000, 1000, 1.0);
    COverlays set = OverlaysIn(dir);
    set.AddOverlay(true, "bad", RGB(255, 0, 0), kLineSolid, kLineThin);
    auto metafile = set.CreateMetafile(&nav, 1);
    ASSERT_TRUE(metafile);
    const std::string report = set.GetDrawReport();
    EXPECT_NE(report.find("bad: "), std::string::npos) << report;
    EXPECT_NE(report.find("announces 30000 points"), std::string::npos) << report;
    EXPECT_NE(report.find("1 point(s) outside"), std::string::npos) << report;
    const auto sink = Play(*metafile);
    const auto red = PathsOf(sink, RGB(255, 0, 0));
    ASSERT_EQ(red.size(), 1u);
    // One figure per intact record: of the second one the point before the bad latitude stands
    // alone and draws nothing, and the cut third record adds no figure.
    ASSERT_EQ(red[0]->figures.size(), 2u);
    // Second record: the line restarts after the bad point, at latitude 2.
    const auto& second = red[0]->figures[1].points;
    EXPECT_EQ(second.front().y, Expected(nav, 2.0, -2.0, 1).y);
    for (const auto& p : second)
        EXPECT_LE(std::abs(p.y - Expected(nav, 2.0, -2.0, 1).y), 1);
}

// On an imported GeoTIFF each point of an overlay is drawn in the pixel whose cell holds it, and
// at scale k in the unit of 1/k pixel that holds it: a raster of 0.01 degree cells from its
// north-west corner (10 W, 60 N), as GDAL counts a "pixel is area" file's cells.
TEST(OverlaysDraw, PointsOnAGeoTIFFLandInTheCellsThatHoldThem)
{
    CGeoTIFFNavigation nav;
    nav.m_width = 600;
    nav.m_height = 450;
    nav.m_pixelScaleX = nav.m_pixelScaleY = 0.01;
    // Raster corner 0,0 is tied to 10 W, 60 N, so column = (lon + 10) / 0.01 and row = (60 - lat)
    // / 0.01.
    nav.m_rasterTiePoints = {{0, 0, 0}};
    nav.m_modelTiePoints = {{-10, 60, 0}};
    nav.m_modelType = 2;
    nav.m_rasterType = 1;
    nav.m_geographicType = 4326;
    ASSERT_TRUE(nav.ComputeConstants());
    // Records of two places five cells apart, each at random inside its cell (as the file holds
    // them, in single precision).
    std::mt19937 random(11);
    // The second place lies five cells further on, so the first may go up to 594 and 444 for the
    // second to stay within 599 and 449.
    std::uniform_int_distribution<int> column(0, 594), row(0, 444);
    // Keeps off the cell edges, where rounding to single precision could carry a point into the
    // next cell.
    std::uniform_real_distribution<double> inside(0.05, 0.95);
    std::vector<Line> lines;
    for (int i = 0; i < 200; ++i) {
        const int c = column(random), r = row(random);
        lines.push_back({1,
                         {{float(60 - (r + inside(random)) * 0.01), float(-10 + (c + inside(random)) * 0.01)},
                          {float(60 - (r + 5 + inside(random)) * 0.01), float(-10 + (c + 5 + inside(random)) * 0.01)}}});
    }
    // The first cells' outer halves are in the image too.
    lines.push_back({1, {{59.9999f, -9.9999f}, {59.97f, -9.97f}}});
    const std::string dir = testutil::MakeTempDir("geotiffdraw");
    WriteOverlay(dir + "/places.qlo", lines);
    for (const int k : {1, 16}) {
        SCOPED_TRACE(k);
        COverlays set = OverlaysIn(dir);
        set.AddOverlay(true, "places", RGB(255, 0, 0), kLineSolid, kLineThin);
        auto metafile = set.CreateMetafile(&nav, k);
        ASSERT_TRUE(metafile);
        const auto sink = Play(*metafile);
        const auto red = PathsOf(sink, RGB(255, 0, 0));
        ASSERT_EQ(red.size(), 1u);
        // A random pair is at most 5.9 cells apart along each axis, 0.059 degrees, so it is drawn
        // straight with no points between.
        ASSERT_EQ(red[0]->figures.size(), lines.size());
        int held = 0, count = 0;
        for (size_t i = 0; i < lines.size(); ++i) {
            ASSERT_EQ(red[0]->figures[i].points.size(), 2u) << i;
            for (size_t j = 0; j < 2; ++j) {
                const auto [lat, lon] = lines[i].points[j];
                // Worked out from the floats in the file and the tie point alone, without the
                // navigation under test. Longitude -9.983 at k 16 gives 1.7 * 16 = 27.2, unit 27
                // in cell 1, which spans units 16 to 31.
                const DrawPoint cell{int(std::floor((double(lon) + 10) / 0.01 * k)),
                                     int(std::floor((60 - double(lat)) / 0.01 * k))};
                const DrawPoint drawn = red[0]->figures[i].points[j];
                ++count;
                held += drawn.x == cell.x && drawn.y == cell.y;
                EXPECT_TRUE(drawn.x == cell.x && drawn.y == cell.y)
                    << i << ": drawn at " << drawn.x << ", " << drawn.y << ", its cell " << cell.x << ", " << cell.y;
            }
        }
        std::printf("overlay points on a GeoTIFF at scale %d: %.1f %% in the cell that holds them\n", k,
                    100.0 * held / count);
    }
}

// The raster drawing of a Mercator map matches PROJ within one pixel: every
// point of the overlay is drawn there, and nothing is drawn away from the line.
TEST(OverlaysDraw, MercatorRasterMatchesProj)
{
    REQUIRE_PYTHON_MODULES("pyproj");
    const std::string dir = testutil::MakeTempDir("merc");
    const std::vector<std::pair<float, float>> vertices = {{-18, -12}, {-5, 0},  {-12, 8}, {0, 20},
                                                           {15, 30},   {19, 12}, {5, -10}};
    WriteOverlay(dir + "/zigzag.qlo", {{1, vertices}});

    CCartographicNavigation nav;
    // These settings have to agree with the script below: the same central meridian and ellipsoid,
    // 5 km pixels and reference pixel 600, 500.
    nav.m_projectionCode = 5;
    nav.m_spheroidCode = 12;
    nav.m_centralMeridian = 10;
    nav.m_width = 1200;
    nav.m_height = 1000;
    nav.m_pixelSize = 5.0;
    nav.m_referenceColumn = 600;
    nav.m_referenceLine = 500;
    nav.InvalidateProjection();

    COverlays set = OverlaysIn(dir);
    set.AddOverlay(true, "zigzag", RGB(255, 0, 0), kLineSolid, kLineThin);
    plat::Dib dib(1200, 1000, 32);
    dib.Fill(RGB(255, 255, 255));
    ASSERT_TRUE(set.DrawOnBitmap(&dib, &nav));

    std::ostringstream args;
    for (const auto& [lat, lon] : vertices)
        args << lat << "," << lon << ";";
    // Prints a V line for each vertex and S lines for samples every 0.01 degrees or so between
    // them, straight in latitude and longitude. One step is about a quarter of a pixel, close
    // enough to leave no gap.
    const char* script = R"PY(
import sys
from pyproj import Proj
p = Proj('+proj=merc +lon_0=10 +ellps=WGS84')
verts = [tuple(map(float, v.split(','))) for v in sys.argv[1].split(';') if v]
def pix(lat, lon):
    x, y = p(lon, lat)
    return int(x / 5000.0 + 600), int(-y / 5000.0 + 500)
for lat, lon in verts:
    print('V %d %d' % pix(lat, lon))
for (a, b), (c, d) in zip(verts, verts[1:]):
    n = int(max(abs(c - a), abs(d - b)) / 0.01)
    for j in range(n + 1):
        print('S %d %d' % pix(a + (c - a) * j / n, b + (d - b) * j / n))
)PY";
    std::string out;
    ASSERT_EQ(testutil::RunPython(script, {args.str()}, &out), 0) << out;
    std::vector<DrawPoint> vertexPixels, samples;
    std::istringstream in(out);
    std::string tag;
    int x, y;
    while (in >> tag >> x >> y)
        (tag == "V" ? vertexPixels : samples).push_back({x, y});
    ASSERT_EQ(vertexPixels.size(), vertices.size());

    // Pixels outside the picture count as not red, so the neighbours of a pixel at the edge may be
    // asked for freely.
    auto isRed = [&](int px, int py) {
        if (px < 0 || py < 0 || px >= dib.GetWidth() || py >= dib.GetHeight())
            return false;
        const COLORREF c = dib.GetPixelColor(px, py);
        return plat::GetRValue(c) > 200 && plat::GetGValue(c) < 60 && plat::GetBValue(c) < 60;
    };
    for (const auto& v : vertexPixels) {
        bool found = false;
        for (int dy = -1; dy <= 1 && !found; ++dy)
            for (int dx = -1; dx <= 1 && !found; ++dx)
                found = isRed(v.x + dx, v.y + dy);
        EXPECT_TRUE(found) << v.x << "," << v.y;
    }
    // Check in the other direction: every red pixel needs a sample within one pixel.
    int drawn = 0, stray = 0;
    for (int py = 0; py < dib.GetHeight(); ++py)
        for (int px = 0; px < dib.GetWidth(); ++px) {
            if (!isRed(px, py))
                continue;
            ++drawn;
            const bool near = std::any_of(samples.begin(), samples.end(), [&](const DrawPoint& s) {
                return std::abs(s.x - px) <= 1 && std::abs(s.y - py) <= 1;
            });
            // Every stray pixel is counted, but only the first four are named in the output.
            if (!near && ++stray < 5)
                ADD_FAILURE() << "pixel away from the line at " << px << "," << py;
        }
    // A blank picture would have no stray pixels either, so a minimum of drawn ones is needed.
    EXPECT_GT(drawn, 1000);
    EXPECT_EQ(stray, 0);
}

// Pen widths and dash patterns of each style and width code at two scales.
TEST(OverlaysDraw, PensOfStylesAndWidths)
{
    const std::string dir = testutil::MakeTempDir("pens");
    WriteOverlay(dir + "/line.qlo", {{1, {{0.0f, -1.0f}, {0.0f, 1.0f}}}});
    auto nav = PlateCarree(0.0, 400, 400, 1.0);
    struct Case {
        int style, width, k;
        uint32_t kind;
        int penWidth;
        std::vector<uint32_t> dashes;
    };
    // Widths are 2 and 4 pixels of k units for medium and thick. Thin is 0 for solid and dashed
    // pens but one pixel for dotted ones. A dash and its gap are 8 pen widths each, with thin
    // taken as k: 8 * 16 = 128. A dot is k long and its gap 5 widths: medium at 16 gives 5 * 32 =
    // 160.
    const Case cases[] = {
        {kLineSolid, kLineThin, 16, plat::PS_SOLID, 0, {}},
        {kLineSolid, kLineThick, 16, plat::PS_SOLID, 64, {}},
        {kLineDash, kLineThin, 16, plat::PS_USERSTYLE, 0, {128, 128}},
        {kLineDash, kLineThick, 1, plat::PS_USERSTYLE, 4, {32, 32}},
        {kLineDot, kLineThin, 16, plat::PS_USERSTYLE, 16, {16, 80}},
        {kLineDot, kLineMedium, 16, plat::PS_USERSTYLE, 32, {16, 160}},
        {kLineDot, kLineThin, 1, plat::PS_USERSTYLE, 1, {1, 5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.style << " " << c.width << " " << c.k);
        COverlays set = OverlaysIn(dir);
        set.AddOverlay(true, "line", RGB(0, 0, 255), c.style, c.width);
        auto metafile = set.CreateMetafile(&nav, c.k);
        ASSERT_TRUE(metafile);
        const auto sink = Play(*metafile);
        const auto paths = PathsOf(sink, RGB(0, 0, 255));
        ASSERT_EQ(paths.size(), 1u);
        EXPECT_EQ(paths[0]->pen.Kind(), c.kind);
        EXPECT_EQ(paths[0]->pen.width, c.penWidth);
        EXPECT_EQ(paths[0]->pen.dashes, c.dashes);
        ASSERT_EQ(paths[0]->figures.size(), 1u);
    }
    // An unknown style draws with the pen already selected.
    COverlays set = OverlaysIn(dir);
    // Style 7 matches none of the known codes, so no blue pen is selected and the line goes out in
    // whatever pen was current.
    set.AddOverlay(true, "line", RGB(0, 0, 255), 7, kLineThin);
    const auto sink = Play(*set.CreateMetafile(&nav, 16));
    EXPECT_TRUE(PathsOf(sink, RGB(0, 0, 255)).empty());
    // The line is still there, as the last path stroked.
    ASSERT_FALSE(sink.paths.empty());
    EXPECT_EQ(sink.paths.back().figures.size(), 1u);
}
