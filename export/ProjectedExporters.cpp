/*
 * Joins three families of source (HRPT, AHRPT and DMSP) with four formats of sink (PCI, ENVI,
 * ERDAS and GeoTIFF), one exporter class per pair. Each constructor first passes the folder to the
 * base class, then has MakeProjectedExporterPieces fill m_source and m_sink; the classes add no
 * behaviour beyond that choice of types. Two free functions at the end pick a sink or a save
 * filter by format id, and their ids must stay in step.
 */
#include "export/ProjectedExporters.h"

#include "export/AHRPTProjectedExporterSource.h"
#include "export/DMSPProjectedExporterSource.h"
#include "export/ENVIProjectedExporterSink.h"
#include "export/ERDASProjectedExporterSink.h"
#include "export/GeoTIFFProjectedExporterSink.h"
#include "export/HRPTProjectedExporterSource.h"
#include "export/PCIProjectedExporterSink.h"

CHRPTPCIExporter::CHRPTPCIExporter(int dataType, const std::string& tempFolder)
    : CPolarOrbiterProjectedExporter(tempFolder)
{
    // The first m_tempFolder goes to the sink; what follows it, here dataType and the folder
    // again, is forwarded to the source's constructor in that order. The source is made first, so
    // if it runs out of memory the sink stays null as well. The base constructor must have run
    // before this, as m_tempFolder is read here.
    MakeProjectedExporterPieces<CHRPTProjectedExporterSource, CPCIProjectedExporterSink>(
        m_source, m_sink, m_tempFolder, dataType, m_tempFolder);
}

// Nothing to release by hand: the source and sink are held by unique_ptr.
CHRPTPCIExporter::~CHRPTPCIExporter() = default;

CHRPTENVIExporter::CHRPTENVIExporter(int dataType, const std::string& tempFolder)
    : CPolarOrbiterProjectedExporter(tempFolder)
{
    MakeProjectedExporterPieces<CHRPTProjectedExporterSource, CENVIProjectedExporterSink>(
        m_source, m_sink, m_tempFolder, dataType, m_tempFolder);
}

CHRPTENVIExporter::~CHRPTENVIExporter() = default;

CHRPTERDASExporter::CHRPTERDASExporter(int dataType, const std::string& tempFolder)
    : CPolarOrbiterProjectedExporter(tempFolder)
{
    MakeProjectedExporterPieces<CHRPTProjectedExporterSource, CERDASProjectedExporterSink>(
        m_source, m_sink, m_tempFolder, dataType, m_tempFolder);
}

CHRPTERDASExporter::~CHRPTERDASExporter() = default;

CHRPTGeoTIFFExporter::CHRPTGeoTIFFExporter(int dataType, const std::string& tempFolder)
    : CPolarOrbiterProjectedExporter(tempFolder)
{
    MakeProjectedExporterPieces<CHRPTProjectedExporterSource, CGeoTIFFProjectedExporterSink>(
        m_source, m_sink, m_tempFolder, dataType, m_tempFolder);
}

CHRPTGeoTIFFExporter::~CHRPTGeoTIFFExporter() = default;

CAHRPTPCIExporter::CAHRPTPCIExporter(const std::string& tempFolder)
    : CPolarOrbiterProjectedExporter(tempFolder)
{
    // This source takes no data type, so the folder is the only argument forwarded to it. The two
    // equal arguments are both needed: one for the sink, one for the source.
    MakeProjectedExporterPieces<CAHRPTProjectedExporterSource, CPCIProjectedExporterSink>(
        m_source, m_sink, m_tempFolder, m_tempFolder);
}

CAHRPTPCIExporter::~CAHRPTPCIExporter() = default;

CAHRPTENVIExporter::CAHRPTENVIExporter(const std::string& tempFolder)
    : CPolarOrbiterProjectedExporter(tempFolder)
{
    MakeProjectedExporterPieces<CAHRPTProjectedExporterSource, CENVIProjectedExporterSink>(
        m_source, m_sink, m_tempFolder, m_tempFolder);
}

CAHRPTENVIExporter::~CAHRPTENVIExporter() = default;

CAHRPTERDASExporter::CAHRPTERDASExporter(const std::string& tempFolder)
    : CPolarOrbiterProjectedExporter(tempFolder)
{
    MakeProjectedExporterPieces<CAHRPTProjectedExporterSource, CERDASProjectedExporterSink>(
        m_source, m_sink, m_tempFolder, m_tempFolder);
}

CAHRPTERDASExporter::~CAHRPTERDASExporter() = default;

CAHRPTGeoTIFFExporter::CAHRPTGeoTIFFExporter(const std::string& tempFolder)
    : CPolarOrbiterProjectedExporter(tempFolder)
{
    MakeProjectedExporterPieces<CAHRPTProjectedExporterSource, CGeoTIFFProjectedExporterSink>(
        m_source, m_sink, m_tempFolder, m_tempFolder);
}

CAHRPTGeoTIFFExporter::~CAHRPTGeoTIFFExporter() = default;

CDMSPPCIExporter::CDMSPPCIExporter(const std::string& tempFolder) : CPolarOrbiterProjectedExporter(tempFolder)
{
    // Same argument pattern as the AHRPT exporters: sink folder first, then the source's only
    // argument.
    MakeProjectedExporterPieces<CDMSPProjectedExporterSource, CPCIProjectedExporterSink>(
        m_source, m_sink, m_tempFolder, m_tempFolder);
}

CDMSPPCIExporter::~CDMSPPCIExporter() = default;

CDMSPENVIExporter::CDMSPENVIExporter(const std::string& tempFolder)
    : CPolarOrbiterProjectedExporter(tempFolder)
{
    MakeProjectedExporterPieces<CDMSPProjectedExporterSource, CENVIProjectedExporterSink>(
        m_source, m_sink, m_tempFolder, m_tempFolder);
}

CDMSPENVIExporter::~CDMSPENVIExporter() = default;

CDMSPERDASExporter::CDMSPERDASExporter(const std::string& tempFolder)
    : CPolarOrbiterProjectedExporter(tempFolder)
{
    MakeProjectedExporterPieces<CDMSPProjectedExporterSource, CERDASProjectedExporterSink>(
        m_source, m_sink, m_tempFolder, m_tempFolder);
}

CDMSPERDASExporter::~CDMSPERDASExporter() = default;

CDMSPGeoTIFFExporter::CDMSPGeoTIFFExporter(const std::string& tempFolder)
    : CPolarOrbiterProjectedExporter(tempFolder)
{
    MakeProjectedExporterPieces<CDMSPProjectedExporterSource, CGeoTIFFProjectedExporterSink>(
        m_source, m_sink, m_tempFolder, m_tempFolder);
}

CDMSPGeoTIFFExporter::~CDMSPGeoTIFFExporter() = default;

// The caller owns the sink. Unlike the exporter constructors, nothing here catches std::bad_alloc,
// so running out of memory throws, and null means only that the id is not known.
std::unique_ptr<CProjectedExporterSink> CreateProjectedExporterSink(int formatId,
                                                                    const std::string& tempFolder)
{
    // The ids have a gap: 104 is followed by 107, so 105 and 106 get null. A new format needs a
    // case here and in GetProjectedSaveFilter.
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

// Each filter is a label, a bar, the file pattern and a closing double bar, the form MFC file
// dialogs take. The label repeats the pattern because it is the text the user sees.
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
    // An empty string, not a filter for all files, so a caller can test for an unknown id with
    // empty().
    default:
        return {};
    }
}
