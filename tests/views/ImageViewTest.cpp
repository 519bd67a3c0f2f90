// The image view over a saved image document: loading the tile files, the
// view state it restores and writes back, the update hints and saving.
#include "views/ImageView.h"

#include "ImageViewFixture.h"
#include "common/MainLoop.h"
#include "common/TestUtil.h"
#include "controls/ControlsTestApp.h"
#include "documents/ImageDoc.h"
#include "documents/TiledImage.h"
#include "platform/base/Dib.h"
#include "platform/gui/Dialog.h"
#include "views/ImageViewCommands.h"
#include "views/ImageViewOverlays.h"
#include "views/OstrelImageControl.h"

#include <QCoreApplication>
#include <QCursor>
#include <QMdiArea>
#include <QPixmap>
#include <QRect>
#include <filesystem>
#include <gtest/gtest.h>

// Apart from the names of the other test files compiled with this one as a unit.
namespace {
namespace image_view_test {

namespace {

// Stands in for message boxes while it is alive: the text of each box is recorded and answer is
// returned at once, so a test does not wait for a user. Create it before the step that may raise a
// box, and set answer before the step that asks.
struct Boxes {
    Boxes()
    {
        plat::SetMessageBoxHook([this](const std::string& text, const std::string&, unsigned) {
            texts.push_back(text);
            return answer;
        });
    }
    // The hook holds a pointer to this object, so it has to be removed before the object goes
    // away.
    ~Boxes() { plat::SetMessageBoxHook({}); }
    std::vector<std::string> texts;
    int answer = plat::IDYES;
};

// Counts the paints a widget receives.
struct PaintCounter : QObject {
    // The filter needs no removal, because Qt drops a destroyed QObject from the event filters of
    // other objects.
    explicit PaintCounter(QWidget* w) { w->installEventFilter(this); }
    // Returning false passes the event on, so the widget still paints as usual while being
    // counted.
    bool eventFilter(QObject*, QEvent* e) override
    {
        count += e->type() == QEvent::Paint;
        return false;
    }
    int count = 0;
};

using ivtest::WriteDocument;
using ivtest::WriteTiles;

// Builds the smallest frame that can open a document: an MDI frame, a document manager and one
// template, without the whole program. Tests open a file through Open, then work with the returned
// document, with view, and with the image control reached through Control.
class ImageViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        guitest::App();
        dir = testutil::MakeTempDir("iv");
        frame = std::make_unique<plat::MDIFrame>();
        // The frame is given a real size and shown, since scrolling and painting depend on the
        // room the view has.
        frame->resize(900, 700);
        frame->show();
        manager = std::make_unique<plat::DocManager>(frame.get());
        // The template ties .qim files to the two factories, so opening one path creates both the
        // document and its view.
        manager->AddDocTemplate(std::make_unique<plat::DocTemplate>(
            "Image", ".qim", [] { return std::make_unique<CImageDoc>(); }, [] { return new CImageView; }));
    }
    // The documents go first, while their manager and frame still exist. The manager was built on
    // a pointer to the frame, so it is released before the frame.
    void TearDown() override
    {
        manager->CloseAllDocuments(false);
        manager.reset();
        frame.reset();
    }
    // Opens a document and remembers its view. After a failed open view keeps its earlier value,
    // and closing the documents leaves it pointing at a view that is gone, so use it only after a
    // successful Open.
    CImageDoc* Open(const std::string& path)
    {
        auto* doc = dynamic_cast<CImageDoc*>(manager->OpenDocumentFile(path));
        if (doc)
            view = CImageView::FindImageView(doc);
        return doc;
    }
    // Needs a view, so Open must have succeeded first.
    COSTRELImageControl* Control() const { return view->GetControl(); }

