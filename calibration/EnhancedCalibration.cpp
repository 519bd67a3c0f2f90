/*
 * Gives the enhanced calibration record its defaults and byte form, and converts it to and from a
 * text file. The text is read by position: Layout ties line numbers to entry indexes, ParseNumbers
 * takes the numbers of one line, and the caller's record is replaced only after the last line was
 * read. The writer puts out its lines in the same positions, headings included, so a line added or
 * removed there needs the same change in Layout.
 */
#include "calibration/EnhancedCalibration.h"

#include "platform/base/ByteOrder.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Format.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

void TEnhancedCalibration::SetDefaults()
{
    // All bits zero is 0 both as an integer and as a float, so one fill serves both types; entries
    // not set below keep it.
    entries.fill(0);
    SetInt(kLaunchDay, 1);
    SetInt(kLaunchYear, 1990);
    // Entries 2 to 7 become 1 while the offsets from entry 8 on stay 0, which makes the default
    // scale neutral.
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

// No length is passed: the buffer must have room for kBytes, 46212 bytes.
void TEnhancedCalibration::ToBytes(uint8_t* out) const
{
    for (uint32_t e : entries) {
        plat::StoreLE32(out, e);
        out += 4;
    }
}

void TEnhancedCalibration::FromBytes(const uint8_t* in)
{
    // Only bits are restored here; whether an entry is an integer or a float is decided by the
    // accessor used on it later. The input must hold kBytes bytes.
    for (uint32_t& e : entries) {
        e = plat::LoadLE32(in);
        in += 4;
    }
}

namespace {

constexpr uint64_t kMaxCalibrationFileSize = 1u << 20;

// Where the numbers of a line go: count values from entry first on, as
// integers or floats.
struct LineLayout {
    // Counted from 1, as lineText counts.
    int line;
    int count;
    int first;
    bool integers;
};

// Lines left out here are headings, which the reader neither checks nor needs. The list must stay
// in rising line order, because its last element supplies the final line named in the error
// message: 68, or 87 with the CHRPT lines.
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
    // The entries jump from 180 to 11488 here; no line of the file carries those between.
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
    // Reading stops at count, so text after the last wanted number is ignored: "1 2 3 note" is
    // good for three numbers.
    while (static_cast<int>(values.size()) < count) {
        while (*p == ' ' || *p == '\t')
            ++p;
        if (!*p)
            return false;
        char* end = nullptr;
        // strtol and strtod set errno on a range error but do not clear it on success, so an old
        // value would refuse a good number.
        errno = 0;
        // A double holds every 32-bit integer exactly, so one vector can serve both kinds.
        const double v = integers ? static_cast<double>(std::strtol(p, &end, 10)) : std::strtod(p, &end);
        // A number must end at a blank, a tab or the end of the text. In an integer field strtol
        // stops at the point of "2000.5", and the line is refused.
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
    // A calibration file is a few lines of text; a device or a FIFO is none.
    std::vector<uint8_t> bytes;
    if (!plat::ReadWholeFile(path, bytes, kMaxCalibrationFileSize))
        return fail(plat::Format("The file \"%s\" cannot be opened.", path.c_str()));
    std::istringstream in(std::string(bytes.begin(), bytes.end()));

    // Lines are counted, not recognised; a line longer than 119 characters
    // counts as several, as the Windows program reads it.
    std::vector<std::string> lines;
    std::string raw;
    while (std::getline(in, raw)) {
        // getline takes off only the LF, so the CR of a CR LF end has to go here, or it would
        // stick to the last number and make ParseNumbers fail.
        if (!raw.empty() && raw.back() == '\r')
            raw.pop_back();
        // The loop below adds nothing for an empty line, yet it must count, or all later line
        // numbers would shift.
        if (raw.empty())
            lines.push_back(raw);
        // A line of 250 characters becomes pieces of 119, 119 and 12, and moves the lines after it
        // down by two.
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

    // Work goes on in a copy, so a bad line leaves the caller's record and number untouched.
    // Starting from the caller's record also keeps the entries that no line carries, such as 181
    // to 11487.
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
            // The flag must agree with the accessor used elsewhere for the entry, as only bits are
            // kept: the float 1.0 read with GetInt is 1065353216.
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

// The reader finds the CHRPT lines by a satellite number above 100, so the caller has to pair that
// kind with such a number for them to be read back.
std::string EnhancedCalibrationFileText(const TEnhancedCalibration& r, const std::string& satelliteName,
                                        int satelliteNumber, EnhancedFileKind kind)
{
    using TE = TEnhancedCalibration;
    const bool chrpt = kind == EnhancedFileKind::CHRPT;
    // The KLM and CHRPT files carry fixed launch, stress and decay lines.
    const bool fixedVisible = kind == EnhancedFileKind::KLM || chrpt;
    std::string t;
    auto line = [&t](const std::string& s) { t += s + "\r\n"; };
    auto f = [&r](int i) { return static_cast<double>(r.GetFloat(i)); };
    // The file is shared with the Windows program, whose C runtime writes
    // three-digit exponents.
    auto prtLine = [&](int b) {
        line(plat::FormatExp3("%7.3f %.7f %.9f %.5e %.5e", f(b), f(b + 1), f(b + 2), f(b + 3), f(b + 4)));
    };
    line(chrpt ? "// CHRPT Enhanced Calibration File" : "// HRPT Enhanced Calibration File");
    line("// Satellite - " + satelliteName);
    line(plat::Format("%d", satelliteNumber));
    line("// Julian date of launch");
    // For these kinds the record's own launch day and year are not written; reading the file back
    // gives day 1 and year 2000, whatever the record held.
    line(fixedVisible ? std::string("1") : plat::Format("%d", r.GetInt(TE::kLaunchDay)));
    line("// Year of launch");
    line(fixedVisible ? std::string("2000") : plat::Format("%d", r.GetInt(TE::kLaunchYear)));
    line("// Take off cal gain coeffs (single-slope ch1,2 or dual-slope ch1,2,3A)");
    for (int row = 0; row < 2; ++row)
        line(plat::Format("%.5f %.5f %.5f", f(2 + 3 * row), f(3 + 3 * row), f(4 + 3 * row)));
    line("// Take off cal offsets (single-slope ch1,2 or dual-slope ch1,2,3A)");
    for (int row = 0; row < 2; ++row)
        line(plat::Format("%.5f %.5f %.5f", f(8 + 3 * row), f(9 + 3 * row), f(10 + 3 * row)));
    line("// Dual-slope break points");
    // The width of 4 pads short numbers with leading blanks, which ParseNumbers skips.
    line(plat::Format("%4d %4d %4d", r.GetInt(14), r.GetInt(15), r.GetInt(16)));
    line("// Take off stress for calibration offsets");
    line(fixedVisible ? std::string("1.0 1.0") : plat::Format("%4.2f %4.2f", f(17), f(18)));
    line("// Yearly decay (%) of calibration coeffs");
    line(fixedVisible ? std::string("0.0 0.0") : plat::Format("%4.2f %4.2f", f(19), f(20)));
    line(chrpt ? "// PRT1..PRT4  coefficients (all IR channels or channel 3 only for CHRPT)"
               : "// PRT1..PRT4  coefficients");
    for (int k = 0; k < 4; ++k)
        prtLine(TE::kPRT + 5 * k);
    line("// PRT Weightings");
    line(plat::Format("%.2f %.2f %.2f %.2f", f(41), f(42), f(43), f(44)));
    line("// Space radiance - ch3,4,5");
    line(plat::Format("%.2f %.2f %.2f", f(45), f(46), f(47)));
    line("// Wave numbers - ch3,4,5 (270-310 degrees value)");
    line(plat::Format("%.4f %.4f %.4f", f(48), f(49), f(50)));
    for (int c = 0; c < 2; ++c) {
        line(plat::Format("// Channel %d correction table - target temp, internal=10, 15, 20", 4 + c));
        const int base = c == 0 ? TE::kChannel4Table : TE::kChannel5Table;
        // All fourteen rows are written even when they are only zeros, because the reader finds
        // the lines below by their number.
        for (int row = 0; row < 14; ++row) {
            const int b = base + 4 * row;
            if (kind == EnhancedFileKind::NOAA12)
                line(plat::Format("%5.1f %5.2f %5.2f %5.2f", f(b), f(b + 1), f(b + 2), f(b + 3)));
            else if (chrpt && c == 0 && row < 3)
                // The CHRPT file keeps the fifth PRT coefficients of channels 3 to 5 here.
                line(plat::FormatExp3("%.5e %.5e %.5e %.5e", f(b), f(b + 1), f(b + 2), f(b + 3)));
            else
                line("0.0 0.0 0.0 0.0");
        }
    }
    line("// Radiance corrections (by coefficient) - C,B,A or a0,a1,a2");
    for (int k = 0; k < 3; ++k) {
        const int b = TE::kRadianceCorrection + 3 * k;
        line(plat::Format("%.2f %.5f %.8f", f(b), f(b + 1), f(b + 2)));
    }
    line("// Temperature conversion constants");
    for (int k = 0; k < 3; ++k) {
        const int b = TE::kTemperatureConstants + 3 * k;
        line(plat::Format("%.4f %.5f %.6f", f(b), f(b + 1), f(b + 2)));
    }
    if (chrpt) {
        auto five = [&](bool integers, int b) {
            std::string s;
            for (int k = 0; k < 5; ++k) {
                // The blank goes before each number but the first, so the line has none at its
                // end.
                if (k)
                    s += ' ';
                s += integers ? plat::Format("%4d", r.GetInt(b + k)) : plat::Format("%.8f", f(b + k));
            }
            line(s);
        };
        line("// *** Additional CHRPT elements ***");
        line("// Take off cal gain coeffs (single-slope ch6-ch10, or dual-slope)");
        five(false, TE::kCHRPTGains);
        five(false, TE::kCHRPTGains + 5);
        line("// Take off cal offsets (single-slope ch6-ch10, or dual-slope)");
        five(false, TE::kCHRPTOffsets);
        five(false, TE::kCHRPTOffsets + 5);
        line("// Dual-slope break points");
        five(true, TE::kCHRPTBreakPoints);
        line("// PRT1..PRT4  coefficients (channel 4)");
        for (int k = 0; k < 4; ++k)
            prtLine(TE::kCHRPTPRT4 + 5 * k);
        line("// PRT1..PRT4  coefficients (channel 5)");
        // These rows run from entry 11533 to 11552, the last of the record.
        for (int k = 0; k < 4; ++k)
            prtLine(TE::kCHRPTPRT5 + 5 * k);
    }
    // The reader does not look for this mark; its layout ends with the last coefficient line.
    line("END");
    return t;
}
