/*
 * Keeps one block of raw bytes together with how much of it is filled, in bytes and in bits, and
 * whether the caller declared it complete. The Set, Fill and Read methods begin with Reset, while
 * the Append methods carry on from the current fill. Fill counts may run past the capacity to show
 * that too much arrived; GetHeldBytes clips them to what is stored. The buffer is either owned,
 * and released with std::free, or wrapped on behalf of a caller.
 */
#include "polar/DataUnit.h"

#include "core/TextFunctions.h"
#include "platform/base/File.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

// Reads until count bytes arrived or the end of the file; -1 on an error.
int64_t ReadFully(int fd, uint8_t* out, uint64_t count)
{
    // One read may deliver less than asked, as pipes do: 20 bytes can arrive as 8 and then 12. A
    // short total therefore means the end of the file, not an error.
    uint64_t done = 0;
    while (done < count) {
        const ssize_t n = ::read(fd, out + done, count - done);
        if (n < 0) {
            // A signal interrupted the call before any data moved, so the same read is simply
            // repeated.
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            break;
        done += static_cast<uint64_t>(n);
    }
    return static_cast<int64_t>(done);
}

} // namespace

CDataUnit::CDataUnit(uint64_t nominalSize)
{
    Initialise(nominalSize, false);
}

CDataUnit::CDataUnit(uint64_t nominalSize, const void* source, uint64_t length, bool complete)
{
    // Virtual calls made during construction stay in this class, so a derived Initialise or Reset
    // does not run here.
    Initialise(nominalSize, true);
    AppendBytes(source, length, complete);
}

CDataUnit::CDataUnit(uint64_t nominalSize, uint8_t* buffer, uint64_t length, bool owns, bool complete)
{
    Initialise(nominalSize, false);
    Attach(buffer, length, owns, complete);
}

CDataUnit::~CDataUnit()
{
    Free();
}

// Clears only the counts and flags; the buffer and its old bytes stay for the next fill. Both
// flags end up false, a third state beside complete and incomplete.
void CDataUnit::Reset()
{
    m_bytesFilled = 0;
    m_bitsFilled = 0;
    m_incomplete = false;
    m_complete = false;
}

// A wrapped buffer counts as present here, so only a unit without any buffer allocates. A nominal
// size of 0 gives false.
bool CDataUnit::EnsureBuffer()
{
    if (!m_buffer && m_nominalSize > 0)
        Allocate(m_nominalSize);
    return m_buffer != nullptr;
}

bool CDataUnit::EnsureOwnBuffer(uint64_t keep)
{
    if (m_ownsBuffer)
        return true;
    // A buffer the unit wraps belongs to its caller, who may still read it or
    // hand it to another unit: fills go to a buffer of the unit's own, which
    // starts with what the wrapped one held, so nothing read from it is lost.
    auto* own = m_nominalSize > 0 ? static_cast<uint8_t*>(std::calloc(m_nominalSize, 1)) : nullptr;
    // Copied before Free, which forgets the wrapped pointer. The smallest limit wins: keep 30 from
    // a 30-byte buffer into a nominal size of 20 moves 20 bytes. If less is copied, calloc has
    // left the rest zero.
    if (own && m_buffer)
        std::memcpy(own, m_buffer, std::min({keep, m_capacity, m_nominalSize}));
    Free();
    if (!own)
        return false;
    m_buffer = own;
    m_ownsBuffer = true;
    // The capacity now follows the nominal size, which can differ from the length of the buffer
    // that was wrapped.
    m_capacity = m_nominalSize;
    return true;
}

bool CDataUnit::SetBytes(const void* source, uint64_t length, bool complete)
{
    Reset();
    if (!EnsureOwnBuffer(0) || !source)
        return false;
    std::memcpy(m_buffer, source, std::min(length, m_capacity));
    // The full length is recorded even when the copy was clipped: 25 bytes into a 20-byte unit
    // store 20 but count 25, so IsOverfull is true and IsValid false.
    m_bytesFilled = length;
    m_bitsFilled = 8 * length;
    SetFillState(complete);
    return true;
}

bool CDataUnit::SetBits(const void* source, uint64_t bitLength, bool complete)
{
    Reset();
    return AppendBits(source, bitLength, complete);
}

// Succeeds even if the file ends early or at once, unlike ReadFromHandle, which returns true only
// for a full unit.
bool CDataUnit::FillFromHandle(int handle, bool complete)
{
    Reset();
    return AppendFromHandle(handle, complete);
}

bool CDataUnit::FillFromFile(plat::File& file, bool complete)
{
    Reset();
    return AppendFromFile(file, complete);
}

