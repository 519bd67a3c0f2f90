#include "calibration/EnhancedCalibration.h"

#include "platform/base/ByteOrder.h"
#include "platform/base/Format.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

void TEnhancedCalibration::SetDefaults()
{
    entries.fill(0);
    SetInt(kLaunchDay, 1);
    SetInt(kLaunchYear, 1990);
    for (int i = 0; i < 6; ++i)
        SetFloat(kGains + i, 1.0f);
    for (int i = 0; i < 3; ++i)
        SetInt(kBreakPoints + i, 1024);
    for (int i = 0; i < 10; ++i)
        SetFloat(kCHRPTGains + i, 1.0f);
    for (int i = 0; i < 5; ++i)
        SetInt(kCHRPTBreakPoints + i, 1024);
    for (int i = 0; i < 20; ++i)
        SetFloat(kCHRPTPRT4 + i, 1.0f);
}

void TEnhancedCalibration::ToBytes(uint8_t* out) const
{
    for (uint32_t e : entries) {
        plat::StoreLE32(out, e);
        out += 4;
    }
}

void TEnhancedCalibration::FromBytes(const uint8_t* in)
{
    for (uint32_t& e : entries) {
        e = plat::LoadLE32(in);
        in += 4;
    }
}

namespace {

// Where the numbers of a line go: count values from entry first on, as
// integers or floats.
struct LineLayout {
    int line;
    int count;
    int first;
    bool integers;
};

std::vector<LineLayout> Layout(bool chrpt)
{
    std::vector<LineLayout> layout = {
        {5, 1, 0, true},    {7, 1, 1, true},   {9, 3, 2, false},   {10, 3, 5, false},  {12, 3, 8, false},
        {13, 3, 11, false}, {15, 3, 14, true}, {17, 2, 17, false}, {19, 2, 19, false},
    };
    for (int k = 0; k < 4; ++k)
        layout.push_back({21 + k, 5, 21 + 5 * k, false});
    layout.push_back({26, 4, 41, false});
    layout.push_back({28, 3, 45, false});
    layout.push_back({30, 3, 48, false});
    for (int k = 0; k < 14; ++k)
        layout.push_back({32 + k, 4, 51 + 4 * k, false});
    for (int k = 0; k < 14; ++k)
        layout.push_back({47 + k, 4, 107 + 4 * k, false});
    for (int k = 0; k < 3; ++k)
        layout.push_back({62 + k, 3, 163 + 3 * k, false});
    for (int k = 0; k < 3; ++k)
        layout.push_back({66 + k, 3, 172 + 3 * k, false});
    if (chrpt) {
        layout.push_back({71, 5, 11488, false});
        layout.push_back({72, 5, 11493, false});
        layout.push_back({74, 5, 11498, false});
        layout.push_back({75, 5, 11503, false});
        layout.push_back({77, 5, 11508, true});
        for (int k = 0; k < 4; ++k)
            layout.push_back({79 + k, 5, 11513 + 5 * k, false});
        for (int k = 0; k < 4; ++k)
            layout.push_back({84 + k, 5, 11533 + 5 * k, false});
    }
    return layout;
}

// Reads the numbers of a line; false when fewer than count can be read.
bool ParseNumbers(const std::string& text, int count, bool integers, std::vector<double>& values)
{
    values.clear();
    const char* p = text.c_str();
    while (static_cast<int>(values.size()) < count) {
        while (*p == ' ' || *p == '\t')
            ++p;
        if (!*p)
            return false;
        char* end = nullptr;
        errno = 0;
        const double v = integers ? static_cast<double>(std::strtol(p, &end, 10)) : std::strtod(p, &end);
        if (end == p || errno == ERANGE || (*end && *end != ' ' && *end != '\t'))
            return false;
        // Integer fields are stored in 32 bits.
        if (integers && (v < INT32_MIN || v > INT32_MAX))
            return false;
        values.push_back(v);
        p = end;
    }
    return true;
}

} // namespace

bool ReadEnhancedCalibrationFile(const std::string& path, int* satelliteNumber, TEnhancedCalibration* record,
                                 std::string* error)
{
    auto fail = [error](const std::string& why) {
        if (error)
            *error = why;
        return false;
    };
    if (!satelliteNumber)
        return fail("No satellite number was asked for.");
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return fail(plat::Format("The file \"%s\" cannot be opened.", path.c_str()));

    // Lines are counted, not recognised; a line longer than 119 characters
    // counts as several, as the Windows program reads it.
    std::vector<std::string> lines;
    std::string raw;
    while (std::getline(in, raw)) {
        if (!raw.empty() && raw.back() == '\r')
            raw.pop_back();
        if (raw.empty())
            lines.push_back(raw);
        for (size_t at = 0; at < raw.size(); at += 119)
            lines.push_back(raw.substr(at, 119));
        if (lines.size() > 1000)
            break;
    }
    auto lineText = [&lines](int n) -> const std::string* {
        return n >= 1 && static_cast<size_t>(n) <= lines.size() ? &lines[static_cast<size_t>(n - 1)]
                                                                : nullptr;
    };

    std::vector<double> values;
    const std::string* third = lineText(3);
    if (!third || !ParseNumbers(*third, 1, true, values))
        return fail(plat::Format("Line 3 of \"%s\" does not hold the satellite number.", path.c_str()));
    const int number = static_cast<int>(values[0]);
    if (!record) {
        *satelliteNumber = number;
        return true;
    }

    TEnhancedCalibration read = *record;
    for (const LineLayout& l : Layout(number > 100)) {
        const std::string* text = lineText(l.line);
        if (!text)
            return fail(plat::Format("The file \"%s\" ends after line %d; its coefficients go on to line %d.",
                                     path.c_str(), static_cast<int>(lines.size()),
                                     Layout(number > 100).back().line));
        if (!ParseNumbers(*text, l.count, l.integers, values))
            return fail(
                plat::Format("Line %d of \"%s\" does not hold %d numbers.", l.line, path.c_str(), l.count));
        for (int k = 0; k < l.count; ++k) {
            if (l.integers)
                read.SetInt(l.first + k, static_cast<int32_t>(values[static_cast<size_t>(k)]));
            else
                read.SetFloat(l.first + k, static_cast<float>(values[static_cast<size_t>(k)]));
        }
    }
    *record = read;
    *satelliteNumber = number;
    return true;
}
