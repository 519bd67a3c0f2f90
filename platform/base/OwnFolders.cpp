#include "platform/base/OwnFolders.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace plat {
namespace {

constexpr const char* kLockName = "owner.lock";
// The kind of the folders that hold the temporary files of a process.
constexpr const char* kTemporaryPrefix = "TMPfiles-";

struct Held {
    std::string folder;
    int lockFd = -1;
    int users = 0;
    pid_t owner = 0;
};

struct State {
    std::mutex mutex;
    // By work folder and kind.
    std::map<std::pair<std::string, std::string>, Held> held;
    // The program's temporary folders, by identity, with the name they were noted by.
    std::map<std::pair<dev_t, ino_t>, std::string> temporaryFolders;
    // The noted folders whose own folder this process holds until it ends.
    std::set<std::string> temporaryHeld;

    ~State();
};

State& Shared()
{
    static State state;
    return state;
}

std::string Key(std::string folder)
{
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

// Every entry of the folder but its lock file, then the lock file and the folder. Only files
// are made in it, and folders of files; a link is removed, never followed.
void RemoveTree(const std::string& folder, bool hasLock)
{
    if (DIR* dir = ::opendir(folder.c_str())) {
        std::vector<std::string> names;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != ".." && (!hasLock || name != kLockName))
                names.push_back(name);
        }
        ::closedir(dir);
        for (const std::string& name : names) {
            const std::string path = folder + "/" + name;
            struct stat st {};
            if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                RemoveTree(path, false);
            else
                ::unlink(path.c_str());
        }
    }
    if (hasLock)
        ::unlink((folder + "/" + kLockName).c_str());
    ::rmdir(folder.c_str());
}

// The lock file is taken before it says whose it is: a lock file that says nothing is one
// being made, and is left alone.
bool MakeFolder(const std::string& workFolder, const std::string& prefix, Held& held)
{
    std::string name = workFolder + "/" + prefix + std::to_string(::getpid()) + "-XXXXXX";
    if (!::mkdtemp(name.data()))
        return false;
    const std::string lock = name + "/" + kLockName;
    const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        ::rmdir(name.c_str());
        return false;
    }
    // Blocking: a start that looks at the folder holds the lock for a moment only.
    int locked;
    while ((locked = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
    }
    const std::string owner = std::to_string(::getpid()) + "\n";
    if (locked != 0 || ::write(fd, owner.data(), owner.size()) != ssize_t(owner.size())) {
        ::close(fd);
        RemoveTree(name, true);
        return false;
    }
    held.folder = name;
    held.lockFd = fd;
    held.owner = ::getpid();
    return true;
}

// A child made by fork shares the lock until it runs another program, but the folders are
// its parent's: it forgets them without touching them.
void Remove(Held& held)
{
    if (held.owner == ::getpid())
        RemoveTree(held.folder, true);
    ::close(held.lockFd);
}

void RemoveOwnLocked(State& s, const std::string& prefix)
{
    for (auto it = s.held.begin(); it != s.held.end();) {
        if (prefix.empty() || it->first.second == prefix) {
            Remove(it->second);
            it = s.held.erase(it);
        } else {
            ++it;
        }
    }
    if (prefix.empty() || prefix == kTemporaryPrefix)
        s.temporaryHeld.clear();
}

State::~State()
{
    // A program that ends without saying so (returns from main, exits) leaves none of its
    // temporary files; what else it holds its users release.
    std::lock_guard<std::mutex> hold(mutex);
    RemoveOwnLocked(*this, kTemporaryPrefix);
}

bool Identity(const std::string& folder, std::pair<dev_t, ino_t>& id)
{
    struct stat st {};
    if (folder.empty() || ::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    id = {st.st_dev, st.st_ino};
    return true;
}

} // namespace

