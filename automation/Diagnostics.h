#pragma once
// The simple event log of the automatic processing: one text file named with
// " (today)", rolled into a rolling archive when a new day begins, and fault
// notifications by mail. Any thread may write lines and send alarms.
//
// Locks are always taken log lock first, settings lock second, so two threads
// never wait on each other; a failed mail is logged only after the settings
// lock is released.
#include "automation/RollingArchive.h"
#include "core/TimedLock.h"
#include "platform/base/Registry.h"

#include <cstdint>
#include <string>

namespace plat {
class Archive;
}

class CDiagnostics {
public:
    static constexpr int kLockTimeoutMs = 2000;

    CDiagnostics() = default;
    CDiagnostics(const CDiagnostics& other) { CopyFrom(other); }
    CDiagnostics& operator=(const CDiagnostics& other)
    {
        if (this != &other)
            CopyFrom(other);
        return *this;
    }
    virtual ~CDiagnostics() = default;

    bool CopyFrom(const CDiagnostics& other);
    bool ReadRegistry(plat::HKEY root, const std::string& keyPath);
    bool WriteRegistry(plat::HKEY root, const std::string& keyPath) const;
    // Throws plat::ArchiveException for a damaged or unknown record.
    void Serialize(plat::Archive& ar);

    bool WriteLog(const std::string& text);
    bool SendAlarm(const std::string& text);

    // The port and time-out of the mail server (tests use their own server).
    void SetMailPort(int port) { m_mailPort = port; }
    void SetMailTimeout(int milliseconds) { m_mailTimeoutMs = milliseconds; }

    // The name of the current day's file: LogName with " (today)" before its extension.
    std::string GetCurrentFileName() const;
    // The folder of the current file: LogPath plus ArchiveFolder.
    std::string GetLogFolder() const;

    bool LogEnabled = false;
    std::string LogPath;
    std::string LogName;
    int ArchiveType = 1;
    std::string ArchiveFolder;
    bool MailEnabled = false;
    std::string MailTo;
    std::string MailFrom;
    std::string MailSubject;
    std::string MailHost;
    CRollingArchive Rolling;

private:
    void SetFallbacks();
    bool RollOver(const std::string& folder, const std::string& currentName, int64_t modified);

    mutable CTimedLock m_logLock;
    mutable CTimedLock m_settingsLock;
    int m_mailPort = 25;
    int m_mailTimeoutMs = 30000;
};
