/*
 * Writes a daily text log and sends alarm mails, using settings that come from the registry or
 * from an archive record. WriteLog compares the day the current file was last modified with today
 * and lets RollOver put an older file aside before it appends the new line. The log lock covers
 * that whole path, while the settings lock covers the mail fields; CopyFrom and ReadRegistry
 * change both groups and so take both locks. SendAlarm works on a copy of the mail fields and
 * records a failed mail through WriteLog.
 */
#include "automation/Diagnostics.h"

#include "automation/ManagedArchive.h"
#include "automation/SmtpClient.h"
#include "core/DateTime.h"
#include "core/Path.h"
#include "core/Registry.h"
#include "platform/base/Archive.h"
#include "platform/base/FileSystem.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// These names serve twice: as the defaults handed to the registry reads and as the values
// SetFallbacks puts in.
constexpr const char* kDefaultLogName = "Event log.txt";
constexpr const char* kDefaultArchiveFolder = "Log files";
constexpr const char* kDefaultSubject = "Brellin software alarm";

// Leaves the lock on every way out of a scope.
class Held {
public:
    // The lock attempt can fail, so each user has to test the object before touching the guarded
    // fields.
    Held(CTimedLock& lock, uint32_t pollMs)
        : m_lock(lock), m_held(lock.Lock(CDiagnostics::kLockTimeoutMs, pollMs))
    {
    }
    ~Held()
    {
        // After a failed attempt another thread may own the lock, so only a lock obtained here is
        // released.
        if (m_held)
            m_lock.Unlock();
    }
    // A copy would release the same lock a second time.
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    explicit operator bool() const { return m_held; }

private:
    CTimedLock& m_lock;
    bool m_held;
};

// Day, month and year all have to match: the 5th of March and the 5th of April share a day number
// but are different days.
bool SameLocalDay(int64_t a, int64_t b)
{
    return GetLocalDay(CTime(a)) == GetLocalDay(CTime(b)) &&
           GetLocalMonth(CTime(a)) == GetLocalMonth(CTime(b)) &&
           GetLocalYear(CTime(a)) == GetLocalYear(CTime(b));
}

} // namespace

// All four locks are held before the first field is copied, so a time-out leaves this object as it
// was. Rolling is not copied, because RollOver sets it up again from the other fields each time.
bool CDiagnostics::CopyFrom(const CDiagnostics& other)
{
    Held log(other.m_logLock, 5);
    if (!log)
        return false;
    Held settings(other.m_settingsLock, 5);
    if (!settings)
        return false;
    Held ownLog(m_logLock, 5);
    if (!ownLog)
        return false;
    Held ownSettings(m_settingsLock, 5);
    if (!ownSettings)
        return false;
    LogEnabled = other.LogEnabled;
    LogPath = other.LogPath;
    LogName = other.LogName;
    ArchiveType = other.ArchiveType;
    ArchiveFolder = other.ArchiveFolder;
    MailEnabled = other.MailEnabled;
    MailTo = other.MailTo;
    MailFrom = other.MailFrom;
    MailSubject = other.MailSubject;
    MailHost = other.MailHost;
    m_mailPort = other.m_mailPort;
    m_mailTimeoutMs = other.m_mailTimeoutMs;
    return true;
}

// Turns logging and mail off. LogPath and ArchiveType are not touched and keep the values they
// had.
void CDiagnostics::SetFallbacks()
{
    LogEnabled = false;
    LogName = kDefaultLogName;
    ArchiveFolder = kDefaultArchiveFolder;
    MailEnabled = false;
    MailTo.clear();
    MailFrom.clear();
    MailHost.clear();
    MailSubject = kDefaultSubject;
}

bool CDiagnostics::ReadRegistry(plat::HKEY root, const std::string& keyPath)
{
    plat::HKEY key = nullptr;
    if (OpenRegistryKey(root, keyPath, &key, nullptr, true) != 0) {
        SetFallbacks();
        return false;
    }
    bool ok = false;
    {
        Held log(m_logLock, 5);
        Held settings(m_settingsLock, 5);
        if (log && settings) {
            uint32_t value = 0;
            ReadRegistryDword(&key, "Create log file", &value, 0);
            LogEnabled = value != 0;
            ReadRegistryString(&key, "Log file path", &LogPath, "");
            ReadRegistryString(&key, "Log file name", &LogName, kDefaultLogName);
            // Types 0 to 3 are taken as stored. The value is unsigned, so a stored -1 arrives as
            // 4294967295 and is turned into 1, just as a 7 would be.
            ReadRegistryDword(&key, "Log file archive type", &value, 1);
            // An unknown type keeps the days in weekly folders rather than dropping them.
            ArchiveType = value <= 3 ? static_cast<int>(value) : 1;
            ReadRegistryString(&key, "Log file archive folder", &ArchiveFolder, kDefaultArchiveFolder);
            ReadRegistryDword(&key, "E-mail fault notifications", &value, 0);
            MailEnabled = value != 0;
            ReadRegistryString(&key, "E-mail to", &MailTo, "");
            ReadRegistryString(&key, "E-mail from", &MailFrom, "");
            ReadRegistryString(&key, "E-mail subject", &MailSubject, kDefaultSubject);
            ReadRegistryString(&key, "E-mail SMTP host", &MailHost, "");
            ok = true;
        }
    }
    plat::RegCloseKey(key);
    if (!ok)
        SetFallbacks();
    return ok;
}

