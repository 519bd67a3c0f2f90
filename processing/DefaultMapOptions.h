#pragma once
// The map options a first start installs, so that reprojection and the
// projected exporters have a map to offer from the outset.
#include <string>

// Saves each default map option (with its ".nmf" overlays metafile) that the
// map-options folder lacks; an existing one of the same name, whatever its
// case, stays. Answers the number saved, -1 when one could not be saved (the
// reason goes to error). An empty folder means the user's map-options folder.
int InstallDefaultMapOptions(const std::string& folder, const std::string& overlayFolder, std::string* error);
