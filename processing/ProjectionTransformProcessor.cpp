#include "processing/ProjectionTransformProcessor.h"

#include "documents/CoverageMask.h"
#include "documents/ImageTile.h"
#include "documents/TiledImage.h"
#include "navigation/CartographicNavigation.h"
#include "navigation/Navigation.h"
#include "platform/base/ByteOrder.h"
#include "processing/ReprojectionDefinition.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

// One source image as a worker reads it: its own tile cache, opened for one
// destination row at a time, and the tile of the last pixel read.
class CSourceReader {
public:
    CSourceReader(CTiledImage* image, const char* obtainError, const char* cacheError)
        : m_image(image), m_obtainError(obtainError), m_cacheError(cacheError)
    {
    }
    ~CSourceReader() { Release(); }

    bool Open(std::string& error)
    {
        if (!m_image) {
            error = m_obtainError;
            return false;
        }
        if (!m_image->Lock(CTiledImage::kImageLockTimeoutMs)) {
            error = m_cacheError;
            return false;
        }
        m_cache = m_image->GetThreadCache();
        m_image->Unlock();
        if (!m_cache) {
            error = m_cacheError;
            return false;
        }
        m_wide = m_image->GetBitsPerPixel() > 8;
        m_width = m_image->GetWidth();
        m_height = m_image->GetHeight();
        return true;
    }
    void Release()
    {
        if (!m_cache)
            return;
        if (m_image->Lock(CTiledImage::kImageLockTimeoutMs)) {
            m_image->ReleaseThreadCache();
            m_image->Unlock();
        }
        m_cache = nullptr;
    }
    bool BeginRow()
    {
        Forget();
        return m_image->BeginCacheScope(m_cache);
    }
    bool EndRow()
    {
        Forget();
        return m_image->EndCacheScope(false, false, m_cache);
    }
    bool Contains(int x, int y) const { return x >= 0 && y >= 0 && x < m_width && y < m_height; }
    bool IsWide() const { return m_wide; }
    // The raw 32-bit pixel (blue, green, red, alpha from the low byte) or the 8-bit byte.
    uint32_t Read(int x, int y)
    {
        // Neighbouring destination pixels mostly read the same source tile: its bits are read
        // directly while the point stays inside it.
        if (m_bits && x >= m_rect.left && x < m_rect.right && y >= m_rect.top && y < m_rect.bottom) {
            const uint8_t* line = m_bits->GetLine(y - m_rect.top);
            return m_wide ? plat::LoadLE32(line + size_t(x - m_rect.left) * 4) : line[x - m_rect.left];
        }
        const int index = m_image->GetTileIndexAt(x, y);
        if (index != m_tileIndex) {
            // Inside a row's scope a tile stays where it is until the scope ends.
            m_tile = m_image->GetTile(index, true, m_cache);
            m_tileIndex = m_tile ? index : -1;
            m_bits = nullptr;
            if (m_tile && m_tile->GetBitsPerPixel() == (m_wide ? 32 : 8)) {
                m_bits = m_tile->GetBitmap();
                m_rect = m_tile->GetRect();
            }
        }
        if (!m_tile)
            return 0;
        return m_wide ? m_tile->GetPixel32(x, y) : m_tile->GetPixel8(x, y);
    }
    bool PaletteColour(int index, uint8_t bgra[4]) const { return m_image->GetPaletteEntry(index, bgra); }

private:
    CTiledImage* m_image;
    const char* m_obtainError;
    const char* m_cacheError;
    TTiledImageCache* m_cache = nullptr;
    bool m_wide = false;
    int m_width = 0, m_height = 0;
    void Forget()
    {
        m_tile = nullptr;
        m_tileIndex = -1;
        m_bits = nullptr;
    }

    // Read only: the writable bits would mark the source tile unsaved.
    const CImageTile* m_tile = nullptr;
    int m_tileIndex = -1;
    const plat::Dib* m_bits = nullptr;
    plat::DibRect m_rect;
};

uint8_t Brightest(uint32_t bgra)
{
    return static_cast<uint8_t>(std::max({bgra & 0xFFu, (bgra >> 8) & 0xFFu, (bgra >> 16) & 0xFFu}));
}

void Put32(uint8_t* p, uint32_t bgra)
{
    p[0] = static_cast<uint8_t>(bgra);
    p[1] = static_cast<uint8_t>(bgra >> 8);
    p[2] = static_cast<uint8_t>(bgra >> 16);
    p[3] = static_cast<uint8_t>(bgra >> 24);
}

uint32_t Grey(uint8_t v)
{
    return 0xFF000000u | (uint32_t(v) << 16) | (uint32_t(v) << 8) | v;
}

uint32_t MaskBGRA(plat::COLORREF c)
{
    return 0xFF000000u | (uint32_t(plat::GetRValue(c)) << 16) | (uint32_t(plat::GetGValue(c)) << 8) |
           plat::GetBValue(c);
}

