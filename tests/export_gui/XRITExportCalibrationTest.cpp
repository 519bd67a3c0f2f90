// File > Export > MSG LRIT/HRIT > GeoTIFF... with calibrated planes, in the
// running program, on a station's folders where a slot's prologue lies in
// another folder than its segments: the export finds it through what the
// dialog scanned; without any prologue the dialog says before the run that
// no calibrated plane can be made, and runs only when asked to.
#include "../geostationary/XritTestData.h"
#include "common/TestUtil.h"
#include "common/WhenModal.h"
#include "core/Registry.h"
#include "export/ProjectedExporters.h"
#include "export/gui/XRITProjectedExporterDlg.h"
#include "processing/ReprojectionDefinition.h"
#include "shell/AppSettings.h"
#include "shell/MainFrame.h"
#include "shell/OstrelApp.h"
#include "shell/ShellTestApp.h"

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <vector>

// Apart from the names of the other test files compiled with this one as a unit.
namespace {
namespace xrit_export_calibration_test {

namespace fs = std::filesystem;

namespace {

const char* const kIR108 = "H-000-MSG2__-MSG2________-IR_108___-000004___-201010111400-__";
const char* const kPRO = "H-000-MSG2__-MSG2________-_________-PRO______-201010111400-__";
const char* const kEPI = "H-000-MSG2__-MSG2________-_________-EPI______-201010111400-__";
const char* const kHRV = "H-000-MSG2__-MSG2________-HRV______-000012___-201010111400-__";

using testutil::WhenModal;

QTreeWidgetItem* FirstLeaf(QTreeWidget* tree)
{
    QTreeWidgetItem* item = tree->topLevelItemCount() > 0 ? tree->topLevelItem(0) : nullptr;
    while (item && item->childCount() > 0)
        item = item->child(0);
    return item;
}

// The bands GDAL reads in a GeoTIFF, and how many cells of the temperature
// band hold a brightness temperature of the earth.
const char kBands[] = R"PY(
import sys
import numpy as np
from osgeo import gdal
ds = gdal.Open(sys.argv[1])
names = [ds.GetRasterBand(i + 1).GetDescription() for i in range(ds.RasterCount)]
print('|'.join(n.replace(' ', '_') for n in names))
warm = 0
for i, n in enumerate(names):
    if ' - Temperature' in n:
        v = ds.GetRasterBand(i + 1).ReadAsArray().astype(float)
        warm = int(np.sum((v > -95) & (v < 60)))
print(warm)
# The cells each band holds a value in, as GDAL's mask of the band says.
print(' '.join(str(int(np.sum(ds.GetRasterBand(i + 1).GetMaskBand().ReadAsArray() != 0)))
               for i in range(ds.RasterCount)))
)PY";

// argv: the GeoTIFF and satpy's files. Prints the HRV value band's name, its "VALUES" metadata
// item, the cells compared, and the median ratio of the exported values to satpy's reflectance
// divided by the cosine of pyorbital's solar zenith (capped at 80 degrees) and to satpy's
// reflectance as it is.
const char kHRVValues[] = R"PY(
import sys, datetime, warnings
warnings.filterwarnings('ignore')
import numpy as np, pyproj
from osgeo import gdal
from satpy import Scene
from pyresample import geometry
from pyorbital.astronomy import sun_zenith_angle
ds = gdal.Open(sys.argv[1])
band = [ds.GetRasterBand(i + 1) for i in range(ds.RasterCount)
        if ds.GetRasterBand(i + 1).GetDescription().startswith('HRV - ') and ' - raw' not in ds.GetRasterBand(i + 1).GetDescription()][0]
print(band.GetDescription())
print(band.GetMetadataItem('VALUES') or '-')
ours = band.ReadAsArray().astype(float)
have = ours != band.GetNoDataValue()
gt = ds.GetGeoTransform()
rows, cols = np.mgrid[0:ds.RasterYSize, 0:ds.RasterXSize]
lon, lat = pyproj.Transformer.from_crs(pyproj.CRS.from_wkt(ds.GetProjection()), 'EPSG:4326', always_xy=True).transform(
    gt[0] + (cols + 0.5) * gt[1], gt[3] + (rows + 0.5) * gt[5])
s = Scene(filenames=sys.argv[2].split(','), reader='seviri_l1b_hrit', reader_kwargs={'fill_hrv': False})
s.load(['HRV'], calibration='reflectance')
data = s['HRV']
area = data.attrs['area']
# satpy moves SEVIRI images of before December 2017 1.5 km south-east of their records: taken back.
e, shift = area.area_extent, 1500.0
area = geometry.AreaDefinition(area.area_id, area.description, area.proj_id, area.crs, area.width, area.height,
                               (e[0] - shift, e[1] + shift, e[2] - shift, e[3] + shift))
cc, rr = area.get_array_indices_from_lonlat(lon, lat)
cc, rr = np.ma.filled(cc, -1), np.ma.filled(rr, -1)
ok = (cc >= 0) & (rr >= 0) & (cc < data.shape[1]) & (rr < data.shape[0])
theirs = np.full(ours.shape, np.nan)
theirs[ok] = data.values[rr[ok], cc[ok]]
zenith = sun_zenith_angle(datetime.datetime(2010, 10, 11, 14, 0), lon, lat)
normalised = theirs / np.cos(np.radians(np.minimum(zenith, 80.0)))
both = have & np.isfinite(theirs) & (theirs > 5)
print(int(both.sum()), np.median(ours[both] / normalised[both]), np.median(ours[both] / theirs[both]))
)PY";

// A latitude/longitude map option of the size and cell (km) centred on a place, saved under name.
bool SaveLatLonMap(const std::string& name, int width, int height, double cellKm, double lat, double lon)
{
    CReprojectionDefinition map;
    map.Navigation.m_projectionCode = 17;
    map.Navigation.m_spheroidCode = 12;
    map.Navigation.m_width = width;
    map.Navigation.m_height = height;
    map.Navigation.m_referenceColumn = width / 2;
    map.Navigation.m_referenceLine = height / 2;
    map.Navigation.m_pixelSize = cellKm;
    map.Navigation.InvalidateProjection();
    map.AutoCentre = 1;
    map.MoveCentre(lat, lon);
    map.AutoCentre = 0;
    return CMapOptionStore::Save(map, name, std::string());
}

class XRITExportCalibration : public ::testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_REAL_SEGMENTS(kIR108, kPRO);
        REQUIRE_PYTHON_MODULES("osgeo.gdal", "numpy");
        const std::string real = xrittest::RealSegmentFolder();
        shelltest::App();
        setenv("HOME", (testutil::ScratchDir() + "/home").c_str(), 1);
        shelltest::ClearRegistry();
        const uint32_t no = 0;
        ASSERT_EQ(WriteRegistryDword(plat::HKEY_CURRENT_USER, kZelkGeneralKey, "First run", &no), 0);
        station = testutil::MakeTempDir("station");
        fs::create_directories(station + "/images");
        fs::create_directories(station + "/cycles");
        fs::copy_file(real + "/" + kIR108, station + "/images/" + kIR108);
        fs::copy_file(real + "/" + kPRO, station + "/cycles/" + kPRO);
        out = testutil::MakeTempDir("out");
        ASSERT_TRUE(SaveLatLonMap("Segment band", 40, 40, 40.0, -15.0, 0.0));
        app = std::make_unique<COstrelApp>();
        app->m_splashDelayMs = 0;
        app->m_updateMimeDatabase = false;
        RegisterXRITExportCommands(*app);
        ASSERT_TRUE(app->InitInstance({}));
        app->m_currentXRITPath = station;
        app->m_lastMapOptionName = "Segment band";
    }
    void TearDown() override
    {
        if (app)
            app->ExitInstance();
    }

    // The dialog on the station's folders, the slot chosen, raw and
    // calibrated planes asked for; then body.
    void WithDialog(const std::function<void(CXRITProjectedExporterDlg*)>& body)
    {
        bool ran = false;
        WhenModal<CXRITProjectedExporterDlg>([&](CXRITProjectedExporterDlg* d) {
            ran = true;
            d->WaitForRefresh();
            QTreeWidgetItem* leaf = FirstLeaf(d->GetTree());
            ASSERT_TRUE(leaf);
            d->GetTree()->setCurrentItem(leaf);
            ASSERT_TRUE(d->GetSelectedTime());
            CProjectedMapPanel& map = d->GetMapPanel();
            map.m_kindBoxes[0]->setChecked(true);
            map.m_kindBoxes[1]->setChecked(true);
            map.m_kindBoxes[2]->setChecked(false);
            map.OnPlaneKind(map.m_kindBoxes[2]);
            map.m_previewButton->click();
            ASSERT_TRUE(d->IsPreviewShown());
            d->TransferFromControls();
            body(d);
            d->OnCancel();
        });
        app->GetMainFrame()->OnCommand(32992);
        EXPECT_TRUE(ran);
    }

    std::string Bands(const std::string& path, int* warm, std::vector<int>* held = nullptr)
    {
        std::string text;
        EXPECT_EQ(testutil::RunPython(kBands, {path}, &text), 0) << text;
        std::istringstream in(text);
        std::string names;
        std::getline(in, names);
        in >> *warm;
        for (int cells = 0; held && in >> cells;)
            held->push_back(cells);
        return names;
    }

    shelltest::BoxRecorder boxes;
    std::string station, out;
    std::unique_ptr<COstrelApp> app;
};

} // namespace

