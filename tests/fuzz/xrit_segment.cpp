// xRIT segments of every mission: the first byte chooses the class (MSG,
// GOES, JMA, COMS/GK-2A, Electro-L), the rest is the segment file. Opened,
// described as a catalogue describes it, its headers written back, and the
// data definition text of its image data function parsed.
#include "FuzzUtil.h"
#include "geostationary/COMSXRITFile.h"
#include "geostationary/ElectroXRITFile.h"
#include "geostationary/GOESLRITFile.h"
#include "geostationary/JMAXRITFile.h"
#include "geostationary/MSGXRITFile.h"
#include "geostationary/XRITDataDefinition.h"
#include "platform/base/File.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

// The remainder maps every byte to a class, so no input is turned away for its first byte: 7 % 5 =
// 2 makes a CJMAXRITFile, and a remainder of 4 falls to the default. The same byte gives the same
// class again, which the reading back below relies on.
std::unique_ptr<CXRITFile> MakeFile(uint8_t choice)
{
    switch (choice % 5) {
    case 0:
        return std::make_unique<CMSGXRITFile>();
    case 1:
        return std::make_unique<CGOESLRITFile>();
    case 2:
        return std::make_unique<CJMAXRITFile>(41);
    case 3:
        return std::make_unique<CCOMSXRITFile>();
    default:
        return std::make_unique<CElectroXRITFile>();
    }
}

// The answers are dropped because only a crash or a sanitizer report counts here. GetTimeStamp,
// GetDecryptedName, GetDataBytes and GetUsableNavigation are not passed useCache, so both settings
// call them alike.
void Describe(CXRITFile& f, bool useCache)
{
    (void)f.GetName(true, true, useCache);
    (void)f.GetDescription(useCache);
    (void)f.GetFileTypeText(true, false, useCache);
    (void)f.GetServiceName(useCache);
    (void)f.GetDataFormat(useCache);
    (void)f.GetSatelliteName(useCache);
    (void)f.GetProductsDescription(useCache);
    (void)f.GetImageTime(useCache);
    (void)f.GetTimeStamp();
    (void)f.GetBandKindName("", true, useCache);
    (void)f.GetBandNumber("", useCache);
    (void)f.GetWavelength("", useCache);
    (void)f.GetMessageNumber(useCache);
    (void)f.GetSegmentNumber(useCache);
    (void)f.GetSegmentCount(useCache);
    (void)f.GetSegmentLineOffset("", useCache);
    (void)f.GetSegmentColumnOffset("", useCache);
    (void)f.GetChannelSize("", useCache);
    (void)f.GetStoredBitsPerPixel("", useCache);
    (void)f.IsInverted("", useCache);
    (void)f.IsImageFile(useCache);
    (void)f.IsEncrypted(useCache);
    (void)f.IsCompressed(useCache);
    (void)f.GetCompressionName(true, false, useCache);
    (void)f.GetFileCalibrationType(useCache);
    (void)f.GetAcquisitionName(true, useCache);
    (void)f.GetDecompressedName(true, useCache);
    (void)f.GetDecryptedName(true);
    (void)f.GetPreviewName("x", true, true, useCache);
    (void)f.GetDataBytes();
    XRITImageNavigation navigation;
    std::string reason;
    (void)f.GetUsableNavigation(&navigation, &reason);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Without this check data[0] would be read past the end and size - 1 would wrap round to a
    // huge length. A single byte passes and makes an empty segment file.
    if (size < 1)
        return 0;
    const std::string path = fuzz::WriteInput(data + 1, size - 1, "segment");
    std::unique_ptr<CXRITFile> f = MakeFile(data[0]);
    if (!f->Open(path, false))
        return 0;
    Describe(*f, true);
    Describe(*f, false);
    // The cast gives null for an object of another class, which skips the call.
    if (auto* goes = dynamic_cast<CGOESLRITFile*>(f.get()))
        (void)goes->HasGridMapping();
    CXRITDataDefinitionBlock block;
    block.Parse(f->GetImageDataFunction().text);
    // What is written back reads back.
    const std::string written = fuzz::ScratchFolder() + "/written";
    {
        // The inner block ends the life of this file object before the same path is opened for
        // reading. A failure to create the file aborts just as a failed header write does.
        plat::File out;
        if (!out.Open(written, plat::File::modeCreate | plat::File::modeWrite) || !f->WriteHeaders(out))
            std::abort();
    }
    std::unique_ptr<CXRITFile> again = MakeFile(data[0]);
    (void)again->Open(written, false);
    // Marking comes after WriteHeaders, so the written copy is made from the unmarked object, and
    // the last Describe runs the getters in the marked state.
    f->MarkDecrypted();
    f->MarkDecompressed();
    Describe(*f, false);
    return 0;
}
