#pragma once
// The dialog that exports an archived polar-orbiter pass to a projected file:
// the pass list of the pass dialogs, channels, plane kinds, swathe and map
// option, the map option's area with its overlays, a projected preview with
// overlays that can be nudged against it, and "Export as..." with progress.
// One class serves every polar data type and format; the per-format dialogs
// only hand it their exporter and save filter.
#include "core/Settings.h"
#include "export/PolarOrbiterProjectedExporter.h"
#include "export/ProjectedExporterSettings.h"
#include "export/gui/ProjectedMapPanel.h"
#include "polar/gui/PolarOrbiterDlg.h"
#include "processing/ReprojectionDefinition.h"
#include "shell/FrameCommands.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;
class QRadioButton;

class CPolarOrbiterProjectedExporterDlgSettings : public CProjectedExportDlgSettings {
public:
    CPolarOrbiterProjectedExporterDlgSettings() { Reset(false); }
    CSettings& CopyFrom(const CSettings& other) override;
    void SetDefaults() override { Reset(true); }
    bool ReadRegistry(HKEY root, const std::string& keyPath, bool reset = true,
                      HKEY openKey = nullptr) override;
    bool WriteRegistry(HKEY root, const std::string& keyPath, HKEY openKey = nullptr) override;
    void Reset(bool chain = true);

    int m_overrideSwathe = 0;
    double m_swathe = 55.5;
};

class CPolarOrbiterProjectedExporterDlg : public CPolarOrbiterDlg {
    Q_OBJECT
public:
    CPolarOrbiterProjectedExporterDlg(int dataType, std::unique_ptr<CPolarOrbiterProjectedExporter> exporter,
                                      int filterId, QWidget* parent);
    ~CPolarOrbiterProjectedExporterDlg() override;

    void InitControls() override;
    void UpdateControlStates() override;
    void TransferToControls() override;
    bool TransferFromControls() override;
    bool OnLoadPass() override;

    // The map option's area and overlays, without the pass.
    bool ShowOverview();
    // "Create preview": the support tests, then the projected pass.
    bool CreatePreview();
    // "Export as..." to a chosen path; false on failure (a cancel is none).
    bool ExportTo(const std::string& path);
    std::string ProposedPath();
    void OnExportAs();
    void OnSwatheEdited();
    void OnPlaneKind(QCheckBox* clicked) { m_map.OnPlaneKind(clicked); }
    void OnNudge(bool checked) { m_map.OnNudge(checked); }

    CPolarOrbiterProjectedExporter* GetExporter() const { return m_exporter.get(); }
    // The loaded pass's files the source reads; empty when none is loaded.
    virtual TPolarAcquisition GetAcquisition() const { return {}; }
    CPolarOrbiterProjectedExporterDlgSettings& GetSettings() { return m_settings; }
    const std::string& GetFilter() const { return m_filter; }
    int GetFilterId() const { return m_filterId; }
    std::string GetStickyKeyPath() const;
    bool IsPreviewShown() const { return m_map.m_previewShown; }
    bool IsRebuildNeeded() const { return m_map.m_rebuild; }
    QLineEdit* SwatheEdit() const { return m_swatheEdit; }
    QCheckBox* PlaneKindBox(int i) const { return m_map.m_kindBoxes[i]; }
    QListWidget* ChannelList() const { return m_channels; }
    QComboBox* MapOptionCombo() const { return m_map.m_mapOptions; }
    QLabel* MapOptionHint() const { return m_map.m_mapOptionHint; }
    QPushButton* ExportButton() const { return m_map.m_exportButton; }
    QPushButton* PreviewButton() const { return m_map.m_previewButton; }
    COSTRELImageControl* ProjectedImage() const { return m_map.m_projected; }
    // The map-options folder (empty: the user's).
    void SetMapOptionsFolder(const std::string& folder) { m_map.m_mapOptionsFolder = folder; }

    bool DestroyWindow() override;

protected:
    void done(int result) override;
    // The choices go to the registry when the window goes, whichever way.
    void BuildControls();
    void UpdateSummary() { m_map.UpdateSummary(); }
    // The pass navigation a run uses: the pass's own, or a copy with the swathe overridden.
    std::unique_ptr<CNavigation> RunNavigation(CNavigation** navigation);
    // The family's own step of loading the chosen pass's files: its channel helper takes them up.
    virtual bool LoadPassFiles() { return false; }
    void ShowMessage(const std::string& text, unsigned icon) { m_map.ShowMessage(text, icon); }

    std::unique_ptr<CPolarOrbiterProjectedExporter> m_exporter;
    int m_filterId;
    std::string m_filter;
    CPolarOrbiterProjectedExporterDlgSettings m_settings;
    CProjectedMapPanel m_map;
    std::string m_pathValue;
    int m_passIndexValue = -1;
    int m_displayPreviewOverlays = 1;

    QListWidget* m_channels = nullptr;
    QRadioButton* m_asIngested = nullptr;
    QRadioButton* m_override = nullptr;
    QLineEdit* m_swatheEdit = nullptr;
    QCheckBox* m_previewOverlays = nullptr;
};

