// The main window's mouse mode, its count of open documents, its read-out services and the
// tool windows that follow the active view, on the running main window.
#include "ShellTestApp.h"
#include "common/MainLoop.h"
#include "common/TestUtil.h"
#include "documents/ImageDoc.h"
#include "shell/CommandTarget.h"
#include "shell/MainFrame.h"
#include "shell/OstrelApp.h"
#include "shell/ReadoutsBar.h"

#include <QAction>
#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QProcess>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

namespace {

using Point = IReadoutView::Point;

// An image document that opens without a file: only its life is of interest here.
class BareImageDoc : public CImageDoc {
public:
    bool OnNewDocument() override { return true; }
    bool OnOpenDocument(const std::string&) override { return true; }
    bool OnSaveDocument(const std::string&) override { return true; }
};

struct TSeen {
    std::vector<std::pair<intptr_t, std::string>> hints; // with the status text shown meanwhile
    std::vector<Point> refreshes;
    int profileRemovals = 0;
};

class FakeImageView : public plat::View, public IReadoutView, public IProfileView {
public:
    FakeImageView(TSeen* seen, const bool* navigated) : m_seen(seen), m_navigated(navigated) {}
    void OnUpdate(plat::View*, intptr_t hint, void*) override
    {
        // The status text matters only for the redraw.
        CMainFrame* frame = GetOstrelApp()->GetMainFrame();
        m_seen->hints.emplace_back(hint, hint == 1 ? frame->GetPaneText(0) : std::string());
    }
    bool IsImageNavigated() const override { return *m_navigated; }
    void RefreshReadouts(Point point) override { m_seen->refreshes.push_back(point); }
    void RemoveProfile() override { ++m_seen->profileRemovals; }

private:
    TSeen* m_seen;
    const bool* m_navigated;
};

struct TProfilerLog {
    bool open = false;
    std::vector<bool> closes; // the removeProfile argument of each detach-and-close
};

class FakeProfiler : public IProfilerWindow {
public:
    explicit FakeProfiler(TProfilerLog* log) : m_log(log) {}
    bool IsOpen() const override { return m_log->open; }
    void Show(plat::View*) override { m_log->open = true; }
    void DetachAndClose(bool removeProfile) override
    {
        m_log->closes.push_back(removeProfile);
        m_log->open = false;
    }
    void Refresh(int, int) override {}
    void Update(plat::View*) override {}

private:
    TProfilerLog* m_log;
};

class FrameServicesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        shelltest::App();
        setenv("HOME", (testutil::ScratchDir() + "/home").c_str(), 1);
        shelltest::ClearRegistry();
        m_app = std::make_unique<COstrelApp>();
        m_app->m_splashDelayMs = 0;
        m_app->m_updateMimeDatabase = false;
        ASSERT_TRUE(m_app->InitInstance({}));
        Frame()->showNormal();
        Frame()->resize(1000, 800);
        auto& docs = m_app->GetDocManager();
        docs.AddDocTemplate(std::make_unique<plat::DocTemplate>(
            "Image", ".tim", [] { return std::make_unique<BareImageDoc>(); },
            [this] { return new FakeImageView(&m_seen, &m_navigated); }));
        m_image = docs.GetTemplates().back().get();
        docs.AddDocTemplate(shelltest::MakeRecordingTemplate(&m_otherHints));
        m_other = docs.GetTemplates().back().get();
        CMainFrame::SetProfilerFactory(
            [this](QWidget*) { return std::make_unique<FakeProfiler>(&m_profiler); });
    }
    void TearDown() override
    {
        CMainFrame::SetProfilerFactory({});
        m_app->ExitInstance();
        m_app.reset();
    }
    CMainFrame* Frame() { return m_app->GetMainFrame(); }
    plat::Document* OpenImage()
    {
        plat::Document* doc = m_image->OpenDocumentFile("");
        EXPECT_NE(doc, nullptr);
        QApplication::processEvents();
        return doc;
    }
    void CloseAll()
    {
        m_app->GetDocManager().CloseAllDocuments(true);
        QApplication::processEvents();
    }
    std::string Text(int id) { return Frame()->GetReadoutsBar()->GetControlText(id); }
    // Writes a text into every read-out so that a clearing shows.
    void FillReadouts()
    {
        Frame()->SetPixelPositionReadout("12,34");
        Frame()->SetImageSizeReadout("1024 x 512");
        Frame()->SetMagnificationReadout("2:1");
        Frame()->SetProductReadout("NDVI\t0.42");
        Frame()->SetLightningReadout("17");
    }
    void ExpectReadoutsCleared()
    {
        for (int id :
             {CReadoutsDialogBar::kPixelX, CReadoutsDialogBar::kSize, CReadoutsDialogBar::kMagnification,
              CReadoutsDialogBar::kProduct, CReadoutsDialogBar::kValue, CReadoutsDialogBar::kLightning})
            EXPECT_EQ(Text(id), "-") << "control " << id;
    }

    shelltest::BoxRecorder m_boxes;
    std::unique_ptr<COstrelApp> m_app;
    plat::DocTemplate* m_image = nullptr;
    plat::DocTemplate* m_other = nullptr;
    TSeen m_seen;
    bool m_navigated = false;
    std::vector<intptr_t> m_otherHints;
    TProfilerLog m_profiler;
};

