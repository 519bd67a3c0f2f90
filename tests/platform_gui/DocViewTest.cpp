#include "platform/gui/DocView.h"

#include "common/MainLoop.h"
#include "common/TestUtil.h"
#include "platform/base/File.h"
#include "platform/base/Registry.h"
#include "platform/gui/Dialog.h"
#include "platform/gui/Message.h"
#include "platform_gui/WindowTestApp.h"

#include <QCoreApplication>
#include <QList>
#include <QMdiArea>
#include <QObject>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Hint {
    plat::View* sender;
    intptr_t hint;
    void* object;
};

class TextDoc : public plat::Document {
public:
    std::string text;
    int saves = 0;
    bool OnOpenDocument(const std::string& path) override
    {
        if (!plat::Document::OnOpenDocument(path))
            return false;
        text = testutil::ReadFileText(path);
        return !text.empty();
    }
    bool OnSaveDocument(const std::string& path) override
    {
        ++saves;
        return plat::Document::OnSaveDocument(path);
    }
};

class TextView : public plat::View {
public:
    std::vector<Hint> hints;
    bool printed = false;
    void OnUpdate(plat::View* sender, intptr_t hint, void* object) override
    {
        hints.push_back({sender, hint, object});
    }
    bool OnFilePrint() override
    {
        printed = true;
        return true;
    }
};

class DocViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        guitest::App();
        frame = std::make_unique<plat::MDIFrame>();
        manager = std::make_unique<plat::DocManager>(frame.get());
        tmpl = manager->AddDocTemplate(std::make_unique<plat::DocTemplate>(
            "Image", ".qim", [] { return std::make_unique<TextDoc>(); }, [] { return new TextView; }));
        dir = testutil::MakeTempDir("doc");
        path = dir + "/a.qim";
        testutil::WriteFileText(path, "pixels");
    }
    void TearDown() override
    {
        plat::SetMessageBoxHook({});
        manager.reset();
        frame.reset();
    }
    std::unique_ptr<plat::MDIFrame> frame;
    std::unique_ptr<plat::DocManager> manager;
    plat::DocTemplate* tmpl = nullptr;
    std::string dir, path;
};

TEST_F(DocViewTest, OpeningMakesDocumentViewAndChildFrame)
{
    plat::Document* doc = manager->OpenDocumentFile(path);
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(static_cast<TextDoc*>(doc)->text, "pixels");
    EXPECT_EQ(doc->GetPathName(), path);
    EXPECT_EQ(doc->GetTitle(), "a.qim");
    EXPECT_FALSE(doc->IsModified());
    ASSERT_EQ(doc->GetViews().size(), 1u);
    plat::MDIChildFrame* child = frame->MDIGetActive();
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->GetActiveDocument(), doc);
    EXPECT_EQ(frame->GetActiveDocument(), doc);
    EXPECT_EQ(child->windowTitle().toStdString(), "a.qim");
    EXPECT_EQ(manager->Recent().GetCount(), 1);
    EXPECT_EQ(manager->Recent()[0], path);
    // The initial update reached the view with hint 0.
    auto* view = static_cast<TextView*>(doc->GetViews()[0]);
    ASSERT_EQ(view->hints.size(), 1u);
    EXPECT_EQ(view->hints[0].hint, 0);

    // The same path again gives the open document, not a second one.
    EXPECT_EQ(manager->OpenDocumentFile(dir + "/./a.qim"), doc);
    EXPECT_EQ(tmpl->GetDocuments().size(), 1u);
}

