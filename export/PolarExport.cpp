/*
 * Writes data of a polar-orbiter pass to files: texts made from the satellite settings, TIP or DCS
 * bytes picked from HRPT frames, and the frames themselves as fixed-length raw records. Export
 * sets the shared state (pass, type, frame buffer, counters) and calls the virtual WriteData, once
 * for a text type or once per frame read for the others; the HRPT class overrides it to pick the
 * bytes. ExportRawPass is a separate loop with its own record layout. Both write to a temporary
 * file that takes the target's name on Commit, so a failure or cancel before that keeps the old
 * file.
 */
#include "export/PolarExport.h"

#include "calibration/EnhancedCalibration.h"
#include "core/DateTime.h"
#include "core/Path.h"
#include "navigation/SatelliteSettings.h"
#include "platform/base/File.h"
#include "platform/base/FileReplacement.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Format.h"
#include "platform/base/PictureProgress.h"
#include "platform/base/Stream.h"
#include "platform/base/TimeFormat.h"
#include "polar/HRPTFile.h"
#include "polar/HRPTFrame.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

using plat::Format;

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kDegrees = kTwoPi / 360.0;

// Gives an empty string when the instant cannot be broken down or formatted; a file name built
// from it is then just its extension.
std::string FormatUTC(int64_t t, const char* format)
{
    const auto tm = plat::BreakDownUTC(t);
    return tm ? plat::FormatTime(format, *tm).value_or(std::string()) : std::string();
}

// Local time is the instant shifted by the offset in seconds and still formatted as UTC: 23:30:00
// on 31 December 1999 with offset 3600 gives 20000101_003000.
std::string StampName(int64_t start, int64_t offset, bool local, const std::string& extension)
{
    return FormatUTC(start + (local ? offset : 0), "%Y%m%d_%H%M%S") + extension;
}

// An output written beside its name under a temporary one.
class Output {
public:
    bool Open(const std::string& path)
    {
        return m_replacement.Begin(path) &&
               m_file.Open(m_replacement.GetTempPath(), plat::File::modeWrite | plat::File::shareExclusive);
    }
    plat::File& File() { return m_file; }
    bool Commit()
    {
        // The file must be closed before it can take the target's name; a Close that throws skips
        // the replacement.
        try {
            m_file.Close();
        } catch (const std::exception&) {
            return false;
        }
        return m_replacement.Commit();
    }

private:
    plat::FileReplacement m_replacement;
    plat::File m_file;
};

// The UTC instant of a frame time code, in the year that puts it nearest the pass start.
int64_t FrameTime(const CHRPTTimeCode& code, int64_t passStart)
{
    // The time code has a day of the year but no year. A gap above 300 days means New Year lies
    // between: code day 1 against start day 365 gives the next year, day 365 against start day 1
    // the previous one.
    int year = GetUTCYear(CTime(passStart));
    const int startDay = GetDayOfYear(CTime(passStart), false);
    if (code.GetDayOfYear() + 300 < startDay)
        ++year;
    else if (code.GetDayOfYear() > startDay + 300)
        --year;
    return code.ToTime(year);
}

// Two lines, date and time. The milliseconds come from the code because t holds whole seconds:
// 3661005 ms into the day print as 010101005.
std::string AqtimTime(const CHRPTTimeCode& code, int64_t passStart)
{
    const int64_t t = FrameTime(code, passStart);
    return FormatUTC(t, "%y%m%d") + "\r\n" +
           Format("%s%03d\r\n", FormatUTC(t, "%H%M%S").c_str(), code.GetMillisecondOfDay() % 1000);
}

} // namespace

// ------------------------------------------------------------------ ancillary data

std::string GetAncillaryDataTypeName(int type)
{
    static const char* const names[] = {"TIP",
                                        "DCS",
                                        "TBUS message",
                                        "NORAD two-line elements",
                                        "Legacy Brellin RPD file",
                                        "Legacy Brellin ECF file",
                                        "Legacy Brellin TLE file"};
    return type >= 0 && type <= 6 ? names[type] : "(unknown)";
}

std::string GetAncillaryDataTypeExtension(int type)
{
    // Types 3 and 6 share ".tle", so both exports of one pass get the same file name.
    static const char* const extensions[] = {".tip", ".dcs", ".tbus", ".tle", ".rpd", ".ecf", ".tle"};
    return type >= 0 && type <= 6 ? extensions[type] : "";
}

