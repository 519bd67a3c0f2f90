/*
 * Generates one synthetic pass on first use and reads it back line by line for the benchmarks.
 * PassReader opens the pass through its info file and reads each line into the single data unit it
 * owns, so what a callback receives must be used or copied before it returns. ChannelChecksums and
 * MatchesNumpy then compare the samples with figures printed by a Python script.
 */
#include "HrptPassInput.h"

#include "NumpyReference.h"
#include "fixtures/HrptGenerator.h"
#include "platform/base/File.h"
#include "polar/AcquiredFileInfo.h"
#include "polar/HRPTFile.h"
#include "polar/HRPTFrame.h"

#include <cstdio>
#include <cstdlib>
#include <istream>
#include <vector>
#include <zlib.h>

namespace benchpass {

namespace {

const fixtures::HrptPass& Pass()
{
    // The static is initialised once, on the first call, so both path functions describe the same
    // pass and their references stay valid until the program ends. A failed write aborts, so no
    // caller sees a half-made pass.
    static const fixtures::HrptPass pass = [] {
        fixtures::HrptPassPlan plan;
        plan.lines = 6000;
        plan.missingLines = {100, 2000};
        fixtures::HrptPass p;
        if (!fixtures::WriteHrptPass(benchref::ScratchFolder("pass"), plan, &p))
            std::abort();
        return p;
    }();
    return pass;
}

} // namespace

const std::string& RawPath()
{
    return Pass().rawPath;
}

const std::string& InfoPath()
{
    return Pass().infoPath;
}

PassReader::PassReader()
{
    auto loaded = LoadInfoFile(InfoPath(), 231);
    // Ownership moves only when the cast succeeds; otherwise loaded still deletes the object and
    // m_frame stays null, which makes both reading methods return 0.
    if (auto* file = dynamic_cast<CHRPTFile*>(loaded.get())) {
        loaded.release();
        m_file.reset(file);
        m_unit = m_file->CreateDataUnit();
        m_frame = dynamic_cast<CHRPTFrameBase*>(m_unit.get());
    }
}

// Defined here because the header only forward-declares the classes that the unique_ptrs delete.
PassReader::~PassReader() = default;

int PassReader::ForEachLine(const std::function<void(int, const uint16_t*)>& take)
{
    if (!m_frame)
        return 0;
    plat::File raw;
    raw.Open(m_file->GetName(false, true, true), plat::File::modeRead | plat::File::shareDenyWrite);
    std::vector<uint16_t> counts(kChannels * kPixels);
    int read = 0;
    const int lines = m_file->GetLines("", true);
    for (int line = 0; line < lines; ++line) {
        // A line that cannot be read is skipped without a callback, so the line numbers passed on
        // can have gaps and the returned count can be below lines.
        if (!m_file->ReadScanLine(raw, line, *m_unit))
            continue;
        // m_frame is the same object as *m_unit, so this takes the samples of the line just read.
        // Channel 2 starts at counts[4096].
        for (int c = 0; c < kChannels; ++c)
            m_frame->GetChannelSamples(counts.data() + c * kPixels, 0, kPixels, c, 1.0, false);
        take(line, counts.data());
        ++read;
    }
    return read;
}

int PassReader::ForEachFrame(int lines, const std::function<void(int, const uint8_t*, uint64_t)>& take)
{
    if (!m_frame)
        return 0;
    plat::File raw;
    raw.Open(m_file->GetName(false, true, true), plat::File::modeRead | plat::File::shareDenyWrite);
    int read = 0;
    // Here lines limits the line numbers tried, not the frames delivered.
    for (int line = 0; line < lines; ++line) {
        if (!m_file->ReadScanLine(raw, line, *m_unit))
            continue;
        take(line, m_unit->GetData(), m_unit->GetBytesFilled());
        ++read;
    }
    return read;
}

ChannelChecksums::ChannelChecksums()
{
    for (auto& c : crc)
        c = crc32(0, nullptr, 0);
}

void ChannelChecksums::Add(int channel, const void* data, size_t bytes)
{
    // The CRC continues from the previous call, so lines must be added in order, but how they are
    // split into calls does not matter.
    crc[channel] = crc32(crc[channel], static_cast<const Bytef*>(data), static_cast<uInt>(bytes));
}

bool MatchesNumpy(std::istream& in, int lines, const ChannelChecksums& ours)
{
    int numpyLines = 0;
    in >> numpyLines;
    bool same = numpyLines == lines;
    for (int c = 0; c < kChannels; ++c) {
        unsigned long theirs = 0;
        in >> theirs;
        if (theirs != ours.crc[c]) {
            std::fprintf(stderr, "channel %d differs from numpy's\n", c + 1);
            same = false;
        }
    }
    if (numpyLines != lines)
        std::fprintf(stderr, "%d lines against numpy's %d\n", lines, numpyLines);
    // Output that ends early leaves the stream failed, which counts as a mismatch even if the
    // zeros left in theirs happen to agree.
    return same && in;
}

// Whole frames only are kept: 25000 words give two frames and the last 2820 words are dropped.
// Channel c takes words 750 + c, 755 + c and so on; without copy() numpy would return mere views
// and move no samples.
const char* const kNumpyTakeOut = R"PY(
import time
import numpy as np
FRAME_WORDS, EARTH_WORD, CHANNELS, PIXELS = 11090, 750, 5, 2048
def take_out(path):
    data = np.fromfile(path, dtype='<u2')
    frames = data[: data.size // FRAME_WORDS * FRAME_WORDS].reshape(-1, FRAME_WORDS)
    earth = frames[:, EARTH_WORD:EARTH_WORD + CHANNELS * PIXELS]
    return [earth[:, c::CHANNELS].copy() for c in range(CHANNELS)]
def median(runs, work):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        work()
        times.append(time.perf_counter() - start)
    return sorted(times)[len(times) // 2]
)PY";

} // namespace benchpass
