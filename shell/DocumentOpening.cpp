// The open command and opening documents by path for the rest of the program.
#include "documents/AutoProcessing.h"
#include "core/gui/FileDialog.h"
#include "documents/ImageDoc.h"
#include "platform/gui/Dialog.h"
#include "shell/MainFrame.h"
#include "shell/OstrelApp.h"

#include <QFileDialog>

namespace {

constexpr const char* kOpenFilter =
    "Zelk images (*.qim)|*.qim|Zelk animations (*.qam)|*.qam|All Zelk documents (*.qim, *.qam)|*.qim;*.qam||";
constexpr const char* kStickyThingsKey = "Software\\Brellin\\Zelk\\Sticky things";

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

} // namespace

void COstrelApp::OnFileOpen()
{
    SuspendAutoUpdate();
    {
        CBrellinFileDialog dlg(true, std::string(), std::string(), "Open", "Cancel", OFN_FILEMUSTEXIST, kOpenFilter,
                               m_mainFrame.get(), m_timeDisplay);
        dlg.SetPreviewFolder(m_temporaryPath);
        dlg.SetStickyKey(kStickyThingsKey);
        dlg.setWindowTitle("Open");
        const QStringList filters = CBrellinFileDialog::ConvertFilter(kOpenFilter);
        // Filter indices count from 1, as the stored setting does.
        if (m_lastDocumentType >= 1 && m_lastDocumentType <= filters.size())
            dlg.selectNameFilter(filters[m_lastDocumentType - 1]);
        if (!m_currentDocumentsPath.empty())
            dlg.setDirectory(QString::fromStdString(m_currentDocumentsPath));
        if (dlg.DoModal() == plat::IDOK) {
            plat::WaitCursor wait;
            const std::string path = dlg.GetPathName();
            if (m_mainFrame) {
                m_mainFrame->ShowStatusMessage("Opening document...");
                m_mainFrame->repaint();
            }
            const int index = int(filters.indexOf(dlg.selectedNameFilter()));
            if (index >= 0)
                m_lastDocumentType = index + 1;
            m_currentDocumentsPath = FolderOf(path);
            OpenShellDocument(path);
            if (m_mainFrame)
                m_mainFrame->SetStatusMessage();
        }
    }
    ResumeAutoUpdate();
}

plat::Document* COstrelApp::FindOpenDocument(const std::string& path) const
{
    return m_docManager.FindOpenDocument(path);
}

bool COstrelApp::OpenNewDocument(const std::string& path, bool minimised, bool* newlyOpened,
                                 plat::Document** document)
{
    plat::WaitCursor wait;
    if (m_mainFrame)
        m_mainFrame->ShowStatusMessage("Opening document...");
    // A document opened minimised stays off the recent-file list.
    const plat::RecentFileList recent = m_docManager.Recent();
    m_openingMinimised = minimised ? 1 : 0;
    plat::Document* doc = m_docManager.OpenDocumentFile(path);
    m_openingMinimised = 0;
    if (minimised)
        m_docManager.Recent() = recent;
    if (m_mainFrame)
        m_mainFrame->SetStatusMessage();
    if (document)
        *document = doc;
    if (!doc)
        return false;
    if (newlyOpened)
        *newlyOpened = true;
    return true;
}

bool COstrelApp::OpenDocument(const std::string& path, bool minimised, bool* newlyOpened, plat::Document** document)
{
    if (newlyOpened)
        *newlyOpened = false;
    if (path.empty())
        return false;
    if (plat::Document* open = FindOpenDocument(path)) {
        if (document)
            *document = open;
        return UpdateOpenDocument(open);
    }
    return OpenNewDocument(path, minimised, newlyOpened, document);
}

bool COstrelApp::FindOrOpenDocument(const std::string& path, bool minimised, bool* newlyOpened,
                                    plat::Document** document)
{
    if (newlyOpened)
        *newlyOpened = false;
    if (path.empty())
        return false;
    if (plat::Document* open = FindOpenDocument(path)) {
        if (document)
            *document = open;
        return true;
    }
    return OpenNewDocument(path, minimised, newlyOpened, document);
}

bool COstrelApp::OpenDocumentQuietly(const std::string& path, bool* newlyOpened, plat::Document** document)
{
    // A document without any frame has no view for its readers to use, and Qt
    // gives a never-shown MDI child no valid geometry; the frame starts as an icon instead.
    return FindOrOpenDocument(path, true, newlyOpened, document);
}

bool COstrelApp::UpdateOpenDocument(plat::Document* document)
{
    auto* image = dynamic_cast<CImageDoc*>(document);
    auto* animation = image ? nullptr : dynamic_cast<IAutoReloadableDocument*>(document);
    if (!image && !animation)
        return false;
    if (document->IsBusy()) {
        // Its running save or open uses what a reload would replace.
        plat::MessageBox(m_mainFrame.get(),
                         "\"" + document->GetPathName() + "\" is " + document->GetBusyText() +
                             "; it was not read again.",
                         std::string(), plat::MB_OK | plat::MB_ICONINFORMATION);
        return false;
    }
    if (document->IsModified()) {
        // Reading the files again would drop the unsaved changes.
        plat::MessageBox(m_mainFrame.get(),
                         "\"" + document->GetPathName() +
                             "\" is already open with unsaved changes; it was not read again.",
                         std::string(), plat::MB_OK | plat::MB_ICONINFORMATION);
        return true;
    }
    if (m_mainFrame)
        m_mainFrame->ShowStatusMessage("Updating existing document...");
    const bool ok = image ? image->Reload() : animation->ReloadImageDefinition();
    if (ok) {
        // Each kind of view reads its files again on its own hint: image views
        // their tiles, animation views their frames.
        document->UpdateAllViews(nullptr, image ? CAutoProcessing::kHintReloaded
                                                : CAutoProcessing::kHintAnimationReloaded);
        // The reload made here is not repeated by the next update pass.
        GetAutoProcessing().RefreshDocumentTime(document);
    }
    if (m_mainFrame)
        m_mainFrame->SetStatusMessage();
    return ok;
}
