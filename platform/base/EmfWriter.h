#pragma once
// Writes enhanced metafiles record by record. The records are those of the
// public EMF format, so other programs read the files; sizes and coordinates
// are in the logical units of the drawing (device pixels of the reference
// device in the text mapping mode).
#include "platform/base/EmfTypes.h"

#include <cstdint>
#include <string>
#include <vector>

namespace plat {

// Stock objects, selected by (EMF_STOCK | number).
enum : uint32_t {
    EMF_STOCK = 0x80000000u,
    WHITE_BRUSH = 0,
    LTGRAY_BRUSH = 1,
    GRAY_BRUSH = 2,
    DKGRAY_BRUSH = 3,
    BLACK_BRUSH = 4,
    NULL_BRUSH = 5,
    WHITE_PEN = 6,
    BLACK_PEN = 7,
    NULL_PEN = 8,
    SYSTEM_FONT = 13,
    DEFAULT_GUI_FONT = 17,
};

class EmfWriter {
public:
    EmfWriter();
    ~EmfWriter();
    EmfWriter(const EmfWriter&) = delete;
    EmfWriter& operator=(const EmfWriter&) = delete;

    // The picture frame in 0.01 mm; without one it is taken from the drawing's bounds.
    void SetFrame(const DrawRect& frame);
    // "application\0picture\0\0" in the header.
    void SetDescription(const std::string& application, const std::string& picture);
    // Size of the reference device in pixels and millimetres (default 1920 x 1080
    // pixels of 0.25 mm).
    void SetReferenceDevice(int widthPixels, int heightPixels, int widthMillimetres, int heightMillimetres);
    int ReferenceWidthPixels() const { return m_devW; }
    int ReferenceHeightPixels() const { return m_devH; }
    int ReferenceWidthMillimetres() const { return m_mmW; }
    int ReferenceHeightMillimetres() const { return m_mmH; }

    // Objects answer their handle-table index (from 1).
    uint32_t CreatePen(const Pen& pen);
    uint32_t CreateBrush(const Brush& brush);
    uint32_t CreateFont(const Font& font);
    void SelectObject(uint32_t handle);
    void DeleteObject(uint32_t handle);

    void SetTextColor(COLORREF colour);
    void SetBkColor(COLORREF colour);
    void SetBkMode(int mode);
    void SetTextAlign(uint32_t align);
    void SetROP2(int rop);
    void SetPolyFillMode(int mode);
    void SetStretchBltMode(int mode);
    void SetMapMode(int mode);
    void SetMiterLimit(double limit);
    void SetWindowOrg(int x, int y);
    void SetViewportOrg(int x, int y);
    void SetWindowExt(int cx, int cy);
    void SetViewportExt(int cx, int cy);
    void SetWorldTransform(const Transform& t);

    void MoveTo(int x, int y);
    void LineTo(int x, int y);
    // 16-bit forms are written when every coordinate fits.
    void Polyline(const DrawPoint* points, int count);
    void PolylineTo(const DrawPoint* points, int count);
    void PolyBezier(const DrawPoint* points, int count);
    void PolyBezierTo(const DrawPoint* points, int count);
    void Polygon(const DrawPoint* points, int count);
    void PolyPolyline(const DrawPoint* points, const int* counts, int polyCount);
    void PolyPolygon(const DrawPoint* points, const int* counts, int polyCount);
    void Rectangle(int left, int top, int right, int bottom);
    void Ellipse(int left, int top, int right, int bottom);
    void SetPixel(int x, int y, COLORREF colour);
    // Text is UTF-8; dx gives the advance of each UTF-16 unit when known.
    void ExtTextOut(int x, int y, uint32_t options, const DrawRect* rect, const std::string& text,
                    const std::vector<int>* dx = nullptr);
    void StretchDib(const Dib& dib, const DrawRect& source, const DrawRect& target, uint32_t rop);

    void BeginPath();
    void EndPath();
    void CloseFigure();
    void AbortPath();
    void StrokePath();
    void FillPath();
    void StrokeAndFillPath();

    void IntersectClipRect(int left, int top, int right, int bottom);
    void ExcludeClipRect(int left, int top, int right, int bottom);
    void SelectClipRegion(const std::vector<DrawRect>& rects, int mode);
    void SelectClipPath(int mode);
    void SaveDC();
    void RestoreDC(int saved);
    void Comment(const std::vector<uint8_t>& data);

    // The whole metafile: header, records and end record.
    std::vector<uint8_t> Finish() const;
    // Writes Finish() to a file; false with a text on failure.
    bool WriteFile(const std::string& path, std::string* error = nullptr) const;
    DrawRect GetBounds() const;

private:
    void Emit(uint32_t type, const std::vector<uint8_t>& body);
    void Bound(int x, int y);
    // The points' bounding rectangle; widens the drawing's bounds as well.
    DrawRect BoundPoints(const DrawPoint* points, int count);
    void PolyRecord(uint32_t type32, uint32_t type16, const DrawPoint* points, int count);
    void PolyPolyRecord(uint32_t type32, uint32_t type16, const DrawPoint* points, const int* counts,
                        int polyCount);
    uint32_t NewHandle();

    std::vector<uint8_t> m_records;
    uint32_t m_recordCount = 0;
    std::vector<bool> m_used; // handle table, index 0 reserved
    bool m_haveBounds = false;
    int m_bl = 0, m_bt = 0, m_br = -1, m_bb = -1;
    bool m_haveFrame = false;
    DrawRect m_frame;
    std::string m_description; // UTF-16LE bytes
    int m_devW = 1920, m_devH = 1080, m_mmW = 480, m_mmH = 270;
};

} // namespace plat
