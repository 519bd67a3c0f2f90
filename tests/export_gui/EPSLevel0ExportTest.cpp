// EPS level 0 products of synthetic Metop passes: the records and header keys
// at their places, the packets in time order and unchanged (or rebuilt with
// a packet error control that python3-crcmod agrees with), the orbit data of
// the administrative message; refusals, cancel; the packet-type filter; the
// dialog in the running program.
#include "common/TestUtil.h"
#include "common/WhenModal.h"
#include "controls/ProgressDlg.h"
#include "core/Registry.h"
#include "core/gui/PathDlg.h"
#include "export/AHRPTRawExporter.h"
#include "export/PacketFilter.h"
#include "export/ProjectedExporter.h"
#include "export/gui/EPSLevel0ExportDlg.h"
#include "export/gui/PolarExportDlg.h"
#include "fixtures/AhrptGenerator.h"
#include "platform/base/PictureProgress.h"
#include "polar/AHRPTFile.h"
#include "polar/AHRPTPacket.h"
#include "polar/AcquiredFileInfo.h"
#include "polar/CCSDSLevel1TimeCode.h"
#include "polar_gui/SubSamplerFixture.h"
#include "shell/MainFrame.h"
#include "shell/OstrelApp.h"

#include <QApplication>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// The 72 MPHR keys in order with their widths.
const std::pair<const char*, int> kKeys[] = {{"PRODUCT_NAME", 67},
                                             {"PARENT_PRODUCT_NAME_1", 67},
                                             {"PARENT_PRODUCT_NAME_2", 67},
                                             {"PARENT_PRODUCT_NAME_3", 67},
                                             {"PARENT_PRODUCT_NAME_4", 67},
                                             {"INSTRUMENT_ID", 4},
                                             {"INSTRUMENT_MODEL", 3},
                                             {"PRODUCT_TYPE", 3},
                                             {"PROCESSING_LEVEL", 2},
                                             {"SPACECRAFT_ID", 3},
                                             {"SENSING_START", 15},
                                             {"SENSING_END", 15},
                                             {"SENSING_START_THEORETICAL", 15},
                                             {"SENSING_END_THEORETICAL", 15},
                                             {"PROCESSING_CENTRE", 4},
                                             {"PROCESSOR_MAJOR_VERSION", 5},
                                             {"PROCESSOR_MINOR_VERSION", 5},
                                             {"FORMAT_MAJOR_VERSION", 5},
                                             {"FORMAT_MINOR_VERSION", 5},
                                             {"PROCESSING_TIME_START", 15},
                                             {"PROCESSING_TIME_END", 15},
                                             {"PROCESSING_MODE", 1},
                                             {"DISPOSITION_MODE", 1},
                                             {"RECEIVING_GROUND_STATION", 3},
                                             {"RECEIVE_TIME_START", 15},
                                             {"RECEIVE_TIME_END", 15},
                                             {"ORBIT_START", 5},
                                             {"ORBIT_END", 5},
                                             {"ACTUAL_PRODUCT_SIZE", 11},
                                             {"STATE_VECTOR_TIME", 18},
                                             {"SEMI_MAJOR_AXIS", 11},
                                             {"ECCENTRICITY", 11},
                                             {"INCLINATION", 11},
                                             {"PERIGEE_ARGUMENT", 11},
                                             {"RIGHT_ASCENSION", 11},
                                             {"MEAN_ANOMALY", 11},
                                             {"X_POSITION", 11},
                                             {"Y_POSITION", 11},
                                             {"Z_POSITION", 11},
                                             {"X_VELOCITY", 11},
                                             {"Y_VELOCITY", 11},
                                             {"Z_VELOCITY", 11},
                                             {"EARTH_SUN_DISTANCE_RATIO", 11},
                                             {"LOCATION_TOLERANCE_RADIAL", 11},
                                             {"LOCATION_TOLERANCE_CROSSTRACK", 11},
                                             {"LOCATION_TOLERANCE_ALONGTRACK", 11},
                                             {"YAW_ERROR", 11},
                                             {"ROLL_ERROR", 11},
                                             {"PITCH_ERROR", 11},
                                             {"SUBSAT_LATITUDE_START", 11},
                                             {"SUBSAT_LONGITUDE_START", 11},
                                             {"SUBSAT_LATITUDE_END", 11},
                                             {"SUBSAT_LONGITUDE_END", 11},
                                             {"LEAP_SECOND", 2},
                                             {"LEAP_SECOND_UTC", 15},
                                             {"TOTAL_RECORDS", 6},
                                             {"TOTAL_MPHR", 6},
                                             {"TOTAL_SPHR", 6},
                                             {"TOTAL_IPR", 6},
                                             {"TOTAL_GEADR", 6},
                                             {"TOTAL_GIADR", 6},
                                             {"TOTAL_VEADR", 6},
                                             {"TOTAL_VIADR", 6},
                                             {"TOTAL_MDR", 6},
                                             {"COUNT_DEGRADED_INST_MDR", 6},
                                             {"COUNT_DEGRADED_PROC_MDR", 6},
                                             {"COUNT_DEGRADED_INST_MDR_BLOCKS", 6},
                                             {"COUNT_DEGRADED_PROC_MDR_BLOCKS", 6},
                                             {"DURATION_OF_PRODUCT", 8},
                                             {"MILLISECONDS_OF_DATA_PRESENT", 8},
                                             {"MILLISECONDS_OF_DATA_MISSING", 8},
                                             {"SUBSETTED_PRODUCT", 1}};

// The casts come before the shifts because a byte of 0x80 or more moved up by 24 bits would not
// fit a signed int. There is no bounds check: the caller makes sure that four bytes follow the
// offset.
uint32_t BE32(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}
// Here the shift needs no cast first, since the largest result, 65535, fits an int. The caller
// keeps the offset at least two bytes before the end.
uint16_t BE16(const std::vector<uint8_t>& b, size_t at)
{
    return uint16_t(b[at] << 8 | b[at + 1]);
}

// The MPHR values by key, each checked at its fixed place.
std::map<std::string, std::string> MPHR(const std::vector<uint8_t>& b)
{
    // The expectations in this function record a failure and go on, so it returns whatever it has
    // read. The buffer must hold at least 3307 bytes, because the slices below are taken without a
    // length check.
    std::map<std::string, std::string> values;
    // The first 20 bytes are the binary header that each record starts with; the text lines follow
    // directly.
    size_t at = 20;
    for (const auto& [key, width] : kKeys) {
        // A line is 30 characters of key padded with blanks, "= ", the value and a line feed, so
        // it takes the width plus 33 bytes. PRODUCT_NAME with width 67 takes 100 bytes, from 20 to
        // 119.
        const std::string line(b.begin() + long(at), b.begin() + long(at + size_t(width) + 33));
        EXPECT_EQ(line.substr(0, 32), std::string(key) + std::string(30 - std::strlen(key), ' ') + "= ")
            << key;
        EXPECT_EQ(line.back(), '\n') << key;
        std::string v = line.substr(32, size_t(width));
        // Values are right-aligned, so the padding is on the left. For an all-blank value the
        // search returns npos and the erase empties the string, so the test sees an empty value,
        // not blanks.
        v.erase(0, v.find_first_not_of(' '));
        values[key] = v;
        at += size_t(width) + 33;
    }
    // The 72 widths add up to 911, and 72 times 33 is 2376; with the 20 header bytes that gives
    // 3307. A wrong width in the table shows here even if the text happens to match.
    EXPECT_EQ(at, 3307u);
    return values;
}

// Keeps together what one synthetic pass consists of: the plan it was made from, what the
// generator reports having written, the loaded files and a matching navigation. The tests hand raw
// pointers to the exporter, so the pass has to outlive each exporter that uses it.
struct Pass {
    fixtures::AhrptPassPlan plan;
    fixtures::AhrptPass written;
    std::vector<std::unique_ptr<CAcquiredFile>> files;
    std::unique_ptr<CSGP4Navigation> navigation;
    // Returns borrowed pointers in load order: 0 and 1 are the two AVHRR files, 2 is the
    // administrative message. An entry is null if a file failed to load or is of another class.
    std::vector<CAHRPTFile*> Files()
    {
        std::vector<CAHRPTFile*> v;
        for (auto& f : files)
            v.push_back(dynamic_cast<CAHRPTFile*>(f.get()));
        return v;
    }
};

// The default start of 36672000000 microseconds is 10:11:12 of the day. Expectations on times,
// durations and orbit numbers in the tests below are worked out from it.
std::unique_ptr<Pass> MakePass(const std::string& folder, bool header, int64_t startUs = 36672000000,
                               const std::string& adminXml = std::string())
{
    auto p = std::make_unique<Pass>();
    p->plan.adminXml = adminXml;
    p->plan.lines = 30;
    p->plan.nightFromLine = 15;
    p->plan.missingLines = {4};
    p->plan.withHeader = header;
    p->plan.startUs = startUs;
    // EXPECT is used because the ASSERT macros return without a value, which a function with a
    // result does not allow.
    EXPECT_TRUE(fixtures::WriteAhrptPass(folder, p->plan, &p->written));
    // The order of this list is what the tests rely on when they take index 2 as the source of the
    // orbit data.
    for (const std::string& info : {p->written.avhrrInfo[0], p->written.avhrrInfo[1], p->written.adminInfo})
        p->files.push_back(LoadInfoFile(info, 210));
    // The navigation covers the same number of lines from the same start as the packets. The start
    // goes in as milliseconds of the day, so the microseconds are divided by 1000.
    p->navigation = subtest::TrackNavigation(3, 2048, p->plan.lines, p->written.passStart,
                                             double(startUs / 1000), 5, 1.0);
    return p;
}

