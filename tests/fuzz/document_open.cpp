// A whole image document opened from a folder, as the program opens one: the
// commit record of an interrupted save, the ".qim", its side files, then the
// view's copy of its view and data images (tile files copied, pictures
// imported). The input is a series of files, each a name byte (choosing one
// of the set's names below), a 2-byte little-endian length and the bytes; the
// folder is emptied after each run.
#include "FuzzUtil.h"
#include "documents/ImageDoc.h"
#include "documents/TiledImage.h"
#include "platform/base/Picture.h"
#include "platform/gui/Dialog.h"
#include "processing/RGBRecipe.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace {

// Temporaries of a save by process 4194303 (above the usual pid limit, so
// taken as gone) that a commit record may name.
const char* const kNames[] = {
    "d.qim",
    "d.iti",
    "d.itd",
    "d.anc",
    "d.nav",
    "d.pnv",
    "d.CPT",
    "d.enh",
    "d.nmf",
    "d.frm",
    "d.png",
    "d.bmp",
    ".d.qim.commit",
    ".d.qim.4194303-1.part",
    ".d.iti.4194303-2.part",
    ".d.itd.4194303-3.part",
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    InstallRGBRecipes();
    plat::picture_detail::SetDecodeLimits({uint64_t(1) << 20, uint64_t(32) << 20});
    plat::SetMessageBoxHook([](const std::string&, const std::string&, unsigned) { return plat::IDOK; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string folder = fuzz::ScratchFolder() + "/document";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    size_t at = 0;
    while (at + 3 <= size) {
        const std::string name = kNames[data[at] % std::size(kNames)];
        const size_t length = std::min<size_t>(data[at + 1] | size_t(data[at + 2]) << 8, size - at - 3);
        fuzz::WriteBytes(folder + "/" + name, data + at + 3, length);
        at += 3 + length;
    }
    {
        CImageDoc doc;
        if (doc.OnOpenDocument(folder + "/d.qim")) {
            (void)doc.GetTitleText();
            (void)doc.GetInformationText();
            (void)doc.LoadOverlayMetafile(nullptr);
            for (const std::string* file : {&doc.Definition.ViewImageFile, &doc.Definition.DataImageFile}) {
                if (file->empty() || file->find('/') != std::string::npos)
                    continue;
                CTiledImage image;
                image.SetFolder(folder);
                if (image.LoadFromFile(folder + "/" + *file, 0, 0, nullptr)) {
                    (void)image.GetWidth();
                    image.Clear();
                }
            }
        }
        doc.DocumentPath.clear(); // nothing is written back
    }
    std::filesystem::remove_all(folder);
    return 0;
}
