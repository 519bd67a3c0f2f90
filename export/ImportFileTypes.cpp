/*
 * Turns the stored description of a kind of incoming picture file into a search of a folder and
 * into the image time of a found file. The file name pattern drives this: text between single "%"
 * signs is a token with one letter for each character it covers, and "%%" is a literal percent
 * sign. One reading of the pattern builds a search mask, another takes the time from a name, and a
 * third decides whether a path belongs to the type. The collection keeps the types by id, saves
 * each under a registry sub key named after that id, and merges their search results into one list
 * ordered by time.
 */
#include "export/ImportFileTypes.h"

#include "core/DateTime.h"
#include "core/Path.h"
#include "core/Registry.h"
#include "documents/ImageDefinition.h"
#include "platform/base/Archive.h"
#include "platform/base/File.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Format.h"

#include <cctype>
#include <cstdlib>
#include <new>
#include <sys/stat.h>

namespace {

// Compares byte by byte without regard to case. The sizes are compared first, so the loop can
// index both strings with the same i.
bool EqualNoCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    // tolower is undefined for negative values other than EOF, so the cast to unsigned char is
    // needed for bytes above 127 where char is signed.
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The size test comes first because the subtraction would otherwise wrap around for a text shorter
// than the ending. An empty ending matches any text.
bool EndsWithNoCase(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && EqualNoCase(text.substr(text.size() - end.size()), end);
}

// Ties the prefix of a set's registry value names to the member that holds the set, so that
// reading, writing and serializing can share one loop.
struct PlaneSetNames {
    const char* prefix;
    TImportPlaneSet CImportFileTypeParameters::*set;
};
// The order of the rows is also the order of the sets in the archive, so changing it would make
// existing archives load planes into the wrong sets. The empty prefix marks the single set, which
// the registry loops test for.
const PlaneSetNames kPlaneSets[] = {
    {"", &CImportFileTypeParameters::m_single},
    {"Red ", &CImportFileTypeParameters::m_red},
    {"Green ", &CImportFileTypeParameters::m_green},
    {"Blue ", &CImportFileTypeParameters::m_blue},
};

// "Raw data type" of the single set, "Red raw data type" of the others.
std::string ValueName(const char* prefix, const char* name)
{
    std::string text = prefix;
    if (text.empty())
        return name;
    // Needs a name of at least one character, because the rest is copied from name + 1.
    text += static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
    text += name + 1;
    return text;
}

// The current content of value serves as the default for a missing entry, so the caller's defaults
// must be in place before the call. The other readers below follow the same rule.
void ReadBool(HKEY* key, const std::string& name, bool* value)
{
    uint32_t v = 0;
    ReadRegistryDword(key, name, &v, *value ? 1u : 0u);
    *value = v != 0;
}
// Negative numbers pass through the unsigned registry type and come back unchanged: -1 is stored
// as 0xFFFFFFFF and cast back to -1.
void ReadInt(HKEY* key, const std::string& name, int32_t* value)
{
    uint32_t v = 0;
    ReadRegistryDword(key, name, &v, static_cast<uint32_t>(*value));
    *value = static_cast<int32_t>(v);
}
void ReadText(HKEY* key, const std::string& name, std::string* value)
{
    // The fallback is a copy because value is also the output of the call, which could otherwise
    // overwrite its own default while still using it.
    const std::string fallback = *value;
    ReadRegistryString(key, name, value, fallback);
}
// Wavelengths are kept as text with three decimals, so 10.8 is stored as "10.800" and 0.6351 comes
// back as 0.635. A result other than 0 leaves the value as it was.
void ReadWavelength(HKEY* key, const std::string& name, double* value)
{
    std::string text;
    if (ReadRegistryString(key, name, &text, plat::Format("%.3f", *value)) == 0)
        *value = std::atof(text.c_str());
}

// The two branches must name the fields in the same order and with the same types, as the archive
// holds bare values without names. The invert flag travels as a 32-bit integer, so loading goes
// through a local variable.
void SerializePlaneSet(plat::Archive& ar, TImportPlaneSet& s)
{
    if (ar.IsStoring()) {
        ar << int32_t(s.invert ? 1 : 0) << s.rawDataType << s.calibratedDataType;
        ar.WriteString(s.calibratedFormat);
        ar.WriteString(s.calibratedUnits);
        ar << s.channel;
        ar.WriteString(s.channelName);
        ar << s.wavelength << s.calibration;
    } else {
        int32_t invert = 0;
        ar >> invert >> s.rawDataType >> s.calibratedDataType;
        s.calibratedFormat = ar.ReadString();
        s.calibratedUnits = ar.ReadString();
        ar >> s.channel;
        s.channelName = ar.ReadString();
        ar >> s.wavelength >> s.calibration;
        s.invert = invert != 0;
    }
}

void SerializeText(plat::Archive& ar, std::string& text)
{
    if (ar.IsStoring())
        ar.WriteString(text);
    else
        text = ar.ReadString();
}

} // namespace

