// Getting, creating, attaching and saving the image and the overlay metafile.
#include "views/ImageControl.h"

#include "documents/TiledImage.h"
#include "platform/base/EmfPlayer.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Picture.h"
#include "platform/base/PictureFilter.h"
#include "platform/gui/RasterCanvas.h"

#include <QImage>
#include <new>


// Deletes the tiled image only when the control owns it. m_ownsImage is shared with m_picture, so
// the flag is cleared only if a tiled image was really held: with none held, it describes the
// picture and must survive this call.
void CImageControl::DropTiledImage()
{
    if (m_tiledImage && m_ownsImage)
        delete m_tiledImage;
    if (m_tiledImage)
        m_ownsImage = false;
    m_tiledImage = nullptr;
}

// Mirror of DropTiledImage for the plain picture. The loading methods call one of the two to clear
// the other kind and can then refill the object of their own kind.
void CImageControl::DropPicture()
{
    if (m_picture && m_ownsImage)
        delete m_picture;
    if (m_picture)
        m_ownsImage = false;
    m_picture = nullptr;
}

// Leaves the control with no image of either kind. Whichever object is held is deleted if owned,
// and its drop clears the flag before the second drop tests it.
void CImageControl::ReleaseImage()
{
    DropPicture();
    DropTiledImage();
    m_hasImage = false;
    m_ownsImage = false;
}

// Gives the loaders a picture to assign into. A picture already held is reused with its ownership
// unchanged, so one that belongs to a caller is overwritten in place. The plain new can throw,
// which is why the calls sit inside RunKit.
plat::Dib& CImageControl::PictureToFill()
{
    if (!m_picture) {
        m_picture = new plat::Dib;
        m_ownsImage = true;
    }
    return *m_picture;
}

// Counterpart of PictureToFill for tiled images. It reports a failed allocation as null instead of
// throwing, because its callers run outside RunKit and test the pointer.
CTiledImage* CImageControl::TiledImageToFill()
{
    if (!m_tiledImage) {
        m_tiledImage = new (std::nothrow) CTiledImage(m_tempFolder);
        m_ownsImage = m_tiledImage != nullptr;
    }
    return m_tiledImage;
}

// Common last step of a successful load, create or set. The image rectangle starts at 0,0 and the
// overlay takes the image's size. The loading and creating methods pass setLoadedSize; SetPicture
// and SetTiledImage do not, so the loaded size recorded earlier stays. A false result from the
// layout makes the caller release the image.
bool CImageControl::HoldImage(int width, int height, bool setLoadedSize, bool resetView, bool notify, bool redraw)
{
    if (setLoadedSize) {
        m_loadedWidth = width;
        m_loadedHeight = height;
    }
    m_imageRect = {0, 0, width, height};
    m_overlayWidth = width;
    m_overlayHeight = height;
    m_hasImage = true;
    return LayOutImage(resetView, notify, redraw);
}

// Exit shared by the methods that load, create or set an image. On failure the control ends up
// empty, since the earlier image is released as well. The early exits pass notify as false.
bool CImageControl::EndImageSetting(bool ok, bool notify)
{
    if (!ok)
        ReleaseImage();
    PostImageReports(notify);
    return ok;
}

bool CImageControl::LoadPicture(const std::string& path, bool resetView, plat::IProgressNotification* progress,
                                bool notify, bool redraw)
{
    if (!IsActive())
        return EndImageSetting(false, false);
    DropTiledImage();
    // DecodeFile may throw; RunKit turns that into false and keeps the text in m_lastError.
    bool ok = RunKit([&] { PictureToFill() = plat::PictureDecoder::DecodeFile(path, progress); });
    // The && matters: m_picture may still be null when decoding failed, so its size is read only
    // after success.
    ok = ok && HoldImage(m_picture->GetWidth(), m_picture->GetHeight(), true, resetView, notify, redraw);
    return EndImageSetting(ok, notify);
}

