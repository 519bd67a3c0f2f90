#pragma once
// The modal dialog of the importers of raw polar-orbiter recordings: source
// folder, list of recordings with check boxes, output folder, and the import
// run with its progress dialog. The importer object does the work.
#include "controls/Popup.h"
#include "core/gui/StickyDlg.h"
#include "polar/PolarImporter.h"

#include <memory>
#include <string>

class CImageControl;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTreeWidget;
class QTreeWidgetItem;

class CPolarOrbiterImporterDlg : public CStickyDlg {
    Q_OBJECT
public:
    CPolarOrbiterImporterDlg(std::unique_ptr<CPolarOrbiterImporter> importer, QWidget* parent = nullptr);
    ~CPolarOrbiterImporterDlg() override;

    void SetEnvironment(const TImporterEnvironment& environment, bool floatingWindows);
    CPolarOrbiterImporter& GetImporter() { return *m_importer; }

    void InitControls() override;
    void UpdateControlStates() override;
    void TransferToControls() override;
    bool TransferFromControls() override;
    bool DestroyWindow() override;

    // Lists the source folder's recordings. Asked to, the dialog grows for
    // names its list cannot show whole; it does not at the open of a dialog the
    // user left at a size of their own.
    void RefreshList(bool growForNames = true);
    void OnImport();
    void SetAllChecks(bool on);
    void ShowDetails();
    // Sets the check of a list row (in list order) as a click in its check column does.
    void ToggleCheck(int row);
    void OnShowOverlays();

    QTreeWidget* List() const { return m_list; }
    QLabel* Status() const { return m_status; }
    QLabel* Warning() const { return m_warning; }
    QPushButton* ImportButton() const { return m_import; }
    QRadioButton* OtherPathRadio() const { return m_otherRadio; }
    QLineEdit* OutputEdit() const { return m_outputEdit; }
    QLineEdit* InputEdit() const { return m_inputEdit; }
    QCheckBox* PurgeCheck() const { return m_purge; }
    CImageControl* Preview() const { return m_preview; }
    QCheckBox* ShowOverlaysCheck() const { return m_showOverlays; }
    const CToolTipManager& GetToolTips() const { return m_toolTips; }

protected:
    void done(int result) override;

private:
    void BuildControls();
    void ChooseFolder(bool source);
    // The folder typed into the source field, taken as a chosen one is.
    void TakeTypedSource();
    void SaveSettings();

    std::unique_ptr<CPolarOrbiterImporter> m_importer;
    bool m_floatingWindows = true;
    int m_tickedCount = 0;
    bool m_saved = false;
    CToolTipManager m_toolTips;
    QLineEdit* m_inputEdit = nullptr;
    QTreeWidget* m_list = nullptr;
    QLabel* m_status = nullptr;
    QLabel* m_icon = nullptr;
    QLabel* m_warning = nullptr;
    QRadioButton* m_sameRadio = nullptr;
    QRadioButton* m_otherRadio = nullptr;
    QLineEdit* m_outputEdit = nullptr;
    QPushButton* m_outputChoose = nullptr;
    QCheckBox* m_purge = nullptr;
    QLabel* m_noPreview = nullptr;
    CImageControl* m_preview = nullptr;
    QCheckBox* m_showOverlays = nullptr;
    QPushButton* m_selectAll = nullptr;
    QPushButton* m_selectNone = nullptr;
    QPushButton* m_import = nullptr;
};

// The layer of the importers of raw HRPT recordings: its importer copies and
// indexes the recordings minor frame by minor frame, with a preview of 680
// rows, each standing for 8 scan lines.
class CHRPTImporterDlg : public CPolarOrbiterImporterDlg {
    Q_OBJECT
public:
    CHRPTImporterDlg(std::unique_ptr<CHRPTImporter> importer, QWidget* parent = nullptr);
};

class CDundeeImporterDlg : public CHRPTImporterDlg {
    Q_OBJECT
public:
    explicit CDundeeImporterDlg(QWidget* parent = nullptr);
};

class CQuorumImporterDlg : public CHRPTImporterDlg {
    Q_OBJECT
public:
    explicit CQuorumImporterDlg(QWidget* parent = nullptr);
};

class CLegacyImporterDlg : public CHRPTImporterDlg {
    Q_OBJECT
public:
    explicit CLegacyImporterDlg(QWidget* parent = nullptr);
};
