#include "platform/base/FileReplacement.h"

#include "platform/base/Archive.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <set>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace plat {
namespace {

std::string Reason(const std::string& what, const std::string& path, int error)
{
    return what + " \"" + path + "\": " + std::strerror(error);
}

void SetError(std::string* error, const std::string& text)
{
    if (error)
        *error = text;
}

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A name no other save picks: the process (in decimal, ended by '-', so that
// a later save can tell whose it is), a counter and the clock.
std::string UniqueSuffix()
{
    static std::atomic<unsigned> counter{0};
    const auto now = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
    char text[48];
    std::snprintf(text, sizeof text, ".%u-%x%04x.part", unsigned(::getpid()), counter.fetch_add(1) & 0xFFFFu,
                  unsigned(now & 0xFFFFu));
    return text;
}

constexpr const char* kCommitRecordTail = ".commit";
constexpr const char* kCommitRecordHeading = "Brellin file set 1";
constexpr size_t kMaxCommitRecordSize = 1 << 16;

bool IsCommitRecordName(const std::string& file)
{
    const size_t tail = std::strlen(kCommitRecordTail);
    return file.size() > tail + 1 && file[0] == '.' &&
           file.compare(file.size() - tail, tail, kCommitRecordTail) == 0;
}

std::string NamePart(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Temporaries of the earlier form, "<pid><counter><clock>" in hex without a
// separator, name no process: one untouched this long is taken as abandoned.
constexpr time_t kUnownedTemporaryAge = 3600;

// Removes the temporaries that saves of this target left when they were
// killed: those of our naming ("." + name + "." + suffix + ".part") whose
// process is gone. A live process's are its saves in progress.
void RemoveStaleTemporaries(const std::string& folder, const std::string& name)
{
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    const std::string prefix = "." + name + ".";
    const size_t nameDots = std::min(name.find_first_not_of('.'), name.size());
    const std::string tail = ".part";
    const time_t now = ::time(nullptr);
    std::vector<std::string> stale, records;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string file = entry->d_name;
        if (IsCommitRecordName(file)) {
            records.push_back(file.substr(1, file.size() - 1 - std::strlen(kCommitRecordTail)));
            continue;
        }
        // A save whose target is itself a temporary (a tile file written into
        // a set's temporary) names its own after it: one more leading dot and
        // one more suffix per level, the last suffix its writer's.
        const size_t allDots = file.find_first_not_of('.');
        if (allDots == std::string::npos || allDots <= nameDots)
            continue;
        const size_t dots = allDots - nameDots;
        const std::string own = file.substr(dots - 1);
        if (own.size() <= prefix.size() + tail.size() || own.compare(0, prefix.size(), prefix) != 0 ||
            own.compare(own.size() - tail.size(), tail.size(), tail) != 0)
            continue;
        std::string middle = own.substr(prefix.size(), own.size() - prefix.size() - tail.size());
        std::string writer;
        bool whole = false;
        for (size_t level = 0; level < dots; ++level) {
            const size_t cut = middle.find(".part.");
            if ((cut == std::string::npos) != (level + 1 == dots))
                break;
            writer = cut == std::string::npos ? middle : middle.substr(0, cut);
            if (writer.empty() || writer.find_first_not_of("0123456789abcdef-") != std::string::npos)
                break;
            if (cut == std::string::npos)
                whole = true;
            else
                middle = middle.substr(cut + 6);
        }
        if (!whole)
            continue;
        const size_t dash = writer.find('-');
        const std::string path = folder + "/" + file;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
            continue;
        if (dash == std::string::npos) {
            if (writer.size() >= 6 && now - st.st_mtime > kUnownedTemporaryAge)
                stale.push_back(path);
            continue;
        }
        if (dash == 0 || dash > 9 || writer.find_first_not_of("0123456789", 0) < dash)
            continue;
        const long pid = std::strtol(writer.substr(0, dash).c_str(), nullptr, 10);
        if (pid <= 0 || pid == long(::getpid()))
            continue;
        if (::kill(pid_t(pid), 0) != 0 && errno == ESRCH)
            stale.push_back(path);
    }
    ::closedir(dir);
    // A killed set's temporaries are its new files: its commit is finished
    // before anything is taken as abandoned.
    for (const std::string& main : records)
        CompleteInterruptedSet(folder + "/" + main);
    for (const std::string& path : stale)
        ::unlink(path.c_str());
}

std::function<void()> g_betweenSetRenames;
std::function<int(const std::string&)> g_renameFault;
std::function<void(const std::string&)> g_syncObserver;

// The temporaries of the saves under way in this process, for an end that cannot wait for them.
std::mutex g_unfinishedMutex;
std::set<std::string> g_unfinished;

void Remember(const std::string& temp)
{
    std::lock_guard<std::mutex> lock(g_unfinishedMutex);
    g_unfinished.insert(temp);
}

void Forget(std::string& temp)
{
    if (temp.empty())
        return;
    std::lock_guard<std::mutex> lock(g_unfinishedMutex);
    g_unfinished.erase(temp);
    temp.clear();
}

int RenameOver(const std::string& from, const std::string& to)
{
    if (g_renameFault) {
        if (const int code = g_renameFault(to)) {
            errno = code;
            return -1;
        }
    }
    return ::rename(from.c_str(), to.c_str());
}

bool SyncDescriptor(int fd)
{
    while (::fsync(fd) != 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

// Through a symbolic link the file it names is replaced, as a write in place would have changed
// it, and the link stays.
std::string ThroughLink(const std::string& target)
{
    struct stat link {};
    if (::lstat(target.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        if (char* resolved = ::realpath(target.c_str(), nullptr)) {
            std::string path = resolved;
            std::free(resolved);
            return path;
        }
    }
    return target;
}

} // namespace

FileReplacement::~FileReplacement()
{
    Abandon();
}

void RemoveKilledTemporaries(const std::string& target)
{
    if (target.empty())
        return;
    const std::string path = ThroughLink(target);
    std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    if (name.size() > 180)
        name.resize(180);
    RemoveStaleTemporaries(FolderOf(path), name);
}

bool FileReplacement::Begin(const std::string& target, std::string* error, bool guardTarget)
{
    Abandon();
    if (target.empty()) {
        SetError(error, "No file name was given");
        return false;
    }
    const std::string path = ThroughLink(target);
    struct stat existing {};
    const bool exists = ::stat(path.c_str(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode)) {
        SetError(error, "\"" + target + "\" is a folder");
        return false;
    }
    if (exists && guardTarget &&
        !m_guard.Open(path, File::modeWrite | File::modeNoTruncate | File::shareExclusive, error))
        return false;

    // Hidden beside the target, so listings of the folder do not offer it.
    const std::string folder = FolderOf(path);
    std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    if (name.size() > 180)
        name.resize(180);
    RemoveStaleTemporaries(folder, name);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = folder + "/." + name + UniqueSuffix();
        // 0666 lets the umask decide, as for any new file of the user's.
        const int fd = ::open(candidate.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            const int code = errno;
            m_guard.Close();
            SetError(error, Reason("Could not create a temporary file beside", target, code));
            return false;
        }
        if (exists)
            ::fchmod(fd, existing.st_mode & 07777);
        ::close(fd);
        m_temp = candidate;
        m_target = path;
        Remember(m_temp);
        return true;
    }
    m_guard.Close();
    SetError(error, "Could not find a free temporary name beside \"" + target + "\"");
    return false;
}

bool FileReplacement::Commit(std::string* error, bool syncToDisk)
{
    if (m_temp.empty()) {
        SetError(error, "Nothing to save");
        return false;
    }
    if (syncToDisk && !SyncFileToDisk(m_temp, error)) {
        Abandon();
        return false;
    }
    if (RenameOver(m_temp, m_target) != 0) {
        const int code = errno;
        Abandon();
        SetError(error, Reason("Could not replace", m_target, code));
        return false;
    }
    Forget(m_temp);
    m_guard.Close();
    // The rename itself is durable only once the folder is.
    if (syncToDisk)
        SyncFolderToDisk(FolderOf(m_target));
    return true;
}

void FileReplacement::Abandon()
{
    if (!m_temp.empty())
        ::unlink(m_temp.c_str());
    Forget(m_temp);
    m_guard.Close();
}

bool SaveArchiveFile(const std::string& path, const std::function<void(Archive&)>& write, std::string* error,
                     bool guardTarget)
{
    FileReplacement save;
    if (!save.Begin(path, error, guardTarget))
        return false;
    try {
        File file;
        if (!file.Open(save.GetTempPath(), File::modeWrite | File::modeNoTruncate | File::shareExclusive, error))
            return false;
        Archive ar(file, Archive::store);
        write(ar);
        ar.Close();
        file.Close();
    } catch (const std::exception& e) {
        SetError(error, e.what());
        return false;
    }
    return save.Commit(error);
}

std::string CommitRecordPath(const std::string& mainTarget)
{
    return FolderOf(mainTarget) + "/." + NamePart(mainTarget) + kCommitRecordTail;
}

bool CanRecordSet(const std::string& mainTarget, const std::vector<std::string>& paths)
{
    const std::string folder = FolderOf(mainTarget), main = NamePart(mainTarget);
    const size_t dot = main.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return false;
    const std::string title = main.substr(0, dot + 1);
    for (const std::string& path : paths) {
        const std::string name = NamePart(path);
        if (FolderOf(path) != folder || name.compare(0, title.size(), title) != 0)
            return false;
    }
    return true;
}

namespace {

bool WriteCommitRecordText(const std::string& mainTarget, const std::vector<const FileReplacement*>& files,
                           const std::vector<std::string>& removals, const std::vector<std::string>& backups,
                           std::string* error)
{
    std::string text = std::string(kCommitRecordHeading) + " " + std::to_string(::getpid()) + "\n";
    for (const FileReplacement* file : files)
        text += "R " + NamePart(file->GetTempPath()) + "\t" + NamePart(file->GetTarget()) + "\n";
    for (const std::string& path : removals)
        text += "D " + NamePart(path) + "\n";
    for (const std::string& path : backups)
        text += "B " + NamePart(path) + "\n";
    FileReplacement save;
    if (!save.Begin(CommitRecordPath(mainTarget), error))
        return false;
    const int fd = ::open(save.GetTempPath().c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        SetError(error, Reason("Could not write", save.GetTempPath(), errno));
        return false;
    }
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int code = n < 0 ? errno : ENOSPC;
            ::close(fd);
            SetError(error, Reason("Could not write", save.GetTempPath(), code));
            return false;
        }
        done += size_t(n);
    }
    ::close(fd);
    return save.Commit(error);
}

} // namespace

bool WriteCommitRecord(const std::string& mainTarget, const std::vector<const FileReplacement*>& files,
                       const std::vector<std::string>& removals, std::string* error)
{
    return WriteCommitRecordText(mainTarget, files, removals, {}, error);
}

bool CompleteInterruptedSet(const std::string& mainTarget, std::string* error)
{
    const std::string record = CommitRecordPath(mainTarget);
    struct stat st {};
    if (::lstat(record.c_str(), &st) != 0)
        return true;
    const std::string folder = FolderOf(mainTarget), main = NamePart(mainTarget);
    auto drop = [&record] {
        ::unlink(record.c_str());
        return true;
    };
    // A record is ours only as a small regular file of the user's that
    // starts with our heading; anything else of that name is left alone.
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_size > off_t(kMaxCommitRecordSize))
        return true;
    std::string text;
    {
        const int fd = ::open(record.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            return true;
        char buffer[4096];
        ssize_t n = 0;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() <= kMaxCommitRecordSize)
            text.append(buffer, size_t(n));
        ::close(fd);
    }
    const size_t firstEnd = text.find('\n');
    const std::string heading = std::string(kCommitRecordHeading) + " ";
    if (firstEnd == std::string::npos || text.compare(0, heading.size(), heading) != 0)
        return true;
    const std::string owner = text.substr(heading.size(), firstEnd - heading.size());
    if (owner.empty() || owner.size() > 9 || owner.find_first_not_of("0123456789") != std::string::npos)
        return drop();
    const long pid = std::strtol(owner.c_str(), nullptr, 10);
    if (pid == long(::getpid()) || (::kill(pid_t(pid), 0) == 0 || errno != ESRCH))
        return true; // a save in progress: it finishes its own set

