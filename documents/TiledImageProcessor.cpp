/*
 * Splits the tiles of one or two images among worker threads and waits for them to end. Run writes
 * out the images' default caches, starts the threads, sleeps until they finish, collects their
 * errors and resets the state. A thread function walks its share with GetFirstTileIndex and
 * GetNextTileIndex, brackets work on a tile with GetTiles and PutTiles, and ends with
 * OnWorkerFinished. Workers are recognised by thread id through m_workerOf, which m_lock guards
 * together with the finished count and the error texts. The progress adapter has a separate lock,
 * which the worker-side methods take before they report to it.
 */
#include "documents/TiledImageProcessor.h"

#include "documents/ImageTile.h"
#include "documents/TiledImage.h"
#include "documents/TimedLockGuard.h"

#include <algorithm>
#include <chrono>
#include <system_error>

namespace {

// Numbers the runs of every processor.
std::atomic<uint64_t> g_lastRun{0};

} // namespace

// ---- progress adapter ----

CTiledImageProgressDlgProgressNotification::CTiledImageProgressDlgProgressNotification(
    ITiledImageProgressTarget* dialog, int parts)
    : m_dialog(dialog), m_parts(std::max(1, parts))
{
}

// Sets the dialog back to 0 directly, so the dialog must outlive this object.
CTiledImageProgressDlgProgressNotification::~CTiledImageProgressDlgProgressNotification()
{
    if (m_dialog)
        m_dialog->SetPosition(0.0);
}

// Maps progress within the current part to a step of the whole bar. With 2 parts, m_part 1 and
// fraction 0.5, (1 + 0.5) * 210 / 2 = 157.5 is cut to step 157.
void CTiledImageProgressDlgProgressNotification::ReportPart(double fraction)
{
    int position = int((m_part + fraction) * kBarSteps / m_parts);
    // After NextPart leaves the last part, m_part equals m_parts and the bar stays at its end.
    position = std::clamp(position, 0, kBarSteps);
    // The dialog is called only when the step changes, however often workers report. m_position
    // starts at -1, so a first report of 0 still gets through.
    if (position == m_position)
        return;
    m_position = position;
    if (m_dialog)
        m_dialog->SetPosition(double(position) / kBarSteps);
}

// Without a thread count the fraction stands for the whole part; otherwise it replaces the calling
// thread's last value. The map is not locked here: OnTileDone and ReportProgressNow hold the
// adapter's lock around the call.
void CTiledImageProgressDlgProgressNotification::OnProgress(double fraction)
{
    if (m_threads <= 0) {
        ReportPart(fraction);
        return;
    }
    m_workerProgress[std::this_thread::get_id()] = fraction;
    double sum = 0;
    for (const auto& entry : m_workerProgress)
        sum += entry.second;
    // Dividing by the thread count, not the map size, counts silent workers as 0. With 4 threads
    // and reports of 0.5 and 1.0 the bar shows 1.5 / 4 = 0.375 of the part.
    ReportPart(sum / m_threads);
}

bool CTiledImageProgressDlgProgressNotification::IsCancelled()
{
    return m_dialog && m_dialog->IsCancelled();
}

void CTiledImageProgressDlgProgressNotification::ZeroWorkers()
{
    for (auto& entry : m_workerProgress)
        entry.second = 0;
}

// Parts count from 0. The old fractions are cleared first, or the first report in the new part
// would be averaged with finished values of the previous one.
void CTiledImageProgressDlgProgressNotification::SetPart(int part)
{
    ZeroWorkers();
    m_part = part;
    ReportPart(0);
}

void CTiledImageProgressDlgProgressNotification::Restart()
{
    ZeroWorkers();
    m_part = 0;
    ReportPart(0);
}

void CTiledImageProgressDlgProgressNotification::NextPart()
{
    ZeroWorkers();
    ++m_part;
    ReportPart(0);
}

// At least one part is kept, because ReportPart divides by m_parts. Without restart the bar moves
// only at the next report.
void CTiledImageProgressDlgProgressNotification::SetParts(int parts, bool restart)
{
    m_parts = std::max(1, parts);
    if (restart)
        Restart();
}

