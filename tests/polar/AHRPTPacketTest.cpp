/*
 * Checks the packet classes from single header fields up to whole image lines. Packets come from
 * the fixtures or are put together byte by byte, then reach the classes through ReadFromFile,
 * SetBytes or a caller's buffer. Expected checksums are worked out independently, in Python or in
 * small local functions, so that an error in the tested code cannot confirm itself. The later
 * tests build on the same layout: the time code gives periods and gaps, and the source data give
 * 10-bit words, samples and pixels. Short, oversized and truncated input is tried along the way.
 */
#include "common/TestUtil.h"
#include "fixtures/AhrptGenerator.h"
#include "platform/base/File.h"
#include "polar/AHRPTAdminPacket.h"
#include "polar/AHRPTPacket.h"
#include "polar/CCSDSLevel1TimeCode.h"
#include "polar/CPPDU.h"

#include <cfloat>
#include <cstring>
#include <gtest/gtest.h>
#include <random>

namespace {

// The usual check input for CRCs; with polynomial 0x1021 and start value 0xFFFF it gives 0x29B1.
const uint8_t kDigits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};

fixtures::AhrptPassPlan Plan()
{
    return fixtures::AhrptPassPlan{};
}

// A packet file with the given bytes; the path.
std::string WriteRaw(const std::vector<uint8_t>& bytes)
{
    const std::string path = testutil::MakeTempDir() + "/packets.raw";
    testutil::WriteFileBytes(path, bytes);
    return path;
}

} // namespace

TEST(PacketErrorControl, CheckValuesAndPythonAgree)
{
    CAHRPTCPPDUCRC crc;
    unsigned short v = 0;
    ASSERT_TRUE(crc.Compute(kDigits, sizeof kDigits, &v));
    EXPECT_EQ(v, 0x29B1);
    CAHRPTCPPDUVPC vpc;
    const uint8_t words[] = {0x12, 0x34, 0x56, 0x78};
    ASSERT_TRUE(vpc.Compute(words, 4, &v));
    // The sum is the XOR of big-endian 16-bit words: 0x1234 ^ 0x5678 = 0x444C.
    EXPECT_EQ(v, 0x444C);

    // Random blocks against Python's CRC-CCITT (binascii.crc_hqx with 0xFFFF).
    std::mt19937 rng(7);
    // The fixed seed gives the same bytes on each run, so a mismatch can be repeated. The length
    // is odd, so the CRC cannot rely on whole 16-bit words.
    std::vector<uint8_t> block(1021);
    for (auto& b : block)
        b = uint8_t(rng());
    const std::string path = WriteRaw(block);
    std::string out;
    ASSERT_EQ(testutil::RunPython("import binascii,sys\nprint(binascii.crc_hqx(open(sys.argv[1],'rb').read(),0xFFFF))",
                                  {path}, &out),
              0)
        << out;
    ASSERT_TRUE(crc.Compute(block.data(), block.size(), &v));
    // Python prints the value in decimal, and stoi stops at the line end.
    EXPECT_EQ(v, std::stoi(out));

    // Refusals: a CRC is made ready only by configuring it, never with polynomial 0.
    EXPECT_FALSE(crc.Initialise(0));
    // The refused polynomial leaves the object unready: the digits that gave 0x29B1 above now
    // fail, until Configure accepts a polynomial.
    EXPECT_FALSE(crc.Compute(kDigits, 9, &v));
    EXPECT_FALSE(crc.Configure(0, 0xFFFF, 0, false, false));
    EXPECT_TRUE(crc.Configure(0x1021, 0xFFFF, 0, false, false));
    // Empty input is refused; it does not answer with the start value 0xFFFF.
    EXPECT_FALSE(crc.Compute(kDigits, 0, &v));
    EXPECT_TRUE(crc.Verify(kDigits, 9, 0x29B1));
    EXPECT_FALSE(crc.Verify(kDigits, 9, 0x29B2));
}

