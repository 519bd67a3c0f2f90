#pragma once
// The auto-importer's view of received xRIT segments: a segment is known by
// its own headers (mission, data set, slot, channel, segment and the range of
// segments its image has), and the segments of one channel of one slot in one
// folder make one image, taken once all of them are there.
#include "automation/AutoImportWork.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class CXRITAutoImportHandler : public IAutoImportHandler {
public:
    static constexpr const char* kFileType = "xRIT segments";
    static constexpr int32_t kImageType = 5;

    EReceivedKind Recognise(const std::string& path, TReceivedFile* file) override;
    TAutoImportResult Import(const TAutoImportRequest& request, const TAutoImportEnvironment& environment,
                             plat::IProgressNotification* progress) override;

    // What the headers of one file say; read once per size and time of the file.
    struct TSegment {
        uint64_t size = 0;
        int64_t written = 0;
        bool xrit = false;  // an xRIT file of a mission the station reads
        bool image = false; // an image segment (not a prologue, epilogue or message)
        std::string key;    // mission, type, data set, slot and channel
        int segment = 0, first = 0, last = 0;
    };
    TSegment Describe(const std::string& path);

private:
    // Files remembered before those that went away are forgotten.
    static constexpr size_t kMaxKnown = 4096;
    std::mutex m_lock;
    std::map<std::string, TSegment> m_known;
    // The size at which entries of files gone are next looked for.
    size_t m_pruneAt = kMaxKnown;
};

// The count within each step of `divisor` counts from `minimum` that a reduced pixel reads, as
// the pixel mapping's offset: the step's received counts on average, rounded, so that what a
// pixel reads lies on average within half a count of the counts it stands for, whichever way
// the channel is stored (a step of four counts has no middle count; which of the two middle
// ones the counts lean to differs from image to image). stepPositions[j] counts the received
// counts at position j of their step; with none, the step's middle rounded up.
int StepReadingOffset(const std::vector<uint64_t>& stepPositions, int minimum, int divisor);

// The station's handler, registered with the auto-importer at start.
CXRITAutoImportHandler& XRITAutoImportHandler();
