// What the image view reports about one point: the position, sun angles and
// calibrated values of a synthetic HRPT pass against the navigation and
// calibration they come from, the built-in tables of older image kinds, GVAR line
// temperatures, a formula palette's time-dependent product, and
// lightning counts read from a database file.
#include "ImageViewFixture.h"
#include "calibration/HRPTCalibration.h"
#include "calibration/LinearCalibration.h"
#include "common/TestUtil.h"
#include "controls/ControlsTestApp.h"
#include "core/DateTime.h"
#include "documents/ImageDoc.h"
#include "fixtures/TwoLineElementsFixture.h"
#include "navigation/OrbitEngine.h"
#include "navigation/SunPosition.h"
#include "platform/base/ByteOrder.h"
#include "platform/base/File.h"
#include "platform/base/Format.h"
#include "platform/gui/Dialog.h"
#include "processing/FormulaPalette.h"
#include "processing/PixelInfo.h"
#include "shell/OstrelApp.h"
#include "shell/ShellTestApp.h"
#include "views/ImageView.h"
#include "views/OstrelImageControl.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <sqlite3.h>

// Apart from the names of the other test files compiled with this one as a unit.
namespace {
namespace pixel_info_test {

namespace {

constexpr uint32_t kGrey = 0x010101; // an 8-bit value in all three planes
constexpr int kWidth = 512, kHeight = 400, kGridPixels = 2048, kStep = 4;

// NOAA 19 on 10 April 2024 from 10:15 UTC, six lines a second, scanned in time order.
std::unique_ptr<TPassGeometry> MakeGrid(COrbitEngine& e)
{
    const fixtures::TwoLineElementFields f = fixtures::Noaa19Elements(24101.41666667);
    std::string name, l1, l2;
    fixtures::MakeTwoLineElements(f, &name, &l1, &l2);
    TOrbitRecord o;
    COrbitEngine::ParseTwoLineElements(name, l1, l2, &o);
    o.pixelsPerLine = kGridPixels;
    o.lines = kHeight;
    o.scanAngle = 55.37f;
    o.scanDirection = 1;
    o.linesPerSecond = 6;
    o.passYear = 2024, o.passMonth = 4, o.passDay = 10, o.passHour = 10, o.passMinute = 15;
    e.TakeOverElements(&o);
    TStationRecord station;
    std::snprintf(station.height, sizeof station.height, "0.1");
    std::snprintf(station.westLongitude, sizeof station.westLongitude, "-10.0");
    std::snprintf(station.latitude, sizeof station.latitude, "50.0");
    e.SetStation(station);
    e.m_passJDN = COrbitEngine::DayNumberOfDate(2024, 3, 10);
    for (int j = 0; j < kHeight; ++j)
        e.SetLineTime(j, 36900000 + static_cast<int32_t>(std::lround(j * 1000.0 / 6.0)));
    auto g = std::make_unique<TPassGeometry>();
    g->sensorKind = 2;
    g->lines = kHeight;
    g->pixels = kGridPixels;
    g->pixelStep = 1.0;
    EXPECT_TRUE(e.SetUpPassGeometry(o, TAttitude{}, *g));
    return g;
}

void WriteBytes(const std::string& path, const void* data, size_t size)
{
    plat::File f;
    ASSERT_TRUE(f.Open(path, plat::File::modeCreate | plat::File::modeWrite));
    f.Write(data, size);
    f.Close();
}

void PutI16(std::vector<uint8_t>& b, size_t at, int v)
{
    plat::StoreLE16(b.data() + at, static_cast<uint16_t>(v));
}

void PutF32(std::vector<uint8_t>& b, size_t at, float v)
{
    std::memcpy(b.data() + at, &v, 4);
}

// An HRPT image of channel 4 (every fourth pixel of the pass) with its pass and HRPT
// headers, the navigation grid and a linear calibration of the plane.
std::string WriteHrptDocument(const std::string& dir, const TPassGeometry& grid)
{
    ivtest::WriteTiles(dir, "img", kWidth, kHeight);
    std::vector<uint8_t> anc(CImageDoc::kPassHeaderSize + CImageDoc::kHRPTHeaderSize, 0);
    const size_t h = CImageDoc::kPassHeaderSize;
    PutI16(anc, h + 8, 1 << 3); // channel 4 present
    PutI16(anc, h + 80, 4);
    PutI16(anc, h + 8 + 8, -40);   // offset of channel 4
    PutI16(anc, h + 28 + 8, 3);    // slope
    PutF32(anc, h + 56 + 16, 0.5f);  // gain
    PutF32(anc, h + 36 + 16, -90.0f); // intercept
    PutF32(anc, h + 8284, float(kStep));
    WriteBytes(dir + "/img.anc", anc.data(), anc.size());
    WriteBytes(dir + "/img.nav", &grid, sizeof grid);

    CImageDefinition d;
    d.Satellite = 11;
    d.DataFormat = 5;
    d.ImageType = 1;
    d.ViewImageFile = "img.iti";
    d.DataImageFile = "img.itd";
    d.AncillaryFile = "img.anc";
    d.NavigationFile = "img.nav";
    d.AcquisitionTime = MakeUTCTime(2024, 4, 10, 10, 15, 0).GetTime();
    ivtest::AddInfraredCalibration(d);
    const std::string path = dir + "/img.qim";
    EXPECT_TRUE(d.WriteToFile(path, true));
    return path;
}

class PixelInfoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        shelltest::App();
        setenv("HOME", (testutil::ScratchDir() + "/home").c_str(), 1);
        shelltest::ClearRegistry();
        dir = testutil::MakeTempDir("pixinfo");
        app = std::make_unique<COstrelApp>();
        frame = std::make_unique<plat::MDIFrame>();
        frame->resize(900, 700);
        frame->show();
        manager = std::make_unique<plat::DocManager>(frame.get());
        manager->AddDocTemplate(std::make_unique<plat::DocTemplate>(
            "Image", ".qim", [] { return std::make_unique<CImageDoc>(); }, [] { return new CImageView; }));
        grid = MakeGrid(engine);
    }
    void TearDown() override
    {
        manager->CloseAllDocuments(false);
        manager.reset();
        frame.reset();
        app.reset();
    }
    CImageDoc* Open(const std::string& path)
    {
        auto* doc = dynamic_cast<CImageDoc*>(manager->OpenDocumentFile(path));
        view = doc ? CImageView::FindImageView(doc) : nullptr;
        return doc;
    }
    TPixelInfo Info(int x, int y, uint32_t pixel, int units = 0)
    {
        TPixelInfo info;
        EXPECT_TRUE(view->GetPixelInfo(x, y, pixel, &info, true, true, true, true, true, true, true, 1, units));
        return info;
    }

