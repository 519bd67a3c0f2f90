// Recent entries on a medium that no longer answers, as a network mount whose server is down: a
// FUSE mount whose daemon is stopped. Nothing of a start, of a later start, nor of a document
// handed to the running copy asks that mount.
#include "ShellTestApp.h"
#include "common/MainLoop.h"
#include "common/TestUtil.h"
#include "platform/base/Registry.h"
#include "platform/gui/Semaphore.h"
#include "shell/DocumentHandOff.h"
#include "shell/MainFrame.h"
#include "shell/OstrelApp.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Named: the test sources may be built as one unit.
namespace recententriestest {

namespace fs = std::filesystem;

// bindfs of a folder at another, in a mount namespace of the calling thread's own (the mount ends
// with the test program, however that ends); its daemon can be stopped and let go on.
class StoppableMount {
public:
    StoppableMount(const std::string& below, const std::string& folder) : m_folder(folder)
    {
        struct stat before {};
        if (::stat(folder.c_str(), &before) != 0 || ::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            m_reason = std::string("no mount namespace of the test's own: ") + std::strerror(errno);
            return;
        }
        const pid_t test = ::getpid();
        m_daemon = ::fork();
        if (m_daemon == 0) {
            testutil::EndWithTheTest(test);
            ::execlp("bindfs", "bindfs", "-f", below.c_str(), folder.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // A bound against a hang only: the mount comes, or bindfs ends.
        for (int i = 0; m_daemon > 0 && i < 120000; ++i) {
            struct stat now {};
            if (::stat(folder.c_str(), &now) == 0 && now.st_dev != before.st_dev) {
                m_mounted = true;
                return;
            }
            int status = 0;
            if (::waitpid(m_daemon, &status, WNOHANG) == m_daemon) {
                m_daemon = -1;
                m_reason = "bindfs could not mount " + below + " at " + folder + ": it ended with status " +
                           std::to_string(status);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        m_reason = "bindfs made no mount at " + folder;
    }
    ~StoppableMount()
    {
        GoOn();
        if (m_mounted)
            ::umount2(m_folder.c_str(), MNT_DETACH);
        if (m_daemon > 0) {
            ::kill(m_daemon, SIGTERM);
            ::waitpid(m_daemon, nullptr, 0);
        }
    }
    bool Mounted() const { return m_mounted; }
    const std::string& Reason() const { return m_reason; }
    void Stop()
    {
        if (m_daemon > 0)
            ::kill(m_daemon, SIGSTOP);
    }
    void GoOn()
    {
        if (m_daemon > 0)
            ::kill(m_daemon, SIGCONT);
    }

private:
    std::string m_folder, m_reason;
    pid_t m_daemon = -1;
    bool m_mounted = false;
};

// Watches every thread of this process while the mount's daemon is stopped: a thread that waits
// for the daemon's answer asked the mount. It is then let go on (the test goes on to say so); so
// is a test that waits for longer than any start takes (a bound against a hang only, for a
// kernel that does not say where a thread waits).
class MountAskedWatch {
public:
    explicit MountAskedWatch(StoppableMount& mount) : m_mount(mount)
    {
        m_thread = std::thread([this] { Run(); });
    }
    ~MountAskedWatch()
    {
        m_end = true;
        m_thread.join();
    }
    // Which threads asked the mount, by name; empty when none did.
    std::string Asked()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        return m_asked;
    }

private:
    void Run()
    {
        const auto hang = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!m_end) {
            std::error_code ec;
            for (auto it = fs::directory_iterator("/proc/self/task", ec);
                 !ec && it != fs::directory_iterator(); it.increment(ec)) {
                const std::string where = testutil::ReadFileText(it->path().string() + "/wchan");
                if (where.find("request_wait_answer") != std::string::npos || where.rfind("fuse_", 0) == 0) {
                    std::string name = testutil::ReadFileText(it->path().string() + "/comm");
                    while (!name.empty() && name.back() == '\n')
                        name.pop_back();
                    Saw("thread " + name + " (waits in " + where + ")");
                }
            }
            if (std::chrono::steady_clock::now() > hang)
                Saw("the test, held for two minutes");
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    void Saw(const std::string& what)
    {
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            if (m_asked.find(what) == std::string::npos)
                m_asked += what + "; ";
        }
        m_mount.GoOn();
    }

    StoppableMount& m_mount;
    std::thread m_thread;
    std::atomic<bool> m_end{false};
    std::mutex m_mutex;
    std::string m_asked;
};

const char* const kRecentKey = "Software\\Brellin\\Zelk\\Brellin Zelk\\Recent File List";

void SetText(plat::HKEY key, const std::string& name, uint32_t type, const std::string& data)
{
    ASSERT_EQ(plat::RegSetValue(key, name, type, data.data(), data.size()), 0) << name;
}

class RecentEntriesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        shelltest::App();
        setenv("HOME", (testutil::ScratchDir() + "/home").c_str(), 1);
        shelltest::ClearRegistry();
    }
    void TearDown() override { Stop(); }
    bool Start(const std::vector<std::string>& args = {})
    {
        m_app = std::make_unique<COstrelApp>();
        m_app->m_splashDelayMs = 0;
        m_app->m_updateMimeDatabase = false;
        m_app->m_terminalTold = true;
        return m_app->InitInstance(args);
    }
    void Stop()
    {
        if (m_app) {
            m_app->ExitInstance();
            m_app.reset();
        }
    }
    std::unique_ptr<COstrelApp> m_app;
};

// A start, a later start that finds the copy ending, and a document handed to the running copy,
// with recent entries on the stopped mount both as a list stored before resolved names were kept
// and as one stored since: none of them asks the mount, and the entries stay listed.
TEST_F(RecentEntriesTest, EntriesOnAMountThatDoesNotAnswerHoldNoStartAndNoHandOver)
{
    REQUIRE_COMMANDS("bindfs");
    // A level below the temporary folder, which the program looks through at its start.
    const std::string scratch = testutil::MakeTempDir("recent"), below = scratch + "/below",
                      folder = scratch + "/mount";
    fs::create_directories(below + "/far");
    fs::create_directories(folder);
    testutil::WriteFileText(below + "/far/old.tst", "x");
    testutil::WriteFileText(below + "/far/new.tst", "x");
    StoppableMount mount(below, folder);
    REQUIRE_RIGHT(mount.Mounted(), mount.Reason());
    const std::string old = folder + "/far/old.tst", stored = folder + "/far/new.tst";
    {
        plat::HKEY key = nullptr;
        ASSERT_EQ(plat::RegCreateKey(plat::HKEY_CURRENT_USER, kRecentKey, &key, nullptr), 0);
        SetText(key, "File1", plat::REG_SZ, old);
        SetText(key, "File2", plat::REG_SZ, stored);
        SetText(key, "Resolved2", plat::REG_BINARY, stored + '\0' + stored);
        plat::RegCloseKey(key);
    }
    const std::string local = testutil::MakeTempDir("recent-local") + "/handed.tst";
    testutil::WriteFileText(local, "x");

    mount.Stop();
    MountAskedWatch watch(mount);
    {
        SCOPED_TRACE("a later start");
        plat::NamedSemaphore copy;
        ASSERT_TRUE(copy.Create(kZelkSemaphore));
        copy.SetNote("it is ending");
        EXPECT_FALSE(Start({local}));
        EXPECT_FALSE(m_app->HandedDocumentOff());
        Stop();
        EXPECT_EQ(watch.Asked(), "");
    }
    ASSERT_TRUE(Start());
    ASSERT_NE(m_app->GetMainFrame(), nullptr);
    EXPECT_EQ(watch.Asked(), "");

    std::vector<intptr_t> hints;
    m_app->GetDocManager().AddDocTemplate(shelltest::MakeRecordingTemplate(&hints));
    std::atomic<bool> done{false};
    bool sent = false;
    std::string why;
    std::thread later([&] {
        sent = CDocumentHandOff::Send({local}, &why);
        done = true;
    });
    testutil::ServeEventsUntil([&] { return done.load(); });
    later.join();
    EXPECT_TRUE(sent) << why;
    EXPECT_NE(m_app->GetDocManager().FindOpenDocument(local), nullptr);
    const plat::RecentFileList& recent = m_app->GetDocManager().Recent();
    ASSERT_EQ(recent.GetCount(), 3);
    EXPECT_EQ(recent[0], local);
    EXPECT_EQ(recent[1], old);
    EXPECT_EQ(recent[2], stored);
    Stop();
    EXPECT_EQ(watch.Asked(), "");
}

} // namespace recententriestest
