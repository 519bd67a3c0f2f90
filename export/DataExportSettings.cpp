/*
 * Keeps the choices of the data export dialog, stores them in the registry and turns them into
 * display texts and file names. The number fields are listed in tables of value names and member
 * pointers, which copying, reading and writing walk in the same way. Reading takes over values
 * from an older registry place first and lets those under the present key override them. The name
 * functions leave the building of names to the print export settings held inside and add the
 * extension that fits the chosen format.
 */
#include "export/DataExportSettings.h"

#include "core/Registry.h"
#include "documents/ImageDefinition.h"
#include "platform/base/TimeFormat.h"

#include <cctype>

namespace {

constexpr const char* kStickyKey = "Software\\Brellin\\Zelk\\Sticky things";

using S = CDataExportDlgSettings;

// Pairs a registry value name with the field it fills. A number added to kNumbers is copied, read
// and written without further code, but its default still needs a line in Reset.
struct TNumberValue {
    const char* name;
    int32_t S::*field;
};

// The order the values are read and written in.
constexpr TNumberValue kNumbers[] = {
    {"Values", &S::m_values},
    {"Plane", &S::m_plane},
    {"Temperature units", &S::m_temperatureUnits},
    {"Format", &S::m_format},
    {"Text format", &S::m_textFormat},
    {"Text delimiter", &S::m_textDelimiter},
    {"Text qualifier", &S::m_textQualifier},
    {"Binary format", &S::m_binaryFormat},
    {"Binary type", &S::m_binaryType},
    {"Binary byte order", &S::m_binaryByteOrder},
};

// Values of an earlier version kept directly under "Sticky things".
constexpr TNumberValue kLegacyNumbers[] = {
    {"Data export data", &S::m_values},
    {"Data export format", &S::m_format},
    {"Data export text preset", &S::m_textFormat},
    {"Data export cell delimiter", &S::m_textDelimiter},
    {"Data export text qualifier", &S::m_textQualifier},
    {"Data export binary preset", &S::m_binaryFormat},
    {"Data export binary type", &S::m_binaryType},
    {"Data export byte order", &S::m_binaryByteOrder},
};

// The position in the list is the code, so the texts must stand in the order of the enum values;
// one inserted in the middle would rename all after it. With five texts, code 4 gives the last and
// code 5 or -1 gives "(unknown)".
std::string Pick(int code, std::initializer_list<const char*> texts)
{
    if (code < 0 || code >= int(texts.size()))
        return "(unknown)";
    return *(texts.begin() + code);
}

} // namespace

CDataExportDlgSettings::CDataExportDlgSettings()
{
    m_printExport.SetStoreFileName(true);
    m_printExport.SetMigrateLegacy(true);
    // The base part has just been constructed, so only the fields of this class need their
    // defaults.
    Reset(false);
}

CDataExportDlgSettings::CDataExportDlgSettings(const CDataExportDlgSettings& other) : CSettings(other)
{
    m_printExport.SetStoreFileName(true);
    m_printExport.SetMigrateLegacy(true);
    Reset(false);
    CopyFrom(other);
}

// With chain false the base settings are left alone. m_applicationTemperatureUnits is not touched
// in either case, because ReadRegistry needs it after a reset.
void CDataExportDlgSettings::Reset(bool chain)
{
    if (chain)
        CSettings::Reset(true);
    m_values = kPixelValues;
    m_plane = 0;
    m_temperatureUnits = 0;
    m_format = kFormatText;
    m_textFormat = kTextCSV;
    m_textDelimiter = kDelimiterComma;
    m_textQualifier = kQualifierDouble;
    m_binaryFormat = kBinaryGeoTIFF;
    m_binaryType = kDouble;
    m_binaryByteOrder = kLittleEndian;
    m_textOtherDelimiter.clear();
    m_displayOverlays = true;
    m_printExport.Reset(true);
}

CSettings& CDataExportDlgSettings::CopyFrom(const CSettings& other)
{
    // Settings of another type, or the object itself, change nothing. No error is reported for
    // them.
    const auto* o = dynamic_cast<const CDataExportDlgSettings*>(&other);
    if (!o || o == this)
        return *this;
    CSettings::CopyFrom(other);
    for (const TNumberValue& v : kNumbers)
        this->*v.field = o->*v.field;
    m_textOtherDelimiter = o->m_textOtherDelimiter;
    m_displayOverlays = o->m_displayOverlays;
    m_printExport.CopyFrom(o->m_printExport);
    m_applicationTemperatureUnits = o->m_applicationTemperatureUnits;
    return *this;
}

