#pragma once
// The projected-export source of Metop AHRPT passes: the AVHRR lines are in
// two files, day mode (channel 3A) and night mode (3B); a cell takes its
// count from whichever of the chosen files holds its scan line, and its
// calibrated value from that same file's calibration.
#include "export/PolarOrbiterProjectedExporter.h"

class CAHRPTFile;

class CAHRPTProjectedExporterSource : public CPolarOrbiterProjectedExporterSource {
public:
    explicit CAHRPTProjectedExporterSource(const std::string& tempFolder);
    ~CAHRPTProjectedExporterSource() override;

    bool Preview(const TPolarAcquisition* acquisition, CNavigation* passNavigation,
                 CProjectedExporterSettings* settings, CCartographicNavigation* target, IProjectedPreviewTarget* image,
                 IProjectedExportProgress* progress) override;
    bool Build(const TPolarAcquisition* acquisition, CNavigation* passNavigation, CProjectedExporterSettings* settings,
               CCartographicNavigation* target, CProjectedExporterSink* sink,
               IProjectedExportProgress* progress) override;

    // The day (APID 103) and night (APID 104) files the settings ask for;
    // false with the reason in the error text when a wanted one is missing.
    bool ChooseFiles(const TPolarAcquisition& acquisition, const CProjectedExporterSettings& settings,
                     CAHRPTFile** day, CAHRPTFile** night);
};
