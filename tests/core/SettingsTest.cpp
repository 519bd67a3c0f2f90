/*
 * Checks how settings objects are saved, loaded, kept in the registry, copied and watched for
 * changes on disk. Two local classes are stacked on CMonitoredSettings, and each level handles its
 * own fields and passes the call on to its base. Files receive what the virtual Serialize writes,
 * while the registry is read and written value by value through one key that all levels share. The
 * monitored level adds the path and time of the file an object is bound to, against which later
 * changes are judged. Registry tests work in a key named after the running test, file tests in
 * temporary folders.
 */
#include "core/Settings.h"

#include "common/TestUtil.h"
#include "core/Registry.h"
#include "platform/base/Archive.h"

#include <array>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace plat;

namespace {

// Two levels of settings written as every settings class of the program is.
class CBaseLevel : public CMonitoredSettings {
public:
    // Sets just this level's fields, because the base constructors have already set theirs.
    CBaseLevel() { Reset(false); }
    // The fields have no value until CopyFrom has run. The source is a CBaseLevel, so the cast
    // inside succeeds and all three are filled.
    CBaseLevel(const CBaseLevel& o) : CMonitoredSettings(o) { CopyFrom(o); }
    CBaseLevel& operator=(const CBaseLevel& o)
    {
        CopyFrom(o);
        return *this;
    }

    // The base copies its part first. A source of another settings class makes the cast give null,
    // and then this level's fields stay as they are.
    CSettings& CopyFrom(const CSettings& other) override
    {
        CMonitoredSettings::CopyFrom(other);
        if (const auto* o = dynamic_cast<const CBaseLevel*>(&other)) {
            m_count = o->m_count;
            m_name = o->m_name;
            m_block = o->m_block;
        }
        return *this;
    }
    void SetDefaults() override { Reset(true); }
    // With true the reset runs through the whole chain, base first; with false it touches this
    // level alone, for callers whose bases take care of themselves.
    void Reset(bool includeBases = true)
    {
        if (includeBases)
            CMonitoredSettings::Reset(true);
        m_count = 10;
        m_name = "Base";
        m_block.fill(1);
    }
    // The order matters: open the key, reset this level, let the base read, then read this level's
    // own values.
    bool ReadRegistry(HKEY root, const std::string& keyPath, bool reset = true,
                      HKEY openKey = nullptr) override
    {
        // Yields the caller's key if one was given, otherwise a newly opened one. Returning here
        // on null, before any reset, is what leaves the object unchanged when nothing can be
        // opened.
        HKEY key = OpenKey(root, keyPath, openKey);
        if (!key)
            return false;
        // Only this level is reset, since the base receives the same flag and resets itself.
        if (reset)
            Reset(false);
        // Handing the key on as the open key makes the base work on it instead of opening the path
        // again, and leaves the closing to this level.
        const bool ok = CMonitoredSettings::ReadRegistry(root, keyPath, reset, key);
        if (ok) {
            // The current value serves as the default. After a reset that is the standard value,
            // otherwise what the object held, and a missing value is stored with it.
            ReadRegistryDword(&key, "Count", &m_count, m_count);
            ReadRegistryString(&key, "Name", &m_name, m_name);
            // Has no default: a block that is missing or of another size leaves m_block as it is.
            ReadRegistryBinary(&key, "Block", m_block.data(), m_block.size());
        }
        // Gets both handles so that a key lent by the caller stays open and only one opened here
        // is closed.
        CloseKey(key, openKey);
        return ok;
    }
    bool WriteRegistry(HKEY root, const std::string& keyPath, HKEY openKey = nullptr) override
    {
        HKEY key = OpenKey(root, keyPath, openKey);
        if (!key)
            return false;
        const bool ok = CMonitoredSettings::WriteRegistry(root, keyPath, key);
        if (ok) {
            WriteRegistryDword(&key, "Count", &m_count);
            WriteRegistryString(&key, "Name", &m_name);
            WriteRegistryBinary(&key, "Block", m_block.data(), m_block.size());
        }
        CloseKey(key, openKey);
        return ok;
    }
    // Loading must follow the order of storing exactly, base first, because the file carries no
    // names. m_block is kept in the registry only.
    void Serialize(Archive& ar) override
    {
        CMonitoredSettings::Serialize(ar);
        if (ar.IsStoring()) {
            // The version goes first so that loading knows which fields follow.
            ar << int32_t(2) << m_count << m_name;
        } else {
            int32_t version = 0;
            ar >> version >> m_count;
            // Version 1 files end after the count, so reading on would run past their end. The
            // name then keeps its value.
            if (version >= 2)
                ar >> m_name;
        }
    }

