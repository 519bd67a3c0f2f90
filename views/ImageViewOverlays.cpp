/*
 * Draws what lies over the image: lightning, range rings, feature points and tracks, the station,
 * legends along the edges and the cursor marker. The view fills an overlay state with settings,
 * series, converters and flashes, in that order, and the control reads it when it paints or draws
 * to another canvas. Places become image pixels through the converters and are kept in the state,
 * so a new scale or scroll position repeats just the step from pixel to device. Whatever replaces
 * the converters or the features must also empty the caches built from them.
 */
#include "views/ImageViewOverlays.h"

#include "overlays/SeriesOverlay.h"

#include "controls/Symbols.h"
#include "documents/ImageDoc.h"
#include "documents/Measurement.h"
#include "navigation/Navigation.h"
#include "platform/base/Format.h"
#include "platform/gui/Canvas.h"
#include "shell/AppSettings.h"
#include "shell/OstrelApp.h"
#include "views/ImageView.h"
#include "views/OstrelImageControl.h"

#include <cmath>
#include <cstdlib>
#include <new>

namespace {

constexpr const char* kPrintFace = "Microsoft Sans Serif";

// Cuts toward zero: 32.8 becomes 32 and -2.7 becomes -2. The value must fit an int.
int Trunc(double v)
{
    return static_cast<int>(v);
}

plat::DrawPoint ToDevice(const COSTRELImageControl& control, const TOverlayPosition& p, double scale, int offsetX,
                         int offsetY)
{
    const TImagePoint d = control.ImageToDevice(p.x, p.y, scale, offsetX, offsetY, false, true);
    return {d.x, d.y};
}

// The view's conversions from latitude and longitude work only while its
// navigation is prepared: for the time of one drawing.
class ViewNavigation {
public:
    // Takes the view only if its navigation is not prepared yet. A null m_view then means there is
    // nothing to release, so a preparation made further out survives this object.
    explicit ViewNavigation(CImageView* view) : m_view(view && !view->IsOrbitNavigationPrepared() ? view : nullptr)
    {
        if (m_view)
            m_view->PrepareOrbitNavigation();
    }
    ~ViewNavigation()
    {
        if (m_view)
            m_view->ReleaseOrbitNavigation();
    }
    // A copy would release the same preparation a second time.
    ViewNavigation(const ViewNavigation&) = delete;
    ViewNavigation& operator=(const ViewNavigation&) = delete;

private:
    CImageView* m_view;
};

} // namespace

// ---------------------------------------------------------------------------

plat::DibPoint GetMarkerSize(int kind, const TOverlayScale& scale)
{
    // Kinds without a case, such as 1 and 2, keep 7 by 7; kind 0 is no marker and has no extent.
    // Bold drawing scales the size: at 600 dots per inch the factor is 600 / 128 = 4.6875, and 7
    // becomes 32.
    plat::DibPoint size{7, 7};
    switch (kind) {
    case 0:
        size = {0, 0};
        break;
    case 3:
        size = {10, 10};
        break;
    case 4:
        size = {10, 11};
        break;
    case 5:
    case 6:
        size = {12, 12};
        break;
    case 7:
        size = {17, 15};
        break;
    case 8:
        size = {17, 11};
        break;
    case 9:
        size = {7, 12};
        break;
    default:
        break;
    }
    if (scale.bold)
        size = {Trunc(size.x * scale.PrintScaleX), Trunc(size.y * scale.PrintScaleY)};
    return size;
}

int GetMarkerPenWidth(int, const TOverlayScale& scale)
{
    // The kind has no influence. Half of a print scale of 4.6875 is cut to 2; a scale below 2
    // gives 0, the width used on the screen.
    return scale.bold ? Trunc(scale.PrintScaleX * 0.5) : 0;
}

int GetLabelPenWidth(const TOverlayScale& scale)
{
    return scale.bold ? Trunc(scale.PrintScaleX * 2) : 0;
}

// Three times the stored width on the screen. Bold drawing scales that product but keeps it at 5
// or more: width 1 gives 14 at scale 4.6875, while at scale 1 the 3 is raised to 5.
int GetLinePenWidth(int storedWidth, const TOverlayScale& scale)
{
    if (!scale.bold)
        return 3 * storedWidth;
    return Trunc(std::max(5.0, 3.0 * storedWidth * scale.PrintScaleX));
}

// Leads from the point up to the bottom of its label; y is negative because device y grows
// downward. A marker 7 high gives 3.5 + 0.5 = 4, so -4. Height 0 on the screen gives 0.5, cut to
// 0, and the label sits on the point itself.
plat::DibPoint GetLabelOffset(int, int height, const TOverlayScale& scale)
{
    const double lift = scale.bold ? height * 0.5 + scale.PrintScaleX + 0.5 : height * 0.5 + 0.5;
    return {0, -Trunc(lift)};
}

// Sorts a flash by its distance in time from the reference, before or after alike. A window of 60
// minutes with 6 classes gives spans of 600 seconds, so a flash 1500 seconds away is in class 2.
// Flashes beyond the window go to the last class, here 5.
int GetLightningClass(int64_t flashTime, int64_t referenceTime, int windowMinutes, int classCount)
{
    if (classCount <= 0)
        return 0;
    const int64_t width = static_cast<int64_t>(windowMinutes) * 60 / classCount;
    // The division gives 0 when the window has fewer seconds than there are classes, and the next
    // line divides by it.
    if (width <= 0)
        return 0;
    const int64_t c = std::llabs(flashTime - referenceTime) / width;
    if (c < 1)
        return 0;
    return c > classCount - 1 ? classCount - 1 : static_cast<int>(c);
}

