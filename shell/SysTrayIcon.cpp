/*
 * Keeps the program's notification area icons, one record per id in a map, and turns what the
 * desktop reports about them into calls of virtual handlers. An activation signal reaches
 * Dispatch, which replays it as one or two mouse messages, and OnNotification finds the handler
 * for each and passes it the cursor position. An icon has to be added before it can be shown,
 * changed or given a balloon; those calls answer false for an unknown id. The derived classes at
 * the end use this to bring the main window back and to run the program's own icon with its two
 * pictures.
 */
#include "shell/SysTrayIcon.h"

#include "platform/base/Text.h"
#include "platform/gui/Message.h"
#include "shell/AppSettings.h"
#include "shell/MainFrame.h"
#include "shell/OstrelApp.h"

#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QPoint>
#include <QSystemTrayIcon>
#include <QWidget>
#include <cctype>
#include <cstdio>
#include <utility>

CSysTrayIcon::CSysTrayIcon() = default;

CSysTrayIcon::~CSysTrayIcon()
{
    // The icons leave the desktop while their records still exist; the map frees them afterwards.
    for (auto& [id, record] : m_icons)
        record->icon->hide();
}

bool CSysTrayIcon::IsAvailable()
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

std::string CSysTrayIcon::FirstCharacters(const std::string& text, size_t count)
{
    size_t end = 0;
    // Each call moves end past one whole character, so the cut falls between characters: two
    // characters of "aéb" leave end at 3, as é takes two bytes. A text shorter than count is
    // returned entire.
    for (size_t n = 0; n < count && end < text.size(); ++n)
        plat::NextCodePoint(text, end);
    return text.substr(0, end);
}

std::string CSysTrayIcon::LimitTip(const std::string& tip)
{
    // The limits count characters; in UTF-8 a character may take several bytes.
    if (FirstCharacters(tip, kMaxTip).size() == tip.size())
        return tip;
    // Three characters are kept free for the dots. If the first 124 end in two spaces, the result
    // is 122 + 3 = 125 characters.
    std::string cut = FirstCharacters(tip, kMaxTip - 3);
    // The cast is needed because isspace is undefined for negative values, and bytes of multi-byte
    // characters are negative where char is signed.
    while (!cut.empty() && std::isspace(static_cast<unsigned char>(cut.back())))
        cut.pop_back();
    return cut + "...";
}

bool CSysTrayIcon::AddIcon(int id, const QIcon& icon, const std::string& tip)
{
    // A second icon under the same id is refused, not swapped in; SetIcon changes the picture of
    // an existing one.
    if (HasIcon(id) || icon.isNull())
        return false;
    auto record = std::make_unique<TIconRecord>();
    record->icon = std::make_unique<QSystemTrayIcon>(icon);
    record->tip = LimitTip(tip);
    record->icon->setToolTip(QString::fromStdString(record->tip));
    // The icon is also the context object, so the connection ends with it. The id is captured by
    // value; capturing this is sound because the class cannot be copied.
    QObject::connect(record->icon.get(), &QSystemTrayIcon::activated, record->icon.get(),
                     [this, id](QSystemTrayIcon::ActivationReason reason) {
                         switch (reason) {
                         case QSystemTrayIcon::Trigger:
                             Dispatch(id, Activation::click);
                             break;
                         case QSystemTrayIcon::DoubleClick:
                             Dispatch(id, Activation::doubleClick);
                             break;
                         case QSystemTrayIcon::MiddleClick:
                             Dispatch(id, Activation::middleClick);
                             break;
                         case QSystemTrayIcon::Context:
                             Dispatch(id, Activation::context);
                             break;
                         default:
                             break;
                         }
                     });
    // The icon is stored but still hidden: shown stays false until ShowIcon succeeds.
    m_icons[id] = std::move(record);
    return true;
}

bool CSysTrayIcon::ShowIcon(int id)
{
    auto it = m_icons.find(id);
    if (it == m_icons.end())
        return false;
    if (!IsAvailable()) {
        // Said once: the program carries on without its icon.
        static bool told = false;
        // The flag is a function static, so the message comes once per run, whichever icon or
        // object asked first.
        if (!told)
            std::fprintf(stderr, "%s: the desktop has no notification area; its icon is not shown.\n",
                         kAppTitle);
        told = true;
        return false;
    }
    it->second->icon->show();
    // This is the class's own note of the state, which IsShown and ShowBalloon go by; HideIcon
    // clears it.
    it->second->shown = true;
    return true;
}

