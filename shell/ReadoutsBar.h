#pragma once
// The read-outs bar at the right of the main frame: what lies under the
// mouse in the active image or animation view, set through numbered
// read-outs whose texts the bar parses and formats.
#include "controls/Popup.h"

#include <QWidget>
#include <map>
#include <string>

class QLabel;
class QPixmap;
class QRadioButton;
class QPushButton;
class CFormulaDlg;
class CCompassControl;

// What the bar needs of the image view whose planes it shows. The image view
// implements it; the bar keeps no plane of its own.
class CPlaneView {
public:
    virtual ~CPlaneView() = default;
    // The displayed plane of the view's document: 0, 1 or 2, or 3 for RGB.
    virtual int GetDisplayedPlane() const = 0;
    virtual void SetDisplayedPlane(int plane) = 0;
    virtual void SetModifiedFlag() = 0;
    // Whether an operation may destroy an applied mask (the view asks the user).
    virtual bool ConfirmMaskRemoval(const std::string& operation) = 0;
    // Rebuilds the displayed image with the document's displayed plane.
    virtual void RebuildView() = 0;
};

// What the bar needs of an animation view: the plane its definition shows.
// The bar shows the planes of an animation but offers no choice of them.
class CAnimationPlaneSource {
public:
    virtual ~CAnimationPlaneSource() = default;
    virtual int GetDisplayedPlane() const = 0;
};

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
    void SetReadoutSource(bool rgb, bool enable, CPlaneView* view);
    void SetReadoutSource(bool rgb, bool enable, CAnimationPlaneSource* view);
    // A plane radio button was clicked: the view's document shows that plane.
    void OnPlaneButton(int id);
    // The image view the plane buttons act on; null after ResetReadouts.
    CPlaneView* GetReadoutSource() const { return m_imageView; }
    // The animation view whose planes are shown; null after ResetReadouts or for an image.
    CAnimationPlaneSource* GetAnimationReadoutSource() const { return m_animationView; }

    // The text of a control of the bar ("" for an unknown id).
    std::string GetControlText(int id) const;
    bool IsControlVisible(int id) const;
    CCompassControl* GetCompass() const { return m_compass; }
    // The formula window of a formula button (2216 to 2219), null for another id and until a
    // formula is first given to the button.
    CFormulaDlg* GetFormulaWindow(int id) const;
    bool HasCursorPoint() const { return m_cursorPoint; }
    // The colour symbol a plane row shows now (1276 to 1279).
    QPixmap GetPlaneSymbol(int id) const;
    enum class Symbol { rgb, grey, red, green, blue };
    static QPixmap SymbolPicture(Symbol symbol);
    const std::string& GetGuidePath() const { return m_guidePath; }
    const CToolTipManager& GetToolTips() const { return m_toolTips; }

private:
    QLabel* Label(int id) const;
    void SetText(int id, const std::string& text);
    void ShowPlaneRow(int row, bool show, bool enable);
    void SetPlaneSymbol(int id, Symbol symbol);
    void CheckPlaneRadio(int plane);
    void ShowPlanes(bool rgb, bool enable, int displayedPlane);
    // Shows a formula button's window in a pop-up under the button.
    void ShowFormula(int id);
    void HideFormula(int id);
    // Made on first use: most images have no formulas, and the windows slowed every start.
    CFormulaDlg* MakeFormulaWindow(int id);

    CToolTipManager m_toolTips;
    CCompassControl* m_compass = nullptr;
    std::map<int, QLabel*> m_labels;
    std::map<int, QRadioButton*> m_radios;
    std::map<int, QPushButton*> m_buttons;
    std::map<int, QLabel*> m_symbols;
    std::map<int, CFormulaDlg*> m_formulas;
    bool m_cursorPoint = false;
    std::string m_guidePath;
    CPlaneView* m_imageView = nullptr;
    CAnimationPlaneSource* m_animationView = nullptr;
};
