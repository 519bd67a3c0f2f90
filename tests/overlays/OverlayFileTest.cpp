/*
 * Checks the overlay file format from both ends: polylines written by WriteOverlayRecords are read
 * back by a Python script that knows only the byte layout and by COverlayFileReader, and
 * hand-built byte strings with damage in them go through the reader alone. A record is an 8-byte
 * header followed by 8 bytes per point. One TOverlayRecordHeader passes through successive writer
 * calls and carries the sequence number on, while the point lists are emptied by a successful call
 * and have to be filled again.
 */
#include "overlays/OverlayFile.h"

#include "common/TestUtil.h"
#include "platform/base/File.h"
#include "platform/base/Stream.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>

namespace {

// Latitudes climb by 0.01 from -80 and start over after 16000 points, so they stay at or below
// 79.99. The sum is done in double and rounded once to float, as the script does, which makes an
// exact comparison possible.
float LatOf(size_t i)
{
    return static_cast<float>(-80.0 + static_cast<double>(i % 16000) * 0.01);
}
// Longitudes do not wrap: point 69999, the last used, lies at 170.995. Steady growth makes a lost
// or doubled point visible.
float LonOf(size_t i)
{
    return static_cast<float>(-179.0 + static_cast<double>(i) * 0.005);
}

void Polyline(size_t n, std::vector<float>& lats, std::vector<float>& lons)
{
    lats.clear();
    lons.clear();
    for (size_t i = 0; i < n; ++i) {
        lats.push_back(LatOf(i));
        lons.push_back(LonOf(i));
    }
}

struct Rec {
    int32_t sequence;
    int16_t type;
    int16_t count;
    std::vector<TOverlayPoint> points;
};

// The report is fetched after the loop because damage at the end of the data is met only by the
// last, failing ReadRecord.
std::vector<Rec> ReadAll(const std::vector<uint8_t>& bytes, std::string* report = nullptr)
{
    plat::MemoryStream stream(bytes);
    COverlayFileReader reader(stream);
    std::vector<Rec> out;
    TOverlayRecordHeader h;
    std::vector<TOverlayPoint> pts;
    while (reader.ReadRecord(h, pts))
        out.push_back({h.sequenceNumber, h.recordType, h.pointCount, pts});
    if (report)
        *report = reader.GetReport();
    return out;
}

// The count is a signed 16-bit number, which limits a record to 32767 points and lets the tests
// announce negative counts.
void PutHeader(std::vector<uint8_t>& b, int32_t seq, int16_t type, int16_t count)
{
    uint8_t h[8];
    std::memcpy(h, &seq, 4);
    std::memcpy(h + 4, &type, 2);
    std::memcpy(h + 6, &count, 2);
    b.insert(b.end(), h, h + 8);
}

void PutPoint(std::vector<uint8_t>& b, float lat, float lon)
{
    uint8_t p[8];
    std::memcpy(p, &lat, 4);
    std::memcpy(p + 4, &lon, 4);
    b.insert(b.end(), p, p + 8);
}

// The name becomes part of a path in the overlay folder, so separators and the dot names, which
// could lead out of it, are refused along with the tab and the empty name.
TEST(OverlayName, ATypedNameIsAPlainFileName)
{
    EXPECT_TRUE(IsUsableOverlayName("Coast lines 1.5"));
    for (const char* bad : {"", ".", "..", "../x", "a/b", "a\\b", "tab\there"})
        EXPECT_FALSE(IsUsableOverlayName(bad)) << bad;
}

} // namespace

