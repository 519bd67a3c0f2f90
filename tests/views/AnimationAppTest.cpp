// A user opens a saved animation in the running program: it plays with the
// slider following, a frame is removed, the animation is saved and opens again
// with the same frames.
#include "AnimationAppFixture.h"
#include "ImageViewFixture.h"
#include "common/ChooseInFileDialog.h"
#include "common/DocumentFileDialogProbe.h"
#include "common/MainLoop.h"
#include "common/RealDisplay.h"
#include "common/TestUtil.h"
#include "common/WhenModal.h"
#include "controls/AnimationControl.h"
#include "controls/ProgressDlg.h"
#include "core/Registry.h"
#include "core/gui/FileDialog.h"
#include "documents/AnimationFrameFile.h"
#include "documents/AutoProcessing.h"
#include "documents/ImageDefinition.h"
#include "documents/ImageDoc.h"
#include "fixtures/Lz4ZeroBlock.h"
#include "platform/base/ByteOrder.h"
#include "platform/base/Registry.h"
#include "platform/gui/Message.h"
#include "platform/gui/Semaphore.h"
#include "processing/FormulaPalette.h"
#include "processing/gui/EnhanceDlg.h"
#include "processing/gui/ImageToolWindows.h"
#include "processing/gui/KeyDlg.h"
#include "shell/AppSettings.h"
#include "shell/CommandTarget.h"
#include "shell/MainFrame.h"
#include "shell/MainMenu.h"
#include "shell/OstrelApp.h"
#include "shell/ReadoutsBar.h"
#include "shell/ShellTestApp.h"
#include "views/AnimDoc.h"
#include "views/AnimDocTemplate.h"
#include "views/AnimView.h"
#include "views/AnimationControlsDlg.h"
#include "views/AnimationCreation.h"
#include "views/AnimationCreationDlg.h"
#include "views/ImageDocTemplate.h"
#include "views/ImageView.h"
#include "views/ImageViewCommands.h"
#include "views/OstrelImageControl.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QSlider>
#include <QSpinBox>
#include <QStandardPaths>
#include <QStatusBar>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <lz4.h>
#include <mutex>
#include <random>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Clicks Cancel in an open's progress window while the open's second step (the frame's decode,
// after its buffer is made) waits beside the window's thread: the click comes from the window's
// event loop, so the decode goes on only once that loop has served it. A step on the window's
// thread is counted and not held.
class CancelInTheDecode {
public:
    CancelInTheDecode()
    {
        CAnimViewProgressNotification::SetWindowDelay(0);
        CAnimViewProgressNotification::SetWindowHook([this](CProgressDlg& window) { shown = &window; });
        QObject::connect(&m_clicker, &QTimer::timeout, [this] {
            std::lock_guard<std::mutex> hold(m_mutex);
            if (!m_decoding || cancelled || !shown)
                return;
            QTest::mouseClick(shown->CancelButton(), Qt::LeftButton);
            cancelled = true;
            m_clicked.notify_all();
        });
        m_clicker.start(0);
        CAnimationControl::SetStepHookForTests([this] {
            if (++steps != 2)
                return;
            if (std::this_thread::get_id() == m_window) {
                ++onWindowsThread;
                return;
            }
            std::unique_lock<std::mutex> hold(m_mutex);
            m_decoding = true;
            // A bound against a hang only: the wait ends when the window's thread serves the click.
            if (!m_clicked.wait_for(hold, std::chrono::milliseconds(120000), [this] { return cancelled; }))
                ++unserved;
        });
    }
    ~CancelInTheDecode() { End(); }
    CancelInTheDecode(const CancelInTheDecode&) = delete;
    CancelInTheDecode& operator=(const CancelInTheDecode&) = delete;
    void End()
    {
        CAnimationControl::SetStepHookForTests(nullptr);
        CAnimViewProgressNotification::SetWindowHook({});
        CAnimViewProgressNotification::SetWindowDelay(500);
        m_clicker.stop();
    }

    int steps = 0, onWindowsThread = 0, unserved = 0;
    bool cancelled = false;
    CProgressDlg* shown = nullptr;

private:
    const std::thread::id m_window = std::this_thread::get_id();
    std::mutex m_mutex;
    std::condition_variable m_clicked;
    bool m_decoding = false;
    QTimer m_clicker;
};

// Another program adds a grey frame to the animation of WriteAnimation.
void AddFrameOutside(const std::string& dir)
{
    testutil::OffTheWindowThread([&] {
        CAnimationFrameFile file;
        ASSERT_TRUE(file.Open(dir + "/loop.afd", true));
        CAnimationFrame frame;
        ASSERT_TRUE(frame.Create(64, 40, false, 32, 0x808080));
        frame.NewId();
        ASSERT_GE(file.AddFrame(frame, 0, 0, true), 0);
        ASSERT_TRUE(file.Close(true));
    });
    CImageDefinition definition;
    definition.FrameDataFile = "loop.afd";
    ASSERT_TRUE(definition.WriteToFile(dir + "/loop.qam", false));
}

// The texts of the key window: its name, unit and value labels.
std::vector<std::string> KeyTexts(const CKeyDlg& key)
{
    std::vector<std::string> texts{key.GetNameText()->text().toStdString(),
                                   key.GetUnitText()->text().toStdString()};
    for (int i = 0; i < CKeyDlg::kLabelCount; ++i)
        texts.push_back(key.GetLabel(i)->text().toStdString());
    return texts;
}

// An image document whose picture is coloured by a formula palette beside it.
std::string WritePaletteImage(const std::string& dir, const std::string& name)
{
    const std::string path = ivtest::WriteDocument(dir, 120, 80, 5, 1.0f);
    CFormulaPalette palette;
    palette.SetDefault();
    palette.Name = name;
    EXPECT_TRUE(palette.SaveToFile(dir + "/img.fpp"));
    CImageDefinition d;
    EXPECT_TRUE(d.ReadFromFile(path, true));
    d.PaletteFile = "img.fpp";
    EXPECT_TRUE(d.WriteToFile(path, true));
    return path;
}

// File > Open of the running program previews the selected documents through
// the document reader the program installs: an image's size from its navigation
// and its picture, an animation's first frame.
TEST_F(AnimationAppTest, OpenDialogPreviewsDocumentsThroughTheProgramsReader)
{
    const std::string imagePath = ivtest::WriteDocument(testutil::MakeTempDir("preview"), 120, 80, 5, 1.0f);
    ivtest::AddMapNavigation(imagePath, 120, 80);
    WriteAnimation(dir, 2);
    ASSERT_TRUE(app->InitInstance({}));
    bool seen = false;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<CBrellinFileDialog*>(QApplication::activeModalWidget());
        if (!dialog) {
            if (auto* other = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                other->reject();
            return;
        }
        seen = true;
        // A failed check must not leave the dialog waiting for an answer.
        struct Closer {
            QDialog* dialog;
            ~Closer() { dialog->reject(); }
        } closer{dialog};
        CFileInformationDlg* pane = dialog->Pane();
        ASSERT_NE(pane, nullptr);
        pane->PreviewBox()->setChecked(true);
        dialog->OnFileNameChange(imagePath);
        EXPECT_EQ(pane->ValueLabel(2)->text().toStdString(), "120 x 80");
        EXPECT_TRUE(pane->Picture()->isVisibleTo(pane));
        EXPECT_FALSE(pane->Picture()->pixmap().isNull());
        ASSERT_NE(pane->AnimationPreview(), nullptr);
        EXPECT_FALSE(pane->AnimationPreview()->isVisibleTo(pane));
        // An animation plays in the player, held at its first frame, in place of the picture.
        dialog->OnFileNameChange(dir + "/loop.qam");
        ASSERT_TRUE(WaitFor([&] { return !pane->IsPreviewPending(); }, kEventBoundMs));
        EXPECT_EQ(pane->ValueLabel(2)->text().toStdString(), "64 x 40");
        auto* player = qobject_cast<CAnimationControl*>(pane->AnimationPreview());
        ASSERT_NE(player, nullptr);
        EXPECT_TRUE(player->isVisibleTo(pane));
        EXPECT_FALSE(pane->Picture()->isVisibleTo(pane));
        EXPECT_TRUE(player->GetFirstFrameOnly());
        EXPECT_EQ(player->GetFrameCount(), 1);
        EXPECT_EQ(player->GetCurrentFrame(), 0);
        EXPECT_EQ(player->GetFrameBuffer().GetBitmap().GetBits()[0], 10);
        EXPECT_EQ(player->GetLayoutMode(), 1);
        // Back to an image: the picture again, and the animation is let go.
        dialog->OnFileNameChange(imagePath);
        EXPECT_FALSE(player->isVisibleTo(pane));
        EXPECT_FALSE(player->HasAnimation());
        EXPECT_TRUE(pane->Picture()->isVisibleTo(pane));
    });
    app->OnFileOpen();
    EXPECT_TRUE(seen);
}

TEST_F(AnimationAppTest, PlayRemoveSaveAndReopen)
{
    const std::vector<TGuid> ids = WriteAnimation(dir, 5);
    ASSERT_TRUE(app->InitInstance({}));
    CAnimView* view = OpenAnimation(dir + "/loop.qam");
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(view->HasAnimation());
    EXPECT_EQ(view->GetSizeText(), "64 x 40");
    EXPECT_EQ(app->GetMainFrame()->GetReadoutsBar()->GetControlText(CReadoutsDialogBar::kSize), "64 x 40");
    // The caption marks an unsaved change with a "*" after the file's name.
    const auto caption = [&] { return view->GetParentFrame()->windowTitle().toStdString(); };
    EXPECT_EQ(caption(), "loop.qam");
    DURIZARUzuzozovoRavuruz* player = view->GetPlayer();
    EXPECT_EQ(player->GetOwnerView(), view);
    EXPECT_EQ(view->GetSlider()->maximum(), 4);

    // Plays: the slider follows the player until it stops at the end.
    player->SetSpeed(10); // 30 ms a frame
    player->SetLoop(false);
    view->GetPlayButton()->click();
    EXPECT_EQ(view->GetPlayIcon(), CAnimView::kPauseIcon);
    EXPECT_EQ(view->GetPlayButton()->toolTip(), "Pause");
    EXPECT_FALSE(view->GetSlider()->isEnabled());
    ASSERT_TRUE(WaitFor([&] { return view->GetSlider()->value() >= 2; }, kEventBoundMs));
    ASSERT_TRUE(WaitFor([&] { return view->GetPlayIcon() == CAnimView::kPlayIcon; }, kEventBoundMs));
    EXPECT_EQ(view->GetSlider()->value(), 4);
    EXPECT_TRUE(view->GetSlider()->isEnabled());

    // The slider moves the player; Delete removes the frame on show.
    view->GetSlider()->setValue(1);
    EXPECT_EQ(player->GetCurrentFrame(), 1);
    EXPECT_EQ(player->GetFrameBuffer().GetBitmap().GetBits()[0], 30);
    QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    QApplication::sendEvent(view, &del);
    ASSERT_TRUE(WaitFor([&] { return player->GetFrameCount() == 4; }, kEventBoundMs));
    EXPECT_EQ(view->GetSlider()->maximum(), 3);
    EXPECT_TRUE(view->GetAnimDoc()->IsModified());
    EXPECT_EQ(caption(), "loop.qam*");

    // Undo and Redo of the removal are the main frame's commands; the image modes are off.
    CMainFrame* frame = app->GetMainFrame();
    const auto state = [&](int id) {
        bool enabled = false, checked = true;
        EXPECT_TRUE(frame->GetCommandState(id, &enabled, &checked)) << id;
        EXPECT_FALSE(checked) << id;
        return enabled;
    };
    EXPECT_FALSE(state(32781));
    EXPECT_FALSE(state(57644));
    ASSERT_TRUE(state(57643));
    frame->OnCommand(57643);
    EXPECT_EQ(player->GetFrameCount(), 5);
    EXPECT_EQ(view->GetSlider()->maximum(), 4);
    ASSERT_TRUE(state(57644));
    frame->OnCommand(57644);
    EXPECT_EQ(player->GetFrameCount(), 4);
    EXPECT_EQ(view->GetSlider()->maximum(), 3);

    // The tools set the play range's start at the frame on show and the speed; both are saved.
    view->GetSlider()->setValue(2);
    view->GetControlsDialog()->Button("in")->click();
    view->GetControlsDialog()->SpeedSlider()->setValue(250);
    ASSERT_TRUE(WaitFor([&] { return player->GetFirstPlayFrame() == 2 && player->GetSpeed() == 2.5; },
                        kEventBoundMs));

    // Saved under its own name, the frame file holds the four frames left.
    CAnimDoc* doc = view->GetAnimDoc();
    ASSERT_TRUE(doc->OnSaveDocument(doc->GetPathName()));
    EXPECT_EQ(caption(), "loop.qam");
    std::vector<TGuid> expected = ids;
    expected.erase(expected.begin() + 1);
    EXPECT_EQ(FrameIds(dir + "/loop.afd"), expected);

    // Saved under another name in another folder, then both opened again.
    const std::string other = testutil::MakeTempDir("other") + "/copy.qam";
    ASSERT_TRUE(doc->OnSaveDocument(other));
    EXPECT_EQ(FrameIds(std::filesystem::path(other).replace_extension(".afd").string()), expected);
    app->GetDocManager().CloseAllDocuments(false);
    for (const std::string& path : {dir + "/loop.qam", other}) {
        CAnimView* again = OpenAnimation(path);
        ASSERT_NE(again, nullptr) << path;
        ASSERT_EQ(again->GetPlayer()->GetFrameCount(), 4);
        EXPECT_EQ(again->GetPlayer()->GetFirstPlayFrame(), 2);
        EXPECT_EQ(again->GetPlayer()->GetSpeed(), 2.5);
        again->GetSlider()->setValue(1);
        EXPECT_EQ(again->GetPlayer()->GetFrameBuffer().GetBitmap().GetBits()[0], 50);
    }
}

// The frames and the definition are saved as a pair: a save that fails after
// the new frames were written leaves the old pair whole and no temporaries.
TEST_F(AnimationAppTest, AFailedSaveLeavesTheOldPairWhole)
{
    const std::vector<TGuid> ids = WriteAnimation(dir, 3);
    const std::vector<uint8_t> oldDefinition = testutil::ReadFileBytes(dir + "/loop.qam");
    ASSERT_TRUE(app->InitInstance({}));
    CAnimView* view = OpenAnimation(dir + "/loop.qam");
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(view->RemoveCurrentFrame());
    view->GetPlayer()->SetSpeed(3);
    CAnimDoc* doc = view->GetAnimDoc();
    const auto names = [&] {
        std::set<std::string> found;
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            found.insert(entry.path().filename().string());
        return found;
    };
    for (const bool asCopy : {false, true}) {
        SCOPED_TRACE(asCopy ? "another name" : "its own name");
        const std::string target = asCopy ? dir + "/copy.qam" : dir + "/loop.qam";
        CAnimDoc::SetFramesWrittenHook([] { return false; });
        EXPECT_FALSE(doc->OnSaveDocument(target));
        EXPECT_EQ(FrameIds(dir + "/loop.afd"), ids);
        EXPECT_EQ(testutil::ReadFileBytes(dir + "/loop.qam"), oldDefinition);
        EXPECT_EQ(names(), (std::set<std::string>{"loop.afd", "loop.qam"}));
        EXPECT_TRUE(doc->IsModified());
    }
    CAnimDoc::SetFramesWrittenHook({});
    ASSERT_TRUE(doc->OnSaveDocument(dir + "/loop.qam"));
    EXPECT_EQ(FrameIds(dir + "/loop.afd"), (std::vector<TGuid>{ids[1], ids[2]}));
    CImageDefinition saved;
    ASSERT_TRUE(saved.ReadFromFile(dir + "/loop.qam", false));
    EXPECT_EQ(saved.AnimationSpeed, 3.0);
}

// An animation opened in the background starts as an icon; restored, it is the animation's size.
TEST_F(AnimationAppTest, AnAnimationOpenedInTheBackgroundStartsMinimised)
{
    WriteAnimation(dir, 2);
    ASSERT_TRUE(app->InitInstance({}));
    plat::Document* doc = nullptr;
    ASSERT_TRUE(app->OpenDocument(dir + "/loop.qam", true, nullptr, &doc));
    ASSERT_NE(doc, nullptr);
    QCoreApplication::processEvents();
    CAnimView* view = nullptr;
    for (plat::View* v : doc->GetViews())
        if (auto* anim = dynamic_cast<CAnimView*>(v))
            view = anim;
    ASSERT_NE(view, nullptr);
    QMdiSubWindow* frame = view->GetParentFrame();
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(frame->isMinimized());
    frame->showNormal();
    QCoreApplication::processEvents();
    EXPECT_GE(view->GetPlayer()->GetFrameWidth(), 64);
}

// A save says what it writes in the status line, and the writing of the frames moves the
// progress bar.
TEST_F(AnimationAppTest, SavingShowsItsStepsAndTheFramesProgress)
{
    WriteAnimation(dir, 3);
    ASSERT_TRUE(app->InitInstance({}));
    CAnimView* view = OpenAnimation(dir + "/loop.qam");
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(view->RemoveCurrentFrame());
    struct Watcher : QObject {
        std::vector<std::string> texts;
        int mostProgress = 0;
        bool eventFilter(QObject* o, QEvent* e) override
        {
            if (e->type() == QEvent::Paint) {
                if (auto* label = qobject_cast<QLabel*>(o);
                    label && !label->text().isEmpty() &&
                    (texts.empty() || texts.back() != label->text().toStdString()))
                    texts.push_back(label->text().toStdString());
                if (auto* bar = qobject_cast<QProgressBar*>(o))
                    mostProgress = std::max(mostProgress, bar->value());
            }
            return false;
        }
    } watcher;
    app->GetMainFrame()->show();
    QCoreApplication::processEvents();
    QStatusBar* status = app->GetMainFrame()->statusBar();
    for (QWidget* w : status->findChildren<QWidget*>())
        if (qobject_cast<QLabel*>(w) || qobject_cast<QProgressBar*>(w))
            w->installEventFilter(&watcher);
    ASSERT_TRUE(view->GetAnimDoc()->OnSaveDocument(dir + "/other.qam"));
    for (QWidget* w : status->findChildren<QWidget*>())
        w->removeEventFilter(&watcher);
    const auto at = [&](const std::string& text) {
        return std::find(watcher.texts.begin(), watcher.texts.end(), text) - watcher.texts.begin();
    };
    ASSERT_LT(at("Saving animation..."), long(watcher.texts.size()));
    ASSERT_LT(at("Saving document..."), long(watcher.texts.size()));
    EXPECT_LT(at("Saving animation..."), at("Saving document..."));
    EXPECT_GT(watcher.mostProgress, 0);
}

