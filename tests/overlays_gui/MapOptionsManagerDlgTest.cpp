// The map options manager: choosing projections, the field checks, saving
// and deleting map options in the store.
#include "overlays/gui/MapOptionsManagerDlg.h"

#include "common/IconProbe.h"
#include "common/PreviewGestures.h"
#include "common/TestUtil.h"
#include "controls/ColourControls.h"
#include "controls/ResourceIcons.h"
#include "navigation/CartographicNavigation.h"
#include "navigation/Navigation.h"
#include "overlays/gui/OverlaysDlg.h"
#include "platform/base/FileSystem.h"
#include "platform/gui/Message.h"
#include "processing/ReprojectionDefinition.h"
#include "shell/ShellTestApp.h"
#include "views/OstrelImageControl.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <gtest/gtest.h>

namespace {

using P = CMapOptionParameters;

class MapOptionsManager : public testing::Test {
protected:
    void SetUp() override
    {
        shelltest::App();
        shelltest::ClearRegistry();
        // The path is needed before the wipe to know what to delete. It is asked for again
        // afterwards because remove_all deletes the folder itself along with its contents.
        folder = CMapOptionStore::GetFolder(std::string(), true);
        std::filesystem::remove_all(folder);
        folder = CMapOptionStore::GetFolder(std::string(), true);
    }
    // Takes a projection code, not a list row; ProjectionIndexOfCode does the translation. The
    // handler is called by hand so that the dialog acts on the new row as it would on a user's
    // pick.
    void ChooseProjection(CMapOptionsManagerDlg& d, int code)
    {
        d.ProjectionList()->setCurrentIndex(P::ProjectionIndexOfCode(code));
        d.OnProjectionChange();
    }
    // Setting the text moves no focus, so the check that follows leaving a field is started
    // directly. The check may correct the text, so read the field again afterwards instead of
    // assuming it holds what was typed.
    void Enter(CMapOptionsManagerDlg& d, P::Field field, const char* text)
    {
        d.Field(field)->setText(text);
        d.OnFieldLeft(field);
    }
    shelltest::BoxRecorder boxes;
    // Tests append file names directly, as in folder + "Europe.crd", so the path has to end with a
    // separator.
    std::string folder;
};

TEST(MapOptionsManagerSettings, KeyThatCannotBeOpenedChangesNothing)
{
    CMapOptionsManagerDlgSettings settings;
    // Setting 0 first makes a failed read that falls back to some other default show up in the
    // check below.
    settings.m_easyMode = 0;
    EXPECT_FALSE(settings.ReadRegistry(nullptr, "Software\\Brellin\\Zelk\\Sticky things\\Nowhere", true));
    EXPECT_EQ(settings.m_easyMode, 0);
}

// One dialog is carried through all the stages, so later checks rest on earlier input: projection
// 4, width 400 from the last table row and height 300 entered after it are what the saved file
// must hold.
TEST_F(MapOptionsManager, ProjectionsFieldsSaveAndDelete)
{
    CMapOptionsManagerDlg d;
    d.SetTemporaryFolder(testutil::MakeTempDir("tmp"));
    ASSERT_TRUE(d.Create());
    EXPECT_EQ(d.NameBox()->count(), 1); // only "(new)"
    d.CartographicButton()->click();

    ChooseProjection(d, 14); // orthographic: the sphere, no earth model choice
    EXPECT_EQ(d.m_definition.Navigation.m_spheroidCode, 19);
    EXPECT_FALSE(d.EarthModelList()->isEnabled());
    // Leaving the sphere-only projection must enable the earth model list again, and the latitude
    // caption follows the projection as well.
    ChooseProjection(d, 5);
    EXPECT_TRUE(d.EarthModelList()->isEnabled());
    EXPECT_EQ(d.LatitudeLabel()->text().toStdString(), "Truescale latitude:");

    // The latitude is typed under projection 5 and survives the switch to 4, where it fills both
    // parallels. The fields show degrees with four decimals, so 50 reads back as 50.0000.
    Enter(d, P::fieldLatitude, "50");
    ChooseProjection(d, 4); // Lambert conformal: both parallels on the origin latitude
    EXPECT_EQ(d.Field(P::fieldParallel1)->text().toStdString(), "50.0000");
    EXPECT_EQ(d.Field(P::fieldParallel2)->text().toStdString(), "50.0000");
    EXPECT_EQ(d.Field(P::fieldFalseNorthing)->text().toStdString(), "0.0000");

    // Input outside the range is replaced by the nearest limit: 10 becomes 16, 40000 becomes
    // 32000, 0.05 becomes 0.1 and 95 becomes 89.9. A null message marks input that is accepted
    // silently. The order matters, because the last row replaces the corrected width with a valid
    // 400.
    struct Entry {
        P::Field field;
        const char* typed;
        const char* shown;
        const char* message;
    } entries[] = {
        {P::fieldWidth, "10", "16", "The image width must be between 16 and 32000 pixels."},
        {P::fieldHeight, "40000", "32000", "The image height must be between 16 and 32000 pixels."},
        {P::fieldResolution, "0.05", "0.1000", "The image resolution must be between 0.1 and 30.0 kilometres."},
        {P::fieldLatitude, "95", "89.9000", "The latitude must be between -89.9 and 89.9 degrees."},
        {P::fieldWidth, "400", "400", nullptr},
    };
    for (const Entry& e : entries) {
        SCOPED_TRACE(e.typed);
        // Emptied for each row, so that a count of one means this row raised exactly one message.
        boxes.boxes.clear();
        Enter(d, e.field, e.typed);
        EXPECT_EQ(d.Field(e.field)->text().toStdString(), e.shown);
        if (e.message) {
            // This has to be an ASSERT, since the next line reads element 0.
            ASSERT_EQ(boxes.boxes.size(), 1u);
            EXPECT_EQ(boxes.boxes[0].text, e.message);
            EXPECT_EQ(d.Field(e.field)->selectedText().toStdString(), e.shown)
                << "the field's text is selected";
        } else {
            EXPECT_TRUE(boxes.boxes.empty());
        }
    }
    EXPECT_EQ(d.m_definition.Navigation.m_width, 400);
    // The corrected value reaches the definition too, not just the field: 40000 was typed and
    // 32000 is stored.
    EXPECT_EQ(d.m_definition.Navigation.m_height, 32000);
    Enter(d, P::fieldHeight, "300");
    // An accepted edit leaves the options both unsaved and unapplied, and the hint icon shows
    // while that lasts.
    EXPECT_FALSE(d.m_saved);
    EXPECT_TRUE(d.ApplyButton()->isEnabled());
    EXPECT_FALSE(d.HintIcon()->isHidden());

    // Saving applies first and writes the definition and its overlays.
    boxes.boxes.clear();
    d.NameBox()->setEditText("Europe");
    // Apply has not been pressed since the height changed to 300, so the stored height checked
    // below also shows that saving takes in pending edits.
    ASSERT_TRUE(d.OnSave());
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_TRUE(d.HintIcon()->isHidden());
    EXPECT_TRUE(d.m_saved);
    EXPECT_TRUE(d.GetMapOptionsChanged());
    EXPECT_TRUE(plat::FileExists(folder + "Europe.crd"));
    EXPECT_TRUE(plat::FileExists(folder + "Europe.nmf"));
    // Read back through the store into a fresh definition, so the checks test what was written and
    // not what the dialog still holds in memory.
    CReprojectionDefinition stored;
    ASSERT_TRUE(CMapOptionStore::LoadByName(stored, "Europe", std::string()));
    EXPECT_EQ(stored.Navigation.m_projectionCode, 4);
    EXPECT_EQ(stored.Navigation.m_width, 400);
    EXPECT_EQ(stored.Navigation.m_height, 300);
    EXPECT_EQ(d.NameBox()->currentText().toStdString(), "Europe");

    // A name that would leave the folder is refused.
    d.NameBox()->setEditText("../outside");
    EXPECT_FALSE(d.OnSave());
    EXPECT_TRUE(boxes.Saw("The map option could not be saved as \"../outside\"."));

    // Deleting takes the files with it and starts a new map option.
    d.OnMapOptionSelected(d.NameBox()->findText("Europe"));
    // Removing asks for confirmation, so the answer must be waiting before OnRemove is called.
    boxes.replies = {plat::IDYES};
    d.OnRemove();
    EXPECT_FALSE(plat::FileExists(folder + "Europe.crd"));
    EXPECT_FALSE(plat::FileExists(folder + "Europe.nmf"));
    EXPECT_EQ(d.NameBox()->count(), 1);
    d.DestroyWindow();
}

// Standard parallels 30 and -20: leaving the second sets it to 0 with the
// parallels' message. A check of the other parallel that starts while that
// message is up (the focus moves to the message box) does not run inside it.
TEST_F(MapOptionsManager, StandardParallelChecksDoNotNest)
{
    CMapOptionsManagerDlg d;
    d.SetTemporaryFolder(testutil::MakeTempDir("tmp"));
    ASSERT_TRUE(d.Create());
    d.CartographicButton()->click();
    ChooseProjection(d, 4);
    Enter(d, P::fieldParallel1, "30");
    std::vector<std::string> shown;
    // The hook stands in for the focus change: while the first message is up it puts 95 into the
    // other parallel and leaves that field. 95 is out of range, so a nested check would raise a
    // second message. The size test limits this to the first message, so the hook cannot feed
    // itself without end.
    plat::SetMessageBoxHook([&](const std::string& text, const std::string&, unsigned) {
        shown.push_back(text);
        if (shown.size() == 1) {
            d.Field(P::fieldParallel1)->setText("95");
            d.OnFieldLeft(P::fieldParallel1);
        }
        return int(plat::IDOK);
    });
    Enter(d, P::fieldParallel2, "-20");
    // The hook refers to locals of this test, so it is removed before the first ASSERT that could
    // return early and leave it dangling.
    plat::SetMessageBoxHook({});
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0],
              "The standard parallels must be between -89.9 and 89.9 degrees and on the same side of the "
              "equator.");
    EXPECT_EQ(d.Field(P::fieldParallel2)->text().toStdString(), "0.0000");
    EXPECT_EQ(d.m_definition.Navigation.m_secondParallel, 0.0);
    // The first field now reads 95, but the definition keeps 30 because no check ran on that text.
    EXPECT_EQ(d.m_definition.Navigation.m_firstParallel, 30.0);
    d.DestroyWindow();
}

