/*
 * Moves the program's settings between registry keys and the fields of one COstrelAppSettings
 * object, and makes some of the folders those settings name. LoadSettings runs the Read functions,
 * which fill in defaults and take over values from older names; NoteStoredValues then remembers
 * the values listed by ValuesToStore in a comparable form. SaveSettings goes through the same list
 * and writes the values whose form has changed, so a new saved setting needs both a read and an
 * entry in that list. Satellites are kept apart, in the machine's hive. The station's position
 * comes from the held coordinates or from the first line of a file.
 */
#include "shell/AppSettings.h"

#include "core/Path.h"
#include "core/Registry.h"
#include "navigation/SatelliteSettings.h"
#include "overlays/FeatureOverlay.h"
#include "overlays/OverlayRegistry.h"
#include "overlays/RangeRing.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Format.h"
#include "platform/base/SharedSettings.h"
#include "processing/Formula.h"
#include "shell/StationPosition.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <type_traits>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <QStandardPaths>

using plat::HKEY;

namespace {

// Keeps a registry key open for one group of values.
class KeyHolder {
public:
    // The key is created when missing unless create is false. A failed open leaves m_key null, so
    // test the holder before its handle is given to a registry helper.
    KeyHolder(HKEY root, const std::string& path, bool create = true)
    {
        if (OpenRegistryKey(root, path, &m_key, nullptr, create) != plat::ERROR_SUCCESS)
            m_key = nullptr;
    }
    ~KeyHolder()
    {
        if (m_key)
            plat::RegCloseKey(m_key);
    }
    // Two holders of one handle would each close it, so copying is ruled out.
    KeyHolder(const KeyHolder&) = delete;
    KeyHolder& operator=(const KeyHolder&) = delete;
    explicit operator bool() const { return m_key != nullptr; }
    // Gives the address of the handle, not of the holder, which lets &key go straight to helpers
    // that take an HKEY*. The holder's own address would need std::addressof.
    HKEY* operator&() { return &m_key; }

private:
    HKEY m_key = nullptr;
};

// v starts as the default too, so a read that leaves it untouched still gives def.
uint32_t ReadDword(HKEY* key, const char* name, uint32_t def)
{
    uint32_t v = def;
    ReadRegistryDword(key, name, &v, def);
    return v;
}

// Narrows a non-zero DWORD to 1, so a stored 5 and a stored 1 load as the same flag.
int ReadFlag(HKEY* key, const char* name, int def)
{
    return ReadDword(key, name, static_cast<uint32_t>(def)) != 0 ? 1 : 0;
}

std::string ReadText(HKEY* key, const char* name, const std::string& def)
{
    std::string v;
    ReadRegistryString(key, name, &v, def);
    return v;
}

// A value renamed since an earlier version: the older value, when present,
// is taken over and removed; the new name is written at the next save.
uint32_t ReadDwordOld(HKEY* key, const char* name, const char* oldName, uint32_t def)
{
    // The older name wins even when the new one is present as well. Removing it keeps it from
    // winning again at the next start.
    if (RegistryValueExists(key, oldName)) {
        uint32_t v = def;
        ReadRegistryDword(key, oldName, &v, def);
        DeleteRegistryValue(key, oldName);
        return v;
    }
    return ReadDword(key, name, def);
}

// Goes through the DWORD reader so that old and new names follow one rule of precedence, then
// narrows the result as ReadFlag does.
int ReadFlagOld(HKEY* key, const char* name, const char* oldName, int def)
{
    return ReadDwordOld(key, name, oldName, static_cast<uint32_t>(def)) != 0 ? 1 : 0;
}

std::string ReadTextOld(HKEY* key, const char* name, const char* oldName, const std::string& def)
{
    // Presence is what counts, not content: an older text that is there but empty also keeps the
    // new name from being read.
    if (RegistryValueExists(key, oldName)) {
        std::string v;
        ReadRegistryString(key, oldName, &v, def);
        DeleteRegistryValue(key, oldName);
        return v;
    }
    return ReadText(key, name, def);
}

// Gives the folder above the given one. Trailing slashes go first, so "/opt/zelk/" is handled as
// "/opt/zelk" and the part dropped is "zelk" rather than an empty name; the size test keeps "/"
// itself whole. When nothing is left above, the root is returned, so callers do not join onto an
// empty path.
std::string ParentFolder(const std::string& folder)
{
    std::string f = folder;
    while (f.size() > 1 && f.back() == '/')
        f.pop_back();
    std::string parent;
    GetFolderPart(f, parent);
    return parent.empty() ? std::string("/") : parent;
}

} // namespace

// The last argument tells ComposePath not to create anything; ReadPaths passes true where a folder
// has to exist.
std::string JoinPath(const std::string& folder, const std::string& name)
{
    std::string path;
    ComposePath(folder, name, &path, false);
    return path;
}

// hardware_concurrency returns 0 when the count is unknown. The result is at least 1, which
// ReadGeneral relies on: std::clamp needs an upper bound that is not below its lower one.
int ProcessorCount()
{
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : static_cast<int>(n);
}

// Copies the values first, then the sub-keys by recursion. A failure is remembered but does not
// stop the copy, so the destination gets as much as can be copied, and false means it may be
// incomplete. Values of the same name in the destination are overwritten; others there stay.
bool CopyRegistryTree(HKEY source, HKEY destination)
{
    bool ok = true;
    std::string name;
    for (uint32_t i = 0; plat::RegEnumValue(source, i, &name) == plat::ERROR_SUCCESS; ++i) {
        uint32_t type = 0;
        std::vector<uint8_t> data;
        if (plat::RegQueryValue(source, name, &type, &data) != plat::ERROR_SUCCESS ||
            plat::RegSetValue(destination, name, type, data.data(), data.size()) != plat::ERROR_SUCCESS)
            ok = false;
    }
    // The destination must not lie inside the source, or this walk would meet the keys it is
    // creating.
    for (uint32_t i = 0; plat::RegEnumKey(source, i, &name) == plat::ERROR_SUCCESS; ++i) {
        HKEY from = nullptr, to = nullptr;
        if (plat::RegOpenKey(source, name, &from) != plat::ERROR_SUCCESS) {
            ok = false;
            continue;
        }
        if (plat::RegCreateKey(destination, name, &to, nullptr) == plat::ERROR_SUCCESS) {
            // The recursive call stands on the left of && so that it runs even after an earlier
            // failure.
            ok = CopyRegistryTree(from, to) && ok;
            plat::RegCloseKey(to);
        } else {
            ok = false;
        }
        plat::RegCloseKey(from);
    }
    return ok;
}