// Frames added outside Zelk: the automatic update reloads the open animation,
// its play range following to the new last frame; saving over a change made
// outside asks which to keep.
TEST_F(AnimationAppTest, ChangesMadeOutsideReloadAndAreAskedAboutOnSave)
{
    WriteAnimation(dir, 3);
    ASSERT_TRUE(app->InitInstance({}));
    ASSERT_TRUE(app->m_autoUpdate);
    CAnimView* view = OpenAnimation(dir + "/loop.qam");
    ASSERT_NE(view, nullptr);
    DURIZARUzuzozovoRavuruz* player = view->GetPlayer();
    player->SetSpeed(2);
    CAnimDoc* doc = view->GetAnimDoc();
    const auto addOutside = [&] { AddFrameOutside(dir); };
    const auto runInterval = [&] {
        for (int i = 0; i < app->m_updateInterval; ++i)
            app->GetMainFrame()->OnTimer(CMainFrame::kTimerId);
        QCoreApplication::processEvents();
    };

    // The reload fits the window to the animation again, whatever size the user left it at:
    // a 64 x 40 picture with its row of buttons takes the smallest window, 180 x 180.
    QMdiSubWindow* frame = view->GetParentFrame();
    const QSize fitted(180, 180);
    ASSERT_EQ(frame->size(), fitted);
    frame->resize(fitted + QSize(150, 90));
    // The load behind the progress pane runs under the wait cursor.
    QProgressBar* progress = app->GetMainFrame()->GetProgressPane();
    ASSERT_NE(progress, nullptr);
    int progressSteps = 0, stepsWaiting = 0;
    const QMetaObject::Connection watch = QObject::connect(progress, &QProgressBar::valueChanged, [&] {
        ++progressSteps;
        const QCursor* cursor = QApplication::overrideCursor();
        stepsWaiting += cursor && cursor->shape() == Qt::WaitCursor;
    });
    addOutside();
    runInterval();
    QObject::disconnect(watch);
    EXPECT_GT(progressSteps, 0);
    EXPECT_EQ(stepsWaiting, progressSteps);
    ASSERT_EQ(player->GetFrameCount(), 4);
    EXPECT_EQ(frame->size(), fitted);
    EXPECT_EQ(player->GetLastPlayFrame(), 3);
    EXPECT_EQ(player->GetSpeed(), 2.0);
    EXPECT_EQ(view->GetSlider()->maximum(), 3);

    const std::string question =
        "The animation document \"" + dir +
        "/loop.qam\" has been changed outside Zelk. Do you want to preserve these changes?";
    const auto asked = [&] {
        const bool saw = !boxes.boxes.empty() && boxes.boxes.back().text.rfind(question, 0) == 0;
        boxes.boxes.clear();
        return saw;
    };
    // Cancel: nothing saved. Yes: the outside change is loaded, nothing written.
    ASSERT_TRUE(view->RemoveCurrentFrame());
    addOutside();
    boxes.replies = {plat::IDCANCEL};
    EXPECT_FALSE(doc->OnSaveDocument(doc->GetPathName()));
    EXPECT_TRUE(asked());
    EXPECT_EQ(FrameIds(dir + "/loop.afd").size(), 5u);
    boxes.replies = {plat::IDYES};
    EXPECT_TRUE(doc->OnSaveDocument(doc->GetPathName()));
    EXPECT_TRUE(asked());
    EXPECT_EQ(player->GetFrameCount(), 5);
    EXPECT_EQ(FrameIds(dir + "/loop.afd").size(), 5u);
    // No: the frames of Zelk are saved over the outside change; the next save asks nothing.
    ASSERT_TRUE(view->RemoveCurrentFrame());
    addOutside();
    boxes.replies = {plat::IDNO};
    EXPECT_TRUE(doc->OnSaveDocument(doc->GetPathName()));
    EXPECT_TRUE(asked());
    EXPECT_EQ(FrameIds(dir + "/loop.afd").size(), 4u);
    EXPECT_TRUE(doc->OnSaveDocument(doc->GetPathName()));
    EXPECT_FALSE(asked());
}

// A reload that brings frames of another size shows them as large as the old ones were shown.
TEST_F(AnimationAppTest, AReloadKeepsTheSizeTheFramesWereShownAt)
{
    WriteAnimation(dir, 2);
    ASSERT_TRUE(app->InitInstance({}));
    CAnimView* view = OpenAnimation(dir + "/loop.qam");
    ASSERT_NE(view, nullptr);
    const plat::DibRect before = view->GetPlayer()->GetFrameRect();
    ASSERT_EQ(before.Width(), 64);
    std::filesystem::remove(dir + "/loop.afd");
    WriteAnimation(dir, 2, 128, 80);
    ASSERT_TRUE(view->LoadAnimation());
    QCoreApplication::processEvents();
    EXPECT_EQ(view->GetPlayer()->GetImageWidth(), 128);
    EXPECT_EQ(view->GetPlayer()->GetFrameRect().Width(), before.Width());
    EXPECT_EQ(view->GetPlayer()->GetFrameRect().Height(), before.Height());
}

// Opening the path of an open animation reloads it at once (another program
// may have rewritten it), and the next update pass does not reload it again.
TEST_F(AnimationAppTest, OpeningAnOpenAnimationReloadsItOnce)
{
    namespace fs = std::filesystem;
    WriteAnimation(dir, 3);
    ASSERT_TRUE(app->InitInstance({}));
    ASSERT_TRUE(app->m_autoUpdate);
    const std::string path = dir + "/loop.qam";
    bool newly = false;
    plat::Document* opened = nullptr;
    ASSERT_TRUE(app->OpenDocument(path, false, &newly, &opened));
    ASSERT_TRUE(newly);
    ASSERT_NE(opened, nullptr);
    auto* view = dynamic_cast<CAnimView*>(opened->GetViews().front());
    ASSERT_NE(view, nullptr);
    std::vector<intptr_t> hints;
    shelltest::RecordingView recorder(&hints);
    opened->AddView(&recorder);
    EXPECT_EQ(CAnimView::FindAnimView(opened), view);
    EXPECT_EQ(CAnimView::FindAnimView(nullptr), view); // the active child's view
    EXPECT_EQ(dynamic_cast<CAnimDoc*>(opened)->FindView(), view);
    EXPECT_EQ(GetActiveAnimDoc(app->GetMainFrame()), opened);
    EXPECT_EQ(GetActiveAnimDoc(nullptr), nullptr);

    AddFrameOutside(dir);
    // Clearly another time than the one taken at opening, whatever the clock's grain.
    fs::last_write_time(path, fs::last_write_time(path) - std::chrono::hours(1));
    plat::Document* again = nullptr;
    ASSERT_TRUE(app->OpenDocument(path, false, &newly, &again));
    EXPECT_FALSE(newly);
    EXPECT_EQ(again, opened);
    EXPECT_EQ(view->GetPlayer()->GetFrameCount(), 4);
    EXPECT_EQ(std::count(hints.begin(), hints.end(), CAutoProcessing::kHintAnimationReloaded), 1);

    for (int i = 0; i < app->m_updateInterval; ++i)
        app->GetMainFrame()->OnTimer(CMainFrame::kTimerId);
    QCoreApplication::processEvents();
    EXPECT_EQ(std::count(hints.begin(), hints.end(), CAutoProcessing::kHintAnimationReloaded), 1);
    opened->RemoveView(&recorder);
}

// With "Sync animations" on, the view that plays leads and the other follows
// its frames, speed and range until the lead stops; then it has its own
// settings back.
TEST_F(AnimationAppTest, SynchronisedPlaybackFollowsTheLead)
{
    WriteAnimation(dir, 5);
    const std::string other = testutil::MakeTempDir("follower");
    for (const char* name : {"/loop.afd", "/loop.qam"})
        std::filesystem::copy_file(dir + name, other + name);
    ASSERT_TRUE(app->InitInstance({}));
    app->m_syncAnimations = 1;
    app->m_syncFrameTimes = 0;
    CAnimView* lead = OpenAnimation(dir + "/loop.qam");
    CAnimView* follower = OpenAnimation(other + "/loop.qam");
    ASSERT_TRUE(lead && follower);
    follower->GetPlayer()->SetSpeed(1.5);
    lead->GetPlayer()->SetSpeed(5);
    lead->GetPlayer()->SetLoop(false);
    lead->GetPlayer()->SetPlayRange(1, 4);

    lead->TogglePlay();
    EXPECT_EQ(CAnimView::GetMaster(), lead);
    EXPECT_TRUE(follower->IsSlave());
    EXPECT_EQ(follower->GetPlayIcon(), CAnimView::kPausedSynchronisedIcon);
    EXPECT_EQ(follower->GetPlayButton()->toolTip(), "Pause (synchronised)");
    EXPECT_FALSE(follower->GetSlider()->isEnabled());
    EXPECT_EQ(follower->GetPlayer()->GetSpeed(), 5.0);
    EXPECT_EQ(follower->GetPlayer()->GetFirstPlayFrame(), 1);
    // The lead plays to its end while this thread handles no events, as when a
    // loaded machine starves the views' polls: the follower must still end on
    // the lead's last frame.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEventBoundMs);
    while (lead->GetPlayer()->IsPlaying() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_FALSE(lead->GetPlayer()->IsPlaying());
    EXPECT_EQ(lead->GetPlayer()->GetCurrentFrame(), 4);
    ASSERT_TRUE(WaitFor([&] { return CAnimView::GetMaster() == nullptr; }, kEventBoundMs));
    EXPECT_EQ(follower->GetPlayer()->GetCurrentFrame(), 4);
    EXPECT_FALSE(follower->IsSlave());
    EXPECT_EQ(follower->GetPlayIcon(), CAnimView::kPlayIcon);
    EXPECT_EQ(follower->GetPlayButton()->toolTip(), "Play");
    EXPECT_TRUE(follower->GetSlider()->isEnabled());
    EXPECT_EQ(follower->GetPlayer()->GetSpeed(), 1.5);

    // Stepping the follower's own frames moves the other with it; closing the lead while it plays ends it
    // all.
    follower->SetFrame(2);
    EXPECT_EQ(lead->GetPlayer()->GetCurrentFrame(), 2);
    lead->GetPlayer()->SetLoop(true);
    lead->TogglePlay();
    ASSERT_TRUE(follower->IsSlave());
    // A follower's keys still step its own picture, without changing its document.
    follower->GetAnimDoc()->SetModifiedFlag(false);
    const int shown = follower->GetPlayer()->GetCurrentFrame();
    const bool back = shown > 0;
    QKeyEvent step(QEvent::KeyPress, back ? Qt::Key_Left : Qt::Key_Right, Qt::NoModifier);
    QApplication::sendEvent(follower, &step);
    EXPECT_EQ(follower->GetPlayer()->GetCurrentFrame(), back ? shown - 1 : shown + 1);
    EXPECT_FALSE(follower->GetAnimDoc()->IsModified());
    EXPECT_TRUE(follower->IsSlave());
    lead->GetAnimDoc()->OnCloseDocument();
    ASSERT_TRUE(WaitFor([&] { return CAnimView::GetMaster() == nullptr; }, kEventBoundMs));
    EXPECT_FALSE(follower->IsSlave());
}

// With "Sync frame times" on, a follower shows its frame nearest the lead's frame
// time, not the lead's index; Home and End step to the ends of the play range.
TEST_F(AnimationAppTest, FollowersMatchFrameTimesAndKeysStepToTheRangeEnds)
{
    WriteAnimation(dir, 5);
    const std::string other = testutil::MakeTempDir("follower");
    // Two frames earlier than the lead's: the lead's frame i has the time of the follower's i + 2.
    WriteAnimation(other, 8, 64, 40, 1425391500 - 2 * 900);
    ASSERT_TRUE(app->InitInstance({}));
    app->m_syncAnimations = 1;
    app->m_syncFrameTimes = 1;
    CAnimView* lead = OpenAnimation(dir + "/loop.qam");
    CAnimView* follower = OpenAnimation(other + "/loop.qam");
    ASSERT_TRUE(lead && follower);
    lead->GetPlayer()->SetPlayRange(1, 3);

    const auto press = [&](int key) {
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
        QCoreApplication::sendEvent(lead, &event);
    };
    press(Qt::Key_End);
    EXPECT_EQ(lead->GetPlayer()->GetCurrentFrame(), 3);
    EXPECT_EQ(follower->GetPlayer()->GetCurrentFrame(), 5);
    EXPECT_EQ(follower->GetSlider()->value(), 5);
    press(Qt::Key_Home);
    EXPECT_EQ(lead->GetPlayer()->GetCurrentFrame(), 1);
    EXPECT_EQ(follower->GetPlayer()->GetCurrentFrame(), 3);
    EXPECT_EQ(follower->GetSlider()->value(), 3);
    EXPECT_EQ(follower->GetAnimDoc()->GetDefinition().CurrentFrame, 3);
}

// Once the frame slider holds the keyboard focus (the user clicked it), the keys still
// step one frame at a time and Home and End still go to the ends of the play range.
TEST_F(AnimationAppTest, KeysKeepTheirMeaningAfterTheSliderIsClicked)
{
    WriteAnimation(dir, 30);
    ASSERT_TRUE(app->InitInstance({}));
    CAnimView* view = OpenAnimation(dir + "/loop.qam");
    ASSERT_NE(view, nullptr);
    view->GetPlayer()->SetPlayRange(5, 20);
    view->UpdateSlider();
    view->GetParentFrame()->resize(600, 400);
    QSlider* slider = view->GetSlider();
    ASSERT_TRUE(WaitFor([&] { return slider->isVisible() && slider->width() > 40; }, kEventBoundMs));
    QTest::mouseClick(slider, Qt::LeftButton, Qt::NoModifier,
                      QPoint(slider->width() / 2, slider->height() / 2));
    // The keys go where the window's focus is (the window need not be the active one).
    const auto focus = [&] { return slider->window()->focusWidget(); };
    ASSERT_EQ(focus(), slider);
    view->SetFrame(12);

    const struct {
        Qt::Key key;
        int frame;
    } steps[] = {{Qt::Key_PageUp, 11}, {Qt::Key_PageDown, 12}, {Qt::Key_Down, 11}, {Qt::Key_Up, 12},
                 {Qt::Key_End, 20},    {Qt::Key_Home, 5},      {Qt::Key_Right, 6}, {Qt::Key_Left, 5}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.key);
        QTest::keyClick(focus(), step.key);
        EXPECT_EQ(view->GetPlayer()->GetCurrentFrame(), step.frame);
        EXPECT_EQ(slider->value(), step.frame);
        EXPECT_EQ(focus(), slider);
    }
}

// Frames added outside to the animation that leads synchronised playback: it plays on
// over the new frames, and the follower takes the lead's grown play range.
TEST_F(AnimationAppTest, ALeadReloadedWhilePlayingPassesItsNewRangeOn)
{
    WriteAnimation(dir, 5);
    const std::string other = testutil::MakeTempDir("follower");
    WriteAnimation(other, 8);
    ASSERT_TRUE(app->InitInstance({}));
    ASSERT_TRUE(app->m_autoUpdate);
    app->m_syncAnimations = 1;
    app->m_syncFrameTimes = 0;
    CAnimView* lead = OpenAnimation(dir + "/loop.qam");
    CAnimView* follower = OpenAnimation(other + "/loop.qam");
    ASSERT_TRUE(lead && follower);
    lead->GetPlayer()->SetSpeed(0.1); // 3 s a frame: the lead stays on the first ones
    lead->GetPlayer()->SetLoop(true);
    lead->GetPlayer()->SetPlayRange(0, 4);
    lead->TogglePlay();
    ASSERT_TRUE(follower->IsSlave());
    EXPECT_EQ(follower->GetPlayer()->GetLastPlayFrame(), 4);

    AddFrameOutside(dir);
    for (int i = 0; i < app->m_updateInterval; ++i)
        app->GetMainFrame()->OnTimer(CMainFrame::kTimerId);
    QCoreApplication::processEvents();
    ASSERT_EQ(lead->GetPlayer()->GetFrameCount(), 6);
    EXPECT_TRUE(lead->GetPlayer()->IsPlaying());
    EXPECT_EQ(CAnimView::GetMaster(), lead);
    EXPECT_EQ(lead->GetPlayer()->GetLastPlayFrame(), 5);
    EXPECT_TRUE(follower->IsSlave());
    EXPECT_EQ(follower->GetPlayer()->GetLastPlayFrame(), 5);
    lead->TogglePlay();
    EXPECT_EQ(CAnimView::GetMaster(), nullptr);
}

// Frames larger than the window are shown whole, shrunk with their shape kept;
// smaller ones at their own size; a maximised window fills by width or height.
TEST_F(AnimationAppTest, FramesAreShownWholeInTheirWindow)
{
    // Each quadrant of the frames has its own colour.
    const QRgb quadrants[4] = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255), qRgb(255, 255, 0)};
    const auto write = [&](const std::string& folder, int width, int height) {
        testutil::OffTheWindowThread([&] {
            CAnimationFrameFile file;
            EXPECT_TRUE(file.Open(folder + "/big.afd", true));
            for (int i = 0; i < 2; ++i) {
                CAnimationFrame frame;
                EXPECT_TRUE(frame.Create(width, height, false, 32, 0));
                for (int y = 0; y < height; ++y)
                    for (int x = 0; x < width; ++x) {
                        const QRgb c = quadrants[(y >= height / 2 ? 2 : 0) + (x >= width / 2 ? 1 : 0)];
                        frame.GetBitmap().SetPixelColor(x, y, plat::RGB(qRed(c), qGreen(c), qBlue(c)));
                    }
                frame.NewId();
                EXPECT_GE(file.AddFrame(frame, 0, 0, true), 0);
            }
            EXPECT_TRUE(file.Close(true));
        });
        CImageDefinition definition;
        definition.FrameDataFile = "big.afd";
        EXPECT_TRUE(definition.WriteToFile(folder + "/big.qam", false));
        return folder + "/big.qam";
    };
    // The frame rectangle lies in the player with the expected size, and the
    // middle of each quadrant shows its colour.
    const auto check = [&](CAnimView* view, int width, int height, bool fill) {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
        DURIZARUzuzozovoRavuruz* player = view->GetPlayer();
        // The frame shows once the player's thread has made its copy for this size.
        ASSERT_TRUE(WaitFor([&] { return player->IsCurrentFrameShown(); }, kEventBoundMs));
        const plat::DibRect r = player->GetFrameRect();
        const int pw = player->width(), ph = player->height();
        double scale = std::min(double(pw) / width, double(ph) / height);
        if (!fill)
            scale = std::min(1.0, scale);
        EXPECT_NEAR(r.Width(), width * scale, 1.0) << pw << " x " << ph;
        EXPECT_NEAR(r.Height(), height * scale, 1.0) << pw << " x " << ph;
        EXPECT_GE(r.left, 0);
        EXPECT_GE(r.top, 0);
        EXPECT_LE(r.right, pw);
        EXPECT_LE(r.bottom, ph);
        // Centred.
        EXPECT_NEAR(r.left, pw - r.right, 1);
        EXPECT_NEAR(r.top, ph - r.bottom, 1);
        const QImage shot = player->grab().toImage().convertToFormat(QImage::Format_RGB32);
        for (int q = 0; q < 4; ++q) {
            const int x = r.left + r.Width() * (q % 2 ? 3 : 1) / 4,
                      y = r.top + r.Height() * (q / 2 ? 3 : 1) / 4;
            EXPECT_EQ(shot.pixel(x, y) & 0xFFFFFF, quadrants[q] & 0xFFFFFF) << "quadrant " << q;
        }
    };

    ASSERT_TRUE(app->InitInstance({}));
    app->GetMainFrame()->resize(900, 700);
    struct Case {
        int width, height;
    };
    for (const Case c : {Case{800, 900}, Case{64, 40}}) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        CAnimView* view = OpenAnimation(write(testutil::MakeTempDir("big"), c.width, c.height));
        ASSERT_NE(view, nullptr);
        ASSERT_TRUE(view->HasAnimation());
        QMdiSubWindow* frame = view->GetParentFrame();
        check(view, c.width, c.height, false);
        // A larger frame makes the window keep its shape: little is left around it.
        if (c.width > 400) {
            const plat::DibRect r = view->GetPlayer()->GetFrameRect();
            EXPECT_LE(view->GetPlayer()->width() - r.Width() + view->GetPlayer()->height() - r.Height(), 8);
        }
        frame->showMaximized();
        check(view, c.width, c.height, true);
        frame->showNormal();
        check(view, c.width, c.height, false);
        // The user makes the window smaller than the frame.
        frame->resize(200, 190);
        check(view, c.width, c.height, false);
        view->GetAnimDoc()->OnCloseDocument();
    }
}