    std::string dir;
    std::unique_ptr<plat::MDIFrame> frame;
    std::unique_ptr<plat::DocManager> manager;
    CImageView* view = nullptr;
};

TEST_F(ImageViewTest, OpensTheTileFilesAsSourceAndViewImages)
{
    CImageDoc* doc = Open(WriteDocument(dir, 300, 200, 4, 1.0f));
    ASSERT_NE(doc, nullptr);
    ASSERT_NE(view, nullptr);
    // The cast turns the view into its interface part, so that pointers of the same type are
    // compared.
    EXPECT_EQ(doc->GetImageView(), static_cast<IImageDocumentView*>(view));
    COSTRELImageControl* c = Control();
    EXPECT_TRUE(c->IsReady());
    EXPECT_EQ(c->GetDocument(), doc);
    EXPECT_EQ(c->GetImageWidth(), 300);
    EXPECT_EQ(c->GetImageHeight(), 200);
    EXPECT_EQ(c->GetSourceBitsPerPixel(), 8);
    EXPECT_EQ(c->GetSourceWidth(), 300);
    // The test data holds x + 2y, here 10 + 6 = 16, or 0x10.
    EXPECT_EQ(c->GetSourcePixel(10, 3), 0xFF101010u); // 8-bit data in all three colours
    EXPECT_EQ(c->GetSourcePixel(300, 0), 0xFF000000u); // off the source: opaque black
    EXPECT_EQ(c->GetSourcePixel(-1, 5), 0xFF000000u);
    // A chart keeps its view image as stored: no enhancement is applied.
    EXPECT_EQ(c->GetPixel(5, 9) & 0xFFFFFF, 0x070905u);
    // This depth does not follow the source, which has 8 bits here.
    EXPECT_EQ(doc->Definition.Characteristics.BitsPerPixel, 32);
}

// The range is 1/16 to 16: a stored 0.01 is raised to 0.0625 and 40 is lowered to 16. The document
// has to take on the clamped value too, or it would save a magnification that was not shown.
TEST_F(ImageViewTest, StoredMagnificationIsClampedAndWrittenBack)
{
    const struct {
        float stored;
        double shown;
    } cases[] = {{0.01f, 0.0625}, {40.0f, 16.0}, {2.0f, 2.0}, {0.0625f, 0.0625}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.stored);
        const std::string d = testutil::MakeTempDir("mag");
        CImageDoc* doc = Open(WriteDocument(d, 100, 80, 4, k.stored));
        ASSERT_NE(doc, nullptr);
        EXPECT_DOUBLE_EQ(Control()->GetMagnification(), k.shown);
        EXPECT_FLOAT_EQ(doc->Definition.Magnification, float(k.shown));
        // Closes the document so that the next case gets a new view, which reads the stored value
        // afresh.
        manager->CloseAllDocuments(false);
    }
}

TEST_F(ImageViewTest, MagnificationTexts)
{
    CImageDoc* doc = Open(WriteDocument(dir, 50, 50, 4, 1.0f));
    ASSERT_NE(doc, nullptr);
    const struct {
        float m;
        const char* text;
    } cases[] = {{0.9f, "1:1"}, {1.0f, "1:1"}, {1.6f, "2:1"}, {2.0f, "2:1"},
                 {0.5f, "1:2"}, {0.3f, "1:3"}, {1.0f / 32, "1:32"}};
    for (const auto& k : cases) {
        // Set straight in the document, past the control and its clamping, which is why 1/32 can
        // be tested although the control stops at 1/16.
        doc->Definition.Magnification = k.m;
        EXPECT_EQ(view->GetMagnificationText(), k.text) << k.m;
    }
    EXPECT_EQ(view->GetImageSizeText(), "50 x 50");
}

