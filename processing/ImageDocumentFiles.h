#pragma once
// Writes an image document that a processing step made (a reprojection, an
// RGB product) with its tile files and side files as one set: nothing takes
// the place of the old files until every new one is complete, and a failure
// or a cancel leaves the folder as it was.
#include <functional>
#include <string>
#include <vector>

class CFileSetWriter;
class CImageDefinition;
class CTiledImage;
struct TImageEnhancement;

namespace plat {
class IProgressNotification;
}

struct TImageDocumentFiles {
    // Its file names are plain names inside folder.
    CImageDefinition* definition = nullptr;
    std::string folder; // ends with '/'
    std::string path;   // the ".qim" inside folder
    CTiledImage* dataImage = nullptr;
    CTiledImage* viewImage = nullptr;
    // Written to the definition's enhancement and overlays files when it names them.
    const TImageEnhancement* enhancement = nullptr;
    const std::vector<uint8_t>* overlayMetafile = nullptr;
    // The caller's own side files, added to the set before the enhancement;
    // false with the failure's text.
    std::function<bool(CFileSetWriter& set, std::string* failure)> otherSideFiles;
    // The tiles take parts 0 and 1 of this many on the progress bar, the side
    // files part 2.
    plat::IProgressNotification* progress = nullptr;
    int progressParts = 3;
};

// Saving over a document keeps how it was shown (magnification, scroll,
// plane view, cursor), and its side files that the new set does not name go
// with it; nothing else is removed. False with the failing step's text in
// error (empty when cancelled, with cancelled set).
bool WriteImageDocumentFiles(const TImageDocumentFiles& files, std::string* error, bool* cancelled);

// The path of a saved image document: ".qim" is added unless the name already
// ends in it, in any case; a chosen "X.QIM" stays "X.QIM".
std::string WithDocumentExtension(const std::string& path);
// The extension (with its dot) a path from WithDocumentExtension ends in.
std::string DocumentExtensionOf(const std::string& path);