// Assignment also runs through here, so a new field has to be added to this list or it is lost on
// assignment and in SetDefaults. An object of another class, or the object itself, leaves
// everything unchanged.
CSettings& CImportFileTypeParameters::CopyFrom(const CSettings& other)
{
    if (const auto* o = dynamic_cast<const CImportFileTypeParameters*>(&other); o && o != this) {
        CSettings::CopyFrom(other);
        m_id = o->m_id;
        m_visible = o->m_visible;
        m_name = o->m_name;
        m_sourcePath = o->m_sourcePath;
        m_sourceFileName = o->m_sourceFileName;
        m_satellite = o->m_satellite;
        m_satelliteName = o->m_satelliteName;
        m_imageFormat = o->m_imageFormat;
        m_imageBand = o->m_imageBand;
        m_productName = o->m_productName;
        m_single = o->m_single;
        m_red = o->m_red;
        m_green = o->m_green;
        m_blue = o->m_blue;
        m_formulaPalette = o->m_formulaPalette;
        m_formula = o->m_formula;
    }
    return *this;
}

void CImportFileTypeParameters::SetDefaults()
{
    CSettings::SetDefaults();
    // The assignment below copies the id of a fresh object, which is 0. The id is kept aside
    // because the collection uses it as the map key and as the name of the registry sub key.
    const int id = m_id;
    *this = CImportFileTypeParameters();
    m_id = id;
}

// Returns false if the key cannot be opened or the base class fails to read. With reset, missing
// values end up as defaults; without it they keep what the object held before. The id is not among
// the values: the collection sets it from the sub key's name.
bool CImportFileTypeParameters::ReadRegistry(HKEY root, const std::string& keyPath, bool reset, HKEY openKey)
{
    HKEY key = OpenKey(root, keyPath, openKey);
    if (!key)
        return false;
    if (reset)
        SetDefaults();
    // The reset argument is false because the defaults were already set above.
    if (!CSettings::ReadRegistry(root, keyPath, false, key)) {
        CloseKey(key, openKey);
        return false;
    }
    ReadBool(&key, "Visible", &m_visible);
    ReadText(&key, "Name", &m_name);
    ReadText(&key, "Source path", &m_sourcePath);
    ReadText(&key, "Source file name", &m_sourceFileName);
    ReadInt(&key, "Satellite", &m_satellite);
    ReadText(&key, "Satellite name", &m_satelliteName);
    ReadInt(&key, "Image format", &m_imageFormat);
    ReadInt(&key, "Image band", &m_imageBand);
    // Gives names such as "Invert" and "Channel" for the single set and "Red invert" and "Red
    // channel" for the red one. WriteRegistry must build the same names, or a saved value is not
    // found again.
    for (const auto& names : kPlaneSets) {
        TImportPlaneSet& s = this->*names.set;
        ReadBool(&key, ValueName(names.prefix, "Invert"), &s.invert);
        // The product name sits between the single set's first two values.
        if (!*names.prefix)
            ReadText(&key, "Product name", &m_productName);
        ReadInt(&key, ValueName(names.prefix, "Raw data type"), &s.rawDataType);
        ReadInt(&key, ValueName(names.prefix, "Calibrated data type"), &s.calibratedDataType);
        ReadText(&key, ValueName(names.prefix, "Calibrated format"), &s.calibratedFormat);
        ReadText(&key, ValueName(names.prefix, "Calibrated units"), &s.calibratedUnits);
        ReadInt(&key, ValueName(names.prefix, "Channel"), &s.channel);
        ReadText(&key, ValueName(names.prefix, "Channel name"), &s.channelName);
        ReadWavelength(&key, ValueName(names.prefix, "Wavelength"), &s.wavelength);
        ReadInt(&key, ValueName(names.prefix, "Calibration"), &s.calibration);
    }
    ReadText(&key, "Formula palette", &m_formulaPalette);
    ReadText(&key, "Formula", &m_formula);
    CloseKey(key, openKey);
    return true;
}

