/*
 * Shows a borrowed widget in a frameless window beside an anchor, paints a tool-bar style button
 * and a slider with ticks, and supplies tips for widgets, rectangles and cut-off list items. A
 * pop-up runs from Display, which reparents the content and starts filtering the application's
 * events, through eventFilter, which hands keys and left clicks to the sink, to Close, which
 * informs the sink, gives the content back and lets Qt delete the window. The tip manager keeps
 * its texts in maps keyed by widget; spans are stored apart and turned into rectangles again
 * whenever one of their end widgets moves.
 */
#include "controls/Popup.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QToolTip>
#include <algorithm>

// ---------------------------------------------------------------- pop-up

CPopup::CPopup() : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint)
{
    // Closing deletes the object, so it has to come from new, as in Display, and a pointer to it
    // is stale after the close.
    setAttribute(Qt::WA_DeleteOnClose);
}

CPopup::~CPopup()
{
    // Close has normally done this already; removing a filter twice is harmless, and a pop-up
    // deleted without Close needs it here.
    qApp->removeEventFilter(this);
    // Whatever way the pop-up goes, the borrowed window must not go with it.
    HandBack();
}

// Returns the content to its former parent, hidden. It may run twice, from Close and again from
// the destructor: the cleared m_content makes the second call do nothing.
void CPopup::HandBack()
{
    if (!m_content)
        return;
    QWidget* content = m_content;
    // Cleared before the content is touched, so that events sent by hide() and setParent() find no
    // content in eventFilter and pass through.
    m_content = nullptr;
    // Drops the destroyed connection: a content deleted later must no longer close this pop-up.
    QObject::disconnect(content, nullptr, this, nullptr);
    content->hide();
    // Content that someone has reparented meanwhile stays where it is. If the former parent has
    // died, its QPointer is null and the content becomes a parentless widget.
    if (content->parentWidget() == this)
        content->setParent(m_previousParent);
}

QPoint CPopup::PlaceFor(const plat::WinRect& anchor, int w, int h)
{
    const plat::WinRect screen = plat::GetVirtualScreen();
    const int R = screen.right, B = screen.bottom;
    int x = anchor.left, y = anchor.bottom;
    // Opens below the anchor with left edges aligned, and flips when it would reach the screen
    // edge. With the screen's right at 1920, an anchor from 1800 to 1900 and a width of 200, 1800
    // + 200 passes 1920, so x becomes 1900 - 200 = 1700.
    if (x + w >= R)
        x = anchor.right - w;
    if (y + h >= B)
        y = anchor.top - h;
    // The flipped position can still reach past the edge when the anchor itself does: an anchor
    // ending at 1950 gives x = 1750, which is pulled back to 1920 - 200 = 1720.
    if (x + w >= R)
        x = R - w;
    if (y + h >= B)
        y = B - h;
    return QPoint(x, y);
}

CPopup* CPopup::Display(QWidget* content, QWidget* owner, const plat::WinRect* anchor, IPopupCtrlEvent* sink)
{
    if (!content || !anchor)
        return nullptr;
    // The sink is asked before anything is created or reparented, so a refusal leaves the content
    // untouched.
    if (sink && !sink->CanOpen())
        return nullptr;
    auto* p = new CPopup;
    p->m_content = content;
    // Owner and sink are plain pointers: the owner has to outlive the pop-up, the sink has to last
    // as long as the content does.
    p->m_owner = owner;
    p->m_sink = sink;
    // The pop-up takes the size the content has now, so the caller sizes the content beforehand.
    const QSize size = content->size();
    const QPoint at = PlaceFor(*anchor, size.width(), size.height());
    p->setGeometry(at.x(), at.y(), size.width(), size.height());
    // Must be read before setParent below, which replaces it; HandBack needs the old parent.
    p->m_previousParent = content->parentWidget();
    content->setParent(p);
    // A content its owner deletes takes the pop-up with it; its sink went with it.
    QObject::connect(content, &QObject::destroyed, p, [p] {
        // With m_content null, Close skips both the sink and HandBack, neither of which may touch
        // the dying content.
        p->m_content = nullptr;
        p->Close(true, false);
    });
    // setParent has hidden the content, hence the explicit show().
    content->move(0, 0);
    content->show();
    // The filter sits on the application, so keys and clicks aimed at children of the content are
    // seen as well; eventFilter sorts out the rest.
    qApp->installEventFilter(p);
    p->show();
    p->activateWindow();
    if (sink)
        sink->Opened();
    return p;
}