TEST_F(DocViewTest, UpdateHintsCarryTheirObjectAndSkipTheSender)
{
    plat::Document* doc = manager->OpenDocumentFile(path);
    ASSERT_NE(doc, nullptr);
    plat::MDIChildFrame* second = tmpl->CreateNewFrame(doc);
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(doc->GetViews().size(), 2u);
    auto* v1 = static_cast<TextView*>(doc->GetViews()[0]);
    auto* v2 = static_cast<TextView*>(doc->GetViews()[1]);
    v1->hints.clear();
    v2->hints.clear();
    int payload = 42;
    doc->UpdateAllViews(v1, 27, &payload);
    EXPECT_TRUE(v1->hints.empty());
    ASSERT_EQ(v2->hints.size(), 1u);
    EXPECT_EQ(v2->hints[0].hint, 27);
    EXPECT_EQ(v2->hints[0].object, &payload);
    EXPECT_EQ(v2->hints[0].sender, v1);
    doc->UpdateAllViews(nullptr, 1);
    EXPECT_EQ(v1->hints.size(), 1u);
    EXPECT_EQ(second->windowTitle().toStdString(), "a.qim:2");
}

TEST_F(DocViewTest, ClosingTheLastViewAsksToSaveAModifiedDocument)
{
    auto* doc = static_cast<TextDoc*>(manager->OpenDocumentFile(path));
    ASSERT_NE(doc, nullptr);
    doc->SetModifiedFlag();
    std::vector<std::string> asked;
    int answer = plat::IDCANCEL;
    plat::SetMessageBoxHook([&](const std::string& text, const std::string& caption, unsigned) {
        asked.push_back(caption + "|" + text);
        return answer;
    });
    plat::MDIChildFrame* child = frame->MDIGetActive();
    EXPECT_FALSE(child->close()) << "Cancel keeps the frame";
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], "Brellin Zelk|Save changes to a.qim?");
    EXPECT_EQ(tmpl->GetDocuments().size(), 1u);

    answer = plat::IDYES;
    EXPECT_TRUE(child->close());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(tmpl->GetDocuments().empty()) << "the document goes with its last view";
}

TEST_F(DocViewTest, MainFrameClosesOnlyWhenEveryDocumentAgrees)
{
    testutil::WriteFileText(dir + "/b.qim", "more");
    auto* a = manager->OpenDocumentFile(path);
    auto* b = manager->OpenDocumentFile(dir + "/b.qim");
    ASSERT_TRUE(a && b);
    b->SetModifiedFlag();
    int answer = plat::IDCANCEL;
    plat::SetMessageBoxHook([&](const std::string&, const std::string&, unsigned) { return answer; });
    frame->show();
    EXPECT_FALSE(frame->close());
    EXPECT_TRUE(frame->isVisible());
    EXPECT_EQ(tmpl->GetDocuments().size(), 1u) << "the unmodified one closed, the refused one stays";
    answer = plat::IDNO;
    EXPECT_TRUE(frame->close());
    EXPECT_TRUE(tmpl->GetDocuments().empty());
}