    uint32_t m_count;
    std::string m_name;
    std::array<uint8_t, 8> m_block;
};

// A second level on top, so that reading and resetting pass through a chain of classes with one
// shared key.
class CTopLevel : public CBaseLevel {
public:
    CTopLevel() { Reset(false); }
    void SetDefaults() override { Reset(true); }
    void Reset(bool includeBases = true)
    {
        if (includeBases)
            CBaseLevel::Reset(true);
        m_flag = 1;
    }
    bool ReadRegistry(HKEY root, const std::string& keyPath, bool reset = true,
                      HKEY openKey = nullptr) override
    {
        HKEY key = OpenKey(root, keyPath, openKey);
        if (!key)
            return false;
        if (reset)
            Reset(false);
        // The base reads first, through the key opened above; Flag follows once that has
        // succeeded.
        const bool ok = CBaseLevel::ReadRegistry(root, keyPath, reset, key);
        if (ok)
            ReadRegistryDword(&key, "Flag", &m_flag, m_flag);
        CloseKey(key, openKey);
        return ok;
    }
    uint32_t m_flag;
};

// Serialises nothing: the framework itself must add nothing to the file.
class CEmpty : public CSettings {};

void SetMTime(const std::string& path, int64_t seconds)
{
    // Access and modification time, both in whole seconds with no fraction.
    struct timespec times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

int64_t MTime(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mtime;
}

// A key of the running test, removed first so that repeated runs start clean.
std::string KeyPath()
{
    const std::string path = std::string("Software\\Brellin\\SettingsTest\\") +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Every call deletes the key again, so a test that needs its contents later must call once and
    // keep the string.
    HKEY root = HKEY_CURRENT_USER;
    DeleteRegistryKeyTree(&root, path);
    return path;
}

} // namespace

TEST(Settings, FilesHoldExactlyWhatSerializeWrites)
{
    const std::string dir = testutil::MakeTempDir();
    CEmpty empty;
    EXPECT_FALSE(empty.SaveToFile(""));
    EXPECT_FALSE(empty.LoadFromFile(""));
    ASSERT_TRUE(empty.SaveToFile(dir + "/empty.bin"));
    // Nothing serialised means an empty file, and an empty file loads without error.
    EXPECT_EQ(fs::file_size(dir + "/empty.bin"), 0u);
    EXPECT_TRUE(empty.LoadFromFile(dir + "/empty.bin"));

    CBaseLevel s;
    // Four different bytes, so their order in the file shows: 4, 3, 2, 1.
    s.m_count = 0x01020304;
    s.m_name = "Zürich";
    const std::string path = dir + "/s.bin";
    ASSERT_TRUE(s.SaveToFile(path));
    // Version, count, counted Windows-1252 text.
    EXPECT_EQ(testutil::ReadFileBytes(path),
              (std::vector<uint8_t>{2, 0, 0, 0, 4, 3, 2, 1, 6, 'Z', 0xFC, 'r', 'i', 'c', 'h'}));
    CBaseLevel t;
    ASSERT_TRUE(t.LoadFromFile(path));
    EXPECT_EQ(t.m_count, s.m_count);
    EXPECT_EQ(t.m_name, "Zürich");

    // An older version lacks the name, which keeps its default.
    testutil::WriteFileBytes(path, {1, 0, 0, 0, 9, 0, 0, 0});
    // A fresh object, because t already holds "Zürich" and could not show the default.
    CBaseLevel old;
    ASSERT_TRUE(old.LoadFromFile(path));
    EXPECT_EQ(old.m_count, 9u);
    EXPECT_EQ(old.m_name, "Base");

    EXPECT_FALSE(t.LoadFromFile(dir + "/missing.bin"));
    // A load that cannot open its file leaves the fields alone.
    EXPECT_EQ(t.m_count, s.m_count);
    EXPECT_FALSE(t.SaveToFile(dir + "/no/such/folder/x.bin"));
}

TEST(Settings, SaveRefusedWhileAnotherHoldsTheFile)
{
    const std::string path = testutil::MakeTempDir() + "/held.bin";
    CBaseLevel s;
    s.m_count = 4;
    ASSERT_TRUE(s.SaveToFile(path));
    const auto before = testutil::ReadFileBytes(path);
    // The lock belongs to this separate opening of the file, so it conflicts with the save even
    // within one process.
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_SH), 0); // as a reader that denies writing holds it
    s.m_count = 5;
    EXPECT_FALSE(s.SaveToFile(path));
    // Unchanged bytes show that the save gave up before it emptied the file.
    EXPECT_EQ(testutil::ReadFileBytes(path), before);
    CBaseLevel reader;
    EXPECT_TRUE(reader.LoadFromFile(path)); // readers may share
    EXPECT_EQ(reader.m_count, 4u);
    ::close(fd);
    EXPECT_TRUE(s.SaveToFile(path));
    EXPECT_TRUE(reader.LoadFromFile(path));
    EXPECT_EQ(reader.m_count, 5u);
}

