#pragma once
// The operations over an enhancement record: histograms and statistics of an
// image, the curve and output tables, and applying them to tiled images and
// bitmaps.
#include "documents/ImageEnhancement.h"

#include <string>

class CTiledImage;
namespace plat {
class Dib;
struct DibRect;
class IProgressNotification;
} // namespace plat

// The user's presets folder inside the data folder, created when asked;
// empty when it does not exist afterwards.
std::string GetEnhancementPresetsFolder(const std::string& dataFolder, bool create, bool* exists = nullptr);
// The factory presets delivered in "Zelk" beside the program (the current
// folder without a program path); empty when that folder is missing.
std::string GetInstalledEnhancementPresetsFolder(const std::string& programPath);

class CEnhancementEngine {
public:
    // The part of an image its histograms count: all of it, but for an APT
    // image (data format 4) the 100 columns at each side are left out.
    static plat::DibRect GetHistogramRect(int width, int height, int dataFormat);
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
