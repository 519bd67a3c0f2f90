/*
 * Runs the tabbed settings dialog as an edit on copies: InitControls loads the application's
 * settings into m_values and the station marker into m_marker, and nothing reaches the application
 * until OnOK. ShowPage fills a page's members from those copies and pushes them to its controls;
 * LeavePage reads them back and hides the page. m_current names the page whose controls hold live
 * values, so a page has to be left before its edits count. OnOK closes the pages first, then
 * writes the copies back and saves; DestroyWindow closes them without reading.
 */
#include "shell/ConfigDlg.h"

#include "controls/ColourControls.h"
#include "core/gui/FileDialog.h"
#include "overlays/FeatureOverlay.h"
#include "platform/base/Format.h"
#include "platform/base/OwnFolders.h"
#include "platform/base/Registry.h"
#include "platform/gui/Dialog.h"
#include "platform/gui/ScrollablePage.h"
#include "shell/AppSettings.h"
#include "shell/ConfigPages.h"

#include <QDialogButtonBox>
#include <QSignalBlocker>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>

// Takes the settings as they stand, without bounding them; the limits are applied on the way back
// in CopyTo. A field added to the struct needs a line in both methods, or OK would write back its
// default.
void TConfigValues::CopyFrom(const COstrelAppSettings& a)
{
    stationTitle = a.m_stationTitle;
    description = a.m_description;
    logoFile = a.m_logoFilePath;
    limitWorkerThreads = a.m_limitWorkerThreads;
    workerThreads = a.m_workerThreads;
    autoUpdateStationPosition = a.m_autoUpdateStationPosition;
    fixedStationPosition = a.m_fixedStationPosition;
    stationPositionFromFile = a.m_stationPositionFromFile;
    stationPositionFile = a.m_gpsSourceFilePath;
    latitude = a.m_heldLatitude;
    longitude = a.m_heldLongitude;
    updateInterval = a.m_updateInterval;
    playSound = a.m_playSoundWhenUpdated;
    soundFile = a.m_updatedSoundFilePath;
    positionFormat = a.m_positionFormat;
    timeDisplay = a.m_timeDisplay;
    timeInFileNames = a.m_timeInFileNames;
    temperatureUnits = a.m_temperatureUnits;
    legendsColour = a.m_legendsColour;
    legendsFont = a.m_legendsFont;
    legendsSize = a.m_legendsSize;
    legendsBold = a.m_legendsBold;
    legendsItalic = a.m_legendsItalic;
    legendsUnderline = a.m_legendsUnderline;
    lightningWindow = a.m_lightningWindow;
    lightningSymbol = a.m_lightningSymbol;
    lightningColour1 = a.m_lightningColour1;
    lightningColour2 = a.m_lightningColour2;
    lightningSampling = a.m_lightningSampling;
    animationColour = a.m_animationColour;
    animationFont = a.m_animationFont;
    animationSize = a.m_animationSize;
    animationBold = a.m_animationBold;
    animationItalic = a.m_animationItalic;
    animationUnderline = a.m_animationUnderline;
    animationPosition = a.m_animationPosition;
    documentsPath = a.m_documentsPath;
    exportPath = a.m_lastExportPath;
    mapOverlaysPath = a.m_mapOverlaysPath;
    temporaryPath = a.m_temporaryPath;
    lightningEnabled = a.m_lightningEnabled;
    lightningDatabase = a.m_lightningDatabasePath;
    hrptPath = a.m_hrptPath;
    ahrptPath = a.m_ahrptPath;
    dmspPath = a.m_dmspPath;
    xritPath = a.m_xritPath;
    geoTIFFPath = a.m_geoTIFFPath;
    restoreMainWindow = a.m_restoreMainWindow;
    restoreControlBars = a.m_restoreControlBars;
    restoreDocumentWindows = a.m_restoreDocumentWindows;
    floatingWindows = a.m_floatingWindows;
}

