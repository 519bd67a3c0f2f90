/*
 * Puts a proxy style on an item view, so that the view's check boxes are painted from three
 * pixmaps while other drawing goes to the base style. The style reports the pixmaps' size as the
 * indicator size and paints them centred in the rectangle it is given. The remaining functions
 * produce the pixmaps, themed or classic, and hand them to SetCheckStateImages, which needs at
 * least three because the style indexes them unchecked.
 */
#include "controls/CheckStateImages.h"

#include "controls/ThemedControls.h"
#include "core/gui/SettingsDlg.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleOption>

namespace {

// The view's style with its item check boxes replaced by the images. The
// indicator's size is the images' size, so the place a click toggles is the
// place the image is drawn.
class CCheckStateStyle : public QProxyStyle {
public:
    CCheckStateStyle(const QString& base, std::vector<QPixmap> images)
        : QProxyStyle(base), m_images(std::move(images))
    {
    }
    const std::vector<QPixmap>& Images() const { return m_images; }

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override
    {
        if (element == PE_IndicatorItemViewItemCheck && option && painter) {
            // The mixed state is tested first, so an item flagged both State_NoChange and State_On
            // gets image 2.
            const size_t image = (option->state & State_NoChange) ? 2 : (option->state & State_On) ? 1 : 0;
            const QPixmap& picture = m_images[image];
            const QRect& r = option->rect;
            painter->drawPixmap(r.x() + (r.width() - picture.width()) / 2,
                                r.y() + (r.height() - picture.height()) / 2, picture);
            return;
        }
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }

    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override
    {
        // Only the items' boxes: a check box drawn elsewhere in the view keeps the style's size.
        if ((metric == PM_IndicatorWidth || metric == PM_IndicatorHeight) &&
            qstyleoption_cast<const QStyleOptionViewItem*>(option))
            return metric == PM_IndicatorWidth ? m_images[0].width() : m_images[0].height();
        return QProxyStyle::pixelMetric(metric, option, widget);
    }

private:
    std::vector<QPixmap> m_images;
};

} // namespace

bool SetCheckStateImages(QAbstractItemView* view, const std::vector<QPixmap>& images)
{
    if (!view || images.size() < 3)
        return false;
    // A style set here earlier is unwrapped to its base, so repeated calls do not stack one proxy
    // on another.
    auto* previous = dynamic_cast<CCheckStateStyle*>(view->style());
    // The view's look stays its style's: only the boxes change.
    const QString base = previous ? previous->baseStyle()->name() : view->style()->name();
    auto* style = new CCheckStateStyle(base, images);
    // QWidget::setStyle takes no ownership, so the view is made the parent and deletes the style
    // with itself.
    style->setParent(view);
    view->setStyle(style);
    // Deleted after setStyle, so the view does not point at a destroyed style in between.
    delete previous;
    view->viewport()->update();
    return true;
}

const std::vector<QPixmap>* GetCheckStateImages(const QAbstractItemView* view)
{
    // The answer points into the style's own vector and dies with that style, at the next
    // SetCheckStateImages.
    const auto* style = view ? dynamic_cast<const CCheckStateStyle*>(view->style()) : nullptr;
    return style ? &style->Images() : nullptr;
}

QImage CheckColumnStrip()
{
    QImage strip(7, 7, QImage::Format_RGB32);
    strip.fill(QColor(255, 0, 255));
    QPainter painter(&strip);
    painter.setPen(QApplication::palette().color(QPalette::ButtonText));
    const QPoint tick[] = {{0, 3}, {2, 5}, {6, 1}};
    painter.drawPolyline(tick, 3);
    return strip;
}

bool SetListCheckImages(QAbstractItemView* view, std::vector<QPixmap>* smallImages)
{
    std::vector<QPixmap> images;
    // The view is touched only after the images were made; without smallImages an empty strip is
    // passed.
    return CSettingsDlg::CreateCheckImageLists(ClassicCheckBitmap(14, 1), &images,
                                               smallImages ? CheckColumnStrip() : QImage(), smallImages) &&
           SetCheckStateImages(view, images);
}

bool CreateCheckStateImages(int height, int top, std::vector<QPixmap>* images)
{
    // The box needs 13 rows below top: with top 1, a height of 14 is the least accepted.
    if (!images || height < top + 13)
        return false;
    const QImage classic = ClassicCheckBitmap(height, top);
    QImage themed;
    CutMaskedImages(DrawThemedCheckImages(classic, top, &themed) ? themed : classic, 15, 0, images);
    return images->size() == 3;
}
