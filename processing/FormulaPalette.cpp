// Formula palettes: spacing of the thresholds, colour and label look-up, the
// ".fpp" record of every version and the CSV scale file.
#include "processing/FormulaPalette.h"

#include "documents/ArchiveFile.h"
#include "documents/ImageDoc.h"
#include "platform/base/Archive.h"
#include "platform/base/FileReplacement.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Format.h"
#include "platform/base/Text.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <exception>
#include <filesystem>

namespace {

// Turns a formula's value into a colour or class label, and moves the palette between its archive
// record, CSV text and calibration keys. Values, Labels and Colours are parallel tables that go
// with Count, and loops over them use the shortest length, so tables out of step are not overrun.
// Rebuild derives the tables' length, the thresholds, Start and End from Scale, the range or
// exponents, Count and Decimals, so it has to run after those fields change and before
// LookUpColour. The labels, CSV output and key colours build on these same tables.
constexpr double kE = 2.718281828459045;
// Far more than any scale needs; keeps a damaged record from asking for a
// number printed with millions of digits.
constexpr int kMaxFormatDecimals = 30;
// 16 MiB. ReadScaleCsv tests the file's size against it first and passes it again as the limit of
// the read itself.
constexpr uintmax_t kMaxCsvBytes = 16u << 20;

// Packs red into the lowest byte, then green, then blue: 255, 128, 0 gives 0x000080FF. Each part
// is cut to its low 8 bits, so 256 becomes 0 instead of spilling into the next colour.
uint32_t Rgb(uint32_t r, uint32_t g, uint32_t b)
{
    return (r & 0xFF) | (g & 0xFF) << 8 | (b & 0xFF) << 16;
}

bool HasDigit(const std::string& s)
{
    return std::any_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The number at the start of a field after the characters skip, 0 when
// there is none.
template <class T> T Leading(const std::string& s, const char* skip)
{
    // A field with nothing but skipped characters has no number to parse and counts as 0.
    size_t i = s.find_first_not_of(skip);
    if (i == std::string::npos)
        return T(0);
    // std::from_chars takes a minus sign but no plus sign, so a plus has to be stepped over here.
    if (s[i] == '+')
        ++i;
    T value = T(0);
    // The parse stops at the first character that does not fit, so "12.7" read as an integer gives
    // 12. Text without a number, or a number too large for T, leaves value at 0. The result does
    // not depend on the locale's decimal sign.
    std::from_chars(s.data() + i, s.data() + s.size(), value);
    return value;
}

long LeadingInteger(const std::string& s)
{
    return Leading<long>(s, " \t");
}

double LeadingNumber(const std::string& s)
{
    return Leading<double>(s, " \t\"");
}

// U+FFFD is taken as the decoder's mark for a bad sequence, unless the text really holds that
// character's own three bytes at this place. Pure ASCII and empty lines pass.
bool IsUtf8(const std::string& s)
{
    size_t i = 0;
    while (i < s.size()) {
        const size_t at = i;
        const char32_t cp = plat::NextCodePoint(s, i);
        if (cp == 0xFFFD && s.compare(at, 3, "\xEF\xBF\xBD") != 0)
            return false;
    }
    return true;
}

// Doubles each quote inside the text, the usual CSV escape: a"b becomes "a""b".
std::string Quoted(const std::string& s)
{
    std::string out = "\"";
    for (char c : s) {
        out += c;
        if (c == '"')
            out += '"';
    }
    return out + "\"";
}

double Round(double value, int decimals)
{
    if (decimals <= 0)
        return value;
    const double f = 10.0 * decimals;
    return std::round(value * f) / f;
}

} // namespace

void CFormulaPalette::Reset()
{
    // Scale goes to -1, which is none of the Scale constants, so Rebuild returns false until a
    // scale has been chosen.
    Minimum = 0.0;
    Count = 0;
    Name.clear();
    Formula.SetText(std::string());
    Formula.SetName(std::string());
    BelowEnabled = AboveEnabled = Graduate = Decimals = 0;
    Values.clear();
    Labels.clear();
    Colours.clear();
    Scale = -1;
    BelowColour = AboveColour = 0;
    ExponentMinimum = ExponentMaximum = 0;
    Start = End = Maximum = 0.0;
}

void CFormulaPalette::SetDefault()
{
    Reset();
    Scale = ScaleLinear;
    Minimum = 0.0;
    Maximum = 40.0;
    Count = 40;
    Decimals = 1;
    Rebuild();
}

// Brings the tables to Count entries and recomputes the thresholds, Start and End. Colours of
// entries that stay are kept, and so are their values and labels on a classification scale; on the
// other scales the thresholds are written anew. False for an unknown Scale, after Count, Decimals,
// exponents and table lengths have already been adjusted.
bool CFormulaPalette::Rebuild()
{
    Count = std::clamp(Count, 0, static_cast<int32_t>(kMaxEntries));
    Decimals = std::max(Decimals, 0);
    if (ExponentMaximum < ExponentMinimum)
        std::swap(ExponentMinimum, ExponentMaximum);
    const int old = static_cast<int>(std::min({Values.size(), Labels.size(), Colours.size()}));
    // Index of the first new entry. When the tables shrink or keep their length it equals Count,
    // so the loops that fill new entries do nothing.
    const int added = Count > old ? old : Count;
    Values.resize(Count);
    Labels.resize(Count);
    Colours.resize(Count);

    const double s = Decimals > 0 ? 1.0 / (10.0 * Decimals) : 1.0;
    // A single entry stands at the start of the range: spreading one entry
    // over count - 1 = 0 gaps would divide zero by zero.
    auto fraction = [this](int j) { return Count > 1 ? static_cast<double>(j) / (Count - 1) : 0.0; };
    switch (Scale) {
    case ScaleLinear:
        // The first entry stands on Minimum and the last on Maximum. SetDefault's 40 entries over
        // 0 to 40 are therefore 40/39, about 1.026, apart, not 1. A Maximum below Minimum gives a
        // span of 0, which puts all thresholds on Minimum.
        for (int j = 0; j < Count; ++j)
            Values[j] = fraction(j) * std::max(0.0, Maximum - Minimum) + Minimum;
        Start = Minimum;
        // End is exclusive in LookUpColour, so it has to lie a little above Maximum for a value
        // equal to Maximum to fall in the last entry. With Decimals 1 the default range ends at
        // 40.1.
        End = Maximum + s;
        break;
    case ScaleLog10:
    case ScaleLogE: {
        const double base = Scale == ScaleLog10 ? 10.0 : kE;
        const double span = std::max(0.0, static_cast<double>(ExponentMaximum) - ExponentMinimum);
        // Exponents are spaced evenly, not values: base 10, exponents 0 to 2 and three entries
        // give 1, 10 and 100.
        for (int j = 0; j < Count; ++j)
            Values[j] = std::pow(base, fraction(j) * span + ExponentMinimum);
        Start = std::pow(base, ExponentMinimum);
        End = (Count > 0 ? Values[Count - 1] : Start) + s;
        break;
    }
    case ScaleClassification:
        // Only new entries get a value and a label, since the others may have been set by hand or
        // from a file. Thresholds 1, 2, 5 grown to five entries go on with 6 and 7, labelled with
        // those numbers; an empty table starts at 1.
        for (int j = added; j < Count; ++j) {
            Values[j] = j > 0 ? Values[j - 1] + 1.0 : 1.0;
            Labels[j] = plat::Format("%.0f", Values[j]);
        }
        Start = Minimum;
        End = (Count > 0 ? Values[Count - 1] : Minimum) + 1.0;
        break;
    default:
        return false;
    }
    // A new entry repeats the colour before it, so a longer scale goes on in its last colour; the
    // first entry of an empty table is black.
    for (int j = added; j < Count; ++j)
        Colours[j] = j > 0 ? Colours[j - 1] : 0;
    return true;
}

// Finds the entry whose threshold is at or below the rounded value and whose next threshold, or
// End for the last entry, is above it. The index is INT_MIN below the range and INT_MAX above it,
// and false means there is no colour to paint. Either output pointer may be null. On false the
// colour is left untouched, so callers must test the result first.
bool CFormulaPalette::LookUpColour(double value, int32_t* index, uint32_t* colour) const
{
    const int n =
        static_cast<int>(std::min({static_cast<size_t>(std::max(Count, 0)), Values.size(), Colours.size()}));
    value = Round(value, Decimals);
    if (value < Start) {
        if (!BelowEnabled)
            return false;
        if (index)
            *index = INT_MIN;
        if (colour)
            *colour = BelowColour;
        return true;
    }
    if (value >= End) {
        // On a classification scale anything from End upwards belongs to the last class, whatever
        // AboveEnabled says; the above colour is reached only when the table is empty.
        if (Scale == ScaleClassification && n > 0) {
            if (index)
                *index = n - 1;
            if (colour)
                *colour = Colours[n - 1];
            return true;
        }
        if (!AboveEnabled)
            return false;
        if (index)
            *index = INT_MAX;
        if (colour)
            *colour = AboveColour;
        return true;
    }
    // Thresholds are expected in ascending order. A NaN fails both range tests above and this one
    // too, so it ends at index -1 and false, as does a value between Start and a higher first
    // threshold.
    for (int e = 0; e < n; ++e) {
        const double next = e + 1 < n ? Values[e + 1] : End;
        if (!(value >= Values[e] && value < next))
            continue;
        if (index)
            *index = e;
        if (!colour)
            return true;
        *colour = Colours[e];
        // The last entry has no following colour to blend towards, and two equal colours would
        // blend to themselves.
        if (!Graduate || e + 1 >= n || Colours[e] == Colours[e + 1])
            return true;
        double g = 0.0;
        const double a = Values[e], b = Values[e + 1];
        if (Scale == ScaleLinear) {
            if (value != a && a != b)
                g = (value - a) / (b - a);
        } else if (Scale == ScaleLog10 || Scale == ScaleLogE) {
            // On the logarithmic scales the blend follows the logarithm: between thresholds 1 and
            // 100 a value of 10 gives g = 0.5. The tests above zero keep std::log within its
            // domain. A classification scale takes neither branch, so g stays 0 and the class
            // colour is returned unblended.
            if (value > 0 && a > 0 && b > 0 && value != a && a != b)
                g = (std::log(value) - std::log(a)) / (std::log(b) - std::log(a));
        }
        if (g > 0.0) {
            const uint32_t c0 = Colours[e], c1 = Colours[e + 1];
            uint32_t out = 0;
            // Blends the three bytes separately, cutting off the fraction: from 0 to 100 with g =
            // 0.25 gives 25. The signed int difference lets a byte fall as well as rise.
            for (int shift = 0; shift <= 16; shift += 8) {
                const int x = static_cast<int>(c0 >> shift & 0xFF), y = static_cast<int>(c1 >> shift & 0xFF);
                out |= static_cast<uint32_t>(static_cast<int>(x + (y - x) * g) & 0xFF) << shift;
            }
            *colour = out;
        }
        return true;
    }
    if (index)
        *index = -1;
    return false;
}

std::string CFormulaPalette::GetClassificationLabel(double value) const
{
    int32_t index = -1;
    if (!LookUpColour(value, &index, nullptr))
        return "(unknown classification)";
    if (index == INT_MIN)
        return "(outside classification)";
    // Labels is not among the tables LookUpColour measures, so its length is checked here and the
    // index held to the last label.
    const int n = static_cast<int>(std::min(static_cast<size_t>(std::max(Count, 0)), Labels.size()));
    if (n == 0)
        return "(unknown classification)";
    return Labels[std::min(index, n - 1)];
}

std::string CFormulaPalette::GetValueFormat() const
{
    if (Scale == ScaleClassification)
        return "%.0f";
    // The doubled percent sign survives the formatting, so Decimals 2 yields "%.2f", which
    // FormatValue then applies.
    return plat::Format("%%.%df", std::clamp(Decimals, 0, kMaxFormatDecimals));
}

std::string CFormulaPalette::FormatValue(double value) const
{
    return plat::FormatOneDouble(GetValueFormat(), value);
}

// Two neighbouring indices share one of 128 colours, made of 16 groups of 8 brightness steps. The
// group's three decimal digits choose the ramp for red, green and blue. Index 20 is entry 10,
// group 1, step 2; code 122 gives red 31 + 28 * 2 = 87 and no green or blue. Indices out of range
// are held to the first or last colour.
uint32_t CFormulaPalette::GetKeyColour(int32_t index)
{
    static const int kGroups[16] = {0,   122, 123, 121, 321, 221, 231, 211,
                                    213, 212, 312, 112, 132, 133, 313, 331};
    const int entry = std::min(127, std::max(0, index / 2));
    const int g = entry / 8, j = entry % 8;
    auto row = [j](int r) -> uint32_t {
        switch (r) {
        case 0:
            return 16 * j;
        case 1:
            return 31 + 28 * j;
        case 3:
            return 16 + 14 * j;
        default:
            return 0;
        }
    };
    const int code = kGroups[g];
    return Rgb(row(code / 100), row(code / 10 % 10), row(code % 10));
}

bool CFormulaPalette::SetColoursFromKeyIndices(const int32_t* indices, int n, int32_t belowIndex,
                                               int32_t aboveIndex)
{
    if (!indices || n < 1)
        return false;
    // Entries beyond the indices given, or beyond kKeyIndexCount, keep the colours they had.
    const int m = std::min({n, static_cast<int>(kKeyIndexCount), Count, static_cast<int>(Colours.size())});
    for (int i = 0; i < m; ++i)
        Colours[i] = GetKeyColour(indices[i]);
    BelowColour = GetKeyColour(belowIndex);
    AboveColour = GetKeyColour(aboveIndex);
    return true;
}

bool CFormulaPalette::BuildFromCalibration(int dataFormat, int imageType, const TCalibrationKey* key)
{
    if (!key)
        return false;
    // The key record's fields: first value, step, entry count, channel code
    // (500 + channel), Celsius flag, colour indices and the formula text.
    const double first = key->Value1, step = key->Value2;
    const int count = key->Word1;
    const int channel = static_cast<int>(key->Word2) - 500;
    const char* temperature = key->Count != 0 ? "\u00B0C" : "\u00B0F";
    Reset();
    Decimals = 2;
    Scale = ScaleLinear;
    Count = count;
    Minimum = first;
    Formula.SetText(key->Texts[0]);
    std::string unit = temperature;
    if (dataFormat == 5) {
        // The last entry's value, from which Rebuild recovers the step: 40 entries from 10 with
        // step 0.5 reach 39 * 0.5 + 10 = 29.5.
        Maximum = (count - 1) * step + first;
        if (imageType == 20) {
            Name = "SST product";
        } else if (imageType == 21) {
            Name = "NDVI product";
            Maximum = (count - 1) * step / 100.0 + first;
            unit.clear();
        } else {
            Name = plat::Format("Channel %d", channel);
            if (key->Word2 < 503)
                unit = "%";
        }
    } else {
        Name = "Simple";
    }
    Formula.SetName(unit);
    // Has to come before the colours are set: Reset emptied the tables, and
    // SetColoursFromKeyIndices fills only entries that exist.
    if (!Rebuild())
        return false;
    int32_t indices[kKeyIndexCount];
    for (int i = 0; i < kKeyIndexCount; ++i)
        indices[i] = key->Table[i];
    SetColoursFromKeyIndices(indices, std::min(Count, static_cast<int32_t>(kKeyIndexCount)), 0, 0);
    return true;
}

// Writes version 5 only but reads versions 1 to 5, so the order of fields here is the file format.
// Reading starts from a reset palette and throws on an unknown version or a count out of range,
// before any table is sized.
void CFormulaPalette::Serialize(plat::Archive& ar)
{
    if (ar.IsStoring()) {
        const int32_t n = static_cast<int32_t>(std::min(
            {static_cast<size_t>(std::max(Count, 0)), Values.size(), Labels.size(), Colours.size()}));
        // The 0.0 fills the place of the step, and the 0 after the formula that of the
        // classification flag; both are still read, but matter only for older versions.
        ar << int32_t(5) << Minimum << Count << 0.0 << Name << n;
        Formula.Serialize(ar);
        ar << int32_t(0) << BelowEnabled << AboveEnabled << Graduate << Decimals;
        for (int i = 0; i < n; ++i)
            ar << Values[i] << Labels[i];
        for (int i = 0; i < n; ++i)
            ar << Colours[i];
        ar << BelowColour << AboveColour << Scale << ExponentMinimum << ExponentMaximum << Start << End
           << Maximum;
        return;
    }

    Reset();
    int32_t version = 0, entries = 0;
    double step = 0.0;
    ar >> version >> Minimum >> Count >> step >> Name >> entries;
    if (version < 1 || version > 5)
        throw plat::ArchiveException(plat::ArchiveException::badSchema, "Unknown formula palette version");
    if (Count < 0 || Count > kMaxEntries || entries < 0 || entries > kMaxEntries)
        throw plat::ArchiveException(plat::ArchiveException::badSchema,
                                     "Formula palette entry count out of range");
    Values.assign(Count, 0.0);
    Labels.assign(Count, std::string());
    Colours.assign(Count, 0);
    std::vector<int32_t> indices;
    // Versions 1 and 2 hold key colour indices ahead of the formula instead of colours. Indices
    // past the limit are read and dropped, since skipping the read would shift all that follows.
    if (version < 3) {
        for (int i = 0; i < entries; ++i) {
            int32_t index;
            ar >> index;
            if (i < kKeyIndexCount)
                indices.push_back(index);
        }
    }
    Formula.Serialize(ar);
    int32_t classification = 0, belowIndex = 0, aboveIndex = 0;
    if (version >= 2) {
        ar >> classification >> BelowEnabled;
        if (version < 3)
            ar >> belowIndex;
        ar >> AboveEnabled;
        if (version < 3)
            ar >> aboveIndex;
        ar >> Graduate >> Decimals;
        for (int i = 0; i < entries; ++i) {
            double value;
            std::string label;
            ar >> value >> label;
            // The record's entry number may differ from Count. Surplus entries are read but not
            // stored, and missing ones keep their zero value and empty label.
            if (i < Count) {
                Values[i] = value;
                Labels[i] = label;
            }
        }
    } else {
        Decimals = 2;
    }
    if (version >= 3) {
        for (int i = 0; i < entries; ++i) {
            uint32_t colour;
            ar >> colour;
            if (i < Count)
                Colours[i] = colour;
        }
        ar >> BelowColour >> AboveColour;
    } else if (!indices.empty()) {
        SetColoursFromKeyIndices(indices.data(), static_cast<int>(indices.size()), belowIndex, aboveIndex);
    }
    if (version >= 4) {
        ar >> Scale >> ExponentMinimum >> ExponentMaximum >> Start >> End;
    } else {
        ExponentMinimum = 0;
        ExponentMaximum = 10;
        Scale = classification ? ScaleClassification : ScaleLinear;
        // Classes keep the thresholds read from the record, so the range is taken from them
        // instead of from Rebuild: classes 1 to 5 give Start 1 and End 6.
        if (Scale == ScaleClassification) {
            Start = Count > 0 ? Values[0] : 0.0;
            End = Count > 0 ? Values[Count - 1] + 1.0 : 1.0;
        } else {
            Rebuild();
        }
    }
    if (version >= 5) {
        ar >> Maximum;
    } else if (classification || Scale == ScaleClassification) {
        Maximum = Minimum = 0.0;
    } else {
        // Before version 5 the record held a step in place of the maximum: 40 entries from 0 with
        // step 1 give 39. Rebuild then recomputes the thresholds; the colours stay, as the tables
        // already have Count entries.
        Maximum = (Count - 1) * step + Minimum;
        Rebuild();
    }
}

bool CFormulaPalette::LoadFromFile(const std::string& path)
{
    return LoadArchiveFile(path, [this](plat::Archive& ar) { Serialize(ar); });
}

bool CFormulaPalette::SaveToFile(const std::string& path)
{
    return plat::SaveArchiveFile(path, [this](plat::Archive& ar) { Serialize(ar); });
}

bool CFormulaPalette::WriteScaleCsv(const std::string& path) const
{
    const bool classes = Scale == ScaleClassification;
    const std::string title = Formula.GetName().empty() ? std::string("Value") : Formula.GetName();
    std::string text = "\"Red\", \"Green\", \"Blue\", " + Quoted(title);
    if (classes)
        text += ", \"Label\"";
    text += "\r\n";
    const int n = static_cast<int>(
        std::min({static_cast<size_t>(std::max(Count, 0)), Values.size(), Labels.size(), Colours.size()}));
    for (int i = 0; i < n; ++i) {
        const uint32_t c = Colours[i];
        text +=
            plat::Format("%u, %u, %u, ", c & 0xFF, c >> 8 & 0xFF, c >> 16 & 0xFF) + FormatValue(Values[i]);
        if (classes)
            text += ", " + Quoted(Labels[i]);
        text += "\r\n";
    }
    // Converted as a whole at the end, so names and labels stay UTF-8 while the text is put
    // together.
    const std::string bytes = plat::Utf8ToCp1252(text);
    return plat::WriteWholeFile(path, bytes.data(), bytes.size());
}

// Takes colours, and for a classification scale also values and labels, into the existing entries;
// Count does not change and surplus rows are ignored. On other scales the value column is not
// read, as Rebuild sets those thresholds. True as soon as one row was used; otherwise the palette
// is unchanged.
bool CFormulaPalette::ReadScaleCsv(const std::string& path)
{
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec || size > kMaxCsvBytes)
        return false;
    std::vector<uint8_t> bytes;
    if (!plat::ReadWholeFile(path, bytes, kMaxCsvBytes))
        return false;
    const std::string all(bytes.begin(), bytes.end());
    const bool classes = Scale == ScaleClassification;
    const int n = static_cast<int>(
        std::min({static_cast<size_t>(std::max(Count, 0)), Values.size(), Labels.size(), Colours.size()}));
    int taken = 0;
    size_t pos = 0;
    bool first = true;
    while (taken < n && pos < all.size()) {
        size_t end = all.find('\n', pos);
        if (end == std::string::npos)
            end = all.size();
        std::string line = all.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // The mark has to go before parsing: in a file without a heading it would stand before the
        // first number, and red would be read as 0.
        if (first && line.compare(0, 3, "\xEF\xBB\xBF") == 0)
            line.erase(0, 3);
        first = false;
        // Text in memory is UTF-8: a line that is not is Windows-1252.
        if (!IsUtf8(line))
            line = plat::Cp1252ToUtf8(line);
        std::vector<std::string> fields;
        size_t f = 0;
        while (true) {
            const size_t comma = line.find(',', f);
            fields.push_back(line.substr(f, comma == std::string::npos ? std::string::npos : comma - f));
            if (comma == std::string::npos)
                break;
            f = comma + 1;
        }
        // Passes over the heading, blank lines and other rows without three numbers; they do not
        // use up an entry.
        if (fields.size() < 3 || !HasDigit(fields[0]) || !HasDigit(fields[1]) || !HasDigit(fields[2]))
            continue;
        Colours[taken] = Rgb(static_cast<uint32_t>(LeadingInteger(fields[0])),
                             static_cast<uint32_t>(LeadingInteger(fields[1])),
                             static_cast<uint32_t>(LeadingInteger(fields[2])));
        if (classes && fields.size() >= 5 && HasDigit(fields[3])) {
            // Printing without decimals and reading back makes the class value a whole number: 2.7
            // becomes 3.
            Values[taken] = LeadingNumber(plat::Format("%.0f", LeadingNumber(fields[3])));
            std::string label = fields[4];
            const size_t a = label.find_first_not_of(" \"");
            const size_t b = label.find_last_not_of(" \"");
            Labels[taken] = a == std::string::npos ? std::string() : label.substr(a, b - a + 1);
        }
        ++taken;
    }
    // A file with fewer rows than entries is filled up from its last row: the colour repeats, and
    // class values count on by 1 with labels such as "Value 7" for the seventh entry.
    for (int i = std::max(taken, 1); taken > 0 && i < n; ++i) {
        Colours[i] = Colours[i - 1];
        if (classes) {
            Values[i] = Values[i - 1] + 1.0;
            Labels[i] = plat::Format("Value %d", i + 1);
        }
    }
    return taken > 0;
}

std::string CFormulaPalette::GetPresetPath(const std::string& name, const std::string& baseFolder,
                                           bool addExtension, bool create)
{
    return CFormula::ComposePresetPath(name, baseFolder, addExtension ? ".fpp" : nullptr, create);
}

bool CFormulaPalette::LoadPreset(const std::string& name, const std::string& baseFolder, std::string* path)
{
    return CFormula::RunPresetFile(name, baseFolder, ".fpp", false, path, [this](const std::string& p) {
        // Clears the palette before the file is opened, so a load that fails early leaves it empty
        // instead of holding the previous preset.
        Reset();
        return LoadFromFile(p);
    });
}

bool CFormulaPalette::SavePreset(const std::string& name, const std::string& baseFolder, std::string* path)
{
    return CFormula::RunPresetFile(name, baseFolder, ".fpp", true, path,
                                   [this](const std::string& p) { return SaveToFile(p); });
}