// Ends the pop-up once, whichever way it is reached. The sink hears of it while the content is
// still in place, then the content goes home, and the window closes last, so that its deletion
// cannot take the content along.
void CPopup::Close(bool cancelled, bool focusOwner)
{
    if (m_sink && m_content)
        m_sink->Closing(cancelled);
    HandBack();
    if (!m_closing) {
        // Set before close(), which calls closeEvent and may change the activation; both paths
        // test the flag and would otherwise start a second Close.
        m_closing = true;
        qApp->removeEventFilter(this);
        close();
    }
    if (focusOwner && m_owner)
        m_owner->setFocus();
}

void CPopup::OnDeactivated(QWidget* activated)
{
    if (m_closing)
        return;
    // The activated window is null when another application takes over; the focus is then not
    // pulled back to the owner.
    const bool toOwner = m_owner && activated && activated == m_owner->window();
    Close(true, toOwner);
}

void CPopup::changeEvent(QEvent* e)
{
    QWidget::changeEvent(e);
    // The event also arrives when the pop-up gains activation, so the current state decides; a
    // hidden pop-up has nothing to cancel.
    if (e->type() == QEvent::ActivationChange && !isActiveWindow() && isVisible())
        OnDeactivated(QApplication::activeWindow());
}

void CPopup::closeEvent(QCloseEvent* e)
{
    // A close from outside (the window manager's) is a cancel: the content
    // goes back to its owner before the pop-up deletes itself.
    if (!m_closing)
        Close(true, false);
    e->accept();
}

// Picks key presses and mouse button events meant for the content or its descendants, asks the
// matching sink and turns its result into eating the event, closing, or normal handling.
bool CPopup::eventFilter(QObject* watched, QEvent* event)
{
    auto* w = qobject_cast<QWidget*>(watched);
    const QEvent::Type t = event->type();
    if (m_closing || !w || !m_content || (w != m_content && !m_content->isAncestorOf(w)) ||
        (t != QEvent::KeyPress && t != QEvent::MouseButtonPress && t != QEvent::MouseButtonRelease))
        return QWidget::eventFilter(watched, event);
    // Escape is handled ahead of the sink, so a sink's KeyDown does not get it and cannot prevent
    // the cancel.
    if (t == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        Close(true, true);
        return true;
    }
    // The content answers to the sink given to Display; for a descendant that sink names the one
    // in charge, and null leaves the event to the widget.
    IPopupCtrlEvent* sink = w == m_content ? m_sink : (m_sink ? m_sink->SinkForWindow(w) : nullptr);
    if (!sink)
        return QWidget::eventFilter(watched, event);
    int result = IPopupCtrlEvent::kContinue;
    if (t == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(event);
        result = sink->KeyDown(static_cast<unsigned>(k->key()), static_cast<unsigned>(k->count()),
                               static_cast<unsigned>(k->modifiers()));
    } else {
        auto* m = static_cast<QMouseEvent*>(event);
        if (m->button() != Qt::LeftButton)
            return QWidget::eventFilter(watched, event);
        // The position is relative to the widget receiving the event, so a sink for a child gets
        // the child's coordinates, not the pop-up's.
        const QPoint p = m->position().toPoint();
        const unsigned flags = static_cast<unsigned>(m->modifiers());
        result = t == QEvent::MouseButtonPress ? sink->LeftButtonDown(flags, p.x(), p.y())
                                               : sink->LeftButtonUp(flags, p.x(), p.y());
    }
    switch (result) {
    case IPopupCtrlEvent::kConsumed:
        return true;
    case IPopupCtrlEvent::kClose:
        // The event is eaten after closing too, since its widget has just been hidden and handed
        // back.
        Close(false, true);
        return true;
    case IPopupCtrlEvent::kCloseCancelled:
        Close(true, true);
        return true;
    default:
        return QWidget::eventFilter(watched, event);
    }
}

