#include "polar/SubSampleNavigation.h"

#include "navigation/SGP4Navigation.h"
#include "polar/SubSampler.h"

std::unique_ptr<CNavigation> MakeSubSampledNavigation(const CNavigation& preview, const TSubSampleArea& area)
{
    const auto* track = dynamic_cast<const CSGP4Navigation*>(&preview);
    if (!track || area.right <= area.left || area.bottom <= area.top || !(area.factor >= 1.0))
        return nullptr;
    auto navigation = std::make_unique<CSGP4Navigation>();
    navigation->Assign(*track);
    navigation->m_rawLeft = area.left;
    navigation->m_rawTop = area.top;
    navigation->m_rawRight = area.right;
    navigation->m_rawBottom = area.bottom;
    navigation->m_subsampling = area.factor;
    navigation->m_imageOriginColumn = navigation->m_imageOriginLine = 0;
    // The pass geometry is the whole pass's; only the inverse copy the engine
    // keeps for the old area and scale has to go.
    navigation->ReleaseInverseNavigation();
    return navigation;
}
