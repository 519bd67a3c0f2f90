// The hand-off of a later start's documents where the running copy is not simply there and
// listening: a copy that is still starting, sockets a killed copy left behind, a socket path as
// long as a socket address takes, and names that would steer the terminal they are shown on.
#include "ProgramProcess.h"
#include "ShellTestApp.h"
#include "common/MainLoop.h"
#include "common/TestUtil.h"
#include "platform/gui/Semaphore.h"
#include "shell/DocumentHandOff.h"
#include "shell/OstrelApp.h"

#include <QApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace handofftest {
namespace {

namespace fs = std::filesystem;
using namespace programtest;

using Session = std::vector<std::pair<std::string, std::string>>;

bool IsSocket(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// A socket nobody listens on any more, as a killed copy leaves it. Made through a descriptor of
// its folder, whose path may be longer than a socket address holds (a long TMPDIR).
void LeaveDeadSocket(const std::string& path)
{
    const fs::path where(path);
    const int folder = ::open(where.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0) << path;
    const std::string reached = "/proc/self/fd/" + std::to_string(folder) + "/" + where.filename().string();
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(reached.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, reached.c_str(), reached.size() + 1);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << path;
    ::close(fd);
    ::close(folder);
}

// A later start, in a thread of its own: it blocks until the copy has answered, and the copy
// answers from the event loop of this one.
struct LaterStart {
    std::atomic<bool> done{false};
    bool sent = false;
    bool copyEnded = false;
    std::string why;
    std::mutex toldMutex;
    std::vector<std::string> told;
    std::thread thread;

    LaterStart(const std::vector<std::string>& paths, int startWaitMs)
    {
        thread = std::thread([this, paths, startWaitMs] {
            sent = CDocumentHandOff::Send(paths, &why, startWaitMs, &copyEnded,
                                          [this](const std::string& sentence) {
                                              std::lock_guard<std::mutex> lock(toldMutex);
                                              told.push_back(sentence);
                                          });
            done = true;
        });
    }
    bool Said(const std::string& sentence)
    {
        std::lock_guard<std::mutex> lock(toldMutex);
        return std::find(told.begin(), told.end(), sentence) != told.end();
    }
    // Waits, without serving the events, until the start has said the sentence; false when it
    // ended first.
    bool WaitUntilSaid(const std::string& sentence)
    {
        while (!done && !Said(sentence))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return Said(sentence);
    }
    ~LaterStart()
    {
        if (thread.joinable())
            thread.join();
    }
    // Serves the events until the start has ended (it ends by itself, the copy's answer or
    // not).
    void Finish()
    {
        testutil::ServeEventsUntil([this] { return done.load(); });
        thread.join();
    }
};

// Reports each opening of the lock files. A later start looks at the lock only once it has
// found no copy listening, to learn whether the copy that holds it still runs: the first opening
// says it waits.
class LockWatch {
public:
    LockWatch()
    {
        m_fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        for (const std::string& path : plat::NamedSemaphore::LockPaths(kZelkSemaphore))
            if (m_fd >= 0)
                ::inotify_add_watch(m_fd, path.c_str(), IN_OPEN);
    }
    ~LockWatch()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // True once the later start has looked at the lock; false when it ended first.
    bool SawWaiting(const LaterStart& later) const
    {
        pollfd p{m_fd, POLLIN, 0};
        while (m_fd >= 0 && !later.done)
            if (::poll(&p, 1, 10) > 0)
                return true;
        return false;
    }

private:
    int m_fd = -1;
};

// A generous safety net: the waits below end as soon as their condition holds.
constexpr int kLongWaitMs = 120000;

// Two starts at the same time: the first holds the lock but listens only once it has started,
// over a socket a killed copy left; the second waits for it instead of giving up.
TEST(DocumentHandOffStart, ALaterStartWaitsForTheCopyThatIsStillStarting)
{
    shelltest::App();
    plat::NamedSemaphore lock;
    ASSERT_TRUE(lock.Create(kZelkSemaphore)) << lock.GetError();
    ASSERT_NO_FATAL_FAILURE(LeaveDeadSocket(CDocumentHandOff::SocketPath()));
    LockWatch watch;
    const std::string document = testutil::MakeTempDir("handofflate") + "/late.qim";
    LaterStart later({document}, kLongWaitMs);
    ASSERT_TRUE(watch.SawWaiting(later)) << later.why;

    std::vector<std::string> opened;
    CDocumentHandOff copy([&](const std::vector<std::string>& paths) {
        opened = paths;
        return true;
    });
    std::string why;
    ASSERT_TRUE(copy.Listen(&why)) << why;
    later.Finish();
    EXPECT_TRUE(later.sent) << later.why;
    testutil::ServeEventsUntil([&] { return !opened.empty(); }, kLongWaitMs);
    EXPECT_EQ(opened, std::vector<std::string>{document});
}

// A copy that never listens is said to be still starting once the wait is over, and one that
// ends meanwhile is not waited for.
TEST(DocumentHandOffStart, ACopyThatDoesNotListenIsSaidToBeStartingOrToHaveEnded)
{
    shelltest::App();
    plat::NamedSemaphore lock;
    ASSERT_TRUE(lock.Create(kZelkSemaphore)) << lock.GetError();
    const std::string document = testutil::MakeTempDir("handoffnever") + "/never.qim";
    std::string why;
    std::vector<std::string> told;
    EXPECT_FALSE(CDocumentHandOff::Send({document}, &why, 200, nullptr,
                                        [&](const std::string& sentence) { told.push_back(sentence); }));
    EXPECT_EQ(why, "the running copy is still starting and takes no documents yet (no socket of this user "
                   "listens at " +
                       CDocumentHandOff::SocketPath() + ")");
    EXPECT_EQ(told, std::vector<std::string>{"waiting for the running copy (process " +
                                             std::to_string(::getpid()) + ") to finish starting"});

    LockWatch watch;
    LaterStart later({document}, kLongWaitMs);
    ASSERT_TRUE(watch.SawWaiting(later)) << later.why;
    lock.Release();
    later.Finish();
    EXPECT_FALSE(later.sent);
    EXPECT_EQ(later.why, "the running copy ended before it took the documents");
}

// A later start is answered once its document is open, from the loop that opens it, and not as
// soon as the copy has taken it: until then it waits and says so. A copy that is ending turns the
// document away unanswered and stops listening, and the later start then waits for the copy's end
// to take the lock itself; a document whose start gave up waiting is not opened.
TEST(DocumentHandOffStart, ALaterStartIsAnsweredOnlyOnceItsDocumentIsOpen)
{
    shelltest::App();
    const std::string waiting =
        "waiting for the running copy (process " + std::to_string(::getpid()) + ") to open the document";
    enum class Copy { opens, ends, findsItGivenUp };
    for (const Copy what : {Copy::opens, Copy::ends, Copy::findsItGivenUp}) {
        SCOPED_TRACE(what == Copy::opens  ? "the copy opens it"
                     : what == Copy::ends ? "the copy is ending"
                                          : "the start gave up first");
        plat::NamedSemaphore lock;
        ASSERT_TRUE(lock.Create(kZelkSemaphore)) << lock.GetError();
        const std::string document = testutil::MakeTempDir("handoffopen") + "/open.qim";
        std::vector<std::vector<std::string>> opened;
        bool senderWaited = false;
        std::unique_ptr<LaterStart> later;
        CDocumentHandOff copy([&](const std::vector<std::string>& paths) {
            opened.push_back(paths);
            senderWaited = !later->done;
            return what != Copy::ends;
        });
        std::string why;
        ASSERT_TRUE(copy.Listen(&why)) << why;
        later = std::make_unique<LaterStart>(std::vector<std::string>{document}, kLongWaitMs);
        // The copy's loop does not run meanwhile: the document is sent and not yet open.
        ASSERT_TRUE(later->WaitUntilSaid(waiting)) << later->why;
        switch (what) {
        case Copy::opens:
            later->Finish();
            EXPECT_TRUE(later->sent) << later->why;
            EXPECT_EQ(opened, std::vector<std::vector<std::string>>{{document}});
            EXPECT_TRUE(senderWaited);
            break;
        case Copy::ends:
            testutil::ServeEventsUntil([&] { return !opened.empty(); }, kLongWaitMs);
            EXPECT_FALSE(IsSocket(CDocumentHandOff::SocketPath()));
            EXPECT_FALSE(later->done) << later->why;
            lock.Release();
            later->Finish();
            EXPECT_FALSE(later->sent);
            EXPECT_TRUE(later->copyEnded) << later->why;
            break;
        case Copy::findsItGivenUp:
            // The start gives up (here the copy says it takes no documents) before the copy's loop
            // comes to its document.
            lock.SetNote("it is ending");
            later->thread.join();
            EXPECT_FALSE(later->sent);
            QCoreApplication::sendPostedEvents();
            QApplication::processEvents();
            EXPECT_TRUE(opened.empty());
            break;
        }
    }
}

std::string Opened(const std::string& path)
{
    return "The document " + path + " could not be opened.";
}

// The built program in real processes.
class HandOffCopiesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!fs::exists(ProgramPath()))
            GTEST_SKIP() << "the program is not built";
        // Short enough for a socket path of the longest length a socket address takes under it.
        m_shared = MakeSharedFolder("zelkhandoff", 80);
        ASSERT_FALSE(m_shared.empty());
    }
    void TearDown() override
    {
        for (Child& c : m_children)
            Stop(c);
        std::error_code ec;
        for (const std::string& folder : m_elsewhere)
            fs::remove_all(folder, ec);
        if (!m_shared.empty())
            fs::remove_all(m_shared, ec);
    }
    Child& Start(const std::string& tag, const Session& session, const std::vector<std::string>& args = {},
                 const std::string& who = "first")
    {
        StartOptions o;
        o.who = who;
        o.tag = tag;
        o.session = session;
        o.args = args;
        m_children.push_back(StartProgram(m_shared, o));
        return m_children.back();
    }
    // A session's runtime folder of this user only, on a memory file system (where the
    // session's is) when asked and there is one, else beside the homes.
    std::string RuntimeFolder(const std::string& name, bool inMemory)
    {
        std::string folder = m_shared + "/" + name;
        if (std::string made = "/dev/shm/zelkhandoff-XXXXXX";
            inMemory && fs::is_directory("/dev/shm") && ::mkdtemp(made.data())) {
            folder = made;
            m_elsewhere.push_back(made);
        }
        fs::create_directories(folder);
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
        return folder;
    }
    std::string Document(const std::string& name)
    {
        const std::string path = m_shared + "/" + name;
        testutil::WriteFileText(path, "x");
        return path;
    }

    std::string m_shared;
    std::vector<std::string> m_elsewhere;
    std::deque<Child> m_children;
};

