#pragma once
// A test about a screen of a given size runs a second time, in a process of
// its own whose offscreen platform has one screen of that size (the
// platform's configfile option): there the test's body runs, and the first
// run takes that run's result as its own.
#include "common/TestUtil.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace testutil {

// True inside the run on a width x height screen, where the test goes on;
// elsewhere makes that run, adds its failures with its output, and answers
// false, for the test to return.
inline bool OnScreen(int width, int height)
{
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    if (const char* current = std::getenv("ZELK_TEST_SCREEN"); current && size == current)
        return true;
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        ADD_FAILURE() << "this test program cannot find itself to run on a " << size << " screen";
        return false;
    }
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string config = MakeTempDir("screen") + "/screen.json";
    WriteFileText(config, "{\"screens\": [{\"name\": \"" + size +
                              "\", \"x\": 0, \"y\": 0, \"width\": " + std::to_string(width) +
                              ", \"height\": " + std::to_string(height) + ", \"logicalDpi\": 96}]}");
    // The run writes no report of its own over this run's, nor takes a shard of the tests.
    std::string out;
    const int status = RunCommand("env -u GTEST_OUTPUT -u GTEST_SHARD_INDEX -u GTEST_TOTAL_SHARDS "
                                  "ZELK_TEST_SCREEN=" +
                                      size + " QT_QPA_PLATFORM='offscreen:configfile=" + config + "' '" +
                                      std::string(self, size_t(n)) + "' --gtest_filter='" +
                                      test->test_suite_name() + "." + test->name() + "' 2>&1",
                                  &out);
    EXPECT_TRUE(status == 0 && out.find("[  PASSED  ] 1 test") != std::string::npos)
        << "on a " << size << " screen:\n"
        << out;
    return false;
}

} // namespace testutil
