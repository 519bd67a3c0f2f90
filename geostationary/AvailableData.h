#pragma once
// The catalogue of the received segment files of one geostationary source:
// finds the files below a folder that match its masks, opens each with the
// source's file class and files every product of every file into the tree of
// AvailableDataNodes.h. It can also keep a small preview of every product,
// with a navigation file and an overlay metafile beside it.
//
// A scan may run on a worker thread: Stop and the progress getters are safe
// to call from another thread while it runs; nothing else is.
#include "geostationary/AvailableDataNodes.h"
#include "platform/base/Picture.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

class CAcquiredFile;
class CNavigation;
class COverlays;
namespace plat {
class Dib;
}

// Where a catalogue tells of its preview updates. The catalogue sits below the
// automatic processing, so the processing layer that listens comes through
// this interface (automation/LayerCatalogueLog.h).
class IAvailableDataLog {
public:
    virtual ~IAvailableDataLog() = default;
    virtual void Log(const std::string& text) = 0;
    virtual void SetStatusText(const std::string& text) = 0;
};

class CAvailableData {
public:
    // Key order rather than the class library's hash-bucket order (HashKey), which carries no meaning here.
    using Services = std::map<std::string, std::unique_ptr<CAvailableDataService>>;

    // An entry the scan passed over, and why.
    struct SkippedEntry {
        std::string path;
        std::string reason;
    };

    CAvailableData(const std::string& name, const std::string& previewFolder, bool keepPrevious);
    CAvailableData(const std::string& name, bool keepPrevious);
    CAvailableData(const std::string& name, const CAvailableData& other);
    CAvailableData(const CAvailableData&) = delete;
    CAvailableData& operator=(const CAvailableData& other);
    virtual ~CAvailableData();

    virtual void CopyFrom(const CAvailableData* other);
    virtual void CopyServices(const CAvailableData* other);
    virtual void Clear();
    virtual std::string GetPreviewPath(CAcquiredFile* file, const CAvailableDataProduct* product,
                                       bool withId);
    virtual std::string GetNavigationPath(CAcquiredFile* file, const CAvailableDataProduct* product,
                                          bool withId);
    virtual std::string GetOverlayMetafilePath(CAcquiredFile* file, const CAvailableDataProduct* product,
                                               bool withId);
    virtual bool ScanFolder(const std::string& folder, bool pumpMessages);
    virtual std::unique_ptr<CAcquiredFile> CreateFileObject();
    virtual bool IsSuperseded(const CAvailableDataProduct* product);
    virtual bool UpdatePreview(CAcquiredFile* file, CNavigation* segmentNavigation,
                               CAvailableDataProduct* product, bool allowNonImage, bool alreadyLoaded);
    virtual std::unique_ptr<CNavigation> CreateSegmentNavigation(CAcquiredFile* file,
                                                                 CAvailableDataProduct* product);
    virtual bool ScalePreview(CAcquiredFile* file, CAvailableDataProduct* product);
    virtual bool PreparePreview(CAcquiredFile* file, CNavigation* segmentNavigation,
                                CAvailableDataProduct* product);
    virtual bool SavePreview(CAvailableDataProduct* product);
    virtual bool DrawSegment(CAcquiredFile* file, CNavigation* segmentNavigation,
                             CAvailableDataProduct* product);
    virtual bool WriteOverlayMetafile(CAvailableDataProduct* product);

    bool Refresh(const std::string& folder, bool pumpMessages);
    // What a scan asked to pump messages calls after each entry with the count of
    // messages it may dispatch (none set: nothing).
    void SetMessagePump(std::function<void(int)> pump) { m_pump = std::move(pump); }
    void Stop() { m_stop = true; }
    bool IsStopped() const { return m_stop; }
    // Files one opened file; the tree shares the file object from then on.
    // With a list, the list is emptied and gets every product filed.
    bool AddFile(const std::shared_ptr<CAcquiredFile>& file, std::vector<CAvailableDataProduct*>* products);
    void Reset();
    bool Prune();

    const std::string& GetName() const { return m_name; }
    const std::string& GetPreviewFolder() const { return m_previewFolder; }
    bool SetPreviewFolder(const std::string& folder);
    const std::vector<std::string>& GetFileMasks() const { return m_masks; }

    bool GetPrune() const { return m_prune; }
    void SetPrune(bool on) { m_prune = on; }
    bool GetBuildPreviews() const { return m_buildPreviews; }
    void SetBuildPreviews(bool on) { m_buildPreviews = on; }
    int GetPreviewWidth() const { return m_previewWidth; }
    void SetPreviewWidth(int width) { m_previewWidth = width; }
    int GetPreviewFormat() const { return m_previewFormat; }
    bool GetKeepPrevious() const { return m_keepPrevious; }
    COverlays* GetOverlays() const { return m_overlays; }
    // A processing layer that hears of preview updates; not owned, null for none.
    IAvailableDataLog* GetLog() const { return m_log; }
    void SetLog(IAvailableDataLog* log) { m_log = log; }
    void SetOverlays(COverlays* overlays) { m_overlays = overlays; }

