// The values received xRIT segments carry, as the projected export and the
// automatic import give them: the GOES and MTSAT images relayed in the MSG
// dissemination against the calibration table in their own headers (read
// here byte by byte) and satpy's GOES reader; the document an import makes
// against the export of the same samples; the prologue of a slot found
// through the catalogue wherever the scan met it; compressed segments refused.
#include "automation/AutoImportWork.h"
#include "automation/AutoImporter.h"
#include "automation/XRITAutoImport.h"
#include "calibration/Calibration.h"
#include "common/TestUtil.h"
#include "documents/ImageDefinition.h"
#include "documents/TiledImage.h"
#include "export/ProjectedExporterSettings.h"
#include "export/SegmentedGeostationaryProjectedExporterSource.h"
#include "geostationary/AvailableDataNodes.h"
#include "geostationary/MSGXRITFile.h"
#include "geostationary/SegmentedProjectedExporterSegment.h"
#include "geostationary/XRITAvailableData.h"
#include "geostationary/XritTestData.h"
#include "navigation/CartographicNavigation.h"
#include "navigation/Navigation.h"
#include "processing/ReprojectionDefinition.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>
#include <vector>

// Apart from the names of the other test files compiled with this one as a unit.
namespace {
namespace xrit_values_test {

namespace fs = std::filesystem;

namespace {

const char* const kGOES11 = "L-000-MSG2__-GOES11______-10_7_135W-000003___-201002010600-__";
const char* const kGOES11PRO = "L-000-MSG2__-GOES11______-10_7_135W-PRO______-201002010600-__";
const char* const kMTSAT1R = "L-000-MSG2__-MTSAT1R_____-10_8_140E-000003___-200912210900-__";
const char* const kMTSAT1RPRO = "L-000-MSG2__-MTSAT1R_____-10_8_140E-PRO______-200912210900-__";
const char* const kIR108 = "H-000-MSG2__-MSG2________-IR_108___-000004___-201010111400-__";
const char* const kPRO = "H-000-MSG2__-MSG2________-_________-PRO______-201010111400-__";
const char* const kEPI = "H-000-MSG2__-MSG2________-_________-EPI______-201010111400-__";
const char* const kWV073C = "H-000-MSG3__-MSG3________-WV_073___-000008___-201311271015-C_";
const char* const kPRO3 = "H-000-MSG3__-MSG3________-_________-PRO______-201311271015-__";

// The table of the image data function record (type 3) of a segment, every
// count's temperature in kelvin, the listed counts joined by straight lines
// as the record's definition has it; then what a GeoTIFF export holds: its
// band names, no-data value and each cell's count and value; then, for a
// GOES segment, satpy's temperature of each count it shows.
const char kHeaderTable[] = R"PY(
import struct, sys, warnings
warnings.filterwarnings('ignore')
import numpy as np
data = open(sys.argv[1], 'rb').read()
assert data[0] == 0
header = struct.unpack('>I', data[4:8])[0]
text, at = None, 0
while at < header:
    kind, length = data[at], struct.unpack('>H', data[at + 1:at + 3])[0]
    if kind == 3:
        text = data[at + 3:at + length].decode('latin-1')
    at += length
rows = [r for r in text.replace('\r', '').split('\n') if r]
assert rows[0].startswith('$HALFTONE:=')
bits = int(rows[0].split(':=')[1])
keys, kelvins = [], []
for r in rows[1:]:
    k, v = r.split(':=')
    if k.startswith('_'):
        assert k != '_UNIT' or 'kelvin' in v.lower(), v
        continue
    keys.append(int(k))
    kelvins.append(float(v))
table = np.interp(np.arange(2 ** bits), keys, kelvins)
print(bits)
print(' '.join(repr(float(v)) for v in table))
if sys.argv[2] != '-':
    from osgeo import gdal
    ds = gdal.Open(sys.argv[2])
    names = [ds.GetRasterBand(i + 1).GetDescription() for i in range(ds.RasterCount)]
    print('|'.join(n.replace(' ', '_') for n in names))
    raw = [ds.GetRasterBand(i + 1) for i, n in enumerate(names) if ' - raw' in n][0]
    print(repr(raw.GetNoDataValue()))
    counts = raw.ReadAsArray().astype(float)
    values = [ds.GetRasterBand(i + 1).ReadAsArray().astype(float) for i, n in enumerate(names)
              if ' - Temperature' in n]
    values = values[0] if values else np.full(counts.shape, np.nan)
    cells = [(c, v) for c, v in zip(counts.ravel(), values.ravel()) if c != raw.GetNoDataValue()]
    print(len(cells))
    for c, v in cells:
        print(repr(float(c)), repr(float(v)))
if len(sys.argv) > 3:
    from satpy import Scene
    files = sys.argv[1:2] + sys.argv[3:4]
    s = Scene(filenames=files, reader='goes-imager_hrit')
    s.load(['10_7'], calibration='counts')
    t = Scene(filenames=files, reader='goes-imager_hrit')
    t.load(['10_7'])
    c, k = s['10_7'].values.ravel(), t['10_7'].values.ravel()
    seen = {}
    held = np.isfinite(k)
    for a, b in zip(c[held], k[held]):
        seen.setdefault(int(a), float(b))
    print(len(seen))
    for a in sorted(seen):
        print(a, repr(seen[a]))
)PY";

struct TExported {
    std::vector<double> table; // kelvin by count
    std::string names;
    double noData = 0;
    std::vector<std::pair<double, double>> cells; // count, value (degrees Celsius)
    std::vector<std::pair<int, double>> satpy;    // count, kelvin
};

TExported ReadBack(const std::string& segment, const std::string& tif, const std::string& prologue)
{
    TExported out;
    std::vector<std::string> args{segment, tif.empty() ? "-" : tif};
    if (!prologue.empty())
        args.push_back(prologue);
    std::string text;
    EXPECT_EQ(testutil::RunPython(kHeaderTable, args, &text), 0) << text;
    std::istringstream in(text);
    int bits = 0;
    in >> bits;
    out.table.resize(size_t(1) << std::clamp(bits, 0, 16));
    for (double& v : out.table)
        in >> v;
    if (!tif.empty()) {
        size_t count = 0;
        in >> out.names >> out.noData >> count;
        out.cells.resize(count);
        for (auto& [c, v] : out.cells) {
            std::string value;
            in >> c >> value;
            v = std::strtod(value.c_str(), nullptr);
        }
    }
    if (!prologue.empty()) {
        size_t count = 0;
        in >> count;
        out.satpy.resize(count);
        for (auto& [c, k] : out.satpy)
            in >> c >> k;
    }
    EXPECT_TRUE(in) << text;
    return out;
}

// A regular latitude/longitude map over the band of lines of a segment,
// the width of its middle.
CCartographicNavigation MapOverSegment(CNavigation* nav, int width, int height)
{
    CReprojectionDefinition d;
    int firstColumn = 0, lastColumn = 0, firstLine = 0, lastLine = 0;
    EXPECT_TRUE(nav->GetRawColumnRange(&firstColumn, &lastColumn));
    EXPECT_TRUE(nav->GetRawLineRange(&firstLine, &lastLine));
    const int middle = (firstColumn + lastColumn) / 2, line = (firstLine + lastLine) / 2;
    double lat = 0, lon = 0, lat1 = 0, lon1 = 0, lat2 = 0, lon2 = 0;
    EXPECT_TRUE(nav->RawToLatLon(middle, line, &lat, &lon));
    EXPECT_TRUE(nav->RawToLatLon(middle, firstLine, &lat1, &lon1));
    EXPECT_TRUE(nav->RawToLatLon(middle, lastLine, &lat2, &lon2));
    d.Navigation.m_projectionCode = 17;
    d.Navigation.m_spheroidCode = 12;
    d.Navigation.m_width = width;
    d.Navigation.m_height = height;
    // The band's height of latitudes over the map, a little more.
    d.Navigation.m_pixelSize = 6378.137 * (std::fabs(lat1 - lat2) * 1.2 / height) * M_PI / 180.0;
    d.Navigation.m_referenceColumn = width / 2;
    d.Navigation.m_referenceLine = height / 2;
    d.Navigation.InvalidateProjection();
    d.AutoCentre = 1;
    d.MoveCentre(lat, lon);
    return d.Navigation;
}

std::shared_ptr<CAcquiredFile> Open(const std::string& path)
{
    auto file = std::make_shared<CMSGXRITFile>();
    EXPECT_TRUE(file->Open(path, false)) << path;
    return file;
}

CAvailableDataTime* OnlySlot(CXRITAvailableData& catalogue, const std::string& service,
                             const std::string& set)
{
    CAvailableDataSubType* sub = nullptr;
    CAvailableDataTime* slot = nullptr;
    EXPECT_TRUE(catalogue.FindSubType(service, 0, set, &sub));
    if (sub) {
        EXPECT_TRUE(sub->GetFirstTime(&slot));
    }
    return slot;
}

// The count of a segment's data field at a sample index (big-endian, packed).
int CountAt(const std::vector<uint8_t>& bytes, unsigned index, int bits)
{
    const size_t header = size_t(bytes[4]) << 24 | size_t(bytes[5]) << 16 | size_t(bytes[6]) << 8 | bytes[7];
    const size_t bit = size_t(index) * size_t(bits);
    const size_t at = header + bit / 8;
    const unsigned word = unsigned(bytes.at(at)) << 8 | (at + 1 < bytes.size() ? bytes[at + 1] : 0);
    return int(word >> (16 - bits - bit % 8)) & ((1 << bits) - 1);
}

class XritValues : public ::testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_REAL_SEGMENTS(kGOES11, kGOES11PRO, kMTSAT1R, kMTSAT1RPRO, kIR108, kPRO, kEPI, kWV073C, kPRO3);
        real = xrittest::RealSegmentFolder();
        dir = testutil::MakeTempDir("xritvalues");
    }
    std::string real, dir;
};

} // namespace

