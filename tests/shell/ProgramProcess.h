#pragma once
// The built program started as a process of its own, the way users start it:
// with a scratch home, the offscreen platform, no session folder (so the locks
// go to a folder under the home, or to the given shared temporary folder when
// the home is not the user's) and the session variables the test names; its
// output goes to files beside the homes.
#include "common/TestUtil.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sched.h>
#include <string>
#include <sys/file.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace programtest {

namespace fs = std::filesystem;

struct Child {
    pid_t pid = -1;
    std::string errPath, outPath;
};

struct StartOptions {
    std::string who = "first";                                // names the home and the output files
    int uid = -1;                                             // another user's id, or the current user
    std::vector<std::string> args;                            // the command line after the program's name
    std::vector<std::pair<std::string, std::string>> session; // DISPLAY and the like
    std::string tag;                  // tells apart the output of several starts of one user
    std::string tmpdir;               // TMPDIR when not the shared folder
    std::vector<std::string> through; // a program that starts it in turn (nohup, env --ignore-signal=…)
    int gate = -1;                    // a pipe's read end: the program starts once the pipe is closed
    int gateWriter = -1;              // that pipe's write end, which the started program does not keep
    std::string host;                 // a host name of its own (in a UTS namespace of its own; root only)
    bool traced = false;              // stops at its exec for a SyscallHold
    std::string platform = "offscreen"; // Qt's platform: xcb on a real display (DISPLAY in session)
};

// ZELK_TEST_PROGRAM names another build of the program (an earlier one, to measure a fault).
inline std::string ProgramPath()
{
    if (const char* other = std::getenv("ZELK_TEST_PROGRAM"); other && *other)
        return other;
    return std::string(ZELK_BINARY_DIR) + "/app/zelk";
}

