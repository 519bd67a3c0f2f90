#pragma once
// Adding the picture of an image view as a new frame of an animation: the
// animation document (".qam") and its frame data file (".afd") are made when
// they do not exist; an existing QuickTime movie of the same name is imported
// first.
#include <string>

class CImageDoc;
class CImageView;
namespace plat {
class IProgressNotification;
}

struct CAnimationCreationDlgSettings {
    int subSample = 1;    // 1 .. 16
    int maximum = 24;     // 1 .. 32767
    int maximumUnit = 0;  // 0 frames, 1 hours, 2 minutes
    std::string fileName; // the animation document
};

// False with the reason in error; a frame data file that cannot be opened is left as it is.
bool AddAnimationFrame(CImageDoc& doc, CImageView& view, const CAnimationCreationDlgSettings& settings,
                       std::string& error, plat::IProgressNotification* progress = nullptr);
