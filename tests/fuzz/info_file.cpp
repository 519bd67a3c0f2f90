// ".info" side files of archived passes: the record of any type the factory
// knows, then everything a file list shows of it (names, times, sizes).
#include "platform/base/Archive.h"
#include "platform/base/Stream.h"
#include "polar/AcquiredFileInfo.h"
#include "polar/PolarOrbiterFile.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Loads one record from a copy of the input and, if the factory returns an object, asks it for its
// descriptive texts, times and sizes. The results are discarded, since the calls only have to
// return. Passes from polar orbiters then go through a further group of queries.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    plat::MemoryStream stream(std::vector<uint8_t>(data, data + size));
    plat::Archive ar(stream, plat::Archive::load);
    // The factory chooses the concrete class from the record; a null result ends the run, as there
    // is nothing to query.
    std::unique_ptr<CAcquiredFile> file = LoadAcquiredFile(ar, 0);
    if (!file)
        return 0;
    (void)file->GetName(true, false, false);
    (void)file->GetName(false, true, false);
    (void)file->GetDescription(false);
    (void)file->GetFileTypeText(true, false, false);
    (void)file->GetDataSetName(false);
    (void)file->GetProductsDescription(false);
    (void)file->GetSatelliteName(false);
    (void)file->GetPassDirectionName(false);
    (void)file->GetFileTime();
    (void)file->GetImageTime(false);
    (void)file->GetTimeStamp();
    (void)file->GetColumns("", false);
    (void)file->GetLines("", false);
    (void)file->GetChannelSize("", false);
    (void)file->GetDataBytes();
    (void)file->GetPreviewName("", false, true, false);
    (void)file->GetInfoFileName(false, false);
    (void)file->GetAcquisitionName(false, false);
    // The cast borrows the object, which the unique_ptr still owns, and gives null for other kinds
    // of file.
    if (auto* polar = dynamic_cast<CPolarOrbiterFile*>(file.get())) {
        (void)polar->GetStartTimeOfDay();
        (void)polar->GetEndTimeOfDay();
        (void)polar->HasDayData();
        (void)polar->HasNightData();
        (void)polar->CountMissingLines();
    }
    return 0;
}
