/*
 * Draws check-state images in a QListWidget, finds them again by pixel colour, and measures the
 * images the program makes itself. The pictures of the list are grabbed from its viewport, so item
 * rectangles, mouse clicks and pixel searches share one coordinate system. Both tests repeat their
 * checks under the Fusion and Windows styles, and ListStyleScope gives the earlier style back
 * after each pass. guitest::App() has to run before a style, widget or pixmap is made.
 */
#include "controls/CheckStateImages.h"

#include "ControlsTestApp.h"

#include <QApplication>
#include <QListWidget>
#include <QStyleFactory>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// A single flat colour lets FindColour recognise an image by exact match, apart from the item's
// text and background.
QPixmap SolidImage(QColor colour, int w, int h)
{
    QPixmap p(w, h);
    p.fill(colour);
    return p;
}

// The bounding box of the pixels of one colour within a rectangle of the picture.
// Runs a test under one of Qt's built-in styles and gives the previous one back.
class ListStyleScope {
public:
    // QApplication::setStyle deletes the style it replaces, so the old one is kept by name and
    // created anew in the destructor; a kept pointer would dangle.
    explicit ListStyleScope(const char* name) : m_previous(QApplication::style()->name())
    {
        QApplication::setStyle(QStyleFactory::create(QString::fromLatin1(name)));
    }
    ~ListStyleScope() { QApplication::setStyle(QStyleFactory::create(m_previous)); }

private:
    QString m_previous;
};

// Unites one-pixel rectangles, starting from a null one, so a colour that is not there gives an
// empty box. The match covers the alpha bits too: pass an opaque value such as QColor::rgb()
// gives. The rectangle searched must lie inside the picture.
QRect FindColour(const QImage& picture, const QRect& within, QRgb colour)
{
    QRect box;
    for (int y = within.top(); y <= within.bottom(); ++y)
        for (int x = within.left(); x <= within.right(); ++x)
            if (picture.pixel(x, y) == colour)
                box = box.united(QRect(x, y, 1, 1));
    return box;
}

} // namespace

// Each item's box is the image of its state, drawn whole at the image's size;
// a click on it and the space key toggle it as before, a click beside it does not.
TEST(CheckStateImagesTest, ItemBoxesAreTheImagesOfTheirStateAndStillToggle)
{
    guitest::App();
    for (const char* style : {"Fusion", "Windows"}) {
        SCOPED_TRACE(style);
        ListStyleScope scope(style);
        QListWidget list;
        list.resize(200, 120);
        const Qt::CheckState states[] = {Qt::Unchecked, Qt::Checked, Qt::PartiallyChecked};
        for (Qt::CheckState state : states) {
            auto* item = new QListWidgetItem("item", &list);
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            item->setCheckState(state);
        }
        // Colours go by row, in the order of the states above: red for unchecked, green for
        // checked, blue for partially checked.
        const QColor colours[] = {QColor(255, 0, 0), QColor(0, 255, 0), QColor(0, 0, 255)};
        // One image does not cover the three states, so the call must refuse it and leave the list
        // without images.
        EXPECT_FALSE(SetCheckStateImages(&list, {SolidImage(colours[0], 15, 14)}));
        EXPECT_EQ(GetCheckStateImages(&list), nullptr);
        ASSERT_TRUE(
            SetCheckStateImages(&list, {SolidImage(colours[0], 15, 14), SolidImage(colours[1], 15, 14),
                                        SolidImage(colours[2], 15, 14)}));
        ASSERT_NE(GetCheckStateImages(&list), nullptr);
        list.show();
        const QImage shown = list.viewport()->grab().toImage();
        for (int row = 0; row < 3; ++row) {
            const QRect item = list.visualItemRect(list.item(row));
            EXPECT_EQ(FindColour(shown, item, colours[row].rgb()).size(), QSize(15, 14)) << row;
        }

        // The box is located in the picture taken before the click, because the click changes the
        // image and red would no longer be found there.
        const QRect box = FindColour(shown, list.visualItemRect(list.item(0)), colours[0].rgb());
        QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::NoModifier, box.center());
        EXPECT_EQ(list.item(0)->checkState(), Qt::Checked) << "a click on the image ticks";
        const QRect text = list.visualItemRect(list.item(1));
        QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::NoModifier,
                          QPoint(text.right() - 5, text.center().y()));
        EXPECT_EQ(list.item(1)->checkState(), Qt::Checked) << "a click beside the box leaves it";
        list.setFocus();
        // Row 1 is still checked here, as the click beside its box changed nothing, so the space
        // key must clear it.
        list.setCurrentRow(1);
        QTest::keyClick(&list, Qt::Key_Space);
        EXPECT_EQ(list.item(1)->checkState(), Qt::Unchecked) << "space clears";
        // A second grab is needed to see the new states: row 0 now shows the green image and row 1
        // the red one.
        const QImage after = list.viewport()->grab().toImage();
        EXPECT_EQ(FindColour(after, list.visualItemRect(list.item(0)), colours[1].rgb()).size(),
                  QSize(15, 14));
        EXPECT_EQ(FindColour(after, list.visualItemRect(list.item(1)), colours[0].rgb()).size(),
                  QSize(15, 14));
    }
}

// The program's check images: the style's boxes at the given top, or the
// classic ones without visual styles, each three 15 pixels wide and clear
// outside the box.
TEST(CheckStateImagesTest, CheckImagesHoldTheBoxAtItsPlace)
{
    guitest::App();
    for (const char* style : {"Fusion", "Windows"}) {
        SCOPED_TRACE(style);
        ListStyleScope scope(style);
        std::vector<QPixmap> images;
        ASSERT_TRUE(CreateCheckStateImages(26, 7, &images));
        ASSERT_EQ(images.size(), 3u);
        // Both images are brought to one format, so that their pixel values, alpha included, can
        // be compared directly.
        const QImage clear = images[0].toImage().convertToFormat(QImage::Format_ARGB32);
        const QImage ticked = images[1].toImage().convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(clear.size(), QSize(15, 26));
        QRect opaque, differs;
        for (int y = 0; y < 26; ++y)
            for (int x = 0; x < 15; ++x) {
                if (qAlpha(clear.pixel(x, y)) == 255)
                    opaque = opaque.united(QRect(x, y, 1, 1));
                if (clear.pixel(x, y) != ticked.pixel(x, y))
                    differs = differs.united(QRect(x, y, 1, 1));
            }
        // The rectangle covers x 1 to 13 and y 7 to 19, its top being the 7 passed in.
        // QRect::contains is false for a null rectangle, so an image without opaque pixels fails
        // here as well.
        EXPECT_TRUE(QRect(1, 7, 13, 13).contains(opaque)) << "nothing drawn outside the box";
        EXPECT_GE(opaque.width(), 11);
        EXPECT_FALSE(differs.isEmpty()) << "the tick tells the states apart";
        EXPECT_TRUE(QRect(1, 7, 13, 13).contains(differs));
    }
    EXPECT_FALSE(CreateCheckStateImages(10, 7, nullptr));
}
