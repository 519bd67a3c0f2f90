/*
 * Holds an unscaled source image beside the view image that the base control displays, and adds
 * cursor, nudge and profile mouse modes to it. The source is either a tiled image or a plain
 * picture; edits go to the source, and RebuildViewImage then copies it into the view. Mouse
 * handlers turn client positions into image points, keep the drag state between press, move and
 * release, and pass results to the view's readouts or the main frame's profiler. When the control
 * is bound to a document, magnification, scroll, offset and cursor changes are written back to it.
 * A small scope class at the end switches decorations temporarily.
 */
#include "views/OstrelImageControl.h"

#include "documents/ImageDoc.h"
#include "documents/TiledImage.h"
#include "export/PrintExportSettings.h"
#include "navigation/Navigation.h"
#include "platform/base/Picture.h"
#include "platform/base/PictureFilter.h"
#include "processing/Profile.h"
#include "shell/MainFrame.h"
#include "shell/OstrelApp.h"
#include "views/ImageView.h"
#include "views/ImageViewOverlays.h"

#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPoint>
#include <algorithm>
#include <memory>
#include <new>

COSTRELImageControl::COSTRELImageControl(QWidget* parent)
    : CImageControl(parent), m_overlayState(std::make_unique<CImageOverlayState>())
{
}

COSTRELImageControl::~COSTRELImageControl()
{
    // Both calls respect the ownership flags, so a borrowed source or profile is only forgotten,
    // not deleted.
    DeleteSourceImage();
    RemoveProfile(false);
}

// Initialise clears the document and view pointers, so they are assigned only after it succeeds.
// On failure both stay null.
bool COSTRELImageControl::CreateControl(const std::string& tempFolder, CImageDoc* document, CImageView* view)
{
    if (!Initialise(tempFolder))
        return false;
    m_document = document;
    m_view = view;
    m_overlayState->SetSettings(GetApplicationOverlaySettings());
    m_overlayState->UseDocumentNavigation(document);
    return true;
}

// Returns the control to an empty state before the base sets itself up: source and profile
// dropped, the decorations listed here off, cursor point at (-1, -1), which stands for no point.
bool COSTRELImageControl::Initialise(const std::string& tempFolder)
{
    m_ready = false;
    m_document = nullptr;
    m_view = nullptr;
    DeleteSourceImage();
    m_showStation = m_showFeaturePoints = m_showFeatureLines = m_showRangeRings = m_showLegends = false;
    m_showLightning = false;
    m_legendSpacing = kDefaultLegendSpacing;
    RemoveProfile(false);
    m_cursorPoint = {-1, -1};
    return CImageControl::Initialise(tempFolder);
}

bool COSTRELImageControl::FreeResources()
{
    DeleteSourceImage();
    return CImageControl::FreeResources();
}

void COSTRELImageControl::Detach()
{
    m_ready = false;
    DeleteSourceImage();
}

void COSTRELImageControl::SetLegendSpacing(double spacing, bool redraw)
{
    SetDisplayValue(m_legendSpacing, spacing, redraw);
}

// ------------------------------------------------------------ source image

void COSTRELImageControl::DeleteSourceImage()
{
    // One flag covers both pointers. That works because the two setters empty the source before
    // storing a new one, so at most one pointer is set, and deleting the null one does nothing.
    if (m_ownsSource) {
        delete m_sourceTiledImage;
        delete m_sourcePicture;
    }
    m_sourceTiledImage = nullptr;
    m_sourcePicture = nullptr;
    m_ownsSource = false;
    m_sourceRect = {};
    DeleteGdiCaches();
}

// With owned true the control takes the image over even when it refuses it: the image is deleted
// before false is returned. Callers must not touch or delete it after a failed call. A null image
// just empties the source and also returns false.
bool COSTRELImageControl::SetSourceTiledImage(CTiledImage* image, bool owned)
{
    // Setting the image already held changes only who owns it. Going on to DeleteSourceImage would
    // free an owned image and then store the dead pointer.
    if (image && image == m_sourceTiledImage) {
        m_ownsSource = image && owned;
        return image != nullptr;
    }
    DeleteSourceImage();
    if (!image || !IsActive()) {
        if (owned)
            delete image;
        return false;
    }
    m_sourceTiledImage = image;
    m_ownsSource = owned;
    m_sourceRect = {0, 0, image->GetWidth(), image->GetHeight()};
    return true;
}

// Follows the same ownership rule as SetSourceTiledImage, and also refuses a picture that is not
// valid. The previous source is gone by then, even when the new one is refused.
bool COSTRELImageControl::SetSourcePicture(plat::Dib* picture, bool owned)
{
    if (picture && picture == m_sourcePicture) {
        m_ownsSource = owned;
        return true;
    }
    DeleteSourceImage();
    if (!picture || !IsActive() || !picture->IsValid()) {
        if (owned)
            delete picture;
        return false;
    }
    m_sourcePicture = picture;
    m_ownsSource = owned;
    m_sourceRect = {0, 0, picture->GetWidth(), picture->GetHeight()};
    return true;
}

