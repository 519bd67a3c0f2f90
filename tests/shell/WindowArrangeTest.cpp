// The Window menu's cascade, tile and arrange-icons commands on the running main window.
#include "ShellTestApp.h"
#include "common/TestUtil.h"
#include "shell/MainFrame.h"
#include "shell/MainMenu.h"
#include "shell/OstrelApp.h"
#include "platform/gui/DocView.h"
#include "platform/gui/Window.h"

#include <QAction>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QWindow>
#include <cstdlib>
#include <gtest/gtest.h>

namespace {

class WindowArrangeTest : public ::testing::Test {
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
        m_app->GetDocManager().AddDocTemplate(shelltest::MakeRecordingTemplate(&m_hints));
    }
    void TearDown() override
    {
        m_app->ExitInstance();
        m_app.reset();
    }
    CMainFrame* Frame() { return m_app->GetMainFrame(); }
    QMdiArea* Area() { return Frame()->MdiArea(); }
    // Opens n documents; their frames in the order opened.
    std::vector<QMdiSubWindow*> Open(int n)
    {
        std::vector<QMdiSubWindow*> frames;
        for (int i = 0; i < n; ++i) {
            EXPECT_NE(m_app->GetDocManager().GetTemplates().back()->OpenDocumentFile(""), nullptr);
            frames.push_back(Area()->subWindowList(QMdiArea::CreationOrder).back());
            frames.back()->resize(200, 150);
        }
        return frames;
    }
    bool Enabled(int id)
    {
        bool enabled = false, checked = false;
        Frame()->GetCommandState(id, &enabled, &checked);
        return enabled;
    }

    std::unique_ptr<COstrelApp> m_app;
    std::vector<intptr_t> m_hints;
};

// The rectangles of the frames, as a set, must cover the client area without overlapping.
void ExpectCovers(const std::vector<QMdiSubWindow*>& frames, const QRect& area)
{
    long long sum = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        const QRect a = frames[i]->geometry();
        EXPECT_TRUE(area.contains(a)) << i;
        sum += (long long)a.width() * a.height();
        for (size_t j = i + 1; j < frames.size(); ++j)
            EXPECT_FALSE(a.intersects(frames[j]->geometry())) << i << " " << j;
    }
    EXPECT_EQ(sum, (long long)area.width() * area.height());
}

TEST_F(WindowArrangeTest, TileHorizontallyStacksAndVerticallySetsSideBySide)
{
    for (int id : {cmd::WindowCascade, cmd::WindowTileHorz, cmd::WindowTileVert, cmd::WindowArrange})
        EXPECT_TRUE(Enabled(id)) << id;
    std::vector<QMdiSubWindow*> frames = Open(3);
    const QRect area = Area()->viewport()->rect();

    Frame()->OnCommand(cmd::WindowTileHorz);
    ExpectCovers(frames, area);
    for (QMdiSubWindow* f : frames) {
        EXPECT_EQ(f->width(), area.width());
        EXPECT_NEAR(f->height(), area.height() / 3, 1);
    }
    // Bands one above another.
    EXPECT_NE(frames[0]->y(), frames[1]->y());
    EXPECT_NE(frames[1]->y(), frames[2]->y());
    // Tiling tells the documents the windows moved.
    EXPECT_NE(std::count(m_hints.begin(), m_hints.end(), 27), 0);

    Frame()->OnCommand(cmd::WindowTileVert);
    ExpectCovers(frames, area);
    for (QMdiSubWindow* f : frames) {
        EXPECT_EQ(f->height(), area.height());
        EXPECT_NEAR(f->width(), area.width() / 3, 1);
    }

    // A fourth window makes a grid either way, and the topmost window takes the first place.
    frames.push_back(Open(1)[0]);
    Area()->setActiveSubWindow(frames[1]);
    frames[1]->raise();
    Frame()->OnCommand(cmd::WindowTileVert);
    ExpectCovers(frames, area);
    for (QMdiSubWindow* f : frames)
        EXPECT_NEAR(f->width(), area.width() / 2, 1);
    EXPECT_EQ(frames[1]->pos(), area.topLeft());
}

TEST_F(WindowArrangeTest, TilingKeepsTheMinimisedRowAndArrangeIconsLinesThemUp)
{
    std::vector<QMdiSubWindow*> frames = Open(4);
    const QRect area = Area()->viewport()->rect();
    frames[2]->showMinimized();
    frames[3]->showMinimized();
    // Scatter the icons, as a user dragging them would.
    frames[2]->move(300, 100);
    frames[3]->move(50, 250);

    Frame()->OnCommand(cmd::WindowArrange);
    const int iconHeight = std::max(frames[2]->height(), frames[3]->height());
    EXPECT_EQ(frames[2]->geometry().bottom(), area.bottom());
    EXPECT_EQ(frames[3]->geometry().bottom(), area.bottom());
    EXPECT_EQ(frames[2]->x(), area.left());
    EXPECT_EQ(frames[3]->x(), frames[2]->geometry().right() + 1);
    EXPECT_TRUE(frames[2]->isMinimized());

    // Tiling leaves the icons' row free, and restores a maximised window first.
    frames[0]->showMaximized();
    Frame()->OnCommand(cmd::WindowTileHorz);
    EXPECT_FALSE(frames[0]->isMaximized());
    QRect above = area;
    above.setBottom(area.bottom() - iconHeight);
    ExpectCovers({frames[0], frames[1]}, above);
    EXPECT_EQ(frames[2]->geometry().bottom(), area.bottom());
}

} // namespace

