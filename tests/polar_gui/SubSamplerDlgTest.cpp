// The HRPT sub-sampler dialog on archived synthetic passes: the pass list and
// its times, previews that cannot be used, the 8-bit limits and histogram,
// creating images from an area at a factor, and saving them as documents.
#include "SubSamplerFixture.h"
#include "common/WhenModal.h"
#include "controls/GraphControl.h"
#include "core/DateTimeTexts.h"
#include "core/Registry.h"
#include "documents/ImageDefinition.h"
#include "documents/ImageTile.h"
#include "documents/TiledImage.h"
#include "fixtures/LegacySetFixture.h"
#include "platform/base/FileSystem.h"
#include "polar/LegacyImporter.h"
#include "polar/PolarOrbiterFile.h"
#include "shell/ScreenshotCompare.h"
#include "views/OstrelImageControl.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using subtest::Preview;

// Drives the sub-sampler dialog through its methods and widgets on synthetic passes, and compares
// what it shows and creates with values known from the generator. SetUp clears the registry and
// fills a new folder for each test, so stored choices do not carry over. A typical test opens the
// dialog, selects a pass, marks an area and creates an image, in that order, because each step
// builds on the one before. ExpectScene then checks the created image on a grid of pixels, with
// PlanesOf supplying the channels and limits the dialog holds. Replies to message boxes are queued
// in the recorder before the action that raises them.
class SubSamplerDlgTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        shelltest::App();
        shelltest::ClearRegistry();
        folder = testutil::MakeTempDir("passes");
        // Three passes, listed oldest first; the middle one can be sub-sampled.
        early = subtest::WritePass(folder, 75, 34212000, Preview::cartographic);
        middle = subtest::WritePass(folder, 76, 36000000, Preview::track, {100, 101, 102});
        late = subtest::WritePass(folder, 77, 29730000, Preview::damaged);
    }

    // Returns with the first list already filled. The latest pass is then chosen, and its preview
    // is damaged, so tests that need a usable one call SelectPass next.
    std::unique_ptr<CHRPTSubSamplerDlg> OpenDialog()
    {
        auto d = std::make_unique<CHRPTSubSamplerDlg>();
        subtest::Open(*d, folder);
        return d;
    }

    // Setting the index from code does not emit the combo box's activated signal, so the handler
    // is called directly.
    void SelectPass(CPolarOrbiterSubSamplerDlg& d, int index)
    {
        d.GetPassCombo()->setCurrentIndex(index);
        d.OnPassSelected();
    }

    shelltest::BoxRecorder boxes;
    std::string folder;
    subtest::ArchivedPass early, middle, late;
};

// Passes are identified by their index in the list, which runs from oldest to latest. Day 75 of
// the leap year 2024 is March 15, and 34212000 ms after midnight is 09:30:12.
TEST_F(SubSamplerDlgTest, PassesListedByDateAndTimeWithTheLatestChosen)
{
    auto d = OpenDialog();
    EXPECT_EQ(d->windowTitle().toStdString(), "HRPT sub-sampler");
    QComboBox* combo = d->GetPassCombo();
    ASSERT_EQ(combo->count(), 3);
    EXPECT_EQ(combo->itemText(0).toStdString(), "Friday, March 15, 2024\t09:30:12");
    EXPECT_EQ(combo->itemText(1).toStdString(), "Saturday, March 16, 2024\t10:00:00");
    EXPECT_EQ(combo->itemText(2).toStdString(), "Sunday, March 17, 2024\t08:15:30");
    // The latest pass has a damaged preview.
    EXPECT_EQ(combo->currentIndex(), 2);
    EXPECT_EQ(d->GetPassText(), "Invalid image");
    EXPECT_FALSE(d->GetCreateButton()->isEnabled());

    SelectPass(*d, 1);
    ASSERT_TRUE(d->IsPassLoaded());
    // The direction text is taken from the loaded file rather than written out here, because it
    // follows from the pass and not from a value set in this test.
    const std::string direction = CPolarOrbiterFile::FormatDirection(
        dynamic_cast<CPolarOrbiterFile*>(d->GetPassFiles()->front().get())->GetPassDirection(), false);
    EXPECT_EQ(d->GetPassText(), "NOAA 15, " + direction + ", 360 lines");
    EXPECT_EQ(d->GetSatelliteName(), "NOAA 15");
    EXPECT_EQ(d->GetPassStart().GetTime(), middle.pass.passStart);

    // A refresh keeps the chosen pass, also when a newer one arrived.
    subtest::WritePass(folder, 78, 1000, Preview::none);
    // With true the current choice is kept: the new pass of day 78 is added at the end, so the
    // middle pass stays at index 1.
    d->Refresh(true);
    EXPECT_EQ(combo->count(), 4);
    EXPECT_EQ(combo->currentIndex(), 1);
    EXPECT_TRUE(d->IsPassLoaded());
    // With false the choice moves to the latest pass, now index 3. It has no preview at all, and
    // that gives the same text as a damaged one.
    d->Refresh(false);
    EXPECT_EQ(combo->currentIndex(), 3);
    EXPECT_EQ(d->GetPassText(), "Invalid image");

    // A folder without passes.
    d->SetFolder(testutil::MakeTempDir("empty"));
    // Asking to keep the choice has nothing to hold on to here, as the new folder contains no
    // pass.
    d->Refresh(true);
    EXPECT_EQ(combo->count(), 0);
    EXPECT_EQ(d->GetPassText(), "No images found");
    EXPECT_FALSE(combo->isEnabled());
}