std::string MakeAncillaryFileName(int64_t start, int64_t localOffset, int type, bool local)
{
    return StampName(start, localOffset, local, GetAncillaryDataTypeExtension(type));
}

CPolarOrbiterAncillaryDataExporter::CPolarOrbiterAncillaryDataExporter() = default;
CPolarOrbiterAncillaryDataExporter::~CPolarOrbiterAncillaryDataExporter() = default;

// The range test relies on the text types being numbered in one run from TBUS to legacy TLE.
bool CPolarOrbiterAncillaryDataExporter::IsDataTypeSupported(int type) const
{
    return type >= kAncillaryTBUS && type <= kAncillaryLegacyTLE;
}

// Builds the whole file content without reading a frame. When it answers false, as for TIP, DCS or
// a failed calibration export, *text is untouched.
bool CPolarOrbiterAncillaryDataExporter::MakeText(CPolarOrbiterFile& pass, int type, std::string* text)
{
    const CSatelliteSettings& s = pass.GetSatelliteSettings();
    switch (type) {
    case kAncillaryTBUS:
        *text = s.m_tbusData;
        return true;
    case kAncillaryTwoLineElements:
        *text = Format("%s\r\n%s\r\n%s\r\n", s.GetName().c_str(), s.m_elementLine1.c_str(), s.m_elementLine2.c_str());
        return true;
    case kAncillaryLegacyTLE:
        *text = Format("%s\r\n%s\r\n", s.m_elementLine1.c_str(), s.m_elementLine2.c_str());
        return true;
    case kAncillaryLegacyECF: {
        plat::MemoryStream stream;
        TEnhancedCalibration record;
        if (!s.GetCalibrations().ExportEnhancedCalibration(&stream, s.GetName(), &record))
            return false;
        text->assign(stream.data().begin(), stream.data().end());
        return true;
    }
    case kAncillaryLegacyRPD: {
        static const double presets[] = {1691.0, 1698.0, 1702.5, 1707.0};
        // A preset index outside 0 to 3 gives 0.0 instead of reading past the table.
        const double frequency = s.m_useFrequencyPreset ? (s.m_frequencyPreset >= 0 && s.m_frequencyPreset < 4
                                                               ? presets[s.m_frequencyPreset]
                                                               : 0.0)
                                                        : s.m_frequency;
        const CTime start(pass.GetStartTime());
        std::string t = "Orbiter Configuration File\r\n1\r\n" + s.GetName() + "\r\nSorvent related data :-\r\n";
        t += Format("%5.1f\r\n", frequency);
        t += "1\r\n";
        t += s.GetName().find("NOAA") != std::string::npos ? "11\r\n" : "12\r\n";
        t += Format("%4d\r\n%2d\r\n%2d\r\n%2d\r\n%2d\r\n%2d\r\n", GetLocalYear(start), GetLocalMonth(start),
                    GetLocalDay(start), GetLocalHour(start), GetLocalMinute(start), GetLocalSecond(start));
        t += "1\r\n";
        t += Format("%d\r\n", pass.GetPassDirection());
        t += "1\r\nSGP4 Prediction/mapping related data :-\r\n";
        t += Format("%7.4f\r\n%d\r\n", s.m_swathe, s.m_scanRate);
        t += Format("%d\r\n", pass.GetLines(std::string(), true));
        t += "1439\r\n1440\r\n1440\r\n0\r\n0\r\n0\r\n0\r\n1\r\n1000\r\n0\r\n";
        // Angles go out in radians, so an inclination of 90 degrees prints as 1.57079632679490;
        // the eccentricity has no unit and passes unchanged. Further down, kTwoPi / 1440 turns
        // revolutions per day into radians per minute, 14.4 becoming about 0.0628, and the
        // derivative is divided by 1440 once more for its second time unit.
        t += Format("%.14f\r\n%.14f\r\n%.14f\r\n%.14f\r\n%.14f\r\n", s.m_meanAnomaly * kDegrees, s.m_raan * kDegrees,
                    s.m_argumentOfPerigee * kDegrees, s.m_eccentricity, s.m_inclination * kDegrees);
        // The exponents as the older station software's own files write them, three digits wide.
        t += plat::FormatExp3("%.14e\r\n%.14e\r\n0.0\r\n%.9f\r\n%.9f\r\n0.0\r\n",
                              s.m_meanMotion * kTwoPi / 1440.0,
                              s.m_meanMotionDot * kTwoPi / (1440.0 * 1440.0), s.m_drag, s.m_epoch);
        *text = t;
        return true;
    }
    default:
        return false;
    }
}

