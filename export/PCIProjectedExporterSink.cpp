/*
 * Turns the planes of a projected map into a PCIDSK file in 512-byte blocks. Write lays the file
 * out front to back without seeking: file header, two blocks of header per channel, pointer table,
 * image data plane after plane, georeferencing segment. The headers name blocks that come later,
 * so the sizes are worked out before the first byte is written. Count planes come before value
 * planes in the channel headers, the data and the GDAL side file, and that shared order is what
 * ties a name to its rows. The static helpers turn codes and numbers into the fixed-width texts
 * the georeferencing segment holds.
 */
#include "export/PCIProjectedExporterSink.h"

#include "core/DateTimeTexts.h"
#include "core/TextFunctions.h"
#include "export/ProjectedExporterSettings.h"
#include "navigation/CartographicNavigation.h"
#include "platform/base/FileReplacement.h"
#include "platform/base/Format.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <vector>

namespace {

// Sizes in 512-byte blocks. The sums in Write carry them as plain numbers (66 = 1 + 64 + 1 and 73
// = 1 + 64 + 8), and the segment buffer of 4096 bytes is the 8 blocks, so a change here must be
// made there too.
constexpr int kPointerBlocks = 64;
constexpr int kGeorefBlocks = 8;
// The earth model of the normal sphere and its radius.
constexpr int kNormalSphereCode = 19;
// Compared for exact equality with the radius the navigation reports, so it must stay the very
// same number.
constexpr double kNormalSphereRadius = 6370997.0;

// Fixed-width text fields in a blank-filled buffer; texts too long are cut.
void PutLeft(char* buffer, size_t at, size_t size, const std::string& text)
{
    // Nothing is padded here: a short text relies on the blanks already in the buffer, and the
    // caller must keep at + size inside it.
    std::memcpy(buffer + at, text.data(), std::min(size, text.size()));
}

// A text too long loses its front, not its end: a number with too many digits would keep its low
// digits and read as a smaller one. Write therefore checks width and height before filling their
// 8-byte fields.
void PutRight(char* buffer, size_t at, size_t size, const std::string& text)
{
    if (text.size() >= size)
        std::memcpy(buffer + at, text.data() + (text.size() - size), size);
    else
        std::memcpy(buffer + at + size - text.size(), text.data(), text.size());
}

const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::tm LocalNow()
{
    const std::time_t now = std::time(nullptr);
    // Zeroed first, so the fields are defined even if the conversion fails.
    std::tm tm{};
    localtime_r(&now, &tm);
    return tm;
}

// "HH:MM DDMonYYYY " in the file header.
std::string FileTime(const std::tm& tm)
{
    // Comes to exactly 16 characters, trailing blank included, which is the size of the header
    // field.
    return plat::Format("%02d:%02d %02d%s%04d ", tm.tm_hour, tm.tm_min, tm.tm_mday, kMonths[tm.tm_mon % 12],
                        tm.tm_year + 1900);
}

// "HH:MM DD-Mon-YY " in segment and channel headers, the last separator given.
std::string SegmentTime(const std::tm& tm, char beforeYear)
{
    // Also 16 characters; the year is cut to two digits, so 2005 gives "05".
    return plat::Format("%02d:%02d %02d-%s%c%02d ", tm.tm_hour, tm.tm_min, tm.tm_mday,
                        kMonths[tm.tm_mon % 12], beforeYear, (tm.tm_year + 1900) % 100);
}

// Brings a longitude in degrees into the range above -180 up to and including 180: 190 becomes
// -170, and -180 becomes 180.
double NormalisedLongitude(double lon)
{
    // fmod keeps the sign and leaves less than a full turn, so a single shift by 360 is enough
    // afterwards.
    lon = std::fmod(lon, 360.0);
    if (lon > 180.0)
        lon -= 360.0;
    else if (lon <= -180.0)
        lon += 360.0;
    // Turns a negative zero, as fmod gives for -360, into a plain one.
    return lon == 0.0 ? 0.0 : lon;
}

// Reverses the bytes of each sample in place, 0x1234 becoming 0x3412, because the file holds the
// high byte first.
void SwapRow16(uint16_t* row, int n)
{
    for (int i = 0; i < n; ++i)
        row[i] = uint16_t((row[i] >> 8) | (row[i] << 8));
}

} // namespace

