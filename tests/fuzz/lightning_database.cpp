// The lightning database as the image view reads it: a file opened read-only,
// the flashes and data sets of a wide window and the two completeness questions.
#include "FuzzUtil.h"
#include "overlays/LightningDatabase.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = fuzz::WriteInput(data, size, "lightning.db");
    CLightningDatabase db;
    if (!db.Open(path, true, false))
        return 0;
    CLightningFlashList flashes;
    CLightningDataSetMap sets;
    const int64_t start = 0, end = int64_t(1) << 40;
    db.ReadFlashes(start, end, &flashes, &sets);
    db.HasNewCompleteDataSet(0, start, end);
    db.IsCompleteUpTo(1700000000);
    db.Close();
    return 0;
}