// Runs one change of the source picture and turns failures into false. After success the source
// rectangle is read again, so steps may change the size freely. After a picture error or lack of
// memory the whole source is dropped, not rolled back; only the picture error leaves a text. Other
// exceptions pass through to the caller.
bool COSTRELImageControl::PictureStep(const std::function<void()>& step)
{
    try {
        step();
        if (m_sourcePicture)
            m_sourceRect = {0, 0, m_sourcePicture->GetWidth(), m_sourcePicture->GetHeight()};
        return true;
    } catch (const plat::PictureException& e) {
        SetLastErrorText(e.what());
    } catch (const std::bad_alloc&) {
        // Out of memory is answered as a plain failure.
    }
    DeleteSourceImage();
    return false;
}

bool COSTRELImageControl::CreateSourcePicture(int width, int height, int bitsPerPixel, plat::COLORREF colour)
{
    DeleteSourceImage();
    if (!IsActive() || width < 1 || height < 1)
        return false;
    auto picture = std::make_unique<plat::Dib>();
    const bool made = PictureStep([&] {
        picture->Create(width, height, bitsPerPixel);
        // Palette pictures take the nearest entry of their new palette, the others the colour.
        plat::PictureFilter::Fill(*picture, colour);
        // The pointer is released only here, so an exception in Create or Fill still frees the
        // picture. From this call on SetSourcePicture is responsible for it, accepted or not.
        SetSourcePicture(picture.release(), true);
    });
    // The step ignores the result of SetSourcePicture, so the pointer is tested too: a refused
    // picture leaves it null although nothing was thrown.
    return made && m_sourcePicture;
}

bool COSTRELImageControl::LoadSourcePicture(const std::string& path, plat::IProgressNotification* progress)
{
    // The old source goes before decoding starts, so a failed load leaves no source at all.
    DeleteSourceImage();
    if (!IsActive())
        return false;
    auto picture = std::make_unique<plat::Dib>();
    const bool loaded = PictureStep([&] {
        *picture = plat::PictureDecoder::DecodeFile(path, progress);
        SetSourcePicture(picture.release(), true);
    });
    return loaded && m_sourcePicture;
}

// The encoder number picks the format: 0 BMP, 1 TIFF, 2 JPEG, 3 PNG; other numbers fail before
// anything is written. The quality counts for JPEG only. This does not go through PictureStep,
// because a failed save must not cost the user the source picture.
bool COSTRELImageControl::SaveSourcePicture(const std::string& path, int encoder, int quality,
                                            plat::IProgressNotification* progress)
{
    if (!m_sourcePicture)
        return false;
    plat::PictureEncodeOptions options;
    plat::PictureFormat format = plat::PictureFormat::unknown;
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
    try {
        plat::PictureEncoder::EncodeFile(*m_sourcePicture, format, path, options, progress);
        return true;
    } catch (const plat::PictureException& e) {
        SetLastErrorText(e.what());
    } catch (const std::bad_alloc&) {
    }
    return false;
}

bool COSTRELImageControl::ConvertSourceToTrueColour()
{
    if (m_sourceTiledImage)
        return m_sourceTiledImage->ConvertTo32Bit(nullptr);
    if (!m_sourcePicture)
        return false;
    if (m_sourcePicture->GetBitsPerPixel() == 32)
        return true;
    // The converted picture is built completely before the assignment replaces the old one.
    return PictureStep([&] { *m_sourcePicture = m_sourcePicture->ConvertedTo(32); });
}

bool COSTRELImageControl::ConvertSourceTo8Bit()
{
    if (m_sourceTiledImage)
        return m_sourceTiledImage->GetBitsPerPixel() == 8 || m_sourceTiledImage->ConvertTo8Bit(nullptr);
    if (!m_sourcePicture)
        return false;
    const int bpp = m_sourcePicture->GetBitsPerPixel();
    if (bpp == 8)
        return true;
    // The red channel alone becomes the grey value, so a pixel of red 200, green 50, blue 10 turns
    // into 200. The grey picture is filled separately and moved in after the loops, because the
    // source is read until the last pixel.
    return PictureStep([&] {
        const plat::Dib& from = *m_sourcePicture;
        plat::Dib grey(from.GetWidth(), from.GetHeight(), 8);
        grey.SetGreyPalette();
        for (int y = 0; y < from.GetHeight(); ++y)
            for (int x = 0; x < from.GetWidth(); ++x)
                grey.SetPixel8(x, y, uint8_t(plat::GetRValue(from.GetPixelColor(x, y))));
        *m_sourcePicture = std::move(grey);
    });
}

