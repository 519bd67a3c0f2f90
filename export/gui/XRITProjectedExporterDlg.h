#pragma once
// The dialog that exports one time slot of received xRIT segments to a
// projected file: the browse tree of the mission's catalogue, the products of
// the chosen time, plane kinds and map option, the map option's area with its
// overlays, a projected preview of one product, and "Export as..." with
// progress. One class serves every mission and format: the per-format dialogs
// hand it their exporter and save filter, the per-mission ones their catalogue.
#include "export/GeostationaryProjectedExporter.h"
#include "export/gui/ProjectedMapPanel.h"
#include "geostationary/gui/XRITDlg.h"
#include "shell/FrameCommands.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class CXRITSegmentFinder;
class QCheckBox;
class QComboBox;
class QListWidget;
class QPushButton;

class CXRITProjectedExporterDlgSettings : public CProjectedExportDlgSettings {};

class CXRITProjectedExporterDlg : public CXRITDlg {
    Q_OBJECT
public:
    // Owns the exporter and (through the base) the catalogue.
    CXRITProjectedExporterDlg(std::unique_ptr<CGeostationaryProjectedExporter> exporter, int filterId,
                              CAvailableData* catalogue, QWidget* parent);
    ~CXRITProjectedExporterDlg() override;

    void InitControls() override;
    void UpdateControlStates() override;
    void TransferToControls() override;
    bool TransferFromControls() override;
    void OnTimeSelected() override;
    void OnCancel() override;
    bool DestroyWindow() override;

    bool ShowOverview();
    // "Create preview": the support tests, then the preview product on the map.
    bool CreatePreview();
    // The export to a chosen path; false on failure (a cancel is none).
    bool ExportTo(const std::string& path);
    std::string ProposedPath() const;
    void OnExportAs();
    // "Edit...": the map options manager, then the chosen map option.
    void OnEditMapOptions();

    CGeostationaryProjectedExporter* GetExporter() const { return m_exporter.get(); }
    CXRITProjectedExporterDlgSettings& GetSettings() { return m_settings; }
    const std::string& GetFilter() const { return m_filter; }
    std::string GetStickyKeyPath() const;
    bool IsPreviewShown() const { return m_map.m_previewShown; }
    bool IsRebuildNeeded() const { return m_map.m_rebuild; }
    CProjectedMapPanel& GetMapPanel() { return m_map; }
    QListWidget* ProductList() const { return m_products; }
    QComboBox* PreviewProductCombo() const { return m_previewProduct; }
    QCheckBox* PreviewOverlaysBox() const { return m_previewOverlays; }
    // The map-options folder (empty: the user's).
    void SetMapOptionsFolder(const std::string& folder) { m_map.m_mapOptionsFolder = folder; }

protected:
    void done(int result) override;
    // "Path:" shows the folder, also after "Choose..." picked another; the product preview's
    // "Show overlays" box goes with it.
    void DoDataExchange(plat::DataExchange& dx) override;
    void SaveOnce();
    void BuildControls();
    // The catalogue as the exporter's runs take it (none for a catalogue that finds no segments).
    CXRITSegmentFinder* SegmentFinder() const;

    std::unique_ptr<CGeostationaryProjectedExporter> m_exporter;
    std::string m_filter;
    CXRITProjectedExporterDlgSettings m_settings;
    CProjectedMapPanel m_map;
    std::string m_folderValue;
    bool m_saved = false;

    QListWidget* m_products = nullptr;
    QComboBox* m_previewProduct = nullptr;
    QCheckBox* m_previewOverlays = nullptr;
};

// The per-format dialogs: the format's exporter and save filter.
class CXRITPCIExporterDlg : public CXRITProjectedExporterDlg {
    Q_OBJECT
public:
    CXRITPCIExporterDlg(CAvailableData* catalogue, QWidget* parent);
};

class CXRITENVIExporterDlg : public CXRITProjectedExporterDlg {
    Q_OBJECT
public:
    CXRITENVIExporterDlg(CAvailableData* catalogue, QWidget* parent);
};

class CXRITERDASExporterDlg : public CXRITProjectedExporterDlg {
    Q_OBJECT
public:
    CXRITERDASExporterDlg(CAvailableData* catalogue, QWidget* parent);
};

class CXRITGeoTIFFExporterDlg : public CXRITProjectedExporterDlg {
    Q_OBJECT
public:
    CXRITGeoTIFFExporterDlg(CAvailableData* catalogue, QWidget* parent);
};

// The MSG dialogs: a new MSG catalogue each.
class CMSGXRITPCIExporterDlg : public CXRITPCIExporterDlg {
    Q_OBJECT
public:
    explicit CMSGXRITPCIExporterDlg(QWidget* parent = nullptr);
};

