/*
 * Writes one number or label for each pixel of a rectangular image area to delimited text, raw
 * binary numbers or a GeoTIFF. CDataExporter::Export checks its arguments, fills the members that
 * the other methods rely on (view, document, navigation, settings, area, path) and then hands over
 * to WriteData of the derived exporter. Both forms of WriteData pull the rows through ForEachRow,
 * which gets each pixel from SampleValue as a double with an availability flag and passes whole
 * rows to a callback that encodes them. The output goes to a temporary path, and is committed to
 * the real one only after it has been written and closed without error. A method that fails
 * returns false and leaves the reason in m_error.
 */
#include "export/DataExporter.h"

#include "calibration/CalibrationArray.h"
#include "calibration/SunNormalisation.h"
#include "documents/ImageDoc.h"
#include "documents/TiledImage.h"
#include "export/DataExportSettings.h"
#include "export/GeoTIFFProjectedExporterSink.h"
#include "export/ProjectedExporter.h"
#include "navigation/CartographicNavigation.h"
#include "navigation/Navigation.h"
#include "platform/base/FileReplacement.h"
#include "platform/base/Format.h"
#include "platform/base/GeoTiffLibrary.h"
#include "platform/base/TimeFormat.h"
#include "processing/FormulaPalette.h"
#include "processing/PixelInfo.h"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <tiffio.h>

namespace {

using S = CDataExportDlgSettings;

// Exact as a double, a float and a signed 32-bit integer. It doesn't fit the 8-bit, 16-bit or
// unsigned types, for which GetBinaryRange chooses another mark.
constexpr double kNoData = -999999.0;
// Classic TIFF offsets are 32 bits; tags and strip tables need room beside the samples.
constexpr uint64_t kClassicTiffLimit = 0xFFFFFFFFull - (64u << 20);

// The value truncated toward zero as a 64-bit integer; 0 where there is none.
int64_t Truncated(double value)
{
    // Converting a double outside the integer's range is undefined in C++, and so is converting
    // NaN or an infinity. The bound of 9.2e18 lies just inside 2 to the power 63, about 9.223e18.
    if (!std::isfinite(value) || value >= 9.2e18 || value <= -9.2e18)
        return 0;
    return static_cast<int64_t>(value);
}

// The nearest single; beyond its range the infinity of the value's sign.
float ToFloat(double value)
{
    // A finite double beyond the range of a float must not reach the cast, whose result would be
    // undefined. NaN and infinities pass through it unchanged.
    if (std::isfinite(value) && std::fabs(value) > double(FLT_MAX))
        return value > 0 ? INFINITY : -INFINITY;
    return static_cast<float>(value);
}

// The range of an integer binary type; false for the floating types.
bool IntegerTypeRange(int type, double* low, double* high)
{
    // All these limits have at most 32 bits, so a double holds them exactly and clamping to them
    // involves no rounding.
    switch (type) {
    case S::kLong:
        *low = double(INT32_MIN), *high = double(INT32_MAX);
        return true;
    case S::kULong:
        *low = 0, *high = double(UINT32_MAX);
        return true;
    case S::kShort:
        *low = double(INT16_MIN), *high = double(INT16_MAX);
        return true;
    case S::kUShort:
        *low = 0, *high = double(UINT16_MAX);
        return true;
    case S::kChar:
        *low = double(INT8_MIN), *high = double(INT8_MAX);
        return true;
    case S::kUChar:
        *low = 0, *high = double(UINT8_MAX);
        return true;
    default:
        return false;
    }
}

std::string SystemReason(int error)
{
    // An error of 0 gives an empty text instead of the system's wording for success, so that a
    // caller can leave the reason out.
    return error ? std::strerror(error) : std::string();
}

// Sets one of GDAL's text tags, which libtiff writes once told their type.
bool SetGDALText(TIFF* tif, uint32_t tag, const char* name, const std::string& text)
{
    // The two -1 counts declare a text of variable length, and the 0 before the name says that no
    // count is passed, so the value is set as a plain zero-terminated string.
    const TIFFFieldInfo field = {tag, -1, -1, TIFF_ASCII, FIELD_CUSTOM, 1, 0, const_cast<char*>(name)};
    // TIFFSetField refuses a tag that the handle doesn't know, so the tag is registered first, and
    // only once. TIFFMergeFieldInfo returns 0 on success.
    if (!TIFFFindField(tif, tag, TIFF_ANY) && TIFFMergeFieldInfo(tif, &field, 1) != 0)
        return false;
    return TIFFSetField(tif, tag, text.c_str()) != 0;
}

} // namespace

// The mark for a pixel without a value. Lightning uses 0, so a pixel without a count reads as no
// flashes.
double IDataExportView::GetNoDataValue(int kind, int /*plane*/)
{
    return kind == S::kLightningFlashes ? 0.0 : kNoData;
}

