#pragma once
// A second start of the program with a document hands the document's path to
// the running copy, which opens it, in place of the desktop's open request to
// a running program. The running copy listens on a local socket beside its
// single-instance lock (so one per user and session); only the same user may
// connect, only paths are taken, and nothing but the document opening is done
// with them. Whatever a connection does, the listener keeps serving: a request
// has a time limit, the connections served at once are bounded, and running
// out of descriptors pauses accepting instead of ending it.
#include <QObject>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

class QSocketNotifier;
class QTimer;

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

    using Opener = std::function<void(const std::vector<std::string>& paths)>;
    explicit CDocumentHandOff(Opener opener, QObject* parent = nullptr);
    ~CDocumentHandOff() override;

    // Starts listening; the caller holds the single-instance lock, so a
    // socket left by a copy that crashed is removed first.
    bool Listen(std::string* error);
    // A copy that holds the lock but does not listen yet is still starting: a
    // later start waits for it this long.
    static constexpr int kStartWaitMs = 10000;
    // The second start: hands the paths to the running copy and waits for it
    // to take them. False (with the reason) when no copy of this user took them;
    // copyEnded tells when that is because no copy holds the lock any more.
    static bool Send(const std::vector<std::string>& paths, std::string* error,
                     int startWaitMs = kStartWaitMs, bool* copyEnded = nullptr);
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
    struct Connection;
    void OnAcceptable();
    void OnReadable(Connection* connection);
    void Drop(Connection* connection);
    void CloseListener();
    void OnRetry();

    Opener m_opener;
    int m_listenFd = -1;
    std::vector<std::string> m_listenPaths;
    QSocketNotifier* m_acceptNotifier = nullptr;
    QTimer* m_retry = nullptr;
    bool m_listenAgain = false;
    std::list<std::unique_ptr<Connection>> m_connections; // oldest first
};
