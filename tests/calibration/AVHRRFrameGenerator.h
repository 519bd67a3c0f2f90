#pragma once
// Synthetic HRPT minor frames that carry known AVHRR calibration views: PRT
// readings cycling through a reference and PRT 1 to 4, blackbody (back-scan)
// and space counts, the channel 3A select bit and the day of year.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace avhrrgen {

struct CalibrationViews {
    int referenceCount = 2; // the PRT reading of every fifth line
    std::array<int, 4> prtCounts = {400, 410, 420, 430};
    std::array<int, 3> blackbodyCounts = {980, 390, 400}; // channels 3, 4, 5
    std::array<int, 3> spaceCounts = {990, 990, 990};
    int noise = 0; // +/- spread of the ten views around the mean (mean stays exact)
    int dayOfYear = 100;
    int spacecraftAddress = 7;
    int channel3ALines = 0; // lines (from the first) whose ID selects channel 3A
    int prtPhase = 0;       // line index (mod 5) of the first reference reading
};

// The frame of line k of a pass: 22180 bytes, 10-bit words as 16-bit little-endian words.
std::vector<uint8_t> MakeFrame(const CalibrationViews& views, int line);

} // namespace avhrrgen