TEST_F(FrameServicesTest, MouseModes)
{
    const std::string redraw = "Redrawing all documents...";
    struct Case {
        int from, asked;
        bool toggle, navigated;
        int want;
        std::vector<std::pair<intptr_t, std::string>> hints;
        std::vector<Point> refreshes;
    };
    const Case cases[] = {
        {2, 3, true, false, 3, {{12, ""}}, {}},
        {3, 3, true, false, 2, {{12, ""}}, {}},
        {3, 3, false, false, 3, {{12, ""}}, {}},
        {2, 2, true, false, 2, {{12, ""}}, {}},
        // Overlay adjustment redraws everything when it starts and when it ends.
        {2, 1000, true, true, 1000, {{12, ""}, {1, redraw}}, {}},
        {1000, 1000, true, true, 2, {{12, ""}, {1, redraw}}, {}},
        {1000, 3, true, true, 3, {{12, ""}, {1, redraw}}, {}},
        // Overlays and profiles need a navigated image: pan and scroll instead, without a word.
        {2, 1000, true, false, 2, {{12, ""}}, {}},
        {3, 1001, true, false, 2, {{12, ""}}, {}},
        {2, 1001, true, true, 1001, {{12, ""}}, {}},
        {2, 1002, true, false, 1002, {{12, ""}}, {Point::CursorPoint}},
        {1002, 1002, true, false, 2, {{12, ""}}, {Point::CapturedMouse}},
        {1002, 1001, true, true, 1001, {{12, ""}}, {Point::CapturedMouse}},
    };
    OpenImage();
    for (const Case& c : cases) {
        m_app->m_mouseMode = c.from;
        m_navigated = c.navigated;
        m_seen = {};
        Frame()->SetMouseMode(c.asked, c.toggle);
        const std::string name = std::to_string(c.from) + " asked " + std::to_string(c.asked);
        EXPECT_EQ(m_app->m_mouseMode, c.want) << name;
        EXPECT_EQ(m_seen.hints, c.hints) << name;
        EXPECT_EQ(m_seen.refreshes, c.refreshes) << name;
    }
    EXPECT_TRUE(m_boxes.boxes.empty());

    // Only an active image is asked whether it is navigated.
    m_other->OpenDocumentFile("");
    QApplication::processEvents();
    m_app->m_mouseMode = 2;
    Frame()->SetMouseMode(1001, true);
    EXPECT_EQ(m_app->m_mouseMode, 1001);
}

TEST_F(FrameServicesTest, ModeResetsOnlyWithoutDocuments)
{
    OpenImage();
    m_app->m_mouseMode = 3;
    Frame()->ResetMouseModeIfNoDocuments();
    EXPECT_EQ(m_app->m_mouseMode, 3);
    CloseAll();
    Frame()->ResetMouseModeIfNoDocuments();
    EXPECT_EQ(m_app->m_mouseMode, 2);
}

TEST_F(FrameServicesTest, LastDocumentClosingClearsReadoutsAndToolWindows)
{
    OpenImage();
    OpenImage();
    EXPECT_EQ(Frame()->GetDocumentCount(), 2);
    // Documents of other kinds are not counted.
    m_other->OpenDocumentFile("");
    EXPECT_EQ(Frame()->GetDocumentCount(), 2);
    m_other->GetDocuments().front()->OnCloseDocument();

    Frame()->ShowProfiler();
    ASSERT_TRUE(m_profiler.open);
    FillReadouts();
    m_image->GetDocuments().front()->OnCloseDocument();
    QApplication::processEvents();
    EXPECT_EQ(Frame()->GetDocumentCount(), 1);
    EXPECT_EQ(Text(CReadoutsDialogBar::kSize), "1024 x 512");
    EXPECT_TRUE(m_profiler.open);

    // The last document ends while its window still stands.
    Frame()->SetReadoutView(Frame()->GetActiveView());
    ASSERT_NE(Frame()->GetReadoutView(), nullptr);
    Frame()->OnDocumentDestroyed();
    EXPECT_EQ(Frame()->GetDocumentCount(), 0);
    ExpectReadoutsCleared();
    EXPECT_EQ(Frame()->GetReadoutView(), nullptr);
    // The image may be gone already: the profiler closes without touching it.
    EXPECT_EQ(m_profiler.closes, std::vector<bool>{false});
    m_image->GetDocuments().front()->OnCloseDocument();
    QApplication::processEvents();
    EXPECT_EQ(Frame()->GetDocumentCount(), 0);

    // Told again at 0, the count stays at 0 and everything is cleared again.
    FillReadouts();
    Frame()->OnDocumentDestroyed();
    EXPECT_EQ(Frame()->GetDocumentCount(), 0);
    ExpectReadoutsCleared();
    OpenImage();
    EXPECT_EQ(Frame()->GetDocumentCount(), 1);
    // A new document makes the read-out view be chosen afresh.
    EXPECT_EQ(Frame()->GetReadoutView(), nullptr);
}

