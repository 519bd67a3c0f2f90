#pragma once
// Helpers shared by every test program.
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace testutil {

// The scratch folder of this test process (removed when the process ends).
const std::string& ScratchDir();
// A new empty folder inside the scratch folder.
std::string MakeTempDir(const std::string& prefix = "t");

// Path of Debian's interpreter, which has the packages the tests compare against.
std::string PythonPath();
// True when /usr/bin/python3 can import all the named modules.
bool PythonHasModules(const std::vector<std::string>& modules);
// The named modules /usr/bin/python3 cannot import, and the named commands not on the PATH,
// separated by ", "; empty when all are there.
std::string MissingPythonModules(const std::vector<std::string>& modules);
std::string MissingCommands(const std::vector<std::string>& commands);
// True in continuous integration (CI=true), where every reference tool must be installed.
bool InCI();

// A test that misses what it needs (missing says what, empty when nothing is missing) is skipped
// with the reason, except in continuous integration, which has everything and runs as root: there
// it fails. Use in a test body (these return from the function).
#define ZELK_REQUIRE_(inCI, elsewhere, missing)                                                              \
    do {                                                                                                     \
        const std::string zelkMissing_ = (missing);                                                          \
        if (!zelkMissing_.empty()) {                                                                         \
            if (testutil::InCI())                                                                            \
                FAIL() << inCI << zelkMissing_;                                                              \
            else                                                                                             \
                GTEST_SKIP() << elsewhere << zelkMissing_;                                                   \
        }                                                                                                    \
    } while (0)
// A check against an outside tool needs the tool.
#define ZELK_REQUIRE_TOOLS_(missing)                                                                         \
    ZELK_REQUIRE_("reference tools missing in CI: ", "reference tools missing: ", (missing))
// A test that needs a right only some processes have (root's, to mount, to trace, to start a
// program as another user) needs it granted: why says what is missing when have is false.
#define REQUIRE_RIGHT(have, why)                                                                             \
    ZELK_REQUIRE_("in CI, which runs as root: ", "", (have) ? std::string() : std::string(why))
// A test of what a file system that keeps holes does needs one: its scratch folder, which is in
// the temporary folder, must keep them in CI. keeps says whether the file system of folder does.
#define REQUIRE_HOLES(keeps, folder)                                                                         \
    ZELK_REQUIRE_("in CI: ", "",                                                                             \
                  (keeps) ? std::string() : "the file system of " + std::string(folder) + " keeps no holes")
#define REQUIRE_PYTHON_MODULES(...) ZELK_REQUIRE_TOOLS_(testutil::MissingPythonModules({__VA_ARGS__}))
#define REQUIRE_COMMANDS(...) ZELK_REQUIRE_TOOLS_(testutil::MissingCommands({__VA_ARGS__}))

// The default overlay set's coastline and border files, which a program built
// here looks for in "Map overlays" beside its folder: the build folder's.
// scripts/coastlines.sh makes them from Debian's GSHHG data (packages gmt and
// gmt-gshhg-low) with the zelk_coastlines tool, which a test program that uses
// this depends on. Use in a test body: makes them when the set-up has not.
std::string DefaultOverlaysFolder();
bool HaveDefaultOverlays();
std::string MissingCoastlineTools();
// Runs the script when a file is missing, one process at a time; false with
// the script's output in out when it fails.
bool MakeDefaultOverlays(std::string* out);
#define REQUIRE_DEFAULT_OVERLAYS()                                                                     \
    do {                                                                                               \
        if (!testutil::HaveDefaultOverlays()) {                                                        \
            ZELK_REQUIRE_TOOLS_(testutil::MissingCoastlineTools());                                    \
            std::string zelkOut_;                                                                      \
            ASSERT_TRUE(testutil::MakeDefaultOverlays(&zelkOut_)) << zelkOut_;                         \
        }                                                                                              \
    } while (0)
// Runs a Python script (given as text) with arguments; answers its exit code,
// with standard output in out and standard error appended to it when err is null.
int RunPython(const std::string& script, const std::vector<std::string>& args, std::string* out,
              std::string* err = nullptr);
// Runs a shell command; answers its exit code with the output in out.
int RunCommand(const std::string& command, std::string* out);
// In a child between fork and exec: it is killed when the test program that made it ends, however
// that ends (a crash, ctest's timeout), so that a test leaves nothing it started running.
// `test` is the test program's process id, taken before the fork.
void EndWithTheTest(int test);
// Starts this test program again as a process of its own that runs only the test now running,
// with the variables given added to its environment (where the test finds them and does what
// needs a process of its own) and no GoogleTest variable of this run's (shard, output, repeat).
// A forked copy of a test program that has threads runs no test code: the new process is
// started by exec, with no signal blocked and the end signals (SIGTERM, SIGHUP, SIGINT, SIGQUIT)
// at their default actions. Its standard error goes to errPath, its output to outPath (the same
// file may be given) or nowhere; the descriptors in keep are passed on at their numbers. Its
// scratch lies in this test's. Answers the process id, or -1.
int StartThisTestAgain(const std::vector<std::pair<std::string, std::string>>& variables,
                       const std::string& errPath, const std::vector<int>& keep = {},
                       const std::string& outPath = {});
// True inside a run of this test in a process of its own (this test program started again), where
// the test goes on; elsewhere makes that run, waits for it to end, adds its failures with its
// output and answers false, for the test to return. For a test that changes what the whole
// process shares (a file size limit) while its own code runs on threads.
bool InAProcessOfItsOwn();
bool HaveCommand(const std::string& name);

std::vector<uint8_t> ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);
// A ZIP archive of stored entries, each with its true size and CRC but for
// the one named in liar, whose stated uncompressed size is the one given.
std::vector<uint8_t> ZipArchive(const std::vector<std::pair<std::string, std::string>>& entries,
                                const std::pair<std::string, uint32_t>& liar = {});
