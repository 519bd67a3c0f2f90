/*
 * Writes stored AHRPT packet files out as level 0 products, merging the files that share a product
 * identifier into one time-ordered file. ReadOrbitData must first take the orbit and clock values
 * from an administrative message, SetNavigation must supply the pass geometry and AddFile must
 * fill the file list; Export refuses to run otherwise. ExportProduct then scans each input for its
 * first usable packet, runs one merge to count the records, builds the fixed-size header block
 * from those counts, and runs the same merge again to write. The header values come from either a
 * tagged or a fixed-format message, and m_taggedText picks the branch throughout.
 */
#include "export/AHRPTRawExporter.h"

#include "core/DateTime.h"
#include "core/Path.h"
#include "export/ProjectedExporter.h"
#include "navigation/Navigation.h"
#include "platform/base/File.h"
#include "platform/base/FileReplacement.h"
#include "platform/base/Format.h"
#include "platform/base/PictureProgress.h"
#include "platform/base/TimeFormat.h"
#include "polar/AHRPTAdminPacket.h"
#include "polar/AHRPTFile.h"
#include "polar/AHRPTPacket.h"
#include "polar/CCSDSLevel1TimeCode.h"
#include "polar/CPPDU.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <functional>
#include <limits>
#include <new>

using plat::Format;

namespace {

constexpr int64_t kDayMs = 86400000;
// Distance from the 1970 epoch to the 2000 epoch, 10957 days of 86400000 ms. Packet times count
// from 2000 and the message's times from 1970, so this is added or subtracted wherever the two
// meet.
constexpr int64_t k2000Ms = 946684800000LL;

// The result is empty when the time cannot be broken down or formatted.
std::string FormatUTC(int64_t seconds, const char* format)
{
    const auto tm = plat::BreakDownUTC(seconds);
    return tm ? plat::FormatTime(format, *tm).value_or(std::string()) : std::string();
}

// Milliseconds since 2000-01-01 of a time code.
int64_t MsSince2000(const CCCSDSLevel1TimeCode& code)
{
    return int64_t(code.GetDay()) * kDayMs + code.GetMillisecondOfDay();
}

// The day field of a time in milliseconds since 2000-01-01: the level-1 time code's day.
uint32_t DayOf(int64_t msSince2000)
{
    return GetDaysSince2000((msSince2000 + k2000Ms) / 1000);
}

// Ordering key with the microseconds.
int64_t Key(const CCCSDSLevel1TimeCode& code)
{
    // Packets within one millisecond still sort correctly: day 1, millisecond 5, microsecond 7
    // gives 86400005007. Real keys are not negative, which leaves -1 free to mean that no packet
    // is held.
    return MsSince2000(code) * 1000 + code.GetMicroseconds();
}

// High byte first, whatever the byte order of the machine. The vector must already reach past at +
// 1, and bits above the sixteenth are dropped.
void Put16(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    b[at] = uint8_t(v >> 8);
    b[at + 1] = uint8_t(v);
}

// Also high byte first: the shift runs 24, 16, 8, 0, so 3307 is stored as 00 00 0C EB.
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        b[at + size_t(k)] = uint8_t(v >> (24 - 8 * k));
}

// The 20-byte generic record header.
void RecordHeader(std::vector<uint8_t>& b, size_t at, int recordClass, int subclass, int version, uint32_t size,
                  int64_t startMs, int64_t stopMs)
{
    // Bytes 0 to 3 hold class, a zero, subclass and version; 4 to 7 the size; 8 to 13 the start
    // day and millisecond of day; 14 to 19 the same for the stop. Callers pass a size that
    // includes these 20 bytes, and times not before 2000, since the remainder of a negative time
    // would not be a time of day.
    b[at] = uint8_t(recordClass);
    b[at + 1] = 0;
    b[at + 2] = uint8_t(subclass);
    b[at + 3] = uint8_t(version);
    Put32(b, at + 4, size);
    Put16(b, at + 8, DayOf(startMs));
    Put32(b, at + 10, uint32_t(startMs % kDayMs));
    Put16(b, at + 14, DayOf(stopMs));
    Put32(b, at + 16, uint32_t(stopMs % kDayMs));
}

// "%-30s= %*s\n"; a value longer than its width is cut to it, so that every
// line keeps its place and its line end.
std::string MPHRLine(const std::string& key, int width, std::string value)
{
    // A line is thus 33 characters plus the width, as long as the key has at most 30.
    // ExportProduct relies on this when it checks the total length of the text.
    if (value.size() > size_t(width))
        value.resize(size_t(width));
    return Format("%-30s= %*s\n", key.c_str(), width, value.c_str());
}

// Header reals are written as whole numbers scaled by a power of ten: 98.7 with p = 3 becomes
// "98700".
std::string Real(double v, int p)
{
    return Format("%.0f", v * std::pow(10.0, p));
}

// UTC milliseconds since 1970 of a date-time text of the message.
bool Time64(CAHRPTAdminPacket& admin, const std::string& element, const std::string& attribute, int64_t* ms)
{
    // The output is left untouched on failure. The last argument of GetAttributeText is false, so
    // the caller can still read other attributes of the same element afterwards.
    std::string text;
    plat::SYSTEMTIME st{};
    if (!admin.GetAttributeText(element, attribute, text, false) || !CAHRPTAdminPacket::ParseTimeText(text, &st))
        return false;
    const CTime t = MakeUTCTime(st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond);
    *ms = t.GetTime() * 1000 + st.wMilliseconds;
    return true;
}

} // namespace

// ------------------------------------------------------------------ base

CAHRPTRawExporter::CAHRPTRawExporter() = default;
CAHRPTRawExporter::~CAHRPTRawExporter() = default;