    // What the last scans met: directory entries examined, files filed, and
    // what was passed over with the reason.
    int GetEntriesSeen() const { return m_entriesSeen; }
    int GetFilesFiled() const { return m_filesFiled; }
    std::vector<SkippedEntry> GetSkipped() const;

    bool FindService(const std::string& service, CAvailableDataService** node) const;
    bool FindService(const std::string& service, CAvailableDataService& copy) const;
    bool FindType(const std::string& service, int type, CAvailableDataType** node) const;
    bool FindType(const std::string& service, int type, CAvailableDataType& copy) const;
    bool FindSubType(const std::string& service, int type, const std::string& dataSet,
                     CAvailableDataSubType** node) const;
    bool FindSubType(const std::string& service, int type, const std::string& dataSet,
                     CAvailableDataSubType& copy) const;
    bool FindTime(const std::string& service, int type, const std::string& dataSet, int64_t instant,
                  CAvailableDataTime** node) const;
    bool FindTime(const std::string& service, int type, const std::string& dataSet, int64_t instant,
                  CAvailableDataTime& copy) const;
    bool FindProduct(const std::string& service, int type, const std::string& dataSet, int64_t instant,
                     const std::string& product, CAvailableDataProduct** node) const;
    bool FindProduct(const std::string& service, int type, const std::string& dataSet, int64_t instant,
                     const std::string& product, CAvailableDataProduct& copy) const;
    bool FindSegment(const std::string& service, int type, const std::string& dataSet, int64_t instant,
                     const std::string& product, int segment, CAvailableDataSegment** node) const;
    bool FindSegment(const std::string& service, int type, const std::string& dataSet, int64_t instant,
                     const std::string& product, int segment, CAvailableDataSegment& copy) const;
    bool FindLatestProduct(const std::string& service, int type, const std::string& dataSet,
                           const std::string& product, CAvailableDataProduct** node) const;
    bool FindLatestProduct(const std::string& service, int type, const std::string& dataSet,
                           const std::string& product, CAvailableDataProduct& copy) const;
    bool FindPreviousProduct(const std::string& service, int type, const std::string& dataSet,
                             const std::string& product, CAvailableDataProduct** node) const;
    bool FindPreviousProduct(const std::string& service, int type, const std::string& dataSet,
                             const std::string& product, CAvailableDataProduct& copy) const;
    bool FindProductOfFile(CAcquiredFile* file, const CAvailableDataProduct* product,
                           CAvailableDataProduct** node) const;
    bool FindProductOfFile(CAcquiredFile* file, const CAvailableDataProduct* product,
                           CAvailableDataProduct& copy) const;

    const Services& GetServices() const { return m_services; }
    Services& GetServices() { return m_services; }

    // The preview bitmap of the update in hand (null between updates).
    plat::Dib* GetPreviewBitmap() const { return m_previewBitmap.get(); }
    bool MakePicturePreview(CAcquiredFile* file, CAvailableDataProduct* product);

    struct TPreviewEncoder {
        plat::PictureFormat format;
        plat::PictureEncodeOptions options;
    };
    // The picture format and settings the previews of a preview format are written with.
    static TPreviewEncoder CreatePreviewEncoder(int previewFormat);

protected:
    bool CreatePreviewBitmap();
    bool MakeBlankPreview(int width, int height, int dataBits);
    void FreePreviewBitmap();
    // A name the catalogue makes from header text, as a file inside the folder.
    std::string PreviewFileIn(const std::string& folder, const std::string& name, bool create) const;
    // The base preview name ("<acquisition> <product> <id> preview").
    std::string PreviewBaseName(CAcquiredFile* file, const CAvailableDataProduct* product, bool withId);
    void Skip(const std::string& path, const std::string& reason);

    std::string m_name;
    std::vector<std::string> m_masks;
    std::unique_ptr<plat::Dib> m_previewBitmap;

private:
    void ScanOneFolder(const std::string& folder, bool pumpMessages, int depth);
    void LookForSidePreviews(CAcquiredFile* file, CAvailableDataProduct* product, bool existing);
    void RecordInstant(CAvailableDataSubType* subType, const std::string& product, int64_t instant);

    Services m_services;
    std::string m_previewFolder;
    bool m_prune = false;
    bool m_buildPreviews = false;
    IAvailableDataLog* m_log = nullptr;
    int m_previewWidth = 800;
    int m_previewFormat = 3;
    bool m_keepPrevious = false;
    COverlays* m_overlays = nullptr;
    std::atomic<bool> m_stop{false};
    std::function<void(int)> m_pump;

    std::atomic<int> m_entriesSeen{0};
    std::atomic<int> m_filesFiled{0};
    mutable std::mutex m_skippedLock;
    std::vector<SkippedEntry> m_skipped;
    // Folders (device, inode) entered by the scan in hand: a link back to one
    // of them is not followed again.
    std::set<std::pair<uint64_t, uint64_t>> m_visited;
};

// The picture extension of a preview format: 1 ".tif", 2 ".jpg", 3 ".png", else ".bmp".
const char* PreviewExtension(int format);
