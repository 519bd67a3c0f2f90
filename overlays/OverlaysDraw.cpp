// Drawing of an overlay set for a navigation: grids and overlay files traced
// into paths, and the metafiles that image controls and side files hold.
#include "core/Path.h"
#include "navigation/Navigation.h"
#include "overlays/OverlayFile.h"
#include "overlays/Overlays.h"
#include "platform/base/EmfPlayer.h"
#include "platform/base/EmfWriter.h"
#include "platform/base/File.h"
#include "platform/base/Stream.h"
#include "platform/gui/EmfCanvas.h"
#include "platform/gui/RasterCanvas.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <optional>

namespace {

using plat::DrawPoint;

std::optional<plat::Pen> MakePen(int style, int width, COLORREF colour, int k)
{
    const int p = (style == kLineDot && width == kLineThin) ? k : width * k * 2;
    const uint32_t unit = static_cast<uint32_t>(std::max(k, p));
    plat::Pen pen;
    pen.width = p;
    pen.colour = colour;
    switch (style) {
    case kLineSolid:
        pen.style = plat::PS_SOLID;
        return pen;
    case kLineDash:
        pen.style = plat::PS_GEOMETRIC | plat::PS_USERSTYLE;
        pen.dashes = {8 * unit, 8 * unit};
        return pen;
    case kLineDot:
        pen.style = plat::PS_GEOMETRIC | plat::PS_USERSTYLE;
        pen.dashes = {static_cast<uint32_t>(k), 5 * unit};
        return pen;
    default:
        return std::nullopt;
    }
}

// Moves and lines of one path; runs of lines go out as one poly-line record,
// which draws exactly what the single lines would.
class PathTracer {
public:
    explicit PathTracer(plat::Canvas& dc) : m_dc(dc) {}
    void Begin() { m_dc.BeginPath(); }
    void MoveTo(DrawPoint p)
    {
        Flush();
        m_dc.MoveTo(p.x, p.y);
    }
    void LineTo(DrawPoint p) { m_run.push_back(p); }
    void End()
    {
        Flush();
        m_dc.EndPath();
        m_dc.StrokePath();
    }

private:
    void Flush()
    {
        if (m_run.size() == 1)
            m_dc.LineTo(m_run[0].x, m_run[0].y);
        else if (!m_run.empty())
            m_dc.PolylineTo(m_run.data(), static_cast<int>(m_run.size()));
        m_run.clear();
    }

