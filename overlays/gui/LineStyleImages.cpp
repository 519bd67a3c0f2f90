/*
 * Draws small line samples as icons and fills the style and width choosers with them. Each row
 * stores its index as item data, the same number the icon functions take.
 */
#include "overlays/gui/LineStyleImages.h"

#include <QComboBox>
#include <QPainter>
#include <QPixmap>

namespace {

QIcon LineIcon(int style, int width)
{
    QPixmap pixmap(30, 15);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    QPen pen(Qt::black);
    // The pen is one pixel wider than the value: 0 gives 1, 1 gives 2, 2 gives 3. Other widths
    // draw thin, other styles solid.
    pen.setWidth(width == 2 ? 3 : width == 1 ? 2 : 1);
    pen.setStyle(style == 1 ? Qt::DashLine : style == 2 ? Qt::DotLine : Qt::SolidLine);
    p.setPen(pen);
    p.drawLine(1, 7, 28, 7);
    return QIcon(pixmap);
}

} // namespace

QIcon LineStyleIcon(int style)
{
    return LineIcon(style, 0);
}

QIcon LineWidthIcon(int width)
{
    return LineIcon(0, width);
}

void FillLineStyleCombo(QComboBox* combo)
{
    combo->clear();
    const char* names[] = {"Solid", "Dash", "Dot"};
    for (int i = 0; i < 3; ++i)
        combo->addItem(LineStyleIcon(i), names[i], i);
    combo->setIconSize(QSize(30, 15));
}

void FillLineWidthCombo(QComboBox* combo)
{
    combo->clear();
    const char* names[] = {"Thin", "Medium", "Thick"};
    for (int i = 0; i < 3; ++i)
        combo->addItem(LineWidthIcon(i), names[i], i);
    combo->setIconSize(QSize(30, 15));
}
