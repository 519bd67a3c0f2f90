// DMSP raw streams: the input is cut into 20-byte frames (the last may be
// short), each classified, copied and swapped, and assembled into a DC line
// that is resampled; the whole input also serves as an image line and as a
// text record.
#include "FuzzUtil.h"
#include "documents/ImageStatistics.h"
#include "polar/DMSPDCLines.h"
#include "polar/DMSPFrame.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static CDMSPDCLines* lines = [] {
        auto* l = new CDMSPDCLines;
        l->SetOutputNames(fuzz::ScratchFolder() + "/dc", false);
        return l;
    }();
    lines->Reset();
    CDMSPFrame frame;
    uint8_t copy[20];
    std::string name;
    for (size_t at = 0; at < size; at += 20) {
        frame.SetFrame(data + at, std::min<size_t>(20, size - at));
        int kind = 0;
        frame.GetKind(&kind, &name);
        lines->AddFrame(kind, data + at, std::min<size_t>(20, size - at));
        (void)frame.IsUserSearch();
        frame.CopyBytes(copy, sizeof copy);
        frame.SwapFrameBytes();
        frame.GetKind(nullptr, nullptr);
    }
    (void)lines->IsCompleteLine(true);
    lines->Process(false);
    std::vector<uint32_t> rgb(4000);
    lines->GetRGBLine(rgb.data(), 4000, 0.9, size % 2 == 1);
    CDMSPImageLine line(data, size, true);
    std::vector<uint8_t> bytes(3072);
    std::vector<uint32_t> pixels(3072);
    line.GetLine8(bytes.data(), 0, 3072, 1.0, false, size ? data[0] : 0);
    line.GetLine8(bytes.data(), 3071, 2000, 1.7, true, 0);
    line.GetRGBComponent(pixels.data(), 10, 3000, 1, 1.0, false, 3);
    (void)line.GetSample(size ? data[size - 1] * 13 : 0);
    line.CopyBytes(bytes.data(), std::min<size_t>(size, 3072));
    for (int bins : {64, 256}) {
        CImageStatistics statistics;
        statistics.SetChannelCount(1);
        statistics.SetHistogramSize(bins);
        line.AddToHistogram(&statistics);
    }
    CDMSPSSPMessage message;
    message.SetBytes(data, size, true);
    char text[256];
    message.GetText(text);
    return 0;
}
