#pragma once
// Byte streams under the archive: a file on disk or a block of memory.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace plat {

// Raised by files and archives; callers of the settings framework turn it
// into FALSE results.
class FileException : public std::runtime_error {
public:
    enum Cause { generic, fileNotFound, accessDenied, endOfFile, badFormat, diskFull, sharingViolation };
    FileException(Cause cause, const std::string& text) : std::runtime_error(text), m_cause(cause) {}
    Cause cause() const { return m_cause; }

private:
    Cause m_cause;
};

class Stream {
public:
    virtual ~Stream() = default;
    // Answers the number of bytes read, less than asked only at the end.
    virtual size_t Read(void* buffer, size_t count) = 0;
    // Writes everything or throws.
    virtual void Write(const void* buffer, size_t count) = 0;
    enum SeekFrom { begin, current, end };
    virtual uint64_t Seek(int64_t offset, SeekFrom from) = 0;
    virtual uint64_t GetLength() const = 0;
    virtual uint64_t GetPosition() const = 0;
    virtual void Flush() {}
};

// An in-memory stream, growing on write.
class MemoryStream : public Stream {
public:
    MemoryStream() = default;
    explicit MemoryStream(std::vector<uint8_t> data) : m_data(std::move(data)) {}
    size_t Read(void* buffer, size_t count) override;
    void Write(const void* buffer, size_t count) override;
    uint64_t Seek(int64_t offset, SeekFrom from) override;
    uint64_t GetLength() const override { return m_data.size(); }
    uint64_t GetPosition() const override { return m_pos; }
    const std::vector<uint8_t>& data() const { return m_data; }
    std::vector<uint8_t>& data() { return m_data; }

private:
    std::vector<uint8_t> m_data;
    size_t m_pos = 0;
};

}  // namespace plat
