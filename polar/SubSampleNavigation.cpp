#include "polar/SubSampleNavigation.h"

#include "navigation/Navigation.h"
#include "polar/SubSampler.h"

std::unique_ptr<CNavigation> MakeSubSampledNavigation(const CNavigation& preview, const TSubSampleArea& area)
{
    if (preview.GetType() != navSGP4 || area.right <= area.left || area.bottom <= area.top)
        return nullptr;
    std::unique_ptr<CNavigation> navigation = CreateNavigationOfSameType(&preview);
    if (!navigation)
        return nullptr;
    navigation->Assign(preview);
    // The satellite-track navigation keeps its raw rectangle in members of its
    // own; until that class is part of the program no navigation of this kind
    // exists to be cut.
    (void)area;
    return nullptr;
}