// An IASI file (APID 130, packet error control CRC-16) of n packets, one a second.
std::unique_ptr<CAHRPTFile> IasiFile(const std::string& folder, const Pass& pass, bool header, int n,
                                     int64_t offsetUs = 0)
{
    // The probe packet serves to learn the full size. Taking off the 6-byte primary header, the
    // 8-byte time code and the 2 bytes of error control leaves the bytes to fill.
    auto probe = CreateAHRPTPacket(130, true);
    const size_t after = size_t(probe->GetSize()) - 6 - 8 - 2;
    std::vector<uint8_t> bytes;
    for (int k = 0; k < n; ++k) {
        std::vector<uint8_t> data(after);
        // The pattern depends on the second counted from the pass start, not on the packet number.
        // With an offset of 1000000, packet 0 gets the bytes that packet 1 of a file without
        // offset has, so the two are true duplicates. Values wrap at 256.
        for (size_t i = 0; i < after; ++i)
            data[i] =
                uint8_t(i * 7 + size_t(k + offsetUs / 1000000) * 13); // the same bytes at the same second
        // Packets are one second apart and each lies 500 microseconds after its millisecond, so
        // the microsecond part of the time code is never zero in these files.
        const auto packet = fixtures::MakeAhrptPacket(
            130, uint16_t(k), pass.plan.day, pass.plan.startUs + offsetUs + int64_t(k) * 1000000 + 500, data,
            header);
        bytes.insert(bytes.end(), packet.begin(), packet.end());
    }
    CSatelliteSettings settings;
    auto file = std::make_unique<CAHRPTFile>(pass.plan.spacecraft, 130, pass.written.passStart, 0, 5,
                                             settings, 0.0, 0.0, 0.0);
    // The flag has to agree with the way the packets were built above, since with and without
    // header they differ in length and the reader needs to know where each one starts.
    file->m_packetsHaveHeader = header;
    const std::string path = folder + "/" + file->GetName(true, false, true);
    testutil::WriteFileBytes(path, bytes);
    EXPECT_TRUE(file->Open(path, false));
    // The object was made by hand rather than loaded from an information file, so the times that
    // such a file would supply are filled in here. AddFile refuses a file whose first packet time
    // was never set.
    file->m_firstPacketTime.Set(pass.plan.day, pass.plan.startUs / 1000, 500);
    // For n packets the last is n - 1 seconds after the first: 5 packets give 4000 ms. With n = 0
    // this lands one second before the first, so the test of the empty product sets its own last
    // time.
    file->m_lastPacketTime.Set(pass.plan.day, pass.plan.startUs / 1000 + (n - 1) * 1000, 500);
    return file;
}

// A progress sink that turns to cancelled after a number of progress calls. The default limit is
// high enough for a small export to run through; with a limit of 5 the sixth call makes it report
// a cancel.
struct Cancel : plat::IProgressNotification {
    int calls = 0, after = 1000000;
    void OnProgress(double) override { ++calls; }
    bool IsCancelled() override { return calls > after; }
};

// Checks the packets with an independent CRC implementation. It starts at 3399, behind the leading
// records, takes the record size from bytes 4 to 7, and skips 26 bytes to reach the packet. The
// last two packet bytes hold the expected value. It prints the number of packets and the number of
// mismatches.
const char kCrcScript[] = R"PY(
import sys, crcmod.predefined
crc = crcmod.predefined.mkCrcFun('crc-ccitt-false')
data = open(sys.argv[1], 'rb').read()
at, bad, n = 3399, 0, 0
while at < len(data):
    size = int.from_bytes(data[at + 4:at + 8], 'big')
    packet = data[at + 26:at + size]
    n += 1
    if crc(packet[:-2]) != int.from_bytes(packet[-2:], 'big'):
        bad += 1
    at += size
print(n, bad)
)PY";

// The progress window as the exporter sees it: its parts and status lines.
struct PartsRecorder : IProjectedExportProgress {
    void OnProgress(double) override {}
    void SetParts(int n, bool) override { parts = n; }
    void NextPart() override { ++next; }
    bool SetStatusText(const std::string& text) override
    {
        // Each text is kept, so a test can check both how many were sent and how they read.
        status.push_back(text);
        return true;
    }
    int parts = 0, next = 0;
    std::vector<std::string> status;
};

// Walks the exporter's list from its first path until an empty string marks the end, and compares
// the number with the exporter's own count. The paths are copied out, so the result stays usable
// when the exporter runs again.
std::vector<std::string> Written(CAHRPTRawExporter& exporter)
{
    std::vector<std::string> paths;
    for (std::string p = exporter.GetFirstWrittenPath(); !p.empty(); p = exporter.GetNextWrittenPath())
        paths.push_back(p);
    EXPECT_EQ(static_cast<int>(paths.size()), exporter.GetWrittenPathCount());
    return paths;
}

} // namespace

// Both forms of stored packet are run through the same checks. Packets stored with a header must
// come out byte for byte, while the others get a header and an error control added, which can only
// be checked by their rules.
TEST(EPSLevel0Export, ProductsOfAMetopPass)
{
    REQUIRE_PYTHON_MODULES("crcmod");
    for (bool header : {true, false}) {
        SCOPED_TRACE(header ? "packets with header" : "packets without header");
        // Input and output are separate folders, so the source files cannot be mistaken for
        // products.
        const std::string folder = testutil::MakeTempDir("eps"), out = testutil::MakeTempDir("eps-out");
        auto pass = MakePass(folder, header);
        auto iasi = IasiFile(folder, *pass, header, 5);
        CAHRPTEPSLevel0Exporter exporter;
        exporter.SetNavigation(pass->navigation.get());
        std::vector<CAHRPTFile*> files = pass->Files();
        // This has to stop the test, because index 2 is used right after it.
        ASSERT_EQ(files.size(), 3u);
        ASSERT_TRUE(exporter.ReadOrbitData(files[2]));
        EXPECT_TRUE(exporter.IsTaggedText());
        for (CAHRPTFile* f : files)
            ASSERT_TRUE(exporter.AddFile(f));
        ASSERT_TRUE(exporter.AddFile(iasi.get()));
        // The counts are inputs per product, not products: four files make three products, since
        // both AVHRR files go into one.
        EXPECT_EQ(exporter.GetProducts(),
                  (std::map<std::string, int>{{"AVHR", 2}, {"HKTM", 1}, {"IASI", 1}}));
        PartsRecorder progress;
        ASSERT_TRUE(exporter.Export(out, &progress));
        ASSERT_EQ(Written(exporter).size(), 3u);
        // The file list is walked in the order of adding. That order also decides which packet
        // goes first when two have the same time.
        std::vector<CAHRPTFile*> added = files, walked;
        added.push_back(iasi.get());
        for (CAHRPTFile* f = exporter.GetFirstFile(); f; f = exporter.GetNextFile())
            walked.push_back(f);
        EXPECT_EQ(walked, added);
        EXPECT_EQ(exporter.GetFileCount(), 4);
        // One part of the bar and one status line for each product, named by its instrument.
        EXPECT_EQ(progress.parts, 3);
        // The bar moves on between products, so three parts need two steps.
        EXPECT_EQ(progress.next, 2);
        ASSERT_EQ(progress.status.size(), 3u);
        // "Exporting " has 10 characters and " product..." has 11. A length above 22 therefore
        // leaves at least two characters for the instrument name between them.
        for (const std::string& line : progress.status)
            EXPECT_TRUE(line.rfind("Exporting ", 0) == 0 && line.size() > 22 &&
                        line.substr(line.size() - 11) == " product...")
                << line;

        // The first four characters of a file name are the product identifier, which makes a
        // convenient key. The three products have different ones, so none replaces another.
        std::map<std::string, std::string> byId;
        for (const std::string& p : Written(exporter))
            byId[fs::path(p).filename().string().substr(0, 4)] = p;
        const std::vector<uint8_t> b = testutil::ReadFileBytes(byId.at("AVHR"));
        const auto v = MPHR(b);
        // The name fills the 67 characters of PRODUCT_NAME exactly, so the header value compared
        // next has no padding that could hide a shorter name.
        EXPECT_EQ(fs::path(byId.at("AVHR")).filename().string().size(), 67u);
        EXPECT_EQ(v.at("PRODUCT_NAME"), fs::path(byId.at("AVHR")).filename().string());
        EXPECT_EQ(v.at("INSTRUMENT_ID"), "AVHR");
        EXPECT_EQ(v.at("SPACECRAFT_ID"), "M02");
        EXPECT_EQ(v.at("SENSING_START"), "20240305101112Z");
        EXPECT_EQ(v.at("TOTAL_MDR"), "29");
        // The 29 data records plus four in front: the MPHR, two IPRs and the VIADR.
        EXPECT_EQ(v.at("TOTAL_RECORDS"), "33");
        EXPECT_EQ(v.at("ACTUAL_PRODUCT_SIZE"), std::to_string(b.size()));
        // The orbit data of the administrative message.
        EXPECT_EQ(v.at("ORBIT_START"), "59123");
        EXPECT_EQ(v.at("ORBIT_END"), "59123");
        EXPECT_EQ(v.at("STATE_VECTOR_TIME"), "20240305093001250Z");
        // Eccentricity is stored in millionths and angles in thousandths of a degree, so 1150 is
        // 0.00115 and 98700 is 98.7 degrees.
        EXPECT_EQ(v.at("ECCENTRICITY"), "1150");
        EXPECT_EQ(v.at("INCLINATION"), "98700");
        EXPECT_EQ(v.at("PERIGEE_ARGUMENT"), "87500");
        EXPECT_EQ(v.at("DURATION_OF_PRODUCT"), std::to_string((29 * 1000 + 3) / 6)); // lines 0 to 29
        // Records: MPHR, IPRs, VIADR, then MDRs in time order, each packet as in the pass.
        EXPECT_EQ(b[0], 1);
        // Bytes 4 to 7 of a record header hold the size of the whole record. The first record ends
        // at 3307, where the next begins.
        EXPECT_EQ(BE32(b, 4), 3307u);
        EXPECT_EQ(b[3307], 3);
        // An index record is 27 bytes: the 20-byte header, the class of the record it points to at
        // 20, and that record's offset from the file start at 23. The two fill 3307 to 3360, so
        // the first points to 3361 and the second, for the data records, to 3399.
        EXPECT_EQ(b[3307 + 20], 7);
        EXPECT_EQ(BE32(b, 3307 + 23), 3361u);
        EXPECT_EQ(b[3334 + 20], 8);
        EXPECT_EQ(BE32(b, 3334 + 23), 3399u);
        EXPECT_EQ(b[3361], 7);
        EXPECT_EQ(BE32(b, 3361 + 4), 38u);
        EXPECT_EQ(BE32(b, 3361 + 30), 0xFFFFFFFFu); // low 32 bits of ccu-obt-0
        // The message gives the clock step as 15.2587890625; the record holds its whole part.
        EXPECT_EQ(BE32(b, 3361 + 34), 15u);
        // The walk starts behind the leading records: 3307 + 27 + 27 + 38 = 3399.
        size_t at = 3399;
        // Lower than any key the loop can compute, so the first record passes the order check.
        int64_t last = -1;
        int mdrs = 0;
        // Packets stored without header lack the 6-byte primary header and the 2 bytes of error
        // control: 12966 - 8 = 12958. The figure is the stride used below to find a packet in its
        // source file.
        const uint64_t stored = header ? 12966 : 12958;
        // 26 bytes are the record header plus the six in front of the packet; with fewer left
        // there is no further record to read.
        while (at + 26 <= b.size()) {
            ASSERT_EQ(b[at], 8);
            const uint32_t size = BE32(b, at + 4);
            // The packet length at byte 22 and the record size have to agree. These stop the test
            // rather than note a failure, because a wrong size would send the walk to a
            // meaningless place, and a size of 0 would keep it there forever.
            ASSERT_EQ(BE32(b, at + 22), size - 26);
            ASSERT_EQ(size - 26, 12966u);
            const std::vector<uint8_t> packet(b.begin() + long(at + 26), b.begin() + long(at + size));
            CCCSDSLevel1TimeCode code(packet.data() + 6, 8);
            // Day, millisecond and microsecond become one number of microseconds, so that order
            // can be checked across a change of day as well.
            const int64_t key = int64_t(code.GetDay()) * 86400000000LL +
                                int64_t(code.GetMillisecondOfDay()) * 1000 + code.GetMicroseconds();
            EXPECT_GE(key, last);
            last = key;
            // The packet of that line as the pass holds it (the line from its time).
            const int64_t us = int64_t(code.GetMillisecondOfDay()) * 1000 + code.GetMicroseconds();
            int line = 0;
            // Looks for the line whose planned time equals the packet's to the microsecond. If
            // none matches, the loop ends at the line count and the assertion after it fails.
            while (line < pass->plan.lines && fixtures::AhrptLineMicroseconds(pass->plan, line) != us)
                ++line;
            ASSERT_LT(line, pass->plan.lines);
            const int apidIndex = line >= 15 ? 1 : 0;
            const std::vector<uint8_t> source = testutil::ReadFileBytes(pass->written.avhrrPath[apidIndex]);
            const size_t index = size_t(pass->written.lineIndex[apidIndex][size_t(line)]);
            const std::vector<uint8_t> original(source.begin() + long(index * stored),
                                                source.begin() + long((index + 1) * stored));
            if (header) {
                EXPECT_EQ(packet, original);
            } else {
                // The stored bytes must follow the six new header bytes unchanged. The comparison
                // ends two bytes before the packet does, where the added error control stands.
                EXPECT_TRUE(std::equal(original.begin(), original.end(), packet.begin() + 6));
                // The lower 14 bits of the second header word are the sequence count. The counter
                // is raised at the end of the loop, so the first packet is expected to carry 0.
                EXPECT_EQ(BE16(packet, 2) & 0x3FFF, mdrs); // the MDR index as sequence count
                // The APID is the lower 11 bits of the first header word. Taking it from the
                // rebuilt packet means that a wrong one selects the wrong packet type and the
                // check of the error control fails.
                auto view = CreateAHRPTPacketOnBuffer(
                    BE16(packet, 0) & 0x7FF, const_cast<uint8_t*>(packet.data()), packet.size(), true);
                EXPECT_TRUE(view->CheckErrorControl(nullptr, nullptr));
            }
            ++mdrs;
            at += size;
        }
        EXPECT_EQ(mdrs, 29);
        // The last record has to end exactly at the end of the file; trailing bytes would pass the
        // loop unnoticed.
        EXPECT_EQ(at, b.size());

        // The IASI packets carry CRC-16/CCITT, also where they were rebuilt.
        std::string crcOut;
        ASSERT_EQ(testutil::RunPython(kCrcScript, {byId.at("IASI")}, &crcOut), 0) << crcOut;
        // Five packets and no mismatch, for packets copied with their header as well as for
        // rebuilt ones.
        EXPECT_EQ(crcOut, "5 0\n");
        const std::vector<uint8_t> h = testutil::ReadFileBytes(byId.at("HKTM"));
        // The second index record names, at byte 22, the subclass of the records it points to, and
        // a data record carries its own at byte 2. The two must match for a reader that goes by
        // the index.
        EXPECT_EQ(h[3334 + 22], 4);
        EXPECT_EQ(h[3399 + 2], 4);
    }
}

