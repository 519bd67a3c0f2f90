/*
 * Reads and writes typed registry values over the platform's registry calls, adding null checks,
 * defaults and a fixed byte order. Each typed function comes in two forms: one works on an open
 * key, the other takes a root and a sub-key, opens that key through AtPath, runs the first form
 * and closes it again. Reads of numbers and texts store the default when the value cannot be read,
 * so a read can change the registry. Binary reads have no default and insist on the exact type and
 * size.
 */
#include "core/Registry.h"

#include "platform/base/ByteOrder.h"

#include <cstring>
#include <vector>

using namespace plat;

namespace {

// Little-endian bytes of a stored number; a value shorter than the variable
// fills its low bytes and a longer one gives its low bytes, so a stored value
// of the wrong size never leaves stale bytes behind.
uint64_t LittleEndian(const std::vector<uint8_t>& data, size_t width)
{
    uint64_t v = 0;
    // With a width of 4, the bytes 34 12 (hex) give 0x1234, and of eight stored bytes only the
    // first four count. The width must not exceed 8, or the shift would pass the 64 bits of the
    // result.
    const size_t n = data.size() < width ? data.size() : width;
    for (size_t i = 0; i < n; ++i)
        v |= static_cast<uint64_t>(data[i]) << (8 * i);
    return v;
}

// Opens the key with create set, so even a read makes a missing sub-key. The key is closed as soon
// as the callback returns, so the callback must not keep it. When the key cannot be opened, the
// callback does not run and the open error is returned.
template <class Read> long AtPath(HKEY root, const std::string& subKey, Read read)
{
    HKEY key = nullptr;
    const long rc = OpenRegistryKey(root, subKey, &key, nullptr, true);
    if (rc != ERROR_SUCCESS)
        return rc;
    const long result = read(&key);
    RegCloseKey(key);
    return result;
}

} // namespace

long OpenRegistryKey(HKEY root, const std::string& subKey, HKEY* result, uint32_t* disposition, bool create)
{
    if (!result)
        return ERROR_INVALID_PARAMETER;
    if (create)
        return RegCreateKey(root, subKey, result, disposition);
    // Without create, only an existing key can be opened, so the answer is known before the call;
    // it is set even when the opening then fails.
    if (disposition)
        *disposition = REG_OPENED_EXISTING_KEY;
    return RegOpenKey(root, subKey, result);
}

