// Notification-area icons: the records and their tips, the handlers an
// activation reaches, and the main window brought back by the program's icon.
#include "shell/SysTrayIcon.h"

#include "ProgramStart.h"
#include "ShellTestApp.h"
#include "common/TestUtil.h"
#include "core/Registry.h"
#include "shell/AppSettings.h"
#include "shell/MainFrame.h"
#include "shell/OstrelApp.h"

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPixmap>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>
#include <vector>

namespace {

QIcon SomeIcon()
{
    QPixmap p(16, 16);
    p.fill(Qt::red);
    return QIcon(p);
}

class RecordingTrayIcon : public CSysTrayIcon {
public:
    void OnLButtonDown(int id, int, int) override { calls.push_back("L down " + std::to_string(id)); }
    void OnLButtonUp(int id, int, int) override { calls.push_back("L up " + std::to_string(id)); }
    void OnLButtonDblClk(int id, int, int) override { calls.push_back("L double " + std::to_string(id)); }
    void OnRButtonDown(int id, int, int) override { calls.push_back("R down " + std::to_string(id)); }
    std::vector<std::string> calls;
};

TEST(SysTrayIcon, RecordsTipsAndHandlers)
{
    shelltest::App();
    RecordingTrayIcon tray;
    EXPECT_FALSE(tray.AddIcon(3, QIcon(), "no picture"));
    ASSERT_TRUE(tray.AddIcon(3, SomeIcon(), "Zelk"));
    EXPECT_FALSE(tray.AddIcon(3, SomeIcon(), "again"));
    EXPECT_TRUE(tray.HasIcon(3));
    const CSysTrayIcon::TIconRecord* record = tray.FindIcon(3);
    ASSERT_NE(record, nullptr);
    ASSERT_NE(record->icon, nullptr);
    EXPECT_EQ(record->tip, "Zelk");
    EXPECT_EQ(record->icon->toolTip().toStdString(), "Zelk");
    EXPECT_EQ(tray.FindIcon(4), nullptr);
    EXPECT_FALSE(tray.ShowIcon(4));
    // Offscreen there is no notification area: the icon is kept, not shown.
    EXPECT_EQ(tray.ShowIcon(3), CSysTrayIcon::IsAvailable());
    EXPECT_EQ(tray.IsShown(3), CSysTrayIcon::IsAvailable());

    const std::string longTip = std::string(120, 'a') + "    " + std::string(20, 'b');
    EXPECT_TRUE(tray.SetTip(3, longTip));
    EXPECT_EQ(tray.GetTip(3), std::string(120, 'a') + "...");
    EXPECT_EQ(CSysTrayIcon::LimitTip(std::string(127, 'c')), std::string(127, 'c'));
    EXPECT_EQ(CSysTrayIcon::LimitTip(std::string(128, 'c')), std::string(124, 'c') + "...");

    tray.Dispatch(3, CSysTrayIcon::Activation::click);
    tray.Dispatch(3, CSysTrayIcon::Activation::doubleClick);
    tray.Dispatch(3, CSysTrayIcon::Activation::context);
    tray.Dispatch(9, CSysTrayIcon::Activation::click); // no such icon: nothing
    EXPECT_EQ(tray.calls, (std::vector<std::string>{"L down 3", "L up 3", "L double 3", "R down 3"}));

    EXPECT_TRUE(tray.RemoveIcon(3));
    EXPECT_FALSE(tray.HasIcon(3));
    EXPECT_EQ(tray.FindIcon(3), nullptr);
    EXPECT_FALSE(tray.SetTip(3, "gone"));
}

// Each mouse message on an icon reaches its own handler, with the icon's
// id; a message that is not a mouse message reaches none.
TEST(SysTrayIcon, EveryMouseMessageReachesItsHandler)
{
    shelltest::App();
    class AllHandlers : public CSysTrayIcon {
    public:
        void OnLButtonDown(int id, int, int) override { Note("L down", id); }
        void OnRButtonDown(int id, int, int) override { Note("R down", id); }
        void OnMButtonDown(int id, int, int) override { Note("M down", id); }
        void OnLButtonUp(int id, int, int) override { Note("L up", id); }
        void OnRButtonUp(int id, int, int) override { Note("R up", id); }
        void OnMButtonUp(int id, int, int) override { Note("M up", id); }
        void OnLButtonDblClk(int id, int, int) override { Note("L double", id); }
        void OnRButtonDblClk(int id, int, int) override { Note("R double", id); }
        void OnMButtonDblClk(int id, int, int) override { Note("M double", id); }
        void OnMouseMove(int id, int, int) override { Note("move", id); }
        void Note(const char* what, int id) { calls.push_back(what + (" " + std::to_string(id))); }
        std::vector<std::string> calls;
    } tray;
    const std::pair<uint32_t, const char*> cases[] = {
        {0x0200, "move 2"},   {0x0201, "L down 2"},  {0x0202, "L up 2"},     {0x0203, "L double 2"},
        {0x0204, "R down 2"}, {0x0205, "R up 2"},    {0x0206, "R double 2"}, {0x0207, "M down 2"},
        {0x0208, "M up 2"},   {0x0209, "M double 2"}};
    for (const auto& [message, expected] : cases) {
        tray.calls.clear();
        tray.OnNotification(2, message);
        EXPECT_EQ(tray.calls, std::vector<std::string>{expected}) << message;
    }
    tray.calls.clear();
    for (const uint32_t other : {0x0100u, 0x020Au, 0x0400u})
        tray.OnNotification(2, other);
    EXPECT_TRUE(tray.calls.empty());
    // The middle button of a notification area arrives as a press and a release.
    ASSERT_TRUE(tray.AddIcon(2, SomeIcon(), "Zelk"));
    tray.Dispatch(2, CSysTrayIcon::Activation::middleClick);
    EXPECT_EQ(tray.calls, (std::vector<std::string>{"M down 2", "M up 2"}));
}

// The shell's limits count characters, also where UTF-8 spends several
// bytes on one: no text is cut inside a character, none is cut short.
TEST(SysTrayIcon, TextsAreCutToTheLimitsByCharacters)
{
    shelltest::App();
    const auto repeat = [](const std::string& c, size_t n) {
        std::string s;
        for (size_t i = 0; i < n; ++i)
            s += c;
        return s;
    };
    const std::string e = "\xC3\xA9"; // é
    EXPECT_EQ(CSysTrayIcon::LimitTip(repeat(e, 127)), repeat(e, 127));
    EXPECT_EQ(CSysTrayIcon::LimitTip(repeat(e, 128)), repeat(e, 124) + "...");
    EXPECT_EQ(CSysTrayIcon::LimitTip(repeat("\xE2\x82\xAC", 200)), repeat("\xE2\x82\xAC", 124) + "...");

    CSysTrayIcon tray;
    EXPECT_FALSE(tray.ShowBalloon(5, "title", "text", CSysTrayIcon::balloonWarning, 10));
    ASSERT_TRUE(tray.AddIcon(5, SomeIcon(), repeat(e, 130)));
    EXPECT_EQ(tray.GetTip(5), repeat(e, 124) + "...");
    EXPECT_EQ(tray.FindIcon(5)->icon->toolTip(), QString(124, QChar(0xE9)) + "...");
    tray.ShowIcon(5);
    // Offscreen there is no notification area to show it in; what the
    // balloon was asked to be is kept all the same.
    tray.ShowBalloon(5, repeat(e, 64), repeat("a", 254) + repeat(e, 2), CSysTrayIcon::balloonWarning, 10);
    const CSysTrayIcon::TIconRecord* record = tray.FindIcon(5);
    EXPECT_EQ(record->balloonTitle, repeat(e, 63));
    EXPECT_EQ(record->balloonText, repeat("a", 254) + e);
    EXPECT_EQ(record->balloonTimeout, 10000);
    EXPECT_EQ(record->balloonFlags, CSysTrayIcon::balloonWarning);
    tray.ShowBalloon(5, "short", "text", CSysTrayIcon::balloonInfo, 3);
    EXPECT_EQ(record->balloonTitle, "short");
    EXPECT_EQ(record->balloonText, "text");
    EXPECT_EQ(record->balloonTimeout, 3000);
}

// Counts the activations a window receives.
class ActivationCounter : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::WindowActivate)
            ++count;
        return false;
    }
    int count = 0;
};

