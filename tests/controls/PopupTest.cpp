/*
 * Tests a pop-up that borrows a widget, and several small controls: a slider, an image list, a
 * hot-tracking button and a tooltip manager. Display makes the content a child of the pop-up,
 * reports to an event sink, and on closing gives the content back to its former parent. Closing
 * and deletion are separate steps: the pop-up counts as closing at once but lives until deferred
 * deletions are processed. The tests therefore hold it through QPointer and send those events
 * themselves. The small controls are checked by their values and by grabbed pictures.
 */
#include "controls/Popup.h"

#include "ControlsTestApp.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <QListWidget>
#include <QPointer>
#include <QStyleFactory>
#include <QStyleOptionSlider>
#include <QToolTip>
#include <QWindow>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Records the calls in order, so a test can compare the whole sequence. A test sets allow and
// keyResult beforehand to choose the answers the pop-up gets.
class Sink : public IPopupCtrlEvent {
public:
    bool allow = true;
    int keyResult = kContinue;
    std::vector<std::string> log;
    bool CanOpen() override { return allow; }
    void Opened() override { log.push_back("opened"); }
    void Closing(bool cancelled) override { log.push_back(cancelled ? "closing cancelled" : "closing"); }
    int KeyDown(unsigned key, unsigned, unsigned) override
    {
        log.push_back("key " + std::to_string(key));
        return keyResult;
    }
    int LeftButtonDown(unsigned, int, int) override { return kContinue; }
    int LeftButtonUp(unsigned, int, int) override { return kContinue; }
    IPopupCtrlEvent* SinkForWindow(QWidget*) override { return nullptr; }
};

class PopupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        guitest::App();
        // A made-up monitor of 1920 by 1080 with a work area 40 pixels shorter makes placement
        // independent of the real screen.
        plat::SetMonitorsForTesting({{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}}});
        owner.show();
        content = new QListWidget(&owner);
        content->resize(200, 150);
        content->hide();
    }
    void TearDown() override
    {
        // Closed pop-ups still waiting for deletion are destroyed here, while the owner, the
        // content and the sink they were given still exist.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        plat::SetMonitorsForTesting({});
    }
    // Members are initialised in the order of declaration and before SetUp runs, so the
    // application must be made here: Qt cannot construct the owner widget without one. The comma
    // expression makes the call and yields true.
    bool m_app = (guitest::App(), true);  // before any widget member
    QWidget owner;
    QListWidget* content = nullptr;
    Sink sink;
};

TEST_F(PopupTest, OpensBelowTheAnchorOrAboveAndRightAlignedNearTheCorner)
{
    EXPECT_EQ(CPopup::PlaceFor({100, 100, 180, 120}, 200, 150), QPoint(100, 120));
    // To the right, 1800 + 200 passes 1920, so the right edges are aligned: 1900 - 200 = 1700.
    // Below, 1020 + 150 passes the work area's 1040, so it opens above: 1000 - 150 = 850.
    EXPECT_EQ(CPopup::PlaceFor({1800, 1000, 1900, 1020}, 200, 150), QPoint(1700, 850));
    // The anchor itself reaches past the screen, where aligning would give 1990 - 200 = 1790, so
    // the pop-up is held at 1920 - 200 = 1720.
    EXPECT_EQ(CPopup::PlaceFor({1800, 1000, 1990, 1020}, 200, 150), QPoint(1720, 850));
}

TEST_F(PopupTest, EscapeClosesCancelledAndHandsTheContentBack)
{
    plat::WinRect anchor{100, 100, 180, 120};
    QPointer<CPopup> p = CPopup::Display(content, &owner, &anchor, &sink);
    ASSERT_TRUE(p);
    EXPECT_EQ(content->parentWidget(), p.data());
    EXPECT_EQ(p->geometry(), QRect(100, 120, 200, 150));
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // The key goes to the content, which has the focus in real use, and the pop-up has to notice
    // it there. The log holds no key entry, so Escape closes without asking the sink.
    QCoreApplication::sendEvent(content, &esc);
    EXPECT_EQ(sink.log, (std::vector<std::string>{"opened", "closing cancelled"}));
    EXPECT_EQ(content->parentWidget(), &owner);
    EXPECT_FALSE(content->isVisible());
    // The content is already back with its owner here; only now is the pop-up itself destroyed.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(p.isNull()) << "the pop-up deletes itself";
}

TEST_F(PopupTest, CloseFromOutsideCancelsAndHandsTheContentBackAndDeletedContentClosesIt)
{
    plat::WinRect anchor{100, 100, 180, 120};
    QPointer<CPopup> p = CPopup::Display(content, &owner, &anchor, &sink);
    ASSERT_TRUE(p);
    // The window manager's close reaches the pop-up as a spontaneous close.
    ASSERT_TRUE(p->windowHandle());
    p->windowHandle()->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(p.isNull());
    // The plain content pointer would dangle if the pop-up had destroyed its child, so this is
    // checked before the widget is used.
    QPointer<QListWidget> alive(content);
    ASSERT_TRUE(alive) << "the borrowed window went with the pop-up";
    EXPECT_EQ(content->parentWidget(), &owner);
    EXPECT_EQ(sink.log, (std::vector<std::string>{"opened", "closing cancelled"}));

    // Its owner deleting the content while shown closes the pop-up without asking the gone sink.
    p = CPopup::Display(content, &owner, &anchor, nullptr);
    ASSERT_TRUE(p);
    // Deleting the content marks the pop-up as closing at once, but the pop-up object remains
    // until the deferred deletion below.
    delete content;
    content = nullptr;
    EXPECT_TRUE(p->IsClosing());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(p.isNull());
}

