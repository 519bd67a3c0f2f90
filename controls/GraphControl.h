/*
 * Declares the records behind a graph display and the control that owns them. The Add methods hand
 * out raw pointers to those records, and the setters, finders and Remove calls take the same
 * pointers back as handles. Many changing methods end in a redraw and an updateNow flag, so a
 * caller can make a run of changes and ask for drawing on the last one only. Value ranges and the
 * pixel layout meet in ValueToPixel and PixelToValue, and the mouse handlers take plain client
 * points.
 */
#pragma once
// x/y graphs with limit lines, axes, a title and draggable read-out sliders.
// Graphs, limit lines and axes are rendered into a layer of their own only when
// data or layout change; every drawing composes that layer with the title and
// the sliders, so dragging a slider never renders the graphs again.
#include "controls/CustomControl.h"

#include <list>
#include <memory>
#include <string>

struct CGraphPoint {
    double x = 0;
    double y = 0;
    bool valid = true;
};

struct CGraph {
    std::string name;
    int penKind = 0;
    int penWidth = 0;
    plat::COLORREF colour = 0;
    // 0 line; 1 line whose extents set the axis ranges; 2 bars one x unit wide
    // from 0 to y; 3 bars with y divided by the graph's y maximum.
    int style = 0;
    bool visible = true;
    // Style 3 depends on yMaximum: with a maximum of 12, a point of y = 3 becomes a bar 0.25 high,
    // so a stale maximum would scale the whole graph wrongly.
    double xMinimum = 0, yMinimum = 0, xMaximum = 0, yMaximum = 0;
    // The extents start at 0, which is also a possible data value. Without these flags, a graph
    // whose points all lie at y = 5 or above could not be told from one that really reaches down
    // to 0.
    bool hasMinimum = false, hasMaximum = false;
    int validCount = 0;
    // A std::list never moves its elements, so a pointer from AddPoint stays good while further
    // points are added. It dies with its point, its list or its graph.
    std::list<CGraphPoint> points{};
};

struct CLimitIndicator {
    int penKind = 0;
    int penWidth = 0;
    plat::COLORREF colour = 0;
    // Selects the axis that value belongs to: an x position for a vertical line, a y position for
    // a horizontal one.
    bool vertical = false;
    double value = 0;
    bool visible = true;
};

struct CReadoutSlider {
    std::string label;
    double x = 0;
    double step = 1.0;
    plat::DrawRect labelBox{};
    // QPointer turns null when the widget is destroyed. The slider therefore never owns the window
    // and may outlive it, and the pointer has to be tested before each use.
    QPointer<QWidget> readoutWindow;
    std::string readoutFormat;
    // Hidden by default, unlike graphs and limit indicators; AddReadoutSlider has its own visible
    // argument, which defaults to true.
    bool visible = false;
};

// Pointers to graphs, points, indicators and sliders are borrowed from this object. They must not
// be deleted by the caller, nor used after the matching Remove call or after the control is gone.
class CGraphControl : public CCustomControl {
    Q_OBJECT
public:
    enum CursorType { kTracking = 0, kSliderDragging = 1, kCrossHair = 2 };

    explicit CGraphControl(QWidget* parent = nullptr);
    ~CGraphControl() override;

    bool Initialise() override;
    bool FreeResources() override;
    bool Redraw(bool updateNow) override;
    bool CreateOffscreen(bool drawNow, bool updateNow) override;
    bool DeleteOffscreen() override;
    bool Draw(bool updateNow) override;
    std::string FormatReport(int id, const std::string& format) override;
    // Virtual, so a derived class can supply its own wording for values, such as a time of day,
    // without replacing the drawing code.
    virtual std::string FormatXValue(double value);
    virtual std::string FormatYValue(double value);

    bool Render(bool updateNow);

