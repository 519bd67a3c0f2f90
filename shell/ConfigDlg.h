#pragma once
// "Configuration": the station, its look, its folders and the session layout
// on four tab pages. The pages edit a copy of the application's settings; only
// OK writes the copy back and saves it.
#include "core/gui/StickyDlg.h"

#include <cstdint>
#include <memory>
#include <string>

class COstrelAppSettings;
class CFeatureOverlay;
class QTabWidget;
class CStationConfigDlg;
class CAppearanceConfigDlg;
class CPathsConfigDlg;
class CSessionConfigDlg;

// Every setting a page edits, in the application's units (latitude and
// longitude signed, north and east positive).
struct TConfigValues {
    std::string stationTitle, description, logoFile;
    int limitWorkerThreads = 0, workerThreads = 1;
    int autoUpdateStationPosition = 1, fixedStationPosition = 0, stationPositionFromFile = 1;
    std::string stationPositionFile;
    double latitude = 0, longitude = 0;
    int updateInterval = 10;
    int playSound = 0;
    std::string soundFile;
    int positionFormat = 1, timeDisplay = 1, timeInFileNames = 1, temperatureUnits = 0;
    uint32_t legendsColour = 0;
    std::string legendsFont;
    int legendsSize = 7, legendsBold = 0, legendsItalic = 0, legendsUnderline = 0;
    int lightningWindow = 10, lightningSymbol = 9;
    uint32_t lightningColour1 = 0, lightningColour2 = 0;
    int lightningSampling = 1;
    uint32_t animationColour = 0;
    std::string animationFont;
    int animationSize = 14, animationBold = 0, animationItalic = 0, animationUnderline = 0,
        animationPosition = 0;
    std::string documentsPath, exportPath, mapOverlaysPath, temporaryPath;
    int lightningEnabled = 0;
    std::string lightningDatabase;
    std::string hrptPath, ahrptPath, dmspPath, xritPath, geoTIFFPath;
    int restoreMainWindow = 1, restoreControlBars = 1, restoreDocumentWindows = 1, floatingWindows = 1;

    void CopyFrom(const COstrelAppSettings& app);
    void CopyTo(COstrelAppSettings* app) const;
};

class CConfigDlg : public CStickyDlg {
    Q_OBJECT
public:
    enum : int { kStation = 0, kAppearance = 1, kPaths = 2, kSession = 3, kPages = 4 };

    // The settings edited and, after OK, written and saved.
    CConfigDlg(COstrelAppSettings* app, QWidget* parent = nullptr);
    ~CConfigDlg() override;

    void InitControls() override;
    void OnOK() override;
    bool DestroyWindow() override;
    void OnSizeDelta(int dx, int dy) override;

    void ShowPage(int index);
    void LeavePage(int index);
    int GetCurrentPage() const { return m_current; }
    QTabWidget* Tabs() const { return m_tabs; }
    CStationConfigDlg* StationPage() const { return m_station; }
    CAppearanceConfigDlg* AppearancePage() const { return m_appearance; }
    CPathsConfigDlg* PathsPage() const { return m_paths; }
    CSessionConfigDlg* SessionPage() const { return m_session; }
    const TConfigValues& Values() const { return m_values; }
    // The station marker as the page edits it; OK hands it to the application.
    const CFeatureOverlay& Marker() const { return *m_marker; }

private:
    // The page of a tab; null when it was not made or is closed.
    CSettingsDlg* Page(int index) const;
    void ClosePages(bool leave);

    COstrelAppSettings* m_app;
    TConfigValues m_values;
    std::unique_ptr<CFeatureOverlay> m_marker;
    QTabWidget* m_tabs = nullptr;
    CStationConfigDlg* m_station = nullptr;
    CAppearanceConfigDlg* m_appearance = nullptr;
    CPathsConfigDlg* m_paths = nullptr;
    CSessionConfigDlg* m_session = nullptr;
    int m_current = -1;
};
