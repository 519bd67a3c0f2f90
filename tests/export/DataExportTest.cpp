// Data exporters over a small image whose pixel information is known at every
// point: text and CSV read by Python's csv, every binary type and byte order
// by numpy, the GeoTIFF by GDAL with its no-data value; and the refusals
// that leave no file behind.
#include "common/TestUtil.h"
#include "core/Registry.h"
#include "documents/ImageDoc.h"
#include "documents/TiledImage.h"
#include "export/DataExportSettings.h"
#include "export/DataExporter.h"
#include "export/ProjectedExporter.h"
#include "navigation/CartographicNavigation.h"
#include "platform/base/Format.h"
#include "processing/FormulaPalette.h"
#include "processing/PixelInfo.h"
#include "processing/ReprojectionDefinition.h"

#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>
#include <tiffio.h>

namespace fs = std::filesystem;
using S = CDataExportDlgSettings;

namespace {

// The expected rows, the file sizes and the error texts below are written for 7 x 5 pixels, so a
// change here means changing them too.
constexpr int kWidth = 7, kHeight = 5;

// Raw counts are missing at the first column, positions in the last row,
// products at (1, 0).
double RawAt(int x, int y)
{
    // No two cells share a count, so swapped or shifted cells show up: (2, 1) gives 174 and (1, 2)
    // gives 237. The highest, 622 at (6, 4), is beyond 8 bits and so exercises the saturation of
    // the byte types.
    return 100 * y + x * 37;
}
double CalibratedAt(int x, int y)
{
    // All terms are binary fractions, so a 32-bit float holds the results exactly and they can be
    // compared as text. The last term puts a 5 in the fourth decimal: (0, 1) gives -1.3125, which
    // three decimals show as -1.312.
    return x * 0.5 - y * 1.25 - 0.0625;
}
double ProductAt(int x, int y)
{
    // The values run through 0, 1 and 2, of which the class palette used below names 1 and 2 and
    // leaves 0 without a class.
    return (x + y) % 3;
}

// Stands between the exporters and a known image: it owns the document and the image, answers
// pixel queries from the formulas above and logs each query. The public switches let a test take
// away values, set another raw no-data value or supply a palette between exports.
class FakeView : public IDataExportView {
public:
    // With navigated false the document gets no map, which is how the refusal of a GeoTIFF is
    // provoked.
    explicit FakeView(const std::string& folder, bool navigated = true) : image(folder)
    {
        EXPECT_TRUE(image.Create(kWidth, kHeight, 8));
        // The largest pixel value is 6 * 10 + 4 = 64, so it fits 8 bits, and the digits of a value
        // tell its column and row.
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                image.SetPixel8(x, y, uint8_t(x * 10 + y));
        // Only plane 0 is described. A request for plane 2 is therefore refused, and the channel
        // and wavelength set here return in the GeoTIFF descriptions.
        TPlaneCharacteristics plane;
        plane.Plane = 0;
        plane.Channel = 4;
        plane.CalibrationType = 2;
        plane.Wavelength = 10.8;
        doc.Definition.Characteristics.SetPlane(0, &plane);
        doc.Definition.Satellite = 11;
        doc.Definition.DataFormat = 5;
        doc.Definition.AcquisitionTime = 1704360000; // 2024-01-04 09:20:00
        if (navigated) {
            CReprojectionDefinition d;
            d.Navigation.m_projectionCode = 6;
            d.Navigation.m_spheroidCode = 12;
            d.Navigation.m_width = kWidth;
            d.Navigation.m_height = kHeight;
            d.Navigation.m_pixelSize = 2.0;
            d.Navigation.m_referenceColumn = 3;
            d.Navigation.m_referenceLine = 2;
            d.Navigation.m_originLatitude = 60;
            d.Navigation.m_centralMeridian = 10;
            d.Navigation.InvalidateProjection();
            d.AutoCentre = 1;
            d.MoveCentre(62, 10);
            // The document owns its own map, separate from the local definition, which ends with
            // this block.
            doc.Definition.Navigation = std::make_unique<CCartographicNavigation>(d.Navigation);
        }
    }
    CImageDoc* GetDocument() override { return &doc; }
    CTiledImage* GetSourceImage() override { return &image; }
    bool GetPixelInfo(int x, int y, uint32_t pixel, TPixelInfo* info, const TRequest& r) override
    {
        *info = TPixelInfo();
        // Logged before the early return below, so queries that yield no value are counted too.
        requests.push_back(r);
        // The exporter passes the 8-bit pixel in the red byte of an opaque colour, with green and
        // blue zero: (2, 1) holds 21 and arrives as 0xFF150000.
        EXPECT_EQ(pixel, 0xFF000000u | uint32_t(x * 10 + y) << 16);
        // The query succeeds but the info stays as it was reset, which is a different case from a
        // query that fails.
        if (noneValid)
            return true;
        // The count is filled in even where it is marked as missing. An exporter that ignored the
        // flag would write 100 at (0, 1) instead of the no-data value, and the test would see it.
        info->RawValid[0] = x > 0;
        info->Raw[0] = int(RawAt(x, y));
        info->CalibratedValid[0] = 1;
        info->Calibrated[0] = CalibratedAt(x, y);
        // The last row has a latitude but no valid position, so the latitude must not reach the
        // output there.
        info->PositionValid = y < kHeight - 1;
        info->Latitude = 60 + y * 0.01;
        info->ProductValid = !(x == 1 && y == 0);
        info->Product = ProductAt(x, y);
        info->LightningValid = 1;
        info->LightningCount = x;
        return true;
    }
    const CFormulaPalette* GetFormulaPalette() override { return palette; }
    double GetNoDataValue(int kind, int plane) override
    {
        // Only raw values take the test's own number; other kinds, and raw values while it is
        // unset, go to the interface's default.
        return kind == S::kRawValues && rawNoData ? *rawNoData : IDataExportView::GetNoDataValue(kind, plane);
    }