// ---------------------------------------------------------------------------

void CImageOverlayState::SetConverters(LatLonToImage toImage, ImageToLatLon toLatLon)
{
    // Cached positions came from the former converters and go with them. Flash positions are not
    // among those caches, so they have to be set after the converters, as SyncOverlayState does.
    m_toImage = std::move(toImage);
    m_toLatLon = std::move(toLatLon);
    ClearCaches();
}

// Converts through the document's navigation object, without a view. The lambdas hold the bare
// document pointer, so the document must outlive them or the converters must be replaced first.
// Without a navigation the old converters are dropped and false is returned.
bool CImageOverlayState::UseDocumentNavigation(CImageDoc* document)
{
    if (!document || !document->Definition.Navigation) {
        SetConverters(nullptr, nullptr);
        return false;
    }
    // The navigation is looked up at each call: reloading the document
    // replaces the object.
    SetConverters(
        [document](double latitude, double longitude, int* x, int* y) {
            CNavigation* navigation = document->Definition.Navigation.get();
            double column = 0, line = 0, ix = 0, iy = 0;
            int pixel[2];
            // Goes from latitude and longitude to raw column and line, then to a position in the
            // image. The finite and 1e9 tests come before PixelOfPosition because its result is
            // int, which ends near 2.1e9.
            if (!navigation || !navigation->LatLonToRaw(latitude, longitude, &column, &line) ||
                !navigation->RawToImage(column, line, &ix, &iy) || !std::isfinite(ix) || !std::isfinite(iy) ||
                std::fabs(ix) > 1e9 || std::fabs(iy) > 1e9 || !navigation->PixelOfPosition(ix, iy, pixel))
                return false;
            // The pixel whose cell holds the place.
            *x = pixel[0];
            *y = pixel[1];
            return true;
        },
        [document](int x, int y, double* latitude, double* longitude) {
            CNavigation* navigation = document->Definition.Navigation.get();
            int raw[2] = {0, 0};
            return navigation && navigation->ImageToRaw(x, y, raw) &&
                   navigation->RawToLatLon(raw[0], raw[1], latitude, longitude);
        });
    return true;
}

// Gathers the settings from the application object; without one, the station gets its default
// marker and the rest keeps its initial values.
TOverlayDrawSettings GetApplicationOverlaySettings()
{
    TOverlayDrawSettings settings;
    const COstrelApp* app = GetOstrelApp();
    if (!app) {
        COstrelAppSettings::SetStationMarkerDefaults(&settings.station);
        return settings;
    }
    settings.station.CopyFrom(*app->m_stationMarker);
    settings.lightningWindowMinutes = app->m_lightningWindow;
    settings.lightningColours = app->m_lightningPalette;
    settings.lightningMarker = app->m_lightningSymbol;
    settings.legend = {app->m_legendsColour, app->m_legendsFont, app->m_legendsSize, app->m_legendsBold != 0,
                       app->m_legendsItalic != 0, app->m_legendsUnderline != 0};
    // The position in use is the one obtained last, not the stored one.
    CFeaturePoint station;
    // Without a position in use the point keeps the coordinates it was constructed with, and
    // UpdateStationPosition asks HasPosition before converting it.
    station.m_enabled = true;
    station.m_title = app->m_stationTitle;
    if (app->m_stationInUse.HasPosition()) {
        station.m_latitude = app->m_stationInUse.latitude;
        station.m_longitude = app->m_stationInUse.longitude;
    }
    // Replaces the points copied with the marker style, since the drawing methods read the front
    // one.
    settings.station.m_points = {station};
    return settings;
}

// Gives an unset position when there is no converter or the conversion fails. Callers store that
// as well, which keeps positions in step with their points.
TOverlayPosition CImageOverlayState::Convert(double latitude, double longitude) const
{
    // The view converts through single precision, as stored positions are.
    int x = -1, y = -1;
    if (!m_toImage || !m_toImage(static_cast<float>(latitude), static_cast<float>(longitude), &x, &y))
        return {};
    return {x, y};
}

// Converts each flash once, when the list is set. A flash that cannot be placed still gets an
// entry, since DrawLightning walks flashes and positions side by side.
void CImageOverlayState::SetFlashes(const CLightningFlashList& flashes, int64_t referenceTime)
{
    m_flashes = flashes;
    m_referenceTime = referenceTime;
    m_flashPoints.clear();
    m_flashPoints.reserve(m_flashes.size());
    for (const auto& flash : m_flashes)
        m_flashPoints.push_back(Convert(flash.Latitude, flash.Longitude));
}

// For a caller that already has the pixels: positions must follow the order of flashes, one entry
// each.
void CImageOverlayState::SetFlashes(const CLightningFlashList& flashes, std::vector<TOverlayPosition> positions,
                                    int64_t referenceTime)
{
    m_flashes = flashes;
    m_flashPoints = std::move(positions);
    m_referenceTime = referenceTime;
}

// The feature caches are keyed by an overlay's index in the series, so with a new list an old
// entry would belong to another overlay. The station's caches do not depend on the series and
// stay.
void CImageOverlayState::SetSeries(const std::vector<CFeatureOverlay>& features)
{
    m_series = features;
    m_featurePoints.clear();
    m_featurePointIndex.clear();
    m_featureRingPoints.clear();
    m_featureRingIndex.clear();
}