TEST(Settings, ShortFileThrowsToTheCallerKeepingWhatWasRead)
{
    const std::string path = testutil::MakeTempDir() + "/short.bin";
    // Version 2 and count 5 are complete, but the length byte promises ten characters and one
    // follows.
    testutil::WriteFileBytes(path, {2, 0, 0, 0, 5, 0, 0, 0, 10, 'a'}); // text cut short
    CBaseLevel s;
    EXPECT_THROW(s.LoadFromFile(path), ArchiveException);
    // The count was read before the failure and stays; the name was never completed and keeps its
    // default.
    EXPECT_EQ(s.m_count, 5u);
    EXPECT_EQ(s.m_name, "Base");
    // The file was closed on the way out: it can be written again at once.
    EXPECT_TRUE(s.SaveToFile(path));
}

TEST(Settings, ReadRegistryStoresDefaultsAndHonoursReset)
{
    const std::string path = KeyPath();
    CTopLevel s;
    ASSERT_FALSE(RegistryKeyExists(HKEY_CURRENT_USER, path));
    ASSERT_TRUE(s.ReadRegistry(HKEY_CURRENT_USER, path));
    ASSERT_TRUE(RegistryKeyExists(HKEY_CURRENT_USER, path));
    uint32_t count = 0, flag = 0;
    std::string name;
    // These reads pass 0 and "" as defaults, so 10, 1 and "Base" can only come from what
    // ReadRegistry stored.
    EXPECT_EQ(ReadRegistryDword(HKEY_CURRENT_USER, path, "Count", &count, 0), ERROR_SUCCESS);
    EXPECT_EQ(ReadRegistryDword(HKEY_CURRENT_USER, path, "Flag", &flag, 0), ERROR_SUCCESS);
    EXPECT_EQ(ReadRegistryString(HKEY_CURRENT_USER, path, "Name", &name, ""), ERROR_SUCCESS);
    EXPECT_EQ(count, 10u);
    EXPECT_EQ(flag, 1u);
    EXPECT_EQ(name, "Base");
    // A missing binary block is not written back.
    HKEY key = nullptr;
    ASSERT_EQ(OpenRegistryKey(HKEY_CURRENT_USER, path, &key, nullptr, false), ERROR_SUCCESS);
    EXPECT_FALSE(RegistryValueExists(&key, "Block"));

    // Reset: missing values take the defaults, not what the object held.
    ASSERT_EQ(DeleteRegistryValue(&key, "Count"), ERROR_SUCCESS);
    // Count is gone from the registry, so the reset supplies 10. Flag is still stored as 1, and
    // that replaces the 5.
    s.m_count = 77;
    s.m_flag = 5;
    ASSERT_TRUE(s.ReadRegistry(HKEY_CURRENT_USER, path, true));
    EXPECT_EQ(s.m_count, 10u);
    EXPECT_EQ(s.m_flag, 1u);
    // Without reset they keep the current values, which are written back.
    ASSERT_EQ(DeleteRegistryValue(&key, "Count"), ERROR_SUCCESS);
    // The delete just above was needed again because the last read had stored Count as 10.
    s.m_count = 77;
    ASSERT_TRUE(s.ReadRegistry(HKEY_CURRENT_USER, path, false));
    EXPECT_EQ(s.m_count, 77u);
    EXPECT_EQ(ReadRegistryDword(&key, "Count", &count, 0), ERROR_SUCCESS);
    EXPECT_EQ(count, 77u);

    // Write and read through a key the caller holds; the key stays open.
    s.m_name = "Written";
    s.m_block.fill(9);
    // With an open key given, neither a root nor a path is needed.
    ASSERT_TRUE(s.WriteRegistry(nullptr, "", key));
    CTopLevel r;
    ASSERT_TRUE(r.ReadRegistry(nullptr, "", true, key));
    EXPECT_EQ(r.m_name, "Written");
    EXPECT_EQ(r.m_block[7], 9);
    EXPECT_TRUE(RegistryValueExists(&key, "Name"));
    RegCloseKey(key);
}

