// The read-outs bar's parsing and formatting of the numbered read-outs.
#include "ShellTestApp.h"
#include "common/TestUtil.h"
#include "controls/CompassControl.h"
#include "controls/Popup.h"
#include "documents/Measurement.h"
#include "processing/gui/FormulaDlg.h"
#include "shell/OstrelApp.h"
#include "shell/ReadoutsBar.h"

#include <QDesktopServices>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QUrl>
#include <QWindow>
#include <QPixmap>
#include <gtest/gtest.h>

namespace {

// Feeds numbered read-outs to a CReadoutsDialogBar as text and checks what comes out: control
// texts, shown or hidden controls, the compass and the formula pop-ups. The fixture makes the
// program object and then the bar; the station comes from the program object, while cursor
// positions, formulas and guides arrive through SetReadout. UrlCatcher takes the place of the
// desktop's opener and FakeView that of an image view, so each records the calls the bar causes.
// Controls are addressed by their numbers, which are also the object names of the radio buttons.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // Emptied before each case of the guide test, so that a size of 1 means this one click opened
    // exactly one address.
    QList<QUrl> urls;
public slots:
    // QDesktopServices calls this by the name "open" given to setUrlHandler, with one QUrl, so it
    // has to stay a slot with this name and signature.
    void open(const QUrl& url) { urls << url; }
};

// The image view's side of the plane buttons.
struct FakeView : CPlaneView {
    // 0, 1 and 2 belong to the radio buttons 1241, 1242 and 1243, and 3 to 1245.
    int plane = 0;
    // The answer ConfirmMaskRemoval gives; false plays a user who keeps the mask and so refuses
    // the change of plane.
    bool allow = true;
    // Counted apart, because choosing the plane already displayed rebuilds the view without
    // marking the document changed.
    int modified = 0, rebuilt = 0;
    std::vector<std::string> asked;
    int GetDisplayedPlane() const override { return plane; }
    void SetDisplayedPlane(int p) override { plane = p; }
    void SetModifiedFlag() override { ++modified; }
    bool ConfirmMaskRemoval(const std::string& operation) override
    {
        // Noted before answering, so refused requests are counted as well.
        asked.push_back(operation);
        return allow;
    }
    void RebuildView() override { ++rebuilt; }
};

class ReadoutsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Qt needs its application object before the first widget is constructed, so this comes
        // ahead of the bar.
        shelltest::App();
        m_app = std::make_unique<COstrelApp>();
        // The position texts expected below, four decimals with a hemisphere letter as in
        // 51.5000°N, are those of this format.
        m_app->m_positionFormat = 1;
        m_bar = std::make_unique<CReadoutsDialogBar>();
        m_bar->InitialiseBar();
    }
    // Puts a valid station into the program object, then sets read-out 1 so that the bar shows it.
    // The text "x" is never displayed: with the station enabled the bar writes the station's own
    // coordinates.
    void SetStation(double lat, double lon)
    {
        m_app->m_stationObtained.enabled = true;
        m_app->m_stationObtained.latitude = lat;
        m_app->m_stationObtained.longitude = lon;
        m_bar->SetReadout(1, "x");
    }
    std::string Text(int id) const { return m_bar->GetControlText(id); }

    // Declared before the bar and therefore destroyed after it, so the bar never outlives the
    // program object whose station it reads.
    std::unique_ptr<COstrelApp> m_app;
    std::unique_ptr<CReadoutsDialogBar> m_bar;
};

