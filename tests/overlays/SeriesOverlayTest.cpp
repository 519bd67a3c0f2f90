// Feature series: the ".ser" bytes, loading the members and noticing edits.
#include "overlays/SeriesOverlay.h"

#include "common/TestUtil.h"
#include "overlays/FeatureSummary.h"
#include "platform/base/Archive.h"
#include "platform/base/Stream.h"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Tests stored feature series and the summaries that list stored features, using real files in
// temporary folders. A series file holds only its members' names, so reading one takes two steps:
// the names first, then LoadFeatureOverlays, which reads each member's own file under the same
// base folder. That second step also records the members' file times, against which HasFileChanged
// later compares. The summary tests build a sorted list from stored features and check that a
// summary copies and resets like other settings but writes nothing.
TEST(SeriesOverlay, FileBytesAndPaths)
{
    const std::string base = testutil::MakeTempDir("series");
    CSeriesOverlay series;
    series.m_featureNames = {"Dundee", "", std::string(300, 'x')};
    std::string path;
    ASSERT_TRUE(series.SaveByName("Coast", base, &path));
    EXPECT_EQ(path, base + "/Features and series/Coast.ser");
    // Two little-endian 32-bit numbers come first, the second being the count of names. Each name
    // follows its length byte, so the empty name is a lone 0. The 300-character name has 0xFF in
    // that byte and then its length in 16 bits, 0x012C, low byte first.
    std::vector<uint8_t> expected = {1,   0,   0,   0,   3,   0, 0,    0,    6,   'D',
                                     'u', 'n', 'd', 'e', 'e', 0, 0xFF, 0x2C, 0x01};
    expected.insert(expected.end(), 300, 'x');
    EXPECT_EQ(testutil::ReadFileBytes(path), expected);

    CSeriesOverlay back;
    bool changed = false;
    ASSERT_TRUE(back.LoadByName("Coast", base, true, &changed));
    EXPECT_EQ(back.m_featureNames, series.m_featureNames);
    // A name that already ends in ".ser" is given a second one: the name is the
    // file's title, under which the lists show it and by which it loads again.
    EXPECT_EQ(CSeriesOverlay::GetFilePath("Coast.ser", base, true, false), path + ".ser");
    EXPECT_EQ(CSeriesOverlay::GetFilePath("Coast.SER", base, true, false),
              base + "/Features and series/Coast.SER.ser");
    // With the third argument false no extension is added, so this is the file of "Coast" itself.
    EXPECT_EQ(CSeriesOverlay::GetFilePath("Coast.ser", base, false, false), path);
    CSeriesOverlay dotted;
    dotted.m_featureNames = {"Tay"};
    ASSERT_TRUE(dotted.SaveByName("Coast.ser", base));
    EXPECT_TRUE(fs::exists(path + ".ser"));
    EXPECT_EQ(CSeriesOverlay::ListStoredSeries(base, false),
              (std::vector<std::string>{"Coast", "Coast.ser"}));
    CSeriesOverlay dottedBack;
    ASSERT_TRUE(dottedBack.LoadByName("Coast.ser", base, true, nullptr));
    EXPECT_EQ(dottedBack.m_featureNames, dotted.m_featureNames);
    // Left in place, this file would appear in the listing at the end of the test.
    fs::remove(path + ".ser");
    // The series named without the extension is still its own.
    ASSERT_TRUE(back.LoadByName("Coast", base, true, nullptr));
    EXPECT_EQ(back.m_featureNames, series.m_featureNames);

    // Where the folder cannot be made, saving and loading by name fail rather
    // than use a file of that name in the current folder.
    const std::string blocked = testutil::MakeTempDir("seriesblocked");
    // A plain file where the folder belongs keeps the folder from being made.
    testutil::WriteFileBytes(blocked + "/Features and series", {'x'});
    const std::string stray = fs::current_path().string() + "/Blocked series test.ser";
    fs::remove(stray);
    EXPECT_FALSE(series.SaveByName("Blocked series test", blocked));
    EXPECT_FALSE(fs::exists(stray));
    // A valid series now lies in the current folder, so a load that fell back to it would succeed
    // and be caught.
    ASSERT_TRUE(series.SaveToFile(stray));
    EXPECT_FALSE(CSeriesOverlay().LoadByName("Blocked series test", blocked, true, nullptr));
    fs::remove(stray);

    // A damaged count is refused before anything is read.
    testutil::WriteFileBytes(path, {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F, 1, 'a'});
    CSeriesOverlay damaged;
    // The stated count is 0x7FFFFFFF with two bytes behind it. The name set here shows that a
    // refused load leaves the old list alone.
    damaged.m_featureNames = {"kept"};
    EXPECT_FALSE(damaged.LoadByName("Coast", base, true, nullptr));
    EXPECT_EQ(damaged.m_featureNames, std::vector<std::string>{"kept"});

    for (const char* name : {"beta", "Alpha", "gamma"})
        testutil::WriteFileBytes(CSeriesOverlay::GetFilePath(name, base, true, false),
                                 {1, 0, 0, 0, 0, 0, 0, 0});
    // The order ignores case: by byte value "Coast" would come before "beta". "Coast" is listed
    // although its file no longer loads.
    EXPECT_EQ(CSeriesOverlay::ListStoredSeries(base, false),
              (std::vector<std::string>{"Alpha", "beta", "Coast", "gamma"}));
}

