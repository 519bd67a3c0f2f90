#pragma once
// A fixed-size unit of raw data (a frame, packet, line or message) with a fill
// state counted in bytes and in bits. Units are filled from memory, files or
// descriptors, may wrap a buffer they do not own, and write themselves out.
#include <cstdint>

namespace plat {
class File;
}

class CDataUnit {
public:
    explicit CDataUnit(uint64_t nominalSize);
    CDataUnit(uint64_t nominalSize, const void* source, uint64_t length, bool complete);
    CDataUnit(uint64_t nominalSize, uint8_t* buffer, uint64_t length, bool owns, bool complete);
    virtual ~CDataUnit();
    CDataUnit(const CDataUnit&) = delete;
    CDataUnit& operator=(const CDataUnit&) = delete;

    virtual void Reset();
    virtual bool SetBytes(const void* source, uint64_t length, bool complete);
    virtual bool SetBits(const void* source, uint64_t bitLength, bool complete);
    // handle is a POSIX file descriptor.
    virtual bool FillFromHandle(int handle, bool complete);
    virtual bool FillFromFile(plat::File& file, bool complete);
    virtual bool ReadFromHandle(int handle);
    // Read errors of the file propagate as plat::FileException.
    virtual bool ReadFromFile(plat::File& file);
    virtual bool IsEmpty() const;
    virtual bool IsValid() const;
    virtual int GetZero() const { return 0; }
    virtual void Initialise(uint64_t nominalSize, bool allocate);

    bool AppendBytes(const void* source, uint64_t length, bool complete);
    bool AppendBits(const void* source, uint64_t bitLength, bool complete);
    bool AppendFromFile(plat::File& file, bool complete);
    bool AppendFromHandle(int handle, bool complete);
    bool Allocate(uint64_t size);
    void Free();
    bool Resize(uint64_t size);
    void Attach(uint8_t* buffer, uint64_t length, bool owns, bool complete);
    void AttachBits(uint8_t* buffer, uint64_t bitLength, bool owns, bool complete);

    bool GetBuffer(uint8_t*& buffer, uint64_t& bytes);
    bool GetBitBuffer(uint8_t*& buffer, uint64_t& bits);
    // The bytes held, without allocating: none when the unit has no buffer.
    const uint8_t* GetData() const { return m_buffer; }
    uint64_t GetHeldBytes() const { return m_bytesFilled < m_capacity ? m_bytesFilled : m_capacity; }

    uint64_t GetSize() const { return m_buffer ? m_capacity : m_nominalSize; }
    uint64_t GetNominalSize() const { return m_nominalSize; }
    uint64_t GetBytesFilled() const { return m_bytesFilled; }
    uint64_t GetBitsFilled() const { return m_bitsFilled; }
    bool IsIncomplete() const { return m_incomplete; }
    bool IsMarkedComplete() const { return m_complete; }
    bool HasData() const { return m_bytesFilled > 0; }
    bool IsFull() const { return m_bytesFilled >= GetSize(); }
    bool IsOverfull() const { return m_bytesFilled > GetSize(); }
    bool OwnsBuffer() const { return m_ownsBuffer; }

    void SetComplete(bool complete);
    bool SetBytesFilled(uint64_t count, bool complete);
    bool SetBitsFilled(uint64_t count, bool complete);
    bool TruncateBytes(uint64_t count);
    bool TruncateBits(uint64_t count);
    bool SwapBytes();

    bool WriteToFile(plat::File& file) const;
    bool WriteToHandle(int handle) const;

protected:
    void SetFillState(bool complete)
    {
        m_complete = complete;
        m_incomplete = !complete;
    }
    // Allocates at the nominal size when there is no buffer at all.
    bool EnsureBuffer();
    // Allocates at the nominal size when the unit owns no buffer, taking over the
    // first keep bytes of a wrapped one, which is left as it was.
    bool EnsureOwnBuffer(uint64_t keep);

    uint64_t m_nominalSize = 0;
    uint8_t* m_buffer = nullptr;
    bool m_ownsBuffer = false;
    uint64_t m_capacity = 0;
    uint64_t m_bytesFilled = 0;
    uint64_t m_bitsFilled = 0;
    bool m_incomplete = false;
    bool m_complete = false;
};
