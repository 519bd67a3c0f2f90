/*
 * Checks how CAHRPTAdminPacket gives out the text message it carries. Message() wraps user data in
 * a packet, writes it to a temporary file and reads it back, so the tests start from what the file
 * reader produced. A compressed message has to pass Decompress before the searches work. They then
 * run forward from a parse position kept in the packet, so calls follow the order of the document
 * and ResetParser goes back to the start. Further cases cover local time zones, partial matches,
 * damaged or oversized streams, the uncompressed fixed form and the parsing of time texts.
 */
#include "common/TestUtil.h"
#include "fixtures/AhrptGenerator.h"
#include "platform/base/File.h"
#include "platform/base/TimeFormat.h"
#include "polar/AHRPTAdminPacket.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <gtest/gtest.h>

namespace {

// A message packet whose user data are the bytes Python's bz2 makes of the text.
std::vector<uint8_t> PythonCompressed(const std::string& text)
{
    const std::string dir = testutil::MakeTempDir();
    testutil::WriteFileText(dir + "/message.xml", text);
    std::string out;
    if (testutil::RunPython("import bz2,sys\nd=open(sys.argv[1],'rb').read()\n"
                            "open(sys.argv[2],'wb').write(bz2.compress(d))",
                            {dir + "/message.xml", dir + "/message.bz2"}, &out) != 0)
        return {};
    return testutil::ReadFileBytes(dir + "/message.bz2");
}

// Gives null when the file cannot be opened or the packet is refused, so callers assert the
// pointer before using it. The file closes on return while the packet lives on.
std::unique_ptr<CAHRPTAdminPacket> Message(const std::vector<uint8_t>& userData)
{
    const std::vector<uint8_t> bytes = fixtures::MakeAhrptAdminPacket(userData, 8830, 36672000000, true);
    const std::string path = testutil::MakeTempDir() + "/admin.raw";
    testutil::WriteFileBytes(path, bytes);
    plat::File f;
    auto p = std::make_unique<CAHRPTAdminPacket>(true);
    if (!f.Open(path, plat::File::modeRead) || !p->ReadFromFile(f))
        return nullptr;
    return p;
}

// Sets the time zone for the life of the object.
class ZoneScope {
public:
    explicit ZoneScope(const char* zone)
    {
        const char* old = std::getenv("TZ");
        m_had = old != nullptr;
        // The text is copied before setenv runs, because setenv may invalidate the pointer getenv
        // returned.
        if (old)
            m_old = old;
        setenv("TZ", zone, 1);
        // The C library takes over a changed TZ for its local time functions through tzset; the
        // destructor calls it again for the same reason.
        tzset();
    }
    ~ZoneScope()
    {
        if (m_had)
            setenv("TZ", m_old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    // Kept apart from m_old because an unset TZ and an empty one mean different things; the
    // destructor must unset the variable if it was unset before.
    bool m_had = false;
    std::string m_old;
};

} // namespace

TEST(AHRPTAdmin, PythonCompressedMessageGivesItsValues)
{
    REQUIRE_PYTHON_MODULES("bz2");
    std::unique_ptr<CAHRPTAdminPacket> m = Message(PythonCompressed(fixtures::AhrptAdminXml()));
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->HasValidContent());
    EXPECT_FALSE(m->IsDecompressed());
    ASSERT_TRUE(m->Decompress());
    ASSERT_TRUE(m->Decompress()); // once only
    EXPECT_TRUE(m->HasValidContent());
    m->ResetParser();

    // Node crossings: attributes with advance, in document order.
    ASSERT_TRUE(m->FindElement("ascending-node-crossings"));
    int64_t orbit = 0;
    // Read without advance, so the position stays at this crossing and the time below comes from
    // the same element. That read advances, which is why the next orbit number is 59124.
    ASSERT_TRUE(m->GetAttributeInt64("ascending-node-crossing", "orbit-number", &orbit, false));
    EXPECT_EQ(orbit, 59123);
    plat::SYSTEMTIME st;
    ASSERT_TRUE(m->GetAttributeTime("ascending-node-crossing", "time", &st, true));
    EXPECT_EQ(st.wYear, 2024);
    EXPECT_EQ(st.wMonth, 3);
    EXPECT_EQ(st.wDay, 5);
    EXPECT_EQ(st.wHour, 9);
    EXPECT_EQ(st.wSecond, 1);
    EXPECT_EQ(st.wMilliseconds, 250);
    ASSERT_TRUE(m->GetAttributeInt64("ascending-node-crossing", "orbit-number", &orbit, true));
    EXPECT_EQ(orbit, 59124);