// ---------------------------------------------------------------- hot-tracking button

CHotTrackButton::CHotTrackButton(QWidget* parent) : CThemedButton(parent) {}

void CHotTrackButton::SetChecked(int checked)
{
    if (checked != m_checked) {
        m_checked = checked;
        update();
    }
}

// The tests run from strongest to weakest: a hot, checked button gives 6, but 3 while held down
// and 4 when disabled.
int CHotTrackButton::ThemeState() const
{
    if (isDown())
        return 3;
    if (!isEnabled())
        return 4;
    // Just the value 1 counts as checked; another value, such as 2 for an undetermined state,
    // draws as unchecked.
    const bool checked = m_checked == 1;
    if (IsHot())
        return checked ? 6 : 2;
    return checked ? 5 : 1;
}

void CHotTrackButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QRect r = rect();
    const bool pressed = isDown();
    // QRect's right() and bottom() are the last pixel inside, while this rectangle ends one past
    // it: a button 24 wide has right() 23 and needs 24.
    const theme::Rect area{r.left(), r.top(), r.right() + 1, r.bottom() + 1};
    // Themed, the tool bar's button in its state (the checked state included); classic, a 3-D
    // frame that shows no checked state.
    const bool themed = OpenToolbarTheme(this, "Toolbar", true) &&
                        m_themeHelper.DrawThemeParentBackground(this, &p, &area) &&
                        m_themeHelper.DrawThemeBackground(GetToolbarTheme(), &p, theme::TP_BUTTON,
                                                          ThemeState(), &area, nullptr);
    // Any failed theme step ends up here; the fill covers what an earlier step may already have
    // painted.
    if (!themed) {
        p.fillRect(r, palette().color(QPalette::Button));
        const QColor light = palette().color(QPalette::Light), shadow = palette().color(QPalette::Dark);
        // The bottom and right lines come second, so their colour wins in the two corners both
        // pairs share.
        auto frame = [&](const QColor& topLeft, const QColor& bottomRight) {
            p.setPen(topLeft);
            p.drawLine(r.topLeft(), r.topRight());
            p.drawLine(r.topLeft(), r.bottomLeft());
            p.setPen(bottomRight);
            p.drawLine(r.bottomLeft(), r.bottomRight());
            p.drawLine(r.topRight(), r.bottomRight());
        };
        if (pressed)
            frame(shadow, light);
        else if ((IsHot() || IsPressed()) && isEnabled())
            frame(light, shadow);
    }
    const QSize is = iconSize();
    // Centres the icon: a width of 24 and an icon of 16 give 12 - 8 = 4, or 5 while pressed.
    const int x = r.width() / 2 - is.width() / 2 + (pressed ? 1 : 0);
    // Pressed, the icon moves right, and down only in the classic look.
    const int y = r.height() / 2 - is.height() / 2 + (pressed && !themed ? 1 : 0);
    icon().paint(&p, QRect(QPoint(x, y), is), Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);
}

// ---------------------------------------------------------------- slim slider

CSlimlineSliderControl::CSlimlineSliderControl(QWidget* parent) : QSlider(Qt::Horizontal, parent) {}

// Stores ticks strictly between the ends, which paintEvent adds itself: 0 to 100 in steps of 25
// gives 25, 50 and 75. A step of zero or less leaves just the ends. The values come from the
// present range, so call this again after changing it.
void CSlimlineSliderControl::SetTickSpacing(int step)
{
    m_ticks.clear();
    if (step > 0)
        for (int v = minimum() + step; v < maximum(); v += step)
            m_ticks.push_back(v);
    update();
}

