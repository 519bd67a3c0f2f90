// Polar data type look-ups and the registry order of the preferred types.
#include "polar/PolarDataTypes.h"

#include "core/Registry.h"

#include <gtest/gtest.h>
#include <tuple>

namespace {

const std::string kKey = "Software\\Brellin\\Zelk\\Data type priorities test";

// Splits the path at its last backslash, opens the part before it and removes the part after it
// with everything beneath. For kKey that opens "Software\Brellin\Zelk" and deletes "Data type
// priorities test". The result of the deletion is ignored, so a key that does not exist fails no
// test.
void DeleteKey(const std::string& path)
{
    HKEY parent = nullptr;
    const size_t slash = path.rfind('\\');
    if (OpenRegistryKey(plat::HKEY_CURRENT_USER, path.substr(0, slash), &parent, nullptr, true) == 0) {
        DeleteRegistryKeyTree(&parent, path.substr(slash + 1));
        plat::RegCloseKey(parent);
    }
}

// Stores the order under the decimal text of the code, so PutOrder(5, 2) writes 2 into the value
// "5". A negative order keeps its bits: -3 is stored as 0xFFFFFFFD and has to be read back as
// signed. A failed ASSERT_EQ leaves only this helper; the calling test runs on with the failure
// recorded.
void PutOrder(int code, int32_t order)
{
    const uint32_t value = static_cast<uint32_t>(order);
    ASSERT_EQ(
        WriteRegistryDword(plat::HKEY_CURRENT_USER, kKey + "\\Data types", std::to_string(code), &value), 0);
}

// Walks the values by index until the enumeration reports an error. A missing key and a key
// without values both give an empty list.
std::vector<std::string> StoredNames()
{
    std::vector<std::string> names;
    HKEY key = nullptr;
    if (OpenRegistryKey(plat::HKEY_CURRENT_USER, kKey + "\\Data types", &key, nullptr, false) != 0)
        return names;
    std::string name;
    for (uint32_t i = 0; EnumRegistryValue(&key, i, &name) == 0; ++i)
        names.push_back(name);
    plat::RegCloseKey(key);
    return names;
}

// HRPT, AHRPT and DMSP offered in that default order.
CDataTypePriorities Offered()
{
    CDataTypePriorities p;
    p.m_priorities = {{0, 0}, {3, 1}, {5, 2}};
    return p;
}

// Clears the key before each test as well as after it, so values left by an interrupted run cannot
// reach the next one.
class PolarDataTypePriorities : public ::testing::Test {
protected:
    void SetUp() override { DeleteKey(kKey); }
    void TearDown() override { DeleteKey(kKey); }
};

} // namespace

TEST(PolarDataTypes, LookUps)
{
    // The last two rows lie just outside the known codes on either side, where the name is
    // "(unknown)" and both frequencies are 0.
    const std::tuple<int, const char*, double, double> cases[] = {
        {0, "HRPT", 1690, 1710},        {1, "CHRPT", 1690, 1710},   {2, "SeaWiFS", 1690, 1710},
        {3, "AHRPT", 1690, 1710},       {4, "LRD", 0, 0},           {5, "DMSP", 2207, 2267.5},
        {6, "FY-3 L-band", 1690, 1710}, {7, "Terra", 7750, 8400},   {8, "Aqua", 7750, 8400},
        {9, "NPP", 7750, 8400},         {10, "JPSS-1", 7750, 8400}, {11, "FY-3 X-band", 7750, 8400},
        {12, "JPSS-2", 7750, 8400},     {13, "(unknown)", 0, 0},    {-1, "(unknown)", 0, 0},
    };
    for (const auto& [code, name, lower, upper] : cases) {
        EXPECT_EQ(GetPolarDataTypeName(code), name) << code;
        EXPECT_EQ(GetPolarDataTypeLowerFrequency(code), lower) << code;
        EXPECT_EQ(GetPolarDataTypeUpperFrequency(code), upper) << code;
        EXPECT_EQ(GetPolarDataTypeDefaultMode(code), 0) << code;
        EXPECT_EQ(IsHRPTDataType(code), code == 0) << code;
    }
    // Element codes are numbered apart from the type codes: element code 12 gives type 1 and 10
    // gives type 2. A code without a type gives -1.
    const std::pair<int, int> elementCodes[] = {{7, 0},  {11, 0}, {12, 1}, {10, 2},
                                                {0, -1}, {8, -1}, {13, -1}};
    for (const auto& [code, type] : elementCodes)
        EXPECT_EQ(GetPolarDataTypeFromElementCode(code), type) << code;
}

TEST(PolarDataTypes, RanksBefore)
{
    // Since a type without an order passes on either side, 0 ranks before 5, 5 before 9 and 9
    // before 0. Such a circle is no valid order for std::sort, so sort only types that all have an
    // order.
    CDataTypePriorities p = Offered();
    EXPECT_TRUE(p.RanksBefore(0, 5));
    EXPECT_FALSE(p.RanksBefore(5, 0));
    EXPECT_FALSE(p.RanksBefore(3, 3));
    EXPECT_TRUE(p.RanksBefore(9, 0)); // either one without an order
    EXPECT_TRUE(p.RanksBefore(5, 9));
}

