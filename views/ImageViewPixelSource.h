#pragma once
// An image view's points as the tiled processors' workers read them. The
// view's look-ups are not made for several threads, so they take turns here.
#include "processing/RGBChefProcessor.h"

#include <mutex>

class CImageView;
class CTiledImage;
struct TPixelInfo;

class CImageViewPixelSource : public IRGBChefSourceView {
public:
    CImageViewPixelSource(CImageView* view, std::mutex* lock) : m_view(view), m_lock(lock) {}
    CTiledImage* GetSourceImage() override;
    bool LatLonToPixel(double latitude, double longitude, int* x, int* y) override;
    bool LatLonToRaw(double latitude, double longitude, double* column, double* line) override;
    bool RawToPixel(int column, int line, int* x, int* y) override;
    bool GetPixelInfo(int column, int line, uint32_t pixel, TPixelInfo* info, bool raw, bool calibrated,
                      bool radiance, bool positionAndSun, bool satelliteGeometry, bool lightning,
                      int lightningHalfSize) override;
    CImageView* View() const { return m_view; }

private:
    CImageView* m_view;
    std::mutex* m_lock;
};
