// The overlay settings dialog and its overlay list: what the controls show,
// what OK and Cancel leave in the caller's set, and the list's row commands.
#include "overlays/gui/OverlaysDlg.h"

#include "common/CheckImageProbe.h"
#include "common/ScreenSize.h"
#include "common/TestUtil.h"
#include "controls/CheckStateImages.h"
#include "controls/ColourControls.h"
#include "controls/ComboBoxes.h"
#include "controls/ThemedControls.h"
#include "core/gui/SettingsDlg.h"
#include "core/gui/StickyDlg.h"
#include "overlays/Overlays.h"
#include "overlays/RangeRing.h"
#include "overlays/gui/OverlaysListCtrl.h"
#include "overlays/gui/RangeRingsListCtrl.h"
#include "platform/base/Archive.h"
#include "platform/base/Stream.h"
#include "platform/gui/Dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTest>
#include <climits>
#include <cmath>
#include <gtest/gtest.h>

// Apart from the names of the other test files compiled with this one as a unit.
namespace {

// Check-box pictures of the given height with the style's clear, ticked and
// mixed boxes at (1 + 15 i, top), cut 15 pixels wide.
std::vector<QPixmap> StyleCheckBoxes(QWidget* window, int height, int top)
{
    // The bitmap is three cells of 15 pixels side by side. With i = 1 the rectangle runs from x =
    // 16 to 29, a box 13 pixels wide that starts 1 pixel into the cell at 15. The cut further down
    // relies on the same 15-pixel step.
    CThemedBitmap bitmap(window, "Button", 45, height);
    const int states[] = {theme::CBS_UNCHECKEDNORMAL, theme::CBS_CHECKEDNORMAL, theme::CBS_MIXEDNORMAL};
    for (int i = 0; i < 3; ++i) {
        const theme::Rect r{1 + 15 * i, top, 14 + 15 * i, top + 13};
        // A failed draw gives an empty vector instead of blank pictures, so a caller has to check
        // for three entries before it indexes the result.
        if (!bitmap.DrawFrameControl(states[i], &r))
            return {};
    }
    bitmap.RestoreDC();
    const plat::Dib& bits = bitmap.GetBitmap();
    // The pixels are copied one by one into an image that owns its memory, so the returned
    // pictures do not depend on the local bitmap.
    QImage image(45, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < 45; ++x)
            image.setPixel(x, y, bits.GetPixel32(x, y));
    std::vector<QPixmap> boxes;
    for (int i = 0; i < 3; ++i)
        boxes.push_back(QPixmap::fromImage(image.copy(15 * i, 0, 15, height)));
    return boxes;
}
namespace overlays_dlg_test {

namespace {

// Gives the one application object of the process and creates it on first use. Widgets cannot be
// constructed before it exists, so the fixture calls this before anything else.
QApplication* App()
{
    // QApplication keeps a reference to argc and uses argv for as long as it lives, so these are
    // static and not locals of the first call.
    static int argc = 1;
    static char name[] = "test_overlays_gui";
    static char* argv[] = {name, nullptr};
    // Qt allows one application object per process. The one created here is not deleted between
    // tests, and later calls find it through instance().
    if (!QCoreApplication::instance())
        new QApplication(argc, argv);
    // The cast gives null if the existing instance is a plain QCoreApplication.
    return qobject_cast<QApplication*>(QCoreApplication::instance());
}

// Stands in for message boxes while it lives: every question text is recorded and answered from a
// field, so a test runs without a user. Declare it before the action that may ask.
struct Boxes {
    Boxes()
    {
        // The hook holds a pointer to this object and reads the answer at the time of the call, so
        // a test can switch from No to Yes between two clicks. The object must stay where it was
        // constructed.
        plat::SetMessageBoxHook([this](const std::string& text, const std::string&, unsigned) {
            texts.push_back(text);
            return answer;
        });
    }
    // The hook refers to this object, so it is taken out before the object goes; a later message
    // box would otherwise write into a dead vector.
    ~Boxes() { plat::SetMessageBoxHook({}); }
    std::vector<std::string> texts;
    int answer = plat::IDYES;
};

// What a set holds, as it stores it: settings objects answer IsEqual as
// their base does.
std::vector<uint8_t> Bytes(COverlays s)
{
    // The set arrives by value, so serializing works on a copy and the caller's set is left alone.
    plat::MemoryStream stream;
    {
        // The archive is closed and destroyed inside its own block, before the stream's bytes are
        // read, so that nothing is left in the archive.
        plat::Archive ar(stream, plat::Archive::store);
        s.Serialize(ar);
        ar.Close();
    }
    return stream.data();
}

// Gives each test a fresh folder with three overlay files and a set of three overlays that differ
// in tick, colour, style and width. The third names a file that is not in the folder, which
// exercises the handling of missing files.
class OverlaysDlgTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        folder = testutil::MakeTempDir("qlo");
        for (const char* name : {"Coastlines", "Borders", "Lakes"})
            testutil::WriteFileText(folder + "/" + name + ".qlo", "x");
        set.SetDefaults();
        // The default overlays are dropped but the other default values stay, so the tests know
        // exactly which rows to expect.
        set.RemoveAllOverlays();
        set.m_overlayFolder = folder;
        // A spacing that needs two decimals, to test the label format beside the one-decimal major
        // spacing.
        set.m_minorSpacing = 0.25;
        // The arguments after the name are colour, style and width. This row has style 0 and width
        // 1, which the tests read back as the indexes of the row's boxes.
        set.AddOverlay(true, "Coastlines", plat::RGB(0, 0, 255), 0, 1);
        set.AddOverlay(false, "Borders", plat::RGB(0, 255, 0), 1, 0);
        set.AddOverlay(true, "Rivers", plat::RGB(9, 9, 9), 2, 2); // no file
    }
    std::string folder;
    COverlays set;
};

// Follows one set through the whole dialog: the controls are filled from it, edited without
// touching it, and written back by OK.
TEST_F(OverlaysDlgTest, ShowsTheSetAndOkWritesItBack)
{
    COverlaysDlg dlg;
    dlg.SetOverlays(&set);
    ASSERT_TRUE(dlg.Create());
    EXPECT_TRUE(dlg.CreateCheck()->isChecked());
    // The two escaped bytes are the degree sign in UTF-8. They stand in a literal of their own
    // kind of escape, so the text compares equal whatever the source encoding.
    EXPECT_EQ(dlg.MajorSpacing()->currentText().toStdString(), "10.0\xC2\xB0");
    EXPECT_EQ(dlg.MinorSpacing()->currentText().toStdString(), "0.25\xC2\xB0");
    // Decimals appear as needed: 0.25 keeps two, while 2.5 is not padded to 2.50.
    EXPECT_EQ(FormatMinorSpacing(2.5), "2.5\xC2\xB0");
    COverlaysListCtrl* list = dlg.List();
    ASSERT_EQ(list->rowCount(), 3);
    EXPECT_EQ(list->item(2, COverlaysListCtrl::colNumber)->text(), "3");
    EXPECT_EQ(list->NameBox(0)->currentText(), "Coastlines");
    EXPECT_EQ(list->ColourPicker(0)->GetColour(), plat::RGB(0, 0, 255));
    EXPECT_EQ(list->WidthBox(0)->currentIndex(), 1);
    EXPECT_FALSE(list->IsRowChecked(1));
    EXPECT_FALSE(list->NameBox(1)->isEnabled()) << "an unchecked row's editors are disabled";
    // A name without its file is kept and marked, not emptied.
    EXPECT_TRUE(list->IsRowMissing(2));
    EXPECT_NE(list->NameBox(2)->currentText().toStdString().find("Rivers (missing)"), std::string::npos);
    // isHidden asks about the note's own state. isVisible would also depend on the dialog being
    // shown, and this test does not show it.
    EXPECT_FALSE(dlg.MissingNote()->isHidden());
    EXPECT_NE(dlg.MissingNote()->text().toStdString().find("\"Rivers.qlo\""), std::string::npos);

    dlg.MinorCheck()->click();
    // The first entry of the list is 1.0, which is the value expected in the set after OK.
    dlg.MajorSpacing()->setCurrentIndex(0);
    list->ColourPicker(1)->SetColour(plat::RGB(1, 2, 3));
    // Ticking the row from code has to enable its editors just as a click does; the next line
    // checks this.
    list->SetRowChecked(1, true);
    EXPECT_TRUE(list->NameBox(1)->isEnabled());
    EXPECT_EQ(set.m_majorSpacing, 10.0) << "nothing reaches the caller's set before OK";
    dlg.OnOK();
    EXPECT_EQ(dlg.GetResult(), plat::IDOK);
    EXPECT_TRUE(set.m_minorGrid);
    EXPECT_EQ(set.m_majorSpacing, 1.0);
    ASSERT_EQ(set.GetOverlayCount(), 3u);
    EXPECT_TRUE(set.GetOverlayAt(1).m_enabled);
    EXPECT_EQ(set.GetOverlayAt(1).m_colour, plat::RGB(1, 2, 3));
    // The "(missing)" mark belongs to the display. The stored name comes back without it, and the
    // row keeps its style although its file was not found.
    EXPECT_EQ(set.GetOverlayAt(2).m_overlayName, "Rivers");
    EXPECT_EQ(set.GetOverlayAt(2).m_style, 2);
}

// Both resets are commands of their own: the caller's set takes them as soon as they are
// confirmed (in the caller's folder), and Cancel afterwards drops only the edits made since.
TEST_F(OverlaysDlgTest, ResetsReachTheCallersSetAtOnceAndSurviveCancel)
{
    Boxes boxes;
    const COverlays before = set;
    COverlays defaults;
    defaults.SetDefaults();
    defaults.RemoveAllOverlays();
    // A folder unlike the caller's, so that the later check can tell whether a reset wrongly
    // brought its own folder along.
    defaults.m_overlayFolder = "/elsewhere";
    defaults.AddOverlay(true, "Lakes", 0, 0, 0);
    // One case per reset button: the button's id, the exact question it asks and the number of
    // overlays expected after Yes. The factory set has 5, the defaults built above have 1.
    struct Case {
        int button;
        const char* question;
        size_t overlays;
    } cases[] = {
        {COverlaysDlg::idFactory,
         "Are you sure you want to replace the current overlay settings with the factory defaults?", 5},
        {COverlaysDlg::idResetDefaults,
         "Are you sure you want to replace the current overlay settings with the defaults?", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.question);
        // The previous case left its reset in the set, so each case starts again from the saved
        // copy.
        set = before;
        COverlaysDlg dlg;
        dlg.SetOverlays(&set, &defaults);
        dlg.ShowResetToDefaults(true);
        ASSERT_TRUE(dlg.Create());
        // The dialog is really shown here because isVisible and the simulated mouse clicks depend
        // on it.
        dlg.show();
        QApplication::processEvents();
        QPushButton* reset = dlg.Button(c.button);
        ASSERT_TRUE(reset->isVisible() && reset->isEnabled());
        QPushButton* cancel = nullptr;
        // The Cancel button is looked up by its text among the dialog's children, and the
        // assertion after the loop stops the test if none matches.
        for (QPushButton* b : dlg.findChildren<QPushButton*>())
            if (b->text() == "Cancel")
                cancel = b;
        ASSERT_NE(cancel, nullptr);

        boxes.answer = plat::IDNO;
        QTest::mouseClick(reset, Qt::LeftButton);
        ASSERT_FALSE(boxes.texts.empty());
        EXPECT_EQ(boxes.texts.back(), c.question);
        EXPECT_EQ(Bytes(set), Bytes(before)) << "No changes nothing";

        boxes.answer = plat::IDYES;
        QTest::mouseClick(reset, Qt::LeftButton);
        EXPECT_EQ(set.GetOverlayCount(), c.overlays);
        EXPECT_EQ(set.m_overlayFolder, folder);
        EXPECT_EQ(dlg.List()->rowCount(), int(c.overlays)) << "the controls show the reset set";
        // Taken after the reset and before the next edit, this copy is what Cancel must leave
        // behind.
        const COverlays afterReset = set;

        const bool minor = dlg.MinorCheck()->isChecked();
        // The click is aimed 5 pixels from the left, on the box itself. The default position is
        // the widget's centre, which can miss both box and label when the control is wider than
        // its text.
        QTest::mouseClick(dlg.MinorCheck(), Qt::LeftButton, {}, QPoint(5, dlg.MinorCheck()->height() / 2));
        // Makes sure that there really is an unsaved edit; without it the Cancel check below would
        // prove nothing.
        ASSERT_NE(dlg.MinorCheck()->isChecked(), minor);
        QTest::mouseClick(cancel, Qt::LeftButton);
        EXPECT_EQ(dlg.GetResult(), plat::IDCANCEL);
        EXPECT_EQ(Bytes(set), Bytes(afterReset)) << "Cancel keeps the reset and drops the later edit";
        EXPECT_EQ(set.m_minorGrid, minor);
    }
}

// "Reset to defaults..." puts every value of the defaults set into the
// controls and the caller's set as soon as it is confirmed, in the caller's folder.
TEST_F(OverlaysDlgTest, ResetToDefaultsShowsEveryDefaultAtOnce)
{
    Boxes boxes;
    // Nearly every value here differs from the caller's set, so a control that the reset forgot to
    // fill shows up as a difference.
    COverlays defaults;
    defaults.SetDefaults();
    defaults.RemoveAllOverlays();
    defaults.m_overlayFolder = "/elsewhere";
    defaults.m_majorGrid = false;
    defaults.m_minorGrid = true;
    defaults.m_majorSpacing = 5.0;
    defaults.m_majorColour = plat::RGB(1, 2, 3);
    defaults.m_majorStyle = kLineDot;
    defaults.m_majorWidth = kLineThick;
    defaults.m_minorSpacing = 7.5;
    defaults.m_minorColour = plat::RGB(4, 5, 6);
    defaults.m_minorStyle = kLineSolid;
    defaults.m_minorWidth = kLineMedium;
    defaults.AddOverlay(true, "Lakes", plat::RGB(7, 8, 9), kLineDash, kLineThick);
    const COverlays before = set;

    COverlaysDlg dlg;
    dlg.SetOverlays(&set, &defaults);
    dlg.ShowResetToDefaults(true);
    ASSERT_TRUE(dlg.Create());
    QPushButton* reset = dlg.Button(COverlaysDlg::idResetDefaults);
    ASSERT_TRUE(!reset->isHidden() && reset->isEnabled());
    // Puts the ticks, spacings, line boxes and list rows into one string, read afresh on each
    // call. Comparing two such strings covers all of these controls at once. The two grid colours
    // are not part of it and are checked separately.
    auto shown = [&] {
        std::string s = std::string(dlg.MajorCheck()->isChecked() ? "major " : "") +
                        (dlg.MinorCheck()->isChecked() ? "minor " : "") +
                        dlg.MajorSpacing()->currentText().toStdString() + " " +
                        dlg.MinorSpacing()->currentText().toStdString();
        for (QComboBox* c : {dlg.MajorStyle(), dlg.MajorWidth(), dlg.MinorStyle(), dlg.MinorWidth()})
            s += " " + std::to_string(c->currentIndex());
        for (int row = 0; row < dlg.List()->rowCount(); ++row)
            s += " | " + dlg.List()->NameBox(row)->currentText().toStdString() + " " +
                 std::to_string(dlg.List()->ColourPicker(row)->GetColour()) + " " +
                 std::to_string(dlg.List()->StyleBox(row)->currentIndex()) + " " +
                 std::to_string(dlg.List()->WidthBox(row)->currentIndex());
        return s;
    };
    const std::string original = shown();
    boxes.answer = plat::IDNO;
    reset->click();
    // Exactly one question was asked, so a single click does not ask twice.
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts.back(),
              "Are you sure you want to replace the current overlay settings with the defaults?");
    EXPECT_EQ(shown(), original) << "No keeps the controls";

