#pragma once
// A second start of the program with a document hands the document's path to
// the running copy, which opens it, in place of the desktop's open request to
// a running program. The running copy listens on a local socket beside its
// single-instance lock; only the same user may connect, only paths are taken,
// and nothing but the document opening is done with them.
#include <QObject>
#include <functional>
#include <string>
#include <vector>

class QLocalServer;
class QLocalSocket;

class CDocumentHandOff : public QObject {
    Q_OBJECT
public:
    // What a connection may send at most: a path is bounded by PATH_MAX.
    static constexpr size_t kMaxPaths = 16;
    static constexpr size_t kMaxBytes = kMaxPaths * 4097 + 1;

    using Opener = std::function<void(const std::vector<std::string>& paths)>;
    explicit CDocumentHandOff(Opener opener, QObject* parent = nullptr);
    ~CDocumentHandOff() override;

    // Starts listening; the caller holds the single-instance lock, so a
    // socket left by a copy that crashed is removed first.
    bool Listen(std::string* error);
    // The second start: hands the paths to the running copy and waits for it
    // to take them. False (with the reason) when no copy of this user took them.
    static bool Send(const std::vector<std::string>& paths, std::string* error);
    static std::string SocketPath();
    // The paths of a whole request (each ended by a line feed, an empty line
    // ends the request); false when it is not one or holds something else than
    // absolute paths.
    static bool ParseRequest(const std::string& request, std::vector<std::string>* paths);

private:
    void OnNewConnection();
    void OnReadyRead(QLocalSocket* socket);

    Opener m_opener;
    QLocalServer* m_server = nullptr;
};
