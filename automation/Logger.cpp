/*
 * Writes dated lines to one log file per name and day, sends alarms by mail and to a callback, and
 * watches free disk space. A log line goes through WriteLog, which keeps the day file open between
 * calls and, on the first line of a new day, moves the old file into the archive before starting
 * another. Three timed locks guard the logging, alarm and monitoring values; code that needs
 * several takes them in that order, and an alarm is logged only after the alarm lock is released.
 * The settings travel as a whole through the registry, a versioned archive record, or structures
 * of optional pointers.
 */
#include "automation/Logger.h"

#include "automation/LayerSupport.h"
#include "automation/SmtpClient.h"
#include "core/DateTime.h"
#include "core/Path.h"
#include "core/Registry.h"
#include "core/TextFunctions.h"
#include "platform/base/Archive.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Registry.h"
#include "platform/base/TimeFormat.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>

namespace {

using automation::LocalDateKey;
using ScopedLock = automation::TimedLockGuard;

// Used both for opening a file and for locking it. The 100 ms pause comes only between attempts,
// so either one gives up after about 200 ms.
constexpr int kOpenAttempts = 3;
constexpr int64_t kSecondsPerDay = 86400;
constexpr uint64_t kBytesPerMB = 1048576;
const auto ReadFlag = automation::ReadRegistryFlag;
const auto WriteFlag = automation::WriteRegistryFlag;

// The current value serves as the default, so a missing entry leaves it unchanged. Negative
// numbers survive the trip through the unsigned registry type: -1 is stored as 4294967295 and
// comes back as -1.
void ReadInt(HKEY* key, const char* name, int32_t& value)
{
    uint32_t v = static_cast<uint32_t>(value);
    ReadRegistryDword(key, name, &v, v);
    value = static_cast<int32_t>(v);
}

bool WriteInt(HKEY* key, const char* name, int32_t value)
{
    const uint32_t v = static_cast<uint32_t>(value);
    return WriteRegistryDword(key, name, &v) == 0;
}

// Values stored scrambled; a stored value that fails the check is read as empty.
void ReadScrambled(HKEY* key, const char* name, std::string& text)
{
    // A missing entry is created from the current text, which the caller keeps; only an entry that
    // exists can replace it.
    if (!RegistryValueExists(key, name)) {
        const std::string scrambled = ScrambleText(text);
        WriteRegistryString(key, name, &scrambled);
        return;
    }
    std::string stored;
    ReadRegistryString(key, name, &stored, std::string());
    // UnscrambleText works in place and answers whether the check passed. After a failure the
    // buffer must be emptied, or its damaged bytes would be taken for a user name or password.
    if (!UnscrambleText(stored))
        stored.clear();
    text = stored;
}

bool WriteScrambled(HKEY* key, const char* name, const std::string& text)
{
    const std::string scrambled = ScrambleText(text);
    return WriteRegistryString(key, name, &scrambled) == 0;
}

// The mail password lives in the registry's files: keep their folder to the user alone.
void RestrictSettingsFolder()
{
    const std::string folder = plat::RegistryFolder();
    struct stat st {};
    // Only a folder owned by this user and open to group or others is changed. The mask removes
    // just those bits: 0755 becomes 0700, while 0500 has nothing to remove and is left as it is.
    if (!folder.empty() && ::stat(folder.c_str(), &st) == 0 && st.st_uid == ::getuid() &&
        (st.st_mode & 077) != 0)
        ::chmod(folder.c_str(), st.st_mode & 0700);
}

bool DefaultFreeSpace(const std::string& folder, uint64_t& bytes)
{
    struct statvfs vfs {};
    if (::statvfs(folder.c_str(), &vfs) != 0)
        return false;
    // f_bavail counts the blocks open to ordinary users, without the reserve kept for the
    // superuser, in units of f_frsize. The cast comes first so that the product is formed in 64
    // bits.
    bytes = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    return true;
}

// Repeats the write until the whole text is out, because one call may take only part of it. An
// interrupted call is repeated; a result of zero counts as failure, which keeps the loop from
// running forever. Empty text succeeds without a write.
bool WriteAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Exclusive use of an open file for one write, as the share mode of the
// platform's file opening gave it; up to three attempts 100 ms apart.
bool LockExclusive(int fd)
{
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        if (attempt)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Without LOCK_NB the call would block for as long as another holder keeps the file, and
        // the attempt limit would mean nothing. The lock belongs to the open file and ends with
        // LOCK_UN or when the descriptor is closed.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return true;
    }
    return false;
}

// The scrambled user and password are byte strings: they go into the record
// as they are, with the archive string's length prefix, never converted.
void WriteByteString(plat::Archive& ar, const std::string& bytes)
{
    // Short lengths take one byte, so 10 is written as 10. From 255 on, the byte 255 announces a
    // 16-bit length: 300 becomes 255, then 300. From 0xFFFE on, 0xFFFF announces a 32-bit length,
    // because 0xFFFE itself marks wide text.
    const size_t n = bytes.size();
    if (n < 255) {
        ar << static_cast<uint8_t>(n);
    } else if (n < 0xFFFE) {
        ar << uint8_t(255) << static_cast<uint16_t>(n);
    } else {
        ar << uint8_t(255) << uint16_t(0xFFFF) << static_cast<uint32_t>(n);
    }
    ar.Write(bytes.data(), n);
}

