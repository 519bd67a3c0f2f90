// Macro sets: the stored form, the tree's editing operations and the folders.
#include "automation/gui/AutoProcessingMacro.h"
#include "automation/gui/MacroSetFile.h"
#include "automation/gui/MacroSetTree.h"
#include "common/TestUtil.h"
#include "platform/base/Archive.h"
#include "platform/base/Registry.h"
#include "platform/base/Stream.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

namespace {

// A set with every kind of item, each setting away from its default.
CMacroSetNodes MakeSet()
{
    // The resulting order is relied on by index in the tests: item 0 is the folder "Polar",
    // holding a macro at 0 and an empty folder at 1, and item 1 is an RGB product at the top
    // level. Adding an item anywhere but at the end breaks those lookups.
    CMacroSetNodes nodes;
    auto group = std::make_unique<CAutoProcessingGroup>(nullptr);
    group->SetName("Polar");
    group->SetEnabled(true);
    // The parent is handed over as a raw address. It stays valid when the group is later moved
    // into the list, because moving a unique_ptr leaves the object where it is.
    auto macro = std::make_unique<CAutoProcessingMacro>(group.get());
    macro->SetName("NOAA 19 pass");
    macro->SetNameFromFile(false);
    macro->SetPath("/data/passes/noaa19.qmg");
    macro->SetFileTime(1709647650);
    macro->SetOperationOn(EMacroOperation::ExportImage, true);
    macro->SetOperationOn(EMacroOperation::Animate, true);
    macro->m_enhancement = "Thermal IR";
    macro->m_series = "Storms";
    macro->m_blueMarble.m_mask.Slice = 42;
    macro->m_blueMarble.m_mask.NightDataSet = "Night lights";
    // Three different bytes, so a colour stored with its parts swapped or cut short would not
    // compare equal after loading.
    macro->m_dem.m_mask.LandColour2 = 0x123456;
    macro->m_imageExport.m_layout.m_title = true;
    macro->m_imageExport.m_layout.m_legendsFrequency = 5;
    macro->m_imageExportArchive.m_enabled = true;
    macro->m_imageExportArchive.m_path = "/archive/images";
    macro->m_dataExport.m_plane = 2;
    macro->m_dataExportArchive.m_limit = 7;
    macro->m_print.m_layout.m_information = true;
    macro->m_copyPath = "/copies/x.qmg";
    macro->m_archive.m_path = "/archive/docs";
    macro->m_reprojection.m_mapOptionName = "Europe";
    macro->m_productPath = "/products/p.qmg";
    macro->m_palette.m_palettePreset = "Rainbow";
    macro->m_palette.m_overrideFormula = 1;
    macro->m_animationPath = "/anim/a.qam";
    macro->m_animation.subSample = 3;
    macro->m_animation.maximum = 48;
    macro->m_filter.m_strength = 7;
    group->Children.push_back(std::move(macro));
    auto inner = std::make_unique<CAutoProcessingGroup>(group.get());
    // A folder without children has to be stored and read back as a folder too, with a child count
    // of zero.
    inner->SetName("Empty folder");
    group->Children.push_back(std::move(inner));
    nodes.push_back(std::move(group));
    auto rgb = std::make_unique<CAutoProcessingRGBProduct>(nullptr);
    rgb->SetName("Day natural colours");
    // Two different times check the count and the order of the stored list together.
    rgb->m_sourceTimes = {1709647650, 1709651250};
    rgb->m_composer.m_recipeName = "Natural";
    rgb->m_composer.m_sourcePaths[1] = "/in/b.qmg";
    rgb->m_composer.m_respectTimeOfDay = 0;
    rgb->m_composer.m_buildFileName = 0;
    rgb->m_composer.m_useDefaultFolder = 0;
    rgb->m_composer.m_outputPath = "/products/day.qim";
    rgb->m_composer.m_outputFolder = "/products/rgb";
    rgb->m_archive.m_enabled = true;
    rgb->m_archive.m_limit = 9;
    rgb->m_archive.LegacyMode = true;
    nodes.push_back(std::move(rgb));
    return nodes;
}

std::vector<uint8_t> Bytes(const CMacroSetNodes& nodes)
{
    // Stores the nodes in memory, without a file. The stream is declared first so that it outlives
    // the archive writing to it, and the archive is closed before the data is taken, so the result
    // is the finished set.
    plat::MemoryStream stream;
    plat::Archive ar(stream, plat::Archive::store);
    WriteMacroSet(ar, nodes);
    ar.Close();
    return stream.data();
}

void Read(const std::vector<uint8_t>& bytes, CMacroSetNodes& nodes)
{
    // An exception from ReadMacroSet passes straight through to the caller. The nodes come in by
    // reference, so a test can look at what a failed read left in them.
    plat::MemoryStream stream(bytes);
    plat::Archive ar(stream, plat::Archive::load);
    ReadMacroSet(ar, nodes);
}

} // namespace