    CImageDoc doc;
    std::optional<double> rawNoData; // the application's "No data raw value" when set
    CTiledImage image;
    const CFormulaPalette* palette = nullptr;
    bool noneValid = false;
    // Grows with every query on this view and is not emptied by an export, so a test that counts
    // queries clears it first.
    std::vector<TRequest> requests;
};

// Records what an exporter reports and can cancel it at a chosen poll, which lets a test stop an
// export at a repeatable point.
class Progress : public IProjectedExportProgress {
public:
    void OnProgress(double fraction) override { last = fraction; }
    // The count goes up before it is compared, so a limit of 0 cancels at the first poll and a
    // limit of 2 at the third. The default is far above the number of polls these small exports
    // make.
    bool IsCancelled() override { return ++asked > cancelAfter; }
    bool SetStatusText(const std::string& text) override
    {
        status = text;
        return true;
    }
    int cancelAfter = 1 << 30, asked = 0;
    // Starts below any real fraction, so an export that reports nothing is not mistaken for one
    // that reported 0.
    double last = -1;
    std::string status;
};

// Right and bottom lie one past the last column and row: left 0 and width 3 cover columns 0 to 2.
// The whole-image switch is turned off so that the rectangle counts. Everything else keeps its
// default, and a test sets what it depends on.
S AreaSettings(int kind, int left, int top, int width, int height)
{
    S s;
    s.m_values = kind;
    s.m_printExport.m_wholeImage = false;
    s.m_printExport.m_left = left;
    s.m_printExport.m_top = top;
    s.m_printExport.m_right = left + width;
    s.m_printExport.m_bottom = top + height;
    return s;
}

class DataExportTest : public ::testing::Test {
protected:
    // Each test gets a directory of its own, so files of the same name do not meet.
    void SetUp() override { dir = testutil::MakeTempDir("data"); }
    std::string dir;
};

TEST_F(DataExportTest, CsvAndCustomTextAsPythonReadsThem)
{
    REQUIRE_PYTHON_MODULES("csv", "json");
    FakeView view(dir);
    // Value 1 is Sea and 2 is Land; 0 has no class and must give an empty cell. In row 1 the
    // products are 1, 2, 0, hence 'Sea', 'Land' and nothing.
    CFormulaPalette classes;
    classes.Scale = CFormulaPalette::ScaleClassification;
    classes.Count = 2;
    classes.Values = {1, 2};
    classes.Labels = {"Sea", "Land"};
    classes.Colours = {0xFF0000, 0x00FF00};
    classes.Start = 1;
    classes.End = 3;

    // The script uses only the first character of pythonDialect, the delimiter, because it reads
    // with quoting switched off.
    struct Case {
        const char* name;
        int kind, textFormat, delimiter, qualifier;
        const char* other;
        bool palette;
        const char* pythonDialect; // delimiter and quote character for csv.reader
        std::vector<std::vector<std::string>> rows;
    };
    // The calibrated CSV case sets a delimiter and a qualifier on purpose and still expects commas
    // and bare numbers, as those choices belong to custom text alone. In the class case the labels
    // are quoted but an empty cell is not.
    const std::vector<Case> cases = {
        {"CSV raw: the missing column is the no-data value", S::kRawValues, S::kTextCSV, 0, 0, "", false, ",\"",
         {{"-999999", "137", "174"}, {"-999999", "237", "274"}}},
        {"CSV calibrated with three decimals", S::kCalibratedValues, S::kTextCSV, 2, 1, "", false, ",\"",
         {{"-1.312", "-0.812", "-0.312"}, {"-2.562", "-2.062", "-1.562"}}},
        {"semicolons and pixel values", S::kPixelValues, S::kTextCustom, S::kDelimiterSemicolon, 0, "", false, ";\"",
         {{"1", "11", "21"}, {"2", "12", "22"}}},
        {"tabs and latitudes", S::kLatitudes, S::kTextCustom, S::kDelimiterTab, 0, "", false, "\t\"",
         {{"60.010", "60.010", "60.010"}, {"60.020", "60.020", "60.020"}}},
        {"other delimiter", S::kLightningFlashes, S::kTextCustom, S::kDelimiterOther, 0, "|", false, "|\"",
         {{"0", "1", "2"}, {"0", "1", "2"}}},
        {"classes in single quotes, none between or missing", S::kProductValues, S::kTextCustom,
         S::kDelimiterComma, S::kQualifierSingle, "", true, ",'",
         {{"'Sea'", "'Land'", ""}, {"'Land'", "", "'Sea'"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set for every case, so a palette never carries over into one that expects plain numbers.
        view.palette = c.palette ? &classes : nullptr;
        // Columns 0 to 2 of rows 1 and 2, so the first raw row is the missing cell, then 137 and
        // 174.
        S s = AreaSettings(c.kind, 0, 1, 3, 2);
        s.m_format = S::kFormatText;
        s.m_textFormat = c.textFormat;
        s.m_textDelimiter = c.delimiter;
        s.m_textQualifier = c.qualifier;
        s.m_textOtherDelimiter = c.other;
        const std::string path = dir + "/values." + s.GetFileExtension();
        CDefaultDataExporter exporter;
        ASSERT_TRUE(exporter.Export(&view, &s, path, nullptr)) << exporter.GetErrorText();

        const std::string bytes = testutil::ReadFileText(path);
        // Every line ends in CR LF and no line ends in a delimiter.
        std::istringstream lines(bytes);
        std::string line;
        int count = 0;
        // getline takes off the LF, so a line that ended properly still has its CR as the last
        // character.
        while (std::getline(lines, line)) {
            ++count;
            ASSERT_FALSE(line.empty());
            EXPECT_EQ(line.back(), '\r');
        }
        EXPECT_EQ(count, 2);
        // The qualifier survives as the reader's own quote character only
        // when it is the standard one: compare the fields as written.
        std::string out;
        // The file is opened without newline translation, so Python sees the line ends as written.
        // With quoting off, the qualifiers stay in the fields and can be compared.
        ASSERT_EQ(testutil::RunPython(R"PY(
import csv, json, sys
with open(sys.argv[1], newline='') as f:
    rows = list(csv.reader(f, delimiter=sys.argv[2][0], quotechar='\x00', quoting=csv.QUOTE_NONE))
print(json.dumps(rows))
)PY",
                                      {path, c.pythonDialect}, &out),
                  0)
            << out;
        // Builds the text json.dumps prints for the expected rows, with a comma and a space
        // between items and the newline added by print. Only double quotes are escaped, which is
        // enough for the fields in this table; a backslash or a letter beyond ASCII would need
        // more.
        std::string expected = "[";
        for (size_t r = 0; r < c.rows.size(); ++r) {
            expected += r ? ", [" : "[";
            for (size_t i = 0; i < c.rows[r].size(); ++i) {
                std::string cell;
                for (char ch : c.rows[r][i])
                    cell += ch == '"' ? std::string("\\\"") : std::string(1, ch);
                expected += (i ? ", \"" : "\"") + cell + "\"";
            }
            expected += "]";
        }
        expected += "]\n";
        EXPECT_EQ(out, expected);
    }
}

TEST_F(DataExportTest, EveryBinaryTypeAndByteOrderAsNumpyReadsThem)
{
    REQUIRE_PYTHON_MODULES("numpy");
    FakeView view(dir);
    // Raw counts with the no-data value, which no integer type holds whole.
    S s = AreaSettings(S::kRawValues, 0, 0, kWidth, kHeight);
    s.m_format = S::kFormatBinary;
    s.m_binaryFormat = S::kBinaryCustom;
    // The values go to the script in row order, the order in which the file must hold them, with
    // 17 significant digits so that a double survives the trip through text.
    std::string expected;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            expected += plat::Format("%s%.17g", expected.empty() ? "" : " ", x > 0 ? RawAt(x, y) : -999999.0);
    // Indexed by the binary type, so the entries must stay in the order of the type constants.
    const char* dtypes[S::kBinaryTypeCount] = {"f8", "f4", "i4", "u4", "i2", "u2", "i1", "u1"};
    for (int type = 0; type < S::kBinaryTypeCount; ++type)
        for (int order : {S::kBigEndian, S::kLittleEndian}) {
            SCOPED_TRACE(plat::Format("%s %s", S::GetBinaryTypeText(type).c_str(), S::GetByteOrderText(order).c_str()));
            s.m_binaryType = type;
            s.m_binaryByteOrder = order;
            const std::string path = dir + "/values.bin";
            CDefaultDataExporter exporter;
            ASSERT_TRUE(exporter.Export(&view, &s, path, nullptr)) << exporter.GetErrorText();
            // The file holds the values and nothing else: an 8-byte type gives 35 * 8 = 280 bytes.
            // The same path is written each time, so this would also show bytes left over from a
            // longer file.
            EXPECT_EQ(fs::file_size(path), uintmax_t(kWidth * kHeight * S::GetBinaryTypeSize(type)));
            // numpy's own conversion of the written numbers against the values
            // saturated at the type's range; where there is no value, -999999 where
            // the type holds it, else the type's lowest (signed) or highest (unsigned)
            // number, which the data then never reaches.
            std::string out;
            // As one unsigned byte, 255 marks a missing value and a count of 274 is held at 254;
            // as one signed byte, -128 is the mark and data stays within -127 to 127. Four signed
            // bytes hold -999999 itself, so nothing is reserved. The script takes order 0 as
            // big-endian, so it depends on the value of that constant.
            ASSERT_EQ(testutil::RunPython(R"PY(
import sys, math, numpy
path, dtype, order, values = sys.argv[1], sys.argv[2], sys.argv[3], [float(v) for v in sys.argv[4].split()]
a = numpy.fromfile(path, dtype=numpy.dtype(('>' if order == '0' else '<') + dtype))
def expect(v):
    if dtype[0] == 'f':
        return float(numpy.array(v, dtype=dtype))
    info = numpy.iinfo(dtype)
    low, high = int(info.min), int(info.max)
    if v == -999999:
        return v if low <= v <= high else (low if low < 0 else high)
    if not low <= -999999 <= high:
        low, high = (low + 1, high) if low < 0 else (low, high - 1)
    return min(max(math.trunc(v), low), high)
bad = [(i, float(x), expect(v)) for i, (x, v) in enumerate(zip(a, values)) if float(x) != expect(v)]
print(len(a), bad[:3])
)PY",
                                          {path, dtypes[type], std::to_string(order), expected}, &out),
                      0)
                << out;
            // The empty list means no mismatch; otherwise the first three appear with index, value
            // read and value expected.
            EXPECT_EQ(out, plat::Format("%d []\n", kWidth * kHeight));
        }
    // Integers saturate instead of keeping their low bits: 300 as 8 bits is 255
    // (not 44), -999999 as 16 bits unsigned is 0, 70000 as 16 bits signed 32767.
    std::vector<uint8_t> bytes;
    // The encoder appends, so the four calls build one run of 1 + 2 + 2 + 1 bytes.
    CDefaultDataExporter::EncodeBinary(300, S::kUChar, S::kLittleEndian, &bytes);
    CDefaultDataExporter::EncodeBinary(-999999, S::kUShort, S::kBigEndian, &bytes);
    CDefaultDataExporter::EncodeBinary(70000, S::kShort, S::kBigEndian, &bytes);
    CDefaultDataExporter::EncodeBinary(-300.7, S::kChar, S::kLittleEndian, &bytes);
    // The encoder itself knows nothing of missing values. It uses the full range, so 300 becomes
    // 255 where the export above stops at 254, and -999999 becomes 0 and not the unsigned mark
    // 65535. The fraction of -300.7 plays no part, as the lowest signed byte, 0x80, is reached
    // anyway.
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0xFF, 0x00, 0x00, 0x7F, 0xFF, 0x80}));
}

