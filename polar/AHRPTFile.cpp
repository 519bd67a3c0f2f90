/*
 * Describes one raw AHRPT file by its APID and feeds AVHRR passes to the calibrations. The names
 * and codes come from a static table searched by APID, and the packets come from a factory that
 * also needs to know whether primary headers were stored. Image properties are given only for
 * APIDs 103 and 104. File names are built from the pass time and the APID and can be parsed back.
 * The calibration function at the end opens the day and night files, reads them line by line and
 * lets the calibrations build their tables.
 */
#include "polar/AHRPTFile.h"

#include "calibration/AVHRRLine.h"
#include "calibration/BaseAVHRRCalibration.h"
#include "calibration/CalibrationArray.h"
#include "core/DateTime.h"
#include "core/Path.h"
#include "platform/base/Archive.h"
#include "platform/base/File.h"
#include "platform/base/TimeFormat.h"
#include "polar/AHRPTPacket.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <vector>

namespace {

// A row covers the APIDs from first to last, both included. With a productCount of 1 the whole row
// shares one product; otherwise products needs an entry for each APID of the range, as FindRow
// indexes it by the distance from first.
struct TAPIDRow {
    uint16_t first;
    uint16_t last;
    int instrument;
    const char* packet;
    // One product for the row, or one per APID in order.
    const char* const* products;
    int productCount;
};

const char* const kData[] = {"Data"};
const char* const kPacket[] = {"Packet"};
const char* const kAVHRRLR[] = {"Channel 1", "Channel 2", "Channel 3A", "Channel 3B", "Channel 4", "Channel 5"};
const char* const kCalibration[] = {"Calibration"};
const char* const kDay[] = {"Day data"};
const char* const kNight[] = {"Night data"};
const char* const kIASIPixels[] = {"Pixel 1", "Pixel 2", "Pixel 3", "Pixel 4"};
const char* const kVerification[] = {"Verification"};
const char* const kSlots[] = {"Ant slot 0", "Ant slot 1", "Ant slot 2", "Ant slot 3", "Ant slot 4", "Ant slot 5"};
const char* const kAntennas[] = {"ANTLF", "ANTLM", "ANTLA", "ANTRF", "ANTRM", "ANTRA"};

const TAPIDRow kRows[] = {
    {1, 1, 14, "Satellite", kData, 1},
    {2, 2, 14, "GRAS nav, real time", kData, 1},
    {3, 3, 14, "GRAS nav, reduced", kData, 1},
    {6, 6, 14, "Admin", kPacket, 1},
    {34, 34, 7, "MHS", kData, 1},
    {35, 35, 6, "A-DCS", kData, 1},
    {37, 37, 5, "SEM", kData, 1},
    {38, 38, 4, "HIRS/4", kData, 1},
    {39, 39, 15, "AMSU-A1", kData, 1},
    {40, 40, 15, "AMSU-A2", kData, 1},
    {64, 69, 1, "AVHRR LR", kAVHRRLR, 6},
    {70, 70, 1, "AVHRR LR", kCalibration, 1},
    {103, 103, 0, "AVHRR HR", kDay, 1},
    {104, 104, 0, "AVHRR HR", kNight, 1},
    {150, 150, 8, "IASI image", kData, 1},
    {160, 160, 8, "IASI spectrum", kVerification, 1},
    {180, 180, 8, "IASI aux", kData, 1},
    {208, 213, 9, "ASCAT proc data, no ext calib", kSlots, 6},
    {216, 221, 9, "ASCAT proc data, ext calib", kAntennas, 6},
    {224, 229, 9, "ASCAT proc noise, no ext calib", kSlots, 6},
    {232, 237, 9, "ASCAT proc noise, ext calib", kAntennas, 6},
    {240, 245, 9, "ASCAT raw, no ext calib", kSlots, 6},
    {248, 253, 9, "ASCAT raw, ext calib", kAntennas, 6},
    {384, 384, 10, "GOME-2", kData, 1},
    {448, 448, 16, "GRAS meas, nav mode", kData, 1},
    {480, 480, 16, "GRAS meas, occ mode", kData, 1},
};

// The IASI spectra come every fifth APID from 130.
const TAPIDRow kIASISpectrum = {130, 145, 8, "IASI spectrum", kIASIPixels, 4};

// Answers the row and the index into its products, or null with the index left untouched. APID 66
// falls in the row 64 to 69 and gives index 2, "Channel 3A"; APID 140 gives (140 - 130) / 5 = 2,
// "Pixel 3". APID 214 lies between two rows and gives null.
const TAPIDRow* FindRow(uint16_t apid, int* productIndex)
{
    // These four are matched one by one because the APIDs between them, such as 131, belong to no
    // row; a plain range test from 130 to 145 would accept them.
    if (apid == 130 || apid == 135 || apid == 140 || apid == 145) {
        *productIndex = (apid - 130) / 5;
        return &kIASISpectrum;
    }
    for (const TAPIDRow& row : kRows)
        if (apid >= row.first && apid <= row.last) {
            *productIndex = row.productCount == 1 ? 0 : apid - row.first;
            return &row;
        }
    return nullptr;
}

} // namespace

