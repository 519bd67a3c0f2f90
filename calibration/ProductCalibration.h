/*
 * Declares calibrations that derive from CCalibration, the SeaWiFS one by way of
 * CBaseAVHRRCalibration, and differ in channel scaling and value formula. For the plane-based ones
 * InitialiseFromPlane comes first and RawToValue then works from the state it left. Scaling
 * members live in the brightness temperature, MERSI and FY-3 classes, which reset, copy and
 * serialize them themselves. The VIIRS, ATMS and CrIS classes and VIRR inherit that handling and
 * the value formula, and supply their own channel scaling.
 */
#pragma once
// Calibrations of planes that arrive already processed: the 8-bit scaled
// products of the IPOPP chain (brightness temperatures, reflectances, NCC
// albedo), MERSI and VIRR scaled data, generic products, the SeaWiFS channels
// and the FY-3 imager bands. Count 0 of the 8-bit products is the fill value.
#include "calibration/BaseAVHRRCalibration.h"
#include "calibration/Calibration.h"

class CIPOPPBrightnessTemperatureCalibration : public CCalibration {
public:
    static constexpr int kTypeId = 30;

    CIPOPPBrightnessTemperatureCalibration() : CIPOPPBrightnessTemperatureCalibration(kTypeId) {}
    CSettings& CopyFrom(const CSettings& other) override;
    void SetDefaults() override { Reset(true); }
    void Serialize(plat::Archive& ar) override;
    std::string GetPlaneKindName() const override { return "Brightness Temperature"; }
    bool InitialiseFromPlane(const TPlaneCharacteristics* plane) override;
    // Degrees Celsius whatever unit is asked for.
    bool RawToValue(int raw, double* value, int temperatureUnit) override;

    // Replaces all four numbers at once. RawToValue interpolates between minimum and maximum, then
    // multiplies by scale and adds offset to reach kelvin.
    void SetScaling(double minimum, double maximum, double scale, double offset);
    void Reset(bool includeBases = true);

protected:
    explicit CIPOPPBrightnessTemperatureCalibration(int typeId);
    // An empty range or a zero scale would give every count the same value, so the derived setups
    // report failure then.
    bool HasScaling() const { return m_minimum != m_maximum && m_scale != 0; }

    double m_minimum = 0, m_maximum = 0, m_scale = 0, m_offset = 0;
};

// Knows channels 14 to 20, each with its own range, scale and offset.
class CIPOPPVIIRSBrightnessTemperatureCalibration : public CIPOPPBrightnessTemperatureCalibration {
public:
    static constexpr int kTypeId = 33;
    CIPOPPVIIRSBrightnessTemperatureCalibration() : CIPOPPBrightnessTemperatureCalibration(kTypeId) {}
    bool InitialiseFromPlane(const TPlaneCharacteristics* plane) override;
};

// Knows channels 1 to 22, which share one scale and differ in range.
class CIPOPPATMSBrightnessTemperatureCalibration : public CIPOPPBrightnessTemperatureCalibration {
public:
    static constexpr int kTypeId = 34;
    CIPOPPATMSBrightnessTemperatureCalibration() : CIPOPPBrightnessTemperatureCalibration(kTypeId) {}
    bool InitialiseFromPlane(const TPlaneCharacteristics* plane) override;
};

// Knows channels 1 to 3, with ranges given directly in kelvin.
class CIPOPPCrISBrightnessTemperatureCalibration : public CIPOPPBrightnessTemperatureCalibration {
public:
    static constexpr int kTypeId = 35;
    CIPOPPCrISBrightnessTemperatureCalibration() : CIPOPPBrightnessTemperatureCalibration(kTypeId) {}
    bool InitialiseFromPlane(const TPlaneCharacteristics* plane) override;
};

// The three scaled reflectance products: no members of their own.
class CIPOPPReflectanceBase : public CCalibration {
public:
    void SetDefaults() override { Reset(true); }
    void Serialize(plat::Archive& ar) override;
    bool InitialiseFromPlane(const TPlaneCharacteristics* plane) override;

protected:
    // Has no default type id: each product passes its own kTypeId.
    explicit CIPOPPReflectanceBase(int typeId);
};

class CIPOPPCorrectedReflectanceCalibration : public CIPOPPReflectanceBase {
public:
    static constexpr int kTypeId = 31;
    CIPOPPCorrectedReflectanceCalibration() : CIPOPPReflectanceBase(kTypeId) {}
    std::string GetPlaneKindName() const override { return "Corrected Reflectance"; }
    int UnitKindFromPlaneKind() override;
    bool RawToValue(int raw, double* value, int temperatureUnit) override;
};

class CIPOPPReflectanceCalibration : public CIPOPPReflectanceBase {
public:
    static constexpr int kTypeId = 32;
    CIPOPPReflectanceCalibration() : CIPOPPReflectanceBase(kTypeId) {}
    std::string GetPlaneKindName() const override { return "Reflectance"; }
    int UnitKindFromPlaneKind() override;
    bool RawToValue(int raw, double* value, int temperatureUnit) override;
};

