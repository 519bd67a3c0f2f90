#pragma once
// The record of AVHRR calibration coefficients per satellite and channel that
// the NOAA and Feng Yun calibrations fill and read, and that the level 1B and
// ancillary exporters take. Every entry is four bytes: int32 or float.
#include <array>
#include <cstdint>
#include <cstring>
#include <string>

struct TEnhancedCalibration {
    static constexpr int kEntries = 11553;
    static constexpr size_t kBytes = kEntries * 4; // 46212

    // Entry indexes of the blocks.
    enum : int {
        kLaunchDay = 0,
        kLaunchYear = 1,
        kGains = 2,
        kOffsets = 8,
        kBreakPoints = 14,
        kStress = 17,
        kDecay = 19,
        kPRT = 21,
        kPRTWeights = 41,
        kSpaceRadiance = 45,
        kWaveNumbers = 48,
        kChannel4Table = 51,
        kChannel5Table = 107,
        kRadianceCorrection = 163,
        kTemperatureConstants = 172,
        kReserved = 181,
        kCHRPTGains = 11488,
        kCHRPTOffsets = 11498,
        kCHRPTBreakPoints = 11508,
        kCHRPTPRT4 = 11513,
        kCHRPTPRT5 = 11533,
    };

    TEnhancedCalibration() { SetDefaults(); }

    void SetDefaults();

    int32_t GetInt(int i) const { return static_cast<int32_t>(entries[i]); }
    void SetInt(int i, int32_t v) { entries[i] = static_cast<uint32_t>(v); }
    float GetFloat(int i) const
    {
        float f;
        std::memcpy(&f, &entries[i], 4);
        return f;
    }
    void SetFloat(int i, float f) { std::memcpy(&entries[i], &f, 4); }

    // The record's bytes in file order (little-endian entries).
    void ToBytes(uint8_t* out) const;
    void FromBytes(const uint8_t* in);

    std::array<uint32_t, kEntries> entries{};
};

// The generations whose coefficients the text file carries; they differ in
// the launch, stress and decay lines, the correction tables and the CHRPT tail.
enum class EnhancedFileKind { NOAA14, NOAA12, KLM, CHRPT };

// The text of an enhanced calibration file, CR LF line ends. The satellite
// number of line 3 is the writer's choice.
std::string EnhancedCalibrationFileText(const TEnhancedCalibration& record, const std::string& satelliteName,
                                        int satelliteNumber, EnhancedFileKind kind);

// Reads an enhanced calibration text file. The satellite number is required;
// the record may be null (then only the number is read). A file that ends
// before its last coefficient line, or whose lines do not hold the expected
// numbers, is refused with a reason in error (when given).
bool ReadEnhancedCalibrationFile(const std::string& path, int* satelliteNumber, TEnhancedCalibration* record,
                                 std::string* error = nullptr);
