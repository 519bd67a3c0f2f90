#pragma once
// A profile line between two image points: while it is being drawn its end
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
    // Parts that a hit test answers.
    enum { hitNone = -1, hitStart = 0, hitEnd = 1, hitLine = 2 };

    CProfile(int startX, int startY, int endX, int endY);

    bool IsBeingDrawn() const { return m_beingDrawn; }
    void SetBeingDrawn(bool drawing) { m_beingDrawn = drawing; }
    plat::DibPoint GetStartPoint() const { return m_start; }
    plat::DibPoint GetEndPoint() const { return m_end; }
    // A moved end leaves the points of the old line behind: they are computed again.
    void SetEndPoint(int x, int y);

    // Every pixel of the line from start to end, each once, in order.
    void ComputePoints();
    const std::vector<plat::DibPoint>& GetPoints() const { return m_points; }

    // Image point to client point of the window that shows the profile.
    using ToClient = std::function<plat::DibPoint(int x, int y)>;
    // The line and a square handle at each end, in exclusive-or so that a second
    // draw erases the first.
    void Draw(plat::Canvas* dc, const ToClient& toClient) const;
    void Erase(plat::Canvas* dc, const ToClient& toClient) const { Draw(dc, toClient); }
    // The part under a client point: a handle within its square, the line
    // within a few pixels of it, or hitNone.
    int HitTest(int clientX, int clientY, const ToClient& toClient) const;

private:
    plat::DibPoint m_start, m_end;
    bool m_beingDrawn = false;
    std::vector<plat::DibPoint> m_points;
};

// The profiler's read-outs from the profile's start to a point: the bearing
// "%03.0f°" and the distance in statute miles, kilometres and nautical miles,
// one a line; false (texts untouched) when the two points give no bearing.
bool FormatProfileDistanceAndBearing(double startLatitude, double startLongitude, double latitude,
                                     double longitude, std::string* bearing, std::string* distance);
