#pragma once
// The enhancement record every image document owns (curve shape, master plane
// and three plane records with settings, histograms, statistics and tables),
// its ".enh" file and the presets folder of such files. The operations over a
// record are image processing's (CEnhancementEngine).
#include <cstdint>
#include <string>

namespace plat {
class Archive;
}

struct TEnhancementPlane {
    int32_t Brightness = 0;
    int32_t Contrast = 0;
    int32_t Offset = 0;
    int32_t Negative = 0;
    uint32_t Histogram[256] = {};
    uint32_t Count = 0;
    // Stored as 32 bits; WeightedSum64 holds the true sum.
    uint32_t WeightedSum = 0;
    uint32_t StatisticsLow = 0;
    uint32_t StatisticsHigh = 0;
    double Mean = 0.0;
    double StandardDeviation = 0.0;
    int32_t Valid = 0;
    double StatisticsClip = 0.0;
    int32_t CurveTable[256] = {};
    int32_t OutputTable[256] = {};
    double LowClip = 0.0;
    double HighClip = 0.0;
    double Gamma = 1.0;
    uint64_t WeightedSum64 = 0;
};

struct TImageEnhancement {
    TImageEnhancement() { Reset(); }

    void Reset();
    void Serialize(plat::Archive& ar);
    // Loading: false when the file cannot be opened; archive and file errors
    // while reading are thrown to the caller. Saving: false when the file
    // cannot be written, and the old file is then kept whole.
    bool LoadFromFile(const std::string& path);
    bool SaveToFile(const std::string& path);
    bool LoadPreset(const std::string& name, const std::string& dataFolder, std::string* path = nullptr);
    bool SavePreset(const std::string& name, const std::string& dataFolder, std::string* path = nullptr);
    void SetStatisticsClip(double percent);

    int32_t CurveShape = 0;
    TEnhancementPlane Planes[3];
    int32_t TablesBuilt = 0;
    int32_t MasterPlane = 0;
};

// The folder of the enhancement presets, in the user's data folder and beside the program.
inline constexpr const char* kEnhancementPresetsFolder = "Enhancement presets";
// Empty when the presets folder does not exist (after creating it when asked).
std::string GetEnhancementPresetPath(const std::string& name, const std::string& dataFolder,
                                     bool withExtension, bool create);