TEST(AHRPTPacket, GeneratedAvhrrPacketsParseWithTheirLengths)
{
    struct Case {
        bool header;
        uint64_t size;
        uint64_t sourceAt;
    };
    // Both forms carry 12944 bytes of source data. With the header they start at 20 and a 2-byte
    // trailer follows: 20 + 12944 + 2 = 12966. Without it the 6 header bytes and the trailer are
    // absent: 14 + 12944 = 12958.
    for (const Case c : {Case{true, 12966, 20}, Case{false, 12958, 14}}) {
        fixtures::AhrptPassPlan plan = Plan();
        plan.withHeader = c.header;
        const std::vector<uint8_t> bytes = fixtures::MakeAhrptAvhrrPacket(plan, 3, 3);
        ASSERT_EQ(bytes.size(), c.size);
        plat::File f;
        ASSERT_TRUE(f.Open(WriteRaw(bytes), plat::File::modeRead));
        std::unique_ptr<CAHRPTPacket> p = CreateAHRPTPacket(103, c.header);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->GetSize(), c.size);
        ASSERT_TRUE(p->ReadFromFile(f));
        const uint8_t* source = nullptr;
        uint64_t length = 0;
        ASSERT_TRUE(p->GetSourceData(&source, &length));
        EXPECT_EQ(length, 12944u);
        EXPECT_EQ(uint64_t(source - p->GetData()), c.sourceAt);
        CCCSDSLevel1TimeCode code;
        ASSERT_TRUE(p->GetTimeCode(&code));
        EXPECT_EQ(code.GetDay(), plan.day);
        EXPECT_EQ(code.GetMillisecondOfDay(), 36672500);
        uint16_t apid = 0;
        // The APID stands in the primary header, so a packet without one must answer false.
        EXPECT_EQ(p->GetAPID(&apid), c.header);
        if (c.header) {
            EXPECT_EQ(apid, 103);
            EXPECT_TRUE(p->CheckErrorControl(nullptr, nullptr));
            // One flipped bit of the Earth view breaks the control.
            const_cast<uint8_t*>(source)[5000] ^= 0x10;
            // The pointer leads into the packet's own buffer, so the flip changes what is summed.
            // Byte 5000 of the source is byte 5020 of the packet, the high half of a word, so the
            // XOR sum changes by 0x1000.
            EXPECT_FALSE(p->CheckErrorControl(nullptr, nullptr));
        } else {
            EXPECT_FALSE(p->ReadTrailer(&apid, 2));
        }
    }
}

TEST(AHRPTPacket, HeaderFieldsKeepTheirNeighbours)
{
    CAHRPTCPPDU p(10);
    // The bytes are all ones despite the name. A setter that only added bits, without clearing its
    // field first, would leave wrong values behind.
    std::vector<uint8_t> zero(18, 0xFF);
    ASSERT_TRUE(p.SetBytes(zero.data(), zero.size(), true));
    ASSERT_TRUE(p.SetAPID(2047 & 0x2AB));
    ASSERT_TRUE(p.SetVersion(2));
    ASSERT_TRUE(p.SetPacketType(0));
    ASSERT_TRUE(p.SetSecondaryHeaderFlag(0));
    ASSERT_TRUE(p.SetSequenceFlags(1));
    ASSERT_TRUE(p.SetSequenceCount(0x2345));
    ASSERT_TRUE(p.SetPacketDataLength(0xBEEF));
    // Each start value differs from the one expected below, so a getter that returns true without
    // writing is noticed.
    uint8_t version = 0, type = 9, flags = 0;
    int secondary = 9;
    uint16_t apid = 0, count = 0, length = 0;
    ASSERT_TRUE(p.GetVersion(&version) && p.GetPacketType(&type) && p.GetSecondaryHeaderFlag(&secondary) &&
                p.GetAPID(&apid) && p.GetSequenceFlags(&flags) && p.GetSequenceCount(&count) &&
                p.GetPacketDataLength(&length));
    EXPECT_EQ(version, 2);
    EXPECT_EQ(type, 0);
    EXPECT_EQ(secondary, 0);
    EXPECT_EQ(apid, 2047 & 0x2AB);
    EXPECT_EQ(flags, 1);
    EXPECT_EQ(count, 0x2345);
    EXPECT_EQ(length, 0xBEEF);
    ASSERT_TRUE(p.SetAPID(2047));
    ASSERT_TRUE(p.GetAPID(&apid));
    EXPECT_EQ(apid, 2047);
    EXPECT_EQ(CAHRPTCPPDU::GetErrorControlKind(2047), CAHRPTCPPDU::Control::None);

    // Trailer numbers: 2 bytes big-endian in the packet; a 4-byte buffer gets them in its low half.
    const uint16_t control = 0x1234;
    ASSERT_TRUE(p.WriteTrailer(&control, 2));
    // The trailer follows 6 header bytes and 10 data bytes, hence index 16 in this 18-byte unit.
    EXPECT_EQ(p.GetData()[16], 0x12);
    EXPECT_EQ(p.GetData()[17], 0x34);
    uint32_t wide = 0xFFFFFFFF;
    ASSERT_TRUE(p.ReadTrailer(&wide, 4));
    EXPECT_EQ(wide, 0x1234u);
    uint8_t odd[3];
    EXPECT_FALSE(p.ReadTrailer(odd, 3));

    // A short unit answers no field it does not hold.
    CAHRPTCPPDU tiny(10);
    // Byte 2 holds the two sequence flags and the top six bits of the count. With 3 bytes the
    // flags are there, but the count also needs byte 3 and the length field bytes 4 and 5.
    ASSERT_TRUE(tiny.SetBytes(zero.data(), 3, true));
    EXPECT_TRUE(tiny.GetSequenceFlags(&flags));
    EXPECT_FALSE(tiny.GetSequenceCount(&count));
    EXPECT_FALSE(tiny.SetPacketDataLength(1));
}

