/*
 * Turns a tree of macro-set nodes into a versioned binary archive and back. Plain fields go
 * straight into the archive, while settings classes are first written to a scratch registry key
 * whose tree is then copied; loading fills such a key and lets the class read it. Fields carry no
 * tags, so each writer and its reader must keep the same order. The reader checks counts, nesting
 * and types and throws on damage, and the writer first refuses a node tree that the reader would
 * reject for its size or depth.
 */
#include "automation/gui/MacroSetFile.h"

#include "automation/gui/AutoProcessingMacro.h"
#include "platform/base/Archive.h"
#include "platform/base/File.h"
#include "platform/base/FileReplacement.h"
#include "platform/base/Registry.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

// The low byte, 0x5A, is the letter Z, so the four letters read in order when the number is stored
// low byte first.
constexpr uint32_t kMagic = 0x534D415A; // "ZAMS"
// 2 adds the filter's name, the navigation's choice of overlays, the path of
// the reprojected image, the decorations of an animation and the whole
// layouts of the image export, data export and print (whose registry form
// keeps only part of them). 3 adds the RGB products' choices that their
// registry form does not keep: time-of-day applicability and where the
// product is written.
constexpr uint32_t kVersion = 3;
// Bounds on what a stored set may ask for, far above any real set.
constexpr uint32_t kMaxNodes = 10000;
// This limit and the one for sub-keys hold for a single key, not for a whole settings tree.
constexpr uint32_t kMaxKeyValues = 4096;
constexpr uint32_t kMaxSubKeys = 256;
// The root of a settings tree is depth 0, so keys may lie at depths 0 to 8; one at depth 8 is
// stored without sub-keys.
constexpr int kMaxKeyDepth = 8;
// One value may take up to 1,048,576 bytes; the size is checked before the buffer is enlarged.
constexpr uint32_t kMaxValueBytes = 1u << 20;
constexpr size_t kMaxNameLength = 255;
constexpr uint32_t kMaxSourceTimes = 1u << 16;

// Settings are written to and read from this key inside a transaction that is
// never committed, so nothing of it ever reaches the user's hive.
const char* const kScratchKey = "Software\\Brellin\\Zelk\\Macro set transfer";

// Being noreturn, it lets a reader use it as the last statement of a switch case or check without
// a break or return after it.
[[noreturn]] void Damaged(const std::string& what)
{
    throw plat::ArchiveException(plat::ArchiveException::badSchema, "damaged macro set: " + what);
}

// A count equal to the limit passes. Checking here, before the caller loops or allocates, keeps a
// damaged number from asking for huge amounts of work; a limit of 0 means that none may follow.
uint32_t ReadCount(plat::Archive& ar, uint32_t limit, const char* what)
{
    uint32_t n = 0;
    ar >> n;
    if (n > limit)
        Damaged(std::string("too many ") + what);
    return n;
}

// An empty name passes here, because a value may have one; ReadKeyTree refuses it for sub-keys
// itself.
std::string ReadName(plat::Archive& ar)
{
    std::string name = ar.ReadString();
    if (name.size() > kMaxNameLength)
        Damaged("name too long");
    return name;
}

