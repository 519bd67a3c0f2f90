// NOAA level 1B files from archived HRPT passes: read back by pygac (counts,
// times, temperatures, earth locations), the sizes and fields of each layout,
// the line order of ascending passes, missing lines, cancel and refusals; and
// the TIP and DCS records of the ancillary export.
#include "calibration/BaseAVHRRCalibration.h"
#include "calibration/CalibrationArray.h"
#include "calibration/HRPTCalibration.h"
#include "common/TestUtil.h"
#include "core/DateTime.h"
#include "export/Level1BExporter.h"
#include "export/PolarExport.h"
#include "fixtures/DundeeRecording.h"
#include "fixtures/HrptGenerator.h"
#include "fixtures/TwoLineElementsFixture.h"
#include "navigation/Navigation.h"
#include "navigation/SatelliteSettings.h"
#include "platform/base/File.h"
#include "platform/base/Format.h"
#include "platform/base/PictureProgress.h"
#include "polar/AcquiredFileInfo.h"
#include "polar/HRPTFile.h"
#include "polar/HRPTFrame.h"
#include "polar/PassNavigation.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Removing the folder first keeps files of an earlier run from passing for new output. A nested
// name works too, but the parent must be made fresh before its children, since making it fresh
// again would delete them.
std::string Fresh(const std::string& name)
{
    const std::string folder = testutil::ScratchDir() + "/" + name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

// The two damaged variants below replace parts of this text by searching for its position and
// velocity groups. If those digits are changed here, they must be changed there too: a search that
// finds nothing makes the replacement throw out_of_range.
std::string TBUSText(const std::string& name)
{
    return "TBUS 4 KWBC 101200\nAPT PREDICT\nSATELLIT" + name +
           "\nPART I ...\nPART IV HEADER\n"
           "   PART IV   12345              240315093012000 0123456\n"
           "01234567 07654321\n"
           "POSITION          M012345678 P065432109 P023456789\n"
           "M01234567 M02345678 P07012345\n"
           "LINE FIVE  M00012345 P00054321 P00000250\n";
}

// The same bulletin with a state vector of zeros, which describes no orbit.
std::string DamagedTBUSText(const std::string& name)
{
    std::string text = TBUSText(name);
    // Each replacement is as long as the text it replaces, so the groups keep their columns and
    // the bulletin still reads as well formed; just the orbit it describes is gone.
    const std::pair<std::string, std::string> zeros[] = {
        {"M012345678 P065432109 P023456789", "P000000000 P000000000 P000000000"},
        {"M01234567 M02345678 P07012345", "P00000000 P00000000 P00000000"}};
    for (const auto& [from, to] : zeros)
        text.replace(text.find(from), from.size(), to);
    return text;
}

// The same bulletin with a near-radial state vector, 7 258 m/s outwards and 1 mm/s across: once
// the digits round it, an ellipse of e 0.99999999 and a 6 513 km whose perigee lies inside the earth.
std::string NearRadialTBUSText(const std::string& name)
{
    std::string text = TBUSText(name);
    // The position lies along the first axis alone, and so does nearly the whole velocity. The
    // last digit of a velocity group is 1 mm/s: 07258000 is 7 258 m/s outwards, and the single 1
    // in the second group is the only motion across.
    const std::pair<std::string, std::string> vector[] = {
        {"M012345678 P065432109 P023456789", "P070000000 P000000000 P000000000"},
        {"M01234567 M02345678 P07012345", "P07258000 P00000001 P00000000"}};
    for (const auto& [from, to] : vector)
        text.replace(text.find(from), from.size(), to);
    return text;
}

// A pass of the generator, loaded as the archive holds it, with the
// satellite settings the level 1B export needs.
struct Pass {
    fixtures::HrptPassPlan plan;
    fixtures::HrptPass written;
    std::unique_ptr<CAcquiredFile> file;
    // Points into the object that file owns, so it is valid as long as the Pass keeps its file. It
    // is null if the loaded file is no HRPT pass, which the tests check before they go on.
    CHRPTFileBase* hrpt = nullptr;
};

// Writes a generated pass, loads it through its info file and fills in calibration, two-line
// elements and TBUS bulletin, so that an export can succeed without further set-up. Direction 5
// gives a descending pass and 4 an ascending one. A negative startMs keeps the plan's own start.
// The number selects the calibration alone: 14 and 19 get one here, while other satellites keep
// what SetListedSatellite gives them.
std::unique_ptr<Pass> MakePass(const std::string& folder, int lines, const std::string& name, int number,
                               int direction = 5, std::vector<int> missing = {}, int startMs = -1)
{
    auto p = std::make_unique<Pass>();
    p->plan.lines = lines;
    if (startMs >= 0)
        p->plan.startMs = startMs;
    p->plan.satelliteName = name;
    p->plan.missingLines = std::move(missing);
    EXPECT_TRUE(fixtures::WriteHrptPass(folder, p->plan, &p->written));
    p->file = LoadInfoFile(p->written.infoPath, 231);
    p->hrpt = dynamic_cast<CHRPTFileBase*>(p->file.get());
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one. The early return leaves hrpt null for the caller to notice.
    EXPECT_NE(p->hrpt, nullptr);
    if (!p->hrpt)
        return p;
    p->hrpt->SetPassDirection(direction);
    // A reference to the pass's own settings: what is set below is what the exporter will see.
    CSatelliteSettings& s = p->hrpt->GetSatelliteSettings();
    fixtures::SetListedSatellite(s, name);
    if (number == 14) {
        // Type 18 is what the exporter requires for NOAA 14, as RequiredCalibrationType(3) shows
        // in the refusals test; 3 is that satellite's spacecraft code.
        s.SetCalibrationType(18);
        s.SetDefaultCalibrations();
    } else if (number == 19) {
        fixtures::SetNoaa19Calibration(s);
    }
    std::string tleName, l1, l2;
    // The same NOAA 19 orbit serves every pass, whatever the satellite's name. Its epoch is noon
    // of day 74 of 2024, the day before the pass on day 75 (31 + 29 + 15, 15 March).
    fixtures::MakeTwoLineElements(fixtures::Noaa19Elements(24074.5), &tleName, &l1, &l2);
    testutil::WriteFileText(folder + "/noaa.tle", name + "\n" + l1 + "\n" + l2 + "\n");
    s.m_elementSetName = name;
    s.m_elementFileName = "noaa.tle";
    // The file and the set's name have to be in the settings before this call, which reads the
    // elements from the folder.
    EXPECT_TRUE(s.UpdateOrbitalElements(folder, CTime(0), 0));
    s.m_tbusFileName = "tbus.txt";
    s.m_tbusName = name;
    s.m_tbusData = TBUSText(name);
    return p;
}

// Reads four bytes, highest first, whatever the byte order of the machine. There is no range
// check: the caller must have made sure that the file reaches at least to at + 3, which is why the
// tests assert the size before they look at fields.
uint32_t BE32(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}
uint16_t BE16(const std::vector<uint8_t>& b, size_t at)
{
    return static_cast<uint16_t>(b[at] << 8 | b[at + 1]);
}
// The counterpart for files written with m_bigEndian off, lowest byte first.
uint16_t LE16(const std::vector<uint8_t>& b, size_t at)
{
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

struct Statuses : plat::IProgressNotification {
    // Negative means never cancel. Otherwise the export is cancelled once more than this number of
    // progress calls have come in: with 5, from the sixth call on.
    int cancelAfter = -1;
    int calls = 0;
    void OnProgress(double) override { ++calls; }
    bool IsCancelled() override { return cancelAfter >= 0 && calls > cancelAfter; }
};

// Arguments 1 to 5 are the file, the three tables to compare with and the line count. From
// argument 6 on come coefficients, four thermometers and then channels 3b, 4 and 5. The script
// prints one row for each check, led by a key, and leaves the judgement to the test. The two
// columns pygac has for channel 3 are added up to compare with our single one. Pixel 24 + 40k is
// tie point k, so 1024 is tie point 25.
const char kPygacScript[] = R"PY(
import os, sys, warnings, logging
import numpy as np
warnings.simplefilter('ignore')
logging.disable(logging.CRITICAL)
from pygac.lac_klm import LACKLMReader
path, counts_path, table_path, places_path, lines = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])
coeffs = {}
for i, arg in enumerate(sys.argv[6:]):
    v = [float(x) for x in arg.split(',')]
    if i < 4:
        coeffs['thermometer_%d' % (i + 1)] = dict(d0=v[0], d1=v[1], d2=v[2], d3=v[3], d4=v[4])
    else:
        coeffs[['channel_3b', 'channel_4', 'channel_5'][i - 4]] = dict(
            centroid_wavenumber=v[0], to_eff_blackbody_intercept=v[1], to_eff_blackbody_slope=v[2],
            space_radiance=v[3], b0=v[4], b1=v[5], b2=v[6])
r = LACKLMReader(custom_calibration=coeffs, interpolate_coords=False)
r.read(path)
print('spacecraft', int(r.head['noaa_spacecraft_identification_code']), 'records', int(r.head['count_of_data_records']),
      'scans', len(r.scans), 'version', int(r.head['noaa_level_1b_format_version_number']))
print('dataset', r.head['data_set_name'].decode().strip('\x00 '))
t = r.get_times()
ms = ((t - t[0].astype('datetime64[D]')).astype('timedelta64[ms]').astype(np.int64))
print('times', ' '.join(str(int(x)) for x in ms[[0, 1, lines - 1]]), str(t[0].astype('datetime64[D]')))
counts = r.get_counts()
expected = np.fromfile(counts_path, dtype='<u2').reshape(lines, 2048, 5)
ours = np.stack([counts[:, :, 0], counts[:, :, 1], counts[:, :, 2] + counts[:, :, 3], counts[:, :, 4], counts[:, :, 5]], axis=2)
print('countdiff', int(np.abs(ours - expected).max()))
ch = r.get_calibrated_channels()
table = np.fromfile(table_path, dtype='<f8').reshape(2, 1024)
worst = 0.0
compared = 0
for k, index in ((0, 4), (1, 5)):
    bt = ch[:, :, index]
    mine = table[k][expected[:, :, 3 + k]]
    ok = np.isfinite(bt) & np.isfinite(mine) & (mine > 174) & (mine < 340)  # ours stops at -99 C
    compared += int(ok.sum())
    worst = max(worst, float(np.abs(bt[ok] - mine[ok]).max()))
