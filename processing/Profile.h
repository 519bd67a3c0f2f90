#pragma once
// A profile line between two image points: while it is being dragged its end
// follows the mouse; once finished it holds every pixel along the line.
#include "platform/base/Dib.h"

#include <functional>
#include <string>
#include <vector>

namespace plat {
class Canvas;
}

class CProfile {
public:
    CProfile();
    CProfile(int startX, int startY, int endX, int endY);
    virtual ~CProfile();

    void SetStart(int x, int y);
    void SetEnd(int x, int y);
    plat::DibPoint GetStart() const { return m_start; }
    plat::DibPoint GetEnd() const { return m_end; }
    void SetDrawing(bool drawing) { m_drawing = drawing; }
    bool IsDrawing() const { return m_drawing; }

    // Every pixel of the line from start to end, each once, in order. Points
    // are not kept in step with the ends: call this after moving one.
    void ComputePoints();
    const std::vector<plat::DibPoint>& GetPoints() const { return m_points; }
    int GetPointCount() const { return int(m_points.size()); }
    // (0, 0) for an index outside the list.
    plat::DibPoint GetPoint(int index) const;

    // How the window that shows the profile places image pixels: the client
    // point of a pixel's centre, and the pixel under a client point.
    struct Placement {
        std::function<plat::DibPoint(int x, int y)> toClient;
        std::function<plat::DibPoint(int x, int y)> toImage;
    };
    // The line (black under white once finished, exclusive-or while dragged so
    // that drawing it twice erases it), the start handle, and the end handle
    // unless dragging.
    void Draw(plat::Canvas* dc, const Placement& where) const;
    // Only while dragging: the line and start handle, to erase the old line.
    void DrawDragged(plat::Canvas* dc, const Placement& where) const;
    // Index of the profile point under a client position (the point handed
    // out through point), or -1 when the position lies more than 50 client
    // pixels off the line or beside its ends.
    int HitTest(int clientX, int clientY, const Placement& where, plat::DibPoint* point = nullptr) const;

private:
    void DrawLine(plat::Canvas* dc, const Placement& where) const;
    void DrawHandle(plat::Canvas* dc, plat::DibPoint client, plat::COLORREF colour) const;

    std::vector<plat::DibPoint> m_points;
    bool m_drawing = false;
    plat::DibPoint m_start{0, 0}, m_end{0, 0};
    double m_dx = 0, m_dy = 0;
};

// The profiler's read-outs from the profile's start to a point: the bearing
// "%03.0f°" and the distance in statute miles, kilometres and nautical miles,
// one a line; false (texts untouched) when the two points give no bearing.
bool FormatProfileDistanceAndBearing(double startLatitude, double startLongitude, double latitude,
                                     double longitude, std::string* bearing, std::string* distance);
