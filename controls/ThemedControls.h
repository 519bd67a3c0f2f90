#pragma once
// The themed wrappers, drawn with the visual style or the classic way, and the input rules of themed
// buttons: Space and Enter press and release the button like the mouse, held
// keys do not repeat clicks, and a double click counts as a second click.
#include "controls/ThemeHelper.h"
#include "platform/base/Dib.h"
#include "platform/gui/DocView.h"

#include <QIcon>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QRegion>
#include <QToolBar>
#include <memory>
#include <string>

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

protected:
    // The border is the edit's own: the visual style's edit border, else the
    // classic sunken edge.
    void paintEvent(QPaintEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void changeEvent(QEvent* e) override;
};

// A bitmap for check-box glyphs drawn with the visual style: 32 bits per
// pixel, starting white and fully transparent. Without a window there is no
// memory DC; without a theme there is no bitmap, so nothing can be drawn.
class CThemedBitmap : public CThemedControl {
public:
    CThemedBitmap(QWidget* window, const std::string& classList, int width, int height);
    ~CThemedBitmap() override;

    bool HasBitmap() const { return m_bitmap.IsValid(); }
    bool HasMemoryDC() const { return m_hasDC; }
    // A check-box glyph in the theme state (1 clear, 5 ticked, 9 mixed); the
    // classic flat check box when visual styles went away since.
    bool DrawFrameControl(int state, const theme::Rect* rect);
    // Copies every source pixel that is not of the transparent colour, made
    // opaque, over the smaller extent of both bitmaps (both 32 bits).
    bool MaskFrom(const plat::Dib* source, plat::COLORREF transparent);
    // Selects the bitmap into the memory DC, once; RestoreDC takes it out
    // again with what was drawn.
    bool SelectBitmap();
    void RestoreDC();
    bool IsSelected() const { return m_savedDC != 0; }
    // The bitmap with everything drawn so far.
    const plat::Dib& GetBitmap();

private:
    void CopyImageToBitmap();
    QPointer<QWidget> m_window;
    bool m_hasDC = false;
    plat::Dib m_bitmap;
    std::unique_ptr<QImage> m_image;
    std::unique_ptr<QPainter> m_dc;
    int m_savedDC = 0;
};

// The check-box images of list views, 15 pixels wide each: the bitmap's own
// pictures (magenta transparent) with the style's clear, ticked and mixed
// check boxes (13 x 13) drawn over the first three at (1 + 15 i, top).
// FALSE without visual styles, which leave the bitmap's own pictures.
bool DrawThemedCheckImages(const QImage& checkBitmap, int top, QImage* result);
// The check-box pictures lists show without visual styles: the classic clear,
// ticked and mixed boxes at (1 + 15 i, top) on magenta, 45 pixels wide.
QImage ClassicCheckBitmap(int height, int top);

// An MDI child frame that draws its own caption and frame with the visual
// style, and is the standard frame when there is none.
class CThemedMDIChildWnd : public plat::MDIChildFrame, public CThemedControl {
    Q_OBJECT
public:
    // Hit codes of the frame's caption.
    enum HitCode {
        HTNOWHERE = 0,
        HTCAPTION = 2,
        HTSYSMENU = 3,
        HTMINBUTTON = 8,
        HTMAXBUTTON = 9,
        HTBORDER = 18,
        HTCLOSE = 20
    };
    struct FrameLayout {
        QRect caption, captionHit, frame, icon, text, minButton, maxButton, closeButton;
    };

    explicit CThemedMDIChildWnd(QWidget* parent = nullptr);
    ~CThemedMDIChildWnd() override;

    // Takes the frame's small icon and opens its themes ("Menu", "Toolbar",
    // "Window").
    virtual bool LoadFrame(const QIcon& icon = QIcon());
    void RecalcFrameLayout();
    const FrameLayout& GetFrameLayout() const { return m_layout; }
    // The caption's hit code of a point in window coordinates; HTNOWHERE
    // leaves the point to the standard frame.
    int NcHitTest(const QPoint& point) const;
    bool IsActiveFrame() const { return m_active; }
    int GetHotHit() const { return m_hotHit; }
    int GetPressedHit() const { return m_pressedHit; }

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void changeEvent(QEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void leaveEvent(QEvent* e) override;

private:
    bool DrawsOwnFrame();
    void DrawFrame(QPainter& p);
    void DrawCaptionButton(QPainter& p, int hit);
    QColor CaptionFill() const;
    void OnThemeChanged();
    void PerformButton(int hit);

    bool m_active = false;
    QIcon m_smallIcon;
    FrameLayout m_layout;
    QRegion m_frameRegion;
    int m_hotHit = HTNOWHERE;
    int m_pressedHit = HTNOWHERE;
};

// The main frame's tool bar: its background and borders as the class
// library's control bars draw them, and a gripper on the face colour.
class CThemedToolBar : public QToolBar, public CThemedControl {
    Q_OBJECT
public:
    explicit CThemedToolBar(const QString& title, QWidget* parent = nullptr);
    // Where the gripper lies, empty when the bar cannot be moved.
    QRect GripperRect() const;
    void DrawGripper(QPainter& p, const QRect& gripper);
    // Borders and gripper over the client rectangle.
    void DoPaint(QPainter& p);

protected:
    void paintEvent(QPaintEvent* e) override;
};
