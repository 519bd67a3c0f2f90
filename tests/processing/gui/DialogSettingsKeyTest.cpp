// The remembered choices of the processing dialogs, read from a key that
// cannot be opened: the read fails and every value stays as it was, also
// those a reset would have put back to their defaults.
#include "processing/RGBChefSettings.h"
#include "processing/gui/BlueMarbleMaskingDlg.h"
#include "processing/gui/DEMMaskingDlg.h"
#include "processing/gui/EnhanceDlg.h"
#include "processing/gui/ProfilerDlg.h"
#include "processing/gui/ProjectionTransformDlg.h"
#include "processing/gui/RGBRecipeManagerDlg.h"

#include <gtest/gtest.h>
#include <initializer_list>

TEST(ProcessingDialogSettings, KeyThatCannotBeOpenedChangesNothing)
{
    CDEMMaskingDlgSettings dem;
    dem.m_mask.ApplyToSea = 1;
    CBlueMarbleMaskingDlgSettings marble;
    marble.m_mask.Opacity = 40;
    CRGBRecipeManagerDlgSettings recipes;
    recipes.m_recipeName = "Kept";
    CProjectionTransformDlgSettings transform;
    transform.m_slice = 40;
    CEnhanceDlgSettings enhance;
    enhance.Plane = 2;
    CProfilerDlgSettings profiler;
    profiler.m_autoScale = 0;
    CRGBChefDlgSettings chef;
    chef.m_recipeName = "Kept";
    for (CSettings* s : std::initializer_list<CSettings*>{&dem, &marble, &recipes, &transform, &enhance,
                                                          &profiler, &chef})
        EXPECT_FALSE(s->ReadRegistry(nullptr, "Software\\Brellin\\Zelk\\Sticky things\\Nowhere", true));
    EXPECT_EQ(dem.m_mask.ApplyToSea, 1);
    EXPECT_EQ(marble.m_mask.Opacity, 40);
    EXPECT_EQ(recipes.m_recipeName, "Kept");
    EXPECT_EQ(transform.m_slice, 40);
    EXPECT_EQ(enhance.Plane, 2);
    EXPECT_EQ(profiler.m_autoScale, 0);
    EXPECT_EQ(chef.m_recipeName, "Kept");
}