// Gives the x of the thumb's centre for a value, since the thumb's edges stop at the channel's
// ends. With a channel 200 wide from 0 and a thumb of 10, the centre travels from 5 to 195, and 50
// of 0 to 100 lands at 100. Values outside the range are not clamped here.
int CSlimlineSliderControl::PositionOf(int value) const
{
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    const QRect channel = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, this);
    const QRect thumb = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
    const int w = thumb.width();
    const int left = channel.left() + w / 2;
    const int right = channel.left() + channel.width() + w / 2 - w;
    // An empty range would divide by zero below.
    if (maximum() == minimum())
        return left;
    return left + static_cast<int>(static_cast<double>(value - minimum()) / (maximum() - minimum()) *
                                   (right - left));
}

void CSlimlineSliderControl::SetSelection(int first, int last)
{
    if (first == m_selectionFirst && last == m_selectionLast)
        return;
    // Kept as given, not clamped; painting clamps to the range in force then, so the slider's
    // range may be set later.
    m_selectionFirst = first;
    m_selectionLast = last;
    update();
}

void CSlimlineSliderControl::paintEvent(QPaintEvent* e)
{
    // The slider paints first, or it would cover the range and the ticks.
    QSlider::paintEvent(e);
    QPainter p(this);
    const bool themed = theme::IsVisualStyle(this);
    if (HasSelection()) {
        // The themed track bar leaves the range out: it is filled inside the channel, 4 pixels
        // in from its top and bottom (a channel too thin for that keeps its middle row). The
        // classic track bar shows the range inside its channel by itself; the classic style
        // here has no range, so it is drawn as that control draws it, within the sunken edge.
        const int from = PositionOf(std::clamp(m_selectionFirst, minimum(), maximum()));
        const int to = PositionOf(std::clamp(m_selectionLast, minimum(), maximum()));
        QStyleOptionSlider opt;
        initStyleOption(&opt);
        const QRect channel = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, this);
        // A themed channel 12 high gets an inset of 4 and keeps rows 4 to 7; one 5 high gets
        // min(4, 2) = 2 and keeps row 2.
        const int inset = std::min(themed ? 4 : 2, (channel.height() - 1) / 2);
        // Both corner points belong to the rectangle, so a range of one value still shows as a
        // line one pixel wide.
        p.fillRect(QRect(QPoint(from, channel.top() + inset), QPoint(to, channel.bottom() - inset)),
                   palette().color(QPalette::Highlight));
    }
    p.setPen(palette().color(themed ? QPalette::Dark : QPalette::ButtonText));
    // Ticks take the bottom three pixel rows of the control.
    const int y = height() - 3;
    auto tick = [&](int v) {
        const int x = PositionOf(v);
        p.drawLine(x, y, x, y + 2);
    };
    tick(minimum());
    for (int v : m_ticks)
        tick(v);
    tick(maximum());
}

// ---------------------------------------------------------------- tool tips

std::string CToolTipManager::FitTipWidth(const std::string& text)
{
    // A tip is never wider than the maximum: its lines break at the last blank that fits,
    // as the system's tips do; a word wider than the maximum stands on a line of its own.
    const QFontMetrics metrics(QToolTip::font());
    std::string out, line;
    size_t start = 0;
    // Runs once for each line of the text; the equality lets an empty text or a trailing line
    // break pass through as an empty last line.
    while (start <= text.size()) {
        const size_t end = std::min(text.find('\n', start), text.size());
        const QStringList words = QString::fromStdString(text.substr(start, end - start)).split(' ');
        QString current;
        for (const QString& word : words) {
            const QString tried = current.isEmpty() ? word : current + ' ' + word;
            // With words 600, 300 and 200 wide and blanks of 4, the first two fit at 904; the
            // third would make 1108, so it starts a new line. The empty test keeps an overlong
            // first word from producing a blank line.
            if (!current.isEmpty() && metrics.horizontalAdvance(tried) > kMaxTipWidth) {
                out += current.toStdString() + "\n";
                current = word;
            } else {
                current = tried;
            }
        }
        out += current.toStdString();
        if (end >= text.size())
            break;
        out += "\n";
        start = end + 1;
    }
    return out;
}

