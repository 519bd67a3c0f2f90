// The profiler in the running program: a line drawn in an image view opens it
// on the values of the pixels along the line; its boxes, slider, read-outs and
// remembered choices.
#include "common/TestUtil.h"
#include "controls/CompassControl.h"
#include "controls/GraphControl.h"
#include "core/Registry.h"
#include "core/gui/StickyDlg.h"
#include "platform/base/Archive.h"
#include "platform/base/Stream.h"
#include "platform/gui/Message.h"
#include "processing/FormulaPalette.h"
#include "processing/Profile.h"
#include "processing/gui/ProfilerDlg.h"
#include "shell/CommandTarget.h"
#include "shell/MainFrame.h"
#include "shell/OstrelApp.h"
#include "shell/ShellTestApp.h"
#include "views/ImageChildFrame.h"
#include "views/ImageDocTemplate.h"
#include "views/ImageView.h"
#include "views/ImageViewFixture.h"
#include "views/OstrelImageControl.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPalette>
#include <QRadioButton>
#include <gtest/gtest.h>

namespace {

const std::string kProfilerKey = std::string(kStickyThingsKey) + "\\Profiler";

// Three planes whose data values are x, y and x + y (all modulo 256).
std::string WriteThreePlaneDocument(const std::string& dir, int w, int h)
{
    CTiledImage data(dir), view(dir);
    EXPECT_TRUE(data.Create(w, h, 32));
    EXPECT_TRUE(view.Create(w, h, 32));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint32_t rgb = (uint32_t(x & 255) << 16) | (uint32_t(y & 255) << 8) | uint32_t((x + y) & 255);
            data.SetPixelRGB(x, y, 0xFF000000u | rgb);
            view.SetPixelRGB(x, y, 0xFF000000u | rgb);
        }
    EXPECT_TRUE(data.SaveTo(dir + "/rgb.itd"));
    EXPECT_TRUE(view.SaveTo(dir + "/rgb.iti"));
    CImageDefinition d;
    d.Satellite = 11;
    d.DataFormat = 5;
    d.ImageType = 5;
    d.ViewImageFile = "rgb.iti";
    d.DataImageFile = "rgb.itd";
    d.Magnification = 1.0f;
    const std::string path = dir + "/rgb.qim";
    EXPECT_TRUE(d.WriteToFile(path, true));
    return path;
}

class ProfilerDlgTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        shelltest::App();
        setenv("HOME", (testutil::ScratchDir() + "/home").c_str(), 1);
        shelltest::ClearRegistry();
        dir = testutil::MakeTempDir("profiler");
        app = std::make_unique<COstrelApp>();
        app->m_splashDelayMs = 0;
        app->m_updateMimeDatabase = false;
        ASSERT_NE(RegisterImageDocumentTemplate(app->GetDocManager()), nullptr);
    }
    void TearDown() override
    {
        if (app) {
            app->GetMainFrame() && app->GetDocManager().CloseAllDocuments(false);
            app->ExitInstance();
            app.reset();
        }
    }
    static void Pump()
    {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            plat::PumpWindowMessages(0);
        }
    }
    // Two clicks in profile mode, from a to b (image pixels).
    static void DrawLine(COSTRELImageControl* c, int ax, int ay, int bx, int by)
    {
        const TImagePoint a = c->ImageToClient(ax, ay, false, false), b = c->ImageToClient(bx, by, false, false);
        c->OnLButtonDown(MK_LBUTTON, a.x, a.y);
        c->OnLButtonUp(0, a.x, a.y);
        c->OnMouseMove(0, b.x, b.y);
        c->OnLButtonDown(MK_LBUTTON, b.x, b.y);
        c->OnLButtonUp(0, b.x, b.y);
        Pump();
    }
    CProfilerDlg* Profiler() const { return dynamic_cast<CProfilerDlg*>(app->GetMainFrame()->GetProfiler()); }
    // The y of the graph's point at x, or NaN when it has no valid one there.
    static double ValueAt(CGraphControl* g, CGraph* graph, int x)
    {
        const CGraphPoint* p = g->FindPoint(graph, x, true);
        return p && p->x == x ? p->y : std::nan("");
    }

    shelltest::BoxRecorder boxes;
    std::string dir;
    std::unique_ptr<COstrelApp> app;
};