TEST_F(ImageViewTest, ZoomAndScrollAreWrittenIntoTheDocument)
{
    // The last two arguments are the stored scroll position. The image is larger than the 900 by
    // 700 frame, so there is room to scroll.
    CImageDoc* doc = Open(WriteDocument(dir, 2000, 1500, 4, 1.0f, 150, 90));
    ASSERT_NE(doc, nullptr);
    COSTRELImageControl* c = Control();
    EXPECT_EQ(c->GetScrollPosition().x, 150);
    EXPECT_EQ(c->GetScrollPosition().y, 90);
    c->SetMagnification(2.0, false, false, false);
    EXPECT_FLOAT_EQ(doc->Definition.Magnification, 2.0f);
    c->ScrollTo(400, 300, false, false, false);
    // Compared with the position the control settled on, not with the 400 asked for.
    EXPECT_EQ(doc->Definition.ScrollX, c->GetScrollPosition().x);
    EXPECT_EQ(doc->Definition.ScrollY, 300);

    // The wheel zooms with Control held in the zooming modes, and only scrolls otherwise.
    const QPoint centre = c->mapToGlobal(QPoint(c->width() / 2, c->height() / 2));
    c->SetMode(CImageControl::modePan);
    // One wheel step is 120. The position is given in screen coordinates, hence the mapping of the
    // centre above.
    c->OnMouseWheel(MK_CONTROL, 120, centre.x(), centre.y());
    EXPECT_GT(c->GetMagnification(), 2.0);
    EXPECT_FLOAT_EQ(doc->Definition.Magnification, float(c->GetMagnification()));
    const double zoomed = c->GetMagnification();
    // The same step without Control must leave the magnification exactly as it was.
    c->OnMouseWheel(0, 120, centre.x(), centre.y());
    EXPECT_EQ(c->GetMagnification(), zoomed);
    c->OnMouseWheel(MK_CONTROL, -120, centre.x(), centre.y());
    EXPECT_LT(c->GetMagnification(), zoomed);
    c->SetMode(CImageControl::modePlain);
    const double plain = c->GetMagnification();
    c->OnMouseWheel(MK_CONTROL, 120, centre.x(), centre.y());
    EXPECT_EQ(c->GetMagnification(), plain);
}

TEST_F(ImageViewTest, MiddleClickInMagnifyModeKeepsTheMagnification)
{
    ASSERT_NE(Open(WriteDocument(dir, 400, 300, 4, 4.0f)), nullptr);
    COSTRELImageControl* c = Control();
    c->SetMode(CImageControl::modeMagnify);
    // Press and release fall on the same point with no move between them, so this is a plain click
    // and not a drag.
    c->OnMButtonDown(MK_MBUTTON, 20, 20);
    c->OnMButtonUp(0, 20, 20);
    EXPECT_EQ(c->GetMagnification(), 4.0);
}

TEST_F(ImageViewTest, MissingTileFileIsNamedAndNothingIsShown)
{
    const std::string path = WriteDocument(dir, 64, 64, 4, 1.0f);
    // Only the view image's file is removed. The document file is still there, so Open returns a
    // document and the loss shows in a message and in a control without an image.
    std::filesystem::remove(dir + "/img.iti");
    Boxes boxes;
    CImageDoc* doc = Open(path);
    ASSERT_NE(doc, nullptr);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_NE(boxes.texts[0].find(dir + "/img.iti"), std::string::npos);
    EXPECT_FALSE(Control()->HasImage());

    // A damaged data file: the same, and the view does not crash when asked to reload.
    testutil::WriteFileBytes(dir + "/img.itd", {1, 2, 3, 4, 5});
    boxes.texts.clear();
    // The first message must name the damaged data file, although the view image's file is still
    // missing as well.
    doc->UpdateAllViews(nullptr, CImageView::hintReloaded);
    ASSERT_FALSE(boxes.texts.empty());
    EXPECT_NE(boxes.texts[0].find(dir + "/img.itd"), std::string::npos);
    EXPECT_FALSE(Control()->HasImage());
}

TEST_F(ImageViewTest, ReloadHintReadsTheTileFilesAgain)
{
    CImageDoc* doc = Open(WriteDocument(dir, 120, 90, 4, 1.0f));
    ASSERT_NE(doc, nullptr);
    // Writes smaller tiles under the same names behind the document's back. The control keeps the
    // old 120 by 90 image until the hint arrives, so the new sizes prove that the files were read
    // again.
    WriteTiles(dir, "img", 50, 40);
    doc->UpdateAllViews(nullptr, CImageView::hintReloaded);
    EXPECT_TRUE(Control()->IsReady());
    EXPECT_EQ(Control()->GetImageWidth(), 50);
    EXPECT_EQ(Control()->GetSourceHeight(), 40);
    // Hints the view does not know change nothing.
    doc->UpdateAllViews(nullptr, 99);
    EXPECT_EQ(Control()->GetImageWidth(), 50);
}

