/*
 * Turns text, KML and shapefile sources into overlay files, and one overlay file back into text.
 * The three importers open their source first, then feed points in latitude, longitude order to a
 * COverlayTarget, which gathers them into lines, writes them to a temporary file and replaces the
 * target only on success. The calls on it run Begin, then Add and EndLine as often as needed, then
 * Finish once. Points outside the valid range are dropped on import but stop an export. Results
 * carry counts, an error text and sometimes a note, while the control argument brings the point
 * limit in and takes a KML cancellation out.
 */
#include "overlaytool/import/OverlayImport.h"

#include "overlays/KMLFile.h"
#include "overlays/OverlayFile.h"
#include "overlays/ShapefileReader.h"
#include "platform/base/File.h"
#include "platform/base/FileReplacement.h"
#include "platform/base/Format.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <exception>
#include <vector>

namespace {

// Both compared as float32, as the files hold them.
bool InOverlayRange(float latitude, float longitude)
{
    // A NaN, which from_chars accepts as a number, fails these comparisons and so counts as out of
    // range.
    return latitude >= -90.5f && latitude <= 90.5f && longitude >= -360.5f && longitude <= 360.5f;
}

// One number as "%f" reads it, but always with a full stop whatever the
// process locale: leading blanks and a plus sign are allowed. Answers the
// position after the number, or nullptr when there is none.
const char* ParseNumber(const char* p, const char* end, double& value)
{
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == '\v' || *p == '\f'))
        ++p;
    // from_chars takes no plus sign, so one is stepped over here. In "+-5" the plus stays and the
    // parse fails, rather than reading the text as -5.
    if (p < end && *p == '+' && p + 1 < end && *(p + 1) != '-')
        ++p;
    const auto r = std::from_chars(p, end, value, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) {
        value = 1e300; // outside every range; the point is dropped, as "%f" overflow would
        return r.ptr;
    }
    return r.ec == std::errc() ? r.ptr : nullptr;
}

// The target of one import: a temporary file beside it that becomes the
// target only when whole and holding a record.
class COverlayTarget {
public:
    // Must succeed before Add, EndLine or Finish is called. When the temporary file cannot be
    // opened the replacement is abandoned here, so a caller need only pass the error on.
    bool Begin(const std::string& target, std::string& error)
    {
        if (!m_save.Begin(target, &error))
            return false;
        if (!m_file.Open(m_save.GetTempPath(), plat::File::modeWrite | plat::File::shareExclusive, &error)) {
            m_save.Abandon();
            return false;
        }
        return true;
    }
    // The most points the overlay may hold; past them Add answers false.
    void SetMaxPoints(size_t maxPoints) { m_maxPoints = maxPoints; }
    // False means only that the overlay is full. A point out of range is dropped and still answers
    // true, so that one bad position does not end the import.
    bool Add(double latitude, double longitude)
    {
        const auto lat = static_cast<float>(latitude);
        const auto lon = static_cast<float>(longitude);
        // The range comes before the limit, so a dropped point never counts: with a full overlay,
        // a latitude of 95 still answers true.
        if (!InOverlayRange(lat, lon))
            return true;
        // Points already written and those of the line still being gathered count together. With a
        // limit of 3, 2 written and 1 pending, the next point is refused.
        if (size_t(m_points) + m_latitudes.size() >= m_maxPoints)
            return false;
        m_latitudes.push_back(lat);
        m_longitudes.push_back(lon);
        return true;
    }
    // Write failures come as exceptions, caught by Finish's caller.
    void EndLine()
    {
        // Counted before the write, which gets the vectors by non-const pointer. They have to be
        // empty again afterwards, or Add would count their points twice against the limit.
        m_points += static_cast<int>(m_latitudes.size());
        m_records += WriteOverlayRecords(&m_file, &m_latitudes, &m_longitudes, &m_header);
    }
    // Ends the import: an empty reason asks for the target to be replaced, any other text throws
    // the temporary file away and becomes the error. The counts are filled in either way, so a
    // failed result can hold figures above zero.
    TOverlayImportResult Finish(std::string reason)
    {
        TOverlayImportResult result;
        result.records = m_records;
        result.points = m_points;
        // Closed before Abandon or Commit, because the temporary file was opened for exclusive use
        // and has to be let go before it is removed or moved.
        m_file.Close();
        if (!reason.empty()) {
            m_save.Abandon();
            result.error = reason;
            return result;
        }
        // Without this check, a source with no usable point would replace an existing overlay with
        // one that has no records.
        if (m_records == 0) {
            m_save.Abandon();
            result.error = "The source holds no usable point";
            return result;
        }
        std::string error;
        if (!m_save.Commit(&error)) {
            result.error = error;
            return result;
        }
        result.ok = true;
        return result;
    }

private:
    // Declared before m_file, so that destruction, which runs in reverse order, ends the file
    // object before the replacement that owns its path.
    plat::FileReplacement m_save;
    plat::File m_file;
    TOverlayRecordHeader m_header; // sequence 1, type 1
    std::vector<float> m_latitudes;
    std::vector<float> m_longitudes;
    int m_records = 0;
    int m_points = 0;
    size_t m_maxPoints = SIZE_MAX;
};

