// Image > Add animation frame beside a movie of many samples: the movie's import, the frame
// file's opening, the write, the trimming, the read-back and the commit run beside the window's
// thread, whose events are served all along; the progress moves with the import's steps; a
// Cancel anywhere in the work leaves every file as it was, and a frame file that the reader
// refuses is never put in the movie's place.
#include "AnimationAppFixture.h"
#include "ImageViewFixture.h"
#include "controls/ProgressDlg.h"
#include "fixtures/MovieGenerator.h"
#include "shell/MainFrame.h"
#include "views/AnimationCreation.h"
#include "views/ImageView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using Step = EAnimationFrameStep;

// The name and bytes of every file of a folder.
std::map<std::string, std::vector<uint8_t>> Snapshot(const std::string& folder)
{
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        files[entry.path().filename().string()] =
            entry.is_regular_file() ? testutil::ReadFileBytes(entry.path().string()) : std::vector<uint8_t>();
    return files;
}

// Holds the work at each step it reaches beside the window's thread until the window's event loop
// has run an action of the test there (reading the progress window, pressing its Cancel, changing
// a file): the action runs on that loop while the work waits, so that the work goes on only once
// the loop has served it. A step reached on the window's thread is counted and not held.
class StepsServedByTheWindow {
public:
    StepsServedByTheWindow()
    {
        CAnimationCreationDlg::SetProgressHook([this](CProgressDlg& window) {
            shown = &window;
            barSets.clear();
            barValues.clear();
        });
        QObject::connect(&m_ticker, &QTimer::timeout, [this] {
            // The longest wait of the window's loop, a figure for the log only.
            if (m_sinceTick.isValid())
                longestGapMs = std::max<qint64>(longestGapMs, m_sinceTick.elapsed());
            m_sinceTick.restart();
            std::lock_guard<std::mutex> hold(m_mutex);
            if (!m_waiting || m_served)
                return;
            if (shown) {
                barSets[m_step] = shown->GetBarSetCount();
                barValues[m_step] = shown->Bar()->value();
            }
            if (action)
                action(m_step, shown);
            m_served = true;
            m_changed.notify_all();
        });
        m_ticker.start(0);
        SetAnimationFrameStepHookForTests([this](Step step) {
            std::unique_lock<std::mutex> hold(m_mutex);
            reached.push_back(step);
            if (std::this_thread::get_id() == m_window) {
                ++onWindowsThread;
                return;
            }
            threads.insert(std::this_thread::get_id());
            m_step = step;
            m_waiting = true;
            m_served = false;
            // A bound against a hang only: the wait ends when the window's loop runs the action.
            if (!m_changed.wait_for(hold, std::chrono::minutes(2), [this] { return m_served; }))
                ++unserved;
            m_waiting = false;
        });
    }
    ~StepsServedByTheWindow()
    {
        SetAnimationFrameStepHookForTests({});
        CAnimationCreationDlg::SetProgressHook({});
        m_ticker.stop();
    }
    StepsServedByTheWindow(const StepsServedByTheWindow&) = delete;
    StepsServedByTheWindow& operator=(const StepsServedByTheWindow&) = delete;

    void Clear()
    {
        reached.clear();
        threads.clear();
        onWindowsThread = unserved = 0;
        longestGapMs = 0;
        m_sinceTick.invalidate();
    }
    bool Reached(Step step) const { return std::find(reached.begin(), reached.end(), step) != reached.end(); }

    // Runs on the window's loop at each held step.
    std::function<void(Step, CProgressDlg*)> action;
    CProgressDlg* shown = nullptr;
    std::vector<Step> reached;
    std::set<std::thread::id> threads;
    std::map<Step, int> barSets, barValues;
    int onWindowsThread = 0, unserved = 0;
    qint64 longestGapMs = 0;

private:
    const std::thread::id m_window = std::this_thread::get_id();
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_waiting = false, m_served = false;
    Step m_step = Step::import;
    QTimer m_ticker;
    QElapsedTimer m_sinceTick;
};

