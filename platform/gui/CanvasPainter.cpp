/*
 * Turns GDI-style drawing calls into QPainter operations. Pen, brush and raster operation are read
 * from m_state at the moment of drawing, while the transform and the background are pushed to the
 * painter as they change. Between BeginPath and EndPath the shape, line and text calls collect
 * geometry instead of painting, and one later stroke, fill or clip call uses it up. Straight lines
 * are gathered as plain points and become a QPainterPath only when something needs one, which
 * leaves a direct pixel route open for thin strokes. Painting starts with a successful Begin, and
 * drawing helpers put the composition mode back to source-over when they finish.
 */
#include "platform/gui/CanvasPainter.h"

#include "platform/gui/ThinLines.h"

#include <QFont>
#include <QFontMetrics>
#include <QImage>
#include <QPaintDevice>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace plat {

// COLORREF keeps red in its lowest byte and QRgb keeps blue there, so the channels are taken apart
// one by one. For example 0x000000FF is pure red.
QColor ToQColor(COLORREF c)
{
    return QColor(GetRValue(c), GetGValue(c), GetBValue(c));
}

namespace {

// The raster operations that paint black or white whatever the pen or brush.
COLORREF RopColour(int rop2, COLORREF own)
{
    // RopMode has no case for R2_BLACK and R2_WHITE, so swapping the colour here is what gives
    // those two their effect.
    return rop2 == R2_BLACK ? RGB(0, 0, 0) : rop2 == R2_WHITE ? RGB(255, 255, 255) : own;
}

// RectPath(0, 0, 10, 10) gives a rectangle from 0 to 9, so a one-pixel outline marks columns and
// rows 0 and 9 and stays inside the exclusive edge.
QPainterPath RectPath(int l, int t, int r, int b)
{
    QPainterPath p;
    // Outlines run through the outermost pixels: right and bottom are exclusive.
    p.addRect(QRectF(l, t, r - l - 1, b - t - 1));
    return p;
}

QPolygonF ToPolygon(const DrawPoint* points, int count)
{
    QPolygonF poly;
    poly.reserve(count);
    for (int i = 0; i < count; ++i)
        poly.append(QPointF(points[i].x, points[i].y));
    return poly;
}

constexpr uint32_t NOTSRCCOPY = 0x00330008;

// R2_COPYPEN, R2_BLACK and R2_WHITE take the default branch and paint as ordinary source-over.
// R2_NOP does not arrive here, because ApplyRop turns it away first.
QPainter::CompositionMode RopMode(int rop)
{
    switch (rop) {
    case R2_XORPEN:
        return QPainter::RasterOp_SourceXorDestination;
    case R2_NOTXORPEN:
        return QPainter::RasterOp_NotSourceXorDestination;
    case R2_NOT:
        return QPainter::RasterOp_NotDestination;
    case R2_MASKPEN:
        return QPainter::RasterOp_SourceAndDestination;
    case R2_MERGEPEN:
        return QPainter::RasterOp_SourceOrDestination;
    case R2_NOTCOPYPEN:
        return QPainter::RasterOp_NotSource;
    case R2_NOTMERGEPEN:
        return QPainter::RasterOp_NotSourceAndNotDestination;
    case R2_NOTMASKPEN:
        return QPainter::RasterOp_NotSourceOrNotDestination;
    case R2_MASKNOTPEN:
        return QPainter::RasterOp_NotSourceAndDestination;
    case R2_MASKPENNOT:
        return QPainter::RasterOp_SourceAndNotDestination;
    case R2_MERGENOTPEN:
        return QPainter::RasterOp_NotSourceOrDestination;
    case R2_MERGEPENNOT:
        return QPainter::RasterOp_SourceOrNotDestination;
    default:
        return QPainter::CompositionMode_SourceOver;
    }
}

} // namespace

// A negative height is the em size in pixels, a positive one the cell height.

QFont MakeQFont(const Font& f, QPaintDevice* device)
{
    QFont q;
    if (!f.face.empty())
        q.setFamily(QString::fromStdString(f.face));
    // A height of zero stands for an em size of 13 pixels.
    int h = f.height == 0 ? -13 : f.height;
    if (h < 0) {
        q.setPixelSize(-h);
    } else {
        // Qt can only be asked for an em size, so the font is tried at h, its cell is measured,
        // and the size is corrected in proportion. With h = 20 and a measured cell of 25 the
        // result is 20 * 20 / 25 = 16 pixels.
        q.setPixelSize(h);
        QFontMetrics fm(q, device);
        int cell = std::max(1, fm.height());
        q.setPixelSize(std::max(1, int(std::lround(double(h) * h / cell))));
    }
    // A weight of zero or less means normal, 400. The clamp keeps other values inside the 1 to
    // 1000 range that QFont accepts.
    q.setWeight(QFont::Weight(std::clamp(f.weight <= 0 ? 400 : f.weight, 1, 1000)));
    q.setItalic(f.italic);
    q.setUnderline(f.underline);
    q.setStrikeOut(f.strikeOut);
    return q;
}

// The font must have been given a pixel size, as MakeQFont does on both its branches.
// QFont::pixelSize() returns -1 for a font sized in points, which would spoil the internal
// leading.
TextMetrics MakeTextMetrics(const QFont& font, const QFontMetrics& fm)
{
    TextMetrics m;
    m.height = fm.height();
    m.ascent = fm.ascent();
    m.descent = fm.descent();
    m.internalLeading = std::max(0, fm.height() - font.pixelSize());
    m.averageCharWidth = fm.averageCharWidth();
    return m;
}

// Several figures share one flat point list. Figure f runs from starts[f] up to starts[f + 1], or
// to the end of points for the last one: figures of 3 and 2 points give starts {0, 3}.
struct PainterCanvas::LinePath {
    std::vector<QPoint> points;
    std::vector<int> starts; // first point of each figure
    void Clear()
    {
        points.clear();
        starts.clear();
    }
};

