// The scan positions of a polar export's map cells taken from tie points between exact
// inversions of the pass: how far the interpolated position lies from the exact one over a whole
// pass, and how many cells are given another pass pixel than the exact inversion gives them.
#include "export/ScanTieGrid.h"

#include "PolarMap.h"
#include "calibration/LinearCalibration.h"
#include "common/TestUtil.h"
#include "export/ProjectedExporter.h"
#include "export/ProjectedExporterSettings.h"
#include "export/ProjectedExporters.h"
#include "fixtures/HrptGenerator.h"
#include "fixtures/TwoLineElementsFixture.h"
#include "navigation/CartographicNavigation.h"
#include "navigation/OrbitEngine.h"
#include "navigation/SGP4Navigation.h"
#include "navigation/SatelliteSettings.h"
#include "polar/AcquiredFileInfo.h"
#include "polar/HRPTFile.h"
#include "processing/ReprojectionDefinition.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

// Apart from the names of the other test files compiled with this one as a unit.
namespace {
namespace scan_tie_grid_test {

namespace {

struct Pass {
    std::string dir;
    std::unique_ptr<CHRPTFile> file;
    CSGP4Navigation navigation;
};

// A NOAA 19 pass of `lines` lines (10 minutes are 3600) and its navigation.
void MakePass(int lines, Pass* p)
{
    p->dir = testutil::MakeTempDir("tiegrid");
    fixtures::HrptPassPlan plan;
    plan.lines = lines;
    plan.satelliteName = "NOAA 19";
    fixtures::HrptPass written;
    ASSERT_TRUE(fixtures::WriteHrptPass(p->dir, plan, &written));
    std::unique_ptr<CAcquiredFile> loaded = LoadInfoFile(written.infoPath, 231);
    p->file.reset(dynamic_cast<CHRPTFile*>(loaded.release()));
    ASSERT_TRUE(p->file);
    std::string name, line1, line2;
    fixtures::MakeTwoLineElements(fixtures::Noaa19Elements(24074.5), &name, &line1, &line2);
    TOrbitRecord record;
    COrbitEngine::ParseTwoLineElements(name, line1, line2, &record);
    record.scanAngle = 55.37f;
    record.linesPerSecond = 6;
    CSatelliteSettings& settings = p->file->GetSatelliteSettings();
    settings.SetElementsFromOrbitRecord(&record);
    settings.SetDataType(0);
    auto c = std::make_unique<CLinearCalibration>();
    c->SetPlaneKind(kPlaneVisible);
    c->SetUnitKind(kUnitAlbedo);
    c->SetCoefficients(139.0, 0, 0.5, 0.998, 0.1, 5.0);
    settings.GetCalibrations().SetAt(0, std::move(c));
    TPolarPassNavigationSource source;
    source.settings = &settings;
    source.passDirection = p->file->GetPassDirection();
    source.passStart = p->file->GetStartTime();
    source.startMsOfDay = plan.startMs;
    source.pixels = 2048;
    source.lines = lines;
    source.stationHeightMetres = 100;
    source.stationWestLongitude = 3;
    source.stationLatitude = 56;
    ASSERT_TRUE(p->navigation.Initialise(&source));
}

// Polar stereographic, centred on the middle of the pass.
CCartographicNavigation CentredMap(CSGP4Navigation& navigation, int lines, int width, int height, double km)
{
    double lat = 0, lon = 0;
    EXPECT_TRUE(navigation.RawToLatLon(1024, lines / 2, &lat, &lon));
    return exporttest::PolarMap(lat, lon, width, height, km);
}

// Copies of both navigations for each worker: conversions keep state.
struct Crew {
    std::vector<std::unique_ptr<CCartographicNavigation>> maps;
    std::vector<std::unique_ptr<CSGP4Navigation>> passes;
    Crew(const CCartographicNavigation& map, const CSGP4Navigation& pass, int workers)
    {
        for (int k = 0; k < workers; ++k) {
            maps.push_back(std::make_unique<CCartographicNavigation>(map));
            passes.push_back(std::make_unique<CSGP4Navigation>(pass));
        }
    }
    bool Exact(size_t k, int c, int r, double* sample, double* line) const
    {
        double lat = 0, lon = 0;
        return maps[k]->ImageToLatLon(c, r, &lat, &lon) &&
               passes[k]->LatLonToScanPosition(lat, lon, sample, line);
    }
};

TEST(ScanTieGrid, WholePassWithinATenthOfAPixelAndTheExactPixels)
{
    // The whole road's pass and map: a 10-minute pass on 3200 x 4100 cells of 1 km, the swath's
    // sides, its ends and the cells beside it all on the map.
    Pass p;
    ASSERT_NO_FATAL_FAILURE(MakePass(3600, &p));
    const int W = 3200, H = 4100, workers = 4;
    const CCartographicNavigation map = CentredMap(p.navigation, 3600, W, H, 1.0);
    const Crew crew(map, p.navigation, workers);
    CScanTieGrid ties;
    const int samples = p.navigation.GetPassGeometry().pixels;
    ties.Build(W, H, 16, 0.05, samples, p.navigation.GetRoughScanLines(), workers,
               [&](size_t k, int c, int r, double* s, double* l) { return crew.Exact(k, c, r, s, l); });
    ASSERT_FALSE(ties.IsEmpty());

    // Every cell against its exact inversion: the position, and the whole sample and line the
    // cell is given (none where the exact inversion finds none).
    struct Tally {
        double sampleError = 0, lineError = 0;
        int64_t interpolated = 0, inPass = 0, same = 0, cells = 0, edgeCells = 0;
    };
    std::vector<Tally> tallies(workers);
    ForEachRowOnWorkers(workers, 0, H, [&](size_t k, int r) {
        Tally& t = tallies[k];
        for (int c = 0; c < W; ++c) {
            double lat = 0, lon = 0, es = 0, el = 0, is = 0, il = 0;
            ASSERT_TRUE(crew.maps[k]->ImageToLatLon(c, r, &lat, &lon));
            // Beside the swath there is no pixel to be placed in: only where the pass has one.
            const bool exact =
                crew.passes[k]->LatLonToScanPosition(lat, lon, &es, &el) && es >= 0 && es < samples;
            if (exact && ties.Interpolate(c, r, &is, &il)) {
                ++t.interpolated;
                t.sampleError = std::max(t.sampleError, std::fabs(is - es));
                t.lineError = std::max(t.lineError, std::fabs(il - el));
                // Within ten samples of the swath's sides.
                t.edgeCells += es < 10 || es > samples - 10;
            }
            double rc = 0, rl = 0;
            const bool inPass = crew.passes[k]->LatLonToRaw(lat, lon, &rc, &rl);
            int ws = 0, wl = 0;
            bool placedSame = false;
            switch (ties.Place(c, r, &ws, &wl)) {
            case CScanTieGrid::TPlace::Exact:
                placedSame = true; // the cell is inverted exactly
                break;
            case CScanTieGrid::TPlace::Outside:
                placedSame = !inPass;
                break;
            case CScanTieGrid::TPlace::Whole: {
                double pc = 0, pl = 0;
                placedSame =
                    inPass && crew.passes[k]->ScanPixelToRaw(ws, wl, &pc, &pl) && pc == rc && pl == rl;
                break;
            }
            case CScanTieGrid::TPlace::Near: {
                double nc = 0, nl = 0;
                const bool near = crew.passes[k]->LatLonToRawNear(lat, lon, wl, &nc, &nl);
                placedSame = near == inPass && (!near || (nc == rc && nl == rl));
                break;
            }
            }
            t.inPass += inPass;
            t.same += placedSame;
            ++t.cells;
        }
    });
    Tally all;
    for (const Tally& t : tallies) {
        all.sampleError = std::max(all.sampleError, t.sampleError);
        all.lineError = std::max(all.lineError, t.lineError);
        all.interpolated += t.interpolated;
        all.inPass += t.inPass;
        all.same += t.same;
        all.cells += t.cells;
        all.edgeCells += t.edgeCells;
    }
    const double same = 100.0 * double(all.same) / double(all.cells);
    std::printf("tie cells interpolated: %zu of %zu; cells interpolated %lld (%lld within 10 samples of the "
                "swath's sides), in the pass %lld of %lld\n"
                "largest error of an interpolated position: %.4f samples, %.4f lines; same pass pixel as the "
                "exact inversion: %.4f%% of the cells\n",
                ties.GetInterpolatedCellCount(), ties.GetCellCount(),
                static_cast<long long>(all.interpolated), static_cast<long long>(all.edgeCells),
                static_cast<long long>(all.inPass), static_cast<long long>(all.cells), all.sampleError,
                all.lineError, same);
    EXPECT_EQ(all.cells, int64_t(W) * H);
    // Most of the map is interpolated, the swath's sides included.
    EXPECT_GT(all.interpolated, all.cells * 7 / 10);
    EXPECT_GT(all.edgeCells, 10000);
    EXPECT_GT(all.inPass, all.cells / 2);
    EXPECT_LE(all.sampleError, 0.1);
    EXPECT_LE(all.lineError, 0.1);
    EXPECT_GE(same, 99.9);
}

TEST(ScanTieGrid, ExportHoldsTheExactRoadsSamples)
{
    // The export through the tie points against the export inverting every cell: the same
    // samples in all planes (counts, values, solar zenith and geometry) but for a few cells.
    Pass p;
    ASSERT_NO_FATAL_FAILURE(MakePass(900, &p));
    const int W = 900, H = 1000;
    CCartographicNavigation map = CentredMap(p.navigation, 900, W, H, 1.0);
    TPolarAcquisition acquisition{p.file.get()};
    std::vector<uint8_t> outputs[2];
    const int spacings[2] = {0, 16};
    for (int i = 0; i < 2; ++i) {
        CHRPTENVIExporter exporter(0, p.dir);
        exporter.SetWorkerCount(2);
        ASSERT_TRUE(exporter.GetPolarSource());
        exporter.GetPolarSource()->SetTiePointSpacing(spacings[i]);
        CProjectedExporterSettings settings;
        settings.m_products = {"1", "2"};
        settings.m_fileName = p.dir + "/spacing-" + std::to_string(spacings[i]) + ".dat";
        ASSERT_TRUE(exporter.Run(&acquisition, &p.navigation, &settings, &map, nullptr, true))
            << exporter.GetErrorText();
        outputs[i] = testutil::ReadFileBytes(settings.m_fileName);
    }
    // Solar zenith and azimuth, nadir, inclination, counts and albedos of channel 1, counts of 2.
    const size_t cells = size_t(W) * H, planes = 7;
    ASSERT_EQ(outputs[0].size(), cells * planes * 4);
    ASSERT_EQ(outputs[1].size(), outputs[0].size());
    const float* exact = reinterpret_cast<const float*>(outputs[0].data());
    const float* tied = reinterpret_cast<const float*>(outputs[1].data());
    int64_t differing = 0, covered = 0;
    for (size_t i = 0; i < cells; ++i) {
        bool same = true;
        for (size_t plane = 0; plane < planes; ++plane)
            same = same && std::memcmp(exact + plane * cells + i, tied + plane * cells + i, 4) == 0;
        differing += !same;
        covered += exact[4 * cells + i] != kExportNoDataValue;
    }
    std::printf("cells whose samples differ from the exact road's: %lld of %zu (%lld in the pass)\n",
                static_cast<long long>(differing), cells, static_cast<long long>(covered));
    EXPECT_GT(covered, int64_t(cells / 2));
    EXPECT_LE(differing, int64_t(cells / 1000));
}

} // namespace

}  // namespace scan_tie_grid_test
}  // namespace
