#pragma once
// The enhancement record of an image document (curve shape, master plane and
// three plane records with settings, histograms, statistics and tables), its
// ".enh" file, and the engine operations over such a record.
#include <cstdint>
#include <string>

class CTiledImage;
namespace plat {
class Archive;
class Dib;
class IProgressNotification;
} // namespace plat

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

// The smallest gamma the enhance dialog offers.
constexpr double kMinimumGamma = 0.01;

class CEnhancementEngine {
public:
    static bool ComputeHistograms(TImageEnhancement& e, CTiledImage* image, int dataFormat,
                                  plat::IProgressNotification* progress = nullptr);
    static bool ComputeBitmapHistograms(TImageEnhancement& e, const plat::Dib* bitmap, int dataFormat,
                                        plat::IProgressNotification* progress = nullptr);
    static bool ComputeStatistics(TImageEnhancement& e, int planeCount);
    static int GetLowLimit(const TImageEnhancement& e, int plane);
    static int GetHighLimit(const TImageEnhancement& e, int plane);
    static bool BuildCurveTable(TImageEnhancement& e, int plane);
    static bool BuildOutputTable(TImageEnhancement& e, int plane);
    static bool BuildOutputTables(TImageEnhancement& e);
    static bool BuildLookUpTables(TImageEnhancement& e);
    static bool CopyOutputTable(TImageEnhancement& e, int from, int to);
    static bool CopyStatistics(TImageEnhancement& e, const TImageEnhancement* other);
    static std::string GetCurveName(int shape);
    static bool ApplyToTiledImage(const TImageEnhancement& e, CTiledImage* source, CTiledImage* target, int mode,
                                  plat::IProgressNotification* progress = nullptr);
    static bool ApplyToBitmap(const TImageEnhancement& e, plat::Dib* source, plat::Dib* target, int mode,
                              plat::IProgressNotification* progress = nullptr);
    static bool AutoEnhanceTiledImage(TImageEnhancement& e, int shape, CTiledImage* source, CTiledImage* target,
                                      int dataFormat, plat::IProgressNotification* progress = nullptr);
    static bool AutoEnhanceBitmap(TImageEnhancement& e, int shape, plat::Dib* source, plat::Dib* target,
                                  int dataFormat, plat::IProgressNotification* progress = nullptr);
    static double GaussianDensity(double x, double mean, double deviation);
};

std::string GetEnhancementPresetsFolder(const std::string& dataFolder, bool create, bool* success = nullptr);
std::string GetEnhancementPresetPath(const std::string& name, const std::string& dataFolder, bool withExtension,
                                     bool create);
std::string GetInstalledEnhancementPresetsFolder(const std::string& programPath);
