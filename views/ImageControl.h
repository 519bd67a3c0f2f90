/*
 * Declares a Qt widget that keeps the manners of a Win32 window: button flags, scroll codes, timer
 * ids and a WindowProc. An image enters by being loaded, created or set, and counts as held once
 * m_hasImage is true; until then the image getters answer null or 0. Image size, magnification and
 * scroll position feed the layout, whose rectangles serve coordinate conversion, painting and
 * mouse handling. Derived controls join in through virtual setters and do-nothing hooks, while the
 * state itself stays private. Many setters take redraw and notify flags, so that several changes
 * can be made quietly and shown once.
 */
#pragma once
// The scrollable, zoomable picture window of the program: one image, held as
// a whole picture in memory or as a disk-backed tiled image, shown at a
// magnification with an overlay metafile, a selection, mouse modes and
// numbered reports to its owner. Every image and preview is shown through it.
#include "controls/CustomControl.h"
#include "platform/base/Dib.h"
#include "platform/gui/Window.h"

#include <QRegion>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Named only, since this header uses these types just through pointers; code that calls into them
// needs their own headers.
class CTiledImage;
class ITiledImageFilter;
class QScrollBar;
class QImage;

namespace plat {
class Canvas;
class EnhMetafile;
class IProgressNotification;
} // namespace plat

using TImagePoint = plat::DibPoint;

// Key flags of the mouse messages.
enum : unsigned { MK_LBUTTON = 0x01, MK_RBUTTON = 0x02, MK_SHIFT = 0x04, MK_CONTROL = 0x08, MK_MBUTTON = 0x10 };
// Scroll-bar codes of the scroll messages.
enum : int {
    // The horizontal bar shares these numbers, as in Win32, where line left is also 0 and the
    // right end also 7. OnHScroll and OnVScroll can therefore take the same codes.
    SB_LINEUP = 0,
    SB_LINEDOWN = 1,
    SB_PAGEUP = 2,
    SB_PAGEDOWN = 3,
    SB_THUMBPOSITION = 4,
    SB_THUMBTRACK = 5,
    SB_TOP = 6,
    SB_BOTTOM = 7,
    SB_ENDSCROLL = 8
};

// A rectangle with an edge band, hit-tested into nine zones (0 outside).
struct THitRect {
    plat::WinRect rect;
    // In the same units as rect, and measured against it at each test, so both must be current
    // before HitTest is called.
    int band = 6;

    void SetBand(int width) { band = width; }
    int HitTest(int x, int y) const;
};

class CImageControl : public CCustomControl {
    Q_OBJECT
public:
    static constexpr int kLockTimeoutMs = 5000;
    // Has the type of the id that OnTimer receives. Keep it non-zero, because 0 in
    // m_autoScrollTimer means that no timer runs.
    static constexpr uintptr_t kAutoScrollTimer = 4425;
    // With the Win32 WM_USER of 1024 this is message 1624. Numbers in this range are private to a
    // window class, so the receiver has to know that the sender is this control.
    static constexpr uint32_t kReportMessage = plat::WM_USER + 600;
    // Mouse modes of the base control.
    enum { modePlain = 0, modeSelect = 1, modePan = 2, modeMagnify = 3 };
    // Cursors, in the order they are loaded.
    // The last three are the image view's modes: magnify, nudge the overlay, and the shared
    // one of the profile and cursor modes.
    enum Cursor {
        // The values run from 0 to 9 by position, so a cursor inserted in the middle shifts all
        // later ones, and the loading order must shift with them. m_currentCursor starts at -1,
        // outside this range.
        cursorArrow,
        cursorCross,
        cursorSizeAll,
        cursorSizeNS,
        cursorSizeNESW,
        cursorSizeWE,
        cursorSizeNWSE,
        cursorMagnify,
        cursorNudge,
        cursorPoint
    };

    explicit CImageControl(QWidget* parent = nullptr);
    ~CImageControl() override;

