/*
 * Turns the header records of a NOAA LRIT or HRIT segment into answers about satellite, product,
 * band, time, segment position and file name, and writes the records back out. ReadHeaderRecord
 * fills the members, after which the product code of record 129 picks the branch in most queries
 * and the annotation text supplies what the code alone cannot tell. GetService decides between
 * LRIT and HRIT, and several other queries depend on that through IsHRIT. Many results are cached
 * in members, so the records have to be read before the first query. Where a record is absent, the
 * segment and compression queries fall back to CXRITFile.
 */
#include "geostationary/GOESLRITFile.h"

#include "core/DateTime.h"
#include "core/Path.h"
#include "geostationary/XRITBytes.h"
#include "platform/base/File.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <vector>

using xrit::Mid;
using xrit::ToInt;

namespace {

// Both ends belong to the range, so the table lookups below can pass the first and last valid
// number directly.
bool InRange(int value, int low, int high)
{
    return value >= low && value <= high;
}

// Splits a name into its title and its extension with the dot.
void SplitName(const std::string& name, std::string* title, std::string* extension)
{
    // Only the last dot separates: "a.b.lrit" gives "a.b" and ".lrit". Without a dot the extension
    // is empty, so title + extension always restores the name.
    const size_t dot = name.rfind('.');
    *title = dot == std::string::npos ? name : name.substr(0, dot);
    *extension = dot == std::string::npos ? std::string() : name.substr(dot);
}

// The position behind the n-th (1-based) occurrence of c, npos when there are fewer.
size_t BehindNth(const std::string& text, char c, int n)
{
    // For "a_b_c", '_' and n = 2 the finds hit 1 and 3 and the result is 4, the index of "c". When
    // the last occurrence ends the text, the result equals the text's size, not npos.
    size_t at = std::string::npos;
    size_t from = 0;
    for (int i = 0; i < n; ++i) {
        at = text.find(c, from);
        if (at == std::string::npos)
            return at;
        from = at + 1;
    }
    return from;
}

// Year, day of the year, hour, minute and second as a UTC time.
bool DayOfYearTime(int year, int dayOfYear, int hour, int minute, int second, bool checkClock, int64_t* time)
{
    int month = 0, day = 0;
    // The year is tested first, so GetMonthAndDay is not called for a year outside 1970 to 3000,
    // such as one parsed from text that holds no date. A day that does not fit the year also ends
    // here, and *time is not written.
    if (!InRange(year, 1970, 3000) || !GetMonthAndDay(dayOfYear, year, &month, &day))
        return false;
    return xrit::MakeCheckedTime(year, month, day, hour, minute, second, checkClock, time);
}

} // namespace

// The call is qualified because virtual dispatch inside a constructor would not reach a derived
// override anyway.
CGOESLRITFile::CGOESLRITFile()
{
    m_typeCode = 120;
    CGOESLRITFile::ClearHeaders();
}

// The default constructor runs to its end first, so the service is fixed after the clearing and
// not before it.
CGOESLRITFile::CGOESLRITFile(int service) : CGOESLRITFile()
{
    FixFormatCode(service);
}

// Puts the object back to "no record present": a zero length in the binary records is what
// HasNOAAHeader and HasSegmentIdentification test. A new record member has to be reset here too,
// or the values of one file would show up in the next one read into the same object.
void CGOESLRITFile::ClearHeaders()
{
    CXRITFile::ClearHeaders();
    m_segment = {};
    m_noaa = {};
    m_structureText = {};
    m_rice = {};
    m_dcsName = {};
    // Both time members are reset together. GetImageTime keeps an earlier positive m_imageTime
    // when it finds no time in the headers, so a leftover value would be taken for this file's
    // time.
    m_imageTime = 0;
    m_imageTimeKnown = false;
}

// Copies the base part from any acquired file and the members of this class only when the source
// is of this class too. A member added to the class must be added to this list as well.
void CGOESLRITFile::Copy(const CAcquiredFile& other)
{
    if (this == &other)
        return;
    CXRITFile::Copy(other);
    // The pointer form of dynamic_cast gives null for another type instead of throwing, so such a
    // source simply skips the block.
    if (const auto* goes = dynamic_cast<const CGOESLRITFile*>(&other)) {
        m_segment = goes->m_segment;
        m_noaa = goes->m_noaa;
        m_structureText = goes->m_structureText;
        m_rice = goes->m_rice;
        m_dcsName = goes->m_dcsName;
        m_imageTime = goes->m_imageTime;
        m_imageTimeKnown = goes->m_imageTimeKnown;
    }
}

bool CGOESLRITFile::Open(const std::string& path, bool temporary)
{
    return OpenSegment(path, temporary);
}

