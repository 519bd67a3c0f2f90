// Another program rewrites the files of an image open in the running
// program: the main frame's timer reloads it once, the view stays where it
// was, and a file that disappears is reported while its window stays open.
#include "ImageViewFixture.h"
#include "common/ChooseInFileDialog.h"
#include "common/MainLoop.h"
#include "common/TestUtil.h"
#include "core/gui/FileDialog.h"
#include "documents/AutoProcessing.h"
#include "documents/ImageDoc.h"
#include "documents/TiledImage.h"
#include "platform/gui/Shell.h"
#include "shell/MainFrame.h"
#include "shell/OstrelApp.h"
#include "shell/ShellTestApp.h"
#include "views/ImageDocTemplate.h"
#include "views/ImageView.h"
#include "views/OstrelImageControl.h"

#include <QApplication>
#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>

namespace {

class DocumentUpdateAppTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        shelltest::App();
        recorder = std::make_unique<shelltest::RecordingView>(&hints);
        setenv("HOME", (testutil::ScratchDir() + "/home").c_str(), 1);
        shelltest::ClearRegistry();
        dir = testutil::MakeTempDir("upd");
        path = ivtest::WriteDocument(dir, 300, 200, 5, 2.0f, 40, 30);
        app = std::make_unique<COstrelApp>();
        app->m_splashDelayMs = 0;
        app->m_updateMimeDatabase = false;
        ASSERT_NE(RegisterImageDocumentTemplate(app->GetDocManager()), nullptr);
    }
    void TearDown() override
    {
        if (doc)
            doc->RemoveView(recorder.get());
        if (app) {
            app->GetMainFrame() && app->GetDocManager().CloseAllDocuments(false);
            app->ExitInstance();
            app.reset();
        }
    }
    // One update interval of the main frame's one-second timer.
    void RunInterval()
    {
        for (int i = 0; i < app->m_updateInterval; ++i)
            app->GetMainFrame()->OnTimer(CMainFrame::kTimerId);
        QCoreApplication::processEvents();
    }
    int Reloads() const
    {
        return int(std::count(hints.begin(), hints.end(), CAutoProcessing::kHintReloaded));
    }
    // Another program writes the files: tiles of the given width go in place of the old ones.
    void RewriteElsewhere(int width)
    {
        const std::string staging = testutil::MakeTempDir("staging");
        ivtest::WriteTiles(staging, "img", width, 200);
        std::string out;
        ASSERT_EQ(testutil::RunCommand("cp '" + staging + "/img.iti' '" + staging + "/img.itd' '" + dir +
                                           "/' && touch '" + path + "'",
                                       &out),
                  0)
            << out;
    }

    shelltest::BoxRecorder boxes;
    std::string dir, path;
    std::unique_ptr<COstrelApp> app;
    std::vector<intptr_t> hints;
    std::unique_ptr<shelltest::RecordingView> recorder;
    CImageDoc* doc = nullptr;
};

TEST_F(DocumentUpdateAppTest, RewrittenFilesReloadOnceAndTheViewKeepsItsPlace)
{
    ASSERT_TRUE(app->InitInstance({path}));
    ASSERT_TRUE(app->m_autoUpdate);
    auto* view = dynamic_cast<CImageView*>(app->GetMainFrame()->GetActiveView());
    ASSERT_NE(view, nullptr);
    doc = view->GetDocument();
    doc->AddView(recorder.get());
    COSTRELImageControl* control = view->GetControl();
    const auto place = control->GetScrollPosition();
    const double magnification = control->GetMagnification();

    // Nothing changed: no reload.
    RunInterval();
    EXPECT_EQ(Reloads(), 0);

    // Two writes close together, then one pass: one reload, with the last write's content.
    RewriteElsewhere(280);
    RewriteElsewhere(260);
    RunInterval();
    EXPECT_EQ(Reloads(), 1);
    EXPECT_EQ(control->GetImageWidth(), 260);
    EXPECT_EQ(control->GetScrollPosition().x, place.x);
    EXPECT_EQ(control->GetScrollPosition().y, place.y);
    EXPECT_EQ(control->GetMagnification(), magnification);
    // The next pass finds nothing new.
    RunInterval();
    EXPECT_EQ(Reloads(), 1);

    // A write within the same second as the last reload is still seen.
    RewriteElsewhere(250);
    RunInterval();
    EXPECT_EQ(Reloads(), 2);
    EXPECT_EQ(control->GetImageWidth(), 250);

    // Opening the open path reloads at once, and the pass does not repeat it.
    RewriteElsewhere(240);
    bool newly = true;
    ASSERT_TRUE(app->OpenDocument(path, false, &newly, nullptr));
    EXPECT_EQ(Reloads(), 3);
    RunInterval();
    EXPECT_EQ(Reloads(), 3);
    EXPECT_TRUE(boxes.boxes.empty());
}