bool CPolarOrbiterAncillaryDataExporter::WriteData(plat::Stream& out)
{
    std::string text;
    if (!m_pass || !MakeText(*m_pass, m_type, &text))
        return false;
    out.Write(text.data(), text.size());
    return true;
}

// The counters and the message start afresh on each run. The message is filled only when a frame
// export ends without a single record; other failures leave it empty.
bool CPolarOrbiterAncillaryDataExporter::Export(CPolarOrbiterFile* pass, int type, const std::string& path,
                                                plat::IProgressNotification* progress)
{
    if (!pass || !IsDataTypeSupported(type))
        return false;
    m_pass = pass;
    m_type = type;
    m_shortFrames = 0;
    m_framesWritten = 0;
    m_framesWithoutTIP = 0;
    m_error.clear();
    bool result = false, cancelled = false;
    try {
        Output output;
        if (!output.Open(path))
            return false;
        plat::Stream& sink = output.File();
        // Relies on TIP and DCS being numbered below TBUS. The text types need neither the raw
        // file nor a frame.
        if (type >= kAncillaryTBUS) {
            result = WriteData(sink);
        } else {
            auto* hrpt = dynamic_cast<CHRPTFileBase*>(pass);
            m_frame = hrpt ? hrpt->CreateEmptyFrame() : nullptr;
            plat::File raw;
            if (!m_frame || !raw.Open(pass->GetPath(), plat::File::modeRead | plat::File::shareDenyNone))
                return false;
            result = true;
            const auto& index = pass->GetLineIndex();
            for (size_t line = 0; line < index.size() && result && !cancelled; ++line) {
                // A line that cannot be read does not end the loop; it counts as short unless its
                // index entry is negative.
                if (pass->ReadScanLine(raw, static_cast<int>(line), *m_frame))
                    result = WriteData(sink);
                else if (index[line] >= 0)
                    ++m_shortFrames;
                if (progress) {
                    // Four lines report 0, 0.25, 0.5 and 0.75; 1.0 follows only after a successful
                    // commit.
                    progress->OnProgress(double(line) / double(index.size()));
                    cancelled = progress->IsCancelled();
                }
            }
            m_frame.reset();
            // A run without records counts as failed, so no empty file replaces an old one.
            // Unreadable frames take precedence in the message over frames without TIP data.
            if (result && !cancelled && m_framesWritten == 0) {
                m_error = m_shortFrames > 0        ? "No frame of the pass could be read whole"
                          : m_framesWithoutTIP > 0 ? "No frame of the pass carries TIP data"
                                                   : "The pass holds no frame";
                result = false;
            }
        }
        // Commit must stand last, as it replaces the target and may run only when nothing failed
        // and no cancel came.
        result = result && !cancelled && output.Commit();
    } catch (const std::exception&) {
        result = false;
    }
    if (progress && result)
        progress->OnProgress(1.0);
    m_pass = nullptr;
    return result;
}

// ------------------------------------------------------------------ HRPT TIP and DCS

bool CHRPTAncillaryDataExporter::IsDataTypeSupported(int type) const
{
    return type == kAncillaryTIP || type == kAncillaryDCS || CPolarOrbiterAncillaryDataExporter::IsDataTypeSupported(type);
}

// Picks the bytes of one frame's record from its ten-bit TIP words; the shift by 2 keeps the upper
// eight bits, so 1020 becomes 255. A null record, a frame that yields no words or another type
// answers false.
bool CHRPTAncillaryDataExporter::MakeFrameRecord(const CHRPTFrame& frame, int type,
                                                 std::vector<uint8_t>* record)
{
    uint16_t words[hrpt::kTIPWords];
    if (!record || !frame.GetTIPWords(words))
        return false;
    if (type == kAncillaryTIP) {
        record->resize(hrpt::kTIPWords);
        for (uint64_t k = 0; k < hrpt::kTIPWords; ++k)
            (*record)[k] = static_cast<uint8_t>(words[k] >> 2);
        return true;
    }
    if (type != kAncillaryDCS)
        return false;
    // Word positions within one minor frame. Over five minor frames the long form gives 160 bytes
    // and the short form 45.
    static const int kLong[32] = {18, 19, 24, 25, 28, 29, 32, 33, 40, 41, 44, 45, 52, 53, 56, 57,
                                  60, 61, 64, 65, 68, 69, 72, 73, 76, 77, 86, 87, 90, 91, 94, 95};
    static const int kShort[9] = {56, 57, 64, 65, 90, 91, 94, 95, 102};
    const int address = frame.GetSpacecraftAddress();
    const bool shortForm = address == 5 || address == 9;
    const int* positions = shortForm ? kShort : kLong;
    const int per = shortForm ? 9 : 32;
    record->clear();
    // A minor frame spans 104 words, so the first long position of minor 2 is word 104 * 2 + 18 =
    // 226. The highest index is 104 * 4 + 102 = 518, which kTIPWords has to exceed.
    for (int minor = 0; minor < 5; ++minor)
        for (int k = 0; k < per; ++k)
            record->push_back(static_cast<uint8_t>(words[104 * minor + positions[k]] >> 2));
    return true;
}

