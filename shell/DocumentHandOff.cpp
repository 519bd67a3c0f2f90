#include "shell/DocumentHandOff.h"

#include "platform/gui/Semaphore.h"
#include "shell/OstrelApp.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <memory>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kAccepted = "OK\n";
// Only a safety net: the running copy answers as soon as it has read the request.
constexpr int kAnswerWaitMs = 20000;

bool PeerIsThisUser(qintptr descriptor)
{
    struct ucred cred {};
    socklen_t size = sizeof cred;
    if (::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 ||
        size != sizeof cred)
        return false;
    return cred.uid == ::getuid();
}

} // namespace

CDocumentHandOff::CDocumentHandOff(Opener opener, QObject* parent)
    : QObject(parent), m_opener(std::move(opener))
{
}

CDocumentHandOff::~CDocumentHandOff()
{
    if (m_server) {
        m_server->close();
        ::unlink(SocketPath().c_str());
    }
}

std::string CDocumentHandOff::SocketPath()
{
    std::string path = plat::NamedSemaphore::LockPath(kZelkSemaphore);
    const size_t dot = path.rfind(".lock");
    if (dot != std::string::npos)
        path.erase(dot);
    return path + ".socket";
}

bool CDocumentHandOff::Listen(std::string* error)
{
    const QString path = QString::fromStdString(SocketPath());
    QLocalServer::removeServer(path);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(path)) {
        if (error)
            *error = m_server->errorString().toStdString();
        delete m_server;
        m_server = nullptr;
        return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, &CDocumentHandOff::OnNewConnection);
    return true;
}

void CDocumentHandOff::OnNewConnection()
{
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // The socket's folder is the user's own, but its mode is not all that guards it.
        if (!PeerIsThisUser(socket->socketDescriptor())) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { OnReadyRead(socket); });
        if (socket->bytesAvailable() > 0)
            OnReadyRead(socket);
    }
}

void CDocumentHandOff::OnReadyRead(QLocalSocket* socket)
{
    QByteArray request = socket->property("request").toByteArray();
    request += socket->readAll();
    if (static_cast<size_t>(request.size()) > kMaxBytes) {
        socket->abort();
        return;
    }
    socket->setProperty("request", request);
    if (!request.startsWith('\n') && !request.contains("\n\n"))
        return; // more to come
    std::vector<std::string> paths;
    if (!ParseRequest(request.toStdString(), &paths)) {
        socket->abort();
        return;
    }
    socket->write(kAccepted);
    socket->flush();
    socket->disconnectFromServer();
    // Opening may ask questions in modal boxes: not inside the socket's signal.
    QTimer::singleShot(0, this, [this, paths] {
        if (m_opener)
            m_opener(paths);
    });
}

bool CDocumentHandOff::ParseRequest(const std::string& request, std::vector<std::string>* paths)
{
    paths->clear();
    if (request.size() > kMaxBytes)
        return false;
    size_t start = 0;
    while (start < request.size()) {
        const size_t end = request.find('\n', start);
        if (end == std::string::npos)
            return false;
        if (end == start)
            return end + 1 == request.size() && !paths->empty();
        const std::string path = request.substr(start, end - start);
        if (path[0] != '/' || path.size() > 4096 || paths->size() == kMaxPaths)
            return false;
        for (unsigned char c : path)
            if (c < 0x20 || c == 0x7F)
                return false;
        paths->push_back(path);
        start = end + 1;
    }
    return false;
}

bool CDocumentHandOff::Send(const std::vector<std::string>& paths, std::string* error)
{
    auto fail = [error](const std::string& why) {
        if (error)
            *error = why;
        return false;
    };
    std::string request;
    for (const std::string& p : paths)
        request += p + "\n";
    request += "\n";
    std::vector<std::string> checked;
    if (!ParseRequest(request, &checked))
        return fail("the documents' paths cannot be handed over");
    // Only to a copy of this user: another user's socket would learn the paths.
    const std::string path = SocketPath();
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != ::getuid())
        return fail("the running copy takes no documents (no socket of this user at " + path + ")");
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(path));
    if (!socket.waitForConnected(kAnswerWaitMs))
        return fail("the running copy cannot be reached: " + socket.errorString().toStdString());
    socket.write(request.data(), static_cast<qint64>(request.size()));
    if (!socket.waitForBytesWritten(kAnswerWaitMs))
        return fail("the documents could not be handed over: " + socket.errorString().toStdString());
    QByteArray answer;
    while (answer.size() < 3 && socket.waitForReadyRead(kAnswerWaitMs))
        answer += socket.readAll();
    answer += socket.readAll();
    if (answer != kAccepted)
        return fail("the running copy did not take the documents");
    return true;
}