// The default series was reloaded: a view drawing no series of its own forgets the feature
// positions it drew and repaints; a view with its own series keeps them and is not repainted.
TEST_F(ImageViewTest, RedrawAllHintEmptiesFeatureCachesOnlyWithoutAnOwnSeries)
{
    CImageDoc* doc = Open(WriteDocument(dir, 120, 90, 4, 1.0f));
    ASSERT_NE(doc, nullptr);
    CImageOverlayState* state = Control()->GetOverlayState();
    ASSERT_NE(state, nullptr);
    view->GetParentFrame()->resize(300, 250);
    PaintCounter paints(Control());
    // The empty name is the case without an own series, where caches are dropped; the named one
    // must keep them. The name is only set in the document, and no series is loaded.
    for (const std::string series : {"", "Storms"}) {
        SCOPED_TRACE(series);
        doc->Definition.SeriesName = series;
        // One made-up entry goes into each of the four caches, so that emptying or keeping can be
        // seen in each of them.
        state->m_featurePoints = {{3, 4}};
        state->m_featurePointIndex = {{0, 0}};
        state->m_featureRingPoints = {{5, 6}};
        state->m_featureRingIndex = {{0, 0}};
        // Delivers paints still pending from the earlier steps before the counter is reset;
        // otherwise they would be counted as caused by the hint.
        QCoreApplication::processEvents();
        paints.count = 0;
        doc->UpdateAllViews(nullptr, CImageView::hintRedrawAll);
        QCoreApplication::processEvents();
        const bool kept = !series.empty();
        EXPECT_EQ(paints.count > 0, !kept);
        EXPECT_EQ(!state->m_featurePoints.empty(), kept);
        EXPECT_EQ(!state->m_featurePointIndex.empty(), kept);
        EXPECT_EQ(!state->m_featureRingPoints.empty(), kept);
        EXPECT_EQ(!state->m_featureRingIndex.empty(), kept);
    }
}

// Type 2 is enhanced when opened, so the view is computed from the 8-bit data and the enhancement
// tables. By the x + 2y pattern the two points hold 0 and 100, so the second must be shown
// brighter.
TEST_F(ImageViewTest, EnhancedImageTypesBuildTheViewFromTheData)
{
    CImageDoc* doc = Open(WriteDocument(dir, 64, 48, 2, 1.0f)); // infra-red
    ASSERT_NE(doc, nullptr);
    EXPECT_TRUE(doc->Enhancement.TablesBuilt);
    // The shown pixel now follows the data value, not the stored view picture.
    const uint32_t a = Control()->GetPixel(0, 0) & 0xFF, b = Control()->GetPixel(60, 20) & 0xFF;
    EXPECT_LT(a, b);
    const uint32_t p = Control()->GetPixel(60, 20);
    // The stored picture has x in its low byte and y in the next, which would give 60 and 20 here.
    // Equal bytes therefore show that it is not the picture in use.
    EXPECT_EQ(p & 0xFF, (p >> 8) & 0xFF); // grey
}

TEST_F(ImageViewTest, SavingWritesTheControlsImagesAsTileFiles)
{
    CImageDoc* doc = Open(WriteDocument(dir, 70, 30, 4, 1.0f));
    ASSERT_NE(doc, nullptr);
    // The copy goes to an empty folder, so the tile files found there can only come from this
    // save. They take their names from the new document.
    const std::string other = testutil::MakeTempDir("saved") + "/copy.qim";
    ASSERT_TRUE(doc->SaveCopy(other)) << doc->GetErrorText();
    CTiledImage data, shown;
    const std::string folder = std::filesystem::path(other).parent_path().string();
    ASSERT_TRUE(data.LoadFromFile(folder + "/copy.itd"));
    ASSERT_TRUE(shown.LoadFromFile(folder + "/copy.iti"));
    EXPECT_EQ(data.GetWidth(), 70);
    // The data pattern gives 9 + 2 x 4 = 17.
    EXPECT_EQ(data.GetPixel8(9, 4), 17);
    // The view picture carries x in the low byte and y in the middle one, here 9 and 4, so swapped
    // axes or colours would be noticed.
    EXPECT_EQ(shown.GetPixelRGB(9, 4) & 0xFFFFFF, 0x070409u);
}

