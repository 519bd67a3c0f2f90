/*
 * Stores a window's rectangle as registry values and puts it back, or centres the window when
 * nothing usable is stored. InitControls runs Restore, which measures the designed size and then
 * goes through Read and ApplyRect, so key, remember and resizable flags must be set before it.
 * Afterwards move, resize and hide events write the placement back through Save while remembering
 * is on. Size changes meet in OnSize, which compares them with the laid out size kept in the
 * placement and hands the growth to OnSizeDelta. A dialog can also follow the visibility of its
 * parent's top-level window through an event filter.
 */
#include "core/gui/StickyDlg.h"

#include "core/Registry.h"
#include "platform/gui/Message.h"
#include "platform/gui/WorkArea.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMoveEvent>
#include <QResizeEvent>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <climits>

namespace {

// DeleteStored removes exactly these, so a value name added to Save and Read has to be added here
// too.
const char* const kPlacementValues[] = {"Left", "Top", "Right", "Bottom", "Show command"};

// Coordinates left of or above the primary screen are negative, so the DWORD is cast back to
// signed: 0xFFFFFFF6 gives -10. On failure the caller's value stays as it was.
bool ReadSigned(plat::HKEY* key, const char* name, int* out)
{
    uint32_t v = 0;
    if (ReadRegistryDword(key, name, &v, static_cast<uint32_t>(INT_MIN)) != plat::ERROR_SUCCESS)
        return false;
    *out = static_cast<int>(v);
    return true;
}

bool WriteSigned(plat::HKEY* key, const char* name, int value)
{
    const uint32_t v = static_cast<uint32_t>(value);
    return WriteRegistryDword(key, name, &v) == plat::ERROR_SUCCESS;
}

// Packs a client size the way WindowProc unpacks it, width in the low 16 bits and height in the
// high ones: 640 x 480 becomes 0x01E00280.
plat::LPARAM MakeSizeParam(int w, int h)
{
    return static_cast<plat::LPARAM>((static_cast<uint32_t>(h & 0xFFFF) << 16) |
                                     static_cast<uint32_t>(w & 0xFFFF));
}

} // namespace

// ---------------------------------------------------------------- placement

void CStickyPlacement::GetGrowth(int clientWidth, int clientHeight, int* dx, int* dy) const
{
    // Until SetLaidOutSize has run there is nothing to compare with, so growth is 0, as it is for
    // a window that is not resizable.
    const bool known = m_resizable && m_clientKnown;
    if (dx)
        *dx = known ? clientWidth - m_clientWidth : 0;
    if (dy)
        *dy = known ? clientHeight - m_clientHeight : 0;
}

bool CStickyPlacement::GetDesignedSize(int* width, int* height) const
{
    if (!m_designedKnown)
        return false;
    if (width)
        *width = m_designedWidth;
    if (height)
        *height = m_designedHeight;
    return true;
}

bool CStickyPlacement::GetNormalPlacement(plat::WinRect* rect, int* showCommand) const
{
    if (!m_window)
        return false;
    int cmd = 1;
    plat::WinRect r = plat::GetWindowRect(m_window);
    // A maximised or minimised window reports the rectangle it would return to, so that saving
    // does not record the full-screen size. Maximised is tested first and wins when both states
    // are set.
    if (m_window->isWindow() && (m_window->isMaximized() || m_window->isMinimized())) {
        cmd = m_window->isMaximized() ? 3 : 2;
        const QRect normal = m_window->normalGeometry();
        if (normal.isValid())
            r = plat::FromQRect(normal);
    }
    if (rect)
        *rect = r;
    if (showCommand)
        *showCommand = cmd;
    return true;
}

