/*
 * Builds the panel's grid of buttons, loop delay and speed slider, and turns clicks and slider
 * moves into messages for the window in m_notify. Looping, delay and speed live in members, and
 * each has a setter that stores the value, posts it if notify is set, then refreshes its control
 * if asked. A caller that brings the panel in step with the player passes notify as false and so
 * gets no message back. The other buttons keep no state and post directly.
 */
#include "views/AnimationControlsDlg.h"

#include "platform/base/Format.h"
#include "platform/gui/Message.h"

#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <utility>
#include <vector>

namespace {

// A picture drawn from a short caption, for the pictures the style has no stock look for.
QIcon CaptionPicture(QWidget* w, const char* caption)
{
    QPixmap pixmap(24, 16);
    // A new pixmap has undefined contents, so it is cleared before the caption is drawn.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    QFont font = w->font();
    font.setPixelSize(11);
    font.setBold(true);
    p.setFont(font);
    p.setPen(w->palette().color(QPalette::ButtonText));
    p.drawText(pixmap.rect(), Qt::AlignCenter, caption);
    p.end();
    return QIcon(pixmap);
}

// An id with no picture gives an empty icon. The constructor relies on this for the looping
// button, whose 0 stands until SetLoop runs.
QIcon Picture(QWidget* w, int id)
{
    static const std::pair<int, QStyle::StandardPixmap> looks[] = {
        {265, QStyle::SP_MediaSkipBackward},  // "in"
        {266, QStyle::SP_MediaSkipForward},   // "out"
        {282, QStyle::SP_FileDialogListView}, // select all
        {267, QStyle::SP_TrashIcon},          // remove
        {422, QStyle::SP_DialogSaveButton},   // remove and save
        {348, QStyle::SP_ArrowUp},            // increase
        {349, QStyle::SP_ArrowDown},          // decrease
        {CAnimationControlsDlg::kLoopOnIcon, QStyle::SP_BrowserReload},
        {CAnimationControlsDlg::kLoopOffIcon, QStyle::SP_ArrowRight}};
    for (const auto& [picture, look] : looks)
        if (picture == id)
            return w->style()->standardIcon(look, nullptr, w);
    if (id == 270)
        return CaptionPicture(w, "1:2");
    if (id == 271)
        return CaptionPicture(w, "1:1");
    return QIcon();
}

} // namespace

