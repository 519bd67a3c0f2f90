/*
 * Exercises saving an RGB product to disk and keeping the RGB chef's settings in the registry. The
 * save tests share a fixture that fills one input structure; each test sets a path, saves, then
 * inspects the returned path, the folder listing and the document read back. Later steps in a test
 * build on files and input left by earlier ones, so their order matters. The settings test writes
 * and rereads a registry key, then checks assignment between settings objects and the building of
 * output names.
 */
#include "processing/RGBProduct.h"

#include "common/TestUtil.h"
#include "core/Registry.h"
#include "documents/ImageDefinition.h"
#include "documents/ImageEnhancement.h"
#include "documents/TiledImage.h"
#include "documents/TiledTestUtil.h"
#include "platform/base/FileSystem.h"
#include "platform/base/PictureProgress.h"
#include "platform/base/Registry.h"
#include "processing/RGBChefSettings.h"
#include "processing/RGBRecipe.h"
#include "processing/ReprojectionDefinition.h"

#include <dirent.h>
#include <gtest/gtest.h>

namespace {

// Lists a folder without names that start with a dot, so "." and ".." never count. The names are
// sorted because readdir promises no order, which lets callers compare against a fixed list. A
// folder that cannot be opened gives an empty list, just like an empty one.
std::vector<std::string> FilesIn(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* e = readdir(dir))
            if (e->d_name[0] != '.')
                names.push_back(e->d_name);
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Cancels once the progress passed a fraction.
class CancelAfter : public plat::IProgressNotification {
public:
    explicit CancelAfter(double at) : m_at(at) {}
    // The cancel state latches: once a fraction reaches the limit, a later, smaller fraction does
    // not clear it.
    void OnProgress(double fraction) override { m_cancel = m_cancel || fraction >= m_at; }
    bool IsCancelled() override { return m_cancel; }

private:
    double m_at;
    bool m_cancel = false;
};

// The input structure holds pointers to the other members rather than its own objects, so a test
// can alter one field between saves and leave the rest as set up.
class RGBProductSave : public testing::Test {
protected:
    void SetUp() override
    {
        InstallRGBRecipes();
        folder = testutil::MakeTempDir("rgbsave");
        // A fatal assertion in SetUp makes GoogleTest skip the test body, so no test runs on
        // images that failed to build.
        ASSERT_TRUE(view.Create(70, 50, 32));
        ASSERT_TRUE(data.Create(70, 50, 32));
        ASSERT_TRUE(tiledtest::FillPattern(view));
        ASSERT_TRUE(tiledtest::FillPattern(data));
        mapOption.Navigation.m_projectionCode = 6;
        mapOption.Navigation.m_originLatitude = 60;
        // The map size equals the 70 by 50 pixels of both images.
        mapOption.Navigation.m_width = 70;
        mapOption.Navigation.m_height = 50;
        recipe.Planes[0].Description = "IR 3.9 minus IR 10.8";
        recipe.Planes[2].Formula.SetText("result=calib(4)");
        recipe.InterpretationGuideURL = "https://example.org/fog";
        in.viewImage = &view;
        in.dataImage = &data;
        in.enhancement = &enhancement;
        // Any non-empty content will do here; it makes the save write the .nmf side file, and
        // clearing it later makes that file go.
        in.overlayMetafile = {1, 2, 3, 4};
        in.recipe = &recipe;
        in.recipeName = "Night fog";
        in.time = 1700000300;
        in.timeSpan = 600;
        in.mapOption = &mapOption;
        in.mapOptionName = "Europe";
    }