// The value names have to stay the same as those in ReadRegistry, or a saved setting is not found
// again. The mail port and time-out are not stored.
bool CDiagnostics::WriteRegistry(plat::HKEY root, const std::string& keyPath) const
{
    plat::HKEY key = nullptr;
    if (OpenRegistryKey(root, keyPath, &key, nullptr, true) != 0)
        return false;
    const uint32_t logEnabled = LogEnabled ? 1 : 0;
    const uint32_t archiveType = static_cast<uint32_t>(ArchiveType);
    const uint32_t mailEnabled = MailEnabled ? 1 : 0;
    WriteRegistryDword(&key, "Create log file", &logEnabled);
    WriteRegistryString(&key, "Log file path", &LogPath);
    WriteRegistryString(&key, "Log file name", &LogName);
    WriteRegistryDword(&key, "Log file archive type", &archiveType);
    WriteRegistryString(&key, "Log file archive folder", &ArchiveFolder);
    WriteRegistryDword(&key, "E-mail fault notifications", &mailEnabled);
    WriteRegistryString(&key, "E-mail to", &MailTo);
    WriteRegistryString(&key, "E-mail from", &MailFrom);
    WriteRegistryString(&key, "E-mail subject", &MailSubject);
    WriteRegistryString(&key, "E-mail SMTP host", &MailHost);
    plat::RegCloseKey(key);
    return true;
}

void CDiagnostics::Serialize(plat::Archive& ar)
{
    // The record starts with version 1, and its fields are read back below in exactly this order.
    // A new or moved field needs a new version number, as older records would be misread.
    if (ar.IsStoring()) {
        ar << int32_t(1) << int32_t(LogEnabled ? 1 : 0) << LogPath << LogName << int32_t(ArchiveType)
           << ArchiveFolder << int32_t(MailEnabled ? 1 : 0) << MailTo << MailFrom << MailSubject << MailHost;
        return;
    }
    int32_t version = 0, logEnabled = 0, archiveType = 0, mailEnabled = 0;
    ar >> version;
    if (version != 1)
        throw plat::ArchiveException(plat::ArchiveException::badSchema,
                                     "unknown diagnostics settings version");
    // A separate object takes the input, so an exception halfway through leaves the present
    // settings unchanged.
    CDiagnostics read;
    ar >> logEnabled >> read.LogPath >> read.LogName >> archiveType >> read.ArchiveFolder >> mailEnabled >>
        read.MailTo >> read.MailFrom >> read.MailSubject >> read.MailHost;
    // Unlike ReadRegistry, which replaces an unknown type by 1, a bad type here rejects the whole
    // record.
    if (archiveType < 0 || archiveType > 3)
        throw plat::ArchiveException(plat::ArchiveException::badSchema, "unknown log archive type");
    // Taken over only once the whole record has been read.
    read.LogEnabled = logEnabled != 0;
    read.ArchiveType = archiveType;
    read.MailEnabled = mailEnabled != 0;
    // The record holds no port or time-out. Without these two lines CopyFrom would set them back
    // to 25 and 30000.
    read.m_mailPort = m_mailPort;
    read.m_mailTimeoutMs = m_mailTimeoutMs;
    CopyFrom(read);
}

std::string CDiagnostics::GetCurrentFileName() const
{
    // A local object is used so that the suffix format of Rolling stays as RollOver set it. The
    // format holds no date fields, so the time 0 has no effect on the name.
    CRollingArchive names;
    names.SetSuffixFormat(" (today)");
    return names.AddSuffix(LogName, 0, false);
}

std::string CDiagnostics::GetLogFolder() const
{
    std::string folder;
    ComposePath(LogPath, ArchiveFolder, &folder, false);
    return folder;
}

