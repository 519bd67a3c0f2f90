// The built program in real processes, with the home not as the locks usually find it: a
// lock under the home that cannot be taken does not stop a start that holds its runtime
// folder's lock, and a ~/.cache that is no safe place for the locks still lets starts with and
// without the runtime folder meet.
#include "ProgramProcess.h"
#include "common/TestUtil.h"
#include "platform/gui/Semaphore.h"

#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

// Named: the test sources may be built as one unit.
namespace sessionlockstest {

namespace fs = std::filesystem;
using namespace programtest;

using Session = std::vector<std::pair<std::string, std::string>>;

constexpr int kOtherUser = 65534; // nobody

std::string Opened(const std::string& path)
{
    return "The document " + path + " could not be opened.";
}

size_t Count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// The lock files the program takes under the home for the display, with the variables the
// program gets (no runtime folder), as this process finds them.
std::vector<std::string> HomeLockPaths(const std::string& home, const std::string& display)
{
    const char* names[] = {"HOME", "XDG_RUNTIME_DIR", "DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_ID"};
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    for (const char* n : names) {
        const char* v = std::getenv(n);
        saved.emplace_back(n, v ? std::optional<std::string>(v) : std::nullopt);
        ::unsetenv(n);
    }
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("DISPLAY", display.c_str(), 1);
    std::vector<std::string> paths = plat::NamedSemaphore::LockPaths("BRELZelk");
    for (const auto& [n, v] : saved)
        v ? ::setenv(n.c_str(), v->c_str(), 1) : ::unsetenv(n.c_str());
    return paths;
}

void Own(const std::string& path, int uid)
{
    if (uid >= 0 && ::lchown(path.c_str(), static_cast<uid_t>(uid), static_cast<gid_t>(uid)) != 0)
        ADD_FAILURE() << "chown " << path;
}

class SessionLocksTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!fs::exists(ProgramPath()))
            GTEST_SKIP() << "the program is not built";
        m_shared = MakeSharedFolderForOtherUsers("zelklocks");
        ASSERT_FALSE(m_shared.empty());
    }
    void TearDown() override
    {
        for (Child& c : m_children)
            Stop(c);
        std::error_code ec;
        for (const std::string& folder : m_runtimes)
            fs::remove_all(folder, ec);
        if (!m_shared.empty())
            fs::remove_all(m_shared, ec);
    }
    // The home of the user's starts named who, made now (for the given user).
    std::string Home(const std::string& who, int uid = -1)
    {
        const std::string home = m_shared + "/" + who;
        fs::create_directories(home);
        fs::permissions(home, fs::perms::owner_all, fs::perm_options::replace);
        Own(home, uid);
        return home;
    }
    // A runtime folder of the user's alone, on a memory file system where there is one as a
    // session's is (the names of the socket under the home are then symbolic links).
    std::string Runtime(int uid = -1)
    {
        std::string made = "/dev/shm/zelkruntime-XXXXXX";
        if (!fs::is_directory("/dev/shm") || !::mkdtemp(made.data())) {
            made = m_shared + "/runtime-" + std::to_string(m_runtimes.size());
            fs::create_directories(made);
        }
        fs::permissions(made, fs::perms::owner_all, fs::perm_options::replace);
        Own(made, uid);
        m_runtimes.push_back(made);
        return made;
    }
    Child& Start(const std::string& who, const std::string& tag, const Session& session,
                 const std::vector<std::string>& args = {}, int uid = -1)
    {
        StartOptions o;
        o.who = who;
        o.tag = tag;
        o.session = session;
        o.args = args;
        o.uid = uid;
        m_children.push_back(StartProgram(m_shared, o));
        return m_children.back();
    }
    std::string Document(const std::string& name)
    {
        const std::string path = m_shared + "/" + name;
        testutil::WriteFileText(path, "x");
        return path;
    }

    std::string m_shared;
    std::vector<std::string> m_runtimes;
    std::deque<Child> m_children;
};

// The socket a copy of the display listens on in the runtime folder.
std::string RuntimeSocket(const std::string& runtime, const std::string& display)
{
    return runtime + "/BRELZelk@x11-" + display + ".socket";
}

