// Macro-set files (".ams") as the settings editor and the auto-importer load
// them: the tree is read, copied and written out again.
#include "FuzzUtil.h"
#include "automation/gui/AutoProcessingMacro.h"
#include "automation/gui/MacroSetFile.h"
#include "platform/base/Archive.h"
#include "platform/base/Stream.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::UseScratchConfigFolder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    plat::MemoryStream stream(std::vector<uint8_t>(data, data + size));
    plat::Archive ar(stream, plat::Archive::load);
    CMacroSetNodes nodes;
    try {
        ReadMacroSet(ar, nodes);
    } catch (const std::exception&) {
        return 0;
    }
    CMacroSetNodes copies;
    for (const auto& node : nodes) {
        GetNodePathName(node.get());
        copies.push_back(CloneAutoProcessingNode(node.get(), nullptr));
    }
    plat::MemoryStream out;
    plat::Archive store(out, plat::Archive::store);
    WriteMacroSet(store, copies);
    store.Close();
    return 0;
}