// Called with the record's type code. The binary records are read whole into a local buffer,
// including their type byte and 16-bit length, and the member is assigned only after the read
// succeeded, so a short read leaves it unchanged. Multi-byte numbers are big-endian. Types not
// listed go to the base class.
bool CGOESLRITFile::ReadHeaderRecord(int type)
{
    switch (type) {
    case 4:
        return ReadTextRecord(m_annotation, 65532);
    case 128: {
        // 17 bytes are one type byte plus eight 16-bit numbers, which is also what WriteHeaders
        // emits for this record.
        uint8_t b[17];
        if (!ReadHeaderBytes(b, sizeof b))
            return false;
        m_segment.type = b[0];
        m_segment.length = xrit::LoadBE16(b + 1);
        m_segment.imageId = xrit::LoadBE16(b + 3);
        m_segment.sequence = xrit::LoadBE16(b + 5);
        m_segment.startColumn = xrit::LoadBE16(b + 7);
        m_segment.startLine = xrit::LoadBE16(b + 9);
        m_segment.segmentCount = xrit::LoadBE16(b + 11);
        m_segment.columns = xrit::LoadBE16(b + 13);
        m_segment.lines = xrit::LoadBE16(b + 15);
        return true;
    }
    case 129: {
        // 14 bytes: type (1), length (2), agency (4), three 16-bit numbers (6) and compression
        // (1). The agency is copied as four raw characters with no terminating zero.
        uint8_t b[14];
        if (!ReadHeaderBytes(b, sizeof b))
            return false;
        m_noaa.type = b[0];
        m_noaa.length = xrit::LoadBE16(b + 1);
        std::copy_n(reinterpret_cast<const char*>(b + 3), 4, m_noaa.agency.begin());
        m_noaa.product = xrit::LoadBE16(b + 7);
        m_noaa.subId = xrit::LoadBE16(b + 9);
        m_noaa.parameter = xrit::LoadBE16(b + 11);
        m_noaa.compression = b[13];
        return true;
    }
    case 130:
        return ReadTextRecord(m_structureText, 65532);
    case 131: {
        uint8_t b[7];
        if (!ReadHeaderBytes(b, sizeof b))
            return false;
        m_rice.type = b[0];
        m_rice.length = xrit::LoadBE16(b + 1);
        m_rice.flags = xrit::LoadBE16(b + 3);
        m_rice.pixelsPerBlock = b[5];
        m_rice.linesPerPacket = b[6];
        return true;
    }
    case 132:
        return ReadTextRecord(m_dcsName, 64);
    default:
        return CXRITFile::ReadHeaderRecord(type);
    }
}

// The base class writes its records first and the NOAA ones follow. Field order and widths must
// mirror ReadHeaderRecord, otherwise a written file could not be read back. The records are
// collected in one buffer and go out in a single write.
bool CGOESLRITFile::WriteHeaders(plat::File& target)
{
    if (!CXRITFile::WriteHeaders(target))
        return false;
    std::vector<uint8_t> out;
    // A zero length means the record was not in the input, so nothing is written for it. The
    // stored length is written as it was read and is not recalculated.
    if (m_segment.length) {
        out.push_back(m_segment.type);
        for (uint16_t v : {m_segment.length, m_segment.imageId, m_segment.sequence, m_segment.startColumn,
                           m_segment.startLine, m_segment.segmentCount, m_segment.columns, m_segment.lines})
            xrit::AppendBE16(out, v);
    }
    if (m_noaa.length) {
        out.push_back(m_noaa.type);
        xrit::AppendBE16(out, m_noaa.length);
        out.insert(out.end(), m_noaa.agency.begin(), m_noaa.agency.end());
        xrit::AppendBE16(out, m_noaa.product);
        xrit::AppendBE16(out, m_noaa.subId);
        xrit::AppendBE16(out, m_noaa.parameter);
        out.push_back(m_noaa.compression);
    }
    if (m_structureText.IsPresent())
        AppendTextRecord(out, m_structureText);
    if (m_rice.length) {
        out.push_back(m_rice.type);
        xrit::AppendBE16(out, m_rice.length);
        xrit::AppendBE16(out, m_rice.flags);
        out.push_back(m_rice.pixelsPerBlock);
        out.push_back(m_rice.linesPerPacket);
    }
    if (m_dcsName.IsPresent())
        AppendTextRecord(out, m_dcsName);
    return WriteBytes(target, out);
}

// Returns false without touching the target when there is no record 128 or the pointer is null.
// The numbers are passed on raw, so sequence keeps its own counting, unlike the result of
// GetSegmentNumber.
bool CGOESLRITFile::GetGOESSegment(GOESSegment* segment)
{
    if (!HasSegmentIdentification() || !segment)
        return false;
    segment->type = m_segment.type;
    segment->length = m_segment.length;
    segment->imageId = m_segment.imageId;
    segment->sequence = m_segment.sequence;
    segment->startColumn = m_segment.startColumn;
    segment->startLine = m_segment.startLine;
    segment->segments = m_segment.segmentCount;
    segment->columns = m_segment.columns;
    segment->lines = m_segment.lines;
    return true;
}

// Gathers four separate queries with cached values allowed. The pointers are written without a
// test, so all four must be valid.
void CGOESLRITFile::GetSegmentNumbers(int* segment, int* first, int* last, int* count)
{
    *segment = GetSegmentNumber(true);
    *first = GetFirstSegmentNumber(true);
    *last = GetLastSegmentNumber(true);
    *count = GetSegmentCount(true);
}