// Resources of the program are the Qt resources compiled into it (":/...").
bool CImageControl::LoadBitmapResource(const std::string& resource, bool resetView, bool notify, bool redraw)
{
    if (!IsActive())
        return EndImageSetting(false, false);
    DropTiledImage();
    // Only names that begin with ":/" are tried. Another string gives a null QImage, which counts
    // as a failed load, so a file on disk cannot be opened this way.
    const QImage image = resource.rfind(":/", 0) == 0 ? QImage(QString::fromStdString(resource)) : QImage();
    bool ok = !image.isNull() && RunKit([&] { PictureToFill() = plat::ImageToDib(image); });
    ok = ok && HoldImage(m_picture->GetWidth(), m_picture->GetHeight(), true, resetView, notify, redraw);
    return EndImageSetting(ok, notify);
}

bool CImageControl::LoadTiledImage(const std::string& path, int maxWidth, int maxHeight, bool resetView,
                                   plat::IProgressNotification* progress, bool notify, bool redraw)
{
    if (!IsActive())
        return EndImageSetting(false, false);
    DropPicture();
    CTiledImage* image = TiledImageToFill();
    bool ok = image && image->LoadFromFile(path, maxWidth, maxHeight, progress);
    ok = ok && HoldImage(image->GetWidth(), image->GetHeight(), true, resetView, notify, redraw);
    return EndImageSetting(ok, notify);
}

bool CImageControl::CreatePicture(int width, int height, int bitsPerPixel, plat::COLORREF fill, bool resetView,
                                  bool notify, bool redraw)
{
    // A size below 1 is treated like an inactive control: the image held so far is released too.
    if (!IsActive() || width < 1 || height < 1)
        return EndImageSetting(false, false);
    DropTiledImage();
    bool ok = RunKit([&] {
        plat::Dib& picture = PictureToFill();
        picture.Create(width, height, bitsPerPixel);
        // Only 8-bit and 32-bit pictures get the fill colour. Other depths keep the content Create
        // gave them.
        if (bitsPerPixel == 8 || bitsPerPixel == 32)
            plat::PictureFilter::Fill(picture, fill);
    });
    ok = ok && HoldImage(width, height, true, resetView, notify, redraw);
    return EndImageSetting(ok, notify);
}

bool CImageControl::CreateImage(int width, int height, int bitsPerPixel, int createValue, bool resetView,
                                bool notify, bool redraw)
{
    if (!IsActive() || width < 1 || height < 1)
        return EndImageSetting(false, false);
    DropPicture();
    CTiledImage* image = TiledImageToFill();
    bool ok = image && image->Create(width, height, bitsPerPixel, nullptr, 0, createValue, nullptr);
    ok = ok && HoldImage(width, height, true, resetView, notify, redraw);
    return EndImageSetting(ok, notify);
}

bool CImageControl::SetPicture(plat::Dib* picture, bool owned, bool resetView, bool notify, bool redraw)
{
    if (!IsActive())
        return EndImageSetting(false, false);
    // Setting the picture that is already held must not release it, or the pointer would dangle.
    // In that case the ownership flag stays as it was and owned is ignored.
    if (!picture || picture != m_picture) {
        ReleaseImage();
        m_picture = picture;
        m_ownsImage = owned;
    }
    // If the new picture is not valid or cannot be laid out, EndImageSetting drops it, and deletes
    // it when owned was passed as true. When the control is inactive the picture is not taken over
    // at all.
    const bool ok = m_picture && m_picture->IsValid() &&
                    HoldImage(m_picture->GetWidth(), m_picture->GetHeight(), false, resetView, notify, redraw);
    return EndImageSetting(ok, notify);
}

bool CImageControl::SetTiledImage(CTiledImage* image, bool owned, bool resetView, bool notify, bool redraw)
{
    if (!IsActive())
        return EndImageSetting(false, false);
    // Same rule as in SetPicture: the image already held is kept together with its ownership, and
    // null releases whatever is there.
    if (!image || image != m_tiledImage) {
        ReleaseImage();
        m_tiledImage = image;
        m_ownsImage = owned;
    }
    const bool ok = m_tiledImage &&
                    HoldImage(m_tiledImage->GetWidth(), m_tiledImage->GetHeight(), false, resetView, notify, redraw);
    return EndImageSetting(ok, notify);
}