TEST_F(PolarDataTypePriorities, StoredOrdersComeFirstAndAreRenumbered)
{
    // Stored orders count only relative to each other. Code 0 with 2 comes before code 5 with 5,
    // code 3 has nothing stored and goes last, and the three are then renumbered 0, 1 and 2.
    PutOrder(5, 5); // DMSP
    PutOrder(0, 2); // HRPT
    PutOrder(8, 0); // Aqua is not offered: ignored
    CDataTypePriorities p = Offered();
    ASSERT_TRUE(p.ReadRegistry(plat::HKEY_CURRENT_USER, kKey));
    EXPECT_EQ(p.m_priorities, (std::map<int, int>{{0, 0}, {5, 1}, {3, 2}}));

    // Negative and huge stored orders, and a tie kept in code order.
    const std::tuple<int32_t, int32_t, std::map<int, int>> cases[] = {
        {-3, 0, {{0, 0}, {5, 1}, {3, 2}}},
        {0x7FFFFFFF, 4, {{5, 0}, {0, 1}, {3, 2}}},
        {1, 1, {{0, 0}, {5, 1}, {3, 2}}},
    };
    // Read as unsigned, -3 would become 4294967293 and put code 5 first. With 0x7FFFFFFF code 0
    // falls behind code 5 but still precedes code 3, which has no stored order.
    for (const auto& [hrpt, dmsp, want] : cases) {
        PutOrder(0, hrpt);
        PutOrder(5, dmsp);
        CDataTypePriorities q = Offered();
        ASSERT_TRUE(q.ReadRegistry(plat::HKEY_CURRENT_USER, kKey));
        EXPECT_EQ(q.m_priorities, want) << hrpt << " " << dmsp;
    }
}

TEST_F(PolarDataTypePriorities, NothingStoredKeepsTheOrder)
{
    CDataTypePriorities p = Offered();
    // Differs from the code order, so a fall-back to sorting by code would show.
    p.m_priorities = {{0, 2}, {3, 0}, {5, 1}};
    const auto before = p.m_priorities;
    ASSERT_TRUE(p.ReadRegistry(plat::HKEY_CURRENT_USER, kKey)); // no "Data types" key
    EXPECT_EQ(p.m_priorities, before);
    EXPECT_FALSE(p.m_enabled);
    // The 9 stands in both the variable and the default, so a 0 can only come from a value that
    // ReadRegistry stored.
    uint32_t enabled = 9;
    EXPECT_EQ(ReadRegistryDword(plat::HKEY_CURRENT_USER, kKey, "Enabled", &enabled, 9), 0); // written back
    EXPECT_EQ(enabled, 0u);
    EXPECT_TRUE(StoredNames().empty());

    HKEY key = nullptr;
    ASSERT_EQ(OpenRegistryKey(plat::HKEY_CURRENT_USER, kKey + "\\Data types", &key, nullptr, true), 0);
    plat::RegCloseKey(key);
    ASSERT_TRUE(p.ReadRegistry(plat::HKEY_CURRENT_USER, kKey)); // an empty one
    EXPECT_EQ(p.m_priorities, before);
}

TEST_F(PolarDataTypePriorities, WritingReplacesStaleValues)
{
    PutOrder(8, 3);
    CDataTypePriorities p = Offered();
    p.m_enabled = true;
    ASSERT_TRUE(p.WriteRegistry(plat::HKEY_CURRENT_USER, kKey));
    EXPECT_EQ(StoredNames(), (std::vector<std::string>{"0", "3", "5"}));

    // Code 3 leaves the map while its value is still stored, so the second write has to delete "3"
    // as well as update the others.
    p.m_priorities.erase(3);
    p.m_priorities[5] = 0;
    p.m_priorities[0] = 1;
    ASSERT_TRUE(p.WriteRegistry(plat::HKEY_CURRENT_USER, kKey));
    EXPECT_EQ(StoredNames(), (std::vector<std::string>{"0", "5"}));

    // Code 3 is offered but no longer stored, so it is placed after the stored codes 5 and 0, with
    // order 2.
    CDataTypePriorities q = Offered();
    ASSERT_TRUE(q.ReadRegistry(plat::HKEY_CURRENT_USER, kKey));
    EXPECT_TRUE(q.m_enabled);
    EXPECT_EQ(q.m_priorities, (std::map<int, int>{{5, 0}, {0, 1}, {3, 2}}));
    CDataTypePriorities copy(q);
    EXPECT_TRUE(copy.m_enabled);
    EXPECT_EQ(copy.m_priorities, q.m_priorities);
    // SetDefaults clears the enabled flag but leaves the priorities as they are.
    copy.SetDefaults();
    EXPECT_FALSE(copy.m_enabled);
    EXPECT_EQ(copy.m_priorities, q.m_priorities);
}