COstrelAppSettings::COstrelAppSettings()
    : m_satellites(std::make_unique<CSatelliteSettingsArray>()),
      m_stationMarker(std::make_unique<CFeatureOverlay>())
{
    SetStationMarkerDefaults(m_stationMarker.get());
    // Half the processors, at least 1 and at most 8: 1 gives 1, 6 gives 3, 15 gives 7, and from 16
    // on it is 8. ReadGeneral uses the same rule for the default of "Worker threads", so change
    // the two together.
    const int cpus = ProcessorCount();
    m_workerThreads = cpus < 16 ? std::max(1, cpus / 2) : 8;
}

COstrelAppSettings::~COstrelAppSettings()
{
    // Only an empty folder goes; whatever its owners left in it stays.
    if (m_temporaryReplaced && !m_temporarySession.empty())
        ::rmdir(m_temporarySession.c_str());
}

// NoteStoredValues has to come after the functions that fill the saved fields, since whatever the
// fields hold at that point counts as stored. The result does not report trouble: a key that
// cannot be opened leaves its fields at the values they had.
bool COstrelAppSettings::LoadSettings()
{
    ReadStickyThings();
    ReadPaths();
    ReadGeneral();
    ReadLockState(plat::HKEY_CURRENT_USER, kZelkGeneralKey, &m_lock);
    OnSecurityStateRead();
    ReadSatellites();
    NoteStoredValues();
    // The import parameters of GeoTIFF files belong to the importers, which
    // read their own key when they run.
    return true;
}

void COstrelAppSettings::ReadStickyThings()
{
    KeyHolder key(plat::HKEY_CURRENT_USER, kZelkStickyKey);
    if (!key)
        return;
    m_restoreMainWindow = ReadFlag(&key, "Main window", 1);
    m_restoreControlBars = ReadFlag(&key, "Control bars", 1);
    m_restoreDocumentWindows = ReadFlag(&key, "Document windows", 1);
    m_floatingWindows = ReadFlag(&key, "Floating windows", 1);
    m_autoloadQuorvath = ReadFlag(&key, "Autoload Quorvath", 1);
    m_autoOverlay = ReadFlag(&key, "Auto overlay", 1);
    m_autoStation = ReadFlag(&key, "Auto station", 1);
    {
        // The older name only gives the default of the current one.
        int def = 1;
        // The current name wins when both exist, unlike in ReadFlagOld: the older value is read
        // into def, removed, and then matters only if the current name is missing.
        if (RegistryValueExists(&key, "Auto reference points")) {
            def = ReadFlag(&key, "Auto reference points", 1);
            DeleteRegistryValue(&key, "Auto reference points");
        }
        m_pointsFeaturesVisible = ReadFlag(&key, "Points features visible", def);
    }
    m_trackFeaturesVisible = ReadFlag(&key, "Track features visible", 1);
    m_rangeRingsVisible = ReadFlag(&key, "Range rings visible", 1);
    m_latLonLegendsVisible = ReadFlag(&key, "Lat/lon legends visible", 1);
    m_lightningVisible = ReadFlag(&key, "Lightning visible", 1);
    m_paletteKeyVisible = ReadFlag(&key, "Palette key visible", 1);
    m_syncAnimations = ReadFlag(&key, "Sync animations", 0);
    m_syncFrameTimes = ReadFlag(&key, "Sync frame times", 1);
    {
        std::string def = "Default";
        // Same rule as for the points features: a stored "Default series name" is kept, and the
        // older name's text serves when there is none.
        if (RegistryValueExists(&key, "Reference points name")) {
            def = ReadText(&key, "Reference points name", def);
            DeleteRegistryValue(&key, "Reference points name");
        }
        m_defaultSeriesName = ReadText(&key, "Default series name", def);
    }
    m_snapWindowsToEdges = ReadFlag(&key, "Snap windows to edges", 1);
}

