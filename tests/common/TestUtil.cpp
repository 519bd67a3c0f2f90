/*
 * Gives tests scratch folders, child processes with limited disk or file size, outside commands
 * and Python, small files and archives, and changes to process state that are undone later.
 * Everything temporary is made under the scratch folder set by the test main, so that must be set
 * before most helpers are used. The Python helpers write a script there and go through the same
 * shell runner as plain commands. Limits, mounts, the time zone and the PATH are held by guard
 * objects whose destructors put the earlier state back, so nested guards must end in reverse
 * order.
 */
#include "common/TestUtil.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <sched.h>
#include <sstream>
#include <stdexcept>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <zlib.h>

extern char** environ;

namespace fs = std::filesystem;

namespace testutil {

std::string g_scratch;  // set by the test main

// The answer refers to the global itself: a caller that keeps the reference sees the next suite's
// folder once the test main moves on, and one that needs the old path must copy it.
const std::string& ScratchDir()
{
    return g_scratch;
}

std::string MakeTempDir(const std::string& prefix)
{
    // One counter serves all prefixes, so the number alone keeps names apart: a first call with
    // "py" gives py0 and a following one with "t" gives t1. It is atomic because tests may ask
    // from several threads.
    static std::atomic<int> counter{0};
    const fs::path p = fs::path(g_scratch) / (prefix + std::to_string(counter++));
    fs::create_directories(p);
    return p.string();
}

int RunInChild(const std::function<int()>& body, uint64_t fileSizeLimit)
{
    // Output still buffered would be copied into the child, which could then write it a second
    // time.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0)
        return -1;
    // The child leaves by _exit, so it never returns into the test runner and runs none of the
    // exit handlers or static destructors it inherited.
    if (child == 0) {
        if (fileSizeLimit > 0) {
            // A write past the limit then fails with EFBIG instead of ending the process.
            std::signal(SIGXFSZ, SIG_IGN);
            // Hard and soft limit are both lowered, which is harmless to the test program because
            // the limit belongs to the child alone.
            const rlimit limit{rlim_t(fileSizeLimit), rlim_t(fileSizeLimit)};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        ::_exit(body());
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // Only the low eight bits of body's answer survive as an exit code: 256 would come back as 0.
    // A child ended by a signal gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int RunOnFullDisk(const std::string& folder, uint64_t diskBytes, const std::function<int()>& body)
{
    // The root is made private before the small disk is mounted, as a shared mount would otherwise
    // carry the new one back to the parent's namespace. Failure is told by exit code, so body must
    // not answer kNoFullDisk for reasons of its own.
    return RunInChild([&] {
        // A mount namespace of the child's own: the small disk is gone with it.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return kNoFullDisk;
        const std::string options = "size=" + std::to_string(diskBytes);
        if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0)
            return kNoFullDisk;
        return body();
    });
}

SmallFolder::SmallFolder(const std::string& folder, uint64_t bytes) : m_folder(folder)
{
    const std::string options = "size=" + std::to_string(bytes);
    // The order matters: own namespace, then no propagation out of it, then the mount. The first
    // step that fails stops the chain, and its errno is what the reason below reports.
    m_mounted = ::unshare(CLONE_NEWNS) == 0 &&
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                ::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
    if (!m_mounted)
        m_reason = std::string("a folder of a given size needs a mount namespace: ") + std::strerror(errno);
}

SmallFolder::~SmallFolder()
{
    // This must run on the thread that made the object, since the mount exists only in that
    // thread's namespace. Detaching works even while a file in the folder is still open.
    if (m_mounted)
        ::umount2(m_folder.c_str(), MNT_DETACH);
}

FileSizeLimit::FileSizeLimit(uint64_t bytes)
{
    // If the limit cannot be read, m_set stays false and the destructor changes nothing.
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0)
        return;
    m_old = uint64_t(limit.rlim_cur);
    // A soft limit above the hard one would be refused, so the request is cut down to it: 5000
    // asked under a hard limit of 1000 becomes 1000.
    if (limit.rlim_max != RLIM_INFINITY && uint64_t(limit.rlim_max) < bytes)
        bytes = uint64_t(limit.rlim_max);
    // The signal is ignored before the limit drops, so there is no moment at which a write past it
    // could end the process. The old handler is kept for the way back.
    m_handler = std::signal(SIGXFSZ, SIG_IGN);
    limit.rlim_cur = rlim_t(bytes);
    m_set = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    if (!m_set)
        std::signal(SIGXFSZ, m_handler);
}

FileSizeLimit::~FileSizeLimit()
{
    rlimit limit{};
    if (!m_set || ::getrlimit(RLIMIT_FSIZE, &limit) != 0)
        return;
    // Undone in reverse: the limit rises first, and only then may the signal act again. The hard
    // limit was never touched, so raising the soft one needs no privilege.
    limit.rlim_cur = rlim_t(m_old);
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, m_handler);
}

std::string PythonPath()
{
    const char* env = std::getenv("PYTHON");
    // A PYTHON variable that is set but empty counts as not set.
    if (env && *env)
        return env;
    return "/usr/bin/python3";
}

void EndWithTheTest(int test)
{
    // The test may have ended before the signal was asked for: then nobody would send it.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != test)
        ::_exit(126);
}

int StartThisTestAgain(const std::vector<std::pair<std::string, std::string>>& variables,
                       const std::string& errPath, const std::vector<int>& keep, const std::string& outPath)
{
    char self[4096];
    // readlink adds no terminating zero, so the path is taken by its length further down.
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    if (length <= 0 || !test)
        return -1;
    // Everything the new process gets is made before the fork: the child only calls what is
    // safe in a copy of a threaded process.
    std::vector<std::string> argv = {std::string(self, size_t(length)), std::string("--gtest_filter=") +
                                                                            test->test_suite_name() + "." +
                                                                            test->name()};
    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        // An inherited entry is dropped when the caller gives the same name; two entries for one
        // variable would leave it open which the new process reads.
        bool replaced = name.rfind("GTEST_", 0) == 0;
        for (const auto& v : variables)
            replaced = replaced || v.first == name;
        if (!replaced)
            env.push_back(entry);
    }
    for (const auto& [name, value] : variables)
        env.push_back(name + "=" + value);
    // These point into the strings of argv and env, so neither vector may change from here until
    // the exec.
    std::vector<char*> rawArgv, rawEnv;
    for (std::string& a : argv)
        rawArgv.push_back(a.data());
    rawArgv.push_back(nullptr);
    for (std::string& e : env)
        rawEnv.push_back(e.data());
    rawEnv.push_back(nullptr);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const bool sameFile = outPath == errPath;
    // -2 marks that no second file is needed, leaving -1 for a failed open. Opening the same file
    // twice would give two write positions, and output and errors would overwrite each other.
    const int null = sameFile ? -2
                              : ::open(outPath.empty() ? "/dev/null" : outPath.c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (err < 0 || null == -1) {
        if (err >= 0)
            ::close(err);
        if (null >= 0)
            ::close(null);
        return -1;
    }
    std::fflush(nullptr);
    // Taken before the fork: the child compares it with its parent's id to notice that the test
    // has already ended.
    const pid_t testProcess = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        EndWithTheTest(testProcess);
        // A blocked signal stays blocked across exec, and an ignored one stays ignored, so both
        // are reset here for the new process.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        for (const int s : {SIGTERM, SIGHUP, SIGINT, SIGQUIT})
            ::signal(s, SIG_DFL);
        // Clearing the descriptor flags removes close-on-exec, which would otherwise close these
        // at the exec.
        for (const int fd : keep)
            ::fcntl(fd, F_SETFD, 0);
        // The copies at 1 and 2 do not inherit close-on-exec, so they stay open while the
        // originals close by themselves.
        if (::dup2(err, 2) < 0 || ::dup2(sameFile ? err : null, 1) < 0)
            ::_exit(126);
        ::execve(rawArgv[0], rawArgv.data(), rawEnv.data());
        ::_exit(127);
    }
    ::close(err);
    if (null >= 0)
        ::close(null);
    // A failed fork passes its -1 on to the caller; otherwise the caller has to wait for the
    // process.
    return pid;
}

