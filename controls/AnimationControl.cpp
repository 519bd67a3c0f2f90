#include "controls/AnimationControl.h"

#include "controls/AnimationCopies.h"
#include "controls/Symbols.h"
#include "core/DateTime.h"
#include "core/Path.h"
#include "documents/AreaAverage.h"
#include "platform/base/FileReplacement.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Format.h"
#include "platform/base/PictureProgress.h"
#include "platform/base/TimeFormat.h"
#include "platform/base/WorkBeside.h"
#include "platform/gui/CanvasPainter.h"
#include "platform/gui/TimerQueue.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <system_error>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint64_t kLockMs = 5000;

// The control's timed lock for one scope. While an open decodes or writes a frame on another
// thread, the events its progress serves on the window's thread (which holds the lock) do not
// enter the control: what that thread works on is not read or changed under it.
class ScopedLock {
public:
    explicit ScopedLock(CAnimationControl& control) : m_control(control), m_held(control.Lock(kLockMs))
    {
        if (m_held && control.IsBusy()) {
            control.Unlock();
            m_held = false;
        }
    }
    ~ScopedLock()
    {
        if (m_held)
            m_control.Unlock();
    }
    explicit operator bool() const { return m_held; }

private:
    CCustomControl& m_control;
    bool m_held;
};

QColor ToQColor(plat::COLORREF c)
{
    return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}

std::string WithExtension(const std::string& path, const std::string& extension)
{
    std::filesystem::path p(path);
    p.replace_extension(extension);
    return p.string();
}

// Gives a file a new name unless that name is taken: a plain rename would replace the file.
bool RenameUnlessTaken(const std::string& from, const std::string& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the flag: a hard link is never made over a name either.
    if (::link(from.c_str(), to.c_str()) != 0)
        return false;
    ::unlink(from.c_str());
    return true;
}

// A new frame copy of the folder. The temporary names know only the ".tmp" files there, so a
// name freed when an earlier copy took its ".afd" name comes back: that copy (of this player,
// of another window's, or this open's working copy) must keep its file. Names whose frame copy
// exists are held until a free one is found, so that they are not made again.
std::string MakeFrameCopy(const std::string& folder)
{
    std::vector<std::string> held;
    std::string result;
    for (int tries = 0; tries < 64; ++tries) {
        std::string made;
        if (!MakeTempFileName(folder, "BAC", made) || made.empty())
            break;
        const std::string renamed = WithExtension(made, ".afd");
        if (RenameUnlessTaken(made, renamed)) {
            result = renamed;
            break;
        }
        if (errno != EEXIST) {
            result = made;
            break;
        }
        held.push_back(made);
    }
    for (const std::string& name : held)
        ::unlink(name.c_str());
    return result;
}

// Bytes the folder can still take; unknown counts as enough.
uint64_t FreeBytes(const std::string& folder)
{
    struct statvfs v {};
    if (::statvfs(folder.c_str(), &v) != 0)
        return UINT64_MAX;
    return uint64_t(v.f_bavail) * uint64_t(v.f_frsize);
}

// Copies the first bytes of the open frame data file into target as its plan says, holes as
// holes, with progress and Cancel; false with the reason (the caller removes the target). A copy
// that wrote more pages than its plan counted is no copy.
bool CopyFrameBytes(int from, const std::string& target, const CAnimationByteCopyPlan& plan,
                    plat::IProgressNotification* progress, std::string& reason)
{
    const int64_t bytes = plan.bytes;
    int64_t pages = 0, lastPage = -1;
    struct Descriptor {
        int fd;
        ~Descriptor()
        {
            if (fd >= 0)
                ::close(fd);
        }
    };
    Descriptor out{::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC)};
    if (from < 0 || out.fd < 0) {
        reason = std::strerror(errno);
        return false;
    }
    std::vector<char> buffer(size_t(1) << 20);
    int64_t at = 0;
    while (at < bytes) {
        off_t data = ::lseek(from, off_t(at), SEEK_DATA);
        if (data < 0 && errno == ENXIO)
            break; // nothing but a hole up to the end
        if (data < 0)
            data = off_t(at); // no hole finding here: every byte is copied
        if (data >= bytes)
            break;
        off_t hole = ::lseek(from, data, SEEK_HOLE);
        const int64_t end = hole < 0 ? bytes : std::min<int64_t>(hole, bytes);
        for (int64_t p = data; p < end;) {
            const ssize_t n = ::pread(from, buffer.data(),
                                      size_t(std::min<int64_t>(int64_t(buffer.size()), end - p)), off_t(p));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                reason = n < 0 ? std::strerror(errno) : "the file was cut short while it was copied";
                return false;
            }
            // The copy is a new file: pages of zeros (black frames) are left holes in it too.
            const auto pageEnd = [&](ssize_t i) {
                return std::min<ssize_t>(n, ssize_t((p + i) / 4096 * 4096 + 4096 - p));
            };
            const auto zeros = [&](ssize_t i, ssize_t j) {
                return buffer[size_t(i)] == 0 &&
                       std::memcmp(buffer.data() + i, buffer.data() + i + 1, size_t(j - i - 1)) == 0;
            };
            for (ssize_t done = 0; done < n;) {
                if (zeros(done, pageEnd(done))) {
                    done = pageEnd(done);
                    continue;
                }
                ssize_t last = pageEnd(done);
                while (last < n && !zeros(last, pageEnd(last)))
                    last = pageEnd(last);
                while (done < last) {
                    const ssize_t w =
                        ::pwrite(out.fd, buffer.data() + done, size_t(last - done), off_t(p + done));
                    if (w < 0 && errno == EINTR)
                        continue;
                    if (w <= 0) {
                        reason = w < 0 ? std::strerror(errno) : "nothing could be written";
                        return false;
                    }
                    const int64_t first = std::max((p + done) / 4096, lastPage + 1);
                    lastPage = (p + done + w - 1) / 4096;
                    pages += std::max<int64_t>(0, lastPage - first + 1);
                    done += w;
                }
            }
            p += n;
            if (progress) {
                progress->OnProgress(double(p) / double(bytes));
                if (progress->IsCancelled()) {
                    reason = "Cancelled";
                    return false;
                }
            }
        }
        at = end;
    }
    if (::ftruncate(out.fd, off_t(bytes)) != 0 || ::close(out.fd) != 0) {
        out.fd = -1;
        reason = std::strerror(errno);
        return false;
    }
    out.fd = -1;
    if (plan.keepsHoles && std::min(pages * 4096, bytes) > plan.takes) {
        reason = plat::Format("the copy wrote %lld bytes of pages; its plan %lld", (long long)(pages * 4096),
                              (long long)plan.takes);
        return false;
    }
    return true;
}

// Copies the file byte for byte into target by the plan of that copy, after asking its folder
// for the room the plan takes; false with the reason.
bool CopyPlannedBytes(int from, int64_t bytes, const std::string& target,
                      plat::IProgressNotification* progress, std::string& reason)
{
    const std::string folder = std::filesystem::path(target).parent_path().string();
    const CAnimationByteCopyPlan plan = PlanByteCopy(from, bytes, FolderKeepsHoles(folder), 0);
    const uint64_t room = FreeBytes(folder);
    if (uint64_t(plan.takes) > room) {
        reason = plat::Format("%s: the folder \"%s\" has %llu bytes free; the copy \"%s\" needs %lld.",
                              std::strerror(ENOSPC), folder.c_str(), (unsigned long long)room, target.c_str(),
                              (long long)plan.takes);
        return false;
    }
    return CopyFrameBytes(from, target, plan, progress, reason);
}

// What no one watches: work given no progress still leaves the window's thread, which then only
// waits for it.
class UnwatchedProgress : public plat::IProgressNotification {
public:
    void OnProgress(double) override {}
};

// Passes on the reports of work that reports for each of millions of records only as often as
// the window can show them: each report passed waits for the window's thread. A report is passed
// when it moves the progress by a thousandth or 20 ms after the last one passed; a question
// whether the work is cancelled, after a report passed or 10 ms after the last one passed.
class ThinnedProgress : public plat::IProgressNotification {
public:
    explicit ThinnedProgress(plat::IProgressNotification* whole) : m_whole(whole) {}
    void OnProgress(double fraction) override
    {
        const int permille = int(std::clamp(fraction, 0.0, 1.0) * 1000);
        const auto now = std::chrono::steady_clock::now();
        if (permille == m_permille && now - m_reported < std::chrono::milliseconds(20))
            return;
        m_permille = permille;
        m_reported = now;
        m_ask = true;
        m_whole->OnProgress(fraction);
    }
    bool IsCancelled() override
    {
        const auto now = std::chrono::steady_clock::now();
        if (m_cancelled || (!m_ask && now - m_asked < std::chrono::milliseconds(10)))
            return m_cancelled;
        m_ask = false;
        m_asked = now;
        m_cancelled = m_whole->IsCancelled();
        return m_cancelled;
    }

private:
    plat::IProgressNotification* m_whole;
    int m_permille = -1;
    bool m_cancelled = false, m_ask = true;
    std::chrono::steady_clock::time_point m_reported{}, m_asked{};
};

// Runs work that grows with the animation beside the window's thread (see plat::RunBeside), also
// for a caller that gives no progress; the control is busy meanwhile.
void Beside(plat::IProgressNotification* progress, std::atomic<bool>& busy,
            const std::function<void(plat::IProgressNotification*)>& work)
{
    UnwatchedProgress unwatched;
    plat::RunBeside(progress ? progress : &unwatched, &busy, [&](plat::IProgressNotification* relayed) {
        ThinnedProgress thinned(relayed);
        work(&thinned);
    });
}

std::string NoRoomText(const std::string& folder, uint64_t room, const std::string& path, uint64_t needed)
{
    return plat::Format("The temporary folder \"%s\" has %llu bytes free; the animation \"%s\" needs %llu.",
                        folder.c_str(), (unsigned long long)room, path.c_str(), (unsigned long long)needed);
}

// Frames of at least this many bytes are decoded and written beside the window's thread.
constexpr uint64_t kServedStepBytes = uint64_t(16) << 20;

std::function<void()> g_stepHook;
std::function<void()> g_editHook;
std::function<void(const std::string&)> g_savedHook;
std::function<void(int)> g_readHook;
std::function<void()> g_checkedHook;
std::function<void()> g_copiesOpenHook;
std::function<void()> g_removeHook;

