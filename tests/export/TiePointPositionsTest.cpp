// The pixels a map's cells take from a geostationary channel, interpolated
// between tie cells, against each cell's own inversion (the map's latitude and
// longitude, then the channel's LatLonToRawPixel): over the disc's edge, the
// date line and fine and coarse pixels alike.
#include "export/TiePointPositions.h"

#include "navigation/CartographicNavigation.h"
#include "navigation/XRITNavigation.h"
#include "processing/ReprojectionDefinition.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

// Apart from the names of the other test files compiled with this one as a unit.
namespace {
namespace tie_point_positions_test {

namespace {

CCartographicNavigation LatLonMap(double lat, double lon, int width, int height, double pixelKm)
{
    CReprojectionDefinition d;
    d.Navigation.m_projectionCode = 17;
    d.Navigation.m_spheroidCode = 12;
    d.Navigation.m_width = width;
    d.Navigation.m_height = height;
    d.Navigation.m_pixelSize = pixelKm;
    d.Navigation.m_referenceColumn = width / 2;
    d.Navigation.m_referenceLine = height / 2;
    d.Navigation.InvalidateProjection();
    d.AutoCentre = 1;
    d.MoveCentre(lat, lon);
    return d.Navigation;
}

// A segment's navigation as its records give it (CGMS normalised geostationary projection).
CXRITNavigation Geostationary(const char* name, int columns, int lines, int factor, int coff, int loff)
{
    TXRITStructureRecord structure;
    structure.type = 1;
    structure.length = 9;
    structure.NB = 10;
    structure.NC = uint16_t(columns);
    structure.NL = uint16_t(lines);
    TXRITNavigationRecord record;
    record.type = 2;
    record.length = 51;
    std::strncpy(record.projectionName, name, sizeof record.projectionName - 1);
    record.CFAC = record.LFAC = factor;
    record.COFF = coff;
    record.LOFF = loff;
    CXRITNavigation navigation;
    std::string reason;
    EXPECT_TRUE(navigation.SetRecords(structure, &record, &reason)) << reason;
    return navigation;
}

struct TCase {
    const char* title;
    const char* projection;
    int columns, lines, factor, coff, loff;
    double lat, lon, cellKm;
    int width, height;
    // Of the cells placed, the share that must be interpolated: where the cells are coarser than
    // the pixels, the inversion bends too fast between tie cells and most are worked out exactly.
    int interpolatedPercent;
};

TEST(TiePointPositions, InterpolatedCellsTakeTheExactPixels)
{
    const TCase cases[] = {
        // MSG IR segment 4 (equator to 13 degrees south), the disc's breadth at 3 km.
        {"MSG IR, 5400 x 640 at 3 km", "GEOS(+000.0)", 3712, 464, -13642337, 1856, 464, -6.5, 0, 3.0, 5400,
         640, 99},
        // The whole disc and well beyond its edge, where the inversion's slope grows without end.
        {"MSG IR whole disc and its limb, 12 km", "GEOS(+000.0)", 3712, 3712, -13642337, 1856, 1856, 0, 0,
         12.0, 1800, 1700, 5},
        // Coarse pixels at 135 W, the map across the date line.
        {"GOES at 135 W across the date line, 4 km", "GEOS(-135.0)", 1200, 1200, -4547446, 600, 600, 20, -170,
         4.0, 1500, 600, 99},
        // HRV-like pixels a third of the IR's, finer than the map's cells near the satellite's point.
        {"fine pixels, 2 km map", "GEOS(+009.5)", 11136, 11136, -40927011, 5568, 5568, 45, 10, 2.0, 1200, 900,
         99},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.title);
        CCartographicNavigation map = LatLonMap(c.lat, c.lon, c.width, c.height, c.cellKm);
        CXRITNavigation channel = Geostationary(c.projection, c.columns, c.lines, c.factor, c.coff, c.loff);
        CTiePointPositions positions;
        ASSERT_TRUE(positions.Prepare(&map, &channel, c.width, c.height));
        ASSERT_TRUE(positions.IsInterpolating());
        std::vector<CPoint> row(size_t(c.width));
        std::vector<double> columns(size_t(c.width)), lines(size_t(c.width));
        int64_t placed = 0, differ = 0, interpolated = 0;
        double worst = 0;
        for (int r = 0; r < c.height; ++r) {
            positions.Row(r, row.data(), columns.data(), lines.data());
            for (int x = 0; x < c.width; ++x) {
                double lat = 0, lon = 0, column = 0, line = 0;
                int raw[2] = {grid::kNoData, grid::kNoData};
                if (map.ImageToLatLon(x, r, &lat, &lon) && channel.LatLonToRawPixel(lat, lon, raw)) {
                    ++placed;
                    ASSERT_TRUE(channel.LatLonToRaw(lat, lon, &column, &line));
                    if (!std::isnan(columns[size_t(x)])) {
                        ++interpolated;
                        worst = std::max({worst, std::fabs(columns[size_t(x)] - column),
                                          std::fabs(lines[size_t(x)] - line)});
                    }
                }
                differ += row[size_t(x)].x != raw[0] || row[size_t(x)].y != raw[1];
            }
        }
        const int64_t cells = int64_t(c.width) * c.height;
        std::printf(
            "%s: %lld of %lld cells placed, %.3f%% take the exact pixel, %.1f%% interpolated, largest "
            "interpolation error %.4f pixel\n",
            c.title, static_cast<long long>(placed), static_cast<long long>(cells),
            100.0 * double(cells - differ) / double(cells), 100.0 * double(interpolated) / double(placed),
            worst);
        EXPECT_GT(placed, cells / 3);
        EXPECT_LE(differ * 1000, cells) << "cells whose pixel is not the exact one";
        EXPECT_LE(worst, 0.1) << "the interpolation strays from the exact position";
        EXPECT_GE(interpolated * 100, placed * c.interpolatedPercent) << "too few cells interpolated";
    }
}

// A navigation whose pixel is not its rounded raw position is not interpolated.
TEST(TiePointPositions, OtherNavigationsAreWorkedOutExactly)
{
    CCartographicNavigation map = LatLonMap(0, 0, 50, 40, 10.0);
    CCartographicNavigation other = LatLonMap(0, 0, 100, 100, 5.0);
    CTiePointPositions positions;
    ASSERT_TRUE(positions.Prepare(&map, &other, 50, 40));
    EXPECT_FALSE(positions.IsInterpolating());
    std::vector<CPoint> row(50);
    for (int r = 0; r < 40; ++r) {
        positions.Row(r, row.data());
        for (int x = 0; x < 50; ++x) {
            double lat = 0, lon = 0;
            int raw[2] = {grid::kNoData, grid::kNoData};
            if (map.ImageToLatLon(x, r, &lat, &lon))
                other.LatLonToRawPixel(lat, lon, raw);
            EXPECT_EQ(row[size_t(x)].x, raw[0]);
            EXPECT_EQ(row[size_t(x)].y, raw[1]);
        }
    }
    EXPECT_EQ(positions.GetInterpolatedCount(), 0);
}

} // namespace

}  // namespace tie_point_positions_test
}  // namespace