TEST_F(ImageViewTest, PlaneInterfaceWritesTheDocumentAndAsksBeforeDroppingAMask)
{
    CImageDoc* doc = Open(WriteDocument(dir, 40, 40, 5, 1.0f));
    ASSERT_NE(doc, nullptr);
    // Works through the base class, the way code that knows only planes sees the view.
    CPlaneView* planes = view;
    planes->SetDisplayedPlane(1);
    EXPECT_EQ(doc->Definition.PlaneView, 1);
    EXPECT_EQ(planes->GetDisplayedPlane(), 1);
    // The flag is cleared first, because opening or the plane change may already have set it.
    doc->SetModifiedFlag(false);
    planes->SetModifiedFlag();
    EXPECT_TRUE(doc->IsModified());

    Boxes boxes;
    EXPECT_TRUE(planes->ConfirmMaskRemoval("Changing the displayed plane")); // no mask: no question
    EXPECT_TRUE(boxes.texts.empty());
    doc->HasDEMMask = 1;
    // Answering no must return false and leave the mask alone, so that the caller can give up its
    // change.
    boxes.answer = plat::IDNO;
    EXPECT_FALSE(planes->ConfirmMaskRemoval("Changing the displayed plane"));
    EXPECT_EQ(doc->HasDEMMask, 1);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], "Changing the displayed plane will destroy the mask currently applied to the "
                              "image.\n\nAre you sure you want to do this?");
    // Answering yes removes the mask within the call itself and clears ExtraFlag1 along with it.
    boxes.answer = plat::IDYES;
    EXPECT_TRUE(planes->ConfirmMaskRemoval("Changing the displayed plane"));
    EXPECT_FALSE(doc->HasMask());
    EXPECT_EQ(doc->Definition.Characteristics.ExtraFlag1, 0);
}

TEST_F(ImageViewTest, RestoringTheOriginalOfAMaskedImageTakesTheSourceBackToEightBits)
{
    CImageDoc* doc = Open(WriteDocument(dir, 40, 30, 2, 1.0f));
    ASSERT_NE(doc, nullptr);
    COSTRELImageControl* c = Control();
    ASSERT_EQ(c->GetSourceBitsPerPixel(), 8);
    const uint32_t before = c->GetSourcePixel(7, 5);
    doc->Definition.Characteristics.BitsPerPixel = 8;
    // A mask drawn in colour leaves a true-colour source behind.
    ASSERT_TRUE(c->ConvertSourceToTrueColour());
    // Makes sure that the source really is 32 bits deep now, since the check for 8 bits at the end
    // would prove nothing otherwise.
    ASSERT_EQ(c->GetSourceBitsPerPixel(), 32);
    doc->HasDEMMask = 1;
    // The mask makes the command ask first, and the default answer of yes lets it go on.
    Boxes boxes;
    EXPECT_TRUE(view->OnCommand(viewcmd::RestoreOriginal));
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_FALSE(doc->HasMask());
    EXPECT_EQ(c->GetSourceBitsPerPixel(), 8);
    EXPECT_EQ(c->GetSourcePixel(7, 5), before);
    // Looks at the stored byte as well, since GetSourcePixel spreads an 8-bit value over the three
    // colours and could hide a wrong depth.
    EXPECT_EQ(c->GetSourceImage()->GetPixel8(7, 5), before & 0xFF);
}

