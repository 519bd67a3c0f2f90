#pragma once
// Where the picture codecs read from and write to: memory, or a file read and
// written piece by piece, so that a large picture never sits in memory twice.
#include "platform/base/FileReplacement.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace plat {
class Dib;
}

namespace plat::picture_detail {

class PictureSource {
public:
    virtual ~PictureSource() = default;
    // Up to count bytes from the position; fewer only at the end (or after a
    // read error, which Error() then tells).
    virtual size_t Read(void* buffer, size_t count) = 0;
    virtual bool Seek(uint64_t position) = 0;
    virtual uint64_t Tell() const = 0;
    virtual uint64_t Size() const = 0;
    // The whole content when it is in memory already, else null.
    virtual const uint8_t* Data() const { return nullptr; }
    virtual std::string Error() const { return std::string(); }
    // An independent reader of the same bytes (its own position), for
    // decoding parts of a picture on several threads.
    virtual std::unique_ptr<PictureSource> Clone() const = 0;
};

class MemorySource : public PictureSource {
public:
    MemorySource(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    size_t Read(void* buffer, size_t count) override;
    bool Seek(uint64_t position) override;
    uint64_t Tell() const override { return m_pos; }
    uint64_t Size() const override { return m_size; }
    const uint8_t* Data() const override { return m_data; }
    std::unique_ptr<PictureSource> Clone() const override;

private:
    const uint8_t* m_data;
    size_t m_size;
    uint64_t m_pos = 0;
};

// A file read through a buffer of its own; throws PictureException when the
// file cannot be opened.
class FileSource : public PictureSource {
public:
    explicit FileSource(const std::string& path);
    ~FileSource() override;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;
    size_t Read(void* buffer, size_t count) override;
    bool Seek(uint64_t position) override;
    uint64_t Tell() const override { return m_pos; }
    uint64_t Size() const override { return m_size; }
    std::string Error() const override { return m_error; }
    std::unique_ptr<PictureSource> Clone() const override;

private:
    FileSource() = default;
    int m_fd = -1;
    uint64_t m_size = 0;
    uint64_t m_pos = 0;
    std::vector<uint8_t> m_buffer;
    uint64_t m_bufferStart = 0; // file position of m_buffer[0]
    size_t m_bufferFill = 0;
    std::string m_error;
};

// Red, green, blue (and, with alpha, the fourth byte) of row y of a 24- or
// 32-bit picture, in the order PNG and TIFF store them.
void PackRgbRow(const Dib& picture, int y, bool alpha, uint8_t* out);

// Threads to share the coding of a picture of the given size among: one for
// small pictures, where starting threads costs more than it saves.
unsigned CodingThreads(uint64_t pixels);

// Maps the pages of a newly made picture on a thread of its own, the top row
// first as decoders fill it, so that the decoder does not stop at the first
// write to each page; the pages' content is not touched. Large pictures only,
// and where the system can.
class PagePopulator {
public:
    explicit PagePopulator(Dib& picture);
    ~PagePopulator();
    PagePopulator(const PagePopulator&) = delete;
    PagePopulator& operator=(const PagePopulator&) = delete;

private:
    void Run();
    uintptr_t m_start = 0, m_end = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Output of an encoder. Write throws PictureException (writeFailed) when the
// bytes cannot be kept.
class PictureSink {
public:
    virtual ~PictureSink() = default;
    virtual void Write(const void* data, size_t count) = 0;
    virtual void Seek(uint64_t position) = 0;
    virtual uint64_t Tell() const = 0;
    virtual uint64_t Size() const = 0;
    // Reads back what was written (some writers look at their own output).
    virtual size_t Read(void* buffer, size_t count) = 0;
};

class MemorySink : public PictureSink {
public:
    explicit MemorySink(std::vector<uint8_t>& out) : m_out(out) {}
    void Write(const void* data, size_t count) override;
    void Seek(uint64_t position) override { m_pos = position; }
    uint64_t Tell() const override { return m_pos; }
    uint64_t Size() const override { return m_out.size(); }
    size_t Read(void* buffer, size_t count) override;

private:
    std::vector<uint8_t>& m_out;
    uint64_t m_pos = 0;
};

// A new file beside the target (FileReplacement), written through a buffer
// and put in the target's place only by Commit: a failed or abandoned save
// leaves the old file as it was and removes the new one.
class FileSink : public PictureSink {
public:
    explicit FileSink(const std::string& path);
    ~FileSink() override;
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;
    void Write(const void* data, size_t count) override;
    void Seek(uint64_t position) override;
    uint64_t Tell() const override { return m_pos; }
    uint64_t Size() const override { return m_size; }
    size_t Read(void* buffer, size_t count) override;
    void Commit();

private:
    void Flush();
    [[noreturn]] void Fail(const std::string& what);

    std::string m_path;
    FileReplacement m_replacement;
    int m_fd = -1;
    uint64_t m_pos = 0;
    uint64_t m_size = 0; // bytes written so far, in the file or the buffer
    std::vector<uint8_t> m_buffer;
    uint64_t m_bufferStart = 0;
    size_t m_bufferFill = 0;
};

} // namespace plat::picture_detail
