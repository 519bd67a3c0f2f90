#pragma once
// The descriptor of one image and the ".qim"/".qam" file that holds exactly
// one of it: what was received, which side files hold the pixels and extras,
// how the image was last viewed or played, and the objects that give the
// pixels their meaning. Also the code tables of satellites, data formats and
// image types.
#include "calibration/CalibrationArray.h"
#include "documents/ImageCharacteristics.h"
#include "overlays/Overlays.h"

#include <cstdint>
#include <memory>
#include <string>

class CNavigation;
class CRecipeRecord;

namespace plat {
class Archive;
}

class CImageDefinition {
public:
    static constexpr int32_t kCurrentVersion = 30;

    CImageDefinition();
    CImageDefinition(const CImageDefinition& other);
    CImageDefinition& operator=(const CImageDefinition& other);
    ~CImageDefinition();

    void Clear();
    void Reset();
    // Loading throws the archive's exceptions; a version this program does not
    // know is refused with an archive exception before anything else is read.
    void Serialize(plat::Archive& ar);
    // False with the reason in error (which names the file) when the file
    // cannot be opened or read; a read failure resets the definition, a
    // missing file only does so when openThrows is set.
    bool ReadFromFile(const std::string& path, bool openThrows, std::string* error = nullptr);
    // Written under a temporary name and renamed over path when complete.
    bool WriteToFile(const std::string& path, bool openThrows, std::string* error = nullptr);

    std::string GetSatelliteName() const;
    std::string GetDataFormatName(bool capitalise, bool unnamedAsType) const;
    std::string GetImageTypeName(bool capitalise, bool unnamedInBrackets) const;
    std::string GetPlanesText() const;

    int32_t Version = kCurrentVersion;
    int32_t Satellite = 0;
    int32_t DataFormat = 0;
    int32_t ImageType = 0;
    int64_t ImageTime = 0;
    int64_t LocalTimeOffset = 0;
    std::string DocumentFolder;
    std::string ViewImageFile;
    std::string DataImageFile;
    std::string AncillaryFile;
    std::string NavigationFile;
    std::string OverlaysFile;
    std::string PaletteFile;
    std::string FrameDataFile;
    std::string ExtraSideFile2;
    std::string EnhancementFile;
    int32_t PlaneView = 3;
    float Magnification = 1.0f;
    // Kept in full here; the file holds 16 bits, so larger values are stored clamped.
    int32_t ScrollX = 0;
    int32_t ScrollY = 0;
    int32_t AnimationLoop = 1;
    int32_t FirstPlayFrame = -1;
    int32_t LastPlayFrame = -1;
    double AnimationSpeed = 1.0;
    int32_t CurrentFrame = 0;
    double TemperatureOffset = 0.0;
    int32_t TemperatureOffsetUnit = 1;
    CImageCharacteristics Characteristics;
    std::unique_ptr<CNavigation> Navigation;
    CCalibrationArray Calibrations;
    COverlays Overlays;
    int32_t OwnOverlays = 0;
    int64_t AcquisitionTime = 0;
    std::string SatelliteName;
    int32_t LoopPause = 1000;
    std::string LegacyFrameFile;
    std::string SeriesName;
    int32_t CursorX = -1;
    int32_t CursorY = -1;
    std::string ProductName;
    int32_t CentreOnStation = 0;
    std::string MapOptionName;
    std::unique_ptr<CRecipeRecord> RGBRecipe; // a TRGBRecipe of image processing
};

// The explicit name when it is not empty, else the text of the satellite code,
// "(unknown satellite)" for a code the table does not name.
std::string GetSatelliteNameText(int code, const std::string& name = std::string());
// The code whose table text is the name exactly; -1 for a name the table does not hold.
int GetSatelliteCodeOfName(const std::string& name);
// What the polar sub-sampler records for its source kind; -1 for none.
int DataFormatOfSourceKind(int kind);
int SatelliteOfSourceKind(int kind);
