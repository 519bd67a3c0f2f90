#include "platform/base/Registry.h"

#include "platform/base/FileSystem.h"
#include "platform/base/SharedSettings.h"
#include "platform/base/TimeFormat.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_set>

namespace plat {

struct RegKeyImpl {
    int hive;   // index into the hive table
    int64_t id; // row of the key in its hive
    bool predefined;
};

namespace {

constexpr int64_t kRootId = 1;
constexpr size_t kMaxKeyNameLength = 255;
constexpr size_t kMaxValueNameLength = 16383;
constexpr int kBusyTimeoutMs = 20000;

RegKeyImpl g_currentUser{0, kRootId, true};
RegKeyImpl g_localMachine{1, kRootId, true};

struct Hive {
    const char* fileName;
    sqlite3* db = nullptr;
    pid_t owner = 0; // process that opened db; a forked child must not use it
    // An open RegistryTransaction on this hive: calls join it instead of
    // running their own, and only its owner's commit makes them durable.
    int scopeDepth = 0;
    bool scopeFailed = false;
    // What RegistryChangeCount last saw of SQLite's data version, and its count.
    int64_t dataVersion = -1;
    uint64_t changes = 0;
};

Hive g_hives[2] = {{"HKCU.db"}, {"HKLM.db"}};

// One lock for the hive connections, the handle table and the recovery text:
// every call is short, and SQLite's busy wait is the only long wait. It is
// recursive because a RegistryTransaction holds it across the calls it joins.
std::recursive_mutex g_mutex;
// Never destroyed: settings objects with static lifetime may close keys after
// this file's statics are gone.
std::unordered_set<RegKeyImpl*>& g_handles = *new std::unordered_set<RegKeyImpl*>;
std::string g_recoveryMessage;

constexpr const char* kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS keys(
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    parent INTEGER NOT NULL,
    name TEXT NOT NULL,
    fold TEXT NOT NULL);
CREATE UNIQUE INDEX IF NOT EXISTS keys_by_parent ON keys(parent, fold);
CREATE TABLE IF NOT EXISTS vals(
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    key INTEGER NOT NULL,
    name TEXT NOT NULL,
    fold TEXT NOT NULL,
    type INTEGER NOT NULL,
    data BLOB NOT NULL);
CREATE UNIQUE INDEX IF NOT EXISTS vals_by_key ON vals(key, fold);
INSERT OR IGNORE INTO keys(id, parent, name, fold) VALUES(1, 0, '', '');
)SQL";

// Windows compares registry names without case; folding ASCII and the Latin-1
// letters (plus y with diaeresis, whose capital lies outside Latin-1) covers
// the names this program uses.
std::string Fold(const std::string& s)
{
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 'a' && c <= 'z') {
            out += static_cast<char>(c - 32);
        } else if (c == 0xC3 && i + 1 < s.size()) {
            const unsigned char d = static_cast<unsigned char>(s[i + 1]);
            ++i;
            if (d >= 0xA0 && d <= 0xBE && d != 0xB7) {
                out += static_cast<char>(0xC3);
                out += static_cast<char>(d - 0x20);
            } else if (d == 0xBF) {
                out += "\xC5\xB8";
            } else {
                out += static_cast<char>(c);
                out += static_cast<char>(d);
            }
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

long FromSqlite(int rc)
{
    switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ROW:
        return ERROR_SUCCESS;
    case SQLITE_NOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
    case SQLITE_CANTOPEN:
        return ERROR_ACCESS_DENIED;
    default:
        return ERROR_BADDB;
    }
}

class Stmt {
public:
    Stmt(sqlite3* db, const char* sql) { m_rc = sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr); }
    ~Stmt() { sqlite3_finalize(m_stmt); }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    bool ok() const { return m_rc == SQLITE_OK; }
    int rc() const { return m_rc; }
    Stmt& bind(int i, int64_t v)
    {
        if (m_rc == SQLITE_OK)
            m_rc = sqlite3_bind_int64(m_stmt, i, v);
        return *this;
    }
    Stmt& bind(int i, const std::string& v)
    {
        if (m_rc == SQLITE_OK)
            m_rc = sqlite3_bind_text(m_stmt, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Stmt& bindBlob(int i, const void* data, size_t size)
    {
        // A zero-length blob must still be a blob, not NULL, so give SQLite a valid pointer.
        static const char empty = 0;
        if (m_rc == SQLITE_OK)
            m_rc = sqlite3_bind_blob64(m_stmt, i, size ? data : &empty, size, SQLITE_TRANSIENT);
        return *this;
    }
    // Answers SQLITE_ROW, SQLITE_DONE or an error code.
    int step()
    {
        if (m_rc != SQLITE_OK)
            return m_rc;
        const int rc = sqlite3_step(m_stmt);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE)
            m_rc = rc;
        return rc;
    }
    int64_t int64(int col) const { return sqlite3_column_int64(m_stmt, col); }
    std::string text(int col) const
    {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, col));
        return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(m_stmt, col))) : std::string();
    }
    std::vector<uint8_t> blob(int col) const
    {
        const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(m_stmt, col));
        const int n = sqlite3_column_bytes(m_stmt, col);
        return p ? std::vector<uint8_t>(p, p + n) : std::vector<uint8_t>();
    }

