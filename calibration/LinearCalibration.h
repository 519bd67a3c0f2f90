/*
 * Declares a calibration that keeps six doubles, taken together by SetCoefficients and read back
 * through one getter each, and overrides the conversion, registry, archive and copy hooks of
 * CCalibration. SetDefaults goes through Reset with the bases included.
 */
#pragma once
// Radiance linear in the count; albedo through a solar irradiance, brightness
// temperature through the inverse Planck function with a band correction.
#include "calibration/Calibration.h"

class CLinearCalibration : public CCalibration {
public:
    static constexpr int kTypeId = 1;

    CLinearCalibration() : CLinearCalibration(kTypeId) {}
    ~CLinearCalibration() override = default;

    CSettings& CopyFrom(const CSettings& other) override;
    void SetDefaults() override { Reset(true); }
    bool ReadRegistry(HKEY root, const std::string& keyPath, bool reset = true,
                      HKEY openKey = nullptr) override;
    bool WriteRegistry(HKEY root, const std::string& keyPath, HKEY openKey = nullptr) override;
    void Serialize(plat::Archive& ar) override;
    bool RawToRadiance(int raw, double* radiance) const override;
    bool RawToValue(int raw, double* value, int temperatureUnit) override;
    std::string GetCoefficientsText() const override;

    // Six adjacent doubles: the compiler will not notice two swapped arguments, so callers must
    // keep to this order.
    void SetCoefficients(double solarIrradiance, double centralWavenumber, double a, double b, double slope,
                         double offset);
    double GetSolarIrradiance() const { return m_solarIrradiance; }
    double GetCentralWavenumber() const { return m_centralWavenumber; }
    double GetA() const { return m_a; }
    double GetB() const { return m_b; }
    double GetSlope() const { return m_slope; }
    double GetOffset() const { return m_offset; }

    void Reset(bool includeBases = true);

protected:
    // For derived classes, which hand in their own type id; the public constructor delegates here
    // with kTypeId.
    explicit CLinearCalibration(int typeId) : CCalibration(typeId) {}

    // All six start at 0, so a new object holds no usable coefficients.
    double m_solarIrradiance = 0;
    double m_centralWavenumber = 0;
    double m_a = 0;
    double m_b = 0;
    double m_slope = 0;
    double m_offset = 0;
};