void CStickyPlacement::Restore()
{
    // Forgets the sizes of an earlier Restore, so that growth is not measured against a stale
    // layout.
    m_designedKnown = false;
    m_clientKnown = false;
    m_restored = false;
    if (!m_window)
        return;
    // A window laid out by its layout gets its size only when first shown;
    // take that size now so that placing and centring use it.
    const bool unsized = !m_window->isVisible() && !m_window->testAttribute(Qt::WA_Resized);
    if (unsized)
        m_window->adjustSize();
    if (m_resizable) {
        // The window menu and its size entry belong to the window manager,
        // which offers resizing wherever the window's size limits allow it.
        const plat::WinRect r = plat::GetWindowRect(m_window);
        // Taken before FitToContent enlarges the window, since InitControls makes this size the
        // minimum.
        m_designedWidth = r.Width();
        m_designedHeight = r.Height();
        m_designedKnown = true;
    }
    // Qt's first size stops at two thirds of the screen: that stays the least
    // the window may be made, but it opens with room for all of its content
    // where the screen has it, rather than scrolling a page that would fit.
    if (unsized)
        plat::FitToContent(m_window);
    bool restored = false;
    if (m_remember)
        restored = Read();
    m_restored = restored;
    if (!restored) {
        // With remembering off, values left from an earlier time are removed. A failed Read with
        // remembering on leaves them alone.
        if (!m_remember)
            DeleteStored();
        // Only a window still hidden is centred; one already on screen stays where it is.
        if (!m_window->isVisible()) {
            plat::WinRect r = plat::GetWindowRect(m_window);
            plat::WinRect around;
            QWidget* parent = m_window->parentWidget() ? m_window->parentWidget()->window() : nullptr;
            if (parent) {
                around = plat::GetWindowRect(parent);
            } else {
                const auto monitors = plat::GetMonitors();
                if (!monitors.empty())
                    around = monitors.front().work;
            }
            if (!around.IsEmpty() || parent) {
                // Centres on the parent's window, or on the first monitor's work area without a
                // parent. With a parent from 100 and 800 wide, a dialog 300 wide starts at 100 +
                // 250 = 350.
                const int left = around.left + (around.Width() - r.Width()) / 2;
                const int top = around.top + (around.Height() - r.Height()) / 2;
                r.Offset(left - r.left, top - r.top);
                plat::SetWindowRect(m_window, r, false);
            }
            // Right and bottom lie one past the last pixel, hence the - 1; without it a window
            // flush with a monitor's edge would seem to reach onto the next one.
            const int corners[4] = {plat::MonitorFromPoint(r.left, r.top, false),
                                    plat::MonitorFromPoint(r.right - 1, r.top, false),
                                    plat::MonitorFromPoint(r.left, r.bottom - 1, false),
                                    plat::MonitorFromPoint(r.right - 1, r.bottom - 1, false)};
            const bool allOnOne = corners[0] >= 0 && corners[0] == corners[1] && corners[0] == corners[2] &&
                                  corners[0] == corners[3];
            if (!allOnOne) {
                // The first corner found on a monitor, in the order top left, top right, bottom
                // left, bottom right, picks the work area to centre in. With no corner on a
                // monitor the window keeps its place.
                int monitor = -1;
                for (int c : corners)
                    if (c >= 0) {
                        monitor = c;
                        break;
                    }
                if (monitor >= 0) {
                    const plat::WinRect work = plat::GetMonitors()[static_cast<size_t>(monitor)].work;
                    const int left = work.left + (work.Width() - r.Width()) / 2;
                    const int top = work.top + (work.Height() - r.Height()) / 2;
                    r.Offset(left - r.left, top - r.top);
                    plat::SetWindowRect(m_window, r, false);
                }
            }
        }
    }
    // Whatever path was taken, later growth counts from the size the window has now.
    if (m_resizable)
        SetLaidOutSize(m_window->width(), m_window->height());
}

