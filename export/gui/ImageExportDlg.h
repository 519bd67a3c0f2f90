#pragma once
// "Image exporter": the image view's picture export. The user chooses the
// area, the decorations, size limits, picture format and file naming over a
// preview of the view's image; "Export image..." composes the picture (title
// band, the image part with its overlays, palette key, information band with
// the station logo) and writes it through the exporter of the format.
#include "core/Settings.h"
#include "core/gui/ScriptableDialog.h"
#include "export/PrintExportSettings.h"
#include "export/gui/ImageLayoutControls.h"
#include "platform/base/Dib.h"
#include "platform/gui/Window.h"

#include <functional>
#include <string>
#include <vector>

class CImageDoc;
class CImageView;
namespace plat {
class IProgressNotification;
}
class COSTRELImageControl;
class CProgressDlg;
class CProgressDlgProgressNotification;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QSpinBox;

class CImageExportDlgSettings : public CSettings {
public:
    CImageExportDlgSettings();
    CSettings& CopyFrom(const CSettings& other) override;
    void SetDefaults() override;
    bool ReadRegistry(HKEY root, const std::string& keyPath, bool reset = true,
                      HKEY openKey = nullptr) override;
    bool WriteRegistry(HKEY root, const std::string& keyPath, HKEY openKey = nullptr) override;
    // There is no archive form.
    void Serialize(plat::Archive&) override {}

    CPrintExportSettings m_layout;
    bool m_displayOverlays = true;
};

// The output size of the image part: the area's size, limited to the width
// and then the height limits (12000 at most either way), keeping its shape.
struct TExportImageSize {
    int width = 0, height = 0;
};
TExportImageSize ComputeExportImageSize(int areaWidth, int areaHeight, bool limitWidth, int widthLimit,
                                        bool limitHeight, int heightLimit);

class CImageExportDlg : public CScriptableDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 381;
    static constexpr const char* kStickyName = "Image export";
    static constexpr int kMaxSize = 12000;
    static constexpr int kLogoWidth = 80;
    static constexpr int kGap = 5;

    explicit CImageExportDlg(QWidget* parent = nullptr);
    ~CImageExportDlg() override;

    // Stands in for the save dialog: given the folder and the proposed name,
    // answers false for Cancel, else the chosen path.
    using SavePathChooser =
        std::function<bool(const std::string& folder, const std::string& proposedName, std::string* chosen)>;
    static void SetSavePathChooser(SavePathChooser chooser);
    // Runs once each export's progress window shows (tests cancel through it).
    static void SetProgressHook(std::function<void(CProgressDlg&)> hook);

    void InitControls() override;
    void TransferToControls() override;
    bool TransferFromControls() override;
    void UpdateControlStates() override;
    void OnSizeDelta(int dx, int dy) override;
    bool DestroyWindow() override;

    void OnFormatSelected();
    void OnShowOverlays();
    void OnCursorPosition();
    bool OnWidthLimitDone();
    bool OnHeightLimitDone();
    // The run of "Export image...": false on failure (after its message).
    bool OnExportImage();
    // Composes the picture of the settings' area and decorations; false with
    // the reason (or, when cancelled is set, without one).
    bool ComposePicture(plat::Dib* picture, CProgressDlgProgressNotification* progress, std::string* reason,
                        bool* cancelled);
    // The parts of the last composed picture, in its pixels.
    struct TLayout {
        plat::WinRect title, image, key, information, logo;
    };
    const TLayout& GetLastLayout() const { return m_layout; }

    CImageExportDlgSettings m_settings;
    // The format code of each list entry.
    std::vector<int> m_formatMap;

    COSTRELImageControl* Preview() const { return m_choices.Preview(); }
    QCheckBox* WholeImageBox() const { return m_choices.WholeImageBox(); }
    QLineEdit* AreaEdit(int i) const { return m_choices.AreaEdit(i); }
    QCheckBox* TitleBox() const { return m_choices.TitleBox(); }
    QCheckBox* InformationBox() const { return m_choices.InformationBox(); }
    QCheckBox* DecorationBox(int i) const { return m_choices.DecorationBox(i); }
    QCheckBox* LegendsBox() const { return m_choices.LegendsBox(); }
    QComboBox* FrequencyList() const { return m_choices.FrequencyList(); }
    QCheckBox* LimitWidthBox() const { return m_limitWidth; }
    QCheckBox* LimitHeightBox() const { return m_limitHeight; }
    QLineEdit* WidthEdit() const { return m_widthEdit; }
    QLineEdit* HeightEdit() const { return m_heightEdit; }
    QSpinBox* WidthSpin() const { return m_widthSpin; }
    QSpinBox* HeightSpin() const { return m_heightSpin; }
    QComboBox* FormatList() const { return m_format; }
    QCheckBox* ReduceBox() const { return m_reduce; }
    QSlider* QualitySlider() const { return m_quality; }
    QLabel* QualityText() const { return m_qualityText; }
    QCheckBox* BuildNameBox() const { return m_buildName; }
    QCheckBox* NamingBox(int i) const { return m_naming[i]; }
    QPushButton* ExportButton() const { return m_export; }
    QPushButton* OkButton() const { return m_ok; }
    QCheckBox* ShowOverlaysBox() const { return m_choices.ShowOverlaysBox(); }
    QLineEdit* CursorX() const { return m_choices.CursorX(); }
    QLineEdit* CursorY() const { return m_choices.CursorY(); }
    QLabel* PositionText() const { return m_choices.PositionText(); }

private:
    CImageDoc* Document() const;
    CImageView* View() const;
    int SelectedFormat() const;
    // The choices written under the sticky key, once.
    void SaveChoices();

    static SavePathChooser s_saveChooser;
    static std::function<void(CProgressDlg&)> s_progressHook;

    TLayout m_layout;

    CImageLayoutControls m_choices{this};
    QCheckBox* m_limitWidth = nullptr;
    QLineEdit* m_widthEdit = nullptr;
    QSpinBox* m_widthSpin = nullptr;
    QLabel* m_widthPixels = nullptr;
    QCheckBox* m_limitHeight = nullptr;
    QLineEdit* m_heightEdit = nullptr;
    QSpinBox* m_heightSpin = nullptr;
    QLabel* m_heightPixels = nullptr;
    QComboBox* m_format = nullptr;
    QCheckBox* m_reduce = nullptr;
    QLabel* m_qualityLabel = nullptr;
    QSlider* m_quality = nullptr;
    QLabel* m_qualityText = nullptr;
    QCheckBox* m_buildName = nullptr;
    // Satellite, data, bands, date/time.
    QCheckBox* m_naming[4] = {};
    QPushButton* m_export = nullptr;
    QPushButton* m_close = nullptr;
    QPushButton* m_ok = nullptr;
};

// Writes a composed picture of the view in the settings' format, with the
// exporter the dialog takes for it; false with the reason.
bool ExportComposedPicture(const plat::Dib& picture, CImageView* view, CPrintExportSettings& settings,
                           const std::string& path, plat::IProgressNotification* progress, std::string* reason);
