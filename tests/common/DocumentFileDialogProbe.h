#pragma once
// The program's document file dialog as a command opens it: runs the command,
// notes what the first such dialog showed and answers it with Cancel.
#include "core/gui/FileDialog.h"

#include <QApplication>
#include <QMetaObject>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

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
        // Any other file dialog is answered too, so that a wrong one fails the test instead of waiting.
        auto* dialog = qobject_cast<CBrellinFileDialog*>(QApplication::activeModalWidget());
        if (!dialog) {
            if (auto* other = qobject_cast<QFileDialog*>(QApplication::activeModalWidget()))
                QMetaObject::invokeMethod(other, "reject");
            return;
        }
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

// Each command opens the program's document dialog, titled as given, for opening
// or saving, with its pane's state kept under "Sticky things" and its pictures
// made in the preview folder.
struct TFileDialogCommand {
    std::function<void()> command;
    std::string title;
    bool open = false;
};

inline void ExpectDocumentFileDialogs(const std::vector<TFileDialogCommand>& commands,
                                      const std::string& previewFolder)
{
    for (const TFileDialogCommand& c : commands) {
        SCOPED_TRACE(c.title);
        const TSeenFileDialog seen = CancelDocumentFileDialog(c.command);
        EXPECT_TRUE(seen.seen);
        EXPECT_EQ(seen.title, c.title);
        EXPECT_EQ(seen.open, c.open);
        EXPECT_EQ(seen.stickyKey, "Software\\Brellin\\Zelk\\Sticky things");
        EXPECT_EQ(seen.previewFolder, previewFolder);
    }
}

} // namespace testutil