// Both path stores exist from construction on, so the methods use them without null checks. The
// painter, by contrast, is null until Begin succeeds.
PainterCanvas::PainterCanvas()
    : m_path(std::make_unique<QPainterPath>()), m_lines(std::make_unique<LinePath>())
{
}

// Moves any collected lines into m_path and empties m_lines, so at most one of the two stores
// holds geometry. Once m_path has elements, StartLines and AddLine append to it directly, which
// keeps the figures in drawing order.
QPainterPath& PainterCanvas::GeneralPath()
{
    if (!m_lines->points.empty()) {
        // The elements the general path would have had from the start (its
        // moveTo and lineTo keep no repeated point), added a figure at a time.
        const auto& pts = m_lines->points;
        const auto& starts = m_lines->starts;
        QPolygonF figure;
        for (size_t f = 0; f < starts.size(); ++f) {
            const size_t end = f + 1 < starts.size() ? size_t(starts[f + 1]) : pts.size();
            figure.clear();
            figure.reserve(qsizetype(end - size_t(starts[f])));
            figure.append(QPointF(pts[size_t(starts[f])]));
            // Points (0,0), (0,0), (5,0) become the two points (0,0), (5,0). A figure whose points
            // are all equal shrinks to one point and is added as a bare moveTo.
            for (size_t i = size_t(starts[f]) + 1; i < end; ++i)
                if (pts[i] != pts[i - 1])
                    figure.append(QPointF(pts[i]));
            if (figure.size() == 1)
                m_path->moveTo(figure.first());
            else
                m_path->addPolygon(figure);
        }
        m_lines->Clear();
    }
    return *m_path;
}

// Both stores have to be checked, since the geometry may sit in either one.
bool PainterCanvas::PathEmpty() const
{
    return m_path->elementCount() == 0 && m_lines->points.empty();
}

void PainterCanvas::StartLines(int x, int y)
{
    if (m_path->elementCount() > 0) {
        m_path->moveTo(x, y);
        return;
    }
    // The start index is the list size before the point is added, so this line must come before
    // the next one.
    m_lines->starts.push_back(int(m_lines->points.size()));
    m_lines->points.emplace_back(x, y);
}

// Needs a figure opened by StartLines. A point added to an empty list without one would belong to
// no figure and be lost in GeneralPath, which is why LineTo and PolylineTo check PathEmpty first.
void PainterCanvas::AddLine(int x, int y)
{
    if (m_path->elementCount() > 0)
        m_path->lineTo(x, y);
    else
        m_lines->points.emplace_back(x, y);
}

PainterCanvas::~PainterCanvas()
{
    End();
}

// An earlier painter is ended first, and the clip bookkeeping is cleared with it because a new
// painter starts with no clip and no saved states.
void PainterCanvas::Begin(QPaintDevice* device)
{
    End();
    m_clipFromPath = false;
    m_savedClipFromPath.clear();
    m_painter = std::make_unique<QPainter>();
    if (!m_painter->begin(device)) {
        // A null m_painter is the sign the drawing methods test for, so a painter that failed to
        // begin must not be kept.
        m_painter.reset();
        return;
    }
    m_painter->setRenderHint(QPainter::Antialiasing, false);
    m_painter->setRenderHint(QPainter::SmoothPixmapTransform, false);
    // Replays state that was set before the painter existed. The pen and brush items have no
    // effect in OnStateChanged, as ApplyPen and ApplyBrush read them at each draw.
    for (StateItem item : {penItem, brushItem, bkItem, transformItem})
        OnStateChanged(item);
}

void PainterCanvas::End()
{
    if (m_painter && m_painter->isActive())
        m_painter->end();
    m_painter.reset();
}

void PainterCanvas::OnStateChanged(StateItem item)
{
    if (!m_painter)
        return;
    switch (item) {
    case transformItem: {
        const Transform& t = m_state.transform;
        // The matrix maps x to m11 * x + m21 * y + dx and y to m12 * x + m22 * y + dy. StretchDib
        // relies on the same meaning when it scales by m11 and m22 itself.
        m_painter->setWorldTransform(QTransform(t.m11, t.m12, t.m21, t.m22, t.dx, t.dy));
        break;
    }
    case bkItem:
        m_painter->setBackgroundMode(m_state.bkMode == OPAQUE ? Qt::OpaqueMode : Qt::TransparentMode);
        m_painter->setBackground(QBrush(ToQColor(m_state.bkColour)));
        break;
    default:
        break;
    }
}

void PainterCanvas::OnSave()
{
    if (m_painter)
        m_painter->save();
    // The flag is saved even without a painter, so that saves and restores stay paired.
    m_savedClipFromPath.push_back(m_clipFromPath);
}

void PainterCanvas::OnRestore()
{
    if (m_painter)
        m_painter->restore();
    // QPainter::restore brings the old clip back, so the flag describing where that clip came from
    // has to return with it. A restore with nothing saved leaves the flag alone.
    if (!m_savedClipFromPath.empty()) {
        m_clipFromPath = m_savedClipFromPath.back();
        m_savedClipFromPath.pop_back();
    }
}

// Returns false for R2_NOP, where the caller must draw nothing. Callers test m_painter before
// calling, since it is dereferenced here, and reset the composition mode after drawing.
bool PainterCanvas::ApplyRop()
{
    if (m_state.rop2 == R2_NOP)
        return false;
    m_painter->setCompositionMode(RopMode(m_state.rop2));
    return true;
}

