#include "platform/base/File.h"

#include "platform/base/FileSystem.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <string>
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

} // namespace

File::~File()
{
    Close();
}

namespace {

// Share modes are kept as open-file-description locks on four bytes far past
// any data: one byte each for "open for reading", "denies writing", "open for
// writing" and "denies reading". Each open holds shared locks on the bytes
// that describe it and looks for other holders of the bytes it conflicts with.
// In this order the bytes an open holds, and those it looks at, lie side by
// side for the usual opens (a reader that denies writing holds 0-1 and looks
// at 2-3), so that each takes one call.
constexpr off_t kShareBytes = 0x7FFFFFFFFFFFFF00LL;
enum ShareByte { kReading, kDenyingWrite, kWriting, kDenyingRead };

// Calls ask(first, count) for each run of neighbouring bytes in the mask (bit n
// for byte n); stops at the first that answers true.
template <typename Ask> bool AnyRun(unsigned mask, Ask ask)
{
    for (int first = 0; first < 4;) {
        if (!(mask & (1u << first))) {
            ++first;
            continue;
        }
        int end = first + 1;
        while (end < 4 && (mask & (1u << end)))
            ++end;
        if (ask(first, end - first))
            return true;
        first = end;
    }
    return false;
}

bool HoldShareBytes(int fd, unsigned mask)
{
    return !AnyRun(mask, [fd](int first, int count) {
        struct flock fl {};
        fl.l_type = F_RDLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = kShareBytes + first;
        fl.l_len = count;
        return ::fcntl(fd, F_OFD_SETLK, &fl) != 0;
    });
}

// Whether another open holds any of the share bytes in the mask.
bool OthersHoldShareBytes(int fd, unsigned mask)
{
    return AnyRun(mask, [fd](int first, int count) {
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = kShareBytes + first;
        fl.l_len = count;
        return ::fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
    });
}

// A second, read-only description of the open file carries the share locks,
// so that they work for write-only opens too.
int OpenLockDescriptor(int fd, const std::string& path)
{
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    int lockFd = ::open(self.c_str(), O_RDONLY | O_CLOEXEC);
    if (lockFd < 0)
        lockFd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    return lockFd;
}

} // namespace