// Writes the values under the names ReadRegistry looks for. The chained && stops at the first
// value that fails, and the lambda then hands false to WriteInTransaction.
bool CImportFileTypeParameters::WriteRegistry(HKEY root, const std::string& keyPath, HKEY openKey)
{
    return WriteInTransaction(root, keyPath, openKey, [&](HKEY* key) {
        if (!CSettings::WriteRegistry(root, keyPath, *key))
            return false;
        // The registry functions report success as 0, so both helpers turn that into true for the
        // && chains.
        auto dword = [&](const std::string& name, int32_t value) {
            const uint32_t v = static_cast<uint32_t>(value);
            return WriteRegistryDword(key, name, &v) == 0;
        };
        auto text = [&](const std::string& name, const std::string& value) {
            return WriteRegistryString(key, name, &value) == 0;
        };
        bool ok = dword("Visible", m_visible ? 1 : 0) && text("Name", m_name) &&
                  text("Source path", m_sourcePath) && text("Source file name", m_sourceFileName) &&
                  dword("Satellite", m_satellite) && text("Satellite name", m_satelliteName) &&
                  dword("Image format", m_imageFormat) && dword("Image band", m_imageBand);
        for (const auto& names : kPlaneSets) {
            const TImportPlaneSet& s = this->*names.set;
            ok = ok && dword(ValueName(names.prefix, "Invert"), s.invert ? 1 : 0);
            if (!*names.prefix)
                ok = ok && text("Product name", m_productName);
            ok = ok && dword(ValueName(names.prefix, "Raw data type"), s.rawDataType) &&
                 dword(ValueName(names.prefix, "Calibrated data type"), s.calibratedDataType) &&
                 text(ValueName(names.prefix, "Calibrated format"), s.calibratedFormat) &&
                 text(ValueName(names.prefix, "Calibrated units"), s.calibratedUnits) &&
                 dword(ValueName(names.prefix, "Channel"), s.channel) &&
                 text(ValueName(names.prefix, "Channel name"), s.channelName) &&
                 text(ValueName(names.prefix, "Wavelength"), plat::Format("%.3f", s.wavelength)) &&
                 dword(ValueName(names.prefix, "Calibration"), s.calibration);
        }
        return ok && text("Formula palette", m_formulaPalette) && text("Formula", m_formula);
    });
}

// Storing and loading go through the same sequence, so a field added or moved must change in both
// directions alike. The id is not part of the stream, and loading leaves m_id as it was.
void CImportFileTypeParameters::Serialize(plat::Archive& ar)
{
    CSettings::Serialize(ar);
    int32_t version = 1;
    int32_t visible = m_visible ? 1 : 0;
    if (ar.IsStoring())
        ar << version << visible;
    else
        ar >> version >> visible;
    m_visible = visible != 0;
    SerializeText(ar, m_name);
    SerializeText(ar, m_sourcePath);
    SerializeText(ar, m_sourceFileName);
    if (ar.IsStoring())
        ar << m_satellite;
    else
        ar >> m_satellite;
    SerializeText(ar, m_satelliteName);
    if (ar.IsStoring())
        ar << m_imageFormat << m_imageBand;
    else
        ar >> m_imageFormat >> m_imageBand;
    SerializeText(ar, m_productName);
    for (const auto& names : kPlaneSets)
        SerializePlaneSet(ar, this->*names.set);
    SerializeText(ar, m_formulaPalette);
    SerializeText(ar, m_formula);
}