TEST_F(DataExportTest, GeoTIFFReadByGDALWithItsNoDataValue)
{
    REQUIRE_PYTHON_MODULES("osgeo.gdal");
    FakeView view(dir);
    // The cast holds because the view was built with its map, which is of this type.
    auto& map = static_cast<CCartographicNavigation&>(*view.doc.Definition.Navigation);
    // noData is the text Python prints for GDAL's value, so a band without one reads None. An
    // empty rawNoData leaves the view's default in force.
    struct Case {
        int kind;
        const char* type;
        const char* noData;
        const char* values; // row 0 then row 1 of the 3 x 2 area at (0, 3)
        const char* description;
        const char* unit; // GDAL's band unit, "-" for none
        std::optional<double> rawNoData = {};
    };
    // The area is rows 3 and 4 of columns 0 to 2. Row 4 has no position, so its latitudes are all
    // -999999, and 60.03 reads back as the nearest 32-bit float. -999999 does not fit an unsigned
    // 16-bit count, so 65535 takes its place unless the view's own number fits. The Celsius unit
    // is split into two literals because a C straight after the hex escape would be read as part
    // of it.
    const Case cases[] = {
        {S::kPixelValues, "Byte", "None", "3 13 23 4 14 24",
         "NOAA, HRPT, Channel 4, 10.80\xC2\xB5m, Unspecified type, Pixel values, 2024-01-04 09:20:00 UTC",
         "-"},
        {S::kRawValues, "UInt16", "65535.0", "65535 337 374 65535 437 474",
         "NOAA, HRPT, Channel 4, 10.80\xC2\xB5m, Unspecified type, Raw values, 2024-01-04 09:20:00 UTC", "-"},
        // A "No data raw value" that a 16-bit count holds marks the cells itself.
        {S::kRawValues, "UInt16", "4000.0", "4000 337 374 4000 437 474",
         "NOAA, HRPT, Channel 4, 10.80\xC2\xB5m, Unspecified type, Raw values, 2024-01-04 09:20:00 UTC", "-",
         4000},
        {S::kCalibratedValues, "Float32", "-999999.0", "-3.8125 -3.3125 -2.8125 -5.0625 -4.5625 -4.0625",
         "NOAA, HRPT, Channel 4, 10.80\xC2\xB5m, Temperature, degrees Celsius, 2024-01-04 09:20:00 UTC",
         "\xC2\xB0"
         "C"},
        {S::kLatitudes, "Float32", "-999999.0",
         "60.029998779296875 60.029998779296875 60.029998779296875 -999999 -999999 -999999",
         "NOAA, HRPT, Latitudes, Degrees North, 2024-01-04 09:20:00 UTC", "\xC2\xB0"},
    };
    // Despite their names these receive the centre of the area's first pixel, (0, 3). The expected
    // transform moves half a pixel of 1000 west and north from there.
    double cornerX = 0, cornerY = 0;
    double lat, lon;
    ASSERT_TRUE(map.ImageToLatLon(0, 3, &lat, &lon));
    ASSERT_TRUE(map.LatLonToProjected(lat, lon, &cornerX, &cornerY, false));
    for (const Case& c : cases) {
        SCOPED_TRACE(S::GetValueKindText(c.kind));
        // Replaced for each case, so the 4000 of one raw case does not reach the next.
        view.rawNoData = c.rawNoData;
        S s = AreaSettings(c.kind, 0, 3, 3, 2);
        s.m_format = S::kFormatBinary;
        const std::string path = dir + "/values.tif";
        CGeoTIFFDataExporter exporter;
        ASSERT_TRUE(exporter.Export(&view, &s, path, nullptr)) << exporter.GetErrorText();
        std::string out;
        // Whole numbers are printed without a decimal point and others in full, to match the
        // table. The unit goes out as hex bytes, so the encoding of the console cannot change the
        // degree sign.
        ASSERT_EQ(testutil::RunPython(R"PY(
import sys
from osgeo import gdal
gdal.UseExceptions()
ds = gdal.Open(sys.argv[1])
b = ds.GetRasterBand(1)
print(ds.RasterXSize, ds.RasterYSize, ds.RasterCount, gdal.GetDataTypeName(b.DataType), b.GetNoDataValue())
a = b.ReadAsArray()
print(' '.join(('%d' % v) if float(v).is_integer() else repr(float(v)) for v in a.flatten()))
gt = ds.GetGeoTransform()
print('%.3f %.3f %.3f %.3f %.3f %.3f' % gt)
print(ds.GetMetadataItem('TIFFTAG_IMAGEDESCRIPTION'))
print((b.GetUnitType() or '-').encode('utf-8', 'surrogateescape').hex())
)PY",
                                      {path}, &out),
                  0)
            << out;
        // The five lines must be read in the order in which the script prints them.
        std::istringstream lines(out);
        std::string header, values, transform, description, unit;
        std::getline(lines, header);
        std::getline(lines, values);
        std::getline(lines, transform);
        std::getline(lines, description);
        std::getline(lines, unit);
        EXPECT_EQ(header, plat::Format("3 2 1 %s %s", c.type, c.noData));
        EXPECT_EQ(values, c.values);
        // The outer corner of the area's first pixel, not its centre.
        EXPECT_EQ(transform, plat::Format("%.3f 2000.000 0.000 %.3f 0.000 -2000.000", cornerX - 1000, cornerY + 1000));
        EXPECT_EQ(description, c.description);
        std::string unitHex;
        // Without the cast to unsigned char, a byte such as 0xC2 would be negative where char is
        // signed and print as ffffffc2.
        for (const char* u = c.unit; *u; ++u)
            unitHex += plat::Format("%02x", unsigned(static_cast<unsigned char>(*u)));
        EXPECT_EQ(unit, unitHex) << "the unit in GDAL's own field, not only in the description";
        // The sample format says how the bits are read.
        TIFF* tif = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(tif, nullptr);
        uint16_t format = 0;
        // A result of 1 means that the tag was found in the file.
        EXPECT_EQ(TIFFGetField(tif, TIFFTAG_SAMPLEFORMAT, &format), 1);
        // This relies on the order of the kind constants: pixel and raw values come before
        // calibrated ones and are stored unsigned, while the later kinds in this table are stored
        // as floating point.
        EXPECT_EQ(format, c.kind >= S::kCalibratedValues ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT);
        TIFFClose(tif);
    }
}

