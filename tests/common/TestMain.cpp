// Every test process runs in a scratch home of its own: the registry hives,
// the data folder, the temporary folder and the lock files of one test never
// meet another's or the user's. Each test suite then gets a home of its own
// inside it, so that what one suite's program start leaves behind (default
// map options, settings written on a first start) is never what another suite
// finds: a test program passes alike whether ctest runs each suite in a
// process of its own or all suites run in one process, in any order.
#include "platform/base/Registry.h"
#include "platform/base/WindowThreadWork.h"

#include <cstdlib>
#include <execinfo.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace testutil {
extern std::string g_scratch;
}

namespace {

namespace fs = std::filesystem;

// Makes root the scratch folder and points the home and the configuration,
// data, runtime, cache and temporary folders of the program into it.
bool UseHome(const fs::path& root)
{
    std::error_code ec;
    for (const char* sub : {"config", "data", "runtime", "cache", "home", "tmp"})
        fs::create_directories(root / sub, ec);
    fs::permissions(root / "runtime", fs::perms::owner_all, fs::perm_options::replace, ec);
    if (ec) {
        std::fprintf(stderr, "cannot make the test home %s: %s\n", root.c_str(), ec.message().c_str());
        return false;
    }
    // The hives of the home before are closed, so that the next registry use
    // opens the ones of this home.
    plat::RegistryCloseHives();
    testutil::g_scratch = root.string();
    setenv("BRELLIN_CONFIG_DIR", (root / "config" / "Brellin").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    // Locks are also taken under the home: the user's own would be shared by every test
    // program running at the time.
    setenv("HOME", (root / "home").c_str(), 1);
    // A start whose home offers no lock folder locks in the temporary folder, where the
    // program also keeps its work files: the shared one would be every test program's.
    setenv("TMPDIR", (root / "tmp").c_str(), 1);
    return true;
}

// The environment as the process started, for each suite to start from
// (tests point HOME and other variables elsewhere and leave them so).
std::vector<std::pair<std::string, std::string>> Environment()
{
    std::vector<std::pair<std::string, std::string>> variables;
    for (char** e = environ; e && *e; ++e) {
        const std::string entry = *e;
        const size_t equals = entry.find('=');
        if (equals != std::string::npos && equals > 0)
            variables.emplace_back(entry.substr(0, equals), entry.substr(equals + 1));
    }
    return variables;
}

class SuiteHomes : public ::testing::EmptyTestEventListener {
public:
    explicit SuiteHomes(fs::path root) : m_root(std::move(root)), m_environment(Environment()) {}

    void OnTestSuiteStart(const ::testing::TestSuite& suite) override
    {
        ::clearenv();
        for (const auto& [name, value] : m_environment)
            setenv(name.c_str(), value.c_str(), 1);
        // The earlier suites' homes stay until the process ends: a path one
        // of them kept in a static is still there.
        std::string name = std::to_string(++m_count) + "-" + suite.name();
        for (char& c : name)
            if (c == '/')
                c = '_';
        if (!UseHome(m_root / "suites" / name))
            std::abort();
    }

private:
    fs::path m_root;
    std::vector<std::pair<std::string, std::string>> m_environment;
    int m_count = 0;
};

} // namespace

int main(int argc, char** argv)
{
    std::string tmpl = (fs::temp_directory_path() / "zelktest-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) {
        perror("mkdtemp");
        return 2;
    }
    const fs::path root(tmpl);
    if (!UseHome(root))
        return 2;
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);

    ::testing::InitGoogleTest(&argc, argv);
    // Work that grows with a file never runs on the window's thread: a test that makes it do so
    // fails, and the calls that led there are written out.
    // Each function once for each test: a loop over millions of records would otherwise say so
    // millions of times.
    plat::SetWindowThreadWorkHook([](const char* what) {
        static std::set<std::pair<std::string, std::string>> told;
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        if (!told.emplace(test ? test->test_suite_name() + std::string(".") + test->name() : std::string(),
                          what)
                 .second)
            return;
        ADD_FAILURE() << what << " ran on the window's thread";
        void* calls[48];
        ::backtrace_symbols_fd(calls, ::backtrace(calls, 48), 2);
    });
    ::testing::UnitTest::GetInstance()->listeners().Append(new SuiteHomes(root));
    const int rc = RUN_ALL_TESTS();
    if (!std::getenv("ZELK_KEEP_SCRATCH")) {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    return rc;
}
