/*
 * Wraps Qt's print dialog in a "Print" and a "Print setup" form that work on one printer, created
 * on first request and kept in a function-local static. Showing the dialog restores its saved
 * place and then calls the test hook; closing it saves the place again. Because both forms can be
 * given the same QPrinter, choices made in one are found by the other until
 * ReleaseApplicationPrinter drops it.
 */
#include "shell/PrintDialog.h"

#include "core/gui/StickyDlg.h"
#include "platform/gui/Dialog.h"
#include "platform/gui/PrinterCanvas.h"
#include "shell/OstrelApp.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QPrinter>
#include <QShowEvent>

namespace {

std::function<void(COSTRELPrintDialog&)>& ShownHook()
{
    static std::function<void(COSTRELPrintDialog&)> hook;
    return hook;
}

// Takes the first folder that is set: the current documents path, then the general one, then the
// user's home folder, which also serves when no application object exists.
std::string DocumentsFolder()
{
    if (const COstrelApp* app = GetOstrelApp()) {
        if (!app->m_currentDocumentsPath.empty())
            return app->m_currentDocumentsPath;
        if (!app->m_documentsPath.empty())
            return app->m_documentsPath;
    }
    return QDir::homePath().toStdString();
}

} // namespace

COSTRELPrintDialog::COSTRELPrintDialog(bool setupOnly, QPrinter* printer, QWidget* parent)
    : QPrintDialog(printer, parent), m_placement(std::make_unique<CStickyPlacement>()), m_setupOnly(setupOnly)
{
    const char* caption = setupOnly ? "Print setup" : "Print";
    setWindowTitle(caption);
    // One page, no selection: the page range and the selection choices mean nothing here.
    setOption(QAbstractPrintDialog::PrintSelection, false);
    setOption(QAbstractPrintDialog::PrintPageRange, false);
    setOption(QAbstractPrintDialog::PrintCurrentPage, false);
    setOption(QAbstractPrintDialog::PrintToFile, true);
    m_placement->SetWindow(this);
    // The caption is part of the key, so the two forms remember separate places.
    m_placement->SetKey(plat::HKEY_CURRENT_USER, std::string(kStickyThingsKey) + "\\" + caption);
    const COstrelApp* app = GetOstrelApp();
    m_placement->SetRemember(!app || app->m_floatingWindows != 0);
}

COSTRELPrintDialog::~COSTRELPrintDialog() = default;

int COSTRELPrintDialog::DoModal()
{
    return exec() == QDialog::Accepted ? plat::IDOK : plat::IDCANCEL;
}

bool COSTRELPrintDialog::ChoosePdfFile(const std::string& path)
{
    // Qt's dialog names its printer list and file name field; the PDF file is
    // the list's last entry.
    auto* printers = findChild<QComboBox*>("printers");
    auto* file = findChild<QLineEdit*>("filename");
    if (!printers || !file || printers->count() == 0)
        return false;
    // The PDF entry has to be selected before the file name field is tested, because the field's
    // enabled state depends on the chosen printer.
    printers->setCurrentIndex(printers->count() - 1);
    if (!file->isEnabled())
        return false;
    file->setText(QString::fromStdString(path));
    return true;
}

bool COSTRELPrintDialog::PressOK()
{
    for (auto* box : findChildren<QDialogButtonBox*>())
        if (QPushButton* ok = box->button(QDialogButtonBox::Ok)) {
            ok->click();
            return true;
        }
    return false;
}

void COSTRELPrintDialog::showEvent(QShowEvent* e)
{
    QPrintDialog::showEvent(e);
    // Spontaneous show events come from the window system, for instance when a minimised window
    // returns; acting on them would move the window again and call the hook twice.
    if (!e->spontaneous()) {
        // The setup form chooses and keeps; it prints nothing.
        if (m_setupOnly)
            for (auto* box : findChildren<QDialogButtonBox*>())
                if (QPushButton* ok = box->button(QDialogButtonBox::Ok))
                    ok->setText("OK");
        m_placement->Restore();
        if (ShownHook())
            ShownHook()(*this);
    }
}

void COSTRELPrintDialog::done(int result)
{
    // Accepting and rejecting both end here; the place is saved before the base class hides the
    // window.
    m_placement->Save();
    QPrintDialog::done(result);
}

namespace {
std::unique_ptr<QPrinter>& Printer()
{
    static std::unique_ptr<QPrinter> printer;
    return printer;
}
} // namespace

QPrinter& COSTRELPrintDialog::ApplicationPrinter()
{
    std::unique_ptr<QPrinter>& printer = Printer();
    if (!printer)
        printer = plat::PrinterCanvas::CreatePrinter(DocumentsFolder() + "/print.pdf");
    return *printer;
}

std::string& COSTRELPrintDialog::LastPdfFolder()
{
    static std::string folder;
    return folder;
}

// References obtained from ApplicationPrinter are invalid after this; a later call there makes a
// fresh printer with default settings.
void COSTRELPrintDialog::ReleaseApplicationPrinter()
{
    Printer().reset();
    LastPdfFolder().clear();
}

void COSTRELPrintDialog::SetShownHook(std::function<void(COSTRELPrintDialog&)> hook)
{
    ShownHook() = std::move(hook);
}

void OnFilePrintSetup(QWidget* parent)
{
    QPrinter& printer = COSTRELPrintDialog::ApplicationPrinter();
    COSTRELPrintDialog dialog(true, &printer, parent);
    if (dialog.DoModal() == plat::IDOK)
        // A file has no unprintable edge; a printer has.
        printer.setFullPage(printer.outputFormat() == QPrinter::PdfFormat);
}
