/*
 * Keeps the options of an image export, moves them to and from the registry and archives, and
 * turns them into the output file's name and path. Registry traffic is driven by tables that pair
 * a value name with a member pointer; the m_store flags choose which tables ReadRegistry and
 * WriteRegistry use, and old value names are moved across before the present ones are read.
 * Serialize has its own versioned layout, which also holds fields absent from the tables.
 * BuildFilePath takes its name from BuildFileName, makes it a single path component and joins it
 * to a folder.
 */
#include "export/PrintExportSettings.h"

#include "core/Path.h"
#include "core/Registry.h"
#include "documents/ImageCharacteristics.h"
#include "platform/base/Archive.h"
#include "platform/base/Format.h"

#include <ctime>

namespace {

// Path below HKEY_CURRENT_USER, where Migrate looks whatever root ReadRegistry was given.
constexpr const char* kStickyKey = "Software\\Brellin\\Zelk\\Sticky things";

// One registry value tied to one field. Exactly one of flag and number is set in a row; Current
// and Store take number whenever flag is null, so a row with neither would dereference a null
// member pointer.
struct DwordValue {
    const char* name;
    bool CPrintExportSettings::*flag;
    int32_t CPrintExportSettings::*number;
};
using S = CPrintExportSettings;
// The names are the stored format: renaming one orphans the values users have already saved under
// it.
const DwordValue kOptions[] = {
    {"Options title", &S::m_title, nullptr},
    {"Options info", &S::m_information, nullptr},
    {"Options legends", &S::m_latLonLegends, nullptr},
    {"Options legends frequency", nullptr, &S::m_legendsFrequency},
};
const DwordValue kImage[] = {
    {"Image limit width", &S::m_limitWidth, nullptr}, {"Image width", nullptr, &S::m_width},
    {"Image limit height", &S::m_limitHeight, nullptr}, {"Image height", nullptr, &S::m_height},
    {"Image format", nullptr, &S::m_format},          {"Image quality", nullptr, &S::m_quality},
    {"Image reduce to 8-bit", &S::m_reduceColours, nullptr},
};
// The folder choice, m_folder and m_wholeImage stand in no table, so this class carries them
// through Serialize alone.
const DwordValue kFileName[] = {
    {"File name build automatically", &S::m_buildNameAutomatically, nullptr},
    {"File name include satellite", &S::m_includeSatellite, nullptr},
    {"File name include data type", &S::m_includeDataType, nullptr},
    {"File name include channels", &S::m_includeChannels, nullptr},
    {"File name include values", &S::m_includeValues, nullptr},
    {"File name include date and time", &S::m_includeDateAndTime, nullptr},
};
// Values of earlier versions, moved once into their fields.
const DwordValue kLegacySticky[] = {
    {"Export title", &S::m_title, nullptr},
    {"Export info", &S::m_information, nullptr},
    {"Export legends", &S::m_latLonLegends, nullptr},
    {"Export legends frequency", nullptr, &S::m_legendsFrequency},
    {"Export limit width", &S::m_limitWidth, nullptr},
    {"Export width", nullptr, &S::m_width},
    {"Export height", nullptr, &S::m_height},
    {"Export format", nullptr, &S::m_format},
    {"Export format index", nullptr, &S::m_format},
    {"Export quality", nullptr, &S::m_quality},
    {"Export reduce colours", &S::m_reduceColours, nullptr},
};
// Bare names that lay directly in the settings' own key. They are migrated after the sticky ones,
// so where both exist, "Title" overrides "Export title".
const DwordValue kLegacyOwn[] = {
    {"Title", &S::m_title, nullptr},
    {"Info", &S::m_information, nullptr},
    {"Legends", &S::m_latLonLegends, nullptr},
    {"Legends frequency", nullptr, &S::m_legendsFrequency},
    {"Limit width", &S::m_limitWidth, nullptr},
    {"Width", nullptr, &S::m_width},
    {"Limit height", &S::m_limitHeight, nullptr},
    {"Height", nullptr, &S::m_height},
    {"Format", nullptr, &S::m_format},
    {"Quality", nullptr, &S::m_quality},
    {"Reduce colours", &S::m_reduceColours, nullptr},
};

// Numbers are cast bit for bit, so -1 is written as 0xFFFFFFFF and Store turns it back into -1.
uint32_t Current(const S& s, const DwordValue& v)
{
    return v.flag ? (s.*v.flag ? 1u : 0u) : static_cast<uint32_t>(s.*v.number);
}
// Any nonzero value counts as true: a stored 2 sets the flag and is written back as 1.
void Store(S& s, const DwordValue& v, uint32_t value)
{
    if (v.flag)
        s.*v.flag = value != 0;
    else
        s.*v.number = static_cast<int32_t>(value);
}

// The table is taken by array reference so that N, and with it the loop, follows the number of
// rows.
template <size_t N> void ReadGroup(S& s, HKEY* key, const DwordValue (&values)[N])
{
    for (const auto& v : values) {
        uint32_t value = 0;
        // The field's present value is handed in as the default, so the defaults or migrated
        // values set beforehand serve for names not in the registry.
        ReadRegistryDword(key, v.name, &value, Current(s, v));
        Store(s, v, value);
    }
}

template <size_t N> bool WriteGroup(const S& s, HKEY* key, const DwordValue (&values)[N])
{
    bool ok = true;
    for (const auto& v : values) {
        const uint32_t value = Current(s, v);
        // The write stands before "&& ok" so that the remaining values are still attempted after
        // one has failed; swapped, the first failure would skip them all.
        ok = WriteRegistryDword(key, v.name, &value) == 0 && ok;
    }
    return ok;
}

// Moves old values into the fields and deletes them from the key, so a later run finds nothing to
// move. A key that can't be opened counts as nothing to migrate.
template <size_t N> void Migrate(S& s, const std::string& keyPath, const DwordValue (&values)[N])
{
    HKEY key = nullptr;
    if (OpenRegistryKey(plat::HKEY_CURRENT_USER, keyPath, &key, nullptr, true) != 0 || !key)
        return;
    for (const auto& v : values) {
        // Absent names are passed over, so they neither change the field nor cause a delete. When
        // two rows share a field, as "Export format" and "Export format index" do, the later row
        // wins.
        if (!RegistryValueExists(&key, v.name))
            continue;
        uint32_t value = 0;
        ReadRegistryDword(&key, v.name, &value, Current(s, v));
        DeleteRegistryValue(&key, v.name);
        Store(s, v, value);
    }
    plat::RegCloseKey(key);
}

// One call serves both directions, which keeps the order of fields the same for saving and
// loading.
void SerializeInt(plat::Archive& ar, int32_t& value)
{
    if (ar.IsStoring())
        ar << value;
    else
        ar >> value;
}
void SerializeBool(plat::Archive& ar, bool& value)
{
    // A flag takes a full 32-bit integer in the archive; storing it as a bool would shift
    // everything after it.
    int32_t v = value ? 1 : 0;
    SerializeInt(ar, v);
    value = v != 0;
}

} // namespace