bool CStickyPlacement::Read()
{
    if (!m_window || !m_root || m_keyPath.empty())
        return false;
    plat::HKEY key = nullptr;
    if (OpenRegistryKey(m_root, m_keyPath, &key, nullptr, true) != plat::ERROR_SUCCESS)
        return false;
    plat::WinRect r;
    int cmd = 1;
    // Left and Top are both required; the remaining values have fallbacks.
    const bool found = RegistryValueExists(&key, "Left") && RegistryValueExists(&key, "Top");
    if (found) {
        // INT_MIN marks a coordinate as unread; ApplyRect refuses a rectangle whose left still
        // holds it.
        r.left = r.top = INT_MIN;
        ReadSigned(&key, "Left", &r.left);
        ReadSigned(&key, "Top", &r.top);
        r.right = r.bottom = 0;
        if (m_resizable) {
            const plat::WinRect now = plat::GetWindowRect(m_window);
            // A missing edge is rebuilt from the current size: Left 50 and a window 400 wide give
            // Right 450.
            if (!RegistryValueExists(&key, "Right") || !ReadSigned(&key, "Right", &r.right))
                r.right = r.left + now.Width();
            if (!RegistryValueExists(&key, "Bottom") || !ReadSigned(&key, "Bottom", &r.bottom))
                r.bottom = r.top + now.Height();
            // Edges stored the wrong way round are exchanged, so 500 to 100 becomes 100 to 500 and
            // the width is not negative.
            if (r.right < r.left)
                std::swap(r.left, r.right);
            if (r.bottom < r.top)
                std::swap(r.top, r.bottom);
        }
        int stored = 1;
        if (m_showCommand && RegistryValueExists(&key, "Show command") &&
            ReadSigned(&key, "Show command", &stored))
            cmd = stored;
    }
    plat::RegCloseKey(key);
    return found && ApplyRect(&r, cmd);
}

// Moves the window to the rectangle, corrected for the present screens, and writes the rectangle
// really obtained back to the caller. False means that nothing was moved.
bool CStickyPlacement::ApplyRect(plat::WinRect* rect, int showCommand)
{
    if (!m_window || !rect || rect->left == INT_MIN || rect->right == INT_MIN)
        return false;
    const plat::WinRect now = plat::GetWindowRect(m_window);
    bool sizeUsable = false;
    if (m_resizable) {
        // An empty rectangle still gives a position, but the window then keeps its own size.
        sizeUsable = rect->Width() > 0 && rect->Height() > 0;
    } else {
        rect->right = rect->left + now.Width();
        rect->bottom = rect->top + now.Height();
    }
    const plat::WinRect screen = plat::GetVirtualScreen();
    if (!screen.IsEmpty()) {
        // A rectangle wholly past one side is pushed back flush with that side. With the screen
        // ending at 1920, 2000 to 2400 moves by -480 to 1520 to 1920.
        if (rect->left >= screen.right)
            rect->Offset(screen.right - rect->right, 0);
        if (rect->top >= screen.bottom)
            rect->Offset(0, screen.bottom - rect->bottom);
        if (rect->right <= screen.left)
            rect->Offset(screen.left - rect->left, 0);
        if (rect->bottom <= screen.top)
            rect->Offset(0, screen.top - rect->top);
    }
    // A rectangle remembered on larger or other screens is brought wholly
    // onto these, cut to one's work area where it is larger, else the buttons
    // along its far edge would open out of reach; the content scrolls where it
    // needs the room. One that the screens hold together stays whole.
    *rect = plat::BringOntoWorkAreas(m_window, *rect, sizeUsable);
    // Kept from before the move, as the controls are still laid out for this size.
    const int oldClientWidth = m_window->width();
    const int oldClientHeight = m_window->height();
    plat::SetWindowRect(m_window, *rect, sizeUsable);
    // Done after the rectangle is set, so that it remains the size to return to. Only 3 is acted
    // on: a window saved as minimised opens normal.
    if (m_showCommand && showCommand == 3)
        m_window->setWindowState(m_window->windowState() | Qt::WindowMaximized);
    *rect = plat::GetWindowRect(m_window);
    if (sizeUsable) {
        // Puts the baseline back to the old size, so that the message below reports the whole
        // change: from 400 x 300 to 500 x 350, OnSizeDelta gets 100 and 50.
        SetLaidOutSize(oldClientWidth, oldClientHeight);
        if (m_window->width() != oldClientWidth || m_window->height() != oldClientHeight) {
            // Qt holds back the resize event of a hidden window until it is shown, so the size is
            // announced here. Remembering is off meanwhile, so that OnSize does not save a
            // placement that is just being restored.
            const bool remember = m_remember;
            m_remember = false;
            plat::SendMessage(m_window, plat::WM_SIZE, 0,
                              MakeSizeParam(m_window->width(), m_window->height()));
            m_remember = remember;
        }
    }
    return true;
}

