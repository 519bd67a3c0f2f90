#pragma once
// The canvas backend shared by the raster and printer canvases: draws with a
// QPainter, aliased, with the Windows drawing rules the system relies on.
#include "platform/gui/Canvas.h"

#include <memory>
#include <vector>

class QColor;
class QFont;
class QFontMetrics;
class QPainter;
class QPaintDevice;
class QPainterPath;

namespace plat {

QColor ToQColor(COLORREF colour);

// The Qt font of a logical font on a device (null: the screen).
QFont MakeQFont(const Font& font, QPaintDevice* device);
// The metrics of such a font, measured by the given metrics.
TextMetrics MakeTextMetrics(const QFont& font, const QFontMetrics& metrics);

class PainterCanvas : public Canvas {
public:
    ~PainterCanvas() override;

    void MoveTo(int x, int y) override;
    void LineTo(int x, int y) override;
    void Polyline(const DrawPoint* points, int count) override;
    void PolylineTo(const DrawPoint* points, int count) override;
    void PolyBezier(const DrawPoint* points, int count) override;
    void PolyBezierTo(const DrawPoint* points, int count) override;
    void Polygon(const DrawPoint* points, int count) override;
    void PolyPolyline(const DrawPoint* points, const int* counts, int polyCount) override;
    void PolyPolygon(const DrawPoint* points, const int* counts, int polyCount) override;
    void Rectangle(int left, int top, int right, int bottom) override;
    void Ellipse(int left, int top, int right, int bottom) override;
    void SetPixel(int x, int y, COLORREF colour) override;
    void ExtTextOut(int x, int y, uint32_t options, const DrawRect* rect, const std::string& text) override;
    void StretchDib(const Dib& dib, const DrawRect& source, const DrawRect& target, uint32_t rop) override;

    void BeginPath() override;
    void EndPath() override;
    void CloseFigure() override;
    void AbortPath() override;
    void StrokePath() override;
    void FillPath() override;
    void StrokeAndFillPath() override;

    void IntersectClipRect(int left, int top, int right, int bottom) override;
    void ExcludeClipRect(int left, int top, int right, int bottom) override;
    void SelectClipRegion(const std::vector<DrawRect>& rects, int mode) override;
    void SelectClipPath(int mode) override;

    DrawSize GetTextExtent(const std::string& text) override;
    TextMetrics GetTextMetrics() override;
    void FillSolidRect(const DrawRect& rect, COLORREF colour) override;
    void InvertRect(const DrawRect& rect) override;
    void PatBlt(const DrawRect& rect, uint32_t rop) override;

protected:
    PainterCanvas();
    // Starts painting on the device; the device outlives the painting.
    void Begin(QPaintDevice* device);
    void End();
    QPainter* Painter() const { return m_painter.get(); }
    void OnStateChanged(StateItem item) override;
    void OnSave() override;
    void OnRestore() override;

private:
    void ApplyPen();
    void ApplyBrush();
    bool ApplyRop(); // false for R2_NOP
    void DrawShape(const QPainterPath& shape, bool fill, bool stroke);
    void DrawEndedPath(bool fill, bool stroke);
    void CombineClip(const QPainterPath& area, int mode);
    bool StrokeThinLines();

    // While a path holds nothing but straight lines they are kept as plain
    // points, much cheaper to gather than the general path, which takes them
    // over in one go when the path is used or anything else joins it.
    struct LinePath;
    QPainterPath& GeneralPath();
    bool PathEmpty() const;
    void StartLines(int x, int y);
    void AddLine(int x, int y);

    std::unique_ptr<QPainter> m_painter;
    std::unique_ptr<QPainterPath> m_path; // the path being built or the last ended one
    std::unique_ptr<LinePath> m_lines;    // its leading straight lines, not yet in m_path
    bool m_inPath = false;
    bool m_pathReady = false;
    // Whether the clip in force was made from a path (not only rectangles),
    // and the same for each saved state.
    bool m_clipFromPath = false;
    std::vector<bool> m_savedClipFromPath;
};

// A canvas on any Qt paint device, such as a widget in its paint event. The
// device must outlive the canvas; painting ends with the canvas.
class DeviceCanvas : public PainterCanvas {
public:
    explicit DeviceCanvas(QPaintDevice* device);
    ~DeviceCanvas() override;
    bool IsActive() const { return Painter() != nullptr; }
    int GetDeviceCaps(int index) const override;

private:
    QPaintDevice* m_device;
};

} // namespace plat