// Goes through the ancillary entries in order and returns the first usable match. With the entry
// "Time of frame start = 2003/123/17:45:10; x = 1" the key "Time of frame start" gives
// "2003/123/17:45:10".
std::string CGOESLRITFile::GetAncillaryValue(const std::string& key) const
{
    // An empty key would search for " = " alone and return the value of whichever pair comes
    // first.
    if (key.empty())
        return std::string();
    const std::string search = key + " = ";
    for (const XRITTextRecord& entry : m_ancillary) {
        const std::string& text = entry.text;
        const size_t at = text.find(search);
        if (at == std::string::npos)
            continue;
        const size_t start = at + search.size();
        const size_t semicolon = text.find(';', start);
        if (semicolon != std::string::npos)
            return text.substr(start, semicolon - start);
        // No semicolon follows, but another "=" does, so the end of the value cannot be told from
        // the start of the next key. The entry is passed over and the search goes on with the next
        // one.
        if (text.find('=', start) != std::string::npos)
            continue;
        return text.substr(start);
    }
    return std::string();
}

// Returns 1 for HRIT and 0 otherwise, judged from the product code and, for products 4, 6 and 43,
// from the annotation's wording. A fixed code wins even when useCache is false. The answer is
// stored, so asking before the records are read would store 0 for later cached calls.
int CGOESLRITFile::GetService(bool useCache)
{
    if (m_formatKnown && (useCache || m_formatFixed))
        return m_formatCode;
    int service = 0;
    const std::string& a = m_annotation.text;
    const int p = Product();
    // Products 9 and 16 to 37 need no look at the annotation. For product 4 it is enough that one
    // of "seg", "res" and "dat" is missing from a non-empty annotation. An empty annotation never
    // makes product 4 or 6 HRIT.
    if (p == 9 || InRange(p, 16, 37))
        service = 1;
    else if (p == 4 && !a.empty() &&
             (a.find("seg") == std::string::npos || a.find("res") == std::string::npos ||
              a.find("dat") == std::string::npos))
        service = 1;
    else if (p == 6 && !a.empty() && a.find("NWSchrt") == std::string::npos &&
             a.find("NWSTEXT") == std::string::npos)
        service = 1;
    else if (p == 43 && a.rfind("IMG_", 0) == 0)
        service = 1;
    m_formatCode = service;
    m_formatKnown = true;
    return service;
}

// Chooses the name by product code and stores it. A file without record 129 has the product -1,
// matches no case and becomes "Unknown", so the result is never empty and an empty m_dataSetName
// can mean "not determined yet".
std::string CGOESLRITFile::GetDataSetName(bool useCache)
{
    if (useCache && !m_dataSetName.empty())
        return m_dataSetName;
    const int p = Product();
    std::string name;
    char text[40];
    switch (p) {
    case 0:
        name = "Product";
        break;
    case 1:
        name = xrit::StartsWithNoCase(m_annotation.text, "NWS") ? "NWS" : "Admin";
        break;
    case 2:
        name = "Bulletin";
        break;
    case 3:
        name = "MTSAT product";
        break;
    case 4:
        name = "METEOSAT product";
        break;
    case 5:
        name = "NOAA-16 product";
        break;
    case 6:
        name = "NWS product";
        break;
    case 7:
    case 40:
        name = "GOES product";
        break;
    case 8:
        name = "DCS product";
        break;
    case 9:
    case 42:
        name = "EMWIN product";
        break;
    case 38:
        name = "GOES-8 product";
        break;
    case 39:
        name = "GOES-9 product";
        break;
    case 43:
        name = IsHRIT(useCache) ? "Himawari product" : "MTSAT product";
        break;
    default:
        // Only codes 10 to 19 carry the satellite number in themselves: 16 gives "GOES-16
        // product".
        if (InRange(p, 10, 19)) {
            std::snprintf(text, sizeof text, "GOES-%d product", p);
            name = text;
        }
        break;
    }
    m_dataSetName = name.empty() ? "Unknown" : name;
    return m_dataSetName;
}

// Products without a branch of their own, among them 43 and the -1 of a file without record 129,
// keep "NOAA". The result is stored in m_sourceName for cached calls.
std::string CGOESLRITFile::GetFileTypeName(bool useCache)
{
    if (useCache && !m_sourceName.empty())
        return m_sourceName;
    const int p = Product();
    std::string name = "NOAA";
    if (p == 3)
        name = "MTSAT";
    else if (p == 4)
        name = "METEOSAT";
    else if (p == 5)
        name = "NOAA-16";
    else if (p == 7 || p == 40)
        name = "GOES";
    else if (p == 38)
        name = "GOES-8";
    else if (p == 39)
        name = "GOES-9";
    else if (InRange(p, 10, 19))
        name = "GOES-" + std::to_string(p);
    m_sourceName = name;
    return m_sourceName;
}

