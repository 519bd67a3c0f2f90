#include "platform/gui/ScrollablePage.h"

#include <QScrollArea>
#include <QScrollBar>

namespace plat {
namespace {

// Scrolls up and down only: a screen too low for a dialog is the case to
// meet; its width stays the page's, with room for the scroll bar.
class WholePageScrollArea : public QScrollArea {
public:
    // The page's whole size, where a scroll area would ask for a smaller one.
    QSize sizeHint() const override
    {
        const int frame = 2 * frameWidth();
        const QSize page = widget() ? widget()->sizeHint().expandedTo(widget()->minimumSizeHint()) : QSize();
        return page + QSize(frame + verticalScrollBar()->sizeHint().width(), frame);
    }
    QSize minimumSizeHint() const override
    {
        const int frame = 2 * frameWidth();
        const int page = widget() ? widget()->minimumSizeHint().width() : 0;
        return QSize(page + frame + verticalScrollBar()->sizeHint().width(),
                     QScrollArea::minimumSizeHint().height());
    }
};

} // namespace

QWidget* ScrollablePage(QWidget* page)
{
    auto* area = new WholePageScrollArea;
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setWidget(page);
    return area;
}

} // namespace plat