// Copies literal text and puts "*" for a token, joining neighbouring tokens into one star.
// "IMG_%yyyy%%MM%_%%.tif" gives "IMG_*_%.tif". The mask is looser than MatchesFileName, because a
// star stands for any number of characters.
std::string CImportFileTypeParameters::BuildFileMask() const
{
    const std::string& pattern = m_sourceFileName;
    std::string mask;
    size_t i = 0;
    while (i < pattern.size()) {
        const size_t open = pattern.find('%', i);
        mask.append(pattern, i, open == std::string::npos ? std::string::npos : open - i);
        if (open == std::string::npos)
            break;
        // This test is made at the start of a token only, since i was moved past the previous
        // closing sign. The "%%" between two adjacent tokens, as in "%yyyy%%MM%", is therefore not
        // taken for a literal.
        if (open + 1 < pattern.size() && pattern[open + 1] == '%') {
            mask += '%';
            i = open + 2;
            continue;
        }
        const size_t close = pattern.find('%', open + 1);
        // A token without its closing sign turns the whole rest of the pattern into one star.
        if (close == std::string::npos) {
            if (mask.empty() || mask.back() != '*')
                mask += '*';
            break;
        }
        if (mask.empty() || mask.back() != '*')
            mask += '*';
        i = close + 1;
    }
    return mask;
}

// The test also accepts "%yyyy%", as that begins with the same three characters.
bool CImportFileTypeParameters::NameHoldsTime() const
{
    return m_sourceFileName.find("%yy") != std::string::npos;
}

// Walks pattern and name side by side and relies on positions alone, without comparing the literal
// characters. With "IMG_%yyyy%%MM%%dd%.tif" and "IMG_20240607.tif", the year is read at position
// 4, the month at 8 and the day at 10, giving 2024, 6 and 7 at 00:00:00 UTC. A path that yields
// neither a valid date nor a creation time gives 0.
int64_t CImportFileTypeParameters::ParseFileTime(const std::string& path) const
{
    const size_t cut = path.find_last_of("\\/:");
    const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    const std::string& pattern = m_sourceFileName;
    int year = 0, month = 0, day = 0, dayOfYear = 0, hour = 0, minute = 0, second = 0;
    bool monthRead = false, dayRead = false;
    size_t n = 0; // position in the name
    size_t p = 0;
    while (p < pattern.size()) {
        if (pattern[p] != '%') {
            ++n;
            ++p;
            continue;
        }
        if (p + 1 < pattern.size() && pattern[p + 1] == '%') {
            ++n;
            p += 2;
            continue;
        }
        const size_t close = pattern.find('%', p + 1);
        if (close == std::string::npos)
            break;
        const std::string token = pattern.substr(p + 1, close - p - 1);
        p = close + 1;
        // A name shorter than the pattern ends the reading here, and the fields not reached stay
        // 0. A missing hour, minute or second is thus accepted, while a missing month or day fails
        // the range test unless a day of the year fills it in.
        if (n >= name.size())
            break;
        // The length of the token limits the digits taken; without that limit atoi would read
        // "20240607" as a single number. Text that is not a number gives 0.
        const int value = std::atoi(name.substr(n, token.size()).c_str());
        n += token.size();
        // Tokens are case sensitive: "MM" is the month and "mm" the minute. An unknown token sets
        // nothing, but its width has already been skipped, so it can cover a varying part of the
        // name. A two-digit year counts from 2000, so 24 becomes 2024.
        if (token == "yy")
            year = 2000 + value;
        else if (token == "yyyy")
            year = value;
        else if (token == "MM")
            month = value, monthRead = true;
        else if (token == "dd")
            day = value, dayRead = true;
        else if (token == "DDD")
            dayOfYear = value;
        else if (token == "hh")
            hour = value;
        else if (token == "mm")
            minute = value;
        else if (token == "ss")
            second = value;
    }
    if (year > 0) {
        // The day of the year is used only if the month or the day was not read, so a pattern
        // holding both forms goes by month and day.
        if (dayOfYear > 0 && (!monthRead || !dayRead))
            GetMonthAndDay(dayOfYear, year, &month, &day);
        // Fields out of their ranges come from a name that only looked like the pattern.
        if (month >= 1 && month <= 12 && day >= 1 && day <= 31 && year >= 1970 && year < 10000 && hour >= 0 &&
            hour < 24 && minute >= 0 && minute < 60 && second >= 0 && second < 61) {
            // The range test lets through days a month does not have, such as 31 in month 4, and
            // second 60. If MakeUTCTime throws CTimeException for a date, the creation time below
            // is used instead.
            try {
                return MakeUTCTime(year, month, day, hour, minute, second).GetTime();
            } catch (const CTimeException&) {
            }
        }
    }
    int64_t created = 0;
    if (plat::GetCreationTime(path, created))
        return created;
    return 0;
}