// Uses a bare control with no document, taking one source picture through creation, conversion,
// resizing, rotation, saving and loading. The steps build on one another, so a changed size or
// pixel early on alters the numbers expected later.
TEST(OstrelImageControl, PictureSourcesAndTheirConversions)
{
    guitest::App();
    QWidget host;
    host.resize(300, 200);
    // The host is the parent and deletes the control, so the test does not.
    auto* c = new COSTRELImageControl(&host);
    c->setGeometry(0, 0, 300, 200);
    const std::string folder = testutil::MakeTempDir("ps");
    ASSERT_TRUE(c->CreateControl(folder, nullptr, nullptr));
    host.show();

    // Filled with the colour at every depth (8 bits: the nearest entry of the grey palette).
    const plat::COLORREF colour = plat::RGB(200, 100, 50);
    // At 8 bits the nearest grey to (200, 100, 50) is their mean, 116.7, so entry 117 or 0x75. The
    // deeper pictures keep the colour, 0xC86432.
    const struct {
        int bpp;
        uint32_t pixel;
    } fills[] = {{8, 0xFF000000u | 0x757575u}, {24, 0xFFC86432u}, {32, 0xFFC86432u}};
    for (const auto& f : fills) {
        ASSERT_TRUE(c->CreateSourcePicture(12, 8, f.bpp, colour)) << f.bpp;
        EXPECT_EQ(c->GetSourceBitsPerPixel(), f.bpp);
        // A picture source and a tiled source exclude each other, so there is no tiled image while
        // a picture is in use.
        EXPECT_EQ(c->GetSourceImage(), nullptr);
        EXPECT_EQ(c->GetSourceRect().right, 12);
        EXPECT_EQ(c->GetSourcePixel(3, 2), f.pixel) << f.bpp;
        EXPECT_EQ(c->GetSourcePixel(12, 0), 0xFF000000u);
    }
    // An empty size is refused, and the picture of the loop before is gone as well.
    EXPECT_FALSE(c->CreateSourcePicture(0, 8, 32, colour));
    EXPECT_EQ(c->GetSourcePicture(), nullptr);

    // 8 bits from the red component, with a grey palette.
    ASSERT_TRUE(c->CreateSourcePicture(12, 8, 32, colour));
    // Red, green and blue differ here, so the 0x0A expected after the conversion shows that red is
    // taken and not an average.
    c->GetSourcePicture()->SetPixel32(1, 1, 0xFF0A0B0Cu);
    ASSERT_TRUE(c->ConvertSourceTo8Bit());
    EXPECT_EQ(c->GetSourceBitsPerPixel(), 8);
    EXPECT_EQ(c->GetSourcePicture()->GetPixel8(3, 2), 200);
    EXPECT_EQ(c->GetSourcePicture()->GetPixel8(1, 1), 0x0A);
    EXPECT_EQ(c->GetSourcePicture()->GetPalette()[77].red, 77);

    // Resizing keeps the depth of an 8-bit picture and follows in the source rectangle.
    ASSERT_TRUE(c->ResizeSource(24, 4, nullptr));
    EXPECT_EQ(c->GetSourceBitsPerPixel(), 8);
    EXPECT_EQ(c->GetSourceRect().right, 24);
    EXPECT_EQ(c->GetSourceRect().bottom, 4);
    // This point lies outside the old 12 by 8 picture, so the value shows that the content was
    // stretched and not just given more room.
    EXPECT_EQ(c->GetSourcePicture()->GetPixel8(20, 3), 200);
    ASSERT_TRUE(c->ConvertSourceToTrueColour());
    EXPECT_EQ(c->GetSourceBitsPerPixel(), 32);
    // The value 200 (0xC8) goes through the grey palette, so the three colours come out equal. The
    // original green and blue were lost in the step to 8 bits.
    EXPECT_EQ(c->GetSourcePixel(20, 3), 0xFFC8C8C8u);

    // The view image becomes a copy of the picture, shown at once though no redraw was asked
    // for: the control had no picture before.
    QCoreApplication::processEvents();
    // Counting starts only after the pending events were delivered, so a paint seen from here on
    // comes from the rebuild.
    PaintCounter paints(c);
    ASSERT_TRUE(c->RebuildViewImage(false, false, nullptr));
    EXPECT_TRUE(testutil::ServeEventsUntil([&] { return paints.count > 0; }));
    EXPECT_EQ(c->GetImageWidth(), 24);
    EXPECT_EQ(c->GetPixel(20, 3) & 0xFFFFFF, 0xC8C8C8u);

    // A quarter turn whatever the kind; a mirror left to right.
    c->GetSourcePicture()->SetPixel32(0, 0, 0xFF010203u);
    // The picture turns from 24 by 4 to 4 by 24, and the marked pixel moves from the top left to
    // the top right corner, which is a clockwise turn.
    ASSERT_TRUE(c->RotateSource(180, nullptr));
    EXPECT_EQ(c->GetSourceRect().right, 4);
    EXPECT_EQ(c->GetSourceRect().bottom, 24);
    EXPECT_EQ(c->GetSourcePixel(3, 0), 0xFF010203u);
    // Mirroring takes x to 3 - x, so the marked pixel returns to the top left, where the loading
    // step below looks for it.
    ASSERT_TRUE(c->FlipSource(true, nullptr));
    EXPECT_EQ(c->GetSourcePixel(0, 0), 0xFF010203u);

    // Saving: always BMP through SaveSourceImage; the encoders by code.
    const std::string bmp = folder + "/source.png";
    // The name ends in .png, yet the file starts with the BMP mark: the extension does not choose
    // the format.
    ASSERT_TRUE(c->SaveSourceImage(bmp, nullptr));
    EXPECT_EQ(testutil::ReadFileText(bmp).substr(0, 2), "BM");
    // Code 2 writes a JPEG, known by its first two bytes. Code 4, tried next, is refused.
    ASSERT_TRUE(c->SaveSourcePicture(folder + "/source.jpg", 2, 90, nullptr));
    EXPECT_EQ(testutil::ReadFileText(folder + "/source.jpg").substr(0, 2), "\xFF\xD8");
    EXPECT_FALSE(c->SaveSourcePicture(folder + "/source.x", 4, 0, nullptr));

    // Loading a picture file; a damaged one leaves no source and says why.
    ASSERT_TRUE(c->LoadSourcePicture(bmp, nullptr));
    // Although it is named .png, the BMP written above loads again with its size and marked pixel
    // intact.
    EXPECT_EQ(c->GetSourceRect().right, 4);
    EXPECT_EQ(c->GetSourcePixel(0, 0), 0xFF010203u);
    testutil::WriteFileText(folder + "/bad.png", "not a picture");
    // The old picture is dropped even though the load fails, so callers cannot count on keeping
    // the previous source.
    EXPECT_FALSE(c->LoadSourcePicture(folder + "/bad.png", nullptr));
    EXPECT_EQ(c->GetSourcePicture(), nullptr);
    EXPECT_FALSE(c->GetLastErrorText().empty());

    // Palettes pass between 8-bit pictures only; a tiled source replaces a picture.
    ASSERT_TRUE(c->CreateSourcePicture(4, 4, 8, colour));
    plat::Dib other(2, 2, 8);
    other.SetPaletteEntry(5, 1, 2, 3);
    EXPECT_TRUE(c->CopySourcePalette(&other));
    EXPECT_EQ(c->GetSourcePicture()->GetPalette()[5].green, 2);
    plat::Dib colourPicture(2, 2, 32);
    // A 32-bit picture has no palette to give, so the copy is refused.
    EXPECT_FALSE(c->CopySourcePalette(&colourPicture));
    ASSERT_TRUE(c->CreateSourceImage(6, 5, 8, 0));
    EXPECT_EQ(c->GetSourcePicture(), nullptr);
    EXPECT_EQ(c->GetSourceBitsPerPixel(), 8);
    // A tiled source fits the size given; the source rectangle follows it.
    ASSERT_TRUE(c->ResizeSource(3, 10, nullptr));
    EXPECT_EQ(c->GetSourceRect().right, 3);
    EXPECT_EQ(c->GetSourceRect().bottom, c->GetSourceImage()->GetHeight());
    // The 6 by 5 source keeps its proportions inside 3 by 10: the width halves, so the height
    // comes to about 2.5. Only a bound is checked, as the exact height depends on rounding.
    EXPECT_LT(c->GetSourceRect().bottom, 5);
    EXPECT_FALSE(c->CopySourceColourTable(nullptr));
}