    boxes.answer = plat::IDYES;
    reset->click();
    // Reading the expected text: "major" is absent because that grid is off, then come the
    // spacings 5.0 and 7.5. The indexes 2 2 0 1 are major style and width (dot, thick), then minor
    // style and width (solid, medium). The Lakes row ends in 1 2 for dash and thick.
    EXPECT_EQ(shown(),
              "minor 5.0\xC2\xB0 7.5\xC2\xB0 2 2 0 1 | Lakes " + std::to_string(plat::RGB(7, 8, 9)) + " 1 2");
    EXPECT_EQ(dlg.MajorColour()->GetColour(), plat::RGB(1, 2, 3));
    EXPECT_EQ(dlg.MinorColour()->GetColour(), plat::RGB(4, 5, 6));
    // The reset swaps the two grids' ticks, so the enabled states must be worked out again: minor
    // spacing becomes available and major spacing does not.
    EXPECT_TRUE(dlg.MinorSpacing()->isEnabled()) << "the control states follow the reset";
    EXPECT_FALSE(dlg.MajorSpacing()->isEnabled());
    // All of the defaults with one exception: the folder remains the caller's.
    COverlays expected = defaults;
    expected.m_overlayFolder = folder;
    EXPECT_EQ(Bytes(set), Bytes(expected))
        << "the caller's set takes the defaults at once, in its own folder";
    // Guards the comparison above: it would mean little if the defaults happened to equal the
    // starting set.
    EXPECT_NE(Bytes(set), Bytes(before));
    dlg.OnOK();
    EXPECT_EQ(Bytes(set), Bytes(expected)) << "OK hands back what the controls show";
}

