// The README's reprojected image, in the running program on fresh settings: the sample pass made
// into the default three-plane image, reprojected onto "Europe Mercator" and saved, then File >
// Export > Data... of its calibrated channel 4 in kelvin as GeoTIFF, CSV and binary floats. The
// map's cells beyond the pass hold no data: each form writes them as the no-data value (and the
// GeoTIFF declares it, as GDAL reads it), and no cell of the pass does. Where the pass lies is
// worked out by pyorbital's AVHRR geolocation of the pass's edges, burnt into the map's grid by GDAL.
#include "ReadmeSample.h"
#include "common/ChooseInFileDialog.h"
#include "common/TestUtil.h"
#include "core/gui/FileDialog.h"
#include "documents/ImageDoc.h"
#include "export/gui/DataExportDlg.h"
#include "navigation/gui/SatelliteCommand.h"
#include "overlays/gui/MapOptionsCommand.h"
#include "polar/gui/ImportCommands.h"
#include "polar/gui/PolarOrbiterImporterDlg.h"
#include "polar/gui/SubSamplerDlg.h"
#include "processing/gui/ProjectionTransformDlg.h"
#include "shell/MainFrame.h"
#include "shell/OstrelApp.h"
#include "shell/ShellTestApp.h"
#include "views/ImageDocTemplate.h"
#include "views/ImageView.h"
#include "views/ImageViewCommands.h"
#include "views/OstrelImageControl.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>

namespace fs = std::filesystem;

namespace {

void Choose(QComboBox* list, const std::string& text)
{
    const int index = list->findText(QString::fromStdString(text), Qt::MatchStartsWith);
    ASSERT_GE(index, 0) << text;
    list->setCurrentIndex(index);
}

// argv: the pass's header and elements, the GeoTIFF, the CSV, the binary floats. Prints, for each
// form, the cells well inside the pass, those of them holding no data, the cells well beyond the
// pass and those of them holding data; then the GeoTIFF's no-data value and the values of the pass.
const char kCoverage[] = R"PY(
import sys, datetime, warnings
warnings.filterwarnings('ignore')
import numpy as np
from osgeo import gdal, ogr, osr
from pyorbital import geoloc
from pyorbital.geoloc_instrument_definitions import avhrr
header, tle_path, tif, csv, binary = sys.argv[1:6]
start = lines = None
for line in open(header):
    f = line.split()
    if f and f[0] == 'Start':
        h, m, s, _, d, mo, y = (int(v) for v in f[1:8])
        start = datetime.datetime(y, mo, d, h, m, s)
    if f and f[0] == 'Lines':
        lines = int(f[1])
tle = open(tle_path).read().splitlines()
# The station's orbit model points the scan's centre at the earth's centre.
geoloc.subpoint = lambda query: query
rows = np.unique(np.r_[np.arange(0, lines, 20), lines - 1])
def edge(samples):
    g = avhrr(lines, np.array(samples), scan_angle=55.37, frequency=1 / 6.0)
    t = g.times(start)
    lon, lat, _ = geoloc.get_lonlatalt(geoloc.compute_pixels((tle[1], tle[2]), g, t), t)
    return lon.reshape(lines, len(samples)), lat.reshape(lines, len(samples))
lon, lat = edge([0, 2047])
across = np.linspace(0, 2047, 64).astype(int)
flon, flat = edge(list(across))
ring = ([(lon[r, 0], lat[r, 0]) for r in rows] + [(flon[-1, i], flat[-1, i]) for i in range(len(across))] +
        [(lon[r, 1], lat[r, 1]) for r in rows[::-1]] + [(flon[0, i], flat[0, i]) for i in range(len(across) - 1, -1, -1)])
ds = gdal.Open(tif)
band = ds.GetRasterBand(1)
srs = osr.SpatialReference(wkt=ds.GetProjection())
srs.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
geo = srs.CloneGeogCS()
geo.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
to_map = osr.CoordinateTransformation(geo, srs)
polygon = ogr.Geometry(ogr.wkbPolygon)
r = ogr.Geometry(ogr.wkbLinearRing)
for x, y in ring + ring[:1]:
    px, py, _ = to_map.TransformPoint(float(x), float(y))
    r.AddPoint_2D(px, py)
polygon.AddGeometry(r)
source = ogr.GetDriverByName('Memory').CreateDataSource('m')
layer = source.CreateLayer('swath', srs)
feature = ogr.Feature(layer.GetLayerDefn())
feature.SetGeometry(polygon)
layer.CreateFeature(feature)
W, H = ds.RasterXSize, ds.RasterYSize
burnt = gdal.GetDriverByName('MEM').Create('', W, H, 1, gdal.GDT_Byte)
burnt.SetGeoTransform(ds.GetGeoTransform())
burnt.SetProjection(ds.GetProjection())
gdal.RasterizeLayer(burnt, [1], layer, burn_values=[1])
inside = burnt.GetRasterBand(1).ReadAsArray() == 1
# Cells within 6 cells (9 km, more than the widest pass pixel) of the pass's edge count as neither.
def grow(mask, n):
    out = mask.copy()
    for _ in range(n):
        m = out.copy()
        m[1:, :] |= out[:-1, :]; m[:-1, :] |= out[1:, :]; m[:, 1:] |= out[:, :-1]; m[:, :-1] |= out[:, 1:]
        out = m
    return out
well_inside = ~grow(~inside, 6)
well_outside = ~grow(inside, 6)
nodata = band.GetNoDataValue()
forms = {
    'tif': band.ReadAsArray().astype(float),
    'csv': np.loadtxt(csv, delimiter=',').reshape(H, W),
    'bin': np.fromfile(binary, dtype='<f4').astype(float).reshape(H, W),
}
for name, v in forms.items():
    empty = v == nodata if name != 'csv' else np.isclose(v, -999999.0)
    print(name, int(well_inside.sum()), int((well_inside & empty).sum()), int(well_outside.sum()),
          int((well_outside & ~empty).sum()))
v = forms['tif']
print('nodata', nodata)
print('pass', float(v[well_inside].min()), float(v[well_inside].max()))
)PY";

} // namespace

