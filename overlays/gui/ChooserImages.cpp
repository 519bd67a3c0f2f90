/*
 * Draws the small pictures used in the choosers and fills the combo boxes that list stored series.
 * A row's picture number is chosen first, turned into an icon, and also stored under kPictureRole
 * so that other code can read it back from the row. Marker pictures go through DrawSymbol on an
 * off-screen canvas, the others are painted directly with Qt. FillSeriesComboEx loads each series
 * to decide whether it is listed, while FillSeriesCombo lists the titles alone.
 */
#include "overlays/gui/ChooserImages.h"

#include "controls/Symbols.h"
#include "overlays/SeriesOverlay.h"
#include "platform/gui/RasterCanvas.h"

#include <QComboBox>
#include <QImage>
#include <QListWidgetItem>
#include <QPainter>
#include <QPixmap>
#include <cstring>

namespace {

const QColor kInk(0, 0, 0);
const QColor kFill(0, 128, 255);

QPixmap Blank(int width, int height)
{
    // A new pixmap has undefined contents; without the fill, stray pixels would show around the
    // drawing.
    QPixmap pixmap(width, height);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

// A page with its corner turned down, the picture of a thing still to be made.
void DrawNewPage(QPainter& p, int x)
{
    // All corners are offset by x, so the page can be placed anywhere along a wider picture.
    p.setPen(kInk);
    p.setBrush(Qt::white);
    const QPoint page[] = {{x + 3, 1}, {x + 9, 1}, {x + 12, 4}, {x + 12, 13}, {x + 3, 13}};
    p.drawPolygon(page, 5);
    p.drawLine(x + 9, 1, x + 9, 4);
    p.drawLine(x + 9, 4, x + 12, 4);
}

} // namespace

QIcon FeaturePictureIcon(int picture)
{
    // A number other than 0, 1 or 2 falls through the chain and gives a fully transparent icon.
    QPixmap pixmap = Blank(kPictureSize, kPictureSize);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing, false);
    if (picture == 0) {
        DrawNewPage(p, 0);
    } else if (picture == 1) {
        p.setPen(Qt::NoPen);
        p.setBrush(kFill);
        for (const QPoint c : {QPoint(3, 4), QPoint(10, 3), QPoint(6, 11), QPoint(12, 10)})
            p.drawRect(c.x() - 1, c.y() - 1, 3, 3);
    } else if (picture == 2) {
        p.setPen(QPen(kFill, 2));
        const QPoint track[] = {{1, 12}, {5, 5}, {9, 9}, {13, 2}};
        p.drawPolyline(track, 4);
    }
    return QIcon(pixmap);
}

QIcon MarkerSymbolIcon(int symbol)
{
    // Drawn by the overlays' own symbol code so the chooser shows what the views draw.
    const plat::COLORREF key = plat::RGB(255, 0, 255);
    // The canvas starts filled with the key colour, which the loop below turns into transparency;
    // the pen and brush must therefore never use that magenta.
    plat::RasterCanvas canvas(kPictureSize, kPictureSize, key);
    plat::Pen pen;
    pen.colour = plat::RGB(0, 0, 0);
    plat::Brush brush;
    brush.colour = plat::RGB(0, 128, 255);
    canvas.SetPen(pen);
    canvas.SetBrush(brush);
    DrawSymbol(symbol, &canvas, kPictureSize / 2, kPictureSize / 2, 11, 11);
    // The loop needs 32-bit pixels with an alpha channel, whatever format the canvas delivers.
    QImage image = canvas.GetImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if ((row[x] & 0xFFFFFF) == 0xFF00FF)
                row[x] = 0;
    }
    return QIcon(QPixmap::fromImage(image));
}