    plat::Canvas& m_dc;
    std::vector<DrawPoint> m_run;
};

// Places in drawing units, each to the unit whose cell holds it. A drawing magnified k times has
// units of 1/k pixel, and its whole origin puts a pixel's centre k / 2 units (rounded down) into
// the pixel; where cells are centred on whole positions the half unit that an odd k leaves over
// (k = 1 included) is added here.
class Placer {
public:
    Placer(CNavigation& nav, int k) : m_nav(nav), m_offset(nav.HasCentredCells() ? k / 2.0 - k / 2 : 0.0) {}
    bool Place(double lat, double lon, DrawPoint& point) const
    {
        double x = 0, y = 0;
        int unit[2];
        if (!m_nav.LatLonToImage(lat, lon, &x, &y) || !CNavigation::RawCornerPixel(x + m_offset, y + m_offset, unit))
            return false;
        point = {unit[0], unit[1]};
        return true;
    }

private:
    CNavigation& m_nav;
    double m_offset;
};

bool Same(DrawPoint a, DrawPoint b)
{
    return a.x == b.x && a.y == b.y;
}

// One grid line: along latitude (meridian) or longitude (parallel) from its
// start by repeated addition of the step.
void TraceGridLine(plat::Canvas& dc, const Placer& placer, bool meridian, double fixed, double step)
{
    // The readers keep increments in range; a set filled in by code may not.
    if (!(step > 0))
        return;
    PathTracer path(dc);
    path.Begin();
    bool previousVisible = false;
    DrawPoint last{INT_MIN, INT_MIN};
    const double start = meridian ? -90.0 : -180.0;
    const double end = meridian ? 90.0 : 180.0;
    for (double v = start; v <= end; v += step) {
        DrawPoint p;
        const bool visible = meridian ? placer.Place(v, fixed, p) : placer.Place(fixed, v, p);
        if (visible) {
            if (!previousVisible)
                path.MoveTo(p);
            else if (!Same(p, last))
                path.LineTo(p);
            last = p;
        }
        previousVisible = visible;
    }
    path.End();
}

// Values start, start + s, start + s + s ... while at most end.
std::vector<double> Multiples(double start, double end, double s)
{
    std::vector<double> values;
    if (s > 0)
        for (double v = start; v <= end; v += s)
            values.push_back(v);
    return values;
}

bool IsIn(const std::vector<double>& values, double v)
{
    return std::find(values.begin(), values.end(), v) != values.end();
}

void DrawGrid(plat::Canvas& dc, const Placer& placer, double spacing, double increment, double skipSpacing,
              int style, int width, COLORREF colour, int k)
{
    const auto pen = MakePen(style, width, colour, k);
    const plat::Pen saved = dc.GetPen();
    if (pen)
        dc.SelectPen(*pen);
    const auto skipLons = Multiples(-180.0, 180.0, skipSpacing);
    const auto skipLats = Multiples(-90.0, 90.0, skipSpacing);
    for (double lon = -180.0; lon <= 180.0; lon += spacing)
        if (!IsIn(skipLons, lon))
            TraceGridLine(dc, placer, true, lon, increment);
    for (double lat = -90.0; lat <= 90.0; lat += spacing)
        if (!IsIn(skipLats, lat))
            TraceGridLine(dc, placer, false, lat, increment);
    if (pen)
        dc.SelectPen(saved);
}

// Places the points of one record, dropping those closer than the decimation
// distance to the last placed one.
class RecordTracer {
public:
    RecordTracer(PathTracer& path, const Placer& placer, int decimation)
        : m_path(path), m_placer(placer), m_decimation(decimation)
    {
    }
    void StartRecord()
    {
        m_lineStarted = false;
        m_known = false;
    }
    void Process(double lat, double lon, bool lastOfRecord)
    {
        DrawPoint p;
        if (!m_placer.Place(lat, lon, p)) {
            m_known = false;
            m_lineStarted = false;
            return;
        }
        if (!m_known) {
            m_knownPos = p;
            m_known = true;
            return;
        }
        if (std::abs(p.x - m_knownPos.x) >= m_decimation || std::abs(p.y - m_knownPos.y) >= m_decimation) {
            if (!m_lineStarted) {
                m_path.MoveTo(m_knownPos);
                m_lineStarted = true;
            }
            m_path.LineTo(p);
            m_knownPos = p;
        } else if (lastOfRecord && m_lineStarted && !Same(p, m_knownPos)) {
            m_path.LineTo(p);
            m_knownPos = p;
        }
    }

private:
    PathTracer& m_path;
    const Placer& m_placer;
    int m_decimation;
    bool m_lineStarted = false;
    bool m_known = false;
    DrawPoint m_knownPos;
};

// Answers what was found wrong with the file, empty when nothing.
std::string TraceOverlayFile(plat::Stream& file, PathTracer& path, const Placer& placer, int decimation,
                             double increment)
{
    COverlayFileReader reader(file);
    RecordTracer tracer(path, placer, decimation);
    TOverlayRecordHeader header;
    std::vector<TOverlayPoint> points;
    const double threshold = 2.0 * increment;
    while (reader.ReadRecord(header, points)) {
        tracer.StartRecord();
        double prevLat = 0, prevLon = 0;
        const size_t n = points.size();
        for (size_t i = 0; i < n; ++i) {
            const double lat = points[i].latitude;
            double lon = points[i].longitude;
            if (header.recordType == kOverlayRecordTypeWestward)
                lon = lon < 180.0 ? -lon : 720.0 - lon;
            // Never fill in towards or from a point without a valid position
            // (a missing-coordinate mark or damage): it only breaks the line.
            if (i > 0 && increment > 0 && IsOverlayPositionValid(lat, lon) &&
                IsOverlayPositionValid(prevLat, prevLon)) {
                const double dlat = lat - prevLat;
                double dlon = lon - prevLon;
                if (dlon >= 180.0)
                    dlon -= 360.0;
                else if (dlon <= -180.0)
                    dlon += 360.0;
                if (std::fabs(dlat) > threshold || std::fabs(dlon) > threshold) {
                    const double span = std::fabs(dlat) > std::fabs(dlon) ? std::fabs(dlat) : std::fabs(dlon);
                    const int steps = static_cast<int>(span / increment);
                    for (int j = 1; j < steps; ++j)
                        tracer.Process(prevLat + j * (dlat / steps), prevLon + j * (dlon / steps), false);
                }
            }
            tracer.Process(lat, lon, i + 1 == n);
            prevLat = lat;
            prevLon = lon;
        }
    }
    return reader.GetReport();
}

// The navigation magnified for a drawing, put back on every way out.
class MagnifiedNavigation {
public:
    MagnifiedNavigation(CNavigation& nav, int k)
        : m_nav(nav), m_subsampling(nav.m_subsampling), m_column(nav.m_imageOriginColumn),
          m_line(nav.m_imageOriginLine)
    {
        if (k > 1) {
            nav.m_subsampling /= k;
            nav.m_imageOriginColumn = nav.m_imageOriginLine = -(k / 2);
        } else {
            nav.m_imageOriginColumn = nav.m_imageOriginLine = 0;
        }
    }
    ~MagnifiedNavigation()
    {
        m_nav.m_subsampling = m_subsampling;
        m_nav.m_imageOriginColumn = m_column;
        m_nav.m_imageOriginLine = m_line;
    }

private:
    CNavigation& m_nav;
    double m_subsampling;
    int32_t m_column, m_line;
};

// Frame in 0.01 mm of a metafile of the navigation's image at scale k.
bool MetafileFrame(const plat::EmfCanvas& reference, CNavigation& nav, int k, plat::DrawRect& frame)
{
    const int64_t width = nav.GetImageWidth(), height = nav.GetImageHeight();
    const int64_t mmW = reference.GetDeviceCaps(plat::HORZSIZE),
                  mmH = reference.GetDeviceCaps(plat::VERTSIZE);
    const int64_t pxW = reference.GetDeviceCaps(plat::HORZRES), pxH = reference.GetDeviceCaps(plat::VERTRES);
    int64_t right = 0, bottom = 0;
    if (pxW > 0 && pxH > 0) {
        right = width * mmW * k * 100 / pxW;
        bottom = height * mmH * k * 100 / pxH;
    }
    if (right == 0 || bottom == 0) {
        right = width * k * 25;
        bottom = height * k * 25;
    }
    if (right <= 0 || bottom <= 0 || right > INT_MAX || bottom > INT_MAX)
        return false;
    frame = {0, 0, static_cast<int>(right), static_cast<int>(bottom)};
    return true;
}

// Frame and description of a new overlay metafile; false when the image is too large for one.
bool PrepareMetafile(plat::EmfCanvas& canvas, CNavigation& nav, int k)
{
    plat::DrawRect frame;
    if (!MetafileFrame(canvas, nav, k, frame))
        return false;
    canvas.Writer().SetFrame(frame);
    canvas.Writer().SetDescription("Brellin", "Overlay");
    return true;
}

} // namespace