// An icon's pop-up menu: its window is made the active one, the menu opens at
// the point it was asked for, kept on the screen, and answers the command
// chosen (null when closed without one).
TEST(SysTrayIcon, TrackMenuShowsThePopUpAtThePointForItsWindow)
{
    shelltest::App();
    CSysTrayIcon tray;
    QWidget owner, other;
    owner.resize(200, 100);
    other.resize(200, 100);
    owner.show();
    other.show();
    other.activateWindow();
    QCoreApplication::processEvents();
    ASSERT_FALSE(owner.isActiveWindow());
    QMenu menu;
    QAction* restore = menu.addAction("Restore");
    QAction* exit = menu.addAction("Exit");
    int triggered = 0;
    QObject::connect(exit, &QAction::triggered, [&] { ++triggered; });

    QRect geometry;
    int activations = 0;
    // Opens the menu and notes where, then presses the key with the action
    // highlighted. (Offscreen the open pop-up itself takes the activation,
    // so the owner's is counted as it arrives.)
    const auto open = [&](QPoint at, int key, QAction* highlight) {
        geometry = QRect();
        QTimer::singleShot(0, [&, key, highlight] {
            ASSERT_EQ(QApplication::activePopupWidget(), &menu);
            geometry = menu.geometry();
            if (highlight)
                menu.setActiveAction(highlight);
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
            QApplication::sendEvent(&menu, &press);
        });
        ActivationCounter counter;
        owner.installEventFilter(&counter);
        QAction* chosen = tray.TrackMenu(&menu, at.x(), at.y(), &owner);
        QCoreApplication::processEvents();
        owner.removeEventFilter(&counter);
        activations = counter.count;
        return chosen;
    };

    EXPECT_EQ(open(QPoint(40, 30), Qt::Key_Return, exit), exit);
    EXPECT_EQ(triggered, 1);
    EXPECT_EQ(geometry.topLeft(), QPoint(40, 30));
    EXPECT_EQ(activations, 1);

    EXPECT_EQ(open(QPoint(60, 50), Qt::Key_Escape, restore), nullptr);
    EXPECT_EQ(triggered, 1);

    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_EQ(open(screen.bottomRight(), Qt::Key_Escape, nullptr), nullptr);
    EXPECT_TRUE(screen.contains(geometry)) << geometry.x() << "," << geometry.y();

    EXPECT_EQ(tray.TrackMenu(nullptr, 0, 0, &owner), nullptr);
}

