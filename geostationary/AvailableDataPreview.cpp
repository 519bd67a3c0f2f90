// The catalogue's previews: names, the update protocol and the picture
// previews of products whose data field is itself a picture.
#include "core/Path.h"
#include "geostationary/AvailableData.h"
#include "geostationary/XRITFile.h"
#include "navigation/Navigation.h"
#include "overlays/Overlays.h"
#include "platform/base/Dib.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Format.h"
#include "platform/base/Picture.h"
#include "platform/base/PictureFilter.h"
#include "polar/AcquiredFile.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <thread>

namespace {

// Counts all tries, not repeats. A pause follows a failed try only when another is left, so three
// failures cost two pauses of 250 ms, half a second in which the calling thread is blocked.
constexpr int kAttempts = 3;

void PauseBeforeRetry()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
}

// The tallest real image is twice as tall as it is wide (the HRV image).
constexpr double kMaxPreviewHeightToWidth = 2.0;

// A preview is small on both sides: the width setting bounds the height too,
// else a narrow strip of a tall image (a header may claim tens of thousands of
// lines) makes a huge picture drawn pixel by pixel through the navigation.
double PreviewScale(int64_t columns, int64_t lines, int previewWidth)
{
    // The inner max keeps a width setting of 0 from dividing by zero, and the 1.0 below keeps
    // small pictures from being enlarged. With a width of 200, an image of 1000 columns by 10000
    // lines gives max(1, 5, 25) = 25, hence a preview of 40 by 400.
    const double side = double(std::max(1, previewWidth));
    return std::max({1.0, double(columns) / side, double(lines) / (side * kMaxPreviewHeightToWidth)});
}

} // namespace

// Codes other than 1, 2 and 3 give a bitmap. GetPreviewPath takes the file extension from the same
// setting through PreviewExtension, so a new code has to be added in both places. The options are
// filled in for every format.
CAvailableData::TPreviewEncoder CAvailableData::CreatePreviewEncoder(int previewFormat)
{
    TPreviewEncoder encoder{plat::PictureFormat::bmp, {}};
    switch (previewFormat) {
    case 1:
        encoder.format = plat::PictureFormat::tiff;
        break;
    case 2:
        encoder.format = plat::PictureFormat::jpeg;
        break;
    case 3:
        encoder.format = plat::PictureFormat::png;
        break;
    default:
        break;
    }
    encoder.options.pngCompressionLevel = 3;
    encoder.options.jpegQuality = 75;
    encoder.options.jpegOptimizeHuffman = false;
    encoder.options.dotsPerInch = 72;
    return encoder;
}

std::string CAvailableData::PreviewFileIn(const std::string& folder, const std::string& name,
                                          bool create) const
{
    // The name comes from header text: it may name a file only, never a
    // place outside the folder.
    const std::string safe = xrit::SafeFileName(name);
    // An empty name or "." would stand for the folder itself. The empty answer leaves the
    // product's path empty, so a later UpdatePreview tries to name it again.
    if (safe.empty() || safe == ".")
        return std::string();
    std::string path;
    ComposePath(folder, safe, &path, create);
    return path;
}

std::string CAvailableData::PreviewBaseName(CAcquiredFile* file, const CAvailableDataProduct* product,
                                            bool withId)
{
    if (!file)
        return std::string();
    return xrit::SafeFileName(
        file->GetPreviewName(product ? product->m_name : std::string(), false, withId, true));
}

std::string CAvailableData::GetPreviewPath(CAcquiredFile* file, const CAvailableDataProduct* product,
                                           bool withId)
{
    std::string name = PreviewBaseName(file, product, withId);
    // A null file gives an empty name, so the first test also guards the call through file. Files
    // that are not images keep a name without an extension here, while the two functions below
    // answer empty for them.
    if (!name.empty() && file->IsImageFile(true))
        name += PreviewExtension(m_previewFormat);
    return name;
}

std::string CAvailableData::GetNavigationPath(CAcquiredFile* file, const CAvailableDataProduct* product,
                                              bool withId)
{
    if (!file || !file->IsImageFile(true))
        return std::string();
    return PreviewBaseName(file, product, withId) + ".nav";
}

std::string CAvailableData::GetOverlayMetafilePath(CAcquiredFile* file, const CAvailableDataProduct* product,
                                                   bool withId)
{
    if (!file || !file->IsImageFile(true))
        return std::string();
    return PreviewBaseName(file, product, withId) + ".nmf";
}

void CAvailableData::FreePreviewBitmap()
{
    m_previewBitmap.reset();
}

bool CAvailableData::CreatePreviewBitmap()
{
    // Replaces any earlier picture with an empty one that still has to be filled by a decoder.
    m_previewBitmap = std::make_unique<plat::Dib>();
    return true;
}

