/*
 * Copies files into folders named after the weekday, the day or the month, so that the same
 * folders come round again and old content makes way for new. Archive runs the steps in a fixed
 * order: BuildFolder picks the folder and stores it in CurrentFolder, PurgeDay clears files there
 * that were not written on the day in question, and then the copy is made and dated. Deletion by
 * age, in DeleteOlderThan, stands apart from this cycle.
 */
#include "automation/RollingArchive.h"

#include "core/DateTime.h"
#include "core/Path.h"
#include "platform/base/FileReplacement.h"
#include "platform/base/FileSystem.h"
#include "platform/base/TimeFormat.h"

#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Subtracting this from a time given with local false puts it on the scale of the file times it is
// compared with or stored as.
int64_t Bias()
{
    return GetTimeZoneBias().GetTimeSpan();
}

// A copy that replaces the target only once it is whole.
bool CopyFileReplacing(const std::string& source, const std::string& target)
{
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    plat::FileReplacement save;
    bool ok = save.Begin(target);
    const int out = ok ? ::open(save.GetTempPath().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC) : -1;
    ok = out >= 0;
    char buffer[65536];
    while (ok) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n == 0)
            break;
        // A short write counts as a failure, so a full disk cannot end in a truncated target.
        ok = n > 0 && ::write(out, buffer, static_cast<size_t>(n)) == n;
    }
    struct stat st {};
    if (ok && ::fstat(in, &st) == 0)
        ::fchmod(out, st.st_mode & 07777);
    ::close(in);
    // Closing can still report a write error, so it has to come before Commit.
    if (out >= 0 && ::close(out) != 0)
        ok = false;
    return ok && save.Commit();
}

} // namespace

bool CRollingArchive::SetMode(int mode)
{
    if (mode < 0 || mode > kYearly)
        return false;
    m_mode = mode;
    return true;
}

std::string CRollingArchive::FormatTime(const std::string& format, int64_t time, bool local)
{
    if (local)
        return FormatLocalTime(CTime(time), format.c_str());
    const std::time_t t = static_cast<std::time_t>(time);
    std::tm tm{};
    if (!gmtime_r(&t, &tm))
        return {};
    return plat::FormatTime(format, tm, 255).value_or(std::string());
}

std::string CRollingArchive::AddSuffix(const std::string& name, int64_t time, bool local) const
{
    // With a suffix of "-05", "a.tar.gz" becomes "a.tar-05.gz". The search covers the whole text,
    // so name has to be a bare file name.
    const size_t dot = name.rfind('.');
    const std::string suffix = FormatTime(SuffixFormat, time, local);
    if (dot == std::string::npos)
        return name + suffix;
    return name.substr(0, dot) + suffix + name.substr(dot);
}

bool CRollingArchive::BuildFolder(int64_t time, bool local)
{
    std::string folder = Root;
    // Each level is joined to the one before, so the yearly mode nests the month under YearlyName
    // and the day under the month.
    auto level = [&](const std::string& name) {
        std::string joined;
        ComposePath(folder, name, &joined, true);
        folder = joined;
    };
    switch (m_mode) {
    case kWeekly:
        level(WeeklyName);
        level(FormatTime(WeekdayFormat, time, local));
        break;
    case kMonthly:
        level(MonthlyName);
        level(FormatTime(DayFormat, time, local));
        break;
    case kYearly:
        level(YearlyName);
        level(FormatTime(MonthFormat, time, local));
        level(FormatTime(DayFormat, time, local));
        break;
    default:
        break;
    }
    if (m_mode != kNone)
        ComposePath(folder, "", &folder, true);
    CurrentFolder = folder;
    return !CurrentFolder.empty();
}

namespace {

// Walks the entries of a folder (created when missing), the dot entries left
// out; each visit answers false for an entry that could not be dealt with,
// and the walk goes on past it.
bool ForEachEntry(const std::string& folder, const std::function<bool(const plat::FileFinder&)>& visit)
{
    std::string root;
    ComposePath(folder, "", &root, true);
    bool ok = true;
    plat::FileFinder finder;
    bool more = finder.FindFile(root + "*.*");
    while (more) {
        more = finder.FindNextFile();
        if (!finder.IsDots() && !visit(finder))
            ok = false;
    }
    return ok;
}

} // namespace

// Tests for the same day, not for age, so leftovers of the previous round go and files already
// written this day stay. Sub-folders are emptied the same way but not removed.
bool CRollingArchive::PurgeFolder(const std::string& folder, int day)
{
    return ForEachEntry(folder, [&](const plat::FileFinder& entry) {
        if (entry.IsDirectory())
            return PurgeFolder(entry.GetFilePath(), day);
        if (GetLocalDay(CTime(entry.GetLastWriteTime())) == day)
            return true;
        return ::unlink(entry.GetFilePath().c_str()) == 0;
    });
}

// Works on CurrentFolder, so BuildFolder must have run for the same time.
bool CRollingArchive::PurgeDay(int64_t time, bool local)
{
    if (!local)
        time -= Bias();
    return PurgeFolder(CurrentFolder, GetLocalDay(CTime(time)));
}

bool CRollingArchive::DeleteOlderThan(const std::string& folder, const std::string& pattern, int64_t time,
                                      bool local, bool recurse)
{
    if (!local)
        time -= Bias();
    return ForEachEntry(folder, [&](const plat::FileFinder& entry) {
        if (entry.IsDirectory()) {
            if (!recurse)
                return true;
            const std::string sub = entry.GetFilePath();
            // The time is already shifted at this point, so local is passed as true; passing false
            // would subtract the bias again at each level.
            if (!DeleteOlderThan(sub, pattern, time, true, true))
                return false;
            ::rmdir(sub.c_str()); // only succeeds when it became empty
            return true;
        }
        if (!plat::MatchesWildcard(entry.GetFileName(), pattern) || entry.GetLastWriteTime() >= time)
            return true;
        return ::unlink(entry.GetFilePath().c_str()) == 0;
    });
}

bool CRollingArchive::Archive(const std::string& sourceName, const std::string& subFolder,
                              const std::string& archiveName, int64_t time, bool local, std::string* folder,
                              std::string* finalName)
{
    // Without a mode nothing is copied, and folder and finalName are not filled in.
    if (m_mode == kNone)
        return true;
    if (!BuildFolder(time, local))
        return false;
    if (!PurgeDay(time, local))
        return false;
    const std::string name = AddSuffix(archiveName, time, local);
    if (finalName)
        *finalName = name;
    std::string source = sourceName;
    if (!SourceFolder.empty() && !ComposePath(SourceFolder, sourceName, &source, true))
        return false;
    std::string targetFolder;
    if (!ComposePath(CurrentFolder, subFolder, &targetFolder, true))
        return false;
    // The second call completes targetFolder as a folder path, since the file name is appended to
    // it without a separator.
    if (!subFolder.empty() && !ComposePath(targetFolder, "", &targetFolder, true))
        return false;
    if (folder)
        *folder = targetFolder;
    const std::string target = targetFolder + name;
    if (!CopyFileReplacing(source, target))
        return false;
    plat::FileStatus status;
    if (plat::GetFileStatus(source, status)) {
        // The copy is dated with the archive time, which PurgeFolder checks: a second run on the
        // same day then finds it current and keeps it.
        const int64_t modified = local ? time : time - Bias();
        const timespec times[2] = {{static_cast<time_t>(status.accessed), 0},
                                   {static_cast<time_t>(modified), 0}};
        ::utimensat(AT_FDCWD, target.c_str(), times, 0);
    }
    return true;
}
