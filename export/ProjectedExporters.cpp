#include "export/ProjectedExporters.h"

#include "export/AHRPTProjectedExporterSource.h"
#include "export/ENVIProjectedExporterSink.h"
#include "export/ERDASProjectedExporterSink.h"
#include "export/GeoTIFFProjectedExporterSink.h"
#include "export/HRPTProjectedExporterSource.h"
#include "export/PCIProjectedExporterSink.h"

CHRPTPCIExporter::CHRPTPCIExporter(int dataType, const std::string& tempFolder)
    : CPolarOrbiterProjectedExporter(tempFolder)
{
    m_source = std::make_unique<CHRPTProjectedExporterSource>(dataType, m_tempFolder);
    m_sink = std::make_unique<CPCIProjectedExporterSink>(m_tempFolder);
}

CHRPTPCIExporter::~CHRPTPCIExporter() = default;

CHRPTENVIExporter::CHRPTENVIExporter(int dataType, const std::string& tempFolder)
    : CPolarOrbiterProjectedExporter(tempFolder)
{
    m_source = std::make_unique<CHRPTProjectedExporterSource>(dataType, m_tempFolder);
    m_sink = std::make_unique<CENVIProjectedExporterSink>(m_tempFolder);
}

CHRPTENVIExporter::~CHRPTENVIExporter() = default;

CHRPTERDASExporter::CHRPTERDASExporter(int dataType, const std::string& tempFolder)
    : CPolarOrbiterProjectedExporter(tempFolder)
{
    m_source = std::make_unique<CHRPTProjectedExporterSource>(dataType, m_tempFolder);
    m_sink = std::make_unique<CERDASProjectedExporterSink>(m_tempFolder);
}

CHRPTERDASExporter::~CHRPTERDASExporter() = default;

CHRPTGeoTIFFExporter::CHRPTGeoTIFFExporter(int dataType, const std::string& tempFolder)
    : CPolarOrbiterProjectedExporter(tempFolder)
{
    m_source = std::make_unique<CHRPTProjectedExporterSource>(dataType, m_tempFolder);
    m_sink = std::make_unique<CGeoTIFFProjectedExporterSink>(m_tempFolder);
}

CHRPTGeoTIFFExporter::~CHRPTGeoTIFFExporter() = default;

CAHRPTPCIExporter::CAHRPTPCIExporter(const std::string& tempFolder)
    : CPolarOrbiterProjectedExporter(tempFolder)
{
    m_source = std::make_unique<CAHRPTProjectedExporterSource>(m_tempFolder);
    m_sink = std::make_unique<CPCIProjectedExporterSink>(m_tempFolder);
}

CAHRPTPCIExporter::~CAHRPTPCIExporter() = default;

CAHRPTENVIExporter::CAHRPTENVIExporter(const std::string& tempFolder)
    : CPolarOrbiterProjectedExporter(tempFolder)
{
    m_source = std::make_unique<CAHRPTProjectedExporterSource>(m_tempFolder);
    m_sink = std::make_unique<CENVIProjectedExporterSink>(m_tempFolder);
}

CAHRPTENVIExporter::~CAHRPTENVIExporter() = default;

CAHRPTERDASExporter::CAHRPTERDASExporter(const std::string& tempFolder)
    : CPolarOrbiterProjectedExporter(tempFolder)
{
    m_source = std::make_unique<CAHRPTProjectedExporterSource>(m_tempFolder);
    m_sink = std::make_unique<CERDASProjectedExporterSink>(m_tempFolder);
}

CAHRPTERDASExporter::~CAHRPTERDASExporter() = default;

CAHRPTGeoTIFFExporter::CAHRPTGeoTIFFExporter(const std::string& tempFolder)
    : CPolarOrbiterProjectedExporter(tempFolder)
{
    m_source = std::make_unique<CAHRPTProjectedExporterSource>(m_tempFolder);
    m_sink = std::make_unique<CGeoTIFFProjectedExporterSink>(m_tempFolder);
}

CAHRPTGeoTIFFExporter::~CAHRPTGeoTIFFExporter() = default;

std::unique_ptr<CProjectedExporterSink> CreateProjectedExporterSink(int formatId, const std::string& tempFolder)
{
    switch (formatId) {
    case 102:
        return std::make_unique<CPCIProjectedExporterSink>(tempFolder);
    case 103:
        return std::make_unique<CENVIProjectedExporterSink>(tempFolder);
    case 104:
        return std::make_unique<CERDASProjectedExporterSink>(tempFolder);
    case 107:
        return std::make_unique<CGeoTIFFProjectedExporterSink>(tempFolder);
    default:
        return nullptr;
    }
}

std::string GetProjectedSaveFilter(int id)
{
    switch (id) {
    case 102:
        return "PCI Geomatica image (*.pix)|*.pix||";
    case 103:
        return "ENVI/IDL image (*.dat)|*.dat||";
    case 104:
        return "ERDAS IMAGINE image (*.img)|*.img||";
    case 107:
        return "GeoTIFF image (*.tif)|*.tif||";
    default:
        return {};
    }
}