TEST_F(ReadoutsTest, DistanceAndBearingFromTheStation)
{
    SetStation(51.5, -3.1);
    // A point 10 km due north.
    double lat = 51.5 + 10 / 111.25;
    // The first guess, 10 km at 111.25 km per degree, is slightly off. Each pass measures the real
    // distance and scales the latitude offset by 10 / km: a measured 10.01 km would shrink it by a
    // thousandth. Distance grows almost linearly over so short a stretch, so three passes suffice.
    for (int i = 0; i < 3; ++i) {
        double km = 0;
        EllipsoidDistance(51.5, -3.1, lat, -3.1, nullptr, &km);
        lat = 51.5 + (lat - 51.5) * 10 / km;
    }
    char text[64];
    // Eight decimals of a degree are about a millimetre, so writing the latitude as text does not
    // disturb the distance.
    std::snprintf(text, sizeof text, "%.8f,%.8f", lat, -3.1);
    m_bar->SetReadout(5, text);
    EXPECT_EQ(Text(CReadoutsDialogBar::kDistance), "6.2mi\n10.0km\n5.4nm");
    EXPECT_EQ(Text(CReadoutsDialogBar::kBearing), "000\xC2\xB0");

    // Without a valid station the read-out is cleared.
    m_app->m_stationObtained.enabled = false;
    // The same text as before, with read-out 1 left alone: the bar has to look at the station's
    // enabled flag again each time the position is set.
    m_bar->SetReadout(5, text);
    EXPECT_EQ(Text(CReadoutsDialogBar::kDistance), "-");
    EXPECT_EQ(Text(CReadoutsDialogBar::kBearing), "");
}

TEST_F(ReadoutsTest, CompassShowsTheBearingOnTheClarkeEllipsoid)
{
    CCompassControl* compass = m_bar->GetCompass();
    ASSERT_NE(compass, nullptr);
    EXPECT_TRUE(compass->IsActive());
    EXPECT_EQ(compass->GetDotStep(), 15);
    const QColor window = m_bar->palette().color(QPalette::Base);
    EXPECT_EQ(compass->GetBackgroundColour(), plat::RGB(window.red(), window.green(), window.blue()));

    // 51.5 N 3.1 W to 50.1 N 8.7 E: 845.39 km at 95.99 degrees on Clarke 1866.
    SetStation(51.5, -3.1);
    m_bar->SetReadout(5, "50.1,8.7");
    // The tolerance is 10 cm in 845 km, tight enough that a calculation on another common
    // ellipsoid would fail here.
    EXPECT_NEAR(compass->GetDistance(), 845.3877, 1e-4);
    EXPECT_NEAR(compass->GetBearing(), 95.9876, 1e-4);
    EXPECT_EQ(Text(CReadoutsDialogBar::kDistance), "525.3mi\n845.4km\n456.5nm");
    // The bearing text is rounded to whole degrees and padded to three digits: 95.9876 becomes
    // 096.
    EXPECT_EQ(Text(CReadoutsDialogBar::kBearing), "096\xC2\xB0");

    // The station itself as the cursor gives no bearing.
    m_bar->SetReadout(5, "51.5,-3.1");
    EXPECT_EQ(compass->GetBearing(), 0);
    // A distance of zero is a valid result and is written out, unlike the "-" shown when there is
    // no station.
    EXPECT_EQ(Text(CReadoutsDialogBar::kDistance), "0.0mi\n0.0km\n0.0nm");
}

TEST_F(ReadoutsTest, StationAndCursorPositions)
{
    m_app->m_stationObtained = CStationPoint{};
    // Coordinates are not believed while the station is disabled and give "Not available"; a text
    // that is no position, as in the next step, is shown as it stands.
    m_bar->SetReadout(1, "51.5,3.1");
    EXPECT_EQ(Text(CReadoutsDialogBar::kStation), "Not available");
    m_bar->SetReadout(1, "No GNSS");
    EXPECT_EQ(Text(CReadoutsDialogBar::kStation), "No GNSS");

    SetStation(51.5, -3.1);
    EXPECT_EQ(Text(CReadoutsDialogBar::kStation), "51.5000\xC2\xB0N\n003.1000\xC2\xB0W");
    m_bar->SetReadout(2, "51.5,-3.25");
    EXPECT_EQ(Text(CReadoutsDialogBar::kCursor), "51.5000\xC2\xB0N\n003.2500\xC2\xB0W");
    EXPECT_TRUE(m_bar->HasCursorPoint());
    // The cursor lies 0.15 degrees west on the same latitude. The shortest path starts slightly
    // north of west, by about 0.15 * sin(51.5) / 2 = 0.06 degrees, hence the tolerance.
    EXPECT_NEAR(m_bar->GetCompass()->GetBearing(), 270.0, 0.2);
    // A text that is no position must also drop the old cursor point and return the compass to 0,
    // or the needle would still point at the previous place.
    m_bar->SetReadout(2, "Unknown position");
    EXPECT_EQ(Text(CReadoutsDialogBar::kCursor), "Unknown position");
    EXPECT_FALSE(m_bar->HasCursorPoint());
    EXPECT_EQ(m_bar->GetCompass()->GetBearing(), 0.0);
    m_bar->SetReadout(2, "");
    EXPECT_EQ(Text(CReadoutsDialogBar::kCursor), "-");
}

