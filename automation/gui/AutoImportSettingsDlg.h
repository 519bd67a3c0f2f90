#pragma once
// "Automatic import settings": the tree of image types, their sources and the
// outputs of each source, with the page of the selected source or output,
// and the saved configurations; and the "Automatic import status" panel.
#include "automation/AutoImporter.h"
#include "core/Settings.h"
#include "core/gui/StickyDlg.h"
#include "core/gui/TCImageList.h"

#include <QGroupBox>
#include <functional>
#include <memory>
#include <string>

class QCheckBox;
class QMenu;
class QSpinBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QTreeWidget;
class QTimer;
class QTreeWidgetItem;

// Lists the configurations saved in folder by their titles, "(new)" first
// when addNew; keeps the selected text when keepSelection.
bool FillSettingsCombo(QComboBox* combo, const std::string& folder, bool keepSelection, bool create,
                       bool addNew);

// The remembered settings of the automatic import settings dialog: none, so
// nothing is kept under its placement key.
class CAutoImportSettingsDlgSettings : public CSettings {
public:
    CSettings& CopyFrom(const CSettings&) override { return *this; }
    void SetDefaults() override {}
    bool ReadRegistry(HKEY, const std::string&, bool = true, HKEY = nullptr) override { return false; }
    bool WriteRegistry(HKEY, const std::string&, HKEY = nullptr) override { return false; }
};

// The page beside the tree for the selected source or output. The settings
// dialog fills in and wires the fields, since they edit its configuration.
class CAutoImportItemSettingsDlg : public QGroupBox {
public:
    explicit CAutoImportItemSettingsDlg(const QString& title, QWidget* parent = nullptr) : QGroupBox(title, parent) {}
};

class CAutoImportSourceDlg : public CAutoImportItemSettingsDlg {
public:
    explicit CAutoImportSourceDlg(QWidget* parent = nullptr) : CAutoImportItemSettingsDlg("Source settings", parent) {}
};

class CAutoImportJobDlg : public CAutoImportItemSettingsDlg {
public:
    explicit CAutoImportJobDlg(QWidget* parent = nullptr) : CAutoImportItemSettingsDlg("Output settings", parent) {}
};

class CAutoImportSettingsDlg : public CModalSettingsDlg {
    Q_OBJECT
public:
    static constexpr const char* kExtension = ".ais";
    // The image types offered at the top of the tree.
    struct TImageType {
        int32_t code;
        const char* name;
    };
    static const std::vector<TImageType>& ImageTypes();

    explicit CAutoImportSettingsDlg(QWidget* parent = nullptr);
    ~CAutoImportSettingsDlg() override;

    void SetSettings(const CAutoImportSettings& settings) { m_settings.CopyFrom(settings); }
    const CAutoImportSettings& GetSettings() const { return m_settings; }
    const CAutoImportSettingsDlgSettings& GetDlgSettings() const { return m_dlgSettings; }
    // Where saved configurations are kept.
    void SetConfigurationFolder(const std::string& folder) { m_folder = folder; }
    // The file a saved configuration of this name is kept in ("" for a name
    // that is not a plain file name).
    std::string BuildSettingsFilePath(const std::string& name) const;

    void InitControls() override;
    void TransferToControls() override;
    bool TransferFromControls() override;
    void UpdateControlStates() override;

    // Where an added, duplicated or pasted item goes: beside the selected
    // item of its own level, or first or last among the children of the
    // selected item (the sources of an image type, the outputs of a source).
    enum EPlace { placeAbove, placeBelow, placeFirst, placeLast };
    // The buttons place by the destination radios.
    void OnAddSource();
    void OnAddOutput();
    void OnDuplicate();
    void OnDelete();
    void OnCut();
    void OnCopy();
    void OnPaste();
    void OnMove(int how); // 0 to top, 1 up, 2 down, 3 to bottom
    bool AddSource(EPlace place);
    bool AddOutput(EPlace place);
    bool Duplicate(EPlace place);
    bool Paste(EPlace place);
    // "Test output" (button 1179, command 33213): runs the selected output once.
    void OnTestOutput();
    bool CanTestOutput() const;
    // Why "Test output" is greyed, shown beside it; empty when it is not.
    QLabel* TestOutputHint() const { return m_testHint; }
    void OnOK() override;
    // What "Test output" works with; read from the station's settings when
    // not given.
    void SetTestEnvironment(const TAutoImportEnvironment& environment);
    // What the last "Test output" said.
    const std::string& GetTestReport() const { return m_testReport; }

    // The commands of the tree's context menus (ids 33189 to 33213).
    enum : int {
        cmdDuplicateAbove = 33189,
        cmdAddSourceAbove = 33190,
        cmdAddSourceBelow = 33191,
        cmdAddSourceFirst = 33192,
        cmdAddSourceLast = 33193,
        cmdAddOutputAbove = 33194,
        cmdAddOutputBelow = 33195,
        cmdAddOutputFirst = 33196,
        cmdAddOutputLast = 33197,
        cmdDuplicateBelow = 33198,
        cmdRename = 33199,
        cmdDelete = 33200,
        cmdCut = 33201,
        cmdCopy = 33202,
        cmdPasteAbove = 33203,
        cmdPasteBelow = 33204,
        cmdPasteFirstInType = 33205,
        cmdPasteLastInType = 33206,
        cmdPasteFirstInSource = 33207,
        cmdPasteLastInSource = 33208,
        cmdToTop = 33209,
        cmdUp = 33210,
        cmdDown = 33211,
        cmdToBottom = 33212,
        cmdTestOutput = 33213,
    };
    // The context menu of the selected item: 436 on an image type, 429 on a
    // source, 435 on an output; each entry carries its command id as data and
    // is enabled only when its command can act. False with nothing selected.
    bool BuildContextMenu(QMenu& menu);
    bool IsCommandEnabled(int command) const;
    void OnCommand(int command);

