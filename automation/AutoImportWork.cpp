/*
 * Turns received satellite recordings into saved image documents. RecogniseReceivedFile tries the
 * built-in rules, then the registered handlers, and tells a recording from a companion or an
 * unknown file. ImportReceivedFile then routes by the file type text that recognition set:
 * archived passes are read where they lie, Dundee and Quorum recordings are staged and run through
 * an importer, and other types go to the handler that recognised them. The first two routes
 * describe the pass in a TPassImage and meet in MakeDocument and SaveImportedImage. Handlers() is
 * process-wide state under one lock, released before a handler is called.
 */
#include "automation/AutoImportWork.h"

#include "automation/AutoImporter.h"
#include "calibration/Calibration.h"
#include "core/Path.h"
#include "core/Registry.h"
#include "documents/ImageDefinition.h"
#include "documents/ImageEnhancement.h"
#include "documents/TiledImage.h"
#include "navigation/Navigation.h"
#include "navigation/OrbitEngine.h"
#include "navigation/SGP4Navigation.h"
#include "platform/base/EmfPlayer.h"
#include "platform/base/Format.h"
#include "platform/base/Registry.h"
#include "polar/AHRPTFile.h"
#include "polar/AcquiredFileInfo.h"
#include "polar/HRPTFile.h"
#include "polar/RawImporters.h"
#include "polar/SubSampleNavigation.h"
#include "processing/EnhancementEngine.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <strings.h>

namespace fs = std::filesystem;

