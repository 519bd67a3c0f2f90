#pragma once
// "Automatic import settings": the tree of image types, their sources and the
// outputs of each source, with the page of the selected source or output,
// and the saved configurations; and the "Automatic import status" panel.
#include "automation/AutoImporter.h"
#include "core/gui/StickyDlg.h"

#include <memory>
#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;

// Inserts text before the first entry from start that compares greater
// ignoring case; -1 without a combo box.
int InsertComboStringSorted(QComboBox* combo, const std::string& text, int start);
// Lists the configurations saved in folder by their titles, "(new)" first
// when addNew; keeps the selected text when keepSelection.
bool FillSettingsCombo(QComboBox* combo, const std::string& folder, bool keepSelection, bool create,
                       bool addNew);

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
    // Where saved configurations are kept.
    void SetConfigurationFolder(const std::string& folder) { m_folder = folder; }
    // The file a saved configuration of this name is kept in ("" for a name
    // that is not a plain file name).
    std::string BuildSettingsFilePath(const std::string& name) const;

    void InitControls() override;
    void TransferToControls() override;
    bool TransferFromControls() override;
    void UpdateControlStates() override;

    void OnAddSource();
    void OnAddOutput();
    void OnDuplicate();
    void OnDelete();
    void OnCut();
    void OnCopy();
    void OnPaste();
    void OnMove(int how); // 0 to top, 1 up, 2 down, 3 to bottom
    bool OnSave();
    bool OnRemove();
    void OnLoad();
    void OnConfigurationEdited();

    QTreeWidget* Tree() const { return m_tree; }
    QComboBox* ConfigurationCombo() const { return m_combo; }
    QLineEdit* NameEdit() const { return m_nameEdit; }
    QLineEdit* SourcePathEdit() const { return m_sourcePathEdit; }
    QLineEdit* OutputPathEdit() const { return m_outputPathEdit; }
    QLineEdit* SatelliteEdit() const { return m_satelliteEdit; }
    QComboBox* FileNameKindCombo() const { return m_fileNameKind; }
    QLineEdit* FileNameEdit() const { return m_fileNameEdit; }
    QPushButton* Button(const char* text) const;
    int GetCurrentConfiguration() const { return m_current; }
    // The tree position of the selection: image type, source and output indexes (-1 none).
    void GetSelection(int32_t* type, int* source, int* output) const;
    bool Select(int32_t type, int source, int output);

private:
    void BuildControls();
    void FillTree();
    void ShowPage();
    void TakePage();
    void RemoveSelected();
    CAutoImportSource* SelectedSource() const;
    CAutoImportJob* SelectedJob() const;

    CAutoImportSettings m_settings;
    std::string m_folder;
    int m_current = -1;
    bool m_filling = false;
    // What Cut or Copy took: a source or an output.
    std::unique_ptr<CAutoImportSource> m_clipSource;
    std::unique_ptr<CAutoImportJob> m_clipJob;

    QComboBox* m_combo;
    QTreeWidget* m_tree;
    QRadioButton *m_above, *m_below;
    QStackedWidget* m_pages;
    QLineEdit *m_nameEdit, *m_sourcePathEdit, *m_defaultOutputEdit;
    QLineEdit *m_jobNameEdit, *m_satelliteEdit, *m_outputPathEdit, *m_fileNameEdit;
    QCheckBox *m_useDefaultOutput, *m_onlyNew, *m_addSatellite, *m_addTime, *m_archive;
    QComboBox* m_fileNameKind;
};

class CAutoImportStatusDialogBar : public CStickyDlg {
    Q_OBJECT
public:
    explicit CAutoImportStatusDialogBar(QWidget* parent = nullptr);
    void SetStatus(const CAutoImporterStatus& status);
    std::string GetValue(int field) const;

private:
    QLabel* m_values[7];
};