// Both failures show up only when the image is created. Until then the pass loads and its area can
// be selected as usual, so each case goes through OnSelectAll first.
TEST_F(SubSamplerDlgTest, WrongNavigationAndVanishedRawFileAreExplainedAndTheDialogStaysUsable)
{
    auto d = OpenDialog();
    SelectPass(*d, 0); // a preview with a map navigation, not a satellite track
    ASSERT_TRUE(d->IsPassLoaded());
    d->OnSelectAll();
    ASSERT_TRUE(d->GetCreateButton()->isEnabled());
    d->OnCreateImage();
    EXPECT_FALSE(d->IsCreated());
    ASSERT_FALSE(boxes.boxes.empty());
    EXPECT_NE(boxes.boxes.back().text.find("no satellite-track navigation"), std::string::npos);

    SelectPass(*d, 1);
    // The raw file is removed after the pass was loaded, so the preview is still on show and it is
    // OnCreateImage that meets the missing file.
    ASSERT_TRUE(std::remove(middle.pass.rawPath.c_str()) == 0);
    d->OnSelectAll();
    d->OnCreateImage();
    EXPECT_FALSE(d->IsCreated());
    EXPECT_NE(boxes.boxes.back().text.find("could not be opened"), std::string::npos) << boxes.boxes.back().text;
    // Nothing was created, so there is nothing to save, but the selection still stands and
    // creating can be tried again.
    EXPECT_FALSE(d->GetSaveButton()->isEnabled());
    EXPECT_TRUE(d->GetCreateButton()->isEnabled());
}

// Of the limit fields read here, 0 is the minimum, 2 the maximum and 4 the divisor. The automatic
// and the manual limits are two separate sets, and the check box chooses which one is in force.
TEST_F(SubSamplerDlgTest, LimitsFollowAutomaticManualAndTheDraggedSliders)
{
    auto d = OpenDialog();
    SelectPass(*d, 1);
    ASSERT_TRUE(d->IsPassLoaded());
    // Single plane on the grey row.
    auto* single = d->findChildren<QRadioButton*>().at(0);
    single->click();
    TChannelLimits automatic;
    // Kept as the baseline: after the manual limits have been changed, the automatic minimum must
    // return to this value.
    ASSERT_TRUE(d->GetChannelLimits(0, &automatic));
    EXPECT_EQ(d->GetLimitText(0, 0), std::to_string(automatic.minimum));
    EXPECT_EQ(d->GetLimitText(0, 4), std::to_string(automatic.divisor));
    EXPECT_EQ(automatic.divisor, LimitDivisor(automatic.minimum, automatic.maximum));
    EXPECT_EQ(d->GetHistogramControl()->GetTitle(), "Histogram for channel 1");

    QCheckBox* automaticBox = nullptr;
    for (QCheckBox* box : d->findChildren<QCheckBox*>())
        if (box->text() == "Automatic")
            automaticBox = box;
    ASSERT_NE(automaticBox, nullptr);
    automaticBox->click(); // manual limits: the whole histogram
    EXPECT_EQ(d->GetLimitText(0, 0), "0");
    EXPECT_EQ(d->GetLimitText(0, 2), "1023");
    // Over the full range a divisor of 4 brings the highest count, 1023, down to 255, which fits 8
    // bits.
    EXPECT_EQ(d->GetLimitText(0, 4), "4");
    // "Min" dragged above "Max" takes "Max" along.
    d->GetSliderEdit(false)->setText("600");
    // The maximum was set to 600 just before, and the minimum now passes it, so both end at 700.
    // The range is then empty, and the divisor is 1 rather than 0.
    d->GetSliderEdit(true)->setText("700");
    EXPECT_EQ(d->GetLimitText(0, 0), "700");
    EXPECT_EQ(d->GetLimitText(0, 2), "700");
    EXPECT_EQ(d->GetLimitText(0, 4), "1");
    automaticBox->click(); // the automatic set comes back unchanged
    EXPECT_EQ(d->GetLimitText(0, 0), std::to_string(automatic.minimum));
    // The manual set was remembered while the automatic one was in force, so 700 returns and not
    // the initial 0.
    automaticBox->click();
    EXPECT_EQ(d->GetLimitText(0, 0), "700");
}

