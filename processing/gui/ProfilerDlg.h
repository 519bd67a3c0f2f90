#pragma once
// "Distance, bearing and profile": the raw or calibrated values of every
// pixel along the active image view's profile line, one graph per plane and
// one for the palette product, with the distance, bearing and values at the
// point the graph's slider marks.
#include "core/Settings.h"
#include "core/gui/StickyDlg.h"
#include "platform/base/Dib.h"
#include "shell/CommandTarget.h"
#include "views/ImageView.h"

#include <QPointer>
#include <string>

class CCompassControl;
struct CGraph;
class CGraphControl;
class CImageDoc;
class CProfile;
struct CReadoutSlider;
class QCheckBox;
class QLabel;
class QLineEdit;
class QRadioButton;

class CProfilerDlgSettings : public CSettings {
public:
    CSettings& CopyFrom(const CSettings& other) override;
    void SetDefaults() override;
    bool ReadRegistry(HKEY root, const std::string& keyPath, bool reset = true, HKEY openKey = nullptr) override;
    bool WriteRegistry(HKEY root, const std::string& keyPath, HKEY openKey = nullptr) override;

    int m_values = 1; // 0 raw, 1 calibrated
    int m_autoScale = 1;
    int m_planes[3] = {1, 1, 1};
    int m_product = 1;
};

class CProfilerDlg : public CStickyDlg, public IProfilerWindow {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 179;
    enum Graph { rawRed, calibratedRed, rawGreen, calibratedGreen, rawBlue, calibratedBlue, product, graphCount };

    explicit CProfilerDlg(QWidget* parent = nullptr);
    ~CProfilerDlg() override;

    // ---- IProfilerWindow
    bool IsOpen() const override { return HasWindow(); }
    void Show(plat::View* view) override;
    void DetachAndClose(bool removeProfile) override;
    void Refresh(int x, int y) override;
    void Update(plat::View* view) override;

    void InitControls() override;
    void TransferToControls() override;
    bool TransferFromControls() override;
    void OnCancel() override;
    bool DestroyWindow() override;

    void BuildGraphs();
    void UpdateGraphs();
    void ShowPointValues(int index);
    // Moves the window off the bound view's frame when it covers it: to its
    // right, else its left, else below it.
    void PlaceBesideView();
    void ShowDistanceAndBearing(plat::DibPoint pixel);
    // A plane box (0 to 2) or the product box (3) was clicked.
    void OnPlaneBox(int which);

    const CProfilerDlgSettings& GetSettings() const { return m_settings; }
    CImageView* GetView() const { return m_view; }
    CGraphControl* GetGraphControl() const { return m_graph; }
    CGraph* GetGraph(int which) const { return m_graphs[which]; }
    CReadoutSlider* GetSlider() const { return m_slider; }
    QRadioButton* RawButton() const { return m_raw; }
    QRadioButton* CalibratedButton() const { return m_calibrated; }
    QCheckBox* AutoScaleBox() const { return m_autoScale; }
    QCheckBox* PlaneBox(int which) const { return m_planeBoxes[which]; }
    QLabel* ValueText(int which) const { return m_values[which]; }
    QLabel* PlaneIcon(int which) const { return m_icons[which]; }
    QLabel* DistanceText() const { return m_distance; }
    QLabel* BearingText() const { return m_bearing; }
    CCompassControl* Compass() const { return m_compass; }
    QLineEdit* SliderEdit() const { return m_sliderEdit; }

private:
    CProfile* Profile() const;
    CImageDoc* Document() const;
    void Bind(plat::View* view);
    void Rebuild();
    bool HasGraphValues(int plane, bool calibrated) const;
    int TemperatureUnits() const;

    CProfilerDlgSettings m_settings;
    QPointer<CImageView> m_view;
    QWidget* m_frame = nullptr;
    CGraph* m_graphs[graphCount] = {};
    CReadoutSlider* m_slider = nullptr;
    bool m_present[3] = {};
    int m_unitKind[3] = {};
    std::string m_valueFormat[3], m_unitText[3];
    bool m_productAvailable = false;
    bool m_startKnown = false;
    bool m_multiPlane = false;
    bool m_placementRemembered = false; // opened where it was last left

    CGraphControl* m_graph = nullptr;
    QRadioButton* m_raw = nullptr;
    QRadioButton* m_calibrated = nullptr;
    QCheckBox* m_autoScale = nullptr;
    QLabel* m_distance = nullptr;
    CCompassControl* m_compass = nullptr;
    QLabel* m_bearing = nullptr;
    QCheckBox* m_planeBoxes[4] = {};
    QLabel* m_icons[4] = {};
    QLabel* m_values[4] = {};
    QLabel* m_productLabel = nullptr;
    QLineEdit* m_sliderEdit = nullptr;
};

// Registers the profiler as the main frame's profiler window.
void RegisterProfilerWindow();