// The program's icon is made from the program's own picture, with its
// title as tip, and is refused when there is no picture.
TEST(SysTrayIcon, ProgramIconIsMadeFromTheProgramsPicture)
{
    shelltest::App();
    {
        ROZOVUZOraReduVuvi none;
        EXPECT_FALSE(none.CreateIcons());
        EXPECT_FALSE(none.HasIcon(ROZOVUZOraReduVuvi::kIconId));
        EXPECT_FALSE(none.SetAlternateIcon(false));
    }
    QApplication::setWindowIcon(SomeIcon());
    {
        ROZOVUZOraReduVuvi icon;
        // Offscreen there is no notification area, so showing it fails.
        EXPECT_EQ(icon.CreateIcons(), CSysTrayIcon::IsAvailable());
        ASSERT_TRUE(icon.HasIcon(ROZOVUZOraReduVuvi::kIconId));
        EXPECT_EQ(icon.GetTip(ROZOVUZOraReduVuvi::kIconId), kAppTitle);
        const CSysTrayIcon::TIconRecord* record = icon.FindIcon(ROZOVUZOraReduVuvi::kIconId);
        EXPECT_EQ(record->icon->icon().pixmap(16, 16).toImage(), SomeIcon().pixmap(16, 16).toImage());
        EXPECT_TRUE(icon.SetAlternateIcon(true));
        EXPECT_NE(record->icon->icon().pixmap(16, 16).toImage(), SomeIcon().pixmap(16, 16).toImage());
        EXPECT_TRUE(icon.SetAlternateIcon(false));
        EXPECT_EQ(record->icon->icon().pixmap(16, 16).toImage(), SomeIcon().pixmap(16, 16).toImage());
        EXPECT_TRUE(icon.RemoveIcons());
        EXPECT_FALSE(icon.HasIcon(ROZOVUZOraReduVuvi::kIconId));
    }
    QApplication::setWindowIcon(QIcon());
}

TEST(SysTrayIcon, ProgramIconBringsTheMainWindowBack)
{
    shelltest::App();
    auto app = shelltest::MakeProgram();
    ASSERT_TRUE(app->InitInstance({}));
    {
        ROZOVUZOraReduVuvi icon;
        icon.m_normalIcon = SomeIcon();
        ASSERT_TRUE(icon.AddIcon(ROZOVUZOraReduVuvi::kIconId, icon.m_normalIcon, kAppTitle));
        EXPECT_FALSE(icon.SetAlternateIcon(true)); // none made
        app->GetMainFrame()->showMinimized();
        icon.Dispatch(ROZOVUZOraReduVuvi::kIconId, CSysTrayIcon::Activation::doubleClick);
        EXPECT_FALSE(app->GetMainFrame()->isMinimized());
        EXPECT_TRUE(icon.RemoveIcons());
    }
    app->ExitInstance();
}

} // namespace
