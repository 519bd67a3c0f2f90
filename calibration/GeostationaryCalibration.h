#pragma once
// Calibrations of the geostationary imagers this subsystem owns: SEVIRI, the
// GOES imager of the GVAR stream and the GOES-R Advanced Baseline Imager.
#include "calibration/LinearCalibration.h"
#include "calibration/TabularCalibration.h"

#include <cstdint>
#include <memory>
#include <string>

// Registers the maker of a calibration class that lives in a subsystem above
// this one (the xRIT mission calibrations); the factory answers it for that id.
using CalibrationMaker = std::unique_ptr<CCalibration> (*)();
void RegisterCalibrationMaker(int typeId, CalibrationMaker maker);
std::unique_ptr<CCalibration> MakeRegisteredCalibration(int typeId);

// What the SEVIRI calibration takes from the prologue of a segment's image.
struct TSEVIRIPrologueCalibration {
    std::string channel;   // e.g. "IR_108"
    std::string satellite; // e.g. "MSG2"
    bool prologueLoaded = false;
    double slope[12] = {};
    double offset[12] = {};
    int64_t time = 0; // acquisition, seconds since 1970 UTC
};
// Reads it for a segment file (the geostationary subsystem installs the reader):
// the prologue is looked up in the catalogue the item belongs to, else in the
// folder; false when the segment names no channel.
using SEVIRIPrologueReader = bool (*)(CRawDataSource* source, const CReceivedDataItem* item,
                                      const std::string& folder, TSEVIRIPrologueCalibration* out);
void SetSEVIRIPrologueReader(SEVIRIPrologueReader reader);

class CSEVIRICalibration : public CLinearCalibration {
public:
    static constexpr int kTypeId = 2;
    struct Channel {
        const char* name;
        double irradiance, nu, a, b;
    };
    static const Channel kChannels[12];

    CSEVIRICalibration() : CLinearCalibration(kTypeId) { m_instrumentName = "SEVIRI"; }
    CSettings& CopyFrom(const CSettings& other) override;
    void SetDefaults() override;
    void Serialize(plat::Archive& ar) override;
    std::string GetPlaneKindName() const override;
    bool InitialiseFromSource(CRawDataSource* source) override;
    bool InitialiseFromFile(const CReceivedDataItem* item, CRawDataSource* source,
                            const std::string& folder) override;

    // -1 for a name none of the channels has (no regard to case).
    static int ChannelIndex(const std::string& name);
    // Calibrates the named channel with the prologue's slope and offset; the
    // irradiance is corrected for the sun-earth distance of the day of year
    // (0: uncorrected); msg, the number of MSG2 to MSG4, chooses that
    // instrument's infra-red band constants (others: the channel table's).
    // False (uncalibrated) for an unknown channel.
    bool CalibrateChannel(const std::string& channel, double slope, double offset, int dayOfYear,
                          int msg = 1);
    const std::string& GetChannel() const { return m_channel; }

private:
    std::string m_channel;
};

// The GOES-8 to GOES-15 imager of the GVAR stream: 10-bit counts are scaled
// radiances (R = (count - B) / M); the infra-red detectors turn them into
// brightness temperatures with their published wave number and the
// correction T = alpha + beta Teff + gamma Teff^2.
class CGVARCalibration : public CTabularCalibration {
public:
    static constexpr int kTypeId = 14;
    static constexpr double kNoValue = -999999;
    struct Coefficients {
        double M = 1, B = 0, nu = 0, alpha = 0, beta = 0, gamma = 0;
    };

    CGVARCalibration();
    CSettings& CopyFrom(const CSettings& other) override;
    void SetDefaults() override;
    void Serialize(plat::Archive& ar) override;
    bool ReadRegistry(HKEY root, const std::string& keyPath, bool reset = true,
                      HKEY openKey = nullptr) override;
    bool WriteRegistry(HKEY root, const std::string& keyPath, HKEY openKey = nullptr) override;
    std::string GetPlaneKindName() const override;
    bool InitialiseFromSource(CRawDataSource* source) override;
    bool RawToValue(int raw, double* value, int temperatureUnit) override;
    // Each count through RawToValue: the conversion is the formula, the table only its stored copy.
    int RawToValues(const uint16_t* raw, int count, double* values, int temperatureUnit) override;

    bool SetSatellite(int number);
    bool SelectChannel(int channel);
    bool UpdateCoefficients();
    // The published constants of a satellite's detector (M 1 and the rest 0 for none).
    static Coefficients LookUp(int satellite, int detector);

    int GetSatellite() const { return m_satellite; }
    int GetDetector() const { return m_detector; }
    const Coefficients& GetCoefficients() const { return m_coefficients; }

private:
    void ResetMembers();
    double Convert(int raw) const;

    int m_satellite = 0;
    int m_detector = -1;
    Coefficients m_coefficients{0, 0, 0, 0, 0, 0};
};

class CGOESABICalibration : public CCalibration {
public:
    static constexpr int kTypeId = 27;

    CGOESABICalibration() : CCalibration(kTypeId) { m_instrumentName = "Advanced Baseline Imager"; }
    CSettings& CopyFrom(const CSettings& other) override;
    void SetDefaults() override;
    void Serialize(plat::Archive& ar) override;
    std::string GetPlaneKindName() const override;
    bool InitialiseFromSource(CRawDataSource* source) override;
    bool RawToRadiance(int raw, double* radiance) const override;
    bool RawToValue(int raw, double* value, int temperatureUnit) override;

    // The coefficients as a product reader gives them; marks the calibration
    // ready when the band is one of 1 to 16.
    void SetCoefficients(int band, float kappa0, float fk1, float fk2, float bc1, float bc2, float scale,
                         float offset);
    int GetBand() const { return m_band; }

private:
    void Clear();
    float m_kappa0 = 0, m_unused1 = 0, m_unused2 = 0, m_fk1 = 0, m_fk2 = 0, m_bc1 = 0, m_bc2 = 0, m_scale = 0,
          m_offset = 0;
    uint8_t m_band = 0;
};

// The temperature of a GOES imager count for the pixel read-out of images
// without a calibration object (the count itself when not valid, -999 for none).
struct TGOESDetectorRecord {
    int channel = 0;
    double offset = 0;
    double scale = 1;
};
double GOESImagerCountToTemperature(bool valid, int count, const TGOESDetectorRecord& record, int satellite);