TEST_F(ReadoutsTest, SplitReadouts)
{
    struct Case {
        int number;
        const char* text;
        std::vector<std::pair<int, std::string>> want;
    };
    // Read-out 3 is split at a comma, 4 and 10 at a tab, and 8 and 9 into three rows at line feeds
    // with a tab inside each row. A part absent from 3, 4 or 10 shows "-", whereas unfilled rows
    // of 8 and 9 are blank.
    const Case cases[] = {
        {3, "120", {{1349, "120"}, {1350, "-"}}},
        {3, "120,45", {{1349, "120"}, {1350, "45"}}},
        {4, "34.5\t120.0", {{1195, "34.5"}, {1202, "120.0"}}},
        {4, "34.5", {{1195, "34.5"}, {1202, "-"}}},
        {6, "", {{1255, "-"}}},
        {7, "1024 x 512", {{1193, "1024 x 512"}}},
        // With one line feed only the first row is filled.
        {8,
         "Ch 1\t12.5%\nCh 2\t8.1%",
         {{1203, "Ch 1"}, {1145, "12.5%"}, {1204, ""}, {1149, ""}, {1205, ""}, {1150, ""}}},
        {9, "A\t1\nB\t2", {{1213, "A"}, {1206, "1"}, {1214, ""}, {1208, ""}, {1216, ""}}},
        {8, "Ch 1\t1\nCh 2\t2\nCh 4\t-3.5", {{1203, "Ch 1"}, {1204, "Ch 2"}, {1205, "Ch 4"}, {1150, "-3.5"}}},
        {8, "no line feed\tx", {{1203, ""}, {1145, ""}}},
        {9, "A\t1\nB\t2\nC\t3", {{1213, "A"}, {1206, "1"}, {1214, "B"}, {1216, "C"}, {1210, "3"}}},
        {10, "NDVI\t0.42", {{1152, "NDVI"}, {1151, "0.42"}}},
        {10, "", {{1152, "-"}, {1151, "-"}}},
        {16, "", {{2251, "-"}}},
        {16, "17", {{2251, "17"}}},
    };
    for (const Case& c : cases) {
        // The cases share one bar and their order matters: "no line feed" follows a case that
        // filled all three rows, so its blank controls prove that old text is cleared.
        m_bar->SetReadout(c.number, c.text);
        for (const auto& [id, text] : c.want)
            EXPECT_EQ(Text(id), text) << c.number << " " << c.text << " control " << id;
    }
}

TEST_F(ReadoutsTest, FormulaAndGuideButtonsFollowTheirTexts)
{
    // Qt counts a child widget as visible only while its window is shown, so the bar is shown
    // before visibility is checked.
    m_bar->show();
    m_bar->SetReadout(12, "ch4 - ch5");
    EXPECT_TRUE(m_bar->IsControlVisible(2216));
    m_bar->SetReadout(12, "");
    EXPECT_FALSE(m_bar->IsControlVisible(2216));
    m_bar->SetReadout(11, "/guides/ndvi.pdf");
    EXPECT_TRUE(m_bar->IsControlVisible(2220));
    EXPECT_EQ(m_bar->GetGuidePath(), "/guides/ndvi.pdf");
    m_bar->SetReadout(11, "");
    EXPECT_FALSE(m_bar->IsControlVisible(2220));
}

