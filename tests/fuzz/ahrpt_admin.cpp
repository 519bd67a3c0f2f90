// The administrative message: the input is the user data of one message
// (normally a bzip2 stream); it is decompressed (never beyond 1 MiB) and
// searched for the elements, attributes and times its readers ask for.
#include "platform/base/TimeFormat.h"
#include "polar/AHRPTAdminPacket.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Header, time code, instrument header and message header, then the user data.
    std::vector<uint8_t> bytes(8034, 0);
    const size_t userStart = 6 + 8 + 6 + 27;
    std::copy_n(data, std::min(size, bytes.size() - 2 - userStart), bytes.begin() + userStart);
    bytes[0] = 0x08;
    bytes[1] = 6;
    bytes[4] = uint8_t(8027 >> 8);
    bytes[5] = uint8_t(8027 & 0xFF);
    CAHRPTAdminPacket m(bytes.data(), bytes.size(), true, true);
    (void)m.HasValidContent();
    int64_t a = 0;
    double b = 0;
    std::string text;
    m.GetClockCorrelation(&a, &b);
    m.GetFixedTextB(text);
    if (!m.Decompress())
        return 0;
    m.ResetParser();
    int64_t number = 0;
    plat::SYSTEMTIME st;
    m.FindElement("ascending-node-crossings");
    for (int i = 0; i < 4; ++i) {
        m.GetAttributeTime64("ascending-node-crossing", "time", &number, false);
        m.GetAttributeInt64("ascending-node-crossing", "orbit-number", &number, true);
    }
    for (const char* name : {"semi-major-axis", "eccentricity", "x-pos", "pitch", "roll", "yaw", "yaw-cz"})
        m.GetElementDouble(name, &b);
    m.GetAttributeTime("obt-utc-correlation", "utc-0", &st, false);
    m.GetElementTime64("epoch", &number);
    m.GetElementText("instrument", text, false);
    m.GetElementInt64("orbit", &number);
    m.SetParsePosition(m.GetParsePosition() + 3);
    m.Find("<", nullptr, nullptr);
    m.CopyText(0, 64, text);
    return 0;
}
