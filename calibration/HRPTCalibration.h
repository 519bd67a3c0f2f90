#pragma once
// The AVHRR channel calibrations of the NOAA satellites received as HRPT minor
// frames, one class per satellite generation: NOAA-12, NOAA-14 and NOAA KLM
// (NOAA-15 onwards).
#include "calibration/BaseAVHRRCalibration.h"

#include <cstdint>

// What the three generations share: the samples collected from the frames and
// the two-point calibration of the thermal channels.
class CHRPTCalibration : public CBaseAVHRRCalibration {
public:
    ~CHRPTCalibration() override = default;

    CSettings& CopyFrom(const CSettings& other) override;
    void SetDefaults() override { Reset(true); }
    bool ReadRegistry(HKEY root, const std::string& keyPath, bool reset = true,
                      HKEY openKey = nullptr) override;
    bool WriteRegistry(HKEY root, const std::string& keyPath, HKEY openKey = nullptr) override;
    bool ApplyEnhancedCalibration(int satelliteNumber, const TEnhancedCalibration* record) override;
    bool FillEnhancedCalibration(TEnhancedCalibration* record) const override;
    bool WriteEnhancedCalibrationFile(plat::Stream* file, const std::string& satelliteName,
                                      const TEnhancedCalibration* record) const override;
    bool SetPRTCoefficients(const float* coefficients) override;
    bool FillEditorList(CEditorList* list) const override;
    bool ReadEditorList(const CEditorList* list) override;
    bool AcceptsLineKind(int kind) const override { return kind == kLineHRPT; }
    // A thermal channel needs its PRT conversion, weights and temperature constants; a visible
    // one its slopes.
    bool HasCoefficients() const override;
    bool AddLine(int lineNumber, const uint8_t* frame, uint64_t length) override;
    double GetThermalValue(int count) override;

    virtual bool RestartLineCount();
    // Works out the coefficients from the collected samples; the NOAA-12 and
    // NOAA-14 generations take the day of year for the sun distance.
    virtual bool ComputeCoefficients(int dayOfYear) = 0;

    int GetSampleCount() const { return m_sampleCount; }
    float GetBlackbodyTemperature() const { return m_tBB; }
    float GetBlackbodyRadiance() const { return m_nBB; }
    float GetBlackbodyCount() const { return m_cBB; }
    float GetSpaceCount() const { return m_cS; }
    float GetSlope() const { return m_slope; }
    float GetIntercept() const { return m_intercept; }

    void Reset(bool includeBases = true);

protected:
    explicit CHRPTCalibration(int typeId);

    // The satellite number written to line 3 of the enhanced calibration file.
    virtual int GetFileSatelliteNumber(const std::string& satelliteName) const = 0;
    virtual void TakeFrameExtras(const uint8_t* /*frame*/, uint64_t /*length*/) {}
    virtual void CountSampledFrame(const uint8_t* /*frame*/, uint64_t /*length*/) {}
    // The non-linearity correction of a radiance: N + a0 + a1*N + a2*N^2.
    virtual double CorrectRadiance(double n) const;
    virtual double ToCelsius(double te) const { return te - 273.15; }
    virtual int GetPendingDayOfYear() const { return 0; }
    // The thermal channel works as such in the sampled lines.
    virtual bool UsesThermalSlope() const { return HasThermalSet(); }
    void ClearSamples();
    // Blackbody temperature from the PRTs (false when the PRT cycle fails).
    bool ComputeBlackbody(float* weightedTemperature) const;
    // The blackbody radiance at T_BB and, for thermal use, the slope and intercept.
    void ComputeThermalLine(float tBB, float nu);
    void SerialiseThermalBlock(plat::Archive& ar);
    void SerialiseThermalDerived(plat::Archive& ar);
    // The satellite numbers of enhanced calibration files of this generation.
    virtual bool AcceptsSatelliteNumber(int satelliteNumber) const = 0;
    // Moves the channel's coefficients between an enhanced calibration record
    // and the members, so that taking and giving share one list of entries.
    struct TEntryExchange {
        TEnhancedCalibration& record;
        bool toMembers;
        void Float(int entry, float& member) const;
        void Int(int entry, int32_t& member) const;
    };
    virtual void ExchangeEntries(const TEntryExchange& x);
    // One row of the editor: a label and the coefficients in its cells.
    struct EditorCell {
        float* value = nullptr;
        int32_t* integer = nullptr;
        const char* format = "";
    };
    struct EditorRow {
        std::string label;
        std::vector<EditorCell> cells;
    };
    virtual void AddVisibleEditorRows(std::vector<EditorRow>& rows) = 0;
    virtual void AddThermalEditorRows(std::vector<EditorRow>& rows) = 0;
    std::vector<EditorRow> GetEditorRows();
    void AddPRTEditorRows(std::vector<EditorRow>& rows);
    // Recomputes from the samples of the pass when there are any, then rebuilds the table.
    bool RebuildAfterEdit();
    // The visible coefficient set in the layout of its registry value.
    virtual void SerializeVisibleSet(plat::Archive& ar) = 0;
    virtual bool HasVisibleSet() const { return m_channelIndex == 0 || m_channelIndex == 1; }
    virtual bool HasVisibleCoefficients() const = 0;
    virtual bool HasThermalConstants() const = 0;
    bool HasThermalSet() const { return m_channelIndex >= 2 && m_channelIndex <= 4; }
    virtual void ResetCoefficients();
    virtual void ReadExtraRegistry(plat::HKEY) {}
    virtual bool WriteExtraRegistry(plat::HKEY) { return true; }