// The station and its rings come from the settings, so both are worked out again at the next
// drawing; feature positions are not affected.
void CImageOverlayState::SetSettings(const TOverlayDrawSettings& settings)
{
    m_settings = settings;
    m_stationRingPoints.clear();
    m_stationConverted = false;
}

// The index maps hold offsets into the point vectors, so a map and its vector have to be emptied
// together.
void CImageOverlayState::ClearCaches()
{
    m_stationRingPoints.clear();
    m_featurePoints.clear();
    m_featurePointIndex.clear();
    m_featureRingPoints.clear();
    m_featureRingIndex.clear();
    m_stationConverted = false;
}

// Converts the station when its coordinates have changed or its cached position was dropped. A
// failed conversion is remembered too and not repeated at each paint. Must run before DrawStation,
// which reads the result.
void CImageOverlayState::UpdateStationPosition()
{
    const auto& points = m_settings.station.m_points;
    // 400 and -400 lie outside the range of latitude and longitude and stand for an empty list, so
    // the comparison below covers that case too.
    const double latitude = points.empty() ? 400.0 : points.front().m_latitude;
    const double longitude = points.empty() ? -400.0 : points.front().m_longitude;
    if (m_stationConverted && latitude == m_stationLatitude && longitude == m_stationLongitude)
        return;
    m_stationLatitude = latitude;
    m_stationLongitude = longitude;
    m_stationConverted = true;
    m_stationPoint = points.empty() || !points.front().HasPosition() ? TOverlayPosition{} : Convert(latitude, longitude);
}

// ---------------------------------------------------------------------------

void COSTRELImageControl::OnPaintAfterOverlay(plat::Canvas* dc)
{
    // Stands before the checks below, so in nudge mode an overlay saved as hidden is switched off
    // even when no features can be drawn.
    if (GetMode() == modeNudge && !m_savedOverlayVisible)
        ShowMetafileOverlay(false, false);
    if (!dc || !m_ready || !m_document || !m_overlayState->HasConverters()) {
        DrawProfile(dc);
        return;
    }
    const double scale = GetMagnification();
    const plat::DibPoint scroll = GetScrollPosition();
    // Joins the scroll position and the origin of the image area in one offset: a scroll of 100
    // with the area starting at 20 gives 80.
    const int offsetX = scroll.x - GetImageArea().left, offsetY = scroll.y - GetImageArea().top;
    const TOverlayScale size;
    // Has to come before the first conversion and live to the end of the method, as the
    // conversions made while drawing depend on it.
    const ViewNavigation navigation(m_view);
    m_overlayState->UpdateStationPosition();
    dc->SaveDC();
    dc->SetBkMode(plat::TRANSPARENT);
    // While nudging, features and legends are left out; the profile line is still drawn.
    if (GetMode() != modeNudge) {
        DrawOverlayItems(dc, scale, offsetX, offsetY, size);
        if (GetShowLegends() && IsMetafileOverlayShown()) {
            const plat::WinRect& s = GetScaledImageRect();
            const TImagePoint a = ScaledToClient(s.left, s.top, false);
            const TImagePoint b = ScaledToClient(s.right, s.bottom, false);
            // The part of the image that shows: an image from -50 to 700 in an area from 0 to 500
            // gives 0 to 500, so legends run along the visible edges.
            plat::WinRect area{std::max(a.x, GetImageArea().left), std::max(a.y, GetImageArea().top),
                               std::min(b.x, GetImageArea().right), std::min(b.y, GetImageArea().bottom)};
            // Rectangles recorded by the previous paint must not count against the labels of this
            // one.
            ClearOccupiedRects();
            if (!area.IsEmpty())
                DrawLegends(dc, area, scale, offsetX, offsetY, size);
        }
    }
    // Over everything else: the line the user is drawing stays visible across features and labels.
    DrawProfile(dc);
    if (GetMode() == modeCursor) {
        // The cursor point goes before the hover point and has a centre dot unless it is being
        // tracked. The marker need not save the canvas state, since RestoreDC below covers it.
        if (HasCursorPoint())
            DrawCursorMarker(dc, m_cursorPoint, !IsCursorTracking(), false, false);
        else if (HasHoverPoint())
            DrawCursorMarker(dc, m_hoverPoint, false, false, false);
    }
    dc->RestoreDC(-1);
}

// Draws into a canvas with the caller's scale and offsets. Cached positions are image pixels, so
// those filled for the screen serve here unchanged. The profile line and cursor marker are left
// out.
void COSTRELImageControl::OnDrawAfterOverlay(plat::Canvas* dc, const plat::WinRect&, const plat::WinRect& destination,
                                             double scale, int offsetX, int offsetY, bool bold)
{
    if (!dc || !m_ready || !m_document || !m_overlayState->HasConverters())
        return;
    TOverlayScale size;
    size.bold = bold;
    if (bold) {
        // Sizes keep their value at 128 dots per inch; 600 gives a factor of 4.6875 and 96 gives
        // 0.75.
        size.PrintScaleX = dc->GetDeviceCaps(plat::LOGPIXELSX) / 128.0;
        size.PrintScaleY = dc->GetDeviceCaps(plat::LOGPIXELSY) / 128.0;
    }
    const ViewNavigation navigation(m_view);
    m_overlayState->UpdateStationPosition();
    dc->SaveDC();
    dc->SetBkMode(plat::TRANSPARENT);
    DrawOverlayItems(dc, scale, offsetX, offsetY, size);
    if (GetShowLegends() && IsMetafileOverlayShown())
        DrawLegends(dc, destination, scale, offsetX, offsetY, size);
    dc->RestoreDC(-1);
}

