#pragma once
// The macro-set file (".ams"): the tree of folders, macros and RGB products
// with every setting of each item. Settings classes that keep themselves in
// the registry are stored as the key tree they write there, so each class
// decides its own fields and a new field needs no change here.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CAutoProcessingNode;
namespace plat {
class Archive;
struct RegKeyImpl;
} // namespace plat

using CMacroSetNodes = std::vector<std::unique_ptr<CAutoProcessingNode>>;

// How deep folders may nest in a set: the editor, the save and the load all
// keep to it, so a saved set always loads.
inline constexpr int kMacroSetMaxFolderDepth = 32;
// Folders nested in node, node included (0 for an item that is no folder).
// Walks without recursion, so any depth is measured.
int MacroSetFolderDepth(const CAutoProcessingNode& node);
// Why a tree is refused for nesting too deep.
std::string MacroSetTooDeepText();

// Throws plat::ArchiveException on a damaged or truncated set, and when
// writing a set the reader would refuse; nodes is only replaced when the
// whole set was read.
void WriteMacroSet(plat::Archive& ar, const CMacroSetNodes& nodes);
void ReadMacroSet(plat::Archive& ar, CMacroSetNodes& nodes);

// Replaces the file whole (a failure leaves the old one); false with the
// reason. A set the reader would refuse is not written.
bool SaveMacroSet(const std::string& path, const CMacroSetNodes& nodes, std::string* error = nullptr);
bool LoadMacroSet(const std::string& path, CMacroSetNodes& nodes, std::string* error = nullptr);

// The stored form of a registry key tree (its values, then its sub-keys). The
// writer reads each listed value through readValue (the registry's own query
// when empty), which answers a registry error code like it.
using MacroSetValueReader =
    std::function<long(plat::RegKeyImpl* key, const std::string& name, uint32_t* type, std::vector<uint8_t>* data)>;
void WriteMacroSetKeyTree(plat::Archive& ar, plat::RegKeyImpl* key, const MacroSetValueReader& readValue = {});
void ReadMacroSetKeyTree(plat::Archive& ar, plat::RegKeyImpl* key);
