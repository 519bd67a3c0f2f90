/*
 * Turns a finished picture into an image file on disk, either as a plain picture format or as a
 * TIFF that carries map coordinates. The shared entry point resets the exporter, checks its
 * arguments, stores them in members and hands over to the DoExport of the concrete exporter, which
 * reads its input from those members. Both exporters replace the target only once a complete new
 * file exists. Failure is reported by returning false with text in m_errorText, while a cancel
 * returns true and leaves that text empty.
 */
#include "export/ImageExporter.h"

#include "documents/ImageDoc.h"
#include "export/GeoTIFFProjectedExporterSink.h"
#include "export/PrintExportSettings.h"
#include "navigation/CartographicNavigation.h"
#include "platform/base/Archive.h"
#include "platform/base/Dib.h"
#include "platform/base/FileReplacement.h"
#include "platform/base/Format.h"
#include "platform/base/GeoTiffLibrary.h"
#include "platform/base/Picture.h"
#include "platform/base/PictureProgress.h"
#include "platform/base/Stream.h"
#include "processing/FormulaPalette.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>
#include <tiffio.h>
#include <vector>

namespace {

// A null progress is fine here: dynamic_cast of a null pointer gives null. A progress object that
// doesn't implement the status interface is passed over in the same way.
void SetStatus(plat::IProgressNotification* progress, const char* text)
{
    if (auto* status = dynamic_cast<IImageExportProgress*>(progress))
        status->SetStatusText(text);
}

} // namespace

// Library messages often end in a full stop or line break, which would look odd inside a longer
// sentence. "Disk full.\r\n" becomes "Disk full". Text made up only of trimmed characters is
// emptied by the first loop, so the second has nothing to index and the result is empty.
std::string TrimmedMessage(std::string text)
{
    while (!text.empty() &&
           (text.back() == ' ' || text.back() == '\n' || text.back() == '\r' || text.back() == '.'))
        text.pop_back();
    size_t start = 0;
    while (start < text.size() && (text[start] == ' ' || text[start] == '\n'))
        ++start;
    return text.substr(start);
}

CImageExporter::CImageExporter()
{
    Reset();
}

CImageExporter::~CImageExporter() = default;

// Runs at the start of every Export too, so one object can be used repeatedly without an old error
// text, area or map navigation leaking into the next run.
void CImageExporter::Reset()
{
    m_errorText.clear();
    m_outputPath.clear();
    m_picture = nullptr;
    m_document = nullptr;
    m_view = nullptr;
    m_mapNavigation = nullptr;
    m_settings = nullptr;
    m_progress = nullptr;
    m_area = plat::WinRect{};
}

bool CImageExporter::IsCancelled() const
{
    // Without a progress object nobody can cancel, so the answer is then false.
    return m_progress && m_progress->IsCancelled();
}

bool CImageExporter::Export(const plat::Dib* picture, IExportedImageView* view,
                            CPrintExportSettings* settings, const std::string& outputPath,
                            plat::IProgressNotification* progress)
{
    // The members are filled one by one as the checks pass. After a refusal the later ones still
    // hold their reset values. After a full run the pointers stay set until the next Reset, so
    // they must not be followed once the caller's objects are gone.
    Reset();
    if (!picture || !picture->IsValid()) {
        m_errorText = "The image is invalid";
        return false;
    }
    m_picture = picture;
    if (!view) {
        m_errorText = "The view is invalid";
        return false;
    }
    m_view = view;
    m_document = view->GetExportedDocument();
    if (!m_document) {
        m_errorText = "The document is invalid";
        return false;
    }
    // A missing or different navigation is no error at this point, since plain formats don't need
    // one. m_mapNavigation simply stays null, and the GeoTIFF exporter refuses on that.
    CNavigation* navigation = m_document->Definition.Navigation.get();
    if (navigation && navigation->GetType() == 3)
        m_mapNavigation = dynamic_cast<CCartographicNavigation*>(navigation);
    if (!settings) {
        m_errorText = "The settings are invalid";
        return false;
    }
    m_settings = settings;
    // The area does not crop anything in this code: the pixels come from the picture as it was
    // passed in. It tells the GeoTIFF exporter which part of the image that picture shows, so the
    // two must match.
    m_area = settings->m_wholeImage
                 ? view->GetExportedImageRect()
                 : plat::WinRect{settings->m_left, settings->m_top, settings->m_right, settings->m_bottom};
    if (outputPath.empty()) {
        m_errorText = "An output file has not been specified";
        return false;
    }
    m_outputPath = outputPath;
    m_progress = progress;
    return DoExport();
}