// A new user's road: open a navigated image, choose the profile mode, draw a
// line; the profiler comes up with the pixels along the line, the slider's
// point values, distance and bearing; hovering over the line moves the slider;
// a new line replaces the old; another window coming forward closes it.
TEST_F(ProfilerDlgTest, LineDrawnInTheViewIsShownWithThePixelsAlongIt)
{
    const std::string path = ivtest::WriteDocument(dir, 300, 200, 1, 1.0f);
    ivtest::AddMapNavigation(path, 300, 200);
    const std::string other = ivtest::WriteDocument(testutil::MakeTempDir("other"), 80, 60, 1, 1.0f);
    ASSERT_TRUE(app->InitInstance({path}));
    CMainFrame* main = app->GetMainFrame();
    auto* frame = dynamic_cast<CChildFrame*>(main->MDIGetActive());
    ASSERT_NE(frame, nullptr);
    CImageView* view = frame->GetImageView();
    COSTRELImageControl* c = view->GetControl();
    main->SetMouseMode(COSTRELImageControl::modeProfile, false);
    EXPECT_EQ(Profiler(), nullptr);

    DrawLine(c, 10, 20, 70, 45);
    CProfilerDlg* profiler = Profiler();
    ASSERT_NE(profiler, nullptr);
    ASSERT_TRUE(profiler->IsOpen());
    EXPECT_EQ(profiler->GetView(), view);
    // The window and its controls are on the window colour.
    EXPECT_EQ(profiler->backgroundRole(), QPalette::Base);
    EXPECT_TRUE(profiler->autoFillBackground());
    CProfile* line = c->GetProfile();
    ASSERT_NE(line, nullptr);
    ASSERT_EQ(line->GetPointCount(), 61);

    // The raw graph holds each profile pixel's data value, (x + 2y) & 255 by construction.
    CGraphControl* g = profiler->GetGraphControl();
    CGraph* raw = profiler->GetGraph(CProfilerDlg::rawRed);
    ASSERT_NE(raw, nullptr);
    EXPECT_TRUE(raw->visible);
    EXPECT_EQ(raw->validCount, 61);
    for (int i = 0; i < line->GetPointCount(); ++i) {
        const plat::DibPoint p = line->GetPoint(i);
        ASSERT_EQ(ValueAt(g, raw, i), double((p.x + 2 * p.y) & 255)) << i;
    }
    // No calibration: raw counts only; a single plane is drawn in grey and its siblings' rows hidden.
    EXPECT_TRUE(profiler->RawButton()->isChecked());
    EXPECT_FALSE(profiler->CalibratedButton()->isEnabled());
    EXPECT_EQ(raw->colour, plat::RGB(160, 160, 160));
    EXPECT_TRUE(profiler->PlaneBox(1)->isHidden());
    EXPECT_TRUE(profiler->PlaneBox(2)->isHidden());
    EXPECT_TRUE(profiler->PlaneBox(3)->isHidden()) << "no product without a palette";
    EXPECT_EQ(g->GetTitle(), "Raw pixel values");
    double x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    g->GetXRange(&x0, &x1);
    g->GetYRange(&y0, &y1);
    EXPECT_EQ(x1, 61);
    EXPECT_EQ(y0, 0);
    EXPECT_EQ(y1, 160) << "automatic scaling: the largest value along the line";

    // The window comes up reading the line's first point, where there is no bearing yet.
    EXPECT_EQ(profiler->GetSlider()->x, 0);
    EXPECT_EQ(profiler->SliderEdit()->text().toStdString(), "0");
    EXPECT_EQ(profiler->ValueText(0)->text().toStdString(), std::to_string((10 + 2 * 20) & 255));
    EXPECT_EQ(profiler->BearingText()->text().toStdString(), "-");
    EXPECT_EQ(profiler->DistanceText()->text().toStdString(), "-");

    // The slider at point 30: its value, and distance and bearing from the start.
    ASSERT_TRUE(g->SetReadoutSliderValue(profiler->GetSlider(), 30, true, false, false));
    EXPECT_EQ(profiler->SliderEdit()->text().toStdString(), "30");
    const plat::DibPoint p30 = line->GetPoint(30);
    EXPECT_EQ(profiler->ValueText(0)->text().toStdString(), std::to_string((p30.x + 2 * p30.y) & 255));
    double lat0 = 0, lon0 = 0, lat = 0, lon = 0;
    CNavigation* nav = view->GetDocument()->Definition.Navigation.get();
    ASSERT_TRUE(nav->ImageToLatLon(10, 20, &lat0, &lon0));
    ASSERT_TRUE(nav->ImageToLatLon(p30.x, p30.y, &lat, &lon));
    std::string bearing, distance;
    ASSERT_TRUE(FormatProfileDistanceAndBearing(lat0, lon0, lat, lon, &bearing, &distance));
    EXPECT_EQ(profiler->BearingText()->text().toStdString(), bearing);
    EXPECT_EQ(profiler->DistanceText()->text().toStdString(), distance);
    EXPECT_TRUE(profiler->Compass()->GetShowNeedle());
    // At the start itself there is no bearing, nor when the graphs are redrawn at the same point.
    ASSERT_TRUE(g->SetReadoutSliderValue(profiler->GetSlider(), 0, true, false, false));
    for (int pass = 0; pass < 2; ++pass) {
        if (pass)
            profiler->UpdateGraphs();
        EXPECT_EQ(profiler->BearingText()->text().toStdString(), "-") << pass;
        EXPECT_EQ(profiler->DistanceText()->text().toStdString(), "-") << pass;
        EXPECT_FALSE(profiler->Compass()->GetShowNeedle()) << pass;
    }

    // Hovering over the line (no line being drawn) moves the slider to the point under the mouse.
    const plat::DibPoint p45 = line->GetPoint(45);
    const TImagePoint hover = c->ImageToClient(p45.x, p45.y, false, false);
    c->OnMouseMove(0, hover.x, hover.y);
    Pump();
    EXPECT_EQ(profiler->GetSlider()->x, 45);
    EXPECT_EQ(profiler->ValueText(0)->text().toStdString(), std::to_string((p45.x + 2 * p45.y) & 255));

    // A click starts a new line: the old one is gone from the graph until the new one is finished.
    const TImagePoint start = c->ImageToClient(100, 100, false, false);
    c->OnLButtonDown(MK_LBUTTON, start.x, start.y);
    c->OnLButtonUp(0, start.x, start.y);
    Pump();
    ASSERT_TRUE(profiler->IsOpen());
    EXPECT_EQ(profiler->GetGraph(CProfilerDlg::rawRed), nullptr);
    const TImagePoint end = c->ImageToClient(100, 140, false, false);
    c->OnMouseMove(0, end.x, end.y);
    c->OnLButtonDown(MK_LBUTTON, end.x, end.y);
    Pump();
    raw = profiler->GetGraph(CProfilerDlg::rawRed);
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(raw->validCount, 41);
    EXPECT_EQ(ValueAt(g, raw, 40), double((100 + 2 * 140) & 255));
    // The new line is read from its first point, not where the mouse left the old one.
    EXPECT_EQ(profiler->GetSlider()->x, 0);
    EXPECT_EQ(profiler->SliderEdit()->text().toStdString(), "0");
    EXPECT_EQ(profiler->ValueText(0)->text().toStdString(), std::to_string((100 + 2 * 100) & 255));
    EXPECT_EQ(profiler->BearingText()->text().toStdString(), "-");

    // An image window coming forward closes the profiler and drops the line.
    ASSERT_TRUE(app->OpenDocument(other, false, nullptr, nullptr));
    ASSERT_NE(main->MDIGetActive(), frame);
    main->MdiArea()->setActiveSubWindow(frame);
    Pump();
    EXPECT_FALSE(profiler->IsOpen());
    EXPECT_EQ(c->GetProfile(), nullptr);
    EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes.front().text;
}