// While work holds a document busy (its progress window serves events), nothing frees it: its
// frame and the main frame refuse to close, the frame saying why, and OnCloseDocument closes it
// once the work has ended, from the event loop.
TEST_F(DocViewTest, ABusyDocumentClosesOnlyAfterItsWork)
{
    testutil::WriteFileText(dir + "/b.qim", "more");
    plat::Document* a = manager->OpenDocumentFile(path);
    ASSERT_NE(manager->OpenDocumentFile(dir + "/b.qim"), nullptr);
    ASSERT_NE(a, nullptr);
    std::vector<std::string> asked;
    plat::SetMessageBoxHook([&](const std::string& text, const std::string&, unsigned) {
        asked.push_back(text);
        return plat::IDYES;
    });
    frame->show();
    QObject watch; // the count of the close's looks ends with this test
    int looks = 0;
    // Serves events, serve first each time, until the close has looked once more.
    const auto lookedAgain = [&](const std::function<void()>& serve) {
        const int seen = looks;
        return testutil::ServeEventsUntil([&] {
            serve();
            return looks > seen;
        });
    };
    {
        plat::Document::BusyScope outer(a, "being saved");
        {
            plat::Document::BusyScope inner(a, "being reloaded");
            EXPECT_EQ(a->GetBusyText(), "being reloaded");
        }
        EXPECT_TRUE(a->IsBusy());
        EXPECT_EQ(manager->FindBusyDocument(), a);
        EXPECT_FALSE(a->GetViews().front()->GetParentFrame()->close());
        EXPECT_EQ(asked, std::vector<std::string>{"You cannot close a.qim while it is being saved."});
        EXPECT_FALSE(frame->close());
        EXPECT_FALSE(manager->CloseAllDocuments(false));
        EXPECT_EQ(tmpl->GetDocuments().size(), 2u) << "none closes while one is busy";
        // The put-off close looks again whenever a timer it leaves on the application comes
        // round: each place where it must not close is left only after it has looked there.
        const QList<QTimer*> timersBefore =
            QCoreApplication::instance()->findChildren<QTimer*>(Qt::FindDirectChildrenOnly);
        a->OnCloseDocument();
        int timers = 0;
        for (QTimer* t : QCoreApplication::instance()->findChildren<QTimer*>(Qt::FindDirectChildrenOnly))
            if (!timersBefore.contains(t) && ++timers)
                QObject::connect(t, &QTimer::timeout, &watch, [&] { ++looks; });
        ASSERT_EQ(timers, 1) << "the put-off close's timer";
        EXPECT_TRUE(lookedAgain([] {}));
        EXPECT_EQ(tmpl->GetDocuments().size(), 2u);
    }
    EXPECT_FALSE(a->IsBusy());
    EXPECT_EQ(tmpl->GetDocuments().size(), 2u) << "the work's caller may still use it";
    // Below the main loop (the start), in a work's pump and under a box the caller may still use
    // it too: the put-off close comes from the main loop alone.
    EXPECT_TRUE(lookedAgain([] {}));
    EXPECT_EQ(tmpl->GetDocuments().size(), 2u) << "closed before the main loop";
    size_t inPump = 0, inBox = 0;
    bool lookedInPump = false, lookedInBox = false;
    const bool closed = testutil::RunMainLoopUntil(
        [&] {
            {
                const plat::ServingEventsScope serving;
                lookedInPump = lookedAgain([] { plat::PumpWindowMessages(0); });
                inPump = tmpl->GetDocuments().size();
            }
            const int seen = looks;
            lookedInBox = testutil::ServeEventsAsABox({}, [&] { return looks > seen; });
            inBox = tmpl->GetDocuments().size();
        },
        [&] { return tmpl->GetDocuments().size() == 1; }, 120000);
    EXPECT_TRUE(lookedInPump);
    EXPECT_TRUE(lookedInBox);
    EXPECT_EQ(inPump, 2u);
    EXPECT_EQ(inBox, 2u);
    EXPECT_TRUE(closed);
    ASSERT_EQ(tmpl->GetDocuments().size(), 1u);
    EXPECT_NE(tmpl->GetDocuments().front(), a);
    EXPECT_TRUE(frame->close());
}

TEST_F(DocViewTest, FailedOpenLeavesNothingBehind)
{
    testutil::WriteFileText(dir + "/empty.qim", "");
    EXPECT_EQ(manager->OpenDocumentFile(dir + "/empty.qim"), nullptr);
    EXPECT_TRUE(tmpl->GetDocuments().empty());
    EXPECT_EQ(frame->MDIGetActive(), nullptr);
    EXPECT_EQ(manager->Recent().GetCount(), 0);
}

// The bytes of a file as the program's readers take them: a failing read throws.
std::string ReadThrough(const std::string& path)
{
    plat::File f;
    if (!f.Open(path, plat::File::modeRead | plat::File::shareDenyWrite))
        return std::string();
    std::string text(4096, '\0');
    text.resize(f.Read(text.data(), text.size()));
    return text;
}

class ReadingDoc : public plat::Document {
public:
    bool OnOpenDocument(const std::string& path) override { return !ReadThrough(path).empty(); }
};

// Reads its document's side file when it is first shown.
class SideFileView : public plat::View {
public:
    void OnInitialUpdate() override { ReadThrough(GetDocument()->GetPathName() + ".side"); }
};