// ---------------------------------------------------------------- CDataExporter

CDataExporter::CDataExporter()
{
    Reset();
}

CDataExporter::~CDataExporter() = default;

// Export calls this first, so that one exporter can run several times without keeping an error, an
// area or a pointer of the run before. The pointers are only forgotten, not deleted.
void CDataExporter::Reset()
{
    m_error.clear();
    m_document = nullptr;
    m_view = nullptr;
    m_navigation = nullptr;
    m_settings = nullptr;
    m_left = m_top = m_right = m_bottom = 0;
    m_path.clear();
    m_progress = nullptr;
}

// The checks run in a fixed order and the first failure decides the message. The members are
// filled along the way, and WriteData runs only when every check has passed.
bool CDataExporter::Export(IDataExportView* view, CDataExportDlgSettings* settings, const std::string& path,
                           IProjectedExportProgress* progress)
{
    Reset();
    if (!view) {
        m_error = "The view is invalid";
        return false;
    }
    m_view = view;
    m_document = view->GetDocument();
    if (!m_document) {
        m_error = "The document is invalid";
        return false;
    }
    // A missing or different navigation is no error here, because text and raw binary files need
    // no map. m_navigation then stays null, and the GeoTIFF exporter refuses to run. The cast
    // relies on the type test before it.
    CNavigation* navigation = m_document->Definition.Navigation.get();
    if (navigation && navigation->GetType() == navCartographic)
        m_navigation = static_cast<CCartographicNavigation*>(navigation);
    if (!settings) {
        m_error = "The settings are invalid";
        return false;
    }
    m_settings = settings;
    // The plane must exist for every value kind, even for those such as latitudes that don't
    // depend on one.
    if (!m_document->Definition.Characteristics.PlaneExists(settings->m_plane)) {
        m_error = "The plane characteristics are invalid";
        return false;
    }
    // A null image isn't refused here: its size counts as 0, the bounds check below is skipped and
    // WriteData reports the missing image.
    CTiledImage* image = view->GetSourceImage();
    const int width = image ? image->GetWidth() : 0, height = image ? image->GetHeight() : 0;
    const CPrintExportSettings& area = settings->m_printExport;
    // Right and bottom are exclusive. An image of 800 x 600 gives 0, 0 to 800, 600, and the last
    // pixel exported is 799, 599.
    if (area.m_wholeImage) {
        m_left = m_top = 0;
        m_right = width;
        m_bottom = height;
    } else {
        m_left = area.m_left;
        m_top = area.m_top;
        m_right = area.m_right;
        m_bottom = area.m_bottom;
    }
    if (path.empty()) {
        m_error = "An output file has not been specified";
        return false;
    }
    // An area off the image would be written as values of nothing.
    if (image && (m_left < 0 || m_top < 0 || m_right > width || m_bottom > height || m_left >= m_right ||
                  m_top >= m_bottom)) {
        m_error = plat::Format("The area %d, %d to %d, %d does not lie within the image of %d x %d pixels", m_left,
                               m_top, m_right, m_bottom, width, height);
        return false;
    }
    m_path = path;
    m_progress = progress;
    return WriteData();
}

// The progress object is optional. Without one the export reports nothing and can't be cancelled.
void CDataExporter::SetStatus(const std::string& text)
{
    if (m_progress)
        m_progress->SetStatusText(text);
}

