/*
 * Supplies the icon for a toolbar command, from the desktop's icon theme where that has one and
 * otherwise painted here. ToolBarIcon asks ThemeName first, then calls DrawToolBarPicture once or
 * twice for different sizes; that sets up a transparent image with a scaled painter and leaves the
 * shapes to Draw. Draw picks the picture by command id and builds it from the small helpers above
 * it. Shapes painted later cover earlier ones, and pen and brush stay set on the painter from one
 * shape to the next, so the order of calls within a picture matters.
 */
#include "shell/ToolBarPictures.h"

#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPolygonF>
#include <QScreen>
#include <algorithm>
#include <cmath>

namespace {

// The size of the drawing grid in units, not always in pixels: at scale 2 the image is 40 by 38
// while the coordinates in Draw stay the same.
constexpr int kWidth = 20;
constexpr int kHeight = 19;

const QColor kInk(48, 48, 48);
const QColor kPaper(250, 250, 245);
const QColor kBlue(40, 100, 200);
const QColor kRed(200, 40, 40);
const QColor kGreen(40, 150, 60);
const QColor kYellow(240, 200, 40);

// Freedesktop icon names of the commands whose meaning a theme shows well.
const char* ThemeName(int id)
{
    switch (id) {
    case 57601:
        return "document-open";
    case 57603:
        return "document-save";
    case 57607:
        return "document-print";
    case 57634:
        return "edit-copy";
    case 32796:
        return "document-revert";
    case 32780:
        return "zoom-in";
    case 32825:
        return "view-refresh";
    case 57664:
        return "help-about";
    // Null sends ToolBarIcon straight to the drawn picture.
    default:
        return nullptr;
    }
}

QPen Pen(const QColor& c, double width = 1.0)
{
    // A fresh pen is built each time, so setting it also replaces any width or dash pattern left
    // by an earlier shape.
    QPen p(c, width);
    p.setCapStyle(Qt::RoundCap);
    p.setJoinStyle(Qt::RoundJoin);
    return p;
}

void Page(QPainter& p, double x, double y, double w, double h)
{
    // The size of the folded corner. Page(p, 1.5, 1.5, 11, 15) has its top edge end at x 8.5 and
    // its right edge begin at y 5.5, with the slanted cut between them.
    const double fold = 4;
    QPolygonF outline;
    outline << QPointF(x, y) << QPointF(x + w - fold, y) << QPointF(x + w, y + fold) << QPointF(x + w, y + h)
            << QPointF(x, y + h);
    // Many outlines sit on half units because a line one unit wide at 1.5 covers exactly 1 to 2,
    // one full pixel at scale 1, and so stays sharp under antialiasing.
    p.setPen(Pen(kInk));
    p.setBrush(kPaper);
    p.drawPolygon(outline);
    // The flap is an open line, which leaves the fill of the page alone.
    p.drawPolyline(QPolygonF() << QPointF(x + w - fold, y) << QPointF(x + w - fold, y + fold)
                               << QPointF(x + w, y + fold));
}

void Arrow(QPainter& p, QPointF from, QPointF to, const QColor& c, double head = 3.5, double width = 1.6)
{
    p.setPen(Pen(c, width));
    p.drawLine(from, to);
    // The back corners of the head lie head units from the tip, 0.5 radian to either side of the
    // shaft. From (0.5, 5) to (8.5, 5) with head 3.5 the angle is 0 and the corners come out near
    // (5.4, 6.7) and (5.4, 3.3).
    const double a = std::atan2(to.y() - from.y(), to.x() - from.x());
    const QPointF l(to.x() - head * std::cos(a - 0.5), to.y() - head * std::sin(a - 0.5));
    const QPointF r(to.x() - head * std::cos(a + 0.5), to.y() - head * std::sin(a + 0.5));
    // Pen and brush are left in the arrow's colour, so a shape drawn after an arrow has to set its
    // own.
    p.setBrush(c);
    p.setPen(Pen(c, 1.0));
    p.drawPolygon(QPolygonF() << to << l << r);
}

void CircularArrow(QPainter& p, QPointF centre, double radius, double startDeg, double spanDeg,
                   const QColor& c)
{
    const QRectF box(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    p.setPen(Pen(c, 1.8));
    p.setBrush(Qt::NoBrush);
    // Qt takes arc angles in sixteenths of a degree, counted from three o'clock, with positive
    // spans counter-clockwise; 220 degrees are passed as 3520.
    p.drawArc(box, static_cast<int>(startDeg * 16), static_cast<int>(spanDeg * 16));
    const double end = (startDeg + spanDeg) * M_PI / 180;
    // The sine is subtracted because y grows downwards while the angles run counter-clockwise.
    // This is where the arc ends: centre (7, 8), radius 5 and an end at 220 degrees give about
    // (3.2, 11.2).
    const QPointF tip(centre.x() + radius * std::cos(end), centre.y() - radius * std::sin(end));
    // The head points along the arc's direction of travel.
    const double dir = spanDeg > 0 ? end + M_PI / 2 : end - M_PI / 2;
    // d is the unit vector of travel and n is at right angles to it. The base of the head lies
    // across the arc's end, 6 units wide, and its point is 3.5 units further on, so the head needs
    // room beyond the span.
    const QPointF d(std::cos(dir), -std::sin(dir));
    const QPointF n(-d.y(), d.x());
    p.setPen(Pen(c, 1.0));
    p.setBrush(c);
    p.drawPolygon(QPolygonF() << tip + d * 3.5 << tip + n * 3 << tip - n * 3);
}

void Globe(QPainter& p, QPointF c, double r, const QColor& sea)
{
    p.setPen(Pen(kInk));
    p.setBrush(sea);
    p.drawEllipse(c, r, r);
    p.setBrush(Qt::NoBrush);
    p.setPen(Pen(kPaper, 0.8));
    // The narrow ellipse and the two straight lines suggest meridians and the equator. The pale
    // pen stays set, so callers that go on to outline something must choose a pen again.
    p.drawEllipse(c, r * 0.45, r);
    p.drawLine(QPointF(c.x(), c.y() - r), QPointF(c.x(), c.y() + r));
    p.drawLine(QPointF(c.x() - r, c.y()), QPointF(c.x() + r, c.y()));
}

void Crosshair(QPainter& p, QPointF c, double r)
{
    p.setPen(Pen(kRed, 1.4));
    p.setBrush(Qt::NoBrush);
    // The strokes run from r to 0.3 r and so cross the ring at 0.6 r but stop short of the centre
    // dot. With r 8 they reach from 8 to 2.4 units and the ring lies at 4.8.
    p.drawEllipse(c, r * 0.6, r * 0.6);
    p.drawLine(QPointF(c.x() - r, c.y()), QPointF(c.x() - r * 0.3, c.y()));
    p.drawLine(QPointF(c.x() + r * 0.3, c.y()), QPointF(c.x() + r, c.y()));
    p.drawLine(QPointF(c.x(), c.y() - r), QPointF(c.x(), c.y() - r * 0.3));
    p.drawLine(QPointF(c.x(), c.y() + r * 0.3), QPointF(c.x(), c.y() + r));
    p.setBrush(kRed);
    p.drawEllipse(c, 1.0, 1.0);
}

void Monitor(QPainter& p)
{
    // The screen covers x 2.5 to 17.5 and y 2.5 to 13.5; the callers place their page or arrows by
    // these edges.
    p.setPen(Pen(kInk));
    p.setBrush(QColor(170, 200, 235));
    p.drawRect(QRectF(2.5, 2.5, 15, 11));
    p.drawLine(QPointF(10, 13.5), QPointF(10, 16));
    p.drawLine(QPointF(6.5, 16.5), QPointF(13.5, 16.5));
}

void Text(QPainter& p, const QRectF& box, const QString& text, const QColor& c, double size, bool bold = true)
{
    QFont f;
    // A pixel size is in the painter's units, so the letter grows with the picture's scale and
    // does not depend on the screen's resolution in points. The fraction is dropped, and the size
    // has to be above zero.
    f.setPixelSize(static_cast<int>(size));
    f.setBold(bold);
    p.setFont(f);
    p.setPen(c);
    p.drawText(box, Qt::AlignCenter, text);
}

bool Draw(QPainter& p, int id)
{
    // Nothing is restored between the cases: each picture sets what it needs, and
    // DrawToolBarPicture gives every picture a new painter. A new case must return true, or its
    // picture is thrown away.
    switch (id) {
    case 57601: { // open: a folder with its flap open
        p.setPen(Pen(kInk));
        p.setBrush(QColor(220, 170, 60));
        p.drawPolygon(QPolygonF() << QPointF(1.5, 4.5) << QPointF(7, 4.5) << QPointF(8.5, 6)
                                  << QPointF(16.5, 6) << QPointF(16.5, 15.5) << QPointF(1.5, 15.5));
        // The flap is painted over the back of the folder and shares its bottom edge from 1.5 to
        // 16.5; its upper corners are shifted right, which makes it lean open.
        p.setBrush(kYellow);
        p.drawPolygon(QPolygonF() << QPointF(4.5, 8.5) << QPointF(19, 8.5) << QPointF(16.5, 15.5)
                                  << QPointF(1.5, 15.5));
        return true;
    }
    case 32963: { // create from raw: a page with a satellite
        Page(p, 1.5, 1.5, 11, 15);
        p.setPen(Pen(kInk));
        p.setBrush(kBlue);
        // The body covers the page's lower right part, and the two panels stand half a unit clear
        // of it, at 9 and 15.
        p.drawRect(QRectF(9.5, 9.5, 5, 5));
        p.setBrush(QColor(120, 160, 220));
        p.drawRect(QRectF(15, 10.5, 4, 3));
        p.drawRect(QRectF(5, 10.5, 4, 3));
        return true;
    }
    case 33277: { // RGB product: three colour discs overlapping
        p.setPen(Qt::NoPen);
        // The colours are added like light: red and green overlap as (230, 200, 0), a yellow, and
        // all three as (230, 200, 240), almost white. With normal painting the last disc would
        // hide the others.
        p.setCompositionMode(QPainter::CompositionMode_Plus);
        p.setBrush(QColor(230, 0, 0));
        p.drawEllipse(QPointF(7.5, 7), 5.5, 5.5);
        p.setBrush(QColor(0, 200, 0));
        p.drawEllipse(QPointF(12.5, 7), 5.5, 5.5);
        p.setBrush(QColor(0, 0, 240));
        p.drawEllipse(QPointF(10, 12), 5.5, 5.5);
        return true;
    }
    case 33052: // import GeoTIFF: an arrow into a page with a globe
        Page(p, 6.5, 1.5, 12, 16);
        Globe(p, QPointF(12.5, 11), 4, kBlue);
        // The arrow comes last because its head, ending at x 8.5, has to lie over the page's edge
        // at 6.5.
        Arrow(p, QPointF(0.5, 5), QPointF(8.5, 5), kGreen);
        return true;
    case 57603: // save: a floppy disk
        p.setPen(Pen(kInk));
        p.setBrush(kBlue);
        p.drawPolygon(QPolygonF() << QPointF(2.5, 1.5) << QPointF(15.5, 1.5) << QPointF(17.5, 3.5)
                                  << QPointF(17.5, 17.5) << QPointF(2.5, 17.5));
        p.setBrush(kPaper);
        p.drawRect(QRectF(5.5, 1.5, 9, 6));
        p.drawRect(QRectF(5.5, 11.5, 9, 6));
        p.setBrush(kInk);
        p.drawRect(QRectF(11, 2.5, 2, 4));
        return true;
    case 57607: // print: a printer with a sheet
        p.setPen(Pen(kInk));
        p.setBrush(kPaper);
        p.drawRect(QRectF(5.5, 1.5, 9, 6));
        p.setBrush(QColor(160, 160, 160));
        // The body hides the lower edge of the first sheet, and the second sheet is painted over
        // the body, so paper seems to go in at the top and come out below.
        p.drawRect(QRectF(1.5, 7.5, 17, 7));
        p.setBrush(kPaper);
        p.drawRect(QRectF(5.5, 12.5, 9, 5.5));
        p.setBrush(kGreen);
        p.drawEllipse(QPointF(16, 9.5), 0.8, 0.8);
        return true;
    case 57634: // copy: two pages
        Page(p, 1.5, 1.5, 10, 12);
        // The second page is shifted by 6 and 4 units and hides the part of the first that lies
        // behind it.
        Page(p, 7.5, 5.5, 10, 12);
        return true;
    case 32796: // restore from original data: a page and an arrow turning back
        Page(p, 7.5, 3.5, 10, 14);
        // The arc starts at three o'clock, passes over the top and ends at the lower left, partly
        // over the page.
        CircularArrow(p, QPointF(7, 8), 5, 0, 220, kBlue);
        return true;
    case 33062: // centre on station
        Crosshair(p, QPointF(10, 9.5), 8);
        return true;
    case 33063: // centre on station automatically: the sight and a refresh arrow
        Crosshair(p, QPointF(8, 11), 6.5);
        // The negative span runs clockwise: from 90 degrees by 270 to nine o'clock, where the head
        // points up. The sight is smaller than in the picture without the arrow, to leave this
        // corner free.
        CircularArrow(p, QPointF(15, 5), 3.5, 90, -270, kGreen);
        return true;
    case 32781: // pan and scroll: arrows in four directions
        Arrow(p, QPointF(10, 9.5), QPointF(10, 1.5), kInk);
        Arrow(p, QPointF(10, 9.5), QPointF(10, 17.5), kInk);
        Arrow(p, QPointF(10, 9.5), QPointF(2, 9.5), kInk);
        Arrow(p, QPointF(10, 9.5), QPointF(18, 9.5), kInk);
        return true;
    case 32780: // magnification: a magnifying glass
        p.setPen(Pen(kInk, 2.4));
        // The handle starts about 6.4 units from the lens centre, just outside the rim at 5.5, and
        // its thick round end closes the gap.
        p.drawLine(QPointF(12.5, 12), QPointF(18, 17.5));
        p.setPen(Pen(kInk, 1.4));
        p.setBrush(QColor(200, 225, 250));
        p.drawEllipse(QPointF(8, 7.5), 5.5, 5.5);
        p.setPen(Pen(kInk, 1.2));
        p.drawLine(QPointF(5.5, 7.5), QPointF(10.5, 7.5));
        p.drawLine(QPointF(8, 5), QPointF(8, 10));
        return true;
    case 33040: // cursor read-outs: the mouse pointer over a read-out
        p.setPen(Pen(kInk));
        p.setBrush(kPaper);
        p.drawPolygon(QPolygonF() << QPointF(3, 1.5) << QPointF(3, 15) << QPointF(6.5, 11.5) << QPointF(9, 17)
                                  << QPointF(11, 16) << QPointF(8.5, 10.5) << QPointF(13, 10.5));
        p.setBrush(kYellow);
        p.drawRect(QRectF(12.5, 2.5, 6.5, 5));
        return true;
    case 32802: // nudge overlay: a coast line with a move arrow
        p.setPen(Pen(kGreen, 1.6));
        p.setBrush(Qt::NoBrush);
        p.drawPolyline(QPolygonF() << QPointF(1, 13) << QPointF(4, 10) << QPointF(7, 12) << QPointF(10, 7)
                                   << QPointF(13, 9));
        Arrow(p, QPointF(11, 15), QPointF(18.5, 15), kRed, 3.5, 1.4);
        Arrow(p, QPointF(16, 12), QPointF(16, 3), kRed, 3.5, 1.4);
        return true;
    case 32805: { // distance, bearing and profile: a measured line with its ends
        p.setPen(Pen(kInk, 1.0));
        p.drawLine(QPointF(3, 16), QPointF(3, 3));
        p.setPen(Pen(kRed, 1.6));
        p.drawLine(QPointF(3, 16), QPointF(16, 4));
        p.setPen(Pen(kInk, 1.0));
        p.setBrush(kYellow);
        p.drawEllipse(QPointF(3, 16), 2, 2);
        p.drawEllipse(QPointF(16, 4), 2, 2);
        p.setBrush(Qt::NoBrush);
        // The box is centred on the line's lower end (3, 16) with radius 7. The arc goes from 47
        // to 90 degrees, that is from just above the measured line up to the vertical, and so
        // marks the bearing.
        p.drawArc(QRectF(-4, 9, 14, 14), 47 * 16, 43 * 16);
        return true;
    }
    case 32795: { // palette key: a colour bar with ticks
        // The gradient runs upwards, from y 17 to y 2, so position 0 (dark blue) is at the bottom
        // and 1 (red) at the top; 0.35 falls at 17 - 5.25 = 11.75. Beyond its ends the bar keeps
        // the end colours.
        QLinearGradient g(0, 17, 0, 2);
        g.setColorAt(0, QColor(0, 0, 160));
        g.setColorAt(0.35, QColor(0, 200, 200));
        g.setColorAt(0.65, QColor(240, 220, 0));
        g.setColorAt(1, QColor(220, 0, 0));
        p.setPen(Pen(kInk));
        p.setBrush(g);
        p.drawRect(QRectF(4.5, 1.5, 6, 16));
        for (double y : {3.0, 9.5, 16.0})
            p.drawLine(QPointF(11.5, y), QPointF(15, y));
        return true;
    }
    case 32835: // station position: an antenna mast with its signal
        p.setPen(Pen(kInk, 1.4));
        p.drawLine(QPointF(10, 8), QPointF(6, 18));
        p.drawLine(QPointF(10, 8), QPointF(14, 18));
        p.drawLine(QPointF(7.5, 14), QPointF(12.5, 14));
        p.setBrush(kRed);
        p.setPen(Pen(kRed, 1.0));
        p.drawEllipse(QPointF(10, 7), 1.6, 1.6);
        p.setBrush(Qt::NoBrush);
        p.setPen(Pen(kRed, 1.2));
        // Both arcs are centred on the dot at (10, 7), with radii 5 and 8, and lie evenly about
        // the vertical: 30 to 150 degrees and 40 to 140.
        p.drawArc(QRectF(5, 2, 10, 10), 30 * 16, 120 * 16);
        p.drawArc(QRectF(2, -1, 16, 16), 40 * 16, 100 * 16);
        return true;
    case 33036: // point features: three marked points
        p.setPen(Pen(kInk));
        p.setBrush(kRed);
        for (QPointF c : {QPointF(5, 5), QPointF(14, 7), QPointF(8, 14)})
            p.drawEllipse(c, 2.5, 2.5);
        return true;
    case 33033: // track features: a dotted track with its points
        // The pen is built directly because the Pen helper makes solid lines only.
        p.setPen(QPen(kBlue, 1.4, Qt::DashLine));
        p.setBrush(Qt::NoBrush);
        {
            // The block gives the path a scope of its own, since later case labels may not jump
            // past its initialisation. The curve starts and ends at the two points marked below.
            QPainterPath track(QPointF(2, 16));
            track.cubicTo(QPointF(6, 2), QPointF(12, 18), QPointF(18, 3));
            p.drawPath(track);
        }
        p.setPen(Pen(kInk));
        p.setBrush(kRed);
        p.drawEllipse(QPointF(2, 16), 1.8, 1.8);
        p.drawEllipse(QPointF(18, 3), 1.8, 1.8);
        return true;
    case 33042: // range rings: rings round a station
        p.setBrush(Qt::NoBrush);
        p.setPen(Pen(kBlue, 1.2));
        // The rings are evenly spaced by 2.8 units. The largest, with half its pen width, reaches
        // 9.2 units from the centre and so just fits the height of 19.
        for (double r : {3.0, 5.8, 8.6})
            p.drawEllipse(QPointF(10, 9.5), r, r);
        p.setBrush(kRed);
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPointF(10, 9.5), 1.3, 1.3);
        return true;
    case 33287: // lightning: a bolt
        p.setPen(Pen(kInk));
        p.setBrush(kYellow);
        p.drawPolygon(QPolygonF() << QPointF(12, 0.5) << QPointF(4, 10.5) << QPointF(9.5, 10.5)
                                  << QPointF(7, 18.5) << QPointF(16, 7.5) << QPointF(10.5, 7.5)
                                  << QPointF(14, 0.5));
        return true;
    case 32778: // overlays: coast line and graticule over the sea
        p.setPen(Pen(kInk));
        p.setBrush(QColor(150, 190, 235));
        p.drawRect(QRectF(1.5, 1.5, 17, 16));
        p.setBrush(QColor(120, 190, 100));
        p.setPen(Pen(kGreen, 1.0));
        p.drawPolygon(QPolygonF() << QPointF(1.5, 6) << QPointF(6, 4) << QPointF(9, 8) << QPointF(7, 12)
                                  << QPointF(11, 17.5) << QPointF(1.5, 17.5));
        // The graticule is painted after the land so that it shows over both land and sea.
        p.setPen(Pen(QColor(255, 255, 255), 0.8));
        p.drawLine(QPointF(10, 1.5), QPointF(10, 17.5));
        p.drawLine(QPointF(1.5, 9.5), QPointF(18.5, 9.5));
        return true;
    case 32882: // latitude/longitude legends: a graticule with a degree sign
        p.setPen(Pen(kBlue, 1.0));
        for (double x : {4.5, 11.5})
            p.drawLine(QPointF(x, 1), QPointF(x, 18));
        for (double y : {5.5, 12.5})
            p.drawLine(QPointF(1, y), QPointF(19, y));
        p.setBrush(Qt::NoBrush);
        p.setPen(Pen(kRed, 1.4));
        p.drawEllipse(QPointF(16, 3.5), 2.2, 2.2);
        return true;
    case 33047:   // synchronise animations: two film strips and a link
    case 33049: { // synchronise frame times: a clock on the strips
        p.setPen(Pen(kInk));
        p.setBrush(QColor(90, 90, 90));
        p.drawRect(QRectF(1.5, 1.5, 7, 16));
        p.drawRect(QRectF(11.5, 1.5, 7, 16));
        p.setBrush(kPaper);
        for (double y : {3.5, 8.5, 13.5}) {
            p.drawRect(QRectF(3, y, 4, 3));
            p.drawRect(QRectF(13, y, 4, 3));
        }
        // The strips are common to both commands and only what lies on them differs. Two arrows in
        // opposite directions overlap to form one with a head at each end.
        if (id == 33047) {
            Arrow(p, QPointF(6, 9.5), QPointF(14.5, 9.5), kRed, 3, 1.6);
            Arrow(p, QPointF(14, 9.5), QPointF(5.5, 9.5), kRed, 3, 1.6);
        } else {
            p.setPen(Pen(kInk));
            p.setBrush(kYellow);
            p.drawEllipse(QPointF(10, 9.5), 5.5, 5.5);
            p.drawLine(QPointF(10, 9.5), QPointF(10, 5.5));
            p.drawLine(QPointF(10, 9.5), QPointF(13, 11));
        }
        return true;
    }
    case 32843: // enhance: the contrast disc
        p.setPen(Pen(kInk));
        p.setBrush(kPaper);
        p.drawEllipse(QPointF(10, 9.5), 7.5, 7.5);
        p.setBrush(kInk);
        // A half circle counter-clockwise from twelve o'clock is the left half. The box matches
        // the disc drawn before it: centre (10, 9.5), radius 7.5.
        p.drawPie(QRectF(2.5, 2, 15, 15), 90 * 16, 180 * 16);
        return true;
    case 32794: { // palette product: a painter's palette
        QPainterPath palette;
        palette.addEllipse(QPointF(10, 9.5), 8.5, 7.5);
        QPainterPath hole;
        hole.addEllipse(QPointF(13.5, 13), 2, 2);
        p.setPen(Pen(kInk));
        p.setBrush(QColor(210, 170, 110));
        // Subtracting the second path makes a real hole, through which the button's background
        // shows.
        p.drawPath(palette.subtracted(hole));
        const QColor dabs[] = {kRed, kYellow, kGreen, kBlue};
        const QPointF at[] = {QPointF(5, 8), QPointF(8, 4.5), QPointF(12.5, 4.5), QPointF(15.5, 8)};
        p.setPen(Qt::NoPen);
        // Colours and places are paired by index, so both arrays and the loop's limit have to
        // change together.
        for (int i = 0; i < 4; ++i) {
            p.setBrush(dabs[i]);
            p.drawEllipse(at[i], 1.8, 1.8);
        }
        return true;
    }
    case 32803: // reproject: a globe turning into a flat map
        Globe(p, QPointF(6, 7), 5, kBlue);
        // Globe has left a thin pale pen behind, so the map needs the ink pen set again.
        p.setPen(Pen(kInk));
        p.setBrush(QColor(150, 190, 235));
        p.drawRect(QRectF(10.5, 10.5, 8, 7));
        Arrow(p, QPointF(10, 4), QPointF(15, 9), kRed, 3, 1.3);
        return true;
    case 32894: // Blue Marble mask: the earth with its land
        p.setPen(Pen(kInk));
        p.setBrush(QColor(30, 80, 180));
        p.drawEllipse(QPointF(10, 9.5), 8, 8);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(70, 160, 70));
        p.drawPolygon(QPolygonF() << QPointF(5, 5) << QPointF(9, 3.5) << QPointF(10, 8) << QPointF(7, 12)
                                  << QPointF(4, 10));
        p.drawPolygon(QPolygonF() << QPointF(12, 10) << QPointF(16, 9) << QPointF(15, 15) << QPointF(12, 16));
        return true;
    case 32860: // DEM mask: mountains
        p.setPen(Pen(kInk));
        p.setBrush(QColor(140, 110, 80));
        p.drawPolygon(QPolygonF() << QPointF(0.5, 17) << QPointF(7, 5) << QPointF(13.5, 17));
        p.setBrush(QColor(110, 140, 90));
        // The second mountain is painted over the foot of the first and so stands in front of it.
        p.drawPolygon(QPolygonF() << QPointF(7, 17) << QPointF(13, 8) << QPointF(19.5, 17));
        p.setBrush(kPaper);
        // The cap follows the slopes of the first mountain: 3.2 units below the peak, a slope of
        // 6.5 across in 12 down has moved 1.7 sideways, hence 5.3 and 8.7.
        p.drawPolygon(QPolygonF() << QPointF(7, 5) << QPointF(5.3, 8.2) << QPointF(8.7, 8.2));
        return true;
    case 33029: // series: a stack of images
        // Counting down paints from the back to the front: i = 2 at (7.5, 1.5) first, and i = 0,
        // the coloured one, last at (1.5, 7.5).
        for (int i = 2; i >= 0; --i) {
            p.setPen(Pen(kInk));
            p.setBrush(i == 0 ? QColor(150, 190, 235) : QColor(200, 200, 200));
            p.drawRect(QRectF(1.5 + 3 * i, 7.5 - 3 * i, 11, 10));
        }
        p.setPen(Pen(kGreen, 1.2));
        p.drawPolyline(QPolygonF() << QPointF(2.5, 14) << QPointF(6, 11) << QPointF(9, 13)
                                   << QPointF(11.5, 10));
        return true;
    case 33028: { // features: a map pin
        QPainterPath pin(QPointF(10, 18));
        pin.cubicTo(QPointF(6, 12), QPointF(4, 10), QPointF(4, 7));
        // The negative sweep goes clockwise over the top, from (4, 7) to (16, 7). The first curve
        // ends exactly where the arc begins, so no extra line is added between them.
        pin.arcTo(QRectF(4, 1, 12, 12), 180, -180);
        pin.cubicTo(QPointF(16, 10), QPointF(14, 12), QPointF(10, 18));
        p.setPen(Pen(kInk));
        p.setBrush(kRed);
        p.drawPath(pin);
        p.setBrush(kPaper);
        p.drawEllipse(QPointF(10, 7), 2.2, 2.2);
        return true;
    }
    case 32825: // automatic update: two arrows turning round
        // The two arcs cover 100 to 250 and 280 to 430 degrees, which leaves a gap of 30 degrees
        // after each for its head.
        CircularArrow(p, QPointF(10, 9.5), 6.5, 100, 150, kGreen);
        CircularArrow(p, QPointF(10, 9.5), 6.5, 280, 150, kGreen);
        return true;
    case 33057: // snap to edges: a magnet
        // Flat caps are needed at this width: red and grey meet in a straight edge at y 6, where
        // round ends would run into each other. The arc is the lower half circle and joins the
        // legs at (4, 11) and (16, 11).
        p.setPen(QPen(kRed, 4.5, Qt::SolidLine, Qt::FlatCap));
        p.setBrush(Qt::NoBrush);
        p.drawArc(QRectF(4, 5, 12, 12), 180 * 16, 180 * 16);
        p.drawLine(QPointF(4, 11), QPointF(4, 6));
        p.drawLine(QPointF(16, 11), QPointF(16, 6));
        p.setPen(QPen(QColor(190, 190, 190), 4.5, Qt::SolidLine, Qt::FlatCap));
        p.drawLine(QPointF(4, 6), QPointF(4, 2));
        p.drawLine(QPointF(16, 6), QPointF(16, 2));
        return true;
    case 33061: // fill displays with the application: a screen and outward arrows
        Monitor(p);
        // The four arrows start at the middle of the screen, (10, 8), and use a shorter head to
        // stay inside it.
        Arrow(p, QPointF(10, 8), QPointF(4.5, 4.5), kInk, 2.8, 1.2);
        Arrow(p, QPointF(10, 8), QPointF(15.5, 4.5), kInk, 2.8, 1.2);
        Arrow(p, QPointF(10, 8), QPointF(4.5, 11.5), kInk, 2.8, 1.2);
        Arrow(p, QPointF(10, 8), QPointF(15.5, 11.5), kInk, 2.8, 1.2);
        return true;
    case 33059: // fill displays with the document: a screen with a page filling it
        Monitor(p);
        p.setPen(Pen(kInk));
        p.setBrush(kPaper);
        // The page leaves a margin of 1.5 units inside the screen's edges, so the screen can still
        // be seen round it.
        p.drawRect(QRectF(4, 4, 12, 8));
        p.setPen(Pen(kBlue, 1.0));
        for (double y : {6.0, 8.0, 10.0})
            p.drawLine(QPointF(5.5, y), QPointF(14.5, y));
        return true;
    case 57664: // about: the information sign
        p.setPen(Pen(kInk));
        p.setBrush(kBlue);
        p.drawEllipse(QPointF(10, 9.5), 8, 8);
        Text(p, QRectF(2, 1.5, 16, 16), "i", kPaper, 13);
        return true;
    case 57669: // context help: a pointer with a question mark
        p.setPen(Pen(kInk));
        p.setBrush(kPaper);
        p.drawPolygon(QPolygonF() << QPointF(2, 1.5) << QPointF(2, 14) << QPointF(5, 11) << QPointF(7.5, 16.5)
                                  << QPointF(9.5, 15.5) << QPointF(7, 10) << QPointF(11, 10));
        Text(p, QRectF(9, 0, 11, 19), "?", kBlue, 16);
        return true;
    default:
        // Nothing has been painted for such an id; the caller turns this into a null image.
        return false;
    }
}

} // namespace

