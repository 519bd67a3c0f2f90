#include "overlays/LightningDatabase.h"

#include "common/TestUtil.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <thread>
#include <tuple>

namespace {

std::string NewDatabasePath()
{
    return testutil::MakeTempDir("lightning") + "/flashes.db";
}

// Runs SQL through the sqlite3 program: the database is filled the way an
// outside program would, not through the class under test.
void RunSqlite(const std::string& path, const std::string& sql)
{
    const std::string script = testutil::MakeTempDir("sql") + "/fill.sql";
    testutil::WriteFileText(script, sql);
    std::string out;
    ASSERT_EQ(testutil::RunCommand("sqlite3 '" + path + "' < '" + script + "' 2>&1", &out), 0) << out;
}

void CreateEmpty(const std::string& path)
{
    CLightningDatabase db;
    ASSERT_TRUE(db.Open(path, false, true)) << db.GetLastErrorText();
}

TEST(SQLiteDatabase, StatementLifecycleAndErrorTexts)
{
    const std::string path = NewDatabasePath();
    CSQLiteDatabase db;
    EXPECT_TRUE(db.Close());
    EXPECT_FALSE(db.Execute("SELECT 1", nullptr));
    EXPECT_EQ(db.GetLastErrorText(), "The database is not open");
    EXPECT_TRUE(db.Close()); // closed: the error text stays
    EXPECT_EQ(db.GetLastErrorText(), "The database is not open");

    // A plain connection has no schema to create, but stays open.
    EXPECT_FALSE(db.Open(path, false, true));
    EXPECT_TRUE(db.IsOpen());
    ASSERT_TRUE(db.Execute("CREATE TABLE t (a INTEGER, b TEXT)", nullptr));
    ASSERT_TRUE(db.Execute("INSERT INTO t VALUES (1, 'x'), (2, NULL), (3, 'z')", nullptr));

    // Without a handle a query runs to its first row only.
    EXPECT_TRUE(db.Execute("SELECT a FROM t", nullptr));
    EXPECT_EQ(db.GetLastErrorText(), "not an error");
    EXPECT_EQ(db.GetOpenStatementCount(), 0u);

    HSTATEMENT none = reinterpret_cast<HSTATEMENT>(&db);
    EXPECT_TRUE(db.Execute("SELECT a FROM t WHERE a > 10", &none));
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(db.GetOpenStatementCount(), 0u);

    HSTATEMENT untouched = nullptr;
    EXPECT_FALSE(db.Execute("SELEKT a FROM t", &untouched));
    EXPECT_EQ(untouched, nullptr);
    EXPECT_EQ(db.GetLastErrorText(), "SQL logic error");

    HSTATEMENT rows = nullptr;
    ASSERT_TRUE(db.Execute("SELECT a, b FROM t ORDER BY a", &rows));
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(db.GetLastErrorText(), "another row available");
    std::vector<std::pair<int, std::string>> seen;
    bool done = false;
    do {
        seen.emplace_back(db.GetColumnInt(rows, 0), db.GetColumnText(rows, 1));
        ASSERT_TRUE(db.Step(rows, &done));
    } while (!done);
    EXPECT_EQ(seen, (std::vector<std::pair<int, std::string>>{{1, "x"}, {2, ""}, {3, "z"}}));
    EXPECT_TRUE(db.FinalizeStatement(rows));
    // The handle is gone: nothing follows it any more.
    EXPECT_FALSE(db.Step(rows, &done));
    EXPECT_EQ(db.GetLastErrorText(), "Invalid query");
    EXPECT_EQ(db.GetColumnInt64(rows, 0), 0);

    HSTATEMENT a = nullptr, b = nullptr;
    ASSERT_TRUE(db.Execute("SELECT a FROM t", &a));
    ASSERT_TRUE(db.Execute("SELECT b FROM t", &b));
    EXPECT_EQ(db.GetOpenStatementCount(), 2u);
    EXPECT_TRUE(db.FinalizeAllStatements());
    EXPECT_EQ(db.GetLastErrorText(), "not an error\r\nnot an error");
    EXPECT_EQ(db.GetOpenStatementCount(), 0u);

    // Statements a caller left open do not keep the file open.
    ASSERT_TRUE(db.Execute("SELECT a FROM t", &a));
    EXPECT_TRUE(db.Close());
    EXPECT_FALSE(db.IsOpen());
}

TEST(SQLiteDatabase, ReadOnlyOpenRefusesWritesAndMissingFiles)
{
    const std::string path = NewDatabasePath();
    CLightningDatabase db;
    EXPECT_FALSE(db.Open(path, true, false));
    EXPECT_FALSE(std::filesystem::exists(path));
    CreateEmpty(path);
    ASSERT_TRUE(db.Open(path, true, false));
    EXPECT_FALSE(db.Execute("DELETE FROM LightningFlashes", nullptr));
    EXPECT_EQ(db.GetLastErrorText(), "attempt to write a readonly database");
}

TEST(SQLiteDatabase, LockHeldPastTheTimeoutFailsAfterIt)
{
    const std::string path = NewDatabasePath();
    CreateEmpty(path);
    RunSqlite(path, "INSERT INTO LightningDataSets (Source, Complete, EndTime) VALUES ('x', 1, 100);");
    const std::string ready = path + ".locked", release = path + ".release";
    // The lock is held until the test lets it go (or a minute has passed), so
    // it outlasts the time-out however slowly this machine runs.
    std::atomic<bool> lockerEnded{false};
    std::thread locker([&] {
        std::string out;
        testutil::RunPython("import os, sqlite3, sys, time\n"
                            "c = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
                            "c.execute('BEGIN EXCLUSIVE')\n"
                            "open(sys.argv[2], 'w').close()\n"
                            "end = time.time() + 60\n"
                            "while not os.path.exists(sys.argv[3]) and time.time() < end:\n"
                            "    time.sleep(0.01)\n"
                            "c.execute('COMMIT')\n",
                            {path, ready, release}, &out);
        lockerEnded = true;
    });
    // The wait ends when the locking process says it holds the lock, or when it has ended.
    while (!std::filesystem::exists(ready) && !lockerEnded)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!std::filesystem::exists(ready)) {
        locker.join();
        FAIL() << "the locking process ended without taking the lock";
    }
    CLightningDatabase db;
    ASSERT_TRUE(db.Open(path, true, false));
    db.SetBusyTimeout(300);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(db.IsCompleteUpTo(50));
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_EQ(db.GetLastErrorText(), "database is locked");
    EXPECT_GE(waited.count(), 300);
    std::ofstream(release).close();
    locker.join();
    // Once the lock is gone the same question is answered.
    EXPECT_TRUE(db.IsCompleteUpTo(50));
}

