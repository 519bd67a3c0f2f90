#include "automation/XRITAutoImport.h"

#include "automation/AutoImportWork.h"
#include "automation/AutoImporter.h"
#include "calibration/Calibration.h"
#include "documents/ImageDefinition.h"
#include "documents/TiledImage.h"
#include "geostationary/AvailableDataNodes.h"
#include "geostationary/COMSXRITFile.h"
#include "geostationary/ElectroXRITFile.h"
#include "geostationary/GOESLRITFile.h"
#include "geostationary/JMAXRITFile.h"
#include "geostationary/MSGXRITFile.h"
#include "geostationary/SegmentedProjectedExporterSegment.h"
#include "geostationary/XRITAvailableData.h"
#include "geostationary/XRITCalibration.h"
#include "navigation/Navigation.h"
#include "platform/base/Format.h"
#include "platform/base/PictureProgress.h"
#include "polar/SubSampler.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A segment number the headers give that no image has.
constexpr int kMaxSegments = 10000;

std::unique_ptr<CXRITFile> OpenAnyMission(const std::string& path)
{
    std::vector<std::unique_ptr<CXRITFile>> missions;
    missions.push_back(std::make_unique<CMSGXRITFile>());
    missions.push_back(std::make_unique<CGOESLRITFile>());
    missions.push_back(std::make_unique<CJMAXRITFile>());
    missions.push_back(std::make_unique<CCOMSXRITFile>());
    missions.push_back(std::make_unique<CElectroXRITFile>());
    for (auto& file : missions)
        if (file->Open(path, false))
            return std::move(file);
    return nullptr;
}

} // namespace

CXRITAutoImportHandler::TSegment CXRITAutoImportHandler::Describe(const std::string& path)
{
    TSegment s;
    std::error_code e1, e2;
    s.size = fs::file_size(path, e1);
    const auto written = fs::last_write_time(path, e2);
    if (e1 || e2)
        return s;
    s.written = std::chrono::duration_cast<std::chrono::nanoseconds>(written.time_since_epoch()).count();
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        auto found = m_known.find(path);
        if (found != m_known.end() && found->second.size == s.size && found->second.written == s.written)
            return found->second;
    }
    if (std::unique_ptr<CXRITFile> file = OpenAnyMission(path)) {
        s.xrit = true;
        std::string product;
        if (file->IsImageFile(true) && file->GetFirstProduct(product, true)) {
            s.segment = file->GetSegmentNumber(true);
            s.first = file->GetFirstSegmentNumber(true);
            s.last = file->GetLastSegmentNumber(true);
            // A single image without segment numbers is an image of one segment.
            if (s.first == 0 && s.last == 0 && s.segment == 0)
                s.first = s.last = s.segment = 1;
            s.image = s.first >= 1 && s.first <= s.last && s.last - s.first < kMaxSegments &&
                      s.segment >= s.first && s.segment <= s.last;
            s.key = file->GetFileTypeName(true) + "\n" + std::to_string(file->GetFileType(true)) + "\n" +
                    file->GetDataSetName(true) + "\n" + std::to_string(file->GetImageTime(true)) + "\n" +
                    product;
        }
    }
    const std::lock_guard<std::mutex> hold(m_lock);
    // What is remembered stays near the size of what the watched folders hold.
    // When most of them are still there, the next look waits until twice as many.
    if (m_known.size() > m_pruneAt) {
        for (auto it = m_known.begin(); it != m_known.end();) {
            std::error_code ec;
            it = fs::exists(it->first, ec) ? std::next(it) : m_known.erase(it);
        }
        m_pruneAt = std::max(kMaxKnown, 2 * m_known.size());
    }
    m_known[path] = s;
    return s;
}

