#pragma once
// The GeoTIFF sink: one classic TIFF of 32-bit float sample planes, one per
// export plane, with the map's projection as GeoTIFF keys. The projection
// table and the key writer are shared with the data and image exporters.
//
// The file is the one libtiff writes row by row (a header, every plane's rows
// in order, one strip each, then the directory), but the rows are written at
// their places by whichever thread made them, as rows given to PutRows or
// converted from plane files on workers; libtiff then writes the header and
// the directory around them.
#include "export/ProjectedExporter.h"

#include <memory>
#include <string>

struct tiff;

class CGeoTIFFProjectedExporterSink : public CProjectedExporterSink {
public:
    explicit CGeoTIFFProjectedExporterSink(const std::string& tempFolder);
    ~CGeoTIFFProjectedExporterSink() override;

    bool IsProjectionSupported(int projectionCode) const override;
    // Also every corner and the centre must reach map coordinates and back.
    bool IsSupported(const CCartographicNavigation* navigation) const override;
    // The file replaces an old one only when it is complete: a plane that
    // cannot be read, a failed write or a cancel leaves the old file (or none)
    // and answers false with the reason.
    bool Write(CProjectedExporterSettings* settings, CCartographicNavigation* target,
               IProjectedExportProgress* progress) override;
    // Takes rows when the settings name an output and the map has a size.
    bool BeginRows(CProjectedExporterSettings* settings, CCartographicNavigation* target) override;
    void EndRows() override;
    bool PutRows(int index, int first, int count, const float* samples) override;

    // Parameter keys, in the order they are written.
    enum {
        kKeyCenterLat,
        kKeyCenterLong,
        kKeyNatOriginLat,
        kKeyNatOriginLong,
        kKeyFalseOriginLat,
        kKeyFalseOriginLong,
        kKeyStdParallel1FromOrigin,
        kKeyStdParallel1,
        kKeyStdParallel2,
        kKeyStraightVertPoleLong,
        kParameterKeyCount
    };
    // The coordinate transformation of a GCTP projection code and which
    // parameter keys belong to it; false (and 0) for codes GeoTIFF cannot
    // describe here. Either output may be null.
    static bool GetGeoTIFFProjectionKeys(int projectionCode, int* transformation, bool* keys);

    // The projection's keys, the pixel scale and the tie point of the image's
    // outer corner, set on an open TIFF and written; false with the reason
    // when libgeotiff refuses any of them.
    static bool WriteGeoReference(struct tiff* tif, CCartographicNavigation& map, std::string* error);
    // The same for a raster whose first pixel starts at the outer corner of map
    // pixel (left, top) and whose pixels are scaleX map pixels wide and scaleY
    // high (a part of the map, perhaps resized: a resized height is a whole
    // number of rows, so the two scales differ a little).
    static bool WriteGeoReference(struct tiff* tif, CCartographicNavigation& map, int left, int top, double scaleX,
                                  double scaleY, std::string* error);
    // The map coordinates (metres, without false easting and northing) of the
    // outer top-left corner of pixel (0, 0), or of pixel (left, top).
    static bool GetTopLeftCorner(CCartographicNavigation& map, double* x, double* y);
    static bool GetTopLeftCorner(CCartographicNavigation& map, int left, int top, double* x, double* y);

    // The plane labels joined by ", ".
    std::string MakeImageDescription() const;

private:
    struct TOutput;
    bool OpenOutput(const std::string& path, int width, int height);
    bool WritePlaneFiles(IProjectedExportProgress* progress, bool* cancelled);
    bool WriteDirectory(CCartographicNavigation& target);

    std::unique_ptr<TOutput> m_output;
};