class AnimationCreationWorkTest : public AnimationAppTest {
protected:
    // A 512 x 512 image beside the animation "weather" of the movie of the samples the issue's
    // user met: 512 x 530 pictures (an 18-row strip below each) in one-byte samples that paint
    // nothing, and the animation's document naming the frame file the movie becomes.
    void SetUp() override
    {
        AnimationAppTest::SetUp();
        imageFolder = testutil::MakeTempDir("img");
        imagePath = ivtest::WriteDocument(imageFolder, 512, 512, 5, 1.0f);
        movie = fixtures::OneChunkMovie(512, 530, std::vector<std::vector<uint8_t>>(kSamples, {0}));
        testutil::WriteFileBytes(dir + "/weather.mov", movie);
        CImageDefinition definition;
        definition.FrameDataFile = "weather.afd";
        definition.LastPlayFrame = kSamples - 1;
        ASSERT_TRUE(definition.WriteToFile(dir + "/weather.qam", false));
        ASSERT_TRUE(app->InitInstance({imagePath}));
        RegisterAnimationCreationCommand();
    }

    // Opens the dialog through the menu command, its animation named, and hands it to body.
    void WithDialog(const std::function<void(CAnimationCreationDlg*)>& body)
    {
        bool ran = false;
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<CAnimationCreationDlg*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            ran = true;
            dialog->FileNameEdit()->setText(QString::fromStdString(dir + "/weather"));
            body(dialog);
            dialog->OnOK();
        });
        app->GetMainFrame()->OnCommand(viewcmd::AddAnimationFrame);
        ASSERT_TRUE(ran);
    }

    static constexpr int kSamples = 50000;
    std::string imageFolder, imagePath;
    std::vector<uint8_t> movie;
};

uint32_t AddedFramePixel(const plat::Dib& dib, int x, int y)
{
    const uint8_t* p = dib.GetLine(y) + 3 * x;
    return (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
}

TEST_F(AnimationCreationWorkTest, TheWorkRunsBesideTheWindowWithProgressAndAddsTheFrame)
{
    // The animation is open too, playing the movie.
    CAnimView* playing = OpenAnimation(dir + "/weather.qam");
    ASSERT_NE(playing, nullptr);
    plat::Document* animation = playing->GetDocument();
    plat::Document* image = app->GetDocManager().FindOpenDocument(imagePath);
    ASSERT_NE(image, nullptr);
    app->GetMainFrame()->MDIActivate(image->GetViews().front()->GetParentFrame());
    StepsServedByTheWindow steps;
    const std::thread::id window = std::this_thread::get_id();
    // While the work runs neither document can be closed, nor read again by the automatic update.
    std::map<Step, std::pair<bool, bool>> held;
    steps.action = [&](Step step, CProgressDlg*) { held[step] = {image->IsBusy(), animation->IsBusy()}; };
    WithDialog([&](CAnimationCreationDlg* dialog) {
        EXPECT_TRUE(dialog->OnAddFrame()) << dialog->GetError();
        std::printf("Added beside a movie of %d samples: longest wait of the window's loop %lld ms\n",
                    kSamples, (long long)steps.longestGapMs);
    });
    EXPECT_EQ(steps.onWindowsThread, 0);
    EXPECT_EQ(steps.unserved, 0);
    ASSERT_FALSE(steps.threads.empty());
    EXPECT_EQ(steps.threads.count(window), 0u);
    // Every step, the import's from inside it, was held until the window's loop served the test.
    for (Step step : {Step::import, Step::open, Step::opened, Step::append, Step::readBack, Step::commit})
        EXPECT_TRUE(steps.Reached(step)) << int(step);
    // The import's reports moved the bar, one position after another, before the file was opened.
    EXPECT_GE(steps.barSets[Step::opened] - steps.barSets[Step::import], 100);
    EXPECT_LT(steps.barValues[Step::import], steps.barValues[Step::opened]);
    EXPECT_LT(steps.barValues[Step::opened], steps.barValues[Step::readBack]);
    for (const auto& [step, busy] : held) {
        EXPECT_TRUE(busy.first) << int(step);
        EXPECT_TRUE(busy.second) << int(step);
    }
    EXPECT_FALSE(image->IsBusy());
    EXPECT_FALSE(animation->IsBusy());
    app->GetDocManager().CloseAllDocuments(false);

    ASSERT_FALSE(boxes.boxes.empty());
    EXPECT_EQ(boxes.boxes.back().text,
              "The frame was added to the animation \"" + dir + "/weather.qam\", which now holds 24 frames.");
    EXPECT_FALSE(std::filesystem::exists(dir + "/weather.mov"));
    testutil::OffTheWindowThread([&] {
        CAnimationFrameFile file;
        ASSERT_TRUE(file.Open(dir + "/weather.afd", false)) << file.GetError();
        ASSERT_EQ(file.GetFrameCount(), 24);
        CAnimationFrame frame;
        ASSERT_TRUE(frame.CreateFromFormat(file.GetFormat(), 0));
        ASSERT_TRUE(file.ReadFrame(23, frame));
        // The picture as the view shows it (grey x + 2y), at the movie's depth.
        EXPECT_EQ(AddedFramePixel(frame.GetBitmap(), 10, 3), 0x101010u);
        EXPECT_EQ(AddedFramePixel(frame.GetBitmap(), 60, 20), 0x646464u);
    });
    CImageDefinition saved;
    ASSERT_TRUE(saved.ReadFromFile(dir + "/weather.qam", false));
    EXPECT_EQ(saved.LastPlayFrame, 23);
    CAnimView* view = OpenAnimation(dir + "/weather.qam");
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->GetPlayer()->GetFrameCount(), 24);
}

