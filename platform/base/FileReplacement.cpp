#include "platform/base/FileReplacement.h"

#include "platform/base/Archive.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// A name no other save picks: the process, a counter and the clock.
std::string UniqueSuffix()
{
    static std::atomic<unsigned> counter{0};
    const auto now = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
    char text[48];
    std::snprintf(text, sizeof text, ".%x%x%04x.part", unsigned(::getpid()), counter.fetch_add(1) & 0xFFFFu,
                  unsigned(now & 0xFFFFu));
    return text;
}

bool SyncDescriptor(int fd)
{
    while (::fsync(fd) != 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

} // namespace

FileReplacement::~FileReplacement()
{
    Abandon();
}

bool FileReplacement::Begin(const std::string& target, std::string* error, bool guardTarget)
{
    Abandon();
    if (target.empty()) {
        SetError(error, "No file name was given");
        return false;
    }
    // Through a symbolic link the file it names is replaced, as a write in
    // place would have changed it, and the link stays.
    std::string path = target;
    struct stat link {};
    if (::lstat(target.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        if (char* resolved = ::realpath(target.c_str(), nullptr)) {
            path = resolved;
            std::free(resolved);
        }
    }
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
    if (::rename(m_temp.c_str(), m_target.c_str()) != 0) {
        const int code = errno;
        Abandon();
        SetError(error, Reason("Could not replace", m_target, code));
        return false;
    }
    m_temp.clear();
    m_guard.Close();
    if (syncToDisk) {
        // The rename itself is durable only once the folder is.
        const int folder = ::open(FolderOf(m_target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder >= 0) {
            SyncDescriptor(folder);
            ::close(folder);
        }
    }
    return true;
}

void FileReplacement::Abandon()
{
    if (!m_temp.empty())
        ::unlink(m_temp.c_str());
    m_temp.clear();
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

bool SyncFileToDisk(const std::string& path, std::string* error)
{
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

} // namespace plat
