/*
 * Tests the controls that draw themselves with a visual style, with Qt's Fusion style standing for
 * a themed desktop and its Windows style for a classic one. Widgets are rendered into images and
 * compared with what the style draws when called directly, or with palette colours at known pixels
 * in the classic case. The style belongs to the whole application, so a StyleScope puts the
 * previous one back at the end of each test that changes it. Input tests send events straight to
 * the widgets and watch clicks, commands, focus and window state.
 */
#include "controls/ThemedControls.h"

#include "ControlsTestApp.h"
#include "controls/CompassControl.h"
#include "core/gui/SettingsDlg.h"
#include "platform/gui/Message.h"

#include <QDialog>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QMdiArea>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>

namespace {

// A parent window that keeps the WM_COMMAND messages it gets, in order of arrival.
class Owner : public QWidget, public plat::MessageTarget {
public:
    Owner() { plat::RegisterWindow(this, this); }
    ~Owner() override { plat::UnregisterWindow(this); }
    plat::LRESULT WindowProc(uint32_t m, plat::WPARAM w, plat::LPARAM) override
    {
        if (m == plat::WM_COMMAND)
            commands.push_back(static_cast<int>(w));
        return 0;
    }
    std::vector<int> commands;
};

// Sends the event directly, so the widget needs no focus and has handled the key when this
// returns. A key press that the widget ignores still goes on to its parent, as with real input.
void Key(QWidget* w, QEvent::Type type, int key, bool repeat = false)
{
    QKeyEvent e(type, key, Qt::NoModifier, QString(), repeat);
    QCoreApplication::sendEvent(w, &e);
}

// The event always lies at (5, 5) in the widget. The last argument is the set of buttons held
// after the event, so a release has to pass Qt::NoButton.
void Mouse(QWidget* w, QEvent::Type type, Qt::MouseButtons buttons = Qt::LeftButton)
{
    QMouseEvent e(type, QPointF(5, 5), w->mapToGlobal(QPointF(5, 5)), Qt::LeftButton, buttons,
                  Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
}

// Runs a test under one of Qt's built-in styles and gives the previous one back.
class StyleScope {
public:
    // Keeps the name and not the style object, because setStyle deletes the style it replaces. The
    // name is read in the initialiser, before the body changes the style.
    explicit StyleScope(const char* name) : m_previous(QApplication::style()->name())
    {
        QApplication::setStyle(QStyleFactory::create(QString::fromLatin1(name)));
    }
    ~StyleScope() { QApplication::setStyle(QStyleFactory::create(m_previous)); }

private:
    QString m_previous;
};

// Paints the widget into a transparent image without needing it on the screen; pixels that it
// never touches keep alpha 0.
QImage Render(QWidget& w)
{
    QImage image(w.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    w.render(&image);
    return image;
}

TEST(ThemedControlsTest, ThemeQueriesFollowTheStyle)
{
    guitest::App();
    struct Case {
        const char* style;
        bool themed;
    };
    // IsAvailable and IsAppThemed are true under both styles; only IsThemeActive and what depends
    // on it follow the style.
    for (const Case& c : {Case{"Fusion", true}, Case{"Windows", false}}) {
        SCOPED_TRACE(c.style);
        StyleScope scope(c.style);
        QWidget w;
        CXThemeHelper h;
        EXPECT_TRUE(CXThemeHelper::IsAvailable());
        EXPECT_TRUE(h.IsAppThemed());
        EXPECT_EQ(h.IsThemeActive(), c.themed);
        theme::HTHEME edit = h.OpenThemeData(&w, "EDIT");
        EXPECT_EQ(edit != nullptr, c.themed);
        if (edit) {
            EXPECT_TRUE(h.CloseThemeData(edit));
            EXPECT_FALSE(h.CloseThemeData(edit)) << "a handle closes once";
        }
        CThemedControl control;
        EXPECT_EQ(control.OpenTheme(&w, "Button", true), c.themed);
        EXPECT_EQ(control.IsThemed(), c.themed);
        // CloseTheme reports whether there was a theme to close, so a second call returns false
        // under either style.
        EXPECT_EQ(control.CloseTheme(), c.themed);
        EXPECT_FALSE(control.CloseTheme());
        EXPECT_FALSE(control.DrawThemedBorder(nullptr, "EDIT", 6, 4));
        EXPECT_EQ(h.EnableThemeDialogTexture(&w, theme::ETDT_ENABLETAB), 0);

        // The memory DC exists under both styles, and only the bitmap depends on the theme. Code
        // that draws has to ask for HasBitmap.
        CThemedBitmap bmp(&w, "Button", 45, 15);
        EXPECT_TRUE(bmp.HasMemoryDC());
        EXPECT_EQ(bmp.HasBitmap(), c.themed) << "without a theme there is no bitmap";
        // Right and bottom lie outside the rectangle, so this is a box of 13 x 13.
        const theme::Rect r{1, 1, 14, 14};
        EXPECT_EQ(bmp.DrawFrameControl(theme::CBS_CHECKEDNORMAL, &r), c.themed);
        EXPECT_FALSE(bmp.DrawFrameControl(theme::CBS_CHECKEDNORMAL, nullptr));
    }
    StyleScope fusion("Fusion");
    // A widget does not own the style it is given; this one outlives the widgets.
    const std::unique_ptr<QStyle> windows(QStyleFactory::create("Windows"));
    QWidget w, classic;
    classic.setStyle(windows.get());
    CXThemeHelper h;
    // A class list opens its first class the style draws; a window with the
    // classic style of its own opens none.
    for (const char* list : {"Button", "button", "Foo;Button", "Window", "Menu", "Toolbar", "Edit"}) {
        // Unknown names such as Foo are passed over and case does not matter; a list with no known
        // name, as checked below the loop, opens nothing.
        theme::HTHEME t = h.OpenThemeData(&w, list);
        EXPECT_NE(t, nullptr) << list;
        h.CloseThemeData(t);
    }
    EXPECT_EQ(h.OpenThemeData(&w, "Foo;Bar"), nullptr);
    EXPECT_EQ(h.OpenThemeData(&classic, "Button"), nullptr);
    // Without a window there is neither a DC nor a bitmap, whatever the style.
    CThemedBitmap none(nullptr, "Button", 45, 15);
    EXPECT_FALSE(none.HasMemoryDC());
    EXPECT_FALSE(none.HasBitmap());

    // The count covers all living helpers, including those already made in this test, so only its
    // change can be checked.
    const int before = CXThemeHelper::GetInstanceCount();
    {
        CXThemeHelper another;
        EXPECT_EQ(CXThemeHelper::GetInstanceCount(), before + 1);
    }
    EXPECT_EQ(CXThemeHelper::GetInstanceCount(), before);

    CThemedEdit edit;
    // State 1 is the normal border. Read-only and disabled edits share state 4, and the state is
    // worked out anew at each call.
    EXPECT_EQ(edit.BorderState(), 1);
    edit.setReadOnly(true);
    EXPECT_EQ(edit.BorderState(), 4);
    edit.setReadOnly(false);
    edit.setEnabled(false);
    EXPECT_EQ(edit.BorderState(), 4);
}

// Check-box glyphs: with the visual style they are the style's own check
// boxes; once the style is gone the classic flat boxes are drawn instead.
TEST(ThemedControlsTest, CheckBoxGlyphsThemedAndClassic)
{
    guitest::App();
    StyleScope fusion("Fusion");
    QWidget w;
    CThemedBitmap bmp(&w, "Button", 45, 15);
    ASSERT_TRUE(bmp.HasBitmap());
    // The alpha of 0 is part of the check: drawing the glyphs has to make their pixels opaque, as
    // the expected picture below does.
    for (int y = 0; y < 15; ++y)
        for (int x = 0; x < 45; ++x)
            ASSERT_EQ(bmp.GetBitmap().GetPixel32(x, y), 0x00FFFFFFu) << "white and transparent at first";

    struct Glyph {
        int state;
        int left;
        QStyle::State value;
    };
    // Each glyph lies in a cell 15 wide with a margin of one pixel, which puts the left edges at
    // 1, 16 and 31.
    const Glyph glyphs[] = {{theme::CBS_UNCHECKEDNORMAL, 1, QStyle::State_Off},
                            {theme::CBS_CHECKEDNORMAL, 16, QStyle::State_On},
                            {theme::CBS_MIXEDNORMAL, 31, QStyle::State_NoChange}};
    QImage expected(45, 15, QImage::Format_ARGB32);
    expected.fill(0x00FFFFFFu);
    {
        QPainter p(&expected);
        for (const Glyph& g : glyphs) {
            QStyleOptionButton opt;
            opt.initFrom(&w);
            opt.rect = QRect(g.left, 1, 13, 13);
            opt.state = QStyle::State_Enabled | g.value;
            // Keeps the style inside the box of 13 x 13, so that the margins of the expected
            // picture stay white and transparent.
            p.setClipRect(opt.rect);
            w.style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &opt, &p, &w);
        }
    }
    for (const Glyph& g : glyphs) {
        // The same box as QRect(left, 1, 13, 13) above, written with right and bottom outside it.
        const theme::Rect r{g.left, 1, g.left + 13, 14};
        ASSERT_TRUE(bmp.DrawFrameControl(g.state, &r));
    }
    const plat::Dib& themed = bmp.GetBitmap();
    for (int y = 0; y < 15; ++y)
        for (int x = 0; x < 45; ++x)
            ASSERT_EQ(themed.GetPixel32(x, y), expected.pixel(x, y)) << x << "," << y;
    // Collects one glyph's 169 pixels row by row, so that two glyphs can be compared with each
    // other. Without these checks three equal boxes could pass.
    auto glyph = [&](int left) {
        std::vector<uint32_t> pixels;
        for (int y = 1; y < 14; ++y)
            for (int x = left; x < left + 13; ++x)
                pixels.push_back(themed.GetPixel32(x, y));
        return pixels;
    };
    EXPECT_NE(glyph(1), glyph(16)) << "a tick is drawn";
    EXPECT_NE(glyph(16), glyph(31)) << "mixed is not ticked";

    // The style goes away: the same bitmap now gets the classic flat boxes.
    QApplication::setStyle(QStyleFactory::create("Windows"));
    // A bitmap made now is refused, while the one made under Fusion is still there and can be
    // drawn on.
    CThemedBitmap still(&w, "Button", 45, 15);
    EXPECT_FALSE(still.HasBitmap());
    for (const Glyph& g : glyphs) {
        const theme::Rect r{g.left, 1, g.left + 13, 14};
        ASSERT_TRUE(bmp.DrawFrameControl(g.state, &r));
    }
    bmp.RestoreDC();
    const plat::Dib& classic = bmp.GetBitmap();
    const QPalette pal = w.palette();
    auto argb = [](QColor c) { return c.rgba(); };
    for (const Glyph& g : glyphs) {
        SCOPED_TRACE(g.state);
        // The classic box is built in layers: the frame at offsets 0 and 12, a ring at offset 1
        // and the inside from offset 2. The glyph at 16 therefore has its frame in columns 16 and
        // 28 and in rows 1 and 13.
        const int l = g.left;
        EXPECT_EQ(classic.GetPixel32(l, 1), argb(pal.color(QPalette::Shadow))) << "frame";
        EXPECT_EQ(classic.GetPixel32(l + 12, 13), argb(pal.color(QPalette::Shadow))) << "frame";
        EXPECT_EQ(classic.GetPixel32(l + 1, 2), argb(pal.color(QPalette::Base))) << "ring";
        // The mixed state is told from the ticked one by its inside, which has the button colour;
        // its tick is drawn in the text colour like the other.
        const QRgb inside =
            argb(pal.color(g.state == theme::CBS_MIXEDNORMAL ? QPalette::Button : QPalette::Base));
        EXPECT_EQ(classic.GetPixel32(l + 2, 3), inside);
        // The tick's first column runs from row 6 to 8 and its last from 4 to 6.
        const QRgb tick = g.state == theme::CBS_UNCHECKEDNORMAL ? inside : argb(pal.color(QPalette::Text));
        EXPECT_EQ(classic.GetPixel32(l + 3, 6), tick);
        EXPECT_EQ(classic.GetPixel32(l + 3, 8), tick);
        EXPECT_EQ(classic.GetPixel32(l + 9, 4), tick);
        // The pixels just above the tick's first column and just below its last one prove that it
        // is a slanted stroke and not a filled block.
        EXPECT_EQ(classic.GetPixel32(l + 3, 5), inside);
        EXPECT_EQ(classic.GetPixel32(l + 9, 7), inside);
    }
    EXPECT_EQ(classic.GetPixel32(0, 0), 0x00FFFFFFu) << "outside the glyphs nothing changes";
}

// The check images of list controls carry the style's check boxes over the
// bitmap's pictures; without the style they are the bitmap's own.
TEST(ThemedControlsTest, CheckImagesOfListsGetTheStylesCheckBoxes)
{
    guitest::App();
    // Three images of 15 x 14 side by side. The strip is all magenta, the transparent colour,
    // except for one pixel.
    QImage checks(45, 14, QImage::Format_RGB32);
    checks.fill(QColor(255, 0, 255));
    // Column 0 of the first image lies in its margin, where neither style may draw.
    checks.setPixel(0, 13, qRgb(0, 0, 200)); // outside every glyph
    for (const char* style : {"Fusion", "Windows"}) {
        SCOPED_TRACE(style);
        StyleScope scope(style);
        const bool themed = std::string(style) == "Fusion";
        std::vector<QPixmap> images;
        ASSERT_TRUE(CSettingsDlg::CreateCheckImageLists(checks, &images, QImage(), nullptr));
        ASSERT_EQ(images.size(), 3u);
        const QImage clear = images[0].toImage().convertToFormat(QImage::Format_ARGB32);
        const QImage ticked = images[1].toImage().convertToFormat(QImage::Format_ARGB32);
        EXPECT_EQ(clear.pixel(0, 13), qRgb(0, 0, 200)) << "the bitmap's own pixels stay";
        EXPECT_EQ(qAlpha(clear.pixel(14, 0)), 0) << "magenta is transparent";
        // Both counts cover the glyph's box only. Without the style the box holds nothing but
        // magenta, so no pixel is opaque and the two images are alike there; with it the box is
        // opaque and the tick makes them differ.
        int opaque = 0, differing = 0;
        for (int y = 1; y < 14; ++y)
            for (int x = 1; x < 14; ++x) {
                opaque += qAlpha(clear.pixel(x, y)) == 255;
                differing += clear.pixel(x, y) != ticked.pixel(x, y);
            }
        EXPECT_EQ(opaque > 0, themed) << "a check box is drawn only with the style";
        EXPECT_EQ(differing > 0, themed);
    }
}

TEST(ThemedControlsTest, MaskFromCopiesAllButTheTransparentColour)
{
    guitest::App();
    StyleScope fusion("Fusion");
    QWidget w;
    CThemedBitmap bmp(&w, "Button", 3, 2);
    ASSERT_TRUE(bmp.HasBitmap());
    // A source wider and lower than the bitmap; pixels as stored: 0xAARRGGBB.
    plat::Dib source(4, 1, 32);
    // The upper byte is the alpha. Grey has one of 0x12 and sits in column 3, which a bitmap of
    // width 3 cannot take.
    const uint32_t red = 0x00FF0000, blue = 0x000000FF, magenta = 0x00FF00FF, grey = 0x12808080;
    source.SetPixel32(0, 0, red);
    source.SetPixel32(1, 0, blue);
    source.SetPixel32(2, 0, magenta);
    source.SetPixel32(3, 0, grey);
    // Red as a colour value is 0x0000FF: a pixel compare without turning
    // the bytes round would take blue for it.
    ASSERT_TRUE(bmp.MaskFrom(&source, plat::RGB(255, 0, 0)));
    const plat::Dib& out = bmp.GetBitmap();
    // Red is left out, so the first pixel keeps its white with alpha 0. Blue and magenta are
    // copied and made opaque. The second row is beyond the source, which is one row high, and
    // stays as it was.
    const uint32_t want[2][3] = {{0x00FFFFFF, 0xFF0000FF, 0xFFFF00FF}, {0x00FFFFFF, 0x00FFFFFF, 0x00FFFFFF}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(out.GetPixel32(x, y), want[y][x]) << x << "," << y;

    // Magenta as the transparent colour, with the bitmap selected: what was
    // drawn stays and the mask lands on top.
    ASSERT_TRUE(bmp.SelectBitmap());
    ASSERT_TRUE(bmp.MaskFrom(&source, plat::RGB(255, 0, 255)));
    EXPECT_TRUE(bmp.IsSelected());
    // Red is no longer the transparent colour, so this call writes it over the untouched pixel.
    EXPECT_EQ(bmp.GetBitmap().GetPixel32(0, 0), 0xFFFF0000u);
    // A transparent source pixel means that the target is not written, rather than cleared.
    EXPECT_EQ(bmp.GetBitmap().GetPixel32(2, 0), 0xFFFF00FFu) << "kept from before";

    // Only a source of 32 bits a pixel is shown to work; one of 8 bits is refused with false, as
    // is no source at all.
    plat::Dib eightBit(2, 2, 8);
    EXPECT_FALSE(bmp.MaskFrom(&eightBit, 0));
    EXPECT_FALSE(bmp.MaskFrom(nullptr, 0));
}

// A window with a one-pixel border band round a client area of one colour:
// the style's frame is wider, so the band's clip shows.
class Bordered : public QWidget, public CThemedControl {
public:
    Bordered()
    {
        // The margins are what makes the band: DrawThemedBorder draws only between the widget's
        // edge and its contents rectangle.
        setContentsMargins(1, 1, 1, 1);
        resize(40, 20);
    }
    int state = 1;
    // Holds the result of the last paint, since paintEvent itself cannot return one.
    bool drawn = false;

protected:
    void paintEvent(QPaintEvent*) override
    {
        {
            // The inner block ends this painter before the border is drawn. Qt allows only one
            // active painter on a widget, so a second one would fail while this is open.
            QPainter p(this);
            p.fillRect(rect(), Qt::red);
        }
        drawn = DrawThemedBorder(this, "EDIT", theme::EP_EDITBORDER_NOSCROLL, state);
    }
};

TEST(ThemedControlsTest, ThemedBorderIsTheStylesEditFrameRoundTheContents)
{
    guitest::App();
    StyleScope fusion("Fusion");
    // State 1 is the normal edit border and state 3 the focused one, which the expected picture
    // gets through State_HasFocus.
    for (int state : {1, 3}) {
        SCOPED_TRACE(state);
        Bordered w;
        w.state = state;
        // Rendering runs paintEvent, so drawn is valid only after this line.
        const QImage image = Render(w);
        ASSERT_TRUE(w.drawn);
        QImage expected(w.size(), QImage::Format_ARGB32);
        expected.fill(Qt::red);
        {
            QPainter p(&expected);
            QStyleOptionFrame opt;
            opt.initFrom(&w);
            opt.rect = w.rect();
            opt.lineWidth = w.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, &w);
            opt.state = QStyle::State_Enabled | QStyle::State_Sunken |
                        (state == 3 ? QStyle::State_HasFocus : QStyle::State_None);
            w.style()->drawPrimitive(QStyle::PE_FrameLineEdit, &opt, &p, &w);
        }
        // With margins of 1 on a widget of 40 x 20 this is 38 x 18 at (1, 1).
        const QRect client = w.contentsRect();
        int band = 0;
        for (int y = 0; y < w.height(); ++y)
            for (int x = 0; x < w.width(); ++x) {
                if (client.contains(x, y)) {
                    ASSERT_EQ(image.pixel(x, y), QColor(Qt::red).rgba()) << "the client area is left alone";
                } else {
                    ASSERT_EQ(image.pixel(x, y), expected.pixel(x, y)) << x << "," << y;
                    // Counts the band pixels that are no longer red. The comparison alone would
                    // also pass if both pictures had no frame.
                    band += image.pixel(x, y) != QColor(Qt::red).rgba();
                }
            }
        EXPECT_GT(band, 0);
    }
    // A window without a band has no border to draw.
    Bordered plain;
    // Without margins the contents fill the widget, so DrawThemedBorder has nowhere to draw and
    // returns false.
    plain.setContentsMargins(0, 0, 0, 0);
    Render(plain);
    EXPECT_FALSE(plain.drawn);

    // Without the visual style the edit draws its classic sunken edge.
    CThemedEdit edit;
    edit.resize(60, 22);
    const QImage themed = Render(edit);
    // The themed picture has to be taken before this line, because the change reaches existing
    // widgets as well. The StyleScope above still restores the style at the end.
    QApplication::setStyle(QStyleFactory::create("Windows"));
    CThemedEdit classicEdit;
    classicEdit.resize(60, 22);
    const QImage classic = Render(classicEdit);
    const QPalette pal = classicEdit.palette();
    // The sunken edge: dark grey outside and black inside along the top and left.
    EXPECT_EQ(classic.pixel(5, 0), pal.color(QPalette::Dark).rgba());
    // The second row belongs to the inner line of the edge, so the classic border is two pixels
    // thick.
    EXPECT_EQ(classic.pixel(5, 1), pal.color(QPalette::Shadow).rgba());
    EXPECT_EQ(classic.pixel(0, 5), pal.color(QPalette::Dark).rgba());
    EXPECT_NE(themed.pixel(5, 1), classic.pixel(5, 1));
}

// The compass, graph and animation controls draw the edit border of a
// disabled edit in the band round their contents, the classic edge without
// visual styles.
TEST(ThemedControlsTest, CustomControlsDrawTheEditBorderInTheirBand)
{
    guitest::App();
    StyleScope fusion("Fusion");
    CCompassControl compass;
    compass.resize(60, 60);
    // Two pixels leave room for both lines of the classic edge that is checked at the end.
    compass.setContentsMargins(2, 2, 2, 2);
    ASSERT_TRUE(compass.Initialise());
    const QImage themed = Render(compass);
    QImage expected(compass.size(), QImage::Format_ARGB32);
    expected.fill(Qt::transparent);
    {
        QPainter p(&expected);
        QStyleOptionFrame opt;
        opt.initFrom(&compass);
        opt.rect = compass.rect();
        opt.lineWidth = compass.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, &compass);
        // State_Enabled is left out on purpose: the border is that of a disabled edit although the
        // compass itself is enabled.
        opt.state = QStyle::State_Sunken;
        compass.style()->drawPrimitive(QStyle::PE_FrameLineEdit, &opt, &p, &compass);
    }
    const QRect client = compass.contentsRect();
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 60; ++x)
            if (!client.contains(x, y) && qAlpha(expected.pixel(x, y)) == 255) {
                ASSERT_EQ(themed.pixel(x, y), expected.pixel(x, y)) << x << "," << y;
            }