// A Cancel pressed while the work waits at any of its steps, beside a movie or at an existing
// frame file, stops it there: the movie, the animation's files and the image stay byte for byte
// as they were, and nothing is left beside them.
TEST_F(AnimationCreationWorkTest, CancelAtAnyStepLeavesEveryFileAsItWas)
{
    StepsServedByTheWindow steps;
    const std::thread::id window = std::this_thread::get_id();
    bool cancelling = false;
    Step cancelAt = Step::import;
    steps.action = [&](Step step, CProgressDlg* shown) {
        if (cancelling && step == cancelAt && shown)
            QTest::mouseClick(shown->CancelButton(), Qt::LeftButton);
    };
    const struct {
        const char* what;
        bool existing; // a frame file of the animation is there already, and takes the frame in place
        Step at;
    } cases[] = {
        {"inside the movie's import", false, Step::import},
        {"inside the opening of the new frame file", false, Step::open},
        {"with the new frame file open", false, Step::opened},
        {"before the frame is written", false, Step::append},
        {"before the new frame file is read back", false, Step::readBack},
        {"before the files are committed", false, Step::commit},
        {"inside the opening of the existing frame file", true, Step::open},
        {"with the existing frame file open", true, Step::opened},
        {"before the frame is written into the existing file", true, Step::append},
    };
    WithDialog([&](CAnimationCreationDlg* dialog) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            if (c.existing && !std::filesystem::exists(dir + "/weather.afd")) {
                cancelling = false;
                ASSERT_TRUE(dialog->OnAddFrame()) << dialog->GetError();
                ASSERT_TRUE(std::filesystem::exists(dir + "/weather.afd"));
            }
            const auto animationBefore = Snapshot(dir);
            const auto imageBefore = Snapshot(imageFolder);
            steps.Clear();
            cancelling = true;
            cancelAt = c.at;
            EXPECT_FALSE(dialog->OnAddFrame());
            EXPECT_EQ(dialog->GetError(), "");
            EXPECT_TRUE(steps.Reached(c.at));
            // A Cancel inside the opening of the frame file ends the opening there.
            if (c.at == Step::open) {
                EXPECT_FALSE(steps.Reached(Step::opened));
            }
            EXPECT_EQ(steps.threads.count(window), 0u);
            EXPECT_EQ(steps.onWindowsThread, 0);
            EXPECT_EQ(steps.unserved, 0);
            EXPECT_EQ(Snapshot(dir), animationBefore);
            EXPECT_EQ(Snapshot(imageFolder), imageBefore);
            EXPECT_EQ(std::filesystem::exists(dir + "/weather.mov"), !c.existing);
        }
    });
    EXPECT_FALSE(app->GetMainFrame()->GetActiveView()->GetDocument()->IsModified());
}

