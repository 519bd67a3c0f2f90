#pragma once
// A straight line dragged across an image in the distance, bearing and
// profile mouse mode: its two end pixels and every image pixel it crosses,
// drawn with its handles on the image control.
#include "platform/base/Dib.h"

#include <string>
#include <vector>

class CImageControl;
namespace plat {
class Canvas;
}

class CProfile {
public:
    CProfile() { Recompute(); }
    CProfile(int startX, int startY, int endX, int endY);
    virtual ~CProfile() = default;

    void SetStart(int x, int y);
    void SetEnd(int x, int y);
    plat::DibPoint GetStart() const { return {m_startX, m_startY}; }
    plat::DibPoint GetEnd() const { return {m_endX, m_endY}; }
    void SetDrawing(bool drawing) { m_drawing = drawing; }
    bool IsDrawing() const { return m_drawing; }

    // The pixels of a digital line along the longer axis, start first.
    void ComputePoints();
    const std::vector<plat::DibPoint>& GetPoints() const { return m_points; }
    // (0, 0) for an index outside the list.
    plat::DibPoint GetPoint(int index) const;

    void Draw(plat::Canvas* dc, const CImageControl* control) const;
    // The dragged line and its start handle, drawn twice to erase them.
    void DrawDragged(plat::Canvas* dc, const CImageControl* control) const;
    // The index of the profile point nearest the foot of a client position on
    // the line, -1 when the position is more than 50 client pixels off it.
    int HitTest(int clientX, int clientY, const CImageControl* control, plat::DibPoint* point) const;

private:
    void Recompute();
    plat::DibPoint ClientOf(const CImageControl* control, int x, int y) const;
    void DrawLine(plat::Canvas* dc, const CImageControl* control, bool dragged) const;
    void DrawHandle(plat::Canvas* dc, plat::DibPoint centre, plat::COLORREF colour) const;

    std::vector<plat::DibPoint> m_points;
    bool m_drawing = false;
    int m_startX = 0, m_startY = 0, m_endX = 0, m_endY = 0;
    double m_dx = 0, m_dy = 0;
};

// The profiler's read-outs from the profile's start to a point: the bearing
// "%03.0f°" and the distance in statute miles, kilometres and nautical miles,
// one a line; false (texts untouched) when the two points give no bearing.
bool FormatProfileDistanceAndBearing(double startLatitude, double startLongitude, double latitude,
                                     double longitude, std::string* bearing, std::string* distance);