class CMSGXRITENVIExporterDlg : public CXRITENVIExporterDlg {
    Q_OBJECT
public:
    explicit CMSGXRITENVIExporterDlg(QWidget* parent = nullptr);
};

class CMSGXRITERDASExporterDlg : public CXRITERDASExporterDlg {
    Q_OBJECT
public:
    explicit CMSGXRITERDASExporterDlg(QWidget* parent = nullptr);
};

class CMSGXRITGeoTIFFExporterDlg : public CXRITGeoTIFFExporterDlg {
    Q_OBJECT
public:
    explicit CMSGXRITGeoTIFFExporterDlg(QWidget* parent = nullptr);
};

// The other missions' dialogs: a new catalogue of the mission each (the
// GK-2A ones take the COMS catalogue).
class CCOMSXRITPCIExporterDlg : public CXRITPCIExporterDlg {
    Q_OBJECT
public:
    explicit CCOMSXRITPCIExporterDlg(QWidget* parent = nullptr);
};

class CCOMSXRITERDASExporterDlg : public CXRITERDASExporterDlg {
    Q_OBJECT
public:
    explicit CCOMSXRITERDASExporterDlg(QWidget* parent = nullptr);
};

class CCOMSXRITENVIExporterDlg : public CXRITENVIExporterDlg {
    Q_OBJECT
public:
    explicit CCOMSXRITENVIExporterDlg(QWidget* parent = nullptr);
};

class CCOMSXRITGeoTIFFExporterDlg : public CXRITGeoTIFFExporterDlg {
    Q_OBJECT
public:
    explicit CCOMSXRITGeoTIFFExporterDlg(QWidget* parent = nullptr);
};

class CElectroXRITPCIExporterDlg : public CXRITPCIExporterDlg {
    Q_OBJECT
public:
    explicit CElectroXRITPCIExporterDlg(QWidget* parent = nullptr);
};

class CElectroXRITERDASExporterDlg : public CXRITERDASExporterDlg {
    Q_OBJECT
public:
    explicit CElectroXRITERDASExporterDlg(QWidget* parent = nullptr);
};

class CElectroXRITENVIExporterDlg : public CXRITENVIExporterDlg {
    Q_OBJECT
public:
    explicit CElectroXRITENVIExporterDlg(QWidget* parent = nullptr);
};

class CElectroXRITGeoTIFFExporterDlg : public CXRITGeoTIFFExporterDlg {
    Q_OBJECT
public:
    explicit CElectroXRITGeoTIFFExporterDlg(QWidget* parent = nullptr);
};

class CGOESLRITPCIExporterDlg : public CXRITPCIExporterDlg {
    Q_OBJECT
public:
    explicit CGOESLRITPCIExporterDlg(QWidget* parent = nullptr);
};

class CGOESLRITERDASExporterDlg : public CXRITERDASExporterDlg {
    Q_OBJECT
public:
    explicit CGOESLRITERDASExporterDlg(QWidget* parent = nullptr);
};

class CGOESLRITENVIExporterDlg : public CXRITENVIExporterDlg {
    Q_OBJECT
public:
    explicit CGOESLRITENVIExporterDlg(QWidget* parent = nullptr);
};

class CGOESLRITGeoTIFFExporterDlg : public CXRITGeoTIFFExporterDlg {
    Q_OBJECT
public:
    explicit CGOESLRITGeoTIFFExporterDlg(QWidget* parent = nullptr);
};

class CHimawariCastXRITPCIExporterDlg : public CXRITPCIExporterDlg {
    Q_OBJECT
public:
    explicit CHimawariCastXRITPCIExporterDlg(QWidget* parent = nullptr);
};

class CHimawariCastXRITERDASExporterDlg : public CXRITERDASExporterDlg {
    Q_OBJECT
public:
    explicit CHimawariCastXRITERDASExporterDlg(QWidget* parent = nullptr);
};

class CHimawariCastXRITENVIExporterDlg : public CXRITENVIExporterDlg {
    Q_OBJECT
public:
    explicit CHimawariCastXRITENVIExporterDlg(QWidget* parent = nullptr);
};

class CHimawariCastXRITGeoTIFFExporterDlg : public CXRITGeoTIFFExporterDlg {
    Q_OBJECT
public:
    explicit CHimawariCastXRITGeoTIFFExporterDlg(QWidget* parent = nullptr);
};

// The xRIT export commands: command id, mission, dialog and how to make it.
struct TXRITExportCommand {
    int commandId;
    const char* mission;
    const char* dialogName;
    std::function<std::unique_ptr<CXRITProjectedExporterDlg>(QWidget*)> create;
};
const std::vector<TXRITExportCommand>& GetXRITExportCommands();

class COstrelApp;
// File > Export > MSG LRIT/HRIT > GeoTIFF... and the other xRIT exports.
void RegisterXRITExportCommands(COstrelApp& app);