namespace {

const char* const kSatellitesKey = "Software\\Brellin\\Zelk\\Satellites";
const char* const kPathsKey = "Software\\Brellin\\Zelk\\Paths";
// The sub-samplers' data types, raw count bits and histogram clips.
constexpr int kHrptDataType = 0, kAhrptDataType = 3, kDmspDataType = 5;
constexpr int kAvhrrRawBits = 10, kDmspRawBits = 8;
// Only DescribeHrptPass uses this clip; the AHRPT and DMSP branches of ImportArchivedPass leave
// TPassImage::clip at 0.
constexpr double kHrptClip = 0.0075;
// The file types of passes the station's receiver archived, by image type.
const char* const kArchivedHrpt = "Archived HRPT pass";
// These texts are routing keys as well as names: RecogniseArchivedPass puts one into the received
// file and ImportReceivedFile compares against it, so a handler must not use the same text for a
// type of its own.
const char* const kArchivedAhrpt = "Archived AHRPT pass";
const char* const kArchivedDmsp = "Archived DMSP pass";

// Compares without regard to case. The sizes are compared first because strncasecmp looks at no
// more than a.size() characters and would otherwise take ".dat" and ".data" for equal.
bool SameText(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// The result keeps its dot, as in ".dat", which is why the comparisons in this code spell the dot
// out. A name without an extension gives an empty string.
std::string Extension(const fs::path& path)
{
    return path.extension().string();
}

// The dot counts towards the size, so ".N12" and ".n12" both pass and ".N1" does not. The size
// test comes first and keeps ext[1] within the string.
bool IsQuorumExtension(const std::string& ext)
{
    // "*.N??": N and two more characters.
    return ext.size() == 4 && (ext[1] == 'N' || ext[1] == 'n');
}

// Puts the received files into the staging folder under their own names:
// linked where the file system allows it (no copy of a large recording),
// copied otherwise.
bool StageFiles(const TReceivedFile& file, const std::string& folder, std::string* error)
{
    // The recording goes first, then its companions. The first failure ends the loop and leaves
    // what was already staged in place; the caller's CAutoImportStaging removes it with the
    // folder.
    std::vector<std::string> all = file.companions;
    all.insert(all.begin(), file.path);
    for (const std::string& path : all) {
        const fs::path target = fs::path(folder) / fs::path(path).filename();
        std::error_code ec;
        // A hard link shares its contents with the received file, so nothing may write into a
        // staged file in place. Linking fails across file systems, among other cases, and the copy
        // below then takes over.
        fs::create_hard_link(path, target, ec);
        if (ec) {
            ec.clear();
            // Without an overwrite option the copy fails when the target exists. The recording and
            // its companions therefore need different file names, even when they come from
            // different folders.
            fs::copy_file(path, target, ec);
        }
        if (ec) {
            *error = "\"" + path + "\" could not be read: " + ec.message();
            return false;
        }
    }
    return true;
}

// Returns the first side file of the archive that loads as an HRPT pass, in whatever order the
// directory lists them, so the archive should hold a single pass. An unreadable directory gives
// null just as an empty one does.
std::unique_ptr<CHRPTFileBase> LoadArchivedPass(const std::string& archive)
{
    std::error_code ec;
    for (fs::directory_iterator it(archive, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (!IsInfoFileName(it->path().filename().string()))
            continue;
        std::unique_ptr<CAcquiredFile> loaded = LoadInfoFile(it->path().string(), 0);
        if (auto* file = dynamic_cast<CHRPTFileBase*>(loaded.get())) {
            // The cast has already shown that the object is a CHRPTFileBase, so ownership moves
            // from the general pointer to the specific one; without the release both would delete
            // it.
            loaded.release();
            return std::unique_ptr<CHRPTFileBase>(file);
        }
    }
    return nullptr;
}

// What an image is made from: a pass of one family as its sub-sampler
// dialog reads it.
struct TPassImage {
    int dataType = kHrptDataType;
    int rawBits = kAvhrrRawBits;
    double clip = 0.0;
    // Borrowed from the environment, as are the file pointers below from whoever loaded the files.
    // ChoosePlanes and MakeDocument use this pointer and describing without a test, so both must
    // be set before MakeDocument runs.
    const CPolarOrbiterSubSamplerDlgSettings* choices = nullptr;
    // The instrument channel of each channel the choices name (0 for none).
    std::vector<int> channelNumbers;
    // The file the pass is described by (satellite, time); the others whose
    // preview navigation may serve.
    CPolarOrbiterFile* describing = nullptr;
    // Read only by LoadPreviewNavigation, as a fallback after describing. The staged route leaves
    // it empty, having one file.
    std::vector<CPolarOrbiterFile*> files;
    CImageStatistics statistics;
    CCalibrationArray calibrations;
    std::function<std::unique_ptr<IPassRowSource>(const TPlaneChoice&)> rows;
    // The administrative message whose attitude replaces the preview's (AHRPT).
    std::string attitudeFile;
};

// The planes of the user's "Create from raw" choices with the limits of the
// pass's own histograms; a channel the family does not have is its last.
TPlaneChoice ChoosePlanes(const TPassImage& pass)
{
    // The choices hold channel positions counted from 0, not instrument channel numbers.
    // Reductions are computed for all four planes whether or not the image is multi-plane, so each
    // position has to be within the statistics.
    const CPolarOrbiterSubSamplerDlgSettings& choices = *pass.choices;
    // With the five AVHRR channels last is 4, so a stored choice of 7 becomes 4; with the two DMSP
    // channels last is 1. An empty channel list gives 0, which keeps the unsigned comparison below
    // from seeing a negative number.
    const int last = std::max<int>(0, static_cast<int>(pass.channelNumbers.size()) - 1);
    auto channel = [last](uint32_t chosen) { return static_cast<int>(std::min<uint32_t>(chosen, last)); };
    TPlaneChoice planes;
    planes.multiPlane = choices.m_multiPlane != 0;
    planes.grey = channel(choices.m_greyChannel);
    planes.red = channel(choices.m_redChannel);
    planes.green = channel(choices.m_greenChannel);
    planes.blue = channel(choices.m_blueChannel);
    auto reduction = [&](int c) {
        TChannelLimits automatic, manual;
        // The automatic limits are taken only when the user asked for automatic scaling and
        // ComputeChannelLimits returned true. In the other cases the manual limits from the same
        // call are used.
        const bool clipped = ComputeChannelLimits(pass.statistics, c, pass.clip, &automatic, &manual);
        return ReductionOf(choices.m_automaticScaling && clipped ? automatic : manual);
    };
    planes.greyReduction = reduction(planes.grey);
    planes.redReduction = reduction(planes.red);
    planes.greenReduction = reduction(planes.green);
    planes.blueReduction = reduction(planes.blue);
    return planes;
}

// Counts the rows a pass's scan lines filled.
class CCountedRows : public IPassRowSource {
public:
    // Holds a reference to the wrapped source, so that source has to live as long as the counter.
    explicit CCountedRows(IPassRowSource& rows) : m_rows(rows) {}
    int GetUnreadLines() const override { return m_rows.GetUnreadLines(); }
    bool FillRow(int line, int column, double step, bool reverse, uint8_t* row, int count) override
    {
        // Passes the call on unchanged and counts the calls that returned true. MakeDocument reads
        // the count afterwards to tell a pass with gaps from one that gave nothing.
        const bool read = m_rows.FillRow(line, column, step, reverse, row, count);
        filled += read ? 1 : 0;
        return read;
    }
    int filled = 0;

private:
    IPassRowSource& m_rows;
};

// The satellite-track navigation of the pass's preview: the describing
// file's, else the first other file's that has one.
std::unique_ptr<CNavigation> LoadPreviewNavigation(const TPassImage& pass)
{
    // The describing file is tried first, so its own navigation wins when several files have one.
    // It may appear a second time through pass.files, which only repeats a failed attempt.
    std::vector<CPolarOrbiterFile*> order{pass.describing};
    order.insert(order.end(), pass.files.begin(), pass.files.end());
    for (CPolarOrbiterFile* file : order) {
        if (!file)
            continue;
        const std::string path = file->GetPreviewName(std::string(), true, true, true) + ".nav";
        std::error_code ec;
        if (!fs::is_regular_file(path, ec))
            continue;
        std::unique_ptr<CNavigation> navigation = LoadNavigationFromFile(path);
        // A navigation of another type, or one that does not load, is dropped and the search goes
        // on with the next file. Null is returned only after all of them have failed.
        if (navigation && navigation->GetType() == navSGP4)
            return navigation;
    }
    return nullptr;
}

// Makes and saves the image document of the whole pass, as the family's
// sub-sampler dialog makes it of the whole preview.
bool MakeDocument(TPassImage& pass, const std::string& path, const COverlays& overlays,
                  const TAutoImportEnvironment& environment, const std::string& scratch,
                  plat::IProgressNotification* progress, std::string* error)
{
    // Works in a fixed order: the preview's navigation gives the area, the area gives the image's
    // size and its navigation, and the planes chosen from the histograms decide the pixel depth
    // and the row source. Nothing is written to path until SaveImportedImage at the end, so the
    // earlier failures leave no document behind. The error pointer must be valid and its text
    // empty on entry, because an empty text is later read as a reason of its own.
    std::unique_ptr<CNavigation> preview = LoadPreviewNavigation(pass);
    if (!preview) {
        *error = "the pass has no preview with a satellite-track navigation, so no image can be made from it";
        return false;
    }
    TSubSampleArea area;
    int first = 0, last = 0, top = 0, bottom = 0;
    if (!preview->GetRawColumnRange(&first, &last) || !preview->GetRawLineRange(&top, &bottom) ||
        last < first || bottom < top) {
        *error = "the navigation of the pass does not say which raw lines and columns it covers";
        return false;
    }
    const CPolarOrbiterSubSamplerDlgSettings& choices = *pass.choices;
    // The raw ranges include their last line and column, while the area ends one past it: columns
    // 0 to 2047 become left 0 and right 2048. Without the added 1 the last column and line would
    // be lost.
    area.left = first;
    area.right = last + 1;
    area.top = top;
    area.bottom = bottom + 1;
    // A stored factor below 1, such as 0 or 0.5, becomes 1, so the image never gets more columns
    // or lines than the raw area has.
    area.factor = choices.m_subSample >= 1.0 ? choices.m_subSample : 1.0;
    // The flips come from the preview, so the image gets the same orientation. They must be set
    // before the navigation is cut and the rows are filled, since both steps take them from the
    // area.
    area.flipColumns = preview->IsColumnReversed();
    area.flipLines = preview->IsLineReversed();
    std::unique_ptr<CNavigation> output = MakeSubSampledNavigation(*preview, area);
    if (!output) {
        *error = "the navigation of the pass cannot be cut to the image";
        return false;
    }
    // The message's attitude replaces the preview's only when it holds both
    // the biases and the yaw steering.
    if (auto* track = dynamic_cast<CSGP4Navigation*>(output.get()); track && !pass.attitudeFile.empty()) {
        TAttitude attitude;
        if (track->ReadAttitudeFile(pass.attitudeFile, &attitude) && attitude.biasValid &&
            attitude.yawSteeringValid) {
            // The assignment goes through a reference into the navigation and changes only the
            // stored attitude, so the geometry has to be recomputed after it.
            track->GetAttitude() = attitude;
            track->RecomputeGeometry();
        }
    }

    const TPlaneChoice planes = ChoosePlanes(pass);
    CTiledImage image(scratch);
    // A colour image uses 32 bits a pixel and a grey one 8; the grey one also needs its colour
    // table, set below. Width and height come from the area and so already include the
    // sub-sampling factor.
    if (!image.Create(area.GetWidth(), area.GetHeight(), planes.multiPlane ? 32 : 8)) {
        *error = "the image could not be created";
        return false;
    }
    if (!planes.multiPlane)
        image.SetGreyColourTable();
    // The source is built only now because it needs the chosen planes. It refers to the pass's
    // files without owning them.
    std::unique_ptr<IPassRowSource> rows = pass.rows(planes);
    if (!rows || !rows->Open(error)) {
        if (error->empty())
            *error = "the raw files of the pass cannot be read";
        return false;
    }
    CCountedRows counted(*rows);
    if (!FillSubSampledImage(image, area, counted, choices.m_repair != 0, progress)) {
        *error = "the image could not be filled from the pass";
        return false;
    }
    // Lines missing here and there leave blank rows, as in "Create from raw";
    // a pass none of whose lines could be read is damaged, not an image.
    if (counted.filled == 0) {
        *error = "none of the pass's scan lines could be read from its raw files";
        return false;
    }

    CCalibrationArray calibrations;
    MakePlaneCalibrations(pass.calibrations, planes, pass.rawBits, calibrations);
    // Translates plane positions into instrument channel numbers: for AVHRR, position 3 gives
    // channel 4, while both DMSP positions give 0, meaning none. A colour image yields three
    // entries in the order red, green, blue and a grey one yields a single entry.
    std::vector<int> planeChannels;
    for (int channel : planes.multiPlane ? std::vector<int>{planes.red, planes.green, planes.blue}
                                         : std::vector<int>{planes.grey})
        planeChannels.push_back(channel >= 0 && channel < int(pass.channelNumbers.size())
                                    ? pass.channelNumbers[size_t(channel)]
                                    : 0);

    CImageDefinition definition;
    // The definition gets a navigation object of its own, filled from the output's. The output
    // stays in this function's hands because SaveImportedImage still needs it to draw the
    // overlays.
    definition.Navigation = CreateNavigationOfSameType(output.get());
    if (definition.Navigation)
        definition.Navigation->Assign(*output);
    definition.SatelliteName = pass.describing->GetSatelliteName(true);
    definition.AcquisitionTime = definition.ImageTime = pass.describing->GetImageTime(true);
    definition.LocalTimeOffset = pass.describing->GetTimeOffset();
    // Follows the navigation, the satellite and the times, which are set on the definition first.
    // The definition is complete after this apart from its overlays, which SaveImportedImage adds.
    DescribeSubSampledImage(definition, pass.dataType, calibrations, planeChannels);
    return SaveImportedImage(path, image, scratch, DataFormatOfSourceKind(pass.dataType),
                             int(choices.m_enhancementCurve), overlays, environment.mapOverlaysPath, output.get(),
                             definition, progress, error);
}

} // namespace

// Shared last step: computes the enhancement, makes the enhanced view, draws the overlays for the
// navigation and saves everything as one document. It changes the caller's definition by setting
// its overlays. The error pointer must not be null, and its text should be empty on entry, since
// an empty text after a failed save is reported as a cancellation.
bool SaveImportedImage(const std::string& path, CTiledImage& image, const std::string& scratchFolder,
                       int dataFormat, std::optional<int> curveShape, const COverlays& overlays,
                       const std::string& overlayFolder, CNavigation* navigation, CImageDefinition& definition,
                       plat::IProgressNotification* progress, std::string* error)
{
    TImageEnhancement enhancement;
    CEnhancementEngine::ComputeHistograms(enhancement, &image, dataFormat, nullptr);
    // Without a curve shape the enhancement keeps the one it was constructed with. The shape has
    // to be set before the look-up tables are built from it.
    if (curveShape)
        enhancement.CurveShape = *curveShape;
    CEnhancementEngine::BuildLookUpTables(enhancement);
    // The view begins as a copy of the data image and then receives the enhanced pixels. The two
    // stay separate because the document saves both, the data image through writeDataImage and the
    // view through writeViewImage.
    CTiledImage view(scratchFolder);
    if (!view.CopyFrom(image, nullptr) ||
        !CEnhancementEngine::ApplyToTiledImage(enhancement, &image, &view, 3, nullptr)) {
        *error = "the view image could not be made";
        return false;
    }
    // The caller's overlays are copied, so filling in the missing folder below changes only the
    // definition's copy. It has to be filled in before CreateMetafile, which works on that copy.
    definition.Overlays = overlays;
    if (definition.Overlays.m_overlayFolder.empty())
        definition.Overlays.m_overlayFolder = overlayFolder;
    std::unique_ptr<plat::EnhMetafile> metafile = definition.Overlays.CreateMetafile(navigation, 16);

    // The document borrows the definition, the enhancement and, through the two lambdas, both
    // images. That holds because SaveSubSampledDocument is called before any of them goes out of
    // scope.
    TSubSampledDocument document;
    document.definition = &definition;
    document.writeDataImage = [&](const std::string& p) { return image.SaveTo(p, nullptr); };
    document.writeViewImage = [&](const std::string& p) { return view.SaveTo(p, nullptr); };
    document.enhancement = &enhancement;
    if (metafile)
        document.overlayMetafile = metafile->GetBits();
    document.progress = progress;
    if (!SaveSubSampledDocument(path, document, error)) {
        if (error->empty())
            *error = "the import was cancelled";
        return false;
    }
    return true;
}

namespace {

// Indexed by channel position, so position 0 is channel 1 and position 4 is channel 5. HRPT and
// AHRPT passes share it.
const std::vector<int> kAvhrrChannels{1, 2, 3, 4, 5};

// An HRPT pass is one file.
void DescribeHrptPass(CHRPTFileBase& file, const TAutoImportEnvironment& environment, TPassImage* pass)
{
    // Copies the statistics and calibrations but keeps only references to the file and the
    // environment, and the row lambda captures the file by reference. Both therefore have to
    // outlive the TPassImage.
    pass->dataType = kHrptDataType;
    pass->rawBits = kAvhrrRawBits;
    pass->clip = kHrptClip;
    pass->choices = &environment.hrptChoices;
    pass->channelNumbers = kAvhrrChannels;
    pass->describing = &file;
    pass->statistics.CopyFrom(file.GetStatistics());
    pass->calibrations.CopyFrom(file.GetSatelliteSettings().GetCalibrations());
    pass->rows = [&file](const TPlaneChoice& planes) {
        return std::make_unique<CHRPTRowSource>(file, planes);
    };
}

} // namespace

TAutoImportEnvironment LoadAutoImportEnvironment(const std::string& workFolder)
{
    // Gathers from the registry what an import needs, so that the import routines take their
    // settings from this object.
    TAutoImportEnvironment environment;
    environment.workFolder = workFolder;
    environment.satellites.ReadRegistry(plat::HKEY_LOCAL_MACHINE, kSatellitesKey, true);
    std::string overlays;
    // Both a failed read and an empty stored value lead to the default folder, so the path does
    // not depend on the user ever having set one.
    if (ReadRegistryString(plat::HKEY_CURRENT_USER, kPathsKey, "Map overlays path", &overlays, "") != 0 ||
        overlays.empty())
        overlays = GetDefaultOverlayFolder();
    environment.mapOverlaysPath = overlays;
    environment.defaultOverlays.SetDefaults();
    environment.defaultOverlays.RemoveAllOverlays();
    environment.defaultOverlays.LoadDefaults(true);
    environment.hrptChoices.ReadRegistry(plat::HKEY_CURRENT_USER, SubSamplerKeyPath(kHrptDataType), true);
    environment.ahrptChoices.ReadRegistry(plat::HKEY_CURRENT_USER, SubSamplerKeyPath(kAhrptDataType), true);
    // Over the DMSP sub-sampler's own channel defaults, as its dialog reads them.
    environment.dmspChoices.m_redChannel = 0;
    // The three channels are set before ReadRegistry, so that values stored by the user can
    // replace them. Setting them afterwards would discard the user's choice.
    environment.dmspChoices.m_greenChannel = 0;
    environment.dmspChoices.m_blueChannel = 1;
    environment.dmspChoices.ReadRegistry(plat::HKEY_CURRENT_USER, SubSamplerKeyPath(kDmspDataType), false);
    return environment;
}

// The empty first entry lets the code serve as the index: 1 gives "HRPT" and 4 gives "DMSP".
// Anything outside 1 to 6 gives an empty string instead of reading past the table.
std::string AutoImportTypeName(int32_t code)
{
    static const char* const names[] = {"", "HRPT", "AHRPT", "CHRPT", "DMSP", "xRIT", "Picture"};
    return code >= 1 && code <= 6 ? names[code] : std::string();
}

namespace {

// The lock covers both the list and the map. The handlers are not owned: each has to stay alive
// until it is unregistered and any call into it has returned.
struct THandlers {
    std::mutex lock;
    std::vector<IAutoImportHandler*> list;
    // The handler that recognised each file type.
    std::map<std::string, IAutoImportHandler*> byType;
};

// The static is constructed on the first call, which C++ makes safe between threads, so a handler
// can register from any point of start-up.
THandlers& Handlers()
{
    static THandlers handlers;
    return handlers;
}

// Declared ahead because RecogniseReceivedFile calls it, while its body needs the archived-pass
// helpers defined further down.
EReceivedKind RecogniseBuiltIn(const std::string& path, TReceivedFile* file, const CReceivedFolder& folder);

} // namespace

// A null handler and one already listed are ignored, so registering twice does not make a handler
// answer twice. The order of registration is the order in which RecogniseReceivedFile asks.
void RegisterAutoImportHandler(IAutoImportHandler* handler)
{
    THandlers& h = Handlers();
    const std::lock_guard<std::mutex> hold(h.lock);
    if (handler && std::find(h.list.begin(), h.list.end(), handler) == h.list.end())
        h.list.push_back(handler);
}

// Also forgets the file types the handler had recognised, so that a later import cannot reach it
// through byType. It does not wait for calls under way: recognition and import take their pointers
// out and release the lock before they call the handler.
void UnregisterAutoImportHandler(IAutoImportHandler* handler)
{
    THandlers& h = Handlers();
    const std::lock_guard<std::mutex> hold(h.lock);
    h.list.erase(std::remove(h.list.begin(), h.list.end(), handler), h.list.end());
    // Erasing from a map invalidates the erased iterator, so the loop continues from the one erase
    // returns and steps forward itself only past entries it keeps.
    for (auto it = h.byType.begin(); it != h.byType.end();)
        it = it->second == handler ? h.byType.erase(it) : std::next(it);
}

// Without a folder the file's own parent folder is listed for this one call. A caller with many
// files should build one CReceivedFolder and pass it each time, as TestAutoImportOutput does,
// rather than have the directory read again for every file.
EReceivedKind RecogniseReceivedFile(const std::string& path, TReceivedFile* file,
                                    const CReceivedFolder* folder)
{
    std::unique_ptr<CReceivedFolder> listed;
    if (!folder) {
        listed = std::make_unique<CReceivedFolder>(fs::path(path).parent_path().string());
        folder = listed.get();
    }
    const EReceivedKind kind = RecogniseBuiltIn(path, file, *folder);
    if (kind != EReceivedKind::unknown)
        return kind;
    THandlers& h = Handlers();
    // The list is copied under the lock and asked without it. The mutex is not recursive, so a
    // handler that registered or unregistered from within Recognise would otherwise block itself.
    std::vector<IAutoImportHandler*> handlers;
    {
        const std::lock_guard<std::mutex> hold(h.lock);
        handlers = h.list;
    }
    for (IAutoImportHandler* handler : handlers) {
        // Each handler gets a fresh object, so whatever a refusing handler wrote is thrown away
        // and *file changes only for the one that accepts.
        TReceivedFile taken;
        taken.path = path;
        const EReceivedKind answer = handler->Recognise(path, &taken);
        if (answer == EReceivedKind::unknown)
            continue;
        // Set again because the handler could write to the object; the path asked about always
        // stands.
        taken.path = path;
        // Only a recording records its handler, since only recordings are imported.
        // ImportReceivedFile finds the handler through this entry, so a handler's file has to be
        // recognised in this process before it can be imported. If two handlers use the same type
        // text, the latest to recognise a file takes it over.
        if (answer == EReceivedKind::recording) {
            const std::lock_guard<std::mutex> hold(h.lock);
            h.byType[taken.fileType] = handler;
        }
        *file = std::move(taken);
        return answer;
    }
    return EReceivedKind::unknown;
}

namespace {

// One ".info" side file of the folder of a kind the auto-importer imports.
struct TArchivedFile {
    std::string info;
    int32_t imageType = 0;
    bool loaded = false;               // false: a damaged side file
    int64_t time = 0;                  // the pass's image time, which groups its files
    bool image = false;                // a file the image is read from
    std::string raw;                   // the raw file the side file describes
    std::vector<std::string> previews; // the preview's files that are there
};

// The image type of an archived file's type code (0: none imported).
int32_t ArchivedImageType(int code)
{
    switch (code) {
    case 231: // HRPT
    case 234: // legacy HRPT
        return 1;
    case 210:
        return 2;
    case 220:
        return 4;
    default:
        return 0;
    }
}

const char* ArchivedFileType(int32_t imageType)
{
    // Whatever is neither 2 nor 4 counts as HRPT, so the caller has to rule out 0 first; Passes
    // does so by keeping no entry of that type.
    return imageType == 2 ? kArchivedAhrpt : imageType == 4 ? kArchivedDmsp : kArchivedHrpt;
}

} // namespace

// The maps hold positions in files rather than pointers, because the vector may move its elements
// while Passes is still adding to it.
struct CReceivedFolder::TArchivedPasses {
    std::vector<TArchivedFile> files;
    std::map<std::string, size_t> byInfo;
    // The raw and preview files of each side file.
    std::map<std::string, size_t> byPiece;
};

// A folder that cannot be read gives an empty or partial listing and no error. Subfolders and
// other entries that are not regular files are left out.
CReceivedFolder::CReceivedFolder(const std::string& folder) : m_folder(folder)
{
    std::vector<std::string> paths;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code e;
        if (it->is_regular_file(e))
            paths.push_back(it->path().string());
    }
    Index(std::move(paths));
}

// Uses the caller's list and does not read the directory. The paths are later compared as text, so
// they have to be spelled the way the queries will spell them.
CReceivedFolder::CReceivedFolder(const std::string& folder, std::vector<std::string> paths) : m_folder(folder)
{
    Index(std::move(paths));
}

// Defined here because TArchivedPasses is complete only in this file, and destroying the cached
// object needs the complete type.
CReceivedFolder::~CReceivedFolder() = default;

// Sorting is what the lookups rest on: Holds uses a binary search, and StartingWith relies on
// paths with a common beginning lying next to each other. The title index drops the folder and
// extension, so "p.dat" and "p.txt" are both found under "p".
void CReceivedFolder::Index(std::vector<std::string> paths)
{
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    m_paths = std::move(paths);
    for (const std::string& path : m_paths)
        m_byTitle.emplace(fs::path(path).stem().string(), path);
}

bool CReceivedFolder::Holds(const std::string& path) const
{
    return std::binary_search(m_paths.begin(), m_paths.end(), path);
}

// The title has to match exactly and the extension in any case: title "p" with ".txt" finds
// "p.TXT" but not "P.txt". Returns the full path, or an empty string when there is none.
std::string CReceivedFolder::Sibling(const std::string& title, const std::string& extension) const
{
    // Received names keep the case the station gave them; extensions vary.
    const auto [from, to] = m_byTitle.equal_range(title);
    for (auto it = from; it != to; ++it)
        if (SameText(fs::path(it->second).extension().string(), extension))
            return it->second;
    return std::string();
}

// The prefix is the start of the full path, folder included. lower_bound lands on the first path
// not below the prefix, and the loop stops at the first one that no longer begins with it.
std::vector<std::string> CReceivedFolder::StartingWith(const std::string& prefix) const
{
    std::vector<std::string> found;
    for (auto it = std::lower_bound(m_paths.begin(), m_paths.end(), prefix);
         it != m_paths.end() && it->compare(0, prefix.size(), prefix) == 0; ++it)
        found.push_back(*it);
    return found;
}

// Reads the folder's side files on the first call and keeps the result, so asking about many files
// loads each side file once. The result is a snapshot: files that arrive later are seen only by a
// new CReceivedFolder. The cache is filled without a lock, so threads must not share an object
// whose passes are not yet read.
const CReceivedFolder::TArchivedPasses& CReceivedFolder::Passes() const
{
    if (m_passes)
        return *m_passes;
    m_passes = std::make_unique<TArchivedPasses>();
    TArchivedPasses& passes = *m_passes;
    for (const std::string& path : m_paths) {
        if (!IsInfoFileName(fs::path(path).filename().string()))
            continue;
        TArchivedFile entry;
        entry.info = path;
        // The type code is read on its own first, so that side files of kinds not imported here
        // are passed over without being loaded in full.
        const int code = ReadInfoFileType(path);
        entry.imageType = ArchivedImageType(code);
        if (entry.imageType == 0)
            continue; // not a kind the auto-importer imports, or not even a type code
        std::unique_ptr<CAcquiredFile> file = LoadInfoFile(path, code);
        auto* polar = dynamic_cast<CPolarOrbiterFile*>(file.get());
        // The pieces of a pass lie beside its side files, whatever folder
        // the side file was written in, and are named as the listing names them.
        const fs::path folder = fs::path(path).parent_path();
        // The comparison is made on the text of the paths: for a side file in /b, a path of
        // /a/x.raw is compared with /b/x.raw and differs. The entry then stays with loaded false,
        // and RecogniseArchivedPass offers it alone as a damaged recording.
        const fs::path stored = polar ? fs::path(polar->GetPath()) : fs::path();
        if (polar && stored.lexically_normal() != (folder / stored.filename()).lexically_normal())
            polar = nullptr; // names a raw file outside its folder: damaged
        if (polar) {
            entry.loaded = true;
            entry.time = polar->GetImageTime(true);
            const fs::path raw = fs::path(polar->GetPath()).filename();
            if (!raw.empty())
                entry.raw = (folder / raw).string();
            // Decides whether the image can be read from this file, which in turn decides which
            // side file stands for the pass. An AHRPT file counts only when IsAVHRR says so, and a
            // type 220 file only with band kind 0 or 1.
            if (auto* ahrpt = dynamic_cast<CAHRPTFile*>(polar))
                entry.image = ahrpt->IsAVHRR();
            else if (code == 220)
                entry.image = polar->GetBandKind(std::string(), true) == 0 ||
                              polar->GetBandKind(std::string(), true) == 1;
            else
                entry.image = true;
            const std::string preview =
                (folder / fs::path(polar->GetPreviewName(std::string(), false, true, true)).filename())
                    .string();
            // The extension is appended to the preview's name and looked up exactly, so only these
            // lower-case spellings are found.
            for (const char* ext : {".png", ".jpg", ".bmp", ".tif", ".nav", ".nmf"})
                if (Holds(preview + ext))
                    entry.previews.push_back(preview + ext);
        }
        // The position is taken before the entry is appended and is therefore the one it will
        // have. The entry is moved into the vector last, because its raw and preview names are
        // still needed for the maps.
        const size_t index = passes.files.size();
        passes.byInfo[path] = index;
        if (!entry.raw.empty() && entry.raw != path)
            passes.byPiece.emplace(entry.raw, index);
        // emplace keeps an existing key, so a preview shared by several files stays with the first
        // of them in path order.
        for (const std::string& piece : entry.previews)
            passes.byPiece.emplace(piece, index);
        passes.files.push_back(std::move(entry));
    }
    return passes;
}

namespace {

// The files of a pass are named after its start ("20240305_101112_0103.ahrpt");
// one of them without its side file is a raw file whose side file the
// receiver has still to write, and the pass waits for it.
bool HasPendingPiece(const std::vector<const TArchivedFile*>& pass,
                     const CReceivedFolder::TArchivedPasses& passes, const CReceivedFolder& folder)
{
    // Holds the distinct start stamps of the pass as full path beginnings. Members whose raw file
    // has no such stamp add nothing, and a pass without any stamp never waits here.
    std::vector<std::string> prefixes;
    for (const TArchivedFile* member : pass) {
        const std::string name = fs::path(member->raw).filename().string();
        auto digits = [&name](size_t from, size_t to) {
            return std::all_of(name.begin() + from, name.begin() + to,
                               [](char c) { return c >= '0' && c <= '9'; });
        };
        // In "20240305_101112_0103.ahrpt" characters 0 to 7 and 9 to 14 are digits and character 8
        // is the underscore, so the prefix is the 15 characters "20240305_101112". The size test
        // comes first and keeps the indexing within short names.
        const bool stamped = name.size() >= 15 && name[8] == '_' && digits(0, 8) && digits(9, 15);
        if (!stamped)
            continue;
        const std::string prefix = (fs::path(member->raw).parent_path() / name.substr(0, 15)).string();
        if (std::find(prefixes.begin(), prefixes.end(), prefix) == prefixes.end())
            prefixes.push_back(prefix);
    }
    // A file that begins like the pass but is neither a side file nor a known raw or preview file
    // makes the pass wait.
    for (const std::string& prefix : prefixes)
        for (const std::string& path : folder.StartingWith(prefix))
            if (!passes.byInfo.count(path) && !passes.byPiece.count(path) &&
                !IsInfoFileName(fs::path(path).filename().string()))
                return true;
    return false;
}

// A pass's side file is the recording of its pass when it is the first
// image file's of the pass and every side file's raw file is there.
EReceivedKind RecogniseArchivedPass(const std::string& path, TReceivedFile* file,
                                    const CReceivedFolder& folder)
{
    // A path that is not a side file is a companion when some side file claims it as its raw or
    // preview file; otherwise the answer is unknown and RecogniseBuiltIn goes on to its other
    // rules.
    const CReceivedFolder::TArchivedPasses& passes = folder.Passes();
    auto found = passes.byInfo.find(path);
    if (found == passes.byInfo.end())
        return passes.byPiece.count(path) ? EReceivedKind::companion : EReceivedKind::unknown;
    const TArchivedFile& own = passes.files[found->second];
    file->fileType = ArchivedFileType(own.imageType);
    file->imageType = own.imageType;
    if (!own.loaded)
        return EReceivedKind::recording; // damaged: its import says so, with an alarm
    // Files belong to one pass when they have the same image type and exactly the same image time.
    // The file asked about is among them, since it is loaded and matches itself.
    std::vector<const TArchivedFile*> pass;
    for (const TArchivedFile& other : passes.files)
        if (other.loaded && other.imageType == own.imageType && other.time == own.time)
            pass.push_back(&other); // in the order of their paths
    // Becomes the first member, in path order, that the image can be read from. One side file
    // alone answers for the pass in this way, so the pass is imported once however many files it
    // has.
    const TArchivedFile* first = nullptr;
    for (const TArchivedFile* member : pass) {
        if (member->raw.empty() || !folder.Holds(member->raw))
            return EReceivedKind::companion; // a piece still to come: the pass waits
        if (!first && member->image)
            first = member;
    }
    // If the pass has no image file, first is still null and every side file answers companion.
    // The pointers can be compared because both point into the finished passes.files.
    if (first != &own || HasPendingPiece(pass, passes, folder))
        return EReceivedKind::companion;
    // Files of one pass may share their preview.
    std::vector<std::string> pieces;
    // Lists everything that goes with the recording except its own side file, which is the
    // recording's path. If a.info and b.info describe a.raw and b.raw and share p.png, asking
    // about a.info gives a.raw, p.png, b.info and b.raw.
    for (const TArchivedFile* member : pass) {
        if (member != &own)
            pieces.push_back(member->info);
        pieces.push_back(member->raw);
        for (const std::string& preview : member->previews)
            if (std::find(pieces.begin(), pieces.end(), preview) == pieces.end())
                pieces.push_back(preview);
    }
    file->companions = std::move(pieces);
    return EReceivedKind::recording;
}

// Tries the rules in order: archived passes first, since a raw file claimed by a side file must
// not be taken for a recording of its own, then Dundee by its header, and Quorum by its extension.
EReceivedKind RecogniseBuiltIn(const std::string& path, TReceivedFile* file, const CReceivedFolder& folder)
{
    const fs::path p(path);
    const std::string ext = Extension(p);
    const std::string title = p.stem().string();
    *file = TReceivedFile();
    file->path = path;
    if (const EReceivedKind archived = RecogniseArchivedPass(path, file, folder);
        archived != EReceivedKind::unknown)
        return archived;
    *file = TReceivedFile();
    file->path = path;
    if (SameText(ext, ".dat") || SameText(ext, ".hrpt")) {
        // The extension alone is too common to go by, so a ".dat" or ".hrpt" file counts only with
        // a header of the same title that parses. The elements file is optional and is merely
        // taken along.
        const std::string header = folder.Sibling(title, ".txt");
        TDundeeHeader parsed;
        if (header.empty() || !CDundeeImporter::ReadDundeeHeader(header, &parsed))
            return EReceivedKind::unknown;
        file->fileType = "Dundee standard raw";
        file->imageType = 1;
        file->companions.push_back(header);
        const std::string elements = folder.Sibling(title, ".tle");
        if (!elements.empty())
            file->companions.push_back(elements);
        return EReceivedKind::recording;
    }
    if (SameText(ext, ".txt") || SameText(ext, ".tle")) {
        // The header and the elements of a Dundee recording go with it.
        if (!folder.Sibling(title, ".dat").empty() || !folder.Sibling(title, ".hrpt").empty())
            return EReceivedKind::companion;
        return EReceivedKind::unknown;
    }
    // Judged by name alone; the contents are first read when the importer lists the staged file.
    if (IsQuorumExtension(ext)) {
        file->fileType = "Quorum standard raw";
        file->imageType = 1;
        return EReceivedKind::recording;
    }
    return EReceivedKind::unknown;
}

} // namespace

namespace {

// The output's file in its folder, made; false with the reason in result.
bool PlaceOutput(const TAutoImportRequest& request, TAutoImportResult& result)
{
    const std::string& wanted = request.job->m_satellite;
    if (!wanted.empty() && !SameText(wanted, result.satellite)) {
        result.outcome = TAutoImportResult::notForOutput;
        result.error = "it was received from " + result.satellite + ", not " + wanted;
        return false;
    }
    // The channels of one slot share its time: a channel that completes
    // after another of its slot is still new.
    const bool newer = result.product.empty() ? result.time > request.newerThan : result.time >= request.newerThan;
    // With newerThan 1000, a result without a product needs a time of at least 1001, while one
    // with a product passes at 1000 as well; both are refused at 999. A newerThan of 0 or less
    // turns the test off.
    if (request.newerThan > 0 && !newer) {
        result.outcome = TAutoImportResult::notForOutput;
        result.error = "the output has already made an image of a later acquisition";
        return false;
    }
    const std::string name =
        request.job->BuildFileName(AutoImportTypeName(request.received.imageType), request.received.path,
                                   result.time, ".qim", result.satellite, result.product);
    if (name.empty() || request.outputFolder.empty()) {
        result.error = "no output file name could be made";
        return false;
    }
    std::error_code ec;
    fs::create_directories(request.outputFolder, ec);
    if (ec || !fs::is_directory(request.outputFolder, ec)) {
        result.error = "the output folder \"" + request.outputFolder + "\" cannot be made";
        return false;
    }
    result.outputFile = (fs::path(request.outputFolder) / name).string();
    return true;
}

// The image of a pass the receiver archived, read where it lies, as the
// family's "Create from raw" dialog reads it.
TAutoImportResult ImportArchivedPass(const TAutoImportRequest& request,
                                     const TAutoImportEnvironment& environment,
                                     plat::IProgressNotification* progress)
{
    // Loads the side files of the pass, sorts them into the parts its family needs and describes
    // them in a TPassImage. No staging copy of the raw files is made; the staging folder holds
    // only the image's working tiles.
    TAutoImportResult result;
    const TReceivedFile& received = request.received;
    result.receivedFile = received.path;
    // Owns the files for the whole import. The vectors, the slots and the row lambdas below hold
    // plain pointers into it.
    std::vector<std::unique_ptr<CAcquiredFile>> loaded;
    // The recording's side file goes first and so becomes files.front(), which the HRPT and DMSP
    // branches rely on.
    std::vector<std::string> infos{received.path};
    for (const std::string& companion : received.companions)
        if (IsInfoFileName(fs::path(companion).filename().string()))
            infos.push_back(companion);
    for (const std::string& info : infos) {
        std::unique_ptr<CAcquiredFile> file = LoadInfoFile(info, 0);
        if (!dynamic_cast<CPolarOrbiterFile*>(file.get())) {
            result.error = "the information file \"" + info + "\" is damaged or of another kind";
            return result;
        }
        // The raw file is read beside its side file, never elsewhere: the
        // stored name is joined to the side file's folder whole, so a name
        // with folder parts would lead out of it.
        const std::string stored = file->GetName(false, false, true);
        const fs::path full(file->GetPath());
        if (stored.empty() || stored.find_first_of("/\\") != std::string::npos || stored == "." ||
            stored == ".." || full.filename() == "." || full.filename() == ".." ||
            full.lexically_normal() != (fs::path(info).parent_path() / full.filename()).lexically_normal()) {
            result.error = "the information file \"" + info + "\" names no raw file beside it";
            return result;
        }
        loaded.push_back(std::move(file));
    }
    // The static cast is sound because every file in loaded has passed the dynamic cast above.
    std::vector<CPolarOrbiterFile*> files;
    for (const auto& file : loaded)
        files.push_back(static_cast<CPolarOrbiterFile*>(file.get()));

    TPassImage image;
    image.files = files;
    if (received.imageType == 1) {
        auto* hrpt = dynamic_cast<CHRPTFileBase*>(files.front());
        if (!hrpt) {
            result.error = "\"" + received.path + "\" does not describe an HRPT pass";
            return result;
        }
        DescribeHrptPass(*hrpt, environment, &image);
    } else if (received.imageType == 2) {
        // The AVHRR lines with channel 3A (APID 103) and 3B (104), the
        // attitude from the administrative message (6).
        CAHRPTFile *a = nullptr, *b = nullptr, *admin = nullptr;
        for (CPolarOrbiterFile* file : files) {
            auto* ahrpt = dynamic_cast<CAHRPTFile*>(file);
            // A file without a valid first packet time is left out, since the choice of the main
            // file compares these times.
            if (!ahrpt || !ahrpt->m_firstPacketTime.IsValid())
                continue;
            CAHRPTFile*& slot = ahrpt->m_apid == 103 ? a : ahrpt->m_apid == 104 ? b : admin;
            // Any APID other than 103 and 104 is pointed at the admin slot above, so the number is
            // tested again here; otherwise a file with APID 70, say, would be taken for the
            // administrative message. The first file of each kind keeps its slot.
            if (!slot && (ahrpt->m_apid == 103 || ahrpt->m_apid == 104 || ahrpt->m_apid == 6))
                slot = ahrpt;
        }
        if (!a && !b) {
            result.error = "the pass of \"" + received.path + "\" has no AVHRR lines";
            return result;
        }
        // The AVHRR file that starts first describes the pass, and the 103 file does when both
        // start together.
        CAHRPTFile* main = a && b ? (b->m_firstPacketTime < a->m_firstPacketTime ? b : a) : a ? a : b;
        // With a single AVHRR file this is the same file as main, so the calibration fallback
        // below never meets a null pointer.
        CAHRPTFile* other = main == a ? (b ? b : a) : (a ? a : b);
        image.dataType = kAhrptDataType;
        image.rawBits = kAvhrrRawBits;
        image.choices = &environment.ahrptChoices;
        image.channelNumbers = kAvhrrChannels;
        image.describing = main;
        image.statistics.SetChannelCount(5);
        // Starts from the 103 file when there is one and then adds the 104 file's counts, so the
        // limits are drawn from the lines of both. Adding only when both exist keeps a lone 104
        // file from being counted twice.
        image.statistics.CopyFrom((a ? a : b)->GetStatistics());
        if (a && b)
            image.statistics.Add(&b->GetStatistics());
        const CCalibrationArray& own = main->GetSatelliteSettings().GetCalibrations();
        bool maps = false;
        // One valid mapping is enough to keep the main file's whole set. Without any, the other
        // file's set is copied instead, and CalibrateFromAHRPTPass then works on the image's copy.
        for (const auto& entry : own.GetCalibrations())
            maps = maps || (entry.second && entry.second->IsMappingValid());
        image.calibrations.CopyFrom(maps ? own : other->GetSatelliteSettings().GetCalibrations());
        CalibrateFromAHRPTPass(image.calibrations, a, b);
        std::vector<CPolarOrbiterFile*> avhrr;
        for (CAHRPTFile* file : {a, b})
            if (file)
                avhrr.push_back(file);
        // The pointers are captured by value because the vector ends with this branch, while the
        // lambda is called later from MakeDocument.
        image.rows = [avhrr](const TPlaneChoice& planes) {
            return std::make_unique<CAVHRRRowSource>(avhrr, planes);
        };
        if (admin)
            image.attitudeFile = admin->GetName(false, true, true);
    } else {
        // The visible channel from the fine image part, the infra-red one
        // from the smooth part.
        CPolarOrbiterFile* parts[2] = {nullptr, nullptr};
        for (CPolarOrbiterFile* file : files) {
            const int band = file->GetBandKind(std::string(), true);
            if ((band == 0 || band == 1) && !parts[band])
                parts[band] = file;
        }
        if (!parts[0] && !parts[1]) {
            result.error = "the pass of \"" + received.path + "\" has no image part";
            return result;
        }
        image.dataType = kDmspDataType;
        image.rawBits = kDmspRawBits;
        image.choices = &environment.dmspChoices;
        // Two entries let ChoosePlanes accept positions 0 and 1; the zeros say that neither has an
        // instrument channel number.
        image.channelNumbers = {0, 0};
        image.describing = files.front();
        image.statistics.SetChannelCount(2);
        // Each part keeps its data in its own channel 0, which is copied to the image's channel 0
        // or 1. A missing part is skipped and leaves that channel without counts or calibration,
        // and the row source is given null for it.
        for (int channel = 0; channel < 2; ++channel) {
            if (!parts[channel])
                continue;
            if (const CChannelStatistics* own = parts[channel]->GetStatistics().GetChannel(0))
                image.statistics.GetChannel(channel)->CopyFrom(*own);
            if (std::unique_ptr<CCalibration> copy =
                    DuplicateCalibration(parts[channel]->GetSatelliteSettings().GetCalibrations().Lookup(0)))
                image.calibrations.SetAt(channel, std::move(copy));
        }
        image.rows = [visible = parts[0], infrared = parts[1]](const TPlaneChoice& planes) {
            return std::make_unique<CDMSPRowSource>(visible, infrared, planes);
        };
    }
    result.satellite = image.describing->GetSatelliteName(true);
    result.time = image.describing->GetImageTime(true);
    // Asked before any staging or pixel work, so a pass that is not for this output costs only the
    // reading of its side files.
    if (!PlaceOutput(request, result))
        return result;

    CAutoImportStaging staging(environment);
    if (staging.Path().empty()) {
        result.error = "no staging folder could be made in \"" + staging.Parent() + "\"";
        return result;
    }
    const COverlays& overlays =
        request.job->m_customOverlays ? request.job->m_overlays : environment.defaultOverlays;
    if (!MakeDocument(image, result.outputFile, overlays, environment, staging.Path(), progress,
                      &result.error))
        return result;
    result.outcome = TAutoImportResult::imported;
    return result;
}

} // namespace

// Entry for import code outside this file, which fills in the satellite, time and product first.
// The pointers are tested here because PlaceOutput uses the job without a test.
bool PlaceAutoImportOutput(const TAutoImportRequest& request, TAutoImportResult& result)
{
    if (!request.job || !request.source) {
        result.error = "the output is not set";
        return false;
    }
    return PlaceOutput(request, result);
}

// Makes a private folder for one import and removes it again in the destructor. A failure is not
// thrown but leaves Path() empty, which callers have to test before using it.
CAutoImportStaging::CAutoImportStaging(const TAutoImportEnvironment& environment)
{
    m_parent = environment.workFolder;
    if (m_parent.empty() && GetTempFolder(m_parent))
        m_parent += "/Zelk automatic import";
    std::error_code ec;
    fs::create_directories(m_parent, ec);
    // A folder is named after the process that stages in it, so that the
    // folders of a process that was killed mid-import are found and removed
    // by the next one, while those of running importers are left alone.
    for (fs::directory_iterator it(m_parent, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        int pid = 0;
        // Signal 0 sends nothing and only asks whether the process exists. ESRCH alone proves that
        // it is gone; a failure with EPERM means it runs under another user, and its folder stays.
        if (std::sscanf(name.c_str(), "import-%d-", &pid) == 1 && pid > 0 && ::kill(pid, 0) != 0 &&
            errno == ESRCH) {
            std::error_code removed;
            fs::remove_all(it->path(), removed);
        }
    }
    // mkdtemp replaces the six X's in the string itself and creates the folder, so
    // "import-4711-XXXXXX" might become "import-4711-a8Kq2Z". The random part keeps several
    // imports of one process apart, and the number lets a later start find the owner.
    std::string pattern = (fs::path(m_parent) / ("import-" + std::to_string(::getpid()) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()))
        m_path = pattern;
}

// Files in the folder should be closed by now, so a staging object is declared before whatever
// works in it and is destroyed after it. The error code form keeps a failed removal from throwing
// out of the destructor.
CAutoImportStaging::~CAutoImportStaging()
{
    std::error_code ec;
    if (!m_path.empty())
        fs::remove_all(m_path, ec);
}

// Failures come back in the result's error text, and the outcome becomes imported only at the very
// end. On the staged route the importer first archives the recording privately, and the image is
// then made from that archive as from any HRPT pass.
TAutoImportResult ImportReceivedFile(const TAutoImportRequest& request,
                                     const TAutoImportEnvironment& environment,
                                     plat::IProgressNotification* progress)
{
    TAutoImportResult result;
    const TReceivedFile& received = request.received;
    result.receivedFile = received.path;
    if (!request.job || !request.source) {
        result.error = "the output is not set";
        return result;
    }
    if (received.fileType == kArchivedHrpt || received.fileType == kArchivedAhrpt ||
        received.fileType == kArchivedDmsp)
        return ImportArchivedPass(request, environment, progress);
    if (received.fileType != "Dundee standard raw" && received.fileType != "Quorum standard raw") {
        IAutoImportHandler* handler = nullptr;
        {
            // The lock is held for the lookup only, so a long import does not keep other threads
            // from recognising files.
            THandlers& h = Handlers();
            const std::lock_guard<std::mutex> hold(h.lock);
            auto found = h.byType.find(received.fileType);
            handler = found == h.byType.end() ? nullptr : found->second;
        }
        if (!handler) {
            result.error = "no importer takes files of type \"" + received.fileType + "\"";
            return result;
        }
        return handler->Import(request, environment, progress);
    }
    // Declared before the importer, the pass and the image, which are therefore destroyed first,
    // before the folder they work in is removed.
    CAutoImportStaging staging(environment);
    if (staging.Path().empty()) {
        result.error = "no staging folder could be made in \"" + staging.Parent() + "\"";
        return result;
    }
    const std::string in = staging.Path() + "/in", archive = staging.Path() + "/archive",
                      scratch = staging.Path() + "/tiles";
    std::error_code ec;
    for (const std::string& folder : {in, archive, scratch})
        fs::create_directories(folder, ec);
    if (ec) {
        result.error = "the staging folder could not be made: " + ec.message();
        return result;
    }
    // The importer is pointed at a whole input folder, so the recording is staged by itself; other
    // recordings beside the received one would otherwise be listed too.
    if (!StageFiles(received, in, &result.error))
        return result;

    std::unique_ptr<CHRPTImporter> importer;
    if (received.fileType == "Dundee standard raw")
        importer = std::make_unique<CDundeeImporter>();
    else if (received.fileType == "Quorum standard raw")
        importer = std::make_unique<CQuorumImporter>();
    else {
        result.error = "it is not a recording the auto-importer knows";
        return result;
    }
    // The importer only gets a pointer to the satellites, so the environment has to outlive it.
    importer->m_environment.satellites = &environment.satellites;
    importer->m_environment.mapOverlaysPath = environment.mapOverlaysPath;
    importer->m_environment.station = environment.station;
    importer->m_settings.m_inputPath = in;
    importer->m_settings.m_outputPath = archive;
    importer->m_settings.m_outputToOtherPath = true;
    importer->m_settings.m_outputPurge = false;
    importer->m_settings.m_previewOverlays = environment.defaultOverlays;
    std::string messages;
    // Nobody is there to answer, so the importer's messages are joined with spaces and become the
    // error text if the import fails.
    importer->m_message = [&messages](const std::string& text, unsigned) {
        messages += (messages.empty() ? "" : " ") + text;
        return 7; // No: the staging archive is private, nothing of the user's is asked about
    };
    // The settings have to be in place before this call, which fills the source list read below.
    // Exactly one pass is accepted; with none or several, the importer's own warning and notes
    // give the reason.
    importer->Refresh();
    if (importer->GetSourceList().size() != 1) {
        std::string why = importer->GetUnlistedWarning();
        for (const std::string& note : importer->GetScanNotes())
            why += (why.empty() ? "" : " ") + note;
        result.error = why.empty() ? std::string("it holds no pass the importer can read") : why;
        return result;
    }
    CPolarOrbiterFile* listed = importer->GetSourceList().front().get();
    result.satellite = listed->GetSatelliteName(true);
    result.time = listed->GetImageTime(true);
    // The listing already gives the satellite and time, so an unwanted pass is turned away before
    // the import is run.
    if (!PlaceOutput(request, result))
        return result;

    // The 0 is the position of the one pass in the source list. A true return is not enough: the
    // summary also has to begin with "1 pass", so the importer's wording must not change without
    // this test.
    if (!importer->RunImport({0}) || importer->GetImportSummary().rfind("1 pass", 0) != 0) {
        result.error = messages.empty() ? importer->GetImportSummary() : messages;
        return result;
    }
    std::unique_ptr<CHRPTFileBase> pass = LoadArchivedPass(archive);
    if (!pass) {
        result.error = "the imported pass could not be read back";
        return result;
    }
    // Refers to the pass loaded above, which therefore has to stay alive until MakeDocument has
    // returned.
    TPassImage image;
    DescribeHrptPass(*pass, environment, &image);
    const COverlays& overlays =
        request.job->m_customOverlays ? request.job->m_overlays : environment.defaultOverlays;
    if (!MakeDocument(image, result.outputFile, overlays, environment, scratch, progress, &result.error))
        return result;
    result.outcome = TAutoImportResult::imported;
    return result;
}

// The result may be empty when the chosen path is not set; PlaceOutput then refuses the output.
std::string AutoImportOutputFolder(const CAutoImportSource& source, const CAutoImportJob& job)
{
    return job.m_useDefaultOutput ? source.m_defaultOutputPath : job.m_outputPath;
}

// Tries an output on the source folder's most recently written recording of the given type. It is
// a full import through ImportReceivedFile, so a success leaves a real image in the output folder.
TAutoImportResult TestAutoImportOutput(int32_t imageType, const CAutoImportSource& source,
                                       const CAutoImportJob& job, const TAutoImportEnvironment& environment,
                                       plat::IProgressNotification* progress)
{
    TAutoImportRequest request;
    fs::file_time_type newest{};
    std::error_code ec;
    std::vector<std::string> paths;
    for (fs::directory_iterator it(source.m_sourcePath, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        std::error_code e;
        if (it->is_regular_file(e))
            paths.push_back(it->path().string());
    }
    // One listing serves all the files, so the side files are read once and every file is judged
    // against the same state of the folder.
    const CReceivedFolder folder(source.m_sourcePath, paths);
    for (const std::string& path : paths) {
        TReceivedFile file;
        // Companions are passed over along with unknown files, so a pass that still waits for a
        // piece is not chosen.
        if (RecogniseReceivedFile(path, &file, &folder) != EReceivedKind::recording ||
            file.imageType != imageType)
            continue;
        std::error_code e;
        const fs::file_time_type written = fs::last_write_time(path, e);
        // An empty path means that nothing has been chosen yet. Only a strictly later time
        // replaces the choice, so of two files written at the same time the one listed first
        // stays; a file whose time cannot be read is skipped.
        if (!e && (request.received.path.empty() || written > newest)) {
            newest = written;
            request.received = file;
        }
    }
    TAutoImportResult result;
    // The error is left over from listing the directory. It is tested first, so that an unreadable
    // folder is not reported as one without recordings.
    if (ec) {
        result.error = "the source folder \"" + source.m_sourcePath + "\" cannot be read: " + ec.message();
        return result;
    }
    if (request.received.path.empty()) {
        result.error = "the source folder \"" + source.m_sourcePath + "\" holds no " +
                       AutoImportTypeName(imageType) + " recording";
        return result;
    }
    request.outputFolder = AutoImportOutputFolder(source, job);
    // The request only points to the source and the job, which is enough because the import
    // finishes before this function returns.
    request.source = &source;
    request.job = &job;
    return ImportReceivedFile(request, environment, progress);
}