print('temperature', compared, '%.5f' % worst)
lons, lats = r.get_lonlat()
places = np.fromfile(places_path, dtype='<f8').reshape(-1, 4)
li, pi = places[:, 0].astype(int), (places[:, 1].astype(int) - 24) // 40  # the 51 tie points
la, lo = np.radians(lats[li, pi]), np.radians(lons[li, pi])
pa, po = np.radians(places[:, 2]), np.radians(places[:, 3])
d = 2 * 6371.0 * np.arcsin(np.sqrt(np.sin((la - pa) / 2) ** 2 + np.cos(la) * np.cos(pa) * np.sin((lo - po) / 2) ** 2))
print('distance', len(d), '%.4f' % float(np.nanmax(d)), int(np.isnan(d).sum()))
# The NOAA 14 pass in the older layout, through pygac's POD reader.
from pygac.lac_pod import LACPODReader
pod_path, pod_counts, pod_places, pod_lines = os.environ['POD'].split(';')
pod_lines = int(pod_lines)
r = LACPODReader(adjust_clock_drift=False, interpolate_coords=False)
r.read(pod_path)
print('pod', int(r.spacecraft_id), len(r.scans))
t = r.get_times()
ms = ((t - t[0].astype('datetime64[D]')).astype('timedelta64[ms]').astype(np.int64))
print('podtimes', int(ms[0]), int(ms[pod_lines - 1]), str(t[0].astype('datetime64[D]')))
expected = np.fromfile(pod_counts, dtype='<u2').reshape(pod_lines, 2048, 5)
print('podcountdiff', int(np.abs(r.get_counts() - expected).max()))
lons, lats = r.get_lonlat()
places = np.fromfile(pod_places, dtype='<f8').reshape(-1, 4)
li, pi = places[:, 0].astype(int), (places[:, 1].astype(int) - 24) // 40
la, lo = np.radians(lats[li, pi]), np.radians(lons[li, pi])
pa, po = np.radians(places[:, 2]), np.radians(places[:, 3])
d = 2 * 6371.0 * np.arcsin(np.sqrt(np.sin((la - pa) / 2) ** 2 + np.cos(la) * np.cos(pa) * np.sin((lo - po) / 2) ** 2))
print('poddistance', len(d), '%.4f' % float(np.nanmax(d)), int(np.isnan(d).sum()))
)PY";

// Nine significant digits are enough to bring a 32-bit float back unchanged, so pygac calibrates
// with the same coefficients as we do.
std::string Join(const float* v, int n)
{
    std::string s;
    for (int i = 0; i < n; ++i)
        s += (i ? "," : "") + plat::Format("%.9g", double(v[i]));
    return s;
}

// The first word of a line becomes the key and the others its row; lines with the same key are
// joined. A key that was never printed yields an empty row when looked up with [], so the tests
// assert a row's size, or use at(), before they read its words.
std::map<std::string, std::vector<std::string>> ParseWords(const std::string& out)
{
    std::map<std::string, std::vector<std::string>> rows;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string key, w;
        words >> key;
        while (words >> w)
            rows[key].push_back(w);
    }
    return rows;
}

} // namespace

