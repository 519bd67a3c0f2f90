#pragma once
// The ten channels of the Feng Yun scanning radiometer received as CHRPT minor
// frames: one visible slope per channel, and for channels 3 to 5 a two-point
// calibration with six PRT coefficients per thermometer of their own.
#include "calibration/BaseAVHRRCalibration.h"

#include <cstdint>
#include <string>
#include <vector>

class CFengYunCalibration : public CBaseAVHRRCalibration {
public:
    static constexpr int kTypeId = 20;
    static constexpr int kChannels = 10;

    // The coefficients of a thermal channel, kept as the 128-byte registry value.
    struct TInfrared {
        float prt[4][6] = {}; // d0..d5 of PRT 1 to 4
        float weights[4] = {};
        float spaceRadiance = 0;
        float temperatureConstants[3] = {}; // nu_c, A, B
    };

    CFengYunCalibration();

    CSettings& CopyFrom(const CSettings& other) override;
    void SetDefaults() override { Reset(true); }
    void Serialize(plat::Archive& ar) override;
    bool ReadRegistry(HKEY root, const std::string& keyPath, bool reset = true,
                      HKEY openKey = nullptr) override;
    bool WriteRegistry(HKEY root, const std::string& keyPath, HKEY openKey = nullptr) override;
    bool ApplyEnhancedCalibration(int satelliteNumber, const TEnhancedCalibration* record) override;
    bool FillEnhancedCalibration(TEnhancedCalibration* record) const override;
    bool WriteEnhancedCalibrationFile(plat::Stream* file, const std::string& satelliteName,
                                      const TEnhancedCalibration* record) const override;
    bool FillEditorList(CEditorList* list) const override;
    bool ReadEditorList(const CEditorList* list) override;

    bool AcceptsLineKind(int kind) const override { return kind == kLineCHRPT; }
    // frame: an unpacked CHRPT minor frame (10-bit words in 16-bit little-endian words).
    bool AddLine(int lineNumber, const uint8_t* frame, uint64_t length) override;
    int GetChannelPlaneKind(int channelIndex) const override;
    double GetVisibleValue(int count) override;
    double GetThermalValue(int count) override;
    virtual bool ComputeCoefficients();

    void SetVisibleCoefficients(float slopeScale, float slopeOffset)
    {
        m_slopeScale = slopeScale;
        m_slopeOffset = slopeOffset;
    }
    float GetSlopeScale() const { return m_slopeScale; }
    float GetSlopeOffset() const { return m_slopeOffset; }
    const TInfrared& GetInfrared() const { return m_infrared; }
    void SetInfrared(const TInfrared& infrared) { m_infrared = infrared; }
    int GetSampleCount() const { return m_sampleCount; }
    float GetBlackbodyTemperature() const { return m_tBB; }
    float GetBlackbodyCount() const { return m_cBB; }
    float GetSpaceCount() const { return m_cS; }
    float GetSlope() const { return m_slope; }
    float GetIntercept() const { return m_intercept; }

    void Reset(bool includeBases = true);

private:
    bool IsThermalChannel() const { return m_channelIndex >= 2 && m_channelIndex <= 4; }
    void ResetCoefficients();
    void ClearSamples();
    void SerializeInfrared(plat::Archive& ar);
    void SerializeVisible(plat::Archive& ar);
    // Taking and giving the record's entries share one list of them.
    void ExchangeEntries(TEnhancedCalibration& record, bool toMembers);
    struct EditorCell {
        float* value;
        const char* format;
    };
    struct EditorRow {
        std::string label;
        std::vector<EditorCell> cells;
    };
    std::vector<EditorRow> GetEditorRows();

    // Collected samples (not stored, not copied).
    int m_prt[kSamples] = {};
    int m_backScan[3][kSamples] = {};
    int m_space[3][kSamples] = {};
    int16_t m_sampleCount = 0;

    float m_slopeScale = 1.0f;
    float m_slopeOffset = 0;
    TInfrared m_infrared;

    // Derived values.
    float m_c2nu = 0;
    float m_c1nu3 = 0;
    float m_cBB = 0;
    float m_cS = 0;
    float m_tBB = 0;
    float m_nBB = 0;
    float m_slope = 0;
    float m_intercept = 0;
};