// Decides by the path alone, without opening the file. The path must contain a "/" and its folder
// must end with the source path, compared without regard to case; an empty source path accepts any
// folder. Types that are hidden or have no name pattern match nothing.
bool CImportFileTypeParameters::MatchesFileName(const std::string& path) const
{
    if (!m_visible || m_sourceFileName.empty())
        return false;
    const size_t cut = path.find_last_of('/');
    if (cut == std::string::npos)
        return false;
    const std::string folder = path.substr(0, cut);
    const std::string name = path.substr(cut + 1);
    if (!m_sourcePath.empty()) {
        std::string wanted = m_sourcePath;
        // Closing separators are removed because the folder cut from the path has none at its end.
        while (!wanted.empty() && (wanted.back() == '/' || wanted.back() == '\\'))
            wanted.pop_back();
        if (!EndsWithNoCase(folder, wanted))
            return false;
    }
    if (name.empty())
        return false;
    const std::string& pattern = m_sourceFileName;
    size_t n = 0;
    bool inToken = false;
    for (size_t p = 0; p < pattern.size(); ++p) {
        const char c = pattern[p];
        // The closing sign has to be recognised before the other "%" tests. In "%yyyy%%MM%" the
        // sign after "yyyy" would otherwise be read as the start of a literal "%%".
        if (c == '%' && inToken) {
            inToken = false;
            continue;
        }
        if (c == '%' && p + 1 < pattern.size() && pattern[p + 1] != '%') {
            inToken = true;
            continue;
        }
        if (c == '%' && p + 1 < pattern.size())
            ++p; // "%%" is one literal "%"
        // Each pattern character, literal or inside a token, stands for one character of the name.
        if (n >= name.size())
            return false;
        // Characters under a token are accepted unseen, so "%MM%" takes any two characters, not
        // just digits.
        if (!inToken && std::tolower(static_cast<unsigned char>(c)) !=
                            std::tolower(static_cast<unsigned char>(name[n])))
            return false;
        ++n;
    }
    // The whole name must be the pattern: "IMG_2024.tif.bak" is another file.
    return !inToken && n == name.size();
}