// For failures before a COverlayTarget has begun; after that, Finish has to build the result so
// that the temporary file is dealt with.
TOverlayImportResult Failure(std::string reason)
{
    TOverlayImportResult result;
    result.error = std::move(reason);
    return result;
}

// Only the start of a line matters (the two numbers); the rest of a long line
// is read past, not kept.
constexpr size_t kMaxKeptLine = 1024;

// False once the overlay holds its most points.
bool TextLine(COverlayTarget& target, const std::string& line)
{
    // The prefix alone decides, in capitals and at the very start: "LINE,0" and "LINES" both end
    // the current line of points, " LINE" does not.
    if (line.compare(0, 4, "LINE") == 0) {
        target.EndLine();
        return true;
    }
    const char* end = line.data() + line.size();
    double longitude = 0, latitude = 0;
    // Longitude comes first in the text. "10.5 20.25 abc" gives longitude 10.5 and latitude 20.25;
    // "10,20" is skipped, as the comma stops the second number. A skipped line does not break the
    // line of points.
    const char* p = ParseNumber(line.data(), end, longitude);
    if (!p || !ParseNumber(p, end, latitude))
        return true;
    return target.Add(latitude, longitude);
}

std::string TooManyPoints(size_t maxPoints)
{
    return "The overlay would hold more than " + std::to_string(maxPoints) + " points, the most one overlay can hold";
}

// Parts the KML tuples, and is narrower than the blanks ParseNumber skips: a vertical tab or form
// feed does not end a tuple.
bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Right-aligns to 12 characters with 6 decimals: -77.0365 becomes "-77.036500", 10 characters,
// after 2 blanks. There is no check for a full buffer, so the value must be range-checked first;
// the longest, such as -360.500000, needs 11 characters.
void AppendFixed(std::string& out, double value)
{
    char digits[64];
    const auto r = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, 6);
    const size_t n = static_cast<size_t>(r.ptr - digits);
    if (n < 12)
        out.append(12 - n, ' ');
    out.append(digits, n);
}

} // namespace

TOverlayImportResult ImportTextOverlayFile(const std::string& source, const std::string& target)
{
    TOverlayImportControl control;
    return ImportTextOverlayFile(source, target, control);
}

// The line buffer lives outside the read loop, so a line that crosses two 64 KB reads is put
// together whole before TextLine sees it.
TOverlayImportResult ImportTextOverlayFile(const std::string& source, const std::string& target,
                                           TOverlayImportControl& control)
{
    plat::File in;
    std::string error;
    if (!in.Open(source, plat::File::modeRead | plat::File::shareDenyWrite, &error))
        return Failure(error);
    COverlayTarget out;
    out.SetMaxPoints(control.maxPoints);
    if (!out.Begin(target, error))
        return Failure(error);
    try {
        std::vector<char> buffer(64 * 1024);
        std::string line;
        size_t n;
        while ((n = in.Read(buffer.data(), buffer.size())) > 0) {
            for (size_t i = 0; i < n; ++i) {
                const char c = buffer[i];
                if (c == '\n') {
                    if (!TextLine(out, line))
                        return out.Finish(TooManyPoints(control.maxPoints));
                    // Carriage returns before a line feed are left out only when both are in the
                    // same read. One that ends a read stays in the line, where TextLine takes it
                    // for white space or ignored text.
                    line.clear();
                } else if (c == '\r' && i + 1 < n && buffer[i + 1] == '\n') {
                    continue;
                } else if (line.size() < kMaxKeptLine) {
                    line.push_back(c);
                }
            }
        }
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // A last line without a line feed never reached the loop's TextLine call, so it is handled
        // here.
        if (!line.empty() && !TextLine(out, line))
            return out.Finish(TooManyPoints(control.maxPoints));
        // Points are written only at the end of a line, so those after the last LINE would be lost
        // without this call.
        out.EndLine();
    } catch (const std::exception& e) {
        return out.Finish(e.what());
    }
    return out.Finish(std::string());
}

