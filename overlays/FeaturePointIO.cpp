// Points of a feature from text, KML/KMZ and shapefiles, and to text.
#include "overlays/FeatureOverlay.h"
#include "overlays/KMLFile.h"
#include "overlays/ShapefileReader.h"
#include "platform/base/File.h"
#include "platform/base/FileReplacement.h"
#include "platform/base/Format.h"
#include "platform/base/Text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iterator>
#include <new>
#include <string>
#include <strings.h>
#include <vector>

namespace {

// Shared by the import loops, which keep the points read so far, and by AppendImported, which then
// appends none.
const char* const kNoMemory = "There is not enough memory for all of the file's points.";

// At least four decimals as the file has always shown them, more only when a
// value needs them to read back equal.
std::string FormatDegrees(double value)
{
    // 45.5 prints as "45.5000", reads back equal and is done. 45.123456 prints as "45.1235", which
    // reads back as another number, so it goes on to the form below.
    std::string text = plat::Format("%.4f", value);
    if (std::strtod(text.c_str(), nullptr) == value)
        return text;
    char buffer[64];
    // Without a precision, to_chars writes the fewest decimals that read back to the same double,
    // here "45.123456", and no exponent. A value such as 1e100 does not fit the buffer in that
    // form and falls through.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (result.ec == std::errc())
        return std::string(buffer, result.ptr);
    // 17 significant digits are enough for a finite double to read back equal, and the exponent
    // keeps a huge value short.
    return plat::Format("%.17g", value);
}

// Tells whether the whole text decodes as UTF-8; NextCodePoint moves i past what it decoded. Empty
// text and plain ASCII pass.
bool IsValidUtf8(const std::string& text)
{
    size_t i = 0;
    while (i < text.size()) {
        const size_t before = i;
        const char32_t cp = plat::NextCodePoint(text, i);
        // U+FFFD is the decoder's answer to damaged bytes, but the text may also hold that
        // character itself, as the three bytes EF BF BD. Only a result that took three bytes
        // starting with EF passes as the real one. A lone E9, the accented e of code page 1252,
        // fails the text.
        if (cp == 0xFFFD && !(i - before == 3 && static_cast<unsigned char>(text[before]) == 0xEF))
            return false;
    }
    return true;
}

bool IsTrimmed(char c)
{
    return c == ' ' || c == '"' || c == '\r' || c == '\n';
}

} // namespace

std::string CFeaturePoint::FormatCsvLine() const
{
    // Quotes inside the title are doubled so that ParseCsvLine can tell them from the closing one:
    // Pier "A" is written as "Pier ""A""".
    std::string title;
    for (char c : m_title) {
        title += c;
        if (c == '"')
            title += '"';
    }
    // The file counts longitude positive west and the member positive east, hence the minus. An
    // enabled point at 52.5 north and 13.4 east titled Mitte gives: 1, 52.5000, -13.4000, "Mitte".
    return plat::Format("%d, ", m_enabled ? 1 : 0) + FormatDegrees(m_latitude) + ", " +
           FormatDegrees(-m_longitude) + ", \"" + title + "\"\r\n";
}