// Stores one key as a value count, then name, type, size and bytes for each value, then a sub-key
// count, then each sub-key's name followed by the same layout again. ReadKeyTree relies on exactly
// this sequence.
void WriteKeyTree(plat::Archive& ar, plat::HKEY key, int depth, const MacroSetValueReader& readValue)
{
    std::vector<std::string> names;
    std::string name;
    for (uint32_t i = 0; plat::RegEnumValue(key, i, &name) == plat::ERROR_SUCCESS; ++i)
        names.push_back(name);
    // A value removed between the listing and the reading is left out: stored
    // without a type it would make the whole file unreadable.
    struct TValue {
        std::string name;
        uint32_t type = 0;
        std::vector<uint8_t> data;
    };
    std::vector<TValue> values;
    for (auto& n : names) {
        TValue value;
        // An empty readValue means the values come straight from the registry; otherwise the
        // caller's function supplies type and bytes for the names listed here.
        const long status = readValue ? readValue(key, n, &value.type, &value.data)
                                      : plat::RegQueryValue(key, n, &value.type, &value.data);
        if (status == plat::ERROR_FILE_NOT_FOUND)
            continue;
        // Any failure other than a vanished value stops the whole write, so a setting is not lost
        // silently.
        if (status != plat::ERROR_SUCCESS)
            throw plat::ArchiveException(plat::ArchiveException::genericError,
                                         "the setting \"" + n + "\" could not be read");
        // The name is moved only now, since the error text above still needs it.
        value.name = std::move(n);
        values.push_back(std::move(value));
    }
    // The count comes from the values actually read, not from the names listed: if one of five
    // names has vanished, 4 is written and four values follow.
    ar << static_cast<uint32_t>(values.size());
    for (const auto& v : values) {
        ar << v.name << v.type << static_cast<uint32_t>(v.data.size());
        if (!v.data.empty())
            ar.Write(v.data.data(), v.data.size());
    }
    names.clear();
    for (uint32_t i = 0; plat::RegEnumKey(key, i, &name) == plat::ERROR_SUCCESS; ++i)
        names.push_back(name);
    // At depth 8 the list is emptied, so a count of 0 is written, which is the one count
    // ReadKeyTree accepts there.
    if (depth >= kMaxKeyDepth)
        names.clear();
    ar << static_cast<uint32_t>(names.size());
    for (const auto& n : names) {
        plat::HKEY sub = nullptr;
        ar << n;
        if (plat::RegOpenKey(key, n, &sub) == plat::ERROR_SUCCESS) {
            WriteKeyTree(ar, sub, depth + 1, readValue);
            plat::RegCloseKey(sub);
        } else {
            // The key's name and its place in the count are already written, so two zero counts,
            // no values and no sub-keys, stand in for its contents and keep the stream aligned.
            ar << uint32_t{0} << uint32_t{0};
        }
    }
}

// Fills the key as it reads, so damage found late leaves the earlier values set. LoadSettings
// calls it inside a scratch transaction that discards them.
void ReadKeyTree(plat::Archive& ar, plat::HKEY key, int depth)
{
    const uint32_t values = ReadCount(ar, kMaxKeyValues, "values");
    std::vector<uint8_t> data;
    for (uint32_t i = 0; i < values; ++i) {
        const std::string name = ReadName(ar);
        uint32_t type = 0;
        ar >> type;
        const uint32_t size = ReadCount(ar, kMaxValueBytes, "value bytes");
        data.resize(size);
        // An empty value has no bytes in the stream, and the buffer is reused from value to value,
        // so its size is set afresh each time.
        if (size)
            ar.ReadExact(data.data(), size);
        if (type != plat::REG_SZ && type != plat::REG_BINARY && type != plat::REG_DWORD &&
            type != plat::REG_QWORD)
            Damaged("unknown value type");
        // Numbers have a fixed width, 4 or 8 bytes; strings and binary values may have any size up
        // to the limit.
        if ((type == plat::REG_DWORD && size != 4) || (type == plat::REG_QWORD && size != 8))
            Damaged("value of the wrong size");
        plat::RegSetValue(key, name, type, data.data(), size);
    }
    // At the deepest level the limit drops to 0, so a stream that nests further is refused before
    // the recursion goes on.
    const uint32_t subKeys = ReadCount(ar, depth >= kMaxKeyDepth ? 0 : kMaxSubKeys, "sub-keys");
    for (uint32_t i = 0; i < subKeys; ++i) {
        const std::string name = ReadName(ar);
        // A separator would reach outside the key being filled.
        if (name.empty() || name.find('\\') != std::string::npos)
            Damaged("bad key name");
        plat::HKEY sub = nullptr;
        if (plat::RegCreateKey(key, name, &sub, nullptr) != plat::ERROR_SUCCESS)
            Damaged("key cannot be made");
        // The handle is closed on the failing path too, and the exception goes on to the caller
        // unchanged.
        try {
            ReadKeyTree(ar, sub, depth + 1);
        } catch (...) {
            plat::RegCloseKey(sub);
            throw;
        }
        plat::RegCloseKey(sub);
    }
}

