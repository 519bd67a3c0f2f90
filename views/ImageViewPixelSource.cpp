/*
 * Answers position and pixel-value queries about one image view for worker threads. When the
 * document's navigation object places the pixels, a worker converts positions with its own copy of
 * that object and needs no turn at the shared lock. Without such a copy LatLonToPixel asks the
 * view itself under the lock, while LatLonToRaw and RawToPixel report failure. Pixel values come
 * from the view under the lock in either case. A pixel position counts as found when it lies
 * inside the control's source image.
 */
#include "views/ImageViewPixelSource.h"

#include "documents/ImageDoc.h"
#include "documents/TiledImage.h"
#include "navigation/Navigation.h"
#include "processing/PixelInfo.h"
#include "shell/OstrelApp.h"
#include "views/ImageView.h"
#include "views/OstrelImageControl.h"

#include <atomic>
#include <cmath>

namespace {
// Pre-incremented for each source, so the first gets 1; 0 is left to mark an unused slot in the
// per-thread table of WorkerNavigation.
std::atomic<uint64_t> g_lastSerial{0};
} // namespace

CImageViewPixelSource::CImageViewPixelSource(CImageView* view, std::mutex* lock)
    : m_view(view), m_lock(lock), m_serial(++g_lastSerial)
{
    CImageDoc* doc = view ? view->GetDocument() : nullptr;
    // The pointer is borrowed and the document keeps ownership. If it stays null, WorkerNavigation
    // returns null for the life of this source.
    if (doc && doc->Definition.Navigation && view->NavigatesByObject())
        m_navigation = doc->Definition.Navigation.get();
}

CImageViewPixelSource::~CImageViewPixelSource() = default;

CTiledImage* CImageViewPixelSource::GetSourceImage()
{
    COSTRELImageControl* control = m_view->GetControl();
    return control ? control->GetSourceImage() : nullptr;
}

// Looks first in a small per-thread table, then in m_copies by thread id, and makes a copy if
// neither has one. The result belongs to m_copies, so callers must not delete it or keep it longer
// than this source.
CNavigation* CImageViewPixelSource::WorkerNavigation()
{
    if (!m_navigation || !m_view->IsOrbitNavigationPrepared())
        return nullptr;
    // The workers ask the same few sources over and over.
    struct TKnown {
        uint64_t serial = 0;
        CNavigation* copy = nullptr;
    };
    // This table outlives the sources, so a slot may still hold a pointer into one that is gone.
    // Comparing serials rather than addresses keeps such a slot from matching, as a new source may
    // get an old address but not an old serial.
    thread_local TKnown t_known[4];
    thread_local unsigned t_next = 0;
    for (const TKnown& known : t_known)
        if (known.serial == m_serial)
            return known.copy;
    CNavigation* copy = nullptr;
    {
        // Guards only the list and the making of copies; conversions run after it is released. The
        // list may reallocate as it grows, but the copies stay where they are because it holds
        // them by unique_ptr.
        std::lock_guard<std::mutex> hold(m_copiesLock);
        const std::thread::id self = std::this_thread::get_id();
        for (const auto& [thread, own] : m_copies)
            if (thread == self)
                copy = own.get();
        if (!copy) {
            // A failure is not remembered, so the next call tries again.
            std::unique_ptr<CNavigation> made = CreateNavigationOfSameType(m_navigation);
            if (!made)
                return nullptr;
            made->Assign(*m_navigation);
            copy = made.get();
            m_copies.emplace_back(self, std::move(made));
        }
    }
    // Slots are filled in turn: a fifth source overwrites the first slot. Its copy remains in
    // m_copies and is found there again at the cost of one lock.
    t_known[t_next++ % 4] = {m_serial, copy};
    return copy;
}

// Writes x and y only on success. For a width of 100, column 99 can pass and 100 cannot.
bool CImageViewPixelSource::Accept(const int out[2], int* x, int* y)
{
    COSTRELImageControl* control = m_view->GetControl();
    CTiledImage* image = control ? control->GetSourceImage() : nullptr;
    if (!image || !control->PtInImage(out[0], out[1]) || out[0] < 0 || out[1] < 0 ||
        out[0] >= image->GetWidth() || out[1] >= image->GetHeight())
        return false;
    *x = out[0], *y = out[1];
    return true;
}

// On the locked path the view writes x and y before the bounds are checked, so they may hold a
// position outside the image when the result is false.
bool CImageViewPixelSource::LatLonToPixel(double latitude, double longitude, int* x, int* y)
{
    if (CNavigation* navigation = WorkerNavigation()) {
        int out[2];
        return navigation->LatLonToImagePixel(latitude, longitude, out) && Accept(out, x, y);
    }
    std::lock_guard<std::mutex> hold(*m_lock);
    if (!m_view->LatLonToPixel(latitude, longitude, x, y))
        return false;
    CTiledImage* image = GetSourceImage();
    return image && *x >= 0 && *y >= 0 && *x < image->GetWidth() && *y < image->GetHeight();
}

// A NaN or infinite position counts as none, since it could not become a pixel index. In centred
// cells 12.7 becomes 13.2, which floors to 13. The outputs may have been written even when the
// result is false.
bool CImageViewPixelSource::LatLonToRaw(double latitude, double longitude, double* column, double* line)
{
    CNavigation* navigation = WorkerNavigation();
    if (!navigation || !navigation->LatLonToRaw(latitude, longitude, column, line) || !std::isfinite(*column) ||
        !std::isfinite(*line))
        return false;
    // The caller floors the position: where cells are centred the pixel is the nearest one, as
    // LatLonToPixel finds it.
    if (navigation->HasCentredCells()) {
        *column += 0.5;
        *line += 0.5;
    }
    return true;
}

// Takes the crop offset off before the bounds check: with a column offset of 120, image column 500
// becomes 380.
bool CImageViewPixelSource::RawToPixel(int column, int line, int* x, int* y)
{
    CNavigation* navigation = WorkerNavigation();
    int out[2];
    if (!navigation || !navigation->RawToImagePixel(column, line, out))
        return false;
    // As LatLonToImagePixel gives it.
    out[0] -= navigation->m_cropColumnOffset, out[1] -= navigation->m_cropLineOffset;
    return Accept(out, x, y);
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

// The arrays run in parallel and need count entries each. A point that fails sets its own ok to
// false and the loop goes on.
void CImageViewPixelSource::GetPixelInfos(int count, const int* columns, const int* lines,
                                          const uint32_t* pixels, TPixelInfo* infos, bool* ok, bool raw,
                                          bool calibrated, bool radiance, bool positionAndSun,
                                          bool satelliteGeometry, bool lightning, int lightningHalfSize)
{
    std::lock_guard<std::mutex> hold(*m_lock);
    const COstrelApp* app = GetOstrelApp();
    const int units = app ? app->m_temperatureUnits : 0;
    for (int i = 0; i < count; ++i)
        ok[i] =
            m_view->GetPixelInfo(columns[i], lines[i], pixels[i], &infos[i], true, raw, calibrated, radiance,
                                 positionAndSun, satelliteGeometry, lightning, lightningHalfSize, units);
}