    QApplication::setStyle(QStyleFactory::create("Windows"));
    const QImage classic = Render(compass);
    const QPalette pal = compass.palette();
    EXPECT_EQ(classic.pixel(30, 0), pal.color(QPalette::Dark).rgba());
    EXPECT_EQ(classic.pixel(30, 1), pal.color(QPalette::Shadow).rgba());
    // At the bottom the outer line is light, which together with the dark top makes the edge look
    // sunken.
    EXPECT_EQ(classic.pixel(30, 59), pal.color(QPalette::Light).rgba());
}

TEST(ThemedControlsTest, ToolBarGripperOnTheFaceColour)
{
    guitest::App();
    for (const char* style : {"Fusion", "Windows"}) {
        SCOPED_TRACE(style);
        StyleScope scope(style);
        QMainWindow main;
        auto* bar = new CThemedToolBar("Tools");
        // The main window takes ownership of the bar, so it is not deleted here.
        main.addToolBar(bar);
        bar->addAction("One");
        bar->setMovable(true);
        main.resize(300, 200);
        // The bar gets its final size only once the window is shown, and the gripper's rectangle
        // follows from it.
        main.show();
        const QRect gripper = bar->GripperRect();
        ASSERT_FALSE(gripper.isEmpty());

        QImage image(bar->size(), QImage::Format_ARGB32);
        // Red marks the pixels that DrawGripper does not touch; one of them is checked below.
        image.fill(Qt::red);
        {
            QPainter p(&image);
            bar->DrawGripper(p, gripper);
        }
        QImage expected(bar->size(), QImage::Format_ARGB32);
        // DrawGripper is expected to fill its rectangle with the face colour first and then to
        // draw the style's handle over it.
        expected.fill(bar->palette().color(QPalette::Button));
        {
            QPainter p(&expected);
            QStyleOptionToolBar opt;
            opt.initFrom(bar);
            opt.rect = gripper;
            opt.features = QStyleOptionToolBar::Movable;
            opt.toolBarArea = Qt::TopToolBarArea;
            // A bar at the top is horizontal, and the style picks the handle's direction from this
            // flag.
            opt.state |= QStyle::State_Horizontal;
            bar->style()->drawPrimitive(QStyle::PE_IndicatorToolBarHandle, &opt, &p, bar);
        }
        int handle = 0;
        for (int y = gripper.top(); y <= gripper.bottom(); ++y)
            for (int x = gripper.left(); x <= gripper.right(); ++x) {
                ASSERT_EQ(image.pixel(x, y), expected.pixel(x, y)) << x << "," << y;
                // Counts the pixels that are not plain face colour, to prove that there is a
                // handle in both pictures.
                handle += image.pixel(x, y) != bar->palette().color(QPalette::Button).rgba();
            }
        EXPECT_GT(handle, 0) << "the handle is drawn over the face colour";
        // Two columns to the right of the gripper the red is still there, so the fill keeps to its
        // rectangle.
        EXPECT_EQ(image.pixel(gripper.right() + 2, gripper.top()), QColor(Qt::red).rgba());

        // The whole bar paints its gripper too.
        const QImage whole = Render(*bar);
        for (int y = gripper.top(); y <= gripper.bottom(); ++y)
            for (int x = gripper.left(); x <= gripper.right(); ++x)
                ASSERT_EQ(whole.pixel(x, y), expected.pixel(x, y)) << x << "," << y;
        bar->setMovable(false);
        // A bar that cannot be moved has no gripper, and callers see that from the empty
        // rectangle.
        EXPECT_TRUE(bar->GripperRect().isEmpty());
    }
}

