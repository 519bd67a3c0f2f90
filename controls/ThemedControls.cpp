/*
 * Paints push buttons, line edits, check-box images, MDI child frames and tool bars with the
 * current visual style. The edit and the check-box drawing fall back to classic drawing, and the
 * child frame hands over to its base class, when no theme is open. Theme handles come from the
 * CThemedControl mixin and are closed or reopened when the style changes, so later drawing does
 * not use a stale one. The bitmap class keeps its pixels in a Dib and paints on a temporary QImage
 * copy, which must be written back before the Dib is read. The child frame computes one layout
 * that both painting and mouse hit testing read, so it has to be recomputed after each change of
 * size or window state.
 */
#include "controls/ThemedControls.h"

#include "core/gui/SettingsDlg.h"
#include "platform/gui/Message.h"
#include "platform/gui/RasterCanvas.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionToolBar>
#include <algorithm>
#include <cstring>

CThemedButton::CThemedButton(QWidget* parent) : QPushButton(parent)
{
    // Qt makes push buttons in a dialog auto-default, which would let Enter in another field
    // trigger this one.
    setAutoDefault(false);
    connect(this, &QPushButton::clicked, this, [this] { NotifyParent(); });
}

// Turns a click into a WM_COMMAND for the top-level window that holds the parent, not for the
// direct parent. An id of 0 sends nothing, and only the low 16 bits of the id travel. The button
// is cast to QWidget* before it becomes an integer, so the receiver has to cast back to that same
// type.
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
    // A held key repeats its press; swallowing the repeats leaves one press and one release, hence
    // one click.
    if (e->isAutoRepeat()) {
        e->accept();
        return;
    }
    if (IsPressKey(e->key())) {
        // Keys take the same path as the mouse: a made-up left press at (1, 1), a point inside the
        // button, sets m_pressed and the base class's down state. The matching release in
        // keyReleaseEvent then produces the click.
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(1, 1), mapToGlobal(QPointF(1, 1)), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        mousePressEvent(&press);
        e->accept();
        return;
    }
    // The button wants every key but Tab: Escape does not reach the dialog and
    // the arrows do not move the focus while it has it.
    if (e->key() == Qt::Key_Tab || e->key() == Qt::Key_Backtab) {
        QPushButton::keyPressEvent(e);
        return;
    }
    e->accept();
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
    // Other buttons leave m_pressed and a pending double click as they are, so only the left
    // release completes a click.
    if (e->button() == Qt::LeftButton) {
        m_pressed = false;
        if (m_doubleClickPending) {
            // All state is reset before the signal goes out and nothing of the button is touched
            // after it, because a slot may run a dialog or destroy the button.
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

// The second press of a double click arrives here instead of in mousePressEvent. It shows the
// button down and leaves a mark for the next left release, which emits the click itself, so two
// quick clicks count as two.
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
    // Repaints only when the hot state really changes; leaveEvent mirrors this.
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
    // The handle draws with the window's style, so it is dropped when the style or the palette
    // changes.
    if (e->type() == QEvent::StyleChange || e->type() == QEvent::PaletteChange) {
        CloseTheme();
        update();
    }
    QPushButton::changeEvent(e);
}

CThemedEdit::CThemedEdit(QWidget* parent) : QLineEdit(parent)
{
    // The two-pixel band round the text is the border this edit paints.
    setFrame(false);
    setContentsMargins(2, 2, 2, 2);
}

// Picks the border state in order of precedence: disabled comes first, then focus, then read-only.
// A read-only edit that has the focus therefore yields 3, and 4 only once the focus is gone.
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

void CThemedEdit::paintEvent(QPaintEvent* e)
{
    // The text goes first and the border over it. The painter below is opened only after
    // DrawThemedBorder has declined, since a widget takes one active painter at a time.
    QLineEdit::paintEvent(e);
    if (DrawThemedBorder(this, "EDIT", theme::EP_EDITBORDER_NOSCROLL, BorderState()))
        return;
    QPainter p(this);
    DrawClassicClientEdge(p, rect(), this);
}

void CThemedEdit::focusInEvent(QFocusEvent* e)
{
    QLineEdit::focusInEvent(e);
    // BorderState depends on the focus, so the whole edit is repainted, including the band outside
    // the text.
    update();
}

void CThemedEdit::focusOutEvent(QFocusEvent* e)
{
    QLineEdit::focusOutEvent(e);
    update();
}

void CThemedEdit::changeEvent(QEvent* e)
{
    if (e->type() == QEvent::StyleChange)
        CloseTheme();
    QLineEdit::changeEvent(e);
}

// ---------------------------------------------------------------- bitmap

namespace {

// Makes a deep copy of a 32-bit Dib, row by row because the two may pad or order their rows
// differently in memory. Later changes to either side do not show in the other.
QImage ImageOf(const plat::Dib& dib)
{
    QImage image(dib.GetWidth(), dib.GetHeight(), QImage::Format_ARGB32);
    // Both keep 32-bit pixels as blue, green, red, alpha in memory.
    for (int y = 0; y < dib.GetHeight(); ++y)
        std::memcpy(image.scanLine(y), dib.GetLine(y), size_t(dib.GetWidth()) * 4);
    return image;
}

// The classic flat check box: a one-pixel frame in the window-frame colour,
// a ring of window colour, the inside in window colour (face colour when
// mixed) and the seven-pixel tick.
void DrawClassicCheckBox(QPainter& p, const QRect& r, const QPalette& palette, int state)
{
    // States are compared by range: 1 gives neither flag, 5 gives checked, and 9 gives both, so a
    // mixed box gets the face-coloured inside and the tick as well.
    const bool checked = state >= theme::CBS_CHECKEDNORMAL;
    const bool mixed = state >= theme::CBS_MIXEDNORMAL;
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    // Source mode replaces the pixels including their alpha, so the box comes out opaque even on a
    // transparent image.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(r, palette.color(QPalette::Shadow));
    p.fillRect(r.adjusted(1, 1, -1, -1), palette.color(QPalette::Base));
    if (mixed)
        p.fillRect(r.adjusted(2, 2, -2, -2), palette.color(QPalette::Button));
    if (checked) {
        const QColor ink = palette.color(QPalette::Text);
        const int x0 = r.left() + (r.width() - 7) / 2;
        const int y0 = r.top() + (r.height() - 7) / 2;
        for (int i = 0; i < 7; ++i) {
            // Each of the seven columns is three pixels tall and starts at 2, 3, 4, 3, 2, 1, 0:
            // down to the third column, then up to the right. In a 13-pixel box at left 1, x0 is 1
            // + (13 - 7) / 2 = 4.
            const int top = i < 3 ? 2 + i : 6 - i;
            p.fillRect(QRect(x0 + i, y0 + top, 1, 3), ink);
        }
    }
    p.restore();
}

} // namespace

// Leaves the bitmap uncreated when there is no window, no theme opens, the size is not positive or
// the Dib cannot be created. Callers must therefore ask HasBitmap before relying on it.
CThemedBitmap::CThemedBitmap(QWidget* window, const std::string& classList, int width, int height)
    : m_window(window)
{
    if (!window)
        return;
    m_hasDC = true;
    if (!OpenTheme(window, classList, false) || width <= 0 || height <= 0)
        return;
    try {
        m_bitmap.Create(width, height, 32);
    } catch (const plat::PictureException&) {
        return;
    }
    // Starts as white with alpha 0, so whatever is never drawn or copied in stays transparent.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            m_bitmap.SetPixel32(x, y, 0x00FFFFFF);
}

CThemedBitmap::~CThemedBitmap()
{
    RestoreDC();
}

// Opens a painter on a QImage copy of the Dib, with m_savedDC as the mark that it is open. A
// second call changes nothing, so drawing already made on the copy is kept. On failure both
// objects are released and the mark stays 0.
bool CThemedBitmap::SelectBitmap()
{
    if (!m_hasDC || !HasBitmap())
        return false;
    if (m_savedDC)
        return true;
    m_image = std::make_unique<QImage>(ImageOf(m_bitmap));
    m_dc = std::make_unique<QPainter>(m_image.get());
    if (!m_dc->isActive()) {
        m_dc.reset();
        m_image.reset();
        return false;
    }
    m_savedDC = 1;
    return true;
}

void CThemedBitmap::CopyImageToBitmap()
{
    for (int y = 0; y < m_bitmap.GetHeight(); ++y)
        std::memcpy(m_bitmap.GetLine(y), m_image->constScanLine(y), size_t(m_bitmap.GetWidth()) * 4);
}

// Ends the painter, writes the image back to the Dib and frees both. The painter has to go before
// the image it paints on. Without a selection it does nothing, so the destructor may call it after
// an explicit call.
void CThemedBitmap::RestoreDC()
{
    if (!m_savedDC)
        return;
    m_dc->end();
    CopyImageToBitmap();
    m_dc.reset();
    m_image.reset();
    m_savedDC = 0;
}

const plat::Dib& CThemedBitmap::GetBitmap()
{
    // While the painter is open the newest pixels are in the image, so they are copied over first;
    // the painter stays open.
    if (m_savedDC)
        CopyImageToBitmap();
    return m_bitmap;
}

// Selects the bitmap on demand and leaves it selected, so several boxes can be drawn in a row
// before RestoreDC.
bool CThemedBitmap::DrawFrameControl(int state, const theme::Rect* rect)
{
    if (!rect || !SelectBitmap())
        return false;
    if (IsThemed())
        return m_themeHelper.DrawThemeBackground(m_theme, m_dc.get(), theme::BP_CHECKBOX, state, rect, rect);
    const QPalette palette = m_window ? m_window->palette() : QApplication::palette();
    // theme::Rect excludes its right and bottom, while a QRect built from two points includes both
    // corners, hence the - 1. Left 1 and right 14 give pixels 1 to 13, 13 in all.
    DrawClassicCheckBox(*m_dc,
                        QRect(QPoint(rect->left, rect->top), QPoint(rect->right - 1, rect->bottom - 1)),
                        palette, state);
    return true;
}

// Copies every source pixel that differs from the transparent colour, made opaque, into the area
// both bitmaps share. Pixels of the transparent colour leave the target as it was.
bool CThemedBitmap::MaskFrom(const plat::Dib* source, plat::COLORREF transparent)
{
    if (!source || source->GetBitsPerPixel() != 32 || m_bitmap.GetBitsPerPixel() != 32 || !source->IsValid())
        return false;
    // Closing the painter first brings its drawing into the Dib and discards the image copy, which
    // would otherwise overwrite the copied pixels at the next RestoreDC. A bitmap that was
    // selected is selected again at the end, with a fresh copy.
    const bool selected = m_savedDC != 0;
    RestoreDC();
    const int width = std::min(source->GetWidth(), m_bitmap.GetWidth());
    const int height = std::min(source->GetHeight(), m_bitmap.GetHeight());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Compared as colours: the pixel holds blue in its low byte, a
            // colour value red.
            const uint32_t pixel = source->GetPixel32(x, y);
            // For example, pixel 0x00FF0000 is pure red and becomes the colour value 0x0000FF;
            // without the swap red and blue would be mistaken for each other.
            const plat::COLORREF colour =
                plat::RGB(int((pixel >> 16) & 0xFF), int((pixel >> 8) & 0xFF), int(pixel & 0xFF));
            if (colour != (transparent & 0xFFFFFF))
                m_bitmap.SetPixel32(x, y, (pixel & 0xFFFFFF) | 0xFF000000u);
        }
    return !selected || SelectBitmap();
}