bool CStickyPlacement::Save()
{
    if (!m_window || !m_root || m_keyPath.empty())
        return false;
    plat::WinRect r;
    int cmd = 1;
    GetNormalPlacement(&r, &cmd);
    plat::HKEY key = nullptr;
    if (OpenRegistryKey(m_root, m_keyPath, &key, nullptr, true) != plat::ERROR_SUCCESS)
        return false;
    bool ok = WriteSigned(&key, "Left", r.left) && WriteSigned(&key, "Top", r.top);
    // The writes stand before "&& ok", so that an earlier failure does not keep the later values
    // from being stored.
    if (m_resizable)
        ok = WriteSigned(&key, "Right", r.right) && WriteSigned(&key, "Bottom", r.bottom) && ok;
    if (m_showCommand)
        ok = WriteSigned(&key, "Show command", cmd) && ok;
    plat::RegCloseKey(key);
    return ok;
}

bool CStickyPlacement::DeleteStored()
{
    if (!m_root || m_keyPath.empty())
        return false;
    plat::HKEY key = nullptr;
    if (OpenRegistryKey(m_root, m_keyPath, &key, nullptr, false) != plat::ERROR_SUCCESS)
        return false;
    bool ok = true;
    // Only the placement values go; the key and other values in it stay. An absent value counts as
    // success, and one failed deletion does not stop the rest.
    for (const char* name : kPlacementValues)
        if (RegistryValueExists(&key, name))
            ok = DeleteRegistryValue(&key, name) == plat::ERROR_SUCCESS && ok;
    plat::RegCloseKey(key);
    return ok;
}

// Clears the placement under the key itself and under its direct subkeys, not deeper ones.
bool CStickyPlacement::DeleteAllStored()
{
    if (!m_root || m_keyPath.empty())
        return false;
    bool ok = DeleteStored();
    plat::HKEY key = nullptr;
    if (OpenRegistryKey(m_root, m_keyPath, &key, nullptr, false) != plat::ERROR_SUCCESS)
        return false;
    const std::string keyPath = m_keyPath;
    std::string name;
    // DeleteStored works on m_keyPath, so the member is pointed at each subkey in turn and put
    // back after the loop. Only values are deleted, so the subkey indexes do not shift during the
    // enumeration.
    for (uint32_t i = 0; EnumRegistryKey(key, i, &name) == plat::ERROR_SUCCESS; ++i) {
        m_keyPath = keyPath + "\\" + name;
        ok = DeleteStored() && ok;
    }
    plat::RegCloseKey(key);
    m_keyPath = keyPath;
    return ok;
}

// ---------------------------------------------------------------- dialogs

CStickyDlg::CStickyDlg(int templateId, QWidget* parent) : CSettingsDlg(templateId, parent)
{
    m_placement.SetWindow(this);
}

CStickyDlg::~CStickyDlg()
{
    SetParentLink(ParentLink::None);
}

// May be called repeatedly: the old filter is removed before a new one is installed. The window to
// watch is looked up here, so a dialog given another parent later needs a new call.
void CStickyDlg::SetParentLink(ParentLink link)
{
    if (m_watchedParent)
        m_watchedParent->removeEventFilter(this);
    m_watchedParent = nullptr;
    m_parentLink = link;
    if (link != ParentLink::None && parentWidget()) {
        m_watchedParent = parentWidget()->window();
        m_watchedParent->installEventFilter(this);
    }
}

bool CStickyDlg::ParentShowing() const
{
    const QWidget* p = parentWidget() ? parentWidget()->window() : nullptr;
    // Without a parent nothing can hide the dialog, so that counts as showing.
    return !p || (p->isVisible() && !p->isMinimized());
}

void CStickyDlg::setVisible(bool visible)
{
    // A hidden or minimised parent overrules a request to show. While the parent is showing,
    // ShowWithParent turns even a request to hide into showing, whereas HideWithParent follows the
    // request.
    if (m_parentLink != ParentLink::None && HasWindow() && parentWidget())
        visible = ParentShowing() && (visible || m_parentLink == ParentLink::ShowWithParent);
    CSettingsDlg::setVisible(visible);
}

