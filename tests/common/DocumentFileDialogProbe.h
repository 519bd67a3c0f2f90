#pragma once
// The program's document file dialog as a command opens it: runs the command,
// notes what the first such dialog showed and answers it with Cancel.
#include "core/gui/FileDialog.h"

#include <QApplication>
#include <QMetaObject>
#include <QTimer>
#include <functional>
#include <string>

namespace testutil {

struct TSeenFileDialog {
    bool seen = false;
    bool open = false;
    std::string title, stickyKey, previewFolder;
};

inline TSeenFileDialog CancelDocumentFileDialog(const std::function<void()>& command)
{
    TSeenFileDialog seen;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<CBrellinFileDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        seen.seen = true;
        seen.open = dialog->acceptMode() == QFileDialog::AcceptOpen;
        seen.title = dialog->windowTitle().toStdString();
        seen.stickyKey = dialog->GetStickyKey();
        seen.previewFolder = dialog->GetPreviewFolder();
        QMetaObject::invokeMethod(dialog, "reject");
    });
    command();
    return seen;
}

} // namespace testutil