TEST_F(DataExportTest, SmallestAreasAndAreasWithoutAValue)
{
    REQUIRE_PYTHON_MODULES("osgeo.gdal", "numpy");
    FakeView view(dir);
    // Every cell of every area is now missing, so each file must hold nothing but the no-data
    // value.
    view.noneValid = true;
    struct Case {
        const char* name;
        int format, textFormat, binaryFormat, width, height;
        const char* expected; // what Python reads
    };
    // Text shows the no-data value with the three decimals of calibrated values. The last number
    // of a GeoTIFF line counts the cells that differ from the no-data value, which must be 0.
    const Case cases[] = {
        {"1 x 1 CSV", S::kFormatText, S::kTextCSV, 0, 1, 1, "[['-999999.000']]"},
        {"nothing valid, CSV", S::kFormatText, S::kTextCSV, 0, 2, 2,
         "[['-999999.000', '-999999.000'], ['-999999.000', '-999999.000']]"},
        {"1 x 1 binary", S::kFormatBinary, 0, S::kBinaryCustom, 1, 1, "[-999999.0]"},
        {"1 x 1 GeoTIFF", S::kFormatBinary, 0, S::kBinaryGeoTIFF, 1, 1, "1 1 -999999.0 0"},
        {"nothing valid, GeoTIFF", S::kFormatBinary, 0, S::kBinaryGeoTIFF, 3, 2, "3 2 -999999.0 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The binary type and byte order are left at their defaults, and the script reads the
        // plain binary file as little-endian doubles. A change of those defaults would break this
        // case.
        S s = AreaSettings(S::kCalibratedValues, 2, 1, c.width, c.height);
        s.m_format = c.format;
        s.m_textFormat = c.textFormat;
        s.m_binaryFormat = c.binaryFormat;
        const std::string path = dir + "/edge." + s.GetFileExtension();
        std::unique_ptr<CDataExporter> exporter;
        // The settings do not choose the exporter; the caller does, and the two have to agree. The
        // text cases carry 0 here and so get the default exporter.
        if (c.binaryFormat == S::kBinaryGeoTIFF)
            exporter = std::make_unique<CGeoTIFFDataExporter>();
        else
            exporter = std::make_unique<CDefaultDataExporter>();
        ASSERT_TRUE(exporter->Export(&view, &s, path, nullptr)) << exporter->GetErrorText();
        std::string out;
        ASSERT_EQ(testutil::RunPython(R"PY(
import sys, csv, numpy
from osgeo import gdal
path = sys.argv[1]
if path.endswith('.csv'):
    print(list(csv.reader(open(path, newline=''))))
elif path.endswith('.bin'):
    print(numpy.fromfile(path, dtype='<f8').tolist())
else:
    ds = gdal.Open(path)
    b = ds.GetRasterBand(1)
    a = b.ReadAsArray()
    # the valid cells GDAL sees once it applies the no-data value
    print(ds.RasterXSize, ds.RasterYSize, b.GetNoDataValue(), int((a != b.GetNoDataValue()).sum()))
)PY",
                                      {path}, &out),
                  0)
            << out;
        EXPECT_EQ(out, std::string(c.expected) + "\n");
    }
}

