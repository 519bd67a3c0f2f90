#include "views/AnimationControlsDlg.h"

#include "platform/gui/Message.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSlider>

CAnimationControlsDlg::CAnimationControlsDlg(QWidget* parent)
    : QDialog(parent, Qt::Widget), m_slider(new QSlider(Qt::Horizontal, this)), m_delayText(new QLabel(this))
{
    setWindowTitle("Animation tools");
    auto* grid = new QGridLayout(this);
    struct Item {
        const char* name;
        const char* text;
        const char* tip;
        int row, column;
    } items[] = {
        {"in", "In", "Set \"in\" frame", 0, 0},
        {"out", "Out", "Set \"out\" frame", 0, 1},
        {"all", "All", "Select all frames", 0, 2},
        {"half", "1:2", "Set magnification to 1:2", 0, 3},
        {"full", "1:1", "Set magnification to 1:1", 0, 4},
        {"remove", "Remove", "Remove current frame", 1, 0},
        {"removeSave", "Remove+Save", "Remove current frame and save", 1, 1},
        {"loop", "Loop", "", 1, 2},
        {"more", "+", "Increase loop delay", 1, 3},
        {"less", "-", "Decrease loop delay", 1, 4},
    };
    for (const Item& item : items) {
        auto* b = new QPushButton(item.text, this);
        b->setObjectName(item.name);
        m_toolTips.AddTool(b, item.tip);
        grid->addWidget(b, item.row, item.column);
    }
    m_delayText->setToolTip("Loop delay");
    auto* delay = new QHBoxLayout;
    delay->addWidget(m_delayText);
    auto* sec = new QLabel("sec", this);
    sec->setObjectName("sec");
    delay->addWidget(sec);
    grid->addLayout(delay, 1, 5);
    grid->addWidget(new QLabel("Speed:", this), 2, 0);
    grid->addWidget(m_slider, 2, 1, 1, 5);
    m_slider->setRange(1, 501);
    m_slider->setTickInterval(25);
    m_slider->setTickPosition(QSlider::TicksBelow);

    auto on = [this](const char* name, auto action) {
        connect(Button(name), &QPushButton::clicked, this, action);
    };
    on("in", [this] { Post(kInFrameMessage); });
    on("out", [this] { Post(kOutFrameMessage); });
    on("all", [this] { Post(kSelectAllMessage); });
    on("half", [this] {
        Post(kHalfSizeMessage);
        HidePopup();
    });
    on("full", [this] {
        Post(kFullSizeMessage);
        HidePopup();
    });
    on("remove", [this] { Post(kRemoveMessage); });
    on("removeSave", [this] { Post(kRemoveAndSaveMessage); });
    on("loop", [this] { SetLoop(!m_loop, true, true); });
    on("more", [this] {
        if (m_loopDelay <= 59999)
            SetLoopDelay(m_loopDelay + 1000, true, true);
    });
    on("less", [this] {
        if (m_loopDelay >= 1)
            SetLoopDelay(std::max(0, m_loopDelay - 1000), true, true);
    });
    connect(m_slider, &QSlider::valueChanged, this, [this](int position) {
        if (position / 100.0 != m_speed)
            SetSpeed(position / 100.0, false, true);
    });
    SetLoop(m_loop, true, false);
    SetLoopDelay(m_loopDelay, true, false);
    SetSpeed(m_speed, true, false);
}

void CAnimationControlsDlg::HidePopup()
{
    if (auto* popup = qobject_cast<CPopup*>(parentWidget()))
        popup->Close(false, true);
    else
        hide();
}

QPushButton* CAnimationControlsDlg::Button(const char* name) const
{
    return findChild<QPushButton*>(name);
}

void CAnimationControlsDlg::Post(uint32_t message, const void* value)
{
    if (m_notify)
        plat::PostMessage(m_notify, message, plat::WPARAM(reinterpret_cast<uintptr_t>(value)), 0);
}

void CAnimationControlsDlg::SetLoop(bool on, bool updateButton, bool notify)
{
    m_loop = on ? 1 : 0;
    if (notify)
        Post(kLoopMessage, &m_loop);
    if (updateButton) {
        Button("loop")->setText(on ? "Loop: on" : "Loop: off");
        m_toolTips.AddTool(Button("loop"), on ? "Switch off looping" : "Switch on looping");
    }
    for (QWidget* w : {static_cast<QWidget*>(m_delayText), static_cast<QWidget*>(Button("more")),
                       static_cast<QWidget*>(Button("less")), findChild<QWidget*>("sec")})
        w->setEnabled(on);
}

void CAnimationControlsDlg::SetLoopDelay(int ms, bool updateText, bool notify)
{
    m_loopDelay = ms;
    if (notify)
        Post(kLoopDelayMessage, &m_loopDelay);
    if (updateText)
        m_delayText->setText(QString::number(ms / 1000));
}

void CAnimationControlsDlg::SetSpeed(double speed, bool updateSlider, bool notify)
{
    m_speed = speed;
    if (notify)
        Post(kSpeedMessage, &m_speed);
    if (updateSlider) {
        const QSignalBlocker block(m_slider);
        m_slider->setValue(int(std::lround(speed * 100)));
    }
}

void CAnimationControlsDlg::EnableControls(bool enable)
{
    for (QWidget* w : findChildren<QWidget*>())
        w->setEnabled(enable);
    if (enable)
        SetLoop(m_loop, false, false);
}

void CAnimationControlsDlg::SetMagnificationEnabled(bool enable)
{
    Button("half")->setEnabled(enable);
    Button("full")->setEnabled(enable);
}

void CAnimationControlsDlg::keyPressEvent(QKeyEvent* e)
{
    if (e->key() == Qt::Key_Escape) {
        HidePopup();
        return;
    }
    QDialog::keyPressEvent(e);
}