void PainterCanvas::ApplyPen()
{
    const Pen& p = m_state.pen;
    if (p.IsNull()) {
        m_painter->setPen(Qt::NoPen);
        return;
    }
    const QColor colour = ToQColor(RopColour(m_state.rop2, p.colour));
    QPen q(colour);
    // A pen counts as geometric when its style says so or it is wider than one unit. The others
    // are cosmetic: they stay one pixel wide under any transform and ignore the cap and join bits
    // of the style.
    bool geometric = (p.style & PS_GEOMETRIC) || p.width > 1;
    q.setWidth(std::max(0, p.width));
    q.setCosmetic(p.width <= 1 && !(p.style & PS_GEOMETRIC));
    if (geometric) {
        switch (p.style & PS_ENDCAP_MASK) {
        case PS_ENDCAP_SQUARE:
            q.setCapStyle(Qt::SquareCap);
            break;
        case PS_ENDCAP_FLAT:
            q.setCapStyle(Qt::FlatCap);
            break;
        default:
            q.setCapStyle(Qt::RoundCap);
        }
        switch (p.style & PS_JOIN_MASK) {
        case PS_JOIN_BEVEL:
            q.setJoinStyle(Qt::BevelJoin);
            break;
        case PS_JOIN_MITER:
            q.setJoinStyle(Qt::MiterJoin);
            q.setMiterLimit(m_state.miterLimit);
            break;
        default:
            q.setJoinStyle(Qt::RoundJoin);
        }
    } else {
        q.setCapStyle(Qt::FlatCap);
        q.setJoinStyle(Qt::MiterJoin);
    }
    // Dash lengths are in logical units here and in pen widths in Qt.
    double unit = std::max(1, p.width);
    std::vector<double> dashes;
    // Thin pens have fixed pixel patterns; wide pens scale shorter ones by their width.
    switch (p.Kind()) {
    case PS_DASH:
        dashes = geometric ? std::vector<double>{3, 1} : std::vector<double>{18, 6};
        break;
    case PS_DOT:
        dashes = geometric ? std::vector<double>{1, 1} : std::vector<double>{3, 3};
        break;
    case PS_DASHDOT:
        dashes = geometric ? std::vector<double>{3, 1, 1, 1} : std::vector<double>{9, 6, 3, 6};
        break;
    case PS_DASHDOTDOT:
        dashes = geometric ? std::vector<double>{3, 1, 1, 1, 1, 1} : std::vector<double>{9, 3, 3, 3, 3, 3};
        break;
    case PS_USERSTYLE:
        for (uint32_t d : p.dashes)
            dashes.push_back(double(d));
        break;
    default:
        break;
    }
    // Wide built-in patterns are multiplied up here and divided again below: {3, 1} at width 4
    // becomes {12, 4} and returns to {3, 1} pen widths. User patterns are absolute lengths and
    // must not be multiplied, so {10, 5} at width 5 ends as {2, 1}.
    if (geometric && p.Kind() >= PS_DASH && p.Kind() <= PS_DASHDOTDOT)
        for (double& d : dashes)
            d *= unit;
    if (!dashes.empty()) {
        // An odd pattern repeats with dash and gap swapped.
        if (dashes.size() % 2)
            dashes.insert(dashes.end(), dashes.begin(), dashes.end());
        QList<qreal> pattern;
        // Zero lengths are raised to 0.01 before the division, so no entry of the pattern is zero.
        for (double d : dashes)
            pattern.append(std::max(d, 0.01) / unit);
        q.setDashPattern(pattern);
    }
    m_painter->setPen(q);
}

void PainterCanvas::ApplyBrush()
{
    const Brush& b = m_state.brush;
    if (b.IsNull()) {
        m_painter->setBrush(Qt::NoBrush);
        return;
    }
    const QColor colour = ToQColor(RopColour(m_state.rop2, b.colour));
    Qt::BrushStyle style = Qt::SolidPattern;
    if (b.style == BS_HATCHED) {
        // Indexed directly by the hatch number, so the order must stay that of HS_HORIZONTAL (0)
        // to HS_DIAGCROSS (5). For example, 4 selects the cross pattern.
        static const Qt::BrushStyle hatches[] = {Qt::HorPattern,   Qt::VerPattern,   Qt::FDiagPattern,
                                                 Qt::BDiagPattern, Qt::CrossPattern, Qt::DiagCrossPattern};
        // Hatch numbers from 6 up have no table entry and fall back to a solid fill.
        style = b.hatch < 6 ? hatches[b.hatch] : Qt::SolidPattern;
    }
    m_painter->setBrush(QBrush(colour, style));
}

// Common end point for closed shapes, curves and finished paths. While a path is being built the
// shape is only appended, whatever fill and stroke say, and this works without a painter.
void PainterCanvas::DrawShape(const QPainterPath& shape, bool fill, bool stroke)
{
    if (m_inPath) {
        GeneralPath().addPath(shape);
        return;
    }
    if (!m_painter || !ApplyRop())
        return;
    ApplyPen();
    ApplyBrush();
    QPainterPath s = shape;
    // The fill rule comes from the state at drawing time, so a polygon mode changed after the path
    // was built still counts.
    s.setFillRule(m_state.polyFillMode == WINDING ? Qt::WindingFill : Qt::OddEvenFill);
    // The fill goes first so that the outline lies on top of it.
    if (fill && !m_state.brush.IsNull())
        m_painter->fillPath(s, m_painter->brush());
    if (stroke && !m_state.pen.IsNull())
        m_painter->strokePath(s, m_painter->pen());
    m_painter->setCompositionMode(QPainter::CompositionMode_SourceOver);
}

void PainterCanvas::MoveTo(int x, int y)
{
    // The position moves even when there is no painter, so later relative calls start from the
    // right place.
    m_state.position = {x, y};
    if (m_inPath)
        StartLines(x, y);
}

