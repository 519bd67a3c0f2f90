#pragma once
// What the polar sub-samplers do without a window: their remembered choices,
// the 8-bit limits of each channel, the raw area and scale of an image cut
// from a pass, the row loop that fills the image from the pass's scan lines
// (with repair of missing lines) and the writing of the image document.
#include "core/Settings.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CImageStatistics;
class CTiledImage;
class CImageTile;
class CImageDefinition;
class CHRPTFileBase;
class CHRPTFrameBase;
class CDataUnit;
class CPolarOrbiterFile;
class CCalibrationArray;
class CNavigation;
struct TImageEnhancement;

namespace plat {
class IProgressNotification;
class File;
} // namespace plat

// Remembered choices of one family's sub-sampler, under its placement key.
class CPolarOrbiterSubSamplerDlgSettings : public CSettings {
public:
    CPolarOrbiterSubSamplerDlgSettings() { SetDefaults(); }
    CPolarOrbiterSubSamplerDlgSettings(const CPolarOrbiterSubSamplerDlgSettings& other) : CSettings()
    {
        CopyFrom(other);
    }
    CPolarOrbiterSubSamplerDlgSettings& operator=(const CPolarOrbiterSubSamplerDlgSettings& other)
    {
        CopyFrom(other);
        return *this;
    }

    CSettings& CopyFrom(const CSettings& other) override;
    void SetDefaults() override;
    bool ReadRegistry(HKEY root, const std::string& keyPath, bool reset = true, HKEY openKey = nullptr) override;
    bool WriteRegistry(HKEY root, const std::string& keyPath, HKEY openKey = nullptr) override;

    uint32_t m_multiPlane = 1;
    uint32_t m_greyChannel = 0;
    uint32_t m_redChannel = 0;
    uint32_t m_greenChannel = 1;
    uint32_t m_blueChannel = 3;
    uint32_t m_automaticScaling = 1;
    double m_subSample = 1.0;
    uint32_t m_repair = 1;
    uint32_t m_enhancementCurve = 1;
    uint32_t m_displayOverlays = 1;
    uint32_t m_openLastSaved = 1;
};

// "Software\Brellin\Zelk\Sticky things\<data type name>".
std::string SubSamplerKeyPath(int dataType);

// 8-bit limits of one channel: counts from minimum on, divisor counts a step.
struct TChannelLimits {
    int minimum = 0;
    int maximum = 0;
    int divisor = 1;
};

// (maximum - minimum) / 256 + 1.
int LimitDivisor(int minimum, int maximum);
// The automatic limits (the clipped range of the channel's histogram) and the
// manual ones (the whole histogram); false without a clipped range, when the
// manual ones are still set.
bool ComputeChannelLimits(const CImageStatistics& statistics, int channel, double clipFraction,
                          TChannelLimits* automatic, TChannelLimits* manual);
// A dragged limit: a minimum above the maximum takes the maximum along, a
// maximum below the minimum the minimum; the divisor follows.
void MoveChannelLimit(TChannelLimits& limits, bool minimum, int value);

// The reduction of one plane's counts to 8 bits.
struct TPlaneReduction {
    uint16_t minimum = 0;
    uint16_t divisor = 1;
};
TPlaneReduction ReductionOf(const TChannelLimits& limits);
// min(255, max(count - minimum, 0) / divisor); no division below 2.
uint8_t ReduceCount(int count, TPlaneReduction reduction);

// The raw pixels an image covers and how it steps through them: image pixel
// (x, y) is raw (x, y) times the factor (rounded up along a flipped axis),
// mirrored within the area along a flipped axis, moved by left and top.
struct TSubSampleArea {
    int left = 0, top = 0, right = 0, bottom = 0; // raw; right and bottom exclusive
    double factor = 1.0;
    bool flipColumns = false;
    bool flipLines = false;

    int GetWidth() const;  // at least 1
    int GetHeight() const; // at least 1
    bool ImageToRaw(int x, int y, int out[2]) const;
};

// The planes an image takes from the pass: one (grey) or three (red, green, blue).
struct TPlaneChoice {
    bool multiPlane = false;
    int grey = 0, red = 0, green = 1, blue = 3;
    TPlaneReduction greyReduction, redReduction, greenReduction, blueReduction;
};

// Reads scan lines of a pass and fills output rows from them. A family's
// source knows its pass files and its line fill.
class IPassRowSource {
public:
    virtual ~IPassRowSource() = default;
    // Opens the raw files the rows are read from; false with the reason.
    virtual bool Open(std::string* /*error*/) { return true; }
    // Scan lines the index lists but the raw files no longer hold.
    virtual int GetUnreadLines() const { return 0; }
    // Fills count pixels (1 or 4 bytes each, by the image) of one row from raw
    // scan line `line`, output pixel i taking raw column
    // trunc(column + 0.5 + i * step), step negated when reversed; false when
    // the line cannot be read (the row stays as it is).
    virtual bool FillRow(int line, int column, double step, bool reverse, uint8_t* row, int count) = 0;
};