// Saving as defaults writes to two places, the caller's set and the registry. The test checks that
// No touches neither the set nor its values, that Yes fills both, and that a later Cancel leaves
// the save in place.
TEST_F(OverlaysDlgTest, SaveAsDefaultsWritesTheDialogsValuesIntoTheCallersSetAndTheRegistry)
{
    Boxes boxes;
    const COverlays before = set;
    COverlaysDlg dlg;
    dlg.SetOverlays(&set);
    dlg.ShowSaveAsDefaults(true);
    ASSERT_TRUE(dlg.Create());
    ASSERT_FALSE(dlg.Button(COverlaysDlg::idSaveDefaults)->isHidden());
    // The change is made in the control only; the set still has the old spacing when the question
    // is answered with No.
    dlg.MajorSpacing()->setCurrentIndex(5); // 20.0
    boxes.answer = plat::IDNO;
    dlg.Button(COverlaysDlg::idSaveDefaults)->click();
    EXPECT_EQ(boxes.texts.back(),
              "Are you sure you want to replace the default overlay settings with the current settings?");
    EXPECT_EQ(Bytes(set), Bytes(before)) << "No changes nothing";
    boxes.answer = plat::IDYES;
    dlg.Button(COverlaysDlg::idSaveDefaults)->click();
    EXPECT_EQ(set.m_majorSpacing, 20.0) << "the caller's set holds what was saved";
    // Cancel afterwards undoes no save.
    dlg.MinorSpacing()->setCurrentIndex(0);
    dlg.OnCancel();
    EXPECT_EQ(set.m_majorSpacing, 20.0);
    // A fresh set read from the registry key is compared byte for byte with the caller's, so the
    // overlays and line settings are covered as well as the spacing.
    COverlays stored;
    ASSERT_TRUE(stored.ReadRegistry(plat::HKEY_CURRENT_USER, kDefaultOverlaysKey));
    EXPECT_EQ(Bytes(stored), Bytes(set));
    EXPECT_EQ(stored.GetOverlayCount(), before.GetOverlayCount());
}

