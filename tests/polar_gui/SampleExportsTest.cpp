// The README's sample through every export File > Export > HRPT offers, in the running program on
// fresh settings: made by make_dundee_recording, imported as the README says, then each command of
// the menu opened and its export run. The level 1B file of the northbound pass is read by pygac and
// satpy with the pass's own times, and its save dialog opens in the exported-data folder.
#include "ReadmeSample.h"
#include "common/ChooseInFileDialog.h"
#include "common/MainLoop.h"
#include "common/TestUtil.h"
#include "controls/ComboBoxes.h"
#include "export/gui/DataExportDlg.h"
#include "export/gui/PolarExportDlg.h"
#include "export/gui/ProjectedExporterDlg.h"
#include "navigation/gui/SatelliteCommand.h"
#include "overlays/gui/MapOptionsCommand.h"
#include "polar/gui/ImportCommands.h"
#include "polar/gui/PolarOrbiterImporterDlg.h"
#include "polar/gui/SubSamplerDlg.h"
#include "shell/MainFrame.h"
#include "shell/MainMenu.h"
#include "shell/OstrelApp.h"
#include "shell/ShellTestApp.h"
#include "views/ImageDocTemplate.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace {

void CollectCommands(const std::vector<TMenuItem>& items, std::set<int>* ids)
{
    for (const TMenuItem& item : items) {
        if (item.id != 0)
            ids->insert(item.id);
        CollectCommands(item.children, ids);
    }
}

const TMenuItem* FindPopup(const std::vector<TMenuItem>& items, const std::string& text)
{
    for (const TMenuItem& item : items)
        if (item.id == 0 && item.text == text)
            return &item;
    return nullptr;
}

// The pass start the sample's header states ("Start H M S 0 D M Y"), UTC.
bool HeaderStart(const std::string& headerPath, std::tm* start)
{
    std::istringstream in(testutil::ReadFileText(headerPath));
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("Start ", 0) == 0) {
            int h, m, s, unused, d, mo, y;
            if (std::sscanf(line.c_str() + 6, "%d %d %d %d %d %d %d", &h, &m, &s, &unused, &d, &mo, &y) != 7)
                return false;
            *start = std::tm{};
            start->tm_year = y - 1900;
            start->tm_mon = mo - 1;
            start->tm_mday = d;
            start->tm_hour = h;
            start->tm_min = m;
            start->tm_sec = s;
            const time_t t = timegm(start);
            gmtime_r(&t, start);
            return true;
        }
    return false;
}

std::string Stamp(time_t t, const char* format)
{
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[64];
    std::strftime(text, sizeof text, format, &tm);
    return text;
}

// The check for the readers is made in the same interpreter that reads: an import of satpy
// alone costs seconds.
// Each script starts quiet and answers "missing" when a module it names cannot be imported.
std::string QuietScript(const std::string& imports, const std::string& body)
{
    return "import sys, os, tempfile, warnings, logging\nwarnings.simplefilter('ignore')\n"
           "logging.disable(logging.CRITICAL)\ntry:\n    import numpy as np\n    " +
           imports + "\nexcept Exception:\n    print('missing')\n    sys.exit(0)\n" + body;
}

const std::string kReadersScript = QuietScript("import pygac, satpy", R"PY(
from pygac.lac_klm import LACKLMReader
path = sys.argv[1]
r = LACKLMReader(interpolate_coords=False)
r.read(path)
year, jday, msec = r._get_times()
raw = r.to_datetime64(year=year, jday=jday, msec=msec)
t = r.get_times()
print('pygac', str(t[0].astype('datetime64[ms]')), str(t[-1].astype('datetime64[ms]')), len(t),
      int((t != raw).sum()), int((np.diff(t.astype('i8')) <= 0).sum()))
lons, lats = r.get_lonlat()
print('northward', int(lats[-1, 25] > lats[0, 25] + 20))
from satpy import Scene
scn = Scene(filenames=[path], reader='avhrr_l1b_gaclac')
scn.load(['4'])
a = scn['4'].attrs
print('satpy', a['start_time'].strftime('%Y-%m-%dT%H:%M:%S.%f')[:-3], a['end_time'].strftime('%Y-%m-%dT%H:%M:%S.%f')[:-3],
      scn['4'].shape[0])
)PY");

