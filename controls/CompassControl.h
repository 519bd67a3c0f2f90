/*
 * Declares a control that keeps its whole appearance as stored settings and redraws its bitmap
 * from them. With redraw false a setter only stores, so several changes can be grouped and the
 * last one draws; updateNow also forces the paint before the call returns. Settings may be made
 * before Initialise, since Draw does nothing visible until there is a bitmap. The overrides hook
 * Layout and the drawing into the base control's sequence of creating, resizing and painting.
 */
#pragma once
// A compass rose with a needle for a bearing in degrees clockwise from north,
// an optional title and the bearing as text. The bearing is set directly or
// computed on the ellipsoid between a "from" and a "to" point.
#include "controls/CustomControl.h"

#include <string>

class CCompassControl : public CCustomControl {
    Q_OBJECT
public:
    explicit CCompassControl(QWidget* parent = nullptr);

    bool Initialise() override;
    bool CreateOffscreen(bool drawNow, bool updateNow) override;
    bool Draw(bool updateNow) override;

protected:
    int BorderPart() const override { return theme::EP_EDITBORDER_NOSCROLL; }

public:

    // Styles 1 and 3 are half roses, for bearings 0 to 180 with 0 at the left and -90 to 90 with 0
    // at the top. Style 4 is a full rose with 0 at the left; other values give a full rose with 0
    // at the top.
    void SetStyle(int style, bool redraw = true, bool updateNow = false);
    void SetMargin(int margin, bool redraw = true, bool updateNow = false);
    void SetBackgroundColour(plat::COLORREF c, bool redraw = true, bool updateNow = false);
    void SetNeedleColour(plat::COLORREF c, bool redraw = true, bool updateNow = false);
    void SetRoseColour(plat::COLORREF c, bool redraw = true, bool updateNow = false);
    void SetTitleColour(plat::COLORREF c, bool redraw = true, bool updateNow = false);
    void SetBearingTextColour(plat::COLORREF c, bool redraw = true, bool updateNow = false);
    void SetTextColours(plat::COLORREF c, bool redraw = true, bool updateNow = false);
    void SetNeedleWidth(int width, bool redraw = true, bool updateNow = false);
    // Degrees between dots on the rim; 0 or less draws none.
    void SetDotStep(double step, bool redraw = true, bool updateNow = false);
    void SetOffset(int x, int y, bool redraw = true, bool updateNow = false);
    void SetShowNeedle(bool show, bool redraw = true, bool updateNow = false);
    void SetShowBearingText(bool show, bool redraw = true, bool updateNow = false);
    void SetTitle(const std::string& title, bool redraw = true, bool updateNow = false);
    // A printf-style format that is given the bearing as a double: the default turns 123.4 into
    // 123 and a degree sign.
    void SetBearingFormat(const std::string& format, bool redraw = true, bool updateNow = false);
    // An empty face or a size of 0 is taken from the widget's own font, if it was given one.
    void SetTitleFont(const std::string& face, int points, bool redraw = true, bool updateNow = false);
    void SetBearingFont(const std::string& face, int points, bool redraw = true, bool updateNow = false);
    void SetFonts(const std::string& face, int points, bool redraw = true, bool updateNow = false);
    void SetBearing(double bearing, bool redraw = true, bool updateNow = false);
    bool SetFromPoint(double latitude, double longitude, bool redraw = true, bool updateNow = false);
    bool SetToPoint(double latitude, double longitude, bool redraw = true, bool updateNow = false);

    int GetStyle() const { return m_style; }
    int GetMargin() const { return m_margin; }
    plat::COLORREF GetBackgroundColour() const { return m_background; }
    plat::COLORREF GetNeedleColour() const { return m_needle; }
    plat::COLORREF GetRoseColour() const { return m_rose; }
    plat::COLORREF GetTitleColour() const { return m_titleColour; }
    plat::COLORREF GetBearingTextColour() const { return m_bearingColour; }
    int GetNeedleWidth() const { return m_needleWidth; }
    double GetDotStep() const { return m_dotStep; }
    // Either pointer may be null when that value is not wanted.
    void GetOffset(int* x, int* y) const;
    bool GetShowNeedle() const { return m_showNeedle; }
    bool GetShowBearingText() const { return m_showBearingText; }
    const std::string& GetTitle() const { return m_title; }
    const std::string& GetBearingFormat() const { return m_bearingFormat; }
    void GetTitleFont(std::string* face, int* points) const;
    void GetBearingFont(std::string* face, int* points) const;
    double GetBearing() const { return m_bearing; }
    // Kilometres between the from and the to point; 0 when they give no bearing.
    double GetDistance() const { return m_distance; }
    bool GetFromPoint(double* latitude, double* longitude) const;
    bool GetToPoint(double* latitude, double* longitude) const;
    void GetCompassPoint(std::string& name) const;
    static std::string CompassPointOf(double bearing);

    // Layout results and the dots of the last drawing.
    int CentreX() const { return m_centreX; }
    // The centre before the offset is added and, for half roses, before Draw lifts it by the
    // margin.
    int CentreY() const { return m_centreY; }
    int Radius() const { return m_radius; }
    int LastDotCount() const { return m_lastDots; }

private:
    // Needed after a change of size, style or margin, before the next drawing.
    void Layout();
    void Changed(bool redraw, bool updateNow);
    bool ComputeBearing();

    int m_style = 0;
    int m_centreX = 0, m_centreY = 0, m_radius = 0;
    int m_needleWidth = 3;
    plat::COLORREF m_background, m_needle, m_rose, m_titleColour, m_bearingColour;
    double m_dotStep = 22.5;
    int m_offsetX = 0, m_offsetY = 0;
    int m_margin = 2;
    bool m_showNeedle = true;
    std::string m_title;
    bool m_showBearingText = false;
    std::string m_bearingFormat = "%.0f\u00B0";
    std::string m_titleFace, m_bearingFace;
    int m_titlePoints = 0, m_bearingPoints = 0;
    double m_bearing = 0;
    double m_distance = 0;
    // The -400 must equal kNotSet in the source file, which SetBearing writes back to the to
    // point.
    double m_fromLat = -400, m_fromLon = -400, m_toLat = -400, m_toLon = -400;
    int m_lastDots = 0;
};