// ---------------------------------------------------------------------------

bool CDefaultImageExporter::DoExport()
{
    const std::string name = m_settings->GetFormatName();
    plat::PictureFormat format = plat::PictureFormat::unknown;
    plat::PictureEncodeOptions options;
    // A format without a case leaves the value unknown and is refused below, before any file is
    // touched. BMP and TIFF run with the default encoder options.
    switch (m_settings->m_format) {
    case CPrintExportSettings::formatBMP:
        format = plat::PictureFormat::bmp;
        break;
    case CPrintExportSettings::formatTIFF:
        format = plat::PictureFormat::tiff;
        break;
    case CPrintExportSettings::formatJPEG:
        format = plat::PictureFormat::jpeg;
        options.jpegQuality = m_settings->m_quality;
        options.jpegOptimizeHuffman = true;
        options.dotsPerInch = 72;
        break;
    case CPrintExportSettings::formatPNG:
        format = plat::PictureFormat::png;
        options.pngCompressionLevel = 3;
        break;
    default:
        break;
    }
    if (format == plat::PictureFormat::unknown) {
        // Nothing was opened, so the old file is still there as it was.
        m_errorText = plat::Format("The %s encoder could not be created", name.c_str());
        return false;
    }
    SetStatus(m_progress, "Exporting image...");
    // The cancel state is asked for besides the exception's code, so a picture error raised after
    // the user cancelled also counts as a cancel and gives no message.
    try {
        // The encoder writes beside the target and renames only a complete
        // file over it: a failure or a cancel leaves the old file whole.
        plat::PictureEncoder::EncodeFile(*m_picture, format, m_outputPath, options, m_progress);
    } catch (const plat::PictureException& e) {
        // A cancelled export is no failure; nothing was written.
        if (e.code() == plat::PictureException::cancelled || IsCancelled())
            return true;
        m_errorText = plat::Format("The %s file \"%s\" could not be written - %s", name.c_str(),
                                   m_outputPath.c_str(), TrimmedMessage(e.what()).c_str());
        return false;
    } catch (const std::exception& e) {
        m_errorText = plat::Format("The %s file \"%s\" could not be written - %s", name.c_str(),
                                   m_outputPath.c_str(), TrimmedMessage(e.what()).c_str());
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------

std::string CGeoTIFFImageExporter::MakeDescription(const CImageDoc& document)
{
    const CImageDefinition& d = document.Definition;
    const CImageCharacteristics& c = d.Characteristics;
    std::string text = d.GetSatelliteName();
    // Puts the separator in front of a part only when something precedes it, so an empty satellite
    // name does not leave a leading comma.
    auto add = [&text](const std::string& part) {
        if (!text.empty())
            text += ", ";
        text += part;
    };
    add(d.GetDataFormatName(false, false));
    // The document's planes: three for a colour image, else one.
    const int planes = c.BitsPerPixel > 8 ? 3 : 1;
    // The last plane decides: index 2 for a colour image, 0 otherwise. If it has a name, that name
    // alone stands for the image and no channels are listed.
    const std::string lastName = c.GetPlaneName(planes - 1);
    if (!lastName.empty()) {
        add(lastName);
    } else {
        // Planes with a name of their own are left out, the others are joined with a plus sign.
        // Channels "1", "2" and "4" give "Channels 1+2+4".
        std::string channels, wavelengths;
        for (int p = 0; p < planes; ++p) {
            if (!c.GetPlaneName(p).empty())
                continue;
            const std::string channel = c.GetPlaneChannelName(p, true, true);
            if (!channel.empty())
                channels += (channels.empty() ? "" : "+") + channel;
            const std::string wavelength = c.GetPlaneWavelengthText(p);
            if (!wavelength.empty())
                wavelengths += (wavelengths.empty() ? "" : "+") + wavelength;
        }
        if (!channels.empty())
            add("Channels " + channels);
        if (!wavelengths.empty())
            add(wavelengths);
    }
    if (document.HasFormulaPalette && !document.FormulaPaletteBytes.empty()) {
        CFormulaPalette palette;
        try {
            plat::MemoryStream stream(document.FormulaPaletteBytes);
            plat::Archive ar(stream, plat::Archive::load);
            palette.Serialize(ar);
            if (!palette.Name.empty())
                add(palette.Name);
        } catch (const std::exception&) {
            // A palette that cannot be read names nothing.
        }
    }
    // gmtime_r keeps the time in UTC, as the text claims, whatever the local zone. A time that
    // cannot be converted is left out of the description.
    const time_t t = static_cast<time_t>(d.AcquisitionTime);
    std::tm parts{};
    char when[64] = {};
    if (gmtime_r(&t, &parts) && std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S UTC", &parts))
        add(when);
    return text;
}

bool CGeoTIFFImageExporter::DoExport()
{
    const std::string name = m_settings->GetFormatName();
    // The null check must come first, because the projection code is read through the pointer.
    // Only the yes or no answer is needed here, hence the two null outputs.
    if (!m_mapNavigation || !CGeoTIFFProjectedExporterSink::GetGeoTIFFProjectionKeys(
                                m_mapNavigation->m_projectionCode, nullptr, nullptr)) {
        m_errorText = plat::Format(
            "The image must first be reprojected to a projection supported by the %s format", name.c_str());
        return false;
    }
    // An empty area would give a pixel size of zero in the georeference below.
    if (m_area.IsEmpty()) {
        m_errorText = "The exported area of the image is empty";
        return false;
    }
    // Pictures of fewer bits are widened, so that every line holds one byte a
    // pixel as the tags say.
    plat::Dib widened;
    // Points at the caller's picture or at the widened copy, which is declared outside the block
    // so that it lives until the last line is written.
    const plat::Dib* picture = m_picture;
    if (picture->GetBitsPerPixel() < 8) {
        try {
            widened = picture->ConvertedTo(8);
        } catch (const std::exception& e) {
            m_errorText =
                plat::Format("The image lines could not be obtained - %s", TrimmedMessage(e.what()).c_str());
            return false;
        }
        picture = &widened;
    }
    // Read after the widening, so that depth and palette describe the picture actually written.
    const int width = picture->GetWidth(), height = picture->GetHeight();
    const bool rgb = picture->GetBitsPerPixel() > 8;
    const int palette = picture->GetPaletteSize();
    std::vector<uint8_t> buffer;
    try {
        // Holds one output row: 1000 pixels take 3000 bytes in colour and 1000 otherwise.
        buffer.resize(size_t(width) * (rgb ? 3 : 1));
    } catch (const std::bad_alloc&) {
        m_errorText = "The output buffer could not be created";
        return false;
    }

    plat::FileReplacement save;
    std::string reason;
    if (!save.Begin(m_outputPath, &reason, true)) {
        m_errorText = plat::Format("The output file \"%s\" could not be opened for writing - %s",
                                   m_outputPath.c_str(), reason.c_str());
        return false;
    }
    const plat::GeoTiffLibrary* geo = plat::GeoTiff(&reason);
    // Opens the temporary path, not the target, so the old file survives until the commit.
    TIFF* tif = geo ? geo->XTIFFOpen(save.GetTempPath().c_str(), "w") : nullptr;
    if (!tif) {
        // Without the GeoTIFF library the reason names it.
        m_errorText = plat::Format("The output file \"%s\" could not be opened for writing%s%s",
                                   m_outputPath.c_str(), geo ? "" : " - ", geo ? "" : reason.c_str());
        return false;
    }
    const std::string description = MakeDescription(*m_document);
    // An 8-bit picture without colours of its own is plain grey.
    const uint16_t photometric = rgb           ? PHOTOMETRIC_RGB
                                 : palette > 0 ? PHOTOMETRIC_PALETTE
                                               : PHOTOMETRIC_MINISBLACK;
    // TIFFSetField takes variable arguments and cannot convert them, so the casts must match the
    // type each tag expects. The chain stops at the first tag that fails.
    bool ok = TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(width)) &&
              TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(height)) &&
              TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(1)) &&
              TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(8)) &&
              TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(rgb ? 3 : 1)) &&
              TIFFSetField(tif, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_NONE)) &&
              TIFFSetField(tif, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG)) &&
              TIFFSetField(tif, TIFFTAG_XRESOLUTION, 96.0) && TIFFSetField(tif, TIFFTAG_YRESOLUTION, 96.0) &&
              TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, uint16_t(RESUNIT_INCH)) &&
              TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
    if (ok && photometric == PHOTOMETRIC_PALETTE) {
        // An 8-bit TIFF colour map needs 256 entries per colour, so a shorter palette leaves the
        // rest black. Multiplying by 257 spreads 0..255 over the full 16 bits: 255 becomes 65535
        // and 128 becomes 32896.
        std::vector<uint16_t> red(256, 0), green(256, 0), blue(256, 0);
        for (int i = 0; i < palette && i < 256; ++i) {
            const plat::PaletteEntry& e = picture->GetPalette()[size_t(i)];
            red[size_t(i)] = uint16_t(e.red * 257);
            green[size_t(i)] = uint16_t(e.green * 257);
            blue[size_t(i)] = uint16_t(e.blue * 257);
        }
        ok = TIFFSetField(tif, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
    }
    if (ok)
        ok = TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, description.c_str());
    // Must stay ahead of the georeference step, which writes its own reason into m_errorText.
    if (!ok)
        m_errorText = plat::Format("The tags of \"%s\" could not be set", m_outputPath.c_str());
    if (ok) {
        // Each direction by its own ratio: the resized picture's height is the
        // area's scaled height cut to whole rows, so the width's ratio would
        // place the lower rows up to a picture row too high.
        ok = CGeoTIFFProjectedExporterSink::WriteGeoReference(tif, *m_mapNavigation, m_area.left, m_area.top,
                                                              double(m_area.Width()) / width,
                                                              double(m_area.Height()) / height, &m_errorText);
    }

    // The system's reason of a failed write, as libtiff left it (a full disk, a file too large).
    auto writeFailure = [this](int code) {
        return plat::Format("The file \"%s\" could not be written - %s", m_outputPath.c_str(),
                            code != 0 ? std::strerror(code) : "the disk may be full");
    };
    SetStatus(m_progress, "Exporting image...");
    bool cancelled = false;
    for (int y = 0; ok && y < height; ++y) {
        const uint8_t* line = picture->GetLine(y);
        if (!line) {
            m_errorText = "The image lines could not be obtained";
            ok = false;
            break;
        }
        if (rgb) {
            // The step is 3 bytes for 24 bits and 4 for 32, where the fourth byte is dropped. The
            // picture stores blue first and TIFF wants red first, so the outer two bytes change
            // places.
            const int step = picture->GetBitsPerPixel() / 8;
            for (int x = 0; x < width; ++x) {
                buffer[size_t(x) * 3] = line[x * step + 2];
                buffer[size_t(x) * 3 + 1] = line[x * step + 1];
                buffer[size_t(x) * 3 + 2] = line[x * step];
            }
        } else {
            std::copy(line, line + width, buffer.begin());
        }
        // A successful call does not clear errno, so without this an older, unrelated error could
        // be named as the reason.
        errno = 0;
        if (TIFFWriteScanline(tif, buffer.data(), uint32_t(y), 0) != 1) {
            m_errorText = writeFailure(errno);
            ok = false;
            break;
        }
        if (m_progress) {
            // Asked after each row, the last one included, so a cancel at that point still
            // discards the file.
            if (m_progress->IsCancelled()) {
                cancelled = true;
                break;
            }
            m_progress->OnProgress(double(y + 1) / height);
        }
    }
    if (ok && !cancelled) {
        errno = 0;
        // Forces out what libtiff still holds, while a failure can still be reported and the old
        // file kept.
        if (!TIFFFlush(tif)) {
            m_errorText = writeFailure(errno);
            ok = false;
        }
    }
    // The file has to be closed before it is abandoned or committed, whatever happened above.
    geo->XTIFFClose(tif);
    if (!ok || cancelled) {
        save.Abandon();
        // A cancel is no failure: the old file stays and nothing is said.
        return cancelled && ok;
    }
    // Only here does the new file take the place of the old one.
    if (!save.Commit(&reason)) {
        m_errorText =
            plat::Format("The file \"%s\" could not be written - %s", m_outputPath.c_str(), reason.c_str());
        return false;
    }
    return true;
}
