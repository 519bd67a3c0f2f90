#include "geostationary/XRITAutoImport.h"

#include "geostationary/COMSXRITFile.h"
#include "geostationary/ElectroXRITFile.h"
#include "geostationary/GOESLRITFile.h"
#include "geostationary/JMAXRITFile.h"
#include "geostationary/MSGXRITFile.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A segment number the headers give that no image has.
constexpr int kMaxSegments = 10000;
// Files remembered before those that went away are forgotten.
constexpr size_t kMaxKnown = 4096;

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

TAutoImportResult CXRITAutoImportHandler::Import(const TAutoImportRequest& request,
                                                 const TAutoImportEnvironment&, plat::IProgressNotification*)
{
    TAutoImportResult result;
    result.receivedFile = request.received.path;
    result.error = "the program cannot make an image document from xRIT segments yet";
    return result;
}

CXRITAutoImportHandler& XRITAutoImportHandler()
{
    static CXRITAutoImportHandler handler;
    return handler;
}
