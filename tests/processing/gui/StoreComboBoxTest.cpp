// The recipe and map option lists of the dialogs, filled from their folders
// into a real combo box through the platform's list adapter.
#include "common/TestUtil.h"
#include "platform/gui/ComboBoxList.h"
#include "processing/RGBRecipe.h"
#include "processing/ReprojectionDefinition.h"
#include "shell/ShellTestApp.h"

#include <QComboBox>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace storecombo {

namespace fs = std::filesystem;

// One option list under test. Both stores offer the same calls, so each row of kStores carries
// only what differs and the tests loop over the rows instead of repeating themselves.
struct Store {
    const char* name;
    const char* extension;
    // The folder the store lists for a base folder.
    std::function<fs::path(const std::string&)> folder;
    // After the list and the base folder, the flags are: keep the current selection, create a
    // missing folder, put "(new)" first. The result is false for a null list.
    std::function<bool(plat::IComboList*, const std::string&, bool, bool, bool)> fill;
};

const Store kStores[] = {
    {"recipes", ".rgb", [](const std::string& base) { return fs::path(base) / "RGB recipes"; },
     CRecipeStore::FillComboBox},
    {"map options", ".crd", [](const std::string& base) { return fs::path(base) / "Map options"; },
     CMapOptionStore::FillComboBox},
};

using Texts = std::vector<std::string>;

Texts Items(const QComboBox& box)
{
    Texts items;
    for (int i = 0; i < box.count(); ++i)
        items.push_back(box.itemText(i).toStdString());
    return items;
}

// "Airmass" and "airmass" are two files here; equal without case, they stay
// in the order they are met.
const Texts kListed{"Airmass", "airmass", "dust", "fog", "Natural colour"};

// Lays out a base folder whose listing must come out as kListed. The names are written out of
// order, so the sorting is put to the test too.
std::string FilledBase(const Store& store)
{
    const std::string base = testutil::MakeTempDir("storecombo");
    const fs::path folder = store.folder(base);
    // A directory bearing the store's extension must not be listed as an entry. Creating it also
    // creates the store's folder, which the files below need.
    fs::create_directories(folder / (std::string("folder") + store.extension));
    for (const char* name : {"fog", "Natural colour", "dust", "airmass", "Airmass"})
        testutil::WriteFileText((folder / (std::string(name) + store.extension)).string(), "x");
    // A file with another extension, which must be left out.
    testutil::WriteFileText((folder / "notes.txt").string(), "x");
    return base;
}

TEST(StoreComboBox, FillsSortedAndKeepsTheSelectionWhenAsked)
{
    shelltest::App();
    struct Case {
        const char* what;
        const char* selectedBefore; // nullptr: nothing selected
        bool keep, addNew;
        Texts expected;
        // Index into expected, or -1 for no selection.
        int selectedAfter;
    };
    // The extra first entry moves the others down by one: "dust" is 2 in kListed and 3 here.
    Texts withNew = kListed;
    withNew.insert(withNew.begin(), "(new)");
    const Case cases[] = {
        {"nothing kept", "fog", false, false, kListed, -1},
        {"selection kept", "fog", true, false, kListed, 3},
        {"kept only by exact text", "FOG", true, false, kListed, -1},
        {"kept selection gone", "gone", true, false, kListed, -1},
        {"kept without a selection", nullptr, true, false, kListed, -1},
        {"(new) first", "dust", false, true, withNew, -1},
        {"(new) first, selection kept", "dust", true, true, withNew, 3},
        {"(new) kept", "(new)", true, true, withNew, 0},
    };
    for (const Store& store : kStores) {
        const std::string base = FilledBase(store);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(store.name) + ": " + c.what);
            QComboBox box;
            // Each selectedBefore has to be among these, or findText gives -1 and the case tests
            // nothing. "FOG" and "fog" are both present because findText minds case by default.
            box.addItems({"stale", "(new)", "FOG", "fog", "gone", "dust"});
            // The explicit -1 matters: Qt has already made the first item current while filling
            // the empty box.
            box.setCurrentIndex(c.selectedBefore ? box.findText(c.selectedBefore) : -1);
            plat::ComboBoxList list(&box);
            ASSERT_TRUE(store.fill(&list, base, c.keep, false, c.addNew));
            EXPECT_EQ(Items(box), c.expected);
            EXPECT_EQ(box.currentIndex(), c.selectedAfter);
        }
    }
}

TEST(StoreComboBox, MissingFolderIsCreatedOnlyWhenAsked)
{
    shelltest::App();
    for (const Store& store : kStores) {
        for (const bool create : {false, true}) {
            for (const bool addNew : {false, true}) {
                SCOPED_TRACE(std::string(store.name) + (create ? ", created" : ", not created") +
                             (addNew ? ", (new)" : ""));
                const std::string base = testutil::MakeTempDir("storecombo");
                QComboBox box;
                // Being the first item, "stale" becomes current by itself. The fill is asked to
                // keep it, yet must end with no selection because the text is gone.
                box.addItem("stale");
                plat::ComboBoxList list(&box);
                ASSERT_TRUE(store.fill(&list, base, true, create, addNew));
                EXPECT_EQ(Items(box), addNew ? Texts{"(new)"} : Texts{});
                EXPECT_EQ(box.currentIndex(), -1);
                EXPECT_EQ(fs::is_directory(store.folder(base)), create);
            }
        }
        EXPECT_FALSE(store.fill(nullptr, testutil::MakeTempDir("storecombo"), true, true, true));
    }
}

TEST(StoreComboBox, SortedInsertionKeepsItsStartAndTheSelection)
{
    shelltest::App();
    QComboBox box;
    box.addItems({"(new)", "b", "B", "c"});
    // "c" is selected by position, and three of the insertions below land before it, so its index
    // must move from 3 to 6 for the text to stay current.
    box.setCurrentIndex(3);
    plat::ComboBoxList list(&box);
    // From index 1, "b" and "B" count as equal and are passed, and "c" is greater, which gives 3.
    EXPECT_EQ(CRecipeStore::InsertSorted(&list, "b", 1), 3);    // after the equal ones met before
    EXPECT_EQ(CMapOptionStore::InsertSorted(&list, "A", 1), 1); // never before "(new)"
    EXPECT_EQ(CRecipeStore::InsertSorted(&list, "(", 0), 0);
    EXPECT_EQ(CMapOptionStore::InsertSorted(&list, "z", 9), 7); // a start past the end appends
    EXPECT_EQ(Items(box), (Texts{"(", "(new)", "A", "b", "B", "b", "c", "z"}));
    EXPECT_EQ(box.currentText(), "c");
    EXPECT_EQ(CRecipeStore::InsertSorted(nullptr, "x", 0), -1);

    // Into an empty box nothing gets selected by the insertion.
    QComboBox empty;
    plat::ComboBoxList emptyList(&empty);
    EXPECT_EQ(CMapOptionStore::InsertSorted(&emptyList, "only", 0), 0);
    // A plain QComboBox would make the first item inserted current, giving 0 here.
    EXPECT_EQ(empty.currentIndex(), -1);
}

} // namespace storecombo
