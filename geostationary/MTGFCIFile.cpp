/*
 * Derives what it reports from the file name: SetName or Open supplies the name, Descriptor cuts
 * the descriptor out of it, and most answers come from the descriptor's "-" parts. The coverage
 * part gives the service, which in turn decides line counts, chunk counts and the rounding of the
 * image time. The file type comes from the format and chunk parts and gates the channel queries,
 * which give a neutral value for anything but image data. Several answers are kept in inherited
 * members and served again under useCache, so SetName calls ResetInfo before it takes a new name.
 */
#include "geostationary/MTGFCIFile.h"

#include "calibration/Calibration.h"
#include "geostationary/ProductNameFields.h"

#include <new>

using namespace namefields;

namespace {

// One row per channel. The kind follows the name's prefix: 0 for VIS, 1 for IR, 2 for NIR, 3 for
// WV; IsInverted depends on these codes. Wavelengths are in micrometres.
struct Channel {
    const char* name;
    int kind;
    double wavelength;
    int columns; // full disc
    int q4Size;  // lines of the "Q4" coverage
};

// The 16 channels of the normal group, then the 4 of the high-resolution group.
constexpr Channel kChannels[] = {
    {"VIS_04", 0, 0.44, 11136, 3280},    {"VIS_05", 0, 0.51, 11136, 3280},
    {"VIS_06", 0, 0.64, 11136, 3280},    {"VIS_08", 0, 0.87, 11136, 3280},
    {"VIS_09", 0, 0.91, 11136, 3280},    {"NIR_13", 2, 1.38, 11136, 3280},
    {"NIR_16", 2, 1.61, 11136, 3280},    {"NIR_22", 2, 2.25, 11136, 3280},
    {"IR_38", 1, 3.8, 5568, 1640},       {"WV_63", 3, 6.3, 5568, 1640},
    {"WV_73", 3, 7.3, 5568, 1640},       {"IR_87", 1, 8.7, 5568, 1640},
    {"IR_97", 1, 9.7, 5568, 1640},       {"IR_105", 1, 10.5, 5568, 1640},
    {"IR_123", 1, 12.3, 5568, 1640},     {"IR_133", 1, 13.3, 5568, 1640},
    {"VIS_06_HR", 0, 0.64, 22272, 6558}, {"NIR_22_HR", 2, 2.25, 22272, 6558},
    {"IR_38_HR", 1, 3.8, 11136, 3280},   {"IR_105_HR", 1, 10.5, 11136, 3280},
};
// Rows 0 to 15 are the normal group and rows 16 to 19 the high-resolution one. GetNextProduct
// picks a group by these bounds alone, so a channel added to the table must go into its group's
// run and move both constants.
constexpr int kNormalChannels = 16;
constexpr int kAllChannels = 20;

} // namespace

CMTGFCIFile::CMTGFCIFile()
{
    m_typeCode = kTypeCode;
}

CMTGFCIFile::CMTGFCIFile(const CMTGFCIFile& other) : CAcquiredFile()
{
    m_typeCode = kTypeCode;
    Copy(other);
}

CMTGFCIFile& CMTGFCIFile::operator=(const CMTGFCIFile& other)
{
    if (this != &other)
        Copy(other);
    return *this;
}

CMTGFCIFile::~CMTGFCIFile() = default;

void CMTGFCIFile::SetName(const std::string& name)
{
    // The reset comes before the new name is stored, so that answers kept for the old name are not
    // given for the new one. Path and name receive the same text; a folder in it that contains "_"
    // would shift the fields counted from the front.
    ResetInfo(false);
    m_path = m_name = name;
}

bool CMTGFCIFile::Open(const std::string& path, bool temporary)
{
    if (!CAcquiredFile::Open(path, temporary))
        return false;
    // The answers come from the name, so the file need not stay open once the base class has
    // accepted it.
    CloseFile();
    return true;
}

// In "W_XX-A-B,IMG+SAT,MTI1+FCI-1C-RRAD-FDHSI-FD--CHK-BODY--DIS-NC4E_C_..." field 1 by "_" starts
// at "XX", and its piece 2 by "," is "MTI1+FCI-1C-...-NC4E". By "-" that has "1C" as part 1,
// "FDHSI" as part 3, "FD" as part 4, "CHK" as part 6, "BODY" as part 7 and "NC4E" as part 10.
// Empty parts count too.
bool CMTGFCIFile::Descriptor(std::string* d) const
{
    std::string f1;
    return Field(m_name, 1, '_', &f1) && Field(f1, 2, ',', d);
}

