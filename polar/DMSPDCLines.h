#pragma once
// One scan of the DMSP OLS assembled from its raw 20-byte frames and resampled
// from the instrument's sinusoidal scan to equally spaced look angles: a fine
// line (6-bit samples) and a smooth line (8-bit samples) of 3072 samples each,
// optionally appended to ".dat" files per channel.
#include "polar/DataUnit.h"

#include <cstdint>
#include <string>
#include <vector>

namespace dmsp {
inline constexpr int kLineFrames = 581;
inline constexpr int kMaxPositions = 8715;
inline constexpr int kLookupSize = 45200;
} // namespace dmsp

class CDMSPDCLines : public CDataUnit {
public:
    enum Output { kFineVisible, kFineThermal, kSmoothVisible, kSmoothThermal, kEqualWidthFactor,
                  kWidthConversion, kOutputs };

    CDMSPDCLines();
    ~CDMSPDCLines() override = default;

    void Reset() override;

    bool AddFrame(int kind, const void* bytes, uint64_t length);
    void GetCounts(int* linesync, int* image, int* subsync, int* blank) const;
    bool SetFrames(const void* bytes, uint64_t length);
    bool CopyBytes(void* destination, uint64_t length) const;
    bool IsCompleteLine(bool full) const;
    int GetMode();
    void SetOutputNames(const std::string& basePath, bool deleteExisting);
    const std::string& GetOutputName(int output) const { return m_names[output]; }
    // Resamples the line; with write set appends both lines to their files.
    // False when the line cannot be processed, or when an output could not be
    // written (GetError says which and why).
    bool Process(bool write);
    bool GetLines(CDataUnit* fine, CDataUnit* smooth);
    bool GetRGBLine(uint32_t* out, int count, double step, bool reverse);
    const std::string& GetError() const { return m_error; }

    double GetAngle(int i) const { return i >= 0 && i < 3072 ? m_angles[size_t(i)] : 0.0; }
    const uint8_t* GetFineLine() const { return m_fineLine.data(); }
    const uint8_t* GetSmoothLine() const { return m_smoothLine.data(); }
    // The markers of the image frames after step 5a of processing, for inspection.
    const std::vector<int>& GetMarkers() const { return m_markers; }
    // Completes the markers of the first frames before the first one not above 150.
    static void CompleteMarkers(std::vector<int>& markers);

private:
    void BuildGeometry();
    void BuildPhaseTables(double v);
    void MakePositions(int frames, int bytes1415);
    void MakeLookup();
    bool Append(const std::string& path, const std::vector<uint8_t>& line);

    std::string m_names[kOutputs];
    int m_linesync = 0, m_image = 0, m_subsync = 0, m_blank = 0;
    std::vector<uint8_t> m_imageMap;
    std::vector<int> m_markers;
    std::vector<uint8_t> m_fine;
    std::vector<uint8_t> m_smooth;
    int m_mode = -1;
    int m_bytes1415 = 0;
    bool m_reverse = false;
    bool m_fullResolution = true;
    std::vector<double> m_angles;
    std::vector<int> m_phase[4];
    std::vector<double> m_positions;
    std::vector<int> m_lookup;
    int m_lower = 32000;
    int m_upper = -32000;
    std::vector<uint8_t> m_fineLine;
    std::vector<uint8_t> m_smoothLine;
    std::string m_error;
};
