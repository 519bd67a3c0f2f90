// What the image view's control draws over a navigated image: flashes by age,
// features, rings and the station, at the places the navigation gives.
#include "views/ImageViewOverlays.h"

#include "ViewsFixture.h"
#include "controls/Symbols.h"
#include "documents/ImageDoc.h"
#include "platform/gui/RasterCanvas.h"
#include "views/OstrelImageControl.h"

#include <QImage>
#include <QWidget>
#include <cmath>
#include <gtest/gtest.h>
#include <map>

namespace {

// Checks the overlay drawing of an image control, first its sizing and age-class functions alone
// and then the pixels it really draws. For the drawing tests the fixture builds a black picture,
// swaps in a simple linear map projection through the overlay state's converters, and lets each
// test supply series, settings or flashes. Draw renders picture and overlays into a bitmap, and
// Boxes or Colour finds each overlay again by its colour. Expected places come from the same
// ToImage function that the control is given, so a mismatch points to the drawing and not to the
// projection.
bool Same(plat::DibPoint a, plat::DibPoint b)
{
    return a.x == b.x && a.y == b.y;
}

// Calls the sizing functions directly, without the fixture or a control, so it pins down plain
// arithmetic that the drawing tests below rely on.
TEST(OverlaySizes, LightningClassesAndPrintScaling)
{
    // A class is the age divided by the width of one class, held to the last class. With 60
    // minutes and 4 colours a class is 900 s wide: 1200 / 900 gives 1, while 18000 / 900 gives 20
    // and is held to 3. A width or colour count of zero must give class 0 instead of a division by
    // zero.
    struct Case {
        int64_t ageSeconds;
        int windowMinutes, colours, expected;
    } cases[] = {
        {600, 60, 4, 0},      // 10 minutes, classes of 900 s
        {1200, 60, 4, 1},     // 20 minutes
        {-1200, 60, 4, 1},    // after the image's time counts the same
        {5 * 3600, 60, 4, 3}, // far older: the last class
        {899, 60, 4, 0},
        {900, 60, 4, 1},
        {300, 1, 100, 0}, // 60 s over 100 classes: no width, one class for all
        {300, 10, 0, 0},  // no colours
    };
    // The flash time is the image time less the age, so a negative age puts the flash after the
    // image.
    for (const auto& c : cases)
        EXPECT_EQ(GetLightningClass(1'000'000 - c.ageSeconds, 1'000'000, c.windowMinutes, c.colours), c.expected)
            << c.ageSeconds << " s, " << c.windowMinutes << " min, " << c.colours << " colours";

    // The ratio 600 / 128 is exactly 4.6875 in binary floating point, so the size checks start
    // from a scale without rounding error.
    TOverlayScale print{true, 600 / 128.0, 600 / 128.0};
    EXPECT_DOUBLE_EQ(print.PrintScaleX, 4.6875);
    EXPECT_TRUE(Same(GetMarkerSize(3, print), {46, 46}));
    EXPECT_EQ(GetLinePenWidth(1, print), 14);
    // A line width of 0 still gives a pen that shows, 5 wide at this scale.
    EXPECT_EQ(GetLinePenWidth(0, print), 5);
    EXPECT_EQ(GetMarkerPenWidth(3, print), 2);
    EXPECT_EQ(GetLabelPenWidth(print), 9);
    // The horizontal offset is 0 because labels are centred on their point. The vertical one is
    // negative because y grows downwards, so the label is lifted.
    EXPECT_TRUE(Same(GetLabelOffset(46, 46, print), {0, -28}));
    // A default scale stands for the screen, where sizes are not multiplied by the print ratio.
    const TOverlayScale screen;
    EXPECT_TRUE(Same(GetMarkerSize(7, screen), {17, 15}));
    EXPECT_TRUE(Same(GetMarkerSize(42, screen), {7, 7}));
    EXPECT_EQ(GetLinePenWidth(2, screen), 6);
    EXPECT_TRUE(Same(GetLabelOffset(10, 11, screen), {0, -6}));
}

// A plate carrée with 4 pixels a degree from 10°W, 60°N; the test's stand-in
// for the document's navigation.
constexpr double kPixelsPerDegree = 4.0;
// Rounds down, so each pixel covers a quarter of a degree from its left and top edge: 5°W, 55°N
// gives (20, 20). It returns true for every position, even one off the earth or outside the
// picture, so it never makes the control skip a point.
bool ToImage(double lat, double lon, int* x, int* y)
{
    *x = static_cast<int>(std::floor((lon + 10.0) * kPixelsPerDegree));
    *y = static_cast<int>(std::floor((60.0 - lat) * kPixelsPerDegree));
    return true;
}
// Gives the position of the pixel's centre, hence the half. Pixel column 40 becomes 0.125°E, which
// ToImage takes back to column 40; without the half, rounding error could land it in column 39.
bool ToLatLon(int x, int y, double* lat, double* lon)
{
    *lon = (x + 0.5) / kPixelsPerDegree - 10.0;
    *lat = 60.0 - (y + 0.5) / kPixelsPerDegree;
    return true;
}

// Holds one control with a picture, a document and converters, made anew for each test. Tests set
// the overlay state, then call Draw and look for colours in the result.
class OverlayDrawing : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The Qt application has to exist before the first widget is made.
        guitest::App();
        host = std::make_unique<QWidget>();
        host->resize(500, 400);
        // The host widget is the parent and so owns the control, which is why a plain pointer is
        // kept and nothing deletes it directly.
        control = new COSTRELImageControl(host.get());
        control->setGeometry(0, 0, 400, 300);
        ASSERT_TRUE(control->Initialise(testutil::MakeTempDir("ov")));
        // The picture is black because Boxes takes black for background; an overlay drawn in black
        // would go unnoticed.
        ASSERT_TRUE(control->CreatePicture(kWidth, kHeight, 32, plat::RGB(0, 0, 0), true, false, false));
        control->SetDocument(&document);
        control->SetReady(true);
        // All five overlay kinds are switched on through pointers to their setters, so a test that
        // expects nothing drawn can't pass merely because a kind was off.
        for (auto show : {&COSTRELImageControl::SetShowFeaturePoints, &COSTRELImageControl::SetShowFeatureLines,
                          &COSTRELImageControl::SetShowRangeRings, &COSTRELImageControl::SetShowStation,
                          &COSTRELImageControl::SetShowLightning})
            (control->*show)(true, false);
        // Replaces the document's own navigation, as the document here is empty. The control asks
        // these two functions for each place it draws.
        control->GetOverlayState()->SetConverters(ToImage, ToLatLon);
        host->show();
    }
    void TearDown() override
    {
        // The control lets go of the document before it is destroyed with its host, so it holds no
        // pointer to the document while it is torn down.
        control->SetDocument(nullptr);
        host.reset();
    }
    // Source and target rectangles are the same size, so a pixel of the result has the same
    // coordinates as the image pixel and can be compared with ToImage directly.
    plat::Dib Draw(bool bold = false)
    {
        plat::Dib out(kWidth, kHeight, 32);
        plat::RasterCanvas canvas(out);
        control->DrawToDC(&canvas, {0, 0, kWidth, kHeight}, {0, 0, kWidth, kHeight}, bold, false, false);
        // Flushed before the bitmap is handed back, so that drawing still held by the canvas is in
        // it.
        canvas.Flush();
        return out;
    }
    // The pixel as a COLORREF (pixels hold blue in their low byte).
    static plat::COLORREF Colour(const plat::Dib& dib, int x, int y)
    {
        // A COLORREF has red in its low byte, the reverse of the pixel. Pure red is 0xFF0000 in
        // the pixel and 0x0000FF here, so the two can't be compared without this swap.
        const uint32_t p = dib.GetPixel32(x, y);
        return plat::RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
    }
    // Bounding boxes of the pixels of each colour.
    static std::map<uint32_t, plat::WinRect> Boxes(const plat::Dib& dib)
    {
        std::map<uint32_t, plat::WinRect> boxes;
        for (int y = 0; y < dib.GetHeight(); ++y)
            for (int x = 0; x < dib.GetWidth(); ++x) {
                const uint32_t c = Colour(dib, x, y);
                if (!c)
                    continue;
                // The first pixel of a colour makes a box of one pixel. Right and bottom lie one
                // past the last pixel, so the centre of a box is (left + right - 1) / 2.
                auto [it, added] = boxes.try_emplace(c, plat::WinRect{x, y, x + 1, y + 1});
                if (!added) {
                    it->second.left = std::min(it->second.left, x);
                    it->second.top = std::min(it->second.top, y);
                    it->second.right = std::max(it->second.right, x + 1);
                    it->second.bottom = std::max(it->second.bottom, y + 1);
                }
            }
        return boxes;
    }

    // At 4 pixels a degree this covers 10°W to 70°E and 60°N down to the equator; test points must
    // lie inside to be seen.
    static constexpr int kWidth = 320, kHeight = 240;
    CImageDoc document;
    std::unique_ptr<QWidget> host;
    COSTRELImageControl* control = nullptr;
};