struct Worker {
    CProjectionTransformProcessor* processor;
    const TProjectionTransformRun* run;
    CSourceReader view, data;
    std::unique_ptr<CCartographicNavigation> mapNavigation;
    std::unique_ptr<CNavigation> sourceNavigation;
    int threshold = -1;
    bool haveLast = false;
    int lastX = -1, lastY = -1;
    uint32_t dataValue = 0, viewValue = 0;
    uint8_t dataByte = 0;
    int value = -1;
    std::vector<double> lat, lon;
    std::vector<int> columns, lines;
    std::unique_ptr<bool[]> found;

    Worker(CProjectionTransformProcessor* p, const TProjectionTransformRun* r)
        : processor(p), run(r), view(p->GetSourceViewImage(), "The source view image could not be obtained",
                                     "The source view image cache could not be created"),
          data(p->GetSourceDataImage(), "The source data image could not be obtained",
               "The source data image cache could not be created")
    {
    }

    // Each worker converts with its own navigations: conversions keep state.
    void CopyNavigations()
    {
        mapNavigation = std::make_unique<CCartographicNavigation>(run->mapOption->Navigation);
        if (const CNavigation* source = processor->GetSourceNavigation()) {
            sourceNavigation = CreateNavigationOfSameType(source);
            if (sourceNavigation)
                sourceNavigation->Assign(*source);
        }
    }

    // The source pixel of every destination pixel of a row: the navigations convert a row at
    // a time, which spares them their per-pixel set-up.
    void LocateRow(int y, int left, int width)
    {
        if (static_cast<size_t>(width) > lat.size()) {
            lat.resize(width);
            lon.resize(width);
            columns.resize(width);
            lines.resize(width);
            found.reset(new bool[width]);
        }
        bool* ok = found.get();
        mapNavigation->ImageLineToLatLon(y, left, width, lat.data(), lon.data(), ok);
        if (sourceNavigation)
            sourceNavigation->LatLonToImagePixels(width, lat.data(), lon.data(), columns.data(), lines.data(),
                                                  ok);
        for (int i = 0; i < width; ++i) {
            if (!sourceNavigation || !ok[i] || !view.Contains(columns[i], lines[i]) ||
                !data.Contains(columns[i], lines[i]))
                columns[i] = lines[i] = -1;
        }
    }

    // Answers false to leave the destination pixel unchanged; col counts from the row's left end.
    bool Sample(int col)
    {
        const int sx = columns[col], sy = lines[col];
        if (!haveLast || sx != lastX || sy != lastY) {
            haveLast = true;
            lastX = sx;
            lastY = sy;
            if (sx < 0) {
                value = -1;
            } else {
                const uint32_t d = data.Read(sx, sy);
                if (data.IsWide()) {
                    dataValue = d;
                    dataByte = Brightest(d);
                } else {
                    dataByte = static_cast<uint8_t>(d);
                    dataValue = Grey(dataByte);
                }
                value = dataByte;
                if (!run->recalculateEnhancement)
                    viewValue = view.Read(sx, sy);
            }
        }
        return value > threshold;
    }
};

