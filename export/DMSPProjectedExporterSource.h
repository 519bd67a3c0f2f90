#pragma once
// The projected-export source of DMSP OLS passes: one pass file per channel
// (visible or infrared), 8-bit samples, a raw and a calibrated plane per
// chosen channel and a colour preview of the two channels.
#include "export/PolarOrbiterProjectedExporter.h"

class CDMSPProjectedExporterSource : public CPolarOrbiterProjectedExporterSource {
public:
    explicit CDMSPProjectedExporterSource(const std::string& tempFolder);
    ~CDMSPProjectedExporterSource() override;

    bool Preview(const TPolarAcquisition* acquisition, CNavigation* passNavigation,
                 CProjectedExporterSettings* settings, CCartographicNavigation* target, IProjectedPreviewTarget* image,
                 IProjectedExportProgress* progress) override;
    bool Build(const TPolarAcquisition* acquisition, CNavigation* passNavigation, CProjectedExporterSettings* settings,
               CCartographicNavigation* target, CProjectedExporterSink* sink,
               IProjectedExportProgress* progress) override;

    // The channel code of a product: 0 for "Vis", 1 for any other.
    static int GetProductChannelCode(const std::string& product);
    // 0.75 µm for "Vis", 11.7 µm for any other product.
    static double GetProductWavelength(const std::string& product);
};