    // ---- Lifecycle, appearance, drawing state
    virtual bool Initialise(const std::string& tempFolder);
    // Leads the base class's parameterless call to the overload with a folder, so a derived
    // control that overrides that one is reached both ways. The argument is a reference to
    // m_tempFolder itself, so a change of the member during the call is seen through the parameter
    // too.
    bool Initialise() override { return Initialise(m_tempFolder); }
    bool FreeResources() override;
    bool Redraw(bool updateNow) override;
    bool ShowReport(int id, bool onlyIfChanged) override;
    bool PostReport(int id, bool onlyIfChanged) override;
    std::string FormatReport(int id, const std::string& format) override;
    void Clear();
    void SetTemporaryFolder(const std::string& path);
    const std::string& GetTemporaryFolder() const { return m_tempFolder; }
    void SetBackgroundColour(plat::COLORREF colour, bool redraw);
    plat::COLORREF GetBackgroundColour() const { return m_backgroundColour; }
    void SetHighlightColour(plat::COLORREF colour, bool redraw);
    plat::COLORREF GetHighlightColour() const { return m_highlightColour; }
    void SetShadowColour(plat::COLORREF colour, bool redraw);
    plat::COLORREF GetShadowColour() const { return m_shadowColour; }
    void SetBorderWidth(int width, bool redraw);
    int GetBorderWidth() const { return m_borderWidth; }
    void SetSelectionLineCount(int count, bool redraw);
    int GetSelectionLineCount() const { return m_selectionLineCount; }
    // Only stores the mode. There is no redraw flag as in the neighbouring setters, so a caller
    // who wants to see the change at once has to redraw afterwards; the same holds for the
    // monochrome mode.
    void SetStretchMode(int mode) { m_stretchMode = mode; }
    int GetStretchMode() const { return m_stretchMode; }
    void SetMonochromeStretchMode(int mode) { m_monoStretchMode = mode; }
    int GetMonochromeStretchMode() const { return m_monoStretchMode; }
    void ShowScrollBars(bool show, bool redraw);
    bool AreScrollBarsShown() const { return m_scrollBarsEnabled; }
    void SetOwnerFlag(bool flag, bool redraw);
    bool GetOwnerFlag() const { return m_ownerFlag; }
    void SetRedraw(bool enable, bool redrawNow, bool onlyIfHeld);
    bool IsRedrawEnabled() const { return m_drawingEnabled; }
    bool IsRedrawHeldBack() const { return m_redrawHeldBack; }
    // Where reports go as WM_USER+600 messages; none: their texts are set at once.
    void SetNotifyWindow(QWidget* window) { m_notifyWindow = window; }
    QWidget* GetNotifyWindow() const { return m_notifyWindow; }

    // ---- Image queries
    bool HasImage() const { return m_hasImage; }
    // The pointer stays the control's business: it is lent, not handed over. Null means either
    // that no image is held or that the held one is tiled, so test GetTiledImage before concluding
    // that the control is empty.
    plat::Dib* GetPicture() const { return m_hasImage ? m_picture : nullptr; }
    CTiledImage* GetTiledImage() const { return m_hasImage ? m_tiledImage : nullptr; }
    int GetBitsPerPixel() const;
    int GetImageWidth() const;
    int GetImageHeight() const;
    plat::DibPoint GetImageSize() const { return {GetImageWidth(), GetImageHeight()}; }
    plat::WinRect GetImageRect() const;
    plat::DibPoint GetLoadedSize() const { return {GetLoadedWidth(), GetLoadedHeight()}; }
    // Kept apart from GetImageWidth, since HoldImage can take a new image size without recording
    // it as the loaded one.
    int GetLoadedWidth() const { return m_hasImage ? m_loadedWidth : 0; }
    int GetLoadedHeight() const { return m_hasImage ? m_loadedHeight : 0; }
    // Expects image coordinates. Convert a mouse position with ClientToImage and clamp set to
    // false first, because a clamped point has already been moved into the image and would pass.
    // m_hasImage is not consulted; the answer rests on m_imageRect alone.
    bool PtInImage(int x, int y) const { return m_imageRect.Contains(x, y); }
    const std::string& GetLastErrorText() const { return m_lastError; }