// Map option names do not depend on case: saving "europe" over "Europe"
// replaces it, loading and deleting find it. Save needs a name in the box,
// Remove a stored map option selected.
TEST_F(MapOptionsManager, NamesIgnoreCaseAndButtonsFollowTheSelection)
{
    CReprojectionDefinition first;
    // The two widths tell the saves apart: reading back 200 shows that the second save replaced
    // the first.
    first.Navigation.m_width = 100;
    ASSERT_TRUE(CMapOptionStore::Save(first, "Europe", std::string()));
    CReprojectionDefinition second;
    second.Navigation.m_width = 200;
    std::string path;
    ASSERT_TRUE(CMapOptionStore::Save(second, "EUROPE", std::string(), &path));
    // The file keeps the spelling of the first save, even though the second asked for "EUROPE".
    EXPECT_EQ(path, folder + "Europe.crd");
    EXPECT_EQ(CMapOptionStore::ListNames(std::string(), false), std::vector<std::string>{"Europe"});
    CReprojectionDefinition read;
    ASSERT_TRUE(CMapOptionStore::LoadByName(read, "europe", std::string()));
    EXPECT_EQ(read.Navigation.m_width, 200);

    CMapOptionsManagerDlg d;
    d.SetTemporaryFolder(testutil::MakeTempDir("tmp"));
    // The name is set before Create, which then opens with that stored option selected.
    d.SetMapOptionName("Europe");
    ASSERT_TRUE(d.Create());
    ASSERT_EQ(d.NameBox()->currentText().toStdString(), "Europe");
    EXPECT_TRUE(d.SaveButton()->isEnabled());
    EXPECT_TRUE(d.RemoveButton()->isEnabled());
    // Editing the text alone moves the dialog off the stored option: any name can be saved, but
    // only a stored one can be removed.
    d.NameBox()->setEditText("Europe 2");
    EXPECT_TRUE(d.SaveButton()->isEnabled());
    EXPECT_FALSE(d.RemoveButton()->isEnabled());
    d.NameBox()->setEditText("");
    EXPECT_FALSE(d.SaveButton()->isEnabled());
    EXPECT_FALSE(d.RemoveButton()->isEnabled());
    // Enter after a new name lists nothing and runs no button: the default is a hidden, disabled OK.
    const size_t asked = boxes.boxes.size();
    d.NameBox()->setEditText("Asia");
    // An editable combo box by default adds the typed text to its list on Return, and a dialog
    // presses its default button. The count of 2 and the unchanged number of message boxes rule
    // out both.
    QTest::keyClick(d.NameBox()->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(d.NameBox()->count(), 2);
    EXPECT_EQ(d.NameBox()->currentText().toStdString(), "Asia");
    EXPECT_TRUE(d.OkButton()->isDefault());
    EXPECT_FALSE(d.OkButton()->isEnabled());
    EXPECT_TRUE(d.OkButton()->isHidden());
    EXPECT_EQ(boxes.boxes.size(), asked);
    d.NameBox()->setEditText("eUROPE");
    ASSERT_TRUE(d.OnSave());
    EXPECT_EQ(d.NameBox()->count(), 2); // "(new)" and the one stored map option
    // After saving as "eUROPE" the box goes back to the stored spelling.
    EXPECT_EQ(d.NameBox()->currentText().toStdString(), "Europe");
    EXPECT_TRUE(d.RemoveButton()->isEnabled());
    boxes.replies = {plat::IDYES};
    d.OnRemove();
    EXPECT_FALSE(plat::FileExists(folder + "Europe.crd"));
    EXPECT_FALSE(plat::FileExists(folder + "Europe.nmf"));
    EXPECT_EQ(d.NameBox()->count(), 1);
    EXPECT_FALSE(d.RemoveButton()->isEnabled());
    EXPECT_FALSE(d.SaveButton()->isEnabled());
    d.DestroyWindow();
}

// The preview's zoom buttons, and the position under the mouse as the
// preview reports it: empty before the first report and off the map.
TEST_F(MapOptionsManager, ZoomButtonsAndCursorPosition)
{
    CReprojectionDefinition map;
    map.Reset();
    map.Navigation.m_projectionCode = 6;
    map.Navigation.m_originLatitude = 60.0;
    map.Navigation.m_centralMeridian = 10.0;
    // The map is made larger than the preview so that fitting has to scale it down. The reference
    // pixel is its centre: 400 is half of 800 and 300 is half of 600.
    map.Navigation.m_width = 800;
    map.Navigation.m_height = 600;
    map.Navigation.m_pixelSize = 2.0;
    map.Navigation.m_referenceColumn = 400;
    map.Navigation.m_referenceLine = 300;
    map.Navigation.AdjustFalseNorthing();
    ASSERT_TRUE(CMapOptionStore::Save(map, "North", std::string()));

    CMapOptionsManagerDlg d;
    d.SetTemporaryFolder(testutil::MakeTempDir("tmp"));
    // The expected texts further down are formatted with the same 2, so the two must be changed
    // together.
    d.SetPositionFormat(2);
    d.SetMapOptionName("North");
    ASSERT_TRUE(d.Create());
    d.resize(1000, 700);
    d.show();
    // Qt events and platform messages are drained in turn, for several rounds, because handling
    // one kind can post more of the other.
    auto pump = [] {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            plat::PumpWindowMessages(0);
        }
    };
    pump();
    COSTRELImageControl* c = d.Preview();
    ASSERT_TRUE(c->HasImage());
    EXPECT_EQ(d.ZoomOutButton()->toolTip().toStdString(), "Zoom out");
    EXPECT_EQ(d.ZoomInButton()->toolTip().toStdString(), "Zoom in");
    EXPECT_EQ(d.SaveButton()->toolTip().toStdString(), "Save map option");
    EXPECT_EQ(d.RemoveButton()->toolTip().toStdString(), "Delete map option");
    const struct {
        QPushButton* button;
        QIcon icon;
    } pictures[] = {{d.SaveButton(), d.style()->standardIcon(QStyle::SP_DialogSaveButton, nullptr, &d)},
                    {d.RemoveButton(), d.style()->standardIcon(QStyle::SP_TrashIcon, nullptr, &d)},
                    {d.ZoomOutButton(), ResourceIcon(kIconZoomOut, &d)},
                    {d.ZoomInButton(), ResourceIcon(kIconZoomIn, &d)}};
    for (const auto& p : pictures) {
        EXPECT_TRUE(testutil::SameIcon(p.button->icon(), p.icon)) << p.button->toolTip().toStdString();
        // The buttons carry a picture only, so the tooltips checked above are the only words a
        // user gets.
        EXPECT_TRUE(p.button->text().isEmpty()) << p.button->toolTip().toStdString();
    }
    const double fitted = c->GetMagnification();
    EXPECT_LT(fitted, 1.0) << "an 800 x 600 map fits the preview scaled down";
    d.ZoomInButton()->click();
    EXPECT_GT(c->GetMagnification(), fitted);
    d.ZoomOutButton()->click();
    // Two steps out are needed: the first may do no more than undo the step in, and the second
    // takes the preview below the fitted size.
    d.ZoomOutButton()->click();
    EXPECT_LT(c->GetMagnification(), fitted);

    EXPECT_TRUE(d.PositionText()->text().isEmpty());
    CCartographicNavigation& nav = d.m_definition.Navigation;
    // A point near the top left, the centre and one near the bottom right, all inside the 800 x
    // 600 image.
    for (const auto& [px, py] : {std::pair{100, 80}, std::pair{400, 300}, std::pair{790, 590}}) {
        const TImagePoint at = c->ImageToClient(px, py, false, false);
        const int x = at.x + 1, y = at.y + 1;
        c->OnMouseMove(0, x, y);
        pump();
        // The preview is scaled down, so one client pixel covers more than one image pixel. The
        // expected position is therefore worked out from the client point actually sent, not from
        // px and py.
        const TImagePoint p = c->ClientToImage(x, y, false);
        ASSERT_TRUE(c->PtInImage(p.x, p.y)) << x << "," << y;
        double lat = 0, lon = 0;
        ASSERT_TRUE(nav.ImageToLatLon(p.x, p.y, &lat, &lon));
        EXPECT_EQ(d.PositionText()->text().toStdString(),
                  "Lat: " + FormatLatitude(lat, 2) + ", Lon: " + FormatLongitude(lon, 2));
    }
    // Off the image the reports empty and so does the text.
    c->OnMouseMove(0, -20, -20);
    pump();
    EXPECT_TRUE(d.PositionText()->text().isEmpty());

    // Ctrl and the wheel zoom the preview, a drag moves the map with the mouse.
    d.resize(d.minimumSizeHint());
    pump();
    // The steps above left the preview zoomed out and the dialog has just been resized, so the
    // gesture checks start again from a fitted map.
    c->ZoomToFit(true);
    testutil::ExpectPanAndCtrlWheelZoom(c);
    d.OnCancel();
    // The streamed text is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes.front().text;
}

} // namespace

