// File > Export > MSG LRIT/HRIT > GeoTIFF... with calibrated planes, in the
// running program, on a station's folders where a slot's prologue lies in
// another folder than its segments: the export finds it through what the
// dialog scanned; without any prologue the dialog says before the run that
// no calibrated plane can be made, and runs only when asked to.
#include "../geostationary/XritTestData.h"
#include "common/TestUtil.h"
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

namespace fs = std::filesystem;

namespace {

const char* const kIR108 = "H-000-MSG2__-MSG2________-IR_108___-000004___-201010111400-__";
const char* const kPRO = "H-000-MSG2__-MSG2________-_________-PRO______-201010111400-__";

template <class T> void WhenModal(std::function<void(T*)> body, int tries = 500)
{
    QTimer::singleShot(10, [body, tries] {
        auto* w = qobject_cast<T*>(QApplication::activeModalWidget());
        if (w) {
            body(w);
            if (w->isVisible())
                QMetaObject::invokeMethod(w, "reject");
        } else if (tries > 0)
            WhenModal<T>(body, tries - 1);
        else
            ADD_FAILURE() << "no dialog came up";
    });
}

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
    if ' - temperature' in n:
        v = ds.GetRasterBand(i + 1).ReadAsArray().astype(float)
        warm = int(np.sum((v > -95) & (v < 60)))
print(warm)
)PY";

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
        CReprojectionDefinition map;
        map.Navigation.m_projectionCode = 17;
        map.Navigation.m_spheroidCode = 12;
        map.Navigation.m_width = map.Navigation.m_height = 40;
        map.Navigation.m_referenceColumn = map.Navigation.m_referenceLine = 20;
        map.Navigation.m_pixelSize = 40.0;
        map.Navigation.InvalidateProjection();
        map.AutoCentre = 1;
        map.MoveCentre(-15.0, 0.0);
        map.AutoCentre = 0;
        ASSERT_TRUE(CMapOptionStore::Save(map, "Segment band", std::string()));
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

    std::string Bands(const std::string& path, int* warm)
    {
        std::string text;
        EXPECT_EQ(testutil::RunPython(kBands, {path}, &text), 0) << text;
        const size_t line = text.find('\n');
        *warm = std::atoi(text.c_str() + line + 1);
        return text.substr(0, line);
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
        EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes.front().text;
    });
    ASSERT_TRUE(fs::exists(out + "/found.tif"));
    int warm = 0;
    EXPECT_EQ(Bands(out + "/found.tif", &warm),
              "IR_108_-_raw_(10.800µm)|IR_108_-_temperature_(10.800µm,_°C)");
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
        EXPECT_FALSE(fs::exists(out + "/declined.tif"));

        // Accepted: the counts alone, and the run says what it left out.
        boxes.boxes.clear();
        boxes.replies = {plat::IDYES};
        EXPECT_TRUE(d->ExportTo(out + "/counts.tif"));
        ASSERT_EQ(boxes.boxes.size(), 2u);
        EXPECT_NE(boxes.boxes[1].text.find("its calibrated plane was left out"), std::string::npos)
            << boxes.boxes[1].text;
    });
    ASSERT_TRUE(fs::exists(out + "/counts.tif"));
    int warm = 0;
    EXPECT_EQ(Bands(out + "/counts.tif", &warm), "IR_108_-_raw_(10.800µm)");
}
