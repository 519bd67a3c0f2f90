#include "processing/RGBChefProcessor.h"

#include "core/DateTime.h"
#include "documents/ImageDoc.h"
#include "documents/ImageTile.h"
#include "documents/TiledImage.h"
#include "navigation/CartographicNavigation.h"
#include "platform/base/ByteOrder.h"
#include "platform/base/Format.h"
#include "processing/Formula.h"
#include "processing/PixelInfo.h"
#include "processing/RGBChefSettings.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <string>

namespace {

const char* const kPlaneNames[3] = {"red", "green", "blue"};

// One source data image read through this worker's own tile cache.
struct TSource {
    CTiledImage* Image = nullptr;
    int Plane = 0; // the first plane reading it: names it in errors
    TTiledImageCache* Cache = nullptr;
    bool Wide = false;
    const CImageTile* Tile = nullptr;
    int TileIndex = -1;
    // The tile's bits when they have the image's depth, and its rectangle.
    const plat::Dib* Bits = nullptr;
    plat::DibRect Rect{};

    void Forget()
    {
        Tile = nullptr;
        TileIndex = -1;
        Bits = nullptr;
    }
    // 0xFFRRGGBB, as an opaque colour; an 8-bit value stands in all three.
    uint32_t Read(int x, int y)
    {
        // The tiles part the image: a pixel inside the tile in hand is its.
        if (!Tile || x < Rect.left || y < Rect.top || x >= Rect.right || y >= Rect.bottom) {
            const int index = Image->GetTileIndexAt(x, y);
            if (index != TileIndex) {
                Tile = Image->GetTile(index, true, Cache);
                TileIndex = Tile ? index : -1;
                Bits = nullptr;
                if (Tile) {
                    Rect = Tile->GetRect();
                    const plat::Dib* bits = Tile->GetBitmap();
                    if (bits && Tile->GetBitsPerPixel() == (Wide ? 32 : 8) &&
                        bits->GetHeight() == Rect.Height() && bits->GetWidth() == Rect.Width())
                        Bits = bits;
                }
            }
            if (!Tile || x < Rect.left || y < Rect.top || x >= Rect.right || y >= Rect.bottom)
                return 0;
        }
        if (!Bits)
            return 0; // as the tile answers for another depth
        const uint8_t* line = Bits->GetLine(y - Rect.top);
        if (Wide)
            return 0xFF000000u | plat::LoadLE32(line + size_t(x - Rect.left) * 4);
        const uint32_t v = line[x - Rect.left];
        return 0xFF000000u | v << 16 | v << 8 | v;
    }
};

struct TNeeds {
    bool Raw = false, Calibrated = false, Radiance = false, Position = false, Satellite = false,
         Lightning = false;
    void Add(const TNeeds& o)
    {
        Raw |= o.Raw, Calibrated |= o.Calibrated, Radiance |= o.Radiance, Position |= o.Position;
        Satellite |= o.Satellite, Lightning |= o.Lightning;
    }
};

TNeeds NeedsOf(const CFormula& f)
{
    TNeeds n;
    n.Raw = f.NeedsRawOrCalibrated();
    n.Calibrated = f.NeedsCalibrated();
    n.Radiance = f.NeedsRadiance();
    // A navigated source's points count as data only where they have a
    // position, so it is asked for whatever the formula reads.
    const CImageCharacteristics* image = f.GetImageCharacteristics();
    n.Position = f.NeedsPointData() || (image && image->Navigated);
    n.Satellite = f.NeedsSatelliteGeometry();
    n.Lightning = f.NeedsLightning();
    return n;
}

struct TPlane {
    IRGBChefSourceView* View = nullptr;
    int Source = -1;      // index of the distinct source image it reads
    int RecordOwner = -1; // the first plane on the same view: its record is shared
    int Shares = -1;      // the plane whose value it takes, -1 for a formula of its own
    std::unique_ptr<CFormula> Formula;
    CTime Time;
    TNeeds Needs;
    TPixelInfo Info; // the record when it comes from the rows before
    int LastX = -1, LastY = -1;
    bool RecordOk = false;   // the record holds the last source pixel's information
    bool Available = false;  // ... and that pixel lies under the current product pixel
    bool Remembered = false; // the record is among the points of the row or carried over
    // A formula's value at the last point of the rows before.
    bool Valid = false;
    double Value = 0.0;
    // Raw pixels met lately and their pixels (X kOff off the image): a
    // source pixel lies under a few product rows in turn.
    struct TRawPixel {
        int Column = INT_MIN, Line = 0, X = 0, Y = 0;
    };
    std::vector<TRawPixel> RawPixels;
    // The source pixels under the current product row, as runs of columns
    // with the same one: Kind kOffSource, kOnSource (at X, Y) or kOffEarth;
    // Slot is the point of a run on the source once the row is sampled.
    struct TRun {
        int Start, Kind, X, Y, Slot;
    };
    std::vector<TRun> Runs;
    // A record owner's points of the row where its formulas are evaluated;
    // a run's slot is kNone off the source, kCarried for the point of the
    // rows before.
    std::vector<TPixelInfo> Points;
    int LastSlot = -1;
    int RecordSlot = -1;     // where the record lies among the points, or kCarried
    bool RecordUsed = false; // ... and whether that point was given to a column
    // A record owner's records of the row in the order SampleRow meets them.
    std::vector<int> ReadXs, ReadYs;
    std::vector<uint32_t> ReadColours;
    std::vector<TPixelInfo> Reads;
    std::unique_ptr<bool[]> ReadOk;
    size_t ReadCapacity = 0;
    int NextRead = 0;
    // Where each of the row's points comes from: a record read, or kCarried.
    std::vector<int> Order;
    bool InOrder = true; // ... and they are the records read, in order
    // A formula's values and error codes at the owner's points.
    std::vector<double> Values;
    std::vector<int> Codes;
};

constexpr int kNone = -1, kCarried = -2;
constexpr int kOff = INT_MIN;
constexpr int kOffSource = 0, kOnSource = 1, kOffEarth = 2;
constexpr size_t kRawPixels = 8 * 512;

// Positions are interpolated between exact tie points this many columns
// apart, or down to kMinSpan where the positions curve more.
constexpr int kSpan = 128, kMinSpan = 16;
// Half the spacing of single-precision latitudes (below 128 in size) and
// longitudes (below 256): how far the views' rounding may move a position.
constexpr double kLatitudeRounding = 3.9e-6, kLongitudeRounding = 7.7e-6;
// The step of the derivatives that turn those into raw pixels.
constexpr double kStep = 1e-3;
// A span whose error bound reaches this is looked up pixel by pixel.
constexpr double kMaxMargin = 0.05;

class CWorker {
public:
    explicit CWorker(CRGBChefProcessor* processor) : m_p(processor) {}
    ~CWorker() { Release(); }