// Does not override UnitKindFromPlaneKind, so unlike the other two products it leaves the unit
// kind of infra-red planes to the base.
class CIPOPPNCCAlbedoCalibration : public CIPOPPReflectanceBase {
public:
    static constexpr int kTypeId = 29;
    CIPOPPNCCAlbedoCalibration() : CIPOPPReflectanceBase(kTypeId) {}
    std::string GetPlaneKindName() const override { return "NCC Albedo"; }
    bool RawToValue(int raw, double* value, int temperatureUnit) override;
};

class CMERSICalibration : public CCalibration {
public:
    static constexpr int kTypeId = 36;

    CMERSICalibration() : CMERSICalibration(kTypeId, "MERSI") {}
    CSettings& CopyFrom(const CSettings& other) override;
    void SetDefaults() override { Reset(true); }
    void Serialize(plat::Archive& ar) override;
    std::string GetPlaneKindName() const override { return std::string(); }
    int UnitKindFromPlaneKind() override;
    // A channel the instrument does not have is refused: no mapping, no values.
    bool InitialiseFromPlane(const TPlaneCharacteristics* plane) override;
    bool RawToValue(int raw, double* value, int temperatureUnit) override;
    // Yields the scaled count that RawToValue expects, not the 8-bit pixel; passing a pixel
    // straight to RawToValue gives a wrong value.
    bool PixelToRaw(int pixel, int* raw) const override;

    void Reset(bool includeBases = true);

protected:
    CMERSICalibration(int typeId, const char* instrument);
    // The scaling of a channel; false for a channel outside the instrument's.
    virtual bool SetChannelScaling(int channel);
    bool FinishScaling();

    // The count is base * m_countsPerStep + m_countOffset, and the value is (count -
    // m_valueOffset) * m_valueScale. With all four at 0, FinishScaling leaves both of its flags
    // false.
    double m_countOffset = 0, m_countsPerStep = 0, m_valueOffset = 0, m_valueScale = 0;
};

// Adds no members, so the copying, reset and archive layout of CMERSICalibration serve it
// unchanged; a new member would need its own overrides.
class CVIRRCalibration : public CMERSICalibration {
public:
    static constexpr int kTypeId = 37;
    CVIRRCalibration() : CMERSICalibration(kTypeId, "VIRR") {}
    // Accepts pixel 0, which the parent refuses.
    bool PixelToRaw(int pixel, int* raw) const override;

protected:
    bool SetChannelScaling(int channel) override;
};

class CProductCalibration : public CCalibration {
public:
    static constexpr int kTypeId = 28;
    CProductCalibration();
    void SetDefaults() override { Reset(true); }
    void Serialize(plat::Archive& ar) override;
    std::string GetPlaneKindName() const override { return "Product"; }
    bool InitialiseFromPlane(const TPlaneCharacteristics* plane) override;
    // A generic product has no conversion to a physical value, so the output is left untouched.
    bool RawToValue(int, double*, int) override { return false; }
};

class CSeaWiFSCalibration : public CBaseAVHRRCalibration {
public:
    static constexpr int kTypeId = 22;
    CSeaWiFSCalibration();
    bool AcceptsLineKind(int kind) const override { return kind == kLineSeaWiFS; }
    int GetChannelPlaneKind(int channelIndex) const override;
};

// Made by no factory: the imager bands of FY-3 products, radiance to brightness temperature.
class CFY3ImagerCalibration : public CCalibration {
public:
    // Has no kTypeId and passes -1 to the base instead.
    CFY3ImagerCalibration();
    CSettings& CopyFrom(const CSettings& other) override;
    void SetDefaults() override { Reset(true); }
    void Serialize(plat::Archive& ar) override;
    std::string GetPlaneKindName() const override;
    int UnitKindFromPlaneKind() override;
    bool InitialiseFromPlane(const TPlaneCharacteristics* plane) override;
    bool RawToValue(int raw, double* value, int temperatureUnit) override;
    bool PixelToRaw(int pixel, int* raw) const override;

    // The value scaling has to come from here as well, since InitialiseFromPlane takes only the
    // band and the wavelength from the plane.
    void SetScaling(double countOffset, double countsPerStep, double valueOffset, double valueScale);
    void Reset(bool includeBases = true);

private:
    // Below 1 means no band is chosen, and GetPlaneKindName falls back to the base's name.
    int32_t m_band = 0;
    // A temperature needs m_wavelength above 0; at its initial 0, RawToValue refuses temperature
    // planes.
    double m_countOffset = 0, m_countsPerStep = 0, m_valueOffset = 0, m_valueScale = 0, m_wavelength = 0;
    // Reset and InitialiseFromPlane assign the same two numbers, so a change has to be made in all
    // three places.
    double m_c1 = 1.191042e8, m_c2 = 14387.752;
};