// Thinning examples: seconds, latitudes and longitudes of the stored flashes,
// and how many come back for the window 0 to 100 s.
struct ThinningCase {
    const char* name;
    std::vector<std::tuple<int, double, double>> flashes;
    size_t expected;
};

TEST(LightningDatabase, ReadFlashesKeepsOnePerCell)
{
    const ThinningCase cases[] = {
        {"none", {}, 0},
        {"one bucket", {{10, 1.01, 2.01}, {12, 1.05, 2.05}}, 1},
        {"two buckets", {{14, 1.01, 2.01}, {16, 1.05, 2.05}}, 2},
        {"truncation toward zero", {{10, 0.1, 2.0}, {11, -0.1, 2.0}}, 1},
        {"neighbour cells", {{10, 0.1, 2.0}, {11, 0.3, 2.0}, {12, 0.1, 2.25}}, 3},
        {"window ends included", {{0, 5, 5}, {100, 5, 5}, {101, 5, 5}}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = NewDatabasePath();
        CreateEmpty(path);
        std::string sql = "INSERT INTO LightningDataSets (Source) VALUES ('t');\n";
        for (const auto& [t, lat, lon] : c.flashes)
            sql += "INSERT INTO LightningFlashes (LightningDataSetID, Time, Latitude, Longitude) VALUES (1, " +
                   std::to_string(t) + ", " + std::to_string(lat) + ", " + std::to_string(lon) + ");\n";
        RunSqlite(path, sql);
        CLightningDatabase db;
        ASSERT_TRUE(db.Open(path, true, false));
        CLightningFlashList flashes{TLightningFlash{}};
        CLightningDataSetMap sets;
        ASSERT_TRUE(db.ReadFlashes(0, 100, &flashes, &sets)) << db.GetLastErrorText();
        EXPECT_EQ(flashes.size(), c.expected);
        EXPECT_EQ(sets.size(), c.expected ? 1u : 0u);
        EXPECT_EQ(db.GetOpenStatementCount(), 0u);
    }
}

TEST(LightningDatabase, WritersAndReadersRoundTrip)
{
    const std::string path = NewDatabasePath();
    CLightningDatabase db;
    ASSERT_TRUE(db.Open(path, false, true));

    // A quote in the source name is data, not SQL.
    TLightningDataSet set;
    set.StartTime = 1000;
    set.EndTime = 2000;
    set.Satellite = 57;
    set.Source = "Bob's feed'); DROP TABLE LightningFlashes; --";
    const int64_t before = std::time(nullptr);
    ASSERT_TRUE(db.AddDataSet(&set)) << db.GetLastErrorText();
    EXPECT_GT(set.LightningDataSetID, 0);
    EXPECT_GE(set.Added, before);

    CLightningFlashList flashes;
    for (int i = 0; i < 3; ++i)
        flashes.push_back({0, set.LightningDataSetID, 1500 - i * 100, 0.25, 0.5, 10.0 + i, -20.12346 - i});
    ASSERT_TRUE(db.AddFlashes(&flashes));
    EXPECT_FALSE(db.AddFlashes(nullptr));

    TLightningDataSet back;
    ASSERT_TRUE(db.ReadDataSet(set.LightningDataSetID, &back));
    EXPECT_EQ(back.Source, set.Source);
    EXPECT_EQ(back.Satellite, 57);
    EXPECT_FALSE(back.Complete);
    EXPECT_FALSE(db.ReadDataSet(999, &back));

    CLightningFlashList read;
    ASSERT_TRUE(db.ReadFlashes(1000, 2000, &read, nullptr));
    ASSERT_EQ(read.size(), 3u);
    int64_t last = 0;
    for (const auto& f : read) {
        EXPECT_GT(f.Time, last); // ordered by time
        last = f.Time;
        EXPECT_DOUBLE_EQ(f.TimeFraction, 0.25);
        EXPECT_NEAR(f.Longitude, -20.1235 - (f.Latitude - 10.0), 1e-9); // four decimals kept
    }

    // Only complete data sets count for the reader's questions.
    EXPECT_FALSE(db.HasNewCompleteDataSet(0, 1000, 2000));
    EXPECT_FALSE(db.IsCompleteUpTo(2000));
    EXPECT_FALSE(db.SetDataSetComplete(0));
    ASSERT_TRUE(db.SetDataSetComplete(set.LightningDataSetID));
    EXPECT_TRUE(db.HasNewCompleteDataSet(before, 1000, 2000));
    EXPECT_FALSE(db.HasNewCompleteDataSet(before, 2001, 3000));
    EXPECT_TRUE(db.IsCompleteUpTo(2000));
    EXPECT_FALSE(db.IsCompleteUpTo(2001));

    ASSERT_TRUE(db.PurgeBefore(2001));
    ASSERT_TRUE(db.ReadFlashes(0, 5000, &read, nullptr));
    EXPECT_TRUE(read.empty());

    CLightningDatabase closed;
    const CLightningFlashList empty;
    EXPECT_TRUE(closed.AddFlashes(&empty)); // nothing to do, open or not
    EXPECT_FALSE(closed.ReadFlashes(0, 1, &read, nullptr));
    EXPECT_EQ(closed.GetLastErrorText(), "");
}

// The filling program keeps writing in bursts that lock the file while the
// reader asks again and again: every read must succeed and see the same flashes.
TEST(LightningDatabase, ReadsWhileAnotherProcessWrites)
{
    const std::string path = NewDatabasePath();
    CreateEmpty(path);
    std::string sql = "BEGIN;\nINSERT INTO LightningDataSets (Source, Complete, StartTime, EndTime) VALUES ('a', "
                      "1, 0, 1000);\n";
    std::set<std::tuple<int, int, int>> cells;
    for (int i = 0; i < 600; ++i) {
        const int t = (i * 7) % 300;
        const double lat = -3.0 + (i % 37) * 0.17;
        const double lon = 40.0 + (i % 11) * 0.13;
        sql += "INSERT INTO LightningFlashes (LightningDataSetID, Time, Latitude, Longitude) VALUES (1, " +
               std::to_string(t) + ", " + std::to_string(lat) + ", " + std::to_string(lon) + ");\n";
        cells.emplace(t / 5, static_cast<int>(std::trunc(std::stod(std::to_string(lat)) * 5)),
                      static_cast<int>(std::trunc(std::stod(std::to_string(lon)) * 5)));
    }
    RunSqlite(path, sql + "COMMIT;\n");

    const std::string started = path + ".writing";
    // The writer keeps going until the reader has read enough, however slow
    // this build reads, so that every read meets the writer's locks.
    const std::string stop = path + ".stop";
    std::thread writer([&] {
        std::string out;
        testutil::RunPython(
            "import os, sqlite3, sys, time\n"
            "c = sqlite3.connect(sys.argv[1], isolation_level=None, timeout=10)\n"
            "end = time.time() + 60\n"
            "t = 5000\n"
            "while time.time() < end and not os.path.exists(sys.argv[3]):\n"
            "    c.execute('BEGIN EXCLUSIVE')\n"
            "    c.executemany('INSERT INTO LightningFlashes (LightningDataSetID, Time, Latitude, "
            "Longitude) VALUES (1, ?, 1.0, 1.0)', [(t + k,) for k in range(200)])\n"
            "    open(sys.argv[2], 'w').write(str(t))\n"
            "    time.sleep(0.03)\n"
            "    c.execute('COMMIT')\n"
            "    t += 200\n"
            "    time.sleep(0.005)\n",
            {path, started, stop}, &out);
    });
    // A writer that cannot start (no Python, no sqlite3 module) must not hold the test forever.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!std::filesystem::exists(started) && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (!std::filesystem::exists(started)) {
        writer.join();
        FAIL() << "the writing process did not start";
    }
    // The writer's last burst, as it wrote it beside the file (its first record's time); a file
    // caught while being written keeps the last one read.
    int burst = -1;
    auto writerBurst = [&] {
        int t = -1;
        std::ifstream in(started);
        if (in >> t)
            burst = t;
        return burst;
    };
    // The reads go on until the writer has locked the file for ten more bursts meanwhile, however
    // fast either runs; the bound stops a hang only.
    int reads = 0;
    const int firstBurst = writerBurst();
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(50);
    while ((writerBurst() < firstBurst + 10 * 200 || reads <= 10) &&
           std::chrono::steady_clock::now() < limit) {
        CLightningDatabase db;
        ASSERT_TRUE(db.Open(path, true, false)) << db.GetLastErrorText();
        CLightningFlashList flashes;
        ASSERT_TRUE(db.ReadFlashes(0, 1000, &flashes, nullptr)) << db.GetLastErrorText();
        ASSERT_EQ(flashes.size(), cells.size());
        ASSERT_TRUE(db.IsCompleteUpTo(1000)) << db.GetLastErrorText();
        ++reads;
    }
    std::ofstream{stop}.close();
    writer.join();
    EXPECT_GT(reads, 10);
    EXPECT_GE(burst, firstBurst + 10 * 200) << "the writer did not write while the reads went on";
}

} // namespace
