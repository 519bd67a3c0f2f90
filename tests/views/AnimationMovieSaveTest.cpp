// An animation whose frames were read from a QuickTime movie, saved through the File menu.
#include "AnimationAppFixture.h"
#include "ImageViewFixture.h"
#include "common/ChooseInFileDialog.h"
#include "common/TestUtil.h"
#include "controls/AnimationControl.h"
#include "core/gui/FileDialog.h"
#include "documents/AnimationFrameFile.h"
#include "documents/ImageDefinition.h"
#include "fixtures/MovieGenerator.h"
#include "shell/MainFrame.h"
#include "shell/MainMenu.h"
#include "shell/OstrelApp.h"
#include "views/AnimDoc.h"
#include "views/AnimView.h"
#include "views/AnimationCreationDlg.h"
#include "views/ImageView.h"
#include "views/ImageViewCommands.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <string>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace {

// Every frame of the file, read by the program's reader, as 0xRRGGBB pixels.
std::vector<std::vector<uint32_t>> SavedPicturesHere(const std::string& path, std::string& error)
{
    std::vector<std::vector<uint32_t>> pictures;
    CAnimationFrameFile file;
    if (!file.Open(path, false)) {
        error = file.GetError();
        return pictures;
    }
    CAnimationFrame frame;
    if (!frame.CreateFromFormat(file.GetFormat(), 0))
        return pictures;
    for (int i = 0; i < file.GetFrameCount(); ++i) {
        if (!file.ReadFrame(i, frame)) {
            error = "frame " + std::to_string(i) + " could not be read";
            return pictures;
        }
        std::vector<uint32_t> picture;
        const plat::Dib& dib = frame.GetBitmap();
        for (int y = 0; y < dib.GetHeight(); ++y)
            for (int x = 0; x < dib.GetWidth(); ++x) {
                const uint8_t* p = dib.GetLine(y) + 3 * x;
                picture.push_back((uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0]);
            }
        pictures.push_back(std::move(picture));
    }
    return pictures;
}

// A movie of noise pictures, each a key sample, and the pictures.
std::vector<uint8_t> NoiseMovie(int width, int height, int frames, uint32_t seed,
                                std::vector<std::vector<uint32_t>>& pictures)
{
    std::mt19937 gen{seed};
    std::vector<std::vector<uint8_t>> samples;
    pictures.assign(size_t(frames), std::vector<uint32_t>(size_t(width) * height));
    for (std::vector<uint32_t>& picture : pictures) {
        for (uint32_t& c : picture)
            c = gen() & 0xFFFFFF;
        samples.push_back(fixtures::PictureSample(width, height, picture, true));
    }
    return fixtures::Movie(width, height, samples, false);
}

std::string Texts(const shelltest::BoxRecorder& boxes)
{
    std::string texts;
    for (const auto& box : boxes.boxes)
        texts += box.text + "\n";
    return texts;
}

bool Asked(const shelltest::BoxRecorder& boxes)
{
    for (const auto& box : boxes.boxes)
        if (box.text.find("has been changed outside Zelk") != std::string::npos)
            return true;
    return false;
}

// Read by a thread of the test's own: the window's is watched.
std::vector<std::vector<uint32_t>> SavedPictures(const std::string& path, std::string& error)
{
    std::vector<std::vector<uint32_t>> pictures;
    testutil::OffTheWindowThread([&] { pictures = SavedPicturesHere(path, error); });
    return pictures;
}

} // namespace

