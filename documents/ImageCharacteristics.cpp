/*
 * Keeps a record for each plane of an image in m_planes, a map with integer keys, beside a few
 * flags for the image as a whole. The lookups by channel, name and wavelength go through the three
 * PlaneWith methods, which return the first matching record or null, and their callers turn null
 * into -1, 0 or false. CheckCompatibility compares the object with a required set and words the
 * outcome in CompatibilityText. Serialize carries the flags and records to and from an archive,
 * and the two file methods wrap it.
 */
#include "documents/ImageCharacteristics.h"

#include "documents/ArchiveFile.h"
#include "platform/base/FileReplacement.h"
#include "platform/base/Archive.h"
#include "platform/base/Format.h"

#include <cctype>
#include <cmath>
#include <strings.h>

namespace {

constexpr const char* kMicroMetreFormat = "%.2f\xC2\xB5m";

std::string LowerInitial(std::string text, bool capitalise)
{
    if (!capitalise && !text.empty())
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

// The lower bound is included and the upper one is not. An unset wavelength of 0 fails the test,
// so it yields no text and matches no plane.
bool IsWavelength(double w)
{
    return w >= 0.1 && w < 50.0;
}

// Codes without a case, such as 0 and 5, give "Unspecified type" in both forms. A missing plane is
// passed on as code 0 and so reads the same.
std::string BandTypeName(int code, bool shortForm, bool capitalise)
{
    const char* longText = "Unspecified type";
    const char* shortText = longText;
    switch (code) {
    case 1: longText = shortText = "Visible"; break;
    case 2: longText = "Infra-red"; shortText = "IR"; break;
    case 3: longText = "Water vapour"; shortText = "WV"; break;
    case 4: longText = "Near infra-red"; shortText = "NIR"; break;
    case 6: longText = shortText = "Red"; break;
    case 7: longText = shortText = "Green"; break;
    case 8: longText = shortText = "Blue"; break;
    case 9: longText = shortText = "Product"; break;
    default: break;
    }
    if (shortForm && (code == 2 || code == 3 || code == 4))
        return shortText; // abbreviations keep their capitals
    return LowerInitial(shortForm ? shortText : longText, capitalise);
}

// The result depends on found alone: a caller may pass a null out just to test for a match, and
// out stays untouched when there is none.
bool CopyOut(const TPlaneCharacteristics* found, TPlaneCharacteristics* out)
{
    if (found && out)
        *out = *found;
    return found != nullptr;
}

// Reads one field through a member pointer, or gives none when the lookup failed, so that the
// getters by channel, name and wavelength need no null test of their own.
template <typename T> T FieldOf(const TPlaneCharacteristics* p, T TPlaneCharacteristics::*field, T none)
{
    return p ? p->*field : none;
}

} // namespace

CImageCharacteristics::CImageCharacteristics(const CImageCharacteristics& other)
{
    *this = other;
}

// The copy constructor relies on this too, so a new field has to be added here, in Reset and in
// Serialize. CompatibilityText is not copied, as it tells of a check made on the other object.
CImageCharacteristics& CImageCharacteristics::operator=(const CImageCharacteristics& other)
{
    if (this == &other)
        return *this;
    BitsPerPixel = other.BitsPerPixel;
    Calibrated = other.Calibrated;
    Navigated = other.Navigated;
    Projected = other.Projected;
    HasFormulaPalette = other.HasFormulaPalette;
    HasColourTable = other.HasColourTable;
    ExtraFlag1 = other.ExtraFlag1;
    ExtraFlag2 = other.ExtraFlag2;
    m_planes = other.m_planes;
    return *this;
}

void CImageCharacteristics::Reset()
{
    m_planes.clear();
    BitsPerPixel = Calibrated = Navigated = Projected = HasFormulaPalette = HasColourTable = 0;
    ExtraFlag1 = ExtraFlag2 = 0;
}

bool CImageCharacteristics::ResetPlaneRecord(TPlaneCharacteristics* record)
{
    if (!record)
        return false;
    *record = TPlaneCharacteristics{};
    return true;
}

// Uses find, because operator[] would add an empty record for an unknown key. The pointer leads
// into the map and must not be used after that record is erased or the map is cleared.
const TPlaneCharacteristics* CImageCharacteristics::GetPlane(int key) const
{
    auto it = m_planes.find(key);
    return it == m_planes.end() ? nullptr : &it->second;
}

TPlaneCharacteristics* CImageCharacteristics::GetPlane(int key)
{
    auto it = m_planes.find(key);
    return it == m_planes.end() ? nullptr : &it->second;
}

// Replaces a record already stored under the key. The record's own Plane field is stored as given
// and is not set to the key.
bool CImageCharacteristics::SetPlane(int key, const TPlaneCharacteristics* record)
{
    if (!record)
        return false;
    m_planes[key] = *record;
    return true;
}

// Puts the record among keys 0 to n - 1, or at the end when it is not ordered or nothing sorts
// after it. A record with a channel is placed by channel and otherwise by wavelength, and planes
// lacking that value are passed over. With channels 1, 3 and 5, a new 4 gets key 2 and the 5 moves
// to key 3.
bool CImageCharacteristics::InsertPlane(const TPlaneCharacteristics* record, bool ordered)
{
    if (!record)
        return false;
    const int n = GetPlaneCount();
    int c = n;
    if (ordered && record->Channel >= 1) {
        for (int k = 0; k < n; ++k) {
            const auto* p = GetPlane(k);
            // The strict comparison puts a record after those with the same channel, so equal ones
            // keep the order in which they were added.
            if (p && p->Channel >= 1 && p->Channel > record->Channel) {
                c = k;
                break;
            }
        }
    } else if (ordered && record->Wavelength >= 0.1) {
        for (int k = 0; k < n; ++k) {
            const auto* p = GetPlane(k);
            if (p && p->Wavelength >= 0.1 && p->Wavelength > record->Wavelength) {
                c = k;
                break;
            }
        }
    }
    // Runs from the top down so that each record moves into a key already vacated; going upwards
    // would overwrite the next record before it was moved. Gaps in the keys are skipped.
    for (int k = n - 1; k >= c; --k) {
        auto it = m_planes.find(k);
        if (it == m_planes.end())
            continue;
        m_planes[k + 1] = it->second;
        m_planes.erase(k);
    }
    m_planes[c] = *record;
    return true;
}

// The 0 for a missing plane cannot be told from a stored 0; GetPlane tells the two apart.
int CImageCharacteristics::GetPlaneBandType(int key) const
{
    const auto* p = GetPlane(key);
    return p ? p->BandType : 0;
}

int CImageCharacteristics::GetPlaneCalibrationType(int key) const
{
    const auto* p = GetPlane(key);
    return p ? p->CalibrationType : 0;
}

int CImageCharacteristics::GetPlaneChannel(int key) const
{
    const auto* p = GetPlane(key);
    return p ? p->Channel : 0;
}

double CImageCharacteristics::GetPlaneWavelength(int key) const
{
    const auto* p = GetPlane(key);
    return p ? p->Wavelength : 0.0;
}

std::string CImageCharacteristics::GetPlaneName(int key) const
{
    const auto* p = GetPlane(key);
    return p ? p->Name : std::string();
}

std::string CImageCharacteristics::GetPlaneBandTypeName(int key, bool shortForm, bool capitalise) const
{
    return BandTypeName(GetPlaneBandType(key), shortForm, capitalise);
}

std::string CImageCharacteristics::GetPlaneCalibrationTypeName(int key, bool shortForm, bool capitalise) const
{
    return GetCalibrationTypeName(GetPlaneCalibrationType(key), shortForm, capitalise);
}

std::string CImageCharacteristics::GetPlaneUnitName(int key, bool shortForm, bool capitalise) const
{
    return GetCalibrationUnitName(GetPlaneCalibrationType(key), shortForm, capitalise);
}

// The record's name takes the place of the number when there is one. Channel 3 without a name
// gives "Channel 3", or "3" with noPrefix. Without the prefix, a false capitalise lowers the first
// letter of the name itself.
std::string CImageCharacteristics::GetChannelNameOfRecord(const TPlaneCharacteristics* record, bool noPrefix,
                                                          bool capitalise)
{
    if (!record || record->Channel < 1)
        return std::string();
    std::string text = noPrefix ? std::string() : std::string("Channel ");
    text += record->Name.empty() ? plat::Format("%d", record->Channel) : record->Name;
    return LowerInitial(text, capitalise);
}

std::string CImageCharacteristics::GetPlaneChannelName(int key, bool noPrefix, bool capitalise) const
{
    return GetChannelNameOfRecord(GetPlane(key), noPrefix, capitalise);
}

// A wavelength of 10.8 gives "10.80" and the unit; a null record or a value outside the range of
// IsWavelength gives empty text.
std::string CImageCharacteristics::GetWavelengthTextOfRecord(const TPlaneCharacteristics* record)
{
    if (!record || !IsWavelength(record->Wavelength))
        return std::string();
    return plat::Format(kMicroMetreFormat, record->Wavelength);
}

std::string CImageCharacteristics::GetPlaneWavelengthText(int key) const
{
    return GetWavelengthTextOfRecord(GetPlane(key));
}

// A stored description wins. Otherwise the text is built from what is known: channel and
// wavelength as in "Channel 4 (10.80µm)", then either one alone, then the name of the band type.
// Only a missing plane gives empty text.
std::string CImageCharacteristics::GetPlaneDescription(int key) const
{
    const auto* p = GetPlane(key);
    if (!p)
        return std::string();
    if (!p->Description.empty())
        return p->Description;
    const std::string c = GetPlaneChannelName(key, false, true);
    const std::string w = GetPlaneWavelengthText(key);
    std::string text;
    if (!c.empty() && !w.empty())
        text = plat::Format("%s (%s)", c.c_str(), w.c_str());
    else if (c.empty())
        text = w;
    else
        text = c;
    if (text.empty())
        text = BandTypeName(p->BandType, false, true);
    return text;
}

const TPlaneCharacteristics* CImageCharacteristics::PlaneWithChannel(int channel) const
{
    // Records without a channel hold a value below 1, so a search for 0 must fail here or it would
    // match the first of them.
    if (channel < 1)
        return nullptr;
    for (const auto& [key, p] : m_planes)
        if (p.Channel == channel)
            return &p;
    return nullptr;
}

const TPlaneCharacteristics* CImageCharacteristics::PlaneWithName(const std::string& name) const
{
    // An empty name would otherwise match the first record that has no name. The comparison below
    // ignores case.
    if (name.empty())
        return nullptr;
    for (const auto& [key, p] : m_planes)
        if (strcasecmp(p.Name.c_str(), name.c_str()) == 0)
            return &p;
    return nullptr;
}

// Matches within a tolerance and returns the first plane that fits, not the nearest one.
const TPlaneCharacteristics* CImageCharacteristics::PlaneWithWavelength(double w) const
{
    if (!IsWavelength(w))
        return nullptr;
    // The window is centred on the truncated value, not on w. For 0.645 a visible plane (band type
    // 1) is compared with 0.64 and may lie from 0.62 to 0.66; for 10.85 any other plane is
    // compared with 10.8 and may lie from 10.71 to 10.89.
    const double t = std::trunc(w * 100.0) / 100.0;
    const double u = std::trunc(w * 10.0) / 10.0;
    for (const auto& [key, p] : m_planes) {
        const double centre = p.BandType == 1 ? t : u;
        const double half = p.BandType == 1 ? 0.02 : 0.09;
        if (p.Wavelength >= centre - half && p.Wavelength <= centre + half)
            return &p;
    }
    return nullptr;
}

bool CImageCharacteristics::FindPlaneByChannel(int channel, TPlaneCharacteristics* out) const
{
    return CopyOut(PlaneWithChannel(channel), out);
}

bool CImageCharacteristics::FindPlaneByName(const std::string& name, TPlaneCharacteristics* out) const
{
    return CopyOut(PlaneWithName(name), out);
}

bool CImageCharacteristics::FindPlaneByWavelength(double w, TPlaneCharacteristics* out) const
{
    return CopyOut(PlaneWithWavelength(w), out);
}

// Returns the record's Plane field, not the key it is stored under; -1 means that no plane has the
// channel.
int CImageCharacteristics::GetPlaneIndexByChannel(int channel) const
{
    return FieldOf(PlaneWithChannel(channel), &TPlaneCharacteristics::Plane, -1);
}

int CImageCharacteristics::GetPlaneIndexByName(const std::string& name) const
{
    return FieldOf(PlaneWithName(name), &TPlaneCharacteristics::Plane, -1);
}

int CImageCharacteristics::GetPlaneIndexByWavelength(double wavelength) const
{
    return FieldOf(PlaneWithWavelength(wavelength), &TPlaneCharacteristics::Plane, -1);
}

int CImageCharacteristics::GetBandTypeByChannel(int channel) const
{
    return FieldOf(PlaneWithChannel(channel), &TPlaneCharacteristics::BandType, 0);
}

int CImageCharacteristics::GetCalibrationTypeByChannel(int channel) const
{
    return FieldOf(PlaneWithChannel(channel), &TPlaneCharacteristics::CalibrationType, 0);
}

double CImageCharacteristics::GetWavelengthByChannel(int channel) const
{
    return FieldOf(PlaneWithChannel(channel), &TPlaneCharacteristics::Wavelength, 0.0);
}

// Takes two steps: the channel gives a Plane value, which then serves as the key for GetPlane. The
// text therefore belongs to the found record only while its Plane field equals its key. An unknown
// channel passes -1 on, which ends in the text for code 0 if nothing is stored under that key.
std::string CImageCharacteristics::GetBandTypeNameByChannel(int channel, bool s, bool c) const
{
    return GetPlaneBandTypeName(GetPlaneIndexByChannel(channel), s, c);
}

std::string CImageCharacteristics::GetCalibrationTypeNameByChannel(int channel, bool s, bool c) const
{
    return GetPlaneCalibrationTypeName(GetPlaneIndexByChannel(channel), s, c);
}

std::string CImageCharacteristics::GetUnitNameByChannel(int channel, bool s, bool c) const
{
    return GetPlaneUnitName(GetPlaneIndexByChannel(channel), s, c);
}

std::string CImageCharacteristics::GetWavelengthTextByChannel(int channel) const
{
    return GetPlaneWavelengthText(GetPlaneIndexByChannel(channel));
}

// Reads the matched record directly, without going through its Plane field as the name methods
// below do.
int CImageCharacteristics::GetBandTypeByWavelength(double wavelength) const
{
    return FieldOf(PlaneWithWavelength(wavelength), &TPlaneCharacteristics::BandType, 0);
}

int CImageCharacteristics::GetCalibrationTypeByWavelength(double wavelength) const
{
    return FieldOf(PlaneWithWavelength(wavelength), &TPlaneCharacteristics::CalibrationType, 0);
}

int CImageCharacteristics::GetChannelByWavelength(double wavelength) const
{
    return FieldOf(PlaneWithWavelength(wavelength), &TPlaneCharacteristics::Channel, 0);
}

std::string CImageCharacteristics::GetBandTypeNameByWavelength(double wavelength, bool s, bool c) const
{
    return GetPlaneBandTypeName(GetPlaneIndexByWavelength(wavelength), s, c);
}

std::string CImageCharacteristics::GetCalibrationTypeNameByWavelength(double wavelength, bool s, bool c) const
{
    return GetPlaneCalibrationTypeName(GetPlaneIndexByWavelength(wavelength), s, c);
}

std::string CImageCharacteristics::GetUnitNameByWavelength(double wavelength, bool s, bool c) const
{
    return GetPlaneUnitName(GetPlaneIndexByWavelength(wavelength), s, c);
}

std::string CImageCharacteristics::GetCalibrationTypeName(int code, bool shortForm, bool capitalise)
{
    static const char* const kLong[] = {"Uncalibrated", "Albedo", "Temperature", "Classification",
                                        "Reflectance", "Product"};
    static const char* const kShort[] = {"Uncal", "Alb", "Temp", "Class", "Refl", "Product"};
    // Codes outside 1 to 5 fall back to entry 0, "Uncalibrated", which also keeps the index inside
    // both tables.
    const int i = code >= 1 && code <= 5 ? code : 0;
    return LowerInitial(shortForm ? kShort[i] : kLong[i], capitalise);
}

// Only codes 1 (albedo) and 2 (temperature) have a unit; the others give empty text, so a caller
// can append the result without a test.
std::string CImageCharacteristics::GetCalibrationUnitName(int code, bool shortForm, bool capitalise)
{
    if (code == 1)
        return LowerInitial(shortForm ? "%" : "Percent", capitalise);
    if (code == 2)
        return LowerInitial(shortForm ? "\xC2\xB0" : "Degrees", capitalise);
    return std::string();
}

std::string CImageCharacteristics::GetColourPlaneName(int index, bool capitalise)
{
    static const char* const kNames[] = {"Red", "Green", "Blue"};
    if (index < 0 || index > 2)
        return std::string();
    return LowerInitial(kNames[index], capitalise);
}

// Returns true when nothing required is lacking. Whatever this image has beyond the requirements
// is no obstacle. A null requirement gives false with an empty CompatibilityText.
bool CImageCharacteristics::CheckCompatibility(const CImageCharacteristics* required)
{
    CompatibilityText.clear();
    if (!required)
        return false;
    // Each phrase ends in a comma and a space; the joining further down depends on that.
    std::string phrases;
    if (BitsPerPixel < required->BitsPerPixel)
        phrases += "is not multi-plane, ";
    if (required->Calibrated && !Calibrated)
        phrases += "is not calibrated, ";
    if (required->Navigated && !Navigated)
        phrases += "is not navigated, ";
    if (required->Projected && !Projected)
        phrases += "is not projected, ";
    if ((required->HasFormulaPalette && !HasFormulaPalette) || (required->HasColourTable && !HasColourTable))
        phrases += "does not have a palette, ";
    bool bandsMissing = false;
    // The first band not found ends the loop, since the message lists the required planes as a
    // whole. A plane's wavelength is checked in preference to its channel, and a plane with
    // neither asks for nothing.
    for (int k = 0; k < required->GetPlaneCount() && !bandsMissing; ++k) {
        const auto* p = required->GetPlane(k);
        if (!p)
            continue;
        if (p->Wavelength >= 0.1)
            bandsMissing = !HasWavelength(p->Wavelength);
        else if (p->Channel >= 1)
            bandsMissing = !HasChannel(p->Channel);
    }
    if (bandsMissing)
        phrases += "does not contain the required bands, ";
    if (phrases.empty()) {
        CompatibilityText = "The characteristics of the image are compatible with those required.";
        return true;
    }
    std::string text = "The image " + phrases;
    // Drops the comma after the last phrase, then turns the one before it into "and": "is not
    // calibrated, is not navigated, " becomes "is not calibrated and is not navigated". With a
    // single phrase no comma is left and the text stays as it is.
    text.erase(text.rfind(','));
    const size_t comma = text.rfind(',');
    if (comma != std::string::npos)
        text = text.substr(0, comma) + " and" + text.substr(comma + 1);
    // The list of planes is added after the joining, because its own commas would otherwise be
    // taken for those between the phrases.
    if (bandsMissing) {
        const std::string planes = required->DescribePlanes(false);
        if (!planes.empty())
            text += " (" + planes + ")";
    }
    CompatibilityText = text + ".";
    return false;
}

std::string CImageCharacteristics::DescribePlanes(bool capitalise) const
{
    std::string text;
    for (int k = 0; k < GetPlaneCount(); ++k) {
        const auto* p = GetPlane(k);
        if (!p)
            continue;
        std::string item;
        // The format starts with %c, which takes the chosen letter, followed by the literal
        // "hannel": channel 4 gives "Channel 4" or "channel 4". Only the first item of the list
        // can get the capital.
        if (p->Channel >= 1)
            item = plat::Format("%channel %d", (text.empty() && capitalise) ? 'C' : 'c', p->Channel);
        // A wavelength replaces the channel text, so a plane with both is listed by wavelength
        // alone.
        if (p->Wavelength > 0)
            item = plat::Format(kMicroMetreFormat, p->Wavelength);
        if (item.empty())
            continue;
        if (!text.empty())
            text += ", ";
        text += item;
    }
    return text;
}

// Reading and writing must keep the same order of fields. The archive version, written as 5, and
// the version of the plane list, written as 7, tell the reader which fields are there, so a new
// field needs a higher version and a test for it on reading.
void CImageCharacteristics::Serialize(plat::Archive& ar)
{
    if (ar.IsStoring()) {
        // The 0 after the flags stands where an older layout announced its plane list; the reader
        // then skips that branch and takes the planes from the newer list.
        ar << int32_t(5) << BitsPerPixel << Calibrated << Navigated << Projected << HasFormulaPalette
           << HasColourTable << int32_t(0) << ExtraFlag1 << int32_t(7) << int32_t(m_planes.size());
        for (const auto& [key, p] : m_planes) {
            ar << int32_t(key) << p.Plane << p.BandType << p.CalibrationType << p.Channel << p.Wavelength << p.Name
               << p.Description;
        }
        ar << ExtraFlag2;
        return;
    }
    m_planes.clear();
    int32_t version = 0, oldList = 0;
    ar >> version >> BitsPerPixel >> Calibrated >> Navigated >> Projected >> HasFormulaPalette >> HasColourTable >>
        oldList;
    // The older list has no keys, wavelengths or names: records are numbered by position and the
    // other fields keep their defaults. A count above 32767 turns negative in the cast below and
    // reads no records.
    if (oldList > 0) {
        uint16_t count = 0;
        ar >> count;
        // Records are read one by one, so a damaged count runs into the end of the data, not into memory.
        for (int i = 0; i < static_cast<int16_t>(count); ++i) {
            TPlaneCharacteristics p;
            ar >> p.Plane >> p.BandType >> p.CalibrationType >> p.Channel;
            m_planes[i] = p;
        }
    }
    // Set before the version test so that an older archive gives 0 and not the value this object
    // held before; ExtraFlag2 is treated the same way.
    ExtraFlag1 = 0;
    if (version >= 2)
        ar >> ExtraFlag1;
    if (version >= 3) {
        int32_t planeVersion = 0, count = 0;
        ar >> planeVersion >> count;
        // A negative count reads nothing, and of two records with the same key the later one
        // stays.
        for (int32_t i = 0; i < count; ++i) {
            int32_t key = 0;
            TPlaneCharacteristics p;
            ar >> key >> p.Plane >> p.BandType >> p.CalibrationType >> p.Channel >> p.Wavelength;
            // Names came with plane version 6 and descriptions with 7. Reading either from an
            // older list would take the bytes of the next record.
            if (planeVersion >= 6)
                ar >> p.Name;
            if (planeVersion >= 7)
                ar >> p.Description;
            m_planes[key] = p;
        }
    }
    ExtraFlag2 = 0;
    if (version >= 4)
        ar >> ExtraFlag2;
}

// Turns standard exceptions into false. Serialize fills this object directly, so when it throws
// part way, the fields read up to then keep their new values.
bool CImageCharacteristics::LoadFromFile(const std::string& path)
{
    try {
        return LoadArchiveFile(path, [this](plat::Archive& ar) { Serialize(ar); });
    } catch (const std::exception&) {
        return false;
    }
}

bool CImageCharacteristics::SaveToFile(const std::string& path)
{
    try {
        return plat::SaveArchiveFile(path, [this](plat::Archive& ar) { Serialize(ar); });
    } catch (const std::exception&) {
        return false;
    }
}
