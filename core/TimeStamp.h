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