TEST(AHRPTPacket, ErrorControlByAPID)
{
    // The control of every APID, written out as ranges, so a row missing or added shows.
    using C = CAHRPTCPPDU::Control;
    struct Range {
        uint16_t first, last;
        C control;
    };
    const Range rows[] = {{34, 35, C::VPC},   {37, 40, C::VPC},   {64, 70, C::VPC},   {103, 104, C::VPC},
                          {208, 213, C::VPC}, {216, 221, C::VPC}, {224, 229, C::VPC}, {232, 237, C::VPC},
                          {240, 245, C::VPC}, {248, 253, C::VPC}, {130, 130, C::CRC}, {135, 135, C::CRC},
                          {140, 140, C::CRC}, {145, 145, C::CRC}, {150, 150, C::CRC}, {160, 160, C::CRC},
                          {180, 180, C::CRC}, {384, 384, C::CRC}};
    // Independent sums over the packet up to its trailer: bitwise CRC-16 (0x1021, 0xFFFF) and word XOR.
    auto crc16 = [](const std::vector<uint8_t>& b, size_t n) {
        // The byte enters at the top of the 16-bit register, then eight shifts follow; the
        // polynomial is applied whenever the bit shifted out is 1. The masks keep the wider
        // unsigned value to 16 bits.
        unsigned v = 0xFFFF;
        for (size_t i = 0; i < n; ++i) {
            v ^= unsigned(b[i]) << 8;
            for (int k = 0; k < 8; ++k)
                v = (v & 0x8000) ? ((v << 1) ^ 0x1021) & 0xFFFF : (v << 1) & 0xFFFF;
        }
        return uint16_t(v);
    };
    auto vpc = [](const std::vector<uint8_t>& b, size_t n) {
        uint16_t v = 0;
        // Takes whole words, high byte first. An odd last byte would be left out; the calls here
        // pass 14.
        for (size_t i = 0; i + 1 < n; i += 2)
            v ^= uint16_t(b[i] << 8 | b[i + 1]);
        return v;
    };
    CAHRPTCPPDUCRC crc;
    CAHRPTCPPDUVPC sum;
    for (unsigned apid = 0; apid < 2048; ++apid) {
        C want = C::None;
        // The ranges do not overlap, so at most one row matches and the order of the rows does not
        // matter. An APID in no row keeps None.
        for (const Range& r : rows)
            if (apid >= r.first && apid <= r.last)
                want = r.control;
        EXPECT_EQ(CAHRPTCPPDU::GetErrorControlKind(uint16_t(apid)), want) << apid;

        // What the exporter writes: the control the packet's own APID asks for, 0 where none.
        std::vector<uint8_t> bytes = {uint8_t(0x08 | apid >> 8),
                                      uint8_t(apid),
                                      0xC0,
                                      0x01,
                                      0,
                                      9,
                                      1,
                                      2,
                                      3,
                                      uint8_t(apid),
                                      5,
                                      6,
                                      7,
                                      8,
                                      0,
                                      0};
        // The packet has 16 bytes, the last two being the trailer, so 14 are summed. Its length
        // field holds 9, one less than the 10 bytes after the header.
        const uint16_t expected = want == C::CRC ? crc16(bytes, 14) : want == C::VPC ? vpc(bytes, 14) : 0;
        CAHRPTCPPDU p(10, bytes.data(), bytes.size(), true);
        EXPECT_EQ(p.ComputeErrorControl(&crc, &sum), expected) << apid;
        // Without the caller's calculators the result must be the same, so passing them is
        // optional.
        EXPECT_EQ(p.ComputeErrorControl(nullptr, nullptr), expected) << apid;
        ASSERT_TRUE(p.WriteTrailer(&expected, 2));
        EXPECT_TRUE(p.CheckErrorControl(&crc, &sum)) << apid;
        const uint16_t wrong = uint16_t(expected ^ 0x0100);
        ASSERT_TRUE(p.WriteTrailer(&wrong, 2));
        // One flipped trailer bit must be noticed where a control exists. Where there is none the
        // trailer is not compared, and the packet still passes.
        EXPECT_EQ(p.CheckErrorControl(&crc, &sum), want == C::None) << apid;
    }

    // APID 6 has no control: a damaged trailer still passes. APID 384 is checked by CRC.
    std::vector<uint8_t> admin = fixtures::MakeAhrptAdminPacket({'B', 'Z'}, 1, 2, true);
    admin.back() ^= 0xFF;
    CAHRPTAdminPacket a(admin.data(), admin.size(), true, true);
    EXPECT_TRUE(a.CheckErrorControl(nullptr, nullptr));
    std::vector<uint8_t> gome =
        fixtures::MakeAhrptPacket(384, 1, 2, 3, std::vector<uint8_t>(18722, 0x5A), true);
    std::unique_ptr<CAHRPTPacket> g = CreateAHRPTPacketOnBuffer(384, gome.data(), gome.size(), true);
    ASSERT_TRUE(g);
    unsigned short expected = 0;
    // The last two bytes are the stored control and do not belong to the sum.
    ASSERT_TRUE(crc.Compute(gome.data(), gome.size() - 2, &expected));
    EXPECT_EQ(g->ComputeErrorControl(nullptr, nullptr), expected);
    EXPECT_TRUE(g->CheckErrorControl(&crc, nullptr));
    // The packet works on this buffer and not on a copy, so the change shows in the next check.
    // The vector must therefore outlive the packet.
    gome[100] ^= 1;
    EXPECT_FALSE(g->CheckErrorControl(&crc, nullptr));
}

