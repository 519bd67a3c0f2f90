// The SEVIRI prologue: fields at their offsets from a prologue made by a
// writer of the level 1.5 layout, a short one refused, and the real ones
// against satpy's prologue reading.
#include "geostationary/SEVIRIPrologue.h"

#include "XritTestData.h"
#include "common/TestUtil.h"
#include "geostationary/MSGXRITFile.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <sstream>

namespace {

// Writes a prologue segment: primary header (file type 128), annotation, then
// a data field of the given size with known values at the layout's offsets.
const char kPrologueWriter[] = R"PY(
import struct, sys
path, size = sys.argv[1], int(sys.argv[2])
d = bytearray(425109)
struct.pack_into('>H', d, 0, 324)
struct.pack_into('>f', d, 2, 9.5)
struct.pack_into('>HI', d, 8, 20000, 123456)
struct.pack_into('>d', d, 47 + 396 * 3 + 12 + 8 * 2, 1250.5)
struct.pack_into('>d', d, 39667 + 204 * 1 + 140 + 8 * 7, -0.25)
struct.pack_into('>B', d, 386892, 1)
struct.pack_into('>f', d, 386893, 3.5)
struct.pack_into('>iiff', d, 386897, 3712, 3712, 3.0004032, 3.0004032)
struct.pack_into('>iiff', d, 386914, 11136, 11136, 1.0001343, 1.0001343)
for i in range(12):
    struct.pack_into('>i', d, 386931 + 4 * i, 100 + i)
for k in range(12):
    struct.pack_into('>dd', d, 386993 + 72 + 16 * k, 0.01 * (k + 1), -0.5 * (k + 1))
d = bytes(d[:size])
name = b'H-000-MSG4__-MSG4________-_________-PRO______-201801011200-__'
ann = struct.pack('>BH', 4, 3 + len(name)) + name
total = 16 + len(ann)
head = struct.pack('>BHBIQ', 0, 16, 128, total, len(d) * 8)
open(path, 'wb').write(head + ann + d)
)PY";

// Returns the path of the written segment, or an empty string when the Python check fails, which
// callers must test before opening. A failing script is only noted by EXPECT_EQ, so the path is
// returned even then. The script cuts a 425109-byte array to size, so a larger size gives no
// longer data field.
std::string WritePrologue(size_t size)
{
    // struct belongs to Python's standard library, so this in effect asks whether Python can be
    // run at all.
    if (!testutil::PythonHasModules({"struct"}))
        return std::string();
    const std::string path = testutil::MakeTempDir("prologue") + "/pro";
    std::string out;
    EXPECT_EQ(testutil::RunPython(kPrologueWriter, {path, std::to_string(size)}, &out), 0) << out;
    return path;
}

// The writer packs big-endian values at zero-based offsets, while the getters take positions
// counted from one. Each position below is therefore the script's offset plus one, and the values
// only match if the bytes were swapped where the machine needs it.
TEST(SEVIRIPrologue, FieldsStandAtTheirOffsetsInMachineOrder)
{
    const std::string path = WritePrologue(CSEVIRIPrologue::kDataFieldSize);
    ASSERT_FALSE(path.empty());
    CMSGXRITFile segment;
    ASSERT_TRUE(segment.Open(path, false));
    EXPECT_EQ(segment.GetFileType(true), 128);
    EXPECT_EQ(segment.GetProductsDescription(true), "PRO");
    CSEVIRIPrologue prologue;
    ASSERT_TRUE(prologue.OpenFrom(&segment)) << prologue.GetError();
    ASSERT_EQ(prologue.GetLength(), CSEVIRIPrologue::kBufferSize);
    // Byte 0 of the buffer is a spare zero; byte n of the data field stands at index n + 1.
    EXPECT_EQ(prologue.GetBuffer()[0], 0);
    EXPECT_EQ(prologue.GetSatelliteId(), 324);
    // The script packs this at offset 2, hence position 3. 9.5 has an exact binary form, so plain
    // equality holds.
    EXPECT_EQ(prologue.GetFloat(3), 9.5f);
    EXPECT_EQ(prologue.GetUInt16(9), 20000);
    // The script packs a 16-bit value at offset 8 and this unsigned 32-bit one right behind it at
    // offset 10, hence position 11 and the cast.
    EXPECT_EQ(static_cast<uint32_t>(prologue.GetInt32(11)), 123456u);
    // The same sum as in the script with one added: 47 + 1188 + 12 + 16 is offset 1263, read at
    // position 1264.
    EXPECT_EQ(prologue.GetDouble(1 + 47 + 396 * 3 + 12 + 16), 1250.5);
    EXPECT_EQ(prologue.GetDouble(1 + 39667 + 204 + 140 + 56), -0.25);
    EXPECT_EQ(prologue.GetBuffer()[CSEVIRIPrologue::kImageDescription], 1); // projection type, as stored
    // The float follows the single projection type byte, so it is not aligned to four bytes:
    // offset 386893 in the script, position 386894 here.
    EXPECT_EQ(prologue.GetFloat(CSEVIRIPrologue::kImageDescription + 1), 3.5f);
    EXPECT_EQ(prologue.GetInt32(386898), 3712);
    EXPECT_EQ(prologue.GetInt32(386915), 11136);
    // Last of twelve 4-byte integers written as 100 + i, so index 11 holds 111.
    EXPECT_EQ(prologue.GetInt32(386932 + 4 * 11), 111);
    // Slope and offset lie as pairs of doubles, 16 bytes per channel, and k counts channels from
    // zero. Channel 2 should give 0.03 and -1.5; a wrong stride or a swapped pair would show at
    // once.
    for (int k = 0; k < 12; ++k) {
        EXPECT_DOUBLE_EQ(prologue.GetCalibrationSlope(k), 0.01 * (k + 1)) << k;
        EXPECT_DOUBLE_EQ(prologue.GetCalibrationOffset(k), -0.5 * (k + 1)) << k;
    }
    // Nothing behind the data field.
    for (size_t i = CSEVIRIPrologue::kDataFieldSize + 1; i < CSEVIRIPrologue::kBufferSize; i += 997)
        ASSERT_EQ(prologue.GetBuffer()[i], 0) << i;
    // The copy must carry the data as well, down to the last channel's slope.
    CSEVIRIPrologue copy(prologue);
    EXPECT_EQ(copy.GetCalibrationSlope(11), 0.12);
    // After Close the length is zero and a field reads as 0 instead of the old value.
    prologue.Close();
    EXPECT_EQ(prologue.GetLength(), 0u);
    EXPECT_EQ(prologue.GetSatelliteId(), 0);
}