// Another copy saves the document while this one holds unsaved changes: the
// changes stay, the user is told once, and this copy's save writes its own pixels.
TEST_F(DocumentUpdateAppTest, UnsavedChangesAreKeptWhenTheFileChanges)
{
    ASSERT_TRUE(app->InitInstance({path}));
    auto* view = dynamic_cast<CImageView*>(app->GetMainFrame()->GetActiveView());
    ASSERT_NE(view, nullptr);
    doc = view->GetDocument();
    doc->AddView(recorder.get());
    doc->SetModifiedFlag(true);

    RewriteElsewhere(280);
    RunInterval();
    EXPECT_EQ(Reloads(), 0);
    EXPECT_EQ(view->GetControl()->GetImageWidth(), 300);
    EXPECT_TRUE(doc->IsModified());
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_NE(boxes.boxes[0].text.find("\"" + path + "\" was changed on disk"), std::string::npos)
        << boxes.boxes[0].text;
    // Told once per change; opening the open path does not read it again either.
    RunInterval();
    bool newly = true;
    ASSERT_TRUE(app->OpenDocument(path, false, &newly, nullptr));
    EXPECT_EQ(Reloads(), 0);
    EXPECT_EQ(view->GetControl()->GetImageWidth(), 300);
    ASSERT_EQ(boxes.boxes.size(), 2u);
    EXPECT_EQ(boxes.boxes[1].text,
              "\"" + path + "\" is already open with unsaved changes; it was not read again.");

    ASSERT_TRUE(doc->OnSaveDocument(path));
    CTiledImage onDisk(dir);
    ASSERT_TRUE(onDisk.LoadFromFile(dir + "/img.iti"));
    EXPECT_EQ(onDisk.GetWidth(), 300);
    // Saved, the document follows the file again.
    RewriteElsewhere(260);
    RunInterval();
    EXPECT_EQ(Reloads(), 1);
    EXPECT_EQ(view->GetControl()->GetImageWidth(), 260);
    EXPECT_EQ(boxes.boxes.size(), 2u);
}

// A document copied by hand, as a file manager copies it, names the
// original's side files inside. File > Delete of the copy leaves those, an
// open document is not deleted under its window, and a .qim that is no
// document stays with a word why, never silently after the delete question.
TEST_F(DocumentUpdateAppTest, FileDeleteOfAHandCopyLeavesTheOriginalAndOpenDocuments)
{
    const std::string copy = dir + "/copy.qim";
    std::string out;
    ASSERT_EQ(
        testutil::RunCommand(
            "cd '" + dir + "' && cp img.qim copy.qim && cp img.itd copy.itd && cp img.iti copy.iti", &out),
        0)
        << out;
    ASSERT_TRUE(app->InitInstance({path}));
    bool newly = false;
    ASSERT_TRUE(app->OpenDocument(copy, false, &newly, nullptr));
    CMainFrame* frame = app->GetMainFrame();
    auto deleteByMenu = [&](const std::string& chosen) {
        bool sawDialog = false;
        QTimer::singleShot(0, [&] {
            if (auto* dlg = qobject_cast<CBrellinFileDialog*>(QApplication::activeModalWidget())) {
                sawDialog = true;
                testutil::ChooseInFileDialog(dlg, chosen);
                // A file that is gone is not taken: the dialog stays, and is left.
                if (dlg->isVisible())
                    QMetaObject::invokeMethod(dlg, "reject");
            }
        });
        frame->OnCommand(32832);
        EXPECT_TRUE(sawDialog);
    };
    auto filesLeft = [&] {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    auto openDocument = [&](const std::string& file) -> plat::Document* {
        for (const auto& t : app->GetDocManager().GetTemplates())
            for (plat::Document* d : t->GetDocuments())
                if (d->GetPathName() == file)
                    return d;
        return nullptr;
    };
    const std::vector<std::string> all{"copy.itd", "copy.iti", "copy.qim", "img.itd", "img.iti", "img.qim"};

    deleteByMenu(copy);
    EXPECT_TRUE(boxes.Saw("\"" + copy + "\" is open and was not deleted: close it first."));
    ASSERT_EQ(filesLeft(), all);

    plat::Document* copyDoc = openDocument(copy);
    ASSERT_NE(copyDoc, nullptr);
    copyDoc->OnCloseDocument();
    deleteByMenu(copy);
    EXPECT_EQ(filesLeft(),
              (std::vector<std::string>{"copy.itd", "copy.iti", "img.itd", "img.iti", "img.qim"}));
    CImageView* view = CImageView::FindImageView(openDocument(path));
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->GetControl()->HasImage());

    const std::string junk = dir + "/Junk.qim";
    testutil::WriteFileText(junk, "x\n");
    boxes.boxes.clear();
    deleteByMenu(junk);
    ASSERT_EQ(boxes.boxes.size(), 2u);
    EXPECT_EQ(boxes.boxes[1].text,
              "\"" + junk +
                  "\" was not deleted: it cannot be read as a document, so the data files "
                  "that belong to it are not known.");
    EXPECT_TRUE(std::filesystem::exists(junk));
}