TEST_F(OverlayDrawing, FeatureMarkersSitWhereTheNavigationPutsThem)
{
    // One feature a point, each marker in its own colour, so that every
    // marker's pixels can be found again.
    struct Place {
        double lat, lon;
        plat::COLORREF colour;
        int symbol;
    } places[] = {{55.0, -5.0, plat::RGB(255, 0, 0), kSymbolSquare},
                  {50.25, 20.75, plat::RGB(0, 255, 0), kSymbolDiamond},
                  {32.0, 60.0, plat::RGB(0, 0, 255), kSymbolStar},
                  {45.5, 2.3, plat::RGB(255, 255, 0), kSymbolCircle}};
    std::vector<CFeatureOverlay> series;
    for (const auto& p : places) {
        CFeatureOverlay f;
        f.m_labelsEnabled = false;
        f.m_markerSymbol = p.symbol;
        f.m_markerColour = p.colour;
        CFeaturePoint point;
        point.m_enabled = true;
        point.m_latitude = p.lat;
        point.m_longitude = p.lon;
        f.m_points.push_back(point);
        // Its position is left unset, in the same series as a good point, so the bad point must
        // not stop the good one from being drawn.
        CFeaturePoint none; // no position: nothing drawn, enabled or not
        none.m_enabled = true;
        none.m_title = "nowhere";
        f.m_points.push_back(none);
        series.push_back(f);
    }
    // A point ticked off draws no marker, label or rings.
    CFeatureOverlay off;
    off.m_markerSymbol = kSymbolSquare;
    off.m_markerColour = plat::RGB(0, 255, 255);
    off.m_labelColour = plat::RGB(0, 255, 255);
    off.m_rangeRingsEnabled = true;
    CRangeRing ring;
    ring.m_radius = 300;
    ring.m_colour = plat::RGB(255, 0, 255);
    off.m_rangeRings = {ring};
    // Stays at the default of m_enabled, which must be off for this check. It would fall at (80,
    // 80), well inside the picture, so a marker, label or ring drawn for it would be found by its
    // cyan or magenta.
    CFeaturePoint hidden;
    hidden.m_latitude = 40.0;
    hidden.m_longitude = 10.0;
    hidden.m_title = "hidden";
    off.m_points.push_back(hidden);
    series.push_back(off);
    control->GetOverlayState()->SetSeries(series);
    const auto boxes = Boxes(Draw());
    EXPECT_FALSE(boxes.count(plat::RGB(0, 255, 255)));
    EXPECT_FALSE(boxes.count(plat::RGB(255, 0, 255)));
    for (const auto& p : places) {
        int x = 0, y = 0;
        ToImage(static_cast<float>(p.lat), static_cast<float>(p.lon), &x, &y);
        ASSERT_TRUE(boxes.count(p.colour)) << p.lat << " " << p.lon;
        const plat::WinRect& b = boxes.at(p.colour);
        // One pixel of play allows for markers of even width, whose centre falls between two
        // pixels.
        EXPECT_NEAR((b.left + b.right - 1) / 2.0, x, 1.0) << p.symbol;
        EXPECT_NEAR((b.top + b.bottom - 1) / 2.0, y, 1.0) << p.symbol;
        EXPECT_LE(b.Width(), GetMarkerSize(p.symbol, TOverlayScale()).x + 1) << p.symbol;
    }
}