// Playing, pausing and reaching the end change nothing to save: closing asks
// nothing. Stepping to another frame does.
// The buttons below the player are icon buttons; "Show tools" opens the tool panel in a pop-up
// below it, which a magnification button closes, handing the panel back to the view.
TEST_F(AnimationAppTest, IconButtonsAndToolsInAPopUp)
{
    WriteAnimation(dir, 3);
    ASSERT_TRUE(app->InitInstance({}));
    CAnimView* view = OpenAnimation(dir + "/loop.qam");
    ASSERT_NE(view, nullptr);
    const QIcon playIcon = view->GetPlayButton()->icon();
    for (CHotTrackButton* b :
         {view->GetPlayButton(), view->GetPreviousButton(), view->GetNextButton(), view->GetToolsButton()}) {
        EXPECT_TRUE(b->text().isEmpty());
        EXPECT_FALSE(b->icon().isNull());
    }
    EXPECT_EQ(view->GetToolsButton()->toolTip(), "Show tools");
    // The slider's tip names the frame it stands at.
    view->GoToNextFrame();
    EXPECT_EQ(view->GetSlider()->toolTip().toStdString(),
              std::to_string(view->GetPlayer()->GetCurrentFrame()));
    view->GetPlayer()->SetLoop(true);
    view->GetPlayButton()->click();
    EXPECT_EQ(view->GetPlayIcon(), CAnimView::kPauseIcon);
    EXPECT_NE(view->GetPlayButton()->icon().cacheKey(), playIcon.cacheKey());
    view->GetPlayButton()->click();
    EXPECT_EQ(view->GetPlayIcon(), CAnimView::kPlayIcon);

    CAnimationControlsDlg* tools = view->GetControlsDialog();
    EXPECT_FALSE(tools->isVisible());
    view->GetToolsButton()->click();
    QPointer<CPopup> popup = view->GetToolsPopup();
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(tools->parentWidget(), popup.data());
    EXPECT_TRUE(tools->isVisible());
    const plat::WinRect button = plat::GetWindowRect(view->GetToolsButton());
    EXPECT_EQ(popup->geometry().right() + 1, button.right);
    EXPECT_EQ(popup->geometry().top(), button.bottom);
    // The pointer resting on the loop delay's text shows the tip of its rectangle in the panel.
    QLabel* delay = tools->DelayText();
    EXPECT_TRUE(delay->toolTip().isEmpty());
    const QPoint onDelay = delay->rect().center();
    QHelpEvent rest(QEvent::ToolTip, onDelay, delay->mapToGlobal(onDelay));
    QApplication::sendEvent(delay, &rest);
    EXPECT_EQ(QToolTip::text(), "Loop delay");
    QToolTip::hideText();
    const QPoint inPanel = delay->mapTo(tools, onDelay);
    EXPECT_EQ(tools->GetToolTips().TipAt(tools, inPanel.x(), inPanel.y()), "Loop delay");
    EXPECT_EQ(tools->GetToolTips().TipAt(tools, inPanel.x(), inPanel.y() + delay->height()), "");
    // Still the view's tools: they act on its player.
    view->GetSlider()->setValue(1);
    tools->Button("in")->click();
    ASSERT_TRUE(WaitFor([&] { return view->GetPlayer()->GetFirstPlayFrame() == 1; }, kEventBoundMs));
    tools->Button("full")->click();
    EXPECT_FALSE(tools->isVisible());
    EXPECT_EQ(tools->parentWidget(), view);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(popup.isNull());
    EXPECT_EQ(view->GetToolsPopup(), nullptr);

    // A view closed with its tools open takes its panel back first.
    view->GetToolsButton()->click();
    ASSERT_NE(view->GetToolsPopup(), nullptr);
    QPointer<CAnimationControlsDlg> panel = tools;
    view->GetAnimDoc()->SetModifiedFlag(false);
    ASSERT_TRUE(view->GetParentFrame()->close());
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(panel.isNull());
}

TEST_F(AnimationAppTest, PlayingIsNoChangeToSave)
{
    WriteAnimation(dir, 4);
    ASSERT_TRUE(app->InitInstance({}));
    CAnimView* view = OpenAnimation(dir + "/loop.qam");
    ASSERT_NE(view, nullptr);
    CAnimDoc* doc = view->GetAnimDoc();
    view->GetPlayer()->SetSpeed(10);
    view->GetPlayer()->SetLoop(false);
    view->GetPlayButton()->click();
    ASSERT_TRUE(WaitFor([&] { return view->GetPlayIcon() == CAnimView::kPlayIcon; }, kEventBoundMs));
    EXPECT_FALSE(doc->IsModified());
    view->GetPlayer()->SetLoop(true);
    view->GetPlayButton()->click();
    ASSERT_TRUE(WaitFor([&] { return view->GetPlayer()->GetCurrentFrame() >= 1; }, kEventBoundMs));
    view->GetPlayButton()->click();
    EXPECT_EQ(view->GetPlayIcon(), CAnimView::kPlayIcon);
    EXPECT_EQ(view->GetPlayButton()->toolTip(), "Play");
    EXPECT_FALSE(doc->IsModified());
    ASSERT_TRUE(view->GetParentFrame()->close());
    QCoreApplication::processEvents();
    EXPECT_TRUE(boxes.boxes.empty());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(app->GetDocManager().FindOpenDocument(dir + "/loop.qam"), nullptr);

    view = OpenAnimation(dir + "/loop.qam");
    ASSERT_NE(view, nullptr);
    view->GoToNextFrame();
    EXPECT_TRUE(view->GetAnimDoc()->IsModified());
}

TEST_F(AnimationAppTest, TheOnlyFrameCannotBeRemovedAndBadFilesAreRefused)
{
    WriteAnimation(dir, 1);
    ASSERT_TRUE(app->InitInstance({}));
    CAnimView* view = OpenAnimation(dir + "/loop.qam");
    ASSERT_NE(view, nullptr);
    EXPECT_FALSE(view->RemoveCurrentFrame());
    EXPECT_EQ(view->GetPlayer()->GetFrameCount(), 1);
    EXPECT_TRUE(boxes.Saw("This is the only frame in the animation. You cannot remove it."));

    testutil::WriteFileBytes(dir + "/bad.qam", {1, 2, 3});
    EXPECT_EQ(app->GetDocManager().OpenDocumentFile(dir + "/bad.qam"), nullptr);
    EXPECT_TRUE(boxes.Saw("The animation document \"" + dir + "/bad.qam\" could not be opened."));
}

// An animation whose frame file holds no frame is saved under another name as one: both files
// are written and open again, and nothing is said.
TEST_F(AnimationAppTest, AnAnimationWithoutFramesIsSavedUnderAnotherName)
{
    WriteAnimation(dir, 0);
    ASSERT_TRUE(app->InitInstance({}));
    CAnimView* view = OpenAnimation(dir + "/loop.qam");
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(view->HasAnimation());
    ASSERT_EQ(view->GetPlayer()->GetFrameCount(), 0);
    boxes.boxes.clear();
    ASSERT_TRUE(RunFileCommand(app->GetMainFrame(), cmd::FileSaveAs, dir + "/empty.qam"));
    EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes.front().text;
    EXPECT_EQ(view->GetAnimDoc()->GetPathName(), dir + "/empty.qam");
    EXPECT_EQ(FrameIds(dir + "/empty.afd").size(), 0u);
    ASSERT_TRUE(app->GetDocManager().CloseAllDocuments(false));
    view = OpenAnimation(dir + "/empty.qam");
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->GetPlayer()->GetFrameCount(), 0);
}

TEST_F(AnimationAppTest, FramesAddedFromAnImageViewMakeAnAnimation)
{
    const std::string imagePath = ivtest::WriteDocument(testutil::MakeTempDir("img"), 120, 80, 5, 1.0f);
    ASSERT_TRUE(app->InitInstance({}));
    plat::Document* imageDoc = app->GetDocManager().OpenDocumentFile(imagePath);
    ASSERT_NE(imageDoc, nullptr);
    auto* imageView = dynamic_cast<CImageView*>(imageDoc->GetViews().front());
    ASSERT_NE(imageView, nullptr);

    // Add animation frame twice, the picture flipped between them.
    CAnimationCreationDlgSettings settings;
    settings.fileName = dir + "/weather";
    std::string error;
    ASSERT_TRUE(AddAnimationFrame(*static_cast<CImageDoc*>(imageDoc), *imageView, settings, error)) << error;
    ASSERT_TRUE(imageView->GetControl()->FlipImage(false, nullptr));
    ASSERT_TRUE(AddAnimationFrame(*static_cast<CImageDoc*>(imageDoc), *imageView, settings, error)) << error;
    EXPECT_EQ(FrameIds(dir + "/weather.afd").size(), 2u);

    CAnimView* view = OpenAnimation(dir + "/weather.qam");
    ASSERT_NE(view, nullptr);
    DURIZARUzuzozovoRavuruz* player = view->GetPlayer();
    ASSERT_EQ(player->GetFrameCount(), 2);
    EXPECT_EQ(view->GetSizeText(), "120 x 80");
    // The frames show the picture as the view draws it: grey x + 2y, then flipped upside down.
    const plat::Dib& first = player->GetFrameBuffer().GetBitmap();
    EXPECT_EQ(first.GetPixel32(10, 3) & 0xFFFFFF, 0x101010u);
    view->GetSlider()->setValue(1);
    EXPECT_EQ(player->GetFrameBuffer().GetBitmap().GetPixel32(10, 3) & 0xFFFFFF, 0xA2A2A2u);
    player->SetSpeed(30);
    player->SetLoop(false);
    view->TogglePlay();
    ASSERT_TRUE(WaitFor([&] { return view->GetPlayIcon() == CAnimView::kPlayIcon; }, kEventBoundMs));
}

// Image > Add animation frame in the running program: the dialog adds the
// image's picture with the chosen overlays, a cancelled or failed run adds
// nothing, and the animation made opens with its frames.
TEST_F(AnimationAppTest, AddAnimationFrameCommandMakesAnAnimation)
{
    const std::string imagePath = ivtest::WriteDocument(testutil::MakeTempDir("img"), 120, 80, 5, 1.0f);
    ivtest::AddMapNavigation(imagePath, 120, 80);
    ASSERT_TRUE(app->InitInstance({imagePath}));
    RegisterAnimationCreationCommand();
    CMainFrame* frame = app->GetMainFrame();
    auto* imageView = dynamic_cast<CImageView*>(frame->GetActiveView());
    ASSERT_NE(imageView, nullptr);
    COSTRELImageControl* control = imageView->GetControl();
    control->SetShowLegends(false, false);
    const double spacing = control->GetLegendSpacing();

    // Opens the dialog through the menu command and hands it to body.
    const auto run = [&](const std::function<void(CAnimationCreationDlg*)>& body) {
        bool ran = false;
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<CAnimationCreationDlg*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            ran = true;
            body(dialog);
            dialog->OnOK();
        });
        bool enabled = false, checked = false;
        ASSERT_TRUE(frame->GetCommandState(viewcmd::AddAnimationFrame, &enabled, &checked));
        ASSERT_TRUE(enabled);
        frame->OnCommand(viewcmd::AddAnimationFrame);
        ASSERT_TRUE(ran);
    };
    const std::string name = dir + "/weather";
    int progressShown = 0;
    bool cancel = false;
    CAnimationCreationDlg::SetProgressHook([&](CProgressDlg& d) {
        ++progressShown;
        d.SetCancelled(cancel);
    });
    run([&](CAnimationCreationDlg* dialog) {
        // "Choose..." asks through the program's document dialog, its pictures made in the temporary folder.
        testutil::ExpectDocumentFileDialogs({{[&] { dialog->OnChooseFile(); }, "Choose animation", false}},
                                            app->m_temporaryPath);
        // "Add frame" needs a name; the legend frequency needs the legends.
        EXPECT_FALSE(dialog->AddFrameButton()->isEnabled());
        dialog->FileNameEdit()->setText(QString::fromStdString(name));
        EXPECT_TRUE(dialog->AddFrameButton()->isEnabled());
        for (int id : {2113, 2112, 2111, 2110, 2109, 2108, 2117})
            dialog->Box(id)->setChecked(false);
        dialog->Box(2108)->click();
        dialog->Box(2108)->click();
        EXPECT_FALSE(dialog->FrequencyList()->isEnabled());

        cancel = true;
        EXPECT_FALSE(dialog->OnAddFrame());
        EXPECT_FALSE(std::filesystem::exists(name + ".qam"));
        cancel = false;
        dialog->AddFrameButton()->click();
        EXPECT_TRUE(std::filesystem::exists(name + ".qam")) << dialog->GetError();

        // The second frame with every overlay, legends every 5 degrees, the picture flipped first.
        ASSERT_TRUE(control->FlipImage(false, nullptr));
        for (int id : {2113, 2112, 2111, 2110, 2109, 2108, 2117})
            dialog->Box(id)->click();
        EXPECT_TRUE(dialog->FrequencyList()->isEnabled());
        dialog->FrequencyList()->setCurrentText("5\xC2\xB0");
        dialog->AddFrameButton()->click();
        ASSERT_FALSE(boxes.boxes.empty());
        EXPECT_EQ(boxes.boxes.back().text,
                  "The frame was added to the animation \"" + name + ".qam\", which now holds 2 frames.");

        // A name typed without a folder: the animation goes into the documents folder, not the
        // folder the program was started from, and the box keeps the name as typed.
        const std::string documents = app->m_documentsPath;
        ASSERT_FALSE(documents.empty());
        ASSERT_NE(std::filesystem::current_path(), std::filesystem::path(documents));
        std::filesystem::remove(documents + "/loop1.qam");
        std::filesystem::remove(documents + "/loop1.afd");
        dialog->FileNameEdit()->setText("loop1");
        dialog->AddFrameButton()->click();
        EXPECT_TRUE(std::filesystem::exists(documents + "/loop1.qam")) << dialog->GetError();
        EXPECT_TRUE(std::filesystem::exists(documents + "/loop1.afd"));
        EXPECT_FALSE(std::filesystem::exists("loop1.qam"));
        EXPECT_FALSE(std::filesystem::exists("loop1.afd"));
        EXPECT_EQ(dialog->FileNameEdit()->text().toStdString(), "loop1");
        EXPECT_EQ(boxes.boxes.back().text, "The frame was added to the animation \"" + documents +
                                               "/loop1.qam\", which now holds 1 frame.");

        // A folder that does not exist: refused with the reason, nothing else touched.
        dialog->FileNameEdit()->setText(QString::fromStdString(dir + "/missing/other"));
        EXPECT_FALSE(dialog->OnAddFrame());
        EXPECT_FALSE(dialog->GetError().empty());
    });
    EXPECT_EQ(progressShown, 5);
    bool refused = false;
    for (const auto& box : boxes.boxes)
        refused =
            refused || box.text.rfind("The animation frame could not be added.\n\nFrame data file", 0) == 0;
    EXPECT_TRUE(refused);
    // The view's own switches are as they were.
    EXPECT_FALSE(control->GetShowLegends());
    EXPECT_EQ(control->GetLegendSpacing(), spacing);

    CAnimView* view = OpenAnimation(name + ".qam");
    ASSERT_NE(view, nullptr);
    DURIZARUzuzozovoRavuruz* player = view->GetPlayer();
    ASSERT_EQ(player->GetFrameCount(), 2);
    EXPECT_EQ(view->GetSizeText(), "120 x 80");
    const plat::Dib first = player->GetFrameBuffer().GetBitmap();
    EXPECT_EQ(first.GetPixel32(10, 3) & 0xFFFFFF, 0x101010u);
    view->GetSlider()->setValue(1);
    const plat::Dib& second = player->GetFrameBuffer().GetBitmap();
    // Flipped, and with overlays the plain picture does not have.
    int drawn = 0;
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 120; ++x)
            drawn += (second.GetPixel32(x, y) & 0xFFFFFF) != (first.GetPixel32(x, 79 - y) & 0xFFFFFF);
    EXPECT_GT(drawn, 0);
}

// Frames made from a palette image keep its palette: the animation's key is the image's,
// also after the animation is saved elsewhere and opened again; a damaged palette leaves
// the animation without a key.
TEST_F(AnimationAppTest, AnimationFromAPaletteImageKeepsItsKey)
{
    const std::string imagePath = WritePaletteImage(testutil::MakeTempDir("img"), "Cloud top temperature");
    ASSERT_TRUE(app->InitInstance({imagePath}));
    CMainFrame* frame = app->GetMainFrame();
    auto* imageView = dynamic_cast<CImageView*>(frame->GetActiveView());
    ASSERT_NE(imageView, nullptr);
    ASSERT_TRUE(imageView->GetDocument()->HasFormulaPalette);
    app->m_paletteKeyVisible = 1;
    frame->UpdateToolWindows(true);
    CKeyDlg* key = frame->GetImageTools()->GetKeyDlg();
    ASSERT_TRUE(key->HasWindow());
    const std::vector<std::string> imageKey = KeyTexts(*key);

    CAnimationCreationDlgSettings settings;
    settings.fileName = dir + "/weather";
    std::string error;
    ASSERT_TRUE(AddAnimationFrame(*imageView->GetDocument(), *imageView, settings, error)) << error;
    CImageDefinition saved;
    ASSERT_TRUE(saved.ReadFromFile(dir + "/weather.qam", false));
    EXPECT_EQ(saved.PaletteFile, "weather.fpp");
    EXPECT_EQ(testutil::ReadFileBytes(dir + "/weather.fpp"),
              testutil::ReadFileBytes(std::filesystem::path(imagePath).replace_extension(".fpp").string()));

    // The animation window brought forward: the key follows it and the bar names its palette.
    CAnimView* view = OpenAnimation(dir + "/weather.qam");
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(frame->GetActiveView(), view);
    ASSERT_TRUE(key->HasWindow());
    EXPECT_EQ(key->GetAttachedView(), view);
    EXPECT_EQ(KeyTexts(*key), imageKey);
    EXPECT_EQ(frame->GetReadoutsBar()->GetControlText(CReadoutsDialogBar::kProduct), "Cloud top temperature");

    // Saved elsewhere under another name, then opened again.
    const std::string other = testutil::MakeTempDir("other") + "/copy.qam";
    ASSERT_TRUE(view->GetAnimDoc()->OnSaveDocument(other));
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(other).replace_extension(".fpp")));
    app->GetDocManager().CloseAllDocuments(false);
    EXPECT_FALSE(key->HasWindow());
    app->m_paletteKeyVisible = 1;
    view = OpenAnimation(other);
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(key->HasWindow());
    EXPECT_EQ(key->GetAttachedView(), view);
    EXPECT_EQ(KeyTexts(*key), imageKey);

    app->GetDocManager().CloseAllDocuments(false);
    testutil::WriteFileBytes(std::filesystem::path(other).replace_extension(".fpp").string(), {1, 2, 3});
    view = OpenAnimation(other);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->GetAnimDoc()->GetFramePalette(), nullptr);
    EXPECT_FALSE(key->HasWindow());
}