unsigned ProjectionTransformThread(void* arg)
{
    auto* processor = static_cast<CProjectionTransformProcessor*>(arg);
    const auto* run = static_cast<const TProjectionTransformRun*>(processor->GetContext());
    CTiledImage* destinationView = processor->GetViewImage();
    CTiledImage* destinationData = processor->GetDataImage();
    if (!destinationView || !destinationData || !run || !run->mapOption || !processor->GetSourceViewImage()) {
        processor->Stop();
        processor->OnWorkerFinished();
        return 0;
    }
    std::string error;
    {
        Worker w(processor, run);
        const plat::Dib* mask = run->applyMask ? processor->GetMask() : nullptr;
        const int mapWidth = run->mapOption->Navigation.GetImageWidth();
        const int mapHeight = run->mapOption->Navigation.GetImageHeight();
        if (mask &&
            (mask->GetBitsPerPixel() != 8 || mask->GetWidth() < mapWidth || mask->GetHeight() < mapHeight))
            mask = nullptr;
        const uint32_t maskColour = MaskBGRA(run->maskColour);
        CCoverageMask* coverage = processor->GetCoverage();
        if (coverage && (coverage->GetWidth() < mapWidth || coverage->GetHeight() < mapHeight))
            coverage = nullptr;
        bool ok = w.view.Open(error) && w.data.Open(error);
        int index = ok ? processor->ClaimTile() : -1;
        if (ok && index >= 0) {
            w.CopyNavigations();
            processor->SetProgressText("Reprojecting image...");
            w.threshold = CProjectionTransformProcessor::SliceThreshold(run->slice);
        }
        bool cancel = false;
        while (ok && index >= 0) {
            CImageTile* viewTile = nullptr;
            CImageTile* dataTile = nullptr;
            plat::Dib* viewBits = nullptr;
            plat::Dib* dataBits = nullptr;
            plat::DibRect rect;
            int width = 0, height = 0;
            if (!processor->GetTiles(index, &viewTile, &viewBits, &dataTile, &dataBits, &rect, &width,
                                     &height, &error)) {
                ok = false;
                break;
            }
            const bool view32 = viewBits->GetBitsPerPixel() == 32;
            const bool data32 = dataBits->GetBitsPerPixel() == 32;
            const bool writeView = !run->recalculateEnhancement || (!view32 && !data32);
            for (int row = 0; row < height && ok; ++row) {
                if (!w.view.BeginRow()) {
                    error = "The source view image could not be cached";
                    ok = false;
                    break;
                }
                if (!w.data.BeginRow()) {
                    error = "The source data image could not be cached";
                    ok = false;
                    break;
                }
                uint8_t* viewLine = viewBits->GetLine(row);
                uint8_t* dataLine = dataBits->GetLine(row);
                const int y = rect.top + row;
                w.LocateRow(y, rect.left, width);
                for (int col = 0; col < width; ++col) {
                    const int x = rect.left + col;
                    uint8_t* vp = viewLine + (view32 ? 4 * col : col);
                    uint8_t* dp = dataLine + (data32 ? 4 * col : col);
                    if (mask && mask->GetLine(y)[x] == 0) {
                        if (view32)
                            Put32(vp, maskColour);
                        else
                            *vp = 0;
                        if (data32)
                            Put32(dp, maskColour);
                        else
                            *dp = 0;
                        continue;
                    }
                    if (!w.Sample(col))
                        continue;
                    // Tiles start at multiples of 512 columns: no two workers write one byte of it.
                    if (coverage && x < coverage->GetWidth() && y < coverage->GetHeight())
                        coverage->Set(x, y);
                    if (data32)
                        Put32(dp, w.dataValue);
                    else
                        *dp = w.dataByte;
                    if (!writeView)
                        continue;
                    if (view32) {
                        if (w.view.IsWide()) {
                            Put32(vp, w.viewValue);
                        } else {
                            uint8_t bgra[4] = {0, 0, 0, 255};
                            if (!w.view.PaletteColour(static_cast<int>(w.viewValue & 0xFF), bgra))
                                bgra[0] = bgra[1] = bgra[2] = 0, bgra[3] = 255;
                            vp[0] = bgra[0];
                            vp[1] = bgra[1];
                            vp[2] = bgra[2];
                            vp[3] = 255;
                        }
                    } else if (run->recalculateEnhancement) {
                        *vp = w.dataByte;
                    } else {
                        *vp = w.view.IsWide() ? Brightest(w.viewValue) : static_cast<uint8_t>(w.viewValue);
                    }
                }
                if (!w.view.EndRow()) {
                    error = "The source view image cache could not be trimmed";
                    ok = false;
                } else if (!w.data.EndRow()) {
                    error = "The source data image cache could not be trimmed";
                    ok = false;
                }
                processor->ReportTileProgress(row, height, true, &cancel);
                if (cancel)
                    break;
            }
            if (!ok || cancel)
                break;
            if (!processor->PutTiles(index, viewTile, true, dataTile, true, &error)) {
                ok = false;
                break;
            }
            processor->OnTileDone(&cancel);
            if (cancel || !processor->ShouldContinue())
                break;
            index = processor->ClaimTile();
        }
    }
    if (!error.empty()) {
        processor->Stop();
        processor->SetWorkerError(error);
    }
    processor->OnWorkerFinished();
    return 0;
}

} // namespace

CProjectionTransformProcessor::CProjectionTransformProcessor()
    : COstrelTiledImageProcessor(ProjectionTransformThread)
{
    // Both destination images are rendered where they lie (see the class).
    SetTilesInPlace(true);
}

void CProjectionTransformProcessor::SetSource(CTiledImage* viewImage, CTiledImage* dataImage,
                                              const CNavigation* navigation)
{
    m_sourceView = viewImage;
    m_sourceData = dataImage;
    m_sourceNavigation = navigation;
}

int CProjectionTransformProcessor::SliceThreshold(int slice)
{
    return slice >= 1 ? static_cast<int>(std::trunc(slice / 100.0 * 255.0)) : -1;
}

int CProjectionTransformProcessor::ClaimTile()
{
    const int index = m_nextTile.fetch_add(1, std::memory_order_relaxed);
    return index < GetTileCount() ? index : -1;
}

void CProjectionTransformProcessor::Reset()
{
    COstrelTiledImageProcessor::Reset();
    m_nextTile = 0;
}
