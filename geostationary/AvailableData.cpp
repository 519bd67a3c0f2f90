/*
 * Walks a folder tree, opens each file that matches a mask and files its products in a tree of
 * service, type, data set, image time, product and segment. Refresh empties the tree and calls
 * ScanFolder, which recurses through ScanOneFolder; each readable file goes to AddFile, and what
 * cannot be filed goes to the skipped list with a reason. AddFile also records the newest instants
 * of each product, from which IsSuperseded and Prune decide what a pruning catalogue drops. The
 * Find methods walk the same tree down and give either a pointer into it or a copy. The tree has
 * no lock of its own here; only the skipped list is guarded by a mutex.
 */
#include "geostationary/AvailableData.h"

#include "core/Path.h"
#include "geostationary/XRITFile.h"
#include "navigation/Navigation.h"
#include "platform/base/Dib.h"
#include "platform/base/FileSystem.h"
#include "polar/AcquiredFile.h"
#include "polar/AcquiredFileInfo.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

namespace {

// Fails for an empty folder part as well, so a caller never looks for side files under an empty
// path.
bool FolderOf(CAcquiredFile* file, std::string& folder)
{
    return GetFolderPart(file->GetName(false, true, true), folder) && !folder.empty();
}

// A file that is bzip2-compressed by its name or its first bytes; such files
// are named as compressed, never decoded.
bool IsBzip2(const std::string& name, const std::string& path)
{
    // The length test comes first because size() - 4 would wrap around for a shorter name. A match
    // by name also saves opening the file.
    if (name.size() >= 4 && xrit::EqualsNoCase(name.substr(name.size() - 4), ".bz2"))
        return true;
    char magic[3] = {};
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    const size_t n = std::fread(magic, 1, sizeof magic, f);
    std::fclose(f);
    // A file shorter than three bytes fails on n, and one that cannot be opened has already been
    // answered with false.
    return n == 3 && magic[0] == 'B' && magic[1] == 'Z' && magic[2] == 'h';
}

} // namespace

// Format 0 and any unknown number fall to ".bmp"; Reset chooses format 3, so a fresh catalogue
// writes ".png".
const char* PreviewExtension(int format)
{
    switch (format) {
    case 1:
        return ".tif";
    case 2:
        return ".jpg";
    case 3:
        return ".png";
    default:
        return ".bmp";
    }
}

CAvailableData::CAvailableData(const std::string& name, const std::string& previewFolder, bool keepPrevious)
    : m_name(name), m_keepPrevious(keepPrevious)
{
    // Reset leaves the preview folder alone, so the order of these two calls does not matter. An
    // empty argument ends at the temporary folder here, because no earlier folder is set yet.
    SetPreviewFolder(previewFolder);
    Reset();
}

CAvailableData::CAvailableData(const std::string& name, bool keepPrevious)
    : CAvailableData(name, std::string(), keepPrevious)
{
}

// Takes over the other catalogue's tree and preview options, but not its preview folder or its
// keep-previous choice: the new one starts with the temporary folder and keeps only the latest
// instant.
CAvailableData::CAvailableData(const std::string& name, const CAvailableData& other)
    : CAvailableData(name, false)
{
    CopyFrom(&other);
}

CAvailableData& CAvailableData::operator=(const CAvailableData& other)
{
    // CopyServices clears the target before it reads the source, so a self-assignment without this
    // test would empty the catalogue.
    if (this != &other)
        CopyFrom(&other);
    return *this;
}

// Destroying the catalogue never deletes received data: the files a pruning
// catalogue marked as deletable are deleted only by pruning and replacement,
// which the user asked for in this run.
CAvailableData::~CAvailableData() = default;

void CAvailableData::CopyServices(const CAvailableData* other)
{
    // Cleared before the null test: copying from null leaves an empty tree, while CopyFrom then
    // returns with the options unchanged.
    m_services.clear();
    if (!other)
        return;
    for (const auto& [name, service] : other->m_services)
        if (service)
            m_services.emplace(name, std::make_unique<CAvailableDataService>(*service));
}