// Long polylines split at 32767 points with the joint point repeated; an
// independent reader written from the byte layout checks every point.
TEST(OverlayFile, LongPolylinesReadByIndependentReader)
{
    const std::string dir = testutil::MakeTempDir("qlo");
    const std::string path = dir + "/long.qlo";
    {
        plat::File file;
        ASSERT_TRUE(file.Open(path, plat::File::modeCreate | plat::File::modeWrite));
        TOverlayRecordHeader header;
        std::vector<float> lats, lons;
        // One point over the limit: the second record holds the joint point and the one left over,
        // thus 2.
        Polyline(32768, lats, lons);
        EXPECT_EQ(WriteOverlayRecords(&file, &lats, &lons, &header), 2);
        EXPECT_TRUE(lats.empty());
        EXPECT_TRUE(lons.empty());
        // Records of 32767, 32767 and 4468 points; less the two repeated joints that makes 32767 +
        // 32766 + 4467 = 70000.
        Polyline(70000, lats, lons);
        EXPECT_EQ(WriteOverlayRecords(&file, &lats, &lons, &header), 3);
        // The header holds the number for the next record, 6 after five written.
        EXPECT_EQ(header.sequenceNumber, 6);
        // Exactly full, so no second record may follow with a joint point alone.
        Polyline(32767, lats, lons);
        EXPECT_EQ(WriteOverlayRecords(&file, &lats, &lons, &header), 1);
        file.Close();
    }
    // The reader knows only the byte layout: it splits the records, rebuilds the
    // polylines by dropping each continuation record's joint point (after
    // checking it equals the previous record's last point) and compares them
    // with the generating formula, rounded to float32.
    const char* script = R"PY(
import struct, sys
data = open(sys.argv[1], 'rb').read()
groups = [int(g) for g in sys.argv[2].split(',')]
recs = []
off = 0
while off + 8 <= len(data):
    seq, typ, n = struct.unpack_from('<ihh', data, off)
    off += 8
    if n <= 0:
        continue
    pts = list(struct.iter_unpack('<ff', data[off:off + 8 * n]))
    assert len(pts) == n, 'short record'
    off += 8 * n
    recs.append((seq, typ, n, pts))
assert off == len(data), 'trailing bytes'
for seq, typ, n, pts in recs:
    print('REC', seq, typ, n)
f32 = lambda v: struct.unpack('<f', struct.pack('<f', v))[0]
k = 0
for g in groups:
    line = []
    for j in range(g):
        seq, typ, n, pts = recs[k + j]
        if j > 0:
            assert pts[0] == line[-1], 'joint point differs in record %d' % seq
            pts = pts[1:]
        line.extend(pts)
    k += g
    for i, (lat, lon) in enumerate(line):
        elat = f32(-80.0 + (i % 16000) * 0.01)
        elon = f32(-179.0 + i * 0.005)
        assert lat == elat and lon == elon, 'point %d: %r %r' % (i, (lat, lon), (elat, elon))
    print('LINE', len(line))
)PY";
    REQUIRE_PYTHON_MODULES("struct");
    std::string out;
    // The groups 2,3,1 tell the script how many records make up each polyline, since the records
    // themselves do not mark a continuation.
    ASSERT_EQ(testutil::RunPython(script, {path, "2,3,1"}, &out), 0) << out;
    EXPECT_EQ(out, "REC 1 1 32767\nREC 2 1 2\nREC 3 1 32767\nREC 4 1 32767\nREC 5 1 4468\nREC 6 1 32767\n"
                   "LINE 32768\nLINE 70000\nLINE 32767\n");
    EXPECT_EQ(std::filesystem::file_size(path),
              size_t(8 * 6 + 8 * (32767 + 2 + 32767 + 32767 + 4468 + 32767)));

    // Our own reader sees the same records.
    const auto recs = ReadAll(testutil::ReadFileBytes(path));
    ASSERT_EQ(recs.size(), 6u);
    EXPECT_EQ(recs[1].points[0].latitude, recs[0].points.back().latitude);
    EXPECT_EQ(recs[1].points[1].longitude, LonOf(32767));
    EXPECT_EQ(recs[4].points.back().longitude, LonOf(69999));
}