int CAHRPTFile::GetInstrumentCode(uint16_t apid)
{
    int product = 0;
    const TAPIDRow* row = FindRow(apid, &product);
    // Without a row the answer is -1, which GetInstrumentName turns into "Unknown".
    return row ? row->instrument : -1;
}

std::string CAHRPTFile::GetInstrumentName(int code)
{
    // Indexed by the instrument codes of the table rows, so both have to change together. APID 39,
    // for example, has code 15, which is "AMSU" here. The upper bound of 16 in the test below is
    // the last index of this list.
    static const char* const kNames[] = {"AVHRR", "AVHRR",  "AMSU",  "AMSU",         "HIRS/4",       "SEM",
                                         "A-DCS", "MHS",    "IASI",  "ASCAT",        "GOME-2",       "GRAS",
                                         "Housekeeping",    "Housekeeping",          "Housekeeping", "AMSU",
                                         "GRAS"};
    return code >= 0 && code <= 16 ? kNames[code] : "Unknown";
}

std::string CAHRPTFile::GetPacketName(uint16_t apid)
{
    int product = 0;
    const TAPIDRow* row = FindRow(apid, &product);
    return row ? row->packet : "Unknown";
}

std::string CAHRPTFile::GetProductName(uint16_t apid)
{
    int product = 0;
    const TAPIDRow* row = FindRow(apid, &product);
    return row ? row->products[product] : "Unknown";
}

CAHRPTFile::CAHRPTFile()
{
    m_typeCode = 210;
    ResetAHRPT(false);
}

CAHRPTFile::CAHRPTFile(uint8_t spacecraft, uint16_t apid, int64_t passStart, int64_t timeOffset, int direction,
                       const CSatelliteSettings& settings, double value1, double value2, double value3)
    : CPolarOrbiterFile(passStart, timeOffset, direction, settings, value1, value2, value3),
      m_spacecraft(spacecraft), m_apid(apid)
{
    m_typeCode = 210;
    // The data type is filled in only when the settings that were passed carry none, so a caller's
    // own choice stays.
    if (GetSettingsDataType() == -1)
        SetSettingsDataType(3);
    // Relies on m_apid from the initialiser list: the reset sets up the statistics only when the
    // APID is an AVHRR one.
    ResetAHRPT(false);
}

CAHRPTFile::CAHRPTFile(const CAHRPTFile& other) : CPolarOrbiterFile()
{
    m_typeCode = 210;
    // At this point m_apid still has its default 0xFFFF, so the reset leaves the statistics alone;
    // Copy then brings in the APID and the packet times.
    ResetAHRPT(false);
    CAHRPTFile::Copy(other);
}

CAHRPTFile& CAHRPTFile::operator=(const CAHRPTFile& other)
{
    if (this != &other)
        Copy(other);
    return *this;
}

// Puts the packet times and the header flag back to their defaults but keeps the spacecraft and
// the APID. On closing, the pass data of the base class goes first, so that the statistics set up
// afterwards for an AVHRR file are not touched by that reset.
void CAHRPTFile::ResetAHRPT(bool closing)
{
    if (closing)
        ResetPass(true, false);
    if (IsAVHRR()) {
        m_statistics.SetChannelCount(5);
        // AVHRR words have 10 bits, so their values run from 0 to 1023 and each gets its own bin.
        m_statistics.SetHistogramSize(1024);
    }
    m_firstPacketTime.Clear();
    m_lastPacketTime.Clear();
    m_packetsHaveHeader = true;
}