// For TIP and DCS it answers true even when the frame gives nothing, which keeps Export's loop
// going; the counters tell Export afterwards why records are missing.
bool CHRPTAncillaryDataExporter::WriteData(plat::Stream& out)
{
    if (m_type != kAncillaryTIP && m_type != kAncillaryDCS)
        return CPolarOrbiterAncillaryDataExporter::WriteData(out);
    // Only NOAA HRPT frames carry TIP and DCS words.
    const auto* frame = dynamic_cast<const CHRPTFrame*>(m_frame.get());
    // Packed frames skip the minor-frame test and go straight to the extraction.
    if (frame && !frame->IsPacked()) {
        // Spacecraft other than those of addresses 5 and 9 carry their TIP data in minor frame 1
        // only; the words of minor frames 2 and 3 are no TIP data.
        const int address = frame->GetSpacecraftAddress();
        if (address != 5 && address != 9 && frame->GetMinorFrameNumber() != 1) {
            ++m_framesWithoutTIP;
            return true;
        }
    }
    std::vector<uint8_t> record;
    // A frame of another class fails the cast above and is counted here as well.
    if (!frame || !MakeFrameRecord(*frame, m_type, &record)) {
        // One damaged frame does not end the run.
        ++m_shortFrames;
        return true;
    }
    out.Write(record.data(), record.size());
    ++m_framesWritten;
    return true;
}

// ------------------------------------------------------------------ raw export

std::string GetRawFormatName(int format)
{
    static const char* const names[] = {"Standard raw", "HRPT level 0", "Legacy Brellin raw"};
    return format >= 0 && format <= 2 ? names[format] : "(unknown)";
}

std::string GetRawHeaderName(int header)
{
    // Header numbers start at -1, hence the shift by one.
    static const char* const names[] = {"None", "SeaShark", "CRISP"};
    return header >= -1 && header <= 1 ? names[header + 1] : "(unknown)";
}

std::string GetByteOrderName(int order)
{
    return order == 0 ? "Little-endian" : order == 1 ? "Big-endian" : "(unknown)";
}

std::string GetRawFileNamingName(int naming)
{
    static const char* const names[] = {"Date stamped, UTC", "Date stamped, local time", "SeaShark", "Custom"};
    return naming >= 0 && naming <= 3 ? names[naming] : "(unknown)";
}

std::string MakeRawFileName(int64_t start, int64_t localOffset, bool local)
{
    return StampName(start, localOffset, local, ".raw");
}

// Bytes per output record; 0 marks an unknown format, which ExportRawPass refuses. Format 1 adds
// 12 bytes, so 22180 becomes 22192. Format 2 has two fixed lengths and uses the longer for any
// frame size but 22180.
uint64_t GetRawRecordLength(int format, uint64_t frameSize)
{
    switch (format) {
    case 0:
        return frameSize;
    case 1:
        return frameSize + 12;
    case 2:
        return frameSize == 22180 ? 22016 : 44150;
    default:
        return 0;
    }
}

