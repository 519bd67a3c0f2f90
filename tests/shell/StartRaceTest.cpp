// The built program in real processes where the hand-off is hardest to meet: starts released at
// one instant, and folders and host names that make the socket's path longer than a socket
// address. One copy runs and every start's document reaches it.
#include "ProgramProcess.h"
#include "ShellTestApp.h"
#include "SyscallHold.h"
#include "common/MainLoop.h"
#include "common/TestUtil.h"
#include "platform/gui/Semaphore.h"
#include "shell/DocumentHandOff.h"
#include "shell/OstrelApp.h"

#include <QApplication>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <signal.h>
#include <string>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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

// A start of one user in the session of one display, given documents.
StartOptions InSession(const std::string& who, const std::string& display, const std::string& tag,
                       std::vector<std::string> args)
{
    StartOptions o;
    o.who = who;
    o.tag = tag;
    o.args = std::move(args);
    o.session = {{"DISPLAY", display}};
    return o;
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
            StartOptions o = InSession(who, display, "start" + std::to_string(i), {documents.back()});
            if (i % 2 == 0)
                o.session.emplace_back("XDG_RUNTIME_DIR", runtime);
            o.gate = gate[0];
            o.gateWriter = gate[1];
            starts.push_back(&Start(o));
        }
        ::close(gate[0]);
        ::close(gate[1]);

        // Every start but the copy ends by itself. No bound of time, which a loaded machine
        // stretches: the wait ends when all but one have ended, or when two have opened their own
        // documents, each a copy that no longer ends by itself.
        std::vector<int> codes(kStarts, -2);
        int ended = 0, copies = 0;
        while (ended < kStarts - 1 && copies < 2) {
            copies = 0;
            for (int i = 0; i < kStarts; ++i) {
                int status = 0;
                if (codes[i] == -2 && ::waitpid(starts[i]->pid, &status, WNOHANG) == starts[i]->pid) {
                    codes[i] = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                    starts[i]->pid = -1;
                    ++ended;
                }
                copies += codes[i] == -2 &&
                          testutil::ReadFileText(starts[i]->errPath).find(Opened(documents[i])) != std::string::npos;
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

// The moment two starts meet, made to happen every time: the start is held as it enters the
// call that takes the lock (after whatever looking for a running copy it does first), this
// process takes the lock meanwhile and listens as the running copy does, and then the start goes
// on. It finds the lock taken and hands its document over instead of ending refused.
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
    // The runtime folder's lock, which a start takes first.
    const std::string first = plat::NamedSemaphore::LockPath(kZelkSemaphore);
    ASSERT_EQ(fs::path(first).parent_path(), fs::path(runtime));
    const int held = ::open(first.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0) << first;

    const std::string document = Document("raced.txt");
    StartOptions o;
    o.who = who;
    o.args = {document};
    o.session = {{"DISPLAY", display}, {"XDG_RUNTIME_DIR", runtime}};
    o.traced = true;
    Child& start = Start(o);
    SyscallHold hold(start.pid);
    const bool atTheTake = hold.RunUntil([&](uint64_t call, const uint64_t* args) {
        return call == SYS_flock && (args[1] & LOCK_EX) != 0 && hold.PathOf(args[0]) == first;
    });
    if (hold.Ended())
        start.pid = -1;
    ASSERT_TRUE(atTheTake) << hold.Why() << ": " << testutil::ReadFileText(start.errPath);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    std::vector<std::string> handed;
    CDocumentHandOff copy([&](const std::vector<std::string>& paths) {
        handed = paths;
        return true;
    });
    std::string why;
    ASSERT_TRUE(copy.Listen(&why)) << why;
    hold.Release();
    int code = -2;
    // Until the start ended and its document came, or it ended without handing it over.
    testutil::ServeEventsUntil([&] {
        int status = 0;
        if (code == -2 && ::waitpid(start.pid, &status, WNOHANG) == start.pid) {
            code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            start.pid = -1;
        }
        return code != -2 && (code != 0 || !handed.empty());
    });
    ::close(held);
    EXPECT_EQ(code, 0) << testutil::ReadFileText(start.errPath);
    EXPECT_EQ(handed, std::vector<std::string>{document}) << testutil::ReadFileText(start.errPath);
}

// Whether the process has not ended (it is not reaped here).
bool Running(const Child& c)
{
    int status = 0;
    return c.pid > 0 && ::waitpid(c.pid, &status, WNOHANG) == 0;
}

// The first copy is held stopped right after it took the lock, before it listens, for longer than
// any fixed wait a later start might keep; later starts with and without the runtime folder wait
// for it, saying it is stopped, and once it goes on every one of them hands its document over.
TEST_F(StartRaceTest, ACopyStoppedRightAfterItTookTheLockTakesEveryDocumentOnceItGoesOn)
{
    const std::string who = "user", display = ":47", runtime = Runtime(m_shared + "/runtime");
    auto options = [&](const std::string& tag, bool withRuntime, std::vector<std::string> args) {
        StartOptions o = InSession(who, display, tag, std::move(args));
        if (withRuntime)
            o.session.emplace_back("XDG_RUNTIME_DIR", runtime);
        return o;
    };
    StartOptions first = options("copy", true, {});
    first.traced = true;
    Child& copy = Start(first);
    SyscallHold hold(copy.pid);
    const bool beforeListening =
        hold.RunUntil([](uint64_t call, const uint64_t*) { return call == SYS_listen; });
    if (hold.Ended())
        copy.pid = -1;
    ASSERT_TRUE(beforeListening) << hold.Why() << ": " << testutil::ReadFileText(copy.errPath);
    const auto stopped = std::chrono::steady_clock::now();
    ASSERT_TRUE(Held(runtime + "/BRELZelk@x11-" + display + ".lock"));

    std::vector<Child*> later;
    std::vector<std::string> documents;
    for (int i = 0; i < 3; ++i) {
        documents.push_back(Document("held" + std::to_string(i) + ".txt"));
        later.push_back(&Start(options("later" + std::to_string(i), i != 1, {documents.back()})));
    }
    for (Child* c : later)
        EXPECT_TRUE(WaitForText(c->errPath, "(process " + std::to_string(copy.pid) + ") is stopped", c->pid))
            << testutil::ReadFileText(c->errPath);
    std::this_thread::sleep_until(stopped + std::chrono::seconds(15));
    for (Child* c : later)
        EXPECT_TRUE(Running(*c)) << "a later start gave up: " << testutil::ReadFileText(c->errPath);
    hold.Release();

    for (size_t i = 0; i < later.size(); ++i) {
        const int code = RunToEnd(*later[i]);
        EXPECT_EQ(code, 0) << testutil::ReadFileText(later[i]->errPath);
        if (code != 0)
            continue;
        EXPECT_NE(testutil::ReadFileText(later[i]->outPath).find("was handed to the copy already running"),
                  std::string::npos)
            << testutil::ReadFileText(later[i]->errPath);
        EXPECT_TRUE(WaitForText(copy.errPath, Opened(documents[i]), copy.pid))
            << documents[i] << " did not reach the copy: " << testutil::ReadFileText(copy.errPath);
    }
}

// Starts released together in a new home make ~/.cache as they look for their lock folder. A start
// that found it missing at one look and made by another at the next must lock where the others
// do: here the folder is made between the first start's looks, then a later start comes, and it
// hands its document to the first instead of running as a second copy.
TEST_F(StartRaceTest, AStartThatSeesTheCacheMadeBetweenItsLooksLocksWhereTheOthersDo)
{
    const std::string who = "user", display = ":48", home = m_shared + "/" + who, cache = home + "/.cache";
    const std::string own = Document("own.txt"), handed = Document("handed.txt");
    StartOptions first = InSession(who, display, "copy", {own});
    first.traced = true;
    Child& copy = Start(first);
    ASSERT_FALSE(fs::exists(cache));
    SyscallHold hold(copy.pid);
    auto looksAtTheCache = [&](uint64_t call, const uint64_t* args) {
        uint64_t path = 0;
        if (call == SYS_newfstatat || call == SYS_statx)
            path = args[1];
#if defined(SYS_stat) && defined(SYS_lstat)
        else if (call == SYS_stat || call == SYS_lstat)
            path = args[0];
#endif
        return path != 0 && hold.StringAt(path) == cache;
    };
    // Held at its first look, then at the next; the folder is made between them.
    const bool looked = hold.RunUntil(looksAtTheCache) && hold.RunUntil(looksAtTheCache);
    if (hold.Ended())
        copy.pid = -1;
    ASSERT_TRUE(looked) << hold.Why() << ": " << testutil::ReadFileText(copy.errPath);
    ASSERT_EQ(::mkdir(cache.c_str(), 0700), 0) << std::strerror(errno);
    hold.Release();
    ASSERT_TRUE(WaitForText(copy.errPath, Opened(own), copy.pid)) << testutil::ReadFileText(copy.errPath);
    for (const auto& entry : fs::directory_iterator(home))
        EXPECT_NE(entry.path().filename().string().rfind(".brellin-", 0), 0u)
            << "the first start locked under the home, beside the cache: " << entry.path();

    Child& later = Start(InSession(who, display, "later", {handed}));
    EXPECT_EQ(RunToEnd(later), 0) << "the later start ran as a second copy or failed: "
                                  << testutil::ReadFileText(later.errPath);
    EXPECT_TRUE(WaitForText(copy.errPath, Opened(handed), copy.pid)) << testutil::ReadFileText(copy.errPath);
}

// The copy's window is held in the opening of its own document (as a box it raises there would
// hold it): later starts are taken all the same and wait, and once the copy can open documents it
// opens theirs after its own, in the order they came. A later start says it was handed over only
// once the copy has opened its document.
TEST_F(StartRaceTest, ACopyBusyWithItsOwnDocumentTakesTheLaterOnesAndOpensThemInTurn)
{
    const std::string who = "user", display = ":46";
    auto options = [&](const std::string& tag, std::vector<std::string> args) {
        return InSession(who, display, tag, std::move(args));
    };
    const std::string own = Document("own.qim");
    StartOptions first = options("copy", {own});
    first.traced = true;
    Child& copy = Start(first);
    SyscallHold hold(copy.pid);
    const bool opening = hold.RunUntil([&](uint64_t call, const uint64_t* args) {
        return call == SYS_openat && hold.StringAt(args[1]) == own;
    });
    if (hold.Ended())
        copy.pid = -1;
    ASSERT_TRUE(opening) << hold.Why() << ": " << testutil::ReadFileText(copy.errPath);

    std::vector<std::string> documents;
    std::vector<Child*> later;
    for (int i = 0; i < 3; ++i) {
        documents.push_back(Document("later" + std::to_string(i) + ".txt"));
        later.push_back(&Start(options("later" + std::to_string(i), {documents.back()})));
        // It has sent its document and waits (the held copy reads as stopped): the next one comes
        // after it.
        ASSERT_TRUE(WaitForText(later.back()->errPath, "is stopped", later.back()->pid))
            << "a later start ended before the copy opened its document: "
            << testutil::ReadFileText(later.back()->errPath);
    }
    EXPECT_EQ(testutil::ReadFileText(copy.errPath).find(documents[0]), std::string::npos)
        << "opened before the copy's own document";
    hold.Release();

    for (size_t i = 0; i < later.size(); ++i) {
        const int code = RunToEnd(*later[i]);
        EXPECT_EQ(code, 0) << testutil::ReadFileText(later[i]->errPath);
        EXPECT_NE(testutil::ReadFileText(later[i]->outPath).find("was handed to the copy already running"),
                  std::string::npos)
            << testutil::ReadFileText(later[i]->errPath);
        // Told before the answer went out.
        EXPECT_NE(testutil::ReadFileText(copy.errPath).find(Opened(documents[i])), std::string::npos)
            << documents[i] << " was said handed before the copy opened it";
    }
    const std::string told = testutil::ReadFileText(copy.errPath);
    size_t at = told.find(own);
    EXPECT_NE(at, std::string::npos) << told;
    for (const std::string& document : documents) {
        const size_t next = told.find(Opened(document));
        EXPECT_TRUE(next != std::string::npos && next > at) << document << " out of turn: " << told;
        at = next;
    }
}

// A copy ends before it has opened the documents of later starts that connected to it, however it
// ends: killed before it listens or while its own document holds its window (a crash, an
// out-of-memory kill), or killed while stopped at its terminal. One of the later starts becomes
// the copy and opens its document, the others hand theirs to it; none says it handed its document
// to the copy that ended.
TEST_F(StartRaceTest, LaterStartsWhoseCopyEndsBeforeOpeningTheirDocumentsOpenThemInTheCopyThatStays)
{
    enum class Where { beforeListening, inItsOwnDocument, stoppedAtItsTerminal };
    struct Case {
        const char* what;
        Where where;
    };
    // Sent SIGTERM or SIGHUP while stopped: the test after this one.
    const Case cases[] = {
        {"killed before it listens", Where::beforeListening},
        {"killed while its own document holds its window", Where::inItsOwnDocument},
        {"killed while stopped at its terminal", Where::stoppedAtItsTerminal},
    };
    constexpr int kLater = 2;
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            ++number;
            const std::string who = "user" + std::to_string(number),
                              display = ":" + std::to_string(50 + number);
            auto options = [&](const std::string& tag, std::vector<std::string> args) {
                return InSession(who, display, tag, std::move(args));
            };
            // A document the copy opens (it reads the file) or one it only tells about.
            const std::string own =
                Document(who + (c.where == Where::inItsOwnDocument ? "-own.qim" : "-own.txt"));
            StartOptions first = options("copy", {own});
            first.traced = c.where != Where::stoppedAtItsTerminal;
            Child& copy = Start(first);
            std::optional<SyscallHold> hold;
            if (c.where == Where::stoppedAtItsTerminal) {
                // Past its start, its own document told about, as a copy a user stops is.
                ASSERT_TRUE(WaitForText(copy.errPath, Opened(own), copy.pid))
                    << testutil::ReadFileText(copy.errPath);
                ::kill(copy.pid, SIGSTOP);
            } else {
                hold.emplace(copy.pid);
                const bool held = hold->RunUntil([&](uint64_t call, const uint64_t* args) {
                    return c.where == Where::beforeListening
                               ? call == SYS_listen
                               : call == SYS_openat && hold->StringAt(args[1]) == own;
                });
                if (hold->Ended())
                    copy.pid = -1;
                ASSERT_TRUE(held) << hold->Why() << ": " << testutil::ReadFileText(copy.errPath);
            }
            std::vector<Child*> later;
            std::vector<std::string> documents;
            for (int i = 0; i < kLater; ++i) {
                documents.push_back(Document(who + "-later" + std::to_string(i) + ".txt"));
                later.push_back(&Start(options("later" + std::to_string(i), {documents.back()})));
            }
            // Each waits, with its document sent where the copy listens.
            for (Child* l : later)
                ASSERT_TRUE(WaitForText(l->errPath, "is stopped", l->pid))
                    << "a later start ended while the copy had not opened its document: "
                    << testutil::ReadFileText(l->errPath);
            Stop(copy);
            hold.reset();

            // Until one later start runs, with every document opened there, and the others ended.
            auto openedIn = [&](const Child& stays) {
                const std::string told = testutil::ReadFileText(stays.errPath);
                return std::all_of(documents.begin(), documents.end(), [&](const std::string& d) {
                    return told.find(Opened(d)) != std::string::npos;
                });
            };
            std::vector<int> codes(kLater, -2);
            Child* stays = nullptr;
            // No bound of time: a loaded machine stretches every start, and a start that never
            // ends or opens is a fault that ctest's timeout reports.
            while (!stays) {
                std::vector<Child*> running;
                for (int i = 0; i < kLater; ++i) {
                    int status = 0;
                    if (codes[i] == -2 && ::waitpid(later[i]->pid, &status, WNOHANG) == later[i]->pid) {
                        codes[i] = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                        later[i]->pid = -1;
                    }
                    if (codes[i] == -2)
                        running.push_back(later[i]);
                }
                if (running.empty())
                    break;
                if (running.size() == 1 && openedIn(*running[0]))
                    stays = running[0];
                else
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            std::string seen;
            for (int i = 0; i < kLater; ++i)
                seen += "\nlater start " + std::to_string(i) + " (status " + std::to_string(codes[i]) +
                        "): " + testutil::ReadFileText(later[i]->outPath) +
                        testutil::ReadFileText(later[i]->errPath);
            ASSERT_NE(stays, nullptr) << "no later start became the copy with every document:" << seen;
            for (int i = 0; i < kLater; ++i) {
                if (later[i] == stays)
                    continue;
                EXPECT_EQ(codes[i], 0) << seen;
                EXPECT_NE(
                    testutil::ReadFileText(later[i]->outPath).find("was handed to the copy already running"),
                    std::string::npos)
                    << seen;
            }
            for (Child* l : later)
                Stop(*l);
            if (HasFailure())
                return;
        }
    }
}

