#pragma once
// A file on disk with Windows-style open and share modes. Share modes are
// advisory locks, so they guard against the project's own programs only. An
// open is refused when its access meets another open's denial or its denial
// meets another open's access. shareCompat lets others read a file opened for
// reading and lets nobody in while a file is open for writing.
#include "platform/base/Stream.h"

#include <cstdint>
#include <string>

namespace plat {

class File : public Stream {
public:
    enum OpenFlags : unsigned {
        modeRead = 0x0000,
        modeWrite = 0x0001,
        modeReadWrite = 0x0002,
        shareCompat = 0x0000,
        shareExclusive = 0x0010,
        shareDenyWrite = 0x0020,
        shareDenyRead = 0x0030,
        shareDenyNone = 0x0040,
        modeNoInherit = 0x0080,
        modeCreate = 0x1000,
        modeNoTruncate = 0x2000,
    };

    File() = default;
    ~File() override;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Answers false and leaves a reason in error when the file cannot be opened.
    bool Open(const std::string& path, unsigned flags, std::string* error = nullptr);
    void Close();
    bool IsOpen() const { return m_fd >= 0; }
    const std::string& GetFilePath() const { return m_path; }
    int GetDescriptor() const { return m_fd; }

    size_t Read(void* buffer, size_t count) override;
    void Write(const void* buffer, size_t count) override;
    uint64_t Seek(int64_t offset, SeekFrom from) override;
    uint64_t GetLength() const override;
    uint64_t GetPosition() const override;
    void SetLength(uint64_t length);

private:
    int m_fd = -1;
    int m_lockFd = -1; // carries the share locks
    std::string m_path;
};

} // namespace plat
