// Import file types: a stored record, and a pattern from the registry matched
// against a received file's name (the first input byte chooses; a newline
// separates pattern and name).
#include "FuzzUtil.h"
#include "export/ImportFileTypes.h"
#include "platform/base/Archive.h"
#include "platform/base/Stream.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    if (data[0] % 2 == 0) {
        plat::MemoryStream stream(std::vector<uint8_t>(data + 1, data + size));
        plat::Archive ar(stream, plat::Archive::load);
        CImportFileTypeParameters type;
        try {
            type.Serialize(ar);
        } catch (const plat::ArchiveException&) {
        }
        return 0;
    }
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const size_t cut = text.find('\n');
    CImportFileTypeParameters type;
    type.m_visible = true;
    type.m_sourceFileName = text.substr(0, cut);
    const std::string name = cut == std::string::npos ? std::string() : text.substr(cut + 1);
    type.BuildFileMask();
    type.MatchesFileName("/incoming/" + name);
    type.ParseFileTime("/nonexistent/" + name);
    return 0;
}
