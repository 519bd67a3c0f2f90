#pragma once
// The PCIDSK sink: one ".pix" database file written by our own writer - a
// text file header, one text header per plane, the segment pointer table,
// band-sequential big-endian image data (counts as 16-bit unsigned, values as
// 32-bit floats) and one georeferencing segment carrying the map projection.
#include "export/ProjectedExporter.h"

#include <string>

class CPCIProjectedExporterSink : public CProjectedExporterSink {
public:
    explicit CPCIProjectedExporterSink(const std::string& tempFolder);
    ~CPCIProjectedExporterSink() override;

    bool IsProjectionSupported(int projectionCode) const override;
    bool IsEarthModelSupported(int projectionCode, int spheroidCode) const override;
    // The file replaces an old one only when it is complete: a plane that
    // cannot be read, a failed write or a cancel leaves the old file (or none)
    // and answers false with the reason.
    bool Write(CProjectedExporterSettings* settings, CCartographicNavigation* target,
               IProjectedExportProgress* progress) override;

    // A number in the 26 characters the georeferencing segment gives each:
    // sign or blank, 1.18 digits, "D" and a signed three-digit exponent.
    static std::string FormatNumber(double value);
    // A pixel size in 16 characters, cut to three significant digits.
    static std::string FormatPixelSize(double metres);
    static std::string GetProjectionShortName(int projectionCode);
    // The three-character earth-model code; empty when the spheroid has none.
    static std::string GetEarthModelCode(int spheroidCode);
};