// A copy stopped at its terminal (Ctrl+Z) while three later starts hand it their documents, then
// sent SIGTERM (kill %1) or SIGHUP (its terminal closed) and let go on (SIGCONT). The signal
// waits while the copy is stopped, so the copy must see it before it answers any of them: it
// ends by the signal, one later start becomes the copy, and every later start that says it
// handed its document over handed it to that one. ZELK_STOPPED_COPY_ROUNDS sets the rounds of
// each signal (scripts/stopped-copy-rounds.sh runs 48); every round is run and the figures are
// told, so that a rare answer from the ending copy is counted rather than stopping the run.
TEST_F(StartRaceTest, AStoppedCopyEndedBySignalAnswersNoLaterStart)
{
    int rounds = 3;
    if (const char* asked = std::getenv("ZELK_STOPPED_COPY_ROUNDS"); asked && std::atoi(asked) > 0)
        rounds = std::atoi(asked);
    constexpr int kLater = 3;
    int number = 0;
    for (const int signal : {SIGTERM, SIGHUP}) {
        const char* name = signal == SIGTERM ? "SIGTERM" : "SIGHUP";
        int failedRounds = 0, lostDocuments = 0, answeringEnds = 0;
        std::string firstFailure;
        for (int round = 0; round < rounds; ++round) {
            ++number;
            const std::string who = "stopped" + std::to_string(number),
                              display = ":" + std::to_string(200 + number);
            auto options = [&](const std::string& tag, std::vector<std::string> args) {
                return InSession(who, display, tag, std::move(args));
            };
            const std::string own = Document(who + "-own.txt");
            Child& copy = Start(options("copy", {own}));
            // Past its start, its own document told about, as a copy a user stops is.
            ASSERT_TRUE(WaitForText(copy.errPath, Opened(own), copy.pid))
                << testutil::ReadFileText(copy.errPath);
            ASSERT_EQ(::kill(copy.pid, SIGSTOP), 0);
            std::vector<Child*> later;
            std::vector<std::string> documents;
            for (int i = 0; i < kLater; ++i) {
                documents.push_back(Document(who + "-later" + std::to_string(i) + ".txt"));
                later.push_back(&Start(options("later" + std::to_string(i), {documents.back()})));
            }
            // Each waits, with its document sent where the copy listens.
            for (Child* l : later)
                ASSERT_TRUE(WaitForText(l->errPath, "is stopped", l->pid))
                    << "a later start ended while the copy was stopped: "
                    << testutil::ReadFileText(l->errPath);
            ASSERT_EQ(::kill(copy.pid, signal), 0);
            ASSERT_EQ(::kill(copy.pid, SIGCONT), 0);
            int status = 0;
            // A bound against a hang only, far beyond what a loaded machine takes.
            const auto hang = std::chrono::steady_clock::now() + std::chrono::minutes(10);
            pid_t ended = 0;
            while ((ended = ::waitpid(copy.pid, &status, WNOHANG)) == 0 &&
                   std::chrono::steady_clock::now() < hang)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            ASSERT_EQ(ended, copy.pid) << "the copy did not end within ten minutes of the signal: "
                                       << testutil::ReadFileText(copy.errPath);
            copy.pid = -1;
            std::string failure;
            if (!WIFSIGNALED(status) || WTERMSIG(status) != signal)
                failure += "\nthe copy ended with status " + std::to_string(status);
            const std::string endingTold = testutil::ReadFileText(copy.errPath);
            answeringEnds += std::any_of(documents.begin(), documents.end(), [&](const std::string& d) {
                return endingTold.find(Opened(d)) != std::string::npos;
            });

            // Until at most one later start runs, and that one has opened its own document: every
            // other has then had its answer. A bound against a hang only (one that is never
            // answered), from the copy's end on.
            std::vector<int> codes(kLater, -2);
            int stays = -1;
            const auto answered = std::chrono::steady_clock::now() + std::chrono::minutes(10);
            for (;;) {
                std::vector<int> running;
                for (int i = 0; i < kLater; ++i) {
                    if (codes[i] == -2 && ::waitpid(later[i]->pid, &status, WNOHANG) == later[i]->pid) {
                        codes[i] = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                        later[i]->pid = -1;
                    }
                    if (codes[i] == -2)
                        running.push_back(i);
                }
                if (running.empty())
                    break;
                if (running.size() == 1 &&
                    testutil::ReadFileText(later[running[0]]->errPath).find(Opened(documents[running[0]])) !=
                        std::string::npos) {
                    stays = running[0];
                    break;
                }
                if (std::chrono::steady_clock::now() > answered) {
                    failure += "\n" + std::to_string(running.size()) +
                               " later starts still running ten minutes after the copy ended";
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            const std::string live =
                stays >= 0 ? testutil::ReadFileText(later[stays]->errPath) : std::string();
            if (stays < 0)
                failure += "\nno later start runs as the copy";
            for (int i = 0; i < kLater; ++i) {
                if (i == stays)
                    continue;
                const bool handed = testutil::ReadFileText(later[i]->outPath)
                                        .find("was handed to the copy already running") != std::string::npos;
                if (codes[i] != 0 || !handed)
                    failure += "\nlater start " + std::to_string(i) + " ended with status " +
                               std::to_string(codes[i]) +
                               (handed ? "" : " without handing its document over");
                if (handed && live.find(Opened(documents[i])) == std::string::npos) {
                    ++lostDocuments;
                    failure += "\nlater start " + std::to_string(i) + " said it handed " + documents[i] +
                               " over, and no running copy has it";
                }
            }
            if (!failure.empty()) {
                ++failedRounds;
                if (firstFailure.empty()) {
                    firstFailure = "round " + std::to_string(round + 1) + ":" + failure +
                                   "\nthe ending copy: " + endingTold;
                    for (int i = 0; i < kLater; ++i)
                        firstFailure += "\nlater start " + std::to_string(i) + ": " +
                                        testutil::ReadFileText(later[i]->outPath) +
                                        testutil::ReadFileText(later[i]->errPath);
                }
            }
            for (Child* l : later)
                Stop(*l);
        }
        std::printf(
            "%s to a stopped copy: %d of %d rounds failed, %d of %d later documents said handed to no "
            "running copy; the ending copy opened later documents in %d rounds\n",
            name, failedRounds, rounds, lostDocuments, rounds * kLater, answeringEnds);
        EXPECT_EQ(failedRounds, 0) << name << ", the first failed " << firstFailure;
    }
}

// A later start waits for the copy: one stopped at its terminal, or one whose window is held in the
// opening of its own document (as a box it raises there would hold it). Ctrl+C, Ctrl+\\, kill or
// its terminal closed ends it at once, by that signal, while the copy still waits: it says no
// document was handed over, and the copy, once it goes on, opens none of theirs (it may have
// taken the request already) while a start after them still hands its own over.
TEST_F(StartRaceTest, ALaterStartThatWaitsForTheCopyEndsAtOnceByAnEndSignal)
{
    // SIGQUIT's default action would write a core file of each start.
    const struct rlimit noCore {
        0, 0
    };
    ASSERT_EQ(::setrlimit(RLIMIT_CORE, &noCore), 0);
    struct Case {
        const char* what;
        bool stopped; // else held in its own document
    };
    const Case cases[] = {{"behind a stopped copy", true}, {"behind the copy's own document", false}};
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ++number;
        const std::string who = "waiting" + std::to_string(number),
                          display = ":" + std::to_string(180 + number);
        auto options = [&](const std::string& tag, std::vector<std::string> args) {
            return InSession(who, display, tag, std::move(args));
        };
        const std::string own = Document(who + (c.stopped ? "-own.txt" : "-own.qim"));
        StartOptions first = options("copy", {own});
        first.traced = !c.stopped;
        Child& copy = Start(first);
        std::optional<SyscallHold> hold;
        if (c.stopped) {
            ASSERT_TRUE(WaitForText(copy.errPath, Opened(own), copy.pid))
                << testutil::ReadFileText(copy.errPath);
            ASSERT_EQ(::kill(copy.pid, SIGSTOP), 0);
        } else {
            hold.emplace(copy.pid);
            const bool held = hold->RunUntil([&](uint64_t call, const uint64_t* args) {
                return call == SYS_openat && hold->StringAt(args[1]) == own;
            });
            if (hold->Ended())
                copy.pid = -1;
            ASSERT_TRUE(held) << hold->Why() << ": " << testutil::ReadFileText(copy.errPath);
        }
        std::vector<std::string> documents;
        for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
            SCOPED_TRACE(strsignal(signal));
            documents.push_back(Document(who + "-" + std::to_string(signal) + ".txt"));
            Child& later = Start(options("later" + std::to_string(signal), {documents.back()}));
            ASSERT_TRUE(WaitForText(later.errPath, "is stopped", later.pid))
                << testutil::ReadFileText(later.errPath) << "\nthe copy: " << StateOf(copy);
            ASSERT_EQ(::kill(later.pid, signal), 0);
            // The copy still waits: only the signal can end the start. A bound against a hang only.
            int status = 0;
            pid_t reaped = 0;
            const auto hang = std::chrono::steady_clock::now() + std::chrono::minutes(2);
            while ((reaped = ::waitpid(later.pid, &status, WNOHANG)) == 0 &&
                   std::chrono::steady_clock::now() < hang)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (reaped == later.pid)
                later.pid = -1;
            const bool waited = later.pid > 0;
            Stop(later);
            EXPECT_TRUE(!waited && WIFSIGNALED(status) && WTERMSIG(status) == signal)
                << (waited ? std::string("still waiting") : "ended with status " + std::to_string(status))
                << ": " << testutil::ReadFileText(later.errPath);
            EXPECT_EQ(testutil::ReadFileText(later.outPath).find("was handed"), std::string::npos);
        }
        if (c.stopped)
            ASSERT_EQ(::kill(copy.pid, SIGCONT), 0);
        else
            hold->Release();
        // Taken after the others, opened after them: once it is, theirs were dealt with.
        const std::string after = Document(who + "-after.txt");
        Child& next = Start(options("after", {after}));
        EXPECT_EQ(RunToEnd(next), 0) << testutil::ReadFileText(next.errPath);
        EXPECT_TRUE(WaitForText(copy.errPath, Opened(after), copy.pid))
            << testutil::ReadFileText(copy.errPath);
        const std::string told = testutil::ReadFileText(copy.errPath);
        for (const std::string& document : documents)
            EXPECT_EQ(told.find(document), std::string::npos) << told;
        hold.reset();
        Stop(copy);
    }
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
        if (!c.host.empty())
            REQUIRE_RIGHT(root,
                          "a host name of its own needs a UTS namespace of its own, which only root may "
                          "make; the case with folders of 120 characters ran");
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