TEST_F(DataExportTest, RefusalsAndCancelsLeaveTheOldFileAndSayWhy)
{
    // The two views differ only in whether the document has a map.
    FakeView navigated(dir), plain(dir, false);
    const std::string out = testutil::MakeTempDir("out");
    const std::string path = out + "/kept.out";
    testutil::WriteFileText(path, "old");
    // Counts whatever lies beside the kept file, so a partly written file left in the folder after
    // a failure is noticed.
    auto tempFiles = [&] {
        int n = 0;
        for (const auto& e : fs::directory_iterator(out))
            n += e.path().filename().string() != "kept.out";
        return n;
    };
    const int before = tempFiles();

    // change alters otherwise valid settings, so each case has one reason to fail. cancelAfter is
    // the number of polls answered with no before the cancel.
    struct Case {
        const char* name;
        bool geotiff, navigated;
        std::function<void(S&)> change;
        int cancelAfter;
        const char* error;
    };
    // The area messages quote the rectangle as set: a right edge of 7 + 1 gives 8, one more than
    // the image has. Binary type 8 is the first past the eight known ones. The cancels come at the
    // first, third and fourth poll, so before anything else is asked as well as part of the way
    // through.
    const Case cases[] = {
        {"GeoTIFF of an image without a map", true, false, [](S&) {}, 1 << 30,
         "The image must first be reprojected to a projection supported by the GeoTIFF format"},
        {"a plane the image does not have", false, true, [](S& s) { s.m_plane = 2; }, 1 << 30,
         "The plane characteristics are invalid"},
        {"an area off the image", false, true, [](S& s) { s.m_printExport.m_right = kWidth + 1; }, 1 << 30,
         "The area 0, 0 to 8, 5 does not lie within the image of 7 x 5 pixels"},
        {"an empty area", true, true, [](S& s) { s.m_printExport.m_bottom = 0; }, 1 << 30,
         "The area 0, 0 to 7, 0 does not lie within the image of 7 x 5 pixels"},
        {"an unknown binary type", false, true, [](S& s) { s.m_binaryType = 8; }, 1 << 30,
         "The selected binary type is not recognised"},
        {"cancel of a text export", false, true, [](S& s) { s.m_format = S::kFormatText; }, 2,
         "The export was cancelled"},
        {"cancel of a binary export", false, true, [](S&) {}, 0, "The export was cancelled"},
        {"cancel of a GeoTIFF", true, true, [](S&) {}, 3, "The export was cancelled"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        S s = AreaSettings(S::kCalibratedValues, 0, 0, kWidth, kHeight);
        s.m_format = S::kFormatBinary;
        s.m_binaryFormat = c.geotiff ? S::kBinaryGeoTIFF : S::kBinaryCustom;
        // Applied last so that it can override what was set above; the text case uses this to turn
        // the format back from binary.
        c.change(s);
        Progress progress;
        progress.cancelAfter = c.cancelAfter;
        std::unique_ptr<CDataExporter> exporter;
        if (c.geotiff)
            exporter = std::make_unique<CGeoTIFFDataExporter>();
        else
            exporter = std::make_unique<CDefaultDataExporter>();
        // A new exporter for each case means the error text can only come from this call.
        EXPECT_FALSE(exporter->Export(c.navigated ? &navigated : &plain, &s, path, &progress));
        EXPECT_EQ(exporter->GetErrorText(), c.error);
        // A refused or cancelled export must leave the target as it was, whether it stopped before
        // the first value or after some had been written.
        EXPECT_EQ(testutil::ReadFileText(path), "old");
        EXPECT_EQ(tempFiles(), before);
    }
    // Nor does an export start without what it needs.
    S s;
    // One exporter serves all the calls that follow. Each refusal must replace the error text of
    // the one before, and a refusal must not hinder the export that succeeds at the end.
    CDefaultDataExporter exporter;
    EXPECT_FALSE(exporter.Export(nullptr, &s, path, nullptr));
    EXPECT_EQ(exporter.GetErrorText(), "The view is invalid");
    EXPECT_FALSE(exporter.Export(&plain, nullptr, path, nullptr));
    EXPECT_EQ(exporter.GetErrorText(), "The settings are invalid");
    EXPECT_FALSE(exporter.Export(&plain, &s, "", nullptr));
    EXPECT_EQ(exporter.GetErrorText(), "An output file has not been specified");

    // A whole export reports its status and reaches the end of the bar.
    Progress progress;
    s.m_format = S::kFormatText;
    // A text export needs no map, so the view without one will do.
    ASSERT_TRUE(exporter.Export(&plain, &s, path, &progress)) << exporter.GetErrorText();
    EXPECT_EQ(progress.status, "Exporting data...");
    EXPECT_EQ(progress.last, 1.0);
    EXPECT_NE(testutil::ReadFileText(path), "old");
}

TEST(DataExportValues, EachKindAsksOnlyForWhatItNeeds)
{
    const std::string dir = testutil::MakeTempDir("kinds");
    FakeView view(dir);
    struct Case {
        int kind;
        const char* request; // planes raw calibrated radiance position angles lightning
    };
    // Each digit answers one field of the request. Raw values set planes and raw, giving 1100000;
    // nadir sets planes, position and angles, giving 1000110.
    const Case cases[] = {
        {S::kRawValues, "1100000"},        {S::kCalibratedValues, "1010100"}, {S::kLatitudes, "1010100"},
        {S::kSolarAzimuth, "1010100"},     {S::kProductValues, "1010100"},    {S::kNadir, "1000110"},
        {S::kPhase, "1000110"},            {S::kRadianceValues, "1001000"},   {S::kLightningFlashes, "1000001"},
    };
    for (const Case& c : cases) {
        // One pixel gives exactly one query, so the flags read below belong to the kind under
        // test.
        S s = AreaSettings(c.kind, 0, 0, 1, 1);
        // The unit must be passed on for every kind, also for those that are not temperatures.
        s.m_temperatureUnits = 2;
        view.requests.clear();
        CDefaultDataExporter exporter;
        ASSERT_TRUE(exporter.Export(&view, &s, dir + "/one.csv", nullptr));
        ASSERT_EQ(view.requests.size(), 1u);
        const auto& r = view.requests[0];
        std::string flags;
        // The order here has to match the digits in the table.
        for (bool f : {r.planes, r.raw, r.calibrated, r.radiance, r.position, r.angles, r.lightning})
            flags += f ? '1' : '0';
        EXPECT_EQ(flags, c.request) << S::GetValueKindText(c.kind);
        EXPECT_EQ(r.temperatureUnits, 2);
    }
    // Pixel values need no query at all.
    view.requests.clear();
    // Four pixels are exported without a single query, since their values come straight from the
    // image.
    S s = AreaSettings(S::kPixelValues, 0, 0, 2, 2);
    CDefaultDataExporter exporter;
    ASSERT_TRUE(exporter.Export(&view, &s, dir + "/one.csv", nullptr));
    EXPECT_TRUE(view.requests.empty());
}

} // namespace

