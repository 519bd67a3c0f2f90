// A request a later start sends to the running copy: whole lines of absolute
// paths, ended by an empty line. Whatever arrives, a taken request holds only
// such paths, no more of them than the bound.
#include "shell/DocumentHandOff.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string request(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> paths;
    if (!CDocumentHandOff::ParseRequest(request, &paths))
        return 0;
    if (paths.empty() || paths.size() > CDocumentHandOff::kMaxPaths)
        __builtin_trap();
    for (const std::string& p : paths)
        if (p.empty() || p[0] != '/' || p.find('\n') != std::string::npos)
            __builtin_trap();
    return 0;
}
