/*
 * Turns the events of an automatic update pass into what the user notices: texts on the main
 * frame's status line, a sound, or a message box. Callers get the host from MakeDocumentUpdateHost
 * as an IAutoUpdateHost, so the class behind it stays private to this code. It keeps no state but
 * a reference to the application, and asks that for the main frame and the sound settings on each
 * call.
 */
#include "shell/DocumentUpdate.h"

#include "documents/AutoProcessing.h"
#include "platform/gui/Dialog.h"
#include "platform/gui/Shell.h"
#include "shell/MainFrame.h"
#include "shell/OstrelApp.h"

namespace {

class CDocumentUpdateHost : public IAutoUpdateHost {
public:
    explicit CDocumentUpdateHost(COstrelApp& app) : m_app(app) {}

    void ShowUpdateStatus(const std::string& text) override
    {
        // The frame is fetched anew on each call and may be null; the text is then dropped.
        if (CMainFrame* frame = m_app.GetMainFrame())
            frame->ShowStatusMessage(text);
    }
    void RestoreUpdateStatus() override
    {
        if (CMainFrame* frame = m_app.GetMainFrame())
            frame->SetStatusMessage();
    }
    void DocumentsUpdated() override
    {
        // An empty path plays the system's default sound.
        if (m_app.m_playSoundWhenUpdated)
            plat::PlaySoundAsync(m_app.m_updatedSoundFilePath);
    }
    void DocumentFileMissing(plat::Document*, const std::string& path) override
    {
        // Not a message box: the timer would stack one on every pass.
        if (CMainFrame* frame = m_app.GetMainFrame())
            frame->ShowStatusMessage("The file of an open document is missing: " + path);
    }
    void DocumentChangedUnderEdits(plat::Document*, const std::string& path) override
    {
        // Said once per change, so a box does not stack up.
        plat::MessageBox(m_app.GetMainFrame(),
                         "\"" + path +
                             "\" was changed on disk while its window holds unsaved changes.\n\n"
                             "Your changes are kept. Saving them replaces the version on disk; to see that "
                             "version instead, close the window without saving and open the document again.",
                         std::string(), plat::MB_OK | plat::MB_ICONEXCLAMATION);
    }

private:
    // Held by reference, so the application must outlive the host.
    COstrelApp& m_app;
};

} // namespace

std::unique_ptr<IAutoUpdateHost> MakeDocumentUpdateHost(COstrelApp& app)
{
    return std::make_unique<CDocumentUpdateHost>(app);
}