// Copies the given pictures without their magenta background, then draws the three themed boxes
// over them. It returns false without touching the result when no theme opens or a step fails, so
// the caller can keep its own images.
bool DrawThemedCheckImages(const QImage& checkBitmap, int top, QImage* result)
{
    if (!result || checkBitmap.isNull())
        return false;
    // A widget that is never shown serves only to open the theme. It is declared before the bitmap
    // so that it is destroyed after it.
    QWidget window;
    CThemedBitmap bitmap(&window, "Button", checkBitmap.width(), checkBitmap.height());
    if (!bitmap.HasBitmap() || !bitmap.IsThemed())
        return false;
    const plat::Dib source = plat::ImageToDib(checkBitmap.convertToFormat(QImage::Format_RGB32));
    if (!bitmap.MaskFrom(&source, plat::RGB(255, 0, 255)))
        return false;
    const int states[] = {theme::CBS_UNCHECKEDNORMAL, theme::CBS_CHECKEDNORMAL, theme::CBS_MIXEDNORMAL};
    for (int i = 0; i < 3; ++i) {
        // Each picture is 15 pixels wide with a one-pixel margin on the left: the boxes span 1 to
        // 14, 16 to 29 and 31 to 44, right edge excluded.
        const theme::Rect r{1 + 15 * i, top, 14 + 15 * i, top + 13};
        if (!bitmap.DrawFrameControl(states[i], &r))
            return false;
    }
    bitmap.RestoreDC();
    *result = ImageOf(bitmap.GetBitmap());
    return true;
}

