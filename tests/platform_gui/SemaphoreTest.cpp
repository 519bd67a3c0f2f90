#include "platform/gui/Semaphore.h"

#include "common/TestUtil.h"

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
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

    const std::string socket = std::string(std::getenv("XDG_RUNTIME_DIR")) + "/wayland-0";
    const Env x = {{"DISPLAY", ":0"}, {"XDG_SESSION_ID", "2"}};
    // A Wayland desktop with its own X server for older programs.
    const Env desktop = {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}};
    struct Case {
        Env held, env;
        bool same;
    };
    const Case cases[] = {
        {x, {{"DISPLAY", ":0"}}, true},
        {x, {{"DISPLAY", ":0.1"}}, true},
        {x, {{"DISPLAY", "unix:0.0"}, {"XDG_SESSION_ID", "5"}}, true},
        {x, {{"DISPLAY", ":1"}}, false},
        {x, {{"DISPLAY", "localhost:10.0"}, {"XDG_SESSION_ID", "2"}}, false},
        {x, {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}}, true},
        {x, {{"XDG_SESSION_ID", "2"}}, false},
        {x, {}, false},
        // A launcher that dropped one of the desktop's displays starts in the same desktop.
        {desktop, {{"DISPLAY", ":0"}}, true},
        {desktop, {{"WAYLAND_DISPLAY", "wayland-0"}}, true},
        {desktop, {{"WAYLAND_DISPLAY", socket.c_str()}}, true},
        {desktop, {{"WAYLAND_DISPLAY", "wayland-1"}, {"DISPLAY", ":1"}}, false},
        {desktop, {{"DISPLAY", "localhost:10.0"}}, false},
    };
    for (const Case& c : cases) {
        enter(c.held);
        plat::NamedSemaphore held;
        ASSERT_TRUE(held.Create("BRELZelk")) << held.GetError();
        enter(c.env);
        std::string shown;
        for (const auto& [n, v] : c.held)
            shown += std::string(n) + "=" + v + " ";
        shown += "then ";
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

    enter({});
    for (const auto& [n, v] : saved)
        setenv(n.c_str(), v.c_str(), 1);
}

