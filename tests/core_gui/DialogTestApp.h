#pragma once
// One widget application per test process, made on first use unless another
// test file of this program made one already.
#include "platform/gui/Dialog.h"

#include <QApplication>

namespace guitest {
inline QApplication* App()
{
    static int argc = 1;
    static char name[] = "test_core_gui";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QApplication(argc, argv);
    return qobject_cast<QApplication*>(QCoreApplication::instance());
}

// Records every message box and answers it.
struct BoxRecorder {
    std::vector<std::string> texts;
    int answer = plat::IDOK;
    BoxRecorder()
    {
        plat::SetMessageBoxHook([this](const std::string& text, const std::string&, unsigned) {
            texts.push_back(text);
            return answer;
        });
    }
    ~BoxRecorder() { plat::SetMessageBoxHook({}); }
};
} // namespace guitest
