#include "platform/base/File.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {
namespace {

FileException::Cause CauseOf(int err)
{
    switch (err) {
    case ENOENT:
    case ENOTDIR:
        return FileException::fileNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
        return FileException::accessDenied;
    case ENOSPC:
        return FileException::diskFull;
    case EWOULDBLOCK:
        return FileException::sharingViolation;
    default:
        return FileException::generic;
    }
}

}  // namespace

File::~File()
{
    Close();
}

bool File::Open(const std::string& path, unsigned flags, std::string* error)
{
    Close();
    int oflags = O_CLOEXEC;
    if (flags & modeReadWrite)
        oflags |= O_RDWR;
    else if (flags & modeWrite)
        oflags |= O_WRONLY;
    else
        oflags |= O_RDONLY;
    if (flags & modeCreate) {
        oflags |= O_CREAT;
        if (!(flags & modeNoTruncate))
            oflags |= O_TRUNC;
    }
    const int fd = ::open(path.c_str(), oflags, 0666);
    if (fd < 0) {
        if (error)
            *error = path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        if (error)
            *error = path + ": is a folder";
        return false;
    }
    // Others may not write while we hold a deny-write or exclusive share.
    const unsigned share = flags & 0x0070;
    int lock = 0;
    if (share == shareExclusive || share == shareDenyRead)
        lock = LOCK_EX;
    else if (share == shareDenyWrite || share == shareCompat)
        lock = (flags & (modeWrite | modeReadWrite)) ? LOCK_EX : LOCK_SH;
    if (lock && ::flock(fd, lock | LOCK_NB) != 0) {
        ::close(fd);
        if (error)
            *error = path + ": the file is in use by another process";
        return false;
    }
    m_fd = fd;
    m_path = path;
    return true;
}

void File::Close()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

size_t File::Read(void* buffer, size_t count)
{
    auto* out = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::read(m_fd, out + done, count - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw FileException(CauseOf(errno), m_path + ": " + std::strerror(errno));
        }
        if (n == 0)
            break;
        done += static_cast<size_t>(n);
    }
    return done;
}

void File::Write(const void* buffer, size_t count)
{
    const auto* in = static_cast<const char*>(buffer);
    while (count) {
        const ssize_t n = ::write(m_fd, in, count);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw FileException(CauseOf(errno), m_path + ": " + std::strerror(errno));
        }
        in += n;
        count -= static_cast<size_t>(n);
    }
}

uint64_t File::Seek(int64_t offset, SeekFrom from)
{
    const int whence = from == begin ? SEEK_SET : from == current ? SEEK_CUR : SEEK_END;
    const off_t pos = ::lseek(m_fd, offset, whence);
    if (pos < 0)
        throw FileException(CauseOf(errno), m_path + ": " + std::strerror(errno));
    return static_cast<uint64_t>(pos);
}

uint64_t File::GetLength() const
{
    struct stat st {};
    if (::fstat(m_fd, &st) != 0)
        throw FileException(CauseOf(errno), m_path + ": " + std::strerror(errno));
    return static_cast<uint64_t>(st.st_size);
}

uint64_t File::GetPosition() const
{
    const off_t pos = ::lseek(m_fd, 0, SEEK_CUR);
    return pos < 0 ? 0 : static_cast<uint64_t>(pos);
}

void File::SetLength(uint64_t length)
{
    if (::ftruncate(m_fd, static_cast<off_t>(length)) != 0)
        throw FileException(CauseOf(errno), m_path + ": " + std::strerror(errno));
}

void File::Flush()
{
}

}  // namespace plat