// The profile line is drawn over the features on the screen: where it crosses a marker, the
// line shows.
TEST_F(OverlayDrawing, TheProfileLineLiesOverTheMarkers)
{
    CFeatureOverlay f;
    f.m_labelsEnabled = false;
    f.m_markerSymbol = kSymbolSquare;
    f.m_markerColour = plat::RGB(255, 0, 0);
    CFeaturePoint point;
    point.m_enabled = true;
    point.m_latitude = 50.0;
    point.m_longitude = 5.0;
    f.m_points.push_back(point);
    control->GetOverlayState()->SetSeries({f});
    int x = 0, y = 0;
    ToImage(50.0f, 5.0f, &x, &y);
    // A level line through the marker's centre, from column 20 to 100 on row 40, reaching far past
    // the marker on both sides.
    ASSERT_TRUE(control->CreateProfile(x - 40, y, x + 40, y, false, false));
    // Takes the widget's own painting instead of Draw, since the order on the screen is what is
    // being tested. Places must then go through ImageToClient.
    const QImage shot = control->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const TImagePoint c = control->ImageToClient(x, y, false, false);
    int reds = 0;
    for (int row = c.y - 8; row <= c.y + 8; ++row)
        for (int column = c.x - 8; column <= c.x + 8; ++column)
            reds += (shot.pixel(column, row) & 0xFFFFFF) == 0xFF0000u;
    EXPECT_GT(reds, 0) << "the marker is there";
    EXPECT_EQ(shot.pixel(c.x, c.y) & 0xFFFFFF, 0xFFFFFFu) << "the line crosses it";
}