// Writes the whole copy, whether or not a page was opened, so values that no page touched return
// as they were loaded, apart from the bounds applied here. Indexes and numbers with a fixed range
// are clamped because the pages' own checks report a bad entry but do not stop the dialog from
// closing.
void TConfigValues::CopyTo(COstrelAppSettings* a) const
{
    a->m_stationTitle = stationTitle;
    a->m_description = description;
    a->m_logoFilePath = logoFile;
    a->m_limitWorkerThreads = limitWorkerThreads;
    // With 8 processors a typed 20 becomes 8 and a 0 becomes 1. std::clamp needs its lower bound
    // not to exceed its upper one, so this relies on ProcessorCount() being at least 1.
    a->m_workerThreads = std::clamp(workerThreads, 1, ProcessorCount());
    a->m_autoUpdateStationPosition = autoUpdateStationPosition;
    a->m_fixedStationPosition = fixedStationPosition;
    a->m_stationPositionFromFile = stationPositionFromFile;
    a->m_gpsSourceFilePath = stationPositionFile;
    // The fixed position is the obtained one; a position from the file
    // replaces it when the file is next read.
    a->m_heldLatitude = std::clamp(latitude, -90.0, 90.0);
    // A full turn either way is accepted, the same range CheckLongitude allows, so 270 is kept as
    // 270 and is not folded to -90.
    a->m_heldLongitude = std::clamp(longitude, -360.0, 360.0);
    a->m_stationObtained.latitude = a->m_heldLatitude;
    a->m_stationObtained.longitude = a->m_heldLongitude;
    a->m_updateInterval = std::clamp(updateInterval, 5, 60);
    a->m_playSoundWhenUpdated = playSound;
    a->m_updatedSoundFilePath = soundFile;
    // Counted from 1, unlike the three settings below, which start at 0 and equal their list rows.
    a->m_positionFormat = std::clamp(positionFormat, 1, 3);
    a->m_timeDisplay = std::clamp(timeDisplay, 0, 2);
    a->m_timeInFileNames = std::clamp(timeInFileNames, 0, 2);
    a->m_temperatureUnits = std::clamp(temperatureUnits, 0, 2);
    a->m_legendsColour = legendsColour;
    a->m_legendsFont = legendsFont;
    a->m_legendsSize = legendsSize;
    a->m_legendsBold = legendsBold;
    a->m_legendsItalic = legendsItalic;
    a->m_legendsUnderline = legendsUnderline;
    a->SetLightningWindow(lightningWindow);
    a->m_lightningSymbol = lightningSymbol;
    a->m_lightningColour1 = lightningColour1;
    a->m_lightningColour2 = lightningColour2;
    a->m_lightningSampling = lightningSampling;
    a->m_animationColour = animationColour;
    a->m_animationFont = animationFont;
    a->m_animationSize = animationSize;
    a->m_animationBold = animationBold;
    a->m_animationItalic = animationItalic;
    a->m_animationUnderline = animationUnderline;
    a->m_animationPosition = animationPosition;
    // Takes no arguments, so it has to follow the assignments of the lightning window and colours;
    // called earlier, it would work from the old values.
    a->BuildLightningPalette();
    a->m_documentsPath = documentsPath;
    // The configured folder and the current one are both overwritten, here and for the export and
    // archive paths below. After OK the two are equal, even if the current one had moved elsewhere
    // before.
    a->m_currentDocumentsPath = documentsPath;
    a->m_lastExportPath = exportPath;
    a->m_currentExportPath = exportPath;
    a->m_mapOverlaysPath = mapOverlaysPath;
    a->m_temporaryPath = temporaryPath;
    plat::NoteTemporaryFolder(temporaryPath);
    a->m_lightningEnabled = lightningEnabled;
    a->m_lightningDatabasePath = lightningDatabase;
    a->m_hrptPath = a->m_currentHRPTPath = hrptPath;
    a->m_ahrptPath = a->m_currentAHRPTPath = ahrptPath;
    a->m_dmspPath = a->m_currentDMSPPath = dmspPath;
    a->m_xritPath = a->m_currentXRITPath = xritPath;
    a->m_geoTIFFPath = a->m_currentGeoTIFFPath = geoTIFFPath;
    a->m_restoreMainWindow = restoreMainWindow;
    a->m_restoreControlBars = restoreControlBars;
    a->m_restoreDocumentWindows = restoreDocumentWindows;
    a->m_floatingWindows = floatingWindows;
}

