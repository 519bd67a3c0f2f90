#pragma once
// One database connection that runs complete SQL texts and hands rows back
// column by column, and its SQLite form. Objects are short-lived: a caller
// opens one, runs its statements and lets it go. Several processes may share
// the file; a writer elsewhere and a reader here meet through SQLite's file
// locking, answered by retrying a busy step until the busy time-out.
#include <cstdint>
#include <list>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

// An entry of the open statements; callers hold its address as an opaque
// handle, null meaning no statement.
struct TStatementEntry {
    sqlite3_stmt* statement = nullptr;
};
using HSTATEMENT = TStatementEntry*;

class CDatabase {
public:
    CDatabase() = default;
    CDatabase(const CDatabase&) = delete;
    CDatabase& operator=(const CDatabase&) = delete;
    virtual ~CDatabase() = default;

    virtual bool IsOpen() const { return false; }
    virtual bool Close() { return FinalizeAllStatements(); }
    virtual bool PurgeBefore(int64_t /*before*/) { return false; }
    virtual bool CreateSchema() { return false; }
    // With a handle address and a first row, the statement stays open and the
    // handle leads to it; with no row the handle becomes null.
    virtual bool Execute(const std::string& /*sql*/, HSTATEMENT* /*statement*/) { return false; }
    virtual bool FinalizeStatement(HSTATEMENT /*statement*/) { return false; }
    virtual bool FinalizeAllStatements() { return false; }
    virtual int64_t GetLastInsertID() { return 0; }
    virtual std::string GetColumnText(HSTATEMENT, int) const { return {}; }
    virtual int32_t GetColumnInt(HSTATEMENT, int) const { return 0; }
    virtual int64_t GetColumnInt64(HSTATEMENT, int) const { return 0; }
    virtual double GetColumnDouble(HSTATEMENT, int) const { return 0.0; }
    virtual bool Step(HSTATEMENT /*statement*/, bool* /*done*/) { return false; }

    std::string GetLastErrorText() const { return m_lastError; }
    int GetBusyTimeout() const { return m_busyTimeout; }
    void SetBusyTimeout(int milliseconds) { m_busyTimeout = milliseconds; }
    bool PurgeOlderThanDays(int days);

protected:
    int m_busyTimeout = 5000;
    std::string m_lastError;
};

class CSQLiteDatabase : public CDatabase {
public:
    CSQLiteDatabase() = default;
    ~CSQLiteDatabase() override;

    bool Open(const std::string& path, bool readOnly, bool createSchema);
    bool GetStatement(HSTATEMENT statement, sqlite3_stmt** result) const;

    bool IsOpen() const override { return m_connection != nullptr; }
    bool Close() override;
    bool Execute(const std::string& sql, HSTATEMENT* statement) override;
    bool FinalizeStatement(HSTATEMENT statement) override;
    bool FinalizeAllStatements() override;
    int64_t GetLastInsertID() override;
    std::string GetColumnText(HSTATEMENT statement, int column) const override;
    int32_t GetColumnInt(HSTATEMENT statement, int column) const override;
    int64_t GetColumnInt64(HSTATEMENT statement, int column) const override;
    double GetColumnDouble(HSTATEMENT statement, int column) const override;
    bool Step(HSTATEMENT statement, bool* done) override;

    size_t GetOpenStatementCount() const { return m_statements.size(); }

protected:
    // Execute with one text value bound to the statement's first parameter:
    // text that came from outside never becomes part of an SQL text.
    bool ExecuteWithText(const std::string& sql, const std::string& text);

private:
    bool Prepare(const std::string& sql, sqlite3_stmt** prepared);
    bool Run(sqlite3_stmt* statement, HSTATEMENT* handle);
    // The SQLite statement of a handle that this object handed out and still holds.
    sqlite3_stmt* Lookup(HSTATEMENT statement) const;

    sqlite3* m_connection = nullptr;
    std::list<TStatementEntry> m_statements;
};

// Decimal forms of numbers for SQL texts, never touched by the user's locale.
std::string SqlInteger(int64_t value);
// Four decimals; empty for a value that is not finite (no SQL number).
std::string SqlReal(double value);