QIcon SeriesPictureIcon(int picture)
{
    QPixmap pixmap = Blank(30, 14);
    QPainter p(&pixmap);
    if (picture <= 0) {
        DrawNewPage(p, 0);
        return QIcon(pixmap);
    }
    // A series: a small stack of features.
    p.setPen(kInk);
    p.setBrush(Qt::white);
    // The rear page is drawn first, so the front one, two pixels up and left, covers part of it.
    p.drawRect(3, 4, 8, 8);
    p.drawRect(1, 2, 8, 8);
    p.setPen(Qt::NoPen);
    p.setBrush(kFill);
    p.drawRect(3, 4, 4, 4);
    // With 1 taken off, the number is two bits. Picture 2 gives 1, the frame; 3 gives 2, the tick;
    // 4 gives 3, both. The frame and the tick have their own places to the right of the stack, so
    // they do not overlap.
    const int flags = picture - 1;
    if (flags & 1) {
        // Drawn by the active image: a small picture frame.
        p.setPen(kInk);
        p.setBrush(QColor(0, 160, 0));
        p.drawRect(14, 3, 6, 8);
    }
    if (flags & 2) {
        // The default series: a tick.
        p.setPen(QPen(QColor(200, 0, 0), 2));
        p.drawLine(22, 7, 24, 10);
        p.drawLine(24, 10, 28, 2);
    }
    return QIcon(pixmap);
}

void SetFeaturePicture(QListWidgetItem* item, int picture)
{
    if (!item)
        return;
    // Icon and number are set together, because a sorted insertion later reads the number back
    // from the row to find its place.
    item->setIcon(FeaturePictureIcon(picture));
    item->setData(kPictureRole, picture);
}

int SeriesPicture(const std::string& title, const std::string& firstHighlighted,
                  const std::string& secondHighlighted)
{
    const bool first = title == firstHighlighted, second = title == secondHighlighted;
    // The values fit SeriesPictureIcon's bits: a title equal to the second name alone gives 3,
    // which draws the tick. An equal match of both is tested first, or it would end as 2.
    return first && second ? 4 : first ? 2 : second ? 3 : 1;
}

bool FillSeriesComboEx(QComboBox* box, const std::string& base, const std::string& firstHighlighted,
                       const std::string& secondHighlighted, bool create, bool addNew)
{
    if (!box)
        return false;
    box->clear();
    box->setIconSize(QSize(30, 14));
    // The titles come sorted; a file that does not load as a series is left out.
    for (const std::string& title : CSeriesOverlay::ListStoredSeries(base, create)) {
        CSeriesOverlay series;
        bool changed = false;
        // The series is loaded just to learn whether it can be; its contents are dropped at the
        // end of the round. The cost is one file read per title.
        if (!series.LoadByName(title, base, true, &changed))
            continue;
        const int picture = SeriesPicture(title, firstHighlighted, secondHighlighted);
        box->addItem(SeriesPictureIcon(picture), QString::fromStdString(title));
        box->setItemData(box->count() - 1, picture, kPictureRole);
    }
    if (addNew) {
        // Put in after the loop, so that the loop can address each row it has just added as
        // count() - 1.
        box->insertItem(0, SeriesPictureIcon(0), "(new)");
        box->setItemData(0, 0, kPictureRole);
    }
    return true;
}

bool FillSeriesCombo(QComboBox* box, const std::string& base, bool keepSelection, bool addNew)
{
    if (!box)
        return false;
    // The text must be taken before clear(), which would leave nothing to search for.
    const QString selected = keepSelection ? box->currentText() : QString();
    box->clear();
    for (const std::string& title : CSeriesOverlay::ListStoredSeries(base, true))
        box->addItem(QString::fromStdString(title));
    if (addNew)
        box->insertItem(0, "(new)");
    // Unless the earlier choice is found again, the box starts at its top.
    box->setCurrentIndex(box->count() ? 0 : -1);
    if (keepSelection && !selected.isEmpty()) {
        const int index = box->findText(selected, Qt::MatchFixedString);
        if (index >= 0)
            box->setCurrentIndex(index);
    }
    return true;
}