namespace {

// The Window menu of the bar as it is when opened.
QMenu* OpenWindowMenu(CMainFrame* frame)
{
    for (QAction* top : frame->menuBar()->actions())
        if (top->menu() && top->text() == "&Window") {
            emit top->menu()->aboutToShow();
            return top->menu();
        }
    return nullptr;
}

// The entries after the menu's own items: text and whether checked.
std::vector<std::pair<std::string, bool>> WindowEntries(QMenu* menu)
{
    std::vector<std::pair<std::string, bool>> entries;
    for (QAction* a : menu->actions())
        if (!a->isSeparator() && a->text().size() > 1 && a->text()[0] == '&' && a->text()[1].isDigit())
            entries.emplace_back(a->text().toStdString(), a->isChecked());
    return entries;
}

} // namespace

// The Window menu lists the open documents, the active one checked; choosing
// one activates it, also from minimised.
TEST_F(WindowArrangeTest, WindowMenuListsTheOpenDocuments)
{
    QMenu* menu = OpenWindowMenu(Frame());
    ASSERT_NE(menu, nullptr);
    const int own = int(menu->actions().size());
    EXPECT_TRUE(WindowEntries(menu).empty());

    std::vector<QMdiSubWindow*> frames = Open(3);
    for (plat::Document* doc : m_app->GetDocManager().GetTemplates().back()->GetDocuments())
        if (!doc->GetViews().empty() && doc->GetViews().front()->GetParentFrame() == frames[1])
            doc->SetTitle("Rain & hail");
    Area()->setActiveSubWindow(frames[2]);
    menu = OpenWindowMenu(Frame());
    ASSERT_NE(menu, nullptr);
    std::vector<std::pair<std::string, bool>> entries = WindowEntries(menu);
    ASSERT_EQ(entries.size(), 3u);
    const auto title = [](QMdiSubWindow* f) { return f->windowTitle().toStdString(); };
    EXPECT_EQ(entries[0], std::make_pair("&1 " + title(frames[0]), false));
    EXPECT_EQ(entries[1], std::make_pair(std::string("&2 Rain && hail"), false));
    EXPECT_EQ(entries[2], std::make_pair("&3 " + title(frames[2]), true));

    // Opened again it is built anew, not added to.
    frames[0]->showMinimized();
    Area()->setActiveSubWindow(frames[1]);
    menu = OpenWindowMenu(Frame());
    entries = WindowEntries(menu);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_TRUE(entries[1].second);
    for (QAction* a : menu->actions())
        if (a->text().startsWith("&1 "))
            a->trigger();
    EXPECT_EQ(Area()->activeSubWindow(), frames[0]);
    EXPECT_FALSE(frames[0]->isMinimized());

    // Closing them all leaves the menu's own items.
    m_app->GetDocManager().CloseAllDocuments(false);
    menu = OpenWindowMenu(Frame());
    EXPECT_TRUE(WindowEntries(menu).empty());
    EXPECT_EQ(int(menu->actions().size()), own);
}

// The user drags the main window by its title bar and its corner; the window
// manager moves it and reports where to. Near a monitor's work-area edge the
// window lands on the edge while "Snap to edges" in the Window menu is on.
TEST_F(WindowArrangeTest, MainWindowDraggedNearAWorkAreaEdgeLandsOnItWhileSnapToEdgesIsOn)
{
    plat::SetMonitorsForTesting({{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}}});
    QWindow* handle = Frame()->windowHandle();
    ASSERT_NE(handle, nullptr);
    const auto frameRect = [this] { return Frame()->frameGeometry(); };
    const auto dragTitleTo = [handle](int left, int top) {
        handle->setFramePosition(QPoint(left, top));
        QCoreApplication::processEvents();
    };
    QAction* snap = nullptr;
    for (QAction* a : OpenWindowMenu(Frame())->actions())
        if (a->text() == "&Snap to edges")
            snap = a;
    ASSERT_NE(snap, nullptr);
    ASSERT_TRUE(snap->isChecked());

    dragTitleTo(300, 200);
    dragTitleTo(2, 200);
    EXPECT_EQ(frameRect().topLeft(), QPoint(0, 200));
    dragTitleTo(4, 3);
    EXPECT_EQ(frameRect().topLeft(), QPoint(4, 0));

    // The bottom-right corner dragged to 5 px above the work area's bottom.
    const QRect before = frameRect();
    QRect inner = Frame()->geometry();
    inner.setBottom(inner.bottom() + (1040 - 5 - before.bottom() - 1));
    inner.setRight(inner.right() + 30);
    handle->setGeometry(inner);
    QCoreApplication::processEvents();
    EXPECT_EQ(frameRect().top(), before.top());
    EXPECT_EQ(frameRect().bottom() + 1, 1040);
    EXPECT_EQ(frameRect().width(), before.width() + 30);

    snap->trigger();
    OpenWindowMenu(Frame());
    EXPECT_FALSE(snap->isChecked());
    dragTitleTo(2, 200);
    EXPECT_EQ(frameRect().topLeft(), QPoint(2, 200));
    snap->trigger();
    plat::SetMonitorsForTesting({});
}
