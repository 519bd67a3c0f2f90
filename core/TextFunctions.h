#pragma once
// Base64, byte-order reversal, the settings text scrambler, version texts and
// small text conversions shared by the whole program.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// Base64 (RFC 4648, standard alphabet, "=" padding, no line breaks on output).
// Decoding skips white space and control characters 7 to 13 and ignores any
// other character outside the alphabet.
class CBase64 {
public:
    CBase64() = default;
    CBase64(const CBase64&) = delete;
    CBase64& operator=(const CBase64&) = delete;
    virtual ~CBase64() = default;

    virtual void Encode(const std::string& text);
    virtual void Encode(const uint8_t* bytes, size_t count);
    virtual void Decode(const std::string& text);
    virtual void Decode(const uint8_t* bytes, size_t count);
    // Followed by zero bytes; never null.
    virtual const uint8_t* GetDecoded() const;
    // Zero-terminated; never null.
    virtual const char* GetEncoded() const;
    virtual void ReserveEncoded(size_t count);
    virtual void ReserveDecoded(size_t count);
    virtual void SetEncoded(const uint8_t* bytes, size_t count);
    virtual void SetDecoded(const uint8_t* bytes, size_t count);
    virtual void EncodeGroup(const uint8_t in[3], char out[4]) const;
    virtual void DecodeGroup(const uint8_t in[4], uint8_t out[3]) const;
    virtual void SplitGroup(const uint8_t in[3], uint8_t out[4]) const;
    virtual void JoinGroup(const uint8_t in[4], uint8_t out[3]) const;
    virtual bool IsSkipped(uint8_t c) const;

    size_t GetDecodedLength() const { return m_decodedLength; }
    size_t GetEncodedLength() const { return m_encodedLength; }
    std::string GetDecodedText() const
    {
        return std::string(reinterpret_cast<const char*>(GetDecoded()), m_decodedLength);
    }

private:
    std::unique_ptr<uint8_t[]> m_decoded;
    std::unique_ptr<uint8_t[]> m_encoded;
    uint32_t m_decodedCapacity = 0;
    uint32_t m_encodedCapacity = 0;
    uint32_t m_decodedLength = 0;
    uint32_t m_encodedLength = 0;
};

// Reverse the byte order of each 16-, 32- or 64-bit value among the first
// count bytes (a partial value at the end is left alone), into out when it is
// given, else in place. False only for a null array.
bool SwapBytes16(void* array, size_t count, void* out = nullptr);
bool SwapBytes32(void* array, size_t count, void* out = nullptr);
bool SwapBytes64(void* array, size_t count, void* out = nullptr);

// The reversible scrambler for values that must not stand in plain text in the
// registry. The scrambled form is one byte longer and is a byte string, not
// UTF-8: store and read it as it is, without any code-page conversion. The
// scrambled form of a UTF-8 text holds no zero byte.
std::string ScrambleText(const std::string& text);
// False when the text is not a scrambled text; the text is then left damaged.
bool UnscrambleText(std::string& text);

struct TFileVersion {
    int32_t major = -1;
    int32_t minor = -1;
    int32_t release = -1; // 1 is shown as a, 2 as b, ...
};

// There are no version resources here: the running program's own file carries
// the version the program registers at start-up (its build version).
void SetProgramVersion(const TFileVersion& version);
// Fills the version of the running program's file; any other file, or a
// program that registered no version, gives -1 in all three parts and false.
bool GetFileVersion(const std::string& path, TFileVersion* version);
// "11.2", "11.2b"; empty for a null or out-of-range version.
std::string FormatVersion(const TFileVersion* version);

struct TOSVersionInfo {
    enum : uint32_t { kPlatformOther = 0, kPlatformWindowsNT = 2 };
    uint32_t platformId = kPlatformOther;
    uint32_t majorVersion = 0;
    uint32_t minorVersion = 0;
    uint32_t buildNumber = 0;
};

// The running system's version: the kernel's release numbers, on a platform
// that is not Windows.
bool GetOSVersionInfo(TOSVersionInfo* info);
bool IsWindows10(const TOSVersionInfo* info = nullptr);
bool IsWindows11(const TOSVersionInfo* info = nullptr);
std::string GetWindowsVersionText(bool shortForm, bool withNumbers, const TOSVersionInfo* info = nullptr);

// The accented Latin-1 letters replaced by plain ones; other characters stay.
std::string StripAccents(const std::string& text);
// UTF-8 to Windows-1252 bytes, for the boundaries that store single-byte text;
// characters 1252 cannot hold and malformed bytes become '?'. False (text
// unchanged) for an empty text.
bool ConvertUTF8ToAnsi(std::string& text);

// buffer[0] = length (at most 255), then up to size - 1 bytes of the text;
// true when the whole text fitted.
bool TextToLengthPrefixed(const std::string& text, uint8_t* buffer, size_t size);
// Takes min(size, length) bytes after the length byte; true when length < size.
bool LengthPrefixedToText(const uint8_t* buffer, std::string* text, size_t size);
