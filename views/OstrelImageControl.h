#pragma once
// The image control of the image view: beside the shown (view) image it holds
// the source image with the document's data values, is bound to one image
// document and view, and writes magnification, scroll position and overlay
// nudging back into that document.
#include "processing/Profile.h"
#include "views/ImageControl.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class CFeatureOverlay;
class CFeaturePoint;
class CImageDoc;
class CImageOverlayState;
class CMainFrame;
class CPrintExportSettings;
class CImageView;
class CRangeRing;
struct TOverlayPosition;
struct TOverlayScale;
struct TTextStyle;
namespace plat {
struct Font;
}

class COSTRELImageControl : public CImageControl {
    Q_OBJECT
public:
    // Mouse modes of this control on top of the base's.
    enum { modeNudge = 1000, modeProfile = 1001, modeCursor = 1002 };
    static constexpr double kDefaultLegendSpacing = 10.0;

    explicit COSTRELImageControl(QWidget* parent = nullptr);
    ~COSTRELImageControl() override;

    // ---- Binding and state
    bool CreateControl(const std::string& tempFolder, CImageDoc* document, CImageView* view);
    bool Initialise(const std::string& tempFolder) override;
    using CImageControl::Initialise;
    bool FreeResources() override;
    void SetReady(bool ready) { m_ready = ready; }
    bool IsReady() const { return m_ready; }
    void SetDocument(CImageDoc* document) { m_document = document; }
    CImageDoc* GetDocument() const { return m_document; }
    void SetView(CImageView* view) { m_view = view; }
    CImageView* GetView() const { return m_view; }
    void Detach();

    void SetShowStation(bool show, bool redraw) { SetDisplayValue(m_showStation, show, redraw); }
    void SetShowFeaturePoints(bool show, bool redraw) { SetDisplayValue(m_showFeaturePoints, show, redraw); }
    void SetShowFeatureLines(bool show, bool redraw) { SetDisplayValue(m_showFeatureLines, show, redraw); }
    void SetShowRangeRings(bool show, bool redraw) { SetDisplayValue(m_showRangeRings, show, redraw); }
    void SetShowLegends(bool show, bool redraw) { SetDisplayValue(m_showLegends, show, redraw); }
    void SetShowLightning(bool show, bool redraw) { SetDisplayValue(m_showLightning, show, redraw); }
    void SetLegendSpacing(double spacing, bool redraw);
    bool GetShowStation() const { return IsActive() && m_showStation; }
    bool GetShowFeaturePoints() const { return IsActive() && m_showFeaturePoints; }
    bool GetShowFeatureLines() const { return IsActive() && m_showFeatureLines; }
    bool GetShowRangeRings() const { return IsActive() && m_showRangeRings; }
    bool GetShowLegends() const { return IsActive() && m_showLegends; }
    bool GetShowLightning() const { return IsActive() && m_showLightning; }
    double GetLegendSpacing() const { return IsActive() ? m_legendSpacing : 0.0; }

    // ---- Source image: a picture in memory or a tiled image, never both
    bool CreateSourcePicture(int width, int height, int bitsPerPixel, plat::COLORREF colour);
    bool CreateSourceImage(int width, int height, int bitsPerPixel, int spare);
    bool LoadSourcePicture(const std::string& path, plat::IProgressNotification* progress);
    bool LoadSourceTiledImage(const std::string& path, plat::IProgressNotification* progress);
    bool SetSourcePicture(plat::Dib* picture, bool owned);
    bool SetSourceTiledImage(CTiledImage* image, bool owned);
    void DeleteSourceImage();
    // A source picture is always written as a BMP file.
    bool SaveSourceImage(const std::string& path, plat::IProgressNotification* progress);
    // encoder: 0 BMP, 1 TIFF, 2 JPEG of the given quality, 3 PNG.
    bool SaveSourcePicture(const std::string& path, int encoder, int quality,
                           plat::IProgressNotification* progress);
    bool ConvertSourceToTrueColour();
    // A picture becomes grey from its red component.
    bool ConvertSourceTo8Bit();
    bool ResizeSource(int width, int height, plat::IProgressNotification* progress);
    bool CopySourceColourTable(const CTiledImage* image);
    bool CopySourcePalette(const plat::Dib* picture);
    CTiledImage* GetSourceImage() const { return m_sourceTiledImage; }
    plat::Dib* GetSourcePicture() const { return m_sourcePicture; }
    int GetSourceBitsPerPixel() const;
    int GetSourceWidth() const { return m_sourceRect.Width(); }
    int GetSourceHeight() const { return m_sourceRect.Height(); }
    plat::DibPoint GetSourceSize() const { return {GetSourceWidth(), GetSourceHeight()}; }
    const plat::WinRect& GetSourceRect() const { return m_sourceRect; }
    // Blue, green, red, alpha as a little-endian value; opaque black off the source.
    uint32_t GetSourcePixel(int x, int y) const;
    // Undo copy of the source: written to a temporary file, taken back (and,
    // unless keep, written again so the same state can return once more).
    bool StoreSourceCopy(plat::IProgressNotification* progress);
    bool RestoreSource(bool keep, plat::IProgressNotification* progress);
    bool SourceHoldsPendingCopy() const;
    bool DeleteSourcePendingCopy();
    // kind 90, 180 or 270 degrees clockwise.
    bool RotateSource(int kind, plat::IProgressNotification* progress);
    // mirror: left to right; otherwise top to bottom.
    bool FlipSource(bool mirror, plat::IProgressNotification* progress);
    // The view image becomes a copy of the source.
    bool RebuildViewImage(bool notify, bool redraw, plat::IProgressNotification* progress);