// Builds just the frame: an empty tab widget and the buttons. The pages are made in InitControls,
// so until then the page accessors return null. app may be null, in which case the dialog works on
// default values and OK writes no settings.
CConfigDlg::CConfigDlg(COstrelAppSettings* app, QWidget* parent)
    : CStickyDlg(170, parent), m_app(app), m_marker(std::make_unique<CFeatureOverlay>())
{
    setWindowTitle("Configuration");
    auto* layout = new QVBoxLayout(this);
    m_tabs = new QTabWidget(this);
    layout->addWidget(m_tabs);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { OnOK(); });
    connect(buttons, &QDialogButtonBox::rejected, this, [this] { OnCancel(); });
    layout->addWidget(buttons);
}

// Defined here because the header merely forward-declares CFeatureOverlay, and the unique_ptr
// needs the complete type to delete it.
CConfigDlg::~CConfigDlg() = default;

// The order matters: the copies are loaded first, then the pages are made, then their reset
// defaults are set, then the tab signal is connected, and last the first page is filled from the
// copies.
void CConfigDlg::InitControls()
{
    plat::WaitCursor wait;
    SetStickyKey(plat::HKEY_CURRENT_USER, plat::Format("%s\\%s", kStickyThingsKey, "Configuration"));
    SetRemember(m_app && m_app->m_floatingWindows != 0);
    SetResizable(true);
    if (m_app)
        m_values.CopyFrom(*m_app);
    // The marker is not part of TConfigValues, so it is copied separately here and handed back
    // separately in OnOK.
    if (m_app)
        m_marker->CopyFrom(*m_app->m_stationMarker);
    else
        COstrelAppSettings::SetStationMarkerDefaults(m_marker.get());

    m_station = new CStationConfigDlg(m_tabs);
    m_appearance = new CAppearanceConfigDlg(m_tabs);
    m_paths = new CPathsConfigDlg(m_tabs);
    m_session = new CSessionConfigDlg(m_tabs);
    // The order must match kStation to kSession, since a tab's index is used directly as the page
    // index in ShowPage, LeavePage and Page.
    const std::pair<CSettingsDlg*, const char*> pages[] = {
        {m_station, "Station"}, {m_appearance, "Appearance"}, {m_paths, "Paths"}, {m_session, "Session"}};
    for (const auto& [page, title] : pages) {
        // Adding the first tab to an empty tab widget selects it and emits currentChanged. The
        // handler is connected after this loop, so that signal cannot fill a page before all of
        // them exist.
        m_tabs->addTab(plat::ScrollablePage(page), title);
        page->Create(nullptr); // the tab widget keeps it as its page
    }
    if (m_app) {
        const auto& d = m_app->m_pathDefaults;
        // Row order is shared with kPathRows and with the two path arrays in ShowPage and
        // LeavePage. The lightning database is row 4 in each; moving an entry in one list alone
        // would put a path in the wrong setting.
        const std::string defaults[CPathsConfigDlg::kRows] = {
            d.documents, d.lastExport, d.mapOverlays, d.temporary, d.lightningDatabase,
            d.hrpt,      d.ahrpt,      d.dmsp,        d.xrit,      d.geoTIFF};
        std::copy(std::begin(defaults), std::end(defaults), m_paths->m_defaults);
        m_station->m_defaultPositionFile = d.gpsSourceFile;
    }
    // No page needs a smallest size of its own: the tab widget lays its
    // pages out in its display area, and the dialog never shrinks below its
    // designed size, at which that area holds the largest page whole; only
    // a screen smaller than that makes it smaller, and its pages scroll.

    // Leaving the old page when the selection is about to change is done
    // here when it has changed: the tab widget shows the new page first, but
    // the old page's controls still hold their values.
    connect(m_tabs, &QTabWidget::currentChanged, this, [this](int index) {
        // ShowPage sets m_current before it moves the tab, so the signal it causes itself ends
        // here and does not fill the page a second time.
        if (index == m_current)
            return;
        if (m_current >= 0)
            LeavePage(m_current);
        ShowPage(index);
    });
    // The station tab is already selected and no signal will come for it, so its page has to be
    // filled by a direct call.
    ShowPage(kStation);
    CStickyDlg::InitControls();
}

