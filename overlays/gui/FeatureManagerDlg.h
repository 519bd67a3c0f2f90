#pragma once
// "Features manager": create, edit, save and delete stored features, one at a
// time: name, type, points, line, marker and label appearance and range rings.
#include "core/Settings.h"
#include "controls/Popup.h"
#include "core/gui/StickyDlg.h"
#include "overlays/FeatureSummary.h"

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class CFeatureOverlay;
class CFeaturePoint;
class CColourPicker;
class CProgressDlg;
class CFontComboBox;
class CRangeRingsListCtrl;
class QCheckBox;
class QLabel;
class QMenu;
class QPoint;
class QComboBox;
class QPushButton;
class QTableWidget;
class QTableWidgetItem;

// What the window takes from the running program: the station, the cursor
// point of the image view that was active when it opened, and centring that
// view on a position.
class IFeatureManagerHost {
public:
    virtual ~IFeatureManagerHost() = default;
    // The station as a point (enabled, its position and title).
    virtual CFeaturePoint GetStationPoint() const = 0;
    // False when there is no image view or it has no cursor point.
    virtual bool GetCursorPosition(double* latitude, double* longitude) const = 0;
    virtual bool HasImageView() const = 0;
    virtual void CentreImageOn(double latitude, double longitude) = 0;
    // A feature was saved (onlyIfChanged TRUE) or removed (FALSE): the open
    // images redraw the default series at once, behind the window.
    virtual void ReloadDefaultSeries(bool onlyIfChanged) { (void)onlyIfChanged; }
};

// What the window remembers from one opening to the next: the last feature
// and the folders and filters of its import and export file dialogs.
class CFeatureManagerDlgSettings : public CSettings {
public:
    CSettings& CopyFrom(const CSettings& other) override;
    void SetDefaults() override;
    bool ReadRegistry(HKEY root, const std::string& keyPath, bool reset = true, HKEY openKey = nullptr) override;
    bool WriteRegistry(HKEY root, const std::string& keyPath, HKEY openKey = nullptr) override;

    std::string m_featureName;
    std::string m_importPath;
    int m_importFilter = 0;
    std::string m_exportPath;
    int m_exportFilter = 0;
};

class CFeatureManagerDlg : public CStickyDlg {
    Q_OBJECT
public:
    explicit CFeatureManagerDlg(QWidget* parent = nullptr);
    ~CFeatureManagerDlg() override;

    // Before the window opens: the feature to show first.
    void SetFeatureName(const std::string& name) { m_currentName = name; }
    // The folder whose "Features and series" holds the features (the
    // application's data folder unless set).
    void SetBaseFolder(const std::string& folder) { m_baseFolder = folder; }
    // Where KMZ archives are unpacked: the program's "Temporary path" setting
    // when the program runs, else the system's temporary folder.
    void SetTemporaryFolder(const std::string& folder) { m_temporaryFolder = folder; }
    const std::string& GetTemporaryFolder() const { return m_temporaryFolder; }
    // The series that images use unless their document names another; the
    // note under the feature says whether the feature is drawn through it.
    void SetDefaultSeriesName(const std::string& name) { m_defaultSeriesName = name; }
    // Where the shown feature is drawn: through which series, or nowhere yet.
    std::string GetSeriesNote() const;
    bool GetFeaturesChanged() const { return m_featuresChanged; }
    // Without a host the station, cursor and centring buttons stay hidden.
    void SetHost(IFeatureManagerHost* host) { m_host = host; }
    bool IsSaved() const { return m_saved; }
    const std::string& GetCurrentName() const { return m_currentName; }
    CFeatureOverlay& Feature() { return *m_feature; }

    void InitControls() override;
    void TransferToControls() override;
    void UpdateControlStates() override;
    void OnCancel() override;

    // Yes saves (false when that fails), No drops the changes, Cancel answers false.
    bool AskToSaveChanges(bool currentWording);
    bool SaveFeature(bool nameFromEdit);
    void OnRemove();
    void SelectFeatureRow(int row);

    // Points (the grid edits the feature's own list).
    void RefillPointGrid(int scrollRow = -1, const std::vector<int>& select = {});
    // With edit, the in-place editor opens on the new row's latitude.
    bool AppendPoint(const CFeaturePoint& point, bool edit = false);
    bool InsertPoint(const CFeaturePoint& point, bool below, bool edit = false);
    void OnDeletePoints();
    // offset: -1 up, 1 down, INT_MIN to the top, INT_MAX to the bottom.
    void OnMovePoints(int offset);
    void OnSortPoints();
    void OnAppendStation();
    void OnAppendCursor();
    void OnCentreImage();
    // What "Import..." and "Export..." do once the file is chosen. An import
    // shows its progress with Cancel.
    int ImportPoints(const std::string& path);
    // Called with the import's progress window once it shows (tests press Cancel there).
    static void SetProgressHook(std::function<void(CProgressDlg&)> hook);
    // The most points a feature may reach by an import.
    void SetMaxPoints(size_t maxPoints) { m_maxPoints = maxPoints; }
    size_t GetMaxPoints() const { return m_maxPoints; }
    bool ExportPoints(const std::string& path);
    // As typing the text into a cell of the point grid does.
    void EditPointCell(int row, int column, const QString& text);
    void SetPointChecked(int row, bool checked);
    std::vector<int> SelectedPointRows() const;
    // The point of the first selected row (its row in row), null when none is selected.
    CFeaturePoint* GetFirstSelectedPoint(int* row);
    // Points for the station and cursor commands; false when there is no such position.
    bool MakeStationPoint(CFeaturePoint* point) const;
    bool MakeCursorPoint(CFeaturePoint* point) const;