// A copy killed in its runtime folder leaves its socket there, and a copy started since without
// that folder listens only under the home. A later start that knows both names hands its
// document to the copy that listens, whether the name under the home was a symbolic link to the
// socket left (the runtime folder on another file system: the copy that listens removes it) or
// a hard link of it (which the copy cannot know).
TEST_F(HandOffCopiesTest, ASocketAKilledCopyLeftDoesNotStopTheHandOff)
{
    for (const bool inMemory : {true, false}) {
        SCOPED_TRACE(inMemory ? "runtime folder on a memory file system" : "runtime folder beside the home");
        const std::string display = inMemory ? ":81" : ":82";
        const std::string runtime = RuntimeFolder("runtime" + display, inMemory);
        const Session with = {{"DISPLAY", display}, {"XDG_RUNTIME_DIR", runtime}},
                      without = {{"DISPLAY", display}};
        const std::string socketName = "BRELZelk@x11-" + display + ".socket";
        const std::string left = runtime + "/" + socketName;

        Child& killed = Start("killed" + display, with);
        std::string atHome;
        ASSERT_TRUE(WaitWhileRunning(killed.pid, [&] {
            const std::string locks = HomeLockFolder(m_shared, "first");
            atHome = locks + "/" + socketName;
            struct stat st {};
            return IsSocket(left) && !locks.empty() && ::lstat(atHome.c_str(), &st) == 0;
        })) << testutil::ReadFileText(killed.errPath);
        const bool linkedAcross = fs::is_symlink(atHome);
        Stop(killed);
        struct stat dead {};
        ASSERT_EQ(::lstat(left.c_str(), &dead), 0);

        Child& copy = Start("copy" + display, without);
        ASSERT_TRUE(WaitWhileRunning(copy.pid, [&] {
            struct stat st {};
            return ::lstat(atHome.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_ino != dead.st_ino;
        })) << testutil::ReadFileText(copy.errPath);
        EXPECT_EQ(fs::exists(fs::symlink_status(left)), !linkedAcross);

        const std::string document = Document("doc" + display.substr(1) + ".txt");
        Child& later = Start("later" + display, with, {document});
        EXPECT_EQ(RunToEnd(later), 0) << testutil::ReadFileText(later.errPath);
        EXPECT_TRUE(WaitForText(copy.errPath, Opened(document), copy.pid))
            << testutil::ReadFileText(copy.errPath);
        Stop(copy);
    }
}

// The copy's socket is removed, or replaced by a symbolic link to something else, while the copy
// runs: a later start learns from the copy's lock where it listens and says at once why it cannot
// reach it, instead of waiting for a copy that seems to be still starting.
TEST_F(HandOffCopiesTest, AStartThatCannotReachWhereTheCopyListensSaysWhy)
{
    struct Case {
        const char* what;
        bool link;
        const char* reason;
    };
    const Case cases[] = {
        {"the socket removed", false, "was removed"},
        {"the socket replaced by a link", true, "is a link that leads to no socket of this user"},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string display = ":" + std::to_string(86 + number++);
        const Session desk = {{"DISPLAY", display}};
        Child& copy = Start("copy" + display, desk);
        std::string socket;
        ASSERT_TRUE(WaitWhileRunning(copy.pid, [&] {
            socket = HomeLockFolder(m_shared, "first") + "/BRELZelk@x11-" + display + ".socket";
            return IsSocket(socket);
        })) << testutil::ReadFileText(copy.errPath);
        ASSERT_TRUE(fs::remove(socket));
        if (c.link) {
            const std::string other = Document("other" + display.substr(1));
            fs::create_symlink(other, socket);
        }

        const std::string document = Document("unreached" + display.substr(1) + ".txt");
        Child& later = Start("later" + display, desk, {document});
        EXPECT_EQ(RunToEnd(later), 1) << testutil::ReadFileText(later.errPath);
        EXPECT_NE(testutil::ReadFileText(later.errPath)
                      .find("The document was not handed to it: the running copy (process " +
                            std::to_string(copy.pid) + ") listens at " + socket +
                            ", which this start cannot reach: " + socket + " " + c.reason + "."),
                  std::string::npos)
            << testutil::ReadFileText(later.errPath);
        EXPECT_EQ(testutil::ReadFileText(copy.errPath).find(document), std::string::npos);
        Stop(copy);
    }
}

// A socket path as long as a socket address takes listens, and a later start that knows no
// other name of it (a home of its own) reaches the copy there.
TEST_F(HandOffCopiesTest, ASocketPathOfTheLongestLengthListens)
{
    const std::string display = ":83";
    const std::string socketName = "BRELZelk@x11-" + display + ".socket";
    const size_t longest = sizeof(sockaddr_un{}.sun_path) - 1;
    const size_t taken = m_shared.size() + 2 + socketName.size();
    ASSERT_LT(taken, longest) << m_shared;
    const std::string runtime = m_shared + "/" + std::string(longest - taken, 'r');
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    const std::string socket = runtime + "/" + socketName;
    ASSERT_EQ(socket.size(), longest);

    const Session with = {{"DISPLAY", display}, {"XDG_RUNTIME_DIR", runtime}};
    Child& copy = Start("copy", with);
    ASSERT_TRUE(WaitWhileRunning(copy.pid, [&] {
        return IsSocket(socket) ||
               testutil::ReadFileText(copy.errPath).find("cannot be handed") != std::string::npos;
    })) << testutil::ReadFileText(copy.errPath);
    ASSERT_TRUE(IsSocket(socket)) << testutil::ReadFileText(copy.errPath);

    const std::string document = Document("long.txt");
    Child& later = Start("later", with, {document}, "second");
    EXPECT_EQ(RunToEnd(later), 0) << testutil::ReadFileText(later.errPath);
    EXPECT_TRUE(WaitForText(copy.errPath, Opened(document), copy.pid))
        << testutil::ReadFileText(copy.errPath);
}

// A name that would steer the terminal the later start says its line on (a byte that leads no
// character of UTF-8 before two 8-bit control sequence introducers, a right-to-left override)
// travels whole but is shown escaped.
TEST_F(HandOffCopiesTest, ANameIsShownWithoutWhatSteersTheTerminal)
{
    const Session desk = {{"DISPLAY", ":84"}};
    Child& copy = Start("copy", desk);
    ASSERT_TRUE(WaitWhileRunning(copy.pid, [&] {
        return IsSocket(HomeLockFolder(m_shared, "first") + "/BRELZelk@x11-:84.socket");
    })) << testutil::ReadFileText(copy.errPath);

    const std::string document = Document("a\xF8\x9B\x9B"
                                          "31m\xE2\x80\xAE"
                                          "gnp.txt");
    Child& later = Start("later", desk, {document});
    EXPECT_EQ(RunToEnd(later), 0) << testutil::ReadFileText(later.errPath);
    const std::string line = testutil::ReadFileText(later.outPath);
    EXPECT_NE(line.find(m_shared + "/a\\xF8\\x9B\\x9B31m\\u202Egnp.txt was handed to the copy"),
              std::string::npos)
        << line;
    EXPECT_EQ(line.find_first_of("\x9B\xF8"), std::string::npos) << line;
    EXPECT_EQ(line.find("\xE2\x80\xAE"), std::string::npos) << line;
    EXPECT_TRUE(WaitForText(copy.errPath, Opened(document), copy.pid))
        << testutil::ReadFileText(copy.errPath);
}

} // namespace
// A name whose ".." follows a linked folder is handed over as a name of the file the user named:
// the kernel leaves the link where it leads, so the shorter name would reach another file.
TEST_F(HandOffCopiesTest, ANameThroughALinkedFolderIsHandedAsTheFileItNames)
{
    const Session desk = {{"DISPLAY", ":85"}};
    Child& copy = Start("copy", desk);
    ASSERT_TRUE(WaitWhileRunning(copy.pid, [&] {
        return IsSocket(HomeLockFolder(m_shared, "first") + "/BRELZelk@x11-:85.socket");
    })) << testutil::ReadFileText(copy.errPath);

    fs::create_directories(m_shared + "/deep/inner");
    fs::create_directory_symlink("deep/inner", m_shared + "/jump");
    Document("deep/doc.txt");
    const std::string named = m_shared + "/jump/../doc.txt";
    ASSERT_FALSE(fs::exists(m_shared + "/doc.txt"));
    Child& later = Start("later", desk, {named});
    EXPECT_EQ(RunToEnd(later), 0) << testutil::ReadFileText(later.errPath);
    ASSERT_TRUE(WaitForText(copy.errPath, "The document ", copy.pid)) << testutil::ReadFileText(copy.errPath);
    const std::string said = testutil::ReadFileText(copy.errPath);
    EXPECT_NE(said.find(Opened(named)), std::string::npos) << said;
    EXPECT_EQ(said.find(Opened(m_shared + "/doc.txt")), std::string::npos) << said;
}

} // namespace handofftest