// Copies the settings into the page's members, then has the page push them to its controls. It
// does not read the page shown before: the tab handler calls LeavePage first, and any other caller
// must do the same to keep that page's edits. An unknown index or a closed page returns with
// m_current unchanged.
void CConfigDlg::ShowPage(int index)
{
    TConfigValues& v = m_values;
    switch (index) {
    case kStation:
        if (!m_station)
            return;
        m_station->m_title = v.stationTitle;
        m_station->m_description = v.description;
        m_station->m_logo = v.logoFile;
        m_station->m_limitThreads = v.limitWorkerThreads;
        m_station->m_threads = v.workerThreads;
        m_station->m_autoUpdate = v.autoUpdateStationPosition;
        // Row 0 is the file and row 1 the fixed position. The file is chosen just when automatic
        // updating is on as well; with updating off, a stored file flag of 1 still gives 1.
        m_station->m_source = v.autoUpdateStationPosition && v.stationPositionFromFile ? 0 : 1;
        m_station->m_positionFile = v.stationPositionFile;
        m_station->m_latitude = v.latitude;
        // Settings count east as positive while the page shows degrees west, so -5.25 is shown as
        // 5.25. LeavePage turns the sign back.
        m_station->m_longitude = -v.longitude;
        m_station->m_interval = v.updateInterval;
        m_station->m_playSound = v.playSound;
        m_station->m_soundFile = v.soundFile;
        m_station->m_positionFormat = v.positionFormat - 1;
        m_station->m_timeDisplay = v.timeDisplay;
        m_station->m_timeInFileNames = v.timeInFileNames;
        m_station->m_temperatureUnits = v.temperatureUnits;
        m_station->TransferToControls();
        break;
    case kAppearance: {
        if (!m_appearance)
            return;
        CAppearanceConfigDlg& p = *m_appearance;
        p.m_legends = {v.legendsColour, v.legendsFont,   v.legendsSize,
                       v.legendsBold,   v.legendsItalic, v.legendsUnderline};
        p.m_animation = {v.animationColour, v.animationFont,   v.animationSize,
                         v.animationBold,   v.animationItalic, v.animationUnderline};
        const CFeatureOverlay& m = *m_marker;
        // The combo box works with rows and the setting with symbol values; the page's value list
        // translates between them, here and in reverse in LeavePage.
        p.m_markerSymbolIndex = FindComboRow(&p.m_markerSymbolValues, m.m_markerSymbol);
        p.m_markerColour = m.m_markerColour;
        p.m_labelShown = m.m_labelsEnabled;
        p.m_label = {m.m_labelColour, m.m_labelFont,   m.m_labelSize,
                     m.m_labelBold,   m.m_labelItalic, m.m_labelUnderline};
        p.m_ringsShown = m.m_rangeRingsEnabled;
        p.m_ringUnits = m.m_rangeRingUnits;
        // The page gets a pointer to the rings inside the marker copy, not a copy of its own. That
        // is why LeavePage has no step for rings, and why m_marker has to outlive the page.
        p.BindRings(&m_marker->m_rangeRings);
        p.m_window = v.lightningWindow;
        p.m_lightningSymbolIndex = FindComboRow(&p.m_lightningSymbolValues, v.lightningSymbol);
        p.m_lightningColour1 = v.lightningColour1;
        p.m_lightningColour2 = v.lightningColour2;
        p.m_sampling = v.lightningSampling;
        p.m_animationPosition = v.animationPosition;
        p.TransferToControls();
        break;
    }
    case kPaths: {
        if (!m_paths)
            return;
        const std::string values[CPathsConfigDlg::kRows] = {
            v.documentsPath, v.exportPath, v.mapOverlaysPath, v.temporaryPath, v.lightningDatabase,
            v.hrptPath,      v.ahrptPath,  v.dmspPath,        v.xritPath,      v.geoTIFFPath};
        std::copy(std::begin(values), std::end(values), m_paths->m_paths);
        m_paths->m_lightningEnabled = v.lightningEnabled;
        m_paths->TransferToControls();
        break;
    }
    case kSession:
        if (!m_session)
            return;
        m_session->m_mainWindow = v.restoreMainWindow;
        m_session->m_controlBars = v.restoreControlBars;
        m_session->m_documentWindows = v.restoreDocumentWindows;
        m_session->m_floatingWindows = v.floatingWindows;
        m_session->TransferToControls();
        break;
    default:
        return;
    }
    // Set before setCurrentIndex, whose signal would otherwise make the handler leave and show
    // pages again from inside this call.
    m_current = index;
    if (m_tabs->currentIndex() != index)
        m_tabs->setCurrentIndex(index);
    // LeavePage hid the page itself, so selecting its tab again is not enough to bring it back.
    if (QWidget* page = Page(index); page && page->isHidden())
        page->show();
}