int CToolTipManager::AddTool(QWidget* control, const std::string& text)
{
    if (!control || !control->parentWidget())
        return 0;
    // Connected when the control is not yet registered, so changing its text adds no further
    // connection. The handler drops the entry when the control dies, before its address can be
    // used again.
    if (m_tools.find(control) == m_tools.end())
        connect(control, &QObject::destroyed, this, [this, control] { m_tools.erase(control); });
    // The map holds the text as given, the widget the wrapped one, so ToolText returns it without
    // added breaks.
    m_tools[control] = text;
    control->setToolTip(QString::fromStdString(FitTipWidth(text)));
    return 1;
}

bool CToolTipManager::UpdateTipText(QWidget* control, const std::string& text)
{
    auto it = m_tools.find(control);
    if (it == m_tools.end())
        return false;
    it->second = text;
    control->setToolTip(QString::fromStdString(FitTipWidth(text)));
    return true;
}

const std::string* CToolTipManager::ToolText(const QWidget* control) const
{
    auto it = m_tools.find(control);
    // Points into the map: an update changes the string behind it, and removing the tool or
    // deleting the control ends its life.
    return it == m_tools.end() ? nullptr : &it->second;
}

int CToolTipManager::AddToolRect(QWidget* window, const plat::WinRect& rect, const std::string& text,
                                 unsigned id)
{
    if (!window)
        return 0;
    // The first rectangle of a window installs the filter and the cleanup; later ones just add to
    // its map. An id already in use is overwritten, which PlaceSpan relies on to move a rectangle.
    if (m_rectTools.find(window) == m_rectTools.end()) {
        window->installEventFilter(this);
        connect(window, &QObject::destroyed, this, [this, window] {
            m_rectTools.erase(window);
            std::erase_if(m_spans, [window](const SpanTool& span) { return span.window == window; });
        });
    }
    m_rectTools[window][id] = RectTool{rect, text};
    return 1;
}

int CToolTipManager::AddToolSpan(QWidget* window, QWidget* first, QWidget* last, const std::string& text,
                                 unsigned id)
{
    // Both ends must lie inside the window, because mapTo in PlaceSpan requires an ancestor.
    if (!window || !first || !last || !window->isAncestorOf(first) || !window->isAncestorOf(last))
        return 0;
    // Keeps one span for a window and id; an old one left behind would put its rectangle back on
    // the next move.
    std::erase_if(m_spans,
                  [window, id](const SpanTool& span) { return span.window == window && span.id == id; });
    m_spans.push_back(SpanTool{window, first, last, text, id});
    first->installEventFilter(this);
    last->installEventFilter(this);
    PlaceSpan(m_spans.back());
    return 1;
}

void CToolTipManager::PlaceSpan(const SpanTool& span)
{
    // Once either end is deleted, the rectangle stays as last placed.
    if (!span.first || !span.last)
        return;
    // A first child at (10, 20) and a last one at (100, 20), 50 by 25 in size, give 10, 20, 150,
    // 45. The min and max keep the edges in order if the last child lies left of or above the
    // first.
    const QPoint a = span.first->mapTo(span.window, QPoint(0, 0));
    const QPoint b = span.last->mapTo(span.window, QPoint(span.last->width(), span.last->height()));
    AddToolRect(
        span.window,
        {std::min(a.x(), b.x()), std::min(a.y(), b.y()), std::max(a.x(), b.x()), std::max(a.y(), b.y())},
        span.text, span.id);
}

bool CToolTipManager::RemoveTool(QWidget* control)
{
    if (!control)
        return false;
    m_tools.erase(control);
    control->setToolTip(QString());
    return true;
}