    std::string dir;
    std::unique_ptr<COstrelApp> app;
    std::unique_ptr<plat::MDIFrame> frame;
    std::unique_ptr<plat::DocManager> manager;
    COrbitEngine engine;
    std::unique_ptr<TPassGeometry> grid;
    CImageView* view = nullptr;
};

TEST_F(PixelInfoTest, HrptPointMatchesTheNavigationSunAndCalibration)
{
    CImageDoc* doc = Open(WriteHrptDocument(dir, *grid));
    ASSERT_NE(doc, nullptr);
    ASSERT_TRUE(doc->HasNavigation);
    ASSERT_TRUE(doc->HasAncillaryData);
    const CTime when(doc->Definition.AcquisitionTime);
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{{0, 0}, {100, 37}, {255, 200}, {511, 399}}) {
        SCOPED_TRACE(testing::Message() << x << "," << y);
        const uint32_t pixel = view->GetDataPixel(x, y);
        EXPECT_EQ(pixel & 0xFF, uint32_t((x + 2 * y) & 255));
        const TPixelInfo info = Info(x, y, pixel);
        EXPECT_EQ(info.X, x);
        EXPECT_EQ(info.Y, y);

        // The scan position of the point: pixels counted from the far end of the pass.
        float lat = 0, west = 0;
        const int p = std::min(std::max(kGridPixels - kStep * x, 1), kGridPixels - 2);
        engine.ScanToLatLon(p, std::max(y, 1) > kHeight - 2 ? kHeight - 1 : std::max(y, 1), &lat, &west, nullptr, *grid);
        ASSERT_TRUE(info.PositionValid);
        EXPECT_DOUBLE_EQ(info.Latitude, double(lat));
        EXPECT_DOUBLE_EQ(info.Longitude, -double(west));

        double zenith = 0, azimuth = 0;
        ComputeSolarZenithAzimuth(info.Latitude, info.Longitude, GetDayOfYear(when, false),
                                  GetMinutesOfDay(when, false), &zenith, &azimuth);
        ASSERT_TRUE(info.SunValid);
        EXPECT_DOUBLE_EQ(info.SunZenith, zenith);
        EXPECT_DOUBLE_EQ(info.SunAzimuth, azimuth);

        double degrees = 0;
        engine.GetScanAngle(int16_t(x), &degrees, *grid);
        ASSERT_TRUE(info.ScanAngleValid);
        EXPECT_DOUBLE_EQ(info.ScanAngle, degrees);

        // The thermal plane through the document's calibration, in each temperature unit.
        const CCalibrationArray& cal = doc->Definition.Calibrations;
        int raw = 0;
        ASSERT_TRUE(cal.PixelToRaw(0, int(pixel & 0xFF), &raw));
        EXPECT_TRUE(info.RawValid[0]);
        EXPECT_EQ(info.Raw[0], raw);
        for (int units : {0, 1, 2}) {
            double want = 0;
            const bool has = cal.RawToValue(0, raw, &want, units);
            const TPixelInfo u = Info(x, y, pixel, units);
            ASSERT_EQ(bool(u.CalibratedValid[0]), has);
            if (has) {
                EXPECT_DOUBLE_EQ(u.Calibrated[0], want);
            }
        }
        double radiance = 0;
        ASSERT_TRUE(cal.RawToRadiance(0, raw, &radiance));
        EXPECT_TRUE(info.RadianceValid[0]);
        EXPECT_DOUBLE_EQ(info.Radiance[0], radiance);
        EXPECT_FALSE(info.PlaneValid[1]);
    }