// A control set up afresh shows no old profile; dropping its source image lets go of the
// pens, brushes and fonts drawn with it.
TEST_F(OverlayDrawing, ASetUpAfreshHoldsNoProfileAndNoDrawingTools)
{
    ASSERT_TRUE(control->CreateProfile(10, 10, 50, 50, false, false));
    ASSERT_NE(control->GetPen(0, 0, 0, 3, plat::RGB(1, 2, 3)), nullptr);
    ASSERT_NE(control->GetBrush(plat::RGB(1, 2, 3)), nullptr);
    control->DeleteSourceImage();
    // Checked before Initialise is called again, so the empty caches are the work of
    // DeleteSourceImage alone.
    EXPECT_EQ(control->CachedPens() + control->CachedBrushes() + control->CachedFonts(), 0u);
    ASSERT_TRUE(control->Initialise(testutil::MakeTempDir("again")));
    EXPECT_EQ(control->GetProfile(), nullptr);
}

TEST_F(OverlayDrawing, LabelsSitAboveTheirMarkers)
{
    CFeatureOverlay f;
    f.m_markerSymbol = kSymbolSquare;
    f.m_markerColour = plat::RGB(255, 0, 0);
    f.m_labelColour = plat::RGB(0, 255, 0);
    CFeaturePoint point;
    point.m_enabled = true;
    point.m_latitude = 40.0;
    point.m_longitude = 15.0;
    point.m_title = "Harbour";
    f.m_points.push_back(point);
    control->GetOverlayState()->SetSeries({f});
    const plat::Dib out = Draw();
    const auto boxes = Boxes(out);
    ASSERT_TRUE(boxes.count(plat::RGB(255, 0, 0)));
    const plat::WinRect marker = boxes.at(plat::RGB(255, 0, 0));
    // Text is smoothed: every greenish pixel belongs to the label.
    plat::WinRect label{10000, 10000, -1, -1};
    for (int y = 0; y < out.GetHeight(); ++y)
        for (int x = 0; x < out.GetWidth(); ++x) {
            const plat::COLORREF c = Colour(out, x, y);
            // Accepts dimmed green from smoothed edges but rejects the red marker and any whitish
            // pixel, which have red above the limit.
            if (plat::GetGValue(c) > 64 && plat::GetRValue(c) < 64 && plat::GetBValue(c) < 64) {
                label.left = std::min(label.left, x);
                label.top = std::min(label.top, y);
                label.right = std::max(label.right, x + 1);
                label.bottom = std::max(label.bottom, y + 1);
            }
        }
    ASSERT_GT(label.right, 0);
    int x = 0, y = 0;
    ToImage(40.0, 15.0, &x, &y);
    const plat::DibPoint offset = GetLabelOffset(7, 7, TOverlayScale());
    // Bottom-centred on the point lifted by the offset; the outline adds a pixel.
    EXPECT_NEAR((label.left + label.right) / 2.0, x, 2.0);
    // Bounds the foot of the label from both sides: low enough to belong to the marker, high
    // enough not to cover it.
    EXPECT_LE(label.bottom, y + offset.y + 2);
    EXPECT_GE(label.bottom, y + offset.y - 4);
    EXPECT_LT(label.bottom, marker.top + 2);
}