// The older administrative message carries a TBUS bulletin part instead of tagged text: the orbit
// numbers then come from its epoch, nodal period and orbit number, counted at the first and the
// last packet of the product. Here an orbit of 10 minutes begins between them.
TEST(EPSLevel0Export, OrbitNumbersOfTheFixedFormatMessage)
{
    const std::string folder = testutil::MakeTempDir("eps-fixed"),
                      out = testutil::MakeTempDir("eps-fixed-out");
    // The pass is written in the usual way first; the administrative packet and one AVHRR time are
    // then replaced on disk.
    auto pass = MakePass(folder, true);
    // The bulletin part as the message carries it: its lines at fixed places, one text (the
    // reader prefixes it with ten characters). Epoch 2024-03-05 10:01:12.150, orbit 4321, nodal
    // period 10.0000 minutes, a state vector of a polar orbit.
    std::string s(311, ' ');
    const auto put = [&s](size_t at, const std::string& text) { s.replace(at, text.size(), text); };
    put(10, " 4321");
    // Year, month, day, hour, minute, second and milliseconds run together, with two digits for
    // the year.
    put(29, "240305100112150");
    // Minutes with four decimals and no point: 010.0000.
    put(45, "0100000");
    put(53, "72000000 00000000");
    put(107, "3");
    // Position (1234.5678, -2345.6789, 6543.2109) km, velocity (-1.234567, 6.789012, 2.661234) km/s.
    put(126, "012345678");
    put(136, "M023456789");
    put(148, "065432109");
    put(158, "M01234567");
    put(168, "P06789012");
    put(178, "P02661234");
    put(213, "5");
    std::vector<uint8_t> user(24 + 503, 0); // from byte 27 of the source data: the text at 51
    // The first ten characters are left out because the reader adds them itself. Index 10 of the
    // text goes to byte 24 of the buffer, which is byte 51 of the source data, as 27 + 24.
    for (size_t i = 10; i < s.size(); ++i)
        user[24 + i - 10] = uint8_t(s[i]);
    // The clock step, 2^-16 s, as a big-endian double at source byte 31.
    const double step = 1.0 / 65536;
    // Copying the bits into an integer and shifting them out from the top gives big-endian bytes
    // whatever the byte order of the machine. The first goes to buffer byte 4, source byte 31.
    uint64_t stepBits = 0;
    std::memcpy(&stepBits, &step, sizeof step);
    for (int i = 0; i < 8; ++i)
        user[size_t(4 + i)] = uint8_t(stepBits >> (56 - 8 * i));
    // The files were already loaded by MakePass, so this works because the exporter takes the
    // packets from disk when it is asked for the orbit data, not from something kept at load time.
    testutil::WriteFileBytes(pass->written.adminPath,
                             fixtures::MakeAhrptAdminPacket(user, pass->plan.day, pass->plan.startUs, true));
    // The satellite binary time of the pass's earliest packet (the first of the first AVHRR file).
    std::vector<uint8_t> avhrr = testutil::ReadFileBytes(pass->written.avhrrPath[0]);
    // The first byte is deliberately not part of the on-board time. Its 0xAA would show up in the
    // product if the field were read one byte too early.
    const uint8_t sbt[6] = {0xAA, 0x01, 0x02, 0x03, 0x04, 0x05};
    // Byte 14 is the place behind the 6-byte primary header and the 8-byte time code.
    std::copy(sbt, sbt + 6, avhrr.begin() + 14);
    testutil::WriteFileBytes(pass->written.avhrrPath[0], avhrr);
    // The first and last line of the product: 10:11:12.000 and 10:11:16.833, 9.9975 and
    // 10.0781 minutes after the epoch.
    ASSERT_EQ(fixtures::AhrptLineMicroseconds(pass->plan, 0), 36672000000);
    ASSERT_EQ(fixtures::AhrptLineMicroseconds(pass->plan, 29), 36676833333);

    std::vector<CAHRPTFile*> files = pass->Files();
    CAHRPTEPSLevel0Exporter exporter;
    exporter.SetNavigation(pass->navigation.get());
    ASSERT_TRUE(exporter.ReadOrbitData(files[2]));
    // Shows that the replaced message was read as the fixed format; otherwise the rest of the test
    // would prove nothing about it.
    EXPECT_FALSE(exporter.IsTaggedText());
    // The administrative file gives the orbit data but is not added as an input, so there is one
    // product and no housekeeping file.
    ASSERT_TRUE(exporter.AddFile(files[0]));
    ASSERT_TRUE(exporter.AddFile(files[1]));
    ASSERT_TRUE(exporter.Export(out, nullptr));
    ASSERT_EQ(Written(exporter).size(), 1u);
    const std::vector<uint8_t> product = testutil::ReadFileBytes(Written(exporter)[0]);
    const auto v = MPHR(product);
    // The VIADR: the earliest packet's time code as stored, its on-board time from bytes 1 to 5 of
    // its binary time (0x010203 x 256 + 0x0405 / 256) and the clock step in picoseconds.
    EXPECT_TRUE(std::equal(product.begin() + 3381, product.begin() + 3389, avhrr.begin() + 6));
    EXPECT_EQ(BE16(product, 3389), 0);
    // 0x0405 / 256 drops the last byte and leaves 4, so the value is 0x01020304.
    EXPECT_EQ(BE32(product, 3391), 0x010203u * 256 + 0x0405 / 256);
    // 2^-16 s is 15258789.0625 picoseconds, cut to whole picoseconds.
    EXPECT_EQ(BE32(product, 3395), 15258789u);
    // The first packet is 599.85 s after the epoch, less than one period of 600 s, so the
    // bulletin's number stands. The last is 604.683 s after it, so one full period is added.
    EXPECT_EQ(v.at("ORBIT_START"), "4321");
    EXPECT_EQ(v.at("ORBIT_END"), "4322");
    // The state vector and its elements are the bulletin's, at its epoch: the osculating elements
    // of its position and velocity (two-body, with the bulletin's gravitational parameter).
    EXPECT_EQ(v.at("STATE_VECTOR_TIME"), "20240305100112150Z");
    // Kilometres become millimetres and km/s become mm/s: 1234.5678 km is 1234567800 and -1.234567
    // km/s is -1234567.
    EXPECT_EQ(v.at("X_POSITION"), "1234567800");
    EXPECT_EQ(v.at("Y_POSITION"), "-2345678900");
    EXPECT_EQ(v.at("Z_POSITION"), "6543210900");
    EXPECT_EQ(v.at("X_VELOCITY"), "-1234567");
    EXPECT_EQ(v.at("Y_VELOCITY"), "6789012");
    EXPECT_EQ(v.at("Z_VELOCITY"), "2661234");
    // Asked for this late so that the checks above do not depend on numpy.
    REQUIRE_PYTHON_MODULES("numpy");
    // Works out the elements independently with vector algebra. The two inverse cosines give
    // angles up to 180 degrees, so the sign of the eccentricity vector's z and that of r · v
    // decide whether the result is taken from the full circle. The order and scale of the printed
    // numbers must match the keys read below.
    const char* script = R"PY(
import numpy as np
mu = 398600.64
r = np.array([1234.5678, -2345.6789, 6543.2109])
v = np.array([-1.234567, 6.789012, 2.661234])
h = np.cross(r, v)
n = np.cross([0.0, 0.0, 1.0], h)
e = ((v @ v - mu / np.linalg.norm(r)) * r - (r @ v) * v) / mu
a = 1.0 / (2.0 / np.linalg.norm(r) - (v @ v) / mu)
ecc = np.linalg.norm(e)
inc = np.degrees(np.arccos(h[2] / np.linalg.norm(h)))
raan = np.degrees(np.arctan2(n[1], n[0])) % 360.0
argp = np.degrees(np.arccos(n @ e / (np.linalg.norm(n) * ecc)))
if e[2] < 0:
    argp = 360.0 - argp
nu = np.arccos(e @ r / (ecc * np.linalg.norm(r)))
if r @ v < 0:
    nu = 2 * np.pi - nu
E = 2 * np.arctan2(np.sqrt(1 - ecc) * np.sin(nu / 2), np.sqrt(1 + ecc) * np.cos(nu / 2))
M = np.degrees(E - ecc * np.sin(E)) % 360.0
print('%.0f %.0f %.0f %.0f %.0f %.0f' % (a * 1e6, ecc * 1e6, inc * 1e3, argp * 1e3, raan * 1e3, M * 1e3))
)PY";
    std::string elements;
    ASSERT_EQ(testutil::RunPython(script, {}, &elements), 0) << elements;
    std::istringstream expected(elements);
    for (const char* key : {"SEMI_MAJOR_AXIS", "ECCENTRICITY", "INCLINATION", "PERIGEE_ARGUMENT",
                            "RIGHT_ASCENSION", "MEAN_ANOMALY"}) {
        // A semi-major axis of several thousand kilometres in millimetres exceeds 32 bits.
        long long want = 0;
        ASSERT_TRUE(expected >> want) << elements;
        // The last printed digit may round either way.
        EXPECT_LE(std::llabs(std::stoll(v.at(key)) - want), 1) << key << " " << elements;
    }
}

