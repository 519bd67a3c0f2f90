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
    void SetSourceFolder(const std::string& s) { SourceFolder = s; }
    const std::string& GetSourceFolder() const { return SourceFolder; }
    void SetRoot(const std::string& s) { Root = s; }
    const std::string& GetRoot() const { return Root; }
    void SetCurrentFolder(const std::string& s) { CurrentFolder = s; }
    const std::string& GetCurrentFolder() const { return CurrentFolder; }
    void SetWeeklyName(const std::string& s) { WeeklyName = s; }
    const std::string& GetWeeklyName() const { return WeeklyName; }
    void SetMonthlyName(const std::string& s) { MonthlyName = s; }
    const std::string& GetMonthlyName() const { return MonthlyName; }
    void SetYearlyName(const std::string& s) { YearlyName = s; }
    const std::string& GetYearlyName() const { return YearlyName; }
    void SetMonthFormat(const std::string& s) { MonthFormat = s; }
    const std::string& GetMonthFormat() const { return MonthFormat; }
    void SetDayFormat(const std::string& s) { DayFormat = s; }
    const std::string& GetDayFormat() const { return DayFormat; }
    void SetWeekdayFormat(const std::string& s) { WeekdayFormat = s; }
    const std::string& GetWeekdayFormat() const { return WeekdayFormat; }
    void SetSuffixFormat(const std::string& s) { SuffixFormat = s; }
    const std::string& GetSuffixFormat() const { return SuffixFormat; }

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
    std::string SourceFolder;
    std::string Root;
    std::string CurrentFolder;
    std::string WeeklyName = "Weekly";
    std::string MonthlyName = "Monthly";
    std::string YearlyName = "Yearly";
    std::string MonthFormat = "%m %B";
    std::string DayFormat = "Day %d";
    std::string WeekdayFormat = "%w %A";
    std::string SuffixFormat = " [%H-%M]";
};