bool COSTRELImageControl::ResizeSource(int width, int height, plat::IProgressNotification* progress)
{
    if (m_sourceTiledImage) {
        if (!m_sourceTiledImage->Resize(width, height, progress))
            return false;
        // The size is read back from the image rather than taken from the arguments, so the
        // rectangle matches what the image really has.
        m_sourceRect = {0, 0, m_sourceTiledImage->GetWidth(), m_sourceTiledImage->GetHeight()};
        return true;
    }
    if (!m_sourcePicture || width < 1 || height < 1)
        return false;
    return PictureStep([&] {
        plat::Dib& picture = *m_sourcePicture;
        const int bpp = picture.GetBitsPerPixel();
        if (bpp == 32) {
            picture = plat::PictureFilter::ResizeBilinear(picture, width, height, progress);
            // This leaves only the lambda; PictureStep still updates the source rectangle
            // afterwards.
            return;
        }
        // The filter works on true colour: through a 32-bit copy and back, without progress.
        const std::vector<plat::PaletteEntry> palette = picture.GetPalette();
        plat::Dib resized =
            plat::PictureFilter::ResizeBilinear(picture.ConvertedTo(32), width, height, nullptr);
        // A picture with a palette is converted back with its own old palette, while one without,
        // such as 24-bit, passes null.
        picture = resized.ConvertedTo(bpp, palette.empty() ? nullptr : &palette);
    });
}

bool COSTRELImageControl::CopySourceColourTable(const CTiledImage* image)
{
    return image && m_sourceTiledImage && m_sourceTiledImage->CopyColourTableFrom(*image);
}

// Both pictures must have at most 8 bits per pixel. Only the palette is replaced: the pixel
// indices stay, so each pixel takes whatever colour the new palette has at its index.
bool COSTRELImageControl::CopySourcePalette(const plat::Dib* picture)
{
    if (!picture || !m_sourcePicture || picture->GetBitsPerPixel() > 8 ||
        m_sourcePicture->GetBitsPerPixel() > 8)
        return false;
    m_sourcePicture->GetPalette() = picture->GetPalette();
    return true;
}

bool COSTRELImageControl::CreateSourceImage(int width, int height, int bitsPerPixel, int spare)
{
    DeleteSourceImage();
    if (!IsActive() || width < 1 || height < 1)
        return false;
    auto* image = new (std::nothrow) CTiledImage(GetTemporaryFolder());
    if (!image)
        return false;
    // Until SetSourceTiledImage takes the image over, it belongs to this method and has to be
    // deleted on failure. After the hand-over no delete is needed, even if the result is false.
    if (!image->Create(width, height, bitsPerPixel, nullptr, 0, spare, nullptr)) {
        delete image;
        return false;
    }
    return SetSourceTiledImage(image, true);
}

bool COSTRELImageControl::LoadSourceTiledImage(const std::string& path, plat::IProgressNotification* progress)
{
    DeleteSourceImage();
    if (!IsActive())
        return false;
    auto* image = new (std::nothrow) CTiledImage(GetTemporaryFolder());
    if (!image)
        return false;
    // As in CreateSourceImage, the image is still this method's own here, and the earlier source
    // is already gone.
    if (!image->LoadFromFile(path, 0, 0, progress)) {
        delete image;
        return false;
    }
    return SetSourceTiledImage(image, true);
}

bool COSTRELImageControl::SaveSourceImage(const std::string& path, plat::IProgressNotification* progress)
{
    // A picture is written with encoder 0, which is BMP, whatever extension the path has; a tiled
    // image uses its own file format.
    if (m_sourcePicture)
        return SaveSourcePicture(path, 0, 0, progress);
    return m_sourceTiledImage && m_sourceTiledImage->SaveTo(path, progress);
}

int COSTRELImageControl::GetSourceBitsPerPixel() const
{
    if (m_sourcePicture)
        return m_sourcePicture->GetBitsPerPixel();
    return m_sourceTiledImage ? m_sourceTiledImage->GetBitsPerPixel() : 0;
}