// GOES-11 and MTSAT-1R relayed with MSG: the export's calibrated plane holds,
// cell by cell, the temperature the segment's header table gives the count of
// its raw plane (satpy's GOES reader agrees with that table); the automatic
// import's document reads, pixel by pixel, the table's temperature of the
// count in the middle of the pixel's step of counts, so never further from
// the export's value of the same sample than half a step, and exactly it when
// a step is one count.
TEST_F(XritValues, RelayedImagesCarryTheirHeaderTemperatures)
{
    REQUIRE_PYTHON_MODULES("osgeo.gdal", "numpy", "satpy");
    struct Case {
        const char* segment;
        const char* prologue;
        bool satpy;
        int segments;
    };
    for (const Case& c : {Case{kGOES11, kGOES11PRO, true, 7}, Case{kMTSAT1R, kMTSAT1RPRO, false, 6}}) {
        SCOPED_TRACE(c.segment);
        const std::string segment = real + "/" + c.segment;

        // The export of the segment's band of lines, counts and values.
        CMSGXRITAvailableData catalogue(testutil::MakeTempDir("previews"));
        ASSERT_TRUE(catalogue.AddFile(Open(real + "/" + c.prologue), nullptr));
        ASSERT_TRUE(catalogue.AddFile(Open(segment), nullptr));
        auto file = std::make_shared<CMSGXRITFile>();
        ASSERT_TRUE(file->Open(segment, false));
        std::string product;
        ASSERT_TRUE(file->GetFirstProduct(product, true));
        CAvailableDataTime* slot =
            OnlySlot(catalogue, file->GetFileTypeName(true), file->GetDataSetName(true));
        ASSERT_NE(slot, nullptr);
        CAvailableDataSegment* filed = nullptr;
        ASSERT_TRUE(slot->FindSegment(product, 3, &filed));
        ASSERT_NE(filed->GetNavigation(), nullptr);
        CCartographicNavigation map = MapOverSegment(filed->GetNavigation(), 60, 40);
        CProjectedExporterSettings settings;
        settings.m_products = {product};
        settings.m_additional = false;
        settings.m_fileName = dir + "/" + product + ".tif";
        CXRITProjectedExporter exporter(107, dir);
        ASSERT_TRUE(exporter.Run(slot, &settings, &map, nullptr, nullptr, true)) << exporter.GetErrorText();
        EXPECT_TRUE(exporter.GetSource()->GetNoticeText().empty()) << exporter.GetSource()->GetNoticeText();

        const TExported e = ReadBack(segment, settings.m_fileName, c.satpy ? real + "/" + c.prologue : "");
        ASSERT_GE(e.table.size(), 256u);
        // Raw and calibrated planes, each named with its wavelength.
        ASSERT_EQ(e.names.find(product + "_-_raw_("), 0u) << e.names;
        EXPECT_NE(e.names.find("|" + product + "_-_Temperature_("), std::string::npos) << e.names;
        int valued = 0;
        for (const auto& [count, value] : e.cells) {
            ASSERT_GE(count, 0);
            ASSERT_LT(count, double(e.table.size()));
            ASSERT_TRUE(std::isfinite(value)) << "count " << count;
            EXPECT_NEAR(value + 273.15, e.table[size_t(count)], 0.01) << "count " << count;
            ++valued;
        }
        EXPECT_GT(valued, 500) << "the map holds too little of the segment";
        if (c.satpy) {
            EXPECT_GT(e.satpy.size(), 100u);
            for (const auto& [count, kelvin] : e.satpy)
                EXPECT_NEAR(e.table.at(size_t(count)), kelvin, 0.01) << "count " << count;
        }

        // The automatic import of the whole channel (every segment a copy of the real one).
        const std::string in = testutil::MakeTempDir("received");
        std::vector<std::string> copies;
        for (int n = 1; n <= c.segments; ++n)
            copies.push_back(xrittest::CopySegment(segment, in, "", n, true));
        fs::copy_file(real + "/" + c.prologue, in + "/" + c.prologue);
        TAutoImportRequest request;
        request.received.path = copies.front();
        CXRITAutoImportHandler handler;
        ASSERT_EQ(handler.Recognise(copies.front(), &request.received), EReceivedKind::recording);
        CAutoImportSource source;
        CAutoImportJob job;
        request.source = &source;
        request.job = &job;
        request.outputFolder = in + "/out";
        TAutoImportEnvironment environment;
        environment.workFolder = in + "/work";
        const TAutoImportResult r = handler.Import(request, environment, nullptr);
        ASSERT_EQ(r.outcome, TAutoImportResult::imported) << r.error;
        CImageDefinition definition;
        std::string why;
        ASSERT_TRUE(definition.ReadFromFile(r.outputFile, false, &why)) << why;
        ASSERT_TRUE(definition.Navigation);
        CCalibration* calibration = definition.Calibrations.Lookup(0);
        ASSERT_NE(calibration, nullptr);
        EXPECT_TRUE(calibration->IsCalibrated());
        CTiledImage data;
        ASSERT_TRUE(data.LoadFromFile(in + "/out/" + definition.DataImageFile));

        CMSGXRITAvailableData copied;
        for (const std::string& path : copies)
            ASSERT_TRUE(copied.AddFile(Open(path), nullptr));
        CAvailableDataTime* whole = OnlySlot(copied, file->GetFileTypeName(true), file->GetDataSetName(true));
        ASSERT_NE(whole, nullptr);
        CAvailableDataProduct* channel = nullptr;
        ASSERT_TRUE(whole->FindProduct(product, &channel));
        const std::vector<uint8_t> bytes = testutil::ReadFileBytes(segment);
        const int bits = file->GetBitsPerPixel("", true);
        const int step = std::max(1, int(e.table.size() / 256));
        CNavigation& nav = *definition.Navigation;
        std::vector<double> off;
        for (int y = 3; y < nav.GetImageHeight(); y += 37)
            for (int x = 5; x < nav.GetImageWidth(); x += 41) {
                int raw[2] = {0, 0};
                ASSERT_TRUE(nav.ImageToRaw(x, y, raw));
                // On the earth's disc: space beyond it holds counts of its own, at one end of
                // their steps, which would pool a bias on the disc away.
                double lat = 0, lon = 0;
                if (!nav.ImageToLatLon(x, y, &lat, &lon))
                    continue;
                unsigned index = 0;
                bool placed = false;
                for (auto& [number, s] : channel->GetSegments())
                    if (s->GetNavigation()->PixelToIndex(raw[0], raw[1], &index)) {
                        placed = true;
                        break;
                    }
                if (!placed)
                    continue;
                const int count = CountAt(bytes, index, bits);
                double readOut = 0;
                ASSERT_TRUE(calibration->PixelToValue(data.GetPixel8(x, y), &readOut, kKelvin))
                    << x << "," << y;
                // A step of an even count of counts has two counts in its middle.
                const int base = count / step * step;
                const size_t above = size_t(base + step / 2), below = size_t(base + (step - 1) / 2);
                EXPECT_TRUE(std::fabs(readOut - e.table[above]) < 0.01 ||
                            std::fabs(readOut - e.table[below]) < 0.01)
                    << x << "," << y << " count " << count << ": " << readOut
                    << " K is the temperature of neither " << below << " nor " << above;
                // Never further than the half step from the export's value of the sample.
                double half = 0;
                for (int k = base; k < base + step; ++k)
                    half = std::max({half, std::fabs(e.table[above] - e.table[size_t(k)]),
                                     std::fabs(e.table[below] - e.table[size_t(k)])});
                EXPECT_LE(std::fabs(readOut - e.table[size_t(count)]), half + 0.01) << x << "," << y;
                if (step == 1) {
                    EXPECT_NEAR(readOut, e.table[size_t(count)], 0.05) << x << "," << y;
                }
                off.push_back(readOut - e.table[size_t(count)]);
            }
        ASSERT_GT(off.size(), 100u);
        // Not biased to one end of the step: the median error is within half a count's worth.
        std::nth_element(off.begin(), off.begin() + off.size() / 2, off.end());
        const double count = std::fabs(e.table.back() - e.table.front()) / double(e.table.size() - 1);
        EXPECT_LE(std::fabs(off[off.size() / 2]), 0.5 * count + 0.01) << "median " << off[off.size() / 2];
    }
}