TEST(OverlayFile, WriterEdgeCases)
{
    plat::MemoryStream stream;
    TOverlayRecordHeader header;
    std::vector<float> lats, lons;
    // Missing arguments and empty lists write nothing and keep the lists.
    EXPECT_EQ(WriteOverlayRecords(nullptr, &lats, &lons, &header), 0);
    lats = {1.0f};
    // The longitudes are still empty here, so points on one side alone write nothing.
    EXPECT_EQ(WriteOverlayRecords(&stream, &lats, &lons, &header), 0);
    EXPECT_EQ(WriteOverlayRecords(&stream, &lats, nullptr, &header), 0);
    EXPECT_EQ(WriteOverlayRecords(&stream, &lats, &lons, nullptr), 0);
    EXPECT_EQ(lats.size(), 1u);
    EXPECT_TRUE(stream.data().empty());
    // A refused call uses up no sequence number.
    EXPECT_EQ(header.sequenceNumber, 1);

    // One point gives one record of one point; fewer longitudes than latitudes
    // are filled with the missing mark.
    lons = {2.0f};
    EXPECT_EQ(WriteOverlayRecords(&stream, &lats, &lons, &header), 1);
    lats = {10.0f, 11.0f, 12.0f};
    lons = {20.0f};
    header.recordType = kOverlayRecordTypeWestward;
    EXPECT_EQ(WriteOverlayRecords(&stream, &lats, &lons, &header), 1);
    EXPECT_EQ(stream.data().size(), size_t(8 + 8 + 8 + 24));

    std::string report;
    const auto recs = ReadAll(stream.data(), &report);
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].sequence, 1);
    EXPECT_EQ(recs[0].type, 1);
    EXPECT_EQ(recs[0].count, 1);
    EXPECT_EQ(recs[1].sequence, 2);
    EXPECT_EQ(recs[1].type, kOverlayRecordTypeWestward);
    EXPECT_EQ(recs[1].points[0].longitude, 20.0f);
    EXPECT_EQ(recs[1].points[1].longitude, kOverlayMissingCoordinate);
    EXPECT_EQ(recs[1].points[2].latitude, 12.0f);
    EXPECT_EQ(recs[1].points[2].longitude, kOverlayMissingCoordinate);
    // The writer's own missing marks are not damage.
    EXPECT_EQ(report, "");
}

// Damaged files are read up to the damage, never past the bytes a record
// announces, and the damage is described.
TEST(OverlayFile, DamagedFilesReadUpToTheDamage)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        size_t records;
        size_t lastCount;
        const char* reportPart;
    };
    std::vector<Case> cases;
    {
        std::vector<uint8_t> b; // a count running past the end of the file
        PutHeader(b, 1, 1, 3);
        for (int i = 0; i < 3; ++i)
            PutPoint(b, 10.0f + i, 20.0f);
        // Two points follow where 30000 are announced; the record is dropped as a whole, so the
        // last one returned is the first with its 3 points.
        PutHeader(b, 2, 1, 30000);
        PutPoint(b, 1, 1);
        PutPoint(b, 2, 2);
        cases.push_back({"count past end", b, 1, 3, "announces 30000 points"});
    }
    {
        std::vector<uint8_t> b; // negative and zero counts: no points follow
        // Such a header is skipped by its 8 bytes alone, and reading goes on with the next; only
        // record 3 is returned.
        PutHeader(b, 1, 1, -5);
        PutHeader(b, 2, 1, 0);
        PutHeader(b, 3, 1, 2);
        PutPoint(b, 1, 1);
        PutPoint(b, 2, 2);
        PutHeader(b, 4, 1, int16_t(-32768));
        cases.push_back(
            {"negative counts", b, 1, 2, "3 record(s) with a point count of 0 or less, the first at byte 0"});
    }
    {
        std::vector<uint8_t> b; // latitudes of 1000 are read and counted
        PutHeader(b, 1, 1, 3);
        PutPoint(b, 10, 10);
        PutPoint(b, 1000, 10);
        // A NaN counts as outside too, which with the 1000 makes 2 points, yet both records are
        // still returned.
        PutPoint(b, std::nanf(""), 10);
        PutHeader(b, 2, 1, 1);
        PutPoint(b, 1, 1);
        cases.push_back({"latitude 1000", b, 2, 1, "2 point(s) outside"});
    }
    {
        std::vector<uint8_t> b; // a header cut short
        PutHeader(b, 1, 1, 1);
        PutPoint(b, 1, 1);
        // Header and point fill bytes 0 to 15, so the cut header begins at byte 16.
        b.push_back(7);
        b.push_back(0);
        b.push_back(0);
        cases.push_back({"short header", b, 1, 1, "ends inside a record header at byte 16"});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string report;
        const auto recs = ReadAll(c.bytes, &report);
        ASSERT_EQ(recs.size(), c.records);
        EXPECT_EQ(recs.back().points.size(), c.lastCount);
        EXPECT_NE(report.find(c.reportPart), std::string::npos) << report;
    }
    EXPECT_EQ(ReadAll({}).size(), 0u);
}
