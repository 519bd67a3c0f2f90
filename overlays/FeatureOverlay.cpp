/*
 * Stores, loads, copies and sorts features, the point sets drawn over images, together with their
 * points. A feature has two stored forms: named values under a registry key, with a numbered
 * sub-key for each point and ring, and a binary record that opens with a version number. In both
 * the feature handles its own fields and lets each point and ring read or write its own part. In
 * memory latitudes are positive north and longitudes positive east; other stored conventions are
 * turned to that while reading. Access by name resolves the folder first and goes on to the file
 * only if that folder exists.
 */
#include "overlays/FeatureOverlay.h"

#include "core/Path.h"
#include "core/Registry.h"
#include "core/TextFunctions.h"
#include "overlays/OverlayRegistry.h"
#include "platform/base/Archive.h"
#include "platform/base/Text.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <new>
#include <utility>

using namespace overlayreg;

namespace {

// A damaged count must not keep a reader going for hours: no feature file
// written by the program comes near these.
constexpr int32_t kMaxPoints = 10'000'000;
constexpr int32_t kMaxRings = 100'000;

// Changes only the ASCII letters a to z; every other byte, those of a UTF-8 sequence included,
// stays as it is whatever the locale.
std::string ToUpper(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// Deletes every sub-key of the list key, then writes each item under its
// zero-based position.
template <class T>
bool WriteList(HKEY* key, const char* listName, std::vector<T>& items)
{
    HKEY list = nullptr;
    if (OpenRegistryKey(*key, listName, &list, nullptr, true) != plat::ERROR_SUCCESS)
        return true;
    std::string name;
    // Deleting a sub-key makes the next one the first, so index 0 is asked for each time. The
    // break is needed: a sub-key that cannot be deleted would come up at index 0 for ever.
    while (EnumRegistryKey(list, 0, &name) == plat::ERROR_SUCCESS)
        if (DeleteRegistryKeyTree(&list, name) != plat::ERROR_SUCCESS)
            break;
    bool ok = true;
    // The write stands left of && so that it runs even after an earlier item failed: one bad item
    // costs the result, not the items behind it.
    for (size_t i = 0; i < items.size(); ++i)
        ok = items[i].WriteRegistry(list, std::to_string(i)) && ok;
    plat::RegCloseKey(list);
    return ok;
}

// Replaces the items by those found under the list key. They are cleared before the key is opened,
// so a list that cannot be opened reads as empty.
template <class T>
void ReadList(HKEY* key, const char* listName, std::vector<T>& items)
{
    items.clear();
    HKEY list = nullptr;
    if (OpenRegistryKey(*key, listName, &list, nullptr, true) != plat::ERROR_SUCCESS)
        return;
    // The registry enumerates sub-keys by name, which puts "10" before "2": a
    // track of more than ten points would come back in another order than it
    // was written. Items come back by the position they were written under;
    // sub-keys of other names follow in the registry's order.
    std::vector<std::pair<long, T>> read;
    std::string name;
    for (uint32_t i = 0; EnumRegistryKey(list, i, &name) == plat::ERROR_SUCCESS; ++i) {
        // Each sub-key is read into a new object, so nothing of one item reaches the next. An item
        // that cannot be read is left out and the others close up.
        T item;
        if (item.ReadRegistry(list, name, true))
            read.emplace_back(ListPosition(name), std::move(item));
    }
    plat::RegCloseKey(list);
    // Negative positions stand for names that are no position, and rank behind the others.
    // Sub-keys enumerated as "10", "2", "x" come out as 2, 10, x. Two negative positions compare
    // as equal, which leaves them as enumerated because the sort is stable.
    std::stable_sort(read.begin(), read.end(), [](const auto& a, const auto& b) {
        return a.first >= 0 && (b.first < 0 || a.first < b.first);
    });
    items.reserve(read.size());
    for (auto& entry : read)
        items.push_back(std::move(entry.second));
}

// Titles compare as the code-page-1252 text they are stored as, letters
// without regard to case; accents are folded before.
int CompareTitles(const std::string& a, const std::string& b)
{
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        // Unsigned, so that bytes from 0x80 up rank behind the ASCII letters. Where char is signed
        // they would be negative and come first.
        unsigned char ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[i]);
        if (ca >= 'A' && ca <= 'Z')
            ca = static_cast<unsigned char>(ca - 'A' + 'a');
        if (cb >= 'A' && cb <= 'Z')
            cb = static_cast<unsigned char>(cb - 'A' + 'a');
        // The first differing byte decides: for "abc" against "ABD" the first two letters match
        // once lowered, then c against d gives -1.
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    // With all shared bytes equal the shorter title goes first, "Lake" before "Lake 2". Titles
    // that differ only in case give 0.
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

} // namespace

// ---------------------------------------------------------------------------

CFeaturePoint::CFeaturePoint()
{
    // A virtual call made in a constructor reaches this class's own version, whatever is derived
    // from it.
    SetDefaults();
}

// The same as CopyFrom, without its type test: imports copy points by the million.
CFeaturePoint::CFeaturePoint(const CFeaturePoint& other)
    : CSettings(), m_enabled(other.m_enabled), m_latitude(other.m_latitude), m_longitude(other.m_longitude),
      m_title(other.m_title)
{
}

CFeaturePoint& CFeaturePoint::operator=(const CFeaturePoint& other)
{
    CopyFrom(other);
    return *this;
}

// Must stay noexcept: a growing std::vector moves its elements only then, and otherwise copies
// them with their titles. The base part starts fresh, as in the copy constructor.
CFeaturePoint::CFeaturePoint(CFeaturePoint&& other) noexcept
    : CSettings(), m_enabled(other.m_enabled), m_latitude(other.m_latitude), m_longitude(other.m_longitude),
      m_title(std::move(other.m_title))
{
}

CFeaturePoint& CFeaturePoint::operator=(CFeaturePoint&& other) noexcept
{
    // Only the point's own fields change hands; the base part stays as it is, where copy
    // assignment passes through CSettings::CopyFrom.
    m_enabled = other.m_enabled;
    m_latitude = other.m_latitude;
    m_longitude = other.m_longitude;
    m_title = std::move(other.m_title);
    return *this;
}

CFeaturePoint::~CFeaturePoint() = default;

// From an object of another class only the base part is taken, and the point's own fields stay as
// they were.
CSettings& CFeaturePoint::CopyFrom(const CSettings& other)
{
    CSettings::CopyFrom(other);
    if (const auto* o = dynamic_cast<const CFeaturePoint*>(&other); o && o != this) {
        m_enabled = o->m_enabled;
        m_latitude = o->m_latitude;
        m_longitude = o->m_longitude;
        m_title = o->m_title;
    }
    return *this;
}

void CFeaturePoint::SetDefaults()
{
    Reset(true);
    m_enabled = false;
    // Both values lie outside the range of real coordinates. HasPosition only tests for values
    // below 390, so it is the latitude's 400 that marks a point without position; -400 passes the
    // longitude's test.
    m_latitude = 400.0;
    m_longitude = -400.0;
    m_title.clear();
}

// Puts each signed coordinate together from a number and a direction text. When the key does not
// open, the answer is false and the fields are untouched.
bool CFeaturePoint::ReadRegistry(HKEY root, const std::string& keyPath, bool reset, HKEY openKey)
{
    HKEY key = OpenKey(root, keyPath, openKey);
    if (!key)
        return false;
    if (reset)
        SetDefaults();
    ReadBool(&key, "Enabled", m_enabled);
    std::string direction;
    ReadFixed(&key, "Latitude", m_latitude, 8);
    ReadRegistryString(&key, "Latitude direction", &direction, std::string());
    // 33.5 with "S" becomes -33.5; "N" or any other text leaves the sign as it was read.
    if (ToUpper(direction) == "S")
        m_latitude = -m_latitude;
    ReadFixed(&key, "Longitude", m_longitude, 8);
    ReadRegistryString(&key, "Longitude direction", &direction, std::string());
    // The test runs the other way round here: only "E" keeps the sign, so 120.25 with "W" becomes
    // -120.25.
    if (ToUpper(direction) != "E")
        m_longitude = -m_longitude;
    ReadRegistryString(&key, "Title", &m_title, m_title);
    CloseKey(key, openKey);
    return true;
}

bool CFeaturePoint::WriteRegistry(HKEY root, const std::string& keyPath, HKEY openKey)
{
    HKEY key = OpenKey(root, keyPath, openKey);
    if (!key)
        return false;
    bool ok = WriteDword(&key, "Enabled", m_enabled ? 1 : 0);
    ok = WriteString(&key, "Latitude", FormatFixed(m_latitude, 8)) && ok;
    // Both directions are constant because the number carries the sign: -33.5 is written with "N"
    // and reads back as -33.5, since ReadRegistry negates only for "S". Another text here, or for
    // the longitude below, would flip coordinates on the next read.
    ok = WriteString(&key, "Latitude direction", "N") && ok;
    ok = WriteString(&key, "Longitude", FormatFixed(m_longitude, 8)) && ok;
    ok = WriteString(&key, "Longitude direction", "E") && ok;
    ok = WriteString(&key, "Title", m_title) && ok;
    CloseKey(key, openKey);
    return ok;
}

void CFeaturePoint::Serialize(plat::Archive& ar)
{
    // The fields carry no names in the archive, so the reading half must take them in the order
    // and types used here. A changed record needs a higher version number and a case for the older
    // one in that half.
    if (ar.IsStoring()) {
        ar << int32_t(2);
        ar.WriteBool(m_enabled);
        ar << m_latitude << m_longitude << m_title;
        return;
    }
    int32_t version = 0;
    ar >> version;
    m_enabled = ar.ReadBool();
    ar >> m_latitude >> m_longitude >> m_title;
    // Version 1 kept longitudes positive West.
    if (version < 2)
        m_longitude = -m_longitude;
}

// ---------------------------------------------------------------------------

CFeatureOverlay::CFeatureOverlay()
{
    SetDefaults();
}

CFeatureOverlay::CFeatureOverlay(const CFeatureOverlay& other) : CSettings()
{
    // The in-class initialisers have already filled the fields, so no SetDefaults is needed ahead
    // of the copy.
    CopyFrom(other);
}

CFeatureOverlay& CFeatureOverlay::operator=(const CFeatureOverlay& other)
{
    CopyFrom(other);
    return *this;
}

CFeatureOverlay::~CFeatureOverlay() = default;

CSettings& CFeatureOverlay::CopyFrom(const CSettings& other)
{
    CSettings::CopyFrom(other);
    const auto* o = dynamic_cast<const CFeatureOverlay*>(&other);
    if (!o || o == this)
        return *this;
    // A member added to the class must be added here as well, or the copy constructor and
    // assignment, which both end up here, lose it.
    m_type = o->m_type;
    m_points = o->m_points;
    m_lineColour = o->m_lineColour;
    m_lineStyle = o->m_lineStyle;
    m_lineWidth = o->m_lineWidth;
    m_markerColour = o->m_markerColour;
    m_markerSymbol = o->m_markerSymbol;
    m_labelsEnabled = o->m_labelsEnabled;
    m_labelColour = o->m_labelColour;
    m_labelFont = o->m_labelFont;
    m_labelSize = o->m_labelSize;
    m_labelBold = o->m_labelBold;
    m_labelItalic = o->m_labelItalic;
    m_labelUnderline = o->m_labelUnderline;
    m_rangeRingsEnabled = o->m_rangeRingsEnabled;
    m_rangeRingUnits = o->m_rangeRingUnits;
    m_rangeRings = o->m_rangeRings;
    // None of SetDefaults, ReadRegistry and Serialize assigns this field, so a feature read again
    // into the same object keeps its setting; a copy takes over the other's.
    m_enabled = o->m_enabled;
    return *this;
}

void CFeatureOverlay::SetDefaults()
{
    Reset(true);
    m_type = typePoints;
    m_points.clear();
    m_lineColour = 0xFFFFFF;
    m_lineStyle = 0;
    m_lineWidth = 0;
    m_markerColour = 0xFFFFFF;
    m_markerSymbol = 1;
    m_labelsEnabled = true;
    m_labelColour = 0xFFFFFF;
    m_labelFont.clear();
    m_labelSize = 0;
    m_labelBold = m_labelItalic = m_labelUnderline = false;
    m_rangeRingsEnabled = false;
    m_rangeRingUnits = unitKilometres;
    m_rangeRings.clear();
}

bool CFeatureOverlay::ReadRegistry(HKEY root, const std::string& keyPath, bool reset, HKEY openKey)
{
    HKEY key = OpenKey(root, keyPath, openKey);
    if (!key)
        return false;
    if (reset)
        SetDefaults();
    ReadInt(&key, "Type", m_type);
    // Both lists are replaced even when reset is false, since ReadList empties them first. The
    // single fields keep their defaults only if reset put them there.
    ReadList(&key, "Points", m_points);
    ReadColour(&key, "Line colour", m_lineColour);
    ReadInt(&key, "Line style", m_lineStyle);
    ReadInt(&key, "Line width", m_lineWidth);
    ReadColour(&key, "Marker colour", m_markerColour);
    ReadInt(&key, "Marker symbol", m_markerSymbol);
    ReadBool(&key, "Labels enabled", m_labelsEnabled);
    ReadColour(&key, "Label colour", m_labelColour);
    ReadRegistryString(&key, "Label font", &m_labelFont, m_labelFont);
    ReadInt(&key, "Label size", m_labelSize);
    ReadBool(&key, "Label bold", m_labelBold);
    ReadBool(&key, "Label italic", m_labelItalic);
    ReadBool(&key, "Label underline", m_labelUnderline);
    ReadBool(&key, "Range rings enabled", m_rangeRingsEnabled);
    ReadInt(&key, "Range ring units", m_rangeRingUnits);
    ReadList(&key, "Range rings", m_rangeRings);
    CloseKey(key, openKey);
    return true;
}

bool CFeatureOverlay::WriteRegistry(HKEY root, const std::string& keyPath, HKEY openKey)
{
    // The old point and ring keys are deleted before the new ones are written:
    // one transaction, so a failure in between cannot lose the feature.
    return WriteInTransaction(root, keyPath, openKey, [this](HKEY* key) {
        bool ok = WriteDword(key, "Type", static_cast<uint32_t>(m_type));
        // Old sub-keys have to go before the new ones are written: with five points stored and
        // three left, sub-keys 3 and 4 would otherwise survive and be read back as points.
        ok = WriteList(key, "Points", m_points) && ok;
        WriteDword(key, "Line colour", m_lineColour);
        WriteDword(key, "Line style", static_cast<uint32_t>(m_lineStyle));
        WriteDword(key, "Line width", static_cast<uint32_t>(m_lineWidth));
        WriteDword(key, "Marker colour", m_markerColour);
        WriteDword(key, "Marker symbol", static_cast<uint32_t>(m_markerSymbol));
        WriteDword(key, "Labels enabled", m_labelsEnabled ? 1 : 0);
        WriteDword(key, "Label colour", m_labelColour);
        WriteString(key, "Label font", m_labelFont);
        WriteDword(key, "Label size", static_cast<uint32_t>(m_labelSize));
        WriteDword(key, "Label bold", m_labelBold ? 1 : 0);
        WriteDword(key, "Label italic", m_labelItalic ? 1 : 0);
        WriteDword(key, "Label underline", m_labelUnderline ? 1 : 0);
        WriteDword(key, "Range rings enabled", m_rangeRingsEnabled ? 1 : 0);
        WriteDword(key, "Range ring units", static_cast<uint32_t>(m_rangeRingUnits));
        return WriteList(key, "Range rings", m_rangeRings) && ok;
    });
}

void CFeatureOverlay::Serialize(plat::Archive& ar)
{
    if (ar.IsStoring()) {
        // The counts go ahead of their items because nothing else marks where a list ends. The
        // casts fix the width of each number in the record, whatever type the member has. Each
        // point writes a version number of its own, apart from the feature's.
        ar << int32_t(2) << static_cast<int32_t>(m_type) << static_cast<int32_t>(m_points.size());
        for (auto& point : m_points)
            point.Serialize(ar);
        ar << static_cast<uint32_t>(m_lineColour) << static_cast<int32_t>(m_lineStyle)
           << static_cast<int32_t>(m_lineWidth) << static_cast<uint32_t>(m_markerColour)
           << static_cast<int32_t>(m_markerSymbol);
        ar.WriteBool(m_labelsEnabled);
        ar << static_cast<uint32_t>(m_labelColour) << m_labelFont << static_cast<int32_t>(m_labelSize);
        ar.WriteBool(m_labelBold);
        ar.WriteBool(m_labelItalic);
        ar.WriteBool(m_labelUnderline);
        ar.WriteBool(m_rangeRingsEnabled);
        ar << static_cast<int32_t>(m_rangeRingUnits) << static_cast<int32_t>(m_rangeRings.size());
        for (auto& ring : m_rangeRings)
            ring.Serialize(ar);
        return;
    }
    // A load replaces both lists. Emptying them ahead of the first read means that an exception on
    // the way leaves only points of the new record, not old and new ones mixed.
    m_points.clear();
    m_rangeRings.clear();
    int32_t version = 0, type = 0, count = 0;
    ar >> version >> type >> count;
    m_type = type;
    // Tested before the first item is read: -1 and 10,000,001 throw, while 10,000,000 itself is
    // still accepted.
    if (count < 0 || count > kMaxPoints)
        throw plat::ArchiveException(plat::ArchiveException::badIndex, "Damaged feature file: a count out of range");
    // Appended one by one as read: memory follows the bytes really there,
    // whatever the count claims.
    for (int32_t i = 0; i < count; ++i) {
        CFeaturePoint point;
        point.Serialize(ar);
        m_points.push_back(point);
    }
    // Read into locals of the widths the storing half wrote, then assigned, because the type given
    // to the archive decides how many bytes are taken.
    uint32_t lineColour = 0, markerColour = 0, labelColour = 0;
    int32_t lineStyle = 0, lineWidth = 0, markerSymbol = 0, labelSize = 0;
    ar >> lineColour >> lineStyle >> lineWidth >> markerColour >> markerSymbol;
    m_lineColour = lineColour;
    m_lineStyle = lineStyle;
    m_lineWidth = lineWidth;
    m_markerColour = markerColour;
    m_markerSymbol = markerSymbol;
    m_labelsEnabled = ar.ReadBool();
    ar >> labelColour >> m_labelFont >> labelSize;
    m_labelColour = labelColour;
    m_labelSize = labelSize;
    m_labelBold = ar.ReadBool();
    m_labelItalic = ar.ReadBool();
    m_labelUnderline = ar.ReadBool();
    // A version 1 record ends before the ring fields, so reading on would run past it. Its feature
    // has no rings, the list having been emptied above.
    if (version > 1) {
        m_rangeRingsEnabled = ar.ReadBool();
        int32_t units = 0, rings = 0;
        ar >> units >> rings;
        m_rangeRingUnits = units;
        if (rings < 0 || rings > kMaxRings)
            throw plat::ArchiveException(plat::ArchiveException::badIndex, "Damaged feature file: a count out of range");
        for (int32_t i = 0; i < rings; ++i) {
            CRangeRing ring;
            ring.Serialize(ar);
            m_rangeRings.push_back(ring);
        }
    }
}

std::string CFeatureOverlay::GetFeaturesFolder(const std::string& baseFolder, bool create, bool* exists)
{
    std::string base = baseFolder;
    // An empty base folder stands for the user's data folder. When that cannot be found either,
    // base stays empty, nothing is composed and the answer is an empty string.
    if (base.empty()) {
        std::string appData;
        if (GetSpecialFolder(CSIDL_APPDATA, appData) && !appData.empty())
            ComposePath(appData, "Brellin/Zelk", &base, false);
    }
    std::string folder;
    bool found = false;
    if (!base.empty() && ComposePath(base, "Features and series", &folder, create))
        found = ComposePath(folder, "", nullptr, create);
    if (exists)
        *exists = found;
    return found ? folder : std::string();
}

// Does not report a missing folder: the folder part is then empty and the path is made from the
// name alone. A caller that opens the file has to ask GetFeaturesFolder too, as LoadByName and
// SaveByName do.
std::string CFeatureOverlay::GetFilePath(const std::string& name, const std::string& baseFolder, bool addExtension,
                                         bool create)
{
    std::string path;
    ComposePath(GetFeaturesFolder(baseFolder, create, nullptr), name, &path, false);
    // Appended, never substituted: a feature named "Route 1.5" gives "Route 1.5.ftr".
    if (addExtension)
        path += ".ftr";
    return path;
}

// Looks beside the program's folder, not inside it, and creates nothing on the way. The current
// folder stands in for an empty argument.
std::string CFeatureOverlay::GetInstalledFeaturesFolder(const std::string& programFolder)
{
    std::string start = programFolder;
    if (start.empty() && !GetCurrentFolder(start))
        return std::string();
    // Trailing slashes go first, since the folder part of "/opt/app/bin/" would be that same
    // folder instead of "/opt/app". The size test keeps the root "/" from becoming empty.
    while (start.size() > 1 && start.back() == '/')
        start.pop_back();
    std::string parent, zelk, features;
    GetFolderPart(start, parent);
    if (!ComposePath(parent, "Zelk", &zelk, false) || !ComposePath(zelk, "Features and series", &features, false) ||
        !ComposePath(features, "", nullptr, false))
        return std::string();
    return features;
}

bool CFeatureOverlay::LoadByName(const std::string& name, const std::string& baseFolder, std::string* path)
{
    try {
        // This call may create the folder; the check below asks again with create false and so
        // reports only what is really there. The path is handed out before the load and is
        // therefore set even when the load fails.
        const std::string file = GetFilePath(name, baseFolder, true, true);
        if (path)
            *path = file;
        // Without its folder the path names a file of the current folder,
        // which is no stored feature.
        bool exists = false;
        GetFeaturesFolder(baseFolder, false, &exists);
        return exists && LoadFromFile(file);
    } catch (const std::exception&) {
        return false;
    }
}

bool CFeatureOverlay::SaveByName(const std::string& name, const std::string& baseFolder, std::string* path)
{
    try {
        // Creating the folder here is what lets a first save succeed where no feature was stored
        // before.
        const std::string file = GetFilePath(name, baseFolder, true, true);
        if (path)
            *path = file;
        // A folder that could not be made fails the save rather than leaving
        // the feature in the current folder, where no list finds it.
        bool exists = false;
        GetFeaturesFolder(baseFolder, false, &exists);
        return exists && SaveToFile(file);
    } catch (const std::exception&) {
        return false;
    }
}

void CFeatureOverlay::SortPointsByTitle()
{
    // A stable sort gives the order of inserting each titled point before the
    // first greater or untitled one, without its square time: an imported
    // feature of a hundred thousand points sorts at once. When memory runs
    // out the list stays as it was, every point kept.
    try {
        // Small entries with an index are sorted, not the points themselves. Each title is folded
        // once, where folding inside the comparison would repeat it at every compare.
        struct Entry {
            std::string key; // folded 1252 title; empty for none
            size_t index;
        };
        std::vector<Entry> entries;
        entries.reserve(m_points.size());
        for (size_t i = 0; i < m_points.size(); ++i)
            entries.push_back(
                {m_points[i].m_title.empty() ? std::string() : plat::Utf8ToCp1252(StripAccents(m_points[i].m_title)),
                 i});
        // Titled points rank before untitled ones, and two untitled ones count as equal. Titles
        // "b", "", "A", "B" come out as "A", "b", "B", "": b and B compare equal and keep their
        // order.
        std::stable_sort(entries.begin(), entries.end(), [this](const Entry& a, const Entry& b) {
            const bool aTitled = !m_points[a.index].m_title.empty(), bTitled = !m_points[b.index].m_title.empty();
            if (!aTitled || !bTitled)
                return aTitled && !bTitled;
            return CompareTitles(a.key, b.key) < 0;
        });
        std::vector<CFeaturePoint> sorted;
        sorted.reserve(m_points.size());
        // Copied, not moved, out of m_points: running out of memory in this loop must leave the
        // originals whole. The move assignment after it only hands over the buffer and cannot
        // fail.
        for (const Entry& entry : entries)
            sorted.push_back(m_points[entry.index]);
        m_points = std::move(sorted);
    } catch (const std::bad_alloc&) {
    }
}
