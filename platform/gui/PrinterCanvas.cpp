#include "platform/gui/PrinterCanvas.h"

#include <QPageLayout>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>

namespace plat {

PrinterCanvas::PrinterCanvas(QPrinter& printer) : m_printer(printer) {}

PrinterCanvas::~PrinterCanvas()
{
    if (m_inDoc)
        EndDoc();
}

std::unique_ptr<QPrinter> PrinterCanvas::CreatePrinter(const std::string& pdfPath, bool forcePdf)
{
    auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    if (forcePdf || QPrinterInfo::availablePrinters().isEmpty()) {
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setOutputFileName(QString::fromStdString(pdfPath));
        // A file has no unprintable edge: the device is the whole sheet, so
        // that margins a layout asks for are measured from the paper's edge.
        printer->setFullPage(true);
        // The page's pictures are rasters: 300 dots an inch is print quality
        // for them, where the printer default of 1200 made PDFs sixteen times
        // the pixels to draw and store.
        printer->setResolution(300);
    }
    return printer;
}

bool PrinterCanvas::StartDoc(const std::string& title)
{
    if (m_inDoc)
        return false;
    m_printer.setDocName(QString::fromStdString(title));
    m_pages = 0;
    m_inDoc = true;
    return true;
}

bool PrinterCanvas::StartPage()
{
    if (!m_inDoc)
        return false;
    if (m_pages == 0) {
        // Painting on a printer starts the first page.
        Begin(&m_printer);
        if (!Painter())
            return false;
    } else if (!m_printer.newPage()) {
        return false;
    }
    ++m_pages;
    return true;
}

bool PrinterCanvas::EndPage()
{
    return m_inDoc && Painter();
}

bool PrinterCanvas::EndDoc()
{
    if (!m_inDoc)
        return false;
    m_inDoc = false;
    bool ok = Painter() != nullptr || m_pages == 0;
    End();
    return ok;
}

void PrinterCanvas::AbortDoc()
{
    if (!m_inDoc)
        return;
    m_printer.abort();
    m_inDoc = false;
    End();
}

int PrinterCanvas::GetDeviceCaps(int index) const
{
    QRect page = m_printer.pageLayout().paintRectPixels(m_printer.resolution());
    QRectF pageMm = m_printer.pageLayout().paintRect(QPageLayout::Millimeter);
    switch (index) {
    case LOGPIXELSX:
    case LOGPIXELSY:
        return m_printer.resolution();
    case HORZRES:
        return page.width();
    case VERTRES:
        return page.height();
    case HORZSIZE:
        return int(pageMm.width() + 0.5);
    case VERTSIZE:
        return int(pageMm.height() + 0.5);
    default:
        return 0;
    }
}

} // namespace plat