// A missing descriptor, a missing part and an empty part all give an empty text, which matches
// none of the keywords the callers test.
std::string CMTGFCIFile::DescriptorPart(int k, char delimiter) const
{
    std::string d;
    if (!Descriptor(&d))
        return {};
    return F(d, k, delimiter);
}

// Worked out anew on each call: 0 for the full disc, 1 for the "Q4" coverage, -1 for anything else
// or a name without descriptor.
int CMTGFCIFile::GetService(bool)
{
    const std::string coverage = DescriptorPart(4, '-');
    return Eq(coverage, "FD") ? 0 : (Eq(coverage, "Q4") ? 1 : -1);
}

std::string CMTGFCIFile::GetServiceName(bool useCache)
{
    const int service = GetService(useCache);
    return service == 0 ? "FDSS" : (service == 1 ? "RSS" : "Unknown");
}

int CMTGFCIFile::GetDataFormat(bool useCache)
{
    const int service = GetService(useCache);
    return service == 0 || service == 1 ? 23 : -1;
}

std::string CMTGFCIFile::GetFileTypeName(bool useCache)
{
    if (useCache && !m_sourceName.empty())
        return m_sourceName;
    std::string source = "Unknown";
    // Splitting "MTI1+FCI-1C-..." at "+" leaves "FCI-1C-...", whose first "-" part is the
    // instrument. The level is part 1 of the whole descriptor. "Unknown" is kept like any other
    // result, so it is not worked out again under useCache.
    if (Eq(F(DescriptorPart(1, '+'), 0, '-'), "FCI")) {
        const std::string level = DescriptorPart(1, '-');
        if (Eq(level, "1C"))
            source = "FCI L1c";
        else if (Eq(level, "2"))
            source = "FCI L2";
    }
    m_sourceName = source;
    return source;
}

int CMTGFCIFile::GetFileType(bool useCache)
{
    if (useCache && m_fileType.known)
        return m_fileType.value;
    int type = -1;
    std::string d;
    if (Descriptor(&d)) {
        const std::string format = F(d, 10, '-');
        if (Eq(format, "NC4E")) {
            const bool chunk = Eq(F(d, 6, '-'), "CHK");
            const std::string kind = F(d, 7, '-');
            // Type 0 is a body chunk and 1 a trailer chunk; any other NetCDF file is 2, including
            // a chunk of another kind.
            type = chunk && Eq(kind, "BODY") ? 0 : (chunk && Eq(kind, "TRAIL") ? 1 : 2);
        } else if (Eq(format, "BUFR")) {
            type = 3;
        } else if (Eq(format, "GRIB")) {
            type = 4;
        } else if (Eq(format, "CAP")) {
            type = 5;
        }
    }
    // The known flag lets -1 be kept as well, so an unrecognised name is parsed only once under
    // useCache.
    m_fileType = CachedInt{type, true};
    return type;
}

std::string CMTGFCIFile::GetFileTypeText(bool showCode, bool hideKnownCode, bool useCache)
{
    // Indexed by the codes GetFileType returns; a new type needs a text here and a higher bound in
    // the test below.
    static const char* const kTexts[] = {
        "Image data", "Repeat cycle trailer", "NetCDF data", "BUFR data", "GRIB data", "CAP data"};
    const int type = GetFileType(useCache);
    if (type < 0 || type > 5)
        return FormatUnknownId(type, showCode);
    std::string text = kTexts[type];
    if (showCode && !hideKnownCode)
        text += FormatCodeSuffix(type);
    return text;
}

bool CMTGFCIFile::IsImageFile(bool useCache)
{
    return GetFileType(useCache) == 0;
}

std::string CMTGFCIFile::GetDataSetName(bool useCache)
{
    if (useCache && !m_dataSetName.empty())
        return m_dataSetName;
    const std::string coverage = DescriptorPart(4, '-');
    // A coverage other than these two is passed on as the name spells it.
    m_dataSetName = Eq(coverage, "FD") ? "Full disc" : (Eq(coverage, "Q4") ? "Europe" : coverage);
    if (m_dataSetName.empty())
        m_dataSetName = "Unknown";
    return m_dataSetName;
}