void CAvailableData::CopyFrom(const CAvailableData* other)
{
    CopyServices(other);
    if (!other)
        return;
    // Name, keep-previous choice, preview folder and masks stay those of the target.
    m_prune = other->m_prune;
    m_buildPreviews = other->m_buildPreviews;
    m_previewWidth = other->m_previewWidth;
    m_previewFormat = other->m_previewFormat;
}

void CAvailableData::Clear()
{
    Reset();
}

// Back to the defaults for the tree, the options and the stop flag. The masks, the preview folder,
// the skipped list and the scan counters are not touched; Refresh resets the last two.
void CAvailableData::Reset()
{
    m_services.clear();
    m_previewWidth = 800;
    m_previewFormat = 3;
    m_prune = false;
    m_buildPreviews = false;
    m_overlays = nullptr;
    m_previewBitmap.reset();
    m_stop = false;
}

bool CAvailableData::SetPreviewFolder(const std::string& folder)
{
    // An empty folder means "keep what is set", and only if nothing is set does the temporary
    // folder come in. False therefore means that no preview folder could be found at all.
    if (!folder.empty()) {
        m_previewFolder = folder;
        return true;
    }
    if (!m_previewFolder.empty())
        return true;
    return GetTempFolder(m_previewFolder) && !m_previewFolder.empty();
}

// Gives a copy made under the lock, so the caller can go through it while a scan on another thread
// adds entries.
std::vector<CAvailableData::SkippedEntry> CAvailableData::GetSkipped() const
{
    std::lock_guard<std::mutex> lock(m_skippedLock);
    return m_skipped;
}

void CAvailableData::Skip(const std::string& path, const std::string& reason)
{
    std::lock_guard<std::mutex> lock(m_skippedLock);
    m_skipped.push_back({path, reason});
}

// With a null reader ScanOneFolder passes the file by without an entry in the skipped list, though
// it has been counted as seen.
std::unique_ptr<CAcquiredFile> CAvailableData::CreateFileObject()
{
    return nullptr;
}

// Null means that the segment has no navigation; AddFile stores the result as it comes and also
// passes it on to UpdatePreview.
std::unique_ptr<CNavigation> CAvailableData::CreateSegmentNavigation(CAcquiredFile*, CAvailableDataProduct*)
{
    return nullptr;
}

// ------------------------------------------------------------------ scan

bool CAvailableData::Refresh(const std::string& folder, bool pumpMessages)
{
    // The old tree goes first, so node pointers got from an earlier look-up are invalid from here
    // on, even if the new scan finds nothing.
    m_services.clear();
    m_entriesSeen = 0;
    m_filesFiled = 0;
    {
        std::lock_guard<std::mutex> lock(m_skippedLock);
        m_skipped.clear();
    }
    // A stop left over from an earlier scan (pressed as that one ended) must not
    // cut this one short.
    m_stop = false;
    return ScanFolder(folder, pumpMessages);
}

// Adds to the existing tree. True says only that a folder was named: an unreadable folder shows up
// in the skipped list, and a stopped scan also answers true.
bool CAvailableData::ScanFolder(const std::string& folder, bool pumpMessages)
{
    if (folder.empty())
        return false;
    // The visited set serves one scan only. Left filled, it would make the next scan of the same
    // folder report it as already scanned.
    m_visited.clear();
    ScanOneFolder(folder, pumpMessages, 0);
    m_visited.clear();
    return true;
}