    // Every name is a bare name of this folder, of the set's own title; a
    // record naming anything else is not ours and is ignored.
    const size_t dot = main.rfind('.');
    const std::string title = dot == std::string::npos ? main + "." : main.substr(0, dot + 1);
    auto bare = [](const std::string& name) {
        return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
               name.find('\0') == std::string::npos;
    };
    std::vector<std::pair<std::string, std::string>> renames;
    std::vector<std::string> removals, backups;
    size_t at = firstEnd + 1;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            return drop(); // records are written whole: a cut one is not ours
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.size() < 3 || line[1] != ' ')
            return drop();
        const std::string rest = line.substr(2);
        if (line[0] == 'R') {
            const size_t tab = rest.find('\t');
            if (tab == std::string::npos)
                return drop();
            const std::string temp = rest.substr(0, tab), target = rest.substr(tab + 1);
            const std::string tempHead = "." + target.substr(0, std::min<size_t>(target.size(), 180)) + ".";
            if (!bare(temp) || !bare(target) || target.compare(0, title.size(), title) != 0 ||
                temp.compare(0, tempHead.size(), tempHead) != 0 || temp.size() < tempHead.size() + 5 ||
                temp.compare(temp.size() - 5, 5, ".part") != 0)
                return drop();
            renames.emplace_back(temp, target);
        } else if (line[0] == 'D') {
            if (!bare(rest) || rest.compare(0, title.size(), title) != 0)
                return drop();
            removals.push_back(rest);
        } else if (line[0] == 'B') {
            // An old file kept while the set went in place, of our naming.
            if (!bare(rest) || rest.compare(0, title.size() + 1, "." + title) != 0 ||
                rest.size() < title.size() + 6 || rest.compare(rest.size() - 5, 5, ".part") != 0)
                return drop();
            backups.push_back(rest);
        } else {
            return drop();
        }
    }
    // Each temporary still there was not yet put in place; one that is gone was.
    for (const auto& [temp, target] : renames) {
        const std::string from = folder + "/" + temp, to = folder + "/" + target;
        struct stat t {};
        if (::lstat(from.c_str(), &t) != 0 || !S_ISREG(t.st_mode))
            continue;
        if (RenameOver(from, to) != 0) {
            SetError(error, Reason("Could not finish the interrupted save of", to, errno));
            return false;
        }
    }
    for (const std::string& name : removals)
        ::unlink((folder + "/" + name).c_str());
    for (const std::string& name : backups)
        ::unlink((folder + "/" + name).c_str());
    SyncFolderToDisk(folder);
    ::unlink(record.c_str());
    return true;
}