// Mirrors the three prefix forms of WriteByteString. Both the wide-text marker and an excessive
// length throw, so the caller never goes on reading from a wrong position.
std::string ReadByteString(plat::Archive& ar)
{
    // Credentials are short; anything longer is damage.
    constexpr uint32_t kMaxLength = 4096;
    uint8_t first = 0;
    ar >> first;
    uint32_t n = first;
    if (first == 255) {
        uint16_t n16 = 0;
        ar >> n16;
        n = n16;
        if (n16 == 0xFFFF)
            ar >> n;
        else if (n16 == 0xFFFE)
            throw plat::ArchiveException(plat::ArchiveException::badSchema, "a wide credential text");
    }
    // Checked before the bytes are read, so a damaged prefix cannot ask for a buffer of up to 4
    // GB.
    if (n > kMaxLength)
        throw plat::ArchiveException(plat::ArchiveException::badSchema, "a credential text too long");
    const std::vector<uint8_t> bytes = ar.ReadBytes(n);
    return std::string(bytes.begin(), bytes.end());
}

} // namespace

// The default way to send an alarm, used by RaiseAlarm when no replacement mailer is set. It makes
// a new client for each mail, and error is written only when sending fails.
bool SendAlarmMail(const TAlarmMail& mail, std::string& error)
{
    CSMTPClient client;
    client.SetHost(mail.host);
    client.SetPort(mail.port);
    client.SetAuthentication(mail.authenticate, mail.user, mail.password);
    client.SetAllowPlainAuthentication(mail.allowPlainAuthentication);
    if (client.Send(mail.from, mail.to, mail.subject, mail.body) == CSMTPClient::kSent)
        return true;
    error = client.GetErrorText();
    return false;
}

// --- CLoggerAlarm ---

CLoggerAlarm::CLoggerAlarm(const std::string& source, const std::string& text, int level)
    : m_time(plat::NowUTC()), m_source(source), m_text(text), m_level(level)
{
}

// Takes the time from the caller, so that an alarm can carry the logger's own clock, as RaiseAlarm
// does, instead of the system time used by the shorter constructor.
CLoggerAlarm::CLoggerAlarm(int64_t time, const std::string& source, const std::string& text, int level)
    : m_time(time), m_source(source), m_text(text), m_level(level)
{
}

CLoggerAlarm& CLoggerAlarm::CopyFrom(const CLoggerAlarm& other)
{
    m_time = other.m_time;
    m_source = other.m_source;
    m_text = other.m_text;
    m_level = other.m_level;
    return *this;
}

// A reset alarm is not blank: it carries the current time and level 1, Significant.
void CLoggerAlarm::Reset()
{
    m_time = plat::NowUTC();
    m_source.clear();
    m_text.clear();
    m_level = 1;
}

// The names are also used in lower case in the mail subject. A level outside 0 to 2 is not an
// error here and gets a placeholder text.
std::string CLoggerAlarm::GetLevelText(int level)
{
    switch (level) {
    case 0:
        return "Information";
    case 1:
        return "Significant";
    case 2:
        return "Critical";
    default:
        return "(unknown)";
    }
}

// --- CLogger ---

CLogger::CLogger() : m_name("Unnamed")
{
    SetDefaults();
}

// Defaults come first because CopyFrom stops early when a lock times out; the groups it did not
// reach then still hold defined values.
CLogger::CLogger(const CLogger& other) : CSettings()
{
    SetDefaults();
    CopyFrom(other);
}

CLogger& CLogger::operator=(const CLogger& other)
{
    CopyFrom(other);
    return *this;
}

// The day file stays open between log lines, so the last descriptor has to be closed here.
CLogger::~CLogger()
{
    CloseCachedFile();
}

