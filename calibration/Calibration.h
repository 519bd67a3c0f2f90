#pragma once
// One image plane's calibration: raw counts to physical values, display pixels
// back to raw counts, and value formatting with units. Stored as a type id
// followed by the class's own fields; CreateCalibration recreates the class.
#include "core/DateTime.h"
#include "core/Settings.h"

#include <cstdint>
#include <memory>
#include <string>

namespace plat {
class Archive;
class Stream;
} // namespace plat

class CEditorList;
class CRawDataSource;
class CReceivedDataItem;
struct TEnhancedCalibration;
struct TPlaneCharacteristics;

// Plane kinds.
enum : int {
    kPlaneNone = -1,
    kPlaneVisible = 0,
    kPlaneInfrared = 1,
    kPlaneNearInfrared = 2,
    kPlaneWaterVapour = 3,
    kPlaneClassification = 4,
    kPlaneChart = 5,
    kPlaneProduct = 6,
};

// Unit kinds (the calibration types of the image characteristics).
enum : int {
    kUnitNone = -1,
    kUnitAlbedo = 1,
    kUnitTemperature = 2,
    kUnitClassification = 3,
    kUnitReflectance = 4,
    kUnitProduct = 5,
};

// Temperature units of the conversions.
enum : int { kCelsius = 0, kFahrenheit = 1, kKelvin = 2 };

// Radiation constants of the Planck function in wave-number form.
inline constexpr double kPlanckC1 = 1.191042e-5; // mW/(m2 sr cm-4)
inline constexpr double kPlanckC2 = 1.4387752;   // cm K

class CCalibration : public CSettings {
public:
    static constexpr int kTypeId = 0;

    CCalibration();
    CCalibration(const CCalibration&) = delete;
    ~CCalibration() override = default;

    CSettings& CopyFrom(const CSettings& other) override;
    void SetDefaults() override { Reset(true); }
    void Serialize(plat::Archive& ar) override;

    virtual bool ApplyEnhancedCalibration(int satelliteNumber, const TEnhancedCalibration* record);
    virtual bool FillEnhancedCalibration(TEnhancedCalibration* record) const;
    virtual bool WriteEnhancedCalibrationFile(plat::Stream* file, const std::string& satelliteName,
                                              const TEnhancedCalibration* record) const;
    virtual int GetChannelNumber() const { return 0; }
    virtual std::string GetChannelName() const { return std::string(); }
    virtual double GetWavelength() const { return 0.0; }
    virtual std::string GetPlaneKindName() const;
    // Each resets the shared members first. From a plane: its calibration type
    // is the unit kind. From a raw file: the plane kind, stored bits and
    // inversion of its channel. From a received file: the plane kind of the
    // catalogue entry, the bits and inversion of the file.
    virtual bool InitialiseFromPlane(const TPlaneCharacteristics* plane);
    virtual bool InitialiseFromSource(CRawDataSource* source);
    virtual bool InitialiseFromFile(const CReceivedDataItem* item, CRawDataSource* source,
                                    const std::string& folder);
    // The pixel mapping of a plane whose kind, stored bits and inversion are
    // known (the shared part of the initialisations from a source or a file).
    virtual bool InitialiseMapping(int planeKind, int rawBits, bool inverted);
    virtual int PlaneKindFromUnitKind();
    virtual int UnitKindFromPlaneKind();
    virtual bool RawToRadiance(int raw, double* radiance) const;
    virtual bool CalibrateWithGeometry(int raw, double latitude, double longitude, CTime time, double* value,
                                       int temperatureUnit);
    virtual bool CalibratePixel(int raw, double sunZenith, double* value, int temperatureUnit);
    // Whether CalibratePixel is RawToValue followed by NormaliseForSunZenith, so that a caller may
    // keep each count's value in a table and only normalise per pixel. A calibration whose
    // CalibratePixel works otherwise answers false.
    virtual bool CalibratesCountThenSun() const { return true; }
    virtual bool RawToValue(int raw, double* value, int temperatureUnit);
    // The values of a run of counts in one call (a scan line at a time rather than a sample at a
    // time): each value as RawToValue gives it, NaN where it gives none. Answers how many counts
    // have a value.
    virtual int RawToValues(const uint16_t* raw, int count, double* values, int temperatureUnit);
    virtual bool PixelToRaw(int pixel, int* raw) const;
    virtual std::string GetCoefficientsText() const { return std::string(); }
    // False when the coefficients its values need are missing (all zero, as an unfilled entry
    // of the satellite settings holds them): its values would be no values, or made-up ones.
    virtual bool HasCoefficients() const { return true; }
    virtual bool IsEditable() const { return false; }
    virtual bool FillEditorList(CEditorList* /*list*/) const { return false; }
    virtual bool ReadEditorList(const CEditorList* /*list*/) { return true; }
    virtual bool SetPRTCoefficients(const float* coefficients);