EReceivedKind CXRITAutoImportHandler::Recognise(const std::string& path, TReceivedFile* file)
{
    const TSegment self = Describe(path);
    if (!self.xrit)
        return EReceivedKind::unknown;
    // Prologues, epilogues and messages travel beside the images.
    if (!self.image)
        return EReceivedKind::companion;
    // The set is taken once, through its first segment: the others need not
    // look at the folder.
    if (self.segment != self.first)
        return EReceivedKind::companion;
    std::map<int, std::string> held;
    std::error_code ec;
    const fs::path folder = fs::path(path).parent_path();
    for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code e;
        if (!it->is_regular_file(e))
            continue;
        const std::string other = it->path().string();
        const TSegment s = other == path ? self : Describe(other);
        if (s.image && s.key == self.key && s.first == self.first && s.last == self.last)
            held.emplace(s.segment, other); // a second copy of a segment adds nothing
    }
    // ... when it is whole.
    if (static_cast<int>(held.size()) != self.last - self.first + 1)
        return EReceivedKind::companion;
    file->fileType = kFileType;
    file->imageType = kImageType;
    file->companions.clear();
    for (const auto& [number, piece] : held)
        if (piece != path)
            file->companions.push_back(piece);
    return EReceivedKind::recording;
}

namespace {

// The largest side of a channel image the importer makes (an HRV image is
// 11136 columns wide): larger sizes come from damaged headers.
constexpr int kMaxImageSide = 1 << 15;

// The catalogue of the mission whose file class reads the segment.
std::unique_ptr<CXRITAvailableData> MissionCatalogue(const std::string& path)
{
    std::unique_ptr<CXRITFile> file = OpenAnyMission(path);
    if (dynamic_cast<CMSGXRITFile*>(file.get()))
        return std::make_unique<CMSGXRITAvailableData>();
    if (dynamic_cast<CGOESLRITFile*>(file.get()))
        return std::make_unique<CGOESLRITAvailableData>();
    if (dynamic_cast<CJMAXRITFile*>(file.get()))
        return std::make_unique<CHimawariCastXRITAvailableData>();
    if (dynamic_cast<CCOMSXRITFile*>(file.get()))
        return std::make_unique<CCOMSXRITAvailableData>();
    if (dynamic_cast<CElectroXRITFile*>(file.get()))
        return std::make_unique<CElectroXRITAvailableData>();
    return nullptr;
}

std::string FileName(const std::string& path)
{
    return fs::path(path).filename().string();
}

} // namespace