// Writes one record per readable frame. Header 1 then appends three records to the same file,
// header 0 writes AQTIM.DAT into the same folder, and -1 adds nothing.
bool ExportRawPass(CHRPTFileBase* pass, int format, int byteOrder, int header, const std::string& path,
                   plat::IProgressNotification* progress, std::string* aqtimPath, const ReplaceQuestion& replace)
{
    if (!pass)
        return false;
    std::unique_ptr<CHRPTFrameBase> frame = pass->CreateEmptyFrame();
    const uint64_t frameSize = frame ? frame->GetNominalSize() : 0;
    const uint64_t recordLength = GetRawRecordLength(format, frameSize);
    if (!frame || frameSize == 0 || recordLength == 0)
        return false;
    // Format 2 leaves out the first 10 bytes: of a 22180-byte frame 22170 remain and 22016 are
    // taken. Format 1 takes all 22180 and leaves its last 12 record bytes zero.
    const uint64_t start = format == 2 ? 10 : 0;
    const uint64_t taken = std::min(recordLength, frameSize - start);
    std::vector<uint8_t> record(recordLength, 0);

    std::string aqtim, aqtimText;
    // Settled before the target is opened, so a refusal changes nothing. Without a replace
    // callback an existing side file means refusal.
    if (header == 0) {
        std::string folder;
        GetFolderPart(path, folder);
        ComposePath(folder, "AQTIM.DAT", &aqtim);
        // Another export's side file is only replaced when the user says so.
        if (plat::FileExists(aqtim) && !(replace && replace(aqtim)))
            return false;
    }
    int records = 0;
    bool cancelled = false;
    try {
        plat::File raw;
        if (!raw.Open(pass->GetPath(), plat::File::modeRead | plat::File::shareDenyNone))
            return false;
        Output output;
        if (!output.Open(path))
            return false;
        const int lines = pass->GetLines(std::string(), true);
        for (int line = 0; line < lines && !cancelled; ++line) {
            // Frames come back little-endian whatever the pass stores.
            if (pass->ReadScanLine(raw, line, *frame) && frame->GetData()) {
                // A short frame fills only part of the record; without this the rest would repeat
                // the previous frame.
                std::fill(record.begin(), record.end(), 0);
                const uint64_t held = frame->GetHeldBytes();
                // The test keeps the unsigned subtraction from wrapping; a frame with too few
                // bytes still yields a record of zeros. In format 0, 20000 held bytes of 22180
                // leave 2180 zeros at the end.
                const uint64_t n = held > start ? std::min(taken, held - start) : 0;
                std::memcpy(record.data(), frame->GetData() + start, n);
                // Swaps in the record, so the frame stays little-endian; an odd last byte keeps
                // its place.
                if (byteOrder == 1)
                    for (uint64_t i = 0; i + 1 < n; i += 2)
                        std::swap(record[i], record[i + 1]);
                output.File().Write(record.data(), record.size());
                // Unreadable lines are not counted, so this can be less than lines; the side file
                // ends with it.
                ++records;
            }
            if (progress) {
                progress->OnProgress(double(line) / double(std::max(lines, 1)));
                cancelled = progress->IsCancelled();
            }
        }
        // A cancelled export is no export: the old files stay.
        if (cancelled)
            return false;
        // Prepared before the commit, so an exception here still keeps the old files. The first
        // line is a blank and the last two characters of the satellite name: "NOAA-19" gives "
        // 19".
        if (header == 0) {
            const std::string name = pass->GetSatelliteName(true);
            aqtimText = " " + (name.size() >= 2 ? name.substr(name.size() - 2) : name) + "\r\n" +
                        AqtimTime(pass->GetFirstFrameTime(), pass->GetStartTime()) +
                        AqtimTime(pass->GetLastFrameTime(), pass->GetStartTime()) +
                        Format("%4d\r\n", records);
        } else if (header == 1) {
            const CSatelliteSettings& s = pass->GetSatelliteSettings();
            std::fill(record.begin(), record.end(), 0);
            const std::string elements = s.m_elementLine1 + "\n" + s.m_elementLine2;
            // The limit of size - 1 leaves at least one zero after the element lines.
            std::memcpy(record.data(), elements.data(), std::min<size_t>(elements.size(), record.size() - 1));
            output.File().Write(record.data(), record.size());
            std::fill(record.begin(), record.end(), 0);
            const int64_t startTime = pass->GetStartTime();
            // Least significant byte first whatever byteOrder says: 0x01020304 is stored as 04 03
            // 02 01 and four zeros.
            for (int i = 0; i < 8; ++i)
                record[static_cast<size_t>(i)] = static_cast<uint8_t>(uint64_t(startTime) >> (8 * i));
            output.File().Write(record.data(), record.size());
            output.File().Write(record.data(), record.size());
        }
        if (!output.Commit())
            return false;
    } catch (const std::exception&) {
        return false;
    }
    // The side file follows once the raw file is in place, so a false from here comes after the
    // raw file has been replaced.
    if (header == 0) {
        if (!plat::WriteWholeFile(aqtim, aqtimText.data(), aqtimText.size()))
            return false;
        if (aqtimPath)
            *aqtimPath = aqtim;
    }
    if (progress)
        progress->OnProgress(1.0);
    return true;
}