    // ---- Magnification
    double GetMagnification() const { return m_magnification; }
    double GetMinMagnification() const { return m_minMagnification; }
    double GetMaxMagnification() const { return m_maxMagnification; }
    // The fraction is cut off, not rounded: a magnification of 0.666 is answered as 66.
    int GetMagnificationPercent() const { return int(m_magnification * 100); }
    int GetMinMagnificationPercent() const { return int(m_minMagnification * 100); }
    int GetMaxMagnificationPercent() const { return int(m_maxMagnification * 100); }
    virtual void SetMagnification(double m, bool keepScroll, bool notify, bool redraw);
    void SetMinMagnification(double m, bool keepScroll, bool notify, bool redraw);
    void SetMaxMagnification(double m, bool keepScroll, bool notify, bool redraw);
    void SetMagnificationPercent(int percent, bool keepScroll, bool notify, bool redraw)
    {
        // The divisor must be a double: 150 gives 1.5, while an integer 100 would cut it to 1. The
        // call is virtual, so an override of SetMagnification also sees changes made in percent.
        SetMagnification(percent / 100.0, keepScroll, notify, redraw);
    }
    void SetMinMagnificationPercent(int percent, bool keepScroll, bool notify, bool redraw)
    {
        SetMinMagnification(percent / 100.0, keepScroll, notify, redraw);
    }
    void SetMaxMagnificationPercent(int percent, bool keepScroll, bool notify, bool redraw)
    {
        SetMaxMagnification(percent / 100.0, keepScroll, notify, redraw);
    }
    void ZoomAt(double m, int x, int y);
    void ZoomAtCentre(double m);
    void ZoomAtPercent(int percent, int x, int y) { ZoomAt(percent / 100.0, x, y); }
    void ZoomAtCentrePercent(int percent) { ZoomAtCentre(percent / 100.0); }
    virtual void ZoomIn();
    virtual void ZoomOut();
    // The step comes from the virtual GetNextZoomIn, so a derived control with its own zoom steps
    // changes this method too. ZoomAt itself is not virtual.
    void ZoomInAt(int x, int y) { ZoomAt(GetNextZoomIn(), x, y); }
    void ZoomOutAt(int x, int y) { ZoomAt(GetNextZoomOut(), x, y); }
    void ZoomToFit(bool redraw);
    virtual double GetNextZoomIn() const;
    virtual double GetNextZoomOut() const;

    // ---- Layout and scrolling
    bool UpdateLayout();
    void Relayout(bool keepScroll, bool notify, bool redraw);
    bool LayOutImage(bool resetView, bool notify, bool redraw);
    virtual void ResetView();
    // A second virtual layer in front of ScrollTo: an override can step in when a scroll is
    // requested, while ScrollTo remains callable for the scroll itself. Here the arguments pass
    // through unchanged.
    virtual void CallScrollTo(int x, int y, bool redrawOnly, bool notify, bool onlyIfChanged)
    {
        ScrollTo(x, y, redrawOnly, notify, onlyIfChanged);
    }
    virtual void ScrollTo(int x, int y, bool redrawOnly, bool notify, bool onlyIfChanged);
    void ScrollBy(int dx, int dy, bool redrawOnly, bool notify, bool onlyIfChanged)
    {
        // The deltas are subtracted: from position (100, 50), a call with (10, -5) asks for (90,
        // 55). A positive delta thus lowers the scroll position, as when the picture is dragged
        // right or down by hand. CallScrollTo is bypassed.
        ScrollTo(m_scrollX - dx, m_scrollY - dy, redrawOnly, notify, onlyIfChanged);
    }
    void CentreOn(int x, int y);
    plat::DibPoint GetScrollPosition() const { return {m_scrollX, m_scrollY}; }
    // Moves the origin without the scroll's reports or partial repaint, for callers
    // that redraw the whole control themselves afterwards.
    virtual void SetScrollPosition(int x, int y, bool redraw);
    // Answers 0 while the control is not active, whereas GetImageArea hands out the stored
    // rectangle regardless. Guard against 0 before dividing by this width or height.
    int GetImageAreaWidth() const { return IsActive() ? m_imageArea.Width() : 0; }
    int GetImageAreaHeight() const { return IsActive() ? m_imageArea.Height() : 0; }
    const plat::WinRect& GetImageArea() const { return m_imageArea; }
    const plat::WinRect& GetScaledImageRect() const { return m_scaledImageRect; }
    const QRegion& GetClipRegion() const { return m_clipRegion; }
    bool IsHorizontalBarNeeded() const { return m_hBarNeeded; }
    bool IsVerticalBarNeeded() const { return m_vBarNeeded; }
    void ResizeWindow(int width, int height, bool keepDrawn);
    void FitWindowToImage();
    void RememberWindowRects();
    // False until rectangles were recorded.
    bool GetRememberedWindowRects(plat::WinRect* window, plat::WinRect* client) const
    {
        // Either pointer may be null when only the other rectangle is wanted. The rectangles are
        // copied even if nothing was recorded, so the caller must look at the result before using
        // them.
        if (window)
            *window = m_rememberedWindow;
        if (client)
            *client = m_rememberedClient;
        return m_haveRememberedRects;
    }

