// The Dundee and legacy importers' scans of a source folder whose headers and
// pass descriptions may be damaged, then the import of what they list into
// another folder. The first input byte chooses the importer (bit 0: legacy
// sets, else Dundee triples); then come files, each a name byte (choosing one
// of the importer's names below), a 2-byte little-endian length and the
// bytes. Both folders are removed after each run.
#include "FuzzUtil.h"
#include "navigation/SatelliteSettings.h"
#include "polar/LegacyImporter.h"
#include "polar/RawImporters.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace {

const char* const kDundee[] = {"rec.dat", "rec.txt", "rec.tle", "two.dat", "two.txt", "two.tle"};
const char* const kLegacy[] = {"Arch01/$RAVEV32.rpd", "Arch01/$RAVEV32.tle", "Arch01/$RAVEV32.tbs",
                               "Arch01/$RAVEV32.raw", "Arch01/$RAVEV32.ecf", "Arch02/$ZIzizu.rpd",
                               "Arch02/$ZIzizu.raw"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 200000)
        return 0;
    const bool legacy = data[0] & 1;
    const std::string in = fuzz::ScratchFolder() + "/in", out = fuzz::ScratchFolder() + "/out";
    std::filesystem::remove_all(in);
    std::filesystem::remove_all(out);
    std::filesystem::create_directories(in + "/Arch01");
    std::filesystem::create_directories(in + "/Arch02");
    size_t at = 1;
    while (at + 3 <= size) {
        const std::string name =
            legacy ? kLegacy[data[at] % std::size(kLegacy)] : kDundee[data[at] % std::size(kDundee)];
        const size_t length = std::min<size_t>(data[at + 1] | size_t(data[at + 2]) << 8, size - at - 3);
        fuzz::WriteBytes(in + "/" + name, data + at + 3, length);
        at += 3 + length;
    }
    CSatelliteSettingsArray satellites;
    CSatelliteSettings noaa;
    noaa.SetName("NOAA 19");
    noaa.m_elementSetName = "NOAA 19";
    satellites.GetSatellites()[0] = noaa;
    auto run = [&](CHRPTImporter& importer) {
        importer.m_environment.satellites = &satellites;
        importer.m_settings.m_inputPath = in;
        importer.m_settings.m_outputPath = out;
        importer.m_settings.m_outputToOtherPath = true;
        importer.m_message = [](const std::string&, unsigned) { return 6; };
        importer.Refresh();
        (void)importer.GetScanNotes();
        std::vector<size_t> all;
        for (size_t i = 0; i < importer.GetSourceList().size() && i < 4; ++i)
            all.push_back(i);
        importer.RunImport(all);
    };
    if (legacy) {
        CLegacyImporter importer;
        run(importer);
    } else {
        CDundeeImporter importer;
        run(importer);
    }
    std::filesystem::remove_all(in);
    std::filesystem::remove_all(out);
    return 0;
}
