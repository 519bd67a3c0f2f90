/*
 * Supplies icons by number, either from the widget's style or painted on a transparent 16 by 16
 * pixmap. ResourceIcon sorts the numbers into style pictures, letters and magnifiers, while
 * TabStatusIcon paints a coloured disc with a white mark. The drawing functions start from Blank
 * and end their painter before the pixmap is copied into the icon, because a pixmap should not be
 * shared while it is being painted on.
 */
#include "controls/ResourceIcons.h"

#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QStyle>
#include <QWidget>

namespace {

constexpr int kSize = 16;

QPixmap Blank()
{
    // A new pixmap has undefined contents, so it must be filled before anything is drawn over it.
    QPixmap pixmap(kSize, kSize);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

// A magnifying glass with a minus or a plus in its lens.
QIcon Magnifier(bool in, const QColor& ink)
{
    QPixmap pixmap = Blank();
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(ink, 1.5));
    p.drawEllipse(QRectF(1.5, 1.5, 9, 9));
    p.setPen(QPen(ink, 2.5, Qt::SolidLine, Qt::RoundCap));
    // The lens has its centre at (6, 6) and a radius of 4.5, so its rim crosses the diagonal near
    // 9.2; the handle starts just outside it.
    p.drawLine(QPointF(9.5, 9.5), QPointF(14, 14));
    p.setPen(QPen(ink, 1.5));
    p.drawLine(QPointF(3.5, 6), QPointF(8.5, 6));
    if (in)
        p.drawLine(QPointF(6, 3.5), QPointF(6, 8.5));
    p.end();
    return QIcon(pixmap);
}

// A letter in the style it switches on.
QIcon Letter(int id, const QColor& ink)
{
    QPixmap pixmap = Blank();
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::TextAntialiasing);
    QFont font("Serif");
    // A pixel size, unlike a point size, does not grow with the screen resolution, so the letter
    // keeps fitting the 16-pixel square.
    font.setPixelSize(13);
    font.setBold(id == kIconBold);
    font.setItalic(id == kIconItalic);
    font.setUnderline(id == kIconUnderline);
    p.setFont(font);
    p.setPen(ink);
    p.drawText(QRect(0, 0, kSize, kSize), Qt::AlignCenter,
               id == kIconBold     ? "B"
               : id == kIconItalic ? "I"
                                   : "U");
    p.end();
    return QIcon(pixmap);
}

} // namespace

QIcon ResourceIcon(int id, const QWidget* widget)
{
    // Without a widget the application's style decides, so a null widget is allowed here.
    QStyle* style = widget ? widget->style() : QApplication::style();
    // The drawn pictures keep one ink, as the style's own pictures do.
    const QColor ink(32, 32, 32);
    switch (id) {
    case kIconSave:
    case kIconMapOptionSave:
        return style->standardIcon(QStyle::SP_DialogSaveButton, nullptr, widget);
    case kIconRemove:
    case kIconMapOptionRemove:
        return style->standardIcon(QStyle::SP_TrashIcon, nullptr, widget);
    case kIconBold:
    case kIconItalic:
    case kIconUnderline:
        return Letter(id, ink);
    case kIconZoomOut:
    case kIconZoomIn:
        return Magnifier(id == kIconZoomIn, ink);
    default:
        return {};
    }
}

QIcon TabStatusIcon(int image)
{
    // The image number indexes the three fills below, so it has to be checked first.
    if (image < kTabStatusBad || image > kTabStatusGood)
        return {};
    QPixmap pixmap = Blank();
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    static const QColor fills[3] = {QColor(200, 30, 30), QColor(150, 150, 150), QColor(30, 150, 30)};
    p.setPen(Qt::NoPen);
    p.setBrush(fills[image]);
    p.drawEllipse(QRectF(1, 1, 14, 14));
    p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // drawPath also fills with the current brush; left on, it would fill the open tick with the
    // disc's colour.
    p.setBrush(Qt::NoBrush);
    if (image == kTabStatusBad) {
        p.drawLine(QPointF(5, 5), QPointF(11, 11));
        p.drawLine(QPointF(11, 5), QPointF(5, 11));
    } else if (image == kTabStatusGood) {
        QPainterPath tick;
        tick.moveTo(4.5, 8.5);
        tick.lineTo(7, 11);
        tick.lineTo(11.5, 5);
        p.drawPath(tick);
    } else {
        p.drawLine(QPointF(5, 8), QPointF(11, 8));
    }
    p.end();
    return QIcon(pixmap);
}

void SetInformationIcon(QLabel* picture)
{
    if (!picture)
        return;
    // The label's own style sets the size, so the message-box picture is requested at small-icon
    // size to suit a line of text.
    const int size = picture->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, picture);
    picture->setPixmap(picture->style()
                           ->standardIcon(QStyle::SP_MessageBoxInformation, nullptr, picture)
                           .pixmap(size, size));
}