TEST_F(ImageViewTest, NudgingTheOverlayMovesTheNavigationOffset)
{
    CImageDoc* doc = Open(WriteDocument(dir, 200, 200, 4, 1.0f));
    ASSERT_NE(doc, nullptr);
    COSTRELImageControl* c = Control();
    doc->SetModifiedFlag(false);
    c->SetOverlayOffset(3, -4, false); // not navigated: nothing written back
    EXPECT_EQ(doc->NavigationOffsetX, 0);
    EXPECT_FALSE(doc->IsModified());
    // From here on the document counts as navigated, so a change of the offset is written back to
    // it.
    doc->HasNavigation = 1;
    c->SetMode(COSTRELImageControl::modeNudge);
    EXPECT_EQ(c->GetMode(), COSTRELImageControl::modeNudge);
    // Takes back the 3, -4 from above, so that the drag starts from zero.
    c->SetOverlayOffset(0, 0, false);
    // The drag goes from (10, 10) to (15, 8), which moves the overlay by (5, -2). The document
    // stores the opposite sign, (-5, 2), so the two must not be mixed up.
    const TImagePoint a = c->ImageToClient(10, 10, false, false), b = c->ImageToClient(15, 8, false, false);
    c->OnLButtonDown(MK_LBUTTON, a.x, a.y);
    c->OnMouseMove(MK_LBUTTON, b.x, b.y);
    c->OnLButtonUp(0, b.x, b.y);
    EXPECT_EQ(c->GetOverlayOffset().x, 5);
    EXPECT_EQ(c->GetOverlayOffset().y, -2);
    EXPECT_EQ(doc->NavigationOffsetX, -5);
    EXPECT_EQ(doc->NavigationOffsetY, 2);
    EXPECT_TRUE(doc->IsModified());
}

