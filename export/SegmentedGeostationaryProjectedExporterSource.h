#pragma once
// The projected-export source of geostationary images that arrive as segment
// files, each a band of lines of one channel: every target cell's place in
// the channel image (worked out a target row at a time from tie cells), read
// from the segment that holds that line, into a plane of counts and a plane
// of calibrated values per chosen channel. The channel image is never
// assembled: only the segments that one target line touches are held in
// memory.
#include "export/GeostationaryProjectedExporter.h"
#include "export/TiePointPositions.h"
#include "geostationary/SegmentedProjectedExporterSegment.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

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
    bool Build(CAvailableDataTime* image, CProjectedExporterSettings* settings,
               CCartographicNavigation* target, CProjectedExporterSink* sink, CXRITSegmentFinder* catalogue,
               IProjectedExportProgress* progress) override;
    bool Preview(CAvailableDataTime* image, CProjectedExporterSettings* settings,
                 CCartographicNavigation* target, IProjectedPreviewTarget* control,
                 CXRITSegmentFinder* catalogue, IProjectedExportProgress* progress) override;
    virtual std::unique_ptr<CSegmentedProjectedExporterSegment> CreateSegment();

    bool LoadChannelNavigation();
    bool CreateChannelCalibration();
    // The tie cells of the channel's positions on the target (tests set the spacing; 0: every
    // cell exact).
    // With a runner, the tie cells are worked out on its workers (see CTiePointPositions::Prepare).
    bool BuildPositionGrid(const CTiePointPositions::TRunner& run = {},
                           const std::vector<std::pair<CNavigation*, CNavigation*>>& navigations = {});
    void SetTieSpacing(int spacing) { m_tieSpacing = spacing; }
    CTiePointPositions& GetPositions() { return m_tiePositions; }
    bool LoadSegments();
    void ReleaseSegments();
    bool FindSegmentForLine(int line, int* number) const;
    // The segment that holds a raw line (null: none), through the lines of the last one found.
    struct TSegmentCache {
        int first = 1, last = 0;
        int number = -1;
        const CSegmentedProjectedExporterSegment* segment = nullptr;
    };
    const CSegmentedProjectedExporterSegment* SegmentForLine(int line, TSegmentCache* cache) const;
    // Holds the segments that the positions of target rows reach, and only those.
    bool PrepareLine(const CPoint* positions, int count);
    // Loads the segments of these numbers that are not loaded, and frees all others.
    void HoldSegments(const std::set<int>& needed);
    // How many segments hold data now (for the memory bound's checks).
    int GetLoadedSegmentCount() const;
    int GetMostSegmentsLoaded() const { return m_mostLoaded; }

protected:
    bool NeedsLatLonGrids() const override { return false; }
    // One worker's copies of the target's and the channel's navigations.
    struct TNavigationCopies {
        std::unique_ptr<CNavigation> target, channel;
    };
    // None when a navigation cannot be copied.
    std::vector<TNavigationCopies> CopyNavigations(int workers) const;

    CTiePointPositions m_tiePositions;
    int m_tieSpacing = 8;
    std::vector<CPoint> m_positionRow;
    std::map<int, std::unique_ptr<CSegmentedProjectedExporterSegment>> m_segments;
    std::map<int, TSegmentLimits> m_limits;
    CAvailableDataProduct* m_channel = nullptr;
    std::unique_ptr<CNavigation> m_channelNavigation;
    std::unique_ptr<CCalibration> m_calibration;
    int m_outputBits = 16;
    bool m_linesDescending = false;
    int m_mostLoaded = 0;
};

class CXRITProjectedExporterSource : public CSegmentedGeostationaryProjectedExporterSource {
public:
    explicit CXRITProjectedExporterSource(const std::string& tempFolder);
    std::unique_ptr<CSegmentedProjectedExporterSegment> CreateSegment() override;
};

// The xRIT projected exporter of one format: 102 PCIDSK, 103 ENVI, 104 ERDAS
// IMAGINE, 107 GeoTIFF (any other id makes no sink, and runs fail).
class CXRITProjectedExporter : public CGeostationaryProjectedExporter {
public:
    CXRITProjectedExporter(int formatId, const std::string& tempFolder);
    ~CXRITProjectedExporter() override;
};

class CXRITPCIExporter : public CXRITProjectedExporter {
public:
    explicit CXRITPCIExporter(const std::string& tempFolder) : CXRITProjectedExporter(102, tempFolder) {}
};

class CXRITENVIExporter : public CXRITProjectedExporter {
public:
    explicit CXRITENVIExporter(const std::string& tempFolder) : CXRITProjectedExporter(103, tempFolder) {}
};

class CXRITERDASExporter : public CXRITProjectedExporter {
public:
    explicit CXRITERDASExporter(const std::string& tempFolder) : CXRITProjectedExporter(104, tempFolder) {}
};

class CXRITGeoTIFFExporter : public CXRITProjectedExporter {
public:
    explicit CXRITGeoTIFFExporter(const std::string& tempFolder) : CXRITProjectedExporter(107, tempFolder) {}
};