CPrintExportSettings::CPrintExportSettings()
{
    // The base part has just been constructed, so there is no need to chain to its Reset.
    Reset(false);
}

CPrintExportSettings::CPrintExportSettings(const CPrintExportSettings& other) : CSettings(other)
{
    CopyFrom(other);
}

// Restores the defaults of this class, and of the base only with chain. The store and migrate
// flags are left alone, since they say how the object is used and are not options.
void CPrintExportSettings::Reset(bool chain)
{
    if (chain)
        CSettings::Reset(true);
    m_left = m_top = m_right = m_bottom = 0;
    m_title = m_information = false;
    m_mapOverlays = m_stationPosition = m_pointFeatures = m_latLonLegends = true;
    m_legendsFrequency = 10;
    m_format = formatJPEG;
    m_quality = 75;
    m_reduceColours = false;
    m_filePath.clear();
    m_trackFeatures = m_rangeRings = true;
    m_limitWidth = m_limitHeight = false;
    m_width = m_height = 12000;
    m_wholeImage = true;
    m_buildNameAutomatically = false;
    m_includeSatellite = m_includeDataType = m_includeChannels = m_includeValues = true;
    m_includeDateAndTime = false;
    m_useDefaultFolder = true;
    m_folder.clear();
    m_lightning = true;
}

