/*
 * Checks how a set of map overlays and its two grids survive being stored and read back, through
 * registry keys and through a binary archive, and how the overlay list, its defaults and its
 * copies behave. Most tests take a set from CustomSet, send it through one of the two stores and
 * compare the result with ExpectSame. The registry tests each use a sub-key of their own, because
 * what one writes stays there for later reads. Store and Load wrap the archive in memory, so the
 * byte layout can be examined or cut short between the two.
 */
#include "overlays/Overlays.h"

#include "core/Registry.h"
#include "overlays/FeatureOverlay.h"
#include "overlays/RangeRing.h"
#include "platform/base/Archive.h"
#include "platform/base/Stream.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <typeinfo>
#include <utility>

namespace {

using plat::HKEY_CURRENT_USER;
using plat::RGB;

// The values differ from those DefaultsOfANewSet expects, so a field that a round trip drops shows
// up as a default. The texts include ü, which takes a different number of bytes in UTF-8 and in
// the archive, and the last overlay has an empty name, which must still count as an entry.
COverlays CustomSet()
{
    COverlays s;
    s.m_enabled = false;
    s.m_overlayFolder = "/srv/Kartenüberlagerungen";
    s.m_majorGrid = false;
    s.m_minorGrid = true;
    s.m_majorSpacing = 15.0;
    s.m_majorColour = RGB(1, 2, 3);
    s.m_majorIncrement = 0.05;
    s.m_majorStyle = kLineDot;
    s.m_majorWidth = kLineThick;
    s.m_minorSpacing = 0.75;
    s.m_minorColour = RGB(4, 5, 6);
    s.m_minorIncrement = 0.25;
    s.m_minorStyle = kLineSolid;
    s.m_minorWidth = kLineMedium;
    s.AddOverlay(true, "Küste", RGB(10, 20, 30), kLineDash, kLineMedium);
    s.AddOverlay(false, "Rivers", RGB(0, 0, 255), kLineDot, kLineThick);
    s.AddOverlay(true, "", RGB(255, 255, 255), kLineSolid, kLineThin);
    return s;
}

// Compares field by field, because IsEqual is expected to answer true even for sets that differ
// (see the last test).
void ExpectSame(const COverlays& a, const COverlays& b)
{
    EXPECT_EQ(a.m_enabled, b.m_enabled);
    EXPECT_EQ(a.m_overlayFolder, b.m_overlayFolder);
    EXPECT_EQ(a.m_majorGrid, b.m_majorGrid);
    EXPECT_EQ(a.m_minorGrid, b.m_minorGrid);
    EXPECT_DOUBLE_EQ(a.m_majorSpacing, b.m_majorSpacing);
    EXPECT_EQ(a.m_majorColour, b.m_majorColour);
    EXPECT_DOUBLE_EQ(a.m_majorIncrement, b.m_majorIncrement);
    EXPECT_EQ(a.m_majorStyle, b.m_majorStyle);
    EXPECT_EQ(a.m_majorWidth, b.m_majorWidth);
    EXPECT_DOUBLE_EQ(a.m_minorSpacing, b.m_minorSpacing);
    EXPECT_EQ(a.m_minorColour, b.m_minorColour);
    EXPECT_DOUBLE_EQ(a.m_minorIncrement, b.m_minorIncrement);
    EXPECT_EQ(a.m_minorStyle, b.m_minorStyle);
    EXPECT_EQ(a.m_minorWidth, b.m_minorWidth);
    // The assertion leaves only this function, not the calling test. It has to come before the
    // loop, which indexes both lists by the length of the first.
    ASSERT_EQ(a.GetOverlayCount(), b.GetOverlayCount());
    for (size_t i = 0; i < a.GetOverlayCount(); ++i) {
        const auto& x = a.GetOverlayAt(i);
        const auto& y = b.GetOverlayAt(i);
        EXPECT_EQ(x.m_enabled, y.m_enabled) << i;
        EXPECT_EQ(x.m_overlayName, y.m_overlayName) << i;
        EXPECT_EQ(x.m_colour, y.m_colour) << i;
        EXPECT_EQ(x.m_style, y.m_style) << i;
        EXPECT_EQ(x.m_width, y.m_width) << i;
    }
}

// A missing key and a missing value give two different marker texts, so a failed comparison shows
// which of the two was absent.
std::string StringValue(const std::string& keyPath, const std::string& name)
{
    HKEY key = nullptr;
    if (OpenRegistryKey(HKEY_CURRENT_USER, keyPath, &key, nullptr, false) != 0)
        return "<no key>";
    std::string out = "<missing>";
    if (RegistryValueExists(&key, name))
        ReadRegistryString(&key, name, &out, "");
    plat::RegCloseKey(key);
    return out;
}

bool ValueExists(const std::string& keyPath, const std::string& name)
{
    HKEY key = nullptr;
    if (OpenRegistryKey(HKEY_CURRENT_USER, keyPath, &key, nullptr, false) != 0)
        return false;
    const bool exists = RegistryValueExists(&key, name);
    plat::RegCloseKey(key);
    return exists;
}

// The set is not const because Serialize works in both directions, and the mode of the archive
// decides whether it reads or fills the object.
std::vector<uint8_t> Store(COverlays& s)
{
    plat::MemoryStream stream;
    {
        plat::Archive ar(stream, plat::Archive::store);
        s.Serialize(ar);
        // The archive is closed, and its scope ended, before the bytes are taken from the stream,
        // so the returned data is the complete record.
        ar.Close();
    }
    return stream.data();
}

// Takes the bytes by value and moves them into the stream, so the caller's buffer stays as it was
// and can be loaded again. An archive exception passes through to the caller.
void Load(COverlays& s, std::vector<uint8_t> bytes)
{
    plat::MemoryStream stream(std::move(bytes));
    plat::Archive ar(stream, plat::Archive::load);
    s.Serialize(ar);
}

} // namespace