// The pickers' order of recent use is kept for the next dialog when the dialog
// ends with OK, not when it is cancelled.
TEST_F(OverlaysDlgTest, OnlyOkKeepsThePickersRecentColours)
{
    // The colour table is shared by all pickers. Putting the default order both in memory and in
    // storage gives the Cancel case a known result.
    CColourPicker::ColourTable() = CColourPicker::DefaultColourTable();
    ASSERT_TRUE(CColourPicker::SaveColourTable());
    const auto defaults = CColourPicker::DefaultColourTable().ranks;
    // Cancel has to come first. It leaves the stored order at the defaults, which its check
    // expects, whereas the OK case changes what is stored.
    for (const bool ok : {false, true}) {
        SCOPED_TRACE(ok ? "OK" : "Cancel");
        COverlaysDlg dlg;
        dlg.SetOverlays(&set);
        ASSERT_TRUE(dlg.Create());
        // As a colour chosen in one of its pickers leaves the order of use.
        std::swap(CColourPicker::ColourTable().ranks[0], CColourPicker::ColourTable().ranks[19]);
        // The order is copied now because the load below replaces the table in memory.
        const auto chosen = CColourPicker::ColourTable().ranks;
        if (ok)
            dlg.OnOK();
        else
            dlg.OnCancel();
        // Loading overwrites the order in memory with the stored one, so the comparison shows what
        // was saved and not what the pickers last used. After the Cancel case it also brings the
        // defaults back for the OK case.
        ASSERT_TRUE(CColourPicker::LoadColourTable());
        EXPECT_EQ(CColourPicker::ColourTable().ranks, ok ? chosen : defaults);
    }
}