// The animation window brought forward closes the profiler and the enhance window and
// feeds the read-outs bar; the mouse over its picture takes the bar, off it the active
// view has it back.
TEST_F(AnimationAppTest, ActiveAnimationFeedsTheReadoutsAndClosesImageTools)
{
    WriteAnimation(dir, 3);
    const std::string imagePath = ivtest::WriteDocument(testutil::MakeTempDir("img"), 120, 80, 5, 1.0f);
    ivtest::AddMapNavigation(imagePath, 120, 80);
    ASSERT_TRUE(app->InitInstance({imagePath}));
    CMainFrame* frame = app->GetMainFrame();
    CReadoutsDialogBar* bar = frame->GetReadoutsBar();
    QMdiSubWindow* imageFrame = frame->MDIGetActive();
    auto* imageView = dynamic_cast<CImageView*>(frame->GetActiveView());
    ASSERT_NE(imageView, nullptr);
    frame->ShowProfiler();
    ASSERT_TRUE(frame->GetProfiler() && frame->GetProfiler()->IsOpen());
    frame->OnCommand(cmd::Enhance);
    CEnhanceDlg* enhance = frame->GetImageTools()->GetEnhanceDlg();
    ASSERT_TRUE(enhance->HasWindow());

    CAnimView* view = OpenAnimation(dir + "/loop.qam");
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(frame->GetActiveView(), view);
    EXPECT_FALSE(frame->GetProfiler()->IsOpen());
    EXPECT_FALSE(enhance->HasWindow());
    EXPECT_TRUE(view->IsReadoutView());
    EXPECT_EQ(bar->GetControlText(CReadoutsDialogBar::kSize), "64 x 40");

    // The frame's refresh goes to the animation, not to a cleared bar.
    bar->SetReadout(7, "stale");
    frame->UpdateReadouts(true);
    EXPECT_EQ(bar->GetControlText(CReadoutsDialogBar::kSize), "64 x 40");

    frame->MdiArea()->setActiveSubWindow(imageFrame);
    EXPECT_EQ(bar->GetControlText(CReadoutsDialogBar::kSize), "120 x 80");
    EXPECT_FALSE(view->IsReadoutView());

    // The mouse over the inactive animation's picture takes the bar; off the picture the
    // active image view has it again.
    // The animation's frame is put clear of the image's: under load the image's frame, the
    // active one, was seen raised over it again at a later turn, and over the picture it takes
    // the pointer's moves; what is under the pointer is not what this test is about.
    DURIZARUzuzozovoRavuruz* player = view->GetPlayer();
    QMdiSubWindow* animFrame = view->GetParentFrame();
    animFrame->move(imageFrame->geometry().left(), imageFrame->geometry().bottom() + 10);
    animFrame->raise();
    QApplication::processEvents();
    ASSERT_FALSE(animFrame->geometry().intersects(imageFrame->geometry()));
    ASSERT_LE(animFrame->geometry().bottom(), frame->MdiArea()->viewport()->height());
    const plat::DibRect r = player->GetFrameRect();
    ASSERT_GT(r.Width(), 2);
    const auto move = [&](QPoint p) {
        QMouseEvent e(QEvent::MouseMove, QPointF(p), QPointF(player->mapToGlobal(p)), Qt::NoButton,
                      Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(player, &e);
    };
    const QPoint on((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    ASSERT_TRUE(player->IsPointOnFrame(on));
    move(on);
    EXPECT_TRUE(view->IsReadoutView());
    EXPECT_EQ(bar->GetControlText(CReadoutsDialogBar::kSize), "64 x 40");
    move(QPoint(r.right + 5, r.bottom + 5));
    EXPECT_FALSE(view->IsReadoutView());
    EXPECT_EQ(bar->GetControlText(CReadoutsDialogBar::kSize), "120 x 80");
    // A pointer that leaves the player straight from the picture hands the bar back too.
    move(on);
    ASSERT_TRUE(view->IsReadoutView());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(player, &leave);
    EXPECT_FALSE(view->IsReadoutView());
    EXPECT_EQ(bar->GetControlText(CReadoutsDialogBar::kSize), "120 x 80");
}

// A user's pointer and keys: under an X server (Xvfb) the server's own, which obey its grabs;
// offscreen the window system's events, as the platform plugin passes them on.
class TUserInput {
public:
    static bool RealServer() { return QGuiApplication::platformName() == "xcb"; }
    void PointTo(QWidget* w, QPoint at) const
    {
        if (RealServer()) {
            const QPoint g = w->mapToGlobal(at);
            // Without --sync, which waits for ever when the pointer is already there; the server
            // carries out the requests in order, so a click that follows lands where it moved.
            Xdotool({"mousemove", QString::number(g.x()), QString::number(g.y())});
        } else {
            QTest::mouseMove(w->window()->windowHandle(), w->mapTo(w->window(), at));
        }
    }
    void Click(QWidget* w, QPoint at) const
    {
        if (RealServer()) {
            PointTo(w, at);
            Xdotool({"click", "1"});
        } else {
            QTest::mouseClick(w->window()->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                              w->mapTo(w->window(), at));
        }
    }
    // A key with Alt or alone, to the window that has the keyboard.
    void Key(QWidget* w, Qt::Key key, bool alt, const char* name) const
    {
        if (RealServer())
            Xdotool({"key", QString(alt ? "alt+" : "") + name});
        else
            QTest::keyClick(w, key, alt ? Qt::AltModifier : Qt::NoModifier);
    }

private:
    static void Xdotool(const QStringList& args)
    {
        EXPECT_EQ(QProcess::execute("xdotool", args), 0) << "xdotool";
    }
};

// With the pointer resting on an animation's picture, Save as chosen by the keyboard (Alt+F, A)
// takes the mouse: a click on the dialog's file list picks that file, and a click on Cancel in
// the save's progress window stops the save. No widget holds the mouse meanwhile: under an X
// server a held mouse takes every click meant for the dialog and the progress window (the test
// below runs this one there).
void AnimationAppTest::DialogsOpenedByTheKeyboardTakeClicks()
{
    namespace fs = std::filesystem;
    const TUserInput user;
    // The clicks' effects come through the X server; the bound only stops a hang.
    constexpr int kClickBoundMs = 30000;
    WriteAnimation(dir, 6);
    fs::copy_file(dir + "/loop.qam", dir + "/picked.qam");
    const auto oldFrames = testutil::ReadFileBytes(dir + "/loop.afd");
    // Not a first start: on a screen the setup assistant would wait for an answer.
    const uint32_t no = 0;
    ASSERT_EQ(WriteRegistryDword(plat::HKEY_CURRENT_USER, kZelkGeneralKey, "First run", &no), 0);
    ASSERT_TRUE(app->InitInstance({}));
    CMainFrame* frame = app->GetMainFrame();
    CAnimView* view = OpenAnimation(dir + "/loop.qam");
    ASSERT_NE(view, nullptr);
    CAnimDoc* doc = view->GetAnimDoc();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame, kEventBoundMs));
    frame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame, kEventBoundMs));

    DURIZARUzuzozovoRavuruz* player = view->GetPlayer();
    const plat::DibRect r = player->GetFrameRect();
    const QPoint on((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    ASSERT_TRUE(player->IsPointOnFrame(on));
    user.PointTo(player, on);
    ASSERT_TRUE(WaitFor([&] { return player->underMouse(); }, kEventBoundMs));

    std::string picked;
    QWidget* heldDuringDialog = nullptr;
    bool dialogDone = false;
    testutil::WhenModal<CBrellinFileDialog>([&](CBrellinFileDialog* dlg) {
        struct Done {
            bool& done;
            ~Done() { done = true; }
        } done{dialogDone};
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg, kEventBoundMs));
        heldDuringDialog = QWidget::mouseGrabber();
        QAbstractItemView* list = nullptr;
        for (QAbstractItemView* v : dlg->findChildren<QAbstractItemView*>())
            if (v->isVisible() && (v->objectName() == "listView" || v->objectName() == "treeView"))
                list = v;
        ASSERT_NE(list, nullptr);
        auto* name = dlg->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(name, nullptr);
        QModelIndex item;
        const auto find = [&] {
            const QModelIndex root = list->rootIndex();
            for (int row = 0; row < list->model()->rowCount(root); ++row) {
                const QModelIndex i = list->model()->index(row, 0, root);
                if (i.data().toString() == "picked.qam")
                    item = i;
            }
            return item.isValid();
        };
        // The list gets its rows from a loading thread, a batch at a time, and sorts them after
        // each batch: the click waits until it holds every entry of the folder in their order, so
        // no row comes in or moves under the click, which an X server delivers later.
        const auto settled = [&] {
            const QStringList entries =
                QDir(QString::fromStdString(dir))
                    .entryList({"*.qam"}, QDir::Files | QDir::AllDirs | QDir::NoDotAndDotDot,
                               QDir::Name | QDir::DirsFirst | QDir::IgnoreCase);
            const QModelIndex root = list->rootIndex();
            QStringList rows;
            for (int row = 0; row < list->model()->rowCount(root); ++row)
                rows << list->model()->index(row, 0, root).data().toString();
            return rows == entries && find();
        };
        ASSERT_TRUE(WaitFor(settled, kEventBoundMs));
        list->scrollTo(item);
        user.Click(list->viewport(), list->visualRect(item).center());
        WaitFor([&] { return name->text() == "picked.qam"; }, kClickBoundMs);
        picked = name->text().toStdString();
        testutil::ChooseInFileDialog(dlg, dir + "/moved.qam");
    });
    bool progressShown = false, cancelled = false;
    QWidget* heldDuringProgress = nullptr;
    CAnimViewProgressNotification::SetWindowDelay(0);
    CAnimViewProgressNotification::SetWindowHook([&](CProgressDlg& window) {
        if (progressShown)
            return;
        progressShown = true;
        if (!QTest::qWaitForWindowExposed(&window, kEventBoundMs))
            return;
        heldDuringProgress = QWidget::mouseGrabber();
        user.Click(window.CancelButton(), window.CancelButton()->rect().center());
        cancelled = WaitFor([&] { return window.IsCancelled(); }, kClickBoundMs);
    });
    user.Key(frame, Qt::Key_F, true, "f");
    ASSERT_TRUE(
        WaitFor([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); }, kEventBoundMs));
    user.Key(QApplication::activePopupWidget(), Qt::Key_A, false, "a");
    // Under an X server the keys arrive through the event loop, and with them the dialog and the save.
    WaitFor(
        [&] {
            return dialogDone && !QApplication::activeModalWidget() && !QApplication::activePopupWidget();
        },
        kEventBoundMs);
    CAnimViewProgressNotification::SetWindowHook({});
    CAnimViewProgressNotification::SetWindowDelay(500);

    ASSERT_TRUE(dialogDone);
    EXPECT_EQ(heldDuringDialog, nullptr);
    EXPECT_EQ(picked, "picked.qam");
    ASSERT_TRUE(progressShown);
    EXPECT_EQ(heldDuringProgress, nullptr);
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(doc->GetPathName(), dir + "/loop.qam");
    EXPECT_FALSE(fs::exists(dir + "/moved.qam"));
    EXPECT_FALSE(fs::exists(dir + "/moved.afd"));
    EXPECT_EQ(testutil::ReadFileBytes(dir + "/loop.afd"), oldFrames);
}

TEST_F(AnimationAppTest, DialogsOpenedByTheKeyboardOverThePictureTakeClicks)
{
    DialogsOpenedByTheKeyboardTakeClicks();
}

// The test above on an X server of its own (Xvfb), with the server's own pointer and keyboard
// (xdotool): there a widget that holds the mouse keeps the clicks from the dialog and the
// progress window.
TEST_F(AnimationAppTest, DialogsOpenedByTheKeyboardOverThePictureTakeClicksOnAnXServer)
{
    if (QStandardPaths::findExecutable("xdotool").isEmpty()) {
        const char* ci = std::getenv("CI");
        if (ci && std::string(ci) == "true")
            FAIL() << "xdotool (Debian package xdotool) is needed to point and click on the X server";
        GTEST_SKIP() << "xdotool (Debian package xdotool) is not installed: nothing to point and click with";
    }
    std::string skip;
    if (!testutil::OnRealDisplay(&skip)) {
        if (!skip.empty())
            GTEST_SKIP() << skip;
        return;
    }
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    DialogsOpenedByTheKeyboardTakeClicks();
}

// A block a hand-made frame data file's index names.
struct TFrameBlock {
    uint64_t offset;
    uint32_t size;
    uint32_t compression;
};

// A hand-made frame data file (loop.afd) of width x height frames (32-bit unless told): a data
// area of `dataBytes` bytes that holds `stored` at its start and a hole after it, and an index of
// a record for each block.
void WriteFrameFile(const std::string& dir, int width, int height, uint64_t dataBytes,
                    const std::vector<uint8_t>& stored, const std::vector<TFrameBlock>& blocks,
                    uint32_t bitsPerPixel = 32)
{
    const uint64_t indexOffset = 20 + dataBytes;
    std::vector<uint8_t> header, index;
    auto add32 = [](std::vector<uint8_t>& b, uint32_t v) { plat::AppendLE32(b, v); };
    auto add64 = [&](std::vector<uint8_t>& b, uint64_t v) {
        add32(b, uint32_t(v)), add32(b, uint32_t(v >> 32));
    };
    add32(header, 1), add64(header, 20), add64(header, indexOffset);
    for (uint32_t v : {1u, uint32_t(width), uint32_t(height), 0u, bitsPerPixel, uint32_t(blocks.size())})
        add32(index, v);
    for (size_t i = 0; i < blocks.size(); ++i) {
        add32(index, 1), add64(index, blocks[i].offset), add32(index, blocks[i].size);
        add32(index, blocks[i].compression), add64(index, uint64_t(kAnimationNoTime)), add64(index, 0);
        add32(index, uint32_t(i + 1)), add32(index, 0), add64(index, 0);
    }
    const std::string path = dir + "/loop.afd";
    std::filesystem::remove(path);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::pwrite(fd, header.data(), header.size(), 0), ssize_t(header.size()));
    EXPECT_EQ(::pwrite(fd, stored.data(), stored.size(), 20), ssize_t(stored.size()));
    EXPECT_EQ(::pwrite(fd, index.data(), index.size(), off_t(indexOffset)), ssize_t(index.size()));
    ::close(fd);
}

// A frame data file of `count` raw frames of side x side pixels whose data area is one hole:
// its index is whole, and names more bytes than the file stores.
void WriteSparseFrames(const std::string& dir, int side, uint64_t count)
{
    const uint32_t frameBytes = uint32_t(side) * uint32_t(side) * 4;
    std::vector<TFrameBlock> blocks;
    for (uint64_t i = 0; i < count; ++i)
        blocks.push_back({20 + i * frameBytes, frameBytes, 0});
    WriteFrameFile(dir, side, side, count * frameBytes, {}, blocks);
}

// Bytes this process has handed to write calls so far.
uint64_t BytesWritten()
{
    const std::string io = testutil::ReadFileText("/proc/self/io");
    const size_t at = io.find("wchar:");
    return at == std::string::npos ? 0 : std::stoull(io.substr(at + 6));
}

// Bytes this process has asked of read calls so far.
uint64_t BytesReadSoFar()
{
    const std::string io = testutil::ReadFileText("/proc/self/io");
    const size_t at = io.find("rchar:");
    EXPECT_NE(at, std::string::npos) << "no count of bytes read in /proc/self/io";
    return at == std::string::npos ? 0 : std::stoull(io.substr(at + 6));
}

// A frame file whose index does not hold what the file holds is refused before a byte is
// copied: one far longer than its index names (a sparse 64 GiB one), one cut short in its
// index. The document says why, and nothing is left in the temporary folder.
TEST_F(AnimationAppTest, FrameFilesThatDoNotHoldWhatTheirIndexSaysAreRefusedBeforeCopying)
{
    namespace fs = std::filesystem;
    ASSERT_TRUE(app->InitInstance({}));
    const std::string work = testutil::MakeTempDir("work");
    app->m_temporaryPath = work;
    struct Case {
        const char* name;
        std::function<void()> make;
        const char* reason;
    } cases[] = {
        {"far longer than its index",
         [&] {
             WriteAnimation(dir, 2);
             fs::resize_file(dir + "/loop.afd", uint64_t(64) << 30);
         },
         "far more than its frame index names"},
        {"cut short in its index",
         [&] {
             WriteAnimation(dir, 2);
             fs::resize_file(dir + "/loop.afd", fs::file_size(dir + "/loop.afd") - 30);
         },
         "the frame index counts more frames than the file holds"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        // What a broken budget would let through fails at once instead of filling the disk.
        testutil::FileSizeLimit limit(64u << 20);
        boxes.boxes.clear();
        CAnimView* view = OpenAnimation(dir + "/loop.qam");
        ASSERT_NE(view, nullptr);
        EXPECT_FALSE(view->GetPlayer()->HasAnimation());
        EXPECT_TRUE(view->GetPlayer()->IsOpenRefused());
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].text.rfind(
                      "The animation file \"" + dir + "/loop.afd\" could not be loaded.\n\n", 0),
                  0u)
            << boxes.boxes[0].text;
        EXPECT_NE(boxes.boxes[0].text.find(c.reason), std::string::npos) << boxes.boxes[0].text;
        EXPECT_TRUE(fs::is_empty(work));
        app->GetDocManager().CloseAllDocuments(false);
    }
}

// The definition (loop.qam) of the hand-made frame file.
void WriteFrameFileDefinition(const std::string& dir)
{
    CImageDefinition definition;
    definition.FrameDataFile = "loop.afd";
    EXPECT_TRUE(definition.WriteToFile(dir + "/loop.qam", false));
}

// The bytes the files at or under the path take on the disk (their holes left out).
uint64_t DiskBytesOf(const std::string& path)
{
    uint64_t n = 0;
    struct stat st {};
    if (!std::filesystem::is_directory(path))
        return ::stat(path.c_str(), &st) == 0 ? uint64_t(st.st_blocks) * 512 : 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path))
        if (entry.is_regular_file() && ::stat(entry.path().c_str(), &st) == 0)
            n += uint64_t(st.st_blocks) * 512;
    return n;
}

// Raw frames whose data area is one hole are black frames the file holds: 64 of them open,
// none unreadable, writing none of their bytes; saved as another animation and then over
// itself they stay holes and open again.
TEST_F(AnimationAppTest, RawFramesInAHoleOpenAndSaveWritingNone)
{
    namespace fs = std::filesystem;
    ASSERT_TRUE(app->InitInstance({}));
    const std::string work = testutil::MakeTempDir("work");
    app->m_temporaryPath = work;
    constexpr uint64_t kFrame = 1024 * 1024 * 4, kFrames = 64;
    WriteSparseFrames(dir, 1024, kFrames);
    WriteFrameFileDefinition(dir);
    REQUIRE_HOLES(DiskBytesOf(dir + "/loop.afd") < kFrames * kFrame, dir);
    // The files are as long as their frames; no byte of the frames is written.
    testutil::FileSizeLimit limit(kFrames * kFrame + (1u << 20));
    const std::string saved = testutil::MakeTempDir("saved") + "/other.qam";
    const std::string savedFrames = fs::path(saved).replace_extension(".afd").string();
    // Opens the animation and saves it under the name given.
    const auto openAndSave = [&](const std::string& path, const std::string& to) {
        SCOPED_TRACE(path + " saved as " + to);
        boxes.boxes.clear();
        uint64_t before = BytesWritten();
        CAnimView* view = OpenAnimation(path);
        ASSERT_NE(view, nullptr);
        DURIZARUzuzozovoRavuruz* player = view->GetPlayer();
        ASSERT_TRUE(player->HasAnimation()) << player->GetOpenError();
        EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes[0].text;
        EXPECT_EQ(player->GetFrameCount(), int(kFrames));
        EXPECT_EQ(player->GetUnreadableFrameCount(), 0);
        EXPECT_LT(BytesWritten() - before, 1u << 20);
        // A record each; a black LZ4 block of each frame would be 16 KiB, 1 MiB in all.
        EXPECT_LT(DiskBytesOf(work), 256u << 10);
        ASSERT_TRUE(player->SetCurrentFrame(int(kFrames) - 1, false, false));
        EXPECT_EQ(player->GetFrameBuffer().GetBitmap().GetBits()[kFrame / 2], 0);
        before = BytesWritten();
        ASSERT_TRUE(view->GetAnimDoc()->OnSaveDocument(to));
        EXPECT_LT(BytesWritten() - before, 256u << 10);
        EXPECT_LT(DiskBytesOf(savedFrames), 256u << 10);
        EXPECT_EQ(FrameIds(savedFrames).size(), kFrames);
        app->GetDocManager().CloseAllDocuments(false);
        EXPECT_TRUE(fs::is_empty(work));
    };
    openAndSave(dir + "/loop.qam", saved);
    openAndSave(saved, saved);
    openAndSave(saved, saved);
}

// A raw animation of six 8-bit frames of 1024 x 1024, four of them black, written whole: File >
// Save with no edit keeps its pages of zeros as holes, and it opens again with its six frames,
// the same pixels.
TEST_F(AnimationAppTest, ARawAnimationWithBlackFramesOpensAgainAfterFileSave)
{
    constexpr size_t kFrame = 1024 * 1024;
    std::vector<std::vector<uint8_t>> expected;
    testutil::OffTheWindowThread([&] {
        CAnimationFrameFile file;
        ASSERT_TRUE(file.Open(dir + "/loop.afd", true));
        for (int i = 0; i < 6; ++i) {
            CAnimationFrame frame;
            ASSERT_TRUE(frame.Create(1024, 1024, false, 8, 0));
            uint8_t* bits = frame.GetBitmap().GetBits();
            for (size_t b = 0; b < kFrame; ++b)
                bits[b] = i >= 1 && i <= 4 ? 0 : uint8_t(1 + (b * 3 + size_t(i)) % 200);
            expected.emplace_back(bits, bits + kFrame);
            frame.NewId();
            ASSERT_EQ(file.AddFrame(frame, 0, 0, false), i);
        }
        ASSERT_TRUE(file.Close(true));
    });
    WriteFrameFileDefinition(dir);
    ASSERT_TRUE(app->InitInstance({}));
    app->m_temporaryPath = testutil::MakeTempDir("work");
    CMainFrame* frame = app->GetMainFrame();
    const auto shows = [&](CAnimView* view) {
        ASSERT_NE(view, nullptr);
        DURIZARUzuzozovoRavuruz* player = view->GetPlayer();
        ASSERT_TRUE(player->HasAnimation()) << (boxes.boxes.empty() ? "" : boxes.boxes[0].text);
        ASSERT_EQ(player->GetFrameCount(), 6);
        EXPECT_EQ(player->GetUnreadableFrameCount(), 0);
        for (int i = 0; i < 6; ++i) {
            ASSERT_TRUE(player->SetCurrentFrame(i, false, false));
            const plat::Dib& dib = player->GetFrameBuffer().GetBitmap();
            EXPECT_TRUE(std::vector<uint8_t>(dib.GetBits(), dib.GetBits() + dib.GetBitsSize()) ==
                        expected[size_t(i)])
                << "frame " << i;
        }
    };
    shows(OpenAnimation(dir + "/loop.qam"));
    QAction* save = MenuCommand(frame, cmd::FileSave);
    ASSERT_NE(save, nullptr);
    ASSERT_TRUE(save->isEnabled());
    save->trigger();
    EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes[0].text;
    app->GetDocManager().CloseAllDocuments(false);
    shows(OpenAnimation(dir + "/loop.qam"));
}

