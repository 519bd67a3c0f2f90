#pragma once
// One widget application per test process, made on first use.
#include <QApplication>

namespace guitest {
inline QApplication* App()
{
    static int argc = 1;
    static char name[] = "test_controls";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QApplication(argc, argv);
    return qobject_cast<QApplication*>(QCoreApplication::instance());
}
// A base that makes the application before the members of a fixture.
struct AppFirst {
    AppFirst() { App(); }
};
} // namespace guitest