TEST(Settings, NothingToOpenLeavesObjectUnchanged)
{
    CTopLevel s;
    s.m_count = 3;
    EXPECT_FALSE(s.ReadRegistry(nullptr, KeyPath()));
    EXPECT_FALSE(s.ReadRegistry(HKEY_CURRENT_USER, ""));
    EXPECT_FALSE(s.WriteRegistry(HKEY_CURRENT_USER, ""));
    // The doubled backslash leaves an empty key name in the middle of the path.
    EXPECT_FALSE(s.ReadRegistry(HKEY_CURRENT_USER, "Bad\\\\Path"));
    // Still 3 although reset is on by default, because the reset comes only after a successful
    // open.
    EXPECT_EQ(s.m_count, 3u);
    CSettings base;
    EXPECT_TRUE(base.ReadRegistry(HKEY_CURRENT_USER, KeyPath()));
    // A bare CSettings compares no fields of its own, so it finds no difference even from an
    // object with a changed count.
    EXPECT_TRUE(base.IsEqual(s));
    EXPECT_FALSE(base != s);
}

TEST(Settings, CopiesTakeEveryLevel)
{
    CBaseLevel a;
    a.m_count = 5;
    a.m_name = "A";
    // Saving binds the object to a file, which gives the monitored level a path and time to copy.
    ASSERT_TRUE(a.SaveToFile(testutil::MakeTempDir() + "/a.bin"));
    CBaseLevel b(a);
    EXPECT_EQ(b.m_count, 5u);
    EXPECT_EQ(b.GetFilePath(), a.GetFilePath());
    EXPECT_EQ(b.GetFileTime(), a.GetFileTime());
    CBaseLevel c;
    // Assigned to an existing object, so this goes through operator= and not the copy constructor
    // used for b.
    c = a;
    EXPECT_EQ(c.m_name, "A");
    EXPECT_EQ(c.GetFilePath(), a.GetFilePath());
    c.SetDefaults();
    EXPECT_EQ(c.m_name, "Base");
    EXPECT_TRUE(c.GetFilePath().empty());
    // Resetting sets the time to now; two seconds are allowed for the clock moving on between the
    // calls.
    EXPECT_LE(std::abs(c.GetFileTime() - static_cast<int64_t>(::time(nullptr))), 2);
}