// Three planes: a graph each in its own colour, the boxes' last-one rule, and
// the choices kept under "Profiler" (older values taken over once).
// Where the profiler was last left holds when it opens, even over the image,
// and a later line leaves it where the user has since put it.
TEST_F(ProfilerDlgTest, TheRememberedPlacementHoldsOverTheImage)
{
    const std::string path = ivtest::WriteDocument(dir, 300, 200, 1, 1.0f);
    ivtest::AddMapNavigation(path, 300, 200);
    ASSERT_TRUE(app->InitInstance({path}));
    app->m_floatingWindows = 1;
    CMainFrame* main = app->GetMainFrame();
    auto* frame = dynamic_cast<CChildFrame*>(main->MDIGetActive());
    ASSERT_NE(frame, nullptr);
    CImageView* view = frame->GetImageView();
    COSTRELImageControl* c = view->GetControl();
    Pump();
    const QRect image(view->mapToGlobal(QPoint(0, 0)), view->size());
    QWidget left;
    left.setGeometry(QRect(image.topLeft() + QPoint(20, 20), QSize(420, 320)));
    CStickyPlacement stored;
    stored.SetWindow(&left);
    stored.SetKey(plat::HKEY_CURRENT_USER, std::string(kStickyThingsKey) + "\\Profiler");
    stored.SetResizable(true);
    ASSERT_TRUE(stored.Save());

    main->SetMouseMode(COSTRELImageControl::modeProfile, false);
    DrawLine(c, 10, 20, 70, 45);
    CProfilerDlg* profiler = Profiler();
    ASSERT_NE(profiler, nullptr);
    ASSERT_TRUE(profiler->IsOpen());
    EXPECT_TRUE(profiler->frameGeometry().intersects(image));
    EXPECT_EQ(profiler->geometry().topLeft(), left.geometry().topLeft());
    const QPoint moved = profiler->pos() + QPoint(15, 5);
    profiler->move(moved);
    DrawLine(c, 30, 40, 90, 60);
    EXPECT_EQ(profiler->pos(), moved);
}