    // ---- Coordinate conversions
    TImagePoint ImageToScaled(int x, int y, bool clamp, bool centre) const;
    TImagePoint ScaledToClient(int x, int y, bool clamp) const;
    // Joins the two single steps above. The centre flag concerns only the step from image to
    // scaled coordinates, which alone takes it; clamp exists in both.
    TImagePoint ImageToClient(int x, int y, bool clamp, bool centre) const;
    TImagePoint ClientToScaled(int x, int y, bool clamp) const;
    TImagePoint ScaledToImage(int x, int y, bool clamp) const;
    TImagePoint ClientToImage(int x, int y, bool clamp) const;
    // Scale and offset come from the caller instead of the control's own view, in the order
    // DrawOverlay takes them. Marks can so be placed on a canvas whose scale differs from the one
    // on screen.
    TImagePoint ImageToDevice(int x, int y, double scale, int offsetX, int offsetY, bool clamp, bool centre) const;
    TImagePoint DeviceToImage(int x, int y, double scale, int offsetX, int offsetY, bool clamp) const;
    bool IsPointOverImageArea(TImagePoint point, bool isScreen) const;
    bool IsPointOverImageExtent(TImagePoint point, bool isScreen) const;
    // Static, as it looks only at the window passed in. isScreen tells screen coordinates, which
    // OnMouseWheel receives, from coordinates relative to the window; a wrong flag shifts the
    // point by the window's position.
    static bool IsPointOverWindow(const QWidget* window, TImagePoint point, bool isScreen);

    // ---- Overlay
    plat::EnhMetafile* GetMetafileOverlay() const { return IsActive() ? m_overlay : nullptr; }
    // The stored flag alone is not the answer: an inactive control says false even when
    // m_overlayShown is set.
    bool IsMetafileOverlayShown() const { return IsActive() && m_overlayShown; }
    void ShowMetafileOverlay(bool show, bool redraw);
    // Serves the overlay as CallScrollTo serves the scroll: an override sees the request before
    // SetOverlayOffset carries it out.
    virtual void CallSetOverlayOffset(int x, int y, bool redraw) { SetOverlayOffset(x, y, redraw); }
    virtual void SetOverlayOffset(int x, int y, bool redraw);
    plat::DibPoint GetOverlayOffset() const;
    // Adds the deltas, unlike ScrollBy: an overlay at (10, 20) moved by (5, -5) goes to (15, 15).
    // It calls SetOverlayOffset directly, so an override of CallSetOverlayOffset does not see the
    // move.
    void OffsetOverlay(int dx, int dy, bool redraw) { SetOverlayOffset(m_overlayX + dx, m_overlayY + dy, redraw); }
    void SetOverlaySize(int width, int height, bool redraw);
    plat::DibPoint GetOverlaySize() const;

    // ---- Loading and saving
    bool LoadPicture(const std::string& path, bool resetView, plat::IProgressNotification* progress, bool notify,
                     bool redraw);
    bool LoadBitmapResource(const std::string& resource, bool resetView, bool notify, bool redraw);
    bool LoadTiledImage(const std::string& path, int maxWidth, int maxHeight, bool resetView,
                        plat::IProgressNotification* progress, bool notify, bool redraw);
    bool CreatePicture(int width, int height, int bitsPerPixel, plat::COLORREF fill, bool resetView, bool notify,
                       bool redraw);
    bool CreateImage(int width, int height, int bitsPerPixel, int createValue, bool resetView, bool notify,
                     bool redraw);
    bool SetPicture(plat::Dib* picture, bool owned, bool resetView, bool notify, bool redraw);
    bool SetTiledImage(CTiledImage* image, bool owned, bool resetView, bool notify, bool redraw);
    void ReleaseImage();
    bool SavePicture(const std::string& path, plat::IProgressNotification* progress);
    bool SaveWithEncoder(const std::string& path, int encoder, int quality, plat::IProgressNotification* progress);
    bool LoadMetafileOverlay(const std::string& path, bool memoryCopy, bool show, bool redraw);
    bool SetMetafileOverlay(plat::EnhMetafile* metafile, bool owned, bool show, bool redraw);
    // The caller takes over the answered overlay when it was owned by the control.
    plat::EnhMetafile* DetachMetafileOverlay(bool deleteIt, bool redraw);
    bool SaveMetafileOverlay(const std::string& path);
    bool OwnsImage() const { return m_ownsImage; }
    bool OwnsOverlay() const { return m_ownsOverlay; }

