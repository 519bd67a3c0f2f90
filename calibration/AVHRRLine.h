#pragma once
// The image of one AVHRR scan line, as the HRPT, CHRPT and SeaWiFS minor
// frames and the AHRPT AVHRR packets hold it. Channels and pixels count from 0;
// a channel or pixel outside the line answers false (0).
#include <cstdint>

class CAVHRRLine {
public:
    virtual ~CAVHRRLine() = default;

    virtual int GetChannelCount() const { return 0; }
    virtual int GetPixelCount() const { return 0; }
    // Raw counts of one channel from the first pixel on, advancing by step (a
    // fraction is allowed, each position taken to the nearest pixel); reverse
    // negates the step.
    virtual bool GetChannelSamples(uint16_t* /*out*/, int /*first*/, int /*count*/, int /*channel*/,
                                   double /*step*/, bool /*reverse*/) const
    {
        return false;
    }
    // One 32-bit pixel per position from three channels, each scaled by
    // GetScaledSample and limited to 255; the fourth byte is 255.
    virtual bool GetColourPixels(uint32_t* /*out*/, int /*first*/, int /*count*/, int /*red*/, int /*green*/,
                                 int /*blue*/, double /*step*/, bool /*reverse*/, int /*redOffset*/,
                                 int /*redDivisor*/, int /*greenOffset*/, int /*greenDivisor*/,
                                 int /*blueOffset*/, int /*blueDivisor*/) const
    {
        return false;
    }
    virtual bool GetChannelBytes(uint8_t* /*out*/, int /*first*/, int /*count*/, int /*channel*/,
                                 double /*step*/, bool /*reverse*/, int /*offset*/, int /*divisor*/) const
    {
        return false;
    }
    // The sample less the offset (never below 0), divided by the divisor when it is 2 or more.
    virtual uint16_t GetScaledSample(const uint16_t* /*samples*/, int /*pixel*/, int /*channel*/,
                                     int /*offset*/, int /*divisor*/) const
    {
        return 0;
    }
    virtual uint16_t GetSample(int /*pixel*/, int /*channel*/, int /*offset*/, int /*divisor*/) const
    {
        return 0;
    }
    // The line's raw data block as the calibrations read it (the AHRPT
    // packet's source data); false for lines that have none.
    virtual bool GetCalibrationBlock(const uint8_t*& /*data*/, uint64_t& /*length*/) const { return false; }
    // The 10-bit words of that block: word k from its start, k after the earth view (the PRT
    // readings) and k after those (the back-scan samples); 0 for lines without a block.
    virtual uint16_t GetSourceWord(int /*k*/) const { return 0; }
    virtual uint16_t GetPostEarthWord(int /*k*/) const { return 0; }
    virtual uint16_t GetPostEarthSampleWord(int /*k*/) const { return 0; }
};