bool CToolTipManager::RemoveToolRect(QWidget* window, unsigned id)
{
    // The span goes first, else the next move of its ends would recreate the rectangle. The
    // window's map entry stays even when empty, so its filter and connection are not set up twice.
    std::erase_if(m_spans,
                  [window, id](const SpanTool& span) { return span.window == window && span.id == id; });
    auto it = m_rectTools.find(window);
    return it != m_rectTools.end() && it->second.erase(id) > 0;
}

std::string CToolTipManager::TipAt(QWidget* window, int x, int y) const
{
    auto it = m_rectTools.find(window);
    // Ids are visited in ascending order, so the lowest one wins where rectangles overlap;
    // eventFilter goes the same way.
    if (it != m_rectTools.end())
        for (const auto& [id, tool] : it->second)
            if (tool.rect.Contains(x, y))
                return tool.text;
    return window ? window->toolTip().toStdString() : std::string();
}

bool CToolTipManager::eventFilter(QObject* watched, QEvent* event)
{
    // PlaceSpan writes to m_rectTools and leaves m_spans alone, so this loop may call it while
    // iterating.
    if (event->type() == QEvent::Move || event->type() == QEvent::Resize)
        for (const SpanTool& span : m_spans)
            if (span.first == watched || span.last == watched)
                PlaceSpan(span);
    if (event->type() == QEvent::ToolTip) {
        auto* w = qobject_cast<QWidget*>(watched);
        auto* help = static_cast<QHelpEvent*>(event);
        auto it = m_rectTools.find(w);
        if (w && it != m_rectTools.end()) {
            for (const auto& [id, tool] : it->second) {
                if (tool.rect.Contains(help->pos().x(), help->pos().y())) {
                    // Passing the rectangle makes Qt hide the tip once the mouse leaves it;
                    // returning true keeps the window's own tip from replacing it.
                    QToolTip::showText(help->globalPos(), QString::fromStdString(FitTipWidth(tool.text)), w,
                                       plat::ToQRect(tool.rect));
                    return true;
                }
            }
        }
    }
    return QObject::eventFilter(watched, event);
}

// ---------------------------------------------------------------- label tips

CLabelTips::CLabelTips(QAbstractItemView* list) : QObject(list), m_list(list), m_viewport(list->viewport())
{
    list->viewport()->installEventFilter(this);
}

CLabelTips* CLabelTips::Enable(QAbstractItemView* list)
{
    // The list becomes the parent and deletes the object. A further call would add a second
    // filter, so enable a list once.
    return list ? new CLabelTips(list) : nullptr;
}

std::string CLabelTips::TipAt(const QAbstractItemView* list, const QPoint& point)
{
    if (!list)
        return std::string();
    const QModelIndex index = list->indexAt(point);
    if (!index.isValid())
        return std::string();
    const QString text = index.data(Qt::DisplayRole).toString();
    if (text.isEmpty())
        return std::string();
    // The item delegate keeps a focus-frame margin plus one pixel on each side of the text.
    const int margin = list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1;
    // With a focus margin of 2 the margin is 3 on each side, so an item 100 wide has room for 94:
    // a text of 94 gets no tip, one of 95 does.
    const int room = list->visualRect(index).width() - 2 * margin;
    QFont font = list->font();
    // An item's own font replaces the list's, or a bold text would be measured too narrow.
    if (const QVariant f = index.data(Qt::FontRole); f.isValid())
        font = f.value<QFont>();
    if (QFontMetrics(font).horizontalAdvance(text) <= room)
        return std::string();
    return text.toStdString();
}

bool CLabelTips::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::ToolTip || watched != m_viewport)
        return QObject::eventFilter(watched, event);
    auto* help = static_cast<QHelpEvent*>(event);
    const std::string tip = TipAt(m_list, help->pos());
    if (tip.empty()) {
        // An item's own tip, if it has one, still shows.
        return QObject::eventFilter(watched, event);
    }
    // A tip that is not empty implies a valid index at this point; the item's rectangle makes the
    // tip vanish when the mouse moves to another item.
    QToolTip::showText(help->globalPos(), QString::fromStdString(tip), m_list->viewport(),
                       m_list->visualRect(m_list->indexAt(help->pos())));
    return true;
}