    bool NormaliseForSunZenith(double* value, double sunZenith) const;
    bool PixelToValue(int pixel, double* value, int temperatureUnit);
    std::string GetValueFormat() const;
    std::string GetUnitsText(int temperatureUnit) const;
    bool FormatValue(double value, std::string* text, const std::string& format, int temperatureUnit) const;
    bool FormatRaw(int raw, std::string* text, const std::string& format, int temperatureUnit);
    bool FormatPixel(int pixel, std::string* text, const std::string& format, int temperatureUnit);
    bool FormatCalibratedPixel(int raw, double sunZenith, std::string* text, const std::string& format,
                               int temperatureUnit);
    bool FormatWithGeometry(int raw, double latitude, double longitude, CTime time, std::string* text,
                            const std::string& format, int temperatureUnit);

    int GetPlaneKind() const { return m_planeKind; }
    int GetUnitKind() const { return m_unitKind; }
    int GetRawBits() const { return m_rawBits; }
    int GetTypeId() const { return m_typeId; }
    const std::string& GetInstrumentName() const { return m_instrumentName; }
    std::string GetTypeIdName() const;
    bool IsCalibrated() const { return m_calibrated; }
    bool IsMappingValid() const { return m_mappingValid; }
    bool GetNormaliseForSun() const { return m_normaliseForSun; }

    void SetPlaneKind(int kind) { m_planeKind = kind; }
    void SetUnitKind(int kind) { m_unitKind = kind; }
    void SetPixelMapping(int offset, int scale, int rawBits, bool inverted);
    void SetValueFormat(const std::string& format) { m_valueFormat = format; }
    void SetUnitsText(const std::string& text) { m_unitsText = text; }

    CCalibration& operator=(const CCalibration& other)
    {
        CopyFrom(other);
        return *this;
    }

    void Reset(bool includeBases = true);

protected:
    explicit CCalibration(int typeId);

    int m_planeKind = kPlaneNone;
    int m_pixelOffset = 0;
    int m_pixelScale = 1;
    int m_rawBits = 0;
    bool m_inverted = false;
    bool m_mappingValid = false;
    bool m_calibrated = false;
    int m_unitKind = kUnitNone;
    std::string m_valueFormat;
    std::string m_unitsText;
    // Identity of the class: survives copies and resets.
    int m_typeId = kTypeId;
    std::string m_instrumentName = "(none)";
    bool m_normaliseForSun = true;
};

// The factory: a new default object of the class of a type id, or null.
std::unique_ptr<CCalibration> CreateCalibration(int typeId);
// Reads a type id and the object's fields; null when the archive stores, the
// type id names no class, or the fields cannot be read.
std::unique_ptr<CCalibration> CreateCalibrationFromArchive(plat::Archive& ar);
std::unique_ptr<CCalibration> CreateCalibrationLike(const CCalibration* calibration);
// A copy: a new object of the same class that copies the given one.
std::unique_ptr<CCalibration> DuplicateCalibration(const CCalibration* calibration);
std::string GetCalibrationTypeIdName(int typeId);
