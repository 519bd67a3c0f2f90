#pragma once
// The registry: two hives (current user, local machine), each an SQLite file in
// the user's configuration folder ($XDG_CONFIG_HOME/Brellin, or the folder named
// by BRELLIN_CONFIG_DIR). Key paths use backslashes; key and value names compare
// without case. Sub-keys enumerate in case-insensitive sorted order, values in
// creation order. Every write is one transaction.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace plat {

struct RegKeyImpl;
using HKEY = RegKeyImpl*;

// The two predefined roots; they are never closed.
extern const HKEY HKEY_CURRENT_USER;
extern const HKEY HKEY_LOCAL_MACHINE;

enum RegType : uint32_t { REG_NONE = 0, REG_SZ = 1, REG_BINARY = 3, REG_DWORD = 4, REG_QWORD = 11 };
enum RegDisposition : uint32_t { REG_CREATED_NEW_KEY = 1, REG_OPENED_EXISTING_KEY = 2 };

// Win32 result codes that callers test.
enum : long {
    ERROR_SUCCESS = 0,
    ERROR_FILE_NOT_FOUND = 2,
    ERROR_ACCESS_DENIED = 5,
    ERROR_INVALID_HANDLE = 6,
    ERROR_NOT_ENOUGH_MEMORY = 8,
    ERROR_INVALID_PARAMETER = 87,
    ERROR_MORE_DATA = 234,
    ERROR_NO_MORE_ITEMS = 259,
    ERROR_KEY_DELETED = 1018,
    ERROR_BADDB = 1009,
};

// Creates (or opens) parent\subKey; disposition may be null.
long RegCreateKey(HKEY parent, const std::string& subKey, HKEY* result, uint32_t* disposition);
// Opens an existing key; ERROR_FILE_NOT_FOUND when it is missing.
long RegOpenKey(HKEY parent, const std::string& subKey, HKEY* result);
long RegCloseKey(HKEY key);
// type and data may be null (a query of type and size only); size receives the stored byte count.
long RegQueryValue(HKEY key, const std::string& name, uint32_t* type, std::vector<uint8_t>* data,
                   size_t* size = nullptr);
long RegSetValue(HKEY key, const std::string& name, uint32_t type, const void* data, size_t size);
long RegDeleteValue(HKEY key, const std::string& name);
// Deletes a key that has no sub-keys (ERROR_ACCESS_DENIED otherwise), with its values.
long RegDeleteKey(HKEY parent, const std::string& subKey);
long RegEnumKey(HKEY key, uint32_t index, std::string* name);
long RegEnumValue(HKEY key, uint32_t index, std::string* name);

// Every call on the hive of key (any key of it, a root included) made by this
// thread while the object lives joins one transaction, which Commit makes
// durable; without a commit everything is rolled back. Other threads wait for
// it to end. Scopes on the same hive nest: an inner one that ends without a
// commit makes the outer commit fail and roll back.
class RegistryTransaction {
public:
    explicit RegistryTransaction(HKEY key);
    ~RegistryTransaction();
    RegistryTransaction(const RegistryTransaction&) = delete;
    RegistryTransaction& operator=(const RegistryTransaction&) = delete;
    // ERROR_SUCCESS when the transaction began.
    long error() const { return m_error; }
    long Commit();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    long m_error = ERROR_BADDB;
};

// The folder that holds the hive files; created on first use.
std::string RegistryFolder();
// Text of the last hive that was found damaged and renamed aside, empty when none.
std::string RegistryRecoveryMessage();
// Closes the hive files; the next call opens them again in the folder then in
// force. Open key handles stay valid objects (keys that the reopened hive lacks
// answer ERROR_KEY_DELETED).
void RegistryCloseHives();
// Shuts the SQLite library down once no hive is open any more; a later use of
// the registry starts it again. Answers whether it was shut down.
bool RegistryShutDownSQLite();

} // namespace plat
