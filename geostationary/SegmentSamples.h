#pragma once
// The counts of one received segment of a channel, read from its data field
// and found by the raw column and line of the channel's own grid (the
// segment's navigation places them in its data). The projected export and
// the auto-importer both read segments through it.
#include <cstdint>
#include <memory>
#include <string>

class CAvailableDataProduct;
class CAvailableDataSegment;
class CCalibration;
class CNavigation;
class CXRITSegmentFinder;

class CSegmentSamples {
public:
    CSegmentSamples() = default;
    CSegmentSamples(const CSegmentSamples&) = delete;
    CSegmentSamples& operator=(const CSegmentSamples&) = delete;
    virtual ~CSegmentSamples();

    virtual bool Initialise(int number, CAvailableDataProduct* channel, CAvailableDataSegment* segment,
                            int outputBits);
    virtual bool LoadData();
    // The sample at a raw column and line of the channel image, masked to the
    // output bits, and the raw sample before any inversion.
    virtual bool GetSample(int column, int line, uint16_t* sample, uint16_t* raw) const;
    void FreeData();
    bool IsLoaded() const { return m_data != nullptr; }
    // The bits of samples the loaded data field really holds.
    uint64_t GetLoadedBits() const { return m_bitLength; }
    CAvailableDataSegment* GetCatalogueSegment() const { return m_segment; }

protected:
    void ResetFields();

    CAvailableDataSegment* m_segment = nullptr;
    CNavigation* m_navigation = nullptr;
    int m_bitsPerPixel = 0;
    int m_storedBits = 0;
    bool m_swapBytes = false;
    bool m_invert = false;
    int16_t m_shift = 0;
    uint16_t m_mask = 0xFFFF;
    uint64_t m_dataLength = 0;
    uint64_t m_bitLength = 0;
    uint8_t* m_data = nullptr; // malloc'ed by the file's block reader
};

// An xRIT segment: the data field is the image.
class CXRITSegmentSamples : public CSegmentSamples {
public:
    bool LoadData() override;
};

// The first segment of a channel that holds a file; null when none does.
CAvailableDataSegment* FirstFiledSegment(CAvailableDataProduct* channel);

// The calibration of a catalogued channel as its first segment's file names
// it, initialised from that file (a SEVIRI or Meteosat channel reads its
// repeat cycle's prologue: found through catalogue when one is given, else in
// folder; empty: the segment's own folder). None when the file names none or,
// unless uncalibratedToo, it cannot be calibrated (one that cannot still maps
// pixels to counts).
std::unique_ptr<CCalibration> CreateChannelCalibration(CAvailableDataProduct* channel,
                                                       const std::string& folder,
                                                       bool uncalibratedToo = false,
                                                       CXRITSegmentFinder* catalogue = nullptr);
