#pragma once
// Writers of the composed picture of an image export: the base checks what it
// was given and keeps the bindings, the derived exporters write BMP, TIFF,
// JPEG and PNG through the picture encoders, or a GeoTIFF of the map the
// image shows. Every write goes to a temporary file that replaces the target
// only when complete, so a failure or a cancel leaves the old file whole.
#include "platform/base/PictureProgress.h"
#include "platform/gui/Window.h"

#include <string>

class CCartographicNavigation;
class CImageDoc;
class CPrintExportSettings;

namespace plat {
class Dib;
} // namespace plat

// A message of the picture kit or the system without its closing full stop,
// line break or spaces, and without leading blanks: the caller's text adds its own.
std::string TrimmedMessage(std::string text);

// A progress receiver that also shows what is being done.
class IImageExportProgress : public plat::IProgressNotification {
public:
    virtual void SetStatusText(const std::string& text) = 0;
};

// What an exporter needs of the view it exports: its document and the
// rectangle of the image its control holds (empty without an image).
class IExportedImageView {
public:
    virtual ~IExportedImageView() = default;
    virtual CImageDoc* GetExportedDocument() const = 0;
    virtual plat::WinRect GetExportedImageRect() const = 0;
};

class CImageExporter {
public:
    CImageExporter();
    virtual ~CImageExporter();
    CImageExporter(const CImageExporter&) = delete;
    CImageExporter& operator=(const CImageExporter&) = delete;

    virtual void Reset();
    // Checks the bindings in order and stops at the first missing one with its
    // text; then writes through DoExport.
    bool Export(const plat::Dib* picture, IExportedImageView* view, CPrintExportSettings* settings,
                const std::string& outputPath, plat::IProgressNotification* progress);
    const std::string& GetErrorText() const { return m_errorText; }

protected:
    // Writes the file; the base writes nothing.
    virtual bool DoExport() { return true; }
    // Whether the user asked to stop (false without a progress receiver).
    bool IsCancelled() const;

    std::string m_errorText;
    const plat::Dib* m_picture = nullptr;
    CImageDoc* m_document = nullptr;
    IExportedImageView* m_view = nullptr;
    // The document's navigation when it is a map (type 3), else null.
    CCartographicNavigation* m_mapNavigation = nullptr;
    CPrintExportSettings* m_settings = nullptr;
    plat::WinRect m_area;
    std::string m_outputPath;
    plat::IProgressNotification* m_progress = nullptr;
};

// BMP, TIFF, JPEG (the settings' quality) and PNG. A cancel answers true and
// writes nothing.
class CDefaultImageExporter : public CImageExporter {
protected:
    bool DoExport() override;
};

// A GeoTIFF of the picture with the map's projection: 8-bit pictures with
// their colour map, deeper ones as red, green and blue. The pixel scale is the
// map's times area width / picture width, as the picture may be resized.
class CGeoTIFFImageExporter : public CImageExporter {
public:
    // The image description: satellite, data format, planes, palette name and time. The planes
    // are the document's: a colour image reduced to a 256-colour picture still shows all three.
    static std::string MakeDescription(const CImageDoc& document);

protected:
    bool DoExport() override;
};