// The exported files are judged by a reader that shares no code with the exporter. The test lays
// down what it expects as raw tables (counts, temperatures, places), hands them to the script with
// the file names, and checks the differences that the script prints.
TEST(Level1BExport, Noaa19AndNoaa14PassesReadByPygac)
{
    REQUIRE_PYTHON_MODULES("numpy", "pygac");
    const std::string folder = Fresh("l1b-pygac");
    const int lines = 310; // the calibration needs 300 unbroken lines
    auto pass = MakePass(folder, lines, "NOAA 19", 19);
    ASSERT_NE(pass->hrpt, nullptr);

    CHRPTNoaa1bExporter exporter;
    exporter.m_bigEndian = true;
    exporter.m_packed = true;
    const std::string path = folder + "/pass.l1b";
    ASSERT_TRUE(exporter.Export(pass->hrpt, path, nullptr)) << exporter.GetErrorText();
    // An archive header of 512 bytes, then one header record as long as a data record, then one
    // record per line: hence lines + 1.
    EXPECT_EQ(fs::file_size(path), 512u + 15872u * (lines + 1));

    // The pass's counts as the generator made them.
    std::vector<uint16_t> counts(size_t(lines) * 2048 * 5);
    for (int line = 0; line < lines; ++line)
        for (int s = 0; s < 2048; ++s)
            for (int c = 0; c < 5; ++c)
                counts[(size_t(line) * 2048 + s) * 5 + c] = fixtures::HrptSceneCount(line, s, c, pass->plan);
    // The stream is a temporary, closed at the end of the statement, so the table is complete on
    // disk before the script starts. It is written in the machine's own byte order, and the script
    // reads it as little-endian.
    std::ofstream(folder + "/counts.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(counts.data()), std::streamsize(counts.size() * 2));

    // Our temperatures of channels 4 and 5 for every count, from the pass's own calibration views.
    CCalibrationArray calibrations = pass->hrpt->GetSatelliteSettings().GetCalibrations();
    plat::File raw;
    ASSERT_TRUE(raw.Open(pass->written.rawPath, plat::File::modeRead | plat::File::shareDenyWrite));
    auto unit = pass->hrpt->CreateDataUnit();
    // The calibration collects its views line by line, so the whole pass has to be fed in before
    // InitialiseFromSource below can work out the coefficients. Planes count from 0: 3 and 4 are
    // channels 4 and 5.
    for (int line = 0; line < lines; ++line) {
        ASSERT_TRUE(pass->hrpt->ReadScanLine(raw, line, *unit));
        for (int plane = 3; plane < 5; ++plane)
            dynamic_cast<CBaseAVHRRCalibration*>(calibrations.Lookup(plane))
                ->AddLine(line, unit->GetData(), unit->GetHeldBytes());
    }
    // Two rows of 1024 entries: plane 3 fills 0 to 1023 and plane 4 fills 1024 to 2047. A count
    // without a temperature stays NaN, and the script leaves it out of the comparison.
    std::vector<double> table(2048, NAN);
    for (int plane = 3; plane < 5; ++plane) {
        ASSERT_TRUE(calibrations.Lookup(plane)->InitialiseFromSource(pass->hrpt));
        for (int c = 0; c < 1024; ++c) {
            double v = NAN;
            // Our values are in degrees Celsius and pygac's in kelvin.
            if (calibrations.RawToValue(plane, c, &v, 0))
                table[size_t(plane - 3) * 1024 + c] = v + 273.15;
        }
    }
    std::ofstream(folder + "/table.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(table.data()), std::streamsize(table.size() * 8));

    // The pass navigation at a few pixels of every tenth line.
    auto navigation = CreatePassNavigation();
    ASSERT_TRUE(SetUpPassNavigation(navigation.get(), pass->hrpt, TPassStation()));
    std::vector<double> places;
    for (int line = 0; line < lines; line += 10)
        for (int pixel : {24, 304, 1024, 1704, 2024}) {
            double lat = 0, lon = 0;
            ASSERT_TRUE(navigation->RawToLatLon(pixel, line, &lat, &lon));
            places.insert(places.end(), {double(line), double(pixel), lat, lon});
        }
    std::ofstream(folder + "/places.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(places.data()), std::streamsize(places.size() * 8));

    // A NOAA 14 pass in the older layout, packed and big-endian as published.
    const int podLines = 30;
    // This folder lies inside the one made fresh at the start of the test, so it has to be made
    // after it.
    auto pod = MakePass(Fresh("l1b-pygac/pod"), podLines, "NOAA 14", 14);
    ASSERT_NE(pod->hrpt, nullptr);
    CHRPTNoaa1bExporter podExporter;
    podExporter.m_bigEndian = true;
    podExporter.m_packed = true;
    // The header gives the data set name in EBCDIC; pygac then takes it from the file's name.
    const std::string podPath = folder + "/NSS.LHRR.NJ.D24075.S0930.E0930.B0000000.WE";
    ASSERT_TRUE(podExporter.Export(pod->hrpt, podPath, nullptr)) << podExporter.GetErrorText();
    // Ties the hand-written file name to the data set name the exporter worked out. If the two
    // drift apart, pygac would be given a name that is not the header's.
    EXPECT_EQ(podExporter.GetDatasetName(), fs::path(podPath).filename().string());
    std::vector<uint16_t> podCounts(size_t(podLines) * 2048 * 5);
    for (int line = 0; line < podLines; ++line)
        for (int s = 0; s < 2048; ++s)
            for (int c = 0; c < 5; ++c)
                podCounts[(size_t(line) * 2048 + s) * 5 + c] = fixtures::HrptSceneCount(line, s, c, pod->plan);
    std::ofstream(folder + "/podcounts.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(podCounts.data()), std::streamsize(podCounts.size() * 2));
    auto podNavigation = CreatePassNavigation();
    ASSERT_TRUE(SetUpPassNavigation(podNavigation.get(), pod->hrpt, TPassStation()));
    std::vector<double> podPlaces;
    for (int line = 0; line < podLines; line += 7)
        for (int pixel : {24, 1024, 2024}) {
            double lat = 0, lon = 0;
            ASSERT_TRUE(podNavigation->RawToLatLon(pixel, line, &lat, &lon));
            podPlaces.insert(podPlaces.end(), {double(line), double(pixel), lat, lon});
        }
    std::ofstream(folder + "/podplaces.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(podPlaces.data()), std::streamsize(podPlaces.size() * 8));
    // The second file's data travel in the environment, since the script takes each argument from
    // the sixth on as a set of coefficients. The order of the four parts is the one in which the
    // script splits them.
    setenv("POD", (podPath + ";" + folder + "/podcounts.bin;" + folder + "/podplaces.bin;" + std::to_string(podLines)).c_str(), 1);

    std::vector<std::string> args = {path, folder + "/counts.bin", folder + "/table.bin", folder + "/places.bin",
                                     std::to_string(lines)};
    const auto* klm = dynamic_cast<const CBaseAVHRRCalibration*>(calibrations.Lookup(3));
    // The thermometer coefficients are taken from plane 3. They lie in one array, five for each of
    // the four thermometers, so thermometer k starts at 5 × k.
    const TAVHRRThermalCoefficients& t = klm->GetThermalCoefficients();
    for (int k = 0; k < 4; ++k)
        args.push_back(Join(t.prt + 5 * k, 5));
    for (int plane = 2; plane < 5; ++plane) {
        const auto* c = dynamic_cast<const CBaseAVHRRCalibration*>(calibrations.Lookup(plane));
        const TAVHRRThermalCoefficients& th = c->GetThermalCoefficients();
        // The order is fixed by the script: wave number, intercept, slope, space radiance, then
        // the three terms of the radiance correction. Planes 2 to 4 become channels 3b, 4 and 5.
        const float v[7] = {th.temperatureConstants[0], th.temperatureConstants[1], th.temperatureConstants[2],
                            th.spaceRadiance,           th.radianceCorrection[0],   th.radianceCorrection[1],
                            th.radianceCorrection[2]};
        args.push_back(Join(v, 7));
    }
    std::string out;
    ASSERT_EQ(testutil::RunPython(kPygacScript, args, &out), 0) << out;
    auto rows = ParseWords(out);
    // The printed labels count as words too: the row is code, "records", number, "scans", number,
    // "version", number. Hence seven words, with the values at 0, 2, 4 and 6.
    ASSERT_EQ(rows["spacecraft"].size(), 7u) << out;
    EXPECT_EQ(rows["spacecraft"][0], "8");
    EXPECT_EQ(rows["spacecraft"][2], std::to_string(lines));
    EXPECT_EQ(rows["spacecraft"][4], std::to_string(lines));
    EXPECT_EQ(rows["spacecraft"][6], "3");
    EXPECT_EQ(rows["dataset"].at(0), "NSS.LHRR.NP.D24075.S0930.E0931.B0000000.WE");
    ASSERT_EQ(rows["times"].size(), 4u) << out;
    EXPECT_EQ(rows["times"][0], std::to_string(fixtures::HrptLineMs(pass->plan, 0)));
    EXPECT_EQ(rows["times"][1], std::to_string(fixtures::HrptLineMs(pass->plan, 1)));
    EXPECT_EQ(rows["times"][2], std::to_string(fixtures::HrptLineMs(pass->plan, lines - 1)));
    EXPECT_EQ(rows["times"][3], "2024-03-15");
    EXPECT_EQ(rows["countdiff"].at(0), "0") << out;
    ASSERT_EQ(rows["temperature"].size(), 2u) << out;
    // A guard on the comparison itself. The largest difference would also be small if hardly a
    // pixel had a temperature in both tables, so a minimum number of compared pixels is demanded.
    EXPECT_GT(std::stoi(rows["temperature"][0]), 10000) << out;
    EXPECT_LT(std::stod(rows["temperature"][1]), 0.05) << out;
    ASSERT_EQ(rows["distance"].size(), 3u) << out;
    // The row holds the number of places, the largest distance in kilometres and the number of
    // places without a result. The last must be 0, because the maximum passes over NaN and would
    // hide them.
    EXPECT_LT(std::stod(rows["distance"][1]), 2.0) << out;
    EXPECT_EQ(rows["distance"][2], "0") << out;
    ASSERT_EQ(rows["pod"].size(), 2u) << out;
    // 3 is the spacecraft code of NOAA 14, as SpacecraftCodeOfName gives it; in the newer layout
    // above NOAA 19 is 8.
    EXPECT_EQ(rows["pod"][0], "3");
    EXPECT_EQ(rows["pod"][1], std::to_string(podLines));
    ASSERT_EQ(rows["podtimes"].size(), 3u) << out;
    EXPECT_EQ(rows["podtimes"][0], std::to_string(fixtures::HrptLineMs(pod->plan, 0)));
    EXPECT_EQ(rows["podtimes"][1], std::to_string(fixtures::HrptLineMs(pod->plan, podLines - 1)));
    EXPECT_EQ(rows["podtimes"][2], "2024-03-15");
    EXPECT_EQ(rows["podcountdiff"].at(0), "0") << out;
    ASSERT_EQ(rows["poddistance"].size(), 3u) << out;
    EXPECT_LT(std::stod(rows["poddistance"][1]), 2.0) << out;
    EXPECT_EQ(rows["poddistance"][2], "0") << out;
}

// Looks at single bytes of the files, so a field that moves is caught even where a tolerant reader
// would not mind. Two satellites, one for each layout, are each written packed and unpacked.
TEST(Level1BExport, LayoutsSizesAndFields)
{
    const std::string folder = Fresh("l1b-layouts");
    const int lines = 45;
    struct Case {
        const char* name;
        int number;
        bool packed, big;
        // The header is what stands before the first data record: an archive header of 512 or 122
        // bytes and one header record. The older unpacked record has no room to spare: 448 bytes
        // and 2048 × 5 samples of two bytes make 448 + 20480 = 20928.
        uint64_t header, record;
    };
    const Case cases[] = {
        {"NOAA 19", 19, true, true, 512 + 15872, 15872},
        {"NOAA 19", 19, false, false, 512 + 22528, 22528},
        {"NOAA 14", 14, false, false, 122 + 20928, 20928},
        {"NOAA 14", 14, true, true, 122 + 14800, 14800},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.packed ? " packed" : " unpacked"));
        const std::string sub = Fresh(std::string("l1b-layouts/") + (c.packed ? "p" : "u") + c.name);
        auto pass = MakePass(sub, lines, c.name, c.number);
        ASSERT_NE(pass->hrpt, nullptr);
        CHRPTNoaa1bExporter exporter;
        exporter.m_packed = c.packed;
        exporter.m_bigEndian = c.big;
        std::vector<std::string> statuses;
        exporter.SetStatusCallback([&](const std::string& s) {
            // Other status texts are let through unrecorded, so the list compared below holds the
            // line counter alone. It reports the first line, each twentieth and the last.
            if (s.rfind("Exporting line", 0) == 0)
                statuses.push_back(s);
        });
        Statuses progress;
        const std::string path = sub + "/out.l1b";
        ASSERT_TRUE(exporter.Export(pass->hrpt, path, &progress)) << exporter.GetErrorText();
        EXPECT_EQ(exporter.GetStatusText(), "Finished.");
        EXPECT_EQ(statuses, (std::vector<std::string>{"Exporting line 1 of 45...", "Exporting line 20 of 45...",
                                                      "Exporting line 40 of 45...", "Exporting line 45 of 45..."}));
        const std::vector<uint8_t> b = testutil::ReadFileBytes(path);
        // Stops the case if the size is wrong, as the reads below go straight to fixed offsets.
        ASSERT_EQ(b.size(), c.header + c.record * lines);
        const auto text = [&](size_t at, size_t n) { return std::string(b.begin() + long(at), b.begin() + long(at + n)); };
        // The first record's samples: pixel 0 of channels 1 to 3 of line 0.
        const size_t firstRecord = c.header;
        if (c.number == 19) {
            EXPECT_EQ(text(161, 16), "NOAA Level 1b v3");
            EXPECT_EQ(text(117, 2), c.packed ? "10" : "16");
            EXPECT_EQ(text(181, 6), c.packed ? "15872 " : "22528 ");
            // 45 data records and two more.
            EXPECT_EQ(text(187, 2), "47");
            EXPECT_EQ(text(146, 1), "D");
            EXPECT_EQ(text(512, 3), "UKM");
            // The byte order changes numbers, not texts, so the text fields above are read the
            // same way in both cases.
            const auto u16 = [&](size_t at) { return c.big ? BE16(b, at) : LE16(b, at); };
            EXPECT_EQ(u16(512 + 4), 3);
            EXPECT_EQ(u16(512 + 6), 2007);
            EXPECT_EQ(u16(512 + 72), 8);
            EXPECT_EQ(u16(512 + 128), lines);
            // 3 for a descending pass; the ascending pass further down has 1 here.
            EXPECT_EQ(u16(512 + 152), 3);
            // Records are numbered from 1, though the generator's lines count from 0.
            EXPECT_EQ(u16(firstRecord), 1);
            EXPECT_EQ(u16(firstRecord + c.record), 2);
            // Southbound; bits 13-2 are zero fill, bits 1-0 the channel 3 of the line.
            EXPECT_EQ(u16(firstRecord + 12) & 0xFFFC, 0x8000);
            if (c.packed) {
                // Three samples of ten bits share a word, the first in bits 29 to 20, the next in
                // 19 to 10 and the third in 9 to 0; the two top bits stay zero. The samples begin
                // at byte 1264 of the record. Packed cases in this table are big-endian, so BE32
                // fits.
                const uint32_t w = BE32(b, firstRecord + 1264);
                EXPECT_EQ(w >> 30, 0u);
                EXPECT_EQ(w >> 20 & 0x3FF, fixtures::HrptSceneCount(0, 0, 0, pass->plan));
                EXPECT_EQ(w >> 10 & 0x3FF, fixtures::HrptSceneCount(0, 0, 1, pass->plan));
                EXPECT_EQ(w & 0x3FF, fixtures::HrptSceneCount(0, 0, 2, pass->plan));
                // The last word holds the single remaining value (channel 5 of pixel 2047).
                const uint32_t last = BE32(b, firstRecord + 1264 + 3413 * 4);
                // 2048 × 5 = 10240 samples are 3413 full words and one sample more. That one goes
                // into the top place of word 3413, with the two places below it zero.
                EXPECT_EQ(last, uint32_t(fixtures::HrptSceneCount(0, 2047, 4, pass->plan)) << 20);
            } else {
                // Sample 7 is pixel 1, channel index 2 (1 × 5 + 2). The unpacked cases in this
                // table are little-endian, so LE16 is used directly.
                EXPECT_EQ(LE16(b, firstRecord + 1264 + 2 * 7), fixtures::HrptSceneCount(0, 1, 2, pass->plan));
            }
        } else {
            EXPECT_EQ(text(30, 9), "NSS.LHRR.");
            EXPECT_EQ(b[97], 1);
            EXPECT_EQ(b[102], 0);
            // The 146-byte header twice, then the records.
            EXPECT_EQ(b[122], 3);
            EXPECT_EQ(b[123], 0x30);
            // The second copy begins half a header record after the first: 7400 bytes on in the
            // packed file, 10464 in the unpacked one.
            EXPECT_EQ(std::memcmp(&b[122], &b[122 + c.record / 2], 146), 0);
            EXPECT_EQ(b[122 + 40], 0xD5); // "N" in EBCDIC
            const auto u16 = [&](size_t at) { return c.big ? BE16(b, at) : LE16(b, at); };
            EXPECT_EQ(u16(122 + 8), lines);
            // Year and day share 16 bits, the two-digit year above nine bits of day: 24 × 512 + 75
            // = 12363.
            EXPECT_EQ(u16(firstRecord + 2), 24 * 512 + 75);
            // The quality indicators of the older layout: a descending pass sets bit 25.
            const uint32_t quality =
                c.big ? BE32(b, firstRecord + 8)
                      : uint32_t(LE16(b, firstRecord + 8)) | uint32_t(LE16(b, firstRecord + 10)) << 16;
            EXPECT_EQ(quality, 0x02000000u);
            // The samples start at byte 448 here. Unpacked sample 5 is channel 1 of pixel 1; in
            // the packed file a shift by 20 leaves the first sample alone, as the two bits above
            // it are zero.
            if (!c.packed)
                EXPECT_EQ(LE16(b, firstRecord + 448 + 2 * 5), fixtures::HrptSceneCount(0, 1, 0, pass->plan));
            else
                EXPECT_EQ(BE32(b, firstRecord + 448) >> 20, fixtures::HrptSceneCount(0, 0, 0, pass->plan));
        }
    }

    // Ten-bit packing on its own.
    const uint16_t values[5] = {0x3FF, 1, 0x155, 0xFFFF, 7};
    uint32_t words[2] = {};
    EXPECT_EQ(PackTenBitWords(values, 5, words), 2u);
    EXPECT_EQ(words[0], 0x3FFu << 20 | 1u << 10 | 0x155u);
    EXPECT_EQ(words[1], 0x3FFu << 20 | 7u << 10);
}

// NOAA 15, 16 and 17 take the KLM layout in its format version 2 (the NOAA
// KLM User's Guide, header record of LAC/HRPT data sets): version 2 with its
// year 1999 and day 365, spacecraft codes 4, 2 and 6, AVHRR serial numbers
// 302, 301 and 304, data type 3 (HRPT), and "NK", "NL" and "NM" in the data
// set name. pygac reads the big-endian packed files as version 2.
const char kPygacVersion2Script[] = R"PY(
import sys, warnings, logging
import numpy as np
warnings.simplefilter('ignore')
logging.disable(logging.CRITICAL)
from pygac.lac_klm import LACKLMReader
path, counts_path, lines = sys.argv[1], sys.argv[2], int(sys.argv[3])
r = LACKLMReader(interpolate_coords=False)
r.read(path)
h = r.head
print('header', int(r.header_version), int(h['noaa_level_1b_format_version_year']),
      int(h['noaa_level_1b_format_version_day_of_year']), int(h['instrument_id']), int(h['data_type_code']),
      int(h['count_of_data_records']), r.spacecraft_name, len(r.scans))
print('ars', r.ars_head['data_format'].decode().strip())
t = r.get_times()
ms = ((t - t[0].astype('datetime64[D]')).astype('timedelta64[ms]').astype(np.int64))
print('times', int(ms[0]), int(ms[lines - 1]), str(t[0].astype('datetime64[D]')))
counts = r.get_counts()
expected = np.fromfile(counts_path, dtype='<u2').reshape(lines, 2048, 5)
ours = np.stack([counts[:, :, 0], counts[:, :, 1], counts[:, :, 2] + counts[:, :, 3], counts[:, :, 4], counts[:, :, 5]], axis=2)
print('countdiff', int(np.abs(ours - expected).max()))
)PY";

// Checks the fields of each file by offset first, which needs no Python, and then has pygac read
// the files in the form it knows.
TEST(Level1BExport, Noaa15To17PassesTakeTheVersion2Layout)
{
    const int lines = 20;
    struct Case {
        const char* name;
        int number, code, instrument;
        const char* letters;
        bool packed, big;
    } cases[] = {
        {"NOAA 15", 15, 4, 302, "NK", true, true},
        {"NOAA 16", 16, 2, 301, "NL", false, false},
        {"NOAA 17", 17, 6, 304, "NM", true, true},
    };
    // The pass is kept along with its file, because its plan is needed again to work out the
    // counts that pygac should find.
    struct Read {
        int number, instrument;
        std::string path, folder;
        std::unique_ptr<Pass> pass;
    };
    std::vector<Read> forPygac;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = Fresh(std::string("l1b-v2/") + c.letters);
        auto pass = MakePass(folder, lines, c.name, c.number);
        ASSERT_NE(pass->hrpt, nullptr);
        CHRPTNoaa1bExporter exporter;
        exporter.m_packed = c.packed;
        exporter.m_bigEndian = c.big;
        const std::string path = folder + "/pass.l1b";
        ASSERT_TRUE(exporter.Export(pass->hrpt, path, nullptr)) << exporter.GetErrorText();
        const std::vector<uint8_t> b = testutil::ReadFileBytes(path);
        const size_t record = c.packed ? 15872 : 22528;
        ASSERT_EQ(b.size(), 512 + record * (lines + 1));
        const auto text = [&](size_t at, size_t n) {
            return std::string(b.begin() + long(at), b.begin() + long(at + n));
        };
        const auto u16 = [&](size_t at) { return c.big ? BE16(b, at) : LE16(b, at); };
        const auto u32 = [&](size_t at) {
            // In a little-endian file the lower 16 bits stand first.
            return c.big ? BE32(b, at) : uint32_t(LE16(b, at)) | uint32_t(LE16(b, at + 2)) << 16;
        };
        // Stops before the end time, which depends on the length of the pass. The prefix has 26
        // characters and the end time four, so the rest of the name, ".B0000000.WE", is looked for
        // 30 characters in.
        const std::string prefix = std::string("NSS.LHRR.") + c.letters + ".D24075.S0930.E";
        // The archive header.
        EXPECT_EQ(text(161, 20), "NOAA Level 1b v2    ");
        EXPECT_EQ(text(117, 2), c.packed ? "10" : "16");
        EXPECT_EQ(text(181, 6), std::to_string(record) + " ");
        EXPECT_EQ(text(30, prefix.size()), prefix);
        // The header record.
        const size_t h = 512;
        EXPECT_EQ(text(h, 4), "UKM ");
        EXPECT_EQ(u16(h + 4), 2);
        EXPECT_EQ(u16(h + 6), 1999);
        EXPECT_EQ(u16(h + 8), 365);
        EXPECT_EQ(u16(h + 14), 1);
        EXPECT_EQ(text(h + 22, prefix.size()), prefix);
        EXPECT_EQ(text(h + 22 + 30, 12), ".B0000000.WE");
        EXPECT_EQ(text(h + 64, 8), "B0000000");
        EXPECT_EQ(u16(h + 72), c.code);
        EXPECT_EQ(u16(h + 74), c.instrument);
        EXPECT_EQ(u16(h + 76), 3);
        // Day 0 is 1 January 1950: 74 years of 365 days are 27010, the leap days from 1952 to 2020
        // add 18, and 15 March lies 74 days into 2024, which makes 27102.
        EXPECT_EQ(u32(h + 80), 27102u); // 2024-03-15 counted from 1950-01-01
        EXPECT_EQ(u16(h + 84), 2024);
        EXPECT_EQ(u16(h + 86), 75);
        EXPECT_EQ(u32(h + 88), uint32_t(fixtures::HrptLineMs(pass->plan, 0)));
        EXPECT_EQ(u32(h + 100), uint32_t(fixtures::HrptLineMs(pass->plan, lines - 1)));
        EXPECT_EQ(u16(h + 128), lines);
        EXPECT_EQ(u16(h + 152), 3);
        // The data records: line number, year and day, time and the first samples.
        for (int r : {0, lines - 1}) {
            // The header record takes the first place after the archive header, so the record of
            // line r is at r + 1.
            const size_t at = 512 + record * size_t(r + 1);
            EXPECT_EQ(u16(at), r + 1);
            EXPECT_EQ(u16(at + 2), 2024);
            EXPECT_EQ(u16(at + 4), 75);
            EXPECT_EQ(u32(at + 8), uint32_t(fixtures::HrptLineMs(pass->plan, r)));
            // Packed, the first sample sits in the top of the first word. Unpacked, sample 4 is
            // channel 5 of pixel 0.
            if (c.packed)
                EXPECT_EQ(u32(at + 1264) >> 20, fixtures::HrptSceneCount(r, 0, 0, pass->plan));
            else
                EXPECT_EQ(u16(at + 1264 + 2 * 4), fixtures::HrptSceneCount(r, 0, 4, pass->plan));
        }
        // This takes NOAA 15 and 17. The NOAA 16 file is little-endian and unpacked, so it is
        // checked by the offsets above alone. The pass is moved out here and must not be used
        // after this in the loop.
        if (c.packed && c.big)
            forPygac.push_back({c.number, c.instrument, path, folder, std::move(pass)});
    }

    // pygac reads the published form: big-endian and packed.
    REQUIRE_PYTHON_MODULES("numpy", "pygac");
    for (const Read& read : forPygac) {
        SCOPED_TRACE(read.number);
        std::vector<uint16_t> counts(size_t(lines) * 2048 * 5);
        for (int line = 0; line < lines; ++line)
            for (int s = 0; s < 2048; ++s)
                for (int k = 0; k < 5; ++k)
                    counts[(size_t(line) * 2048 + s) * 5 + k] =
                        fixtures::HrptSceneCount(line, s, k, read.pass->plan);
        std::ofstream(read.folder + "/counts.bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(counts.data()), std::streamsize(counts.size() * 2));
        std::string out;
        ASSERT_EQ(testutil::RunPython(kPygacVersion2Script,
                                      {read.path, read.folder + "/counts.bin", std::to_string(lines)}, &out),
                  0)
            << out;
        auto rows = ParseWords(out);
        // In the order the script prints them: version, its year and day, instrument, data type,
        // number of records, pygac's name for the spacecraft and number of scan lines.
        EXPECT_EQ(rows["header"],
                  (std::vector<std::string>{"2", "1999", "365", std::to_string(read.instrument), "3",
                                            std::to_string(lines), "noaa" + std::to_string(read.number),
                                            std::to_string(lines)}))
            << out;
        // The text "NOAA Level 1b v2" falls into four words when the output is split at blanks.
        EXPECT_EQ(rows["ars"], (std::vector<std::string>{"NOAA", "Level", "1b", "v2"})) << out;
        EXPECT_EQ(rows["times"],
                  (std::vector<std::string>{std::to_string(fixtures::HrptLineMs(read.pass->plan, 0)),
                                            std::to_string(fixtures::HrptLineMs(read.pass->plan, lines - 1)),
                                            "2024-03-15"}))
            << out;
        EXPECT_EQ(rows["countdiff"], std::vector<std::string>{"0"}) << out;
    }
}

TEST(Level1BExport, AscendingPassInTimeOrderWithMissingLines)
{
    const std::string folder = Fresh("l1b-ascending");
    auto pass = std::make_unique<Pass>();
    // Direction 4 is ascending. The two missing lines lie side by side, so they count as two lines
    // but one gap.
    pass = MakePass(folder, 30, "NOAA 19", 19, 4, {10, 11});
    ASSERT_NE(pass->hrpt, nullptr);
    CHRPTNoaa1bExporter exporter;
    exporter.m_packed = false;
    exporter.m_bigEndian = true;
    ASSERT_TRUE(exporter.Export(pass->hrpt, folder + "/up.l1b", nullptr)) << exporter.GetErrorText();
    EXPECT_EQ(exporter.GetLinesMissing(), 2);
    const std::vector<uint8_t> b = testutil::ReadFileBytes(folder + "/up.l1b");
    const size_t header = 512 + 22528, record = 22528;
    ASSERT_EQ(b.size(), header + 30 * record);
    EXPECT_EQ(b[146], 'A');
    EXPECT_EQ(BE16(b, 512 + 152), 1);
    // The header's start is the first line, its end the last, as in published files.
    EXPECT_EQ(BE32(b, 512 + 88), uint32_t(fixtures::HrptLineMs(pass->plan, 0)));
    EXPECT_EQ(BE32(b, 512 + 100), uint32_t(fixtures::HrptLineMs(pass->plan, 29)));
    // The gap is stated: 28 lines with data, 2 missing in 1 gap, and the two records flagged.
    EXPECT_EQ(BE16(b, 512 + 128), 30);
    EXPECT_EQ(BE16(b, 512 + 130), 28);
    EXPECT_EQ(BE16(b, 512 + 132), 2);
    EXPECT_EQ(BE16(b, 512 + 134), 1);
    EXPECT_EQ(BE16(b, 512 + 136), 28); // frames without frame sync word errors
    EXPECT_EQ(BE32(b, header + 24), 0u);
    // Record n is line n, its samples in the frame's order, its time the line's.
    for (size_t r : {0u, 1u, 9u, 12u, 29u}) {
        SCOPED_TRACE(r);
        const size_t at = header + r * record;
        EXPECT_EQ(BE16(b, at), r + 1);
        EXPECT_EQ(BE16(b, at + 12) & 0xFFFC, 0) << "northbound, and zero fill";
        EXPECT_EQ(BE32(b, at + 8), uint32_t(fixtures::HrptLineMs(pass->plan, int(r))));
        EXPECT_EQ(BE16(b, at + 1264), fixtures::HrptSceneCount(int(r), 0, 0, pass->plan));
        // The very last sample, number 5 × 2047 + 4 = 10239.
        EXPECT_EQ(BE16(b, at + 1264 + 2 * (5 * 2047 + 4)), fixtures::HrptSceneCount(int(r), 2047, 4, pass->plan));
    }
    // Tie point k of a record is pixel 24 + 40k of its line.
    auto navigation = CreatePassNavigation();
    ASSERT_TRUE(SetUpPassNavigation(navigation.get(), pass->hrpt, TPassStation()));
    for (int k : {0, 25, 50}) {
        double lat = 0, lon = 0;
        ASSERT_TRUE(navigation->RawToLatLon(24 + 40 * k, 12, &lat, &lon));
        EXPECT_NEAR(int32_t(BE32(b, header + 12 * record + 640 + 8 * size_t(k))) / 1e4, lat, 2e-4);
        EXPECT_NEAR(int32_t(BE32(b, header + 12 * record + 644 + 8 * size_t(k))) / 1e4, lon, 2e-4);
    }
    // Lines 10 and 11 are missing: zero samples, line 9's time and places.
    for (size_t r : {10u, 11u}) {
        const size_t at = header + r * record;
        EXPECT_EQ(BE16(b, at), r + 1);
        EXPECT_EQ(BE32(b, at + 8), uint32_t(fixtures::HrptLineMs(pass->plan, 9)));
        EXPECT_EQ(BE16(b, at + 1264 + 2 * 100), 0);
        // The top bit marks a record without data; in the first record of this pass the same field
        // is 0.
        EXPECT_EQ(BE32(b, at + 24), 0x80000000u);
        EXPECT_EQ(BE32(b, at + 640), BE32(b, header + 9 * record + 640));
    }
    // The solar zenith angles follow the lines.
    EXPECT_NE(BE16(b, header + 328), BE16(b, header + 29 * record + 328));
}

// The archive headers give the pass's length in whole minutes of its span, not the count of
// minute marks it crosses.
TEST(Level1BExport, HeaderDurationInWholeMinutes)
{
    const struct {
        const char* name;
        int number, lines, startMs;
        const char* minutes;
    } cases[] = {
        {"NOAA 19", 19, 45, 34255000, "0  "},  // 09:30:55 to 09:31:02
        {"NOAA 14", 14, 45, 34255000, "0  "},
        {"NOAA 19", 19, 400, 34212000, "1  "}, // 66.5 seconds
    };
    // Gives each case a folder of its own, as two of them share the satellite's name.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << ", " << c.lines << " lines");
        const std::string folder = Fresh("l1b-duration/" + std::to_string(n++));
        auto pass = MakePass(folder, c.lines, c.name, c.number, 5, {}, c.startMs);
        ASSERT_NE(pass->hrpt, nullptr);
        CHRPTNoaa1bExporter exporter;
        ASSERT_TRUE(exporter.Export(pass->hrpt, folder + "/out.l1b", nullptr)) << exporter.GetErrorText();
        const std::vector<uint8_t> b = testutil::ReadFileBytes(folder + "/out.l1b");
        ASSERT_GT(b.size(), 122u);
        // Seven characters without separators: the hour padded to two, "30", and the duration
        // padded to three. The first two passes cross 09:31 but last some seven seconds, so the
        // duration is 0; 400 lines take 399 / 6 = 66.5 seconds, which gives 1.
        EXPECT_EQ(std::string(b.begin() + 89, b.begin() + 96), std::string("9 30") + c.minutes)
            << "start hour, minute and duration";
    }
}

// The angles of each tie point (KLM angular relationships: solar zenith, satellite zenith and the
// angle between the sun's and the satellite's azimuths) and the spacecraft's altitude as pyorbital
// sees them from the file's own places and times, the satellite on the pass's two-line elements.
TEST(Level1BExport, AngularRelationshipsAsPyorbitalSeesThem)
{
    REQUIRE_PYTHON_MODULES("numpy", "pyorbital");
    const std::string folder = Fresh("l1b-angles");
    auto pass = MakePass(folder, 40, "NOAA 19", 19);
    ASSERT_NE(pass->hrpt, nullptr);
    // Packing and byte order are left at their defaults here. The script counts on them: it steps
    // by 15872 bytes and reads the numbers as big-endian.
    CHRPTNoaa1bExporter exporter;
    const std::string path = folder + "/pass.l1b";
    ASSERT_TRUE(exporter.Export(pass->hrpt, path, nullptr)) << exporter.GetErrorText();
    std::string out;
    ASSERT_EQ(testutil::RunPython(R"PY(
import sys, struct, datetime, warnings
import numpy as np
warnings.simplefilter('ignore')
from pyorbital.orbital import Orbital
from pyorbital import astronomy
path, tle = sys.argv[1], sys.argv[2]
orbit = Orbital('NOAA 19', tle_file=tle)
b = open(path, 'rb').read()
worst = [0.0, 0.0, 0.0]
height = 0.0
for line in (0, 13, 39):
    at = 512 + 15872 * (line + 1)
    year, doy = struct.unpack('>HH', b[at + 2:at + 6])
    (ms,) = struct.unpack('>I', b[at + 8:at + 12])
    t = datetime.datetime(year, 1, 1) + datetime.timedelta(days=doy - 1, milliseconds=ms)
    (altitude,) = struct.unpack('>H', b[at + 326:at + 328])
    height = max(height, abs(altitude / 10.0 - float(orbit.get_lonlatalt(t)[2])))
    angles = np.array(struct.unpack('>153h', b[at + 328:at + 634])).reshape(51, 3) / 100.0
    places = np.array(struct.unpack('>102i', b[at + 640:at + 1048])).reshape(51, 2) / 1e4
    lat, lon = places[:, 0], places[:, 1]
    times = np.array([t] * 51)
    az, el = orbit.get_observer_look(times, lon, lat, np.zeros(51))
    sun_zenith = astronomy.sun_zenith_angle(times, lon, lat)
    sun_az = np.degrees(astronomy.get_alt_az(times, lon, lat)[1])
    rel = np.abs(sun_az - az) % 360
    rel = np.where(rel > 180, 360 - rel, rel)
    # Straight below the satellite its azimuth is undefined, and near it the spherical earth's
    # few kilometres between the satellite's geodetic and geocentric sub-points turn it most.
    off_nadir = 90 - el > 10
    worst = [max(worst[0], float(np.abs(angles[:, 0] - sun_zenith).max())),
             max(worst[1], float(np.abs(angles[:, 1] - (90 - el)).max())),
             max(worst[2], float(np.abs(angles[off_nadir, 2] - rel[off_nadir]).max()))]
print('angles', ' '.join('%.4f' % w for w in worst))
print('altitude', '%.3f' % height)
)PY",
                                  {path, folder + "/noaa.tle"}, &out),
              0)
        << out;
    auto rows = ParseWords(out);
    ASSERT_EQ(rows["angles"].size(), 3u) << out;
    // Solar zenith, degrees: the file keeps hundredths, cut off; the sun taken at the line's whole
    // minute instead of its own instant is some 0.05 degrees off on this pass.
    EXPECT_LT(std::stod(rows["angles"][0]), 0.02) << out;
    EXPECT_LT(std::stod(rows["angles"][1]), 0.3) << out;  // satellite zenith
    EXPECT_LT(std::stod(rows["angles"][2]), 1.5) << out;  // relative azimuth
    // The spacecraft's altitude over the ellipsoid: the orbit's eccentricity moves it by 10 km.
    ASSERT_EQ(rows["altitude"].size(), 1u) << out;
    EXPECT_LT(std::stod(rows["altitude"][0]), 15.0) << out;
}

