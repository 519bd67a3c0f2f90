// The EPS level 0 exporter over one pass: the input is a choice byte, a 2-byte
// little-endian length n, the n bytes of the administrative message's user
// data (normally a bzip2 stream of its tagged text) and then the raw file of
// one instrument's packets. The choice picks the APID of that file (SEM 37,
// AVHRR 103, IASI 130 or the message's own 6) and whether its packets carry
// their primary header. The products are removed after each run.
#include "FuzzUtil.h"
#include "export/AHRPTRawExporter.h"
#include "navigation/SGP4Navigation.h"
#include "navigation/SatelliteSettings.h"
#include "polar/AHRPTFile.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    const uint8_t choice = data[0];
    const size_t n = std::min<size_t>(data[1] | data[2] << 8, size - 3);
    // 2024-03-05 10:11:12 UTC.
    const int64_t passStart = 946684800 + int64_t(8830) * 86400 + 36672;
    CSatelliteSettings settings;
    std::vector<uint8_t> admin(8034, 0);
    const size_t userStart = 6 + 8 + 6 + 27;
    std::copy_n(data + 3, std::min(n, admin.size() - 2 - userStart), admin.begin() + userStart);
    admin[0] = 0x08;
    admin[1] = 6;
    admin[2] = 0xC0;
    admin[4] = uint8_t(8027 >> 8);
    admin[5] = uint8_t(8027 & 0xFF);
    const std::string folder = fuzz::ScratchFolder();
    CAHRPTFile message(12, 6, passStart, 0, 5, settings, 0.0, 0.0, 0.0);
    const std::string adminPath = folder + "/admin.bin";
    fuzz::WriteBytes(adminPath, admin.data(), admin.size());
    message.Open(adminPath, false);
    message.m_firstPacketTime.Set(8830, 36672000, 0);

    static const uint16_t apids[4] = {37, 103, 130, 6};
    CAHRPTFile packets(12, apids[(choice >> 1) & 3], passStart, 0, 5, settings, 0.0, 0.0, 0.0);
    packets.m_packetsHaveHeader = choice & 1;
    const std::string packetPath = folder + "/packets.bin";
    fuzz::WriteBytes(packetPath, data + 3 + n, size - 3 - n);
    packets.Open(packetPath, false);
    packets.m_firstPacketTime.Set(8830, 36672000, 0);

    CSGP4Navigation navigation;
    CAHRPTEPSLevel0Exporter exporter;
    exporter.SetNavigation(&navigation);
    exporter.ReadOrbitData(&message);
    exporter.AddFile(&packets);
    exporter.AddFile(&message);
    const std::string out = folder + "/products";
    exporter.Export(out, nullptr);
    std::error_code ec;
    std::filesystem::remove_all(out, ec);
    return 0;
}