CSettingsDlg* CConfigDlg::Page(int index) const
{
    switch (index) {
    case kStation:
        return m_station;
    case kAppearance:
        return m_appearance;
    case kPaths:
        return m_paths;
    case kSession:
        return m_session;
    default:
        return nullptr;
    }
}

void CConfigDlg::LeavePage(int index)
{
    // Only the page shown holds values of its own; a hidden page's were
    // copied back when it was left, or it was never filled.
    CSettingsDlg* page = Page(index);
    if (index != m_current || !page)
        return;
    TConfigValues& v = m_values;
    switch (index) {
    case kStation: {
        CStationConfigDlg& p = *m_station;
        // Playback is ended before the page is read and hidden, so a sound being tried out does
        // not run on behind another tab.
        p.StopSound();
        p.TransferFromControls();
        v.stationTitle = p.m_title;
        v.description = p.m_description;
        v.logoFile = p.m_logo;
        v.limitWorkerThreads = p.m_limitThreads;
        v.workerThreads = p.m_threads;
        v.autoUpdateStationPosition = p.m_autoUpdate;
        // The two flags are derived from one choice: updating on with File gives 1 and 0, updating
        // on with Fixed gives 0 and 1, and updating off gives 0 and 1 whatever the source.
        v.stationPositionFromFile = p.m_autoUpdate && p.m_source == 0;
        v.fixedStationPosition = !p.m_autoUpdate || p.m_source == 1;
        v.stationPositionFile = p.m_positionFile;
        v.latitude = p.m_latitude;
        v.longitude = -p.m_longitude;
        v.updateInterval = p.m_interval;
        v.playSound = p.m_playSound;
        v.soundFile = p.m_soundFile;
        v.positionFormat = p.m_positionFormat + 1;
        v.timeDisplay = p.m_timeDisplay;
        v.timeInFileNames = p.m_timeInFileNames;
        v.temperatureUnits = p.m_temperatureUnits;
        break;
    }
    case kAppearance: {
        CAppearanceConfigDlg& p = *m_appearance;
        p.TransferFromControls();
        v.legendsColour = p.m_legends.colour;
        v.legendsFont = p.m_legends.font;
        v.legendsSize = p.m_legends.size;
        v.legendsBold = p.m_legends.bold;
        v.legendsItalic = p.m_legends.italic;
        v.legendsUnderline = p.m_legends.underline;
        v.animationColour = p.m_animation.colour;
        v.animationFont = p.m_animation.font;
        v.animationSize = p.m_animation.size;
        v.animationBold = p.m_animation.bold;
        v.animationItalic = p.m_animation.italic;
        v.animationUnderline = p.m_animation.underline;
        // The window is bounded here as well as by its edit's check: a
        // value typed and never left would reach the lightning palette.
        v.lightningWindow = std::clamp(p.m_window, 1, 60);
        // A row without a value gives a negative result, and the symbol set before is then kept.
        // The marker symbol below follows the same rule.
        if (const int symbol = LookupComboValue(&p.m_lightningSymbolValues, p.m_lightningSymbolIndex); symbol >= 0)
            v.lightningSymbol = symbol;
        v.lightningColour1 = p.m_lightningColour1;
        v.lightningColour2 = p.m_lightningColour2;
        v.lightningSampling = p.m_sampling;
        CFeatureOverlay& m = *m_marker;
        if (const int symbol = LookupComboValue(&p.m_markerSymbolValues, p.m_markerSymbolIndex); symbol >= 0)
            m.m_markerSymbol = symbol;
        m.m_markerColour = p.m_markerColour;
        m.m_labelsEnabled = p.m_labelShown != 0;
        m.m_labelColour = p.m_label.colour;
        m.m_labelFont = p.m_label.font;
        m.m_labelSize = p.m_label.size;
        m.m_labelBold = p.m_label.bold != 0;
        m.m_labelItalic = p.m_label.italic != 0;
        m.m_labelUnderline = p.m_label.underline != 0;
        m.m_rangeRingsEnabled = p.m_ringsShown != 0;
        // A list with no row selected reports -1; such an index leaves the former unit in place.
        if (p.m_ringUnits >= 0 && p.m_ringUnits <= 2)
            m.m_rangeRingUnits = p.m_ringUnits;
        v.animationPosition = p.m_animationPosition;
        break;
    }
    case kPaths: {
        m_paths->TransferFromControls();
        std::string* targets[CPathsConfigDlg::kRows] = {
            &v.documentsPath, &v.exportPath, &v.mapOverlaysPath, &v.temporaryPath, &v.lightningDatabase,
            &v.hrptPath,      &v.ahrptPath,  &v.dmspPath,        &v.xritPath,      &v.geoTIFFPath};
        for (int i = 0; i < CPathsConfigDlg::kRows; ++i)
            *targets[i] = m_paths->m_paths[i];
        v.lightningEnabled = m_paths->m_lightningEnabled;
        break;
    }
    case kSession:
        m_session->TransferFromControls();
        v.restoreMainWindow = m_session->m_mainWindow;
        v.restoreControlBars = m_session->m_controlBars;
        v.restoreDocumentWindows = m_session->m_documentWindows;
        v.floatingWindows = m_session->m_floatingWindows;
        break;
    default:
        break;
    }
    page->hide();
}

