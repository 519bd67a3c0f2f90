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