bool CTiledImageProgressDlgProgressNotification::SetStatusText(const std::string& text)
{
    return m_dialog && m_dialog->SetStatusText(text);
}

bool CTiledImageProgressDlgProgressNotification::PumpAndCheckCancel(bool pump, int count)
{
    if (pump && m_dialog)
        m_dialog->PumpMessages(count);
    return IsCancelled();
}

// Run calls this before it starts threads. Entries are dropped, not zeroed, because thread ids
// from an earlier run would otherwise stay in the sum.
void CTiledImageProgressDlgProgressNotification::SetThreadCount(int threads)
{
    m_threads = threads;
    m_workerProgress.clear();
}

// ---- processor ----

CTiledImageProcessor::CTiledImageProcessor(TiledImageThreadProc threadProc) : m_threadProc(threadProc) {}

// Run joins its own threads, so there is something to join here only if it was left early. The
// flag is cleared first so that thread functions polling ShouldContinue can end; otherwise the
// join would wait for their full work.
CTiledImageProcessor::~CTiledImageProcessor()
{
    // Workers never outlive their processor.
    m_continue = false;
    for (std::thread& t : m_threads)
        if (t.joinable())
            t.join();
}

// Takes no lock, so it may run only when no worker is active. The result, the cancelled flag, the
// error text and the in-place settings are kept, so callers can query the outcome after Run.
void CTiledImageProcessor::Reset()
{
    m_viewImage = m_dataImage = nullptr;
    m_context = nullptr;
    m_progress = nullptr;
    m_tileCount = 0;
    m_progressStep = 1;
    m_threadCount = 0;
    m_workerOf.clear();
    m_workers.clear();
    m_finished = 0;
    m_continue = false;
}

// Limits the count by processors and tiles, with a minimum of 1. With nothing requested, 12
// processors and 100 tiles give min(8, 6) = 6 threads; a request for 16 on 4 processors gives 4.
int CTiledImageProcessor::ComputeThreadCount(int requested, int processors, int tiles)
{
    const int wanted = requested > 0 ? requested : std::min(8, processors / 2);
    int threads = std::min({wanted, processors, tiles});
    if (threads < 2)
        threads = 1;
    return threads;
}

// Counts signals instead of setting a flag, so WaitForWorkers can compare with an earlier value
// and notice a signal sent before it began to sleep.
void CTiledImageProcessor::SignalWorkerDone()
{
    {
        std::lock_guard<std::mutex> lock(m_doneMutex);
        ++m_doneSignals;
    }
    m_doneSignal.notify_all();
}

// The driver sleeps until a worker signals; with a progress dialog it also
// wakes every 50 ms to dispatch the dialog's messages.
void CTiledImageProcessor::WaitForWorkers(int started)
{
    for (;;) {
        // The counter must be read before the exit flags and the finished count. A worker that
        // signals after those checks then makes the wait condition true at once; read later, the
        // last signal could be slept through.
        uint64_t signals = 0;
        {
            std::lock_guard<std::mutex> lock(m_doneMutex);
            signals = m_doneSignals;
        }
        // With no thread started this stays true, and the loop ends on its first pass.
        bool allExited = true;
        for (int k = 0; k < started; ++k)
            allExited = allExited && m_exited[size_t(k)].load(std::memory_order_acquire);
        int finished = 0;
        m_lock.Lock(0, 5);
        finished = m_finished;
        m_lock.Unlock();
        // A worker whose last report was lost to a lock time-out still ends
        // the wait once its thread has returned.
        if (finished >= started || allExited)
            break;
        const auto signalled = [&] { return m_doneSignals != signals; };
        if (m_progress) {
            // Messages are dispatched before m_doneMutex is taken, so a slow dialog does not hold
            // up signalling workers. The returned cancel state is not used here: workers learn of
            // it through their own progress calls.
            m_progress->PumpAndCheckCancel(true, 0);
            std::unique_lock<std::mutex> lock(m_doneMutex);
            m_doneSignal.wait_for(lock, std::chrono::milliseconds(50), signalled);
        } else {
            std::unique_lock<std::mutex> lock(m_doneMutex);
            m_doneSignal.wait(lock, signalled);
        }
    }
    // A worker counts itself finished from inside its thread function, so its thread may still be
    // running. After the joins Run can read the workers' error texts without the lock.
    for (int k = 0; k < started; ++k)
        if (m_threads[size_t(k)].joinable())
            m_threads[size_t(k)].join();
    m_threads.clear();
}

