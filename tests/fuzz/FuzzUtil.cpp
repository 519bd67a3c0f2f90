#include "FuzzUtil.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace fuzz {

const std::string& ScratchFolder()
{
    // Never destroyed: the exit handler that removes the folder runs after static destructors.
    static const std::string* folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "zelk_fuzz_XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            std::abort();
        auto* kept = new std::string(pattern);
        std::atexit([] { std::filesystem::remove_all(ScratchFolder()); });
        return kept;
    }();
    return *folder;
}

std::string WriteInput(const uint8_t* data, size_t size, const std::string& name)
{
    const std::string path = ScratchFolder() + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0)
        std::abort();
    return path;
}

void WriteBytes(const std::string& path, const uint8_t* data, size_t size)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0)
        std::abort();
}

void UseScratchConfigFolder()
{
    setenv("BRELLIN_CONFIG_DIR", (ScratchFolder() + "/config").c_str(), 1);
}

void EmptyScratchConfigFolder()
{
    const std::string folder = ScratchFolder() + "/config";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
}

} // namespace fuzz