// A still picture of noise repeated by nine 7-byte samples, as ffmpeg writes a still: the movie is
// replaced by the saved frames only once they have been read back, and a save whose frames do not
// read back fails with the reader's reason and leaves the movie. Save As removes no movie the
// animation was not read from, whatever its name.
TEST_F(AnimationAppTest, AMoviesSavedFramesReplaceItOnlyOnceTheyReadBack)
{
    constexpr int kWidth = 64, kHeight = 48, kFrames = 10;
    std::mt19937 gen{1351};
    std::vector<uint32_t> noise(size_t(kWidth) * kHeight);
    for (uint32_t& c : noise)
        c = gen() & 0xFFFFFF;
    std::vector<std::vector<uint8_t>> samples = {fixtures::PictureSample(kWidth, kHeight, noise, true)};
    samples.resize(kFrames, {0, 0, 0, 7, 0, 0, 0});
    const std::vector<uint8_t> movie = fixtures::Movie(kWidth, kHeight, samples, false);
    testutil::WriteFileBytes(dir + "/x.mov", movie);
    const std::vector<uint8_t> victim = {'m', 'i', 'n', 'e'};
    testutil::WriteFileBytes(dir + "/victim.mov", victim);
    CImageDefinition definition;
    definition.FrameDataFile = "x.mov";
    ASSERT_TRUE(definition.WriteToFile(dir + "/x.qam", false));

    ASSERT_TRUE(app->InitInstance({}));
    CMainFrame* frame = app->GetMainFrame();
    CAnimView* view = OpenAnimation(dir + "/x.qam");
    ASSERT_NE(view, nullptr);
    CAnimDoc* doc = view->GetAnimDoc();
    ASSERT_EQ(view->GetPlayer()->GetFrameCount(), kFrames);
    frame->UpdateCommandStates();
    ASSERT_NE(MenuCommand(frame, cmd::FileSave), nullptr);
    ASSERT_TRUE(MenuCommand(frame, cmd::FileSave)->isEnabled());

    // Frames that do not read back replace nothing.
    CAnimationControl::SetSavedHookForTests(
        [](const std::string& written) { ASSERT_EQ(::truncate(written.c_str(), 100), 0); });
    boxes.boxes.clear();
    MenuCommand(frame, cmd::FileSave)->trigger();
    CAnimationControl::SetSavedHookForTests(nullptr);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_NE(boxes.boxes[0].text.find("could not be read back"), std::string::npos) << boxes.boxes[0].text;
    EXPECT_EQ(testutil::ReadFileBytes(dir + "/x.mov"), movie);
    EXPECT_FALSE(std::filesystem::exists(dir + "/x.afd"));
    EXPECT_TRUE(doc->IsModified());

    boxes.boxes.clear();
    MenuCommand(frame, cmd::FileSave)->trigger();
    EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes.front().text;
    EXPECT_FALSE(doc->IsModified());
    std::string error;
    EXPECT_EQ(SavedPictures(dir + "/x.afd", error), std::vector<std::vector<uint32_t>>(kFrames, noise))
        << error;
    EXPECT_FALSE(std::filesystem::exists(dir + "/x.mov"));

    // Save As beside a movie of the user's of the new name: the movie stays.
    bool sawDialog = false;
    QTimer::singleShot(0, [&] {
        auto* dlg = qobject_cast<CBrellinFileDialog*>(QApplication::activeModalWidget());
        if (!dlg)
            return;
        sawDialog = true;
        testutil::ChooseInFileDialog(dlg, dir + "/victim.qam");
    });
    MenuCommand(frame, cmd::FileSaveAs)->trigger();
    ASSERT_TRUE(sawDialog);
    EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes.front().text;
    EXPECT_EQ(doc->GetPathName(), dir + "/victim.qam");
    EXPECT_EQ(SavedPictures(dir + "/victim.afd", error), std::vector<std::vector<uint32_t>>(kFrames, noise))
        << error;
    EXPECT_EQ(testutil::ReadFileBytes(dir + "/victim.mov"), victim);
}

