/*
 * Builds each built-in map in memory as a reprojection definition, then saves it through the map
 * option store together with an overlays metafile. The table supplies projection, centre, scale
 * and size; one loop skips names the folder already has, fills in the rest and stops at the first
 * failure.
 */
#include "processing/DefaultMapOptions.h"

#include "processing/ReprojectionDefinition.h"

#include <strings.h>
#include <vector>

namespace {

struct TDefaultMap {
    const char* name;
    int projectionCode; // GCTP: 5 Mercator, 6 polar stereographic
    double latitude, longitude; // centre, degrees east
    double pixelKm;
    int width, height;
};

// A regional map of the station's usual area at about the sensor's
// resolution, and a wider one of the whole of a European pass.
const TDefaultMap kDefaultMaps[] = {
    {"British Isles", 6, 55.0, -4.0, 1.5, 800, 900},
    {"Europe Mercator", 5, 52.0, 5.0, 4.0, 1100, 900},
};

} // namespace

int InstallDefaultMapOptions(const std::string& folder, const std::string& overlayFolder, std::string* error)
{
    const std::vector<std::string> existing = CMapOptionStore::ListNames(folder, true);
    int saved = 0;
    for (const TDefaultMap& m : kDefaultMaps) {
        bool present = false;
        for (const std::string& name : existing)
            present = present || ::strcasecmp(name.c_str(), m.name) == 0;
        if (present)
            continue;
        CReprojectionDefinition map;
        CCartographicNavigation& n = map.Navigation;
        n.m_projectionCode = m.projectionCode;
        n.m_spheroidCode = 12;
        n.m_width = m.width;
        n.m_height = m.height;
        n.m_pixelSize = m.pixelKm;
        // The reference point is the middle of the map: 400, 450 for the 800 by 900 British Isles.
        n.m_referenceColumn = m.width / 2;
        n.m_referenceLine = m.height / 2;
        n.m_centralMeridian = m.longitude;
        // The polar projection takes its origin at the pole, the Mercator one at the equator; the
        // map's own centre latitude goes in through MoveCentre below.
        n.m_originLatitude = m.projectionCode == 6 ? 90.0 : 0.0;
        n.InvalidateProjection();
        map.AutoCentre = 1;
        map.MoveCentre(m.latitude, m.longitude);
        map.AutoCentre = 0;
        map.Overlays.SetDefaults();
        map.Overlays.LoadDefaults(true);
        map.Overlays.m_overlayFolder = overlayFolder;
        std::string path;
        if (!CMapOptionStore::Save(map, m.name, folder, &path, error))
            return -1;
        // The metafile's path is derived from the one Save has just filled in, so the map must be
        // saved first.
        if (!map.Overlays.WriteMetafile(CMapOptionStore::GetCompanionPath(path, ".nmf"), &map.Navigation, 1)) {
            if (error)
                *error = "The overlays of the map option \"" + std::string(m.name) + "\" could not be saved.";
            return -1;
        }
        ++saved;
    }
    return saved;
}