// Returns the value of one pixel for the chosen kind. When there is none, available becomes false
// and the result is a no-data mark: text cells and GeoTIFF floats write that mark as it is, while
// the integer and raw binary writers go by the flag and put in their own.
double CDataExporter::SampleValue(int x, int y, uint32_t pixel, bool* available)
{
    const int kind = m_settings->m_values, plane = m_settings->m_plane;
    *available = true;
    if (kind == S::kPixelValues) {
        if (plane < 0 || plane > 2) {
            *available = false;
            return kNoData;
        }
        // Plane 0 is the byte at bit 16, plane 1 the one at bit 8 and plane 2 the lowest. For
        // 0xFF204060 and plane 1 the shift is 8 and the result 0x40, or 64. Pixel values need no
        // call to the view.
        return double((pixel >> (16 - 8 * plane)) & 0xFF);
    }
    if (kind < 0 || kind >= S::kValueKindCount) {
        *available = false;
        return kNoData;
    }
    // Only the groups of values that the kind needs are requested, as this runs once for each
    // pixel. A new kind needs a case here as well as in the switch that reads the result.
    IDataExportView::TRequest request;
    request.planes = true;
    request.temperatureUnits = m_settings->m_temperatureUnits;
    switch (kind) {
    case S::kRawValues:
        request.raw = true;
        break;
    case S::kRadianceValues:
        request.radiance = true;
        break;
    case S::kNadir:
    case S::kPhase:
    case S::kSatelliteZenith:
    case S::kSatelliteAzimuth:
        request.position = request.angles = true;
        break;
    case S::kLightningFlashes:
        request.lightning = true;
        break;
    // Calibrated values, latitudes, longitudes, product values and the two solar angles come here.
    default:
        request.calibrated = request.position = true;
        break;
    }
    TPixelInfo info;
    const bool known = m_view->GetPixelInfo(x, y, pixel, &info, request);
    // A plane outside 0 to 2 becomes -1, and the per-plane cases test p before they index an array
    // with it.
    const int p = plane >= 0 && plane <= 2 ? plane : -1;
    double value = 0;
    bool have = false;
    if (known) {
        switch (kind) {
        case S::kRawValues:
            have = p >= 0 && info.RawValid[p];
            value = have ? info.Raw[p] : 0;
            break;
        case S::kCalibratedValues:
            have = p >= 0 && info.CalibratedValid[p];
            value = have ? info.Calibrated[p] : 0;
            break;
        case S::kLatitudes:
            have = info.PositionValid;
            value = info.Latitude;
            break;
        case S::kLongitudes:
            have = info.PositionValid;
            value = info.Longitude;
            break;
        case S::kProductValues:
            have = info.ProductValid;
            value = info.Product;
            break;
        case S::kSolarZenith:
            have = info.SunValid;
            value = info.SunZenith;
            break;
        case S::kSolarAzimuth:
            have = info.SunValid;
            value = info.SunAzimuth;
            break;
        case S::kNadir:
            have = info.ScanAngleValid;
            value = info.ScanAngle;
            break;
        case S::kPhase:
            // The phase needs both the sun and the inclination. A sun azimuth of 150 and an
            // inclination of 98 give 150 - 98 + 90 = 142.
            have = info.SunValid && info.InclinationValid;
            value = info.SunAzimuth - info.Inclination + 90.0;
            break;
        case S::kSatelliteZenith:
            have = info.SatelliteAnglesValid;
            value = info.SatelliteZenith;
            break;
        case S::kSatelliteAzimuth:
            have = info.SatelliteAnglesValid;
            value = info.SatelliteAzimuth;
            break;
        case S::kRadianceValues:
            have = p >= 0 && info.RadianceValid[p];
            value = have ? info.Radiance[p] : 0;
            break;
        case S::kLightningFlashes:
            have = info.LightningValid;
            value = info.LightningCount;
            break;
        default:
            break;
        }
    }
    // Some cases above copy the value before its flag is looked at. The mark replaces it here, so
    // a field that isn't valid never gets out.
    if (!have) {
        *available = false;
        return m_view->GetNoDataValue(kind, plane);
    }
    return value;
}

// Calls write once for each row, from the top down, with the row's number counted from 0 at the
// top of the area. The two vectors are reused, so the callback must finish with them before it
// returns. When write returns false, the message is left to the callback: an empty m_error tells
// the caller that the callback failed without giving one.
bool CDataExporter::ForEachRow(
    const std::function<bool(int, const std::vector<double>&, const std::vector<uint8_t>&)>& write, bool* cancelled)
{
    *cancelled = false;
    CTiledImage* image = m_view->GetSourceImage();
    if (!image) {
        m_error = "The source image could not be obtained";
        return false;
    }
    SetStatus("Exporting data...");
    const bool indexed = image->GetBitsPerPixel() <= 8;
    const int width = AreaWidth(), rows = AreaHeight();
    // A negative width would turn into a huge size_t, hence the test.
    std::vector<double> values(size_t(width > 0 ? width : 0));
    std::vector<uint8_t> available(values.size());
    bool ok = true;
    for (int y = m_top; ok && y < m_bottom; ++y) {
        // Each row has a cache scope of its own. The scope is closed before the row is handed on,
        // which works because the values have been copied into the vectors by then.
        if (!image->BeginCacheScope()) {
            m_error = "The source image could not be cached";
            ok = false;
            break;
        }
        for (int x = m_left; x < m_right; ++x) {
            // The index of an image with up to 8 bits goes where plane 0 is read from. Index 5
            // becomes 0xFF050000, so its pixel value is 5 for plane 0 and 0 for planes 1 and 2.
            const uint32_t pixel = indexed ? 0xFF000000u | (uint32_t(image->GetPixel8(x, y)) << 16)
                                           : image->GetPixelRGB(x, y);
            bool have = true;
            values[size_t(x - m_left)] = SampleValue(x, y, pixel, &have);
            available[size_t(x - m_left)] = have ? 1 : 0;
        }
        // The view may hold changed tiles of its own: written back, never dropped.
        if (!image->EndCacheScope(true, false)) {
            m_error = "The source image cache could not be trimmed";
            ok = false;
            break;
        }
        ok = write(y - m_top, values, available);
        if (!ok)
            break;
        // Cancelling is noticed after a row has been written, and even after the last row it makes
        // the whole export fail. The progress is the share of finished rows: the 50th of 200 gives
        // 0.25.
        if (m_progress) {
            if (m_progress->IsCancelled()) {
                *cancelled = true;
                m_error = "The export was cancelled";
                break;
            }
            m_progress->OnProgress(double(y - m_top + 1) / rows);
        }
    }
    // Every way out of the loop leads here, so the tiles are flushed after a failure or a cancel
    // too.
    image->FlushTileCache(true, false);
    return ok && !*cancelled;
}