// Works out the defaults, reads each path over them, copies the current paths and finally sees to
// the folders. m_programFolder has to be set before, since the map overlays folder and, without an
// application data folder, the GNSS file are placed beside it.
void COstrelAppSettings::ReadPaths()
{
    KeyHolder key(plat::HKEY_CURRENT_USER, kZelkPathsKey);
    if (!key)
        return;
    // The program's data (archives, databases) lives in the user's data
    // folder, beside everything else of Zelk's, rather than in a "Brellin"
    // folder at the root of the home folder; documents go to the user's
    // documents folder.
    const std::string R = JoinPath(JoinPath(plat::GetAppDataFolder(), "Brellin"), "Zelk");
    std::string C;
    {
        std::string appData;
        if (GetSpecialFolder(CSIDL_APPDATA, appData) && !appData.empty())
            C = JoinPath(JoinPath(appData, "Brellin"), "Common");
        else
            C = ParentFolder(m_programFolder);
    }
    std::string temp;
    GetTempFolder(temp);
    // Each user has a temporary folder of their own, closed to the others:
    // the tiles and previews of their images are nobody else's to read or
    // replace. Earlier versions shared one folder between every user.
    const std::string tempDefault = JoinPath(temp, plat::Format("%s-%u", kAppTitle, unsigned(::geteuid())));
    // For user number 1000 the default above ends in "-1000", while the shared folder has the bare
    // title. This path is only needed to recognise the shared one among stored values.
    const std::string sharedTemp = JoinPath(temp, kAppTitle);
    std::string documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation).toStdString();
    if (documents.empty())
        documents = JoinPath(plat::GetHomeFolder(), "Documents");
    const std::string documentsDefault = JoinPath(documents, "Brellin");

    // Filled by position, so the entries have to stay in the order of the record's fields. They
    // repeat the defaults passed to the reads below; change both together.
    m_pathDefaults = {documentsDefault,
                      documentsDefault,
                      JoinPath(ParentFolder(m_programFolder), "Map overlays"),
                      tempDefault,
                      JoinPath(R, "Databases/Lightning.db"),
                      JoinPath(R, "Data/HRPT/Archive"),
                      JoinPath(R, "Data/AHRPT/Archive"),
                      JoinPath(R, "Data/DMSP/Archive"),
                      JoinPath(R, "Data/XRIT/Archive"),
                      JoinPath(R, "Data/GeoTIFF"),
                      JoinPath(C, "GNSS.txt")};
    m_documentsPath = ReadTextOld(&key, "Documents path", "Lastopen", documentsDefault);
    m_lastExportPath = ReadText(&key, "Last export path", documentsDefault);
    m_mapOverlaysPath = ReadTextOld(&key, "Map overlays path", "MapPath",
                                    JoinPath(ParentFolder(m_programFolder), "Map overlays"));
    m_temporaryPath = ReadTextOld(&key, "Temporary path", "Bufferzone", tempDefault);
    // An empty path or the shared folder, with or without its closing slash, gives way to the
    // user's own folder. It is written at once because NoteStoredValues will count the new path as
    // stored, and SaveSettings would then see no change to write. Another path the user chose is
    // kept.
    if (m_temporaryPath.empty() || m_temporaryPath == sharedTemp || m_temporaryPath == sharedTemp + "/") {
        m_temporaryPath = tempDefault;
        WriteRegistryString(&key, "Temporary path", &m_temporaryPath);
    }
    // The database's folder tree starts at R, which must exist.
    ComposePath(R, "", nullptr, true);
    m_lightningDatabasePath = ReadText(&key, "Lightning database file path", JoinPath(R, "Databases/Lightning.db"));
    m_hrptPath = ReadTextOld(&key, "HRPT path", "LastHRPT", JoinPath(R, "Data/HRPT/Archive"));
    m_ahrptPath = ReadText(&key, "AHRPT path", JoinPath(R, "Data/AHRPT/Archive"));
    m_dmspPath = ReadText(&key, "DMSP path", JoinPath(R, "Data/DMSP/Archive"));
    m_xritPath = ReadText(&key, "XRIT path", JoinPath(R, "Data/XRIT/Archive"));
    m_geoTIFFPath = ReadText(&key, "GeoTIFF path", JoinPath(R, "Data/GeoTIFF"));
    m_gpsSourceFilePath = ReadText(&key, "GPS source file path", JoinPath(C, "GNSS.txt"));
    m_stationTitle = ReadText(&key, "Station title", "Brellin");
    m_description = ReadText(&key, "Description", "Brellin ground station");
    m_logoFilePath = ReadTextOld(&key, "Logo file path", "Logo", "");
    m_updatedSoundFilePath = ReadText(&key, "Documents updated sound file path", "");
    m_lastDocumentType = static_cast<int>(ReadDwordOld(&key, "Last document type", "Lasttype", 3));
    m_lastMapOptionName = ReadTextOld(&key, "Last used map option name", "Map option name", "");

    // The current paths start as copies of the stored ones. ValuesToStore does not list them, so
    // changing one of them alone saves nothing.
    m_currentDocumentsPath = m_documentsPath;
    m_currentExportPath = m_lastExportPath;
    m_currentHRPTPath = m_hrptPath;
    m_currentAHRPTPath = m_ahrptPath;
    m_currentDMSPPath = m_dmspPath;
    m_currentXRITPath = m_xritPath;
    m_currentGeoTIFFPath = m_geoTIFFPath;

    m_temporaryReplaced = false;
    std::string reason;
    // A failure to make the folder private matters only for the default path. A path chosen by the
    // user is accepted as it is when it exists, and made as a private folder when it does not.
    if (m_temporaryPath == tempDefault && !plat::MakePrivateFolder(m_temporaryPath, &reason)) {
        // The name is taken by something that is not this user's own
        // folder; this session works in a fresh private folder instead.
        m_temporaryReplaced = true;
        // Both fields get the same path: TemporaryPathToStore compares them to tell whether the
        // session's folder is still in use, and the destructor removes the one named by
        // m_temporarySession.
        m_temporaryPath = m_temporarySession = plat::MakePrivateTempFolder(tempDefault + "-");
        std::fprintf(stderr, "The temporary folder %s; \"%s\" is used instead.\n", reason.c_str(),
                     m_temporaryPath.c_str());
    } else if (!m_temporaryPath.empty() && !plat::FolderExists(m_temporaryPath)) {
        plat::MakePrivateFolder(m_temporaryPath);
    }
    if (!m_documentsPath.empty() && !plat::FolderExists(m_documentsPath))
        CreateNestedFolder(m_documentsPath);
}