TEST(Overlays, DefaultsOfANewSet)
{
    const COverlays s;
    EXPECT_TRUE(s.m_enabled);
    EXPECT_TRUE(s.m_majorGrid);
    EXPECT_FALSE(s.m_minorGrid);
    EXPECT_EQ(s.m_majorSpacing, 10.0);
    EXPECT_EQ(s.m_majorColour, RGB(255, 255, 0));
    EXPECT_EQ(s.m_minorSpacing, 2.5);
    EXPECT_EQ(s.m_minorColour, RGB(127, 127, 0));
    EXPECT_EQ(s.m_minorStyle, kLineDash);
    EXPECT_EQ(s.GetOverlayCount(), 0u);
    EXPECT_EQ(s.m_overlayFolder, GetDefaultOverlayFolder());
    // "Map overlays" beside the program's folder.
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe");
    // The parent is taken twice, once to drop the program's file name and once to leave its
    // folder: /a/bin/tests gives /a/Map overlays. The link under /proc ties this check to Linux.
    EXPECT_EQ(s.m_overlayFolder, (program.parent_path().parent_path() / "Map overlays").string());
}

TEST(Overlays, RegistryRoundTripAndShorterListReplacesLonger)
{
    const std::string key = "Software\\Brellin\\Test\\Round trip";
    COverlays written = CustomSet();
    written.AddOverlay(true, "Fourth", 0, 0, 0);
    written.AddOverlay(true, "Fifth", 0, 0, 0);
    ASSERT_TRUE(written.WriteRegistry(HKEY_CURRENT_USER, key));
    // CustomSet has three overlays, under keys 0 to 2, so the two added ones end up under 3 and 4.
    EXPECT_TRUE(RegistryKeyExists(HKEY_CURRENT_USER, key + "\\Overlays\\4"));

    written = CustomSet();
    ASSERT_TRUE(written.WriteRegistry(HKEY_CURRENT_USER, key));
    // Writing three entries over five must delete the surplus keys, or the removed overlays would
    // stay in the registry.
    EXPECT_FALSE(RegistryKeyExists(HKEY_CURRENT_USER, key + "\\Overlays\\3"));
    EXPECT_FALSE(RegistryKeyExists(HKEY_CURRENT_USER, key + "\\Overlays\\4"));
    EXPECT_EQ(StringValue(key + "\\Overlays\\0", "Overlay"), "Küste");
    EXPECT_EQ(StringValue(key, "Grid frequency"), "15.000");
    EXPECT_EQ(StringValue(key, "Grid minor increment"), "0.250");

    COverlays read;
    // This entry must be gone after the read: reading replaces the list and does not add to it.
    read.AddOverlay(true, "stale", 0, 0, 0);
    ASSERT_TRUE(read.ReadRegistry(HKEY_CURRENT_USER, key, true));
    ExpectSame(written, read);

    // Through a key handed in by the caller.
    HKEY open = nullptr;
    ASSERT_EQ(OpenRegistryKey(HKEY_CURRENT_USER, key, &open, nullptr, false), 0);
    COverlays viaHandle;
    // With an open key as the last argument the path is empty, and the values come from that key
    // itself. The handle remains the caller's to close.
    EXPECT_TRUE(viaHandle.ReadRegistry(HKEY_CURRENT_USER, "", true, open));
    plat::RegCloseKey(open);
    ExpectSame(written, viaHandle);
}

