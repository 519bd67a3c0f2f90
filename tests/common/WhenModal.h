#pragma once
// What GUI tests do with windows the program opens: act on the next modal window, find a button.
#include <QApplication>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

namespace testutil {

// One look for the window, 10 ms from now, and the next one after it until the bound.
template <class T>
void LookForModal(std::function<void(T*)> body, std::function<bool(T*)> ready, int boundMs,
                  QElapsedTimer waited)
{
    QTimer::singleShot(10, [body = std::move(body), ready = std::move(ready), boundMs, waited] {
        auto* w = qobject_cast<T*>(QApplication::activeModalWidget());
        if (w && (!ready || ready(w))) {
            body(w);
            if (w->isVisible())
                QMetaObject::invokeMethod(w, "reject");
        } else if (waited.elapsed() <= boundMs) {
            LookForModal<T>(body, ready, boundMs, waited);
        } else {
            ADD_FAILURE() << "no " << T::staticMetaObject.className()
                          << (w ? " said it was ready" : " came up") << " in " << boundMs
                          << " ms; the modal window is "
                          << (QApplication::activeModalWidget()
                                  ? QApplication::activeModalWidget()->metaObject()->className()
                                  : "none");
            if (w)
                QMetaObject::invokeMethod(w, "reject");
        }
    });
}

// Runs a body on the next modal window of a type once it is up (a test's click that opens it blocks
// until it closes); a window the body leaves open is rejected, so no test waits on it. With ready,
// the body waits until the window says it is ready (a list it makes meanwhile, say). boundMs is a
// bound against a hang only: a window that never comes up, or never says it is ready, fails the test.
template <class T>
void WhenModal(std::function<void(T*)> body, std::function<bool(T*)> ready = {}, int boundMs = 120000)
{
    QElapsedTimer waited;
    waited.start();
    LookForModal<T>(std::move(body), std::move(ready), boundMs, waited);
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