void COstrelAppSettings::ReadGeneral()
{
    KeyHolder key(plat::HKEY_CURRENT_USER, kZelkGeneralKey);
    if (!key)
        return;
    m_autoUpdate = ReadFlagOld(&key, "Auto update", "AutoOps", 1);
    m_firstRun = ReadFlag(&key, "First run", 1);

    m_autoUpdateStationPosition = ReadFlagOld(&key, "Auto update station position", "AutoGPS", 1);
    m_fixedStationPosition = ReadFlagOld(&key, "Fixed station position", "GpsManualOverride", 0);
    m_stationPositionFromFile = ReadFlagOld(&key, "Station position from file", "GpsFile", 1);
    // A fixed position excludes one read from a file, so with both flags stored as 1 the fixed one
    // wins.
    if (m_fixedStationPosition)
        m_stationPositionFromFile = 0;
    // Both coordinates are stored without a sign, with the hemisphere in a flag of its own. The
    // older names hold thousandths of a degree in a DWORD, so 51507 gives 51.507; the current ones
    // hold degrees as text. ReadDwordOld is called only when the older name exists, so it never
    // goes on to read the current text as a DWORD.
    double latitude = 0, longitude = 0;
    if (RegistryValueExists(&key, "GpsManualLatitude"))
        latitude = ReadDwordOld(&key, "Station latitude", "GpsManualLatitude", 0) / 1000.0;
    else
        latitude = std::atof(ReadText(&key, "Station latitude", "0.0").c_str());
    // With the flag at 0 a stored 33.8688 becomes -33.8688. A missing flag means north.
    if (!ReadFlagOld(&key, "Station latitude North", "GpsManualLatitudeNorth", 1))
        latitude = -latitude;
    if (RegistryValueExists(&key, "GpsManualLongitude"))
        longitude = ReadDwordOld(&key, "Station longitude", "GpsManualLongitude", 0) / 1000.0;
    else
        longitude = std::atof(ReadText(&key, "Station longitude", "0.0").c_str());
    // A missing flag means west here: "0.1278" without one loads as -0.1278.
    if (!ReadFlagOld(&key, "Station longitude East", "GpsManualLongitudeEast", 0))
        longitude = -longitude;
    // The stored position serves as both the obtained and the held one at first. The held pair is
    // what gets saved, and SaveSettings renews it only from an obtained point that has a position.
    m_stationObtained.latitude = latitude;
    m_stationObtained.longitude = longitude;
    m_heldLatitude = latitude;
    m_heldLongitude = longitude;

    m_positionFormat = static_cast<int>(ReadDwordOld(&key, "Position format", "LLDispMode", 1));
    m_timeDisplay = static_cast<int>(ReadDword(&key, "Time display", 1));
    m_timeInFileNames = static_cast<int>(ReadDword(&key, "Time in file names", 1));
    m_temperatureUnits = static_cast<int>(ReadDword(&key, "Temperature units", 0));
    // The cast comes before the clamp, so a DWORD above 2147483647 turns negative and ends at 5,
    // while 90 ends at 60.
    m_updateInterval = std::clamp(static_cast<int>(ReadDword(&key, "Update interval", 10)), 5, 60);
    m_playSoundWhenUpdated = ReadFlag(&key, "Play sound when documents updated", 0);
    m_limitWorkerThreads = ReadFlag(&key, "Limit worker threads", 0);
    {
        const int cpus = ProcessorCount();
        const uint32_t def = cpus < 16 ? static_cast<uint32_t>(std::max(1, cpus / 2)) : 8u;
        // Taken as signed, a stored 4294967295 is -1 and is raised to 1 instead of being cut to
        // the processor count. A setting too large for this machine is lowered, so 12 on 8
        // processors gives 8.
        const int64_t v = static_cast<int32_t>(ReadDword(&key, "Worker threads", def));
        m_workerThreads = static_cast<int>(std::clamp<int64_t>(v, 1, cpus));
    }

    // Read-only values; each is created with its default when missing.
    auto text = [&](const char* name) { return ReadText(&key, name, "-999999"); };
    // Text that does not begin with a number converts to 0 here and in asDouble, without an error.
    auto asInt = [](const std::string& s) { return static_cast<int64_t>(std::atoll(s.c_str())); };
    auto asDouble = [](const std::string& s) { return std::atof(s.c_str()); };
    // Starts from a fresh record, so nothing is carried over from an earlier load.
    m_noData = TNoDataValues{};
    {
        const int64_t pixel = asInt(text("No data pixel value"));
        const int64_t raw = asInt(text("No data raw value"));
        const double calibrated = asDouble(text("No data calibrated value"));
        const double radiance = asDouble(text("No data radiance value"));
        const double position = asDouble(text("No data position"));
        const double sun = asDouble(text("No data sun angle"));
        const double satellite = asDouble(text("No data satellite angle"));
        const double nadir = asDouble(text("No data nadir"));
        const double inclination = asDouble(text("No data inclination"));
        // A DWORD with 0 as its default, unlike its neighbours, which are kept as text and so can
        // hold negative numbers.
        const uint32_t flashes = ReadDword(&key, "No data lightning flashes value", 0);
        const double formula = asDouble(text("No data formula value"));
        // One stored value is spread over the entries of each small array, so pixel[0] to pixel[2]
        // start out equal.
        for (int i = 0; i < 3; ++i) {
            m_noData.pixel[i] = pixel;
            m_noData.raw[i] = raw;
            m_noData.calibrated[i] = calibrated;
            m_noData.radiance[i] = radiance;
        }
        for (int i = 0; i < 2; ++i) {
            m_noData.position[i] = position;
            m_noData.sunAngle[i] = sun;
            m_noData.satelliteAngle[i] = satellite;
        }
        m_noData.nadir = nadir;
        m_noData.inclination = inclination;
        m_noData.lightningFlashes = flashes;
        m_noData.formula = formula;
    }
    ReadStationMarker(&key);

    m_legendsColour = ReadDword(&key, "Lat/lon legends colour", 0xA4FFFF);
    m_legendsFont = ReadText(&key, "Lat/lon legends font", "");
    m_legendsSize = static_cast<int>(ReadDword(&key, "Lat/lon legends size", 7));
    m_legendsBold = ReadFlag(&key, "Lat/lon legends bold", 0);
    m_legendsItalic = ReadFlag(&key, "Lat/lon legends italic", 0);
    m_legendsUnderline = ReadFlag(&key, "Lat/lon legends underline", 0);
    m_lightningEnabled = ReadFlag(&key, "Lightning enabled", 0);
    // The window goes through its setter so that it is limited and CFormula gets the same number.
    // It has to be set before BuildLightningPalette, as do both colours, because the palette is
    // computed from all three.
    SetLightningWindow(static_cast<int>(ReadDword(&key, "Lightning window", 10)));
    m_lightningSymbol = static_cast<int>(ReadDword(&key, "Lightning symbol", 9));
    m_lightningColour1 = ReadDword(&key, "Lightning colour 1", 0xFF00FF);
    m_lightningColour2 = ReadDword(&key, "Lightning colour 2", 0x9A669A);
    BuildLightningPalette();
    m_lightningSampling = static_cast<int>(ReadDword(&key, "Lighting flash count sampling", 1));
    m_animationColour = ReadDword(&key, "Animation details colour", 0xFFFFFF);
    m_animationFont = ReadText(&key, "Animation details font", "");
    m_animationSize = static_cast<int>(ReadDword(&key, "Animation details size", 14));
    m_animationBold = ReadFlag(&key, "Animation details bold", 0);
    m_animationItalic = ReadFlag(&key, "Animation details italic", 0);
    m_animationUnderline = ReadFlag(&key, "Animation details underline", 0);
    m_animationPosition = static_cast<int>(ReadDword(&key, "Animation details position", 0));
}

