#include "controls/ThemedControls.h"

#include "platform/gui/Message.h"

#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>

CThemedButton::CThemedButton(QWidget* parent) : QPushButton(parent)
{
    setAutoDefault(false);
    connect(this, &QPushButton::clicked, this, [this] { NotifyParent(); });
}

void CThemedButton::NotifyParent()
{
    QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
    if (m_controlId && owner)
        plat::SendMessage(owner, plat::WM_COMMAND, static_cast<plat::WPARAM>(m_controlId & 0xFFFF),
                          reinterpret_cast<plat::LPARAM>(static_cast<QWidget*>(this)));
}

static bool IsPressKey(int key)
{
    return key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter;
}

void CThemedButton::keyPressEvent(QKeyEvent* e)
{
    if (e->isAutoRepeat()) {
        e->accept();
        return;
    }
    if (IsPressKey(e->key())) {
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(1, 1), mapToGlobal(QPointF(1, 1)), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        mousePressEvent(&press);
        e->accept();
        return;
    }
    QPushButton::keyPressEvent(e);
}

void CThemedButton::keyReleaseEvent(QKeyEvent* e)
{
    if (e->isAutoRepeat()) {
        e->accept();
        return;
    }
    if (IsPressKey(e->key())) {
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(1, 1), mapToGlobal(QPointF(1, 1)),
                            Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        mouseReleaseEvent(&release);
        e->accept();
        return;
    }
    QPushButton::keyReleaseEvent(e);
}

void CThemedButton::mousePressEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton)
        m_pressed = true;
    update();
    QPushButton::mousePressEvent(e);
}

void CThemedButton::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton) {
        m_pressed = false;
        if (m_doubleClickPending) {
            m_doubleClickPending = false;
            setDown(false);
            update();
            emit clicked(false);
            return;
        }
    }
    update();
    QPushButton::mouseReleaseEvent(e);
}

void CThemedButton::mouseDoubleClickEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton) {
        QPushButton::mouseDoubleClickEvent(e);
        return;
    }
    setDown(true);
    m_doubleClickPending = true;
    e->accept();
}

void CThemedButton::enterEvent(QEnterEvent* e)
{
    if (!m_hot) {
        m_hot = true;
        update();
    }
    QPushButton::enterEvent(e);
}

void CThemedButton::leaveEvent(QEvent* e)
{
    if (m_hot) {
        m_hot = false;
        update();
    }
    QPushButton::leaveEvent(e);
}

void CThemedButton::changeEvent(QEvent* e)
{
    if (e->type() == QEvent::StyleChange || e->type() == QEvent::PaletteChange) {
        CloseTheme();
        update();
    }
    QPushButton::changeEvent(e);
}

CThemedEdit::CThemedEdit(QWidget* parent) : QLineEdit(parent) {}

int CThemedEdit::BorderState() const
{
    if (!isEnabled())
        return 4;
    if (hasFocus())
        return 3;
    if (isReadOnly())
        return 4;
    return 1;
}

CThemedBitmap::CThemedBitmap(QWidget* window, const std::string& classList, int width, int height)
{
    if (window && OpenTheme(window, classList, false) && width > 0 && height > 0)
        m_hasBitmap = true;
}

bool CThemedBitmap::DrawFrameControl(int, const theme::Rect* rect)
{
    if (!rect || !m_hasBitmap)
        return false;
    return false;
}