void CAvailableData::ScanOneFolder(const std::string& folder, bool pumpMessages, int depth)
{
    if (m_stop)
        return;
    struct stat st {};
    // stat follows symbolic links, so the device and inode below are those of the real folder,
    // whatever path led to it.
    if (::stat(folder.c_str(), &st) != 0) {
        Skip(folder, std::string("cannot read the folder: ") + std::strerror(errno));
        return;
    }
    // Ends endless recursion: if a/b is a link to a, entering a/b gives the pair already stored
    // for a, and the insert fails. The device belongs to the key because inode numbers repeat
    // between file systems.
    if (!m_visited.insert({uint64_t(st.st_dev), uint64_t(st.st_ino)}).second) {
        Skip(folder, "folder already scanned (symbolic links lead to it again)");
        return;
    }
    // One listing serves every mask and the sub-folders: the masks are
    // matched to its names in mask order, as a search per mask would. The
    // kind of an entry comes with the listing; only links and file systems
    // that do not tell are asked.
    DIR* handle = ::opendir(folder.c_str());
    if (!handle) {
        Skip(folder, std::string("cannot read the folder: ") + std::strerror(errno));
        return;
    }
    std::string base;
    ComposePath(folder, std::string(), &base);
    // The path of an entry is base + name, so base has to end in a slash.
    if (base.empty() || base.back() != '/')
        base += '/';
    // Both flags stay false for pipes and devices, and also for a dangling link or an entry whose
    // stat failed.
    struct Entry {
        std::string name, path;
        bool folder, regular;
    };
    // The listing is read to its end and closed before any file is opened or sub-folder entered,
    // so a deep tree does not hold one directory handle per level.
    std::vector<Entry> entries;
    while (const dirent* de = ::readdir(handle)) {
        // Copied at once, because the next readdir may overwrite the entry.
        const std::string name = de->d_name;
        if (name == "." || name == "..")
            continue;
        Entry e{name, base + name, de->d_type == DT_DIR, de->d_type == DT_REG};
        if (de->d_type == DT_LNK || de->d_type == DT_UNKNOWN) {
            struct stat es {};
            // stat again follows the link, so a link to a folder is scanned as a folder and a link
            // to a file is read as a file.
            if (::stat(e.path.c_str(), &es) == 0) {
                e.folder = S_ISDIR(es.st_mode);
                e.regular = S_ISREG(es.st_mode);
            }
        }
        entries.push_back(std::move(e));
    }
    ::closedir(handle);

    // A name that matches two masks is handled twice: it counts twice and is opened and filed
    // again, the second time replacing its own segment. AddFile has a case for this that keeps the
    // data file.
    for (const std::string& mask : m_masks) {
        if (m_stop)
            return;
        for (const Entry& e : entries) {
            if (m_stop)
                return;
            if (e.folder || !plat::MatchesWildcard(e.name, mask))
                continue;
            // Counts matches before any test, preview files and unreadable files included, so the
            // number can be higher than that of the files filed.
            ++m_entriesSeen;
            // The catalogue's own preview files, known by their name: a folder
            // whose name holds the word must not hide the segments in it.
            if (IsPreviewFileName(e.name))
                continue;
            // Pipes and devices could block a read for ever.
            if (!e.regular) {
                // An entry without a known kind may just have vanished since the listing; the
                // second look at the path tells the two reasons apart.
                Skip(e.path, plat::FileExists(e.path) ? "not a regular file" : "removed during the scan");
                continue;
            }
            std::unique_ptr<CAcquiredFile> made = CreateFileObject();
            if (!made)
                continue;
            // Shared, because a file with several products is held by one segment of each of them.
            std::shared_ptr<CAcquiredFile> file(std::move(made));
            if (!file->Open(e.path, false)) {
                // The reasons go from general to specific: this text, then the xRIT reader's own
                // error, and over both a vanished file or bzip2 compression, which explain the
                // failure better than a parse error does.
                std::string reason = "not a readable " + m_name + " segment";
                if (auto* xrit = dynamic_cast<CXRITFile*>(file.get()); xrit && !xrit->GetOpenError().empty())
                    reason = xrit->GetOpenError();
                if (!plat::FileExists(e.path))
                    reason = "removed during the scan";
                else if (IsBzip2(e.name, e.path))
                    reason = "compressed (bzip2): decompress it to catalogue it";
                Skip(e.path, reason);
            } else if (!AddFile(file, nullptr)) {
                Skip(e.path, "holds no product");
            } else {
                ++m_filesFiled;
            }
            // Called after each file that was tried, so the caller's window can stay alive; a stop
            // set meanwhile is seen at the top of the next round.
            if (pumpMessages && m_pump)
                m_pump(5);
        }
    }
    // Sub-folders come after all masks of this folder, and each of them goes through the full mask
    // list itself.
    for (const Entry& e : entries) {
        if (m_stop)
            return;
        if (!e.folder)
            continue;
        ScanOneFolder(e.path, pumpMessages, depth + 1);
        if (pumpMessages && m_pump)
            m_pump(5);
    }
}

// ------------------------------------------------------------------ filing