// The overlay's own defaults come first, since SetDefaults could otherwise undo the colours and
// the symbol set here. The constructor and ReadStationMarker both start from this state.
void COstrelAppSettings::SetStationMarkerDefaults(CFeatureOverlay* marker)
{
    marker->SetDefaults();
    marker->m_markerColour = kStationMarkerColour;
    marker->m_markerSymbol = kStationMarkerSymbol;
    marker->m_labelColour = kStationMarkerColour;
}

void COstrelAppSettings::ReadStationMarker(HKEY* general)
{
    CFeatureOverlay& marker = *m_stationMarker;
    // The defaults have to be in place first: each step below falls back on the field's present
    // value. The false passed to ReadRegistry further down asks it not to reset the marker, which
    // would lose the values just taken.
    SetStationMarkerDefaults(&marker);
    // The values move from "General" and reach the marker's own key in one
    // transaction: a crash in between must not lose them.
    plat::RegistryTransaction transaction(plat::HKEY_CURRENT_USER);
    // Runs apply only for a value that is present and then removes it, so the next start finds
    // nothing left to move. A field whose old value is missing keeps its default.
    const auto take = [&](const char* name, auto&& apply) {
        if (!RegistryValueExists(general, name))
            return;
        apply();
        DeleteRegistryValue(general, name);
    };
    // T is the type of the field handed in, so signed and unsigned fields share this path through
    // the DWORD and back.
    const auto takeDword = [&](const char* name, auto& field) {
        take(name, [&] {
            using T = std::remove_reference_t<decltype(field)>;
            field = static_cast<T>(ReadDword(general, name, static_cast<uint32_t>(field)));
        });
    };
    // The marker keeps its flags as bool while ReadFlag works in int, hence the conversions both
    // ways.
    const auto takeFlag = [&](const char* name, bool& field) {
        take(name, [&] { field = ReadFlag(general, name, field ? 1 : 0) != 0; });
    };
    takeDword("Station marker colour", marker.m_markerColour);
    takeDword("Station marker symbol", marker.m_markerSymbol);
    takeFlag("Station label enabled", marker.m_labelsEnabled);
    takeDword("Station label colour", marker.m_labelColour);
    take("Station label font",
         [&] { marker.m_labelFont = ReadText(general, "Station label font", marker.m_labelFont); });
    takeDword("Station label size", marker.m_labelSize);
    takeFlag("Station label bold", marker.m_labelBold);
    takeFlag("Station label italic", marker.m_labelItalic);
    takeFlag("Station label underline", marker.m_labelUnderline);
    // What the marker's key lacks takes the values above and is written back.
    marker.ReadRegistry(plat::HKEY_CURRENT_USER, kZelkStationMarkerKey, false);
    transaction.Commit();
}

// Moves the satellites from the user's hive to the machine's once, then reads the machine's list.
// The user's key is deleted only after the commit has succeeded, so a migration that fails at an
// earlier step leaves it in place and is tried again at the next start. Once "Migrated" is
// non-zero, a user key that turns up later is left alone and not read.
void COstrelAppSettings::ReadSatellites()
{
    static const uint32_t kOne = 1;
    if (RegistryKeyExists(plat::HKEY_CURRENT_USER, kZelkSatellitesKey)) {
        KeyHolder machine(plat::HKEY_LOCAL_MACHINE, kZelkSatellitesKey);
        uint32_t done = 0;
        if (machine && RegistryValueExists(&machine, "Migrated"))
            ReadRegistryDword(&machine, "Migrated", &done, 0);
        CSatelliteSettingsArray fromUser;
        // The collection and its "Migrated" mark land together, so a crash
        // never leaves the one without the other.
        plat::RegistryTransaction transaction(plat::HKEY_LOCAL_MACHINE);
        // The steps run from left to right and stop at the first failure: read the user's list,
        // write it under the machine key, set the mark, commit. Another order could mark or commit
        // a collection that is not there yet.
        if (machine && done == 0 && transaction.error() == plat::ERROR_SUCCESS &&
            fromUser.ReadRegistry(plat::HKEY_CURRENT_USER, kZelkSatellitesKey, true) &&
            fromUser.WriteRegistry(plat::HKEY_LOCAL_MACHINE, kZelkSatellitesKey) &&
            WriteRegistryDword(&machine, "Migrated", &kOne) == 0 &&
            transaction.Commit() == plat::ERROR_SUCCESS) {
            KeyHolder zelk(plat::HKEY_CURRENT_USER, kZelkKey);
            if (zelk)
                DeleteRegistryKeyTree(&zelk, "Satellites");
        }
    }
    // After a migration too: the list then knows what the machine key holds.
    m_satellites->ReadRegistry(plat::HKEY_LOCAL_MACHINE, kZelkSatellitesKey, true);
}