// ---------------------------------------------------------------- CDefaultDataExporter

std::string CDefaultDataExporter::FormatCell(double value, bool available, const std::string& qualifier) const
{
    // Builds the text of one cell. Pixel values, raw values and flash counts are whole numbers; a
    // missing one shows the mark that SampleValue returned, for example -999999.
    switch (m_settings->m_values) {
    case S::kPixelValues:
    case S::kRawValues:
    case S::kLightningFlashes:
        return plat::Format("%.0f", value);
    case S::kProductValues: {
        const CFormulaPalette* palette = m_view->GetFormulaPalette();
        if (!palette)
            return plat::Format("%.3f", value);
        // Palettes other than classifications format the number themselves, and a missing value's
        // mark takes the same way.
        if (palette->Scale != CFormulaPalette::ScaleClassification)
            return palette->FormatValue(value);
        int32_t index = -1;
        // The index must stay below both the palette's count and the number of labels present,
        // whichever is smaller. A negative count is taken as 0.
        const int count = int(std::min(size_t(std::max(palette->Count, 0)), palette->Labels.size()));
        // A class cell without a value, a matching colour or a label is left empty, but its
        // delimiter is still written, so the columns stay aligned.
        if (!available || !palette->LookUpColour(value, &index, nullptr) || index < 0 || index >= count)
            return std::string();
        // Only class labels are put between qualifiers; numbers are written bare.
        return qualifier + palette->Labels[size_t(index)] + qualifier;
    }
    default:
        if (m_settings->m_values > 0 && m_settings->m_values < S::kValueKindCount)
            return plat::Format("%.3f", value);
        return std::string();
    }
}

// Gives the range that real values are clamped to and the mark for missing ones, both as the type
// can hold them. The GeoTIFF exporter uses it too, for its 16-bit counts.
CDefaultDataExporter::TBinaryRange CDefaultDataExporter::GetBinaryRange(int type, double noData)
{
    double low = 0, high = 0;
    if (!IntegerTypeRange(type, &low, &high)) {
        // The mark is rounded to a float here, so that it equals the number that ends up in the
        // file.
        if (type == S::kFloat)
            noData = double(ToFloat(noData));
        return {-INFINITY, INFINITY, noData};
    }
    // A whole mark within the type's range is used as it is and the full range stays open to
    // values: -999999 for a signed 32-bit integer, or lightning's 0 for any integer type.
    if (noData == std::trunc(noData) && noData >= low && noData <= high)
        return {low, high, noData};
    // Otherwise one end of the range is given up as the mark. A signed 16-bit type takes -32768
    // and keeps -32767 to 32767 for values; an unsigned one takes 65535 and keeps 0 to 65534.
    if (low < 0)
        return {low + 1, high, low};
    return {low, high - 1, high};
}

// Appends the bytes of one value to out. An unknown type appends nothing, which is why WriteData
// checks the type beforehand.
void CDefaultDataExporter::EncodeBinary(double value, int type, int byteOrder, std::vector<uint8_t>* out)
{
    uint8_t bytes[8];
    int size = 0;
    switch (type) {
    case S::kDouble:
        std::memcpy(bytes, &value, 8);
        size = 8;
        break;
    case S::kFloat: {
        const float f = ToFloat(value);
        std::memcpy(bytes, &f, 4);
        size = 4;
        break;
    }
    default: {
        // Integers take the value truncated toward zero, saturated at the type's range.
        double low = 0, high = 0;
        if (!IntegerTypeRange(type, &low, &high))
            return;
        // NaN would pass through the clamp and make the cast undefined, so it becomes 0. As an
        // unsigned 8-bit number 300.7 is cut to 300 and held at 255; as a signed one -5.9 becomes
        // -5.
        const double whole = std::isnan(value) ? 0.0 : std::clamp(std::trunc(value), low, high);
        // Going through the signed type keeps the two's complement of negative values. A 16-bit -2
        // is laid out as the bytes FE FF, lowest first.
        const uint64_t bits = static_cast<uint64_t>(static_cast<int64_t>(whole));
        size = S::GetBinaryTypeSize(type);
        for (int i = 0; i < size; ++i)
            bytes[i] = uint8_t(bits >> (8 * i));
        break;
    }
    }
    if (size == 0)
        return;
    // The host is little-endian, as every value above is laid out.
    if (byteOrder == S::kBigEndian)
        for (int i = size - 1; i >= 0; --i)
            out->push_back(bytes[i]);
    else
        out->insert(out->end(), bytes, bytes + size);
}

