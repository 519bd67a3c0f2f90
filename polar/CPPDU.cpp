#include "polar/CPPDU.h"

#include "platform/base/File.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <unistd.h>

// ---------------------------------------------------------------- checkers

template <class T> bool CChecksum<T>::Initialise(T seed)
{
    m_seed = seed;
    m_ready = true;
    return true;
}

template <class T> bool CChecksum<T>::Verify(const uint8_t* bytes, uint64_t count, T expected)
{
    T value = 0;
    return bytes && count != 0 && Compute(bytes, count, &value) && value == expected;
}

template <class T> bool CCRC<T>::Initialise(T)
{
    // Only a full configuration makes a CRC usable.
    this->m_ready = false;
    return false;
}

template <class T>
bool CCRC<T>::Configure(T polynomial, T initial, T finalXor, bool reflectInput, bool reflectOutput)
{
    this->m_seed = initial;
    m_finalXor = finalXor;
    m_reflectInput = reflectInput;
    m_reflectOutput = reflectOutput;
    if (polynomial == 0)
        return false;
    if (polynomial != m_polynomial || !this->m_ready) {
        constexpr int bits = 8 * sizeof(T);
        const T top = T(T(1) << (bits - 1));
        for (int i = 0; i < 256; ++i) {
            T v = T(T(i) << (bits - 8));
            for (int k = 0; k < 8; ++k)
                v = (v & top) ? T(T(v << 1) ^ polynomial) : T(v << 1);
            m_table[i] = v;
        }
        m_polynomial = polynomial;
    }
    this->m_ready = true;
    return true;
}