std::string ReadFileText(const std::string& path);
void WriteFileText(const std::string& path, const std::string& text);

std::string SourceDir();

// Runs the test's own work with a frame file (a fixture written, a saved file read) on a thread of
// its own and waits for it: it is not the window's, which the test programs watch.
void OffTheWindowThread(const std::function<void()>& work);

// Runs body in a forked child whose files may grow to at most fileSizeLimit
// bytes (0: no limit; writes past it fail as on a full disk); answers the
// child's exit code, or -1 when it did not exit normally.
int RunInChild(const std::function<int()>& body, uint64_t fileSizeLimit = 0);
// Runs body in a forked child in which the folder is a file system of its own of
// diskBytes bytes, so that writes there fail with ENOSPC; answers the child's exit
// code, or kNoFullDisk when such a file system cannot be made here (it needs the
// right to mount, as root has).
constexpr int kNoFullDisk = 77;
int RunOnFullDisk(const std::string& folder, uint64_t diskBytes, const std::function<int()>& body);

// While it lives, the folder is, for the calling thread only (a mount namespace of its own), a
// file system of `bytes` bytes, so that writes there fail with ENOSPC; unmounted at the end.
// Where this process has no right to mount, Mounted() is false and Reason() says why.
class SmallFolder {
public:
    SmallFolder(const std::string& folder, uint64_t bytes);
    ~SmallFolder();
    SmallFolder(const SmallFolder&) = delete;
    SmallFolder& operator=(const SmallFolder&) = delete;
    bool Mounted() const { return m_mounted; }
    const std::string& Reason() const { return m_reason; }

private:
    std::string m_folder;
    std::string m_reason;
    bool m_mounted = false;
};

// While it lives, no file of this process may grow past `bytes` (a write past it fails with
// EFBIG, as on a full disk, instead of ending the process): a program under test that writes
// far more than it should then fails at once instead of filling the disk. Only the soft limit is
// lowered, so it needs no right of its own and holds wherever the tests run. A test makes its
// own large files before it.
class FileSizeLimit {
public:
    explicit FileSizeLimit(uint64_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    uint64_t m_old = 0;
    void (*m_handler)(int) = nullptr;
    bool m_set = false;
};

// Switches the C library's time zone for one test.
class ZoneGuard {
public:
    explicit ZoneGuard(const std::string& tz);
    ~ZoneGuard();
    ZoneGuard(const ZoneGuard&) = delete;
    ZoneGuard& operator=(const ZoneGuard&) = delete;

private:
    bool m_had = false;
    std::string m_old;
};

// A stand-in for an outside program: an executable shell script named name,
// whose body is script, in a new folder put in front of the PATH for the
// object's life.
class FakeProgram {
public:
    FakeProgram(const std::string& name, const std::string& script);
    ~FakeProgram();
    FakeProgram(const FakeProgram&) = delete;
    FakeProgram& operator=(const FakeProgram&) = delete;
    const std::string& Folder() const { return m_folder; }

private:
    std::string m_folder;
    std::string m_oldPath;
};

}  // namespace testutil