// Without a document the control still has to work: it starts with its own defaults, builds a view
// image from a tiled source and takes a new magnification without a place to write it.
TEST(OstrelImageControl, UnboundControlWritesNothingBackAndModesOutsideItsOwnFallBack)
{
    guitest::App();
    QWidget host;
    host.resize(300, 200);
    auto* c = new COSTRELImageControl(&host);
    c->setGeometry(0, 0, 300, 200);
    ASSERT_TRUE(c->CreateControl(testutil::MakeTempDir("oc"), nullptr, nullptr));
    host.show();
    EXPECT_DOUBLE_EQ(c->GetLegendSpacing(), 10.0);
    EXPECT_FALSE(c->HasCursorPoint());
    EXPECT_FALSE(c->RebuildViewImage(false, false, nullptr)); // no source
    ASSERT_TRUE(c->CreateSourceImage(30, 20, 8, 0));
    EXPECT_EQ(c->GetSourceRect().right, 30);
    // The same call failed before a source existed; now it makes a view image of the source's
    // size.
    ASSERT_TRUE(c->RebuildViewImage(false, false, nullptr));
    EXPECT_EQ(c->GetImageWidth(), 30);
    EXPECT_EQ(c->GetImageHeight(), 20);
    c->SetMagnification(2.0, false, false, false); // no document: nothing to write
    // Each mode shows its own cursor; the profile and cursor modes share theirs.
    const struct {
        int mode;
        Qt::CursorShape shape;
    } looks[] = {{1000, Qt::OpenHandCursor},
                 {1001, Qt::CrossCursor},
                 {1002, Qt::CrossCursor},
                 {2, Qt::SizeAllCursor},
                 {3, Qt::BitmapCursor}};
    for (const auto& look : looks) {
        SCOPED_TRACE(look.mode);
        EXPECT_TRUE(c->SetMode(look.mode));
        EXPECT_EQ(c->GetMode(), look.mode);
        EXPECT_EQ(c->cursor().shape(), look.shape);
    }
    // The loop ends in mode 3, so this is the cursor of that mode, a drawn picture and not a
    // standard shape.
    const QCursor magnifier = c->cursor();
    EXPECT_FALSE(magnifier.pixmap().isNull());
    // The hot spot must lie within the picture. The size is taken in device-independent pixels,
    // because a pixmap for a high-resolution screen holds more real pixels than that.
    EXPECT_TRUE(QRect(QPoint(0, 0), magnifier.pixmap().deviceIndependentSize().toSize())
                    .contains(magnifier.hotSpot()));
    // An unknown mode is not ignored: the control leaves its present mode for mode 0 and the plain
    // arrow.
    c->SetMode(77);
    EXPECT_EQ(c->GetMode(), 0);
    EXPECT_EQ(c->cursor().shape(), Qt::ArrowCursor);
}

} // namespace

TEST_F(ImageViewTest, ASeriesThatCannotBeLoadedIsNoLongerNamed)
{
    CImageDoc* doc = Open(WriteDocument(dir, 60, 40, 4, 1.0f));
    ASSERT_NE(doc, nullptr);
    // Names a series that does not exist, as a document would after its series was removed.
    doc->Definition.SeriesName = "No such series";
    bool changed = false;
    // The failed read also clears the name in the document. Without that the next read would fail
    // in the same way, whereas the second call below succeeds.
    EXPECT_FALSE(view->ReadSeries(false, &changed));
    EXPECT_EQ(doc->Definition.SeriesName, "");
    // With no series named, reading answers at once.
    EXPECT_TRUE(view->ReadSeries(false, &changed));
}

}  // namespace image_view_test
}  // namespace