namespace {

// One value as SaveSettings writes it: a DWORD, a text, or a list of range
// rings (a sub-key holding one sub-key per ring).
struct TStoredValue {
    // The value's name, or that of the sub-key for a list of rings. Only the pointer is kept, so
    // it has to be a literal or something else that outlives the entry.
    const char* name;
    // Chooses between text and number, but counts only while rings is null; StoredForm and
    // SaveSettings both test rings first.
    bool isText;
    uint32_t number;
    std::string text;
    // Points into the marker of the settings being saved, so an entry must be used up before that
    // list changes or goes away.
    const std::vector<CRangeRing>* rings = nullptr;
};
// One key path with its values, written in order. A path may occur more than once, as the general
// key does in ValuesToStore, provided no value name is repeated under it, because path and name
// together identify a value.
struct TStoredGroup {
    const char* keyPath;
    std::vector<TStoredValue> values;
};

TStoredValue Dword(const char* name, uint32_t value)
{
    return {name, false, value, std::string()};
}

// A negative number wraps to its DWORD form, -1 to 4294967295, and becomes -1 again when a reader
// casts it to int.
TStoredValue Dword(const char* name, int value)
{
    return Dword(name, static_cast<uint32_t>(value));
}

TStoredValue Text(const char* name, const std::string& value)
{
    return {name, true, 0, value};
}

TStoredValue Rings(const char* name, const std::vector<CRangeRing>& rings)
{
    return {name, false, 0, std::string(), &rings};
}

// Turns a value into the text by which a change is noticed. The letter in front keeps the kinds
// apart: the number 5 is "D5" and the text 5 is "S5". Of a ring only radius, colour, style and
// width count, so a field added to rings has to be added here too, or a change to it would go
// unsaved. An empty list gives just "R".
std::string StoredForm(const TStoredValue& v)
{
    if (v.rings) {
        std::string form = "R";
        for (const CRangeRing& ring : *v.rings)
            form += overlayreg::FormatFixed(ring.m_radius, 8) +
                    plat::Format(",%u,%d,%d;", unsigned(ring.m_colour), ring.m_style, ring.m_width);
        return form;
    }
    return v.isText ? "S" + v.text : "D" + std::to_string(v.number);
}

// The rings replace the list's sub-keys whole, as the marker itself writes them.
long WriteRingList(HKEY* key, const char* name, const std::vector<CRangeRing>& rings)
{
    // SaveSettings calls this inside its transaction and does not commit when an error comes back,
    // so the old list survives a failure half way.
    HKEY list = nullptr;
    long rc = OpenRegistryKey(*key, name, &list, nullptr, true);
    if (rc != plat::ERROR_SUCCESS)
        return rc;
    std::string ringName;
    // The index stays at 0 because each deletion moves the next sub-key to the front. Testing rc
    // ends the loop when a deletion fails; otherwise the same sub-key would be found again and
    // again.
    while (rc == plat::ERROR_SUCCESS && EnumRegistryKey(list, 0, &ringName) == plat::ERROR_SUCCESS)
        rc = DeleteRegistryKeyTree(&list, ringName);
    // Sub-keys are named by position, "0", "1" and so on. WriteRegistry tells only success from
    // failure, so a failure is turned into a registry error code here.
    for (size_t i = 0; rc == plat::ERROR_SUCCESS && i < rings.size(); ++i) {
        CRangeRing ring(rings[i]);
        if (!ring.WriteRegistry(list, std::to_string(i)))
            rc = plat::ERROR_BADDB;
    }
    plat::RegCloseKey(list);
    return rc;
}

TStoredValue Flag(const char* name, bool value)
{
    return Dword(name, value ? 1u : 0u);
}

// Every value SaveSettings writes, in its order.
std::vector<TStoredGroup> ValuesToStore(const COstrelAppSettings& a, const std::string& temporaryPath)
{
    // temporaryPath is listed in place of a.m_temporaryPath, so that a folder made for one session
    // is not saved. The coordinates are split the way ReadGeneral joins them: a latitude of
    // -33.8688 is listed as "33.8688" with "Station latitude North" at 0.
    const CFeatureOverlay& m = *a.m_stationMarker;
    return {
        {kZelkStickyKey,
         {Dword("Main window", a.m_restoreMainWindow), Dword("Control bars", a.m_restoreControlBars),
          Dword("Document windows", a.m_restoreDocumentWindows), Dword("Floating windows", a.m_floatingWindows),
          Dword("Autoload Quorvath", a.m_autoloadQuorvath), Dword("Auto overlay", a.m_autoOverlay),
          Dword("Auto station", a.m_autoStation), Dword("Points features visible", a.m_pointsFeaturesVisible),
          Dword("Track features visible", a.m_trackFeaturesVisible),
          Dword("Range rings visible", a.m_rangeRingsVisible),
          Dword("Lat/lon legends visible", a.m_latLonLegendsVisible),
          Dword("Lightning visible", a.m_lightningVisible), Dword("Palette key visible", a.m_paletteKeyVisible),
          Dword("Sync animations", a.m_syncAnimations), Dword("Sync frame times", a.m_syncFrameTimes),
          Dword("Snap windows to edges", a.m_snapWindowsToEdges),
          Text("Default series name", a.m_defaultSeriesName)}},
        {kZelkPathsKey,
         {Text("Documents path", a.m_documentsPath), Text("Last export path", a.m_lastExportPath),
          Text("Map overlays path", a.m_mapOverlaysPath), Text("Temporary path", temporaryPath),
          Text("Lightning database file path", a.m_lightningDatabasePath), Text("HRPT path", a.m_hrptPath),
          Text("AHRPT path", a.m_ahrptPath), Text("DMSP path", a.m_dmspPath), Text("XRIT path", a.m_xritPath),
          Text("GeoTIFF path", a.m_geoTIFFPath), Text("GPS source file path", a.m_gpsSourceFilePath),
          Text("Station title", a.m_stationTitle), Text("Description", a.m_description),
          Text("Logo file path", a.m_logoFilePath),
          Text("Documents updated sound file path", a.m_updatedSoundFilePath),
          Dword("Last document type", a.m_lastDocumentType),
          Text("Last used map option name", a.m_lastMapOptionName)}},
        {kZelkGeneralKey,
         {Dword("First run", a.m_firstRun), Dword("Auto update station position", a.m_autoUpdateStationPosition),
          Dword("Fixed station position", a.m_fixedStationPosition),
          Dword("Station position from file", a.m_stationPositionFromFile),
          Text("Station latitude", plat::Format("%.4f", std::fabs(a.m_heldLatitude))),
          Dword("Station latitude North", a.m_heldLatitude >= 0 ? 1 : 0),
          Text("Station longitude", plat::Format("%.4f", std::fabs(a.m_heldLongitude))),
          Dword("Station longitude East", a.m_heldLongitude >= 0 ? 1 : 0),
          Dword("Position format", a.m_positionFormat), Dword("Time display", a.m_timeDisplay),
          Dword("Time in file names", a.m_timeInFileNames), Dword("Temperature units", a.m_temperatureUnits),
          Dword("Update interval", a.m_updateInterval),
          Dword("Play sound when documents updated", a.m_playSoundWhenUpdated),
          Dword("Limit worker threads", a.m_limitWorkerThreads), Dword("Worker threads", a.m_workerThreads),
          Dword("Auto update", a.m_autoUpdate)}},
        {kZelkStationMarkerKey,
         {Dword("Type", m.m_type), Dword("Line colour", m.m_lineColour), Dword("Line style", m.m_lineStyle),
          Dword("Line width", m.m_lineWidth), Dword("Marker colour", m.m_markerColour),
          Dword("Marker symbol", m.m_markerSymbol), Flag("Labels enabled", m.m_labelsEnabled),
          Dword("Label colour", m.m_labelColour), Text("Label font", m.m_labelFont),
          Dword("Label size", m.m_labelSize), Flag("Label bold", m.m_labelBold),
          Flag("Label italic", m.m_labelItalic), Flag("Label underline", m.m_labelUnderline),
          Flag("Range rings enabled", m.m_rangeRingsEnabled), Dword("Range ring units", m.m_rangeRingUnits),
          Rings("Range rings", m.m_rangeRings)}},
        {kZelkGeneralKey,
         {Dword("Lat/lon legends colour", a.m_legendsColour),
          Text("Lat/lon legends font", a.m_legendsFont), Dword("Lat/lon legends size", a.m_legendsSize),
          Dword("Lat/lon legends bold", a.m_legendsBold), Dword("Lat/lon legends italic", a.m_legendsItalic),
          Dword("Lat/lon legends underline", a.m_legendsUnderline),
          Dword("Lightning enabled", a.m_lightningEnabled), Dword("Lightning window", a.m_lightningWindow),
          Dword("Lightning symbol", a.m_lightningSymbol), Dword("Lightning colour 1", a.m_lightningColour1),
          Dword("Lightning colour 2", a.m_lightningColour2),
          Dword("Lighting flash count sampling", a.m_lightningSampling),
          Dword("Animation details colour", a.m_animationColour),
          Text("Animation details font", a.m_animationFont), Dword("Animation details size", a.m_animationSize),
          Dword("Animation details bold", a.m_animationBold),
          Dword("Animation details italic", a.m_animationItalic),
          Dword("Animation details underline", a.m_animationUnderline),
          Dword("Animation details position", a.m_animationPosition)}},
    };
}

} // namespace