bool CFeaturePoint::ParseCsvLine(const std::string& line)
{
    // A line without a single digit cannot hold coordinates. This is also how the heading that
    // ExportPointsToCsv writes is passed over on import.
    if (line.find_first_of("0123456789") == std::string::npos) {
        SetDefaults();
        return false;
    }
    // atoi and atof stop at the first character that does not belong to the number, so the fields
    // need not be cut out of the line. A field that starts with no number gives 0.
    const bool enabled = std::atoi(line.c_str()) != 0;
    const size_t first = line.find(',');
    if (first == std::string::npos) {
        SetDefaults();
        return false;
    }
    const double latitude = std::atof(line.c_str() + first + 1);
    const size_t second = line.find(',', first + 1);
    if (second == std::string::npos) {
        SetDefaults();
        return false;
    }
    // Turned back to positive east: -13.4 in the file becomes 13.4.
    const double longitude = -std::atof(line.c_str() + second + 1);
    const size_t third = line.find(',', second + 1);
    if (third != std::string::npos) {
        size_t start = third + 1;
        while (start < line.size() && line[start] == ' ')
            ++start;
        if (start < line.size() && line[start] == '"') {
            // A quoted label is taken whole, as the export writes it: commas
            // inside belong to it and doubled quotes stand for one.
            std::string title;
            size_t i = start + 1;
            bool closed = false;
            while (i < line.size()) {
                // Two quotes in a row give one, and the scan steps over both. A single quote ends
                // the label, and what follows it on the line is ignored.
                if (line[i] == '"') {
                    if (i + 1 < line.size() && line[i + 1] == '"') {
                        title += '"';
                        i += 2;
                        continue;
                    }
                    closed = true;
                    break;
                }
                title += line[i++];
            }
            if (closed) {
                m_title = title;
            } else {
                m_title = line.substr(start);
            }
            // Without a closing quote the rest of the line was taken, opening quote included, and
            // quotes, blanks and line ends are now trimmed at both ends. A closed label is left
            // alone, since blanks inside its quotes belong to it.
            if (!closed) {
                while (!m_title.empty() && IsTrimmed(m_title.back()))
                    m_title.pop_back();
                size_t lead = 0;
                while (lead < m_title.size() && IsTrimmed(m_title[lead]))
                    ++lead;
                m_title.erase(0, lead);
            }
        } else {
            // An unquoted label ends at the next comma or at the line's end, so it cannot contain
            // a comma itself; further fields are ignored.
            const size_t end = line.find(',', third + 1);
            m_title = line.substr(third + 1, end == std::string::npos ? std::string::npos : end - third - 1);
            while (!m_title.empty() && IsTrimmed(m_title.back()))
                m_title.pop_back();
            size_t lead = 0;
            while (lead < m_title.size() && IsTrimmed(m_title[lead]))
                ++lead;
            m_title.erase(0, lead);
        }
    }
    m_latitude = latitude;
    m_longitude = longitude;
    m_enabled = enabled;
    // Coordinates out of range do not refuse the line: a latitude of 95 gives a point that keeps
    // its numbers but is switched off, and the answer is still true.
    if (std::fabs(latitude) > 90.0 || std::fabs(longitude) > 360.0)
        m_enabled = false;
    return true;
}

int CFeatureOverlay::ImportPointsFromCsv(const std::string& path)
{
    // Default control: the limit is kMaxPointsAfterImport, nothing reports progress or cancels,
    // and the error text is dropped on return.
    TImportControl control;
    return ImportPointsFromCsv(path, control);
}