    // ---- Cursor-mode points; (-1, -1) for none
    void SetCursorPoint(int x, int y, bool redraw);
    void SetHoverPoint(int x, int y, bool redraw);
    void ClearCursorPoint(bool redraw) { SetCursorPoint(-1, -1, redraw); }
    void ClearHoverPoint(bool redraw) { SetHoverPoint(-1, -1, redraw); }
    plat::DibPoint GetCursorPoint() const { return m_cursorPoint; }
    plat::DibPoint GetHoverPoint() const { return m_hoverPoint; }
    bool HasCursorPoint() const { return m_cursorPoint.x >= 0 && m_cursorPoint.y >= 0; }
    bool HasHoverPoint() const { return m_hoverPoint.x >= 0 && m_hoverPoint.y >= 0; }

    // ---- Profile line of mode 1001. The control deletes only a profile it owns.
    bool CreateProfile(int startX, int startY, int endX, int endY, bool compute, bool drawing);
    void SetProfile(CProfile* profile, bool redraw);
    void DeleteProfile(bool redraw);
    // Lets go of the profile whoever owns it, deleting an owned one.
    void RemoveProfile(bool redraw);
    CProfile* GetProfile() const { return m_profile; }
    bool OwnsProfile() const { return m_ownsProfile; }
    // Index of the profile point under the last mouse point (handed out through point), or -1.
    int HitTestProfile(plat::DibPoint* point = nullptr) const;
    // The same at a client point: the mouse handlers run before the last point moves on.
    int HitTestProfileAt(int x, int y, plat::DibPoint* point = nullptr) const;

    // ---- Overrides of the base control
    void CallSetOverlayOffset(int x, int y, bool redraw) override { SetOverlayOffset(x, y, redraw); }
    void SetOverlayOffset(int x, int y, bool redraw) override;
    void SetMagnification(double m, bool keepScroll, bool notify, bool redraw) override;
    void CallScrollTo(int x, int y, bool redrawOnly, bool notify, bool onlyIfChanged) override
    {
        ScrollTo(x, y, redrawOnly, notify, onlyIfChanged);
    }
    void ScrollTo(int x, int y, bool redrawOnly, bool notify, bool onlyIfChanged) override;
    bool OnSetMode(int mode) override;
    void OnPaintBeforeOverlay(plat::Canvas* dc) override;
    void OnPaintAfterOverlay(plat::Canvas* dc) override;
    bool OnImageMouseMove(unsigned flags, int x, int y, bool& handled) override;
    bool OnImageMouseWheel(unsigned flags, int delta, int x, int y) override;
    bool OnImageLButtonDown(unsigned flags, int x, int y) override;
    bool OnImageLButtonUp(unsigned flags, int x, int y) override;
    bool OnImageMButtonDown(unsigned flags, int x, int y) override;
    bool OnImageRButtonDown(unsigned flags, int x, int y) override;
    // Makes the bound view the active one of its frame window; false without a view or frame.
    bool ActivateViewFrame();
    bool IsCursorTracking() const { return m_cursorTracking; }
    void OnDrawAfterOverlay(plat::Canvas* dc, const plat::WinRect& source, const plat::WinRect& destination,
                            double scale, int offsetX, int offsetY, bool bold) override;