TEST_F(ProfilerDlgTest, PlaneBoxesAndRememberedChoices)
{
    const std::string path = WriteThreePlaneDocument(dir, 120, 90);
    ivtest::AddMapNavigation(path, 120, 90); // profiles need a navigated image
    const uint32_t zero = 0, x = 140, y = 120;
    ASSERT_EQ(WriteRegistryDword(plat::HKEY_CURRENT_USER, kStickyThingsKey, "Scale profiles automatically", &zero), 0);
    ASSERT_EQ(WriteRegistryDword(plat::HKEY_CURRENT_USER, kStickyThingsKey, "Profiler x", &x), 0);
    ASSERT_EQ(WriteRegistryDword(plat::HKEY_CURRENT_USER, kStickyThingsKey, "Profiler y", &y), 0);
    ASSERT_TRUE(app->InitInstance({path}));
    CMainFrame* main = app->GetMainFrame();
    auto* view = dynamic_cast<CImageView*>(main->GetActiveView());
    ASSERT_NE(view, nullptr);
    COSTRELImageControl* c = view->GetControl();
    main->SetMouseMode(COSTRELImageControl::modeProfile, false);
    DrawLine(c, 5, 80, 35, 10);
    CProfilerDlg* profiler = Profiler();
    ASSERT_NE(profiler, nullptr);
    ASSERT_TRUE(profiler->IsOpen());

    // The older values were taken over and removed.
    EXPECT_FALSE(profiler->AutoScaleBox()->isChecked());
    for (const char* name : {"Scale profiles automatically", "Profiler x", "Profiler y"}) {
        plat::HKEY key = nullptr;
        ASSERT_EQ(plat::RegOpenKey(plat::HKEY_CURRENT_USER, kStickyThingsKey, &key), 0);
        EXPECT_FALSE(RegistryValueExists(&key, name)) << name;
        plat::RegCloseKey(key);
    }

    CProfile* line = c->GetProfile();
    ASSERT_NE(line, nullptr);
    CGraphControl* g = profiler->GetGraphControl();
    const plat::COLORREF colours[3] = {plat::RGB(255, 0, 0), plat::RGB(0, 255, 0), plat::RGB(0, 0, 255)};
    for (int plane = 0; plane < 3; ++plane) {
        SCOPED_TRACE(plane);
        CGraph* raw = profiler->GetGraph(2 * plane);
        ASSERT_NE(raw, nullptr);
        EXPECT_EQ(raw->colour, colours[plane]);
        EXPECT_FALSE(profiler->PlaneBox(plane)->isHidden());
        EXPECT_TRUE(profiler->PlaneBox(plane)->isChecked());
        for (int i = 0; i < line->GetPointCount(); ++i) {
            const plat::DibPoint p = line->GetPoint(i);
            const int expected[3] = {p.x, p.y, p.x + p.y};
            ASSERT_EQ(ValueAt(g, raw, i), double(expected[plane] & 255)) << i;
        }
    }
    // Without automatic scaling an 8-bit raw plane spans 0 to 256 in steps of 32.
    double y0 = 0, y1 = 0, major = 0, minor = 0;
    g->GetYRange(&y0, &y1);
    g->GetYTicks(&major, &minor);
    EXPECT_EQ(y0, 0);
    EXPECT_EQ(y1, 256);
    EXPECT_EQ(major, 32);
    EXPECT_EQ(minor, 4);

    // Unticking planes 1 and 3 hides their graphs; unticking plane 2 as well leaves it ticked.
    profiler->PlaneBox(0)->click();
    profiler->PlaneBox(2)->click();
    EXPECT_FALSE(profiler->GetGraph(CProfilerDlg::rawRed)->visible);
    EXPECT_TRUE(profiler->GetGraph(CProfilerDlg::rawGreen)->visible);
    EXPECT_FALSE(profiler->GetGraph(CProfilerDlg::rawBlue)->visible);
    profiler->PlaneBox(1)->click();
    EXPECT_TRUE(profiler->PlaneBox(1)->isChecked());
    EXPECT_TRUE(profiler->GetGraph(CProfilerDlg::rawGreen)->visible);
    // Values of hidden planes read "-"; a pixel without a position (the image's navigation
    // dropped after the line was drawn) gives no bearing.
    view->GetDocument()->HasNavigation = 0;
    ASSERT_TRUE(g->SetReadoutSliderValue(profiler->GetSlider(), 10, true, false, false));
    EXPECT_EQ(profiler->ValueText(0)->text().toStdString(), "-");
    EXPECT_EQ(profiler->ValueText(1)->text().toStdString(), std::to_string(line->GetPoint(10).y & 255));
    EXPECT_EQ(profiler->BearingText()->text().toStdString(), "-");
    profiler->AutoScaleBox()->click();

    // Closing drops the view's line and keeps the choices.
    profiler->OnCancel();
    EXPECT_FALSE(profiler->IsOpen());
    EXPECT_EQ(c->GetProfile(), nullptr);
    struct Stored {
        const char* name;
        uint32_t value;
    } stored[] = {{"Values", 0}, {"Auto scale Y axis", 1}, {"Red", 0}, {"Green", 1}, {"Blue", 0}};
    for (const Stored& s : stored) {
        uint32_t v = 99;
        ReadRegistryDword(plat::HKEY_CURRENT_USER, kProfilerKey, s.name, &v, 99);
        EXPECT_EQ(v, s.value) << s.name;
    }
    // The next line opens it again with them.
    DrawLine(c, 5, 5, 50, 5);
    ASSERT_TRUE(profiler->IsOpen());
    EXPECT_FALSE(profiler->PlaneBox(0)->isChecked());
    EXPECT_TRUE(profiler->PlaneBox(1)->isChecked());
    EXPECT_TRUE(profiler->AutoScaleBox()->isChecked());
    EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes.front().text;
}

