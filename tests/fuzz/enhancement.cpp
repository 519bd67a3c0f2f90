// The ".enh" enhancement record, then the tables built from what it holds.
#include "platform/base/Archive.h"
#include "platform/base/Stream.h"
#include "processing/EnhancementEngine.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

// Loads one enhancement record and, when that succeeds, computes its statistics and then its
// look-up tables on the same object.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    plat::MemoryStream stream(std::vector<uint8_t>(data, data + size));
    plat::Archive ar(stream, plat::Archive::load);
    TImageEnhancement e;
    try {
        e.Serialize(ar);
    } catch (const std::exception&) {
        // A record that threw part-way is dropped, so no tables are built from half-read fields.
        return 0;
    }
    CEnhancementEngine::ComputeStatistics(e, 3);
    CEnhancementEngine::BuildLookUpTables(e);
    return 0;
}