// The major increment was written with one decimal, so 0.05 came back as 0.1.
// Readers parse any decimal text, so it is now written with three like the
// minor one and keeps its value.
TEST(Overlays, MajorIncrementKeepsItsValueInTheRegistry)
{
    const std::string key = "Software\\Brellin\\Test\\Increment";
    COverlays s;
    s.m_majorIncrement = 0.05;
    ASSERT_TRUE(s.WriteRegistry(HKEY_CURRENT_USER, key));
    EXPECT_EQ(StringValue(key, "Grid increment"), "0.050");
    COverlays r;
    r.ReadRegistry(HKEY_CURRENT_USER, key, true);
    // A new set starts at 0.1, so 0.05 can only have come from the registry.
    EXPECT_DOUBLE_EQ(r.m_majorIncrement, 0.05);
    // Values written the old way still read.
    std::string old = "0.1";
    HKEY k = nullptr;
    ASSERT_EQ(OpenRegistryKey(HKEY_CURRENT_USER, key, &k, nullptr, false), 0);
    WriteRegistryString(&k, "Grid increment", &old);
    plat::RegCloseKey(k);
    r.ReadRegistry(HKEY_CURRENT_USER, key, true);
    // r held 0.05 from the first read, so this shows that the second read took the one-decimal
    // text.
    EXPECT_DOUBLE_EQ(r.m_majorIncrement, 0.1);
}

// Entries are read where their keys are: a "Count" beyond them (a damaged
// value, at worst billions) neither adds empty entries nor makes their keys.
TEST(Overlays, CountBeyondTheEntriesReadsOnlyThoseThere)
{
    const std::string key = "Software\\Brellin\\Test\\Count";
    COverlays written = CustomSet();
    ASSERT_TRUE(written.WriteRegistry(HKEY_CURRENT_USER, key));
    HKEY list = nullptr;
    ASSERT_EQ(OpenRegistryKey(HKEY_CURRENT_USER, key + "\\Overlays", &list, nullptr, false), 0);
    // Removing the middle key leaves entries 0 and 2. The read must step over the gap instead of
    // stopping there, so the old entry 2, with the empty name and white colour, arrives at index
    // 1.
    ASSERT_EQ(DeleteRegistryKeyTree(&list, "1"), 0);
    const uint32_t count = 50;
    WriteRegistryDword(&list, "Count", &count);
    plat::RegCloseKey(list);

    COverlays read;
    ASSERT_TRUE(read.ReadRegistry(HKEY_CURRENT_USER, key, true));
    ASSERT_EQ(read.GetOverlayCount(), 2u);
    EXPECT_EQ(read.GetOverlayAt(0).m_overlayName, "Küste");
    EXPECT_EQ(read.GetOverlayAt(1).m_overlayName, "");
    EXPECT_EQ(read.GetOverlayAt(1).m_colour, RGB(255, 255, 255));
    // These are the gap, the first index after the last entry, and the last index that a count of
    // 50 covers. Reading must not create a key for any of them.
    for (const char* missing : {"1", "3", "49"})
        EXPECT_FALSE(RegistryKeyExists(HKEY_CURRENT_USER, key + "\\Overlays\\" + missing)) << missing;
}

TEST(Overlays, EmptyKeyWritesItsDefaults)
{
    const std::string key = "Software\\Brellin\\Test\\Empty";
    COverlays s;
    // No "Overlays" sub-key: the grid values are read (and written back), the answer is false.
    EXPECT_FALSE(s.ReadRegistry(HKEY_CURRENT_USER, key, true));
    // Numbers with a fraction are stored as text with three decimals, so the exact strings are
    // compared and not only the values.
    const std::vector<std::pair<const char*, const char*>> texts = {
        {"Grid frequency", "10.000"},
        {"Grid increment", "0.100"},
        {"Grid minor frequency", "2.500"},
        {"Grid minor increment", "0.100"},
    };
    for (const auto& [name, text] : texts)
        EXPECT_EQ(StringValue(key, name), text) << name;
    for (const char* name : {"Enabled", "Grids", "Grid colour", "Grid style", "Grid width", "Minor grids",
                             "Grid minor colour", "Grid minor style", "Grid minor width"})
        EXPECT_TRUE(ValueExists(key, name)) << name;
    uint32_t colour = 0;
    // The 1 passed last differs from the expected colour, so it cannot be mistaken for a value
    // that was really written.
    ReadRegistryDword(HKEY_CURRENT_USER, key, "Grid minor colour", &colour, 1);
    EXPECT_EQ(colour, RGB(127, 127, 0));
    EXPECT_FALSE(RegistryKeyExists(HKEY_CURRENT_USER, key + "\\Overlays"));
}