// A child frame of 300 x 200 inside an MDI area. The area owns the frame once it is added; the
// QPointer only watches it and turns null when the frame is deleted, which is how a test sees that
// it was closed.
struct MdiFixture {
    QMdiArea area;
    QPointer<CThemedMDIChildWnd> frame;
    MdiFixture()
    {
        area.resize(500, 400);
        frame = new CThemedMDIChildWnd;
        frame->setWidget(new QWidget);
        frame->setWindowTitle("Picture");
        area.addSubWindow(frame);
        frame->setGeometry(10, 10, 300, 200);
        area.show();
        frame->show();
        // Lets the pending show and layout events run, so that the frame's layout is ready when a
        // test reads it.
        QCoreApplication::processEvents();
    }
    // A press and a release at the same point, which is what a caption button needs to act.
    void Click(const QPoint& at)
    {
        Mouse(frame, QEvent::MouseButtonPress, at);
        Mouse(frame, QEvent::MouseButtonRelease, at, Qt::NoButton);
    }
    // Within this struct it hides the function of the same name above, and takes the position that
    // the caption tests need.
    static void Mouse(QWidget* w, QEvent::Type type, const QPoint& at,
                      Qt::MouseButtons buttons = Qt::LeftButton)
    {
        QMouseEvent e(type, QPointF(at), w->mapToGlobal(QPointF(at)), Qt::LeftButton, buttons,
                      Qt::NoModifier);
        QCoreApplication::sendEvent(w, &e);
    }
};

