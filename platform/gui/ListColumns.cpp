/*
 * Measures how wide a column of a tree or table must be and adjusts the column, or the window
 * round it, to that width. ColumnContentWidth does the measuring and the other functions build on
 * it: WidthForColumns adds the remaining columns, frame and scroll bar, and GrowWindowForColumns
 * turns the shortfall into a wider window. Growing the window sets no column width, so FillColumn
 * has to run afterwards for the flexible column to take up the new room.
 */
#include "platform/gui/ListColumns.h"

#include "platform/gui/WorkArea.h"

#include <QAbstractItemDelegate>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLayout>
#include <QMargins>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTableView>
#include <QTreeView>
#include <algorithm>

namespace plat {
namespace {

// Rows measured at most: a long list is not held up measuring all of them.
constexpr int kMeasuredRows = 1000;

// Null for a null view too, since qobject_cast passes null through; callers rely on this as their
// null check.
QHeaderView* ColumnHeader(const QAbstractItemView* view)
{
    if (auto* tree = qobject_cast<const QTreeView*>(view))
        return tree->header();
    if (auto* table = qobject_cast<const QTableView*>(view))
        return table->horizontalHeader();
    return nullptr;
}

} // namespace

int ColumnContentWidth(const QAbstractItemView* view, int column, int cellMargin)
{
    QHeaderView* header = ColumnHeader(view);
    const QAbstractItemModel* model = view ? view->model() : nullptr;
    // Has to precede the first use of view below. The 0 also makes FitColumnToContents and
    // FillColumn safe to combine with it, as a width of 0 never wins a comparison there.
    if (!header || !model || column < 0 || column >= header->count())
        return 0;
    int width = header->isHidden() ? 0 : header->sectionSizeHint(column);
    QStyleOptionViewItem option;
    option.initFrom(view);
    option.font = view->font();
    option.fontMetrics = view->fontMetrics();
    option.widget = view;
    option.showDecorationSelected =
        view->style()->styleHint(QStyle::SH_ItemView_ShowDecorationSelected, nullptr, view);
    const int icon = view->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, view);
    // An icon size never set on the view is an invalid QSize, and the style's small icon size
    // stands in for it.
    option.decorationSize = view->iconSize().isValid() ? view->iconSize() : QSize(icon, icon);
    int indent = 0;
    // The indentation belongs to the column shown first, which may differ from column 0 once the
    // user has moved sections. One step is enough because the loop visits only rows directly under
    // the root index.
    if (auto* tree = qobject_cast<const QTreeView*>(view);
        tree && tree->rootIsDecorated() && header->logicalIndex(0) == column)
        indent = tree->indentation();
    const QModelIndex root = view->rootIndex();
    const int rows = std::min(model->rowCount(root), kMeasuredRows);
    for (int row = 0; row < rows; ++row) {
        const QModelIndex index = model->index(row, column, root);
        if (QAbstractItemDelegate* delegate = view->itemDelegateForIndex(index))
            width = std::max(width, indent + delegate->sizeHint(option, index).width());
        // The control's size hint counts, not its present width, which may merely follow the
        // column's.
        if (const QWidget* control = view->indexWidget(index))
            width = std::max(width, control->sizeHint().width() + cellMargin);
    }
    return width;
}

int FitColumnToContents(QAbstractItemView* view, int column, int cellMargin)
{
    QHeaderView* header = ColumnHeader(view);
    if (!header || column < 0 || column >= header->count())
        return 0;
    const int now = header->sectionSize(column);
    const int least = ColumnContentWidth(view, column, cellMargin);
    // Only widens: at 80 now and 95 needed the column becomes 95 and the answer is 15; at 100 now
    // nothing changes.
    if (least <= now)
        return 0;
    header->resizeSection(column, least);
    return least - now;
}

namespace {

// Taken from the style whether or not a bar is showing, so the widths do not jump when rows are
// added and the bar appears.
int ScrollBarRoom(const QAbstractItemView* view)
{
    return view->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, view);
}

int OtherColumnsWidth(const QHeaderView* header, int flexibleColumn)
{
    int others = 0;
    for (int c = 0; c < header->count(); ++c)
        if (c != flexibleColumn && !header->isSectionHidden(c))
            others += header->sectionSize(c);
    return others;
}

} // namespace

// A negative flexibleColumn excludes no column and adds no content width, which gives the room for
// all columns as they stand.
int WidthForColumns(const QAbstractItemView* view, int flexibleColumn, int cellMargin)
{
    const QHeaderView* header = ColumnHeader(view);
    if (!header)
        return 0;
    const int frame = view->width() - view->contentsRect().width();
    return frame + ScrollBarRoom(view) + OtherColumnsWidth(header, flexibleColumn) +
           ColumnContentWidth(view, flexibleColumn, cellMargin);
}

void FillColumn(QAbstractItemView* view, int flexibleColumn, int cellMargin)
{
    QHeaderView* header = ColumnHeader(view);
    if (!header || flexibleColumn < 0 || flexibleColumn >= header->count())
        return;
    // May turn out negative when the other columns already overfill the view; the maximum below
    // then falls back on the content width. With 500 inside, a bar of 16 and others of 300, 184 is
    // left, but content of 210 still gets 210.
    const int room =
        view->contentsRect().width() - ScrollBarRoom(view) - OtherColumnsWidth(header, flexibleColumn);
    header->resizeSection(flexibleColumn,
                          std::max(room, ColumnContentWidth(view, flexibleColumn, cellMargin)));
}

int GrowWindowForColumns(QAbstractItemView* view, int flexibleColumn, int cellMargin)
{
    if (!view)
        return 0;
    QWidget* window = view->window();
    int grown = 0;
    const int lacking = WidthForColumns(view, flexibleColumn, cellMargin) - view->width();
    // A view that is its own window is left alone. WA_Resized tells that a hidden window has been
    // given a size explicitly.
    if (lacking > 0 && window != view && (window->isVisible() || window->testAttribute(Qt::WA_Resized))) {
        const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
        const QRect work = screen ? screen->availableGeometry() : QRect();
        // A window not shown yet has no frame of its own: the frame it will have counts as well.
        const QMargins frame = FrameMargins(window);
        QRect inner = window->geometry();
        // The lower bound of 0 keeps a window already wider than the work area from shrinking.
        // Without a valid screen nothing grows.
        if (work.isValid())
            grown = std::clamp(work.width() - frame.left() - frame.right() - inner.width(), 0, lacking);
        if (grown > 0) {
            inner.setWidth(inner.width() + grown);
            // The far edge stays on the screen: the window moves over as it grows past it.
            // Placed by its inner rectangle: a move of a window not shown yet would place
            // its frame there, and the window would open lower by its title bar.
            const int over = inner.right() + frame.right() - work.right();
            // On a work area from 0 to 1919 without a frame, a window at 1100 grown from 800 to
            // 920 wide ends at 2019, so it moves left by 100 to 1000. The maximum keeps its left
            // edge on the screen.
            if (over > 0)
                inner.moveLeft(std::max(work.left() + frame.left(), inner.left() - over));
            window->setGeometry(inner);
            // A window not shown yet lays its children out only when asked.
            if (QLayout* layout = window->layout()) {
                // Without this, activate does nothing on a layout that still counts as up to date.
                layout->invalidate();
                layout->activate();
            }
        }
    }
    return grown;
}

} // namespace plat