TEST(Overlays, RegistryLimitsAndValuesOfEarlierVersions)
{
    const std::string key = "Software\\Brellin\\Test\\Limits";
    HKEY k = nullptr;
    // The last argument is true here, unlike in the other opens, as nothing earlier in this test
    // has written the key.
    ASSERT_EQ(OpenRegistryKey(HKEY_CURRENT_USER, key, &k, nullptr, true), 0);
    // "%.1f" is the literal name of a value here, not a format: an earlier form kept the major
    // increment under it.
    const std::vector<std::pair<std::string, std::string>> texts = {
        {"Grid frequency", "0.500"},
        {"Grid increment", "2.0"},
        {"Grid minor frequency", "0.1"},
        {"%.1f", "0.5"},
    };
    for (const auto& [name, text] : texts)
        WriteRegistryString(&k, name, &text);
    const uint32_t on = 1;
    WriteRegistryDword(&k, "MinorGrids", &on);
    plat::RegCloseKey(k);

    COverlays s;
    // Differs from the default 0.1, so the text written back below shows that a missing value is
    // filled from the object's current state and not from a fixed default.
    s.m_minorIncrement = 0.35;
    s.ReadRegistry(HKEY_CURRENT_USER, key, false);
    // A spacing that is too small is raised to its limit: 0.5 becomes 1.0 for the major grid, and
    // 0.1 becomes 0.25 for the minor one.
    EXPECT_EQ(s.m_majorSpacing, 1.0);
    EXPECT_EQ(s.m_minorSpacing, 0.25);
    // "Grid increment" exists, so the old value only served as its default.
    EXPECT_DOUBLE_EQ(s.m_majorIncrement, 0.1);
    // Old names are removed once read, so they cannot override newer values on a later read.
    EXPECT_FALSE(ValueExists(key, "%.1f"));
    EXPECT_TRUE(s.m_minorGrid);
    EXPECT_FALSE(ValueExists(key, "MinorGrids"));
    // The missing minor increment is written back from the current value.
    EXPECT_EQ(StringValue(key, "Grid minor increment"), "0.350");

    // Without "Grid increment", the old value is taken.
    ASSERT_EQ(OpenRegistryKey(HKEY_CURRENT_USER, key, &k, nullptr, false), 0);
    DeleteRegistryValue(&k, "Grid increment");
    const std::string half = "0.5";
    WriteRegistryString(&k, "%.1f", &half);
    plat::RegCloseKey(k);
    s.ReadRegistry(HKEY_CURRENT_USER, key, true);
    EXPECT_DOUBLE_EQ(s.m_majorIncrement, 0.5);
    // The old text is carried over as it stood: a value formatted anew would read "0.500".
    EXPECT_EQ(StringValue(key, "Grid increment"), "0.5");
}

TEST(Overlays, ArchiveRoundTripAndLayout)
{
    COverlays written = CustomSet();
    const auto bytes = Store(written);
    COverlays read;
    read.AddOverlay(true, "stale", 0, 0, 0);
    Load(read, bytes);
    ExpectSame(written, read);

    // version, enabled, major grid, spacing, colour, folder, count
    const size_t folderLength = std::string("/srv/Kartenüberlagerungen").size() - 1; // one byte for ü
    ASSERT_GT(bytes.size(), 40u);
    EXPECT_EQ(bytes[0], 3);
    EXPECT_EQ(bytes[4], 0);
    // The length byte follows three 4-byte integers, the 8-byte spacing and the 4-byte colour: 12
    // + 8 + 4 = 24. The folder text therefore starts at 25, and the count comes right after it.
    EXPECT_EQ(bytes[24], folderLength);
    const size_t countAt = 25 + folderLength;
    EXPECT_EQ(bytes[countAt], 3);
    // First entry: version 2, enabled, "K\xFCste", colour, style, width.
    EXPECT_EQ(bytes[countAt + 4], 2);
    // The entry's version and enabled flag take 8 bytes after the 4-byte count, so the name's
    // length is at 12, K at 13 and the single-byte ü at 14.
    EXPECT_EQ(bytes[countAt + 12], 5);
    EXPECT_EQ(bytes[countAt + 14], 0xFC);
    // Version, enabled, length byte, five name bytes, colour, style and width make 26 bytes. The
    // other entries differ only in the name: "Rivers" gives 27 and the empty name 21.
    const size_t entry = 4 + 4 + 1 + 5 + 4 + 4 + 4;
    // The fields added after version 1 follow the list: major increment, style and width, then the
    // six minor grid fields, 48 bytes together. With a folder of 25 bytes the whole record is 50 +
    // 4 + 74 + 48 = 176.
    const size_t tail = 8 + 4 + 4 + 4 + 8 + 4 + 8 + 4 + 4;
    EXPECT_EQ(bytes.size(), countAt + 4 + entry + (entry - 5 + 6) + (entry - 5) + tail);
}

