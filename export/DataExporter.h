#pragma once
// Data exporters: the values behind the pixels of a rectangle of an image
// document, one per pixel, written as delimited text, raw binary numbers or a
// single-band GeoTIFF. Each export goes to a temporary file beside the target
// that replaces it only when complete, so a failure or a cancel leaves the
// old file (or none) and answers false with the reason.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class CCartographicNavigation;
class CDataExportDlgSettings;
class CFormulaPalette;
class CImageDoc;
class CTiledImage;
class IProjectedExportProgress;
struct TPixelInfo;

// What a data export reads of the image view it was started from.
class IDataExportView {
public:
    // The parts of a pixel's information a value needs.
    struct TRequest {
        bool planes = false, raw = false, calibrated = false, radiance = false, position = false, angles = false,
             lightning = false;
        int temperatureUnits = 0;
    };

    virtual ~IDataExportView() = default;
    virtual CImageDoc* GetDocument() = 0;
    // The data image the values are read from.
    virtual CTiledImage* GetSourceImage() = 0;
    // pixel: the data image's value as 0x00RRGGBB; false for a point off the image.
    virtual bool GetPixelInfo(int x, int y, uint32_t pixel, TPixelInfo* info, const TRequest& request) = 0;
    // The document's formula palette; null without one.
    virtual const CFormulaPalette* GetFormulaPalette() = 0;
    // What a value kind writes where a pixel has none (the application's settings).
    virtual double GetNoDataValue(int kind, int plane);
};

class CDataExporter {
public:
    CDataExporter();
    virtual ~CDataExporter();
    CDataExporter(const CDataExporter&) = delete;
    CDataExporter& operator=(const CDataExporter&) = delete;

    virtual void Reset();
    bool Export(IDataExportView* view, CDataExportDlgSettings* settings, const std::string& path,
                IProjectedExportProgress* progress);
    const std::string& GetErrorText() const { return m_error; }

    // The value of a kind at a pixel; available is false where the no-data value was taken.
    double SampleValue(int x, int y, uint32_t pixel, bool* available);

protected:
    virtual bool WriteData() { return true; }

    // Reads the area row by row, handing each row's values (and whether each
    // was available) to write; scopes the image's tile cache around each row,
    // reports progress and stops at a cancel (cancelled is then set).
    bool ForEachRow(const std::function<bool(int row, const std::vector<double>& values,
                                              const std::vector<uint8_t>& available)>& write,
                    bool* cancelled);
    int AreaWidth() const { return m_right - m_left; }
    int AreaHeight() const { return m_bottom - m_top; }
    void SetStatus(const std::string& text);

    std::string m_error;
    CImageDoc* m_document = nullptr;
    IDataExportView* m_view = nullptr;
    CCartographicNavigation* m_navigation = nullptr;
    CDataExportDlgSettings* m_settings = nullptr;
    int32_t m_left = 0, m_top = 0, m_right = 0, m_bottom = 0;
    std::string m_path;
    IProjectedExportProgress* m_progress = nullptr;
};

// Delimited text (CSV or custom) or raw binary numbers.
class CDefaultDataExporter : public CDataExporter {
public:
    // One value as a cell of text (without delimiter); the qualifier encloses class labels.
    std::string FormatCell(double value, bool available, const std::string& qualifier) const;
    // One value in the chosen binary type and byte order; integer types saturate
    // at their range (a value without a number is 0).
    static void EncodeBinary(double value, int type, int byteOrder, std::vector<uint8_t>* out);
    // What a binary file of the type holds where the image has no value: the
    // no-data value itself where the type holds it, else the type's lowest
    // (signed) or highest (unsigned) number, which the data then never takes.
    struct TBinaryRange {
        double low, high, noData;
    };
    static TBinaryRange GetBinaryRange(int type, double noData);

protected:
    bool WriteData() override;
};

// A single-band GeoTIFF in the image's map projection.
class CGeoTIFFDataExporter : public CDataExporter {
public:
    // The text of the ImageDescription tag.
    std::string MakeDescription() const;
    // The values' unit as GDAL's band unit; empty for values without one.
    std::string GetUnitType() const;

protected:
    bool WriteData() override;
};