// A raw animation of six 8-bit frames of 1024 x 1024 whose first four are black and whose data
// lie on pages of their own: the working copy keeps those pages as holes, so its first frame
// is a hole. File > Save As writes the animation, and it opens again with the same frames.
TEST_F(AnimationAppTest, ASaveAsOfARawAnimationWhoseFirstFramesAreBlackOpensAgain)
{
    constexpr size_t kFrame = 1024 * 1024, kStart = 4096;
    std::vector<uint8_t> stored(kStart - 20 + 6 * kFrame, 0);
    std::vector<TFrameBlock> blocks;
    std::vector<uint64_t> expected;
    const auto checksum = [](const uint8_t* bytes, size_t n) {
        uint64_t h = 1469598103934665603ull; // FNV-1a
        for (size_t i = 0; i < n; ++i)
            h = (h ^ bytes[i]) * 1099511628211ull;
        return h;
    };
    for (size_t i = 0; i < 6; ++i) {
        uint8_t* bits = stored.data() + (kStart - 20) + i * kFrame;
        for (size_t b = 0; i >= 4 && b < kFrame; ++b)
            bits[b] = uint8_t(1 + (b * 7 + i) % 251);
        blocks.push_back({kStart + i * kFrame, uint32_t(kFrame), 0});
        expected.push_back(checksum(bits, kFrame));
    }
    WriteFrameFile(dir, 1024, 1024, stored.size(), stored, blocks, 8);
    WriteFrameFileDefinition(dir);
    ASSERT_TRUE(app->InitInstance({}));
    app->m_temporaryPath = testutil::MakeTempDir("work");
    CMainFrame* frame = app->GetMainFrame();
    const auto shown = [&](CAnimView* view) {
        std::vector<uint64_t> sums;
        if (!view)
            return sums;
        auto* player = view->GetPlayer();
        EXPECT_EQ(player->GetUnreadableFrameCount(), 0);
        for (int i = 0; i < player->GetFrameCount(); ++i) {
            EXPECT_TRUE(player->SetCurrentFrame(i, false, false));
            const plat::Dib& dib = player->GetFrameBuffer().GetBitmap();
            sums.push_back(checksum(dib.GetBits(), dib.GetBitsSize()));
        }
        return sums;
    };
    ASSERT_EQ(shown(OpenAnimation(dir + "/loop.qam")), expected);
    QAction* saveAs = MenuCommand(frame, cmd::FileSaveAs);
    ASSERT_NE(saveAs, nullptr);
    ASSERT_TRUE(saveAs->isEnabled());
    const std::string other = testutil::MakeTempDir("savedas");
    bool sawDialog = false;
    QTimer::singleShot(0, [&] {
        if (auto* dlg = qobject_cast<CBrellinFileDialog*>(QApplication::activeModalWidget())) {
            sawDialog = true;
            testutil::ChooseInFileDialog(dlg, other + "/y.qam");
        }
    });
    saveAs->trigger();
    ASSERT_TRUE(sawDialog);
    EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes[0].text;
    ASSERT_TRUE(std::filesystem::exists(other + "/y.afd"));
    app->GetDocManager().CloseAllDocuments(false);
    EXPECT_EQ(shown(OpenAnimation(other + "/y.qam")), expected);
}

// Frames whose blocks cannot give them (a raw block four bytes short, random bytes as LZ4
// blocks, an LZ4 block longer than the codec ever makes the frame) are frames that cannot be
// read: the animation opens with them black, the copies take none of their pixels, and the user
// is told how many frames could not be read, and why the first cannot.
TEST_F(AnimationAppTest, FramesThatCannotBeReadOpenBlackAndAreCounted)
{
    namespace fs = std::filesystem;
    ASSERT_TRUE(app->InitInstance({}));
    const std::string work = testutil::MakeTempDir("work");
    app->m_temporaryPath = work;
    WriteFrameFileDefinition(dir);
    std::vector<uint8_t> noise(8 * 70000);
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = uint8_t((i * 2654435761u) >> 13);
    struct Case {
        const char* name;
        std::function<void()> make;
        int frames;
        std::vector<int> unreadable;
        const char* said;
        std::string why;
    } cases[] = {
        {"a raw block four bytes short",
         [&] {
             const uint32_t frame = 16 * 12 * 4;
             std::vector<uint8_t> data;
             std::vector<TFrameBlock> blocks;
             for (uint32_t i = 0; i < 10; ++i) {
                 const uint32_t size = i == 5 ? frame - 4 : frame;
                 blocks.push_back({20 + data.size(), size, 0});
                 data.insert(data.end(), size, uint8_t(10 * i + 5));
             }
             WriteFrameFile(dir, 16, 12, data.size(), data, blocks);
         },
         10, std::vector<int>{5}, "1 of the 10 frames of the animation file",
         "Frame 6 cannot be read: its block of 764 bytes is not the frame's 768 bytes."},
        {"random bytes as LZ4 blocks",
         [&] {
             std::vector<TFrameBlock> blocks;
             for (uint64_t i = 0; i < 8; ++i)
                 blocks.push_back({20 + i * 70000, 70000, 1});
             WriteFrameFile(dir, 2048, 2048, noise.size(), noise, blocks);
         },
         8, std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}, "8 of the 8 frames of the animation file",
         "Frame 1 cannot be read: its block does not give back the frame's bytes."},
        // LZ4's worst case for n bytes is n + n / 255 + 16 (LZ4_COMPRESSBOUND in lz4.h): 787 for
        // a 16 x 12 frame of 32 bits, one byte less than this block.
        {"an LZ4 block one byte longer than LZ4 makes the frame",
         [&] {
             const uint32_t frame = 16 * 12 * 4, longest = frame + frame / 255 + 16;
             WriteFrameFile(dir, 16, 12, longest + 1, std::vector<uint8_t>(noise.begin(), noise.begin() + longest + 1),
                            {{20, longest + 1, 1}});
         },
         1, std::vector<int>{0}, "1 of the 1 frames of the animation file",
         "Frame 1 cannot be read: its LZ4 block of 788 bytes is longer than LZ4 makes a frame of 768 bytes at "
         "most (787)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        testutil::FileSizeLimit limit(64u << 20);
        boxes.boxes.clear();
        const uint64_t before = BytesWritten();
        CAnimView* view = OpenAnimation(dir + "/loop.qam");
        ASSERT_NE(view, nullptr);
        DURIZARUzuzozovoRavuruz* player = view->GetPlayer();
        ASSERT_TRUE(player->HasAnimation()) << player->GetOpenError();
        // The working copy is the file once; the readable frames are 16 x 12.
        EXPECT_LT(BytesWritten() - before, fs::file_size(dir + "/loop.afd") + (1u << 20));
        EXPECT_EQ(player->GetFrameCount(), c.frames);
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].text.rfind(
                      std::string(c.said) + " \"" + dir + "/loop.afd\" could not be read; ", 0),
                  0u)
            << boxes.boxes[0].text;
        EXPECT_NE(
            boxes.boxes[0].text.find(c.unreadable.size() == 1 ? "it is shown black" : "they are shown black"),
            std::string::npos)
            << boxes.boxes[0].text;
        EXPECT_NE(boxes.boxes[0].text.find(c.why), std::string::npos) << boxes.boxes[0].text;
        for (int i = 0; i < c.frames; ++i) {
            ASSERT_TRUE(player->SetCurrentFrame(i, false, false));
            const bool black = std::find(c.unreadable.begin(), c.unreadable.end(), i) != c.unreadable.end();
            EXPECT_EQ(player->GetFrameBuffer().GetBitmap().GetBits()[0], black ? 0 : 10 * i + 5) << i;
        }
        app->GetDocManager().CloseAllDocuments(false);
        EXPECT_TRUE(fs::is_empty(work));
    }
}

// 65 600 LZ4 records of 32 x 32 frames naming one block of 1 060 000 bytes of noise, as many as
// the codec's ratio lets it give, over a hole as long as the records name: a file that stores
// 4.4 MB. The open learns once that the block gives no frame and reads it no more, neither in
// its walk nor in its copies: it reads less than 64 MiB, where a read of the block for each
// record would be 69 GB. The user is told that no frame could be read.
TEST_F(AnimationAppTest, AnOpenReadsABlockThatManyFramesNameOnce)
{
    namespace fs = std::filesystem;
    ASSERT_TRUE(app->InitInstance({}));
    const std::string work = testutil::MakeTempDir("work");
    app->m_temporaryPath = work;
    WriteFrameFileDefinition(dir);
    constexpr uint32_t kBlock = 1060000, kRecords = 65600;
    std::vector<uint8_t> noise(kBlock);
    std::mt19937 gen{17};
    for (uint8_t& b : noise)
        b = uint8_t(gen());
    WriteFrameFile(dir, 32, 32, uint64_t(kRecords) * kBlock, noise,
                   std::vector<TFrameBlock>(kRecords, {20, kBlock, 1}));
    boxes.boxes.clear();
    const uint64_t before = BytesReadSoFar();
    CAnimView* view = OpenAnimation(dir + "/loop.qam");
    const uint64_t read = BytesReadSoFar() - before;
    ASSERT_NE(view, nullptr);
    DURIZARUzuzozovoRavuruz* player = view->GetPlayer();
    ASSERT_TRUE(player->HasAnimation()) << player->GetOpenError();
    EXPECT_EQ(player->GetFrameCount(), int(kRecords));
    EXPECT_EQ(player->GetUnreadableFrameCount(), int(kRecords));
    EXPECT_LT(read, uint64_t(64) << 20);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text.rfind("65600 of the 65600 frames of the animation file \"" + dir +
                                            "/loop.afd\" could not be read; ",
                                        0),
              0u)
        << boxes.boxes[0].text;
    app->GetDocManager().CloseAllDocuments(false);
    EXPECT_TRUE(fs::is_empty(work));
}

// The bytes the files under the folder take, as long as they are.
uint64_t FolderBytes(const std::string& folder)
{
    uint64_t n = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            n += entry.file_size();
    return n;
}

// Every kind of frame file met so far, through the program as a user has it: the animation is
// opened, played to its end and saved under another name. Each row says what the file may make
// the program write, worked out from the file's own bytes and the codecs' limits (a raw block
// gives its bytes, an LZ4 block at most 255 times its bytes, a black frame compresses to about
// 1/255 of itself), and what the user is told. A file that names more frame bytes than its
// stored blocks give back, and a frame, is refused before anything is written: the user is told
// what it names and what it stores, and nothing is left in the work folder.
TEST_F(AnimationAppTest, EveryKindOfFrameFileWritesWhatItsBytesBoundAndSaysWhatItIs)
{
    namespace fs = std::filesystem;
    ASSERT_TRUE(app->InitInstance({}));
    const std::string work = testutil::MakeTempDir("work");
    app->m_temporaryPath = work;
    WriteFrameFileDefinition(dir);
    const std::string saved = testutil::MakeTempDir("saved");
    constexpr uint64_t kGiB = uint64_t(1) << 30;
    std::vector<uint8_t> noise(8 * 70000);
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = uint8_t((i * 2654435761u) >> 13);
    std::vector<TFrameBlock> noiseBlocks;
    for (uint64_t i = 0; i < 8; ++i)
        noiseBlocks.push_back({20 + i * 70000, 70000, 1});
    const std::vector<uint8_t> zero256K = fixtures::ZeroLz4Block(256 * 1024 * 4);
    const std::vector<uint8_t> zero16M = fixtures::ZeroLz4Block(2048 * 2048 * 4);
    const auto sentence = [](uint64_t frames, uint64_t frameBytes, uint64_t stored, uint64_t givesBack) {
        return "names " + std::to_string(frames) + " frames of " + std::to_string(frameBytes) + " bytes (" +
               std::to_string(frames * frameBytes) + " bytes of frames); the file stores " +
               std::to_string(stored) + " bytes of frame blocks, which give back at most " +
               std::to_string(givesBack) + " bytes";
    };
    struct Case {
        const char* name;
        std::function<void()> make;
        std::string refusal;   // empty: the animation opens
        int frames;            // opened: how many
        int unreadable;        // of them black
        uint64_t frameBytes;   // of the format
        uint64_t pixelsStored; // of the readable frames' blocks, LZ4-compressed, as saved
    };
    const uint64_t f2048 = 2048 * 2048 * 4;
    std::vector<Case> cases = {
        {"a 150-byte file naming 16384 x 16384 frames",
         [&] {
             WriteFrameFile(dir, 16384, 16384, 2, {0x11, 0x22}, {{20, 1, 1}, {21, 1, 1}});
             EXPECT_EQ(fs::file_size(dir + "/loop.afd"), 150u);
         },
         sentence(2, kGiB, 2, 2 * 255), 0, 0, kGiB, 0},
        {"1-byte frames",
         [&] {
             WriteFrameFile(dir, 1024, 1024, 2, {7, 7}, {{20, 1, 0}, {21, 1, 0}});
         },
         sentence(2, 1024 * 1024 * 4, 2, 2), 0, 0, 1024 * 1024 * 4, 0},
        {"a data area that is mostly a hole",
         [&] {
             std::vector<TFrameBlock> blocks;
             for (uint64_t i = 0; i < 5; ++i)
                 blocks.push_back({65536 + i * 300000, 300000, 1});
             WriteFrameFile(dir, 2048, 2048, 65536 + 1500000 + 65536, {}, blocks);
         },
         sentence(5, f2048, 0, 0), 0, 0, f2048, 0},
        {"undecodable LZ4 blocks", [&] { WriteFrameFile(dir, 2048, 2048, noise.size(), noise, noiseBlocks); },
         "", 8, 8, f2048, 0},
        {"compression code 7",
         [&] {
             std::vector<TFrameBlock> blocks = noiseBlocks;
             for (TFrameBlock& b : blocks)
                 b.compression = 7;
             WriteFrameFile(dir, 2048, 2048, noise.size(), noise, blocks);
         },
         sentence(8, f2048, noise.size(), noise.size()), 0, 0, f2048, 0},
        {"LZ4 blocks that decode short",
         [&] {
             // 66 000 random bytes do not compress: each block gives back its own 66 000 bytes.
             std::vector<char> random(70000);
             std::mt19937 gen{5};
             for (char& b : random)
                 b = char(gen());
             std::vector<uint8_t> data;
             std::vector<TFrameBlock> blocks;
             for (int i = 0; i < 4; ++i) {
                 std::vector<char> block(size_t(LZ4_compressBound(66000)));
                 const int n =
                     LZ4_compress_default(random.data() + i * 1000, block.data(), 66000, int(block.size()));
                 ASSERT_GT(uint64_t(n) * 255, f2048);
                 blocks.push_back({20 + data.size(), uint32_t(n), 1});
                 data.insert(data.end(), block.begin(), block.begin() + n);
             }
             WriteFrameFile(dir, 2048, 2048, data.size(), data, blocks);
         },
         "", 4, 4, f2048, 0},
        // The block is saved once, and named from every record.
        {"200 records sharing one LZ4 block over a hole",
         [&] {
             WriteFrameFile(dir, 256, 1024, 4u << 20, zero256K,
                            std::vector<TFrameBlock>(200, {20, uint32_t(zero256K.size()), 1}));
         },
         "", 200, 0, 1u << 20, (1u << 20) / 250 + 64},
        {"200 records sharing one LZ4 block over a hole and two blocks of their own in it",
         [&] {
             std::vector<TFrameBlock> blocks(200, {20, uint32_t(zero256K.size()), 1});
             for (uint64_t at : {20 + (1u << 20), 20 + (2u << 20)})
                 blocks.push_back({at, uint32_t(zero256K.size()), 1});
             WriteFrameFile(dir, 256, 1024, 4u << 20, zero256K, blocks);
         },
         sentence(3, 1u << 20, zero256K.size(), zero256K.size() * 255), 0, 0, 1u << 20, 0},
        {"the 564-byte file of records without pixels",
         [&] {
             WriteFrameFile(dir, 16384, 16384, 0, {}, std::vector<TFrameBlock>(10, {20, 0, 0}));
             EXPECT_EQ(fs::file_size(dir + "/loop.afd"), 564u);
         },
         sentence(10, kGiB, 0, 0), 0, 0, kGiB, 0},
        {"records without pixels of 1024 x 1024 frames",
         [&] {
             WriteFrameFile(dir, 1024, 1024, 0, {}, std::vector<TFrameBlock>(10, {20, 0, 0}));
         },
         sentence(10, 1024 * 1024 * 4, 0, 0), 0, 0, 1024 * 1024 * 4, 0},
        {"65 600 small frames",
         [&] {
             std::vector<TFrameBlock> blocks;
             for (uint64_t i = 0; i < 65600; ++i)
                 blocks.push_back({20 + i * 64, 64, 0});
             WriteFrameFile(dir, 4, 4, 65600 * 64, std::vector<uint8_t>(65600 * 64, 9), blocks);
         },
         "", 65600, 0, 64, 65600 * uint64_t(LZ4_compressBound(64))},
        {"10 raw frames, frame 5 four bytes short",
         [&] {
             const uint32_t frame = 16 * 12 * 4;
             std::vector<uint8_t> data;
             std::vector<TFrameBlock> blocks;
             for (uint32_t i = 0; i < 10; ++i) {
                 const uint32_t size = i == 5 ? frame - 4 : frame;
                 blocks.push_back({20 + data.size(), size, 0});
                 data.insert(data.end(), size, uint8_t(10 * i + 5));
             }
             WriteFrameFile(dir, 16, 12, data.size(), data, blocks);
         },
         "", 10, 1, 16 * 12 * 4, 9 * uint64_t(LZ4_compressBound(16 * 12 * 4))},
        // The program's own frames at the codec's limit; of 16 MiB here, as frames of a
        // gibibyte would take gibibytes to play (the reader's own test opens those).
        {"frames that compress at the codec's limit",
         [&] {
             std::vector<uint8_t> data = zero16M;
             data.insert(data.end(), zero16M.begin(), zero16M.end());
             WriteFrameFile(
                 dir, 2048, 2048, data.size(), data,
                 {{20, uint32_t(zero16M.size()), 1}, {20 + zero16M.size(), uint32_t(zero16M.size()), 1}});
         },
         "", 2, 0, f2048, 2 * uint64_t(LZ4_compressBound(int(f2048)))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        const uint64_t fileBytes = fs::file_size(dir + "/loop.afd");
        testutil::FileSizeLimit limit(64u << 20);
        boxes.boxes.clear();
        uint64_t before = BytesWritten();
        CAnimView* view = OpenAnimation(dir + "/loop.qam");
        ASSERT_NE(view, nullptr);
        DURIZARUzuzozovoRavuruz* player = view->GetPlayer();
        if (!c.refusal.empty()) {
            EXPECT_FALSE(player->HasAnimation());
            // Settings and the registry are written; no frame is.
            EXPECT_LT(BytesWritten() - before, 1u << 20);
            EXPECT_TRUE(fs::is_empty(work));
            // The next rows are still tried.
            EXPECT_EQ(boxes.boxes.size(), 1u);
            const std::string said = boxes.boxes.empty() ? std::string() : boxes.boxes[0].text;
            EXPECT_EQ(said.rfind("The animation file \"" + dir + "/loop.afd\" could not be loaded.\n\n", 0),
                      0u)
                << said;
            EXPECT_NE(said.find(c.refusal), std::string::npos) << said;
            app->GetDocManager().CloseAllDocuments(false);
            continue;
        }
        ASSERT_TRUE(player->HasAnimation()) << player->GetOpenError();
        ASSERT_EQ(player->GetFrameCount(), c.frames);
        EXPECT_EQ(player->GetUnreadableFrameCount(), c.unreadable);
        // The working copy is the file; the playback copy the readable frames and a record each.
        const uint64_t readable = uint64_t(c.frames - c.unreadable);
        const uint64_t copies = fileBytes + readable * c.frameBytes + uint64_t(c.frames) * 52 + (64u << 10);
        EXPECT_LE(FolderBytes(work), copies);
        EXPECT_LE(BytesWritten() - before, copies + (1u << 20));
        if (c.unreadable == 0)
            EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes[0].text;
        else {
            ASSERT_EQ(boxes.boxes.size(), 1u);
            EXPECT_EQ(boxes.boxes[0].text.rfind(
                          std::to_string(c.unreadable) + " of the " + std::to_string(c.frames) +
                              " frames of the animation file \"" + dir + "/loop.afd\" could not be read; ",
                          0),
                      0u)
                << boxes.boxes[0].text;
        }
        // Its last ten frames played to the end.
        player->SetSpeed(100);
        player->SetLoop(false);
        player->SetPlayRange(std::max(0, c.frames - 10), c.frames - 1);
        view->GetPlayButton()->click();
        ASSERT_TRUE(WaitFor([&] { return view->GetPlayIcon() == CAnimView::kPlayIcon; }, kEventBoundMs));
        EXPECT_EQ(player->GetCurrentFrame(), c.frames - 1);
        // Saved as another animation: the readable frames compressed, each black one about
        // 1/255 of a frame, and a record each.
        boxes.boxes.clear();
        before = BytesWritten();
        ASSERT_TRUE(view->GetAnimDoc()->OnSaveDocument(saved + "/other.qam"));
        const uint64_t savedBound = c.pixelsStored + uint64_t(c.unreadable) * (c.frameBytes / 250 + 64) +
                                    uint64_t(c.frames) * 52 + 4096;
        EXPECT_LE(fs::file_size(saved + "/other.afd"), savedBound);
        // The saved file, and the same bytes back into the working copy.
        EXPECT_LE(BytesWritten() - before, 2 * savedBound + (1u << 20));
        EXPECT_TRUE(boxes.boxes.empty());
        EXPECT_EQ(FrameIds(saved + "/other.afd").size(), size_t(c.frames));
        app->GetDocManager().CloseAllDocuments(false);
        EXPECT_TRUE(fs::is_empty(work));
    }
}

// Opening an animation of many small frames and saving it write each frame and one index,
// not an index after every frame; a hole in the frames' data area stays a hole when the
// animation is saved over itself.
TEST_F(AnimationAppTest, OpeningAndSavingWriteWhatTheFramesHold)
{
    namespace fs = std::filesystem;
    ASSERT_TRUE(app->InitInstance({}));
    app->m_temporaryPath = testutil::MakeTempDir("work");
    // The largest file here is the one of a 64 MiB hole.
    testutil::FileSizeLimit limit(128u << 20);
    constexpr uint32_t kFrames = 2000, kFrameBytes = 4 * 4 * 4;
    std::vector<TFrameBlock> blocks;
    for (uint32_t i = 0; i < kFrames; ++i)
        blocks.push_back({20 + uint64_t(i) * kFrameBytes, kFrameBytes, 0});
    WriteFrameFile(dir, 4, 4, uint64_t(kFrames) * kFrameBytes, std::vector<uint8_t>(kFrames * kFrameBytes, 9),
                   blocks);
    WriteFrameFileDefinition(dir);
    const uint64_t fileBytes = fs::file_size(dir + "/loop.afd");
    // Both copies and the saved file hold the file's bytes once each; the rest is settings.
    const uint64_t bound = 4 * fileBytes;
    uint64_t before = BytesWritten();
    CAnimView* view = OpenAnimation(dir + "/loop.qam");
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->GetPlayer()->GetFrameCount(), int(kFrames));
    EXPECT_LT(BytesWritten() - before, bound);
    before = BytesWritten();
    const std::string other = testutil::MakeTempDir("other") + "/copy.qam";
    ASSERT_TRUE(view->GetAnimDoc()->OnSaveDocument(other));
    EXPECT_LT(BytesWritten() - before, bound);
    EXPECT_EQ(FrameIds(fs::path(other).replace_extension(".afd").string()).size(), kFrames);
    app->GetDocManager().CloseAllDocuments(false);

    // One frame and a data area of 64 MiB that is a hole.
    constexpr uint32_t kBytes = 64 * 40 * 4;
    constexpr uint64_t kHole = uint64_t(64) << 20;
    WriteFrameFile(dir, 64, 40, kBytes + kHole, std::vector<uint8_t>(kBytes, 0x40), {{20, kBytes, 0}});
    view = OpenAnimation(dir + "/loop.qam");
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->GetPlayer()->GetFrameCount(), 1);
    before = BytesWritten();
    ASSERT_TRUE(view->GetAnimDoc()->OnSaveDocument(dir + "/loop.qam"));
    EXPECT_LT(BytesWritten() - before, uint64_t(1) << 20);
    struct stat st {};
    ASSERT_EQ(::stat((dir + "/loop.afd").c_str(), &st), 0);
    EXPECT_GT(uint64_t(st.st_size), kHole);
    EXPECT_LT(uint64_t(st.st_blocks) * 512, uint64_t(1) << 20);
    app->GetDocManager().CloseAllDocuments(false);
    view = OpenAnimation(dir + "/loop.qam");
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->GetPlayer()->GetFrameCount(), 1);
    EXPECT_EQ(view->GetPlayer()->GetFrameBuffer().GetBitmap().GetBits()[0], 0x40);
}

