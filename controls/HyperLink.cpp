/*
 * A label that opens its address on a left click and paints itself in a link, visited or hover
 * colour. Construction settles text, address, font, size, cursor and tooltip; afterwards enter and
 * leave events flip the hover flag, and the result of a click sets the visited flag. Underline
 * mode 1 keeps the line on, -1 shows it on hover, and other values leave it off.
 */
#include "controls/HyperLink.h"

#include "platform/gui/CanvasPainter.h"
#include "platform/gui/Shell.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>

const uint32_t WM_XHYPERLINK_CLICKED = plat::RegisterWindowMessage("WM_XHYPERLINK_CLICKED");

CXHyperLink::CXHyperLink(const std::string& text, QWidget* parent)
    : QLabel(QString::fromStdString(text), parent)
{
    PreSubclassWindow();
}

CXHyperLink::~CXHyperLink() = default;

void CXHyperLink::PreSubclassWindow()
{
    // Text and address stand in for each other, so a label given only text must have text that
    // works as a link.
    if (m_url.empty())
        m_url = text().toStdString();
    else if (text().isEmpty())
        setText(QString::fromStdString(m_url));
    ApplyFont(m_underline == 1);
    PositionWindow();
    SetLinkCursor(nullptr);
    setToolTip(QString::fromStdString(m_url));
}

void CXHyperLink::SetLinkCursor(const QCursor* cursor)
{
    setCursor(cursor ? *cursor : QCursor(Qt::PointingHandCursor));
}

void CXHyperLink::ApplyFont(bool underlined)
{
    QFont f = font();
    f.setUnderline(underlined);
    setFont(f);
}

void CXHyperLink::PositionWindow()
{
    if (!m_autoSize)
        return;
    QFont f = font();
    // Measured with the underline on whatever the current state, so the size does not depend on
    // hovering.
    f.setUnderline(true);
    const QSize extent = QFontMetrics(f).size(Qt::TextSingleLine, text());
    // Adds back the space that frame and margins take: 60 pixels of text in a label 100 wide with
    // 96 of contents gives 64.
    const QSize size(extent.width() + (width() - contentsRect().width()),
                     extent.height() + (height() - contentsRect().height()));
    QRect g = geometry();
    const Qt::Alignment a = alignment();
    int left = g.left(), top = g.top();
    // Resizes about the aligned edge or centre so the text stays put. A label at left 10 going
    // from 100 to 64 wide moves to 28 if centred, 46 if right-aligned.
    if (a & Qt::AlignHCenter)
        left = g.left() + (g.width() - size.width()) / 2;
    else if (a & Qt::AlignRight)
        left = g.left() + g.width() - size.width();
    if (a & Qt::AlignVCenter)
        top = g.top() + (g.height() - size.height()) / 2;
    setGeometry(left, top, size.width(), size.height());
}

void CXHyperLink::SetColours(COLORREF link, COLORREF visited, COLORREF hover)
{
    m_linkColour = link;
    m_visitedColour = visited;
    // The palette is read once here, so a later palette change does not alter the hover colour.
    if (hover == kNone) {
        const QColor highlight = palette().color(QPalette::Highlight);
        hover = plat::RGB(highlight.red(), highlight.green(), highlight.blue());
    }
    m_hoverColour = hover;
    update();
}

void CXHyperLink::SetURL(const std::string& url)
{
    m_url = url;
    PositionWindow();
    setToolTip(QString::fromStdString(m_url));
}

void CXHyperLink::SetUnderline(int mode)
{
    if (mode != m_underline) {
        ApplyFont(mode == 1);
        update();
    }
    m_underline = mode;
}

void CXHyperLink::SetVisited(bool visited)
{
    m_visited = visited;
    update();
}

void CXHyperLink::SetAutoSize(bool on)
{
    m_autoSize = on;
    PositionWindow();
}

void CXHyperLink::SetBackgroundColour(COLORREF colour)
{
    m_backColour = colour;
    update();
}

CXHyperLink::COLORREF CXHyperLink::CurrentColour() const
{
    return m_hover ? m_hoverColour : (m_visited ? m_visitedColour : m_linkColour);
}

// Results follow the ShellExecute convention, where values above 32 mean success; the second
// argument is ignored.
int CXHyperLink::GotoURL(const std::string& url, int)
{
    if (url.empty())
        return 36;
    // No fallback to a browser command line taken from stored text: only the
    // desktop's own handler for a checked web or mail address is used.
    return plat::OpenLink(url) ? 42 : 2;
}

void CXHyperLink::enterEvent(QEnterEvent* e)
{
    if (!m_hover) {
        m_hover = true;
        if (m_underline == -1)
            ApplyFont(true);
        update();
    }
    QLabel::enterEvent(e);
}

void CXHyperLink::leaveEvent(QEvent* e)
{
    if (m_hover) {
        m_hover = false;
        if (m_underline != 1)
            ApplyFont(false);
        update();
    }
    QLabel::leaveEvent(e);
}

void CXHyperLink::mouseReleaseEvent(QMouseEvent* e)
{
    // Releasing outside the label cancels the click.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) {
        // Hover outranks visited in CurrentColour, so it is cleared to let the visited colour show
        // while the pointer is still here.
        m_hover = false;
        const int result = GotoURL(m_url, 5);
        // A failed attempt also clears an earlier visited mark.
        m_visited = result > 32;
        update();
        if (!m_visited)
            QApplication::beep();
        return;
    }
    QLabel::mouseReleaseEvent(e);
}

// Replaces QLabel's painting entirely, so a frame or pixmap would not appear. Drawing on a single
// line matches the measurement in PositionWindow.
void CXHyperLink::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(),
               m_backColour == kNone ? palette().color(QPalette::Window) : plat::ToQColor(m_backColour));
    p.setPen(plat::ToQColor(CurrentColour()));
    p.setFont(font());
    p.drawText(contentsRect(), static_cast<int>(alignment()) | Qt::TextSingleLine, text());
}