namespace {

// The bands of a GeoTIFF export of IR_108 and, for each cell with a count,
// the count, the exported value and satpy's temperature of that count.
const char kSEVIRICells[] = R"PY(
import sys, warnings
warnings.filterwarnings('ignore')
import numpy as np
from osgeo import gdal
ds = gdal.Open(sys.argv[1])
names = [ds.GetRasterBand(i + 1).GetDescription() for i in range(ds.RasterCount)]
print('|'.join(n.replace(' ', '_') for n in names))
raw = [ds.GetRasterBand(i + 1) for i, n in enumerate(names) if n.startswith('IR_108 - raw')][0]
counts = raw.ReadAsArray().astype(float)
values = [ds.GetRasterBand(i + 1).ReadAsArray().astype(float) for i, n in enumerate(names)
          if n.startswith('IR_108 - ') and not n.startswith('IR_108 - raw')]
values = values[0] if values else np.full(counts.shape, np.nan)
# A value cell GDAL's mask says holds no value is printed as nan.
masks = [ds.GetRasterBand(i + 1).GetMaskBand().ReadAsArray() for i, n in enumerate(names)
         if n.startswith('IR_108 - ') and not n.startswith('IR_108 - raw')]
if masks:
    values = np.where(masks[0] != 0, values, np.nan)
from satpy import Scene
s = Scene(filenames=sys.argv[2:5], reader='seviri_l1b_hrit')
s.load(['IR_108'], calibration='counts')
t = Scene(filenames=sys.argv[2:5], reader='seviri_l1b_hrit')
t.load(['IR_108'])
c, k = s['IR_108'].values.ravel(), t['IR_108'].values.ravel()
kelvin = {}
held = np.isfinite(c) & np.isfinite(k)
for a, b in zip(c[held], k[held]):
    kelvin.setdefault(int(a), float(b))
cells = [(a, v) for a, v in zip(counts.ravel(), values.ravel()) if a != raw.GetNoDataValue()]
print(len(cells))
for a, v in cells:
    print(repr(float(a)), repr(float(v)), repr(kelvin.get(int(a), float('nan'))))
)PY";

} // namespace

