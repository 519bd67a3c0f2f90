/*
 * Cuts product file names into pieces and interprets them without throwing on short or malformed
 * names. Field does the splitting and F wraps it for callers that treat a missing field as empty;
 * Eq, Number and Sub then read the pieces. The functions share no state, and UtcInstant turns date
 * fields already read as numbers into a time.
 */
#include "geostationary/ProductNameFields.h"

#include "core/DateTime.h"

#include <cctype>

namespace namefields {

// Adjacent delimiters enclose an empty field, which counts: field 1 of "a__b" is empty and exists.
// When the field does not exist, out is left untouched.
bool Field(std::string_view text, int k, char d, std::string* out, bool toEnd)
{
    size_t start = 0, end = text.size();
    if (k >= 0) {
        for (int i = 0; i < k; ++i) {
            const size_t at = text.find(d, start);
            if (at == std::string_view::npos)
                return false;
            start = at + 1;
        }
        if (!toEnd) {
            const size_t at = text.find(d, start);
            end = at == std::string_view::npos ? text.size() : at;
        }
    } else {
        // Field -1 follows the last delimiter, field -2 the one before it.
        size_t stop = text.size();
        for (int i = 0; i < -k - 1; ++i) {
            // At stop 0 the subtraction would wrap round and rfind would search the whole text
            // again. For field -2 of "a_b_c", stop moves from 5 to 3, the next delimiter is at 1,
            // and the result is "b".
            const size_t at = stop == 0 ? std::string_view::npos : text.rfind(d, stop - 1);
            if (at == std::string_view::npos)
                return false;
            stop = at;
        }
        const size_t at = stop == 0 ? std::string_view::npos : text.rfind(d, stop - 1);
        start = at == std::string_view::npos ? 0 : at + 1;
        end = toEnd ? text.size() : stop;
    }
    if (out)
        out->assign(text.substr(start, end - start));
    return true;
}

std::string F(std::string_view text, int k, char d)
{
    std::string out;
    Field(text, k, d, &out);
    return out;
}

bool Eq(std::string_view a, std::string_view keyword)
{
    if (a.size() != keyword.size())
        return false;
    // The casts matter because tolower is undefined for negative char values other than EOF.
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(keyword[i])))
            return false;
    return true;
}

bool Begins(std::string_view a, std::string_view keyword)
{
    return a.size() >= keyword.size() && Eq(a.substr(0, keyword.size()), keyword);
}

std::string Upper(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Reading ends at the first character that is no digit: "0070.nc" gives 70 and "BODY" gives 0.
int Number(std::string_view s)
{
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        negative = s[i++] == '-';
    int64_t value = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i)
        if (value < 1000000000)
            value = value * 10 + (s[i] - '0');
    return static_cast<int>(negative ? -value : value);
}

std::string Sub(std::string_view s, size_t p, size_t n)
{
    // The test is needed because substr throws when the position lies beyond the end.
    return p >= s.size() ? std::string() : std::string(s.substr(p, n));
}

std::string Trim(std::string s, char c)
{
    const size_t first = s.find_first_not_of(c);
    if (first == std::string::npos)
        return {};
    return s.substr(first, s.find_last_not_of(c) - first + 1);
}

std::string TrimRight(std::string s, char c)
{
    const size_t last = s.find_last_not_of(c);
    return last == std::string::npos ? std::string() : s.substr(0, last + 1);
}

bool UtcInstant(int year, int month, int day, int hour, int minute, int second, int64_t* t)
{
    // The month is checked before GetDaysInMonth is asked about it. On failure the target of t is
    // not written.
    if (year < 1970 || year > 9999 || month < 1 || month > 12 || day < 1 ||
        day > GetDaysInMonth(month, year, true) || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        second < 0 || second > 59)
        return false;
    *t = MakeUTCTime(year, month, day, hour, minute, second).GetTime();
    return true;
}

} // namespace namefields
