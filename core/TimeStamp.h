#pragma once
// A raw spacecraft time code of a fixed number of bytes, kept as the mission
// sends it, with a flag that says whether bytes were ever stored.
#include <cstdint>

namespace plat {
class Archive;
}

class CTimeStamp {
public:
    explicit CTimeStamp(int size);
    CTimeStamp(int size, const uint8_t* source, int64_t sourceLength);
    CTimeStamp(const CTimeStamp& other);
    CTimeStamp& operator=(const CTimeStamp& other);
    virtual ~CTimeStamp();

    virtual void CopyFrom(const CTimeStamp& other);
    virtual void Clear();
    // Short archives throw plat::ArchiveException to the caller.
    virtual void Serialize(plat::Archive& ar);

    bool Allocate(int size);
    bool SetBytes(const uint8_t* source, int64_t sourceLength);
    const uint8_t* GetBytes(int* size = nullptr) const;
    uint8_t* GetBytes(int* size = nullptr);
    int GetSize() const { return m_size; }
    bool IsValid() const { return m_valid; }

protected:
    bool m_valid = false;
    uint8_t* m_bytes = nullptr;
    int m_size = 0;
};

// The 6-byte spacecraft time: a zero byte, a 24-bit coarse count and a 16-bit
// fine count, big-endian.
class CSBT : public CTimeStamp {
public:
    static constexpr int kSize = 6;

    CSBT();
    CSBT(int coarse, int fine);
    CSBT(const uint8_t* source, int64_t sourceLength);

    // Keeps the low 24 bits of coarse and the low 16 of fine.
    bool SetValue(int coarse, int fine);
    int GetCoarse() const;
    int GetFine() const;

    bool operator==(const CSBT& other) const;
    bool operator!=(const CSBT& other) const { return !(*this == other); }
    bool operator<(const CSBT& other) const;
    bool operator<=(const CSBT& other) const { return !(other < *this); }
    bool operator>(const CSBT& other) const { return other < *this; }
    bool operator>=(const CSBT& other) const { return !(*this < other); }
};