TEST(EPSLevel0Export, RefusalsGapsCancelAndMidnight)
{
    const std::string folder = testutil::MakeTempDir("eps-bad"), out = testutil::MakeTempDir("eps-bad-out");
    auto pass = MakePass(folder, true);
    std::vector<CAHRPTFile*> files = pass->Files();
    {
        // No navigation, or no orbit data: nothing is written.
        CAHRPTEPSLevel0Exporter exporter;
        ASSERT_TRUE(exporter.ReadOrbitData(files[2]));
        exporter.AddFile(files[0]);
        EXPECT_FALSE(exporter.Export(out, nullptr));
        CAHRPTEPSLevel0Exporter other;
        other.SetNavigation(pass->navigation.get());
        EXPECT_FALSE(other.ReadOrbitData(files[0])); // only the administrative message has orbit data
        other.AddFile(files[0]);
        EXPECT_FALSE(other.Export(out, nullptr));
        EXPECT_TRUE(fs::is_empty(out));
    }
    {
        // A first packet at midnight is a time; only a time never set is refused.
        const CCCSDSLevel1TimeCode kept = files[0]->m_firstPacketTime;
        CAHRPTEPSLevel0Exporter exporter;
        // Midnight is a day with zero milliseconds, whereas a time that was never set has day 0
        // too. The day is what tells them apart.
        files[0]->m_firstPacketTime.Set(kept.GetDay(), 0, 0);
        EXPECT_TRUE(exporter.AddFile(files[0]));
        files[0]->m_firstPacketTime.Set(0, 0, 0);
        EXPECT_FALSE(exporter.AddFile(files[0]));
        // The blocks below add this same file object, so it has to get its real time back.
        files[0]->m_firstPacketTime = kept;
    }
    // Damaged administrative messages: refused with the orbit data incomplete.
    const std::string xml = fixtures::AhrptAdminXml();
    // The cut removes the processing part and what follows, and the root element is closed again,
    // so the message is refused for what it lacks and not for broken markup.
    const std::string noProcessing = xml.substr(0, xml.find(" <processing>")) + "</admin-message>\n";
    std::string early = xml;
    // Both replaced stamps are 24 characters long. If the fixture's text changed, find would
    // return npos and replace would throw, so the test cannot quietly run on an undamaged message.
    early.replace(early.find("2024-03-05T11:11:22.500Z"), 24, "2024-03-05T10:00:00.000Z");
    std::string otherOrbit = xml;
    // The first match alone is changed; 13 characters cover the attribute with its quotes.
    otherOrbit.replace(otherOrbit.find("orbit=\"59123\""), 13, "orbit=\"59000\"");
    for (const std::string& damaged : {noProcessing, early, otherOrbit, std::string("not a message")}) {
        const std::string f = testutil::MakeTempDir("eps-admin");
        fixtures::AhrptPassPlan plan;
        plan.lines = 3;
        plan.adminXml = damaged;
        fixtures::AhrptPass written;
        ASSERT_TRUE(fixtures::WriteAhrptPass(f, plan, &written));
        auto admin = LoadInfoFile(written.adminInfo, 210);
        CAHRPTEPSLevel0Exporter exporter;
        EXPECT_FALSE(exporter.ReadOrbitData(dynamic_cast<CAHRPTFile*>(admin.get())));
        // A failed read must not leave part of the data behind, which a later export could take as
        // complete.
        EXPECT_FALSE(exporter.HasOrbitData());
    }

    // A packet whose time runs backwards is passed over; a cancelled export leaves no file.
    {
        std::vector<uint8_t> bytes = testutil::ReadFileBytes(pass->written.avhrrPath[0]);
        const std::vector<uint8_t> stale = fixtures::MakeAhrptAvhrrPacket(pass->plan, 0, 99);
        bytes.insert(bytes.begin() + 12966 * 3, stale.begin(), stale.end());
        testutil::WriteFileBytes(pass->written.avhrrPath[0], bytes);
        CAHRPTEPSLevel0Exporter exporter;
        exporter.SetNavigation(pass->navigation.get());
        ASSERT_TRUE(exporter.ReadOrbitData(files[2]));
        exporter.AddFile(files[0]);
        exporter.AddFile(files[1]);
        ASSERT_TRUE(exporter.Export(out, nullptr));
        EXPECT_EQ(exporter.GetSkippedPackets(), 1);
        const auto v = MPHR(testutil::ReadFileBytes(Written(exporter).at(0)));
        EXPECT_EQ(v.at("TOTAL_MDR"), "29");
        // Removing the finished product makes the folder empty, so the check after the cancel
        // concerns the second run alone.
        fs::remove(Written(exporter).at(0));
        Cancel cancel;
        // The cancel comes with the sixth progress call, in the middle of the export, when output
        // may already have been started.
        cancel.after = 5;
        EXPECT_FALSE(exporter.Export(out, &cancel));
        EXPECT_TRUE(exporter.IsCancelled());
        EXPECT_TRUE(fs::is_empty(out));
    }

    // Over midnight: the MDRs after it carry the next day.
    const std::string late = testutil::MakeTempDir("eps-midnight");
    std::string nextDay = fixtures::AhrptAdminXml();
    // The message's own time moves to 01:00 of the next day, so that it still lies after a pass
    // that runs over midnight. A message that is too early is refused, as shown above.
    nextDay.replace(nextDay.find("2024-03-05T11:11:22.500Z"), 24, "2024-03-06T01:00:00.000Z");
    auto night = MakePass(late, true, 86400000000LL - 2000000, nextDay);
    std::vector<CAHRPTFile*> nightFiles = night->Files();
    CAHRPTEPSLevel0Exporter exporter;
    exporter.SetNavigation(night->navigation.get());
    ASSERT_TRUE(exporter.ReadOrbitData(nightFiles[2]));
    exporter.AddFile(nightFiles[0]);
    exporter.AddFile(nightFiles[1]);
    const std::string nightOut = testutil::MakeTempDir("eps-midnight-out");
    {
        ASSERT_TRUE(exporter.Export(nightOut, nullptr));
        const std::vector<uint8_t> b = testutil::ReadFileBytes(Written(exporter).at(0));
        // Bytes 8 and 9 of a record header are the day of its start time, counted from 1 January
        // 2000: 8830 is 5 March 2024.
        EXPECT_EQ(BE16(b, 3399 + 8), 8830);
        size_t at = 3399;
        uint16_t lastDay = 0;
        while (at + 26 <= b.size()) {
            lastDay = BE16(b, at + 8);
            at += BE32(b, at + 4);
        }
        EXPECT_EQ(lastDay, 8831);
    }
}