// A temporary path changed during the session no longer equals the session's folder and is stored
// as it stands.
std::string COstrelAppSettings::TemporaryPathToStore() const
{
    // A folder made for this session alone stands in for the default, which
    // the next start tries again.
    return m_temporaryReplaced && m_temporaryPath == m_temporarySession ? m_pathDefaults.temporary
                                                                       : m_temporaryPath;
}

// Rebuilds the record of stored values from the fields, under the key path, a backslash and the
// value's name. It writes nothing to the registry, so calling it with unsaved changes would make
// SaveSettings pass over them.
void COstrelAppSettings::NoteStoredValues()
{
    m_storedValues.clear();
    for (const TStoredGroup& group : ValuesToStore(*this, TemporaryPathToStore()))
        for (const TStoredValue& v : group.values)
            m_storedValues[std::string(group.keyPath) + "\\" + v.name] = StoredForm(v);
}

// When set, it is asked before each changed value of the list is written and gets the key path and
// name. Returning false ends the save as a failed write would, and the transaction is not
// committed. Being static, it applies to all settings objects.
std::function<bool(const std::string&)> COstrelAppSettings::s_beforeValueWrite;

// Saves in two independent parts, the user's values and the satellites. A failure in the first
// neither stops nor undoes the second, and true means that both succeeded.
bool COstrelAppSettings::SaveSettings()
{
    // A station file that could not be read leaves the obtained point
    // without a position; that must not overwrite the stored one.
    if (m_stationObtained.HasPosition()) {
        m_heldLatitude = m_stationObtained.latitude;
        m_heldLongitude = m_stationObtained.longitude;
    }
    // Other programs (the overlay tool, a second session's tools) change
    // these keys while this one runs: only the values changed here since they
    // were read or last written go back, so theirs are never overwritten with
    // what this program read at its start.
    // All of them in one transaction: a program killed, or a disk that fills,
    // half way must not leave one save's series name beside another's paths.
    std::map<std::string, std::string> written;
    bool ok = true;
    {
        plat::RegistryTransaction transaction(plat::HKEY_CURRENT_USER);
        ok = transaction.error() == plat::ERROR_SUCCESS;
        for (const TStoredGroup& group : ValuesToStore(*this, TemporaryPathToStore())) {
            // A break among the values leaves only the inner loop; this test then ends the outer
            // one.
            if (!ok)
                break;
            KeyHolder key(plat::HKEY_CURRENT_USER, group.keyPath);
            if (!key) {
                ok = false;
                break;
            }
            for (const TStoredValue& v : group.values) {
                const std::string where = std::string(group.keyPath) + "\\" + v.name;
                std::string form = StoredForm(v);
                const auto stored = m_storedValues.find(where);
                // A value with no noted form counts as changed and is written. Coordinates are
                // compared as text with four decimals, so a move from 51.50701 to 51.50703 gives
                // "51.5070" both times and causes no write.
                if (stored != m_storedValues.end() && stored->second == form)
                    continue;
                if (s_beforeValueWrite && !s_beforeValueWrite(where)) {
                    ok = false;
                    break;
                }
                // Rings are tested first because their entry has isText at false and would
                // otherwise be written as the DWORD 0.
                const long rc = v.rings    ? WriteRingList(&key, v.name, *v.rings)
                                : v.isText ? WriteRegistryString(&key, v.name, &v.text)
                                           : WriteRegistryDword(&key, v.name, &v.number);
                if (rc != plat::ERROR_SUCCESS) {
                    ok = false;
                    break;
                }
                written[where] = std::move(form);
            }
        }
        // The lock state is the one group written whole on every save.
        if (ok) {
            // Written inside the same transaction, so a lock state that cannot be written keeps
            // the other values from being committed too.
            ok = WriteLockState(plat::HKEY_CURRENT_USER, kZelkGeneralKey, &m_lock);
        }
        ok = ok && transaction.Commit() == plat::ERROR_SUCCESS;
    }
    // What was rolled back stays to be written by the next save.
    if (ok) {
        for (auto& [where, form] : written)
            m_storedValues[where] = std::move(form);
    }
    // The satellites live in the machine's hive, which has its own transactions.
    if (!m_satellites->WriteChangesToRegistry(plat::HKEY_LOCAL_MACHINE, kZelkSatellitesKey))
        ok = false;
    return ok;
}


// Without force, an unchanged registry ends the call early. False can therefore mean that there
// was nothing to look at or that MergeRegistry itself returned it.
bool COstrelAppSettings::RefreshSatellites(bool force)
{
    if (!force && !m_satellites->RegistryChanged())
        return false;
    return m_satellites->MergeRegistry(plat::HKEY_LOCAL_MACHINE, kZelkSatellitesKey);
}