TEST(MacroSetFile, RoundTripKeepsEveryItemAndSetting)
{
    const std::string path = testutil::MakeTempDir("ams") + "/Station.ams";
    // The check runs in three steps: save and load through a file, compare setting by setting,
    // then store the loaded tree again and compare bytes. The last step also catches a setting
    // that MakeSet changes but that has no comparison of its own here.
    const CMacroSetNodes original = MakeSet();
    std::string error;
    ASSERT_TRUE(SaveMacroSet(path, original, &error)) << error;
    // ZELK_WRITE_SEEDS=<folder> keeps the stored set as a seed of the fuzz target.
    if (const char* seeds = std::getenv("ZELK_WRITE_SEEDS"))
        testutil::WriteFileBytes(std::string(seeds) + "/every_item_kind.ams", testutil::ReadFileBytes(path));
    CMacroSetNodes loaded;
    ASSERT_TRUE(LoadMacroSet(path, loaded, &error)) << error;

    ASSERT_EQ(loaded.size(), 2u);
    // The cast doubles as the check that the item came back as its own class. The assertion after
    // it ends the test before a null pointer is used.
    auto* group = dynamic_cast<CAutoProcessingGroup*>(loaded[0].get());
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->GetName(), "Polar");
    EXPECT_TRUE(group->IsEnabled());
    ASSERT_EQ(group->Children.size(), 2u);
    EXPECT_EQ(group->Children[1]->GetType(), CAutoProcessingNode::kGroup);
    // The parent has to be the newly loaded folder. An address carried over from the saved tree
    // would point into the wrong tree.
    EXPECT_EQ(group->Children[1]->GetParent(), group);
    auto* m = dynamic_cast<CAutoProcessingMacro*>(group->Children[0].get());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->GetParent(), group);
    EXPECT_EQ(m->GetName(), "NOAA 19 pass");
    EXPECT_FALSE(m->IsNameFromFile());
    EXPECT_EQ(m->GetPath(), "/data/passes/noaa19.qmg");
    EXPECT_EQ(m->GetFileTime(), 1709647650);
    EXPECT_TRUE(m->IsOperationOn(EMacroOperation::ExportImage));
    EXPECT_TRUE(m->IsOperationOn(EMacroOperation::Animate));
    // Print was left off in MakeSet, so a load that simply switched operations on would fail here
    // although the two checks above pass.
    EXPECT_FALSE(m->IsOperationOn(EMacroOperation::Print));
    EXPECT_EQ(m->m_enhancement, "Thermal IR");
    EXPECT_EQ(m->m_series, "Storms");
    EXPECT_EQ(m->m_blueMarble.m_mask.Slice, 42);
    EXPECT_EQ(m->m_blueMarble.m_mask.NightDataSet, "Night lights");
    EXPECT_EQ(m->m_dem.m_mask.LandColour2, 0x123456u);
    EXPECT_TRUE(m->m_imageExport.m_layout.m_title);
    EXPECT_EQ(m->m_imageExport.m_layout.m_legendsFrequency, 5);
    EXPECT_TRUE(m->m_imageExportArchive.m_enabled);
    EXPECT_EQ(m->m_imageExportArchive.m_path, "/archive/images");
    EXPECT_EQ(m->m_dataExport.m_plane, 2);
    EXPECT_EQ(m->m_dataExportArchive.m_limit, 7);
    EXPECT_TRUE(m->m_print.m_layout.m_information);
    EXPECT_EQ(m->m_copyPath, "/copies/x.qmg");
    EXPECT_EQ(m->m_archive.m_path, "/archive/docs");
    EXPECT_EQ(m->m_reprojection.m_mapOptionName, "Europe");
    EXPECT_EQ(m->m_productPath, "/products/p.qmg");
    EXPECT_EQ(m->m_palette.m_palettePreset, "Rainbow");
    EXPECT_EQ(m->m_palette.m_overrideFormula, 1u);
    EXPECT_EQ(m->m_animationPath, "/anim/a.qam");
    EXPECT_EQ(m->m_animation.subSample, 3);
    EXPECT_EQ(m->m_animation.maximum, 48);
    EXPECT_EQ(m->m_filter.m_strength, 7);
    auto* rgb = dynamic_cast<CAutoProcessingRGBProduct*>(loaded[1].get());
    ASSERT_NE(rgb, nullptr);
    EXPECT_EQ(rgb->GetName(), "Day natural colours");
    EXPECT_EQ(rgb->m_sourceTimes, (std::vector<int64_t>{1709647650, 1709651250}));
    EXPECT_EQ(rgb->m_composer.m_recipeName, "Natural");
    EXPECT_EQ(rgb->m_composer.m_sourcePaths[1], "/in/b.qmg");
    EXPECT_EQ(rgb->m_composer.m_respectTimeOfDay, 0);
    EXPECT_EQ(rgb->m_composer.m_buildFileName, 0);
    EXPECT_EQ(rgb->m_composer.m_useDefaultFolder, 0);
    EXPECT_EQ(rgb->m_composer.m_outputPath, "/products/day.qim");
    EXPECT_EQ(rgb->m_composer.m_outputFolder, "/products/rgb");
    EXPECT_TRUE(rgb->m_archive.m_enabled);
    EXPECT_EQ(rgb->m_archive.m_limit, 9);
    EXPECT_TRUE(rgb->m_archive.LegacyMode);

    // Written again, the set is the same bytes; the settings passed through
    // the registry left nothing in the user's hive.
    EXPECT_EQ(Bytes(loaded), testutil::ReadFileBytes(path));
    // The open is expected to fail, so there is no handle to close afterwards.
    plat::HKEY key = nullptr;
    EXPECT_EQ(plat::RegOpenKey(plat::HKEY_CURRENT_USER, "Software\\Brellin\\Zelk\\Macro set transfer", &key),
              plat::ERROR_FILE_NOT_FOUND);
}