// Blocks until the workers have ended. It returns false for missing arguments, no tiles, a failed
// start, a stop or a failed final flush. A cancel alone does not make it false, so callers also
// need IsCancelled.
bool CTiledImageProcessor::Run(CTiledImage* viewImage, CTiledImage* dataImage, void* context,
                               CTiledImageProgressDlgProgressNotification* progress, int requestedThreads)
{
    m_result = true;
    m_cancelled = false;
    if (!m_threadProc || (!viewImage && !dataImage) || !context) {
        m_result = false;
        return false;
    }
    CTiledImage* images[2] = {viewImage, dataImage};
    for (CTiledImage* image : images) {
        if (!image)
            continue;
        // Workers read and write the file through their own caches, so what the
        // default cache holds is written first and its tiles read again later.
        image->FlushTileCache(true, false, image->GetDefaultCache());
        for (CImageTile* tile : image->GetDefaultCache()->pinned)
            if (tile)
                tile->SetIndex(-1);
        // A failure does not return at once: the run goes on without workers, so the final flush
        // and Reset still take place.
        if (!image->BeginCacheScope(image->GetDefaultCache()))
            m_result = false;
    }
    m_viewImage = viewImage;
    m_dataImage = dataImage;
    m_context = context;
    m_progress = progress;
    // One index addresses both images, and the view image sets the count when there is one.
    m_tileCount = viewImage ? viewImage->GetTileCount() : dataImage->GetTileCount();
    // Spaces out the reports of ReportTileProgress when onlyEveryNth is set: with 100 tiles only
    // steps 0, 300, 600 and so on get through.
    m_progressStep = std::max(1, 3 * m_tileCount);
    m_errorText.clear();

    const int processors = m_processorOverride > 0 ? m_processorOverride
                                                   : int(std::max(1u, std::thread::hardware_concurrency()));
    const int threads = ComputeThreadCount(requestedThreads, processors, m_tileCount);
    m_threadCount = threads;
    // Numbers start at 1, so the 0 in an empty TWorkerCache matches no run.
    m_run = ++g_lastRun;
    if (progress)
        progress->SetThreadCount(threads);

    // Must be set before the first thread starts, or an early worker would find ShouldContinue
    // false and quit.
    m_continue = true;
    int started = 0;
    if (m_result && m_tileCount > 0) {
        m_lock.Lock(0, 5);
        try {
            m_workers.assign(size_t(threads), Worker{});
            m_exited.reset(new std::atomic<bool>[size_t(threads)]);
            for (int k = 0; k < threads; ++k) {
                m_exited[size_t(k)] = false;
                Worker& worker = m_workers[size_t(k)];
                worker.firstIndex = k;
                // The remainder goes to the first workers, matching the tiles they visit: 10 tiles
                // on 4 threads give quotas 3, 3, 2 and 2, as worker 0 takes tiles 0, 4 and 8. Only
                // progress reports use the quota.
                if (progress)
                    worker.quota = m_tileCount / threads + (k < m_tileCount % threads ? 1 : 0);
            }
            m_threads.reserve(size_t(threads));
        } catch (const std::exception&) {
            m_result = false;
            m_continue = false;
        }
        m_lock.Unlock();
        // The lock is not held while the threads start: a worker that had to wait for it
        // was sometimes woken milliseconds late, and every worker waited for the last one's
        // start. Each worker enters itself in the map before it runs.
        for (int k = 0; m_result && k < threads; ++k) {
            try {
                m_threads.emplace_back([this, k] {
                    {
                        CTimedLockGuard lock(m_lock, kLockTimeoutMs);
                        if (lock.Held())
                            m_workerOf[std::this_thread::get_id()] = k;
                    }
                    // An exception must not end the program from a worker thread.
                    try {
                        // The return value is dropped; a thread function reports failure through
                        // SetWorkerError and Stop.
                        m_threadProc(this);
                    } catch (const std::exception& e) {
                        SetWorkerError(e.what());
                        Stop();
                    } catch (...) {
                        Stop();
                    }
                    // Stored before the signal, so the driver it wakes already sees this thread as
                    // ended.
                    m_exited[size_t(k)].store(true, std::memory_order_release);
                    SignalWorkerDone();
                });
                ++started;
            } catch (const std::exception&) {
                // Ends the start loop and tells the workers already running to stop. started
                // counts only threads that exist, so the wait below does not expect the others.
                m_result = false;
                m_continue = false;
            }
        }
    } else if (m_tileCount <= 0) {
        m_result = false;
    }
    WaitForWorkers(started);
    // Every worker has ended: tiles one took in place and never put back are free again.
    if (m_inPlace)
        for (CTiledImage* image : images)
            if (image)
                image->PutAllTilesInPlace();

    // Stop leaves its mark only in m_continue; here it becomes a failed result.
    if (!m_continue)
        m_result = false;
    if (!m_result) {
        for (const Worker& worker : m_workers) {
            // Several workers often fail alike, so a text already contained in the message is
            // skipped. Texts are gathered only for a failed run: an error set without Stop does
            // not appear.
            if (worker.error.empty() || m_errorText.find(worker.error) != std::string::npos)
                continue;
            if (!m_errorText.empty())
                m_errorText += ". ";
            m_errorText += worker.error;
        }
    }
    // Workers do not record a cancel in the processor, so the adapter is asked once they have
    // ended. The answer also decides how the caches are flushed below.
    if (progress && progress->IsCancelled())
        m_cancelled = true;
    for (CTiledImage* image : images) {
        if (!image)
            continue;
        if (m_result) {
            // A failed flush of the view image clears m_result, so the data image then takes the
            // other branch.
            if (!image->FlushTileCache(!m_cancelled, false, image->GetDefaultCache()))
                m_result = false;
        } else {
            image->FlushTileCache(false, false, image->GetDefaultCache());
        }
    }
    const bool result = m_result;
    Reset();
    return result;
}

