#include "XritTestData.h"

#include "common/TestUtil.h"

#include <cstdlib>
#include <filesystem>

namespace xrittest {

std::string RealSegmentFolder()
{
    namespace fs = std::filesystem;
    if (const char* env = std::getenv("ZELK_SHARED_DATA")) {
        const fs::path p = fs::path(env) / "xrit";
        return fs::is_directory(p) ? p.string() : std::string();
    }
    std::error_code ec;
    fs::path dir = fs::weakly_canonical(testutil::SourceDir(), ec);
    for (int up = 0; up < 4 && !dir.empty(); ++up) {
        const fs::path candidate = dir.parent_path() / "shared" / "data" / "xrit";
        if (fs::is_directory(candidate, ec))
            return candidate.string();
        if (dir == dir.parent_path())
            break;
        dir = dir.parent_path();
    }
    return std::string();
}

} // namespace xrittest