TEST(Level1BExport, PassOverMidnight)
{
    // A pass running over midnight: the lines after it carry the next day.
    const std::string night = Fresh("l1b-midnight");
    auto late = std::make_unique<Pass>();
    late->plan.lines = 24;
    late->plan.startMs = 86400000 - 2000;
    late->plan.satelliteName = "NOAA 14";
    ASSERT_TRUE(fixtures::WriteHrptPass(night, late->plan, &late->written));
    late->file = LoadInfoFile(late->written.infoPath, 231);
    late->hrpt = dynamic_cast<CHRPTFileBase*>(late->file.get());
    ASSERT_NE(late->hrpt, nullptr);
    {
        // A short pass lends its settings: calibration, elements and bulletin. It is gone at the
        // closing brace, so the settings taken over must not depend on it.
        auto donor = MakePass(Fresh("l1b-midnight-donor"), 2, "NOAA 14", 14);
        late->hrpt->GetSatelliteSettings() = donor->hrpt->GetSatelliteSettings();
    }
    CHRPTNoaa1bExporter pod;
    // Unpacked and little-endian, which is what the record size of 20928 and the LE16 reads below
    // expect.
    pod.m_packed = pod.m_bigEndian = false;
    ASSERT_TRUE(pod.Export(late->hrpt, night + "/pod.l1b", nullptr)) << pod.GetErrorText();
    const std::vector<uint8_t> p = testutil::ReadFileBytes(night + "/pod.l1b");
    const size_t podHeader = 122 + 20928;
    ASSERT_EQ(p.size(), podHeader + 24 * 20928u);
    EXPECT_EQ(LE16(p, podHeader + 2), 24 * 512 + 75);
    // The last line is some 1.8 seconds past midnight, so its record has day 76 where the first
    // has 75.
    EXPECT_EQ(LE16(p, podHeader + 23 * 20928 + 2), 24 * 512 + 76);
}

