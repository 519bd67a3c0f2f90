/*
 * Tests the registry functions on hive files kept in a folder that the environment selects: paths,
 * value types, order, deletion, transactions, sharing between threads and processes, and recovery
 * from damage. Most tests use a fixture that clears and creates a key named after the test, while
 * those that crash a writer or spoil a file first switch to a temporary folder. Closing the hives
 * makes the next call open the files again, which is how tests check what was really stored.
 * Forked children leave through _exit or a signal, so they do not run on into the rest of the test
 * program.
 */
#include "platform/base/Registry.h"

#include "common/TestUtil.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <signal.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace plat;
namespace fs = std::filesystem;

namespace {

// Removes a key with everything below it, children first, because RegDeleteKey refuses a key that
// still has sub-keys. A path that does not exist is silently accepted, so it can be used on a
// first run.
void DeleteTree(HKEY parent, const std::string& path)
{
    HKEY key = nullptr;
    if (RegOpenKey(parent, path, &key) != ERROR_SUCCESS)
        return;
    std::string child;
    // Index 0 is asked for each time because deleting a child moves the next one into its place;
    // counting upwards would skip every second child. The loop ends because each recursion removes
    // the child it was given.
    while (RegEnumKey(key, 0, &child) == ERROR_SUCCESS)
        DeleteTree(key, child);
    RegCloseKey(key);
    RegDeleteKey(parent, path);
}

// A fresh key of its own under HKCU for each test.
class RegistryTest : public ::testing::Test {
protected:
    // Clears the path under both roots, since some tests also write below HKEY_LOCAL_MACHINE.
    // Cleaning happens here and not in TearDown, so leftovers of an earlier run, even one that
    // crashed, cannot influence the test.
    void SetUp() override
    {
        m_path = std::string("Software\\Brellin\\Test\\") +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
        DeleteTree(HKEY_CURRENT_USER, m_path);
        DeleteTree(HKEY_LOCAL_MACHINE, m_path);
        ASSERT_EQ(RegCreateKey(HKEY_CURRENT_USER, m_path, &m_key, nullptr), ERROR_SUCCESS);
    }
    void TearDown() override
    {
        // The key is still null when SetUp failed before creating it.
        if (m_key)
            RegCloseKey(m_key);
    }

    // Owned by the fixture and closed in TearDown; a test that wants to close a handle opens
    // another one on the same key.
    HKEY m_key = nullptr;
    // Path below the root, without the root itself, so the same text works under either root and
    // in a child process.
    std::string m_path;
};

// Stores the four bytes as they lie in memory and passes the function's result code on.
long SetDword(HKEY key, const std::string& name, uint32_t v)
{
    return RegSetValue(key, name, REG_DWORD, &v, sizeof v);
}

// Answers 0 for a missing value, for one that is not 4 bytes long and for a stored 0 alike. A
// caller that must tell these apart passes rc. The type is read but not checked.
uint32_t GetDword(HKEY key, const std::string& name, long* rc = nullptr)
{
    std::vector<uint8_t> data;
    uint32_t type = 0;
    const long r = RegQueryValue(key, name, &type, &data);
    if (rc)
        *rc = r;
    uint32_t v = 0;
    if (r == ERROR_SUCCESS && data.size() == 4)
        std::memcpy(&v, data.data(), 4);
    return v;
}

// Collects names by index until the first failure. An error such as a deleted key therefore looks
// the same as the end of the list.
std::vector<std::string> SubKeys(HKEY key)
{
    std::vector<std::string> names;
    std::string name;
    for (uint32_t i = 0; RegEnumKey(key, i, &name) == ERROR_SUCCESS; ++i)
        names.push_back(name);
    return names;
}

// Works like SubKeys, for value names, and keeps the order of enumeration, which some tests
// compare exactly.
std::vector<std::string> Values(HKEY key)
{
    std::vector<std::string> names;
    std::string name;
    for (uint32_t i = 0; RegEnumValue(key, i, &name) == ERROR_SUCCESS; ++i)
        names.push_back(name);
    return names;
}

// Runs f in a child process; answers the child's exit code.
template <class F> int InChild(F f)
{
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(f());
    // An ordinary end gives the exit code; an end by signal gives 128 plus its number, so SIGKILL
    // (9) shows as 137 and cannot be mistaken for the small codes the tests use.
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Points the registry at a folder of its own for one test, and back afterwards.
class HiveFolder {
public:
    HiveFolder()
        : m_old(std::getenv("BRELLIN_CONFIG_DIR") ? std::getenv("BRELLIN_CONFIG_DIR") : ""),
          m_folder(testutil::MakeTempDir("hive"))
    {
        // Hives open from the previous folder are closed before the variable changes, so the next
        // registry call opens files in the new one.
        RegistryCloseHives();
        ::setenv("BRELLIN_CONFIG_DIR", m_folder.c_str(), 1);
    }
    ~HiveFolder()
    {
        // Closed again before switching back, or later tests would go on using the hives of this
        // temporary folder.
        RegistryCloseHives();
        ::setenv("BRELLIN_CONFIG_DIR", m_old.c_str(), 1);
    }
    const std::string& path() const { return m_folder; }

private:
    std::string m_old;
    std::string m_folder;
};

std::vector<std::string> DamagedFiles(const std::string& folder, const std::string& hive)
{
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        // Accepts names that begin with the hive's name and ".damaged-", and leaves out the
        // write-ahead log moved along with it, so one hive set aside counts once.
        if (name.rfind(hive + ".damaged-", 0) == 0 && name.find("-wal") == std::string::npos)
            found.push_back(e.path().string());
    }
    return found;
}

} // namespace

