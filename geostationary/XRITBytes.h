#pragma once
// Big-endian fields of the xRIT header records and the SEVIRI prologue, read
// from and written to byte buffers whatever the host's byte order.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace xrit {

inline uint16_t LoadBE16(const uint8_t* p)
{
    return uint16_t((p[0] << 8) | p[1]);
}

inline uint32_t LoadBE32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

inline uint64_t LoadBE64(const uint8_t* p)
{
    return (uint64_t(LoadBE32(p)) << 32) | LoadBE32(p + 4);
}

inline void AppendBE16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

inline void AppendBE32(std::vector<uint8_t>& out, uint32_t v)
{
    AppendBE16(out, uint16_t(v >> 16));
    AppendBE16(out, uint16_t(v));
}

inline void AppendBE64(std::vector<uint8_t>& out, uint64_t v)
{
    AppendBE32(out, uint32_t(v >> 32));
    AppendBE32(out, uint32_t(v));
}

inline void AppendText(std::vector<uint8_t>& out, const std::string& text)
{
    out.insert(out.end(), text.begin(), text.end());
}

} // namespace xrit
