// The satellite list held by one program while another changes the stored
// one: what each side changed survives the other's save.
#include "common/TestUtil.h"
#include "core/Registry.h"
#include "navigation/SatelliteSettings.h"

#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Tests three-way merging of a satellite list kept in the registry. The fixture stores two
// satellites and reads them into a held list; a second list then reads, changes and saves the same
// key before the held one saves or merges. Results are compared as maps from identifier to a
// "name/swathe" string, taken both from a fresh read of the key and from the held list. The last
// test repeats the second list's turn in a forked child, because there the writer must be another
// process.
const char* const kKey = "Software\\Brellin\\Zelk\\Satellites";

CSatelliteSettings Named(const std::string& name, double swathe = 2900)
{
    CSatelliteSettings s;
    s.SetName(name);
    s.m_swathe = swathe;
    return s;
}

// Name and swathe of every stored satellite by identifier.
std::map<int, std::string> Stored(int* nextId = nullptr)
{
    // A new list is read each time, so the result shows what is in the registry and not what some
    // list still holds in memory.
    CSatelliteSettingsArray list;
    EXPECT_TRUE(list.ReadRegistry(plat::HKEY_LOCAL_MACHINE, kKey, true));
    std::map<int, std::string> out;
    // The swathe is cut to a whole number, so 2900.0 under the name NOAA 19 gives "NOAA 19/2900".
    for (const auto& [id, s] : list.GetSatellites())
        out[id] = s.GetName() + "/" + std::to_string(int(s.m_swathe));
    if (nextId)
        *nextId = list.GetNextId();
    return out;
}

std::map<int, std::string> Held(const CSatelliteSettingsArray& list)
{
    std::map<int, std::string> out;
    for (const auto& [id, s] : list.GetSatellites())
        out[id] = s.GetName() + "/" + std::to_string(int(s.m_swathe));
    return out;
}

class SatelliteListSharing : public ::testing::Test {
protected:
    void SetUp() override
    {
        plat::HKEY key = nullptr;
        ASSERT_EQ(OpenRegistryKey(plat::HKEY_LOCAL_MACHINE, "Software", &key, nullptr, true), 0);
        // Removing the whole tree lets every run start from the same two entries, also when a test
        // calls SetUp again.
        DeleteRegistryKeyTree(&key, "Brellin");
        plat::RegCloseKey(key);
        // Stored at first: NOAA 19 (0) and Metop-B (1).
        CSatelliteSettingsArray first;
        first.GetSatellites()[first.AllocateId()] = Named("NOAA 19");
        first.GetSatellites()[first.AllocateId()] = Named("Metop-B");
        ASSERT_TRUE(first.WriteRegistry(plat::HKEY_LOCAL_MACHINE, kKey));
        // This read must come after the write: it gives the held list the same starting state that
        // the other side changes.
        ASSERT_TRUE(held.ReadRegistry(plat::HKEY_LOCAL_MACHINE, kKey, true));
    }

    // The other program's turn: reads the list, changes it, writes its changes.
    void Other(const std::function<void(CSatelliteSettingsArray&)>& change)
    {
        CSatelliteSettingsArray other;
        ASSERT_TRUE(other.ReadRegistry(plat::HKEY_LOCAL_MACHINE, kKey, true));
        change(other);
        ASSERT_TRUE(other.WriteChangesToRegistry(plat::HKEY_LOCAL_MACHINE, kKey));
    }

    CSatelliteSettingsArray held; // what the running program holds
};