// Returns -1 for a lock time-out as well as for a foreign thread, so callers treat it as a failed
// call.
int CTiledImageProcessor::FindWorker()
{
    CTimedLockGuard lock(m_lock, kLockTimeoutMs);
    if (!lock.Held())
        return -1;
    auto found = m_workerOf.find(std::this_thread::get_id());
    return found == m_workerOf.end() ? -1 : found->second;
}

int CTiledImageProcessor::GetFirstTileIndex()
{
    const int worker = FindWorker();
    if (worker < 0)
        return -1;
    const int index = m_workers[size_t(worker)].firstIndex;
    return index < m_tileCount ? index : -1;
}

// Steps by the thread count, so the workers' shares never overlap. With 3 threads and 8 tiles
// worker 1 gets 1, 4, 7 and then -1, as 10 is past the end. No lock is needed: both counts are
// fixed before the threads start.
int CTiledImageProcessor::GetNextTileIndex(int index) const
{
    if (index < 0 || m_threadCount <= 0)
        return -1;
    const int next = index + m_threadCount;
    return next < m_tileCount ? next : -1;
}

namespace {

// Each worker's cache of each image, looked up once per run: the image lock
// it takes would otherwise be met by every worker at every tile. Entries are
// good for one run only (run numbers are never reused).
struct TWorkerCache {
    uint64_t run = 0;
    const CTiledImage* image = nullptr;
    TTiledImageCache* cache = nullptr;
};
// Two entries are enough for a view and a data image. AcquireTile overwrites one whose run number
// is not the current one.
thread_local TWorkerCache t_workerCaches[2];

} // namespace

