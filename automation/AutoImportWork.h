#pragma once
// The auto-importer's work on one received file: what kind of file it is,
// and the image document made from it for one output, through the station's
// own raw-recording importers and the sub-sampler's road, without a window.
#include "navigation/SatelliteSettings.h"
#include "overlays/Overlays.h"
#include "polar/PassNavigation.h"
#include "polar/SubSampler.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class CAutoImportJob;
class CAutoImportSource;
class CImageDefinition;
class CNavigation;
class CTiledImage;
namespace plat {
class IProgressNotification;
}

// What the work needs of the station: its satellite list, its default map
// overlays and their folder, its position, and the choices the user made for
// "Create from raw" of each family (planes, channels, factor, repair,
// enhancement curve).
// Filled on the user-interface thread; the workers only read it.
struct TAutoImportEnvironment {
    CSatelliteSettingsArray satellites;
    COverlays defaultOverlays;
    std::string mapOverlaysPath;
    TPassStation station;
    CPolarOrbiterSubSamplerDlgSettings hrptChoices;
    CPolarOrbiterSubSamplerDlgSettings ahrptChoices;
    CPolarOrbiterSubSamplerDlgSettings dmspChoices;
    // Where passes are staged while they are imported; each import takes a
    // private folder under it and removes it afterwards.
    std::string workFolder;
};

// Reads the environment from the station's settings (registry).
TAutoImportEnvironment LoadAutoImportEnvironment(const std::string& workFolder);

// How a file found in a source folder is taken.
enum class EReceivedKind {
    recording, // a recording the importers take (its companions travel with it)
    companion, // a side file of a recording beside it (header, elements)
    unknown,   // nothing the auto-importer imports
};

struct TReceivedFile {
    std::string path;
    // "Dundee standard raw", "Quorum standard raw", "Archived HRPT pass",
    // "Archived AHRPT pass", "Archived DMSP pass"
    std::string fileType;
    int32_t imageType = 0; // the image-type code it yields (1 HRPT, 2 AHRPT, 4 DMSP)
    std::vector<std::string> companions;
};

// The regular files of one source folder, listed once, and what the ".info"
// side files among them say (read once, when first asked), so that every
// file of a folder is recognised from one listing.
class CReceivedFolder {
public:
    // Lists the folder.
    explicit CReceivedFolder(const std::string& folder);
    // Takes the paths of the folder's regular files, listed already.
    CReceivedFolder(const std::string& folder, std::vector<std::string> paths);
    ~CReceivedFolder();
    CReceivedFolder(const CReceivedFolder&) = delete;
    CReceivedFolder& operator=(const CReceivedFolder&) = delete;

    const std::string& GetFolder() const { return m_folder; }
    bool Holds(const std::string& path) const;
    // The file of the folder with exactly this title and this extension
    // (compared ignoring case); "" when there is none.
    std::string Sibling(const std::string& title, const std::string& extension) const;
    // The folder's files whose paths begin with prefix.
    std::vector<std::string> StartingWith(const std::string& prefix) const;

    struct TArchivedPasses;
    const TArchivedPasses& Passes() const;

private:
    void Index(std::vector<std::string> paths);

    std::string m_folder;
    // Paths by title (the name without its extension).
    std::multimap<std::string, std::string> m_byTitle;
    std::vector<std::string> m_paths; // sorted
    mutable std::unique_ptr<TArchivedPasses> m_passes;
};

// Looks at the name, the files beside it and the side files of archived
// passes only; a recording's data are checked when it is imported. A pass
// the receiver archived (its ".info" side files with their raw files and
// previews) is the recording of its first image file's side file once every
// side file's raw file is there and no file named after the pass still
// lacks its side file; each other file of it is a companion.
// Files the built-in kinds do not take are offered to the registered
// handlers, in the order they were registered. The folder's listing is made
// for the call when none is given.
EReceivedKind RecogniseReceivedFile(const std::string& path, TReceivedFile* file,
                                    const CReceivedFolder* folder = nullptr);

struct TAutoImportRequest;
struct TAutoImportResult;

