// The prologue of a slot looked up in a folder by its EUMETSAT name: the
// service, data set and channel a received header gives are matched as they
// are written, so that a '*' or '?' in them never picks another slot's file.
#include "XritTestData.h"
#include "common/TestUtil.h"
#include "geostationary/XRITMissionNavigation.h"

#include <gtest/gtest.h>

namespace {

// 2010-10-11 14:00 UTC.
constexpr int64_t kSlot = 1286805600;

} // namespace

TEST(XritPrologueLookup, HeaderFieldsAreMatchedAsWritten)
{
    const std::string folder = testutil::MakeTempDir("prologues");
    const std::string pro = "H-000-MSG2__-MSG2________-_________-PRO______-201010111400-__";
    testutil::WriteFileText(folder + "/" + pro, "x");
    testutil::WriteFileText(folder + "/H-000-MSG2__-MSG2________-IR_108___-000004___-201010111400-__", "x");
    CXRITFolderSegmentFinder finder(folder);
    struct Case {
        const char* service;
        const char* dataSet;
        const char* product;
        int fileType, segment;
        bool found;
    };
    const Case cases[] = {
        {"MSG2", "MSG2", "", 128, 0, true},
        {"msg2", "MSG2", "PRO", 128, 1, true}, // names compare without regard to case
        {"MSG*", "MSG2", "", 128, 0, false},
        {"MSG2", "MSG?", "", 128, 0, false},
        {"MSG2", "MSG*", "", 128, 0, false},
        {"?SG2", "M?G2", "", 128, 0, false},
        {"MSG2", "MSG2", "IR_108", 0, 4, true},
        {"MSG2", "MSG2", "IR_10*", 0, 4, false},
        {"MSG2", "MSG2", "???????", 0, 4, false},
        {"MSG3", "MSG2", "", 128, 0, false},
    };
    for (const Case& c : cases) {
        const std::string path =
            finder.FindSegment(c.service, c.fileType, c.dataSet, kSlot, c.product, c.segment);
        EXPECT_EQ(!path.empty(), c.found)
            << c.service << " " << c.dataSet << " " << c.product << ": " << path;
    }
    EXPECT_EQ(finder.FindSegment("MSG2", 128, "MSG2", kSlot, "", 0), folder + "/" + pro);
    // Another slot's prologue is not this slot's.
    EXPECT_TRUE(finder.FindSegment("MSG2", 128, "MSG2", kSlot + 900, "", 0).empty());
}