// Covers the rules for enabling controls: the main check box governs the grid and list controls,
// each grid's box governs its own, and the list's buttons depend on the selected row and the
// number of rows.
TEST_F(OverlaysDlgTest, ControlStatesFollowTheChecksAndTheSelection)
{
    Boxes boxes;
    COverlaysDlg dlg;
    dlg.SetOverlays(&set);
    ASSERT_TRUE(dlg.Create());
    dlg.CreateCheck()->click();
    EXPECT_FALSE(dlg.CreateCheck()->isChecked());
    // The casts give the entries one common type, which the braced list needs in a range loop.
    for (QWidget* w :
         {static_cast<QWidget*>(dlg.MajorCheck()), static_cast<QWidget*>(dlg.List()),
          static_cast<QWidget*>(dlg.Button(COverlaysDlg::idAdd)), static_cast<QWidget*>(dlg.MajorSpacing())})
        EXPECT_FALSE(w->isEnabled());
    // The factory reset stays available while overlays are switched off.
    EXPECT_TRUE(dlg.Button(COverlaysDlg::idFactory)->isEnabled());
    dlg.CreateCheck()->click();
    EXPECT_TRUE(dlg.MajorSpacing()->isEnabled());
    // Switching the main box on again does not enable everything: the minor grid is still
    // unticked, so its spacing stays disabled.
    EXPECT_FALSE(dlg.MinorSpacing()->isEnabled());

    COverlaysListCtrl* list = dlg.List();
    list->SelectRow(0);
    EXPECT_TRUE(dlg.Button(COverlaysDlg::idDelete)->isEnabled());
    // The first row cannot move further up, but with three rows it can still go to the bottom.
    EXPECT_FALSE(dlg.Button(COverlaysDlg::idUp)->isEnabled());
    EXPECT_TRUE(dlg.Button(COverlaysDlg::idToBottom)->isEnabled());
    // The Delete key asks; No keeps the row.
    boxes.answer = plat::IDNO;
    QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    QApplication::sendEvent(list, &del);
    EXPECT_EQ(boxes.texts.back(), "Are you sure you want to delete the selected overlay?");
    EXPECT_EQ(list->rowCount(), 3);
    boxes.answer = plat::IDYES;
    // Two deletions in a row work without selecting again, because the selection passes to the row
    // that takes the deleted one's place. Three rows become one, still selected.
    dlg.OnDeleteOverlay();
    dlg.OnDeleteOverlay();
    ASSERT_EQ(list->rowCount(), 1);
    EXPECT_EQ(list->GetSelectedRow(), 0);
    EXPECT_TRUE(dlg.Button(COverlaysDlg::idDelete)->isEnabled());
    // With a single row there is nowhere to move, so all four move buttons are off while Delete
    // stays on.
    for (int id : {COverlaysDlg::idToTop, COverlaysDlg::idUp, COverlaysDlg::idDown, COverlaysDlg::idToBottom})
        EXPECT_FALSE(dlg.Button(id)->isEnabled()) << id;
    // The new overlay goes in at the selected row, here row 0, and becomes the selected one. It
    // starts with an empty name and in red.
    dlg.OnAddOverlay();
    EXPECT_EQ(list->rowCount(), 2);
    EXPECT_EQ(list->GetSelectedRow(), 0);
    EXPECT_EQ(list->GetRowOverlay(0).m_overlayName, "");
    EXPECT_EQ(list->GetRowOverlay(0).m_colour, plat::RGB(255, 0, 0));
}

// Drives the list by itself, without the dialog, and checks after each command that names, order
// and row numbers still agree.
TEST_F(OverlaysDlgTest, ListRowsInsertDeleteAndMove)
{
    App();
    COverlaysListCtrl list;
    // The columns are set up before the rows are filled in.
    list.SetUpColumns();
    ASSERT_TRUE(list.SetOverlays(&set));
    // Three names for the three files that the fixture wrote to the folder.
    EXPECT_EQ(list.GetOverlayNames().size(), 3u);
    // Joins each row's name and its shown number, so "Rivers1" means that Rivers is in the first
    // row and is numbered 1. A command that moves rows but forgets to renumber them fails the
    // comparison.
    auto names = [&] {
        std::string s;
        for (int r = 0; r < list.rowCount(); ++r)
            s += list.GetRowOverlay(r).m_overlayName +
                 list.item(r, COverlaysListCtrl::colNumber)->text().toStdString() + " ";
        return s;
    };
    EXPECT_EQ(names(), "Coastlines1 Borders2 Rivers3 ");
    // The second argument is an offset that is held to the list's ends. INT_MIN takes row 2 to the
    // top, and INT_MAX below takes row 0 to the bottom.
    EXPECT_TRUE(list.MoveRow(2, INT_MIN));
    EXPECT_EQ(names(), "Rivers1 Coastlines2 Borders3 ");
    // Moving the top row up is not an error: the call succeeds and the order stays as it was.
    EXPECT_TRUE(list.MoveRow(0, -1));
    EXPECT_EQ(names(), "Rivers1 Coastlines2 Borders3 ");
    EXPECT_TRUE(list.IsRowMissing(0)) << "the missing mark moves with its row";
    EXPECT_TRUE(list.MoveRow(0, INT_MAX));
    EXPECT_EQ(names(), "Coastlines1 Borders2 Rivers3 ");
    COverlay lakes(true, "lakes", 0, 0, 0);
    // The return value is the row where the overlay was put, and the rows below move down by one.
    EXPECT_EQ(list.InsertRow(0, &lakes, true), 0);
    EXPECT_EQ(list.NameBox(0)->currentText(), "Lakes") << "names match without regard to case";
    EXPECT_EQ(names(), "Lakes1 Coastlines2 Borders3 Rivers4 ");
    // Deleting row 1 removes Coastlines, and the rows after it are renumbered without a gap.
    EXPECT_TRUE(list.DeleteRow(1, false));
    EXPECT_EQ(names(), "Lakes1 Borders2 Rivers3 ");
    EXPECT_TRUE(list.DeleteRow(1, false));
    EXPECT_EQ(names(), "Lakes1 Rivers2 ");
    // The result depends on the font and style, so the test checks the change in width and not a
    // fixed number.
    const int before = list.columnWidth(COverlaysListCtrl::colOverlay);
    list.WidenOverlayColumn(40);
    EXPECT_EQ(list.columnWidth(COverlaysListCtrl::colOverlay), before + 40);
    COverlays out;
    // The set is read back from the rows as they now stand, in their new order and with the
    // folder's spelling "Lakes".
    ASSERT_TRUE(list.GetOverlays(&out));
    ASSERT_EQ(out.GetOverlayCount(), 2u);
    EXPECT_EQ(out.GetOverlayAt(0).m_overlayName, "Lakes");
    EXPECT_EQ(out.GetOverlayAt(1).m_overlayName, "Rivers");
    // A null target is refused with false.
    EXPECT_FALSE(list.GetOverlays(nullptr));
}