// Save As of the animation read from Storm/Storm.mov to names that are, or are not, the
// document's own file. The movie goes only with a save of the document itself whose movie name
// reaches it, and such a save under another name is a plain save (frames changed outside are
// asked about); afterwards Storm.qam opens with its four frames, and so does the saved document.
TEST_F(AnimationAppTest, ASaveAsKeepsTheMovieUnlessItIsTheSavedDocumentsOwn)
{
    namespace fs = std::filesystem;
    constexpr int kWidth = 16, kHeight = 8, kFrames = 4;
    std::vector<std::vector<uint32_t>> pictures;
    const std::vector<uint8_t> movie = NoiseMovie(kWidth, kHeight, kFrames, 143, pictures);
    ASSERT_TRUE(app->InitInstance({}));
    CMainFrame* frame = app->GetMainFrame();

    struct Case {
        const char* target;
        bool own; // the document's own file under another name
        bool viaMenu;
    } cases[] = {
        {"Storm/storm.qam", false, true},
        {"storm/Storm.qam", false, true},
        {"Storm/Storm.QAM", false, false},
        {"Storm/Hard.qam", false, false}, // Hard.mov: a hard link of the movie
        {"Storm/Other.qam", false, false},
        {"Storm/./Storm.qam", true, false},
        {"Storm//Storm.qam", true, false},
        {"storm/../Storm/Storm.qam", true, false},
        {"Link/Storm.qam", true, false},
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const std::string root = dir + "/" + std::to_string(i++);
        fs::create_directories(root + "/Storm");
        fs::create_directories(root + "/storm");
        fs::create_directory_symlink(root + "/Storm", root + "/Link");
        testutil::WriteFileBytes(root + "/Storm/Storm.mov", movie);
        fs::create_hard_link(root + "/Storm/Storm.mov", root + "/Storm/Hard.mov");
        CImageDefinition definition;
        definition.FrameDataFile = "Storm.mov";
        ASSERT_TRUE(definition.WriteToFile(root + "/Storm/Storm.qam", false));
        const std::string target = root + "/" + c.target;

        CAnimView* view = OpenAnimation(root + "/Storm/Storm.qam");
        ASSERT_NE(view, nullptr);
        ASSERT_EQ(view->GetPlayer()->GetFrameCount(), kFrames);
        CAnimDoc* doc = view->GetAnimDoc();
        // The movie written since it was read: only a save of the document itself asks about it.
        fs::last_write_time(root + "/Storm/Storm.mov",
                            fs::file_time_type::clock::now() + std::chrono::hours(1));
        boxes.boxes.clear();
        boxes.replies = {plat::IDNO};
        if (c.viaMenu) {
            ASSERT_TRUE(RunFileCommand(frame, cmd::FileSaveAs, target));
        } else {
            ASSERT_TRUE(doc->SaveAs(target)) << doc->GetError();
        }
        boxes.replies.clear();
        EXPECT_EQ(Asked(boxes), c.own);
        EXPECT_EQ(boxes.boxes.size(), c.own ? 1u : 0u) << Texts(boxes);
        EXPECT_TRUE(fs::exists(root + "/Storm/Hard.mov"));
        EXPECT_EQ(fs::exists(root + "/Storm/Storm.mov"), !c.own);
        if (!c.own && fs::exists(root + "/Storm/Storm.mov")) {
            EXPECT_EQ(testutil::ReadFileBytes(root + "/Storm/Storm.mov"), movie);
        }
        std::string error;
        const std::string saved =
            fs::path(target).parent_path().string() + "/" + fs::path(target).stem().string() + ".afd";
        EXPECT_EQ(SavedPictures(saved, error), pictures) << error;
        ASSERT_TRUE(app->GetDocManager().CloseAllDocuments(false));

        for (const std::string& path : {root + "/Storm/Storm.qam", target}) {
            boxes.boxes.clear();
            view = OpenAnimation(path);
            EXPECT_NE(view, nullptr) << path;
            EXPECT_EQ(view ? view->GetPlayer()->GetFrameCount() : -1, kFrames) << path;
            EXPECT_TRUE(boxes.boxes.empty()) << Texts(boxes);
            ASSERT_TRUE(app->GetDocManager().CloseAllDocuments(false));
        }
    }
}

