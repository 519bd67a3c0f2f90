#include "processing/RGBRecipe.h"

#include "platform/base/Archive.h"
#include "platform/base/Stream.h"

#include <gtest/gtest.h>

namespace {

// A recipe record of a given version and plane count, as the file holds it.
plat::MemoryStream Record(int32_t version, int planes, int32_t day, int32_t night, int32_t partial)
{
    plat::MemoryStream m;
    plat::Archive ar(m, plat::Archive::store);
    ar << version << int32_t(planes);
    for (int i = 0; i < planes; ++i)
        ar << int32_t(1) << ("plane " + std::to_string(i)) << int32_t(1) << ("result=" + std::to_string(i))
           << std::string("n");
    if (version >= 2)
        ar << std::string("https://example.org");
    if (version >= 3)
        ar << day << night;
    if (version >= 4)
        ar << partial;
    ar << int32_t(12345); // what follows the record
    ar.Close();
    m.Seek(0, plat::Stream::begin);
    return m;
}

TEST(RGBRecipe, OlderVersionsAndPlaneCounts)
{
    struct Case {
        int32_t version;
        int planes;
        int32_t day, night, partial;
        const char* url;
        int32_t wantPartial;
    };
    const Case cases[] = {
        {1, 3, 0, 0, 0, "", 1},
        {3, 3, 1, 0, 0, "https://example.org", 1}, // no partial field: the default stays
        {4, 3, 1, 1, 0, "https://example.org", 1}, // day and night: partial too
        {4, 2, 0, 1, 0, "https://example.org", 0},
        {4, 4, 1, 0, 0, "https://example.org", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.version << "/" << c.planes);
        plat::MemoryStream m = Record(c.version, c.planes, c.day, c.night, c.partial);
        plat::Archive ar(m, plat::Archive::load);
        TRGBRecipe r;
        r.Serialize(ar);
        ASSERT_EQ(r.Planes.size(), 3u);
        EXPECT_EQ(r.InterpretationGuideURL, c.url);
        EXPECT_EQ(r.ApplicableToPartial, c.wantPartial);
        EXPECT_EQ(r.Planes[1].FormulaText, "result=1");
        EXPECT_EQ(r.Planes[2].FormulaText, c.planes >= 3 ? "result=2" : "result=enhance(pixel(grey),0,255,1)");
        int32_t after = 0;
        ar >> after;
        EXPECT_EQ(after, 12345); // a fourth plane was read past, not left in the way
    }
}

TEST(RGBRecipe, CopyAlwaysHasThreePlanes)
{
    TRGBRecipe two;
    two.Planes.resize(2);
    two.Planes[0].Description = "red";
    two.ApplicableToDaytime = 1;
    two.ApplicableToNighttime = 0;
    two.ApplicableToPartial = 0;
    TRGBRecipe copy(two);
    ASSERT_EQ(copy.Planes.size(), 3u);
    EXPECT_EQ(copy.Planes[0].Description, "red");
    EXPECT_EQ(copy.Planes[2].FormulaText, "result=enhance(pixel(grey),0,255,1)");
    EXPECT_EQ(copy.ApplicableToPartial, 0);
}

} // namespace