// The order decides what covers what: lightning lies lowest, then the station's rings, then the
// features, with the station's marker and label on top.
void COSTRELImageControl::DrawOverlayItems(plat::Canvas* dc, double scale, int offsetX, int offsetY,
                                           const TOverlayScale& size)
{
    CImageOverlayState& s = *m_overlayState;
    DrawLightning(dc, scale, offsetX, offsetY, size);
    const CFeatureOverlay& station = s.GetSettings().station;
    if (GetShowStation() && GetShowRangeRings() && station.m_rangeRingsEnabled && !station.m_points.empty()) {
        // This cache holds the station's rings alone, so reading starts at 0 and an empty cache
        // means they still have to be computed.
        size_t cursor = 0;
        DrawRangeRings(dc, station.m_points.front(), station.m_rangeRings, station.m_rangeRingUnits,
                       s.m_stationRingPoints, s.m_stationRingPoints.empty(), cursor, scale, offsetX, offsetY, size);
    }
    if (GetShowFeaturePoints() || GetShowFeatureLines())
        DrawFeatureOverlays(dc, scale, offsetX, offsetY, size);
    if (GetShowStation())
        DrawStation(dc, scale, offsetX, offsetY, size);
}

void COSTRELImageControl::DrawLightning(plat::Canvas* dc, double scale, int offsetX, int offsetY,
                                        const TOverlayScale& size)
{
    const CImageOverlayState& s = *m_overlayState;
    const TOverlayDrawSettings& settings = s.GetSettings();
    const int kind = settings.lightningMarker;
    const auto& colours = settings.lightningColours;
    if (s.GetFlashes().empty() || !GetShowLightning() || kind == 0 || s.GetFlashPoints().empty() || colours.empty())
        return;
    const plat::DibPoint marker = GetMarkerSize(kind, size);
    const plat::Pen savedPen = dc->SelectPen(
        *GetPen(0, plat::PS_ENDCAP_SQUARE, 0, GetMarkerPenWidth(kind, size), plat::RGB(0, 0, 0)));
    const plat::Brush savedBrush = dc->GetBrush();
    const int n = static_cast<int>(colours.size());
    auto point = s.GetFlashPoints().begin();
    // Both iterators advance together, also past unset positions; otherwise flashes would be drawn
    // at each other's places. The shorter list ends the loop.
    for (auto flash = s.GetFlashes().begin(); flash != s.GetFlashes().end() && point != s.GetFlashPoints().end();
         ++flash, ++point) {
        if (!point->IsSet())
            continue;
        // The palette is not empty here, so the class lies between 0 and n - 1 and is a valid
        // index into it.
        const int c = GetLightningClass(flash->Time, s.GetReferenceTime(), settings.lightningWindowMinutes, n);
        dc->SelectBrush(*GetBrush(colours[static_cast<size_t>(c)]));
        const plat::DrawPoint p = ToDevice(*this, *point, scale, offsetX, offsetY);
        DrawSymbol(kind, dc, p.x, p.y, marker.x, marker.y);
    }
    dc->SelectBrush(savedBrush);
    dc->SelectPen(savedPen);
}

// Strokes the positions as one path that an unset one interrupts: A, B, unset, C, D gives the
// lines A-B and C-D and nothing between B and C.
void COSTRELImageControl::StrokePositions(plat::Canvas* dc, const TOverlayPosition* positions, size_t count,
                                          double scale, int offsetX, int offsetY)
{
    dc->BeginPath();
    bool inPiece = false;
    plat::DrawPoint last{0, 0};
    for (size_t i = 0; i < count; ++i) {
        if (!positions[i].IsSet()) {
            inPiece = false;
            continue;
        }
        const plat::DrawPoint p = ToDevice(*this, positions[i], scale, offsetX, offsetY);
        // At small scales neighbouring pixels fall on one device point; repeating it would add
        // pieces of no length.
        if (inPiece && p.x == last.x && p.y == last.y)
            continue;
        if (inPiece)
            dc->LineTo(p.x, p.y);
        else
            dc->MoveTo(p.x, p.y);
        inPiece = true;
        last = p;
    }
    dc->EndPath();
    dc->StrokePath();
}

// Draws the rings round one centre. With compute set, their positions are first appended to the
// cache; they are then read from cursor on, which moves past them for the next centre. Three rings
// take 3 * 361 = 1083 entries, so a second centre starts 1083 further on.
void COSTRELImageControl::DrawRangeRings(plat::Canvas* dc, const CFeaturePoint& centre,
                                         const std::vector<CRangeRing>& rings, int units,
                                         std::vector<TOverlayPosition>& cache, bool compute, size_t& cursor,
                                         double scale, int offsetX, int offsetY, const TOverlayScale& size)
{
    // Must equal the number of points ComputeRangeRingPoints returns, because reading steps
    // through the cache by this count.
    constexpr size_t kRingPoints = 361;
    if (compute) {
        try {
            for (const auto& ring : rings) {
                // The drawing loop leaves out the same rings; if the two tests differed, rings
                // would be read from their neighbours' entries.
                if (ring.m_radius <= 0)
                    continue;
                const double metres = CDistance(ring.m_radius, units).GetValue(3);
                // A centre without a position stores unset entries, which draw nothing but keep
                // the count right for the centres after it.
                for (const TGeoPoint& g :
                     ComputeRangeRingPoints(centre.m_latitude, centre.m_longitude, metres))
                    cache.push_back(centre.HasPosition() ? m_overlayState->Convert(g.latitude, g.longitude)
                                                         : TOverlayPosition{});
            }
        } catch (const std::bad_alloc&) {
            // A half-filled cache would upset the offsets, so it is emptied; DrawFeatureOverlay
            // checks for that after each point.
            cache.clear();
            return;
        }
    }
    const plat::Pen saved = dc->GetPen();
    for (const auto& ring : rings) {
        if (ring.m_radius <= 0)
            continue;
        if (cursor + kRingPoints > cache.size())
            break;
        dc->SelectPen(*GetPen(ring.m_style, 0, 0, GetLinePenWidth(ring.m_width, size), ring.m_colour));
        StrokePositions(dc, cache.data() + cursor, kRingPoints, scale, offsetX, offsetY);
        cursor += kRingPoints;
    }
    dc->SelectPen(saved);
}

