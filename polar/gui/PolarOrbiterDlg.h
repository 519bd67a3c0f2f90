#pragma once
// Base of every dialog that works on the archived passes of one polar data
// type: lists the passes of a folder by date and time, loads the chosen one
// through its family's pass loader and previews it with its map overlay and
// the latitude and longitude under the mouse. A derived dialog makes the
// controls and tells the base which control plays which role.
#include "controls/Popup.h"
#include "core/DateTime.h"
#include "core/gui/StickyDlg.h"
#include "polar/AcquiredFileScanner.h"

#include <memory>
#include <string>
#include <vector>

class CAcquiredFile;
class CSettings;
class CAHRPTFile;
class CPolarOrbiterFile;
class CHRPTFileBase;
class CNavigation;
class CMultiColumnComboBox;
class COSTRELImageControl;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

class CPolarOrbiterDlg;

// Picks a family's files out of the selected pass, describes the pass in the
// dialog and loads its preview.
class CPolarOrbiterDlgHelper {
public:
    CPolarOrbiterDlgHelper() = default;
    explicit CPolarOrbiterDlgHelper(CPolarOrbiterDlg* dialog) : m_dialog(dialog) {}
    void Attach(CPolarOrbiterDlg* dialog) { m_dialog = dialog; }
    virtual void Reset() { m_dialog = nullptr; }
    virtual bool LoadSelectedPass() { return m_dialog != nullptr; }

protected:
    CPolarOrbiterDlg* m_dialog = nullptr;
};

// An HRPT pass is one file.
class CHRPTDlgHelperBase : public CPolarOrbiterDlgHelper {
public:
    using CPolarOrbiterDlgHelper::CPolarOrbiterDlgHelper;
    void Reset() override;
    bool LoadSelectedPass() override;
    CHRPTFileBase* GetPassFile() const { return m_passFile; }

private:
    CHRPTFileBase* m_passFile = nullptr;
};

// An AHRPT pass is one file per APID: the AVHRR lines with channel 3A (103)
// and with 3B (104), and the administrative message (6).
class CAHRPTDlgHelper : public CPolarOrbiterDlgHelper {
public:
    using CPolarOrbiterDlgHelper::CPolarOrbiterDlgHelper;
    void Reset() override;
    bool LoadSelectedPass() override;

    CAHRPTFile* Get3AFile() const { return m_file3A; }
    CAHRPTFile* Get3BFile() const { return m_file3B; }
    CAHRPTFile* GetAdminFile() const { return m_adminFile; }
    bool Is3AValid() const { return m_valid3A; }
    bool Is3BValid() const { return m_valid3B; }
    bool IsAdminValid() const { return m_adminValid; }
    // The AVHRR file that starts first, and the other one (the same when the
    // pass has only one).
    CAHRPTFile* GetMainFile() const { return m_mainFile; }
    CAHRPTFile* GetOtherFile() const { return m_otherFile; }

private:
    void Clear();
    CAHRPTFile* m_file3A = nullptr;
    CAHRPTFile* m_file3B = nullptr;
    CAHRPTFile* m_adminFile = nullptr;
    bool m_valid3A = false, m_valid3B = false, m_adminValid = false;
    CAHRPTFile* m_mainFile = nullptr;
    CAHRPTFile* m_otherFile = nullptr;
};

// A DMSP pass is a set of part files; the image parts carry the visible and
// the infra-red channel.
class CDMSPDlgHelper : public CPolarOrbiterDlgHelper {
public:
    using CPolarOrbiterDlgHelper::CPolarOrbiterDlgHelper;
    void Reset() override;
    bool LoadSelectedPass() override;
    CPolarOrbiterFile* GetVisibleFile() const { return m_visibleFile; }
    CPolarOrbiterFile* GetInfraredFile() const { return m_infraredFile; }
    // The file the pass was described from.
    CPolarOrbiterFile* GetDescribingFile() const { return m_describingFile; }

private:
    CPolarOrbiterFile* m_visibleFile = nullptr;
    CPolarOrbiterFile* m_infraredFile = nullptr;
    CPolarOrbiterFile* m_describingFile = nullptr;
};

class CPolarOrbiterDlg : public CStickyDlg {
    Q_OBJECT
public:
    static constexpr uint32_t kRefreshMessage = plat::WM_USER + 700;
    using PassFiles = CAcquiredFileScanner::Group;