// A kind of received file that a subsystem automation cannot depend on
// imports (geostationary segments): that side registers a handler at start.
// A file made of several pieces (the segments of one image) is recognised as
// the recording only by its first piece, and only once every piece is there,
// with the others as its companions; until then each piece is a companion,
// so an incomplete set waits and is never imported half.
class IAutoImportHandler {
public:
    virtual ~IAutoImportHandler() = default;
    // Fills file (path, file type, image type, companions) for a file it takes.
    virtual EReceivedKind Recognise(const std::string& path, TReceivedFile* file) = 0;
    // Makes the output's image document of a recording it recognised.
    virtual TAutoImportResult Import(const TAutoImportRequest& request,
                                     const TAutoImportEnvironment& environment,
                                     plat::IProgressNotification* progress) = 0;
};

// Registered handlers serve every importer from then on; the file type a
// handler names in its recognitions picks it for the import. Unregister
// before the handler goes away.
void RegisterAutoImportHandler(IAutoImportHandler* handler);
void UnregisterAutoImportHandler(IAutoImportHandler* handler);

// The image-type name of a code as the settings dialog shows it ("" unknown).
std::string AutoImportTypeName(int32_t code);

// One output of one received file.
struct TAutoImportRequest {
    TReceivedFile received;
    std::string outputFolder;
    const CAutoImportSource* source = nullptr;
    const CAutoImportJob* job = nullptr;
    // With "Only import new data": the newest acquisition the output has
    // made an image of; an older or equal one is not for it. 0: any.
    int64_t newerThan = 0;
};

struct TAutoImportResult {
    enum Outcome { imported, notForOutput, failed };
    Outcome outcome = failed;
    std::string receivedFile;
    std::string outputFile;
    std::string satellite;
    // The channel, when a received set makes one image of each of its
    // channels (geostationary segments); the channels share their time.
    std::string product;
    int64_t time = 0; // start of the acquisition, UTC
    std::string error;
    // What an image made all the same lacks (a damaged piece left out):
    // logged with an alarm.
    std::string notice;
};

// Makes the image document of the whole pass of a recording with the
// output's overlays and saves it, all files of the set at once, under the
// output's built name in the output folder: a recording of another station
// is first imported into a private staging archive; a pass the receiver
// archived is read where it lies, as "Create from raw" reads it. A recording
// of another satellite than the output's answers notForOutput. The received
// files are left where they are.
TAutoImportResult ImportReceivedFile(const TAutoImportRequest& request,
                                     const TAutoImportEnvironment& environment,
                                     plat::IProgressNotification* progress = nullptr);

// For handlers: saves a filled data image as an image document under path,
// all files of the set at once: its view image made with an enhancement of
// the data format's histograms (with curveShape when given), and the overlays
// (their folder overlayFolder when they name none) drawn for navigation.
// False with the reason in error; a cancel gives "the import was cancelled".
bool SaveImportedImage(const std::string& path, CTiledImage& image, const std::string& scratchFolder,
                       int dataFormat, std::optional<int> curveShape, const COverlays& overlays,
                       const std::string& overlayFolder, CNavigation* navigation, CImageDefinition& definition,
                       plat::IProgressNotification* progress, std::string* error);

// For handlers: a recording of another satellite than the output's, or not
// newer than the output's last with "Only import new data", answers
// notForOutput; otherwise the output's built name in its folder (made) is
// put in outputFile from the result's satellite and time. False with the
// reason in result.
bool PlaceAutoImportOutput(const TAutoImportRequest& request, TAutoImportResult& result);

// A private folder under the environment's staging area, removed with the object.
class CAutoImportStaging {
public:
    explicit CAutoImportStaging(const TAutoImportEnvironment& environment);
    ~CAutoImportStaging();
    CAutoImportStaging(const CAutoImportStaging&) = delete;
    CAutoImportStaging& operator=(const CAutoImportStaging&) = delete;
    // Empty when none could be made.
    const std::string& Path() const { return m_path; }
    const std::string& Parent() const { return m_parent; }

private:
    std::string m_parent, m_path;
};

// The folder an output's images go to: its own or its source's default.
std::string AutoImportOutputFolder(const CAutoImportSource& source, const CAutoImportJob& job);

// "Test output": the output run once on the newest recording of its source
// (by modification time) of the image type, whatever it imported before.
TAutoImportResult TestAutoImportOutput(int32_t imageType, const CAutoImportSource& source,
                                       const CAutoImportJob& job, const TAutoImportEnvironment& environment,
                                       plat::IProgressNotification* progress = nullptr);