    // Off the image there is no record; before the navigation is prepared no position maps back.
    TPixelInfo off;
    EXPECT_FALSE(view->GetPixelInfo(kWidth, 0, 0, &off, true, true, true, true, true, true, true, 0, 0));
    EXPECT_FALSE(off.PositionValid);
    int px = 0, py = 0;
    const TPixelInfo centre = Info(256, 200, view->GetDataPixel(256, 200));
    EXPECT_FALSE(view->LatLonToPixel(centre.Latitude, centre.Longitude, &px, &py));
    ASSERT_TRUE(view->PrepareOrbitNavigation());
    ASSERT_TRUE(view->LatLonToPixel(centre.Latitude, centre.Longitude, &px, &py));
    EXPECT_NEAR(px, 256, 1);
    EXPECT_NEAR(py, 200, 1);
    view->ReleaseOrbitNavigation();
    EXPECT_FALSE(view->IsOrbitNavigationPrepared());

    // Centring: on the point, or a message when the image does not hold the position.
    EXPECT_TRUE(view->CentreOnPosition(centre.Latitude, centre.Longitude, true));
    shelltest::BoxRecorder boxes;
    EXPECT_FALSE(view->CentreOnPosition(-80, 100, true));
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "This image does not contain the requested position.");

    // The station hint centres a document that asks for it on the station.
    COSTRELImageControl* c = view->GetControl();
    c->SetMagnification(4.0, false, false, false);
    const TPixelInfo station = Info(400, 300, 0);
    app->m_stationInUse.latitude = station.Latitude;
    app->m_stationInUse.longitude = station.Longitude;
    c->CallScrollTo(0, 0, false, false, false);
    doc->UpdateAllViews(nullptr, CImageView::hintStationMoved);
    EXPECT_EQ(c->GetScrollPosition().x, 0); // not asked for
    doc->Definition.CentreOnStation = 1;
    doc->UpdateAllViews(nullptr, CImageView::hintStationMoved);
    const TImagePoint at = c->ImageToClient(400, 300, false, false);
    EXPECT_NEAR(at.x, c->width() / 2, 8);
    EXPECT_NEAR(at.y, c->height() / 2, 8);
    EXPECT_EQ(boxes.boxes.size(), 1u);
}