    // With the default flags each setter asks for a redraw of its own. Setting both ranges and
    // both tick pairs makes four requests, or just one if the first three calls pass redraw =
    // false.
    void SetXRange(double minimum, double maximum, bool redraw = true, bool updateNow = false);
    void SetYRange(double minimum, double maximum, bool redraw = true, bool updateNow = false);
    void GetXRange(double* minimum, double* maximum) const;
    void GetYRange(double* minimum, double* maximum) const;
    void SetXTicks(double major, double minor, bool redraw = true, bool updateNow = false);
    void SetYTicks(double major, double minor, bool redraw = true, bool updateNow = false);
    void GetXTicks(double* major, double* minor) const;
    void GetYTicks(double* major, double* minor) const;
    void SetXValueFormat(const std::string& format, bool redraw = true, bool updateNow = false);
    void SetYValueFormat(const std::string& format, bool redraw = true, bool updateNow = false);
    const std::string& GetXValueFormat() const { return m_xAxis.format; }
    const std::string& GetYValueFormat() const { return m_yAxis.format; }
    void SetColours(plat::COLORREF axis, plat::COLORREF background, bool redraw = true, bool updateNow = false);
    void GetColours(plat::COLORREF* axis, plat::COLORREF* background) const;
    void SetMargin(int pixels, bool redraw = true, bool updateNow = false);
    int GetMargin() const { return m_margin; }
    void SetTextFont(const std::string& face, int points, bool redraw = true, bool updateNow = false);
    void GetTextFont(std::string* face, int* points) const;
    void SetTitle(const std::string& title, bool redraw = true, bool updateNow = false);
    const std::string& GetTitle() const { return m_title; }
    void SetCursorType(int type);
    int GetCursorType() const { return m_cursorType; }

    CGraph* AddGraph(const std::string& name, int penKind, int penWidth, plat::COLORREF colour, int style,
                     bool visible = true, bool redraw = true, bool updateNow = false);
    bool RemoveGraph(CGraph* graph, bool redraw = true, bool updateNow = false);
    bool RemoveAllGraphs(bool redraw = true, bool updateNow = false);
    CGraphPoint* AddPoint(CGraph* graph, double x, double y, bool valid = true, bool redraw = true,
                          bool updateNow = false);
    bool RemoveAllPoints(CGraph* graph, bool redraw = true, bool updateNow = false);
    // Writing x, y or valid through a pointer from AddPoint or FindPoint bypasses the control, so
    // the stored extents know nothing of the change until they are worked out again.
    bool RecalculateExtents(CGraph* graph, bool redraw = true, bool updateNow = false);
    bool SetGraphPen(CGraph* graph, int kind, int width, plat::COLORREF colour, bool redraw = true,
                     bool updateNow = false);
    bool SetGraphStyle(CGraph* graph, int style, bool redraw = true, bool updateNow = false);
    bool SetGraphVisible(CGraph* graph, bool visible, bool redraw = true, bool updateNow = false);
    CGraphPoint* FindPoint(CGraph* graph, double x, bool validOnly) const;
    // A null point gives 0.0, so a lookup result can be passed straight in. Test the pointer first
    // where a real y of 0 must be told from a missing point.
    static double GetPointY(const CGraphPoint* point) { return point ? point->y : 0.0; }

    CLimitIndicator* AddLimitIndicator(int penKind, int penWidth, plat::COLORREF colour, bool vertical,
                                       double value, bool visible = true, bool redraw = true,
                                       bool updateNow = false);
    bool RemoveLimitIndicator(CLimitIndicator* indicator, bool redraw = true, bool updateNow = false);
    bool RemoveAllLimitIndicators(bool redraw = true, bool updateNow = false);
    bool SetLimitIndicatorPen(CLimitIndicator* indicator, int kind, int width, plat::COLORREF colour,
                              bool redraw = true, bool updateNow = false);
    bool SetLimitIndicatorValue(CLimitIndicator* indicator, double value, bool redraw = true,
                                bool updateNow = false);
    bool SetLimitIndicatorVisible(CLimitIndicator* indicator, bool visible, bool redraw = true,
                                  bool updateNow = false);

    CReadoutSlider* AddReadoutSlider(const std::string& label, double x, QWidget* readoutWindow,
                                     const std::string& readoutFormat, bool visible = true, bool redraw = true,
                                     bool updateNow = false);
    bool RemoveReadoutSlider(CReadoutSlider* slider, bool redraw = true, bool updateNow = false);
    bool RemoveAllReadoutSliders(bool redraw = true, bool updateNow = false);
    // There are no default flags here, unlike in SetLimitIndicatorValue, so each caller has to
    // decide on drawing and on skipping an unchanged value.
    bool SetReadoutSliderValue(CReadoutSlider* slider, double x, bool draw, bool updateNow, bool skipIfUnchanged);
    bool SetReadoutSliderReadout(CReadoutSlider* slider, QWidget* window, const std::string& format,
                                 bool writeNow);
    bool SetReadoutSliderVisible(CReadoutSlider* slider, bool visible, bool draw = true, bool updateNow = false);
    bool SnapReadoutSliders();
    CReadoutSlider* HitTestReadoutSlider(plat::DrawPoint point) const;
    bool UpdateSliderReadout(CReadoutSlider* slider);