private:
    sqlite3_stmt* m_stmt = nullptr;
    int m_rc = SQLITE_OK;
};

// A transaction that rolls back unless committed. Writers take the write lock
// at BEGIN so that the busy wait covers them; upgrading a reader later could
// fail at once under WAL.
class Transaction {
public:
    Transaction(sqlite3* db, bool write) : m_db(db)
    {
        m_rc = sqlite3_exec(db, write ? "BEGIN IMMEDIATE" : "BEGIN", nullptr, nullptr, nullptr);
        m_open = m_rc == SQLITE_OK;
    }
    ~Transaction()
    {
        if (m_open)
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    int rc() const { return m_rc; }
    int Commit()
    {
        int rc = sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK)
            m_open = false;
        return rc;
    }

private:
    sqlite3* m_db;
    int m_rc;
    bool m_open = false;
};

std::string TimestampForName()
{
    const auto tm = BreakDownUTC(NowUTC());
    return tm ? FormatTime("%Y%m%d-%H%M%S", *tm).value_or(std::string()) : std::string();
}

bool MakeFolders(const std::string& path)
{
    if (path.empty())
        return false;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    const size_t slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0)
        MakeFolders(path.substr(0, slash));
    return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

// Moves a damaged hive (and its write-ahead log, which belongs to it and
// must never be replayed into a new file) aside; answers the new name.
std::string MoveAside(const std::string& path)
{
    std::string target = path + ".damaged-" + TimestampForName();
    for (int n = 1; FileExists(target) && n < 1000; ++n)
        target = path + ".damaged-" + TimestampForName() + "-" + std::to_string(n);
    if (::rename(path.c_str(), target.c_str()) != 0)
        return std::string();
    ::rename((path + "-wal").c_str(), (target + "-wal").c_str());
    ::unlink((path + "-shm").c_str());
    return target;
}

// Answers SQLITE_OK when the file is a sound hive, SQLITE_CORRUPT (with the
// reason) when it is damaged, or another code when it could not be checked.
int CheckAndPrepare(sqlite3* db, std::string* reason)
{
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    sqlite3_extended_result_codes(db, 0);
    std::string verdict;
    {
        Stmt check(db, "PRAGMA integrity_check");
        int rc;
        while ((rc = check.step()) == SQLITE_ROW) {
            if (!verdict.empty())
                verdict += "; ";
            verdict += check.text(0);
        }
        if (rc != SQLITE_DONE) {
            if (rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT) {
                *reason = sqlite3_errstr(rc);
                return SQLITE_CORRUPT;
            }
            return rc;
        }
    }
    if (verdict != "ok") {
        // The first finding is enough to tell the user; the whole list can be long.
        const std::string first = verdict.substr(0, verdict.find('\n'));
        *reason = "integrity check failed: " + first.substr(0, 200);
        return SQLITE_CORRUPT;
    }
    int rc =
        sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        return rc;
    {
        Transaction tx(db, true);
        if (tx.rc() != SQLITE_OK)
            return tx.rc();
        rc = sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) {
            if (rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT) {
                *reason = sqlite3_errstr(rc);
                return SQLITE_CORRUPT;
            }
            return rc;
        }
        rc = tx.Commit();
    }
    return rc;
}

