/*
 * Ties a dialog to the image or animation document it works on and holds that document until the
 * window is gone. The Bind methods name the document beforehand; otherwise OnInitDialog asks the
 * registered finder, which all these dialogs share. It then takes the holds, lets the base class
 * set up the window and, in run modes 1 and 2, disables the dialog and starts a timer.
 * DestroyWindow undoes this and releases the holds last.
 */
#include "core/gui/ScriptableDialog.h"

#include "platform/gui/DocView.h"
#include "platform/gui/Message.h"

#include <optional>

namespace {
CScriptableDialog::ActiveFinder g_imageFinder;
CScriptableDialog::ActiveFinder g_animationFinder;
} // namespace

void CScriptableDialog::SetActiveImageFinder(ActiveFinder finder)
{
    g_imageFinder = std::move(finder);
}

void CScriptableDialog::SetActiveAnimationFinder(ActiveFinder finder)
{
    g_animationFinder = std::move(finder);
}

struct CScriptableDialog::DocumentHolds {
    std::optional<plat::Document::BusyScope> image, animation;
};

CScriptableDialog::CScriptableDialog(int templateId, QWidget* parent) : CStickyDlg(templateId, parent) {}

// Defined here, where DocumentHolds is complete; with only the header's declaration the unique_ptr
// could not delete it.
CScriptableDialog::~CScriptableDialog() = default;

void CScriptableDialog::BindImage(plat::Document* doc, plat::View* view)
{
    m_imageDoc = doc;
    m_imageView = view;
    m_needsImage = true;
    m_needsAnimation = false;
}

void CScriptableDialog::BindAnimation(plat::Document* doc, plat::View* view)
{
    m_animationDoc = doc;
    m_animationView = view;
    m_needsAnimation = true;
    m_needsImage = false;
}

bool CScriptableDialog::HasActiveImage()
{
    plat::Document* doc = nullptr;
    plat::View* view = nullptr;
    if (g_imageFinder)
        g_imageFinder(&doc, &view);
    return doc && view;
}

bool CScriptableDialog::OnInitDialog()
{
    // Half a pair is not used: with a document but no view, both are cleared and looked up
    // together so that they match.
    if (m_needsImage && (!m_imageDoc || !m_imageView)) {
        m_imageDoc = nullptr;
        m_imageView = nullptr;
        if (g_imageFinder)
            g_imageFinder(&m_imageDoc, &m_imageView);
    }
    if (m_needsAnimation && (!m_animationDoc || !m_animationView)) {
        m_animationDoc = nullptr;
        m_animationView = nullptr;
        if (g_animationFinder)
            g_animationFinder(&m_animationDoc, &m_animationView);
    }
    const bool imageOk = m_imageDoc && m_imageView;
    const bool animationOk = m_animationDoc && m_animationView;
    // When both kinds are needed, either one is enough: an animation alone passes this test, and
    // an image alone passes both tests.
    if (m_needsImage && !imageOk && !(m_needsAnimation && animationOk))
        return false;
    if (!m_needsImage && m_needsAnimation && !animationOk)
        return false;
    // The dialog serves events (its own loop, its progress windows) while it reads and changes the
    // document, and its caller may go on with it afterwards.
    m_holds = std::make_unique<DocumentHolds>();
    if (imageOk)
        m_holds->image.emplace(m_imageDoc, "being processed");
    // A document that serves as both image and animation is held once, through the image hold.
    if (animationOk && m_animationDoc != m_imageDoc)
        m_holds->animation.emplace(m_animationDoc, "being processed");
    // Unattended, the dialog is shown and hidden with its parent.
    if (m_runMode == 1)
        SetParentLink(ParentLink::ShowWithParent);
    if (!CStickyDlg::OnInitDialog())
        return false;
    if (m_runMode == 1 || m_runMode == 2) {
        setEnabled(false);
        return plat::SetTimer(this, kRunTimerId, kRunTimerMs);
    }
    return true;
}

bool CScriptableDialog::DestroyWindow()
{
    plat::KillTimer(this, kRunTimerId);
    SetParentLink(ParentLink::None);
    const bool destroyed = CStickyDlg::DestroyWindow();
    // Released only after the window is destroyed, so that code run during the destruction still
    // finds the document held.
    m_holds.reset();
    return destroyed;
}

plat::LRESULT CScriptableDialog::WindowProc(uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam)
{
    // Ticks of every timer end here, so a derived class that wants them must act on them before
    // calling this method.
    if (message == plat::WM_TIMER)
        return 0;
    return CStickyDlg::WindowProc(message, wParam, lParam);
}
