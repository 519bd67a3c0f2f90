/*
 * Collects the on-board calibration views from AHRPT packets. AddPacket runs the AVHRR base's
 * sequence test, lets 201 lines of a run pass, then averages the PRT, back-scan and space words
 * into one slot per line. The hundredth slot triggers ComputeCoefficients. Frames are refused, and
 * offering one restarts the run.
 */
#include "calibration/AHRPTACalibration.h"

#include "calibration/AVHRRLine.h"

CAHRPTACalibration::CAHRPTACalibration() : CHRPTKLMCalibration(kTypeId) {}

bool CAHRPTACalibration::AddLine(int, const uint8_t*, uint64_t)
{
    m_lineCounter = 0;
    return false;
}

bool CAHRPTACalibration::AddPacket(int lineNumber, const void* packet, bool channel3ASelected)
{
    if (!CBaseAVHRRCalibration::AddPacket(lineNumber, packet, channel3ASelected))
        return false;
    const auto* line = static_cast<const CAVHRRLine*>(packet);
    if (RestartsSampling(m_sampleCount))
        ClearSamples();
    if (IsSamplingLine(m_sampleCount)) {
        const int pos = m_sampleCount;
        if (channel3ASelected)
            ++m_count3A;
        const uint8_t* block = nullptr;
        uint64_t length = 0;
        // Only a whole block is read: every word below lies inside it.
        if (line->GetCalibrationBlock(block, length) && block && length == kBlockLength) {
            m_prt[pos] =
                (line->GetPostEarthWord(2) + line->GetPostEarthWord(3) + line->GetPostEarthWord(4)) / 3;
            for (int c = 0; c < 3; ++c) {
                int back = 0, space = 0;
                // The channels' words are interleaved five apart: k = 1 with c = 2 reads word 9.
                for (int k = 0; k < 10; ++k) {
                    back += line->GetPostEarthSampleWord(5 * k + 2 + c);
                    space += line->GetSourceWord(5 * k + 2 + c);
                }
                m_backScan[c][pos] = back / 10;
                m_space[c][pos] = space / 10;
            }
        }
        // Counted even when the block could not be read, so that a slot stands for a line and the
        // PRT cycle keeps its phase.
        ++m_sampleCount;
        if (m_sampleCount == kSamples)
            ComputeCoefficients(0);
    }
    ++m_lineCounter;
    return true;
}
