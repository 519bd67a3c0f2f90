// Conversions, flips, rotations, resizing, filters, undo copies and pixel reads.
#include "ViewsFixture.h"

#include "documents/TiledImage.h"
#include "platform/base/PictureProgress.h"
#include "platform/gui/Message.h"

#include <QCoreApplication>
#include <QLabel>

namespace {

// Changes the image inside a control and checks what follows from it: pixels, palette, sizes,
// report messages and undo copies. Most operations are tried on both kinds of image the control
// can hold, an ordinary picture and a tiled image, because the two differ in places such as undo
// copies. The helper types stand in for the control's partners: a progress object that always asks
// to stop, and a filter whose result is easy to predict. Within a test each step starts from the
// image the previous one left.
class OperationsTest : public ImageControlFixture {};

// Cancels from the first time it is asked, so an operation that polls it is stopped as early as it
// can be.
struct Cancelling : plat::IProgressNotification {
    void OnProgress(double) override {}
    bool IsCancelled() override { return true; }
};

// Inverts every colour byte; a one-cell kernel.
struct Invert : ITiledImageFilter {
    // Each byte's result depends on that byte alone, so no neighbouring pixels are needed, not
    // even at the edge of a tile.
    int GetKernelSize() const override { return 1; }
    void ApplyInPlace(plat::Dib& bitmap, plat::IProgressNotification*) override
    {
        for (int y = 0; y < bitmap.GetHeight(); ++y) {
            uint8_t* line = bitmap.GetLine(y);
            // Runs over bytes, not pixels: a 32-bit line of width 30 has 120 of them. In 32-bit
            // pixels the fourth byte is skipped, so 0xFF123456 turns into 0xFFEDCBA9 with its top
            // byte intact. In 8-bit bitmaps the index itself is inverted.
            for (int x = 0; x < bitmap.GetWidth() * bitmap.GetBitsPerPixel() / 8; ++x)
                if (bitmap.GetBitsPerPixel() != 32 || x % 4 != 3)
                    line[x] = uint8_t(255 - line[x]);
        }
    }
};

TEST_F(OperationsTest, RotationsOfPicturesAndTiledImages)
{
    for (bool tiled : {false, true}) {
        SCOPED_TRACE(tiled ? "tiled" : "picture");
        plat::Dib* p = Pattern(300, 200);
        if (tiled) {
            auto* image = new CTiledImage(folder);
            ASSERT_TRUE(image->Create(300, 200, 32));
            for (int y = 0; y < 200; ++y)
                for (int x = 0; x < 300; ++x)
                    image->SetPixelRGB(x, y, p->GetPixel32(x, y));
            image->FlushTileCache(true, false);
            // The tiled copy has taken over the pixels and the control never sees this picture, so
            // it is deleted here. In the other branch the control becomes its owner.
            delete p;
            ASSERT_TRUE(control->SetTiledImage(image, true, true, false, false));
        } else {
            ASSERT_TRUE(control->SetPicture(p, true, true, false, false));
        }
        // Read before anything turns, while the image is 300 wide and 200 high. These two corners
        // are followed through the steps below.
        const uint32_t topLeft = control->GetPixel(0, 0), bottomLeft = control->GetPixel(0, 199);
        // Angles of 45 and 360 are refused, and the image keeps its size.
        EXPECT_FALSE(control->RotateImage(45, nullptr));
        EXPECT_FALSE(control->RotateImage(360, nullptr));
        EXPECT_EQ(control->GetImageWidth(), 300);
        ASSERT_TRUE(control->RotateImage(90, nullptr));
        EXPECT_EQ(control->GetImageRect(), (plat::WinRect{0, 0, 200, 300}));
        EXPECT_EQ(control->GetOverlaySize().x, 200);
        EXPECT_EQ(control->GetOverlaySize().y, 300);
        EXPECT_EQ(control->GetScaledImageRect(), (plat::WinRect{0, 0, 200, 300}));
        // Clockwise: the bottom-left corner comes to the top-left.
        EXPECT_EQ(control->GetPixel(0, 0), bottomLeft);
        EXPECT_EQ(control->GetPixel(199, 0), topLeft);
        // True swaps left and right, bringing the old top-left pixel from (199, 0) back to (0, 0).
        // False then swaps top and bottom and sends it to (0, 299).
        ASSERT_TRUE(control->FlipImage(true, nullptr));
        EXPECT_EQ(control->GetPixel(0, 0), topLeft);
        ASSERT_TRUE(control->FlipImage(false, nullptr));
        EXPECT_EQ(control->GetPixel(0, 299), topLeft);
        EXPECT_TRUE(control->IsRedrawEnabled());

        // A cancelled change is not laid out: the scaled extent stays.
        Cancelling cancel;
        // The call stands before the "or", so it runs for both kinds, but its result counts only
        // for pictures. There it succeeds although cancelled: the picture is already 300 wide
        // while the scaled rectangle still has the 200 from before.
        ASSERT_TRUE(control->RotateImage(270, &cancel) || tiled);
        if (!tiled) {
            EXPECT_EQ(control->GetImageWidth(), 300);
            EXPECT_EQ(control->GetScaledImageRect().Width(), 200);
        }
        control->Clear();
    }
}

TEST_F(OperationsTest, ACancelledFlipPostsNoReports)
{
    QWidget owner;
    struct Count : plat::MessageTarget {
        int n = 0;
        plat::LRESULT WindowProc(uint32_t m, plat::WPARAM, plat::LPARAM) override
        {
            // Adds one for a report message and nothing for others, so unrelated traffic to the
            // window does not disturb the count.
            n += m == CImageControl::kReportMessage;
            return 0;
        }
    } count;
    // From here on the window's messages reach the counter. Both are locals, so the registration
    // has to be taken back before the test ends.
    plat::RegisterWindow(&owner, &count);
    QLabel target;
    control->SetReport(&target, 9, "%d", false);
    control->SetNotifyWindow(&owner);
    ASSERT_TRUE(control->SetPicture(Pattern(40, 30), true, true, false, false));
    // Delivers what is waiting in Qt's queue and then in the window message queue. It must run
    // before each look at the counter, and before the reset, so that messages caused by setting
    // the picture are not counted for the flip.
    auto settle = [] {
        QCoreApplication::processEvents();
        plat::PumpWindowMessages(0);
    };
    settle();
    count.n = 0;
    Cancelling cancel;
    // A cancelled flip also returns true, so the missing message is what tells it from a complete
    // one.
    ASSERT_TRUE(control->FlipImage(true, &cancel));
    settle();
    EXPECT_EQ(count.n, 0);
    ASSERT_TRUE(control->FlipImage(true, nullptr));
    settle();
    // Shows that the counter works at all; without this the zero above would prove little.
    EXPECT_EQ(count.n, 1);
    plat::UnregisterWindow(&owner);
}

TEST_F(OperationsTest, ConversionsAndPixelReads)
{
    auto* p = new plat::Dib(3, 2, 24);
    p->SetPixelColor(1, 1, plat::RGB(30, 20, 10));
    ASSERT_TRUE(control->SetPicture(p, true, true, false, false));
    EXPECT_EQ(control->GetPixel(1, 1), 0xFF1E140Au);
    ASSERT_TRUE(control->ConvertTo8Bit());
    EXPECT_EQ(control->GetBitsPerPixel(), 8);
    // The index 30 equals the red value, here also the largest of the three. A usual brightness
    // weighting of 30, 20 and 10 would give about 22. The palette is a grey ramp, so entry 30 is
    // 0x1E in each colour.
    EXPECT_EQ(control->GetPicture()->GetPixel8(1, 1), 30);
    EXPECT_EQ(control->GetPaletteEntry(30), 0xFF1E1E1Eu);
    // An 8-bit pixel answers its index in the three colour bytes.
    control->GetPicture()->SetPaletteEntry(30, plat::RGB(200, 100, 50));
    EXPECT_EQ(control->GetPixel(1, 1), 0xFF1E1E1Eu);
    // The picture is 3 x 2, so x = 3 and x = -1 lie outside, and such reads answer opaque black.
    EXPECT_EQ(control->GetPixel(3, 0), 0xFF000000u);
    EXPECT_EQ(control->GetPixel(-1, 0), 0xFF000000u);
    // Indexes wrap at 256: 300 - 256 = 44, which is 0x2C.
    EXPECT_EQ(control->GetPaletteEntry(300), control->GetPaletteEntry(44));
    EXPECT_EQ(control->GetPaletteEntry(44), 0xFF2C2C2Cu);
    EXPECT_TRUE(control->ConvertTo8Bit());
    ASSERT_TRUE(control->ConvertToTrueColour(false));
    EXPECT_EQ(control->GetBitsPerPixel(), 32);
    // Going back to true colour does look the index up in the palette, so the pixel takes the
    // colour 200, 100, 50 set above and not the grey that reading it gave.
    EXPECT_EQ(control->GetPixel(1, 1), 0xFFC86432u);
    // Without a palette each entry asked for here answers opaque black.
    EXPECT_EQ(control->GetPaletteEntry(5), 0xFF000000u);

    plat::Dib source(4, 4, 8);
    source.SetPaletteEntry(7, plat::RGB(1, 2, 3));
    EXPECT_TRUE(control->CopyPalette(&source, false)); // a 32-bit picture has no palette to take it
    ASSERT_TRUE(control->CreatePicture(4, 4, 8, 0, true, false, false));
    ASSERT_TRUE(control->CopyPalette(&source, false));
    EXPECT_EQ(control->GetPaletteEntry(7), 0xFF010203u);
    EXPECT_FALSE(control->CopyColourTable(nullptr, false));

    // A tiled image converts itself and takes another's colour table.
    ASSERT_TRUE(control->CreateImage(600, 10, 32, 0, true, false, false));
    control->GetTiledImage()->SetPixelRGB(550, 5, 0xFF102030u);
    ASSERT_TRUE(control->ConvertTo8Bit());
    EXPECT_EQ(control->GetBitsPerPixel(), 8);
    CTiledImage other(folder);
    ASSERT_TRUE(other.Create(8, 8, 8));
    // The bytes are blue, green, red and a reserved one, so the entry reads as 0x070809. The index
    // 300 below wraps to this entry 44.
    const uint8_t entry[4] = {9, 8, 7, 0};
    other.SetPaletteEntry(44, entry);
    ASSERT_TRUE(control->CopyColourTable(&other, false));
    EXPECT_EQ(control->GetPaletteEntry(300) & 0xFFFFFF, 0x070809u);
    ASSERT_TRUE(control->ConvertToTrueColour(false));
    EXPECT_EQ(control->GetBitsPerPixel(), 32);
}

TEST_F(OperationsTest, ResizeFilterAndUndo)
{
    EXPECT_FALSE(control->ResizeImage(10, 10, nullptr)); // no image
    auto* grey = new plat::Dib(10, 10, 8);
    // Two flat halves, 40 on the left and 200 on the right. Entry 200 becomes red so that a
    // palette rebuilt as plain greys would be noticed.
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
            grey->SetPixel8(x, y, uint8_t(x < 5 ? 40 : 200));
    grey->SetPaletteEntry(200, plat::RGB(255, 0, 0));
    ASSERT_TRUE(control->SetPicture(grey, true, true, false, false));
    EXPECT_FALSE(control->ResizeImage(0, 100, nullptr));
    ASSERT_TRUE(control->ResizeImage(20, 5, nullptr));
    EXPECT_EQ(control->GetImageRect(), (plat::WinRect{0, 0, 20, 5}));
    EXPECT_EQ(control->GetOverlaySize().x, 20);
    EXPECT_EQ(control->GetBitsPerPixel(), 8);
    // The picture keeps its palette; flat areas keep their index.
    EXPECT_EQ(control->GetPicture()->GetPixel8(0, 2), 40);
    EXPECT_EQ(control->GetPicture()->GetPixel8(19, 2), 200);
    EXPECT_EQ(control->GetPaletteEntry(200), 0xFFFF0000u);
    // The smaller of 200 / 20 = 10 and 100 / 5 = 20 decides, which gives 200 x 50.
    ASSERT_TRUE(control->ResizeImageToClient()); // 200 x 100 area: 20 x 5 grows ten times
    EXPECT_EQ(control->GetImageWidth(), 200);
    EXPECT_EQ(control->GetImageHeight(), 50);

    Invert invert;
    EXPECT_FALSE(control->ApplyFilter(nullptr, nullptr));
    ASSERT_TRUE(control->SetPicture(Pattern(30, 20), true, true, false, false));
    const uint32_t before = control->GetPixel(7, 9);
    ASSERT_TRUE(control->ApplyFilter(&invert, nullptr));
    // The colour bits are inverted while the top byte stays full, as the filter leaves it alone.
    EXPECT_EQ(control->GetPixel(7, 9), (~before & 0xFFFFFFu) | 0xFF000000u);
    EXPECT_FALSE(control->StoreUndoCopy(nullptr)); // pictures keep no undo copy

    ASSERT_TRUE(control->CreateImage(700, 300, 32, 0, true, false, false));
    control->GetTiledImage()->SetPixelRGB(650, 250, 0xFF123456u);
    ASSERT_TRUE(control->StoreUndoCopy(nullptr));
    EXPECT_TRUE(control->HasUndoCopy());
    ASSERT_TRUE(control->ApplyFilter(&invert, nullptr));
    EXPECT_EQ(control->GetPixel(650, 250), 0xFFEDCBA9u);
    // With these flags the copy outlives the restore. With the opposite pair further down it is
    // used up, and restoring once more fails.
    ASSERT_TRUE(control->RestoreUndoCopy(false, true, nullptr));
    EXPECT_EQ(control->GetPixel(650, 250), 0xFF123456u);
    EXPECT_TRUE(control->HasUndoCopy()); // a fresh copy for restoring again
    ASSERT_TRUE(control->ResizeImage(350, 150, nullptr));
    EXPECT_EQ(control->GetImageWidth(), 350);
    ASSERT_TRUE(control->RestoreUndoCopy(true, false, nullptr));
    // The resize to 350 came after the copy was stored, so restoring brings back the old size as
    // well as the old pixels.
    EXPECT_EQ(control->GetTiledImage()->GetWidth(), 700);
    EXPECT_FALSE(control->HasUndoCopy());
    EXPECT_FALSE(control->RestoreUndoCopy(true, false, nullptr));
    ASSERT_TRUE(control->StoreUndoCopy(nullptr));
    EXPECT_TRUE(control->DiscardUndoCopy());
    EXPECT_FALSE(control->HasUndoCopy());
}

} // namespace