TEST(ThemedControlsTest, MdiChildDrawsItsOwnCaptionWithTheVisualStyle)
{
    guitest::App();
    StyleScope fusion("Fusion");
    MdiFixture f;
    CThemedMDIChildWnd& frame = *f.frame;
    ASSERT_TRUE(frame.IsThemed());
    const auto& l = frame.GetFrameLayout();
    const QStyle* s = frame.style();
    // The metrics come from the style, so the expected layout is worked out with whatever sizes
    // the style has.
    const int b = s->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth, nullptr, &frame);
    const int bx = s->pixelMetric(QStyle::PM_TitleBarButtonSize, nullptr, &frame);
    const int ix = s->pixelMetric(QStyle::PM_SmallIconSize, nullptr, &frame);
    const QRect client = frame.widget()->geometry();
    // Both corners belong to the rectangle. It starts inside the window's outer line, ends in
    // column 298 of 0 to 299, and leaves four rows between itself and the client area.
    EXPECT_EQ(l.caption, QRect(QPoint(1, 1), QPoint(298, client.top() - 5)));
    // right() is the last column inside, so the button ends directly before the border of width b.
    EXPECT_EQ(l.closeButton.right(), 300 - b - 1);
    EXPECT_EQ(l.closeButton.width(), bx);
    // From the left the order is minimise, maximise, close, with no gap between them.
    EXPECT_EQ(l.maxButton.right() + 1, l.closeButton.left());
    EXPECT_EQ(l.minButton.right() + 1, l.maxButton.left());
    // The icon is centred in the caption's height: a caption of 25 with an icon of 16 puts it 4
    // below the top.
    EXPECT_EQ(l.icon, QRect(b, l.caption.top() + (l.caption.height() - ix) / 2, ix, ix));
    // The title keeps 4 pixels free on both sides, to the icon and to the minimise button.
    EXPECT_EQ(l.text.left(), b + ix + 4);
    EXPECT_EQ(l.text.right() + 1, l.minButton.left() - 4);
    // The band starts in the row after the caption and ends in row 198, inside the outer line in
    // row 199.
    EXPECT_EQ(l.frame, QRect(QPoint(1, l.caption.bottom() + 1), QPoint(298, 198)));

    struct Hit {
        QPoint at;
        int code;
    };
    for (const Hit& h :
         {Hit{l.closeButton.center(), CThemedMDIChildWnd::HTCLOSE},
          Hit{l.maxButton.center(), CThemedMDIChildWnd::HTMAXBUTTON},
          Hit{l.minButton.center(), CThemedMDIChildWnd::HTMINBUTTON},
          Hit{l.icon.center(), CThemedMDIChildWnd::HTSYSMENU},
          Hit{l.text.center(), CThemedMDIChildWnd::HTCAPTION},
          Hit{QPoint(l.text.center().x(), l.captionHit.bottom()), CThemedMDIChildWnd::HTBORDER},
          Hit{client.center(), CThemedMDIChildWnd::HTNOWHERE}})
        EXPECT_EQ(frame.NcHitTest(h.at), h.code) << h.at.x() << "," << h.at.y();

    // The caption is filled with the window colour when active, the face
    // colour when not, and the frame band below it with the face colour.
    const QImage themed = Render(frame);
    // Whether the frame is active depends on the platform's window activation, so the expected
    // colour is picked by asking the frame.
    const QColor fill = frame.palette().color(frame.IsActiveFrame() ? QPalette::Base : QPalette::Button);
    // Near the right end and the top of the title's area, where the short title does not reach.
    EXPECT_EQ(themed.pixel(l.text.right() - 1, l.caption.top() + 1), fill.rgba());
    EXPECT_EQ(themed.pixel(0, 50), frame.palette().color(QPalette::Shadow).rgba()) << "window frame line";
    EXPECT_EQ(themed.pixel(150, 198), frame.palette().color(QPalette::Button).rgba()) << "frame band";

    // Pressing a caption button draws it pressed; releasing over it acts.
    f.Mouse(&frame, QEvent::MouseButtonPress, l.maxButton.center());
    EXPECT_EQ(frame.GetPressedHit(), CThemedMDIChildWnd::HTMAXBUTTON);
    // The release is over another button: it ends the press, but neither button may act.
    f.Mouse(&frame, QEvent::MouseButtonRelease, l.minButton.center(), Qt::NoButton);
    EXPECT_EQ(frame.GetPressedHit(), CThemedMDIChildWnd::HTNOWHERE);
    EXPECT_FALSE(frame.isMaximized()) << "released elsewhere";
    f.Click(l.maxButton.center());
    EXPECT_TRUE(frame.isMaximized());
    // The maximised frame has another layout. It goes back to normal and handles its events before
    // the close button's place is read again.
    frame.showNormal();
    QCoreApplication::processEvents();
    f.Click(frame.GetFrameLayout().closeButton.center());
    // The click only asks for the close, so the frame must still exist here; deleting it inside
    // its own mouse handler would pull it away from under the running code.
    ASSERT_TRUE(f.frame);
    plat::PumpWindowMessages(0);
    // Deferred deletions wait for an event loop, and none is running in the test, so they are sent
    // by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(f.frame) << "the close button closes the frame";
}