bool CSysTrayIcon::HideIcon(int id)
{
    auto it = m_icons.find(id);
    if (it == m_icons.end())
        return false;
    it->second->icon->hide();
    it->second->shown = false;
    return true;
}

bool CSysTrayIcon::RemoveIcon(int id)
{
    auto it = m_icons.find(id);
    if (it == m_icons.end())
        return false;
    it->second->icon->hide();
    // Erasing frees the record, so pointers obtained from FindIcon for this id must not be used
    // afterwards.
    m_icons.erase(it);
    return true;
}

CSysTrayIcon::TIconRecord* CSysTrayIcon::FindIcon(int id)
{
    auto it = m_icons.find(id);
    return it == m_icons.end() ? nullptr : it->second.get();
}

const CSysTrayIcon::TIconRecord* CSysTrayIcon::FindIcon(int id) const
{
    auto it = m_icons.find(id);
    return it == m_icons.end() ? nullptr : it->second.get();
}

bool CSysTrayIcon::IsShown(int id) const
{
    const TIconRecord* record = FindIcon(id);
    return record && record->shown;
}

std::string CSysTrayIcon::GetTip(int id) const
{
    const TIconRecord* record = FindIcon(id);
    return record ? record->tip : std::string();
}

QAction* CSysTrayIcon::TrackMenu(QMenu* menu, int x, int y, QWidget* window)
{
    if (!menu)
        return nullptr;
    // A menu opened for a window in the background would leave that window
    // behind whatever the user works in, and its commands with it.
    if (window) {
        // The top-level window is looked up because raising a child widget would only reorder it
        // among its siblings. This comes before exec, which does not return until the menu closes.
        QWidget* top = window->window();
        top->raise();
        top->activateWindow();
    }
    return menu->exec(QPoint(x, y));
}

bool CSysTrayIcon::SetIcon(int id, const QIcon& icon)
{
    auto it = m_icons.find(id);
    if (it == m_icons.end() || icon.isNull())
        return false;
    it->second->icon->setIcon(icon);
    return true;
}

bool CSysTrayIcon::SetTip(int id, const std::string& tip)
{
    auto it = m_icons.find(id);
    if (it == m_icons.end())
        return false;
    it->second->tip = LimitTip(tip);
    it->second->icon->setToolTip(QString::fromStdString(it->second->tip));
    return true;
}

bool CSysTrayIcon::ShowBalloon(int id, const std::string& title, const std::string& text, int balloonFlags,
                               int seconds)
{
    auto it = m_icons.find(id);
    if (it == m_icons.end())
        return false;
    TIconRecord& record = *it->second;
    // The record takes the cut texts and settings before the test below, so it holds the last
    // balloon asked for even when nothing can be shown.
    record.balloonTitle = FirstCharacters(title, kMaxBalloonTitle);
    record.balloonText = FirstCharacters(text, kMaxBalloonText);
    // Five seconds become 5000 ms. Zero or a negative time is stored as it is, but showMessage is
    // then given 10000 ms.
    record.balloonTimeout = seconds * 1000;
    record.balloonFlags = balloonFlags;
    if (!record.shown || !QSystemTrayIcon::supportsMessages())
        return false;
    // The flags are compared as single values, not tested as bits; a value outside the three named
    // here shows the message without a symbol.
    const QSystemTrayIcon::MessageIcon kind = balloonFlags == balloonWarning ? QSystemTrayIcon::Warning
                                              : balloonFlags == balloonError ? QSystemTrayIcon::Critical
                                              : balloonFlags == balloonInfo  ? QSystemTrayIcon::Information
                                                                             : QSystemTrayIcon::NoIcon;
    // A new message replaces one still shown, so no empty one is needed first.
    record.icon->showMessage(QString::fromStdString(record.balloonTitle),
                             QString::fromStdString(record.balloonText), kind,
                             record.balloonTimeout > 0 ? record.balloonTimeout : 10000);
    return true;
}

