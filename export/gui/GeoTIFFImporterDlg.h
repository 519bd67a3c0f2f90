#pragma once
// The dialog of File > Import > GeoTIFF...: the GeoTIFF pictures of one
// import file type found in a folder, the chosen one imported into a preview
// with its navigation and overlays, and saved as an image document.
#include "core/Settings.h"
#include "controls/Popup.h"
#include "core/gui/StickyDlg.h"
#include "export/GeoTIFFImporter.h"
#include "export/ImportFileTypes.h"
#include "overlays/Overlays.h"

#include <list>
#include <memory>
#include <string>
#include <vector>

class CImageControl;
class CProgressDlg;
class CProgressDlgProgressNotification;
class COstrelApp;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTreeWidget;

class CGeoTIFFImporterDlgSettings : public CSettings {
public:
    CGeoTIFFImporterDlgSettings() { CGeoTIFFImporterDlgSettings::SetDefaults(); }
    CSettings& CopyFrom(const CSettings& other) override;
    void SetDefaults() override;
    bool ReadRegistry(HKEY root, const std::string& keyPath, bool reset = true,
                      HKEY openKey = nullptr) override;
    bool WriteRegistry(HKEY root, const std::string& keyPath, HKEY openKey = nullptr) override;

    std::string m_parametersName;
    int m_sortColumn = 0; // 0 date, 1 time, 2 satellite
    bool m_sortAscending = false;
    bool m_displayOverlays = true;
    bool m_fileNameUseOriginal = false;
    bool m_fileNameIncludeSatellite = true;
    bool m_fileNameIncludeDateTime = true;
    bool m_openLastSaved = true;
};

// A progress window's share of an import or save: waits between tries run
// the window's own event loop, so the program stays alive and Cancel works.
class CImportProgressDlgAdapter : public IImportProgress {
public:
    CImportProgressDlgAdapter(CProgressDlg* dialog, int parts);
    ~CImportProgressDlgAdapter() override;
    void OnProgress(double fraction) override;
    bool IsCancelled() override;
    void SetStatusText(const std::string& text) override;
    void EnableCancel(bool enable) override;
    void NextPart() override;
    bool Wait(int ms) override;

private:
    CProgressDlg* m_dialog;
    std::unique_ptr<CProgressDlgProgressNotification> m_notification;
};

class CGeoTIFFImporterDlg : public CStickyDlg {
    Q_OBJECT
public:
    enum { IDD = 372 };

    explicit CGeoTIFFImporterDlg(QWidget* parent = nullptr);
    ~CGeoTIFFImporterDlg() override;

    void InitControls() override;
    void TransferToControls() override;
    bool TransferFromControls() override;
    void UpdateControlStates() override;
    // "Overlays...": the imported image's overlay set, drawn anew on OK.
    void OnOverlays();
    void OnSizeDelta(int dx, int dy) override;
    void OnCancel() override;

    void FindImages();
    void OnImport();
    void OnSaveAs();
    void OnChooseFolder();
    void OnHeaderClicked(int column);
    void UpdatePosition();

    // State the tests look at.
    CGeoTIFFImporter& GetImporter() { return m_importer; }
    CImportFileTypeParametersArray& GetFileTypes() { return m_fileTypes; }
    const CGeoTIFFImporterDlgSettings& GetSettings() const { return m_settings; }
    bool IsImported() const { return m_imported; }
    bool IsSaved() const { return m_saved; }
    QPushButton* OverlaysButton() const { return m_overlaysButton; }
    const std::string& GetFolder() const { return m_folder; }
    QTreeWidget* List() const { return m_list; }
    QLabel* Status() const { return m_status; }
    QLineEdit* FolderEdit() const { return m_folderEdit; }
    QLabel* TypeHint() const { return m_typeHint; }
    QComboBox* TypeCombo() const { return m_typeCombo; }
    QPushButton* ImportButton() const { return m_importButton; }
    QPushButton* SaveButton() const { return m_saveButton; }
    QLabel* PositionText() const { return m_position; }
    QLineEdit* CursorColumnEdit() const { return m_columnEdit; }
    QLineEdit* CursorLineEdit() const { return m_lineEdit; }
    QLabel* DateText() const { return m_dateText; }
    QLabel* TimeLabel() const { return m_timeText; }
    QLabel* SatelliteText() const { return m_satelliteText; }
    CImageControl* Preview() const { return m_preview; }
    const CToolTipManager& GetToolTips() const { return m_toolTips; }
    // The name Save as offers, with its extension.
    std::string ProposedFileName();
    // Row (in list order) of the entry with that index into the found files; -1 when not listed.
    int RowOfEntry(size_t index) const;
    // The type that takes any GeoTIFF picture of the folder, whatever its name.
    static const char* AnyGeoTIFFName();

private:
    void BuildControls();
    void FillList();
    // The status line: why the selected file cannot be imported, else what the search found.
    void ShowSelectionStatus();
    std::string TimeText(int64_t time, const char* format) const;
    int64_t DisplayBias() const;
    void ClearImported();
    void AddAnyGeoTIFFTypes();
    bool IsAnyGeoTIFFChosen() const;
    // The list's third column: the satellite, or for any GeoTIFF the file's name.
    std::string EntryLabel(size_t index) const;

    CGeoTIFFImporterDlgSettings m_settings;
    CToolTipManager m_toolTips;
    CImportFileTypeParametersArray m_fileTypes;
    CGeoTIFFImporter m_importer;
    COverlays m_overlays;
    std::vector<TImportFileDetails> m_files;
    // Why each found file cannot be imported; empty for one that can.
    std::vector<std::string> m_refusals;
    std::string m_foundStatus; // what the last search found, shown while no refused file is selected
    int m_anyGreyId = -1, m_anyColourId = -1;
    // What the imported picture is, where its type's name only says "any file"; else empty.
    std::string m_importedPictureType;
    int m_selected = -1;
    bool m_imported = false;
    bool m_saved = false;
    std::string m_folder;
    std::string m_saveFolder;
    int m_timeDisplay = 1;
    int m_positionFormat = 1;
    bool m_floatingWindows = true;

    QLineEdit* m_folderEdit = nullptr;
    QComboBox* m_typeCombo = nullptr;
    QLabel* m_typeHint = nullptr;
    QTreeWidget* m_list = nullptr;
    QLabel* m_status = nullptr;
    QPushButton* m_importButton = nullptr;
    QLabel* m_noImage = nullptr;
    QWidget* m_importedGroup = nullptr;
    QLabel* m_dateText = nullptr;
    QLabel* m_timeText = nullptr;
    QLabel* m_satelliteText = nullptr;
    CImageControl* m_preview = nullptr;
    QCheckBox* m_showOverlays = nullptr;
    QLabel* m_position = nullptr;
    QLineEdit* m_columnEdit = nullptr;
    QLineEdit* m_lineEdit = nullptr;
    QRadioButton* m_typeNameRadio = nullptr;
    QRadioButton* m_originalRadio = nullptr;
    QCheckBox* m_addSatellite = nullptr;
    QCheckBox* m_addTime = nullptr;
    QPushButton* m_saveButton = nullptr;
    QPushButton* m_overlaysButton = nullptr;
    QCheckBox* m_openAfter = nullptr;
};

// File > Import > GeoTIFF... (command 33052).
void RegisterGeoTIFFImportCommand(COstrelApp& app);
