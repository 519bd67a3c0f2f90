/*
 * Checks a registry that watches the files of documents and tells their views when a file's
 * modification time changes. The fixture joins one document with a recording view, a recording
 * host and a temporary file of known time. The tests register documents, change the file times,
 * then call UpdateDocuments or UpdateNode and compare the recorded hints and events. Views are
 * detached from their document before they are deleted.
 */
#include "documents/AutoProcessing.h"

#include "common/TestUtil.h"
#include "platform/gui/DocView.h"

#include <QApplication>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// QApplication keeps references to argc and argv, so these are static and outlive the call. The
// object is created once, reused by later tests and left alive until the process ends.
void EnsureApp()
{
    static int argc = 1;
    static char name[] = "test_documents";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QApplication(argc, argv);
}

struct THint {
    intptr_t code;
    const CAutoProcessingDocument* node;
};

class HintView : public plat::View {
public:
    // The cast takes a non-null object to be a CAutoUpdateHint. Its node pointer is copied out
    // during the call, and a call without an object is recorded with a null node.
    void OnUpdate(plat::View*, intptr_t hint, void* object) override
    {
        hints.push_back({hint, object ? static_cast<CAutoUpdateHint*>(object)->node : nullptr});
    }
    std::vector<THint> hints;
};

class RecordingHost : public IAutoUpdateHost {
public:
    void ShowUpdateStatus(const std::string& text) override { events.push_back("show " + text); }
    void RestoreUpdateStatus() override { events.push_back("restore"); }
    void DocumentsUpdated() override { events.push_back("sound"); }
    void DocumentFileMissing(plat::Document*, const std::string& path) override
    {
        events.push_back("missing " + path);
    }
    void DocumentChangedUnderEdits(plat::Document*, const std::string& path) override
    {
        events.push_back("kept " + path);
    }
    std::vector<std::string> events;
};

// Sets access and modification time to a whole second with zero nanoseconds. Setting the same
// value twice therefore gives an identical file time, which the repeat step of the change test
// depends on.
void SetModified(const std::string& path, int64_t seconds)
{
    const timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

class AutoProcessingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        EnsureApp();
        view = new HintView;
        document.AddView(view);
        registry.SetHost(&host);
        file = testutil::MakeTempDir("watch") + "/pass.qim";
        testutil::WriteFileText(file, "x");
        SetModified(file, 1700000000);
    }
    // The view is removed first because the document, a fixture member, is destroyed after this
    // body and would otherwise still point to a deleted view.
    void TearDown() override
    {
        document.RemoveView(view);
        delete view;
    }
    plat::Document document;
    HintView* view = nullptr;
    RecordingHost host;
    CAutoProcessing registry;
    std::string file;
};

} // namespace

TEST_F(AutoProcessingTest, EmptyRegistryShowsAndClearsTheStatus)
{
    bool any = true;
    EXPECT_TRUE(registry.UpdateDocuments(&any));
    EXPECT_FALSE(any);
    EXPECT_EQ(host.events,
              (std::vector<std::string>{"show Updating documents with latest data...", "restore"}));
}

TEST_F(AutoProcessingTest, ChangesEitherWayAreSentOnceAndOtherDocumentsAreNotReloaded)
{
    registry.RegisterDocument(&document, file);
    registry.RegisterDocument(&document, "/elsewhere.qim"); // the first path stays
    ASSERT_EQ(registry.GetNode(&document)->GetPath(), file);
    // Registration already took the file's time of 1700000000, so the first pass finds no
    // difference and sends no hint.
    EXPECT_TRUE(registry.UpdateDocuments());
    EXPECT_TRUE(view->hints.empty());

    struct Step {
        int64_t modified;
        size_t hints;
    } steps[] = {
        {1700000100, 1}, // forwards
        {1700000100, 1}, // the same again: nothing new
        {1600000000, 2}, // backwards counts as new too
    };
    // The hint counts are totals. 1700000100 differs from the stored 1700000000, giving 1; the
    // repeat matches the time just stored, so the total stays 1; 1600000000 differs again, giving
    // 2. The test is for a different time, not a later one.
    for (const Step& s : steps) {
        SetModified(file, s.modified);
        host.events.clear();
        bool any = true;
        EXPECT_TRUE(registry.UpdateDocuments(&any));
        ASSERT_EQ(view->hints.size(), s.hints) << s.modified;
        // Not an image document: told with hint 6 and no node, but not reloaded, so no sound.
        EXPECT_EQ(view->hints.back().code, CAutoProcessing::kHintReloaded);
        EXPECT_EQ(view->hints.back().node, nullptr);
        EXPECT_FALSE(any);
        EXPECT_EQ(std::count(host.events.begin(), host.events.end(), "sound"), 0);
    }

    // A disabled node absorbs a change without a reload.
    registry.GetNode(&document)->SetEnabled(false);
    // The pass made while the node is disabled takes in 1700000500. After enabling, stored and
    // actual times agree, so the total stays at 2 instead of the change being reported late.
    SetModified(file, 1700000500);
    EXPECT_TRUE(registry.UpdateDocuments());
    registry.GetNode(&document)->SetEnabled(true);
    EXPECT_TRUE(registry.UpdateDocuments());
    EXPECT_EQ(view->hints.size(), 2u);

    // Forced and kept updates carry the node.
    bool reloaded = true;
    CAutoProcessingDocument* node = registry.GetNode(&document);
    EXPECT_TRUE(registry.UpdateNode(true, node, false, true, true, nullptr, &reloaded));
    EXPECT_FALSE(reloaded);
    EXPECT_EQ(view->hints.back().code, CAutoProcessing::kHintKept);
    EXPECT_EQ(view->hints.back().node, node);

    registry.UnregisterDocument(&document);
    EXPECT_FALSE(registry.IsRegistered(&document));
}

