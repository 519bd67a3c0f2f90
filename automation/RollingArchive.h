#pragma once
// Copies of a recurring file (a day's log) kept in folders reused in a cycle:
// one per weekday, one per day of the month, or month folders with day
// folders. A folder is purged of other days' files before a file goes in, so
// the archive never holds more than one cycle.
#include <cstdint>
#include <string>

class CRollingArchive {
public:
    enum Mode : int { kNone = 0, kWeekly = 1, kMonthly = 2, kYearly = 3 };

    CRollingArchive() = default;
    virtual ~CRollingArchive() = default;

    bool SetMode(int mode);
    int GetMode() const { return m_mode; }
    void SetSourceFolder(const std::string& s) { m_sourceFolder = s; }
    const std::string& GetSourceFolder() const { return m_sourceFolder; }
    void SetRoot(const std::string& s) { m_root = s; }
    const std::string& GetRoot() const { return m_root; }
    void SetCurrentFolder(const std::string& s) { m_currentFolder = s; }
    const std::string& GetCurrentFolder() const { return m_currentFolder; }
    void SetWeeklyName(const std::string& s) { m_weeklyName = s; }
    const std::string& GetWeeklyName() const { return m_weeklyName; }
    void SetMonthlyName(const std::string& s) { m_monthlyName = s; }
    const std::string& GetMonthlyName() const { return m_monthlyName; }
    void SetYearlyName(const std::string& s) { m_yearlyName = s; }
    const std::string& GetYearlyName() const { return m_yearlyName; }
    void SetMonthFormat(const std::string& s) { m_monthFormat = s; }
    const std::string& GetMonthFormat() const { return m_monthFormat; }
    void SetDayFormat(const std::string& s) { m_dayFormat = s; }
    const std::string& GetDayFormat() const { return m_dayFormat; }
    void SetWeekdayFormat(const std::string& s) { m_weekdayFormat = s; }
    const std::string& GetWeekdayFormat() const { return m_weekdayFormat; }
    void SetSuffixFormat(const std::string& s) { m_suffixFormat = s; }
    const std::string& GetSuffixFormat() const { return m_suffixFormat; }

    // Copies the source into the folder of the time (purged first) under the
    // archive name with the time suffix. Mode 0 does nothing and answers true.
    bool Archive(const std::string& sourceName, const std::string& subFolder, const std::string& archiveName,
                 int64_t time, bool local, std::string* folder = nullptr, std::string* finalName = nullptr);
    std::string AddSuffix(const std::string& name, int64_t time, bool local) const;
    bool BuildFolder(int64_t time, bool local);
    bool PurgeDay(int64_t time, bool local);
    bool DeleteOlderThan(const std::string& folder, const std::string& pattern, int64_t time, bool local,
                         bool recurse);

    // The time in the given strftime format, local or UTC.
    static std::string FormatTime(const std::string& format, int64_t time, bool local);

private:
    bool PurgeFolder(const std::string& folder, int day);

    int m_mode = kNone;
    std::string m_sourceFolder;
    std::string m_root;
    std::string m_currentFolder;
    std::string m_weeklyName = "Weekly";
    std::string m_monthlyName = "Monthly";
    std::string m_yearlyName = "Yearly";
    std::string m_monthFormat = "%m %B";
    std::string m_dayFormat = "Day %d";
    std::string m_weekdayFormat = "%w %A";
    std::string m_suffixFormat = " [%H-%M]";
};