void COSTRELImageControl::DrawFeatureOverlays(plat::Canvas* dc, double scale, int offsetX, int offsetY,
                                              const TOverlayScale& size)
{
    const auto& series = m_overlayState->GetSeries();
    for (size_t i = 0; i < series.size(); ++i)
        DrawFeatureOverlay(dc, series[i], i, scale, offsetX, offsetY, size);
}

// Bold drawing replaces an empty face by kPrintFace and size 0 by 8 points; on the screen both
// reach GetFont as they are. Callers keep the current font if the result is null.
const plat::Font* COSTRELImageControl::GetOverlayFont(const TTextStyle& style, plat::Canvas* dc,
                                                      const TOverlayScale& size)
{
    std::string face = style.face;
    int points = style.points;
    if (size.bold) {
        if (face.empty())
            face = kPrintFace;
        if (points == 0)
            points = 8;
    }
    return GetFont(face, points, style.bold, style.italic, style.underline, dc);
}

// Draws one overlay from cached positions: rings, then the track line, then labels and markers
// above them. index must be the overlay's place in the series, as the caches are looked up by it.
void COSTRELImageControl::DrawFeatureOverlay(plat::Canvas* dc, const CFeatureOverlay& overlay, size_t index,
                                             double scale, int offsetX, int offsetY, const TOverlayScale& size)
{
    CImageOverlayState& s = *m_overlayState;
    if (!overlay.m_enabled)
        return;
    if (!(overlay.m_type == CFeatureOverlay::typePoints && GetShowFeaturePoints()) &&
        !(overlay.m_type == CFeatureOverlay::typeTrack && GetShowFeatureLines()))
        return;
    size_t first = 0;
    if (auto it = s.m_featurePointIndex.find(index); it != s.m_featurePointIndex.end()) {
        first = it->second;
    } else {
        try {
            // One entry per point is appended, unset ones included, so entry first + i belongs to
            // m_points[i]. If an overlay of 5 points was cached before, this one starts at 5.
            first = s.m_featurePoints.size();
            // A point ticked off in the feature manager is not placed: no
            // marker, label or rings, and a track breaks there.
            for (const auto& point : overlay.m_points)
                s.m_featurePoints.push_back(point.m_enabled && point.HasPosition()
                                                ? s.Convert(point.m_latitude, point.m_longitude)
                                                : TOverlayPosition{});
            s.m_featurePointIndex[index] = first;
        } catch (const std::bad_alloc&) {
            // The offsets of the other overlays refer to the same vector, so they go as well and
            // are rebuilt when next drawn.
            s.m_featurePoints.clear();
            s.m_featurePointIndex.clear();
            return;
        }
    }
    const size_t count = overlay.m_points.size();
    if (first + count > s.m_featurePoints.size())
        return;
    // Stays valid through the method, because the rings drawn below grow a different vector.
    const TOverlayPosition* positions = s.m_featurePoints.data() + first;

    if (overlay.m_rangeRingsEnabled && GetShowRangeRings()) {
        const auto found = s.m_featureRingIndex.find(index);
        const bool compute = found == s.m_featureRingIndex.end();
        // On the first drawing the rings go to the end of the shared vector; later, reading begins
        // at the offset kept for this overlay.
        size_t cursor = compute ? s.m_featureRingPoints.size() : found->second;
        const size_t start = cursor;
        for (const auto& point : overlay.m_points) {
            // Skipped when filling and when reading alike, so the cursor stays with the right
            // point.
            if (!point.m_enabled)
                continue;
            DrawRangeRings(dc, point, overlay.m_rangeRings, overlay.m_rangeRingUnits, s.m_featureRingPoints, compute,
                           cursor, scale, offsetX, offsetY, size);
            if (s.m_featureRingPoints.empty())
                break;
        }
        // Keeps start, since cursor has moved on to the end. If the vector is empty, the other
        // overlays' offsets point at nothing either, and the whole map goes.
        if (compute && !s.m_featureRingPoints.empty())
            s.m_featureRingIndex[index] = start;
        else if (s.m_featureRingPoints.empty())
            s.m_featureRingIndex.clear();
    }

    // The track line and DrawFeaturePoint change pen, brush and font without putting them back, so
    // they are kept here and restored at the end.
    const plat::Pen savedPen = dc->GetPen();
    const plat::Brush savedBrush = dc->GetBrush();
    const plat::Font savedFont = dc->GetFont();
    if (overlay.m_type == CFeatureOverlay::typeTrack) {
        dc->SelectPen(
            *GetPen(overlay.m_lineStyle, 0, 0, GetLinePenWidth(overlay.m_lineWidth, size), overlay.m_lineColour));
        StrokePositions(dc, positions, count, scale, offsetX, offsetY);
    }
    TTextStyle label{overlay.m_labelColour, overlay.m_labelFont, overlay.m_labelSize, overlay.m_labelBold,
                     overlay.m_labelItalic, overlay.m_labelUnderline};
    for (size_t i = 0; i < count; ++i)
        if (positions[i].IsSet())
            DrawFeaturePoint(dc, overlay.m_points[i], positions[i], overlay.m_markerSymbol, overlay.m_markerColour,
                             overlay.m_labelsEnabled, label, scale, offsetX, offsetY, size);
    dc->SelectFont(savedFont);
    dc->SelectBrush(savedBrush);
    dc->SelectPen(savedPen);
}

