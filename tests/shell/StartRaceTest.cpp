// The built program in real processes where the hand-off is hardest to meet: starts released at
// one instant, and folders and host names that make the socket's path longer than a socket
// address. One copy runs and every start's document reaches it.
#include "ProgramProcess.h"
#include "ShellTestApp.h"
#include "common/TestUtil.h"
#include "platform/gui/Semaphore.h"
#include "shell/DocumentHandOff.h"
#include "shell/OstrelApp.h"

#include <QApplication>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

// Named: the test sources may be built as one unit.
namespace startracetest {

namespace fs = std::filesystem;
using namespace programtest;

using Session = std::vector<std::pair<std::string, std::string>>;

std::string Opened(const std::string& path)
{
    return "The document " + path + " could not be opened.";
}

bool IsSocket(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

class StartRaceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!fs::exists(ProgramPath()))
            GTEST_SKIP() << "the program is not built";
        // Room under it for folders of exactly 120 characters.
        m_shared = MakeSharedFolder("zelkrace", 100);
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
    // A runtime folder of the user's alone.
    std::string Runtime(const std::string& path)
    {
        fs::create_directories(path);
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace);
        return path;
    }
    std::string Document(const std::string& name)
    {
        const std::string path = m_shared + "/" + name;
        testutil::WriteFileText(path, "x");
        return path;
    }
    Child& Start(StartOptions o)
    {
        m_children.push_back(StartProgram(m_shared, o));
        return m_children.back();
    }

    std::string m_shared;
    std::deque<Child> m_children;
};