TEST_F(OverlayDrawing, TracksBreakAtPointsWithoutPositionAndRingsCloseOnThemselves)
{
    CFeatureOverlay track;
    track.m_type = CFeatureOverlay::typeTrack;
    track.m_markerSymbol = 0;
    track.m_labelsEnabled = false;
    track.m_lineColour = plat::RGB(0, 0, 255);
    // At 40°N the point of 47°E is ticked off: the track breaks there too.
    for (double lon : {-5.0, 5.0, 400.0, 20.0, 30.0, 40.0, 47.0, 55.0, 62.0}) {
        CFeaturePoint p;
        p.m_enabled = lon != 47.0;
        // The value 400 marks the point without a position, for both coordinates. The others lie
        // on 30°N up to 30°E and on 40°N from 40°E, so the sampled stretches are level and the
        // test pixels fall exactly on the line.
        p.m_latitude = lon == 400.0 ? 400.0 : lon >= 40.0 ? 40.0 : 30.0;
        p.m_longitude = lon == 400.0 ? -400.0 : lon;
        track.m_points.push_back(p);
    }
    control->GetOverlayState()->SetSeries({track});
    plat::Dib out = Draw();
    int x = 0, y = 0;
    ToImage(30.0, 0.0, &x, &y);
    EXPECT_EQ(Colour(out, x, y), plat::RGB(0, 0, 255)); // inside the first piece
    ToImage(30.0, 12.0, &x, &y);
    EXPECT_EQ(Colour(out, x, y), 0u); // the gap
    ToImage(30.0, 25.0, &x, &y);
    EXPECT_EQ(Colour(out, x, y), plat::RGB(0, 0, 255));
    ToImage(40.0, 51.0, &x, &y);
    EXPECT_EQ(Colour(out, x, y), 0u); // the gap of the disabled point
    ToImage(40.0, 58.0, &x, &y);
    EXPECT_EQ(Colour(out, x, y), plat::RGB(0, 0, 255));

    // The station's ring of 270 nautical miles passes through the points that far north and south.
    TOverlayDrawSettings settings;
    // Unlike the feature switched off above, the station's point leaves m_enabled alone and its
    // ring is still expected.
    CFeaturePoint station;
    station.m_latitude = 35.0;
    station.m_longitude = 10.0;
    station.m_title = "";
    settings.station.m_points = {station};
    settings.station.m_markerSymbol = 0;
    settings.station.m_rangeRingsEnabled = true;
    settings.station.m_rangeRingUnits = CFeatureOverlay::unitNauticalMiles;
    CRangeRing ring;
    ring.m_radius = 270;
    ring.m_colour = plat::RGB(255, 0, 255);
    settings.station.m_rangeRings = {ring};
    control->GetOverlayState()->SetSeries({});
    control->GetOverlayState()->SetSettings(settings);
    const auto boxes = Boxes(Draw());
    ASSERT_TRUE(boxes.count(plat::RGB(255, 0, 255)));
    const plat::WinRect b = boxes.at(plat::RGB(255, 0, 255));
    // Nautical miles to kilometres, then to an angle on a sphere of radius 6371 km: 500.04 km is
    // about 4.497°, or 18 pixels. The ring should run from row 82 to row 117.
    const double degrees = 270 * 1.852 / 6371.0 * 180.0 / M_PI;
    int top = 0, bottom = 0;
    ToImage(35.0 + degrees, 10.0, &x, &top);
    ToImage(35.0 - degrees, 10.0, &x, &bottom);
    EXPECT_NEAR(b.top, top, 1);
    EXPECT_NEAR(b.bottom - 1, bottom, 1);
    // The count fits one point a degree with the first repeated at 360°, which closes the ring.
    EXPECT_EQ(control->GetOverlayState()->m_stationRingPoints.size(), 361u);
}