TEST_F(SatelliteListSharing, EachSidesChangesSurviveTheOthersSave)
{
    // An empty "here" means that the held list is saved without a change of its own.
    struct Case {
        const char* what;
        std::function<void(CSatelliteSettingsArray&)> here, other;
        std::map<int, std::string> expected;
    };
    const Case cases[] = {
        {"the other adds one; nothing changed here",
         {},
         [](CSatelliteSettingsArray& o) { o.GetSatellites()[o.AllocateId()] = Named("NOAA 18"); },
         {{0, "NOAA 19/2900"}, {1, "Metop-B/2900"}, {2, "NOAA 18/2900"}}},
        {"both add one under the same identifier",
         [](CSatelliteSettingsArray& h) { h.GetSatellites()[h.AllocateId()] = Named("FY-3D"); },
         [](CSatelliteSettingsArray& o) { o.GetSatellites()[o.AllocateId()] = Named("NOAA 18"); },
         {{0, "NOAA 19/2900"}, {1, "Metop-B/2900"}, {2, "NOAA 18/2900"}, {3, "FY-3D/2900"}}},
        {"the other deletes one this side left alone",
         {},
         [](CSatelliteSettingsArray& o) { o.GetSatellites().erase(1); },
         {{0, "NOAA 19/2900"}}},
        {"this side deletes one, the other changes another",
         [](CSatelliteSettingsArray& h) { h.GetSatellites().erase(0); },
         [](CSatelliteSettingsArray& o) { o.GetSatellites()[1].m_swathe = 2000; },
         {{1, "Metop-B/2000"}}},
        {"both change the same one: this side's change stands",
         [](CSatelliteSettingsArray& h) { h.GetSatellites()[0].m_swathe = 3000; },
         [](CSatelliteSettingsArray& o) { o.GetSatellites()[0].m_swathe = 1000; },
         {{0, "NOAA 19/3000"}, {1, "Metop-B/2900"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The framework has already run SetUp once for the test; each case runs it again to undo
        // what the case before it stored and held.
        SetUp();
        // Calling an empty std::function would throw.
        if (c.here)
            c.here(held);
        // The other's save falls between the held list's read and its write, which is the overlap
        // under test.
        Other(c.other);
        ASSERT_TRUE(held.WriteChangesToRegistry(plat::HKEY_LOCAL_MACHINE, kKey));
        int next = -1;
        EXPECT_EQ(Stored(&next), c.expected);
        // Saving also brings the other's changes into the held list, so both views must agree.
        EXPECT_EQ(Held(held), c.expected);
        // The next free identifier must lie above the highest one in use, or a later addition
        // could overwrite a satellite.
        EXPECT_GT(next, c.expected.rbegin()->first);
        // A later save with nothing changed here leaves the other's next change alone.
        Other([](CSatelliteSettingsArray& o) { o.GetSatellites()[o.AllocateId()] = Named("Later"); });
        ASSERT_TRUE(held.WriteChangesToRegistry(plat::HKEY_LOCAL_MACHINE, kKey));
        // The newest satellite has the highest identifier, so it is the last in the ordered map.
        EXPECT_EQ(Stored().rbegin()->second, "Later/2900");
    }
}

TEST_F(SatelliteListSharing, ReadingAgainTakesInTheOthersChangesAndKeepsThisSides)
{
    held.GetSatellites()[0].m_swathe = 3000;
    Other([](CSatelliteSettingsArray& o) {
        o.GetSatellites()[o.AllocateId()] = Named("NOAA 18");
        o.GetSatellites()[1].m_swathe = 2000;
    });
    ASSERT_TRUE(held.MergeRegistry(plat::HKEY_LOCAL_MACHINE, kKey));
    EXPECT_EQ(Held(held), (std::map<int, std::string>{{0, "NOAA 19/3000"}, {1, "Metop-B/2000"}, {2, "NOAA 18/2900"}}));
    // Reading wrote nothing of this side's.
    EXPECT_EQ(Stored()[0], "NOAA 19/2900");
}

// The hive tells when another process wrote to it; this process's own writes
// and reads do not count.
TEST_F(SatelliteListSharing, ChangesByAnotherProcessAreNoticed)
{
    EXPECT_FALSE(held.RegistryChanged());
    ASSERT_TRUE(held.WriteChangesToRegistry(plat::HKEY_LOCAL_MACHINE, kKey));
    EXPECT_FALSE(held.RegistryChanged());
    // Other() would not do here, since it writes from this same process.
    const pid_t pid = ::fork();
    if (pid == 0) {
        CSatelliteSettingsArray other;
        other.ReadRegistry(plat::HKEY_LOCAL_MACHINE, kKey, true);
        other.GetSatellites()[other.AllocateId()] = Named("NOAA 18");
        ::_exit(other.WriteChangesToRegistry(plat::HKEY_LOCAL_MACHINE, kKey) ? 0 : 1);
    }
    // The child ends through _exit, so it runs none of the parent's test teardown or exit
    // handlers; its exit status tells whether the write succeeded.
    int status = -1;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(held.RegistryChanged());
    ASSERT_TRUE(held.MergeRegistry(plat::HKEY_LOCAL_MACHINE, kKey));
    // Merging takes in the change and also clears the notice.
    EXPECT_FALSE(held.RegistryChanged());
    EXPECT_EQ(Held(held).size(), 3u);
}

} // namespace