TEST_F(DocumentUpdateAppTest, DeletedFileIsReportedAndTheDocumentStaysOpen)
{
    ASSERT_TRUE(app->InitInstance({path}));
    auto* view = dynamic_cast<CImageView*>(app->GetMainFrame()->GetActiveView());
    ASSERT_NE(view, nullptr);
    doc = view->GetDocument();
    doc->AddView(recorder.get());
    ASSERT_EQ(std::remove(path.c_str()), 0);
    RunInterval();
    EXPECT_EQ(app->GetMainFrame()->GetPaneText(0), "The file of an open document is missing: " + path);
    EXPECT_EQ(Reloads(), 0);
    EXPECT_EQ(CImageView::FindImageView(doc), view);
    EXPECT_TRUE(view->GetControl()->HasImage());
    EXPECT_TRUE(boxes.boxes.empty());

    // Reported once; once the file is back it is reloaded.
    RunInterval();
    EXPECT_NE(app->GetMainFrame()->GetPaneText(0), "The file of an open document is missing: " + path);
    ivtest::WriteDocument(dir, 120, 100, 5, 2.0f, 40, 30);
    RunInterval();
    EXPECT_EQ(Reloads(), 1);
    EXPECT_EQ(view->GetControl()->GetImageWidth(), 120);
}

TEST_F(DocumentUpdateAppTest, OwnSaveIsNoChangeAndClosingLeavesTheRegistry)
{
    ASSERT_TRUE(app->InitInstance({path}));
    auto* view = dynamic_cast<CImageView*>(app->GetMainFrame()->GetActiveView());
    ASSERT_NE(view, nullptr);
    doc = view->GetDocument();
    doc->AddView(recorder.get());
    EXPECT_TRUE(app->GetAutoProcessing().IsRegistered(doc));
    ASSERT_TRUE(doc->OnSaveDocument(path));
    RunInterval();
    EXPECT_EQ(Reloads(), 0);

    // With "Auto update" off the timer leaves the documents alone.
    app->m_autoUpdate = 0;
    RewriteElsewhere(200);
    RunInterval();
    EXPECT_EQ(Reloads(), 0);

    doc->RemoveView(recorder.get());
    app->GetDocManager().CloseAllDocuments(false);
    doc = nullptr;
    EXPECT_EQ(app->GetAutoProcessing().GetDocumentCount(), 0u);
}

// With "Play sound when documents updated" on, a pass that reloads plays the
// chosen file through the desktop's player; off, nothing plays. A named file
// that no player can play stays quiet rather than ringing the default sound.
TEST_F(DocumentUpdateAppTest, ReloadPlaysTheChosenSoundOnlyWhenAskedTo)
{
    const std::string bin = testutil::MakeTempDir("player");
    const std::string heard = bin + "/heard";
    auto player =
        std::make_unique<testutil::FakeProgram>("paplay", "printf '%s\\n' \"$1\" >> '" + heard + "'\n");

    ASSERT_TRUE(app->InitInstance({path}));
    auto* view = dynamic_cast<CImageView*>(app->GetMainFrame()->GetActiveView());
    ASSERT_NE(view, nullptr);
    doc = view->GetDocument();
    doc->AddView(recorder.get());

    app->m_playSoundWhenUpdated = 0;
    app->m_updatedSoundFilePath = bin + "/off.wav";
    RewriteElsewhere(280);
    RunInterval();
    EXPECT_EQ(Reloads(), 1);

    app->m_playSoundWhenUpdated = 1;
    app->m_updatedSoundFilePath = bin + "/on.wav";
    RewriteElsewhere(260);
    RunInterval();
    EXPECT_EQ(Reloads(), 2);
    // The player runs on its own; wait for the line it heard (bounded against a hang only).
    EXPECT_TRUE(testutil::ServeEventsUntil([&] {
        const std::string text = testutil::ReadFileText(heard);
        return !text.empty() && text.back() == '\n';
    }));
    EXPECT_EQ(testutil::ReadFileText(heard), bin + "/on.wav\n");

    // No player at all: the named file is not replaced by the default sound.
    player.reset();
    const char* oldPath = std::getenv("PATH");
    const std::string savedPath = oldPath ? oldPath : "";
    setenv("PATH", bin.c_str(), 1);
    EXPECT_EQ(plat::PlaySoundAsync(bin + "/on.wav"), plat::SoundPlayed::none);
    setenv("PATH", savedPath.c_str(), 1);
}

} // namespace