// Two inputs of one product whose times overlap (two receptions of the same
// stretch, or a file listed twice): the product holds each packet time once,
// in time order, and its header declares exactly the records and bytes it holds.
TEST(EPSLevel0Export, OverlappingInputsOfOneProductAgreeWithTheHeader)
{
    const std::string folder = testutil::MakeTempDir("eps-overlap");
    auto pass = MakePass(folder, true);
    std::vector<CAHRPTFile*> files = pass->Files();
    // Each file gets a folder of its own, so that inputs for the same APID and pass cannot
    // overwrite one another.
    const std::string second = testutil::MakeTempDir("eps-overlap-2"),
                      third = testutil::MakeTempDir("eps-overlap-3");
    auto first = IasiFile(folder, *pass, true, 6);
    // The first file has packets at seconds 0 to 5 and this one at 2.5 to 7.5. The stretches
    // overlap but no two times are equal, so all 12 packets remain.
    auto later = IasiFile(second, *pass, true, 6, 2500000); // half a second off the first's packets
    // These are stored without header, so they bring no sequence count that could differ: the
    // packet made as number 0 here repeats number 1 of the first file. The product keeps 6
    // packets, not 10.
    auto same = IasiFile(third, *pass, false, 4, 1000000);  // the first's packets 1 to 4 again
    const struct {
        const char* name;
        std::vector<CAHRPTFile*> inputs;
        int records;
    } cases[] = {
        {"shifted", {first.get(), later.get()}, 12},
        {"repeated", {first.get(), same.get()}, 6},
        {"listed twice", {first.get(), first.get()}, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = testutil::MakeTempDir("eps-overlap-out");
        CAHRPTEPSLevel0Exporter exporter;
        exporter.SetNavigation(pass->navigation.get());
        ASSERT_TRUE(exporter.ReadOrbitData(files[2]));
        for (CAHRPTFile* f : c.inputs)
            exporter.AddFile(f);
        ASSERT_TRUE(exporter.Export(out, nullptr));
        ASSERT_EQ(Written(exporter).size(), 1u);
        const std::vector<uint8_t> b = testutil::ReadFileBytes(Written(exporter)[0]);
        const auto v = MPHR(b);
        size_t at = 3399;
        int records = 0;
        int64_t last = -1;
        while (at + 26 <= b.size()) {
            ASSERT_EQ(b[at], 8);
            const uint32_t size = BE32(b, at + 4);
            // The 26 bytes before the packet, its 6-byte header and the 8-byte time code must all
            // be there, since the time is read next. The limit also makes sure that the walk moves
            // forward.
            ASSERT_GE(size, 26u + 14u);
            CCCSDSLevel1TimeCode code(b.data() + at + 26 + 6, 8);
            const int64_t key = int64_t(code.GetDay()) * 86400000000LL +
                                int64_t(code.GetMillisecondOfDay()) * 1000 + code.GetMicroseconds();
            // Strictly greater, unlike in the test of the plain pass, because an equal time would
            // mean that a duplicate was written.
            EXPECT_GT(key, last) << "record " << records;
            last = key;
            ++records;
            at += size;
        }
        EXPECT_EQ(at, b.size());
        EXPECT_EQ(records, c.records);
        EXPECT_EQ(v.at("TOTAL_MDR"), std::to_string(records));
        // The four leading records are the same whatever the inputs. The header must count what
        // was written, not what the inputs hold together.
        EXPECT_EQ(v.at("TOTAL_RECORDS"), std::to_string(records + 4));
        EXPECT_EQ(v.at("ACTUAL_PRODUCT_SIZE"), std::to_string(b.size()));
    }
}

TEST(PacketFilter, TestsAddsAndPersists)
{
    // The application object and an empty registry come first, so that filters stored by other
    // tests cannot be read here.
    shelltest::App();
    shelltest::ClearRegistry();
    CFilter filter;
    filter.AddType("AVHRR", true);
    filter.AddType("MHS", false);
    // Disabled: everything is processed.
    EXPECT_TRUE(filter.IsProcessed("MHS"));
    filter.m_enabled = true;
    EXPECT_FALSE(filter.IsProcessed("MHS"));
    // An empty name is let through even though the filter is enabled; there is no type it could be
    // looked up as.
    EXPECT_TRUE(filter.IsProcessed(""));
    bool added = false;
    filter.m_processNewTypes = false;
    // An unknown name is answered by the policy for new types, false here, and is added with that
    // same answer. Later queries then find it as a held type.
    EXPECT_FALSE(filter.IsProcessed("IASI", &added));
    EXPECT_TRUE(added);
    ASSERT_NE(filter.Lookup("IASI"), nullptr);
    filter.m_addNewTypes = false;
    // With adding switched off the answer still follows the policy, but the name leaves no trace.
    EXPECT_FALSE(filter.IsProcessed("GRAS", &added));
    EXPECT_FALSE(added);
    EXPECT_EQ(filter.Lookup("GRAS"), nullptr);
    filter.Lookup("AVHRR")->AddType("channel 3A", false);

    const std::string key = "Software\\Brellin\\Zelk\\Sticky things\\filter test";
    ASSERT_TRUE(filter.WriteRegistry(plat::HKEY_CURRENT_USER, key));
    CFilter read;
    ASSERT_TRUE(read.ReadRegistry(plat::HKEY_CURRENT_USER, key, true));
    EXPECT_TRUE(read.m_enabled);
    EXPECT_FALSE(read.m_addNewTypes);
    // AVHRR and MHS were added by hand and IASI by the query; GRAS was never held, so it is not
    // stored.
    ASSERT_EQ(read.GetTypes().size(), 3u);
    EXPECT_FALSE(read.Lookup("MHS")->m_process);
    EXPECT_FALSE(read.Lookup("IASI")->m_process);
    ASSERT_EQ(read.Lookup("AVHRR")->m_children.size(), 1u);
    EXPECT_FALSE(read.Lookup("AVHRR")->m_children.at("channel 3A").m_process);
    // Replacing a type drops its old sub-keys from the registry.
    read.AddType("AVHRR", true);
    ASSERT_TRUE(read.WriteRegistry(plat::HKEY_CURRENT_USER, key));
    CFilter again;
    ASSERT_TRUE(again.ReadRegistry(plat::HKEY_CURRENT_USER, key, true));
    EXPECT_TRUE(again.Lookup("AVHRR")->m_children.empty());
    again.SetDefaults();
    // MHS was stored as not processed, so a true answer shows that the defaults were applied to
    // types already held.
    EXPECT_TRUE(again.Lookup("MHS")->m_process);
    CFilter copy = again;
    EXPECT_EQ(copy.GetTypes().size(), 3u);

    // A first-level key without "Process" makes a new node processed even where new types
    // are not, and the value is written back; a node already held reads its stored value.
    HKEY root = nullptr;
    ASSERT_EQ(plat::RegCreateKey(plat::HKEY_CURRENT_USER, key, &root, nullptr), plat::ERROR_SUCCESS);
    const uint32_t no = 0;
    // A stored policy of "no" makes the next check meaningful: SEM can then be processed because
    // its own value is absent, not because new types are.
    ASSERT_EQ(WriteRegistryDword(&root, "Process new types", &no), 0);
    HKEY bare = nullptr;
    ASSERT_EQ(plat::RegCreateKey(root, "SEM", &bare, nullptr), plat::ERROR_SUCCESS);
    plat::RegCloseKey(bare);
    plat::RegCloseKey(root);
    CFilter withReset;
    ASSERT_TRUE(withReset.ReadRegistry(plat::HKEY_CURRENT_USER, key, true));
    EXPECT_FALSE(withReset.m_processNewTypes);
    ASSERT_NE(withReset.Lookup("SEM"), nullptr);
    EXPECT_TRUE(withReset.Lookup("SEM")->m_process);
    CFilter bareRead;
    // MHS is held as processed before the read, while the registry says it is not. The stored
    // value has to win for a node that already exists.
    bareRead.AddType("MHS", true);
    ASSERT_TRUE(bareRead.ReadRegistry(plat::HKEY_CURRENT_USER, key, false));
    ASSERT_NE(bareRead.Lookup("SEM"), nullptr);
    EXPECT_TRUE(bareRead.Lookup("SEM")->m_process);
    EXPECT_FALSE(bareRead.Lookup("MHS")->m_process);
    HKEY sem = nullptr;
    ASSERT_EQ(plat::RegOpenKey(plat::HKEY_CURRENT_USER, key + "\\SEM", &sem), plat::ERROR_SUCCESS);
    // The key was created without any value, so finding one now proves that a read wrote it.
    EXPECT_TRUE(RegistryValueExists(&sem, "Process"));
    plat::RegCloseKey(sem);
    // New types added after the read follow the policy read.
    withReset.m_enabled = true;
    withReset.m_addNewTypes = true;
    EXPECT_FALSE(withReset.IsProcessed("GOME-2"));
    ASSERT_NE(withReset.Lookup("GOME-2"), nullptr);
    EXPECT_FALSE(withReset.Lookup("GOME-2")->m_process);
}

// Levels 1 to 3 test and add over their own children as the root does over
// its types, with the flags they are linked to (unlinked: new names are
// processed and not added); a child they add is linked as they are.
TEST(PacketFilter, BranchesTestAndAddOverTheirOwnChildren)
{
    // The node is taken by value and its type is deduced, so the same checks run on a fresh node
    // of each level.
    const auto check = [](auto node, const char* level) {
        SCOPED_TRACE(level);
        using Child = typename decltype(node.m_children)::mapped_type;
        // Asks at compile time whether the children have children themselves. Child depends on the
        // lambda's type parameter, so a missing member gives false instead of an error, and the
        // parts that need deeper nodes are left out.
        constexpr bool branchChildren = requires(Child c)
        {
            c.m_children;
        };
        // Starts as true so that the check below shows the call really writes false and does not
        // just leave the variable alone.
        bool added = true;
        EXPECT_TRUE(node.IsProcessed("A", &added));
        EXPECT_FALSE(added);
        EXPECT_TRUE(node.m_children.empty()) << "unlinked, nothing is added";

        bool addNew = true, processNew = false;
        // The node keeps the addresses of the two flags, not their values. Changing processNew
        // later therefore changes its answers without linking again.
        node.Link(&addNew, &processNew);
        EXPECT_TRUE(node.IsProcessed("", &added));
        EXPECT_FALSE(added);
        for (const bool answer : {false, true}) {
            processNew = answer;
            const std::string name = answer ? "processed" : "skipped";
            // The answer, the added child and the child's stored value must all equal the policy
            // of the moment. Both policies are tried, each with its own name.
            EXPECT_EQ(node.IsProcessed(name, &added), answer) << name;
            EXPECT_TRUE(added) << name;
            // Stops this level if the child is missing, since at() on the next line would throw.
            ASSERT_EQ(node.m_children.count(name), 1u) << name;
            const Child& child = node.m_children.at(name);
            EXPECT_EQ(child.m_process, answer) << name;
            if constexpr (branchChildren) {
                // Addresses are compared, not values: a child with a copy of the flags would give
                // the right answer now and a wrong one after a change.
                EXPECT_EQ(child.m_addNewTypes, &addNew);
                EXPECT_EQ(child.m_processNewTypes, &processNew);
            }
        }
        // A child held answers its own value, whatever the policy.
        processNew = true;
        EXPECT_FALSE(node.IsProcessed("skipped", &added));
        EXPECT_FALSE(added);
        addNew = false;
        processNew = false;
        EXPECT_FALSE(node.IsProcessed("unknown", &added));
        EXPECT_FALSE(added);
        // The two names added by the loop, "skipped" and "processed"; "unknown" and the empty name
        // left nothing behind.
        EXPECT_EQ(node.m_children.size(), 2u);
        if constexpr (branchChildren) {
            node.m_children.at("skipped").AddType("deeper", true);
            node.AddType("skipped", true);
            EXPECT_TRUE(node.m_children.at("skipped").m_process);
            EXPECT_TRUE(node.m_children.at("skipped").m_children.empty()) << "replaced with its children";
        }
    };
    check(CFilterNode(), "level 1");
    check(CFilterSubNode(), "level 2");
    check(CFilterSubSubNode(), "level 3");

    // A type the root holds, and its copy's, follow their own root's flags.
    CFilter filter;
    filter.AddType("AVHRR", true);
    filter.m_processNewTypes = false;
    bool added = false;
    EXPECT_FALSE(filter.Lookup("AVHRR")->IsProcessed("channel 3A", &added));
    EXPECT_TRUE(added);
    EXPECT_EQ(filter.Lookup("AVHRR")->m_children.at("channel 3A").m_processNewTypes,
              &filter.m_processNewTypes);
    CFilter copy = filter;
    // The copy gets the opposite of both flags. If its nodes still pointed to the original's
    // flags, "channel 3B" would be refused and added, so the two checks below would fail.
    copy.m_addNewTypes = false;
    copy.m_processNewTypes = true;
    EXPECT_TRUE(copy.Lookup("AVHRR")->IsProcessed("channel 3B", &added));
    EXPECT_FALSE(added);
    EXPECT_EQ(copy.Lookup("AVHRR")->m_children.at("channel 3A").m_addNewTypes, &copy.m_addNewTypes);
}

TEST(EPSLevel0ExportDlg, ExportsThroughTheDialog)
{
    shelltest::App();
    shelltest::ClearRegistry();
    shelltest::BoxRecorder boxes;
    const std::string folder = testutil::MakeTempDir("eps-dlg"), out = testutil::MakeTempDir("eps-dlg-out");
    auto pass = MakePass(folder, true);
    auto file = LoadInfoFile(pass->written.avhrrInfo[0], 210);
    subtest::WriteQuarterPreview(file->GetPreviewName(std::string(), true, true, true), 2048,
                                 pass->plan.lines, *pass->navigation, [](int, int) { return uint8_t(100); });

    auto d = std::make_unique<CAHRPTEPSLevel0ExporterDlg>();
    // The input folder and the output path are set before the window is created, so its first
    // refresh already works with them.
    d->SetFolder(folder);
    d->Settings().m_outputPath = out;
    d->Create();
    // The folder is read while events are processed, so the test pumps until the refresh is over
    // and a pass is listed. The limit of 100 rounds turns a hang into a failure of the next
    // assertion.
    for (int i = 0; i < 100 && (d->IsRefreshing() || d->GetPassCombo()->count() == 0); ++i)
        subtest::Pump(1);
    subtest::Pump();
    ASSERT_TRUE(d->IsPassLoaded());
    EXPECT_EQ(d->windowTitle().toStdString(), "AHRPT EPS level 0 exporter");
    EXPECT_TRUE(d->ExportButton()->isEnabled());
    ASSERT_EQ(d->ProductList()->count(), 11);
    // Unchecking AVHRR leaves both AVHRR files out: only housekeeping is written.
    for (int i = 0; i < d->ProductList()->count(); ++i)
        if (d->ProductList()->item(i)->text() == "AVHRR")
            d->ProductList()->item(i)->setCheckState(Qt::Unchecked);
    // The click reaches the filter in the settings at once; there is no separate step that applies
    // the list.
    EXPECT_FALSE(d->Settings().m_filter.Lookup("AVHRR")->m_process);
    ASSERT_TRUE(d->OnExport());
    ASSERT_EQ(d->GetWrittenPaths().size(), 1u);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text,
              "The EPS level 0 files were written:\n\n\"" + d->GetWrittenPaths()[0] + "\"");
    // The recorder keeps adding to its list, so it is emptied to let the next check count from
    // zero.
    boxes.boxes.clear();
    EXPECT_EQ(fs::path(d->GetWrittenPaths()[0]).filename().string().substr(0, 4), "HKTM");
    for (int i = 0; i < d->ProductList()->count(); ++i)
        d->ProductList()->item(i)->setCheckState(Qt::Checked);

    // "Choose..." opens the folder chooser with its texts, the output folder and this dialog's
    // placement key, under which it keeps its own placement.
    QPushButton* choose = d->OutputButton();
    ASSERT_EQ(choose->text().toStdString(), "Choose...");
    bool chose = false;
    // Registered before the click, because the click does not return until the modal chooser is
    // closed. The handler has to close it, which it does by cancelling, so the output folder stays
    // as it was.
    testutil::WhenModal<CPathDlg>([&](CPathDlg* folders) {
        chose = true;
        EXPECT_EQ(folders->windowTitle().toStdString(), "EPS level 0 data path");
        EXPECT_EQ(folders->GetPath(), out);
        EXPECT_EQ(folders->GetStickyRoot(), plat::HKEY_CURRENT_USER);
        EXPECT_EQ(folders->GetStickyKey(), d->GetStickyKey() + "\\EPS level 0 data path");
        EXPECT_EQ(d->GetStickyKey(), "Software\\Brellin\\Zelk\\Sticky things\\AHRPT EPS level 0");
        folders->OnCancel();
    });
    choose->click();
    // Without this flag a chooser that never opened would pass, as the checks inside the handler
    // would not have run.
    EXPECT_TRUE(chose);

    // No output folder: nothing is written anywhere, and the message says what to do.
    const fs::path here = fs::current_path();
    // With an empty output path a file could end up relative to the working directory. Making that
    // the output folder means a stray file would be counted below; the old directory is restored
    // straight after the export.
    fs::current_path(out);
    d->OutputEdit()->clear();
    EXPECT_FALSE(d->OnExport());
    fs::current_path(here);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text,
              "The EPS level 0 files could not be exported.\n\nNo output folder was chosen: "
              "choose one with \"Choose...\".");
    boxes.boxes.clear();
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()),
              1); // the earlier export's
    d->OutputEdit()->setText(QString::fromStdString(out));

    // Cancel in the progress window: no file and no message.
    fs::remove_all(out);
    fs::create_directories(out);
    // A timer with no delay runs when the export next processes events, at which time the progress
    // window exists. Clicking before OnExport would find nothing to cancel.
    QTimer::singleShot(0, [&] {
        for (CProgressDlg* p : d->findChildren<CProgressDlg*>())
            p->CancelButton()->click();
    });
    // A cancel that wrote nothing counts as handled, so the result is true, unlike the missing
    // folder above.
    EXPECT_TRUE(d->OnExport());
    EXPECT_TRUE(fs::is_empty(out));
    EXPECT_TRUE(boxes.boxes.empty());
    // Changed just before the window is destroyed, with no export in between, so the choice has to
    // be stored on closing.
    d->ProductList()->item(0)->setCheckState(Qt::Unchecked);
    const std::string first = d->ProductList()->item(0)->text().toStdString();
    d->DestroyWindow();

    // Reopened, the product stays unchecked.
    CAHRPTEPSLevel0ExporterDlg again;
    again.SetFolder(folder);
    again.Create();
    subtest::Pump();
    // The product is looked up by its text, so the check does not depend on the list having the
    // same order again.
    for (int i = 0; i < again.ProductList()->count(); ++i)
        if (again.ProductList()->item(i)->text().toStdString() == first) {
            EXPECT_EQ(again.ProductList()->item(i)->checkState(), Qt::Unchecked);
        }
    again.DestroyWindow();
}

