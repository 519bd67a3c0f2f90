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

// The profiler's read-outs for a bearing (degrees) and a distance (km): the
// bearing "%03.0f°" and the distance in statute miles, kilometres and
// nautical miles, one a line.
void FormatBearingAndDistance(double azimuth, double km, std::string* bearing, std::string* distance);

// The same read-outs from the profile's start to a point; false (texts
// untouched) when the two points give no bearing.
bool FormatProfileDistanceAndBearing(double startLatitude, double startLongitude, double latitude,
                                     double longitude, std::string* bearing, std::string* distance);

// The y axis of the profiler's graph for what it shows.
struct TProfileAxisInput {
    bool calibrated = false; // calibrated values, else raw counts
    bool autoScale = false;
    // Per plane shown: its unit kind (1 albedo, 2 temperature, 3 classification,
    // 4 reflectance, 5 product) and the extremes of its values (when it has any).
    struct Plane {
        int unitKind = 0;
        bool hasValues = false;
        double minimum = 0, maximum = 0;
    };
    std::vector<Plane> planes;
    int temperatureUnits = 0; // 0 Celsius, 1 Fahrenheit, 2 kelvin
    int dataFormat = 0;
    int rawBits = 0; // the largest raw bit depth of the planes' calibrations
    bool productShown = false;
    bool productHasValues = false;
    double productMinimum = 0, productMaximum = 0;
    // The formula palette's first and last values, when it has values.
    bool paletteHasValues = false;
    double paletteFirst = 0, paletteLast = 0;
};
struct TProfileAxis {
    double minimum = 0, maximum = 0;
    double majorTick = 0, minorTick = 0; // 0: left as they were
    std::string valueFormat;
};
TProfileAxis ComputeProfileAxis(const TProfileAxisInput& in);
// The x axis' major step for n points (its minor step is a tenth of it).
double ProfileXTick(int n);