CSettings& CPrintExportSettings::CopyFrom(const CSettings& other)
{
    // Settings of another type, or the object itself, leave everything unchanged, the base part
    // included.
    const auto* o = dynamic_cast<const CPrintExportSettings*>(&other);
    if (!o || o == this)
        return *this;
    CSettings::CopyFrom(other);
    // These flags stay with the target: copying the values must not change which registry groups
    // it reads and writes.
    const bool options = m_storeOptions, image = m_storeImage, fileName = m_storeFileName,
               legacy = m_migrateLegacy;
    m_left = o->m_left;
    m_top = o->m_top;
    m_right = o->m_right;
    m_bottom = o->m_bottom;
    m_title = o->m_title;
    m_information = o->m_information;
    m_mapOverlays = o->m_mapOverlays;
    m_stationPosition = o->m_stationPosition;
    m_pointFeatures = o->m_pointFeatures;
    m_latLonLegends = o->m_latLonLegends;
    m_legendsFrequency = o->m_legendsFrequency;
    m_format = o->m_format;
    m_quality = o->m_quality;
    m_reduceColours = o->m_reduceColours;
    m_filePath = o->m_filePath;
    m_trackFeatures = o->m_trackFeatures;
    m_rangeRings = o->m_rangeRings;
    m_limitWidth = o->m_limitWidth;
    m_width = o->m_width;
    m_limitHeight = o->m_limitHeight;
    m_height = o->m_height;
    m_wholeImage = o->m_wholeImage;
    m_buildNameAutomatically = o->m_buildNameAutomatically;
    m_includeSatellite = o->m_includeSatellite;
    m_includeDataType = o->m_includeDataType;
    m_includeChannels = o->m_includeChannels;
    m_includeValues = o->m_includeValues;
    m_includeDateAndTime = o->m_includeDateAndTime;
    m_useDefaultFolder = o->m_useDefaultFolder;
    m_folder = o->m_folder;
    m_lightning = o->m_lightning;
    m_storeOptions = options;
    m_storeImage = image;
    m_storeFileName = fileName;
    m_migrateLegacy = legacy;
    return *this;
}

// Gives the extension without its dot. TIFF and GeoTIFF share "tif"; an unknown format gives an
// empty text, to which BuildFileName adds no dot.
std::string CPrintExportSettings::GetImageFormatExtension(int format)
{
    switch (format) {
    case formatBMP:
        return "bmp";
    case formatTIFF:
    case formatGeoTIFF:
        return "tif";
    case formatJPEG:
        return "jpg";
    case formatPNG:
        return "png";
    default:
        return {};
    }
}

std::string CPrintExportSettings::GetImageFormatName(int format)
{
    switch (format) {
    case formatBMP:
        return "BMP";
    case formatTIFF:
        return "TIFF";
    case formatJPEG:
        return "JPEG";
    case formatPNG:
        return "PNG";
    case formatGeoTIFF:
        return "GeoTIFF";
    default:
        return "(unknown)";
    }
}

// Maps the format numbers of archives before version 2. Numbers without a case of their own,
// out-of-range ones included, become BMP.
int CPrintExportSettings::ConvertLegacyFormat(int legacy)
{
    switch (legacy) {
    case 0:
        return formatTIFF;
    case 3:
        return formatJPEG;
    case 6:
        return formatPNG;
    default:
        return formatBMP;
    }
}