bool CMTGFCIFile::GetNextProduct(std::string& text, bool useCache)
{
    // The list is built on the first call that finds it empty; the base class then hands out the
    // entries. Image and trailer files list their group's channels, other known types the
    // descriptor's part 2, such as "RRAD".
    if (m_products.empty()) {
        const int type = GetFileType(useCache);
        try {
            if (type == 0 || type == 1) {
                const std::string group = DescriptorPart(3, '-');
                if (Eq(group, "FDHSI"))
                    for (int i = 0; i < kNormalChannels; ++i)
                        m_products.push_back(kChannels[i].name);
                else if (Eq(group, "HRFI"))
                    for (int i = kNormalChannels; i < kAllChannels; ++i)
                        m_products.push_back(kChannels[i].name);
            } else if (type >= 2 && type <= 5) {
                m_products.push_back(DescriptorPart(2, '-'));
            }
        } catch (const std::bad_alloc&) {
            // A half-built list would pass for a complete one on the next call, so it is emptied
            // and can be built again.
            m_products.clear();
            return false;
        }
        if (!m_products.empty())
            m_productCursor = 0;
    }
    return CAcquiredFile::GetNextProduct(text, useCache);
}

int CMTGFCIFile::GetSatelliteCode(bool useCache)
{
    // A fixed satellite code wins even when useCache is false; the name is then not consulted.
    if ((useCache && m_satelliteKnown) || m_satelliteFixed)
        return m_satelliteCode;
    const std::string satellite = DescriptorPart(0, '+');
    int code = -1;
    for (int i = 0; i < 4; ++i)
        if (Eq(satellite, "MTI" + std::to_string(i + 1)))
            code = 68 + i;
    m_satelliteCode = code;
    m_satelliteKnown = true;
    return code;
}

// Eq compares whole names without regard to case, so "vis_06" finds row 2 and is not mistaken for
// "VIS_06_HR" in row 16.
int CMTGFCIFile::ChannelRow(const std::string& channel) const
{
    for (int i = 0; i < kAllChannels; ++i)
        if (Eq(channel, kChannels[i].name))
            return i;
    return -1;
}

int CMTGFCIFile::GetBandKind(const std::string& channel, bool useCache)
{
    if (channel.empty() || GetFileType(useCache) != 0)
        return -1;
    auto& map = m_channelMaps[mapBandKind];
    if (useCache)
        if (auto it = map.find(channel); it != map.end())
            return it->second;
    const int row = ChannelRow(channel);
    const int kind = row < 0 ? -1 : kChannels[row].kind;
    // Kept under the caller's spelling, and for unknown channels too, as -1.
    map[channel] = kind;
    return kind;
}

double CMTGFCIFile::GetWavelength(const std::string& channel, bool useCache)
{
    if (channel.empty() || GetFileType(useCache) != 0)
        return 0.0;
    if (useCache)
        if (auto it = m_wavelengthMap.find(channel); it != m_wavelengthMap.end())
            return it->second;
    const int row = ChannelRow(channel);
    const double w = row < 0 ? 0.0 : kChannels[row].wavelength;
    m_wavelengthMap[channel] = w;
    return w;
}

int CMTGFCIFile::GetColumns(const std::string& channel, bool useCache)
{
    if (channel.empty() || GetFileType(useCache) != 0)
        return 0;
    auto& map = m_channelMaps[mapColumns];
    if (useCache)
        if (auto it = map.find(channel); it != map.end())
            return it->second;
    const int row = ChannelRow(channel);
    const int columns = row < 0 ? 0 : kChannels[row].columns;
    map[channel] = columns;
    return columns;
}

int CMTGFCIFile::GetChannelSize(const std::string& channel, bool useCache)
{
    if (channel.empty() || GetFileType(useCache) != 0)
        return 0;
    // The channel's lines depend on the coverage too, so they are not kept per channel.
    const int row = ChannelRow(channel);
    if (row < 0)
        return 0;
    const int service = GetService(useCache);
    // The full disc is square, so its columns serve as its lines: VIS_06_HR has 22272 there and
    // 6558 in "Q4".
    return service == 0 ? kChannels[row].columns : (service == 1 ? kChannels[row].q4Size : 0);
}