// Moves a whole key once: copy the tree, set the marker, then delete the old key. With no old key
// there is nothing to do and the result is true. The marker is set only after a complete copy, so
// a copy that broke off is repeated by the next call.
bool COstrelAppSettings::MigrateRegistryKey(const std::string& oldKey, const std::string& newKey,
                                            const std::string& markerName)
{
    if (!RegistryKeyExists(plat::HKEY_CURRENT_USER, oldKey))
        return true;
    // The old key is opened without being created, while the new one is made if needed.
    KeyHolder from(plat::HKEY_CURRENT_USER, oldKey, false);
    KeyHolder to(plat::HKEY_CURRENT_USER, newKey, true);
    if (!from || !to)
        return false;
    // The marker beside an existing old key means the copy was made before but the old key is
    // still there. Copying again could overwrite newer values under the new key, so nothing is
    // done and the result is false.
    if (RegistryValueExists(&to, markerName))
        return false;
    HKEY* fromKey = &from;
    HKEY* toKey = &to;
    if (!CopyRegistryTree(*fromKey, *toKey))
        return false;
    const uint32_t one = 1;
    if (WriteRegistryDword(&to, markerName, &one) != plat::ERROR_SUCCESS)
        return false;
    // Deletion goes through the parent key: "Software\Old" is split into "Software" and "Old". A
    // path without a parent part gives false, with the copy and the marker already in place.
    const size_t slash = oldKey.find_last_of('\\');
    if (slash == std::string::npos || slash == 0)
        return false;
    KeyHolder parent(plat::HKEY_CURRENT_USER, oldKey.substr(0, slash), false);
    if (!parent)
        return false;
    return DeleteRegistryKeyTree(&parent, oldKey.substr(slash + 1)) == plat::ERROR_SUCCESS;
}

// Limits the window, so 0 becomes 1 and 90 becomes 60, and hands the limited number to CFormula's
// static setter. The palette is not rebuilt here; call BuildLightningPalette afterwards, since the
// number of its colours depends on the window.
void COstrelAppSettings::SetLightningWindow(int minutes)
{
    m_lightningWindow = std::clamp(minutes, 1, 60);
    CFormula::SetLightningWindow(m_lightningWindow);
}

bool COstrelAppSettings::BuildLightningPalette()
{
    // Windows of 1, 2 and 3 get 6, 12 and 15 colours, longer ones 20. n is never below 6, so the
    // division by n - 1 cannot be one by zero.
    const int n = m_lightningWindow == 1 ? 6 : m_lightningWindow == 2 ? 12 : m_lightningWindow == 3 ? 15 : 20;
    try {
        m_lightningPalette.assign(static_cast<size_t>(n), 0);
        auto channel = [](uint32_t c, int shift) { return static_cast<int>((c >> shift) & 0xFF); };
        for (int i = 0; i < n; ++i) {
            uint32_t colour = 0;
            for (int shift : {0, 8, 16}) {
                const int c1 = channel(m_lightningColour1, shift);
                const int c2 = channel(m_lightningColour2, shift);
                // Each byte moves in even steps from the first colour to the second, and trunc
                // rounds the step toward the first. With 20 colours from 0xFF00FF to 0x9A669A,
                // entry 1 has the low byte 255 - 5 = 250, as 1/19 of -101 is about -5.3, and the
                // middle byte 0 + 5 = 5, as 1/19 of 102 is about 5.4, which makes 0xFA05FA. Entry
                // 19 is the second colour itself.
                const int v = c1 + static_cast<int>(std::trunc(static_cast<double>(i) / (n - 1) * (c2 - c1)));
                colour |= static_cast<uint32_t>(std::clamp(v, 0, 255)) << shift;
            }
            m_lightningPalette[static_cast<size_t>(i)] = colour;
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// A null text gives false; otherwise the text is set whatever the result.
bool COstrelAppSettings::GetStationPositionText(std::string* text) const
{
    if (!text)
        return false;
    *text = "Not available";
    // A fixed position is answered from the held coordinates, so the source file is not opened at
    // all.
    if (m_fixedStationPosition) {
        *text = plat::Format("%.4f,%.4f,N,E", m_heldLatitude, m_heldLongitude);
        return true;
    }
    // A file that cannot be read leaves the station without a position, so the documents stop
    // drawing one that may no longer be true.
    return ReadStationPositionFile(text);
}

// Gives the first line of the file as it stands, without checking that it is a position; text must
// not be null. False leaves "Not available" in text, while an empty file gives an empty text and
// true.
bool COstrelAppSettings::ReadStationPositionFile(std::string* text) const
{
    *text = "Not available";
    // The source is read on the window's thread: without waiting for a writer
    // (a pipe or device answers what it holds now) and only as far as a
    // position's line can reach. A longer first line is no position.
    constexpr size_t kMaxLine = 256;
    const int fd = ::open(m_gpsSourceFilePath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::string line;
    // One byte more than the limit, so that an over-long line shows itself: 256 characters and a
    // newline fill the 257 bytes and pass, while 257 bytes without a newline end the loop and are
    // refused below.
    char buffer[kMaxLine + 1];
    bool ended = false, failed = false;
    while (!ended && line.size() <= kMaxLine) {
        const ssize_t n = ::read(fd, buffer, kMaxLine + 1 - line.size());
        // A read broken off by a signal is neither an error nor the end of the data, so it is
        // tried again.
        if (n < 0 && errno == EINTR)
            continue;
        // With O_NONBLOCK, having nothing to give at the moment is no failure: what was read so
        // far is taken as the line, as at the end of a file without a newline.
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            failed = true;
        if (n <= 0)
            break;
        line.append(buffer, size_t(n));
        const size_t end = line.find('\n');
        if (end != std::string::npos) {
            // Whatever this read brought in after the first newline is dropped.
            line.resize(end);
            ended = true;
        }
    }
    ::close(fd);
    if (failed || line.size() > kMaxLine)
        return false;
    // A file with CR LF line ends leaves the return character at the end of the line. It is
    // removed after the length test, so it counts toward the 256.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    *text = line;
    return true;
}
