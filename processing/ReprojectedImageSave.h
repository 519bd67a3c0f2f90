#pragma once
// Turns a reprojection result into a new image document: the source
// document's definition carrying the map option's navigation, overlay set and
// name, with its tile files, overlays metafile, enhancement and the side
// files taken over from the source. The whole set replaces what was at the
// path only once every file is complete; a failure or a cancel leaves the
// folder as it was.
#include <cstdint>
#include <string>
#include <vector>

class CCoverageMask;
class CImageDoc;
class CReprojectionDefinition;
class CTiledImage;
struct TImageEnhancement;

namespace plat {
class IProgressNotification;
}

struct TReprojectedImageSave {
    CImageDoc* source = nullptr; // the bound document
    CTiledImage* viewImage = nullptr;
    CTiledImage* dataImage = nullptr;
    const CReprojectionDefinition* mapOption = nullptr;
    std::string mapOptionName;
    // Null when the result's look-up tables were not built: no ".enh" then.
    const TImageEnhancement* enhancement = nullptr;
    // The map's pixels that took a source value; null: every pixel holds data (a base image's).
    const CCoverageMask* coverage = nullptr;
    // The overlays drawn for the map; empty: none.
    std::vector<uint8_t> overlayMetafile;
    bool keepProcessingFlags = false;
    std::string path; // as chosen; ".qim" is added when missing
    plat::IProgressNotification* progress = nullptr;
};

// The file proposed in the save dialog: the source's title and the map option's name.
std::string ProposeReprojectedImageName(const std::string& sourceTitle, const std::string& mapOptionName);

// False with the failing step's text in error (empty when cancelled, with
// cancelled set); savedPath receives the ".qim" written.
bool SaveReprojectedImage(const TReprojectedImageSave& input, std::string* error, bool* cancelled = nullptr,
                          std::string* savedPath = nullptr);