TEST_F(FrameServicesTest, DocumentsMadeByAWorkerAreCounted)
{
    std::thread([] { BareImageDoc doc; }).join();
    QApplication::processEvents();
    EXPECT_EQ(Frame()->GetDocumentCount(), 0);
    std::unique_ptr<BareImageDoc> kept;
    std::thread([&kept] { kept = std::make_unique<BareImageDoc>(); }).join();
    QApplication::processEvents();
    EXPECT_EQ(Frame()->GetDocumentCount(), 1);
    kept.reset();
    EXPECT_EQ(Frame()->GetDocumentCount(), 0);
}

TEST_F(FrameServicesTest, ReadoutSettersFillTheirFields)
{
    struct Case {
        void (CMainFrame::*setter)(const std::string&);
        const char* text;
        int id;
        const char* want;
    };
    const Case cases[] = {
        {&CMainFrame::SetPixelPositionReadout, "120,45", CReadoutsDialogBar::kPixelY, "45"},
        {&CMainFrame::SetSunAnglesReadout, "34.5\t120.0", CReadoutsDialogBar::kSunAzimuth, "120.0"},
        {&CMainFrame::SetMagnificationReadout, "4:1", CReadoutsDialogBar::kMagnification, "4:1"},
        {&CMainFrame::SetImageSizeReadout, "1024 x 512", CReadoutsDialogBar::kSize, "1024 x 512"},
        {&CMainFrame::SetProductReadout, "NDVI\t0.42", CReadoutsDialogBar::kValue, "0.42"},
        {&CMainFrame::SetLightningReadout, "17", CReadoutsDialogBar::kLightning, "17"},
    };
    for (const Case& c : cases) {
        (Frame()->*c.setter)(c.text);
        EXPECT_EQ(Text(c.id), c.want) << c.text;
    }
}

TEST_F(FrameServicesTest, UpdateReadoutsRefreshesTheActiveImageOrClears)
{
    Frame()->SetImageSizeReadout("1024 x 512");
    Frame()->UpdateReadouts(true);
    EXPECT_EQ(Text(CReadoutsDialogBar::kSize), "-");

    OpenImage();
    Frame()->SetImageSizeReadout("1024 x 512");
    m_seen = {};
    Frame()->UpdateReadouts(true);
    EXPECT_EQ(m_seen.refreshes, std::vector<Point>{Point::CursorPointInCursorMode});
    EXPECT_EQ(Text(CReadoutsDialogBar::kSize), "1024 x 512");
    Frame()->UpdateReadouts(false);
    EXPECT_EQ(Text(CReadoutsDialogBar::kSize), "-");
}

TEST_F(FrameServicesTest, ProfilerClosesWhenAnotherKindOfViewIsActivated)
{
    OpenImage();
    Frame()->ShowProfiler();
    ASSERT_TRUE(m_profiler.open);
    OpenImage();
    EXPECT_TRUE(m_profiler.open);
    m_other->OpenDocumentFile("");
    QApplication::processEvents();
    EXPECT_EQ(m_profiler.closes, std::vector<bool>{true});
}

} // namespace

