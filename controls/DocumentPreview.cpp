#include "controls/DocumentPreview.h"

#include "controls/AnimationControl.h"
#include "core/Path.h"
#include "documents/AnimationFrameFile.h"
#include "documents/ImageDefinition.h"
#include "documents/TiledImage.h"
#include "navigation/Navigation.h"
#include "platform/base/Dib.h"
#include "platform/base/FileSystem.h"
#include "platform/base/OwnFolders.h"
#include "platform/base/PictureProgress.h"
#include "platform/gui/RasterCanvas.h"

#include <QImage>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

bool CDocumentPreviewReader::ReadDetails(const std::string& path, TDocumentDetails* d)
{
    CImageDefinition definition;
    if (!d || !definition.ReadFromFile(path, false))
        return false;
    std::string folder;
    GetFolderPart(path, folder);
    d->acquisitionTime = definition.AcquisitionTime;
    d->storedOffset = definition.LocalTimeOffset;
    if (definition.Navigation) {
        d->sizeKnown = true;
        d->width = definition.Navigation->GetImageWidth();
        d->height = definition.Navigation->GetImageHeight();
    }
    plat::FileStatus status;
    d->storage = plat::GetFileStatus(path, status) ? status.size : 0;
    for (const std::string* side :
         {&definition.ViewImageFile, &definition.DataImageFile, &definition.AncillaryFile,
          &definition.NavigationFile, &definition.OverlaysFile, &definition.PaletteFile,
          &definition.FrameDataFile, &definition.ExtraSideFile2, &definition.EnhancementFile,
          &definition.LegacyFrameFile}) {
        std::string sidePath;
        if (!side->empty() && ComposePath(folder, *side, &sidePath) &&
            plat::GetFileStatus(sidePath, status) && !status.isFolder)
            d->storage += status.size;
    }
    d->satellite = definition.GetSatelliteName();
    d->format = definition.GetDataFormatName(true, true);
    d->type = definition.GetImageTypeName(true, true);
    const CImageCharacteristics& planes = definition.Characteristics;
    if (planes.GetPlaneCount() == 1)
        d->planes.push_back(planes.GetPlaneDescription(planes.GetPlanes().begin()->first));
    else
        for (int key = 0; key < 3; ++key)
            d->planes.push_back(planes.GetPlaneDescription(key));
    std::string extension;
    GetFileExtension(path, extension);
    d->animation = extension == "qam";
    const std::string& preview = d->animation ? definition.FrameDataFile : definition.ViewImageFile;
    if (!preview.empty())
        ComposePath(folder, preview, &d->previewFile);
    return true;
}

namespace {

// A preview is made while the user browses, and its frame is read in one step that an abandoned
// load does not cut short: frames larger than this are not previewed, or choosing a file would
// cost an open's decode.
constexpr int64_t kMaxPreviewFrameBytes = int64_t(16) << 20;

bool PreviewsFrames(const CAnimationFrameFile& frames)
{
    const int64_t bytes =
        AnimationFrameBytes(frames.GetWidth(), frames.GetHeight(), frames.GetBitsPerPixel());
    return frames.GetFrameCount() > 0 && bytes > 0 && bytes <= kMaxPreviewFrameBytes;
}

// The first frame of an animation's frame data file, within the limits; the picture carries the
// frame's own size, which a shrunken picture no longer shows.
bool LoadFirstFrame(const std::string& file, int maxWidth, int maxHeight, QImage* picture)
{
    // Called on the window's thread as the user browses: the header, the first record and a frame
    // of at most kMaxPreviewFrameBytes are read, never the whole index, which grows with the file.
    struct Descriptor {
        int fd;
        ~Descriptor()
        {
            if (fd >= 0)
                ::close(fd);
        }
    } in{::open(file.c_str(), O_RDONLY | O_CLOEXEC)};
    CAnimationTrailer format;
    CAnimationHeader header;
    CAnimationData first;
    std::string error;
    CAnimationFrame frame;
    if (maxWidth < 1 || maxHeight < 1 ||
        !CAnimationFrameFile::ReadFirstRecord(in.fd, format, header, first, error))
        return false;
    const int64_t frameBytes = AnimationFrameBytes(format.width, format.height, format.bitsPerPixel);
    if (frameBytes <= 0 || frameBytes > kMaxPreviewFrameBytes || !frame.CreateFromFormat(format, 0) ||
        !CAnimationFrameFile::ReadFrameBlock(in.fd, first, header.dataStart, header.indexOffset, frame,
                                             error) ||
        frame.GetWidth() < 1 || frame.GetHeight() < 1)
        return false;
    const double scale =
        std::min({1.0, double(maxWidth) / frame.GetWidth(), double(maxHeight) / frame.GetHeight()});
    const int w = std::max(1, int(frame.GetWidth() * scale)), h = std::max(1, int(frame.GetHeight() * scale));
    plat::Dib bitmap(w, h, 32);
    if (!frame.DrawInto(bitmap, {0, 0, w, h}))
        return false;
    *picture = plat::DibToImage(bitmap);
    picture->setText(CBrellinFileDialog::kFrameSizeKey,
                     QString("%1 x %2").arg(frame.GetWidth()).arg(frame.GetHeight()));
    return !picture->isNull();
}

} // namespace

