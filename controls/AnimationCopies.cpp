#include "controls/AnimationCopies.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace animcopies {
namespace {

constexpr const char* kFolderPrefix = "BACcopies-";
constexpr const char* kLockName = "owner.lock";

struct Held {
    std::string folder;
    int lockFd = -1;
    int users = 0;
};

std::mutex& RegistryMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::map<std::string, Held>& Registry()
{
    static std::map<std::string, Held> held;
    return held;
}

std::string Key(std::string folder)
{
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

// Every entry of the folder but its lock file, then the lock file and the folder. Only files
// are ever made in it.
void RemoveFolder(const std::string& folder)
{
    if (DIR* dir = ::opendir(folder.c_str())) {
        std::vector<std::string> names;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != ".." && name != kLockName)
                names.push_back(name);
        }
        ::closedir(dir);
        for (const std::string& name : names)
            ::unlink((folder + "/" + name).c_str());
    }
    ::unlink((folder + "/" + kLockName).c_str());
    ::rmdir(folder.c_str());
}

// The lock file is taken before it says whose it is: a lock file that says nothing is one
// being made, and is left alone.
bool MakeFolder(const std::string& workFolder, Held& held)
{
    std::string name = workFolder + "/" + kFolderPrefix + std::to_string(::getpid()) + "-XXXXXX";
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
        RemoveFolder(name);
        return false;
    }
    held.folder = name;
    held.lockFd = fd;
    return true;
}

} // namespace

std::string Acquire(const std::string& workFolder)
{
    if (workFolder.empty())
        return {};
    const std::string key = Key(workFolder);
    std::lock_guard<std::mutex> hold(RegistryMutex());
    auto it = Registry().find(key);
    if (it == Registry().end()) {
        Held made;
        if (!MakeFolder(key, made))
            return {};
        it = Registry().emplace(key, made).first;
    }
    ++it->second.users;
    return it->second.folder;
}

void Release(const std::string& workFolder)
{
    std::lock_guard<std::mutex> hold(RegistryMutex());
    const auto it = Registry().find(Key(workFolder));
    if (it == Registry().end() || --it->second.users > 0)
        return;
    // Removed while the lock is held: no other start takes it for an abandoned folder meanwhile.
    RemoveFolder(it->second.folder);
    ::close(it->second.lockFd);
    Registry().erase(it);
}

void RemoveAll()
{
    std::lock_guard<std::mutex> hold(RegistryMutex());
    for (auto& [key, held] : Registry()) {
        RemoveFolder(held.folder);
        ::close(held.lockFd);
    }
    Registry().clear();
}

int RemoveAbandoned(const std::string& workFolder)
{
    if (workFolder.empty())
        return 0;
    const std::string folder = Key(workFolder);
    std::vector<std::string> candidates;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.rfind(kFolderPrefix, 0) == 0)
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
            RemoveFolder(candidate);
            ++removed;
        }
        ::close(fd);
    }
    return removed;
}

} // namespace animcopies