bool CDataUnit::ReadFromHandle(int handle)
{
    Reset();
    if (handle < 0 || !EnsureBuffer())
        return false;
    const int64_t n = ReadFully(handle, m_buffer, m_capacity);
    if (n < 0)
        return false;
    m_bytesFilled = static_cast<uint64_t>(n);
    m_bitsFilled = 8 * m_bytesFilled;
    // Marked complete whatever arrived; the count decides. With 12 bytes read into a capacity of
    // 20, IsValid gives false, yet the 12 bytes remain readable.
    SetFillState(true);
    return IsValid();
}

bool CDataUnit::ReadFromFile(plat::File& file)
{
    Reset();
    if (!EnsureBuffer())
        return false;
    m_bytesFilled = file.Read(m_buffer, m_capacity);
    m_bitsFilled = 8 * m_bytesFilled;
    SetFillState(true);
    return IsValid();
}

bool CDataUnit::IsEmpty() const
{
    return m_bytesFilled == 0;
}

bool CDataUnit::IsValid() const
{
    // The comparison is exact, so both a short and an overfull unit fail.
    return m_complete && m_bytesFilled == m_capacity;
}

void CDataUnit::Initialise(uint64_t nominalSize, bool allocate)
{
    // An owned buffer is freed rather than forgotten, which would leak it.
    if (m_ownsBuffer)
        std::free(m_buffer);
    m_buffer = nullptr;
    m_ownsBuffer = false;
    m_capacity = 0;
    m_nominalSize = nominalSize;
    if (allocate)
        Allocate(nominalSize);
    Reset();
}

bool CDataUnit::AppendBytes(const void* source, uint64_t length, bool complete)
{
    if (!EnsureOwnBuffer(GetHeldBytes()) || !source)
        return false;
    // Guards the subtraction, which would wrap around once the unit is overfull. Later bytes are
    // then only counted, not stored.
    if (m_bytesFilled < m_capacity)
        std::memcpy(m_buffer + m_bytesFilled, source, std::min(length, m_capacity - m_bytesFilled));
    m_bytesFilled += length;
    m_bitsFilled = 8 * m_bytesFilled;
    SetFillState(complete);
    return true;
}

// Packs bits starting from the lowest of each byte, moving at each step as many as fit before
// either side reaches a byte boundary. With 6 bits filled and 5 to add, 2 go to bits 6-7 of byte 0
// and 3 to bits 0-2 of byte 1.
bool CDataUnit::AppendBits(const void* source, uint64_t bitLength, bool complete)
{
    if (!EnsureBuffer() || !source)
        return false;
    const auto* src = static_cast<const uint8_t*>(source);
    const uint64_t limit = 8 * m_capacity;
    uint64_t d = m_bitsFilled;
    uint64_t s = 0;
    while (s < bitLength && d < limit) {
        const unsigned dr = d % 8;
        const unsigned sr = s % 8;
        uint64_t e = 8 - std::max(dr, sr);
        e = std::min({e, bitLength - s, limit - d});
        uint8_t& out = m_buffer[d / 8];
        const uint8_t low = static_cast<uint8_t>(out & ((1u << dr) - 1));
        // Bits above the copied ones may receive leftover source bits. They lie beyond the fill,
        // and the mask for low drops them when the next append starts in this byte.
        out = static_cast<uint8_t>(low | (((src[s / 8] >> sr) << dr) & 0xFF));
        d += e;
        s += e;
    }
    m_bitsFilled += bitLength;
    // Rounded up, so a partly used byte counts: 11 bits take 2 bytes.
    m_bytesFilled = (m_bitsFilled + 7) / 8;
    SetFillState(complete);
    return true;
}

bool CDataUnit::AppendFromFile(plat::File& file, bool complete)
{
    // A full or overfull unit is refused, which keeps the remaining space below from wrapping
    // around.
    if (!EnsureBuffer() || m_bytesFilled >= m_capacity)
        return false;
    m_bytesFilled += file.Read(m_buffer + m_bytesFilled, m_capacity - m_bytesFilled);
    m_bitsFilled = 8 * m_bytesFilled;
    SetFillState(complete);
    return true;
}

bool CDataUnit::AppendFromHandle(int handle, bool complete)
{
    if (handle < 0 || !EnsureBuffer() || m_bytesFilled >= m_capacity)
        return false;
    const int64_t n = ReadFully(handle, m_buffer + m_bytesFilled, m_capacity - m_bytesFilled);
    if (n < 0)
        return false;
    m_bytesFilled += static_cast<uint64_t>(n);
    m_bitsFilled = 8 * m_bytesFilled;
    SetFillState(complete);
    return true;
}

// Drops the old buffer first, so its contents are lost even if malloc fails. The new bytes are
// uninitialised and the fill counts are not touched.
bool CDataUnit::Allocate(uint64_t size)
{
    Free();
    if (size == 0)
        return false;
    auto* p = static_cast<uint8_t*>(std::malloc(size));
    if (!p)
        return false;
    m_buffer = p;
    m_ownsBuffer = true;
    m_capacity = size;
    return true;
}