// The station files a slot's segments in one folder and its prologue in
// another: the export made from the catalogue that scanned both finds the
// prologue through it, and its calibrated plane holds satpy's temperatures;
// an export without the catalogue cannot calibrate: its calibrated plane is
// named "Uncalibrated" and holds no data (GDAL reads no value in it), and the
// run says why.
TEST_F(XritValues, APrologueInAnotherFolderIsFoundThroughTheCatalogue)
{
    REQUIRE_PYTHON_MODULES("osgeo.gdal", "numpy", "satpy");
    const std::string root = testutil::MakeTempDir("station");
    fs::create_directories(root + "/images");
    fs::create_directories(root + "/cycles");
    fs::copy_file(real + "/" + kIR108, root + "/images/" + kIR108);
    fs::copy_file(real + "/" + kPRO, root + "/cycles/" + kPRO);
    fs::copy_file(real + "/" + kEPI, root + "/cycles/" + kEPI);
    CMSGXRITAvailableData catalogue(testutil::MakeTempDir("previews"));
    ASSERT_TRUE(catalogue.Refresh(root, false));
    CAvailableDataTime* slot = OnlySlot(catalogue, "MSG2", "MSG2");
    ASSERT_NE(slot, nullptr);
    CAvailableDataSegment* filed = nullptr;
    ASSERT_TRUE(slot->FindSegment("IR_108", 4, &filed));
    ASSERT_NE(filed->GetNavigation(), nullptr);
    CCartographicNavigation map = MapOverSegment(filed->GetNavigation(), 60, 40);

    CProjectedExporterSettings settings;
    settings.m_products = {"IR_108"};
    settings.m_additional = false;
    CXRITProjectedExporter exporter(107, dir);
    auto* source = dynamic_cast<CSegmentedGeostationaryProjectedExporterSource*>(exporter.GetSource());
    ASSERT_NE(source, nullptr);

    // Without the catalogue: the counts, and the reason there are no values.
    settings.m_fileName = dir + "/alone.tif";
    ASSERT_TRUE(exporter.Run(slot, &settings, &map, nullptr, nullptr, true)) << exporter.GetErrorText();
    EXPECT_NE(source->GetNoticeText().find("No calibration could be made for IR_108"), std::string::npos)
        << source->GetNoticeText();

    settings.m_fileName = dir + "/found.tif";
    ASSERT_TRUE(exporter.Run(slot, &settings, &map, &catalogue, nullptr, true)) << exporter.GetErrorText();
    EXPECT_TRUE(source->GetNoticeText().empty()) << source->GetNoticeText();

    for (const char* name : {"alone.tif", "found.tif"}) {
        SCOPED_TRACE(name);
        std::string text;
        ASSERT_EQ(testutil::RunPython(
                      kSEVIRICells,
                      {dir + "/" + name, real + "/" + kIR108, real + "/" + kPRO, real + "/" + kEPI}, &text),
                  0)
            << text;
        std::istringstream in(text);
        std::string names;
        size_t cells = 0;
        in >> names >> cells;
        const bool found = std::string(name) == "found.tif";
        EXPECT_EQ(names, found ? "IR_108_-_raw_(10.800µm)|IR_108_-_Temperature_(10.800µm,_°C)"
                               : "IR_108_-_raw_(10.800µm)|IR_108_-_Uncalibrated_(10.800µm)");
        EXPECT_GT(cells, 500u);
        int compared = 0;
        for (size_t i = 0; i < cells; ++i) {
            std::string count, value, kelvin;
            in >> count >> value >> kelvin;
            const double v = std::strtod(value.c_str(), nullptr), k = std::strtod(kelvin.c_str(), nullptr);
            if (!found) {
                EXPECT_TRUE(std::isnan(v)) << "count " << count << ": " << value;
                continue;
            }
            if (!std::isfinite(k))
                continue;
            ASSERT_TRUE(std::isfinite(v)) << "count " << count;
            EXPECT_NEAR(v + 273.15, k, 0.01) << "count " << count;
            ++compared;
        }
        ASSERT_TRUE(in) << text;
        if (found) {
            EXPECT_GT(compared, 500);
        }
    }
}