// Image > Add animation frame to a movie's animation that is open in a window: a window holding
// nothing of the user's reads the new frame file, and its File > Save keeps the frame; one holding
// an edit keeps the edit, and its save asks before it replaces the frame.
TEST_F(AnimationAppTest, AFrameAddedToAnOpenMoviesAnimationSurvivesThatWindowsSave)
{
    constexpr int kFrames = 5;
    const std::string imagePath = ivtest::WriteDocument(testutil::MakeTempDir("img"), 120, 80, 5, 1.0f);
    ASSERT_TRUE(app->InitInstance({imagePath}));
    RegisterAnimationCreationCommand();
    CMainFrame* frame = app->GetMainFrame();
    auto* imageView = dynamic_cast<CImageView*>(frame->GetActiveView());
    ASSERT_NE(imageView, nullptr);
    // The movie's pictures take the size of the frames the image gives.
    CAnimationCreationDlgSettings settings;
    settings.fileName = dir + "/measure";
    std::string error;
    ASSERT_TRUE(AddAnimationFrame(*imageView->GetDocument(), *imageView, settings, error)) << error;
    bool measuredOpen = false;
    CAnimationTrailer format;
    testutil::OffTheWindowThread([&] {
        CAnimationFrameFile measured;
        measuredOpen = measured.Open(dir + "/measure.afd", false);
        format = measured.GetFormat();
    });
    ASSERT_TRUE(measuredOpen);
    // A movie's frames carry the strip below the picture.
    const int width = format.width, height = format.height + CAnimationFrame::StripSize().y;
    std::vector<std::vector<uint32_t>> pictures;
    const std::vector<uint8_t> movie = NoiseMovie(width, height, kFrames, 1431, pictures);

    for (const bool edited : {false, true}) {
        SCOPED_TRACE(edited ? "edited" : "as read");
        const std::string folder = testutil::MakeTempDir(edited ? "edited" : "read");
        testutil::WriteFileBytes(folder + "/weather.mov", movie);
        CImageDefinition definition;
        definition.FrameDataFile = "weather.mov";
        ASSERT_TRUE(definition.WriteToFile(folder + "/weather.qam", false));
        CAnimView* view = OpenAnimation(folder + "/weather.qam");
        ASSERT_NE(view, nullptr);
        CAnimDoc* doc = view->GetAnimDoc();
        ASSERT_EQ(view->GetPlayer()->GetFrameCount(), kFrames);
        ASSERT_TRUE(doc->IsModified());
        if (edited) {
            ASSERT_TRUE(view->RemoveCurrentFrame());
        }

        frame->MDIActivate(imageView->GetParentFrame());
        bool ran = false;
        boxes.boxes.clear();
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<CAnimationCreationDlg*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            ran = true;
            dialog->FileNameEdit()->setText(QString::fromStdString(folder + "/weather"));
            dialog->AddFrameButton()->click();
            dialog->OnOK();
        });
        frame->OnCommand(viewcmd::AddAnimationFrame);
        ASSERT_TRUE(ran);
        ASSERT_EQ(boxes.boxes.size(), 1u) << Texts(boxes);
        ASSERT_EQ(boxes.boxes[0].text, "The frame was added to the animation \"" + folder +
                                           "/weather.qam\", which now holds 6 frames.");
        ASSERT_FALSE(std::filesystem::exists(folder + "/weather.mov"));
        const std::vector<TGuid> added = FrameIds(folder + "/weather.afd");
        ASSERT_EQ(added.size(), size_t(kFrames + 1));

        frame->MDIActivate(view->GetParentFrame());
        EXPECT_EQ(view->GetPlayer()->GetFrameCount(), edited ? kFrames - 1 : kFrames + 1);
        EXPECT_EQ(doc->IsModified(), edited);
        boxes.boxes.clear();
        boxes.replies = {plat::IDCANCEL};
        if (QAction* save = MenuCommand(frame, cmd::FileSave); save->isEnabled())
            save->trigger();
        else
            EXPECT_FALSE(edited);
        boxes.replies.clear();
        EXPECT_EQ(Asked(boxes), edited);
        EXPECT_EQ(FrameIds(folder + "/weather.afd"), added);
        if (edited) {
            // Keeping what was done outside reads the frame file the document names now.
            boxes.boxes.clear();
            boxes.replies = {plat::IDYES};
            MenuCommand(frame, cmd::FileSave)->trigger();
            boxes.replies.clear();
            EXPECT_TRUE(Asked(boxes));
            EXPECT_EQ(view->GetPlayer()->GetFrameCount(), kFrames + 1);
            EXPECT_EQ(doc->GetDefinition().FrameDataFile, "weather.afd");
            EXPECT_EQ(FrameIds(folder + "/weather.afd"), added);
        }
        EXPECT_EQ(SavedPictures(folder + "/weather.afd", error).size(), size_t(kFrames + 1)) << error;
        ASSERT_TRUE(app->GetDocManager().CloseAllDocuments(false));
        // The image's window went with the others: opened again for the next round.
        if (!edited) {
            ASSERT_NE(app->GetDocManager().OpenDocumentFile(imagePath), nullptr);
            imageView = dynamic_cast<CImageView*>(frame->GetActiveView());
            ASSERT_NE(imageView, nullptr);
        }
    }
}

