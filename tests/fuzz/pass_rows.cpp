// The sub-sampler's pass readers: a pass of any polar kind (HRPT, AHRPT,
// DMSP, X-band) from its ".info" record and raw file, its scan lines read
// through the index and reduced to rows as the sub-samplers fill images. The
// input is a kind byte (bit 0: the DMSP row source, else the AVHRR one; bit
// 1: several planes), a 4-byte little-endian length, the ".info" bytes, then
// the raw file.
#include "FuzzUtil.h"
#include "platform/base/Archive.h"
#include "platform/base/Stream.h"
#include "polar/AcquiredFileInfo.h"
#include "polar/PolarOrbiterFile.h"
#include "polar/SubSampler.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 5)
        return 0;
    const uint8_t kind = data[0];
    const size_t infoSize =
        std::min<size_t>(data[1] | data[2] << 8 | data[3] << 16 | size_t(data[4]) << 24, size - 5);
    plat::MemoryStream stream(std::vector<uint8_t>(data + 5, data + 5 + infoSize));
    plat::Archive ar(stream, plat::Archive::load);
    std::unique_ptr<CAcquiredFile> loaded = LoadAcquiredFile(ar, 0);
    auto* pass = dynamic_cast<CPolarOrbiterFile*>(loaded.get());
    if (!pass)
        return 0;
    pass->SetPath(fuzz::WriteInput(data + 5 + infoSize, size - 5 - infoSize, "pass.raw"));

    TPlaneChoice planes;
    planes.multiPlane = kind & 2;
    planes.grey = 1;
    planes.red = 0, planes.green = 1, planes.blue = 3;
    std::unique_ptr<IPassRowSource> source;
    if (kind & 1)
        source = std::make_unique<CDMSPRowSource>(pass, pass, planes);
    else
        source = std::make_unique<CAVHRRRowSource>(std::vector<CPolarOrbiterFile*>{pass}, planes);
    std::string error;
    if (!source->Open(&error))
        return 0;
    std::vector<uint8_t> row(4 * 40);
    const int lines = std::min(pass->GetLines("", false), 48);
    // Forward one line at a time (the readers then read ahead), then back by steps.
    for (int line = -1; line <= lines; ++line)
        source->FillRow(line, line * 7 - 20, 3.5, false, row.data(), 40);
    for (int line = lines; line >= 0; line -= 3)
        source->FillRow(line, 2047, 51.2, true, row.data(), 40);
    (void)source->GetUnreadLines();
    return 0;
}
