/*
 * Opens, retargets and closes two tool windows as the frame's commands arrive and its active view
 * changes. CanEnhance and HasKey judge a view by its interfaces and its document, and the dialogs
 * then do the attaching. A dialog object is created on first use and outlives its window, so an
 * object may well exist with nothing on screen; the code asks EnhanceShown or KeyShown before it
 * closes or retargets one.
 */
#include "processing/gui/ImageToolWindows.h"

#include "documents/ImageDoc.h"
#include "documents/TiledImage.h"
#include "platform/gui/DocView.h"
#include "processing/EnhanceView.h"
#include "processing/FramePaletteSource.h"
#include "processing/gui/EnhanceDlg.h"
#include "processing/gui/KeyDlg.h"

CImageToolWindows::CImageToolWindows(QWidget* frame, std::function<void(bool)> switchPaletteKey)
    : m_frame(frame), m_switchPaletteKey(std::move(switchPaletteKey))
{
    // The switch is static to CKeyDlg, so it can be set before a key dialog exists.
    CKeyDlg::SetPaletteKeySwitch(m_switchPaletteKey);
}

CImageToolWindows::~CImageToolWindows()
{
    if (EnhanceShown())
        m_enhance->DestroyWindow();
    if (KeyShown())
        m_key->DestroyWindow();
    // The static switch would otherwise keep a callable whose captures may end with the frame.
    CKeyDlg::SetPaletteKeySwitch(nullptr);
}

CEnhanceDlg* CImageToolWindows::GetEnhanceDlg() const
{
    if (!m_enhance)
        m_enhance = std::make_unique<CEnhanceDlg>(m_frame);
    return m_enhance.get();
}

CKeyDlg* CImageToolWindows::GetKeyDlg() const
{
    if (!m_key)
        m_key = std::make_unique<CKeyDlg>(m_frame);
    return m_key.get();
}

bool CImageToolWindows::EnhanceShown() const
{
    return m_enhance && m_enhance->HasWindow();
}

bool CImageToolWindows::KeyShown() const
{
    return m_key && m_key->HasWindow();
}

bool CImageToolWindows::CanEnhance(plat::View* view)
{
    auto* target = dynamic_cast<IEnhanceView*>(view);
    CImageDoc* doc = target ? target->GetEnhanceDocument() : nullptr;
    CTiledImage* source = target ? target->GetEnhanceSource() : nullptr;
    // A view without the interface leaves doc null, so the test ends before target is
    // dereferenced.
    if (!doc || !source || !target->GetEnhanceTarget() || source->GetBitsPerPixel() < 8)
        return false;
    const int type = doc->Definition.ImageType;
    // Type 22 counts as a product here, type 26 does not.
    const bool product = type == 8 || (type >= 20 && type <= 25);
    return type != 4 && type != 7 && !product && !doc->HasFormulaPalette && !doc->HasColourTable;
}

bool CImageToolWindows::HasKey(plat::View* view)
{
    plat::Document* document = view ? view->GetDocument() : nullptr;
    if (auto* doc = dynamic_cast<CImageDoc*>(document))
        return doc->HasFormulaPalette || doc->HasColourTable;
    auto* frames = dynamic_cast<IFramePaletteSource*>(document);
    return frames && frames->GetFramePalette();
}

bool CImageToolWindows::AttachKey(plat::View* view)
{
    // A null view falls through to AttachImage, which closes the key and returns false.
    if (view && dynamic_cast<IFramePaletteSource*>(view->GetDocument()))
        return GetKeyDlg()->AttachAnimation(view, true);
    return GetKeyDlg()->AttachImage(view, true);
}

void CImageToolWindows::OnEnhance(plat::View* active)
{
    // The key goes before the view is tested, so it closes even when the view cannot be enhanced.
    CloseKey();
    if (!CanEnhance(active))
        return;
    CEnhanceDlg* enhance = GetEnhanceDlg();
    if (!enhance->HasWindow() && !enhance->Create(m_frame))
        return;
    enhance->AttachToActiveImage(dynamic_cast<IEnhanceView*>(active), true);
    if (enhance->HasWindow()) {
        enhance->show();
        enhance->raise();
        enhance->activateWindow();
    }
}

void CImageToolWindows::OnPaletteKey(bool on, plat::View* active)
{
    // Either way the command ends the enhancement under way.
    CloseEnhance();
    if (!on) {
        CloseKey();
        return;
    }
    ShowKey(active);
}

void CImageToolWindows::ShowKey(plat::View* active)
{
    CKeyDlg* key = GetKeyDlg();
    if (!active || (!key->HasWindow() && !key->Create(m_frame)))
        return;
    // Attaching destroys the window when the view has no usable palette, hence the second look at
    // HasWindow.
    if (AttachKey(active) && key->HasWindow()) {
        key->raise();
        key->update();
    }
}

// Leaves the palette-key switch as it is, unlike the key's own Cancel, so the key can return with
// the next view that has a palette.
void CImageToolWindows::CloseKey()
{
    if (KeyShown())
        m_key->DestroyWindow();
}

void CImageToolWindows::OnActiveViewChanged(plat::View* active, bool paletteKeyOn, bool sameCheck)
{
    if (EnhanceShown()) {
        if (CanEnhance(active))
            m_enhance->AttachToActiveImage(dynamic_cast<IEnhanceView*>(active), sameCheck);
        else
            m_enhance->DetachAndClose();
    }
    // A key left open over a view without one would show a palette that is not there.
    const bool key = HasKey(active);
    if (KeyShown()) {
        if (key)
            AttachKey(active);
        else
            m_key->DestroyWindow();
    } else if (key && paletteKeyOn) {
        ShowKey(active);
    }
}

void CImageToolWindows::CloseEnhance()
{
    if (EnhanceShown())
        m_enhance->DetachAndClose();
}