namespace {

// The one product of the files, exported with the pass's orbit data and the navigation (the
// pass's own when none is given); empty when it was not written.
std::vector<uint8_t> ExportOneProduct(Pass& pass, const std::vector<CAHRPTFile*>& inputs,
                                      CNavigation* navigation = nullptr)
{
    CAHRPTEPSLevel0Exporter exporter;
    exporter.SetNavigation(navigation ? navigation : pass.navigation.get());
    EXPECT_TRUE(exporter.ReadOrbitData(pass.Files()[2]));
    for (CAHRPTFile* f : inputs)
        EXPECT_TRUE(exporter.AddFile(f));
    EXPECT_TRUE(exporter.Export(testutil::MakeTempDir("eps-one-out"), nullptr));
    const std::vector<std::string> written = Written(exporter);
    EXPECT_EQ(written.size(), 1u);
    return written.size() == 1 ? testutil::ReadFileBytes(written[0]) : std::vector<uint8_t>();
}

} // namespace

// A product whose file holds no packet is still written, with its four leading records only,
// and timed by the first and last packet times recorded for its file.
TEST(EPSLevel0Export, ProductWithoutPacketsIsTimedByItsFile)
{
    const std::string folder = testutil::MakeTempDir("eps-empty");
    auto pass = MakePass(folder, true);
    auto iasi = IasiFile(folder, *pass, true, 0);
    // 4250 ms after the start. The header must take its end time from here, since there is no
    // packet to read one from.
    iasi->m_lastPacketTime.Set(pass->plan.day, pass->plan.startUs / 1000 + 4250, 0);
    iasi->m_spacecraft = 4; // no Metop
    const std::vector<uint8_t> b = ExportOneProduct(*pass, {iasi.get()});
    // The header, two index records and the VIADR, with nothing behind them.
    ASSERT_EQ(b.size(), 3399u);
    const auto v = MPHR(b);
    // These 16 characters are the instrument, product type, level and spacecraft, each followed by
    // an underscore. A spacecraft that is no Metop appears as xxx.
    EXPECT_EQ(v.at("PRODUCT_NAME").substr(0, 16), "IASI_HRP_00_xxx_");
    const std::map<std::string, std::string> want = {{"SPACECRAFT_ID", "xxx"},
                                                     {"TOTAL_MDR", "0"},
                                                     {"TOTAL_RECORDS", "4"},
                                                     {"ACTUAL_PRODUCT_SIZE", "3399"},
                                                     {"SENSING_START", "20240305101112Z"},
                                                     {"SENSING_END", "20240305101116Z"},
                                                     {"DURATION_OF_PRODUCT", "4250"}};
    for (const auto& [key, value] : want)
        EXPECT_EQ(v.at(key), value) << key;
    // Bytes 10 and 16 of the record header are the start and stop times in milliseconds of the
    // day, here the same recorded times as in the text lines.
    EXPECT_EQ(BE32(b, 10), uint32_t(pass->plan.startUs / 1000));
    EXPECT_EQ(BE32(b, 16), uint32_t(pass->plan.startUs / 1000 + 4250));
}

