// The built program in real processes: one copy per user and graphical
// session, a later start that hands its document to its own session's copy and
// says so, and a hand-off that neither a flood of connections nor a name
// holding a line feed can subvert.
#include "ProgramProcess.h"
#include "shell/DocumentHandOff.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <filesystem>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace programtest;

using Session = std::vector<std::pair<std::string, std::string>>;

std::string Opened(const std::string& path)
{
    return "The document " + path + " could not be opened.";
}

size_t OpenDescriptors(pid_t pid)
{
    std::error_code ec;
    size_t n = 0;
    for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
         !ec && it != fs::directory_iterator(); it.increment(ec))
        ++n;
    return n;
}

// A connection to the socket that sends nothing; -1 when it cannot be made. Reached through a
// descriptor of its folder, whose path may be longer than a socket address holds.
int Connect(const std::string& path)
{
    const fs::path where(path);
    const int folder = ::open(where.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return -1;
    const std::string reached = "/proc/self/fd/" + std::to_string(folder) + "/" + where.filename().string();
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    bool connected = false;
    if (fd >= 0 && reached.size() < sizeof address.sun_path) {
        std::memcpy(address.sun_path, reached.c_str(), reached.size() + 1);
        connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ::close(folder);
    if (connected)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

// True once the other end has closed the connection, waiting no later than the deadline.
bool ClosedByPeer(int fd, std::chrono::steady_clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(std::max<int64_t>(left.count(), 0))) <= 0)
        return false;
    char c;
    return ::recv(fd, &c, 1, MSG_DONTWAIT) <= 0;
}

// Sends a whole request for the document as a later start does; the answer.
std::string HandOver(const std::string& socket, const std::string& document)
{
    const int fd = Connect(socket);
    if (fd < 0)
        return "(no connection)";
    const std::string request = document + "\n\n";
    std::string answer;
    if (::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
        char buffer[8];
        pollfd p{fd, POLLIN, 0};
        while (answer.size() < 3 && ::poll(&p, 1, 120000) > 0) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            answer.append(buffer, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    return answer;
}

class SessionCopiesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!fs::exists(ProgramPath()))
            GTEST_SKIP() << "the program is not built";
        m_shared = MakeSharedFolder("zelksessions");
        ASSERT_FALSE(m_shared.empty());
    }
    void TearDown() override
    {
        for (int fd : m_flood)
            ::close(fd);
        for (Child& c : m_children)
            Stop(c);
        if (!m_shared.empty()) {
            std::error_code ec;
            fs::remove_all(m_shared, ec);
        }
    }
    // A start of this user in the given session; the tag names its output files.
    Child& Start(const std::string& tag, const Session& session, const std::vector<std::string>& args = {},
                 const std::string& tmpdir = {})
    {
        StartOptions o;
        o.tag = tag;
        o.session = session;
        o.args = args;
        o.tmpdir = tmpdir;
        m_children.push_back(StartProgram(m_shared, o));
        return m_children.back();
    }
    // The files of the lock folder that end so.
    std::vector<std::string> Files(const std::string& ending) const
    {
        std::vector<std::string> out;
        std::error_code ec;
        const std::string locks = HomeLockFolder(m_shared, "first");
        for (auto it = fs::directory_iterator(locks, ec);
             !locks.empty() && !ec && it != fs::directory_iterator(); it.increment(ec)) {
            const std::string p = it->path().string();
            if (p.size() > ending.size() && p.compare(p.size() - ending.size(), ending.size(), ending) == 0)
                out.push_back(p);
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    size_t HeldLocks() const
    {
        size_t n = 0;
        for (const std::string& p : Files(".lock"))
            n += Held(p) ? 1 : 0;
        return n;
    }
    // Waits until the copy has started and listens: as many copies running and
    // listening as expected.
    bool WaitRunning(const Child& c, size_t copies)
    {
        return WaitWhileRunning(c.pid,
                                [&] { return HeldLocks() == copies && Files(".socket").size() == copies; });
    }
    std::string Document(const std::string& name)
    {
        const std::string path = m_shared + "/" + name;
        testutil::WriteFileText(path, "x");
        return path;
    }

    std::string m_shared;
    std::deque<Child> m_children;
    std::vector<int> m_flood;
};

TEST_F(SessionCopiesTest, EachSessionRunsItsOwnCopyAndTakesOnlyItsOwnDocuments)
{
    const Session desk = {{"DISPLAY", ":71"}};
    Child& first = Start("desk", desk);
    ASSERT_TRUE(WaitRunning(first, 1)) << testutil::ReadFileText(first.errPath);

    // Another login of the same user (ssh -X), and one known only by its
    // login session: each runs a copy of its own and opens its own document.
    const std::string remoteDoc = Document("remote.txt");
    Child& remote = Start("remote", {{"DISPLAY", "localhost:10.0"}}, {remoteDoc});
    ASSERT_TRUE(WaitRunning(remote, 2)) << testutil::ReadFileText(remote.errPath);
    EXPECT_TRUE(WaitForText(remote.errPath, Opened(remoteDoc), remote.pid))
        << testutil::ReadFileText(remote.errPath);
    Child& login = Start("login", {{"XDG_SESSION_ID", "c7"}});
    ASSERT_TRUE(WaitRunning(login, 3)) << testutil::ReadFileText(login.errPath);

    // A later start in the first session (another screen of its display)
    // hands its document to that session's copy and says so in one line.
    const std::string deskDoc = Document("desk.txt");
    Child& later = Start("later", {{"DISPLAY", ":71.0"}}, {deskDoc});
    EXPECT_EQ(RunToEnd(later), 0) << testutil::ReadFileText(later.errPath);
    const std::string said = testutil::ReadFileText(later.outPath);
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_NE(said.find(deskDoc + " was handed to the copy already running in this session (display :71)"),
              std::string::npos)
        << said;
    ASSERT_TRUE(WaitForText(first.errPath, Opened(deskDoc), first.pid))
        << testutil::ReadFileText(first.errPath);
    // The remote session's document went to its own copy only.
    EXPECT_EQ(testutil::ReadFileText(first.errPath).find(remoteDoc), std::string::npos);
    EXPECT_EQ(testutil::ReadFileText(login.errPath).find(".txt"), std::string::npos);

    // A start of the first session without a document is refused and says why.
    Child& again = Start("again", desk);
    EXPECT_EQ(RunToEnd(again), 1);
    const std::string why = testutil::ReadFileText(again.errPath);
    EXPECT_NE(why.find("Brellin Zelk is already running for this user in this session (display :71"),
              std::string::npos)
        << why;
    EXPECT_EQ(HeldLocks(), 3u);
}

// One Wayland desktop: a start that lost WAYLAND_DISPLAY (some launchers drop
// it) and has another temporary folder still hands its document to the
// desktop's copy; a document that is not there is not handed over at all.
TEST_F(SessionCopiesTest, AStartThatLostADisplayOrItsTemporaryFolderMeetsItsDesktopsCopy)
{
    Child& first = Start("desk", {{"WAYLAND_DISPLAY", "wayland-75"}, {"DISPLAY", ":75"}});
    // The copy holds the desktop's two names, each with its socket.
    ASSERT_TRUE(WaitRunning(first, 2)) << testutil::ReadFileText(first.errPath);

    const std::string otherTemp = m_shared + "/other-tmp";
    fs::create_directories(otherTemp);
    const std::string deskDoc = Document("desk.txt");
    Child& later = Start("later", {{"DISPLAY", ":75.0"}}, {deskDoc}, otherTemp);
    EXPECT_EQ(RunToEnd(later), 0) << testutil::ReadFileText(later.errPath);
    EXPECT_TRUE(WaitForText(first.errPath, Opened(deskDoc), first.pid))
        << testutil::ReadFileText(first.errPath);

    const std::string missing = m_shared + "/nosuch.qim";
    Child& gone = Start("gone", {{"WAYLAND_DISPLAY", "wayland-75"}}, {missing});
    EXPECT_EQ(RunToEnd(gone), 1);
    const std::string why = testutil::ReadFileText(gone.errPath);
    EXPECT_NE(why.find("The document was not handed to it: " + missing + ": No such file or directory."),
              std::string::npos)
        << why;
    // A start without a terminal also shows the box, which the offscreen platform echoes before
    // the failure line; the line names the document once.
    const size_t line = why.find("Brellin Zelk is already running for this user");
    ASSERT_NE(line, std::string::npos) << why;
    EXPECT_EQ(why.find(missing, line), why.rfind(missing)) << why;
    EXPECT_EQ(testutil::ReadFileText(gone.outPath), "");
    // Requests are taken in turn: once a later one has arrived, the copy would have had the missing one.
    const std::string sentinel = Document("sentinel.txt");
    Child& next = Start("next", {{"WAYLAND_DISPLAY", "wayland-75"}}, {sentinel});
    EXPECT_EQ(RunToEnd(next), 0) << testutil::ReadFileText(next.errPath);
    ASSERT_TRUE(WaitForText(first.errPath, Opened(sentinel), first.pid));
    EXPECT_EQ(testutil::ReadFileText(first.errPath).find(missing), std::string::npos);
}

// One display, two starts of which only one has a runtime folder (some launchers drop it):
// whichever starts first, the later one meets its copy and hands its document over. The
// runtime folder is on a memory file system where there is one, as a session's is, so the
// socket's name under the home cannot be a hard link of it.
TEST_F(SessionCopiesTest, AStartWithoutTheRuntimeFolderMeetsTheCopyThatHasOne)
{
    std::string runtime = m_shared + "/runtime";
    if (std::string made = "/dev/shm/zelkruntime-XXXXXX";
        fs::is_directory("/dev/shm") && ::mkdtemp(made.data()))
        runtime = made;
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    struct Removal {
        std::string folder;
        ~Removal()
        {
            std::error_code ec;
            fs::remove_all(folder, ec);
        }
    } removal{runtime};
    for (const bool runtimeFirst : {true, false}) {
        SCOPED_TRACE(runtimeFirst ? "the copy has the runtime folder" : "the later start has it");
        // A display of its own each time: nothing the first copy left is met by the second.
        const std::string display = runtimeFirst ? ":76" : ":78";
        const Session with = {{"DISPLAY", display}, {"XDG_RUNTIME_DIR", runtime}},
                      without = {{"DISPLAY", display}};
        Child& first = Start(runtimeFirst ? "with" : "without", runtimeFirst ? with : without);
        ASSERT_TRUE(WaitWhileRunning(first.pid, [&] {
            return Held(runtime + "/BRELZelk@x11-" + display + ".lock") == runtimeFirst && HeldLocks() == 1 &&
                   Files("x11-" + display + ".socket").size() == 1;
        })) << testutil::ReadFileText(first.errPath);
        const std::string document = Document(runtimeFirst ? "first.txt" : "second.txt");
        Child& later =
            Start(runtimeFirst ? "later-without" : "later-with", runtimeFirst ? without : with, {document});
        EXPECT_EQ(RunToEnd(later), 0) << testutil::ReadFileText(later.errPath);
        EXPECT_TRUE(WaitForText(first.errPath, Opened(document), first.pid))
            << testutil::ReadFileText(first.errPath);
        Stop(first);
    }
}

// A FIFO where a lock file goes (a lock file replaced by anything but a regular file) neither
// stops a start nor passes for a running copy.
TEST_F(SessionCopiesTest, AFifoAtTheLockDoesNotStopTheStart)
{
    const Session desk = {{"DISPLAY", ":77"}};
    Child& first = Start("desk", desk);
    ASSERT_TRUE(WaitRunning(first, 1)) << testutil::ReadFileText(first.errPath);
    const std::string lock = Files(".lock").at(0);
    Stop(first);
    ASSERT_TRUE(fs::remove(lock));
    ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0);
    Child& again = Start("again", desk);
    ASSERT_TRUE(WaitRunning(again, 1)) << testutil::ReadFileText(again.errPath);
    struct stat st {};
    ASSERT_EQ(::lstat(lock.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST_F(SessionCopiesTest, AFloodOfSilentConnectionsNeitherPilesUpNorStopsTheHandOff)
{
    const Session desk = {{"DISPLAY", ":72"}};
    Child& first = Start("desk", desk);
    ASSERT_TRUE(WaitRunning(first, 1)) << testutil::ReadFileText(first.errPath);
    const std::string socket = Files(".socket").at(0);
    // Measured once the copy has served a request and so is past its start.
    const std::string warmUp = Document("warm-up.txt");
    ASSERT_EQ(HandOver(socket, warmUp), "OK\n");
    ASSERT_TRUE(WaitForText(first.errPath, Opened(warmUp), first.pid));
    const size_t idle = OpenDescriptors(first.pid);

    // Silent connections, then a whole request: once it is answered every
    // earlier connection has been taken, but only a bounded number is kept.
    for (int i = 0; i < 40; ++i) {
        const int fd = Connect(socket);
        ASSERT_GE(fd, 0) << "connection " << i;
        m_flood.push_back(fd);
    }
    const std::string sentinel = Document("sentinel.txt");
    ASSERT_EQ(HandOver(socket, sentinel), "OK\n");
    EXPECT_LE(OpenDescriptors(first.pid), idle + CDocumentHandOff::kMaxConnections + 4);
    ASSERT_TRUE(WaitForText(first.errPath, Opened(sentinel), first.pid));

    // An unfinished request is given up after a while.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    size_t open = 0;
    for (int fd : m_flood)
        open += ClosedByPeer(fd, deadline) ? 0 : 1;
    EXPECT_EQ(open, 0u);
    for (int fd : m_flood)
        ::close(fd);
    m_flood.clear();
    // The copy lets go of whatever it still held of them before its limit is measured.
    ASSERT_TRUE(WaitWhileRunning(first.pid, [&] { return OpenDescriptors(first.pid) <= idle + 4; }));

    // With the copy short of descriptors, a flood makes accepting fail; it
    // keeps listening, and a later start's document still arrives.
    rlimit old{};
    ASSERT_EQ(::prlimit(first.pid, RLIMIT_NOFILE, nullptr, &old), 0);
    const rlimit lowered{static_cast<rlim_t>(OpenDescriptors(first.pid) + 3), old.rlim_max};
    ASSERT_EQ(::prlimit(first.pid, RLIMIT_NOFILE, &lowered, nullptr), 0);
    for (int i = 0; i < 40; ++i) {
        const int fd = Connect(socket);
        if (fd >= 0)
            m_flood.push_back(fd);
    }
    EXPECT_GT(m_flood.size(), 10u);
    const std::string deskDoc = Document("desk.txt");
    Child& later = Start("later", desk, {deskDoc});
    EXPECT_EQ(RunToEnd(later), 0) << testutil::ReadFileText(later.errPath);
    EXPECT_TRUE(WaitForText(first.errPath, Opened(deskDoc), first.pid))
        << testutil::ReadFileText(first.errPath);
}

TEST_F(SessionCopiesTest, ANameHoldingALineFeedIsRefusedBeforeItIsHandedOver)
{
    const Session desk = {{"DISPLAY", ":73"}};
    Child& first = Start("desk", desk);
    ASSERT_TRUE(WaitRunning(first, 1)) << testutil::ReadFileText(first.errPath);

    // Joined into a request this name would read as two: a file the user never named.
    const std::string unnamed = Document("unnamed.txt");
    const std::string folder = m_shared + "/a\n" + m_shared;
    fs::create_directories(folder);
    const std::string name = folder + "/unnamed.txt";
    testutil::WriteFileText(name, "x");
    Child& later = Start("later", desk, {name});
    EXPECT_EQ(RunToEnd(later), 1);
    const std::string why = testutil::ReadFileText(later.errPath);
    EXPECT_NE(why.find("holds a line feed"), std::string::npos) << why;
    EXPECT_EQ(testutil::ReadFileText(later.outPath), "");

    // Requests are taken in turn: once a later one has arrived, the refused
    // one had nothing to deliver.
    const std::string sentinel = Document("sentinel.txt");
    Child& next = Start("next", desk, {sentinel});
    EXPECT_EQ(RunToEnd(next), 0) << testutil::ReadFileText(next.errPath);
    ASSERT_TRUE(WaitForText(first.errPath, Opened(sentinel), first.pid));
    const std::string opened = testutil::ReadFileText(first.errPath);
    EXPECT_EQ(opened.find(unnamed), std::string::npos) << opened;
    EXPECT_EQ(opened.find(m_shared + "/a"), std::string::npos) << opened;

    // Bytes that steer a terminal (0x9B opens a control sequence where controls are 8-bit, a
    // raw 0x85 or U+2028 breaks the line) travel in a name but are shown escaped.
    const std::string odd = Document("odd\x9B"
                                     "2J\xE2\x80\xA8"
                                     "x\x85.txt");
    Child& shown = Start("shown", desk, {odd});
    EXPECT_EQ(RunToEnd(shown), 0) << testutil::ReadFileText(shown.errPath);
    const std::string line = testutil::ReadFileText(shown.outPath);
    EXPECT_NE(line.find(m_shared + "/odd\\x9B2J\\u2028x\\x85.txt was handed to the copy"), std::string::npos)
        << line;
    EXPECT_EQ(line.find_first_of("\x85\x9B"), std::string::npos) << line;
    EXPECT_TRUE(WaitForText(first.errPath, Opened(odd), first.pid));
}

} // namespace