// A worker reads its tiles through a cache of its own: only the look-up of
// that cache takes the image lock, so the workers' reads run side by side.
CImageTile* CTiledImageProcessor::AcquireTile(CTiledImage* image, int index, bool* imageFailed)
{
    *imageFailed = true;
    // imageFailed stays true through an image lock time-out or a failed read and turns false once
    // the tile is there, so GetTiles can tell a bad image from a busy tile.
    TTiledImageCache* cache = nullptr;
    for (const TWorkerCache& known : t_workerCaches)
        if (known.run == m_run && known.image == image)
            cache = known.cache;
    if (!cache) {
        if (!image->Lock(CTiledImage::kImageLockTimeoutMs))
            return nullptr;
        cache = image->GetThreadCache();
        image->Unlock();
        TWorkerCache* slot = &t_workerCaches[0];
        for (TWorkerCache& known : t_workerCaches)
            if (known.run != m_run) {
                slot = &known;
                break;
            }
        *slot = {m_run, image, cache};
    }
    CImageTile* tile = image->GetTile(index, true, cache);
    if (!tile)
        return nullptr;
    *imageFailed = false;
    if (!tile->Lock(CTiledImage::kTileLockTimeoutMs))
        return nullptr;
    // The tile lock is held only to set the mark. The mark outlives it until ReleaseTile, so a
    // tile obtained here has to go back through PutTiles.
    tile->SetInUse(true);
    tile->Unlock();
    return tile;
}

// One run can mix both kinds of tile. ReleaseTile later tells them apart by whether PutTileInPlace
// accepts the tile.
CImageTile* CTiledImageProcessor::TakeTile(CTiledImage* image, bool inPlace, int index, bool* imageFailed)
{
    if (inPlace)
        if (CImageTile* tile = image->TakeTileInPlace(index)) {
            *imageFailed = false;
            return tile;
        }
    return AcquireTile(image, index, imageFailed);
}

// Each output is optional, and asking for either the tile or the bitmap takes that image's tile.
// If neither image is asked for, no tile is taken and only the rectangle and size are filled in.
bool CTiledImageProcessor::GetTiles(int index, CImageTile** viewTile, plat::Dib** viewBitmap,
                                    CImageTile** dataTile, plat::Dib** dataBitmap, plat::DibRect* rect,
                                    int* width, int* height, std::string* errorText)
{
    auto fail = [errorText](const char* text) {
        if (errorText)
            *errorText = text;
        return false;
    };
    const bool wantView = viewTile || viewBitmap;
    const bool wantData = dataTile || dataBitmap;
    if (wantView && !m_viewImage)
        return fail("The view image could not be read");
    if (wantData && !m_dataImage)
        return fail("The data image could not be read");
    CImageTile* view = nullptr;
    CImageTile* data = nullptr;
    if (wantView) {
        bool imageFailed = false;
        view = TakeTile(m_viewImage, m_inPlace, index, &imageFailed);
        if (!view)
            return fail(imageFailed ? "The view image could not be read"
                                    : "The view image tile could not be locked");
        if (!view->GetBitmap())
            return fail("The view tile bitmap could not be obtained");
        if (viewTile)
            *viewTile = view;
        if (viewBitmap)
            *viewBitmap = view->GetBitmap();
    }
    if (wantData) {
        // When both images are the same, one tile serves as both, and a change through one bitmap
        // shows in the other. PutTiles recognises this by the equal pointers.
        if (m_dataImage == m_viewImage && view) {
            data = view;
        } else {
            bool imageFailed = false;
            data = TakeTile(m_dataImage, m_dataInPlace, index, &imageFailed);
            if (!data)
                return fail(imageFailed ? "The data image could not be read"
                                        : "The data image tile could not be locked");
        }
        if (!data->GetBitmap())
            return fail("The data tile bitmap could not be obtained");
        if (dataTile)
            *dataTile = data;
        if (dataBitmap)
            *dataBitmap = data->GetBitmap();
    }
    if (rect) {
        if (view)
            *rect = view->GetRect();
        else if (data)
            *rect = data->GetRect();
        else
            *rect = (m_viewImage ? m_viewImage : m_dataImage)->GetTileRect(index);
    }
    // The size comes from a bitmap already taken, the view's before the data's; otherwise the
    // image is asked for it.
    const plat::Dib* bitmap = view ? view->GetBitmap() : data ? data->GetBitmap() : nullptr;
    const TTileSize size = bitmap ? TTileSize{bitmap->GetWidth(), bitmap->GetHeight()}
                                  : (m_viewImage ? m_viewImage : m_dataImage)->GetTileSize(index);
    if (width)
        *width = size.cx;
    if (height)
        *height = size.cy;
    return true;
}