    std::string folder;
    CTiledImage view{testutil::MakeTempDir("rgbv")}, data{testutil::MakeTempDir("rgbd")};
    TImageEnhancement enhancement;
    CReprojectionDefinition mapOption;
    TRGBRecipe recipe;
    TRGBProductSave in;
};

TEST_F(RGBProductSave, ReopensWithRecipeNavigationAndPicture)
{
    // The "sub" folder does not exist yet, so this also covers the save creating the target
    // folder.
    in.path = folder + "/sub/" + BuildRGBProductFileName(in.recipeName, in.mapOptionName);
    std::string error, saved;
    ASSERT_TRUE(SaveRGBProduct(in, &error, nullptr, &saved)) << error;
    EXPECT_EQ(saved, folder + "/sub/Night fog Europe.qim");
    EXPECT_EQ(
        FilesIn(folder + "/sub"),
        (std::vector<std::string>{"Night fog Europe.enh", "Night fog Europe.itd", "Night fog Europe.iti",
                                  "Night fog Europe.nmf", "Night fog Europe.qim"}));
    CImageDefinition back;
    ASSERT_TRUE(back.ReadFromFile(saved, true, &error)) << error;
    EXPECT_EQ(back.Satellite, 67);
    EXPECT_EQ(back.GetSatelliteName(), "Night fog");
    EXPECT_EQ(back.ImageType, 5);
    EXPECT_EQ(back.DataFormat, 22);
    EXPECT_EQ(back.AcquisitionTime, 1700000300);
    EXPECT_EQ(back.MapOptionName, "Europe");
    EXPECT_EQ(back.Characteristics.BitsPerPixel, 32);
    EXPECT_EQ(back.Characteristics.Navigated, 1);
    ASSERT_EQ(back.Characteristics.GetPlaneCount(), 3);
    EXPECT_EQ(back.Characteristics.GetPlane(0)->Description, "IR 3.9 minus IR 10.8");
    EXPECT_EQ(back.Characteristics.GetPlane(0)->BandType, 9);
    ASSERT_TRUE(back.Navigation);
    double lat = 0, lon = 0, wantLat = 0, wantLon = 0;
    // The same pixel is converted through the navigation read back and the one that was saved, so
    // equal coordinates show that the projection survived the round trip.
    ASSERT_TRUE(back.Navigation->ImageToLatLon(10, 20, &lat, &lon));
    ASSERT_TRUE(mapOption.Navigation.ImageToLatLon(10, 20, &wantLat, &wantLon));
    EXPECT_DOUBLE_EQ(lat, wantLat);
    EXPECT_DOUBLE_EQ(lon, wantLon);
    // The cast gives null if the document came back with another recipe type, hence the assertion
    // before the fields are used.
    const auto* r = dynamic_cast<const TRGBRecipe*>(back.RGBRecipe.get());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Planes[2].Formula.GetText(), "result=calib(4)");
    EXPECT_EQ(r->InterpretationGuideURL, "https://example.org/fog");
    CTiledImage reread(testutil::MakeTempDir("rgbr"));
    // The document stores the data image's name without its folder, so the folder is put in front
    // before loading.
    ASSERT_TRUE(reread.LoadFromFile(folder + "/sub/" + back.DataImageFile));
    EXPECT_TRUE(tiledtest::SameImage(reread, data));

    // Saved again over itself, the view state of the old document stays.
    back.Magnification = 0.25f;
    back.ScrollX = 31;
    back.ScrollY = 17;
    back.SeriesName = "Storms";
    back.CursorX = 12;
    back.CursorY = 34;
    back.CentreOnStation = 1;
    ASSERT_TRUE(back.WriteToFile(saved, true, &error)) << error;
    // This path already ends in .qim, so the save overwrites the same document instead of making a
    // second one.
    in.path = saved;
    ASSERT_TRUE(SaveRGBProduct(in, &error)) << error;
    CImageDefinition again;
    ASSERT_TRUE(again.ReadFromFile(saved, true, &error)) << error;
    // Exact comparison is fine because 0.25 has an exact binary form.
    EXPECT_EQ(again.Magnification, 0.25f);
    EXPECT_EQ(again.ScrollX, 31);
    EXPECT_EQ(again.ScrollY, 17);
    EXPECT_EQ(again.SeriesName, "Storms");
    EXPECT_EQ(again.CursorX, 12);
    EXPECT_EQ(again.CursorY, 34);
    EXPECT_EQ(again.CentreOnStation, 1);

    // Saved again without overlays or enhancement: the old side files go with the old document.
    in.overlayMetafile.clear();
    in.enhancement = nullptr;
    ASSERT_TRUE(SaveRGBProduct(in, &error)) << error;
    EXPECT_EQ(FilesIn(folder + "/sub"), (std::vector<std::string>{"Night fog Europe.itd", "Night fog Europe.iti",
                                                                  "Night fog Europe.qim"}));
}

TEST_F(RGBProductSave, NamesAndFailuresLeaveNothingBehind)
{
    std::string error, saved;
    // The extension is recognised regardless of case, so the name is kept as given.
    in.path = folder + "/a/Fog.QIM";
    ASSERT_TRUE(SaveRGBProduct(in, &error, nullptr, &saved)) << error;
    EXPECT_EQ(saved, folder + "/a/Fog.QIM");
    // Only .qim counts as the extension: ".v2" stays part of the name, giving Fog.v2.qim and, for
    // the tiles, Fog.v2.itd.
    in.path = folder + "/b/Fog.v2";
    ASSERT_TRUE(SaveRGBProduct(in, &error, nullptr, &saved)) << error;
    EXPECT_EQ(saved, folder + "/b/Fog.v2.qim");
    EXPECT_TRUE(plat::FileExists(folder + "/b/Fog.v2.itd"));

    in.path.clear();
    EXPECT_FALSE(SaveRGBProduct(in, &error));
    EXPECT_EQ(error, "A name for the RGB product has not been specified.");

    // Cancelled after the data image: neither the document nor the tiles stay.
    CancelAfter cancel(0.34);
    in.progress = &cancel;
    in.path = folder + "/c/Fog";
    bool cancelled = false;
    EXPECT_FALSE(SaveRGBProduct(in, &error, &cancelled));
    EXPECT_TRUE(cancelled);
    // The text still held the missing-name message from the call before, so an empty string shows
    // that a cancelled save clears it and reports through the flag alone.
    EXPECT_EQ(error, "");
    EXPECT_EQ(FilesIn(folder + "/c"), std::vector<std::string>{});
    // The notifier stays cancelled, so leaving it in place would cancel the next save before it
    // could show its folder error.
    in.progress = nullptr;

    // A folder that cannot be made.
    testutil::WriteFileBytes(folder + "/file", {1});
    // "file" is a regular file, so no folder can be created beneath it.
    in.path = folder + "/file/x/Fog.qim";
    EXPECT_FALSE(SaveRGBProduct(in, &error));
    EXPECT_NE(error.find("could not be created"), std::string::npos) << error;
}