// A visible plane's value is divided by the cosine of the sun zenith (capped at 80 degrees) where
// the sun is known, and the read-outs and the information window say so.
TEST_F(PixelInfoTest, VisibleValuesAreSunNormalisedAndSaySo)
{
    CImageDoc* doc = Open(WriteHrptDocument(dir, *grid));
    ASSERT_NE(doc, nullptr);
    CImageDefinition& d = doc->Definition;
    TPlaneCharacteristics plane;
    plane.Plane = 0;
    plane.Channel = 1;
    plane.BandType = 1;
    plane.CalibrationType = 1;
    d.Characteristics.SetPlane(0, &plane);
    auto visible = std::make_unique<CHRPTKLMCalibration>();
    visible->SetChannelIndex(0);
    visible->SetPlaneKind(kPlaneVisible);
    visible->SetUnitKind(kUnitAlbedo);
    visible->SetVisibleCoefficients(0.051f, -1.989f, 0.153f, -52.581f, 496);
    visible->SetPixelMapping(0, 4, 10, false);
    ASSERT_TRUE(visible->BuildTable());
    d.Calibrations.SetAt(0, std::move(visible));

    int normalised = 0;
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{{0, 0}, {100, 37}, {255, 200}, {511, 399}}) {
        SCOPED_TRACE(testing::Message() << x << "," << y);
        const uint32_t pixel = view->GetDataPixel(x, y);
        const TPixelInfo info = Info(x, y, pixel);
        ASSERT_TRUE(info.SunValid);
        ASSERT_TRUE(info.CalibratedValid[0]);
        double albedo = 0;
        ASSERT_TRUE(d.Calibrations.RawToValue(0, info.Raw[0], &albedo, 0));
        EXPECT_DOUBLE_EQ(info.CalibratedNative[0], albedo);
        const double z = std::min(info.SunZenith, 80.0) * M_PI / 180.0;
        EXPECT_NEAR(info.Calibrated[0], albedo / std::cos(z), 1e-9 * (1 + albedo));
        normalised += albedo > 0;
        const std::string values = view->GetReadoutTexts(x, y, info)[9];
        EXPECT_EQ(values.rfind("Albedo / cos(solar zenith)\t", 0), 0u) << values;
    }
    EXPECT_GT(normalised, 0);
    // The information text describes the image, not how the read-outs work out their values.
    EXPECT_EQ(doc->GetInformationText().find("cos(solar zenith)"), std::string::npos)
        << doc->GetInformationText();

    // Without the sun the value is the albedo itself, named plainly.
    CCalibration* c = d.Calibrations.Lookup(0);
    c->SetPlaneKind(kPlaneInfrared);
    const TPixelInfo plain = Info(100, 37, view->GetDataPixel(100, 37));
    EXPECT_EQ(view->GetReadoutTexts(100, 37, plain)[9].rfind("Albedo\t", 0), 0u);
    EXPECT_EQ(doc->GetInformationText().find("cos(solar zenith)"), std::string::npos);
}