bool CAvailableData::MakeBlankPreview(int width, int height, int dataBits)
{
    // The old picture goes first, so that both are never in memory together. The new one is stored
    // only once it is allocated and filled; a failure leaves no picture at all.
    FreePreviewBitmap();
    try {
        // Data of up to 16 bits per pixel gets an 8-bit preview, deeper data a 24-bit one: 10 bits
        // give 8, and 32 bits give 24.
        auto bitmap = std::make_unique<plat::Dib>(width, height, dataBits <= 16 ? 8 : 24);
        bitmap->Fill(plat::RGB(32, 32, 32));
        m_previewBitmap = std::move(bitmap);
        return true;
    } catch (const std::exception&) {
        FreePreviewBitmap();
        return false;
    }
}

bool CAvailableData::UpdatePreview(CAcquiredFile* file, CNavigation*, CAvailableDataProduct* product,
                                   bool allowNonImage, bool alreadyLoaded)
{
    // Without a file or a product nothing can be named or built, so the caller's own state is
    // handed back.
    if (!file || !product)
        return alreadyLoaded;
    const bool image = file->IsImageFile(true);
    if (m_log)
        m_log->SetStatusText(plat::Format("Updating preview for %s: %s: %s: %s",
                                          product->m_serviceName.c_str(), product->m_fileTypeText.c_str(),
                                          product->m_dataSetName.c_str(), product->m_name.c_str()));
    bool loaded = false;
    if (!product->m_previewPath.empty()) {
        loaded = alreadyLoaded;
        if (!loaded && image && CreatePreviewBitmap()) {
            for (int attempt = 0; attempt < kAttempts && !loaded; ++attempt) {
                // A missing file uses up its tries without pausing. Only a decoder exception
                // waits, which gives a file that is still being written time to be finished.
                if (!plat::FileExists(product->m_previewPath))
                    continue;
                try {
                    *m_previewBitmap = plat::PictureDecoder::DecodeFile(product->m_previewPath);
                    loaded = m_previewBitmap->IsValid();
                } catch (const std::exception&) {
                    if (attempt + 1 < kAttempts)
                        PauseBeforeRetry();
                }
            }
        }
    } else {
        // A preview that had no path is named but not looked for on disk, so unless the caller
        // already has it loaded it is built anew below.
        const std::string name = GetPreviewPath(file, product, true);
        if (!name.empty())
            product->m_previewPath = PreviewFileIn(m_previewFolder, name, true);
        loaded = alreadyLoaded;
    }
    if (product->m_navigationPath.empty()) {
        const std::string name = GetNavigationPath(file, product, true);
        if (!name.empty())
            product->m_navigationPath = PreviewFileIn(m_previewFolder, name, true);
    }
    if (product->m_overlayMetafilePath.empty()) {
        const std::string name = GetOverlayMetafilePath(file, product, true);
        if (!name.empty())
            product->m_overlayMetafilePath = PreviewFileIn(m_previewFolder, name, true);
    }
    bool answer = true;
    if (!loaded) {
        // An image gets a blank picture to be filled in segment by segment; for anything else the
        // caller decides through allowNonImage whether having no scaled picture is acceptable.
        answer = image ? ScalePreview(file, product) : allowNonImage;
        if (answer)
            product->SetOwnsPreviewFiles(true);
    }
    if (!answer)
        FreePreviewBitmap();
    return answer;
}

bool CAvailableData::ScalePreview(CAcquiredFile* file, CAvailableDataProduct* product)
{
    CNavigation* navigation = product ? product->GetNavigation() : nullptr;
    if (file && navigation) {
        const int columns = navigation->GetImageWidth();
        const int lines = navigation->GetImageHeight();
        const double scale = PreviewScale(columns, lines, m_previewWidth);
        // Set before WriteOverlayMetafile, which passes this navigation on, so that the overlay is
        // written with the reduced scale.
        navigation->m_subsampling = scale;
        // Truncation could give 0 on a narrow image: 10 columns at scale 25 make 0.4, which is
        // raised to 1.
        if (MakeBlankPreview(std::max(1, int(columns / scale)), std::max(1, int(lines / scale)),
                             file->GetBitsPerPixel("", true))) {
            // The result is not checked: a preview without its overlay still counts as made.
            WriteOverlayMetafile(product);
            return true;
        }
    }
    // Dropping the navigation makes PreparePreview answer false for later segments and SavePreview
    // skip the navigation file.
    if (product)
        product->SetNavigation(nullptr);
    FreePreviewBitmap();
    return false;
}