// A compressed slot called for directly (the dialog lists no such product):
// the export is refused with the reason, and leaves no file.
TEST_F(XritValues, ACompressedSlotIsRefused)
{
    CMSGXRITAvailableData catalogue(testutil::MakeTempDir("previews"));
    ASSERT_TRUE(catalogue.AddFile(Open(real + "/" + kPRO3), nullptr));
    ASSERT_TRUE(catalogue.AddFile(Open(real + "/" + kWV073C), nullptr));
    CAvailableDataTime* slot = OnlySlot(catalogue, "MSG3", "MSG3");
    ASSERT_NE(slot, nullptr);
    CAvailableDataSegment* filed = nullptr;
    ASSERT_TRUE(slot->FindSegment("WV_073", 8, &filed));
    CReprojectionDefinition d;
    d.Navigation.m_projectionCode = 17;
    d.Navigation.m_spheroidCode = 12;
    d.Navigation.m_width = d.Navigation.m_height = 20;
    d.Navigation.m_referenceColumn = d.Navigation.m_referenceLine = 10;
    d.Navigation.m_pixelSize = 20.0;
    d.Navigation.InvalidateProjection();
    d.AutoCentre = 1;
    d.MoveCentre(-30.0, 0.0);
    for (bool calibrated : {false, true}) {
        CProjectedExporterSettings settings;
        settings.m_products = {"WV_073"};
        settings.m_additional = false;
        settings.m_calibrated = calibrated;
        settings.m_fileName = dir + "/compressed.tif";
        CXRITProjectedExporter exporter(107, dir);
        EXPECT_FALSE(exporter.Run(slot, &settings, &d.Navigation, nullptr, nullptr, true));
        EXPECT_EQ(exporter.GetErrorText(), "The segments of WV_073 are compressed");
        EXPECT_FALSE(fs::exists(settings.m_fileName));
    }
}

}  // namespace xrit_values_test
}  // namespace