// A mouse event as a real one arrives at the list's viewport.
void SendMouse(QWidget* viewport, QEvent::Type type, QPoint at)
{
    // The buttons held are those after the event, so a release reports none although it still
    // names the left button as the one that changed.
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, at, viewport->mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
    QApplication::sendEvent(viewport, &e);
}

// The entries of a closed drop-down list that its field has no room for,
// beside the entry's image, in the box's font.
std::string CutEntries(const QComboBox* box)
{
    // The box's own style option is not accessible from outside, so the parts that matter for the
    // field's size are filled in by hand from the box.
    QStyleOptionComboBox option;
    option.initFrom(box);
    option.rect = box->rect();
    option.frame = box->hasFrame();
    option.editable = box->isEditable();
    option.iconSize = box->iconSize();
    option.subControls = QStyle::SC_All;
    const QRect field =
        box->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, box);
    // The style draws the text after the image and 4 pixels, if there is one, 1 pixel in
    // from either side.
    std::string cut;
    for (int i = 0; i < box->count(); ++i) {
        const int image = box->itemIcon(i).isNull() ? 0 : box->iconSize().width() + 4;
        // The text width is rounded up because part of a pixel already cuts a letter. With a field
        // of 100 pixels and an image of 16, 100 - 20 - 2 = 78 pixels remain; a text of 78.2 counts
        // as 79 and is reported.
        if (std::ceil(QFontMetricsF(box->font()).horizontalAdvance(box->itemText(i))) >
            field.width() - image - 2)
            cut += box->itemText(i).toStdString() + " ";
    }
    // An empty result means that every entry fits; otherwise the failed comparison prints the
    // names that were cut.
    return cut;
}

// The overlay settings as the program opens them with its shipped overlays:
// each name box shows every name whole beside the style and width boxes, the
// columns fill the list, and the dialog lies on the screen.
void OverlayNamesShowWhole(COverlays& set, const std::string& folder)
{
    const char* const names[] = {"GSHHG borders, L1 (national)", "GSHHG shorelines, L2 (lakes)",
                                 "GSHHG shorelines, L1 (coastlines)", "GSHHG shorelines, L3 (lake islands)",
                                 "GSHHG shorelines, L6 (Antarctic grounding line)"};
    set.RemoveAllOverlays();
    for (const char* name : names) {
        // Each name gets a file, so no row is marked as missing; the mark would lengthen the shown
        // text.
        testutil::WriteFileText(folder + "/" + name + ".qlo", "x");
        set.AddOverlay(true, name, plat::RGB(0, 255, 0), 0, 0);
    }
    const std::string key = std::string(kStickyThingsKey) + "\\Names test";
    CStickyPlacement stored;
    stored.SetKey(plat::HKEY_CURRENT_USER, key + "\\Overlay settings");
    // A placement left by an earlier run would change the dialog's size, so it is deleted before
    // the dialog is created and the opening size is what gets measured.
    stored.DeleteStored();
    COverlaysDlg dlg;
    dlg.SetOverlays(&set);
    dlg.SetStickyKey(plat::HKEY_CURRENT_USER, key);
    ASSERT_TRUE(dlg.Create());
    dlg.show();
    QApplication::processEvents();
    COverlaysListCtrl* list = dlg.List();
    ASSERT_EQ(list->rowCount(), int(std::size(names)));
    for (int row = 0; row < list->rowCount(); ++row) {
        // The folder holds these five files and the fixture's three, so each box offers eight
        // names.
        ASSERT_EQ(list->NameBox(row)->count(), int(std::size(names)) + 3) << "the folder's names";
        EXPECT_EQ(CutEntries(list->NameBox(row)), "") << row;
        EXPECT_EQ(CutEntries(list->StyleBox(row)), "") << row;
        EXPECT_EQ(CutEntries(list->WidthBox(row)), "") << row;
        // Each box lies within the list's view, none scrolled out of sight.
        for (QWidget* box :
             {static_cast<QWidget*>(list->NameBox(row)), static_cast<QWidget*>(list->StyleBox(row)),
              static_cast<QWidget*>(list->WidthBox(row))})
            EXPECT_LE(box->geometry().right(), list->viewport()->width()) << row;
    }
    // The room for a vertical scroll bar is kept free whether or not one is shown, so the columns
    // need no horizontal scrolling once rows are added.
    const int scrollBar = list->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list);
    int total = 0;
    for (int c = 0; c < list->columnCount(); ++c)
        total += list->columnWidth(c);
    EXPECT_EQ(total, list->contentsRect().width() - scrollBar);
    const QRect screen = dlg.screen()->availableGeometry();
    // The frame, with title bar and borders, must fit into the area that the desktop leaves to
    // programs.
    EXPECT_TRUE(screen.contains(dlg.frameGeometry())) << "on " << screen.width() << " x " << screen.height();
    dlg.DestroyWindow();
}