// The movie is removed, and the frame file made of it takes the animation's name, only once the
// program's reader has opened what was written: a file it refuses fails the frame with the
// reader's reason and leaves the movie and the animation's document as they were.
TEST_F(AnimationCreationWorkTest, AFrameFileTheReaderRefusesNeverReplacesTheMovie)
{
    StepsServedByTheWindow steps;
    const auto before = Snapshot(dir);
    const struct {
        const char* what;
        off_t length;
        std::string reason;
    } damages[] = {
        {"cut inside its first block", 100, "could not be read: the header points outside the file"},
        {"padded far past its index", off_t(16) << 20,
         "could not be read: the file is 16777216 bytes long, far more than its frame index names"},
    };
    off_t length = 0;
    steps.action = [&](Step step, CProgressDlg*) {
        if (step != Step::readBack)
            return;
        // The frame file being written.
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            if (!before.count(entry.path().filename().string())) {
                ASSERT_EQ(::truncate(entry.path().c_str(), length), 0);
            }
        }
    };
    WithDialog([&](CAnimationCreationDlg* dialog) {
        for (const auto& damage : damages) {
            SCOPED_TRACE(damage.what);
            length = damage.length;
            steps.Clear();
            EXPECT_FALSE(dialog->OnAddFrame());
            EXPECT_NE(
                dialog->GetError().find("\"" + dir + "/weather.afd\" that was written cannot be read back"),
                std::string::npos)
                << dialog->GetError();
            EXPECT_NE(dialog->GetError().find(damage.reason), std::string::npos) << dialog->GetError();
            EXPECT_TRUE(steps.Reached(Step::readBack));
            EXPECT_EQ(Snapshot(dir), before);
        }
    });
}

} // namespace

// A frame file an add made new under its temporary name, the add killed before the name was
// taken, is removed by the next add of the animation, whether that add makes the frame file anew
// or adds the frame in place; the temporary of a process that still runs, and a name the program
// never makes, stay.
TEST_F(AnimationCreationWorkTest, AKilledAddsFrameFileIsRemovedByTheNextAdd)
{
    const pid_t gone = ::fork();
    ASSERT_GE(gone, 0);
    if (gone == 0)
        ::_exit(0);
    int status = 0;
    ASSERT_EQ(::waitpid(gone, &status, 0), gone);
    const auto temporary = [&](const std::string& writer) {
        return dir + "/.weather.afd." + writer + ".part";
    };
    const std::string running = temporary("1-1a2b3"), notOurs = temporary("mine");
    for (const std::string& path : {running, notOurs})
        testutil::WriteFileBytes(path, std::vector<uint8_t>(4096, 7));
    WithDialog([&](CAnimationCreationDlg* dialog) {
        for (const bool existing : {false, true}) {
            SCOPED_TRACE(existing ? "the frame added in place" : "the frame file made anew");
            ASSERT_EQ(std::filesystem::exists(dir + "/weather.afd"), existing);
            const std::string killed = temporary(std::to_string(gone) + (existing ? "-2c4d5" : "-1a2b3"));
            testutil::WriteFileBytes(killed, std::vector<uint8_t>(4096, 7));
            ASSERT_TRUE(dialog->OnAddFrame()) << dialog->GetError();
            EXPECT_FALSE(std::filesystem::exists(killed));
            EXPECT_TRUE(std::filesystem::exists(running));
            EXPECT_TRUE(std::filesystem::exists(notOurs));
        }
    });
}