// The values must be in the registry before the dialog is opened, since it takes its choices from
// there.
TEST_F(SubSamplerDlgTest, StoredChoicesAreReadAndAChannelBeyondTheListShowsNothing)
{
    const std::string key = "Software\\Brellin\\Zelk\\Sticky things\\HRPT";
    const uint32_t grey = 9, multi = 0;
    const std::string factor = "0.5";
    ASSERT_EQ(WriteRegistryDword(plat::HKEY_CURRENT_USER, key, "Grey channel", &grey), 0);
    ASSERT_EQ(WriteRegistryDword(plat::HKEY_CURRENT_USER, key, "Multi-plane", &multi), 0);
    ASSERT_EQ(WriteRegistryString(plat::HKEY_CURRENT_USER, key, "Sub-sample", &factor), 0);
    auto d = OpenDialog();
    SelectPass(*d, 1);
    // The stored factor of 0.5 is not taken over; the dialog works at 1.0 instead.
    EXPECT_DOUBLE_EQ(d->GetFactor(), 1.0);
    // Channel 9 is not in the pass's list, so there are no limits to show and each of the five
    // fields stays blank instead of holding values of another channel.
    for (int field = 0; field < 5; ++field)
        EXPECT_EQ(d->GetLimitText(0, field), "") << field;
    EXPECT_EQ(d->GetHistogramControl()->GetTitle(), "");

    // The argument is in tenths, so 25 means a factor of 2.5.
    d->OnFactorChanged(25);
    EXPECT_DOUBLE_EQ(d->GetFactor(), 2.5);
    // No image has been created, so closing raises no question about saving. The single-plane
    // choice must still be stored afterwards.
    d->OnCancel();
    CPolarOrbiterSubSamplerDlgSettings stored;
    ASSERT_TRUE(stored.ReadRegistry(plat::HKEY_CURRENT_USER, key, true));
    EXPECT_EQ(stored.m_multiPlane, 0u);
}

