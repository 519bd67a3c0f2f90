#pragma once
// Counts of one FCI channel plane to reflectance in percent (visible and near
// infra-red) or brightness temperature (infra-red and water vapour) through
// the channel's radiance, on one or two radiance lines. The coefficients come
// by assignment or from a stored calibration, never from a file.
#include "calibration/Calibration.h"

class CMTGFCICalibration : public CCalibration {
public:
    static constexpr int kTypeId = 38;

    CMTGFCICalibration();
    CMTGFCICalibration(const CMTGFCICalibration& other) : CMTGFCICalibration() { CopyFrom(other); }
    ~CMTGFCICalibration() override = default;

    CSettings& CopyFrom(const CSettings& other) override;
    void SetDefaults() override;
    void Serialize(plat::Archive& ar) override;
    std::string GetPlaneKindName() const override;
    bool InitialiseFromSource(CRawDataSource* source) override;
    bool InitialiseFromFile(const CReceivedDataItem* item, CRawDataSource* source,
                            const std::string& folder) override;
    bool RawToRadiance(int raw, double* radiance) const override;
    bool CalibratePixel(int raw, double sunZenith, double* value, int temperatureUnit) override;
    // The reflectance comes from the radiance and the zenith at once.
    bool CalibratesCountThenSun() const override { return false; }
    bool RawToValue(int raw, double* value, int temperatureUnit) override;

    struct Coefficients {
        std::string channel;
        float a1 = 0, b1 = 0;
        int32_t twoLines = 0;
        int32_t knee = 0;
        float a2 = 0, b2 = 0;
        float reserved = 0;
        float d = 0; // earth-sun distance, AU
        float E = 0; // solar irradiance
        float A = 0, B = 0;
        float C1 = 0, C2 = 0;
        float nu = 0; // central wavenumber
    };
    const Coefficients& GetCoefficients() const { return m_c; }
    // Sets the coefficients and marks the calibration as holding calibrated values.
    void SetCoefficients(const Coefficients& c);
    // Why the last conversion gave no value, empty when it gave one.
    const std::string& GetRefusal() const { return m_refusal; }

private:
    void ResetOwn();

    Coefficients m_c;
    std::string m_refusal;
};
