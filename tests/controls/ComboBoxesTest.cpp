/*
 * Checks combo boxes for fonts, stored names and multi-column entries, and the combo box and
 * colour picker that edit cells of a list. Entries and indexes are read directly, drawing is
 * judged from grabbed or painted pictures, and List records the cell changes it is told of. Events
 * are sent synchronously, so most effects can be checked on the next line; only the picker's
 * drop-down needs an action queued beforehand.
 */
#include "controls/ComboBoxes.h"

#include "ControlsTestApp.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QTableWidget>
#include <QTimer>
#include <gtest/gtest.h>
#include <set>

namespace {

// A list control that keeps the cell notifications it is sent.
class List : public QTableWidget, public plat::MessageTarget {
public:
    // Four rows by two columns give the editors real cells to sit in. Whole rows are selected,
    // because selectedRows() counts a row only when all of it is selected.
    List() : QTableWidget(4, 2)
    {
        plat::RegisterWindow(this, this);
        setSelectionBehavior(QAbstractItemView::SelectRows);
    }
    ~List() override { plat::UnregisterWindow(this); }
    plat::LRESULT WindowProc(uint32_t message, plat::WPARAM, plat::LPARAM lParam) override
    {
        if (message == plat::WM_NOTIFY) {
            const auto* nm = reinterpret_cast<const plat::NMLISTVIEW*>(lParam);
            // Only a change of exactly the text kind is kept, as a pair of row and column. Other
            // notifications are dropped, so the tests can count the entries.
            if (nm->hdr.code == plat::LVN_ITEMCHANGED && nm->uChanged == plat::LVIF_TEXT)
                cells.emplace_back(nm->iItem, nm->iSubItem);
        }
        return 0;
    }
    // Gives -1 both when nothing is selected and when several rows are, so a row number means that
    // it alone is selected.
    int SelectedRow() const
    {
        const auto rows = selectionModel()->selectedRows();
        return rows.size() == 1 ? rows.front().row() : -1;
    }
    std::vector<std::pair<int, int>> cells;
};

// sendEvent delivers the press at once and to this very widget, whether or not it has the focus,
// so the result is there when the call returns. No release follows.
void Key(QWidget* w, int key)
{
    QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
}

class ComboTest : public ::testing::Test, guitest::AppFirst {};

TEST_F(ComboTest, FontListHoldsDefaultAndScalableFamiliesOnce)
{
    CFontComboBox combo;
    ASSERT_TRUE(combo.FillFontList());
    ASSERT_GT(combo.count(), 1) << "no scalable font installed";
    EXPECT_EQ(combo.itemText(0).toStdString(), "(default)");
    EXPECT_EQ(combo.currentIndex(), 0);
    std::set<QString> seen;
    for (int i = 1; i < combo.count(); ++i) {
        EXPECT_TRUE(QFontDatabase::isSmoothlyScalable(combo.itemText(i))) << combo.itemText(i).toStdString();
        EXPECT_TRUE(QFontDatabase::writingSystems(combo.itemText(i)).contains(QFontDatabase::Latin))
            << combo.itemText(i).toStdString();
        // insert() reports false for a name already in the set, which is how a family listed twice
        // shows up.
        EXPECT_TRUE(seen.insert(combo.itemText(i)).second);
        // Starting at 1 compares the first face with "(default)" too, so that line has to fit the
        // order as well.
        EXPECT_LE(combo.itemText(i - 1).compare(combo.itemText(i), Qt::CaseInsensitive), 0);
        EXPECT_EQ(combo.GetItemFont(i).family(), combo.itemText(i));
    }
    // Faces without Latin letters (symbol and other scripts' fonts) are left out.
    for (const QString& family : QFontDatabase::families()) {
        if (!QFontDatabase::writingSystems(family).contains(QFontDatabase::Latin)) {
            // MatchFixedString ignores case, so a family listed in other capitals would be found
            // too.
            EXPECT_EQ(combo.findText(family, Qt::MatchFixedString), -1) << family.toStdString();
        }
    }
    EXPECT_EQ(combo.GetItemFont(0), combo.font());
    // An index one past the end gets the box's own font, the same as the default line.
    EXPECT_EQ(combo.GetItemFont(combo.count()), combo.font());
    // A face listed again, or its vertical "@" form, adds nothing.
    int lower = 1;
    // Looks for a face with a small letter in its name, since the capital form tried below would
    // otherwise be the same string. The bound keeps the index on an entry when there is none.
    while (lower + 1 < combo.count() && combo.itemText(lower) == combo.itemText(lower).toUpper())
        ++lower;
    const std::string face = combo.itemText(lower).toStdString();
    const int count = combo.count();
    EXPECT_EQ(combo.AddFont(face, false), -1);
    EXPECT_EQ(combo.AddFont("@" + face, false), -1);
    // Face names are the same whatever their case.
    const std::string upper = QString::fromStdString(face).toUpper().toStdString();
    EXPECT_EQ(combo.AddFont(upper, false), -1);
    EXPECT_EQ(combo.count(), count);

    std::string chosen = face;
    plat::DataExchange load;
    DDX_FontComboBox(load, &combo, chosen);
    EXPECT_EQ(combo.currentText().toStdString(), face);
    combo.setCurrentIndex(0);
    // The box is set back to the default line first, so only the exchange can have chosen the face
    // again.
    chosen = upper;
    DDX_FontComboBox(load, &combo, chosen);
    EXPECT_EQ(combo.currentText().toStdString(), face);
    // An empty or unknown name chooses the default line and does not keep the face chosen before.
    for (const char* missing : {"", "No Such Face 123"}) {
        chosen = missing;
        DDX_FontComboBox(load, &combo, chosen);
        EXPECT_EQ(combo.currentIndex(), 0);
    }
    plat::DataExchange save;
    save.saveAndValidate = true;
    DDX_FontComboBox(save, &combo, chosen);
    // The default line is saved as an empty name and not as its text; the variable held the
    // unknown face until now.
    EXPECT_EQ(chosen, "");
}

// A typed name stays the name to save under: Enter lists nothing, leaving the
// field chooses no entry, and nothing completes it to a stored entry; only a
// choice from the list chooses.
TEST_F(ComboTest, StoredNameBoxKeepsWhatIsTyped)
{
    QComboBox box;
    MakeStoredNameBox(&box);
    box.addItems({"(new)", "Alpha", "Bravo"});
    box.setCurrentIndex(1);
    std::vector<int> activated;
    QObject::connect(&box, &QComboBox::activated, [&](int row) { activated.push_back(row); });
    ASSERT_TRUE(box.isEditable());
    // An entry's exact name, the same name in small letters, and a name not in the list: each has
    // to stay as typed, with the index still on "Alpha" and the count at 3.
    for (const char* typed : {"Bravo", "bravo", "Charlie"}) {
        SCOPED_TRACE(typed);
        box.setEditText(typed);
        // The signal is emitted by hand, as leaving the field would send it; the Return key is
        // then tried separately.
        emit box.lineEdit()->editingFinished();
        Key(box.lineEdit(), Qt::Key_Return);
        EXPECT_EQ(box.count(), 3);
        EXPECT_EQ(box.currentIndex(), 1);
        EXPECT_EQ(box.currentText().toStdString(), typed);
    }
    EXPECT_TRUE(activated.empty());
    EXPECT_EQ(box.completer(), nullptr);
}

TEST_F(ComboTest, ClosedFontListShowsTheChosenFaceInItself)
{
    CFontComboBox combo;
    ASSERT_TRUE(combo.FillFontList());
    int chosen = 1;
    // QFontInfo tells the family really used for drawing, which can differ from the one the font
    // asks for. A face equal to it could not show a change.
    while (chosen < combo.count() && combo.itemText(chosen) == QFontInfo(combo.font()).family())
        ++chosen;
    ASSERT_LT(chosen, combo.count()) << "no scalable font besides the window's";
    combo.setCurrentIndex(chosen);
    combo.resize(260, 30);
    // The same box drawn by a plain combo box in a given font.
    const auto drawnIn = [&](const QFont& font) {
        QComboBox plain;
        plain.addItem(combo.itemText(chosen));
        plain.setFont(font);
        plain.resize(combo.size());
        return plain.grab().toImage();
    };
    const QImage shown = combo.grab().toImage();
    // Guards the comparison below: if both fonts drew the same picture, a box that ignored the
    // chosen face would pass too.
    ASSERT_NE(drawnIn(combo.font()), drawnIn(combo.GetItemFont(chosen))) << "the faces draw alike";
    EXPECT_EQ(shown, drawnIn(combo.GetItemFont(chosen)));
}

TEST_F(ComboTest, MultiColumnEntriesKeepTheirColumns)
{
    CMultiColumnComboBox combo;
    combo.AddColumn(60);
    combo.AddColumn(120);
    // AddColumn takes positions and not widths: the third field starts at 120, not at 60 + 120. A
    // field beyond the last column shares that column's position.
    EXPECT_EQ(combo.FieldOffsets("a\tb\tc"), (std::vector<int>{0, 60, 120}));
    EXPECT_EQ(combo.FieldOffsets("a\tb\tc\td"), (std::vector<int>{0, 60, 120, 120}));
    EXPECT_EQ(combo.FieldOffsets("a"), std::vector<int>{0});
    combo.addItem("I\tI\tI");
    QPalette pal = combo.palette();
    // Black on white is set explicitly so that the threshold of 128 below separates text from
    // background under any palette.
    pal.setColor(QPalette::Base, Qt::white);
    pal.setColor(QPalette::Text, Qt::black);
    combo.setPalette(pal);
    QImage image(200, 20, QImage::Format_RGB32);
    QPainter painter(&image);
    combo.DrawEntry(painter, QRect(0, 0, 200, 20), 0, false, true);
    painter.end();
    // The first dark column of each field lies just right of its position.
    std::vector<int> starts;
    bool inInk = false;
    for (int x = 0; x < 200; ++x) {
        bool ink = false;
        // A column counts as inked when any of its 20 pixels is dark, and a start is noted only on
        // the change from blank to ink. Each "I" is one unbroken stroke and so gives one start.
        for (int y = 0; y < 20; ++y)
            ink |= qGray(image.pixel(x, y)) < 128;
        if (ink && !inInk)
            starts.push_back(x);
        inInk = ink;
    }
    ASSERT_EQ(starts.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        // Fields must begin at 3 to 7, 63 to 67 and 123 to 127; the four spare pixels allow for
        // the blank space at the left of a letter.
        EXPECT_GE(starts[i], 3 + 60 * static_cast<int>(i));
        EXPECT_LE(starts[i], 3 + 60 * static_cast<int>(i) + 4);
    }
    combo.RemoveAllColumns();
    EXPECT_EQ(combo.FieldOffsets("a\tb"), (std::vector<int>{0, 0}));
}

TEST_F(ComboTest, CellComboTellsTheListOfEveryChangeTheUserMakes)
{
    List list;
    // The editor is told its own row and column, which must match the cell it is put in. The list
    // owns it from setCellWidget on.
    auto* combo = new CListCtrlComboBox(2, 1);
    combo->addItems({"Solid", "Dashed", "Dotted"});
    list.setCellWidget(2, 1, combo);
    list.show();

    // The arrow keys on the closed box change the cell at once: the list
    // control never holds another value than the one the cell shows.
    Key(combo, Qt::Key_Down);
    EXPECT_EQ(combo->currentIndex(), 1);
    EXPECT_EQ(combo->CommittedIndex(), 1);
    EXPECT_EQ(list.cells, (std::vector<std::pair<int, int>>{{2, 1}}));
    Key(combo, Qt::Key_Down);
    EXPECT_EQ(combo->CommittedIndex(), 2);
    EXPECT_EQ(list.cells.size(), 2u);
    // A key that changes nothing tells nothing; setting the box from code neither.
    Key(combo, Qt::Key_Down);
    Key(combo, Qt::Key_Return);
    // Set from code, the box shows entry 0 while the committed index stays 2, so the two can
    // differ until the user makes a choice.
    combo->setCurrentIndex(0);
    EXPECT_EQ(list.cells.size(), 2u);
    EXPECT_EQ(combo->CommittedIndex(), 2);
    list.cells.clear();

    // Opening the list selects the row; a choice from it counts at once.
    list.clearSelection();
    combo->showPopup();
    EXPECT_EQ(list.SelectedRow(), 2);
    combo->hidePopup();
    // Stands for a choice from the list. Entry 1 differs from the committed 2, so it counts as a
    // change and is told once.
    emit combo->activated(1);
    EXPECT_EQ(list.cells.size(), 1u);
}

TEST_F(ComboTest, EditorsWithoutARowNeitherSelectNorNotify)
{
    List list;
    // Both editors sit in real cells but carry row -1, so a selection or notification made from
    // the widget's place and not from its stored row would show up below.
    auto* combo = new CListCtrlComboBoxEx(-1, 0);
    combo->addItems({"a", "b"});
    list.setCellWidget(0, 0, combo);
    auto* picker = new CListCtrlColourPicker(-1, 1);
    list.setCellWidget(0, 1, picker);
    list.show();
    combo->showPopup();
    combo->hidePopup();
    emit combo->activated(1);
    picker->NotifyParent();
    EXPECT_EQ(list.SelectedRow(), -1);
    EXPECT_TRUE(list.cells.empty());
}

TEST_F(ComboTest, CellColourPickerSelectsItsRowAndReportsItsCell)
{
    List list;
    auto* picker = new CListCtrlColourPicker(3, 1);
    list.setCellWidget(3, 1, picker);
    list.show();
    // This fixture does not reset the shared colour table, so the test does it itself: swatch 16
    // is blue only while no other test's colours are left in it.
    CColourPicker::ColourTable() = CColourPicker::DefaultColourTable();
    // Queued before the mouse events, because the release that completes the click does not return
    // until the drop-down is closed by this Return key.
    QTimer::singleShot(0, [picker] {
        ASSERT_NE(picker->DropDown(), nullptr);
        Key(picker->DropDown()->Swatch(16), Qt::Key_Return);
    });
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), picker->mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(picker, &press);
    // Checked between press and release: the press alone must select the row, before the drop-down
    // opens.
    EXPECT_EQ(list.SelectedRow(), 3);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), picker->mapToGlobal(QPointF(5, 5)),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(picker, &release);
    EXPECT_EQ(picker->GetColour(), plat::RGB(0, 0, 255));
    EXPECT_EQ(list.cells, (std::vector<std::pair<int, int>>{{3, 1}}));
}

} // namespace
