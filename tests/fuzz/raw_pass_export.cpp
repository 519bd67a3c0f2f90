// The raw-pass exporters over an archived pass: its frames written as
// records of each format, byte order and header style, and its ancillary
// texts and TIP or DCS records. The input is a choice byte (format, byte order, header, ancillary
// type), then as for hrpt_pass a 4-byte little-endian length, the ".info"
// bytes and the raw file. The outputs are removed after each run.
#include "FuzzUtil.h"
#include "export/PolarExport.h"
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
    auto* pass = dynamic_cast<CPolarOrbiterFile*>(loaded.get());
    if (!pass)
        return 0;
    pass->SetPath(fuzz::WriteInput(data + 5 + infoSize, size - 5 - infoSize, "pass.hrpt"));
    const std::string output = fuzz::ScratchFolder() + "/export.raw";
    std::string aqtim;
    if (auto* hrpt = dynamic_cast<CHRPTFileBase*>(pass)) {
        const int format = choice % 3, order = (choice >> 2) & 1, header = (choice >> 3) % 3 - 1;
        ExportRawPass(hrpt, format, order, header, output, nullptr, &aqtim,
                      [](const std::string&) { return true; });
    }
    CPolarOrbiterAncillaryDataExporter ancillary;
    const std::string text = fuzz::ScratchFolder() + "/export.txt";
    ancillary.Export(pass, 2 + (choice >> 5) % 5, text, nullptr);
    // The TIP or DCS records of every frame.
    CHRPTAncillaryDataExporter frames;
    const std::string records = fuzz::ScratchFolder() + "/export.tip";
    frames.Export(pass, choice & 1, records, nullptr);
    for (const std::string& path : {output, aqtim, text, records})
        if (!path.empty())
            std::remove(path.c_str());
    return 0;
}
