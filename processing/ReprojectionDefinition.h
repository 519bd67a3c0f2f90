#pragma once
// A map option: the named target map that images are reprojected onto, made
// of the map's cartographic navigation, the overlay set drawn on it and the
// "Automatically centre on station" flag; kept as one ".crd" archive per map
// option in the map-options folder, beside its ".nmf" overlays metafile and
// optional ".msk" mask picture.
#include "navigation/CartographicNavigation.h"
#include "overlays/Overlays.h"

#include <cstdint>
#include <string>
#include <vector>

namespace plat {
class Archive;
class IComboList;
}

class CReprojectionDefinition {
public:
    static constexpr int32_t kFileVersion = 4;
    // A map option file is a few hundred bytes plus its overlay list; anything
    // this large is not one.
    static constexpr uint64_t kMaxFileSize = 1u << 20;
    static constexpr int32_t kMaxImageSide = 32000;
    static constexpr int32_t kMaxPixelOffset = 1 << 24;

    CReprojectionDefinition();
    CReprojectionDefinition(const CReprojectionDefinition& other);
    CReprojectionDefinition& operator=(const CReprojectionDefinition& other) { return CopyFrom(other); }
    virtual ~CReprojectionDefinition();

    virtual CReprojectionDefinition& CopyFrom(const CReprojectionDefinition& other);
    void Reset();
    // Loading throws the archive's exceptions on short or damaged input and
    // refuses values no map can have (see IsUsable).
    void Serialize(plat::Archive& ar);
    // All or nothing: a file that cannot be opened or read whole leaves this
    // definition as it was; the reason goes to error.
    bool LoadFromFile(const std::string& path, std::string* error = nullptr);
    // The same over a file's bytes already in memory.
    bool LoadFromBytes(std::vector<uint8_t> bytes, std::string* error = nullptr);
    // Replaces the file only once the new one is complete.
    bool SaveToFile(const std::string& path, std::string* error = nullptr);
    // Moves the reference point to the position when auto-centre is on and it
    // lies at least one pixel away; true when it moved.
    bool MoveCentre(double latitude, double longitude);

    // Values a map can be drawn with: known projection and earth model,
    // finite parameters, latitudes within the poles, a size of 1 to 32 000
    // pixels a side and a positive pixel size.
    static bool IsUsable(const CCartographicNavigation& navigation, std::string* reason = nullptr);

    CCartographicNavigation Navigation;
    COverlays Overlays;
    int32_t AutoCentre = 0;
};

// The map-options folder and the operations on map options by name.
namespace CMapOptionStore {
// An empty folder means the user's "Brellin/Common" application-data folder;
// the answer ends in "Map options/" (empty when there is no folder to use).
std::string GetFolder(const std::string& folder, bool create, bool* exists = nullptr);
std::string GetFilePath(const std::string& name, const std::string& folder, bool addExtension, bool create);
// The path with ".crd" replaced by the companion's extension (".nmf", ".msk").
std::string GetCompanionPath(const std::string& crdPath, const char* extension);
bool LoadByName(CReprojectionDefinition& definition, const std::string& name, const std::string& folder,
                std::string* path = nullptr, std::string* error = nullptr);
bool Save(const CReprojectionDefinition& definition, const std::string& name, const std::string& folder,
          std::string* path = nullptr, std::string* error = nullptr);
// Lists the stored names (file titles of the ".crd" files) in the combo box,
// sorted without regard to case, "(new)" first when asked; with keepSelection
// the entry selected before is selected again when it is still listed, else
// nothing is. A folder that cannot be read further lists what was found.
// False only without a combo box.
bool FillComboBox(plat::IComboList* combo, const std::string& folder, bool keepSelection, bool create,
                  bool addNew);
// The names FillComboBox lists (without "(new)"), for callers without a combo box.
std::vector<std::string> ListNames(const std::string& folder, bool create);
// Inserts before the first entry at or after start that the text precedes
// without regard to case, else at the end; answers the new index, -1 without
// a combo box.
int InsertSorted(plat::IComboList* combo, const std::string& text, int start);
} // namespace CMapOptionStore
