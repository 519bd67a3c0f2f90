#pragma once
// The drawing surface of the system (a device context): pens, brushes, fonts,
// paths, clip regions, raster operations, text alignment and stretch modes.
// Backends: RasterCanvas (a bitmap in memory), PrinterCanvas (a printer or a
// PDF file) and EmfCanvas (records an enhanced metafile), so one piece of
// drawing code serves the screen, printing and stored overlays.
#include "platform/base/EmfTypes.h"

#include <cstdint>
#include <string>
#include <vector>

namespace plat {

class EnhMetafile;

struct DrawSize {
    int cx = 0, cy = 0;
};

struct TextMetrics {
    int height = 0; // ascent + descent
    int ascent = 0;
    int descent = 0;
    int internalLeading = 0;
    int averageCharWidth = 0;
};

// DrawText formats.
enum : uint32_t {
    DT_LEFT = 0x0,
    DT_CENTER = 0x1,
    DT_RIGHT = 0x2,
    DT_VCENTER = 0x4,
    DT_BOTTOM = 0x8,
    DT_WORDBREAK = 0x10,
    DT_SINGLELINE = 0x20,
    DT_NOCLIP = 0x100,
    DT_CALCRECT = 0x400,
    DT_NOPREFIX = 0x800,
};

// Indices of GetDeviceCaps.
enum : int { HORZSIZE = 4, VERTSIZE = 6, HORZRES = 8, VERTRES = 10, LOGPIXELSX = 88, LOGPIXELSY = 90 };

class Canvas : public EmfSink {
public:
    Canvas();
    ~Canvas() override;

    virtual int GetDeviceCaps(int index) const = 0;

    // State. The setters of EmfSink keep the values here and tell the backend.
    void SetPen(const Pen& pen) final;
    void SetBrush(const Brush& brush) final;
    void SetFont(const Font& font) final;
    void SetTextColor(COLORREF colour) final;
    void SetBkColor(COLORREF colour) final;
    void SetBkMode(int mode) final;
    void SetTextAlign(uint32_t align) final;
    void SetROP2(int rop) final;
    void SetPolyFillMode(int mode) final;
    void SetStretchBltMode(int mode) final;
    void SetMiterLimit(double limit) final;
    void SetTransform(const Transform& transform) final;

    // Select forms answer what was selected before, for restoring.
    Pen SelectPen(const Pen& pen);
    Brush SelectBrush(const Brush& brush);
    Font SelectFont(const Font& font);

    const Pen& GetPen() const { return m_state.pen; }
    const Brush& GetBrush() const { return m_state.brush; }
    const Font& GetFont() const { return m_state.font; }
    COLORREF GetTextColor() const { return m_state.textColour; }
    COLORREF GetBkColor() const { return m_state.bkColour; }
    int GetBkMode() const { return m_state.bkMode; }
    uint32_t GetTextAlign() const { return m_state.textAlign; }
    int GetROP2() const { return m_state.rop2; }
    int GetPolyFillMode() const { return m_state.polyFillMode; }
    int GetStretchBltMode() const { return m_state.stretchMode; }
    const Transform& GetTransform() const { return m_state.transform; }
    DrawPoint GetCurrentPosition() const { return m_state.position; }
    // Moves the origin of the logical coordinates (the viewport origin of the text mode).
    void SetViewportOrg(int x, int y);

    // A font of a point size at this canvas's vertical resolution.
    Font MakeFont(const std::string& face, double points, bool bold = false, bool italic = false,
                  bool underline = false) const;

    // Measuring in logical units, with the selected font.
    virtual DrawSize GetTextExtent(const std::string& text) = 0;
    virtual TextMetrics GetTextMetrics() = 0;

    void TextOut(int x, int y, const std::string& text) { ExtTextOut(x, y, 0, nullptr, text); }
    // Formatted text in a rectangle: lines broken at line feeds (unless single-line)
    // and, with DT_WORDBREAK, between words; '&' marks an access key unless
    // DT_NOPREFIX ("&&" is an ampersand). With DT_CALCRECT nothing is drawn and the
    // rectangle's right and bottom are set to what the text needs. Answers the
    // height of the text.
    int DrawText(const std::string& text, DrawRect& rect, uint32_t format);
    // Fills without outline and without changing the selected brush.
    virtual void FillSolidRect(const DrawRect& rect, COLORREF colour) = 0;
    // Inverts the colours inside the rectangle.
    virtual void InvertRect(const DrawRect& rect) = 0;
    // Block operations with a pattern: PATCOPY, PATINVERT, DSTINVERT, BLACKNESS, WHITENESS.
    virtual void PatBlt(const DrawRect& rect, uint32_t rop) = 0;

    // Copies of bitmaps and between canvases. The stretch mode decides how scaled
    // copies sample: HALFTONE averages, the others take the nearest pixel.
    void DrawDib(const Dib& dib, int x, int y)
    {
        StretchDib(dib, {0, 0, dib.GetWidth(), dib.GetHeight()},
                   {x, y, x + dib.GetWidth(), y + dib.GetHeight()}, SRCCOPY);
    }
    bool BitBlt(int x, int y, int width, int height, Canvas& source, int sx, int sy, uint32_t rop = SRCCOPY);
    bool StretchBlt(const DrawRect& target, Canvas& source, const DrawRect& sourceRect,
                    uint32_t rop = SRCCOPY);
    // The pixels of a device rectangle, for canvases that can be read (raster ones).
    virtual bool ReadPixels(const DrawRect& rect, Dib& out)
    {
        (void)rect, (void)out;
        return false;
    }

    void ResetClip() { SelectClipRegion({}, RGN_COPY); }
    // Plays a metafile with its frame mapped onto the target rectangle (logical
    // units of the transform in force).
    bool PlayMetafile(const EnhMetafile& metafile, const DrawRect& target);

    void SaveDC() final;
    void RestoreDC(int saved) final;

protected:
    enum StateItem {
        penItem,
        brushItem,
        fontItem,
        textItem,
        bkItem,
        ropItem,
        fillItem,
        stretchItem,
        transformItem
    };
    // Called after a state value changed; backends that record or cache react here.
    virtual void OnStateChanged(StateItem item) { (void)item; }
    virtual void OnSave() {}
    virtual void OnRestore() {}

    struct State {
        Pen pen;
        Brush brush;
        Font font;
        COLORREF textColour = 0;
        COLORREF bkColour = RGB(255, 255, 255);
        int bkMode = OPAQUE;
        uint32_t textAlign = TA_LEFT | TA_TOP;
        int rop2 = R2_COPYPEN;
        int polyFillMode = ALTERNATE;
        int stretchMode = BLACKONWHITE;
        double miterLimit = 10;
        Transform transform;
        DrawPoint position;
    };
    State m_state;
    std::vector<State> m_saved;
    // Set while RestoreDC brings the backend up to the restored state.
    bool m_restoring = false;
};

} // namespace plat