// The style and width boxes of the overlay list and of the range-ring list
// show each of their entries whole.
TEST_F(OverlaysDlgTest, StyleAndWidthBoxesOfTheListsShowTheirTextsWhole)
{
    COverlaysDlg dlg;
    dlg.SetOverlays(&set);
    ASSERT_TRUE(dlg.Create());
    dlg.show();
    QApplication::processEvents();
    COverlaysListCtrl* list = dlg.List();
    ASSERT_EQ(list->rowCount(), 3);
    for (int row = 0; row < list->rowCount(); ++row) {
        EXPECT_EQ(CutEntries(list->StyleBox(row)), "") << row;
        EXPECT_EQ(CutEntries(list->WidthBox(row)), "") << row;
    }
    // The columns still fill the list less room for its vertical scroll bar.
    const int scrollBar = list->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list);
    int total = 0;
    for (int c = 0; c < list->columnCount(); ++c)
        total += list->columnWidth(c);
    EXPECT_EQ(total, list->contentsRect().width() - scrollBar);

    std::vector<CRangeRing> rings(2);
    CRangeRingsListCtrl ringList;
    // A fixed size, since this list stands alone here and no dialog lays it out.
    ringList.resize(340, 200);
    ringList.show();
    // The list is initialised before it is given the rings, which must outlive its use here as
    // they are passed by pointer.
    ringList.InitRingList();
    ASSERT_TRUE(ringList.SetRingList(&rings));
    QApplication::processEvents();
    for (int row = 0; row < ringList.rowCount(); ++row) {
        // The row's boxes come in an optional, so it is checked for a value before they are used.
        const auto item = ringList.GetRowItem(row);
        ASSERT_TRUE(item.has_value());
        EXPECT_EQ(CutEntries(item->m_styleBox), "") << row;
        EXPECT_EQ(CutEntries(item->m_widthBox), "") << row;
    }
    dlg.DestroyWindow();
}

// The measurements run when OnScreen answers true for this size. The same checks are repeated
// below for a larger screen.
TEST_F(OverlaysDlgTest, OverlayNamesShowWholeOnA1366x768Screen)
{
    if (testutil::OnScreen(1366, 768))
        OverlayNamesShowWhole(set, folder);
}

TEST_F(OverlaysDlgTest, OverlayNamesShowWholeOnA1600x1000Screen)
{
    if (testutil::OnScreen(1600, 1000))
        OverlayNamesShowWhole(set, folder);
}

