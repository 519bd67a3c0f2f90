// A copy of the built program that takes an end signal (SIGTERM: a logout, kill) at a chosen point,
// held there by tracing its window's thread: while it opens a later start's document, and while it
// opens its own during its start. Whoever finds its socket gone learns from the lock that nobody
// listens any more, and the later start is never told its document was handed over.
#include "ProgramProcess.h"
#include "SyscallHold.h"
#include "common/TestUtil.h"

#include <deque>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <signal.h>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace endingcopytest {

namespace fs = std::filesystem;
using namespace programtest;

bool EndsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

class EndingCopyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!fs::exists(ProgramPath()))
            GTEST_SKIP() << "the program is not built";
        m_shared = MakeSharedFolder("zelkending", 80);
        ASSERT_FALSE(m_shared.empty());
    }
    void TearDown() override
    {
        for (Child& c : m_children)
            Stop(c);
        std::error_code ec;
        if (!m_shared.empty())
            fs::remove_all(m_shared, ec);
    }
    Child& Start(const std::string& tag, std::vector<std::string> args, bool traced = false)
    {
        StartOptions o;
        o.who = "user";
        o.tag = tag;
        o.args = std::move(args);
        o.session = {{"DISPLAY", ":61"}};
        o.traced = traced;
        m_children.push_back(StartProgram(m_shared, o));
        return m_children.back();
    }
    std::string Document(const std::string& name)
    {
        const std::string path = m_shared + "/" + name;
        testutil::WriteFileText(path, "x");
        return path;
    }
    // The user's lock files (no runtime folder: they lie under the home).
    std::vector<std::string> LockFiles() const
    {
        std::vector<std::string> locks;
        const std::string folder = HomeLockFolder(m_shared, "user");
        std::error_code ec;
        for (auto it = fs::directory_iterator(folder, ec); !folder.empty() && !ec && it != fs::directory_iterator();
             it.increment(ec))
            if (it->path().extension() == ".lock")
                locks.push_back(it->path().string());
        return locks;
    }

    std::string m_shared;
    std::deque<Child> m_children;
};

// Held where it removes its socket, the copy has already taken its address off the lock; then it
// ends by the signal. A later start whose document it was opening when the signal came is left
// unanswered and opens the document itself, as the copy that stays.
TEST_F(EndingCopyTest, ACopyEndedBySignalLeavesNoAddressWhereNobodyListensAndAnswersNoLaterStart)
{
    for (const bool inLaterDocument : {true, false}) {
        SCOPED_TRACE(inLaterDocument ? "while it opens a later start's document" : "while it opens its own");
        const std::string own = Document(inLaterDocument ? "own.txt" : "own.qim");
        const std::string later = Document("later.qim");
        Child& copy = Start(inLaterDocument ? "copy-later" : "copy-own", {own}, true);
        std::optional<SyscallHold> hold;
        hold.emplace(copy.pid);
        const auto release = [&] {
            if (hold->Ended())
                copy.pid = -1;
            hold.reset();
        };
        Child* waiting = nullptr;
        if (inLaterDocument) {
            // The later start comes while the copy is about to listen: it waits, and its document
            // is opened once the copy has started.
            const bool listening = hold->RunUntil([](uint64_t call, const uint64_t*) { return call == SYS_listen; });
            ASSERT_TRUE(listening) << hold->Why() << ": " << testutil::ReadFileText(copy.errPath);
            waiting = &Start("later", {later});
        }
        const std::string opened = inLaterDocument ? later : own;
        const bool opening = hold->RunUntil([&](uint64_t call, const uint64_t* args) {
            return call == SYS_openat && hold->StringAt(args[1]) == opened;
        });
        ASSERT_TRUE(opening) << hold->Why() << ": " << testutil::ReadFileText(copy.errPath);
        // To the process, as kill sends it: taken while the window's thread is held in the open.
        ASSERT_EQ(::kill(copy.pid, SIGTERM), 0);
        std::string socket;
        const bool removing = hold->RunUntil([&](uint64_t call, const uint64_t* args) {
            const uint64_t at = call == SYS_unlink ? args[0] : call == SYS_unlinkat ? args[1] : 0;
            socket = at ? hold->StringAt(at) : std::string();
            return EndsWith(socket, ".socket");
        });
        ASSERT_TRUE(removing) << hold->Why() << ": " << testutil::ReadFileText(copy.errPath);
        const std::vector<std::string> locks = LockFiles();
        ASSERT_FALSE(locks.empty());
        for (const std::string& lock : locks)
            EXPECT_EQ(testutil::ReadFileText(lock).find(socket), std::string::npos)
                << lock << " still gives " << socket << " where nobody listens";
        release();
        int status = 0;
        ASSERT_EQ(::waitpid(copy.pid, &status, 0), copy.pid);
        copy.pid = -1;
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM)
            << "status " << status << ": " << testutil::ReadFileText(copy.errPath);
        if (waiting) {
            // It becomes the copy (it holds the lock) rather than ending as one that handed its
            // document over.
            const bool stays = WaitWhileRunning(waiting->pid, [&] {
                for (const std::string& lock : LockFiles())
                    if (Held(lock))
                        return true;
                return false;
            });
            EXPECT_TRUE(stays) << "the later start ended: " << testutil::ReadFileText(waiting->outPath)
                               << testutil::ReadFileText(waiting->errPath);
            EXPECT_EQ(testutil::ReadFileText(waiting->outPath).find("was handed to the copy"), std::string::npos);
            Stop(*waiting);
        }
        if (HasFailure())
            return;
    }
}

} // namespace endingcopytest
