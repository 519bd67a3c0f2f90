// The side files an image document reads beside its ".qim": the first byte
// chooses the data format and which file the rest of the input becomes
// (ancillary blocks, navigation grid, station projection, colour table,
// enhancement, overlays metafile, coverage).
#include "documents/ImageDoc.h"
#include "platform/base/FileSystem.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    static const std::string folder = [] {
        const char* temp = std::getenv("TMPDIR");
        std::string pattern = std::string(temp && *temp ? temp : "/tmp") + "/fuzz_side_XXXXXX";
        const char* made = ::mkdtemp(pattern.data());
        return std::string(made ? made : "/tmp");
    }();
    static const int kFormats[] = {1, 2, 3, 4, 5, 7};
    const uint8_t plan = data[0];
    const int file = plan & 7;
    CImageDoc doc;
    CImageDefinition& d = doc.Definition;
    d.DataFormat = kFormats[(plan >> 3) % 6];
    d.ImageType = (plan >> 6) == 3 ? 5 : plan >> 6;
    const char* names[] = {"f.anc", "f.nav", "f.pnv", "f.cpt", "f.enh", "f.anc", "f.nmf", "f.cov"};
    const std::string name = names[file];
    const std::string path = folder + "/" + name;
    plat::WriteWholeFile(path, data + 1, size - 1);
    if (name == "f.anc")
        d.AncillaryFile = name;
    else if (name == "f.nav" || name == "f.pnv")
        d.NavigationFile = name;
    else if (name == "f.cpt")
        d.PaletteFile = name;
    else if (name == "f.cov")
        d.ExtraSideFile2 = name;
    else if (name == "f.nmf")
        d.OverlaysFile = name;
    else
        d.EnhancementFile = name;
    doc.DocumentPath = folder + "/f.qim";
    doc.LoadSideFiles();
    doc.LoadOverlayMetafile(nullptr);
    for (int y = -1; y <= doc.Coverage.GetHeight(); ++y)
        (void)doc.Coverage.IsCovered(0, y), (void)doc.Coverage.IsCovered(doc.Coverage.GetWidth() - 1, y);
    (void)doc.GetInformationText();
    (void)doc.GetTitleText();
    ::unlink(path.c_str());
    doc.DocumentPath.clear();
    return 0;
}
