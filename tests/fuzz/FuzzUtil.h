#pragma once
// Helpers of the fuzz targets whose readers take a path, not bytes.
#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

// A folder of this process's own, removed at exit.
const std::string& ScratchFolder();
// Writes the input to a file of that folder (the same file each call) and
// answers its path.
std::string WriteInput(const uint8_t* data, size_t size, const std::string& name = "input");
// Writes bytes as the file at path (no sync: runs stay fast).
void WriteBytes(const std::string& path, const uint8_t* data, size_t size);
// Points the settings folder at "config" of that folder (from LLVMFuzzerInitialize).
void UseScratchConfigFolder();
// Empties that settings folder; the hives must be closed first.
void EmptyScratchConfigFolder();
// Starts from empty hives and puts the input's values under key: each line
// "sub-key<TAB>value name<TAB>d or s<TAB>value" is one value (at most 200).
void FillRegistryFromLines(const uint8_t* data, size_t size, const std::string& key);

} // namespace fuzz
