#pragma once
// The per-format exporters: a family exporter whose constructor makes the
// family's source and the format's sink. When memory runs out meanwhile the
// exporter still stands, without the piece that could not be made, and each
// of its runs fails at once.
#include "export/PolarOrbiterProjectedExporter.h"

#include <new>
#include <utility>

// The source and then the sink, each from its own copy of the folder. Memory
// that runs out leaves the piece being made, and any after it, null.
template <typename Source, typename Sink, typename... SourceArgs>
void MakeProjectedExporterPieces(std::unique_ptr<CProjectedExporterSource>& source,
                                 std::unique_ptr<CProjectedExporterSink>& sink, const std::string& tempFolder,
                                 SourceArgs&&... sourceArgs)
{
    try {
        source = std::make_unique<Source>(std::forward<SourceArgs>(sourceArgs)...);
        sink = std::make_unique<Sink>(tempFolder);
    } catch (const std::bad_alloc&) {
    }
}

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

class CDMSPPCIExporter : public CPolarOrbiterProjectedExporter {
public:
    explicit CDMSPPCIExporter(const std::string& tempFolder);
    ~CDMSPPCIExporter() override;
};

class CDMSPENVIExporter : public CPolarOrbiterProjectedExporter {
public:
    explicit CDMSPENVIExporter(const std::string& tempFolder);
    ~CDMSPENVIExporter() override;
};

class CDMSPERDASExporter : public CPolarOrbiterProjectedExporter {
public:
    explicit CDMSPERDASExporter(const std::string& tempFolder);
    ~CDMSPERDASExporter() override;
};

class CDMSPGeoTIFFExporter : public CPolarOrbiterProjectedExporter {
public:
    explicit CDMSPGeoTIFFExporter(const std::string& tempFolder);
    ~CDMSPGeoTIFFExporter() override;
};

// The sink of a projected format (102 PCIDSK, 103 ENVI, 104 ERDAS IMAGINE,
// 107 GeoTIFF); null for any other id.
std::unique_ptr<CProjectedExporterSink> CreateProjectedExporterSink(int formatId,
                                                                    const std::string& tempFolder);

// Save-file filters of the projected formats (102 PCIDSK, 103 ENVI, 104
// ERDAS IMAGINE, 107 GeoTIFF); empty for any other id.
std::string GetProjectedSaveFilter(int id);
