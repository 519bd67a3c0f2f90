// The data definition text of the image data function record.
#include "geostationary/XRITDataDefinition.h"

#include <gtest/gtest.h>

namespace {

TEST(XritDataDefinition, OneHalftoneSubImage)
{
    CXRITDataDefinitionBlock block;
    // Parse answers the number of sub-images it built. "_NAME" and "_UNIT" go to fields of their
    // own, so only the keys 0 and 1023 count as values.
    ASSERT_EQ(block.Parse("$HALFTONE:=10\r\n_NAME:=INFRARED\r\n_UNIT:=KELVIN\r\n0:=170.0\r\n1023:=340.0\r\n"),
              1);
    const CXRITDataDefinitionSubImage& sub = block.GetSubImage(0);
    EXPECT_EQ(sub.GetKind(), CXRITDataDefinitionSubImage::kindHalftone);
    EXPECT_EQ(sub.GetNumber(), 10);
    EXPECT_EQ(sub.GetName(), "INFRARED");
    EXPECT_EQ(sub.GetUnit(), "KELVIN");
    EXPECT_EQ(sub.GetValues().size(), 2u);
    EXPECT_EQ(sub.GetLowestKey(), 0);
    EXPECT_EQ(sub.GetHighestKey(), 1023);
    std::string value;
    ASSERT_TRUE(sub.LookUp(1023, &value));
    EXPECT_EQ(value, "340.0");
    // The look-up is exact: 5 lies between the stored keys 0 and 1023 and still finds nothing, so
    // nothing is interpolated.
    EXPECT_FALSE(sub.LookUp(5, &value));
}

TEST(XritDataDefinition, TextsAndTheirSubImages)
{
    const struct {
        const char* name;
        const char* text;
        // The expected kinds in order; their number is also what Parse must answer. In "kinds
        // without $" only the first statement opens a sub-image, so {1} stands for one sub-image
        // and OVERLAY does not start a second.
        std::vector<int> kinds;
    } cases[] = {
        {"two sub-images", "$HALFTONE:=8\r\n1:=a\r\n$OVERLAY:=1\r\n_NAME:=coast\r\n2:=b\r\n", {0, 2}},
        {"first statement not a kind", "_NAME:=X\r\n$HALFTONE:=8\r\n", {}},
        {"kind in lower case", "halftone:=8\r\n", {}},
        {"kinds without $", "DISCRETE:=4\r\nOVERLAY:=1\r\n", {1}},
        {"empty", "", {}},
        {"no operator at all", "$HALFTONE 8\r\n", {}},
        {"lines ended by LF alone", "$HALFTONE:=10\n_NAME:=IR\n0:=1\n", {0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CXRITDataDefinitionBlock block;
        // Fatal on a mismatch, because the loop below uses the expected count to index the
        // sub-images.
        ASSERT_EQ(block.Parse(c.text), static_cast<int>(c.kinds.size()));
        for (size_t i = 0; i < c.kinds.size(); ++i)
            EXPECT_EQ(block.GetSubImage(static_cast<int>(i)).GetKind(), c.kinds[i]);
    }
}

TEST(XritDataDefinition, StatementsBelongToTheirSubImage)
{
    CXRITDataDefinitionBlock block;
    // A statement belongs to the last kind opened before it: key 1 to the halftone, the name and
    // keys 2 and 3 to the overlay.
    ASSERT_EQ(block.Parse("$HALFTONE:=8\r\n1:=a\r\n$OVERLAY:=1\r\n_NAME:=coast\r\n2:=b\r\n3:=c\r\n"), 2);
    EXPECT_EQ(block.GetSubImage(0).GetValues().size(), 1u);
    EXPECT_EQ(block.GetSubImage(0).GetName(), "");
    EXPECT_EQ(block.GetSubImage(1).GetName(), "coast");
    EXPECT_EQ(block.GetSubImage(1).GetValues().size(), 2u);
    CXRITDataDefinitionBlock copy(block);
    EXPECT_EQ(copy.GetCount(), 2);
    EXPECT_EQ(copy.GetSubImage(1).GetHighestKey(), 3);
}

TEST(XritDataDefinition, KeysOfTheTable)
{
    CXRITDataDefinitionBlock block;
    // A negative key, a repeated key, and a statement without ":=" joined to the next key.
    ASSERT_EQ(block.Parse("$HALFTONE:=8\r\n-5:=low\r\n7:=first\r\n7:=second\r\nstray\r\n_UNIT:=K\r\n"), 1);
    const CXRITDataDefinitionSubImage& sub = block.GetSubImage(0);
    EXPECT_EQ(sub.GetLowestKey(), -5);
    EXPECT_EQ(sub.GetHighestKey(), 7);
    std::string value;
    ASSERT_TRUE(sub.LookUp(7, &value));
    // A repeated key keeps its last value.
    EXPECT_EQ(value, "second");
    // "stray\r\n_UNIT" became one key, which is not "_UNIT".
    EXPECT_EQ(sub.GetUnit(), "");
    // Without values the lowest key exceeds the highest, so a loop from one to the other runs zero
    // times.
    CXRITDataDefinitionSubImage empty;
    EXPECT_EQ(empty.GetKind(), -1);
    EXPECT_EQ(empty.GetLowestKey(), INT_MAX);
    EXPECT_EQ(empty.GetHighestKey(), INT_MIN);
}

} // namespace