bool File::Open(const std::string& path, unsigned flags, std::string* error)
{
    Close();
    m_readAhead = 0;
    int oflags = O_CLOEXEC;
    if (flags & modeReadWrite)
        oflags |= O_RDWR;
    else if (flags & modeWrite)
        oflags |= O_WRONLY;
    else
        oflags |= O_RDONLY;
    // Truncation waits until the share check has passed, so that a refused open
    // never empties a file that someone else is using.
    if (flags & modeCreate)
        oflags |= O_CREAT;
    if (flags & modeNoFollow)
        oflags |= O_NOFOLLOW;
    // A reader is handed only regular files: a FIFO would hold the open until a
    // writer came, and a device would feed it for ever. Non-blocking, the open
    // of a FIFO returns at once, to be refused below.
    const bool readsFile = (flags & modeWrite) == 0 || (flags & modeReadWrite) != 0;
    if (readsFile)
        oflags |= O_NONBLOCK;
    const int fd = ::open(path.c_str(), oflags, 0666);
    if (fd < 0) {
        if (error)
            *error = path + ": " + std::strerror(errno);
        return false;
    }
    // One query for the type, and for the length and birth time that a reader may ask next.
    struct statx stx {};
    bool folder = false;
    bool regular = false;
    m_openedLength = 0;
    m_openedBirth = 0;
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_TYPE | STATX_SIZE | STATX_BTIME | STATX_MTIME, &stx) == 0) {
        folder = S_ISDIR(stx.stx_mode);
        regular = S_ISREG(stx.stx_mode);
        m_openedLength = stx.stx_size;
        m_openedBirth = (stx.stx_mask & STATX_BTIME) ? stx.stx_btime.tv_sec : stx.stx_mtime.tv_sec;
    } else if (struct stat st{}; ::fstat(fd, &st) == 0) {
        folder = S_ISDIR(st.st_mode);
        regular = S_ISREG(st.st_mode);
        m_openedLength = static_cast<uint64_t>(st.st_size);
        m_openedBirth = st.st_mtime;
    }
    if (folder) {
        ::close(fd);
        if (error)
            *error = path + ": is a folder";
        return false;
    }
    if (readsFile) {
        if (!regular) {
            ::close(fd);
            if (error)
                *error = path + ": is not a regular file";
            return false;
        }
        if (const int fl = ::fcntl(fd, F_GETFL); fl >= 0)
            ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    }

    const bool writes = (flags & (modeWrite | modeReadWrite)) != 0;
    const bool reads = !writes || (flags & modeReadWrite);
    bool denyRead = false, denyWrite = false;
    switch (flags & 0x0070) {
    case shareExclusive:
        denyRead = denyWrite = true;
        break;
    case shareDenyWrite:
        denyWrite = true;
        break;
    case shareDenyRead:
        denyRead = true;
        break;
    case shareDenyNone:
        break;
    default:
        // Compatibility mode: readers let others read, writers let nobody in.
        denyWrite = true;
        denyRead = writes;
        break;
    }

    // The share locks of an open that reads sit on its own description; only a write-only one
    // needs the second (a read lock needs read access), at two more calls and a path look-up.
    // Holding first and checking after means that two opens racing each other
    // may both be refused, but never both admitted.
    const int lockFd = reads ? fd : OpenLockDescriptor(fd, path);
    auto refuse = [&](const std::string& reason) {
        if (lockFd >= 0 && lockFd != fd)
            ::close(lockFd);
        ::close(fd);
        if (error)
            *error = path + ": " + reason;
        return false;
    };
    const char* const inUse = "the file is in use by another process";
    if (lockFd >= 0) {
        const unsigned held = (reads ? 1u << kReading : 0) | (writes ? 1u << kWriting : 0) |
                              (denyRead ? 1u << kDenyingRead : 0) | (denyWrite ? 1u << kDenyingWrite : 0);
        bool ok = HoldShareBytes(lockFd, held);
        const unsigned conflicts = (reads ? 1u << kDenyingRead : 0) | (writes ? 1u << kDenyingWrite : 0) |
                                   (denyRead ? 1u << kReading : 0) | (denyWrite ? 1u << kWriting : 0);
        ok = ok && !OthersHoldShareBytes(lockFd, conflicts);
        if (!ok)
            return refuse(inUse);
    }
    // A whole-file flock as well, for programs that only know that kind: shared
    // by an open that denies writing, exclusive when it also writes or denies
    // everything. Every conflict between these is also one of the rules above.
    int wholeFileLock = 0;
    if (denyRead && denyWrite)
        wholeFileLock = LOCK_EX;
    else if (denyWrite)
        wholeFileLock = writes ? LOCK_EX : LOCK_SH;
    if (wholeFileLock && ::flock(fd, wholeFileLock | LOCK_NB) != 0)
        return refuse(inUse);
    if ((flags & modeCreate) && !(flags & modeNoTruncate) && ::ftruncate(fd, 0) != 0)
        return refuse(std::strerror(errno));
    m_fd = fd;
    m_lockFd = lockFd == fd ? -1 : lockFd;
    m_path = path;
    return true;
}

void File::StartWriteBack(uint64_t offset, uint64_t length)
{
#ifdef __linux__
    if (m_fd >= 0 && length > 0 && offset <= uint64_t(INT64_MAX) && length <= uint64_t(INT64_MAX))
        ::sync_file_range(m_fd, off64_t(offset), off64_t(length), SYNC_FILE_RANGE_WRITE);
#else
    (void)offset;
    (void)length;
#endif
}

bool File::Close()
{
    m_readAhead = 0;
    m_window.reset();
    m_windowCapacity = 0;
    m_windowBytes = 0;
    bool closed = true;
    if (m_fd >= 0) {
        closed = ::close(m_fd) == 0;
        m_fd = -1;
    }
    if (m_lockFd >= 0) {
        ::close(m_lockFd);
        m_lockFd = -1;
    }
    return closed;
}

void File::SetReadAhead(size_t bytes)
{
    if (bytes == m_readAhead)
        return;
    if (m_readAhead)
        EndReadAhead();
    if (bytes && m_fd >= 0) {
        m_position = GetPosition();
        m_lastEnd = UINT64_MAX;
        m_windowSize = 0;
        m_readAhead = bytes;
    }
}