bool CAvailableData::PreparePreview(CAcquiredFile* file, CNavigation* segmentNavigation,
                                    CAvailableDataProduct* product)
{
    return file && segmentNavigation && product && m_previewBitmap && product->GetNavigation();
}

bool CAvailableData::DrawSegment(CAcquiredFile* file, CNavigation* segmentNavigation,
                                 CAvailableDataProduct* product)
{
    // Draws nothing at this level and only tells whether drawing could start. The qualified name
    // calls this class's own check even from a derived object.
    return CAvailableData::PreparePreview(file, segmentNavigation, product);
}

bool CAvailableData::SavePreview(CAvailableDataProduct* product)
{
    if (!product)
        return false;
    // Without a valid picture this step is skipped rather than failed, and the navigation is still
    // saved.
    if (m_previewBitmap && m_previewBitmap->IsValid()) {
        const TPreviewEncoder encoder = CreatePreviewEncoder(m_previewFormat);
        bool written = false;
        for (int attempt = 0; attempt < kAttempts && !written; ++attempt) {
            try {
                plat::PictureEncoder::EncodeFile(*m_previewBitmap, encoder.format, product->m_previewPath,
                                                 encoder.options);
                written = true;
            } catch (const std::exception&) {
                if (attempt + 1 < kAttempts)
                    PauseBeforeRetry();
            }
        }
        // Leaves before the navigation is written, so a failed picture does not get a fresh
        // navigation file beside it.
        if (!written)
            return false;
    }
    if (product->GetNavigation() && !product->m_navigationPath.empty()) {
        for (int attempt = 0; attempt < kAttempts; ++attempt) {
            try {
                // An answer of false is retried just like an exception.
                if (product->GetNavigation()->SaveToFile(product->m_navigationPath))
                    return true;
            } catch (const std::exception&) {
            }
            if (attempt + 1 < kAttempts)
                PauseBeforeRetry();
        }
        return false;
    }
    return true;
}

bool CAvailableData::WriteOverlayMetafile(CAvailableDataProduct* product)
{
    if (!product || !m_overlays)
        return false;
    return m_overlays->WriteMetafile(product->m_overlayMetafilePath, product->GetNavigation(), 1);
}

bool CAvailableData::MakePicturePreview(CAcquiredFile* file, CAvailableDataProduct* product)
{
    if (!file || !product || !CreatePreviewBitmap()) {
        FreePreviewBitmap();
        return false;
    }
    uint8_t* data = nullptr;
    uint64_t size = 0;
    // The buffer belongs to this function from here on and is released by std::free below. Code
    // added in between must not return early or let an exception out.
    bool ok = file->ReadDataBlock(&data, &size, 1, false) && data && size > 0;
    if (ok) {
        try {
            *m_previewBitmap =
                plat::PictureDecoder::DecodeMemory(data, size_t(std::min<uint64_t>(size, 2147483647u)));
        } catch (const std::exception&) {
        }
        plat::Dib& bitmap = *m_previewBitmap;
        // Also judges a failed decode, whose exception is swallowed above. Pictures under 17
        // pixels on either side are turned down.
        ok = bitmap.GetWidth() >= 17 && bitmap.GetHeight() >= 17 && bitmap.GetBitsPerPixel() > 0;
        if (ok) {
            const double scale = PreviewScale(bitmap.GetWidth(), bitmap.GetHeight(), m_previewWidth);
            if (scale != 1.0) {
                try {
                    const int w = int(bitmap.GetWidth() / scale), h = int(bitmap.GetHeight() / scale);
                    if (bitmap.GetBitsPerPixel() == 32) {
                        bitmap = plat::PictureFilter::ResizeBilinear(bitmap, w, h);
                    } else {
                        const int bits = bitmap.GetBitsPerPixel();
                        // Bilinear filtering mixes neighbouring values, which is meaningless for
                        // palette indexes, so the picture is resized as 32-bit colour and
                        // converted back. Depth and palette are read first because the assignment
                        // below overwrites the bitmap.
                        const std::vector<plat::PaletteEntry> palette = bitmap.GetPalette();
                        const plat::Dib wide =
                            plat::PictureFilter::ResizeBilinear(bitmap.ConvertedTo(32), w, h);
                        bitmap = wide.ConvertedTo(bits, palette.empty() ? nullptr : &palette);
                    }
                } catch (const std::exception&) {
                    ok = false;
                }
            }
        }
    }
    // Reached on success and failure alike; freeing a null pointer does nothing.
    std::free(data);
    if (!ok) {
        FreePreviewBitmap();
        return false;
    }
    // The answer says that the picture is in m_previewBitmap, not that it reached the disk, as the
    // result of saving is not passed on.
    if (!product->m_previewPath.empty())
        SavePreview(product);
    return true;
}