// Builds the classic counterpart: three cells of 15 pixels make the width of 45, on the same
// magenta that DrawThemedCheckImages treats as transparent. The height is at least 1, as a QImage
// of height 0 would be null.
QImage ClassicCheckBitmap(int height, int top)
{
    QImage bitmap(45, std::max(height, 1), QImage::Format_RGB32);
    bitmap.fill(QColor(255, 0, 255));
    QPainter p(&bitmap);
    const int states[] = {theme::CBS_UNCHECKEDNORMAL, theme::CBS_CHECKEDNORMAL, theme::CBS_MIXEDNORMAL};
    for (int i = 0; i < 3; ++i)
        DrawClassicCheckBox(p, QRect(1 + 15 * i, top, 13, 13), QApplication::palette(), states[i]);
    return bitmap;
}

namespace {

// The check images of list views: the bitmap's own pictures with the style's
// clear, ticked and mixed check boxes (13 x 13) over the first three.
bool DrawListCheckImages(const QImage& checkBitmap, QImage* result)
{
    return DrawThemedCheckImages(checkBitmap, 1, result);
}

// Registers the drawing function while static objects are initialised; the comma expression only
// gives the constant a value.
[[maybe_unused]] const bool g_checkImagesSet =
    (CSettingsDlg::SetThemedCheckImages(&DrawListCheckImages), true);

} // namespace