bool CDocumentPreviewReader::LoadPreview(const std::string& file, bool animation,
                                         const std::string& workFolder, int maxWidth, int maxHeight,
                                         QImage* picture)
{
    if (!picture)
        return false;
    if (animation)
        return LoadFirstFrame(file, maxWidth, maxHeight, picture);
    CTiledImage image(workFolder);
    if (!image.LoadFromFile(file, maxWidth, maxHeight) || image.GetWidth() < 1 || image.GetHeight() < 1)
        return false;
    const int w = std::min(image.GetWidth(), maxWidth), h = std::min(image.GetHeight(), maxHeight);
    plat::Dib bitmap(w, h, 32);
    if (!image.DrawToBitmap({0, 0, image.GetWidth(), image.GetHeight()}, bitmap, {0, 0, w, h}))
        return false;
    *picture = plat::DibToImage(bitmap);
    return !picture->isNull();
}

namespace {

std::function<void()> g_previewHook, g_openReportHook;
// The loads' threads that have not ended yet.
std::atomic<int> g_runningLoads{0};

// The open of a load's frame file reports each piece of the index it has read and asks between
// two whether to go on: an abandoned load ends there, however large the index.
class CLoadProgress : public plat::IProgressNotification {
public:
    CLoadProgress(const std::atomic<bool>& abandoned, const std::function<void()>& report)
        : m_abandoned(abandoned), m_report(report)
    {
    }
    void OnProgress(double) override
    {
        if (m_report)
            m_report();
    }
    bool IsCancelled() override { return m_abandoned; }

private:
    const std::atomic<bool>& m_abandoned;
    const std::function<void()>& m_report;
};

// Writes the first frame of an animation's frame data file, shrunk to fit width x height, as a
// one-frame file for the player, and gives the frame's own size; false when the frame is not
// previewed or a step finds the load abandoned.
bool WriteFirstFramePreview(const std::string& file, const std::string& target, int maxWidth, int maxHeight,
                            const std::atomic<bool>& abandoned, const std::function<void()>& openReport,
                            int* width, int* height)
{
    CAnimationFrameFile frames;
    CAnimationFrame frame;
    CLoadProgress opening(abandoned, openReport);
    if (maxWidth < 1 || maxHeight < 1 || !frames.Open(file, false, &opening) || !PreviewsFrames(frames) ||
        abandoned || !frame.CreateFromFormat(frames.GetFormat(), 0) || !frames.ReadFrame(0, frame) ||
        abandoned || frame.GetWidth() < 1 || frame.GetHeight() < 1)
        return false;
    const double scale =
        std::min({1.0, double(maxWidth) / frame.GetWidth(), double(maxHeight) / frame.GetHeight()});
    const int w = std::max(1, int(frame.GetWidth() * scale)), h = std::max(1, int(frame.GetHeight() * scale));
    CAnimationFrame shown;
    if (!shown.Create(w, h, false, 32, 0) || !frame.DrawInto(shown.GetBitmap(), {0, 0, w, h}) || abandoned)
        return false;
    shown.SetTime(frame.GetTime(), frame.GetTimeOffset());
    shown.NewId();
    // The empty file made for this load, nobody else's: it becomes the one-frame file.
    CAnimationFrameFile written;
    if (!written.OpenMadeFile(target) || written.AddFrame(shown, 0, 0, false) < 0 || !written.Close(true))
        return false;
    *width = frame.GetWidth();
    *height = frame.GetHeight();
    return true;
}

// The window's thread's end of the loads. A load's thread asks it by name to deliver what has
// finished: Qt's queued call of a function object hands memory between the threads under a lock
// the thread sanitizer cannot see, one by name is known as Qt's own (see its suppressions).
class CPreviewDeliveries : public QObject {
    Q_OBJECT
public:
    std::function<void()> deliver;
    Q_INVOKABLE void DeliverFinished()
    {
        if (deliver)
            deliver();
    }
};

// The player, first frame only, without a caption, the frame fitted to the client area. The
// frame is read, shrunk and written on a thread of its own, so choosing a file never holds the
// window for an open's work; the player then opens only the shrunken frame.
class CAnimationPreview : public IAnimationPreview {
public:
    explicit CAnimationPreview(QWidget* parent) : m_player(new CAnimationControl(parent))
    {
        m_player->setObjectName("(animation)");
        m_player->SetFirstFrameOnly(true);
        m_player->InitialiseWithFolder(std::string());
        m_player->SetShowCaption(false, false);
        m_player->SetLayoutMode(1);
        m_context.deliver = [this] { DeliverFinished(); };
    }
    ~CAnimationPreview() override { End(); }
    QWidget* Widget() override { return m_player; }
    void Open(const std::string& frameFile, const std::string& workFolder, Done done) override
    {
        Abandon();
        ReapFinished();
        auto load = std::make_shared<TLoad>();
        std::error_code ec;
        const std::filesystem::path folder =
            workFolder.empty() ? std::filesystem::temp_directory_path(ec)
                               : std::filesystem::path(plat::TemporaryFilesFolder(workFolder));
        // Made here, under a name nobody can guess and only if nothing has it, so that what the
        // thread writes goes to a file of this load's alone, never one placed there before.
        std::string target = (folder / "preview-XXXXXX.afd").string();
        const int made = ::mkostemps(target.data(), 4, O_CLOEXEC);
        if (made >= 0) {
            ::close(made);
            load->target = target;
        }
        load->folder = workFolder;
        load->done = std::move(done);
        m_current = load;
        const int maxWidth = std::max(1, m_player->width()), maxHeight = std::max(1, m_player->height());
        QObject* context = &m_context;
        // The thread holds the load, and the hooks, as its own: a load the preview's end left
        // behind goes on to its next piece, sees itself abandoned and ends by itself, touching
        // nothing of the dialog's. The load's results are the thread's until it says it finished.
        ++g_runningLoads;
        load->thread = std::thread([load, frameFile, maxWidth, maxHeight, context, hook = g_previewHook,
                                    openReport = g_openReportHook] {
            if (hook)
                hook();
            const bool shown =
                !load->target.empty() &&
                WriteFirstFramePreview(frameFile, load->target, maxWidth, maxHeight, load->abandoned,
                                       openReport, &load->width, &load->height);
            {
                std::lock_guard<std::mutex> lock(load->mutex);
                load->shown = shown;
                load->finished = true;
                // Left by the preview's end: nobody delivers, and the file made for it is this
                // thread's to remove. Otherwise the context is there until this thread has been
                // joined, and goes with its queued calls.
                if (load->left) {
                    std::error_code ec;
                    std::filesystem::remove(load->target, ec);
                } else
                    QMetaObject::invokeMethod(context, "DeliverFinished", Qt::QueuedConnection);
            }
            --g_runningLoads;
        });
        m_loads.push_back(load);
    }
    void Close() override
    {
        Abandon();
        if (m_player->HasAnimation())
            m_player->Close(true);
    }
    void End() override
    {
        Close();
        // A finished load's thread has at most its queued call left to make; one still working is
        // left to end by itself, never waited for.
        for (const std::shared_ptr<TLoad>& load : m_loads) {
            std::unique_lock<std::mutex> lock(load->mutex);
            if (!load->finished) {
                load->abandoned = true;
                load->left = true;
                lock.unlock();
                load->done = nullptr;
                load->thread.detach();
                continue;
            }
            lock.unlock();
            if (load->thread.joinable())
                load->thread.join();
            std::error_code ec;
            std::filesystem::remove(load->target, ec);
        }
        m_loads.clear();
    }

private:
    struct TLoad {
        std::thread thread; // the window thread's
        std::string target, folder;
        Done done; // the window thread's
        std::atomic<bool> abandoned{false};
        std::mutex mutex;
        bool finished = false;  // under the mutex
        bool left = false;      // under the mutex: the preview's end left the load to its thread
        bool delivered = false; // the window thread's
        bool shown = false;     // the thread's until finished
        int width = 0, height = 0;
    };

