/*
 * Pins the bytes an archive writes for strings, numbers and times, and checks that reading gives
 * the same values back. Store runs a writing function over memory and hands over the bytes, which
 * the tests compare with literal ones or feed to an archive opened for loading. Reading past the
 * end must throw, in memory as in a real file.
 */
#include <functional>
#include <gtest/gtest.h>

#include "common/TestUtil.h"
#include "platform/base/Archive.h"
#include "platform/base/File.h"
#include "platform/base/Stream.h"

using plat::Archive;
using plat::MemoryStream;

namespace {

std::vector<uint8_t> Store(const std::function<void(Archive&)>& f)
{
    MemoryStream s;
    {
        Archive ar(s, Archive::store);
        f(ar);
        // Closed before the bytes are taken, so that nothing the archive may still buffer is left
        // out.
        ar.Close();
    }
    return s.data();
}

}  // namespace

TEST(Archive, StringPrefixForms)
{
    // The two-byte length is stored low byte first: 300 is 0x012C, so FF 2C 01. In that form 65534
    // would give FF FE FF, the marker of a UTF-16 string, so it already takes the four-byte form.
    struct Case {
        size_t length;
        std::vector<uint8_t> prefix;
    } cases[] = {
        {3, {0x03}},
        {254, {0xFE}},
        {255, {0xFF, 0xFF, 0x00}},
        {300, {0xFF, 0x2C, 0x01}},
        {65533, {0xFF, 0xFD, 0xFF}},
        {65534, {0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0x00}},
        {70000, {0xFF, 0xFF, 0xFF, 0x70, 0x11, 0x01, 0x00}},
    };
    for (const auto& c : cases) {
        const std::string text(c.length, 'x');
        const auto bytes = Store([&](Archive& ar) { ar << text; });
        ASSERT_EQ(bytes.size(), c.prefix.size() + c.length) << c.length;
        EXPECT_TRUE(std::equal(c.prefix.begin(), c.prefix.end(), bytes.begin())) << c.length;
        MemoryStream in(bytes);
        Archive ar(in, Archive::load);
        EXPECT_EQ(ar.ReadString(), text);
    }
    EXPECT_EQ(Store([](Archive& ar) { ar << std::string("abc"); }),
              (std::vector<uint8_t>{0x03, 'a', 'b', 'c'}));
}

TEST(Archive, Windows1252AndUtf16Strings)
{
    const auto bytes = Store([](Archive& ar) { ar << std::string("\xC2\xB0"); });  // degree sign
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0x01, 0xB0}));
    MemoryStream in(bytes);
    Archive ar(in, Archive::load);
    EXPECT_EQ(ar.ReadString(), "\xC2\xB0");

    // The Unicode form: marker FF FE FF, then a length in UTF-16 units.
    MemoryStream wide(std::vector<uint8_t>{0xFF, 0xFE, 0xFF, 0x02, 'h', 0, 0xB5, 0});
    Archive war(wide, Archive::load);
    EXPECT_EQ(war.ReadString(), "h\xC2\xB5");
}

TEST(Archive, EveryWindows1252ByteSurvivesReadAndWrite)
{
    std::vector<uint8_t> record{0xFF, 0xFF, 0x00};  // 255 bytes follow
    // The run takes in 81, 8D, 8F, 90 and 9D, which Windows-1252 leaves unassigned; they must come
    // through too.
    for (int b = 1; b < 256; ++b)
        record.push_back(uint8_t(b));
    MemoryStream in(record);
    Archive ar(in, Archive::load);
    const std::string text = ar.ReadString();
    EXPECT_EQ(Store([&](Archive& out) { out << text; }), record);
}

TEST(Archive, NumbersAreLittleEndianAndTimesHaveTwoSizes)
{
    const auto bytes = Store([](Archive& ar) {
        ar << int16_t(-2) << int32_t(0x01020304) << 1.5f << 2.0;
        ar.WriteTime32(86400);
        ar.WriteTime64(4102444800LL);
    });
    // 86400 is 0x15180, stored as 80 51 01 00. The eight-byte time lies above 2147483647, the most
    // a signed 32-bit time can hold.
    const std::vector<uint8_t> expected{0xFE, 0xFF, 0x04, 0x03, 0x02, 0x01, 0x00, 0x00, 0xC0, 0x3F,
                                        0, 0, 0, 0, 0, 0, 0, 0x40, 0x80, 0x51, 0x01, 0x00,
                                        0x00, 0x57, 0x86, 0xF4, 0, 0, 0, 0};
    EXPECT_EQ(bytes, expected);
}

TEST(Archive, ShortReadThrows)
{
    // The prefix promises five bytes and two follow; further down a four-byte number has only
    // three.
    MemoryStream in(std::vector<uint8_t>{0x05, 'a', 'b'});
    Archive ar(in, Archive::load);
    EXPECT_THROW(ar.ReadString(), plat::ArchiveException);
    MemoryStream in2(std::vector<uint8_t>{0x01, 0x02, 0x03});
    Archive ar2(in2, Archive::load);
    int32_t v;
    EXPECT_THROW(ar2 >> v, plat::ArchiveException);
}

TEST(Archive, BufferedFileRoundTripAcrossBufferBoundary)
{
    const std::string path = testutil::MakeTempDir() + "/a.bin";
    {
        plat::File f;
        ASSERT_TRUE(f.Open(path, plat::File::modeCreate | plat::File::modeWrite));
        Archive ar(f, Archive::store);
        // Records are 5 to 11 bytes long, 23,994 bytes in all, so a buffer edge can fall inside a
        // number or a string.
        for (int32_t k = 0; k < 3000; ++k)
            ar << k << std::string(k % 7, 'q');
        ar.Close();
    }
    plat::File f;
    ASSERT_TRUE(f.Open(path, plat::File::modeRead | plat::File::shareDenyWrite));
    Archive ar(f, Archive::load);
    for (int32_t k = 0; k < 3000; ++k) {
        int32_t v;
        ar >> v;
        ASSERT_EQ(v, k);
        ASSERT_EQ(ar.ReadString(), std::string(k % 7, 'q'));
    }
    uint8_t extra;
    EXPECT_THROW(ar >> extra, plat::ArchiveException);
}