// Checks a created image against the scene and the pass navigation: each
// output pixel holds the count at the raw column and line the image's own
// navigation gives for it, reduced to 8 bits, and lies where the pass
// navigation puts that raw pixel.
void ExpectScene(CTiledImage& image, CNavigation& navigation, CNavigation& pass, const subtest::ArchivedPass& p,
                 const TPlaneChoice& planes)
{
    // A failing ASSERT in this function leaves only this function, not the test that called it, so
    // a caller goes on with its own next statement.
    const std::vector<int>& missing = p.plan.missingLines;
    int checked = 0;
    // Steps of 5 lines and 11 columns keep the number of checks low while still reaching across
    // the whole image.
    for (int y = 0; y < image.GetHeight(); y += 5) {
        for (int x = 0; x < image.GetWidth(); x += 11) {
            // Holds the raw column first and the raw line second. HrptSceneCount below takes them
            // the other way round, line before column.
            int raw[2];
            ASSERT_TRUE(navigation.ImageToRaw(x, y, raw));
            double lat = 0, lon = 0, passLat = 0, passLon = 0;
            ASSERT_TRUE(navigation.ImageToLatLon(x, y, &lat, &lon)) << x << "," << y;
            ASSERT_TRUE(pass.RawToLatLon(raw[0], raw[1], &passLat, &passLon));
            ASSERT_NEAR(lat, passLat, 1e-9);
            ASSERT_NEAR(lon, passLon, 1e-9);
            // Missing lines are skipped only after the position checks, so the navigation is still
            // verified there while the pixel values are not.
            if (std::find(missing.begin(), missing.end(), raw[1]) != missing.end())
                continue;
            auto count = [&](int channel, TPlaneReduction r) {
                return ReduceCount(fixtures::HrptSceneCount(raw[1], raw[0], channel, p.plan), r);
            };
            const CImageTile* tile = image.GetTile(image.GetTileIndexAt(x, y));
            ASSERT_TRUE(tile);
            ++checked;
            if (!planes.multiPlane) {
                ASSERT_EQ(tile->GetPixel8(x, y), count(planes.grey, planes.greyReduction)) << x << "," << y;
                continue;
            }
            const uint32_t px = tile->GetPixel32(x, y);
            // A 32-bit pixel holds blue in its lowest byte, then green, then red.
            ASSERT_EQ(px & 0xFF, count(planes.blue, planes.blueReduction)) << x << "," << y;
            ASSERT_EQ((px >> 8) & 0xFF, count(planes.green, planes.greenReduction));
            ASSERT_EQ((px >> 16) & 0xFF, count(planes.red, planes.redReduction));
        }
    }
    // Guards against a run that proves nothing, for example when the image is tiny or nearly every
    // sampled line is a missing one.
    EXPECT_GT(checked, 20);
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. If the channel has
// no limits, the test is marked as failed and execution continues.
TPlaneReduction ReductionOfChannel(const CPolarOrbiterSubSamplerDlg& d, int channel)
{
    TChannelLimits l;
    EXPECT_TRUE(d.GetChannelLimits(channel, &l));
    return ReductionOf(l);
}

// Reads the dialog's present settings and limits, so call it before they change from those the
// image was created with. Reductions are looked up for the grey and the colour channels alike,
// whatever multi says, so each of these channels needs limits.
TPlaneChoice PlanesOf(const CPolarOrbiterSubSamplerDlg& d, bool multi)
{
    TPlaneChoice planes;
    planes.multiPlane = multi;
    planes.grey = d.GetSettings().m_greyChannel;
    planes.red = d.GetSettings().m_redChannel;
    planes.green = d.GetSettings().m_greenChannel;
    planes.blue = d.GetSettings().m_blueChannel;
    planes.greyReduction = ReductionOfChannel(d, planes.grey);
    planes.redReduction = ReductionOfChannel(d, planes.red);
    planes.greenReduction = ReductionOfChannel(d, planes.green);
    planes.blueReduction = ReductionOfChannel(d, planes.blue);
    return planes;
}

// The four cases cover both plane modes, factors 1 and 3, and both pass directions, without
// running every combination.
TEST_F(SubSamplerDlgTest, CreatedImagesHoldTheReducedCountsOfTheChosenArea)
{
    struct {
        bool multi;
        int tenths;
        bool northbound;
    } cases[] = {{false, 10, false}, {true, 30, false}, {false, 30, true}, {true, 10, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.multi << " " << c.tenths << " " << c.northbound);
        // Each case gets its own folder, so the pass it writes is the only one in the list and has
        // index 0.
        const std::string own = testutil::MakeTempDir("own");
        const subtest::ArchivedPass p =
            subtest::WritePass(own, 76, 36000000, c.northbound ? Preview::northbound : Preview::track, {100, 101, 102});
        auto d = std::make_unique<CHRPTSubSamplerDlg>();
        subtest::Open(*d, own);
        SelectPass(*d, 0);
        ASSERT_TRUE(d->IsPassLoaded());
        // A northbound pass is shown with its lines reversed, so the top of the preview is the end
        // of the pass.
        EXPECT_EQ(d->GetPreviewNavigation()->IsLineReversed(), c.northbound);
        d->findChildren<QRadioButton*>().at(c.multi ? 1 : 0)->click();
        d->OnFactorChanged(c.tenths);
        // Preview pixels 20..120 across and 10..60 down (a preview pixel is 4 raw ones).
        d->GetPreview()->SetSelectionRect(20, 10, 120, 60, false);
        // The selection was set from code, so the dialog is told about it explicitly before its
        // size texts are read.
        d->OnSelectionChanged();
        const double f = c.tenths / 10.0;
        // Each edge is divided and truncated separately, and only then subtracted. At factor 3 the
        // edges 480 and 80 become 160 and 26, giving 134, whereas 400 / 3 would truncate to 133.
        EXPECT_EQ(d->GetSizeText(true), std::to_string(int(120 * 4 / f) - int(20 * 4 / f)));
        ASSERT_TRUE(d->GetCreateButton()->isEnabled());
        d->OnCreateImage();
        ASSERT_TRUE(d->IsCreated());
        CTiledImage* image = d->GetCreatedImageControl()->GetSourceImage();
        ASSERT_NE(image, nullptr);
        const TSubSampleArea& area = d->GetArea();
        // The area is the selection's raw pixels, its left not beyond its right
        // and its top not beyond its bottom, also when drawn upside down.
        const bool mirrored = d->GetPreviewNavigation()->IsColumnReversed();
        // Preview columns 20 to 120 are raw columns 80 to 480. In a mirrored preview they count
        // from the other side, so the left edge is 2048 - 480 = 1568.
        EXPECT_NEAR(area.left, mirrored ? 2048 - 480 : 80, 3);
        EXPECT_NEAR(area.right - area.left, 400, 4);
        EXPECT_NEAR(area.bottom - area.top, 200, 4);
        // The selection starts 10 preview lines, or 40 raw lines, from the top. With reversed
        // lines that is 40 from the end of the 360, so the area's bottom is near 320.
        if (c.northbound)
            EXPECT_NEAR(area.bottom, 360 - 40, 4);
        else
            EXPECT_NEAR(area.top, 40, 4);
        EXPECT_EQ(image->GetWidth(), area.GetWidth());
        EXPECT_EQ(image->GetHeight(), area.GetHeight());
        EXPECT_EQ(image->GetBitsPerPixel(), c.multi ? 32 : 8);
        ExpectScene(*image, *d->GetOutputNavigation(), *d->GetPreviewNavigation(), p, PlanesOf(*d, c.multi));
        d->ClearCreatedImage();
        d->DestroyWindow();
    }
}

// Choosing another pass while the created image is unsaved asks first: Cancel
// puts the shown pass back and keeps the image, No goes on to the chosen pass.
TEST_F(SubSamplerDlgTest, ChoosingAnotherPassAsksAboutTheUnsavedImage)
{
    auto d = OpenDialog();
    SelectPass(*d, 1);
    ASSERT_TRUE(d->IsPassLoaded());
    d->OnSelectAll();
    d->OnCreateImage();
    ASSERT_TRUE(d->IsCreated());
    QComboBox* combo = d->GetPassCombo();
    const std::string question = "The current image has not yet been saved.\n\nDo you want to save it now?";

    // The reply is queued first because the question is raised and answered while the key click is
    // still being handled. A real key press is used so that the combo box reacts as it does to a
    // user.
    boxes.replies = {static_cast<int>(plat::IDCANCEL)};
    QTest::keyClick(combo, Qt::Key_Up); // the pass before
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, question);
    // The key press had already moved the list to index 0, so Cancel has to set it back to the
    // pass that is still shown.
    EXPECT_EQ(combo->currentIndex(), 1);
    EXPECT_TRUE(d->IsCreated());
    EXPECT_EQ(d->GetPassStart().GetTime(), middle.pass.passStart);

    boxes.replies = {static_cast<int>(plat::IDNO)};
    QTest::keyClick(combo, Qt::Key_Up);
    // Only a lower bound is checked, with the question required as the second box.
    ASSERT_GE(boxes.boxes.size(), 2u);
    EXPECT_EQ(boxes.boxes[1].text, question);
    EXPECT_EQ(combo->currentIndex(), 0);
    EXPECT_FALSE(d->IsCreated());
    EXPECT_NE(d->GetPassStart().GetTime(), middle.pass.passStart);
    d->DestroyWindow();
}