    // ---- Image operations
    bool ConvertToTrueColour(bool redraw);
    bool ConvertTo8Bit();
    bool CopyColourTable(CTiledImage* source, bool redraw);
    bool CopyPalette(const plat::Dib* source, bool redraw);
    bool FlipImage(bool horizontal, plat::IProgressNotification* progress);
    bool RotateImage(int angle, plat::IProgressNotification* progress);
    bool ResizeImage(int width, int height, plat::IProgressNotification* progress);
    bool ResizeImageToClient();
    bool ApplyFilter(ITiledImageFilter* filter, plat::IProgressNotification* progress);
    bool StoreUndoCopy(plat::IProgressNotification* progress);
    bool RestoreUndoCopy(bool discard, bool redraw, plat::IProgressNotification* progress);
    bool DiscardUndoCopy();
    bool HasUndoCopy() const;
    // Blue, green, red, alpha as a little-endian value.
    uint32_t GetPixel(int x, int y) const;
    uint32_t GetPaletteEntry(int index) const;

    // ---- Painting
    bool DrawImage(plat::Canvas* dc, const plat::WinRect& source, const plat::WinRect& destination);
    bool DrawOverlay(plat::Canvas* dc, double scale, int offsetX, int offsetY, bool bold);
    // The destination is passed by value, unlike the source, so it can be shrunk for the aspect or
    // shifted for centring without changing the caller's rectangle.
    bool DrawToDC(plat::Canvas* dc, const plat::WinRect& source, plat::WinRect destination, bool bold,
                  bool keepAspect, bool centre);
    bool AddOccupiedRect(const plat::WinRect& rect, const plat::WinRect& bounds, bool mustBeInside,
                         bool mustNotOverlap);
    static bool IsRectInside(const plat::WinRect& rect, const plat::WinRect& bounds);
    bool OverlapsOccupiedRect(const plat::WinRect& rect) const;
    // Call this before placing a new set of items, since rectangles left in the list still count
    // as taken when overlaps are tested.
    void ClearOccupiedRects() { m_occupied.clear(); }
    // Stricter than a test for an empty area: a rectangle with all edges at 5 has no area, yet it
    // is not null because its edges are not 0.
    static bool IsNullRect(const plat::WinRect& rect)
    {
        return rect.left == 0 && rect.top == 0 && rect.right == 0 && rect.bottom == 0;
    }
    const std::vector<plat::WinRect>& GetOccupiedRects() const { return m_occupied; }
    // The source and destination of the last paint.
    const plat::WinRect& GetLastSourceRect() const { return m_sourceRect; }
    const plat::WinRect& GetLastDestinationRect() const { return m_destinationRect; }

    // ---- Mouse modes, selection, auto-scroll, reports
    bool SetMode(int mode);
    int GetMode() const { return m_mouseMode; }
    void SetSelectionRect(int x1, int y1, int x2, int y2, bool redraw);
    // Passes the edges on in the order left, top, right, bottom, without sorting them here.
    void SetSelectionRect(const plat::WinRect& r, bool redraw) { SetSelectionRect(r.left, r.top, r.right, r.bottom, redraw); }
    void ClearSelection(bool redraw);
    void SelectAll(bool redraw);
    void MoveSelectionTo(int x, int y, bool redraw);
    void OffsetSelection(int dx, int dy, bool redraw);
    void SetSelectionSize(int width, int height, bool redraw);
    void MoveSelectionEnd(int x, int y);
    void MoveSelectionAnchor(int x, int y);
    void SetSelectionBounds(int left, int top, int right, int bottom);
    void SetSelectionSizeLimits(int minWidth, int minHeight, int maxWidth, int maxHeight);
    void SetGridStep(int step);
    const plat::WinRect& GetSelectionRect() const { return m_selection; }
    // Returned by value, because the answer without an image is a temporary; a reference to it
    // would dangle.
    plat::WinRect GetSelectionBounds() const { return m_hasImage ? m_bounds : plat::WinRect{}; }
    plat::WinRect GetSelectionSizeLimits() const;
    // Answers 0 without an image, although the member starts at 1, so code that divides by the
    // step must check first.
    int GetGridStep() const { return m_hasImage ? m_gridStep : 0; }
    plat::DibPoint GetSelectionAnchor() const { return {m_anchorX, m_anchorY}; }
    plat::DibPoint GetSelectionEnd() const { return {m_endX, m_endY}; }
    const plat::WinRect& GetShownSelection() const { return m_shownSelection; }
    bool IsSelecting() const { return m_selecting; }
    int GetGrabbedZone() const { return m_grabbedZone; }
    void SetSelectionTransform(double offsetX, double offsetY, double scaleX, double scaleY, double divisorX,
                               double divisorY, bool notify);
    plat::WinRect GetSelectionInReportUnits() const;
    void DrawSelection(plat::Canvas* dc, bool eraseShown, bool clip);
    void DrawShownSelection(plat::Canvas* dc, bool clip);
    int SetCursorHandle(int cursor);
    int GetCursorHandle() const { return m_currentCursor; }
    void EnableCursors(bool enable) { m_cursorsEnabled = enable; }
    bool AreCursorsEnabled() const { return m_cursorsEnabled; }
    void SetAutoScrollBands(int inner, int outer);
    // The point is used as a plain pair, not as a position: x is the inner band and y the outer.
    // GetAutoScrollSteps does the same with slow and fast.
    plat::DibPoint GetAutoScrollBands() const { return {m_innerBand, m_outerBand}; }
    void SetAutoScrollSteps(int slow, int fast)
    {
        m_slowStep = slow;
        m_fastStep = fast;
    }
    plat::DibPoint GetAutoScrollSteps() const { return {m_slowStep, m_fastStep}; }
    // Stores the value only; a timer that is already running is not restarted here.
    void SetAutoScrollInterval(int ms) { m_autoScrollInterval = ms; }
    int GetAutoScrollInterval() const { return m_autoScrollInterval; }
    // A pointer that rests in a band sends no mouse moves, so continued scrolling depends on the
    // timer. fromMouseMove tells steps caused by a move from the others.
    void AutoScrollStep(int x, int y, bool fromMouseMove);
    void StopAutoScroll();
    bool IsAutoScrolling() const { return m_autoScrollTimer != 0; }
    const THitRect& GetInnerAutoScrollRect() const { return m_innerRect; }
    const THitRect& GetOuterAutoScrollRect() const { return m_outerRect; }
    const THitRect& GetSelectionHitRect() const { return m_selectionHit; }
    TImagePoint GetLastPoint() const { return m_lastPoint; }
    // The stored point is in client coordinates and is converted at the time of the call, with the
    // current view. After a scroll or zoom, the same point can therefore give a different image
    // pixel.
    TImagePoint GetLastPointInImage(bool clamp) const { return ClientToImage(m_lastPoint.x, m_lastPoint.y, clamp); }
    TImagePoint GetDownPoint() const { return m_downPoint; }
    TImagePoint GetDownPointInImage(bool clamp) const { return ClientToImage(m_downPoint.x, m_downPoint.y, clamp); }
    void BringParentToTop();
    bool IsEnabledWithParent() const;
    // Reports the control's own record of the capture; Qt is not asked.
    bool HasCapture() const { return m_capture; }