bool SyncFileToDisk(const std::string& path, std::string* error)
{
    if (g_syncObserver)
        g_syncObserver(path);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        SetError(error, Reason("Could not open", path, errno));
        return false;
    }
    const bool ok = SyncDescriptor(fd);
    const int code = errno;
    ::close(fd);
    if (!ok)
        SetError(error, Reason("Could not write", path, code));
    return ok;
}

void SyncFolderToDisk(const std::string& folder)
{
    if (g_syncObserver)
        g_syncObserver(folder);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        SyncDescriptor(fd);
        ::close(fd);
    }
}

void RemoveUnfinishedTemporaries()
{
    std::lock_guard<std::mutex> lock(g_unfinishedMutex);
    for (const std::string& temp : g_unfinished)
        ::unlink(temp.c_str());
    g_unfinished.clear();
}

void SetBetweenSetRenamesHook(std::function<void()> hook)
{
    g_betweenSetRenames = std::move(hook);
}

void SetRenameFaultForTests(std::function<int(const std::string& target)> fault)
{
    g_renameFault = std::move(fault);
}

void SetDiskSyncObserverForTests(std::function<void(const std::string& path)> observer)
{
    g_syncObserver = std::move(observer);
}

bool CommitFileSet(const std::vector<FileReplacement*>& files, const std::vector<std::string>& removals,
                   std::string* error)
{
    auto abandonAll = [&files] {
        for (FileReplacement* file : files)
            file->Abandon();
    };
    for (FileReplacement* file : files) {
        if (!file->IsActive()) {
            abandonAll();
            SetError(error, "Nothing to save");
            return false;
        }
    }
    // Everything reaches the disk before the first rename, so a failure
    // there still leaves the whole old set.
    for (FileReplacement* file : files) {
        if (!SyncFileToDisk(file->m_temp, error)) {
            abandonAll();
            return false;
        }
    }
    // Each old file stays reachable under a hidden name (a second link to
    // it, which costs no copy) until the whole set is in place; named like a
    // temporary of its target, one a killed commit leaves is removed as such.
    // Where the file system has no links, the old file moves aside just
    // before its successor takes its name.
    struct Member {
        FileReplacement* file;
        std::string backup;
        bool linked = false, moved = false, placed = false;
    };
    std::vector<Member> members;
    std::vector<std::string> backups;
    auto dropBackups = [&members] {
        for (Member& m : members)
            if (m.linked)
                ::unlink(m.backup.c_str());
    };
    for (FileReplacement* file : files) {
        Member m{file, {}};
        struct stat st {};
        if (::lstat(file->m_target.c_str(), &st) == 0) {
            std::string name = NamePart(file->m_target);
            if (name.size() > 180)
                name.resize(180);
            m.backup = FolderOf(file->m_target) + "/." + name + UniqueSuffix();
            if (::link(file->m_target.c_str(), m.backup.c_str()) == 0) {
                m.linked = true;
            } else if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS && errno != EMLINK &&
                       errno != EXDEV) {
                const int code = errno;
                members.push_back(m);
                dropBackups();
                abandonAll();
                SetError(error, Reason("Could not keep the old file", file->m_target, code));
                return false;
            }
            backups.push_back(m.backup);
        }
        members.push_back(m);
    }
    // A set of one folder and one name is recorded before its renames, so
    // that a kill between them leaves it for the next open to complete
    // rather than a mix of old and new files.
    std::string record;
    if (files.size() > 1 || !removals.empty()) {
        const std::string main = files.empty() ? std::string() : files.back()->m_target;
        std::vector<std::string> paths = removals;
        std::vector<const FileReplacement*> constFiles;
        for (FileReplacement* file : files) {
            paths.push_back(file->m_target);
            constFiles.push_back(file);
        }
        if (!main.empty() && CanRecordSet(main, paths)) {
            if (!WriteCommitRecordText(main, constFiles, removals, backups, error)) {
                dropBackups();
                abandonAll();
                return false;
            }
            record = CommitRecordPath(main);
        }
    }
    std::vector<std::string> folders;
    for (const Member& m : members) {
        const std::string folder = FolderOf(m.file->m_target);
        if (std::find(folders.begin(), folders.end(), folder) == folders.end())
            folders.push_back(folder);
    }
    for (size_t i = 0; i < members.size(); ++i) {
        Member& m = members[i];
        if (g_betweenSetRenames && i > 0)
            g_betweenSetRenames();
        bool ok = true;
        int code = 0;
        if (!m.backup.empty() && !m.linked) {
            ok = RenameOver(m.file->m_target, m.backup) == 0;
            m.moved = ok;
            code = errno;
        }
        if (ok) {
            ok = RenameOver(m.file->m_temp, m.file->m_target) == 0;
            code = errno;
        }
        if (ok) {
            m.placed = true;
            Forget(m.file->m_temp);
            continue;
        }
        // Half the set is new: the files already placed give their names
        // back to the old ones (or go, where there was none).
        std::string text = Reason("Could not replace", m.file->m_target, code);
        if (!record.empty())
            ::unlink(record.c_str());
        for (size_t j = i + 1; j-- > 0;) {
            Member& back = members[j];
            bool restored = true;
            if (back.placed || back.moved) {
                if (back.backup.empty())
                    restored = ::unlink(back.file->m_target.c_str()) == 0 || errno == ENOENT;
                else
                    restored = RenameOver(back.backup, back.file->m_target) == 0;
            }
            if (!restored) {
                // The old file stays under its hidden name rather than be lost.
                text += "; " + Reason("the old file could not be put back as", back.file->m_target, errno) +
                        " (it is kept as \"" + back.backup + "\")";
                back.linked = false;
            } else if (back.placed || back.moved) {
                back.linked = false; // the backup is the target again
            }
        }
        dropBackups();
        abandonAll();
        for (const std::string& folder : folders)
            SyncFolderToDisk(folder);
        SetError(error, text);
        return false;
    }
    for (FileReplacement* file : files)
        file->m_guard.Close();
    for (const std::string& path : removals)
        ::unlink(path.c_str());
    dropBackups();
    for (Member& m : members)
        if (m.moved)
            ::unlink(m.backup.c_str());
    for (const std::string& folder : folders)
        SyncFolderToDisk(folder);
    if (!record.empty())
        ::unlink(record.c_str());
    return true;
}

} // namespace plat