void CAvailableData::LookForSidePreviews(CAcquiredFile* file, CAvailableDataProduct* product, bool existing)
{
    std::string folder;
    if (!FolderOf(file, folder))
        return;
    // The names and the target fields below share one index, so both arrays must keep the order
    // preview, navigation, overlay.
    const std::string names[3] = {GetPreviewPath(file, product, true), GetNavigationPath(file, product, true),
                                  GetOverlayMetafilePath(file, product, true)};
    std::string* paths[3] = {&product->m_previewPath, &product->m_navigationPath,
                             &product->m_overlayMetafilePath};
    for (int i = 0; i < 3; ++i) {
        if (names[i].empty())
            continue;
        // A side file found beside the segment replaces the stored path. For a new product nothing
        // is cleared; for an existing one a stored path goes only when its file no longer exists.
        const std::string path = PreviewFileIn(folder, names[i], false);
        if (plat::FileExists(path)) {
            *paths[i] = path;
        } else if (existing && !paths[i]->empty() && !plat::FileExists(*paths[i])) {
            // A preview the catalogue keeps in its own folder stays: it is
            // the picture the next segment is drawn into.
            paths[i]->clear();
        }
    }
}

// Keeps the two newest instants of a product, in whatever order the files arrive. For 100, 300,
// 200 the latest goes 100, 300, 300 and the previous one 0, 100, 200. A missing record counts as
// 0, and an equal instant, such as a further segment of the same image, changes nothing.
void CAvailableData::RecordInstant(CAvailableDataSubType* subType, const std::string& product,
                                   int64_t instant)
{
    const auto latestIt = subType->m_latest.find(product);
    const int64_t latest = latestIt == subType->m_latest.end() ? 0 : latestIt->second;
    if (instant > latest) {
        if (m_keepPrevious)
            subType->m_previous[product] = latest;
        subType->m_latest[product] = instant;
    } else if (instant < latest && m_keepPrevious) {
        const auto previousIt = subType->m_previous.find(product);
        const int64_t previous = previousIt == subType->m_previous.end() ? 0 : previousIt->second;
        if (instant > previous)
            subType->m_previous[product] = instant;
    }
}

