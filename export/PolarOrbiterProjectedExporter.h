#pragma once
// Projected export of polar-orbiter passes: the family exporter and the base
// of the family sources, which keeps for every target cell the pass pixel
// that covers it (the scan-position grid), the solar angle grids and the two
// geometry planes, and reads the pass one frame at a time.
#include "export/ProjectedExporter.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class CAVHRRLine;
class CDataUnit;
class CImageStatistics;
class CPolarOrbiterFile;
class CSGP4Navigation;
class CTiledImage;
namespace plat {
class File;
}

// Channel index of an AVHRR product text: its number less one.
int GetProductChannel(const std::string& product);

// The pass files of one acquisition, as the pass dialog holds them.
using TPolarAcquisition = std::vector<CPolarOrbiterFile*>;

class CPolarOrbiterProjectedExporterSource : public CProjectedExporterSource {
public:
    CPolarOrbiterProjectedExporterSource(const std::string& name, const std::string& tempFolder);
    ~CPolarOrbiterProjectedExporterSource() override;

    std::string GetDescription(const CProjectedExporterSettings* settings) const override;
    bool Reset() override;
    virtual bool Preview(const TPolarAcquisition* acquisition, CNavigation* passNavigation,
                         CProjectedExporterSettings* settings, CCartographicNavigation* target,
                         IProjectedPreviewTarget* image, IProjectedExportProgress* progress);
    virtual bool Build(const TPolarAcquisition* acquisition, CNavigation* passNavigation,
                       CProjectedExporterSettings* settings, CCartographicNavigation* target,
                       CProjectedExporterSink* sink, IProjectedExportProgress* progress);

    bool CreateGrids(int64_t passStart);
    bool OpenPassReader(CPolarOrbiterFile* pass, plat::File& file, std::unique_ptr<CDataUnit>& frame);
    // The frames one reader took from the pass file, each in the slot of its number modulo the
    // slot count: the cells of a map row cross from one scan line to another and back, and find
    // their frames again without a read, while memory stays that of the slots whatever the
    // pass's length.
    struct TFrameCache {
        size_t slotCount = 256;
        std::vector<uint8_t> bytes;
        std::vector<int32_t> numbers;
    };
    // Holds scan line `line` in the frame; the frame number of the line in
    // *current spares a second read of the same frame. Readers on several threads each pass a
    // cache of their own (the source's own serves the others).
    bool ReadScanLine(CPolarOrbiterFile* pass, plat::File& file, CDataUnit* frame, int line, int* current,
                      TFrameCache* cache = nullptr);
    void ClosePassReader(plat::File& file, std::unique_ptr<CDataUnit>& frame);

    // Workers that locate the map's cells in the pass: 0 takes half the processors (at most 8).
    // The grids are the same whatever the count.
    void SetWorkerCount(int workers) { m_workers = workers; }
    int GetWorkerCount() const { return m_workers; }

    // Map cells between exact inversions of the pass (see CScanTieGrid); 0 or 1 inverts every
    // cell, for comparisons against the exact road.
    void SetTiePointSpacing(int cells) { m_tieSpacing = cells; }
    int GetTiePointSpacing() const { return m_tieSpacing; }

    // The workers a run over `rows` map rows takes: the count set, else the default; one when
    // the pass's frames need swapping (those reads share one file position).
    int WorkersFor(int rows, bool readsFrames) const;

    CGrid<CPoint>& GetScanPositionGrid() { return m_positions; }
    // How many cells of the last built grids lie in the pass.
    int64_t GetCoveredCellCount() const { return m_coveredCells; }

protected:
    // Draws the preview's colours from the scan-position grid and enhances a
    // finished preview. `lineAt` gives the AVHRR line that holds a cell's scan
    // line, or null where none does; products naming no channel below
    // `channelCount`, or without statistics to stretch by, draw as 0.
    // A position row that cannot be read stops the drawing, or with keepDrawing
    // is left out while the rows after it are drawn; the answer is false either way.
    bool DrawPreview(CTiledImage* canvas, const CProjectedExporterSettings& settings,
                     const CImageStatistics& statistics, int channelCount,
                     const std::function<const CAVHRRLine*(CPoint)>& lineAt, bool keepDrawing = false);

    // The pass file the geometry was made for (sample and line order).
    CPolarOrbiterFile* m_pass = nullptr;
    CNavigation* m_passNavigation = nullptr;
    CGrid<CPoint> m_positions;

private:
    std::string GeometryKey() const;

    // While a reader is open on a file whose frames are in this machine's byte order: the
    // frames are read in one piece each, from any thread, into the readers' caches.
    uint64_t m_fileLength = 0;
    bool m_framesDirect = false;
    TFrameCache m_cache;

    std::string m_geometryKey;
    int64_t m_coveredCells = 0;
    int m_workers = 0;
    int m_tieSpacing = 16;
};

class CPolarOrbiterProjectedExporter : public CProjectedExporter {
public:
    explicit CPolarOrbiterProjectedExporter(const std::string& tempFolder);
    ~CPolarOrbiterProjectedExporter() override;

    // False on failure and after a cancel (the progress object tells which;
    // the error text is empty after a cancel).
    bool Run(const TPolarAcquisition* acquisition, CNavigation* passNavigation,
             CProjectedExporterSettings* settings, CCartographicNavigation* target,
             IProjectedExportProgress* progress, bool reset);
    bool RunWithMapOption(const TPolarAcquisition* acquisition, CNavigation* passNavigation,
                          CProjectedExporterSettings* settings, IProjectedExportProgress* progress,
                          bool reset, const std::string& mapOptionsFolder = std::string());
    bool Preview(const TPolarAcquisition* acquisition, CNavigation* passNavigation,
                 CProjectedExporterSettings* settings, CCartographicNavigation* target,
                 IProjectedPreviewTarget* image, IProjectedExportProgress* progress, bool reset);
    bool PreviewWithMapOption(const TPolarAcquisition* acquisition, CNavigation* passNavigation,
                              CProjectedExporterSettings* settings, IProjectedPreviewTarget* image,
                              IProjectedExportProgress* progress, bool reset,
                              const std::string& mapOptionsFolder = std::string());

    CPolarOrbiterProjectedExporterSource* GetPolarSource() const;
    // See CPolarOrbiterProjectedExporterSource::SetWorkerCount.
    void SetWorkerCount(int workers);
};