// satpy's HRPT reader names the satellite of a file of 22180-byte frames by their spacecraft
// address. It reads big-endian words: the sample (little-endian, as Dundee records) is read from
// a byte-swapped copy, the big-endian standard raw export as it is. The little-endian exports
// have the same identification word read, and named by satpy's table, record by record (22180
// bytes for the standard form, 22192 for level 0).
const std::string kSpacecraftScript =
    QuietScript("from satpy.readers.hrpt import HRPTFile, spacecrafts", R"PY(
sample, big, standard, level0 = sys.argv[1:5]
with tempfile.TemporaryDirectory() as folder:
    swapped = os.path.join(folder, 'sample.hmf')
    np.fromfile(sample, dtype='<u2').astype('>u2').tofile(swapped)
    print(HRPTFile(swapped, {}, {}).platform_name)
print(HRPTFile(big, {}, {}).platform_name)
for path, words in ((standard, 11090), (level0, 11096)):
    ids = np.fromfile(path, dtype='<u2').reshape(-1, words)[:, 6]
    print(spacecrafts[int(np.median((ids >> 3) & 15))])
)PY");

// An outside reader's answer about the files; without the reader the check fails in CI and is
// passed over elsewhere.
void ExpectReadBack(const std::string& script, const std::vector<std::string>& files,
                    const std::string& expected, const std::string& reader)
{
    std::string out;
    const int status = testutil::RunPython(script, files, &out);
    if (out.rfind("missing\n", 0) != 0) {
        EXPECT_EQ(status, 0) << out;
        EXPECT_EQ(out, expected);
    } else if (std::getenv("CI") && std::string(std::getenv("CI")) == "true") {
        ADD_FAILURE() << reader << " is needed";
    }
}

} // namespace

