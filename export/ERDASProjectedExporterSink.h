#pragma once
// The ERDAS IMAGINE sink: one hierarchical (HFA) ".img" file written by our
// own writer, one raster layer of 64 x 64 blocks per plane with its
// statistics, histogram, projection, datum and map information, and a node
// of our own describing the pass.
#include "export/ProjectedExporter.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class CERDASProjectedExporterSink : public CProjectedExporterSink {
public:
    explicit CERDASProjectedExporterSink(const std::string& tempFolder);
    ~CERDASProjectedExporterSink() override;

    bool IsProjectionSupported(int projectionCode) const override;
    bool IsEarthModelSupported(int projectionCode, int spheroidCode) const override;
    // The file replaces an old one only when every layer is complete: a plane
    // that cannot be read, a failed write, a cancel or a map too large for
    // the format's 32-bit positions leaves the old file (or none) and answers
    // false with the reason.
    bool Write(CProjectedExporterSettings* settings, CCartographicNavigation* target,
               IProjectedExportProgress* progress) override;

    // Statistics of a plane; 0 is no data and counts nowhere. A plane without
    // any other value has every statistic 0 and an empty histogram.
    struct Statistics {
        double minimum = 0, maximum = 0, mean = 0, median = 0, mode = 0, deviation = 0;
        double histogram[256] = {};
    };
    static std::string GetProjectionName(int projectionCode);
    static int GetProjectionNumber(int projectionCode);
    static std::string GetSpheroidName(int spheroidCode);

private:
    bool ComputeStatistics(const CProjectedExporterPlane& plane, Statistics* stats);
    bool WriteLayer(std::FILE* file, const CProjectedExporterPlane& plane, uint32_t* lastTopLevel, int layer);
    std::string m_path;
};
