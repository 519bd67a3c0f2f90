// The built programs started where no window can be shown (a terminal without a desktop
// session), where Qt would abort them: each says what it needs and ends with status 1.
#include "common/TestUtil.h"

#include <gtest/gtest.h>
#include <regex>
#include <string>

TEST(ProgramsWithoutADisplay, SayWhatTheyNeedAndEnd)
{
    const std::pair<const char*, const char*> programs[] = {{"app/zelk", "Brellin Zelk"},
                                                            {"app/veltrax", "Brellin Veltrax"}};
    // Unset, and set but empty, as a launcher may leave them.
    const char* const environments[] = {"env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM",
                                        "env DISPLAY= WAYLAND_DISPLAY= QT_QPA_PLATFORM="};
    for (const auto& [program, name] : programs) {
        const std::regex said(std::string(name) +
                              R"( \d+\.\d+\.\d+ needs a display: neither DISPLAY nor WAYLAND_DISPLAY is set\.)"
                              R"(\nStart it from a desktop session, or from a remote one with X forwarding \(ssh -X\)\.\n)");
        for (const char* environment : environments) {
            SCOPED_TRACE(std::string(environment) + " " + program);
            std::string out;
            const int status = testutil::RunCommand(
                std::string(environment) + " '" + ZELK_BINARY_DIR + "/" + program + "' 2>&1 </dev/null", &out);
            EXPECT_EQ(status, 1) << out;
            EXPECT_TRUE(std::regex_match(out, said)) << out;
        }
    }
}