TEST(Level1BExport, RefusalsCancelAndErrorTexts)
{
    const std::string folder = Fresh("l1b-refusals");
    auto pass = MakePass(folder, 40, "NOAA 19", 19);
    ASSERT_NE(pass->hrpt, nullptr);
    CSatelliteSettings& s = pass->hrpt->GetSatelliteSettings();
    // A copy to go back to. s refers to the pass's live settings, so a change made for one case
    // would otherwise reach the next.
    const CSatelliteSettings good = s;
    struct Case {
        const char* what;
        std::function<void(CSatelliteSettings&)> change;
        // 0 means that the export has to succeed. Where the text is null, the code alone is
        // checked.
        int code;
        const char* text;
    };
    const Case cases[] = {
        {"NOAA 11", [](CSatelliteSettings& x) { x.m_elementSetName = "NOAA 11"; }, -220,
         "the \"NOAA 11\" satellite is not supported by this format"},
        {"Metop", [](CSatelliteSettings& x) { x.m_elementSetName = "METOP-B"; }, -220, nullptr},
        {"NOAA-19 is 19", [](CSatelliteSettings& x) { x.m_elementSetName = "NOAA-19"; }, 0, nullptr},
        {"wrong calibration type", [](CSatelliteSettings& x) { x.SetCalibrationType(18); }, -50,
         "the calibration was not found or was wrong type"},
        {"no elements", [](CSatelliteSettings& x) { x.m_elementFileName.clear(); }, -95, nullptr},
        {"no TBUS: the elements serve",
         [](CSatelliteSettings& x) {
             x.m_tbusFileName.clear();
             x.m_tbusData.clear();
         },
         0, nullptr},
        {"not in TBUS", [](CSatelliteSettings& x) { x.m_tbusName = "NOAA 15"; }, -90,
         "the satellite was not found in the TBUS data file \"tbus.txt\""},
        // A damaged bulletin of another satellite before this one's costs this one nothing.
        {"another satellite's bulletin damaged",
         [](CSatelliteSettings& x) {
             // Three bulletins in a row with the wanted one last: the reader has to get past the
             // damaged one and pick by name.
             x.m_tbusData = TBUSText("NOAA 18") + DamagedTBUSText("NOAA 15") + TBUSText("NOAA 19");
         },
         0, nullptr},
        {"its own bulletin damaged",
         [](CSatelliteSettings& x) {
             // The same three bulletins as before, but now the damaged one is asked for, so the
             // search must report it and not fall back on a neighbour or on the elements.
             x.m_tbusData = TBUSText("NOAA 18") + DamagedTBUSText("NOAA 15") + TBUSText("NOAA 19");
             x.m_tbusName = "NOAA 15";
         },
         -105, "the TBUS bulletin of \"NOAA 15\" was found, but its state vector describes no orbit"},
        {"its own bulletin an orbit through the earth",
         [](CSatelliteSettings& x) {
             x.m_tbusData = TBUSText("NOAA 18") + NearRadialTBUSText("NOAA 15") + TBUSText("NOAA 19");
             x.m_tbusName = "NOAA 15";
         },
         -105, "the TBUS bulletin of \"NOAA 15\" was found, but its state vector describes no orbit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        s = good;
        c.change(s);
        CHRPTNoaa1bExporter exporter;
        const std::string path = folder + "/refused.l1b";
        // Result, error code and file have to agree: a refusal returns false and leaves no file, a
        // success has code 0 and a file.
        EXPECT_EQ(exporter.Export(pass->hrpt, path, nullptr), c.code == 0);
        EXPECT_EQ(exporter.GetErrorCode(), c.code);
        if (c.text) {
            EXPECT_EQ(exporter.GetErrorText(), c.text);
        }
        EXPECT_EQ(fs::exists(path), c.code == 0);
        // Otherwise the file of a case that succeeded would still be there when the next refusal
        // is checked.
        fs::remove(path);
    }
    s = good;

    // Cancel: no file, no success, and an older file stays as it was.
    testutil::WriteFileText(folder + "/old.l1b", "old");
    CHRPTNoaa1bExporter exporter;
    Statuses cancel;
    // Cancels at the sixth progress call, before the 40 lines are through if each line reports
    // once or less often than that would need.
    cancel.cancelAfter = 5;
    EXPECT_FALSE(exporter.Export(pass->hrpt, folder + "/old.l1b", &cancel));
    EXPECT_TRUE(exporter.IsCancelled());
    EXPECT_EQ(testutil::ReadFileText(folder + "/old.l1b"), "old");
    // Looks for leftovers named after the target with something added, which a cancelled export
    // must have cleared away.
    for (const auto& e : fs::directory_iterator(folder))
        EXPECT_EQ(e.path().filename().string().find("old.l1b."), std::string::npos) << e.path();

    // An output that cannot be opened (-160) or written to the end (-170, here a file-size limit
    // met in the headers, then in the records): no file, the old one kept.
    CHRPTNoaa1bExporter unopened;
    EXPECT_FALSE(unopened.Export(pass->hrpt, folder + "/no such folder/out.l1b", nullptr));
    EXPECT_EQ(unopened.GetErrorCode(), -160);
    // With 512 + 15872 = 16384 bytes of headers, a limit of 10000 is met inside them. 200000 is
    // met in the twelfth data record, since (200000 - 16384) / 15872 is about 11.6. The whole file
    // would have 512 + 41 × 15872 = 651264 bytes.
    for (const uint64_t limit : {uint64_t(10000), uint64_t(200000)}) {
        SCOPED_TRACE(limit);
        // Run in a child process so that the size limit does not stay on this one. The child
        // answers 0 for the expected error, 1 for another error and 2 if the export went through.
        const int rc = testutil::RunInChild(
            [&] {
                CHRPTNoaa1bExporter full;
                if (full.Export(pass->hrpt, folder + "/old.l1b", nullptr))
                    return 2;
                return full.GetErrorCode() == -170 &&
                               full.GetErrorText() == "a problem occurred while writing the destination file \"" +
                                                          folder + "/old.l1b\""
                           ? 0
                           : 1;
            },
            limit);
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(testutil::ReadFileText(folder + "/old.l1b"), "old");
    }

    // A raw file that has gone: refused with the reason.
    fs::remove(pass->written.rawPath);
    // From here on the pass cannot be exported any more, so this check comes after the others that
    // need it.
    CHRPTNoaa1bExporter gone;
    EXPECT_FALSE(gone.Export(pass->hrpt, folder + "/gone.l1b", nullptr));
    EXPECT_EQ(gone.GetErrorCode(), -150);
    EXPECT_FALSE(fs::exists(folder + "/gone.l1b"));

    CHRPTNoaa1bExporter texts;
    // An exporter that has not run has no error, and its text is that of success.
    EXPECT_EQ(texts.GetErrorText(), "the file was exported successfully");
    EXPECT_EQ(CLevel1BExporter::SpacecraftCodeOfName("NOAA 12"), 5);
    EXPECT_EQ(CLevel1BExporter::SpacecraftCodeOfName("NOAA 14"), 3);
    // The argument is a spacecraft code, not a satellite number: 5, 3 and 8 are the codes of NOAA
    // 12, 14 and 19.
    EXPECT_EQ(CLevel1BExporter::RequiredCalibrationType(5), 17);
    EXPECT_EQ(CLevel1BExporter::RequiredCalibrationType(3), 18);
    EXPECT_EQ(CLevel1BExporter::RequiredCalibrationType(8), 19);
    const int64_t t = MakeUTCTime(2024, 3, 5, 14, 7, 0).GetTime();
    // With the last argument false the offset is ignored and the name is in UTC. The short name is
    // made of two digits each for year, month, day and hour, without the minutes.
    EXPECT_EQ(MakeShortNoaa1bFileName(t, 3 * 3600, false), "24030514.L1B");
    EXPECT_EQ(MakeNoaa1bFileName(t, 3 * 3600, false), "2024-03-05 14-07.L1B");
    // The pass's offset three hours east of Greenwich, and five hours west across midnight.
    EXPECT_EQ(MakeShortNoaa1bFileName(t, 3 * 3600, true), "24030517.L1B");
    EXPECT_EQ(MakeNoaa1bFileName(t, 3 * 3600, true), "2024-03-05 17-07.L1B");
    // 02:30 less five hours is 21:30 of the day before, so the date in the name has to change
    // along with the hour.
    const int64_t early = MakeUTCTime(2024, 3, 5, 2, 30, 0).GetTime();
    EXPECT_EQ(MakeShortNoaa1bFileName(early, -5 * 3600, true), "24030421.L1B");
    EXPECT_EQ(MakeNoaa1bFileName(early, -5 * 3600, true), "2024-03-04 21-30.L1B");
}

// Without a TBUS bulletin the header's orbit block is the pass's two-line elements at the first
// line: the state vector as python-sgp4 propagates them, and the osculating elements of that state.
TEST(Level1BExport, OrbitBlockFromTheElementsWithoutTBUS)
{
    REQUIRE_PYTHON_MODULES("sgp4", "pyorbital");
    const std::string folder = Fresh("l1b-elements");
    auto pass = MakePass(folder, 40, "NOAA 19", 19);
    ASSERT_NE(pass->hrpt, nullptr);
    CSatelliteSettings& s = pass->hrpt->GetSatelliteSettings();
    // Clears the file name, the satellite's name and the text together, so nothing is left that
    // asks for a bulletin and the exporter turns to the elements.
    s.m_tbusFileName.clear();
    s.m_tbusName.clear();
    s.m_tbusData.clear();
    CHRPTNoaa1bExporter exporter;
    // The script unpacks the header as big-endian.
    exporter.m_bigEndian = true;
    const std::string path = folder + "/pass.l1b";
    ASSERT_TRUE(exporter.Export(pass->hrpt, path, nullptr)) << exporter.GetErrorText();
    std::string out;
    // The orbit block starts at byte 348 of the header record: epoch, six elements, position
    // (units of 10^-5 km), velocity (10^-8 km/s) and the distance ratio. The script propagates the
    // two-line elements to the same instant and derives the elements from that state vector.
    // Angles are compared round the circle, so 359.9999 and 0.0001 are close together.
    ASSERT_EQ(testutil::RunPython(R"PY(
import sys, struct, math
from sgp4.api import Satrec, WGS72, jday
path, tle, day, ms = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
with open(tle) as f:
    lines = f.read().splitlines()
h = open(path, 'rb').read()[512:512 + 408]
year, doy = struct.unpack('>HH', h[348:352])
(epoch_ms,) = struct.unpack('>I', h[352:356])
k = struct.unpack('>6i', h[356:380])
p = struct.unpack('>3i', h[380:392])
v = struct.unpack('>3i', h[392:404])
print('epoch', year, doy, epoch_ms)
sat = Satrec.twoline2rv(lines[1], lines[2], WGS72)
jd, fr = jday(2024, 1, 1, 0, 0, 0)
fr += (day - 1) + ms / 86400000.0
e, r, vel = sat.sgp4(jd, fr)
print('position', max(abs(p[i] / 1e5 - r[i]) for i in range(3)))
print('velocity', max(abs(v[i] / 1e8 - vel[i]) for i in range(3)))
mu = 398600.8
rn = math.sqrt(sum(x * x for x in r)); v2 = sum(x * x for x in vel)
rv = sum(a * b for a, b in zip(r, vel))
hv = (r[1] * vel[2] - r[2] * vel[1], r[2] * vel[0] - r[0] * vel[2], r[0] * vel[1] - r[1] * vel[0])
hn = math.sqrt(sum(x * x for x in hv))
ev = [((v2 - mu / rn) * r[i] - rv * vel[i]) / mu for i in range(3)]
ecc = math.sqrt(sum(x * x for x in ev))
a = 1 / (2 / rn - v2 / mu)
inc = math.degrees(math.acos(hv[2] / hn))
raan = math.degrees(math.atan2(hv[0], -hv[1])) % 360
nv = (-hv[1], hv[0], 0.0)
nn = math.hypot(nv[0], nv[1])
argp = math.acos(sum(nv[i] * ev[i] for i in range(3)) / (nn * ecc))
if ev[2] < 0:
    argp = 2 * math.pi - argp
nu = math.acos(max(-1, min(1, sum(ev[i] * r[i] for i in range(3)) / (ecc * rn))))
if rv < 0:
    nu = 2 * math.pi - nu
E = 2 * math.atan(math.sqrt((1 - ecc) / (1 + ecc)) * math.tan(nu / 2))
M = E - ecc * math.sin(E)
# Near a circle the perigee is ill defined: its argument plus the mean anomaly is not.
diff = lambda x, y: abs((x - y + 180) % 360 - 180)
print('kepler', abs(k[0] / 1e5 - a), abs(k[1] / 1e8 - ecc), diff(k[2] / 1e5, inc), diff(k[4] / 1e5, raan),
      diff((k[3] + k[5]) / 1e5, math.degrees(argp + M)))
import datetime
from pyorbital.astronomy import sun_earth_distance_correction
(ratio,) = struct.unpack('>I', h[404:408])
when = datetime.datetime(2024, 1, 1) + datetime.timedelta(days=day - 1, milliseconds=ms)
print('sun', abs(ratio / 1e6 - float(sun_earth_distance_correction(when))))
)PY",
                                  {path, folder + "/noaa.tle", std::to_string(pass->plan.dayOfYear),
                                   std::to_string(fixtures::HrptLineMs(pass->plan, 0))},
                                  &out),
              0)
        << out;
    auto rows = ParseWords(out);
    ASSERT_EQ(rows["epoch"].size(), 3u) << out;
    EXPECT_EQ(rows["epoch"][0], "2024");
    EXPECT_EQ(rows["epoch"][1], std::to_string(pass->plan.dayOfYear));
    EXPECT_EQ(rows["epoch"][2], std::to_string(fixtures::HrptLineMs(pass->plan, 0)));
    // A tenth of a second off moves the satellite 0.7 km.
    ASSERT_EQ(rows["position"].size(), 1u) << out;
    // In kilometres: at about 7 km/s this allows the epoch to be some 7 milliseconds off.
    EXPECT_LT(std::stod(rows["position"][0]), 0.05) << out;
    EXPECT_LT(std::stod(rows["velocity"][0]), 5e-5) << out;
    ASSERT_EQ(rows["kepler"].size(), 5u) << out;
    EXPECT_LT(std::stod(rows["kepler"][0]), 0.05) << out; // km
    EXPECT_LT(std::stod(rows["kepler"][1]), 1e-5) << out;
    EXPECT_LT(std::stod(rows["kepler"][2]), 1e-3) << out; // degrees
    EXPECT_LT(std::stod(rows["kepler"][3]), 1e-3) << out;
    // Argument of perigee and mean anomaly taken together, as their sum is well defined even on a
    // nearly circular orbit.
    EXPECT_LT(std::stod(rows["kepler"][4]), 1e-3) << out;
    // The Earth-Sun distance ratio at the first line, in astronomical units scaled by 10^6.
    ASSERT_EQ(rows["sun"].size(), 1u) << out;
    EXPECT_LT(std::stod(rows["sun"][0]), 1e-3) << out;
}