    // ---- Message handlers (WindowProc and the Qt events lead here)
    plat::LRESULT WindowProc(uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) override;
    // flags is a combination of the MK_ bits: left button and Control together make 0x01 | 0x08 =
    // 0x09. Test single bits with &, since a comparison with == fails as soon as another key is
    // held.
    void OnLButtonDown(unsigned flags, int x, int y);
    void OnLButtonUp(unsigned flags, int x, int y);
    void OnLButtonDblClk(unsigned flags, int x, int y);
    void OnMButtonDown(unsigned flags, int x, int y);
    void OnMButtonUp(unsigned flags, int x, int y);
    void OnMButtonDblClk(unsigned flags, int x, int y);
    void OnRButtonDown(unsigned flags, int x, int y);
    void OnRButtonUp(unsigned flags, int x, int y);
    void OnRButtonDblClk(unsigned flags, int x, int y);
    void OnMouseMove(unsigned flags, int x, int y);
    // (x, y) in screen coordinates.
    void OnMouseWheel(unsigned flags, int delta, int x, int y);
    // code is one of the SB_ values. As in Win32, position carries meaning only for the two thumb
    // codes; for line and page steps the new position has to be worked out from the current one.
    void OnHScroll(int code, int position);
    void OnVScroll(int code, int position);
    void OnTimer(uintptr_t id);

    // ---- Hooks of derived controls
    virtual bool OnSetMode(int mode)
    {
        (void)mode;
        return true;
    }
    // The Draw hooks receive rectangles and numbers along with the canvas, while the Paint hooks
    // get the canvas alone. An override of a Paint hook must therefore take scale and scroll
    // position from the control's getters.
    virtual void OnDrawBeforeOverlay(plat::Canvas*, const plat::WinRect&, const plat::WinRect&, double, int, int,
                                     bool)
    {
    }
    virtual void OnPaintBeforeOverlay(plat::Canvas*) {}
    virtual void OnDrawAfterOverlay(plat::Canvas*, const plat::WinRect&, const plat::WinRect&, double, int, int,
                                    bool)
    {
    }
    virtual void OnPaintAfterOverlay(plat::Canvas*) {}
    // The default leaves the bool reference untouched, so the caller must give it a value before
    // the call.
    virtual bool OnImageMouseMove(unsigned, int, int, bool&) { return true; }
    virtual bool OnImageMouseWheel(unsigned, int, int, int) { return true; }
    virtual bool OnImageLButtonDown(unsigned, int, int) { return true; }
    virtual bool OnImageLButtonUp(unsigned, int, int) { return true; }
    virtual bool OnImageLButtonDblClk(unsigned, int, int) { return true; }
    virtual bool OnImageMButtonDown(unsigned, int, int) { return true; }
    virtual bool OnImageMButtonUp(unsigned, int, int) { return true; }
    virtual bool OnImageMButtonDblClk(unsigned, int, int) { return true; }
    virtual bool OnImageRButtonDown(unsigned, int, int) { return true; }
    virtual bool OnImageRButtonUp(unsigned, int, int) { return true; }
    virtual bool OnImageRButtonDblClk(unsigned, int, int) { return true; }

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void leaveEvent(QEvent* e) override;