// The finished tile is written by its worker, outside the image lock.
bool CTiledImageProcessor::ReleaseTile(CTiledImage* image, CImageTile* tile, bool writeBack)
{
    // A null tile counts as success, so a worker that took only one image's tile can pass null for
    // the other.
    if (!tile)
        return true;
    // A tile changed in place holds its changes already.
    if (m_inPlace && image->PutTileInPlace(tile))
        return true;
    if (!tile->Lock(CTiledImage::kTileLockTimeoutMs))
        return false;
    bool ok = true;
    // ok stays true when no write was asked for, and MarkSaved follows only a successful write.
    // The in-use mark is cleared even after a failed one.
    if (writeBack && (ok = image->WriteTile(*tile)))
        tile->MarkSaved();
    tile->SetInUse(false);
    tile->Unlock();
    return ok;
}

// The index is ignored; the tile pointers alone say what is put back.
bool CTiledImageProcessor::PutTiles(int, CImageTile* viewTile, bool writeBackView, CImageTile* dataTile,
                                    bool writeBackData, std::string* errorText)
{
    const bool sameTile = m_dataImage && m_dataImage == m_viewImage && dataTile == viewTile && viewTile;
    // A tile taken in place is put back once: a second put could end another's use.
    const bool once = sameTile && m_inPlace;
    // A shared in-place tile is released only through the view, so a write asked for on the data
    // side has to be carried over. It matters when the tile came from the cache after all.
    const bool writeView = writeBackView || (once && writeBackData);
    if (m_viewImage && !ReleaseTile(m_viewImage, viewTile, writeView)) {
        if (writeView && errorText)
            *errorText = "The view image tile could not be written";
        return false;
    }
    // Outside in-place runs a shared tile passes through ReleaseTile twice. If only writeBackData
    // is set, this second call does the writing.
    if (m_dataImage && !once) {
        // The same tile of the same image was written with the view.
        if (!ReleaseTile(m_dataImage, dataTile, writeBackData && !(sameTile && writeBackView))) {
            if (writeBackData && errorText)
                *errorText = "The data image tile could not be written";
            return false;
        }
    }
    return true;
}

// True means there was no progress to update or the lock was obtained; the result of setting the
// text itself is not passed on.
bool CTiledImageProcessor::SetProgressText(const std::string& text)
{
    if (!m_progress)
        return true;
    if (!m_progress->Lock(kLockTimeoutMs))
        return false;
    m_progress->SetStatusText(text);
    m_progress->Unlock();
    return true;
}

// Meant to be called once per finished tile, since each call adds to the worker's count. cancel is
// only ever set to true, so the caller must start it at false.
bool CTiledImageProcessor::OnTileDone(bool* cancel)
{
    if (!m_progress)
        return true;
    const int worker = FindWorker();
    if (worker < 0 || !m_progress->Lock(kLockTimeoutMs))
        return false;
    // Written without m_lock, because a worker changes only its own entry. The progress lock held
    // here keeps ResetProgress from zeroing the count meanwhile.
    Worker& w = m_workers[size_t(worker)];
    ++w.done;
    if (m_progress->IsCancelled()) {
        if (cancel)
            *cancel = true;
    } else if (w.quota > 0) {
        m_progress->OnProgress(double(w.done) / w.quota);
    }
    m_progress->Unlock();
    return true;
}