// A set stored before RGB products kept their time-of-day and output
// choices reads with the defaults for them.
TEST(MacroSetFile, OlderSetsReadWithDefaultProductChoices)
{
    // The older form comes from a stored file, since Bytes writes the form that includes the
    // product choices. Item 1 of that file is the RGB product, as it is in MakeSet.
    CMacroSetNodes nodes;
    Read(testutil::ReadFileBytes(testutil::SourceDir() + "/tests/fuzz/seeds/macro_set/macro_and_rgb_product.ams"),
         nodes);
    ASSERT_EQ(nodes.size(), 2u);
    auto* rgb = dynamic_cast<CAutoProcessingRGBProduct*>(nodes[1].get());
    ASSERT_NE(rgb, nullptr);
    EXPECT_EQ(rgb->m_composer.m_recipeName, "Natural");
    // Comparing with a newly made settings object, not with fixed numbers, keeps the test right
    // when a default changes.
    const CRGBChefDlgSettings defaults;
    EXPECT_EQ(rgb->m_composer.m_respectTimeOfDay, defaults.m_respectTimeOfDay);
    EXPECT_EQ(rgb->m_composer.m_buildFileName, defaults.m_buildFileName);
    EXPECT_EQ(rgb->m_composer.m_useDefaultFolder, defaults.m_useDefaultFolder);
    EXPECT_EQ(rgb->m_composer.m_outputPath, "");
}