bool CMTGFCIFile::IsInverted(const std::string& channel, bool useCache)
{
    if (channel.empty() || GetFileType(useCache) != 0)
        return false;
    const int kind = GetBandKind(channel, useCache);
    // The thermal and water vapour kinds are inverted: IR_105 and WV_63 are, NIR_16 is not, nor is
    // an unknown channel with kind -1.
    const bool inverted = kind == 1 || kind == 3;
    m_channelMaps[mapInverted][channel] = inverted ? 1 : 0;
    return inverted;
}

int CMTGFCIFile::GetSegmentNumber(bool useCache)
{
    if (GetFileType(useCache) != 0)
        return 1;
    std::string last;
    // Field -1 exists in any text, so the result needs no test. A name ending in "_0070_0001.nc"
    // gives "0001.nc", then "0001", then 1.
    Field(m_name, -1, '_', &last);
    return Number(F(last, 0, '.'));
}

int CMTGFCIFile::GetSegmentCount(bool useCache)
{
    if (GetFileType(useCache) != 0)
        return 1;
    const int service = GetService(useCache);
    // A full disc comes in 40 chunks and a "Q4" coverage in 10; an unknown coverage counts as a
    // single file.
    return service == 0 ? 40 : (service == 1 ? 10 : 1);
}

int CMTGFCIFile::GetLastSegmentNumber(bool useCache)
{
    return GetSegmentCount(useCache);
}

bool CMTGFCIFile::IsLineOrderReversed(bool)
{
    return true;
}

int64_t CMTGFCIFile::GetImageTime(bool useCache)
{
    if (useCache && m_timeKnown)
        return m_acquisitionTime;
    const std::string x = F(m_name, 7, '_');
    auto digits = [&](size_t from, size_t count) { return Number(Sub(x, from, count)); };
    // Only a full run of 14 digits is a sensing time; anything shorter would read as a wrong one.
    bool allDigits = x.size() >= 14;
    for (size_t i = 0; allDigits && i < 14; ++i)
        allDigits = x[i] >= '0' && x[i] <= '9';
    int year = digits(0, 4), month = digits(4, 2), day = digits(6, 2), hour = digits(8, 2);
    int minute = digits(10, 2), second = digits(12, 2);
    const int service = GetService(useCache);
    // Without the bound on the seconds, 12 min 75 s would be rounded to 10 min 0 s and pass as a
    // real time.
    if (allDigits && minute <= 59 && second <= 59 && (service == 0 || service == 1)) {
        const int cycle = service == 0 ? 600 : 150;
        // Rounds down to the start of the repeat cycle, 600 s or 150 s. For 12 min 34 s, t is 754
        // before rounding: the full disc gives 600, so 10:00, and "Q4" gives 750, so 12:30. Both
        // cycles divide the hour, so the hour never changes.
        const int t = (60 * minute + second) / cycle * cycle;
        minute = t / 60;
        second = t % 60;
    }
    int64_t time = 0;
    if (allDigits && year <= 3000 && UtcInstant(year, month, day, hour, minute, second, &time))
        m_acquisitionTime = time;
    // Set after a failed parse as well, so the name is not parsed again under useCache.
    m_timeKnown = true;
    return m_acquisitionTime;
}

std::string CMTGFCIFile::GetAcquisitionName(bool fullPath, bool useCache)
{
    const std::string name = fullPath ? m_path : m_name;
    const size_t dot = name.rfind('.');
    const size_t slash = name.rfind('/');
    const size_t underscore = name.rfind('_');
    // A dot before the last slash belongs to a folder and is no extension.
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    if (!name.empty() && hasExtension && underscore != std::string::npos && underscore < dot &&
        (slash == std::string::npos || underscore > slash))
        return name.substr(0, underscore) + name.substr(dot);
    return CAcquiredFile::GetAcquisitionName(fullPath, useCache);
}

CCalibration* CMTGFCIFile::CreateFileCalibration(bool)
{
    // The release hands ownership to the caller, who must delete the object.
    return CreateCalibration(kCalibrationTypeId).release();
}