// The settings and the image are checked before any file is begun. After that the order is fixed:
// write all rows, close the file, then commit or abandon it.
bool CDefaultDataExporter::WriteData()
{
    const bool text = m_settings->m_format == S::kFormatText;
    std::string delimiter = ",", qualifier = "\"";
    // CSV keeps the comma and the double quote whatever delimiter and qualifier the settings hold;
    // those count only for custom text. An unknown delimiter code falls back to the comma.
    if (text && m_settings->m_textFormat != S::kTextCSV) {
        switch (m_settings->m_textDelimiter) {
        case S::kDelimiterTab:
            delimiter = "\t";
            break;
        case S::kDelimiterSemicolon:
            delimiter = ";";
            break;
        case S::kDelimiterSpace:
            delimiter = " ";
            break;
        case S::kDelimiterOther:
            delimiter = m_settings->m_textOtherDelimiter;
            break;
        default:
            break;
        }
        qualifier = m_settings->m_textQualifier == S::kQualifierSingle ? "'"
                    : m_settings->m_textQualifier == S::kQualifierNone ? ""
                                                                        : "\"";
    }
    // Without this check an unknown type would encode to no bytes, each row would count as written
    // and the export would succeed with an empty file.
    if (!text && S::GetBinaryTypeSize(m_settings->m_binaryType) == 0) {
        m_error = "The selected binary type is not recognised";
        return false;
    }
    // ForEachRow makes the same test, but only after the output file has been created.
    if (!m_view->GetSourceImage()) {
        m_error = "The source image could not be obtained";
        return false;
    }

    plat::FileReplacement save;
    std::string reason;
    // m_path itself isn't opened here. The rows go to the temporary path, and only Commit at the
    // end acts on the target.
    if (!save.Begin(m_path, &reason)) {
        m_error = plat::Format("The file \"%s\" could not be created - %s", m_path.c_str(), reason.c_str());
        return false;
    }
    // Binary mode matters for text as well: on Windows, text mode would turn the line end written
    // below into two carriage returns and a line feed, and would alter raw bytes of value 10.
    std::FILE* file = std::fopen(save.GetTempPath().c_str(), "wb");
    if (!file) {
        m_error = plat::Format("The file \"%s\" could not be created - %s", m_path.c_str(),
                               SystemReason(errno).c_str());
        return false;
    }
    int writeError = 0;
    std::string line;
    std::vector<uint8_t> bytes;
    // Only the binary branch below uses this range.
    const TBinaryRange range =
        GetBinaryRange(m_settings->m_binaryType, m_view->GetNoDataValue(m_settings->m_values, m_settings->m_plane));
    bool cancelled = false;
    bool ok = ForEachRow(
        [&](int, const std::vector<double>& values, const std::vector<uint8_t>& available) {
            size_t written = 0, wanted = 0;
            if (text) {
                line.clear();
                for (size_t i = 0; i < values.size(); ++i) {
                    if (i)
                        line += delimiter;
                    line += FormatCell(values[i], available[i] != 0, qualifier);
                }
                line += "\r\n";
                wanted = line.size();
                written = std::fwrite(line.data(), 1, wanted, file);
            } else {
                bytes.clear();
                // Clamping keeps real values off a reserved mark. With 65535 as the mark, 70000 is
                // written as 65534, while a missing cell takes the mark whatever its value says.
                for (size_t i = 0; i < values.size(); ++i)
                    EncodeBinary(available[i] ? std::clamp(values[i], range.low, range.high) : range.noData,
                                 m_settings->m_binaryType, m_settings->m_binaryByteOrder, &bytes);
                wanted = bytes.size();
                written = std::fwrite(bytes.data(), 1, wanted, file);
            }
            if (written != wanted) {
                // errno is kept at once, before the flush and the close that follow can change it.
                writeError = errno;
                return false;
            }
            return true;
        },
        &cancelled);
    // ForEachRow sets a message for its own failures and for a cancel, but the callback sets none.
    // An empty m_error therefore means that writing failed.
    bool writeFailed = ok ? false : m_error.empty();
    // The last buffered bytes are written only when the file is closed, so a full disk may show up
    // here first. The file is closed after a failed row too, but that earlier error is then the
    // one reported.
    if (std::fclose(file) != 0 && ok) {
        writeError = errno;
        writeFailed = true;
        ok = false;
    }
    if (writeFailed) {
        const std::string why = SystemReason(writeError);
        m_error = plat::Format("The file \"%s\" could not be written", m_path.c_str()) +
                  (why.empty() ? std::string() : " - " + why);
    }
    if (!ok) {
        save.Abandon();
        return false;
    }
    if (!save.Commit(&reason)) {
        m_error = plat::Format("The file \"%s\" could not be written - %s", m_path.c_str(), reason.c_str());
        return false;
    }
    if (m_progress)
        m_progress->OnProgress(1.0);
    return true;
}