TEST(AHRPTPacket, LengthsFromTheAirAreBounded)
{
    // A length beyond the unit is refused after the 6 header bytes, its data never read.
    std::vector<uint8_t> big = {0x08, 103, 0xC0, 0, 0xFF, 0xFF, 1, 2, 3};
    plat::File f;
    ASSERT_TRUE(f.Open(WriteRaw(big), plat::File::modeRead));
    CAHRPTAVHRRHRPacket p;
    EXPECT_FALSE(p.ReadFromFile(f));
    // A length field of 0xFFFF announces 65536 bytes after the header, while an AVHRR packet has
    // room for 12960. The count and the file position both stop behind the header.
    EXPECT_EQ(p.GetBytesFilled(), 6u);
    EXPECT_EQ(f.GetPosition(), 6u);

    // Length 0 is never valid; a packet cut short is refused with what arrived counted.
    std::vector<uint8_t> zero = {0x08, 103, 0xC0, 0, 0, 0, 0xAA};
    plat::File z;
    ASSERT_TRUE(z.Open(WriteRaw(zero), plat::File::modeRead));
    // The length field holds the number of bytes less one, so 0 announces one byte, and the file
    // does hold one. The refusal thus comes from the value and not from missing data.
    EXPECT_FALSE(p.ReadFromFile(z));
    std::vector<uint8_t> cut = fixtures::MakeAhrptAvhrrPacket(Plan(), 0, 0);
    cut.resize(5000);
    plat::File c;
    ASSERT_TRUE(c.Open(WriteRaw(cut), plat::File::modeRead));
    EXPECT_FALSE(p.ReadFromFile(c));
    EXPECT_EQ(p.GetBytesFilled(), 5000u);
    const uint8_t* source = nullptr;
    uint64_t length = 0;
    // A short packet holds no whole line: no sample is read past what arrived.
    EXPECT_FALSE(p.GetChannelSamples(reinterpret_cast<uint16_t*>(big.data()), 0, 1, 0, 1, false));
    EXPECT_EQ(p.GetSample(2047, 4, 0, 1), 0);
    // The source data of a truncated packet are still handed out, with the smaller length, so a
    // caller must look at the length before it reads a whole line.
    EXPECT_TRUE(p.GetSourceData(&source, &length));
    EXPECT_LT(length, 12944u);

    // Two packets back to back are read one after the other.
    std::vector<uint8_t> two = fixtures::MakeAhrptAvhrrPacket(Plan(), 0, 0);
    const std::vector<uint8_t> second = fixtures::MakeAhrptAvhrrPacket(Plan(), 1, 1);
    two.insert(two.end(), second.begin(), second.end());
    plat::File t;
    ASSERT_TRUE(t.Open(WriteRaw(two), plat::File::modeRead));
    uint16_t count = 9;
    // The same object is read into again, and each read must leave the file exactly behind its
    // packet, or the next header would be taken from the wrong place. At the end of the file the
    // read fails.
    ASSERT_TRUE(p.ReadFromFile(t) && p.GetSequenceCount(&count));
    EXPECT_EQ(count, 0);
    ASSERT_TRUE(p.ReadFromFile(t) && p.GetSequenceCount(&count));
    EXPECT_EQ(count, 1);
    EXPECT_FALSE(p.ReadFromFile(t));
}