bool CStickyDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_watchedParent && m_parentLink != ParentLink::None && HasWindow()) {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::WindowStateChange:
            // Calls the base directly, because the parent's state alone decides here. The event is
            // only observed and goes on to the base filter.
            CSettingsDlg::setVisible(ParentShowing());
            break;
        default:
            break;
        }
    }
    return CSettingsDlg::eventFilter(watched, event);
}

void CStickyDlg::InitControls()
{
    m_placement.Restore();
    int w = 0, h = 0;
    if (m_placement.GetResizable() && m_placement.GetDesignedSize(&w, &h)) {
        // The designed size is the outer size; Qt limits the client size.
        const plat::WinRect outer = plat::GetWindowRect(this);
        // The difference between outer and client size is the frame. A designed width of 420 with
        // a frame of 16 gives a minimum client width of 404.
        const int frameW = outer.Width() - width();
        const int frameH = outer.Height() - height();
        // Never larger than the screen, so that the buttons stay in reach.
        if (const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen()) {
            w = std::min(w, screen->availableSize().width());
            h = std::min(h, screen->availableSize().height());
        }
        // The user can enlarge the dialog but not shrink it below its design; a fixed direction
        // gets the same value as its maximum and cannot change at all.
        setMinimumSize(std::max(0, w - frameW), std::max(0, h - frameH));
        if (m_placement.GetFixedWidth())
            setMaximumWidth(std::max(0, w - frameW));
        if (m_placement.GetFixedHeight())
            setMaximumHeight(std::max(0, h - frameH));
    }
}

void CStickyDlg::OnSizeDelta(int, int) {}

// Reached from both resizeEvent and WM_SIZE. The same size arriving twice does no harm, as the
// second one shows no growth.
void CStickyDlg::OnSize(int clientWidth, int clientHeight)
{
    if (!m_placement.GetResizable())
        return;
    int dx = 0, dy = 0;
    m_placement.GetGrowth(clientWidth, clientHeight, &dx, &dy);
    if (dx != 0 || dy != 0)
        OnSizeDelta(dx, dy);
    // Moves the baseline along, so that each change is handed out once: widths 400, 450 and 470
    // give growths of 50 and 20.
    m_placement.SetLaidOutSize(clientWidth, clientHeight);
    // Sizes set before the dialog is shown are not the user's choice and are not saved.
    if (isVisible() && m_placement.GetRemember())
        m_placement.Save();
}

plat::LRESULT CStickyDlg::WindowProc(uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam)
{
    if (message == plat::WM_SIZE) {
        OnSize(static_cast<int>(lParam & 0xFFFF), static_cast<int>((lParam >> 16) & 0xFFFF));
        return 0;
    }
    return CSettingsDlg::WindowProc(message, wParam, lParam);
}

void CStickyDlg::moveEvent(QMoveEvent* e)
{
    CSettingsDlg::moveEvent(e);
    if (isVisible() && m_placement.GetRemember())
        m_placement.Save();
}

void CStickyDlg::resizeEvent(QResizeEvent* e)
{
    CSettingsDlg::resizeEvent(e);
    OnSize(e->size().width(), e->size().height());
}

void CStickyDlg::hideEvent(QHideEvent* e)
{
    CSettingsDlg::hideEvent(e);
    // No isVisible test here, as in the other handlers: Qt sends this event once the window is
    // already hidden.
    if (m_placement.GetRemember())
        m_placement.Save();
}

CModalSettingsDlg::CModalSettingsDlg(int templateId, QWidget* parent) : CStickyDlg(templateId, parent) {}

bool CModalSettingsDlg::OnInitDialog()
{
    // When the base refuses, the controls stay unfilled. Otherwise they are filled first, so that
    // UpdateControlStates can judge by their values.
    if (!CSettingsDlg::OnInitDialog())
        return false;
    TransferToControls();
    UpdateControlStates();
    return true;
}

void CModalSettingsDlg::OnOK()
{
    TransferFromControls();
    CStickyDlg::OnOK();
}