// Help > Help topics without a way to show the page says so in a box, with where the page lies;
// an opener that shows it raises none.
TEST_F(FrameServicesTest, HelpTopicsSayWhyThePageCannotBeShown)
{
    // A page of the test's own: the build's lies beside the program, in a folder that may not be
    // the user's to write.
    const std::string page = testutil::MakeTempDir("helppage") + "/zelk-help.html";
    testutil::WriteFileText(page, "<html></html>");
    m_app->m_helpFilePath = page;
    const char* oldPath = std::getenv("PATH");
    const std::string savedPath = oldPath ? oldPath : "";
    const std::string bin = testutil::MakeTempDir("helpbin");
    setenv("PATH", bin.c_str(), 1);
    // The opener runs as a process of the window's: once none runs, the window has heard how each
    // ended, and said what it had to say.
    const auto openerRuns = [this] {
        const QList<QProcess*> processes = Frame()->findChildren<QProcess*>();
        return std::any_of(processes.begin(), processes.end(),
                           [](const QProcess* p) { return p->state() != QProcess::NotRunning; });
    };
    const std::string tail = ".\n\nThe help is the page " + page + "; open it in a web browser.";

    // No opener at all.
    Frame()->OnCommand(57667);
    ASSERT_EQ(m_boxes.boxes.size(), 1u);
    EXPECT_EQ(m_boxes.boxes[0].text, "The help could not be shown: no program to open web pages was found (xdg-open "
                                     "is not installed)" + tail);

    // An opener that finds no browser, as xdg-open says it.
    const std::string opener = bin + "/xdg-open";
    testutil::WriteFileText(opener, "#!/bin/sh\necho \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n");
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
    Frame()->OnCommand(57667);
    EXPECT_TRUE(testutil::ServeEventsUntil([&] { return m_boxes.boxes.size() == 2; }));
    ASSERT_EQ(m_boxes.boxes.size(), 2u);
    EXPECT_EQ(m_boxes.boxes[1].text, "The help could not be shown: xdg-open ended with status 3 (xdg-open: no method "
                                     "available for opening '" + page + "')" + tail);

    // One that shows the page.
    testutil::WriteFileText(opener, "#!/bin/sh\necho \"$1\" > \"" + bin + "/shown\"\nexit 0\n");
    Frame()->OnCommand(57667);
    EXPECT_TRUE(testutil::ServeEventsUntil([&] { return !openerRuns(); }));
    EXPECT_TRUE(std::filesystem::exists(bin + "/shown"));
    EXPECT_EQ(testutil::ReadFileText(bin + "/shown"), page + "\n");
    EXPECT_EQ(m_boxes.boxes.size(), 2u);

    setenv("PATH", savedPath.c_str(), 1);
}

// The tool bar's help button asks which item to explain: the next click on a button explains
// it instead of running it; Escape leaves the question without help.
TEST_F(FrameServicesTest, ContextHelpExplainsTheNextClickedItemInsteadOfRunningIt)
{
    const auto button = [this](int id) -> QToolButton* {
        for (QAction* a : Frame()->GetToolBar()->actions())
            if (a->data().toInt() == id)
                return qobject_cast<QToolButton*>(Frame()->GetToolBar()->widgetForAction(a));
        return nullptr;
    };
    QToolButton* help = button(57669);
    QToolButton* overlays = button(32778);
    ASSERT_NE(help, nullptr);
    ASSERT_NE(overlays, nullptr);
    // No way to show the page: the box that says so stands for the help shown.
    const char* oldPath = std::getenv("PATH");
    const std::string savedPath = oldPath ? oldPath : "";
    setenv("PATH", testutil::MakeTempDir("nohelp").c_str(), 1);

    const int overlaysShown = m_app->m_autoOverlay;
    QTest::mouseClick(help, Qt::LeftButton);
    ASSERT_TRUE(Frame()->IsInContextHelpMode());
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WhatsThisCursor);
    EXPECT_TRUE(m_boxes.boxes.empty()) << "the help waits for the item";
    QTest::mouseClick(overlays, Qt::LeftButton);
    EXPECT_FALSE(Frame()->IsInContextHelpMode());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(m_app->m_autoOverlay, overlaysShown) << "the clicked command did not run";
    EXPECT_EQ(Frame()->GetContextHelpItem(), 32778);
    ASSERT_EQ(m_boxes.boxes.size(), 1u);
    EXPECT_EQ(m_boxes.boxes[0].text.rfind("The help", 0), 0u) << m_boxes.boxes[0].text;

    // Escape asks nothing; the next click runs its command again.
    QTest::mouseClick(help, Qt::LeftButton);
    ASSERT_TRUE(Frame()->IsInContextHelpMode());
    QTest::keyClick(Frame(), Qt::Key_Escape);
    EXPECT_FALSE(Frame()->IsInContextHelpMode());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    QTest::mouseClick(overlays, Qt::LeftButton);
    EXPECT_NE(m_app->m_autoOverlay, overlaysShown);
    EXPECT_EQ(m_boxes.boxes.size(), 1u);
    setenv("PATH", savedPath.c_str(), 1);
}
