#include "export/ProjectedExporters.h"

#include "export/ENVIProjectedExporterSink.h"
#include "export/HRPTProjectedExporterSource.h"

CHRPTENVIExporter::CHRPTENVIExporter(int dataType, const std::string& tempFolder)
    : CPolarOrbiterProjectedExporter(tempFolder)
{
    m_source = std::make_unique<CHRPTProjectedExporterSource>(dataType, m_tempFolder);
    m_sink = std::make_unique<CENVIProjectedExporterSink>(m_tempFolder);
}

CHRPTENVIExporter::~CHRPTENVIExporter() = default;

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
