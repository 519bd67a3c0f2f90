#pragma once
// The program-wide settings of Zelk and where they live in the registry:
// layout flags and view toggles under "Sticky things" (the station marker in
// its "Station" sub-key), folders under "Paths", station, formats, lightning
// and captions under "General". No windows here,
// so the values are read, written and migrated without a display.
#include "platform/base/Registry.h"
#include "shell/LockState.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CFeatureOverlay;
class CSatelliteSettingsArray;

inline constexpr const char* kZelkKey = "Software\\Brellin\\Zelk";
inline constexpr const char* kZelkStickyKey = "Software\\Brellin\\Zelk\\Sticky things";
inline constexpr const char* kZelkPathsKey = "Software\\Brellin\\Zelk\\Paths";
inline constexpr const char* kZelkGeneralKey = "Software\\Brellin\\Zelk\\General";
inline constexpr const char* kZelkStationMarkerKey = "Software\\Brellin\\Zelk\\Sticky things\\Station";
inline constexpr const char* kZelkSatellitesKey = "Software\\Brellin\\Zelk\\Satellites";
inline constexpr const char* kZelkGeoTIFFKey = "Software\\Brellin\\Zelk\\GeoTIFF parameters";
inline constexpr const char* kAppTitle = "Brellin Zelk";
inline constexpr const char* kBoxCaption = "Brellin Zelk 11";

// A place with a position in signed degrees; 400 / -400 stand for no position.
struct CStationPoint {
    bool enabled = false;
    double latitude = 400.0;
    double longitude = -400.0;
    std::string title;

    bool HasPosition() const
    {
        return latitude > -400.0 && latitude < 400.0 && longitude > -400.0 && longitude < 400.0;
    }
};

// The slots of the record of values written where a pixel has no value.
struct TNoDataValues {
    int64_t pixel[3] = {};
    int64_t raw[3] = {};
    double calibrated[3] = {};
    double radiance[3] = {};
    double position[2] = {};
    double sunAngle[2] = {};
    double satelliteAngle[2] = {};
    double nadir = 0;
    double inclination = 0;
    int64_t lightningFlashes = 0;
    double formula = 0;
};

class COstrelAppSettings {
public:
    COstrelAppSettings();
    virtual ~COstrelAppSettings();

    // Reads every setting (values that cannot be read take their defaults,
    // which are written back); always true.
    bool LoadSettings();
    // Writes the values changed since they were read or last written, and
    // the satellites changed here (see CSatelliteSettingsArray), the values
    // of this user's hive all or none. False when something could not be
    // written; the values that were stored before are kept then.
    bool SaveSettings();
    // Called before each value SaveSettings writes, with its key path and
    // name; false fails the write. Lets tests stand in for a full disk or a
    // program killed half way.
    static std::function<bool(const std::string&)> s_beforeValueWrite;
    // What the user is told when SaveSettings fails.
    static constexpr const char* kNotSavedMessage =
        "The settings could not be saved (is the disk full or the settings folder read-only?). "
        "The settings saved before are kept.";
    // Takes in the satellites another program changed: when the hive changed
    // since the list was last read or written, or always with force. True
    // when the list was read again.
    bool RefreshSatellites(bool force = false);
    // Copies an old key's tree into a new key once, marked by markerName.
    static bool MigrateRegistryKey(const std::string& oldKey, const std::string& newKey,
                                   const std::string& markerName);
    bool BuildLightningPalette();
    // Minutes of lightning shown, held to 1 .. 60; the formulas' "ltngwindow"
    // answers the same.
    void SetLightningWindow(int minutes);
    // The look of a station marker nobody has chosen yet: a triangle in the
    // program's orange, with its label in the same colour.
    static constexpr uint32_t kStationMarkerColour = 0x62CCFF;
    static constexpr int kStationMarkerSymbol = 4;
    static void SetStationMarkerDefaults(CFeatureOverlay* marker);
    // The fixed position, or the first line of the station position file;
    // when the file cannot be read or holds no position, the held position
    // ("Station latitude"/"Station longitude") unless it is the unset 0°N 0°E.
    // False with "Not available" when the file cannot be read and no
    // position serves.
    bool GetStationPositionText(std::string* text) const;
    // The first line of the station position file; "Not available" and
    // false when the file cannot be read.
    bool ReadStationPositionFile(std::string* text) const;

    // Called after the lock state was read; the main frame shows it.
    virtual void OnSecurityStateRead() {}

    // Folders the settings derive from; set before LoadSettings.
    std::string m_programFolder;
    std::string m_dataFolder;