TAutoImportResult CXRITAutoImportHandler::Import(const TAutoImportRequest& request,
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
    // The mission navigations and calibrations the catalogue and the document name.
    RegisterXRITMissionNavigations();
    RegisterXRITCalibrations();
    std::unique_ptr<CXRITAvailableData> catalogue = MissionCatalogue(received.path);
    if (!catalogue) {
        result.error = "\"" + received.path + "\" is not an xRIT segment of a mission the station reads";
        return result;
    }
    auto open = [&catalogue](const std::string& path) -> std::shared_ptr<CAcquiredFile> {
        std::shared_ptr<CAcquiredFile> file = catalogue->CreateFileObject();
        if (!file || !file->Open(path, false))
            return nullptr;
        return file;
    };
    const std::shared_ptr<CAcquiredFile> first = open(received.path);
    std::string productName;
    if (!first || !first->IsImageFile(true) || !first->GetFirstProduct(productName, true)) {
        result.error = "the first segment \"" + received.path + "\" cannot be read";
        return result;
    }
    const std::string folder = fs::path(received.path).parent_path().string();
    const std::string service = first->GetFileTypeName(true);
    const int typeCode = first->GetFileType(true);
    std::string dataSet = first->GetDataSetName(true);
    const int64_t slot = first->GetImageTime(true);
    result.satellite = first->GetSatelliteName(true);
    result.product = productName;
    result.time = slot;
    // Compressed segments (wavelet, Rice, JPEG) hold no samples to read as
    // they lie; the export dialogs leave such products out for the same reason.
    if (first->IsCompressed(true)) {
        result.error = "the segments of \"" + received.path + "\" are compressed";
        return result;
    }
    if (!PlaceAutoImportOutput(request, result))
        return result;

    // The repeat cycle's prologue first, so that the segments' navigations
    // find the image description in it; then the segments themselves.
    std::vector<std::string> notices;
    const std::string prologue =
        CXRITFolderSegmentFinder(folder).FindSegment(service, 128, dataSet, slot, std::string(), 0);
    if (!prologue.empty()) {
        std::shared_ptr<CAcquiredFile> file = open(prologue);
        if (!file || !catalogue->AddFile(file, nullptr))
            notices.push_back("the prologue \"" + FileName(prologue) + "\" cannot be read");
    } else if (dataSet.rfind("MSG", 0) == 0) {
        // Still on its way, perhaps: the channel is made all the same, but its
        // calibration and the image description of its navigation need it.
        notices.push_back("the prologue of the slot is not there");
    }
    if (!catalogue->AddFile(first, nullptr)) {
        result.error = "the first segment \"" + received.path + "\" cannot be read";
        return result;
    }
    for (const std::string& companion : received.companions) {
        std::shared_ptr<CAcquiredFile> file = open(companion);
        if (!file || !catalogue->AddFile(file, nullptr))
            notices.push_back("the segment \"" + FileName(companion) + "\" cannot be read");
    }
    if (dataSet.empty())
        dataSet = "Unnamed";
    CAvailableDataSubType* set = nullptr;
    CAvailableDataProduct* channel = nullptr;
    if (!catalogue->FindSubType(service, typeCode, dataSet, &set) || !set->FindProduct(slot, productName, &channel) ||
        !channel) {
        result.error = "the segments of \"" + received.path + "\" make no channel";
        return result;
    }

    // The image the headers describe is no larger than the received files
    // allow (an HRV image spans twice its segments' width): a larger one
    // comes from damaged headers, and is refused before anything is made
    // of its size.
    {
        uint64_t bytes = 0;
        for (const auto& [number, segment] : channel->GetSegments()) {
            std::error_code ec;
            const uint64_t size = segment ? fs::file_size(segment->m_path, ec) : 0;
            bytes += ec ? 0 : size;
        }
        const uint64_t columns = uint64_t(std::max(0, first->GetColumns("", true)));
        const uint64_t lines = uint64_t(std::max(0, first->GetChannelSize("", true)));
        const uint64_t samples = 8 * bytes / uint64_t(std::max(1, first->GetBitsPerPixel("", true)));
        if (columns * lines > 4 * samples) {
            result.error = "the segments of \"" + received.path + "\" are too small for the image their headers describe";
            return result;
        }
    }

    // The navigation of the whole channel image, as the catalogue places its
    // preview; its raw positions are those the segments index by.
    if (!catalogue->ScalePreview(first.get(), channel) || !channel->GetNavigation()) {
        result.error = "the segments of \"" + received.path + "\" carry no navigation of their image";
        return result;
    }
    std::unique_ptr<CNavigation> navigation = CreateNavigationOfSameType(channel->GetNavigation());
    if (!navigation) {
        result.error = "the navigation of the image cannot be kept";
        return result;
    }
    navigation->Assign(*channel->GetNavigation());
    navigation->m_subsampling = navigation->m_columnScale = navigation->m_lineScale = 1.0;
    const int width = navigation->GetImageWidth(), height = navigation->GetImageHeight();
    if (width < 1 || height < 1 || width > kMaxImageSide || height > kMaxImageSide) {
        result.error = plat::Format("the segments describe an image of %d by %d pixels", width, height);
        return result;
    }

    // Every segment of one channel has the same columns and bits: one that
    // differs is another channel's, and its lines stay blank.
    std::vector<std::unique_ptr<CXRITProjectedExporterSegment>> segments;
    int columns = 0, bits = 0;
    for (auto& [number, segment] : channel->GetSegments()) {
        CAcquiredFile* file = segment ? segment->GetFile() : nullptr;
        if (!file)
            continue;
        const int c = file->GetColumns("", true), b = file->GetBitsPerPixel("", true);
        if (columns == 0) {
            columns = c;
            bits = b;
        }
        auto samples = std::make_unique<CXRITProjectedExporterSegment>();
        if (c != columns || b != bits || file->IsCompressed(true) ||
            !samples->Initialise(number, channel, segment.get(), 16) ||
            !samples->LoadData()) {
            notices.push_back(plat::Format("segment %d (\"%s\") is damaged and was left out", number,
                                           FileName(segment->m_path).c_str()));
            continue;
        }
        // A segment cut short keeps the lines it holds.
        const uint64_t expected = uint64_t(std::max(0, c)) * uint64_t(std::max(0, file->GetLines("", true))) *
                                  uint64_t(std::max(0, b));
        if (samples->GetLoadedBits() < expected)
            notices.push_back(plat::Format("segment %d (\"%s\") is cut short: the lines it lacks are blank",
                                           number, FileName(segment->m_path).c_str()));
        segments.push_back(std::move(samples));
    }
    if (segments.empty()) {
        result.error = "none of the segments of \"" + received.path + "\" can be read";
        return result;
    }
    // The image is no larger than what the segments hold allows (an HRV
    // image spans twice its segments' width): a larger one comes from
    // damaged headers.
    uint64_t held = 0;
    for (const auto& samples : segments)
        held += samples->GetLoadedBits() / uint64_t(std::max(1, bits));
    if (uint64_t(width) * uint64_t(height) > 4 * held) {
        result.error = plat::Format("the segments of \"%s\" hold too few samples for an image of %d by %d pixels",
                                    received.path.c_str(), width, height);
        return result;
    }

    // The raw position of each pixel, and the segment that holds it.
    std::vector<int> rawColumns(size_t(width), 0);
    std::vector<char> columnPlaced(size_t(width), 0);
    auto sampleAt = [&](int x, int rawLine, size_t* hint, uint16_t* sample) {
        if (!columnPlaced[size_t(x)])
            return false;
        const int rawColumn = rawColumns[size_t(x)];
        for (size_t k = 0; k < segments.size(); ++k) {
            const size_t i = (*hint + k) % segments.size();
            if (segments[i]->GetSample(rawColumn, rawLine, sample, nullptr)) {
                *hint = i;
                return true;
            }
        }
        return false;
    };
    auto rawLineOf = [&](int y, int* line) {
        int raw[2] = {0, 0};
        if (!navigation->ImageToRaw(0, y, raw))
            return false;
        *line = raw[1];
        return true;
    };
    for (int x = 0; x < width; ++x) {
        int raw[2] = {0, 0};
        columnPlaced[size_t(x)] = navigation->ImageToRaw(x, 0, raw) ? 1 : 0;
        rawColumns[size_t(x)] = raw[0];
    }

    // The 8-bit pixels step through the whole range of the channel's counts,
    // the same in every image of the channel, so that one pixel value means
    // one count in each of them.
    const int storedBits = std::clamp(first->GetStoredBitsPerPixel("", true), 1, 16);
    TChannelLimits range;
    range.minimum = 0;
    range.maximum = (1 << storedBits) - 1;
    range.divisor = LimitDivisor(range.minimum, range.maximum);
    const TPlaneReduction reduction = ReductionOf(range);
    size_t hint = 0;

    CAutoImportStaging staging(environment);
    if (staging.Path().empty()) {
        result.error = "no staging folder could be made in \"" + staging.Parent() + "\"";
        return result;
    }
    CTiledImage image(staging.Path());
    if (!image.Create(width, height, 8) || !image.SetGreyColourTable()) {
        result.error = "the image could not be created";
        return result;
    }
    bool anySample = false;
    // Where in their steps the counts on the earth lie, from every third pixel of every third
    // line (space beyond the disc holds counts of its own, all at one place in their step).
    std::vector<uint64_t> stepPositions(size_t(range.divisor), 0);
    {
        TTiledImageCache* cache = image.GetDefaultCache();
        for (int y = 0; y < height; ++y) {
            int line = 0;
            const bool placed = rawLineOf(y, &line);
            for (int x = 0; x < width; ++x) {
                uint16_t sample = 0;
                const bool held = placed && sampleAt(x, line, &hint, &sample);
                const uint8_t pixel = held ? ReduceCount(sample, reduction) : 0;
                anySample = anySample || held;
                double lat = 0, lon = 0;
                if (held && x % 3 == 0 && y % 3 == 0 && sample >= range.minimum &&
                    (sample - range.minimum) / range.divisor < 255 &&
                    navigation->ImageToLatLon(x, y, &lat, &lon))
                    ++stepPositions[size_t((sample - range.minimum) % range.divisor)];
                if (pixel && !image.SetPixel8(x, y, pixel, cache)) {
                    result.error = "the image could not be written";
                    return result;
                }
            }
            if (progress) {
                progress->OnProgress(0.75 * (y + 1) / height);
                if (progress->IsCancelled()) {
                    result.error = "the import was cancelled";
                    return result;
                }
            }
        }
        if (!image.FlushTileCache(true, false, cache)) {
            result.error = "the image could not be written";
            return result;
        }
    }
    segments.clear();
    if (!anySample) {
        result.error = "the segments of \"" + received.path + "\" hold no sample of their image";
        return result;
    }

    // The channel's calibration, with the pixels mapped back to its counts
    // (kept for that even when the segments carry no values for them). A
    // pixel stands for the counts of its whole step: it is read as a count
    // in the middle of the step, so that what the document reads is never
    // further than half a step from the received count, and not biased to
    // one end of the step.
    CCalibrationArray calibrations;
    if (std::unique_ptr<CCalibration> calibration =
            CreateChannelCalibration(channel, folder, true, catalogue.get())) {
        calibration->SetPixelMapping(StepReadingOffset(stepPositions, range.minimum, range.divisor),
                                     range.divisor, calibration->GetRawBits(), channel->m_inverted);
        calibrations.SetAt(0, std::move(calibration));
    }

    // HRIT or LRIT, as the mission's file class reads it from its headers.
    const int format = first->GetDataFormat(true);
    const int dataFormat = format > 0 ? format : 8;
    CImageDefinition definition;
    definition.Navigation = std::move(navigation);
    definition.SatelliteName = result.satellite;
    definition.AcquisitionTime = definition.ImageTime = slot;
    definition.LocalTimeOffset = first->GetTimeOffset();
    definition.ProductName = productName;
    DescribeSubSampledImage(definition, -1, calibrations, {channel->m_bandNumber});
    definition.Satellite = std::max(0, channel->m_satelliteCode);
    definition.DataFormat = dataFormat;

    const COverlays& overlays = request.job->m_customOverlays ? request.job->m_overlays : environment.defaultOverlays;
    if (!SaveImportedImage(result.outputFile, image, staging.Path(), dataFormat, std::nullopt, overlays,
                           environment.mapOverlaysPath, definition.Navigation.get(), definition, nullptr,
                           &result.error))
        return result;
    if (progress)
        progress->OnProgress(1.0);
    for (const std::string& notice : notices)
        result.notice += (result.notice.empty() ? "" : "; ") + notice;
    result.outcome = TAutoImportResult::imported;
    return result;
}

int StepReadingOffset(const std::vector<uint64_t>& stepPositions, int minimum, int divisor)
{
    if (divisor <= 1)
        return minimum;
    long double sum = 0, count = 0;
    for (size_t j = 0; j < stepPositions.size() && j < size_t(divisor); ++j) {
        sum += static_cast<long double>(j) * stepPositions[j];
        count += stepPositions[j];
    }
    if (!(count > 0))
        return minimum + divisor / 2;
    const long position = std::lround(static_cast<double>(sum / count));
    return minimum + static_cast<int>(std::clamp<long>(position, 0, divisor - 1));
}

CXRITAutoImportHandler& XRITAutoImportHandler()
{
    static CXRITAutoImportHandler handler;
    return handler;
}
