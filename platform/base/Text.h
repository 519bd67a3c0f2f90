#pragma once
// Text in memory is UTF-8. Files and records that store single-byte text use
// Windows-1252; the conversions at those boundaries live here and nowhere else.
#include <cstdint>
#include <string>
#include <string_view>

namespace plat {

// Characters that Windows-1252 cannot hold become '?'.
std::string Utf8ToCp1252(std::string_view utf8);
std::string Cp1252ToUtf8(std::string_view cp1252);
// Little-endian UTF-16 bytes (as stored by Unicode builds) to UTF-8.
std::string Utf16LeToUtf8(std::string_view bytes);
std::string Utf8ToUtf16Le(std::string_view utf8);

// Decodes one code point starting at index i and advances i; malformed bytes
// count as U+FFFD so that damaged input never stops a conversion.
char32_t NextCodePoint(std::string_view utf8, size_t& i);
void AppendUtf8(std::string& out, char32_t cp);

}  // namespace plat
