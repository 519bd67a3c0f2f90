// Projected export of DMSP OLS passes: a synthetic pass onto a map, each
// cell holding the pass's sample at the place its navigation gives (the scan line nearest it).
#include "PolarMap.h"
#include "calibration/CalibrationArray.h"
#include "calibration/LinearCalibration.h"
#include "common/TestUtil.h"
#include "documents/TiledImage.h"
#include "export/DMSPProjectedExporterSource.h"
#include "export/ProjectedExporterSettings.h"
#include "export/ProjectedExporters.h"
#include "fixtures/DmspGenerator.h"
#include "fixtures/TwoLineElementsFixture.h"
#include "navigation/CartographicNavigation.h"
#include "navigation/OrbitEngine.h"
#include "navigation/SGP4Navigation.h"
#include "navigation/SatelliteSettings.h"
#include "polar/AcquiredFileInfo.h"
#include "polar/DMSPFile.h"
#include "processing/ReprojectionDefinition.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <sstream>

namespace {

// Generated NOAA 19 elements go through the parser into a record, and the scan angle and line rate
// are set on that record before it is handed to the settings, which take their elements from it.
// The element lines come back through line1 and line2. The name says DMSP while the orbit is
// another satellite's. That does no harm here, since the export and the expected values use one
// and the same navigation.
CSatelliteSettings DmspSettings(std::string* line1, std::string* line2)
{
    std::string name;
    fixtures::MakeTwoLineElements(fixtures::Noaa19Elements(24065.5), &name, line1, line2);
    TOrbitRecord record;
    COrbitEngine::ParseTwoLineElements(name, *line1, *line2, &record);
    record.scanAngle = 56.0f;
    record.linesPerSecond = 2;
    CSatelliteSettings settings;
    settings.SetElementsFromOrbitRecord(&record);
    settings.SetDataType(5);
    settings.SetName("DMSP F18");
    return settings;
}

using exporttest::PolarMap;

} // namespace

