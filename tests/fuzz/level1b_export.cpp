// The NOAA level 1B exporter over an archived HRPT pass: the input is as for
// raw_pass_export (a choice byte, a 4-byte little-endian length, the ".info"
// bytes and the raw file); the choice picks the satellite (NOAA 19 or NOAA 14),
// the packing, the byte order and whether a TBUS bulletin is there (without
// one the header's orbit block comes from the two-line elements). The satellite settings are made complete so
// that the frames are read and written; the output is removed after each run.
#include "FuzzUtil.h"
#include "export/Level1BExporter.h"
#include "navigation/OrbitEngine.h"
#include "navigation/SatelliteSettings.h"
#include "platform/base/Archive.h"
#include "platform/base/Stream.h"
#include "polar/AcquiredFileInfo.h"
#include "polar/HRPTFile.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

std::string WithChecksum(std::string line)
{
    int sum = 0;
    for (size_t i = 0; i < 68 && i < line.size(); ++i)
        sum += line[i] == '-' ? 1 : (line[i] >= '0' && line[i] <= '9' ? line[i] - '0' : 0);
    line.resize(68, ' ');
    return line + char('0' + sum % 10);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 5)
        return 0;
    const uint8_t choice = data[0];
    const size_t infoSize =
        std::min<size_t>(data[1] | data[2] << 8 | data[3] << 16 | size_t(data[4]) << 24, size - 5);
    plat::MemoryStream stream(std::vector<uint8_t>(data + 5, data + 5 + infoSize));
    plat::Archive ar(stream, plat::Archive::load);
    std::unique_ptr<CAcquiredFile> loaded = LoadAcquiredFile(ar, 0);
    auto* pass = dynamic_cast<CHRPTFileBase*>(loaded.get());
    if (!pass)
        return 0;
    pass->SetPath(fuzz::WriteInput(data + 5 + infoSize, size - 5 - infoSize, "pass.hrpt"));
    const bool pod = choice & 1;
    const std::string name = pod ? "NOAA 14" : "NOAA 19";
    CSatelliteSettings& s = pass->GetSatelliteSettings();
    TOrbitRecord record;
    COrbitEngine::ParseTwoLineElements(
        name, WithChecksum("1 33591U 09005A   24074.50000000  .00000100  00000-0  80000-4 0  999"),
        WithChecksum("2 33591  99.1500 120.0000 0014000 100.0000 260.0000 14.12500000780000"), &record);
    record.scanAngle = 55.37f;
    record.linesPerSecond = 6;
    record.dataFormat = 11; // a NOAA KLM HRPT pass
    s.SetElementsFromOrbitRecord(&record);
    s.SetName(name);
    s.m_elementSetName = name;
    s.m_elementFileName = "elements.tle";
    s.m_tbusName = name;
    s.m_tbusFileName = "tbus.txt";
    if (!(choice & 8))
        s.m_tbusData =
            "TBUS 4 KWBC 101200\nAPT PREDICT\nSATELLIT" + name +
            "\nPART I ...\nPART IV HEADER\n   PART IV   12345              240315093012000 0123456\n"
            "01234567 07654321\nPOSITION          M012345678 P065432109 P023456789\n"
            "M01234567 M02345678 P07012345\nLINE FIVE  M00012345 P00054321 P00000250\n";
    s.SetDataType(0);
    s.SetCalibrationType(pod ? 18 : 19);
    s.SetDefaultCalibrations();
    CHRPTNoaa1bExporter exporter;
    exporter.m_packed = choice & 2;
    exporter.m_bigEndian = choice & 4;
    const std::string output = fuzz::ScratchFolder() + "/export.l1b";
    exporter.Export(pass, output, nullptr);
    (void)exporter.GetErrorText();
    std::remove(output.c_str());
    return 0;
}