TEST_F(PixelInfoTest, LegacyCalibrationsOfOlderImageKinds)
{
    CImageDoc* doc = Open(WriteHrptDocument(dir, *grid));
    ASSERT_NE(doc, nullptr);
    CImageDefinition& d = doc->Definition;
    d.Calibrations.RemoveAll();
    TPlaneCharacteristics plane;
    plane.Channel = 4;
    plane.BandType = 2;
    auto calibrationType = [&](int t) {
        plane.CalibrationType = t;
        d.Characteristics.SetPlane(0, &plane);
    };

    // HRPT without enhanced calibration: the header's slope and offset give the count; the gain
    // and intercept the value, of the inverted pixel for temperatures.
    calibrationType(2);
    TPixelInfo i = Info(10, 10, kGrey * 100);
    EXPECT_TRUE(i.RawValid[0]);
    EXPECT_EQ(i.Raw[0], 3 * 100 - 40);
    ASSERT_TRUE(i.CalibratedValid[0]);
    EXPECT_FLOAT_EQ(float(i.Calibrated[0]), (255 - 100) * 0.5f - 90.0f);
    EXPECT_NEAR(Info(10, 10, kGrey * 100, 2).Calibrated[0], (255 - 100) * 0.5 - 90.0 + 273.15, 1e-4);
    calibrationType(1);
    i = Info(10, 10, kGrey * 100);
    EXPECT_FLOAT_EQ(float(i.Calibrated[0]), 100 * 0.5f - 90.0f);
    EXPECT_EQ(i.Calibrated[0], i.CalibratedNative[0]);

    // HRI-PDUS images of the geostationary satellites: the count tables.
    d.DataFormat = 1;
    doc->HasCalibration = 1;
    doc->HasNavigation = 0;
    doc->CalibrationSpaceCount = 5;
    doc->CalibrationGain = 1.5f;
    doc->CalibrationA = 2.0f;
    doc->CalibrationB = 1255.0f;
    struct Case {
        int satellite, type, count;
        double want;
    };
    const Case cases[] = {
        // GMS albedo: a quarter of the count indexes (k / 63)^2 truncated to 0.001, entry 32 aside.
        {4, 1, 0, 0.0},     {4, 1, 7, 0.0},      {4, 1, 8, 0.1},     {4, 1, 52, 4.2},   {4, 1, 128, 25.8},
        {4, 1, 252, 100.0}, {4, 1, 255, 100.0},
        // GMS temperatures, Celsius; outside -65..65 there is no value (-200).
        {4, 2, 0, 327.7 - 273.15},  {4, 2, 16, 322.3 - 273.15},  {4, 2, 128, 276.9 - 273.15},
        {4, 2, 192, 236.3 - 273.15}, {4, 2, 224, -200.0},         {4, 2, 255, -200.0},
        // GOES-E and GOES-W albedo is the count's share of 255; other satellites have none.
        {2, 1, 51, 20.0},   {3, 1, 255, 100.0},  {1, 1, 100, -200.0},
        // METEOSAT: B / (ln((255 - count - space) x gain) - A) - 273.15, no limit; none when not positive.
        {1, 2, 55, 1255.0 / (std::log((200.0 - 5.0) * 1.5) - 2.0) - 273.15},
        {1, 2, 252, -200.0},
        // GOES-E at b = 1 (not below the gain): (B + b) / 2 - 273.15 is above 65; GOES-W at b = 255:
        // A - 273.15 is below -65.
        {2, 2, 254, -200.0}, {3, 2, 0, -200.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "satellite " << c.satellite << " type " << c.type << " count " << c.count);
        d.Satellite = c.satellite;
        calibrationType(c.type);
        i = Info(3, 3, kGrey * uint32_t(c.count));
        EXPECT_EQ(i.Raw[0], c.count);
        ASSERT_TRUE(i.CalibratedValid[0]);
        EXPECT_NEAR(i.Calibrated[0], c.want, 1e-4);
    }
    doc->CalibrationA = 300.0f + 273.15f - 255.0f;
    doc->CalibrationB = 200.0f;
    d.Satellite = 3;
    calibrationType(2);
    EXPECT_NEAR(Info(3, 3, 0).Calibrated[0], (double(doc->CalibrationA) - 200.0) + 200.0 - 273.15, 1e-4);

    // APT: the calibration block's table; the very-hot and very-cold marks are never values.
    d.DataFormat = 4;
    doc->APTCalibration.assign(CImageDoc::kAPTCalibrationSize, 0);
    PutF32(doc->APTCalibration, 8, 0.0f);
    PutF32(doc->APTCalibration, 12, 2.0f); // entry = count / 2 when a and b are 0: T = trunc(count / 2)
    calibrationType(2);
    d.TemperatureOffset = 1.5;
    i = Info(3, 3, kGrey * 41);
    ASSERT_TRUE(i.CalibratedValid[0]);
    EXPECT_DOUBLE_EQ(i.Calibrated[0], 20 + 1.5);
    i = Info(3, 3, kGrey * 100);
    EXPECT_TRUE(i.RawValid[0]);
    EXPECT_FALSE(i.CalibratedValid[0]) << i.Calibrated[0];
    PutF32(doc->APTCalibration, 0, 10.0f);
    PutF32(doc->APTCalibration, 4, 2.0f);
    PutF32(doc->APTCalibration, 8, 5.0f);
    PutF32(doc->APTCalibration, 12, 1.0f);
    PutI16(doc->APTCalibration, 16 + 2 * 40, 290); // ((100 - 10) / 2 - 5) / 1 + 0.5 -> entry 40
    d.TemperatureOffset = 0;
    i = Info(3, 3, kGrey * 100);
    ASSERT_TRUE(i.CalibratedValid[0]);
    EXPECT_NEAR(i.Calibrated[0], 290 - 273.15, 1e-9);
}