TEST_F(XRITExportCalibration, ThePrologueIsFoundInAnotherFolderOfTheScan)
{
    WithDialog([&](CXRITProjectedExporterDlg* d) {
        boxes.boxes.clear();
        EXPECT_TRUE(d->ExportTo(out + "/found.tif"));
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].text, "The image was exported as GeoTIFF to:\n\n\"" + out + "/found.tif\"");
    });
    ASSERT_TRUE(fs::exists(out + "/found.tif"));
    int warm = 0;
    EXPECT_EQ(Bands(out + "/found.tif", &warm),
              "IR_108_-_raw_(10.800µm)|IR_108_-_Temperature_(10.800µm,_°C)");
    EXPECT_GT(warm, 100);
}

TEST_F(XRITExportCalibration, WithoutAPrologueTheDialogSaysSoBeforeTheRun)
{
    fs::remove(station + "/cycles/" + kPRO);
    WithDialog([&](CXRITProjectedExporterDlg* d) {
        // Declined: nothing runs, nothing is written.
        boxes.boxes.clear();
        boxes.replies = {plat::IDNO};
        EXPECT_TRUE(d->ExportTo(out + "/declined.tif"));
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_NE(boxes.boxes[0].text.find("No calibration can be made for IR_108"), std::string::npos)
            << boxes.boxes[0].text;
        EXPECT_NE(
            boxes.boxes[0].text.find("its calibrated plane will be named \"Uncalibrated\" and hold no data"),
            std::string::npos)
            << boxes.boxes[0].text;
        EXPECT_FALSE(fs::exists(out + "/declined.tif"));

        // Accepted: the counts and a plane of no data named for what it is, and the run says so.
        boxes.boxes.clear();
        boxes.replies = {plat::IDYES};
        EXPECT_TRUE(d->ExportTo(out + "/counts.tif"));
        ASSERT_EQ(boxes.boxes.size(), 2u);
        EXPECT_NE(boxes.boxes[1].text.find("its calibrated plane is named \"Uncalibrated\" and holds no data"),
                  std::string::npos)
            << boxes.boxes[1].text;
    });
    ASSERT_TRUE(fs::exists(out + "/counts.tif"));
    int warm = 0;
    std::vector<int> held;
    EXPECT_EQ(Bands(out + "/counts.tif", &warm, &held),
              "IR_108_-_raw_(10.800µm)|IR_108_-_Uncalibrated_(10.800µm)");
    // GDAL reads no value anywhere in the uncalibrated plane, and the counts beside it.
    ASSERT_EQ(held.size(), 2u);
    EXPECT_GT(held[0], 100);
    EXPECT_EQ(held[1], 0);
}