// Owns a registry transaction and an open key inside it for the length of one settings transfer.
// Being rolled back at the end, one transfer leaves no values behind for the next.
class ScratchKey {
public:
    // The transaction is tested before the key is created, so the key is never made without one.
    // If either step fails the constructor throws, the destructor body does not run, and the
    // transaction member is still destroyed.
    ScratchKey() : m_transaction(plat::HKEY_CURRENT_USER)
    {
        if (m_transaction.error() != plat::ERROR_SUCCESS ||
            plat::RegCreateKey(plat::HKEY_CURRENT_USER, kScratchKey, &m_key, nullptr) != plat::ERROR_SUCCESS)
            throw plat::ArchiveException(plat::ArchiveException::genericError,
                                         "the settings store is unavailable");
    }
    ~ScratchKey() { plat::RegCloseKey(m_key); } // the transaction then rolls back
    // A copy would close the same key handle a second time.
    ScratchKey(const ScratchKey&) = delete;
    ScratchKey& operator=(const ScratchKey&) = delete;
    plat::HKEY key() const { return m_key; }

private:
    // Declared before the key and so destroyed after the destructor body has closed it.
    plat::RegistryTransaction m_transaction;
    plat::HKEY m_key = nullptr;
};

// The settings object writes by path and the tree is read back through the open handle, both
// naming the same key. The cast is needed because WriteRegistry is not const.
void StoreSettings(plat::Archive& ar, const CSettings& settings)
{
    // Must exist before WriteRegistry runs, or the settings would be written outside the
    // transaction.
    ScratchKey scratch;
    const_cast<CSettings&>(settings).WriteRegistry(plat::HKEY_CURRENT_USER, kScratchKey);
    WriteKeyTree(ar, scratch.key(), 0, {});
}

// The tree is restored completely before the settings object reads it, so damage in the stream
// throws before settings is touched.
void LoadSettings(plat::Archive& ar, CSettings& settings)
{
    ScratchKey scratch;
    ReadKeyTree(ar, scratch.key(), 0);
    settings.ReadRegistry(plat::HKEY_CURRENT_USER, kScratchKey);
}

// One Serialize serves both directions and is therefore not const; the cast is sound as long as
// storing leaves the object unchanged.
void SerializeArchiveSettings(plat::Archive& ar, const CDatedArchive& archive)
{
    const_cast<CDatedArchive&>(archive).Serialize(ar);
}

// The palette itself follows the dialog's fields, and ReadPalette takes them in the same order.
void WritePalette(plat::Archive& ar, const CFormulaPaletteDlgSettings& p)
{
    ar << p.m_palettePreset << p.m_overrideFormula << p.m_formulaPreset << p.m_colourFillMode
       << p.m_importPath << p.m_importFilter << p.m_exportPath << p.m_exportFilter << p.m_openLastSaved;
    const_cast<CFormulaPalette&>(p.m_palette).Serialize(ar);
}

void ReadPalette(plat::Archive& ar, CFormulaPaletteDlgSettings& p)
{
    ar >> p.m_palettePreset >> p.m_overrideFormula >> p.m_formulaPreset >> p.m_colourFillMode >>
        p.m_importPath >> p.m_importFilter >> p.m_exportPath >> p.m_exportFilter >> p.m_openLastSaved;
    p.m_palette.Serialize(ar);
}

// The casts fix the stored width at 32 bits, whatever the types of the members.
void WriteAnimation(plat::Archive& ar, const CAnimationCreationDlgSettings& a)
{
    ar << static_cast<int32_t>(a.subSample) << static_cast<int32_t>(a.maximum)
       << static_cast<int32_t>(a.maximumUnit) << a.fileName;
}

// Numbers out of range are pulled to the nearest limit rather than refused: a subSample of 0
// becomes 1, one of 20 becomes 16, and a unit of 5 becomes 2.
void ReadAnimation(plat::Archive& ar, CAnimationCreationDlgSettings& a)
{
    int32_t subSample = 0, maximum = 0, unit = 0;
    ar >> subSample >> maximum >> unit >> a.fileName;
    a.subSample = std::clamp(subSample, 1, 16);
    a.maximum = std::clamp(maximum, 1, 32767);
    a.maximumUnit = std::clamp(unit, 0, 2);
}

void WriteNode(plat::Archive& ar, const CAutoProcessingNode& node);

