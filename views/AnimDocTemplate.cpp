#include "views/AnimDocTemplate.h"

#include "controls/ThemedControls.h"
#include "shell/MainMenu.h"
#include "views/AnimDoc.h"
#include "views/AnimView.h"

#include <memory>

plat::DocTemplate* RegisterAnimationDocumentTemplate(plat::DocManager& manager)
{
    for (const auto& t : manager.GetTemplates())
        if (t->GetExtension() == ".qam")
            return t.get();
    plat::DocTemplate* t = manager.AddDocTemplate(std::make_unique<plat::DocTemplate>(
        "Zelk animation", ".qam", [] { return std::make_unique<CAnimDoc>(); }, [] { return new CAnimView; },
        [] { return new CThemedMDIChildWnd; }));
    if (t)
        t->SetMenuResource(kAnimationMenuResource);
    return t;
}
