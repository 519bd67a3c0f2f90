#pragma once
// The themed wrappers in their classic form, and the input rules of themed
// buttons: Space and Enter press and release the button like the mouse, held
// keys do not repeat clicks, and a double click counts as a second click.
#include "controls/ThemeHelper.h"
#include "platform/gui/DocView.h"

#include <QLineEdit>
#include <QPushButton>
#include <QToolBar>

class CThemedButton : public QPushButton, public CThemedControl {
    Q_OBJECT
public:
    explicit CThemedButton(QWidget* parent = nullptr);
    // The id sent to the parent window with WM_COMMAND on every click.
    void SetControlId(int id) { m_controlId = id; }
    int GetControlId() const { return m_controlId; }
    bool IsHot() const { return m_hot; }
    bool IsPressed() const { return m_pressed; }

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    void NotifyParent();
    int m_controlId = 0;
    bool m_hot = false;
    bool m_pressed = false;
    bool m_doubleClickPending = false;
};

class CThemedEdit : public QLineEdit, public CThemedControl {
    Q_OBJECT
public:
    explicit CThemedEdit(QWidget* parent = nullptr);
    // The theme state of the border: 4 disabled or read-only, 3 focused, 1 otherwise.
    int BorderState() const;
};

// A check-box glyph bitmap drawn with the visual style; without one there is
// no bitmap and nothing can be drawn into it.
class CThemedBitmap : public CThemedControl {
public:
    CThemedBitmap(QWidget* window, const std::string& classList, int width, int height);
    bool HasBitmap() const { return m_hasBitmap; }
    bool DrawFrameControl(int state, const theme::Rect* rect);

private:
    bool m_hasBitmap = false;
};

class CThemedMDIChildWnd : public plat::MDIChildFrame, public CThemedControl {
    Q_OBJECT
public:
    explicit CThemedMDIChildWnd(QWidget* parent = nullptr) : plat::MDIChildFrame(parent) {}
};

class CThemedToolBar : public QToolBar, public CThemedControl {
    Q_OBJECT
public:
    explicit CThemedToolBar(QWidget* parent = nullptr) : QToolBar(parent) {}
};
