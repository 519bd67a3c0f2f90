#pragma once
// Runs one thread function over the tiles of a view image and/or a data
// image on several worker threads, with a shared progress display,
// cancellation, a stop flag and per-worker error texts.
#include "core/TimedLock.h"
#include "platform/base/Dib.h"
#include "platform/base/PictureProgress.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class CImageTile;
class CTiledImage;
class CImageDoc;
class CImageControl;
class CImageView;

// The worker-thread procedure; its argument is the processor.
using TiledImageThreadProc = unsigned (*)(void* processor);

// The progress dialog as the processors see it; the controls subsystem's
// progress dialog implements it, so this library needs no window code.
class ITiledImageProgressTarget {
public:
    virtual ~ITiledImageProgressTarget() = default;
    // Position of the whole bar, 0 to 1.
    virtual void SetPosition(double fraction) = 0;
    // Safe on any thread; never dispatches messages.
    virtual bool IsCancelled() = 0;
    virtual bool SetStatusText(const std::string& text) = 0;
    // Dispatches up to count pending window messages (0: all); driving thread only.
    virtual void PumpMessages(int count) = 0;
};

// Turns the separate progress of the workers into one bar: each worker's
// fraction is kept, the bar shows their mean within the current part.
class CTiledImageProgressDlgProgressNotification : public plat::IProgressNotification {
public:
    static constexpr int kBarSteps = 210;

    CTiledImageProgressDlgProgressNotification(ITiledImageProgressTarget* dialog, int parts);
    ~CTiledImageProgressDlgProgressNotification() override;

    void OnProgress(double fraction) override;
    bool IsCancelled() override;
    virtual void SetPart(int part);
    virtual void Restart();
    virtual void NextPart();

    void SetParts(int parts, bool restart);
    int GetParts() const { return m_parts; }
    int GetCurrentPart() const { return m_part; }
    bool SetStatusText(const std::string& text);
    bool PumpAndCheckCancel(bool pump, int count);
    void SetThreadCount(int threads);
    bool Lock(uint64_t timeoutMs) { return m_lock.Lock(timeoutMs, 5); }
    void Unlock() { m_lock.Unlock(); }
    // Last bar position reported (0 to kBarSteps).
    int GetBarPosition() const { return m_position; }

private:
    void ReportPart(double fraction);
    void ZeroWorkers();

    ITiledImageProgressTarget* m_dialog;
    int m_parts;
    int m_part = 0;
    int m_position = -1;
    CTimedLock m_lock;
    int m_threads = 0;
    std::map<std::thread::id, double> m_workerProgress;
};

class CTiledImageProcessor {
public:
    static constexpr uint64_t kLockTimeoutMs = 5000;

    explicit CTiledImageProcessor(TiledImageThreadProc threadProc);
    virtual ~CTiledImageProcessor();
    CTiledImageProcessor(const CTiledImageProcessor&) = delete;
    CTiledImageProcessor& operator=(const CTiledImageProcessor&) = delete;

    virtual void Reset();

    bool Run(CTiledImage* viewImage, CTiledImage* dataImage, void* context,
             CTiledImageProgressDlgProgressNotification* progress, int requestedThreads);
    const std::string& GetErrorText() const { return m_errorText; }
    // Whether the finished run ended by cancellation (IsDialogCancelled asks the progress while it runs).
    bool IsCancelled() const { return m_cancelled; }
    bool GetResult() const { return m_result; }

    // The number of workers a run starts.
    static int ComputeThreadCount(int requested, int processors, int tiles);
    // 0 uses the machine's processor count.
    void SetProcessorCount(int processors) { m_processorOverride = processors; }
    // For workers that change every tile they take and never need a change
    // undone: their tiles are changed where the image keeps them in memory,
    // with no copy in and no write back out. A tile put back without being
    // written, or left when a worker stops early, keeps what was done to it.
    // A worker that only reads the data image takes its tiles from a cache
    // (dataInPlace false): a tile once kept stays in memory until its file
    // closes, which costs memory and saves the reader little.
    void SetTilesInPlace(bool inPlace, bool dataInPlace = true)
    {
        m_inPlace = inPlace;
        m_dataInPlace = inPlace && dataInPlace;
    }
    int GetThreadCount() const { return m_threadCount; }

