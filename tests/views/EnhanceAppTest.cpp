// A user opens an image in the running program, opens "Enhance...", moves
// the contrast slider and undoes it; the window follows the active view.
#include "ImageViewFixture.h"
#include "common/TestUtil.h"
#include "documents/TiledImage.h"
#include "documents/TiledTestUtil.h"
#include "processing/EnhancementEngine.h"
#include "processing/gui/EnhanceDlg.h"
#include "processing/gui/ImageToolWindows.h"
#include "processing/gui/KeyDlg.h"
#include "platform/base/Archive.h"
#include "platform/base/Stream.h"
#include "shell/MainFrame.h"
#include "shell/MainMenu.h"
#include "shell/OstrelApp.h"
#include "shell/ShellTestApp.h"
#include "views/ImageDocTemplate.h"
#include "views/ImageView.h"
#include "views/OstrelImageControl.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <gtest/gtest.h>

#include <cstring>

namespace {

// The pixels and colour table of two images alike.
bool Alike(CTiledImage& a, CTiledImage& b)
{
    const plat::Dib x = tiledtest::ReadAll(a), y = tiledtest::ReadAll(b);
    // These checks come first because the loops below take their bounds and row length from x
    // alone and use them to index y as well.
    if (x.GetWidth() != y.GetWidth() || x.GetHeight() != y.GetHeight() || x.GetPaletteSize() != y.GetPaletteSize() ||
        x.GetBitsPerPixel() != y.GetBitsPerPixel())
        return false;
    for (int i = 0; i < x.GetPaletteSize(); ++i)
        if (!(x.GetPalette()[size_t(i)] == y.GetPalette()[size_t(i)]))
            return false;
    for (int row = 0; row < x.GetHeight(); ++row)
        if (std::memcmp(x.GetLine(row), y.GetLine(row), size_t(x.GetBytesPerLine())) != 0)
            return false;
    return true;
}

// Each test gets its own temporary document and its own application object. The tests call
// InitInstance themselves, so SetUp leaves the application without an open document.
class EnhanceAppTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        shelltest::App();
        // Home directory and registry are reset before the application object is built, so
        // settings left by an earlier test cannot reach it.
        setenv("HOME", (testutil::ScratchDir() + "/home").c_str(), 1);
        shelltest::ClearRegistry();
        dir = testutil::MakeTempDir("enh");
        path = ivtest::WriteDocument(dir, 300, 200, 1, 1.0f);
        app = std::make_unique<COstrelApp>();
        app->m_splashDelayMs = 0;
        app->m_updateMimeDatabase = false;
        ASSERT_NE(RegisterImageDocumentTemplate(app->GetDocManager()), nullptr);
    }
    void TearDown() override
    {
        // Also runs when SetUp stopped early, so app may be null. The && stands for an if:
        // documents are closed only when a main frame exists. They close before ExitInstance, and
        // the object goes last.
        if (app) {
            app->GetMainFrame() && app->GetDocManager().CloseAllDocuments(false);
            app->ExitInstance();
            app.reset();
        }
    }
    // The view image as the engine makes it from the view's source with the dialog's record.
    bool ShowsEngineOutput(CImageView* view, const TImageEnhancement& record)
    {
        // The expected image is computed afresh from the source image, not from the one on
        // display, which may already carry an enhancement. The checks here are EXPECT because
        // ASSERT returns without a value and cannot be used in a function returning bool.
        CTiledImage expected(testutil::MakeTempDir("exp"));
        CTiledImage* source = view->GetControl()->GetSourceImage();
        EXPECT_TRUE(expected.Create(source->GetWidth(), source->GetHeight(), 32));
        EXPECT_TRUE(CEnhancementEngine::ApplyToTiledImage(record, source, &expected,
                                                         view->GetDocument()->Definition.PlaneView));
        return Alike(expected, *view->GetControl()->GetTiledImage());
    }

    // Declared before app, so it is destroyed after it and can still record boxes raised while the
    // application closes.
    shelltest::BoxRecorder boxes;
    std::string dir, path;
    std::unique_ptr<COstrelApp> app;
};

