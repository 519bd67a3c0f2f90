#pragma once
// "Series manager": create, edit, save and delete feature series and assign
// them to the active image, to every open image, or as the default series.
#include "core/Settings.h"
#include "controls/Popup.h"
#include "core/gui/StickyDlg.h"

#include <memory>
#include <string>
#include <vector>

class CSeriesOverlay;
class IFeatureManagerHost;
class CFeatureOverlaySummary;
class QComboBox;
class QMenu;
class QListWidget;
class QPushButton;

// What the dialog needs of the open documents and the application; the
// program's views implement it.
class ISeriesDocuments {
public:
    virtual ~ISeriesDocuments() = default;
    virtual bool HasActiveDocument() const = 0;
    // Only navigated images draw a series.
    virtual bool IsActiveNavigated() const = 0;
    // The active image's own series; empty when it draws the default one.
    virtual std::string GetActiveSeriesName() const = 0;
    // An empty name gives the document(s) back to the default series.
    virtual void SetActiveSeriesName(const std::string& name) = 0;
    // Every open navigated image whose series name differs takes the name.
    virtual void SetAllSeriesNames(const std::string& name) = 0;
    virtual std::string GetDefaultSeriesName() const = 0;
    virtual void SetDefaultSeriesName(const std::string& name) = 0;
    // A saved series or feature may be drawn: reload what the images show.
    virtual void ReloadSeries() = 0;
};

// The series the window showed last, shown again at its next opening.
class CSeriesManagerDlgSettings : public CSettings {
public:
    CSettings& CopyFrom(const CSettings& other) override;
    void SetDefaults() override;
    bool ReadRegistry(HKEY root, const std::string& keyPath, bool reset = true, HKEY openKey = nullptr) override;
    bool WriteRegistry(HKEY root, const std::string& keyPath, HKEY openKey = nullptr) override;

    std::string m_seriesName;
};

class CSeriesManagerDlg : public CStickyDlg {
    Q_OBJECT
public:
    explicit CSeriesManagerDlg(QWidget* parent = nullptr);
    ~CSeriesManagerDlg() override;

    // Opened for a named series, the dialog keeps its placement in a sub-key of
    // the key its opener gave it (SetStickyKey), and remembers it always.
    void SetSeriesName(const std::string& name)
    {
        m_currentName = name;
        m_seriesGiven = true;
    }
    void SetBaseFolder(const std::string& folder) { m_baseFolder = folder; }
    void SetDocuments(ISeriesDocuments* documents) { m_documents = documents; }
    // The station and image view the features manager opened from "Edit..." works with.
    void SetFeatureHost(IFeatureManagerHost* host) { m_featureHost = host; }

    void InitControls() override;
    void UpdateControlStates() override;
    void OnCancel() override;

    bool SaveSeries();
    void OnRemove();
    void SelectSeriesRow(int row);
    // Rows of "Available features" into the series, at its end.
    void OnSelectFeatures();
    void OnDeselectFeatures();
    void OnMove(int offset);
    void OnApplyActive(bool reset);
    void OnApplyAll(bool reset);
    void OnMakeDefault();
    // The features manager, showing the named feature first when one is given.
    void OnFeaturesManager(const std::string& feature = std::string());
    // No answers false when saving is required (the applying commands).
    bool PromptSaveChanges(bool currentWording, bool required = false);

    // The right-click menus of "Selected features" and "Available features",
    // their items enabled as the buttons they stand for.
    void BuildSelectedMenu(QMenu& menu);
    void BuildAvailableMenu(QMenu& menu);

    // Readable after the window closes: a series was saved or deleted, the
    // default series changed, the features manager changed features.
    bool GetSeriesFilesChanged() const { return m_seriesFilesChanged; }
    void SetSeriesFilesChanged(bool on) { m_seriesFilesChanged = on; }
    bool GetDefaultSeriesChanged() const { return m_defaultSeriesChanged; }
    void SetDefaultSeriesChanged(bool on) { m_defaultSeriesChanged = on; }
    bool GetFeaturesChanged() const { return m_featuresChanged; }
    void SetFeaturesChanged(bool on) { m_featuresChanged = on; }
    // The registry key of the remembered "Series name".
    static std::string SettingsKey();

    bool IsClean() const { return m_clean; }
    const std::string& GetCurrentName() const { return m_currentName; }
    const CSeriesOverlay& Series() const { return *m_series; }
    QComboBox* SeriesBox() const { return m_seriesBox; }
    QListWidget* SelectedList() const { return m_selected; }
    QListWidget* AvailableList() const { return m_available; }
    QPushButton* Button(const char* text) const;
    const CToolTipManager& GetToolTips() const { return m_toolTips; }

private:
    void ReadSettings();
    void WriteSettings();
    void FillSeriesBox();
    // The row's picture tells whether the active image and the program draw that series.
    void SetSeriesPicture(int row);
    void SetSeriesPictures();
    void RefillLists(bool reportMissing, int selectedScrollRow = -1);
    std::string SettingsPath() const;
    bool LoadSeriesRow(int row);
    void ShowNoSeries();
    void MarkDirty();

    std::unique_ptr<CSeriesOverlay> m_series;
    std::vector<CFeatureOverlaySummary> m_stored;
    std::string m_currentName, m_baseFolder;
    CSeriesManagerDlgSettings m_settings;
    CToolTipManager m_toolTips;
    ISeriesDocuments* m_documents = nullptr;
    IFeatureManagerHost* m_featureHost = nullptr;
    bool m_clean = true;
    bool m_seriesFilesChanged = false, m_defaultSeriesChanged = false, m_featuresChanged = false;
    bool m_notifications = true;
    bool m_seriesGiven = false;
    int m_seriesRow = -1;

    QComboBox* m_seriesBox = nullptr;
    QListWidget* m_selected = nullptr;
    QListWidget* m_available = nullptr;
    std::vector<QPushButton*> m_buttons;
};
