#pragma once
// The input of the pass benchmarks: a 6000-line HRPT pass of the test fixtures, two lines missing,
// read line by line as the image readers read it, and the numpy code that takes the same counts
// out of the raw file.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>

class CHRPTFile;
class CDataUnit;
class CHRPTFrameBase;

namespace benchpass {

constexpr int kChannels = 5, kPixels = 2048;

// Paths of the pass (written once per run into the scratch folder).
const std::string& RawPath();
const std::string& InfoPath();

class PassReader {
public:
    PassReader();
    ~PassReader();
    bool IsOpen() const { return m_frame != nullptr; }
    // Reads every line that is present and hands its five channels' counts (channel c at
    // counts + c * kPixels) to the callback; answers the number of lines read.
    int ForEachLine(const std::function<void(int line, const uint16_t* counts)>& take);
    // The raw frames of the first lines as they are in the file, for calibrations that collect
    // their views from them.
    int ForEachFrame(int lines,
                     const std::function<void(int line, const uint8_t* frame, uint64_t size)>& take);

private:
    std::unique_ptr<CHRPTFile> m_file;
    std::unique_ptr<CDataUnit> m_unit;
    CHRPTFrameBase* m_frame = nullptr;
};

// CRC-32 of each channel's output, in line order, to compare with numpy's without keeping it.
struct ChannelChecksums {
    ChannelChecksums();
    void Add(int channel, const void* data, size_t bytes);
    unsigned long crc[kChannels];
};

// Reads numpy's "lines crc1 .. crc5" from its output and compares; says what differs on stderr.
bool MatchesNumpy(std::istream& numpyOutput, int lines, const ChannelChecksums& ours);

// Python defining take_out(path): numpy's fromfile of the raw file and a strided copy of each
// channel's counts out of the frames, one (lines x 2048) array per channel; and median(runs, work),
// the median seconds of work.
extern const char* const kNumpyTakeOut;

} // namespace benchpass