// ---------------------------------------------------------------- CGeoTIFFDataExporter

std::string CGeoTIFFDataExporter::MakeDescription() const
{
    // Joins the parts that are known: satellite, data format, plane or product, kind of value,
    // unit and time. Parts without a text are left out.
    const CImageDefinition& d = m_document->Definition;
    const CImageCharacteristics& c = d.Characteristics;
    const int kind = m_settings->m_values, plane = m_settings->m_plane;
    std::string text = d.GetSatelliteName();
    auto add = [&text](const std::string& part) {
        if (part.empty())
            return;
        // The satellite's name may be empty, and the text must not begin with a comma then.
        if (!text.empty())
            text += ", ";
        text += part;
    };
    add(d.GetDataFormatName(true, false));
    const CFormulaPalette* palette = m_view->GetFormulaPalette();
    const std::string planeName = c.GetPlaneName(plane);
    // A plane's own name replaces the channel and wavelength, and for product values the palette's
    // name.
    if (!planeName.empty()) {
        add(planeName);
    } else if (S::IsPlaneKind(kind)) {
        add(c.GetPlaneChannelName(plane, false, true));
        add(c.GetPlaneWavelengthText(plane));
    } else if (kind == S::kProductValues && palette) {
        add(palette->Name);
    }
    if (kind == S::kPixelValues || kind == S::kRawValues)
        add(c.GetPlaneBandTypeName(plane, false, true));
    // A visible plane's values are divided by the cosine of the sun zenith wherever the sun is
    // known; the description says so, as they read far above 100 % at a low sun.
    const bool sunNormalised = kind == S::kCalibratedValues && d.Navigation && d.Calibrations.Lookup(plane) &&
                               IsSunNormalised(d.Calibrations, plane);
    if (kind == S::kCalibratedValues) {
        const std::string type = c.GetPlaneCalibrationTypeName(plane, false, true);
        add(sunNormalised ? GetSunNormalisedName(type) : type);
    }
    // Calibrated values have been described by their calibration type above, and product values by
    // their palette or plane name, so the general name of the kind isn't added for them.
    if (kind != S::kCalibratedValues && kind != S::kProductValues)
        add(S::GetValueKindText(kind));
    switch (kind) {
    case S::kCalibratedValues:
        // For calibration type 2 the unit follows the chosen temperature units; the others take
        // the plane's own. GetUnitType makes the same choice in short form, and the two must stay
        // in step.
        add(c.GetPlaneCalibrationType(plane) == 2 ? S::GetTemperatureUnitText(m_settings->m_temperatureUnits, true)
                                                   : c.GetPlaneUnitName(plane, false, false));
        break;
    case S::kLatitudes:
        add("Degrees North");
        break;
    case S::kLongitudes:
        add("Degrees East");
        break;
    case S::kProductValues:
        if (palette)
            add(palette->Formula.GetName());
        break;
    case S::kSolarZenith:
    case S::kSolarAzimuth:
    case S::kNadir:
    case S::kPhase:
    case S::kSatelliteZenith:
    case S::kSatelliteAzimuth:
        add("Degrees");
        break;
    case S::kRadianceValues:
        add("mWm-2sr-1(cm-1)-1");
        break;
    default:
        break;
    }
    // A time that can't be broken down or formatted is simply left out.
    if (auto tm = plat::BreakDownUTC(d.AcquisitionTime))
        add(plat::FormatTime("%Y-%m-%d %H:%M:%S UTC", *tm).value_or(std::string()));
    // The note starts a new line, so it is appended directly and not through add, which would put
    // a comma before it.
    if (sunNormalised)
        text += "\n" + GetSunNormalisationNote(c.GetPlaneCalibrationTypeName(plane, false, false));
    return text;
}

