/*
 * Reads, writes and resets an image's enhancement record, and maps preset names to ".enh" files.
 * One Serialize routine serves both directions, branching on ar.IsStoring(), so the order of
 * writes and the order of reads have to stay identical. Older files are read through version
 * numbers held at record, plane, statistics and table level. Presets run through RunPreset, which
 * checks the name, builds the path and then calls the plain file methods.
 */
#include "documents/ImageEnhancement.h"

#include "core/Path.h"
#include "documents/ArchiveFile.h"
#include "platform/base/Archive.h"
#include "platform/base/FileReplacement.h"
#include "platform/base/FileSystem.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <iterator>

namespace {

// Each version covers its own block. A field added to a block needs a higher number here and a
// read that depends on it, as Gamma is read only from plane version 4 on; otherwise older files
// would be read out of step.
constexpr int32_t kFileVersion = 6;
constexpr int32_t kPlaneVersion = 4;
constexpr int32_t kStatisticsVersion = 3;
constexpr int32_t kTableVersion = 1;
constexpr uint32_t kSaturated32 = 0xFFFFFFFFu;

// Writing takes the sum from WeightedSum64 and leaves the 32-bit field alone. Reading fills
// WeightedSum first and derives WeightedSum64 from it at the end.
void SerializePlane(plat::Archive& ar, TEnhancementPlane& p)
{
    if (ar.IsStoring()) {
        ar << kPlaneVersion << p.Brightness << p.Contrast << p.Offset << p.Negative << p.LowClip << p.HighClip
           << p.Gamma << kStatisticsVersion;
        for (uint32_t bin : p.Histogram)
            ar << bin;
        // A sum beyond 32 bits is stored as the largest value, never wrapped.
        const uint32_t weighted = p.WeightedSum64 > kSaturated32 ? kSaturated32 : uint32_t(p.WeightedSum64);
        ar << p.Count << weighted << p.StatisticsLow << p.StatisticsHigh << p.Mean << p.StandardDeviation
           << p.Valid << p.StatisticsClip << kTableVersion;
        for (int32_t v : p.CurveTable)
            ar << v;
        for (int32_t v : p.OutputTable)
            ar << v;
        return;
    }
    int32_t planeVersion = 0, statisticsVersion = 0, tableVersion = 0;
    ar >> planeVersion >> p.Brightness >> p.Contrast >> p.Offset >> p.Negative;
    // Fields that an older plane lacks get neutral values first, so nothing from the record's
    // previous content survives a load.
    p.LowClip = p.HighClip = 0.0;
    p.Gamma = 1.0;
    if (planeVersion >= 3)
        ar >> p.LowClip >> p.HighClip;
    if (planeVersion >= 4)
        ar >> p.Gamma;
    ar >> statisticsVersion;
    for (uint32_t& bin : p.Histogram)
        ar >> bin;
    ar >> p.Count >> p.WeightedSum >> p.StatisticsLow >> p.StatisticsHigh >> p.Mean >> p.StandardDeviation;
    // Before statistics version 2 there was no flag in the stream; a nonzero upper statistic then
    // stands for valid statistics.
    if (statisticsVersion >= 2)
        ar >> p.Valid;
    else
        p.Valid = p.StatisticsHigh != 0;
    p.StatisticsClip = 0.0;
    if (statisticsVersion >= 3)
        ar >> p.StatisticsClip;
    // The table version selects nothing, but it has to be consumed to reach the tables.
    ar >> tableVersion;
    for (int32_t& v : p.CurveTable)
        ar >> v;
    for (int32_t& v : p.OutputTable)
        ar >> v;
    // Tables from a file are applied as they stand: keep every entry a level.
    for (int i = 0; i < 256; ++i) {
        p.CurveTable[i] = std::clamp(p.CurveTable[i], 0, 255);
        p.OutputTable[i] = std::clamp(p.OutputTable[i], 0, 255);
    }
    p.WeightedSum64 = p.WeightedSum;
    // The largest 32-bit value marks a sum that did not fit, so it is rebuilt from the histogram.
    // For example, 20,000,000 counts at level 255 make 5,100,000,000, which is stored as
    // 4,294,967,295 and comes back in full here.
    if (p.WeightedSum == kSaturated32) {
        uint64_t sum = 0;
        for (int level = 0; level < 256; ++level)
            sum += uint64_t(level) * p.Histogram[level];
        p.WeightedSum64 = sum;
    }
}

} // namespace