// Stored after the product's registry form and archive settings. The flags are kept as booleans,
// so any non-zero value comes back as 1.
void WriteRGBProductVersion3(plat::Archive& ar, const CRGBChefDlgSettings& c)
{
    ar.WriteBool(c.m_respectTimeOfDay != 0);
    ar.WriteBool(c.m_buildFileName != 0);
    ar.WriteBool(c.m_useDefaultFolder != 0);
    ar << c.m_outputPath << c.m_outputFolder;
}

void ReadRGBProductVersion3(plat::Archive& ar, CRGBChefDlgSettings& c)
{
    c.m_respectTimeOfDay = ar.ReadBool() ? 1 : 0;
    c.m_buildFileName = ar.ReadBool() ? 1 : 0;
    c.m_useDefaultFolder = ar.ReadBool() ? 1 : 0;
    ar >> c.m_outputPath >> c.m_outputFolder;
}

// Ends the macro's record, so a version 1 record is the same up to this point and simply stops
// here. New fields need a new version number and a matching check in ReadNode.
void WriteMacroVersion2(plat::Archive& ar, const CAutoProcessingMacro& m)
{
    ar << m.m_filterName;
    ar.WriteBool(m.m_customOverlays);
    ar << m.m_reprojectedPath;
    const CAnimationCreationDlgSettings& a = m.m_animation;
    // The order of this list is part of the format; ReadMacroVersion2 fills the flags in the same
    // order.
    for (bool flag :
         {a.mapOverlays, a.station, a.pointFeatures, a.trackFeatures, a.rangeRings, a.lightning, a.legends})
        ar.WriteBool(flag);
    ar << static_cast<int32_t>(a.legendFrequency);
    for (const CPrintExportSettings* layout :
         {&m.m_imageExport.m_layout, &m.m_dataExport.m_printExport, &m.m_print.m_layout})
        const_cast<CPrintExportSettings*>(layout)->Serialize(ar);
}

// Must run after the LoadSettings calls for the exports and print, since the whole layouts read
// here have to replace the partial ones from the registry form.
void ReadMacroVersion2(plat::Archive& ar, CAutoProcessingMacro& m)
{
    ar >> m.m_filterName;
    m.m_customOverlays = ar.ReadBool();
    ar >> m.m_reprojectedPath;
    CAnimationCreationDlgSettings& a = m.m_animation;
    for (bool* flag : {&a.mapOverlays, &a.station, &a.pointFeatures, &a.trackFeatures, &a.rangeRings,
                       &a.lightning, &a.legends})
        *flag = ar.ReadBool();
    int32_t frequency = 0;
    ar >> frequency;
    // A stored 0 becomes 1 and 200 becomes 90.
    a.legendFrequency = std::clamp(frequency, 1, 90);
    for (CPrintExportSettings* layout :
         {&m.m_imageExport.m_layout, &m.m_dataExport.m_printExport, &m.m_print.m_layout})
        layout->Serialize(ar);
}

// Shared by documents and macros, whose records both carry this part straight after the common
// header.
void WriteDocumentPart(plat::Archive& ar, const CAutoProcessingDocument& doc)
{
    ar.WriteBool(doc.IsNameFromFile());
    ar << doc.GetPath() << static_cast<int64_t>(doc.GetFileTime());
}

