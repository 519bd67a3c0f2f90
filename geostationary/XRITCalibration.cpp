/*
 * Turns what xRIT segments say about their pixel counts into tables that give a value for each
 * count. Two table builders read the text of the segment's own image data function, one spreading
 * listed values over the counts between them, the other repeating the last one. The Meteosat
 * calibration instead finds the image's prologue segment, reads two numbers from it and computes
 * temperatures. An image that cannot be calibrated is mostly no failure: the initialiser returns
 * true, leaves the table empty and keeps the cause in m_reason. Registration links each type
 * number to a maker and installs the SEVIRI prologue reader.
 */
#include "geostationary/XRITCalibration.h"

#include "calibration/GeostationaryCalibration.h"
#include "core/Registry.h"
#include "geostationary/MSGXRITFile.h"
#include "geostationary/SEVIRIPrologue.h"
#include "geostationary/XRITDataDefinition.h"
#include "geostationary/XRITMissionNavigation.h"
#include "platform/base/Archive.h"
#include "platform/base/File.h"
#include "platform/base/Format.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <new>
#include <optional>

namespace {

std::string Lower(std::string text)
{
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which a plain char above 127 can be.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

// Table calibrations ---------------------------------------------------------------

CXRITTableCalibration::CXRITTableCalibration(int typeId, const char* instrument, bool normaliseForSun,
                                             Rule rule)
    : CTabularCalibration(typeId), m_rule(rule)
{
    m_instrumentName = instrument;
    m_normaliseForSun = normaliseForSun;
}

// The reason is copied only from another table calibration; a source of a different type
// contributes just what the base class takes from it.
CSettings& CXRITTableCalibration::CopyFrom(const CSettings& other)
{
    CTabularCalibration::CopyFrom(other);
    if (auto* o = dynamic_cast<const CXRITTableCalibration*>(&other))
        m_reason = o->m_reason;
    return *this;
}

void CXRITTableCalibration::Serialize(plat::Archive& ar)
{
    CTabularCalibration::Serialize(ar);
    if (ar.IsStoring()) {
        ar << int32_t{1};
        return;
    }
    // The version is read although nothing depends on it yet, since skipping it would leave the
    // archive four bytes behind for whatever is read next.
    int32_t version = 0;
    ar >> version;
}

// Builds the table from the first half-tone sub-image and ignores later ones. False means that the
// base initialisation failed or memory ran out; a segment without a usable table gives true with
// m_reason set.
bool CXRITTableCalibration::InitialiseFromSource(CRawDataSource* source)
{
    // Cleared before the first exit, so that a failed initialisation does not leave the previous
    // segment's table behind.
    m_table.clear();
    m_reason.clear();
    if (!CCalibration::InitialiseFromSource(source))
        return false;
    // Tested before the segment is looked at, so with this rule an image data function is ignored
    // even where there is one.
    if (m_rule == ruleNone) {
        m_reason = "Electro-L segments carry no usable calibration table";
        return true;
    }
    auto* file = dynamic_cast<CXRITFile*>(source);
    if (!file || !file->GetImageDataFunction().IsPresent()) {
        m_reason = "The segment has no image data function";
        return true;
    }
    CXRITDataDefinitionBlock block;
    if (block.Parse(file->GetImageDataFunction().text) <= 0) {
        m_reason = "The image data function holds no sub-image";
        return true;
    }
    for (int i = 0; i < block.GetCount(); ++i) {
        const CXRITDataDefinitionSubImage& sub = block.GetSubImage(i);
        if (sub.GetKind() == CXRITDataDefinitionSubImage::kindHalftone) {
            try {
                // The result is not needed here: when BuildTable refuses the sub-image it has
                // already set m_reason, and the segment still counts as initialised.
                BuildTable(sub, m_rule == ruleStepped);
            } catch (const std::bad_alloc&) {
                m_table.clear();
                m_calibrated = false;
                m_reason = "Out of memory for the calibration table";
                return false;
            }
            return true;
        }
    }
    m_reason = "The image data function has no half-tone sub-image";
    return true;
}

bool CXRITTableCalibration::InitialiseFromFile(const CReceivedDataItem*, CRawDataSource* source,
                                               const std::string&)
{
    return InitialiseFromSource(source);
}

// Makes a table of 2 to the power of the bit number, one value per count. Listed values go in at
// their counts, gaps between them are filled on a straight line, and counts after the last listed
// one repeat its value.
bool CXRITTableCalibration::BuildTable(const CXRITDataDefinitionSubImage& sub, bool stepped)
{
    m_table.clear();
    m_calibrated = false;
    const int number = sub.GetNumber();
    // Has to come before the shift below: it keeps the shift within an int and limits the size of
    // the table.
    if (number < 1 || number > kMaxNumber) {
        m_reason = plat::Format("The sub-image's number of bits (%d) is outside 1 to %d", number, kMaxNumber);
        return false;
    }
    if (sub.GetValues().empty()) {
        m_reason = "The calibration table has no entries";
        return false;
    }
    const std::string unit = Lower(sub.GetUnit());
    const bool kelvin = unit.find("kelvin") != std::string::npos;
    const int size = 1 << number;
    int step = 1;
    double divisor = 1;
    if (stepped) {
        // Some tables list one entry per block of counts. Keys 0 to 127 for 1024 counts make
        // blocks of 8, and keys 0 to 7 for 256 counts make blocks of 32. Other combinations keep
        // one key per count.
        if (sub.GetHighestKey() == 127 && size == 1024)
            step = 8;
        else if (sub.GetHighestKey() == 7 && size == 256)
            step = 32;
        std::string top;
        // An albedo table whose highest entry is above 900 is scaled down by ten, so a top entry
        // of 1000 becomes 100, while one ending at 100 is left alone.
        if (unit.find("albedo") != std::string::npos && sub.LookUp(sub.GetHighestKey(), &top) &&
            std::atof(top.c_str()) > 900)
            divisor = 10;
    }
    std::vector<double> table(static_cast<size_t>(size), 0.0);
    // last is the latest count with a listed value, gap the number of counts passed since then,
    // and lastFoundKey the key already used, which stops a block from being listed twice.
    int last = -1, gap = 0, lastFoundKey = -1;
    double lastValue = 0, x = 0;
    for (int c = 0; c < size; ++c) {
        const int key = c / step;
        std::string text;
        bool listed = false;
        // In a stepped table only the first count of a block takes the listed value. With blocks
        // of 8, count 8 takes key 1, while counts 9 to 15 have the same key and are left as a gap
        // to interpolate.
        if (!(stepped && key == lastFoundKey) && sub.LookUp(key, &text)) {
            listed = true;
            lastFoundKey = key;
        }
        if (listed) {
            x = std::atof(text.c_str()) / divisor;
            // Text such as "nan" or "inf" parses to a value that would spread through the
            // interpolation into neighbouring counts, so it is replaced by 0 first.
            if (!std::isfinite(x))
                x = 0;
            if (kelvin)
                x -= 273.15;
            // Fills the gap backwards once its far end is known. With 10 at count 0 and 18 at
            // count 8 the gap is 7, and count 3 gets 3/8 * (18 - 10) + 10 = 13.
            for (int n = 1; n <= gap; ++n)
                table[size_t(last + n)] = double(n) / (gap + 1) * (x - lastValue) + lastValue;
            last = c;
            lastValue = x;
            gap = 0;
        } else {
            ++gap;
        }
        // For an unlisted count this repeats the latest value for now. The next listed count
        // overwrites it through the loop above; after the last listed count it stays, as for
        // counts 1017 to 1023 with blocks of 8.
        table[size_t(c)] = x;
    }
    SetTable(std::move(table));
    m_reason.clear();
    return true;
}

// GOES LRIT and HRIT -----------------------------------------------------------------

void CGOESLRITCalibration::Serialize(plat::Archive& ar)
{
    CTabularCalibration::Serialize(ar);
    if (ar.IsStoring()) {
        ar << int32_t{1};
        return;
    }
    int32_t version = 0;
    ar >> version;
}

// Compares in lower case and accepts the word anywhere in the name, so the spelling of capitals in
// the segment does not matter.
bool CGOESLRITCalibration::Chooses(const CXRITDataDefinitionSubImage& sub) const
{
    return Lower(sub.GetName()).find("calibrated") != std::string::npos;
}

bool CGOESLRITCalibration::InitialiseFromSource(CRawDataSource* source)
{
    m_table.clear();
    m_reason.clear();
    if (!CCalibration::InitialiseFromSource(source))
        return false;
    auto* file = dynamic_cast<CXRITFile*>(source);
    if (!file || !file->GetImageDataFunction().IsPresent()) {
        m_reason = "The segment has no image data function";
        return true;
    }
    CXRITDataDefinitionBlock block;
    // The result of Parse is not tested: with no sub-images the loop does not run and the reason
    // after it is set.
    block.Parse(file->GetImageDataFunction().text);
    for (int i = 0; i < block.GetCount(); ++i) {
        if (!Chooses(block.GetSubImage(i)))
            continue;
        try {
            BuildTable(block.GetSubImage(i));
        } catch (const std::bad_alloc&) {
            m_table.clear();
            m_calibrated = false;
            m_reason = "Out of memory for the calibration table";
            return false;
        }
        return true;
    }
    m_reason = "The image data function has no calibrated sub-image";
    return true;
}

bool CGOESLRITCalibration::InitialiseFromFile(const CReceivedDataItem*, CRawDataSource* source,
                                              const std::string&)
{
    return InitialiseFromSource(source);
}

// Unlike the table builder above, this one does not interpolate: a count without an entry repeats
// the value before it, and counts ahead of the first entry are 0.
bool CGOESLRITCalibration::BuildTable(const CXRITDataDefinitionSubImage& sub)
{
    m_table.clear();
    m_calibrated = false;
    const int number = sub.GetNumber();
    if (number < 1 || number > CXRITTableCalibration::kMaxNumber) {
        m_reason = plat::Format("The sub-image's number of bits (%d) is outside 1 to %d", number,
                                CXRITTableCalibration::kMaxNumber);
        return false;
    }
    if (sub.GetValues().empty()) {
        m_reason = "The calibration table has no entries";
        return false;
    }
    const std::string unit = Lower(sub.GetUnit());
    double shift = 0, factor = 1;
    // The HRIT type is recognised by its type number and has its own unit rules. A brightness
    // temperature in "k" becomes Celsius, a unit of "1" becomes percent, so 0.25 turns into 25,
    // and other quantities keep their values and pass on their unit text. The LRIT type only
    // converts kelvin.
    if (m_typeId == CGOESHRITCalibration::kTypeId) {
        if (Lower(sub.GetName()) == "toa_brightness_temperature") {
            if (unit == "k")
                shift = -273.15;
        } else if (unit == "1") {
            factor = 100;
        } else {
            m_unitsText = sub.GetUnit();
        }
    } else if (unit.find("kelvin") != std::string::npos) {
        shift = -273.15;
    }
    std::vector<double> table(size_t(1) << number, 0.0);
    double previous = 0;
    for (size_t j = 0; j < table.size(); ++j) {
        std::string text;
        if (sub.LookUp(int(j), &text)) {
            const double v = std::atof(text.c_str());
            // previous holds the converted value, so repeating it for an unlisted count does not
            // apply the shift or factor again. A value that is not finite becomes 0 without the
            // shift.
            previous = std::isfinite(v) ? v * factor + shift : 0;
        }
        table[j] = previous;
    }
    SetTable(std::move(table));
    m_reason.clear();
    return true;
}

// Meteosat ---------------------------------------------------------------------

namespace {

struct MeteosatCoefficients {
    int satellite, channel;
    double a, b;
};
// Each row gives satellite, channel, and the a and b of temperature = b / (ln(radiance) - a) in
// kelvin. Channel 0 has no row, since visible images are not calibrated.
const MeteosatCoefficients kMeteosat[] = {
    {5, 1, 6.7348, -1272.2}, {5, 2, 9.2361, -2266.7},    {6, 1, 6.7615, -1267.2},
    {6, 2, 9.1124, -2264.9}, {7, 1, 6.9618, -1255.5465}, {7, 2, 9.2477, -2233.4882},
};
const char* const kMeteosatValueNames[4] = {"Calibration coefficient", "Space count", "Temperature A",
                                            "Temperature B"};

} // namespace

CMSGXRITMeteosatCalibration::CMSGXRITMeteosatCalibration() : CTabularCalibration(kTypeId)
{
    m_instrumentName = "Imager";
}

// Zero for the satellite and -1 for the channel mean "not known"; the coefficient look-ups and the
// segment initialiser test for exactly these values.
void CMSGXRITMeteosatCalibration::ClearMembers()
{
    m_satellite = 0;
    m_channel = -1;
    m_coefficient = m_spaceCount = m_temperatureA = m_temperatureB = 0;
}

CSettings& CMSGXRITMeteosatCalibration::CopyFrom(const CSettings& other)
{
    CTabularCalibration::CopyFrom(other);
    if (auto* o = dynamic_cast<const CMSGXRITMeteosatCalibration*>(&other); o && o != this) {
        m_satellite = o->m_satellite;
        m_channel = o->m_channel;
        m_coefficient = o->m_coefficient;
        m_spaceCount = o->m_spaceCount;
        m_temperatureA = o->m_temperatureA;
        m_temperatureB = o->m_temperatureB;
        m_reason = o->m_reason;
    }
    return *this;
}

void CMSGXRITMeteosatCalibration::SetDefaults()
{
    CTabularCalibration::Reset(true);
    ClearMembers();
}

bool CMSGXRITMeteosatCalibration::ReadRegistry(HKEY root, const std::string& keyPath, bool reset,
                                               HKEY openKey)
{
    HKEY key = OpenKey(root, keyPath, openKey);
    if (!key)
        return false;
    // Must precede the reads below, because the members' current values are handed to them as
    // defaults: after a reset these are zeros, otherwise the values held so far.
    if (reset)
        ClearMembers();
    // The opened key is passed on, so that the base class reads its settings from the same key as
    // the four values below.
    const bool ok = CTabularCalibration::ReadRegistry(root, keyPath, reset, key);
    double* members[4] = {&m_coefficient, &m_spaceCount, &m_temperatureA, &m_temperatureB};
    for (int i = 0; i < 4; ++i) {
        std::string text;
        ReadRegistryString(&key, kMeteosatValueNames[i], &text, plat::Format("%.8f", *members[i]));
        *members[i] = std::atof(text.c_str());
    }
    CloseKey(key, openKey);
    return ok;
}

bool CMSGXRITMeteosatCalibration::WriteRegistry(HKEY root, const std::string& keyPath, HKEY openKey)
{
    HKEY key = OpenKey(root, keyPath, openKey);
    if (!key)
        return false;
    const bool ok = CTabularCalibration::WriteRegistry(root, keyPath, key);
    const double members[4] = {m_coefficient, m_spaceCount, m_temperatureA, m_temperatureB};
    for (int i = 0; i < 4; ++i) {
        // The numbers are stored as text with eight decimals, and ReadRegistry parses the same
        // form, so digits beyond the eighth do not survive a round trip.
        const std::string text = plat::Format("%.8f", members[i]);
        WriteRegistryString(&key, kMeteosatValueNames[i], &text);
    }
    CloseKey(key, openKey);
    return ok;
}

void CMSGXRITMeteosatCalibration::Serialize(plat::Archive& ar)
{
    CTabularCalibration::Serialize(ar);
    if (ar.IsStoring()) {
        // The order and the 32-bit widths have to match the reading branch below. A new field
        // needs a higher version number, and a test of it when reading, or older archives will be
        // misread.
        ar << int32_t{1} << int32_t(m_satellite) << int32_t(m_channel) << m_coefficient << m_spaceCount
           << m_temperatureA << m_temperatureB;
        return;
    }
    int32_t version = 0, satellite = 0, channel = -1;
    ar >> version >> satellite >> channel >> m_coefficient >> m_spaceCount >> m_temperatureA >>
        m_temperatureB;
    m_satellite = satellite;
    m_channel = channel;
}

// A satellite of 0 or a channel of -1 stands for the calibration's own. A pair without a row in
// the table gives 0.
double CMSGXRITMeteosatCalibration::GetTemperatureA(int satellite, int channel) const
{
    satellite = satellite == 0 ? m_satellite : satellite;
    channel = channel == -1 ? m_channel : channel;
    for (const MeteosatCoefficients& c : kMeteosat)
        if (c.satellite == satellite && c.channel == channel)
            return c.a;
    return 0;
}

double CMSGXRITMeteosatCalibration::GetTemperatureB(int satellite, int channel) const
{
    satellite = satellite == 0 ? m_satellite : satellite;
    channel = channel == -1 ? m_channel : channel;
    for (const MeteosatCoefficients& c : kMeteosat)
        if (c.satellite == satellite && c.channel == channel)
            return c.b;
    return 0;
}

// Inverts the radiance formula and converts kelvin to Celsius. For satellite 7, channel 1 and a
// radiance of 1 the logarithm is 0, so the result is -1255.5465 / -6.9618 - 273.15, about -92.8.
// The radiance has to be above zero, which CountToTemperature ensures.
double CMSGXRITMeteosatCalibration::RadianceToTemperature(double radiance) const
{
    return m_temperatureB / (std::log(radiance) - m_temperatureA) - 273.15;
}

double CMSGXRITMeteosatCalibration::CountToTemperature(int count) const
{
    // A count at or below the space count has no positive radiance and so no temperature of its
    // own; it gets the temperature of no radiance at all, the coldest the table can hold.
    const double radiance = (count - m_spaceCount) * m_coefficient;
    // Written as a negation so that a radiance that is not a number also takes this branch instead
    // of reaching the logarithm.
    if (!(radiance > 0))
        return -273.15;
    return RadianceToTemperature(radiance);
}

void CMSGXRITMeteosatCalibration::SetCoefficients(int satellite, int channel, double coefficient,
                                                  double spaceCount)
{
    // The satellite and channel are stored first, because the two look-ups below are called
    // without arguments and fall back on these members.
    m_satellite = satellite;
    m_channel = channel;
    m_coefficient = coefficient;
    m_spaceCount = spaceCount;
    m_temperatureA = GetTemperatureA();
    m_temperatureB = GetTemperatureB();
}

// Computes the 256 temperatures of an 8-bit image from the members, so SetCoefficients has to run
// first. Other channels than 1 and 2 are refused with a reason.
bool CMSGXRITMeteosatCalibration::BuildTable()
{
    if (m_channel != 1 && m_channel != 2) {
        m_reason = "Visible Meteosat images are not calibrated";
        return false;
    }
    std::vector<double> table(256);
    for (int i = 0; i < 256; ++i)
        table[size_t(i)] = CountToTemperature(i);
    SetTable(std::move(table));
    m_reason.clear();
    return true;
}

// A segment alone is not enough here: the numbers are in another segment, and this call brings no
// finder or folder to locate it. Use InitialiseFromFile.
bool CMSGXRITMeteosatCalibration::InitialiseFromSource(CRawDataSource*)
{
    return false;
}

bool CMSGXRITMeteosatCalibration::InitialiseFromFile(const CReceivedDataItem* item, CRawDataSource* source,
                                                     const std::string& folder)
{
    auto* file = dynamic_cast<CMSGXRITFile*>(source);
    if (!item || !file)
        return false;
    // A catalogue item that carries a finder is searched through it; otherwise the given folder is
    // searched. The folder finder is a local object, which is enough because it is used only
    // during the call.
    if (auto* catalogued = dynamic_cast<const CXRITCatalogueItem*>(item);
        catalogued && catalogued->GetFinder())
        return InitialiseFromSegment(*file, *catalogued->GetFinder());
    CXRITFolderSegmentFinder finder(folder);
    return InitialiseFromSegment(*file, finder);
}

// Identifies satellite and channel, finds and opens the prologue, reads its two text fields and
// builds the table. After the base initialisation each obstacle returns true with its cause added
// to m_reason.
bool CMSGXRITMeteosatCalibration::InitialiseFromSegment(CMSGXRITFile& file, CXRITSegmentFinder& finder)
{
    m_table.clear();
    if (!CCalibration::InitialiseFromSource(&file))
        return false;
    // Set up as a prefix to which each exit below appends its cause. A successful BuildTable
    // clears it again.
    m_reason = "uncalibrated: ";
    const std::string set = file.GetDataSetName(true);
    // The satellite number starts at the fourth character of the data set name, so a name
    // beginning "MET7" gives 7. A name of three characters or fewer gives 0 and is turned away
    // below.
    m_satellite = set.size() > 3 ? std::atoi(set.c_str() + 3) : 0;
    switch (file.GetBandKind("", true)) {
    case 0:
        m_channel = 0;
        break;
    case 1:
        m_channel = 1;
        break;
    case 3:
        m_channel = 2;
        break;
    default:
        break;
    }
    if (m_satellite <= 0 || m_channel == -1) {
        m_reason += "the data set names no Meteosat satellite or channel";
        return true;
    }
    const std::string service = file.GetFileTypeName(true);
    // The prologue has to belong to the same image, so the search repeats the segment's own
    // service, data set, time and product, changing only the file type code and the segment
    // number.
    const std::string path =
        finder.FindSegment(service, 128, set, file.GetImageTime(true), file.GetProductsDescription(true), 1);
    if (path.empty()) {
        m_reason += "no prologue segment of the image";
        return true;
    }
    CMSGXRITFile prologue;
    if (!prologue.Open(path, false)) {
        m_reason += "the prologue segment does not open: " + prologue.GetOpenError();
        return true;
    }
    // The prologue is opened as an xRIT file only to learn where its data starts; the fields are
    // then read as raw bytes, at a position that depends on the service.
    const int64_t start = prologue.GetDataOffset();
    const int64_t offset = xrit::StartsWithNoCase(service, "MSG") ? 1444 : 1389;
    char fields[8] = {};
    try {
        plat::File f;
        if (!f.Open(path, plat::File::modeRead | plat::File::shareDenyWrite)) {
            m_reason += "the prologue segment cannot be read";
            return true;
        }
        f.Seek(start + offset, plat::Stream::begin);
        const size_t got = f.Read(fields, 8);
        // A short read has to stop here, or the rest of the buffer would still hold zero bytes
        // instead of field text.
        if (got < 8) {
            m_reason += "the prologue segment is too short for the calibration fields";
            return true;
        }
    } catch (const std::exception& e) {
        m_reason += std::string("the prologue segment cannot be read: ") + e.what();
        return true;
    }
    // Each field is a decimal number in text, which may be padded with blanks and carry a sign.
    // Anything else (a prologue that holds binary zeros there, for one) gives no coefficient: a
    // value of 0 would make every count the temperature of no radiance.
    auto number = [](const char* text, size_t count) -> std::optional<double> {
        size_t i = 0;
        while (i < count && text[i] == ' ')
            ++i;
        const bool negative = i < count && text[i] == '-';
        if (i < count && (text[i] == '-' || text[i] == '+'))
            ++i;
        const size_t first = i;
        double value = 0;
        for (; i < count && std::isdigit(static_cast<unsigned char>(text[i])); ++i)
            value = value * 10 + (text[i] - '0');
        if (i == first)
            return std::nullopt;
        while (i < count && text[i] == ' ')
            ++i;
        if (i != count)
            return std::nullopt;
        return negative ? -value : value;
    };
    const std::optional<double> coefficient = number(fields, 5), spaceCount = number(fields + 5, 3);
    if (!coefficient || !spaceCount) {
        m_reason += "the prologue's calibration fields hold no numbers";
        return true;
    }
    // Radiance grows with the count: a coefficient of zero or below gives no
    // positive radiance, and every count would read as the coldest temperature.
    if (!(*coefficient > 0)) {
        m_reason += plat::Format("the prologue's calibration coefficient \"%.5s\" is not above zero", fields);
        return true;
    }
    // The fields hold scaled whole numbers: "00123" gives a coefficient of 0.00123 and "050" a
    // space count of 5.0.
    SetCoefficients(m_satellite, m_channel, *coefficient / 100000.0, *spaceCount / 10.0);
    if (!BuildTable())
        m_reason = "uncalibrated: " + m_reason;
    return true;
}

// The SEVIRI calibration's prologue ---------------------------------------------------

namespace {

// Returns false only for a source of another type or a missing output. A prologue that is not
// found or does not open still gives true, with channel, satellite and time filled in but
// prologueLoaded untouched, so callers have to test that flag before using slopes and offsets.
bool ReadSEVIRIPrologue(CRawDataSource* source, const CReceivedDataItem* item, const std::string& folder,
                        TSEVIRIPrologueCalibration* out)
{
    auto* file = dynamic_cast<CMSGXRITFile*>(source);
    if (!file || !out)
        return false;
    out->channel = file->GetProductsDescription(true);
    out->satellite = file->GetDataSetName(true);
    out->time = file->GetImageTime(true);
    // Created even when the item brings its own finder, because the reference below may bind to it
    // and it has to last until the search is done.
    CXRITFolderSegmentFinder inFolder(folder);
    auto* catalogued = dynamic_cast<const CXRITCatalogueItem*>(item);
    CXRITSegmentFinder& finder = catalogued && catalogued->GetFinder()
                                     ? *catalogued->GetFinder()
                                     : static_cast<CXRITSegmentFinder&>(inFolder);
    const std::string path =
        finder.FindSegment(file->GetFileTypeName(true), 128, out->satellite, out->time, "PRO", 1);
    CMSGXRITFile pro;
    CSEVIRIPrologue prologue;
    if (path.empty() || !pro.Open(path, false) || !prologue.OpenFrom(&pro))
        return true;
    for (int i = 0; i < 12; ++i) {
        out->slope[i] = prologue.GetCalibrationSlope(i);
        out->offset[i] = prologue.GetCalibrationOffset(i);
    }
    out->prologueLoaded = true;
    return true;
}

} // namespace

// May be called repeatedly and from several threads: call_once lets the registration run a single
// time. Each maker returns a new object that the caller owns. The type numbers select the maker,
// so changing one would break the link with anything that asks for the old number.
void RegisterXRITCalibrations()
{
    static std::once_flag once;
    std::call_once(once, [] {
        RegisterCalibrationMaker(13, [] { return std::unique_ptr<CCalibration>(new CJMAXRITCalibration); });
        RegisterCalibrationMaker(15,
                                 [] { return std::unique_ptr<CCalibration>(new CMSGXRITGOESCalibration); });
        RegisterCalibrationMaker(
            16, [] { return std::unique_ptr<CCalibration>(new CMSGXRITMeteosatCalibration); });
        RegisterCalibrationMaker(12, [] { return std::unique_ptr<CCalibration>(new CGOESLRITCalibration); });
        RegisterCalibrationMaker(26, [] { return std::unique_ptr<CCalibration>(new CGOESHRITCalibration); });
        RegisterCalibrationMaker(24, [] { return std::unique_ptr<CCalibration>(new CCOMSXRITCalibration); });
        RegisterCalibrationMaker(25,
                                 [] { return std::unique_ptr<CCalibration>(new CElectroXRITCalibration); });
        SetSEVIRIPrologueReader(ReadSEVIRIPrologue);
    });
}
