#pragma once
// A canvas on a printer, page by page. Where no printer is installed the
// pages go to a PDF file. Logical units are the printer's device pixels.
#include "platform/gui/CanvasPainter.h"

#include <memory>
#include <string>

class QPrinter;

namespace plat {

class PrinterCanvas : public PainterCanvas {
public:
    // The printer is not owned and must outlive the canvas.
    explicit PrinterCanvas(QPrinter& printer);
    ~PrinterCanvas() override;

    // The default printer, or a PDF printer writing to pdfPath when there is none
    // (or when forcePdf is set).
    static std::unique_ptr<QPrinter> CreatePrinter(const std::string& pdfPath, bool forcePdf = false);

    bool StartDoc(const std::string& title);
    bool StartPage();
    bool EndPage();
    bool EndDoc();
    void AbortDoc();
    int GetDeviceCaps(int index) const override;

private:
    QPrinter& m_printer;
    bool m_inDoc = false;
    int m_pages = 0;
};

} // namespace plat
