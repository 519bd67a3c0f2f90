#include "polar/PassNavigation.h"

#include "navigation/Navigation.h"
#include "polar/PolarOrbiterFile.h"

std::unique_ptr<CNavigation> CreatePassNavigation()
{
    return nullptr;
}

bool SetUpPassNavigation(CNavigation* navigation, CPolarOrbiterFile* pass)
{
    return navigation && pass && navigation->Initialise(pass, 0, 0);
}

bool SetPassNavigationSubSampling(CNavigation* navigation, double factor)
{
    return navigation && factor > 0;
}