    plat::DrawPoint ValueToPixel(double x, double y) const;
    // Input is whole pixels, so values come back in steps: at 0.5 units per pixel, neighbouring
    // pixels read 0.5 apart and finer positions cannot be reached.
    void PixelToValue(int px, int py, double* x, double* y) const;

    // Refers to the live member, so the numbers change when the layout does; copy the rectangle to
    // keep it.
    const plat::DrawRect& GetPlotRect() const { return m_plot; }
    const plat::DrawRect& GetInnerRect() const { return m_inner; }
    // The list itself is read-only to callers, but unique_ptr does not pass constness on, so the
    // graphs in it can still be modified.
    const std::list<std::unique_ptr<CGraph>>& Graphs() const { return m_graphs; }
    const std::list<std::unique_ptr<CReadoutSlider>>& Sliders() const { return m_sliders; }
    CReadoutSlider* GetDraggedSlider() const { return m_dragged; }
    bool IsStaticLayerReady() const { return m_static != nullptr; }

    // Mouse handling in client coordinates, as the window messages reach it.
    void OnLButtonDown(plat::DrawPoint point);
    void OnMouseMove(plat::DrawPoint point, bool leftButton);
    void OnLButtonUp(plat::DrawPoint point);

protected:
    int BorderPart() const override { return theme::EP_EDITBORDER_NOSCROLL; }
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    // Intervals start at 0, and a loop stepping by 0 would never end, so ticks can only be walked
    // once an interval is known to be positive.
    struct Axis {
        double majorInterval = 0, minorInterval = 0;
        int majorLength = 8, minorLength = 3;
        std::string format;
        double minimum = 0, maximum = 0;
    };

    void Changed(bool redraw, bool updateNow);
    void Layout(plat::Canvas& dc);
    void SelectTextFont(plat::Canvas& dc);
    void DrawGraph(plat::Canvas& dc, const CGraph& graph);
    void DrawAxes(plat::Canvas& dc);
    void DrawSliders(plat::Canvas& dc);
    bool InsideRanges(plat::DrawPoint point) const;
    void SetCurrentCursor(Qt::CursorShape shape);
    // Extents can grow one point at a time but cannot shrink that way: once the point holding the
    // maximum is gone, the remaining points must be scanned again.
    static void WidenExtents(CGraph& graph, double x, double y);

    // Null means that no layer exists, which is what IsStaticLayerReady tests.
    std::unique_ptr<plat::RasterCanvas> m_static;
    plat::DrawRect m_inner, m_plot;
    // A range of 100 units spread over 400 pixels gives 0.25. Starting at 1 rather than 0 keeps a
    // division by these defined before any layout.
    double m_xUnitsPerPixel = 1, m_yUnitsPerPixel = 1;
    int m_cursorType = kTracking;
    Qt::CursorShape m_cursor = Qt::ArrowCursor;
    plat::DrawPoint m_mouse, m_dragStart, m_dragPixel;
    bool m_leftDown = false;
    bool m_captured = false;
    plat::COLORREF m_axisColour = 0;
    plat::COLORREF m_background = plat::RGB(255, 255, 255);
    int m_margin = 5;
    std::string m_fontFace;
    int m_fontPoints = 0;
    std::string m_title;
    Axis m_xAxis, m_yAxis;
    // Holding each record by unique_ptr fixes its address, so handles survive insertions and
    // removals of other records.
    std::list<std::unique_ptr<CGraph>> m_graphs;
    std::list<std::unique_ptr<CLimitIndicator>> m_indicators;
    std::list<std::unique_ptr<CReadoutSlider>> m_sliders;
    // Borrowed from m_sliders, and null when there is no drag. It must not outlast the slider it
    // points to.
    CReadoutSlider* m_dragged = nullptr;
};
