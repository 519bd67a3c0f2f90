#pragma once
// A second start of the program with a document hands the document's path to
// the running copy, which opens it, in place of the desktop's open request to
// a running program. The running copy listens on a local socket beside its
// single-instance lock (so one per user and session) from the moment it holds
// the lock, on a thread of its own: a later start is taken at once, however
// long the copy takes to start or whatever box its window shows, and the
// documents wait for the window in the order they came. The later start is
// answered only once its documents are open (or the copy's user was told why
// not): a copy that ends before that leaves it unanswered, and the start opens
// them itself. Only the same user may connect, only paths are taken, and
// nothing but the document opening is done with them. Whatever a connection
// does, the listener keeps serving: a request has a time limit, the connections
// served at once are bounded, and running out of descriptors pauses accepting
// instead of ending it.
#include <QObject>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CDocumentHandOff : public QObject {
    Q_OBJECT
public:
    // What a connection may send at most: a path is bounded by PATH_MAX.
    static constexpr size_t kMaxPaths = 16;
    static constexpr size_t kMaxPathBytes = 4096;
    static constexpr size_t kMaxBytes = kMaxPaths * (kMaxPathBytes + 1) + 1;
    // A sender writes its whole request at once; one that has not within this
    // time never will.
    static constexpr int kRequestTimeMs = 10000;
    // Connections served at once; a newer one pushes out the oldest.
    static constexpr size_t kMaxConnections = 8;

    // Called on the thread that made the object, from its event loop. True once the documents
    // are open or the user was told why not; false when they were not taken: the copy is ending,
    // stops listening and leaves every sender unanswered.
    using Opener = std::function<bool(const std::vector<std::string>& paths)>;
    explicit CDocumentHandOff(Opener opener, QObject* parent = nullptr);
    ~CDocumentHandOff() override;

    // Starts listening; the caller holds the single-instance lock, so a
    // socket left by a copy that crashed is removed first.
    bool Listen(std::string* error);
    // While held, documents taken wait (in the order they came) instead of being opened: the
    // copy is still starting. Not held unless asked.
    void HoldOpening(bool hold);
    // Ends the listening: later starts find no socket and the thread is gone. Documents taken
    // and not yet opened are given back unanswered: their senders go elsewhere.
    void Stop();
    // A copy holds the lock a moment before it listens, and a later start waits for it as long
    // as it runs, and for the opening of its documents as long as the copy has them. Only a copy
    // that holds the lock and neither listens nor takes the request for this long (a foreign
    // program), or stays stopped at its terminal, is given up.
    static constexpr int kStartWaitMs = 120000;
    // What a later start says while it waits, one sentence at a time.
    using Teller = std::function<void(const std::string& sentence)>;
    // The second start: hands the paths to the running copy and waits until it
    // has opened them. False (with the reason) when no copy of this user did;
    // copyEnded tells when that is because no copy holds the lock any more.
    static bool Send(const std::vector<std::string>& paths, std::string* error,
                     int startWaitMs = kStartWaitMs, bool* copyEnded = nullptr,
                     const Teller& tell = Teller());
    // The socket beside each of the session's lock files, the first one's first.
    static std::vector<std::string> SocketPaths();
    static std::string SocketPath();
    // A name as a person can read it on one line of a terminal: controls (C0, C1, the line and
    // paragraph separators, the bidirectional ones) and bytes that are no UTF-8 are written as
    // escapes.
    static std::string Shown(const std::string& path);
    // Whether one name can travel in a request whole; the reason when not.
    static bool CanHandOver(const std::string& path, std::string* why);
    // The paths of a whole request (each ended by a line feed, an empty line
    // ends the request); false when it is not one or holds something else than
    // absolute paths.
    static bool ParseRequest(const std::string& request, std::vector<std::string>* paths);

private:
    class Listener;
    // A request taken, with the connection its sender waits on for the answer.
    struct Taken {
        std::vector<std::string> paths;
        int connection = -1;
    };
    // From the listener's thread; the connection is the object's from then on.
    void Take(std::vector<std::string> paths, int connection);
    // Queued by name from the listener's thread (see Take).
    Q_INVOKABLE void Deliver();
    void GiveBackTaken();

    Opener m_opener;
    std::unique_ptr<Listener> m_listener;
    std::mutex m_takenMutex;
    std::deque<Taken> m_taken; // oldest first
    bool m_held = false;
    bool m_delivering = false;
};