// Four starts of one session, each with its own document, half of them with the runtime folder
// and half without (a launcher that drops it), are let go at one instant, as a file manager
// opening several selected files does, in a few rounds: one of them becomes the copy, every
// other ends handing its document over, and the copy opens all four.
TEST_F(StartRaceTest, StartsReleasedAtOneInstantLeaveOneCopyThatTakesEveryDocument)
{
    constexpr int kRounds = 6, kStarts = 4;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round + 1));
        const std::string who = "user" + std::to_string(round), display = ":" + std::to_string(40 + round);
        const std::string runtime = Runtime(m_shared + "/runtime" + std::to_string(round));
        int gate[2];
        ASSERT_EQ(::pipe2(gate, O_CLOEXEC), 0);
        std::vector<Child*> starts;
        std::vector<std::string> documents;
        for (int i = 0; i < kStarts; ++i) {
            documents.push_back(Document("doc" + std::to_string(round) + "-" + std::to_string(i) + ".txt"));
            StartOptions o;
            o.who = who;
            o.tag = "start" + std::to_string(i);
            o.args = {documents.back()};
            o.session = {{"DISPLAY", display}};
            if (i % 2 == 0)
                o.session.emplace_back("XDG_RUNTIME_DIR", runtime);
            o.gate = gate[0];
            o.gateWriter = gate[1];
            starts.push_back(&Start(o));
        }
        ::close(gate[0]);
        ::close(gate[1]);

        // Every start but the copy ends by itself.
        std::vector<int> codes(kStarts, -2);
        int ended = 0;
        for (int tick = 0; tick < 1200 && ended < kStarts - 1; ++tick) {
            for (int i = 0; i < kStarts; ++i) {
                int status = 0;
                if (codes[i] == -2 && ::waitpid(starts[i]->pid, &status, WNOHANG) == starts[i]->pid) {
                    codes[i] = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                    starts[i]->pid = -1;
                    ++ended;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        Child* copy = nullptr;
        for (int i = 0; i < kStarts; ++i) {
            const std::string err = testutil::ReadFileText(starts[i]->errPath);
            if (codes[i] == -2) {
                EXPECT_EQ(copy, nullptr) << "a second copy runs: " << err;
                copy = starts[i];
                continue;
            }
            EXPECT_EQ(codes[i], 0) << "start " << i << ": " << err;
            EXPECT_NE(
                testutil::ReadFileText(starts[i]->outPath).find("was handed to the copy already running"),
                std::string::npos)
                << "start " << i << ": " << err;
        }
        ASSERT_NE(copy, nullptr) << "no copy runs";
        for (const std::string& document : documents)
            EXPECT_TRUE(WaitForText(copy->errPath, Opened(document), copy->pid))
                << document << " did not reach the copy: " << testutil::ReadFileText(copy->errPath);
        Stop(*copy);
        if (HasFailure())
            break;
    }
}

// Sets the variables for the life of the object (empty: unset), then puts the old values back.
class ScopedEnvironment {
public:
    explicit ScopedEnvironment(const std::vector<std::pair<std::string, std::string>>& values)
    {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name.c_str());
            m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            value.empty() ? ::unsetenv(name.c_str()) : ::setenv(name.c_str(), value.c_str(), 1);
        }
    }
    ~ScopedEnvironment()
    {
        for (const auto& [name, value] : m_saved)
            value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

// The moment two starts meet, made to happen nearly every time: this process takes the lock as
// soon as the start first opens its lock file (when it looks for a running copy), and then
// listens as the running copy does. Whichever of the two holds the lock, the start's document reaches the
// copy; a start that finds the lock taken after it looked does not end refused.
TEST_F(StartRaceTest, AStartThatFindsTheLockTakenWhileItLooksHandsItsDocumentOver)
{
    shelltest::App();
    const std::string who = "user", display = ":49", runtime = Runtime(m_shared + "/runtime");
    const std::string home = m_shared + "/" + who;
    fs::create_directories(home);
    ScopedEnvironment env({{"HOME", home},
                           {"TMPDIR", m_shared},
                           {"XDG_RUNTIME_DIR", runtime},
                           {"DISPLAY", display},
                           {"WAYLAND_DISPLAY", ""},
                           {"XDG_SESSION_ID", ""}});
    // The lock files are there, free, as a copy that ended leaves them.
    {
        plat::NamedSemaphore made;
        ASSERT_TRUE(made.Create(kZelkSemaphore)) << made.GetError();
    }
    // The runtime folder's lock, which a start looks at and takes first; opened now, so that
    // taking it is one call.
    const std::string first = plat::NamedSemaphore::LockPath(kZelkSemaphore);
    ASSERT_EQ(fs::path(first).parent_path(), fs::path(runtime));
    const int held = ::open(first.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0) << first;
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, first.c_str(), IN_OPEN), 0) << first;

    const std::string document = Document("raced.txt");
    StartOptions o;
    o.who = who;
    o.args = {document};
    o.session = {{"DISPLAY", display}, {"XDG_RUNTIME_DIR", runtime}};
    Child& start = Start(o);
    pollfd p{watch, POLLIN, 0};
    bool opened = false;
    for (int i = 0; i < 1200 && !opened; ++i)
        opened = ::poll(&p, 1, 100) > 0;
    const bool taken = opened && ::flock(held, LOCK_EX | LOCK_NB) == 0;
    ::close(watch);
    ASSERT_TRUE(opened) << testutil::ReadFileText(start.errPath);
    if (!taken) {
        // The start took it first and is the copy: it opens its own document.
        ::close(held);
        EXPECT_TRUE(WaitForText(start.errPath, Opened(document), start.pid))
            << testutil::ReadFileText(start.errPath);
        return;
    }
    std::vector<std::string> handed;
    CDocumentHandOff copy([&](const std::vector<std::string>& paths) { handed = paths; });
    std::string why;
    ASSERT_TRUE(copy.Listen(&why)) << why;
    int code = -2;
    for (int i = 0; i < 120000 && (code == -2 || handed.empty()); ++i) {
        QApplication::processEvents(QEventLoop::AllEvents, 1);
        int status = 0;
        if (code == -2 && ::waitpid(start.pid, &status, WNOHANG) == start.pid) {
            code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            start.pid = -1;
            if (code != 0)
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::close(held);
    EXPECT_EQ(code, 0) << testutil::ReadFileText(start.errPath);
    EXPECT_EQ(handed, std::vector<std::string>{document}) << testutil::ReadFileText(start.errPath);
}

// The sockets lie in folders whose paths are longer than a socket address holds: a TMPDIR,
// home and runtime folder of 120 characters, and then also a host name of 60 characters (in
// the lock folder's name under the home). The copy listens, and later starts with and without
// the runtime folder hand their documents to it.
TEST_F(StartRaceTest, ACopyInFoldersLongerThanASocketAddressListensAndTakesDocuments)
{
    const bool root = ::geteuid() == 0;
    struct Case {
        const char* what;
        std::string host;
    };
    const Case cases[] = {
        {"folders of 120 characters", ""},
        {"folders of 120 characters and a host name of 60",
         std::string(24, 'h') + "." + std::string(35, 'n')},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ++number;
        if (!c.host.empty() && !root)
            GTEST_SKIP() << "a host name of its own needs a UTS namespace of its own, which only root may "
                            "make; the case with folders of 120 characters ran";
        ASSERT_TRUE(c.host.empty() || c.host.size() == 60u);
        // A folder of exactly 120 characters, which holds the home and the runtime folder too.
        std::string tmpdir = m_shared + "/case" + std::to_string(number) + "-";
        tmpdir += std::string(120 - tmpdir.size(), 'x');
        ASSERT_EQ(tmpdir.size(), 120u);
        const std::string who = tmpdir.substr(m_shared.size() + 1) + "/home";
        const std::string runtime = Runtime(tmpdir + "/runtime");
        const std::string display = ":" + std::to_string(70 + number);
        const std::string socket = runtime + "/BRELZelk@x11-" + display + ".socket";
        ASSERT_GE(socket.size(), sizeof(sockaddr_un{}.sun_path));

        auto options = [&](const std::string& tag, bool withRuntime, std::vector<std::string> args) {
            StartOptions o;
            o.who = who;
            o.tag = tag;
            o.tmpdir = tmpdir;
            o.host = c.host;
            o.args = std::move(args);
            o.session = {{"DISPLAY", display}};
            if (withRuntime)
                o.session.emplace_back("XDG_RUNTIME_DIR", runtime);
            return o;
        };
        Child& copy = Start(options("copy", true, {}));
        ASSERT_TRUE(WaitWhileRunning(copy.pid, [&] {
            return IsSocket(socket) ||
                   testutil::ReadFileText(copy.errPath).find("cannot be handed") != std::string::npos;
        })) << testutil::ReadFileText(copy.errPath);
        ASSERT_TRUE(IsSocket(socket)) << testutil::ReadFileText(copy.errPath);
        for (const bool withRuntime : {false, true}) {
            SCOPED_TRACE(withRuntime ? "a later start with the runtime folder" : "one without it");
            const std::string document =
                Document("long" + std::to_string(number) + (withRuntime ? "-with.txt" : "-without.txt"));
            Child& later = Start(options(withRuntime ? "with" : "without", withRuntime, {document}));
            const int code = RunToEnd(later);
            EXPECT_EQ(code, 0) << testutil::ReadFileText(later.errPath);
            if (code == 0) {
                EXPECT_TRUE(WaitForText(copy.errPath, Opened(document), copy.pid))
                    << testutil::ReadFileText(copy.errPath);
            }
        }
        const std::string told = testutil::ReadFileText(copy.errPath);
        EXPECT_EQ(told.find("cannot be handed"), std::string::npos) << told;
        EXPECT_EQ(told.find("may not find this copy"), std::string::npos) << told;
        Stop(copy);
    }
}

} // namespace startracetest