// Packets of two files at the same times but with different contents are all written; at each
// time the file added first goes first.
TEST(EPSLevel0Export, EqualTimesGoInTheOrderTheFilesWereAdded)
{
    const std::string folder = testutil::MakeTempDir("eps-equal"),
                      other = testutil::MakeTempDir("eps-equal-2");
    auto pass = MakePass(folder, true);
    auto a = IasiFile(folder, *pass, true, 3);
    auto b = IasiFile(other, *pass, true, 3);
    // The second file's packets differ from the first's in the byte after the time code.
    const size_t size = size_t(CreateAHRPTPacket(130, true)->GetSize());
    std::vector<uint8_t> bytes = testutil::ReadFileBytes(b->GetPath());
    ASSERT_EQ(bytes.size(), 3 * size);
    for (size_t at = 0; at < bytes.size(); at += size)
        bytes[at + 14] = 0xEE;
    testutil::WriteFileBytes(b->GetPath(), bytes);
    for (const bool firstA : {true, false}) {
        SCOPED_TRACE(firstA ? "first file added first" : "second file added first");
        const std::vector<uint8_t> p =
            ExportOneProduct(*pass, firstA ? std::vector<CAHRPTFile*>{a.get(), b.get()}
                                           : std::vector<CAHRPTFile*>{b.get(), a.get()});
        std::string order;
        // The marker is 40 bytes into the record, so 41 bytes must be left before it is read. The
        // loop turns the product into one letter per packet, which shows order and completeness
        // together.
        for (size_t at = 3399; at + 26 + 15 <= p.size(); at += BE32(p, at + 4))
            order += p[at + 26 + 14] == 0xEE ? 'b' : 'a';
        // Both orders of adding are tried, so the result cannot come from the file names or the
        // contents.
        EXPECT_EQ(order, firstA ? "ababab" : "bababa");
    }
}

// The clock step of the tagged message is a count: a large one keeps its low digits.
TEST(EPSLevel0Export, TaggedClockStepKeepsItsLowBits)
{
    std::string xml = fixtures::AhrptAdminXml();
    const std::string step = "clock-step=\"15.2587890625\"";
    // Makes sure that the text to be replaced is there, since replace with npos would throw.
    ASSERT_NE(xml.find(step), std::string::npos);
    xml.replace(xml.find(step), step.size(), "clock-step=\"9007199254740993\""); // 2^53 + 1
    auto pass = MakePass(testutil::MakeTempDir("eps-step"), true, 36672000000, xml);
    const std::vector<uint8_t> b = ExportOneProduct(*pass, {pass->Files()[0]});
    ASSERT_GE(b.size(), 3399u);
    // 2^53 + 1 has the low 32 bits 1. A double cannot hold that number and would round it to 2^53,
    // leaving 0 here.
    EXPECT_EQ(BE32(b, 3361 + 34), 1u);
}

// Every APID of a Metop pass goes to its instrument's product; instrument codes without an APID
// of their own are named too, and anything else is neither supported nor named.
TEST(EPSLevel0Export, ProductOfEachInstrument)
{
    const struct {
        std::vector<uint16_t> apids;
        const char* id;
    } byApid[] = {
        {{103, 104, 64, 65, 66, 67, 68, 69, 70}, "AVHR"},
        {{39, 40}, "AMSA"},
        {{38}, "HIRS"},
        {{37}, "SEMx"},
        {{35}, "ADCS"},
        {{34}, "MHSx"},
        {{130, 135, 140, 145, 150, 160, 180}, "IASI"},
        {{208, 213, 216, 221, 224, 229, 232, 237, 240, 245, 248, 253}, "ASCA"},
        {{384}, "GOME"},
        {{448, 480}, "GRAS"},
        {{1, 2, 3, 6}, "HKTM"},
    };
    CAHRPTEPSLevel0Exporter exporter;
    CSatelliteSettings settings;
    for (const auto& row : byApid)
        for (const uint16_t apid : row.apids) {
            // No file on disk is needed, because the identifier follows from the APID and the
            // spacecraft given to the constructor.
            CAHRPTFile file(12, apid, 0, 0, 5, settings, 0.0, 0.0, 0.0);
            EXPECT_EQ(CAHRPTEPSLevel0Exporter::GetProductIdentifier(&file), row.id) << apid;
            EXPECT_TRUE(exporter.IsFileSupported(&file)) << apid;
        }
    const std::pair<int, const char*> byCode[] = {{2, "AMSA"},  {3, "AMSA"},  {11, "GRAS"}, {12, "HKTM"},
                                                  {13, "HKTM"}, {-1, "xxxx"}, {17, "xxxx"}};
    for (const auto& [code, id] : byCode) {
        EXPECT_EQ(CAHRPTEPSLevel0Exporter::ProductIdentifierOfCode(code), id) << code;
        // Supported codes run from 0 to 16; -1 and 17 test the values just outside.
        EXPECT_EQ(exporter.IsTypeSupported(code), code >= 0 && code <= 16) << code;
    }
    EXPECT_EQ(CAHRPTEPSLevel0Exporter::GetProductIdentifier(nullptr), "xxxx");
    CAHRPTFile unknown(12, 500, 0, 0, 5, settings, 0.0, 0.0, 0.0);
    // AddFile also refuses a file without a first packet time. Setting one makes the unknown APID
    // the reason for the refusal.
    unknown.m_firstPacketTime.Set(8830, 1000, 0);
    EXPECT_FALSE(exporter.AddFile(&unknown));
    EXPECT_TRUE(exporter.GetProducts().empty());
    CAHRPTFile sem(12, 37, 0, 0, 5, settings, 0.0, 0.0, 0.0);
    sem.m_firstPacketTime.Set(8830, 1000, 0);
    ASSERT_TRUE(exporter.AddFile(&sem));
    // The same file is accepted twice and counted twice. Repeated packets are dealt with during
    // the export, not when files are added.
    ASSERT_TRUE(exporter.AddFile(&sem));
    EXPECT_EQ(exporter.GetProducts(), (std::map<std::string, int>{{"SEMx", 2}}));
    exporter.RemoveAllFiles();
    EXPECT_TRUE(exporter.GetProducts().empty());
    EXPECT_EQ(exporter.GetFileCount(), 0);
}

// The header's fixed values, and the sub-satellite points at the centre column of the pass's
// first and last raw line as the pass navigation places them, east of 0 degrees also where the
// navigation gives a west longitude (the same pass an hour later).
TEST(EPSLevel0Export, HeaderConstantsAndSubSatellitePoints)
{
    const std::string folder = testutil::MakeTempDir("eps-const");
    auto pass = MakePass(folder, true);
    // Both start values move by one hour in their own units, 3600 s and 3600000 ms. The Earth
    // turns about 15 degrees in that time, which takes the track to west longitudes.
    auto later = subtest::TrackNavigation(3, 2048, pass->plan.lines, pass->written.passStart + 3600,
                                          double(pass->plan.startUs / 1000 + 3600000), 5, 1.0);
    // The casts to the base class give the list one element type, and the address is used at the
    // end to tell the second navigation from the first.
    for (CNavigation* navigation :
         {static_cast<CNavigation*>(pass->navigation.get()), static_cast<CNavigation*>(later.get())}) {
        const std::vector<uint8_t> b = ExportOneProduct(*pass, {pass->Files()[0]}, navigation);
        ASSERT_GE(b.size(), 3399u);
        const auto v = MPHR(b);
        const std::map<std::string, std::string> fixed = {{"PARENT_PRODUCT_NAME_1", std::string(67, 'x')},
                                                          {"PARENT_PRODUCT_NAME_4", std::string(67, 'x')},
                                                          {"INSTRUMENT_MODEL", "1"},
                                                          {"PRODUCT_TYPE", "HRP"},
                                                          {"PROCESSING_LEVEL", "00"},
                                                          {"PROCESSING_CENTRE", "xxxx"},
                                                          {"PROCESSOR_MAJOR_VERSION", "1"},
                                                          {"PROCESSOR_MINOR_VERSION", "0"},
                                                          {"FORMAT_MAJOR_VERSION", "1"},
                                                          {"FORMAT_MINOR_VERSION", "0"},
                                                          {"PROCESSING_MODE", "N"},
                                                          {"DISPOSITION_MODE", "O"},
                                                          {"RECEIVING_GROUND_STATION", "xxx"},
                                                          {"RECEIVE_TIME_START", "xxxxxxxxxxxxxxZ"},
                                                          {"RECEIVE_TIME_END", "xxxxxxxxxxxxxxZ"},
                                                          {"EARTH_SUN_DISTANCE_RATIO", "0"},
                                                          {"LOCATION_TOLERANCE_RADIAL", "0"},
                                                          {"YAW_ERROR", "0"},
                                                          {"PITCH_ERROR", "0"},
                                                          {"LEAP_SECOND", "0"},
                                                          {"LEAP_SECOND_UTC", "xxxxxxxxxxxxxxZ"},
                                                          {"TOTAL_MPHR", "1"},
                                                          {"TOTAL_SPHR", "0"},
                                                          {"TOTAL_IPR", "2"},
                                                          {"TOTAL_GEADR", "0"},
                                                          {"TOTAL_GIADR", "0"},
                                                          {"TOTAL_VEADR", "0"},
                                                          {"TOTAL_VIADR", "1"},
                                                          {"COUNT_DEGRADED_PROC_MDR_BLOCKS", "0"},
                                                          {"MILLISECONDS_OF_DATA_MISSING", "0"},
                                                          {"SUBSETTED_PRODUCT", "F"}};
        for (const auto& [key, value] : fixed)
            EXPECT_EQ(v.at(key), value) << key;
        // The theoretical times repeat the measured ones, and the two processing times are equal,
        // so they are compared with each other instead of with fixed text.
        EXPECT_EQ(v.at("SENSING_START_THEORETICAL"), v.at("SENSING_START"));
        EXPECT_EQ(v.at("SENSING_END_THEORETICAL"), v.at("SENSING_END"));
        EXPECT_EQ(v.at("PROCESSING_TIME_END"), v.at("PROCESSING_TIME_START"));
        EXPECT_EQ(v.at("MILLISECONDS_OF_DATA_PRESENT"), v.at("DURATION_OF_PRODUCT"));

        int first = 0, last = 0;
        ASSERT_TRUE(navigation->GetRawLineRange(&first, &last));
        // The middle column looks straight down; with 2048 columns it is 1024.
        const int centre = navigation->GetRawWidth() / 2;
        double lat[2] = {}, lon[2] = {};
        ASSERT_TRUE(navigation->RawToLatLon(centre, first, &lat[0], &lon[0]));
        ASSERT_TRUE(navigation->RawToLatLon(centre, last, &lat[1], &lon[1]));
        // If both ends had the same latitude, a product with start and end swapped would pass.
        EXPECT_NE(lat[0], lat[1]);
        const auto thousandths = [](double degrees) { return std::to_string(std::llround(degrees * 1000)); };
        EXPECT_EQ(v.at("SUBSAT_LATITUDE_START"), thousandths(lat[0]));
        EXPECT_EQ(v.at("SUBSAT_LATITUDE_END"), thousandths(lat[1]));
        // Longitudes are written from 0 to 360 degrees, in thousandths: -12.345 becomes 347.655
        // and is stored as 347655.
        EXPECT_EQ(v.at("SUBSAT_LONGITUDE_START"), thousandths(lon[0] < 0 ? lon[0] + 360 : lon[0])) << lon[0];
        EXPECT_EQ(v.at("SUBSAT_LONGITUDE_END"), thousandths(lon[1] < 0 ? lon[1] + 360 : lon[1])) << lon[1];
        if (navigation == later.get()) {
            EXPECT_LT(lon[0], 0);
        } // the case this navigation is here for
    }
}