CPCIProjectedExporterSink::CPCIProjectedExporterSink(const std::string& tempFolder)
    : CProjectedExporterSink("PCI Geomatica", ".pix", 22, tempFolder)
{
}

CPCIProjectedExporterSink::~CPCIProjectedExporterSink() = default;

// The codes accepted here must have a text in GetProjectionShortName, or the segment's projection
// field would stay blank. The reverse does not hold: 3 and 12 have a short name and are refused.
bool CPCIProjectedExporterSink::IsProjectionSupported(int code) const
{
    for (int c : {4, 5, 6, 7, 10, 11, 13, 14, 16, 17, 18, 19, 21})
        if (c == code)
            return true;
    return false;
}

// Depends on the spheroid alone. 21 is the one code from 0 to 30 for which GetEarthModelCode has
// no text.
bool CPCIProjectedExporterSink::IsEarthModelSupported(int, int spheroidCode) const
{
    return spheroidCode != 21;
}

std::string CPCIProjectedExporterSink::GetProjectionShortName(int code)
{
    switch (code) {
    case 3:
        return "ACEA";
    case 4:
        return "LCC";
    case 5:
        return "MER";
    case 6:
        return "PS";
    case 7:
        return "PC";
    case 10:
        return "SG";
    case 11:
        return "LAEA";
    case 12:
        return "AE";
    case 13:
        return "GNO";
    case 14:
        return "OG";
    case 16:
        return "SIN";
    case 17:
        return "ER";
    case 18:
        return "MC";
    case 19:
        return "VDG";
    case 21:
        return "ROB";
    default:
        return {};
    }
}

// Codes 0 to 19 are written as they are with leading zeros, 7 as "007"; the later ones go through
// the table. The texts cannot be mapped back, since 24 gives the same "010" as code 10 and 26 the
// same "004" as code 4.
std::string CPCIProjectedExporterSink::GetEarthModelCode(int code)
{
    if (code >= 0 && code <= 19)
        return plat::Format("%03d", code);
    switch (code) {
    case 20:
        return "900";
    case 22:
        return "901";
    case 23:
        return "902";
    case 24:
        return "010";
    case 25:
        return "201";
    case 26:
        return "004";
    case 27:
        return "904";
    case 28:
        return "200";
    case 29:
        return "907";
    case 30:
        return "906";
    default:
        return {};
    }
}

// Gives the 26 characters of a number field: sign or blank, one digit, point, 18 decimals, D,
// exponent sign and three exponent digits. 1500 becomes " 1.500000000000000000D+003". The columns
// follow one another every 26 bytes, so another length would cut the number or leave a gap.
std::string CPCIProjectedExporterSink::FormatNumber(double value)
{
    // Zero, negative zero and anything not finite are written as a plain
    // positive zero: "-0" would take a 27th character and a NaN is no number
    // any reader of the segment accepts.
    if (!std::isfinite(value) || value == 0.0)
        return " 0.000000000000000000D+000";
    char text[64];
    std::snprintf(text, sizeof text, "%.18e", std::fabs(value));
    char* e = std::strchr(text, 'e');
    if (!e)
        return " 0.000000000000000000D+000";
    // Read before the text is cut at the 'e' on the next line, which leaves only the mantissa in
    // the buffer.
    const int exponent = std::atoi(e + 1);
    *e = '\0';
    return plat::Format("%c%sD%c%03d", value < 0 ? '-' : ' ', text, exponent < 0 ? '-' : '+',
                        std::abs(exponent));
}

// The decimals after the second are overwritten, not rounded: 1099 gives " 1.090000000E+03". The
// exact pixel size stands in the affine transform of the georeferencing segment.
std::string CPCIProjectedExporterSink::FormatPixelSize(double metres)
{
    char text[64];
    std::snprintf(text, sizeof text, " %.9E", std::fabs(metres));
    std::string s = text;
    // " d.dddddddddE+xx": keep two decimals, blank the rest with zeros.
    if (s.size() == 16 && s[12] == 'E')
        for (int i = 5; i < 12; ++i)
            s[size_t(i)] = '0';
    return s.substr(0, 16);
}