namespace {

TEST_F(MapOptionsManager, OverlaysButtonEditsTheMapOptionsSetOnOkOnly)
{
    CMapOptionsManagerDlg d;
    d.SetTemporaryFolder(testutil::MakeTempDir("tmp"));
    d.SetOverlaysMode(true);
    ASSERT_TRUE(d.Create());
    const plat::COLORREF before = d.m_definition.Overlays.m_majorColour;
    // Applying first turns the Apply button off, so that its state after each round shows what
    // that round did.
    d.OnApply();
    ASSERT_FALSE(d.ApplyButton()->isEnabled());
    // Cancel goes first, while the colour is still the one in before; the OK round changes it for
    // good.
    for (const bool ok : {false, true}) {
        bool ran = false;
        // The click below runs a modal loop and returns only once the overlays dialog is closed.
        // The timer is therefore queued first and fires inside that loop, where the dialog is the
        // active modal widget.
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<COverlaysDlg*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            ran = true;
            EXPECT_FALSE(dialog->Button(COverlaysDlg::idResetDefaults)->isHidden()) << "overlays mode offers it";
            dialog->MajorColour()->SetColour(plat::RGB(1, 2, 3));
            if (ok)
                dialog->OnOK();
            else
                dialog->OnCancel();
        });
        d.OverlaysButton()->click();
        // An ASSERT inside the lambda returns from the lambda alone, so this flag tells the test
        // whether the dialog was really reached.
        ASSERT_TRUE(ran);
        EXPECT_EQ(d.m_definition.Overlays.m_majorColour, ok ? plat::RGB(1, 2, 3) : before);
        EXPECT_EQ(d.ApplyButton()->isEnabled(), ok) << "only OK leaves the options unapplied";
    }
}