// Runs the steps of an open (making the frame buffer, a frame's decode, its write). A step of a
// large frame runs on a thread of its own while the calling thread, the window's, reports
// progress all along: the window's events and Cancel are served however long the step takes. A
// Cancel ends the work after the step it came in; no later step is run. Without progress, and
// for small frames, every step runs here.
class ServedSteps {
public:
    ServedSteps(plat::IProgressNotification* progress, std::atomic<bool>& busy)
        : m_progress(progress), m_busy(busy)
    {
    }
    bool WasCancelled() const { return m_cancelled; }

    bool Run(bool large, double fraction, const std::function<bool()>& step)
    {
        if (m_cancelled)
            return false;
        std::mutex mutex;
        std::condition_variable ended;
        bool finished = false, result = false;
        std::exception_ptr thrown;
        std::thread beside;
        if (large && m_progress) {
            m_busy = true;
            try {
                beside = std::thread([&] {
                    bool done = false;
                    std::exception_ptr failure;
                    try {
                        if (g_stepHook)
                            g_stepHook();
                        done = step();
                    } catch (...) {
                        failure = std::current_exception();
                    }
                    std::lock_guard<std::mutex> hold(mutex);
                    result = done;
                    thrown = failure;
                    finished = true;
                    ended.notify_one();
                });
            } catch (const std::system_error&) {
                m_busy = false; // no thread to be had: the step runs here
            }
        }
        if (!beside.joinable()) {
            if (large && g_stepHook)
                g_stepHook();
            return step();
        }
        {
            // The step ends before anything it uses can go, whatever the progress does.
            struct Joined {
                std::thread& thread;
                std::atomic<bool>& busy;
                ~Joined()
                {
                    thread.join();
                    busy = false;
                }
            } joined{beside, m_busy};
            std::unique_lock<std::mutex> hold(mutex);
            while (!finished) {
                hold.unlock();
                m_progress->OnProgress(fraction);
                if (m_progress->IsCancelled())
                    m_cancelled = true;
                hold.lock();
                ended.wait_for(hold, std::chrono::milliseconds(20), [&] { return finished; });
            }
        }
        if (thrown)
            std::rethrow_exception(thrown);
        return result;
    }

private:
    plat::IProgressNotification* m_progress;
    std::atomic<bool>& m_busy;
    bool m_cancelled = false;
};

bool IsMovie(const std::string& path)
{
    std::string ext = std::filesystem::path(path).extension().string();
    for (char& c : ext)
        c = char(std::tolower(uint8_t(c)));
    return ext == ".mov";
}

// The frame's pixels that show in the client when the frame is drawn to its rectangle, and the
// size of their display copy: the shown size, or the pixels themselves where they are magnified.
void ShownArea(const plat::DibRect& frame, const plat::DibRect& client, int imageWidth, int imageHeight,
               plat::DibRect& area, plat::DibPoint& size)
{
    area = {};
    size = {};
    const int64_t fw = frame.Width(), fh = frame.Height();
    const int64_t left = std::max(client.left, frame.left), top = std::max(client.top, frame.top);
    const int64_t right = std::min(client.right, frame.right), bottom = std::min(client.bottom, frame.bottom);
    if (fw <= 0 || fh <= 0 || imageWidth <= 0 || imageHeight <= 0 || left >= right || top >= bottom)
        return;
    const auto first = [](int64_t at, int64_t origin, int64_t shown, int64_t pixels) {
        return int((at - origin) * pixels / shown);
    };
    const auto after = [](int64_t at, int64_t origin, int64_t shown, int64_t pixels) {
        return int(std::min<int64_t>(pixels, ((at - origin) * pixels + shown - 1) / shown));
    };
    area.left = first(left, frame.left, fw, imageWidth);
    area.right = std::max(area.left + 1, after(right, frame.left, fw, imageWidth));
    area.top = first(top, frame.top, fh, imageHeight);
    area.bottom = std::max(area.top + 1, after(bottom, frame.top, fh, imageHeight));
    size = {int(std::min<int64_t>(right - left, area.Width())),
            int(std::min<int64_t>(bottom - top, area.Height()))};
}

} // namespace

// The reader thread's descriptor of a playback copy: a file description of its own, so that its
// reads move no position of the control's, and whose file stays readable after the copy is closed.
struct CAnimationControl::Reader {
    int fd = -1;
    dev_t device = 0;
    ino_t inode = 0;
    ~Reader()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// The thread that reads the frames asked and makes their display copies. The window's thread
// and the playback thread only leave a request here and take a copy made, each under the
// mutex for a moment: nothing waits on a read. It holds the one frame buffer of the player.
struct CAnimationControl::Loader {
    struct Request {
        uint64_t serial = 0;
        int index = -1;
        std::shared_ptr<Reader> reader;
        bool hasRecord = false, storesPixels = false;
        CAnimationData record;
        CAnimationTrailer format; // without its records
        int64_t dataStart = 0, dataEnd = 0;
        plat::DibRect area;
        plat::DibPoint size;
    };
    struct Made {
        uint64_t serial = 0;
        int index = -1;
        plat::Dib copy;
        plat::DibRect area;
        plat::DibPoint image;
    };
    // What the buffer holds: the block of a record of a reader's file, or black.
    struct Held {
        // Kept, so that no other reader takes its address while the buffer holds its frame.
        std::shared_ptr<Reader> reader;
        CAnimationData record;
        bool black = false;
        bool operator==(const Held&) const = default;
    };

    std::mutex mutex;
    std::condition_variable changed;
    CAnimationControl* control = nullptr; // cleared by the control's destructor
    bool running = false, quit = false, working = false, dropBuffer = false;
    std::optional<Request> pending;
    std::optional<Made> made;
    std::unique_ptr<CAnimationFrame> buffer;
    Held held;
    // Frames to free: the pages of a gibibyte frame take a while to give back, which is not the
    // window's thread's to spend.
    std::vector<std::unique_ptr<CAnimationFrame>> discarded;