// Tries three sources in turn: the parts chosen by the include flags, the name in m_filePath, then
// the document's title. With satellite "A", data type "B", one plane labelled "C" and JPEG, the
// first gives "A, B, C.jpg".
std::string CPrintExportSettings::BuildFileName(const std::string& documentPath, const std::string& satelliteName,
                                                const std::string& dataType, int planeIndex,
                                                const std::string& values,
                                                const CImageCharacteristics* characteristics, int64_t imageTime,
                                                int64_t timeOffset) const
{
    std::string extension;
    // Without m_storeImage the extension stays empty, and the name goes out with none added.
    if (m_storeImage) {
        extension = GetFormatExtension();
        if (!extension.empty())
            extension = "." + extension;
    }
    if (m_buildNameAutomatically) {
        std::string name;
        auto add = [&name](const std::string& part) {
            if (!name.empty())
                name += ", ";
            name += part;
        };
        if (m_includeSatellite && !satelliteName.empty())
            add(satelliteName);
        if (m_includeDataType && !dataType.empty())
            add(dataType);
        if (m_includeChannels && characteristics) {
            // The range starts empty. A planeIndex of 0 to 2 picks that plane; otherwise 8 bits
            // per pixel gives plane 0 and 24 or 32 bits give planes 0 to 2. At other depths the
            // loop doesn't run and no channel part is added.
            int first = 0, last = -1;
            if (planeIndex >= 0 && planeIndex <= 2) {
                first = last = planeIndex;
            } else if (characteristics->BitsPerPixel == 8) {
                last = 0;
            } else if (characteristics->BitsPerPixel == 24 || characteristics->BitsPerPixel == 32) {
                last = 2;
            }
            std::string bands;
            for (int plane = first; plane <= last; ++plane) {
                // The first label that isn't empty is used, and a plane with none is skipped
                // without leaving a "+": labels "a", "" and "c" give "a+c".
                std::string label = characteristics->GetPlaneName(plane);
                if (label.empty())
                    label = characteristics->GetPlaneWavelengthText(plane);
                if (label.empty())
                    label = characteristics->GetPlaneChannelName(plane, true, false);
                if (label.empty())
                    label = characteristics->GetPlaneBandTypeName(plane, true, false);
                if (label.empty())
                    continue;
                if (!bands.empty())
                    bands += "+";
                bands += label;
            }
            if (!bands.empty())
                add(bands);
        }
        if (m_includeValues && !values.empty())
            add(values);
        if (m_includeDateAndTime) {
            // The offset in seconds is added before the UTC conversion, so the text shows the
            // shifted clock. "Z" marks unshifted time only: time 0 gives "19700101T000000Z", and
            // with offset 3600 "19700101T010000".
            const time_t t = static_cast<time_t>(imageTime + timeOffset);
            struct tm parts {};
            char text[64] = "";
            if (gmtime_r(&t, &parts))
                std::strftime(text, sizeof text, "%Y%m%dT%H%M%S", &parts);
            add(std::string(text) + (timeOffset == 0 ? "Z" : ""));
        }
        return name + extension;
    }
    if (!m_filePath.empty()) {
        std::string name, own;
        GetFileName(m_filePath, name);
        GetFileExtension(m_filePath, own, 1, true);
        // An extension that differs is appended, not replaced: "x.tif" exported as JPEG becomes
        // "x.tif.jpg", while "x.jpg" stays as it is.
        if (!extension.empty() && extension != own)
            name += extension;
        return name;
    }
    std::string title;
    GetFileTitle(documentPath, title);
    return title + extension;
}

// Names can hold separators from the satellite, channel or value texts, which would otherwise
// point into another folder: "a/b" becomes "a_b". "." and ".." name directories, so they become
// empty, which BuildFilePath reports as an error.
std::string CPrintExportSettings::MakePlainFileName(std::string name)
{
    for (char& c : name)
        if (c == '/' || c == '\\' || c == '\0')
            c = '_';
    if (name == "." || name == "..")
        name.clear();
    return name;
}

// Returns an empty path on failure and puts the reason in *error if error is given; on success
// *error is not written.
std::string CPrintExportSettings::BuildFilePath(const std::string& documentPath,
                                                const std::string& satelliteName, const std::string& dataType,
                                                int planeIndex, const std::string& values,
                                                const CImageCharacteristics* characteristics,
                                                int64_t imageTime, int64_t timeOffset,
                                                const std::string& defaultFolder, std::string* error) const
{
    const std::string built = BuildFileName(documentPath, satelliteName, dataType, planeIndex, values,
                                            characteristics, imageTime, timeOffset);
    const std::string name = MakePlainFileName(built);
    std::string folder;
    // m_folder and the default folder apply to automatic names only; otherwise the file goes
    // beside m_filePath, or beside the document when that is empty.
    if (m_buildNameAutomatically)
        folder = m_useDefaultFolder ? defaultFolder : m_folder;
    else
        GetFolderPart(m_filePath.empty() ? documentPath : m_filePath, folder);
    std::string reason;
    // The message quotes the name as built, because the plain one is empty by now. A bad name is
    // reported ahead of a missing folder.
    if (name.empty())
        reason = plat::Format("\"%s\" is not a file name", built.c_str());
    else if (folder.empty())
        reason = "The output folder is not set";
    if (!reason.empty()) {
        if (error)
            *error = reason;
        return std::string();
    }
    std::string path;
    ComposePath(folder, name, &path, false);
    return path;
}