TEST_F(PopupTest, SinkDecidesOnKeysAndMayRefuseToOpen)
{
    plat::WinRect anchor{100, 100, 180, 120};
    sink.allow = false;
    // A refusal comes before the content is moved, so it still belongs to the owner.
    EXPECT_EQ(CPopup::Display(content, &owner, &anchor, &sink), nullptr);
    EXPECT_EQ(content->parentWidget(), &owner);
    sink.allow = true;
    sink.keyResult = IPopupCtrlEvent::kClose;
    QPointer<CPopup> p = CPopup::Display(content, &owner, &anchor, &sink);
    ASSERT_TRUE(p);
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(content, &enter);
    // Closing on the sink's answer counts as accepted, unlike Escape, which closes as cancelled.
    EXPECT_EQ(sink.log.back(), "closing");
    EXPECT_TRUE(p->IsClosing());

    // Losing activation to another application closes cancelled, focus stays away.
    sink.log.clear();
    // The first pop-up is closed but not yet deleted. The same content can be shown again because
    // closing has already handed it back.
    QPointer<CPopup> q = CPopup::Display(content, &owner, &anchor, &sink);
    ASSERT_TRUE(q);
    q->OnDeactivated(nullptr);
    EXPECT_EQ(sink.log.back(), "closing cancelled");
}

TEST_F(PopupTest, SmallControls)
{
    CSlimlineSliderControl slider;
    slider.setRange(0, 100);
    slider.resize(200, 30);
    slider.SetTickSpacing(10);
    // The ticks at the two ends, 0 and 100, are not part of the list.
    EXPECT_EQ(slider.GetTicks(), (std::vector<int>{10, 20, 30, 40, 50, 60, 70, 80, 90}));
    EXPECT_LT(slider.PositionOf(0), slider.PositionOf(50));
    EXPECT_LT(slider.PositionOf(50), slider.PositionOf(100));

    QImage strip(48, 16, QImage::Format_RGB32);
    strip.fill(Qt::white);
    strip.setPixel(20, 3, qRgb(255, 0, 0));
    CTCImageList list;
    // Images are squares of the strip's height, so 48 by 16 gives three of 16 by 16. The red pixel
    // at x = 20 falls in the second image, at 20 - 16 = 4.
    ASSERT_TRUE(list.Create(strip));
    EXPECT_EQ(list.GetImageSize(), QSize(16, 16));
    EXPECT_EQ(list.GetImageCount(), 3);
    EXPECT_EQ(list.GetImage(1).toImage().pixel(4, 3), qRgb(255, 0, 0));
    EXPECT_EQ(qAlpha(list.GetImage(1).toImage().pixel(0, 0)), 0) << "white is the mask";
    EXPECT_FALSE(list.Create(QImage()));

    CHotTrackButton b(&owner);
    EXPECT_EQ(b.ThemeState(), 1);
    // State 1 is the plain button, 5 a checked one, and 6 a checked one under the pointer.
    b.SetChecked(1);
    EXPECT_EQ(b.ThemeState(), 5);
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QCoreApplication::sendEvent(&b, &enter);
    EXPECT_EQ(b.ThemeState(), 6);

    CToolTipManager tips;
    QWidget orphan;
    // A tool needs a parent widget, which orphan lacks; the button has the owner as its parent.
    EXPECT_EQ(tips.AddTool(&orphan, "x"), 0);
    EXPECT_EQ(tips.AddTool(&b, "Play"), 1);
    EXPECT_EQ(b.toolTip().toStdString(), "Play");
    EXPECT_EQ(tips.AddToolRect(&owner, {10, 10, 50, 30}, "Speed", 7), 1);
    EXPECT_EQ(tips.TipAt(&owner, 20, 20), "Speed");
    EXPECT_EQ(tips.TipAt(&owner, 60, 20), "");
    EXPECT_TRUE(tips.RemoveToolRect(&owner, 7));
    // The second removal answers false because the id is already gone.
    EXPECT_FALSE(tips.RemoveToolRect(&owner, 7));

    // A span runs from one child's top-left to another's bottom-right and follows them.
    QWidget top(&owner), bottom(&owner);
    top.setGeometry(100, 100, 20, 10);
    bottom.setGeometry(90, 130, 20, 10);
    top.show(); // a hidden widget tells of its moves only when it shows
    bottom.show();
    // The span covers x 100 to 110 and y 100 to 140, so 95 lies left of it and 145 below it. After
    // the moves it covers 80 to 110 and 100 to 160, which takes in the point (95, 145).
    EXPECT_EQ(tips.AddToolSpan(&owner, &top, &bottom, "Gain", 9), 1);
    // The end widget is not a child of the owner, so the call is refused, and the span already
    // held under id 9 stays as it was.
    EXPECT_EQ(tips.AddToolSpan(&owner, &top, &orphan, "Gain", 9), 0);
    EXPECT_EQ(tips.TipAt(&owner, 105, 135), "Gain");
    EXPECT_EQ(tips.TipAt(&owner, 95, 135), "");
    EXPECT_EQ(tips.TipAt(&owner, 105, 145), "");
    top.move(80, 100);
    bottom.move(90, 150);
    EXPECT_EQ(tips.TipAt(&owner, 95, 145), "Gain");
    EXPECT_TRUE(tips.RemoveToolRect(&owner, 9));
    bottom.move(90, 160);
    EXPECT_EQ(tips.TipAt(&owner, 95, 145), "") << "a removed span does not come back";

    // A tip is at most 1000 pixels wide: a long text breaks at blanks, every word kept.
    std::string longText;
    for (int i = 0; i < 120; ++i)
        longText += "word" + std::to_string(i) + " ";
    longText += "end";
    EXPECT_EQ(tips.AddTool(&b, longText), 1);
    const QString shown = b.toolTip();
    const QStringList lines = shown.split('\n');
    EXPECT_GT(lines.size(), 1);
    const QFontMetrics metrics(QToolTip::font());
    for (const QString& line : lines)
        EXPECT_LE(metrics.horizontalAdvance(line), CToolTipManager::kMaxTipWidth) << line.toStdString();
    // Each line break takes the place of one blank, so turning breaks back into blanks restores
    // the text. ToolText keeps the unbroken original.
    EXPECT_EQ(QString(shown).replace('\n', ' ').toStdString(), longText);
    EXPECT_EQ(*tips.ToolText(&b), longText);
}

