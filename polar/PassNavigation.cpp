/*
 * Sets up a navigation object for a polar pass from the pass's settings, times and size and the
 * station's position. One object can serve many passes, as each SetUpPassNavigation starts it
 * afresh.
 */
#include "polar/PassNavigation.h"

#include "navigation/SGP4Navigation.h"
#include "polar/PolarOrbiterFile.h"

std::unique_ptr<CNavigation> CreatePassNavigation()
{
    return std::make_unique<CSGP4Navigation>();
}

bool SetUpPassNavigation(CNavigation* navigation, CPolarOrbiterFile* pass, const TPassStation& station)
{
    if (!navigation || !pass)
        return false;
    TPolarPassNavigationSource source;
    source.settings = &pass->GetSatelliteSettings();
    source.passDirection = pass->GetPassDirection();
    source.passStart = pass->GetStartTime();
    source.startMsOfDay = pass->GetStartTimeOfDay();
    source.pixels = pass->GetColumns(std::string(), true);
    source.lines = pass->GetLines(std::string(), true);
    source.stationHeightMetres = station.heightMetres;
    source.stationWestLongitude = station.westLongitude;
    source.stationLatitude = station.latitude;
    // Comes before Initialise, so that the object can be used for one pass after another.
    navigation->Reset();
    return navigation->Initialise(&source, 0, 0) && navigation->IsValid();
}

bool SetPassNavigationSubSampling(CNavigation* navigation, double factor)
{
    // Zero and negative factors are refused and leave the current one in place.
    if (!navigation || factor <= 0)
        return false;
    navigation->m_subsampling = factor;
    return true;
}