    // ---- Drawing over navigated images (ImageViewOverlays.cpp). scale and
    // the offsets map image pixels to the canvas as in ImageToDevice.
    CImageOverlayState* GetOverlayState() const { return m_overlayState.get(); }
    void DrawOverlayItems(plat::Canvas* dc, double scale, int offsetX, int offsetY, const TOverlayScale& size);
    void DrawLightning(plat::Canvas* dc, double scale, int offsetX, int offsetY, const TOverlayScale& size);
    // With compute, the ring positions are appended to the cache first; the
    // drawing starts at cursor, which moves past what was drawn.
    void DrawRangeRings(plat::Canvas* dc, const CFeaturePoint& centre, const std::vector<CRangeRing>& rings, int units,
                        std::vector<TOverlayPosition>& cache, bool compute, size_t& cursor, double scale, int offsetX,
                        int offsetY, const TOverlayScale& size);
    void DrawFeatureOverlays(plat::Canvas* dc, double scale, int offsetX, int offsetY, const TOverlayScale& size);
    void DrawFeatureOverlay(plat::Canvas* dc, const CFeatureOverlay& overlay, size_t index, double scale, int offsetX,
                            int offsetY, const TOverlayScale& size);
    void DrawFeaturePoint(plat::Canvas* dc, const CFeaturePoint& point, const TOverlayPosition& position, int kind,
                          plat::COLORREF markerColour, bool showLabel, const TTextStyle& label, double scale,
                          int offsetX, int offsetY, const TOverlayScale& size);
    void DrawStation(plat::Canvas* dc, double scale, int offsetX, int offsetY, const TOverlayScale& size);
    void DrawLegends(plat::Canvas* dc, const plat::WinRect& area, double scale, int offsetX, int offsetY,
                     const TOverlayScale& size);
    void DrawCursorMarker(plat::Canvas* dc, plat::DibPoint point, bool centreDot, bool clip, bool save);

private:
    void StrokePositions(plat::Canvas* dc, const TOverlayPosition* positions, size_t count, double scale, int offsetX,
                         int offsetY);
    const plat::Font* GetOverlayFont(const TTextStyle& style, plat::Canvas* dc, const TOverlayScale& size);

    // Sets one display setting; only while the control is active.
    template <class T>
    void SetDisplayValue(T& member, const T& value, bool redraw)
    {
        if (!IsActive())
            return;
        member = value;
        if (redraw)
            Redraw(false);
    }
    // Whether write-backs into the document may happen now.
    bool IsBound() const { return m_ready && m_document; }
    void MoveNudge(int x, int y);
    // The cursor point follows a client point (clamped to the image) and is written back.
    void MoveCursorPoint(int x, int y);
    CProfile::Placement ProfilePlacement() const;
    CMainFrame* ProfileFrame() const;
    void DrawProfile(plat::Canvas* dc);
    bool ProfileButtonDown(int x, int y);
    // Runs an image-kit step on the source picture; a failure drops the source and keeps the
    // kit's message as the last error.
    bool PictureStep(const std::function<void()>& step);

    bool m_ready = false;
    CImageDoc* m_document = nullptr;
    CImageView* m_view = nullptr;
    CTiledImage* m_sourceTiledImage = nullptr;
    plat::Dib* m_sourcePicture = nullptr;
    plat::WinRect m_sourceRect;
    bool m_ownsSource = false;
    bool m_showStation = false, m_showFeaturePoints = false, m_showFeatureLines = false, m_showRangeRings = false,
         m_showLegends = false, m_showLightning = false;
    double m_legendSpacing = kDefaultLegendSpacing;
    bool m_nudgeDragging = false;
    plat::DibPoint m_nudgeStartPoint{0, 0};
    plat::DibPoint m_nudgeStartOffset{0, 0};
    bool m_savedOverlayVisible = false;
    plat::DibPoint m_cursorPoint{-1, -1};
    plat::DibPoint m_hoverPoint{-1, -1};
    bool m_cursorTracking = false;
    CProfile* m_profile = nullptr;
    bool m_ownsProfile = false;
    std::unique_ptr<CImageOverlayState> m_overlayState;
};

// The control's decorations switched to a print or export layout's choices
// for one drawing, then put back; neither switch redraws.
class CDecorationSwitches {
public:
    CDecorationSwitches(COSTRELImageControl* control, const CPrintExportSettings& layout);
    ~CDecorationSwitches();
    CDecorationSwitches(const CDecorationSwitches&) = delete;
    CDecorationSwitches& operator=(const CDecorationSwitches&) = delete;

private:
    void Apply(bool overlay, bool station, bool points, bool tracks, bool rings, bool lightning, bool legends,
               double spacing);

    COSTRELImageControl* m_control;
    bool m_overlay, m_station, m_points, m_tracks, m_rings, m_lightning, m_legends;
    double m_spacing;
};