    // Collected samples (not stored, not copied).
    int m_prt[kSamples] = {};
    int m_backScan[3][kSamples] = {};
    int m_space[3][kSamples] = {};
    int16_t m_sampleCount = 0;
    int16_t m_addressSum = 0;
    int16_t m_count3A = 0;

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

// NOAA-12 and NOAA-14: single-slope visible channels with launch date, stress,
// decay and the sun-distance factor.
class CHRPTPODCalibration : public CHRPTCalibration {
public:
    CSettings& CopyFrom(const CSettings& other) override;
    void SetDefaults() override { Reset(true); }
    void Serialize(plat::Archive& ar) override;
    int GetChannelPlaneKind(int channelIndex) const override;
    double GetVisibleValue(int count) override;
    bool ComputeCoefficients(int dayOfYear) override;

    void SetVisibleCoefficients(int launchDay, int launchYear, float slopeScale, float slopeOffset,
                                float stress, float decay);
    float GetEffectiveScale() const { return m_effectiveScale; }
    float GetEffectiveOffset() const { return m_effectiveOffset; }
    int GetDayOfYear() const { return m_dayKnown ? m_dayOfYear : 183; }

    void Reset(bool includeBases = true);

protected:
    CHRPTPODCalibration(int typeId, int satelliteNumber);

    int GetFileSatelliteNumber(const std::string&) const override { return m_satelliteNumber; }
    void TakeFrameExtras(const uint8_t* frame, uint64_t length) override;
    int GetPendingDayOfYear() const override { return GetDayOfYear(); }
    void AddVisibleEditorRows(std::vector<EditorRow>& rows) override;
    void AddThermalEditorRows(std::vector<EditorRow>& rows) override;
    bool AcceptsSatelliteNumber(int satelliteNumber) const override
    {
        return satelliteNumber == m_satelliteNumber;
    }
    void ExchangeEntries(const TEntryExchange& x) override;
    void SerializeVisibleSet(plat::Archive& ar) override;
    void ResetCoefficients() override;
    virtual void SerialiseLinearisation(plat::Archive&) {}
    bool HasVisibleCoefficients() const override { return m_slopeScale != 0 || m_slopeOffset != 0; }
    bool HasThermalConstants() const override { return m_thermal.centralWaveNumber > 0; }

