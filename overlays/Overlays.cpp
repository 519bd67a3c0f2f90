/*
 * Holds the list of map overlays and the settings of the major and minor grid, and moves them to
 * and from the registry and archives. COverlays owns its COverlay entries by value and has each
 * store itself, in the registry under a sub-key named by its position. Both classes let CSettings
 * handle its part first. In the registry a missing value falls back to what the member holds,
 * whereas an archive is a bare sequence with a version number, so its writing and reading order
 * must match. When no stored defaults can be read, LoadDefaults adds the factory overlays.
 */
#include "overlays/Overlays.h"

#include "core/Path.h"
#include "core/Registry.h"
#include "overlays/OverlayRegistry.h"
#include "platform/base/Archive.h"
#include "platform/base/FileSystem.h"

#include <algorithm>
#include <new>

using namespace overlayreg;

const char* const kDefaultOverlaysKey = "Software\\Brellin\\Common\\Default overlays";

namespace {

struct FactoryOverlay {
    const char* name;
    COLORREF colour;
};

// The names carry no extension because GetMissingOverlayFiles appends ".qlo". LoadDefaults adds
// them in this order.
const FactoryOverlay kFactoryOverlays[] = {
    {"GSHHG borders, L1 (national)", plat::RGB(255, 0, 0)},
    {"GSHHG shorelines, L2 (lakes)", plat::RGB(0, 0, 255)},
    {"GSHHG shorelines, L1 (coastlines)", plat::RGB(0, 255, 0)},
    {"GSHHG shorelines, L3 (lake islands)", plat::RGB(0, 255, 0)},
    {"GSHHG shorelines, L6 (Antarctic grounding line)", plat::RGB(0, 255, 0)},
};

// Both ends belong to the range, so 0.05 is accepted. NaN fails the comparisons and counts as out
// of range.
bool IncrementInRange(double value)
{
    return value >= 0.05 && value <= 1.0;
}

} // namespace

std::string GetDefaultOverlayFolder()
{
    std::string parent;
    GetFolderPart(GetProgramFolder(), parent);
    std::string folder;
    ComposePath(parent, "Map overlays", &folder, false);
    return folder;
}

// ---------------------------------------------------------------------------

COverlay::COverlay()
{
    SetDefaults();
}

COverlay::COverlay(bool enabled, const std::string& name, COLORREF colour, int style, int width)
    : m_enabled(enabled), m_overlayName(name), m_colour(colour), m_style(style), m_width(width)
{
}

COverlay::COverlay(const COverlay& other) : CSettings()
{
    CopyFrom(other);
}

COverlay& COverlay::operator=(const COverlay& other)
{
    CopyFrom(other);
    return *this;
}

COverlay::~COverlay() = default;

// The cast lets a settings object of another type through with just the base part copied, and a
// copy onto itself changes no member here.
CSettings& COverlay::CopyFrom(const CSettings& other)
{
    CSettings::CopyFrom(other);
    if (const auto* o = dynamic_cast<const COverlay*>(&other); o && o != this) {
        m_enabled = o->m_enabled;
        m_overlayName = o->m_overlayName;
        m_colour = o->m_colour;
        m_style = o->m_style;
        m_width = o->m_width;
    }
    return *this;
}

void COverlay::SetDefaults()
{
    Reset(true);
    m_enabled = true;
    m_overlayName.clear();
    m_colour = plat::RGB(255, 0, 0);
    m_style = kLineSolid;
    m_width = kLineThin;
}

bool COverlay::ReadRegistry(HKEY root, const std::string& keyPath, bool reset, HKEY openKey)
{
    if (!CSettings::ReadRegistry(root, keyPath, reset, openKey))
        return false;
    HKEY key = OpenKey(root, keyPath, openKey);
    if (!key)
        return false;
    // With reset, values missing from the key end at their defaults; without it they keep what the
    // object held.
    if (reset)
        SetDefaults();
    ReadBool(&key, "Enabled", m_enabled);
    ReadRegistryString(&key, "Overlay", &m_overlayName, m_overlayName);
    ReadColour(&key, "Colour", m_colour);
    ReadInt(&key, "Style", m_style);
    ReadInt(&key, "Width", m_width);
    CloseKey(key, openKey);
    return true;
}

