#pragma once
// What every projected export dialog has beside its own data browser: the
// plane kinds, the summary, the map option with its area and overlays, the
// projected preview with overlays that can be nudged against it, the support
// tests of the map against the format, and the buttons that run them. The
// dialogs differ only in how they find their data and run their exporter.
#include "core/Settings.h"
#include "export/ProjectedExporter.h"
#include "export/ProjectedExporterSettings.h"
#include "processing/ReprojectionDefinition.h"

#include <functional>
#include <string>

class CProgressDlgProgressNotification;
class COSTRELImageControl;
class QBoxLayout;
class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QString;
class QLineEdit;
class QPushButton;
class QWidget;

// The choices every projected export dialog keeps under its sticky key: the
// overlays shown on both images, and the export settings below "\Settings".
class CProjectedExportDlgSettings : public CSettings {
public:
    CProjectedExportDlgSettings() { Reset(false); }
    CSettings& CopyFrom(const CSettings& other) override;
    void SetDefaults() override { Reset(true); }
    bool ReadRegistry(HKEY root, const std::string& keyPath, bool reset = true,
                      HKEY openKey = nullptr) override;
    bool WriteRegistry(HKEY root, const std::string& keyPath, HKEY openKey = nullptr) override;
    void Reset(bool chain = true);

    int m_displayPreviewOverlays = 1;
    int m_displayImageOverlays = 1;
    CProjectedExporterSettings m_export;
};

// The progress dialog as the exporters see it.
class CExportProgress : public IProjectedExportProgress {
public:
    explicit CExportProgress(CProgressDlgProgressNotification* n) : m_n(n) {}
    void OnProgress(double fraction) override;
    bool IsCancelled() override;
    void SetParts(int parts, bool restart) override;
    void NextPart() override;
    bool SetStatusText(const std::string& text) override;

private:
    CProgressDlgProgressNotification* m_n;
};

// The projected image control as the sources draw into it.
class CPreviewTarget : public IProjectedPreviewTarget {
public:
    explicit CPreviewTarget(COSTRELImageControl* control) : m_control(control) {}
    CTiledImage* CreatePreviewImage(int width, int height) override;
    void SetRedraw(bool on) override;
    void ResetScrollPosition() override;

private:
    COSTRELImageControl* m_control;
};

// A list of checked names (channels, products) drawn with the program's check
// images, whose check a click anywhere on the item turns over, not only a click
// on the box.
void MakeClickToggledList(QListWidget* list);
QListWidgetItem* AddCheckedName(QListWidget* list, const QString& name);

class CProjectedMapPanel {
public:
    // The panel's widgets belong to owner; exporter, settings and flag stay the caller's.
    CProjectedMapPanel(QWidget* owner, CProjectedExporter* exporter, CProjectedExporterSettings* settings,
                       int* displayImageOverlays);

    // The plane kinds, the summary, the map option list and its "Edit..." button (the owner
    // connects the button: it knows its sticky key and reads its controls first).
    void BuildOptions(QBoxLayout* column);
    // The projected image with zoom, overlays and read-out, and the row of
    // "Create preview", "Nudge overlays", "Export as..." and close.
    void BuildImage(QBoxLayout* column, QPushButton* closeButton);
    void Initialise(const std::string& tempFolder, const std::string& mapOptionsFolder);
    // The map option list from the map options folder.
    void FillMapOptions();
    // "Edit...": the map options manager, modal, placed under the dialog's sticky key when windows
    // float; its chosen map option is taken when it differs (in more than case) from the current
    // one, or, with takeAfterChanges, whenever map options were saved or deleted.
    void EditMapOptions(const std::string& stickyKey, bool takeAfterChanges);
    void TransferToControls();
    void TransferFromControls();
    // on: the dialog's data are there and no refresh runs.
    void UpdateStates(bool on);

    // The map option's area and overlays, without data.
    bool ShowOverview();
    // The format's tests of the map; a message box tells the first that fails.
    bool SupportTests(const std::string& beforePlease);
    void OnNudge(bool checked);
    // Unchecks the nudge button and takes the offset dragged meanwhile.
    void EndNudge();
    void OnPlaneKind(QCheckBox* clicked);
    void UpdateSummary();
    void ShowMessage(const std::string& text, unsigned icon);
    // Asks for the export file; empty on Cancel.
    std::string ChooseExportPath(const std::string& proposed, const std::string& filter);
    // After a run: the source's notice, or the failure with its reason (a cancel shows nothing).
    void ReportRun(bool ok, bool cancelled);
    // An export run with a progress window, then its report; false on failure (a cancel is none).
    bool RunExport(const std::function<bool(IProjectedExportProgress*)>& run);

    CReprojectionDefinition m_mapOption;
    bool m_mapOptionLoaded = false;
    std::string m_mapOptionsFolder;
    bool m_previewShown = false;
    bool m_rebuild = true;
    // Fills the settings' products before the summary is made.
    std::function<void()> m_collectProducts;
    // The owner's step after a map option is chosen in the list (its overview and control states).
    std::function<void()> m_onMapOptionChosen;

    QCheckBox* m_kindBoxes[3] = {nullptr, nullptr, nullptr};
    QLabel* m_summary = nullptr;
    QComboBox* m_mapOptions = nullptr;
    QPushButton* m_editButton = nullptr;
    QLabel* m_mapOptionHint = nullptr;
    COSTRELImageControl* m_projected = nullptr;
    QPushButton* m_zoomOut = nullptr;
    QPushButton* m_zoomIn = nullptr;
    QCheckBox* m_imageOverlays = nullptr;
    QLabel* m_projectedPosition = nullptr;
    QLineEdit* m_projectedColumn = nullptr;
    QLineEdit* m_projectedLine = nullptr;
    QPushButton* m_previewButton = nullptr;
    QPushButton* m_nudgeButton = nullptr;
    QPushButton* m_exportButton = nullptr;

private:
    void UpdatePosition();

    QWidget* m_owner;
    CProjectedExporter* m_exporter;
    CProjectedExporterSettings* m_settings;
    int* m_displayImageOverlays;
};