    // Worker side; each identifies the worker by the calling thread.
    CTiledImage* GetViewImage() const { return m_viewImage; }
    CTiledImage* GetDataImage() const { return m_dataImage; }
    void* GetContext() const { return m_context; }
    CTiledImageProgressDlgProgressNotification* GetProgress() const { return m_progress; }
    int GetTileCount() const { return m_tileCount; }
    int GetFirstTileIndex();
    int GetNextTileIndex(int index) const;
    bool GetTiles(int index, CImageTile** viewTile, plat::Dib** viewBitmap, CImageTile** dataTile,
                  plat::Dib** dataBitmap, plat::DibRect* rect, int* width, int* height,
                  std::string* errorText);
    bool PutTiles(int index, CImageTile* viewTile, bool writeBackView, CImageTile* dataTile,
                  bool writeBackData, std::string* errorText);
    bool SetProgressText(const std::string& text);
    bool OnTileDone(bool* cancel);
    // Called for every row by most workers: what needs no report returns at once.
    bool ReportTileProgress(int step, int steps, bool onlyEveryNth, bool* cancel)
    {
        if (!m_progress || (onlyEveryNth && step % m_progressStep != 0))
            return true;
        return ReportProgressNow(step, steps, cancel);
    }
    bool ShouldContinue();
    bool Stop();
    bool SetWorkerError(const std::string& text);
    bool OnWorkerFinished();
    bool ResetProgress();
    bool SetPartCount(int parts);
    bool IsDialogCancelled();

private:
    struct Worker {
        int firstIndex = 0;
        int quota = 0;
        int done = 0;
        std::string error;
    };
    // The calling worker's number, -1 for a thread that is no worker.
    int FindWorker();
    bool ReportProgressNow(int step, int steps, bool* cancel);
    CImageTile* AcquireTile(CTiledImage* image, int index, bool* imageFailed);
    // A tile of the image in place when the run works so and the image can keep it, else from the cache.
    CImageTile* TakeTile(CTiledImage* image, bool inPlace, int index, bool* imageFailed);
    bool ReleaseTile(CTiledImage* image, CImageTile* tile, bool writeBack);
    void WaitForWorkers(int started);
    // Wakes the driving thread: a worker finished or its thread ended.
    void SignalWorkerDone();

    bool m_result = false;
    bool m_cancelled = false;
    TiledImageThreadProc m_threadProc;
    CTiledImage* m_viewImage = nullptr;
    CTiledImage* m_dataImage = nullptr;
    void* m_context = nullptr;
    CTiledImageProgressDlgProgressNotification* m_progress = nullptr;
    int m_tileCount = 0;
    int m_progressStep = 1;
    std::string m_errorText;
    int m_threadCount = 0;
    uint64_t m_run = 0;
    CTimedLock m_lock;
    std::map<std::thread::id, int> m_workerOf;
    std::vector<Worker> m_workers;
    int m_finished = 0;
    // Cleared by Stop even when the lock cannot be had, so a stop is never lost.
    std::atomic<bool> m_continue{false};
    std::vector<std::thread> m_threads;
    std::unique_ptr<std::atomic<bool>[]> m_exited;
    std::mutex m_doneMutex;
    std::condition_variable m_doneSignal;
    uint64_t m_doneSignals = 0;
    int m_processorOverride = 0;
    bool m_inPlace = false;
    bool m_dataInPlace = false;
};

// A processor that also knows the image document and the image control it works for.
class COstrelTiledImageProcessor : public CTiledImageProcessor {
public:
    explicit COstrelTiledImageProcessor(TiledImageThreadProc threadProc) : CTiledImageProcessor(threadProc) {}
    void SetDocument(CImageDoc* document) { m_document = document; }
    // The view whose image control holds the view and data images.
    void SetImageControl(CImageView* view) { m_view = view; }
    // What the flag means is the concrete processor's: the masks take it as
    // "replace existing", blending over the data pixel rather than the view's.
    void SetFlag(bool flag) { m_flag = flag; }
    CImageDoc* GetDocument() const { return m_document; }
    CImageView* GetImageView() const { return m_view; }
    bool GetFlag() const { return m_flag; }

private:
    CImageDoc* m_document = nullptr;
    CImageView* m_view = nullptr;
    bool m_flag = false;
};
