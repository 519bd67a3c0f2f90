#include "views/ImageViewPixelSource.h"

#include "documents/TiledImage.h"
#include "shell/OstrelApp.h"
#include "views/ImageView.h"
#include "views/OstrelImageControl.h"

CTiledImage* CImageViewPixelSource::GetSourceImage()
{
    COSTRELImageControl* control = m_view->GetControl();
    return control ? control->GetSourceImage() : nullptr;
}

bool CImageViewPixelSource::LatLonToPixel(double latitude, double longitude, int* x, int* y)
{
    std::lock_guard<std::mutex> hold(*m_lock);
    if (!m_view->LatLonToPixel(latitude, longitude, x, y))
        return false;
    CTiledImage* image = GetSourceImage();
    return image && *x >= 0 && *y >= 0 && *x < image->GetWidth() && *y < image->GetHeight();
}

bool CImageViewPixelSource::LatLonToRaw(double latitude, double longitude, double* column, double* line)
{
    std::lock_guard<std::mutex> hold(*m_lock);
    return m_view->LatLonToRaw(latitude, longitude, column, line);
}

bool CImageViewPixelSource::RawToPixel(int column, int line, int* x, int* y)
{
    std::lock_guard<std::mutex> hold(*m_lock);
    int px = 0, py = 0;
    if (!m_view->RawToPixel(column, line, &px, &py))
        return false;
    // The bounds LatLonToPixel checks, so that both steps give its answer.
    CTiledImage* image = GetSourceImage();
    if (!image || px < 0 || py < 0 || px >= image->GetWidth() || py >= image->GetHeight())
        return false;
    *x = px, *y = py;
    return true;
}

bool CImageViewPixelSource::GetPixelInfo(int column, int line, uint32_t pixel, TPixelInfo* info, bool raw,
                                         bool calibrated, bool radiance, bool positionAndSun,
                                         bool satelliteGeometry, bool lightning, int lightningHalfSize)
{
    std::lock_guard<std::mutex> hold(*m_lock);
    const COstrelApp* app = GetOstrelApp();
    return m_view->GetPixelInfo(column, line, pixel, info, true, raw, calibrated, radiance, positionAndSun,
                                satelliteGeometry, lightning, lightningHalfSize,
                                app ? app->m_temperatureUnits : 0);
}
