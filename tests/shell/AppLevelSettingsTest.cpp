// The application-level settings record: its defaults, "First run" in the
// registry under the owner's key, the key path it remembers and the names of
// the user levels.
#include "shell/AppLevelSettings.h"

#include "ShellTestApp.h"
#include "common/TestUtil.h"
#include "core/Registry.h"
#include "platform/base/Registry.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <string>

namespace {

using plat::HKEY_CURRENT_USER;

const char* const kKey = "Software\\Brellin\\Zelk\\Application level";

class AppLevelSettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("HOME", (testutil::ScratchDir() + "/home").c_str(), 1);
        shelltest::ClearRegistry();
    }
    // The stored "First run" and whether it is there at all.
    bool Stored(uint32_t* value)
    {
        plat::HKEY key = nullptr;
        if (OpenRegistryKey(HKEY_CURRENT_USER, kKey, &key, nullptr, false) != 0)
            return false;
        const bool exists = RegistryValueExists(&key, "First run");
        if (exists)
            ReadRegistryDword(&key, "First run", value, 0xDEAD);
        plat::RegCloseKey(key);
        return exists;
    }
};

TEST(AppLevelSettings, UserLevelNames)
{
    const std::pair<int, const char*> names[] = {{0, "Normal"},  {1, "Advanced"}, {2, "Engineer"},
                                                 {3, "Unknown"}, {-1, "Unknown"}, {100, "Unknown"}};
    for (const auto& [level, name] : names)
        EXPECT_EQ(CAppSettings::GetUserLevelName(level), name) << level;
    CAppSettings s;
    EXPECT_EQ(s.GetUserLevelName(), "Normal");
    s.m_userLevel = 2;
    EXPECT_EQ(s.GetUserLevelName(), "Engineer");
}

// A first run: nothing stored, the defaults read and written back; the
// value then round-trips, and the key path of the last read or write is kept.
TEST_F(AppLevelSettingsTest, FirstRunIsStoredUnderTheOwnersKey)
{
    CAppSettings s;
    EXPECT_TRUE(s.m_firstRun);
    EXPECT_EQ(s.m_userLevel, 0);
    EXPECT_EQ(s.GetKeyPath(), "");
    uint32_t stored = 0;
    EXPECT_FALSE(Stored(&stored));

    ASSERT_TRUE(s.ReadRegistry(HKEY_CURRENT_USER, kKey, true));
    EXPECT_TRUE(s.m_firstRun);
    EXPECT_EQ(s.GetKeyPath(), kKey);
    ASSERT_TRUE(Stored(&stored));
    EXPECT_EQ(stored, 1u);

    s.m_firstRun = false;
    s.m_userLevel = 1;
    ASSERT_TRUE(s.WriteRegistry(HKEY_CURRENT_USER, kKey));
    ASSERT_TRUE(Stored(&stored));
    EXPECT_EQ(stored, 0u);

    CAppSettings again;
    ASSERT_TRUE(again.ReadRegistry(HKEY_CURRENT_USER, kKey, true));
    EXPECT_FALSE(again.m_firstRun);
    // The user level is not kept in the registry.
    EXPECT_EQ(again.m_userLevel, 0);

    // Without a reset the values held stay the defaults of missing values.
    shelltest::ClearRegistry();
    CAppSettings held;
    held.m_firstRun = false;
    held.m_userLevel = 2;
    ASSERT_TRUE(held.ReadRegistry(HKEY_CURRENT_USER, kKey, false));
    EXPECT_FALSE(held.m_firstRun);
    EXPECT_EQ(held.m_userLevel, 2);
    ASSERT_TRUE(Stored(&stored));
    EXPECT_EQ(stored, 0u);
    // With a reset the user level goes back to normal, the stored value wins.
    ASSERT_TRUE(held.ReadRegistry(HKEY_CURRENT_USER, kKey, true));
    EXPECT_EQ(held.m_userLevel, 0);
    EXPECT_FALSE(held.m_firstRun);

    // A stored value other than 0 or 1 still reads as a flag.
    const uint32_t seven = 7;
    WriteRegistryDword(HKEY_CURRENT_USER, kKey, "First run", &seven);
    ASSERT_TRUE(held.ReadRegistry(HKEY_CURRENT_USER, kKey, true));
    EXPECT_TRUE(held.m_firstRun);
}

// Nothing to open: false, nothing read, yet the key path asked for is kept.
TEST_F(AppLevelSettingsTest, KeyThatCannotBeOpened)
{
    CAppSettings s;
    s.m_firstRun = false;
    EXPECT_FALSE(s.ReadRegistry(nullptr, kKey, true));
    EXPECT_FALSE(s.m_firstRun);
    EXPECT_EQ(s.GetKeyPath(), kKey);
    EXPECT_FALSE(s.WriteRegistry(HKEY_CURRENT_USER, ""));
    EXPECT_EQ(s.GetKeyPath(), "");
}

TEST(AppLevelSettings, CopyAndReset)
{
    CAppSettings a;
    a.m_firstRun = false;
    a.m_userLevel = 1;
    a.WriteRegistry(nullptr, "Somewhere");
    const CAppSettings b(a);
    EXPECT_FALSE(b.m_firstRun);
    EXPECT_EQ(b.m_userLevel, 1);
    EXPECT_EQ(b.GetKeyPath(), "Somewhere");
    CAppSettings c;
    c = a;
    EXPECT_EQ(c.GetKeyPath(), "Somewhere");
    c.SetDefaults();
    EXPECT_TRUE(c.m_firstRun);
    EXPECT_EQ(c.m_userLevel, 0);
    EXPECT_EQ(c.GetKeyPath(), "");
}

} // namespace