TEST(ThemedControlsTest, MdiChildFallsBackToTheStandardFrameWhenStylesGo)
{
    guitest::App();
    StyleScope fusion("Fusion");
    MdiFixture f;
    CThemedMDIChildWnd& frame = *f.frame;
    ASSERT_TRUE(frame.IsThemed());
    const QImage themed = Render(frame);
    // A copy of the place taken while the frame is themed, for use after the style has changed.
    const QRect close = frame.GetFrameLayout().closeButton;

    QApplication::setStyle(QStyleFactory::create("Windows"));
    QCoreApplication::processEvents();
    EXPECT_FALSE(frame.IsThemed());
    const QImage standard = Render(frame);
    // Only the top 20 rows are compared, because the caption is where the two frames must differ.
    EXPECT_NE(standard.copy(0, 0, 300, 20), themed.copy(0, 0, 300, 20));
    // The standard frame handles the caption: no button of ours is pressed.
    f.Mouse(&frame, QEvent::MouseButtonPress, close.center());
    // GetPressedHit reports presses that the frame handles itself, so it stays at HTNOWHERE
    // although the point was the close button.
    EXPECT_EQ(frame.GetPressedHit(), CThemedMDIChildWnd::HTNOWHERE);
    f.Mouse(&frame, QEvent::MouseButtonRelease, close.center(), Qt::NoButton);

    // And comes back with the style.
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    QCoreApplication::processEvents();
    EXPECT_TRUE(frame.IsThemed());

    // An active frame deactivates while it is destroyed.
    f.area.setActiveSubWindow(f.frame);
    delete f.frame.data();
    // The area must have dropped the frame from its list, or it would keep a pointer to a deleted
    // window.
    EXPECT_TRUE(f.area.subWindowList().isEmpty());
}

