#pragma once
// Registry helpers of both programs: keys opened with full access and created
// on demand, values read with a default that is written back when missing.
// Every function that is not a test answers a Win32 result code (0 success,
// 87 a missing key address or output, 6 a missing name in the enumerations).
// Most take the address of an open key handle.
#include "platform/base/Registry.h"

#include <cstddef>
#include <cstdint>
#include <string>

using plat::HKEY;

// Keys
// create: create a missing key (disposition 1 created, 2 opened); without it
// the key must exist and the disposition is 2. disposition may be null.
long OpenRegistryKey(HKEY root, const std::string& subKey, HKEY* result, uint32_t* disposition, bool create);
bool RegistryKeyExists(HKEY root, const std::string& subKey);
long EnumRegistryKey(HKEY key, uint32_t index, std::string* name);
long EnumRegistryValue(HKEY* key, uint32_t index, std::string* name);
// Deletes the sub-key with everything below it; a missing sub-key is created and deleted again (0).
long DeleteRegistryKeyTree(HKEY* parent, const std::string& subKey);
long DeleteRegistryValue(HKEY* key, const std::string& name);
bool RegistryValueExists(HKEY* key, const std::string& name);

// Reading: a value that cannot be queried gives the default, which is stored
// under the key; the answer is then the query's code (2 for a missing value).
long ReadRegistryDword(HKEY* key, const std::string& name, uint32_t* value, uint32_t defaultValue);
long ReadRegistryQword(HKEY* key, const std::string& name, uint64_t* value, uint64_t defaultValue);
long ReadRegistryString(HKEY* key, const std::string& name, std::string* value, std::string defaultValue);
// Reads exactly size bytes of a REG_BINARY value; anything else answers 87 and leaves buffer alone.
long ReadRegistryBinary(HKEY* key, const std::string& name, void* buffer, size_t size);

long WriteRegistryDword(HKEY* key, const std::string& name, const uint32_t* value);
long WriteRegistryQword(HKEY* key, const std::string& name, const uint64_t* value);
long WriteRegistryString(HKEY* key, const std::string& name, const std::string* value);
long WriteRegistryBinary(HKEY* key, const std::string& name, const void* data, size_t size);

// The same at a path: the key root\subKey is opened (created when missing),
// used and closed within the call.
long ReadRegistryDword(HKEY root, const std::string& subKey, const std::string& name, uint32_t* value,
                       uint32_t defaultValue);
long ReadRegistryQword(HKEY root, const std::string& subKey, const std::string& name, uint64_t* value,
                       uint64_t defaultValue);
long ReadRegistryString(HKEY root, const std::string& subKey, const std::string& name, std::string* value,
                        std::string defaultValue);
long WriteRegistryDword(HKEY root, const std::string& subKey, const std::string& name, const uint32_t* value);
long WriteRegistryQword(HKEY root, const std::string& subKey, const std::string& name, const uint64_t* value);
long WriteRegistryString(HKEY root, const std::string& subKey, const std::string& name,
                         const std::string* value);