// With leave set, the loop offers each index to LeavePage, which acts on the current page alone.
// The pages are then destroyed and m_current returns to -1, so a second call finds null pointers
// and does nothing more.
void CConfigDlg::ClosePages(bool leave)
{
    if (leave)
        for (int i = 0; i < kPages; ++i)
            LeavePage(i);
    // Each page taken away moves the tab widget's selection; that is no
    // change of page to leave or show.
    const QSignalBlocker quiet(m_tabs);
    const auto close = [](auto*& page) {
        if (auto* closing = page) {
            // Cleared before the page is destroyed, so that anything reached during its
            // destruction finds null through Page or the accessors.
            page = nullptr;
            closing->DestroyWindow();
            delete closing;
        }
    };
    close(m_station);
    close(m_appearance);
    close(m_paths);
    close(m_session);
    m_current = -1;
}

// Closing the pages comes first because the page still shown has not been read into m_values yet.
// The marker is copied before SaveSettings so that it is in place when the settings are written. A
// failed save is reported, but the new settings stay in effect and the dialog still closes.
void CConfigDlg::OnOK()
{
    ClosePages(true);
    if (m_app) {
        m_values.CopyTo(m_app);
        SetFileDialogDefaultFolder(m_values.documentsPath);
        m_app->m_stationMarker->CopyFrom(*m_marker);
        if (!m_app->SaveSettings())
            plat::MessageBox(this, COstrelAppSettings::kNotSavedMessage, std::string(),
                             plat::MB_OK | plat::MB_ICONERROR);
    }
    // An "Other..." colour chosen on the appearance page is offered again next time.
    CColourPicker::SaveColourTable();
    CStickyDlg::OnOK();
}

// The way out without OK: the pages go unread and the application's settings stay untouched. After
// OnOK the pages are already gone, and this finds nothing left to close.
bool CConfigDlg::DestroyWindow()
{
    ClosePages(false);
    return CStickyDlg::DestroyWindow();
}

void CConfigDlg::OnSizeDelta(int dx, int dy)
{
    CStickyDlg::OnSizeDelta(dx, dy);
    m_tabs->update();
}
