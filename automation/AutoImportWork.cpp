#include "automation/AutoImportWork.h"

#include "automation/AutoImporter.h"
#include "core/Path.h"
#include "core/Registry.h"
#include "documents/ImageDefinition.h"
#include "documents/ImageEnhancement.h"
#include "documents/TiledImage.h"
#include "navigation/Navigation.h"
#include "platform/base/EmfPlayer.h"
#include "platform/base/Format.h"
#include "platform/base/Registry.h"
#include "polar/AcquiredFileInfo.h"
#include "polar/HRPTFile.h"
#include "polar/RawImporters.h"
#include "polar/SubSampleNavigation.h"
#include "processing/EnhancementEngine.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <strings.h>

namespace fs = std::filesystem;

namespace {

const char* const kSatellitesKey = "Software\\Brellin\\Zelk\\Satellites";
const char* const kPathsKey = "Software\\Brellin\\Zelk\\Paths";
// The HRPT sub-sampler's data type, count range and histogram clip.
constexpr int kHrptDataType = 0;
constexpr int kHrptRawBits = 10;
constexpr double kHrptClip = 0.0075;

bool SameText(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

std::string Extension(const fs::path& path)
{
    return path.extension().string();
}

bool IsQuorumExtension(const std::string& ext)
{
    // "*.N??": N and two more characters.
    return ext.size() == 4 && (ext[1] == 'N' || ext[1] == 'n');
}

// A private folder of the staging area that goes with this object.
class CStagingFolder {
public:
    explicit CStagingFolder(const std::string& parent)
    {
        std::error_code ec;
        fs::create_directories(parent, ec);
        std::string pattern = (fs::path(parent) / "import-XXXXXX").string();
        if (::mkdtemp(pattern.data()))
            m_path = pattern;
    }
    ~CStagingFolder()
    {
        std::error_code ec;
        if (!m_path.empty())
            fs::remove_all(m_path, ec);
    }
    CStagingFolder(const CStagingFolder&) = delete;
    CStagingFolder& operator=(const CStagingFolder&) = delete;
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

// Puts the received files into the staging folder under their own names:
// linked where the file system allows it (no copy of a large recording),
// copied otherwise.
bool StageFiles(const TReceivedFile& file, const std::string& folder, std::string* error)
{
    std::vector<std::string> all = file.companions;
    all.insert(all.begin(), file.path);
    for (const std::string& path : all) {
        const fs::path target = fs::path(folder) / fs::path(path).filename();
        std::error_code ec;
        fs::create_hard_link(path, target, ec);
        if (ec) {
            ec.clear();
            fs::copy_file(path, target, ec);
        }
        if (ec) {
            *error = "\"" + path + "\" could not be read: " + ec.message();
            return false;
        }
    }
    return true;
}

std::unique_ptr<CHRPTFileBase> LoadArchivedPass(const std::string& archive)
{
    std::error_code ec;
    for (fs::directory_iterator it(archive, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        if (!IsInfoFileName(it->path().filename().string()))
            continue;
        std::unique_ptr<CAcquiredFile> loaded = LoadInfoFile(it->path().string(), 0);
        if (auto* file = dynamic_cast<CHRPTFileBase*>(loaded.get())) {
            loaded.release();
            return std::unique_ptr<CHRPTFileBase>(file);
        }
    }
    return nullptr;
}

// The planes of the user's "Create from raw" choices with the limits of the
// pass's own histograms.
TPlaneChoice ChoosePlanes(const CPolarOrbiterSubSamplerDlgSettings& choices,
                          const CImageStatistics& statistics)
{
    TPlaneChoice planes;
    planes.multiPlane = choices.m_multiPlane != 0;
    planes.grey = int(choices.m_greyChannel);
    planes.red = int(choices.m_redChannel);
    planes.green = int(choices.m_greenChannel);
    planes.blue = int(choices.m_blueChannel);
    auto reduction = [&](int channel) {
        TChannelLimits automatic, manual;
        const bool clipped = ComputeChannelLimits(statistics, channel, kHrptClip, &automatic, &manual);
        return ReductionOf(choices.m_automaticScaling && clipped ? automatic : manual);
    };
    planes.greyReduction = reduction(planes.grey);
    planes.redReduction = reduction(planes.red);
    planes.greenReduction = reduction(planes.green);
    planes.blueReduction = reduction(planes.blue);
    return planes;
}

// Makes and saves the image document of the whole archived pass.
bool MakeDocument(CHRPTFileBase& pass, const std::string& path, const COverlays& overlays,
                  const TAutoImportEnvironment& environment, const std::string& scratch,
                  plat::IProgressNotification* progress, std::string* error)
{
    const std::string navPath = pass.GetPreviewName(std::string(), true, true, true) + ".nav";
    std::unique_ptr<CNavigation> preview = LoadNavigationFromFile(navPath);
    if (!preview || preview->GetType() != navSGP4) {
        *error = "the pass has no satellite-track navigation, so no image can be made from it";
        return false;
    }
    TSubSampleArea area;
    int first = 0, last = 0, top = 0, bottom = 0;
    if (!preview->GetRawColumnRange(&first, &last) || !preview->GetRawLineRange(&top, &bottom) ||
        last < first || bottom < top) {
        *error = "the navigation of the pass does not say which raw lines and columns it covers";
        return false;
    }
    const CPolarOrbiterSubSamplerDlgSettings& choices = environment.hrptChoices;
    area.left = first;
    area.right = last + 1;
    area.top = top;
    area.bottom = bottom + 1;
    area.factor = choices.m_subSample >= 1.0 ? choices.m_subSample : 1.0;
    area.flipColumns = preview->IsColumnReversed();
    area.flipLines = preview->IsLineReversed();
    std::unique_ptr<CNavigation> output = MakeSubSampledNavigation(*preview, area);
    if (!output) {
        *error = "the navigation of the pass cannot be cut to the image";
        return false;
    }

    const TPlaneChoice planes = ChoosePlanes(choices, pass.GetStatistics());
    CTiledImage image(scratch);
    if (!image.Create(area.GetWidth(), area.GetHeight(), planes.multiPlane ? 32 : 8)) {
        *error = "the image could not be created";
        return false;
    }
    if (!planes.multiPlane)
        image.SetGreyColourTable();
    CHRPTRowSource rows(pass, planes);
    if (!rows.Open(error))
        return false;
    if (!FillSubSampledImage(image, area, rows, choices.m_repair != 0, progress)) {
        *error = "the image could not be filled from the pass";
        return false;
    }

    TImageEnhancement enhancement;
    CEnhancementEngine::ComputeHistograms(enhancement, &image, DataFormatOfSourceKind(kHrptDataType),
                                          nullptr);
    enhancement.CurveShape = int(choices.m_enhancementCurve);
    CEnhancementEngine::BuildLookUpTables(enhancement);
    CTiledImage view(scratch);
    if (!view.CopyFrom(image, nullptr) ||
        !CEnhancementEngine::ApplyToTiledImage(enhancement, &image, &view, 3, nullptr)) {
        *error = "the view image could not be made";
        return false;
    }

    COverlays working(overlays);
    if (working.m_overlayFolder.empty())
        working.m_overlayFolder = environment.mapOverlaysPath;
    std::unique_ptr<plat::EnhMetafile> metafile = working.CreateMetafile(output.get(), 1);

    CCalibrationArray calibrations;
    MakePlaneCalibrations(pass.GetSatelliteSettings().GetCalibrations(), planes, kHrptRawBits, calibrations);
    std::vector<int> planeChannels;
    // The HRPT sub-sampler lists AVHRR channels 1 to 5 in order.
    for (int channel : planes.multiPlane ? std::vector<int>{planes.red, planes.green, planes.blue}
                                         : std::vector<int>{planes.grey})
        planeChannels.push_back(channel >= 0 && channel < 5 ? channel + 1 : 0);

    CImageDefinition definition;
    definition.Navigation = CreateNavigationOfSameType(output.get());
    if (definition.Navigation)
        definition.Navigation->Assign(*output);
    definition.Overlays = working;
    definition.SatelliteName = pass.GetSatelliteName(true);
    definition.AcquisitionTime = definition.ImageTime = pass.GetImageTime(true);
    definition.LocalTimeOffset = pass.GetTimeOffset();
    DescribeSubSampledImage(definition, kHrptDataType, calibrations, planeChannels);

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

} // namespace

TAutoImportEnvironment LoadAutoImportEnvironment(const std::string& workFolder)
{
    TAutoImportEnvironment environment;
    environment.workFolder = workFolder;
    environment.satellites.ReadRegistry(plat::HKEY_LOCAL_MACHINE, kSatellitesKey, true);
    std::string overlays;
    if (ReadRegistryString(plat::HKEY_CURRENT_USER, kPathsKey, "Map overlays path", &overlays, "") != 0 ||
        overlays.empty())
        overlays = GetDefaultOverlayFolder();
    environment.mapOverlaysPath = overlays;
    environment.defaultOverlays.SetDefaults();
    environment.defaultOverlays.RemoveAllOverlays();
    environment.defaultOverlays.LoadDefaults(true);
    environment.hrptChoices.ReadRegistry(plat::HKEY_CURRENT_USER, SubSamplerKeyPath(kHrptDataType), true);
    return environment;
}

std::string AutoImportTypeName(int32_t code)
{
    static const char* const names[] = {"", "HRPT", "AHRPT", "CHRPT", "DMSP", "xRIT", "Picture"};
    return code >= 1 && code <= 6 ? names[code] : std::string();
}

namespace {

struct THandlers {
    std::mutex lock;
    std::vector<IAutoImportHandler*> list;
    // The handler that recognised each file type.
    std::map<std::string, IAutoImportHandler*> byType;
};

THandlers& Handlers()
{
    static THandlers handlers;
    return handlers;
}

EReceivedKind RecogniseBuiltIn(const std::string& path, TReceivedFile* file);

} // namespace

void RegisterAutoImportHandler(IAutoImportHandler* handler)
{
    THandlers& h = Handlers();
    const std::lock_guard<std::mutex> hold(h.lock);
    if (handler && std::find(h.list.begin(), h.list.end(), handler) == h.list.end())
        h.list.push_back(handler);
}

void UnregisterAutoImportHandler(IAutoImportHandler* handler)
{
    THandlers& h = Handlers();
    const std::lock_guard<std::mutex> hold(h.lock);
    h.list.erase(std::remove(h.list.begin(), h.list.end(), handler), h.list.end());
    for (auto it = h.byType.begin(); it != h.byType.end();)
        it = it->second == handler ? h.byType.erase(it) : std::next(it);
}

EReceivedKind RecogniseReceivedFile(const std::string& path, TReceivedFile* file)
{
    const EReceivedKind kind = RecogniseBuiltIn(path, file);
    if (kind != EReceivedKind::unknown)
        return kind;
    THandlers& h = Handlers();
    std::vector<IAutoImportHandler*> handlers;
    {
        const std::lock_guard<std::mutex> hold(h.lock);
        handlers = h.list;
    }
    for (IAutoImportHandler* handler : handlers) {
        TReceivedFile taken;
        taken.path = path;
        const EReceivedKind answer = handler->Recognise(path, &taken);
        if (answer == EReceivedKind::unknown)
            continue;
        taken.path = path;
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

EReceivedKind RecogniseBuiltIn(const std::string& path, TReceivedFile* file)
{
    const fs::path p(path);
    const std::string ext = Extension(p);
    const fs::path folder = p.parent_path();
    const std::string title = p.stem().string();
    auto sibling = [&](const char* extension) -> std::string {
        // Received names keep the case the station gave them.
        std::error_code ec;
        for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
            const fs::path& q = it->path();
            if (q.stem().string() == title && SameText(q.extension().string(), extension) &&
                it->is_regular_file(ec))
                return q.string();
        }
        return std::string();
    };
    *file = TReceivedFile();
    file->path = path;
    if (SameText(ext, ".dat") || SameText(ext, ".hrpt")) {
        const std::string header = sibling(".txt");
        TDundeeHeader parsed;
        if (header.empty() || !CDundeeImporter::ReadDundeeHeader(header, &parsed))
            return EReceivedKind::unknown;
        file->fileType = "Dundee standard raw";
        file->imageType = 1;
        file->companions.push_back(header);
        const std::string elements = sibling(".tle");
        if (!elements.empty())
            file->companions.push_back(elements);
        return EReceivedKind::recording;
    }
    if (SameText(ext, ".txt") || SameText(ext, ".tle")) {
        // The header and the elements of a Dundee recording go with it.
        if (!sibling(".dat").empty() || !sibling(".hrpt").empty())
            return EReceivedKind::companion;
        return EReceivedKind::unknown;
    }
    if (IsQuorumExtension(ext)) {
        file->fileType = "Quorum standard raw";
        file->imageType = 1;
        return EReceivedKind::recording;
    }
    return EReceivedKind::unknown;
}

} // namespace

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
    if (received.fileType != "Dundee standard raw" && received.fileType != "Quorum standard raw") {
        IAutoImportHandler* handler = nullptr;
        {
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
    std::string work = environment.workFolder;
    if (work.empty() && GetTempFolder(work))
        work += "/Zelk automatic import";
    CStagingFolder staging(work);
    if (staging.Path().empty()) {
        result.error = "no staging folder could be made in \"" + work + "\"";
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
    importer->m_environment.satellites = &environment.satellites;
    importer->m_environment.mapOverlaysPath = environment.mapOverlaysPath;
    importer->m_environment.station = environment.station;
    importer->m_settings.m_inputPath = in;
    importer->m_settings.m_outputPath = archive;
    importer->m_settings.m_outputToOtherPath = true;
    importer->m_settings.m_outputPurge = false;
    importer->m_settings.m_previewOverlays = environment.defaultOverlays;
    std::string messages;
    importer->m_message = [&messages](const std::string& text, unsigned) {
        messages += (messages.empty() ? "" : " ") + text;
        return 7; // No: the staging archive is private, nothing of the user's is asked about
    };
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
    const std::string& wanted = request.job->m_satellite;
    if (!wanted.empty() && !SameText(wanted, result.satellite)) {
        result.outcome = TAutoImportResult::notForOutput;
        result.error = "it was received from " + result.satellite + ", not " + wanted;
        return result;
    }
    if (request.newerThan > 0 && result.time <= request.newerThan) {
        result.outcome = TAutoImportResult::notForOutput;
        result.error = "the output has already made an image of a later acquisition";
        return result;
    }
    const std::string name = request.job->BuildFileName(AutoImportTypeName(received.imageType), received.path,
                                                        result.time, ".qim", result.satellite);
    if (name.empty() || request.outputFolder.empty()) {
        result.error = "no output file name could be made";
        return result;
    }
    fs::create_directories(request.outputFolder, ec);
    if (ec || !fs::is_directory(request.outputFolder, ec)) {
        result.error = "the output folder \"" + request.outputFolder + "\" cannot be made";
        return result;
    }
    result.outputFile = (fs::path(request.outputFolder) / name).string();

    if (!importer->RunImport({0}) || importer->GetImportSummary().rfind("1 pass", 0) != 0) {
        result.error = messages.empty() ? importer->GetImportSummary() : messages;
        return result;
    }
    std::unique_ptr<CHRPTFileBase> pass = LoadArchivedPass(archive);
    if (!pass) {
        result.error = "the imported pass could not be read back";
        return result;
    }
    const COverlays& overlays =
        request.job->m_customOverlays ? request.job->m_overlays : environment.defaultOverlays;
    if (!MakeDocument(*pass, result.outputFile, overlays, environment, scratch, progress, &result.error))
        return result;
    result.outcome = TAutoImportResult::imported;
    return result;
}

std::string AutoImportOutputFolder(const CAutoImportSource& source, const CAutoImportJob& job)
{
    return job.m_useDefaultOutput ? source.m_defaultOutputPath : job.m_outputPath;
}

TAutoImportResult TestAutoImportOutput(int32_t imageType, const CAutoImportSource& source,
                                       const CAutoImportJob& job, const TAutoImportEnvironment& environment,
                                       plat::IProgressNotification* progress)
{
    TAutoImportRequest request;
    fs::file_time_type newest{};
    std::error_code ec;
    for (fs::directory_iterator it(source.m_sourcePath, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        std::error_code e;
        if (!it->is_regular_file(e))
            continue;
        TReceivedFile file;
        if (RecogniseReceivedFile(it->path().string(), &file) != EReceivedKind::recording ||
            file.imageType != imageType)
            continue;
        const fs::file_time_type written = it->last_write_time(e);
        if (!e && (request.received.path.empty() || written > newest)) {
            newest = written;
            request.received = file;
        }
    }
    TAutoImportResult result;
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
    request.source = &source;
    request.job = &job;
    return ImportReceivedFile(request, environment, progress);
}