bool CPrintExportSettings::ReadRegistry(HKEY root, const std::string& keyPath, bool reset, HKEY openKey)
{
    // A key that can't be opened returns before the reset, so the current settings survive.
    HKEY key = OpenKey(root, keyPath, openKey);
    if (!key)
        return false;
    if (reset)
        Reset(false);
    if (!CSettings::ReadRegistry(root, keyPath, false, key)) {
        CloseKey(key, openKey);
        return false;
    }
    // Migration must come before the groups are read: values under the present names then override
    // the migrated ones, which remain where no present value exists.
    if (m_migrateLegacy) {
        Migrate(*this, kStickyKey, kLegacySticky);
        Migrate(*this, keyPath, kLegacyOwn);
        if (RegistryKeyExists(plat::HKEY_CURRENT_USER, keyPath + "\\Options")) {
            HKEY own = nullptr;
            if (OpenRegistryKey(plat::HKEY_CURRENT_USER, keyPath, &own, nullptr, true) == 0 && own) {
                DeleteRegistryKeyTree(&own, "Options");
                plat::RegCloseKey(own);
            }
        }
    }
    if (m_storeOptions)
        ReadGroup(*this, &key, kOptions);
    if (m_storeImage)
        ReadGroup(*this, &key, kImage);
    if (m_storeFileName)
        ReadGroup(*this, &key, kFileName);
    CloseKey(key, openKey);
    return true;
}

bool CPrintExportSettings::WriteRegistry(HKEY root, const std::string& keyPath, HKEY openKey)
{
    // If the base part fails, no group is written. After that each enabled group is attempted, and
    // one failure makes the whole result false.
    return WriteInTransaction(root, keyPath, openKey, [&](HKEY* key) {
        if (!CSettings::WriteRegistry(root, keyPath, *key))
            return false;
        bool ok = true;
        if (m_storeOptions)
            ok = WriteGroup(*this, key, kOptions) && ok;
        if (m_storeImage)
            ok = WriteGroup(*this, key, kImage) && ok;
        if (m_storeFileName)
            ok = WriteGroup(*this, key, kFileName) && ok;
        return ok;
    });
}

// The order of the calls is the archive layout. New fields belong at the end, with a higher
// version and a branch that gives them a value for older archives; without it, an object loaded a
// second time would keep its previous value.
void CPrintExportSettings::Serialize(plat::Archive& ar)
{
    CSettings::Serialize(ar);
    // Storing writes 7; loading replaces it with the archive's number, so the "older version"
    // branches below run only on loading.
    int32_t version = 7;
    SerializeInt(ar, version);
    SerializeInt(ar, m_left);
    SerializeInt(ar, m_top);
    SerializeInt(ar, m_right);
    SerializeInt(ar, m_bottom);
    for (bool* flag : {&m_title, &m_information, &m_mapOverlays, &m_stationPosition, &m_pointFeatures,
                       &m_latLonLegends})
        SerializeBool(ar, *flag);
    SerializeInt(ar, m_legendsFrequency);
    SerializeInt(ar, m_format);
    if (ar.IsLoading() && version < 2)
        m_format = ConvertLegacyFormat(m_format);
    SerializeInt(ar, m_quality);
    SerializeBool(ar, m_reduceColours);
    if (ar.IsStoring())
        ar << m_filePath;
    else
        ar >> m_filePath;
    // Older archives had no flag for tracks or range rings, so both follow m_pointFeatures, which
    // must already have been loaded.
    if (version < 3)
        m_trackFeatures = m_pointFeatures;
    else
        SerializeBool(ar, m_trackFeatures);
    if (version < 4)
        m_rangeRings = m_pointFeatures;
    else
        SerializeBool(ar, m_rangeRings);
    if (version < 5) {
        m_limitWidth = m_limitHeight = false;
        m_width = m_height = 12000;
    } else {
        SerializeBool(ar, m_limitWidth);
        SerializeInt(ar, m_width);
        SerializeBool(ar, m_limitHeight);
        SerializeInt(ar, m_height);
    }
    if (version < 6) {
        // Older archives marked the whole image by an empty rectangle: 0, 0, 0, 0 gives true,
        // while left 10, top 20, right 110, bottom 220 gives false.
        m_wholeImage = m_left >= m_right || m_top >= m_bottom;
        m_buildNameAutomatically = m_includeDateAndTime = false;
        m_includeSatellite = m_includeDataType = m_includeChannels = m_includeValues = true;
        m_useDefaultFolder = true;
        // Takes the folder from the path loaded above, so m_filePath has to come first.
        GetFolderPart(m_filePath, m_folder);
    } else {
        for (bool* flag : {&m_wholeImage, &m_buildNameAutomatically, &m_includeSatellite, &m_includeDataType,
                           &m_includeChannels, &m_includeValues, &m_includeDateAndTime, &m_useDefaultFolder})
            SerializeBool(ar, *flag);
        if (ar.IsStoring())
            ar << m_folder;
        else
            ar >> m_folder;
    }
    // Archives older than this flag load with it off, although Reset turns it on.
    if (version < 7)
        m_lightning = false;
    else
        SerializeBool(ar, m_lightning);
}