// Follows one key through creation, a second creation, opening and a second handle. Creating
// "One\Two" also makes the missing parent "One".
TEST_F(RegistryTest, CreateAndOpenReportDisposition)
{
    HKEY k = nullptr;
    uint32_t disp = 0;
    ASSERT_EQ(RegCreateKey(m_key, "One\\Two", &k, &disp), ERROR_SUCCESS);
    EXPECT_EQ(disp, REG_CREATED_NEW_KEY);
    RegCloseKey(k);
    // The path differs in case and ends in a backslash, yet it must reach the existing key and not
    // make a new one.
    ASSERT_EQ(RegCreateKey(m_key, "one\\TWO\\", &k, &disp), ERROR_SUCCESS);
    EXPECT_EQ(disp, REG_OPENED_EXISTING_KEY);
    RegCloseKey(k);
    EXPECT_EQ(RegOpenKey(m_key, "ONE\\two", &k), ERROR_SUCCESS);
    RegCloseKey(k);
    EXPECT_EQ(RegOpenKey(m_key, "One\\Three", &k), ERROR_FILE_NOT_FOUND);
    // Opening the empty path gives a second handle on the same key.
    ASSERT_EQ(RegOpenKey(m_key, "", &k), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(k, "Shared", 5), ERROR_SUCCESS);
    EXPECT_EQ(GetDword(m_key, "Shared"), 5u);
    RegCloseKey(k);
    // The key keeps the spelling it was created with.
    EXPECT_EQ(SubKeys(m_key), std::vector<std::string>{"One"});
}