// A pass of the earlier product's shorter frames, imported into the archive,
// is listed and sub-sampled like any HRPT pass.
TEST_F(SubSamplerDlgTest, LegacyPassIsListedAndSubSampled)
{
    const std::string root = testutil::MakeTempDir("legacy");
    fixtures::SetPlan set;
    set.folder = root + "/in/Arch01";
    set.lines = 60;
    fixtures::WriteSet(set);
    CLegacyImporter importer;
    importer.m_settings.m_inputPath = root + "/in";
    importer.m_settings.m_outputPath = root + "/out";
    importer.m_settings.m_outputToOtherPath = true;
    importer.Refresh();
    ASSERT_EQ(importer.GetSourceList().size(), 1u);
    ASSERT_TRUE(importer.RunImport({0}));

    // Only the plan is filled in, since that is the part of the pass ExpectScene reads.
    subtest::ArchivedPass p; // the frames the set was cut from
    p.plan.lines = set.lines;
    for (const bool multi : {false, true}) {
        SCOPED_TRACE(multi);
        auto d = std::make_unique<CHRPTSubSamplerDlg>();
        subtest::Open(*d, root + "/out/Arch01");
        ASSERT_EQ(d->GetPassCombo()->count(), 1);
        ASSERT_TRUE(d->IsPassLoaded()) << d->GetPassText();
        // Searching backwards from position 0 can match only at the start, so this tests that the
        // text begins with the satellite name.
        EXPECT_EQ(d->GetPassText().rfind("NOAA 15, ", 0), 0u) << d->GetPassText();
        d->findChildren<QRadioButton*>().at(multi ? 1 : 0)->click();
        d->OnSelectAll();
        d->OnCreateImage();
        ASSERT_TRUE(d->IsCreated());
        CTiledImage* image = d->GetCreatedImageControl()->GetSourceImage();
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->GetWidth(), 2048);
        EXPECT_EQ(image->GetHeight(), set.lines);
        ExpectScene(*image, *d->GetOutputNavigation(), *d->GetPreviewNavigation(), p, PlanesOf(*d, multi));
        d->ClearCreatedImage();
        d->DestroyWindow();
    }
}