// Caller holds g_mutex. Answers the open connection of the hive, or null with
// the reason in *error.
sqlite3* OpenHive(int index, long* error)
{
    Hive& hive = g_hives[index];
    if (hive.db && hive.owner != ::getpid())
        hive.db = nullptr; // inherited across fork: abandoned, never closed here
    if (hive.db)
        return hive.db;

    const std::string folder = RegistryFolder();
    if (folder.empty()) {
        *error = ERROR_ACCESS_DENIED;
        return nullptr;
    }
    const std::string path = folder + "/" + hive.fileName;
    for (int attempt = 0; attempt < 2; ++attempt) {
        sqlite3* db = nullptr;
        int rc = sqlite3_open_v2(path.c_str(), &db,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
        std::string reason;
        if (rc == SQLITE_OK)
            rc = CheckAndPrepare(db, &reason);
        if (rc == SQLITE_OK) {
            hive.db = db;
            hive.owner = ::getpid();
            // A new connection cannot tell what changed while none was open.
            hive.dataVersion = -1;
            ++hive.changes;
            return db;
        }
        sqlite3_close_v2(db);
        if (rc != SQLITE_CORRUPT || attempt > 0) {
            *error = FromSqlite(rc);
            return nullptr;
        }
        const std::string aside = MoveAside(path);
        if (aside.empty() && FileExists(path)) {
            *error = ERROR_BADDB;
            return nullptr;
        }
        // Another process may have moved it first; then it has made the fresh hive.
        if (!aside.empty()) {
            g_recoveryMessage = "The registry file \"" + path + "\" was damaged (" + reason +
                                "). It has been kept as \"" + aside +
                                "\" and a new, empty registry file is used instead.";
            std::fprintf(stderr, "%s\n", g_recoveryMessage.c_str());
        }
    }
    *error = ERROR_BADDB;
    return nullptr;
}

bool IsValidHandle(HKEY key)
{
    // Compared by address only: a stale handle must not be dereferenced.
    return key == &g_currentUser || key == &g_localMachine || g_handles.count(key) != 0;
}

// Splits a key path at its backslashes; a trailing backslash is allowed, an
// empty or over-long component is not.
bool SplitPath(const std::string& path, std::vector<std::string>* parts)
{
    parts->clear();
    if (path.empty())
        return true;
    size_t start = 0;
    while (start < path.size()) {
        size_t end = path.find('\\', start);
        if (end == std::string::npos)
            end = path.size();
        if (end == start || end - start > kMaxKeyNameLength)
            return false;
        parts->push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return true;
}

// Caller holds g_mutex and a transaction.
int KeyExists(sqlite3* db, int64_t id, bool* exists)
{
    Stmt s(db, "SELECT 1 FROM keys WHERE id = ?");
    const int rc = s.bind(1, id).step();
    *exists = rc == SQLITE_ROW;
    return rc == SQLITE_ROW || rc == SQLITE_DONE ? SQLITE_OK : rc;
}

int FindChild(sqlite3* db, int64_t parent, const std::string& name, int64_t* child)
{
    Stmt s(db, "SELECT id FROM keys WHERE parent = ? AND fold = ?");
    const int rc = s.bind(1, parent).bind(2, Fold(name)).step();
    *child = rc == SQLITE_ROW ? s.int64(0) : 0;
    return rc == SQLITE_ROW || rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// Everything a call on a key needs: the lock, the connection and a
// transaction, with the key checked for being alive.
class KeyAccess {
public:
    KeyAccess(HKEY key, bool write) : m_lock(g_mutex)
    {
        if (!IsValidHandle(key)) {
            m_error = ERROR_INVALID_HANDLE;
            return;
        }
        m_db = OpenHive(key->hive, &m_error);
        if (!m_db)
            return;
        if (g_hives[key->hive].scopeDepth == 0) {
            m_tx = std::make_unique<Transaction>(m_db, write);
            if (m_tx->rc() != SQLITE_OK) {
                m_error = FromSqlite(m_tx->rc());
                return;
            }
        }
        bool exists = false;
        const int rc = KeyExists(m_db, key->id, &exists);
        if (rc != SQLITE_OK)
            m_error = FromSqlite(rc);
        else if (!exists)
            m_error = ERROR_KEY_DELETED;
        else
            m_error = ERROR_SUCCESS;
    }
    long error() const { return m_error; }
    sqlite3* db() const { return m_db; }
    long Commit() { return m_tx ? FromSqlite(m_tx->Commit()) : ERROR_SUCCESS; }

private:
    std::lock_guard<std::recursive_mutex> m_lock;
    sqlite3* m_db = nullptr;
    std::unique_ptr<Transaction> m_tx;
    long m_error = ERROR_BADDB;
};

HKEY NewHandle(int hive, int64_t id)
{
    auto* key = new RegKeyImpl{hive, id, false};
    g_handles.insert(key);
    return key;
}

long OpenOrCreate(HKEY parent, const std::string& subKey, HKEY* result, uint32_t* disposition, bool create)
{
    if (!result)
        return ERROR_INVALID_PARAMETER;
    std::vector<std::string> parts;
    if (!SplitPath(subKey, &parts))
        return ERROR_INVALID_PARAMETER;
    KeyAccess access(parent, create);
    if (access.error() != ERROR_SUCCESS)
        return access.error();
    sqlite3* db = access.db();
    int64_t id = parent->id;
    bool created = false;
    for (const std::string& part : parts) {
        int64_t child = 0;
        int rc = FindChild(db, id, part, &child);
        if (rc != SQLITE_OK)
            return FromSqlite(rc);
        if (!child) {
            if (!create)
                return ERROR_FILE_NOT_FOUND;
            Stmt ins(db, "INSERT INTO keys(parent, name, fold) VALUES(?, ?, ?)");
            rc = ins.bind(1, id).bind(2, part).bind(3, Fold(part)).step();
            if (rc != SQLITE_DONE)
                return FromSqlite(rc);
            child = sqlite3_last_insert_rowid(db);
            created = true;
        } else {
            created = false;
        }
        id = child;
    }
    if (created) {
        const long rc = access.Commit();
        if (rc != ERROR_SUCCESS)
            return rc;
    }
    *result = NewHandle(parent->hive, id);
    if (disposition)
        *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
}

long EnumName(HKEY key, uint32_t index, std::string* name, const char* sql)
{
    if (!name)
        return ERROR_INVALID_PARAMETER;
    KeyAccess access(key, false);
    if (access.error() != ERROR_SUCCESS)
        return access.error();
    Stmt s(access.db(), sql);
    const int rc = s.bind(1, key->id).bind(2, static_cast<int64_t>(index)).step();
    if (rc == SQLITE_DONE)
        return ERROR_NO_MORE_ITEMS;
    if (rc != SQLITE_ROW)
        return FromSqlite(rc);
    *name = s.text(0);
    return ERROR_SUCCESS;
}

} // namespace

const HKEY HKEY_CURRENT_USER = &g_currentUser;
const HKEY HKEY_LOCAL_MACHINE = &g_localMachine;

long RegCreateKey(HKEY parent, const std::string& subKey, HKEY* result, uint32_t* disposition)
{
    return OpenOrCreate(parent, subKey, result, disposition, true);
}

long RegOpenKey(HKEY parent, const std::string& subKey, HKEY* result)
{
    return OpenOrCreate(parent, subKey, result, nullptr, false);
}

long RegCloseKey(HKEY key)
{
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    if (!IsValidHandle(key))
        return ERROR_INVALID_HANDLE;
    if (!key->predefined) {
        g_handles.erase(key);
        delete key;
    }
    return ERROR_SUCCESS;
}

long RegQueryValue(HKEY key, const std::string& name, uint32_t* type, std::vector<uint8_t>* data,
                   size_t* size)
{
    KeyAccess access(key, false);
    if (access.error() != ERROR_SUCCESS)
        return access.error();
    Stmt s(access.db(), data ? "SELECT type, length(data), data FROM vals WHERE key = ? AND fold = ?"
                             : "SELECT type, length(data) FROM vals WHERE key = ? AND fold = ?");
    const int rc = s.bind(1, key->id).bind(2, Fold(name)).step();
    if (rc == SQLITE_DONE)
        return ERROR_FILE_NOT_FOUND;
    if (rc != SQLITE_ROW)
        return FromSqlite(rc);
    if (type)
        *type = static_cast<uint32_t>(s.int64(0));
    if (size)
        *size = static_cast<size_t>(s.int64(1));
    if (data)
        *data = s.blob(2);
    return ERROR_SUCCESS;
}

long RegSetValue(HKEY key, const std::string& name, uint32_t type, const void* data, size_t size)
{
    if ((!data && size) || name.size() > kMaxValueNameLength)
        return ERROR_INVALID_PARAMETER;
    KeyAccess access(key, true);
    if (access.error() != ERROR_SUCCESS)
        return access.error();
    sqlite3* db = access.db();
    // An existing value keeps its place in the enumeration and its first spelling.
    Stmt upd(db, "UPDATE vals SET type = ?, data = ? WHERE key = ? AND fold = ?");
    int rc = upd.bind(1, type).bindBlob(2, data, size).bind(3, key->id).bind(4, Fold(name)).step();
    if (rc != SQLITE_DONE)
        return FromSqlite(rc);
    if (sqlite3_changes(db) == 0) {
        Stmt ins(db, "INSERT INTO vals(key, name, fold, type, data) VALUES(?, ?, ?, ?, ?)");
        rc = ins.bind(1, key->id)
                 .bind(2, name)
                 .bind(3, Fold(name))
                 .bind(4, type)
                 .bindBlob(5, data, size)
                 .step();
        if (rc != SQLITE_DONE)
            return FromSqlite(rc);
    }
    return access.Commit();
}

long RegDeleteValue(HKEY key, const std::string& name)
{
    KeyAccess access(key, true);
    if (access.error() != ERROR_SUCCESS)
        return access.error();
    Stmt del(access.db(), "DELETE FROM vals WHERE key = ? AND fold = ?");
    const int rc = del.bind(1, key->id).bind(2, Fold(name)).step();
    if (rc != SQLITE_DONE)
        return FromSqlite(rc);
    if (sqlite3_changes(access.db()) == 0)
        return ERROR_FILE_NOT_FOUND;
    return access.Commit();
}

long RegDeleteKey(HKEY parent, const std::string& subKey)
{
    std::vector<std::string> parts;
    if (!SplitPath(subKey, &parts))
        return ERROR_INVALID_PARAMETER;
    KeyAccess access(parent, true);
    if (access.error() != ERROR_SUCCESS)
        return access.error();
    sqlite3* db = access.db();
    int64_t id = parent->id;
    for (const std::string& part : parts) {
        int64_t child = 0;
        const int rc = FindChild(db, id, part, &child);
        if (rc != SQLITE_OK)
            return FromSqlite(rc);
        if (!child)
            return ERROR_FILE_NOT_FOUND;
        id = child;
    }
    if (id == kRootId)
        return ERROR_ACCESS_DENIED;
    {
        Stmt kids(db, "SELECT 1 FROM keys WHERE parent = ? LIMIT 1");
        const int rc = kids.bind(1, id).step();
        if (rc == SQLITE_ROW)
            return ERROR_ACCESS_DENIED;
        if (rc != SQLITE_DONE)
            return FromSqlite(rc);
    }
    Stmt delVals(db, "DELETE FROM vals WHERE key = ?");
    int rc = delVals.bind(1, id).step();
    if (rc != SQLITE_DONE)
        return FromSqlite(rc);
    Stmt delKey(db, "DELETE FROM keys WHERE id = ?");
    rc = delKey.bind(1, id).step();
    if (rc != SQLITE_DONE)
        return FromSqlite(rc);
    return access.Commit();
}

long RegEnumKey(HKEY key, uint32_t index, std::string* name)
{
    return EnumName(key, index, name,
                    "SELECT name FROM keys WHERE parent = ? ORDER BY fold LIMIT 1 OFFSET ?");
}

long RegEnumValue(HKEY key, uint32_t index, std::string* name)
{
    return EnumName(key, index, name, "SELECT name FROM vals WHERE key = ? ORDER BY id LIMIT 1 OFFSET ?");
}

std::string RegistryFolder()
{
    std::string folder;
    const char* env = std::getenv("BRELLIN_CONFIG_DIR");
    if (env && *env) {
        folder = env;
    } else {
        const char* xdg = std::getenv("XDG_CONFIG_HOME");
        if (xdg && *xdg == '/') {
            folder = std::string(xdg) + "/Brellin";
        } else {
            std::string home = GetHomeFolder();
            while (!home.empty() && home.back() == '/')
                home.pop_back();
            folder = home + "/.config/Brellin";
        }
    }
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return MakeFolders(folder) ? folder : std::string();
}

std::string RegistryRecoveryMessage()
{
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    return g_recoveryMessage;
}

uint64_t RegistryChangeCount(HKEY key)
{
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    if (!IsValidHandle(key))
        return 0;
    long error = ERROR_SUCCESS;
    sqlite3* db = OpenHive(key->hive, &error);
    if (!db)
        return 0;
    Hive& hive = g_hives[key->hive];
    Stmt s(db, "PRAGMA data_version");
    if (s.step() == SQLITE_ROW) {
        const int64_t version = s.int64(0);
        if (version != hive.dataVersion) {
            if (hive.dataVersion != -1)
                ++hive.changes;
            hive.dataVersion = version;
        }
    }
    return hive.changes;
}

void RegistryCloseHives()
{
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    for (Hive& hive : g_hives) {
        if (hive.scopeDepth > 0)
            continue; // closing would roll back the open transaction
        if (hive.db && hive.owner == ::getpid()) {
            // The last connection to close folds the log in by itself; while
            // another program still has the hive open, only an explicit
            // checkpoint brings every setting into the hive file.
            sqlite3_wal_checkpoint_v2(hive.db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
            sqlite3_close_v2(hive.db);
        }
        hive.db = nullptr;
    }
}

bool RegistryShutDownSQLite()
{
    // Held throughout, so that no hive opens while the library goes down.
    std::lock_guard<std::recursive_mutex> lock(g_mutex);
    for (const Hive& hive : g_hives)
        if (hive.db)
            return false;
    return sqlite3_shutdown() == SQLITE_OK;
}

struct RegistryTransaction::Impl {
    std::unique_lock<std::recursive_mutex> lock{g_mutex};
    int hive = -1;
    bool done = false;
    std::unique_ptr<Transaction> tx; // only the outer scope has one
};

RegistryTransaction::RegistryTransaction(HKEY key) : m_impl(std::make_unique<Impl>())
{
    if (!IsValidHandle(key)) {
        m_error = ERROR_INVALID_HANDLE;
        return;
    }
    Hive& hive = g_hives[key->hive];
    if (hive.scopeDepth == 0) {
        sqlite3* db = OpenHive(key->hive, &m_error);
        if (!db)
            return;
        m_impl->tx = std::make_unique<Transaction>(db, true);
        if (m_impl->tx->rc() != SQLITE_OK) {
            m_error = FromSqlite(m_impl->tx->rc());
            m_impl->tx.reset();
            return;
        }
        hive.scopeFailed = false;
    }
    m_impl->hive = key->hive;
    ++hive.scopeDepth;
    m_error = ERROR_SUCCESS;
}

RegistryTransaction::~RegistryTransaction()
{
    if (m_impl->hive < 0 || m_impl->done)
        return;
    Hive& hive = g_hives[m_impl->hive];
    // An inner scope left without commit spoils the whole transaction.
    hive.scopeFailed = true;
    --hive.scopeDepth;
    m_impl->tx.reset(); // rolls back when this was the outer scope
}

long RegistryTransaction::Commit()
{
    if (m_impl->hive < 0)
        return m_error;
    if (m_impl->done)
        return ERROR_INVALID_PARAMETER;
    Hive& hive = g_hives[m_impl->hive];
    m_impl->done = true;
    --hive.scopeDepth;
    if (!m_impl->tx)
        return ERROR_SUCCESS;
    if (hive.scopeFailed) {
        m_impl->tx.reset();
        return ERROR_BADDB;
    }
    const long rc = FromSqlite(m_impl->tx->Commit());
    m_impl->tx.reset();
    return rc;
}

} // namespace plat
