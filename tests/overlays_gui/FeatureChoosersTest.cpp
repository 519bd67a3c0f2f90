// The stored-feature, feature-type and marker-symbol choosers.
#include "overlays/gui/FeatureChoosers.h"

#include "common/TestUtil.h"
#include "overlays/FeatureOverlay.h"
#include "overlays/gui/ChooserImages.h"

#include <QApplication>
#include <QComboBox>
#include <QListWidget>
#include <gtest/gtest.h>

// Apart from the names of the other test files compiled with this one as a unit.
namespace {
namespace feature_choosers_test {

namespace {

// Qt widgets need an application object before they are built, so each test calls this first.
// QApplication keeps references to argc and argv, which is why they are static and outlive the
// call.
void App()
{
    static int argc = 1;
    static char name[] = "test_overlays_gui";
    static char* argv[] = {name, nullptr};
    // Qt allows one application object per process, so one that another test made is used again.
    if (!QCoreApplication::instance())
        new QApplication(argc, argv);
}

// "text:picture" of every row.
std::string Rows(const QComboBox& box)
{
    std::string rows;
    // A row without picture data also prints 0, because toInt() on an empty QVariant gives 0.
    for (int r = 0; r < box.count(); ++r)
        rows += box.itemText(r).toStdString() + ":" + std::to_string(box.itemData(r, kPictureRole).toInt()) + " ";
    return rows;
}

std::string Rows(const QListWidget& list)
{
    std::string rows;
    for (int r = 0; r < list.count(); ++r)
        rows += list.item(r)->text().toStdString() + ":" +
                std::to_string(list.item(r)->data(kPictureRole).toInt()) + " ";
    return rows;
}

// Stores empty features in a fresh temporary folder and returns that folder for the fill
// functions. A failed save marks the test as failed, but the loop goes on to the remaining
// features.
std::string SaveFeatures(std::initializer_list<std::pair<const char*, int>> features)
{
    const std::string base = testutil::MakeTempDir("fc");
    for (const auto& [name, type] : features) {
        CFeatureOverlay f;
        f.m_type = type;
        EXPECT_TRUE(f.SaveByName(name, base, nullptr)) << name;
    }
    return base;
}

TEST(FeatureChoosers, StoredFeaturesAreGroupedByTypeAndSortedByName)
{
    App();
    const std::string base = SaveFeatures({{"b", 1}, {"A", 0}, {"c", 0}, {"B2", 1}});
    // Two bytes are no loadable feature, so "broken" must be missing from all the rows expected
    // below.
    testutil::WriteFileBytes(CFeatureOverlay::GetFilePath("broken", base, true, false), {2, 0});
    QComboBox box;
    ASSERT_TRUE(FillFeatureComboBox(&box, base, false, true));
    // Rows sort by type first, then by name without regard to case. The picture is the type plus
    // 1: "b" has type 1, so it shows picture 2 and follows "c" of type 0.
    EXPECT_EQ(Rows(box), "(new):0 A:1 c:1 b:2 B2:2 ");
    QListWidget list;
    ASSERT_TRUE(FillFeatureList(&list, base, false));
    EXPECT_EQ(Rows(list), "A:1 c:1 b:2 B2:2 ");
    QComboBox plain;
    ASSERT_TRUE(FillFeatureComboBox(&plain, base, false, false));
    EXPECT_EQ(Rows(plain), "A:1 c:1 b:2 B2:2 ");

    struct Case {
        const char* name;
        int type;
        bool sorted;
        // firstRow is passed to InsertIntoComboBox only; InsertIntoList takes no such argument.
        int firstRow, at; // the row it lands on in the box above
    };
    const Case cases[] = {
        {"Zulu", 0, true, 1, 3},  // after c, before b
        {"a0", 0, true, 1, 2},    // after A: names compare without regard to case
        {"none", -1, true, 1, 1}, // no type sorts first, but the "(new)" row stays on top
        {"#", -1, true, 0, 1},    // even when "(new)" is looked at: its picture is below 1
        {"Zulu", 0, false, 1, 5}, // unsorted rows are appended
    };
    for (const Case& c : cases) {
        // An insertion changes the rows, so each case starts from a newly filled box.
        QComboBox copy;
        FillFeatureComboBox(&copy, base, false, true);
        EXPECT_EQ(InsertIntoComboBox(CFeatureOverlaySummary{c.name, c.type}, &copy, c.firstRow, c.sorted, 7), c.at) << c.name;
        EXPECT_EQ(copy.itemText(c.at).toStdString(), c.name);
        EXPECT_EQ(copy.itemData(c.at, kPictureRole).toInt(), c.type + 1);
        // The last argument, 7, must come back as the row's default item data, separate from its
        // picture.
        EXPECT_EQ(copy.itemData(c.at).toInt(), 7);
        QListWidget rows;
        FillFeatureList(&rows, base, false);
        // The list has no "(new)" row, so each position is one less than in the box: "Zulu" lands
        // on 3 there and on 2 here.
        EXPECT_EQ(InsertIntoList(CFeatureOverlaySummary{c.name, c.type}, &rows, c.sorted, 7), c.at - 1) << c.name;
    }
    EXPECT_EQ(InsertIntoComboBox(CFeatureOverlaySummary{"x", 0}, nullptr, 0, true, 0), -1);
    EXPECT_EQ(InsertIntoList(CFeatureOverlaySummary{"x", 0}, nullptr, true, 0), -1);
    EXPECT_FALSE(FillFeatureComboBox(nullptr, base, false, true));
    EXPECT_FALSE(FillFeatureList(nullptr, base, false));

    // A folder with nothing but a damaged feature leaves "(new)" alone.
    const std::string damaged = testutil::MakeTempDir("fcd");
    testutil::WriteFileBytes(CFeatureOverlay::GetFilePath("broken", damaged, true, true), {2, 0});
    // The box still holds five rows from the first fill, so this also shows that filling replaces
    // old rows. Finding no loadable feature still counts as success.
    ASSERT_TRUE(FillFeatureComboBox(&box, damaged, false, true));
    EXPECT_EQ(Rows(box), "(new):0 ");

    QComboBox types;
    types.addItem("stale");
    // Two rows are filled in, so the 0 returned is not a row count.
    EXPECT_EQ(FillFeatureTypeComboBox(&types), 0);
    EXPECT_EQ(Rows(types), "Points:1 Track:2 ");
}

TEST(FeatureChoosers, MarkerRowsStandForTheirSymbols)
{
    App();
    TComboRowValues features, lightning;
    QComboBox featureBox, lightningBox;
    lightning[20] = 3; // a stale entry goes with the refill
    ASSERT_TRUE(FillMarkerSymbolComboBox(&featureBox, &features, false));
    ASSERT_TRUE(FillMarkerSymbolComboBox(&lightningBox, &lightning, true));
    EXPECT_EQ(Rows(featureBox),
              "(none):0 Circle:1 Square:2 Diamond:3 Triangle:4 Plus:5 Cross:6 Star:7 Ship:8 ");
    // "Lightning" shows picture 0 but stands for value 9, as the lookups below expect, so a row's
    // value has to come from the map and not from its picture.
    EXPECT_EQ(Rows(lightningBox), "Lightning:0 Circle:1 Square:2 Diamond:3 Triangle:4 Plus:5 Cross:6 Star:7 ");

    // Both tables share this struct: lookups go from row to value, finds from value to row, with
    // -1 as the expected answer when there is no match.
    struct Case {
        const TComboRowValues* map;
        int row, value; // LookupComboValue(map, row) == value
    };
    const TComboRowValues empty;
    const Case lookups[] = {
        {&features, 0, 0}, {&features, 8, 8},  {&features, 9, -1}, {&lightning, 0, 9},
        {&lightning, 7, 7}, {&lightning, 8, -1}, {&lightning, 20, -1}, {&empty, 0, -1},
        {nullptr, 0, -1},
    };
    for (const Case& c : lookups)
        EXPECT_EQ(LookupComboValue(c.map, c.row), c.value) << c.row;
    // Value 0 belongs to "(none)", which the lightning box lacks, so searching its map for 0 gives
    // -1. Likewise 9 is missing from the feature map.
    const Case finds[] = {
        {&features, 0, 0}, {&features, 8, 8}, {&features, -1, 9}, {&lightning, 0, 9},
        {&lightning, 1, 1}, {&lightning, -1, 0}, {&empty, -1, 0}, {nullptr, -1, 0},
    };
    for (const Case& c : finds)
        EXPECT_EQ(FindComboRow(c.map, c.value), c.row) << c.value;
    EXPECT_FALSE(FillMarkerSymbolComboBox(nullptr, &features, false));
    // The map is optional, while a null box makes the fill fail.
    EXPECT_TRUE(FillMarkerSymbolComboBox(&featureBox, nullptr, false));
}

} // namespace

}  // namespace feature_choosers_test
}  // namespace
