#pragma once
// The projected-export source of HRPT and CHRPT passes: a plane of raw
// counts and a plane of calibrated values per chosen channel, each count
// taken from the frame sample the scan-position grid gives, and a
// three-channel preview of the projected pass.
#include "export/PolarOrbiterProjectedExporter.h"

class CHRPTProjectedExporterSource : public CPolarOrbiterProjectedExporterSource {
public:
    CHRPTProjectedExporterSource(int dataType, const std::string& tempFolder);
    ~CHRPTProjectedExporterSource() override;

    bool Preview(const TPolarAcquisition* acquisition, CNavigation* passNavigation,
                 CProjectedExporterSettings* settings, CCartographicNavigation* target, IProjectedPreviewTarget* image,
                 IProjectedExportProgress* progress) override;
    bool Build(const TPolarAcquisition* acquisition, CNavigation* passNavigation, CProjectedExporterSettings* settings,
               CCartographicNavigation* target, CProjectedExporterSink* sink,
               IProjectedExportProgress* progress) override;

    int GetDataType() const { return m_dataType; }
    // "%sAVHRR channel %s - raw" and "%sAVHRR channel %s - %s" of a channel index (0 based).
    static std::string RawPlaneName(int channel, const std::string& product);
    // A sun-normalised channel's name says so ("albedo / cos(solar zenith)"). HRPT and CHRPT
    // planes name the calibration type with a small initial, AHRPT planes with a capital.
    static std::string CalibratedPlaneName(int channel, const std::string& product, int unitKind,
                                           bool sunNormalised = false, bool capitalise = false);

private:
    bool RefuseNoFrameKind(const CProjectedExporterSettings* settings);

    int m_dataType;
};