    // Stands in for the folder dialog of the "Choose..." buttons (by id):
    // false for Cancel. Null restores the dialog. The folder fields take no
    // typing: a folder comes only from its button.
    using FolderChooser = std::function<bool(int chooseId, std::string* folder)>;
    static void SetFolderChooser(FolderChooser chooser);
    // The source page (template 377) and output page (378); their controls
    // carry their ids as object names ("c<id>").
    CAutoImportSourceDlg* SourcePage() const { return m_sourcePage; }
    CAutoImportJobDlg* JobPage() const { return m_jobPage; }
    bool OnSave();
    bool OnRemove();
    void OnLoad();
    void OnConfigurationEdited();

    QTreeWidget* Tree() const { return m_tree; }
    // The tree's pictures: image type, source folder, output.
    enum : int { kImageType = 0, kImageSource = 1, kImageOutput = 2 };
    const CTCImageList& TreeImages() const { return m_treeImages; }
    QComboBox* ConfigurationCombo() const { return m_combo; }
    QLineEdit* NameEdit() const { return m_nameEdit; }
    QLineEdit* SourcePathEdit() const { return m_sourcePathEdit; }
    QLineEdit* OutputPathEdit() const { return m_outputPathEdit; }
    QLineEdit* FileNameEdit() const { return m_fileNameEdit; }
    QPushButton* Button(const char* text) const;
    // The number of files imported at the same time (the importer's workers).
    QSpinBox* WorkersSpin() const { return m_workers; }
    int GetCurrentConfiguration() const { return m_current; }
    // The tree position of the selection: image type, source and output indexes (-1 none).
    void GetSelection(int32_t* type, int* source, int* output) const;
    static void GetPosition(QTreeWidgetItem* item, int32_t* type, int* source, int* output);
    bool Select(int32_t type, int source, int output);

private:
    void BuildControls();
    void BuildSourcePage();
    void BuildJobPage();
    void OnChooseFolder(int chooseId, QLineEdit* edit);
    // A chosen folder is taken when it passes the checks; otherwise the
    // reason is said and the field keeps the stored folder. False when refused.
    bool AcceptFolder(QLineEdit* edit, std::string folder);
    std::string* FolderOf(QLineEdit* edit) const;
    void UpdateTestOutputHint();
    // Puts the item beside the selection or into it; false when it has no place there.
    bool InsertSource(EPlace place, std::unique_ptr<CAutoImportSource> item);
    bool InsertJob(EPlace place, std::unique_ptr<CAutoImportJob> item);
    void OnJobChanged();
    // The end of a label edit in the tree: the item's new name goes into the
    // configuration and onto its page.
    void OnItemRenamed(QTreeWidgetItem* item);
    void OnEditOverlays();
    // The selection's level: -1 none, 0 image type, 1 source, 2 output.
    int SelectedLevel() const;
    void FillTree();
    void SetTreeImage(QTreeWidgetItem* item, int image) const;
    void ShowPage();
    void TakePage();
    void RemoveSelected();
    CAutoImportSource* SelectedSource() const;
    CAutoImportJob* SelectedJob() const;

    CAutoImportSettingsDlgSettings m_dlgSettings;
    CAutoImportSettings m_settings;
    std::unique_ptr<TAutoImportEnvironment> m_testEnvironment;
    std::string m_testReport;
    std::string m_folder;
    int m_current = -1;
    bool m_filling = false;
    // What Cut or Copy took: a source or an output.
    std::unique_ptr<CAutoImportSource> m_clipSource;
    std::unique_ptr<CAutoImportJob> m_clipJob;

    QComboBox* m_combo;
    QTreeWidget* m_tree;
    CTCImageList m_treeImages;
    QRadioButton *m_above, *m_below;
    QStackedWidget* m_pages;
    CAutoImportSourceDlg* m_sourcePage;
    CAutoImportJobDlg* m_jobPage;
    // The source page.
    QLineEdit *m_nameEdit, *m_sourcePathEdit, *m_defaultOutputEdit, *m_defaultArchiveEdit;
    QCheckBox *m_archiveByDefault, *m_defaultDelete;
    QSpinBox* m_defaultDays;
    // The output page.
    QLineEdit *m_jobNameEdit, *m_outputPathEdit, *m_fileNameEdit, *m_archiveEdit;
    QCheckBox *m_automaticName, *m_onlyNew, *m_addSatellite, *m_addTime, *m_archive, *m_delete;
    QComboBox *m_imageTypeList, *m_satelliteList;
    QRadioButton *m_defaultOverlays, *m_customOverlays, *m_useDefaultOutput, *m_chosenOutput;
    QRadioButton *m_nameImageType, *m_nameOriginal, *m_nameTyped, *m_useDefaultArchive, *m_customArchive;
    QLabel* m_defaultOutputLabel;
    QSpinBox* m_days;
    QSpinBox* m_workers;
    QPushButton *m_editOverlays, *m_testOutput;
    QLabel* m_testHint;
};

class CAutoImportStatusDialogBar : public CStickyDlg {
    Q_OBJECT
public:
    explicit CAutoImportStatusDialogBar(QWidget* parent = nullptr);
    void SetStatus(const CAutoImporterStatus& status);
    std::string GetValue(int field) const;
    // Shows what the importer publishes, read by a timer every interval
    // while the panel exists; null stops following.
    void Follow(CAutoImporter* importer, int intervalMs = 1000);

private:
    void Refresh();

    CAutoImporterStatus m_status;
    QLabel* m_values[7];
    CAutoImporter* m_importer = nullptr;
    QTimer* m_timer = nullptr;
};
