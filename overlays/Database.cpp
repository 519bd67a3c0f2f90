/*
 * Wraps one SQLite connection and keeps track of the statements still open on it. Execute prepares
 * a text and runs it to its first row; if the caller asked for a handle, the statement goes into
 * m_statements and its rows are read with the column getters and Step until FinalizeStatement.
 * Otherwise the statement is finalized at once. Handles are looked up before use, and closing the
 * connection ends those still open. m_lastError holds the text of the latest recorded result,
 * which may also describe a success.
 */
#include "overlays/Database.h"

#include "platform/base/TimeFormat.h"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <thread>

namespace {

const char* const kNotOpen = "The database is not open";

// sqlite3_errstr explains the code in general terms and needs no connection, so it also works
// after a failed open.
std::string ResultText(int code)
{
    const char* text = sqlite3_errstr(code);
    return text ? text : std::string();
}

// A steady clock keeps the busy time-outs right when the system time is changed.
int64_t TickMilliseconds()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

std::string SqlInteger(int64_t value)
{
    char buffer[32];
    // to_chars writes no terminating zero, so the end pointer marks the length. An int64_t takes
    // at most 20 characters.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string SqlReal(double value)
{
    if (!std::isfinite(value))
        return std::string();
    // Fixed notation of the largest double has 309 digits before the point; with sign, point and
    // four decimals that makes 315 characters, which fit. 1.5 becomes "1.5000".
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 4);
    return std::string(buffer, result.ptr);
}

bool CDatabase::PurgeOlderThanDays(int days)
{
    // Widened before multiplying, since 24856 days in seconds already exceed a 32-bit int. The
    // purge itself is the virtual PurgeBefore, whose base version just returns false.
    return PurgeBefore(plat::NowUTC() - static_cast<int64_t>(days) * 86400);
}

// ---------------------------------------------------------------------------

CSQLiteDatabase::~CSQLiteDatabase()
{
    // During destruction this resolves to this class's Close, not to an override in a derived
    // class.
    Close();
    m_statements.clear();
}

bool CSQLiteDatabase::Open(const std::string& path, bool readOnly, bool createSchema)
{
    if (!Close())
        return false;
    const int flags = readOnly ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    // SQLite usually hands back a connection even when opening fails; it stays in m_connection and
    // is released by the next Close.
    const int result = sqlite3_open_v2(path.c_str(), &m_connection, flags, nullptr);
    m_lastError = ResultText(result);
    if (result != SQLITE_OK)
        return false;
    // CreateSchema is for derived classes to supply. The inherited version returns false, and Open
    // then returns false although the connection is open.
    return createSchema ? CreateSchema() : true;
}

bool CSQLiteDatabase::Close()
{
    if (!m_connection)
        return true;
    // sqlite3_close refuses with SQLITE_BUSY while statements are open, so they go first. Handles
    // held by callers are invalid from here on, even if the close fails and the connection is
    // kept.
    FinalizeAllStatements();
    const int result = sqlite3_close(m_connection);
    m_lastError = ResultText(result);
    if (result != SQLITE_OK)
        return false;
    m_connection = nullptr;
    return true;
}

sqlite3_stmt* CSQLiteDatabase::Lookup(HSTATEMENT statement) const
{
    // A handle is only followed when it is one of ours: a stale or foreign
    // pointer must not reach SQLite.
    if (!statement)
        return nullptr;
    for (const auto& entry : m_statements)
        if (&entry == statement)
            return entry.statement;
    return nullptr;
}

bool CSQLiteDatabase::GetStatement(HSTATEMENT statement, sqlite3_stmt** result) const
{
    if (!statement || !result)
        return false;
    sqlite3_stmt* s = Lookup(statement);
    if (!s)
        return false;
    *result = s;
    return true;
}

// Prepare and Run each count the busy time-out from their own start, so one call can wait about
// twice that long.
bool CSQLiteDatabase::Execute(const std::string& sql, HSTATEMENT* statement)
{
    sqlite3_stmt* prepared = nullptr;
    if (!Prepare(sql, &prepared))
        return false;
    return Run(prepared, statement);
}

bool CSQLiteDatabase::ExecuteWithText(const std::string& sql, const std::string& text)
{
    sqlite3_stmt* prepared = nullptr;
    if (!Prepare(sql, &prepared))
        return false;
    if (prepared) {
        // Parameters count from 1. SQLITE_TRANSIENT makes SQLite copy the text, so the caller's
        // string need not outlive this call.
        const int result =
            sqlite3_bind_text(prepared, 1, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        if (result != SQLITE_OK) {
            // Run, which normally finalizes, is not reached on this path.
            sqlite3_finalize(prepared);
            m_lastError = ResultText(result);
            return false;
        }
    }
    return Run(prepared, nullptr);
}

bool CSQLiteDatabase::Prepare(const std::string& sql, sqlite3_stmt** prepared)
{
    if (!m_connection) {
        m_lastError = kNotOpen;
        return false;
    }
    // Preparing reads the schema, which needs the same shared lock as a read:
    // a writer busy elsewhere is waited for here too, or a fresh connection
    // would fail every time the other program happens to be writing.
    const int64_t start = TickMilliseconds();
    for (;;) {
        // The length includes the terminating zero, which spares SQLite a copy of the text. With
        // no tail pointer passed, anything after the first statement in the text is ignored.
        const int result =
            sqlite3_prepare_v2(m_connection, sql.c_str(), static_cast<int>(sql.size() + 1), prepared, nullptr);
        if (result == SQLITE_OK)
            return true;
        if ((result == SQLITE_BUSY || result == SQLITE_LOCKED) && TickMilliseconds() - start <= m_busyTimeout) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        m_lastError = ResultText(result);
        return false;
    }
}

// Takes over the prepared statement: it is either filed in m_statements or finalized below. The
// handle is set to null when there is no row and left untouched on failure.
bool CSQLiteDatabase::Run(sqlite3_stmt* prepared, HSTATEMENT* statement)
{
    // A statement text that held only a comment prepares to nothing.
    if (!prepared) {
        if (statement)
            *statement = nullptr;
        m_lastError = ResultText(SQLITE_OK);
        return true;
    }
    const int64_t start = TickMilliseconds();
    bool result = true;
    for (;;) {
        const int code = sqlite3_step(prepared);
        if (code == SQLITE_BUSY || code == SQLITE_LOCKED) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (TickMilliseconds() - start > m_busyTimeout) {
                result = false;
                break;
            }
            continue;
        }
        if (code == SQLITE_ROW) {
            if (statement) {
                // A std::list keeps its elements in place as others come and go, so the element's
                // address can serve as the handle. The first row is already current: read it
                // before calling Step.
                m_statements.push_back(TStatementEntry{prepared});
                *statement = &m_statements.back();
                m_lastError = ResultText(SQLITE_ROW);
                return true;
            }
            // Without a handle nobody can read rows, so the statement ends after its first one.
            break;
        }
        if (code == SQLITE_DONE) {
            if (statement)
                *statement = nullptr;
            break;
        }
        result = false;
        break;
    }
    // sqlite3_finalize returns the error of the last failed step, so this records the reason for a
    // failure as well as success.
    m_lastError = ResultText(sqlite3_finalize(prepared));
    return result;
}

// Moves on by one row, without the busy retry that Run has. True with done set means the rows are
// used up; the statement still has to be finalized. On failure done is left unchanged.
bool CSQLiteDatabase::Step(HSTATEMENT statement, bool* done)
{
    sqlite3_stmt* s = Lookup(statement);
    if (!s) {
        m_lastError = "Invalid query";
        return false;
    }
    const int code = sqlite3_step(s);
    m_lastError = ResultText(code);
    if (code == SQLITE_ROW) {
        if (done)
            *done = false;
        return true;
    }
    if (code == SQLITE_DONE) {
        if (done)
            *done = true;
        return true;
    }
    return false;
}

bool CSQLiteDatabase::FinalizeStatement(HSTATEMENT statement)
{
    sqlite3_stmt* s = Lookup(statement);
    if (!s)
        return false;
    const int result = sqlite3_finalize(s);
    m_lastError = ResultText(result);
    // The entry goes even if finalize reports an error, because that error stems from an earlier
    // step and the statement is freed regardless.
    m_statements.remove_if([statement](const TStatementEntry& entry) { return &entry == statement; });
    return result == SQLITE_OK;
}

bool CSQLiteDatabase::FinalizeAllStatements()
{
    std::string text;
    for (auto& entry : m_statements) {
        if (!entry.statement)
            continue;
        // One result text per statement, successes included, joined by line breaks.
        if (!text.empty())
            text += "\r\n";
        text += ResultText(sqlite3_finalize(entry.statement));
    }
    m_statements.clear();
    m_lastError = text;
    return true;
}

int64_t CSQLiteDatabase::GetLastInsertID()
{
    if (!m_connection) {
        m_lastError = kNotOpen;
        return 0;
    }
    return sqlite3_last_insert_rowid(m_connection);
}

std::string CSQLiteDatabase::GetColumnText(HSTATEMENT statement, int column) const
{
    sqlite3_stmt* s = Lookup(statement);
    if (!s)
        return {};
    const auto* text = sqlite3_column_text(s, column);
    if (!text)
        return {};
    // The byte count is asked for after the text, since fetching the text may convert the value
    // and change its size. Using the count keeps embedded zeros.
    return std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(s, column)));
}

// An unknown handle gives 0, just like a stored 0 or NULL. Values beyond 32 bits are cut off here;
// use GetColumnInt64 for those.
int32_t CSQLiteDatabase::GetColumnInt(HSTATEMENT statement, int column) const
{
    sqlite3_stmt* s = Lookup(statement);
    return s ? sqlite3_column_int(s, column) : 0;
}

int64_t CSQLiteDatabase::GetColumnInt64(HSTATEMENT statement, int column) const
{
    sqlite3_stmt* s = Lookup(statement);
    return s ? sqlite3_column_int64(s, column) : 0;
}

double CSQLiteDatabase::GetColumnDouble(HSTATEMENT statement, int column) const
{
    sqlite3_stmt* s = Lookup(statement);
    return s ? sqlite3_column_double(s, column) : 0.0;
}