    // Paints the part of the client area in the update region.
    void PaintControl(const QRegion& update);
    // Lets derived controls report their own failures, as m_lastError is private.
    void SetLastErrorText(const std::string& text) { m_lastError = text; }

private:
    // Only declared here, so its members can change without recompiling the users of this header.
    struct ImageRender;
    friend struct ImageRender;

    // Drops the overlay, deleting it when owned.
    void DropOverlay();
    // The picture becomes the held image, the tiled image goes (and the reverse).
    void DropTiledImage();
    void DropPicture();
    void PostImageReports(bool notify);
    bool CommonRelayout(bool ok, plat::IProgressNotification* progress);
    // Runs image-kit work; its failure text becomes the last error text.
    bool RunKit(const std::function<void()>& work);
    // An in-place change with drawing held back, then the common re-layout.
    bool ChangeInPlace(plat::IProgressNotification* progress, const std::function<bool()>& tiled,
                       const std::function<void()>& picture, bool takeSize);
    // The picture to decode or draw into, made (and owned) when none is held.
    plat::Dib& PictureToFill();
    CTiledImage* TiledImageToFill();
    // A new image of this size is held: sizes, flag, layout.
    bool HoldImage(int width, int height, bool setLoadedSize, bool resetView, bool notify, bool redraw);
    bool EndImageSetting(bool ok, bool notify);
    // Changes one drawing setting; a changed one redraws on request.
    template <class T>
    void ChangeSetting(T& member, const T& value, bool redraw)
    {
        // An equal value ends the call before the redraw, even when one was requested: with 2
        // stored, passing 2 does nothing, while 3 is stored and then shown on request. T is
        // deduced from both arguments, so member and value must have exactly the same type.
        if (value == member)
            return;
        member = value;
        if (redraw)
            Redraw(false);
    }
    // Takes the selection as an argument instead of reading m_selection, so that it also serves
    // the rectangle still shown on the screen.
    plat::WinRect SelectionClientRect(const plat::WinRect& selection) const;
    void SetScrollBarValues();
    int ScrollBarExtent() const;
    void InvalidateRect(const plat::WinRect& r);
    void ApplyCursor(int cursor);
    unsigned ButtonFlags() const;
    void DrawImageFast(QPainter& painter, const plat::WinRect& source, const plat::WinRect& destination,
                       const QRegion& clip);
    void FillSolidRegion(QPainter& painter, const QRegion& region, plat::COLORREF colour);