TEST(MonitoredSettings, NoticesChangedFiles)
{
    const std::string dir = testutil::MakeTempDir();
    const std::string path = dir + "/m.bin";
    CBaseLevel s;
    s.m_count = 1;
    EXPECT_TRUE(s.HasFileChanged(path)); // not bound to it yet
    ASSERT_TRUE(s.SaveToFile(path));
    EXPECT_EQ(s.GetFilePath(), path);
    EXPECT_EQ(s.GetFileTime(), MTime(path));
    EXPECT_FALSE(s.HasFileChanged(path));
    EXPECT_TRUE(s.HasFileChanged(dir + "/M.bin")); // paths compare with case

    // Another writer changes the contents but the time stays: not a change.
    CBaseLevel other;
    other.m_count = 2;
    // The qualified call takes the CSettings version and so bypasses what the monitored level adds
    // to saving.
    ASSERT_TRUE(other.CSettings::SaveToFile(path));
    SetMTime(path, s.GetFileTime());
    bool changed = true;
    // True means that nothing went wrong, not that something was read. The flag starts as true so
    // that the answer false is seen to be written.
    EXPECT_TRUE(s.ReloadIfChanged(path, true, &changed));
    EXPECT_FALSE(changed);
    EXPECT_EQ(s.m_count, 1u); // not read
    // Without only-if-changed the file is read anyway.
    EXPECT_TRUE(s.ReloadIfChanged(path, false, &changed));
    // The flag tells whether the file time differed, not whether the file was read.
    EXPECT_FALSE(changed);
    EXPECT_EQ(s.m_count, 2u);

    // A new time is a change; the reload takes the time over.
    other.m_count = 3;
    ASSERT_TRUE(other.CSettings::SaveToFile(path));
    // Times count in whole seconds, so a second save within the same second could look unchanged;
    // ten seconds ahead cannot.
    SetMTime(path, s.GetFileTime() + 10);
    EXPECT_TRUE(s.HasFileChanged(path));
    EXPECT_TRUE(s.ReloadIfChanged(path, true, nullptr));
    EXPECT_EQ(s.m_count, 3u);
    EXPECT_EQ(s.GetFileTime(), MTime(path));
    EXPECT_FALSE(s.HasFileChanged(path));

    // A file that disappeared counts as unchanged for the bound path.
    fs::remove(path);
    EXPECT_FALSE(s.HasFileChanged(path));
}

TEST(MonitoredSettings, FailedReloadKeepsTheBinding)
{
    const std::string dir = testutil::MakeTempDir();
    CBaseLevel s;
    ASSERT_TRUE(s.SaveToFile(dir + "/bound.bin"));
    const int64_t time = s.GetFileTime();
    bool changed = false;
    EXPECT_FALSE(s.ReloadIfChanged(dir + "/missing.bin", true, &changed));
    // A path other than the bound one counts as changed, even if no file is there to load.
    EXPECT_TRUE(changed);
    EXPECT_EQ(s.GetFilePath(), dir + "/bound.bin");
    EXPECT_EQ(s.GetFileTime(), time);
    // A file of another kind throws from the reload like any load.
    testutil::WriteFileBytes(dir + "/foreign.bin", {1});
    // One byte is too short for the four-byte version. The new path would be taken over only after
    // a complete load, so the old binding survives.
    EXPECT_THROW(s.ReloadIfChanged(dir + "/foreign.bin", true, &changed), ArchiveException);
    EXPECT_EQ(s.GetFilePath(), dir + "/bound.bin");
}

TEST(Settings, Folders)
{
    const std::string program = GetProgramFolder();
    // Both sides are made canonical, so links or a trailing slash in either make no difference.
    EXPECT_EQ(fs::weakly_canonical(program), fs::weakly_canonical(std::string(ZELK_BINARY_DIR) + "/tests"));

    // Any working folder stands on the root that is the user's home here.
    const std::string home = testutil::MakeTempDir("home");
    const std::string work = testutil::MakeTempDir("work") + "/deep/er";
    fs::create_directories(work);
    // Copied into a string, because setenv may invalidate the pointer that getenv returned.
    const std::string keepHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    const fs::path keepCwd = fs::current_path();
    ::setenv("HOME", home.c_str(), 1);
    fs::current_path(work);
    // Home and working folder are both put back before the checks, so a failed one leaves no
    // changed environment to later tests.
    const std::string folder = CSettings().GetDefaultFolder();
    fs::current_path(keepCwd);
    ::setenv("HOME", keepHome.c_str(), 1);
    // The answer lies directly under home, although the working folder was two levels deep in
    // another tree.
    EXPECT_EQ(folder, home + "/Brellin");
    EXPECT_FALSE(fs::exists(home + "/Brellin")); // never created by the call
}