TOverlayImportResult ImportKMLOverlayFile(const std::string& source, const std::string& target,
                                          const std::string& temporaryFolder)
{
    TOverlayImportControl control;
    return ImportKMLOverlayFile(source, target, temporaryFolder, control);
}

TOverlayImportResult ImportKMLOverlayFile(const std::string& source, const std::string& target,
                                          const std::string& temporaryFolder, TOverlayImportControl& control)
{
    control.cancelled = false;
    CKMLFile kml;
    if (!temporaryFolder.empty())
        kml.SetTemporaryFolder(temporaryFolder);
    // The folder and the progress callback are set before Open, so that they are in place while it
    // runs.
    if (control.progress)
        kml.SetProgress(control.progress);
    if (!kml.Open(source)) {
        // A cancelled Open also answers false, so the flag is read first to tell the user's choice
        // from an unreadable file.
        control.cancelled = kml.IsCancelled();
        if (control.cancelled)
            return Failure("The import was cancelled");
        return Failure(kml.GetErrorText().empty() ? "The file cannot be read as KML" : kml.GetErrorText());
    }
    COverlayTarget out;
    out.SetMaxPoints(control.maxPoints);
    std::string error;
    if (!out.Begin(target, error))
        return Failure(error);
    bool refused = false;
    try {
        // Each coordinates element becomes a line of its own through the EndLine at the foot of
        // the loop, so separate shapes are not joined.
        while (!refused && kml.FindElement("coordinates")) {
            const std::string text = kml.ReadText();
            const char* p = text.data();
            const char* end = p + text.size();
            // Tuples are parted by any white space: line breaks count as much as blanks.
            while (p < end && !refused) {
                while (p < end && IsBlank(*p))
                    ++p;
                const char* tupleEnd = p;
                while (tupleEnd < end && !IsBlank(*tupleEnd))
                    ++tupleEnd;
                if (tupleEnd == p)
                    break;
                double longitude = 0, latitude = 0;
                const char* q = ParseNumber(p, tupleEnd, longitude);
                // Parsing is bounded by the tuple's end, so a number is never taken from the next
                // tuple. "-77.03,38.89,0" gives longitude and latitude and ignores the altitude;
                // "10, 20" falls into "10," and "20", and both are skipped.
                if (q && q < tupleEnd && *q == ',' && ParseNumber(q + 1, tupleEnd, latitude))
                    refused = !out.Add(latitude, longitude);
                p = tupleEnd;
            }
            out.EndLine();
        }
    } catch (const std::exception& e) {
        return out.Finish(e.what());
    }
    // Checked before success is reported, as a cancelled read would otherwise leave a partial
    // overlay in the target's place. A cancellation also takes precedence over the point limit.
    if (kml.IsCancelled()) {
        control.cancelled = true;
        return out.Finish("The import was cancelled");
    }
    if (refused)
        return out.Finish(TooManyPoints(control.maxPoints));
    TOverlayImportResult result = out.Finish(std::string());
    if (result.ok && kml.GetLeftOutDocuments() > 0)
        result.note = plat::Format("Only the first %zu documents of the archive were read: %zu further linked "
                                   "document%s left out.",
                                   CKMLFile::kMaxDocuments, kml.GetLeftOutDocuments(),
                                   kml.GetLeftOutDocuments() == 1 ? " was" : "s were");
    return result;
}

TOverlayImportResult ImportShapefileOverlayFile(const std::string& source, const std::string& target)
{
    TOverlayImportControl control;
    return ImportShapefileOverlayFile(source, target, control);
}