TEST(SEVIRIPrologue, AShortPrologueIsRefused)
{
    // An empty field, a clearly short one and one that lacks just its last byte, so the limit is
    // tested exactly. The elements need one common type for the list to be deduced, hence
    // size_t{0}.
    for (size_t size : {size_t{0}, size_t{1000}, CSEVIRIPrologue::kDataFieldSize - 1}) {
        const std::string path = WritePrologue(size);
        ASSERT_FALSE(path.empty());
        CMSGXRITFile segment;
        // The segment itself still opens, because the writer puts the shortened length into the
        // header. The refusal thus has to come from the prologue's own length check.
        ASSERT_TRUE(segment.Open(path, false));
        CSEVIRIPrologue prologue;
        EXPECT_FALSE(prologue.OpenFrom(&segment)) << size;
        EXPECT_FALSE(prologue.GetError().empty());
        // A refused prologue leaves no partial data behind.
        EXPECT_EQ(prologue.GetLength(), 0u);
    }
    CSEVIRIPrologue prologue;
    EXPECT_FALSE(prologue.Open("", 0));
    EXPECT_FALSE(prologue.Open("/nonexistent/pro", 0));
}

// Prints three lines per file: satellite id with lines and columns, then the slopes, then the
// offsets. repr gives text that reads back as the same double, which lets the test compare for
// exact equality.
const char kSatpyPrologue[] = R"PY(
import datetime, sys
from satpy.readers.seviri_l1b_hrit import HRITMSGPrologueFileHandler
for path in sys.argv[1:]:
    h = HRITMSGPrologueFileHandler(path, {'start_time': datetime.datetime(2010, 1, 1), 'service': ''}, {})
    p = h.prologue
    c = p['RadiometricProcessing']['Level15ImageCalibration']
    g = p['ImageDescription']['ReferenceGridVIS_IR']
    print(p['SatelliteStatus']['SatelliteDefinition']['SatelliteId'], g['NumberOfLines'], g['NumberOfColumns'])
    print(' '.join(repr(float(v)) for v in c['CalSlope']))
    print(' '.join(repr(float(v)) for v in c['CalOffset']))
)PY";

TEST(SEVIRIPrologue, RealProloguesReadAsSatpyReadsThem)
{
    const std::vector<std::string> names{"H-000-MSG2__-MSG2________-_________-PRO______-201010111400-__",
                                         "H-000-MSG3__-MSG3________-_________-PRO______-201311271015-__"};
    REQUIRE_REAL_SEGMENTS(names[0], names[1]);
    const std::string folder = xrittest::RealSegmentFolder();
    REQUIRE_PYTHON_MODULES("satpy", "numpy");
    std::vector<std::string> paths;
    for (const std::string& name : names)
        paths.push_back(folder + "/" + name);
    std::string out;
    ASSERT_EQ(testutil::RunPython(kSatpyPrologue, paths, &out), 0) << out;
    std::istringstream in(out);
    // The numbers are taken from one stream in sequence, so this loop must follow the order of the
    // paths given to the script and read each value it printed, even those not compared.
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        CMSGXRITFile segment;
        ASSERT_TRUE(segment.Open(path, false));
        CSEVIRIPrologue prologue;
        ASSERT_TRUE(prologue.OpenFrom(&segment)) << prologue.GetError();
        int id = 0, lines = 0, columns = 0;
        in >> id >> lines >> columns;
        EXPECT_EQ(prologue.GetSatelliteId(), id);
        // Lines come first and columns four bytes later, both as positions counted from one.
        EXPECT_EQ(prologue.GetInt32(386898), lines);
        EXPECT_EQ(prologue.GetInt32(386902), columns);
        for (int k = 0; k < 12; ++k) {
            double slope = 0;
            in >> slope;
            EXPECT_EQ(prologue.GetCalibrationSlope(k), slope) << k;
        }
        // A second loop is needed because the script prints all slopes before the first offset,
        // although the file stores them in pairs.
        for (int k = 0; k < 12; ++k) {
            double offset = 0;
            in >> offset;
            EXPECT_EQ(prologue.GetCalibrationOffset(k), offset) << k;
        }
    }
}

} // namespace