namespace {

TEST(DataExportSettings, NamesAndExtensionsOfEachFormat)
{
    struct Case {
        int format, textFormat, binaryFormat;
        const char *name, *extension;
    };
    // The format decides which of the other two settings counts. The third case also has the CSV
    // setting on and must still be a GeoTIFF. Format 2 does not exist and gives an unknown name
    // and an empty extension.
    for (const Case& c : {Case{0, 1, 0, "CSV", "csv"}, Case{0, 0, 5, "Text", "txt"}, Case{1, 1, 5, "GeoTIFF", "tif"},
                          Case{1, 0, 0, "Binary", "bin"}, Case{2, 1, 5, "(unknown)", ""}}) {
        S s;
        s.m_format = c.format;
        s.m_textFormat = c.textFormat;
        s.m_binaryFormat = c.binaryFormat;
        EXPECT_EQ(s.GetFormatName(), c.name);
        EXPECT_EQ(s.GetFileExtension(), c.extension);
    }
    // 13 is the last kind, so 14 tests the first number past the end; the byte order below tests a
    // negative one.
    EXPECT_EQ(S::GetValueKindText(13), "Lightning flashes");
    EXPECT_EQ(S::GetValueKindText(14), "(unknown)");
    EXPECT_EQ(S::GetBinaryFormatText(1), "(unknown)");
    EXPECT_EQ(S::GetTextFormatText(1, false), "CSV");
    EXPECT_EQ(S::GetTextFormatText(1, true), "CSV (Comma Separated Values)");
    EXPECT_EQ(S::GetTemperatureUnitText(1, true), "degrees Farenheit");
    EXPECT_EQ(S::GetTextQualifierText(2), "None");
    EXPECT_EQ(S::GetByteOrderText(-1), "(unknown)");
}

TEST(DataExportSettings, RegistryKeepsEveryChoiceAndMovesOlderValuesOnce)
{
    constexpr const char* sticky = "Software\\Brellin\\Zelk\\Sticky things";
    const uint32_t lat = S::kLatitudes, bigEndian = S::kBigEndian, one = 1;
    const std::string bar = "|";
    // These are choices stored under the older key. The first read must take them over and then
    // delete them there.
    WriteRegistryDword(plat::HKEY_CURRENT_USER, sticky, "Data export data", &lat);
    WriteRegistryDword(plat::HKEY_CURRENT_USER, sticky, "Data export byte order", &bigEndian);
    WriteRegistryDword(plat::HKEY_CURRENT_USER, sticky, "Data export normalised", &one);
    WriteRegistryString(plat::HKEY_CURRENT_USER, sticky, "Data export other cell delimiter", &bar);

    S read;
    // Given before the read because it serves as the fallback when no unit is stored.
    read.SetApplicationTemperatureUnits(2);
    ASSERT_TRUE(read.ReadRegistry(plat::HKEY_CURRENT_USER, S::kRegistryKey));
    EXPECT_EQ(read.m_values, S::kLatitudes);
    EXPECT_EQ(read.m_binaryByteOrder, S::kBigEndian);
    EXPECT_EQ(read.m_textOtherDelimiter, "|");
    // No stored unit: the application's.
    EXPECT_EQ(read.m_temperatureUnits, 2);
    // Once moved, the old values must be gone, or a later read could put them over newer choices.
    // The normalised flag is removed as well, though no setting is checked for it.
    for (const char* name : {"Data export data", "Data export byte order", "Data export normalised",
                             "Data export other cell delimiter"}) {
        uint32_t v = 0;
        EXPECT_NE(ReadRegistryDword(plat::HKEY_CURRENT_USER, sticky, name, &v, 0), 0) << name;
    }

    S written;
    written.m_values = S::kRadianceValues;
    written.m_plane = 2;
    written.m_temperatureUnits = 1;
    written.m_format = S::kFormatBinary;
    written.m_textFormat = S::kTextCustom;
    written.m_textDelimiter = S::kDelimiterOther;
    written.m_textQualifier = S::kQualifierNone;
    written.m_binaryFormat = S::kBinaryCustom;
    written.m_binaryType = S::kUShort;
    written.m_binaryByteOrder = S::kBigEndian;
    written.m_textOtherDelimiter = "::";
    written.m_displayOverlays = false;
    written.m_printExport.m_buildNameAutomatically = true;
    written.m_printExport.m_includeSatellite = false;
    ASSERT_TRUE(written.WriteRegistry(plat::HKEY_CURRENT_USER, S::kRegistryKey));
    S again;
    // The application's unit is 0 this time but 1 was stored, so the check below shows that a
    // stored unit wins.
    again.SetApplicationTemperatureUnits(0);
    ASSERT_TRUE(again.ReadRegistry(plat::HKEY_CURRENT_USER, S::kRegistryKey));
    EXPECT_EQ(again.m_values, S::kRadianceValues);
    EXPECT_EQ(again.m_plane, 2);
    EXPECT_EQ(again.m_temperatureUnits, 1);
    EXPECT_EQ(again.m_format, S::kFormatBinary);
    EXPECT_EQ(again.m_textFormat, S::kTextCustom);
    EXPECT_EQ(again.m_textDelimiter, S::kDelimiterOther);
    EXPECT_EQ(again.m_textQualifier, S::kQualifierNone);
    EXPECT_EQ(again.m_binaryFormat, S::kBinaryCustom);
    EXPECT_EQ(again.m_binaryType, S::kUShort);
    EXPECT_EQ(again.m_binaryByteOrder, S::kBigEndian);
    EXPECT_EQ(again.m_textOtherDelimiter, "::");
    EXPECT_FALSE(again.m_displayOverlays);
    // The embedded print settings are written and read by the same two calls as the rest.
    EXPECT_TRUE(again.m_printExport.m_buildNameAutomatically);
    EXPECT_FALSE(again.m_printExport.m_includeSatellite);
    // A copy takes everything, the embedded settings too.
    S copy(again);
    EXPECT_EQ(copy.m_textOtherDelimiter, "::");
    EXPECT_TRUE(copy.m_printExport.m_buildNameAutomatically);
}

TEST(DataExportSettings, ProposedNames)
{
    CImageDefinition d;
    d.Satellite = 11;
    d.DataFormat = 5;
    d.AcquisitionTime = 1704360000; // 2024-01-04 09:20:00 UTC
    // One hour ahead of UTC, so the acquisition at 09:20 is 10:20 in local time. Time rule 1 puts
    // the local time in the name, and rule 0 puts UTC with a Z.
    d.LocalTimeOffset = 3600;
    TPlaneCharacteristics plane;
    plane.Plane = 0;
    plane.Wavelength = 10.8;
    d.Characteristics.BitsPerPixel = 8;
    d.Characteristics.SetPlane(0, &plane);
    S s;
    s.m_printExport.m_includeDateAndTime = true;
    struct Case {
        int format, binaryFormat, values, timeRule;
        bool automatic;
        const char* documentPath;
        const char* expected;
        const char* lastFile = "";
    };
    // Without a last file, the document's name is used with its extension exchanged. With one, its
    // name is used: values.TIF already ends in tif whatever the case of the letters and stays as
    // it is, while values.csv has another extension and becomes values.csv.tif.
    const Case cases[] = {
        {S::kFormatText, 0, S::kPixelValues, 1, false, "/img/pass.qim", "pass.csv"},
        {S::kFormatBinary, S::kBinaryCustom, S::kPixelValues, 1, false, "/img/pass.qim", "pass.bin"},
        // A name that already ends in the extension keeps it once.
        {S::kFormatBinary, S::kBinaryGeoTIFF, S::kPixelValues, 1, false, "/img/pass.qim", "values.TIF",
         "/out/values.TIF"},
        {S::kFormatBinary, S::kBinaryGeoTIFF, S::kPixelValues, 1, false, "/img/pass.qim", "values.csv.tif",
         "/out/values.csv"},
        {S::kFormatText, 0, S::kRawValues, 1, true, "/img/pass.qim",
         "NOAA, HRPT, 10.80\xC2\xB5m, Raw values, 20240104T102000.csv"},
        {S::kFormatText, 0, S::kRawValues, 0, true, "/img/pass.qim",
         "NOAA, HRPT, 10.80\xC2\xB5m, Raw values, 20240104T092000Z.csv"},
    };
    // The settings object is shared by all cases, so each field that varies is set again every
    // time.
    for (const Case& c : cases) {
        s.m_format = c.format;
        s.m_binaryFormat = c.binaryFormat;
        s.m_values = c.values;
        s.m_printExport.m_buildNameAutomatically = c.automatic;
        s.m_printExport.m_filePath = c.lastFile;
        EXPECT_EQ(s.GetDefaultFileName(d, c.documentPath, c.timeRule), c.expected);
    }
    // An export without a file dialog goes to the layout's folder under that name; a layout
    // without a folder gives no path.
    s.m_format = S::kFormatText;
    std::string error;
    EXPECT_EQ(s.BuildFilePath(d, "/img/pass.qim", 0, "/exports", &error),
              "/exports/NOAA, HRPT, 10.80\xC2\xB5m, Raw values, 20240104T092000Z.csv");
    // With automatic names off the given folder is no longer used: the last file's full path comes
    // first, then the document's folder. When the document path has no folder either, the result
    // is empty and the error says why.
    s.m_printExport.m_buildNameAutomatically = false;
    s.m_printExport.m_filePath = "/out/values.CSV";
    EXPECT_EQ(s.BuildFilePath(d, "/img/pass.qim", 0, "/exports", &error), "/out/values.CSV");
    s.m_printExport.m_filePath.clear();
    EXPECT_EQ(s.BuildFilePath(d, "/img/pass.qim", 0, "/exports", &error), "/img/pass.csv");
    EXPECT_EQ(s.BuildFilePath(d, "pass.qim", 0, "/exports", &error), "");
    EXPECT_EQ(error, "The output folder is not set");
}

} // namespace

