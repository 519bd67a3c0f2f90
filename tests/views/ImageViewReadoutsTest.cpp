// The read-outs bar in the running program: the texts the image view makes
// of what it knows about a point (position, sun, planes, values, products,
// lightning), the plane names it gives, and the bar following the mouse.
#include "ImageViewFixture.h"
#include "common/TestUtil.h"
#include "platform/base/ByteOrder.h"
#include "processing/PixelInfo.h"
#include "shell/MainFrame.h"
#include "shell/OstrelApp.h"
#include "shell/ReadoutsBar.h"
#include "shell/ShellTestApp.h"
#include "views/ImageDocTemplate.h"
#include "views/ImageView.h"
#include "views/OstrelImageControl.h"

#include <QApplication>
#include <QCursor>
#include <cstring>
#include <gtest/gtest.h>

namespace {

// Multiplying by this copies a count of 0 to 255 into the three colour bytes of a pixel, so 120
// (0x78) becomes 0x787878. A larger count would carry into the neighbouring byte.
constexpr uint32_t kGrey = 0x010101;

// Runs each test against a freshly built program with its own document folder. A test calls Open
// first, then either hands a hand-made TPixelInfo to GetReadoutTexts and compares the texts by
// field index, or sends mouse events to the image control and reads the bar back through Text.
class ImageViewReadoutsTest : public ::testing::Test {
protected:
    // The home folder and the registry are put in order before COstrelApp is constructed, so the
    // program starts without settings left by an earlier test. If the assertion on the template
    // fails, gtest skips the test body but still runs TearDown, which finds app already set.
    void SetUp() override
    {
        shelltest::App();
        setenv("HOME", (testutil::ScratchDir() + "/home").c_str(), 1);
        shelltest::ClearRegistry();
        dir = testutil::MakeTempDir("readouts");
        app = std::make_unique<COstrelApp>();
        app->m_splashDelayMs = 0;
        app->m_updateMimeDatabase = false;
        ASSERT_NE(RegisterImageDocumentTemplate(app->GetDocManager()), nullptr);
    }
    // The main frame can be missing if a test stopped before InitInstance built it, hence the
    // check. The documents are closed while the frame and the application still exist, and the
    // application is destroyed last.
    void TearDown() override
    {
        if (app->GetMainFrame())
            app->GetDocManager().CloseAllDocuments(false);
        app->ExitInstance();
        app.reset();
    }
    // Opens an image of the given type in the running program; the view it shows in.
    CImageView* Open(int imageType)
    {
        // The document is 64 by 48 pixels, shown at magnification 1. Tests that move the mouse
        // rely on this size for their points to lie inside the image.
        const std::string path = ivtest::WriteDocument(dir, 64, 48, imageType, 1.0f);
        // These are EXPECTs because the ASSERT macros need a function returning void. A failure
        // therefore still returns, possibly with null, and callers must check the result before
        // using it.
        EXPECT_TRUE(app->InitInstance({path}));
        auto* v =
            app->GetMainFrame() ? dynamic_cast<CImageView*>(app->GetMainFrame()->GetActiveView()) : nullptr;
        EXPECT_NE(v, nullptr);
        return v;
    }
    // Goes through the main frame without a check, so it may be called only after Open has
    // succeeded.
    std::string Text(int id) const { return app->GetMainFrame()->GetReadoutsBar()->GetControlText(id); }
    // The key serves both as the key in the characteristics and as the record's own plane number.
    // The calibration type picks the label of the value line: the tests expect Albedo for 1,
    // Temperature for 2, Classification for 3 and Uncalibrated for 0.
    static void SetPlane(CImageDefinition& d, int key, int calibrationType, int channel = 0, int band = 0,
                         double wavelength = 0, const std::string& name = {})
    {
        TPlaneCharacteristics p;
        p.Plane = key;
        p.CalibrationType = calibrationType;
        p.Channel = channel;
        p.BandType = band;
        p.Wavelength = wavelength;
        p.Name = name;
        d.Characteristics.SetPlane(key, &p);
    }

