#pragma once
// Adding the picture of an image view as a new frame of an animation: the
// animation document (".qam") and its frame data file (".afd") are made when
// they do not exist; an existing QuickTime movie of the same name is imported
// first.
#include "core/Settings.h"

#include <functional>
#include <string>

class CImageDoc;
class CImageView;
namespace plat {
class IProgressNotification;
}

class CAnimationCreationDlgSettings : public CSettings {
public:
    CAnimationCreationDlgSettings() = default;
    CAnimationCreationDlgSettings(const CAnimationCreationDlgSettings& other) : CSettings(other)
    {
        CopyFrom(other);
    }
    CAnimationCreationDlgSettings& operator=(const CAnimationCreationDlgSettings& other)
    {
        CopyFrom(other);
        return *this;
    }
    CSettings& CopyFrom(const CSettings& other) override;
    void SetDefaults() override;
    // Nothing is remembered between runs.
    void Serialize(plat::Archive&) override {}

    // The overlays drawn into the frame.
    bool mapOverlays = true;
    bool station = true;
    bool pointFeatures = true;
    bool trackFeatures = true;
    bool rangeRings = true;
    bool legends = true;
    bool lightning = true;
    int legendFrequency = 10; // degrees

    int subSample = 1;    // 1 .. 16
    int maximum = 24;     // 1 .. 32767
    int maximumUnit = 0;  // 0 frames, 1 hours, 2 minutes
    std::string fileName; // the animation document
};

// What the adding is doing now, for the progress window.
using AnimationStatus = std::function<void(const std::string&)>;

// False with the reason in error; a frame data file that cannot be opened is left as it is.
// A cancelled run answers false with an empty error, every file as it was; an existing frame file
// takes the frame in place, and once that write has begun the run ends whatever. A palette image's
// palette is saved beside the animation (".fpp") together with its definition. warn hears of
// what failed without ending the run (a movie of the same name that cannot be imported, which is
// then kept as it is). A movie that is imported is removed only once the frame file made of it
// has been read back and has taken the animation's name.
// With progress, the reading and writing runs beside the calling thread, the window's, which
// serves the progress (and its Cancel) meanwhile; only the frame is drawn there. status and warn
// are told on the calling thread. The image, and the animation's document where it is open, are
// held busy until the run ends; then a window showing the animation reads it again, unless it
// holds edits of the user's (its next save asks instead).
// added, when given, hears where the animation is and how many frames it holds now.
struct TAnimationFrameAdded {
    std::string path; // the ".qam" file
    int frames = 0;
};
bool AddAnimationFrame(CImageDoc& doc, CImageView& view, const CAnimationCreationDlgSettings& settings,
                       std::string& error, plat::IProgressNotification* progress = nullptr,
                       const AnimationStatus& status = {}, const AnimationStatus& warn = {},
                       TAnimationFrameAdded* added = nullptr);

// The steps of AddAnimationFrame at which the tests' hook is called, on the thread that runs
// them: inside the movie's import and inside the frame file's open (each at its first report), once
// the frame file is open, before the frame is written, before a new frame file is read back, and
// before the files are committed.
enum class EAnimationFrameStep { import, open, opened, append, readBack, commit };
void SetAnimationFrameStepHookForTests(std::function<void(EAnimationFrameStep)> hook);

// The ".qam" file an animation name stands for: a typed name (a relative path is cut to its file
// name) lies in the documents folder, never in the folder the program was started from.
std::string AnimationDocumentPath(const std::string& fileName, const std::string& documentsFolder);