int CFeatureOverlay::ImportPointsFromCsv(const std::string& path, TImportControl& control)
{
    control.cancelled = false;
    control.error.clear();
    // Compared before subtracting because the sizes are unsigned: a list already past the limit
    // would otherwise wrap round to an enormous room.
    const size_t room = m_points.size() < control.maxPoints ? control.maxPoints - m_points.size() : 0;
    std::vector<CFeaturePoint> added;
    bool refused = false;
    try {
        plat::File file;
        if (!file.Open(path, plat::File::modeRead | plat::File::shareDenyWrite))
            return 0;
        file.SetReadAhead(1 << 16);
        const uint64_t length = file.GetLengthAtOpen();
        uint64_t read = 0;
        CFeaturePoint point;
        std::string pending;
        bool firstLine = true;
        char buffer[1 << 14];
        auto takeLine = [&](std::string line) {
            if (firstLine) {
                firstLine = false;
                // A UTF-8 byte order mark ahead of the first field would make atoi answer 0, and
                // the first point would come in switched off.
                if (line.size() > 2 && line.compare(0, 3, "\xEF\xBB\xBF") == 0)
                    line.erase(0, 3);
            }
            // Lines are split at the line feed alone, so the carriage return of a CR LF pair is
            // still here.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            // Files of this program's older versions, and of other programs,
            // hold code page 1252; UTF-8 is taken as it is.
            if (!IsValidUtf8(line))
                line = plat::Cp1252ToUtf8(line);
            // An exported point without position has latitude 400: its line parses, but
            // HasPosition keeps it out.
            if (point.ParseCsvLine(line) && point.HasPosition()) {
                // Set only when one more usable point turns up than there is room for; a file that
                // fills the room exactly counts as complete.
                if (added.size() >= room)
                    refused = true;
                else
                    added.push_back(point);
            }
        };
        // A 16 KB block is read in well under a millisecond: every 16 of them is a report.
        for (unsigned blocks = 1; !refused; ++blocks) {
            // A block may end in the middle of a line; pending carries the piece over into the
            // next one.
            const size_t got = file.Read(buffer, sizeof buffer);
            if (got == 0)
                break;
            read += got;
            for (size_t i = 0; i < got && !refused; ++i) {
                if (buffer[i] == '\n') {
                    takeLine(std::move(pending));
                    // A string that was moved from holds unspecified content, so it has to be
                    // cleared before the next line is gathered.
                    pending.clear();
                } else if (pending.size() < (1u << 20)) {
                    // A line past 1 MB is no points line; its head is enough to refuse it.
                    pending += buffer[i];
                }
            }
            // With full blocks this reports every 256 KB. A file that has grown since it was
            // opened could give a fraction above 1, hence the min, and an empty length must not be
            // divided by.
            if (blocks % 16 == 0 && control.progress &&
                !control.progress(length ? std::min(1.0, double(read) / double(length)) : 1.0)) {
                control.cancelled = true;
                break;
            }
        }
        // The last line may lack its line feed and is taken here. After a cancel, pending may stop
        // in mid-line, so it is dropped.
        if (!refused && !control.cancelled && !pending.empty())
            takeLine(std::move(pending));
    } catch (const std::bad_alloc&) {
        control.error = kNoMemory;
    } catch (const std::exception&) {
        // A read error ends the file there; what came before it is kept.
    }
    return AppendImported(std::move(added), refused, control);
}

bool CFeatureOverlay::ExportPointsToCsv(const std::string& path) const
{
    // The text goes into a temporary file, and only Commit puts it in the place of the old one.
    // Every earlier return leaves without Commit.
    plat::FileReplacement save;
    if (!save.Begin(path))
        return false;
    try {
        plat::File file;
        if (!file.Open(save.GetTempPath(),
                       plat::File::modeWrite | plat::File::modeCreate | plat::File::shareExclusive))
            return false;
        // UTF-8, so that every title comes back as it was written.
        std::string text = "\"Show\", \"Lat (\xC2\xB0N)\", \"Lon (\xC2\xB0W)\", \"Label\"\r\n";
        for (const CFeaturePoint& point : m_points) {
            text += point.FormatCsvLine();
            // Flushed at a little over 64 KB, so that memory does not grow with the number of
            // points and not every line costs a write.
            if (text.size() > (1u << 16)) {
                file.Write(text.data(), text.size());
                text.clear();
            }
        }
        file.Write(text.data(), text.size());
        // Closed before Commit, so that the file being put in place is complete and no longer held
        // open here.
        file.Close();
    } catch (const std::exception&) {
        return false;
    }
    return save.Commit();
}

int CFeatureOverlay::AppendImported(std::vector<CFeaturePoint>&& added, bool refused, TImportControl& control)
{
    // A refusal is not a failure: the points that fitted are still appended below, and the text
    // says that the rest is absent.
    if (refused)
        control.error = "A feature holds at most " + std::to_string(control.maxPoints) +
                        " points: the file's points past them were left out.";
    try {
        // All memory is claimed before the first point moves. If that fails, m_points is
        // unchanged; after it, the moves cannot run out of memory halfway.
        m_points.reserve(m_points.size() + added.size());
    } catch (const std::bad_alloc&) {
        control.error = kNoMemory;
        return 0;
    }
    std::move(added.begin(), added.end(), std::back_inserter(m_points));
    // Points that were moved from still count in added, so its size is the number appended.
    return int(added.size());
}

