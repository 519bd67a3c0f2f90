// The built program started the way users start it on one machine without a
// session folder (no XDG_RUNTIME_DIR, so the locks go to a folder under each
// user's home): a second user runs it beside the first, and a second start by
// the same user is refused with its reason on the terminal and a failure status.
#include "ProgramProcess.h"
#include "common/TestUtil.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace programtest;

constexpr uid_t kOtherUser = 65534; // nobody

// The start of the given user, with a document when one is given.
Child StartProgram(const std::string& shared, const std::string& who, int uid,
                   const std::string& document = {})
{
    StartOptions o;
    o.who = who;
    o.uid = uid;
    if (!document.empty()) {
        o.args = {document};
        o.tag = "again";
    }
    return programtest::StartProgram(shared, o);
}

class TwoUsersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!fs::exists(ProgramPath()))
            GTEST_SKIP() << "the program is not built";
        m_shared = MakeSharedFolderForOtherUsers("zelkusers");
        ASSERT_FALSE(m_shared.empty());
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
    std::string LockOf(const std::string& who) const
    {
        return HomeLockFolder(m_shared, who) + "/BRELZelk.lock";
    }
    // Waits until the user's start holds its lock (its folder is made on the way).
    bool WaitLocked(const std::string& who, pid_t pid) const
    {
        return WaitWhileRunning(pid, [&] { return Held(LockOf(who)); });
    }
    std::string SharedLockOf(uid_t uid) const
    {
        return m_shared + "/brellin-" + std::to_string(uid) + "/BRELZelk.lock";
    }

    std::string m_shared;
    Child m_first, m_second, m_again;
};

TEST_F(TwoUsersTest, ASecondUserRunsTheProgramBesideTheFirst)
{
    REQUIRE_RIGHT(::geteuid() == 0 && fs::exists("/usr/bin/setpriv"),
                  "starting the program as another user needs root and setpriv");
    ASSERT_TRUE(ReachableByOthersWherePossible(m_shared))
        << "user 65534 cannot pass the folders above " << m_shared << ", though /tmp is open to it";
    REQUIRE_RIGHT(PassableByOthers(m_shared), "user 65534 can pass neither the folders above " + m_shared +
                                                  " nor /tmp: the second user needs a folder it can reach");

    m_first = StartProgram(m_shared, "first", -1);
    ASSERT_TRUE(WaitLocked("first", m_first.pid)) << testutil::ReadFileText(m_first.errPath);

    m_second = StartProgram(m_shared, "second", static_cast<int>(kOtherUser));
    ASSERT_TRUE(WaitLocked("second", m_second.pid)) << testutil::ReadFileText(m_second.errPath);
    // Nobody else may look into or lock a user's lock folder.
    struct stat st {};
    ASSERT_EQ(::stat(HomeLockFolder(m_shared, "second").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kOtherUser);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    int status = 0;
    EXPECT_EQ(::waitpid(m_first.pid, &status, WNOHANG), 0) << "the first user's program ended";
}

TEST_F(TwoUsersTest, ASecondStartOfTheSameUserSaysWhyAndFails)
{
    m_first = StartProgram(m_shared, "first", -1);
    ASSERT_TRUE(WaitLocked("first", m_first.pid)) << testutil::ReadFileText(m_first.errPath);

    m_again = StartProgram(m_shared, "first", -1);
    const int code = RunToEnd(m_again);
    EXPECT_EQ(code, 1);
    const std::string said = testutil::ReadFileText(m_again.errPath);
    EXPECT_NE(said.find("Brellin Zelk is already running for this user"), std::string::npos) << said;

    // A lock folder that another user owns is never used: under the home it is
    // passed over for one of the shared folder; there it is refused with the
    // reason.
    Stop(m_first);
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(HomeLockFolder(m_shared, "first").c_str(), kOtherUser, kOtherUser), 0);
        m_first = StartProgram(m_shared, "first", -1);
        ASSERT_TRUE(WaitHeld(SharedLockOf(::getuid()), m_first.pid))
            << testutil::ReadFileText(m_first.errPath);
        Stop(m_first);
        const std::string folder = m_shared + "/brellin-" + std::to_string(::getuid());
        ASSERT_EQ(::chown(folder.c_str(), kOtherUser, kOtherUser), 0);
        m_again = StartProgram(m_shared, "first", -1);
        EXPECT_EQ(RunToEnd(m_again), 1);
        const std::string why = testutil::ReadFileText(m_again.errPath);
        EXPECT_NE(why.find("belongs to another user"), std::string::npos) << why;
    }
}

TEST_F(TwoUsersTest, ASecondStartWithADocumentHandsItToTheFirstAndEnds)
{
    m_first = StartProgram(m_shared, "first", -1);
    ASSERT_TRUE(WaitLocked("first", m_first.pid)) << testutil::ReadFileText(m_first.errPath);
    // A file of no document type: the first copy's answer (a box, on the
    // terminal without a screen) shows that it tried to open it.
    const std::string notes = m_shared + "/notes.txt";
    testutil::WriteFileText(notes, "x");
    const std::string said =
        "The document " + notes +
        " could not be opened.\n\nOnly files whose names end in .qim or .qam are Zelk documents.";
    // The socket appears once the first copy is past its start and listens.
    const auto socket = [&] { return HomeLockFolder(m_shared, "first") + "/BRELZelk.socket"; };
    ASSERT_TRUE(WaitWhileRunning(m_first.pid, [&] { return fs::exists(socket()); }))
        << testutil::ReadFileText(m_first.errPath);
    m_again = StartProgram(m_shared, "first", -1, notes);
    EXPECT_EQ(RunToEnd(m_again), 0) << testutil::ReadFileText(m_again.errPath);
    EXPECT_EQ(testutil::ReadFileText(m_again.errPath).find("already running"), std::string::npos);
    EXPECT_TRUE(WaitForText(m_first.errPath, said, m_first.pid)) << testutil::ReadFileText(m_first.errPath);
}

} // namespace