// The order matters: defaults, base settings, old values, then present values. Whatever a field
// holds when its turn comes is the fallback for a missing value, so without reset the settings
// held before the call survive where the registry has none.
bool CDataExportDlgSettings::ReadRegistry(HKEY root, const std::string& keyPath, bool reset, HKEY openKey)
{
    HKEY key = OpenKey(root, keyPath, openKey);
    if (!key)
        return false;
    if (reset)
        Reset(false);
    if (!CSettings::ReadRegistry(root, keyPath, false, key)) {
        CloseKey(key, openKey);
        return false;
    }
    HKEY sticky = nullptr;
    if (OpenRegistryKey(plat::HKEY_CURRENT_USER, kStickyKey, &sticky, nullptr, true) == 0 && sticky) {
        // An old value is moved into its field and deleted, so it is taken over once. If the
        // present key has no "Format", an old "Data export format" stays in m_format; if it has
        // one, that one wins in the loop further down. The old value is then held only in memory
        // until WriteRegistry stores it.
        for (const TNumberValue& v : kLegacyNumbers) {
            if (!RegistryValueExists(&sticky, v.name))
                continue;
            uint32_t value = 0;
            ReadRegistryDword(&sticky, v.name, &value, static_cast<uint32_t>(this->*v.field));
            this->*v.field = static_cast<int32_t>(value);
            DeleteRegistryValue(&sticky, v.name);
        }
        if (RegistryValueExists(&sticky, "Data export other cell delimiter")) {
            // A copy, because the field itself is the output of the call and must not serve as its
            // fallback at the same time.
            const std::string fallback = m_textOtherDelimiter;
            ReadRegistryString(&sticky, "Data export other cell delimiter", &m_textOtherDelimiter, fallback);
            DeleteRegistryValue(&sticky, "Data export other cell delimiter");
        }
        // Removed without being read, as no field takes it.
        DeleteRegistryValue(&sticky, "Data export normalised");
        plat::RegCloseKey(sticky);
    }
    for (const TNumberValue& v : kNumbers) {
        // Without a stored unit the application's own is used, not the default from Reset. If the
        // application is set to 2 and "Temperature units" is missing, the export uses Kelvin
        // although Reset had put 0 there.
        const int32_t fallback = v.field == &S::m_temperatureUnits ? m_applicationTemperatureUnits : this->*v.field;
        uint32_t value = 0;
        ReadRegistryDword(&key, v.name, &value, static_cast<uint32_t>(fallback));
        this->*v.field = static_cast<int32_t>(value);
    }
    const std::string other = m_textOtherDelimiter;
    ReadRegistryString(&key, "Text other delimiter", &m_textOtherDelimiter, other);
    uint32_t overlays = 0;
    ReadRegistryDword(&key, "Display overlays", &overlays, m_displayOverlays ? 1u : 0u);
    m_displayOverlays = overlays != 0;
    CloseKey(key, openKey);
    // Reads from the same path with reset false, since Reset above has already restored its
    // defaults if that was asked for. Its result decides the return value once the values above
    // are read.
    return m_printExport.ReadRegistry(root, keyPath, false, openKey);
}

bool CDataExportDlgSettings::WriteRegistry(HKEY root, const std::string& keyPath, HKEY openKey)
{
    const bool ok = WriteInTransaction(root, keyPath, openKey, [&](HKEY* key) {
        if (!CSettings::WriteRegistry(root, keyPath, *key))
            return false;
        bool written = true;
        for (const TNumberValue& v : kNumbers) {
            const uint32_t value = static_cast<uint32_t>(this->*v.field);
            // The write stands before "&& written", so the remaining values are still tried after
            // one has failed, and a single failure still makes the result false.
            written = WriteRegistryDword(key, v.name, &value) == 0 && written;
        }
        written = WriteRegistryString(key, "Text other delimiter", &m_textOtherDelimiter) == 0 && written;
        const uint32_t overlays = m_displayOverlays ? 1u : 0u;
        written = WriteRegistryDword(key, "Display overlays", &overlays) == 0 && written;
        return written;
    });
    // Written outside the transaction above, and called first so that it runs even if that one
    // failed. Both must succeed for true.
    return m_printExport.WriteRegistry(root, keyPath, openKey) && ok;
}

// These texts also go into the file names made by GetDefaultFileName and BuildFilePath, so
// changing one changes the names of exported files.
std::string CDataExportDlgSettings::GetValueKindText(int code)
{
    return Pick(code, {"Pixel values", "Raw values", "Calibrated values", "Latitudes", "Longitudes",
                       "Product values", "Solar zenith angles", "Solar azimuth angles", "Nadir angles",
                       "Phase angles", "Satellite zenith angles", "Satellite azimuth angles", "Radiance values",
                       "Lightning flashes"});
}

std::string CDataExportDlgSettings::GetByteOrderText(int code)
{
    return Pick(code, {"Big-endian", "Little-endian"});
}

// Compares with the enum names instead of using Pick, so it does not depend on their numbers.
std::string CDataExportDlgSettings::GetBinaryFormatText(int code)
{
    return code == kBinaryCustom ? "Custom" : code == kBinaryGeoTIFF ? "GeoTIFF" : "(unknown)";
}

std::string CDataExportDlgSettings::GetBinaryTypeText(int code)
{
    return Pick(code, {"double (64-bit)", "float (32-bit)", "long (32-bit)", "ulong (32-bit)", "short (16-bit)",
                       "ushort (16-bit)", "char (8-bit)", "uchar (8-bit)"});
}

