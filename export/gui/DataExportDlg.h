#pragma once
// "Data exporter": the user picks which values of which plane, the area (the
// whole image or a rectangle dragged on the preview) and the file layout, and
// exports them to a file named in a save dialog. The dialog stays open, so one
// export can follow another.
#include "core/gui/ScriptableDialog.h"
#include "export/DataExportSettings.h"
#include "platform/base/Dib.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class CDataExporter;
class CImageDoc;
class CImageView;
class COSTRELImageControl;
class COstrelApp;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QWidget;

class CDataExportDlg : public CScriptableDialog {
    Q_OBJECT
public:
    static constexpr int kTemplateId = 299;
    static constexpr const char* kStickyName = "Data export";

    explicit CDataExportDlg(QWidget* parent = nullptr);
    ~CDataExportDlg() override;

    // Stands in for the save dialog: false for Cancel, else the chosen path.
    using SavePathChooser = std::function<bool(const std::string& proposedPath, std::string* chosen)>;
    static void SetSavePathChooser(SavePathChooser chooser);
    // Stands in for the exporter the settings choose; empty for the real ones.
    using ExporterMaker = std::function<std::unique_ptr<CDataExporter>(const CDataExportDlgSettings&)>;
    static void SetExporterMaker(ExporterMaker maker);

    bool OnInitDialog() override;
    void InitControls() override;
    void TransferToControls() override;
    bool TransferFromControls() override;
    void UpdateControlStates() override;
    bool DestroyWindow() override;

    void FillValueList();
    void OnPlaneChange();
    void OnWholeImage();
    void OnCursorPosition();
    // "Export data..."; true when a file was written.
    bool OnExportData();
    // The proposed file name (folder not included).
    std::string GetDefaultFileName() const;

    CDataExportDlgSettings m_settings;
    // The path of the last successful export; empty until one succeeds.
    std::string m_lastExportPath;
    // Set for the unattended run modes, which show no save dialog.
    std::string m_exportPath;

    QCheckBox* WholeImageBox() const { return m_wholeImage; }
    QLineEdit* AreaEdit(int i) const { return m_area[i]; }
    QComboBox* ValueList() const { return m_values; }
    QComboBox* PlaneList() const { return m_planes; }
    QComboBox* UnitList() const { return m_units; }
    QRadioButton* TextButton() const { return m_text; }
    QRadioButton* BinaryButton() const { return m_binary; }
    QComboBox* TextFormatList() const { return m_textFormat; }
    QComboBox* DelimiterList() const { return m_delimiter; }
    QLineEdit* OtherDelimiterEdit() const { return m_otherDelimiter; }
    QComboBox* QualifierList() const { return m_qualifier; }
    QComboBox* BinaryFormatList() const { return m_binaryFormat; }
    QComboBox* BinaryTypeList() const { return m_binaryType; }
    QComboBox* ByteOrderList() const { return m_byteOrder; }
    QLabel* BinaryNoDataLabel() const { return m_binaryNoData; }
    QCheckBox* BuildNameBox() const { return m_buildName; }
    QCheckBox* NamePartBox(int i) const { return m_nameParts[i]; }
    QCheckBox* ShowOverlaysBox() const { return m_showOverlays; }
    QPushButton* ExportButton() const { return m_export; }
    QLineEdit* CursorX() const { return m_cursorX; }
    QLineEdit* CursorY() const { return m_cursorY; }
    QLabel* PositionText() const { return m_position; }
    COSTRELImageControl* Preview() const { return m_preview; }

private:
    CImageDoc* Document() const;
    CImageView* View() const;
    // The code of a list's current item; fallback when there is none.
    static int CurrentCode(QComboBox* list, const std::vector<int>& codes, int fallback);
    static void SelectCode(QComboBox* list, const std::vector<int>& codes, int code);
    static void FillCodes(QComboBox* list, std::vector<int>* codes, const std::vector<int>& values,
                          const std::function<std::string(int)>& text);
    int SelectedPlane() const;
    int PlaneCalibrationType(int plane) const;
    void ShowStop(const std::string& text);
    // Stores the choices and hands the view's image back; once.
    void SaveAndDetach();

    std::vector<int> m_valueCodes, m_unitCodes, m_textFormatCodes, m_delimiterCodes, m_qualifierCodes,
        m_binaryFormatCodes, m_binaryTypeCodes, m_byteOrderCodes, m_planeCodes;
    int m_imageWidth = 0, m_imageHeight = 0;
    bool m_navigated = false;
    plat::WinRect m_rememberedArea;
    bool m_filling = false;

    QCheckBox* m_wholeImage = nullptr;
    QLabel* m_areaLabels[4] = {};
    QLineEdit* m_area[4] = {};
    QComboBox* m_values = nullptr;
    QLabel* m_planeLabel = nullptr;
    QComboBox* m_planes = nullptr;
    QLabel* m_unitLabel = nullptr;
    QComboBox* m_units = nullptr;
    QRadioButton* m_text = nullptr;
    QRadioButton* m_binary = nullptr;
    QLabel* m_textFormatLabel = nullptr;
    QComboBox* m_textFormat = nullptr;
    QLabel* m_delimiterLabel = nullptr;
    QComboBox* m_delimiter = nullptr;
    QLineEdit* m_otherDelimiter = nullptr;
    QLabel* m_qualifierLabel = nullptr;
    QComboBox* m_qualifier = nullptr;
    QLabel* m_binaryFormatLabel = nullptr;
    QComboBox* m_binaryFormat = nullptr;
    QLabel* m_binaryTypeLabel = nullptr;
    QComboBox* m_binaryType = nullptr;
    QLabel* m_byteOrderLabel = nullptr;
    QComboBox* m_byteOrder = nullptr;
    QLabel* m_binaryNoData = nullptr; // what a custom binary file holds where there is no value
    QCheckBox* m_buildName = nullptr;
    QCheckBox* m_nameParts[5] = {};
    COSTRELImageControl* m_preview = nullptr;
    QLineEdit* m_cursorX = nullptr;
    QLineEdit* m_cursorY = nullptr;
    QLabel* m_position = nullptr;
    QCheckBox* m_showOverlays = nullptr;
    QPushButton* m_export = nullptr;
    QPushButton* m_close = nullptr;
};

// Writes the view's values as the settings say, with the exporter the dialog
// takes for them; false with the reason in error.
class IProjectedExportProgress;
bool ExportImageViewData(CImageView* view, CDataExportDlgSettings& settings, const std::string& path,
                         IProjectedExportProgress* progress, std::string* error);

// The image view's File > Export > Data... command of the running program.
void RegisterDataExportCommand();