TEST_F(RegistryTest, BadArgumentsAndHandles)
{
    HKEY k = nullptr;
    // Refused are a leading backslash, an empty part in the middle and a part of 256 characters;
    // 255, tried next, is the longest that is accepted.
    for (const std::string& bad : std::vector<std::string>{"\\Lead", "a\\\\b", std::string(256, 'x')})
        EXPECT_EQ(RegCreateKey(m_key, bad, &k, nullptr), ERROR_INVALID_PARAMETER) << bad;
    EXPECT_EQ(RegCreateKey(m_key, std::string(255, 'x'), &k, nullptr), ERROR_SUCCESS);
    RegCloseKey(k);
    EXPECT_EQ(RegCreateKey(m_key, "x", nullptr, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegCreateKey(nullptr, "x", &k, nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegQueryValue(nullptr, "x", nullptr, nullptr), ERROR_INVALID_HANDLE);
    // A null pointer is refused only together with a length: the round-trip test below stores an
    // empty text with null and 0.
    EXPECT_EQ(RegSetValue(m_key, "x", REG_BINARY, nullptr, 4), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegEnumKey(m_key, 0, nullptr), ERROR_INVALID_PARAMETER);

    ASSERT_EQ(RegOpenKey(m_key, "", &k), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
    // A handle that was closed must be recognised as stale and reported, not treated as an open
    // key.
    EXPECT_EQ(RegCloseKey(k), ERROR_INVALID_HANDLE);
    // The predefined roots are never really closed.
    EXPECT_EQ(RegCloseKey(HKEY_CURRENT_USER), ERROR_SUCCESS);
    EXPECT_EQ(RegOpenKey(HKEY_CURRENT_USER, m_path, &k), ERROR_SUCCESS);
    RegCloseKey(k);
    EXPECT_EQ(RegDeleteKey(HKEY_CURRENT_USER, ""), ERROR_ACCESS_DENIED);
}

// Stores one value of each type and compares type, bytes and size on reading. The zero bytes
// inside the binary value show that its length is kept and no terminator is looked for.
TEST_F(RegistryTest, ValueTypesRoundTrip)
{
    const uint32_t dw = 0xDEADBEEF;
    const uint64_t qw = 0x0123456789ABCDEFull;
    const std::string sz = "Grüße, Zelk";
    const std::vector<uint8_t> bin = {0, 1, 2, 0, 255};
    ASSERT_EQ(RegSetValue(m_key, "D", REG_DWORD, &dw, 4), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValue(m_key, "Q", REG_QWORD, &qw, 8), ERROR_SUCCESS);
    // The length leaves out the terminating zero, and the bytes expected below have none either.
    ASSERT_EQ(RegSetValue(m_key, "S", REG_SZ, sz.data(), sz.size()), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValue(m_key, "B", REG_BINARY, bin.data(), bin.size()), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValue(m_key, "Empty", REG_SZ, nullptr, 0), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValue(m_key, "", REG_DWORD, &dw, 4), ERROR_SUCCESS); // the key's default value

    // Several names are written in another case than they were stored in, so each lookup also
    // tests matching without case. The numbers are expected with the low byte first.
    struct Case {
        const char* name;
        uint32_t type;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"d", REG_DWORD, {0xEF, 0xBE, 0xAD, 0xDE}},
        {"Q", REG_QWORD, {0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01}},
        {"s", REG_SZ, std::vector<uint8_t>(sz.begin(), sz.end())},
        {"B", REG_BINARY, bin},
        {"EMPTY", REG_SZ, {}},
        {"", REG_DWORD, {0xEF, 0xBE, 0xAD, 0xDE}},
    };
    for (const Case& c : cases) {
        uint32_t type = 0;
        // Size and data start with stale contents, so the test notices if a query leaves them as
        // they are, above all for the empty value, where 0 and no bytes are expected.
        size_t size = 99;
        std::vector<uint8_t> data{42};
        ASSERT_EQ(RegQueryValue(m_key, c.name, &type, &data, &size), ERROR_SUCCESS) << c.name;
        EXPECT_EQ(type, c.type) << c.name;
        EXPECT_EQ(data, c.bytes) << c.name;
        EXPECT_EQ(size, c.bytes.size()) << c.name;
        // Type and size alone, without the data.
        size = 99;
        ASSERT_EQ(RegQueryValue(m_key, c.name, &type, nullptr, &size), ERROR_SUCCESS);
        EXPECT_EQ(size, c.bytes.size());
    }
    EXPECT_EQ(RegQueryValue(m_key, "Missing", nullptr, nullptr), ERROR_FILE_NOT_FOUND);
}

// Sub-keys are listed sorted, values in the order they were first written; the two lists follow
// different rules.
TEST_F(RegistryTest, EnumerationOrder)
{
    for (const char* name : {"beta", "Alpha", "GAMMA", "delta", "Ärger", "Zulu"}) {
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKey(m_key, name, &k, nullptr), ERROR_SUCCESS);
        RegCloseKey(k);
    }
    // Sorted without case; Latin-1 letters after ASCII, as their upper case code points.
    EXPECT_EQ(SubKeys(m_key), (std::vector<std::string>{"Alpha", "beta", "delta", "GAMMA", "Zulu", "Ärger"}));

    for (const char* name : {"zeta", "Alpha", "mid"})
        ASSERT_EQ(SetDword(m_key, name, 1), ERROR_SUCCESS);
    // Rewriting a value (in another case) keeps its place and its first spelling.
    ASSERT_EQ(SetDword(m_key, "ZETA", 2), ERROR_SUCCESS);
    EXPECT_EQ(Values(m_key), (std::vector<std::string>{"zeta", "Alpha", "mid"}));
    EXPECT_EQ(GetDword(m_key, "zeta"), 2u);
    // Deleting one closes the gap.
    ASSERT_EQ(RegDeleteValue(m_key, "alpha"), ERROR_SUCCESS);
    EXPECT_EQ(Values(m_key), (std::vector<std::string>{"zeta", "mid"}));
    std::string name;
    // Two values and six sub-keys are left, so indexes 2 and 6 are the first ones past the end.
    EXPECT_EQ(RegEnumValue(m_key, 2, &name), ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(RegEnumKey(m_key, 6, &name), ERROR_NO_MORE_ITEMS);
}

// Case is ignored for accented letters too, but letter by letter: a name of another length stays
// another name.
TEST_F(RegistryTest, LatinNamesCompareWithoutCase)
{
    ASSERT_EQ(SetDword(m_key, "Größe", 7), ERROR_SUCCESS);
    // The lookup finds nothing, and GetDword answers 0 for that.
    EXPECT_EQ(GetDword(m_key, "GRÖSSE"), 0u); // no ß expansion: a different name
    EXPECT_EQ(GetDword(m_key, "GRÖße"), 7u);
    HKEY k = nullptr;
    // The capital is U+0178 while the small letter is U+00FF, so the pair does not have the
    // distance of 32 that other Latin-1 letters have and needs a mapping of its own.
    ASSERT_EQ(RegCreateKey(m_key, "Ÿvette", &k, nullptr), ERROR_SUCCESS);
    RegCloseKey(k);
    EXPECT_EQ(RegOpenKey(m_key, "ÿVETTE", &k), ERROR_SUCCESS);
    RegCloseKey(k);
}

// Shows which deletions are refused, what an open handle reports once its key is gone, and that a
// key made again under the old name does not bring old values or handles back to life.
TEST_F(RegistryTest, DeleteRulesAndDeletedHandles)
{
    HKEY parent = nullptr, child = nullptr;
    ASSERT_EQ(RegCreateKey(m_key, "P\\C", &child, nullptr), ERROR_SUCCESS);
    ASSERT_EQ(RegOpenKey(m_key, "P", &parent), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(child, "v", 1), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKey(m_key, "P"), ERROR_ACCESS_DENIED); // still has a sub-key
    EXPECT_EQ(RegDeleteKey(m_key, "Nope"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteValue(child, "w"), ERROR_FILE_NOT_FOUND);
    // Deleted through the parent's handle, and in another case, while child is still open on the
    // key.
    ASSERT_EQ(RegDeleteKey(parent, "c"), ERROR_SUCCESS);

    // The open handle outlives its key and says so on every use.
    std::string name;
    uint32_t v = 1;
    HKEY k = nullptr;
    EXPECT_EQ(RegQueryValue(child, "v", nullptr, nullptr), ERROR_KEY_DELETED);
    EXPECT_EQ(RegSetValue(child, "v", REG_DWORD, &v, 4), ERROR_KEY_DELETED);
    EXPECT_EQ(RegEnumValue(child, 0, &name), ERROR_KEY_DELETED);
    // The call fails, so k receives no key that would have to be closed.
    EXPECT_EQ(RegCreateKey(child, "X", &k, nullptr), ERROR_KEY_DELETED);
    // Closing still succeeds, because the handle is valid even though its key is gone.
    EXPECT_EQ(RegCloseKey(child), ERROR_SUCCESS);

    // A key created again under the same name is a new key without the old values.
    ASSERT_EQ(RegCreateKey(parent, "C", &child, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValue(child, "v", nullptr, nullptr), ERROR_FILE_NOT_FOUND);
    RegCloseKey(child);
    // An empty path deletes the handle's own key.
    EXPECT_EQ(RegDeleteKey(parent, "C"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKey(parent, ""), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValue(parent, "v", nullptr, nullptr), ERROR_KEY_DELETED);
    RegCloseKey(parent);
    EXPECT_EQ(SubKeys(m_key), std::vector<std::string>{});
}

// The same path under two roots leads to two keys: a value written below one must not show below
// the other, and each root has its own database file.
TEST_F(RegistryTest, HivesAreSeparateFiles)
{
    ASSERT_EQ(SetDword(m_key, "OnlyHere", 1), ERROR_SUCCESS);
    HKEY lm = nullptr;
    ASSERT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, m_path, &lm, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValue(lm, "OnlyHere", nullptr, nullptr), ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(SetDword(lm, "Machine", 2), ERROR_SUCCESS);
    RegCloseKey(lm);
    const std::string folder = RegistryFolder();
    EXPECT_EQ(folder, std::getenv("BRELLIN_CONFIG_DIR"));
    EXPECT_TRUE(fs::exists(folder + "/HKCU.db"));
    EXPECT_TRUE(fs::exists(folder + "/HKLM.db"));
}

// Takes the variables away one at a time to show their order: BRELLIN_CONFIG_DIR is used first,
// then XDG_CONFIG_HOME, then HOME with .config added. Only the first is taken as it stands; the
// others get "Brellin" appended.
TEST(RegistryFolderTest, FollowsEnvironment)
{
    // The variable must be set when the test starts, since a string cannot be built from a null
    // pointer. It is put back at the end so that later tests find their hives.
    const std::string keep = std::getenv("BRELLIN_CONFIG_DIR");
    const std::string xdg = testutil::MakeTempDir("xdg");
    ::unsetenv("BRELLIN_CONFIG_DIR");
    ::setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
    EXPECT_EQ(RegistryFolder(), xdg + "/Brellin");
    // Asking for the folder also creates it; the temporary folder was empty until then.
    EXPECT_TRUE(fs::is_directory(xdg + "/Brellin"));
    const std::string home = testutil::MakeTempDir("home");
    const std::string keepHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::unsetenv("XDG_CONFIG_HOME");
    ::setenv("HOME", home.c_str(), 1);
    EXPECT_EQ(RegistryFolder(), home + "/.config/Brellin");
    ::setenv("HOME", keepHome.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (testutil::ScratchDir() + "/config").c_str(), 1);
    ::setenv("BRELLIN_CONFIG_DIR", keep.c_str(), 1);
}

// The parent writes, a forked child reads that and writes in turn, and the parent must see the
// child's value through the handle it already holds.
TEST_F(RegistryTest, ValuesSurviveIntoAnotherProcess)
{
    ASSERT_EQ(SetDword(m_key, "FromParent", 11), ERROR_SUCCESS);
    const std::string path = m_path;
    // The child opens the key by its path and uses a handle of its own. Its codes 1 to 3 tell
    // whether opening, reading or writing failed.
    const int rc = InChild([&] {
        HKEY k = nullptr;
        if (RegOpenKey(HKEY_CURRENT_USER, path, &k) != ERROR_SUCCESS)
            return 1;
        if (GetDword(k, "fromparent") != 11)
            return 2;
        return SetDword(k, "FromChild", 22) == ERROR_SUCCESS ? 0 : 3;
    });
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(GetDword(m_key, "FromChild"), 22u);

    // The file is an ordinary SQLite database that the stock tool can read.
    REQUIRE_COMMANDS("sqlite3");
    std::string out;
    ASSERT_EQ(
        testutil::RunCommand("sqlite3 '" + RegistryFolder() + "/HKCU.db' 'PRAGMA integrity_check'", &out), 0);
    EXPECT_EQ(out, "ok\n");
}

// Two children write 1000 values each into the same key at the same time. Waiting for the file
// must be handled inside RegSetValue, because a single failed call makes the child stop with code
// 2.
TEST_F(RegistryTest, TwoProcessesWritingAtOnceLoseNothing)
{
    constexpr int kCount = 1000;
    const std::string path = m_path;
    pid_t pids[2];
    for (int p = 0; p < 2; ++p) {
        pids[p] = ::fork();
        if (pids[p] == 0) {
            HKEY k = nullptr;
            if (RegOpenKey(HKEY_CURRENT_USER, path, &k) != ERROR_SUCCESS)
                ::_exit(1);
            for (int i = 0; i < kCount; ++i) {
                // The number contains both writer and index: value 5 of process 1 is 100005. A
                // lost write or one stored under the wrong name is therefore found below.
                if (SetDword(k, "p" + std::to_string(p) + "-" + std::to_string(i), p * 100000 + i) !=
                    ERROR_SUCCESS)
                    ::_exit(2);
            }
            ::_exit(0);
        }
    }
    for (pid_t pid : pids) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    // Counts the names first, so extra entries are noticed as well; the loops after it look only
    // for the expected ones.
    EXPECT_EQ(Values(m_key).size(), 2u * kCount);
    for (int p = 0; p < 2; ++p)
        for (int i = 0; i < kCount; ++i)
            ASSERT_EQ(GetDword(m_key, "p" + std::to_string(p) + "-" + std::to_string(i)),
                      static_cast<uint32_t>(p * 100000 + i));
}

TEST_F(RegistryTest, ThreadsShareTheHives)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Each thread makes its own key below the shared handle. A failed ASSERT in here ends only
        // this thread's function, and the counts checked after joining then show what is missing.
        threads.emplace_back([this, t] {
            HKEY k = nullptr;
            ASSERT_EQ(RegCreateKey(m_key, "T" + std::to_string(t), &k, nullptr), ERROR_SUCCESS);
            for (int i = 0; i < 100; ++i)
                ASSERT_EQ(SetDword(k, std::to_string(i), i), ERROR_SUCCESS);
            RegCloseKey(k);
        });
    }
    // All writers must have finished before the counts below mean anything, and a thread object
    // still running when destroyed would end the program.
    for (auto& t : threads)
        t.join();
    for (int t = 0; t < 4; ++t) {
        HKEY k = nullptr;
        ASSERT_EQ(RegOpenKey(m_key, "t" + std::to_string(t), &k), ERROR_SUCCESS);
        EXPECT_EQ(Values(k).size(), 100u);
        EXPECT_EQ(GetDword(k, "99"), 99u);
        RegCloseKey(k);
    }
}

// A child writes without end until it is killed at an arbitrary moment. Each value it reported as
// stored must then be there, and no value may be half written.
TEST(RegistryCrashTest, KilledWriterLeavesReadableHive)
{
    HiveFolder folder;
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        HKEY k = nullptr;
        if (RegCreateKey(HKEY_CURRENT_USER, "Software\\Crash", &k, nullptr) != ERROR_SUCCESS)
            ::_exit(1);
        // Large values keep the writer inside its transactions most of the time.
        std::vector<uint8_t> block(256 * 1024);
        for (uint32_t i = 0;; ++i) {
            // Each block is filled with the low byte of its number, so the contents can be checked
            // from the name alone: "v300" would hold 300 - 256 = 44 throughout.
            std::fill(block.begin(), block.end(), static_cast<uint8_t>(i));
            if (RegSetValue(k, "v" + std::to_string(i), REG_BINARY, block.data(), block.size()) !=
                ERROR_SUCCESS)
                ::_exit(2);
            // The byte is sent only after RegSetValue has returned, so the parent counts values
            // that were reported as stored and none still in progress.
            const char c = 1;
            if (::write(fds[1], &c, 1) != 1)
                ::_exit(3);
        }
    }
    ::close(fds[1]);
    // The parent has closed its writing end of the pipe; if it had not, read would wait for ever
    // after a child that ended early instead of returning 0.
    int committed = 0;
    char c;
    while (committed < 40 && ::read(fds[0], &c, 1) == 1)
        ++committed;
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(fds[0]);
    // A child that ended by itself hit an error, and its exit code tells at which step; only a
    // death by signal counts as the case under test.
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer ended on its own with " << WEXITSTATUS(status);

    RegistryCloseHives();
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKey(HKEY_CURRENT_USER, "Software\\Crash", &k), ERROR_SUCCESS);
    const auto names = Values(k);
    // There may be more values than were counted, since the writer goes on after its 40th byte
    // until the signal arrives. Whatever number exists, v0 up to the last one must be complete
    // without a gap.
    ASSERT_GE(names.size(), static_cast<size_t>(committed));
    for (size_t i = 0; i < names.size(); ++i) {
        std::vector<uint8_t> data;
        ASSERT_EQ(RegQueryValue(k, "v" + std::to_string(i), nullptr, &data), ERROR_SUCCESS);
        ASSERT_EQ(data.size(), 256u * 1024);
        ASSERT_TRUE(
            std::all_of(data.begin(), data.end(), [&](uint8_t b) { return b == static_cast<uint8_t>(i); }));
    }
    RegCloseKey(k);
    // The message is searched for this folder and not expected to be empty. A killed writer must
    // not be treated as damage.
    EXPECT_EQ(RegistryRecoveryMessage().find(folder.path()), std::string::npos);
}

// Spoils a hive, uses the registry as if nothing had happened, and expects a working empty hive,
// the damaged file kept unchanged beside it, and one message naming both.
TEST(RegistryDamageTest, DamagedHiveIsMovedAsideAndReplaced)
{
    struct Case {
        const char* what;
        bool realDatabase; // a database damaged inside, or a file of another kind
    } cases[] = {{"not a database", false}, {"damaged pages", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HiveFolder folder;
        const std::string hive = folder.path() + "/HKLM.db";
        if (c.realDatabase) {
            HKEY k = nullptr;
            ASSERT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, "Software\\Full", &k, nullptr), ERROR_SUCCESS);
            std::vector<uint8_t> block(3000, 0x5A);
            // 200 values of 3000 bytes make about 600,000 bytes, so the file is well beyond the
            // eight pages of 4096 that are changed below.
            for (int i = 0; i < 200; ++i)
                ASSERT_EQ(RegSetValue(k, "v" + std::to_string(i), REG_BINARY, block.data(), block.size()),
                          ERROR_SUCCESS);
            RegCloseKey(k);
            RegistryCloseHives(); // checkpoints the log into the file
            auto bytes = testutil::ReadFileBytes(hive);
            ASSERT_GT(bytes.size(), 8u * 4096);
            // Overwrites bytes 4096 to 32767 and leaves the first 4096 alone. The SQLite header
            // survives, so the file still looks like a database and the damage has to be found
            // further in.
            for (size_t i = 4096; i < 8 * 4096; ++i)
                bytes[i] = static_cast<uint8_t>(i * 7919 >> 3);
            testutil::WriteFileBytes(hive, bytes);
        } else {
            testutil::WriteFileText(hive, std::string(5000, 'Q') + " this is no database");
        }
        // Kept to show later that the file was moved aside byte for byte and not repaired or
        // rewritten.
        const auto original = testutil::ReadFileBytes(hive);

        HKEY k = nullptr;
        ::testing::internal::CaptureStderr();
        // This first use meets the damage, and it must still succeed.
        ASSERT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, "Software\\Fresh", &k, nullptr), ERROR_SUCCESS);
        ASSERT_EQ(SetDword(k, "x", 3), ERROR_SUCCESS);
        RegCloseKey(k);
        // The key from before the damage is gone, since the replacement starts empty; in the other
        // case it never existed.
        EXPECT_EQ(RegOpenKey(HKEY_LOCAL_MACHINE, "Software\\Full", &k), ERROR_FILE_NOT_FOUND);
        const std::string printed = ::testing::internal::GetCapturedStderr();
        // Told once, however many calls follow.
        EXPECT_EQ(printed, RegistryRecoveryMessage() + "\n");

        const auto aside = DamagedFiles(folder.path(), "HKLM.db");
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(testutil::ReadFileBytes(aside[0]), original);
        const std::string msg = RegistryRecoveryMessage();
        EXPECT_NE(msg.find(hive), std::string::npos) << msg;
        EXPECT_NE(msg.find(aside[0]), std::string::npos) << msg;
        // The current-user hive was sound and is left alone.
        EXPECT_TRUE(DamagedFiles(folder.path(), "HKCU.db").empty());
    }
}

