#pragma once
// The per-format exporters: a family exporter whose constructor makes the
// family's source and the format's sink.
#include "export/PolarOrbiterProjectedExporter.h"

class CHRPTENVIExporter : public CPolarOrbiterProjectedExporter {
public:
    CHRPTENVIExporter(int dataType, const std::string& tempFolder);
    ~CHRPTENVIExporter() override;
};

// Save-file filters of the projected formats (102 PCIDSK, 103 ENVI, 104
// ERDAS IMAGINE, 107 GeoTIFF); empty for any other id.
std::string GetProjectedSaveFilter(int id);
