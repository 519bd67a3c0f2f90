#pragma once
// A formula palette: a formula and a table of value thresholds, colours and
// class labels that colour an image by the formula's value; stored as ".fpp"
// and its scale exchanged as CSV text.
#include "processing/Formula.h"

#include <cstdint>
#include <string>
#include <vector>

namespace plat {
class Archive;
}
struct TCalibrationKey;

class CFormulaPalette {
public:
    enum { kMaxEntries = 256, kKeyColourCount = 128, kKeyIndexCount = 40 };
    enum { ScaleLinear = 0, ScaleLog10 = 1, ScaleLogE = 2, ScaleClassification = 3 };

    CFormulaPalette() { Reset(); }
    CFormulaPalette(const CFormulaPalette& other) = default;
    CFormulaPalette& operator=(const CFormulaPalette& other) = default;
    virtual ~CFormulaPalette() = default;

    void Reset();
    void SetDefault();
    bool Rebuild();
    bool LookUpColour(double value, int32_t* index, uint32_t* colour) const;
    std::string GetClassificationLabel(double value) const;
    std::string GetValueFormat() const;
    std::string FormatValue(double value) const;
    // The key of an image that carries a calibration key (".cpt") instead of a
    // palette; dataFormat and imageType are the image definition's codes.
    bool BuildFromCalibration(int dataFormat, int imageType, const TCalibrationKey* key);
    bool SetColoursFromKeyIndices(const int32_t* indices, int n, int32_t belowIndex, int32_t aboveIndex);
    static uint32_t GetKeyColour(int32_t index);

    void Serialize(plat::Archive& ar);
    bool LoadFromFile(const std::string& path);
    bool SaveToFile(const std::string& path);
    bool WriteScaleCsv(const std::string& path) const;
    bool ReadScaleCsv(const std::string& path);

    static std::string GetPresetFolder(const std::string& baseFolder, bool create, bool* exists = nullptr)
    {
        return CFormula::GetPresetFolder(baseFolder, create, exists);
    }
    static std::string GetInstalledPresetFolder(const std::string& path)
    {
        return CFormula::GetInstalledPresetFolder(path);
    }
    static std::string GetPresetPath(const std::string& name, const std::string& baseFolder, bool addExtension,
                                     bool create);
    bool LoadPreset(const std::string& name, const std::string& baseFolder, std::string* path = nullptr);
    bool SavePreset(const std::string& name, const std::string& baseFolder, std::string* path = nullptr);

    double Minimum = 0.0;
    int32_t Count = 0;
    std::string Name;
    CFormula Formula;
    int32_t BelowEnabled = 0;
    int32_t AboveEnabled = 0;
    int32_t Graduate = 0;
    int32_t Decimals = 0;
    std::vector<double> Values;
    std::vector<std::string> Labels;
    std::vector<uint32_t> Colours;
    uint32_t BelowColour = 0;
    uint32_t AboveColour = 0;
    int32_t Scale = -1;
    int32_t ExponentMinimum = 0;
    int32_t ExponentMaximum = 0;
    double Start = 0.0;
    double End = 0.0;
    double Maximum = 0.0;
};