// A read that fails under a document's reader or its view's (a damaged medium; here a file the
// kernel cannot read) refuses the document with the reason, and leaves nothing behind.
TEST_F(DocViewTest, AReadThatFailsUnderAReaderRefusesTheDocument)
{
    plat::DocTemplate* raw = manager->AddDocTemplate(std::make_unique<plat::DocTemplate>(
        "Raw", ".raw", [] { return std::make_unique<ReadingDoc>(); }, [] { return new SideFileView; }));
    std::vector<std::string> boxes;
    plat::SetMessageBoxHook([&](const std::string& text, const std::string&, unsigned) {
        boxes.push_back(text);
        return plat::IDOK;
    });
    const std::string doc = dir + "/b.raw";
    for (const std::string& failing : {doc, doc + ".side"}) {
        SCOPED_TRACE(failing);
        std::filesystem::remove(doc);
        std::filesystem::remove(doc + ".side");
        testutil::WriteFileText(failing == doc ? doc + ".side" : doc, "bytes");
        std::filesystem::create_symlink("/proc/self/mem", failing);
        boxes.clear();
        EXPECT_EQ(raw->OpenDocumentFile(doc), nullptr);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0],
                  "The document \"" + doc + "\" could not be opened: " + failing + ": Input/output error");
        EXPECT_TRUE(raw->GetDocuments().empty());
        EXPECT_TRUE(frame->MdiArea()->subWindowList().empty());
    }
    // The program goes on: the next document opens.
    EXPECT_NE(manager->OpenDocumentFile(path), nullptr);
}

TEST_F(DocViewTest, CommandLineOpensOrPrintsOrDoesNothing)
{
    struct Case {
        std::vector<std::string> args;
        plat::CommandLineInfo::Kind kind;
        std::string path;
    } cases[] = {
        {{}, plat::CommandLineInfo::FileNew, ""},
        {{"/data/x.qim"}, plat::CommandLineInfo::FileOpen, "/data/x.qim"},
        {{"/p", "/data/x.qim"}, plat::CommandLineInfo::FilePrint, "/data/x.qim"},
        {{"-P", "y.qam"}, plat::CommandLineInfo::FilePrint, "y.qam"},
    };
    for (const auto& c : cases) {
        const plat::CommandLineInfo info = plat::ParseCommandLine(c.args);
        EXPECT_EQ(info.kind, c.kind);
        EXPECT_EQ(info.path, c.path);
    }
    plat::CommandLineInfo nothing;
    nothing.kind = plat::CommandLineInfo::Nothing;
    EXPECT_TRUE(manager->ProcessShellCommand(nothing));
    EXPECT_TRUE(tmpl->GetDocuments().empty());

    EXPECT_TRUE(manager->ProcessShellCommand(plat::ParseCommandLine({path})));
    EXPECT_EQ(tmpl->GetDocuments().size(), 1u);
    manager->CloseAllDocuments(false);
    EXPECT_TRUE(tmpl->GetDocuments().empty());

    EXPECT_TRUE(manager->ProcessShellCommand(plat::ParseCommandLine({"/p", path})));
    EXPECT_TRUE(tmpl->GetDocuments().empty()) << "a printed document is closed again";
    EXPECT_FALSE(manager->ProcessShellCommand(plat::ParseCommandLine({dir + "/missing.qim"})));
}

// One file is one open document and one recent entry under any of its names, the newest name
// listed; names that differ only in case are two files, whether or not they are there.
TEST_F(DocViewTest, OneFileIsOneDocumentAndOneRecentEntryUnderAnyName)
{
    std::filesystem::create_hard_link(path, dir + "/hard.qim");
    std::filesystem::create_directory_symlink(dir, dir + "/link");
    plat::Document* doc = manager->OpenDocumentFile(path);
    ASSERT_NE(doc, nullptr);
    for (const std::string& name : {dir + "//a.qim", dir + "/link/a.qim", dir + "/hard.qim"})
        EXPECT_EQ(manager->FindOpenDocument(name), doc) << name;
    EXPECT_EQ(manager->FindOpenDocument(dir + "/A.qim"), nullptr);

    plat::RecentFileList list(8);
    for (const std::string& name : {path, dir + "/./a.qim", dir + "/link/hard.qim", dir + "/A.qim",
                                    dir + "/gone/b.qim", dir + "/gone/c/../b.qim", dir + "/gone/B.qim"})
        list.Add(name);
    ASSERT_EQ(list.GetCount(), 4);
    EXPECT_EQ(list[0], dir + "/gone/B.qim");
    EXPECT_EQ(list[1], dir + "/gone/c/../b.qim");
    EXPECT_EQ(list[2], dir + "/A.qim");
    EXPECT_EQ(list[3], dir + "/link/hard.qim");
}