// Returns true once the current file is out of the way, whether archived, deleted or renamed. The
// caller holds the log lock, which also protects Rolling.
bool CDiagnostics::RollOver(const std::string& folder, const std::string& currentName, int64_t modified)
{
    Rolling.SetMode(ArchiveType);
    Rolling.SetSourceFolder(folder);
    Rolling.SetRoot(LogPath);
    Rolling.SetWeeklyName(ArchiveFolder);
    Rolling.SetSuffixFormat(" (%d-%m-%Y)");
    // Below, ENOENT from unlink counts as success, because the aim is only that the file is gone.
    const std::string current = folder + "/" + currentName;
    // Without an archive the user keeps no finished days.
    if (ArchiveType == CRollingArchive::kNone ||
        Rolling.Archive(currentName, "", LogName, modified, true, nullptr, nullptr))
        return ::unlink(current.c_str()) == 0 || errno == ENOENT;
    // When archiving failed the day's lines stay in the log folder under the
    // day's name instead of being thrown away.
    // A second roll-over of one day (a clock set back) keeps both files.
    // The name is taken by the rename itself, so another program of ours
    // rolling the same log over at once cannot replace what this one kept.
    for (int i = 1; i < 1000; ++i) {
        // The first try uses the plain day name; the second adds " 2" after the closing bracket,
        // and so on up to 999.
        if (i > 1)
            Rolling.SetSuffixFormat(" (%d-%m-%Y) " + std::to_string(i));
        bool exists = false;
        if (RenameNoReplace(current, folder + "/" + Rolling.AddSuffix(LogName, modified, true), exists))
            return true;
        // Only a taken name is worth another number. Any other failure would meet the next name as
        // well, so the loop ends.
        if (!exists)
            return false;
    }
    return false;
}

// The log lock is held from the day check to the close, so threads sharing this object finish
// their lines one after the other.
bool CDiagnostics::WriteLog(const std::string& text)
{
    Held log(m_logLock, 5);
    if (!log)
        return false;
    // A log that is switched off is no failure, so the caller gets true.
    if (!LogEnabled)
        return true;
    // The time is read once, so the day check and the stamp in the line agree even when midnight
    // passes in between.
    const int64_t now = CTime::GetCurrentTime().GetTime();
    const std::string currentName = GetCurrentFileName();
    std::string folder;
    ComposePath(LogPath, ArchiveFolder, &folder);
    ComposePath(folder, "", &folder, true);
    // Trailing slashes go, so "logs//" becomes "logs", but a lone "/" stays because it is the root
    // folder.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    const std::string current = folder + "/" + currentName;

    plat::FileStatus status;
    // A missing file needs no roll-over, as the open below creates it. The test is for a different
    // day, not a later one, so a clock set back also starts a new file.
    if (plat::GetFileStatus(current, status) && !SameLocalDay(status.modified, now)) {
        // When the day's file cannot be put aside, the new lines still go
        // into it: a mixed file loses less than a lost line.
        RollOver(folder, currentName, status.modified);
    }

    // O_APPEND puts each write at the end of the file, even when another process has made it
    // longer since the open.
    const int fd = ::open(current.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    // Another program of ours may write the same log.
    ::flock(fd, LOCK_EX);
    const std::string line = FormatLocalTime(CTime(now), "%d/%m/%Y %H:%M:%S ") + text + "\r\n";
    size_t written = 0;
    // write may take only part of the line, so the loop goes on from the byte reached. An
    // interrupted call is repeated; any other error leaves written short, which makes the result
    // false.
    while (written < line.size()) {
        const ssize_t n = ::write(fd, line.data() + written, line.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += static_cast<size_t>(n);
    }
    ::flock(fd, LOCK_UN);
    // The close result is kept apart so that the descriptor is closed even after a short write,
    // and an error reported only on closing still counts.
    const bool closed = ::close(fd) == 0;
    return written == line.size() && closed;
}

bool CDiagnostics::SendAlarm(const std::string& text)
{
    std::string host, from, to, subject;
    int port = 25, timeout = 30000;
    {
        // The mail fields are copied and the lock is released before the mail goes out. Sending
        // may take up to the mail time-out, 30000 ms by default, while others give up on this lock
        // after 2000 ms.
        Held settings(m_settingsLock, 5);
        if (!settings)
            return false;
        // Switched-off mail counts as success, like a switched-off log in WriteLog.
        if (!MailEnabled)
            return true;
        host = MailHost;
        from = MailFrom;
        to = MailTo;
        subject = MailSubject;
        port = m_mailPort;
        timeout = m_mailTimeoutMs;
    }
    CSMTPClient client;
    client.SetHost(host);
    client.SetPort(port);
    client.SetTimeout(timeout);
    if (client.Send(from, to, subject, text) != CSMTPClient::kSent) {
        WriteLog("Could not send e-mail alarm because " + client.GetErrorText());
        return false;
    }
    return true;
}