// ---------------------------------------------------------------- MDI child frame

namespace {

// Takes right and bottom as excluded edges, unlike QRect's own right() and bottom(), which name
// the last pixel inside.
QRect MakeRect(int left, int top, int right, int bottom)
{
    return QRect(left, top, right - left, bottom - top);
}

// Windows' own padding between the caption's icon, text and buttons.
constexpr int kPaddedBorder = 4;

} // namespace

CThemedMDIChildWnd::CThemedMDIChildWnd(QWidget* parent) : plat::MDIChildFrame(parent)
{
    // Without tracking, moves arrive only while a button is held, and the caption buttons could
    // not light up under the pointer.
    setMouseTracking(true);
    connect(this, &QMdiSubWindow::windowStateChanged, this, [this](Qt::WindowStates, Qt::WindowStates now) {
        const bool active = now.testFlag(Qt::WindowActive);
        if (active != m_active) {
            m_active = active;
            update();
        }
        // Also runs when the active flag is unchanged, because minimising, maximising and
        // restoring alter the layout.
        RecalcFrameLayout();
    });
    connect(this, &QWidget::windowTitleChanged, this, [this] { update(); });
    LoadFrame();
}

CThemedMDIChildWnd::~CThemedMDIChildWnd()
{
    // The standard frame deactivates itself while it is destroyed; this part
    // of the frame is gone by then and must not hear of it.
    disconnect(this, nullptr, this, nullptr);
}

// Takes the window's icon when none is given and opens the three themes the caption needs: "Menu"
// for the minimise, maximise and restore signs, "Toolbar" for the plate behind a hot button, and
// "Window" for the close button.
bool CThemedMDIChildWnd::LoadFrame(const QIcon& icon)
{
    m_smallIcon = icon.isNull() ? windowIcon() : icon;
    OpenTheme(this, "Menu", true);
    OpenToolbarTheme(this, "Toolbar", true);
    OpenWindowTheme(this, "Window", true);
    RecalcFrameLayout();
    return true;
}

// Gates both painting and mouse handling, so the base class handles clicks whenever it also paints
// the frame.
bool CThemedMDIChildWnd::DrawsOwnFrame()
{
    return IsThemed() && !isMaximized();
}

void CThemedMDIChildWnd::OnThemeChanged()
{
    CloseTheme();
    CloseToolbarTheme();
    CloseWindowTheme();
    OpenTheme(this, "Menu", true);
    OpenToolbarTheme(this, "Toolbar", true);
    OpenWindowTheme(this, "Window", true);
    // Hot and pressed marks are cleared, so no button stays lit from before the change.
    m_hotHit = m_pressedHit = HTNOWHERE;
    RecalcFrameLayout();
    update();
}