bool COverlays::Draw(plat::Canvas* dc, CNavigation* navigation, int scale)
{
    if (!dc || !navigation)
        return false;
    const int k = std::max(1, scale);
    m_drawReport.clear();
    CNavigation& nav = *navigation;
    MagnifiedNavigation magnified(nav, k);
    const Placer placer(nav, k);
    const int W = nav.GetImageWidth(), H = nav.GetImageHeight();

    dc->SelectClipRegion({plat::DrawRect{0, 0, W, H}}, plat::RGN_COPY);
    const int savedBkMode = dc->GetBkMode();
    dc->SetBkMode(plat::TRANSPARENT);
    const plat::Pen savedPen = dc->GetPen();

    // Zero-length lines in two corners make a recorded metafile span the whole image.
    dc->SelectPen(plat::Pen{plat::PS_SOLID, 0, plat::RGB(0, 0, 0), {}});
    dc->MoveTo(0, 0);
    dc->LineTo(0, 0);
    dc->MoveTo(W - k, H - k);
    dc->LineTo(W - k, H - k);

    if (m_minorGrid && m_minorSpacing > 0)
        DrawGrid(*dc, placer, m_minorSpacing, m_minorIncrement, m_majorSpacing, m_minorStyle, m_minorWidth,
                 m_minorColour, k);
    if (m_majorGrid && m_majorSpacing > 0)
        DrawGrid(*dc, placer, m_majorSpacing, m_majorIncrement, 0.0, m_majorStyle, m_majorWidth, m_majorColour,
                 k);

    for (size_t i = 0; i < m_overlays.size(); ++i) {
        const COverlay entry = m_overlays[i];
        if (!entry.m_enabled)
            continue;
        std::string path;
        if (!ComposePath(m_overlayFolder, entry.m_overlayName + ".qlo", &path, false))
            continue;
        const auto pen = MakePen(entry.m_style, entry.m_width, entry.m_colour, k);
        const plat::Pen before = dc->GetPen();
        if (pen)
            dc->SelectPen(*pen);
        const int decimation = (entry.m_width + 2) * k;
        PathTracer tracer(*dc);
        tracer.Begin();
        plat::File file;
        if (file.Open(path, plat::File::modeRead | plat::File::shareDenyWrite)) {
            std::string report;
            try {
                report = TraceOverlayFile(file, tracer, placer, decimation, m_majorIncrement);
            } catch (const plat::FileException& e) {
                report = e.what();
            }
            file.Close();
            if (!report.empty()) {
                while (!report.empty() && report.back() == '\n')
                    report.pop_back();
                m_drawReport += entry.m_overlayName + ": " + report + "\n";
            }
        }
        tracer.End();
        if (pen)
            dc->SelectPen(before);
    }

    dc->SelectPen(savedPen);
    dc->SetBkMode(savedBkMode);
    dc->SelectClipRegion({}, plat::RGN_COPY);
    return true;
}

