/*
 * Ties ".qam" to factories for the animation's document, view and child frame, and gives that
 * template its menu.
 */
#include "views/AnimDocTemplate.h"

#include "shell/MainMenu.h"
#include "views/AnimDoc.h"
#include "views/AnimFrm.h"
#include "views/AnimView.h"

#include <memory>

plat::DocTemplate* RegisterAnimationDocumentTemplate(plat::DocManager& manager)
{
    // A repeated call returns the template already registered, menu untouched.
    for (const auto& t : manager.GetTemplates())
        if (t->GetExtension() == ".qam")
            return t.get();
    plat::DocTemplate* t = manager.AddDocTemplate(std::make_unique<plat::DocTemplate>(
        "Zelk animation", ".qam", [] { return std::make_unique<CAnimDoc>(); }, [] { return new CAnimView; },
        [] { return new CAnimFrm; }));
    // A null template is passed on to the caller.
    if (t)
        t->SetMenuResource(kAnimationMenuResource);
    return t;
}