// The profiler going with the last document takes profile mode with it; while documents
// remain, closing it leaves the mode alone.
TEST_F(ProfilerDlgTest, ClosingWithTheLastDocumentEndsProfileMode)
{
    const std::string path = ivtest::WriteDocument(dir, 120, 80, 1, 1.0f);
    ivtest::AddMapNavigation(path, 120, 80);
    ASSERT_TRUE(app->InitInstance({path}));
    CMainFrame* main = app->GetMainFrame();
    auto* view = dynamic_cast<CImageView*>(main->GetActiveView());
    ASSERT_NE(view, nullptr);
    main->SetMouseMode(COSTRELImageControl::modeProfile, false);
    ASSERT_EQ(app->m_mouseMode, COSTRELImageControl::modeProfile);
    DrawLine(view->GetControl(), 2, 3, 100, 30);
    ASSERT_TRUE(Profiler() && Profiler()->IsOpen());
    Profiler()->OnCancel();
    EXPECT_EQ(app->m_mouseMode, COSTRELImageControl::modeProfile);

    DrawLine(view->GetControl(), 2, 3, 100, 30);
    ASSERT_TRUE(Profiler() && Profiler()->IsOpen());
    main->OnDocumentDestroyed(); // as the last document's end tells it
    EXPECT_FALSE(Profiler()->IsOpen());
    EXPECT_EQ(app->m_mouseMode, 2);
}