    int m_satelliteNumber;
    int m_dayOfYear = 0;
    bool m_dayKnown = false;
    int32_t m_launchDay = 183;
    int32_t m_launchYear = 2000;
    float m_slopeScale = 0;
    float m_slopeOffset = 0;
    float m_stress = 1.0f;
    float m_decay = 0;
    float m_effectiveScale = 0;
    float m_effectiveOffset = 0;
    bool m_computed = false;
};

class CHRPT14Calibration : public CHRPTPODCalibration {
public:
    static constexpr int kTypeId = 18;
    CHRPT14Calibration() : CHRPTPODCalibration(kTypeId, 14) {}
};

class CHRPT12Calibration : public CHRPTPODCalibration {
public:
    static constexpr int kTypeId = 17;
    static constexpr int kRows = 14;

    CHRPT12Calibration() : CHRPTPODCalibration(kTypeId, 12) {}
    CSettings& CopyFrom(const CSettings& other) override;
    void SetDefaults() override { Reset(true); }

    // Row r: scene temperature (K) and the corrections at internal target
    // temperatures of 10, 15 and 20 degrees C; rows run from warm to cold.
    float m_linearisation[kRows][4] = {};

    void Reset(bool includeBases = true);

protected:
    void ResetCoefficients() override;
    void AddThermalEditorRows(std::vector<EditorRow>& rows) override;
    void ExchangeEntries(const TEntryExchange& x) override;
    // NOAA-12 corrects the temperature by its table instead of the radiance.
    double CorrectRadiance(double n) const override { return n; }
    double ToCelsius(double te) const override;
    void SerialiseLinearisation(plat::Archive& ar) override;
    // The table row by row, as its registry value holds it.
    void SerializeLinearisationRows(plat::Archive& ar);
    void ReadExtraRegistry(plat::HKEY key) override;
    bool WriteExtraRegistry(plat::HKEY key) override;
};

// NOAA KLM (NOAA-15 onwards): dual-slope visible channels with a break point,
// channel 3A or 3B, quadratic radiance correction and the A, B conversion.
class CHRPTKLMCalibration : public CHRPTCalibration {
public:
    static constexpr int kTypeId = 19;

    CHRPTKLMCalibration();
    CSettings& CopyFrom(const CSettings& other) override;
    void SetDefaults() override { Reset(true); }
    void Serialize(plat::Archive& ar) override;
    std::string GetChannelName() const override;
    std::string GetPlaneKindName() const override;
    double GetWavelength() const override;
    int GetChannelPlaneKind(int channelIndex) const override;
    double GetVisibleValue(int count) override;
    bool ComputeCoefficients(int dayOfYear) override;

    void SetVisibleCoefficients(float slopeAScale, float slopeAOffset, float slopeBScale, float slopeBOffset,
                                int breakPoint);
    bool Is3B() const { return m_is3B; }
    int Get3ALineCount() const { return m_count3A; }

    void Reset(bool includeBases = true);

protected:
    explicit CHRPTKLMCalibration(int typeId);
    int GetFileSatelliteNumber(const std::string& satelliteName) const override;
    void CountSampledFrame(const uint8_t* frame, uint64_t length) override;
    double ToCelsius(double te) const override;
    bool UsesThermalSlope() const override;
    bool HasVisibleSet() const override { return m_channelIndex >= 0 && m_channelIndex <= 2; }
    void AddVisibleEditorRows(std::vector<EditorRow>& rows) override;
    void AddThermalEditorRows(std::vector<EditorRow>& rows) override;
    bool AcceptsSatelliteNumber(int satelliteNumber) const override
    {
        return satelliteNumber >= 15 && satelliteNumber <= 19;
    }
    void ExchangeEntries(const TEntryExchange& x) override;
    void SerializeVisibleSet(plat::Archive& ar) override;
    void ResetCoefficients() override;
    bool HasVisibleCoefficients() const override { return m_slopeAScale != 0 || m_slopeBScale != 0; }
    bool HasThermalConstants() const override
    {
        return m_thermal.temperatureConstants[0] > 0 && m_thermal.temperatureConstants[2] != 0;
    }
    // "A" or "B" after the name of channel 3, nothing for the others.
    std::string Channel3Letter() const;

    float m_slopeAScale = 1.0f;
    float m_slopeBScale = 1.0f;
    float m_slopeAOffset = 0;
    float m_slopeBOffset = 0;
    int32_t m_breakPoint = 0;
    bool m_is3B = false;
};