void CAHRPTFile::Copy(const CAcquiredFile& other)
{
    if (this == &other)
        return;
    CPolarOrbiterFile::Copy(other);
    const auto* ahrpt = dynamic_cast<const CAHRPTFile*>(&other);
    // A source of another file class hands over its base part only; the APID, the spacecraft and
    // the packet times here keep their values.
    if (!ahrpt)
        return;
    m_spacecraft = ahrpt->m_spacecraft;
    m_apid = ahrpt->m_apid;
    m_firstPacketTime.CopyFrom(ahrpt->m_firstPacketTime);
    m_lastPacketTime.CopyFrom(ahrpt->m_lastPacketTime);
    m_packetsHaveHeader = ahrpt->m_packetsHaveHeader;
}

void CAHRPTFile::Close()
{
    ResetAHRPT(true);
}

std::string CAHRPTFile::DateTimeName() const
{
    const auto tm = plat::BreakDownUTC(m_passStart + m_timeOffset);
    // A time that cannot be broken down or formatted gives an empty string, so the standard name
    // then starts at the underscore.
    return tm ? plat::FormatTime("%Y%m%d_%H%M%S", *tm).value_or(std::string()) : std::string();
}

std::string CAHRPTFile::InFolder(const std::string& name, bool fullPath) const
{
    std::string folder;
    // Falls back to the bare name when this file's path has no folder part, so the result can be
    // relative even if a full path was asked for.
    if (!fullPath || !GetFolderPart(m_path, folder) || folder.empty())
        return name;
    std::string path;
    ComposePath(folder, name, &path);
    return path;
}

std::string CAHRPTFile::GetName(bool standardName, bool fullPath, bool useCache)
{
    if (!standardName)
        return CPolarOrbiterFile::GetName(standardName, fullPath, useCache);
    char apid[16];
    // Four digits with leading zeros, so APID 6 becomes "0006"; ParseFileName reads the same field
    // back as 6.
    std::snprintf(apid, sizeof apid, "%04d", int(m_apid));
    return InFolder(DateTimeName() + "_" + apid + ".ahrpt", fullPath);
}

void CAHRPTFile::Serialize(plat::Archive& ar)
{
    CPolarOrbiterFile::Serialize(ar);
    if (ar.IsStoring()) {
        // The 3 is the format version. The reading half below takes the fields in this same order,
        // so a new field belongs at the end, with a higher version and a test for it on reading.
        ar << int32_t(3) << m_spacecraft << m_apid;
        m_firstPacketTime.Serialize(ar);
        m_lastPacketTime.Serialize(ar);
        ar << int32_t(m_packetsHaveHeader ? 1 : 0);
        return;
    }
    int32_t version = 0;
    ar >> version >> m_spacecraft >> m_apid;
    m_firstPacketTime.Serialize(ar);
    m_lastPacketTime.Serialize(ar);
    int32_t header = 0;
    // Archives before version 3 have no header flag. For them header stays 0, and the file counts
    // as one whose packets were stored without their primary header, unlike the default of a new
    // object.
    if (version >= 3)
        ar >> header;
    m_packetsHaveHeader = header != 0;
    // Has to come after the APID was read, as IsAVHRR depends on it. Statistics that already have
    // channels keep their contents.
    if (IsAVHRR() && m_statistics.GetChannelCount() == 0) {
        m_statistics.SetChannelCount(5);
        m_statistics.SetHistogramSize(1024);
    }
}

std::string CAHRPTFile::GetDescription(bool useCache)
{
    if (!useCache || m_description.empty())
        m_description = GetSatelliteName(useCache) + ", " + GetServiceName(useCache) + ", " +
                        GetDataSetName(useCache) + ", " + GetProductsDescription(useCache);
    return m_description;
}

int CAHRPTFile::GetService(bool)
{
    return 0;
}

std::string CAHRPTFile::GetServiceName(bool useCache)
{
    return GetService(useCache) == 0 ? "AHRPT" : "Unknown";
}