// A copy that fails part-way (the process may write only half the file) or that the user
// cancels in its progress window leaves no partial copy behind, and the document says why.
TEST_F(AnimationAppTest, ACopyThatFailsOrIsCancelledLeavesNothingBehind)
{
    namespace fs = std::filesystem;
    WriteAnimation(dir, 6);
    ASSERT_TRUE(app->InitInstance({}));
    const std::string work = testutil::MakeTempDir("work");
    app->m_temporaryPath = work;
    const std::string frames = dir + "/loop.afd";
    struct Case {
        const char* name;
        std::function<CAnimView*()> open;
        const char* reason;
    } cases[] = {
        {"write fails",
         [&] {
             struct rlimit old {};
             ::getrlimit(RLIMIT_FSIZE, &old);
             struct rlimit half = old;
             half.rlim_cur = fs::file_size(frames) / 2;
             void (*handler)(int) = ::signal(SIGXFSZ, SIG_IGN);
             ::setrlimit(RLIMIT_FSIZE, &half);
             CAnimView* view = OpenAnimation(dir + "/loop.qam");
             ::setrlimit(RLIMIT_FSIZE, &old);
             ::signal(SIGXFSZ, handler);
             return view;
         },
         "File too large"},
        {"cancelled",
         [&] {
             // Cancel is pressed from the window's loop once the file has passed its checks and
             // before a byte of it is copied, while the copying thread waits for the press.
             CProgressDlg* shown = nullptr;
             std::mutex mutex;
             std::condition_variable pressed;
             bool asked = false, done = false;
             CAnimViewProgressNotification::SetWindowDelay(0);
             CAnimViewProgressNotification::SetWindowHook([&](CProgressDlg& window) { shown = &window; });
             QTimer presser;
             QObject::connect(&presser, &QTimer::timeout, [&] {
                 std::lock_guard<std::mutex> hold(mutex);
                 if (asked && !done && shown) {
                     QTest::mouseClick(shown->CancelButton(), Qt::LeftButton);
                     done = true;
                     pressed.notify_all();
                 }
             });
             presser.start(0);
             CAnimationControl::SetCheckedHookForTests([&] {
                 std::unique_lock<std::mutex> hold(mutex);
                 asked = true;
                 // A bound against a hang only.
                 pressed.wait_for(hold, std::chrono::milliseconds(kEventBoundMs), [&] { return done; });
             });
             CAnimView* view = OpenAnimation(dir + "/loop.qam");
             CAnimationControl::SetCheckedHookForTests(nullptr);
             CAnimViewProgressNotification::SetWindowHook({});
             CAnimViewProgressNotification::SetWindowDelay(500);
             EXPECT_TRUE(done);
             return view;
         },
         "Cancelled"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boxes.boxes.clear();
        CAnimView* view = c.open();
        ASSERT_NE(view, nullptr);
        EXPECT_FALSE(view->GetPlayer()->HasAnimation());
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_NE(boxes.boxes[0].text.find(std::string("could not be copied to \"") + work),
                  std::string::npos)
            << boxes.boxes[0].text;
        EXPECT_NE(boxes.boxes[0].text.find(c.reason), std::string::npos) << boxes.boxes[0].text;
        EXPECT_TRUE(fs::is_empty(work));
        app->GetDocManager().CloseAllDocuments(false);
    }
    // The same animation opens whole afterwards.
    CAnimView* view = OpenAnimation(dir + "/loop.qam");
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->GetPlayer()->GetFrameCount(), 6);
}

// One LZ4 block of a black 16384 x 16384 frame, as the program writes such a frame: its
// progress window is shown and served while the frame is decoded on a thread of its own, and
// a click on Cancel there, made by the window's event loop while the decode runs (the decode
// waits for it), ends the open after the decode: the frame is never written, the work folder is
// left empty, and the box says why.
TEST_F(AnimationAppTest, ALargeFrameThatDecodesCanBeCancelledInItsDecode)
{
    namespace fs = std::filesystem;
    constexpr uint32_t kFrame = 16384u * 16384u * 4u;
    const std::vector<uint8_t> block = fixtures::ZeroLz4Block(kFrame);
    WriteFrameFile(dir, 16384, 16384, block.size(), block, {{20, uint32_t(block.size()), 1}});
    WriteFrameFileDefinition(dir);
    ASSERT_TRUE(app->InitInstance({}));
    const std::string work = testutil::MakeTempDir("work");
    app->m_temporaryPath = work;

    CancelInTheDecode cancel;
    boxes.boxes.clear();
    CAnimView* view = OpenAnimation(dir + "/loop.qam");
    cancel.End();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(cancel.onWindowsThread, 0);
    EXPECT_EQ(cancel.unserved, 0);
    EXPECT_EQ(cancel.steps, 2) << "the frame was written after the Cancel";
    EXPECT_FALSE(view->GetPlayer()->HasAnimation());
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text,
              "The animation file \"" + dir + "/loop.afd\" could not be loaded.\n\nCancelled");
    EXPECT_TRUE(fs::is_empty(work));
}

// A reload is an open. Another program rewrites an open animation of one black 16384 x 16384
// 8-bit frame with two, and File > Open of it reloads it: the reload shows its progress window, whose
// events are served while a frame is decoded beside the window's thread, and a click on Cancel
// there (the decode waits for it) leaves the animation as it was shown: its frame, its copies in
// the work folder and no message. The next reload brings the two frames.
TEST_F(AnimationAppTest, AReloadOfLargeFramesServesEventsAndCancelKeepsTheAnimation)
{
    constexpr uint32_t kFrame = 16384u * 16384u;
    const std::vector<uint8_t> block = fixtures::ZeroLz4Block(kFrame);
    const uint32_t size = uint32_t(block.size());
    WriteFrameFile(dir, 16384, 16384, size, block, {{20, size, 1}}, 8);
    WriteFrameFileDefinition(dir);
    ASSERT_TRUE(app->InitInstance({}));
    const std::string work = testutil::MakeTempDir("work");
    app->m_temporaryPath = work;
    const std::string path = dir + "/loop.qam";
    CAnimView* view = OpenAnimation(path);
    ASSERT_NE(view, nullptr);
    DURIZARUzuzozovoRavuruz* player = view->GetPlayer();
    ASSERT_EQ(player->GetFrameCount(), 1);
    const auto copies = [&] {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(work))
            if (entry.path().extension() == ".afd")
                names.insert(entry.path().string());
        return names;
    };
    const std::set<std::string> shownCopies = copies();
    ASSERT_FALSE(shownCopies.empty());
    std::vector<uint8_t> two = block;
    two.insert(two.end(), block.begin(), block.end());
    WriteFrameFile(dir, 16384, 16384, 2 * uint64_t(size), two,
                   {{20, size, 1}, {20 + uint64_t(size), size, 1}}, 8);

    CancelInTheDecode cancel;
    boxes.boxes.clear();
    bool newly = true;
    plat::Document* again = nullptr;
    EXPECT_TRUE(app->OpenDocument(path, false, &newly, &again));
    cancel.End();
    EXPECT_FALSE(newly);
    EXPECT_EQ(again, view->GetDocument());
    EXPECT_NE(cancel.shown, nullptr) << "the reload showed no progress window";
    EXPECT_EQ(cancel.onWindowsThread, 0);
    EXPECT_EQ(cancel.unserved, 0);
    EXPECT_TRUE(cancel.cancelled);
    EXPECT_EQ(cancel.steps, 2) << "the reload went on after the Cancel";
    EXPECT_TRUE(view->HasAnimation());
    EXPECT_FALSE(player->isHidden());
    EXPECT_EQ(player->GetFrameCount(), 1);
    EXPECT_EQ(player->GetCurrentFrame(), 0);
    EXPECT_EQ(copies(), shownCopies);
    EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes.front().text;

    EXPECT_TRUE(app->OpenDocument(path, false, &newly, &again));
    EXPECT_EQ(player->GetFrameCount(), 2);
    EXPECT_EQ(player->GetUnreadableFrameCount(), 0);
    const std::set<std::string> reloaded = copies();
    EXPECT_EQ(reloaded.size(), shownCopies.size());
    for (const std::string& old : shownCopies)
        EXPECT_EQ(reloaded.count(old), 0u) << old;
}

// On a real display (an X server of the test's own), opening an animation of one black 32767 x
// 32767 frame (a 4 MB LZ4 block of a gibibyte) and painting it, first and after each of a few
// sizes of its window, never holds the window: each paint draws a copy of no more pixels than
// the player's, reading no more there than the player's pixels, and the window's event loop runs
// all along. The gaps between the ticks of a 10 ms timer are the window's holds; drawing the
// whole frame at a paint held it 13 s and more.
TEST_F(AnimationAppTest, ALargeFrameOpensAndPaintsOnARealDisplayWithoutHoldingTheWindow)
{
    std::string skip;
    if (!testutil::OnRealDisplay(&skip)) {
        if (!skip.empty())
            GTEST_SKIP() << skip;
        return;
    }
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    constexpr uint32_t kSide = 32767;
    // 8-bit rows are padded to 4 bytes.
    const std::vector<uint8_t> block = fixtures::ZeroLz4Block(32768u * kSide);
    const uint32_t size = uint32_t(block.size());
    WriteFrameFile(dir, kSide, kSide, size, block, {{20, size, 1}}, 8);
    WriteFrameFileDefinition(dir);
    // Not a first start: the setup assistant, a modal window, stays away.
    const uint32_t no = 0;
    ASSERT_EQ(WriteRegistryDword(plat::HKEY_CURRENT_USER, kZelkGeneralKey, "First run", &no), 0);
    ASSERT_TRUE(app->InitInstance({}));
    QWidget* main = app->GetMainFrame();
    main->resize(1200, 900);
    main->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main, kEventBoundMs));

    QElapsedTimer clock;
    clock.start();
    // A hold is the window's thread busy between two ticks. Its own processor time counts the
    // work; the wall time it did not spend waiting for a processor counts the work and its waits
    // (the X server, a lock). Neither grows with the machine's load, which only stretches the
    // queue for a processor; both stay far under what a paint of the whole frame took (13 s and
    // more of work).
    struct ThreadTimes {
        qint64 workMs = 0, queuedMs = 0;
    };
    const auto threadTimes = [] {
        ThreadTimes t;
        timespec cpu{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
        t.workMs = qint64(cpu.tv_sec) * 1000 + cpu.tv_nsec / 1000000;
        // The scheduler's statistics: time on a processor, time queued for one (nanoseconds).
        if (std::FILE* f = std::fopen("/proc/thread-self/schedstat", "r")) {
            unsigned long long run = 0, queued = 0;
            if (std::fscanf(f, "%llu %llu", &run, &queued) == 2)
                t.queuedMs = qint64(queued / 1000000);
            std::fclose(f);
        }
        return t;
    };
    qint64 last = 0, longest = 0, longestWork = 0;
    ThreadTimes lastTimes = threadTimes();
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        const ThreadTimes times = threadTimes();
        longest = std::max(longest, now - last - (times.queuedMs - lastTimes.queuedMs));
        longestWork = std::max(longestWork, times.workMs - lastTimes.workMs);
        last = now;
        lastTimes = times;
    });
    ticker.start(10);
    // The open's progress window is shown at once: its usual half second before it serves the
    // window's events is the window's choice, not a hold of the frame's size.
    CAnimViewProgressNotification::SetWindowDelay(0);
    // The player's paints, counted on the application: the player is made inside the open.
    struct PlayerPaints : QObject {
        int count = 0;
        bool eventFilter(QObject* watched, QEvent* e) override
        {
            count += e->type() == QEvent::Paint && qobject_cast<CAnimationControl*>(watched) ? 1 : 0;
            return false;
        }
    } paints;
    qApp->installEventFilter(&paints);
    CAnimView* view = OpenAnimation(dir + "/loop.qam");
    CAnimViewProgressNotification::SetWindowDelay(500);
    ASSERT_NE(view, nullptr);
    DURIZARUzuzozovoRavuruz* player = view->GetPlayer();
    ASSERT_EQ(player->GetFrameCount(), 1);
    const auto paintedOnce = [&] {
        const int from = paints.count;
        QElapsedTimer bound;
        bound.start();
        // A bound against a hang only: a shown player is painted once the loop runs.
        while (paints.count == from && bound.elapsed() < 120000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return paints.count > from;
    };
    // A paint draws the display copy made beside the window's thread: what that thread reads
    // (the bytes of its read calls, from /proc) while it paints stays under the player's pixels,
    // four bytes each. A read of the frame there is its 4 MB block, and more at the smaller sizes.
    const std::string io = "/proc/self/task/" + std::to_string(::gettid()) + "/io";
    const auto readBytes = [&] {
        const std::string text = testutil::ReadFileText(io);
        const size_t at = text.find("rchar:");
        return at == std::string::npos ? uint64_t(0) : uint64_t(std::stoull(text.substr(at + 6)));
    };
    const auto boundOfReads = [&] { return uint64_t(player->width()) * uint64_t(player->height()) * 4; };
    uint64_t before = readBytes();
    player->update();
    ASSERT_TRUE(paintedOnce());
    // The first paints may come before the copy is made; one comes after.
    while (player->GetShownFrame() != 0 || player->GetPaintReads() == 0)
        ASSERT_TRUE(paintedOnce());
    EXPECT_LT(readBytes() - before, boundOfReads());
    QMdiSubWindow* frame = view->GetParentFrame();
    ASSERT_NE(frame, nullptr);
    for (const QSize size : {QSize(900, 700), QSize(400, 300), QSize(1000, 800)}) {
        before = readBytes();
        frame->resize(size);
        ASSERT_TRUE(paintedOnce()) << size.width();
        EXPECT_LT(readBytes() - before, boundOfReads()) << size.width();
    }
    ticker.stop();
    qApp->removeEventFilter(&paints);
    std::printf("the window's longest hold, without its queue for a processor: %lld ms; its thread's "
                "longest work: %lld ms\n",
                static_cast<long long>(longest), static_cast<long long>(longestWork));
    EXPECT_LT(longestWork, 4000);
    EXPECT_LT(longest, 10000);
}