// Copies the settings in three groups, each read into locals under the other logger's lock and
// then stored under this one's. The name, the open day file and the list of folders already warned
// about are not among them. A lock that times out ends the copy, with the groups already stored
// staying in place.
CSettings& CLogger::CopyFrom(const CSettings& other)
{
    CSettings::CopyFrom(other);
    // The cast removes const because taking the other logger's locks changes them. An object of
    // another settings class gives null here, and then only the base part is copied.
    auto* o = const_cast<CLogger*>(dynamic_cast<const CLogger*>(&other));
    if (!o || o == this)
        return *this;
    // Each side's values are read and written under that side's own locks,
    // never both at once, so copies in both directions cannot deadlock.
    bool loggingEnabled = false;
    std::string logDateFormat;
    CDatedArchive archive;
    {
        ScopedLock lock(o->m_loggingLock);
        if (!lock)
            return *this;
        loggingEnabled = o->m_loggingEnabled;
        logDateFormat = o->m_logDateFormat;
        archive.CopyFrom(o->m_archive);
    }
    {
        ScopedLock lock(m_loggingLock);
        if (!lock)
            return *this;
        // The open day file need not be closed here: WriteLog compares its path with the newly
        // composed one and drops the descriptor when they differ.
        m_loggingEnabled = loggingEnabled;
        m_logDateFormat = logDateFormat;
        m_archive.CopyFrom(archive);
    }
    // A temporary logger serves as the carrier for the many alarm values between the two locks.
    // Nobody else can see it, so its own locks are not needed.
    CLogger alarm;
    alarm.m_name.clear();
    {
        ScopedLock lock(o->m_alarmLock);
        if (!lock)
            return *this;
        alarm.m_alarmWindow = o->m_alarmWindow;
        alarm.m_alarmsEnabled = o->m_alarmsEnabled;
        alarm.m_alarmsDateFormat = o->m_alarmsDateFormat;
        alarm.m_alarmsTo = o->m_alarmsTo;
        alarm.m_alarmsFrom = o->m_alarmsFrom;
        alarm.m_smtpHost = o->m_smtpHost;
        alarm.m_smtpPort = o->m_smtpPort;
        alarm.m_smtpAuthenticate = o->m_smtpAuthenticate;
        alarm.m_smtpAllowPlainAuthentication = o->m_smtpAllowPlainAuthentication;
        alarm.m_smtpUser = o->m_smtpUser;
        alarm.m_smtpPassword = o->m_smtpPassword;
        alarm.m_alarmsMaximumAge = o->m_alarmsMaximumAge;
        alarm.m_informationAlarms = o->m_informationAlarms;
        alarm.m_significantAlarms = o->m_significantAlarms;
        alarm.m_criticalAlarms = o->m_criticalAlarms;
    }
    {
        ScopedLock lock(m_alarmLock);
        if (!lock)
            return *this;
        m_alarmWindow = alarm.m_alarmWindow;
        m_alarmsEnabled = alarm.m_alarmsEnabled;
        m_alarmsDateFormat = alarm.m_alarmsDateFormat;
        m_alarmsTo = alarm.m_alarmsTo;
        m_alarmsFrom = alarm.m_alarmsFrom;
        m_smtpHost = alarm.m_smtpHost;
        m_smtpPort = alarm.m_smtpPort;
        m_smtpAuthenticate = alarm.m_smtpAuthenticate;
        m_smtpAllowPlainAuthentication = alarm.m_smtpAllowPlainAuthentication;
        m_smtpUser = alarm.m_smtpUser;
        m_smtpPassword = alarm.m_smtpPassword;
        m_alarmsMaximumAge = alarm.m_alarmsMaximumAge;
        m_informationAlarms = alarm.m_informationAlarms;
        m_significantAlarms = alarm.m_significantAlarms;
        m_criticalAlarms = alarm.m_criticalAlarms;
    }
    int32_t threshold = 0, buffer = 0, noData = 0;
    {
        ScopedLock lock(o->m_monitoringLock);
        if (!lock)
            return *this;
        threshold = o->m_spaceThreshold;
        buffer = o->m_spaceBuffer;
        noData = o->m_noDataThreshold;
    }
    ScopedLock lock(m_monitoringLock);
    if (lock) {
        m_spaceThreshold = threshold;
        m_spaceBuffer = buffer;
        m_noDataThreshold = noData;
    }
    return *this;
}

// These values also stand in for registry entries that are missing when ReadRegistry is called
// with reset.
void CLogger::SetDefaults()
{
    Reset(true);
    m_loggingEnabled = false;
    m_logDateFormat = "%Y-%m-%d %H:%M:%S";
    // The archive's own defaults have to come first, since the lines below replace some of them
    // with values that suit a daily log: dated by day, without a time.
    m_archive.SetDefaults();
    m_archive.m_manage = true;
    m_archive.m_limit = 7;
    m_archive.AppendTime = false;
    m_archive.ByDate = true;
    m_archive.ByTime = false;
    m_archive.m_dateFormat = "%Y-%m-%d";
    m_alarmsEnabled = false;
    m_alarmsDateFormat = "%Y-%m-%d %H:%M:%S";
    m_alarmsTo.clear();
    m_alarmsFrom.clear();
    m_smtpHost.clear();
    m_smtpPort = 25;
    m_smtpAuthenticate = false;
    m_smtpAllowPlainAuthentication = false;
    m_smtpUser.clear();
    m_smtpPassword.clear();
    m_alarmsMaximumAge = 1;
    m_spaceThreshold = 500;
    m_spaceBuffer = 100;
    m_noDataThreshold = 30;
    m_informationAlarms = true;
    m_significantAlarms = true;
    m_criticalAlarms = true;
}

// Reads each group under its own lock; a group whose lock times out keeps the values it had. The
// answer is that of the archive's settings alone, so it is false when the key cannot be opened or
// the logging lock is not obtained, but says nothing about the alarm and monitoring values.
bool CLogger::ReadRegistry(HKEY root, const std::string& keyPath, bool reset, HKEY openKey)
{
    HKEY key = OpenKey(root, keyPath, openKey);
    if (!key)
        return false;
    // Missing entries fall back to the member's present value, so this choice decides what they
    // become: the defaults with reset, the values already in use without it.
    if (reset)
        SetDefaults();
    bool result = false;
    {
        ScopedLock lock(m_loggingLock);
        if (lock) {
            ReadFlag(&key, "Logging enabled", m_loggingEnabled);
            ReadRegistryString(&key, "Logging date format", &m_logDateFormat, m_logDateFormat);
            // The logger's own archive defaults stand for missing values.
            result = m_archive.ReadRegistry(plat::HKEY_CURRENT_USER, keyPath + "\\Archive", false);
        }
    }
    {
        ScopedLock lock(m_alarmLock);
        if (lock) {
            ReadFlag(&key, "Alarms enabled", m_alarmsEnabled);
            ReadRegistryString(&key, "Alarms date format", &m_alarmsDateFormat, m_alarmsDateFormat);
            ReadRegistryString(&key, "Alarms to", &m_alarmsTo, m_alarmsTo);
            ReadRegistryString(&key, "Alarms from", &m_alarmsFrom, m_alarmsFrom);
            ReadRegistryString(&key, "Alarms SMTP host", &m_smtpHost, m_smtpHost);
            ReadInt(&key, "Alarms SMTP port", m_smtpPort);
            ReadFlag(&key, "Alarms SMTP authenticate", m_smtpAuthenticate);
            ReadFlag(&key, "Alarms SMTP allow plain authentication", m_smtpAllowPlainAuthentication);
            ReadScrambled(&key, "Alarms SMTP user", m_smtpUser);
            ReadScrambled(&key, "Alarms SMTP password", m_smtpPassword);
            ReadInt(&key, "Alarms maximum age", m_alarmsMaximumAge);
            ReadFlag(&key, "Information alarms enabled", m_informationAlarms);
            ReadFlag(&key, "Significant alarms enabled", m_significantAlarms);
            ReadFlag(&key, "Critical alarms enabled", m_criticalAlarms);
        }
    }
    {
        ScopedLock lock(m_monitoringLock);
        if (lock) {
            ReadInt(&key, "Available space threshold", m_spaceThreshold);
            ReadInt(&key, "Available space buffer", m_spaceBuffer);
            ReadInt(&key, "No data threshold", m_noDataThreshold);
        }
    }
    CloseKey(key, openKey);
    // Reading can write as well, since missing entries are filled in, among them the scrambled
    // password. The folder is therefore restricted after a read too.
    RestrictSettingsFolder();
    return result;
}

