#pragma once
// CCSDS source packets: a 6-byte primary header, a data field and a trailer
// of fixed length inside the end of that field, all big-endian; and the
// checkers of the Metop packet error control (CRC-16 or a word XOR).
#include "polar/DataUnit.h"

#include <cstdint>

template <class T> class CChecksum {
public:
    virtual ~CChecksum() = default;
    virtual bool Initialise(T seed);
    virtual bool Compute(const uint8_t* bytes, uint64_t count, T* value) = 0;
    virtual bool Verify(const uint8_t* bytes, uint64_t count, T expected);

    bool IsReady() const { return m_ready; }

protected:
    bool m_ready = false;
    T m_seed = 0;
};

template <class T> class CCRC : public CChecksum<T> {
public:
    bool Initialise(T seed) override;
    bool Compute(const uint8_t* bytes, uint64_t count, T* value) override;
    virtual bool Configure(T polynomial, T initial, T finalXor, bool reflectInput, bool reflectOutput);

protected:
    T m_polynomial = 0;
    T m_finalXor = 0;
    bool m_reflectInput = false;
    bool m_reflectOutput = false;
    T m_table[256] = {};
};

template <class T> class CVPC : public CChecksum<T> {
public:
    bool Compute(const uint8_t* bytes, uint64_t count, T* value) override;
};

extern template class CChecksum<unsigned short>;
extern template class CCRC<unsigned short>;
extern template class CVPC<unsigned short>;

class CCPPDU;

class CAHRPTCPPDUCRC : public CCRC<unsigned short> {
public:
    CAHRPTCPPDUCRC();
    bool ComputePacket(CCPPDU& packet, unsigned short* value);
    bool CheckPacket(CCPPDU& packet);
};

class CAHRPTCPPDUVPC : public CVPC<unsigned short> {
public:
    CAHRPTCPPDUVPC();
    bool ComputePacket(CCPPDU& packet, unsigned short* value);
    bool CheckPacket(CCPPDU& packet);
};

// The generic forms: no packet operation of their own.
class CCPPDUCRC : public CCRC<unsigned short> {
public:
    CCPPDUCRC(unsigned short polynomial, unsigned short initial);
    virtual bool ComputeForPacket(CCPPDU&, unsigned short*) { return false; }
    virtual bool CheckForPacket(CCPPDU&) { return false; }
};

class CCPPDUVPC : public CVPC<unsigned short> {
public:
    explicit CCPPDUVPC(unsigned short seed);
    virtual bool ComputeForPacket(CCPPDU&, unsigned short*) { return false; }
    virtual bool CheckForPacket(CCPPDU&) { return false; }
};

class CCPPDU : public CDataUnit {
public:
    CCPPDU(uint64_t headerLength, uint64_t dataLength, uint64_t trailerLength);
    CCPPDU(uint64_t headerLength, uint64_t dataLength, uint64_t trailerLength, const void* source,
           uint64_t length, bool complete);
    CCPPDU(uint64_t headerLength, uint64_t dataLength, uint64_t trailerLength, uint8_t* buffer,
           uint64_t length, bool owns, bool complete);
    ~CCPPDU() override = default;

    bool ReadFromHandle(int handle) override;
    bool ReadFromFile(plat::File& file) override;
    bool IsValid() const override;

    virtual bool GetVersion(uint8_t* version) const;
    virtual bool SetVersion(uint8_t version);
    virtual bool GetPacketType(uint8_t* type) const;
    virtual bool SetPacketType(uint8_t type);
    virtual bool GetSecondaryHeaderFlag(int* flag) const;
    virtual bool SetSecondaryHeaderFlag(int flag);
    virtual bool GetAPID(uint16_t* apid) const;
    virtual bool SetAPID(uint16_t apid);
    virtual bool GetSequenceFlags(uint8_t* flags) const;
    virtual bool SetSequenceFlags(uint8_t flags);
    virtual bool GetSequenceCount(uint16_t* count) const;
    virtual bool SetSequenceCount(uint16_t count);
    virtual bool GetPacketDataLength(uint16_t* length) const;
    virtual bool SetPacketDataLength(uint16_t length);
    virtual bool GetDataField(uint8_t** field, uint64_t* length, bool includeTrailer) const;
    virtual bool GetDataFieldLength(uint64_t* length, bool includeTrailer) const;
    virtual uint64_t GetDataFieldCapacity(bool includeTrailer) const;
    // The trailer as a big-endian number into a buffer of 2, 4 or 8 bytes.
    virtual bool ReadTrailer(void* buffer, uint64_t size) const;
    virtual bool WriteTrailer(const void* buffer, uint64_t size);

    uint64_t GetHeaderLength() const { return m_headerLength; }
    uint64_t GetTrailerLength() const { return m_trailerLength; }

protected:
    // The bytes actually held, never more than the buffer.
    uint64_t Held() const { return m_buffer ? GetHeldBytes() : 0; }
    bool ReadPacket(int handle, plat::File* file);

    uint64_t m_headerLength = 0;
    uint64_t m_trailerLength = 0;
};

class CAHRPTCPPDU : public CCPPDU {
public:
    static constexpr uint64_t kHeaderLength = 6;
    static constexpr uint64_t kTrailerLength = 2;

    explicit CAHRPTCPPDU(uint64_t dataLength);
    CAHRPTCPPDU(uint64_t dataLength, const void* source, uint64_t length, bool complete);
    CAHRPTCPPDU(uint64_t dataLength, uint8_t* buffer, uint64_t length, bool owns, bool complete);
    ~CAHRPTCPPDU() override = default;

    unsigned short ComputeErrorControl(CAHRPTCPPDUCRC* crc, CAHRPTCPPDUVPC* vpc);
    bool CheckErrorControl(CAHRPTCPPDUCRC* crc, CAHRPTCPPDUVPC* vpc);

    enum class Control { None, VPC, CRC };
    static Control GetErrorControlKind(uint16_t apid);

protected:
    // Units that carry no primary header pass their own lengths.
    CAHRPTCPPDU(uint64_t headerLength, uint64_t dataLength, uint64_t trailerLength);
    CAHRPTCPPDU(uint64_t headerLength, uint64_t dataLength, uint64_t trailerLength, const void* source,
                uint64_t length, bool complete);
    CAHRPTCPPDU(uint64_t headerLength, uint64_t dataLength, uint64_t trailerLength, uint8_t* buffer,
                uint64_t length, bool owns, bool complete);
};