TEST_F(ReadoutsTest, FormulaButtonsOpenTheirFormulasInAPopUp)
{
    m_bar->show();
    // Finds the real button by its tool tip, so that the test can click it as a user would;
    // returns null when no button has that tip.
    const auto buttonWithTip = [this](const char* tip) -> QPushButton* {
        for (QPushButton* b : m_bar->findChildren<QPushButton*>())
            if (b->toolTip() == tip)
                return b;
        return nullptr;
    };
    const struct {
        int number, button;
        const char* tip;
        const char* text;
    } cases[] = {{12, 2216, "Show red plane formula", "ch4 - ch5"},
                 {13, 2217, "Show green plane formula", "calib(2)"},
                 {14, 2218, "Show blue plane formula", "calib(1)"},
                 {15, 2219, "Show product formula", "ndvi"}};
    for (const auto& c : cases) {
        m_bar->SetReadout(c.number, c.text);
        QPushButton* button = buttonWithTip(c.tip);
        ASSERT_NE(button, nullptr) << c.tip;
        CFormulaDlg* formula = m_bar->GetFormulaWindow(c.button);
        ASSERT_NE(formula, nullptr);
        EXPECT_FALSE(formula->isVisible());
        button->click();
        // Opening moves the formula window into a pop-up, so the pop-up is found as its parent.
        auto* popup = qobject_cast<CPopup*>(formula->parentWidget());
        ASSERT_NE(popup, nullptr) << c.button;
        EXPECT_TRUE(popup->isVisible());
        EXPECT_EQ(formula->GetFormulaText(), c.text);
        // Under the button, ending at its right edge.
        const QRect at = popup->geometry();
        const QPoint corner = button->mapToGlobal(QPoint(button->width(), button->height()));
        // QRect::right() is the last pixel inside: a pop-up at 100 with width 200 gives 299, and
        // adding 1 gives the edge at 300.
        EXPECT_EQ(at.right() + 1, corner.x()) << c.button;
        EXPECT_EQ(at.top(), corner.y()) << c.button;
        // An emptied read-out closes the pop-up with the button.
        m_bar->SetReadout(c.number, "");
        QCoreApplication::processEvents();
        EXPECT_FALSE(formula->isVisible());
        // Only the address is compared; the pop-up may already be deleted here and must not be
        // dereferenced.
        EXPECT_NE(qobject_cast<CPopup*>(formula->parentWidget()), popup);
    }
    // Reset closes a shown formula too.
    m_bar->SetReadout(15, "ndvi");
    buttonWithTip("Show product formula")->click();
    ASSERT_TRUE(m_bar->GetFormulaWindow(2219)->isVisible());
    m_bar->ResetReadouts();
    // No events are processed in between, so the reset itself has to hide the window.
    EXPECT_FALSE(m_bar->GetFormulaWindow(2219)->isVisible());
    EXPECT_EQ(m_bar->GetFormulaWindow(2219)->GetFormulaText(), "");
}

TEST_F(ReadoutsTest, FormulaPopUpClosedByTheWindowManagerKeepsTheFormulaWindow)
{
    m_bar->show();
    m_bar->SetReadout(15, "ndvi");
    // A QPointer turns null when its object is deleted, so a lost formula window fails a check
    // instead of leaving a dangling pointer.
    QPointer<CFormulaDlg> formula = m_bar->GetFormulaWindow(2219);
    ASSERT_TRUE(formula);
    QPushButton* button = nullptr;
    for (QPushButton* b : m_bar->findChildren<QPushButton*>())
        if (b->toolTip() == "Show product formula")
            button = b;
    ASSERT_NE(button, nullptr);
    // The second round shows that the button can open the same formula window again after such a
    // close.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        button->click();
        QPointer<CPopup> popup = qobject_cast<CPopup*>(formula->parentWidget());
        ASSERT_TRUE(popup);
        ASSERT_TRUE(popup->windowHandle());
        // Closes the native window rather than calling the bar, so the bar has no chance to take
        // its formula window back beforehand.
        popup->windowHandle()->close();
        // No event loop runs here, so the pop-up's deferred deletion would stay queued unless it
        // is sent explicitly.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(popup.isNull());
        ASSERT_TRUE(formula) << "the pop-up took the bar's formula window with it";
        EXPECT_EQ(formula->parentWidget(), m_bar.get());
        EXPECT_FALSE(formula->isVisible());
        EXPECT_EQ(formula->GetFormulaText(), "ndvi");
    }
    // The bar going afterwards deletes its formula window once.
    m_bar.reset();
    EXPECT_TRUE(formula.isNull());
}

