#pragma once
// The Metop administrative message (APID 6): a bzip2-compressed XML document
// inside the packet's user data, decompressed once in place, with a small
// forward-only parser that finds elements and attributes by name. The older
// form with fixed fields is read through four fixed-position accessors.
#include "polar/AHRPTPacket.h"

#include <cstdint>
#include <string>

namespace plat {
struct SYSTEMTIME;
}

namespace ahrpt {
inline constexpr uint64_t kAdminHeaderLength = 27;
// No message is allowed to expand beyond this.
inline constexpr uint64_t kAdminTextLimit = 1048576;
} // namespace ahrpt

class CAHRPTAdminPacket : public CAHRPTPacket {
public:
    explicit CAHRPTAdminPacket(bool hasHeader = true);
    CAHRPTAdminPacket(const void* source, uint64_t length, bool complete, bool hasHeader);
    CAHRPTAdminPacket(uint8_t* buffer, uint64_t length, bool owns, bool complete, bool hasHeader);
    ~CAHRPTAdminPacket() override = default;

    bool ReadFromHandle(int handle) override;
    bool ReadFromFile(plat::File& file) override;
    virtual bool GetUserData(const uint8_t** data, uint64_t* length) const;

    bool HasValidContent() const;
    bool IsDecompressed() const { return m_decompressed; }
    bool Decompress();

    void ResetParser() { m_parsePosition = 0; }
    uint64_t GetParsePosition() const { return m_parsePosition; }
    void SetParsePosition(uint64_t position) { m_parsePosition = position; }

    bool Find(const std::string& text, uint64_t* start, uint64_t* end);
    bool FindElement(const std::string& name);
    bool GetElementText(const std::string& name, std::string& text, bool advance);
    bool GetAttributeText(const std::string& element, const std::string& attribute, std::string& text,
                          bool advance);
    bool GetElementDouble(const std::string& name, double* value);
    bool GetAttributeDouble(const std::string& element, const std::string& attribute, double* value,
                            bool advance);
    bool GetElementInt64(const std::string& name, int64_t* value);
    bool GetAttributeInt64(const std::string& element, const std::string& attribute, int64_t* value,
                           bool advance);
    bool GetElementTime(const std::string& name, plat::SYSTEMTIME* value);
    bool GetAttributeTime(const std::string& element, const std::string& attribute, plat::SYSTEMTIME* value,
                          bool advance);
    // The message's times are UTC; these give seconds since 1970 UTC.
    bool GetElementTime64(const std::string& name, int64_t* value);
    bool GetAttributeTime64(const std::string& element, const std::string& attribute, int64_t* value,
                            bool advance);

    bool CopyText(uint64_t start, uint64_t length, std::string& text) const;
    static bool ParseTimeText(const std::string& text, plat::SYSTEMTIME* value);

    // The fixed form's on-board time (a count) and clock step in seconds, both big-endian.
    bool GetClockCorrelation(int64_t* onBoardTime, double* clockStep) const;
    bool GetFixedTextA(std::string& text) const { return FixedText(51, text); }
    bool GetFixedTextB(std::string& text) const { return FixedText(566, text); }
    bool GetFixedTextC(std::string& text) const { return FixedText(1081, text); }

private:
    bool FixedText(uint64_t offset, std::string& text) const;

    bool m_decompressed = false;
    uint64_t m_parsePosition = 0;
};