// On a real display, an animation of two black 16384 x 16384 32-bit frames (an 8 MB file of two
// LZ4 blocks of a gibibyte each) is opened, stepped, its slider dragged across the frames and
// played: the window's thread never reads a frame. Between two ticks of a 10 ms timer the window's
// thread never works a second of its own processor time (a frame's read and decode there took
// longer), and what it reads (its read calls' bytes, from /proc) stays within the open's file,
// read by the open's checks and its copy, and, after the open, within the player's pixels; a
// single frame is a gibibyte. The window shows each frame asked in the end, the slider's last.
TEST_F(AnimationAppTest, LargeFramesOpenStepSlideAndPlayOnARealDisplayWithoutReadingOnTheWindowsThread)
{
    std::string skip;
    if (!testutil::OnRealDisplay(&skip)) {
        if (!skip.empty())
            GTEST_SKIP() << skip;
        return;
    }
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    constexpr uint32_t kFrame = 16384u * 16384u * 4u;
    const std::vector<uint8_t> block = fixtures::ZeroLz4Block(kFrame);
    const uint32_t size = uint32_t(block.size());
    std::vector<uint8_t> two = block;
    two.insert(two.end(), block.begin(), block.end());
    WriteFrameFile(dir, 16384, 16384, 2 * uint64_t(size), two,
                   {{20, size, 1}, {20 + uint64_t(size), size, 1}});
    WriteFrameFileDefinition(dir);
    const uint64_t fileBytes = std::filesystem::file_size(dir + "/loop.afd");
    const uint32_t no = 0;
    ASSERT_EQ(WriteRegistryDword(plat::HKEY_CURRENT_USER, kZelkGeneralKey, "First run", &no), 0);
    ASSERT_TRUE(app->InitInstance({}));
    QWidget* main = app->GetMainFrame();
    main->resize(1200, 900);
    main->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(main, kEventBoundMs));

    // The window's thread's own processor time, and the bytes of its read calls.
    const std::string io = "/proc/self/task/" + std::to_string(::gettid()) + "/io";
    const auto readBytes = [&] {
        const std::string text = testutil::ReadFileText(io);
        const size_t at = text.find("rchar:");
        return at == std::string::npos ? uint64_t(0) : uint64_t(std::stoull(text.substr(at + 6)));
    };
    const auto workMs = [] {
        timespec cpu{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
        return qint64(cpu.tv_sec) * 1000 + cpu.tv_nsec / 1000000;
    };
    ASSERT_GT(readBytes(), 0u) << io;
    qint64 lastWork = workMs(), longestWork = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = workMs();
        longestWork = std::max(longestWork, now - lastWork);
        lastWork = now;
    });
    ticker.start(10);
    CAnimViewProgressNotification::SetWindowDelay(0);
    uint64_t before = readBytes();
    CAnimView* view = OpenAnimation(dir + "/loop.qam");
    CAnimViewProgressNotification::SetWindowDelay(500);
    ASSERT_NE(view, nullptr);
    DURIZARUzuzozovoRavuruz* player = view->GetPlayer();
    ASSERT_EQ(player->GetFrameCount(), 2);
    // A gibibyte frame's read and shrinking take the player's reader thread minutes under the
    // sanitizers on a loaded machine: a wait lasts while work is done beside the window's thread
    // (the process's processor time grows by 10 ms more than the window thread's, which the two
    // clocks' readings cannot differ by) and gives up only after no such work was done for the
    // bound, which only a hang reaches.
    const auto besideNs = [] {
        timespec all{}, own{};
        ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &all);
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &own);
        return (int64_t(all.tv_sec) - own.tv_sec) * 1000000000 + (all.tv_nsec - own.tv_nsec);
    };
    const auto whileWorking = [&](const std::function<bool()>& done) {
        constexpr int64_t kWorkNs = 10000000;
        QElapsedTimer still;
        still.start();
        int64_t seen = besideNs();
        while (!done()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            plat::PumpWindowMessages(0);
            const int64_t now = besideNs();
            if (now > seen + kWorkNs) {
                seen = now;
                still.restart();
            } else if (still.elapsed() > kEventBoundMs) {
                return done();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    };
    const auto shows = [&](int frame) {
        return whileWorking(
            [&] { return player->GetCurrentFrame() == frame && player->IsCurrentFrameShown(); });
    };
    EXPECT_TRUE(shows(0));
    const uint64_t opening = readBytes() - before;
    // The player's pixels, four bytes each: a frame's shown copy, far below a frame.
    const uint64_t pixels = uint64_t(player->width()) * uint64_t(player->height()) * 4;
    ASSERT_GT(pixels, 0u);
    before = readBytes();

    view->GoToNextFrame();
    EXPECT_TRUE(shows(1));
    view->GoToPreviousFrame();
    EXPECT_TRUE(shows(0));
    // The thumb dragged to and fro across the frames, each position served by the window's loop;
    // it is let go at the last frame, which the window shows.
    CSlimlineSliderControl* slider = view->GetSlider();
    slider->setSliderDown(true);
    for (int i = 1; i <= 9; ++i) {
        slider->setSliderPosition(i % 2);
        QCoreApplication::processEvents();
    }
    slider->setSliderDown(false);
    EXPECT_EQ(player->GetCurrentFrame(), 1);
    EXPECT_TRUE(shows(1));
    // Played from the first frame, looping: it shows the last frame, then the first again.
    view->GoToFirstFrame();
    EXPECT_TRUE(shows(0));
    ASSERT_TRUE(player->SetLoop(true));
    ASSERT_TRUE(player->SetLoopPause(0));
    view->TogglePlay();
    ASSERT_TRUE(player->IsPlaying());
    int turns = 0, last = 0;
    EXPECT_TRUE(whileWorking([&] {
        const int shown = player->GetShownFrame();
        turns += shown != last ? 1 : 0;
        last = shown;
        return turns >= 2;
    }));
    view->TogglePlay();
    EXPECT_FALSE(player->IsPlaying());
    const uint64_t afterwards = readBytes() - before;
    ticker.stop();
    std::printf("the window's thread: longest work between two ticks %lld ms; read %llu bytes opening "
                "(the file holds %llu), %llu after (the player shows %llu bytes)\n",
                static_cast<long long>(longestWork), static_cast<unsigned long long>(opening),
                static_cast<unsigned long long>(fileBytes), static_cast<unsigned long long>(afterwards),
                static_cast<unsigned long long>(pixels));
    EXPECT_LT(longestWork, 1000);
    // The open reads its files (the definition, the frame file's index) on the window's thread;
    // the frames are read, decoded and copied beside it.
    EXPECT_LT(opening, pixels);
    EXPECT_LT(afterwards, pixels);
}

// Another program rewrites an open animation's definition, palette and frames together. A reload
// cancelled in its progress window (File > Open of the open file) or whose new frames cannot be
// read (the automatic update) keeps the document as it was: the frames shown, the definition that
// names them and their palette, as the read-outs show it. A reload that brings the new frames
// brings the new definition and palette with them.
TEST_F(AnimationAppTest, AReloadKeepsTheDefinitionAndPaletteOfTheFramesItKeeps)
{
    namespace fs = std::filesystem;
    const auto writePalette = [&](const std::string& name, const std::string& key) {
        CFormulaPalette palette;
        palette.SetDefault();
        palette.Name = key;
        ASSERT_TRUE(palette.SaveToFile(dir + "/" + name));
    };
    const auto writeDefinition = [&](const std::string& frames, const std::string& palette) {
        CImageDefinition definition;
        definition.FrameDataFile = frames;
        definition.PaletteFile = palette;
        ASSERT_TRUE(definition.WriteToFile(dir + "/loop.qam", false));
    };
    WriteAnimation(dir, 3);
    writePalette("old.fpp", "Before");
    writeDefinition("loop.afd", "old.fpp");
    // The new frames: five of another size, in a file of another name.
    const std::string other = testutil::MakeTempDir("other");
    WriteAnimation(other, 5, 128, 80);
    const std::vector<uint8_t> newFrames = testutil::ReadFileBytes(other + "/loop.afd");
    writePalette("new.fpp", "After");

    ASSERT_TRUE(app->InitInstance({}));
    ASSERT_TRUE(app->m_autoUpdate);
    const std::string path = dir + "/loop.qam";
    CAnimView* view = OpenAnimation(path);
    ASSERT_NE(view, nullptr);
    CAnimDoc* doc = view->GetAnimDoc();
    DURIZARUzuzozovoRavuruz* player = view->GetPlayer();
    CReadoutsDialogBar* bar = app->GetMainFrame()->GetReadoutsBar();
    ASSERT_TRUE(view->IsReadoutView());
    const auto expectShown = [&](const std::string& frames, const std::string& key, int count, int width) {
        EXPECT_EQ(doc->GetDefinition().FrameDataFile, frames);
        EXPECT_EQ(doc->GetFrameFilePath(), dir + "/" + frames);
        ASSERT_NE(doc->GetFramePalette(), nullptr);
        EXPECT_EQ(doc->GetFramePalette()->Name, key);
        EXPECT_EQ(bar->GetControlText(CReadoutsDialogBar::kProduct), key);
        EXPECT_EQ(player->GetFrameCount(), count);
        EXPECT_EQ(player->GetImageWidth(), width);
    };
    expectShown("loop.afd", "Before", 3, 64);

    std::vector<intptr_t> hints;
    shelltest::RecordingView recorder(&hints);
    doc->AddView(&recorder);
    const auto reloads = [&] {
        return std::count(hints.begin(), hints.end(), CAutoProcessing::kHintAnimationReloaded);
    };
    int shownWindows = 0, hoursBack = 0;
    bool cancel = false;
    CAnimViewProgressNotification::SetWindowDelay(0);
    CAnimViewProgressNotification::SetWindowHook([&](CProgressDlg& window) {
        ++shownWindows;
        if (cancel)
            QTest::mouseClick(window.CancelButton(), Qt::LeftButton);
    });
    const auto reloadByOpen = [&] {
        bool newly = true;
        plat::Document* again = nullptr;
        app->OpenDocument(path, false, &newly, &again);
        EXPECT_FALSE(newly);
        EXPECT_EQ(again, doc);
    };
    const auto reloadByUpdate = [&] {
        // Clearly another time than the one taken at the last reload, whatever the clock's grain.
        fs::last_write_time(path, fs::last_write_time(path) - std::chrono::hours(++hoursBack));
        for (int i = 0; i < app->m_updateInterval; ++i)
            app->GetMainFrame()->OnTimer(CMainFrame::kTimerId);
        QCoreApplication::processEvents();
    };
    const struct {
        const char* how;
        bool cancel;
        bool readable;
        std::function<void()> reload;
    } kept[] = {
        {"cancelled", true, true, reloadByOpen},
        {"unreadable frames", false, false, reloadByUpdate},
    };
    for (const auto& c : kept) {
        SCOPED_TRACE(c.how);
        testutil::WriteFileBytes(dir + "/next.afd", c.readable ? newFrames : std::vector<uint8_t>(64, 0x5A));
        writeDefinition("next.afd", "new.fpp");
        cancel = c.cancel;
        shownWindows = 0;
        const auto before = reloads();
        c.reload();
        EXPECT_EQ(reloads(), before + 1) << "no reload ran";
        if (c.cancel) {
            EXPECT_GT(shownWindows, 0) << "the reload showed no window to cancel in";
        }
        EXPECT_TRUE(view->HasAnimation());
        expectShown("loop.afd", "Before", 3, 64);
    }

    testutil::WriteFileBytes(dir + "/next.afd", newFrames);
    cancel = false;
    reloadByOpen();
    CAnimViewProgressNotification::SetWindowHook({});
    CAnimViewProgressNotification::SetWindowDelay(500);
    expectShown("next.afd", "After", 5, 128);
    doc->RemoveView(&recorder);
}

// Save As of an animation whose frames LZ4 makes larger, with the temporary folder (a file
// system of this test's own) full: the compact copy that is to replace the working copy finds
// no room there. The save fails and says why, the working copy stays whole, and once the
// folder has room the animation is edited and saved.
TEST_F(AnimationAppTest, ASaveAsWithoutRoomForTheWorkingCopySaysWhyAndALaterOneSucceeds)
{
    namespace fs = std::filesystem;
    const std::string work = testutil::MakeTempDir("work");
    // The mount is seen by this thread only.
    const testutil::SmallFolder mounted(work, uint64_t(16 << 20));
    REQUIRE_RIGHT(mounted.Mounted(), mounted.Reason());
    // Nine raw frames of 256 x 256 noise: more than 2 MiB compressed.
    constexpr int kFrames = 9;
    std::vector<std::vector<uint8_t>> pixels;
    testutil::OffTheWindowThread([&] {
        CAnimationFrameFile file;
        ASSERT_TRUE(file.Open(dir + "/loop.afd", true));
        std::mt19937 gen{7};
        for (int i = 0; i < kFrames; ++i) {
            CAnimationFrame frame;
            ASSERT_TRUE(frame.Create(256, 256, false, 32, 0));
            plat::Dib& bitmap = frame.GetBitmap();
            for (size_t k = 0; k < bitmap.GetBitsSize(); ++k)
                bitmap.GetBits()[k] = uint8_t(gen());
            pixels.emplace_back(bitmap.GetBits(), bitmap.GetBits() + bitmap.GetBitsSize());
            frame.SetTime(1425391500 + 600 * i, 0);
            frame.NewId();
            ASSERT_GE(file.AddFrame(frame, 0, 0, false), 0);
        }
        ASSERT_TRUE(file.Close(true));
    });
    WriteFrameFileDefinition(dir);
    ASSERT_TRUE(app->InitInstance({}));
    app->m_temporaryPath = work;
    CAnimView* view = OpenAnimation(dir + "/loop.qam");
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->GetPlayer()->GetFrameCount(), kFrames);
    CAnimDoc* doc = view->GetAnimDoc();
    const std::string working = view->GetPlayer()->GetFilePath();
    ASSERT_EQ(working.rfind(work + "/", 0), 0u) << working;
    const std::string whole = testutil::ReadFileText(working);

    const std::string filler = work + "/filler";
    {
        const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        const std::vector<char> chunk(4096, 1);
        while (::write(fd, chunk.data(), chunk.size()) > 0) {
        }
        EXPECT_EQ(errno, ENOSPC);
        ::close(fd);
    }
    const std::string saved = testutil::MakeTempDir("saved");
    boxes.boxes.clear();
    EXPECT_FALSE(doc->SaveAs(saved + "/moved.qam"));
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(
        boxes.boxes[0].text.rfind("The animation \"" + saved + "/moved.afd\" could not be written - ", 0), 0u)
        << boxes.boxes[0].text;
    EXPECT_NE(boxes.boxes[0].text.find(std::strerror(ENOSPC)), std::string::npos) << boxes.boxes[0].text;
    EXPECT_TRUE(fs::is_empty(saved));
    EXPECT_TRUE(testutil::ReadFileText(working) == whole);

    // Room made: the animation is edited and saved.
    fs::remove(filler);
    ASSERT_TRUE(view->RemoveCurrentFrame());
    ASSERT_TRUE(doc->SaveAs(saved + "/moved.qam"));
    testutil::OffTheWindowThread([&] {
        CAnimationFrameFile file;
        ASSERT_TRUE(file.Open(saved + "/moved.afd", false));
        ASSERT_EQ(file.GetFrameCount(), kFrames - 1);
        CAnimationFrame frame;
        ASSERT_TRUE(frame.CreateToReadInto(file.GetFormat()));
        for (int i = 0; i < kFrames - 1; ++i) {
            ASSERT_TRUE(file.ReadFrame(i, frame)) << i;
            EXPECT_TRUE(std::equal(pixels[size_t(i + 1)].begin(), pixels[size_t(i + 1)].end(),
                                   frame.GetBitmap().GetBits()))
                << i;
        }
    });
}

// The progress window of a Save As or an open serves events while the frames are written: a
// close reaching the program then (the main window's close button, the document's own, the end
// of the session) must never free the animation under its work, nor may a second start's open of
// the same file read it again. The user's close is refused with the reason; the session's waits
// for the work and then closes. The old pair stays whole, the new one is complete.
struct CloseInsideWork {
    const char* name;
    bool save; // else the open
    enum Closer { MainWindow, DocumentWindow, SessionEnd, OpenAgain } closer;
    const char* refusal; // empty: the close waits for the work
};

class AnimationCloseInsideWorkTest : public AnimationAppTest,
                                     public ::testing::WithParamInterface<CloseInsideWork> {};