TEST(RGBChefSettings, RegistryKeepsThreeSourcesAndCopyRenewsTheWorkingObjects)
{
    const std::string key = "Software\\Brellin\\Zelk\\Sticky things\\RGB chef test";
    HKEY sources = nullptr;
    ASSERT_EQ(OpenRegistryKey(plat::HKEY_CURRENT_USER, key + "\\Source images", &sources, nullptr, true), 0);
    // Eight values are stored although the settings keep three, so that 3 to 7 are leftovers the
    // next write has to remove.
    for (int i = 0; i <= 7; ++i) {
        const std::string v = "/old/" + std::to_string(i);
        ASSERT_EQ(WriteRegistryString(&sources, std::to_string(i), &v), 0);
    }
    plat::RegCloseKey(sources);
    CRGBChefDlgSettings s;
    ASSERT_TRUE(s.ReadRegistry(plat::HKEY_CURRENT_USER, key));
    EXPECT_EQ(s.m_sourcePaths[0], "/old/0");
    EXPECT_EQ(s.m_sourcePaths[2], "/old/2");
    s.m_sourcePaths[1] = "/new/1";
    s.m_recipeName = "Airmass";
    s.m_autoAssign = 0;
    ASSERT_TRUE(s.WriteRegistry(plat::HKEY_CURRENT_USER, key));
    ASSERT_EQ(OpenRegistryKey(plat::HKEY_CURRENT_USER, key + "\\Source images", &sources, nullptr, false), 0);
    std::vector<std::string> names;
    std::string name;
    // Enumeration runs by index until a call returns non-zero, which marks the end of the values.
    for (uint32_t i = 0; EnumRegistryValue(&sources, i, &name) == 0; ++i)
        names.push_back(name);
    plat::RegCloseKey(sources);
    EXPECT_EQ(names, (std::vector<std::string>{"0", "1", "2"}));
    CRGBChefDlgSettings back;
    ASSERT_TRUE(back.ReadRegistry(plat::HKEY_CURRENT_USER, key));
    EXPECT_EQ(back.m_sourcePaths[1], "/new/1");
    EXPECT_EQ(back.m_recipeName, "Airmass");
    EXPECT_EQ(back.m_autoAssign, 0);

    back.m_recipe.Planes[0].Formula.SetText("result=1");
    back.m_mapOption.Navigation.m_width = 12;
    CRGBChefDlgSettings copy;
    copy.m_recipe.Planes[0].Formula.SetText("result=2");
    // Assignment copies plain settings such as the recipe name but resets the recipe and map
    // option to defaults. The formula becomes neither "result=1" from the source nor "result=2"
    // from the target, and the width is 1000 rather than 12.
    copy = back;
    EXPECT_EQ(copy.m_recipeName, "Airmass");
    EXPECT_EQ(copy.m_recipe.Planes[0].Formula.GetText(), CRGBRecipePlane::kDefaultFormula);
    EXPECT_EQ(copy.m_mapOption.Navigation.m_width, 1000);

    EXPECT_EQ(BuildRGBProductFileName("Airmass", "Europe"), "Airmass Europe.qim");
    EXPECT_EQ(BuildRGBProductFileName("Airmass", ""), "Airmass.qim");
    // Names are names, not paths.
    EXPECT_EQ(BuildRGBProductFileName("../Air/mass", "Eu\nrope"), ".._Air_mass Eu_rope.qim");
    // The automatic operation's output: built in the products folder or the own folder, or as given.
    EXPECT_EQ(back.GetOutputPath("/products"), "/products/Airmass.qim");
    back.m_mapOptionName = "Europe";
    back.m_useDefaultFolder = 0;
    back.m_outputFolder = "/mine";
    EXPECT_EQ(back.GetOutputPath("/products"), "/mine/Airmass Europe.qim");
    // With name building off, the output path is used as it stands; the folder, recipe and map
    // option names no longer play a part.
    back.m_buildFileName = 0;
    back.m_outputPath = "/exact/name.qim";
    EXPECT_EQ(back.GetOutputPath("/products"), "/exact/name.qim");
}

} // namespace