void TImageEnhancement::Reset()
{
    CurveShape = 0;
    for (auto& p : Planes) {
        p.Brightness = p.Contrast = p.Offset = p.Negative = 0;
        p.LowClip = p.HighClip = 0.0;
        p.Count = p.WeightedSum = p.StatisticsLow = p.StatisticsHigh = 0;
        p.WeightedSum64 = 0;
        p.Mean = p.StandardDeviation = 0.0;
        p.Valid = 0;
        p.StatisticsClip = 0.0;
        p.Gamma = 1.0;
        std::fill(std::begin(p.CurveTable), std::end(p.CurveTable), 0);
        std::fill(std::begin(p.OutputTable), std::end(p.OutputTable), 0);
    }
    // Goes with the zeroed tables above: they hold no usable curve until they are built again.
    TablesBuilt = 0;
    MasterPlane = 0;
}

void TImageEnhancement::Serialize(plat::Archive& ar)
{
    if (ar.IsStoring()) {
        ar << kFileVersion << CurveShape;
        for (auto& p : Planes)
            SerializePlane(ar, p);
        ar << TablesBuilt << MasterPlane;
        return;
    }
    int32_t version = 0;
    ar >> version >> CurveShape;
    for (auto& p : Planes)
        SerializePlane(ar, p);
    ar >> TablesBuilt;
    // Files before version 5 carry no master plane and get -1, which differs from the 0 that Reset
    // sets.
    MasterPlane = -1;
    if (version >= 5)
        ar >> MasterPlane;
}

bool TImageEnhancement::LoadFromFile(const std::string& path)
{
    return LoadArchiveFile(path, [this](plat::Archive& ar) { Serialize(ar); });
}

bool TImageEnhancement::SaveToFile(const std::string& path)
{
    return plat::SaveArchiveFile(path, [this](plat::Archive& ar) { Serialize(ar); });
}

namespace {

// A preset name is typed by the user: it names a file in the presets folder
// and never one elsewhere, and without that folder there is no preset.
bool RunPreset(const std::string& name, const std::string& dataFolder, std::string* path,
               const std::function<bool(const std::string&)>& action)
{
    if (!IsPresetFileName(name))
        return false;
    try {
        const std::string p = GetEnhancementPresetPath(name, dataFolder, true, true);
        if (p.empty())
            return false;
        // Handed out before the action runs, so the caller knows the path even when loading or
        // saving then fails.
        if (path)
            *path = p;
        return action(p);
    } catch (const std::exception&) {
        // Archive errors that LoadFromFile lets through end here, so the preset methods report
        // them as false.
        return false;
    }
}

} // namespace

bool TImageEnhancement::LoadPreset(const std::string& name, const std::string& dataFolder, std::string* path)
{
    return RunPreset(name, dataFolder, path, [this](const std::string& p) { return LoadFromFile(p); });
}

bool TImageEnhancement::SavePreset(const std::string& name, const std::string& dataFolder, std::string* path)
{
    return RunPreset(name, dataFolder, path, [this](const std::string& p) { return SaveToFile(p); });
}

// Only records the percentage in the planes; statistics already computed keep their values.
void TImageEnhancement::SetStatisticsClip(double percent)
{
    for (auto& p : Planes)
        p.StatisticsClip = percent;
}

// Joins folder, name and extension: folder F and name "soft" give "F/soft.enh". The name is used
// as it stands, which is why RunPreset checks it beforehand. An empty result means that there is
// no folder.
std::string GetEnhancementPresetPath(const std::string& name, const std::string& dataFolder, bool withExtension,
                                     bool create)
{
    // Without the folder the name alone would be a file at the root.
    const std::string folder = GetUserPresetFolder(dataFolder, kEnhancementPresetsFolder, create, nullptr);
    if (folder.empty())
        return folder;
    std::string path = folder + "/" + name;
    if (withExtension)
        path += ".enh";
    return path;
}
