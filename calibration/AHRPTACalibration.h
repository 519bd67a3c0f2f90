#pragma once
// The AVHRR of the Metop satellites received as AHRPT packets: the NOAA KLM
// design, fed with the packets' calibration words instead of minor frames.
#include "calibration/HRPTCalibration.h"

class CAHRPTACalibration : public CHRPTKLMCalibration {
public:
    static constexpr int kTypeId = 23;
    static constexpr uint64_t kBlockLength = 12944;

    CAHRPTACalibration();

    bool AcceptsLineKind(int kind) const override { return kind == kLineAHRPT; }
    // packet: the AVHRR line of the packet (a CAVHRRLine).
    bool AddPacket(int lineNumber, const void* packet, bool channel3ASelected) override;
    // Frames are not taken.
    bool AddLine(int lineNumber, const uint8_t* frame, uint64_t length) override;
    bool FillEnhancedCalibration(TEnhancedCalibration*) const override { return false; }
    bool WriteEnhancedCalibrationFile(plat::Stream*, const std::string&, const TEnhancedCalibration*) const override
    {
        return false;
    }

protected:
    int GetFileSatelliteNumber(const std::string&) const override { return 12; }
    bool AcceptsSatelliteNumber(int satelliteNumber) const override
    {
        return satelliteNumber >= 11 && satelliteNumber <= 13;
    }
};