// A product that fails (its file went away) fails the export, but the other products are still
// written and listed.
TEST(EPSLevel0Export, AFailedProductLeavesTheOthers)
{
    const std::string folder = testutil::MakeTempDir("eps-gone"), out = testutil::MakeTempDir("eps-gone-out");
    auto pass = MakePass(folder, true);
    auto iasi = IasiFile(folder, *pass, true, 3);
    CAHRPTEPSLevel0Exporter exporter;
    exporter.SetNavigation(pass->navigation.get());
    ASSERT_TRUE(exporter.ReadOrbitData(pass->Files()[2]));
    // IASI is added first although the AVHRR product is written first. The failure therefore comes
    // before the product that has to survive it.
    ASSERT_TRUE(exporter.AddFile(iasi.get()));
    ASSERT_TRUE(exporter.AddFile(pass->Files()[0]));
    ASSERT_TRUE(fs::remove(pass->Files()[0]->GetPath())); // the product written first
    EXPECT_FALSE(exporter.Export(out, nullptr));
    // The result is false for a failure and for a cancel; this tells the two apart.
    EXPECT_FALSE(exporter.IsCancelled());
    const std::vector<std::string> written = Written(exporter);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(fs::path(written[0]).filename().string().substr(0, 5), "IASI_");
    EXPECT_TRUE(fs::exists(written[0]));
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(out))
        ++files;
    // One file in the folder means that the failed product left no partial output either.
    EXPECT_EQ(files, 1u);
}

// File > Export > AHRPT > EPS level 0... in the running program on fresh settings: the dialog opens
// on the AHRPT folder the user last worked in, proposes the program's export folder, writes every
// product of the pass there and keeps the folder for the next time.
TEST(EPSLevel0ExportDlg, FirstExportFromTheMenuGoesToTheExportFolder)
{
    shelltest::App();
    // A home that is there takes the program's locks, as a user's does.
    const std::string home = testutil::ScratchDir() + "/eps-program-home";
    fs::create_directories(home);
    // Has to be in place before the program starts up below. The last argument replaces a value
    // that is already set, for the whole test process.
    setenv("HOME", home.c_str(), 1);
    shelltest::ClearRegistry();
    shelltest::BoxRecorder boxes;
    const std::string folder = testutil::MakeTempDir("eps-program"),
                      out = testutil::MakeTempDir("eps-program-out");
    auto pass = MakePass(folder, true);
    auto file = LoadInfoFile(pass->written.avhrrInfo[0], 210);
    subtest::WriteQuarterPreview(file->GetPreviewName(std::string(), true, true, true), 2048,
                                 pass->plan.lines, *pass->navigation, [](int, int) { return uint8_t(100); });

    COstrelApp app;
    app.m_splashDelayMs = 0;
    app.m_updateMimeDatabase = false;
    RegisterExportCommands(app);
    ASSERT_TRUE(app.InitInstance({}));
    // The dialog reads the pass from the first folder and proposes the second for output; both are
    // set before the command is sent.
    app.m_currentAHRPTPath = folder;
    app.m_lastExportPath = out;

    bool up = false;
    std::string shownOutput;
    std::vector<std::string> written;
    // Offscreen the dialog need not be the active modal window: look for it among the windows.
    QTimer poll;
    int ticks = 0;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        CAHRPTEPSLevel0ExporterDlg* d = nullptr;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* dlg = qobject_cast<CAHRPTEPSLevel0ExporterDlg*>(top); dlg && dlg->isVisible())
                d = dlg;
        const bool ready = d && !d->IsRefreshing() && d->IsPassLoaded();
        // At 10 ms a tick, 3000 ticks allow about 30 seconds. After that the handler goes on even
        // if no pass is loaded, so that it can close the dialog and the test ends with a failure
        // instead of hanging.
        if (!ready && ++ticks < 3000)
            return;
        // Stopped before any click, because the export processes events itself and a further tick
        // would enter this handler again.
        poll.stop();
        if (!d)
            return;
        up = ready;
        shownOutput = d->OutputEdit()->text().toStdString();
        if (ready)
            d->ExportButton()->click();
        // The paths are copied before the dialog is closed; the dialog may be gone when the
        // command returns.
        written = d->GetWrittenPaths();
        testutil::FindButton(d, "Close")->click();
    });
    poll.start(10);
    // Returns after the timer handler has clicked "Close", so all results are set from here on.
    app.GetMainFrame()->OnCommand(33007);
    ASSERT_TRUE(up);
    EXPECT_EQ(shownOutput, out);
    // The AVHRR and housekeeping products of the pass, each a file of the export folder.
    EXPECT_GE(written.size(), 2u);
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(out))
        files += e.is_regular_file() && fs::file_size(e.path()) > 0;
    // Every regular file must have content and be on the dialog's list, which rules out empty
    // files and forgotten ones.
    EXPECT_EQ(files, written.size());
    for (const std::string& path : written)
        EXPECT_EQ(fs::path(path).parent_path(), fs::path(out));
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text.rfind("The EPS level 0 files were written:", 0), 0u) << boxes.boxes[0].text;
    EXPECT_EQ(app.m_currentAHRPTPath, folder);
    std::string stored;
    ReadRegistryString(plat::HKEY_CURRENT_USER, "Software\\Brellin\\Zelk\\Sticky things\\AHRPT EPS level 0",
                       "Output path", &stored, std::string());
    // The folder was only proposed, not typed in, and must still be stored for the next start.
    EXPECT_EQ(stored, out);
    app.GetDocManager().CloseAllDocuments(false);
    app.ExitInstance();
}

namespace {

// A dialog whose export writes one product and then stops, cancelled or failed.
class CStoppingEPSLevel0ExporterDlg : public CPolarOrbiterEPSLevel0ExporterDlg {
public:
    CStoppingEPSLevel0ExporterDlg() : CPolarOrbiterEPSLevel0ExporterDlg(3, nullptr) {}
    bool cancel = false;

protected:
    bool ExportFiles(plat::IProgressNotification*) override
    {
        // The path need not exist: the message is built from this list.
        m_writtenPaths = {"/data/eps/HKTM_first"};
        // Both cases return false. The difference the dialog can see is the click on Cancel in its
        // progress window, which is a child of the dialog while the export runs.
        if (cancel)
            for (CProgressDlg* p : findChildren<CProgressDlg*>())
                p->CancelButton()->click();
        return false;
    }
};

} // namespace

TEST(EPSLevel0ExportDlg, AStoppedExportNamesTheProductsItWroteBefore)
{
    shelltest::App();
    shelltest::ClearRegistry();
    shelltest::BoxRecorder boxes;
    for (const bool cancel : {true, false}) {
        SCOPED_TRACE(cancel);
        CStoppingEPSLevel0ExporterDlg d;
        d.cancel = cancel;
        // Tells the dialog that a pass is there, so that OnExport goes as far as ExportFiles. The
        // output folder is filled in for the same reason, since an empty one ends the export with
        // a different message.
        d.SetPassLoaded(true);
        d.OutputEdit()->setText("/data/eps");
        // A cancel counts as handled and gives true, a failure gives false; in both cases the user
        // is told which product was already written.
        EXPECT_EQ(d.OnExport(), cancel);
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].text, std::string(cancel ? "The export was cancelled."
                                                          : "The EPS level 0 files could not be exported.") +
                                           "\n\nWritten before it stopped:\n\n\"/data/eps/HKTM_first\"");
        // The dialog is new in each round but the recorder is shared, so it is emptied for the
        // count of one to hold again.
        boxes.boxes.clear();
    }
}
