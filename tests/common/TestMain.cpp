// Every test process runs in a scratch home of its own: the registry hives,
// the data folder and the lock files of one test never meet another's or the
// user's.
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace testutil {
extern std::string g_scratch;
}

int main(int argc, char** argv)
{
    namespace fs = std::filesystem;
    std::string tmpl = (fs::temp_directory_path() / "zelktest-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) {
        perror("mkdtemp");
        return 2;
    }
    testutil::g_scratch = tmpl;
    const fs::path root(tmpl);
    for (const char* sub : {"config", "data", "runtime", "cache", "home"})
        fs::create_directories(root / sub);
    fs::permissions(root / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    setenv("BRELLIN_CONFIG_DIR", (root / "config" / "Brellin").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);

    ::testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    if (!std::getenv("ZELK_KEEP_SCRATCH")) {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    return rc;
}
