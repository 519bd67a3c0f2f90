#include "processing/FormulaPaletteProcessor.h"

#include "documents/ImageDoc.h"
#include "documents/ImageTile.h"
#include "processing/FormulaPalette.h"
#include "processing/PixelInfo.h"

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

// One worker's copy of the palette, its formula parsed again from its own
// text, and what the formula needs of each point.
struct TWorkerFormula {
    CFormulaPalette Palette;
    bool Raw = false, Calibrated = false, Radiance = false, Position = false, Satellite = false,
         Lightning = false;
    int HalfSize = 0;
    TPixelInfo Kept; // what a point the view gives nothing for is evaluated with
};

bool IsNoData(int code)
{
    return code == 10 || code == 11;
}

// Steps common to both workers: the run's parts are checked, the palette
// copied and parsed; false stops the run.
bool PrepareWorker(COstrelTiledImageProcessor* processor, bool needView, TWorkerFormula* w,
                   std::string* error)
{
    auto* run = static_cast<TFormulaPaletteRun*>(processor->GetContext());
    if ((needView && !processor->GetViewImage()) || !processor->GetDataImage() || !processor->GetDocument() ||
        !run || !run->Palette || !run->Points)
        return false;
    w->Palette = *run->Palette;
    CFormula& f = w->Palette.Formula;
    if (!f.Parse(f.GetText())) {
        *error = f.GetParseReport();
        return false;
    }
    f.SetDataTime(CTime(processor->GetDocument()->Definition.AcquisitionTime));
    w->Raw = f.NeedsRawOrCalibrated();
    w->Calibrated = f.NeedsCalibrated();
    w->Radiance = f.NeedsRadiance();
    // A navigated image's points count as data only where they have a
    // position, so it is asked for whatever the formula reads.
    const CImageCharacteristics* image = f.GetImageCharacteristics();
    w->Position = f.NeedsPointData() || (image && image->Navigated);
    w->Satellite = f.NeedsSatelliteGeometry();
    w->Lightning = f.NeedsLightning();
    w->HalfSize = w->Lightning ? run->LightningHalfSize : 0;
    return true;
}

// Fills the points of one tile row and evaluates them all; a point the view
// gives nothing for keeps what the point before it had.
void EvaluateRow(TFormulaPaletteRun* run, TWorkerFormula& w, const plat::Dib& data, const plat::DibRect& rect,
                 int y, std::vector<TPixelInfo>& points, std::vector<double>& values, std::vector<int>& codes)
{
    const int width = rect.right - rect.left;
    const uint8_t* line = data.GetLine(y);
    const bool grey = data.GetBitsPerPixel() <= 8;
    for (int x = 0; x < width; ++x) {
        uint32_t pixel;
        if (grey) {
            const uint32_t b = line[x];
            pixel = b << 16 | b << 8 | b;
        } else {
            const uint8_t* p = line + 4 * x;
            pixel = uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
        }
        TPixelInfo& point = points[size_t(x)];
        point = w.Kept;
        if (run->Points->GetPixelInfo(rect.left + x, rect.top + y, pixel, &point, w.Raw, w.Calibrated,
                                      w.Radiance, w.Position, w.Satellite, w.Lightning, w.HalfSize))
            w.Kept = point;
        else
            point = w.Kept;
    }
    w.Palette.Formula.EvaluatePoints(points.data(), width, values.data(), codes.data());
}

// What a worker does with a point's result: the worker's palette, the
// point's column in the tile, its value and the view tile's row (null when
// the worker paints nothing).
using PointHandler = std::function<void(const CFormulaPalette&, int, double, uint8_t*)>;