// The short unit for the band's metadata. Kinds without one return an empty text, and WriteData
// then writes no metadata tag.
std::string CGeoTIFFDataExporter::GetUnitType() const
{
    const int plane = m_settings->m_plane;
    switch (m_settings->m_values) {
    case S::kCalibratedValues:
        return m_document->Definition.Characteristics.GetPlaneCalibrationType(plane) == 2
                   ? S::GetTemperatureUnitText(m_settings->m_temperatureUnits, false)
                   : m_document->Definition.Characteristics.GetPlaneUnitName(plane, true, false);
    case S::kLatitudes:
    case S::kLongitudes:
    case S::kSolarZenith:
    case S::kSolarAzimuth:
    case S::kNadir:
    case S::kPhase:
    case S::kSatelliteZenith:
    case S::kSatelliteAzimuth:
        // The degree sign as its two UTF-8 bytes, so that it doesn't depend on the encoding of the
        // source file.
        return "\xC2\xB0";
    case S::kRadianceValues:
        return "mWm-2sr-1(cm-1)-1";
    default:
        return std::string();
    }
}

bool CGeoTIFFDataExporter::WriteData()
{
    const std::string formatName = m_settings->GetFormatName();
    // The null pointers mean that only the answer counts here: whether the projection can be
    // expressed in GeoTIFF keys.
    if (!m_navigation || !CGeoTIFFProjectedExporterSink::GetGeoTIFFProjectionKeys(m_navigation->m_projectionCode,
                                                                                    nullptr, nullptr)) {
        m_error = plat::Format("The image must first be reprojected to a projection supported by the %s format",
                               formatName.c_str());
        return false;
    }
    const int kind = m_settings->m_values;
    // The kind of value alone decides the sample type: 8-bit for pixel values, unsigned 16-bit for
    // raw values and flash counts, float for the rest. The binary type and byte order in the
    // settings play no part.
    const bool bytes8 = kind == S::kPixelValues;
    const bool counts16 = kind == S::kRawValues || kind == S::kLightningFlashes;
    const int sampleSize = bytes8 ? 1 : counts16 ? 2 : 4;
    const int width = AreaWidth(), height = AreaHeight();
    // The factors are widened first, as the product can exceed 32 bits. With 4-byte samples an
    // area of 32000 x 32000 takes 4,096,000,000 bytes and passes; 33000 x 33000 takes
    // 4,356,000,000 and is refused.
    if (uint64_t(width) * uint64_t(height) * uint64_t(sampleSize) > kClassicTiffLimit) {
        m_error = plat::Format("An area of %d x %d values is too large for a %s file", width, height,
                               formatName.c_str());
        return false;
    }
    std::vector<uint8_t> row;
    try {
        row.resize(size_t(width) * size_t(sampleSize));
    } catch (const std::bad_alloc&) {
        m_error = "The output buffer could not be created";
        return false;
    }
    if (!m_view->GetSourceImage()) {
        m_error = "The source image could not be obtained";
        return false;
    }

    plat::FileReplacement save;
    std::string reason;
    if (!save.Begin(m_path, &reason)) {
        m_error = plat::Format("The output file \"%s\" could not be opened for writing - %s", m_path.c_str(),
                               reason.c_str());
        return false;
    }
    // The system's reason of a failed write, as libtiff left it (a full disk, a file too large).
    auto WriteFailure = [this](int code) {
        return plat::Format("The file \"%s\" could not be written - %s", m_path.c_str(),
                            code != 0 ? std::strerror(code) : "the disk may be full");
    };
    // XTIFFOpen, unlike plain TIFFOpen, makes the GeoTIFF tags known to the handle, which the tie
    // point below needs. Mode "w" creates a classic TIFF, hence the size limit above.
    const plat::GeoTiffLibrary* geo = plat::GeoTiff(&reason);
    TIFF* tif = geo ? geo->XTIFFOpen(save.GetTempPath().c_str(), "w") : nullptr;
    if (!tif) {
        // Without the GeoTIFF library the reason names it.
        m_error = plat::Format("The output file \"%s\" could not be opened for writing%s%s", m_path.c_str(),
                               geo ? "" : " - ", geo ? "" : reason.c_str());
        return false;
    }
    const std::string description = MakeDescription();
    const uint16_t sampleFormat = bytes8 || counts16 ? SAMPLEFORMAT_UINT : SAMPLEFORMAT_IEEEFP;
    // The mark of a cell without a value, in the band's own type: counts take
    // the no-data setting as the binary files do.
    const double setting = m_view->GetNoDataValue(kind, m_settings->m_plane);
    // With a setting of -999999 the counts are held to 0 to 65534 and 65535 marks a gap.
    // Lightning's setting of 0 fits, so its counts use the full range.
    const CDefaultDataExporter::TBinaryRange counts =
        CDefaultDataExporter::GetBinaryRange(S::kUShort, setting);
    const double noData = counts16 ? counts.noData : bytes8 ? 0.0 : double(ToFloat(setting));
    // The tags have to be set before the first row is written. TIFFSetField takes variable
    // arguments and can't convert them, so each cast must match the type its tag expects. With one
    // row to a strip, each scanline is a strip of its own.
    bool ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(width)) &&
              TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(height)) &&
              TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(1)) &&
              TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(sampleSize * 8)) &&
              TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, sampleFormat) &&
              TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(1)) &&
              TIFFSetField(tif, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_NONE)) &&
              TIFFSetField(tif, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_SEPARATE)) &&
              TIFFSetField(tif, TIFFTAG_XRESOLUTION, 96.0f) && TIFFSetField(tif, TIFFTAG_YRESOLUTION, 96.0f) &&
              TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, uint16_t(RESUNIT_INCH)) &&
              TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_MINISBLACK)) &&
              TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, description.c_str());
    // Pixel values get no such tag: their missing cells are 0, and declaring that as the mark
    // would turn real zeros into gaps. Nine significant digits are enough to read any float back
    // exactly.
    if (ok && !bytes8) {
        ok = SetGDALText(tif, TIFFTAG_GDAL_NODATA, "GDALNoDataValue", plat::Format("%.9g", noData));
    }
    const std::string unit = GetUnitType();
    if (ok && !unit.empty()) {
        // GDAL's band unit, which its readers show where the description only names it.
        ok = SetGDALText(tif, TIFFTAG_GDAL_METADATA, "GDALMetadata",
                         "<GDALMetadata>\n  <Item name=\"UNITTYPE\" sample=\"0\" role=\"unittype\">" +
                             EscapeXmlText(unit) + "</Item>\n</GDALMetadata>");
    }
    if (!ok)
        m_error = plat::Format("The tags of \"%s\" could not be set", m_path.c_str());

    if (ok && !CGeoTIFFProjectedExporterSink::WriteGeoReference(tif, *m_navigation, &m_error))
        ok = false;
    // An area that starts at the image's first pixel needs no correction. Otherwise the tie point
    // set with the georeference is replaced, so this must come after it.
    if (ok && (m_left != 0 || m_top != 0)) {
        // The tie point is the outer corner of the area's first pixel.
        double x = 0, y = 0;
        ok = CGeoTIFFProjectedExporterSink::GetTopLeftCorner(*m_navigation, &x, &y);
        // Columns add to x, while rows run downwards and take away from y. With a pixel size of 2
        // the step is 2000, so an area starting at column 100 and row 50 moves the corner by
        // +200000 and -100000.
        const double step = m_navigation->m_pixelSize * 1000.0;
        double tie[6] = {0, 0, 0, x + m_left * step, y - m_top * step, 0};
        ok = ok && TIFFSetField(tif, TIFFTAG_GEOTIEPOINTS, 6, tie);
        if (!ok)
            m_error = "The map's tie point could not be set";
    }

    bool cancelled = false;
    if (ok)
        ok = ForEachRow(
            [&](int r, const std::vector<double>& values, const std::vector<uint8_t>& available) {
                for (int c = 0; c < width; ++c) {
                    const double v = values[size_t(c)];
                    if (bytes8) {
                        // A missing pixel value is written as 0.
                        row[size_t(c)] = available[size_t(c)] ? uint8_t(Truncated(v)) : 0;
                    } else if (counts16) {
                        // Without the clamp the cast to 16 bits would wrap, and 70000 would come
                        // out as 4464.
                        const uint16_t s = uint16_t(Truncated(
                            available[size_t(c)] ? std::clamp(v, counts.low, counts.high) : counts.noData));
                        std::memcpy(&row[size_t(c) * 2], &s, 2);
                    } else {
                        // Availability needn't be tested here: SampleValue has already put the
                        // no-data mark in place, and the same rounding to float gives the number
                        // declared in the tag.
                        const float f = ToFloat(v);
                        std::memcpy(&row[size_t(c) * 4], &f, 4);
                    }
                }
                // Cleared so that an old error isn't blamed for this write. If errno is still 0
                // after a failure, the message suggests a full disk.
                errno = 0;
                if (TIFFWriteScanline(tif, row.data(), uint32_t(r), 0) != 1) {
                    m_error = WriteFailure(errno);
                    return false;
                }
                return true;
            },
            &cancelled);
    if (ok) {
        errno = 0;
        // XTIFFClose returns nothing, so a failure while writing out the remaining data could not
        // be noticed there. Flushing first brings it to light while the export can still be
        // abandoned.
        if (!TIFFFlush(tif)) {
            m_error = WriteFailure(errno);
            ok = false;
        }
    }
    // Reached on every path once the file is open, and needed before the temporary file is
    // abandoned or committed.
    geo->XTIFFClose(tif);
    if (!ok) {
        save.Abandon();
        return false;
    }
    if (!save.Commit(&reason)) {
        m_error = plat::Format("The file \"%s\" could not be written - %s", m_path.c_str(), reason.c_str());
        return false;
    }
    // The rows have already brought the progress to 1, but this last report comes only once the
    // file is committed.
    if (m_progress)
        m_progress->OnProgress(1.0);
    return true;
}
