// The image view as the enhance dialog sees it: the images it reads and
// writes, the undo copy of the view image and the read-out of a level.
#include "platform/gui/Dialog.h"
#include "processing/PixelInfo.h"
#include "views/ImageView.h"
#include "views/OstrelImageControl.h"

#include <cmath>

CTiledImage* CImageView::GetEnhanceSource()
{
    return m_control ? m_control->GetSourceImage() : nullptr;
}

CTiledImage* CImageView::GetEnhanceTarget()
{
    return m_control ? m_control->GetTiledImage() : nullptr;
}

bool CImageView::ConfirmEnhanceMaskRemoval(const std::string& operation, bool restore)
{
    return ConfirmMaskRemoval(operation, restore, true, true);
}

bool CImageView::HasStoredView()
{
    return m_control && m_control->HasUndoCopy();
}

bool CImageView::StoreView(bool)
{
    return m_control && StoreView(false, true);
}

void CImageView::DiscardStoredView()
{
    if (m_control)
        m_control->DiscardUndoCopy();
}

void CImageView::SetImageRedraw(bool on)
{
    if (m_control)
        m_control->SetRedraw(on, false, false);
}

void CImageView::RedrawImage()
{
    if (m_control)
        m_control->Redraw(false);
}

// The level is put in the plane's place of a pixel; the calibrated value is
// shown where the image has one, else the raw value.
bool CImageView::GetLevelValue(int plane, int level, int* value)
{
    if (plane < 0 || plane > 2 || level < 0 || level > 255 || !value)
        return false;
    const uint32_t pixel = uint32_t(level) << (8 * (2 - plane));
    TPixelInfo info;
    if (!GetPixelInfo(0, 0, pixel, &info, true, true, true, false, false, false, false, 0, 0))
        return false;
    if (info.CalibratedValid[plane])
        *value = int(std::trunc(info.Calibrated[plane]));
    else if (info.RawValid[plane])
        *value = info.Raw[plane];
    else
        return false;
    return true;
}