int CAHRPTFile::GetDataFormat(bool useCache)
{
    return GetService(useCache) == 0 ? 10 : -1;
}

std::string CAHRPTFile::GetFileTypeName(bool)
{
    return "AHRPT";
}

int CAHRPTFile::GetFileType(bool useCache)
{
    // A separate known flag is needed because -1, the answer for an APID without a row, is a
    // result worth keeping too.
    if (!useCache || !m_fileType.known) {
        m_fileType.value = GetInstrumentCode(m_apid);
        m_fileType.known = true;
    }
    return m_fileType.value;
}

std::string CAHRPTFile::GetFileTypeText(bool showCode, bool, bool useCache)
{
    const int code = GetFileType(useCache);
    const std::string name = GetInstrumentName(code);
    return showCode ? name + FormatCodeSuffix(code) : name;
}

std::string CAHRPTFile::GetDataSetName(bool useCache)
{
    if (!useCache || m_dataSetName.empty())
        m_dataSetName = GetPacketName(m_apid);
    return m_dataSetName;
}

bool CAHRPTFile::GetNextProduct(std::string& text, bool useCache)
{
    // The APID stands for a single product, so the list is filled with it on the first request;
    // once it has an entry, the base class does the stepping.
    if (m_products.empty()) {
        text = GetProductName(m_apid);
        m_products.push_back(text);
        m_productCursor = -1;
        return true;
    }
    return CPolarOrbiterFile::GetNextProduct(text, useCache);
}

bool CAHRPTFile::IsImageFile(bool)
{
    return IsAVHRR();
}

int CAHRPTFile::GetColumns(const std::string&, bool)
{
    return IsAVHRR() ? ahrpt::kAVHRRSamples : 0;
}

int CAHRPTFile::GetLines(const std::string&, bool)
{
    if (!IsAVHRR())
        return 0;
    // The line index can hold more entries than a pass may have lines, so the count is capped.
    return static_cast<int>(std::min<size_t>(m_lineIndex.size(), ahrpt::kMaxAVHRRPackets));
}

int CAHRPTFile::GetBitsPerPixel(const std::string&, bool)
{
    return IsAVHRR() ? 10 : 0;
}

int CAHRPTFile::GetChannelSize(const std::string& channel, bool useCache)
{
    return GetLines(channel, useCache);
}

std::string CAHRPTFile::GetPreviewName(const std::string&, bool fullPath, bool, bool)
{
    return IsAVHRR() ? InFolder(DateTimeName() + " preview", fullPath) : std::string();
}

double CAHRPTFile::GetFirstPacketTime() const
{
    // Since 0 is also the time of a packet at midnight, a caller that must tell the two apart has
    // to ask the time code itself.
    return m_firstPacketTime.IsValid() ? m_firstPacketTime.GetTimeOfDay() : 0.0;
}

double CAHRPTFile::GetLastPacketTime() const
{
    return m_lastPacketTime.IsValid() ? m_lastPacketTime.GetTimeOfDay() : 0.0;
}

double CAHRPTFile::GetStartTimeOfDay()
{
    return GetFirstPacketTime();
}

double CAHRPTFile::GetEndTimeOfDay()
{
    return GetLastPacketTime();
}

bool CAHRPTFile::HasDayData()
{
    return m_apid == 103;
}

bool CAHRPTFile::HasNightData()
{
    return m_apid == 104;
}

std::unique_ptr<CDataUnit> CAHRPTFile::CreateDataUnit()
{
    return CreatePacket();
}

std::unique_ptr<CAHRPTPacket> CAHRPTFile::CreatePacket() const
{
    // Null for an APID without a packet class. That includes 64 to 70, which have names in the
    // table above, so a known product name does not promise a packet.
    return CreateAHRPTPacket(m_apid, m_packetsHaveHeader);
}

std::unique_ptr<CAHRPTPacket> CAHRPTFile::CreatePacketOnBuffer(uint8_t* buffer, uint64_t length) const
{
    // The packet works on the caller's buffer without owning it, so the buffer has to outlive the
    // packet.
    return CreateAHRPTPacketOnBuffer(m_apid, buffer, length, m_packetsHaveHeader);
}

