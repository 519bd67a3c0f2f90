#pragma once
// The per-format exporters: a family exporter whose constructor makes the
// family's source and the format's sink.
#include "export/PolarOrbiterProjectedExporter.h"

class CHRPTPCIExporter : public CPolarOrbiterProjectedExporter {
public:
    CHRPTPCIExporter(int dataType, const std::string& tempFolder);
    ~CHRPTPCIExporter() override;
};

class CHRPTENVIExporter : public CPolarOrbiterProjectedExporter {
public:
    CHRPTENVIExporter(int dataType, const std::string& tempFolder);
    ~CHRPTENVIExporter() override;
};

class CHRPTERDASExporter : public CPolarOrbiterProjectedExporter {
public:
    CHRPTERDASExporter(int dataType, const std::string& tempFolder);
    ~CHRPTERDASExporter() override;
};

class CHRPTGeoTIFFExporter : public CPolarOrbiterProjectedExporter {
public:
    CHRPTGeoTIFFExporter(int dataType, const std::string& tempFolder);
    ~CHRPTGeoTIFFExporter() override;
};

class CAHRPTPCIExporter : public CPolarOrbiterProjectedExporter {
public:
    explicit CAHRPTPCIExporter(const std::string& tempFolder);
    ~CAHRPTPCIExporter() override;
};

class CAHRPTENVIExporter : public CPolarOrbiterProjectedExporter {
public:
    explicit CAHRPTENVIExporter(const std::string& tempFolder);
    ~CAHRPTENVIExporter() override;
};

class CAHRPTERDASExporter : public CPolarOrbiterProjectedExporter {
public:
    explicit CAHRPTERDASExporter(const std::string& tempFolder);
    ~CAHRPTERDASExporter() override;
};

class CAHRPTGeoTIFFExporter : public CPolarOrbiterProjectedExporter {
public:
    explicit CAHRPTGeoTIFFExporter(const std::string& tempFolder);
    ~CAHRPTGeoTIFFExporter() override;
};

// The sink of a projected format (102 PCIDSK, 103 ENVI, 104 ERDAS IMAGINE,
// 107 GeoTIFF); null for any other id.
std::unique_ptr<CProjectedExporterSink> CreateProjectedExporterSink(int formatId, const std::string& tempFolder);

// Save-file filters of the projected formats (102 PCIDSK, 103 ENVI, 104
// ERDAS IMAGINE, 107 GeoTIFF); empty for any other id.
std::string GetProjectedSaveFilter(int id);