// File > Delete of another name of an animation's definition (a link to it, a hard link, a copy
// made by hand) keeps the movie or frame file the definition names, saying so, and the
// animation still opens with its frames; deleting the last document that names them takes them
// too.
TEST_F(AnimationAppTest, FileDeleteKeepsTheFramesAnotherAnimationStillReads)
{
    namespace fs = std::filesystem;
    constexpr int kFrames = 3;
    std::vector<std::vector<uint32_t>> pictures;
    const std::vector<uint8_t> movie = NoiseMovie(16, 12, kFrames, 1521, pictures);
    ASSERT_TRUE(app->InitInstance({}));
    CMainFrame* frame = app->GetMainFrame();
    struct Case {
        const char* what;
        std::function<void(const std::string& folder)> make; // Other.qam, another name of Storm.qam
        bool movie;                                          // frames from Storm.mov, else Storm.afd
    } cases[] = {
        {"a link", [](const std::string& f) { fs::create_symlink("Storm.qam", f + "/Other.qam"); }, true},
        {"a hard link",
         [](const std::string& f) { fs::create_hard_link(f + "/Storm.qam", f + "/Other.qam"); }, true},
        {"a copy", [](const std::string& f) { fs::copy_file(f + "/Storm.qam", f + "/Other.qam"); }, true},
        {"a copy of a frame file's animation",
         [](const std::string& f) { fs::copy_file(f + "/Storm.qam", f + "/Other.qam"); }, false},
    };
    int i = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = dir + "/delete" + std::to_string(i++);
        fs::create_directories(folder);
        const std::string frames = folder + (c.movie ? "/Storm.mov" : "/Storm.afd");
        if (c.movie) {
            testutil::WriteFileBytes(frames, movie);
        } else {
            WriteAnimation(folder, kFrames);
            fs::rename(folder + "/loop.afd", frames);
            fs::remove(folder + "/loop.qam");
        }
        CImageDefinition definition;
        definition.FrameDataFile = fs::path(frames).filename().string();
        ASSERT_TRUE(definition.WriteToFile(folder + "/Storm.qam", false));
        c.make(folder);
        const auto deleteByMenu = [&](const std::string& path) {
            boxes.boxes.clear();
            ASSERT_TRUE(RunFileCommand(frame, 32832, path));
            EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
        };

        deleteByMenu(folder + "/Other.qam");
        EXPECT_TRUE(fs::exists(frames));
        EXPECT_EQ(Texts(boxes),
                  "The selected documents and all their associated data files will be permanently "
                  "deleted.  Are you sure you want to delete them?\n\"" +
                      folder + "/Other.qam\" was deleted. \"" + frames +
                      "\" was kept: \"Storm.qam\" still uses it.\n");
        CAnimView* view = OpenAnimation(folder + "/Storm.qam");
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->GetPlayer()->GetFrameCount(), kFrames);
        ASSERT_TRUE(app->GetDocManager().CloseAllDocuments(false));

        deleteByMenu(folder + "/Storm.qam");
        EXPECT_FALSE(fs::exists(frames));
        EXPECT_TRUE(fs::is_empty(folder));
    }
}

namespace {

// The name and bytes of every file of a folder.
std::map<std::string, std::vector<uint8_t>> FolderFiles(const std::string& folder)
{
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        files[entry.path().filename().string()] = testutil::ReadFileBytes(entry.path().string());
    return files;
}

// An animation read from a still movie of noise, x.mov beside x.qam in the folder, open.
class MovieAnimationSaveTest : public AnimationAppTest {
protected:
    void SetUp() override
    {
        AnimationAppTest::SetUp();
        std::mt19937 gen{1353};
        std::vector<uint32_t> noise(size_t(kWidth) * kHeight);
        for (uint32_t& c : noise)
            c = gen() & 0xFFFFFF;
        std::vector<std::vector<uint8_t>> samples = {fixtures::PictureSample(kWidth, kHeight, noise, true)};
        samples.resize(kFrames, {0, 0, 0, 7, 0, 0, 0});
        testutil::WriteFileBytes(dir + "/x.mov", fixtures::Movie(kWidth, kHeight, samples, false));
        CImageDefinition definition;
        definition.FrameDataFile = "x.mov";
        ASSERT_TRUE(definition.WriteToFile(dir + "/x.qam", false));
        ASSERT_TRUE(app->InitInstance({}));
        frame = app->GetMainFrame();
        CAnimView* view = OpenAnimation(dir + "/x.qam");
        ASSERT_NE(view, nullptr);
        doc = view->GetAnimDoc();
        ASSERT_EQ(view->GetPlayer()->GetFrameCount(), kFrames);
        ASSERT_TRUE(doc->IsModified());
    }
    void TearDown() override
    {
        CAnimationControl::SetSavedHookForTests(nullptr);
        AnimationAppTest::TearDown();
    }
    // Runs the File menu's command; Save As and Save a copy choose the path in their dialog.
    void Run(int command, const std::string& path) { EXPECT_TRUE(RunFileCommand(frame, command, path)); }

    static constexpr int kWidth = 64, kHeight = 48, kFrames = 10;
    CMainFrame* frame = nullptr;
    CAnimDoc* doc = nullptr;
};

} // namespace