TEST_P(AnimationCloseInsideWorkTest, NeverFreesTheAnimationUnderIt)
{
    namespace fs = std::filesystem;
    const CloseInsideWork& c = GetParam();
    const std::vector<TGuid> ids = WriteAnimation(dir, 4, 256, 160);
    const std::vector<uint8_t> oldFrames = testutil::ReadFileBytes(dir + "/loop.afd");
    const std::vector<uint8_t> oldDefinition = testutil::ReadFileBytes(dir + "/loop.qam");
    const auto names = [&] {
        std::set<std::string> found;
        for (const auto& entry : fs::directory_iterator(dir))
            found.insert(entry.path().filename().string());
        return found;
    };
    ASSERT_TRUE(app->InitInstance({}));
    CMainFrame* mainFrame = app->GetMainFrame();
    ASSERT_TRUE(mainFrame->isVisible());
    CAnimView* view = c.save ? OpenAnimation(dir + "/loop.qam") : nullptr;
    ASSERT_TRUE(!c.save || view);
    // The close comes with the first events the progress window's pump serves. The pump runs at
    // most every 50 ms: the hook lets that much pass before the work's next check.
    bool scheduled = false, working = false, triedWhileWorking = false;
    CAnimViewProgressNotification::SetWindowDelay(0);
    CAnimViewProgressNotification::SetWindowHook([&](CProgressDlg&) {
        if (scheduled)
            return;
        scheduled = true;
        QTimer::singleShot(0, mainFrame, [&] {
            triedWhileWorking = working;
            if (c.closer == CloseInsideWork::MainWindow)
                mainFrame->close();
            else if (c.closer == CloseInsideWork::DocumentWindow)
                view->GetParentFrame()->close();
            else if (c.closer == CloseInsideWork::OpenAgain)
                app->OpenDocument(dir + "/loop.qam", false, nullptr, nullptr);
        });
        // The session's end only asks for the close, which the next served event carries out.
        if (c.closer == CloseInsideWork::SessionEnd)
            app->OnEndSession();
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
    });
    boxes.boxes.clear();
    bool done = false;
    working = true;
    if (c.save) {
        done = view->GetAnimDoc()->SaveAs(dir + "/other.qam");
    } else {
        view = OpenAnimation(dir + "/loop.qam");
        done = view && view->HasAnimation();
    }
    working = false;
    CAnimViewProgressNotification::SetWindowHook({});
    CAnimViewProgressNotification::SetWindowDelay(500);
    ASSERT_TRUE(scheduled);
    EXPECT_TRUE(triedWhileWorking);
    // The work ends as it would have without the close.
    EXPECT_TRUE(done);
    if (c.refusal[0]) {
        EXPECT_TRUE(boxes.Saw(c.closer == CloseInsideWork::OpenAgain ? "\"" + dir + "/loop.qam\"" + c.refusal
                                                                     : std::string(c.refusal)));
        EXPECT_FALSE(boxes.Saw("Are you sure you want to close Zelk?"));
        EXPECT_TRUE(mainFrame->isVisible());
        CAnimView* open = CAnimView::FindAnimView(nullptr, mainFrame);
        ASSERT_NE(open, nullptr);
        EXPECT_EQ(open->GetPlayer()->GetFrameCount(), 4);
    } else {
        // Nobody is asked; the close is carried out from the main loop once the work has ended.
        EXPECT_TRUE(boxes.boxes.empty());
        EXPECT_TRUE(testutil::RunMainLoopUntil(
            nullptr, [&] { return !mainFrame->isVisible(); }, kEventBoundMs));
        EXPECT_EQ(CAnimView::FindAnimView(nullptr, mainFrame), nullptr);
    }
    EXPECT_EQ(testutil::ReadFileBytes(dir + "/loop.afd"), oldFrames);
    EXPECT_EQ(testutil::ReadFileBytes(dir + "/loop.qam"), oldDefinition);
    if (c.save) {
        EXPECT_EQ(names(), (std::set<std::string>{"loop.afd", "loop.qam", "other.afd", "other.qam"}));
        EXPECT_EQ(FrameIds(dir + "/other.afd"), ids);
        CImageDefinition saved;
        EXPECT_TRUE(saved.ReadFromFile(dir + "/other.qam", false));
        EXPECT_EQ(saved.FrameDataFile, "other.afd");
    } else {
        EXPECT_EQ(names(), (std::set<std::string>{"loop.afd", "loop.qam"}));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Closes, AnimationCloseInsideWorkTest,
    ::testing::Values(CloseInsideWork{"MainWindowInSaveAs", true, CloseInsideWork::MainWindow,
                                      "You cannot close Zelk while loop.qam is being saved."},
                      CloseInsideWork{"DocumentWindowInSaveAs", true, CloseInsideWork::DocumentWindow,
                                      "You cannot close loop.qam while it is being saved."},
                      CloseInsideWork{"SessionEndInSaveAs", true, CloseInsideWork::SessionEnd, ""},
                      CloseInsideWork{"OpenAgainInSaveAs", true, CloseInsideWork::OpenAgain,
                                      " is being saved; it was not read again."},
                      CloseInsideWork{"MainWindowInOpen", false, CloseInsideWork::MainWindow,
                                      "You cannot close Zelk while loop.qam is being opened."},
                      CloseInsideWork{"SessionEndInOpen", false, CloseInsideWork::SessionEnd, ""}),
    [](const ::testing::TestParamInfo<CloseInsideWork>& info) { return std::string(info.param.name); });

// An animation's open that fails or is cancelled says why in a box while the open's caller
// still holds the new document. A session's end asked in the open's progress window, or in that
// box, waits for the box and the caller, whatever ticks of the main window's timer come meanwhile,
// and is carried out from the main loop: nobody is asked, and the document goes only then.
struct SessionEndAroundABox {
    const char* name;
    bool cancel; // else the copy's write fails
    bool inBox;  // else in the progress window
    const char* reason;
};

class AnimationSessionEndAroundABoxTest : public AnimationAppTest,
                                          public ::testing::WithParamInterface<SessionEndAroundABox> {};

TEST_P(AnimationSessionEndAroundABoxTest, ClosesOnlyAfterTheBoxAndTheOpen)
{
    namespace fs = std::filesystem;
    const SessionEndAroundABox& c = GetParam();
    WriteAnimation(dir, 4, 256, 160);
    ASSERT_TRUE(app->InitInstance({}));
    CMainFrame* mainFrame = app->GetMainFrame();
    const std::string frames = dir + "/loop.afd";
    // The timers by which the close looks for the main loop, children of the program.
    std::vector<QPointer<QTimer>> closeTries;
    const auto endSession = [&] {
        const QList<QTimer*> before = app->findChildren<QTimer*>();
        app->OnEndSession();
        for (QTimer* t : app->findChildren<QTimer*>())
            if (!before.contains(t))
                closeTries.emplace_back(t);
        // The pump runs at most every 50 ms: the work's next check serves the close's first try.
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
    };
    CAnimViewProgressNotification::SetWindowDelay(0);
    CAnimViewProgressNotification::SetWindowHook([&](CProgressDlg& window) {
        if (!c.inBox)
            endSession();
        if (c.cancel)
            QTest::mouseClick(window.CancelButton(), Qt::LeftButton);
    });
    bool opening = false, inBox = false, boxShown = false;
    bool closedInBox = false, closedInOpen = false, closed = false;
    QObject watch; // the watch on the animation ends with this test
    boxes.onBox = [&] {
        boxShown = true;
        if (CAnimView* view = CAnimView::FindAnimView(nullptr, mainFrame))
            QObject::connect(view, &QObject::destroyed, &watch, [&] {
                closed = true;
                closedInBox = inBox;
                closedInOpen = opening;
            });
        inBox = true;
        // The box stays up until the close has been tried in it, which it must refuse.
        QMessageBox box;
        box.setText("test box");
        QObject tried; // the watch on the close's tries ends with the box
        bool triedInBox = false;
        QTimer::singleShot(0, &box, [&] {
            if (c.inBox)
                endSession();
            // The main window's timer ticks while the box is up.
            plat::SendMessage(mainFrame, plat::WM_TIMER, CMainFrame::kTimerId, 0);
            // Connected after the close's own handler: this runs once the close has been tried.
            bool watching = false;
            for (const QPointer<QTimer>& t : closeTries)
                if (t) {
                    watching = true;
                    QObject::connect(t, &QTimer::timeout, &tried, [&] {
                        triedInBox = true;
                        box.accept();
                    });
                    // Tries that end in the box have ended the close there.
                    QObject::connect(t, &QObject::destroyed, &tried, [&] { box.accept(); });
                }
            if (!watching) // the close has no more tries to make
                box.accept();
        });
        QTimer::singleShot(kEventBoundMs, &box, [&] { box.accept(); }); // a bound against a hang only
        box.exec();
        EXPECT_TRUE(triedInBox) << "the close was not tried while the box was up";
        inBox = false;
    };
    bool opened = false, loaded = true;
    const bool ended = testutil::RunMainLoopUntil(
        [&] {
            opening = true;
            struct rlimit old {};
            void (*handler)(int) = SIG_DFL;
            if (!c.cancel) {
                ::getrlimit(RLIMIT_FSIZE, &old);
                struct rlimit half = old;
                half.rlim_cur = fs::file_size(frames) / 2;
                handler = ::signal(SIGXFSZ, SIG_IGN);
                ::setrlimit(RLIMIT_FSIZE, &half);
            }
            CAnimView* view = OpenAnimation(dir + "/loop.qam");
            if (!c.cancel) {
                ::setrlimit(RLIMIT_FSIZE, &old);
                ::signal(SIGXFSZ, handler);
            }
            opened = view != nullptr;
            loaded = view && view->HasAnimation();
            opening = false;
        },
        [&] { return !mainFrame->isVisible(); }, kEventBoundMs);
    CAnimViewProgressNotification::SetWindowHook({});
    CAnimViewProgressNotification::SetWindowDelay(500);
    boxes.onBox = nullptr;
    EXPECT_TRUE(boxShown);
    EXPECT_TRUE(opened);
    EXPECT_FALSE(loaded);
    EXPECT_TRUE(ended);
    EXPECT_TRUE(closed);
    EXPECT_FALSE(closedInBox);
    EXPECT_FALSE(closedInOpen);
    ASSERT_FALSE(boxes.boxes.empty());
    EXPECT_EQ(boxes.boxes[0].text.rfind("The animation file \"" + frames + "\" could not be loaded.", 0), 0u)
        << boxes.boxes[0].text;
    EXPECT_NE(boxes.boxes[0].text.find(c.reason), std::string::npos) << boxes.boxes[0].text;
    EXPECT_FALSE(boxes.Saw("Are you sure you want to close Zelk?"));
    EXPECT_EQ(CAnimView::FindAnimView(nullptr, mainFrame), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Opens, AnimationSessionEndAroundABoxTest,
    ::testing::Values(SessionEndAroundABox{"FailedAskedInItsProgress", false, false, "File too large"},
                      SessionEndAroundABox{"FailedAskedInItsBox", false, true, "File too large"},
                      SessionEndAroundABox{"CancelledAskedInItsProgress", true, false, "Cancelled"},
                      SessionEndAroundABox{"CancelledAskedInItsBox", true, true, "Cancelled"}),
    [](const ::testing::TestParamInfo<SessionEndAroundABox>& info) { return std::string(info.param.name); });

// A session's end during the start's own document: the start goes on to its end with the
// document opened or refused, and the close then comes from the main loop, which it ends; the
// program ends as a close of its own would (the settings written, the lock let go). The box of
// the refused open runs its loop at the main loop's depth, the start not having entered the main
// loop yet; once the box is hidden and before its loop returns, a served event finds no modal
// window up: that loop is held there until the close has been tried in it.
TEST_F(AnimationAppTest, ASessionEndDuringTheStartsDocumentEndsTheProgramAfterTheStart)
{
    for (bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "refused" : "opened");
        if (cancel) {
            // A second start of the program in this process.
            app = std::make_unique<COstrelApp>();
            app->m_splashDelayMs = 0;
            app->m_updateMimeDatabase = false;
            ASSERT_NE(RegisterImageDocumentTemplate(app->GetDocManager()), nullptr);
            ASSERT_NE(RegisterAnimationDocumentTemplate(app->GetDocManager()), nullptr);
        }
        shelltest::ClearRegistry();
        WriteAnimation(dir, 4, 256, 160);
        bool asked = false;
        // The timers by which the close looks for the main loop, children of the program.
        std::vector<QPointer<QTimer>> closeTries;
        CAnimViewProgressNotification::SetWindowDelay(0);
        CAnimViewProgressNotification::SetWindowHook([&](CProgressDlg& window) {
            asked = true;
            const QList<QTimer*> before = app->findChildren<QTimer*>();
            app->OnEndSession();
            for (QTimer* t : app->findChildren<QTimer*>())
                if (!before.contains(t))
                    closeTries.emplace_back(t);
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
            if (cancel)
                QTest::mouseClick(window.CancelButton(), Qt::LeftButton);
        });
        boxes.boxes.clear();
        int triesAfterTheBoxHid = 0;
        boxes.onBox = [&] {
            QMessageBox box;
            box.setText("test box");
            box.setWindowModality(Qt::ApplicationModal);
            QEventLoop loop;
            bool hidden = false;
            QObject watch;
            // Connected after the close's own handler: this runs once the close has been tried.
            for (const QPointer<QTimer>& t : closeTries)
                if (t)
                    QObject::connect(t, &QTimer::timeout, &watch, [&] {
                        if (hidden) {
                            ++triesAfterTheBoxHid;
                            loop.quit();
                        }
                    });
            QTimer::singleShot(0, &box, [&] {
                // The main window's timer ticks while the box is up.
                plat::SendMessage(app->GetMainFrame(), plat::WM_TIMER, CMainFrame::kTimerId, 0);
                box.hide();
                hidden = true;
                if (closeTries.empty())
                    loop.quit();
            });
            box.show();
            loop.exec();
        };
        const bool started = app->InitInstance({dir + "/loop.qam"});
        CAnimViewProgressNotification::SetWindowHook({});
        CAnimViewProgressNotification::SetWindowDelay(500);
        boxes.onBox = nullptr;
        ASSERT_TRUE(started);
        EXPECT_TRUE(asked);
        if (cancel) {
            EXPECT_EQ(triesAfterTheBoxHid, 1) << "the box's loop was not held until the close was tried";
        }
        CMainFrame* mainFrame = app->GetMainFrame();
        // Nothing of the start was closed before the main loop.
        EXPECT_TRUE(mainFrame->isVisible());
        CAnimView* view = CAnimView::FindAnimView(nullptr, mainFrame);
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->HasAnimation(), !cancel);
        EXPECT_EQ(boxes.boxes.size(), cancel ? 1u : 0u);
        // The program's main loop, ended by the close alone (the bound only stops a hang).
        bool bounded = false;
        QTimer bound;
        bound.setSingleShot(true);
        QObject::connect(&bound, &QTimer::timeout, [&] {
            bounded = true;
            QCoreApplication::exit(1);
        });
        bound.start(kEventBoundMs);
        const int exitCode = plat::RunMainLoop();
        bound.stop();
        EXPECT_FALSE(bounded) << "the main loop did not end";
        EXPECT_EQ(exitCode, 0);
        EXPECT_FALSE(mainFrame->isVisible());
        EXPECT_EQ(CAnimView::FindAnimView(nullptr, mainFrame), nullptr);
        EXPECT_FALSE(boxes.Saw("Are you sure you want to close Zelk?"));
        EXPECT_TRUE(plat::NamedSemaphore::Exists(kZelkSemaphore));
        app->ExitInstance();
        EXPECT_FALSE(plat::NamedSemaphore::Exists(kZelkSemaphore)) << "the lock was kept";
        plat::HKEY key = nullptr;
        ASSERT_EQ(OpenRegistryKey(plat::HKEY_CURRENT_USER, kZelkKey, &key, nullptr, false), 0);
        uint32_t type = 0;
        std::vector<uint8_t> workspace;
        EXPECT_EQ(plat::RegQueryValue(key, "Workspace", &type, &workspace), plat::ERROR_SUCCESS)
            << "the window layout was not saved";
        plat::RegCloseKey(key);
        app.reset();
    }
}

// A frame data file or palette whose read fails, or that is a folder or a FIFO, is named with
// the reason; the animation never opens as an empty one.
TEST_F(AnimationAppTest, FrameFilesAndPalettesThatCannotBeReadAreNamed)
{
    namespace fs = std::filesystem;
    WriteAnimation(dir, 2);
    {
        CImageDefinition definition;
        ASSERT_TRUE(definition.ReadFromFile(dir + "/loop.qam", false));
        definition.PaletteFile = "loop.fpp";
        ASSERT_TRUE(definition.WriteToFile(dir + "/loop.qam", false));
    }
    ASSERT_TRUE(app->InitInstance({}));
    app->m_temporaryPath = testutil::MakeTempDir("work");
    struct Fault {
        const char* name;
        std::function<void(const std::string&)> make;
        const char* reason;
    } faults[] = {
        {"read fails", [](const std::string& p) { fs::create_symlink("/proc/self/mem", p); }, ""},
        {"folder", [](const std::string& p) { fs::create_directory(p); }, "is a folder"},
        {"FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "not a regular file"},
    };
    fs::rename(dir + "/loop.afd", dir + "/kept.afd");
    for (const char* side : {"loop.afd", "loop.fpp"}) {
        const std::string p = dir + "/" + side;
        const bool framesFile = std::string(side) == "loop.afd";
        if (!framesFile)
            fs::rename(dir + "/kept.afd", dir + "/loop.afd");
        for (const Fault& fault : faults) {
            SCOPED_TRACE(std::string(side) + ", " + fault.name);
            fault.make(p);
            boxes.boxes.clear();
            CAnimView* view = OpenAnimation(dir + "/loop.qam");
            ASSERT_NE(view, nullptr);
            EXPECT_EQ(view->GetPlayer()->HasAnimation(), !framesFile);
            // Trying again (the view waits between tries) cannot change what is there.
            EXPECT_EQ(view->GetPlayer()->IsOpenRefused(), framesFile);
            EXPECT_EQ(view->GetAnimDoc()->HasPaletteFile(), false);
            const std::string said = framesFile ? "The animation file \"" + p + "\" could not be loaded.\n\n"
                                                : "The palette \"" + p + "\" cannot be read (";
            ASSERT_EQ(boxes.boxes.size(), 1u);
            EXPECT_EQ(boxes.boxes[0].text.rfind(said, 0), 0u) << boxes.boxes[0].text;
            EXPECT_NE(boxes.boxes[0].text.find(fault.reason), std::string::npos) << boxes.boxes[0].text;
            app->GetDocManager().CloseAllDocuments(false);
            fs::remove(p);
        }
    }
    // The document itself is refused, named.
    fs::create_symlink("/proc/self/mem", dir + "/mem.qam");
    boxes.boxes.clear();
    EXPECT_EQ(app->GetDocManager().OpenDocumentFile(dir + "/mem.qam"), nullptr);
    EXPECT_TRUE(boxes.Saw("The animation document \"" + dir + "/mem.qam\" could not be opened."));
}

// An existing movie of the animation's name that cannot be imported is reported, kept
// as it is, and the frame starts a new animation.
TEST_F(AnimationAppTest, AMovieThatCannotBeImportedIsReportedAndKept)
{
    const std::string imagePath = ivtest::WriteDocument(testutil::MakeTempDir("img"), 120, 80, 5, 1.0f);
    ASSERT_TRUE(app->InitInstance({imagePath}));
    RegisterAnimationCreationCommand();
    CMainFrame* frame = app->GetMainFrame();
    // A movie cut short inside its first atom.
    const std::vector<uint8_t> movie{0, 0, 0x10, 0, 'm', 'o', 'o', 'v', 0, 0, 0, 0x20, 't', 'r'};
    testutil::WriteFileBytes(dir + "/weather.mov", movie);
    bool ran = false;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<CAnimationCreationDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        ran = true;
        dialog->FileNameEdit()->setText(QString::fromStdString(dir + "/weather"));
        EXPECT_TRUE(dialog->OnAddFrame()) << dialog->GetError();
        dialog->OnOK();
    });
    frame->OnCommand(viewcmd::AddAnimationFrame);
    ASSERT_TRUE(ran);
    ASSERT_FALSE(boxes.boxes.empty());
    EXPECT_EQ(boxes.boxes.front().text, "The existing QuickTime movie could not be imported.");
    EXPECT_EQ(boxes.boxes.front().caption, "Brellin Zelk 11");
    // Then the frame is added to a new animation, and the dialog says so.
    ASSERT_EQ(boxes.boxes.size(), 2u);
    EXPECT_EQ(boxes.boxes[1].text,
              "The frame was added to the animation \"" + dir + "/weather.qam\", which now holds 1 frame.");
    EXPECT_EQ(testutil::ReadFileBytes(dir + "/weather.mov"), movie);
    EXPECT_EQ(FrameIds(dir + "/weather.afd").size(), 1u);
}

// The File menu an active animation shows saves it, saves it under a new name and
// writes a copy that leaves the document as it was.
TEST_F(AnimationAppTest, TheAnimationMenuSavesSavesAsAndSavesACopy)
{
    const std::vector<TGuid> ids = WriteAnimation(dir, 3);
    ASSERT_TRUE(app->InitInstance({}));
    CMainFrame* frame = app->GetMainFrame();
    const auto menuTitles = [&] {
        std::vector<std::string> titles;
        for (QAction* top : frame->menuBar()->actions())
            titles.push_back(top->text().toStdString());
        return titles;
    };
    EXPECT_EQ(MenuCommand(frame, cmd::FileSave), nullptr) << "no document, no Save";
    CAnimView* view = OpenAnimation(dir + "/loop.qam");
    ASSERT_NE(view, nullptr);
    CAnimDoc* doc = view->GetAnimDoc();
    frame->UpdateCommandStates();
    EXPECT_EQ(menuTitles(),
              (std::vector<std::string>{"&File", "&View", "&Navigation", "&Utilities", "&Window", "&Help"}));
    for (int id : {int(cmd::FileSave), int(cmd::FileSaveAs), int(cmd::SaveCopy), int(cmd::SaveAllModified),
                   int(cmd::WindowCascade), int(cmd::PaletteKey)}) {
        ASSERT_NE(MenuCommand(frame, id), nullptr) << id;
        EXPECT_TRUE(MenuCommand(frame, id)->isEnabled()) << id;
    }
    EXPECT_EQ(MenuCommand(frame, cmd::SaveCopy)->text(), "Save a cop&y...");

    ASSERT_TRUE(view->RemoveCurrentFrame());
    ASSERT_TRUE(doc->IsModified());
    std::vector<TGuid> left = ids;
    left.erase(left.begin());

    // A copy: the document keeps its name, title, files and changed state.
    const std::string other = testutil::MakeTempDir("animcopy");
    bool sawDialog = false;
    std::string proposed;
    QTimer::singleShot(0, [&] {
        auto* dlg = qobject_cast<CBrellinFileDialog*>(QApplication::activeModalWidget());
        if (!dlg)
            return;
        sawDialog = true;
        EXPECT_EQ(dlg->windowTitle(), "Save copy as");
        EXPECT_EQ(dlg->directory().absolutePath().toStdString(), std::filesystem::canonical(dir).string());
        if (!dlg->selectedFiles().isEmpty())
            proposed = std::filesystem::path(dlg->selectedFiles().front().toStdString()).filename().string();
        testutil::ChooseInFileDialog(dlg, other + "/copy.qam");
    });
    MenuCommand(frame, cmd::SaveCopy)->trigger();
    ASSERT_TRUE(sawDialog);
    EXPECT_EQ(proposed, "loop copy.qam");
    EXPECT_EQ(FrameIds(other + "/copy.afd"), left);
    EXPECT_EQ(FrameIds(dir + "/loop.afd"), ids) << "the document's own files are not written";
    EXPECT_EQ(doc->GetPathName(), dir + "/loop.qam");
    EXPECT_EQ(doc->GetTitle(), "loop.qam*");
    EXPECT_TRUE(doc->IsModified());
    EXPECT_EQ(doc->GetDefinition().FrameDataFile, "loop.afd");
    EXPECT_FALSE(app->IsAutoUpdateSuspended());
    CImageDefinition copied;
    ASSERT_TRUE(copied.ReadFromFile(other + "/copy.qam", false));
    EXPECT_EQ(copied.FrameDataFile, "copy.afd");

    // Ctrl+S saves under the document's own name.
    QShortcut* ctrlS = nullptr;
    for (QShortcut* shortcut : frame->findChildren<QShortcut*>())
        if (shortcut->key() == QKeySequence("Ctrl+S"))
            ctrlS = shortcut;
    ASSERT_NE(ctrlS, nullptr);
    emit ctrlS->activated();
    EXPECT_FALSE(doc->IsModified());
    EXPECT_EQ(FrameIds(dir + "/loop.afd"), left);

    // Save as: the document takes the new name; a cancelled dialog writes nothing.
    ASSERT_TRUE(view->RemoveCurrentFrame());
    left.erase(left.begin());
    QTimer::singleShot(0, [&] {
        if (auto* dlg = qobject_cast<CBrellinFileDialog*>(QApplication::activeModalWidget()))
            QMetaObject::invokeMethod(dlg, "reject");
    });
    MenuCommand(frame, cmd::FileSaveAs)->trigger();
    EXPECT_TRUE(doc->IsModified());
    sawDialog = false;
    QTimer::singleShot(0, [&] {
        auto* dlg = qobject_cast<CBrellinFileDialog*>(QApplication::activeModalWidget());
        if (!dlg)
            return;
        sawDialog = true;
        EXPECT_EQ(dlg->windowTitle(), "Save as");
        testutil::ChooseInFileDialog(dlg, other + "/moved.qam");
    });
    MenuCommand(frame, cmd::FileSaveAs)->trigger();
    ASSERT_TRUE(sawDialog);
    EXPECT_EQ(doc->GetPathName(), other + "/moved.qam");
    EXPECT_EQ(doc->GetTitle(), "moved.qam");
    EXPECT_FALSE(doc->IsModified());
    EXPECT_EQ(FrameIds(other + "/moved.afd"), left);
    EXPECT_EQ(FrameIds(dir + "/loop.afd").size(), 2u);
    EXPECT_EQ(app->GetDocManager().Recent()[0], other + "/moved.qam");
    EXPECT_TRUE(boxes.boxes.empty());

    // Locked, nothing is saved.
    app->m_lock.locked = true;
    frame->UpdateCommandStates();
    for (int id : {int(cmd::FileSave), int(cmd::FileSaveAs), int(cmd::SaveCopy)})
        EXPECT_FALSE(MenuCommand(frame, id)->isEnabled()) << id;
    app->m_lock.locked = false;
}

// A typed animation name stays a plain file name in the documents folder; a chosen path is kept.
TEST(AnimationDocumentPath, TypedNamesStayInTheDocumentsFolder)
{
    const struct {
        const char* typed;
        const char* path;
    } cases[] = {
        {"loop1", "/docs/loop1.qam"},
        {"loop1.QAM", "/docs/loop1.QAM"},
        {"../../etc/loop1", "/docs/loop1.qam"},
        {"sub/loop1.qam", "/docs/loop1.qam"},
        {"/data/anim/loop1", "/data/anim/loop1.qam"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AnimationDocumentPath(c.typed, "/docs"), c.path) << c.typed;
}

} // namespace
