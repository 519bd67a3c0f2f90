#include "views/ImageDocTemplate.h"

#include "documents/ImageDoc.h"
#include "shell/MainMenu.h"
#include "views/ImageChildFrame.h"
#include "views/ImageView.h"
#include "views/ProfilerDlg.h"

#include <memory>

plat::DocTemplate* RegisterImageDocumentTemplate(plat::DocManager& manager)
{
    // The profiler belongs to the image views: it comes with their template.
    RegisterProfilerWindow();
    for (const auto& t : manager.GetTemplates())
        if (t->GetExtension() == ".qim")
            return t.get();
    plat::DocTemplate* t = manager.AddDocTemplate(std::make_unique<plat::DocTemplate>(
        "Image", ".qim", [] { return std::make_unique<CImageDoc>(); }, [] { return new CImageView; },
        [] { return new CChildFrame; }));
    if (t)
        t->SetMenuResource(kImageMenuResource);
    return t;
}