// Each node starts with type, enabled flag and name, followed by whatever its type adds. A folder
// adds its child count and then each child's full record, so the tree is stored depth first.
void WriteNode(plat::Archive& ar, const CAutoProcessingNode& node)
{
    ar << static_cast<int32_t>(node.GetType());
    ar.WriteBool(node.IsEnabled());
    ar << node.GetName();
    switch (node.GetType()) {
    case CAutoProcessingNode::kGroup: {
        // Casting to a reference throws std::bad_cast if GetType and the real class disagree,
        // instead of writing a wrong record.
        const auto& group = dynamic_cast<const CAutoProcessingGroup&>(node);
        ar << static_cast<uint32_t>(group.Children.size());
        for (const auto& child : group.Children)
            WriteNode(ar, *child);
        break;
    }
    case CAutoProcessingNode::kDocument:
        WriteDocumentPart(ar, dynamic_cast<const CAutoProcessingDocument&>(node));
        break;
    case CAutoProcessingNode::kMacro: {
        const auto& m = dynamic_cast<const CAutoProcessingMacro&>(node);
        WriteDocumentPart(ar, m);
        ar << m.GetOperationFlags();
        ar << m.m_enhancement;
        const_cast<COverlays&>(m.m_overlays).Serialize(ar);
        ar << m.m_series;
        // Each StoreSettings call writes one complete key tree with its own counts, so the reader
        // knows where one ends and the next field begins.
        StoreSettings(ar, m.m_blueMarble);
        StoreSettings(ar, m.m_dem);
        StoreSettings(ar, m.m_imageExport);
        SerializeArchiveSettings(ar, m.m_imageExportArchive);
        StoreSettings(ar, m.m_dataExport);
        SerializeArchiveSettings(ar, m.m_dataExportArchive);
        StoreSettings(ar, m.m_print);
        ar << m.m_copyPath;
        SerializeArchiveSettings(ar, m.m_archive);
        StoreSettings(ar, m.m_reprojection);
        ar << m.m_productPath;
        WritePalette(ar, m.m_palette);
        ar << m.m_animationPath;
        WriteAnimation(ar, m.m_animation);
        ar << static_cast<int32_t>(m.m_filter.m_strength);
        WriteMacroVersion2(ar, m);
        break;
    }
    case CAutoProcessingNode::kRGBProduct: {
        const auto& p = dynamic_cast<const CAutoProcessingRGBProduct&>(node);
        ar << static_cast<uint32_t>(p.m_sourceTimes.size());
        for (int64_t t : p.m_sourceTimes)
            ar << t;
        StoreSettings(ar, p.m_composer);
        SerializeArchiveSettings(ar, p.m_archive);
        WriteRGBProductVersion3(ar, p.m_composer);
        break;
    }
    // Other types, such as a plain item, have nothing beyond the common header.
    default:
        break;
    }
}

// One instance is passed through the whole recursion, so the node count covers the entire set and
// not a single folder.
struct ReadState {
    uint32_t nodes = 0;
    uint32_t version = kVersion;
};

void ReadDocumentPart(plat::Archive& ar, CAutoProcessingDocument& doc)
{
    doc.SetNameFromFile(ar.ReadBool());
    std::string path;
    int64_t time = 0;
    ar >> path >> time;
    doc.SetPath(path);
    // Times past what a nanosecond count holds (the year 2262) are damage, not dates.
    if (time < 0 || time > INT64_MAX / 1000000000LL)
        Damaged("bad file time");
    // The greatest time accepted is 9,223,372,036 seconds, INT64_MAX divided by a billion; zero
    // passes as well.
    doc.SetFileTime(time);
}