// The bytes of fixed passes in every layout, written by the exporter as it stood when its speed
// work began (the ascending ones since their lines run in time order; the KLM ones since their
// header states the Earth-Sun distance and the frames without sync word errors, bit 11 of the
// scan-line bit field stays clear, and the records' angles are the sun's and the
// satellite's at each line's own instant, its altitude over its sub-satellite point; the older
// layout's descending records since they set bit 25 of their quality indicators, and its header
// since it counts the gaps): a faster export writes the same file. The creation date (KLM header bytes 14-20,
// the day the file is written) is left out.
TEST(Level1BExport, FixedPassesKeepTheirBytes)
{
    struct Case {
        const char* what;
        const char* name;
        int number, direction;
        bool packed, big;
        std::vector<int> missing;
        // The value covers the whole file, so any change in the output alters it. A change that is
        // meant needs a new value, which the failure message prints in hexadecimal.
        uint64_t hash;
    };
    const Case cases[] = {
        {"NOAA 19 packed big-endian", "NOAA 19", 19, 5, true, true, {}, 0x1e8017df674c16da},
        {"NOAA 19 unpacked little-endian", "NOAA 19", 19, 5, false, false, {}, 0xed1658bde1b5957f},
        {"NOAA 19 ascending with a gap", "NOAA 19", 19, 4, false, true, {7, 8, 20}, 0x5fe93946f7c97129},
        {"NOAA 14 packed big-endian", "NOAA 14", 14, 5, true, true, {}, 0x615548ec98fedfd3},
        {"NOAA 14 ascending unpacked with a gap", "NOAA 14", 14, 4, false, false, {3}, 0x15acb2918d94cc6a},
    };
    const std::string folder = Fresh("l1b-bytes");
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string sub = folder + "/" + std::to_string(n++);
        fs::create_directories(sub);
        auto pass = MakePass(sub, 64, c.name, c.number, c.direction, c.missing);
        ASSERT_NE(pass->hrpt, nullptr);
        // However the lines are shared out: one band, small bands over three workers (a gap
        // across a band's edge, lines that take the time and places of another band), one
        // worker with bands of one line.
        for (const auto& [workers, band] : {std::pair{0, 0}, {3, 4}, {1, 1}}) {
            SCOPED_TRACE(testing::Message() << workers << " workers, bands of " << band);
            CHRPTNoaa1bExporter exporter;
            exporter.m_packed = c.packed;
            exporter.m_bigEndian = c.big;
            exporter.m_workers = workers;
            exporter.m_recordsPerBand = band;
            ASSERT_TRUE(exporter.Export(pass->hrpt, sub + "/out.l1b", nullptr)) << exporter.GetErrorText();
            // Missing lines count as written too, since each has a record.
            EXPECT_EQ(exporter.GetLinesWritten(), 64);
            EXPECT_EQ(exporter.GetLinesMissing(), int(c.missing.size()));
            std::vector<uint8_t> b = testutil::ReadFileBytes(sub + "/out.l1b");
            ASSERT_GT(b.size(), 512u);
            if (exporter.IsKLM())
                std::fill(b.begin() + 14, b.begin() + 21, uint8_t(' '));
            else // the older layout's header counts the gaps too (one here when a line is missing)
                EXPECT_EQ(c.big ? BE16(b, 122 + 24) : LE16(b, 122 + 24), c.missing.empty() ? 0 : 1);
            // Each byte is mixed in by an exclusive or followed by a multiplication that wraps at
            // 64 bits, so the order of the bytes matters as well as their values.
            uint64_t hash = 14695981039346656037ull; // FNV-1a
            for (uint8_t v : b)
                hash = (hash ^ v) * 1099511628211ull;
            EXPECT_EQ(hash, c.hash) << std::hex << "0x" << hash;
        }
    }
}