bool COverlay::WriteRegistry(HKEY root, const std::string& keyPath, HKEY openKey)
{
    if (!CSettings::WriteRegistry(root, keyPath, openKey))
        return false;
    HKEY key = OpenKey(root, keyPath, openKey);
    if (!key)
        return false;
    // The call stands before "&& ok" in the lines that follow, so one failed write does not stop
    // the rest and still makes the result false.
    bool ok = WriteDword(&key, "Enabled", m_enabled ? 1 : 0);
    ok = WriteString(&key, "Overlay", m_overlayName) && ok;
    ok = WriteDword(&key, "Colour", m_colour) && ok;
    ok = WriteDword(&key, "Style", static_cast<uint32_t>(m_style)) && ok;
    ok = WriteDword(&key, "Width", static_cast<uint32_t>(m_width)) && ok;
    CloseKey(key, openKey);
    return ok;
}

void COverlay::Serialize(plat::Archive& ar)
{
    CSettings::Serialize(ar);
    if (ar.IsStoring()) {
        ar << int32_t(2);
        ar.WriteBool(m_enabled);
        ar << m_overlayName << static_cast<int32_t>(m_colour) << static_cast<int32_t>(m_style)
           << static_cast<int32_t>(m_width);
        return;
    }
    int32_t version = 0, colour = 0;
    ar >> version;
    m_enabled = ar.ReadBool();
    ar >> m_overlayName >> colour;
    m_colour = static_cast<COLORREF>(colour);
    // Version 1 archives end with the colour. These values stand in for the rest, and the version
    // test below keeps the reader from consuming bytes of whatever follows.
    m_style = kLineSolid;
    m_width = kLineThin;
    if (version > 1) {
        int32_t style = 0, width = 0;
        ar >> style >> width;
        m_style = style;
        m_width = width;
    }
}

// ---------------------------------------------------------------------------

std::vector<std::string> COverlays::GetMissingOverlayFiles() const
{
    std::vector<std::string> missing;
    if (!m_enabled)
        return missing;
    for (const COverlay& overlay : m_overlays) {
        std::string path;
        // A path that cannot be composed counts as missing too. The list gets the bare name;
        // GetMissingOverlayReport puts ".qlo" back on.
        if (overlay.m_enabled &&
            (!ComposePath(m_overlayFolder, overlay.m_overlayName + ".qlo", &path, false) || !plat::FileExists(path)))
            missing.push_back(overlay.m_overlayName);
    }
    return missing;
}

std::string COverlays::GetMissingOverlayReport() const
{
    const std::vector<std::string> missing = GetMissingOverlayFiles();
    if (missing.empty())
        return std::string();
    std::string names;
    for (const std::string& name : missing)
        names += (names.empty() ? "\"" : ", \"") + name + ".qlo\"";
    return (missing.size() == 1 ? "The overlay file " + names + " is" : "The overlay files " + names + " are") +
           " missing from " + m_overlayFolder + ": no coastlines are drawn. ./scripts/run.sh makes them.";
}

COverlays::COverlays()
{
    SetDefaults();
}

COverlays::COverlays(const COverlays& other) : CSettings()
{
    CopyFrom(other);
}

COverlays& COverlays::operator=(const COverlays& other)
{
    CopyFrom(other);
    return *this;
}

COverlays::~COverlays() = default;

CSettings& COverlays::CopyFrom(const CSettings& other)
{
    CSettings::CopyFrom(other);
    const auto* o = dynamic_cast<const COverlays*>(&other);
    if (!o || o == this)
        return *this;
    // The copy constructor and the assignment both rely on this list, so a new member left out
    // here would silently keep its old value after an assignment.
    m_enabled = o->m_enabled;
    m_overlays = o->m_overlays;
    m_overlayFolder = o->m_overlayFolder;
    m_majorGrid = o->m_majorGrid;
    m_minorGrid = o->m_minorGrid;
    m_majorSpacing = o->m_majorSpacing;
    m_majorColour = o->m_majorColour;
    m_majorIncrement = o->m_majorIncrement;
    m_majorStyle = o->m_majorStyle;
    m_majorWidth = o->m_majorWidth;
    m_minorSpacing = o->m_minorSpacing;
    m_minorColour = o->m_minorColour;
    m_minorIncrement = o->m_minorIncrement;
    m_minorStyle = o->m_minorStyle;
    m_minorWidth = o->m_minorWidth;
    return *this;
}