TEST_F(EnhanceAppTest, ContrastAppliedAndUndone)
{
    ASSERT_TRUE(app->InitInstance({path}));
    CMainFrame* frame = app->GetMainFrame();
    auto* view = dynamic_cast<CImageView*>(frame->GetActiveView());
    ASSERT_NE(view, nullptr);
    frame->OnCommand(cmd::Enhance);
    CEnhanceDlg* dlg = frame->GetImageTools()->GetEnhanceDlg();
    ASSERT_TRUE(dlg->HasWindow());
    EXPECT_TRUE(dlg->isVisible());
    ASSERT_TRUE(dlg->m_auto->isChecked()); // single-plane images apply at once

    // A copy of the pixels taken before the slider moves; the undo is measured against it at the
    // end.
    const plat::Dib before = tiledtest::ReadAll(*view->GetControl()->GetTiledImage());
    // No event loop runs between this call and the checks, so the new value has to reach the
    // record, the document and the image within setValue itself.
    dlg->m_contrast->setValue(150);
    EXPECT_EQ(view->GetDocument()->Enhancement.Planes[0].Contrast, 150);
    EXPECT_TRUE(view->GetDocument()->IsModified());
    EXPECT_TRUE(ShowsEngineOutput(view, dlg->GetWorkingRecord()));
    EXPECT_TRUE(view->HasStoredView());
    ASSERT_TRUE(dlg->m_undo->isEnabled());

    dlg->m_undo->click(); // the recorder answers Yes
    EXPECT_EQ(view->GetDocument()->Enhancement.Planes[0].Contrast, 0);
    const plat::Dib after = tiledtest::ReadAll(*view->GetControl()->GetTiledImage());
    // The row length below comes from the image after the undo, so the depths must agree before
    // rows are compared.
    ASSERT_EQ(after.GetBitsPerPixel(), before.GetBitsPerPixel());
    for (int y = 0; y < after.GetHeight(); ++y)
        ASSERT_EQ(std::memcmp(after.GetLine(y), before.GetLine(y), size_t(after.GetBytesPerLine())), 0) << y;

    // The last document closing closes the window.
    app->GetDocManager().CloseAllDocuments(false);
    EXPECT_FALSE(dlg->HasWindow());
}

// The palette-key switch shows the key of the active image's palette; the
// key's own close turns the switch off.
TEST_F(EnhanceAppTest, PaletteKeyFollowsTheSwitch)
{
    ASSERT_TRUE(app->InitInstance({path}));
    CMainFrame* frame = app->GetMainFrame();
    auto* view = dynamic_cast<CImageView*>(frame->GetActiveView());
    ASSERT_NE(view, nullptr);
    CFormulaPalette palette;
    palette.SetDefault();
    palette.Name = "Cloud top temperature";
    plat::MemoryStream stream;
    {
        // The archive is closed and gone before the stream's bytes are handed to the document.
        plat::Archive ar(stream, plat::Archive::store);
        palette.Serialize(ar);
        ar.Close();
    }
    view->GetDocument()->FormulaPaletteBytes = stream.data();
    view->GetDocument()->HasFormulaPalette = 1;
    EXPECT_FALSE(CImageToolWindows::CanEnhance(view)); // a palette image is not enhanced

    // A known start for the switch, which the steps below take through 1, 0 (the key's own close),
    // 1 and 0.
    app->m_paletteKeyVisible = 0;
    frame->OnCommand(cmd::PaletteKey);
    EXPECT_EQ(app->m_paletteKeyVisible, 1);
    CKeyDlg* key = frame->GetImageTools()->GetKeyDlg();
    ASSERT_TRUE(key->HasWindow());
    EXPECT_TRUE(key->isVisible());
    // The document was given only the serialized bytes, so this name shows that the key read the
    // palette back from them.
    EXPECT_EQ(key->GetNameText()->text().toStdString(), "Cloud top temperature");
    key->OnCancel();
    EXPECT_EQ(app->m_paletteKeyVisible, 0);
    EXPECT_FALSE(key->HasWindow());
    // This opens the key again only because its close had put the switch back to 0; had it stayed
    // at 1, the command would have turned it off.
    frame->OnCommand(cmd::PaletteKey);
    ASSERT_TRUE(key->HasWindow());
    frame->OnCommand(cmd::PaletteKey);
    EXPECT_FALSE(key->HasWindow());
}

} // namespace
