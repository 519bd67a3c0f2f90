/*
 * Drives the colour grid, the palette bar, the colour block, the selector and the picker with its
 * drop-down, then reads back colours, pictures, messages and registry values. The painting tests
 * set a current colour in an indicator first, and a click on a bar or block then takes it from
 * there. Receiver records what owners are told, and Palette holds the entries the bar changes. The
 * picker's colour table is static, so the fixture resets it before each test. Picker tests queue
 * their action before the click, which returns only once the drop-down has closed.
 */
#include "controls/ColourControls.h"

#include "ControlsTestApp.h"
#include "ReferencePicture.h"
#include "platform/base/Dib.h"
#include "platform/base/Registry.h"
#include "platform/gui/RasterCanvas.h"

#include <QApplication>
#include <QColorDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>

namespace {

// A window that keeps the messages it is sent.
class Receiver : public QWidget, public plat::MessageTarget {
public:
    // The widget is registered as its own message target, and the destructor takes it out again so
    // that no message reaches a destroyed object.
    Receiver() { plat::RegisterWindow(this, this); }
    ~Receiver() override { plat::UnregisterWindow(this); }
    plat::LRESULT WindowProc(uint32_t message, plat::WPARAM, plat::LPARAM lParam) override
    {
        // Messages are kept in order of arrival. For WM_NOTIFY, lParam is read as a pointer to the
        // header and only the code is copied, so nothing points into the sender's data afterwards.
        messages.push_back(message);
        if (message == plat::WM_NOTIFY)
            codes.push_back(reinterpret_cast<const plat::NMHDR*>(lParam)->code);
        return 0;
    }
    std::vector<uint32_t> messages;
    std::vector<int> codes;
};

// Entries start as RGB(9, 9, 9), a colour no test paints, so an untouched entry can be told from a
// painted one. An entry's value is its index times 2.5: entry 5 gives 12.5, which the format turns
// into "12.5 K". Indexes are not checked and must be below the count.
class Palette : public IColourBarPalette {
public:
    explicit Palette(int n) : colours(static_cast<size_t>(n), plat::RGB(9, 9, 9)) {}
    int GetEntryCount() const override { return static_cast<int>(colours.size()); }
    plat::COLORREF GetEntryColour(int i) const override { return colours[static_cast<size_t>(i)]; }
    void SetEntryColour(int i, plat::COLORREF c) override { colours[static_cast<size_t>(i)] = c; }
    double GetEntryValue(int i) const override { return i * 2.5; }
    std::string GetValueFormat() const override { return "%.1f K"; }
    std::vector<plat::COLORREF> colours;
};

// AppFirst is a base and not a member, so it is constructed before the widgets that derived
// fixtures hold as members.
class ColourTest : public ::testing::Test, guitest::AppFirst {
protected:
    // Tests change the shared table through clicks and registry loads; without this reset the
    // ranks and colours they expect would depend on which test ran before.
    void SetUp() override { CColourPicker::ColourTable() = CColourPicker::DefaultColourTable(); }
};

// Themed, the picker is drawn as a drop-down list box with the swatch 3 pixels
// inside its border; classic, as a push button with the swatch 5 pixels in.
TEST_F(ColourTest, PickerIsADropDownListWhenThemedAndAButtonWhenClassic)
{
    for (const char* styleName : {"Fusion", "Windows"}) {
        SCOPED_TRACE(styleName);
        // QWidget::setStyle does not take ownership. The style is declared before the picker so
        // that it is destroyed after it.
        std::unique_ptr<QStyle> style(QStyleFactory::create(styleName));
        ASSERT_NE(style, nullptr);
        const bool themed = std::string(styleName) != "Windows";
        CColourPicker picker;
        picker.setStyle(style.get());
        picker.resize(80, 24);
        picker.SetColour(plat::RGB(0, 200, 0));
        const QImage image = picker.grab().toImage();
        const QRgb green = qRgb(0, 200, 0);
        // Pixel (8, 8) lies within the swatch at either inset. Pixel (4, 4) is inside a 3 pixel
        // inset but outside a 5 pixel one, so it is green only when themed.
        EXPECT_EQ(image.pixel(8, 8), green);
        EXPECT_EQ(image.pixel(4, 4) == green, themed);
        // The drop-down's arrow side holds no swatch.
        EXPECT_NE(image.pixel(70, 12), green);
    }
}

TEST_F(ColourTest, GroupedCellsShareTheAreaOfOneCell)
{
    CColourGrid grid;
    grid.SetCellSize(19, 16, false);
    grid.SetGridSize(1, 10, false);
    // A group of 4 is asked for and 3 comes back. Three rows thus share the 16 pixels of one cell:
    // row 1 starts at 16 / 3 = 5, and row 3 opens the next area at 16.
    grid.SetGroups(0, 4, false);
    int gx, gy;
    grid.GetGroupSize(&gx, &gy);
    EXPECT_EQ(gx, 1);
    EXPECT_EQ(gy, 3);
    plat::DrawRect r;
    ASSERT_TRUE(grid.CellRect(0, 1, &r));
    EXPECT_EQ(r.top, 5);
    ASSERT_TRUE(grid.CellRect(0, 3, &r));
    EXPECT_EQ(r.top, 16);
    // Every cell is found again under its middle.
    for (int row = 0; row < 10; ++row) {
        ASSERT_TRUE(grid.CellRect(0, row, &r));
        // The outputs start at -1, which is no row, so a lookup that wrote nothing could not pass
        // even for row 0.
        int c = -1, rr = -1;
        ASSERT_TRUE(grid.CellAtPoint(r.left, (r.top + r.bottom) / 2, &c, &rr));
        EXPECT_EQ(rr, row);
    }
    // The 7 marks the output: failed lookups must leave it as it was. The grid is one column of
    // ten rows, 19 pixels wide, so column 1, index 10 and x = 19 are each the first value past the
    // end.
    int index = 7;
    EXPECT_FALSE(grid.CellRect(1, 0, &r));
    EXPECT_FALSE(grid.CellFromIndex(10, nullptr, nullptr));
    EXPECT_FALSE(grid.IndexAtPoint(19, 0, &index));
    EXPECT_FALSE(grid.IndexAtPoint(-1, 0, &index));
    EXPECT_EQ(index, 7);
}

// A failure of the image kit while the grid is drawn fails the set-up and is
// kept as the grid's last error text.
TEST_F(ColourTest, SetupKeepsTheImageKitsMessageWhenTheRebuildFails)
{
    // The override throws in place of drawing, so Setup has to catch the exception itself, return
    // false and keep its text.
    struct FailingGrid : CColourGrid {
        bool DrawCells() override
        {
            throw plat::PictureException(plat::PictureException::noMemory, "Out of memory for the cells.");
        }
    } grid;
    grid.SetGridSize(4, 2, false);
    EXPECT_FALSE(grid.Setup(""));
    EXPECT_EQ(grid.GetLastErrorText(), "Out of memory for the cells.");
}

// The bar is given the addresses of the owner, palette and indicator. They are declared before it
// and so are destroyed after it.
class BarTest : public ColourTest {
protected:
    void SetUp() override
    {
        ColourTest::SetUp();
        // The indicator is set up before the bar is attached to it, and editing mode is on before
        // any click. A failed ASSERT here makes the test framework skip the test body.
        ASSERT_TRUE(indicator.Setup(""));
        ASSERT_TRUE(bar.Attach("", &palette, &indicator, &owner));
        ASSERT_TRUE(bar.SetMode(CColourGrid::kEditingMode));
        bar.SetReadoutWindow(&readout);
    }
    // Clicks an entry as the user would, two pixels inside its corner. The bar paints with the
    // indicator's current colour, so that is set first. A failed ASSERT leaves only this helper
    // and not the test that called it.
    void Paint(int entry, plat::COLORREF colour, bool right = false)
    {
        indicator.SetCurrentColour(colour);
        plat::DrawRect r;
        ASSERT_TRUE(bar.IndexRect(entry, &r));
        if (right)
            bar.OnGridRButtonDown(r.left + 2, r.top + 2);
        else
            bar.OnGridLButtonDown(r.left + 2, r.top + 2);
    }
    Receiver owner;
    Palette palette{8};
    CColourIndicator indicator;
    CColourBar bar;
    QLineEdit readout;
};

TEST_F(BarTest, GraduationStepsEachChannelEvenlyBetweenTwoEntries)
{
    bar.SetGraduationMode(1);
    Paint(2, plat::RGB(0, 0, 0));
    Paint(6, plat::RGB(255, 0, 0));
    // From entry 2 to entry 6 there are four steps of 255 / 4 = 63.75, cut down to whole numbers:
    // 63, 127 and 191. The two clicked entries keep their exact colours.
    EXPECT_EQ(palette.colours[3], plat::RGB(63, 0, 0));
    EXPECT_EQ(palette.colours[4], plat::RGB(127, 0, 0));
    EXPECT_EQ(palette.colours[5], plat::RGB(191, 0, 0));
    EXPECT_EQ(palette.colours[2], plat::RGB(0, 0, 0));
    EXPECT_EQ(palette.colours[6], plat::RGB(255, 0, 0));
    // The owner hears once per click, though the second click changed four entries.
    EXPECT_EQ(owner.messages, (std::vector<uint32_t>{CColourGrid::kPaletteEntryPainted, CColourGrid::kPaletteEntryPainted}));

    // Adjacent entries graduate nothing; a right click paints one entry only.
    Paint(7, plat::RGB(0, 0, 255));
    // Entries 6 and 7 have nothing between them, so entry 6 keeps its red.
    EXPECT_EQ(palette.colours[6], plat::RGB(255, 0, 0));
    Paint(2, plat::RGB(0, 255, 0), true);
    EXPECT_EQ(palette.colours[2], plat::RGB(0, 255, 0));
    // A graduation between entry 7 and the right-clicked entry 2 would have rewritten entry 3; its
    // old 63 shows that none took place.
    EXPECT_EQ(palette.colours[3], plat::RGB(63, 0, 0));
    EXPECT_EQ(palette.colours[7], plat::RGB(0, 0, 255));
    // The picture shows what the palette holds.
    plat::DrawRect r;
    bar.IndexRect(4, &r);
    EXPECT_EQ(bar.Picture()->GetPixel(r.left + 1, r.top + 1), plat::RGB(127, 0, 0));
}

TEST_F(BarTest, HoverShowsTheEntryValueAndTheRangeAClickWouldGraduate)
{
    bar.SetGraduationMode(1);
    // This click marks entry 1 as the start of a range, and hovering over entry 5 must then select
    // everything from the top of 1 to the bottom of 5.
    Paint(1, plat::RGB(10, 20, 30));
    plat::DrawRect r1, r5;
    bar.IndexRect(1, &r1);
    bar.IndexRect(5, &r5);
    bar.OnGridMouseMove(r5.left + 1, r5.top + 1, false);
    EXPECT_EQ(readout.text().toStdString(), "12.5 K");
    EXPECT_EQ(bar.GetHoverIndex(), 5);
    // Entry 5 still has its starting colour: hovering shows a range but paints nothing.
    EXPECT_EQ(indicator.GetHoverColour(), plat::RGB(9, 9, 9));
    ASSERT_TRUE(bar.HasSelection());
    EXPECT_EQ(bar.GetSelectionRect().top, r1.top);
    EXPECT_EQ(bar.GetSelectionRect().bottom, r5.bottom);
    // A point outside the grid ends the hover, which has to clear the index, the selection and the
    // readout together.
    bar.OnGridMouseMove(-5, -5, false);
    EXPECT_EQ(bar.GetHoverIndex(), -1);
    EXPECT_FALSE(bar.HasSelection());
    EXPECT_TRUE(readout.text().isEmpty());
}

TEST_F(ColourTest, BlockTakesTheCurrentColourAndTellsItsOwner)
{
    Receiver owner;
    CColourIndicator indicator;
    indicator.Setup("");
    indicator.SetCurrentColour(plat::RGB(1, 2, 3));
    // The block is given the address of this variable and writes the chosen colour through it, so
    // the variable has to outlive the block.
    plat::COLORREF target = 0;
    CColourBlock block;
    ASSERT_TRUE(block.Attach("", &target, &indicator, &owner));
    block.OnGridLButtonDown(3, 3);
    EXPECT_EQ(target, plat::RGB(1, 2, 3));
    EXPECT_EQ(block.Picture()->GetPixel(3, 3), plat::RGB(1, 2, 3));
    EXPECT_EQ(owner.messages, std::vector<uint32_t>{CColourGrid::kColourBlockPainted});
}

TEST_F(ColourTest, SelectorPictureMatchesTheReferenceAndItsSwatches)
{
    CColourIndicator indicator;
    indicator.Setup("");
    QLineEdit red, green, blue;
    CColourSelector selector;
    ASSERT_TRUE(selector.Attach("", &indicator, &red, &green, &blue));
    ASSERT_EQ(selector.width(), 256);
    ASSERT_EQ(selector.height(), 88);
    // The deep copy keeps the comparison independent of later drawing by the selector, which the
    // clicks below go on using.
    const QImage picture = selector.Picture()->GetImage().copy();
    const guitest::PictureDifference d = guitest::CompareWithReference(picture, "colour_selector.png", 0);
    EXPECT_REFERENCE_READY(d);
    EXPECT_EQ(d.differing, 0) << "see " << d.actualPath;

    // The picture is 32 columns of 8 pixels by 8 rows of 11, which makes 256 by 88. The samples
    // include the first and the last column and row, where an error in the division would show.
    struct Swatch {
        int column, row;
        uint32_t rgb;
    } listed[] = {{0, 0, 0x000000}, {31, 0, 0xFFFFFF}, {0, 1, 0x55005D}, {10, 2, 0x00868B},
                  {0, 4, 0xFF00FF}, {26, 4, 0xFF0000}, {5, 6, 0x8B8EFF},  {31, 7, 0xFFB9F8}};
    for (const Swatch& s : listed) {
        plat::COLORREF c;
        // Adding 4 and 5 aims at the middle of a swatch: column 10, row 2 is looked up at (84,
        // 27).
        ASSERT_TRUE(selector.ColourAt(s.column * 8 + 4, s.row * 11 + 5, &c));
        // Listed values have red in the top byte, so they are taken apart before RGB puts them
        // together in its own order: 0x8B8EFF becomes 0x8B, 0x8E, 0xFF.
        EXPECT_EQ(c, plat::RGB(s.rgb >> 16, (s.rgb >> 8) & 0xFF, s.rgb & 0xFF)) << s.column << "," << s.row;
    }
    // One pixel inside the corner of column 26, row 4, the pure red of the list above. The click
    // has to reach both the indicator and the edit fields.
    selector.OnGridLButtonDown(26 * 8 + 1, 4 * 11 + 1);
    EXPECT_EQ(indicator.GetCurrentColour(), plat::RGB(255, 0, 0));
    EXPECT_EQ(red.text().toStdString(), "255");
    EXPECT_EQ(green.text().toStdString(), "0");
    // The swatch at the origin is black. Moving over it changes the hover colour only, and the red
    // chosen before stays current.
    selector.OnGridMouseMove(0, 0, false);
    EXPECT_EQ(indicator.GetHoverColour(), plat::RGB(0, 0, 0));
    EXPECT_EQ(indicator.GetCurrentColour(), plat::RGB(255, 0, 0));
}

TEST_F(ColourTest, RanksSurviveARegistryRoundTripAndDamagedRanksGiveTheDefaultOrder)
{
    CColourPicker::UpdateRank(10);
    CColourPicker::UpdateRank(4);
    CColourPicker::ColourTable().colours[7] = plat::RGB(1, 2, 3);
    const TColourTable saved = CColourPicker::ColourTable();
    // Rank 1 is the most recent. Using entry 10 moves it from 20 to 1 and entry 0 from 1 to 2;
    // using entry 4 then moves entry 10 to 2 and entry 0 to 3.
    EXPECT_EQ(saved.ranks[4], 1);
    EXPECT_EQ(saved.ranks[10], 2);
    EXPECT_EQ(saved.ranks[0], 3);
    EXPECT_TRUE(CColourPicker::RanksArePermutation(saved.ranks));
    ASSERT_TRUE(CColourPicker::SaveColourTable());
    // The table is reset between saving and loading, so the saved values can come back only from
    // the registry.
    CColourPicker::ColourTable() = CColourPicker::DefaultColourTable();
    ASSERT_TRUE(CColourPicker::LoadColourTable());
    EXPECT_EQ(CColourPicker::ColourTable().ranks, saved.ranks);
    EXPECT_EQ(CColourPicker::ColourTable().colours, saved.colours);

    plat::HKEY key = nullptr;
    // The key exists because SaveColourTable has just written to it; damaged values are put there
    // directly, past the picker's own code.
    ASSERT_EQ(
        plat::RegOpenKey(plat::HKEY_CURRENT_USER, "Software\\Brellin\\Zelk\\Brellin Zelk\\ColorData", &key),
        0);
    const std::vector<std::vector<uint8_t>> damaged = {
        std::vector<uint8_t>(20, 1),                                   // all the same
        {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 21}, // out of range
        {2, 3, 4},                                                     // short: rank 1 twice
    };
    for (const auto& ranks : damaged) {
        ASSERT_EQ(plat::RegSetValue(key, "MRU", plat::REG_BINARY, ranks.data(), ranks.size()), 0);
        // The table starts each round with the saved, non-default ranks, so default ranks
        // afterwards are the work of LoadColourTable.
        CColourPicker::ColourTable() = saved;
        EXPECT_FALSE(CColourPicker::LoadColourTable());
        EXPECT_EQ(CColourPicker::ColourTable().ranks, CColourPicker::DefaultColourTable().ranks);
        // False does not mean that nothing was loaded: bad ranks are replaced by the default
        // order, while the colours, with the changed entry 7, are kept.
        EXPECT_EQ(CColourPicker::ColourTable().colours, saved.colours);
    }
    // A missing value gives the whole default table.
    plat::RegDeleteValue(key, "ColorTable");
    plat::RegCloseKey(key);
    EXPECT_FALSE(CColourPicker::LoadColourTable());
    // The table still held the changed entry 7 before this load, so equality with the defaults
    // shows that the colours were overwritten.
    EXPECT_EQ(CColourPicker::ColourTable().colours, CColourPicker::DefaultColourTable().colours);
}

// The host is a Receiver and the picker's parent, so it records the notifications. It also owns
// the picker, which is why the pointer is never deleted here.
class PickerTest : public ColourTest {
protected:
    // Opens the drop-down and runs the action inside it once it shows.
    void Open(std::function<void(CColourPickerDlg&)> action)
    {
        // click() does not return while the drop-down shows, so the action is queued first and
        // runs from the drop-down's event loop. An action must end by closing the drop-down,
        // through a choice, a key or close(), or Open would not return.
        QTimer::singleShot(0, [this, action] {
            ASSERT_NE(picker->DropDown(), nullptr);
            action(*picker->DropDown());
        });
        picker->click();
    }
    void SetUp() override
    {
        ColourTest::SetUp();
        host.resize(300, 200);
        picker = new CColourPicker(&host);
        picker->SetControlId(77);
        picker->setGeometry(10, 10, 80, 22);
        host.show();
    }
    // The hook is static and would otherwise stay in place for later tests, which would then get
    // its colour and not the real dialog.
    void TearDown() override { CColourPickerDlg::SetColourDialogHook(nullptr); }
    Receiver host;
    CColourPicker* picker = nullptr;
};

TEST_F(PickerTest, ChoosingASwatchTakesItsColourAndMakesItMostRecent)
{
    Open([](CColourPickerDlg& dlg) { static_cast<QAbstractButton*>(dlg.Swatch(5))->click(); });
    EXPECT_EQ(picker->GetColour(), plat::RGB(0x80, 0x00, 0x80));
    const auto& ranks = CColourPicker::ColourTable().ranks;
    // Only ranks more recent than the chosen entry's move down by one. Entry 6, at 13, lay behind
    // it and keeps its place, so the ranks remain a permutation.
    EXPECT_EQ(ranks[5], 1);
    EXPECT_EQ(ranks[0], 2);  // was 1
    EXPECT_EQ(ranks[19], 3); // was 2
    EXPECT_EQ(ranks[6], 13); // was 13, less recent than the chosen one
    EXPECT_EQ(host.codes, std::vector<int>{plat::NM_CLICK});
}

TEST_F(PickerTest, EnterCommitsTheFocusedSwatchAndEscapeOrAClickOutsideCancels)
{
    picker->SetColour(plat::RGB(1, 1, 1));
    Open([](CColourPickerDlg& dlg) {
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(&dlg, &esc);
    });
    EXPECT_EQ(picker->GetColour(), plat::RGB(1, 1, 1));
    // Closing the window takes the place of a click outside it, and must cancel just as Escape
    // does.
    Open([](CColourPickerDlg& dlg) { dlg.close(); });
    EXPECT_EQ(picker->GetColour(), plat::RGB(1, 1, 1));
    // Neither cancel may send a notification or touch the order of recent colours; both are
    // checked before the commit below changes them.
    EXPECT_TRUE(host.codes.empty());
    EXPECT_EQ(CColourPicker::ColourTable().ranks, CColourPicker::DefaultColourTable().ranks);

    Open([](CColourPickerDlg& dlg) {
        dlg.Swatch(13)->setFocus();
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(dlg.Swatch(13), &enter);
    });
    EXPECT_EQ(picker->GetColour(), plat::RGB(255, 0, 0));
    EXPECT_EQ(host.codes.size(), 1u);
}

// Without visual styles the drop-down's swatches are drawn as pushed buttons.
TEST_F(PickerTest, ClassicSwatchesAreDrawnPushed)
{
    std::unique_ptr<QStyle> classic(QStyleFactory::create("Windows"));
    ASSERT_NE(classic, nullptr);
    // The pictures are taken inside the action, while the swatch exists, and compared after Open
    // has returned.
    QImage shown, pushed, raised;
    Open([&](CColourPickerDlg& dlg) {
        QWidget* swatch = dlg.Swatch(7);
        swatch->setStyle(classic.get());
        shown = swatch->grab().toImage();
        // A plain push button of the same size and style serves as the model, drawn once pressed
        // and once raised. It has no dialog as parent, so it is not auto-default by itself and
        // that is set by hand.
        QPushButton reference;
        reference.setStyle(classic.get());
        reference.setAutoDefault(true);
        reference.resize(swatch->size());
        reference.setDown(true);
        pushed = reference.grab().toImage();
        reference.setDown(false);
        raised = reference.grab().toImage();
        dlg.close();
    });
    ASSERT_FALSE(shown.isNull());
    ASSERT_EQ(shown.size(), pushed.size());
    // The edge outside the colour, which starts two pixels in.
    int differFromPushed = 0, pushedDiffersFromRaised = 0;
    // Compares a frame two pixels wide at the left and top and one at the right and bottom. The
    // inside is left out because the swatch's colour fills it and the model has none.
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            if (x < 2 || y < 2 || x >= shown.width() - 1 || y >= shown.height() - 1) {
                differFromPushed += shown.pixel(x, y) != pushed.pixel(x, y);
                pushedDiffersFromRaised += pushed.pixel(x, y) != raised.pixel(x, y);
            }
    // If pressed and raised looked the same along this edge, finding no difference below would
    // prove nothing.
    ASSERT_GT(pushedDiffersFromRaised, 0);
    EXPECT_EQ(differFromPushed, 0);
}

TEST_F(PickerTest, OtherSelectsAKnownColourOrReplacesTheLeastRecent)
{
    // The hook answers in place of the system colour dialog: true stands for an accepted choice,
    // with the colour written through the pointer.
    CColourPickerDlg::SetColourDialogHook([](plat::COLORREF, plat::COLORREF* c) {
        *c = plat::RGB(0x00, 0xFF, 0x00);
        return true;
    });
    Open([](CColourPickerDlg& dlg) { dlg.ChooseOther(); });
    EXPECT_EQ(picker->GetColour(), plat::RGB(0, 255, 0));
    // Green is in the table already, so its entry is chosen and no colour is replaced.
    EXPECT_EQ(CColourPicker::ColourTable().colours, CColourPicker::DefaultColourTable().colours);

    CColourPickerDlg::SetColourDialogHook([](plat::COLORREF, plat::COLORREF* c) {
        *c = plat::RGB(12, 34, 56);
        return true;
    });
    Open([](CColourPickerDlg& dlg) { dlg.ChooseOther(); });
    EXPECT_EQ(picker->GetColour(), plat::RGB(12, 34, 56));
    // Entry 10 held rank 20 by default.
    EXPECT_EQ(CColourPicker::ColourTable().colours[10], plat::RGB(12, 34, 56));
    // The replaced entry also becomes the most recent: its rank goes from 20, the last, to 1, and
    // the others move down to make room.
    EXPECT_EQ(CColourPicker::ColourTable().ranks[10], 1);
    EXPECT_TRUE(CColourPicker::RanksArePermutation(CColourPicker::ColourTable().ranks));
}

// The drop-down takes every click and key while it shows; the system colour
// dialog that "Other..." opens must still take the user's input, and
// cancelling it leaves the drop-down open. The input goes through the
// windows, as the user's does.
TEST_F(PickerTest, OtherLeavesTheColourDialogTheInputAndItsCancelKeepsTheDropDownOpen)
{
    picker->SetColour(plat::RGB(1, 1, 1));
    bool colourDialogTookItsInput = false, dropDownStayed = false;
    Open([&](CColourPickerDlg& dlg) {
        // The colour dialog runs its own event loop inside the click on the button, so its input
        // has to be queued before that click.
        QTimer::singleShot(0, [&colourDialogTookItsInput] {
            auto* colours = qobject_cast<QColorDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(colours, nullptr);
            // Clicks and keys go to the window handle and not to the widget, so they pass through
            // Qt's popup and modal routing. An event sent straight to the widget would bypass what
            // this test checks.
            QTest::mouseClick(colours->windowHandle(), Qt::LeftButton, {}, QPoint(5, 5));
            QTest::keyClick(colours->windowHandle(), Qt::Key_Escape);
            colourDialogTookItsInput = !colours->isVisible();
        });
        // The button is found by its object name, which is its control id written in decimal.
        auto* other = dlg.findChild<QPushButton*>(QString::number(CColourPickerDlg::kOtherId));
        ASSERT_NE(other, nullptr);
        QTest::mouseClick(dlg.windowHandle(), Qt::LeftButton, {}, other->geometry().center());
        // Runs after the colour dialog has closed. Being visible is not enough: the drop-down must
        // also be the active popup again to receive input.
        dropDownStayed = dlg.isVisible() && QApplication::activePopupWidget() == &dlg;
        // Choosing a swatch shows that the drop-down takes input again, and it closes it so that
        // Open can return.
        QTest::mouseClick(dlg.windowHandle(), Qt::LeftButton, {}, dlg.Swatch(13)->geometry().center());
    });
    EXPECT_TRUE(colourDialogTookItsInput);
    EXPECT_TRUE(dropDownStayed);
    EXPECT_EQ(picker->GetColour(), plat::RGB(255, 0, 0));
    EXPECT_EQ(CColourPicker::ColourTable().colours, CColourPicker::DefaultColourTable().colours);

    // A colour taken in the colour dialog ends the drop-down with it.
    Open([](CColourPickerDlg& dlg) {
        QTimer::singleShot(0, [] {
            auto* colours = qobject_cast<QColorDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(colours, nullptr);
            // The custom colour is set directly, and Return then accepts the dialog through its
            // window, which must end both the dialog and the drop-down.
            colours->setCurrentColor(QColor(12, 34, 56));
            QTest::keyClick(colours->windowHandle(), Qt::Key_Return);
        });
        auto* other = dlg.findChild<QPushButton*>(QString::number(CColourPickerDlg::kOtherId));
        ASSERT_NE(other, nullptr);
        QTest::mouseClick(dlg.windowHandle(), Qt::LeftButton, {}, other->geometry().center());
    });
    EXPECT_EQ(picker->GetColour(), plat::RGB(12, 34, 56));
    EXPECT_EQ(CColourPicker::ColourTable().colours[10], plat::RGB(12, 34, 56));
}

TEST_F(PickerTest, DropDownNearTheBottomOfTheScreenOpensAboveThePicker)
{
    const QRect screen = QGuiApplication::primaryScreen()->virtualGeometry();
    // Puts the host so near the corner that the picker has only a few pixels of screen below it
    // and runs past the right edge.
    host.move(screen.right() - 60, screen.bottom() - 40);
    QRect shown;
    Open([&shown](CColourPickerDlg& dlg) {
        // The position is read while the drop-down is open, and closing it then cancels without a
        // choice.
        shown = dlg.frameGeometry();
        dlg.close();
    });
    const QPoint pickerTop = picker->mapToGlobal(QPoint(0, 0));
    // QRect::bottom() is the last row inside the rectangle, so one more is the picker's top row:
    // the two touch without overlapping. Sideways, the drop-down is held at the screen's right
    // edge.
    EXPECT_EQ(shown.bottom() + 1, pickerTop.y());
    EXPECT_EQ(shown.right(), screen.right());
}

TEST_F(ColourTest, DataExchangeMovesTheColourBothWays)
{
    CColourPicker picker;
    plat::COLORREF colour = plat::RGB(5, 6, 7);
    // A fresh exchange carries the variable into the control; with saveAndValidate set, the same
    // call carries the control's colour back into the variable.
    plat::DataExchange load;
    DDX_ColourPicker(load, &picker, colour);
    EXPECT_EQ(picker.GetColour(), colour);
    picker.SetColour(plat::RGB(8, 9, 10));
    plat::DataExchange save;
    save.saveAndValidate = true;
    DDX_ColourPicker(save, &picker, colour);
    EXPECT_EQ(colour, plat::RGB(8, 9, 10));
}

} // namespace