// Empties the overlay list as well; the factory overlays come in through LoadDefaults.
void COverlays::SetDefaults()
{
    Reset(true);
    m_enabled = true;
    m_overlays.clear();
    m_overlayFolder = GetDefaultOverlayFolder();
    m_majorGrid = true;
    m_minorGrid = false;
    m_majorSpacing = 10.0;
    m_majorColour = plat::RGB(255, 255, 0);
    m_majorIncrement = 0.1;
    m_majorStyle = kLineSolid;
    m_majorWidth = kLineThin;
    m_minorSpacing = 2.5;
    m_minorColour = plat::RGB(127, 127, 0);
    m_minorIncrement = 0.1;
    m_minorStyle = kLineDash;
    m_minorWidth = kLineThin;
}

// Spacings that are too small are raised to the limit, but an increment out of range goes back to
// 0.1 rather than to the nearer end: a minor spacing of 0.1 becomes 0.25, an increment of 2
// becomes 0.1. ReadRegistry enforces its limits value by value instead of calling this.
void COverlays::ApplyLimits()
{
    if (m_majorSpacing < 1.0)
        m_majorSpacing = 1.0;
    if (m_minorSpacing < 0.25)
        m_minorSpacing = 0.25;
    if (!IncrementInRange(m_majorIncrement))
        m_majorIncrement = 0.1;
    if (!IncrementInRange(m_minorIncrement))
        m_minorIncrement = 0.1;
}

// The grid values are read first and stay in effect even when the overlay list key cannot be
// opened and the answer is false. LoadDefaults takes that false as its cue to add the factory
// overlays.
bool COverlays::ReadRegistry(HKEY root, const std::string& keyPath, bool reset, HKEY openKey)
{
    if (!CSettings::ReadRegistry(root, keyPath, reset, openKey))
        return false;
    HKEY key = OpenKey(root, keyPath, openKey);
    if (!key)
        return false;
    if (reset)
        SetDefaults();

    ReadBool(&key, "Enabled", m_enabled);
    ReadBool(&key, "Grids", m_majorGrid);

    std::string text;
    // Text without a number parses as 0 and is thus lifted to 1.0, the smallest spacing.
    if (ReadRegistryString(&key, "Grid frequency", &text, FormatFixed(m_majorSpacing, 3)) ==
        plat::ERROR_SUCCESS)
        m_majorSpacing = std::max(1.0, ParseDecimal(text));
    ReadColour(&key, "Grid colour", m_majorColour);

    // Earlier versions stored the increment under the name of its format.
    std::string incrementDefault = FormatFixed(m_majorIncrement, 3);
    // The old value only becomes the default of "Grid increment", so an existing new value wins.
    // When there is none, the read below stores the default under the new name, which is why the
    // old one may be deleted.
    if (RegistryValueExists(&key, "%.1f")) {
        ReadRegistryString(&key, "%.1f", &incrementDefault, incrementDefault);
        DeleteRegistryValue(&key, "%.1f");
    }
    ReadRegistryString(&key, "Grid increment", &text, incrementDefault);
    // An out-of-range number is ignored and the previous increment stays.
    if (const double v = ParseDecimal(text); IncrementInRange(v))
        m_majorIncrement = v;
    ReadInt(&key, "Grid style", m_majorStyle);
    ReadInt(&key, "Grid width", m_majorWidth);

    if (RegistryValueExists(&key, "MinorGrids")) {
        ReadBool(&key, "MinorGrids", m_minorGrid);
        DeleteRegistryValue(&key, "MinorGrids");
    }
    ReadBool(&key, "Minor grids", m_minorGrid);
    if (ReadRegistryString(&key, "Grid minor frequency", &text, FormatFixed(m_minorSpacing, 3)) ==
        plat::ERROR_SUCCESS)
        m_minorSpacing = std::max(0.25, ParseDecimal(text));
    ReadColour(&key, "Grid minor colour", m_minorColour);
    ReadRegistryString(&key, "Grid minor increment", &text, FormatFixed(m_minorIncrement, 3));
    if (const double v = ParseDecimal(text); IncrementInRange(v))
        m_minorIncrement = v;
    ReadInt(&key, "Grid minor style", m_minorStyle);
    ReadInt(&key, "Grid minor width", m_minorWidth);

    HKEY list = nullptr;
    if (OpenRegistryKey(key, "Overlays", &list, nullptr, false) != plat::ERROR_SUCCESS) {
        CloseKey(key, openKey);
        return false;
    }
    // Without a "Count" no entry passes the index test below, and the list ends up empty.
    uint32_t count = 0;
    ReadRegistryDword(&list, "Count", &count, 0);
    ReadRegistryString(&list, "Path", &m_overlayFolder, m_overlayFolder);
    m_overlays.clear();
    // Reading an entry makes its key when missing, so a damaged "Count" would
    // have the reader make (and fill with defaults) a key per missing entry,
    // billions of them at worst. Only the entries that are there are read, in
    // the order of their numbers.
    std::vector<uint32_t> present;
    std::string name;
    for (uint32_t e = 0; EnumRegistryKey(list, e, &name) == plat::ERROR_SUCCESS; ++e) {
        const long index = ListPosition(name);
        // The text comparison refuses names such as "007": ListPosition gives 7, and reading
        // sub-key "7" would then create it. Numbers from count upwards do not belong to the list.
        if (index >= 0 && uint32_t(index) < count && std::to_string(index) == name)
            present.push_back(uint32_t(index));
    }
    // Sorted as numbers; in text order "10" would come before "2".
    std::sort(present.begin(), present.end());
    // Gaps close up: from sub-keys 0 and 2 the entries take positions 0 and 1, and the next
    // WriteRegistry numbers them that way.
    for (const uint32_t i : present) {
        COverlay entry;
        if (entry.ReadRegistry(list, std::to_string(i), true))
            AddOverlay(entry);
    }
    plat::RegCloseKey(list);
    CloseKey(key, openKey);
    return true;
}