TEST(MacroSetFile, DamagedSetsAreRefusedAndLeaveTheTreeAlone)
{
    // Each damaged case starts from one good set and spoils one thing, so a refusal can be put
    // down to that change.
    const std::vector<uint8_t> good = Bytes(MakeSet());
    // Overwrites bytes in place and keeps the length. The offset plus the replacement must lie
    // inside the good set, because the copy does not extend the vector.
    auto patched = [&](size_t offset, std::vector<uint8_t> with) {
        auto b = good;
        std::copy(with.begin(), with.end(), b.begin() + static_cast<std::ptrdiff_t>(offset));
        return b;
    };
    // The offsets follow the stored layout: magic at 0, version at 4, item count at 8 and the
    // first item's type at 12. The count bytes ff ff ff 7f, lowest first, are 2147483647. Type 6
    // is one above the RGB product's 5.
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"empty", {}},
        {"wrong magic", patched(0, {'X'})},
        {"unknown version", patched(4, {9})},
        {"item count beyond the limit", patched(8, {0xff, 0xff, 0xff, 0x7f})},
        {"unknown item type", patched(12, {6})},
        {"half a set",
         std::vector<uint8_t>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2))},
        {"last byte missing", std::vector<uint8_t>(good.begin(), good.end() - 1)},
    };
    for (const auto& c : cases) {
        CMacroSetNodes nodes;
        // One folder is already in the tree before each read. A reader that cleared the list first
        // would leave 0 items after the exception, and one that added items as it went could leave
        // 2. With the last byte missing, the first item has already been read when the failure
        // comes, so that case tests the second danger.
        nodes.push_back(std::make_unique<CAutoProcessingGroup>(nullptr));
        EXPECT_THROW(Read(c.bytes, nodes), plat::ArchiveException) << c.what;
        ASSERT_EQ(nodes.size(), 1u) << c.what;
    }
}

TEST(MacroSetNodes, CopiesKeepTheirClassAndDeepTrees)
{
    const CMacroSetNodes set = MakeSet();
    // The unchecked cast holds because MakeSet puts the folder first.
    const auto* group = static_cast<const CAutoProcessingGroup*>(set[0].get());
    // The types are written as numbers, not taken from the enum, so a renumbering of the enum
    // shows up here.
    const struct {
        const CAutoProcessingNode* node;
        int type;
    } cases[] = {{group, 2}, {group->Children[0].get(), 4}, {set[1].get(), 5}};
    for (const auto& c : cases) {
        // The clone is asked for through the base class pointer, and must still come out as the
        // class of the original item, with its name.
        auto copy = CloneAutoProcessingNode(c.node, nullptr);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->GetType(), c.type);
        EXPECT_EQ(copy->GetName(), c.node->GetName());
    }
    // Copying a folder has to copy its children as well and point them at the new folder. Children
    // still naming the old folder as parent would be left with a dangling pointer once it is
    // destroyed.
    const CAutoProcessingGroup copy(*group);
    ASSERT_EQ(copy.Children.size(), 2u);
    EXPECT_EQ(copy.Children[0]->GetParent(), &copy);
    EXPECT_NE(copy.Children[0].get(), group->Children[0].get());
    // The filter strength belongs to the macro class, so finding 7 here shows that the child was
    // copied whole and not cut down to its base.
    EXPECT_EQ(static_cast<const CAutoProcessingMacro&>(*copy.Children[0]).m_filter.m_strength, 7);
    const CAutoProcessingMacro macroCopy(static_cast<const CAutoProcessingMacro&>(*group->Children[0]));
    EXPECT_EQ(macroCopy.GetType(), CAutoProcessingNode::kMacro);
    EXPECT_EQ(macroCopy.m_reprojection.m_mapOptionName, "Europe");
}

