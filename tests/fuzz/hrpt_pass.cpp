// A whole archived HRPT pass: its ".info" record and its raw file of frames,
// read line by line through the line index as the sub-samplers read it. The
// input is a 4-byte little-endian length, the ".info" bytes, then the raw file.
#include "FuzzUtil.h"
#include "platform/base/Archive.h"
#include "platform/base/File.h"
#include "platform/base/Stream.h"
#include "polar/AcquiredFileInfo.h"
#include "polar/DataUnit.h"
#include "polar/HRPTFile.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    const size_t infoSize = std::min<size_t>(data[0] | data[1] << 8 | data[2] << 16 | size_t(data[3]) << 24, size - 4);
    plat::MemoryStream stream(std::vector<uint8_t>(data + 4, data + 4 + infoSize));
    plat::Archive ar(stream, plat::Archive::load);
    std::unique_ptr<CAcquiredFile> loaded = LoadAcquiredFile(ar, 0);
    auto* pass = dynamic_cast<CPolarOrbiterFile*>(loaded.get());
    if (!pass)
        return 0;
    const std::string rawPath = fuzz::WriteInput(data + 4 + infoSize, size - 4 - infoSize, "pass.hrpt");
    pass->SetPath(rawPath);
    plat::File raw;
    if (!raw.Open(rawPath, plat::File::modeRead | plat::File::shareDenyNone))
        std::abort();
    std::unique_ptr<CDataUnit> unit = pass->CreateDataUnit();
    if (!unit)
        return 0;
    const int lines = std::min(pass->GetLines("", false), 64);
    for (int line = -1; line <= lines; ++line)
        pass->ReadScanLine(raw, line, *unit);
    uint8_t* block = nullptr;
    uint64_t blockSize = 0;
    if (pass->ReadDataBlock(&block, &blockSize, 22180, false))
        std::free(block);
    (void)pass->GetStartTimeOfDay();
    (void)pass->GetEndTimeOfDay();
    return 0;
}