// A fixed satellite code is returned even when useCache is false, otherwise the code is derived
// from the product and stored. -1 stands for a product that cannot be assigned, and it is cached
// like any other result.
int CGOESLRITFile::GetSatelliteCode(bool useCache)
{
    if (m_satelliteKnown && (useCache || m_satelliteFixed))
        return m_satelliteCode;
    const int p = Product();
    int code = -1;
    // Indexed by product - 10, so product 16 takes entry 6, which is 46. The ten entries have to
    // match the range 10 to 19 tested below.
    static const int goes[] = {19, 23, 20, 24, 32, 33, 46, 47, 48, 49};
    switch (p) {
    case 3:
        code = 4;
        break;
    case 4:
        code = 1;
        break;
    case 5:
        // Takes the satellite number out of the data set name: characters 5 and 6 of "NOAA-16
        // product" are "16", which is not below 15, so the code is 11. Changing that name's layout
        // would change the satellite code.
        code = ToInt(Mid(GetDataSetName(useCache), 5, 2)) < 15 ? 7 : 11;
        break;
    case 6:
        code = 31;
        break;
    case 7:
    case 38:
        code = 2;
        break;
    case 9:
    case 42:
        code = 51;
        break;
    case 39:
        code = 18;
        break;
    case 43:
        code = IsHRIT(useCache) ? 50 : 30;
        break;
    default:
        if (InRange(p, 10, 19))
            code = goes[p - 10];
        break;
    }
    m_satelliteCode = code;
    m_satelliteKnown = true;
    return code;
}

int CGOESLRITFile::GetFileType(bool useCache)
{
    return CXRITFile::GetFileType(useCache);
}

// Names the two types 130 and 214 itself and leaves the others to the base class. Without a
// primary header there is no type to read, so the text for an unknown id is returned before
// GetFileType is asked.
std::string CGOESLRITFile::GetFileTypeText(bool showCode, bool hideKnownCode, bool useCache)
{
    if (!HasPrimaryHeader())
        return FormatUnknownId(-1, showCode);
    const int code = GetFileType(useCache);
    if (code == 130 || code == 214)
        return std::string(code == 130 ? "DCS data" : "EMWIN data") +
               (showCode && !hideKnownCode ? FormatCodeSuffix(code) : std::string());
    return CXRITFile::GetFileTypeText(showCode, hideKnownCode, useCache);
}

// Cuts the parts out of the annotation's second "_" field. "OR_ABI-L2-CMIPF-M6C13_G16_..." has the
// field "ABI-L2-CMIPF-M6C13": the code is "CMIPF" (between the second and third dash), the scene
// "F" and the band 13. When the field or a dash is missing, code and scene stay empty and the band
// 0.
void CGOESLRITFile::ABIParts(std::string* code, std::string* scene, int* band) const
{
    const std::string& a = m_annotation.text;
    std::string field;
    const size_t first = a.find('_');
    if (first != std::string::npos) {
        const size_t second = a.find('_', first + 1);
        field = a.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    }
    code->clear();
    const size_t dash2 = BehindNth(field, '-', 2);
    if (dash2 != std::string::npos) {
        const size_t dash3 = field.find('-', dash2);
        *code = field.substr(dash2, dash3 == std::string::npos ? std::string::npos : dash3 - dash2);
    }
    scene->clear();
    // The scene is the end of the code. A final 1 or 2 belongs to a two-character scene, so
    // "CMIPM1" gives "M1", while "CMIPC" gives "C".
    if (!code->empty()) {
        const char last = code->back();
        *scene = (last == '1' || last == '2') && code->size() >= 2 ? code->substr(code->size() - 2)
                                                                   : code->substr(code->size() - 1);
    }
    *band = 0;
    // Only codes starting with CMIP or DMW are read as ending in a band number, so for other
    // products the last two characters are not mistaken for one.
    if ((code->rfind("CMIP", 0) == 0 || code->rfind("DMW", 0) == 0) && field.size() >= 2)
        *band = ToInt(field.substr(field.size() - 2));
}

// Joins product, band and scene with blanks, leaving out what is unknown. "CMIPF" with band 13
// becomes "IR13 FD", and "DMWC" with band 8 becomes "DMW WV08 CONUS".
std::string CGOESLRITFile::ABIProductText() const
{
    std::string code, scene;
    int band = 0;
    ABIParts(&code, &scene, &band);
    std::vector<std::string> parts;
    // For CMIP the band already describes the product, so its code is dropped. Other codes lose
    // only the scene at their end, which is added in words below.
    if (code.rfind("CMIP", 0) != 0 && code.size() >= scene.size())
        parts.push_back(code.substr(0, code.size() - scene.size()));
    if (InRange(band, 1, 16)) {
        // The tests run in order: 1 and 2 are VS, 3 to 6 NI, 8 to 10 WV. Band 7 falls through to
        // IR together with 11 to 16.
        const char* kind = band <= 2 ? "VS" : band <= 6 ? "NI" : InRange(band, 8, 10) ? "WV" : "IR";
        char text[16];
        std::snprintf(text, sizeof text, "%s%02d", kind, band);
        parts.push_back(text);
    }
    if (scene == "F")
        parts.push_back("FD");
    else if (scene == "M1")
        parts.push_back("Meso 1");
    else if (scene == "M2")
        parts.push_back("Meso 2");
    else if (scene == "C")
        parts.push_back("CONUS");
    std::string text;
    for (const std::string& part : parts) {
        if (part.empty())
            continue;
        text += (text.empty() ? "" : " ") + part;
    }
    return text;
}