// Files one opened file under each product it holds and answers false if it holds none. The
// pointers put into products belong to the catalogue's tree, not to the caller.
bool CAvailableData::AddFile(const std::shared_ptr<CAcquiredFile>& file,
                             std::vector<CAvailableDataProduct*>* products)
{
    if (products)
        products->clear();
    bool answer = false;
    std::string productName;
    if (file && file->GetFirstProduct(productName, true)) {
        const std::string path = file->GetName(false, true, true);
        const int serviceCode = file->GetService(true);
        const std::string serviceText = file->GetServiceName(true);
        const std::string serviceName = file->GetFileTypeName(true);
        const int typeCode = file->GetFileType(true);
        const std::string typeText = file->GetFileTypeText(false, false, true);
        std::string dataSet = file->GetDataSetName(true);
        // The data set name is a key of the tree, so files without one are gathered under a fixed
        // name.
        if (dataSet.empty())
            dataSet = "Unnamed";
        const int64_t instant = file->GetImageTime(true);
        const int64_t timeStamp = file->GetTimeStamp();
        const int message = file->GetMessageNumber(true);
        const int satelliteCode = file->GetSatelliteCode(true);
        const std::string satelliteName = file->GetSatelliteName(true);
        const int direction = file->GetPassDirection();
        const int segmentNumber = file->GetSegmentNumber(true);
        bool firstProduct = true;
        do {
            const int bandKind = file->GetBandKind(productName, true);
            const int bandNumber = file->GetBandNumber(productName, true);
            const double wavelength = file->GetWavelength(productName, true);
            const bool inverted = file->IsInverted(productName, true);

            // The first key is the file type name, not the service text, and look-ups must pass
            // the same. On each level operator[] inserts a null pointer for a new key, which the
            // test after it fills.
            auto& service = m_services[serviceName];
            if (!service) {
                service = std::make_unique<CAvailableDataService>();
                service->m_name = serviceName;
            }
            auto& type = service->GetTypes()[typeCode];
            if (!type) {
                type = std::make_unique<CAvailableDataType>();
                type->m_code = typeCode;
                type->m_text = typeText;
            }
            auto& subType = type->GetSubTypes()[dataSet];
            if (!subType) {
                subType = std::make_unique<CAvailableDataSubType>();
                subType->m_name = dataSet;
            }
            auto& time = subType->GetTimes()[instant];
            if (!time) {
                time = std::make_unique<CAvailableDataTime>();
                time->m_instant = instant;
            }
            auto& product = time->GetProducts()[productName];
            if (!product) {
                product = std::make_unique<CAvailableDataProduct>();
                // The first segment to arrive sets the product's description; later ones change
                // only the time stamp, the message number and the side file paths.
                CAvailableDataProduct& p = *product;
                p.m_name = productName;
                p.m_serviceCode = serviceCode;
                p.m_serviceText = serviceText;
                p.m_serviceName = serviceName;
                p.m_fileTypeCode = typeCode;
                p.m_fileTypeText = typeText;
                p.m_dataSetName = dataSet;
                p.m_instant = instant;
                p.m_timeStamp = timeStamp;
                p.m_messageNumber = message;
                p.m_bandKind = bandKind;
                p.m_bandNumber = bandNumber;
                p.m_wavelength = wavelength;
                p.m_satelliteCode = satelliteCode;
                p.m_satelliteName = satelliteName;
                p.m_passDirection = direction;
                p.m_inverted = inverted;
                p.m_firstSegment = file->GetFirstSegmentNumber(true);
                p.m_lastSegment = file->GetLastSegmentNumber(true);
                p.m_segmentCount = file->GetSegmentCount(true);
                LookForSidePreviews(file.get(), &p, false);
            } else {
                CAvailableDataProduct& p = *product;
                CAvailableDataSegment* old = nullptr;
                // The same file is being filed again. Its delete mark is taken back, or the
                // replacement below would delete the very file that has just been read.
                if (p.FindSegment(segmentNumber, &old) && xrit::EqualsNoCase(old->m_path, path))
                    old->SetDeleteFile(false);
                // The time stamp is that of the first segment, whatever the order of arrival. With
                // first segment 1 and arrivals 3, 1, 2 it is set by 3, corrected by 1 and left
                // alone by 2.
                if (segmentNumber == p.m_firstSegment)
                    p.m_timeStamp = timeStamp;
                p.m_messageNumber = std::max(p.m_messageNumber, message);
                LookForSidePreviews(file.get(), &p, true);
            }
            CAvailableDataProduct* p = product.get();

            // A segment of another file with the same keys is superseded; a
            // pruning catalogue deletes that file.
            CAvailableDataSegment* old = nullptr;
            if (p->FindSegment(segmentNumber, &old))
                old->DeleteDataFile();
            auto fresh = std::make_unique<CAvailableDataSegment>();
            fresh->m_path = path;
            fresh->m_compressed = file->IsCompressed(true);
            // The product takes over the segment and gives back the pointer to use from here on;
            // this also replaces an older segment with the same number.
            CAvailableDataSegment* segment = p->SetSegment(segmentNumber, std::move(fresh));
            segment->SetNavigation(CreateSegmentNavigation(file.get(), p));
            // Only the segment of the file's first product carries the delete mark and, below, the
            // ownership, so a file with several products is not deleted or released once per
            // product.
            if (m_prune && firstProduct)
                segment->SetDeleteFile(true);
            segment->SetFile(file);
            segment->SetOwnsFile(firstProduct);

            // Has to come before Prune, which compares the product's instant with these records.
            RecordInstant(subType.get(), productName, instant);
            if (m_buildPreviews)
                UpdatePreview(file.get(), segment->GetNavigation(), p, false, false);
            if (products)
                products->push_back(p);
            firstProduct = false;
        } while (file->GetNextProduct(productName, true));
        answer = true;
    }
    // Prune can erase products, so it waits until the loop is done with its references into the
    // tree.
    if (m_prune)
        Prune();
    return answer;
}

