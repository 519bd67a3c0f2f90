#include "platform/gui/ListColumns.h"

#include <QAbstractItemDelegate>
#include <QHeaderView>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTableView>
#include <QTreeView>
#include <algorithm>

namespace plat {
namespace {

// Rows measured at most: a long list is not held up measuring all of them.
constexpr int kMeasuredRows = 1000;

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
    option.decorationSize = view->iconSize().isValid() ? view->iconSize() : QSize(icon, icon);
    int indent = 0;
    if (auto* tree = qobject_cast<const QTreeView*>(view);
        tree && tree->rootIsDecorated() && header->logicalIndex(0) == column)
        indent = tree->indentation();
    const QModelIndex root = view->rootIndex();
    const int rows = std::min(model->rowCount(root), kMeasuredRows);
    for (int row = 0; row < rows; ++row) {
        const QModelIndex index = model->index(row, column, root);
        if (QAbstractItemDelegate* delegate = view->itemDelegateForIndex(index))
            width = std::max(width, indent + delegate->sizeHint(option, index).width());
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
    if (least <= now)
        return 0;
    header->resizeSection(column, least);
    return least - now;
}

} // namespace plat