// One raw file of a pass, open for reading its scan lines through the index.
class CPassLineReader {
public:
    explicit CPassLineReader(CPolarOrbiterFile& file);
    ~CPassLineReader();
    // Opens the raw file for reading (others may not write); false with the
    // reason when there is no raw file or it does not open.
    bool OpenPassFile(std::string* error);
    // The record of scan line n, or null for a missing line or one that cannot be read.
    const CDataUnit* Read(int line);
    // Lines the pass's index lists but that could not be read (a raw file cut
    // short after the pass was listed); missing lines are not counted.
    int GetUnreadLines() const { return m_unread; }
    CPolarOrbiterFile& GetFile() { return m_file; }

private:
    class CAhead;
    void StartAhead(int line, int step);

    CPolarOrbiterFile& m_file;
    int m_unread = 0;
    std::unique_ptr<plat::File> m_raw;
    std::unique_ptr<CDataUnit> m_unit;
    bool m_haveLast = false, m_lastRead = false;
    int m_lastLine = 0;
    const CDataUnit* m_lastUnit = nullptr;
    // Lines read ahead on a thread of their own while the caller works, once
    // the reads go line after line.
    std::unique_ptr<CAhead> m_ahead;
};

// Scan lines whose records are AVHRR lines (HRPT frames, AHRPT AVHRR
// packets), reduced to the chosen planes. With several files a line is taken
// from the first that has it: the AHRPT 3A and 3B files hold disjoint lines.
class CAVHRRRowSource : public IPassRowSource {
public:
    CAVHRRRowSource(const std::vector<CPolarOrbiterFile*>& files, const TPlaneChoice& planes);
    ~CAVHRRRowSource() override;
    bool Open(std::string* error) override;
    bool FillRow(int line, int column, double step, bool reverse, uint8_t* row, int count) override;
    int GetUnreadLines() const override;
    // The raw file that failed to open, or that could not be read.
    std::string GetFirstFileName() const;

private:
    TPlaneChoice m_planes;
    std::vector<std::unique_ptr<CPassLineReader>> m_readers;
    std::vector<uint32_t> m_pixels;
};

// The scan lines of one HRPT pass file.
class CHRPTRowSource : public CAVHRRRowSource {
public:
    CHRPTRowSource(CHRPTFileBase& file, const TPlaneChoice& planes);
};

// DMSP image lines: channel 0 from the visible file, channel 1 from the
// infra-red file. Only the files the planes use are read; a plane whose file
// the pass lacks leaves every row unfilled. Counts are reduced by the
// plane's minimum only.
class CDMSPRowSource : public IPassRowSource {
public:
    CDMSPRowSource(CPolarOrbiterFile* visible, CPolarOrbiterFile* infrared, const TPlaneChoice& planes);
    ~CDMSPRowSource() override;
    // Which channels the planes use.
    static bool Uses(const TPlaneChoice& planes, int channel);
    bool Open(std::string* error) override;
    bool FillRow(int line, int column, double step, bool reverse, uint8_t* row, int count) override;
    int GetUnreadLines() const override;
    bool IsOpen(int channel) const { return channel >= 0 && channel < 2 && m_readers[channel] != nullptr; }

private:
    TPlaneChoice m_planes;
    CPolarOrbiterFile* m_files[2];
    bool m_needed[2];
    std::unique_ptr<CPassLineReader> m_readers[2];
    std::vector<uint32_t> m_pixels;
};

// Fills the 8- or 32-bit image a band of tiles at a time, every tile column
// of a row from one scan-line read, inside tile-cache scopes. With repair,
// rows missing between two good rows of one tile column are blended from
// them. False when cancelled or a tile cannot be had; missing scan lines are
// no failure.
bool FillSubSampledImage(CTiledImage& image, const TSubSampleArea& area, IPassRowSource& source, bool repair,
                         plat::IProgressNotification* progress);

// Blends the n = currentY - lastY - 1 rows between a good row and the next
// one of the same tile column: row k (0 first) is last * (1 - k/n) + current * k/n.
bool RepairMissingRows(CTiledImage& image, int x, int lastY, int currentY, plat::IProgressNotification* progress);

// What a sub-sampled image document is written from.
struct TSubSampledDocument {
    CImageDefinition* definition = nullptr; // filled but for its side-file names
    std::function<bool(const std::string&)> writeDataImage;
    std::function<bool(const std::string&)> writeViewImage;
    TImageEnhancement* enhancement = nullptr;
    // The overlay metafile's bytes; empty: the image has no overlay.
    std::vector<uint8_t> overlayMetafile;
    plat::IProgressNotification* progress = nullptr;
};

// Writes the data tiles, view tiles, enhancement, overlays and then the
// document, every file first under a temporary name: only when all are
// complete do they replace the old set, and the old side files of other
// names are removed. False with the message in error (empty when cancelled);
// the old document then stays whole.
bool SaveSubSampledDocument(const std::string& path, TSubSampledDocument& document, std::string* error);

// Plane characteristics, calibrated flag, image type and format of a
// sub-sampled image from its output calibrations; planes are the instrument
// channel numbers of its planes (0 when the family has none).
void DescribeSubSampledImage(CImageDefinition& definition, int dataType, const CCalibrationArray& calibrations,
                             const std::vector<int>& planeChannels);

// A copy of the pass calibration of each plane's channel, mapping pixels to
// counts by the plane's reduction. A channel whose calibration has no coefficients gets none:
// its name is added to withoutCoefficients (once) and the plane stays counts only.
void MakePlaneCalibrations(const CCalibrationArray& passCalibrations, const TPlaneChoice& planes, int rawBits,
                           CCalibrationArray& output, std::vector<std::string>* withoutCoefficients = nullptr);
