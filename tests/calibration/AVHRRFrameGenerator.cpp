#include "AVHRRFrameGenerator.h"

namespace avhrrgen {

using std::size_t;

namespace {

void PutWord(std::vector<uint8_t>& f, size_t word, int value)
{
    f[2 * word] = static_cast<uint8_t>(value & 0xFF);
    f[2 * word + 1] = static_cast<uint8_t>((value >> 8) & 0x03);
}

} // namespace

std::vector<uint8_t> MakeFrame(const CalibrationViews& s, int line)
{
    std::vector<uint8_t> f(22180, 0);
    static const int kSync[6] = {0x284, 0x16F, 0x35C, 0x19D, 0x20F, 0x095};
    for (size_t w = 0; w < 6; ++w)
        PutWord(f, w, kSync[w]);
    // Words 7, 8: identification (bit 0 of the first byte selects 3A; address in bits 3 to 6).
    const int id = (s.spacecraftAddress & 0xF) << 3 | (line < s.channel3ALines ? 1 : 0);
    PutWord(f, 6, id);
    // Words 9 to 12: time code, day of year in the upper nine bits of the first word.
    PutWord(f, 8, (s.dayOfYear & 0x1FF) << 1);
    // Words 13 to 22: telemetry; words 18, 19, 20 carry three readings of one PRT.
    const int phase = ((line - s.prtPhase) % 5 + 5) % 5;
    const int prt = phase == 0 ? s.referenceCount : s.prtCounts[static_cast<size_t>(phase - 1)];
    for (size_t w = 17; w < 20; ++w)
        PutWord(f, w, prt);
    // Words 23 to 52: back-scan, ten samples of channels 3, 4, 5; words 53 to
    // 102: space, ten samples of channels 1 to 5. Symmetric noise keeps the means exact.
    for (int k = 0; k < 10; ++k) {
        const int d = (k % 2 == 0 ? 1 : -1) * s.noise;
        for (int c = 0; c < 3; ++c) {
            PutWord(f, static_cast<size_t>(22 + 3 * k + c), s.blackbodyCounts[static_cast<size_t>(c)] + d);
            PutWord(f, static_cast<size_t>(52 + 5 * k + 2 + c), s.spaceCounts[static_cast<size_t>(c)] + d);
        }
        PutWord(f, static_cast<size_t>(52 + 5 * k), 40 + d);
        PutWord(f, static_cast<size_t>(52 + 5 * k + 1), 40 + d);
    }
    return f;
}

} // namespace avhrrgen