bool CImageControl::SavePicture(const std::string& path, plat::IProgressNotification* progress)
{
    if (!m_hasImage)
        return false;
    // A plain picture is written as BMP, encoder 0, where the quality of 100 has no effect. With
    // m_hasImage set and no picture, the image is a tiled one, which saves itself.
    if (m_picture)
        return SaveWithEncoder(path, 0, 100, progress);
    return m_tiledImage->SaveTo(path, progress);
}

// Encoder numbers are 0 for BMP, 1 for TIFF, 2 for JPEG and 3 for PNG; others return false. Only
// JPEG reads quality. Tiled images are refused.
bool CImageControl::SaveWithEncoder(const std::string& path, int encoder, int quality,
                                    plat::IProgressNotification* progress)
{
    if (!m_hasImage || !m_picture)
        return false;
    plat::PictureFormat format;
    plat::PictureEncodeOptions options;
    switch (encoder) {
    case 0:
        format = plat::PictureFormat::bmp;
        break;
    case 1:
        format = plat::PictureFormat::tiff;
        break;
    case 2:
        format = plat::PictureFormat::jpeg;
        options.jpegQuality = quality;
        options.jpegOptimizeHuffman = true;
        options.dotsPerInch = 72;
        break;
    case 3:
        format = plat::PictureFormat::png;
        options.pngCompressionLevel = 3;
        break;
    default:
        return false;
    }
    // The picture is encoded completely in memory first, so an encoding error returns before the
    // file is touched.
    std::vector<uint8_t> bytes;
    if (!RunKit([&] { bytes = plat::PictureEncoder::EncodeMemory(*m_picture, format, options, progress); }))
        return false;
    std::string error;
    // The file is replaced whole: a failed save leaves the old one.
    const bool ok = plat::WriteWholeFile(path, bytes.data(), bytes.size(), &error);
    if (!ok)
        m_lastError = error.empty() ? "Could not write file \"" + path + "\"" : error;
    return ok;
}

// The whole metafile is read into memory whatever memoryCopy asks: no file
// handle stays open behind the overlay.
bool CImageControl::LoadMetafileOverlay(const std::string& path, bool memoryCopy, bool show, bool redraw)
{
    (void)memoryCopy;
    if (!IsActive())
        return false;
    // The earlier overlay goes before the new one is read, so a failed load leaves the control
    // without an overlay.
    DropOverlay();
    // release() hands the object over from the smart pointer; from here DropOverlay has to delete
    // it, which the ownership flag on the next line records.
    m_overlay = plat::EnhMetafile::FromFileAnyKind(path).release();
    m_ownsOverlay = m_overlay != nullptr;
    ShowMetafileOverlay(show, false);
    if (redraw)
        Redraw(false);
    return m_overlay != nullptr;
}

bool CImageControl::SetMetafileOverlay(plat::EnhMetafile* metafile, bool owned, bool show, bool redraw)
{
    if (!IsActive())
        return false;
    // Passing the overlay already held skips the drop, which could otherwise delete the very
    // object stored below. Unlike SetPicture, this method takes over the new owned value even
    // then. Null removes the overlay and returns false.
    if (metafile != m_overlay)
        DropOverlay();
    m_overlay = metafile;
    m_ownsOverlay = owned;
    ShowMetafileOverlay(show, false);
    if (redraw)
        Redraw(false);
    return metafile != nullptr;
}

// An overlay the control does not own is never deleted here: its owner
// still holds it.
plat::EnhMetafile* CImageControl::DetachMetafileOverlay(bool deleteIt, bool redraw)
{
    if (!IsActive())
        return nullptr;
    // Without deleteIt the pointer is returned, and the caller has to see to an overlay the
    // control owned. With deleteIt the result is null, whoever owns the overlay.
    plat::EnhMetafile* overlay = m_overlay;
    if (deleteIt && overlay) {
        if (m_ownsOverlay)
            delete overlay;
        overlay = nullptr;
    }
    m_overlay = nullptr;
    if (redraw)
        Redraw(false);
    return overlay;
}

bool CImageControl::SaveMetafileOverlay(const std::string& path)
{
    if (!IsActive() || !m_overlay)
        return false;
    return m_overlay->Save(path);
}
