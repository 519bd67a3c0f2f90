#pragma once
// The record format of every stored object: little-endian numbers, counted
// Windows-1252 strings and 4- or 8-byte times, through a 4096-byte buffer.
// A short read throws an ArchiveException.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace plat {

class Stream;

class ArchiveException : public std::runtime_error {
public:
    enum Cause { endOfFile, badSchema, badIndex, writeOnly, readOnly, genericError };
    ArchiveException(Cause cause, const std::string& text) : std::runtime_error(text), m_cause(cause) {}
    Cause cause() const { return m_cause; }

private:
    Cause m_cause;
};

class Archive {
public:
    enum Mode { load, store };
    static constexpr size_t kDefaultBufferSize = 4096;

    Archive(Stream& stream, Mode mode, size_t bufferSize = kDefaultBufferSize);
    ~Archive();  // flushes a storing archive; errors at that point are lost, call Close() to see them
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    bool IsLoading() const { return m_mode == load; }
    bool IsStoring() const { return m_mode == store; }
    Stream& GetStream() const { return m_stream; }

    // Writes out what is buffered (storing) or gives back unread buffered bytes (loading).
    void Flush();
    void Close();

    // Answers the bytes read; fewer than asked only at the end of the stream.
    size_t Read(void* buffer, size_t count);
    // Reads exactly count bytes or throws endOfFile.
    void ReadExact(void* buffer, size_t count);
    void Write(const void* buffer, size_t count);

    Archive& operator<<(int8_t v) { return Put(&v, 1); }
    Archive& operator<<(uint8_t v) { return Put(&v, 1); }
    Archive& operator<<(int16_t v) { return PutLE(static_cast<uint64_t>(static_cast<uint16_t>(v)), 2); }
    Archive& operator<<(uint16_t v) { return PutLE(v, 2); }
    Archive& operator<<(int32_t v) { return PutLE(static_cast<uint32_t>(v), 4); }
    Archive& operator<<(uint32_t v) { return PutLE(v, 4); }
    Archive& operator<<(int64_t v) { return PutLE(static_cast<uint64_t>(v), 8); }
    Archive& operator<<(uint64_t v) { return PutLE(v, 8); }
    Archive& operator<<(float v);
    Archive& operator<<(double v);
    Archive& operator<<(const std::string& utf8) { WriteString(utf8); return *this; }
    Archive& operator<<(const char* utf8) { WriteString(utf8); return *this; }

    Archive& operator>>(int8_t& v) { return Get(&v, 1); }
    Archive& operator>>(uint8_t& v) { return Get(&v, 1); }
    Archive& operator>>(int16_t& v) { v = static_cast<int16_t>(GetLE(2)); return *this; }
    Archive& operator>>(uint16_t& v) { v = static_cast<uint16_t>(GetLE(2)); return *this; }
    Archive& operator>>(int32_t& v) { v = static_cast<int32_t>(GetLE(4)); return *this; }
    Archive& operator>>(uint32_t& v) { v = static_cast<uint32_t>(GetLE(4)); return *this; }
    Archive& operator>>(int64_t& v) { v = static_cast<int64_t>(GetLE(8)); return *this; }
    Archive& operator>>(uint64_t& v) { v = GetLE(8); return *this; }
    Archive& operator>>(float& v);
    Archive& operator>>(double& v);
    Archive& operator>>(std::string& utf8) { utf8 = ReadString(); return *this; }

    // A Windows BOOL is four bytes; C++ bool has no operator to keep that explicit.
    void WriteBool(bool v) { *this << static_cast<int32_t>(v ? 1 : 0); }
    bool ReadBool() { int32_t v; *this >> v; return v != 0; }

    // Counted string: UTF-8 in memory, Windows-1252 bytes in the record.
    void WriteString(const std::string& utf8);
    std::string ReadString();

    // Instants and spans: 4 bytes (plain time operators) or 8 bytes (64-bit form).
    void WriteTime32(int64_t t) { *this << static_cast<int32_t>(t); }
    int64_t ReadTime32() { int32_t v; *this >> v; return v; }
    void WriteTime64(int64_t t) { *this << t; }
    int64_t ReadTime64() { int64_t v; *this >> v; return v; }

    // Raw byte blocks, as written by Write.
    void WriteBytes(const std::vector<uint8_t>& bytes) { Write(bytes.data(), bytes.size()); }
    std::vector<uint8_t> ReadBytes(size_t count);

private:
    Archive& Put(const void* p, size_t n) { Write(p, n); return *this; }
    Archive& Get(void* p, size_t n) { ReadExact(p, n); return *this; }
    Archive& PutLE(uint64_t v, int bytes);
    uint64_t GetLE(int bytes);
    uint32_t ReadStringLength(bool& wide);
    void Fill();

    Stream& m_stream;
    Mode m_mode;
    std::vector<uint8_t> m_buffer;
    size_t m_pos = 0;  // next byte in the buffer
    size_t m_end = 0;  // loading: bytes valid in the buffer
    bool m_closed = false;
};

}  // namespace plat