void PainterCanvas::LineTo(int x, int y)
{
    // The old position is kept before it is overwritten, as it is the start of the line.
    DrawPoint from = m_state.position;
    m_state.position = {x, y};
    if (m_inPath) {
        // A path that opens with a line begins at the position held before it. MoveTo(5, 5),
        // BeginPath, LineTo(9, 5) gives a figure from (5,5) to (9,5).
        if (PathEmpty())
            StartLines(from.x, from.y);
        AddLine(x, y);
        return;
    }
    if (!m_painter || !ApplyRop())
        return;
    ApplyPen();
    m_painter->drawLine(QPoint(from.x, from.y), QPoint(x, y));
    m_painter->setCompositionMode(QPainter::CompositionMode_SourceOver);
}

// Neither reads nor moves the current position. PolylineTo depends on this, because it has already
// set the new position when it calls here. Inside a path the points form a figure of their own.
void PainterCanvas::Polyline(const DrawPoint* points, int count)
{
    if (count < 2)
        return;
    if (m_inPath) {
        StartLines(points[0].x, points[0].y);
        for (int i = 1; i < count; ++i)
            AddLine(points[i].x, points[i].y);
        return;
    }
    if (!m_painter || !ApplyRop())
        return;
    ApplyPen();
    m_painter->drawPolyline(ToPolygon(points, count));
    m_painter->setCompositionMode(QPainter::CompositionMode_SourceOver);
}

void PainterCanvas::PolylineTo(const DrawPoint* points, int count)
{
    if (count < 1)
        return;
    const DrawPoint from = m_state.position;
    m_state.position = points[count - 1];
    if (m_inPath) {
        if (PathEmpty())
            StartLines(from.x, from.y);
        for (int i = 0; i < count; ++i)
            AddLine(points[i].x, points[i].y);
        return;
    }
    // For direct drawing the old position is put in front, which turns the call into a plain
    // Polyline.
    std::vector<DrawPoint> all;
    all.push_back(from);
    all.insert(all.end(), points, points + count);
    Polyline(all.data(), int(all.size()));
}

// Takes one start point and then groups of three: two controls and an end. Seven points make two
// curves, and with six the last two are ignored because they do not fill a group.
void PainterCanvas::PolyBezier(const DrawPoint* points, int count)
{
    if (count < 4)
        return;
    QPainterPath p;
    p.moveTo(points[0].x, points[0].y);
    for (int i = 1; i + 2 < count; i += 3)
        p.cubicTo(points[i].x, points[i].y, points[i + 1].x, points[i + 1].y, points[i + 2].x,
                  points[i + 2].y);
    DrawShape(p, false, true);
}

void PainterCanvas::PolyBezierTo(const DrawPoint* points, int count)
{
    if (count < 3)
        return;
    std::vector<DrawPoint> all;
    // Must read the position before it is moved to the last point below.
    all.push_back(m_state.position);
    all.insert(all.end(), points, points + count);
    m_state.position = points[count - 1];
    // Adds to the open figure directly. Going through PolyBezier would begin with a moveTo and
    // split the curve from the lines before it.
    if (m_inPath) {
        QPainterPath& path = GeneralPath();
        if (path.elementCount() == 0)
            path.moveTo(all[0].x, all[0].y);
        for (int i = 0; i + 2 < count; i += 3)
            path.cubicTo(points[i].x, points[i].y, points[i + 1].x, points[i + 1].y, points[i + 2].x,
                         points[i + 2].y);
        return;
    }
    PolyBezier(all.data(), int(all.size()));
}

void PainterCanvas::Polygon(const DrawPoint* points, int count)
{
    if (count < 2)
        return;
    QPainterPath p;
    p.addPolygon(ToPolygon(points, count));
    p.closeSubpath();
    DrawShape(p, true, true);
}

void PainterCanvas::PolyPolyline(const DrawPoint* points, const int* counts, int polyCount)
{
    int offset = 0;
    for (int i = 0; i < polyCount; ++i) {
        Polyline(points + offset, counts[i]);
        // The offset advances past runs that Polyline rejects for having fewer than two points, so
        // later runs still start at the right point.
        offset += counts[i];
    }
}

// All polygons go into one path, so the fill mode acts on them together. With alternate filling a
// polygon inside another leaves a hole, which separate draws would paint over.
void PainterCanvas::PolyPolygon(const DrawPoint* points, const int* counts, int polyCount)
{
    QPainterPath p;
    int offset = 0;
    for (int i = 0; i < polyCount; ++i) {
        if (counts[i] >= 2) {
            p.addPolygon(ToPolygon(points + offset, counts[i]));
            p.closeSubpath();
        }
        offset += counts[i];
    }
    DrawShape(p, true, true);
}

void PainterCanvas::Rectangle(int left, int top, int right, int bottom)
{
    // Rectangle(0, 0, 10, 10) without a pen fills pixels 0 to 8 in each direction.
    if (m_state.pen.IsNull() && !m_inPath) {
        // Without a pen the filled area is one pixel smaller on the right and bottom.
        QPainterPath p;
        p.addRect(QRectF(left, top, right - left - 1, bottom - top - 1));
        DrawShape(p, true, false);
        return;
    }
    DrawShape(RectPath(left, top, right, bottom), true, true);
}

void PainterCanvas::Ellipse(int left, int top, int right, int bottom)
{
    QPainterPath p;
    p.addEllipse(QRectF(left, top, right - left - 1, bottom - top - 1));
    DrawShape(p, true, true);
}

void PainterCanvas::SetPixel(int x, int y, COLORREF colour)
{
    if (!m_painter)
        return;
    // Writes the colour as it is, regardless of rop2. The square is one logical unit, so a scaling
    // transform can make it cover more than one pixel.
    m_painter->setCompositionMode(QPainter::CompositionMode_Source);
    m_painter->fillRect(QRect(x, y, 1, 1), ToQColor(colour));
    m_painter->setCompositionMode(QPainter::CompositionMode_SourceOver);
}

