#pragma once
// The projected-export source of geostationary images that arrive as segment
// files, each a band of lines of one channel: every target cell's place in
// the channel image (the position grid), read from the segment that holds
// that line, into a plane of counts and a plane of calibrated values per
// chosen channel. The channel image is never assembled: only the segments
// that one target line touches are held in memory.
#include "export/GeostationaryProjectedExporter.h"
#include "geostationary/SegmentSamples.h"

#include <map>
#include <memory>
#include <string>

class CAvailableDataProduct;
class CAvailableDataSegment;
class CCalibration;
class CNavigation;
class CXRITSegmentFinder;

class CSegmentedGeostationaryProjectedExporterSource : public CGeostationaryProjectedExporterSource {
public:
    struct TSegmentLimits {
        int32_t first = 0;
        int32_t last = 0;
    };

    CSegmentedGeostationaryProjectedExporterSource(const std::string& name, const std::string& tempFolder);
    ~CSegmentedGeostationaryProjectedExporterSource() override;

    bool Reset() override;
    bool Build(CAvailableDataTime* image, CProjectedExporterSettings* settings, CCartographicNavigation* target,
               CProjectedExporterSink* sink, const std::string& familyArgument,
               IProjectedExportProgress* progress) override;
    bool Preview(CAvailableDataTime* image, CProjectedExporterSettings* settings, CCartographicNavigation* target,
                 IProjectedPreviewTarget* control, const std::string& familyArgument,
                 IProjectedExportProgress* progress) override;
    virtual std::unique_ptr<CSegmentSamples> CreateSegment();
    // The catalogue the slot comes from, where the channels' calibrations look
    // for the other segments of their image (the prologue); none: the folder
    // the family argument names, or the segments' own.
    void SetSegmentFinder(CXRITSegmentFinder* finder) { m_finder = finder; }

    bool LoadChannelNavigation();
    bool CreateChannelCalibration();
    bool BuildPositionGrid();
    bool LoadSegments();
    void ReleaseSegments();
    bool FindSegmentForLine(int line, int* number) const;
    bool PrepareLine(int line);

    CGrid<CPoint>& GetPositionGrid() { return m_positions; }
    // How many segments hold data now (for the memory bound's checks).
    int GetLoadedSegmentCount() const;
    int GetMostSegmentsLoaded() const { return m_mostLoaded; }

protected:
    CGrid<CPoint> m_positions;
    std::map<int, std::unique_ptr<CSegmentSamples>> m_segments;
    std::map<int, TSegmentLimits> m_limits;
    CAvailableDataProduct* m_channel = nullptr;
    std::unique_ptr<CNavigation> m_channelNavigation;
    std::unique_ptr<CCalibration> m_calibration;
    CXRITSegmentFinder* m_finder = nullptr;
    int m_outputBits = 16;
    bool m_linesDescending = false;
    int m_mostLoaded = 0;
};

class CXRITProjectedExporterSource : public CSegmentedGeostationaryProjectedExporterSource {
public:
    explicit CXRITProjectedExporterSource(const std::string& tempFolder);
    std::unique_ptr<CSegmentSamples> CreateSegment() override;
};

// The xRIT projected exporter of one format: 102 PCIDSK, 103 ENVI, 104 ERDAS
// IMAGINE, 107 GeoTIFF (any other id makes no sink, and runs fail).
class CXRITProjectedExporter : public CGeostationaryProjectedExporter {
public:
    CXRITProjectedExporter(int formatId, const std::string& tempFolder);
    ~CXRITProjectedExporter() override;
};
