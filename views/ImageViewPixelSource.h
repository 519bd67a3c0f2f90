#pragma once
// An image view's points as the tiled processors' workers read them. The
// view's look-ups are not made for several threads, so they take turns here;
// positions that the document's navigation object gives are converted by
// each worker with a copy of its own instead, side by side.
#include "processing/RGBChefProcessor.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

class CImageView;
class CNavigation;
class CTiledImage;
struct TPixelInfo;

class CImageViewPixelSource : public IRGBChefSourceView {
public:
    // On the view's own thread; lock serialises the view's look-ups and may
    // be shared by the sources of several views.
    CImageViewPixelSource(CImageView* view, std::mutex* lock);
    ~CImageViewPixelSource() override;
    CTiledImage* GetSourceImage() override;
    bool LatLonToPixel(double latitude, double longitude, int* x, int* y) override;
    bool LatLonToRaw(double latitude, double longitude, double* column, double* line) override;
    bool RawToPixel(int column, int line, int* x, int* y) override;
    bool GetPixelInfo(int column, int line, uint32_t pixel, TPixelInfo* info, bool raw, bool calibrated,
                      bool radiance, bool positionAndSun, bool satelliteGeometry, bool lightning,
                      int lightningHalfSize) override;
    // One turn of the lock for the lot.
    void GetPixelInfos(int count, const int* columns, const int* lines, const uint32_t* pixels,
                       TPixelInfo* infos, bool* ok, bool raw, bool calibrated, bool radiance,
                       bool positionAndSun, bool satelliteGeometry, bool lightning,
                       int lightningHalfSize) override;
    CImageView* View() const { return m_view; }

private:
    // This thread's copy of the navigation object; null when the view's
    // positions do not come from it alone.
    CNavigation* WorkerNavigation();
    // The pixel of an image pixel that the navigation gave, as LatLonToPixel checks it.
    bool Accept(const int out[2], int* x, int* y);

    CImageView* m_view;
    std::mutex* m_lock;
    CNavigation* m_navigation = nullptr; // the document's, when it places the pixels
    uint64_t m_serial;                   // never reused: tells this source's copies from others'
    std::mutex m_copiesLock;
    std::vector<std::pair<std::thread::id, std::unique_ptr<CNavigation>>> m_copies;
};