std::string CDataExportDlgSettings::GetTextDelimiterText(int code)
{
    return Pick(code, {"Comma", "Tab", "Semicolon", "Space", "Other"});
}

std::string CDataExportDlgSettings::GetTextFormatText(int code, bool longForm)
{
    return Pick(code, {"Custom", longForm ? "CSV (Comma Separated Values)" : "CSV"});
}

std::string CDataExportDlgSettings::GetTextQualifierText(int code)
{
    return Pick(code, {"Double quote", "Single quote", "None"});
}

std::string CDataExportDlgSettings::GetTemperatureUnitText(int code, bool longForm)
{
    if (longForm)
        return Pick(code, {"degrees Celsius", "degrees Farenheit", "Kelvin"});
    // The two bytes are the degree sign in UTF-8. The literals are split because C and F are hex
    // digits: written together, "\xB0C" would be read as one longer escape.
    return Pick(code, {"\xC2\xB0"
                       "C",
                       "\xC2\xB0"
                       "F",
                       "K"});
}

// Sizes in bytes, fixed by the export type and matching the bit counts in GetBinaryTypeText; long
// is 4 here even where the compiler's long has 8. An unknown code gives 0.
int CDataExportDlgSettings::GetBinaryTypeSize(int code)
{
    switch (code) {
    case kDouble:
        return 8;
    case kFloat:
    case kLong:
    case kULong:
        return 4;
    case kShort:
    case kUShort:
        return 2;
    case kChar:
    case kUChar:
        return 1;
    default:
        return 0;
    }
}

std::string CDataExportDlgSettings::GetFormatName() const
{
    if (m_format == kFormatText)
        return m_textFormat == kTextCSV ? "CSV" : "Text";
    if (m_format == kFormatBinary)
        return m_binaryFormat == kBinaryGeoTIFF ? "GeoTIFF" : "Binary";
    return "(unknown)";
}

// Has the same branches as GetFormatName, and the two should change together. An unknown format
// gives an empty text, which makes WithExtension leave the name as it is.
std::string CDataExportDlgSettings::GetFileExtension() const
{
    if (m_format == kFormatText)
        return m_textFormat == kTextCSV ? "csv" : "txt";
    if (m_format == kFormatBinary)
        return m_binaryFormat == kBinaryGeoTIFF ? "tif" : "bin";
    return std::string();
}

namespace {

// 1 takes the offset stored with the image, 2 the present offset of this computer, and any other
// value adds nothing to the acquisition time.
int64_t FileNameTimeOffset(const CImageDefinition& definition, int timeInFileNames)
{
    if (timeInFileNames == 1)
        return definition.LocalTimeOffset;
    if (timeInFileNames == 2)
        return plat::LocalOffsetNow();
    return 0;
}

} // namespace

std::string CDataExportDlgSettings::WithExtension(std::string name) const
{
    const std::string extension = GetFileExtension();
    if (extension.empty())
        return name;
    const std::string dotted = "." + extension;
    // Compared without regard to case. The length test comes first because the subtraction in the
    // loop would wrap around for a name shorter than the extension.
    bool endsInIt = name.size() >= dotted.size();
    for (size_t i = 0; endsInIt && i < dotted.size(); ++i)
        endsInIt = std::tolower(static_cast<unsigned char>(name[name.size() - dotted.size() + i])) ==
                   std::tolower(static_cast<unsigned char>(dotted[i]));
    // A typed name keeps an extension that already fits, an automatic one always gets it added.
    // For CSV, typed "map.CSV" stays, while typed "map.tif" becomes "map.tif.csv".
    if (m_printExport.m_buildNameAutomatically || !endsInIt)
        name += dotted;
    return name;
}

std::string CDataExportDlgSettings::GetDefaultFileName(const CImageDefinition& definition,
                                                       const std::string& documentPath,
                                                       int timeInFileNames) const
{
    // The plane number is passed only for value kinds that have planes, otherwise -1. The name is
    // made plain before the extension is added, so that step cannot alter the extension.
    return WithExtension(CPrintExportSettings::MakePlainFileName(m_printExport.BuildFileName(
        documentPath, definition.GetSatelliteName(), definition.GetDataFormatName(true, false),
        IsPlaneKind(m_values) ? m_plane : -1, GetValueKindText(m_values), &definition.Characteristics,
        definition.AcquisitionTime, FileNameTimeOffset(definition, timeInFileNames))));
}

std::string CDataExportDlgSettings::BuildFilePath(const CImageDefinition& definition,
                                                  const std::string& documentPath, int timeInFileNames,
                                                  const std::string& defaultFolder, std::string* error) const
{
    const std::string path = m_printExport.BuildFilePath(
        documentPath, definition.GetSatelliteName(), definition.GetDataFormatName(true, false),
        IsPlaneKind(m_values) ? m_plane : -1, GetValueKindText(m_values), &definition.Characteristics,
        definition.AcquisitionTime, FileNameTimeOffset(definition, timeInFileNames), defaultFolder, error);
    // An empty path means failure and is returned unchanged; with an extension added it would look
    // like a usable file name.
    return path.empty() ? path : WithExtension(path);
}