// Answers a pixel as 0xAARRGGBB. Points outside the source, a control without a source and
// unsupported depths all give opaque black, so callers cannot tell these from a black pixel.
uint32_t COSTRELImageControl::GetSourcePixel(int x, int y) const
{
    constexpr uint32_t kOpaqueBlack = 0xFF000000u;
    if (m_sourcePicture && m_sourceRect.Contains(x, y)) {
        switch (m_sourcePicture->GetBitsPerPixel()) {
        case 8: {
            // The stored byte is repeated in all three channels and the palette is not consulted:
            // 0x40 gives 0xFF404040.
            const uint32_t v = m_sourcePicture->GetPixel8(x, y);
            return kOpaqueBlack | v | (v << 8) | (v << 16);
        }
        case 24: {
            // A COLORREF has red in its lowest byte, so the channels are put in the opposite
            // order: red 1, green 2, blue 3 gives 0xFF010203.
            const plat::COLORREF c = m_sourcePicture->GetPixelColor(x, y);
            return kOpaqueBlack | uint32_t(plat::GetRValue(c)) << 16 | uint32_t(plat::GetGValue(c)) << 8 |
                   uint32_t(plat::GetBValue(c));
        }
        case 32:
            // A 32-bit value is returned as stored, with its own top byte instead of a forced
            // 0xFF.
            return m_sourcePicture->GetPixel32(x, y);
        default:
            return kOpaqueBlack;
        }
    }
    if (!m_sourceTiledImage || !m_sourceRect.Contains(x, y))
        return kOpaqueBlack;
    switch (m_sourceTiledImage->GetBitsPerPixel()) {
    case 8: {
        const uint32_t v = m_sourceTiledImage->GetPixel8(x, y);
        return kOpaqueBlack | v | (v << 8) | (v << 16);
    }
    case 32:
        return m_sourceTiledImage->GetPixelRGB(x, y);
    default:
        return kOpaqueBlack;
    }
}

// Copies the source into the image on display, leaving the source unchanged. A picture takes
// priority over a tiled image. Edits to the source become visible only through this call.
bool COSTRELImageControl::RebuildViewImage(bool notify, bool redraw, plat::IProgressNotification* progress)
{
    if (m_sourcePicture && IsActive()) {
        plat::Dib* view = GetPicture();
        // Filled only when the control has no picture yet. It owns the new one until SetPicture
        // receives it, so the early return on lack of memory leaks nothing.
        std::unique_ptr<plat::Dib> made;
        if (!view) {
            made = std::make_unique<plat::Dib>();
            view = made.get();
        }
        if (progress)
            progress->OnProgress(0.5);
        try {
            *view = *m_sourcePicture;
        } catch (const std::bad_alloc&) {
            return false;
        }
        if (progress)
            progress->OnProgress(1.0);
        // The copy is shown at once, whether or not the control held a picture before.
        if (made)
            return SetPicture(made.release(), true, false, notify, true);
        // The existing picture object was overwritten in place, so SetPicture is not called; the
        // layout has to be redone because the copy may have another size.
        Relayout(true, notify, true);
        return true;
    }
    if (!m_sourceTiledImage || !IsActive())
        return false;
    // A fresh copy replaces the view image, so its size and layout follow the source.
    auto view = std::make_unique<CTiledImage>(GetTemporaryFolder());
    // The copy is made in a separate object, so if it fails the view image shown so far stays.
    if (!view->CopyFrom(*m_sourceTiledImage, progress))
        return false;
    return SetTiledImage(view.release(), true, false, notify, redraw);
}

// ------------------------------------------------------------ cursor points

void COSTRELImageControl::SetCursorPoint(int x, int y, bool redraw)
{
    SetDisplayValue(m_cursorPoint, plat::DibPoint{x, y}, redraw);
}

void COSTRELImageControl::SetHoverPoint(int x, int y, bool redraw)
{
    SetDisplayValue(m_hoverPoint, plat::DibPoint{x, y}, redraw);
}

// ------------------------------------------------------------ write-backs

void COSTRELImageControl::SetMagnification(double m, bool keepScroll, bool notify, bool redraw)
{
    // The base acts first, and the document then stores what GetMagnification reports, not the
    // argument, so both agree even if the base adjusts the value.
    CImageControl::SetMagnification(m, keepScroll, notify, redraw);
    if (!IsBound())
        return;
    m_document->Definition.Magnification = float(GetMagnification());
    if (m_view)
        m_view->ShowMagnificationReadout();
}

void COSTRELImageControl::ScrollTo(int x, int y, bool redrawOnly, bool notify, bool onlyIfChanged)
{
    CImageControl::ScrollTo(x, y, redrawOnly, notify, onlyIfChanged);
    if (!IsBound())
        return;
    // The document file keeps the scroll position in 16 bits.
    const plat::DibPoint s = GetScrollPosition();
    // A position of 40000 is stored as 32767, while the control's own scroll position is not
    // touched by the clamping.
    m_document->Definition.ScrollX = std::clamp(s.x, -32768, 32767);
    m_document->Definition.ScrollY = std::clamp(s.y, -32768, 32767);
}

