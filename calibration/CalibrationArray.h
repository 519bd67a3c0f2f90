#pragma once
// The calibrations of one image or one satellite, by plane number (from 0),
// with the ".calib" array file and the import of enhanced calibration files.
#include "calibration/Calibration.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

// The message of channels whose calibration has no coefficients, naming them ("4" or "3B, 4
// and 5"): their calibrated planes are left out. Empty for no channels.
std::string DescribeChannelsWithoutCoefficients(const std::vector<std::string>& channels);

class CCalibrationArray : public CSettings {
public:
    CCalibrationArray() = default;
    CCalibrationArray(const CCalibrationArray& other) : CSettings() { CopyFrom(other); }
    ~CCalibrationArray() override { RemoveAll(); }

    CSettings& CopyFrom(const CSettings& other) override;
    void SetDefaults() override { Reset(true); }
    bool ReadRegistry(HKEY root, const std::string& keyPath, bool reset = true,
                      HKEY openKey = nullptr) override;
    bool WriteRegistry(HKEY root, const std::string& keyPath, HKEY openKey = nullptr) override;
    void Serialize(plat::Archive& ar) override;
    bool LoadFromFile(const std::string& path) override;
    bool SaveToFile(const std::string& path) override;
    virtual void RemoveAll();
    virtual bool RawToRadiance(int plane, int raw, double* radiance) const;

    CCalibration* Lookup(int plane) const;
    // Takes the calibration (which may be null), deleting the one it replaces.
    void SetAt(int plane, std::unique_ptr<CCalibration> calibration);
    int GetCount() const { return static_cast<int>(m_calibrations.size()); }
    const std::map<int, std::unique_ptr<CCalibration>>& GetCalibrations() const { return m_calibrations; }

    int GetPlaneKind(int plane) const;
    int GetUnitKind(int plane) const;
    std::string GetValueFormat(int plane) const;
    std::string GetUnitsText(int plane, int temperatureUnit) const;
    int GetChannelNumber(int plane) const;
    std::string GetDescription(int plane) const;
    double GetWavelength(int plane) const;
    // Plane -1 asks whether any plane is calibrated.
    bool HasCalibratedValues(int plane) const;
    // The plane has a calibration with the coefficients its values need.
    bool HasUsableCalibration(int plane) const;
    bool PixelToRaw(int plane, int pixel, int* raw) const;
    bool PixelToValue(int plane, int pixel, double* value, int temperatureUnit) const;
    bool RawToValue(int plane, int raw, double* value, int temperatureUnit) const;
    // A run of counts of one plane: NaN where a count has no value (or the plane no calibration);
    // answers how many have one.
    int RawToValues(int plane, const uint16_t* raw, int count, double* values, int temperatureUnit) const;
    bool Calibrate(int plane, int raw, double sunZenith, double* value, int temperatureUnit) const;
    bool CalibrateWithGeometry(int plane, int raw, double latitude, double longitude, CTime time,
                               double* value, int temperatureUnit) const;
    bool NormaliseForSunZenith(int plane, double* value, double sunZenith) const;
    bool FormatRaw(int plane, int raw, std::string* text, const std::string& format,
                   int temperatureUnit) const;
    bool FormatPixel(int plane, int pixel, std::string* text, const std::string& format,
                     int temperatureUnit) const;
    bool FormatCalibratedPixel(int plane, int raw, double sunZenith, std::string* text,
                               const std::string& format, int temperatureUnit) const;
    bool FormatWithGeometry(int plane, int raw, double latitude, double longitude, CTime time,
                            std::string* text, const std::string& format, int temperatureUnit) const;
    std::string GetReportText() const { return m_reportText; }

    // A ".calib" array file or an ".ecf" enhanced calibration file into the
    // planes of this array; the report text tells which planes took the data.
    bool ImportFile(const std::string& path);
    // Fills an enhanced calibration record from every plane and writes it as
    // text into the file, or copies it into record when no file is given.
    bool ExportEnhancedCalibration(plat::Stream* file, const std::string& satelliteName,
                                   TEnhancedCalibration* record) const;
    std::string GetPlaneListText() const;

    CCalibrationArray& operator=(const CCalibrationArray& other)
    {
        CopyFrom(other);
        return *this;
    }

    void Reset(bool includeBases = true);

private:
    std::map<int, std::unique_ptr<CCalibration>> m_calibrations;
    std::map<int, int> m_planeFlags;
    bool m_anyFlagged = false;
    std::string m_reportText;
};