TEST(ThemedControlsTest, SpaceOrEnterClicksOnceAndHeldKeysDoNotRepeat)
{
    guitest::App();
    Owner owner;
    auto* b = new CThemedButton(&owner);
    b->SetControlId(1234);
    b->resize(60, 24);
    owner.show();
    int clicks = 0;
    QObject::connect(b, &QPushButton::clicked, [&] { ++clicks; });
    for (int key : {int(Qt::Key_Space), int(Qt::Key_Return), int(Qt::Key_Enter)}) {
        clicks = 0;
        Key(b, QEvent::KeyPress, key);
        EXPECT_TRUE(b->IsPressed());
        // Held keys arrive as further presses marked as repeats. They must not count, so that one
        // press and one release make exactly one click.
        Key(b, QEvent::KeyPress, key, true);
        Key(b, QEvent::KeyPress, key, true);
        Key(b, QEvent::KeyRelease, key);
        EXPECT_EQ(clicks, 1) << key;
        EXPECT_FALSE(b->IsPressed());
    }
    // The list is not cleared between the keys, so it holds one command for each. The test pumps
    // no messages before this, so a command reaches the owner while the key is being handled.
    EXPECT_EQ(owner.commands, (std::vector<int>{1234, 1234, 1234}));
}

// A focused themed button keeps every key but Tab: Escape does not close its
// dialog and the arrows stay with the button.
TEST(ThemedControlsTest, FocusedButtonKeepsEveryKeyButTab)
{
    guitest::App();
    // Sees the keys that the button ignores, since Qt passes those on to the parent. They also go
    // to QDialog, so an Escape that got through would really close the dialog.
    struct Dialog : QDialog {
        std::vector<int> keys; // keys that reached the dialog
        void keyPressEvent(QKeyEvent* e) override
        {
            keys.push_back(e->key());
            QDialog::keyPressEvent(e);
        }
    } dialog;
    auto* b = new CThemedButton(&dialog);
    auto* next = new QLineEdit(&dialog);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(b);
    layout->addWidget(next);
    dialog.show();
    dialog.activateWindow();
    b->setFocus();
    // Activation and focus arrive with later events. The wait ends as soon as the button has the
    // focus; the long limit only matters on a slow machine.
    ASSERT_TRUE(QTest::qWaitFor([&] { return b->hasFocus(); }, 120000));
    for (int key : {int(Qt::Key_Escape), int(Qt::Key_Left), int(Qt::Key_Right), int(Qt::Key_Up),
                    int(Qt::Key_Down), int(Qt::Key_F4)}) {
        Key(b, QEvent::KeyPress, key);
        Key(b, QEvent::KeyRelease, key);
        // The list is never cleared, so a single key that got through also fails the checks for
        // the keys after it.
        EXPECT_TRUE(dialog.keys.empty()) << key;
        EXPECT_TRUE(dialog.isVisible()) << key;
        EXPECT_TRUE(b->hasFocus()) << key;
    }
    // Tab follows the order in which the widgets were made, which leads from the button to the
    // line edit.
    QTest::keyClick(b, Qt::Key_Tab);
    EXPECT_TRUE(next->hasFocus()) << "Tab still moves on";
}

TEST(ThemedControlsTest, DoubleClickCountsAsASecondClick)
{
    guitest::App();
    Owner owner;
    auto* b = new CThemedButton(&owner);
    b->resize(60, 24);
    owner.show();
    int clicks = 0;
    QObject::connect(b, &QPushButton::clicked, [&] { ++clicks; });
    // Qt reports two quick clicks as press, release, double click, release. There is no second
    // press, so a button that ignored the double click would count only one click.
    Mouse(b, QEvent::MouseButtonPress);
    Mouse(b, QEvent::MouseButtonRelease, Qt::NoButton);
    Mouse(b, QEvent::MouseButtonDblClick);
    // The double click has to push the button down like a press, so that the release after it
    // completes the second click.
    EXPECT_TRUE(b->isDown());
    Mouse(b, QEvent::MouseButtonRelease, Qt::NoButton);
    EXPECT_FALSE(b->isDown());
    EXPECT_EQ(clicks, 2);
}

} // namespace