// The size is in logical units, as the world transform plays no part in it. Without a painter the
// metrics are taken with a null device.
DrawSize PainterCanvas::GetTextExtent(const std::string& text)
{
    QPaintDevice* device = m_painter ? m_painter->device() : nullptr;
    QFontMetrics fm(MakeQFont(m_state.font, device), device);
    return {fm.horizontalAdvance(QString::fromStdString(text)), fm.height()};
}

TextMetrics PainterCanvas::GetTextMetrics()
{
    QPaintDevice* device = m_painter ? m_painter->device() : nullptr;
    const QFont font = MakeQFont(m_state.font, device);
    return MakeTextMetrics(font, QFontMetrics(font, device));
}

// Works out the top left corner of the text cell from the alignment, moves the current position if
// asked, and then either adds the glyph outlines to the path or paints them. Painting goes in
// layers: opaque rectangle, text background, glyphs.
void PainterCanvas::ExtTextOut(int x, int y, uint32_t options, const DrawRect* rect, const std::string& text)
{
    QPaintDevice* device = m_painter ? m_painter->device() : nullptr;
    QFont font = MakeQFont(m_state.font, device);
    QFontMetrics fm(font, device);
    QString s = QString::fromStdString(text);
    int width = fm.horizontalAdvance(s);
    uint32_t align = m_state.textAlign;
    if (align & TA_UPDATECP) {
        x = m_state.position.x;
        y = m_state.position.y;
    }
    int left = x;
    // Masked values are compared whole because TA_CENTER contains the bit of TA_RIGHT, and
    // TA_BASELINE that of TA_BOTTOM. With x = 100 and a width of 40, left is 60 for right
    // alignment and 80 for centred.
    switch (align & TA_HORZ_MASK) {
    case TA_RIGHT:
        left = x - width;
        break;
    case TA_CENTER:
        left = x - width / 2;
        break;
    }
    int top = y;
    switch (align & TA_VERT_MASK) {
    case TA_BOTTOM:
        top = y - fm.height();
        break;
    case TA_BASELINE:
        top = y - fm.ascent();
        break;
    }
    // Left-aligned text moves the position forward by its width, so the next string continues it:
    // 10 becomes 50 for a width of 40. Right-aligned text moves it back, and centred text leaves
    // it.
    if (align & TA_UPDATECP) {
        if ((align & TA_HORZ_MASK) == TA_LEFT)
            m_state.position.x = x + width;
        else if ((align & TA_HORZ_MASK) == TA_RIGHT)
            m_state.position.x = x - width;
    }
    if (m_inPath) {
        // Qt places text by its baseline, hence the ascent added to the top of the cell.
        GeneralPath().addText(QPointF(left, top + fm.ascent()), font, s);
        return;
    }
    if (!m_painter)
        return;
    // The clip, transform, pen and background mode set below last for this call only. That is also
    // why the clip rectangle needs no change to m_clipFromPath.
    m_painter->save();
    m_painter->setCompositionMode(QPainter::CompositionMode_SourceOver);
    // Filled before the clip and the rotation are set, so the rectangle itself stays unrotated.
    if (rect && (options & ETO_OPAQUE))
        m_painter->fillRect(QRect(rect->left, rect->top, rect->Width(), rect->Height()),
                            ToQColor(m_state.bkColour));
    if (rect && (options & ETO_CLIPPED))
        m_painter->setClipRect(QRect(rect->left, rect->top, rect->Width(), rect->Height()),
                               Qt::IntersectClip);
    // Escapement is in tenths of a degree counterclockwise, while QPainter::rotate turns
    // clockwise, hence the minus: 900 becomes -90 and the text runs upwards. The two translations
    // make the reference point (x, y) the centre of the turn.
    if (m_state.font.escapement) {
        m_painter->translate(x, y);
        m_painter->rotate(-m_state.font.escapement / 10.0);
        m_painter->translate(-x, -y);
    }
    if (m_state.bkMode == OPAQUE)
        m_painter->fillRect(QRect(left, top, width, fm.height()), ToQColor(m_state.bkColour));
    m_painter->setFont(font);
    m_painter->setPen(ToQColor(m_state.textColour));
    // The text background was already filled above, so the painter must not add its own.
    m_painter->setBackgroundMode(Qt::TransparentMode);
    m_painter->drawText(QPoint(left, top + fm.ascent()), s);
    m_painter->restore();
}