// Takes a name apart by fixed field widths: 20240305_101112_0103 gives 2024, 3, 5, 10, 11, 12 and
// APID 103. Whatever follows the seventh number is ignored, so the extension does not matter.
// Either output may be null. The APID is stored before the time is converted, so use the outputs
// only when the answer is true.
bool CAHRPTFile::ParseFileName(const std::string& name, uint16_t* apid, int64_t* time)
{
    std::string file;
    if (!GetFileName(name, file))
        return false;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, id = 0;
    if (std::sscanf(file.c_str(), "%4d%2d%2d_%2d%2d%2d_%4d", &year, &month, &day, &hour, &minute, &second, &id) <
        7)
        return false;
    if (apid)
        *apid = uint16_t(id);
    if (time) {
        try {
            *time = MakeTime(year, month, day, hour, minute, second, -1, false).GetTime();
        } catch (const std::exception&) {
            return false;
        }
    }
    return true;
}

int CalibrateFromAHRPTPass(CCalibrationArray& calibrations, CAHRPTFile* dayFile, CAHRPTFile* nightFile)
{
    // Borrowed pointers: the array keeps the calibrations, and its entries must stay in place
    // until the end of this function. Those already calibrated are left out, so their tables are
    // not built again.
    std::vector<CBaseAVHRRCalibration*> fed;
    for (const auto& entry : calibrations.GetCalibrations())
        if (auto* avhrr = dynamic_cast<CBaseAVHRRCalibration*>(entry.second.get()))
            if (avhrr->AcceptsLineKind(kLineAHRPT) && !avhrr->IsCalibrated())
                fed.push_back(avhrr);
    // The day file describes the pass when there is one, even if its lines cannot be read.
    CAHRPTFile* describing = dayFile ? dayFile : nightFile;
    if (fed.empty() || !describing)
        return 0;
    struct TPart {
        CAHRPTFile* file = nullptr;
        bool channel3A = false;
        plat::File raw;
        std::unique_ptr<CDataUnit> unit;
    };
    TPart parts[2];
    int lines = 0;
    for (int k = 0; k < 2; ++k) {
        TPart& part = parts[k];
        CAHRPTFile* file = k == 0 ? dayFile : nightFile;
        // A part that is missing, is not AVHRR or cannot be opened keeps a null file, which the
        // reading loop below skips.
        if (!file || !file->IsAVHRR())
            continue;
        part.unit = file->CreateDataUnit();
        if (!part.unit || !part.raw.Open(file->GetName(false, true, true), plat::File::modeRead | plat::File::shareDenyWrite))
            continue;
        part.file = file;
        // Channel 3A is sent in the day data.
        part.channel3A = file->m_apid == 103;
        lines = std::max(lines, int(file->GetLineIndex().size()));
    }
    // A complete run has its 100 samples and its 301st line counted.
    auto complete = [&fed] {
        return std::all_of(fed.begin(), fed.end(),
                           [](const CBaseAVHRRCalibration* c) { return c->GetLineCount() > 300; });
    };
    // The line number is common to both files. For each line the day file is asked first and the
    // night file only if that read fails, so a line is fed at most once. The completeness test
    // runs between lines, so all the calibrations in the list receive the same lines.
    for (int line = 0; line < lines && !complete(); ++line)
        for (TPart& part : parts) {
            if (!part.file || !part.file->ReadScanLine(part.raw, line, *part.unit))
                continue;
            const auto* packet = dynamic_cast<const CAVHRRLine*>(part.unit.get());
            if (!packet)
                break;
            for (CBaseAVHRRCalibration* calibration : fed)
                calibration->AddPacket(line, packet, part.channel3A);
            break;
        }
    int calibrated = 0;
    for (const auto& entry : calibrations.GetCalibrations()) {
        auto* avhrr = dynamic_cast<CBaseAVHRRCalibration*>(entry.second.get());
        // Only the calibrations fed above build a table, while the count takes in every calibrated
        // entry of the array, including those that were ready before the call.
        if (avhrr && std::find(fed.begin(), fed.end(), avhrr) != fed.end())
            avhrr->InitialiseFromSource(describing);
        calibrated += entry.second && entry.second->IsCalibrated() ? 1 : 0;
    }
    return calibrated;
}
