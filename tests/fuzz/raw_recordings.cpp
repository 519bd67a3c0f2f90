// Recordings of other stations as the importers read them. The first byte
// picks the reader: 0 a Dundee text header, 1 a Quorum header unit, 2 a Dundee
// frame file (beside a valid header and elements) scanned and imported in
// place, 3 a Quorum recording scanned and imported into another folder, 4 and
// 5 a legacy pass description in its long and its short layout.
#include "FuzzUtil.h"
#include "navigation/SatelliteSettings.h"
#include "polar/PolarOrbiterFile.h"
#include "polar/LegacyImporter.h"
#include "polar/RawImporters.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

const char kHeader[] = "Station\nSatellite 19\nDirection S\n4\n5\n6\n7\n8\nLines 40\n10\nStart 9 30 12 0 5 1 2024\n";
const char kElements[] = "NOAA 19\n"
                         "1 33591U 09005A   24005.39597222  .00000098  00000-0  77801-4 0  9990\n"
                         "2 33591  99.0412 101.2233 0013377 246.2314 113.7433 14.12992018    02\n";

void Put(const std::string& path, const char* text)
{
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fputs(text, f);
        std::fclose(f);
    }
}

void ImportAll(CHRPTImporter& importer, const std::string& folder, const std::string& output)
{
    CSatelliteSettingsArray satellites;
    CSatelliteSettings noaa;
    noaa.SetName("NOAA 19");
    noaa.m_elementSetName = "NOAA 19";
    satellites.GetSatellites()[0] = noaa;
    importer.m_environment.satellites = &satellites;
    importer.m_settings.m_inputPath = folder;
    importer.m_settings.m_outputPath = output;
    importer.m_settings.m_outputToOtherPath = !output.empty();
    importer.m_message = [](const std::string&, unsigned) { return 6; };
    importer.Refresh();
    std::vector<size_t> all;
    for (size_t i = 0; i < importer.GetSourceList().size(); ++i)
        all.push_back(i);
    importer.RunImport(all);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 200000)
        return 0;
    const uint8_t* body = data + 1;
    const size_t length = size - 1;
    switch (data[0] % 6) {
    case 0: {
        TDundeeHeader header;
        CDundeeImporter::ParseDundeeHeader(std::string(reinterpret_cast<const char*>(body), length), &header);
        break;
    }
    case 1: {
        TQuorumHeader header;
        CQuorumImporter::TakeHeaderUnit(body, length, &header);
        break;
    }
    case 2: {
        const std::string path = fuzz::WriteInput(body, length, "rec.dat");
        const std::string folder = fuzz::ScratchFolder();
        Put(folder + "/rec.txt", kHeader);
        Put(folder + "/rec.tle", kElements);
        CDundeeImporter importer;
        ImportAll(importer, folder, std::string());
        std::remove(path.c_str());
        break;
    }
    case 4:
    case 5: {
        TLegacyPassDescription description;
        CLegacyImporter::ParsePassDescription(std::string(reinterpret_cast<const char*>(body), length),
                                              data[0] % 6 == 4, &description);
        break;
    }
    default: {
        const std::string path = fuzz::WriteInput(body, length, "rec.N19");
        CQuorumImporter importer;
        ImportAll(importer, fuzz::ScratchFolder(), fuzz::ScratchFolder() + "/out");
        std::remove(path.c_str());
        break;
    }
    }
    return 0;
}