TEST_F(ReadoutsTest, GuideButtonOpensALocalDocumentOrAWebPage)
{
    UrlCatcher catcher;
    for (const char* s : {"http", "https", "file"})
        QDesktopServices::setUrlHandler(s, &catcher, "open");
    QPushButton* guide = nullptr;
    for (QPushButton* b : m_bar->findChildren<QPushButton*>())
        if (b->toolTip() == "Show interpretation guide")
            guide = b;
    ASSERT_NE(guide, nullptr);

    // The file has to exist: the ".missing" case shows that a path without a file opens nothing.
    const std::string pdf = testutil::MakeTempDir("guide") + "/ndvi.pdf";
    testutil::WriteFileText(pdf, "%PDF-1.4\n");
    const struct {
        std::string path;
        std::string want; // empty: nothing is opened
    } cases[] = {
        {pdf, QUrl::fromLocalFile(QString::fromStdString(pdf)).toString().toStdString()},
        {"https://guides.example.org/ndvi.html", "https://guides.example.org/ndvi.html"},
        {pdf + ".missing", ""},
        {"javascript://alert(1)", ""},
    };
    for (const auto& c : cases) {
        catcher.urls.clear();
        m_bar->SetReadout(11, c.path);
        guide->click();
        if (c.want.empty()) {
            EXPECT_TRUE(catcher.urls.empty()) << c.path;
        } else {
            ASSERT_EQ(catcher.urls.size(), 1) << c.path;
            EXPECT_EQ(catcher.urls[0].toString().toStdString(), c.want);
        }
    }
    // The handlers hold for the whole process, so they are removed before the catcher goes and
    // later tests run.
    for (const char* s : {"http", "https", "file"})
        QDesktopServices::unsetUrlHandler(s);
}

TEST_F(ReadoutsTest, SourceRowsAndReset)
{
    m_bar->show();
    FakeView view;
    view.plane = 1;
    m_bar->SetReadoutSource(true, true, &view);
    EXPECT_FALSE(m_bar->IsControlVisible(CReadoutsDialogBar::kPlanes));
    for (int id : {1245, 1241, 1242, 1243})
        EXPECT_TRUE(m_bar->IsControlVisible(id)) << id;
    EXPECT_TRUE(m_bar->IsControlVisible(1720));
    EXPECT_TRUE(m_bar->findChild<QRadioButton*>("1242")->isChecked());
    // QPixmap has no comparison of its own, so the pictures are compared as images.
    const auto shows = [this](int id, CReadoutsDialogBar::Symbol symbol) {
        return m_bar->GetPlaneSymbol(id).toImage() == CReadoutsDialogBar::SymbolPicture(symbol).toImage();
    };
    EXPECT_TRUE(shows(1276, CReadoutsDialogBar::Symbol::rgb));
    EXPECT_TRUE(shows(1277, CReadoutsDialogBar::Symbol::red));
    EXPECT_TRUE(shows(1278, CReadoutsDialogBar::Symbol::green));
    EXPECT_TRUE(shows(1279, CReadoutsDialogBar::Symbol::blue));
    m_bar->ResetReadouts();
    EXPECT_TRUE(m_bar->IsControlVisible(CReadoutsDialogBar::kPlanes));
    for (int id : {1245, 1241, 1242, 1243})
        EXPECT_FALSE(m_bar->IsControlVisible(id)) << id;
    // A single-plane source shows the grey row only.
    m_bar->SetReadoutSource(false, true, &view);
    // Row 1241 serves both kinds of source: it is the grey row of a single plane and the red row
    // of an RGB source, so its symbol has to change with the source.
    EXPECT_TRUE(m_bar->IsControlVisible(1241));
    EXPECT_TRUE(m_bar->IsControlVisible(1727));
    EXPECT_FALSE(m_bar->IsControlVisible(1242));
    EXPECT_TRUE(shows(1277, CReadoutsDialogBar::Symbol::grey));
    EXPECT_FALSE(shows(1277, CReadoutsDialogBar::Symbol::red));
    // An RGB source after it shows the red symbol on that row again.
    FakeView rgb;
    m_bar->SetReadoutSource(true, true, &rgb);
    EXPECT_TRUE(shows(1277, CReadoutsDialogBar::Symbol::red));
}