std::unique_ptr<plat::EnhMetafile> COverlays::CreateMetafile(CNavigation* navigation, int scale)
{
    if (!m_enabled || !navigation)
        return nullptr;
    const int k = std::max(1, scale);
    plat::EmfCanvas canvas;
    if (!PrepareMetafile(canvas, *navigation, k))
        return nullptr;
    if (!Draw(&canvas, navigation, k))
        return nullptr;
    return canvas.Close();
}

bool COverlays::WriteMetafile(const std::string& path, CNavigation* navigation, int scale)
{
    if (!m_enabled)
        return true;
    if (path.empty() || !navigation)
        return false;
    const int k = std::max(1, scale);
    plat::EmfCanvas canvas;
    if (!PrepareMetafile(canvas, *navigation, k))
        return false;
    const bool drawn = Draw(&canvas, navigation, k);
    if (!canvas.WriteFile(path))
        return false;
    return drawn;
}

bool COverlays::DrawOnBitmap(plat::Dib* picture, CNavigation* navigation)
{
    if (!picture || !navigation || !picture->IsValid())
        return false;
    // A picture of another depth than 32 bits is drawn on a 32-bit copy; the
    // pixels drawn on come back as their nearest colours (palette pictures:
    // the nearest palette entry).
    const bool direct = picture->GetBitsPerPixel() == 32;
    plat::Dib work = direct ? plat::Dib() : picture->ConvertedTo(32);
    plat::RasterCanvas canvas(direct ? *picture : work);
    if (!canvas.IsValid())
        return false;
    const bool drawn = Draw(&canvas, navigation, 1);
    canvas.Flush();
    if (direct)
        return drawn;
    for (int y = 0; y < work.GetHeight(); ++y)
        for (int x = 0; x < work.GetWidth(); ++x) {
            const COLORREF colour = work.GetPixelColor(x, y);
            if (colour != picture->GetPixelColor(x, y))
                picture->SetPixelColor(x, y, colour);
        }
    return drawn;
}