// Every save of the animation opens the frames it wrote as any open does before they replace a
// file: frames the reader refuses (cut short, or padded far past their index) fail the save with
// the reader's reason, and every file of both folders stays as it was.
TEST_F(MovieAnimationSaveTest, EverySaveFailsWithTheReadersReasonWhenItsFramesDoNotReadBack)
{
    const std::string other = testutil::MakeTempDir("othersave");
    testutil::WriteFileBytes(other + "/x.mov", {'m', 'i', 'n', 'e'});
    const struct {
        const char* what;
        int command;
        std::string target;
    } saves[] = {
        {"Save", cmd::FileSave, dir + "/x.qam"},
        {"Save As, same folder", cmd::FileSaveAs, dir + "/y.qam"},
        {"Save As, another folder", cmd::FileSaveAs, other + "/x.qam"},
        {"Save a copy", cmd::SaveCopy, other + "/z.qam"},
    };
    const struct {
        const char* what;
        off_t length;
        std::string reason;
    } damages[] = {
        {"cut short", 100, "could not be read: the header points outside the file"},
        {"padded past its index", off_t(16) << 20,
         "could not be read: the file is 16777216 bytes long, far more than its frame index names"},
    };
    const auto filesBefore = FolderFiles(dir), otherBefore = FolderFiles(other);
    for (const auto& save : saves)
        for (const auto& damage : damages) {
            SCOPED_TRACE(std::string(save.what) + ", " + damage.what);
            CAnimationControl::SetSavedHookForTests([&](const std::string& written) {
                EXPECT_EQ(::truncate(written.c_str(), damage.length), 0);
            });
            boxes.boxes.clear();
            Run(save.command, save.target);
            ASSERT_EQ(boxes.boxes.size(), 1u);
            const std::string& said = boxes.boxes[0].text;
            EXPECT_NE(said.find("could not be read back - "), std::string::npos) << said;
            EXPECT_NE(said.find(damage.reason), std::string::npos) << said;
            EXPECT_EQ(FolderFiles(dir), filesBefore);
            EXPECT_EQ(FolderFiles(other), otherBefore);
            EXPECT_EQ(doc->GetPathName(), dir + "/x.qam");
            EXPECT_TRUE(doc->IsModified());
        }
}

// A save that fails after its frames were written, refused or at the commit, leaves the movie the
// frames were read from, and the document naming it.
TEST_F(MovieAnimationSaveTest, ASaveThatFailsAfterItsFramesAreWrittenKeepsTheMovie)
{
    const auto before = FolderFiles(dir);
    const struct {
        const char* what;
        std::function<bool()> hook;
    } failures[] = {
        {"stopped", [] { return false; }},
        {"failing at the commit",
         [&] {
             // The frames written for the set go before it is committed.
             for (const auto& entry : std::filesystem::directory_iterator(dir))
                 if (!before.count(entry.path().filename().string()))
                     std::filesystem::remove(entry.path());
             return true;
         }},
    };
    for (const auto& failure : failures) {
        SCOPED_TRACE(failure.what);
        CAnimDoc::SetFramesWrittenHook(failure.hook);
        boxes.boxes.clear();
        Run(cmd::FileSave, dir + "/x.qam");
        EXPECT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(FolderFiles(dir), before);
        EXPECT_TRUE(doc->IsModified());
    }
    CAnimDoc::SetFramesWrittenHook({});
}

// The movie goes with a save under its own animation's name in its own folder alone: a copy or a
// Save As under that name into another folder leaves the movie it was read from and the other
// folder's movie of that name.
TEST_F(MovieAnimationSaveTest, OnlyTheMovieReadInTheSavedFolderIsReplaced)
{
    const std::vector<uint8_t> mine = {'m', 'i', 'n', 'e'};
    const std::vector<uint8_t> movie = testutil::ReadFileBytes(dir + "/x.mov");
    const std::string copied = testutil::MakeTempDir("copied"), moved = testutil::MakeTempDir("moved");
    for (const std::string& folder : {copied, moved})
        testutil::WriteFileBytes(folder + "/x.mov", mine);
    Run(cmd::SaveCopy, copied + "/x.qam");
    Run(cmd::FileSaveAs, moved + "/x.qam");
    EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes.front().text;
    EXPECT_EQ(doc->GetPathName(), moved + "/x.qam");
    for (const std::string& folder : {copied, moved}) {
        EXPECT_TRUE(std::filesystem::exists(folder + "/x.afd")) << folder;
        EXPECT_EQ(testutil::ReadFileBytes(folder + "/x.mov"), mine) << folder;
    }
    EXPECT_EQ(testutil::ReadFileBytes(dir + "/x.mov"), movie);
}