// Counterpart of ReadRegistry with the same entry names and the same locking by group. Here too
// the answer reflects only the archive's part; the results of the single writes are not collected.
bool CLogger::WriteRegistry(HKEY root, const std::string& keyPath, HKEY openKey)
{
    HKEY key = OpenKey(root, keyPath, openKey);
    if (!key)
        return false;
    // Done before the first value is written, so that the password goes into a folder already
    // closed to others.
    RestrictSettingsFolder();
    bool result = false;
    {
        ScopedLock lock(m_loggingLock);
        if (lock) {
            WriteFlag(&key, "Logging enabled", m_loggingEnabled);
            WriteRegistryString(&key, "Logging date format", &m_logDateFormat);
            result = m_archive.WriteRegistry(plat::HKEY_CURRENT_USER, keyPath + "\\Archive");
        }
    }
    {
        ScopedLock lock(m_alarmLock);
        if (lock) {
            WriteFlag(&key, "Alarms enabled", m_alarmsEnabled);
            WriteRegistryString(&key, "Alarms date format", &m_alarmsDateFormat);
            WriteRegistryString(&key, "Alarms to", &m_alarmsTo);
            WriteRegistryString(&key, "Alarms from", &m_alarmsFrom);
            WriteRegistryString(&key, "Alarms SMTP host", &m_smtpHost);
            WriteInt(&key, "Alarms SMTP port", m_smtpPort);
            WriteFlag(&key, "Alarms SMTP authenticate", m_smtpAuthenticate);
            WriteFlag(&key, "Alarms SMTP allow plain authentication", m_smtpAllowPlainAuthentication);
            WriteScrambled(&key, "Alarms SMTP user", m_smtpUser);
            WriteScrambled(&key, "Alarms SMTP password", m_smtpPassword);
            WriteInt(&key, "Alarms maximum age", m_alarmsMaximumAge);
            WriteFlag(&key, "Information alarms enabled", m_informationAlarms);
            WriteFlag(&key, "Significant alarms enabled", m_significantAlarms);
            WriteFlag(&key, "Critical alarms enabled", m_criticalAlarms);
        }
    }
    {
        ScopedLock lock(m_monitoringLock);
        if (lock) {
            WriteInt(&key, "Available space threshold", m_spaceThreshold);
            WriteInt(&key, "Available space buffer", m_spaceBuffer);
            WriteInt(&key, "No data threshold", m_noDataThreshold);
        }
    }
    CloseKey(key, openKey);
    return result;
}

// Stores or loads all groups as one record. The three locks are held together throughout, so a
// stored record cannot mix values from before and after a change. There is no return value, so a
// time-out is reported by an exception, and the guards release what was already locked.
void CLogger::Serialize(plat::Archive& ar)
{
    auto timedOut = [] {
        throw plat::ArchiveException(plat::ArchiveException::genericError,
                                     "the logger's settings stayed locked");
    };
    // The order logging, alarm, monitoring is the same wherever several locks are held at once.
    // Two threads taking them in different orders could each wait for the other until the
    // time-out.
    ScopedLock logging(m_loggingLock);
    if (!logging)
        timedOut();
    ScopedLock alarm(m_alarmLock);
    if (!alarm)
        timedOut();
    ScopedLock monitoring(m_monitoringLock);
    if (!monitoring)
        timedOut();

    if (ar.IsStoring()) {
        // The version of the record. The fields carry no names, so the loading part below must
        // read them in exactly this order, and a new field needs a higher version and a branch for
        // older records.
        ar << int32_t(2);
        ar.WriteBool(m_loggingEnabled);
        ar << m_logDateFormat;
        m_archive.Serialize(ar);
        ar.WriteBool(m_alarmsEnabled);
        ar << m_alarmsDateFormat << m_alarmsTo << m_alarmsFrom << m_smtpHost << m_smtpPort;
        ar.WriteBool(m_smtpAuthenticate);
        WriteByteString(ar, ScrambleText(m_smtpUser));
        WriteByteString(ar, ScrambleText(m_smtpPassword));
        ar << m_alarmsMaximumAge << m_spaceThreshold << m_spaceBuffer << m_noDataThreshold;
        ar.WriteBool(m_informationAlarms);
        ar.WriteBool(m_significantAlarms);
        ar.WriteBool(m_criticalAlarms);
        return;
    }
    int32_t version = 0;
    ar >> version;
    // An unknown version is refused before any member is touched, because the layout of the rest
    // cannot be known.
    if (version < 1 || version > 2)
        throw plat::ArchiveException(plat::ArchiveException::badSchema,
                                     "unknown version of the logger's settings");
    m_loggingEnabled = ar.ReadBool();
    ar >> m_logDateFormat;
    m_archive.Serialize(ar);
    m_alarmsEnabled = ar.ReadBool();
    ar >> m_alarmsDateFormat >> m_alarmsTo >> m_alarmsFrom >> m_smtpHost >> m_smtpPort;
    m_smtpAuthenticate = ar.ReadBool();
    m_smtpUser = ReadByteString(ar);
    m_smtpPassword = ReadByteString(ar);
    // The stored bytes are unscrambled in place; a text that fails the check becomes empty, as it
    // does when read from the registry.
    if (!UnscrambleText(m_smtpUser))
        m_smtpUser.clear();
    if (!UnscrambleText(m_smtpPassword))
        m_smtpPassword.clear();
    ar >> m_alarmsMaximumAge >> m_spaceThreshold >> m_spaceBuffer >> m_noDataThreshold;
    if (version >= 2) {
        m_informationAlarms = ar.ReadBool();
        m_significantAlarms = ar.ReadBool();
        m_criticalAlarms = ar.ReadBool();
    } else {
        // Version 1 records end before the three level flags. All levels are switched on, which
        // matches the defaults.
        m_informationAlarms = m_significantAlarms = m_criticalAlarms = true;
    }
}