TEST(SeriesOverlay, MembersLoadAndEditsAreNoticed)
{
    const std::string base = testutil::MakeTempDir("members");
    CFeatureOverlay a, b;
    a.m_type = CFeatureOverlay::typeTrack;
    a.m_points.resize(2);
    b.m_points.resize(1);
    ASSERT_TRUE(a.SaveByName("A", base, nullptr));
    ASSERT_TRUE(b.SaveByName("B", base, nullptr));
    CSeriesOverlay series;
    series.m_featureNames = {"A", "B", "Gone"};
    std::string path;
    ASSERT_TRUE(series.SaveByName("S", base, &path));
    // Starts as true, so the check below proves that the call itself writes false.
    bool changed = true;
    EXPECT_FALSE(series.LoadFeatureOverlays(base, &changed)) << "Gone has no file";
    EXPECT_FALSE(changed) << "a first loading is no change";
    // A member without a file takes no place in m_features, so its indexes need not match those of
    // m_featureNames.
    ASSERT_EQ(series.m_features.size(), 2u);
    EXPECT_EQ(series.m_features[0].m_type, CFeatureOverlay::typeTrack);
    EXPECT_EQ(series.m_features[1].m_points.size(), 1u);
    EXPECT_FALSE(series.HasFileChanged(path)) << "its own save is no change";

    b.m_points.resize(3);
    ASSERT_TRUE(b.SaveByName("B", base, nullptr));
    // The series file is untouched here; rewriting a member's file is enough to count as a change.
    EXPECT_TRUE(series.HasFileChanged(path));
    // The result is still false because of "Gone", so an edit has to be read from changed.
    EXPECT_TRUE(series.LoadFeatureOverlays(base, &changed) == false && changed);
    EXPECT_EQ(series.m_features[1].m_points.size(), 3u);
    // The reload took over B's new time, so the same edit is not reported twice.
    EXPECT_FALSE(series.HasFileChanged(path));

    // Names taken out of the series lose their times.
    series.m_featureNames = {"B"};
    EXPECT_TRUE(series.LoadFeatureOverlays(base, nullptr));
    EXPECT_EQ(series.m_featureTimes.size(), 1u);
    EXPECT_EQ(series.m_featureTimes.count("B"), 1u);
}

} // namespace

namespace {

TEST(FeatureSummary, StoredFeaturesSortByTypeThenName)
{
    const std::string base = testutil::MakeTempDir("summ");
    const std::pair<const char*, int> features[] = {{"b", 1}, {"A", 0}, {"c", 0}, {"B2", 1}};
    for (const auto& [name, type] : features) {
        CFeatureOverlay f;
        f.m_type = type;
        ASSERT_TRUE(f.SaveByName(name, base, nullptr));
    }
    testutil::WriteFileBytes(CFeatureOverlay::GetFilePath("broken", base, true, false), {2, 0});
    std::vector<CFeatureOverlaySummary> list;
    ASSERT_TRUE(ListStoredFeatures(&list, base, false));
    EXPECT_EQ(list.size(), 4u) << "the damaged file is left out";
    std::vector<TFeatureRow> rows = {{"(new)", 0}};
    for (const CFeatureOverlaySummary& s : list)
        rows.insert(rows.begin() + std::ptrdiff_t(SortedFeatureRow(rows, 0, s)),
                    TFeatureRow{s.m_name, s.GetPicture()});
    std::string order;
    for (const TFeatureRow& r : rows)
        order += r.text + " ";
    // Type 0 (A, c) precedes type 1 (b, B2), and within a type case is ignored: by byte value "B2"
    // would precede "b".
    EXPECT_EQ(order, "(new) A c b B2 ");
    EXPECT_EQ(SortedFeatureRow(rows, 1, CFeatureOverlaySummary{"Zulu", 0}), 3u) << "after c, before b";
    EXPECT_EQ(MarkerSymbolRows(false)[8].value, 8);
    // The second list starts at value 9, so a row's index there is not its symbol value.
    EXPECT_EQ(MarkerSymbolRows(true)[0].value, 9);
    EXPECT_EQ(MarkerSymbolRows(true).size(), 8u);
}

// A summary is a settings object: its defaults are an empty name and no type,
// it is copied through the settings base, and it has no stored form.
TEST(FeatureSummary, SettingsObjectWithoutAStoredForm)
{
    const CFeatureOverlaySummary fresh;
    EXPECT_EQ(fresh.m_name, "");
    EXPECT_EQ(fresh.m_type, -1);
    CFeatureOverlaySummary copy;
    CSettings& asSettings = copy;
    // The assignment goes through the base reference and must still reach the name and type; one
    // that copied only the base part would leave them at their defaults.
    asSettings = CFeatureOverlaySummary("Coast", 1);
    EXPECT_EQ(copy.m_name, "Coast");
    EXPECT_EQ(copy.m_type, 1);
    EXPECT_EQ(copy.GetPicture(), 2);
    copy.SetDefaults();
    EXPECT_EQ(copy.m_name, "");
    EXPECT_EQ(copy.m_type, -1);

    plat::MemoryStream stream;
    {
        plat::Archive ar(stream, plat::Archive::store);
        CFeatureOverlaySummary("Coast", 1).Serialize(ar);
        // Closed before the size is checked, so that anything the archive still held would be
        // counted.
        ar.Close();
    }
    EXPECT_EQ(stream.data().size(), 0u);
}

} // namespace