bool InAProcessOfItsOwn()
{
    // The variable is set only for the restarted process, so the same test body takes this branch
    // there and the rest of the function here.
    if (std::getenv("ZELK_TEST_OWN_PROCESS"))
        return true;
    const std::string told = MakeTempDir("own-process") + "/output";
    const int pid = StartThisTestAgain({{"ZELK_TEST_OWN_PROCESS", "1"}}, told, {}, told);
    if (pid < 0) {
        ADD_FAILURE() << "this test program could not start itself again";
        return false;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    const std::string out = ReadFileText(told);
    // Exit code 0 is not enough: a run whose test was skipped, or whose filter matched nothing,
    // also ends with 0. The count in the summary proves that the one test ran and passed.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
                out.find("[  PASSED  ] 1 test") != std::string::npos)
        << "in a process of its own (status " << status << "):\n"
        << out;
    // False even after success, because the test's work has been done in the other process.
    return false;
}

int RunCommand(const std::string& command, std::string* out)
{
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return -1;
    std::array<char, 4096> buf{};
    std::string text;
    size_t n;
    // Reads until the command closes its output; closing the pipe earlier would cut off a command
    // that is still writing.
    while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0)
        text.append(buf.data(), n);
    const int status = ::pclose(pipe);
    if (out)
        *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool HaveCommand(const std::string& name)
{
    // The name goes between single quotes, so it must not contain one itself.
    return RunCommand("command -v '" + name + "' >/dev/null 2>&1", nullptr) == 0;
}

