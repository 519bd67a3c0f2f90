#include "platform/gui/Shell.h"

#include "platform/base/EndSignalMask.h"
#include "platform/base/Format.h"

#include <QApplication>
#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QUrl>
#include <filesystem>

namespace plat {

namespace {

// The program's threads block the end signals, and a child inherits the mask of the thread that
// made it: a program started from here gets the mask this one was started with back, or it
// would outlive a logout or a closed terminal.
void StartAsTheUserWould(QProcess& process)
{
    process.setChildProcessModifier([] { RestoreStartSignalMask(); });
}

bool StartDetached(const QString& program, const QStringList& args, const QString& workingFolder = {})
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(args);
    process.setWorkingDirectory(workingFolder);
    StartAsTheUserWould(process);
    return process.startDetached();
}

} // namespace

bool StartProgram(const std::string& program, const std::vector<std::string>& args,
                  const std::string& workingFolder)
{
    if (program.empty())
        return false;
    QStringList list;
    for (const auto& a : args)
        list << QString::fromStdString(a);
    return StartDetached(QString::fromStdString(program), list, QString::fromStdString(workingFolder));
}

bool OpenFolder(const std::string& folder)
{
    std::error_code ec;
    if (folder.empty() || !std::filesystem::is_directory(folder, ec))
        return false;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder)));
}

void ShowOnDesktop(QObject* owner, const std::string& path, const std::string& noOpener,
                   const std::function<void(const std::string& reason)>& failed)
{
    const QString opener = QStandardPaths::findExecutable("xdg-open");
    if (opener.isEmpty()) {
        if (!QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path))))
            failed(noOpener);
        return;
    }
    // xdg-open ends at once with an error when it finds no program for the path; one that keeps
    // running has shown it (some wait for that program to close), and is left to run. The owner
    // is the connections' context: a process that ends as the owner goes calls nobody back.
    auto* process = new QProcess(owner);
    process->setProcessChannelMode(QProcess::MergedChannels);
    StartAsTheUserWould(*process);
    QObject::connect(
        process, &QProcess::finished, owner, [process, failed](int code, QProcess::ExitStatus status) {
            process->deleteLater();
            if (status == QProcess::NormalExit && code == 0)
                return;
            std::string said = QString::fromLocal8Bit(process->readAll()).trimmed().toStdString();
            if (said.size() > 300)
                said = said.substr(0, 300) + "...";
            failed(said.empty() ? Format("xdg-open ended with status %d", code)
                                : Format("xdg-open ended with status %d (%s)", code, said.c_str()));
        });
    QObject::connect(process, &QProcess::errorOccurred, owner,
                     [process, failed](QProcess::ProcessError error) {
                         if (error != QProcess::FailedToStart)
                             return;
                         process->deleteLater();
                         failed("xdg-open could not be started");
                     });
    process->start(opener, {QString::fromStdString(path)});
}

bool IsOpenableLink(const std::string& url)
{
    const QUrl u(QString::fromStdString(url), QUrl::StrictMode);
    if (!u.isValid())
        return false;
    const QString scheme = u.scheme().toLower();
    if (scheme == "mailto")
        return !u.path().isEmpty();
    return (scheme == "http" || scheme == "https") && !u.host().isEmpty();
}

bool OpenLink(const std::string& url)
{
    if (!IsOpenableLink(url))
        return false;
    return QDesktopServices::openUrl(QUrl(QString::fromStdString(url), QUrl::StrictMode));
}

namespace {

// The sound players tried, in order of preference, as found on the PATH now.
std::vector<QString> SoundPlayers()
{
    std::vector<QString> found;
    for (const char* player : {"paplay", "pw-play", "aplay"}) {
        const QString path = QStandardPaths::findExecutable(QString::fromLatin1(player));
        if (!path.isEmpty())
            found.push_back(path);
    }
    return found;
}

} // namespace

SoundPlayed PlaySoundAsync(const std::string& file)
{
    if (!file.empty()) {
        // The file is an argument of its own, never part of a command line.
        for (const QString& path : SoundPlayers())
            if (StartDetached(path, {QString::fromStdString(file)}))
                return SoundPlayed::player;
        return SoundPlayed::none;
    }
    QApplication::beep();
    return SoundPlayed::bell;
}

SoundPlayer::SoundPlayer() = default;

SoundPlayer::~SoundPlayer()
{
    Stop();
}

SoundPlayed SoundPlayer::Play(const std::string& file)
{
    Stop();
    if (!file.empty()) {
        for (const QString& path : SoundPlayers()) {
            auto process = std::make_unique<QProcess>();
            process->setProcessChannelMode(QProcess::ForwardedChannels);
            StartAsTheUserWould(*process);
            process->start(path, {QString::fromStdString(file)});
            if (process->waitForStarted(2000)) {
                m_process = std::move(process);
                return SoundPlayed::player;
            }
        }
    }
    QApplication::beep();
    return SoundPlayed::bell;
}

void SoundPlayer::Stop()
{
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(1000)) {
            m_process->kill();
            m_process->waitForFinished(1000);
        }
    }
    m_process.reset();
}

bool SoundPlayer::IsPlaying() const
{
    return m_process && m_process->state() != QProcess::NotRunning;
}

} // namespace plat