// The empty name makes WriteLog use the logger's own name for the file.
bool CLogger::Log(const std::string& text)
{
    return WriteLog(std::string(), text);
}

// Returns a copy made under the lock. The text belongs to the latest WriteLog call made with
// logging enabled, and may be set although that call succeeded, for example when the clock is
// behind the day of the file.
std::string CLogger::GetLastError()
{
    ScopedLock lock(m_loggingLock);
    return lock ? m_lastError : std::string("the log stayed locked");
}

// Composes the same path that WriteLog uses for this name; an empty name means the logger's own.
// An empty result means that the lock timed out.
std::string CLogger::GetLogFilePath(const std::string& name)
{
    ScopedLock lock(m_loggingLock);
    if (!lock)
        return {};
    std::string path;
    ComposePath(m_archive.m_path, (name.empty() ? m_name : name) + ".log", &path, false);
    return path;
}

// May be called when nothing is open. Apart from the destructor, callers hold the logging lock,
// which guards the descriptor and the path stored with it.
void CLogger::CloseCachedFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_fdPath.clear();
}

// Opens the file for writing at its end, and O_APPEND keeps each write there even when another
// process has added lines meanwhile. On failure fd is -1 and errno still tells the reason, which
// the callers put into their messages.
bool CLogger::OpenForAppend(const std::string& file, bool create, int& fd)
{
    fd = -1;
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        if (attempt)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Never truncated: lines already in the file are kept whatever happens.
        fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | (create ? O_CREAT : 0), 0644);
        if (fd >= 0)
            return true;
        // A missing file will not appear by waiting, so without create there is no further
        // attempt. Other errors may pass and are tried again.
        if (!create && errno == ENOENT)
            return false;
    }
    return false;
}

// Keeps a finished day that could not be archived beside the new file, under
// its date, so that none of its lines are lost.
bool CLogger::SetAsideOldDay(const std::string& file, int64_t created)
{
    // For a file "Main.log" begun on 5 March 2024 the first target is "Main 2024-03-05.log", the
    // next "Main 2024-03-05 (2).log", and so on up to 999.
    std::string stem = file;
    if (stem.size() > 4 && stem.compare(stem.size() - 4, 4, ".log") == 0)
        stem.resize(stem.size() - 4);
    const std::string date = FormatLocalTime(CTime(created), "%Y-%m-%d");
    for (int n = 1; n < 1000; ++n) {
        const std::string target = stem + " " + date + (n > 1 ? " (" + std::to_string(n) + ")" : "") + ".log";
        bool exists = false;
        if (RenameNoReplace(file, target, exists))
            return true;
        // Only a name already taken is worth another number. Any other failure would meet the next
        // name as well.
        if (!exists)
            return false;
    }
    return false;
}

