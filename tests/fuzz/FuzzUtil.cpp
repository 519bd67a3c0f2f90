/*
 * Gives fuzz targets a private folder on disk and turns input bytes into files or registry values
 * there. The folder is made on the first ScratchFolder call, and the other paths built here hang
 * below it. FillRegistryFromLines closes the hives, empties the settings folder and only then
 * writes values, so no run inherits values from the last. Disk failures abort instead of returning
 * an error.
 */
#include "FuzzUtil.h"

#include "core/Registry.h"
#include "platform/base/Registry.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace fuzz {

const std::string& ScratchFolder()
{
    // Never destroyed: the exit handler that removes the folder runs after static destructors.
    static const std::string* folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "zelk_fuzz_XXXXXX").string();
        // mkdtemp replaces the X's inside pattern itself, so afterwards pattern holds the real
        // folder name.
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
    // fclose is checked too, because buffered bytes may only reach the disk, and fail, at that
    // point.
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

namespace {

std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    size_t start = 0;
    // Empty fields are kept: "a", two tabs and "b" give three parts, and empty text gives one
    // empty part.
    for (size_t end; (end = text.find(separator, start)) != std::string::npos; start = end + 1)
        parts.push_back(text.substr(start, end - start));
    parts.push_back(text.substr(start));
    return parts;
}

} // namespace

void FillRegistryFromLines(const uint8_t* data, size_t size, const std::string& key)
{
    plat::RegistryCloseHives();
    EmptyScratchConfigFolder();
    const std::string text(reinterpret_cast<const char*>(data), size);
    int budget = 200;
    for (const std::string& line : Split(text, '\n')) {
        const std::vector<std::string> f = Split(line, '\t');
        // Only lines with exactly four fields use up the budget, since the count is tested second.
        if (f.size() != 4 || --budget < 0)
            continue;
        const std::string path = f[0].empty() ? key : key + "\\" + f[0];
        if (f[2] == "d") {
            // Base 0 lets the input choose the notation: "0x10" is 16, "010" is 8, and text
            // without a number gives 0.
            const uint32_t value = static_cast<uint32_t>(std::strtoul(f[3].c_str(), nullptr, 0));
            WriteRegistryDword(plat::HKEY_CURRENT_USER, path, f[1], &value);
        } else {
            WriteRegistryString(plat::HKEY_CURRENT_USER, path, f[1], &f[3]);
        }
    }
}

} // namespace fuzz