// Answers false whenever a record is missing, so a product that cannot be judged is kept.
bool CAvailableData::IsSuperseded(const CAvailableDataProduct* product)
{
    if (!product)
        return false;
    CAvailableDataSubType* subType = nullptr;
    if (!FindSubType(product->m_serviceName, product->m_fileTypeCode, product->m_dataSetName, &subType))
        return false;
    const auto latest = subType->m_latest.find(product->m_name);
    if (latest == subType->m_latest.end())
        return false;
    // With latest 300 and previous 200 a product of instant 100 is superseded and one of 200
    // stays; without keep-previous the one of 200 goes too. The records are per product name, so
    // channels of the same time are judged one by one.
    if (m_keepPrevious) {
        const auto previous = subType->m_previous.find(product->m_name);
        if (previous == subType->m_previous.end())
            return false;
        return product->m_instant != latest->second && product->m_instant != previous->second;
    }
    return product->m_instant != latest->second;
}

// Removes superseded products and the times left empty by that; services, types and data sets stay
// even when nothing is left in them. It acts on the tree whether or not m_prune is set, while the
// delete marks on files are set only by a pruning AddFile.
bool CAvailableData::Prune()
{
    for (auto& [serviceName, service] : m_services) {
        for (auto& [code, type] : service->GetTypes()) {
            for (auto& [setName, subType] : type->GetSubTypes()) {
                auto& times = subType->GetTimes();
                for (auto timeIt = times.begin(); timeIt != times.end();) {
                    auto& products = timeIt->second->GetProducts();
                    for (auto productIt = products.begin(); productIt != products.end();) {
                        CAvailableDataProduct* product = productIt->second.get();
                        if (!IsSuperseded(product)) {
                            ++productIt;
                            continue;
                        }
                        // The files are dealt with before the erase, which destroys the segments
                        // and with them the paths.
                        for (auto& [number, segment] : product->GetSegments())
                            segment->DeleteDataFile();
                        const std::string name = product->m_name;
                        const int64_t instant = product->m_instant;
                        for (auto* records : {&subType->m_latest, &subType->m_previous}) {
                            const auto it = records->find(name);
                            if (it != records->end() && it->second == instant)
                                records->erase(it);
                        }
                        // erase gives the next product, so the loop steps forward by itself only
                        // when a product is kept.
                        productIt = products.erase(productIt);
                    }
                    if (products.empty())
                        timeIt = times.erase(timeIt);
                    else
                        ++timeIt;
                }
            }
        }
    }
    return true;
}

// ------------------------------------------------------------------ look-ups

bool CAvailableData::FindService(const std::string& service, CAvailableDataService** node) const
{
    const auto it = m_services.find(service);
    // An empty slot counts as not found. A null node is allowed and turns the call into a plain
    // test for existence.
    if (it == m_services.end() || !it->second)
        return false;
    if (node)
        *node = it->second.get();
    return true;
}

// In this and the other overloads that fill a copy through CopyFrom, the caller's object is
// untouched if nothing is found, and it stays usable after the tree changes.
bool CAvailableData::FindService(const std::string& service, CAvailableDataService& copy) const
{
    CAvailableDataService* node = nullptr;
    if (!FindService(service, &node))
        return false;
    copy.CopyFrom(*node);
    return true;
}

bool CAvailableData::FindType(const std::string& service, int type, CAvailableDataType** node) const
{
    CAvailableDataService* s = nullptr;
    // The pointer is set only when FindService succeeds, and && stops before using it otherwise.
    // The deeper look-ups below rest on the same order.
    return FindService(service, &s) && s->FindType(type, node);
}

bool CAvailableData::FindType(const std::string& service, int type, CAvailableDataType& copy) const
{
    CAvailableDataService* s = nullptr;
    return FindService(service, &s) && s->FindType(type, copy);
}

bool CAvailableData::FindSubType(const std::string& service, int type, const std::string& dataSet,
                                 CAvailableDataSubType** node) const
{
    CAvailableDataService* s = nullptr;
    return FindService(service, &s) && s->FindSubType(type, dataSet, node);
}

bool CAvailableData::FindSubType(const std::string& service, int type, const std::string& dataSet,
                                 CAvailableDataSubType& copy) const
{
    CAvailableDataSubType* node = nullptr;
    if (!FindSubType(service, type, dataSet, &node))
        return false;
    copy.CopyFrom(*node);
    return true;
}

bool CAvailableData::FindTime(const std::string& service, int type, const std::string& dataSet,
                              int64_t instant, CAvailableDataTime** node) const
{
    CAvailableDataSubType* s = nullptr;
    // A node found this way points into the tree, so it must not be kept across Refresh, Clear or
    // a prune that may remove it.
    return FindSubType(service, type, dataSet, &s) && s->FindTime(instant, node);
}

