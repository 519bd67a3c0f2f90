/*
 * Hands CScriptableDialog two captureless callbacks that look up the active document and its view
 * through the application's main frame.
 */
#include "views/ActiveDocumentFinders.h"

#include "core/gui/ScriptableDialog.h"
#include "documents/ImageDoc.h"
#include "shell/MainFrame.h"
#include "shell/OstrelApp.h"
#include "views/AnimDoc.h"
#include "views/AnimView.h"
#include "views/ImageView.h"

namespace {

CMainFrame* MainFrame()
{
    COstrelApp* app = GetOstrelApp();
    return app ? app->GetMainFrame() : nullptr;
}

} // namespace

void InstallActiveDocumentFinders()
{
    CScriptableDialog::SetActiveImageFinder([](plat::Document** doc, plat::View** view) {
        // Looked up on each call, so the finder holds no frame pointer that could go stale.
        CMainFrame* frame = MainFrame();
        *doc = GetActiveImageDocument(frame);
        *view = *doc ? CImageView::FindImageView(nullptr, frame) : nullptr;
    });
    CScriptableDialog::SetActiveAnimationFinder([](plat::Document** doc, plat::View** view) {
        // Without a frame the document is null, which skips the view search and nulls both
        // outputs.
        CMainFrame* frame = MainFrame();
        *doc = GetActiveAnimDoc(frame);
        *view = *doc ? CAnimView::FindAnimView(nullptr, frame) : nullptr;
    });
}