// A formula palette's product that depends on the image's time: the year and day of the
// acquisition, not of the epoch.
TEST_F(PixelInfoTest, FormulaPaletteProductKnowsTheImagesTime)
{
    const std::string path = WriteHrptDocument(dir, *grid);
    CFormulaPalette palette;
    palette.SetDefault();
    palette.Formula.SetText("result=year()*1000+jd()");
    palette.Start = 0;
    palette.End = 1;
    palette.AboveEnabled = 1;
    ASSERT_TRUE(palette.SaveToFile(dir + "/img.fpp"));
    CImageDefinition d;
    ASSERT_TRUE(d.ReadFromFile(path, true));
    d.PaletteFile = "img.fpp";
    ASSERT_TRUE(d.WriteToFile(path, true));
    ASSERT_NE(Open(path), nullptr);
    ASSERT_NE(view, nullptr);
    const TPixelInfo i = Info(10, 10, kGrey * 100);
    ASSERT_TRUE(i.ProductValid);
    EXPECT_EQ(i.Product, 2024 * 1000 + 101); // 10 April 2024 is day 101
}

// A GOES-12 imager image: the header names the channels, each line's record the
// detector, offset and scale of every plane.
std::string WriteGvarDocument(const std::string& dir, int imageType, int singleChannel,
                              const int planeChannels[3])
{
    ivtest::WriteTiles(dir, "img", kWidth, kHeight);
    constexpr int kLines = 10;
    std::vector<uint8_t> anc(34 + CImageDoc::kGVARBlockSize + 2 + kLines * CImageDoc::kGVARRecordSize, 0);
    PutI16(anc, 0, 3);
    for (int i = 0; i < 3; ++i)
        PutI16(anc, 6 + 2 * size_t(i), planeChannels[i]);
    PutI16(anc, 12, singleChannel);
    PutF32(anc, 14, 1.0f);
    PutI16(anc, 24, 12);
    const size_t records = 34 + CImageDoc::kGVARBlockSize;
    PutI16(anc, records, kLines);
    for (int line = 0; line < kLines; ++line)
        for (int i = 0; i < 3; ++i) {
            const size_t at = records + 2 + size_t(line) * CImageDoc::kGVARRecordSize + 12 * size_t(i);
            PutI16(anc, at, 4 + i);                    // detectors 4, 5 and 6
            PutF32(anc, at + 4, float(line * 10 + i)); // offset
            PutF32(anc, at + 8, 2.0f + float(i));      // scale
        }
    WriteBytes(dir + "/img.anc", anc.data(), anc.size());
    CImageDefinition d;
    d.DataFormat = 7;
    d.ImageType = imageType;
    d.ViewImageFile = "img.iti";
    d.DataImageFile = "img.itd";
    d.AncillaryFile = "img.anc";
    const std::string path = dir + "/img.qim";
    EXPECT_TRUE(d.WriteToFile(path, true));
    return path;
}