TEST(Overlays, ArchiveOfEarlierVersionsAndLimits)
{
    // Version 1: no increment, no minor grid fields; entries of version 1.
    plat::MemoryStream stream;
    {
        plat::Archive ar(stream, plat::Archive::store);
        // The explicit types fix the width of each field. Flags are stored as four bytes, not one,
        // and the spacing as a double.
        ar << int32_t(1) << int32_t(1) << int32_t(0) << 0.5 << int32_t(RGB(9, 9, 9)) << std::string("old")
           << int32_t(1);
        ar << int32_t(1) << int32_t(0) << std::string("Coast") << int32_t(RGB(0, 255, 0));
        ar.Close();
    }
    COverlays s;
    // Both values are set away from the defaults to show that fields absent from an old record are
    // reset, not left as they were in the object.
    s.m_majorIncrement = 0.7;
    s.m_minorGrid = true;
    Load(s, stream.data());
    EXPECT_EQ(s.m_majorSpacing, 1.0);
    EXPECT_FALSE(s.m_majorGrid);
    EXPECT_EQ(s.m_overlayFolder, "old");
    EXPECT_DOUBLE_EQ(s.m_majorIncrement, 0.1);
    EXPECT_FALSE(s.m_minorGrid);
    EXPECT_EQ(s.m_minorSpacing, 2.5);
    ASSERT_EQ(s.GetOverlayCount(), 1u);
    EXPECT_FALSE(s.GetOverlayAt(0).m_enabled);
    EXPECT_EQ(s.GetOverlayAt(0).m_overlayName, "Coast");
    EXPECT_EQ(s.GetOverlayAt(0).m_style, kLineSolid);
    EXPECT_EQ(s.GetOverlayAt(0).m_width, kLineThin);

    // The archive keeps 0.05; out-of-range values are put back in range.
    COverlays t;
    t.m_majorIncrement = 0.05;
    t.m_minorIncrement = 2.0;
    t.m_minorSpacing = 0.1;
    COverlays u;
    Load(u, Store(t));
    EXPECT_DOUBLE_EQ(u.m_majorIncrement, 0.05);
    // An increment out of range falls back to 0.1, while a spacing below its limit is raised to
    // that limit, the same rules as for the registry.
    EXPECT_DOUBLE_EQ(u.m_minorIncrement, 0.1);
    EXPECT_EQ(u.m_minorSpacing, 0.25);

    // A cut record throws from the archive.
    auto cut = Store(t);
    // Three bytes fewer leave one byte of the final 4-byte field, so the data ends in the middle
    // of a value.
    cut.resize(cut.size() - 3);
    COverlays v;
    EXPECT_THROW(Load(v, cut), plat::ArchiveException);
}