// Moves the overlay and records the move in the document with the sign reversed: an overlay offset
// of (5, 3) is kept as a navigation offset of (-5, -3). The document's own fields and the
// navigation's crop offsets must carry the same pair. Each call on a bound, navigated document
// marks it as modified.
void COSTRELImageControl::SetOverlayOffset(int x, int y, bool redraw)
{
    CImageControl::SetOverlayOffset(x, y, redraw);
    if (!IsBound() || !m_document->HasNavigation)
        return;
    const plat::DibPoint o = GetOverlayOffset();
    m_document->NavigationOffsetX = -o.x;
    m_document->NavigationOffsetY = -o.y;
    if (CNavigation* nav = m_document->Definition.Navigation.get()) {
        nav->m_cropColumnOffset = -o.x;
        nav->m_cropLineOffset = -o.y;
    } else {
        // Pass images navigated by their own headers keep the offset there, so that it is saved
        // with them and found again when they are opened.
        m_document->SetAncillaryOffset(-o.x, -o.y);
    }
    m_document->SetModifiedFlag(true);
}

// ------------------------------------------------------------ mouse modes

bool COSTRELImageControl::OnSetMode(int mode)
{
    // The cursor marker is drawn in cursor mode only: leaving the mode takes it away, entering
    // it shows an existing cursor point again.
    if ((GetMode() == modeCursor) != (mode == modeCursor))
        Redraw(false);
    // GetMode still answers the old mode here. Only a line the control owns is deleted; the frame
    // is told afterwards, so it finds the line already gone.
    if (GetMode() == modeProfile && mode != modeProfile) {
        DeleteProfile(true);
        if (CMainFrame* frame = ProfileFrame())
            frame->UpdateProfile();
    }
    switch (mode) {
    case modePan:
        SetCursorHandle(cursorSizeAll);
        return true;
    case modeMagnify:
        SetCursorHandle(cursorMagnify);
        return true;
    case modeNudge:
        SetCursorHandle(cursorNudge);
        return true;
    case modeProfile:
    case modeCursor:
        SetCursorHandle(cursorPoint);
        return true;
    default:
        return false;
    }
}

void COSTRELImageControl::OnPaintBeforeOverlay(plat::Canvas*)
{
    // While nudging the overlay is shown whatever the setting, so the user sees what moves.
    if (GetMode() != modeNudge)
        return;
    // The setting is noted before it is overridden. The value is refreshed only by paints in nudge
    // mode, since other modes return above.
    m_savedOverlayVisible = IsMetafileOverlayShown();
    if (!m_savedOverlayVisible)
        ShowMetafileOverlay(true, false);
}

// The offset is worked out from the start of the drag, not from the previous move, so rounding
// cannot add up. With a start offset of (10, 0), a press at image point (100, 50) and the pointer
// now at (104, 48), the result is (14, -2).
void COSTRELImageControl::MoveNudge(int x, int y)
{
    const TImagePoint p = ClientToImage(x, y, true);
    SetOverlayOffset(m_nudgeStartOffset.x + (p.x - m_nudgeStartPoint.x),
                     m_nudgeStartOffset.y + (p.y - m_nudgeStartPoint.y), true);
}

bool COSTRELImageControl::ActivateViewFrame()
{
    QMdiSubWindow* frame = m_view ? m_view->GetParentFrame() : nullptr;
    if (!frame)
        return false;
    // The window is activated only if it is not active already, which spares repeated activation
    // on each click.
    if (QMdiArea* area = frame->mdiArea(); area && area->activeSubWindow() != frame)
        area->setActiveSubWindow(frame);
    return true;
}

// Writes the point to the control, the document and the readouts together. It does not redraw; the
// callers do that once they have finished their own changes.
void COSTRELImageControl::MoveCursorPoint(int x, int y)
{
    const TImagePoint p = ClientToImage(x, y, true);
    m_cursorPoint = {p.x, p.y};
    if (IsBound()) {
        m_document->Definition.CursorX = p.x;
        m_document->Definition.CursorY = p.y;
        m_document->SetModifiedFlag(true);
    }
    if (m_view)
        m_view->UpdateReadouts(p.x, p.y);
}

bool COSTRELImageControl::OnImageLButtonDown(unsigned, int x, int y)
{
    ActivateViewFrame();
    // A press on the image sets the point and starts tracking; a press beside it clears the
    // control's point.
    if (GetMode() == modeCursor && !m_cursorTracking) {
        if (IsPointOverImageExtent({x, y}, false)) {
            MoveCursorPoint(x, y);
            m_cursorTracking = true;
        } else {
            m_cursorPoint = {-1, -1};
        }
        // The hover point serves only while no cursor point is set, so a click resets it.
        m_hoverPoint = {-1, -1};
        Redraw(false);
        return true;
    }
    if (GetMode() == modeProfile)
        return ProfileButtonDown(x, y);
    // The start point and start offset are taken together, because MoveNudge needs both for every
    // later position of this drag.
    if (GetMode() == modeNudge) {
        m_nudgeDragging = true;
        const TImagePoint p = ClientToImage(x, y, true);
        m_nudgeStartPoint = {p.x, p.y};
        m_nudgeStartOffset = GetOverlayOffset();
    }
    return true;
}