// Computes the caption, icon, button and text rectangles from the style's metrics. With a
// 300-pixel window, client top 28, frame width 4 and 16-pixel icon and buttons, the caption spans
// 1 to 299 by 1 to 24, the close button 280 to 296, maximise 264 to 280, minimise 248 to 264 and
// the text 24 to 244.
void CThemedMDIChildWnd::RecalcFrameLayout()
{
    // Cleared first, so a maximised window keeps empty rectangles and no region.
    m_layout = FrameLayout();
    m_frameRegion = QRegion();
    if (isMaximized())
        return;
    const QRect window = rect();
    const QRect client = widget() ? widget()->geometry() : contentsRect();
    const QStyle* s = style();
    const int b = s->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth, nullptr, this);
    const int p = kPaddedBorder;
    const int ix = s->pixelMetric(QStyle::PM_SmallIconSize, nullptr, this), iy = ix;
    const int bx = s->pixelMetric(QStyle::PM_TitleBarButtonSize, nullptr, this), by = bx;
    const bool minimised = isMinimized();
    const int right = window.left() + window.width(), bottom = window.top() + window.height();
    const int clientTop = client.top();
    // A minimised window is all caption; otherwise the caption ends four pixels above the client
    // area and the frame fill takes over from there.
    m_layout.caption = MakeRect(1, 1, right - 1, minimised ? bottom - 1 : clientTop - 4);
    const int capTop = m_layout.caption.top(), capHeight = m_layout.caption.height();
    const int iconTop = capTop + (capHeight - iy) / 2;
    m_layout.icon = MakeRect(b, iconTop, b + ix, iconTop + iy);
    const int buttonTop = capTop + (capHeight - by) / 2;
    m_layout.closeButton = MakeRect(right - b - bx, buttonTop, right - b, buttonTop + by);
    m_layout.maxButton = m_layout.closeButton.translated(-bx, 0);
    m_layout.minButton = m_layout.maxButton.translated(-bx, 0);
    m_layout.text = MakeRect(b + ix + p, iconTop, m_layout.minButton.left() - p, iconTop + iy);
    m_layout.captionHit =
        MakeRect(b, std::min(iconTop, buttonTop), right - b, minimised ? capTop + capHeight : clientTop);
    if (!minimised)
        m_layout.frame = MakeRect(1, capTop + capHeight, right - 1, bottom - 1);
    // The client area is cut out so that filling the frame does not paint over it.
    if (!m_layout.frame.isEmpty())
        m_frameRegion = QRegion(m_layout.frame).subtracted(QRegion(client));
    // A mask of the full rectangle keeps the corners square, as DrawFrame paints them.
    if (IsThemed())
        setMask(QRegion(window));
}

// Points outside the caption's hit area, such as the side and bottom edges, give HTNOWHERE and are
// left to the base class. Inside it, whatever is neither icon, button nor text counts as HTBORDER.
int CThemedMDIChildWnd::NcHitTest(const QPoint& point) const
{
    if (isMaximized() || !m_layout.captionHit.contains(point))
        return HTNOWHERE;
    if (m_layout.icon.contains(point))
        return HTSYSMENU;
    if (m_layout.minButton.contains(point))
        return HTMINBUTTON;
    if (m_layout.maxButton.contains(point))
        return HTMAXBUTTON;
    if (m_layout.closeButton.contains(point))
        return HTCLOSE;
    if (m_layout.text.contains(point))
        return HTCAPTION;
    return HTBORDER;
}

QColor CThemedMDIChildWnd::CaptionFill() const
{
    return palette().color(m_active ? QPalette::Base : QPalette::Button);
}