TEST(Overlays, LoadDefaults)
{
    struct Expected {
        const char* name;
        COLORREF colour;
    };
    // The order matters, as the entries are compared with the list by index.
    const Expected expected[] = {
        {"GSHHG borders, L1 (national)", RGB(255, 0, 0)},
        {"GSHHG shorelines, L2 (lakes)", RGB(0, 0, 255)},
        {"GSHHG shorelines, L1 (coastlines)", RGB(0, 255, 0)},
        {"GSHHG shorelines, L3 (lake islands)", RGB(0, 255, 0)},
        {"GSHHG shorelines, L6 (Antarctic grounding line)", RGB(0, 255, 0)},
    };
    // Nothing in the registry yet: the factory overlays.
    COverlays s;
    // Turned off so that the check below proves LoadDefaults also resets the grid settings, not
    // just the overlays.
    s.m_majorGrid = false;
    EXPECT_TRUE(s.LoadDefaults(true));
    EXPECT_TRUE(s.m_majorGrid);
    ASSERT_EQ(s.GetOverlayCount(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        const auto& o = s.GetOverlayAt(i);
        EXPECT_EQ(o.m_overlayName, expected[i].name);
        EXPECT_EQ(o.m_colour, expected[i].colour);
        EXPECT_TRUE(o.m_enabled);
        EXPECT_EQ(o.m_style, kLineSolid);
        EXPECT_EQ(o.m_width, kLineThin);
    }
    // They are appended to what the list holds.
    s.LoadDefaults(false);
    EXPECT_EQ(s.GetOverlayCount(), 10u);

    // The user's default set, once stored, is read instead.
    COverlays user = CustomSet();
    // From here on the default key exists, so the factory overlays are no longer what LoadDefaults
    // gives. The checks above depend on running before this write.
    ASSERT_TRUE(user.WriteRegistry(plat::HKEY_CURRENT_USER, kDefaultOverlaysKey));
    COverlays t;
    EXPECT_TRUE(t.LoadDefaults(true));
    ExpectSame(user, t);
}

TEST(Overlays, ListOperationsAndDeepCopy)
{
    COverlays s = CustomSet();
    COverlays copy(s);
    // The steps on s turn (Küste, Rivers, empty) into (Küste, Changed, empty) and then, with index
    // 0 removed, into (Changed, empty).
    EXPECT_TRUE(s.SetOverlayAt(1, COverlay(true, "Changed", 1, 2, 1)));
    EXPECT_TRUE(s.RemoveOverlayAt(0));
    EXPECT_FALSE(s.RemoveOverlayAt(5));
    // Index 2 equals the count at this point, so it is refused: setting replaces an existing entry
    // and never appends.
    EXPECT_FALSE(s.SetOverlayAt(2, COverlay()));
    ASSERT_EQ(s.GetOverlayCount(), 2u);
    EXPECT_EQ(s.GetOverlayAt(0).m_overlayName, "Changed");
    // The copy was taken before the changes and must own its entries, so it still has Rivers at
    // index 1.
    EXPECT_EQ(copy.GetOverlayAt(1).m_overlayName, "Rivers");
    ExpectSame(copy, CustomSet());
    COverlays assigned;
    assigned = copy;
    ExpectSame(assigned, copy);
    // Adding returns the index of the new entry, here 2 after the two that remain.
    EXPECT_EQ(s.AddOverlay(COverlay()).value(), 2u);
    EXPECT_TRUE(s.RemoveAllOverlays());
    EXPECT_EQ(s.GetOverlayCount(), 0u);
}

// No settings class tells a difference by IsEqual: every one answers as the
// base does, whatever the two objects hold and whichever side asks.
TEST(Overlays, IsEqualAnswersAsTheBaseForEveryOverlayClass)
{
    COverlays changed = CustomSet();
    changed.RemoveOverlayAt(2);
    changed.m_majorSpacing = 20.0;
    const COverlay overlay(false, "rivers", RGB(0, 0, 254), kLineDash, kLineMedium);
    CFeaturePoint point;
    point.m_latitude = 12.5;
    point.m_title = "Mast";
    CRangeRing ring;
    ring.m_radius = 40.0;
    CFeatureOverlay feature;
    feature.m_points.push_back(point);
    feature.m_rangeRings.push_back(ring);
    const COverlays defaults;
    const COverlay defaultOverlay;
    const CFeaturePoint defaultPoint;
    const CRangeRing defaultRing;
    const CFeatureOverlay defaultFeature;
    // Base pointers make the calls go through the common interface. The last pair compares objects
    // of two different classes, which must also answer true.
    const std::pair<const CSettings*, const CSettings*> pairs[] = {
        {&changed, &defaults}, {&overlay, &defaultOverlay}, {&point, &defaultPoint},
        {&ring, &defaultRing}, {&feature, &defaultFeature}, {&overlay, &changed}};
    for (const auto& [a, b] : pairs) {
        EXPECT_TRUE(a->IsEqual(*b)) << typeid(*a).name();
        EXPECT_TRUE(b->IsEqual(*a)) << typeid(*a).name();
        // The operator has to agree with IsEqual, so it reports no difference here even though the
        // contents differ.
        EXPECT_FALSE(*a != *b) << typeid(*a).name();
    }
}