    // The state vector: every element typed.
    ASSERT_TRUE(m->FindElement("navigation"));
    std::string epoch;
    ASSERT_TRUE(m->GetAttributeText("statevector-at-anx", "epoch", epoch, false));
    EXPECT_EQ(epoch, "2024-03-05T09:30:01.250Z");
    struct Element {
        const char* name;
        double value;
    };
    // These reads advance, so the names must stand in document order: an element before the
    // current position would not be found.
    for (const Element e : {Element{"semi-major-axis", 7204535.25}, Element{"eccentricity", 0.00115},
                            Element{"inclination", 98.7001}, Element{"x-pos", -1234567.5},
                            Element{"z-vel", 7350.75}}) {
        double v = 0;
        ASSERT_TRUE(m->GetElementDouble(e.name, &v)) << e.name;
        EXPECT_DOUBLE_EQ(v, e.value) << e.name;
    }
    // Without advance the same element reads twice; with it the next one is looked for.
    std::string pitch;
    ASSERT_TRUE(m->GetElementText("pitch", pitch, false));
    ASSERT_TRUE(m->GetElementText("pitch", pitch, false));
    EXPECT_EQ(pitch, "0.011");

    // The instrument whose attitude the navigation takes.
    ASSERT_TRUE(m->FindElement("processing"));
    int64_t ccu = 0;
    ASSERT_TRUE(m->GetAttributeInt64("obt-utc-correlation", "ccu-obt-0", &ccu, false));
    // This is 2^48 - 1, which a 32-bit integer could not hold.
    EXPECT_EQ(ccu, 281474976710655LL);
    std::string name;
    // Each read advances to the next instrument. When none is left the assertion leaves the test,
    // so the loop cannot run forever. The position then stands at the matching instrument, and the
    // roll and yaw-cz read below are the ones that follow it.
    do
        ASSERT_TRUE(m->GetAttributeText("instrument", "name", name, true));
    while (strcasecmp(name.c_str(), "avhrr") != 0);
    double roll = 0;
    ASSERT_TRUE(m->GetElementDouble("roll", &roll));
    EXPECT_DOUBLE_EQ(roll, -0.2);
    double cz = 0;
    ASSERT_TRUE(m->GetElementDouble("yaw-cz", &cz));
    EXPECT_DOUBLE_EQ(cz, 3.9);
    // The read before moved past the last yaw-cz, so a second one finds nothing.
    EXPECT_FALSE(m->GetElementDouble("yaw-cz", &cz));
    // An element without attributes is never found by the attribute search.
    m->ResetParser();
    EXPECT_FALSE(m->GetAttributeText("pitch", "x", name, true));
}

TEST(AHRPTAdmin, TimesAreUTCWhateverTheLocalZone)
{
    std::unique_ptr<CAHRPTAdminPacket> m = Message(fixtures::Bzip2(fixtures::AhrptAdminXml()));
    ASSERT_TRUE(m && m->Decompress());
    // One zone at UTC, one 5 hours behind and one 9 hours ahead. If the fields were taken as local
    // time, the result would be 18000 s too large in EST5EDT and 32400 s too small in JST-9.
    for (const char* zone : {"UTC0", "EST5EDT", "JST-9"}) {
        ZoneScope scope(zone);
        m->ResetParser();
        int64_t t = 0;
        ASSERT_TRUE(m->GetAttributeTime64("obt-utc-correlation", "utc-0", &t, false));
        EXPECT_EQ(t, 1709596799) << zone; // 2024-03-04 23:59:59 UTC
    }
}

TEST(AHRPTAdmin, SearchFindsMatchesAfterPartialOnes)
{
    // "<<aab>" holds "<aab>" only after a partial match of "<a" that fails at the second "<".
    std::unique_ptr<CAHRPTAdminPacket> m = Message(fixtures::Bzip2("<?xml?><aaab>1</aaab><<aab>2</aab>"));
    ASSERT_TRUE(m && m->Decompress());
    uint64_t start = 0, end = 0;
    ASSERT_TRUE(m->Find("aab", &start, &end));
    // The first "<aaab>" starts at 7, so its letters a, a, a, b are at 8 to 11. A try at 8 fails
    // on the third a, and the match starts at 9, inside the part already compared. The end is one
    // past the match, 12.
    EXPECT_EQ(start, 9u);
    EXPECT_EQ(end, 12u);
    std::string text;
    m->ResetParser();
    ASSERT_TRUE(m->GetElementText("aab", text, true));
    EXPECT_EQ(text, "2");
    EXPECT_FALSE(m->Find("", nullptr, nullptr));
    // A position far beyond this short text must give no match instead of a read outside the
    // buffer.
    m->SetParsePosition(1 << 20);
    EXPECT_FALSE(m->Find("a", nullptr, nullptr));
}

TEST(AHRPTAdmin, DamagedAndOversizedMessagesStayCompressed)
{
    // More than 1 MiB of text is refused, however small the stream.
    std::unique_ptr<CAHRPTAdminPacket> bomb = Message(fixtures::Bzip2("<?xml" + std::string(1100000, 'x')));
    ASSERT_TRUE(bomb);
    // The text has 1,100,005 bytes against a limit of 1,048,576. The refusal leaves the packet
    // compressed but with valid content, and the element search and the fixed text reader then
    // answer false.
    EXPECT_FALSE(bomb->Decompress());
    EXPECT_FALSE(bomb->IsDecompressed());
    EXPECT_TRUE(bomb->HasValidContent());
    EXPECT_FALSE(bomb->FindElement("x"));
    std::string text;
    EXPECT_FALSE(bomb->GetFixedTextA(text));

    std::vector<uint8_t> damaged = fixtures::Bzip2(fixtures::AhrptAdminXml());
    // Changes four bits in the middle of the stream. The packet itself still reads; it is the
    // decompression that must notice, and bzip2 keeps a checksum for its blocks.
    damaged[damaged.size() / 2] ^= 0x55;
    std::unique_ptr<CAHRPTAdminPacket> d = Message(damaged);
    ASSERT_TRUE(d);
    EXPECT_FALSE(d->Decompress());

    // The older fixed form: no "BZ", read by position.
    std::unique_ptr<CAHRPTAdminPacket> f = Message(std::vector<uint8_t>(1600, 'A'));
    ASSERT_TRUE(f);
    EXPECT_FALSE(f->HasValidContent());
    int64_t a = 1;
    double b = 1;
    EXPECT_TRUE(f->GetClockCorrelation(&a, &b));
    // The count takes the header's last four bytes (0) and the first four of the user data, whole.
    EXPECT_EQ(a, 0x41414141);
    const uint64_t bits = 0x4141414141414141ull; // the second double lies wholly in the user data
    double expected = 0;
    // Copies the bit pattern without converting the number. The eight bytes are equal, so the
    // expected value does not depend on the byte order of the machine.
    std::memcpy(&expected, &bits, 8);
    EXPECT_EQ(b, expected);
    EXPECT_TRUE(f->GetFixedTextC(text));
    EXPECT_EQ(text, std::string(503, 'A'));
}

TEST(AHRPTAdmin, TimeTexts)
{
    plat::SYSTEMTIME st;
    ASSERT_TRUE(CAHRPTAdminPacket::ParseTimeText("2024-03-05T06:07:08.123Z", &st));
    EXPECT_EQ(st.wYear, 2024);
    EXPECT_EQ(st.wMonth, 3);
    EXPECT_EQ(st.wDay, 5);
    EXPECT_EQ(st.wHour, 6);
    EXPECT_EQ(st.wMinute, 7);
    EXPECT_EQ(st.wSecond, 8);
    EXPECT_EQ(st.wMilliseconds, 123);
    // Without the fraction and the closing Z the text is refused, although its date and time are
    // complete.
    EXPECT_FALSE(CAHRPTAdminPacket::ParseTimeText("2024-03-05T06:07:08", &st));
    EXPECT_FALSE(CAHRPTAdminPacket::ParseTimeText("2024-03-05T06:07:08.1Z", nullptr));
}