int RunPython(const std::string& script, const std::vector<std::string>& args, std::string* out,
              std::string* err)
{
    const std::string dir = MakeTempDir("py");
    const std::string scriptPath = dir + "/script.py";
    const std::string errPath = dir + "/stderr.txt";
    WriteFileText(scriptPath, script);
    std::string cmd = "'" + PythonPath() + "' '" + scriptPath + "'";
    for (const auto& a : args) {
        std::string quoted;
        // A single quote cannot be escaped inside single quotes, so each one closes the string,
        // adds an escaped quote and opens it again: it's becomes 'it'\''s'.
        for (char c : a)
            quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        cmd += " '" + quoted + "'";
    }
    cmd += " 2>'" + errPath + "'";
    std::string text;
    const int rc = RunCommand(cmd, &text);
    const std::string errText = ReadFileText(errPath);
    // Without err, the error text follows the whole standard output rather than being mixed in at
    // the time it was written.
    if (err)
        *err = errText;
    else
        text += errText;
    if (out)
        *out = text;
    return rc;
}

bool PythonHasModules(const std::vector<std::string>& modules)
{
    std::string script = "import sys\n";
    // Really imports each module, so one that is installed but broken counts as missing here,
    // while MissingPythonModules only looks for it.
    for (const auto& m : modules)
        script += "import " + m + "\n";
    std::string out;
    return RunPython(script, {}, &out) == 0;
}