    // Declared ahead of app so that it is constructed before the application and destroyed after
    // it.
    shelltest::BoxRecorder boxes;
    std::string dir;
    std::unique_ptr<COstrelApp> app;
};

// No pixel is read from the file here: the record is filled by hand, so each text depends on known
// numbers. The indices checked are 2 and 5 for the position, 3 for the pixel, 4 for the sun, 8 for
// counts, 9 for calibrated values, 10 for the product and 16 for lightning.
TEST_F(ImageViewReadoutsTest, PointTextsOfARecord)
{
    CImageView* view = Open(1);
    ASSERT_NE(view, nullptr);
    CImageDefinition& d = view->GetDocument()->Definition;
    SetPlane(d, 0, 1);
    app->m_lightningWindow = 30;

    TPixelInfo info;
    // The plane value (77) and the raw count (308) differ on purpose, so that the text shows which
    // of the two was used.
    info.PlaneValid[0] = 1;
    info.PlaneValue[0] = 77;
    info.RawValid[0] = 1;
    info.Raw[0] = 308;
    info.PositionValid = 1;
    info.Latitude = 52.123456;
    info.Longitude = -3.5;
    info.SunValid = 1;
    info.SunZenith = 95.0;
    info.SunAzimuth = 271.26;
    info.CalibratedValid[0] = 1;
    info.Calibrated[0] = 45.66;
    info.LightningValid = 1;
    info.LightningCount = 7;

    // A sampling of n from 1 to 4 stands for a square of 2n + 1 pixels a side: 2 gives 5x5 and 4
    // gives 9x9. With 0 or 5 the size is left out, and a count of zero gives an empty text even
    // though LightningValid is set.
    struct Case {
        int sampling, count;
        const char* lightning;
    } lightning[] = {{2, 7, "7 in 30 mins (5x5)"}, {1, 7, "7 in 30 mins (3x3)"}, {4, 7, "7 in 30 mins (9x9)"},
                     {0, 7, "7 in 30 mins"},       {5, 7, "7 in 30 mins"},       {2, 0, ""}};
    for (const Case& c : lightning) {
        app->m_lightningSampling = c.sampling;
        info.LightningCount = c.count;
        EXPECT_EQ(view->GetReadoutTexts(12, 34, info)[16], c.lightning) << c.sampling << " " << c.count;
    }

    auto f = view->GetReadoutTexts(12, 34, info);
    EXPECT_EQ(f[3], "12,34");
    // Four decimals are kept, so 52.123456 is rounded up to 52.1235.
    EXPECT_EQ(f[2], "52.1235, -3.5000");
    EXPECT_EQ(f[5], f[2]);
    // A zenith angle beyond 90 degrees is shown as the limit and not as 95.0, while the azimuth
    // 271.26 is rounded to 271.3. The tab parts the two columns, and the two escaped bytes are the
    // degree sign in UTF-8.
    EXPECT_EQ(f[4], ">90.0\xC2\xB0\t271.3\xC2\xB0");
    // One plane: its count, then two empty lines.
    EXPECT_EQ(f[8], "Visible\t308\n\t\n\t\n");
    EXPECT_EQ(f[9], "Albedo\t45.7%\n\t\n\t\n");
    // Without a valid product the field still holds its column separator.
    EXPECT_EQ(f[10], "\t");

    // 89.96 rounds to 90.0 but gets no ">" sign, so the limit has to be tested on the value itself
    // and not on the rounded text.
    info.SunZenith = 89.96;
    EXPECT_EQ(view->GetReadoutTexts(12, 34, info)[4], "90.0\xC2\xB0\t271.3\xC2\xB0");
    info.SunValid = 0;
    info.PositionValid = 0;
    f = view->GetReadoutTexts(12, 34, info);
    EXPECT_EQ(f[4], "\t");
    EXPECT_EQ(f[2], "");
    // The plane value stands in for a missing count.
    info.RawValid[0] = 0;
    EXPECT_EQ(view->GetReadoutTexts(12, 34, info)[8], "Visible\t77\n\t\n\t\n");

    // No point: no position, pixel, sun or lightning texts.
    f = view->GetReadoutTexts(-1, -1, TPixelInfo());
    // The default record has no valid flags, so these fields come back empty. The sun field
    // differs: it keeps its tab, as it did above with SunValid at 0.
    for (int field : {2, 3, 5, 16})
        EXPECT_EQ(f[field], "") << field;
    EXPECT_EQ(f[4], "\t");
}

// Planes 0, 1 and 2 get calibration types 1, 2 and 3, and one record is then read under several
// data formats and units. The format decides whether a value is accepted and whether the planes
// count as calibrated at all.
TEST_F(ImageViewReadoutsTest, ValueLinesByDataFormat)
{
    CImageView* view = Open(5);
    ASSERT_NE(view, nullptr);
    CImageDefinition& d = view->GetDocument()->Definition;
    SetPlane(d, 0, 1);
    SetPlane(d, 1, 2);
    SetPlane(d, 2, 3);
    TPixelInfo info;
    for (int i = 0; i < 3; ++i) {
        info.PlaneValid[i] = 1;
        info.PlaneValue[i] = 10 * i;
        info.CalibratedValid[i] = 1;
    }
    // The values are expected in the chosen unit already: 70.0 with unit 1 reads 70.00 F, so the
    // text adds a suffix and converts nothing. The strings are split after the degree sign because
    // C and F are hex digits and would otherwise be taken into the escape before them; K is not
    // one and needs no split.
    struct Case {
        int format, units;
        double values[3];
        const char* lines;
    } cases[] = {
        {5,
         0,
         {12.34, 21.456, 3},
         "Albedo\t12.3%\nTemperature\t21.46\xC2\xB0"
         "C\nClassification\t3 (unknown)\n"},
        {5,
         1,
         {0, 70.0, 3},
         "Albedo\t0.0%\nTemperature\t70.00\xC2\xB0"
         "F\nClassification\t3 (unknown)\n"},
        // Older geostationary images: albedo only up to 100, temperatures only above -100.
        {1, 0, {120, -100, 3}, "Albedo\t\nTemperature\t\nClassification\t3 (unknown)\n"},
        {3, 2, {100, 250.5, 3}, "Albedo\t100.0%\nTemperature\t250.50K\nClassification\t3 (unknown)\n"},
        // GVAR planes without a calibration object, and formats whose planes have none.
        {7, 0, {1, 2, 3}, "Uncalibrated\t\nUncalibrated\t\nUncalibrated\t\n"},
        {11, 0, {1, 2, 3}, "Uncalibrated\t\nUncalibrated\t\nUncalibrated\t\n"},
    };
    // The definition is a reference into the open document, so a changed format takes effect at
    // the next call without reopening anything.
    for (const Case& c : cases) {
        d.DataFormat = c.format;
        app->m_temperatureUnits = c.units;
        for (int i = 0; i < 3; ++i)
            info.Calibrated[i] = c.values[i];
        EXPECT_EQ(view->GetReadoutTexts(1, 1, info)[9], c.lines) << "format " << c.format;
    }
    // A plane without a value keeps its type name.
    d.DataFormat = 5;
    // The values 1, 2 and 3 and unit 0 are left over from the last case, which is why the albedo
    // reads 1.0%.
    info.CalibratedValid[1] = 0;
    EXPECT_EQ(view->GetReadoutTexts(1, 1, info)[9],
              "Albedo\t1.0%\nTemperature\t\nClassification\t3 (unknown)\n");
}

// APT temperatures come from the calibration block; counts past its limits are out of
// range in every unit, never the limit marks as numbers.
TEST_F(ImageViewReadoutsTest, AptTemperaturesAndTheirLimits)
{
    CImageView* view = Open(2);
    ASSERT_NE(view, nullptr);
    CImageDoc* doc = view->GetDocument();
    CImageDefinition& d = doc->Definition;
    d.DataFormat = 4;
    SetPlane(d, 0, 2);
    doc->HasCalibration = 1;
    // The block is sized in full and zeroed first, which leaves the a and b of the formula below
    // at zero.
    doc->APTCalibration.assign(CImageDoc::kAPTCalibrationSize, 0);
    const float c = 100.0f, one = 1.0f; // a = b = 0: T = count - 100
    std::memcpy(doc->APTCalibration.data() + 8, &c, 4);
    std::memcpy(doc->APTCalibration.data() + 12, &one, 4);
    // The offset is added to the calibrated temperature: count 120 gives 20, then 21.5 C, which is
    // 70.7 F.
    d.TemperatureOffset = 1.5;

    // The limits apply to the temperature with the offset included. Count 143 gives 44.5 and is
    // shown, while 144 gives 45.5 and is too hot; count 34 gives -64.5 and is shown, while 33
    // gives -65.5 and is too cold.
    struct Case {
        int count, units;
        const char* line;
    } cases[] = {
        {120, 0,
         "Temperature\t21.50\xC2\xB0"
         "C +\n"},
        {120, 1,
         "Temperature\t70.70\xC2\xB0"
         "F +\n"},
        {143, 0,
         "Temperature\t44.50\xC2\xB0"
         "C +\n"},
        {144, 0, "Temperature\tVery hot!\n"}, // 44 + 1.5: past the limit after the offset
        {145, 1, "Temperature\tVery hot!\n"},
        {200, 2, "Temperature\tVery hot!\n"},
        {34, 0,
         "Temperature\t-64.50\xC2\xB0"
         "C +\n"},
        {33, 0, "Temperature\tVery cold!\n"},
        {0, 1, "Temperature\tVery cold!\n"},
    };
    for (const Case& k : cases) {
        TPixelInfo info;
        // The count reaches the view as a grey pixel, and the unit is passed along because the
        // temperature is converted while the record is filled.
        ASSERT_TRUE(view->GetPixelInfo(2, 2, kGrey * uint32_t(k.count), &info, true, true, true, false, true,
                                       true, false, 0, k.units));
        // Must match the unit given to GetPixelInfo, since GetReadoutTexts takes the suffix from
        // here and does not convert.
        app->m_temperatureUnits = k.units;
        const std::string lines = view->GetReadoutTexts(2, 2, info)[9];
        // Cuts out the first plane's line with its newline. If there were no newline, npos + 1
        // would wrap to 0 and the empty result would fail the comparison.
        EXPECT_EQ(lines.substr(0, lines.find('\n') + 1), k.line) << k.count << " in unit " << k.units;
    }
}

// The product text depends on the data format, the image type and, for some types, the colour
// table, so the cases vary these on one open document.
TEST_F(ImageViewReadoutsTest, ProductLines)
{
    CImageView* view = Open(20);
    ASSERT_NE(view, nullptr);
    CImageDoc* doc = view->GetDocument();
    CImageDefinition& d = doc->Definition;
    TPixelInfo info;
    info.ProductValid = 1;
    // For type 20 the table's Count decides the unit: with 1 the product stays 20.00 C, with 0 it
    // becomes 20 x 1.8 + 32 = 68.00 F. For type 22 in format 5 a Word2 of 503 names channel 3,
    // while format 4 gives no channel.
    struct Case {
        int format, type, count;
        uint16_t word2;
        double product;
        const char* line;
    } cases[] = {
        {5, 20, 1, 0, 20.0,
         "SST\t20.00\xC2\xB0"
         "C"},
        {5, 20, 0, 0, 20.0,
         "SST\t68.00\xC2\xB0"
         "F"},
        {5, 21, 0, 0, 0.45678, "NDVI\t0.457"},
        {5, 22, 0, 503, 0, "Simple (channel 3)"},
        {4, 22, 0, 0, 0, "Simple\t"},
        {1, 24, 0, 0, 0, "Simple"},
        {5, 1, 0, 0, 0, "\t"},
    };
    // Marks the colour table as present, since the cases pass Count and Word2 through it.
    doc->HasColourTable = 1;
    for (const Case& c : cases) {
        d.DataFormat = c.format;
        d.ImageType = c.type;
        doc->ColourTable.Count = c.count;
        doc->ColourTable.Word2 = c.word2;
        info.Product = c.product;
        EXPECT_EQ(view->GetReadoutTexts(1, 1, info)[10], c.line) << c.format << "/" << c.type;
    }
    // The type is one that has a product line and Product still holds a number, so the bare tab
    // can come only from the cleared flag.
    info.ProductValid = 0;
    d.DataFormat = 5;
    d.ImageType = 20;
    EXPECT_EQ(view->GetReadoutTexts(1, 1, info)[10], "\t");
}

TEST_F(ImageViewReadoutsTest, PlaneNames)
{
    CImageView* view = Open(5);
    ASSERT_NE(view, nullptr);
    CImageDoc* doc = view->GetDocument();
    CImageDefinition& d = doc->Definition;
    // Channel, band and wavelength make up the name, with two decimals for the wavelength. The
    // next plane has channel 0 and so loses its number, and the third has a name of its own, which
    // replaces the built one.
    SetPlane(d, 0, 2, 4, 2, 10.8);
    SetPlane(d, 1, 1, 0, 1, 0.63);
    SetPlane(d, 2, 2, 5, 2, 0, "Split window");
    std::string n[3];
    view->GetPlaneNames(&n[0], &n[1], &n[2], true, true);
    EXPECT_EQ(n[0], "4 - Infra-red 10.80\xC2\xB5m");
    EXPECT_EQ(n[1], "Visible 0.63\xC2\xB5m");
    EXPECT_EQ(n[2], "Split window");
    // A single-plane visible image names its plane after the image type.
    d.ImageType = 1;
    SetPlane(d, 0, 1, 2, 0);
    // The third name may be left out by passing null. The second string still holds the earlier
    // plane name, so the empty result shows that it is cleared and not just skipped.
    view->GetPlaneNames(&n[0], &n[1], nullptr, true, true);
    EXPECT_EQ(n[0], "2 - Visible");
    EXPECT_EQ(n[1], "");

    // In this format the names come from the GVAR header and not from the plane records set above.
    // ImageType is still 1, yet the second plane is named again; channel 9 gives an empty name.
    d.DataFormat = 7;
    doc->GVARHeader.SingleChannel = 0;
    doc->GVARHeader.PlaneChannels[0] = 1;
    doc->GVARHeader.PlaneChannels[1] = 3;
    doc->GVARHeader.PlaneChannels[2] = 9;
    view->GetPlaneNames(&n[0], &n[1], &n[2], true, true);
    EXPECT_EQ(n[0], "1 - Visible");
    EXPECT_EQ(n[1], "3 - WV");
    EXPECT_EQ(n[2], "");
    // A SingleChannel other than zero takes precedence over PlaneChannels: the first plane is
    // named after channel 4 and the second is empty, though its entry still says 3.
    doc->GVARHeader.SingleChannel = 4;
    view->GetPlaneNames(&n[0], &n[1], &n[2], true, true);
    EXPECT_EQ(n[0], "4 - IR");
    EXPECT_EQ(n[1], "");
}

// The bar follows the mouse; the lightning count sums the flashes of the square
// about the point, cut off at the image's edge.
TEST_F(ImageViewReadoutsTest, BarFollowsTheMouseWithLightningCounts)
{
    CImageView* view = Open(1);
    ASSERT_NE(view, nullptr);
    SetPlane(view->GetDocument()->Definition, 0, 0);
    app->m_lightningEnabled = 1;
    app->m_lightningSampling = 2;
    app->m_lightningWindow = 30;
    // With sampling 2 the square reaches two pixels each way. About (0, 0) it is cut to 0..2,
    // which takes in 3 + 4 = 7 and leaves out the flash at x = 3. About (4, 1) it covers x 2..6
    // and y 0..3, which gives 4 + 5 = 9.
    view->m_flashCounts = {
        {CImageView::FlashKey(0, 0), 3}, {CImageView::FlashKey(2, 2), 4}, {CImageView::FlashKey(3, 0), 5}};
    COSTRELImageControl* c = view->GetControl();
    // The handler expects client coordinates, so the image point is converted first.
    const TImagePoint p = c->ImageToClient(0, 0, false, false);
    c->OnMouseMove(0, p.x, p.y);
    EXPECT_EQ(Text(CReadoutsDialogBar::kPixelX), "0");
    EXPECT_EQ(Text(CReadoutsDialogBar::kPixelY), "0");
    EXPECT_EQ(Text(CReadoutsDialogBar::kLightning), "7 in 30 mins (5x5)");
    // A field with nothing to show appears in the bar as a dash, where GetReadoutTexts gives an
    // empty text.
    EXPECT_EQ(Text(CReadoutsDialogBar::kSunZenith), "-");
    // These three controls show the plane's name, its count and its calibration label.
    EXPECT_EQ(Text(1203), "Visible");
    EXPECT_EQ(Text(1145), "0");
    EXPECT_EQ(Text(1213), "Uncalibrated");

    const TImagePoint q = c->ImageToClient(4, 1, false, false);
    c->OnMouseMove(0, q.x, q.y);
    EXPECT_EQ(Text(CReadoutsDialogBar::kPixelX), "4");
    EXPECT_EQ(Text(CReadoutsDialogBar::kLightning), "9 in 30 mins (5x5)");
    EXPECT_EQ(Text(1145), "6"); // x + 2y of the test pattern

    // A point of (-1, -1) stands for no point and blanks the fields.
    view->UpdateReadouts(-1, -1);
    EXPECT_EQ(Text(CReadoutsDialogBar::kPixelX), "-");
    EXPECT_EQ(Text(CReadoutsDialogBar::kLightning), "-");

    // Taking the bar over again in cursor mode shows the fixed point.
    app->GetMainFrame()->SetMouseMode(COSTRELImageControl::modeCursor, false);
    ASSERT_EQ(c->GetMode(), COSTRELImageControl::modeCursor);
    c->SetCursorPoint(10, 20, false);
    // Blanks the bar first, so that the 10 and 20 below must come from OnActivateView.
    view->UpdateReadouts(-1, -1);
    view->OnActivateView(true);
    EXPECT_EQ(Text(CReadoutsDialogBar::kPixelX), "10");
    EXPECT_EQ(Text(CReadoutsDialogBar::kPixelY), "20");
}

// A reloaded image shows the read-outs of the point under the pointer now (none off the
// image), not of the last point shown; in cursor mode those of its cursor point.
TEST_F(ImageViewReadoutsTest, AReloadShowsThePointUnderThePointer)
{
    CImageView* view = Open(1);
    ASSERT_NE(view, nullptr);
    COSTRELImageControl* c = view->GetControl();
    // This is the old point. It differs from the expected point of each case, so a bar that was
    // not refreshed is noticed.
    const TImagePoint shown = c->ImageToClient(4, 1, false, false);
    c->OnMouseMove(0, shown.x, shown.y);
    ASSERT_EQ(Text(CReadoutsDialogBar::kPixelX), "4");

    const TImagePoint under = c->ImageToClient(10, 20, false, false);
    const QPoint far = app->GetMainFrame()->mapToGlobal(QPoint(-50, -50));
    // The cursor mode case has to stay last, because the mode is not set back afterwards.
    const struct {
        const char* what;
        QPoint pointer;
        bool cursorMode;
        const char *x, *y;
    } cases[] = {
        {"over the image", c->mapToGlobal(QPoint(under.x, under.y)), false, "10", "20"},
        {"off the image", far, false, "-", "-"},
        {"cursor mode", far, true, "30", "5"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        if (k.cursorMode) {
            app->GetMainFrame()->SetMouseMode(COSTRELImageControl::modeCursor, false);
            ASSERT_EQ(c->GetMode(), COSTRELImageControl::modeCursor);
            // The point is written into the document and not into the control, as a reloaded
            // definition would bring it.
            view->GetDocument()->Definition.CursorX = 30;
            view->GetDocument()->Definition.CursorY = 5;
        }
        // The real pointer is placed first, then a made-up move shows the old point again, so bar
        // and pointer disagree when the reload comes.
        QCursor::setPos(k.pointer);
        c->OnMouseMove(0, shown.x, shown.y);
        ASSERT_EQ(Text(CReadoutsDialogBar::kPixelX), "4");
        view->GetDocument()->UpdateAllViews(nullptr, CImageView::hintReloaded);
        EXPECT_EQ(Text(CReadoutsDialogBar::kPixelX), k.x);
        EXPECT_EQ(Text(CReadoutsDialogBar::kPixelY), k.y);
    }
}

// A document opened while the mouse rests on another image (File > Open, or
// one handed over from a terminal) takes the read-outs: its own size shows.
TEST_F(ImageViewReadoutsTest, ADocumentOpenedUnderThePointerTakesTheReadouts)
{
    CImageView* first = Open(1);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(Text(CReadoutsDialogBar::kSize), "64 x 48");
    COSTRELImageControl* c = first->GetControl();
    QCursor::setPos(c->mapToGlobal(c->rect().center()));
    // Checks the starting condition: with another window on top, the pointer would not be resting
    // on the first image.
    ASSERT_EQ(QApplication::widgetAt(QCursor::pos()), c);

    // The size differs from the first image's 64 x 48, so the size text tells which view owns the
    // bar. A separate folder keeps the two sets of files apart.
    const std::string other = ivtest::WriteDocument(testutil::MakeTempDir("readouts-other"), 90, 70, 1, 1.0f);
    bool newly = false;
    ASSERT_TRUE(app->OpenDocument(other, false, &newly, nullptr));
    // Lets queued events arrive before the check, including any the pointer causes as the new
    // window appears under it.
    QApplication::processEvents();
    auto* second = dynamic_cast<CImageView*>(app->GetMainFrame()->GetActiveView());
    ASSERT_NE(second, nullptr);
    ASSERT_NE(second, first);
    EXPECT_EQ(Text(CReadoutsDialogBar::kSize), "90 x 70");
}

} // namespace
