#pragma once
// The event log of the automatic processing: one text file per day, finished
// days moved into a dated archive; alarms of three levels shown in the alarms
// window and mailed for chosen levels; warnings when folders run short of space.
#include "automation/ManagedArchive.h"
#include "core/TimedLock.h"
#include "platform/base/TimeFormat.h"

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>

// Message number with which an alarm reaches the alarms window.
constexpr unsigned WM_LOGGER_ALARM = 0x0400 + 999;

class CLoggerAlarm {
public:
    CLoggerAlarm() { Reset(); }
    CLoggerAlarm(const std::string& source, const std::string& text, int level);
    CLoggerAlarm(int64_t time, const std::string& source, const std::string& text, int level);
    CLoggerAlarm(const CLoggerAlarm& other) { CopyFrom(other); }
    CLoggerAlarm& operator=(const CLoggerAlarm& other) { return CopyFrom(other); }
    virtual ~CLoggerAlarm() = default;

    virtual CLoggerAlarm& CopyFrom(const CLoggerAlarm& other);
    virtual void Reset();

    static std::string GetLevelText(int level);

    int64_t m_time = 0;
    std::string m_source;
    std::string m_text;
    int32_t m_level = 1;
};

// One alarm mail as handed to the mail client.
struct TAlarmMail {
    std::string host;
    int port = 25;
    bool authenticate = false;
    bool allowPlainAuthentication = false;
    std::string user;
    std::string password;
    std::string from;
    std::string to; // comma-separated
    std::string subject;
    std::string body;
};

// Sends one alarm mail through the SMTP client; false with the client's error text.
bool SendAlarmMail(const TAlarmMail& mail, std::string& error);

class CLogger : public CSettings {
public:
    // Receives every alarm, synchronously; answers false when it refused it.
    using AlarmWindow = std::function<bool(const CLoggerAlarm&)>;
    // Sends one mail; false with the reason in error.
    using Mailer = std::function<bool(const TAlarmMail&, std::string& error)>;
    // Bytes available to the caller on the volume of the folder.
    using FreeSpaceQuery = std::function<bool(const std::string& folder, uint64_t& bytes)>;
    using Clock = std::function<int64_t()>;

    CLogger();
    CLogger(const CLogger& other);
    CLogger& operator=(const CLogger& other);
    ~CLogger() override;

    CSettings& CopyFrom(const CSettings& other) override;
    void SetDefaults() override;
    bool ReadRegistry(HKEY root, const std::string& keyPath, bool reset = true,
                      HKEY openKey = nullptr) override;
    bool WriteRegistry(HKEY root, const std::string& keyPath, HKEY openKey = nullptr) override;
    void Serialize(plat::Archive& ar) override;

    bool Log(const std::string& text);
    bool WriteLog(const std::string& name, const std::string& text);
    bool RaiseAlarm(const std::string& text, int level);
    bool RaiseAlarm(const std::string& source, const std::string& text, int level);
    bool CheckDiskSpace(const std::string& path, const std::string& label, std::string* logText,
                        std::string* alarmText);

    bool SetAlarmWindow(AlarmWindow window);
    bool SetName(const std::string& name);
    bool GetName(std::string* name);

    struct TSettings {
        bool* loggingEnabled = nullptr;
        std::string* name = nullptr;
        CDatedArchive* archive = nullptr;
        bool* alarmsEnabled = nullptr;
        std::string* alarmsDateFormat = nullptr;
        std::string* alarmsTo = nullptr;
        std::string* alarmsFrom = nullptr;
        std::string* smtpHost = nullptr;
        int32_t* alarmsMaximumAge = nullptr;
        int32_t* spaceThreshold = nullptr;
        int32_t* spaceBuffer = nullptr;
        int32_t* noDataThreshold = nullptr;
        int32_t* smtpPort = nullptr;
        bool* smtpAuthenticate = nullptr;
        std::string* smtpUser = nullptr;
        std::string* smtpPassword = nullptr;
        bool* informationAlarms = nullptr;
        bool* significantAlarms = nullptr;
        bool* criticalAlarms = nullptr;
        // Whether the login may go over a connection without TLS.
        bool* smtpAllowPlainAuthentication = nullptr;
    };
    bool GetSettings(const TSettings& settings);
    bool SetSettings(const TSettings& settings);

    // Replacements of the outside world, for tests and benchmarks (the mail
    // goes through the SMTP client when no mailer is set).
    void SetClock(Clock clock) { m_clock = std::move(clock); }
    void SetMailer(Mailer mailer) { m_mailer = std::move(mailer); }
    void SetFreeSpaceQuery(FreeSpaceQuery query) { m_freeSpace = std::move(query); }

    // Why the last WriteLog failed, or what it had to work around.
    std::string GetLastError();

    // The day file's path for a name (the logger's own when empty).
    std::string GetLogFilePath(const std::string& name = std::string());

private:
    int64_t Now() const { return m_clock ? m_clock() : plat::NowUTC(); }
    void CloseCachedFile();
    bool SetAsideOldDay(const std::string& file, int64_t created);
    bool OpenForAppend(const std::string& file, bool create, int& fd);

    std::string m_name;
    AlarmWindow m_alarmWindow;
    bool m_loggingEnabled = false;
    std::string m_logDateFormat;
    CDatedArchive m_archive;
    bool m_alarmsEnabled = false;
    std::string m_alarmsDateFormat;
    std::string m_alarmsTo;
    std::string m_alarmsFrom;
    std::string m_smtpHost;
    int32_t m_smtpPort = 25;
    bool m_smtpAuthenticate = false;
    bool m_smtpAllowPlainAuthentication = false;
    std::string m_smtpUser;
    std::string m_smtpPassword;
    int32_t m_alarmsMaximumAge = 1;
    int32_t m_spaceThreshold = 500;
    int32_t m_spaceBuffer = 100;
    int32_t m_noDataThreshold = 30;
    bool m_informationAlarms = true;
    bool m_significantAlarms = true;
    bool m_criticalAlarms = true;

    CTimedLock m_loggingLock;
    CTimedLock m_alarmLock;
    CTimedLock m_monitoringLock;
    std::unordered_map<std::string, int64_t> m_warnedFolders;

    Clock m_clock;
    Mailer m_mailer;
    FreeSpaceQuery m_freeSpace;
    std::string m_lastError;

    // The day file kept open between lines while it stays the same file.
    int m_fd = -1;
    std::string m_fdPath;
    uint64_t m_fdDevice = 0;
    uint64_t m_fdInode = 0;
    int64_t m_fdCreated = 0;
};