    // "Paste" (0: before the one selected row, else at the end) and the
    // menu's "Paste" "Above" (-1) and "Below" (1).
    void PastePoints(int where);

    // Rings.
    void OnAddRing(bool after = true);
    void OnDeleteRing();

    // The right-click menus of the point grid and of the ring grid, with the
    // items enabled as the buttons they stand for.
    void BuildPointMenu(QMenu& menu);
    void BuildRingMenu(QMenu& menu);

    QComboBox* FeatureBox() const { return m_featureBox; }
    QComboBox* TypeBox() const { return m_typeBox; }
    QComboBox* SymbolBox() const { return m_symbolBox; }
    CColourPicker* MarkerColour() const { return m_markerColour; }
    CFontComboBox* LabelFontBox() const { return m_fontBox; }
    CColourPicker* LineColour() const { return m_lineColour; }
    QCheckBox* LabelsCheck() const { return m_labels; }
    QCheckBox* RingsCheck() const { return m_rings; }
    QComboBox* SizeBox() const { return m_sizeBox; }
    QTableWidget* PointGrid() const { return m_points; }
    CRangeRingsListCtrl* RingList() const { return m_ringList; }
    QPushButton* SaveButton() const { return m_save; }
    QPushButton* RemoveButton() const { return m_remove; }
    // Bold, italic and underline.
    std::array<QPushButton*, 3> StyleButtons() const { return {m_bold, m_italic, m_underline}; }
    QLabel* NoteIcon() const { return m_noteIcon; }
    const CToolTipManager& GetToolTips() const { return m_toolTips; }
    QPushButton* AppendCursorButton() const { return m_appendCursor; }
    QPushButton* CentreButton() const { return m_centre; }
    QPushButton* AppendPointButton() const { return m_appendPoint; }
    QPushButton* InsertPointButton() const { return m_insertPoint; }
    QPushButton* AddRingButton() const { return m_addRing; }
    QPushButton* DeleteRingButton() const { return m_deleteRing; }
    QWidget* LineGroup() const { return m_lineGroup; }

protected:
    // Delete, C, V and X in the point grid and Delete in the ring grid, with
    // or without Ctrl, run their buttons' commands when those are enabled.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void EditLatitude(int row);
    void TransferFeatureToControls();
    void TransferControlsToFeature();
    void FillFeatureBox();
    bool LoadFeatureRow(int row);
    void MarkUnsaved();
    void OnImport();
    void OnExport();
    void ReadSettings();
    void WriteSettings();

    std::unique_ptr<CFeatureOverlay> m_feature;
    std::vector<CFeaturePoint> m_clipboard;
    std::string m_currentName, m_baseFolder, m_defaultSeriesName, m_temporaryFolder;
    CFeatureManagerDlgSettings m_settings;
    bool m_saved = true;
    bool m_featuresChanged = false;
    bool m_gridUpdating = true;
    bool m_notifications = true;
    int m_featureRow = -1;
    size_t m_maxPoints;
    CToolTipManager m_toolTips;

    QComboBox* m_featureBox = nullptr;
    QPushButton* m_save = nullptr;
    QPushButton* m_remove = nullptr;
    QComboBox* m_typeBox = nullptr;
    QWidget* m_lineGroup = nullptr;
    CColourPicker* m_lineColour = nullptr;
    QComboBox* m_lineStyle = nullptr;
    QComboBox* m_lineWidth = nullptr;
    QComboBox* m_symbolBox = nullptr;
    TComboRowValues m_symbolValues; // the symbol chooser's value by row
    CColourPicker* m_markerColour = nullptr;
    QLabel* m_markerColourLabel = nullptr;
    // "Colour:", "Font:", "Size:" and "Style:" of the label settings.
    std::array<QLabel*, 4> m_labelCaptions{};
    QCheckBox* m_labels = nullptr;
    CColourPicker* m_labelColour = nullptr;
    CFontComboBox* m_fontBox = nullptr;
    QComboBox* m_sizeBox = nullptr;
    QPushButton* m_bold = nullptr;
    QPushButton* m_italic = nullptr;
    QPushButton* m_underline = nullptr;
    QLabel* m_noteIcon = nullptr;
    QCheckBox* m_rings = nullptr;
    CRangeRingsListCtrl* m_ringList = nullptr;
    QPushButton* m_addRing = nullptr;
    QPushButton* m_deleteRing = nullptr;
    QComboBox* m_unitsBox = nullptr;
    QTableWidget* m_points = nullptr;
    QPushButton* m_appendPoint = nullptr;
    QPushButton* m_insertPoint = nullptr;
    QPushButton* m_deletePoints = nullptr;
    QPushButton* m_cut = nullptr;
    QPushButton* m_copy = nullptr;
    QPushButton* m_paste = nullptr;
    QPushButton* m_toTop = nullptr;
    QPushButton* m_up = nullptr;
    QPushButton* m_down = nullptr;
    QPushButton* m_toBottom = nullptr;
    QPushButton* m_sort = nullptr;
    QPushButton* m_appendStation = nullptr;
    QPushButton* m_appendCursor = nullptr;
    QPushButton* m_centre = nullptr;
    QLabel* m_seriesNote = nullptr;
    IFeatureManagerHost* m_host = nullptr;
    double m_cursorLatitude = 390, m_cursorLongitude = 390;
};
