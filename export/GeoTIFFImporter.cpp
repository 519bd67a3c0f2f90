/*
 * Checks and imports GeoTIFF pictures. CheckFile, CanReadSamples and ReadAcquisition open the file
 * through libtiff for themselves and close it before they use or return what they found, so no
 * handle is shared between calls. The pixels take another way: ReadFile has the tiled image load
 * them, trying again where asked. The pass time and the satellite come from the image description
 * tag, which ReadAcquisition fetches and ParseDescription takes apart.
 */
#include "export/GeoTIFFImporter.h"

#include "core/DateTime.h"
#include "documents/ImageDefinition.h"
#include "documents/TiffRows.h"
#include "documents/TiledImage.h"
#include "export/ImportFileTypes.h"
#include "navigation/Navigation.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Format.h"

#include <cstdarg>
#include <cstdio>
#include <tiffio.h>
#include <unistd.h>

namespace {

constexpr int kReadAttempts = 60;

// The answer 1 tells libtiff that the message has been dealt with, so its global handler is not
// called as well.
int QuietTiffHandler(TIFF*, void*, const char*, const char*, va_list)
{
    return 1;
}

// Opens the file for reading without libtiff's messages on the console.
TIFF* OpenQuietly(const std::string& path)
{
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, &QuietTiffHandler, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, &QuietTiffHandler, nullptr);
    // Only a regular file is handed to libtiff: a FIFO or a device would hold the import for ever.
    const int fd = plat::OpenRegularFile(path);
    TIFF* tif = fd >= 0 ? TIFFFdOpenExt(fd, path.c_str(), "r", options) : nullptr;
    // libtiff takes over the descriptor only when the open succeeds, and TIFFClose then closes it;
    // after a failed open it is still ours to close.
    if (!tif && fd >= 0)
        ::close(fd);
    TIFFOpenOptionsFree(options);
    return tif;
}

} // namespace

CGeoTIFFImporter::CGeoTIFFImporter()
{
    m_name = "GeoTIFF";
}

CGeoTIFFImporter::CGeoTIFFImporter(const std::string& temporaryFolder, const std::string& presetFolder,
                                   const CImportFileTypeParametersArray* fileTypes)
    : CImporter(temporaryFolder, presetFolder, fileTypes)
{
    m_name = "GeoTIFF";
}

void CGeoTIFFImporter::Reset()
{
    CImporter::Reset();
    m_name = "GeoTIFF";
}

bool CGeoTIFFImporter::CheckFile(const std::string& path)
{
    TIFF* tif = OpenQuietly(path);
    if (!tif)
        return false;
    bool ok = false;
    uint32_t height = 0;
    // A missing length tag leaves height at 0 and the file fails. Asking for the last row finds a
    // file whose header is there but whose data is still cut short.
    if (TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height) && height > 0)
        ok = HasLastTIFFRow(tif, height);
    TIFFClose(tif);
    return ok;
}

bool CGeoTIFFImporter::CanReadSamples(const std::string& path, int* samples, std::string* why)
{
    const auto refuse = [why](const std::string& text) {
        if (why)
            *why = text;
        return false;
    };
    TIFF* tif = OpenQuietly(path);
    if (!tif)
        return refuse("it is not a TIFF file this program can open");
    // A tag the file lacks is given its TIFF default, so a file without a bits-per-sample tag
    // counts as 1-bit and is refused.
    uint16_t bits = 1, count = 1, planar = PLANARCONFIG_CONTIG, format = SAMPLEFORMAT_UINT;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &count);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFClose(tif);
    // The band count is handed out for refused pictures too; it stays untouched only when the file
    // does not open.
    if (samples)
        *samples = count;
    if (bits == 8 && (count == 1 || count == 3) && planar == PLANARCONFIG_CONTIG &&
        format == SAMPLEFORMAT_UINT)
        return true;
    const char* kind = format == SAMPLEFORMAT_IEEEFP ? "floating-point"
                       : format == SAMPLEFORMAT_INT  ? "signed"
                                                     : "unsigned";
    return refuse(plat::Format("it holds %u band%s of %u-bit %s values (a projected or data export, for "
                               "example); only pictures of 8-bit grey or colour pixels, as File > Export > "
                               "Image... writes them, can be imported",
                               unsigned(count), count == 1 ? "" : "s", unsigned(bits), kind));
}

bool CGeoTIFFImporter::ReadFile(int64_t* readTime, bool retry, IImportProgress* progress)
{
    if (!m_image || !m_fileType)
        return false;
    const CImportFileTypeParameters& type = *m_fileType;
    const bool read = Retry(kReadAttempts, retry, progress, [&] {
        return m_image->LoadTIFF(m_filePath, type.m_single.invert, type.m_red.invert, type.m_green.invert,
                                 type.m_blue.invert, progress);
    });
    if (!read) {
        // A cancelled read returns false without setting an error text here.
        if (!Cancelled(progress))
            m_error = m_image->GetErrorText();
        return false;
    }
    // This is the clock time at the end of loading, not the time of the pass.
    if (readTime)
        *readTime = CTime::GetCurrentTime().GetTime();
    return true;
}

std::unique_ptr<CNavigation> CGeoTIFFImporter::MakeNavigation()
{
    return CreateNavigation(11);
}

bool CGeoTIFFImporter::ParseDescription(const std::string& text, int64_t* time, std::string* satellite)
{
    // A data export may add a note on a line of its own.
    const std::string line = text.substr(0, text.find('\n'));
    // The first separator ends the satellite and the last one starts the time, so what lies
    // between is skipped: "A, B, 2021-03-04 05:06:07 UTC" gives "A" and the time. With a single
    // separator both positions are the same.
    const size_t first = line.find(", ");
    const size_t last = line.rfind(", ");
    if (first == std::string::npos)
        return false;
    const std::string when = line.substr(last + 2);
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, used = 0;
    // The form is 23 characters long. sscanf answers 6 even when " UTC" does not match, but used
    // is then still 0, so the check for 23 catches it. Second 60 is let through for leap seconds.
    if (when.size() != 23 ||
        std::sscanf(when.c_str(), "%4d-%2d-%2d %2d:%2d:%2d UTC%n", &year, &month, &day, &hour, &minute,
                    &second, &used) != 6 ||
        used != 23 || year < 1970 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 ||
        hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60)
        return false;
    if (time)
        *time = MakeUTCTime(year, month, day, hour, minute, second).GetTime();
    if (satellite) {
        const std::string name = line.substr(0, first);
        *satellite = name == GetSatelliteNameText(-1) ? std::string() : name;
    }
    return true;
}

bool CGeoTIFFImporter::ReadAcquisition(int64_t* time, std::string* satellite)
{
    TIFF* tif = OpenQuietly(m_filePath);
    if (!tif)
        return false;
    const char* description = nullptr;
    std::string text;
    // The text belongs to the TIFF handle, so it is copied before TIFFClose. Without the tag it
    // stays empty, and ParseDescription answers false.
    if (TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &description) && description)
        text = description;
    TIFFClose(tif);
    return ParseDescription(text, time, satellite);
}
