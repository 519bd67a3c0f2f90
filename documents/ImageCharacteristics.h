/*
 * Declares a keyed store of plane records together with the queries and text builders that read
 * it. Members taking a key address one record directly, those ending in ByChannel or ByWavelength
 * start from a property of the plane instead, and the static ones need no object at all. Public
 * fields beside the planes hold values for the image as a whole. CImageDefinition keeps one of
 * these objects as Characteristics, resets it before loading and serializes it inside its own
 * record.
 */
#pragma once
// What an image is made of: bits per pixel, calibrated/navigated/projected
// flags, palettes and one record per plane, with the shared name tables of
// band types, calibration types and colour planes.
#include "calibration/PlaneCharacteristics.h"

#include <cstdint>
#include <map>
#include <string>

namespace plat {
class Archive;
}

class CImageCharacteristics {
public:
    CImageCharacteristics() = default;
    // Declaring the copy operations suppresses the implicit move operations, so moving one of
    // these objects copies it, map included.
    CImageCharacteristics(const CImageCharacteristics& other);
    CImageCharacteristics& operator=(const CImageCharacteristics& other);
    virtual ~CImageCharacteristics() = default;

    void Reset();
    // Drops the plane records only: BitsPerPixel, the flags and CompatibilityText keep their
    // values.
    void RemoveAllPlanes() { m_planes.clear(); }
    static bool ResetPlaneRecord(TPlaneCharacteristics* record);

    // The count is no upper bound for keys, because the map may have gaps: with keys 0 and 2 it
    // returns 2, yet key 1 is absent and key 2 is valid. Test a key with PlaneExists.
    int GetPlaneCount() const { return static_cast<int>(m_planes.size()); }
    // Uses count() because operator[] would insert an empty record for a missing key.
    bool PlaneExists(int key) const { return m_planes.count(key) != 0; }
    const TPlaneCharacteristics* GetPlane(int key) const;
    TPlaneCharacteristics* GetPlane(int key);
    bool SetPlane(int key, const TPlaneCharacteristics* record);
    bool InsertPlane(const TPlaneCharacteristics* record, bool ordered);
    // Hands out the live map, not a copy: references and iterators into it die when
    // RemoveAllPlanes runs.
    const std::map<int, TPlaneCharacteristics>& GetPlanes() const { return m_planes; }

    int GetPlaneBandType(int key) const;
    int GetPlaneCalibrationType(int key) const;
    int GetPlaneChannel(int key) const;
    double GetPlaneWavelength(int key) const;
    std::string GetPlaneName(int key) const;
    std::string GetPlaneBandTypeName(int key, bool shortForm, bool capitalise) const;
    std::string GetPlaneCalibrationTypeName(int key, bool shortForm, bool capitalise) const;
    std::string GetPlaneUnitName(int key, bool shortForm, bool capitalise) const;
    std::string GetPlaneChannelName(int key, bool noPrefix, bool capitalise) const;
    // Takes the record itself, so it also works for one that is not stored in a map.
    static std::string GetChannelNameOfRecord(const TPlaneCharacteristics* record, bool noPrefix, bool capitalise);
    std::string GetPlaneWavelengthText(int key) const;
    static std::string GetWavelengthTextOfRecord(const TPlaneCharacteristics* record);
    std::string GetPlaneDescription(int key) const;

    // The out argument is optional: left at null, the call is a plain existence test, which is how
    // HasChannel and HasWavelength use it.
    bool FindPlaneByChannel(int channel, TPlaneCharacteristics* out = nullptr) const;
    bool FindPlaneByName(const std::string& name, TPlaneCharacteristics* out = nullptr) const;
    bool FindPlaneByWavelength(double wavelength, TPlaneCharacteristics* out = nullptr) const;
    bool HasChannel(int channel) const { return FindPlaneByChannel(channel); }
    bool HasWavelength(double wavelength) const { return FindPlaneByWavelength(wavelength); }
    int GetPlaneIndexByChannel(int channel) const;
    int GetPlaneIndexByName(const std::string& name) const;
    int GetPlaneIndexByWavelength(double wavelength) const;

    int GetBandTypeByChannel(int channel) const;
    int GetCalibrationTypeByChannel(int channel) const;
    double GetWavelengthByChannel(int channel) const;
    std::string GetBandTypeNameByChannel(int channel, bool shortForm, bool capitalise) const;
    std::string GetCalibrationTypeNameByChannel(int channel, bool shortForm, bool capitalise) const;
    std::string GetUnitNameByChannel(int channel, bool shortForm, bool capitalise) const;
    std::string GetWavelengthTextByChannel(int channel) const;
    int GetBandTypeByWavelength(double wavelength) const;
    int GetCalibrationTypeByWavelength(double wavelength) const;
    int GetChannelByWavelength(double wavelength) const;
    std::string GetBandTypeNameByWavelength(double wavelength, bool shortForm, bool capitalise) const;
    std::string GetCalibrationTypeNameByWavelength(double wavelength, bool shortForm, bool capitalise) const;
    std::string GetUnitNameByWavelength(double wavelength, bool shortForm, bool capitalise) const;

    static std::string GetCalibrationTypeName(int code, bool shortForm, bool capitalise);
    static std::string GetCalibrationUnitName(int code, bool shortForm, bool capitalise);
    static std::string GetColourPlaneName(int index, bool capitalise);

    bool CheckCompatibility(const CImageCharacteristics* required);
    std::string GetCompatibilityText() const { return CompatibilityText; }
    std::string DescribePlanes(bool capitalise) const;

    void Serialize(plat::Archive& ar);
    bool LoadFromFile(const std::string& path);
    bool SaveToFile(const std::string& path);

    int32_t BitsPerPixel = 0;
    int32_t Calibrated = 0;
    int32_t Navigated = 0;
    int32_t Projected = 0;
    // Any nonzero value makes CImageDefinition::GetImageTypeName append ", with palette".
    int32_t HasFormulaPalette = 0;
    int32_t HasColourTable = 0;
    int32_t ExtraFlag1 = 0;
    int32_t ExtraFlag2 = 0;
    std::string CompatibilityText;

private:
    // The first plane found, or null; the search rules of the FindPlaneBy... operations.
    const TPlaneCharacteristics* PlaneWithChannel(int channel) const;
    const TPlaneCharacteristics* PlaneWithName(const std::string& name) const;
    const TPlaneCharacteristics* PlaneWithWavelength(double wavelength) const;

    // Each key occurs once, and iteration runs in ascending key order whatever the order of
    // insertion.
    std::map<int, TPlaneCharacteristics> m_planes;
};