// Scales the visible part of the target in memory first and then hands the painter a finished
// image. The state's stretch mode thus governs the scaling, and off-screen parts cost nothing.
void PainterCanvas::StretchDib(const Dib& dib, const DrawRect& source, const DrawRect& target, uint32_t rop)
{
    if (!m_painter || !dib.IsValid() || target.Width() == 0 || target.Height() == 0)
        return;
    // SRCCOPY and any raster code not listed below simply replace the destination.
    QPainter::CompositionMode mode = QPainter::CompositionMode_Source;
    switch (rop) {
    case SRCINVERT:
        mode = QPainter::RasterOp_SourceXorDestination;
        break;
    case SRCAND:
        mode = QPainter::RasterOp_SourceAndDestination;
        break;
    case SRCPAINT:
        mode = QPainter::RasterOp_SourceOrDestination;
        break;
    case NOTSRCCOPY:
        mode = QPainter::RasterOp_NotSource;
        break;
    default:
        break;
    }
    int stretch = m_state.stretchMode == HALFTONE ? HALFTONE
                  : m_state.stretchMode == BLACKONWHITE || m_state.stretchMode == WHITEONBLACK
                      ? m_state.stretchMode
                      : COLORONCOLOR;
    const Transform& tf = m_state.transform;
    // Holds device pixels when the transform has no rotation or shear, and stays in logical units
    // otherwise. The variable visible uses the same units as this one in each case.
    DrawRect device = target;
    QRect visible;
    double reduce = 1.0;
    bool axisAligned = tf.m12 == 0 && tf.m21 == 0;
    if (axisAligned) {
        // Scale straight to device pixels, and only the part that can be seen, so
        // that large magnifications cost no more than the window they fill.
        device = {int(std::lround(target.left * tf.m11 + tf.dx)),
                  int(std::lround(target.top * tf.m22 + tf.dy)),
                  int(std::lround(target.right * tf.m11 + tf.dx)),
                  int(std::lround(target.bottom * tf.m22 + tf.dy))};
        // Mirroring makes right smaller than left, so the box is normalised while device keeps its
        // signs. Target edges 0 and 10 with m11 = -2 and dx = 100 give 100 and 80: the box starts
        // at 80 and is 20 wide.
        QRect box(QPoint(std::min(device.left, device.right), std::min(device.top, device.bottom)),
                  QSize(std::abs(device.Width()), std::abs(device.Height())));
        QPaintDevice* d = m_painter->device();
        visible = box.intersected(QRect(0, 0, d->width(), d->height()));
        // The clip bounds come in logical coordinates and are mapped to device pixels before the
        // intersection. toAlignedRect rounds outwards, so partly covered pixels are kept.
        if (m_painter->hasClipping())
            visible = visible.intersected(
                m_painter->worldTransform().mapRect(m_painter->clipBoundingRect()).toAlignedRect());
    } else {
        visible = QRect(std::min(target.left, target.right), std::min(target.top, target.bottom),
                        std::abs(target.Width()), std::abs(target.Height()));
        // Only the part of the target that lands on the device is scaled (targets
        // come from metafile records and may be far larger than any device).
        QPaintDevice* d = m_painter->device();
        // With a transform that cannot be inverted the visible part is unknown, so the whole
        // target stays and only the size limit below applies.
        bool invertible = false;
        const QTransform toLogical = m_painter->worldTransform().inverted(&invertible);
        if (invertible)
            visible = visible.intersected(toLogical.mapRect(QRectF(0, 0, d->width(), d->height())).toAlignedRect());
        // A transform that also shrinks makes the logical area far larger than the
        // device (a metafile record can make it billions of pixels): scale no finer
        // than a few times the device's own pixels, the painter enlarges the rest.
        const double area = double(visible.width()) * double(visible.height());
        // With a device of 1000 by 1000 and a visible area of 16 million, the limit is 4 million
        // and reduce is sqrt(4 / 16) = 0.5 for each side. The lower bound of 1 keeps the limit
        // above zero.
        const double deviceArea = std::max(1.0, double(d->width()) * double(d->height()));
        if (area > 4 * deviceArea)
            reduce = std::sqrt(4 * deviceArea / area);
    }
    if (visible.isEmpty())
        return;
    const int scaledWidth = std::max(1, int(std::lround(visible.width() * reduce)));
    const int scaledHeight = std::max(1, int(std::lround(visible.height() * reduce)));
    Dib scaled;
    // A bitmap that cannot be created drops this picture only, and the exception does not reach
    // the caller.
    try {
        scaled.Create(scaledWidth, scaledHeight, 32);
    } catch (const PictureException&) {
        return;
    }
    auto along = [reduce](int v) { return int(std::lround(v * reduce)); };
    // The full target relative to the visible corner, which may reach outside the scaled bitmap.
    // Keeping it whole preserves the scale: a target from 0 to 400 seen from 100 on becomes -100
    // to 300.
    DrawRect shifted{along(device.left - visible.left()), along(device.top - visible.top()),
                     along(device.right - visible.left()), along(device.bottom - visible.top())};
    // Equal sizes need no resampling. The widths and heights carry their sign, so a target
    // mirrored against its source does not count as equal.
    bool plain = source.Width() == shifted.Width() && source.Height() == shifted.Height();
    if (plain)
        scaled.CopyFrom(dib, shifted.left, shifted.top, source);
    else
        scaled.StretchFrom(dib, source, shifted, stretch);
    QImage image(scaledWidth, scaledHeight, QImage::Format_RGB32);
    // Copied row by row, as each bitmap finds its own rows in memory. Both use four bytes per
    // pixel, and Format_RGB32 ignores the fourth.
    for (int y = 0; y < scaledHeight; ++y)
        std::memcpy(image.scanLine(y), scaled.GetLine(y), size_t(scaledWidth) * 4);
    m_painter->save();
    // The image is already in device pixels here, so the transform would scale it a second time.
    if (axisAligned)
        m_painter->resetTransform();
    m_painter->setCompositionMode(mode);
    // A reduced image is stretched back over the visible area; otherwise it matches that area one
    // to one and only needs its corner.
    if (reduce < 1.0)
        m_painter->drawImage(QRectF(visible), image);
    else
        m_painter->drawImage(visible.topLeft(), image);
    m_painter->restore();
}

// Throws away any earlier path, including one that was ended but not yet drawn. The current
// position is kept, as LineTo may need it for the first figure.
void PainterCanvas::BeginPath()
{
    *m_path = QPainterPath();
    m_lines->Clear();
    m_inPath = true;
    m_pathReady = false;
}

// Only marks the path as ready, and the geometry stays for one later use. m_inPath and m_pathReady
// are not both true at any time, so a finished path is painted and not appended to itself.
void PainterCanvas::EndPath()
{
    if (!m_inPath)
        return;
    m_inPath = false;
    m_pathReady = true;
}

// The plain point list cannot express a closed figure, so the lines move to the general path. Such
// a path no longer qualifies for StrokeThinLines.
void PainterCanvas::CloseFigure()
{
    if (m_inPath)
        GeneralPath().closeSubpath();
}

void PainterCanvas::AbortPath()
{
    m_inPath = false;
    m_pathReady = false;
    *m_path = QPainterPath();
    m_lines->Clear();
}

