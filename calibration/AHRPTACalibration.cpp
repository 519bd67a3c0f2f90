#include "calibration/AHRPTACalibration.h"

#include "calibration/AVHRRLine.h"

namespace {
// Word k of the block: 10-bit words packed most significant bit first.
int Word(const uint8_t* block, int k)
{
    const uint64_t bit = 10ull * uint64_t(k);
    const uint64_t i = bit / 8;
    const unsigned b = unsigned(bit % 8);
    return int(((unsigned(block[i]) << (b + 2)) | (unsigned(block[i + 1]) >> (6 - b))) & 0x3FF);
}

constexpr int kPRTWord = 10295;
constexpr int kBackScanWord = 10305;
} // namespace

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
                (Word(block, kPRTWord + 2) + Word(block, kPRTWord + 3) + Word(block, kPRTWord + 4)) / 3;
            for (int c = 0; c < 3; ++c) {
                int back = 0, space = 0;
                for (int k = 0; k < 10; ++k) {
                    back += Word(block, kBackScanWord + 5 * k + 2 + c);
                    space += Word(block, 5 * k + 2 + c);
                }
                m_backScan[c][pos] = back / 10;
                m_space[c][pos] = space / 10;
            }
        }
        ++m_sampleCount;
        if (m_sampleCount == kSamples)
            ComputeCoefficients(0);
    }
    ++m_lineCounter;
    return true;
}
