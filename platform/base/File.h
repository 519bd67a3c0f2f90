#pragma once
// A file on disk with Windows-style open and share modes. Share modes are
// advisory locks, so they guard against the project's own programs only. An
// open is refused when its access meets another open's denial or its denial
// meets another open's access. shareCompat lets others read a file opened for
// reading and lets nobody in while a file is open for writing.
#include "platform/base/Stream.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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
        // The path's last part is never a link followed: a link there fails the open.
        modeNoFollow = 0x20000,
    };

    File() = default;
    ~File() override;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Answers false and leaves a reason in error when the file cannot be opened.
    bool Open(const std::string& path, unsigned flags, std::string* error = nullptr);
    // False when the system reports a failure closing the file (its last writes may be lost).
    bool Close();
    bool IsOpen() const { return m_fd >= 0; }
    const std::string& GetFilePath() const { return m_path; }
    int GetDescriptor() const { return m_fd; }

    size_t Read(void* buffer, size_t count) override;
    void Write(const void* buffer, size_t count) override;
    uint64_t Seek(int64_t offset, SeekFrom from) override;
    uint64_t GetLength() const override;
    uint64_t GetPosition() const override;
    void SetLength(uint64_t length);
    // Writes at an offset without moving the file position: threads may write their own parts
    // of one file side by side. Throws FileException on failure, as Write does.
    void WriteAt(uint64_t offset, const void* buffer, size_t count);
    // Reads at an offset without moving the file position, whole unless the
    // file ends first; threads may read side by side. Throws FileException on failure.
    size_t ReadFullyAt(uint64_t offset, char* out, size_t count);
    // Asks the system to start writing these bytes to the disk now and returns at once: a
    // sync at the end then finds less to wait for. What readers see does not change, and a
    // failure here is left to that sync to report.
    void StartWriteBack(uint64_t offset, uint64_t length);
    // The length and the creation time (as GetCreationTime of FileSystem.h gives it) of the file
    // as it was opened: the open's one status query serves both, for readers that look at each of
    // many files once. False when not open.
    uint64_t GetLengthAtOpen() const { return m_openedLength; }
    bool GetCreationTime(int64_t& seconds) const;

    // Reads of many small records in file order pay one system call per window
    // of up to this many bytes instead of a seek and a read per record; a jump
    // reads just what is asked. The position then lives in the object; a write
    // or truncation ends the read-ahead, as does opening or closing. 0 turns it off.
    void SetReadAhead(size_t bytes);

private:
    size_t ReadAhead(char* out, size_t count);
    void EndReadAhead();

    int m_fd = -1;
    size_t m_readAhead = 0;
    uint64_t m_position = 0; // with read-ahead only
    static constexpr size_t kFirstWindow = 64 * 1024;
    // Left unset when made: every byte served has been read into it first.
    std::unique_ptr<char[]> m_window;
    size_t m_windowCapacity = 0;
    uint64_t m_windowOffset = 0;
    size_t m_windowBytes = 0; // read into the window
    size_t m_windowSize = 0;  // the window's present size, 0 for direct reads
    uint64_t m_lastEnd = 0;   // where the last read ended
    int m_lockFd = -1;        // carries the share locks
    uint64_t m_openedLength = 0;
    int64_t m_openedBirth = 0; // the birth time, else the modification time, at the open
    std::string m_path;
};

} // namespace plat