CAnimationControlsDlg::CAnimationControlsDlg(QWidget* parent)
    : QDialog(parent, Qt::Widget), m_slider(new CSlimlineSliderControl(this)), m_delayText(new QLabel(this))
{
    setWindowTitle("Animation tools");
    auto* grid = new QGridLayout(this);
    struct Item {
        const char* name;
        int picture; // the looping button's is set by SetLoop
        const char* tip;
        int row, column;
    } items[] = {
        {"in", 265, "Set \"in\" frame", 0, 0},
        {"out", 266, "Set \"out\" frame", 0, 1},
        {"all", 282, "Select all frames", 0, 2},
        {"half", 270, "Set magnification to 1:2", 0, 3},
        {"full", 271, "Set magnification to 1:1", 0, 4},
        {"remove", 267, "Remove current frame", 1, 0},
        {"removeSave", 422, "Remove current frame and save", 1, 1},
        {"loop", 0, "", 1, 2},
        {"more", 348, "Increase loop delay", 1, 3},
        {"less", 349, "Decrease loop delay", 1, 4},
    };
    for (const Item& item : items) {
        auto* b = new CHotTrackButton(this);
        // Button() finds the buttons by this name, so the names in the table, in the handlers
        // below and in SetLoop must agree.
        b->setObjectName(item.name);
        b->setIcon(Picture(this, item.picture));
        m_toolTips.AddTool(b, item.tip);
        b->setAccessibleName(item.tip);
        grid->addWidget(b, item.row, item.column);
    }
    m_toolTips.AddToolSpan(this, m_delayText, m_delayText, "Loop delay", 1479);
    auto* delay = new QHBoxLayout;
    delay->addWidget(m_delayText);
    auto* sec = new QLabel("sec", this);
    sec->setObjectName("sec");
    delay->addWidget(sec);
    grid->addLayout(delay, 1, 5);
    grid->addWidget(new QLabel("Speed:", this), 2, 0);
    grid->addWidget(m_slider, 2, 1, 1, 5);
    // A position is the speed times 100, so the slider covers 0.01 to 5.01 and cannot reach a
    // speed of zero.
    m_slider->setRange(1, 501);
    // "x1" to "x5" stand under the positions 100 to 500 of the range 1 to 501: a fifth of the
    // width apart, the first a fifth in from the left end.
    auto* scale = new QHBoxLayout;
    scale->setContentsMargins(0, 0, 0, 0);
    scale->setSpacing(0);
    for (int factor = 1; factor <= 5; ++factor) {
        // From position 1 to 100 there are 99 steps, then 100 between one label and the next.
        scale->addStretch(factor == 1 ? 99 : 100);
        auto* label = new QLabel(plat::Format("x%d", factor).c_str(), this);
        label->setObjectName(QString("speed x%1").arg(factor));
        scale->addWidget(label);
    }
    grid->addLayout(scale, 3, 1, 1, 5);
    std::vector<int> ticks;
    // A tick at every quarter of speed, from 0.25 to 4.75.
    for (int v = 25; v <= 475; v += 25)
        ticks.push_back(v);
    m_slider->SetTicks(std::move(ticks));

    auto on = [this](const char* name, auto action) {
        connect(Button(name), &CHotTrackButton::clicked, this, action);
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
        // 59000 still goes up to 60000, where the button stops having an effect.
        if (m_loopDelay <= 59999)
            SetLoopDelay(m_loopDelay + 1000, true, true);
    });
    on("less", [this] {
        // A delay below one second, say 500, goes to 0 and not below it.
        if (m_loopDelay >= 1)
            SetLoopDelay(std::max(0, m_loopDelay - 1000), true, true);
    });
    // Connected after setRange, which may move the value to fit the range; the handler would then
    // overwrite m_speed before SetSpeed below reads it.
    connect(m_slider, &QSlider::valueChanged, this, [this](int position) {
        if (position / 100.0 != m_speed)
            SetSpeed(position / 100.0, false, true);
    });
    // These need the buttons and the "sec" label to exist already, as they look them up by name.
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

CHotTrackButton* CAnimationControlsDlg::Button(const char* name) const
{
    return findChild<CHotTrackButton*>(name);
}

// The value travels as an address, so it must be that of a member, which outlives the call. A
// receiver that reads it later finds the current value, not the one at posting. Looping and delay
// are int, speed is double.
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
        // The tip names what a click will do, while the icon shows the present state.
        const char* tip = on ? "Switch off looping" : "Switch on looping";
        m_loopIcon = on ? kLoopOnIcon : kLoopOffIcon;
        Button("loop")->setIcon(Picture(this, m_loopIcon));
        m_toolTips.AddTool(Button("loop"), tip);
        Button("loop")->setAccessibleName(tip);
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
    // Whole seconds only: 1500 ms shows as 1.
    if (updateText)
        m_delayText->setText(QString::number(ms / 1000));
}

void CAnimationControlsDlg::SetSpeed(double speed, bool updateSlider, bool notify)
{
    m_speed = speed;
    if (notify)
        Post(kSpeedMessage, &m_speed);
    if (updateSlider) {
        // Without the block, setValue would call the slider's handler, which could post a speed
        // the caller asked not to announce.
        const QSignalBlocker block(m_slider);
        // Rounded, since 0.29 * 100 falls just below 29 and a plain cast would give 28.
        m_slider->setValue(int(std::lround(speed * 100)));
    }
}

void CAnimationControlsDlg::EnableControls(bool enable)
{
    for (QWidget* w : findChildren<QWidget*>())
        w->setEnabled(enable);
    // The loop above also enabled the delay controls; this switches them off again when looping is
    // off.
    if (enable)
        SetLoop(m_loop, false, false);
}

// EnableControls(true) enables these two as well, so a caller that wants them off must call this
// after it.
void CAnimationControlsDlg::SetMagnificationEnabled(bool enable)
{
    Button("half")->setEnabled(enable);
    Button("full")->setEnabled(enable);
}

void CAnimationControlsDlg::keyPressEvent(QKeyEvent* e)
{
    // QDialog would answer Escape by hiding the panel only; HidePopup closes the pop-up around it.
    if (e->key() == Qt::Key_Escape) {
        HidePopup();
        return;
    }
    QDialog::keyPressEvent(e);
}