TEST_F(DocViewTest, RecentFileListKeepsNewestFirstAndRoundTripsThroughTheRegistry)
{
    plat::RecentFileList list(4);
    for (const char* p : {"/a", "/b", "/c", "/b", "/d", "/e"})
        list.Add(p);
    ASSERT_EQ(list.GetCount(), 4);
    EXPECT_EQ(list[0], "/e");
    EXPECT_EQ(list[1], "/d");
    EXPECT_EQ(list[2], "/b");
    EXPECT_EQ(list[3], "/c");
    const std::string key = "Software\\Brellin\\Zelk\\Recent File List";
    ASSERT_TRUE(list.WriteList(key));
    plat::RecentFileList back(4);
    ASSERT_TRUE(back.ReadList(key));
    ASSERT_EQ(back.GetCount(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(back[i], list[i]);
    list.Remove(0);
    list.Remove(7);
    ASSERT_TRUE(list.WriteList(key));
    ASSERT_TRUE(back.ReadList(key));
    EXPECT_EQ(back.GetCount(), 3);
    EXPECT_EQ(back[0], "/d");
}

// A list read back tells two names of one file by what was learnt of each name when it was
// added, not by asking the file system: a name through a link that has gone since is still the
// file it named. A list of paths alone, as stored before, still reads, and a resolved name stored
// beside another path than its entry's (left by a program that kept paths alone) is not taken.
TEST_F(DocViewTest, RecentEntriesReadBackKnowTheirFileWithoutAskingIt)
{
    const std::string key = "Software\\Brellin\\Zelk\\Recent File List";
    std::filesystem::create_directory(dir + "/real");
    testutil::WriteFileText(dir + "/real/x.qim", "x");
    std::filesystem::create_directory_symlink(dir + "/real", dir + "/link");
    plat::RecentFileList list(4);
    list.Add(dir + "/link/x.qim");
    list.Add("/elsewhere/y.qim");
    ASSERT_TRUE(list.WriteList(key));
    std::filesystem::remove(dir + "/link");
    plat::RecentFileList back(4);
    ASSERT_TRUE(back.ReadList(key));
    ASSERT_EQ(back.GetCount(), 2);
    back.Add(dir + "/real/x.qim");
    ASSERT_EQ(back.GetCount(), 2);
    EXPECT_EQ(back[0], dir + "/real/x.qim");
    EXPECT_EQ(back[1], "/elsewhere/y.qim");

    plat::HKEY k = nullptr;
    ASSERT_EQ(plat::RegCreateKey(plat::HKEY_CURRENT_USER, key, &k, nullptr), 0);
    const std::vector<std::pair<std::string, std::string>> older = {
        {"File1", "/old/a.qim"}, {"File2", "/old/a.qim"}, {"File3", "/old/b.qim"}, {"File4", ""}};
    for (const auto& [name, value] : older)
        plat::RegSetValue(k, name, plat::REG_SZ, value.data(), value.size());
    const std::string stale = std::string("/old/c.qim") + '\0' + "/old/b.qim";
    plat::RegSetValue(k, "Resolved1", plat::REG_BINARY, stale.data(), stale.size());
    plat::RegCloseKey(k);
    ASSERT_TRUE(back.ReadList(key));
    ASSERT_EQ(back.GetCount(), 2);
    EXPECT_EQ(back[0], "/old/a.qim");
    EXPECT_EQ(back[1], "/old/b.qim");
    back.Add("/old/a.qim");
    EXPECT_EQ(back.GetCount(), 2);
}

} // namespace