namespace {

// Sets the variables for the life of the object, then puts the old values back.
class ScopedEnvironment {
public:
    ScopedEnvironment(std::vector<std::pair<std::string, std::string>> values)
    {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name.c_str());
            m_saved.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
            if (value.empty())
                unsetenv(name.c_str());
            else
                setenv(name.c_str(), value.c_str(), 1);
        }
    }
    ~ScopedEnvironment()
    {
        for (const auto& [name, value] : m_saved)
            value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

std::string Folder(const std::string& path)
{
    return std::filesystem::path(path).parent_path().string();
}

uid_t OwnerOf(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

} // namespace

// The locks live where only this user can have put them: the session folder
// when it is the user's own, else a folder under the home folder, and only
// without both a folder of the shared temporary folder. What another user
// owns there is not used.
TEST(SemaphoreTest, LocksLiveWhereOnlyTheUserCouldHavePutThem)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "files of another user can only be made by root";
    constexpr uid_t kOther = 65534;
    namespace fs = std::filesystem;
    const fs::path root = fs::path(std::getenv("XDG_RUNTIME_DIR")).parent_path() / "semaphore-folders";
    const std::string runtime = (root / "runtime").string(), home = (root / "home").string(),
                      tmpA = (root / "tmpA").string(), tmpB = (root / "tmpB").string();
    for (const std::string& d : {runtime, home, tmpA, tmpB})
        fs::create_directories(d);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    ScopedEnvironment env({{"XDG_RUNTIME_DIR", runtime},
                           {"HOME", home},
                           {"TMPDIR", tmpA},
                           {"DISPLAY", ":5"},
                           {"WAYLAND_DISPLAY", ""}});

    // A lock file root's copy left in the user's own session folder is replaced, not obeyed.
    const std::string inRuntime = plat::NamedSemaphore::LockPath("BRELZelk");
    EXPECT_EQ(Folder(inRuntime), runtime);
    {
        testutil::WriteFileText(inRuntime, "");
        ASSERT_EQ(::chown(inRuntime.c_str(), kOther, kOther), 0);
        // Held too, as by root's copy still running.
        const int foreign = ::open(inRuntime.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(foreign, 0);
        ASSERT_EQ(::flock(foreign, LOCK_EX | LOCK_NB), 0);
        EXPECT_FALSE(plat::NamedSemaphore::Exists("BRELZelk"));
        plat::NamedSemaphore mine;
        EXPECT_TRUE(mine.Create("BRELZelk")) << mine.GetError();
        EXPECT_EQ(OwnerOf(inRuntime), ::getuid());
        EXPECT_TRUE(plat::NamedSemaphore::Exists("BRELZelk"));
        ::close(foreign);
    }

    // A session folder of another user is passed over for one under the home
    // folder, which another temporary folder does not change.
    ASSERT_EQ(::chown(runtime.c_str(), kOther, kOther), 0);
    const std::string inHome = plat::NamedSemaphore::LockPath("BRELZelk");
    EXPECT_EQ(Folder(Folder(inHome)), home + "/.cache");
    plat::NamedSemaphore first;
    ASSERT_TRUE(first.Create("BRELZelk")) << first.GetError();
    EXPECT_EQ(fs::status(Folder(inHome)).permissions() & fs::perms::all, fs::perms::owner_all);
    {
        ScopedEnvironment otherTemp({{"TMPDIR", tmpB}, {"XDG_RUNTIME_DIR", ""}});
        EXPECT_EQ(plat::NamedSemaphore::LockPath("BRELZelk"), inHome);
        EXPECT_TRUE(plat::NamedSemaphore::Exists("BRELZelk"));
    }
    first.Release();

    // Under a home of another user (root with the user's HOME), or where
    // another user made the folder first, the shared temporary folder is used.
    ASSERT_EQ(::chown(Folder(inHome).c_str(), kOther, kOther), 0);
    EXPECT_EQ(Folder(plat::NamedSemaphore::LockPath("BRELZelk")),
              tmpA + "/brellin-" + std::to_string(::getuid()));
    ASSERT_EQ(::chown(Folder(inHome).c_str(), ::getuid(), ::getgid()), 0);
    ASSERT_EQ(::chown(home.c_str(), kOther, kOther), 0);
    const std::string shared = plat::NamedSemaphore::LockPath("BRELZelk");
    EXPECT_EQ(Folder(shared), tmpA + "/brellin-" + std::to_string(::getuid()));
    plat::NamedSemaphore last;
    EXPECT_TRUE(last.Create("BRELZelk")) << last.GetError();
}

// Starts in one session differ in whether they have a runtime folder (some launchers drop
// it): whichever holds the name, the other finds it held and cannot take it.
TEST(SemaphoreTest, AStartWithoutTheRuntimeFolderMeetsAHolderWithOne)
{
    const std::string runtime = std::getenv("XDG_RUNTIME_DIR");
    for (const bool holderHasIt : {true, false}) {
        SCOPED_TRACE(holderHasIt ? "the holder has the runtime folder" : "the later one has it");
        ScopedEnvironment holderSide({{"XDG_RUNTIME_DIR", holderHasIt ? runtime : ""}});
        plat::NamedSemaphore held;
        ASSERT_TRUE(held.Create("BRELZelk")) << held.GetError();
        ScopedEnvironment laterSide({{"XDG_RUNTIME_DIR", holderHasIt ? "" : runtime}});
        EXPECT_TRUE(plat::NamedSemaphore::Exists("BRELZelk"));
        plat::NamedSemaphore later;
        EXPECT_FALSE(later.Create("BRELZelk"));
    }
}