    bool Prepare(std::string* error);
    bool Work(int firstIndex, std::string* error);

private:
    void Release();
    // Writes the row's product pixels once it is evaluated.
    void Compose(uint8_t* line, int width);
    // The formulas at the row's points.
    void Evaluate();
    // Carries the last values over to the next row.
    void EndRow();
    // Places the row's points of a record owner and gives each run its point.
    void SampleRow(int owner);
    // Fills the plane's runs of source pixels of the row.
    void Locate(int owner, int width);
    // Reads the records of the source pixels that SampleRow will meet in the row.
    void ReadRecords(int owner);
    // The owner's points of the row, once SampleRow has placed them.
    void Gather(int owner);
    // The map's position of a column of the row, worked out when first asked
    // for; false off the earth.
    bool Position(int column);
    // Works out the positions of the whole row.
    void KnowRow(int width);

    CRGBChefProcessor* m_p;
    const CRGBChefDlgSettings* m_settings = nullptr;
    std::unique_ptr<CCartographicNavigation> m_map;
    TPlane m_planes[3];
    int m_planeCount = 0;
    std::vector<TSource> m_sources;
    int m_halfSize = 0;
    std::vector<double> m_latitudes, m_longitudes;
    std::unique_ptr<bool[]> m_onEarth;
    std::vector<char> m_known; // the row's positions worked out so far
    std::vector<uint8_t> m_pointComponents;
    int m_spanColumns[kSpan + 1], m_spanLines[kSpan + 1], m_spanNearEdge[kSpan + 1];
    size_t m_rowCapacity = 0;
    int m_line = 0, m_firstColumn = 0;
    // The map's positions move smoothly with the column (no pixel steps),
    // so that sources may interpolate between tie points.
    bool m_positionsSmooth = false;
    // The map has a position for every point of its plane: a row's positions
    // are worked out only where they are used.
    bool m_lazyPositions = false;
    bool m_allOnEarth = false; // the row is taken to lie on the earth throughout
    bool m_missed = false;     // ... and a position was found off it
    bool m_rowKnown = false;   // every position of the row is worked out
};

// Projections whose inverse answers for every finite point of the plane:
// Mercator and polar stereographic.
bool InverseCoversThePlane(int code)
{
    return code == 5 || code == 6;
}

bool CWorker::Prepare(std::string* error)
{
    m_settings = static_cast<const CRGBChefDlgSettings*>(m_p->GetContext());
    const auto* inputs = m_p->GetInputPlanes();
    m_planeCount = int(std::min<size_t>(inputs->size(), 3));
    m_map = std::make_unique<CCartographicNavigation>(m_settings->m_mapOption.Navigation);
    // With scales other than one, neighbouring columns share a map position.
    m_positionsSmooth =
        m_map->m_subsampling == 1.0 && m_map->m_columnScale == 1.0 && m_map->m_lineScale == 1.0;
    m_lazyPositions = m_positionsSmooth && InverseCoversThePlane(m_map->m_projectionCode);
    for (int i = 0; i < m_planeCount; ++i) {
        TPlane& plane = m_planes[i];
        const TRGBChefInputPlane& input = (*inputs)[size_t(i)];
        plane.View = input.View;
        if (!plane.View) {
            *error = plat::Format("The %s plane view could not be obtained", kPlaneNames[i]);
            return false;
        }
        CTiledImage* image = plane.View->GetSourceImage();
        if (!image) {
            *error = plat::Format("The %s plane data image could not be obtained", kPlaneNames[i]);
            return false;
        }
        plane.Source = -1;
        for (size_t s = 0; s < m_sources.size(); ++s)
            if (m_sources[s].Image == image)
                plane.Source = int(s);
        if (plane.Source < 0) {
            TSource source;
            source.Image = image;
            source.Plane = i;
            source.Wide = image->GetBitsPerPixel() > 8;
            if (image->Lock(m_p->GetSourceLockTimeoutMs())) {
                source.Cache = image->GetThreadCache();
                image->Unlock();
            }
            if (!source.Cache) {
                *error = plat::Format("The %s plane cache could not be created", kPlaneNames[i]);
                return false;
            }
            m_sources.push_back(source);
            plane.Source = int(m_sources.size()) - 1;
        }
        plane.RecordOwner = i;
        plane.RawPixels.assign(kRawPixels, TPlane::TRawPixel());
        for (int j = 0; j < i; ++j)
            if (m_planes[j].View == plane.View) {
                plane.RecordOwner = j;
                break;
            }
        plane.Time = CTime(input.Document ? input.Document->Definition.AcquisitionTime : 0);
        const CFormula& recipeFormula = m_settings->m_recipe.Planes[size_t(i)].Formula;
        // A plane with the formula, view and time of an earlier one takes its value.
        plane.Shares = -1;
        for (int j = 0; j < i && plane.Shares < 0; ++j) {
            const TPlane& earlier = m_planes[j];
            if (earlier.Shares < 0 && earlier.View == plane.View &&
                earlier.Time.GetTime() == plane.Time.GetTime() &&
                earlier.Formula->GetText() == recipeFormula.GetText())
                plane.Shares = j;
        }
        if (plane.Shares >= 0)
            continue;
        plane.Formula = std::make_unique<CFormula>(recipeFormula);
        if (!plane.Formula->Parse(plane.Formula->GetText())) {
            *error = plane.Formula->GetParseReport();
            return false;
        }
        plane.Formula->SetDataTime(plane.Time);
        plane.Needs = NeedsOf(*plane.Formula);
    }
    bool lightning = false;
    for (int i = 0; i < m_planeCount; ++i) {
        TPlane& plane = m_planes[i];
        if (plane.Shares < 0 && plane.RecordOwner != i)
            m_planes[plane.RecordOwner].Needs.Add(plane.Needs);
        lightning |= plane.Needs.Lightning;
    }
    const int size = m_settings->m_lightningReadoutSize;
    m_halfSize = lightning && size >= 1 && size <= 4 ? size : 0;
    return true;
}

void CWorker::Release()
{
    for (TSource& source : m_sources) {
        if (source.Image->Lock(m_p->GetSourceLockTimeoutMs())) {
            source.Image->ReleaseThreadCache();
            source.Image->Unlock();
        }
    }
    m_sources.clear();
}

void CWorker::SampleRow(int owner)
{
    TPlane& plane = m_planes[owner];
    // The walk's state in locals, which the stores into the row's arrays
    // cannot touch.
    std::vector<int>& order = plane.Order;
    const bool* readOk = plane.ReadOk.get();
    int lastX = plane.LastX, lastY = plane.LastY, recordSlot = plane.RecordSlot, lastSlot = plane.LastSlot;
    int nextRead = plane.NextRead;
    bool recordOk = plane.RecordOk, available = plane.Available, remembered = plane.Remembered;
    bool recordUsed = plane.RecordUsed, inOrder = plane.InOrder;
    auto push = [&](int from) {
        inOrder = inOrder && from == int(order.size());
        order.push_back(from);
    };
    // The columns of a run after its first change nothing: they keep its slot.
    for (TPlane::TRun& run : plane.Runs) {
        if (run.Kind == kOffEarth)
            continue;
        // Every formula on the record is evaluated at the same points: a
        // record met again after a gap is a point of its own.
        if (run.Kind == kOffSource) {
            available = false;
            remembered = false;
        } else if (run.X == lastX && run.Y == lastY) {
            available = recordOk;
        } else {
            lastX = run.X, lastY = run.Y;
            remembered = false;
            const int read = nextRead++;
            recordOk = readOk[read];
            recordUsed = false;
            if (recordOk) {
                push(read);
                recordSlot = int(order.size()) - 1;
            } else {
                inOrder = false; // the next record takes this one's place
                recordSlot = kNone;
            }
            available = recordOk;
        }
        if (!available) {
            lastSlot = kNone;
        } else if (!remembered) {
            if (recordSlot == kCarried)
                push(kCarried);
            else if (recordSlot != int(order.size()) - 1 || recordUsed)
                push(order[size_t(recordSlot)]);
            recordUsed = true;
            lastSlot = int(order.size()) - 1;
            remembered = true;
        }
        run.Slot = lastSlot;
    }
    plane.LastX = lastX, plane.LastY = lastY, plane.RecordSlot = recordSlot, plane.LastSlot = lastSlot;
    plane.NextRead = nextRead;
    plane.RecordOk = recordOk, plane.Available = available, plane.Remembered = remembered;
    plane.RecordUsed = recordUsed, plane.InOrder = inOrder;
}

void CWorker::Gather(int owner)
{
    TPlane& plane = m_planes[owner];
    if (plane.InOrder && plane.Order.size() == plane.Reads.size()) {
        // Every record read once, in order: the usual case.
        plane.Points.swap(plane.Reads);
    } else {
        plane.Points.resize(plane.Order.size());
        for (size_t i = 0; i < plane.Order.size(); ++i)
            plane.Points[i] = plane.Order[i] == kCarried ? plane.Info : plane.Reads[size_t(plane.Order[i])];
    }
    plane.Order.clear();
    plane.InOrder = true;
}

void CWorker::KnowRow(int width)
{
    // The same answers as column by column.
    m_map->ImageLineToLatLon(m_line, m_firstColumn, width, m_latitudes.data(), m_longitudes.data(),
                             m_onEarth.get());
    std::fill(m_known.begin(), m_known.begin() + width, 1);
    m_rowKnown = true;
    for (int c = 0; c < width; ++c)
        m_missed |= !m_onEarth[size_t(c)];
}

bool CWorker::Position(int column)
{
    const size_t i = size_t(column);
    if (!m_known[i]) {
        m_map->ImageLineToLatLon(m_line, m_firstColumn + column, 1, &m_latitudes[i], &m_longitudes[i],
                                 &m_onEarth[i]);
        m_known[i] = 1;
        m_missed |= !m_onEarth[i];
    }
    return m_onEarth[i];
}

void CWorker::Locate(int owner, int width)
{
    TPlane& plane = m_planes[owner];
    const double* lat = m_latitudes.data();
    const double* lon = m_longitudes.data();
    // The views take positions in single precision.
    std::vector<TPlane::TRun>& runs = plane.Runs;
    runs.clear();
    // The run of the column before, to be extended or ended.
    int runKind = -1, runX = 0, runY = 0;
    auto put = [&](int c, int kind, int x, int y) {
        if (kind == runKind && (kind != kOnSource || (x == runX && y == runY)))
            return;
        runKind = kind, runX = x, runY = y;
        runs.push_back({c, kind, x, y, kNone});
    };
    auto exact = [&](int c) {
        const size_t i = size_t(c);
        int x = 0, y = 0;
        if (!Position(c))
            put(c, kOffEarth, 0, 0);
        else if (plane.View->LatLonToPixel(double(float(lat[i])), double(float(lon[i])), &x, &y))
            put(c, kOnSource, x, y);
        else
            put(c, kOffSource, 0, 0);
    };
    auto raw = [&](double latitude, double longitude, double* column, double* line) {
        return plane.View->LatLonToRaw(double(float(latitude)), double(float(longitude)), column, line);
    };
    // Between exact tie points the raw position is interpolated: the parabola
    // through a span's ends and middle. The error bound of a span: four times
    // the parabola's larger miss at a quarter and three quarters of the span
    // (near where its error is largest, on either side, so that a position
    // that bends sharply near one end is caught too), and four times what the
    // rounding of a position may move it.
    // A pixel whose interpolated position lies within the bound of a pixel
    // edge, and every pixel of a span that is not smooth (off the earth or
    // the source, poles, seams), is looked up exactly. Neighbouring spans
    // share their end.
    // The raw position of a span's first pixel, known when it ends the span before.
    bool startKnown = false, startOk = false;
    double startC = 0, startL = 0;
    // Spans too curved for the parabola are tried again shorter.
    int span = kSpan;
    for (int a = 0; a < width;) {
        const int b = std::min(a + span, width - 1);
        // The span's last pixel is the next span's first, except at the row's end.
        const int last = b == width - 1 ? b : b - 1;
        const int m = (a + b) / 2;
        const int q = (a + m) / 2;
        const int t = (m + b) / 2;
        bool smooth = m_positionsSmooth && b - a >= 4;
        if (smooth && m_allOnEarth) {
            smooth = Position(a) && Position(q) && Position(m) && Position(t) && Position(b);
        } else {
            for (int c = a; c <= b && smooth; ++c)
                smooth = m_onEarth[size_t(c)];
        }
        double ca = 0, la = 0, cb = 0, lb = 0, cm = 0, lm = 0, cq = 0, lq = 0, ct = 0, lt = 0, cy = 0, ly = 0, cx = 0,
               lx = 0;
        if (smooth) {
            if (!startKnown) {
                startOk = raw(lat[a], lon[a], &startC, &startL);
                startKnown = true;
            }
            ca = startC, la = startL;
            const double step = lat[a] > 0 ? -kStep : kStep;
            smooth = startOk && raw(lat[b], lon[b], &cb, &lb) && raw(lat[m], lon[m], &cm, &lm) &&
                     raw(lat[q], lon[q], &cq, &lq) && raw(lat[t], lon[t], &ct, &lt) &&
                     raw(lat[a] + step, lon[a], &cy, &ly) &&
                     raw(lat[a], lon[a] + kStep, &cx, &lx);
        }
        // The parabola through the span's ends and middle: value + k (d1 + k d2).
        double d1C = 0, d2C = 0, d1L = 0, d2L = 0;
        double marginC = 0, marginL = 0;
        bool tooCurved = false;
        if (smooth) {
            const double h = double(b - a), hm = double(m - a), hq = double(q - a), ht = double(t - a);
            // Divided differences of the three nodes 0, hm, h.
            auto fit = [&](double v0, double vm, double vh, double* d1, double* d2) {
                const double s0 = (vm - v0) / hm, s1 = (vh - vm) / (h - hm);
                *d2 = (s1 - s0) / h;
                *d1 = s0 - *d2 * hm;
            };
            fit(ca, cm, cb, &d1C, &d2C);
            fit(la, lm, lb, &d1L, &d2L);
            const double missC = std::max(std::fabs(ca + hq * (d1C + hq * d2C) - cq),
                                          std::fabs(ca + ht * (d1C + ht * d2C) - ct)),
                         missL = std::max(std::fabs(la + hq * (d1L + hq * d2L) - lq),
                                          std::fabs(la + ht * (d1L + ht * d2L) - lt));
            const double roundC =
                (std::fabs(cy - ca) * kLatitudeRounding + std::fabs(cx - ca) * kLongitudeRounding) / kStep;
            const double roundL =
                (std::fabs(ly - la) * kLatitudeRounding + std::fabs(lx - la) * kLongitudeRounding) / kStep;
            marginC = 4 * (missC + roundC) + 1e-9 * (1 + std::fabs(ca) + std::fabs(cb));
            marginL = 4 * (missL + roundL) + 1e-9 * (1 + std::fabs(la) + std::fabs(lb));
            // Every node within reach of an int, so that the interpolated
            // positions between them convert safely.
            smooth = std::fabs(ca) < 1e9 && std::fabs(cb) < 1e9 && std::fabs(la) < 1e9 && std::fabs(lb) < 1e9 &&
                     std::fabs(cm) < 1e9 && std::fabs(lm) < 1e9 && std::fabs(cq) < 1e9 && std::fabs(lq) < 1e9 &&
                     std::fabs(ct) < 1e9 && std::fabs(lt) < 1e9;
            tooCurved = smooth && !(marginC < kMaxMargin && marginL < kMaxMargin);
            smooth = smooth && !tooCurved;
        }
        if (tooCurved && span > kMinSpan) {
            span /= 2;
            continue;
        }
        if (!smooth) {
            // Every pixel of the span wants its position: the row's at once
            // cost less than one by one.
            if (!m_rowKnown)
                KnowRow(width);
            for (int c = a; c <= last; ++c)
                exact(c);
            a = last + 1;
            startKnown = false;
            span = kSpan;
            continue;
        }
        // The span's raw pixels first, in a loop without calls or branches
        // that the compiler can vectorise; then their pixels.
        const int count = last - a + 1;
        int* columns = m_spanColumns;
        int* lines = m_spanLines;
        int* nearEdge = m_spanNearEdge;
        for (int j = 0; j < count; ++j) {
            const double k = double(j);
            const double rc = ca + k * (d1C + k * d2C), rl = la + k * (d1L + k * d2L);
            // Below 1e9 in size: the truncation is exact and cheaper than floor.
            int ic = int(rc), il = int(rl);
            ic -= double(ic) > rc, il -= double(il) > rl;
            const double fc = rc - double(ic), fl = rl - double(il);
            columns[j] = ic, lines[j] = il;
            nearEdge[j] = (fc < marginC) | (1 - fc < marginC) | (fl < marginL) | (1 - fl < marginL);
        }
        TPlane::TRawPixel* cache = plane.RawPixels.data();
        for (int j = 0; j < count; ++j) {
            const int c = a + j;
            if (nearEdge[j]) {
                exact(c);
                continue;
            }
            const int ic = columns[j], il = lines[j];
            // Neighbours stay neighbours in the cache: 8 lines of 512 columns.
            TPlane::TRawPixel& cached = cache[(unsigned(il) & 7u) << 9 | (unsigned(ic) & 511u)];
            if (cached.Column != ic || cached.Line != il) {
                cached.Column = ic, cached.Line = il;
                if (!plane.View->RawToPixel(ic, il, &cached.X, &cached.Y))
                    cached.X = kOff;
            }
            // Most columns only extend the run before.
            const int kind = cached.X == kOff ? kOffSource : kOnSource;
            if (kind != runKind || (kind == kOnSource && (cached.X != runX || cached.Y != runY)))
                put(c, kind, cached.X, cached.Y);
        }
        a = last + 1;
        startC = cb, startL = lb, startOk = true, startKnown = true;
        span = std::min(kSpan, span * 2);
    }
}

void CWorker::ReadRecords(int owner)
{
    TPlane& plane = m_planes[owner];
    // SampleRow's walk over the row: a record is read where the source pixel
    // differs from the last one met.
    plane.ReadXs.clear(), plane.ReadYs.clear(), plane.ReadColours.clear();
    int lastX = plane.LastX, lastY = plane.LastY;
    TSource& source = m_sources[size_t(plane.Source)];
    for (const TPlane::TRun& run : plane.Runs) {
        if (run.Kind != kOnSource)
            continue;
        const int x = run.X, y = run.Y;
        if (x == lastX && y == lastY)
            continue;
        lastX = x, lastY = y;
        plane.ReadXs.push_back(x);
        plane.ReadYs.push_back(y);
        plane.ReadColours.push_back(source.Read(x, y));
    }
    const size_t n = plane.ReadXs.size();
    if (plane.ReadCapacity < n) {
        plane.ReadCapacity = std::max(n, plane.ReadCapacity * 2);
        plane.ReadOk = std::make_unique<bool[]>(plane.ReadCapacity);
    }
    plane.Reads.assign(n, TPixelInfo());
    plane.NextRead = 0;
    if (n) {
        const TNeeds& needs = plane.Needs;
        plane.View->GetPixelInfos(int(n), plane.ReadXs.data(), plane.ReadYs.data(), plane.ReadColours.data(),
                                  plane.Reads.data(), plane.ReadOk.get(), needs.Raw, needs.Calibrated,
                                  needs.Radiance, needs.Position, needs.Satellite, needs.Lightning,
                                  m_halfSize);
    }
}

void CWorker::Evaluate()
{
    for (int i = 0; i < m_planeCount; ++i) {
        TPlane& plane = m_planes[i];
        if (plane.Shares >= 0)
            continue;
        const TPlane& owner = m_planes[plane.RecordOwner];
        const size_t n = owner.Points.size();
        if (plane.Values.size() < n) {
            plane.Values.resize(n);
            plane.Codes.resize(n);
        }
        if (n)
            plane.Formula->EvaluatePoints(owner.Points.data(), int(n), plane.Values.data(),
                                          plane.Codes.data());
    }
}

void CWorker::Compose(uint8_t* line, int width)
{
    // Off the earth the pixel keeps what the product was created with.
    for (int c = 0; c < width; ++c)
        if (m_onEarth[c])
            line[size_t(c) * 4 + 3] = 255;
    for (int i = 0; i < 3; ++i) {
        const size_t at = size_t(2 - i); // blue, green, red in the bytes
        if (i >= m_planeCount) {
            for (int c = 0; c < width; ++c)
                if (m_onEarth[c])
                    line[size_t(c) * 4 + at] = 0;
            continue;
        }
        const TPlane& plane = m_planes[i].Shares >= 0 ? m_planes[m_planes[i].Shares] : m_planes[i];
        const TPlane& owner = m_planes[plane.RecordOwner];
        // Each point's component once, then each run's from its point.
        const size_t n = owner.Points.size();
        m_pointComponents.resize(n + 2);
        uint8_t* of = m_pointComponents.data() + 2;
        static_assert(kNone == -1 && kCarried == -2, "slots below zero index the two before the points");
        of[kNone] = 0;
        of[kCarried] = plane.Valid ? CRGBChefProcessor::ToComponent(plane.Value) : 0;
        for (size_t j = 0; j < n; ++j)
            of[j] = plane.Codes[j] == 0 ? CRGBChefProcessor::ToComponent(plane.Values[j]) : 0;
        const std::vector<TPlane::TRun>& runs = owner.Runs;
        for (size_t r = 0; r < runs.size(); ++r) {
            if (runs[r].Kind == kOffEarth)
                continue;
            const int end = r + 1 < runs.size() ? runs[r + 1].Start : width;
            const uint8_t value = of[runs[r].Slot];
            for (int c = runs[r].Start; c < end; ++c)
                line[size_t(c) * 4 + at] = value;
        }
    }
}

void CWorker::EndRow()
{
    for (int i = 0; i < m_planeCount; ++i) {
        TPlane& plane = m_planes[i];
        const TPlane& owner = m_planes[plane.RecordOwner];
        if (plane.Shares < 0 && owner.LastSlot >= 0) {
            plane.Valid = plane.Codes[size_t(owner.LastSlot)] == 0;
            plane.Value = plane.Values[size_t(owner.LastSlot)];
        }
    }
    for (int i = 0; i < m_planeCount; ++i) {
        TPlane& plane = m_planes[i];
        if (plane.RecordOwner == i) {
            if (plane.RecordSlot >= 0) {
                plane.Info = plane.Points[size_t(plane.RecordSlot)];
                plane.RecordSlot = kCarried;
            }
            plane.Points.clear();
            if (plane.LastSlot >= 0)
                plane.LastSlot = kCarried;
        }
    }
}

bool CWorker::Work(int index, std::string* error)
{
    m_p->SetProgressText("Creating product...");
    bool cancel = false;
    while (index >= 0) {
        CImageTile* tile = nullptr;
        plat::Dib* bits = nullptr;
        plat::DibRect rect{};
        int width = 0, height = 0;
        if (!m_p->GetTiles(index, nullptr, nullptr, &tile, &bits, &rect, &width, &height, error))
            return false;
        bool failed = false;
        for (int r = 0; r < height && !failed; ++r) {
            for (size_t s = 0; s < m_sources.size(); ++s) {
                m_sources[s].Forget();
                if (!m_sources[s].Image->BeginCacheScope(m_sources[s].Cache)) {
                    *error =
                        plat::Format("The %s plane could not be cached", kPlaneNames[m_sources[s].Plane]);
                    failed = true;
                }
            }
            if (failed)
                break;
            uint8_t* line = bits->GetLine(r);
            if (m_rowCapacity < size_t(width)) {
                m_rowCapacity = size_t(width);
                m_latitudes.resize(m_rowCapacity);
                m_longitudes.resize(m_rowCapacity);
                m_onEarth = std::make_unique<bool[]>(m_rowCapacity);
                m_known.resize(m_rowCapacity);
                for (TPlane& plane : m_planes) {
                    plane.Runs.reserve(m_rowCapacity);
                }
            }
            m_line = rect.top + r, m_firstColumn = rect.left;
            auto locate = [&] {
                for (int i = 0; i < m_planeCount; ++i)
                    if (m_planes[i].RecordOwner == i)
                        Locate(i, width);
            };
            m_allOnEarth = m_lazyPositions;
            m_missed = false;
            if (m_allOnEarth) {
                m_rowKnown = false;
                std::fill(m_known.begin(), m_known.begin() + width, 0);
                std::fill(m_onEarth.get(), m_onEarth.get() + width, true);
                locate();
            }
            if (!m_allOnEarth || m_missed) {
                m_allOnEarth = false;
                m_missed = false;
                KnowRow(width);
                locate();
            }
            for (int i = 0; i < m_planeCount; ++i)
                if (m_planes[i].RecordOwner == i)
                    ReadRecords(i);
            for (int i = 0; i < m_planeCount; ++i)
                if (m_planes[i].RecordOwner == i)
                    SampleRow(i);
            for (int i = 0; i < m_planeCount; ++i)
                if (m_planes[i].RecordOwner == i)
                    Gather(i);
            Evaluate();
            Compose(line, width);
            EndRow();
            for (size_t s = 0; s < m_sources.size(); ++s) {
                m_sources[s].Forget();
                if (!m_sources[s].Image->EndCacheScope(false, false, m_sources[s].Cache) && !failed) {
                    *error = plat::Format("The %s plane cache could not be trimmed",
                                          kPlaneNames[m_sources[s].Plane]);
                    failed = true;
                }
            }
            if (failed)
                break;
            m_p->ReportTileProgress(r, height, false, &cancel);
            if (cancel) {
                // The tile in hand is not written back.
                m_p->PutTiles(index, nullptr, false, tile, false, nullptr);
                return true;
            }
        }
        if (failed) {
            m_p->PutTiles(index, nullptr, false, tile, false, nullptr);
            return false;
        }
        if (!m_p->PutTiles(index, nullptr, false, tile, true, error))
            return false;
        m_p->OnTileDone(&cancel);
        if (cancel || !m_p->ShouldContinue())
            return true;
        index = m_p->GetNextTileIndex(index);
    }
    return true;
}

} // namespace

