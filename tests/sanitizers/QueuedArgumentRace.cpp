// Two threads of this program race on a frame of its own type: one fills it, the other passes it
// to a queued call by name, whose copy of the argument Qt makes inside the call, by the type's
// own copy constructor. Nothing orders the two, so ThreadSanitizer reports the race every time,
// unless what is left unchecked around Qt's queueing also hides the program's code it runs. The
// test of that exception runs it with the exception linked and requires the report.
#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <algorithm>
#include <cstdio>
#include <thread>

struct Frame {
    Frame() = default;
    // Not inlined, and byte by byte in the program's own code: the report names this side.
    [[gnu::noinline]] Frame(const Frame& other)
    {
        for (size_t i = 0; i < sizeof bytes; ++i)
            bytes[i] = other.bytes[i];
    }
    Frame& operator=(const Frame&) = delete;
    ~Frame() = default;
    char bytes[4096] = {};
};

namespace {

Frame g_frame;

[[gnu::noinline]] void FillTheFrame()
{
    for (size_t i = 0; i < sizeof g_frame.bytes; ++i)
        g_frame.bytes[i] = char(i);
}

} // namespace

class Receiver : public QObject {
    Q_OBJECT
public:
    Q_INVOKABLE void Take(const Frame& frame)
    {
        sevens = long(std::count(frame.bytes, frame.bytes + sizeof frame.bytes, char(7)));
    }
    long sevens = 0;
};

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Receiver receiver;
    std::thread filler(FillTheFrame);
    std::thread poster([&receiver] {
        if (!QMetaObject::invokeMethod(&receiver, "Take", Qt::QueuedConnection, Q_ARG(Frame, g_frame)))
            std::fputs("the call was not queued\n", stderr);
    });
    filler.join();
    poster.join();
    QCoreApplication::processEvents();
    // Said, so that the copy is not left out as unused.
    std::printf("%ld sevens\n", receiver.sevens);
    return 0;
}

#include "QueuedArgumentRace.moc"