// Draws the label first and the marker over it. Pen, brush and font are left changed for the
// caller to restore; text colour and alignment go back with the canvas state at the end of the
// paint.
void COSTRELImageControl::DrawFeaturePoint(plat::Canvas* dc, const CFeaturePoint& point,
                                           const TOverlayPosition& position, int kind, plat::COLORREF markerColour,
                                           bool showLabel, const TTextStyle& label, double scale, int offsetX,
                                           int offsetY, const TOverlayScale& size)
{
    const bool wantLabel = showLabel && !point.m_title.empty();
    if (!wantLabel && kind == 0)
        return;
    const plat::DrawPoint p = ToDevice(*this, position, scale, offsetX, offsetY);
    const plat::DibPoint marker = GetMarkerSize(kind, size);
    if (wantLabel) {
        // The text is aligned by its bottom centre: for a point at y = 100 with a marker 7 high on
        // the screen, its anchor is at 96.
        const plat::DibPoint offset = GetLabelOffset(marker.x, marker.y, size);
        dc->SelectPen(*GetPen(0, plat::PS_ENDCAP_SQUARE, 0, GetLabelPenWidth(size), plat::RGB(0, 0, 0)));
        if (const plat::Font* font = GetOverlayFont(label, dc, size))
            dc->SelectFont(*font);
        dc->SetTextColor(label.colour);
        dc->SetTextAlign(plat::TA_BOTTOM | plat::TA_CENTER);
        DrawOutlinedText(dc, p.x + offset.x, p.y + offset.y, point.m_title, true, 0, size.bold);
    }
    if (kind != 0) {
        dc->SelectPen(*GetPen(0, plat::PS_ENDCAP_SQUARE, 0, GetMarkerPenWidth(kind, size), plat::RGB(0, 0, 0)));
        dc->SelectBrush(*GetBrush(markerColour));
        DrawSymbol(kind, dc, p.x, p.y, marker.x, marker.y);
    }
}

// Uses the position cached by UpdateStationPosition; an unset one means that the station has no
// position or could not be converted.
void COSTRELImageControl::DrawStation(plat::Canvas* dc, double scale, int offsetX, int offsetY,
                                      const TOverlayScale& size)
{
    const CImageOverlayState& s = *m_overlayState;
    const CFeatureOverlay& station = s.GetSettings().station;
    if (!s.GetStationPoint().IsSet() || station.m_points.empty())
        return;
    const plat::Pen savedPen = dc->GetPen();
    const plat::Brush savedBrush = dc->GetBrush();
    const plat::Font savedFont = dc->GetFont();
    const TTextStyle label{station.m_labelColour, station.m_labelFont, station.m_labelSize, station.m_labelBold,
                           station.m_labelItalic, station.m_labelUnderline};
    DrawFeaturePoint(dc, station.m_points.front(), s.GetStationPoint(), station.m_markerSymbol,
                     station.m_markerColour, station.m_labelsEnabled, label, scale, offsetX, offsetY, size);
    dc->SelectFont(savedFont);
    dc->SelectBrush(savedBrush);
    dc->SelectPen(savedPen);
}

