#pragma once
// The design shared by the AVHRR channel calibrations: one object per channel,
// fed the pass line by line to collect the on-board calibration views, then a
// table of 1024 values served by the tabular base.
#include "calibration/TabularCalibration.h"

#include <cstdint>
#include <string>

// The thermal coefficient set of one channel, stored as one 128-byte block.
struct TAVHRRThermalCoefficients {
    float prt[20] = {};                 // d0..d4 of PRT 1, then PRT 2, 3, 4
    float weights[4] = {};              // w1..w4
    float spaceRadiance = 0;            // N_S, mW/(m2 sr cm-1)
    float radianceCorrection[3] = {};   // a0, a1, a2
    float temperatureConstants[3] = {}; // nu_c, A, B
    float centralWaveNumber = 0;        // nu of the NOAA-12 and NOAA-14 generations

    // The 128 bytes of the registry value, in member order.
    void SerializeRegistryBlock(plat::Archive& ar);
};

// Kinds of line a calibration may take.
enum : int { kLineHRPT = 0, kLineCHRPT = 1, kLineSeaWiFS = 2, kLineAHRPT = 3 };

class CBaseAVHRRCalibration : public CTabularCalibration {
public:
    static constexpr int kTableSize = 1024;
    static constexpr int kSamples = 100;

    ~CBaseAVHRRCalibration() override = default;

    CSettings& CopyFrom(const CSettings& other) override;
    void SetDefaults() override { Reset(true); }
    void Serialize(plat::Archive& ar) override;

    int GetChannelNumber() const override { return m_channelIndex + 1; }
    std::string GetChannelName() const override;
    std::string GetPlaneKindName() const override;
    double GetWavelength() const override;
    bool IsEditable() const override { return true; }
    // The mapping of the source's plane, then the channel's own plane kind; the
    // table is built once 300 consecutive lines were fed.
    bool InitialiseMapping(int planeKind, int rawBits, bool inverted) override;
    // The catalogue entry does not matter: the channel index tells the plane.
    bool InitialiseFromFile(const CReceivedDataItem* item, CRawDataSource* source,
                            const std::string& folder) override;

    virtual bool AcceptsLineKind(int /*kind*/) const { return false; }
    virtual bool AddPacket(int lineNumber, const void* packet, bool channel3ASelected);
    // One line of the pass: the minor frame as stored, 10-bit words in 16-bit
    // little-endian words, and its length in bytes (a short frame may lack views).
    virtual bool AddLine(int lineNumber, const uint8_t* frame, uint64_t length);
    virtual int GetLineCount() const { return m_lineCounter; }
    virtual int GetChannelPlaneKind(int /*channelIndex*/) const { return kPlaneNone; }
    virtual double GetVisibleValue(int /*count*/) { return 0.0; }
    virtual double GetThermalValue(int /*count*/) { return 0.0; }

    bool BuildTable();
    int IsCurrentChannelThermal() const { return GetChannelPlaneKind(m_channelIndex); }

    int GetChannelIndex() const { return m_channelIndex; }
    void SetChannelIndex(int index) { m_channelIndex = index; }
    const TAVHRRThermalCoefficients& GetThermalCoefficients() const { return m_thermal; }
    void SetThermalCoefficients(const TAVHRRThermalCoefficients& c) { m_thermal = c; }
    const std::string& GetCalibrationTypeText() const { return m_calibrationType; }

    void Reset(bool includeBases = true);

    // The mean count of each of the four PRTs from a run of readings that cycle
    // through a reference reading (below 10 counts) and PRT 1 to 4. Only the
    // first count readings are used. False when the cycle cannot be found or a
    // PRT has fewer than 15 readings.
    static bool ComputePRTMeans(const int* readings, int count, int means[4]);

protected:
    explicit CBaseAVHRRCalibration(int typeId);
    // The sequence test: a gap in the line numbers restarts the line counter.
    void ApplySequenceTest(int lineNumber);
    // At the start of a sequence: true when the samples held must be cleared;
    // a complete set is kept and moves the counter past the table's threshold.
    bool RestartsSampling(int sampleCount);
    // Whether the line now arriving adds a sample (the 202nd to 301st line of a run).
    bool IsSamplingLine(int sampleCount) const { return m_lineCounter > 200 && sampleCount < kSamples; }

    std::string m_calibrationType;
    TAVHRRThermalCoefficients m_thermal;
    int m_channelIndex = -1;
    static constexpr int32_t kMaxStoredChannel = 255;
    int m_lineCounter = 0;
    int m_lastLineNumber = -1;
};