bool CAHRPTRawExporter::IsTypeSupported(int) const
{
    // The base class accepts no instrument, so its AddFile refuses every file until a derived
    // class widens this.
    return false;
}

void CAHRPTRawExporter::RemoveAllFiles()
{
    // Only the pointers are dropped; the file objects are not deleted here.
    m_files.clear();
}

bool CAHRPTRawExporter::IsFileSupported(CAHRPTFile* file) const
{
    return file && IsTypeSupported(CAHRPTFile::GetInstrumentCode(file->m_apid));
}

bool CAHRPTRawExporter::AddFile(CAHRPTFile* file)
{
    // Only a time code that was never set is refused: a pass may begin at midnight.
    const CCCSDSLevel1TimeCode& first = file ? file->m_firstPacketTime : CCCSDSLevel1TimeCode();
    // A null file gets a default time code and is then refused by IsFileSupported, which also
    // keeps out instruments the derived exporter does not handle. Midnight on day 8000 passes
    // through its day number, and one second past midnight on day 0 through its time of day.
    if (!IsFileSupported(file) || !(first.GetDay() > 0 || first.GetTimeOfDay() > 0))
        return false;
    try {
        m_files.push_back(file);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool CAHRPTRawExporter::Export(const std::string&, plat::IProgressNotification*)
{
    // The time is taken once per run, so all products of one export carry the same processing time
    // in their names and headers. The written list is emptied so that it describes this run alone.
    m_processingTime = std::time(nullptr);
    m_written.clear();
    return !m_files.empty();
}

void CAHRPTRawExporter::SetNavigation(CNavigation* navigation)
{
    // The navigation must stay alive until Export has returned, because ExportProduct asks it for
    // the sub-satellite points of each product.
    m_navigation = navigation;
}

void CAHRPTRawExporter::ReleaseNavigation()
{
    m_navigation = nullptr;
}

CAHRPTFile* CAHRPTRawExporter::GetFirstFile()
{
    // The walk uses a single position kept in the exporter, so two walks over the files cannot be
    // nested. A null pointer marks the end.
    m_nextFile = 0;
    return GetNextFile();
}

CAHRPTFile* CAHRPTRawExporter::GetNextFile()
{
    return m_nextFile < m_files.size() ? m_files[m_nextFile++] : nullptr;
}

std::string CAHRPTRawExporter::GetFirstWrittenPath()
{
    // Works like the file walk, with an empty string as the end mark.
    m_nextWrittenPath = 0;
    return GetNextWrittenPath();
}

std::string CAHRPTRawExporter::GetNextWrittenPath()
{
    return m_nextWrittenPath < m_written.size() ? m_written[m_nextWrittenPath++] : std::string();
}

bool CAHRPTRawExporter::AddWrittenPath(const std::string& path)
{
    try {
        m_written.push_back(path);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

void CAHRPTRawExporter::ReleaseAdminPacket()
{
    // The two flags go with the message, so that Export cannot run on orbit values left from an
    // earlier one.
    m_admin.reset();
    m_taggedText = false;
    m_orbitDataComplete = false;
}

bool CAHRPTRawExporter::LoadAdminPacket(CAHRPTFile* file)
{
    // The old message is dropped before anything can fail, so a false return leaves none loaded.
    // Administrative messages are taken from APID 6 files only.
    ReleaseAdminPacket();
    if (!file || file->m_apid != 6)
        return false;
    try {
        plat::File in;
        if (!in.Open(file->GetPath(), plat::File::modeRead | plat::File::shareDenyWrite))
            return false;
        auto packet = std::make_unique<CAHRPTAdminPacket>(file->m_packetsHaveHeader);
        if (!packet->ReadFromFile(in))
            return false;
        // The member is set only after the read succeeded; until then the packet belongs to the
        // local pointer.
        m_admin = std::move(packet);
    } catch (const std::exception&) {
        m_admin.reset();
        return false;
    }
    // This is judged on the message as stored. A compressed one may fail or change here, which is
    // why ReadOrbitData tests the content again after decompressing.
    m_taggedText = m_admin->HasValidContent();
    return true;
}

bool CAHRPTRawExporter::ReadOrbitData(CAHRPTFile* file)
{
    // The flag stays false through every early return below and is set only once all wanted values
    // are in, so Export can rely on it alone.
    m_orbitDataComplete = false;
    if (!LoadAdminPacket(file))
        return false;
    m_passStart = file->GetStartTime();
    CAHRPTAdminPacket& a = *m_admin;
    // A message that claims tagged text but does not decompress into valid content falls through
    // to the fixed-format branch instead of failing at once.
    if (m_taggedText && !a.IsDecompressed())
        m_taggedText = a.Decompress() && a.HasValidContent();
    if (m_taggedText) {
        // The message's elements in order, through the message's own element
        // search: a text that merely contains a name is no element.
        a.ResetParser();
        // Zero stands for no crossing yet. The loop slides a pair of neighbouring crossings along
        // until the later one is not before the pass start: with crossings at 10:00, 11:41 and
        // 13:22 and a start at 12:30 it stops at 11:41 and 13:22. Running out of crossings first
        // is a failure.
        m_previousCrossing = m_currentCrossing = 0;
        if (!a.FindElement("ascending-node-crossings"))
            return false;
        const int64_t startMs = m_passStart * 1000;
        for (;;) {
            m_previousCrossing = m_currentCrossing;
            int64_t t = 0;
            if (!Time64(a, "ascending-node-crossing", "time", &t))
                return false;
            m_currentCrossing = t;
            m_previousOrbit = m_currentOrbit;
            // The true argument moves the parser past this crossing; the time above was read
            // without moving. Swapping the two would take the time from the next crossing.
            if (!a.GetAttributeInt64("ascending-node-crossing", "orbit-number", &m_currentOrbit, true))
                return false;
            if (t >= startMs)
                break;
        }
        // The very first crossing was already at or after the pass start, so the orbit in which
        // the pass began is not known.
        if (m_previousCrossing == 0)
            return false;
        a.ResetParser();
        m_epochMs = 0;
        if (!a.FindElement("navigation"))
            return false;
        bool matched = false;
        while (!matched) {
            int64_t orbit = 0, epoch = 0;
            // Both attributes are read without moving the parser, so that they come from the same
            // state vector. When no vector matches the wanted orbit, this read fails at the end of
            // the list and ends the loop.
            if (!a.GetAttributeInt64("statevector-at-anx", "orbit", &orbit, false) ||
                !Time64(a, "statevector-at-anx", "epoch", &epoch))
                return false;
            // Past this state vector's opening tag.
            std::string skipped;
            if (!a.GetAttributeText("statevector-at-anx", "epoch", skipped, true))
                return false;
            // The wanted vector is that of the last ascending node before the pass start, the
            // orbit in which the pass began.
            if (orbit != m_previousOrbit)
                continue;
            matched = true;
            m_epochMs = epoch;
            // The position in this list is the index in m_stateVector. ExportProduct pairs the
            // same index with its header keys and powers of ten, so the three lists must change
            // together.
            static const char* const names[12] = {"semi-major-axis", "eccentricity", "inclination", "perigee",
                                                  "right-ascension", "mean-anomaly", "x-pos",       "y-pos",
                                                  "z-pos",           "x-vel",        "y-vel",       "z-vel"};
            for (int k = 0; k < 12; ++k)
                if (!a.GetElementDouble(names[k], &m_stateVector[k]))
                    break;
        }
        // The parser has moved into the navigation part by now, so the search for the next section
        // starts over.
        a.ResetParser();
        if (!a.FindElement("processing"))
            return false;
        // The clock step is a count like the on-board time: read as a double it would lose
        // the low digits of a large one, and one beyond every integer would not convert.
        if (!Time64(a, "obt-utc-correlation", "utc-0", &m_utcReferenceMs) ||
            !a.GetAttributeInt64("obt-utc-correlation", "ccu-obt-0", &m_obtReference, false) ||
            !a.GetAttributeInt64("obt-utc-correlation", "clock-step", &m_clockStep, false))
            return false;
        m_orbitDataComplete = true;
        return true;
    }
    // The fixed-format message: clock correlation and a TBUS bulletin part.
    if (!a.GetClockCorrelation(&m_fixedOnBoardTime, &m_fixedClockStep))
        return false;
    std::string tbus;
    if (!a.GetFixedTextA(tbus))
        return false;
    // The ten filler characters shift the text so that the cuts below count from the start of the
    // filled string. The first line therefore holds the filler and the first 42 characters of the
    // bulletin.
    const std::string s = "xxxxxxxxx " + tbus;
    // Each pair is a start and an end not included, and one character is left out between
    // neighbours: the first line ends at 51 and the second starts at 53. A text too short for a
    // cut still gives an empty line, so the parser gets six lines in every case.
    const size_t cuts[6][2] = {{0, 52}, {53, 106}, {107, 157}, {158, 212}, {213, 262}, {263, 311}};
    std::string lines;
    for (const auto& c : cuts)
        lines += (c[0] < s.size() ? s.substr(c[0], std::min(s.size(), c[1]) - c[0]) : std::string()) + "\r\n";
    int position = 0;
    m_orbitDataComplete = ParsePartIV(lines, &position, &m_tbusKeplerian, &m_tbusCartesian, true);
    return m_orbitDataComplete;
}

// ------------------------------------------------------------------ EPS level 0

std::string CAHRPTEPSLevel0Exporter::ProductIdentifierOfCode(int code)
{
    // Several instrument codes may share one identifier, and files with the same identifier end up
    // merged in one product: codes 0 and 1 both feed "AVHR".
    switch (code) {
    case 0:
    case 1:
        return "AVHR";
    case 2:
    case 3:
    case 15:
        return "AMSA";
    case 4:
        return "HIRS";
    case 5:
        return "SEMx";
    case 6:
        return "ADCS";
    case 7:
        return "MHSx";
    case 8:
        return "IASI";
    case 9:
        return "ASCA";
    case 10:
        return "GOME";
    case 11:
    case 16:
        return "GRAS";
    case 12:
    case 13:
    case 14:
        return "HKTM";
    default:
        return "xxxx";
    }
}

std::string CAHRPTEPSLevel0Exporter::GetProductIdentifier(const CAHRPTFile* file)
{
    return file ? ProductIdentifierOfCode(CAHRPTFile::GetInstrumentCode(file->m_apid)) : "xxxx";
}

bool CAHRPTEPSLevel0Exporter::IsTypeSupported(int code) const
{
    // The range matches the codes named in ProductIdentifierOfCode, so an accepted file never gets
    // the "xxxx" identifier.
    return code >= 0 && code <= 16;
}

void CAHRPTEPSLevel0Exporter::RemoveAllFiles()
{
    // The file list and the counts per product must be emptied together, since Export walks the
    // counts and ExportProduct the files.
    CAHRPTRawExporter::RemoveAllFiles();
    m_products.clear();
}

bool CAHRPTEPSLevel0Exporter::AddFile(CAHRPTFile* file)
{
    if (!CAHRPTRawExporter::AddFile(file))
        return false;
    try {
        // A new identifier starts at zero. If the map cannot grow, the file just added by the base
        // is taken off again, so that list and counts still agree.
        ++m_products[GetProductIdentifier(file)];
    } catch (const std::bad_alloc&) {
        m_files.pop_back();
        return false;
    }
    return true;
}

bool CAHRPTEPSLevel0Exporter::Export(const std::string& folder, plat::IProgressNotification* progress)
{
    m_cancelled = false;
    m_skipped = 0;
    // The base call sets the processing time used in the product names, so it has to come before
    // any product is written.
    if (!CAHRPTRawExporter::Export(folder, progress))
        return false;
    if (!m_navigation || !m_orbitDataComplete)
        return false;
    // A progress window in parts gives each product its own stretch of the bar.
    auto* parts = dynamic_cast<IProjectedExportProgress*>(progress);
    // The cast gives null for no progress object as well as for a plain one; the export then runs
    // without parts.
    if (parts)
        parts->SetParts(static_cast<int>(m_products.size()), true);
    bool ok = true;
    bool first = true;
    for (const auto& [id, count] : m_products) {
        if (parts && !first)
            parts->NextPart();
        first = false;
        // The product stands left of the && so that it runs even after an earlier one failed. One
        // bad product makes the result false but does not keep the others from being written.
        ok = ExportProduct(id, count, folder, progress) && ok;
        if (progress && progress->IsCancelled())
            m_cancelled = true;
        // Products finished before the cancellation stay in the written list.
        if (m_cancelled)
            return false;
    }
    return ok;
}

namespace {

// The reading state of one source file. It stays open for the whole product, because the file is
// read once to find its first packet and twice more by the merge.
struct Input {
    CAHRPTFile* file = nullptr;
    std::unique_ptr<CAHRPTPacket> packet;
    plat::File in;
    int64_t current = -1;      // key of the current packet, -1 when none
    int64_t currentMs = 0;     // its milliseconds since 2000
    // Offset of the first packet with an acceptable time; each merge returns here, past any
    // unusable packets at the start.
    uint64_t firstPosition = 0;
    bool hasFirst = false;
    bool withHeader = true;
    uint64_t outSize = 0;
};

// A packet without a valid time code counts as a failure here, so this is used only where a good
// packet is known to stand.
bool ReadPacket(Input& f, CCCSDSLevel1TimeCode* code)
{
    try {
        if (!f.packet->ReadFromFile(f.in))
            return false;
    } catch (const std::exception&) {
        return false;
    }
    return f.packet->GetTimeCode(code) && code->IsValid();
}

// The packet as it goes into its MDR: unchanged when stored with its header,
// else with a rebuilt primary header and packet error control.
bool OutputPacket(Input& f, uint16_t sequence, CAHRPTCPPDUCRC* crc, CAHRPTCPPDUVPC* vpc,
                  std::vector<uint8_t>* out)
{
    const uint8_t* data = f.packet->GetData();
    const uint64_t held = f.packet->GetHeldBytes();
    if (!data)
        return false;
    if (f.withHeader) {
        out->assign(data, data + held);
        return true;
    }
    const uint16_t apid = f.file->m_apid;
    // Six bytes of primary header in front and two of error control behind: 100 held bytes become
    // 108.
    out->assign(held + 8, 0);
    // The low 11 bits are the APID and 0x0800 is the secondary header flag, left off for the
    // administrative packets: APID 103 gives 0x0867, APID 6 gives 0x0006.
    const uint32_t word0 = (apid != 6 ? 0x0800u : 0u) | (apid & 0x7FFu);
    (*out)[0] = uint8_t(word0 >> 8);
    (*out)[1] = uint8_t(word0);
    // The two top bits mark an unsegmented packet. The count has 14 bits and returns to 0 after
    // 16383.
    const uint32_t word1 = 0xC000u | (sequence & 0x3FFFu);
    (*out)[2] = uint8_t(word1 >> 8);
    (*out)[3] = uint8_t(word1);
    // The CCSDS length field holds the bytes after the primary header less one: 108 bytes in all
    // give 101.
    const uint32_t length = uint32_t(out->size() - 6 - 1);
    (*out)[4] = uint8_t(length >> 8);
    (*out)[5] = uint8_t(length);
    std::memcpy(out->data() + 6, data, held);
    auto view = CreateAHRPTPacketOnBuffer(apid, out->data(), out->size(), true);
    if (!view)
        return true; // the trailer stays 0, as for a packet without error control
    // The header and the data must already be in the buffer, since the control value is computed
    // from them.
    const unsigned short control = view->ComputeErrorControl(crc, vpc);
    return view->WriteTrailer(&control, sizeof control);
}

} // namespace

// Memory running out anywhere in a product fails that product only.
bool CAHRPTEPSLevel0Exporter::ExportProduct(const std::string& id, int count, const std::string& folder,
                                            plat::IProgressNotification* progress)
try {
    if (id.empty() || count < 1)
        return false;
    std::vector<std::unique_ptr<Input>> inputs;
    int64_t earliest = std::numeric_limits<int64_t>::max(), latest = std::numeric_limits<int64_t>::min();
    CCCSDSLevel1TimeCode earliestCode;
    uint8_t earliestSBT[6] = {};
    int mdrs = 0;
    // Size of everything before the first MDR: 3307 for the main header, twice 27 for the pointer
    // records and 38 for the record after them.
    uint64_t bytes = 3399;
    uint8_t spacecraft = 0;
    try {
        for (CAHRPTFile* file : m_files) {
            if (GetProductIdentifier(file) != id)
                continue;
            auto f = std::make_unique<Input>();
            f->file = file;
            // The first file of the product supplies the status text and the spacecraft number for
            // the whole product.
            if (inputs.empty()) {
                if (auto* status = dynamic_cast<IProjectedExportProgress*>(progress))
                    status->SetStatusText(plat::Format(
                        "Exporting %s product...",
                        CAHRPTFile::GetInstrumentName(CAHRPTFile::GetInstrumentCode(file->m_apid)).c_str()));
                spacecraft = file->m_spacecraft;
            }
            f->packet = file->CreatePacket();
            f->withHeader = file->m_packetsHaveHeader;
            if (!f->packet || !f->in.Open(file->GetPath(), plat::File::modeRead | plat::File::shareDenyWrite))
                return false;
            // First pass: count the packets in time order, note the first.
            int64_t last = -1;
            for (;;) {
                if (progress && progress->IsCancelled()) {
                    m_cancelled = true;
                    return false;
                }
                // Taken before the read, so that a later seek lands on the start of the packet and
                // not behind it.
                const uint64_t position = f->in.GetPosition();
                CCCSDSLevel1TimeCode code;
                const bool read = [&] {
                    try {
                        return f->packet->ReadFromFile(f->in);
                    } catch (const std::exception&) {
                        return false;
                    }
                }();
                if (!read)
                    break;
                // Packets without a valid time or running back in time are counted as skipped here
                // only; the merge passes over the same ones silently. An equal time is kept.
                if (!f->packet->GetTimeCode(&code) || !code.IsValid() || Key(code) < last) {
                    ++m_skipped;
                    continue;
                }
                last = Key(code);
                const uint64_t outSize = f->packet->GetHeldBytes() + (f->withHeader ? 0 : 8);
                ++mdrs;
                bytes += 26 + outSize;
                earliest = std::min(earliest, MsSince2000(code));
                latest = std::max(latest, MsSince2000(code));
                if (!f->hasFirst) {
                    f->hasFirst = true;
                    f->firstPosition = position;
                    f->current = Key(code);
                    f->currentMs = MsSince2000(code);
                    // Accepted packets of one file never run back, so comparing the first one of
                    // each file is enough to find the earliest packet of the product.
                    if (earliestCode.IsValid() ? Key(code) < Key(earliestCode) : true) {
                        earliestCode = code;
                        uint8_t* field = nullptr;
                        uint64_t length = 0;
                        // The field must hold 14 bytes: 8 of time code and then the 6 on-board
                        // time bytes copied here. They serve the header only with a fixed-format
                        // message.
                        if (f->packet->GetDataField(&field, &length, false) && length >= 14)
                            std::memcpy(earliestSBT, field + 8, 6);
                    }
                }
            }
            // A file without one usable packet is kept too, so the product can still be written
            // with a header and no MDR.
            inputs.push_back(std::move(f));
        }
    } catch (const std::exception&) {
        return false;
    }
    if (inputs.empty())
        return false;

    // The records in the order they are written: the inputs merged by time,
    // each input's packets that run back in time passed over, and a packet
    // that another input already gave (two receptions of one stretch)
    // written once. The header is counted by this same merge, so it declares
    // exactly the records that follow it.
    auto merge = [&](const std::function<bool(Input&, const std::vector<uint8_t>&)>& take) {
        // Every call rewinds all inputs and starts its state afresh, which is what lets the same
        // merge run once to count and once to write.
        for (auto& f : inputs) {
            f->current = -1;
            if (!f->hasFirst)
                continue;
            f->in.Seek(int64_t(f->firstPosition), plat::Stream::begin);
            CCCSDSLevel1TimeCode code;
            // The scan has already read this packet with success, so a failure now means the input
            // can no longer be relied on.
            if (!ReadPacket(*f, &code))
                return false;
            f->current = Key(code);
            f->currentMs = MsSince2000(code);
        }
        // One checker of each kind computes the error control of every packet of the product.
        CAHRPTCPPDUCRC crc;
        CAHRPTCPPDUVPC vpc;
        std::vector<uint8_t> packet, previous;
        int64_t lastWritten = -1;
        int written = 0;
        // Cancelling ends the loop but still returns true, so the callers have to look at
        // m_cancelled as well as at the result.
        while (!m_cancelled) {
            // The input with the smallest key goes next. The strict comparison lets the file added
            // first win when two keys are equal.
            Input* chosen = nullptr;
            for (auto& f : inputs)
                if (f->current >= 0 && (!chosen || f->current < chosen->current))
                    chosen = f.get();
            if (!chosen)
                break;
            // The number of records written so far is the sequence count for rebuilt headers. A
            // repeat does not raise it, so dropping one leaves no gap.
            if (!OutputPacket(*chosen, uint16_t(written), &crc, &vpc, &packet))
                return false;
            // The rebuilt header's sequence count and error control aside, a
            // repeat holds the same bytes at the same time.
            const bool repeat = chosen->current == lastWritten && packet.size() == previous.size() &&
                                packet.size() > 8 &&
                                std::equal(packet.begin() + 6, packet.end() - 2, previous.begin() + 6);
            // The first 6 and last 2 bytes were left out of the comparison: of a 110-byte packet
            // 102 bytes are compared. The test for more than 8 bytes keeps that range from being
            // empty or reversed.
            if (!repeat) {
                if (!take(*chosen, packet))
                    return false;
                ++written;
                // The swap keeps the written packet for the next comparison without copying it;
                // OutputPacket fills the other buffer anew.
                previous.swap(packet);
            }
            lastWritten = chosen->current;
            // If the file ends in the loop below, the input stays at -1 and drops out of the
            // merge.
            chosen->current = -1;
            for (;;) {
                CCCSDSLevel1TimeCode code;
                bool valid = false;
                try {
                    if (!chosen->packet->ReadFromFile(chosen->in))
                        break;
                    valid = chosen->packet->GetTimeCode(&code) && code.IsValid();
                } catch (const std::exception&) {
                    break;
                }
                // The same rule as in the first scan: a packet older than the one just taken from
                // this input is passed over, so the output times never run back.
                if (valid && Key(code) >= lastWritten) {
                    chosen->current = Key(code);
                    chosen->currentMs = MsSince2000(code);
                    break;
                }
            }
        }
        return true;
    };
    // The scan's counts still include packets that two inputs share, so the totals start again and
    // are taken from the merge.
    mdrs = 0;
    bytes = 3399;
    earliest = std::numeric_limits<int64_t>::max();
    latest = std::numeric_limits<int64_t>::min();
    try {
        const bool counted = merge([&](Input& f, const std::vector<uint8_t>& packet) {
            ++mdrs;
            bytes += 26 + packet.size();
            earliest = std::min(earliest, f.currentMs);
            latest = std::max(latest, f.currentMs);
            if (progress && progress->IsCancelled())
                m_cancelled = true;
            return true;
        });
        if (!counted || m_cancelled)
            return false;
    } catch (const std::exception&) {
        return false;
    }
    if (mdrs == 0) {
        // No packet times the product: the first and last packet times recorded for its
        // files, on the day of the pass start.
        const int64_t day = (m_passStart * 1000 - k2000Ms) / kDayMs * kDayMs;
        double first = std::numeric_limits<double>::max(), last = 0;
        for (const auto& f : inputs) {
            first = std::min(first, f->file->GetFirstPacketTime());
            last = std::max(last, f->file->GetLastPacketTime());
        }
        earliest = day + static_cast<int64_t>(first);
        // The end is kept from lying before the start, so the duration in the header cannot be
        // negative.
        latest = std::max(earliest, day + static_cast<int64_t>(last));
    }

    // Header values.
    const auto sensing = [](int64_t ms2000) { return FormatUTC((ms2000 + k2000Ms) / 1000, "%Y%m%d%H%M%SZ"); };
    const std::string start = sensing(earliest), end = sensing(latest);
    const std::string processing = FormatUTC(m_processingTime, "%Y%m%d%H%M%SZ");
    const std::string craft = spacecraft == 11 ? "M01" : spacecraft == 12 ? "M02" : spacecraft == 13 ? "M03" : "xxx";
    // With a 4-character identifier and three 15-character times the name is 67 characters,
    // exactly the width of PRODUCT_NAME. It is also the name of the file.
    const std::string name = Format("%s_%s_%s_%s_%s_%s_%s_%s_%s", id.c_str(), "HRP", "00", craft.c_str(),
                                    start.c_str(), end.c_str(), "N", "O", processing.c_str());
    int64_t orbitStart = 0, orbitEnd = 0;
    if (m_taggedText) {
        orbitStart = m_previousOrbit;
        // The product ends in the orbit it began in unless its last packet reaches the next
        // ascending node: with that node at 13:22, a last packet at 12:44 leaves both numbers
        // equal.
        orbitEnd = latest + k2000Ms < m_currentCrossing ? orbitStart : m_currentOrbit;
    } else {
        // The TBUS elements give the orbit number at their epoch and the nodal period in
        // minutes; the orbits since then are counted from the packet times.
        const TKeplerianElements& k = m_tbusKeplerian;
        const double period = k.line1Value2;
        // Without a usable period or orbit number both orbits stay 0.
        if (period > 0 && std::isfinite(period) && std::isfinite(k.line1Value1)) {
            const double epoch =
                static_cast<double>(MakeUTCTime(k.year, k.month, k.day, k.hour, k.minute, k.second).GetTime()) / 60.0 +
                k.millisecond / 60000.0;
            const auto orbitAt = [&](int64_t ms2000) {
                // All in minutes, with the fraction cut off: 250 minutes after an epoch in orbit
                // 1000, at a period of 101.3, gives 1002.47 and so 1002.
                const double orbit = (static_cast<double>(ms2000 + k2000Ms) / 60000.0 - epoch) / period + k.line1Value1;
                // An orbit number is 5 digits in the header; what lies outside is damage.
                return std::isfinite(orbit) && std::fabs(orbit) < 1e9 ? static_cast<int64_t>(std::trunc(orbit)) : 0;
            };
            orbitStart = orbitAt(earliest);
            orbitEnd = orbitAt(latest);
        }
    }
    // Latitude and longitude at the first line, then at the last, taken at the middle of the scan.
    // They stay 0 when the navigation has no line range.
    double sub[4] = {};
    int l0 = 0, l1 = 0;
    if (m_navigation->GetRawLineRange(&l0, &l1)) {
        const int centre = m_navigation->GetRawWidth() / 2;
        m_navigation->RawToLatLon(centre, l0, &sub[0], &sub[1]);
        m_navigation->RawToLatLon(centre, l1, &sub[2], &sub[3]);
        // Only the longitudes are moved into 0 to 360: -10.5 becomes 349.5 and is written as
        // 349500. Latitudes keep their sign.
        for (int k : {1, 3})
            if (sub[k] < 0)
                sub[k] += 360;
    }
    std::string vectorTime;
    double orbit[12] = {};
    if (m_taggedText) {
        const auto tm = plat::BreakDownUTC(m_epochMs / 1000);
        if (tm)
            vectorTime = Format("%04d%02d%02d%02d%02d%02d%03dZ", tm->tm_year + 1900, tm->tm_mon + 1, tm->tm_mday,
                                tm->tm_hour, tm->tm_min, tm->tm_sec, int(m_epochMs % 1000));
        std::copy(m_stateVector, m_stateVector + 12, orbit);
    } else {
        // The elements are the TBUS bulletin's own, the osculating elements of its state vector at
        // its epoch, as STATE_VECTOR_TIME and the Cartesian lines are: the elements of the
        // satellite settings belong to another element set at another epoch, and the orbit engine's
        // semi-major axis to that set too, so that a header mixing them would describe no one orbit.
        const TKeplerianElements& k = m_tbusKeplerian;
        // A two-digit year is taken as 20xx. The text is 18 characters, the full width of
        // STATE_VECTOR_TIME.
        vectorTime = Format("%04d%02d%02d%02d%02d%02d%03dZ", k.year < 100 ? 2000 + k.year : k.year, k.month, k.day,
                            k.hour, k.minute, k.second, k.millisecond);
        const double values[12] = {k.semiMajorAxis,  k.eccentricity,    k.inclination,     k.argumentOfPerigee,
                                   k.node,           k.meanAnomaly,     m_tbusCartesian.x, m_tbusCartesian.y,
                                   m_tbusCartesian.z, m_tbusCartesian.vx, m_tbusCartesian.vy, m_tbusCartesian.vz};
        std::copy(values, values + 12, orbit);
    }

    std::string body;
    body += MPHRLine("PRODUCT_NAME", 67, name);
    for (int k = 1; k <= 4; ++k)
        body += MPHRLine(Format("PARENT_PRODUCT_NAME_%d", k), 67, std::string(67, 'x'));
    body += MPHRLine("INSTRUMENT_ID", 4, id);
    body += MPHRLine("INSTRUMENT_MODEL", 3, "1");
    body += MPHRLine("PRODUCT_TYPE", 3, "HRP");
    body += MPHRLine("PROCESSING_LEVEL", 2, "00");
    body += MPHRLine("SPACECRAFT_ID", 3, craft);
    body += MPHRLine("SENSING_START", 15, start);
    body += MPHRLine("SENSING_END", 15, end);
    body += MPHRLine("SENSING_START_THEORETICAL", 15, start);
    body += MPHRLine("SENSING_END_THEORETICAL", 15, end);
    body += MPHRLine("PROCESSING_CENTRE", 4, "xxxx");
    body += MPHRLine("PROCESSOR_MAJOR_VERSION", 5, "1");
    body += MPHRLine("PROCESSOR_MINOR_VERSION", 5, "0");
    body += MPHRLine("FORMAT_MAJOR_VERSION", 5, "1");
    body += MPHRLine("FORMAT_MINOR_VERSION", 5, "0");
    body += MPHRLine("PROCESSING_TIME_START", 15, processing);
    body += MPHRLine("PROCESSING_TIME_END", 15, processing);
    body += MPHRLine("PROCESSING_MODE", 1, "N");
    body += MPHRLine("DISPOSITION_MODE", 1, "O");
    body += MPHRLine("RECEIVING_GROUND_STATION", 3, "xxx");
    body += MPHRLine("RECEIVE_TIME_START", 15, "xxxxxxxxxxxxxxZ");
    body += MPHRLine("RECEIVE_TIME_END", 15, "xxxxxxxxxxxxxxZ");
    body += MPHRLine("ORBIT_START", 5, Format("%lld", (long long)orbitStart));
    body += MPHRLine("ORBIT_END", 5, Format("%lld", (long long)orbitEnd));
    // The bytes this file really holds, also for packets stored without their header.
    body += MPHRLine("ACTUAL_PRODUCT_SIZE", 11, Format("%llu", (unsigned long long)bytes));
    body += MPHRLine("STATE_VECTOR_TIME", 18, vectorTime);
    static const char* const orbitKeys[12] = {"SEMI_MAJOR_AXIS", "ECCENTRICITY",    "INCLINATION", "PERIGEE_ARGUMENT",
                                              "RIGHT_ASCENSION", "MEAN_ANOMALY",    "X_POSITION",  "Y_POSITION",
                                              "Z_POSITION",      "X_VELOCITY",      "Y_VELOCITY",  "Z_VELOCITY"};
    // Powers of ten by index in orbitKeys: 6 for the first two and for positions and velocities, 3
    // for the angles. A semi-major axis of 7204.5 is written as 7204500000, which still fits the
    // 11 characters.
    static const int orbitPowers[12] = {6, 6, 3, 3, 3, 3, 6, 6, 6, 6, 6, 6};
    for (int k = 0; k < 12; ++k)
        body += MPHRLine(orbitKeys[k], 11, Real(orbit[k], orbitPowers[k]));
    body += MPHRLine("EARTH_SUN_DISTANCE_RATIO", 11, Real(0, 6));
    body += MPHRLine("LOCATION_TOLERANCE_RADIAL", 11, "0");
    body += MPHRLine("LOCATION_TOLERANCE_CROSSTRACK", 11, "0");
    body += MPHRLine("LOCATION_TOLERANCE_ALONGTRACK", 11, "0");
    body += MPHRLine("YAW_ERROR", 11, Real(0, 3));
    body += MPHRLine("ROLL_ERROR", 11, Real(0, 3));
    body += MPHRLine("PITCH_ERROR", 11, Real(0, 3));
    body += MPHRLine("SUBSAT_LATITUDE_START", 11, Real(sub[0], 3));
    body += MPHRLine("SUBSAT_LONGITUDE_START", 11, Real(sub[1], 3));
    body += MPHRLine("SUBSAT_LATITUDE_END", 11, Real(sub[2], 3));
    body += MPHRLine("SUBSAT_LONGITUDE_END", 11, Real(sub[3], 3));
    body += MPHRLine("LEAP_SECOND", 2, "0");
    body += MPHRLine("LEAP_SECOND_UTC", 15, "xxxxxxxxxxxxxxZ");
    // The 4 are the main header, the two pointer records and the single VIADR, as the totals below
    // declare.
    body += MPHRLine("TOTAL_RECORDS", 6, Format("%d", mdrs + 4));
    body += MPHRLine("TOTAL_MPHR", 6, "1");
    body += MPHRLine("TOTAL_SPHR", 6, "0");
    body += MPHRLine("TOTAL_IPR", 6, "2");
    body += MPHRLine("TOTAL_GEADR", 6, "0");
    body += MPHRLine("TOTAL_GIADR", 6, "0");
    body += MPHRLine("TOTAL_VEADR", 6, "0");
    body += MPHRLine("TOTAL_VIADR", 6, "1");
    body += MPHRLine("TOTAL_MDR", 6, Format("%d", mdrs));
    for (const char* key : {"COUNT_DEGRADED_INST_MDR", "COUNT_DEGRADED_PROC_MDR", "COUNT_DEGRADED_INST_MDR_BLOCKS",
                            "COUNT_DEGRADED_PROC_MDR_BLOCKS"})
        body += MPHRLine(key, 6, "0");
    body += MPHRLine("DURATION_OF_PRODUCT", 8, Real(double(latest - earliest), 0));
    body += MPHRLine("MILLISECONDS_OF_DATA_PRESENT", 8, Real(double(latest - earliest), 0));
    body += MPHRLine("MILLISECONDS_OF_DATA_MISSING", 8, Real(0, 0));
    body += MPHRLine("SUBSETTED_PRODUCT", 1, "F");
    // There are 72 lines of 33 characters plus widths that sum to 911, which makes 3287; with the
    // 20-byte record header that is the 3307 on which all later offsets rest. Adding a line or
    // changing a width means changing those offsets too.
    if (body.size() != 3287)
        return false;

    const int subclass = id == "HKTM" ? 4 : 0;
    std::vector<uint8_t> head(3399, 0);
    RecordHeader(head, 0, 1, 0, 2, 3307, earliest, latest);
    std::memcpy(head.data() + 20, body.data(), body.size());
    // The pointer records stand at 3307 and 3334. Each names the class of the record it points to
    // and that record's offset: class 7 at 3361 and class 8, the first MDR, at 3399. Without any
    // MDR the second offset is the end of the file.
    for (int k = 0; k < 2; ++k) {
        const size_t at = 3307 + size_t(k) * 27;
        RecordHeader(head, at, 3, 0, 1, 27, earliest, latest);
        head[at + 20] = k == 0 ? 7 : 8;
        head[at + 22] = uint8_t(k == 0 ? 0 : subclass);
        Put32(head, at + 23, k == 0 ? 3361 : 3399);
    }
    // The 38 bytes are the record header and 18 of clock data: the UTC reference from 3381, the
    // on-board count at 3391 and the clock step at 3395.
    RecordHeader(head, 3361, 7, 0, 2, 38, earliest, latest);
    if (m_taggedText) {
        const int64_t utc = m_utcReferenceMs - k2000Ms;
        Put16(head, 3381, DayOf(utc));
        Put32(head, 3383, uint32_t(utc % kDayMs));
        Put32(head, 3391, uint32_t(m_obtReference));
        Put32(head, 3395, uint32_t(m_clockStep));
    } else {
        // With a fixed-format message the earliest packet supplies the reference pair: its time
        // code gives the UTC and its on-board time bytes the count.
        const uint8_t* code = earliestCode.GetBytes();
        if (code)
            std::memcpy(head.data() + 3381, code, 8);
        const uint32_t coarse = uint32_t(earliestSBT[1]) << 16 | uint32_t(earliestSBT[2]) << 8 | earliestSBT[3];
        const uint32_t fine = uint32_t(earliestSBT[4]) << 8 | earliestSBT[5];
        // This puts bytes 1 to 4 into one 32-bit number and drops byte 5: 00 01 02 80 00 gives
        // coarse 258 and fine 32768, so 66048 + 128 = 66176.
        Put32(head, 3391, 256u * coarse + fine / 256u);
        // The clock step is the administrative message's: one the 32-bit field cannot hold is written as none.
        const double step = m_fixedClockStep * 1e12;
        // A step of 0.00390625 becomes 3906250000, just inside the field. A value that is not a
        // number fails both comparisons and also gives 0.
        Put32(head, 3395, step >= 0 && step < 4294967296.0 ? uint32_t(step) : 0u);
    }

    std::string path;
    if (!ComposePath(folder, name, &path, true))
        return false;
    // The records go to a temporary path, and the final name is taken only by Commit, after the
    // whole product was written and checked.
    plat::FileReplacement replacement;
    try {
        plat::File out;
        if (!replacement.Begin(path) ||
            !out.Open(replacement.GetTempPath(), plat::File::modeWrite | plat::File::shareExclusive))
            return false;
        if (progress)
            progress->OnProgress(0.0);
        out.Write(head.data(), head.size());
        std::vector<uint8_t> mdr;
        int k = 0;
        const bool merged = merge([&](Input& chosen, const std::vector<uint8_t>& packet) {
            if (k >= mdrs)
                return false; // the inputs changed under the export
            // Each MDR carries its packet's own day, also after midnight.
            mdr.assign(26, 0);
            // The 26 bytes are the record header, two zero bytes and the packet size at 22. A
            // packet of 110 bytes makes a record of 136.
            RecordHeader(mdr, 0, 8, subclass, 1, uint32_t(26 + packet.size()), chosen.currentMs, chosen.currentMs);
            Put32(mdr, 22, uint32_t(packet.size()));
            out.Write(mdr.data(), mdr.size());
            out.Write(packet.data(), packet.size());
            ++k;
            if (progress) {
                progress->OnProgress(double(k) / double(mdrs));
                if (progress->IsCancelled())
                    m_cancelled = true;
            }
            return true;
        });
        // The header was written before the records, so fewer records than it declares also fail
        // the product.
        if (!merged || (!m_cancelled && k != mdrs))
            return false;
        // The file was opened for exclusive use, so it is closed before Commit puts it in place.
        out.Close();
        if (m_cancelled)
            return false;
        if (!replacement.Commit())
            return false;
    } catch (const std::exception&) {
        return false;
    }
    return AddWrittenPath(path);
} catch (const std::exception&) {
    return false;
}
