#pragma once

#include <QApplication>
#include <QListWidget>
#include <QMouseEvent>

namespace testutil {

// A left click (or double click) on the text of a list's row, as the mouse gives it:
// press, release and, for a double click, the second press and release.
inline void ClickListItem(QListWidget* list, int row, bool doubleClick = false)
{
    QListWidgetItem* item = list->item(row);
    if (!item)
        return;
    const QRect rect = list->visualItemRect(item);
    const QPointF at(rect.right() - 2, rect.center().y());
    const QPointF global = list->viewport()->mapToGlobal(at);
    auto send = [&](QEvent::Type type) {
        QMouseEvent event(type, at, global, Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(list->viewport(), &event);
    };
    send(QEvent::MouseButtonPress);
    send(QEvent::MouseButtonRelease);
    if (doubleClick) {
        send(QEvent::MouseButtonDblClick);
        send(QEvent::MouseButtonRelease);
    }
}

} // namespace testutil