// A disk that fills up while the GeoTIFF data export writes its rows or its
// directory: the failure names the file and the system's reason, and the old
// file stays.
TEST_F(DataExportTest, GeoTIFFOnAFullDiskSaysWhichFileAndWhy)
{
    FakeView navigated(dir);
    const std::string out = testutil::MakeTempDir("full");
    const std::string path = out + "/kept.tif";
    testutil::WriteFileText(path, "old");
    // The rows end at about 150 bytes, the directory at about 1000.
    for (const uint64_t limit : {100, 700}) {
        SCOPED_TRACE(limit);
        S s = AreaSettings(S::kCalibratedValues, 0, 0, kWidth, kHeight);
        s.m_format = S::kFormatBinary;
        s.m_binaryFormat = S::kBinaryGeoTIFF;
        // The export runs in a child process so that the limit on file size does not touch the
        // test itself. The exit code tells the outcomes apart: 0 for the right message, 1 for
        // another message and 2 for an export that succeeded although it should have failed.
        const int rc = testutil::RunInChild(
            [&] {
                CGeoTIFFDataExporter exporter;
                if (exporter.Export(&navigated, &s, path, nullptr))
                    return 2;
                return exporter.GetErrorText() == "The file \"" + path + "\" could not be written - File too large"
                           ? 0
                           : 1;
            },
            limit);
        EXPECT_EQ(rc, 0) << "the failure did not name the file and the reason";
        // Checked in the parent after the child has ended, so it sees what is really left on the
        // disk.
        EXPECT_EQ(testutil::ReadFileText(path), "old");
    }
}