bool COverlays::WriteRegistry(HKEY root, const std::string& keyPath, HKEY openKey)
{
    if (!CSettings::WriteRegistry(root, keyPath, openKey))
        return false;
    HKEY key = OpenKey(root, keyPath, openKey);
    if (!key)
        return false;
    WriteDword(&key, "Enabled", m_enabled ? 1 : 0);
    WriteDword(&key, "Grids", m_majorGrid ? 1 : 0);
    WriteString(&key, "Grid frequency", FormatFixed(m_majorSpacing, 3));
    WriteDword(&key, "Grid colour", m_majorColour);
    // Three decimals, like the minor increment: with one, an increment of 0.05
    // came back as 0.1.
    WriteString(&key, "Grid increment", FormatFixed(m_majorIncrement, 3));
    WriteDword(&key, "Grid style", static_cast<uint32_t>(m_majorStyle));
    WriteDword(&key, "Grid width", static_cast<uint32_t>(m_majorWidth));
    WriteDword(&key, "Minor grids", m_minorGrid ? 1 : 0);
    WriteString(&key, "Grid minor frequency", FormatFixed(m_minorSpacing, 3));
    WriteDword(&key, "Grid minor colour", m_minorColour);
    WriteString(&key, "Grid minor increment", FormatFixed(m_minorIncrement, 3));
    WriteDword(&key, "Grid minor style", static_cast<uint32_t>(m_minorStyle));
    WriteDword(&key, "Grid minor width", static_cast<uint32_t>(m_minorWidth));

    HKEY list = nullptr;
    if (OpenRegistryKey(key, "Overlays", &list, nullptr, true) != plat::ERROR_SUCCESS) {
        CloseKey(key, openKey);
        return false;
    }
    const uint32_t count = static_cast<uint32_t>(m_overlays.size());
    WriteDword(&list, "Count", count);
    WriteString(&list, "Path", m_overlayFolder);
    // Entries of a longer earlier list must not linger.
    std::string name;
    // Index 0 is asked for each time because the remaining keys move up after a deletion. A key
    // that cannot be deleted would be found again endlessly, hence the break.
    while (EnumRegistryKey(list, 0, &name) == plat::ERROR_SUCCESS) {
        if (DeleteRegistryKeyTree(&list, name) != plat::ERROR_SUCCESS)
            break;
    }
    bool ok = true;
    for (size_t i = 0; i < m_overlays.size(); ++i)
        ok = m_overlays[i].WriteRegistry(list, std::to_string(i)) && ok;
    plat::RegCloseKey(list);
    CloseKey(key, openKey);
    return ok;
}