// A calibrated infrared plane: the calibrated graph holds each pixel's
// temperature in the application's unit, the y axis takes the unit's fixed
// range without automatic scaling, and the slider's text carries the unit.
TEST_F(ProfilerDlgTest, CalibratedTemperaturesInTheApplicationsUnit)
{
    const std::string path = ivtest::WriteDocument(dir, 200, 150, 1, 1.0f);
    CImageDefinition d;
    std::string error;
    ASSERT_TRUE(d.ReadFromFile(path, true, &error)) << error;
    ivtest::AddInfraredCalibration(d);
    ASSERT_TRUE(d.WriteToFile(path, true));
    ivtest::AddMapNavigation(path, 200, 150);
    const uint32_t off = 0;
    ASSERT_EQ(WriteRegistryDword(plat::HKEY_CURRENT_USER, kProfilerKey, "Auto scale Y axis", &off), 0);

    ASSERT_TRUE(app->InitInstance({path}));
    CMainFrame* main = app->GetMainFrame();
    auto* view = dynamic_cast<CImageView*>(main->GetActiveView());
    ASSERT_NE(view, nullptr);
    COSTRELImageControl* c = view->GetControl();
    main->SetMouseMode(COSTRELImageControl::modeProfile, false);
    struct Unit {
        int code;
        double minimum, maximum;
        const char* suffix;
    } units[] = {{2, 0, 373, "K"}, {0, -70, 100, "\xC2\xB0" "C"}};
    for (const Unit& unit : units) {
        SCOPED_TRACE(unit.code);
        app->m_temperatureUnits = unit.code;
        DrawLine(c, 3, 140, 150, 2);
        CProfilerDlg* profiler = Profiler();
        ASSERT_NE(profiler, nullptr);
        ASSERT_TRUE(profiler->IsOpen());
        EXPECT_TRUE(profiler->CalibratedButton()->isChecked());
        EXPECT_TRUE(profiler->RawButton()->isEnabled());
        CGraphControl* g = profiler->GetGraphControl();
        EXPECT_EQ(g->GetTitle(), "Calibrated values");
        CGraph* values = profiler->GetGraph(CProfilerDlg::calibratedRed);
        CGraph* counts = profiler->GetGraph(CProfilerDlg::rawRed);
        ASSERT_TRUE(values && counts);
        EXPECT_TRUE(values->visible);
        EXPECT_FALSE(counts->visible);
        CProfile* line = c->GetProfile();
        const CCalibrationArray& cal = view->GetDocument()->Definition.Calibrations;
        for (int i = 0; i < line->GetPointCount(); ++i) {
            const plat::DibPoint p = line->GetPoint(i);
            int raw = 0;
            double expected = 0;
            ASSERT_TRUE(cal.PixelToRaw(0, (p.x + 2 * p.y) & 255, &raw));
            ASSERT_TRUE(cal.RawToValue(0, raw, &expected, unit.code));
            ASSERT_EQ(ValueAt(g, counts, i), raw) << i;
            ASSERT_NEAR(ValueAt(g, values, i), expected, 1e-9) << i;
        }
        double y0 = 0, y1 = 0;
        g->GetYRange(&y0, &y1);
        EXPECT_EQ(y0, unit.minimum);
        EXPECT_EQ(y1, unit.maximum);
        ASSERT_TRUE(g->SetReadoutSliderValue(profiler->GetSlider(), 7, true, false, false));
        const std::string text = profiler->ValueText(0)->text().toStdString();
        const std::string suffix = unit.suffix;
        ASSERT_GT(text.size(), suffix.size());
        EXPECT_EQ(text.substr(text.size() - suffix.size()), suffix);
        EXPECT_NEAR(std::stod(text), ValueAt(g, values, 7), 0.51);
        // Raw counts on the same line.
        profiler->RawButton()->click();
        EXPECT_TRUE(counts->visible);
        EXPECT_FALSE(values->visible);
        EXPECT_EQ(g->GetTitle(), "Raw pixel values");
        g->GetYRange(&y0, &y1);
        EXPECT_EQ(y1, 1024) << "10-bit counts";
        profiler->CalibratedButton()->click();
        profiler->OnCancel();
    }
    EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes.front().text;
}