// Spacecraft of addresses 5 and 9 carry TIP data in every frame, the others in minor frame 1 only
// (the frames of lines 0, 3, 6, 9 here): their frames 2 and 3 give no record.
TEST(AncillaryExport, TIPAndDCSOfTheFramesThatCarryThem)
{
    const std::string folder = Fresh("tip-dcs");
    struct Case {
        int address;
        std::vector<int> lines; // the lines whose frames give a record, in order
        int shortFrames;
    } cases[] = {{5, {0, 1, 2, 3, 5, 6, 7, 8, 9, 10}, 1},
                 {9, {0, 1, 2, 3, 5, 6, 7, 8, 9, 10}, 1},
                 {7, {0, 3, 6, 9}, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        fixtures::HrptPassPlan plan;
        plan.lines = 12;
        plan.spacecraftAddress = c.address;
        plan.missingLines = {4};
        // Leaves 300 bytes of a frame of 22180. It counts as a short frame and gives no record.
        plan.truncateLastFrameBy = 22180 - 300; // the last frame cannot be read whole
        fixtures::HrptPass written;
        const std::string sub = Fresh("tip-dcs/" + std::to_string(c.address));
        ASSERT_TRUE(fixtures::WriteHrptPass(sub, plan, &written));
        auto file = LoadInfoFile(written.infoPath, 231);
        auto* pass = dynamic_cast<CHRPTFileBase*>(file.get());
        ASSERT_NE(pass, nullptr);
        CHRPTAncillaryDataExporter tip, dcs;
        ASSERT_TRUE(tip.Export(pass, kAncillaryTIP, sub + "/a.tip", nullptr));
        ASSERT_TRUE(dcs.Export(pass, kAncillaryDCS, sub + "/a.dcs", nullptr));
        const std::vector<uint8_t> t = testutil::ReadFileBytes(sub + "/a.tip");
        const std::vector<uint8_t> d = testutil::ReadFileBytes(sub + "/a.dcs");
        const bool shortForm = c.address == 5 || c.address == 9;
        // Nine bytes from each of the five minor frames, or 32 from each: 45 or 160.
        const size_t dcsSize = shortForm ? 45 : 160;
        // Five minor frames of 104 words give 520 bytes per record.
        ASSERT_EQ(t.size(), c.lines.size() * 520u);
        ASSERT_EQ(d.size(), c.lines.size() * dcsSize);
        EXPECT_EQ(tip.GetShortFrames(), c.shortFrames);
        EXPECT_EQ(dcs.GetShortFrames(), c.shortFrames);
        for (size_t r = 0; r < c.lines.size(); ++r) {
            SCOPED_TRACE(c.lines[r]);
            const std::vector<uint8_t> frame = fixtures::MakeHrptFrame(plan, c.lines[r]);
            // Words are stored in two bytes, the lower one first.
            const auto word = [&](size_t k) { return uint16_t(frame[2 * k] | frame[2 * k + 1] << 8); };
            // The TIP data begin at word 103 of the frame. Each ten-bit word carries its byte in
            // the upper eight bits, and the shift drops the lower two.
            for (size_t k = 0; k < 520; ++k)
                ASSERT_EQ(t[r * 520 + k], word(103 + k) >> 2) << k;
            if (shortForm) {
                // Positions within a minor frame of 104 words. Byte 18 of a record, the first of
                // minor frame 2, is therefore word 103 + 208 + 56 = 367.
                const int positions[9] = {56, 57, 64, 65, 90, 91, 94, 95, 102};
                for (int minor = 0; minor < 5; ++minor)
                    for (int k = 0; k < 9; ++k)
                        ASSERT_EQ(d[r * 45 + size_t(minor) * 9 + size_t(k)],
                                  word(103 + 104 * size_t(minor) + size_t(positions[k])) >> 2);
            } else {
                // A sample of the long form: the first byte of minor frames 0 and 1, 32 bytes
                // apart. The last test of this file goes through the rest.
                EXPECT_EQ(d[r * 160], word(103 + 18) >> 2);
                EXPECT_EQ(d[r * 160 + 32], word(103 + 104 + 18) >> 2);
            }
        }
    }
    EXPECT_TRUE(CHRPTAncillaryDataExporter().IsDataTypeSupported(kAncillaryTIP));
    EXPECT_FALSE(CPolarOrbiterAncillaryDataExporter().IsDataTypeSupported(kAncillaryTIP));
}

// A pass that gives no record fails with its reason and leaves the old file: its only frame cut
// short, every frame missing, or (address 7) only frames of minor frames 2 and 3.
TEST(AncillaryExport, PassWithoutARecordFailsWithItsReasonAndLeavesTheOldFile)
{
    struct Case {
        const char* name;
        int lines, address;
        uint64_t truncate;
        std::vector<int> missing;
        const char* reason;
        int shortFrames;
    } cases[] = {
        {"short", 1, 7, 22180 - 300, {}, "No frame of the pass could be read whole", 1},
        {"none", 3, 7, 0, {0, 1, 2}, "The pass holds no frame", 0},
        {"no-tip", 3, 7, 0, {0}, "No frame of the pass carries TIP data", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fixtures::HrptPassPlan plan;
        plan.lines = c.lines;
        plan.spacecraftAddress = c.address;
        plan.truncateLastFrameBy = c.truncate;
        plan.missingLines = c.missing;
        fixtures::HrptPass written;
        const std::string sub = Fresh(std::string("tip-none-") + c.name);
        ASSERT_TRUE(fixtures::WriteHrptPass(sub, plan, &written));
        auto file = LoadInfoFile(written.infoPath, 231);
        auto* pass = dynamic_cast<CHRPTFileBase*>(file.get());
        ASSERT_NE(pass, nullptr);
        for (int type : {kAncillaryTIP, kAncillaryDCS}) {
            SCOPED_TRACE(type);
            const std::string out = sub + "/old." + std::to_string(type);
            testutil::WriteFileText(out, "old");
            // Counts the folder's entries before and after the export, so a leftover file shows
            // whatever its name is.
            const auto files = [&] {
                return std::distance(fs::directory_iterator(sub), fs::directory_iterator());
            };
            const auto before = files();
            CHRPTAncillaryDataExporter exporter;
            EXPECT_FALSE(exporter.Export(pass, type, out, nullptr));
            // The reason is the same for both data types, DCS being taken out of the TIP words.
            EXPECT_EQ(exporter.GetErrorText(), c.reason);
            EXPECT_EQ(exporter.GetShortFrames(), c.shortFrames);
            EXPECT_EQ(testutil::ReadFileText(out), "old");
            EXPECT_EQ(files(), before) << "no temporary file stays";
        }
    }
}

// The DCS record of a hand-made frame whose TIP word p of minor frame m holds
// (m × 104 + p) in its 8 high bits and 3 in its 2 low ones: every byte of the
// record is the high bits of the word the TIP layout places there, minor
// frame after minor frame.
TEST(AncillaryExport, EveryByteOfTheDCSRecordIsItsTIPWord)
{
    // Positions of the DCS bytes in a minor frame, written out here so that the exporter's own
    // table is checked against a second one.
    const int kLong[32] = {18, 19, 24, 25, 28, 29, 32, 33, 40, 41, 44, 45, 52, 53, 56, 57,
                           60, 61, 64, 65, 68, 69, 72, 73, 76, 77, 86, 87, 90, 91, 94, 95};
    const int kShort[9] = {56, 57, 64, 65, 90, 91, 94, 95, 102};
    struct Case {
        int address;
        const int* positions;
        int per;
    } cases[] = {{7, kLong, 32}, {9, kShort, 9}, {5, kShort, 9}, {12, kLong, 32}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        std::vector<uint8_t> bytes(22180, 0);
        // Stores a word the way the frame holds it, lower byte first.
        const auto put = [&](size_t word, unsigned value) {
            bytes[2 * word] = uint8_t(value);
            bytes[2 * word + 1] = uint8_t(value >> 8);
        };
        // The address sits above the three lowest bits of this word. The assertion on
        // GetSpacecraftAddress below confirms that it is read back.
        put(6, unsigned(c.address) << 3); // the identification word
        // The two low bits are set so that a missing or wrong shift changes the byte. Values wrap
        // at 256: position 56 of minor frame 2 is 2 × 104 + 56 = 264, stored as 8, which makes the
        // word 8 × 4 + 3 = 35.
        for (unsigned m = 0; m < 5; ++m)
            for (unsigned p = 0; p < 104; ++p)
                put(103 + 104 * m + p, ((m * 104 + p) & 0xFF) << 2 | 3);
        const CHRPTFrame frame(false, bytes.data(), bytes.size(), true);
        ASSERT_EQ(frame.GetSpacecraftAddress(), c.address);
        std::vector<uint8_t> record;
        ASSERT_TRUE(CHRPTAncillaryDataExporter::MakeFrameRecord(frame, kAncillaryDCS, &record));
        ASSERT_EQ(record.size(), size_t(5 * c.per));
        for (int m = 0; m < 5; ++m)
            for (int k = 0; k < c.per; ++k)
                EXPECT_EQ(record[size_t(m * c.per + k)], (m * 104 + c.positions[k]) & 0xFF)
                    << "minor frame " << m << ", byte " << k;
    }
}