// Brightness temperature (Celsius) of an inverted 10-bit count by the Planck function with
// the GOES-12 constants of a detector set.
double Goes12Celsius(int count, double offset, double scale, double nu, double alpha, double beta)
{
    const double radiance = (1024.0 - count - offset) / scale;
    return (1.4387752 * nu / std::log(1.191042e-5 * nu * nu * nu / radiance + 1) - beta) / alpha - 273.15;
}

TEST_F(PixelInfoTest, GvarInfraredPlanesShowTheLinesTemperature)
{
    const int none[3] = {0, 0, 0};
    ASSERT_NE(Open(WriteGvarDocument(dir, 2, 4, none)), nullptr);
    ASSERT_NE(view, nullptr);
    // Line 3: detector 4 (10.7 um: 933.4076, 0.99872, 0.37554), offset 30, scale 2; count 100 x 4.
    TPixelInfo i = Info(5, 3, kGrey * 100);
    EXPECT_EQ(i.Raw[0], 400);
    ASSERT_TRUE(i.CalibratedValid[0]);
    const double celsius = Goes12Celsius(400, 30, 2, 933.4076, 0.99872, 0.37554);
    EXPECT_NEAR(i.Calibrated[0], celsius, 1e-6);
    EXPECT_EQ(i.CalibratedNative[0], i.Calibrated[0]);
    EXPECT_NEAR(Info(5, 3, kGrey * 100, 2).Calibrated[0], celsius + 273.15, 1e-6);
    EXPECT_NEAR(Info(5, 3, kGrey * 100, 1).Calibrated[0], celsius * 1.8 + 32, 1e-6);
    // A line without a record has its count only.
    i = Info(5, 10, kGrey * 100);
    EXPECT_TRUE(i.RawValid[0]);
    EXPECT_FALSE(i.CalibratedValid[0]);
    manager->CloseAllDocuments(false);

    // A multi-plane image: the visible plane keeps its count, the infra-red planes take their
    // own entries of the line's record.
    const int channels[3] = {1, 4, 3};
    ASSERT_NE(Open(WriteGvarDocument(dir, 5, 0, channels)), nullptr);
    ASSERT_NE(view, nullptr);
    i = Info(5, 2, 0x506070);
    EXPECT_EQ(i.Raw[0], 0x50 * 4);
    ASSERT_TRUE(i.CalibratedValid[0]);
    EXPECT_EQ(i.Calibrated[0], 0x50 * 4);
    ASSERT_TRUE(i.CalibratedValid[1]);
    EXPECT_NEAR(i.Calibrated[1], Goes12Celsius(0x60 * 4, 21, 3, 933.4076, 0.99872, 0.37554), 1e-6);
    ASSERT_TRUE(i.CalibratedValid[2]);
    EXPECT_NEAR(i.Calibrated[2], Goes12Celsius(0x70 * 4, 22, 4, 751.1144, 0.9996, 0.09537), 1e-6);
}