void IRGBChefSourceView::GetPixelInfos(int count, const int* columns, const int* lines,
                                       const uint32_t* pixels, TPixelInfo* infos, bool* ok, bool raw,
                                       bool calibrated, bool radiance, bool positionAndSun,
                                       bool satelliteGeometry, bool lightning, int lightningHalfSize)
{
    for (int i = 0; i < count; ++i)
        ok[i] = GetPixelInfo(columns[i], lines[i], pixels[i], &infos[i], raw, calibrated, radiance,
                             positionAndSun, satelliteGeometry, lightning, lightningHalfSize);
}

CRGBChefProcessor::CRGBChefProcessor() : CTiledImageProcessor(&CRGBChefProcessor::ThreadFunction) {}

uint8_t CRGBChefProcessor::ToComponent(double value)
{
    if (std::isnan(value))
        return 0;
    // The conversion truncates toward zero.
    return uint8_t(std::min(std::max(value, 0.0), 255.0));
}

unsigned CRGBChefProcessor::ThreadFunction(void* argument)
{
    auto* processor = static_cast<CRGBChefProcessor*>(argument);
    if (!processor->GetDataImage() || !processor->GetInputPlanes() || !processor->GetContext()) {
        processor->Stop();
        processor->OnWorkerFinished();
        return 0;
    }
    std::string error;
    bool ok = true;
    {
        CWorker worker(processor);
        ok = worker.Prepare(&error);
        if (ok) {
            const int first = processor->GetFirstTileIndex();
            if (first >= 0)
                ok = worker.Work(first, &error);
        }
    }
    if (!ok)
        processor->Stop();
    if (!error.empty())
        processor->SetWorkerError(error);
    processor->OnWorkerFinished();
    return 0;
}