// ReportTileProgress has already ruled out a null m_progress. Finished tiles and the part of the
// current one are added: with quota 4, one tile done and step 50 of 100, the fraction is (0.5 + 1)
// / 4 = 0.375.
bool CTiledImageProcessor::ReportProgressNow(int step, int steps, bool* cancel)
{
    const int worker = FindWorker();
    if (worker < 0 || !m_progress->Lock(kLockTimeoutMs))
        return false;
    const Worker& w = m_workers[size_t(worker)];
    if (m_progress->IsCancelled()) {
        if (cancel)
            *cancel = true;
    } else if (w.quota > 0 && steps > 0) {
        m_progress->OnProgress((double(step) / steps + w.done) / w.quota);
    }
    m_progress->Unlock();
    return true;
}

// A cancel in the dialog does not clear this flag; a thread function has to act on its cancel
// output itself.
bool CTiledImageProcessor::ShouldContinue()
{
    return m_continue.load();
}

// The return value tells only whether the lock was obtained in time, not whether the stop took
// effect.
bool CTiledImageProcessor::Stop()
{
    m_continue = false;
    CTimedLockGuard lock(m_lock, kLockTimeoutMs);
    return lock.Held();
}

// A later text replaces an earlier one from the same worker. Look-up and write share one hold of
// the lock.
bool CTiledImageProcessor::SetWorkerError(const std::string& text)
{
    CTimedLockGuard lock(m_lock, kLockTimeoutMs);
    if (!lock.Held())
        return false;
    auto found = m_workerOf.find(std::this_thread::get_id());
    if (found == m_workerOf.end())
        return false;
    m_workers[size_t(found->second)].error = text;
    return true;
}

// Must run on the worker's own thread, after its last tile: the cached pointers are forgotten
// before the images release the caches behind them. False means the count was not raised, and the
// driver then relies on the thread's exit flag.
bool CTiledImageProcessor::OnWorkerFinished()
{
    // The worker's own caches go with it.
    for (TWorkerCache& known : t_workerCaches)
        known = {};
    for (CTiledImage* image : {m_viewImage, m_dataImage}) {
        if (!image)
            continue;
        if (image->Lock(CTiledImage::kImageLockTimeoutMs)) {
            image->ReleaseThreadCache();
            image->Unlock();
        }
    }
    bool counted = false;
    {
        CTimedLockGuard lock(m_lock, kLockTimeoutMs);
        if (lock.Held()) {
            ++m_finished;
            counted = true;
        }
    }
    // Sent after the count is raised and m_lock released, because the woken driver takes that lock
    // to read the count.
    SignalWorkerDone();
    return counted;
}

// For thread functions that pass over the tiles more than once. Every call moves the bar on by one
// part, so one worker makes it on behalf of the others between passes.
bool CTiledImageProcessor::ResetProgress()
{
    if (!m_progress)
        return true;
    if (!m_progress->Lock(kLockTimeoutMs))
        return false;
    {
        // m_lock is taken inside the progress lock. The other methods let go of m_lock before they
        // take the progress lock, and keeping to that order avoids a deadlock.
        CTimedLockGuard lock(m_lock, kLockTimeoutMs);
        for (Worker& w : m_workers)
            w.done = 0;
    }
    m_progress->NextPart();
    m_progress->Unlock();
    return true;
}

// Workers may repeat the call with the same number without effect. A new number keeps the current
// part and does not redraw the bar.
bool CTiledImageProcessor::SetPartCount(int parts)
{
    if (!m_progress)
        return true;
    if (!m_progress->Lock(kLockTimeoutMs))
        return false;
    if (m_progress->GetParts() != parts)
        m_progress->SetParts(parts, false);
    m_progress->Unlock();
    return true;
}

// A lock time-out also gives false, so false does not prove that the user has not cancelled.
bool CTiledImageProcessor::IsDialogCancelled()
{
    if (!m_progress)
        return false;
    if (!m_progress->Lock(kLockTimeoutMs))
        return false;
    const bool cancelled = m_progress->IsCancelled();
    m_progress->Unlock();
    return cancelled;
}
