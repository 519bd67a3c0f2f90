#pragma once
// Projected export of geostationary images: the family exporter and the base
// of its sources, which keeps the latitude and longitude of every target cell
// (and the solar angles there) in grids that a derived source samples the
// received image at.
#include "export/ProjectedExporter.h"

#include <string>

class CAvailableDataTime;
class CXRITSegmentFinder;

// What the latitude and longitude grids hold where the map has no place.
constexpr double kNoLatLon = -400.0;

class CGeostationaryProjectedExporterSource : public CProjectedExporterSource {
public:
    CGeostationaryProjectedExporterSource(const std::string& name, const std::string& tempFolder);
    ~CGeostationaryProjectedExporterSource() override;

    bool Reset() override;
    // The catalogue is where the image came from: the family's calibrations find
    // the other segments of its slot there (the prologue may lie in another
    // folder of the scan than the channel's segments). None: the folder of the
    // channel's segments.
    virtual bool Build(CAvailableDataTime* image, CProjectedExporterSettings* settings,
                       CCartographicNavigation* target, CProjectedExporterSink* sink,
                       CXRITSegmentFinder* catalogue, IProjectedExportProgress* progress);
    virtual bool Preview(CAvailableDataTime* image, CProjectedExporterSettings* settings,
                         CCartographicNavigation* target, IProjectedPreviewTarget* control,
                         CXRITSegmentFinder* catalogue, IProjectedExportProgress* progress);

    CGrid<double>& GetLatitudeGrid() { return m_latitudes; }
    CGrid<double>& GetLongitudeGrid() { return m_longitudes; }
    // How many cells the last grid making computed (none when the grids were reused).
    int64_t GetComputedCellCount() const { return m_computedCells; }

protected:
    bool CreateGrids(int64_t acquisitionTime);
    // False for a source that works the cells' places out from the target itself: the
    // latitude and longitude grids are then not kept (the solar ones still are, when asked for).
    virtual bool NeedsLatLonGrids() const { return true; }

    CAvailableDataTime* m_image = nullptr;
    // Given to the last Build or Preview, for the derived source's calibrations.
    CXRITSegmentFinder* m_catalogue = nullptr;
    CGrid<double> m_latitudes;
    CGrid<double> m_longitudes;

private:
    std::string GeometryKey(int64_t acquisitionTime) const;

    std::string m_geometryKey;
    int64_t m_computedCells = 0;
};

class CGeostationaryProjectedExporter : public CProjectedExporter {
public:
    explicit CGeostationaryProjectedExporter(const std::string& tempFolder);
    ~CGeostationaryProjectedExporter() override;

    // The catalogue the image came from goes to the source's Build or Preview
    // (see there). False on failure and after a cancel (the error text is empty
    // after a cancel).
    bool Run(CAvailableDataTime* image, CProjectedExporterSettings* settings, CCartographicNavigation* target,
             CXRITSegmentFinder* catalogue, IProjectedExportProgress* progress, bool reset);
    bool RunWithMapOption(CAvailableDataTime* image, CProjectedExporterSettings* settings,
                          CXRITSegmentFinder* catalogue, IProjectedExportProgress* progress, bool reset,
                          const std::string& mapOptionsFolder = std::string());
    bool RunPreview(CAvailableDataTime* image, CProjectedExporterSettings* settings,
                    CCartographicNavigation* target, IProjectedPreviewTarget* control,
                    CXRITSegmentFinder* catalogue, IProjectedExportProgress* progress, bool reset);
    bool RunPreviewWithMapOption(CAvailableDataTime* image, CProjectedExporterSettings* settings,
                                 CXRITSegmentFinder* catalogue, IProjectedPreviewTarget* control,
                                 IProjectedExportProgress* progress, bool reset,
                                 const std::string& mapOptionsFolder = std::string());

    CGeostationaryProjectedExporterSource* GetGeostationarySource() const;
};
