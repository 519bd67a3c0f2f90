#pragma once
// The read-outs bar at the right of the main frame: what lies under the
// mouse in the active image or animation view, set through numbered
// read-outs whose texts the bar parses and formats.
#include <QWidget>
#include <map>
#include <string>

class QLabel;
class QRadioButton;
class QPushButton;
class QLineEdit;
class CCompassControl;

class CReadoutsDialogBar : public QWidget {
    Q_OBJECT
public:
    enum : int {
        kStation = 1196,
        kCursor = 1194,
        kPixelX = 1349,
        kPixelY = 1350,
        kSunZenith = 1195,
        kSunAzimuth = 1202,
        kDistance = 1199,
        kBearing = 1144,
        kMagnification = 1255,
        kSize = 1193,
        kPlanes = 1256,
        kProduct = 1152,
        kValue = 1151,
        kLightning = 2251,
        kGuideButton = 2220,
    };

    explicit CReadoutsDialogBar(QWidget* parent = nullptr);
    ~CReadoutsDialogBar() override;

    void InitialiseBar();
    void SetReadout(int number, const std::string& text);
    void ResetReadouts();
    // Views of image documents are not part of this program yet: the bar
    // takes the source's displayed plane when a view is given.
    void SetReadoutSource(bool rgb, bool enable, void* view, int displayedPlane = 0);
    void OnPlaneButton(int id);

    // The text of a control of the bar ("" for an unknown id).
    std::string GetControlText(int id) const;
    bool IsControlVisible(int id) const;
    CCompassControl* GetCompass() const { return m_compass; }
    bool HasCursorPoint() const { return m_cursorPoint; }
    const std::string& GetGuidePath() const { return m_guidePath; }

private:
    QLabel* Label(int id) const;
    void SetText(int id, const std::string& text);
    void ShowPlaneRow(int row, bool show, bool enable);

    CCompassControl* m_compass = nullptr;
    std::map<int, QLabel*> m_labels;
    std::map<int, QRadioButton*> m_radios;
    std::map<int, QPushButton*> m_buttons;
    std::map<int, QLabel*> m_symbols;
    std::map<int, QLineEdit*> m_formulas;
    bool m_cursorPoint = false;
    std::string m_guidePath;
    void* m_imageView = nullptr;
};
