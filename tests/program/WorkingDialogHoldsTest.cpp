// Each dialog that works on the active image holds it busy from its start to its end, whatever it
// is: while it is up the image cannot be freed under it (the main window's close is refused with
// the reason, the automatic update skips its turn), and once it is gone the image is free again.
// (The RGB chef works on files, not on an open document.)
#include "core/gui/ScriptableDialog.h"
#include "platform/gui/Dialog.h"
#include "platform/gui/DocView.h"
#include "program/ProgramStart.h"
#include "shell/MainFrame.h"
#include "shell/OstrelApp.h"
#include "shell/ShellTestApp.h"
#include "views/ImageViewCommands.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

TEST(ProgramWorkingDialogs, HoldTheirImageBusyWhileUpAndFreeItAfter)
{
    shelltest::BoxRecorder boxes;
    auto app = programtest::StartWithImage("holds");
    ASSERT_NE(app, nullptr);
    CMainFrame* frame = app->GetMainFrame();
    plat::Document* doc = frame->GetActiveView()->GetDocument();
    ASSERT_NE(doc, nullptr);
    const std::string refusal = "You cannot close Zelk while " + doc->GetDocumentName() + " is being processed.";
    // Every tick of the main window's timer is a turn of the automatic update, which tells each
    // document's views.
    std::vector<intptr_t> hints;
    shelltest::RecordingView recorder(&hints);
    doc->AddView(&recorder);
    app->m_autoUpdate = 1;
    app->m_updateInterval = 1;
    const auto updateTurn = [&] {
        hints.clear();
        frame->OnTimer(CMainFrame::kTimerId);
        return !hints.empty();
    };
    ASSERT_TRUE(updateTurn()) << "the automatic update does not reach the image";

    const struct {
        const char* what;
        int command;
    } cases[] = {
        {"Sharpen", viewcmd::Sharpen},
        {"Image export", viewcmd::ExportImage},
        {"Data export", viewcmd::ExportData},
        {"Print options", viewcmd::Print},
        {"Add to animation", viewcmd::AddAnimationFrame},
        {"Palette product", viewcmd::CreatePaletteProduct},
        {"Reprojection", viewcmd::Reproject},
        {"DEM masking", viewcmd::DEMMask},
        {"Blue Marble masking", viewcmd::BlueMarbleMask},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        boxes.boxes.clear();
        std::string up;
        bool busy = false, updated = true, refused = false, asked = false, told = false;
        QTimer::singleShot(0, frame, [&] {
            QPointer<CScriptableDialog> dialog = qobject_cast<CScriptableDialog*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            up = dialog->metaObject()->className();
            busy = doc->IsBusy();
            updated = updateTurn();
            // Were the close not refused, it must not end the program under the dialog.
            boxes.replies = {plat::IDNO};
            refused = !frame->close();
            boxes.replies.clear();
            asked = boxes.Saw("Are you sure you want to close Zelk?");
            told = boxes.Saw(refusal);
            if (dialog)
                dialog->OnCancel();
            if (dialog && dialog->isVisible())
                dialog->EndDialog(plat::IDCANCEL);
        });
        frame->OnCommand(c.command);
        ASSERT_FALSE(up.empty()) << "no working dialog came up"
                                 << (boxes.boxes.empty() ? std::string() : ": " + boxes.boxes.front().text);
        SCOPED_TRACE(up);
        EXPECT_TRUE(busy);
        EXPECT_FALSE(updated) << "the automatic update ran under the dialog";
        EXPECT_TRUE(refused);
        EXPECT_TRUE(told);
        EXPECT_FALSE(asked);
        EXPECT_TRUE(frame->isVisible());
        // After the dialog: free, and updated again.
        EXPECT_FALSE(doc->IsBusy());
        EXPECT_TRUE(updateTurn());
    }
    doc->RemoveView(&recorder);
    app->GetDocManager().CloseAllDocuments(false);
    app->ExitInstance();
}

} // namespace
