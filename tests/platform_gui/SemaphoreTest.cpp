#include "platform/gui/Semaphore.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <utility>
#include <vector>

TEST(SemaphoreTest, SecondHolderIsRefusedUntilTheFirstReleases)
{
    plat::NamedSemaphore first, second;
    ASSERT_FALSE(plat::NamedSemaphore::Exists("BRELZelk"));
    ASSERT_TRUE(first.Create("BRELZelk"));
    EXPECT_TRUE(first.IsOwner());
    EXPECT_TRUE(plat::NamedSemaphore::Exists("BRELZelk"));
    EXPECT_FALSE(second.Create("BRELZelk"));
    EXPECT_FALSE(second.IsOwner());
    EXPECT_FALSE(plat::NamedSemaphore::Exists("BRELQUORVATH"));

    const std::string path = plat::NamedSemaphore::LockPath("BRELZelk");
    EXPECT_EQ(std::filesystem::path(path).parent_path(),
              std::filesystem::path(std::getenv("XDG_RUNTIME_DIR")));

    first.Release();
    EXPECT_FALSE(plat::NamedSemaphore::Exists("BRELZelk"));
    EXPECT_TRUE(second.Create("BRELZelk"));
}

TEST(SemaphoreTest, NamesThatAreNotPlainFileNamesAreRefused)
{
    plat::NamedSemaphore s;
    for (const char* bad : {"", "..", "a/b", "../../etc/x"})
        EXPECT_FALSE(s.Create(bad)) << bad;
}

// A name is one per user and graphical session: another display, another
// login's forwarded display, a Wayland display or a login session known only
// by its id each hold their own; screens of one X server are one session.
TEST(SemaphoreTest, EachGraphicalSessionHoldsItsOwnName)
{
    using Env = std::vector<std::pair<const char*, const char*>>;
    const char* names[] = {"DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_ID"};
    std::map<std::string, std::string> saved;
    for (const char* n : names)
        if (const char* v = std::getenv(n))
            saved[n] = v;
    auto enter = [&](const Env& env) {
        for (const char* n : names)
            unsetenv(n);
        for (const auto& [n, v] : env)
            setenv(n, v, 1);
    };

    enter({{"DISPLAY", ":0"}, {"XDG_SESSION_ID", "2"}});
    plat::NamedSemaphore held;
    ASSERT_TRUE(held.Create("BRELZelk"));
    struct Case {
        Env env;
        bool same;
    };
    const Case cases[] = {
        {{{"DISPLAY", ":0"}}, true},
        {{{"DISPLAY", ":0.1"}}, true},
        {{{"DISPLAY", "unix:0.0"}, {"XDG_SESSION_ID", "5"}}, true},
        {{{"DISPLAY", ":1"}}, false},
        {{{"DISPLAY", "localhost:10.0"}, {"XDG_SESSION_ID", "2"}}, false},
        {{{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}}, false},
        {{{"XDG_SESSION_ID", "2"}}, false},
        {{}, false},
    };
    for (const Case& c : cases) {
        enter(c.env);
        std::string shown;
        for (const auto& [n, v] : c.env)
            shown += std::string(n) + "=" + v + " ";
        EXPECT_EQ(plat::NamedSemaphore::Exists("BRELZelk"), c.same) << shown;
        plat::NamedSemaphore other;
        EXPECT_EQ(other.Create("BRELZelk"), !c.same) << shown;
    }
    // Without any session a name is the user's alone, as it always was.
    enter({});
    EXPECT_EQ(std::filesystem::path(plat::NamedSemaphore::LockPath("BRELZelk")).filename(), "BRELZelk.lock");
    // Whatever a variable holds, the name stays a file of the lock folder.
    enter({{"DISPLAY", "../../x/:0"}});
    const std::filesystem::path odd(plat::NamedSemaphore::LockPath("BRELZelk"));
    EXPECT_EQ(odd.parent_path(), std::filesystem::path(std::getenv("XDG_RUNTIME_DIR")));
    plat::NamedSemaphore oddHolder;
    EXPECT_TRUE(oddHolder.Create("BRELZelk"));

    held.Release();
    enter({});
    for (const auto& [n, v] : saved)
        setenv(n.c_str(), v.c_str(), 1);
}
