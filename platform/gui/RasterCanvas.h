#pragma once
// A canvas over a 32-bit bitmap in memory: either its own image or a Dib it
// draws on and writes back (Flush, or when the canvas ends).
#include "platform/gui/CanvasPainter.h"

#include <memory>

class QImage;

namespace plat {

// Conversions for showing bitmaps in widgets: any depth to a 32-bit image
// (alpha set opaque), and any image to a 32-bit Dib.
QImage DibToImage(const Dib& dib);
Dib ImageToDib(const QImage& image);

class RasterCanvas : public PainterCanvas {
public:
    // An own image of the size, filled with the colour.
    RasterCanvas(int width, int height, COLORREF background = RGB(255, 255, 255));
    // Draws on a 32-bit Dib (other depths are refused: the canvas stays empty).
    explicit RasterCanvas(Dib& target);
    ~RasterCanvas() override;

    bool IsValid() const;
    int GetWidth() const;
    int GetHeight() const;
    int GetDeviceCaps(int index) const override;

    // Writes the drawing into the target Dib (a no-op without one).
    void Flush();
    // The drawing as a 32-bit Dib.
    Dib ToDib();
    const QImage& GetImage();
    bool ReadPixels(const DrawRect& rect, Dib& out) override;
    COLORREF GetPixel(int x, int y);

private:
    std::unique_ptr<QImage> m_image;
    Dib* m_target = nullptr;
};

} // namespace plat