void CSysTrayIcon::OnNotification(int id, uint32_t mouseMessage)
{
    using Handler = void (CSysTrayIcon::*)(int, int, int);
    // Pointers to virtual members still call the derived class's override, so one table serves
    // every subclass.
    static const std::pair<uint32_t, Handler> handlers[] = {
        {plat::WM_MOUSEMOVE, &CSysTrayIcon::OnMouseMove},
        {plat::WM_LBUTTONDOWN, &CSysTrayIcon::OnLButtonDown},
        {plat::WM_LBUTTONUP, &CSysTrayIcon::OnLButtonUp},
        {plat::WM_LBUTTONDBLCLK, &CSysTrayIcon::OnLButtonDblClk},
        {plat::WM_RBUTTONDOWN, &CSysTrayIcon::OnRButtonDown},
        {plat::WM_RBUTTONUP, &CSysTrayIcon::OnRButtonUp},
        {plat::WM_RBUTTONDBLCLK, &CSysTrayIcon::OnRButtonDblClk},
        {plat::WM_MBUTTONDOWN, &CSysTrayIcon::OnMButtonDown},
        {plat::WM_MBUTTONUP, &CSysTrayIcon::OnMButtonUp},
        {plat::WM_MBUTTONDBLCLK, &CSysTrayIcon::OnMButtonDblClk},
    };
    for (const auto& [message, handler] : handlers) {
        if (message == mouseMessage) {
            // The position is read now, at delivery, since the message itself carries none.
            const QPoint at = QCursor::pos();
            (this->*handler)(id, at.x(), at.y());
            return;
        }
    }
}

void CSysTrayIcon::Dispatch(int id, Activation activation)
{
    // OnNotification does not check the id, so activations of unknown icons are stopped here.
    if (!HasIcon(id))
        return;
    switch (activation) {
    case Activation::click:
        // A click is replayed as press and release, so handlers of either see it; a double-click
        // sends only its own message.
        OnNotification(id, plat::WM_LBUTTONDOWN);
        OnNotification(id, plat::WM_LBUTTONUP);
        break;
    case Activation::doubleClick:
        OnNotification(id, plat::WM_LBUTTONDBLCLK);
        break;
    case Activation::middleClick:
        OnNotification(id, plat::WM_MBUTTONDOWN);
        OnNotification(id, plat::WM_MBUTTONUP);
        break;
    case Activation::context:
        OnNotification(id, plat::WM_RBUTTONDOWN);
        OnNotification(id, plat::WM_RBUTTONUP);
        break;
    }
}

void CBrellinSysTrayIcon::RestoreMainWindow()
{
    const COstrelApp* app = GetOstrelApp();
    CMainFrame* frame = app ? app->GetMainFrame() : nullptr;
    if (!frame)
        return;
    if (frame->isMinimized()) {
        frame->showNormal();
    } else {
        frame->raise();
        frame->activateWindow();
    }
}

bool ROZOVUZOraReduVuvi::CreateIcons()
{
    if (!CBrellinSysTrayIcon::CreateIcons())
        return false;
    m_normalIcon = GetProgramIcon();
    if (m_normalIcon.isNull())
        return false;
    // The alternate picture is the normal one greyed.
    const QPixmap grey = m_normalIcon.pixmap(32, 32, QIcon::Disabled);
    // If no greyed picture can be made, the normal one stands in, so SetAlternateIcon still has
    // something to show.
    m_alternateIcon = grey.isNull() ? m_normalIcon : QIcon(grey);
    // Without a notification area this answers false although the icon stays added; a further call
    // then fails in AddIcon because the id is taken.
    return AddIcon(kIconId, m_normalIcon, kAppTitle) && ShowIcon(kIconId);
}

bool ROZOVUZOraReduVuvi::RemoveIcons()
{
    return CBrellinSysTrayIcon::RemoveIcons() && RemoveIcon(kIconId);
}

bool ROZOVUZOraReduVuvi::SetAlternateIcon(bool alternate)
{
    // Both pictures are null until CreateIcons has run, and the answer is false until then.
    const QIcon& icon = alternate ? m_alternateIcon : m_normalIcon;
    if (icon.isNull())
        return false;
    return SetIcon(kIconId, icon);
}
