// Product file names of any length and characters, described by the
// EUMETCast product file and the MTG FCI file.
#include "calibration/Calibration.h"
#include "geostationary/EUMETCastSAFFile.h"
#include "geostationary/MTGFCIFile.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace {

// Puts one file object through the getters that can answer from its name alone, then its product
// list and per-channel queries. Working on the base class lets both file types share it. The
// answers are dropped, since only a crash or hang matters here.
void Describe(CAcquiredFile& file)
{
    file.GetService(false);
    file.GetServiceName(true);
    file.GetDataFormat(true);
    file.GetFileTypeName(false);
    file.GetFileType(false);
    file.GetFileTypeText(true, false, true);
    file.IsImageFile(true);
    file.GetDataSetName(false);
    std::string product;
    // The same string goes into each GetNextProduct call, and the loop ends only when a call
    // returns false, so an endless listing would show as a hang.
    for (bool more = file.GetFirstProduct(product, false); more; more = file.GetNextProduct(product, true))
        file.GetBandKind(product, true);
    // These names are fixed, not taken from the input, so the getters also meet an empty channel
    // and ones the file may lack.
    for (const char* channel : {"", "VIS_06", "IR_105_HR", "x"}) {
        file.GetBandKind(channel, false);
        file.GetBandKindName(channel, true, true);
        file.GetBandNumber(channel, false);
        file.GetWavelength(channel, false);
        file.GetColumns(channel, false);
        file.GetChannelSize(channel, false);
        file.IsInverted(channel, false);
    }
    file.GetSatelliteCode(false);
    file.GetImageTime(false);
    file.GetMessageNumber(false);
    file.GetSegmentNumber(false);
    file.GetSegmentCount(false);
    file.GetLastSegmentNumber(false);
    file.GetCompressionName(true, false, false);
    file.GetDecompressedName(false, false);
    file.GetAcquisitionName(false, false);
    std::unique_ptr<CCalibration> calibration(file.CreateFileCalibration(false));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // File names are short; longer inputs show nothing new.
    if (size > 4096)
        return 0;
    // Pointer and length keep zero bytes inside the name.
    const std::string name(reinterpret_cast<const char*>(data), size);
    CEUMETCastSAFFile product;
    product.SetName(name);
    Describe(product);
    CMTGFCIFile fci;
    fci.SetName(name);
    Describe(fci);
    return 0;
}
