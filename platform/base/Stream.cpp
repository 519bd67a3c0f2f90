/*
 * Implements a byte stream over a vector, in which reads, writes and seeks share the one position
 * m_pos.
 */
#include "platform/base/Stream.h"

#include <algorithm>
#include <cstring>

namespace plat {

size_t MemoryStream::Read(void* buffer, size_t count)
{
    const size_t n = m_pos >= m_data.size() ? 0 : std::min(count, m_data.size() - m_pos);
    if (n)
        std::memcpy(buffer, m_data.data() + m_pos, n);
    m_pos += n;
    return n;
}

void MemoryStream::Write(const void* buffer, size_t count)
{
    // A write beyond the end fills the gap with zeros: size 4, position 6 and count 2 give size 8,
    // with bytes 4 and 5 zero.
    if (m_pos + count > m_data.size())
        m_data.resize(m_pos + count);
    if (count)
        std::memcpy(m_data.data() + m_pos, buffer, count);
    m_pos += count;
}

uint64_t MemoryStream::Seek(int64_t offset, SeekFrom from)
{
    int64_t base = from == begin ? 0 : from == current ? static_cast<int64_t>(m_pos)
                                                       : static_cast<int64_t>(m_data.size());
    const int64_t pos = base + offset;
    // Positions past the end are allowed; Read answers 0 there.
    if (pos < 0)
        throw FileException(FileException::badFormat, "Seek before the start of a memory block");
    m_pos = static_cast<size_t>(pos);
    return m_pos;
}

}  // namespace plat