// The tile loop of both workers: every point with a result goes to the
// handler, points without data are skipped, and any other evaluation error
// ends the worker's work with its text. False when the worker met an error;
// the run is then stopped.
bool WorkTiles(COstrelTiledImageProcessor* processor, bool paint, const char* progressText,
               const PointHandler& handle, std::string* error)
{
    TWorkerFormula w;
    int index = processor->GetFirstTileIndex();
    bool failed = !PrepareWorker(processor, paint, &w, error);
    if (failed)
        index = -1;
    auto* run = static_cast<TFormulaPaletteRun*>(processor->GetContext());
    processor->SetProgressText(progressText);
    std::vector<TPixelInfo> points;
    std::vector<double> values;
    std::vector<int> codes;
    bool cancel = false;
    while (index >= 0) {
        CImageTile *viewTile = nullptr, *dataTile = nullptr;
        plat::Dib *view = nullptr, *data = nullptr;
        plat::DibRect rect{};
        int width = 0, height = 0;
        if (!processor->GetTiles(index, paint ? &viewTile : nullptr, paint ? &view : nullptr, &dataTile,
                                 &data, &rect, &width, &height, error)) {
            failed = true;
            break;
        }
        points.resize(size_t(width));
        values.resize(size_t(width));
        codes.resize(size_t(width));
        for (int y = 0; y < height && !failed && !cancel; ++y) {
            EvaluateRow(run, w, *data, rect, y, points, values, codes);
            uint8_t* line = paint ? view->GetLine(y) : nullptr;
            for (int x = 0; x < width; ++x) {
                const int code = codes[size_t(x)];
                if (code == 0) {
                    handle(w.Palette, x, values[size_t(x)], line);
                } else if (!IsNoData(code)) {
                    *error = CFormula::GetErrorTextOf(code);
                    failed = true;
                    break;
                }
            }
            processor->ReportTileProgress(y, height, false, &cancel);
        }
        if (!processor->PutTiles(index, viewTile, paint, dataTile, false, error))
            failed = true;
        if (failed)
            break;
        processor->OnTileDone(&cancel);
        if (cancel || !processor->ShouldContinue())
            break;
        index = processor->GetNextTileIndex(index);
    }
    if (failed)
        processor->Stop();
    return !failed;
}

void FinishWorker(CTiledImageProcessor* processor, const std::string& error)
{
    if (!error.empty())
        processor->SetWorkerError(error);
    processor->OnWorkerFinished();
}

unsigned PaletteThread(void* argument)
{
    auto* processor = static_cast<CFormulaPaletteProcessor*>(argument);
    std::string error;
    WorkTiles(
        processor, true, "Applying palette...",
        [](const CFormulaPalette& palette, int x, double value, uint8_t* line) {
            uint32_t colour;
            if (!palette.LookUpColour(value, nullptr, &colour))
                return;
            uint8_t* p = line + 4 * x;
            p[0] = uint8_t(colour >> 16);
            p[1] = uint8_t(colour >> 8);
            p[2] = uint8_t(colour);
            p[3] = 255;
        },
        &error);
    FinishWorker(processor, error);
    return 0;
}

} // namespace

unsigned CFormulaPaletteResultRangeProcessor::RangeThread(void* argument)
{
    auto* processor = static_cast<CFormulaPaletteResultRangeProcessor*>(argument);
    std::string error;
    double minimum = 0.0, maximum = 0.0;
    bool any = false;
    int64_t nonFinite = 0;
    const bool ok = WorkTiles(
        processor, false, "Calculating range of formula's result...",
        [&](const CFormulaPalette&, int, double v, uint8_t*) {
            // An infinity or NaN would make the whole range useless: it is
            // counted and left out.
            if (!std::isfinite(v)) {
                ++nonFinite;
            } else if (!any) {
                minimum = maximum = v;
                any = true;
            } else if (v < minimum) {
                minimum = v;
            } else if (v > maximum) {
                maximum = v;
            }
        },
        &error);
    processor->m_nonFinite += nonFinite;
    if (ok && any && !processor->MergeRange(minimum, maximum)) {
        error = "The result range could not be merged";
        processor->Stop();
    }
    FinishWorker(processor, error);
    return 0;
}

CFormulaPaletteProcessor::CFormulaPaletteProcessor() : COstrelTiledImageProcessor(PaletteThread)
{
    SetTilesInPlace(true, false);
}

CFormulaPaletteProcessor::~CFormulaPaletteProcessor() = default;

CFormulaPaletteResultRangeProcessor::CFormulaPaletteResultRangeProcessor()
    : COstrelTiledImageProcessor(RangeThread)
{
    ResetRange();
}

CFormulaPaletteResultRangeProcessor::~CFormulaPaletteResultRangeProcessor() = default;

void CFormulaPaletteResultRangeProcessor::ResetRange()
{
    m_minimum = m_maximum = 0.0;
    m_hasRange = false;
    m_nonFinite = 0;
}

bool CFormulaPaletteResultRangeProcessor::GetRange(double* minimum, double* maximum) const
{
    if (!GetResult())
        return false;
    if (minimum)
        *minimum = m_minimum;
    if (maximum)
        *maximum = m_maximum;
    return true;
}

bool CFormulaPaletteResultRangeProcessor::MergeRange(double minimum, double maximum)
{
    if (!m_rangeLock.Lock(kLockTimeoutMs, 5))
        return false;
    if (!m_hasRange) {
        m_minimum = minimum;
        m_maximum = maximum;
        m_hasRange = true;
    } else {
        m_minimum = std::min(m_minimum, minimum);
        m_maximum = std::max(m_maximum, maximum);
    }
    m_rangeLock.Unlock();
    return true;
}