TEST(AHRPTPacket, FactoryChoosesTheClassOfTheAPID)
{
    // For these APIDs the factory has no class and returns null, which callers must expect.
    for (uint16_t apid : {141, 64, 0, 2047, 481})
        EXPECT_FALSE(CreateAHRPTPacket(apid, true)) << apid;
    // The temporary owner lives until the end of the full expression, so the cast pointer is valid
    // just for this check.
    for (uint16_t apid : {130, 135, 140, 145})
        EXPECT_TRUE(dynamic_cast<CAHRPTIASISpectrumPacket*>(CreateAHRPTPacket(apid, true).get())) << apid;
    EXPECT_TRUE(dynamic_cast<CAHRPTASCATNominalEchoPacket*>(CreateAHRPTPacket(216, true).get()));
    EXPECT_TRUE(dynamic_cast<CAHRPTASCATNominalNoisePacket*>(CreateAHRPTPacket(237, true).get()));
    EXPECT_TRUE(dynamic_cast<CAHRPTASCATRawPacket*>(CreateAHRPTPacket(240, true).get()));
    EXPECT_TRUE(dynamic_cast<CAHRPTAdminPacket*>(CreateAHRPTPacket(6, true).get()));
    EXPECT_EQ(CreateAHRPTPacket(448, true)->GetSize(), 65552u);
    EXPECT_EQ(CreateAHRPTPacket(1, false)->GetSize(), 538u);
    EXPECT_EQ(CreateAHRPTPacket(104, true)->GetMaxPacketCount(), 5440);
    EXPECT_EQ(CreateAHRPTPacket(34, true)->GetMaxPacketCount(), -1);
}

TEST(AHRPTPacket, PeriodsAndElapsedTimes)
{
    CCCSDSLevel1TimeCode reference(10, 1000, 0);
    // Makes a packet that is zero except for the length field and the time code, which fills the 8
    // bytes after the 6-byte header. The length is 12966 - 6 - 1 = 12959, written high byte first
    // as 0x32 0x9F.
    auto packetAt = [](int day, int64_t ms, int us) {
        auto p = std::make_unique<CAHRPTAVHRRHRPacket>(true);
        std::vector<uint8_t> bytes(12966, 0);
        const CCCSDSLevel1TimeCode code(day, ms, us);
        std::memcpy(bytes.data() + 6, code.GetBytes(), 8);
        bytes[5] = uint8_t(12959 & 0xFF);
        bytes[4] = uint8_t(12959 >> 8);
        p->SetBytes(bytes.data(), bytes.size(), true);
        return p;
    };
    // A period is 1/6 s, so 500 ms make 3. The index is rounded to the nearest: 583.4 ms are
    // 3.5004 periods and give 4. A packet at the reference time itself gets -1, not 0.
    EXPECT_EQ(packetAt(10, 1500, 0)->GetPeriodIndex(reference), 3);
    EXPECT_EQ(packetAt(10, 1583, 400)->GetPeriodIndex(reference), 4);
    EXPECT_EQ(packetAt(10, 1000, 0)->GetPeriodIndex(reference), -1);
    // Index 3 means that the packets of periods 1 and 2 are absent. So 167 ms, one period, is no
    // gap, while 333 ms, two periods, is one.
    EXPECT_EQ(packetAt(10, 1500, 0)->GetMissingPacketCount(reference), 2);
    EXPECT_FALSE(packetAt(10, 1167, 0)->IsGap(reference));
    EXPECT_TRUE(packetAt(10, 1333, 0)->IsGap(reference));
    // Beyond the pass's largest line count the index is refused.
    EXPECT_EQ(packetAt(11, 1000, 0)->GetPeriodIndex(reference), -1);

    const CCCSDSLevel1TimeCode lateDay(10, 86399900, 0);
    // Across midnight the days are counted in: 100 ms are left of day 10 and 100 ms have passed of
    // day 11. Two days apart the answer is DBL_MAX, and the period index is then refused as well.
    EXPECT_DOUBLE_EQ(packetAt(11, 100, 0)->GetElapsedTime(lateDay), 200.0);
    EXPECT_EQ(packetAt(12, 100, 0)->GetElapsedTime(lateDay), DBL_MAX);
    EXPECT_EQ(packetAt(12, 100, 0)->GetPeriodIndex(lateDay), -1);
    EXPECT_DOUBLE_EQ(packetAt(10, 1500, 0)->GetElapsedTime(*packetAt(10, 1000, 0)), 500.0);
}