// The first call works out the file's one product from the NOAA record, stores it in m_products
// and returns it. As the list is no longer empty, later calls go straight to the base class, and
// so do files without record 129 or with an unrecognized sub id.
bool CGOESLRITFile::GetNextProduct(std::string& text, bool useCache)
{
    if (m_products.empty() && HasNOAAHeader()) {
        const int p = Product();
        const int s = m_noaa.subId;
        const std::string& a = m_annotation.text;
        const unsigned parameter = m_noaa.parameter;
        char buffer[64];
        std::string product;
        // Formats into the shared buffer but returns a copy, so the next use of the buffer does
        // not alter an earlier result. The record's parameter serves as the sector number.
        auto sector = [&](const char* kind, bool full) {
            if (full)
                std::snprintf(buffer, sizeof buffer, "%s full disk", kind);
            else
                std::snprintf(buffer, sizeof buffer, "%s sector %u", kind, parameter);
            return std::string(buffer);
        };
        // The text between the annotation's last "-" and the ".lrit" behind it.
        auto betweenDashAndLrit = [&]() {
            // Returns an empty text without a primary header, for file type 2 or without a dash,
            // which products 6 and 9 then replace with "Product". A missing ".lrit" lets the text
            // run to the annotation's end.
            if (!HasPrimaryHeader() || GetFileType(useCache) == 2)
                return std::string();
            const size_t dash = a.rfind('-');
            if (dash == std::string::npos)
                return std::string();
            const size_t end = a.find(".lrit", dash + 1);
            return a.substr(dash + 1, end == std::string::npos ? std::string::npos : end - dash - 1);
        };
        switch (p) {
        case 1:
            product = "Message";
            break;
        case 2:
            product = "Bulletin";
            break;
        case 3:
        case 4:
            // Sub ids come in pairs, the odd one for the full disk and the even one for a sector.
            // The pair 5 and 6 (WV) exists only for product 4.
            if (s == 1 || s == 2)
                product = sector("IR", s == 1);
            else if (s == 3 || s == 4)
                product = sector("VIS", s == 3);
            else if (p == 4 && (s == 5 || s == 6))
                product = sector("WV", s == 5);
            break;
        case 5:
            if (s == 1)
                product = std::string("IR polar ") + (parameter == 0   ? "north"
                                                      : parameter == 1 ? "south"
                                                                       : "");
            else if (s == 2)
                product = "IR Mercator";
            break;
        case 6:
            if (IsHRIT(useCache)) {
                product = betweenDashAndLrit();
            } else {
                // The LRIT form has the name between the first "_" and the next "dat". Without
                // "dat" the rest of the annotation is taken.
                const size_t underscore = a.find('_');
                if (underscore != std::string::npos) {
                    const size_t dat = a.find("dat", underscore + 1);
                    product = a.substr(underscore + 1,
                                       dat == std::string::npos ? std::string::npos : dat - underscore - 1);
                }
            }
            if (product.empty())
                product = "Product";
            break;
        case 8:
        case 42:
            product = "Product";
            break;
        case 9:
            product = betweenDashAndLrit();
            if (product.empty())
                product = "Product";
            break;
        case 43: {
            static const char* kinds[] = {"VIS", "IR1", "IR2", "IR3", "IR4"};
            // Two sub ids per channel: s = 4 gives index (4 - 1) / 2 = 1, so "IR1", and being even
            // it is a sector. The range test keeps the index within the five names.
            if (InRange(s, 1, 10))
                product = sector(kinds[(s - 1) / 2], s % 2 == 1);
            break;
        }
        default:
            if (p == 7 || InRange(p, 10, 15) || p == 38 || p == 39) {
                static const char* kinds[] = {"IR", "VIS", "WV"};
                static const char* areas[] = {"full disk", "north", "south", "US"};
                // Ten sub ids per channel, the first four being named areas. s = 13 gives kind 1
                // and within 2, "VIS south"; s = 15 gives within 4, "VIS special 1".
                if (InRange(s, 1, 30)) {
                    const int within = (s - 1) % 10;
                    if (within < 4)
                        std::snprintf(buffer, sizeof buffer, "%s %s", kinds[(s - 1) / 10], areas[within]);
                    else
                        std::snprintf(buffer, sizeof buffer, "%s special %d", kinds[(s - 1) / 10],
                                      within - 3);
                    product = buffer;
                }
            } else if (InRange(p, 16, 19)) {
                product = ABIProductText();
            }
            break;
        }
        if (!product.empty()) {
            text = product;
            m_products.push_back(product);
            m_productCursor = -1;
            return true;
        }
    }
    return CXRITFile::GetNextProduct(text, useCache);
}

