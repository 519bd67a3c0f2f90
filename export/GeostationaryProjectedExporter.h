#pragma once
// Projected export of geostationary images: the family exporter and the base
// of its sources, which keeps the latitude and longitude of every target cell
// (and the solar angles there) in grids that a derived source samples the
// received image at.
#include "export/ProjectedExporter.h"

#include <string>

class CAvailableDataTime;

// What the latitude and longitude grids hold where the map has no place.
constexpr double kNoLatLon = -400.0;

class CGeostationaryProjectedExporterSource : public CProjectedExporterSource {
public:
    CGeostationaryProjectedExporterSource(const std::string& name, const std::string& tempFolder);
    ~CGeostationaryProjectedExporterSource() override;

    bool Reset() override;
    // The family argument is what the family's calibrations need beside the
    // segment (the xRIT ones: the folder holding the prologue); empty for the
    // segment's own folder.
    virtual bool Build(CAvailableDataTime* image, CProjectedExporterSettings* settings,
                       CCartographicNavigation* target, CProjectedExporterSink* sink,
                       const std::string& familyArgument, IProjectedExportProgress* progress);
    virtual bool Preview(CAvailableDataTime* image, CProjectedExporterSettings* settings,
                         CCartographicNavigation* target, IProjectedPreviewTarget* control,
                         const std::string& familyArgument, IProjectedExportProgress* progress);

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
    std::string m_familyArgument;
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

    void SetFamilyArgument(const std::string& argument) { m_familyArgument = argument; }
    // False on failure and after a cancel (the error text is empty after a cancel).
    bool Run(CAvailableDataTime* image, CProjectedExporterSettings* settings, CCartographicNavigation* target,
             IProjectedExportProgress* progress, bool reset);
    bool RunWithMapOption(CAvailableDataTime* image, CProjectedExporterSettings* settings,
                          IProjectedExportProgress* progress, bool reset,
                          const std::string& mapOptionsFolder = std::string());
    bool RunPreview(CAvailableDataTime* image, CProjectedExporterSettings* settings, CCartographicNavigation* target,
                    IProjectedPreviewTarget* control, IProjectedExportProgress* progress, bool reset);
    bool RunPreviewWithMapOption(CAvailableDataTime* image, CProjectedExporterSettings* settings,
                                 IProjectedPreviewTarget* control, IProjectedExportProgress* progress, bool reset,
                                 const std::string& mapOptionsFolder = std::string());

    CGeostationaryProjectedExporterSource* GetGeostationarySource() const;

private:
    std::string m_familyArgument;
};
