#include "platform/gui/Message.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QObject>
#include <QThread>
#include <QTimer>
#include <cctype>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <semaphore>
#include <string>
#include <unordered_map>

namespace plat {
namespace {

const QEvent::Type kWakeEvent = static_cast<QEvent::Type>(QEvent::User + 0x5A1);
const QEvent::Type kSendEvent = static_cast<QEvent::Type>(QEvent::User + 0x5A2);

struct Posted {
    HWND window;
    uint64_t serial;
    uint32_t message;
    WPARAM wParam;
    LPARAM lParam;
};

// A sent message from another thread. Its destructor wakes the sender whether
// the message was handled or discarded with its receiver.
class SendEvent : public QEvent {
public:
    SendEvent(const Posted& p, LRESULT* result, std::binary_semaphore* done)
        : QEvent(kSendEvent), posted(p), result(result), done(done)
    {
    }
    ~SendEvent() override { done->release(); }
    Posted posted;
    LRESULT* result;
    std::binary_semaphore* done;
};

bool Dispatch(const Posted& p, LRESULT* result);
LRESULT Dispatch(const Posted& p)
{
    LRESULT r = 0;
    Dispatch(p, &r);
    return r;
}

// Timers may be dropped from inside their own timeout.
void DropTimer(std::unique_ptr<QTimer> t)
{
    if (t) {
        t->stop();
        t.release()->deleteLater();
    }
}

// The posted messages of one thread. One wake event per posted message lets
// the thread's ordinary event loop dispatch them one at a time, in order;
// a pump takes messages straight from the head of the queue.
class ThreadQueue : public QObject {
public:
    std::mutex mutex;
    std::deque<Posted> queue;
    int pendingWakes = 0;
    int suppress = 0;

    void Wake()
    {
        ++pendingWakes;
        QCoreApplication::postEvent(this, new QEvent(kWakeEvent));
    }

    bool PopHead(Posted* out)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (queue.empty())
            return false;
        *out = queue.front();
        queue.pop_front();
        return true;
    }

    void TopUpWakes()
    {
        std::lock_guard<std::mutex> lock(mutex);
        while (pendingWakes < static_cast<int>(queue.size()))
            Wake();
    }

protected:
    bool event(QEvent* e) override
    {
        if (e->type() == kWakeEvent) {
            Posted p;
            {
                std::lock_guard<std::mutex> lock(mutex);
                --pendingWakes;
                if (suppress > 0 || queue.empty())
                    return true;
                p = queue.front();
                queue.pop_front();
            }
            Dispatch(p);
            return true;
        }
        if (e->type() == kSendEvent) {
            auto* se = static_cast<SendEvent*>(e);
            *se->result = Dispatch(se->posted);
            return true;
        }
        return QObject::event(e);
    }
};

struct WindowEntry {
    MessageTarget* target = nullptr;
    uint64_t serial = 0;
    ThreadQueue* queue = nullptr;
    std::map<uintptr_t, std::unique_ptr<QTimer>> timers;
};

std::mutex g_mutex;
std::unordered_map<HWND, WindowEntry> g_windows;
uint64_t g_nextSerial = 1;

// Queues live as long as the process: a worker that still holds a window's
// queue after the window is gone must never post to a deleted object.
thread_local ThreadQueue* t_queue = nullptr;

ThreadQueue* CurrentQueue(bool create)
{
    if (!t_queue && create)
        t_queue = new ThreadQueue;
    return t_queue;
}

bool Dispatch(const Posted& p, LRESULT* result)
{
    MessageTarget* target = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = g_windows.find(p.window);
        if (it == g_windows.end() || it->second.serial != p.serial)
            return false;
        target = it->second.target;
    }
    // Only the window's own thread unregisters it, and that is this thread.
    *result = target->WindowProc(p.message, p.wParam, p.lParam);
    return true;
}

} // namespace

bool RegisterWindow(HWND window, MessageTarget* target)
{
    if (!window || !target)
        return false;
    ThreadQueue* q = CurrentQueue(true);
    std::lock_guard<std::mutex> lock(g_mutex);
    WindowEntry& e = g_windows[window];
    e.target = target;
    e.serial = g_nextSerial++;
    e.queue = q;
    return true;
}

void UnregisterWindow(HWND window)
{
    std::map<uintptr_t, std::unique_ptr<QTimer>> timers;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = g_windows.find(window);
        if (it == g_windows.end())
            return;
        timers.swap(it->second.timers);
        g_windows.erase(it);
    }
    for (auto& t : timers)
        DropTimer(std::move(t.second));
    // Messages still queued for the window carry its serial and are skipped.
}

bool IsWindow(HWND window)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return window && g_windows.count(window) != 0;
}

bool PostMessage(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_windows.find(window);
    if (it == g_windows.end())
        return false;
    ThreadQueue* q = it->second.queue;
    std::lock_guard<std::mutex> qlock(q->mutex);
    q->queue.push_back(Posted{window, it->second.serial, message, wParam, lParam});
    q->Wake();
    return true;
}

LRESULT SendMessage(HWND window, uint32_t message, WPARAM wParam, LPARAM lParam)
{
    Posted p{window, 0, message, wParam, lParam};
    ThreadQueue* q = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = g_windows.find(window);
        if (it == g_windows.end())
            return 0;
        p.serial = it->second.serial;
        q = it->second.queue;
    }
    if (q == t_queue)
        return Dispatch(p);
    LRESULT result = 0;
    std::binary_semaphore done(0);
    QCoreApplication::postEvent(q, new SendEvent(p, &result, &done), Qt::HighEventPriority);
    done.acquire();
    return result;
}

