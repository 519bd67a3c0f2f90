#include "core/gui/ScriptableDialog.h"

#include "platform/gui/Message.h"

#include <QEvent>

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

CScriptableDialog::CScriptableDialog(int templateId, QWidget* parent) : CStickyDlg(templateId, parent) {}

CScriptableDialog::~CScriptableDialog()
{
    m_destroying = true;
    if (m_watchedParent)
        m_watchedParent->removeEventFilter(this);
}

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

bool CScriptableDialog::OnInitDialog()
{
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
    if (m_needsImage && !imageOk && !(m_needsAnimation && animationOk))
        return false;
    if (!m_needsImage && m_needsAnimation && !animationOk)
        return false;
    if (!CStickyDlg::OnInitDialog())
        return false;
    if (m_runMode == 1 || m_runMode == 2) {
        setEnabled(false);
        if (m_runMode == 1 && parentWidget()) {
            m_watchedParent = parentWidget()->window();
            m_watchedParent->installEventFilter(this);
        }
        return plat::SetTimer(this, kRunTimerId, kRunTimerMs);
    }
    return true;
}

bool CScriptableDialog::DestroyWindow()
{
    m_destroying = true;
    plat::KillTimer(this, kRunTimerId);
    if (m_watchedParent) {
        m_watchedParent->removeEventFilter(this);
        m_watchedParent = nullptr;
    }
    const bool ok = CStickyDlg::DestroyWindow();
    m_destroying = false;
    return ok;
}

bool CScriptableDialog::ParentShowing() const
{
    const QWidget* p = parentWidget() ? parentWidget()->window() : nullptr;
    return !p || (p->isVisible() && !p->isMinimized());
}

void CScriptableDialog::setVisible(bool visible)
{
    // Unattended, the dialog is shown and hidden with its parent.
    if (m_runMode == 1 && !m_destroying && HasWindow() && parentWidget())
        visible = ParentShowing();
    CStickyDlg::setVisible(visible);
}

bool CScriptableDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_watchedParent && m_runMode == 1 && !m_destroying && HasWindow()) {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::WindowStateChange:
            setVisible(ParentShowing());
            break;
        default:
            break;
        }
    }
    return CStickyDlg::eventFilter(watched, event);
}

plat::LRESULT CScriptableDialog::WindowProc(uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam)
{
    if (message == plat::WM_TIMER)
        return 0;
    return CStickyDlg::WindowProc(message, wParam, lParam);
}