// Labels multiples of the spacing along the four edges. Each pass walks one edge pixel by pixel,
// converts the pixels to latitude and longitude and looks for the place where the value passes a
// multiple. The spacing must be positive, as it is the divisor of fmod.
void COSTRELImageControl::DrawLegends(plat::Canvas* dc, const plat::WinRect& area, double scale, int offsetX,
                                      int offsetY, const TOverlayScale& size)
{
    const CImageOverlayState& s = *m_overlayState;
    const double spacing = GetLegendSpacing();
    if (spacing <= 0 || area.IsEmpty())
        return;
    const TTextStyle& style = s.GetSettings().legend;
    const plat::Pen savedPen = dc->SelectPen(
        *GetPen(0, plat::PS_ENDCAP_SQUARE, 0, GetLabelPenWidth(size), plat::RGB(0, 0, 0)));
    const plat::Font savedFont = dc->GetFont();
    if (const plat::Font* font = GetOverlayFont(style, dc, size))
        dc->SelectFont(*font);
    // Half the text height, which centres a latitude label on its pixel; abs is needed because a
    // font height may be negative.
    const int h = std::abs(dc->GetFont().height) / 2;
    dc->SetTextColor(style.colour);
    const int mx = size.bold ? Trunc(2 * size.PrintScaleX) : 2;
    const int my = size.bold ? Trunc(2 * size.PrintScaleY) : 2;
    const TImagePoint i0 = DeviceToImage(area.left + mx, area.top + my, scale, offsetX, offsetY, false);
    const TImagePoint i1 = DeviceToImage(area.right - mx, area.bottom - my, scale, offsetX, offsetY, false);

    struct Pass {
        bool longitude;
        int edge; // client coordinate of the edge line
        uint32_t align;
    };
    // Longitudes are read along the top and bottom edges, latitudes along the left and right. The
    // alignments let the text extend inward from its edge.
    const Pass passes[] = {
        {true, area.top + my, plat::TA_TOP | plat::TA_CENTER},
        {true, area.bottom - my, plat::TA_BOTTOM | plat::TA_CENTER},
        {false, area.left + mx, plat::TA_BOTTOM | plat::TA_LEFT},
        {false, area.right - mx, plat::TA_BOTTOM | plat::TA_RIGHT},
    };
    for (const Pass& pass : passes) {
        dc->SetTextAlign(pass.align);
        const TImagePoint edge = pass.longitude ? DeviceToImage(0, pass.edge, scale, offsetX, offsetY, false)
                                                : DeviceToImage(pass.edge, 0, scale, offsetX, offsetY, false);
        const int from = pass.longitude ? i0.x : i0.y;
        const int to = pass.longitude ? i1.x : i1.y;
        int seen = 0; // pixels remembered since the pass began or the last label
        double previousR = 0, previousStep = 0, previousV = 0;
        for (int k = from; k < to; ++k) {
            const int x = pass.longitude ? k : edge.x;
            const int y = pass.longitude ? edge.y : k;
            double latitude = 0, longitude = 0;
            // A pixel without a position is passed over and leaves the remembered values as they
            // are.
            if (!s.ToLatLon(x, y, &latitude, &longitude))
                continue;
            const double v = pass.longitude ? longitude : latitude;
            // The remainder changes steadily with the value and jumps at a multiple. With a
            // spacing of 10, the values 9.8, 9.9, 10.0 leave 9.8, 9.9, 0.0: the steps are 0.1 and
            // -9.9, and the change of sign marks the multiple.
            const double r = std::fmod(v, spacing);
            if (seen == 0) {
                previousR = r;
                previousV = v;
                seen = 1;
                continue;
            }
            const double step = r - previousR;
            if (seen == 1) {
                previousStep = step;
                previousR = r;
                previousV = v;
                seen = 2;
                continue;
            }
            bool due = false;
            // At zero the remainder does not jump: -0.1 to 0.1 is a step upward like those before
            // it. So a change of sign in the value counts too, and a value of exactly 0 is caught
            // one pixel later through previousV.
            if (previousV == 0)
                due = true;
            else if (step != 0 && previousStep != 0 && v != 0)
                due = (step > 0) != (previousStep > 0) || (v > 0) != (previousV > 0);
            if (due) {
                // The value just before the multiple is rounded to a whole degree, so 9.9 prints
                // as 10.
                std::string text = plat::Format("%.0f", std::fabs(previousV));
                // Zero gets no letter. The two bytes are the degree sign in UTF-8; the literal is
                // split before E because E would otherwise be read as another hexadecimal digit of
                // the escape.
                if (text == "0")
                    text += "\xC2\xB0";
                else if (pass.longitude)
                    text += previousV > 0 ? "\xC2\xB0"
                                            "E"
                                          : "\xC2\xB0"
                                            "W";
                else
                    text += previousV > 0 ? "\xC2\xB0"
                                            "N"
                                          : "\xC2\xB0"
                                            "S";
                TImagePoint c = ImageToDevice(x, y, scale, offsetX, offsetY, false, false);
                if (pass.longitude)
                    c.y = pass.edge;
                else {
                    c.x = pass.edge;
                    c.y += h;
                }
                const plat::DrawRect r2 = GetTextRect(dc, c.x, c.y, text);
                const plat::WinRect rect{r2.left, r2.top, r2.right, r2.bottom};
                if (AddOccupiedRect(rect, area, true, true))
                    DrawOutlinedText(dc, c.x, c.y, text, true, 0, size.bold);
                previousR = r;
                previousV = v;
                // Back to one remembered pixel: the step over the multiple has the opposite sign,
                // and comparing the next ordinary step with it would set a second label.
                seen = 1;
                continue;
            }
            previousStep = step;
            previousR = r;
            previousV = v;
        }
    }
    dc->SelectFont(savedFont);
    dc->SelectPen(savedPen);
}

