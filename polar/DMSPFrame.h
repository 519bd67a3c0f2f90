#pragma once
// The units of a DMSP OLS pass: the 20-byte raw frames, the 3072-byte image
// lines of one channel and the 256-byte text records of the SSP analysis and
// the DMDM message.
#include "polar/DataUnit.h"

#include <cstdint>
#include <string>

class CImageStatistics;

namespace dmsp {
inline constexpr uint64_t kFrameSize = 20;
inline constexpr uint64_t kLineSize = 3072;
inline constexpr uint64_t kMessageSize = 256;
enum FrameKind : int { kBlank = 0, kSubsync = 1, kLinesync = 2, kImage = 3, kUnknown = 4, kUnclassified = 5,
                       kUserSearch = 6 };
} // namespace dmsp

class CDMSPFrame : public CDataUnit {
public:
    CDMSPFrame();
    CDMSPFrame(const void* source, uint64_t length, bool complete);
    CDMSPFrame(uint8_t* buffer, uint64_t length, bool owns, bool complete);
    ~CDMSPFrame() override = default;

    void Reset() override;

    bool IsFrameStart() const;
    bool IsBlank() const;
    bool IsSubsync() const;
    bool IsLinesync() const;
    bool IsUserSearch() const;
    int Classify() const;
    int GetKind(int* kind, std::string* name);
    int CopyBytes(void* destination, uint64_t length) const;
    bool SetFrame(const void* bytes, uint64_t count);
    int GetUserValue() const { return m_userValue; }
    void SetUserValue(int value) { m_userValue = value; }
    // Exchanges the bytes of each pair 0-1 to 16-17, then copies byte 16 into 18.
    bool SwapFrameBytes();

    static std::string GetKindName(int kind);

private:
    const uint8_t* Whole() const;

    int m_kind = dmsp::kUnclassified;
    int m_userValue = 0;
};

class CDMSPImageLine : public CDataUnit {
public:
    CDMSPImageLine();
    CDMSPImageLine(const void* source, uint64_t length, bool complete);
    CDMSPImageLine(uint8_t* buffer, uint64_t length, bool owns, bool complete);
    ~CDMSPImageLine() override = default;

    bool CopyBytes(void* destination, uint64_t length) const;
    uint8_t GetSample(int position) const;
    // Samples less the offset, never below 0 (as every family's 8-bit read);
    // positions outside the line give 0.
    bool GetLine8(uint8_t* out, int first, int count, double step, bool reverse, int offset) const;
    bool GetRGBComponent(uint32_t* out, int first, int count, int component, double step, bool reverse,
                         int offset) const;
    bool TestLineA() const { return true; }
    bool TestLineB() const { return true; }
    bool SetLine(const void* bytes, uint64_t count);
    bool AddToHistogram(CImageStatistics* statistics) const;

private:
    const uint8_t* Whole() const;
};

// The text records: held as strncpy leaves them, at most 256 bytes.
class CDMSPTextRecord : public CDataUnit {
public:
    CDMSPTextRecord();
    CDMSPTextRecord(const void* source, uint64_t length, bool complete);
    CDMSPTextRecord(uint8_t* buffer, uint64_t length, bool owns, bool complete);

    bool SetBytes(const void* source, uint64_t length, bool complete) override;
    bool SetText(const char* text);
    // The destination holds 256 bytes; it is not terminated when the text fills them all.
    bool GetText(char* destination) const;
};

class CDMSPSSPMessage : public CDMSPTextRecord {
public:
    using CDMSPTextRecord::CDMSPTextRecord;
};

class CDMSPDMDMMessage : public CDMSPTextRecord {
public:
    using CDMSPTextRecord::CDMSPTextRecord;
};