// An animation's planes are shown as an image's are, but cannot be chosen;
// an image view taking over the bar forgets the animation.
TEST_F(ReadoutsTest, AnimationSourceShowsItsPlanesDisabled)
{
    m_bar->show();
    struct Animation : CAnimationPlaneSource {
        int GetDisplayedPlane() const override { return 2; }
    } animation;
    m_bar->SetReadoutSource(true, false, &animation);
    EXPECT_EQ(m_bar->GetAnimationReadoutSource(), &animation);
    EXPECT_EQ(m_bar->GetReadoutSource(), nullptr);
    EXPECT_FALSE(m_bar->IsControlVisible(CReadoutsDialogBar::kPlanes));
    for (int id : {1245, 1241, 1242, 1243, 1725, 1723, 1720, 1718}) {
        EXPECT_TRUE(m_bar->IsControlVisible(id)) << id;
        // Some of these numbers are not radio buttons; for those the lookup gives null and only
        // visibility is checked.
        if (auto* radio = m_bar->findChild<QRadioButton*>(QString::number(id))) {
            EXPECT_FALSE(radio->isEnabled()) << id;
        }
    }
    EXPECT_TRUE(m_bar->findChild<QRadioButton*>("1243")->isChecked());
    m_bar->OnPlaneButton(1241); // no image view: nothing to change
    EXPECT_TRUE(m_bar->findChild<QRadioButton*>("1243")->isChecked());
    FakeView view;
    m_bar->SetReadoutSource(false, true, &view);
    EXPECT_EQ(m_bar->GetAnimationReadoutSource(), nullptr);
    EXPECT_EQ(m_bar->GetReadoutSource(), &view);
    m_bar->SetReadoutSource(true, false, &animation);
    m_bar->ResetReadouts();
    EXPECT_EQ(m_bar->GetAnimationReadoutSource(), nullptr);
}

TEST_F(ReadoutsTest, PlaneButtonsChangeTheViewsPlane)
{
    m_bar->show();
    auto radio = [&](int id) { return m_bar->findChild<QRadioButton*>(QString::number(id)); };
    FakeView view;
    m_bar->OnPlaneButton(1242); // no view yet: nothing happens
    m_bar->SetReadoutSource(true, true, &view);
    ASSERT_TRUE(radio(1241)->isChecked());

    radio(1243)->click();
    EXPECT_EQ(view.plane, 2);
    EXPECT_EQ(view.modified, 1);
    EXPECT_EQ(view.rebuilt, 1);
    ASSERT_EQ(view.asked.size(), 1u);
    EXPECT_EQ(view.asked[0], "Changing the displayed plane");

    radio(1245)->click();
    EXPECT_EQ(view.plane, 3);
    // The same plane again rebuilds without marking the document changed.
    m_bar->OnPlaneButton(1245);
    // Three choices so far, 1243, 1245 and 1245 again: two changed the plane, all three rebuilt
    // the view.
    EXPECT_EQ(view.modified, 2);
    EXPECT_EQ(view.rebuilt, 3);
    m_bar->OnPlaneButton(1196); // not a plane button
    // The repeated choice asked about the mask too, which makes three; the number that is no plane
    // button added none.
    EXPECT_EQ(view.asked.size(), 3u);

    // Refused because of a mask: the radios go back to the document's plane.
    view.allow = false;
    // Qt checks the clicked radio button by itself before the view refuses, so the bar has to set
    // the buttons back.
    radio(1242)->click();
    EXPECT_EQ(view.plane, 3);
    EXPECT_TRUE(radio(1245)->isChecked());
    EXPECT_FALSE(radio(1242)->isChecked());
    EXPECT_EQ(view.rebuilt, 3);

    // After a reset the bar forgets the view.
    view.allow = true;
    m_bar->ResetReadouts();
    // The view would now allow the change, so a plane still at 3 shows that the bar no longer
    // reaches it.
    m_bar->OnPlaneButton(1241);
    EXPECT_EQ(view.plane, 3);
}

} // namespace

#include "ReadoutsTest.moc"
