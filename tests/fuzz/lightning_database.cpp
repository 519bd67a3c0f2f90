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
    if (!db.Open(path, true))
        return 0;
    TLightningFlashList flashes;
    TLightningDataSetMap sets;
    const CTime start(0), end(int64_t(1) << 40);
    db.ReadFlashes(start, end, &flashes, &sets);
    db.HasNewCompleteDataSet(CTime(0), start, end);
    db.IsCompleteUpTo(CTime(1700000000));
    db.Close();
    return 0;
}
