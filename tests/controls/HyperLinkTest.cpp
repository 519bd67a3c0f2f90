/*
 * Checks a hyperlink label's caption, colours, underline, cursor, geometry and visited state.
 * QDesktopServices is told to hand addresses to a catcher object, so a click is recorded in a list
 * instead of starting a browser. Mouse and hover events are sent synchronously, which lets a test
 * check the link's state on the next line. The handlers are registered for the whole process and
 * must be removed before the catcher goes.
 */
#include "controls/HyperLink.h"

#include "ControlsTestApp.h"

#include <QDesktopServices>
#include <QMouseEvent>
#include <QUrl>
#include <gtest/gtest.h>

namespace {

// The URL handler is called by its slot's name, which needs Q_OBJECT. As the class lives in a
// source file, the generated moc code is included further down, after its definition.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls << url; }
};

// Sends press and release at the same point inside the widget. The release carries no held
// buttons, since Qt reports the state after the event.
void Click(QWidget* w)
{
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), w->mapToGlobal(QPointF(2, 2)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(2, 2), w->mapToGlobal(QPointF(2, 2)),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &press);
    QCoreApplication::sendEvent(w, &release);
}

class HyperLinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        guitest::App();
        // The file scheme is caught too, so a link that did open a file address would show up in
        // the list.
        for (const char* s : {"http", "https", "mailto", "file"})
            QDesktopServices::setUrlHandler(s, &catcher, "open");
    }
    void TearDown() override
    {
        // The registrations outlive the fixture unless removed, and would then refer to a
        // destroyed catcher.
        for (const char* s : {"http", "https", "mailto", "file"})
            QDesktopServices::unsetUrlHandler(s);
    }
    UrlCatcher catcher;
};

TEST_F(HyperLinkTest, EmptyCaptionShowsTheAddressAndAClickVisitsIt)
{
    CXHyperLink link;
    // The address is set before PreSubclassWindow, which has no caption to keep and so finds the
    // address to show as text and tooltip.
    link.SetURL("https://neo.example.org/bluemarble");
    link.PreSubclassWindow();
    EXPECT_EQ(link.text().toStdString(), "https://neo.example.org/bluemarble");
    EXPECT_EQ(link.toolTip().toStdString(), "https://neo.example.org/bluemarble");
    EXPECT_EQ(link.CurrentColour(), 0xEE0000u);
    link.show();
    Click(&link);
    ASSERT_EQ(catcher.urls.size(), 1);
    EXPECT_EQ(catcher.urls[0].toString().toStdString(), "https://neo.example.org/bluemarble");
    EXPECT_TRUE(link.GetVisited());
    // Colours hold red in the lowest byte, so the unvisited 0xEE0000 is a blue, and the visited
    // colour has red 0x55, green 0x1A and blue 0x8B.
    EXPECT_EQ(link.CurrentColour(), 0x8B1A55u);
}

TEST_F(HyperLinkTest, AddressesThatCannotBeOpenedStayUnvisited)
{
    for (const char* bad : {"file:///etc/passwd", "notepad.exe readme.txt", "javascript:alert(1)"}) {
        CXHyperLink link(bad);
        link.show();
        Click(&link);
        EXPECT_FALSE(link.GetVisited()) << bad;
        EXPECT_EQ(link.CurrentColour(), 0xEE0000u);
    }
    EXPECT_TRUE(catcher.urls.isEmpty());
    // An empty address answers 36, which also lies above the bound of 32 used in the next check,
    // so that bound alone does not tell it from an opened address.
    EXPECT_EQ(CXHyperLink::GotoURL("", 5), 36);
    EXPECT_GT(CXHyperLink::GotoURL("mailto:ops@example.org", 5), 32);
}

TEST_F(HyperLinkTest, UnderlineFollowsThePointerInHoverMode)
{
    CXHyperLink link("Data provider");
    link.show();
    EXPECT_FALSE(link.font().underline());
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QCoreApplication::sendEvent(&link, &enter);
    EXPECT_TRUE(link.IsHovering());
    EXPECT_TRUE(link.font().underline());
    EXPECT_EQ(link.CurrentColour(), 0x0000FFu);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&link, &leave);
    EXPECT_FALSE(link.font().underline());
    // A fixed underline no longer depends on the pointer: it appears without an enter event and
    // survives the next leave event.
    link.SetUnderline(1);
    EXPECT_TRUE(link.font().underline());
    QCoreApplication::sendEvent(&link, &leave);
    EXPECT_TRUE(link.font().underline());
    EXPECT_NE(WM_XHYPERLINK_CLICKED, 0u);
}

// Without a hover colour of its own a link hovers in the style's highlight colour.
TEST_F(HyperLinkTest, HoverColourDefaultsToTheHighlightColour)
{
    CXHyperLink link("https://example.org/");
    QPalette colours = link.palette();
    colours.setColor(QPalette::Highlight, QColor(12, 34, 56));
    link.setPalette(colours);
    link.SetColours(0x000001, 0x000002);
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QCoreApplication::sendEvent(&link, &enter);
    ASSERT_TRUE(link.IsHovering());
    // 12, 34 and 56 are 0C, 22 and 38 in hexadecimal, with blue in the highest byte.
    EXPECT_EQ(link.CurrentColour(), 0x38220Cu); // RGB(12, 34, 56)
    // The third argument replaces the palette's highlight while the pointer is still over the
    // link; no new enter event is needed.
    link.SetColours(0x000001, 0x000002, 0x000003);
    EXPECT_EQ(link.CurrentColour(), 0x000003u);
}

TEST_F(HyperLinkTest, RightAlignedLinkKeepsItsRightEdge)
{
    QWidget host;
    auto* link = new CXHyperLink("short", &host);
    link->setAlignment(Qt::AlignRight);
    link->setGeometry(100, 10, 200, 20);
    link->SetAutoSize(true);
    // Read after automatic sizing is switched on, so the check concerns later changes of text and
    // address: the width may change, but only by moving the left edge.
    const int right = link->geometry().right();
    link->setText("a considerably longer text");
    link->SetURL("https://example.org");
    EXPECT_EQ(link->geometry().right(), right);
    EXPECT_GT(link->width(), 50);
}

} // namespace

#include "HyperLinkTest.moc"

TEST_F(HyperLinkTest, LinkCursorCanBeChangedAndFallsBackToTheHand)
{
    CXHyperLink link("www.example.org");
    EXPECT_EQ(link.cursor().shape(), Qt::PointingHandCursor);
    const QCursor cross(Qt::CrossCursor);
    // The cursor is passed by pointer so that null can mean going back to the hand.
    link.SetLinkCursor(&cross);
    EXPECT_EQ(link.cursor().shape(), Qt::CrossCursor);
    link.SetLinkCursor(nullptr);
    EXPECT_EQ(link.cursor().shape(), Qt::PointingHandCursor);
}