int CFeatureOverlay::ImportPointsFromKml(const std::string& path, const std::string& temporaryFolder)
{
    TImportControl control;
    return ImportPointsFromKml(path, temporaryFolder, control);
}

int CFeatureOverlay::ImportPointsFromKml(const std::string& path, const std::string& temporaryFolder,
                                         TImportControl& control)
{
    control.cancelled = false;
    control.error.clear();
    CKMLFile kml;
    kml.SetTemporaryFolder(temporaryFolder);
    // The reader reports by bytes as well: a document of few Placemarks, or an
    // archive's many documents, must show progress and take a Cancel too.
    if (control.progress)
        kml.SetProgress(control.progress);
    if (!kml.Open(path)) {
        // Open can end early through a cancel or through an error, and only an error gets a text.
        control.cancelled = kml.IsCancelled();
        if (!control.cancelled)
            control.error = kml.GetErrorText();
        return 0;
    }
    // The file's points are gathered apart and appended once the reading ends: at the file's end,
    // at the feature's most points, at a cancel or an error; what was read before stays.
    const size_t room = m_points.size() < control.maxPoints ? control.maxPoints - m_points.size() : 0;
    std::vector<CFeaturePoint> added;
    CFeaturePoint point;
    point.m_enabled = true;
    std::string pendingTitle;
    // Reporting costs a look at the file's position: every thousand Placemarks is enough.
    constexpr unsigned kReportEvery = 1024;
    unsigned steps = 0;
    auto stopped = [&] {
        if (++steps % kReportEvery != 0 || !control.progress)
            return false;
        // First reached at the 1024th Placemark; a false answer from the callback becomes the
        // cancel that ends the outer loop.
        control.cancelled = !control.progress(kml.GetFractionRead());
        return control.cancelled;
    };
    bool refused = false;
    try {
        while (!refused && !control.cancelled && kml.FindElement("Placemark")) {
            if (stopped())
                break;
            for (std::string name = kml.GetNextElementName("Placemark"); !refused && !name.empty();
                 name = kml.GetNextElementName("Placemark")) {
                if (strcasecmp(name.c_str(), "name") == 0) {
                    pendingTitle = kml.ReadText();
                } else if (strcasecmp(name.c_str(), "Point") == 0 ||
                           strcasecmp(name.c_str(), "LineString") == 0) {
                    if (!kml.FindElement("coordinates", name))
                        continue;
                    const std::string text = kml.ReadText();
                    size_t start = 0;
                    while (start <= text.size()) {
                        size_t end = text.find(' ', start);
                        if (end == std::string::npos)
                            end = text.size();
                        double longitude = 0.0, latitude = 0.0;
                        const std::string piece = text.substr(start, end - start);
                        // KML puts the longitude first and counts it positive east, so no sign
                        // changes. From "7.1,50.7,60" the first two numbers are taken and the
                        // height is left. The empty piece between two blanks yields no numbers and
                        // is skipped. The 390 limits are those of HasPosition.
                        if (std::sscanf(piece.c_str(), "%lf,%lf", &longitude, &latitude) == 2 &&
                            latitude < 390.0 && longitude < 390.0) {
                            if (added.size() >= room) {
                                refused = true;
                                break;
                            }
                            point.m_latitude = latitude;
                            point.m_longitude = longitude;
                            point.m_title = pendingTitle;
                            added.push_back(point);
                            // The first point added takes the name and the rest of a line stays
                            // untitled: "7.1,50.7 7.2,50.8" under the name Path gives one point
                            // titled Path and one without a title.
                            pendingTitle.clear();
                        }
                        // After the last piece, end is the text's size, so start passes it and the
                        // loop stops.
                        start = end + 1;
                    }
                }
            }
        }
    } catch (const std::bad_alloc&) {
        control.error = kNoMemory;
    }
    // The reader has the same callback and may have taken the cancel itself in the middle of a
    // document; without this the caller would take a shortened import for a complete one.
    control.cancelled = control.cancelled || kml.IsCancelled();
    return AppendImported(std::move(added), refused, control);
}

