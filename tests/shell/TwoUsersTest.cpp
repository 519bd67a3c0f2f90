// The built program started the way users start it on one machine without a
// session folder (no XDG_RUNTIME_DIR, so the locks go to the shared temporary
// folder): a second user runs it beside the first, and a second start by the
// same user is refused with its reason on the terminal and a failure status.
#include "common/TestUtil.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr uid_t kOtherUser = 65534; // nobody

struct Child {
    pid_t pid = -1;
    std::string errPath;
};

// Starts the program with a home of its own under the shared folder, as the
// given user (the current one when uid is negative).
Child StartProgram(const std::string& shared, const std::string& who, int uid,
                   const std::string& document = {})
{
    const std::string home = shared + "/" + who;
    fs::create_directories(home);
    if (uid >= 0 && ::chown(home.c_str(), static_cast<uid_t>(uid), static_cast<gid_t>(uid)) != 0)
        ADD_FAILURE() << "chown " << home;
    Child c;
    c.errPath = shared + "/" + who + (document.empty() ? "" : ".again") + ".stderr";
    const std::string program = std::string(ZELK_BINARY_DIR) + "/app/zelk";
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int err = ::open(c.errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err >= 0) {
            ::dup2(err, 2);
            ::dup2(err, 1);
        }
        ::unsetenv("XDG_RUNTIME_DIR");
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::setenv("TMPDIR", shared.c_str(), 1);
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
        ::setenv("BRELLIN_CONFIG_DIR", (home + "/.config/Brellin").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
        if (uid >= 0) {
            const std::string id = std::to_string(uid);
            const std::string reuid = "--reuid=" + id, regid = "--regid=" + id;
            ::execl("/usr/bin/setpriv", "setpriv", reuid.c_str(), regid.c_str(), "--clear-groups",
                    program.c_str(), static_cast<char*>(nullptr));
        } else {
            if (document.empty())
                ::execl(program.c_str(), "zelk", static_cast<char*>(nullptr));
            else
                ::execl(program.c_str(), "zelk", document.c_str(), static_cast<char*>(nullptr));
        }
        ::_exit(127);
    }
    c.pid = pid;
    return c;
}

// True once some process holds the lock file (the program is past its
// single-instance check and running).
bool Held(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

bool WaitHeld(const std::string& path, pid_t pid)
{
    for (int i = 0; i < 300; ++i) {
        if (Held(path))
            return true;
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// The exit status, or -1 when the process had to be killed after the wait.
int WaitExit(pid_t pid, int seconds)
{
    for (int i = 0; i < seconds * 10; ++i) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
}

void Stop(Child& c)
{
    if (c.pid > 0) {
        ::kill(c.pid, SIGKILL);
        ::waitpid(c.pid, nullptr, 0);
        c.pid = -1;
    }
}

class TwoUsersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!fs::exists(std::string(ZELK_BINARY_DIR) + "/app/zelk"))
            GTEST_SKIP() << "the program is not built";
        // A folder every user may write, like /tmp (the test scratch is private).
        std::string tmpl = (fs::temp_directory_path() / "zelkusers-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        m_shared = tmpl;
        fs::permissions(m_shared, fs::perms::all | fs::perms::sticky_bit, fs::perm_options::replace);
    }
    void TearDown() override
    {
        for (Child* c : {&m_first, &m_second, &m_again})
            Stop(*c);
        if (!m_shared.empty()) {
            std::error_code ec;
            fs::remove_all(m_shared, ec);
        }
    }
    std::string LockOf(uid_t uid) const
    {
        return m_shared + "/brellin-" + std::to_string(uid) + "/BRELZelk.lock";
    }

    std::string m_shared;
    Child m_first, m_second, m_again;
};

TEST_F(TwoUsersTest, ASecondUserRunsTheProgramBesideTheFirst)
{
    if (::geteuid() != 0 || !fs::exists("/usr/bin/setpriv"))
        GTEST_SKIP() << "starting the program as another user needs root and setpriv";

    m_first = StartProgram(m_shared, "first", -1);
    ASSERT_TRUE(WaitHeld(LockOf(::getuid()), m_first.pid)) << testutil::ReadFileText(m_first.errPath);

    m_second = StartProgram(m_shared, "second", static_cast<int>(kOtherUser));
    ASSERT_TRUE(WaitHeld(LockOf(kOtherUser), m_second.pid)) << testutil::ReadFileText(m_second.errPath);
    // Nobody else may look into or lock a user's lock folder.
    struct stat st {};
    ASSERT_EQ(::stat((m_shared + "/brellin-" + std::to_string(kOtherUser)).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kOtherUser);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    int status = 0;
    EXPECT_EQ(::waitpid(m_first.pid, &status, WNOHANG), 0) << "the first user's program ended";
}

TEST_F(TwoUsersTest, ASecondStartOfTheSameUserSaysWhyAndFails)
{
    m_first = StartProgram(m_shared, "first", -1);
    ASSERT_TRUE(WaitHeld(LockOf(::getuid()), m_first.pid)) << testutil::ReadFileText(m_first.errPath);

    m_again = StartProgram(m_shared, "first", -1);
    const int code = WaitExit(m_again.pid, 30);
    m_again.pid = -1;
    EXPECT_EQ(code, 1);
    const std::string said = testutil::ReadFileText(m_again.errPath);
    EXPECT_NE(said.find("Brellin Zelk is already running for this user"), std::string::npos) << said;

    // A lock folder that another user owns is refused with the reason, never
    // used; here the shared folder holds such a folder under this user's name.
    Stop(m_first);
    if (::geteuid() == 0) {
        const std::string folder = m_shared + "/brellin-" + std::to_string(::getuid());
        ASSERT_EQ(::chown(folder.c_str(), kOtherUser, kOtherUser), 0);
        m_again = StartProgram(m_shared, "first", -1);
        EXPECT_EQ(WaitExit(m_again.pid, 30), 1);
        m_again.pid = -1;
        const std::string why = testutil::ReadFileText(m_again.errPath);
        EXPECT_NE(why.find("belongs to another user"), std::string::npos) << why;
    }
}

TEST_F(TwoUsersTest, ASecondStartWithADocumentHandsItToTheFirstAndEnds)
{
    m_first = StartProgram(m_shared, "first", -1);
    ASSERT_TRUE(WaitHeld(LockOf(::getuid()), m_first.pid)) << testutil::ReadFileText(m_first.errPath);
    // A file of no document type: the first copy's answer (a box, on the
    // terminal without a screen) shows that it tried to open it.
    const std::string notes = m_shared + "/notes.txt";
    testutil::WriteFileText(notes, "x");
    const std::string said = "The document " + notes + " could not be opened.";
    // The socket appears once the first copy is past its start.
    const std::string socket = m_shared + "/brellin-" + std::to_string(::getuid()) + "/BRELZelk.socket";
    for (int i = 0; i < 300 && !fs::exists(socket); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    m_again = StartProgram(m_shared, "first", -1, notes);
    EXPECT_EQ(WaitExit(m_again.pid, 60), 0) << testutil::ReadFileText(m_again.errPath);
    m_again.pid = -1;
    EXPECT_EQ(testutil::ReadFileText(m_again.errPath).find("already running"), std::string::npos);
    bool told = false;
    for (int i = 0; i < 300 && !told; ++i) {
        told = testutil::ReadFileText(m_first.errPath).find(said) != std::string::npos;
        if (!told)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(told) << testutil::ReadFileText(m_first.errPath);
}

} // namespace