QImage DrawToolBarPicture(int id, int scale)
{
    QImage image(kWidth * scale, kHeight * scale, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it has to be cleared; transparent lets the button's
    // background show round the shapes.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    // Pen widths are scaled along with the coordinates: at scale 2 a line one unit wide takes two
    // pixels.
    p.scale(scale, scale);
    const bool drawn = Draw(p, id);
    // The painter has to be finished before the image is handed out, as it would otherwise still
    // be active while the result is made.
    p.end();
    // A null image tells the caller that there is no picture, which a blank transparent one would
    // not.
    return drawn ? image : QImage();
}

QIcon ToolBarIcon(int id)
{
    if (const char* name = ThemeName(id)) {
        const QIcon themed = QIcon::fromTheme(QString::fromLatin1(name));
        // A theme may lack the name, in which case the icon is null and the picture is drawn after
        // all.
        if (!themed.isNull())
            return themed;
    }
    // The double-size picture only where a screen shows it: drawing it too
    // for every button nearly doubled what the pictures cost each start.
    double ratio = 1.0;
    // The highest ratio of all the screens counts, since a window can be moved from one to
    // another. With no screen listed it stays 1.
    for (const QScreen* screen : QGuiApplication::screens())
        ratio = std::max(ratio, screen->devicePixelRatio());
    QIcon icon;
    // A ratio of 1.25 already gives two pictures, 20 by 19 and 40 by 38, and a higher one gives no
    // more than these.
    for (int scale = 1; scale <= (ratio > 1.0 ? 2 : 1); ++scale) {
        const QImage picture = DrawToolBarPicture(id, scale);
        // For an id without a picture nothing is added, and the icon returned is null.
        if (!picture.isNull())
            icon.addPixmap(QPixmap::fromImage(picture));
    }
    return icon;
}
