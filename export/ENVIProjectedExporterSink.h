#pragma once
// The ENVI sink: a headerless file of 32-bit little-endian floats, band
// after band, and a text header (Windows-1252, CR LF) beside it.
#include "export/ProjectedExporter.h"

class CENVIProjectedExporterSink : public CProjectedExporterSink {
public:
    explicit CENVIProjectedExporterSink(const std::string& tempFolder);
    ~CENVIProjectedExporterSink() override;

    bool IsProjectionSupported(int projectionCode) const override;
    bool IsEarthModelSupported(int projectionCode, int spheroidCode) const override;
    // The data file replaces an old one, and its header the old header, only
    // when both are complete: a plane that cannot be read, a failed write or
    // a cancel leaves the old files (or none) and answers false.
    bool Write(CProjectedExporterSettings* settings, CCartographicNavigation* target,
               IProjectedExportProgress* progress) override;

    // The header text (UTF-8; written in Windows-1252).
    std::string MakeHeaderText();
    // The map's coordinate system as ESRI well-known text for the header's
    // "coordinate system string", which GIS readers take before the map info's
    // projection name (that name alone leaves most projections unknown to
    // them); empty when the map has no earth model.
    static std::string MakeCoordinateSystemString(CCartographicNavigation& map);
    // The data path without its extension, plus ".hdr".
    static std::string GetHeaderPath(const std::string& dataPath);
};