    std::string m_tempFolder;
    // The switch behind the image getters: while it is false they answer null, 0 or an empty
    // rectangle, even if the members below hold values. Set it only once the image and its sizes
    // are valid.
    bool m_hasImage = false;
    bool m_drawingEnabled = true;
    bool m_redrawHeldBack = false;
    plat::COLORREF m_backgroundColour = 0;
    plat::COLORREF m_highlightColour = 0;
    plat::COLORREF m_shadowColour = 0;
    int m_borderWidth = 0;
    int m_selectionLineCount = 1;
    plat::Dib* m_picture = nullptr;
    CTiledImage* m_tiledImage = nullptr;
    int m_loadedWidth = 0, m_loadedHeight = 0;
    plat::WinRect m_imageRect;
    // One flag serves both m_picture and m_tiledImage, which works because only one of them is the
    // held image at a time. Replacing the image must deal with the old one under the old flag
    // before the new value is stored.
    bool m_ownsImage = false;
    plat::WinRect m_destinationRect;
    plat::WinRect m_sourceRect;
    std::vector<plat::WinRect> m_occupied;
    plat::EnhMetafile* m_overlay = nullptr;
    bool m_ownsOverlay = false;
    bool m_overlayShown = false;
    int m_overlayX = 0, m_overlayY = 0;
    int m_overlayWidth = 0, m_overlayHeight = 0;
    QRegion m_clipRegion;
    plat::WinRect m_imageArea;
    // Laying out can show or hide scroll bars, which changes the room for the image and can call
    // for another layout. The flag marks a layout under way, so that such a nested request can be
    // recognised.
    bool m_layingOut = false;
    int m_scrollX = 0, m_scrollY = 0;
    double m_magnification = 1.0;
    // The scale was set by ZoomToFit and no other scale since: resizing fits again.
    bool m_fitted = false;
    // Both limits start at 1.0, the same as the magnification, which leaves no range to zoom in
    // until they are moved apart.
    double m_minMagnification = 1.0;
    double m_maxMagnification = 1.0;
    plat::WinRect m_scaledImageRect;
    int m_mouseMode = 0;
    bool m_scrollBarsEnabled = false;
    bool m_hBarNeeded = false, m_vBarNeeded = false;
    bool m_ownerFlag = false;
    bool m_cursorsEnabled = false;
    // In GDI this mode simply drops the surplus rows and columns when shrinking, which is fast and
    // mixes no colours.
    int m_stretchMode = plat::COLORONCOLOR;
    // Combines dropped and kept pixels with AND, so thin black lines on white survive shrinking.
    // That suits monochrome pictures, where dropping rows could make a line vanish.
    int m_monoStretchMode = plat::BLACKONWHITE;

    bool m_selecting = false;
    plat::WinRect m_selection;
    // Kept beside m_selection because the selection can change between two drawings, and erasing
    // needs the rectangle that is still on the screen, not the new one.
    plat::WinRect m_shownSelection;
    // Two points instead of a rectangle, so the direction of a drag is kept: from (50, 50) to (20,
    // 30) the end lies left of and above the anchor, which a rectangle with sorted edges could not
    // tell.
    int m_anchorX = 0, m_anchorY = 0, m_endX = 0, m_endY = 0;
    THitRect m_selectionHit;
    // The selection at the button press, which allows a drag to be measured from its start instead
    // of from the last move.
    plat::WinRect m_selectionAtDown;
    // A step of 1 constrains nothing, as each whole coordinate is a multiple of it.
    int m_gridStep = 1;
    plat::WinRect m_bounds;
    int m_minWidth = 0, m_minHeight = 0, m_maxWidth = 0, m_maxHeight = 0;
    // 0 is the hit test's answer for outside, so at the start no zone is grabbed.
    int m_grabbedZone = 0;

    int m_innerBand = 0, m_outerBand = 0;
    int m_slowStep = 0, m_fastStep = 0;
    int m_autoScrollInterval = 0;
    THitRect m_innerRect, m_outerRect;
    uintptr_t m_autoScrollTimer = 0;

    // The starting values are neutral: adding 0 and multiplying or dividing by 1 changes nothing.
    // Keep the divisors different from 0 when setting them.
    double m_reportOffsetX = 0.0, m_reportOffsetY = 0.0;
    double m_reportScaleX = 1.0, m_reportScaleY = 1.0;
    double m_reportDivisorX = 1.0, m_reportDivisorY = 1.0;

    bool m_cursorsLoaded = false;
    int m_currentCursor = -1;
    bool m_leftDown = false, m_middleDown = false, m_rightDown = false;
    TImagePoint m_lastPoint;
    // m_downPoint is in client coordinates and stays put on the screen when the view scrolls; the
    // scaled one is tied to the magnified picture instead.
    TImagePoint m_downPoint, m_scaledDownPoint;
    plat::WinRect m_rememberedWindow, m_rememberedClient;
    bool m_haveRememberedRects = false;
    // Reading the text does not clear it, so it is meaningful only right after a call that failed.
    std::string m_lastError;

    bool m_capture = false;
    // A plain pointer that Qt does not reset when the window is destroyed. The window must outlive
    // this control, or be taken out with SetNotifyWindow(nullptr) first.
    QWidget* m_notifyWindow = nullptr;
    QScrollBar* m_hBar = nullptr;
    QScrollBar* m_vBar = nullptr;
    // QScrollBar emits valueChanged for changes made by code as well as by the user. This flag
    // marks the control's own writes, which would otherwise come back as scroll requests.
    bool m_settingBars = false;
    // QImage is only declared in this header, and unique_ptr needs the full type to delete it.
    // Constructor and destructor must therefore stay defined in a source file that includes
    // QImage.
    std::unique_ptr<QImage> m_paintBuffer;
};