// Draws the close button as a single themed part over the caption colour. The other two are built
// in two layers: a toolbar plate when hot or pressed, otherwise the caption colour, and then the
// menu sign on top.
void CThemedMDIChildWnd::DrawCaptionButton(QPainter& p, int hit)
{
    const bool hot = m_hotHit == hit, pressed = m_pressedHit == hit;
    const QRect r = hit == HTMINBUTTON   ? m_layout.minButton
                    : hit == HTMAXBUTTON ? m_layout.maxButton
                                         : m_layout.closeButton;
    const theme::Rect tr{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
    if (hit == HTCLOSE) {
        p.fillRect(r, CaptionFill());
        const int state = hot ? 2 : pressed ? 3 : m_active ? 1 : 4;
        m_themeHelper.DrawThemeBackground(m_windowTheme, &p, theme::WP_SMALLCLOSEBUTTON, state, &tr, nullptr);
        return;
    }
    if (hot || pressed)
        m_themeHelper.DrawThemeBackground(m_toolbarTheme, &p, theme::TP_BUTTON, hot ? 2 : 3, &tr, nullptr);
    else
        p.fillRect(r, CaptionFill());
    // A button whose state is already in force shows the restore sign, matching what PerformButton
    // does on a click.
    const int part = hit == HTMINBUTTON
                         ? (isMinimized() ? theme::MENU_SYSTEMRESTORE : theme::MENU_SYSTEMMINIMIZE)
                         : (isMaximized() ? theme::MENU_SYSTEMRESTORE : theme::MENU_SYSTEMMAXIMIZE);
    m_themeHelper.DrawThemeBackground(m_theme, &p, part, hot || m_active ? 1 : 2, &tr, nullptr);
}

void CThemedMDIChildWnd::DrawFrame(QPainter& p)
{
    if (isMaximized())
        return;
    p.save();
    const QRect window = rect();
    p.setPen(palette().color(QPalette::Shadow));
    p.setBrush(Qt::NoBrush);
    // A one-pixel pen draws on the right and bottom edge of the given rectangle, so it is shrunk
    // by one to stay inside the window.
    p.drawRect(window.adjusted(0, 0, -1, -1));
    p.fillRect(m_layout.caption, CaptionFill());
    if (!m_smallIcon.isNull())
        m_smallIcon.paint(&p, m_layout.icon);
    const QString title = windowTitle();
    if (!title.isEmpty()) {
        QFont font = QApplication::font("QMdiSubWindowTitleBar");
        p.setFont(font);
        p.setPen(m_active ? palette().color(QPalette::WindowText)
                          : palette().color(QPalette::Disabled, QPalette::Text));
        const QString shown = QFontMetrics(font).elidedText(title, Qt::ElideRight, m_layout.text.width());
        p.drawText(m_layout.text, int(Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine), shown);
    }
    for (int hit : {int(HTMINBUTTON), int(HTMAXBUTTON), int(HTCLOSE)})
        DrawCaptionButton(p, hit);
    if (!m_frameRegion.isEmpty()) {
        // The clip comes last because it would cut off the caption; restore() removes it again.
        p.setClipRegion(m_frameRegion);
        p.fillRect(m_layout.frame, palette().color(QPalette::Button));
    }
    p.restore();
}

void CThemedMDIChildWnd::paintEvent(QPaintEvent* e)
{
    if (!DrawsOwnFrame()) {
        plat::MDIChildFrame::paintEvent(e);
        return;
    }
    QPainter p(this);
    DrawFrame(p);
}

void CThemedMDIChildWnd::resizeEvent(QResizeEvent* e)
{
    plat::MDIChildFrame::resizeEvent(e);
    // Comes after the base class, so that the layout reads the sizes it has left behind.
    RecalcFrameLayout();
}

void CThemedMDIChildWnd::showEvent(QShowEvent* e)
{
    plat::MDIChildFrame::showEvent(e);
    if (IsThemed())
        RecalcFrameLayout();
}

void CThemedMDIChildWnd::changeEvent(QEvent* e)
{
    plat::MDIChildFrame::changeEvent(e);
    if (e->type() == QEvent::StyleChange)
        OnThemeChanged();
    else if (e->type() == QEvent::WindowStateChange)
        RecalcFrameLayout();
}

void CThemedMDIChildWnd::PerformButton(int hit)
{
    if (hit == HTMINBUTTON) {
        if (isMinimized())
            showNormal();
        else
            showMinimized();
    } else if (hit == HTMAXBUTTON) {
        if (isMaximized())
            showNormal();
        else
            showMaximized();
    } else if (hit == HTCLOSE) {
        // Posted rather than sent, so the mouse handler has returned before the window deals with
        // the close and possibly goes away.
        plat::PostMessage(this, plat::WM_CLOSE, 0, 0);
    }
}

// Tells the three buttons from the icon, text and border, whose clicks still go to the base class.
static bool IsCaptionButton(int hit)
{
    return hit == CThemedMDIChildWnd::HTMINBUTTON || hit == CThemedMDIChildWnd::HTMAXBUTTON ||
           hit == CThemedMDIChildWnd::HTCLOSE;
}

void CThemedMDIChildWnd::mousePressEvent(QMouseEvent* e)
{
    const int hit = DrawsOwnFrame() ? NcHitTest(e->position().toPoint()) : HTNOWHERE;
    if (hit != HTNOWHERE) {
        m_hotHit = m_pressedHit = hit;
        // A left press on a caption button is kept from the base class, which would otherwise act
        // on it too; the action waits for the release.
        if (e->button() == Qt::LeftButton && IsCaptionButton(hit)) {
            update();
            e->accept();
            return;
        }
    }
    plat::MDIChildFrame::mousePressEvent(e);
}

void CThemedMDIChildWnd::mouseMoveEvent(QMouseEvent* e)
{
    if (DrawsOwnFrame()) {
        // A move without the left button held means the release went elsewhere, so the press is
        // forgotten.
        if (m_pressedHit != HTNOWHERE && !(e->buttons() & Qt::LeftButton))
            m_pressedHit = HTNOWHERE;
        const int hit = NcHitTest(e->position().toPoint());
        if (hit != m_hotHit) {
            m_hotHit = hit;
            update();
        }
    }
    plat::MDIChildFrame::mouseMoveEvent(e);
}

void CThemedMDIChildWnd::mouseReleaseEvent(QMouseEvent* e)
{
    if (DrawsOwnFrame() && e->button() == Qt::LeftButton) {
        const int hit = NcHitTest(e->position().toPoint());
        // The press is copied and cleared before PerformButton runs, since changing the window
        // state triggers new layout and painting.
        const int pressed = m_pressedHit;
        m_pressedHit = HTNOWHERE;
        m_hotHit = hit;
        update();
        // Acts only when press and release hit the same button; sliding off before letting go
        // cancels the click.
        if (IsCaptionButton(pressed) && hit == pressed) {
            e->accept();
            PerformButton(hit);
            return;
        }
    }
    plat::MDIChildFrame::mouseReleaseEvent(e);
}

void CThemedMDIChildWnd::leaveEvent(QEvent* e)
{
    if (m_hotHit != HTNOWHERE) {
        m_hotHit = HTNOWHERE;
        update();
    }
    plat::MDIChildFrame::leaveEvent(e);
}

// ---------------------------------------------------------------- tool bar

CThemedToolBar::CThemedToolBar(const QString& title, QWidget* parent) : QToolBar(title, parent) {}

// Returns an empty rectangle for a tool bar that cannot be moved, which DrawGripper takes as
// nothing to draw.
QRect CThemedToolBar::GripperRect() const
{
    QStyleOptionToolBar opt;
    initStyleOption(&opt);
    if (!(opt.features & QStyleOptionToolBar::Movable))
        return {};
    return style()->subElementRect(QStyle::SE_ToolBarHandle, &opt, this);
}

void CThemedToolBar::DrawGripper(QPainter& p, const QRect& gripper)
{
    if (gripper.isEmpty())
        return;
    p.fillRect(gripper, palette().color(QPalette::Button));
    QStyleOptionToolBar opt;
    initStyleOption(&opt);
    // The style draws the handle into the option's rectangle, which initStyleOption had set to the
    // whole bar.
    opt.rect = gripper;
    style()->drawPrimitive(QStyle::PE_IndicatorToolBarHandle, &opt, &p, this);
}

// Draws the panel first and the gripper over it, as the panel would otherwise cover it.
void CThemedToolBar::DoPaint(QPainter& p)
{
    QStyleOptionToolBar opt;
    initStyleOption(&opt);
    style()->drawPrimitive(QStyle::PE_PanelToolBar, &opt, &p, this);
    DrawGripper(p, GripperRect());
}

// QToolBar's own painting is not called, so background, panel and gripper all have to be drawn
// from here.
void CThemedToolBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    // The background first, as erasing does before a control bar's borders.
    p.fillRect(rect(), palette().color(backgroundRole()));
    DoPaint(p);
}