// Straight lines of a thin solid pen drawn straight into an image, with the
// pixels the painter would draw; false when the case is not one of those
// (and nothing was drawn).
bool PainterCanvas::StrokeThinLines()
{
    // Elements in m_path mean curves, text, shapes or closed figures, which this route cannot
    // draw.
    if (!m_painter || m_path->elementCount() > 0 || m_lines->points.empty())
        return false;
    const Pen& pen = m_state.pen;
    if (pen.Kind() != PS_SOLID || (pen.style & PS_GEOMETRIC) || pen.width > 1)
        return false;
    // These three operations just write one colour. The others combine with the pixels already
    // there and are left to the painter.
    if (m_state.rop2 != R2_COPYPEN && m_state.rop2 != R2_BLACK && m_state.rop2 != R2_WHITE)
        return false;
    // Under the identity transform the collected points are pixel positions already.
    if (!m_painter->worldTransform().isIdentity() || m_painter->opacity() != 1.0 ||
        m_painter->testRenderHint(QPainter::Antialiasing))
        return false;
    QPaintDevice* device = m_painter->device();
    // The cast below is valid only for a QImage, which the device type confirms.
    if (!device || device->devType() != QInternal::Image)
        return false;
    const auto* image = static_cast<const QImage*>(device);
    // Both formats store a pixel as one 32-bit word, and QColor::rgb() gives full alpha, so the
    // same value suits both.
    if (image->format() != QImage::Format_RGB32 && image->format() != QImage::Format_ARGB32_Premultiplied)
        return false;
    QRect clip = image->rect();
    if (m_painter->hasClipping()) {
        // A clip made from paths is rasterised by its own rules; only
        // rectangles are sure to cover exactly their pixels.
        if (m_clipFromPath)
            return false;
        const QRegion region = m_painter->clipRegion();
        if (region.rectCount() > 1)
            return false;
        clip &= region.boundingRect();
    }
    const auto& pts = m_lines->points;
    const int width = image->width(), height = image->height();
    // Points more than a pixel outside the image go to the painter. A width of 100 accepts x from
    // -1 to 101.
    for (const QPoint& p : pts)
        if (p.x() < -1 || p.y() < -1 || p.x() > width + 1 || p.y() > height + 1)
            return false;
    // With nothing visible the stroke is complete, so this reports success and uses up the lines.
    if (clip.isEmpty()) {
        m_lines->Clear();
        return true;
    }
    // constBits does not detach, so the pixels written are those of the device and not of a copy.
    // The stride is divided by 4 because it is counted in 32-bit pixels, and QRect's right and
    // bottom are the last pixels inside the clip.
    ThinLines lines(reinterpret_cast<uint32_t*>(const_cast<uchar*>(image->constBits())), image->bytesPerLine() / 4,
                    clip.left(), clip.top(), clip.right(), clip.bottom(),
                    ToQColor(RopColour(m_state.rop2, pen.colour)).rgb());
    // Figures as the general path would hold them: no repeated points.
    const auto& starts = m_lines->starts;
    std::vector<ThinPoint> figure;
    for (size_t f = 0; f < starts.size(); ++f) {
        const size_t end = f + 1 < starts.size() ? size_t(starts[f + 1]) : pts.size();
        figure.clear();
        for (size_t i = size_t(starts[f]); i < end; ++i)
            if (i == size_t(starts[f]) || pts[i] != pts[i - 1])
                figure.push_back({pts[i].x(), pts[i].y()});
        lines.Figure(figure.data(), figure.size());
    }
    m_lines->Clear();
    return true;
}

// An ended path is drawn once; the next draw needs a new path.
void PainterCanvas::DrawEndedPath(bool fill, bool stroke)
{
    if (!m_pathReady)
        return;
    m_pathReady = false;
    // Only a pure stroke can take the direct route. When it is refused the lines are still in
    // m_lines, and GeneralPath below picks them up.
    if (!fill && stroke && StrokeThinLines()) {
        *m_path = QPainterPath();
        return;
    }
    // Takes the path and leaves an empty one behind in the same step.
    const QPainterPath p = std::exchange(GeneralPath(), QPainterPath());
    DrawShape(p, fill, stroke);
}

void PainterCanvas::StrokePath()
{
    DrawEndedPath(false, true);
}

void PainterCanvas::FillPath()
{
    DrawEndedPath(true, false);
}

void PainterCanvas::StrokeAndFillPath()
{
    DrawEndedPath(true, true);
}

// The area is in logical coordinates under the painter's present transform. Union, difference and
// exclusive-or are computed on paths and then set as a new clip.
void PainterCanvas::CombineClip(const QPainterPath& area, int mode)
{
    if (!m_painter)
        return;
    // Makes StrokeThinLines leave later strokes to the painter while this clip may be in force.
    m_clipFromPath = true;
    bool had = m_painter->hasClipping();
    QPainterPath current;
    if (had) {
        current = m_painter->clipPath();
    } else {
        // No clip means the whole device is visible. Its rectangle is mapped back to logical
        // coordinates so that it can be combined with the area.
        QPaintDevice* d = m_painter->device();
        QPainterPath whole;
        whole.addRect(QRectF(0, 0, d->width(), d->height()));
        current = m_painter->worldTransform().inverted().map(whole);
    }
    switch (mode) {
    case RGN_COPY:
        m_painter->setClipPath(area, Qt::ReplaceClip);
        break;
    case RGN_AND:
        m_painter->setClipPath(area, had ? Qt::IntersectClip : Qt::ReplaceClip);
        break;
    case RGN_OR:
        // Without a clip everything is visible already, and a union cannot add to that.
        if (had)
            m_painter->setClipPath(current.united(area), Qt::ReplaceClip);
        break;
    case RGN_DIFF:
        m_painter->setClipPath(current.subtracted(area), Qt::ReplaceClip);
        break;
    case RGN_XOR:
        m_painter->setClipPath(current.united(area).subtracted(current.intersected(area)), Qt::ReplaceClip);
        break;
    default:
        break;
    }
}