TEST(AHRPTPacket, AvhrrWordsAndSamples)
{
    const std::vector<uint8_t> bytes = fixtures::MakeAhrptAvhrrPacket(Plan(), 42, 0);
    std::vector<uint8_t> copy = bytes;
    std::unique_ptr<CAHRPTPacket> p = CreateAHRPTPacketOnBuffer(103, copy.data(), copy.size(), true);
    auto* line = dynamic_cast<CAHRPTAVHRRHRPacket*>(p.get());
    ASSERT_TRUE(line);
    const uint8_t* source = nullptr;
    uint64_t length = 0;
    ASSERT_TRUE(p->GetSourceData(&source, &length));
    EXPECT_EQ(CAHRPTAVHRRHRPacket::GetSourceWord(source, 55), fixtures::AhrptSceneCount(42, 0, 0));
    // Earth words start at 55 with five channels side by side for each sample: word = 55 + 5 *
    // sample + channel. Sample 0, channel 4 is word 59; sample 2047, channel 4 is 55 + 10235 + 4 =
    // 10294.
    EXPECT_EQ(CAHRPTAVHRRHRPacket::GetSourceWord(source, 59), fixtures::AhrptSceneCount(42, 0, 4));
    EXPECT_EQ(CAHRPTAVHRRHRPacket::GetSourceWord(source, 10294), fixtures::AhrptSceneCount(42, 2047, 4));
    EXPECT_EQ(CAHRPTAVHRRHRPacket::GetPostEarthWord(source, 3), fixtures::AhrptPRTCount(42));
    EXPECT_EQ(CAHRPTAVHRRHRPacket::GetPostEarthSampleWord(source, 9 * 5 + 4), fixtures::AhrptBackScanCount(2));
    EXPECT_EQ(CAHRPTAVHRRHRPacket::GetSourceWord(nullptr, 3), 0);

    // Offsets and divisors, as every family applies them.
    std::vector<uint8_t> words(12944, 0);
    // Writes the 10-bit word k with its highest bit first, starting at bit 10 * k. Word 55 starts
    // at bit 550, so two bits go into byte 68 and eight into byte 69. Bits are only added, so the
    // word must be zero before.
    auto put = [&](int k, unsigned w) {
        for (int b = 0; b < 10; ++b) {
            const size_t at = 10 * size_t(k) + size_t(b);
            if (w >> (9 - b) & 1)
                words[at / 8] |= uint8_t(0x80 >> (at % 8));
        }
    };
    put(55, 30);
    put(60, 1023);
    put(65, 700);
    // The offset is taken off first and the result stops at 0: 30 - 40 gives 0 and does not wrap
    // round. The division drops the remainder, so 1023 / 4 gives 255.
    EXPECT_EQ(CAHRPTAVHRRHRPacket::GetSourceSample(words.data(), 0, 0, 40, 1), 0);
    EXPECT_EQ(CAHRPTAVHRRHRPacket::GetSourceSample(words.data(), 1, 0, 0, 4), 255);
    EXPECT_EQ(CAHRPTAVHRRHRPacket::GetSourceSample(words.data(), 1, 0, 0, 1), 1023);

    uint16_t counts[4];
    ASSERT_TRUE(line->GetChannelSamples(counts, 2047, 4, 2, 1.0, true));
    // The last argument reverses the direction, so the samples run 2047, 2046, 2045, 2044.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(counts[i], fixtures::AhrptSceneCount(42, 2047 - i, 2));
    uint8_t clipped[2048];
    ASSERT_TRUE(line->GetChannelBytes(clipped, 0, 2048, 1, 1.0, false, 0, 1));
    // With a divisor of 1 a 10-bit count may exceed a byte; it is then held at 255 and not cut to
    // its low eight bits. The step of 97 takes samples from across the line.
    for (int s = 0; s < 2048; s += 97)
        EXPECT_EQ(clipped[s], std::min<int>(fixtures::AhrptSceneCount(42, s, 1), 255));
    uint32_t pixel = 0;
    ASSERT_TRUE(line->GetColourPixels(&pixel, 10, 1, 0, 1, 2, 1.0, false, 0, 4, 0, 4, 0, 4));
    // The top byte is full opacity, the first channel goes to bits 16 to 23 and the third to the
    // lowest byte. The divisor 4 brings counts up to 1023 into 0 to 255.
    EXPECT_EQ(pixel >> 24, 255u);
    EXPECT_EQ(pixel >> 16 & 0xFF, fixtures::AhrptSceneCount(42, 10, 0) / 4u);
    EXPECT_EQ(pixel & 0xFF, fixtures::AhrptSceneCount(42, 10, 2) / 4u);
    // Channels are numbered 0 to 4, so 5 is refused.
    EXPECT_FALSE(line->GetChannelBytes(clipped, 0, 1, 5, 1.0, false, 0, 1));
}