// Draws a cross, thin near the point and thicker out to the edges of the image. A negative
// coordinate means there is no point.
void COSTRELImageControl::DrawCursorMarker(plat::Canvas* dc, plat::DibPoint point, bool centreDot, bool clip,
                                           bool save)
{
    if (!dc || point.x < 0 || point.y < 0)
        return;
    if (save)
        dc->SaveDC();
    // White under XOR inverts what lies below, so the marker shows on dark and bright parts, and
    // drawing it again at the same place removes it.
    dc->SetROP2(plat::R2_XORPEN);
    if (clip && !GetClipRegion().isEmpty()) {
        std::vector<plat::DrawRect> rects;
        // QRect::right() is the last column inside, 14 for left 10 and width 5; the edge wanted
        // here is left + width = 15.
        for (const QRect& r : GetClipRegion())
            rects.push_back(plat::DrawRect{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()});
        dc->SelectClipRegion(rects, plat::RGN_COPY);
    }
    const TImagePoint c = ImageToClient(point.x, point.y, true, true);
    const plat::Pen saved = dc->SelectPen(*GetPen(0, plat::PS_ENDCAP_FLAT, 0, 1, plat::RGB(255, 255, 255)));
    dc->BeginPath();
    if (centreDot) {
        dc->MoveTo(c.x, c.y);
        dc->LineTo(c.x + 1, c.y);
    }
    // Each arm is 20 long and leaves the centre free: for c.x = 100 the level ones run from 77 to
    // 97 and from 104 to 124.
    const int arms[4][4] = {{c.x - 23, c.y, c.x - 3, c.y},
                            {c.x + 4, c.y, c.x + 24, c.y},
                            {c.x, c.y - 23, c.x, c.y - 3},
                            {c.x, c.y + 4, c.x, c.y + 24}};
    for (const auto& a : arms) {
        dc->MoveTo(a[0], a[1]);
        dc->LineTo(a[2], a[3]);
    }
    dc->EndPath();
    dc->StrokePath();
    const plat::WinRect& s = GetScaledImageRect();
    const TImagePoint tl = ScaledToClient(s.left, s.top, false);
    const TImagePoint br = ScaledToClient(s.right, s.bottom, false);
    dc->SelectPen(*GetPen(0, plat::PS_ENDCAP_FLAT, 0, 3, plat::RGB(255, 255, 255)));
    dc->BeginPath();
    // The rails begin exactly where the arms end; an overlap would be inverted twice and
    // disappear.
    const int rails[4][4] = {
        {tl.x, c.y, c.x - 23, c.y}, {c.x + 24, c.y, br.x, c.y}, {c.x, tl.y, c.x, c.y - 23}, {c.x, c.y + 24, c.x, br.y}};
    for (const auto& a : rails) {
        dc->MoveTo(a[0], a[1]);
        dc->LineTo(a[2], a[3]);
    }
    dc->EndPath();
    dc->StrokePath();
    dc->SelectPen(saved);
    // Without a saved state the raster mode is set back to plain copying here, or later drawing
    // would still be XORed.
    if (save)
        dc->RestoreDC(-1);
    else
        dc->SetROP2(plat::R2_COPYPEN);
}

// ---------------------------------------------------------------------------

void CImageView::SyncOverlayState()
{
    // Brings the control's overlay state in line with the application, the series and the
    // document. SetConverters empties the caches, so it follows the settings and series, and the
    // flashes come last.
    CImageOverlayState* state = m_control ? m_control->GetOverlayState() : nullptr;
    CImageDoc* doc = GetDocument();
    if (!state)
        return;
    state->SetSettings(GetApplicationOverlaySettings());
    if (doc && !doc->Definition.SeriesName.empty()) {
        // A document opened without display reads its series once it is shown and updated.
        const COstrelApp* app = GetOstrelApp();
        if ((!m_series || m_seriesName != doc->Definition.SeriesName) && !(app && app->m_openingMinimised))
            ReadSeries(false);
        state->SetSeries(m_series ? m_series->m_features : std::vector<CFeatureOverlay>{});
    } else if (const COstrelApp* app = GetOstrelApp()) {
        // A document that names no series shows the application's default features.
        state->SetSeries(app->GetDefaultSeriesFeatures());
    } else {
        state->SetSeries({});
    }
    // Documents navigated by their headers, grids or projection records draw their overlays
    // as those with a navigation object do: the view converts every kind of position.
    if (!doc || !doc->HasNavigation) {
        state->SetConverters(nullptr, nullptr);
        return;
    }
    // Both lambdas hold this view, so it must outlive them or have the converters replaced.
    state->SetConverters(
        [this](double latitude, double longitude, int* x, int* y) { return LatLonToPixel(latitude, longitude, x, y); },
        [this](int x, int y, double* latitude, double* longitude) {
            return PixelToLatLon(x, y, latitude, longitude);
        });
    // The view already keeps the flashes' pixels, so they are handed over in the same order
    // instead of being converted again.
    std::vector<TOverlayPosition> positions;
    positions.reserve(m_flashPoints.size());
    for (const plat::DibPoint& p : m_flashPoints)
        positions.push_back({p.x, p.y});
    state->SetFlashes(m_flashes, std::move(positions), doc->Definition.AcquisitionTime);
}

// Loads the series the document names and returns whether that worked. reloaded tells whether the
// features may have changed, which includes a failed read, as the old ones are dropped then.
// m_series exists after the call even if nothing was loaded.
bool CImageView::ReadSeries(bool onlyIfChanged, bool* reloaded)
{
    if (reloaded)
        *reloaded = false;
    const CImageDoc* doc = GetDocument();
    const std::string name = doc ? doc->Definition.SeriesName : std::string();
    const COstrelApp* app = GetOstrelApp();
    const std::string base = app ? app->m_dataFolder : std::string();
    if (!m_series)
        m_series = std::make_unique<CSeriesOverlay>();
    if (name.empty()) {
        // Giving up a series counts as a change; having had none before does not.
        if (reloaded)
            *reloaded = !m_seriesName.empty();
        m_series->SetDefaults();
        m_seriesName.clear();
        return true;
    }
    const std::string path = CSeriesOverlay::GetFilePath(name, base, true, false);
    // The same name and an unchanged file end the call here, with reloaded left false.
    if (onlyIfChanged && name == m_seriesName && !m_series->HasFileChanged(path))
        return true;
    m_seriesName = name;
    if (reloaded)
        *reloaded = true;
    bool ok = false;
    try {
        ok = m_series->ReloadIfChanged(path, false, nullptr);
    } catch (const std::exception&) {
        ok = false;
    }
    if (!ok) {
        // A series that is gone or damaged draws nothing rather than what it once held, and the
        // document stops naming it.
        m_series->SetDefaults();
        // Fetched again because doc is a pointer to const and the name has to be cleared.
        if (CImageDoc* named = GetDocument())
            named->Definition.SeriesName.clear();
        m_seriesName.clear();
        return false;
    }
    return m_series->LoadFeatureOverlays(base, nullptr);
}