    // "Sticky things"
    int m_restoreMainWindow = 1;
    int m_restoreControlBars = 1;
    int m_restoreDocumentWindows = 1;
    int m_floatingWindows = 1;
    int m_autoloadQuorvath = 1;
    int m_autoOverlay = 1;
    int m_autoStation = 1;
    int m_pointsFeaturesVisible = 1;
    int m_trackFeaturesVisible = 1;
    int m_rangeRingsVisible = 1;
    int m_latLonLegendsVisible = 1;
    int m_lightningVisible = 1;
    int m_paletteKeyVisible = 1;
    int m_syncAnimations = 0;
    int m_syncFrameTimes = 1;
    std::string m_defaultSeriesName = "Default";
    int m_snapWindowsToEdges = 1;

    // "Paths"
    std::string m_documentsPath;
    std::string m_lastExportPath;
    std::string m_mapOverlaysPath;
    std::string m_temporaryPath;
    std::string m_lightningDatabasePath;
    std::string m_hrptPath;
    std::string m_ahrptPath;
    std::string m_dmspPath;
    std::string m_xritPath;
    std::string m_geoTIFFPath;
    std::string m_gpsSourceFilePath;
    std::string m_stationTitle = "Brellin";
    std::string m_description = "Brellin ground station";
    std::string m_logoFilePath;
    std::string m_updatedSoundFilePath;
    int m_lastDocumentType = 3;
    std::string m_lastMapOptionName;
    // Where the commands that read raw data start; the archive folders at first.
    std::string m_currentDocumentsPath, m_currentExportPath, m_currentHRPTPath, m_currentAHRPTPath,
        m_currentDMSPPath, m_currentXRITPath, m_currentGeoTIFFPath;
    // The defaults computed when the paths were last read: what the
    // configuration's "Reset" buttons put back.
    struct TPathDefaults {
        std::string documents, lastExport, mapOverlays, temporary, lightningDatabase, hrpt, ahrpt, dmsp, xrit,
            geoTIFF, gpsSourceFile;
    } m_pathDefaults;

    // "General"
    int m_autoUpdate = 1;
    int m_firstRun = 1;
    int m_autoUpdateStationPosition = 1;
    int m_fixedStationPosition = 0;
    int m_stationPositionFromFile = 1;
    int m_positionFormat = 1;
    int m_timeDisplay = 1;
    int m_timeInFileNames = 1;
    int m_temperatureUnits = 0;
    int m_updateInterval = 10;
    int m_playSoundWhenUpdated = 0;
    int m_limitWorkerThreads = 0;
    int m_workerThreads = 1;
    uint32_t m_legendsColour = 0xA4FFFF;
    std::string m_legendsFont;
    int m_legendsSize = 7;
    int m_legendsBold = 0, m_legendsItalic = 0, m_legendsUnderline = 0;
    int m_lightningEnabled = 0;
    int m_lightningWindow = 10;
    int m_lightningSymbol = 9;
    uint32_t m_lightningColour1 = 0xFF00FF;
    uint32_t m_lightningColour2 = 0x9A669A;
    int m_lightningSampling = 1;
    uint32_t m_animationColour = 0xFFFFFF;
    std::string m_animationFont;
    int m_animationSize = 14;
    int m_animationBold = 0, m_animationItalic = 0, m_animationUnderline = 0;
    int m_animationPosition = 0;
    TNoDataValues m_noData;

    // The station position last obtained (its position is the held
    // "Station latitude"/"Station longitude") and the one the documents use.
    CStationPoint m_stationObtained;
    CStationPoint m_stationInUse;

    // The lightning-age colour ramp (COLORREF values), newest first.
    std::vector<uint32_t> m_lightningPalette;

    // The station position of the settings; the obtained point replaces it
    // only while that point holds a position.
    double m_heldLatitude = 0.0;
    double m_heldLongitude = 0.0;

    TLockState m_lock;
    std::unique_ptr<CSatelliteSettingsArray> m_satellites;
    // The station's marker, label and range rings, as every view draws them
    // and the configuration edits them; its points are not used (the
    // station's position is the one in use).
    std::unique_ptr<CFeatureOverlay> m_stationMarker;

private:
    std::string TemporaryPathToStore() const;
    void NoteStoredValues();

    // What the registry held of each written value ("key path\\name") as
    // last read or written here.
    std::map<std::string, std::string> m_storedValues;
    // The default temporary folder could not be this user's alone, and the
    // private folder made for this session instead.
    bool m_temporaryReplaced = false;
    std::string m_temporarySession;

    void ReadStickyThings();
    void ReadPaths();
    void ReadGeneral();
    void ReadStationMarker(plat::HKEY* general);
    void ReadSatellites();
};

// The folder joined with a file name (see ComposePath); nothing is created.
std::string JoinPath(const std::string& folder, const std::string& name);
// Number of processors the worker-thread values are measured against.
int ProcessorCount();
// Copies every value and sub-key of source into destination.
bool CopyRegistryTree(plat::HKEY source, plat::HKEY destination);