bool CAvailableData::FindTime(const std::string& service, int type, const std::string& dataSet,
                              int64_t instant, CAvailableDataTime& copy) const
{
    CAvailableDataSubType* s = nullptr;
    return FindSubType(service, type, dataSet, &s) && s->FindTime(instant, copy);
}

bool CAvailableData::FindProduct(const std::string& service, int type, const std::string& dataSet,
                                 int64_t instant, const std::string& product,
                                 CAvailableDataProduct** node) const
{
    CAvailableDataSubType* s = nullptr;
    return FindSubType(service, type, dataSet, &s) && s->FindProduct(instant, product, node);
}

bool CAvailableData::FindProduct(const std::string& service, int type, const std::string& dataSet,
                                 int64_t instant, const std::string& product,
                                 CAvailableDataProduct& copy) const
{
    CAvailableDataSubType* s = nullptr;
    return FindSubType(service, type, dataSet, &s) && s->FindProduct(instant, product, copy);
}

bool CAvailableData::FindSegment(const std::string& service, int type, const std::string& dataSet,
                                 int64_t instant, const std::string& product, int segment,
                                 CAvailableDataSegment** node) const
{
    CAvailableDataSubType* s = nullptr;
    return FindSubType(service, type, dataSet, &s) && s->FindSegment(instant, product, segment, node);
}

bool CAvailableData::FindSegment(const std::string& service, int type, const std::string& dataSet,
                                 int64_t instant, const std::string& product, int segment,
                                 CAvailableDataSegment& copy) const
{
    CAvailableDataSubType* s = nullptr;
    return FindSubType(service, type, dataSet, &s) && s->FindSegment(instant, product, segment, copy);
}

bool CAvailableData::FindLatestProduct(const std::string& service, int type, const std::string& dataSet,
                                       const std::string& product, CAvailableDataProduct** node) const
{
    CAvailableDataSubType* s = nullptr;
    return FindSubType(service, type, dataSet, &s) && s->FindLatestProduct(product, node);
}

bool CAvailableData::FindLatestProduct(const std::string& service, int type, const std::string& dataSet,
                                       const std::string& product, CAvailableDataProduct& copy) const
{
    CAvailableDataProduct* node = nullptr;
    if (!FindLatestProduct(service, type, dataSet, product, &node))
        return false;
    copy.CopyFrom(*node);
    return true;
}

bool CAvailableData::FindPreviousProduct(const std::string& service, int type, const std::string& dataSet,
                                         const std::string& product, CAvailableDataProduct** node) const
{
    // Without keep-previous no previous instants are recorded, so the question is answered before
    // the tree is searched.
    if (!m_keepPrevious)
        return false;
    CAvailableDataSubType* s = nullptr;
    return FindSubType(service, type, dataSet, &s) && s->FindPreviousProduct(product, node);
}

bool CAvailableData::FindPreviousProduct(const std::string& service, int type, const std::string& dataSet,
                                         const std::string& product, CAvailableDataProduct& copy) const
{
    CAvailableDataProduct* node = nullptr;
    if (!FindPreviousProduct(service, type, dataSet, product, &node))
        return false;
    copy.CopyFrom(*node);
    return true;
}

bool CAvailableData::FindProductOfFile(CAcquiredFile* file, const CAvailableDataProduct* product,
                                       CAvailableDataProduct** node) const
{
    if (!file || !product)
        return false;
    // Service, type, data set and time come from the file, only the product name from the given
    // product. This finds the product of the same name in the file's own time slot, even if the
    // given one belongs to another.
    return FindProduct(file->GetFileTypeName(true), file->GetFileType(true), file->GetDataSetName(true),
                       file->GetImageTime(true), product->m_name, node);
}

bool CAvailableData::FindProductOfFile(CAcquiredFile* file, const CAvailableDataProduct* product,
                                       CAvailableDataProduct& copy) const
{
    if (!file || !product)
        return false;
    return FindProduct(file->GetFileTypeName(true), file->GetFileType(true), file->GetDataSetName(true),
                       file->GetImageTime(true), product->m_name, copy);
}
