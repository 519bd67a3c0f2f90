/*
 * Moves numbers, strings and byte blocks between memory and a Stream through one buffer that
 * serves a single direction, fixed by the mode at construction. When storing, bytes gather in
 * front of m_pos until the buffer is full or flushed; when loading, the unread bytes lie between
 * m_pos and m_end. The typed operators all end in Read or Write, which throw in the wrong mode.
 * Code that uses the stream directly must call Flush first, because buffered bytes put the
 * stream's position ahead of a loading archive and behind a storing one.
 */
#include "platform/base/Archive.h"

#include <cstring>

#include "platform/base/Stream.h"
#include "platform/base/Text.h"

namespace plat {

Archive::Archive(Stream& stream, Mode mode, size_t bufferSize)
    : m_stream(stream), m_mode(mode), m_buffer(bufferSize ? bufferSize : kDefaultBufferSize)
{
}

Archive::~Archive()
{
    // An exception leaving a destructor would end the program, so failures are swallowed. A
    // loading archive is flushed too, which moves its stream back over the unread bytes.
    if (!m_closed) {
        try {
            Flush();
        } catch (...) {
        }
    }
}

void Archive::Flush()
{
    if (m_mode == store) {
        if (m_pos) {
            m_stream.Write(m_buffer.data(), m_pos);
            m_pos = 0;
        }
        m_stream.Flush();
    } else if (m_end > m_pos) {
        // Give unread bytes back so that the stream stands after the last byte consumed.
        m_stream.Seek(-static_cast<int64_t>(m_end - m_pos), Stream::current);
        // With 4096 bytes buffered and 100 consumed the seek is -3996; emptying the buffer makes
        // the next Read fill it again from there.
        m_pos = m_end = 0;
    }
}

void Archive::Close()
{
    if (!m_closed) {
        Flush();
        // Set only after Flush succeeds: if it throws, the destructor tries once more.
        m_closed = true;
    }
}

void Archive::Fill()
{
    m_pos = 0;
    m_end = m_stream.Read(m_buffer.data(), m_buffer.size());
}

size_t Archive::Read(void* buffer, size_t count)
{
    if (m_mode != load)
        throw ArchiveException(ArchiveException::writeOnly, "Reading from an archive that stores");
    auto* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < count) {
        if (m_pos == m_end) {
            if (count - done >= m_buffer.size()) {
                // Large blocks bypass the buffer.
                const size_t n = m_stream.Read(out + done, count - done);
                done += n;
                break;
            }
            Fill();
            // Nothing came from the stream, so the count stays short; ReadExact turns that into an
            // exception.
            if (m_end == 0)
                break;
        }
        const size_t n = std::min(count - done, m_end - m_pos);
        std::memcpy(out + done, m_buffer.data() + m_pos, n);
        m_pos += n;
        done += n;
    }
    return done;
}

void Archive::ReadExact(void* buffer, size_t count)
{
    if (Read(buffer, count) != count)
        throw ArchiveException(ArchiveException::endOfFile, "Unexpected end of file while reading a record");
}

std::vector<uint8_t> Archive::ReadBytes(size_t count)
{
    std::vector<uint8_t> out;
    // Grow in steps so that a damaged length cannot demand gigabytes up front.
    constexpr size_t kStep = 1 << 20;
    while (out.size() < count) {
        const size_t n = std::min(kStep, count - out.size());
        const size_t old = out.size();
        out.resize(old + n);
        ReadExact(out.data() + old, n);
    }
    return out;
}

void Archive::Write(const void* buffer, size_t count)
{
    if (m_mode != store)
        throw ArchiveException(ArchiveException::readOnly, "Writing to an archive that loads");
    const auto* in = static_cast<const uint8_t*>(buffer);
    while (count) {
        // A buffer that is exactly full is written out only when a further byte needs room, or by
        // Flush.
        if (m_pos == m_buffer.size()) {
            m_stream.Write(m_buffer.data(), m_pos);
            m_pos = 0;
        }
        const size_t n = std::min(count, m_buffer.size() - m_pos);
        std::memcpy(m_buffer.data() + m_pos, in, n);
        m_pos += n;
        in += n;
        count -= n;
    }
}

Archive& Archive::PutLE(uint64_t v, int bytes)
{
    // The lowest byte goes first, so 0x1234 in two bytes is stored as 34 12. The array limits
    // bytes to 8.
    uint8_t b[8];
    for (int k = 0; k < bytes; ++k)
        b[k] = static_cast<uint8_t>(v >> (8 * k));
    Write(b, bytes);
    return *this;
}

uint64_t Archive::GetLE(int bytes)
{
    uint8_t b[8];
    ReadExact(b, bytes);
    uint64_t v = 0;
    for (int k = bytes - 1; k >= 0; --k)
        v = (v << 8) | b[k];
    return v;
}

Archive& Archive::operator<<(float v)
{
    uint32_t u;
    std::memcpy(&u, &v, 4);
    return PutLE(u, 4);
}

Archive& Archive::operator<<(double v)
{
    uint64_t u;
    std::memcpy(&u, &v, 8);
    return PutLE(u, 8);
}

Archive& Archive::operator>>(float& v)
{
    const auto u = static_cast<uint32_t>(GetLE(4));
    std::memcpy(&v, &u, 4);
    return *this;
}

Archive& Archive::operator>>(double& v)
{
    const uint64_t u = GetLE(8);
    std::memcpy(&v, &u, 8);
    return *this;
}

void Archive::WriteString(const std::string& utf8)
{
    const std::string bytes = Utf8ToCp1252(utf8);
    const size_t n = bytes.size();
    // The prefix counts Windows-1252 bytes, not UTF-8 ones: 300 bytes are announced by FF 2C 01. A
    // length of 0xFFFE already takes the 32-bit form, because ReadStringLength reads that 16-bit
    // value as the Unicode marker.
    if (n < 0xFF) {
        *this << static_cast<uint8_t>(n);
    } else if (n < 0xFFFE) {
        *this << static_cast<uint8_t>(0xFF) << static_cast<uint16_t>(n);
    } else {
        *this << static_cast<uint8_t>(0xFF) << static_cast<uint16_t>(0xFFFF)
              << static_cast<uint32_t>(n);
    }
    Write(bytes.data(), n);
}

uint32_t Archive::ReadStringLength(bool& wide)
{
    wide = false;
    uint8_t b;
    *this >> b;
    if (b < 0xFF)
        return b;
    uint16_t w;
    *this >> w;
    if (w == 0xFFFE) {
        // Unicode marker: the real length prefix follows and counts UTF-16 units.
        wide = true;
        *this >> b;
        if (b < 0xFF)
            return b;
        *this >> w;
    }
    if (w < 0xFFFF)
        return w;
    uint32_t d;
    *this >> d;
    return d;
}

std::string Archive::ReadString()
{
    bool wide = false;
    const uint32_t n = ReadStringLength(wide);
    // Widening before doubling keeps a large count of units from wrapping in 32 bits.
    const std::vector<uint8_t> bytes = ReadBytes(wide ? size_t(n) * 2 : size_t(n));
    const std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return wide ? Utf16LeToUtf8(raw) : Cp1252ToUtf8(raw);
}

}  // namespace plat