bool COSTRELImageControl::OnImageLButtonUp(unsigned, int x, int y)
{
    if (GetMode() == modeCursor && m_cursorTracking) {
        m_cursorTracking = false;
        if (HasCursorPoint())
            Redraw(false);
        return true;
    }
    if (GetMode() == modeNudge && m_nudgeDragging) {
        // The release position is applied before the drag ends, so a last movement without its own
        // move event still counts.
        MoveNudge(x, y);
        m_nudgeDragging = false;
    }
    return true;
}

bool COSTRELImageControl::OnImageMouseMove(unsigned flags, int x, int y, bool& handled)
{
    if (GetMode() == modeProfile) {
        if (m_profile && m_profile->IsDrawing()) {
            const TImagePoint p = ClientToImage(x, y, true);
            const plat::DibPoint end = m_profile->GetEnd();
            // At high magnification many pointer positions fall on the same image pixel; comparing
            // first avoids redrawing for them.
            if (p.x != end.x || p.y != end.y) {
                m_profile->SetEnd(p.x, p.y);
                Redraw(false);
            }
            AutoScrollStep(x, y, true);
        } else if (CMainFrame* frame = ProfileFrame()) {
            frame->RefreshProfiler(x, y);
        }
    }
    if (GetMode() == modeNudge && m_nudgeDragging) {
        if (flags & MK_LBUTTON) {
            MoveNudge(x, y);
            handled = true;
        } else {
            // A move without the left button means the release was not seen here, for instance
            // outside the window. The drag ends at the last offset, without following the pointer.
            m_nudgeDragging = false;
        }
    }
    if (GetMode() == modeCursor) {
        // A missed release ends tracking in the same way; the move is then handled as plain
        // hovering.
        if (m_cursorTracking && !(flags & MK_LBUTTON))
            m_cursorTracking = false;
        if (m_cursorTracking) {
            MoveCursorPoint(x, y);
            AutoScrollStep(x, y, true);
            Redraw(false);
            handled = true;
            return true;
        }
        if (!HasCursorPoint()) {
            const TImagePoint p = ClientToImage(x, y, false);
            const plat::DibPoint hover =
                IsPointOverImageExtent({x, y}, false) && PtInImage(p.x, p.y) ? plat::DibPoint{p.x, p.y} : plat::DibPoint{-1, -1};
            // Redraws only when the hover point changes, including the change to (-1, -1) on
            // leaving the image.
            if (hover.x != m_hoverPoint.x || hover.y != m_hoverPoint.y) {
                m_hoverPoint = hover;
                Redraw(false);
            }
        }
    }
    if (m_view) {
        const TImagePoint p = ClientToImage(x, y, false);
        // A set cursor point keeps the readouts, wherever the pointer goes. Otherwise they follow
        // the pointer, and (-1, -1) tells the view that there is no pixel to show.
        if (GetMode() == modeCursor && HasCursorPoint())
            m_view->UpdateReadouts(m_cursorPoint.x, m_cursorPoint.y);
        else if (GetImageArea().Contains(x, y) && PtInImage(p.x, p.y))
            m_view->UpdateReadouts(p.x, p.y);
        else
            m_view->UpdateReadouts(-1, -1);
    }
    return true;
}

bool COSTRELImageControl::OnImageMouseWheel(unsigned flags, int delta, int x, int y)
{
    const int mode = GetMode();
    const bool zoomMode = mode == modePan || mode == modeMagnify || mode == modeNudge || mode == modeProfile ||
                          mode == modeCursor;
    // The wheel zooms only together with Ctrl or the middle button; otherwise nothing is done here
    // and true is returned.
    if (!zoomMode || !(flags & (MK_CONTROL | MK_MBUTTON)) || delta == 0)
        return true;
    // Unlike in the button and move handlers, the position arrives in screen coordinates and must
    // be mapped to the widget first.
    const QPoint c = mapFromGlobal(QPoint(x, y));
    const TImagePoint s = ClientToScaled(c.x(), c.y(), true);
    // Only the sign of delta matters: 120 and 360 both zoom in by one step, around the point under
    // the pointer.
    if (delta >= 1)
        ZoomInAt(s.x, s.y);
    else
        ZoomOutAt(s.x, s.y);
    return false;
}