// Version 1 holds everything up to the overlays, version 2 adds the major increment, version 3 the
// major line style and width and the minor grid. A new field belongs after these, with a higher
// version number, or older archives become unreadable.
void COverlays::Serialize(plat::Archive& ar)
{
    CSettings::Serialize(ar);
    if (ar.IsStoring()) {
        ar << int32_t(3);
        ar.WriteBool(m_enabled);
        ar.WriteBool(m_majorGrid);
        ar << m_majorSpacing << static_cast<int32_t>(m_majorColour) << m_overlayFolder
           << static_cast<int32_t>(m_overlays.size());
        for (auto& overlay : m_overlays)
            overlay.Serialize(ar);
        ar << m_majorIncrement << static_cast<int32_t>(m_majorStyle) << static_cast<int32_t>(m_majorWidth);
        ar.WriteBool(m_minorGrid);
        ar << m_minorSpacing << static_cast<int32_t>(m_minorColour) << m_minorIncrement
           << static_cast<int32_t>(m_minorStyle) << static_cast<int32_t>(m_minorWidth);
        return;
    }
    // Defaults fill the fields an older version lacks and empty the list, so that loading does not
    // append to the earlier entries.
    SetDefaults();
    int32_t version = 0, colour = 0, count = 0;
    ar >> version;
    m_enabled = ar.ReadBool();
    m_majorGrid = ar.ReadBool();
    ar >> m_majorSpacing >> colour >> m_overlayFolder >> count;
    m_majorColour = static_cast<COLORREF>(colour);
    // A damaged count runs into the end of the archive, which throws.
    for (int32_t i = 0; i < count; ++i) {
        COverlay overlay;
        overlay.Serialize(ar);
        AddOverlay(overlay);
    }
    if (version > 1)
        ar >> m_majorIncrement;
    if (version > 2) {
        int32_t style, width;
        ar >> style >> width;
        m_majorStyle = style;
        m_majorWidth = width;
        m_minorGrid = ar.ReadBool();
        ar >> m_minorSpacing >> colour >> m_minorIncrement >> style >> width;
        m_minorColour = static_cast<COLORREF>(colour);
        m_minorStyle = style;
        m_minorWidth = width;
    }
    // The numbers from the archive were taken over as they came, unlike those from the registry,
    // which are limited as they are read.
    ApplyLimits();
}

// The factory overlays are appended to whatever the list holds, so a second call with fromRegistry
// false lists them twice; calling RemoveAllOverlays first avoids that.
bool COverlays::LoadDefaults(bool fromRegistry)
{
    if (fromRegistry && ReadRegistry(plat::HKEY_CURRENT_USER, kDefaultOverlaysKey, true))
        return true;
    m_majorGrid = true;
    bool all = true;
    for (const auto& f : kFactoryOverlays)
        all = AddOverlay(true, f.name, f.colour, kLineSolid, kLineThin).has_value() && all;
    return all;
}

std::optional<size_t> COverlays::AddOverlay(bool enabled, const std::string& name, COLORREF colour, int style,
                                            int width)
{
    return AddOverlay(COverlay(enabled, name, colour, style, width));
}

// Answers the new entry's position. When memory runs out the list stays as it was and the answer
// is empty, which LoadDefaults turns into false.
std::optional<size_t> COverlays::AddOverlay(const COverlay& overlay)
{
    try {
        m_overlays.push_back(overlay);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    return m_overlays.size() - 1;
}

bool COverlays::RemoveAllOverlays()
{
    m_overlays.clear();
    return true;
}

// Later overlays move down by one, so positions a caller has kept go stale: after removing 1, the
// former 2 is 1.
bool COverlays::RemoveOverlayAt(size_t position)
{
    if (position >= m_overlays.size())
        return false;
    m_overlays.erase(m_overlays.begin() + static_cast<std::ptrdiff_t>(position));
    return true;
}

// Replaces an existing entry; a position equal to the size is refused, not appended.
bool COverlays::SetOverlayAt(size_t position, const COverlay& overlay)
{
    if (position >= m_overlays.size())
        return false;
    m_overlays[position] = overlay;
    return true;
}