// The HRPT family of any polar data type (0 HRPT, 1 CHRPT): the HRPT channel helper.
class CHRPTProjectedExporterDlgBase : public CPolarOrbiterProjectedExporterDlg {
    Q_OBJECT
public:
    CHRPTProjectedExporterDlgBase(int dataType, std::unique_ptr<CPolarOrbiterProjectedExporter> exporter,
                                  int filterId, QWidget* parent);
    TPolarAcquisition GetAcquisition() const override;
    CHRPTFileBase* GetLoadedHRPTFile() const { return m_loader.GetPassFile(); }

protected:
    bool LoadPassFiles() override { return m_loader.LoadSelectedPass(); }

private:
    CHRPTDlgHelperBase m_loader;
};

// HRPT passes, current and legacy.
class CHRPTProjectedExporterDlg : public CHRPTProjectedExporterDlgBase {
    Q_OBJECT
public:
    CHRPTProjectedExporterDlg(std::unique_ptr<CPolarOrbiterProjectedExporter> exporter, int filterId,
                              QWidget* parent);
};

class CHRPTENVIExporterDlg : public CHRPTProjectedExporterDlg {
    Q_OBJECT
public:
    explicit CHRPTENVIExporterDlg(QWidget* parent = nullptr);
};

class CHRPTPCIExporterDlg : public CHRPTProjectedExporterDlg {
    Q_OBJECT
public:
    explicit CHRPTPCIExporterDlg(QWidget* parent = nullptr);
};

class CHRPTERDASExporterDlg : public CHRPTProjectedExporterDlg {
    Q_OBJECT
public:
    explicit CHRPTERDASExporterDlg(QWidget* parent = nullptr);
};

class CHRPTGeoTIFFExporterDlg : public CHRPTProjectedExporterDlg {
    Q_OBJECT
public:
    explicit CHRPTGeoTIFFExporterDlg(QWidget* parent = nullptr);
};

// The AHRPT family: a Metop pass's AVHRR files, day and night mode.
class CAHRPTProjectedExporterDlg : public CPolarOrbiterProjectedExporterDlg {
    Q_OBJECT
public:
    CAHRPTProjectedExporterDlg(std::unique_ptr<CPolarOrbiterProjectedExporter> exporter, int filterId,
                               QWidget* parent);
    TPolarAcquisition GetAcquisition() const override;
    const CAHRPTDlgHelper& GetAHRPTLoader() const { return m_ahrptLoader; }

protected:
    bool LoadPassFiles() override { return m_ahrptLoader.LoadSelectedPass(); }

private:
    CAHRPTDlgHelper m_ahrptLoader;
};

// The DMSP family: a pass's visible and infrared image parts.
class CDMSPProjectedExporterDlg : public CPolarOrbiterProjectedExporterDlg {
    Q_OBJECT
public:
    CDMSPProjectedExporterDlg(std::unique_ptr<CPolarOrbiterProjectedExporter> exporter, int filterId,
                              QWidget* parent);
    TPolarAcquisition GetAcquisition() const override;

protected:
    bool LoadPassFiles() override { return m_dmspLoader.LoadSelectedPass(); }

private:
    CDMSPDlgHelper m_dmspLoader;
};

class CDMSPPCIExporterDlg : public CDMSPProjectedExporterDlg {
    Q_OBJECT
public:
    explicit CDMSPPCIExporterDlg(QWidget* parent = nullptr);
};

class CDMSPENVIExporterDlg : public CDMSPProjectedExporterDlg {
    Q_OBJECT
public:
    explicit CDMSPENVIExporterDlg(QWidget* parent = nullptr);
};

class CDMSPERDASExporterDlg : public CDMSPProjectedExporterDlg {
    Q_OBJECT
public:
    explicit CDMSPERDASExporterDlg(QWidget* parent = nullptr);
};

class CDMSPGeoTIFFExporterDlg : public CDMSPProjectedExporterDlg {
    Q_OBJECT
public:
    explicit CDMSPGeoTIFFExporterDlg(QWidget* parent = nullptr);
};

class CAHRPTPCIExporterDlg : public CAHRPTProjectedExporterDlg {
    Q_OBJECT
public:
    explicit CAHRPTPCIExporterDlg(QWidget* parent = nullptr);
};

class CAHRPTENVIExporterDlg : public CAHRPTProjectedExporterDlg {
    Q_OBJECT
public:
    explicit CAHRPTENVIExporterDlg(QWidget* parent = nullptr);
};

class CAHRPTERDASExporterDlg : public CAHRPTProjectedExporterDlg {
    Q_OBJECT
public:
    explicit CAHRPTERDASExporterDlg(QWidget* parent = nullptr);
};

class CAHRPTGeoTIFFExporterDlg : public CAHRPTProjectedExporterDlg {
    Q_OBJECT
public:
    explicit CAHRPTGeoTIFFExporterDlg(QWidget* parent = nullptr);
};

// The projected-export commands the program has: command id, dialog and how to make it.
struct TProjectedExportCommand {
    int commandId;
    const char* dialogName;
    std::function<std::unique_ptr<CPolarOrbiterProjectedExporterDlg>(QWidget*)> create;
    FrameCommandFolder folder;
};
const std::vector<TProjectedExportCommand>& GetProjectedExportCommands();

class COstrelApp;
// File > Export > HRPT > ENVI/IDL... and the other projected exports there are.
void RegisterProjectedExportCommands(COstrelApp& app);