// Goes through a scope that is left without Commit, nested scopes that both commit, and an inner
// scope that gives up. Codes are compared as well as values, since GetDword alone cannot tell a
// missing value from 0.
TEST_F(RegistryTest, TransactionsCommitOrRollBackTogether)
{
    {
        // Commit is not called in this scope, so leaving it undoes the new sub-key and the value
        // together.
        RegistryTransaction tx(m_key);
        ASSERT_EQ(tx.error(), ERROR_SUCCESS);
        HKEY child = nullptr;
        ASSERT_EQ(RegCreateKey(m_key, "child", &child, nullptr), ERROR_SUCCESS);
        ASSERT_EQ(SetDword(child, "a", 1), ERROR_SUCCESS);
        RegCloseKey(child);
        ASSERT_EQ(SetDword(m_key, "b", 2), ERROR_SUCCESS);
        EXPECT_EQ(GetDword(m_key, "b"), 2u); // its own writes are visible inside
    }
    // The missing place for the handle is reported even though the key does not exist either.
    EXPECT_EQ(RegOpenKey(m_key, "child", nullptr), ERROR_INVALID_PARAMETER);
    HKEY probe = nullptr;
    EXPECT_EQ(RegOpenKey(m_key, "child", &probe), ERROR_FILE_NOT_FOUND);
    long rc = 0;
    GetDword(m_key, "b", &rc);
    EXPECT_EQ(rc, ERROR_FILE_NOT_FOUND);

    {
        // Begun on the root, the transaction also covers writes through m_key, because both belong
        // to the same hive.
        RegistryTransaction tx(HKEY_CURRENT_USER);
        ASSERT_EQ(SetDword(m_key, "b", 3), ERROR_SUCCESS);
        {
            RegistryTransaction inner(m_key);
            ASSERT_EQ(SetDword(m_key, "c", 4), ERROR_SUCCESS);
            // Committing the inner scope only lets the outer one go on; the outer Commit below is
            // what settles both values.
            EXPECT_EQ(inner.Commit(), ERROR_SUCCESS);
        }
        // Another hive keeps its own transactions.
        HKEY other = nullptr;
        ASSERT_EQ(RegCreateKey(HKEY_LOCAL_MACHINE, m_path, &other, nullptr), ERROR_SUCCESS);
        ASSERT_EQ(SetDword(other, "d", 5), ERROR_SUCCESS);
        RegCloseKey(other);
        EXPECT_EQ(tx.Commit(), ERROR_SUCCESS);
        // A transaction can be committed once; a second call has to report an error.
        EXPECT_NE(tx.Commit(), ERROR_SUCCESS);
    }
    EXPECT_EQ(GetDword(m_key, "b"), 3u);
    EXPECT_EQ(GetDword(m_key, "c"), 4u);
    // Reading after the hives were closed shows that the value is in the file, and also that m_key
    // stays usable across the closing.
    RegistryCloseHives();
    EXPECT_EQ(GetDword(m_key, "c"), 4u);

    // An inner scope that gives up spoils the outer one.
    {
        RegistryTransaction tx(m_key);
        ASSERT_EQ(SetDword(m_key, "b", 6), ERROR_SUCCESS);
        {
            // Leaves its scope at once without Commit, which makes the outer Commit fail, so "b"
            // keeps 3 and does not become 6.
            RegistryTransaction inner(m_key);
        }
        EXPECT_NE(tx.Commit(), ERROR_SUCCESS);
    }
    EXPECT_EQ(GetDword(m_key, "b"), 3u);
    // A null key does not throw from the constructor; the failure is found by asking error().
    EXPECT_NE(RegistryTransaction(nullptr).error(), ERROR_SUCCESS);
}

