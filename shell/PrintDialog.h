#pragma once
// The print dialog of the application and of the image views: Qt's own print
// dialog, which chooses a printer or a PDF file (asking before it replaces a
// file), on the application's one printer, so that a choice made in "Print
// setup" holds for the next print. It remembers where the user left it.
#include <QPrintDialog>
#include <functional>
#include <memory>
#include <string>

class QPrinter;
class CStickyPlacement;

class COSTRELPrintDialog : public QPrintDialog {
    Q_OBJECT
public:
    // setupOnly: the "Print setup" form, which only chooses the printer and its
    // paper; otherwise the "Print" form.
    COSTRELPrintDialog(bool setupOnly, QPrinter* printer, QWidget* parent);
    ~COSTRELPrintDialog() override;

    // IDOK or IDCANCEL.
    int DoModal();

    // What a user does in the dialog, for scripts and tests: choose the PDF
    // file as the printer and name the file; press OK, which asks before an
    // existing file is replaced. False when the dialog has no such control.
    bool ChoosePdfFile(const std::string& path);
    bool PressOK();

    // The application's printer and its defaults: the default printer, or a
    // PDF file in the documents folder when there is no printer.
    static QPrinter& ApplicationPrinter();
    // The folder the last PDF of this run went to; empty before the first.
    static std::string& LastPdfFolder();
    // Forgets the printer and the folder when the application ends.
    static void ReleaseApplicationPrinter();
    // Called with each print dialog once it is shown (tests answer it).
    static void SetShownHook(std::function<void(COSTRELPrintDialog&)> hook);

protected:
    void showEvent(QShowEvent* e) override;
    void done(int result) override;

private:
    std::unique_ptr<CStickyPlacement> m_placement;
    bool m_setupOnly;
};

// File > Print setup: the print dialog in its setup form on the application's printer.
void OnFilePrintSetup(QWidget* parent);