// An image coloured by a formula palette: the product graph holds the
// formula's value at each pixel, the title names the palette and the slider's
// text is in the palette's format.
TEST_F(ProfilerDlgTest, PaletteProductAlongTheLine)
{
    const std::string path = ivtest::WriteDocument(dir, 120, 80, 1, 1.0f);
    ivtest::AddMapNavigation(path, 120, 80);
    ASSERT_TRUE(app->InitInstance({path}));
    CMainFrame* main = app->GetMainFrame();
    auto* view = dynamic_cast<CImageView*>(main->GetActiveView());
    ASSERT_NE(view, nullptr);
    CFormulaPalette palette;
    palette.Scale = CFormulaPalette::ScaleLinear;
    palette.Count = 12;
    palette.Minimum = 0;
    palette.Maximum = 300;
    palette.Decimals = 1;
    palette.Formula.SetText("result=pixel(grey)");
    palette.Formula.SetName("counts");
    ASSERT_TRUE(palette.Rebuild());
    for (int i = 0; i < palette.Count; ++i)
        palette.Colours[size_t(i)] = CFormulaPalette::GetKeyColour(i * 255 / (palette.Count - 1));
    palette.Name = "Brightness";
    plat::MemoryStream stream;
    {
        plat::Archive ar(stream, plat::Archive::store);
        palette.Serialize(ar);
        ar.Close();
    }
    view->GetDocument()->FormulaPaletteBytes = stream.data();
    view->GetDocument()->HasFormulaPalette = 1;

    COSTRELImageControl* c = view->GetControl();
    main->SetMouseMode(COSTRELImageControl::modeProfile, false);
    DrawLine(c, 2, 3, 100, 30);
    CProfilerDlg* profiler = Profiler();
    ASSERT_NE(profiler, nullptr);
    ASSERT_TRUE(profiler->IsOpen());
    EXPECT_FALSE(profiler->PlaneBox(3)->isHidden());
    EXPECT_TRUE(profiler->PlaneBox(3)->isChecked());
    CGraphControl* g = profiler->GetGraphControl();
    CGraph* product = profiler->GetGraph(CProfilerDlg::product);
    ASSERT_NE(product, nullptr);
    EXPECT_TRUE(product->visible);
    CProfile* line = c->GetProfile();
    ASSERT_EQ(product->validCount, line->GetPointCount());
    for (int i = 0; i < line->GetPointCount(); ++i) {
        const plat::DibPoint p = line->GetPoint(i);
        ASSERT_EQ(ValueAt(g, product, i), double((p.x + 2 * p.y) & 255)) << i;
    }
    EXPECT_EQ(g->GetTitle(), "Raw pixel and Brightness product values");
    ASSERT_TRUE(g->SetReadoutSliderValue(profiler->GetSlider(), 12, true, false, false));
    // The value with the palette's unit, a space between for a unit longer than two characters.
    EXPECT_EQ(profiler->ValueText(3)->text().toStdString(),
              palette.FormatValue(ValueAt(g, product, 12)) + " counts");
    // The product alone: unticking the plane leaves the product's graph.
    profiler->PlaneBox(0)->click();
    EXPECT_FALSE(profiler->GetGraph(CProfilerDlg::rawRed)->visible);
    EXPECT_EQ(g->GetTitle(), " Brightness product values") << "the name follows a space, title or not";
    EXPECT_EQ(profiler->ValueText(0)->text().toStdString(), "-");
    EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes.front().text;
}

} // namespace