// The child deletes and overwrites inside a transaction and is killed before Commit. Neither its
// destructors nor any clean-up run, so the old state has to come from the files alone.
TEST_F(RegistryTest, KilledInsideATransactionLeavesTheOldValues)
{
    ASSERT_EQ(SetDword(m_key, "old", 1), ERROR_SUCCESS);
    HKEY sub = nullptr;
    ASSERT_EQ(RegCreateKey(m_key, "sub", &sub, nullptr), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(sub, "kept", 7), ERROR_SUCCESS);
    RegCloseKey(sub);
    const pid_t pid = ::fork();
    if (pid == 0) {
        RegistryTransaction tx(HKEY_CURRENT_USER);
        HKEY k = nullptr;
        // Exit codes 1 and 2 mean that the child failed before the kill; the signal check in the
        // parent separates those from the intended end.
        if (tx.error() != ERROR_SUCCESS || RegOpenKey(HKEY_CURRENT_USER, m_path, &k) != ERROR_SUCCESS)
            ::_exit(1);
        HKEY s = nullptr;
        RegOpenKey(k, "sub", &s);
        // The value goes first and then its key, so both kinds of deletion have to be undone along
        // with the overwritten number.
        RegDeleteValue(s, "kept");
        RegCloseKey(s);
        if (RegDeleteKey(k, "sub") != ERROR_SUCCESS || SetDword(k, "old", 2) != ERROR_SUCCESS)
            ::_exit(2);
        ::kill(::getpid(), SIGKILL);
        ::_exit(3);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << WEXITSTATUS(status);
    // Opening the files again is what brings the interrupted transaction's leftovers into play;
    // the checks below then expect 1 for "old" and 7 for "kept".
    RegistryCloseHives();
    EXPECT_EQ(GetDword(m_key, "old"), 1u);
    ASSERT_EQ(RegOpenKey(m_key, "sub", &sub), ERROR_SUCCESS);
    EXPECT_EQ(GetDword(sub, "kept"), 7u);
    RegCloseKey(sub);
}
