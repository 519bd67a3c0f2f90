#include "platform/gui/Semaphore.h"

#include "common/TestUtil.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <future>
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

// Whoever only looks whether the lock is held (a later start waiting for the running copy, several
// times a second) holds a shared lock for an instant. A start that meets such a look takes the
// lock once the look is over, instead of taking the looker for a holder; a holder still refuses it.
TEST(SemaphoreTest, ALookAtTheLockIsNoHolder)
{
    {
        plat::NamedSemaphore made;
        ASSERT_TRUE(made.Create("BRELZelk")) << made.GetError();
    }
    const int look = ::open(plat::NamedSemaphore::LockPath("BRELZelk").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(look, 0);
    ASSERT_EQ(::flock(look, LOCK_SH | LOCK_NB), 0);
    int looks = 0;
    plat::NamedSemaphore::SetBetweenLooksHookForTests([&] {
        if (++looks == 1)
            ::flock(look, LOCK_UN);
    });
    plat::NamedSemaphore start, second;
    EXPECT_TRUE(start.Create("BRELZelk")) << start.GetError();
    EXPECT_EQ(looks, 1);
    EXPECT_FALSE(second.Create("BRELZelk"));
    EXPECT_TRUE(second.HeldElsewhere());
    EXPECT_EQ(looks, 1) << "a holder was taken for a look";
    plat::NamedSemaphore::SetBetweenLooksHookForTests({});
    ::close(look);
}

// Whoever finds the lock held reads the holder's id, where it can be reached and its note, each
// kept when the other changes; a record without an address, as copies that say none write it,
// reads as it did.
TEST(SemaphoreTest, TheHoldersAddressAndNoteAreReadBackApart)
{
    plat::NamedSemaphore holder;
    ASSERT_TRUE(holder.Create("BRELZelk"));
    const std::string socket = "/run/user/1000/a folder/BRELZelk.socket";
    holder.SetNote("it cannot take documents");
    holder.SetAddress(socket);
    EXPECT_EQ(plat::NamedSemaphore::HolderProcess("BRELZelk"), ::getpid());
    EXPECT_EQ(plat::NamedSemaphore::HolderAddress("BRELZelk"), socket);
    EXPECT_EQ(plat::NamedSemaphore::HolderNote("BRELZelk"), "it cannot take documents");
    holder.SetNote(std::string());
    EXPECT_EQ(plat::NamedSemaphore::HolderAddress("BRELZelk"), socket);
    EXPECT_EQ(plat::NamedSemaphore::HolderNote("BRELZelk"), "");
    // A line feed would end the line the address shares with the id.
    holder.SetAddress("/run/a\nb.socket");
    EXPECT_EQ(plat::NamedSemaphore::HolderAddress("BRELZelk"), "");
    EXPECT_EQ(plat::NamedSemaphore::HolderProcess("BRELZelk"), ::getpid());

    const std::string path = plat::NamedSemaphore::LockPath("BRELZelk");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << path;
    const std::string older = std::to_string(::getpid()) + "\nan older copy's note";
    ASSERT_EQ(::pwrite(fd, older.data(), older.size(), 0), static_cast<ssize_t>(older.size()));
    ::close(fd);
    EXPECT_EQ(plat::NamedSemaphore::HolderProcess("BRELZelk"), ::getpid());
    EXPECT_EQ(plat::NamedSemaphore::HolderAddress("BRELZelk"), "");
    EXPECT_EQ(plat::NamedSemaphore::HolderNote("BRELZelk"), "an older copy's note");

    holder.Release();
    EXPECT_EQ(plat::NamedSemaphore::HolderAddress("BRELZelk"), "");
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
    REQUIRE_RIGHT(::geteuid() == 0, "files of another user can only be made by root");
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

namespace {

// True while some process holds the lock file.
bool Held(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

// A home of this user that only this user may write, and a temporary folder, for one case.
std::pair<std::string, std::string> FreshHomeAndTemp()
{
    namespace fs = std::filesystem;
    const std::string home = testutil::MakeTempDir("lockhome"), temp = testutil::MakeTempDir("locktemp");
    fs::permissions(home, fs::perms::owner_all, fs::perm_options::replace);
    return {home, temp};
}

} // namespace

// ~/.cache belongs to every program of the user: one may have made it with group write (a
// umask of 002 with a group per user) or put something else there, and then it holds no lock
// safely. Starts with and without the runtime folder lock in one place all the same: a folder
// of the user's alone right in the home, or the shared temporary folder where the home itself
// may be written by others.
TEST(SemaphoreTest, StartsWithAndWithoutTheRuntimeFolderMeetWhereverTheHomeLetsThemLock)
{
    namespace fs = std::filesystem;
    const std::string runtime = std::getenv("XDG_RUNTIME_DIR");
    struct Case {
        const char* what;
        std::function<void(const fs::path& home)> make;
        bool inHome;
    };
    const Case cases[] = {
        {"~/.cache may be written by the group",
         [](const fs::path& home) {
             fs::create_directories(home / ".cache");
             fs::permissions(home / ".cache",
                             fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read |
                                 fs::perms::others_exec,
                             fs::perm_options::replace);
         },
         true},
        {"~/.cache is a regular file",
         [](const fs::path& home) { testutil::WriteFileText(home / ".cache", ""); }, true},
        {"~/.cache leads nowhere",
         [](const fs::path& home) { fs::create_symlink(home / "gone", home / ".cache"); }, true},
        {"the home may be written by the group",
         [](const fs::path& home) { fs::permissions(home, fs::perms::group_write, fs::perm_options::add); },
         false},
    };
    int display = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto [home, temp] = FreshHomeAndTemp();
        c.make(home);
        ScopedEnvironment env({{"HOME", home},
                               {"TMPDIR", temp},
                               {"DISPLAY", ":" + std::to_string(display++)},
                               {"WAYLAND_DISPLAY", ""}});
        for (const bool holderHasIt : {true, false}) {
            SCOPED_TRACE(holderHasIt ? "the holder has the runtime folder" : "the later one has it");
            ScopedEnvironment holderSide({{"XDG_RUNTIME_DIR", holderHasIt ? runtime : ""}});
            plat::NamedSemaphore held;
            ASSERT_TRUE(held.Create("BRELZelk")) << held.GetError();
            EXPECT_EQ(held.GetWarning(), "");
            ScopedEnvironment laterSide({{"XDG_RUNTIME_DIR", holderHasIt ? "" : runtime}});
            EXPECT_TRUE(plat::NamedSemaphore::Exists("BRELZelk"));
            plat::NamedSemaphore later;
            EXPECT_FALSE(later.Create("BRELZelk"));
        }
        ScopedEnvironment without({{"XDG_RUNTIME_DIR", std::string()}});
        const fs::path folder = Folder(plat::NamedSemaphore::LockPath("BRELZelk"));
        if (c.inHome) {
            EXPECT_EQ(folder.parent_path(), fs::path(home));
            EXPECT_EQ(folder.filename().string().rfind(".brellin-", 0), 0u) << folder;
            EXPECT_EQ(fs::symlink_status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
        } else {
            EXPECT_EQ(folder, fs::path(temp) / ("brellin-" + std::to_string(::getuid())));
        }
    }
}

// A lock under the home that cannot be taken (here a folder in the way of the lock file; a file
// of mode 0400, which means nothing to root, in the program's test) is passed over by every start
// alike: with the runtime folder or without it, the locks go to the shared temporary folder
// instead, where the starts meet, whichever comes first; the holder says why the home was passed
// over. Once the way is clear the home holds the locks again.
TEST(SemaphoreTest, ALockUnderTheHomeThatCannotBeTakenIsPassedOverByEveryStartAlike)
{
    namespace fs = std::filesystem;
    const std::string runtime = std::getenv("XDG_RUNTIME_DIR");
    const auto [home, temp] = FreshHomeAndTemp();
    ScopedEnvironment env({{"HOME", home},
                           {"TMPDIR", temp},
                           {"DISPLAY", ":31"},
                           {"WAYLAND_DISPLAY", "wayland-31"},
                           {"XDG_SESSION_ID", ""}});
    // Each folder holds the Wayland display's lock, then the X display's.
    const std::vector<std::string> paths = plat::NamedSemaphore::LockPaths("BRELZelk");
    ASSERT_EQ(paths.size(), 4u);
    ASSERT_EQ(Folder(paths[1]), runtime);
    ASSERT_EQ(Folder(Folder(paths[3])), home + "/.cache");
    const std::string blocked = paths[3];
    fs::create_directories(blocked + "/inside");
    const std::string shared = temp + "/brellin-" + std::to_string(::getuid());

    for (const bool holderHasIt : {true, false}) {
        SCOPED_TRACE(holderHasIt ? "the holder has the runtime folder" : "the later one has it");
        ScopedEnvironment holderSide({{"XDG_RUNTIME_DIR", holderHasIt ? runtime : ""}});
        plat::NamedSemaphore held;
        ASSERT_TRUE(held.Create("BRELZelk")) << held.GetError();
        EXPECT_NE(held.GetWarning().find(blocked + " is in the way of the lock file"), std::string::npos)
            << held.GetWarning();
        EXPECT_TRUE(Held(shared + "/BRELZelk@x11-:31.lock"));
        EXPECT_FALSE(Held(paths[2]));
        for (const bool laterHasIt : {true, false}) {
            ScopedEnvironment laterSide({{"XDG_RUNTIME_DIR", laterHasIt ? runtime : ""}});
            // A start that knows only the X display meets it too.
            ScopedEnvironment lost({{"WAYLAND_DISPLAY", std::string(laterHasIt ? "wayland-31" : "")}});
            EXPECT_TRUE(plat::NamedSemaphore::Exists("BRELZelk")) << laterHasIt;
            plat::NamedSemaphore later;
            EXPECT_FALSE(later.Create("BRELZelk")) << laterHasIt;
            EXPECT_TRUE(later.HeldElsewhere()) << later.GetError();
        }
    }

    fs::remove_all(blocked);
    plat::NamedSemaphore first;
    ASSERT_TRUE(first.Create("BRELZelk")) << first.GetError();
    EXPECT_EQ(first.GetWarning(), "");
    EXPECT_TRUE(Held(blocked));
}

// Anything but a regular file at a lock file's name (a FIFO here) is no lock: it passes for no
// running copy, the lock code never waits on it for a writer, and taking the name puts a lock
// file in its place.
TEST(SemaphoreTest, AFifoAtALockFilesNameIsReplacedWithoutWaitingOnIt)
{
    namespace fs = std::filesystem;
    ScopedEnvironment env({{"DISPLAY", ":32"}, {"WAYLAND_DISPLAY", ""}, {"XDG_SESSION_ID", ""}});
    const std::vector<std::string> paths = plat::NamedSemaphore::LockPaths("BRELZelk");
    ASSERT_EQ(paths.size(), 2u); // the runtime folder's and the home's
    for (const std::string& path : paths) {
        fs::create_directories(Folder(path));
        fs::permissions(Folder(path), fs::perms::owner_all, fs::perm_options::replace);
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
    }
    auto checks = std::async(std::launch::async, [] {
        const bool existed = plat::NamedSemaphore::Exists("BRELZelk");
        plat::NamedSemaphore taken;
        const bool created = taken.Create("BRELZelk");
        return std::make_pair(existed, created);
    });
    // The checks make a few calls that return at once: the wait is only a safety net for code
    // that opened the FIFO to read and so waits for a writer that never comes.
    if (checks.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        // A writer ends the wait.
        std::vector<int> writers;
        for (const std::string& path : paths)
            writers.push_back(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
        checks.wait();
        for (const int fd : writers)
            if (fd >= 0)
                ::close(fd);
        FAIL() << "the lock code waited on a FIFO at the lock file's name";
    }
    const auto [existed, created] = checks.get();
    EXPECT_FALSE(existed);
    EXPECT_TRUE(created);
    for (const std::string& path : paths) {
        struct stat st {};
        ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << path;
    }
}