// Adds one line to the day file of the given name, first closing a finished day if needed. The
// whole call runs under the logging lock, since it uses the shared descriptor and the archive.
// Empty text writes no line of its own but still creates the file or starts a new day.
bool CLogger::WriteLog(const std::string& nameGiven, const std::string& text)
{
    ScopedLock lock(m_loggingLock);
    if (!lock)
        return false;
    // Disabled logging counts as success, so callers do not take it for a failure. The last error
    // is left as it was.
    if (!m_loggingEnabled)
        return true;
    m_lastError.clear();

    const std::string& name = nameGiven.empty() ? m_name : nameGiven;
    // The time is taken once, so the day comparison and every line written by this call agree,
    // even across midnight.
    const int64_t now = Now();
    const std::string timeText = FormatLocalTime(CTime(now), m_logDateFormat.c_str());

    std::string file;
    if (!ComposePath(m_archive.m_path, name + ".log", &file, true)) {
        m_lastError = "cannot create the log folder \"" + m_archive.m_path + "\"";
        CloseCachedFile();
        return false;
    }

    // The day file stays open between lines while it is still the same file.
    struct stat st {};
    // The path is examined on every call because the file may have been deleted, renamed or
    // replaced since the last line. Writing on through the old descriptor would then send lines to
    // a file no longer found under this name.
    const bool exists = ::stat(file.c_str(), &st) == 0;
    // Device and inode together identify the file itself, so a different file under the same path
    // is noticed too.
    if (m_fd >= 0 && (!exists || file != m_fdPath || static_cast<uint64_t>(st.st_dev) != m_fdDevice ||
                      static_cast<uint64_t>(st.st_ino) != m_fdInode))
        CloseCachedFile();

    bool newDay = false;
    if (exists) {
        int64_t created = 0;
        // The day is judged by the creation time, remembered while the file is open. Where the
        // file system gives none, the time of the last change has to do.
        if (m_fd >= 0)
            created = m_fdCreated;
        else if (!plat::GetCreationTime(file, created))
            created = st.st_mtime;
        // Both times become local dates such as 20240305, so a plain comparison orders them, also
        // across the end of a month or year.
        const int today = LocalDateKey(now);
        const int fileDay = LocalDateKey(created);
        if (today > fileDay) {
            newDay = true;
        } else if (today < fileDay) {
            // The clock went back: lines go on into the current file.
            m_lastError = "the clock is earlier than the day of the log file";
        }

        if (newDay) {
            // The descriptor must go before the file is moved away; otherwise later lines would
            // follow the old file into the archive.
            CloseCachedFile();
            int fd = -1;
            // Opened without create: should the file vanish in the meantime, an empty one must not
            // be made just to be archived.
            if (!OpenForAppend(file, false, fd) || !LockExclusive(fd)) {
                if (fd >= 0)
                    ::close(fd);
                m_lastError = "cannot open the log file \"" + file + "\": " + std::strerror(errno);
                return false;
            }
            // The closing line goes in before the file is moved. If it cannot be written the call
            // ends here, with the old file still in its place.
            const bool ended = WriteAll(fd, timeText + " Date changed - starting new log file\n");
            ::close(fd);
            if (!ended) {
                m_lastError = "cannot write to the log file \"" + file + "\"";
                return false;
            }
            m_archive.SetTimeZoneOffset(GetTimeZoneBias().GetTotalSeconds());
            const auto tm = plat::BreakDownUTC(created + plat::LocalOffsetNow());
            // The file is archived under the last second of its own local day, not under the time
            // of the move. With an offset of 3600 s, a file begun on 5 March gets 23:59:59 local
            // time, which is 22:59:59 UTC. If the date cannot be broken down, the creation time is
            // used.
            const int64_t endOfDay =
                tm ? MakeUTCTime(tm->tm_year + 1900, tm->tm_mon + 1, tm->tm_mday, 23, 59, 59).GetTime() -
                         plat::LocalOffsetNow()
                   : created;
            // Pruning never reaches the log folder's own files: the day files of
            // other names that are still being written live there.
            if (m_archive.m_enabled && m_archive.m_manage)
                m_archive.Prune(m_archive.m_path, m_archive.GetPruneTime(), nullptr, true);
            // An archive that took the file but could not date it still took it.
            if (!m_archive.ArchiveFile(file, endOfDay, "", false, false) && plat::FileExists(file)) {
                // With the archive switched off, a file still in place is no fault of the archive.
                // The reason then stays empty, and setting the file aside leaves no error text.
                const std::string why = m_archive.m_enabled ? m_archive.GetLastError() : std::string();
                if (!SetAsideOldDay(file, created)) {
                    // Neither archived nor set aside: the old day goes on in the same file.
                    m_lastError =
                        "cannot archive the log file \"" + file + "\"" + (why.empty() ? "" : ": " + why);
                    // Clearing the flag also leaves out the "Started new log file" line, which
                    // would be untrue in the old file.
                    newDay = false;
                } else if (!why.empty()) {
                    m_lastError =
                        "cannot archive the log file \"" + file + "\": " + why + "; it was kept beside it";
                }
            }
        } else if (m_fd < 0) {
            int fd = -1;
            if (!OpenForAppend(file, false, fd)) {
                // Never created afresh over a file that is there: its lines stay.
                m_lastError = "cannot open the log file \"" + file + "\": " + std::strerror(errno);
                return false;
            }
            // The descriptor is kept together with the identity found above, which the next call
            // compares with the path to decide whether it may go on using it.
            m_fd = fd;
            m_fdPath = file;
            m_fdDevice = st.st_dev;
            m_fdInode = st.st_ino;
            m_fdCreated = created;
        }
    }

    bool created = false;
    // Reached with no descriptor in three cases: there was no file, the old day was moved away, or
    // it could not be moved and is opened again. Only here may a file be created.
    if (m_fd < 0) {
        int fd = -1;
        if (!OpenForAppend(file, true, fd)) {
            m_lastError = "cannot create the log file \"" + file + "\": " + std::strerror(errno);
            return false;
        }
        // Asks the opened descriptor, not the path, so size and identity belong to the file that
        // will be written. A file of size zero counts as new, whether or not this call made it.
        struct stat fst {};
        ::fstat(fd, &fst);
        created = fst.st_size == 0;
        m_fd = fd;
        m_fdPath = file;
        m_fdDevice = fst.st_dev;
        m_fdInode = fst.st_ino;
        m_fdCreated = now;
        // A file that already has content keeps its own day, so its real creation time replaces
        // the present time set above.
        if (!created)
            plat::GetCreationTime(file, m_fdCreated);
    }

    std::string lines;
    // The marker and the line are joined into one text and written under one file lock, so no
    // other process that locks the file can put a line between them.
    if (newDay)
        lines += timeText + " Started new log file\n";
    if (!text.empty())
        lines += timeText + " " + text + "\n";
    bool ok = LockExclusive(m_fd);
    if (ok) {
        ok = WriteAll(m_fd, lines);
        ::flock(m_fd, LOCK_UN);
    }
    // The new file is stamped with the logger's time after the write, because the day check of
    // later calls reads this value once the descriptor is no longer open.
    if (created)
        plat::SetCreationTime(file, now);
    if (!ok) {
        m_lastError = "cannot write to the log file \"" + file + "\"";
        // After a failure the next call starts with a fresh open instead of reusing a descriptor
        // that may be the cause.
        CloseCachedFile();
        return false;
    }
    return true;
}