TEST(MacroSetFolders, PathsAndCreation)
{
    const std::string base = testutil::MakeTempDir("folders");
    bool ok = true;
    // Asked not to create it, the function reports a missing folder twice: by an empty path and by
    // setting the flag to false.
    EXPECT_EQ(GetMacroSetFolder(base, false, &ok), "");
    EXPECT_FALSE(ok);
    const std::string folder = GetMacroSetFolder(base, true, &ok);
    EXPECT_TRUE(ok);
    // The path ends with a slash, so a file name can be appended directly, as the two file path
    // checks below do with "Station".
    EXPECT_EQ(folder, base + "/Auto processing macro sets/");
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_EQ(GetMacroSetFilePath("Station", base, true, false), folder + "Station.ams");
    EXPECT_EQ(GetMacroSetFilePath("Station", base, false, false), folder + "Station");

    // The default folder lies in the user's data folder, made with its parents.
    const std::string byDefault = GetMacroSetFolder("", true, &ok);
    EXPECT_TRUE(ok);
    // The expected path is built from XDG_DATA_HOME, which therefore has to be set where the tests
    // run.
    EXPECT_EQ(byDefault,
              std::string(std::getenv("XDG_DATA_HOME")) + "/Brellin/Zelk/Auto processing macro sets/");

    // The last part of the given path is replaced: base/beside/program leads to base/beside/Zelk
    // and the macro set folder in it. Where no such folder exists the answer is empty.
    std::filesystem::create_directories(base + "/beside/Zelk/Auto processing macro sets");
    EXPECT_EQ(GetMacroSetFolderBeside(base + "/beside/program"),
              base + "/beside/Zelk/Auto processing macro sets/");
    EXPECT_EQ(GetMacroSetFolderBeside(base + "/nowhere/program"), "");
}

// A setting removed between the listing of a key's values and their reading
// is left out: the stored tree still loads, with every other value.
TEST(MacroSetFile, AValueThatVanishesWhileWritingIsLeftOut)
{
    plat::HKEY key = nullptr;
    const std::string path = "Software\\Brellin\\Zelk\\Vanishing value test";
    ASSERT_EQ(plat::RegCreateKey(plat::HKEY_CURRENT_USER, path, &key, nullptr), plat::ERROR_SUCCESS);
    const uint32_t four = 4;
    for (const char* name : {"First", "Gone", "Last"})
        ASSERT_EQ(plat::RegSetValue(key, name, plat::REG_DWORD, &four, 4), plat::ERROR_SUCCESS);

    plat::MemoryStream stream;
    {
        plat::Archive ar(stream, plat::Archive::store);
        // The writer reads each value through this callback. Deleting "Gone" just before the query
        // makes the query fail at the very moment a removal by another program would, after the
        // name has been listed.
        WriteMacroSetKeyTree(ar, key, [](plat::HKEY k, const std::string& name, uint32_t* type,
                                         std::vector<uint8_t>* data) {
            if (name == "Gone")
                plat::RegDeleteValue(k, name);
            return plat::RegQueryValue(k, name, type, data);
        });
        ar.Close();
    }
    plat::RegCloseKey(key);
    plat::RegDeleteKey(plat::HKEY_CURRENT_USER, path);

    // The tree is read into a key of another name, so the values found there can have come from
    // the stream alone.
    const std::string copyPath = path + " copy";
    ASSERT_EQ(plat::RegCreateKey(plat::HKEY_CURRENT_USER, copyPath, &key, nullptr), plat::ERROR_SUCCESS);
    plat::MemoryStream in(stream.data());
    plat::Archive ar(in, plat::Archive::load);
    EXPECT_NO_THROW(ReadMacroSetKeyTree(ar, key));
    std::vector<std::string> names;
    std::string name;
    // The enumeration ends at the first index that gives no value. "Last" was stored after the
    // vanished value, so finding it shows that the reader did not lose its place.
    for (uint32_t i = 0; plat::RegEnumValue(key, i, &name) == plat::ERROR_SUCCESS; ++i)
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"First", "Last"}));
    plat::RegCloseKey(key);
    plat::RegDeleteKey(plat::HKEY_CURRENT_USER, copyPath);
}

