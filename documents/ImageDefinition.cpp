/*
 * Keeps the full description of one image document and moves it to and from a versioned binary
 * archive. ReadFromFile and WriteToFile both hand the archive to Serialize, which stores in the
 * current layout but loads older layouts too, reading each later field only if the file's version
 * has it. Loading therefore starts from Reset, whose defaults stand in for absent fields. Clear
 * releases the parts held as objects and is the first step of both Reset and assignment. The
 * remaining functions turn numeric codes for satellite, data format, image type and source kind
 * into display text or into each other.
 */
#include "documents/ImageDefinition.h"

#include "documents/ArchiveFile.h"
#include "documents/RecipeRecord.h"
#include "platform/base/FileReplacement.h"
#include "navigation/Navigation.h"
#include "platform/base/Archive.h"
#include "platform/base/Format.h"
#include "platform/base/Stream.h"

#include <array>
#include <cctype>
#include <cmath>
#include <limits>
#include <new>

namespace {

// Indexed by satellite code; an empty entry has no text.
// clang-format off
constexpr std::array<const char*, 74> kSatelliteNames = {
    "None", "METEOSAT", "GOES-E", "GOES-W", "GMS", "GOMS", "MDD", "NOAA", "METEOR", "OKEAN", "SeaStar",
    "NOAA", "Feng Yun 1C", "METEOSAT 8 (MSG-1)", "METEOSAT (MSG)", "", "METEOSAT 5", "METEOSAT 7", "GOES-9",
    "GOES-10", "GOES-12", "MTSAT-1R", "MTSAT-2", "GOES-11", "GOES-13", "METEOSAT 9 (MSG-2)",
    "METEOSAT 10 (MSG-3)", "METEOSAT 6", "Metop", "DMSP", "MTSAT", "NWS", "GOES-14", "GOES-15", "COMS-1",
    "CMDPS Analysis", "NWP Product", "GOCI Image", "Typhoon Track", "Electro-L1", "Electro-L2", "HimawariCast",
    "Himawari-6", "Himawari-7", "Himawari-8", "Himawari-9", "GOES-16", "GOES-17", "GOES-18", "GOES-19",
    "Himawari", "EMWIN", "METEOSAT 11 (MSG-4)", "Terra", "Aqua", "Suomi NPP", "JPSS-1 (NOAA-20)",
    "GEO-KOMPSAT-2A", "Feng Yun 3A", "Feng Yun 3B", "Feng Yun 3C", "Feng Yun 3D", "Feng Yun 3E", "Feng Yun 3F",
    "Feng Yun 3G", "Feng Yun 3H", "JPSS-2 (NOAA-21)", "RGB Product", "MTG-I1", "MTG-I2", "MTG-I3", "MTG-I4",
    "MTG-S1", "MTG-S2",
};

// Indexed by the DataFormat value that is stored in files, so the position of an entry is its
// meaning: add new names at the end and never reorder. GetDataFormatName replaces entry 5 itself,
// depending on the satellite.
constexpr std::array<const char*, 24> kDataFormatNames = {
    "None", "HRI-PDUS", "Fax", "WEFAX", "APT", "HRPT", "SeaWiFS", "GVAR", "LRIT", "HRIT", "AHRPT", "DMSP",
    "EUMETCast", "GOES ABI L1b", "MODIS", "VIIRS", "OMPS", "ATMS", "CrIS", "MERSI", "VIRR", "UHRIT", "Composite",
    "FCI",
};
// clang-format on

std::string LowerInitial(std::string text)
{
    // An empty string has no first character to change. The cast below matters because tolower is
    // undefined for negative char values.
    if (!text.empty())
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

// The 16-bit stored scroll position: out-of-range values are held at the ends.
int16_t ClampToInt16(int32_t v)
{
    // A position of 40000 becomes 32767, where plain narrowing would wrap it to -25536. A scroll
    // position beyond the range is therefore not restored exactly after saving and loading.
    return static_cast<int16_t>(std::clamp<int32_t>(v, std::numeric_limits<int16_t>::min(),
                                                    std::numeric_limits<int16_t>::max()));
}

// Turns a scroll position in image pixels into one at the given magnification, dropping the
// fraction toward zero: 101 at 2.5 gives 252.5 and so 252, and -101 at 0.5 gives -50.
int32_t ScaledScroll(int16_t stored, float magnification)
{
    const double v = std::trunc(double(stored) * double(magnification));
    // The magnification comes from the file and may be infinite or NaN. Clamping does not remove a
    // NaN, and converting one to an integer is undefined, so such a product becomes 0.
    if (!std::isfinite(v))
        return 0;
    return static_cast<int32_t>(std::clamp(v, double(std::numeric_limits<int32_t>::min()),
                                           double(std::numeric_limits<int32_t>::max())));
}

// Rescales the play range of files up to version 22 by a factor of 200, in place. For example
// first 400, last 1000 and current 600 become 2, 4 and 3.
void ConvertPlayRange(int32_t& first, int32_t& last, int32_t& current)
{
    const int32_t a = first / 200, b = last / 200;
    // Both ends falling on the same quotient leave no frame between them, which is stored as -1
    // and -1, the pair Reset uses. That default pair also survives conversion, since -1 / 200 is 0
    // for both ends.
    if (a == b) {
        first = last = -1;
    } else {
        first = a;
        // The old end lies one past the last frame after division, so one is taken off.
        last = b - 1;
    }
    current /= 200;
}

} // namespace

CImageDefinition::CImageDefinition()
{
    Reset();
}

// Delegates to assignment, so the rules for duplicating the owned navigation and recipe exist in
// one place.
CImageDefinition::CImageDefinition(const CImageDefinition& other)
{
    *this = other;
}

// Defined here, where the navigation and recipe headers are included, so that the owned objects
// are deleted with their types complete.
CImageDefinition::~CImageDefinition() = default;

// Copies field by field, so a new member must be added here as well as in Reset and Serialize, or
// copies will silently lack it. Navigation and RGBRecipe are duplicated instead of shared.
CImageDefinition& CImageDefinition::operator=(const CImageDefinition& other)
{
    // Without this test Clear would destroy the source's own navigation, calibrations and recipe
    // before they were copied.
    if (this == &other)
        return *this;
    // Needed because Navigation and RGBRecipe are only assigned below when the source has them;
    // otherwise this object would keep its old ones.
    Clear();
    Version = other.Version;
    Satellite = other.Satellite;
    DataFormat = other.DataFormat;
    ImageType = other.ImageType;
    ImageTime = other.ImageTime;
    LocalTimeOffset = other.LocalTimeOffset;
    DocumentFolder = other.DocumentFolder;
    ViewImageFile = other.ViewImageFile;
    DataImageFile = other.DataImageFile;
    AncillaryFile = other.AncillaryFile;
    NavigationFile = other.NavigationFile;
    OverlaysFile = other.OverlaysFile;
    PaletteFile = other.PaletteFile;
    FrameDataFile = other.FrameDataFile;
    ExtraSideFile2 = other.ExtraSideFile2;
    EnhancementFile = other.EnhancementFile;
    PlaneView = other.PlaneView;
    Magnification = other.Magnification;
    ScrollX = other.ScrollX;
    ScrollY = other.ScrollY;
    AnimationLoop = other.AnimationLoop;
    FirstPlayFrame = other.FirstPlayFrame;
    LastPlayFrame = other.LastPlayFrame;
    AnimationSpeed = other.AnimationSpeed;
    CurrentFrame = other.CurrentFrame;
    TemperatureOffset = other.TemperatureOffset;
    TemperatureOffsetUnit = other.TemperatureOffsetUnit;
    Characteristics = other.Characteristics;
    if (other.Navigation) {
        // The factory picks the concrete type from the source object and Assign then fills in the
        // values. If it returns null, the copy simply has no navigation.
        Navigation = CreateNavigationOfSameType(other.Navigation.get());
        if (Navigation)
            Navigation->Assign(*other.Navigation);
    }
    Calibrations = other.Calibrations;
    Overlays = other.Overlays;
    OwnOverlays = other.OwnOverlays;
    AcquisitionTime = other.AcquisitionTime;
    SatelliteName = other.SatelliteName;
    LoopPause = other.LoopPause;
    LegacyFrameFile = other.LegacyFrameFile;
    SeriesName = other.SeriesName;
    CursorX = other.CursorX;
    CursorY = other.CursorY;
    ProductName = other.ProductName;
    CentreOnStation = other.CentreOnStation;
    MapOptionName = other.MapOptionName;
    if (other.RGBRecipe) {
        // Running out of memory while cloning costs the copy its recipe but does not fail the
        // assignment. Other exceptions still reach the caller.
        try {
            RGBRecipe = other.RGBRecipe->Clone();
        } catch (const std::bad_alloc&) {
            RGBRecipe.reset();
        }
    }
    return *this;
}

// Leaves the plain fields, such as Satellite and the file names, as they are. On its own it gives
// a mixed state, so use Reset for a blank definition.
void CImageDefinition::Clear()
{
    Characteristics.Reset();
    Navigation.reset();
    Calibrations.RemoveAll();
    RGBRecipe.reset();
}

// These values are also what a loaded definition shows for fields its file version lacks, so
// changing a default changes how old files open.
void CImageDefinition::Reset()
{
    Clear();
    Version = kCurrentVersion;
    Satellite = DataFormat = ImageType = 0;
    ImageTime = LocalTimeOffset = 0;
    DocumentFolder.clear();
    ViewImageFile.clear();
    DataImageFile.clear();
    AncillaryFile.clear();
    NavigationFile.clear();
    OverlaysFile.clear();
    PaletteFile.clear();
    FrameDataFile.clear();
    ExtraSideFile2.clear();
    EnhancementFile.clear();
    PlaneView = 3;
    Magnification = 1.0f;
    ScrollX = ScrollY = 0;
    AnimationLoop = 1;
    // The pair -1, -1 is also what ConvertPlayRange produces for an empty range.
    FirstPlayFrame = LastPlayFrame = -1;
    AnimationSpeed = 1.0;
    CurrentFrame = 0;
    TemperatureOffset = 0.0;
    TemperatureOffsetUnit = 1;
    Calibrations.Reset(true);
    Overlays.SetDefaults();
    OwnOverlays = 0;
    AcquisitionTime = 0;
    SatelliteName.clear();
    LoopPause = 1000;
    LegacyFrameFile.clear();
    SeriesName.clear();
    CursorX = CursorY = -1;
    ProductName.clear();
    CentreOnStation = 0;
    MapOptionName.clear();
}

// Serves both directions. Fields carry no tags, so the order of writing must equal the order of
// reading for the current version. To add a field, write it at the end, raise kCurrentVersion and
// read it under a test for that version.
void CImageDefinition::Serialize(plat::Archive& ar)
{
    if (ar.IsStoring()) {
        // An object loaded from an older file is written in the current layout, so its version
        // number must follow.
        Version = kCurrentVersion;
        ar << Version << Satellite << DataFormat << ImageType;
        ar.WriteTime32(ImageTime);
        ar.WriteTime32(LocalTimeOffset);
        // The empty string fills the place of DocumentFolder, which loading reads and discards;
        // leaving it out would shift the fields after it.
        ar << std::string() << ViewImageFile << DataImageFile << AncillaryFile << NavigationFile << OverlaysFile
           << PaletteFile << FrameDataFile << ExtraSideFile2 << EnhancementFile << PlaneView << Magnification
           << ClampToInt16(ScrollX) << ClampToInt16(ScrollY) << AnimationLoop << FirstPlayFrame << LastPlayFrame
           << AnimationSpeed << CurrentFrame << TemperatureOffset << TemperatureOffsetUnit;
        Characteristics.Serialize(ar);
        // Writes a presence flag, 1 or 0, so that loading knows whether a navigation record
        // follows. The recipe further down uses the same scheme.
        ar << int32_t(Navigation ? 1 : 0);
        // The navigation's record starts with its type id, which loading
        // reads first to make the object.
        if (Navigation)
            Navigation->Serialize(ar);
        Calibrations.Serialize(ar);
        // Saving changes this object: the overlay folder is emptied in memory too, not just left
        // out of the file.
        Overlays.m_overlayFolder.clear();
        Overlays.Serialize(ar);
        ar << OwnOverlays;
        ar.WriteTime64(AcquisitionTime);
        ar << SatelliteName << LoopPause << LegacyFrameFile << SeriesName << CursorX << CursorY << ProductName
           << CentreOnStation << MapOptionName << int32_t(RGBRecipe ? 1 : 0);
        if (RGBRecipe)
            RGBRecipe->Serialize(ar);
        return;
    }

    // Rows a version lacks keep their defaults; the acquisition time alone
    // keeps what it held (it is derived below when that is zero).
    const int64_t acquisitionTime = AcquisitionTime;
    Reset();
    AcquisitionTime = acquisitionTime;
    ar >> Version;
    const int32_t v = Version;
    // Later versions are refused as well as invalid ones, because their layout is unknown. Version
    // already holds the rejected number when this throws; ReadFromFile resets the object
    // afterwards, but a direct caller of Serialize must do so itself.
    if (v < 1 || v > kCurrentVersion)
        throw plat::ArchiveException(plat::ArchiveException::badSchema,
                                     plat::Format("unknown image definition version %d", v));
    ar >> Satellite >> DataFormat >> ImageType;
    uint32_t imageTime = 0;
    ar >> imageTime; // unsigned: the 32-bit field then reaches 2106 instead of 2038
    ImageTime = imageTime;
    LocalTimeOffset = ar.ReadTime32();
    ar >> DocumentFolder >> ViewImageFile >> DataImageFile >> AncillaryFile >> NavigationFile >> OverlaysFile >>
        PaletteFile >> FrameDataFile;
    // The folder was read only to step over its place in the file; the stored value is not kept.
    DocumentFolder.clear();
    if (v >= 2)
        ar >> ExtraSideFile2;
    if (v >= 3)
        ar >> EnhancementFile;
    if (v >= 4)
        ar >> PlaneView;
    // Magnification must be read before the scroll values are converted, since versions 5 to 15
    // need it as their factor. From version 16 the stored numbers are used unchanged.
    if (v >= 5) {
        int16_t sx = 0, sy = 0;
        ar >> Magnification >> sx >> sy;
        // Older files kept the scroll position in image pixels.
        ScrollX = v < 16 ? ScaledScroll(sx, Magnification) : sx;
        ScrollY = v < 16 ? ScaledScroll(sy, Magnification) : sy;
    }
    // Versions 6 to 8 hold a counted list of integer pairs here that is no longer kept. It must
    // still be consumed so that the next field is read from the right place: a count of 3 skips
    // six integers.
    if (v >= 6 && v <= 8) {
        int32_t n = 0;
        ar >> n;
        for (int32_t i = 0; i < n; ++i) {
            int32_t a = 0, b = 0;
            ar >> a >> b;
        }
    }
    if (v >= 7) {
        ar >> AnimationLoop >> FirstPlayFrame >> LastPlayFrame >> AnimationSpeed >> CurrentFrame;
        // Converts only values that came from the file, hence inside this block; versions below 7
        // keep the defaults from Reset.
        if (v <= 22)
            ConvertPlayRange(FirstPlayFrame, LastPlayFrame, CurrentFrame);
    }
    if (v >= 8)
        ar >> TemperatureOffset >> TemperatureOffsetUnit;
    if (v >= 9)
        Characteristics.Serialize(ar);
    if (v >= 10) {
        int32_t hasNavigation = 0;
        ar >> hasNavigation;
        if (hasNavigation) {
            // The id is consumed here because the object does not exist until its type is known,
            // so the navigation's own loading continues after it.
            int32_t type = 0;
            ar >> type;
            Navigation = CreateNavigation(type);
            if (Navigation)
                Navigation->Serialize(ar);
        }
        Calibrations.Serialize(ar);
    }
    // Versions before 11 have no overlay record and take the defaults. Version 11 has the record
    // but no flag, so OwnOverlays is set to 1 for it; from version 12 the stored flag then
    // replaces that value.
    if (v < 11) {
        Overlays.LoadDefaults(false);
        OwnOverlays = 0;
    } else {
        Overlays.Serialize(ar);
        OwnOverlays = 1;
    }
    if (v >= 12)
        ar >> OwnOverlays;
    // Version 14 stored the time in 32 bits and later ones use 64, so the widths must not be mixed
    // up. Below 14 nothing is read.
    if (v == 14)
        AcquisitionTime = ar.ReadTime32();
    else if (v >= 15)
        AcquisitionTime = ar.ReadTime64();
    // Zero means not known, whether it was stored or never read. For formats 1, 2, 7, 8 and 9
    // (HRI-PDUS, Fax, GVAR, LRIT and HRIT in the table) the local offset is taken off: an image
    // time of 10000 with an offset of 3600 gives 6400. Other formats take the image time as it
    // stands.
    if (AcquisitionTime == 0) {
        const bool geostationary = DataFormat == 1 || DataFormat == 2 || DataFormat == 7 || DataFormat == 8 ||
                                   DataFormat == 9;
        AcquisitionTime = geostationary ? ImageTime - LocalTimeOffset : ImageTime;
    }
    if (v >= 17)
        ar >> SatelliteName;
    if (v >= 18)
        ar >> LoopPause;
    if (v >= 21)
        ar >> LegacyFrameFile;
    if (v >= 24)
        ar >> SeriesName >> CursorX >> CursorY;
    if (v >= 26)
        ar >> ProductName;
    if (v >= 27)
        ar >> CentreOnStation;
    if (v >= 28)
        ar >> MapOptionName;
    if (v >= 30) {
        int32_t hasRecipe = 0;
        ar >> hasRecipe;
        if (hasRecipe) {
            // The recipe is loaded into a local pointer and moved into the member only once
            // complete, so an exception on the way leaves RGBRecipe empty.
            std::unique_ptr<CRecipeRecord> recipe = MakeRecipeRecord();
            if (!recipe)
                throw plat::ArchiveException(plat::ArchiveException::badSchema,
                                             "The definition holds an RGB recipe, but no recipe reader is installed.");
            recipe->Serialize(ar);
            RGBRecipe = std::move(recipe);
        }
    }
}

// Returns false for both kinds of failure and fills error if given. When LoadArchiveFile returns
// false, the message says "Cannot open"; an exception during loading gives "Cannot read". Despite
// its name, openThrows raises nothing: it decides whether a failed open also resets the object, or
// leaves it to the caller as it is.
bool CImageDefinition::ReadFromFile(const std::string& path, bool openThrows, std::string* error)
{
    std::string reason;
    try {
        if (!LoadArchiveFile(path, [this](plat::Archive& ar) { Serialize(ar); }, &reason)) {
            if (openThrows)
                Reset();
            // The file's own message starts with its path: the path is named once.
            const std::string named = path + ": ";
            // With path "a.def", a reason of "a.def: access denied" shrinks to "access denied",
            // because the message built below already names the path.
            if (reason.compare(0, named.size(), named) == 0)
                reason.erase(0, named.size());
            if (error)
                *error = "Cannot open \"" + path + "\": " + reason;
            return false;
        }
        return true;
    } catch (const plat::ArchiveException& e) {
        reason = e.cause() == plat::ArchiveException::endOfFile ? std::string("the file ends too early") : e.what();
    } catch (const std::exception& e) {
        reason = e.what();
    }
    // An exception may come after some fields were loaded, so the whole object goes back to
    // defaults whatever openThrows says. This also clears the acquisition time that loading had
    // preserved.
    Reset();
    if (error)
        *error = "Cannot read \"" + path + "\": " + reason;
    return false;
}

// The unnamed flag is ignored. Since storing goes through Serialize, a save also updates Version
// and empties the overlay folder in this object, even if writing then fails partway.
bool CImageDefinition::WriteToFile(const std::string& path, bool, std::string* error)
{
    std::string reason;
    try {
        if (plat::SaveArchiveFile(path, [this](plat::Archive& ar) { Serialize(ar); }, &reason))
            return true;
    } catch (const std::exception& e) {
        reason = e.what();
    }
    if (error)
        *error = "Cannot write \"" + path + "\": " + reason;
    return false;
}

std::string CImageDefinition::GetSatelliteName() const
{
    return GetSatelliteNameText(Satellite, SatelliteName);
}

// The second flag matters only for codes outside the table, where it selects the bracketed text
// and overrides capitalise.
std::string CImageDefinition::GetDataFormatName(bool capitalise, bool unnamedAsType) const
{
    if (DataFormat < 0 || DataFormat >= static_cast<int>(kDataFormatNames.size())) {
        if (unnamedAsType)
            return "(unknown type)";
        return capitalise ? "Unknown format" : "unknown format";
    }
    // The same format code covers two names: satellite 12, Feng Yun 1C in the table, gives
    // "CHRPT", and others give "HRPT".
    if (DataFormat == 5)
        return Satellite == 12 ? "CHRPT" : "HRPT";
    const std::string text = kDataFormatNames[static_cast<size_t>(DataFormat)];
    // Only "None" and "Fax" are lowered, to "none" and "fax"; an acronym such as HRPT must keep
    // its first capital.
    if ((DataFormat == 0 || DataFormat == 2) && !capitalise)
        return LowerInitial(text);
    return text;
}

std::string CImageDefinition::GetImageTypeName(bool capitalise, bool unnamedInBrackets) const
{
    std::string text;
    // Marks text whose first letter must stay as written: without it "SST product" would turn into
    // "sST product", and a product's own name would be altered.
    bool fixed = false;
    switch (ImageType) {
    case 0: text = "None"; break;
    case 1: text = "Visible"; break;
    case 2: text = "Infra-red"; break;
    case 3: text = "Water vapour"; break;
    case 4: text = "Chart"; break;
    case 5: text = "Multi-plane"; break;
    case 6: text = "Near infra-red"; break;
    case 7: text = "Classification"; break;
    case 8:
        text = ProductName.empty() ? std::string("Product") : ProductName;
        fixed = !ProductName.empty();
        break;
    case 20: text = "SST product"; fixed = true; break;
    case 21: text = "NDVI product"; fixed = true; break;
    case 22: case 23: case 24: case 25: text = "Density-slice product"; break;
    default:
        text = unnamedInBrackets ? "(unknown type)" : "Unknown type";
        fixed = unnamedInBrackets;
        break;
    }
    if (!capitalise && !fixed)
        text = LowerInitial(text);
    // Added after the change of case, so the suffix reads the same either way, as in "infra-red,
    // with palette".
    if (Characteristics.HasFormulaPalette)
        text += ", with palette";
    return text;
}

// Describes planes 0 to 2 for a multi-plane image and plane 0 alone otherwise. A plane's own name
// wins; failing that, the text is built from channel, band type and wavelength, whichever are
// present.
std::string CImageDefinition::GetPlanesText() const
{
    const bool multi = ImageType == 5;
    std::string text;
    for (int k = 0; k < (multi ? 3 : 1); ++k) {
        const std::string label = multi ? CImageCharacteristics::GetColourPlaneName(k, true) : std::string();
        const std::string n = Characteristics.GetPlaneName(k);
        std::string c, b;
        if (n.empty()) {
            c = Characteristics.GetPlaneChannelName(k, false, true);
            // The band name gets a capital only when there is no channel name before it, since it
            // then begins the entry.
            if (Characteristics.GetPlaneBandType(k) != 0)
                b = Characteristics.GetPlaneBandTypeName(k, false, c.empty());
            const std::string w = Characteristics.GetPlaneWavelengthText(k);
            if (!w.empty())
                b = b.empty() ? w : b + ", " + w;
        }
        // Skipped before any separator or label is added, so an undescribed plane leaves no stray
        // comma or bare "label=".
        if (n.empty() && c.empty() && b.empty())
            continue;
        if (!text.empty())
            text += ", ";
        if (!label.empty())
            text += label + "=";
        // With channel text C, band B and wavelength W the entry is "C (B, W)"; without a channel
        // it is "B, W", and with a channel alone just "C".
        if (!n.empty())
            text += n;
        else if (c.empty())
            text += b;
        else if (!b.empty())
            text += c + " (" + b + ")";
        else
            text += c;
    }
    return text;
}

// A name given explicitly takes precedence over the code, even over a code that the table does not
// know.
std::string GetSatelliteNameText(int code, const std::string& name)
{
    if (!name.empty())
        return name;
    // The range test must come first, as it guards the table access. The last test catches entries
    // inside the table that have no text, such as code 15.
    if (code < 0 || code >= static_cast<int>(kSatelliteNames.size()) || !*kSatelliteNames[code])
        return "(unknown satellite)";
    return kSatelliteNames[code];
}

// The match is exact and the lowest code wins: "NOAA" gives 7, although entry 11 has the same
// text. The search starts at 1, so "None" gives -1. An empty name is kept out because it would
// match the blank entry 15.
int GetSatelliteCodeOfName(const std::string& name)
{
    for (size_t code = 1; code < kSatelliteNames.size() && !name.empty(); ++code)
        if (name == kSatelliteNames[code])
            return static_cast<int>(code);
    return -1;
}

// Pairs with SatelliteOfSourceKind, which accepts the same kinds, so extend both together. Kind 1,
// for example, gives format 5 here and satellite 12 there, which GetDataFormatName shows as
// "CHRPT". Kind 4 and other unlisted values give -1, which is not a valid table index.
int DataFormatOfSourceKind(int kind)
{
    switch (kind) {
    case 0: case 1: return 5;
    case 2: return 6;
    case 3: return 10;
    case 5: return 11;
    default: return -1;
    }
}

int SatelliteOfSourceKind(int kind)
{
    switch (kind) {
    case 0: return 11;
    case 1: return 12;
    case 2: return 10;
    case 3: return 28;
    case 5: return 29;
    default: return -1;
    }
}
