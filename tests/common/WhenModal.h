#pragma once
// What GUI tests do with windows the program opens: act on the next modal window, find a button.
#include <QApplication>
#include <QMetaObject>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

namespace testutil {

// Runs a body on the next modal window of a type once it is up (a test's click that opens it blocks
// until it closes); a window the body leaves open is rejected, so no test waits on it. With ready,
// the body waits until the window says it is ready (a list it makes meanwhile, say).
template <class T>
void WhenModal(std::function<void(T*)> body, int tries = 500, std::function<bool(T*)> ready = {})
{
    QTimer::singleShot(10, [body, tries, ready] {
        auto* w = qobject_cast<T*>(QApplication::activeModalWidget());
        if (w && (!ready || ready(w) || tries <= 0)) {
            body(w);
            if (w->isVisible())
                QMetaObject::invokeMethod(w, "reject");
        } else if (tries > 0) {
            WhenModal<T>(body, tries - 1, ready);
        } else {
            ADD_FAILURE() << "no " << T::staticMetaObject.className() << " came up; the modal window is "
                          << (QApplication::activeModalWidget()
                                  ? QApplication::activeModalWidget()->metaObject()->className()
                                  : "none");
        }
    });
}

// The push button of a window showing the text, null when there is none.
inline QPushButton* FindButton(const QWidget* window, const QString& text)
{
    for (QPushButton* b : window->findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

} // namespace testutil