void CDataUnit::Free()
{
    if (m_ownsBuffer)
        std::free(m_buffer);
    m_buffer = nullptr;
    m_capacity = 0;
    m_ownsBuffer = false;
}

// Works on owned buffers only, since realloc may move the block. The nominal size and fill counts
// stay, so shrinking below the fill makes the unit overfull. On failure the old block remains in
// use.
bool CDataUnit::Resize(uint64_t size)
{
    if (!m_ownsBuffer || !m_buffer || size == 0)
        return false;
    auto* p = static_cast<uint8_t*>(std::realloc(m_buffer, size));
    if (!p)
        return false;
    m_buffer = p;
    m_capacity = size;
    return true;
}

// Takes the buffer as already filled, with its length as the capacity whatever the nominal size
// is. Pass owns only for memory that std::free can release, and not the block this unit already
// owns, because Free runs first.
void CDataUnit::Attach(uint8_t* buffer, uint64_t length, bool owns, bool complete)
{
    Reset();
    Free();
    m_buffer = buffer;
    m_ownsBuffer = owns && buffer;
    m_capacity = buffer ? length : 0;
    m_bytesFilled = m_capacity;
    m_bitsFilled = 8 * m_bytesFilled;
    SetFillState(complete);
}

void CDataUnit::AttachBits(uint8_t* buffer, uint64_t bitLength, bool owns, bool complete)
{
    Reset();
    Free();
    m_buffer = buffer;
    m_ownsBuffer = owns && buffer;
    // 13 bits need 2 bytes of capacity, while the bit count stays at 13.
    m_capacity = buffer ? (bitLength + 7) / 8 : 0;
    m_bytesFilled = m_capacity;
    m_bitsFilled = buffer ? bitLength : 0;
    SetFillState(complete);
}

bool CDataUnit::GetBuffer(uint8_t*& buffer, uint64_t& bytes)
{
    EnsureBuffer();
    buffer = m_buffer;
    bytes = GetHeldBytes();
    return m_buffer != nullptr;
}

bool CDataUnit::GetBitBuffer(uint8_t*& buffer, uint64_t& bits)
{
    EnsureBuffer();
    buffer = m_buffer;
    bits = std::min(m_bitsFilled, 8 * m_capacity);
    return m_buffer != nullptr;
}

// Passing false clears only m_complete and does not set m_incomplete.
void CDataUnit::SetComplete(bool complete)
{
    m_complete = complete;
    if (complete)
        m_incomplete = false;
}

bool CDataUnit::SetBytesFilled(uint64_t count, bool complete)
{
    // The new count may reach past the old fill: the whole wrapped buffer moves over.
    EnsureOwnBuffer(m_capacity);
    m_bytesFilled = std::min(count, m_capacity);
    m_bitsFilled = 8 * m_bytesFilled;
    SetFillState(complete);
    // False tells the caller that the count was cut to the capacity.
    return m_bytesFilled == count;
}

bool CDataUnit::SetBitsFilled(uint64_t count, bool complete)
{
    EnsureBuffer();
    m_bitsFilled = std::min(count, 8 * m_capacity);
    m_bytesFilled = (m_bitsFilled + 7) / 8;
    SetFillState(complete);
    return m_bitsFilled == count;
}

// Can only shorten; a larger count is refused. An equal count changes nothing, so a unit of 13
// bits in 2 bytes keeps its 13 bits after TruncateBytes(2).
bool CDataUnit::TruncateBytes(uint64_t count)
{
    if (count >= m_bytesFilled)
        return count == m_bytesFilled;
    m_bytesFilled = count;
    m_bitsFilled = 8 * count;
    return true;
}

bool CDataUnit::TruncateBits(uint64_t count)
{
    if (count >= m_bitsFilled)
        return count == m_bitsFilled;
    m_bitsFilled = count;
    m_bytesFilled = (count + 7) / 8;
    return true;
}

bool CDataUnit::SwapBytes()
{
    const uint64_t n = GetHeldBytes();
    if (!m_buffer || n == 0)
        return false;
    return SwapBytes16(m_buffer, n);
}

bool CDataUnit::WriteToFile(plat::File& file) const
{
    const uint64_t n = GetHeldBytes();
    if (!m_buffer || n == 0)
        return false;
    file.Write(m_buffer, n);
    return true;
}

bool CDataUnit::WriteToHandle(int handle) const
{
    const uint64_t n = GetHeldBytes();
    if (handle < 0 || !m_buffer || n == 0)
        return false;
    uint64_t done = 0;
    while (done < n) {
        const ssize_t w = ::write(handle, m_buffer + done, n - done);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // A write may accept only part of the data, so the loop resumes after the bytes taken. If
        // a later write fails, the earlier part is already out.
        done += static_cast<uint64_t>(w);
    }
    return true;
}