bool CPCIProjectedExporterSink::Write(CProjectedExporterSettings* settings, CCartographicNavigation* target,
                                      IProjectedExportProgress* progress)
{
    if (!BeginFileWrite(settings, target, progress, true))
        return false;
    const std::string path = settings->m_fileName;
    const int width = target->m_width, height = target->m_height;
    const int n = GetPlaneCount();
    std::vector<const CProjectedExporterPlane*> channels;
    int nc = 0, nv = 0;
    for (int pass = 0; pass < 2; ++pass)
        for (const auto& p : m_planes) {
            // The first pass takes the count planes and the second all others, so a plane of a
            // third kind reaches the check below in the second pass and ends the export before any
            // file is created.
            const bool counts = p->kind == kPlaneCounts;
            if (counts != (pass == 0))
                continue;
            if (p->kind != kPlaneCounts && p->kind != kPlaneValues) {
                m_error =
                    plat::Format("The plane \"%s\" is of a kind this format cannot hold", p->name.c_str());
                return false;
            }
            channels.push_back(p.get());
            (counts ? nc : nv)++;
        }
    // Sizes in 64 bits: a 32 000 x 32 000 map with several planes passes 4 GB,
    // which the format holds, but no intermediate product may wrap.
    const uint64_t pixels = uint64_t(width) * uint64_t(height);
    // Two bytes per count sample and four per value sample.
    const uint64_t dataBytes = pixels * (2 * uint64_t(nc) + 4 * uint64_t(nv));
    // Rounded up to whole blocks: one count plane of 100 x 100 pixels has 20000 bytes and takes 40
    // blocks, or 20480 bytes.
    const uint64_t dataBlocks = (dataBytes + 511) / 512;
    // Blocks are numbered from 1. After the file header, 2n channel header blocks and 64 pointer
    // blocks, the data of three planes starts at block 72.
    const uint64_t firstData = 2 * uint64_t(n) + 66;
    // One file header block, 2n channel header blocks, 64 pointer blocks, the data and 8 segment
    // blocks. It must equal what is really written below.
    const uint64_t totalBlocks = 73 + 2 * uint64_t(n) + dataBlocks;
    // The header has eight digits for each of these, and PutRight would drop the leading digits of
    // a larger number.
    if (width > 99999999 || height > 99999999) {
        m_error = plat::Format("A map of %d x %d pixels is too large for a PCIDSK file", width, height);
        return false;
    }

    double axisA = 0, axisB = 0, radius = 0, e2 = 0;
    bool sphere = false;
    double cornerX = 0, cornerY = 0;
    // The corner from the centre of the map: the corner itself may lie off the earth (a whole
    // disc in the orthographic projection), where it has no latitude and longitude.
    if (!target->GetEllipsoidAxes(&axisA, &axisB, &radius, &sphere, &e2) ||
        !target->GetMapExtent(&cornerX, &cornerY, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               true)) {
        m_error = "The centre of the map has no map coordinates";
        return false;
    }
    // The navigation's lengths are in kilometres and the file's in metres. The sign is dropped
    // here; the transform at the end sets the direction of the rows itself.
    const double pixelMetres = std::fabs(target->m_pixelSize * 1000.0);
    // The navigation gives the centre of pixel (0, 0); the segment's affine
    // transform starts at its outer corner, or every reader places the map
    // half a pixel off.
    cornerX -= pixelMetres / 2;
    // Northing grows upwards, so the outer corner lies above the pixel's centre: with 1000 m
    // pixels a centre at (-500000, 300000) gives the corner (-500500, 300500).
    cornerY += pixelMetres / 2;

    // Allocated before the output is begun, so that running out of memory here leaves nothing to
    // undo.
    std::vector<uint16_t> countRow;
    std::vector<float> valueRow;
    try {
        countRow.resize(size_t(width));
        valueRow.resize(size_t(width));
    } catch (const std::bad_alloc&) {
        m_error = "Not enough memory for a row of the output";
        return false;
    }

    plat::FileReplacement save;
    std::string reason;
    if (!save.Begin(path, &reason, true)) {
        m_error = plat::Format("The file \"%s\" could not be created - %s", path.c_str(), reason.c_str());
        return false;
    }
    // The bytes go to the temporary path, not to the destination. Once this file is open, failures
    // set ok to false instead of returning, so that the code still reaches fclose and
    // FinishOutputFile.
    std::FILE* file = std::fopen(save.GetTempPath().c_str(), "wb");
    if (!file) {
        m_error = plat::Format("The file \"%s\" could not be created", path.c_str());
        return false;
    }
    bool ok = true;
    // After the first short write further calls do nothing, so the headers can be written without
    // a check after each one. It sets no error text; that is filled in after the file is closed.
    auto put = [&](const void* data, size_t size) {
        if (ok && size && std::fwrite(data, 1, size, file) != size)
            ok = false;
    };
    const std::tm now = LocalNow();
    const auto num = [](uint64_t v) { return plat::Format("%llu", static_cast<unsigned long long>(v)); };

    // File header.
    char header[512];
    std::memset(header, ' ', sizeof header);
    PutLeft(header, 0, 8, "PCIDSK");
    // The version of the running program; without one the field stays blank.
    TFileVersion version;
    if (GetFileVersion("/proc/self/exe", &version))
        PutLeft(header, 8, 8, FormatVersion(&version));
    PutRight(header, 16, 16, num(totalBlocks));
    PutLeft(header, 48, 64, "Brellin " + m_imageTitle + " image exported to PCIDSK format.");
    PutLeft(header, 112, 32, "Brellin");
    PutLeft(header, 144, 64, m_sourceFileName);
    const std::string date = FormatDate(CTime(m_acquisitionTime), CTimeSpan(m_timeOffset), true, false);
    const std::string time = FormatTimeOfDay(CTime(m_acquisitionTime), CTimeSpan(m_timeOffset), false, true);
    PutLeft(header, 208, 64, date + " at " + time + "\r\n");
    PutLeft(header, 272, 16, FileTime(now));
    PutLeft(header, 288, 16, FileTime(now));
    PutRight(header, 304, 16, num(firstData));
    PutRight(header, 320, 16, num(dataBlocks));
    PutRight(header, 336, 16, "2");
    PutRight(header, 352, 8, num(2 * uint64_t(n)));
    PutLeft(header, 360, 8, "BAND");
    PutRight(header, 376, 8, num(uint64_t(n)));
    PutRight(header, 384, 8, num(uint64_t(width)));
    PutRight(header, 392, 8, num(uint64_t(height)));
    PutLeft(header, 400, 8, "METRE");
    PutLeft(header, 408, 16, FormatPixelSize(pixelMetres));
    PutLeft(header, 424, 16, FormatPixelSize(pixelMetres));
    // The pointer table follows the file header and the 2n channel header blocks, at block 8 for
    // three planes.
    PutRight(header, 440, 16, num(2 * uint64_t(n) + 2));
    PutRight(header, 456, 8, num(kPointerBlocks));
    PutRight(header, 464, 4, "0");
    PutRight(header, 468, 4, "0");
    PutRight(header, 472, 4, num(uint64_t(nc)));
    PutRight(header, 476, 4, num(uint64_t(nv)));
    put(header, sizeof header);

    // Channel headers.
    for (const CProjectedExporterPlane* plane : channels) {
        char channel[1024];
        std::memset(channel, ' ', sizeof channel);
        // Cut by CutUtf8 first, since PutLeft cuts at a byte and could split a multi-byte
        // character.
        PutLeft(channel, 0, 64, CutUtf8(plane->GetLabel(), 64));
        PutLeft(channel, 128, 16, SegmentTime(now, '-'));
        PutLeft(channel, 144, 16, SegmentTime(now, '-'));
        // Readers accept only the type names they know; counts are 16-bit unsigned.
        PutLeft(channel, 160, 8, plane->kind == kPlaneCounts ? "16U" : "32R");
        PutLeft(channel, 200, 2, " 1");
        PutLeft(channel, 384, 80, CutUtf8("Brellin " + plane->name, 80));
        put(channel, sizeof channel);
    }

    // Segment pointer table: the georeferencing segment, then empty entries.
    {
        // An entry takes 32 bytes (1 + 3 + 8 + 11 + 9), and one is filled in; the blanks of the
        // rest mark them as unused.
        std::vector<char> table(size_t(kPointerBlocks) * 512, ' ');
        char* p = table.data();
        p[0] = 'A';
        PutRight(p, 1, 3, "150");
        PutLeft(p, 4, 8, "GEOREF");
        // The segment starts at the block right after the image data, so the padding written after
        // the last plane must bring the data to exactly dataBlocks blocks.
        PutRight(p, 12, 11, num(firstData + dataBlocks));
        PutRight(p, 23, 9, num(kGeorefBlocks));
        put(table.data(), table.size());
    }

    // Image data.
    const double total = double(n) * height;
    // Counted over all planes, so progress runs once from 0 to 1: with three planes it stands at a
    // third when the first is done.
    int64_t rowsDone = 0;
    bool cancelled = false;
    for (const CProjectedExporterPlane* plane : channels) {
        if (!ok || cancelled)
            break;
        const bool counts = plane->kind == kPlaneCounts;
        if (counts ? !OpenCountPlane(*plane) : !OpenValuePlane(*plane)) {
            m_error = plat::Format("The plane file \"%s\" of \"%s\" could not be opened", plane->path.c_str(),
                                   plane->name.c_str());
            ok = false;
            break;
        }
        for (int r = 0; ok && r < height; ++r) {
            bool read = false;
            if (counts) {
                const uint16_t* in = m_countReader.GetRow(r, true);
                // The width is checked as well, because the copy takes width samples and would run
                // past the end of a narrower row.
                read = in && m_countReader.GetWidth() == width;
                if (read) {
                    // Copied before swapping, as the row belongs to the reader and must not be
                    // changed.
                    std::memcpy(countRow.data(), in, size_t(width) * 2);
                    SwapRow16(countRow.data(), width);
                }
            } else {
                const double* in = m_valueReader.GetRow(r, true);
                read = in && m_valueReader.GetWidth() == width;
                for (int c = 0; read && c < width; ++c) {
                    const float f = ExportSample(in[c]);
                    uint32_t u;
                    std::memcpy(&u, &f, 4);
                    // Reverses the four bytes: 1.0 has the pattern 0x3F800000 and becomes
                    // 0x0000803F. The result is copied into the buffer as raw bytes, because it is
                    // no longer a meaningful float and must not be handled as one.
                    u = (u >> 24) | ((u >> 8) & 0xFF00u) | ((u << 8) & 0xFF0000u) | (u << 24);
                    std::memcpy(&valueRow[size_t(c)], &u, 4);
                }
            }
            if (!read) {
                m_error =
                    plat::Format("Row %d of the plane file \"%s\" could not be read", r, plane->path.c_str());
                ok = false;
                break;
            }
            if (counts)
                put(countRow.data(), size_t(width) * 2);
            else
                put(valueRow.data(), size_t(width) * 4);
            ++rowsDone;
            if (progress) {
                progress->OnProgress(double(rowsDone) / total);
                if (progress->IsCancelled()) {
                    cancelled = true;
                    break;
                }
            }
        }
        // A reader that cannot be closed leaves the plane's rows in doubt.
        const bool closed = counts ? m_countReader.Close(false) : m_valueReader.Close(false);
        CloseGrids();
        // An earlier error keeps its own text.
        if (!closed && ok) {
            m_error = plat::Format("The plane file \"%s\" could not be closed", plane->path.c_str());
            ok = false;
        }
    }
    // Needed for the plane that could not be opened, which leaves the loop before the closing
    // calls inside it.
    CloseGrids();
    if (ok && !cancelled) {
        static const char zeros[512] = {};
        // Fills the last data block, 0 to 511 bytes in all; without it the segment would not start
        // where the pointer table says.
        put(zeros, size_t(dataBlocks * 512 - dataBytes));
    }

    if (ok && !cancelled) {
        // Georeferencing segment header.
        char segment[4096];
        std::memset(segment, ' ', sizeof segment);
        PutLeft(segment, 128, 16, SegmentTime(now, ' '));
        PutLeft(segment, 144, 16, SegmentTime(now, ' '));
        // Segment data.
        char* d = segment + 1024;
        const int code = target->m_projectionCode;
        PutLeft(d, 0, 16, "PROJECTION");
        PutLeft(d, 16, 16, "PIXEL");
        PutLeft(d, 32, 12, GetProjectionShortName(code));
        // The spherical projections work on the sphere of radius 6370997 m whatever
        // the map's ellipsoid; naming that ellipsoid would make readers use the
        // ellipsoidal formulas and put the map kilometres off.
        const int spheroid = sphere && radius == kNormalSphereRadius ? kNormalSphereCode : target->m_spheroidCode;
        d[44] = 'E';
        PutLeft(d, 45, 3, GetEarthModelCode(spheroid));
        PutLeft(d, 48, 8, "       3");
        PutLeft(d, 56, 8, "       3");
        PutLeft(d, 64, 16, "METRE");
        // Used twice below, in degrees among the projection parameters and in packed form in the
        // second set.
        const double lon = NormalisedLongitude(target->m_centralMeridian);
        const double falseEasting = target->m_falseEasting * 1000.0;
        const double falseNorthing = target->m_falseNorthing * 1000.0;
        double parameters[17] = {};
        // Positive east, as the false origin and the corners are in the
        // coordinates the navigation itself computes: readers then place every
        // corner where the map option does.
        parameters[2] = lon;
        parameters[3] = target->m_originLatitude;
        parameters[4] = target->m_firstParallel;
        parameters[5] = target->m_secondParallel;
        parameters[6] = falseEasting;
        parameters[7] = falseNorthing;
        for (int k = 0; k < 17; ++k)
            PutLeft(d, 80 + 26 * size_t(k), 26, FormatNumber(parameters[k]));
        // The same projection a second time, with the angles as packed degrees, minutes and
        // seconds instead of plain degrees. Lengths are in metres in both sets.
        double gctp[19] = {};
        gctp[0] = code;
        gctp[1] = code + 10000;
        gctp[2] = sphere ? radius : axisA;
        // A zero second axis goes with a sphere, whose radius then stands in the first.
        gctp[3] = sphere ? 0.0 : axisB;
        gctp[4] = CCartographicNavigation::DegreesToPackedDMS(target->m_firstParallel);
        gctp[5] = CCartographicNavigation::DegreesToPackedDMS(target->m_secondParallel);
        gctp[6] = CCartographicNavigation::DegreesToPackedDMS(lon);
        gctp[7] = CCartographicNavigation::DegreesToPackedDMS(target->m_originLatitude);
        gctp[8] = falseEasting;
        gctp[9] = falseNorthing;
        gctp[17] = 2;
        gctp[18] = target->m_spheroidCode;
        for (int j = 0; j < 19; ++j)
            PutLeft(d, 1458 + 26 * size_t(j), 26, FormatNumber(gctp[j]));
        // The affine transform: x = xs[0] + column * xs[1] + row * xs[2], and y likewise from ys.
        // The row step of y is negative because row 0 is the northern edge; the zeros mean the
        // grid is not rotated.
        const double xs[3] = {cornerX, pixelMetres, 0.0};
        const double ys[3] = {cornerY, 0.0, -pixelMetres};
        for (int i = 0; i < 3; ++i) {
            PutLeft(d, 1980 + 26 * size_t(i), 26, FormatNumber(xs[i]));
            PutLeft(d, 2526 + 26 * size_t(i), 26, FormatNumber(ys[i]));
        }
        put(segment, sizeof segment);
    }
    // Checked because buffered bytes may reach the disk only here, so a full disk can show up this
    // late.
    if (std::fclose(file) != 0)
        ok = false;
    // A failed write or close has left no text so far; a more exact message set earlier is kept.
    if (!ok && m_error.empty())
        m_error = WriteFailureText(path);
    // GDAL takes the no-data values only from its side file, which also gives
    // the band names whole where the channel header's 64 bytes cut them.
    plat::FileReplacement side;
    // Takes the channels in file order, so that its bands match those of the image. A side file
    // that cannot be prepared fails the whole export.
    if (ok && !cancelled && !PrepareGDALSideFile(side, path, channels, double(kNoCount), kExportNoDataValue))
        ok = false;
    return FinishOutputFile(save, path, ok, cancelled, progress, &side);
}