    CPolarOrbiterDlg(int dataType, int templateId, QWidget* parent);
    ~CPolarOrbiterDlg() override;

    void SetFolder(const std::string& folder);
    std::string GetFolder() const;
    int GetDataType() const { return m_dataType; }

    void InitControls() override;
    void UpdateControlStates() override;
    plat::LRESULT WindowProc(uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) override;

    void StartRefresh();
    void Refresh(bool keepSelection);
    virtual bool LoadPass(int index);
    virtual bool OnLoadPass() { return false; }
    virtual void SetPassInfo(const std::string& satelliteName, int direction, int lines, const std::string& extra);
    virtual bool LoadPreview(CAcquiredFile* file);
    void OnPassSelected();
    void OnLatest();
    void OnPreviewSettingChanged();
    void OnBrowseFolder(const std::string& caption, const std::string& instruction);
    void UpdatePosition();
    void OnDestroy();

    // What the loaders read and set.
    const PassFiles* GetPassFiles() const { return m_passFiles; }
    void SetPassLoaded(bool loaded) { m_passLoaded = loaded; }
    bool IsPassLoaded() const { return m_passLoaded; }
    bool IsRefreshing() const { return m_refreshing; }
    void SetPassDescription(const std::string& satelliteName, CTime start, CTimeSpan ingestOffset);
    const std::string& GetSatelliteName() const { return m_satelliteName; }
    CTime GetPassStart() const { return m_passStart; }
    CTimeSpan GetIngestOffset() const { return m_ingestOffset; }
    CNavigation* GetPreviewNavigation() const { return m_previewNavigation.get(); }
    CAcquiredFileScanner& GetScanner() { return m_scanner; }
    std::string GetPassText() const;
    CMultiColumnComboBox* GetPassCombo() const { return m_passCombo; }
    COSTRELImageControl* GetPreview() const { return m_preview; }
    QLabel* GetPositionText() const { return m_positionText; }
    const CToolTipManager& GetToolTips() const { return m_toolTips; }

protected:
    // Reads the navigation of a preview; the derived dialogs accept only the
    // kinds they can work with.
    virtual std::unique_ptr<CNavigation> LoadPreviewNavigation(const std::string& path);
    void SetPassTextNow(const std::string& text);
    // The dialog's closing work, once however the window goes (closed from a modal run or destroyed):
    // the controls' values into the settings, the settings under the key, then OnDestroy.
    void SaveOnDestroy(CSettings& settings, const std::string& keyPath);
    void ShowNoPreview();

    int m_dataType;
    CToolTipManager m_toolTips;
    CAcquiredFileScanner m_scanner;
    bool m_refreshing = false;
    bool m_passLoaded = false;
    const PassFiles* m_passFiles = nullptr;
    std::string m_satelliteName;
    CTime m_passStart;
    CTimeSpan m_ingestOffset;
    std::unique_ptr<CNavigation> m_previewNavigation;
    bool m_savedOnDestroy = false;

    // Roles; a role left empty is skipped.
    std::string* m_folder = nullptr;
    int* m_passIndex = nullptr;
    int* m_overlayFlag = nullptr;
    QLineEdit* m_pathEdit = nullptr;
    QPushButton* m_chooseButton = nullptr;
    QPushButton* m_refreshButton = nullptr;
    QPushButton* m_latestButton = nullptr;
    QPushButton* m_closeButton = nullptr;
    QComboBox* m_referenceCombo = nullptr;
    CMultiColumnComboBox* m_passCombo = nullptr;
    QLabel* m_passText = nullptr;
    QWidget* m_previewFrame = nullptr;
    QWidget* m_noPreviewText = nullptr;
    QLineEdit* m_columnEdit = nullptr;
    QLineEdit* m_lineEdit = nullptr;
    QLabel* m_positionText = nullptr;
    COSTRELImageControl* m_preview = nullptr;
};

// The folder the program keeps its temporary tiles in, the time display and
// position format settings, and whether dialogs remember their placement (the
// "Floating windows" setting): the application's when it runs, else defaults.
std::string PolarDialogTemporaryFolder();
int PolarDialogTimeDisplay();
int PolarDialogPositionFormat();