std::string MissingPythonModules(const std::vector<std::string>& modules)
{
    // Found, not imported: an import of satpy alone costs seconds, and each
    // check is followed by the test's own import anyway.
    std::string script = "import importlib.util, sys\nmissing = []\nfor name in sys.argv[1:]:\n"
                         "    try:\n        found = importlib.util.find_spec(name) is not None\n"
                         "    except Exception:\n        found = False\n"
                         "    if not found:\n        missing.append(name)\n"
                         "sys.stdout.write(', '.join(missing))\n";
    // Each suite's tests ask again for the same modules: the answers are kept for the process.
    static std::mutex lock;
    // The interpreter is part of the key, since a test may point PYTHON elsewhere between two
    // calls.
    static std::map<std::pair<std::string, std::string>, bool> found;
    std::lock_guard<std::mutex> hold(lock);
    const std::string python = PythonPath();
    std::vector<std::string> unknown;
    for (const auto& m : modules)
        if (!found.count({python, m}))
            unknown.push_back(m);
    if (!unknown.empty()) {
        std::string out, err;
        // If the interpreter itself fails, nothing is remembered and all the modules asked for are
        // named after its path, as in "/usr/bin/python3 (numpy, scipy)". The next call tries
        // again.
        if (RunPython(script, unknown, &out, &err) != 0) {
            std::string all = python + " (";
            for (size_t i = 0; i < modules.size(); ++i)
                all += (i ? ", " : "") + modules[i];
            return all + ")";
        }
        // Separators at both ends make only whole names match: with "h5py" missing, the text is ",
        // h5py, ", in which ", h5, " is not found.
        const std::string said = ", " + out + ", ";
        for (const auto& m : unknown)
            found[{python, m}] = said.find(", " + m + ", ") == std::string::npos;
    }
    std::string missing;
    for (const auto& m : modules)
        if (!found[{python, m}])
            missing += (missing.empty() ? "" : ", ") + m;
    return missing;
}

std::string MissingCommands(const std::vector<std::string>& commands)
{
    std::string missing;
    for (const auto& c : commands)
        if (!HaveCommand(c))
            missing += (missing.empty() ? "" : ", ") + c;
    return missing;
}

bool InCI()
{
    const char* ci = std::getenv("CI");
    return ci && std::string(ci) == "true";
}

std::vector<uint8_t> ReadFileBytes(const std::string& path)
{
    // In one read: byte by byte, the sanitized build took seconds over an exported file.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    // The file was opened at its end, so the position is its size; reading then needs the seek
    // back to the start.
    const std::streamoff size = in.tellg();
    if (size < 0)
        throw std::runtime_error("cannot read " + path);
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), size))
        throw std::runtime_error("cannot read " + path);
    return bytes;
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::vector<uint8_t> ZipArchive(const std::vector<std::pair<std::string, std::string>>& entries,
                                const std::pair<std::string, uint32_t>& liar)
{
    std::vector<uint8_t> z, central;
    // Numbers are stored low byte first: 0x1234 becomes 34 12.
    auto u16 = [](std::vector<uint8_t>& b, uint32_t v) {
        b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8));
    };
    auto u32 = [&](std::vector<uint8_t>& b, uint32_t v) { u16(b, v & 0xFFFF), u16(b, v >> 16); };
    for (const auto& [name, data] : entries) {
        const auto crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size())));
        const auto size = uint32_t(data.size());
        // The false size goes into both the local header and the central directory, so the two
        // agree with each other but not with the data.
        const uint32_t stated = name == liar.first ? liar.second : size;
        // The central directory must say where each local header begins. A header takes 30 bytes
        // before the name, so after a first entry "a.txt" with 3 bytes of data the second begins
        // at 30 + 5 + 3 = 38.
        const auto offset = uint32_t(z.size());
        u32(z, 0x04034b50), u16(z, 10), u16(z, 0), u16(z, 0), u16(z, 0), u16(z, 0), u32(z, crc), u32(z, size);
        u32(z, stated), u16(z, uint16_t(name.size())), u16(z, 0);
        z.insert(z.end(), name.begin(), name.end());
        z.insert(z.end(), data.begin(), data.end());
        u32(central, 0x02014b50), u16(central, 20), u16(central, 10), u16(central, 0), u16(central, 0);
        u16(central, 0), u16(central, 0), u32(central, crc), u32(central, size), u32(central, stated);
        u16(central, uint16_t(name.size())), u16(central, 0), u16(central, 0), u16(central, 0),
            u16(central, 0);
        u32(central, 0), u32(central, offset);
        central.insert(central.end(), name.begin(), name.end());
    }
    // Taken before the directory is appended, as the closing record must give the directory's
    // start. That record holds the entry count in 16 bits, so more than 65535 entries do not fit.
    const auto at = uint32_t(z.size());
    z.insert(z.end(), central.begin(), central.end());
    u32(z, 0x06054b50), u16(z, 0), u16(z, 0), u16(z, uint16_t(entries.size())),
        u16(z, uint16_t(entries.size()));
    u32(z, uint32_t(central.size())), u32(z, at), u16(z, 0);
    return z;
}