// HRV's values are the albedo divided by the cosine of the solar zenith: the band is named so and
// carries the note, and its values are satpy's reflectance over pyorbital's cosine, not satpy's
// reflectance itself (late in the afternoon east of the sub-solar point they differ twofold).
TEST_F(XRITExportCalibration, HRVValuesAreNamedAsDividedByTheCosineOfTheSolarZenith)
{
    REQUIRE_REAL_SEGMENTS(kHRV, kEPI);
    REQUIRE_PYTHON_MODULES("satpy", "pyresample", "pyorbital", "pyproj");
    const std::string real = xrittest::RealSegmentFolder();
    fs::remove(station + "/images/" + kIR108);
    fs::copy_file(real + "/" + kHRV, station + "/images/" + kHRV);
    ASSERT_TRUE(SaveLatLonMap("HRV band", 200, 100, 2.0, -2.2, 35.0));
    app->m_lastMapOptionName = "HRV band";
    WithDialog([&](CXRITProjectedExporterDlg* d) {
        boxes.boxes.clear();
        EXPECT_TRUE(d->ExportTo(out + "/hrv.tif"));
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].text, "The image was exported as GeoTIFF to:\n\n\"" + out + "/hrv.tif\"");
    });
    ASSERT_TRUE(fs::exists(out + "/hrv.tif"));
    std::string text;
    ASSERT_EQ(testutil::RunPython(
                  kHRVValues,
                  {out + "/hrv.tif", real + "/" + kPRO + "," + real + "/" + kEPI + "," + real + "/" + kHRV},
                  &text),
              0)
        << text;
    std::istringstream in(text);
    std::string name, note;
    std::getline(in, name);
    std::getline(in, note);
    long cells = 0;
    double normalisedRatio = 0, plainRatio = 0;
    ASSERT_TRUE(in >> cells >> normalisedRatio >> plainRatio) << text;
    EXPECT_EQ(name.substr(0, name.find(" (")), "HRV - Albedo / cos(solar zenith)");
    EXPECT_EQ(note,
              "albedo divided by the cosine of the solar zenith angle (an angle above 80\xC2\xB0 taken as "
              "80\xC2\xB0)");
    EXPECT_GT(cells, 5000);
    EXPECT_NEAR(normalisedRatio, 1.0, 0.03);
    EXPECT_GT(plainRatio, 1.5);
    std::printf("HRV: %ld cells, median ratio %.4f to satpy over the cosine, %.3f to satpy\n", cells,
                normalisedRatio, plainRatio);
}

}  // namespace xrit_export_calibration_test
}  // namespace