bool IsSocket(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// Runs a start that is to hand its document over to its end: its exit status, or -1 once it
// listens on the socket as a copy of its own (or after two minutes, a bound against a hang only).
int RunToEndUnlessItListens(Child& c, const std::string& socket)
{
    const auto hang = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!IsSocket(socket) && std::chrono::steady_clock::now() < hang) {
        int status = 0;
        if (::waitpid(c.pid, &status, WNOHANG) == c.pid) {
            c.pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    Stop(c);
    return -1;
}

// A lock under the home that cannot be taken (a folder in its way, a lock file of mode 0400, a
// lock folder the user cannot write; modes, which mean nothing to root, in a start as another
// user) does not stop a start that holds its runtime folder's: the copy runs and says once why
// the home was passed over. Every start passes it over alike for the shared folder, where a
// start without the runtime folder still meets the copy and hands its document over.
TEST_F(SessionLocksTest, ALockUnderTheHomeThatCannotBeTakenDoesNotStopAStartWithTheRuntimeFolder)
{
    const bool root = ::geteuid() == 0;
    const bool canSwitch = fs::exists("/usr/bin/setpriv");
    if (root && canSwitch) {
        ASSERT_TRUE(ReachableByOthersWherePossible(m_shared))
            << "user 65534 cannot pass the folders above " << m_shared << ", though /tmp is open to it";
        REQUIRE_RIGHT(PassableByOthers(m_shared),
                      "user 65534 can pass neither the folders above " + m_shared +
                          " nor /tmp: the starts as that user need a folder it can reach");
    }
    struct Case {
        const char* what;
        bool needsModes;
        std::function<void(const std::string& lock)> make;
        std::function<std::string(const std::string& lock)> said;
    };
    const Case cases[] = {
        {"a folder in the way of the lock file", false,
         [](const std::string& lock) { fs::create_directories(lock + "/inside"); },
         [](const std::string& lock) {
             return lock + " is in the way of the lock file and cannot be removed";
         }},
        {"a lock file of mode 0400", true,
         [](const std::string& lock) {
             testutil::WriteFileText(lock, "");
             fs::permissions(lock, fs::perms::owner_read, fs::perm_options::replace);
         },
         [](const std::string& lock) { return "cannot open the lock file " + lock + ": Permission denied"; }},
        {"a lock folder of mode 0500", true,
         [](const std::string& lock) {
             fs::permissions(fs::path(lock).parent_path(), fs::perms::owner_read | fs::perms::owner_exec,
                             fs::perm_options::replace);
         },
         [](const std::string& lock) {
             return "cannot write in the folder " + fs::path(lock).parent_path().string() +
                    ": Permission denied";
         }},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ++number;
        if (c.needsModes && root && !canSwitch) {
            ADD_FAILURE()
                << "modes mean nothing to root, and starting the program as another user needs setpriv";
            continue;
        }
        const int uid = c.needsModes && root ? kOtherUser : -1;
        const std::string who = "user" + std::to_string(number), display = ":" + std::to_string(60 + number);
        const std::string home = Home(who);
        const std::vector<std::string> homeLocks = HomeLockPaths(home, display);
        ASSERT_EQ(homeLocks.size(), 1u);
        const std::string lock = homeLocks.front(), folder = fs::path(lock).parent_path().string();
        ASSERT_EQ(fs::path(folder).parent_path(), fs::path(home + "/.cache"));
        fs::create_directories(folder);
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
        c.make(lock);
        for (const std::string& p : {home, home + "/.cache", folder, lock})
            if (fs::exists(fs::symlink_status(p)))
                Own(p, uid);
        const std::string runtime = Runtime(uid);

        Child& first = Start(who, "with", {{"DISPLAY", display}, {"XDG_RUNTIME_DIR", runtime}}, {}, uid);
        // Running and listening, or saying that it cannot listen.
        if (!WaitWhileRunning(first.pid, [&] {
                return IsSocket(RuntimeSocket(runtime, display)) ||
                       testutil::ReadFileText(first.errPath).find("cannot be handed") != std::string::npos;
            })) {
            ADD_FAILURE() << testutil::ReadFileText(first.errPath);
            continue;
        }
        const std::string told = testutil::ReadFileText(first.errPath);
        EXPECT_EQ(Count(told, "Brellin Zelk: a later start in this session may not find this copy: "), 1u)
            << told;
        EXPECT_NE(told.find("may not find this copy: " + c.said(lock)), std::string::npos) << told;
        EXPECT_EQ(told.find("cannot be handed"), std::string::npos) << told;
        const std::string document = Document("doc" + std::to_string(number) + ".txt");
        Child& later = Start(who, "without", {{"DISPLAY", display}}, {document}, uid);
        const int code = RunToEnd(later);
        EXPECT_EQ(code, 0) << testutil::ReadFileText(later.errPath);
        if (code == 0) {
            EXPECT_TRUE(WaitForText(first.errPath, Opened(document), first.pid))
                << testutil::ReadFileText(first.errPath);
        }
        Stop(first);
    }
}

// ~/.cache made with group write (a umask of 002 with a group per user) or a file in its
// place is no safe folder for the locks: a start with the runtime folder and one of the same
// display without it (some launchers drop it) meet all the same, whichever starts first, and
// the later one hands its document to the copy.
TEST_F(SessionLocksTest, StartsWithAndWithoutTheRuntimeFolderMeetBesideACacheThatHoldsNoLocks)
{
    struct Case {
        const char* what;
        std::function<void(const std::string& cache)> make;
    };
    const Case cases[] = {
        {"~/.cache may be written by the group",
         [](const std::string& cache) {
             fs::create_directories(cache);
             fs::permissions(cache,
                             fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read |
                                 fs::perms::others_exec,
                             fs::perm_options::replace);
         }},
        {"~/.cache is a regular file", [](const std::string& cache) { testutil::WriteFileText(cache, ""); }},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool runtimeFirst : {true, false}) {
            SCOPED_TRACE(runtimeFirst ? "the copy has the runtime folder" : "the later start has it");
            ++number;
            const std::string who = "user" + std::to_string(number),
                              display = ":" + std::to_string(80 + number);
            c.make(Home(who) + "/.cache");
            const std::string runtime = Runtime();
            const Session with = {{"DISPLAY", display}, {"XDG_RUNTIME_DIR", runtime}},
                          without = {{"DISPLAY", display}};
            Child& first = Start(who, "first", runtimeFirst ? with : without);
            // Listening: in the runtime folder, or in the folder it holds its lock in.
            ASSERT_TRUE(WaitWhileRunning(first.pid, [&] {
                if (runtimeFirst)
                    return IsSocket(RuntimeSocket(runtime, display));
                std::error_code ec;
                for (const std::string& folder : {m_shared + "/" + who + "/.brellin-",
                                                  m_shared + "/brellin-" + std::to_string(::getuid())})
                    for (auto it = fs::directory_iterator(fs::path(folder).parent_path(), ec);
                         !ec && it != fs::directory_iterator(); it.increment(ec))
                        if (it->path().string().rfind(folder, 0) == 0 &&
                            IsSocket(it->path().string() + "/BRELZelk@x11-" + display + ".socket"))
                            return true;
                return false;
            })) << testutil::ReadFileText(first.errPath);
            const std::string document = Document("doc" + std::to_string(number) + ".txt");
            Child& later = Start(who, "later", runtimeFirst ? without : with, {document});
            // Had it not met the copy, it would listen beside the lock it took.
            const std::string ownSocket = runtimeFirst ? m_shared + "/brellin-" + std::to_string(::getuid()) +
                                                             "/BRELZelk@x11-" + display + ".socket"
                                                       : RuntimeSocket(runtime, display);
            const int code = RunToEndUnlessItListens(later, ownSocket);
            EXPECT_EQ(code, 0) << testutil::ReadFileText(later.errPath);
            if (code == 0) {
                EXPECT_TRUE(WaitForText(first.errPath, Opened(document), first.pid))
                    << testutil::ReadFileText(first.errPath);
            }
            EXPECT_EQ(testutil::ReadFileText(first.errPath).find("may not find this copy"),
                      std::string::npos);
            Stop(first);
        }
    }
}

} // namespace sessionlockstest