inline Child StartProgram(const std::string& shared, const StartOptions& o)
{
    const std::string home = shared + "/" + o.who;
    fs::create_directories(home);
    if (o.uid >= 0 && ::chown(home.c_str(), static_cast<uid_t>(o.uid), static_cast<gid_t>(o.uid)) != 0)
        ADD_FAILURE() << "chown " << home;
    Child c;
    const std::string base = shared + "/" + o.who + (o.tag.empty() ? "" : "." + o.tag);
    c.errPath = base + ".stderr";
    c.outPath = base + ".stdout";
    std::vector<std::string> argv = {ProgramPath()};
    argv.insert(argv.begin(), o.through.begin(), o.through.end());
    argv.insert(argv.end(), o.args.begin(), o.args.end());
    if (o.uid >= 0) {
        const std::string id = std::to_string(o.uid);
        // A change of user clears the parent-death signal: setpriv asks for it again after its own.
        argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups",
                                   "--pdeathsig=KILL"});
    }
    std::vector<char*> raw;
    for (std::string& a : argv)
        raw.push_back(a.data());
    raw.push_back(nullptr);
    const pid_t test = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        testutil::EndWithTheTest(test);
        // As a user's start: no signal blocked, whatever this test's thread blocks, and the end
        // signals at their default actions, whatever this test program was started with (a job
        // started in the background has SIGINT and SIGQUIT ignored). A start that has one
        // ignored says so by the program it starts through (nohup, env --ignore-signal=…).
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        for (const int s : {SIGTERM, SIGHUP, SIGINT, SIGQUIT})
            ::signal(s, SIG_DFL);
        const int err = ::open(c.errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int out = ::open(c.outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err >= 0)
            ::dup2(err, 2);
        if (out >= 0)
            ::dup2(out, 1);
        for (const char* name : {"XDG_RUNTIME_DIR", "DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_ID"})
            ::unsetenv(name);
        for (const auto& [name, value] : o.session)
            ::setenv(name.c_str(), value.c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", o.platform.c_str(), 1);
        ::setenv("TMPDIR", o.tmpdir.empty() ? shared.c_str() : o.tmpdir.c_str(), 1);
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
        ::setenv("BRELLIN_CONFIG_DIR", (home + "/.config/Brellin").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
        if (!o.host.empty() &&
            (::unshare(CLONE_NEWUTS) != 0 || ::sethostname(o.host.data(), o.host.size()) != 0))
            ::_exit(126);
        if (o.gate >= 0) {
            if (o.gateWriter >= 0)
                ::close(o.gateWriter);
            char byte;
            while (::read(o.gate, &byte, 1) < 0 && errno == EINTR) {
            }
        }
        if (o.traced && ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) {
            // Said in the output the test shows beside the hold's reason.
            const std::string why = std::string("PTRACE_TRACEME: ") + std::strerror(errno) + "\n";
            [[maybe_unused]] const ssize_t told = ::write(2, why.data(), why.size());
            ::_exit(125);
        }
        ::execv(raw[0], raw.data());
        ::_exit(127);
    }
    c.pid = pid;
    return c;
}

// The user's lock folder under the home of the given user's starts (its
// name holds the machine's); empty until a start has made it.
inline std::string HomeLockFolder(const std::string& shared, const std::string& who)
{
    std::error_code ec;
    for (auto it = fs::directory_iterator(shared + "/" + who + "/.cache", ec);
         !ec && it != fs::directory_iterator(); it.increment(ec))
        if (it->path().filename().string().rfind("brellin-", 0) == 0)
            return it->path().string();
    return std::string();
}

// True once some process holds the lock file (the program is past its
// single-instance check and running).
inline bool Held(const std::string& path)
{
    // Without waiting: something else than a lock file (a FIFO) may be at the name.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

// Waits until the condition holds; false when the process ended first, or when the seconds
// passed (a bound against a hang only).
template <typename Condition> bool WaitWhileRunning(pid_t pid, Condition condition, int seconds = 120)
{
    const auto hang = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        if (condition())
            return true;
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid || std::chrono::steady_clock::now() > hang)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

inline bool WaitHeld(const std::string& path, pid_t pid)
{
    return WaitWhileRunning(pid, [&] { return Held(path); });
}

// The exit status, or -1 when the process had to be killed after the seconds (a bound against a
// hang only).
inline int WaitExit(pid_t pid, int seconds)
{
    const auto hang = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (std::chrono::steady_clock::now() > hang)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return -1;
}

// Runs a start that is to end by itself; its exit status.
inline int RunToEnd(Child& c, int seconds = 120)
{
    const int code = WaitExit(c.pid, seconds);
    c.pid = -1;
    return code;
}

// Waits until the text appears in the file a running program writes.
inline bool WaitForText(const std::string& path, const std::string& text, pid_t pid)
{
    return WaitWhileRunning(pid,
                            [&] { return testutil::ReadFileText(path).find(text) != std::string::npos; });
}

// How a started program is doing, for a failure's message: its state letter while it runs (T when
// stopped), else how it ended (it is then reaped, and nothing later signals its number).
inline std::string StateOf(Child& c)
{
    if (c.pid <= 0)
        return "not running";
    int status = 0;
    if (::waitpid(c.pid, &status, WNOHANG) == c.pid) {
        c.pid = -1;
        return WIFSIGNALED(status) ? std::string("ended by ") + strsignal(WTERMSIG(status))
                                   : "ended with status " + std::to_string(WEXITSTATUS(status));
    }
    const std::string stat = testutil::ReadFileText("/proc/" + std::to_string(c.pid) + "/stat");
    // The state letter follows the name in parentheses, which may itself hold ") ".
    const size_t name = stat.rfind(')');
    return name != std::string::npos && name + 2 < stat.size() ? "running, state " + stat.substr(name + 2, 1)
                                                               : "unknown";
}

inline void Stop(Child& c)
{
    if (c.pid > 0) {
        ::kill(c.pid, SIGKILL);
        ::waitpid(c.pid, nullptr, 0);
        c.pid = -1;
    }
}

// A folder every user may write, like /tmp, inside the suite's own scratch: no lock, socket or
// work folder of the starts made here meets another test program's or the user's. The folders
// above it are made passable (not readable) for the other user some tests start the program as.
// A test that needs its path no longer than `longest` (socket addresses of an exact length)
// gets a private folder in /tmp when the scratch lies deeper than that (a long TMPDIR).
inline std::string MakeSharedFolder(const std::string& prefix, size_t longest = std::string::npos)
{
    std::error_code ec;
    fs::path base = testutil::ScratchDir();
    if (base.empty() || (base / (prefix + "-XXXXXX")).string().size() > longest)
        base = fs::is_directory("/tmp", ec) ? fs::path("/tmp") : fs::temp_directory_path();
    // The suite's scratch lies two folders below the program's scratch root.
    fs::path p = base;
    for (int level = 0; level < 3 && base != "/tmp" && p != p.parent_path(); ++level, p = p.parent_path()) {
        fs::permissions(p, fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::add, ec);
        if (p.filename().string().rfind("zelktest-", 0) == 0)
            break;
    }
    std::string tmpl = (base / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(tmpl.data()) == nullptr)
        return {};
    fs::permissions(tmpl, fs::perms::all | fs::perms::sticky_bit, fs::perm_options::replace);
    return tmpl;
}

// Whether a user who owns none of the folders on the way, nor is in their groups, can pass
// through every one of them to the folder.
inline bool PassableByOthers(const fs::path& folder)
{
    std::error_code ec;
    for (fs::path p = fs::absolute(folder, ec);; p = p.parent_path()) {
        struct stat st {};
        if (ec || ::stat(p.c_str(), &st) != 0 || !(st.st_mode & S_IXOTH))
            return false;
        if (p == p.parent_path())
            return true;
    }
}

// The shared folder of tests that start the program as another user too: in the suite's
// scratch where that user can reach it, else (a TMPDIR inside a folder of the user's alone,
// as per-user temporary folders are) a folder of its own in /tmp, removed by the test like
// the other. Only root starts the program as another user.
inline std::string MakeSharedFolderForOtherUsers(const std::string& prefix)
{
    const std::string shared = MakeSharedFolder(prefix);
    if (shared.empty() || ::geteuid() != 0 || PassableByOthers(shared))
        return shared;
    std::error_code ec;
    fs::remove_all(shared, ec);
    return MakeSharedFolder(prefix, 0);
}

// Whether the folder MakeSharedFolderForOtherUsers made is one the other user can reach wherever
// there is one: it falls back to /tmp, so it may be out of that user's reach only when /tmp is
// too. Out of reach with /tmp open is a fault of its making, never a reason to skip.
inline bool ReachableByOthersWherePossible(const std::string& shared)
{
    return PassableByOthers(shared) || !PassableByOthers("/tmp");
}

} // namespace programtest
