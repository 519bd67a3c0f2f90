/*
 * Keeps a time code in a heap buffer of fixed size and, for the six-byte kind, packs a coarse and
 * a fine count into it and reads them back. Allocate sets the size that SetBytes, Serialize and
 * the CSBT accessors check before they touch the buffer. Storing bytes or a value marks the stamp
 * valid, Allocate and Clear drop that mark, and loading takes it from the archive. Copying goes
 * through Allocate and SetBytes, so each stamp owns its own buffer.
 */
#include "core/TimeStamp.h"

#include "platform/base/Archive.h"

#include <cstring>
#include <new>

CTimeStamp::CTimeStamp(int size)
{
    Allocate(size);
}

CTimeStamp::CTimeStamp(int size, const uint8_t* source, int64_t sourceLength)
{
    Allocate(size);
    SetBytes(source, sourceLength);
}

CTimeStamp::CTimeStamp(const CTimeStamp& other)
{
    CopyFrom(other);
}

CTimeStamp& CTimeStamp::operator=(const CTimeStamp& other)
{
    if (this != &other)
        CopyFrom(other);
    return *this;
}

CTimeStamp::~CTimeStamp()
{
    delete[] m_bytes;
}

// The old buffer goes first, so a negative size or a lack of memory leaves an empty stamp that is
// not valid, never the former bytes.
bool CTimeStamp::Allocate(int size)
{
    delete[] m_bytes;
    m_bytes = nullptr;
    m_size = 0;
    m_valid = false;
    if (size < 0)
        return false;
    // An empty stamp is a stamp of no bytes, not a failure.
    if (size == 0)
        return true;
    m_bytes = new (std::nothrow) uint8_t[static_cast<size_t>(size)]();
    if (!m_bytes)
        return false;
    m_size = size;
    return true;
}

void CTimeStamp::CopyFrom(const CTimeStamp& other)
{
    // Without this check Allocate would delete the very bytes that are about to be copied.
    if (this == &other)
        return;
    Allocate(other.m_size);
    if (other.m_valid)
        SetBytes(other.m_bytes, other.m_size);
}

void CTimeStamp::Clear()
{
    m_valid = false;
    if (m_bytes)
        std::memset(m_bytes, 0, static_cast<size_t>(m_size));
}

bool CTimeStamp::SetBytes(const uint8_t* source, int64_t sourceLength)
{
    // A short source is refused with the old bytes intact; a longer one is accepted and only its
    // first m_size bytes are taken.
    if (!source || !m_bytes || m_size == 0 || sourceLength < m_size)
        return false;
    std::memcpy(m_bytes, source, static_cast<size_t>(m_size));
    m_valid = true;
    return true;
}

const uint8_t* CTimeStamp::GetBytes(int* size) const
{
    if (size)
        *size = m_size;
    return m_bytes;
}

uint8_t* CTimeStamp::GetBytes(int* size)
{
    if (size)
        *size = m_size;
    return m_bytes;
}

void CTimeStamp::Serialize(plat::Archive& ar)
{
    if (ar.IsStoring()) {
        ar << int32_t(1);
        ar.WriteBool(m_valid);
        ar << int32_t(m_bytes ? m_size : 0);
        if (m_bytes && m_size > 0)
            ar.Write(m_bytes, static_cast<size_t>(m_size));
        return;
    }
    int32_t version = 0;
    ar >> version;
    m_valid = ar.ReadBool();
    int32_t count = 0;
    ar >> count;
    if (count > 0 && count == m_size && m_bytes) {
        ar.ReadExact(m_bytes, static_cast<size_t>(count));
    } else if (count > 0) {
        // A stamp of another size is skipped so that the record stays in step.
        ar.ReadBytes(static_cast<size_t>(count));
    }
}

CSBT::CSBT() : CTimeStamp(kSize) {}

CSBT::CSBT(int coarse, int fine) : CTimeStamp(kSize)
{
    SetValue(coarse, fine);
}

CSBT::CSBT(const uint8_t* source, int64_t sourceLength) : CTimeStamp(kSize, source, sourceLength) {}

bool CSBT::SetValue(int coarse, int fine)
{
    // The size is checked again because Allocate and CopyFrom can give this object a buffer of
    // another length.
    if (!m_bytes || m_size < kSize)
        return false;
    const auto c = static_cast<uint32_t>(coarse);
    const auto f = static_cast<uint32_t>(fine);
    // Coarse 0x012345 and fine 0x6789 are stored as 00 01 23 45 67 89.
    m_bytes[0] = 0;
    m_bytes[1] = static_cast<uint8_t>(c >> 16);
    m_bytes[2] = static_cast<uint8_t>(c >> 8);
    m_bytes[3] = static_cast<uint8_t>(c);
    m_bytes[4] = static_cast<uint8_t>(f >> 8);
    m_bytes[5] = static_cast<uint8_t>(f);
    m_valid = true;
    return true;
}

int CSBT::GetCoarse() const
{
    if (!m_bytes || m_size < kSize)
        return 0;
    return (m_bytes[1] << 16) | (m_bytes[2] << 8) | m_bytes[3];
}

int CSBT::GetFine() const
{
    if (!m_bytes || m_size < kSize)
        return 0;
    return (m_bytes[4] << 8) | m_bytes[5];
}

bool CSBT::operator==(const CSBT& other) const
{
    return GetCoarse() == other.GetCoarse() && GetFine() == other.GetFine();
}

bool CSBT::operator<(const CSBT& other) const
{
    // Coarse decides and fine only breaks ties: (5, 900) comes before (6, 0).
    const int a = GetCoarse(), b = other.GetCoarse();
    return a != b ? a < b : GetFine() < other.GetFine();
}