// The channel argument is ignored, as a segment has one band. Compared with the texts of
// GetNextProduct, 0 goes with visible, 1 with infrared, 2 with near infrared and 3 with water
// vapour. -1 marks a sub id or product without a known kind, and it is cached too.
int CGOESLRITFile::GetBandKind(const std::string&, bool useCache)
{
    if (useCache && m_bandKind.known)
        return m_bandKind.value;
    const int p = Product();
    const int s = HasNOAAHeader() ? int{m_noaa.subId} : 0;
    int kind = -1;
    if (p == 3) {
        kind = s == 1 || s == 2 ? 1 : s == 3 || s == 4 ? 0 : -1;
    } else if (p == 4) {
        if (IsHRIT(useCache))
            kind = 5;
        else
            kind = s == 1 || s == 2 ? 1 : s == 3 || s == 4 ? 0 : s == 5 || s == 6 ? 3 : -1;
    } else if (p == 5) {
        kind = s == 1 || s == 2 ? 1 : -1;
    } else if (p == 6 || p == 9 || p == 42) {
        kind = 5;
    } else if (p == 7 || InRange(p, 10, 15) || p == 38 || p == 39) {
        kind = InRange(s, 1, 10) ? 1 : InRange(s, 11, 20) ? 0 : InRange(s, 21, 30) ? 3 : -1;
    } else if (InRange(p, 16, 19)) {
        const int band = GetBandNumber("", useCache);
        // The split must agree with the one in ABIProductText: band 7 counts as infrared although
        // it lies between the near infrared and water vapour bands. A band outside 1 to 16,
        // including the 0 of a product without bands, ends as 6.
        kind = InRange(band, 1, 2)                  ? 0
               : InRange(band, 3, 6)                ? 2
               : InRange(band, 8, 10)               ? 3
               : band == 7 || InRange(band, 11, 16) ? 1
                                                    : 6;
    } else if (p == 43) {
        kind = InRange(s, 1, 2) ? 0 : InRange(s, 3, 10) ? 1 : -1;
    }
    m_bandKind = CachedInt{kind, true};
    return kind;
}

// Only products 16 to 19 have band numbers; the others return 0. Nothing is cached, so the
// annotation is parsed on every call.
int CGOESLRITFile::GetBandNumber(const std::string&, bool)
{
    if (!InRange(Product(), 16, 19))
        return 0;
    std::string code, scene;
    int band = 0;
    ABIParts(&code, &scene, &band);
    return band;
}

// Gives the wavelength in micrometres, or 0.0 when the product or its sub id has none. The 0.0 is
// stored with its own known flag, so a cached call does not search again.
double CGOESLRITFile::GetWavelength(const std::string&, bool useCache)
{
    if (useCache && m_wavelengthKnown)
        return m_wavelength;
    const int p = Product();
    const int s = HasNOAAHeader() ? int{m_noaa.subId} : 0;
    double x = 0.0;
    if (p == 7 || InRange(p, 10, 15) || p == 38 || p == 39) {
        x = InRange(s, 1, 10) ? 10.7 : InRange(s, 11, 20) ? 0.7 : InRange(s, 21, 30) ? 6.6 : 0.0;
    } else if (InRange(p, 16, 19)) {
        // Indexed by band - 1, so band 13 takes entry 12, which is 10.3.
        static const double abi[] = {0.47, 0.64, 0.86, 1.37, 1.6,  2.2,  3.9,  6.2,
                                     6.9,  7.3,  8.4,  9.6,  10.3, 11.2, 12.3, 13.3};
        const int band = GetBandNumber("", useCache);
        if (InRange(band, 1, 16))
            x = abi[band - 1];
    } else if (p == 43) {
        // Follows the channel order of product 43 in GetNextProduct: s = 7 gives index 3, "IR3"
        // and 6.7. The two tables must be kept in the same order.
        static const double mtsat[] = {0.7, 11, 12, 6.7, 3.7};
        if (InRange(s, 1, 10))
            x = mtsat[(s - 1) / 2];
    }
    m_wavelength = x;
    m_wavelengthKnown = true;
    return x;
}

