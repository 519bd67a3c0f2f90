#pragma once
// The pieces of a product file name as the name-described files read them:
// fields by a one-character delimiter counted from either end, case-blind
// keyword tests and the leading number of a piece.
#include <cstdint>
#include <string>
#include <string_view>

namespace namefields {

// Field k of text by d (k < 0 counts from the end); false when it does not
// exist. toEnd keeps everything after the field's start.
bool Field(std::string_view text, int k, char d, std::string* out, bool toEnd = false);
// Field k, or an empty text when it does not exist.
std::string F(std::string_view text, int k, char d);
bool Eq(std::string_view a, std::string_view keyword);
bool Begins(std::string_view a, std::string_view keyword);
std::string Upper(std::string s);
// Leading decimal digits after optional blanks and a sign; 0 when there are none.
// Long runs of digits saturate instead of overflowing.
int Number(std::string_view s);
// The characters from position p (at most n), empty when p lies past the end.
std::string Sub(std::string_view s, size_t p, size_t n = std::string_view::npos);
// Leading and trailing c removed.
std::string Trim(std::string s, char c);
std::string TrimRight(std::string s, char c);
// Seconds since 1970 of a UTC instant, false for fields that name no real
// instant (month 13, 31 April, hour 24, years before 1970 or after 9999).
bool UtcInstant(int year, int month, int day, int hour, int minute, int second, int64_t* t);

} // namespace namefields