bool SetTimer(HWND window, uintptr_t id, uint32_t elapseMs)
{
    uint64_t serial = 0;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = g_windows.find(window);
        if (it == g_windows.end() || it->second.queue != t_queue)
            return false;
        serial = it->second.serial;
    }
    auto timer = std::make_unique<QTimer>();
    timer->setInterval(static_cast<int>(elapseMs));
    QObject::connect(timer.get(), &QTimer::timeout, [window, serial, id]() {
        Dispatch(Posted{window, serial, WM_TIMER, id, 0});
    });
    timer->start();
    std::unique_ptr<QTimer> old;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = g_windows.find(window);
        if (it == g_windows.end())
            return false;
        old = std::move(it->second.timers[id]);
        it->second.timers[id] = std::move(timer);
    }
    DropTimer(std::move(old));
    return true;
}

bool KillTimer(HWND window, uintptr_t id)
{
    std::unique_ptr<QTimer> old;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = g_windows.find(window);
        if (it == g_windows.end())
            return false;
        auto t = it->second.timers.find(id);
        if (t == it->second.timers.end())
            return false;
        old = std::move(t->second);
        it->second.timers.erase(t);
    }
    DropTimer(std::move(old));
    return true;
}

namespace {
// Pumps of work under way on the window's thread.
int g_servingEvents = 0;
// The loop level the program's main loop runs at while RunMainLoop runs it; 0 before it has begun
// and after it has ended. The program knows where it entered that loop: a box shown during the
// start runs a loop at the very same level.
int g_mainLoopLevel = 0;
// How often a close that waits for the main loop looks again while a dialog or a work is up.
constexpr int kMainLoopRetryMs = 100;
} // namespace

ServingEventsScope::ServingEventsScope()
{
    ++g_servingEvents;
}

ServingEventsScope::~ServingEventsScope()
{
    --g_servingEvents;
}

namespace {

template <class Exec>
int RunMarkedMainLoop(Exec exec)
{
    // exec enters its loop one level above the caller's; nothing runs between the mark and that.
    const int outer = g_mainLoopLevel;
    g_mainLoopLevel = QThread::currentThread()->loopLevel() + 1;
    const int code = exec();
    g_mainLoopLevel = outer;
    return code;
}

} // namespace

int RunMainLoop()
{
    return RunMarkedMainLoop([] { return QCoreApplication::exec(); });
}

int RunMainLoop(QEventLoop& standIn)
{
    return RunMarkedMainLoop([&standIn] { return standIn.exec(); });
}

bool IsMainLoopFree()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread())
        return false;
    // Any other level: the start has not reached the main loop (or the end has left it), or a
    // dialog's, box's or menu's own loop runs above it.
    if (g_mainLoopLevel == 0 || QThread::currentThread()->loopLevel() != g_mainLoopLevel ||
        g_servingEvents > 0)
        return false;
    if (qobject_cast<QApplication*>(app) &&
        (QApplication::activeModalWidget() || QApplication::activePopupWidget()))
        return false;
    return true;
}

void RunWhenMainLoopFree(QObject* context, std::function<bool()> attempt)
{
    if (!context || !attempt)
        return;
    auto* timer = new QTimer(context);
    timer->setInterval(0);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, attempt = std::move(attempt)] {
        timer->setInterval(kMainLoopRetryMs);
        if (!IsMainLoopFree())
            return;
        timer->stop();
        if (attempt()) {
            timer->deleteLater();
            return;
        }
        timer->start();
    });
    timer->start();
}

LRESULT PumpWindowMessages(int count)
{
    const ServingEventsScope serving;
    ThreadQueue* q = CurrentQueue(false);
    if (QCoreApplication::instance()) {
        // Paints, input and messages sent from other threads; the wake events
        // of posted messages are consumed without dispatching here and made up
        // again below, so that the count applies to posted messages only.
        if (q) {
            std::lock_guard<std::mutex> lock(q->mutex);
            ++q->suppress;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (q) {
            std::lock_guard<std::mutex> lock(q->mutex);
            --q->suppress;
        }
    }
    if (!q)
        return 0;
    LRESULT last = 0;
    int n = 0;
    Posted p;
    while ((count <= 0 || n < count) && q->PopHead(&p)) {
        if (Dispatch(p, &last))
            ++n;
    }
    q->TopUpWakes();
    return (count > 0 && n == count) ? last : 0;
}

uint32_t RegisterWindowMessage(const char* name)
{
    if (!name || !*name)
        return 0;
    static std::mutex mutex;
    static std::map<std::string, uint32_t> names;
    std::string key(name);
    for (char& c : key)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::lock_guard<std::mutex> lock(mutex);
    auto it = names.find(key);
    if (it != names.end())
        return it->second;
    if (names.size() >= 0x4000)
        return 0;
    const uint32_t id = 0xC000 + static_cast<uint32_t>(names.size());
    names.emplace(key, id);
    return id;
}

int PendingMessageCount()
{
    ThreadQueue* q = CurrentQueue(false);
    if (!q)
        return 0;
    std::lock_guard<std::mutex> lock(q->mutex);
    return static_cast<int>(q->queue.size());
}

} // namespace plat