// A lightning database as the filling program writes it.
void MakeLightningDatabase(const std::string& path, const std::vector<std::string>& statements)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    const char* schema =
        "CREATE TABLE LightningDataSets (LightningDataSetID INTEGER PRIMARY KEY AUTOINCREMENT, StartTime INTEGER "
        "DEFAULT 0, EndTime INTEGER DEFAULT 0, Satellite INTEGER DEFAULT 0, Source TEXT NOT NULL, Complete INTEGER "
        "DEFAULT 0, Added INTEGER DEFAULT 0);"
        "CREATE TABLE LightningFlashes (LightningFlashID INTEGER PRIMARY KEY AUTOINCREMENT, LightningDataSetID "
        "INTEGER DEFAULT 0, Time INTEGER DEFAULT 0, TimeFraction REAL Default 0.0, Duration REAL DEFAULT 0.0, "
        "Latitude REAL DEFAULT 0.0, Longitude REAL DEFAULT 0.0);";
    ASSERT_EQ(sqlite3_exec(db, schema, nullptr, nullptr, nullptr), SQLITE_OK);
    for (const std::string& s : statements)
        ASSERT_EQ(sqlite3_exec(db, s.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << s;
    sqlite3_close(db);
}

TEST_F(PixelInfoTest, LightningCountsComeFromTheDatabaseReadOnly)
{
    CImageDoc* doc = Open(WriteHrptDocument(dir, *grid));
    ASSERT_NE(doc, nullptr);
    const int64_t t = doc->Definition.AcquisitionTime;
    // Two points of the image and their positions.
    const TPixelInfo a = Info(100, 100, 0), b = Info(300, 250, 0);
    const std::string path = dir + "/lightning.db";
    auto flash = [&](int64_t time, const TPixelInfo& at) {
        return plat::Format("INSERT INTO LightningFlashes (LightningDataSetID, Time, Latitude, Longitude) VALUES "
                            "(1, %lld, %.6f, %.6f)",
                            static_cast<long long>(time), at.Latitude, at.Longitude);
    };
    MakeLightningDatabase(path, {
        plat::Format("INSERT INTO LightningDataSets (StartTime, EndTime, Source, Complete, Added) VALUES (%lld, %lld, 'test', 1, 1)",
                     static_cast<long long>(t - 3600), static_cast<long long>(t)),
        flash(t - 60, a), flash(t - 30, a), // two time cells: both count
        flash(t - 29, a),                   // same 5 s cell and place as t - 30: thinned away
        flash(t - 120, b),
        flash(t - 11 * 60, b),              // before the ten-minute window
        flash(t + 5, b),                    // after the image
        "INSERT INTO LightningFlashes (LightningDataSetID, Time, Latitude, Longitude) VALUES (1, " +
            std::to_string(t - 10) + ", -70.0, 10.0)", // off the image: dropped when placed
    });
    const auto before = testutil::ReadFileBytes(path);

    app->m_lightningEnabled = 1;
    app->m_lightningDatabasePath = path;
    app->m_lightningWindow = 10;
    bool changed = false;
    ASSERT_TRUE(view->ReadLightning(false, &changed));
    EXPECT_TRUE(changed);
    EXPECT_EQ(view->m_flashes.size(), 4u);
    EXPECT_TRUE(view->m_flashesLoaded);
    ASSERT_TRUE(view->PlaceFlashes());
    EXPECT_EQ(view->m_flashes.size(), 3u);
    EXPECT_EQ(view->m_flashPoints.size(), 3u);

    auto count = [&](int x, int y, int sampling) {
        TPixelInfo info;
        EXPECT_TRUE(view->GetPixelInfo(x, y, 0, &info, false, false, false, false, false, false, true, sampling, 0));
        EXPECT_TRUE(info.LightningValid);
        return info.LightningCount;
    };
    // The placed point of a flash may be a pixel away from where its position came from.
    EXPECT_EQ(count(100, 100, 2), 2);
    EXPECT_EQ(count(300, 250, 2), 1);
    EXPECT_EQ(count(200, 200, 4), 0);
    int exact = 0;
    for (const plat::DibPoint& p : view->m_flashPoints)
        exact += count(p.x, p.y, 0) > 0;
    EXPECT_EQ(exact, 3);

    // Nothing new: an incremental read changes nothing; the file was never written.
    ASSERT_TRUE(view->ReadLightning(true, &changed));
    EXPECT_FALSE(changed);
    EXPECT_EQ(testutil::ReadFileBytes(path), before);

    // A missing database: no count, no message box, a failed read.
    shelltest::BoxRecorder boxes;
    app->m_lightningDatabasePath = dir + "/missing.db";
    EXPECT_FALSE(view->ReadLightning(true, &changed));
    EXPECT_TRUE(changed);
    EXPECT_EQ(count(100, 100, 2), 0);
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_FALSE(std::filesystem::exists(dir + "/missing.db"));
}

} // namespace

}  // namespace pixel_info_test
}  // namespace