// Rebuilds one node and, for a folder, everything beneath it. Ownership stays in unique_ptr
// throughout, so an exception at any depth frees what has been built so far.
std::unique_ptr<CAutoProcessingNode> ReadNode(plat::Archive& ar, CAutoProcessingNode* parent, int depth,
                                              ReadState& state)
{
    // Counting before the test lets the 10,000th item pass and refuses the next. Without this
    // total, folders that each claim a permitted number of children could multiply far beyond the
    // limit.
    if (++state.nodes > kMaxNodes)
        Damaged("too many items");
    int32_t type = 0;
    ar >> type;
    std::unique_ptr<CAutoProcessingNode> node;
    switch (type) {
    case CAutoProcessingNode::kGroup:
        node = std::make_unique<CAutoProcessingGroup>(parent);
        break;
    case CAutoProcessingNode::kMacro:
        node = std::make_unique<CAutoProcessingMacro>(parent);
        break;
    case CAutoProcessingNode::kRGBProduct:
        node = std::make_unique<CAutoProcessingRGBProduct>(parent);
        break;
    case CAutoProcessingNode::kPlain:
    case CAutoProcessingNode::kDocument:
        // The factory hands back a raw pointer that node takes over; a null one is refused below.
        node.reset(CreateAutoProcessingNode(type, parent));
        break;
    default:
        Damaged("unknown item type");
    }
    if (!node)
        Damaged("item cannot be made");
    node->SetEnabled(ar.ReadBool());
    node->SetName(ar.ReadString());
    switch (type) {
    case CAutoProcessingNode::kGroup: {
        // Depth is the number of folders above this one, so a top-level folder has 0 and the
        // deepest allowed has the limit minus one. That agrees with MacroSetFolderDepth, which
        // counts the folder itself.
        if (depth >= kMacroSetMaxFolderDepth)
            Damaged("folders nested too deep");
        auto& group = static_cast<CAutoProcessingGroup&>(*node);
        const uint32_t count = ReadCount(ar, kMaxNodes, "items");
        // The child gets this folder's address as its parent. The folder lives on the heap, so the
        // address stays good when its unique_ptr is moved to the caller.
        for (uint32_t i = 0; i < count; ++i)
            group.Children.push_back(ReadNode(ar, &group, depth + 1, state));
        break;
    }
    case CAutoProcessingNode::kDocument:
        ReadDocumentPart(ar, static_cast<CAutoProcessingDocument&>(*node));
        break;
    case CAutoProcessingNode::kMacro: {
        auto& m = static_cast<CAutoProcessingMacro&>(*node);
        // From here the reads follow the macro case of WriteNode field by field; changing one side
        // alone shifts everything after it.
        ReadDocumentPart(ar, m);
        uint32_t flags = 0;
        ar >> flags;
        m.SetOperationFlags(flags);
        ar >> m.m_enhancement;
        m.m_overlays.Serialize(ar);
        ar >> m.m_series;
        LoadSettings(ar, m.m_blueMarble);
        LoadSettings(ar, m.m_dem);
        LoadSettings(ar, m.m_imageExport);
        m.m_imageExportArchive.Serialize(ar);
        LoadSettings(ar, m.m_dataExport);
        m.m_dataExportArchive.Serialize(ar);
        LoadSettings(ar, m.m_print);
        ar >> m.m_copyPath;
        m.m_archive.Serialize(ar);
        LoadSettings(ar, m.m_reprojection);
        ar >> m.m_productPath;
        ReadPalette(ar, m.m_palette);
        ar >> m.m_animationPath;
        ReadAnimation(ar, m.m_animation);
        int32_t strength = 0;
        ar >> strength;
        // A stored strength of 0 becomes 1 and one of 15 becomes 10.
        m.m_filter.m_strength = std::clamp(strength, 1, 10);
        // In a version 1 file the next bytes already belong to the following item, so reading on
        // would misplace the rest; the newer members keep the values they have by now.
        if (state.version >= 2)
            ReadMacroVersion2(ar, m);
        break;
    }
    case CAutoProcessingNode::kRGBProduct: {
        auto& p = static_cast<CAutoProcessingRGBProduct&>(*node);
        const uint32_t count = ReadCount(ar, kMaxSourceTimes, "source times");
        for (uint32_t i = 0; i < count; ++i) {
            int64_t t = 0;
            ar >> t;
            p.m_sourceTimes.push_back(t);
        }
        LoadSettings(ar, p.m_composer);
        p.m_archive.Serialize(ar);
        // Files of versions 1 and 2 have no such part, and the composer keeps what LoadSettings
        // gave it.
        if (state.version >= 3)
            ReadRGBProductVersion3(ar, p.m_composer);
        break;
    }
    default:
        break;
    }
    return node;
}

// Why the reader would refuse nodes, empty when it would not.
std::string Unreadable(const CMacroSetNodes& nodes)
{
    // Starts with the top-level items and adds each folder's children when the folder is visited,
    // so an item counts once: one folder holding three macros gives 1 + 3 = 4.
    size_t count = nodes.size();
    for (const auto& node : nodes) {
        if (MacroSetFolderDepth(*node) > kMacroSetMaxFolderDepth)
            return MacroSetTooDeepText();
        // An explicit stack replaces recursion, so the depth of the tree does not use up the call
        // stack.
        std::vector<const CAutoProcessingNode*> open{node.get()};
        while (!open.empty()) {
            const auto* group = dynamic_cast<const CAutoProcessingGroup*>(open.back());
            open.pop_back();
            if (!group)
                continue;
            count += group->Children.size();
            for (const auto& child : group->Children)
                open.push_back(child.get());
        }
    }
    // Exactly 10,000 items are accepted, as in ReadNode.
    if (count > kMaxNodes)
        return "it holds more than " + std::to_string(kMaxNodes) + " items";
    return std::string();
}

} // namespace

