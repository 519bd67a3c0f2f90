#include "controls/ThemedControls.h"

#include "ControlsTestApp.h"
#include "platform/gui/Message.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>
#include <gtest/gtest.h>

namespace {

class Owner : public QWidget, public plat::MessageTarget {
public:
    Owner() { plat::RegisterWindow(this, this); }
    ~Owner() override { plat::UnregisterWindow(this); }
    plat::LRESULT WindowProc(uint32_t m, plat::WPARAM w, plat::LPARAM) override
    {
        if (m == plat::WM_COMMAND)
            commands.push_back(static_cast<int>(w));
        return 0;
    }
    std::vector<int> commands;
};

void Key(QWidget* w, QEvent::Type type, int key, bool repeat = false)
{
    QKeyEvent e(type, key, Qt::NoModifier, QString(), repeat);
    QCoreApplication::sendEvent(w, &e);
}

void Mouse(QWidget* w, QEvent::Type type, Qt::MouseButtons buttons = Qt::LeftButton)
{
    QMouseEvent e(type, QPointF(5, 5), w->mapToGlobal(QPointF(5, 5)), Qt::LeftButton, buttons,
                  Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
}

TEST(ThemedControlsTest, WithoutVisualStylesEverythingIsClassic)
{
    guitest::App();
    QWidget w;
    CThemedControl c;
    EXPECT_FALSE(c.OpenTheme(&w, "Button", true));
    EXPECT_FALSE(c.IsThemed());
    EXPECT_FALSE(c.CloseTheme());
    EXPECT_FALSE(c.DrawThemedBorder(&w, "EDIT", 6, 4));
    EXPECT_FALSE(c.DrawThemedBorder(nullptr, "EDIT", 6, 4));
    CThemedBitmap bmp(&w, "Button", 45, 15);
    EXPECT_FALSE(bmp.HasBitmap());
    theme::Rect r{1, 1, 14, 14};
    EXPECT_FALSE(bmp.DrawFrameControl(5, &r));
    const int before = CXThemeHelper::GetInstanceCount();
    {
        CXThemeHelper h;
        EXPECT_EQ(CXThemeHelper::GetInstanceCount(), before + 1);
        EXPECT_FALSE(h.IsAppThemed());
        EXPECT_EQ(h.OpenThemeData(&w, "EDIT"), nullptr);
        EXPECT_EQ(h.EnableThemeDialogTexture(&w, 6), 0);
    }
    EXPECT_EQ(CXThemeHelper::GetInstanceCount(), before);

    CThemedEdit edit;
    EXPECT_EQ(edit.BorderState(), 1);
    edit.setReadOnly(true);
    EXPECT_EQ(edit.BorderState(), 4);
    edit.setReadOnly(false);
    edit.setEnabled(false);
    EXPECT_EQ(edit.BorderState(), 4);
}

TEST(ThemedControlsTest, SpaceOrEnterClicksOnceAndHeldKeysDoNotRepeat)
{
    guitest::App();
    Owner owner;
    auto* b = new CThemedButton(&owner);
    b->SetControlId(1234);
    b->resize(60, 24);
    owner.show();
    int clicks = 0;
    QObject::connect(b, &QPushButton::clicked, [&] { ++clicks; });
    for (int key : {int(Qt::Key_Space), int(Qt::Key_Return), int(Qt::Key_Enter)}) {
        clicks = 0;
        Key(b, QEvent::KeyPress, key);
        EXPECT_TRUE(b->IsPressed());
        Key(b, QEvent::KeyPress, key, true);
        Key(b, QEvent::KeyPress, key, true);
        Key(b, QEvent::KeyRelease, key);
        EXPECT_EQ(clicks, 1) << key;
        EXPECT_FALSE(b->IsPressed());
    }
    EXPECT_EQ(owner.commands, (std::vector<int>{1234, 1234, 1234}));
}

TEST(ThemedControlsTest, DoubleClickCountsAsASecondClick)
{
    guitest::App();
    Owner owner;
    auto* b = new CThemedButton(&owner);
    b->resize(60, 24);
    owner.show();
    int clicks = 0;
    QObject::connect(b, &QPushButton::clicked, [&] { ++clicks; });
    Mouse(b, QEvent::MouseButtonPress);
    Mouse(b, QEvent::MouseButtonRelease, Qt::NoButton);
    Mouse(b, QEvent::MouseButtonDblClick);
    EXPECT_TRUE(b->isDown());
    Mouse(b, QEvent::MouseButtonRelease, Qt::NoButton);
    EXPECT_FALSE(b->isDown());
    EXPECT_EQ(clicks, 2);
}

} // namespace