TEST_F(AutoProcessingTest, MissingFileAndLateFile)
{
    const std::string later = file + ".later";
    registry.RegisterDocument(&document, later);
    // Registered without a file: the node takes the current time.
    EXPECT_GT(registry.GetNode(&document)->GetFileTime(), 1700000000);
    EXPECT_FALSE(registry.UpdateDocuments());
    EXPECT_EQ(host.events.back(), "missing " + later);
    // The list is emptied so the next count covers the second pass alone: that pass still returns
    // false, but the host is not told of the same missing file again.
    host.events.clear();
    EXPECT_FALSE(registry.UpdateDocuments());
    EXPECT_EQ(std::count(host.events.begin(), host.events.end(), "missing " + later), 0);
    EXPECT_TRUE(view->hints.empty());

    testutil::WriteFileText(later, "y");
    EXPECT_TRUE(registry.UpdateDocuments());
    EXPECT_EQ(view->hints.size(), 1u);
}

TEST_F(AutoProcessingTest, NodesNamesAndCopies)
{
    EXPECT_EQ(CreateAutoProcessingNode(2, nullptr), nullptr);
    EXPECT_EQ(CreateNodeOfSameType(nullptr), nullptr);
    std::unique_ptr<CAutoProcessingNode> group(CreateAutoProcessingNode(1, nullptr));
    group->SetName("Europe");
    std::unique_ptr<CAutoProcessingNode> plain(CreateAutoProcessingNode(1, group.get()));
    std::unique_ptr<CAutoProcessingNode> docNode(CreateAutoProcessingNode(3, plain.get()));
    auto* d = static_cast<CAutoProcessingDocument*>(docNode.get());
    EXPECT_FALSE(d->IsEnabled());
    EXPECT_EQ(d->GetFileTime(), 86399);
    d->SetPath("/data/Day pass.qim");
    d->SetName("stored");
    // The unnamed plain node adds nothing to the path.
    EXPECT_EQ(GetNodePathName(d), "Europe > Day pass");
    // Building the path name used the file's name but left the stored name alone. GetDisplayName
    // with true as its last argument writes the derived name back. With naming from the file
    // switched off, the set name is shown.
    EXPECT_EQ(d->GetName(), "stored");
    d->GetDisplayName(nullptr, true);
    EXPECT_EQ(d->GetName(), "Day pass");
    d->SetNameFromFile(false);
    d->SetName("Own");
    EXPECT_EQ(d->GetDisplayName(nullptr, false), "Own");
    std::unique_ptr<CAutoProcessingNode> same(CreateNodeOfSameType(d));
    EXPECT_EQ(same->GetType(), 3);
    EXPECT_TRUE(static_cast<CAutoProcessingDocument*>(same.get())->GetPath().empty());

    registry.RegisterDocument(&document, file);
    CAutoProcessing copy(registry);
    ASSERT_TRUE(copy.IsRegistered(&document));
    EXPECT_EQ(copy.GetNode(&document)->GetPath(), file);
    EXPECT_NE(copy.GetNode(&document), registry.GetNode(&document));
    EXPECT_FALSE(registry.LoadFromFile(file));
}

// The document of a path is the one open on that very file: a name that differs only in case is
// another file, and every other name of the file finds its document.
TEST_F(AutoProcessingTest, ADocumentIsFoundByItsFileUnderEveryName)
{
    const std::string folder = file.substr(0, file.rfind('/'));
    const std::string other = folder + "/Pass.qim";
    testutil::WriteFileText(other, "y");
    std::filesystem::create_directory_symlink(folder, folder + "/link");
    plat::Document second;
    auto* secondView = new HintView;
    second.AddView(secondView);
    registry.RegisterDocument(&document, file);
    registry.RegisterDocument(&second, other);

    // The sixth path tells file system lookup from text clean-up: link leads to the folder itself,
    // the .. then goes to the folder's parent, and the folder's name leads back to Pass.qim.
    // Dropping link/.. as text would look for the folder inside itself and find nothing.
    struct Case {
        std::string path;
        plat::Document* found;
    } cases[] = {
        {file, &document},
        {other, &second},
        {folder + "/./pass.qim", &document},
        {folder + "//Pass.qim", &second},
        {folder + "/link/pass.qim", &document},
        {folder + "/link/../" + std::filesystem::path(folder).filename().string() + "/Pass.qim", &second},
        {folder + "/PASS.qim", nullptr},
        {folder + "/pass.QIM", nullptr},
    };
    for (const Case& c : cases)
        EXPECT_EQ(registry.FindDocumentByPath(c.path), c.found) << c.path;

    // A forced update of a node found without its document reaches that node's document only.
    bool reloaded = true;
    EXPECT_TRUE(registry.UpdateNode(true, registry.GetNode(&second), false, true, true, nullptr, &reloaded));
    EXPECT_TRUE(view->hints.empty());
    EXPECT_EQ(secondView->hints.size(), 1u);
    EXPECT_TRUE(
        registry.UpdateNode(true, registry.GetNode(&document), false, true, true, nullptr, &reloaded));
    EXPECT_EQ(view->hints.size(), 1u);
    EXPECT_EQ(secondView->hints.size(), 1u);
    // The second document is local to this test while the registry lives until the fixture is
    // destroyed, so it is unregistered before it goes out of scope.
    registry.UnregisterDocument(&second);
    second.RemoveView(secondView);
    delete secondView;
}