// Passes create as false, so that asking does not make the key.
bool RegistryKeyExists(HKEY root, const std::string& subKey)
{
    HKEY key = nullptr;
    if (OpenRegistryKey(root, subKey, &key, nullptr, false) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

long EnumRegistryKey(HKEY key, uint32_t index, std::string* name)
{
    if (!name)
        return ERROR_INVALID_HANDLE;
    return RegEnumKey(key, index, name);
}

// A null name gives ERROR_INVALID_HANDLE, while a null key gives ERROR_INVALID_PARAMETER; the name
// is checked first.
long EnumRegistryValue(HKEY* key, uint32_t index, std::string* name)
{
    if (!name)
        return ERROR_INVALID_HANDLE;
    if (!key)
        return ERROR_INVALID_PARAMETER;
    return RegEnumValue(*key, index, name);
}

// Removes the children depth first, then the key itself. A missing sub-key is created by the
// opening and then deleted like any other, and the caller gets the result of that last deletion.
long DeleteRegistryKeyTree(HKEY* parent, const std::string& subKey)
{
    if (!parent)
        return ERROR_INVALID_PARAMETER;
    HKEY key = nullptr;
    const long rc = OpenRegistryKey(*parent, subKey, &key, nullptr, true);
    if (rc != ERROR_SUCCESS)
        return rc;
    std::string child;
    // Index 0 is asked for each time because every deletion moves the remaining children up;
    // counting upwards would skip some. A child that cannot be deleted would come back at index 0
    // for ever, so a failure ends the loop.
    while (RegEnumKey(key, 0, &child) == ERROR_SUCCESS) {
        if (DeleteRegistryKeyTree(&key, child) != ERROR_SUCCESS)
            break;
    }
    RegCloseKey(key);
    return RegDeleteKey(*parent, subKey);
}

long DeleteRegistryValue(HKEY* key, const std::string& name)
{
    if (!key)
        return ERROR_INVALID_PARAMETER;
    return RegDeleteValue(*key, name);
}

bool RegistryValueExists(HKEY* key, const std::string& name)
{
    return key && RegQueryValue(*key, name, nullptr, nullptr) == ERROR_SUCCESS;
}

// On failure the value gets the default, which is also written to the key, yet the original error
// is returned. A caller therefore sees an error on the first read of a missing value and success
// on the next, provided the write worked.
long ReadRegistryDword(HKEY* key, const std::string& name, uint32_t* value, uint32_t defaultValue)
{
    if (!key || !value)
        return ERROR_INVALID_PARAMETER;
    std::vector<uint8_t> data;
    const long rc = RegQueryValue(*key, name, nullptr, &data);
    if (rc != ERROR_SUCCESS) {
        *value = defaultValue;
        WriteRegistryDword(key, name, &defaultValue);
        return rc;
    }
    *value = static_cast<uint32_t>(LittleEndian(data, 4));
    return ERROR_SUCCESS;
}

// The stored type is not asked for, so a four-byte number is read as well, with its upper half
// zero.
long ReadRegistryQword(HKEY* key, const std::string& name, uint64_t* value, uint64_t defaultValue)
{
    if (!key || !value)
        return ERROR_INVALID_PARAMETER;
    std::vector<uint8_t> data;
    const long rc = RegQueryValue(*key, name, nullptr, &data);
    if (rc != ERROR_SUCCESS) {
        *value = defaultValue;
        WriteRegistryQword(key, name, &defaultValue);
        return rc;
    }
    *value = LittleEndian(data, 8);
    return ERROR_SUCCESS;
}

long ReadRegistryString(HKEY* key, const std::string& name, std::string* value, std::string defaultValue)
{
    if (!key || !value)
        return ERROR_INVALID_PARAMETER;
    std::vector<uint8_t> data;
    const long rc = RegQueryValue(*key, name, nullptr, &data);
    if (rc != ERROR_SUCCESS) {
        *value = std::move(defaultValue);
        // Writes from value because defaultValue has been moved from and no longer holds the text.
        WriteRegistryString(key, name, value);
        return rc;
    }
    // Texts written by other tools may carry a terminating null.
    size_t n = 0;
    // Stops at the first null or at the end of the data: the bytes 'a', 'b', 0, 'c' give "ab".
    while (n < data.size() && data[n] != 0)
        ++n;
    value->assign(reinterpret_cast<const char*>(data.data()), n);
    return ERROR_SUCCESS;
}

// A missing value, another type and a different size all give the same ERROR_INVALID_PARAMETER,
// and the buffer is then left untouched. A stored value of 16 bytes does not fill a buffer of 20.
long ReadRegistryBinary(HKEY* key, const std::string& name, void* buffer, size_t size)
{
    if (!key || !buffer)
        return ERROR_INVALID_PARAMETER;
    std::vector<uint8_t> data;
    uint32_t type = REG_NONE;
    if (RegQueryValue(*key, name, &type, &data) != ERROR_SUCCESS || type != REG_BINARY || data.size() != size)
        return ERROR_INVALID_PARAMETER;
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (size)
        std::memcpy(buffer, data.data(), size);
    return ERROR_SUCCESS;
}

long WriteRegistryDword(HKEY* key, const std::string& name, const uint32_t* value)
{
    if (!key || !value)
        return ERROR_INVALID_PARAMETER;
    uint8_t bytes[4];
    StoreLE32(bytes, *value);
    return RegSetValue(*key, name, REG_DWORD, bytes, sizeof bytes);
}

long WriteRegistryQword(HKEY* key, const std::string& name, const uint64_t* value)
{
    if (!key || !value)
        return ERROR_INVALID_PARAMETER;
    uint8_t bytes[8];
    // Lowest byte first, the order LittleEndian reads back: 0x0102 is stored as 02 01 followed by
    // six zeros.
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<uint8_t>(*value >> (8 * i));
    return RegSetValue(*key, name, REG_QWORD, bytes, sizeof bytes);
}

// Stores the characters without a terminating null; ReadRegistryString takes the length from the
// data.
long WriteRegistryString(HKEY* key, const std::string& name, const std::string* value)
{
    if (!key || !value)
        return ERROR_INVALID_PARAMETER;
    return RegSetValue(*key, name, REG_SZ, value->data(), value->size());
}

long WriteRegistryBinary(HKEY* key, const std::string& name, const void* data, size_t size)
{
    if (!key || !data)
        return ERROR_INVALID_PARAMETER;
    return RegSetValue(*key, name, REG_BINARY, data, size);
}

// The pointer is checked before AtPath, so a bad call does not create the key. The default is
// applied by the inner read only, so when the key cannot be opened the value keeps what it held.
long ReadRegistryDword(HKEY root, const std::string& subKey, const std::string& name, uint32_t* value,
                       uint32_t defaultValue)
{
    if (!value)
        return ERROR_INVALID_PARAMETER;
    return AtPath(root, subKey, [&](HKEY* key) { return ReadRegistryDword(key, name, value, defaultValue); });
}

long ReadRegistryQword(HKEY root, const std::string& subKey, const std::string& name, uint64_t* value,
                       uint64_t defaultValue)
{
    if (!value)
        return ERROR_INVALID_PARAMETER;
    return AtPath(root, subKey, [&](HKEY* key) { return ReadRegistryQword(key, name, value, defaultValue); });
}

long ReadRegistryString(HKEY root, const std::string& subKey, const std::string& name, std::string* value,
                        std::string defaultValue)
{
    if (!value)
        return ERROR_INVALID_PARAMETER;
    // Moving out of the captured default is fine because AtPath runs the callback at most once.
    return AtPath(root, subKey,
                  [&](HKEY* key) { return ReadRegistryString(key, name, value, std::move(defaultValue)); });
}

// Missing levels of the sub-key are left to AtPath, so a caller need not create the key before
// writing.
long WriteRegistryDword(HKEY root, const std::string& subKey, const std::string& name, const uint32_t* value)
{
    if (!value)
        return ERROR_INVALID_PARAMETER;
    return AtPath(root, subKey, [&](HKEY* key) { return WriteRegistryDword(key, name, value); });
}

long WriteRegistryQword(HKEY root, const std::string& subKey, const std::string& name, const uint64_t* value)
{
    if (!value)
        return ERROR_INVALID_PARAMETER;
    return AtPath(root, subKey, [&](HKEY* key) { return WriteRegistryQword(key, name, value); });
}

long WriteRegistryString(HKEY root, const std::string& subKey, const std::string& name,
                         const std::string* value)
{
    if (!value)
        return ERROR_INVALID_PARAMETER;
    return AtPath(root, subKey, [&](HKEY* key) { return WriteRegistryString(key, name, value); });
}