void File::EndReadAhead()
{
    if (!m_readAhead)
        return;
    m_readAhead = 0;
    m_windowBytes = 0;
    if (::lseek(m_fd, static_cast<off_t>(m_position), SEEK_SET) < 0)
        throw FileException(CauseOf(errno), m_path + ": " + std::strerror(errno));
}

size_t File::ReadFullyAt(uint64_t offset, char* out, size_t count)
{
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(m_fd, out + done, count - done, static_cast<off_t>(offset + done));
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

size_t File::ReadAhead(char* out, size_t count)
{
    size_t done = 0;
    while (done < count) {
        if (m_position >= m_windowOffset && m_position - m_windowOffset < m_windowBytes) {
            const size_t at = static_cast<size_t>(m_position - m_windowOffset);
            const size_t n = std::min(count - done, m_windowBytes - at);
            std::memcpy(out + done, m_window.get() + at, n);
            done += n;
            m_position += n;
            m_lastEnd = m_position;
            continue;
        }
        // The window grows while the reads follow on from each other and is
        // dropped by a jump, so that scattered reads fetch no more than asked.
        const bool follows = m_position == m_lastEnd;
        m_windowSize = follows ? std::min(m_readAhead, m_windowSize ? 2 * m_windowSize : kFirstWindow) : 0;
        m_windowBytes = 0;
        if (count - done >= m_windowSize) {
            const size_t n = ReadFullyAt(m_position, out + done, count - done);
            done += n;
            m_position += n;
            m_lastEnd = m_position;
            break;
        }
        // Bytes a writer adds later are read afresh: a window never serves past what it got.
        if (m_windowSize > m_windowCapacity) {
            m_window.reset(new char[m_windowSize]);
            m_windowCapacity = m_windowSize;
        }
        m_windowOffset = m_position;
        m_windowBytes = ReadFullyAt(m_position, m_window.get(), m_windowSize);
        if (m_windowBytes == 0)
            break;
    }
    return done;
}

size_t File::Read(void* buffer, size_t count)
{
    if (m_readAhead)
        return ReadAhead(static_cast<char*>(buffer), count);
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
    EndReadAhead();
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

void File::WriteAt(uint64_t offset, const void* buffer, size_t count)
{
    const auto* in = static_cast<const char*>(buffer);
    while (count) {
        if (offset > uint64_t(INT64_MAX) - count)
            throw FileException(CauseOf(EINVAL), m_path + ": " + std::strerror(EINVAL));
        const ssize_t n = ::pwrite(m_fd, in, count, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw FileException(CauseOf(errno), m_path + ": " + std::strerror(errno));
        }
        in += n;
        offset += static_cast<uint64_t>(n);
        count -= static_cast<size_t>(n);
    }
}

uint64_t File::Seek(int64_t offset, SeekFrom from)
{
    if (m_readAhead) {
        const int64_t base = from == begin     ? 0
                             : from == current ? static_cast<int64_t>(m_position)
                                               : static_cast<int64_t>(GetLength());
        if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0)
            throw FileException(CauseOf(EINVAL), m_path + ": " + std::strerror(EINVAL));
        m_position = static_cast<uint64_t>(base + offset);
        return m_position;
    }
    const int whence = from == begin ? SEEK_SET : from == current ? SEEK_CUR : SEEK_END;
    const off_t pos = ::lseek(m_fd, offset, whence);
    if (pos < 0)
        throw FileException(CauseOf(errno), m_path + ": " + std::strerror(errno));
    return static_cast<uint64_t>(pos);
}

bool File::GetCreationTime(int64_t& seconds) const
{
    if (m_fd < 0)
        return false;
    if (!GetSetCreationTime(m_fd, seconds))
        seconds = m_openedBirth;
    return true;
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
    if (m_readAhead)
        return m_position;
    const off_t pos = ::lseek(m_fd, 0, SEEK_CUR);
    return pos < 0 ? 0 : static_cast<uint64_t>(pos);
}

void File::SetLength(uint64_t length)
{
    EndReadAhead();
    if (::ftruncate(m_fd, static_cast<off_t>(length)) != 0)
        throw FileException(CauseOf(errno), m_path + ": " + std::strerror(errno));
}

} // namespace plat