int CFeatureOverlay::ImportPointsFromShapefile(const std::string& path)
{
    TImportControl control;
    return ImportPointsFromShapefile(path, control);
}

int CFeatureOverlay::ImportPointsFromShapefile(const std::string& path, TImportControl& control)
{
    control.cancelled = false;
    control.error.clear();
    CShapefileReader reader;
    if (!reader.Open(path))
        return 0;
    const size_t room = m_points.size() < control.maxPoints ? control.maxPoints - m_points.size() : 0;
    std::vector<CFeaturePoint> added;
    bool refused = false;
    CFeaturePoint point;
    point.m_enabled = true;
    auto add = [&](double x, double y) {
        // Written as a negation so that a NaN, which fails every comparison, is turned away too.
        if (refused || !(x > -1e39 && y > -1e39 && y < 390.0 && x < 390.0))
            return;
        // After a refusal further calls return at once, so the vertex loops below need no test of
        // their own and only the walk over the records stops.
        if (added.size() >= room) {
            refused = true;
            return;
        }
        // A shape's x is taken as the longitude and its y as the latitude, both in degrees as they
        // stand.
        point.m_latitude = y;
        point.m_longitude = x;
        added.push_back(point);
    };
    try {
        // A first walk counts the vertices (the records are read in a few
        // milliseconds), so that the list is allocated once, not regrown.
        size_t total = 0;
        for (bool more = reader.ReadFirstRecord(); more; more = reader.ReadNextRecord()) {
            TShapePolyHeader header;
            double x, y;
            // Null in place of the parts and points asks for the header alone, whose point count
            // is all this walk needs.
            if (reader.GetPoint(&x, &y))
                ++total;
            else if (reader.GetPolyLine(&header, nullptr, nullptr) ||
                     reader.GetPolygon(&header, nullptr, nullptr) || reader.GetMultiPoint(&header, nullptr))
                total += size_t(header.numPoints);
        }
        // The cap keeps a file with far more vertices than there is room for from claiming memory
        // for points that add would refuse.
        added.reserve(std::min(total, room + 1));
        bool more = reader.ReadFirstRecord();
        for (; more && !refused; more = reader.ReadNextRecord()) {
            TShapePolyHeader header;
            TShapeParts parts;
            TShapePoints points;
            switch (reader.GetShapeType()) {
            case kShapePoint: {
                double x, y;
                if (reader.GetPoint(&x, &y))
                    add(x, y);
                break;
            }
            case kShapePolyLine:
            case kShapePolygon: {
                const bool ok = reader.GetShapeType() == kShapePolyLine
                                    ? reader.GetPolyLine(&header, &parts, &points)
                                    : reader.GetPolygon(&header, &parts, &points);
                if (!ok)
                    break;
                // Each part holds the index of its first point and ends where the next part
                // begins, the last one at the end of the points. With 12 points and parts at 0 and
                // 5, points 0 to 4 and then 5 to 11 are added. They run on into one list that does
                // not keep the border between them.
                for (int part = 0; part < parts.count; ++part) {
                    const int last = part + 1 < parts.count ? parts[part + 1] : points.count;
                    for (int i = parts[part]; i < last; ++i)
                        add(points.X(i), points.Y(i));
                }
                break;
            }
            case kShapeMultiPoint:
                if (reader.GetMultiPoint(&header, &points))
                    for (int i = 0; i < points.count; ++i)
                        add(points.X(i), points.Y(i));
                break;
            // Records of other shape types bring no points and do not stop the import.
            default:
                break;
            }
        }
    } catch (const std::bad_alloc&) {
        control.error = kNoMemory;
    }
    return AppendImported(std::move(added), refused, control);
}