// Both channels to ENVI: every sampled cell holds the count of the pass
// pixel the navigation puts under it (visible from the fine part, infrared
// from the smooth part), with the channels' wavelengths; cells beyond the
// pass hold no data; the calibrated plane is the channel's calibration of
// the count.
TEST(DMSPProjectedExport, CellsHoldThePassCountsWhereTheNavigationPutsThem)
{
    REQUIRE_PYTHON_MODULES("osgeo.gdal");
    const std::string dir = testutil::MakeTempDir("dmsp");
    fixtures::DmspPassPlan plan;
    plan.lines = 160;
    // The gap sits in the middle of the 160 lines. The cell picker below keeps more than 3 lines
    // away from 80.5, so it takes lines under 77.5 or over 83.5 and no expected sample falls on a
    // missing line.
    plan.missingLines = {80, 81};
    fixtures::DmspPass pass;
    ASSERT_TRUE(fixtures::WriteDmspPass(dir, plan, &pass));
    std::string line1, line2;
    std::unique_ptr<CDMSPFile> files[2];
    // The order matters to the rest of the test: index 0 is the fine, visible file and index 1 the
    // smooth, infrared one.
    const std::string infos[2] = {pass.fineInfo, pass.smoothInfo};
    for (int i = 0; i < 2; ++i) {
        std::unique_ptr<CAcquiredFile> loaded = LoadInfoFile(infos[i], 220);
        // The loader returns the base type. A file of another kind makes the cast null, which the
        // assertion catches before the pointer is used.
        files[i].reset(dynamic_cast<CDMSPFile*>(loaded.release()));
        ASSERT_TRUE(files[i]) << infos[i];
        // This replaces the file's whole settings, so it must come before the calibration is put
        // into them and before the navigation source takes their address.
        files[i]->GetSatelliteSettings() = DmspSettings(&line1, &line2);
    }
    auto ir = std::make_unique<CLinearCalibration>();
    ir->SetPlaneKind(kPlaneInfrared);
    ir->SetUnitKind(kUnitTemperature);
    ir->SetCoefficients(0, 928.9, 0.5, 0.998, 0.1, 5.0);
    // Only the infrared file receives a calibration, which is why three bands are expected later
    // and not four.
    files[1]->GetSatelliteSettings().GetCalibrations().SetAt(0, std::move(ir));

    // The source points into the first file's settings, so the files are kept alive for the whole
    // test. This one navigation, built from the visible file, places the samples of both channels.
    TPolarPassNavigationSource source;
    source.settings = &files[0]->GetSatelliteSettings();
    source.passDirection = files[0]->GetPassDirection();
    source.passStart = files[0]->GetStartTime();
    source.startMsOfDay = plan.startSeconds * 1000;
    source.pixels = 3072;
    source.lines = plan.lines;
    CSGP4Navigation navigation;
    ASSERT_TRUE(navigation.Initialise(&source));
    double lat0, lon0;
    ASSERT_TRUE(navigation.RawToLatLon(1536, plan.lines / 2, &lat0, &lon0));
    const int W = 140, H = 60;
    CCartographicNavigation map = PolarMap(lat0, lon0, W, H, 12.0);

    CProjectedExporterSettings settings;
    settings.m_products = {"Vis", "IR"};
    settings.m_additional = false;
    settings.m_fileName = dir + "/dmsp.dat";
    TPolarAcquisition acquisition{files[0].get(), files[1].get()};
    CDMSPENVIExporter exporter(dir);
    ASSERT_TRUE(exporter.Run(&acquisition, &navigation, &settings, &map, nullptr, true)) << exporter.GetErrorText();

    // The fixed seed picks the same cells on every run, so a failure can be repeated.
    std::mt19937 random(3);
    std::ostringstream cellsText;
    std::vector<std::pair<int, int>> cells;
    std::vector<int> kinds; // 1 inside the pass, 0 beyond it
    // The first 60 cells accepted lie inside the pass and the next 20 beyond it; a candidate of
    // the wrong sort is dropped and another drawn. The loop ends only if the map holds both sorts,
    // so keep that in mind when changing its size or centre. A cell may be drawn twice.
    while (cells.size() < 80) {
        const int c = int(random() % W), r = int(random() % H);
        double lat, lon, column, line;
        if (!map.ImageToLatLon(c, r, &lat, &lon))
            continue;
        const bool placed = navigation.LatLonToRaw(lat, lon, &column, &line);
        // The margins keep clear of the edges: columns from 2 up to 3070 and lines from 2 up to
        // 157. The column and line are looked at only when the position could be placed.
        const bool inside = placed && column >= 2 && column < 3070 && line >= 2 && line < plan.lines - 3 &&
                            std::fabs(line - 80.5) > 3;
        const bool beyond = !placed || column < -20 || column > 3092 || line < -5 || line > plan.lines + 5;
        if (cells.size() < 60 ? !inside : !beyond)
            continue;
        cells.emplace_back(c, r);
        kinds.push_back(inside);
        cellsText << c << ' ' << r << '\n';
    }
    testutil::WriteFileText(dir + "/cells.txt", cellsText.str());
    // Spaces in the band names become underscores so that one stream extraction reads them all as
    // a single word. The values follow in the order of the cells file, one row for each cell, so
    // row i belongs to cells[i].
    const char* script = R"PY(
import sys
from osgeo import gdal
ds = gdal.Open(sys.argv[1])
print(ds.RasterXSize, ds.RasterYSize, ds.RasterCount)
bands = [ds.GetRasterBand(i + 1) for i in range(ds.RasterCount)]
print('|'.join(b.GetDescription().replace(' ', '_') for b in bands))
data = [b.ReadAsArray() for b in bands]
for l in open(sys.argv[2]):
    c, r = map(int, l.split())
    print(' '.join(repr(float(d[r, c])) for d in data))
)PY";
    std::string out;
    ASSERT_EQ(testutil::RunPython(script, {settings.m_fileName, dir + "/cells.txt"}, &out), 0) << out;
    std::istringstream in(out);
    int w = 0, h = 0, count = 0;
    std::string names;
    in >> w >> h >> count >> names;
    EXPECT_EQ(w, W);
    EXPECT_EQ(h, H);
    // Vis raw; IR raw and calibrated (the visible channel has no calibration).
    ASSERT_EQ(count, 3) << names;
    // The comparison stops after the digits of the wavelength, before the unit. The underscores
    // are the script's, not the exporter's.
    EXPECT_NE(names.find("DMSP_Vis_channel_-_raw_(0.750"), std::string::npos) << names;
    EXPECT_NE(names.find("DMSP_IR_channel_-_raw_(11.700"), std::string::npos) << names;
    EXPECT_NE(names.find("DMSP_IR_channel_-_Temperature"), std::string::npos) << names;
    const CCalibrationArray& calibrations = files[1]->GetSatelliteSettings().GetCalibrations();
    int inside = 0;
    for (size_t i = 0; i < cells.size(); ++i) {
        double vis = 0, irCount = 0, irValue = 0;
        in >> vis >> irCount >> irValue;
        // Missing rows or text that is not a number put the stream in a failed state, which would
        // otherwise leave zeros to be compared.
        ASSERT_TRUE(in) << out;
        if (!kinds[i]) {
            EXPECT_EQ(vis, -999999.0) << "cell " << i << " lies beyond the pass";
            EXPECT_EQ(irCount, -999999.0);
            EXPECT_EQ(irValue, -999999.0);
            continue;
        }
        ++inside;
        double lat, lon, column, line;
        ASSERT_TRUE(map.ImageToLatLon(cells[i].first, cells[i].second, &lat, &lon));
        ASSERT_TRUE(navigation.LatLonToRaw(lat, lon, &column, &line));
        // The expected sample is the one at the floor of the position: column 41.9 must give pixel
        // 41, not 42.
        const int l = int(std::floor(line)), s = int(std::floor(column));
        EXPECT_EQ(vis, fixtures::DmspSceneSample(l, s, true)) << "cell " << i << " line " << l << " pixel " << s;
        EXPECT_EQ(irCount, fixtures::DmspSceneSample(l, s, false)) << "cell " << i << " line " << l << " pixel " << s;
        double expected = 0;
        // The expected value is worked out from the count read back from the file, so the
        // calibrated band is tied to the raw band beside it.
        ASSERT_TRUE(calibrations.Calibrate(0, int(irCount), 0, &expected, 0));
        EXPECT_NEAR(irValue, expected, 1e-3);
    }
    EXPECT_EQ(inside, 60);

    // The preview with the infrared channel in red and the visible one in green and blue: each
    // component rises with its own channel's sample wherever the pass lies.
    settings.m_previewRedProduct = "IR";
    settings.m_previewGreenProduct = settings.m_previewBlueProduct = "Vis";
    // The target owns the image and hands out a pointer to it, so the colours can be read after
    // the preview has returned. A failed creation is passed on as null.
    struct : IProjectedPreviewTarget {
        CTiledImage image;
        CTiledImage* CreatePreviewImage(int width, int height) override
        {
            return image.Create(width, height, 32) ? &image : nullptr;
        }
    } preview;
    ASSERT_TRUE(exporter.Preview(&acquisition, &navigation, &settings, &map, &preview, nullptr, true))
        << exporter.GetErrorText();
    struct Cell {
        int ir, vis;
        uint32_t rgb;
    };
    std::vector<Cell> drawn;
    for (size_t i = 0; i < cells.size(); ++i) {
        if (!kinds[i])
            continue;
        double lat, lon, column, line;
        ASSERT_TRUE(map.ImageToLatLon(cells[i].first, cells[i].second, &lat, &lon));
        ASSERT_TRUE(navigation.LatLonToRaw(lat, lon, &column, &line));
        const int l = int(std::floor(line)), s = int(std::floor(column));
        drawn.push_back({fixtures::DmspSceneSample(l, s, false), fixtures::DmspSceneSample(l, s, true),
                         preview.image.GetPixelRGB(cells[i].first, cells[i].second)});
    }
    int irSteps = 0, visSteps = 0;
    // Each ordered pair is compared, and a pair of unequal samples counts once, in the order where
    // a is the lower. Equal colours are allowed, because different samples may share one of the
    // 256 levels.
    for (const Cell& a : drawn)
        for (const Cell& b : drawn) {
            const int redA = (a.rgb >> 16) & 0xFF, redB = (b.rgb >> 16) & 0xFF;
            const int greenA = (a.rgb >> 8) & 0xFF, greenB = (b.rgb >> 8) & 0xFF;
            EXPECT_EQ(greenA, int(a.rgb & 0xFF)) << "green and blue show the same channel";
            if (a.ir < b.ir) {
                ++irSteps;
                EXPECT_LE(redA, redB) << "infrared " << a.ir << " and " << b.ir;
            }
            if (a.vis < b.vis) {
                ++visSteps;
                EXPECT_LE(greenA, greenB) << "visible " << a.vis << " and " << b.vis;
            }
        }
    // Without these counts the comparisons would also pass on samples that were all alike. 60
    // cells give at most 1770 unequal pairs.
    EXPECT_GT(irSteps, 100);
    EXPECT_GT(visSteps, 100);

    // A pass with two visible files: a raw plane of each, of the same name, in file order.
    // The bar goes on through the second file where the first left it.
    TPolarAcquisition twoVisible{files[0].get(), files[1].get(), files[0].get()};
    settings.m_products = {"Vis"};
    settings.m_fileName = dir + "/twice.dat";
    // OnProgress brings no text with it, so the last status is remembered and only fractions sent
    // under the visible channel's status are kept. Other stages then cannot disturb the test of
    // their order.
    struct : IProjectedExportProgress {
        void OnProgress(double fraction) override
        {
            if (status == "Reprojecting Vis channel...")
                fractions.push_back(fraction);
        }
        bool IsCancelled() override { return false; }
        bool SetStatusText(const std::string& text) override
        {
            status = text;
            return true;
        }
        std::string status;
        std::vector<double> fractions;
    } progress;
    ASSERT_TRUE(exporter.Run(&twoVisible, &navigation, &settings, &map, &progress, true))
        << exporter.GetErrorText();
    // An empty list would count as sorted and has no last element, so this must hold before the
    // two checks below.
    ASSERT_FALSE(progress.fractions.empty());
    EXPECT_TRUE(std::is_sorted(progress.fractions.begin(), progress.fractions.end()));
    EXPECT_GT(progress.fractions.back(), 0.75);
    const std::string header = testutil::ReadFileText(dir + "/twice.hdr");
    EXPECT_NE(header.find("bands = 2\r\n"), std::string::npos) << header;
    EXPECT_NE(
        header.find("band names = {\r\nDMSP Vis channel - raw (0.750\xC2\xB5m),\r\nDMSP Vis channel - raw "
                    "(0.750\xC2\xB5m) }"),
        std::string::npos)
        << header;
}