std::string AcquireOwnFolder(const std::string& workFolder, const std::string& prefix)
{
    if (workFolder.empty())
        return {};
    const auto key = std::make_pair(Key(workFolder), prefix);
    State& s = Shared();
    std::lock_guard<std::mutex> hold(s.mutex);
    auto it = s.held.find(key);
    if (it == s.held.end()) {
        Held made;
        if (!MakeFolder(key.first, prefix, made))
            return {};
        it = s.held.emplace(key, made).first;
    }
    ++it->second.users;
    return it->second.folder;
}

void ReleaseOwnFolder(const std::string& workFolder, const std::string& prefix)
{
    State& s = Shared();
    std::lock_guard<std::mutex> hold(s.mutex);
    const auto it = s.held.find(std::make_pair(Key(workFolder), prefix));
    if (it == s.held.end() || --it->second.users > 0)
        return;
    // Removed while the lock is held: no other start takes it for an abandoned folder meanwhile.
    Remove(it->second);
    s.held.erase(it);
}

void RemoveOwnFolders(const std::string& prefix)
{
    State& s = Shared();
    std::lock_guard<std::mutex> hold(s.mutex);
    RemoveOwnLocked(s, prefix);
}

int RemoveAbandonedOwnFolders(const std::string& workFolder, const std::string& prefix)
{
    if (workFolder.empty() || prefix.empty())
        return 0;
    const std::string folder = Key(workFolder);
    std::vector<std::string> candidates;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.rfind(prefix, 0) == 0)
                candidates.push_back(folder + "/" + name);
        }
        ::closedir(dir);
    }
    int removed = 0;
    for (const std::string& candidate : candidates) {
        // Only this user's own folders, never one reached through a link.
        struct stat st {};
        if (::lstat(candidate.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
            continue;
        const int fd =
            ::open((candidate + "/" + kLockName).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0)
            continue;
        char owner[32];
        struct stat lockStat {};
        const bool abandoned = ::fstat(fd, &lockStat) == 0 && S_ISREG(lockStat.st_mode) &&
                               ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::pread(fd, owner, sizeof owner, 0) > 0;
        if (abandoned) {
            RemoveTree(candidate, true);
            ++removed;
        }
        ::close(fd);
    }
    return removed;
}

void NoteTemporaryFolder(const std::string& folder)
{
    std::pair<dev_t, ino_t> id;
    if (!Identity(folder, id))
        return;
    State& s = Shared();
    std::lock_guard<std::mutex> hold(s.mutex);
    s.temporaryFolders.emplace(id, Key(folder));
}

std::string TemporaryFilesFolder(const std::string& folder)
{
    std::pair<dev_t, ino_t> id;
    State& s = Shared();
    std::string noted;
    {
        std::lock_guard<std::mutex> hold(s.mutex);
        if (s.temporaryFolders.empty() || !Identity(folder, id))
            return folder;
        const auto it = s.temporaryFolders.find(id);
        if (it == s.temporaryFolders.end())
            return folder;
        noted = it->second;
        const auto held = s.held.find(std::make_pair(noted, std::string(kTemporaryPrefix)));
        if (held != s.held.end() && s.temporaryHeld.count(noted))
            return held->second.folder;
    }
    // Held once, until the process ends: released by nothing else.
    const std::string own = AcquireOwnFolder(noted, kTemporaryPrefix);
    if (own.empty())
        return folder;
    std::lock_guard<std::mutex> hold(s.mutex);
    if (!s.temporaryHeld.insert(noted).second) {
        // Another thread held it meanwhile: one hold is enough.
        const auto held = s.held.find(std::make_pair(noted, std::string(kTemporaryPrefix)));
        if (held != s.held.end())
            --held->second.users;
    }
    return own;
}

void RemoveTemporaryFiles()
{
    RemoveOwnFolders(kTemporaryPrefix);
}

int RemoveAbandonedTemporaryFiles(const std::string& folder)
{
    return RemoveAbandonedOwnFolders(folder, kTemporaryPrefix);
}

} // namespace plat