// In cursor mode a right click removes the cursor point, in the document as well. Without a point
// it returns early, so the document is not marked as modified for nothing.
bool COSTRELImageControl::OnImageRButtonDown(unsigned, int x, int y)
{
    ActivateViewFrame();
    if (GetMode() != modeCursor || !HasCursorPoint())
        return true;
    m_cursorPoint = {-1, -1};
    if (IsBound()) {
        m_document->Definition.CursorX = m_document->Definition.CursorY = -1;
        m_document->SetModifiedFlag(true);
    }
    const TImagePoint p = ClientToImage(x, y, false);
    const bool onImage = IsPointOverImageExtent({x, y}, false) && PtInImage(p.x, p.y);
    // Hovering takes over at once at the click position, so marker and readouts are right without
    // waiting for the next mouse move.
    m_hoverPoint = onImage ? plat::DibPoint{p.x, p.y} : plat::DibPoint{-1, -1};
    if (m_view)
        m_view->UpdateReadouts(onImage ? p.x : -1, onImage ? p.y : -1);
    Redraw(false);
    return true;
}

bool COSTRELImageControl::OnImageMButtonDown(unsigned, int, int)
{
    ActivateViewFrame();
    // The base's middle click in magnification mode (back to 1:1) is not wanted here.
    return GetMode() != modeMagnify;
}


// ------------------------------------------------------------ profile

bool COSTRELImageControl::CreateProfile(int startX, int startY, int endX, int endY, bool compute, bool drawing)
{
    // The previous line is removed before the allocation, so a failure leaves the control without
    // a profile.
    RemoveProfile(false);
    auto* profile = new (std::nothrow) CProfile(startX, startY, endX, endY);
    if (!profile)
        return false;
    profile->SetDrawing(drawing);
    if (compute)
        profile->ComputePoints();
    m_profile = profile;
    m_ownsProfile = true;
    return true;
}

// Shows a line that belongs to the caller, who must keep it alive until it is replaced or removed
// here.
void COSTRELImageControl::SetProfile(CProfile* profile, bool redraw)
{
    // The early return also protects a line the control owns: RemoveProfile would delete it, and
    // the dead pointer would then be stored again.
    if (profile == m_profile)
        return;
    RemoveProfile(false);
    m_profile = profile;
    m_ownsProfile = false;
    if (redraw)
        Redraw(false);
}

// Removes only a line made by CreateProfile. One lent through SetProfile stays, whereas
// RemoveProfile takes away either kind and deletes just the owned one.
void COSTRELImageControl::DeleteProfile(bool redraw)
{
    if (m_ownsProfile)
        RemoveProfile(redraw);
}

void COSTRELImageControl::RemoveProfile(bool redraw)
{
    if (!m_profile)
        return;
    if (m_ownsProfile)
        delete m_profile;
    m_profile = nullptr;
    m_ownsProfile = false;
    if (redraw)
        Redraw(false);
}

// Gives the profile its two coordinate conversions for drawing and hit testing. The functions
// capture this control, so a placement must not outlive it; here each is made afresh for a single
// call.
CProfile::Placement COSTRELImageControl::ProfilePlacement() const
{
    CProfile::Placement where;
    // The middle of the pixel, however large it is drawn.
    where.toClient = [this](int x, int y) {
        const TImagePoint c = ImageToClient(x, y, false, false);
        // At magnification 4 the shift is 2 client pixels; at 1 or below it is cut to 0.
        const int half = static_cast<int>(GetMagnification() / 2);
        return plat::DibPoint{c.x + half, c.y + half};
    };
    where.toImage = [this](int x, int y) {
        const TImagePoint p = ClientToImage(x, y, false);
        return plat::DibPoint{p.x, p.y};
    };
    return where;
}

int COSTRELImageControl::HitTestProfile(plat::DibPoint* point) const
{
    const TImagePoint last = GetLastPoint();
    return HitTestProfileAt(last.x, last.y, point);
}

int COSTRELImageControl::HitTestProfileAt(int x, int y, plat::DibPoint* point) const
{
    // Without a profile the answer is -1 and the point is left untouched.
    return m_profile ? m_profile->HitTest(x, y, ProfilePlacement(), point) : -1;
}

void COSTRELImageControl::DrawProfile(plat::Canvas* dc)
{
    if (m_profile)
        m_profile->Draw(dc, ProfilePlacement());
}

CMainFrame* COSTRELImageControl::ProfileFrame() const
{
    // Previews in dialogs have no view: their lines concern no profiler.
    if (!m_view)
        return nullptr;
    COstrelApp* app = GetOstrelApp();
    return app ? app->GetMainFrame() : nullptr;
}

// Drawing takes two clicks: the first creates a line in drawing state, mouse moves stretch its
// end, and the second finishes it.
bool COSTRELImageControl::ProfileButtonDown(int x, int y)
{
    const TImagePoint p = ClientToImage(x, y, true);
    if (m_profile && m_profile->IsDrawing()) {
        // The second click ends the line, and the profiler shows it.
        StopAutoScroll();
        m_profile->SetDrawing(false);
        // The points are computed only now, since the end was still moving until this click, and
        // before the frame is asked to show them.
        m_profile->ComputePoints();
        Redraw(false);
        if (CMainFrame* frame = ProfileFrame())
            frame->ShowProfiler();
        return true;
    }
    if (m_profile) {
        // A finished line gives way to a new one started at the click.
        DeleteProfile(true);
        if (CMainFrame* frame = ProfileFrame())
            frame->UpdateProfile();
    }
    // Start and end are both the clicked pixel. The drawing flag makes OnImageMouseMove move the
    // end, and computing is put off until the line is finished.
    CreateProfile(p.x, p.y, p.x, p.y, false, true);
    Redraw(false);
    return true;
}