bool CLogger::RaiseAlarm(const std::string& text, int level)
{
    return RaiseAlarm(std::string(), text, level);
}

// Reports an alarm in two independent ways. The mail depends on the alarm switch and the switch
// for the level; the window is told in either case, also for a level outside 0 to 2, which sends
// no mail. True means that nothing attempted has failed, not that a mail was sent.
bool CLogger::RaiseAlarm(const std::string& sourceGiven, const std::string& text, int level)
{
    if (text.empty())
        return false;
    bool answer = true;
    std::string source = sourceGiven;
    AlarmWindow window;
    std::string mailError;
    bool mailFailed = false;
    {
        ScopedLock lock(m_alarmLock);
        if (!lock)
            return false;
        // The name is read here under the alarm lock alone, which is why SetName has to hold this
        // lock as well as the logging lock.
        if (source.empty())
            source = m_name;
        const bool levelOn = (level == 0 && m_informationAlarms) || (level == 1 && m_significantAlarms) ||
                             (level == 2 && m_criticalAlarms);
        // No wait cursor here: alarms come mostly from the layers' worker
        // threads, and only the window thread may change the cursor.
        if (m_alarmsEnabled && levelOn) {
            std::string levelName = CLoggerAlarm::GetLevelText(level);
            // The character passes through unsigned char because tolower is undefined for negative
            // values other than EOF.
            std::transform(levelName.begin(), levelName.end(), levelName.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            TAlarmMail mail;
            mail.host = m_smtpHost;
            mail.port = m_smtpPort;
            mail.authenticate = m_smtpAuthenticate;
            mail.allowPlainAuthentication = m_smtpAllowPlainAuthentication;
            mail.user = m_smtpUser;
            mail.password = m_smtpPassword;
            mail.from = m_alarmsFrom;
            mail.to = m_alarmsTo;
            // Source "Import" with level 1 gives the subject "Import significant alarm".
            mail.subject = source + " " + levelName + " alarm";
            mail.body = FormatLocalTime(CTime(Now()), m_alarmsDateFormat.c_str()) + ": " + text;
            mailFailed = !(m_mailer ? m_mailer(mail, mailError) : SendAlarmMail(mail, mailError));
        }
        // The callback is copied under the lock and called after its release, so a window that
        // calls back into the logger or takes long does not hold up other alarms.
        window = m_alarmWindow;
    }
    if (mailFailed) {
        // Log takes the logging lock. Calling it with the alarm lock still held would reverse the
        // usual order and could block against SetName or SetSettings.
        Log("Could not send alarm email because " + mailError);
        answer = false;
    }
    if (window) {
        const CLoggerAlarm alarm(Now(), source, text, level);
        if (!window(alarm))
            answer = false;
    }
    return answer;
}

// Answers true only when a new warning is due, and then fills the texts asked for. False covers
// enough space, a folder already warned about, and a failed check alike. A folder is warned about
// again after a day, or sooner if its space has recovered and then falls short once more.
bool CLogger::CheckDiskSpace(const std::string& path, const std::string& label, std::string* logText,
                             std::string* alarmText)
{
    ScopedLock lock(m_monitoringLock);
    if (!lock)
        return false;
    std::string folder;
    if (!ComposePath(path, "", &folder, false))
        return false;
    const int64_t now = Now();
    // Entries a day old are dropped before the check, so a folder that is still short of space
    // gives a new warning in this same call.
    for (auto it = m_warnedFolders.begin(); it != m_warnedFolders.end();) {
        if (now - it->second >= kSecondsPerDay)
            it = m_warnedFolders.erase(it);
        else
            ++it;
    }
    uint64_t free = 0;
    if (!(m_freeSpace ? m_freeSpace(folder, free) : DefaultFreeSpace(folder, free)))
        return false;
    // Widened before multiplying: 4096 MB are 4294967296 bytes, one more than 32 bits can hold.
    const int64_t threshold = static_cast<int64_t>(m_spaceThreshold) * static_cast<int64_t>(kBytesPerMB);
    // With a threshold of 500 and a buffer of 100, the warning comes below 524288000 bytes and is
    // armed again only above 629145600. Without this gap, space hovering around the threshold
    // would raise one warning after another.
    const int64_t rearm =
        (static_cast<int64_t>(m_spaceThreshold) + m_spaceBuffer) * static_cast<int64_t>(kBytesPerMB);
    const auto it = m_warnedFolders.find(folder);
    if (it != m_warnedFolders.end()) {
        // A negative limit is raised to zero first; converted to unsigned as it is, it would
        // become huge and the folder would never be armed again.
        if (free > static_cast<uint64_t>(std::max<int64_t>(rearm, 0)))
            m_warnedFolders.erase(it);
        return false;
    }
    // A threshold of zero or less switches the warning off. Exactly the threshold still counts as
    // enough.
    if (threshold <= 0 || free >= static_cast<uint64_t>(threshold))
        return false;
    // Remembered under the composed folder, not the path as given, with the time from which the
    // day is counted.
    m_warnedFolders[folder] = now;
    if (logText || alarmText) {
        const std::string description =
            label.empty() ? "The path \"" + path + "\"" : label + " path (\"" + path + "\")";
        if (logText)
            *logText =
                "!!! " + description + " has less than " + std::to_string(m_spaceThreshold) + "MB available";
        if (alarmText)
            *alarmText = description + " has less than " + std::to_string(m_spaceThreshold) +
                         "MB of available space remaining";
    }
    return true;
}

// An empty function ends the notification, since RaiseAlarm calls the window only when one is set.
bool CLogger::SetAlarmWindow(AlarmWindow window)
{
    ScopedLock lock(m_alarmLock);
    if (!lock)
        return false;
    m_alarmWindow = std::move(window);
    return true;
}

// The name is used for the log file under one lock and as the alarm source under the other, so
// changing it needs both. If either times out the old name stays.
bool CLogger::SetName(const std::string& name)
{
    ScopedLock logging(m_loggingLock);
    if (!logging)
        return false;
    ScopedLock alarm(m_alarmLock);
    if (!alarm)
        return false;
    m_name = name;
    // The name decides the file, so the next line has to open another one.
    CloseCachedFile();
    return true;
}

// A null pointer is allowed; the call then only tells whether both locks could be had.
bool CLogger::GetName(std::string* name)
{
    ScopedLock logging(m_loggingLock);
    if (!logging)
        return false;
    ScopedLock alarm(m_alarmLock);
    if (!alarm)
        return false;
    if (name)
        *name = m_name;
    return true;
}

// Fills whatever the structure points to; a null pointer means that the value is not wanted. With
// all three locks held the values belong together, and on a time-out nothing has been written yet.
bool CLogger::GetSettings(const TSettings& s)
{
    ScopedLock logging(m_loggingLock);
    if (!logging)
        return false;
    ScopedLock alarm(m_alarmLock);
    if (!alarm)
        return false;
    ScopedLock monitoring(m_monitoringLock);
    if (!monitoring)
        return false;
    auto get = [](auto* out, const auto& value) {
        if (out)
            *out = value;
    };
    get(s.loggingEnabled, m_loggingEnabled);
    get(s.name, m_name);
    if (s.archive)
        s.archive->CopyFrom(m_archive);
    get(s.alarmsEnabled, m_alarmsEnabled);
    get(s.alarmsDateFormat, m_alarmsDateFormat);
    get(s.alarmsTo, m_alarmsTo);
    get(s.alarmsFrom, m_alarmsFrom);
    get(s.smtpHost, m_smtpHost);
    get(s.alarmsMaximumAge, m_alarmsMaximumAge);
    get(s.spaceThreshold, m_spaceThreshold);
    get(s.spaceBuffer, m_spaceBuffer);
    get(s.noDataThreshold, m_noDataThreshold);
    get(s.smtpPort, m_smtpPort);
    get(s.smtpAuthenticate, m_smtpAuthenticate);
    get(s.smtpUser, m_smtpUser);
    get(s.smtpPassword, m_smtpPassword);
    get(s.informationAlarms, m_informationAlarms);
    get(s.significantAlarms, m_significantAlarms);
    get(s.criticalAlarms, m_criticalAlarms);
    get(s.smtpAllowPlainAuthentication, m_smtpAllowPlainAuthentication);
    return true;
}

// Counterpart of GetSettings: a null pointer leaves the member as it is. All locks are taken
// before the first change, so a time-out changes nothing.
bool CLogger::SetSettings(const TSettings& s)
{
    ScopedLock logging(m_loggingLock);
    if (!logging)
        return false;
    ScopedLock alarm(m_alarmLock);
    if (!alarm)
        return false;
    ScopedLock monitoring(m_monitoringLock);
    if (!monitoring)
        return false;
    auto set = [](auto& member, const auto* in) {
        if (in)
            member = *in;
    };
    if (s.loggingEnabled) {
        m_loggingEnabled = *s.loggingEnabled;
        // The archive's own switch follows the logging switch, so finished days are archived while
        // logging is on.
        m_archive.SetEnabled(*s.loggingEnabled);
    }
    if (s.name) {
        m_name = *s.name;
        CloseCachedFile();
    }
    if (s.archive) {
        m_archive.CopyFrom(*s.archive);
        // The new archive settings may name another folder, and the log file lives in that folder.
        CloseCachedFile();
    }
    set(m_alarmsEnabled, s.alarmsEnabled);
    set(m_alarmsDateFormat, s.alarmsDateFormat);
    set(m_alarmsTo, s.alarmsTo);
    set(m_alarmsFrom, s.alarmsFrom);
    set(m_smtpHost, s.smtpHost);
    set(m_alarmsMaximumAge, s.alarmsMaximumAge);
    set(m_spaceThreshold, s.spaceThreshold);
    set(m_spaceBuffer, s.spaceBuffer);
    set(m_noDataThreshold, s.noDataThreshold);
    set(m_smtpPort, s.smtpPort);
    set(m_smtpAuthenticate, s.smtpAuthenticate);
    set(m_smtpUser, s.smtpUser);
    set(m_smtpPassword, s.smtpPassword);
    set(m_informationAlarms, s.informationAlarms);
    set(m_significantAlarms, s.significantAlarms);
    set(m_criticalAlarms, s.criticalAlarms);
    set(m_smtpAllowPlainAuthentication, s.smtpAllowPlainAuthentication);
    return true;
}
