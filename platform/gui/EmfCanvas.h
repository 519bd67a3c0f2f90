/*
 * A Canvas whose output is metafile data in place of pixels: the drawing, path and clipping
 * overrides work beside one EmfWriter, owned here and reached through Writer() for its settings.
 * Hooks inherited from Canvas report changes of drawing state, and the handles for pen, brush and
 * font are kept next to the writer. Drawing comes first; Finish, Close or WriteFile ends the
 * recording.
 */
#pragma once
// A canvas that records an enhanced metafile, so the drawing code that paints
// on the screen or a printer also makes stored overlays.
#include "platform/gui/Canvas.h"

#include <memory>
#include <string>
#include <vector>

namespace plat {

class EmfWriter;
class EnhMetafile;

class EmfCanvas : public Canvas {
public:
    EmfCanvas();
    // Must be defined where EmfWriter is a complete type: m_writer deletes it, and this header
    // only forward declares the class, so a body defaulted here would not compile.
    ~EmfCanvas() override;

    // Frame, description and reference device of the metafile (see EmfWriter).
    EmfWriter& Writer() { return *m_writer; }
    int GetDeviceCaps(int index) const override;

    // The finished metafile; the canvas records nothing more afterwards.
    std::vector<uint8_t> Finish();
    // A caller needs the full definition of EnhMetafile to let the returned pointer go out of
    // scope. The error text is optional.
    std::unique_ptr<EnhMetafile> Close(std::string* error = nullptr);
    bool WriteFile(const std::string& path, std::string* error = nullptr);

    void MoveTo(int x, int y) override;
    void LineTo(int x, int y) override;
    void Polyline(const DrawPoint* points, int count) override;
    void PolylineTo(const DrawPoint* points, int count) override;
    void PolyBezier(const DrawPoint* points, int count) override;
    void PolyBezierTo(const DrawPoint* points, int count) override;
    void Polygon(const DrawPoint* points, int count) override;
    // The figures' points lie one after another in a single array: counts of {3, 4} with polyCount
    // 2 take 7 points.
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
    void OnStateChanged(StateItem item) override;
    void OnSave() override;
    void OnRestore() override;

private:
    struct Handles {
        uint32_t pen = 0, brush = 0, font = 0;
    };
    // The slot comes by reference, so one routine serves pen, brush and font alike.
    void Replace(uint32_t& slot, uint32_t handle);

    std::unique_ptr<EmfWriter> m_writer;
    Handles m_handles;
    // Held by value: a later change to m_handles leaves the sets stored here as they were.
    std::vector<Handles> m_savedHandles;
    std::vector<uint32_t> m_deferredDeletes;
    bool m_worldSet = false;
    bool m_finished = false;
};

} // namespace plat