TEST_F(OverlayDrawing, FlashesTakeTheColourOfTheirAge)
{
    TOverlayDrawSettings settings;
    // Sixty minutes over four colours makes classes of 15 minutes, so the flashes below should be
    // red, green and yellow; blue, class 2, is left out.
    settings.lightningWindowMinutes = 60;
    settings.lightningColours = {plat::RGB(255, 0, 0), plat::RGB(0, 255, 0), plat::RGB(0, 0, 255),
                                 plat::RGB(255, 255, 0)};
    settings.lightningMarker = kSymbolSquare;
    control->GetOverlayState()->SetSettings(settings);
    const int64_t t0 = 1'700'000'000;
    CLightningFlashList flashes;
    flashes.push_back({1, 1, t0 - 600, 0, 0, 50.0, 0.0});       // class 0
    flashes.push_back({2, 1, t0 - 1200, 0, 0, 45.0, 10.0});     // class 1
    flashes.push_back({3, 1, t0 - 5 * 3600, 0, 0, 40.0, 20.0}); // class 3
    control->GetOverlayState()->SetFlashes(flashes, t0);
    const plat::Dib out = Draw();
    const struct {
        double lat, lon;
        plat::COLORREF colour;
    } expected[] = {{50, 0, plat::RGB(255, 0, 0)}, {45, 10, plat::RGB(0, 255, 0)}, {40, 20, plat::RGB(255, 255, 0)}};
    for (const auto& e : expected) {
        int x = 0, y = 0;
        ToImage(e.lat, e.lon, &x, &y);
        EXPECT_EQ(Colour(out, x, y), e.colour) << e.lat;
    }
    // Switched off: nothing.
    control->SetShowLightning(false, false);
    // Flashes are the only thing set in this scene, so an empty map proves that none was drawn.
    EXPECT_TRUE(Boxes(Draw()).empty());
}

// Positions beyond 16 bits stay where they are instead of wrapping round.
TEST_F(OverlayDrawing, PositionsBeyondSixteenBitsKeepTheirPlace)
{
    // Takes the place of the fixture's converters with one that reaches large columns from an
    // ordinary longitude, and a fixed row inside the picture, so a wrapped point would show at
    // (100, 100).
    control->GetOverlayState()->SetConverters(
        [](double, double lon, int* x, int* y) {
            *x = static_cast<int>(lon * 1000);
            *y = 100;
            return true;
        },
        ToLatLon);
    CFeatureOverlay f;
    f.m_labelsEnabled = false;
    f.m_markerSymbol = kSymbolSquare;
    f.m_markerColour = plat::RGB(255, 0, 0);
    CFeaturePoint p;
    p.m_enabled = true;
    p.m_latitude = 0;
    p.m_longitude = 65.636; // x = 65636 wraps to 100 in 16 bits
    f.m_points.push_back(p);
    control->GetOverlayState()->SetSeries({f});
    EXPECT_TRUE(Boxes(Draw()).empty());
    // An empty picture alone would also result from dropping the point, so the stored place is
    // checked as well.
    ASSERT_EQ(control->GetOverlayState()->m_featurePoints.size(), 1u);
    EXPECT_EQ(control->GetOverlayState()->m_featurePoints[0].x, 65636);
}

} // namespace