namespace {

// Folders nested depth deep, the innermost holding a macro.
CMacroSetNodes Chain(int depth, std::vector<CAutoProcessingGroup*>* levels = nullptr)
{
    // The depth counts folders and leaves out the macro: Chain(1) is one folder with a macro in
    // it, and Chain(3) adds two folders below the first. The loop avoids recursion, so very deep
    // chains can be built. The optional list receives the folders from the outermost to the
    // innermost without owning them.
    CMacroSetNodes nodes;
    nodes.push_back(std::make_unique<CAutoProcessingGroup>(nullptr));
    auto* inner = static_cast<CAutoProcessingGroup*>(nodes[0].get());
    for (int d = 1; d < depth; ++d) {
        if (levels)
            levels->push_back(inner);
        inner->Children.push_back(std::make_unique<CAutoProcessingGroup>(inner));
        inner = static_cast<CAutoProcessingGroup*>(inner->Children.back().get());
    }
    if (levels)
        levels->push_back(inner);
    inner->Children.push_back(std::make_unique<CAutoProcessingMacro>(inner));
    return nodes;
}

} // namespace

// One limit for the save and the load: a set as deep as the load takes is
// saved and loaded; a deeper one is refused by the save with the reason,
// leaving the file as it was, even one far too deep to write recursively.
TEST(MacroSetFile, FoldersNestedDeeperThanTheLoadTakesAreNotSaved)
{
    const std::string folder = testutil::MakeTempDir("deep");
    const std::string path = folder + "/deep.ams";
    std::string error;
    ASSERT_TRUE(SaveMacroSet(path, Chain(kMacroSetMaxFolderDepth), &error)) << error;
    CMacroSetNodes loaded;
    ASSERT_TRUE(LoadMacroSet(path, loaded, &error)) << error;
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(MacroSetFolderDepth(*loaded[0]), kMacroSetMaxFolderDepth);
    const std::vector<uint8_t> saved = testutil::ReadFileBytes(path);

    // 33 is the first depth beyond the limit of 32; the larger ones show that the refusal comes
    // before the depth can exhaust the stack.
    for (int depth : {kMacroSetMaxFolderDepth + 1, 1000, 100000}) {
        std::vector<CAutoProcessingGroup*> levels;
        CMacroSetNodes deep = Chain(depth, &levels);
        EXPECT_EQ(MacroSetFolderDepth(*deep[0]), depth);
        // Emptied so that the text compared below has to come from this save and not from the
        // previous round.
        error.clear();
        EXPECT_FALSE(SaveMacroSet(path, deep, &error)) << depth;
        EXPECT_EQ(error, "folders are nested more than 32 deep") << depth;
        EXPECT_EQ(testutil::ReadFileBytes(path), saved) << depth;
        // Writing to an archive directly, without the save's own check in front, has to be refused
        // as well.
        EXPECT_THROW(Bytes(deep), plat::ArchiveException) << depth;
        // Taken apart from the bottom: the nodes' own destruction recurses.
        for (auto it = levels.rbegin(); it != levels.rend(); ++it)
            (*it)->Children.clear();
    }

    // The load refuses one level more. A folder holding one folder is the same
    // bytes at every level (the items here carry no names), so a chain one
    // deeper than the save writes is made from the stored forms of short ones.
    const auto chainBytes = [](int depth) {
        // Chain(2) is the header, one folder level and then the same body as Chain(1), so the
        // difference in size is the length of one level. For depth 3 the result is the header,
        // that level twice, and the body of Chain(1).
        const std::vector<uint8_t> one = Bytes(Chain(1)), two = Bytes(Chain(2));
        const size_t header = 12;
        const std::vector<uint8_t> level(two.begin() + header,
                                         two.begin() + header + (two.size() - one.size()));
        std::vector<uint8_t> out(one.begin(), one.begin() + header);
        for (int d = 1; d < depth; ++d)
            out.insert(out.end(), level.begin(), level.end());
        out.insert(out.end(), one.begin() + header, one.end());
        return out;
    };
    // At the permitted depth the assembled bytes must equal what the writer produces. Without
    // this, the exception below might come from badly assembled bytes and not from the extra
    // level.
    ASSERT_EQ(chainBytes(kMacroSetMaxFolderDepth), Bytes(Chain(kMacroSetMaxFolderDepth)));
    CMacroSetNodes read;
    EXPECT_THROW(Read(chainBytes(kMacroSetMaxFolderDepth + 1), read), plat::ArchiveException);
}