// Adds to the list without clearing it and expects it to be in time order already, which lets
// several types fill the same list. The error code is set only when the search finds nothing: 2 if
// the folder exists, 3 if not. An exception gives false, with the files added so far left in the
// list.
bool CImportFileTypeParameters::FindFiles(const std::string& baseFolder, int64_t minimumTime,
                                          std::list<TImportFileDetails>* files, int* errorCode) const
{
    if (!files)
        return false;
    try {
        std::string pattern;
        // The base folder and the source path are joined as they stand, so a separator between
        // them must be part of one of the two.
        const bool folderExists = ComposePath(baseFolder + m_sourcePath, BuildFileMask(), &pattern);
        plat::FileFinder finder;
        bool more = finder.FindFile(pattern);
        if (!more) {
            const int code = folderExists ? 2 : 3; // no such file, no such folder
            if (errorCode)
                *errorCode = code;
            return false;
        }
        while (more) {
            // The finder is advanced before the entry is read, and the result tells whether
            // another one follows. The last entry is therefore still handled after more has become
            // false.
            more = finder.FindNextFile();
            if (finder.IsDirectory() || finder.IsDots())
                continue;
            // The limit applies to the time the file was last written, whereas the list is sorted
            // by the image time from ParseFileTime.
            if (finder.GetLastWriteTime() < minimumTime)
                continue;
            const std::string path = finder.GetFilePath();
            // A file another program still writes is left for a later search.
            plat::File probe;
            if (!probe.Open(path, plat::File::modeRead | plat::File::shareDenyNone))
                continue;
            probe.Close();
            TImportFileDetails details{path, ParseFileTime(path), m_satellite, m_satelliteName, m_id};
            // Passes entries of an equal time too, so files of the same time stay in the order
            // they were found. With 10, 20 and 30 in the list, a new 20 goes between the old 20
            // and 30.
            auto at = files->begin();
            while (at != files->end() && at->time <= details.time)
                ++at;
            files->insert(at, std::move(details));
        }
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

// The id counter is copied together with the types, so the copy does not hand out an id that one
// of them already has.
CSettings& CImportFileTypeParametersArray::CopyFrom(const CSettings& other)
{
    if (const auto* o = dynamic_cast<const CImportFileTypeParametersArray*>(&other); o && o != this) {
        CSettings::CopyFrom(other);
        m_nextID = o->m_nextID;
        m_types = o->m_types;
    }
    return *this;
}

void CImportFileTypeParametersArray::SetDefaults()
{
    CSettings::SetDefaults();
    m_nextID = 0;
    m_types.clear();
}

// Replaces the types held so far, even without reset, once the key and the base class values have
// been read. A sub key that cannot be read is left out, and the others are still loaded.
bool CImportFileTypeParametersArray::ReadRegistry(HKEY root, const std::string& keyPath, bool reset, HKEY openKey)
{
    HKEY key = OpenKey(root, keyPath, openKey);
    if (!key)
        return false;
    if (reset) {
        m_nextID = 0;
        m_types.clear();
    }
    if (!CSettings::ReadRegistry(root, keyPath, false, key)) {
        CloseKey(key, openKey);
        return false;
    }
    uint32_t next = 0;
    ReadRegistryDword(&key, "Next ID", &next, 0);
    m_nextID = static_cast<int32_t>(next);
    m_types.clear();
    std::string subKey;
    for (uint32_t index = 0; EnumRegistryKey(key, index, &subKey) == 0; ++index) {
        CImportFileTypeParameters type;
        if (!type.ReadRegistry(root, keyPath + "\\" + subKey, true))
            continue;
        // Set after the type has been read, as the id exists only as the name of the sub key.
        type.m_id = std::atoi(subKey.c_str());
        // Keeps the counter above the ids in use: with a stored "Next ID" of 3 and a sub key "7"
        // it becomes 8. The upper bound prevents an overflow of the addition.
        if (type.m_id >= m_nextID && type.m_id < INT32_MAX)
            m_nextID = type.m_id + 1;
        m_types[type.m_id] = type;
    }
    CloseKey(key, openKey);
    return true;
}

// Saves in two steps: the base values, the counter and the removal of the old sub keys run in the
// transaction, and the types are written after it has succeeded.
bool CImportFileTypeParametersArray::WriteRegistry(HKEY root, const std::string& keyPath, HKEY openKey)
{
    const bool written = WriteInTransaction(root, keyPath, openKey, [&](HKEY* key) {
        if (!CSettings::WriteRegistry(root, keyPath, *key))
            return false;
        const uint32_t next = static_cast<uint32_t>(m_nextID);
        if (WriteRegistryDword(key, "Next ID", &next) != 0)
            return false;
        std::string subKey;
        // Index 0 is asked for repeatedly because the remaining sub keys move up after a deletion.
        // A failed deletion must end the loop, or it would meet the same key forever. Without the
        // removal, a type deleted from the map would come back at the next reading.
        while (EnumRegistryKey(*key, 0, &subKey) == 0)
            if (DeleteRegistryKeyTree(key, subKey) != 0)
                break;
        return true;
    });
    if (!written)
        return false;
    bool ok = true;
    // The write stands before "&& ok", so a failure with one type does not keep the later ones
    // from being written.
    for (auto& [id, type] : m_types)
        ok = type.WriteRegistry(root, keyPath + plat::Format("\\%d", id)) && ok;
    return ok;
}

// Runs the search of the types whose name, and satellite if one is given, match without regard to
// case. True means that the search was made, not that files were found, since the results of the
// single types are not passed on. If several types find nothing, the error code is that of the
// last one.
bool CImportFileTypeParametersArray::FindFiles(const std::string& baseFolder, const std::string& name,
                                               const std::string& satellite, int64_t minimumTime,
                                               std::list<TImportFileDetails>* files, int* errorCode) const
{
    if (name.empty() || !files)
        return false;
    for (const auto& [id, type] : m_types) {
        if (!EqualNoCase(type.m_name, name))
            continue;
        if (!satellite.empty() && !EqualNoCase(GetSatelliteNameText(type.m_satellite, type.m_satelliteName), satellite))
            continue;
        type.FindFiles(baseFolder, minimumTime, files, errorCode);
    }
    return true;
}

// The types are tried in ascending order of id, so the lowest id wins when several match. The
// pointer leads into the map and must not be used after the type is removed or the collection is
// read again.
const CImportFileTypeParameters* CImportFileTypeParametersArray::FindParametersForFile(const std::string& path) const
{
    for (const auto& [id, type] : m_types)
        if (type.MatchesFileName(path))
            return &type;
    return nullptr;
}

// Of names differing only in case, the spelling of the type with the lowest id is kept.
bool CImportFileTypeParametersArray::FillNameList(std::list<std::string>* list) const
{
    if (!list)
        return false;
    list->clear();
    for (const auto& [id, type] : m_types) {
        // The search takes the name in any case, so one entry finds them all.
        bool present = false;
        for (const auto& n : *list)
            present = present || EqualNoCase(n, type.m_name);
        if (!present)
            list->push_back(type.m_name);
    }
    return true;
}

bool CImportFileTypeParametersArray::FillSatelliteList(std::list<std::string>* list, const std::string& name,
                                                       bool withAny) const
{
    if (!list)
        return false;
    list->clear();
    if (withAny)
        list->push_back("(any satellite)");
    for (const auto& [id, type] : m_types) {
        if (!EqualNoCase(type.m_name, name))
            continue;
        const std::string text = GetSatelliteNameText(type.m_satellite, type.m_satelliteName);
        bool present = false;
        auto it = list->begin();
        // The entry for any satellite is left out of the comparison, so it cannot hide a satellite
        // whose text happens to be the same.
        if (withAny)
            ++it;
        for (; it != list->end(); ++it)
            present = present || EqualNoCase(*it, text);
        if (!present)
            list->push_back(text);
    }
    return true;
}

// Returns null for an unknown id. Adding or removing other types leaves the pointer valid, as a
// std::map does not move its elements; clearing or reloading the collection ends its life.
CImportFileTypeParameters* CImportFileTypeParametersArray::Lookup(int id)
{
    auto it = m_types.find(id);
    return it == m_types.end() ? nullptr : &it->second;
}

const CImportFileTypeParameters* CImportFileTypeParametersArray::Lookup(int id) const
{
    auto it = m_types.find(id);
    return it == m_types.end() ? nullptr : &it->second;
}
