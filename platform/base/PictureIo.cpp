/*
 * Moves picture bytes between the codecs and memory or files, and holds a few helpers for pixel
 * rows and threads. Sources and sinks keep a position that Read and Write advance and Seek sets
 * without checking it against the size. FileSource serves small reads from a 256 KiB window of the
 * file, and FileSink gathers writes in a buffer of the same size that Flush empties. A FileSink's
 * bytes reach the target path only through Commit; destroying it earlier just closes the
 * descriptor and leaves the cleanup to its FileReplacement.
 */
#include "platform/base/PictureIo.h"

#include "platform/base/Dib.h"
#include "platform/base/FileSystem.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace plat::picture_detail {

namespace {
constexpr size_t kBufferSize = size_t(1) << 18;
} // namespace

size_t MemorySource::Read(void* buffer, size_t count)
{
    // Seek accepts positions past the end, so this test must come before the subtraction, which
    // would wrap to a huge count. With 10 bytes, position 8 and a request for 5, the copy is 2
    // bytes.
    if (m_pos >= m_size)
        return 0;
    const size_t n = std::min<uint64_t>(count, m_size - m_pos);
    std::memcpy(buffer, m_data + m_pos, n);
    m_pos += n;
    return n;
}

bool MemorySource::Seek(uint64_t position)
{
    m_pos = position;
    return true;
}

std::unique_ptr<PictureSource> MemorySource::Clone() const
{
    // The clone starts at position 0 and shares the bytes, so the caller's memory must outlive it
    // too.
    return std::make_unique<MemorySource>(m_data, m_size);
}

void PackRgbRow(const Dib& picture, int y, bool alpha, uint8_t* out)
{
    const uint8_t* src = picture.GetLine(y);
    // Pixels lie as blue, green, red and, at 32 bits, a fourth byte. alpha needs a 32-bit picture:
    // at 24 bits src[3] is already the next pixel's blue.
    const int bytes = picture.GetBitsPerPixel() / 8;
    for (int x = 0; x < picture.GetWidth(); ++x, src += bytes) {
        *out++ = src[2];
        *out++ = src[1];
        *out++ = src[0];
        if (alpha)
            *out++ = src[3];
    }
}

unsigned CodingThreads(uint64_t pixels)
{
    if (pixels < (uint64_t(1) << 20))
        return 1;
    // hardware_concurrency may give 0 when the count is unknown; the clamp turns that into 1.
    return std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
}

PagePopulator::PagePopulator(Dib& picture)
{
#if defined(MADV_POPULATE_WRITE)
    const auto begin = reinterpret_cast<uintptr_t>(picture.GetBits());
    const auto page = uintptr_t(sysconf(_SC_PAGESIZE));
    // Rounded inwards to whole pages, so pages shared with other memory are left out: with
    // 4096-byte pages, bits from 0x1010 to 0x5FF0 give 0x2000 to 0x5000.
    m_start = (begin + page - 1) & ~(page - 1);
    m_end = (begin + picture.GetBitsSize()) & ~(page - 1);
    if (m_end > m_start + (uintptr_t(4) << 20)) {
        try {
            m_thread = std::thread([this] { Run(); });
        } catch (const std::system_error&) {
            // Only a head start for the decoder: without a thread the pages
            // are mapped as they are first written.
        }
    }
#else
    (void)picture;
#endif
}

PagePopulator::~PagePopulator()
{
    // Run looks at the flag between steps, so the join waits for one step of 1 MiB at most. The
    // join must happen before the picture's bits are freed.
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
}

void PagePopulator::Run()
{
#if defined(MADV_POPULATE_WRITE)
    // Bottom-up rows: the top row lies at the end of the bits.
    constexpr uintptr_t kStep = uintptr_t(1) << 20;
    for (uintptr_t end = m_end; end > m_start && !m_stop;) {
        const uintptr_t start = end - std::min(kStep, end - m_start);
        if (madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE) != 0)
            return;
        end = start;
    }
#endif
}

FileSource::FileSource(const std::string& path)
{
    std::string reason;
    uint64_t size = 0;
    m_fd = plat::OpenRegularFile(path, &reason, &size);
    if (m_fd < 0)
        throw PictureException(PictureException::fileNotFound,
                               "Could not open file \"" + path + "\": " + reason);
    m_size = size;
    m_buffer.resize(kBufferSize);
}

FileSource::~FileSource()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

