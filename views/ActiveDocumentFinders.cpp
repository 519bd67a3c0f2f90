#include "views/ActiveDocumentFinders.h"

#include "core/gui/ScriptableDialog.h"
#include "documents/ImageDoc.h"
#include "shell/MainFrame.h"
#include "shell/OstrelApp.h"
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
        CMainFrame* frame = MainFrame();
        *doc = GetActiveImageDocument(frame);
        *view = *doc ? CImageView::FindImageView(nullptr, frame) : nullptr;
    });
    CScriptableDialog::SetActiveAnimationFinder([](plat::Document** doc, plat::View** view) {
        CAnimView* anim = CAnimView::FindAnimView(nullptr, MainFrame());
        *doc = anim ? anim->GetDocument() : nullptr;
        *view = anim;
    });
}