// Where the time stands depends on the product: in the annotation for 4, 6, 9, 16 to 19 and 43, in
// an ancillary text for the older GOES codes. False means that no valid time was found, and
// GetImageTime then chooses a substitute.
bool CGOESLRITFile::FindImageTime(int64_t* time)
{
    const std::string& a = m_annotation.text;
    const int p = Product();
    // Without a "-" find returns npos and the whole annotation is used.
    const std::string beforeDash = a.substr(0, a.find('-'));
    // Fourteen digits YYYYMMDDhhmmss behind the fourth "_" of a text.
    auto behindFourthUnderscore = [&](const std::string& text) {
        const size_t at = BehindNth(text, '_', 4);
        if (at == std::string::npos)
            return false;
        const std::string t = Mid(text, at, 14);
        return xrit::MakeCheckedTime(ToInt(Mid(t, 0, 4)), ToInt(Mid(t, 4, 2)), ToInt(Mid(t, 6, 2)),
                                     ToInt(Mid(t, 8, 2)), ToInt(Mid(t, 10, 2)), ToInt(Mid(t, 12, 2)), true,
                                     time);
    };
    if (p == 4) {
        const std::string& t = beforeDash;
        return xrit::MakeCheckedTime(ToInt(Mid(t, 0, 4)), ToInt(Mid(t, 4, 2)), ToInt(Mid(t, 6, 2)),
                                     ToInt(Mid(t, 8, 2)), ToInt(Mid(t, 10, 2)), ToInt(Mid(t, 12, 2)), false,
                                     time);
    }
    if (p == 6) {
        // For product 6 only file type 0 is searched for a time. An underscore after the first
        // character selects the layout with the time behind the fourth "_"; otherwise the text
        // must begin with YYYYMMDDhhmm, and the seconds are set to 0.
        if (GetFileType(true) != 0)
            return false;
        if (beforeDash.find('_', 1) != std::string::npos)
            return behindFourthUnderscore(beforeDash);
        if (beforeDash.size() > 10) {
            const std::string& t = beforeDash;
            return xrit::MakeCheckedTime(ToInt(Mid(t, 0, 4)), ToInt(Mid(t, 4, 2)), ToInt(Mid(t, 6, 2)),
                                         ToInt(Mid(t, 8, 2)), ToInt(Mid(t, 10, 2)), 0, true, time);
        }
        return false;
    }
    if (p == 9)
        return behindFourthUnderscore(beforeDash);
    if (p == 7 || InRange(p, 10, 15) || p == 38 || p == 39) {
        const std::string value = GetAncillaryValue("Time of frame start");
        int year = 0, doy = 0, hour = 0, minute = 0, second = 0;
        // Expects year/day of year/hour:minute:second, as in "2003/123/17:45:10". Demanding all
        // five numbers also rejects the empty text returned when the key is missing.
        if (std::sscanf(value.c_str(), "%d/%d/%d:%d:%d", &year, &doy, &hour, &minute, &second) != 5)
            return false;
        return DayOfYearTime(year, doy, hour, minute, second, false, time);
    }
    if (InRange(p, 16, 19)) {
        // Behind the third "_" stands one letter, skipped by the + 1, then year (4), day of the
        // year (3), hour, minute and second (2 each). "s20191231530201" is day 123 of 2019,
        // 15:30:20; the digits after the seconds are not read.
        const size_t third = BehindNth(a, '_', 3);
        if (third == std::string::npos)
            return false;
        const size_t from = third + 1;
        const size_t end = a.find('_', from);
        const std::string t = Mid(a, from, end == std::string::npos ? std::string::npos : end - from);
        return DayOfYearTime(ToInt(Mid(t, 0, 4)), ToInt(Mid(t, 4, 3)), ToInt(Mid(t, 7, 2)),
                             ToInt(Mid(t, 9, 2)), ToInt(Mid(t, 11, 2)), true, time);
    }
    // Characters 12 to 23 hold YYYYMMDDhhmm, as in "IMG_DK01IR1_201507080230_001". There are no
    // seconds, so 0 is used.
    if (p == 43 && m_annotation.length >= 16)
        return xrit::MakeCheckedTime(ToInt(Mid(a, 12, 4)), ToInt(Mid(a, 16, 2)), ToInt(Mid(a, 18, 2)),
                                     ToInt(Mid(a, 20, 2)), ToInt(Mid(a, 22, 2)), 0, false, time);
    return false;
}

// Falls back in steps: the time from the headers, then a positive time already held, then the time
// stamp. The known flag is set in each case, so a cached call does not repeat a failed search.
int64_t CGOESLRITFile::GetImageTime(bool useCache)
{
    if (useCache && m_imageTimeKnown)
        return m_imageTime;
    int64_t time = 0;
    if (FindImageTime(&time))
        m_imageTime = time;
    else if (m_imageTime <= 0)
        m_imageTime = GetTimeStamp();
    m_imageTimeKnown = true;
    return m_imageTime;
}

// Turns the record's sequence, counted from 0, into a number counted from 1. For HRIT files of
// product 43 a sequence above 0 is used as it stands, so there both 0 and 1 give segment 1.
int CGOESLRITFile::GetSegmentNumber(bool useCache)
{
    if (!HasSegmentIdentification())
        return CXRITFile::GetSegmentNumber(useCache);
    int number = m_segment.sequence + 1;
    if (Product() == 43 && IsHRIT(useCache) && m_segment.sequence > 0)
        number = m_segment.sequence;
    return number < 1 ? CXRITFile::GetSegmentNumber(useCache) : number;
}

// The same field serves as last number and as count, which fits numbering that starts at 1.
int CGOESLRITFile::GetLastSegmentNumber(bool useCache)
{
    return HasSegmentIdentification() ? int{m_segment.segmentCount}
                                      : CXRITFile::GetLastSegmentNumber(useCache);
}

int CGOESLRITFile::GetSegmentCount(bool useCache)
{
    return HasSegmentIdentification() ? int{m_segment.segmentCount} : CXRITFile::GetSegmentCount(useCache);
}

int CGOESLRITFile::GetSegmentColumnOffset(const std::string& channel, bool useCache)
{
    return HasSegmentIdentification() ? int{m_segment.startColumn}
                                      : CXRITFile::GetSegmentColumnOffset(channel, useCache);
}

int CGOESLRITFile::GetSegmentLineOffset(const std::string& channel, bool useCache)
{
    return HasSegmentIdentification() ? int{m_segment.startLine}
                                      : CXRITFile::GetSegmentLineOffset(channel, useCache);
}

// With record 129 present, codes 0 and 1 both count as not compressed, although GetCompressionName
// still shows 1 as "Rice".
bool CGOESLRITFile::IsCompressed(bool useCache)
{
    if (HasNOAAHeader())
        return m_noaa.compression != 0 && m_noaa.compression != 1;
    return CXRITFile::IsCompressed(useCache);
}

