// The archive folder scanner over a folder tree of ".info" side files, as the
// archive lists find their passes: the first input byte chooses the wanted
// type codes, then come files, each a name byte (choosing one of the paths
// below), a 2-byte little-endian length and the bytes. The tree is removed
// after each run.
#include "FuzzUtil.h"
#include "polar/AcquiredFile.h"
#include "polar/AcquiredFileScanner.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace {

const char* const kPaths[] = {"a.info",          "b.info",     "B.INFO",    "sub/c.info",
                              "sub/deep/d.info", "sub/e.hrpt", "f.info.bak"};
const int kCodes[] = {1, 200, 230, 231, 2, 100};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const std::string folder = fuzz::ScratchFolder() + "/archive";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder + "/sub/deep");
    size_t at = 1;
    while (at + 3 <= size) {
        const std::string name = kPaths[data[at] % std::size(kPaths)];
        const size_t length = std::min<size_t>(data[at + 1] | size_t(data[at + 2]) << 8, size - at - 3);
        fuzz::WriteBytes(folder + "/" + name, data + at + 3, length);
        at += 3 + length;
    }
    CAcquiredFileScanner scanner;
    // Bit k of the first byte asks for code k; none asks for every type.
    for (size_t k = 0; k < std::size(kCodes); ++k)
        if (data[0] & (1u << k))
            scanner.AddFileType(kCodes[k]);
    scanner.Scan(folder, false);
    scanner.ResetCursor();
    int64_t key = 0;
    const CAcquiredFileScanner::Group* group = nullptr;
    while (scanner.GetNextGroup(&key, &group)) {
        for (const auto& file : *group) {
            (void)file->GetName(true, false, false);
            (void)file->GetDescription(false);
            (void)file->GetImageTime(false);
        }
    }
    scanner.Clear();
    std::filesystem::remove_all(folder);
    return 0;
}