// A new user's first image: the stored plane choice is on show, choosing a
// histogram row keeps it, and every area dragged on the preview shows its
// size and can be created.
TEST_F(SubSamplerDlgTest, AFreshDialogKeepsItsPlaneChoiceAndSizesEveryDraggedArea)
{
    auto d = OpenDialog();
    SelectPass(*d, 1);
    ASSERT_TRUE(d->IsPassLoaded());
    QRadioButton* single = nullptr;
    QRadioButton* multi = nullptr;
    // The buttons are found by their text, because the histogram rows are radio buttons too and
    // have none.
    for (QRadioButton* b : d->findChildren<QRadioButton*>()) {
        if (b->text() == "Single plane")
            single = b;
        if (b->text() == "Multi-plane")
            multi = b;
    }
    ASSERT_TRUE(single && multi);
    EXPECT_TRUE(multi->isChecked());
    EXPECT_FALSE(single->isChecked());
    // The histogram rows are radio buttons in the same box.
    for (QRadioButton* b : d->findChildren<QRadioButton*>())
        if (b->text().isEmpty() && b->isEnabled() && !b->isChecked()) {
            b->click();
            break;
        }
    // Radio buttons with the same parent exclude each other by default, so without separate groups
    // the click on a histogram row would have cleared this choice.
    EXPECT_TRUE(multi->isChecked());

    COSTRELImageControl* preview = d->GetPreview();
    // Takes image pixels and converts them to widget coordinates. The button argument is the one
    // that changed, and buttons is the set still held, so a move has no button and a release has
    // an empty set.
    const auto mouse = [&](QEvent::Type type, int x, int y, Qt::MouseButton button, Qt::MouseButtons buttons) {
        const TImagePoint p = preview->ImageToClient(x, y, false, false);
        const QPointF local(p.x, p.y);
        QMouseEvent e(type, local, preview->mapToGlobal(local), button, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(preview, &e);
    };
    const auto drag = [&](int x1, int y1, int x2, int y2) {
        mouse(QEvent::MouseButtonPress, x1, y1, Qt::LeftButton, Qt::LeftButton);
        // An intermediate move makes the gesture a continuous drag rather than a jump from corner
        // to corner.
        mouse(QEvent::MouseMove, (x1 + x2) / 2, (y1 + y2) / 2, Qt::NoButton, Qt::LeftButton);
        mouse(QEvent::MouseMove, x2, y2, Qt::NoButton, Qt::LeftButton);
        mouse(QEvent::MouseButtonRelease, x2, y2, Qt::LeftButton, Qt::NoButton);
        subtest::Pump();
    };
    // A preview pixel is four raw pixels; at 1:1 an output pixel is a raw one.
    for (const auto& area : {std::array<int, 4>{20, 10, 120, 60}, std::array<int, 4>{30, 20, 70, 80}}) {
        drag(area[0], area[1], area[2], area[3]);
        // The expected size comes from the selection as the preview reports it, so rounding in the
        // coordinate conversion does not matter. A width of 100 must read as 400.
        const plat::WinRect r = preview->GetSelectionRect();
        ASSERT_GT(r.Width(), 20);
        ASSERT_GT(r.Height(), 20);
        EXPECT_EQ(d->GetSizeText(true), std::to_string(r.Width() * 4));
        EXPECT_EQ(d->GetSizeText(false), std::to_string(r.Height() * 4));
        EXPECT_TRUE(d->GetCreateButton()->isEnabled());
    }
    // Uses the area of the second drag, which replaced the first.
    d->GetCreateButton()->click();
    ASSERT_TRUE(d->IsCreated());
    CTiledImage* image = d->GetCreatedImageControl()->GetSourceImage();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(std::to_string(image->GetWidth()), d->GetSizeText(true));
    EXPECT_EQ(std::to_string(image->GetHeight()), d->GetSizeText(false));
    EXPECT_EQ(image->GetBitsPerPixel(), 32);
    d->ClearCreatedImage();
    d->DestroyWindow();
}

TEST_F(SubSamplerDlgTest, SavedDocumentReopensWithItsPixelsAndWithoutOverlaysWhenSwitchedOff)
{
    auto d = OpenDialog();
    SelectPass(*d, 1);
    d->findChildren<QRadioButton*>().at(0)->click();
    d->OnSelectAll();
    // Must be set before the image is created, because the created control is then expected to
    // carry no overlay.
    d->GetWorkingOverlays().m_enabled = false; // overlays switched off
    d->OnCreateImage();
    ASSERT_TRUE(d->IsCreated());
    EXPECT_EQ(d->GetCreatedImageControl()->GetMetafileOverlay(), nullptr);
    EXPECT_EQ(d->ProposedFileName(), "NOAA 15 1 2024-03-16 10-00-00");

    const std::string out = testutil::MakeTempDir("docs");
    const std::string path = out + "/" + d->ProposedFileName() + ".qim";
    // The document names its image data in a separate file, which is read from the same folder
    // below. No overlay file may appear beside it.
    ASSERT_TRUE(d->SaveImage(path));
    CImageDefinition reread;
    std::string why;
    ASSERT_TRUE(reread.ReadFromFile(path, false, &why)) << why;
    EXPECT_EQ(reread.DataFormat, 5);
    EXPECT_EQ(reread.SatelliteName, "NOAA 15");
    EXPECT_EQ(reread.AcquisitionTime, middle.pass.passStart);
    EXPECT_EQ(reread.Characteristics.BitsPerPixel, 8);
    EXPECT_TRUE(reread.OverlaysFile.empty());
    EXPECT_FALSE(plat::FileExists(out + "/" + d->ProposedFileName() + ".nmf"));
    CTiledImage data(out);
    ASSERT_TRUE(data.LoadFromFile(out + "/" + reread.DataImageFile));
    CTiledImage* shown = d->GetCreatedImageControl()->GetSourceImage();
    ASSERT_EQ(data.GetWidth(), shown->GetWidth());
    ASSERT_EQ(data.GetHeight(), shown->GetHeight());
    for (int y = 0; y < data.GetHeight(); y += 17)
        for (int x = 0; x < data.GetWidth(); x += 29)
            ASSERT_EQ(data.GetPixel8(x, y), shown->GetPixel8(x, y)) << x << "," << y;
    // The stored navigation, read back, still places every pixel on the pass.
    ASSERT_NE(reread.Navigation, nullptr);
    // The type must be the satellite-track one, as the position checks that follow rely on the
    // navigation that was read back and not on the dialog's own.
    EXPECT_EQ(reread.Navigation->GetType(), navSGP4);
    ExpectScene(data, *reread.Navigation, *d->GetPreviewNavigation(), middle, PlanesOf(*d, false));

    // Closing with an unsaved image asks first; Cancel keeps the dialog open.
    d->OnCreateImage();
    // The earlier image was saved, but the new one counts as unsaved, so closing has to ask again.
    ASSERT_TRUE(d->IsCreated());
    boxes.replies = {plat::IDCANCEL};
    // Comparing with the count before closing keeps the check independent of boxes raised earlier
    // in the test.
    const size_t before = boxes.boxes.size();
    d->OnCancel();
    ASSERT_EQ(boxes.boxes.size(), before + 1);
    EXPECT_EQ(boxes.boxes.back().text, "The current image has not yet been saved.\n\nDo you want to save it now?");
    EXPECT_TRUE(d->isVisible());
    EXPECT_TRUE(d->IsCreated());

    // Yes, then no save after all (the file dialog cancelled): the image is
    // still unsaved, so the dialog stays with it.
    bool sawFiles = false;
    // Set up before OnCancel, which does not return until the file dialog is closed. The flag
    // proves that the dialog really appeared.
    testutil::WhenModal<QFileDialog>([&](QFileDialog* files) {
        sawFiles = true;
        files->reject();
    });
    boxes.replies = {plat::IDYES};
    d->OnCancel();
    EXPECT_TRUE(sawFiles);
    EXPECT_TRUE(d->isVisible());
    EXPECT_TRUE(d->IsCreated());
    EXPECT_FALSE(d->IsSaved());
}

// Beside each channel list stands its plane's bitmap, no text: grey, red, green and blue.
TEST_F(SubSamplerDlgTest, ChannelListsHaveTheirPlaneBitmapsBeside)
{
    auto d = OpenDialog();
    QGridLayout* grid = nullptr;
    for (QGroupBox* box : d->findChildren<QGroupBox*>())
        if (box->title() == "Planes")
            grid = qobject_cast<QGridLayout*>(box->layout());
    ASSERT_NE(grid, nullptr);
    const QRgb colours[4] = {qRgb(160, 160, 160), qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255)};
    for (int row = 0; row < 4; ++row) {
        // The plane rows start at grid row 2, with the picture in column 0 and the list in column
        // 1.
        ASSERT_NE(grid->itemAtPosition(row + 2, 1), nullptr);
        EXPECT_NE(qobject_cast<QComboBox*>(grid->itemAtPosition(row + 2, 1)->widget()), nullptr) << row;
        auto* label = qobject_cast<QLabel*>(grid->itemAtPosition(row + 2, 0)->widget());
        ASSERT_NE(label, nullptr) << row;
        EXPECT_TRUE(label->text().isEmpty()) << row;
        const QImage bitmap = label->pixmap().toImage();
        ASSERT_FALSE(bitmap.isNull()) << row;
        // The centre pixel carries the plane's colour and the corner is black. The mask drops the
        // alpha byte from the comparison.
        EXPECT_EQ(bitmap.pixel(bitmap.width() / 2, bitmap.height() / 2) & 0xFFFFFF, colours[row] & 0xFFFFFF)
            << row;
        EXPECT_EQ(bitmap.pixel(0, 0) & 0xFFFFFF, 0u) << row;
    }
}

TEST_F(SubSamplerDlgTest, DialogWithALoadedPreviewLooksLikeItsReference)
{
    auto d = OpenDialog();
    SelectPass(*d, 1);
    ASSERT_TRUE(d->IsPassLoaded());
    d->findChildren<QRadioButton*>().at(1)->click();
    d->GetPreview()->SetSelectionRect(20, 10, 300, 70, false);
    d->OnSelectionChanged();
    // The size is fixed before the picture is taken, and pending layout and paint events are
    // handled first, so the shot can be compared with a stored one.
    d->resize(980, 700);
    subtest::Pump();
    const QImage shot = d->grab().toImage();
    shelltest::ExpectLooksLikeReference(shot, "subsampler-dialog.png");
    // Beside each channel list a picture of its colour.
    std::vector<std::string> pictured;
    for (const QLabel* label : d->findChildren<QLabel*>())
        if (!label->pixmap().isNull() && !label->accessibleName().isEmpty())
            pictured.push_back(label->accessibleName().toStdString());
    // Sorted because findChildren follows the widget tree and not the names.
    std::sort(pictured.begin(), pictured.end());
    EXPECT_EQ(pictured, (std::vector<std::string>{"Blue", "Green", "Grey", "Red"}));
}

} // namespace
