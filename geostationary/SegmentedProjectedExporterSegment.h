#pragma once
// The counts of one received segment of a channel, read from its data field
// and found by the raw column and line of the channel's own grid (the
// segment's navigation places them in its data). The projected export and
// the auto-importer both read segments through it.
#include "geostationary/LargeBuffer.h"

#include <cstdint>
#include <memory>
#include <string>

class CAvailableDataProduct;
class CAvailableDataSegment;
class CCalibration;
class CNavigation;
class CXRITSegmentFinder;

class CSegmentedProjectedExporterSegment {
public:
    CSegmentedProjectedExporterSegment() = default;
    CSegmentedProjectedExporterSegment(const CSegmentedProjectedExporterSegment&) = delete;
    CSegmentedProjectedExporterSegment& operator=(const CSegmentedProjectedExporterSegment&) = delete;
    virtual ~CSegmentedProjectedExporterSegment();

    virtual bool Initialise(int number, CAvailableDataProduct* channel, CAvailableDataSegment* segment,
                            int outputBits);
    virtual bool LoadData();
    // The sample at a raw column and line of the channel image, masked to the
    // output bits, and the raw sample before any inversion.
    virtual bool GetSample(int column, int line, uint16_t* sample, uint16_t* raw) const;
    // The samples of one raw line between two columns, where the index of a column is base
    // less the column: cells that fall on the same line read them without asking the
    // navigation again.
    struct TLineRun {
        const CSegmentedProjectedExporterSegment* segment = nullptr;
        int line = 0, first = 1, last = 0;
        int64_t base = 0;
    };
    // The run of the line through this pixel; false when the segment's navigation lays out no
    // such runs, or the pixel is none of its (GetSample answers then).
    bool FindLineRun(int column, int line, TLineRun* run) const;
    // The raw sample of a column of the run (within its first and last), as GetSample gives it,
    // or -1 where there is none.
    int RunValue(const TLineRun& run, int column) const
    {
        const uint64_t bit = uint64_t(run.base - column) * uint64_t(m_bitsPerPixel);
        if (bit + uint64_t(m_bitsPerPixel) > m_bitLength)
            return -1;
        return SampleAt(bit);
    }
    void FreeData();
    bool IsLoaded() const { return m_data != nullptr; }
    // The bits of samples the loaded data field really holds.
    uint64_t GetLoadedBits() const { return m_bitLength; }
    CAvailableDataSegment* GetCatalogueSegment() const { return m_segment; }

protected:
    void ResetFields();
    // The masked sample that starts at a bit of the data field. A packed big-endian sample may
    // reach into a third byte (14 bits from bit 6); little-endian samples fill whole words.
    int SampleAt(uint64_t bit) const
    {
        const uint64_t at = bit / 8;
        const unsigned b0 = m_data[at], b1 = at + 1 < m_dataLength ? m_data[at + 1] : 0;
        if (!m_swapBytes) {
            const int shift = m_shift - int(bit % 8);
            const unsigned word = b1 << 8 | b0;
            return int((shift >= 0 ? word >> shift : word << -shift) & m_mask);
        }
        const unsigned b2 = at + 2 < m_dataLength ? m_data[at + 2] : 0;
        return int(((b0 << 16 | b1 << 8 | b2) >> (m_shift + 8 - int(bit % 8))) & m_mask);
    }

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
    uint8_t* m_data = nullptr; // m_buffer's bytes while loaded
    CLargeBuffer m_buffer;
    // The columns of a line of the data field when the navigation lays them out in runs (0: it
    // does not).
    int64_t m_runColumns = 0;
};

// An xRIT segment: the data field is the image.
class CXRITProjectedExporterSegment : public CSegmentedProjectedExporterSegment {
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