// Unlike ReadFileBytes, a file that cannot be opened gives an empty text and no exception.
std::string ReadFileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFileText(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::string SourceDir()
{
    return ZELK_SOURCE_DIR;
}

std::string DefaultOverlaysFolder()
{
    return std::string(ZELK_BINARY_DIR) + "/Map overlays";
}

bool HaveDefaultOverlays()
{
    // The factory default set; the script makes them together with the
    // previews' smaller ones.
    for (const char* name :
         {"GSHHG borders, L1 (national)", "GSHHG shorelines, L2 (lakes)", "GSHHG shorelines, L1 (coastlines)",
          "GSHHG shorelines, L3 (lake islands)", "GSHHG shorelines, L6 (Antarctic grounding line)"})
        if (!fs::exists(DefaultOverlaysFolder() + "/" + name + ".qlo"))
            return false;
    return true;
}

std::string MissingCoastlineTools()
{
    std::string missing = MissingCommands({"gmt"});
    // Both the command and its data can be missing, and then both are named: "gmt, GSHHG data
    // (/usr/share/gmt-gshhg)".
    if (!fs::is_directory("/usr/share/gmt-gshhg"))
        missing += std::string(missing.empty() ? "" : ", ") + "GSHHG data (/usr/share/gmt-gshhg)";
    return missing;
}

bool MakeDefaultOverlays(std::string* out)
{
    // Test programs run side by side under ctest: one makes the files while
    // the others wait for them.
    const std::string lockPath = std::string(ZELK_BINARY_DIR) + "/Map overlays.lock";
    // The lock belongs to this open file and goes when it is closed, even if the process dies. The
    // lock file itself stays for the next user.
    const int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0) {
        *out = "cannot lock " + lockPath;
        if (lock >= 0)
            ::close(lock);
        return false;
    }
    // Checked only once the lock is held, because another process may have made the files during
    // the wait; in that case out is left as it was.
    bool made = HaveDefaultOverlays();
    if (!made) {
        const std::string command = "bash '" + std::string(ZELK_SOURCE_DIR) + "/scripts/coastlines.sh' '" +
                                    ZELK_BINARY_DIR + "/tools/zelk_coastlines' '" + DefaultOverlaysFolder() +
                                    "' 2>&1";
        // The script's exit code alone is not trusted: every expected file must be there as well.
        made = RunCommand(command, out) == 0 && HaveDefaultOverlays();
    }
    ::close(lock);
    return made;
}

ZoneGuard::ZoneGuard(const std::string& tz)
{
    // An unset TZ means the system's zone and an empty one means UTC, so whether it was set is
    // remembered apart from its value.
    if (const char* old = std::getenv("TZ")) {
        m_had = true;
        m_old = old;
    }
    setenv("TZ", tz.c_str(), 1);
    // The C library keeps the zone it has read, so it must be told to read TZ again after each
    // change.
    tzset();
}

ZoneGuard::~ZoneGuard()
{
    if (m_had)
        setenv("TZ", m_old.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

FakeProgram::FakeProgram(const std::string& name, const std::string& script)
    : m_folder(MakeTempDir("fake-" + name))
{
    const std::string path = m_folder + "/" + name;
    WriteFileText(path, "#!/bin/sh\n" + script);
    ::chmod(path.c_str(), 0755);
    if (const char* old = std::getenv("PATH"))
        m_oldPath = old;
    // The first match in the PATH wins, so the script hides a real program of the same name, while
    // other commands are still found behind it.
    setenv("PATH", (m_folder + ":" + m_oldPath).c_str(), 1);
}

FakeProgram::~FakeProgram()
{
    setenv("PATH", m_oldPath.c_str(), 1);
}

void OffTheWindowThread(const std::function<void()>& work)
{
    // An exception that leaves work would end the whole process instead of failing the test, so
    // work must catch what it throws, such as errors from ReadFileBytes.
    std::thread(work).join();
}

} // namespace testutil
