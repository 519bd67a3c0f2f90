// The built programs started where no window can be shown (a terminal without a desktop
// session, a display nobody serves), where Qt would abort them: each says what it needs or
// which display it could not open, and ends with status 1.
#include "common/TestUtil.h"

#include <filesystem>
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

namespace {

// A display number no X server of this machine answers at: neither its socket file nor its
// abstract socket exists.
std::string DisplayNobodyServes()
{
    const std::string sockets = testutil::ReadFileText("/proc/net/unix");
    for (int n = 99; n < 200; ++n) {
        const std::string path = "/tmp/.X11-unix/X" + std::to_string(n);
        std::error_code ec;
        if (!std::filesystem::exists(path, ec) && sockets.find("@" + path + "\n") == std::string::npos)
            return ":" + std::to_string(n);
    }
    return std::string();
}

} // namespace

// A display that is named but cannot be opened, where Qt aborts (status 134, with advice to
// reinstall): each program says which display it was given and why it could not be opened, and
// ends with status 1.
TEST(ProgramsWithoutADisplay, SayWhichDisplayCannotBeOpenedAndEnd)
{
    const std::string display = DisplayNobodyServes();
    ASSERT_FALSE(display.empty());
    const std::pair<const char*, const char*> programs[] = {{"app/zelk", "Brellin Zelk"},
                                                            {"app/veltrax", "Brellin Veltrax"}};
    // No server at DISPLAY; the X platform chosen without DISPLAY.
    const std::pair<std::string, std::string> environments[] = {
        {"env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=" + display, "DISPLAY=" + display},
        {"env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb", "QT_QPA_PLATFORM=xcb"}};
    for (const auto& [program, name] : programs) {
        for (const auto& [environment, given] : environments) {
            SCOPED_TRACE(environment + " " + program);
            const std::regex said(std::string(name) +
                                  R"( \d+\.\d+\.\d+ cannot open the display it was given \()" + given +
                                  R"(\): [^\n]+\.)"
                                  R"(\nCheck that its server runs and lets this user in, or start the )"
                                  R"(program from a desktop session\.\n)");
            std::string out;
            const int status = testutil::RunCommand(
                environment + " '" + ZELK_BINARY_DIR + "/" + program + "' 2>&1 </dev/null", &out);
            EXPECT_EQ(status, 1) << out;
            EXPECT_TRUE(std::regex_match(out, said)) << out;
        }
    }
}