    // Starts the thread unless it runs (under the mutex); false when there is none to be had.
    static bool Start(const std::shared_ptr<Loader>& self)
    {
        if (self->running)
            return true;
        try {
            std::thread([self] { Run(self); }).detach();
            self->running = true;
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    }

    // Leaves the request, replacing one not yet begun; starts the thread the first time.
    static void Ask(const std::shared_ptr<Loader>& self, Request request)
    {
        std::lock_guard<std::mutex> hold(self->mutex);
        self->pending = std::move(request);
        if (!Start(self)) {
            self->pending.reset(); // no thread to be had: nothing is read
            return;
        }
        self->changed.notify_all();
    }

    // Has the thread free the frame (here when there is no thread).
    static void Dispose(const std::shared_ptr<Loader>& self, std::unique_ptr<CAnimationFrame> frame)
    {
        if (!frame)
            return;
        std::unique_lock<std::mutex> hold(self->mutex);
        if (!Start(self)) {
            hold.unlock();
            frame.reset();
            return;
        }
        self->discarded.push_back(std::move(frame));
        self->changed.notify_all();
    }

    // The buffer is given up at once, or after the read under way.
    static void Drop(const std::shared_ptr<Loader>& self)
    {
        std::unique_ptr<CAnimationFrame> freed;
        {
            std::lock_guard<std::mutex> hold(self->mutex);
            self->pending.reset();
            self->made.reset();
            if (self->working)
                self->dropBuffer = true;
            else {
                freed = std::move(self->buffer);
                self->held = {};
            }
        }
        Dispose(self, std::move(freed));
    }

    // A buffer that holds the given frame already (an open's last read) becomes the buffer,
    // unless a read is under way; else it is freed.
    static void Give(const std::shared_ptr<Loader>& self, std::unique_ptr<CAnimationFrame> frame,
                     const Held& holds)
    {
        {
            std::lock_guard<std::mutex> hold(self->mutex);
            if (!self->working && !self->buffer && frame && frame->IsValid()) {
                self->buffer = std::move(frame);
                self->held = holds;
            }
        }
        Dispose(self, std::move(frame));
    }

    static void Run(const std::shared_ptr<Loader>& self)
    {
        std::unique_lock<std::mutex> hold(self->mutex);
        for (;;) {
            self->changed.wait(hold, [&] { return self->quit || self->pending || !self->discarded.empty(); });
            if (!self->discarded.empty()) {
                std::vector<std::unique_ptr<CAnimationFrame>> freed;
                freed.swap(self->discarded);
                hold.unlock();
                freed.clear();
                hold.lock();
                continue;
            }
            if (self->quit)
                break;
            Request request = std::move(*self->pending);
            self->pending.reset();
            self->working = true;
            std::unique_ptr<CAnimationFrame> frame = std::move(self->buffer);
            Held held = self->held;
            hold.unlock();
            Made result = Make(request, frame, held);
            hold.lock();
            self->working = false;
            if (self->dropBuffer || self->quit) {
                self->discarded.push_back(std::move(frame));
                held = {};
                self->dropBuffer = false;
            }
            self->buffer = std::move(frame);
            self->held = held;
            self->made = std::move(result);
            if (self->control)
                QMetaObject::invokeMethod(self->control, "AdoptShownFrame", Qt::QueuedConnection);
            self->changed.notify_all();
        }
        self->running = false;
    }

    static Made Make(const Request& request, std::unique_ptr<CAnimationFrame>& frame, Held& held)
    {
        Made result;
        result.serial = request.serial;
        result.index = request.index;
        result.area = request.area;
        result.image = {request.format.width, request.format.height};
        if (!frame || !frame->IsValid() || frame->GetWidth() != request.format.width ||
            frame->GetHeight() != request.format.height ||
            frame->GetBitsPerPixel() != request.format.bitsPerPixel) {
            frame.reset();
            held = {};
            auto made = std::make_unique<CAnimationFrame>();
            if (!made->CreateToReadInto(request.format))
                return result;
            frame = std::move(made);
        }
        const Held wanted{request.reader, request.record, !request.storesPixels};
        if (!(held == wanted)) {
            std::string error;
            bool read = false;
            if (request.storesPixels && request.reader && request.hasRecord && g_readHook)
                g_readHook(request.index);
            if (request.storesPixels && request.reader && request.hasRecord)
                read = CAnimationFrameFile::ReadFrameBlock(request.reader->fd, request.record,
                                                           request.dataStart, request.dataEnd, *frame, error);
            else {
                frame->SetTime(request.record.time, request.record.timeOffset);
                frame->SetId(request.record.id);
            }
            // A frame kept without its pixels is shown black, filled unless the buffer is black
            // already, so that a run of such frames plays at the pace of the others; so is one
            // that cannot be read, and it is read again when asked again.
            if (read)
                held = wanted;
            else if (held.black && !request.storesPixels)
                held = wanted;
            else if (frame->FillBlack())
                held = request.storesPixels ? Held{nullptr, {}, true} : wanted;
            else
                held = {};
        }
        try {
            // Every pixel of the area counts: sampled points would alias one-pixel detail.
            result.copy = AreaAverageCopy(frame->GetBitmap(), request.area, request.size.x, request.size.y);
        } catch (const std::exception&) {
            result.copy.Clear(); // no room for the copy: the frame before stays shown
        }
        return result;
    }
};

// Lets a timer callback reach the control only while it exists: the destructor clears the
// pointer under the mutex, so a callback that is running finishes first and a later one finds none.
struct CAnimationControl::Gate {
    std::mutex mutex;
    CAnimationControl* control = nullptr;
};

CAnimationControl::CAnimationControl(QWidget* parent)
    : CCustomControl(parent), m_gate(std::make_shared<Gate>())
{
    m_gate->control = this;
    m_loader = std::make_shared<Loader>();
    m_loader->control = this;
    m_loopPauseTimer.setSingleShot(true);
    connect(&m_loopPauseTimer, &QTimer::timeout, this, [this] { OnLoopPauseTimer(); });
}

CAnimationControl::~CAnimationControl()
{
    {
        std::lock_guard<std::mutex> hold(m_gate->mutex);
        m_gate->control = nullptr;
    }
    DeleteTimer();
    Close(false);
    // A read under way is not waited for: it ends into the loader alone.
    std::lock_guard<std::mutex> hold(m_loader->mutex);
    m_loader->control = nullptr;
    m_loader->quit = true;
    m_loader->pending.reset();
    m_loader->changed.notify_all();
}

bool CAnimationControl::FreeResources()
{
    Close(true);
    return CCustomControl::FreeResources();
}

void CAnimationControl::SetWorkFolder(const std::string& folder)
{
    if (!folder.empty())
        m_workFolder = folder;
    else if (m_workFolder.empty())
        GetTempFolder(m_workFolder);
}

bool CAnimationControl::InitialiseWithFolder(const std::string& workFolder)
{
    SetWorkFolder(workFolder);
    return Initialise();
}

// ---------------------------------------------------------------------------
// Files

void CAnimationControl::SetEditHookForTests(std::function<void()> hook)
{
    g_editHook = std::move(hook);
}

void CAnimationControl::SetStepHookForTests(std::function<void()> hook)
{
    g_stepHook = std::move(hook);
}

void CAnimationControl::SetSavedHookForTests(std::function<void(const std::string&)> hook)
{
    g_savedHook = std::move(hook);
}

void CAnimationControl::SetReadHookForTests(std::function<void(int)> hook)
{
    g_readHook = std::move(hook);
}

void CAnimationControl::SetCheckedHookForTests(std::function<void()> hook)
{
    g_checkedHook = std::move(hook);
}

void CAnimationControl::SetCopiesOpenHookForTests(std::function<void()> hook)
{
    g_copiesOpenHook = std::move(hook);
}

void CAnimationControl::SetRemoveHookForTests(std::function<void()> hook)
{
    g_removeHook = std::move(hook);
}

bool CAnimationControl::Open(const std::string& path, bool allowReuse, bool editable,
                             plat::IProgressNotification* progress, bool repaint)
{
    // Not from the events of this control's own open.
    if (m_busy)
        return false;
    m_openError.clear();
    m_unreadableReason.clear();
    m_openRefused = false;
    // The copies this open makes: a failed open leaves none behind.
    std::string sourceName, playbackName;
    bool reuse = false;
    if (allowReuse && editable == m_editable && plat::SameFile(path, m_attachedPath)) {
        ScopedLock lock(*this);
        if (lock && m_playback.IsOpen())
            Beside(progress, m_busy, [&](plat::IProgressNotification*) {
                CAnimationFrameFile scratch;
                reuse = scratch.Open(path, false) && scratch.HasSameIndex(m_playback);
            });
    }
    // A reopen sets what is open aside, closed with its indexes as they stand, until the new
    // copies are whole: a failure or a Cancel brings it back as it was.
    struct Kept {
        bool active = false;
        std::string working, playback, attached;
        bool editable = false;
        int current = 0, first = -1, last = -1;
        plat::DibRect frameRect;
        double aspect = 0;
    } kept;
    if (!reuse && m_keepOnFailure && HasAnimation()) {
        Stop();
        ScopedLock lock(*this);
        if (lock) {
            kept = {true,
                    m_working.IsOpen() ? m_working.GetPathName() : std::string(),
                    m_playback.GetPathName(),
                    m_attachedPath,
                    m_editable,
                    m_current,
                    m_first,
                    m_last,
                    m_frameRect,
                    m_aspect};
            // Their indexes are written as they stand: as long as the animation is.
            Beside(progress, m_busy, [&](plat::IProgressNotification*) {
                if (m_working.IsOpen())
                    m_working.Close(true);
                m_playback.Close(true);
            });
            m_attachedPath.clear();
            m_frameRect = {};
            m_editable = false;
        }
    }
    if (!reuse && !kept.active)
        Close(repaint, progress);
    bool ok = false;
    // The frame the copy's buffer holds once the copy is made: the reader thread takes it as the
    // frame shown first rather than read it again.
    int inBuffer = -1;
    std::unique_ptr<CAnimationFrame> buffer = std::make_unique<CAnimationFrame>();
    // The reader thread's buffer is let go first: an animation holds one frame in memory.
    Loader::Drop(m_loader);
    int width = 0, height = 0;
    {
        ScopedLock lock(*this);
        if (lock && IsActive() && !path.empty()) {
            bool asMovie = false;
            bool keepsHoles = true;
            if (reuse) {
                sourceName = m_working.GetPathName();
                m_working.Close(false);
                playbackName = m_playback.GetPathName();
            } else {
                // In this process's own folder of the work folder, which a later start can tell
                // from a running session's once this process has ended without removing it.
                if (m_copyWorkFolder.empty()) {
                    m_copyFolder = animcopies::Acquire(m_workFolder);
                    if (!m_copyFolder.empty())
                        m_copyWorkFolder = m_workFolder;
                }
                if (editable)
                    sourceName = MakeFrameCopy(m_copyFolder);
                playbackName = MakeFrameCopy(m_copyFolder);
                if (IsMovie(path) && !playbackName.empty()) {
                    // The import fills the playback copy itself; the working copy gets the
                    // compressed frames when the animation is editable.
                    // It reads and decodes the movie beside the window's thread, as the copies
                    // of a frame file are made.
                    CAnimationFrameFile& into = editable ? m_working : m_playback;
                    bool done = false;
                    // The import's copies are then opened (their indexes read and checked) there too.
                    bool opened = false;
                    Beside(progress, m_busy, [&](plat::IProgressNotification* relayed) {
                        plat::PartProgress importing(relayed, 0, 0.9), opening(relayed, 0.9, 0.1);
                        done = editable ? into.ImportQuickTimeMovie(path, sourceName, playbackName, true, 0,
                                                                    &importing)
                                        : into.ImportQuickTimeMovie(path, "", playbackName, false,
                                                                    m_firstFrameOnly ? 1 : 0, &importing);
                        if (done) {
                            if (!editable)
                                m_playback.Close(true);
                            if (g_copiesOpenHook)
                                g_copiesOpenHook();
                            opened = m_playback.Open(playbackName, true, &opening);
                        }
                    });
                    // A movie that could not be imported is no frame data file either: the open
                    // says the import's reason. A Cancel while the copies are opened is the user's
                    // no as much as one in the import: importing again would not ask.
                    asMovie = true;
                    const bool cancelled = progress && progress->IsCancelled();
                    if (!done || (!opened && cancelled)) {
                        m_openError = cancelled ? std::string("Cancelled") : into.GetError();
                        m_openRefused = true;
                    } else if (!opened) {
                        m_openError = m_playback.GetError();
                        m_openRefused = m_playback.WasRefused();
                    }
                }
            }
            // What the open reads, decodes and writes runs beside the window's thread, which
            // serves the progress (and its Cancel) meanwhile; a reuse only brings the copies up
            // to date.
            const auto copyFrames = [&](plat::IProgressNotification* progress, std::atomic<bool>& stepsBusy) {
                // The file is checked (its index, its length, the room both copies take) before
                // a byte is written, and what is copied is read from the descriptor those checks
                // read: a file put at the name meanwhile is never the one copied. Read-only, the
                // checked file is the working copy.
                CAnimationFrameFile checked;
                CAnimationFrameFile& given = editable ? checked : m_working;
                // The frames whose blocks the walk found not to give them back: the copy does
                // not read them again (records that share one such block would read it each).
                std::vector<bool> undecodable;
                CAnimationCopyRequest request;
                CAnimationCopyPlan playbackPlan;
                plat::PartProgress checking(progress, 0, 0);
                bool copied = given.Open(path, false, &checking);
                if (!copied) {
                    m_openError = given.GetError();
                    m_openRefused = given.WasRefused();
                } else {
                    int n = given.GetFrameCount();
                    if (m_firstFrameOnly && !editable)
                        n = std::min(n, 1);
                    // Both copies are planned before a byte is written: the working copy is the
                    // file, the playback copy a record for each frame and the pixels of each frame
                    // whose block decodes (a raw frame kept as a hole stays one). The room asked
                    // and every refusal are the plans' totals. The blocks are walked, not decoded,
                    // with progress; a Cancel ends the walk and is met by the copy.
                    const int64_t frameBytes =
                        AnimationFrameBytes(given.GetWidth(), given.GetHeight(), given.GetBitsPerPixel());
                    keepsHoles = FolderKeepsHoles(m_workFolder);
                    undecodable.assign(size_t(n), false);
                    // A block that several records name is walked once.
                    std::map<std::tuple<int64_t, int32_t, int32_t>, bool> walked;
                    for (int i = 0; i < n && !reuse && !checking.IsCancelled(); ++i) {
                        CAnimationData d;
                        given.GetFrameRecord(i, d);
                        const auto block = std::make_tuple(d.offset, d.size, d.compression);
                        if (const auto at = walked.find(block); at != walked.end()) {
                            undecodable[size_t(i)] = at->second;
                            continue;
                        }
                        plat::PartProgress step(&checking, double(i) / n, 1.0 / n);
                        undecodable[size_t(i)] = !given.Decodes(i, &step);
                        if (!checking.IsCancelled())
                            walked.emplace(block, undecodable[size_t(i)]);
                        if (undecodable[size_t(i)] && !checking.IsCancelled() && m_unreadableReason.empty()) {
                            const std::string why = given.WhyNoFrame(i);
                            m_unreadableReason = plat::Format(
                                "Frame %d cannot be read: %s", i + 1,
                                why.empty() ? "its block does not give back the frame's bytes" : why.c_str());
                        }
                    }
                    const CAnimationByteCopyPlan workingPlan =
                        PlanByteCopy(given.GetDescriptor(), given.GetIndexEnd(), keepsHoles, frameBytes);
                    for (int i = 0; i < n; ++i)
                        request.frames.push_back(i);
                    request.noPixelsForUnreadable = true;
                    request.undecodable = undecodable;
                    request.keepsHoles = keepsHoles;
                    if (!reuse)
                        m_playbackPlan = playbackPlan = CAnimationFrameFile().PlanCopy(given, request);
                    const uint64_t needed =
                        uint64_t(editable ? workingPlan.takes : 0) + uint64_t(reuse ? 0 : playbackPlan.takes);
                    const uint64_t room = FreeBytes(m_workFolder);
                    // Each copy keeps the file's pages: holes between its stored bytes that are
                    // smaller than a page would make each copy larger than the file.
                    if (!workingPlan.refusal.empty()) {
                        m_openError = plat::Format("The animation \"%s\" stores %llu bytes between holes "
                                                   "smaller than a page; each copy of it would take %llu.",
                                                   path.c_str(), (unsigned long long)workingPlan.stored,
                                                   (unsigned long long)workingPlan.takes);
                        m_openRefused = true;
                        copied = false;
                    } else if (!playbackPlan.refusal.empty()) {
                        m_openError = playbackPlan.refusal;
                        m_openRefused = true;
                        copied = false;
                    } else if (needed > room) {
                        m_openError = NoRoomText(m_workFolder, room, path, needed);
                        m_openRefused = true;
                        copied = false;
                    } else {
                        if (g_checkedHook)
                            g_checkedHook();
                        if (editable) {
                            plat::PartProgress part(progress, 0, 0.45);
                            std::string reason;
                            copied =
                                CopyFrameBytes(given.GetDescriptor(), sourceName, workingPlan, &part, reason);
                            if (!copied) {
                                m_openError = "The animation \"" + path + "\" could not be copied to \"" +
                                              sourceName + "\": " + reason;
                                m_openRefused = true; // the folder, the medium or the user said no
                            }
                        }
                    }
                }
                bool working = copied && (!editable || m_working.Open(sourceName, true));
                if (copied && !working)
                    m_openError = m_working.GetError();
                // The bytes were copied after the checks: what is used is the index that was
                // checked, or nothing.
                if (working && editable && !m_working.HasIdenticalIndex(checked)) {
                    m_openError = "The animation \"" + path + "\" changed while it was being opened.";
                    m_working.Close(false);
                    working = false;
                }
                checked.Close(false);
                if (working) {
                    if (reuse)
                        SyncPlayback(progress);
                    else {
                        plat::PartProgress part(progress, editable ? 0.45 : 0, editable ? 0.45 : 0.9);
                        CAnimationFrameFile copy;
                        // No one reads the copy before it is whole: one index, written at the end.
                        bool written =
                            copy.Open(playbackName, true) && copy.RemoveAllFrames(false) &&
                            (m_working.GetFrameCount() == 0 || copy.SetFormat(m_working.GetFormat())) &&
                            copy.BeginBatch();
                        if (!written)
                            m_openError = copy.GetError();
                        // A file that was there holds more than a new one: the plan is made again
                        // from what it holds, before a frame is written.
                        if (written && copy.GetBatchEnd() != playbackPlan.start) {
                            playbackPlan = copy.PlanCopy(m_working, request);
                            if (!playbackPlan.refusal.empty()) {
                                written = false;
                                m_openError = playbackPlan.refusal;
                            }
                        }
                        // Frames are read into the display buffer, made when the first frame that
                        // may decode comes: an animation holds one frame in memory.
                        CAnimationFrame& frame = *buffer;
                        const uint64_t frameBytes = uint64_t(AnimationFrameBytes(
                            m_working.GetWidth(), m_working.GetHeight(), m_working.GetBitsPerPixel()));
                        // Room is asked again only when what was left may not take the next record.
                        uint64_t room = 0;
                        const bool large = frameBytes >= kServedStepBytes;
                        ServedSteps served(progress ? &part : nullptr, stepsBusy);
                        const size_t n = playbackPlan.records.size();
                        for (size_t k = 0; k < n && written; ++k) {
                            // The plan says which frames are read: a raw frame that lies in a hole is
                            // black and stays a hole, a frame that cannot be read plays black and
                            // writes no pixels.
                            const CAnimationPlannedRecord& planned = playbackPlan.records[k];
                            const int i = planned.source;
                            bool read = false;
                            if (planned.kind == CAnimationPlannedRecord::Kind::raw && planned.shares < 0) {
                                if (!frame.IsValid() && !served.Run(large, double(k) / n, [&] {
                                        return frame.CreateToReadInto(m_working.GetFormat());
                                    })) {
                                    written = false;
                                    m_openError = frame.GetError();
                                    break;
                                }
                                read = served.Run(large, double(k) / n,
                                                  [&] { return m_working.ReadFrame(i, frame); });
                                inBuffer = read ? i : -1;
                            }
                            if (served.WasCancelled())
                                break;
                            const uint64_t needed = uint64_t(planned.takes + playbackPlan.indexBytes);
                            if (room < needed)
                                room = FreeBytes(m_workFolder);
                            if (room < needed) {
                                written = false;
                                m_openError = NoRoomText(m_workFolder, room, path, needed);
                                m_openRefused = true;
                                break;
                            }
                            room -= uint64_t(planned.takes);
                            CAnimationData record;
                            written = m_working.GetFrameRecord(i, record);
                            if (written && read)
                                written = served.Run(large, (k + 0.5) / n, [&] {
                                    return copy.WritePlanned(playbackPlan, k, record, &frame) >= 0;
                                });
                            else if (written)
                                written = copy.WritePlanned(playbackPlan, k, record, nullptr) >= 0;
                            if (!written)
                                m_openError = copy.GetError();
                            part.OnProgress(double(k + 1) / n);
                            if (written && part.IsCancelled()) {
                                written = false;
                                m_openError = "Cancelled";
                                m_openRefused = true;
                            }
                        }
                        if (served.WasCancelled()) {
                            written = false;
                            m_openError = "Cancelled";
                            m_openRefused = true;
                        }
                        m_playbackPlan = playbackPlan;
                        if (written && (!copy.SaveIndex() || !copy.CheckPlanned(playbackPlan))) {
                            written = false;
                            m_openError = copy.GetError();
                        }
                        copy.Close(false);
                        if (written)
                            m_playback.Open(playbackName, true);
                    }
                    if (!editable)
                        m_working.Close(false);
                }
            };
            if (!asMovie && !playbackName.empty()) {
                // The steps' own threads are the work's: the control stays busy until it ends.
                std::atomic<bool> stepsBusy{false};
                Beside(progress, m_busy,
                       [&](plat::IProgressNotification* relayed) { copyFrames(relayed, stepsBusy); });
            }
            if (m_playback.IsOpen()) {
                ok = true;
                if (!reuse) {
                    width = m_playback.GetWidth();
                    height = m_playback.GetHeight();
                    // The frames are read and shown by the reader thread; the copy's buffer,
                    // when it holds the first frame, is given to it.
                    const CAnimationTrailer& format = m_playback.GetFormat();
                    const int64_t frameBytes = AnimationFrameBytes(width, height, format.bitsPerPixel);
                    const bool made = width > 0 && height > 0 && frameBytes > 0 &&
                                      frameBytes <= CAnimationFrameFile::kMaxFrameBytes;
                    if (made) {
                        m_frameRect = {0, 0, width, height};
                        m_aspect = double(width) / double(height);
                    } else {
                        m_frameRect = {};
                        m_aspect = 0;
                    }
                    m_first = 0;
                    m_last = m_playback.GetLastFrameIndex();
                    m_editable = editable;
                    m_current = 0;
                    CAnimationData first;
                    const bool holds = made && inBuffer == 0 && buffer->IsValid() &&
                                       buffer->GetWidth() == width && buffer->GetHeight() == height &&
                                       buffer->GetBitsPerPixel() == format.bitsPerPixel &&
                                       m_playback.GetFrameRecord(0, first) && m_playback.StoresPixels(0);
                    if (holds && MakeReader())
                        Loader::Give(m_loader, std::move(buffer), {m_reader, first, false});
                }
                if (ok)
                    m_attachedPath = path;
            }
        }
    }
    if (ok && !reuse) {
        for (const std::string& old : {kept.working, kept.playback}) {
            std::error_code ec;
            if (!old.empty())
                std::filesystem::remove(old, ec);
        }
        if (width > 0)
            SetFrameSize(width, height, 0, true, false);
        SetCurrentFrame(0, false, repaint);
    } else if (!ok) {
        if (kept.active) {
            ScopedLock lock(*this);
            for (CAnimationFrameFile* file : {&m_working, &m_playback})
                if (file->IsOpen())
                    file->Close(false);
        } else
            Close(repaint, progress);
        for (const std::string& made : {sourceName, playbackName}) {
            std::error_code ec;
            if (!made.empty() && !plat::SameFile(made, path))
                std::filesystem::remove(made, ec);
        }
        if (m_openError.empty())
            m_openError = "The animation \"" + path + "\" could not be opened.";
        if (kept.active) {
            ScopedLock lock(*this);
            bool back = false;
            // The progress stays where the open ended: the copies set aside are only opened again.
            plat::PartProgress restoring(progress, 1, 0);
            Beside(progress ? &restoring : nullptr, m_busy, [&](plat::IProgressNotification*) {
                back = m_playback.Open(kept.playback, true) &&
                       (kept.working.empty() || m_working.Open(kept.working, true));
            });
            if (back) {
                m_attachedPath = kept.attached;
                m_editable = kept.editable;
                m_current = kept.current;
                m_first = kept.first;
                m_last = kept.last;
                m_frameRect = kept.frameRect;
                m_aspect = kept.aspect;
                AskForCurrent();
            }
            if (!back)
                kept.active = false;
        }
        if (!kept.active) {
            // What was set aside cannot be had back either: nothing stays open.
            Close(repaint, progress);
            for (const std::string& old : {kept.working, kept.playback}) {
                std::error_code ec;
                if (!old.empty())
                    std::filesystem::remove(old, ec);
            }
        } else if (repaint)
            update();
    }
    // The copy's buffer, when no one took it, is freed beside the window's thread.
    Loader::Dispose(m_loader, std::move(buffer));
    return ok;
}

bool CAnimationControl::Reopen(const std::string& path, bool editable, plat::IProgressNotification* progress,
                               bool repaint)
{
    m_keepOnFailure = true;
    const bool ok = Open(path, false, editable, progress, repaint);
    m_keepOnFailure = false;
    return ok;
}

bool CAnimationControl::Close(bool repaint, plat::IProgressNotification* progress)
{
    Stop();
    ScopedLock lock(*this);
    if (!lock)
        return false;
    m_attachedPath.clear();
    // The reader thread's descriptor goes with the copy, whose room is given back now, not at
    // the next open; a read under way ends first, into nothing shown.
    Loader::Drop(m_loader);
    m_reader.reset();
    // A copy's blocks are given back as it is removed: as long as the animation is.
    std::vector<std::string> removed;
    for (CAnimationFrameFile* file : {&m_working, &m_playback})
        if (file->IsOpen()) {
            if (file->IsWritable())
                removed.push_back(file->GetPathName());
            file->Close(false);
        }
    if (!removed.empty())
        Beside(progress, m_busy, [&](plat::IProgressNotification*) {
            if (g_removeHook)
                g_removeHook();
            for (const std::string& name : removed) {
                std::error_code ec;
                std::filesystem::remove(name, ec);
            }
        });
    if (!m_copyWorkFolder.empty()) {
        animcopies::Release(m_copyWorkFolder);
        m_copyWorkFolder.clear();
        m_copyFolder.clear();
    }
    m_shownCopy.Clear();
    m_shownIndex = -1;
    m_closedAt = m_asked;
    m_askedArea = {};
    m_askedSize = {};
    m_frameRect = {};
    m_editable = false;
    if (repaint)
        update();
    return true;
}

bool CAnimationControl::Save(const std::string& path, bool compact, plat::IProgressNotification* given)
{
    ScopedLock lock(*this);
    if (!lock || !IsActive() || !m_working.IsOpen() || !m_editable)
        return false;
    const std::string working = m_working.GetPathName();
    m_saveError.clear();
    m_saveCancelled = false;
    bool ok = false;
    // Every copy, the read-back and the working copy's reopen grow with the animation: they run
    // beside the window's thread, which serves the progress and its Cancel meanwhile.
    Beside(given, m_busy, [&](plat::IProgressNotification* progress) {
        // Written to a temporary beside the target and renamed over it: a failure
        // or a kill leaves the old file whole, and a killed save's temporary is
        // cleared by the next save of the same target.
        plat::FileReplacement replacement;
        if (!replacement.Begin(path, &m_saveError))
            return;
        const std::string& temporary = replacement.GetTempPath();
        if (compact) {
            // Unreadable frames go into the copy black, which then replaces the working file. The
            // working copy is replaced only by a rename of a whole copy in its own folder: a save
            // that fails on anything (room, a read, a rename) leaves the file the user edits whole,
            // open as it was, and a later save can succeed.
            plat::PartProgress writing(progress, 0, 0.6);
            ok = m_working.SaveCopyAs(temporary, true, 0, &writing);
            if (!ok)
                m_saveError = m_working.GetError();
            // Each step asks for a Cancel before the next begins; none is renamed over anything
            // after one.
            if (ok && progress->IsCancelled()) {
                ok = false;
                m_saveError = "Cancelled";
            }
            plat::FileReplacement workingReplacement;
            if (ok && !workingReplacement.Begin(working, &m_saveError))
                ok = false;
            if (ok) {
                plat::PartProgress copying(progress, 0.6, 0.15);
                const int from = ::open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
                struct stat st {};
                if (from < 0 || ::fstat(from, &st) != 0) {
                    ok = false;
                    m_saveError = std::strerror(errno);
                } else if (!CopyPlannedBytes(from, int64_t(st.st_size), workingReplacement.GetTempPath(),
                                             &copying, m_saveError)) {
                    ok = false;
                    m_saveError =
                        "The working copy \"" + working + "\" could not be replaced: " + m_saveError;
                }
                if (from >= 0)
                    ::close(from);
                if (ok && progress->IsCancelled()) {
                    ok = false;
                    m_saveError = "Cancelled";
                }
            }
            // What replaces the user's file is first opened as any file is.
            if (ok && g_savedHook)
                g_savedHook(temporary);
            plat::PartProgress reading(progress, 0.75, 0.1);
            if (ok && !FrameFileReadsBack(temporary, m_saveError, &reading)) {
                ok = false;
                m_saveError = "The saved frames could not be read back - " + m_saveError;
            }
            if (ok && progress->IsCancelled()) {
                ok = false;
                m_saveError = "Cancelled";
            }
            if (ok) {
                m_working.Close(false);
                // The working copy is the program's own scratch file: its rename needs no wait for
                // the disk. The target is renamed last, so a save reported failed leaves it as it was.
                ok = workingReplacement.Commit(&m_saveError, false) && replacement.Commit(&m_saveError);
                // Past the renames the save is done: the reopen is not cancelled.
                UnwatchedProgress reopening;
                if (!m_working.Open(working, true, &reopening)) {
                    ok = false;
                    m_saveError = m_working.GetError();
                }
                progress->OnProgress(1.0);
            }
        } else {
            // A working copy whose index cannot be written is opened again as it is on disk.
            bool copied = m_working.Close(true);
            if (!copied)
                m_saveError = m_working.GetError();
            progress->OnProgress(0.05);
            // Each step asks for a Cancel before the next begins; nothing is renamed after one.
            if (copied && progress->IsCancelled()) {
                copied = false;
                m_saveError = "Cancelled";
            }
            // Holes stay holes: a data area that is mostly one is saved as what it stores.
            const int from = copied ? ::open(working.c_str(), O_RDONLY | O_CLOEXEC) : -1;
            struct stat st {};
            if (copied && (from < 0 || ::fstat(from, &st) != 0)) {
                copied = false;
                m_saveError = std::strerror(errno);
            }
            plat::PartProgress copying(progress, 0.05, 0.6), reading(progress, 0.65, 0.2);
            copied = copied && CopyPlannedBytes(from, int64_t(st.st_size), temporary, &copying, m_saveError);
            if (from >= 0)
                ::close(from);
            if (copied && g_savedHook)
                g_savedHook(temporary);
            if (copied && !FrameFileReadsBack(temporary, m_saveError, &reading)) {
                copied = false;
                m_saveError = "The saved frames could not be read back - " + m_saveError;
            }
            if (copied && progress->IsCancelled()) {
                copied = false;
                m_saveError = "Cancelled";
            }
            ok = copied && replacement.Commit(&m_saveError);
            UnwatchedProgress reopening;
            const bool reopened = m_working.Open(working, true, &reopening);
            if (!reopened)
                m_saveError = m_working.GetError();
            if (reopened)
                progress->OnProgress(1.0);
            ok = ok && reopened;
        }
        m_saveCancelled = !ok && progress->IsCancelled();
    });
    if (ok)
        m_attachedPath = path;
    return ok;
}

std::string CAnimationControl::GetFilePath()
{
    ScopedLock lock(*this);
    if (!lock || !IsActive())
        return {};
    return m_editable ? m_working.GetPathName() : m_playback.GetPathName();
}

bool CAnimationControl::HasAnimation()
{
    ScopedLock lock(*this);
    return lock && (m_working.IsOpen() || m_playback.IsOpen());
}

bool CAnimationControl::SyncPlaybackFromSource(plat::IProgressNotification* progress)
{
    ScopedLock lock(*this);
    bool ok = false;
    if (lock)
        Beside(progress, m_busy, [&](plat::IProgressNotification* relayed) { ok = SyncPlayback(relayed); });
    return ok;
}

bool CAnimationControl::SyncPlayback(plat::IProgressNotification* progress)
{
    if (!m_working.IsOpen() || !m_playback.IsWritable())
        return false;
    for (int i = m_playback.GetLastFrameIndex(); i >= 0; --i) {
        CAnimationData record;
        if (!m_playback.GetFrameRecord(i, record))
            return false;
        if (!m_working.HasFrameWithId(record.id) && !m_playback.RemoveFrame(i, false))
            return false;
    }
    const int n = m_working.GetFrameCount();
    // The frames copied pass through a buffer of this copy's own; the reader thread's is not
    // touched.
    CAnimationFrame frame;
    if (n > 0 && !frame.CreateToReadInto(m_working.GetFormat()))
        return false;
    if (n > 0 && m_playback.GetFrameCount() == 0 && !m_playback.SetFormat(m_working.GetFormat()))
        return false;
    // The frames that came are appended with one index after the last, as planned before the
    // first is written: the room asked and the budget are the plan's.
    if (!m_playback.BeginBatch())
        return false;
    // The playback copy keeps the frames of the working copy it has, in their order: each frame
    // it lacks goes to its place there.
    CAnimationCopyRequest request;
    for (int i = 0, kept = 0; i < n; ++i) {
        CAnimationData mine, theirs;
        if (m_working.GetFrameRecord(i, mine) && m_playback.GetFrameRecord(kept, theirs) &&
            mine.id == theirs.id)
            ++kept;
        else {
            request.frames.push_back(i);
            request.positions.push_back(i);
        }
    }
    request.noPixelsForUnreadable = true;
    request.keepsHoles = FolderKeepsHoles(m_workFolder);
    const CAnimationCopyPlan plan = m_playback.PlanCopy(m_working, request);
    m_playbackPlan = plan;
    const uint64_t room = FreeBytes(m_workFolder);
    if (!plan.refusal.empty() || uint64_t(plan.takes) > room) {
        m_playback.SaveIndex();
        return false;
    }
    bool ok = true;
    const size_t count = plan.records.size();
    for (size_t k = 0; k < count && ok; ++k) {
        const CAnimationPlannedRecord& planned = plan.records[k];
        const int i = planned.source;
        // A frame that cannot be read keeps its place without its pixels, and plays black; a raw
        // frame that lies in a hole stays one.
        bool read = false;
        if (planned.kind == CAnimationPlannedRecord::Kind::raw && planned.shares < 0)
            read = m_working.ReadFrame(i, frame);
        if (progress)
            progress->OnProgress(double(2 * k + 1) / (2.0 * double(count)));
        CAnimationData mine;
        ok = m_working.GetFrameRecord(i, mine) &&
             m_playback.WritePlanned(plan, k, mine, read ? &frame : nullptr) >= 0;
        if (ok && progress)
            progress->OnProgress(double(2 * k + 2) / (2.0 * double(count)));
    }
    if (!m_playback.SaveIndex() || !ok || !m_playback.CheckPlanned(plan))
        return false;
    if (progress)
        progress->OnProgress(1.0);
    return true;
}

// ---------------------------------------------------------------------------
// Playback

bool CAnimationControl::StartTimer(int interval)
{
    std::weak_ptr<Gate> weak = m_gate;
    m_timer = plat::CreateTimerQueueTimer(
        [weak] {
            const std::shared_ptr<Gate> gate = weak.lock();
            if (!gate)
                return;
            std::lock_guard<std::mutex> hold(gate->mutex);
            if (gate->control)
                gate->control->OnTick();
        },
        uint32_t(interval), uint32_t(interval));
    m_interval = interval;
    return m_timer != 0;
}

bool CAnimationControl::DeleteTimer()
{
    if (m_timer == 0)
        return true;
    plat::DeleteTimerQueueTimer(m_timer, false);
    m_timer = 0;
    return true;
}

bool CAnimationControl::Play()
{
    int start = -1;
    {
        ScopedLock lock(*this);
        if (!lock || !IsActive() || !m_playback.IsOpen())
            return false;
        if (m_playing)
            return true;
        if (m_timer == 0) {
            start = (m_first <= m_current && m_current < m_last) ? m_current : m_first;
            if (!StartTimer(GetFrameInterval()))
                return false;
        }
        m_playing = true;
    }
    if (start >= 0)
        SetCurrentFrame(start, true, true);
    return true;
}

void CAnimationControl::OnTick()
{
    {
        ScopedLock lock(*this);
        if (!lock || !IsActive() || !m_playback.IsOpen() || m_timer == 0)
            return;
        if (m_current < m_last) {
            // The next frame is asked once the copy of the current one is made: a frame slower
            // to read than the interval slows the play down, and none is left out.
            {
                std::lock_guard<std::mutex> hold(m_loader->mutex);
                if (m_loader->pending || m_loader->working)
                    return;
            }
            ++m_current;
            AskForCurrent();
            const int interval = GetFrameInterval();
            if (interval > 0 && interval != m_interval) {
                m_interval = interval;
                plat::ChangeTimerQueueTimer(m_timer, uint32_t(interval), uint32_t(interval));
            }
        } else {
            DeleteTimer();
            if (m_loop)
                QMetaObject::invokeMethod(
                    this, [this] { m_loopPauseTimer.start(std::max(0, m_loopPause)); }, Qt::QueuedConnection);
            else
                m_playing = false;
        }
    }
}

void CAnimationControl::OnLoopPauseTimer()
{
    int start = -1, interval = 0;
    {
        ScopedLock lock(*this);
        if (!lock || !IsActive() || !m_playback.IsOpen())
            return;
        if (m_playing && m_loop) {
            start = m_first;
            interval = GetFrameInterval();
        }
    }
    if (start >= 0 && interval > 0) {
        SetCurrentFrame(start, true, true);
        ScopedLock lock(*this);
        if (lock && m_playing && m_timer == 0)
            StartTimer(interval);
    }
}

bool CAnimationControl::Stop()
{
    ScopedLock lock(*this);
    if (!lock)
        return false;
    DeleteTimer();
    m_playing = false;
    m_loopPauseTimer.stop();
    return true;
}

bool CAnimationControl::IsPlaying()
{
    ScopedLock lock(*this);
    return lock && m_playing;
}

bool CAnimationControl::IsLoopPausePending()
{
    ScopedLock lock(*this);
    return lock && IsActive() && m_playing && m_timer == 0;
}

bool CAnimationControl::SetSpeed(double speed)
{
    if (!(speed > 0) || !std::isfinite(speed) || 300.0 / speed < 1.0)
        return false;
    ScopedLock lock(*this);
    if (!lock || !IsActive())
        return false;
    m_speed = speed;
    return true;
}

double CAnimationControl::GetSpeed()
{
    ScopedLock lock(*this);
    return (lock && IsActive()) ? m_speed : 0.0;
}

int CAnimationControl::GetFrameInterval()
{
    ScopedLock lock(*this);
    if (!lock || !(m_speed > 0))
        return 0;
    return int(300.0 / m_speed);
}

bool CAnimationControl::SetLoop(bool on)
{
    bool stop = false;
    {
        ScopedLock lock(*this);
        if (!lock || !IsActive())
            return false;
        m_loop = on;
        stop = !on && m_playing && m_timer == 0;
    }
    if (stop)
        Stop();
    return true;
}

bool CAnimationControl::GetLoop()
{
    ScopedLock lock(*this);
    return lock && IsActive() && m_loop;
}

bool CAnimationControl::SetLoopPause(int ms)
{
    ScopedLock lock(*this);
    if (!lock || !IsActive())
        return false;
    m_loopPause = ms;
    return true;
}

int CAnimationControl::GetLoopPause()
{
    ScopedLock lock(*this);
    return (lock && IsActive()) ? m_loopPause : 0;
}

bool CAnimationControl::SetPlayRange(int first, int last)
{
    ScopedLock lock(*this);
    if (!lock || !IsActive() || !m_playback.IsOpen())
        return false;
    const int L = m_playback.GetLastFrameIndex();
    if (first < 0 || first > L)
        first = 0;
    if (last < 0 || last > L)
        last = L;
    if (first == last) {
        m_first = 0;
        m_last = L;
    } else {
        m_first = std::min(first, last);
        m_last = std::max(first, last);
    }
    return true;
}

bool CAnimationControl::SetPlayRangeStart(int frame)
{
    const int last = GetLastPlayFrame();
    return SetPlayRange(frame, frame < last ? last : GetLastFrameIndex());
}

bool CAnimationControl::SetPlayRangeEnd(int frame)
{
    const int first = GetFirstPlayFrame();
    return SetPlayRange(first < frame ? first : 0, frame);
}

bool CAnimationControl::SelectAllFrames()
{
    return SetPlayRange(0, GetLastFrameIndex());
}

bool CAnimationControl::GetPlayRange(int& first, int& last)
{
    ScopedLock lock(*this);
    if (!lock || !m_playback.IsOpen())
        return false;
    first = m_first;
    last = m_last;
    return true;
}

int CAnimationControl::GetFirstPlayFrame()
{
    int first = -1, last = -1;
    return GetPlayRange(first, last) ? first : -1;
}

int CAnimationControl::GetLastPlayFrame()
{
    int first = -1, last = -1;
    return GetPlayRange(first, last) ? last : -1;
}

bool CAnimationControl::SetPlayRangeActive(bool on)
{
    {
        ScopedLock lock(*this);
        if (!lock || !IsActive())
            return false;
        m_rangeActive = on;
    }
    if (!on)
        SetPlayRange(-1, -1);
    return true;
}

bool CAnimationControl::IsPlayRangeActive()
{
    ScopedLock lock(*this);
    return lock && IsActive() && m_rangeActive;
}

bool CAnimationControl::SetOwnerFlag(bool on)
{
    ScopedLock lock(*this);
    if (!lock || !IsActive())
        return false;
    m_owner = on;
    return true;
}

bool CAnimationControl::GetOwnerFlag()
{
    ScopedLock lock(*this);
    return lock && IsActive() && m_owner;
}

bool CAnimationControl::SavePlaybackSettings()
{
    ScopedLock lock(*this);
    if (!lock)
        return false;
    m_savedSpeed = m_speed;
    m_savedLoop = m_loop;
    m_savedLoopPause = m_loopPause;
    m_savedRangeActive = m_rangeActive;
    m_savedFirst = m_first;
    m_savedLast = m_last;
    m_savedOwner = m_owner;
    return true;
}

bool CAnimationControl::RestorePlaybackSettings()
{
    bool ok = SetSpeed(m_savedSpeed);
    ok = SetLoop(m_savedLoop) && ok;
    ok = SetLoopPause(m_savedLoopPause) && ok;
    ok = SetPlayRangeActive(m_savedRangeActive) && ok;
    ok = SetPlayRange(m_savedFirst, m_savedLast) && ok;
    ok = SetOwnerFlag(m_savedOwner) && ok;
    return ok;
}

// ---------------------------------------------------------------------------
// Frames

bool CAnimationControl::MakeReader()
{
    struct stat st {};
    const int fd = m_playback.GetDescriptor();
    if (fd < 0 || ::fstat(fd, &st) != 0)
        return false;
    if (!m_reader || m_reader->device != st.st_dev || m_reader->inode != st.st_ino) {
        // A description of its own: the reads of the two threads share no position.
        auto reader = std::make_shared<Reader>();
        reader->fd = ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_CLOEXEC);
        if (reader->fd < 0)
            return false;
        reader->device = st.st_dev;
        reader->inode = st.st_ino;
        m_reader = std::move(reader);
    }
    return true;
}

void CAnimationControl::AskForCurrent()
{
    if (!m_playback.IsOpen())
        return;
    if (QThread::currentThread() == thread())
        m_shownClient = ShownClient();
    if (!MakeReader())
        return;
    Loader::Request request;
    request.serial = ++m_asked;
    request.index = m_current;
    request.reader = m_reader;
    request.hasRecord = m_playback.GetFrameRecord(m_current, request.record);
    request.storesPixels = request.hasRecord && m_playback.StoresPixels(m_current);
    const CAnimationTrailer& format = m_playback.GetFormat();
    request.format.width = format.width;
    request.format.height = format.height;
    request.format.stripFlag = format.stripFlag;
    request.format.bitsPerPixel = format.bitsPerPixel;
    request.dataStart = m_playback.GetHeader().dataStart;
    request.dataEnd = m_playback.GetHeader().indexOffset;
    ShownArea(m_frameRect, m_shownClient, format.width, format.height, request.area, request.size);
    m_askedArea = request.area;
    m_askedSize = request.size;
    Loader::Ask(m_loader, std::move(request));
}

plat::DibRect CAnimationControl::ShownClient() const
{
    // What of the client can show: the part its parents and the screens leave visible.
    QRect shown = rect();
    if (isVisible())
        shown &= visibleRegion().boundingRect();
    if (const QScreen* s = screen()) {
        const QRect all = s->virtualGeometry();
        shown &= QRect(mapFromGlobal(all.topLeft()), all.size());
    }
    if (shown.isEmpty())
        return {};
    return {shown.left(), shown.top(), shown.right() + 1, shown.bottom() + 1};
}

void CAnimationControl::AdoptShownFrame()
{
    ScopedLock lock(*this);
    if (lock && TakeMadeCopy())
        update();
}

bool CAnimationControl::TakeMadeCopy()
{
    std::optional<Loader::Made> made;
    {
        std::lock_guard<std::mutex> hold(m_loader->mutex);
        made.swap(m_loader->made);
    }
    if (!made || made->serial <= m_closedAt)
        return false;
    if (made->copy.IsValid() || made->area.IsEmpty()) {
        m_shownCopy = std::move(made->copy);
        m_shownArea = made->area;
        m_shownImage = made->image;
    }
    m_shownIndex = made->index;
    return true;
}

bool CAnimationControl::IsCurrentFrameShown()
{
    ScopedLock lock(*this);
    if (!lock || !m_playback.IsOpen())
        return false;
    TakeMadeCopy();
    plat::DibRect area;
    plat::DibPoint size;
    ShownArea(m_frameRect, ShownClient(), m_playback.GetWidth(), m_playback.GetHeight(), area, size);
    if (area != m_askedArea || size.x != m_askedSize.x || size.y != m_askedSize.y) {
        AskForCurrent();
        return false;
    }
    std::lock_guard<std::mutex> hold(m_loader->mutex);
    return m_shownIndex == m_current && !m_loader->pending && !m_loader->working && !m_loader->made;
}

const CAnimationFrame& CAnimationControl::GetFrameBuffer() const
{
    static const CAnimationFrame none;
    std::unique_lock<std::mutex> hold(m_loader->mutex);
    m_loader->changed.wait(hold, [&] { return !m_loader->pending && !m_loader->working; });
    return m_loader->buffer ? *m_loader->buffer : none;
}

int CAnimationControl::GetUnreadableFrameCount()
{
    ScopedLock lock(*this);
    if (!lock || !m_playback.IsOpen())
        return 0;
    int n = 0;
    for (int i = 0; i < m_playback.GetFrameCount(); ++i)
        n += m_playback.StoresPixels(i) ? 0 : 1;
    return n;
}

bool CAnimationControl::SetCurrentFrame(int index, bool skipIfUnchanged, bool repaintNow)
{
    ScopedLock lock(*this);
    if (!lock || !IsActive() || !m_playback.IsOpen())
        return false;
    index = std::clamp(index, 0, std::max(0, m_playback.GetLastFrameIndex()));
    // The frame is shown when its copy is made; the window is painted then.
    (void)repaintNow;
    if (index == m_current && skipIfUnchanged && m_asked > m_closedAt)
        return true;
    m_current = index;
    AskForCurrent();
    return true;
}

bool CAnimationControl::SetCurrentFrameByTime(int64_t time, bool skipIfUnchanged, bool repaintNow)
{
    int index;
    {
        ScopedLock lock(*this);
        if (!lock || !m_playback.IsOpen())
            return false;
        index = m_playback.FindFrameNearTime(time, 0);
    }
    return SetCurrentFrame(index, skipIfUnchanged, repaintNow);
}

bool CAnimationControl::NextFrame()
{
    return SetCurrentFrame(GetCurrentFrame() + 1, true, true);
}

bool CAnimationControl::PreviousFrame()
{
    return SetCurrentFrame(std::max(0, GetCurrentFrame() - 1), true, true);
}

bool CAnimationControl::GoToFirstPlayFrame()
{
    return SetCurrentFrame(std::max(0, GetFirstPlayFrame()), true, true);
}

bool CAnimationControl::GoToLastPlayFrame()
{
    return SetCurrentFrame(std::max(0, GetLastPlayFrame()), true, true);
}

int CAnimationControl::GetCurrentFrame()
{
    ScopedLock lock(*this);
    return (lock && IsActive()) ? m_current : -1;
}

int64_t CAnimationControl::GetCurrentFrameTime()
{
    ScopedLock lock(*this);
    int64_t time = kAnimationNoTime;
    if (!lock || !m_playback.GetFrameTime(m_current, time))
        return kAnimationNoTime;
    return time;
}

int CAnimationControl::GetFrameCount()
{
    ScopedLock lock(*this);
    return lock ? m_playback.GetFrameCount() : 0;
}

int CAnimationControl::GetLastFrameIndex()
{
    ScopedLock lock(*this);
    return lock ? m_playback.GetLastFrameIndex() : -1;
}

bool CAnimationControl::RemoveFrame(int index, bool recordForUndo, plat::IProgressNotification* progress)
{
    // Not from the events served while this control works.
    if (m_busy)
        return false;
    int first, last;
    {
        ScopedLock lock(*this);
        if (!lock || !m_editable || !m_working.IsWritable())
            return false;
        // Each copy writes its index again: as long as the animation is.
        bool removed = false;
        Beside(progress, m_busy, [&](plat::IProgressNotification*) {
            if (g_editHook)
                g_editHook();
            removed =
                m_working.RemoveFrame(index, recordForUndo) && m_playback.RemoveFrame(index, recordForUndo);
        });
        if (!removed)
            return false;
        first = m_first - (index < m_first ? 1 : 0);
        last = m_last - (index <= m_last ? 1 : 0);
    }
    const bool ranged = SetPlayRange(first, last);
    return SetCurrentFrame(index, false, true) && ranged;
}

bool CAnimationControl::Undo(bool repaint, plat::IProgressNotification* progress)
{
    // Not from the events served while this control works.
    if (m_busy)
        return false;
    ScopedLock lock(*this);
    if (!lock || !m_editable)
        return false;
    bool undone = false;
    Beside(progress, m_busy, [&](plat::IProgressNotification*) {
        if (g_editHook)
            g_editHook();
        undone = m_working.Undo() && m_playback.Undo();
    });
    if (!undone)
        return false;
    m_last = std::min(std::max(m_last, 0), m_playback.GetLastFrameIndex());
    AskForCurrent();
    if (repaint)
        update();
    return true;
}

bool CAnimationControl::Redo(bool repaint, plat::IProgressNotification* progress)
{
    // Not from the events served while this control works.
    if (m_busy)
        return false;
    ScopedLock lock(*this);
    if (!lock || !m_editable)
        return false;
    bool redone = false;
    Beside(progress, m_busy, [&](plat::IProgressNotification*) {
        if (g_editHook)
            g_editHook();
        redone = m_working.Redo() && m_playback.Redo();
    });
    if (!redone)
        return false;
    const int L = m_playback.GetLastFrameIndex();
    m_last = std::min(m_last, L);
    m_first = std::min(m_first, std::max(0, L));
    m_current = std::min(m_current, std::max(0, L));
    AskForCurrent();
    if (repaint)
        update();
    return true;
}

bool CAnimationControl::CanUndo()
{
    ScopedLock lock(*this);
    return lock && m_editable && m_working.CanUndo();
}

bool CAnimationControl::CanRedo()
{
    ScopedLock lock(*this);
    return lock && m_editable && m_working.CanRedo();
}

// ---------------------------------------------------------------------------
// Geometry

int CAnimationControl::GetImageWidth()
{
    ScopedLock lock(*this);
    return lock ? m_playback.GetWidth() : 0;
}

int CAnimationControl::GetImageHeight()
{
    ScopedLock lock(*this);
    return lock ? m_playback.GetHeight() : 0;
}

plat::DibPoint CAnimationControl::GetImageSize()
{
    ScopedLock lock(*this);
    return lock ? m_playback.GetFrameSize() : plat::DibPoint{0, 0};
}

plat::DibPoint CAnimationControl::GetFrameSize()
{
    const plat::DibRect r = GetFrameRect();
    return plat::DibPoint{r.Width(), r.Height()};
}

plat::DibRect CAnimationControl::GetFrameRect()
{
    ScopedLock lock(*this);
    return (lock && m_playback.IsOpen()) ? m_frameRect : plat::DibRect{};
}

double CAnimationControl::GetAspectRatio(const plat::DibRect* rect)
{
    if (rect)
        return rect->Height() != 0 ? double(rect->Width()) / rect->Height() : 0.0;
    return m_aspect;
}

bool CAnimationControl::AdjustAspect(plat::DibRect& rect, int aspectMode)
{
    if (aspectMode == 3)
        return true;
    const double a = m_aspect;
    const double b = GetAspectRatio(&rect);
    if (a == 0 || b == 0)
        return false;
    if ((a > b && aspectMode != 2) || aspectMode == 1)
        rect.bottom = rect.top + int(rect.Width() / a);
    else if (a < b || aspectMode == 2)
        rect.right = rect.left + int(rect.Height() * a);
    return true;
}

bool CAnimationControl::SetFrameSize(int width, int height, int aspectMode, bool layOut, bool repaint)
{
    {
        ScopedLock lock(*this);
        if (!lock || m_frameRect.IsEmpty())
            return false;
        plat::DibRect rect{0, 0, width < 0 ? m_frameRect.Width() : width,
                           height < 0 ? m_frameRect.Height() : height};
        AdjustAspect(rect, aspectMode);
        m_frameRect = rect;
    }
    if (layOut) {
        if (m_layoutMode == 0)
            return SizeWindowToFrame(repaint, 0, 0, 0, 0);
        if (m_layoutMode == 1)
            return FitFrameToClient(repaint, 0);
        if (m_layoutMode == 2)
            return CenterFrame(repaint);
    }
    if (repaint)
        update();
    return true;
}

bool CAnimationControl::SetMagnification(double factor, bool layOut, bool repaint)
{
    {
        ScopedLock lock(*this);
        if (!lock || !m_playback.IsOpen() || !(factor > 0))
            return false;
        m_frameRect = {0, 0, int(m_playback.GetWidth() * factor), int(m_playback.GetHeight() * factor)};
    }
    if (layOut)
        return SizeWindowToFrame(repaint, 0, 0, 0, 0);
    if (repaint)
        update();
    return true;
}

bool CAnimationControl::FitFrameToClient(bool repaint, int aspectMode)
{
    {
        ScopedLock lock(*this);
        if (!lock || m_frameRect.IsEmpty())
            return false;
        plat::DibRect rect{m_frameRect.left, m_frameRect.top, m_frameRect.left + width(),
                           m_frameRect.top + height()};
        if (rect.IsEmpty())
            return false;
        AdjustAspect(rect, aspectMode);
        m_frameRect = rect;
    }
    if (m_layoutMode == 2)
        return CenterFrame(repaint);
    if (repaint)
        update();
    return true;
}

bool CAnimationControl::CenterFrame(bool repaint)
{
    {
        ScopedLock lock(*this);
        if (!lock)
            return false;
        const int w = m_frameRect.Width(), h = m_frameRect.Height();
        m_frameRect.left = (width() - w) / 2;
        m_frameRect.top = (height() - h) / 2;
        m_frameRect.right = m_frameRect.left + w;
        m_frameRect.bottom = m_frameRect.top + h;
    }
    if (repaint)
        update();
    return true;
}

bool CAnimationControl::SizeWindowToFrame(bool repaint, int minWidth, int minHeight, int maxWidth,
                                          int maxHeight)
{
    int w, h;
    {
        ScopedLock lock(*this);
        if (!lock)
            return false;
        w = std::max(m_frameRect.Width(), minWidth);
        h = std::max(m_frameRect.Height(), minHeight);
    }
    const int fullW = w, fullH = h;
    if (maxWidth > 0)
        w = std::min(w, maxWidth);
    if (maxHeight > 0)
        h = std::min(h, maxHeight);
    resize(w, h);
    if (w < fullW || h < fullH) {
        FitFrameToClient(repaint, 0);
        return SizeWindowToFrame(repaint, minWidth, minHeight, 0, 0);
    }
    if (m_layoutMode == 2)
        return CenterFrame(repaint);
    {
        ScopedLock lock(*this);
        m_frameRect = {0, 0, m_frameRect.Width(), m_frameRect.Height()};
    }
    if (repaint)
        update();
    return true;
}

bool CAnimationControl::SetLayoutMode(int mode)
{
    m_layoutMode = mode;
    return SetFrameSize(-1, -1, 0, true, true);
}

namespace {

// The point in the control's coordinates, and whether the control itself is what lies there
// (not one of its children, nor another window over it).
bool ControlIsUnder(QWidget* control, int x, int y, bool screen, QPoint* local)
{
    const QPoint global = screen ? QPoint(x, y) : control->mapToGlobal(QPoint(x, y));
    *local = screen ? control->mapFromGlobal(QPoint(x, y)) : QPoint(x, y);
    if (!control->rect().contains(*local))
        return false;
    // Without a window system to ask (an offscreen control), the control's own children decide.
    QWidget* under = control->isVisible() ? QApplication::widgetAt(global) : nullptr;
    return under ? under == control : control->childAt(*local) == nullptr;
}

} // namespace

bool CAnimationControl::HitTestFrame(int x, int y, bool screen)
{
    QPoint p;
    if (!ControlIsUnder(this, x, y, screen, &p))
        return false;
    const plat::DibRect r = GetFrameRect();
    return p.x() >= r.left && p.x() < r.right && p.y() >= r.top && p.y() < r.bottom;
}

bool CAnimationControl::HitTestWindow(int x, int y, bool screen)
{
    QPoint p;
    return ControlIsUnder(this, x, y, screen, &p);
}

void CAnimationControl::SetSizeNotification(bool enable, QWidget* target, int flags)
{
    m_sizeNotify = enable;
    m_sizeTarget = target;
    m_sizeFlags = flags;
}

// ---------------------------------------------------------------------------
// Appearance

#define ZELK_APPEARANCE_SETTER(name, type, member)                                                           \
    bool CAnimationControl::name(type value, bool repaint)                                                   \
    {                                                                                                        \
        ScopedLock lock(*this);                                                                              \
        if (!lock)                                                                                           \
            return false;                                                                                    \
        const bool changed = !(member == value);                                                             \
        member = value;                                                                                      \
        if (repaint && changed && IsActive())                                                                \
            update();                                                                                        \
        return true;                                                                                         \
    }
ZELK_APPEARANCE_SETTER(SetBackgroundColour, plat::COLORREF, m_background)
ZELK_APPEARANCE_SETTER(SetCaptionColour, plat::COLORREF, m_captionColour)
ZELK_APPEARANCE_SETTER(SetCaptionTimeMode, int, m_timeMode)
ZELK_APPEARANCE_SETTER(SetCaptionPosition, int, m_captionPosition)
ZELK_APPEARANCE_SETTER(SetShowCaption, bool, m_showCaption)
ZELK_APPEARANCE_SETTER(SetCaptionFormat, const std::string&, m_captionFormat)
ZELK_APPEARANCE_SETTER(SetZoneFormat, const std::string&, m_zoneFormat)
#undef ZELK_APPEARANCE_SETTER

bool CAnimationControl::SetCaptionFont(const std::string& face, int size, bool bold, bool italic,
                                       bool underline, bool repaint)
{
    ScopedLock lock(*this);
    if (!lock)
        return false;
    m_fontFace = face;
    m_fontSize = size;
    m_bold = bold;
    m_italic = italic;
    m_underline = underline;
    if (repaint && IsActive())
        update();
    return true;
}

std::string CAnimationControl::CaptionText(int64_t time, int64_t storedOffset)
{
    if (time < 86400)
        return {};
    int64_t offset = 0;
    if (m_timeMode == 1)
        offset = storedOffset;
    else if (m_timeMode == 2)
        offset = GetTimeZoneBias().GetTotalSeconds();
    const std::optional<std::tm> tm = plat::BreakDownUTC(time + offset);
    if (!tm)
        return {};
    const std::optional<std::string> when = plat::FormatTime(m_captionFormat, *tm, 255);
    const std::string zone =
        FormatUTCOffset(CTimeSpan(offset), m_zoneFormat.empty() ? nullptr : m_zoneFormat.c_str());
    return when.value_or(std::string()) + " (" + zone + ")";
}

// ---------------------------------------------------------------------------
// Painting

void CAnimationControl::paintEvent(QPaintEvent*)
{
    PaintContents();
    PaintBorder(theme::EP_EDITBORDER_NOSCROLL);
}

void CAnimationControl::PaintContents()
{
    ScopedLock lock(*this);
    if (!lock)
        return;
    m_paintReads = 0;
    TakeMadeCopy();
    QPainter painter(this);
    const QRect client = rect();
    const QRect frame(m_frameRect.left, m_frameRect.top, m_frameRect.Width(), m_frameRect.Height());
    if (!IsActive()) {
        painter.fillRect(client, palette().window());
        return;
    }
    if (frame != client) {
        QRegion outside(client);
        outside -= QRegion(frame);
        for (const QRect& r : outside)
            painter.fillRect(r, ToQColor(m_background));
    }
    // The copy of the frame last made, placed where its area lies in the frame now: after a
    // change of size it is stretched until the copy of the new size comes. What it does not
    // cover is black.
    QRect copied;
    if (m_shownCopy.IsValid() && m_shownImage.x > 0 && m_shownImage.y > 0) {
        const int64_t fw = m_frameRect.Width(), fh = m_frameRect.Height();
        const auto place = [](int64_t at, int64_t pixels, int64_t shown, int64_t origin) {
            return int(origin + (at * shown + pixels / 2) / pixels);
        };
        const int left = place(m_shownArea.left, m_shownImage.x, fw, m_frameRect.left);
        const int top = place(m_shownArea.top, m_shownImage.y, fh, m_frameRect.top);
        copied = QRect(QPoint(left, top),
                       QPoint(place(m_shownArea.right, m_shownImage.x, fw, m_frameRect.left) - 1,
                              place(m_shownArea.bottom, m_shownImage.y, fh, m_frameRect.top) - 1));
    }
    if (m_playback.IsOpen()) {
        QRegion uncovered = QRegion(frame).intersected(QRegion(client));
        uncovered -= QRegion(copied);
        for (const QRect& r : uncovered)
            painter.fillRect(r, Qt::black);
    }
    CAnimationData record;
    std::string caption;
    const int shown = m_shownIndex;
    if (m_showCaption && shown >= 0 && m_playback.GetFrameRecord(shown, record))
        caption = CaptionText(record.time, record.timeOffset);
    painter.end();
    ClearGdiInUse();
    plat::DeviceCanvas dc(this);
    if (m_playback.IsOpen() && dc.IsActive()) {
        if (!copied.isEmpty()) {
            dc.SetStretchBltMode(plat::HALFTONE);
            dc.StretchDib(m_shownCopy, {0, 0, m_shownCopy.GetWidth(), m_shownCopy.GetHeight()},
                          {copied.left(), copied.top(), copied.right() + 1, copied.bottom() + 1},
                          plat::SRCCOPY);
            const QRect drawn = copied & client;
            m_paintReads = uint64_t(drawn.width()) * uint64_t(drawn.height());
        }
        // A copy of another area or size is made for what is shown now.
        plat::DibRect area;
        plat::DibPoint size;
        ShownArea(m_frameRect, ShownClient(), m_playback.GetWidth(), m_playback.GetHeight(), area, size);
        if (area != m_askedArea || size.x != m_askedSize.x || size.y != m_askedSize.y)
            AskForCurrent();
    }
    if (!caption.empty() && dc.IsActive()) {
        if (const plat::Font* font = GetFont(m_fontFace, m_fontSize, m_bold, m_italic, m_underline, &dc))
            dc.SelectFont(*font);
        dc.SetBkMode(plat::TRANSPARENT);
        dc.SetTextColor(m_captionColour);
        const plat::DrawSize extent = dc.GetTextExtent(caption);
        const plat::DibPoint at = CaptionOrigin(m_frameRect, extent.cx, extent.cy, m_captionPosition);
        DrawOutlinedText(&dc, at.x, at.y, caption, true, plat::RGB(0, 0, 0), false);
    }
    DeleteUnusedGdi();
}

plat::DibPoint CAnimationControl::CaptionOrigin(const plat::DibRect& frame, int width, int height,
                                                int position)
{
    if (position < 0 || position > 5)
        return {frame.left, frame.top};
    const int column = position % 3;
    const int x = column == 0   ? frame.left + 30
                  : column == 1 ? frame.left + (frame.Width() - width) / 2
                                : frame.right - 30 - width;
    const int y = position < 3 ? frame.bottom - 25 - height : frame.top + 25;
    return {x, y};
}

void CAnimationControl::resizeEvent(QResizeEvent* e)
{
    CCustomControl::resizeEvent(e);
    if (m_sizeNotify && m_sizeTarget && (m_sizeFlags & 2))
        plat::PostMessage(m_sizeTarget, kSizeNotifyMessage, plat::WPARAM(reinterpret_cast<uintptr_t>(this)),
                          0);
}