TEST(CCSDSTimeCode, FieldsTimesAndOrder)
{
    const CCCSDSLevel1TimeCode example(8766, 45296789, 0);
    // Day 0 is 2000-01-01, and 8766 days are 24 years of 365 days plus 6 leap days. The result is
    // in whole seconds, so the 789 ms are dropped.
    EXPECT_EQ(example.GetTime(), 1704112496); // 2024-01-01 12:34:56 UTC
    EXPECT_DOUBLE_EQ(example.GetTimeOfDay(), 45296789.0);
    const uint8_t* b = example.GetBytes();
    EXPECT_EQ(b[0] << 8 | b[1], 8766);

    // The day decides before the time of day; comparing milliseconds alone would turn this order
    // round.
    EXPECT_TRUE(CCCSDSLevel1TimeCode(1, 0, 0) > CCCSDSLevel1TimeCode(0, 86399999, 0));
    EXPECT_TRUE(CCCSDSLevel1TimeCode(0, 86399999, 0) < CCCSDSLevel1TimeCode(1, 0, 0));
    const CCCSDSLevel1TimeCode fine(0, 1000, 999), coarse(0, 1000, 0);
    // The microseconds count as a fraction of a millisecond and also take part in the comparisons,
    // so these two codes are not equal.
    EXPECT_DOUBLE_EQ(fine.GetTimeOfDay(), 1000.999);
    EXPECT_TRUE(fine > coarse);
    EXPECT_TRUE(fine != coarse);
    EXPECT_TRUE(coarse <= coarse && coarse >= coarse);

    CCCSDSLevel1TimeCode fromTime;
    ASSERT_TRUE(fromTime.SetFromTime(946684800));
    EXPECT_EQ(fromTime.GetDay(), 0);
    EXPECT_EQ(fromTime.GetMillisecondOfDay(), 0);
    ASSERT_TRUE(fromTime.SetFromTime(1704112496));
    EXPECT_EQ(fromTime.GetDay(), 8766);
    EXPECT_EQ(fromTime.GetMillisecondOfDay(), 45296000);
    EXPECT_EQ(GetDaysSince2000(946684800), 0);
    // The last second of a day still belongs to it; the next one starts day 1.
    EXPECT_EQ(GetDaysSince2000(946684800 + 86399), 0);
    EXPECT_EQ(GetDaysSince2000(946684800 + 86400), 1);

    const uint8_t seven[7] = {1, 2, 3, 4, 5, 6, 7};
    const CCCSDSLevel1TimeCode shortCode(seven, 7);
    // The code needs 8 bytes. With 7 it is invalid and its fields read as 0, not as values from
    // the part that is there.
    EXPECT_FALSE(shortCode.IsValid());
    EXPECT_EQ(shortCode.GetDay() + shortCode.GetMillisecondOfDay() + shortCode.GetMicroseconds(), 0);
}
