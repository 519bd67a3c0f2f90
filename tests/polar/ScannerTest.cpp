/*
 * Checks how CAcquiredFileScanner collects information files from a folder tree and groups them by
 * pass start time. WritePassInfo puts the input into a temporary folder, Scan builds the groups,
 * and Keys rewinds the cursor and walks them in ascending order. ResetCursor fails before the
 * first scan and after Clear, so a successful Scan has to come first. The tests cover grouping,
 * the filter by file type and cancelling from the message pump.
 */
#include "common/TestUtil.h"
#include "navigation/SatelliteSettings.h"
#include "polar/AcquiredFileInfo.h"
#include "polar/AcquiredFileScanner.h"
#include "polar/HRPTFile.h"

#include <filesystem>
#include <gtest/gtest.h>

// Apart from the names of the other test files compiled with this one as a unit.
namespace {
namespace scanner_test {

namespace {

// Seconds since 1970, here 2024-03-15 09:30:12 UTC. One hour later gives the file name
// 20240315_103012 expected below.
constexpr int64_t kStart = 1710495012;

// Writes the information file of a pass starting at start into the folder.
void WritePassInfo(const std::string& folder, int64_t start, int type = 231, const std::string& rawName = "")
{
    std::filesystem::create_directories(folder);
    std::unique_ptr<CAcquiredFile> file = CreateAcquiredFile(type);
    ASSERT_NE(file, nullptr);
    // Only a polar orbiter file takes the start time. For another type, start matters only in the
    // fall-back name made below.
    if (auto* pass = dynamic_cast<CPolarOrbiterFile*>(file.get()))
        pass->SetPassStart(start);
    std::string name = rawName.empty() ? file->GetName(true, false, true) : rawName;
    if (name.empty())
        name = "raw" + std::to_string(start) + ".dat";
    // The folder reaches the file only through this path, so it has to be set before the
    // information file is named and saved.
    file->SetPath(folder + "/" + name);
    ASSERT_TRUE(file->SaveInfo(file->GetInfoFileName(true, true)));
}

// Uses up the scanner's cursor, so a further GetNextGroup fails until the next reset. Sizes are
// appended, not replaced: a caller that reuses the vector has to clear it first.
std::vector<int64_t> Keys(CAcquiredFileScanner& scanner, std::vector<size_t>* sizes = nullptr)
{
    std::vector<int64_t> keys;
    if (!scanner.ResetCursor())
        return keys;
    int64_t key = 0;
    const CAcquiredFileScanner::Group* group = nullptr;
    while (scanner.GetNextGroup(&key, &group)) {
        keys.push_back(key);
        if (sizes)
            sizes->push_back(group->size());
    }
    return keys;
}

} // namespace

TEST(AcquiredFileScanner, GroupsInAscendingTime)
{
    const std::string root = testutil::MakeTempDir();
    // The latest pass is written first and the middle one lies two folders down, so ascending keys
    // cannot come from the order of writing.
    WritePassInfo(root, kStart + 7200);
    WritePassInfo(root, kStart);
    WritePassInfo(root + "/a/b", kStart + 3600);
    // A second file of the first pass, as the several files of one acquisition.
    WritePassInfo(root + "/a", kStart, 231, "second.hrpt");
    // An information file that cannot be loaded neither fails the scan nor adds to a group: the
    // sizes below stay 2, 1 and 1.
    testutil::WriteFileBytes(root + "/a/damaged.info", {0xE7, 0, 0, 0, 1});

    CAcquiredFileScanner scanner;
    EXPECT_FALSE(scanner.ResetCursor());
    EXPECT_FALSE(scanner.Scan("", false));
    ASSERT_TRUE(scanner.Scan(root, false));
    std::vector<size_t> sizes;
    EXPECT_EQ(Keys(scanner, &sizes), (std::vector<int64_t>{kStart, kStart + 3600, kStart + 7200}));
    EXPECT_EQ(sizes, (std::vector<size_t>{2, 1, 1}));
    int64_t key = 0;
    const CAcquiredFileScanner::Group* group = nullptr;
    EXPECT_FALSE(scanner.GetNextGroup(&key, &group)) << "after the last key";

    // The look-up needs the exact key; one second beside it finds nothing.
    ASSERT_TRUE(scanner.GetGroup(kStart + 3600, &group));
    ASSERT_EQ(group->size(), 1u);
    EXPECT_EQ(group->front()->GetPath(), root + "/a/b/20240315_103012.hrpt") << "rebased on the sub-folder";
    EXPECT_FALSE(scanner.GetGroup(kStart + 1, &group));

    scanner.Clear();
    EXPECT_FALSE(scanner.ResetCursor());

    // A link back up the tree is entered once, not for ever.
    std::filesystem::create_directory_symlink(root, root + "/a/b/loop");
    ASSERT_TRUE(scanner.Scan(root, false));
    // If the link led to the same files again, the groups would grow beyond 2, 1 and 1.
    sizes.clear();
    EXPECT_EQ(Keys(scanner, &sizes).size(), 3u);
    EXPECT_EQ(sizes, (std::vector<size_t>{2, 1, 1}));
}

TEST(AcquiredFileScanner, WantedTypes)
{
    const std::string root = testutil::MakeTempDir();
    WritePassInfo(root, kStart, 231);
    WritePassInfo(root, kStart + 60, 200);
    WritePassInfo(root, kStart + 120, 230, "legacy");
    WritePassInfo(root, kStart + 180, 1, "plain.dat");

    // Without any wanted type, files of every type are taken.
    CAcquiredFileScanner any;
    ASSERT_TRUE(any.Scan(root, false));
    EXPECT_EQ(Keys(any).size(), 4u);

    CAcquiredFileScanner hrpt;
    // The wanted types are alternatives: 231 finds its one pass although no file of type 234
    // exists.
    hrpt.AddFileType(231);
    hrpt.AddFileType(234);
    ASSERT_TRUE(hrpt.Scan(root, false));
    EXPECT_EQ(Keys(hrpt), (std::vector<int64_t>{kStart}));

    CAcquiredFileScanner single;
    single.AddFileType(230);
    ASSERT_TRUE(single.Scan(root, false));
    EXPECT_EQ(Keys(single), (std::vector<int64_t>{kStart + 120}));
    single.ClearFileTypes();
    ASSERT_TRUE(single.Scan(root, false));
    EXPECT_EQ(Keys(single).size(), 4u);
}

TEST(AcquiredFileScanner, CancelStopsBeforeTheNextFile)
{
    const std::string root = testutil::MakeTempDir();
    WritePassInfo(root, kStart);
    WritePassInfo(root, kStart + 60);
    WritePassInfo(root + "/sub", kStart + 120);

    CAcquiredFileScanner scanner;
    int pumped = 0;
    // The pump runs while the first file is in hand, which is why that file's group is kept. Scan
    // still returns true after a cancel, so its result does not tell a cut scan from a full one.
    scanner.SetMessagePump([&](int count) {
        EXPECT_EQ(count, 5);
        ++pumped;
        scanner.Cancel();
    });
    ASSERT_TRUE(scanner.Scan(root, true));
    EXPECT_EQ(pumped, 1);
    EXPECT_EQ(Keys(scanner).size(), 1u) << "the groups found so far stay";

    // Without pumping nothing interrupts the scan, and a new scan starts afresh.
    ASSERT_TRUE(scanner.Scan(root, false));
    // The earlier cancel does not carry over, and with false as the second argument the pump that
    // would cancel again is not called.
    EXPECT_EQ(Keys(scanner).size(), 3u);
}

}  // namespace scanner_test
}  // namespace