// "Reset to defaults..." of "Overlays..." offers a copy of the caller's set; without
// a key from its opener the manager and the overlays dialog remember no placement.
TEST_F(MapOptionsManager, CallersSetIsTheOverlaysDefaultsAndTheAccessorsHoldWhatWasSet)
{
    COverlays caller;
    // The set is declared before the dialog and handed over by address, so it outlives the dialog
    // that points to it.
    caller.SetDefaults();
    caller.m_majorColour = plat::RGB(9, 8, 7);
    CMapOptionsManagerDlg d;
    const std::string temporary = testutil::MakeTempDir("tmp");
    d.SetTemporaryFolder(temporary);
    d.SetTemporaryFolder(std::string());
    EXPECT_EQ(d.GetTemporaryFolder(), temporary) << "an empty folder keeps the one set";
    d.SetOverlaysFolder("/overlays");
    d.SetPositionFormat(3);
    double lat = 0, lon = 0;
    // The call returns false until a position has been set, which tells "none given" apart from a
    // real 0, 0.
    EXPECT_FALSE(d.GetInitialPosition(&lat, &lon));
    d.SetInitialPosition(55.5, -3.25);
    EXPECT_TRUE(d.GetInitialPosition(&lat, &lon));
    EXPECT_EQ(lat, 55.5);
    EXPECT_EQ(lon, -3.25);
    EXPECT_EQ(d.GetOverlaysFolder(), "/overlays");
    EXPECT_EQ(d.GetPositionFormat(), 3);
    d.SetOverlaysMode(true);
    d.SetOverlaySet(&caller);
    EXPECT_EQ(d.GetOverlaySet(), &caller);
    ASSERT_TRUE(d.Create());
    EXPECT_TRUE(d.GetStickyKey().empty());
    EXPECT_FALSE(d.GetRemember());
    // If the colours were equal from the start, the comparison after the reset would prove
    // nothing.
    ASSERT_NE(d.m_definition.Overlays.m_majorColour, caller.m_majorColour);
    bool ran = false;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<COverlaysDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        ran = true;
        EXPECT_TRUE(dialog->GetStickyKey().empty());
        // The reset fills the overlays dialog from the caller's set, and OnOK then carries the
        // colour into the map options.
        dialog->Button(COverlaysDlg::idResetDefaults)->click();
        dialog->OnOK();
    });
    d.OverlaysButton()->click();
    ASSERT_TRUE(ran);
    EXPECT_EQ(d.m_definition.Overlays.m_majorColour, caller.m_majorColour);
    EXPECT_EQ(caller.m_majorColour, plat::RGB(9, 8, 7)) << "the caller's set itself is not touched";
    d.SetChanged(true);
    EXPECT_TRUE(d.GetMapOptionsChanged());
    d.SetSaved(true);
    // The button's checked state is the reverse of the saved flag: it is checked while there is
    // something to save.
    EXPECT_FALSE(d.SaveButton()->isChecked());
    d.SetSaved(false);
    EXPECT_TRUE(d.SaveButton()->isChecked());
    d.SetSaved(true);
}

} // namespace