TEST(SampleExports, ReadmeSampleGoesThroughEveryHRPTExport)
{
    const std::string home = readme::FreshHome("sample-exports");
    shelltest::BoxRecorder boxes;

    // The sample, as the README makes it (without coastlines it is all sea: the exports do not mind).
    const std::string sample = home + "/sample";
    std::string out;
    ASSERT_TRUE(readme::MakeSample(sample, &out));
    std::tm start{};
    ASSERT_TRUE(HeaderStart(sample + "/noaa19_pass.txt", &start));
    const time_t startTime = timegm(&start);

    std::unique_ptr<COstrelApp> app = readme::StartProgram();
    ASSERT_TRUE(app);
    CMainFrame* frame = app->GetMainFrame();
    // The data folder outlives the other tests of this program: start from an empty archive.
    fs::remove_all(app->m_hrptPath);
    // Utilities > Configuration > Paths, "Exported data:".
    const std::string exports = home + "/Exported";
    fs::create_directories(exports);
    app->m_lastExportPath = exports;
    app->m_currentExportPath = exports;

    readme::ImportSample(*app, sample);
    ASSERT_EQ(boxes.boxes.size(), 1u) << boxes.boxes.front().text;
    ASSERT_EQ(boxes.boxes[0].text.rfind("1 pass with 3600 lines imported", 0), 0u) << boxes.boxes[0].text;
    boxes.boxes.clear();

    // What File > Export > HRPT offers; every one of them is run below.
    const TMenuItem* file = FindPopup(MainMenuTable(), "&File");
    ASSERT_NE(file, nullptr);
    const TMenuItem* exportMenu = FindPopup(file->children, "&Export");
    ASSERT_NE(exportMenu, nullptr);
    const TMenuItem* hrpt = FindPopup(exportMenu->children, "&HRPT");
    ASSERT_NE(hrpt, nullptr);
    std::set<int> offered;
    CollectCommands(hrpt->children, &offered);
    std::set<int> run;
    // Each export says, in one message, what it wrote where.
    const auto saidWritten = [&](const std::string& what, const std::string& where) {
        EXPECT_EQ(boxes.boxes.size(), 1u) << what;
        for (const shelltest::TBox& b : boxes.boxes)
            EXPECT_NE(b.text.find("\"" + where), std::string::npos) << what << ": " << b.text;
        boxes.boxes.clear();
    };

    // The projected exports onto the default "British Isles".
    const std::map<int, std::string> projected = {
        {32957, "pci/pass.pix"}, {32958, "imagine/pass.img"}, {32959, "envi/pass"}, {32981, "geotiff/pass.tif"}};
    for (const auto& [command, name] : projected) {
        SCOPED_TRACE(command);
        const std::string path = exports + "/" + name;
        fs::create_directories(fs::path(path).parent_path());
        bool ok = false;
        readme::WhenUp<CPolarOrbiterProjectedExporterDlg>(
            [&](CPolarOrbiterProjectedExporterDlg* d) {
                if (!d->IsPassLoaded()) {
                    d->OnLatest();
                    testutil::ServeEventsUntil([&] { return !d->IsRefreshing() && d->IsPassLoaded(); });
                }
                // Chosen as the user chooses it: the choice loads the map option.
                QComboBox* maps = d->MapOptionCombo();
                maps->setCurrentIndex(maps->findText("British Isles"));
                emit maps->activated(maps->currentIndex());
                ok = d->ExportTo(path);
                d->reject();
            },
            [](CPolarOrbiterProjectedExporterDlg* d) { return !d->IsRefreshing(); });
        frame->OnCommand(command);
        EXPECT_TRUE(ok);
        bool any = false;
        for (const auto& e : fs::directory_iterator(fs::path(path).parent_path()))
            any = any || fs::file_size(e.path()) > 0;
        EXPECT_TRUE(any) << "nothing written for " << name;
        saidWritten(name, fs::path(path).parent_path().string() + "/");
        run.insert(command);
    }
    const char* const gdalScript =
        "import sys\n"
        "try:\n"
        "    from osgeo import gdal, osr\n"
        "except Exception:\n"
        "    print('missing')\n"
        "    sys.exit(0)\n"
        "for p in sys.argv[1:]:\n"
        "    d = gdal.Open(p)\n"
        "    s = osr.SpatialReference(wkt=d.GetProjection())\n"
        "    print(d.GetDriver().ShortName, d.RasterCount > 0, bool(s.IsProjected()))\n";
    const std::string envi = exports + "/envi/pass" + (fs::exists(exports + "/envi/pass.img") ? ".img" : "");
    ExpectReadBack(
        gdalScript,
        {exports + "/pci/pass.pix", exports + "/imagine/pass.img", envi, exports + "/geotiff/pass.tif"},
        "PCIDSK True True\nHFA True True\nENVI True True\nGTiff True True\n", "GDAL's Python module");

    // NOAA level 1B in the form the dialog offers first, through "Export as..." and the save
    // dialog, named as NOAA names its files.
    const time_t endTime = startTime + 3599 / 6; // the last of 3600 lines at six a second
    const std::string dataset = "NSS.LHRR.NP.D" + Stamp(startTime, "%y%j.S%H%M") + ".E" + Stamp(endTime, "%H%M") +
                                ".B0000000.WE";
    std::string saveFolder, noaaTitle, packing, byteOrder;
    readme::WhenUp<CHRPTNoaa1bExporterDlg>(
        [&](CHRPTNoaa1bExporterDlg* d) {
            if (!d->GetLoadedPass())
                d->OnLatest();
            noaaTitle = d->windowTitle().toStdString();
            packing = d->GetCombo("Header")->currentText().toStdString();
            byteOrder = d->GetCombo("Byte order")->currentText().toStdString();
            readme::WhenUp<QFileDialog>([&](QFileDialog* files) {
                saveFolder = files->directory().absolutePath().toStdString();
                testutil::ChooseInFileDialog(files, exports + "/" + dataset);
            });
            d->OnExportAs();
            d->reject();
        },
        [](CHRPTNoaa1bExporterDlg* d) { return !d->IsRefreshing() && d->GetPassCombo()->count() > 0; });
    frame->OnCommand(32934);
    EXPECT_EQ(noaaTitle, "HRPT NOAA level 1B exporter");
    EXPECT_EQ(packing, "Packed (NOAA standard)");
    EXPECT_EQ(byteOrder, "Big-endian (NOAA standard)");
    // A first export proposes the program's documents folder.
    EXPECT_EQ(fs::path(saveFolder), fs::path(app->m_documentsPath).lexically_normal());
    const std::string l1b = exports + "/" + dataset;
    ASSERT_TRUE(fs::exists(l1b)) << (boxes.boxes.empty() ? std::string("no message") : boxes.boxes.back().text);
    EXPECT_EQ(fs::file_size(l1b), 512u + 15872u * 3601u);
    saidWritten("level 1B", l1b);
    run.insert(32934);

    // Other raw format: every format it lists, and the standard form big-endian too.
    for (const auto& choice : std::vector<std::pair<int, int>>{{0, 0}, {1, 0}, {2, 0}, {0, 1}}) {
        const int format = choice.first, order = choice.second;
        SCOPED_TRACE(format);
        const std::string path =
            exports + "/raw" + std::to_string(format) + (order == 1 ? "big" : "") + "/pass.raw";
        fs::create_directories(fs::path(path).parent_path());
        bool ok = false;
        int formats = 0;
        readme::WhenUp<CHRPTRawExporterDlg>(
            [&](CHRPTRawExporterDlg* d) {
                if (!d->GetLoadedPass())
                    d->OnLatest();
                formats = d->GetCombo("Format")->count();
                d->SetValue("Format", format);
                d->SetValue("Byte order", order);
                ok = d->ExportTo(path);
                d->reject();
            },
            [](CHRPTRawExporterDlg* d) { return !d->IsRefreshing() && d->GetPassCombo()->count() > 0; });
        frame->OnCommand(32974);
        EXPECT_EQ(formats, 3);
        EXPECT_TRUE(ok);
        EXPECT_TRUE(fs::exists(path) && fs::file_size(path) > 0);
        saidWritten("raw", path);
    }
    run.insert(32974);

    // The frames of the sample and of its raw and level 0 exports are NOAA 19's.
    ExpectReadBack(kSpacecraftScript,
                   {sample + "/noaa19_pass.dat", exports + "/raw0big/pass.raw", exports + "/raw0/pass.raw",
                    exports + "/raw1/pass.raw"},
                   "NOAA 19\nNOAA 19\nNOAA 19\nNOAA 19\n", "satpy");

    // Ancillary data: every data type it lists. A recording from another station brings no TBUS
    // bulletin: that one is not offered, and says why.
    std::vector<std::string> ancillary;
    std::string tbusNote;
    bool tbusEnabled = true;
    readme::WhenUp<CHRPTAncillaryDataExporterDlg>(
        [&](CHRPTAncillaryDataExporterDlg* d) {
            if (!d->GetLoadedPass())
                d->OnLatest();
            QComboBox* types = d->GetCombo("Data type");
            for (int i = 0; i < types->count(); ++i) {
                const int type = types->itemData(i).toInt();
                const std::string name = types->itemText(i).toStdString();
                SCOPED_TRACE(name);
                types->setCurrentIndex(i);
                if (name == "TBUS message") {
                    tbusEnabled = d->ExportButton()->isEnabled();
                    tbusNote = d->NoteLabel()->isVisibleTo(d) ? d->NoteLabel()->text().toStdString() : "";
                    continue;
                }
                EXPECT_TRUE(d->ExportButton()->isEnabled());
                EXPECT_FALSE(d->NoteLabel()->isVisibleTo(d));
                const std::string path = exports + "/ancillary" + std::to_string(type);
                EXPECT_TRUE(d->ExportTo(path));
                EXPECT_TRUE(fs::exists(path) && fs::file_size(path) > 0);
                ancillary.push_back(name);
                saidWritten(name, path);
            }
            d->reject();
        },
        [](CHRPTAncillaryDataExporterDlg* d) {
            return !d->IsRefreshing() && d->GetPassCombo()->count() > 0;
        });
    frame->OnCommand(32977);
    EXPECT_EQ(ancillary, (std::vector<std::string>{"NORAD two-line elements", "DCS", "TIP", "Legacy Brellin RPD file",
                                                   "Legacy Brellin ECF file", "Legacy Brellin TLE file"}));
    EXPECT_FALSE(tbusEnabled);
    EXPECT_EQ(tbusNote, "This pass carries no TBUS bulletin: it was received or imported without one.");
    run.insert(32977);

    EXPECT_EQ(run, offered) << "an export of the menu is not run here";

    // pygac and satpy read the level 1B file with the pass's times: it starts at the header's start
    // and runs 3599/6 s in steps of 1/6 s, no line corrected.
    std::string read;
    const int readStatus = testutil::RunPython(kReadersScript, {l1b}, &read);
    if (read.rfind("missing\n", 0) == 0) {
        if (std::getenv("CI") && std::string(std::getenv("CI")) == "true")
            FAIL() << "pygac and satpy are needed";
        GTEST_SKIP() << "pygac or satpy is not installed: the level 1B file is not read back";
    }
    ASSERT_EQ(readStatus, 0) << read;
    const std::string first = Stamp(startTime, "%Y-%m-%dT%H:%M:%S") + ".000";
    const std::string last = Stamp(startTime + 599, "%Y-%m-%dT%H:%M:%S") + ".833";
    EXPECT_NE(read.find("pygac " + first + " " + last + " 3600 0 0\n"), std::string::npos) << read;
    EXPECT_NE(read.find("northward 1\n"), std::string::npos) << read;
    EXPECT_NE(read.find("satpy " + first + " " + last + " 3600\n"), std::string::npos) << read;

    app->GetDocManager().CloseAllDocuments(false);
    app->ExitInstance();
}