bool COSTRELImageControl::StoreSourceCopy(plat::IProgressNotification* progress)
{
    return m_sourceTiledImage && m_sourceTiledImage->WriteTemporaryCopy(progress);
}

// Brings back the state saved by StoreSourceCopy. With keep false a new temporary copy is written
// afterwards; if that fails the result is false although the image itself has already been
// restored.
bool COSTRELImageControl::RestoreSource(bool keep, plat::IProgressNotification* progress)
{
    if (!m_sourceTiledImage || !m_sourceTiledImage->AdoptTemporaryCopy(nullptr))
        return false;
    // The restored image may have another size than the one it replaces.
    m_sourceRect = {0, 0, m_sourceTiledImage->GetWidth(), m_sourceTiledImage->GetHeight()};
    return keep || m_sourceTiledImage->WriteTemporaryCopy(progress);
}

bool COSTRELImageControl::SourceHoldsPendingCopy() const
{
    return m_sourceTiledImage && !m_sourceTiledImage->GetPendingCopyPath().empty();
}

bool COSTRELImageControl::DeleteSourcePendingCopy()
{
    return m_sourceTiledImage && m_sourceTiledImage->DeletePendingCopy();
}

bool COSTRELImageControl::RotateSource(int kind, plat::IProgressNotification* progress)
{
    // A picture turns the image kit's first way, a quarter turn clockwise, whatever the kind.
    if (m_sourcePicture)
        return PictureStep([&] { *m_sourcePicture = plat::PictureFilter::Rotate(*m_sourcePicture, 90); });
    if (!m_sourceTiledImage || !m_sourceTiledImage->Rotate(kind, progress))
        return false;
    // A quarter turn swaps the sides, for example 640 x 480 to 480 x 640, so the rectangle is read
    // again. For a picture PictureStep does this.
    m_sourceRect = {0, 0, m_sourceTiledImage->GetWidth(), m_sourceTiledImage->GetHeight()};
    return true;
}

bool COSTRELImageControl::FlipSource(bool mirror, plat::IProgressNotification* progress)
{
    if (m_sourcePicture)
        return PictureStep([&] {
            *m_sourcePicture = mirror ? plat::PictureFilter::Mirror(*m_sourcePicture)
                                      : plat::PictureFilter::Flip(*m_sourcePicture);
        });
    // Flipping keeps the size, so the source rectangle needs no update.
    return m_sourceTiledImage && m_sourceTiledImage->Flip(mirror, progress);
}

// Notes the control's current decorations, then applies those of the print and export settings for
// as long as this object lives. The initialisers must read the old values before Apply in the body
// changes them. The control must outlive this object.
CDecorationSwitches::CDecorationSwitches(COSTRELImageControl* control, const CPrintExportSettings& s)
    : m_control(control), m_overlay(control->IsMetafileOverlayShown()), m_station(control->GetShowStation()),
      m_points(control->GetShowFeaturePoints()), m_tracks(control->GetShowFeatureLines()),
      m_rings(control->GetShowRangeRings()), m_lightning(control->GetShowLightning()),
      m_legends(control->GetShowLegends()), m_spacing(control->GetLegendSpacing())
{
    Apply(s.m_mapOverlays, s.m_stationPosition, s.m_pointFeatures, s.m_trackFeatures, s.m_rangeRings,
          s.m_lightning, s.m_latLonLegends, s.m_legendsFrequency);
}

CDecorationSwitches::~CDecorationSwitches()
{
    // Restoring in the destructor covers early returns and exceptions in the scope that holds the
    // object.
    Apply(m_overlay, m_station, m_points, m_tracks, m_rings, m_lightning, m_legends, m_spacing);
}

void CDecorationSwitches::Apply(bool overlay, bool station, bool points, bool tracks, bool rings,
                                bool lightning, bool legends, double spacing)
{
    // Every switch is set without a redraw, so the temporary state causes no repaint from here.
    m_control->ShowMetafileOverlay(overlay, false);
    m_control->SetShowStation(station, false);
    m_control->SetShowFeaturePoints(points, false);
    m_control->SetShowFeatureLines(tracks, false);
    m_control->SetShowRangeRings(rings, false);
    m_control->SetShowLightning(lightning, false);
    m_control->SetShowLegends(legends, false);
    m_control->SetLegendSpacing(spacing, false);
}
