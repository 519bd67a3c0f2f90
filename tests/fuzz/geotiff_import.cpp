// Pictures as the GeoTIFF importer takes them: the file and sample tests, the pixels
// into a tiled image, the navigation from the keys and the overlay drawing,
// then a save of whatever was imported.
#include "FuzzUtil.h"
#include "export/GeoTIFFImporter.h"
#include "export/ImportFileTypes.h"
#include "overlays/Overlays.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = fuzz::WriteInput(data, size, "input.tif");
    CImportFileTypeParametersArray types;
    CImportFileTypeParameters& type = types.m_types[1];
    type.m_id = 1;
    type.m_name = "Fuzz";
    // The first input byte chooses the plane sets and their inversion.
    const uint8_t choice = size > 0 ? data[0] : 0;
    type.m_imageBand = (choice & 1) ? 5 : 1;
    type.m_single.invert = choice & 2;
    type.m_red.invert = choice & 4;
    type.m_blue.invert = choice & 8;
    CGeoTIFFImporter importer(fuzz::ScratchFolder(), fuzz::ScratchFolder() + "/presets", &types);
    importer.CheckFile(path);
    int samples = 0;
    std::string why;
    CGeoTIFFImporter::CanReadSamples(path, &samples, &why);
    COverlays overlays;
    overlays.SetDefaults();
    overlays.RemoveAllOverlays();
    const TImportFileDetails details{path, 0, 0, "", 1};
    if (!importer.Import(&details, &overlays, nullptr, false, nullptr))
        return 0;
    importer.GetDefaultDocumentName(false, true, true, 0);
    const std::string out = fuzz::ScratchFolder() + "/out";
    importer.SaveDocument(out + "/doc", false, false, nullptr);
    std::filesystem::remove_all(out);
    return 0;
}