// Works through the list as a user does, in a dialog that is shown: geometry of columns and
// editors, mouse and keyboard, resizing and the disabled look. Later steps build on the rows and
// selection left by earlier ones, so their order matters.
TEST_F(OverlaysDlgTest, ListRowsAnswerTheMouseAndPlaceTheirEditorsInTheirCells)
{
    // With the fixture's three overlays this makes 15 rows.
    for (int i = 0; i < 12; ++i)
        set.AddOverlay(true, "Lakes", plat::RGB(1, 1, 1), 0, 0);
    COverlaysDlg dlg;
    dlg.SetOverlays(&set);
    // With a placement key the dialog is resizable.
    dlg.SetStickyKey(plat::HKEY_CURRENT_USER, std::string(kStickyThingsKey) + "\\List test");
    ASSERT_TRUE(dlg.Create());
    dlg.show();
    QApplication::processEvents();
    COverlaysListCtrl* list = dlg.List();
    QWidget* viewport = list->viewport();

    // The six columns fill the list less room for its vertical scroll bar.
    const int scrollBar = list->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list);
    int total = 0;
    for (int c = 0; c < list->columnCount(); ++c)
        total += list->columnWidth(c);
    EXPECT_EQ(total, list->contentsRect().width() - scrollBar);
    EXPECT_EQ(list->columnWidth(COverlaysListCtrl::colCheck), 25);
    // The check column's header shows the first of the small images.
    std::vector<QPixmap> smallImages;
    ASSERT_TRUE(CSettingsDlg::CreateCheckImageLists(QImage(), nullptr, CheckColumnStrip(), &smallImages));
    EXPECT_EQ(list->horizontalHeaderItem(COverlaysListCtrl::colCheck)->icon().pixmap(7, 7).toImage(),
              smallImages[0].toImage());

    // Editors: 2 pixels in from the cell's sides, 21 pixels high (the colour
    // picker 23), centred in the row.
    for (int column : {int(COverlaysListCtrl::colOverlay), int(COverlaysListCtrl::colColour),
                       int(COverlaysListCtrl::colStyle), int(COverlaysListCtrl::colWidth)}) {
        // The expected place is worked out from the cell. In a cell 26 pixels high an editor of 21
        // starts (26 - 21) / 2 = 2 pixels down, and the colour picker of 23 starts 1 pixel down.
        const QRect cell = list->visualRect(list->model()->index(1, column));
        const QRect placed = list->cellWidget(1, column)->geometry();
        const int height = column == COverlaysListCtrl::colColour ? 23 : 21;
        EXPECT_EQ(placed,
                  QRect(cell.left() + 2, cell.top() + (cell.height() - height) / 2, cell.width() - 4, height))
            << column;
    }
    // Dragging a column's edge keeps the editors over their cells.
    list->horizontalHeader()->resizeSection(COverlaysListCtrl::colOverlay,
                                            list->columnWidth(COverlaysListCtrl::colOverlay) + 30);
    QApplication::processEvents();
    const QRect moved = list->visualRect(list->model()->index(1, COverlaysListCtrl::colColour));
    EXPECT_EQ(list->cellWidget(1, COverlaysListCtrl::colColour)->geometry().left(), moved.left() + 2);

    // A click anywhere in a row's first cell turns its box and selects the row;
    // its editors follow the box.
    const QRect first = list->visualRect(list->model()->index(0, COverlaysListCtrl::colCheck));
    // The second point is just inside the cell's lower right corner, far from the drawn box. The
    // two clicks together bring the box back to its first state.
    for (QPoint at : {first.center(), first.bottomRight() - QPoint(1, 1)}) {
        const bool before = list->IsRowChecked(0);
        QTest::mouseClick(viewport, Qt::LeftButton, {}, at);
        EXPECT_NE(list->IsRowChecked(0), before);
        // After the click the box has the opposite of its earlier state, and the editors are
        // enabled exactly when it is ticked.
        EXPECT_EQ(list->NameBox(0)->isEnabled(), !before);
        EXPECT_EQ(list->GetSelectedRow(), 0);
    }
    // The boxes are the tall check images drawn with the style's check box, 13
    // by 13 pixels at (1, 7) of each: a click shows the other one.
    const std::vector<QPixmap> boxes = StyleCheckBoxes(list, 26, 7);
    // The pictures are indexed below, so an empty result from a failed draw has to stop the test
    // here.
    ASSERT_EQ(boxes.size(), 3u);
    const QModelIndex box0 = list->model()->index(0, COverlaysListCtrl::colCheck);
    // Each pass checks the picture and then clicks, so two passes see both states and leave the
    // row as it was. Checking that the other picture is not shown rules out a match that any cell
    // would give.
    for (int click = 0; click < 2; ++click) {
        const bool ticked = list->IsRowChecked(0);
        EXPECT_TRUE(testutil::CellShowsImage(list, box0, boxes[ticked ? 1 : 0])) << click;
        EXPECT_FALSE(testutil::CellShowsImage(list, box0, boxes[ticked ? 0 : 1])) << click;
        QTest::mouseClick(viewport, Qt::LeftButton, {}, first.center());
    }
    // A double click is two clicks: the box turns twice, whichever way the
    // platform delivers the second press.
    const QRect second = list->visualRect(list->model()->index(1, COverlaysListCtrl::colCheck));
    // The first pass sends the double click in place of the second press, the other sends both.
    // Two turns are expected either way, so a press followed by a double click must not count
    // twice.
    for (bool secondPress : {false, true}) {
        const bool before = list->IsRowChecked(1);
        SendMouse(viewport, QEvent::MouseButtonPress, second.center());
        SendMouse(viewport, QEvent::MouseButtonRelease, second.center());
        if (secondPress)
            SendMouse(viewport, QEvent::MouseButtonPress, second.center());
        SendMouse(viewport, QEvent::MouseButtonDblClick, second.center());
        SendMouse(viewport, QEvent::MouseButtonRelease, second.center());
        EXPECT_EQ(list->IsRowChecked(1), before) << secondPress;
        EXPECT_EQ(list->GetSelectedRow(), 1);
    }
    // Opening a row's drop-down list selects the row, whose editor it is,
    // also after rows above it were deleted.
    list->DeleteRow(0, false, true);
    for (int column : {int(COverlaysListCtrl::colOverlay), int(COverlaysListCtrl::colStyle),
                       int(COverlaysListCtrl::colWidth)}) {
        // The selection goes back to row 0 for each column, so finding row 4 selected can only
        // come from opening that column's list.
        list->SelectRow(0);
        auto* box = qobject_cast<QComboBox*>(list->cellWidget(4, column));
        ASSERT_NE(box, nullptr);
        box->showPopup();
        box->hidePopup();
        EXPECT_EQ(list->GetSelectedRow(), 4) << column;
    }
    list->SelectRow(1);

    // The space bar turns the selected row's box.
    const bool spaced = list->IsRowChecked(1);
    QTest::keyClick(list, Qt::Key_Space);
    EXPECT_NE(list->IsRowChecked(1), spaced);

    // Widening the dialog widens the "Overlay" column and its name boxes by as much.
    const int column = list->columnWidth(COverlaysListCtrl::colOverlay);
    // Both widths are taken before the resize, and both must grow by the 40 pixels that the dialog
    // gains.
    const int box = list->NameBox(1)->width();
    dlg.resize(dlg.width() + 40, dlg.height());
    QApplication::processEvents();
    EXPECT_EQ(list->columnWidth(COverlaysListCtrl::colOverlay), column + 40);
    EXPECT_EQ(list->NameBox(1)->width(), box + 40);

    // A click on the number only selects.
    const bool before = list->IsRowChecked(2);
    QTest::mouseClick(viewport, Qt::LeftButton, {},
                      list->visualRect(list->model()->index(2, COverlaysListCtrl::colNumber)).center());
    EXPECT_EQ(list->IsRowChecked(2), before);
    EXPECT_EQ(list->GetSelectedRow(), 2);

    // Rows of a disabled list, the selected one too, are filled with the button face.
    list->SelectRow(0);
    list->setEnabled(false);
    // The viewport is rendered to an image and one pixel near the cell's upper right corner is
    // sampled, away from the number's text. Row 0 is selected and row 1 is not, so both ways of
    // painting are covered.
    const QImage shot = viewport->grab().toImage();
    const QColor face = list->palette().color(QPalette::Disabled, QPalette::Button);
    for (int row : {0, 1}) {
        const QRect cell = list->visualRect(list->model()->index(row, COverlaysListCtrl::colNumber));
        EXPECT_EQ(shot.pixelColor(cell.right() - 2, cell.top() + 2).rgb(), face.rgb()) << row;
    }
    dlg.OnCancel();
}

} // namespace

}  // namespace overlays_dlg_test
}  // namespace