// Shapefile x is longitude and y latitude, so the add helper swaps them for Add. Each point
// record, each part of a polyline or polygon and each multipoint record ends as its own line.
TOverlayImportResult ImportShapefileOverlayFile(const std::string& source, const std::string& target,
                                                TOverlayImportControl& control)
{
    CShapefileReader reader;
    if (!reader.Open(source))
        return Failure("The file cannot be read as an ESRI shapefile with its index");
    COverlayTarget out;
    out.SetMaxPoints(control.maxPoints);
    std::string error;
    if (!out.Begin(target, error))
        return Failure(error);
    bool refused = false;
    // The format's no-data values lie below -1e38.
    const auto add = [&out, &refused](double x, double y) {
        // The test of refused keeps the first refusal: the loops over points run on after it, and
        // a later out-of-range point would make Add answer true and clear the flag.
        if (!refused && x > -1e39 && y > -1e39)
            refused = !out.Add(y, x);
    };
    try {
        TShapePolyHeader header;
        TShapeParts parts;
        TShapePoints points;
        while (!refused && reader.ReadNextRecord()) {
            switch (reader.GetShapeType()) {
            case kShapePoint: {
                double x = 0, y = 0;
                if (reader.GetPoint(&x, &y)) {
                    add(x, y);
                    out.EndLine();
                }
                break;
            }
            case kShapePolyLine:
            case kShapePolygon: {
                const bool ok = reader.GetShapeType() == kShapePolyLine
                                    ? reader.GetPolyLine(&header, &parts, &points)
                                    : reader.GetPolygon(&header, &parts, &points);
                // Leaves the switch, not the loop: a record that cannot be read is passed over and
                // the next one is tried.
                if (!ok)
                    break;
                for (int part = 0; part < parts.count; ++part) {
                    const int first = parts[part];
                    // A part runs up to the start of the next one, the last part to the end of the
                    // points. With starts 0 and 5 and 12 points, the parts are 0 to 4 and 5 to 11.
                    const int last = part + 1 < parts.count ? parts[part + 1] : points.count;
                    for (int i = first; i < last; ++i)
                        add(points.X(i), points.Y(i));
                    out.EndLine();
                }
                break;
            }
            case kShapeMultiPoint:
                if (reader.GetMultiPoint(&header, &points)) {
                    for (int i = 0; i < points.count; ++i)
                        add(points.X(i), points.Y(i));
                    out.EndLine();
                }
                break;
            // Other shape types add nothing; a file made up only of these fails in Finish for want
            // of a usable point.
            default:
                break;
            }
        }
    } catch (const std::exception& e) {
        return out.Finish(e.what());
    }
    return out.Finish(refused ? TooManyPoints(control.maxPoints) : std::string());
}

// Writes the layout TextLine reads, a LINE row before each record and then longitude and latitude,
// so an export can be imported again. The text goes through a temporary file, and an existing file
// is replaced only at the final Commit.
TOverlayImportResult ExportOverlayTextFile(const std::string& overlay, const std::string& textFile)
{
    TOverlayImportResult result;
    plat::File in;
    if (!in.Open(overlay, plat::File::modeRead | plat::File::shareDenyWrite, &result.error))
        return result;
    plat::FileReplacement save;
    if (!save.Begin(textFile, &result.error))
        return result;
    plat::File out;
    if (!out.Open(save.GetTempPath(), plat::File::modeWrite | plat::File::shareExclusive, &result.error)) {
        save.Abandon();
        return result;
    }
    try {
        COverlayFileReader reader(in);
        // A record of no points is still a line of its own.
        reader.SetKeepEmptyRecords(true);
        TOverlayRecordHeader header;
        std::vector<TOverlayPoint> points;
        std::string text;
        while (reader.ReadRecord(header, points)) {
            text = "LINE,0\r\n";
            for (const TOverlayPoint& point : points) {
                // The limits match InOverlayRange, and the negated form catches NaN as well.
                // Unlike an import, which drops such a point, the export gives up altogether.
                if (!(point.latitude >= -90.5f && point.latitude <= 90.5f && point.longitude >= -360.5f &&
                      point.longitude <= 360.5f)) {
                    out.Close();
                    save.Abandon();
                    result.error = "Record " + std::to_string(reader.GetRecordCount()) +
                                   " holds a point outside every valid position";
                    return result;
                }
                // Longitudes from 180 up are turned to their western form: 190 becomes -170 and
                // 180 becomes -180. Values below -180 are written as they stand.
                const double longitude = point.longitude >= 180.0f ? point.longitude - 360.0 : point.longitude;
                AppendFixed(text, longitude);
                text += "    ";
                AppendFixed(text, point.latitude);
                text += "\r\n";
            }
            out.Write(text.data(), text.size());
            ++result.records;
            result.points += static_cast<int>(points.size());
        }
        // A file cut short gives the records before the cut, and says so.
        if (reader.IsTruncated()) {
            // Only a note: the export still goes on to Commit and reports success with the records
            // read so far.
            result.note = reader.GetReport() + "Only the records before the damage were exported.";
        }
    } catch (const std::exception& e) {
        out.Close();
        save.Abandon();
        result.error = e.what();
        return result;
    }
    // Closed before Commit for the same reason as in Finish: the temporary file is held for
    // exclusive use.
    out.Close();
    if (!save.Commit(&result.error))
        return result;
    result.ok = true;
    return result;
}
