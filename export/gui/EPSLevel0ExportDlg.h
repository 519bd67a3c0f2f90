#pragma once
// The EPS level 0 export of archived AHRPT passes: choose a pass, tick the
// instrument products to write and the output folder, "Export".
#include "export/PacketFilter.h"
#include "polar/gui/PolarOrbiterDlg.h"

#include <string>

class QCheckBox;
class QListWidget;
class QListWidgetItem;
namespace plat {
class IProgressNotification;
}

struct CPolarOrbiterEPSLevel0ExporterDlgSettings {
    int m_displayOverlays = 1;
    CFilter m_filter;
    std::string m_outputPath;
    CPolarOrbiterEPSLevel0ExporterDlgSettings();
};

class CAHRPTEPSLevel0ExporterDlg : public CPolarOrbiterDlg {
    Q_OBJECT
public:
    explicit CAHRPTEPSLevel0ExporterDlg(QWidget* parent = nullptr);
    ~CAHRPTEPSLevel0ExporterDlg() override;

    void InitControls() override;
    void UpdateControlStates() override;
    void TransferToControls() override;
    bool TransferFromControls() override;
    bool OnLoadPass() override;

    // Runs the export with the progress dialog; shows the failure message
    // unless the user cancelled. True on success and on cancel.
    bool OnExport();
    // The export itself: every selected pass file the filter lets through.
    bool ExportFiles(plat::IProgressNotification* progress, bool* cancelled);

    CPolarOrbiterEPSLevel0ExporterDlgSettings& Settings() { return m_settings; }
    QListWidget* ProductList() const { return m_products; }
    QPushButton* OutputButton() const { return m_outputButton; }
    QPushButton* ExportButton() const { return m_exportButton; }
    const std::vector<std::string>& GetWrittenPaths() const { return m_writtenPaths; }

    bool DestroyWindow() override;

protected:
    void done(int result) override;

private:
    std::string GetStickyKeyPath() const;
    void SaveOnce();
    void ReadSettings();
    void WriteSettings();
    void OnProductChanged(QListWidgetItem* item);
    void OnChooseOutput();

    CPolarOrbiterEPSLevel0ExporterDlgSettings m_settings;
    CAHRPTDlgHelper m_loader;
    std::string m_pathValue;
    int m_passIndexValue = -1;
    bool m_saved = false;
    bool m_filling = false;
    std::vector<std::string> m_writtenPaths;
    QListWidget* m_products = nullptr;
    QLineEdit* m_outputEdit = nullptr;
    QPushButton* m_outputButton = nullptr;
    QCheckBox* m_showOverlays = nullptr;
    QPushButton* m_exportButton = nullptr;
};
void RegisterEPSLevel0ExportCommand();