// Gives 0 for an item that is not a folder, 1 for a folder without folders inside, and 2 for a
// folder within a folder. Each stack entry pairs an item with the number of folders above it.
int MacroSetFolderDepth(const CAutoProcessingNode& node)
{
    int deepest = 0;
    std::vector<std::pair<const CAutoProcessingNode*, int>> open{{&node, 0}};
    while (!open.empty()) {
        // The entry is copied, not referenced, because pop_back destroys it on the next line.
        const auto [item, above] = open.back();
        open.pop_back();
        const auto* group = dynamic_cast<const CAutoProcessingGroup*>(item);
        if (!group)
            continue;
        deepest = std::max(deepest, above + 1);
        for (const auto& child : group->Children)
            open.emplace_back(child.get(), above + 1);
    }
    return deepest;
}

// Lets callers elsewhere report the depth limit in the same words as a refused save.
std::string MacroSetTooDeepText()
{
    return "folders are nested more than " + std::to_string(kMacroSetMaxFolderDepth) + " deep";
}

// Stores the bare tree with the given key at depth 0, without the magic number or version;
// readValue may be empty to read the registry directly.
void WriteMacroSetKeyTree(plat::Archive& ar, plat::HKEY key, const MacroSetValueReader& readValue)
{
    WriteKeyTree(ar, key, 0, readValue);
}

// Writes straight into the caller's key with no transaction of its own, so when it throws, the
// values set so far remain unless the caller undoes them.
void ReadMacroSetKeyTree(plat::Archive& ar, plat::HKEY key)
{
    ReadKeyTree(ar, key, 0);
}

void WriteMacroSet(plat::Archive& ar, const CMacroSetNodes& nodes)
{
    // The writing recurses as deep as the folders go; refusing first keeps a
    // tree grown elsewhere from overflowing the stack.
    const std::string unreadable = Unreadable(nodes);
    if (!unreadable.empty())
        throw plat::ArchiveException(plat::ArchiveException::badSchema,
                                     "the macro set cannot be saved: " + unreadable);
    // The check above comes before this first output, so a refused set adds nothing to the
    // archive.
    ar << kMagic << kVersion << static_cast<uint32_t>(nodes.size());
    for (const auto& node : nodes)
        WriteNode(ar, *node);
}

// Accepts versions 1 to 3 and passes the number down, so that each record is read in the form it
// was stored in.
void ReadMacroSet(plat::Archive& ar, CMacroSetNodes& nodes)
{
    uint32_t magic = 0, version = 0;
    ar >> magic >> version;
    if (magic != kMagic)
        Damaged("not a macro set");
    if (version < 1 || version > kVersion)
        Damaged("unknown version");
    ReadState state;
    state.version = version;
    const uint32_t count = ReadCount(ar, kMaxNodes, "items");
    // Items collect in a local list that replaces the caller's nodes only after the last one is
    // read; an exception before that leaves nodes as it was.
    CMacroSetNodes read;
    for (uint32_t i = 0; i < count; ++i)
        read.push_back(ReadNode(ar, nullptr, 0, state));
    nodes = std::move(read);
}

// The check runs before the file is touched and gives the plain reason through error, which may be
// null. WriteMacroSet checks again for those who call it directly.
bool SaveMacroSet(const std::string& path, const CMacroSetNodes& nodes, std::string* error)
{
    const std::string unreadable = Unreadable(nodes);
    if (!unreadable.empty()) {
        if (error)
            *error = unreadable;
        return false;
    }
    return plat::SaveArchiveFile(
        path, [&nodes](plat::Archive& ar) { WriteMacroSet(ar, nodes); }, error);
}

// Returns false with the reason if the file cannot be opened or its reading throws a
// std::exception; error may be null.
bool LoadMacroSet(const std::string& path, CMacroSetNodes& nodes, std::string* error)
{
    plat::File file;
    if (!file.Open(path, plat::File::modeRead | plat::File::shareDenyWrite)) {
        if (error)
            *error = "cannot open " + path;
        return false;
    }
    try {
        plat::Archive ar(file, plat::Archive::load, 4096);
        ReadMacroSet(ar, nodes);
        // Closing inside the try block means a failure at this point is also reported as a failed
        // load.
        ar.Close();
    } catch (const std::exception& e) {
        if (error)
            *error = e.what();
        return false;
    }
    return true;
}
