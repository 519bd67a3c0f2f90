// Animation windows in the running program: frames added to animations of any
// kind, the window's own placement rules, the caption settings and synchronised
// playback as the user drives them.
#include "AnimationAppFixture.h"
#include "ImageViewFixture.h"
#include "documents/ImageDoc.h"
#include "fixtures/MovieGenerator.h"
#include "processing/RGBRecipe.h"
#include "shell/MainFrame.h"
#include "shell/ReadoutsBar.h"
#include "views/AnimationCreation.h"
#include "views/ImageView.h"

#include <QApplication>
#include <filesystem>

namespace {

class AnimationWindowAppTest : public AnimationAppTest {};

uint32_t PixelRGB24(const plat::Dib& dib, int x, int y)
{
    const uint8_t* p = dib.GetLine(y) + 3 * x;
    return (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
}

// An animation begun as a 24-bit movie takes new frames at its own depth; an RGB product's
// recipe and displayed plane go into the animation with its frames and replace what
// earlier frames left there.
TEST_F(AnimationWindowAppTest, NewFramesTakeTheMoviesDepthAndTheImagesRecipe)
{
    const std::string imagePath = ivtest::WriteDocument(testutil::MakeTempDir("img"), 120, 80, 5, 1.0f);
    {
        CImageDefinition d;
        ASSERT_TRUE(d.ReadFromFile(imagePath, true));
        auto recipe = std::make_unique<TRGBRecipe>();
        recipe->Planes[0].Formula.SetText("result=pixel(1)");
        recipe->Planes[1].Formula.SetText("result=pixel(2)");
        recipe->Planes[2].Formula.SetText("result=0");
        recipe->InterpretationGuideURL = "https://example.org/dust";
        d.RGBRecipe = std::move(recipe);
        d.PlaneView = 1;
        ASSERT_TRUE(d.WriteToFile(imagePath, true));
    }
    // A movie's frames carry an 18-row strip below the picture: these show 120 x 80 pictures.
    const auto red = fixtures::SolidSample(120, 98, 255, 0, 0, true);
    testutil::WriteFileBytes(dir + "/weather.mov", fixtures::Movie(120, 98, {red, red}, false));
    ASSERT_TRUE(app->InitInstance({imagePath}));
    auto* imageView = dynamic_cast<CImageView*>(app->GetMainFrame()->GetActiveView());
    ASSERT_NE(imageView, nullptr);
    CImageDoc& imageDoc = *imageView->GetDocument();
    ASSERT_TRUE(imageDoc.Definition.RGBRecipe);

    CAnimationCreationDlgSettings settings;
    settings.fileName = dir + "/weather";
    std::string error;
    ASSERT_TRUE(AddAnimationFrame(imageDoc, *imageView, settings, error)) << error;
    EXPECT_FALSE(std::filesystem::exists(dir + "/weather.mov"));
    {
        CAnimationFrameFile file;
        ASSERT_TRUE(file.Open(dir + "/weather.afd", false));
        ASSERT_EQ(file.GetFrameCount(), 3);
        EXPECT_EQ(file.GetBitsPerPixel(), 24);
        CAnimationFrame frame;
        ASSERT_TRUE(frame.CreateFromFormat(file.GetFormat(), 0));
        ASSERT_TRUE(file.ReadFrame(0, frame));
        EXPECT_EQ(PixelRGB24(frame.GetBitmap(), 10, 3), 0xFF0000u);
        // The new frame is the picture as the view shows it (grey x + 2y).
        ASSERT_TRUE(file.ReadFrame(2, frame));
        EXPECT_EQ(PixelRGB24(frame.GetBitmap(), 10, 3), 0x101010u);
        EXPECT_EQ(PixelRGB24(frame.GetBitmap(), 60, 20), 0x646464u);
    }
    CImageDefinition saved;
    ASSERT_TRUE(saved.ReadFromFile(dir + "/weather.qam", false));
    EXPECT_EQ(saved.PlaneView, 1);
    const auto* recipe = dynamic_cast<const TRGBRecipe*>(saved.RGBRecipe.get());
    ASSERT_NE(recipe, nullptr);
    EXPECT_EQ(recipe->InterpretationGuideURL, "https://example.org/dust");
    EXPECT_EQ(recipe->Planes[1].Formula.GetText(), "result=pixel(2)");

    // Opened, the animation explains its colours in the read-outs bar as the image did.
    CAnimView* view = OpenAnimation(dir + "/weather.qam");
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->GetPlayer()->GetFrameCount(), 3);
    EXPECT_TRUE(view->GetAnimDoc()->IsRGBProduct());
    EXPECT_EQ(app->GetMainFrame()->GetReadoutsBar()->GetGuidePath(), "https://example.org/dust");
    app->GetDocManager().CloseAllDocuments(false);

    // A frame of an image that is no RGB product leaves no recipe behind.
    ASSERT_TRUE(app->GetDocManager().OpenDocumentFile(imagePath));
    imageView = dynamic_cast<CImageView*>(app->GetMainFrame()->GetActiveView());
    ASSERT_NE(imageView, nullptr);
    imageView->GetDocument()->Definition.RGBRecipe.reset();
    imageView->GetDocument()->Definition.PlaneView = 3;
    ASSERT_TRUE(AddAnimationFrame(*imageView->GetDocument(), *imageView, settings, error)) << error;
    ASSERT_TRUE(saved.ReadFromFile(dir + "/weather.qam", false));
    EXPECT_EQ(saved.RGBRecipe, nullptr);
    EXPECT_EQ(saved.PlaneView, 3);
    EXPECT_EQ(FrameIds(dir + "/weather.afd").size(), 4u);
}

} // namespace
