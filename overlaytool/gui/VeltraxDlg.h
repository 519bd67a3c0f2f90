#pragma once
// The overlay tool's main window: imports text, KML/KMZ and shapefile data as
// overlay files into the main program's overlay folder, lists that folder's
// overlays, exports one as text, deletes one and opens the folder.
#include "controls/Popup.h"
#include "platform/gui/Dialog.h"

#include <cstddef>
#include <functional>
#include <string>

class CProgressDlg;
class QAction;
class QLabel;
class QLineEdit;
class QComboBox;
class QPushButton;

// The overlay tool's about box: its icon, name and version, and the ownership notice.
class CAboutDlg : public plat::Dialog {
public:
    explicit CAboutDlg(QWidget* parent = nullptr);
    std::string GetProgramText() const;
    std::string GetNoticeText() const;

private:
    QLabel* m_program = nullptr;
    QLabel* m_notice = nullptr;
};

class CVeltraxDlg : public plat::Dialog {
public:
    // Stand-in for the file dialogs (tests and unattended runs); it answers
    // false for Cancel.
    using FileChooser =
        std::function<bool(bool open, const std::string& title, const std::string& filter,
                           const std::string& initialPath, int* filterIndex, std::string* chosen)>;
    static void SetFileChooser(FileChooser chooser);
    // Stand-in for the folder of the program file (tests); empty: the real one.
    static void SetProgramFolder(const std::string& folder);
    // Called with the progress window of a KML import once it shows (tests).
    static void SetProgressHook(std::function<void(CProgressDlg&)> hook);
    // The most points an imported KML overlay may hold (lowered by tests).
    void SetMaxPoints(size_t maxPoints) { m_maxPoints = maxPoints; }

    explicit CVeltraxDlg(QWidget* parent = nullptr);
    ~CVeltraxDlg() override;

    bool OnInitDialog() override;
    bool DestroyWindow() override;
    void DoDataExchange(plat::DataExchange& dx) override;

    void OnChoose();
    void OnImport();
    void OnRefresh();
    void OnExport();
    void OnDelete();
    void OnShowOverlays();
    void OnNameChanged();
    void OnSelectionChanged();
    // The window menu's commands: 16 to 31 open the about box.
    void OnSysCommand(int id);

    void ListOverlays(bool exchange);
    void UpdateButtons();
    bool LoadSettings();
    bool SaveSettings();

    // Each works on the source path, overlay name and overlay folder; false
    // with the reason in the last error text.
    bool ImportTextOverlay();
    bool ImportKMLOverlay();
    bool ImportShapefileOverlay();

    const std::string& GetOverlayFolder() const { return m_overlayFolder; }
    const std::string& GetTemporaryFolder() const { return m_temporaryFolder; }
    const std::string& GetLastError() const { return m_lastError; }
    const CToolTipManager& GetToolTips() const { return m_toolTips; }

    QLineEdit* m_sourceEdit = nullptr;
    QLineEdit* m_nameEdit = nullptr;
    QComboBox* m_overlayCombo = nullptr;
    QPushButton* m_chooseButton = nullptr;
    QPushButton* m_importButton = nullptr;
    QPushButton* m_refreshButton = nullptr;
    QPushButton* m_exportButton = nullptr;
    QPushButton* m_deleteButton = nullptr;
    QPushButton* m_showButton = nullptr;
    QPushButton* m_closeButton = nullptr;
    // "&About..." in the window's own menu (its context menu), after a separator.
    QAction* m_aboutAction = nullptr;

private:
    std::string TargetPath(const std::string& name) const;
    void ShowImportReport(const std::string& text, const std::string& reason, unsigned flags);

    CToolTipManager m_toolTips;
    std::string m_overlayFolder;
    std::string m_temporaryFolder;
    bool m_nameTyped = false;
    bool m_settingControls = false;
    std::string m_importPath;
    std::string m_exportPath;
    int m_importFilter = 1;
    int m_exportFilter = 1;
    std::string m_sourcePath;
    std::string m_overlayName;
    std::string m_selectedOverlay;
    std::string m_lastError;
    std::string m_lastNote; // what the last import that succeeded left out
    bool m_cancelled = false;
    size_t m_maxPoints;
};