// m_clipFromPath stays as it was, since cutting an earlier path clip with a rectangle leaves its
// other edges in place.
void PainterCanvas::IntersectClipRect(int left, int top, int right, int bottom)
{
    if (!m_painter)
        return;
    QRect r(left, top, right - left, bottom - top);
    m_painter->setClipRect(r, m_painter->hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
}

// The remainder goes in as a path, so it counts as a path clip even though its edges are straight.
void PainterCanvas::ExcludeClipRect(int left, int top, int right, int bottom)
{
    QPainterPath p;
    p.addRect(QRectF(left, top, right - left, bottom - top));
    CombineClip(p, RGN_DIFF);
}

void PainterCanvas::SelectClipRegion(const std::vector<DrawRect>& rects, int mode)
{
    if (!m_painter)
        return;
    // An empty list removes the clip in copy mode and changes nothing in the other modes.
    if (rects.empty()) {
        if (mode == RGN_COPY) {
            m_painter->setClipping(false);
            m_clipFromPath = false;
        }
        return;
    }
    // Regions are in device units, whatever the transform.
    QTransform logical = m_painter->worldTransform();
    m_painter->resetTransform();
    if (mode == RGN_COPY || (mode == RGN_AND)) {
        QRegion region;
        for (const DrawRect& r : rects)
            region += QRect(r.left, r.top, r.Width(), r.Height());
        const bool replace = mode == RGN_COPY || !m_painter->hasClipping();
        m_painter->setClipRegion(region, replace ? Qt::ReplaceClip : Qt::IntersectClip);
        // Only a full replacement clears the flag; after an intersection, edges of an earlier path
        // clip may remain.
        if (replace)
            m_clipFromPath = false;
    } else {
        // The other modes need path arithmetic. CombineClip sees the identity transform set above,
        // so its device rectangle is in the same units as these.
        QPainterPath p;
        for (const DrawRect& r : rects)
            p.addRect(QRectF(r.left, r.top, r.Width(), r.Height()));
        CombineClip(p.simplified(), mode);
    }
    // The drawing transform was put aside only for setting the clip and must return before the
    // next draw.
    m_painter->setWorldTransform(logical);
}

// Uses up an ended path just as drawing does, so the same path cannot be stroked afterwards.
void PainterCanvas::SelectClipPath(int mode)
{
    if (!m_pathReady)
        return;
    m_pathReady = false;
    // A copy is needed because GeneralPath returns a reference to m_path, which is emptied below.
    QPainterPath p = GeneralPath();
    p.setFillRule(m_state.polyFillMode == WINDING ? Qt::WindingFill : Qt::OddEvenFill);
    *m_path = QPainterPath();
    CombineClip(p, mode);
}

void PainterCanvas::FillSolidRect(const DrawRect& rect, COLORREF colour)
{
    if (!m_painter)
        return;
    m_painter->setCompositionMode(QPainter::CompositionMode_Source);
    m_painter->fillRect(QRect(rect.left, rect.top, rect.Width(), rect.Height()), ToQColor(colour));
    m_painter->setCompositionMode(QPainter::CompositionMode_SourceOver);
}

// DSTINVERT looks only at the destination, so neither the brush colour nor a null brush matters.
void PainterCanvas::InvertRect(const DrawRect& rect)
{
    PatBlt(rect, DSTINVERT);
}

void PainterCanvas::PatBlt(const DrawRect& rect, uint32_t rop)
{
    if (!m_painter)
        return;
    // Accepts edges in either order: left 10 and right 2 become a rectangle starting at 2 with a
    // width of 8.
    QRect r(std::min(rect.left, rect.right), std::min(rect.top, rect.bottom), std::abs(rect.Width()),
            std::abs(rect.Height()));
    QColor colour = ToQColor(m_state.brush.colour);
    QPainter::CompositionMode mode = QPainter::CompositionMode_Source;
    switch (rop) {
    case PATINVERT:
        mode = QPainter::RasterOp_SourceXorDestination;
        break;
    case DSTINVERT:
        mode = QPainter::RasterOp_NotDestination;
        break;
    case BLACKNESS:
        colour = QColor(0, 0, 0);
        break;
    case WHITENESS:
        colour = QColor(255, 255, 255);
        break;
    default:
        // Operations that paint with the brush itself draw nothing when it is null. Returning here
        // happens before the composition mode is touched.
        if (m_state.brush.IsNull())
            return;
        break;
    }
    m_painter->setCompositionMode(mode);
    m_painter->fillRect(r, colour);
    m_painter->setCompositionMode(QPainter::CompositionMode_SourceOver);
}

// The pointer is kept without ownership, and the device must outlive the canvas because the
// painter on it is ended in the destructor. A null device starts no painter.
DeviceCanvas::DeviceCanvas(QPaintDevice* device) : m_device(device)
{
    if (device)
        Begin(device);
}

DeviceCanvas::~DeviceCanvas()
{
    End();
}

// Answers from the device, so it works even if the painter failed to begin. Resolutions are in
// pixels and sizes in millimetres; a null device or any other index gives 0.
int DeviceCanvas::GetDeviceCaps(int index) const
{
    if (!m_device)
        return 0;
    switch (index) {
    case LOGPIXELSX:
        return m_device->logicalDpiX();
    case LOGPIXELSY:
        return m_device->logicalDpiY();
    case HORZRES:
        return m_device->width();
    case VERTRES:
        return m_device->height();
    case HORZSIZE:
        return m_device->widthMM();
    case VERTSIZE:
        return m_device->heightMM();
    default:
        return 0;
    }
}

} // namespace plat