// Themed, the hot-tracking button shows its checked state and the slim slider
// its selection range inside its channel, nothing below it, and shadow-coloured
// ticks; the classic look shows neither (its track bar draws the channel).
TEST_F(PopupTest, ThemedDrawingOfTheSmallControls)
{
    for (const char* styleName : {"Fusion", "Windows"}) {
        SCOPED_TRACE(styleName);
        // A widget does not take ownership of a style set on it. Declared before the widgets, the
        // style is destroyed after them.
        std::unique_ptr<QStyle> style(QStyleFactory::create(styleName));
        ASSERT_NE(style, nullptr);
        const bool themed = std::string(styleName) != "Windows";

        CHotTrackButton button(&owner);
        button.setStyle(style.get());
        button.resize(24, 24);
        const QImage unchecked = button.grab().toImage();
        button.SetChecked(1);
        const QImage checked = button.grab().toImage();
        EXPECT_EQ(checked != unchecked, themed);

        CSlimlineSliderControl slider;
        slider.setStyle(style.get());
        slider.setRange(0, 100);
        slider.setValue(0);
        slider.resize(200, 30);
        // Grabbed before the selection is set, so the two pictures differ only by what the
        // selection draws.
        const QImage plain = slider.grab().toImage();
        slider.SetSelection(40, 60);
        const QImage selected = slider.grab().toImage();
        const QRgb highlight = slider.palette().color(QPalette::Highlight).rgb();
        // The slider's channel is asked from the style with the same range and orientation, so the
        // test needs no fixed coordinates for either look.
        QStyleOptionSlider option;
        option.initFrom(&slider);
        option.orientation = Qt::Horizontal;
        option.minimum = 0;
        option.maximum = 100;
        const QRect channel =
            style->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, &slider);
        const int from = slider.PositionOf(40), to = slider.PositionOf(60);
        // Both looks show the range inside the channel (the classic one as the classic track bar
        // draws its own range).
        EXPECT_EQ(selected.pixel((from + to) / 2, channel.center().y()), highlight);
        // Counts changed pixels beyond the columns from 40 to 60 and the rows of the channel; the
        // edges themselves count as inside.
        int outside = 0;
        for (int y = 0; y < plain.height(); ++y)
            for (int x = 0; x < plain.width(); ++x)
                if (x < from || x > to || y < channel.top() || y > channel.bottom())
                    outside += plain.pixel(x, y) != selected.pixel(x, y);
        EXPECT_EQ(outside, 0) << "nothing changes outside the range's part of the channel, below it neither";
        // The tick at the minimum, drawn from three pixels above the foot.
        const QColor tick = plain.pixelColor(slider.PositionOf(0), slider.height() - 2);
        // The slider is 30 high, so the sampled row 28 is one of the bottom three. No tick spacing
        // was set, so the tick at the minimum is drawn without one.
        EXPECT_EQ(tick.rgb(), slider.palette().color(themed ? QPalette::Dark : QPalette::ButtonText).rgb());
    }
}

} // namespace