size_t FileSource::Read(void* buffer, size_t count)
{
    auto* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < count) {
        if (m_pos >= m_bufferStart && m_pos < m_bufferStart + m_bufferFill) {
            const size_t at = size_t(m_pos - m_bufferStart);
            const size_t n = std::min(count - done, m_bufferFill - at);
            std::memcpy(out + done, m_buffer.data() + at, n);
            done += n;
            m_pos += n;
            continue;
        }
        // Large reads go straight to the caller; small ones refill the buffer.
        const bool direct = count - done >= m_buffer.size();
        // With 300000 bytes asked for and 100000 of them buffered, the buffered part is copied
        // first; the 200000 left are fewer than the buffer's 262144, so they go through a refill.
        uint8_t* target = direct ? out + done : m_buffer.data();
        const size_t want = direct ? count - done : m_buffer.size();
        ssize_t got;
        do
            got = ::pread(m_fd, target, want, off_t(m_pos));
        while (got < 0 && errno == EINTR);
        if (got < 0)
            m_error = std::strerror(errno);
        // End of file and failure both leave the loop with what was read so far; only a failure
        // sets m_error.
        if (got <= 0)
            break;
        if (direct) {
            done += size_t(got);
            m_pos += uint64_t(got);
        } else {
            m_bufferStart = m_pos;
            m_bufferFill = size_t(got);
        }
    }
    return done;
}

bool FileSource::Seek(uint64_t position)
{
    m_pos = position;
    return true;
}

std::unique_ptr<PictureSource> FileSource::Clone() const
{
    std::unique_ptr<FileSource> copy(new FileSource());
    // The duplicate shares its file offset with m_fd, which does not matter because Read passes
    // its own offset to pread. If duplication fails, the clone is still returned and its Error
    // tells why.
    copy->m_fd = ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
    copy->m_size = m_size;
    copy->m_buffer.resize(kBufferSize);
    if (copy->m_fd < 0)
        copy->m_error = std::strerror(errno);
    return copy;
}

void MemorySink::Write(const void* data, size_t count)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (m_pos == m_out.size()) {
        m_out.insert(m_out.end(), bytes, bytes + count);
    } else {
        // A write past the end fills the gap with zeros; one inside overwrites and grows the
        // vector only as far as needed.
        if (m_pos + count > m_out.size())
            m_out.resize(size_t(m_pos + count));
        std::memcpy(m_out.data() + m_pos, bytes, count);
    }
    m_pos += count;
}

size_t MemorySink::Read(void* buffer, size_t count)
{
    if (m_pos >= m_out.size())
        return 0;
    const size_t n = std::min<uint64_t>(count, m_out.size() - m_pos);
    std::memcpy(buffer, m_out.data() + m_pos, n);
    m_pos += n;
    return n;
}

FileSink::FileSink(const std::string& path) : m_path(path)
{
    std::string error;
    if (m_replacement.Begin(path, &error))
        m_fd = ::open(m_replacement.GetTempPath().c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (m_fd < 0)
        throw PictureException(PictureException::writeFailed,
                               "Could not create file \"" + path +
                                   "\": " + (error.empty() ? std::strerror(errno) : error));
    m_buffer.resize(kBufferSize);
}

FileSink::~FileSink()
{
    // Not committed: the replacement removes the new file.
    if (m_fd >= 0)
        ::close(m_fd);
}

void FileSink::Fail(const std::string& what)
{
    throw PictureException(PictureException::writeFailed, "Could not write file \"" + m_path + "\": " + what);
}

void FileSink::Flush()
{
    size_t done = 0;
    while (done < m_bufferFill) {
        const ssize_t n =
            ::pwrite(m_fd, m_buffer.data() + done, m_bufferFill - done, off_t(m_bufferStart + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            Fail(n < 0 ? std::strerror(errno) : "nothing written");
        done += size_t(n);
    }
    m_bufferFill = 0;
}

void FileSink::Write(const void* data, size_t count)
{
    const auto* bytes = static_cast<const uint8_t*>(data);
    // The buffer holds one unbroken run of the file, so a write after a Seek elsewhere empties it
    // first.
    if (m_bufferFill > 0 && m_pos != m_bufferStart + m_bufferFill)
        Flush();
    if (m_bufferFill == 0)
        m_bufferStart = m_pos;
    while (count > 0) {
        const size_t n = std::min(count, m_buffer.size() - m_bufferFill);
        std::memcpy(m_buffer.data() + m_bufferFill, bytes, n);
        m_bufferFill += n;
        bytes += n;
        count -= n;
        m_pos += n;
        if (m_bufferFill == m_buffer.size()) {
            Flush();
            m_bufferStart = m_pos;
        }
    }
    m_size = std::max(m_size, m_pos);
}

void FileSink::Seek(uint64_t position)
{
    m_pos = position;
}

size_t FileSink::Read(void* buffer, size_t count)
{
    Flush();
    const ssize_t n = ::pread(m_fd, buffer, count, off_t(m_pos));
    if (n <= 0)
        return 0;
    m_pos += uint64_t(n);
    return size_t(n);
}

void FileSink::Commit()
{
    Flush();
    const int fd = m_fd;
    // Cleared before close, so that the destructor does not close the descriptor again when Fail
    // throws.
    m_fd = -1;
    if (::close(fd) != 0)
        Fail(std::strerror(errno));
    std::string error;
    if (!m_replacement.Commit(&error))
        Fail(error);
}

} // namespace plat::picture_detail