    static bool IsFinished(TLoad& load)
    {
        std::lock_guard<std::mutex> lock(load.mutex);
        return load.finished;
    }
    void Abandon()
    {
        if (m_current)
            m_current->abandoned = true;
        m_current.reset();
    }
    void ReapFinished()
    {
        for (auto it = m_loads.begin(); it != m_loads.end();) {
            if (!IsFinished(**it)) {
                ++it;
                continue;
            }
            (*it)->thread.join();
            if ((*it)->abandoned) {
                std::error_code ec;
                std::filesystem::remove((*it)->target, ec);
            }
            it = m_loads.erase(it);
        }
    }
    void DeliverFinished()
    {
        // A copy: a delivery's done may open the next load.
        const std::vector<std::shared_ptr<TLoad>> loads = m_loads;
        for (const std::shared_ptr<TLoad>& load : loads)
            if (IsFinished(*load) && !load->delivered) {
                load->delivered = true;
                Deliver(load);
            }
    }
    void Deliver(const std::shared_ptr<TLoad>& load)
    {
        const bool current = load == m_current;
        bool shown = false;
        if (current && load->shown) {
            m_player->SetWorkFolder(load->folder);
            shown = m_player->Open(load->target, false, false, nullptr, true);
        }
        // The player plays from its own copy: the shrunken frame is not needed once it is open.
        std::error_code ec;
        std::filesystem::remove(load->target, ec);
        if (!current)
            return;
        m_current.reset();
        const Done done = load->done;
        if (done)
            done(shown, load->width, load->height);
    }

    CAnimationControl* m_player; // owned by its parent widget
    CPreviewDeliveries m_context;
    std::shared_ptr<TLoad> m_current;
    std::vector<std::shared_ptr<TLoad>> m_loads;
};

std::unique_ptr<IAnimationPreview> MakeAnimationPreview(QWidget* parent)
{
    return std::make_unique<CAnimationPreview>(parent);
}

} // namespace

void CDocumentPreviewReader::SetPreviewHookForTests(std::function<void()> hook)
{
    g_previewHook = std::move(hook);
}

void CDocumentPreviewReader::SetOpenReportHookForTests(std::function<void()> hook)
{
    g_openReportHook = std::move(hook);
}

int CDocumentPreviewReader::RunningLoadsForTests()
{
    return g_runningLoads;
}

void CDocumentPreviewReader::Install()
{
    static CDocumentPreviewReader reader;
    CBrellinFileDialog::SetDocumentReader(&reader);
    CBrellinFileDialog::SetAnimationPreviewFactory(&MakeAnimationPreview);
}

#include "DocumentPreview.moc"