TEST(ReprojectedDataExport, CellsBeyondThePassAreNoDataInEveryForm)
{
    const std::string home = readme::FreshHome("reprojected-data-export");
    shelltest::BoxRecorder boxes;
    REQUIRE_PYTHON_MODULES("osgeo.gdal", "osgeo.ogr", "osgeo.osr", "pyorbital.geoloc", "numpy");
    const std::string sample = home + "/sample";
    std::string out;
    ASSERT_TRUE(readme::MakeSample(sample, &out));
    std::unique_ptr<COstrelApp> app = readme::StartProgram();
    ASSERT_TRUE(app);
    CMainFrame* frame = app->GetMainFrame();
    // The data folder outlives the other tests of this program: start from an empty archive.
    fs::remove_all(app->m_hrptPath);

    readme::ImportSample(*app, sample);
    boxes.boxes.clear();

    // File > Create from raw > HRPT...: the whole pass in the default planes (channels 1, 2 and 4).
    const std::string documents = home + "/Documents/Brellin";
    fs::create_directories(documents);
    readme::WhenUp<CHRPTSubSamplerDlg>(
        [&](CHRPTSubSamplerDlg* d) {
            d->GetPreview()->SetSelectionRect(0, 0, d->GetPreview()->GetImageWidth(),
                                              d->GetPreview()->GetImageHeight(), false);
            d->OnSelectionChanged();
            d->GetCreateButton()->click();
            EXPECT_TRUE(d->IsCreated()) << (boxes.boxes.empty() ? std::string() : boxes.boxes.back().text);
            readme::WhenUp<CBrellinFileDialog>([&](CBrellinFileDialog* files) {
                testutil::ChooseInFileDialog(files, documents + "/pass.qim");
            });
            d->GetSaveButton()->click();
            for (QPushButton* b : d->findChildren<QPushButton*>())
                if (b->text() == "Close")
                    b->click();
        },
        [](CHRPTSubSamplerDlg* d) { return !d->IsRefreshing() && d->IsPassLoaded(); });
    frame->OnCommand(32918);
    auto* view = dynamic_cast<CImageView*>(frame->GetActiveView());
    ASSERT_NE(view, nullptr);
    view->GetDocument()->SetModifiedFlag(false);

    // Image > Reproject... onto "Europe Mercator", saved and opened.
    const std::string reprojected = documents + "/pass Europe Mercator";
    CProjectionTransformDlg::SetSavePathChooser([&](const std::string&, std::string* chosen) {
        *chosen = reprojected;
        return true;
    });
    readme::WhenUp<CProjectionTransformDlg>([&](CProjectionTransformDlg* d) {
        d->MapOptionList()->setCurrentIndex(d->MapOptionList()->findText("Europe Mercator"));
        QMetaObject::invokeMethod(d->MapOptionList(), "activated",
                                  Q_ARG(int, d->MapOptionList()->currentIndex()));
        d->ReprojectButton()->click();
        d->SaveAsButton()->click();
        d->OnCancel();
    });
    frame->OnCommand(32803);
    CProjectionTransformDlg::SetSavePathChooser({});
    ASSERT_TRUE(fs::exists(reprojected + ".qim"));
    auto* mapView = dynamic_cast<CImageView*>(frame->GetActiveView());
    ASSERT_NE(mapView, nullptr);
    ASSERT_EQ(mapView->GetDocument()->DocumentPath, reprojected + ".qim");

    // File > Export > Data...: calibrated values of the blue plane (channel 4) in kelvin.
    const std::string exports = home + "/exports";
    fs::create_directories(exports);
    std::string chosen;
    CDataExportDlg::SetSavePathChooser([&](const std::string&, std::string* c) {
        *c = chosen;
        return true;
    });
    bool ran = false;
    readme::WhenUp<CDataExportDlg>([&](CDataExportDlg* d) {
        ran = true;
        d->PlaneList()->setCurrentIndex(2);
        Choose(d->ValueList(), "Calibrated values");
        Choose(d->UnitList(), "K");
        if (!d->WholeImageBox()->isChecked())
            d->WholeImageBox()->click();
        d->BinaryButton()->click();
        Choose(d->BinaryFormatList(), "GeoTIFF");
        chosen = exports + "/blue.tif";
        EXPECT_TRUE(d->OnExportData());
        d->TextButton()->click();
        Choose(d->TextFormatList(), "CSV");
        chosen = exports + "/blue.csv";
        EXPECT_TRUE(d->OnExportData());
        d->BinaryButton()->click();
        Choose(d->BinaryFormatList(), "Custom");
        Choose(d->BinaryTypeList(), "float");
        Choose(d->ByteOrderList(), "Little-endian");
        chosen = exports + "/blue.bin";
        EXPECT_TRUE(d->OnExportData());
        d->OnCancel();
    });
    frame->OnCommand(viewcmd::ExportData);
    CDataExportDlg::SetSavePathChooser({});
    ASSERT_TRUE(ran);
    // Each export says where it wrote, and nothing else is said.
    ASSERT_EQ(boxes.boxes.size(), 3u);
    size_t said = 0;
    for (const std::string name : {"/blue.tif", "/blue.csv", "/blue.bin"})
        EXPECT_EQ(boxes.boxes[said++].text, "The data were exported to \"" + exports + name + "\".");

    std::string read;
    ASSERT_EQ(testutil::RunPython(kCoverage,
                                  {sample + "/noaa19_pass.txt", sample + "/noaa19_pass.tle",
                                   exports + "/blue.tif", exports + "/blue.csv", exports + "/blue.bin"},
                                  &read),
              0)
        << read;
    std::istringstream in(read);
    for (const char* form : {"tif", "csv", "bin"}) {
        std::string name;
        long inside = 0, insideEmpty = 0, outside = 0, outsideFilled = 0;
        ASSERT_TRUE(in >> name >> inside >> insideEmpty >> outside >> outsideFilled) << read;
        SCOPED_TRACE(name);
        EXPECT_EQ(name, form);
        // The pass crosses the map: both parts are large.
        EXPECT_GT(inside, 100000);
        EXPECT_GT(outside, 100000);
        EXPECT_EQ(insideEmpty, 0) << "cells of the pass written as no data";
        EXPECT_EQ(outsideFilled, 0) << "cells beyond the pass written as values";
    }
    std::string label;
    double noData = 0, low = 0, high = 0;
    ASSERT_TRUE(in >> label >> noData) << read;
    EXPECT_EQ(noData, -999999.0);
    ASSERT_TRUE(in >> label >> low >> high) << read;
    // Brightness temperatures of the earth, none of them the no-data value.
    EXPECT_GT(low, 180.0);
    EXPECT_LT(high, 340.0);

    // File > Save As... takes the coverage along under the new name.
    CImageDoc* doc = mapView->GetDocument();
    ASSERT_TRUE(doc->SaveAs(documents + "/copy.qim")) << doc->GetErrorText();
    EXPECT_EQ(doc->Definition.ExtraSideFile2, "copy.cov");
    EXPECT_EQ(testutil::ReadFileBytes(documents + "/copy.cov"),
              testutil::ReadFileBytes(reprojected + ".cov"));

    app->GetDocManager().CloseAllDocuments(false);
    app->ExitInstance();
}
