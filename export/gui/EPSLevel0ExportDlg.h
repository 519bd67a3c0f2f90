#pragma once
// The EPS level 0 export of archived passes: choose a pass, tick the
// instrument products to write and the output folder, "Export".
#include "core/Settings.h"
#include "export/PacketFilter.h"
#include "polar/gui/PolarOrbiterDlg.h"

#include <string>
#include <vector>

class QCheckBox;
class QListWidget;
class QListWidgetItem;
namespace plat {
class IProgressNotification;
}

class CPolarOrbiterEPSLevel0ExporterDlgSettings : public CSettings {
public:
    CPolarOrbiterEPSLevel0ExporterDlgSettings() { SetDefaults(); }
    CPolarOrbiterEPSLevel0ExporterDlgSettings(const CPolarOrbiterEPSLevel0ExporterDlgSettings& other)
        : CSettings()
    {
        CopyFrom(other);
    }
    CPolarOrbiterEPSLevel0ExporterDlgSettings&
    operator=(const CPolarOrbiterEPSLevel0ExporterDlgSettings& other)
    {
        CopyFrom(other);
        return *this;
    }
    CSettings& CopyFrom(const CSettings& other) override;
    void SetDefaults() override;
    bool ReadRegistry(HKEY root, const std::string& keyPath, bool reset = true,
                      HKEY openKey = nullptr) override;
    bool WriteRegistry(HKEY root, const std::string& keyPath, HKEY openKey = nullptr) override;

    int m_displayOverlays = 1;
    CFilter m_filter;
    std::string m_outputPath;
};

class CPolarOrbiterEPSLevel0ExporterDlg : public CPolarOrbiterDlg {
    Q_OBJECT
public:
    CPolarOrbiterEPSLevel0ExporterDlg(int dataType, QWidget* parent);
    ~CPolarOrbiterEPSLevel0ExporterDlg() override;

    void InitControls() override;
    void UpdateControlStates() override;
    void TransferToControls() override;
    bool TransferFromControls() override;
    // Fits a loaded pass's preview into its control.
    bool OnLoadPass() override;

    // Runs the export with the progress dialog; shows the failure message
    // unless the user cancelled. True on success and on cancel.
    bool OnExport();

    CPolarOrbiterEPSLevel0ExporterDlgSettings& Settings() { return m_settings; }
    QListWidget* ProductList() const { return m_products; }
    QLineEdit* OutputEdit() const { return m_outputEdit; }
    QPushButton* OutputButton() const { return m_outputButton; }
    QPushButton* ExportButton() const { return m_exportButton; }
    const std::vector<std::string>& GetWrittenPaths() const { return m_writtenPaths; }

    bool DestroyWindow() override;

protected:
    // The export itself, into the settings' output folder; the base has none.
    virtual bool ExportFiles(plat::IProgressNotification* progress);
    void done(int result) override;

    CPolarOrbiterEPSLevel0ExporterDlgSettings m_settings;
    // What the last export wrote, for its message.
    std::vector<std::string> m_writtenPaths;

private:
    std::string GetStickyKeyPath() const;
    void OnProductChanged(QListWidgetItem* item);
    void OnChooseOutput();

    std::string m_pathValue;
    int m_passIndexValue = -1;
    bool m_filling = false;
    QListWidget* m_products = nullptr;
    QLineEdit* m_outputEdit = nullptr;
    QPushButton* m_outputButton = nullptr;
    QCheckBox* m_showOverlays = nullptr;
    QPushButton* m_exportButton = nullptr;
};

class CAHRPTEPSLevel0ExporterDlg : public CPolarOrbiterEPSLevel0ExporterDlg {
    Q_OBJECT
public:
    explicit CAHRPTEPSLevel0ExporterDlg(QWidget* parent = nullptr);
    ~CAHRPTEPSLevel0ExporterDlg() override;

    bool OnLoadPass() override;
    // Every selected pass file the filter lets through, into the output folder.
    bool ExportFiles(plat::IProgressNotification* progress) override;

private:
    CAHRPTDlgHelper m_helper;
};
void RegisterEPSLevel0ExportCommand();
