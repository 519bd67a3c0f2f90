#pragma once
// Icons in the desktop's notification area: tips, balloon messages and the
// mouse actions on an icon turned into calls of virtual handlers. Where the
// desktop has no notification area the icons are kept but not shown, and
// ShowIcon says so by answering false.
#include <QIcon>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

class QAction;
class QMenu;
class QSystemTrayIcon;
class QWidget;

class CSysTrayIcon {
public:
    // The shell's limits on the texts of an icon.
    static constexpr size_t kMaxTip = 127, kMaxBalloonText = 255, kMaxBalloonTitle = 63;
    enum : int { balloonNone = 0, balloonInfo = 1, balloonWarning = 2, balloonError = 3 };

    // What is kept of one icon: the desktop's icon object (its picture,
    // tip and place in the notification area), the texts as cut to the
    // shell's limits, the last balloon asked for, and whether it is shown.
    struct TIconRecord {
        std::unique_ptr<QSystemTrayIcon> icon;
        std::string tip;
        std::string balloonTitle, balloonText;
        int balloonTimeout = 0; // milliseconds
        int balloonFlags = balloonNone;
        bool shown = false;
    };

    CSysTrayIcon();
    virtual ~CSysTrayIcon();
    CSysTrayIcon(const CSysTrayIcon&) = delete;
    CSysTrayIcon& operator=(const CSysTrayIcon&) = delete;

    virtual void OnLButtonDown(int id, int x, int y) { (void)id, (void)x, (void)y; }
    virtual void OnRButtonDown(int id, int x, int y) { (void)id, (void)x, (void)y; }
    virtual void OnMButtonDown(int id, int x, int y) { (void)id, (void)x, (void)y; }
    virtual void OnLButtonUp(int id, int x, int y) { (void)id, (void)x, (void)y; }
    virtual void OnRButtonUp(int id, int x, int y) { (void)id, (void)x, (void)y; }
    virtual void OnMButtonUp(int id, int x, int y) { (void)id, (void)x, (void)y; }
    virtual void OnLButtonDblClk(int id, int x, int y) { (void)id, (void)x, (void)y; }
    virtual void OnRButtonDblClk(int id, int x, int y) { (void)id, (void)x, (void)y; }
    virtual void OnMButtonDblClk(int id, int x, int y) { (void)id, (void)x, (void)y; }
    virtual void OnMouseMove(int id, int x, int y) { (void)id, (void)x, (void)y; }

    // False when the id is taken or the icon is null.
    bool AddIcon(int id, const QIcon& icon, const std::string& tip);
    // False for an unknown id, and where there is no notification area.
    bool ShowIcon(int id);
    bool HideIcon(int id);
    bool RemoveIcon(int id);
    bool SetIcon(int id, const QIcon& icon);
    bool SetTip(int id, const std::string& tip);
    bool ShowBalloon(int id, const std::string& title, const std::string& text, int balloonFlags,
                     int seconds);
    bool HasIcon(int id) const { return FindIcon(id) != nullptr; }
    // The record of the id; null when there is none.
    TIconRecord* FindIcon(int id);
    const TIconRecord* FindIcon(int id) const;
    bool IsShown(int id) const;
    // Brings the window (when given) to the front and shows the pop-up menu
    // with its corner at the screen point, moved onto the screen where it
    // would not fit; the chosen command (its action has been triggered), or
    // null when the menu closed without one. Handlers pass the cursor point
    // they were given.
    QAction* TrackMenu(QMenu* menu, int x, int y, QWidget* window);
    std::string GetTip(int id) const;

    // The tip as the shell takes it: over 127 characters, the first 124 with
    // trailing white space removed and "..." after them.
    static std::string LimitTip(const std::string& tip);
    // The first count characters of a UTF-8 text, never splitting one.
    static std::string FirstCharacters(const std::string& text, size_t count);
    // Whether the desktop has a notification area at all.
    static bool IsAvailable();

    // No hidden window receives the shell's callback messages here:
    // QSystemTrayIcon reports activations on the icon object itself.
    // A mouse message (WM_MOUSEMOVE, WM_LBUTTONDOWN ... WM_MBUTTONDBLCLK) on
    // the icon: its handler is called with the cursor's screen position;
    // any other message is ignored.
    void OnNotification(int id, uint32_t mouseMessage);
    // The activation a notification area reports for an icon, given to the
    // handlers as the mouse messages it stands for (also how tests click an
    // icon). Desktop notification areas report only these four; the
    // pointer's moves over an icon and right or middle double-clicks never
    // reach a program, so those handlers are reached only through
    // OnNotification.
    enum class Activation { click, doubleClick, middleClick, context };
    void Dispatch(int id, Activation activation);

private:
    std::map<int, std::unique_ptr<TIconRecord>> m_icons;
};

// Adds bringing the main window back.
class CBrellinSysTrayIcon : public CSysTrayIcon {
public:
    virtual bool CreateIcons() { return true; }
    virtual bool RemoveIcons() { return true; }
    // Restores a minimised main window, else brings it to the front.
    virtual void RestoreMainWindow();
};

// The main program's own icon (id 1) with a normal and an alternate picture;
// any press or double-click on it brings the main window back.
class ROZOVUZOraReduVuvi : public CBrellinSysTrayIcon {
public:
    static constexpr int kIconId = 1;
    bool CreateIcons() override;
    bool RemoveIcons() override;
    bool SetAlternateIcon(bool alternate);

    void OnLButtonDown(int id, int, int) override { Restore(id); }
    void OnRButtonDown(int id, int, int) override { Restore(id); }
    void OnMButtonDown(int id, int, int) override { Restore(id); }
    void OnLButtonDblClk(int id, int, int) override { Restore(id); }
    void OnRButtonDblClk(int id, int, int) override { Restore(id); }
    void OnMButtonDblClk(int id, int, int) override { Restore(id); }

    QIcon m_normalIcon, m_alternateIcon;

private:
    void Restore(int id)
    {
        if (id == kIconId)
            RestoreMainWindow();
    }
};