namespace {

// A list choice puts the chosen name into the box before the dialog hears of
// it, as a user's pick from the drop-down does.
void Choose(CMapOptionsManagerDlg& d, const char* name)
{
    // The search is case-sensitive and gives -1 for a missing name, so name must be spelled as it
    // is in the list.
    const int index = d.NameBox()->findText(name);
    d.NameBox()->setCurrentIndex(index);
    d.OnMapOptionSelected(index);
}

} // namespace

// Saving the changes on the way to another map option keeps them under the
// edited option's own name (or the name typed for a new one): the chosen
// option is neither overwritten nor replaced by another row after the list
// is refilled.
TEST_F(MapOptionsManager, SavingBeforeAChoiceKeepsTheEditedOptionsName)
{
    // The names leave room for "Beta" between them, and the differing widths show which option a
    // later read came from.
    for (const auto& [name, width] : std::vector<std::pair<const char*, int>>{{"Alpha", 100}, {"Gamma", 300}}) {
        CReprojectionDefinition stored;
        stored.Navigation.m_width = width;
        ASSERT_TRUE(CMapOptionStore::Save(stored, name, std::string()));
    }
    CMapOptionsManagerDlg d;
    d.SetTemporaryFolder(testutil::MakeTempDir("tmp"));
    d.SetMapOptionName("Alpha");
    ASSERT_TRUE(d.Create());
    d.CartographicButton()->click();
    Enter(d, P::fieldWidth, "200");
    d.MarkChanged();
    boxes.replies = {plat::IDYES};
    // The box already reads "Gamma" when the question is answered, while the edit belongs to
    // "Alpha". Saving under the box's text would put width 200 into "Gamma".
    Choose(d, "Gamma");
    CReprojectionDefinition read;
    ASSERT_TRUE(CMapOptionStore::LoadByName(read, "Alpha", std::string()));
    EXPECT_EQ(read.Navigation.m_width, 200);
    ASSERT_TRUE(CMapOptionStore::LoadByName(read, "Gamma", std::string()));
    EXPECT_EQ(read.Navigation.m_width, 300) << "the chosen option is left as it was";
    EXPECT_EQ(d.GetMapOptionName(), "Gamma");

    // A new option named "Beta" sorts between them; the chosen "Gamma" is still the one loaded.
    Choose(d, "(new)");
    d.NameBox()->setEditText("Beta");
    // Qt emits textEdited for typing only, not for setEditText, so the signal is sent by hand for
    // the dialog to learn the new name.
    emit d.NameBox()->lineEdit()->textEdited("Beta");
    Enter(d, P::fieldWidth, "400");
    d.MarkChanged();
    boxes.replies = {plat::IDYES};
    // Choose passes the row "Gamma" has before the save. Once "Beta" is stored and the list
    // refilled, "Gamma" has moved down one and that row holds "Beta", so the dialog must find its
    // target by name.
    Choose(d, "Gamma");
    ASSERT_TRUE(CMapOptionStore::LoadByName(read, "Beta", std::string()));
    EXPECT_EQ(read.Navigation.m_width, 400);
    EXPECT_EQ(d.GetMapOptionName(), "Gamma");
    // Width 300 shows that "Gamma" was loaded; a stale row would have given the 400 of "Beta".
    EXPECT_EQ(d.m_definition.Navigation.m_width, 300);
    d.DestroyWindow();
}
