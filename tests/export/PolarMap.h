#pragma once
// The polar stereographic map the export tests write to.
#include "navigation/CartographicNavigation.h"
#include "processing/ReprojectionDefinition.h"

namespace exporttest {

// A polar stereographic map of the size (cells of pixelKm), centred on a place.
inline CCartographicNavigation PolarMap(double lat, double lon, int width, int height, double pixelKm)
{
    CReprojectionDefinition d;
    d.Navigation.m_projectionCode = 6;
    d.Navigation.m_spheroidCode = 12;
    d.Navigation.m_width = width;
    d.Navigation.m_height = height;
    d.Navigation.m_pixelSize = pixelKm;
    d.Navigation.m_referenceColumn = width / 2;
    d.Navigation.m_referenceLine = height / 2;
    d.Navigation.m_originLatitude = 90;
    d.Navigation.InvalidateProjection();
    d.AutoCentre = 1;
    d.MoveCentre(lat, lon);
    return d.Navigation;
}

} // namespace exporttest