int CGOESLRITFile::GetCompression(bool useCache)
{
    return HasNOAAHeader() ? int{m_noaa.compression} : CXRITFile::GetCompression(useCache);
}

std::string CGOESLRITFile::GetCompressionName(bool showCode, bool hideKnownCode, bool useCache)
{
    // The place in the list is the code, so the three null entries hold 7 to 9 open and keep
    // "PKZip" at 10.
    return NameCode(
        GetCompression(useCache),
        {"None", "Rice", "JPEG", "JPEG 2000", "PNG", "GIF", "TIFF", nullptr, nullptr, nullptr, "PKZip"},
        showCode, hideKnownCode);
}

// The base class is told in any case, but without record 129 the result is false. Setting the code
// to 0 makes later queries report "None" and makes WriteHeaders store the file as uncompressed.
bool CGOESLRITFile::MarkDecompressed()
{
    const bool base = CXRITFile::MarkDecompressed();
    if (!HasNOAAHeader())
        return false;
    m_noaa.compression = 0;
    return base;
}

// Only file type 0 has a calibration type, which differs between HRIT (26) and LRIT (12); others
// give -1. The result is cached together with its known flag.
int CGOESLRITFile::GetFileCalibrationType(bool useCache)
{
    if (useCache && m_calibrationType.known)
        return m_calibrationType.value;
    const int id = GetFileType(useCache) == 0 ? (IsHRIT(useCache) ? 26 : 12) : -1;
    m_calibrationType = CachedInt{id, true};
    return id;
}

// Standard names are tried in order: the DCS file name, a name built from time and unique id for
// type 214, then the annotation. If none of them applies, or standardName is false, the base class
// decides. Header texts pass through SafeFileName before they are used as names.
std::string CGOESLRITFile::GetName(bool standardName, bool fullPath, bool useCache)
{
    std::string name;
    if (standardName) {
        if (m_dcsName.IsPresent() && !m_dcsName.text.empty()) {
            name = xrit::SafeFileName(m_dcsName.text);
        } else if (GetFileType(useCache) == 214) {
            const time_t t = static_cast<time_t>(GetImageTime(useCache));
            std::tm tm{};
            // Starts empty so that the name can still be built when gmtime_r cannot convert the
            // time. The unique id follows as 16 hexadecimal digits and tells apart files of the
            // same second.
            char when[32] = "";
            if (gmtime_r(&t, &tm))
                std::strftime(when, sizeof when, "%Y%m%d_%H%M%S", &tm);
            char text[96];
            std::snprintf(text, sizeof text, "EMWIN_%s_%016" PRIX64 ".lrit", when, m_uniqueId);
            name = text;
        } else if (!m_annotation.text.empty()) {
            std::string title, extension;
            SplitName(xrit::SafeFileName(m_annotation.text), &title, &extension);
            // A title longer than 24 characters goes on behind the time that ends at character 23,
            // so it is kept whole. Otherwise a segment number is added unless the annotation has
            // "seg": "abc.lrit" as segment 3 becomes "abc_003.lrit", which keeps the segments of
            // an image from sharing a name.
            if (Product() == 43 && IsHRIT(useCache) && title.size() > 24) {
                name = title + extension;
            } else if (HasSegmentIdentification() && m_annotation.text.find("seg") == std::string::npos) {
                char number[16];
                std::snprintf(number, sizeof number, "_%03d", GetSegmentNumber(useCache));
                name = title + number + extension;
            } else {
                name = title + extension;
            }
        }
    }
    if (name.empty())
        return CXRITFile::GetName(standardName, fullPath, useCache);
    if (fullPath) {
        std::string folder;
        GetFolderPart(m_path, folder);
        if (!folder.empty())
            name = folder + "/" + name;
    }
    return name;
}

// Builds a name without the segment's own part, so that the segments of one image get the same
// name. An empty annotation leaves the choice to the base class.
std::string CGOESLRITFile::GetAcquisitionName(bool fullPath, bool useCache)
{
    std::string title, extension;
    SplitName(xrit::SafeFileName(m_annotation.text), &title, &extension);
    if (m_annotation.text.empty() || (title.empty() && extension.empty()))
        return CXRITFile::GetAcquisitionName(fullPath, useCache);
    if (HasSegmentIdentification()) {
        // Keeps the part up to the minutes of the time: "IMG_DK01IR1_201507080230_001" loses
        // "_001". substr accepts a shorter title and returns it whole.
        if (Product() == 43 && IsHRIT(useCache))
            title = title.substr(0, 24);
        const size_t seg = title.find("seg");
        // Removes "seg" with the digits behind it, so "x_seg012_res04" becomes "x__res04"; both
        // underscores stay. The cast is needed because isdigit is undefined for negative char
        // values.
        if (seg != std::string::npos) {
            size_t end = seg + 3;
            while (end < title.size() && std::isdigit(static_cast<unsigned char>(title[end])))
                ++end;
            title.erase(seg, end - seg);
        }
    }
    std::string name = title + extension;
    if (fullPath) {
        std::string folder;
        GetFolderPart(m_path, folder);
        if (!folder.empty())
            name = folder + "/" + name;
    }
    return name;
}