namespace {
uint8_t ReverseBits(uint8_t b)
{
    b = uint8_t((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = uint8_t((b & 0xCC) >> 2 | (b & 0x33) << 2);
    return uint8_t((b & 0xAA) >> 1 | (b & 0x55) << 1);
}
} // namespace

template <class T> bool CCRC<T>::Compute(const uint8_t* bytes, uint64_t count, T* value)
{
    if (!this->m_ready || !bytes || count == 0 || !value)
        return false;
    constexpr int bits = 8 * sizeof(T);
    T crc = this->m_seed;
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t b = m_reflectInput ? ReverseBits(bytes[i]) : bytes[i];
        crc = T(T(crc << 8) ^ m_table[uint8_t((crc >> (bits - 8)) ^ b)]);
    }
    *value = T(crc ^ m_finalXor);
    return true;
}

template <class T> bool CVPC<T>::Compute(const uint8_t* bytes, uint64_t count, T* value)
{
    if (!this->m_ready || !bytes || count == 0 || !value)
        return false;
    T v = this->m_seed;
    for (uint64_t i = 0; i < count; ++i)
        v = T(T(T(v << 8) | T(v >> 8)) ^ bytes[i]);
    *value = v;
    return true;
}

template class CChecksum<unsigned short>;
template class CCRC<unsigned short>;
template class CVPC<unsigned short>;

namespace {
// The bytes the control covers: the packet from its first byte up to the trailer.
bool CoveredBytes(CCPPDU& packet, const uint8_t*& bytes, uint64_t& count)
{
    uint8_t* buffer = nullptr;
    uint64_t filled = 0;
    if (!packet.GetBuffer(buffer, filled) || !buffer)
        return false;
    filled = std::min(filled, packet.GetSize());
    if (filled <= packet.GetTrailerLength())
        return false;
    bytes = buffer;
    count = filled - packet.GetTrailerLength();
    return true;
}
} // namespace

CAHRPTCPPDUCRC::CAHRPTCPPDUCRC()
{
    Configure(0x1021, 0xFFFF, 0, false, false);
}

bool CAHRPTCPPDUCRC::ComputePacket(CCPPDU& packet, unsigned short* value)
{
    const uint8_t* bytes = nullptr;
    uint64_t count = 0;
    return CoveredBytes(packet, bytes, count) && Compute(bytes, count, value);
}

bool CAHRPTCPPDUCRC::CheckPacket(CCPPDU& packet)
{
    unsigned short expected = 0;
    const uint8_t* bytes = nullptr;
    uint64_t count = 0;
    return packet.ReadTrailer(&expected, 2) && CoveredBytes(packet, bytes, count) && Verify(bytes, count, expected);
}

CAHRPTCPPDUVPC::CAHRPTCPPDUVPC()
{
    CChecksum<unsigned short>::Initialise(0);
}

bool CAHRPTCPPDUVPC::ComputePacket(CCPPDU& packet, unsigned short* value)
{
    const uint8_t* bytes = nullptr;
    uint64_t count = 0;
    return CoveredBytes(packet, bytes, count) && Compute(bytes, count, value);
}

bool CAHRPTCPPDUVPC::CheckPacket(CCPPDU& packet)
{
    unsigned short expected = 0;
    const uint8_t* bytes = nullptr;
    uint64_t count = 0;
    return packet.ReadTrailer(&expected, 2) && CoveredBytes(packet, bytes, count) && Verify(bytes, count, expected);
}

CCPPDUCRC::CCPPDUCRC(unsigned short polynomial, unsigned short initial)
{
    Configure(polynomial, initial, 0, false, false);
}

CCPPDUVPC::CCPPDUVPC(unsigned short seed)
{
    CChecksum<unsigned short>::Initialise(seed);
}

// ---------------------------------------------------------------- packets

CCPPDU::CCPPDU(uint64_t headerLength, uint64_t dataLength, uint64_t trailerLength)
    : CDataUnit(headerLength + dataLength + trailerLength), m_headerLength(headerLength),
      m_trailerLength(trailerLength)
{
}

CCPPDU::CCPPDU(uint64_t headerLength, uint64_t dataLength, uint64_t trailerLength, const void* source,
               uint64_t length, bool complete)
    : CDataUnit(headerLength + dataLength + trailerLength, source, length, complete),
      m_headerLength(headerLength), m_trailerLength(trailerLength)
{
}

CCPPDU::CCPPDU(uint64_t headerLength, uint64_t dataLength, uint64_t trailerLength, uint8_t* buffer,
               uint64_t length, bool owns, bool complete)
    : CDataUnit(headerLength + dataLength + trailerLength, buffer, length, owns, complete),
      m_headerLength(headerLength), m_trailerLength(trailerLength)
{
}

namespace {
// Reads until count bytes arrived or the end; what was read, or -1 on an error.
int64_t ReadSome(int handle, plat::File* file, uint8_t* out, uint64_t count)
{
    if (file)
        return static_cast<int64_t>(file->Read(out, count));
    uint64_t done = 0;
    while (done < count) {
        const ssize_t n = ::read(handle, out + done, count - done);
        if (n < 0) {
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

bool CCPPDU::ReadPacket(int handle, plat::File* file)
{
    if (!file && handle < 0)
        return false;
    if ((!m_buffer || m_capacity == 0) && m_nominalSize > 0)
        Allocate(m_nominalSize);
    if (!m_buffer || m_capacity < 6)
        return false;
    Reset();
    const int64_t got = ReadSome(handle, file, m_buffer, 6);
    if (got < 0)
        return false;
    m_bytesFilled = static_cast<uint64_t>(got);
    m_bitsFilled = 8 * m_bytesFilled;
    if (got < 6)
        return false;
    // The length comes from the air: a packet that does not fit is refused before its data is read.
    const uint64_t length = (uint64_t(m_buffer[4]) << 8 | m_buffer[5]) + 1;
    if (length > m_capacity - 6)
        return false;
    const int64_t data = ReadSome(handle, file, m_buffer + 6, length);
    if (data < 0)
        return false;
    m_bytesFilled += static_cast<uint64_t>(data);
    m_bitsFilled = 8 * m_bytesFilled;
    if (static_cast<uint64_t>(data) < length)
        return false;
    SetFillState(true);
    return IsValid();
}

bool CCPPDU::ReadFromHandle(int handle)
{
    return ReadPacket(handle, nullptr);
}

bool CCPPDU::ReadFromFile(plat::File& file)
{
    return ReadPacket(-1, &file);
}

bool CCPPDU::IsValid() const
{
    uint16_t l = 0;
    return m_complete && GetPacketDataLength(&l) && l != 0 && m_bytesFilled == m_headerLength + l + 1u;
}

bool CCPPDU::GetVersion(uint8_t* version) const
{
    if (!version || Held() < 1)
        return false;
    *version = uint8_t(m_buffer[0] >> 5);
    return true;
}

bool CCPPDU::SetVersion(uint8_t version)
{
    if (Held() < 1)
        return false;
    m_buffer[0] = uint8_t((m_buffer[0] & 0x1F) | (version & 0x07) << 5);
    return true;
}

bool CCPPDU::GetPacketType(uint8_t* type) const
{
    if (!type || Held() < 1)
        return false;
    *type = uint8_t(m_buffer[0] >> 4 & 1);
    return true;
}

bool CCPPDU::SetPacketType(uint8_t type)
{
    if (Held() < 1)
        return false;
    m_buffer[0] = uint8_t((m_buffer[0] & ~0x10) | (type & 1) << 4);
    return true;
}

bool CCPPDU::GetSecondaryHeaderFlag(int* flag) const
{
    if (!flag || Held() < 1)
        return false;
    *flag = m_buffer[0] >> 3 & 1;
    return true;
}

bool CCPPDU::SetSecondaryHeaderFlag(int flag)
{
    if (Held() < 1)
        return false;
    m_buffer[0] = uint8_t(flag ? m_buffer[0] | 0x08 : m_buffer[0] & ~0x08);
    return true;
}

bool CCPPDU::GetAPID(uint16_t* apid) const
{
    if (!apid || Held() < 2)
        return false;
    *apid = uint16_t((m_buffer[0] & 0x07) << 8 | m_buffer[1]);
    return true;
}

bool CCPPDU::SetAPID(uint16_t apid)
{
    if (Held() < 2)
        return false;
    m_buffer[0] = uint8_t((m_buffer[0] & 0xF8) | (apid >> 8 & 0x07));
    m_buffer[1] = uint8_t(apid);
    return true;
}

bool CCPPDU::GetSequenceFlags(uint8_t* flags) const
{
    if (!flags || Held() < 3)
        return false;
    *flags = uint8_t(m_buffer[2] >> 6);
    return true;
}

bool CCPPDU::SetSequenceFlags(uint8_t flags)
{
    if (Held() < 3)
        return false;
    m_buffer[2] = uint8_t((m_buffer[2] & 0x3F) | (flags & 3) << 6);
    return true;
}

bool CCPPDU::GetSequenceCount(uint16_t* count) const
{
    if (!count || Held() < 4)
        return false;
    *count = uint16_t((m_buffer[2] & 0x3F) << 8 | m_buffer[3]);
    return true;
}

bool CCPPDU::SetSequenceCount(uint16_t count)
{
    if (Held() < 4)
        return false;
    m_buffer[2] = uint8_t((m_buffer[2] & 0xC0) | (count >> 8 & 0x3F));
    m_buffer[3] = uint8_t(count);
    return true;
}

bool CCPPDU::GetPacketDataLength(uint16_t* length) const
{
    if (!length || Held() < 6)
        return false;
    *length = uint16_t(m_buffer[4] << 8 | m_buffer[5]);
    return true;
}

bool CCPPDU::SetPacketDataLength(uint16_t length)
{
    if (Held() < 6)
        return false;
    m_buffer[4] = uint8_t(length >> 8);
    m_buffer[5] = uint8_t(length);
    return true;
}

bool CCPPDU::GetDataFieldLength(uint64_t* length, bool includeTrailer) const
{
    const uint64_t held = Held();
    if (!length || held <= m_headerLength + m_trailerLength)
        return false;
    *length = held - m_headerLength - (includeTrailer ? 0 : m_trailerLength);
    return true;
}

bool CCPPDU::GetDataField(uint8_t** field, uint64_t* length, bool includeTrailer) const
{
    if (!field || !length || !GetDataFieldLength(length, includeTrailer))
        return false;
    *field = m_buffer + m_headerLength;
    return true;
}

uint64_t CCPPDU::GetDataFieldCapacity(bool includeTrailer) const
{
    const uint64_t capacity = GetSize();
    const uint64_t cut = m_headerLength + (includeTrailer ? 0 : m_trailerLength);
    return capacity > cut ? capacity - cut : 0;
}

namespace {
bool IsNumberSize(uint64_t size)
{
    return size == 2 || size == 4 || size == 8;
}
} // namespace

bool CCPPDU::ReadTrailer(void* buffer, uint64_t size) const
{
    if (!buffer || size == 0 || !m_buffer || m_bytesFilled <= m_headerLength + m_trailerLength ||
        m_bytesFilled > m_capacity)
        return false;
    uint64_t dataLength = 0;
    if (!GetDataFieldLength(&dataLength, false))
        return false;
    const uint64_t start = m_headerLength + dataLength;
    if (start + m_trailerLength > m_capacity || !IsNumberSize(size))
        return false;
    std::memset(buffer, 0, size);
    const uint64_t n = std::min(size, m_trailerLength);
    auto* out = static_cast<uint8_t*>(buffer);
    // Big-endian in the packet, the machine's order in the number.
    for (uint64_t i = 0; i < n; ++i)
        out[i] = m_buffer[start + n - 1 - i];
    return true;
}

bool CCPPDU::WriteTrailer(const void* buffer, uint64_t size)
{
    if (!buffer || size == 0 || !m_buffer || m_bytesFilled <= m_headerLength + m_trailerLength ||
        m_bytesFilled > m_capacity)
        return false;
    uint64_t dataLength = 0;
    if (!GetDataFieldLength(&dataLength, false))
        return false;
    const uint64_t start = m_headerLength + dataLength;
    if (start + m_trailerLength > m_capacity || !IsNumberSize(size))
        return false;
    std::memset(m_buffer + start, 0, m_trailerLength);
    const uint64_t n = std::min(size, m_trailerLength);
    const auto* in = static_cast<const uint8_t*>(buffer);
    for (uint64_t i = 0; i < n; ++i)
        m_buffer[start + n - 1 - i] = in[i];
    return true;
}

CAHRPTCPPDU::CAHRPTCPPDU(uint64_t dataLength) : CCPPDU(kHeaderLength, dataLength, kTrailerLength) {}

CAHRPTCPPDU::CAHRPTCPPDU(uint64_t dataLength, const void* source, uint64_t length, bool complete)
    : CCPPDU(kHeaderLength, dataLength, kTrailerLength, source, length, complete)
{
}

CAHRPTCPPDU::CAHRPTCPPDU(uint64_t dataLength, uint8_t* buffer, uint64_t length, bool owns, bool complete)
    : CCPPDU(kHeaderLength, dataLength, kTrailerLength, buffer, length, owns, complete)
{
}

CAHRPTCPPDU::CAHRPTCPPDU(uint64_t headerLength, uint64_t dataLength, uint64_t trailerLength)
    : CCPPDU(headerLength, dataLength, trailerLength)
{
}

CAHRPTCPPDU::CAHRPTCPPDU(uint64_t headerLength, uint64_t dataLength, uint64_t trailerLength, const void* source,
                         uint64_t length, bool complete)
    : CCPPDU(headerLength, dataLength, trailerLength, source, length, complete)
{
}

CAHRPTCPPDU::CAHRPTCPPDU(uint64_t headerLength, uint64_t dataLength, uint64_t trailerLength, uint8_t* buffer,
                         uint64_t length, bool owns, bool complete)
    : CCPPDU(headerLength, dataLength, trailerLength, buffer, length, owns, complete)
{
}

CAHRPTCPPDU::Control CAHRPTCPPDU::GetErrorControlKind(uint16_t apid)
{
    switch (apid) {
    case 130: case 135: case 140: case 145: case 150: case 160: case 180: case 384:
        return Control::CRC;
    case 34: case 35: case 103: case 104:
        return Control::VPC;
    default:
        break;
    }
    if ((apid >= 37 && apid <= 40) || (apid >= 64 && apid <= 70))
        return Control::VPC;
    // The ASCAT blocks: six APIDs from 208, 216, 224, 232, 240 and 248.
    if (apid >= 208 && apid <= 253 && (apid - 208) % 8 < 6)
        return Control::VPC;
    return Control::None;
}

unsigned short CAHRPTCPPDU::ComputeErrorControl(CAHRPTCPPDUCRC* crc, CAHRPTCPPDUVPC* vpc)
{
    uint16_t apid = 0;
    if (!GetAPID(&apid))
        return 0;
    unsigned short value = 0;
    try {
        switch (GetErrorControlKind(apid)) {
        case Control::CRC: {
            std::unique_ptr<CAHRPTCPPDUCRC> own;
            if (!crc)
                crc = (own = std::make_unique<CAHRPTCPPDUCRC>()).get();
            return crc->ComputePacket(*this, &value) ? value : 0;
        }
        case Control::VPC: {
            std::unique_ptr<CAHRPTCPPDUVPC> own;
            if (!vpc)
                vpc = (own = std::make_unique<CAHRPTCPPDUVPC>()).get();
            return vpc->ComputePacket(*this, &value) ? value : 0;
        }
        case Control::None:
            return 0;
        }
    } catch (const std::bad_alloc&) {
    }
    return 0;
}

bool CAHRPTCPPDU::CheckErrorControl(CAHRPTCPPDUCRC* crc, CAHRPTCPPDUVPC* vpc)
{
    uint16_t apid = 0;
    if (!GetAPID(&apid))
        return false;
    try {
        switch (GetErrorControlKind(apid)) {
        case Control::CRC: {
            std::unique_ptr<CAHRPTCPPDUCRC> own;
            if (!crc)
                crc = (own = std::make_unique<CAHRPTCPPDUCRC>()).get();
            return crc->CheckPacket(*this);
        }
        case Control::VPC: {
            std::unique_ptr<CAHRPTCPPDUVPC> own;
            if (!vpc)
                vpc = (own = std::make_unique<CAHRPTCPPDUVPC>()).get();
            return vpc->CheckPacket(*this);
        }
        case Control::None:
            return true;
        }
    } catch (const std::bad_alloc&) {
    }
    return false;
}
