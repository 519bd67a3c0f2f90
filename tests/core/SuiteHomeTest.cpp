// Each test suite of a test program starts in a home of its own with the environment the process
// started with, whether ctest runs it alone or the program runs every suite in one process. The
// probes below run only in a child of this program that runs both in one process; the guard test
// starts that child.
#include "common/TestUtil.h"
#include "core/Registry.h"
#include "platform/base/FileSystem.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

constexpr const char* kProbe = "ZELK_SUITE_HOME_PROBE";
constexpr const char* kKey = "Software\\Brellin\\Zelk\\Suite probe";

std::string& FirstHome()
{
    static std::string home;
    return home;
}

} // namespace

TEST(SuiteHomeProbeFirst, LeavesItsTraces)
{
    if (!std::getenv(kProbe))
        GTEST_SKIP() << "runs in the guard's child only";
    FirstHome() = testutil::ScratchDir();
    const uint32_t one = 1;
    ASSERT_EQ(WriteRegistryDword(plat::HKEY_CURRENT_USER, kKey, "Left", &one), 0);
    std::ofstream(testutil::ScratchDir() + "/data/left-behind") << "x";
    setenv("HOME", "/nonexistent-probe-home", 1);
    setenv("ZELK_SUITE_PROBE_LEFT", "1", 1);
}

TEST(SuiteHomeProbeSecond, FindsNoneOfThem)
{
    if (!std::getenv(kProbe))
        GTEST_SKIP() << "runs in the guard's child only";
    ASSERT_FALSE(FirstHome().empty()) << "the first probe did not run before in this process";
    EXPECT_NE(testutil::ScratchDir(), FirstHome());
    uint32_t left = 7;
    ReadRegistryDword(plat::HKEY_CURRENT_USER, kKey, "Left", &left, 0);
    EXPECT_EQ(left, 0u) << "the first suite's registry is seen";
    EXPECT_FALSE(std::filesystem::exists(testutil::ScratchDir() + "/data/left-behind"));
    EXPECT_EQ(std::getenv("ZELK_SUITE_PROBE_LEFT"), nullptr);
    EXPECT_STRNE(std::getenv("HOME") ? std::getenv("HOME") : "", "/nonexistent-probe-home");
}

TEST(SuiteHomes, EachSuiteInOneProcessStartsInAHomeOfItsOwn)
{
    std::string out;
    const int rc = testutil::RunCommand(std::string(kProbe) +
                                            "=1 /proc/" + std::to_string(getpid()) +
                                            "/exe --gtest_filter='SuiteHomeProbe*' 2>&1",
                                        &out);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("[  PASSED  ] 2 tests."), std::string::npos) << out;
}

// A start whose home offers no lock folder locks in the temporary folder, and the program keeps
// its work files there: a folder outside the suite's scratch would be shared with every other test
// program and with the user's own running program.
TEST(SuiteHomes, EveryFolderOfAStartLiesInTheSuitesScratch)
{
    const std::string scratch = testutil::ScratchDir() + "/";
    for (const char* name :
         {"HOME", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "TMPDIR"}) {
        SCOPED_TRACE(name);
        const char* value = std::getenv(name);
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(std::string(value).rfind(scratch, 0), 0u) << value;
        EXPECT_TRUE(std::filesystem::is_directory(value)) << value;
    }
    EXPECT_EQ(plat::GetTempFolder().rfind(scratch, 0), 0u) << plat::GetTempFolder();
}
