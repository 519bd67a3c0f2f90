/*
 * Drives a forward-only XML reader over small files written for each case: listing elements,
 * searching by name, reading text, refusing document type declarations, stopping at malformed
 * input, and opening and closing. Each reader has one position that calls move onward and that
 * does not go back, so the order of the checks within a test matters. Failure is reported by an
 * empty name, an empty text or false, and bad content shows up there and not in Open.
 */
#include "core/XMLFile.h"

#include "common/TestUtil.h"
#include "platform/base/File.h"
#include "platform/base/Text.h"

#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string WriteXml(const std::string& name, const std::string& content)
{
    // Made on the first call and shared by the later ones in this process, so two tests that use
    // the same file name would write to the same file.
    static const std::string dir = testutil::MakeTempDir("xml");
    const std::string path = dir + "/" + name;
    testutil::WriteFileText(path, content);
    return path;
}

// Repeats Station at several depths, with and without a prefix, to tell the search rules apart.
// The literal is split after \x9F because the following e is a hex digit and would be taken into
// the escape.
const char* const kStations = R"(<?xml version="1.0" encoding="UTF-8"?>
<!-- station list -->
<?app hint?>
<Stations xmlns:ns="urn:example:ns" xmlns="urn:example:default">
  <Group id="1">
    <Other/>
  </Group>
  <Station><name>First</name></Station>
  <ns:Station><name>Prefixed</name></ns:Station>
  <Group id="2">
    <Station>
      <name>Second &amp; more</name>
      <pos lat="1" lon="2"><![CDATA[raw <text>]]></pos>
    </Station>
  </Group>
  <Empty/>
)"
                              "  <Gr\xC3\xB6\xC3\x9F"
                              "e>Unicode &#x20AC;</Gr\xC3\xB6\xC3\x9F"
                              "e>\n"
                              R"(  <ns:deep><ns:deep>x</ns:deep><leaf>x</leaf></ns:deep>
</Stations>
)";

} // namespace

TEST(XMLFile, ElementsInDocumentOrderLikeElementTree)
{
    REQUIRE_PYTHON_MODULES("xml.etree.ElementTree");
    const std::string path = WriteXml("stations.xml", kStations);
    // ElementTree names elements by namespace address, as in {urn:example:ns}Station. The script
    // remembers the prefix of each address and prints ns:Station; the default namespace has an
    // empty prefix and gives the bare name.
    const char* script = R"(
import sys
import xml.etree.ElementTree as ET
prefixes = {}
for event, item in ET.iterparse(sys.argv[1], events=('start-ns', 'start')):
    if event == 'start-ns':
        prefixes[item[1]] = item[0]
        continue
    tag = item.tag
    if tag.startswith('{'):
        uri, local = tag[1:].split('}', 1)
        tag = prefixes[uri] + ':' + local if prefixes[uri] else local
    print(tag)
)";
    std::string out;
    ASSERT_EQ(testutil::RunPython(script, {path}, &out), 0) << out;
    std::vector<std::string> expected;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        expected.push_back(line);
    // Keeps two empty lists from passing as equal; the document has 16 start tags.
    ASSERT_GT(expected.size(), 10u);

    CXMLFile xml;
    ASSERT_TRUE(xml.Open(path));
    std::vector<std::string> names;
    // An empty name marks the end of the document.
    for (std::string name; !(name = xml.GetNextElementName()).empty();)
        names.push_back(name);
    EXPECT_EQ(names, expected);
    EXPECT_EQ(xml.GetNextElementName(), "");
    // The reader is at the end and a search does not start over, so the Station elements already
    // passed are not found.
    EXPECT_FALSE(xml.FindElement("Station"));
}

TEST(XMLFile, FindElementAndReadText)
{
    const std::string path = WriteXml("find.xml", kStations);
    CXMLFile xml;
    ASSERT_TRUE(xml.Open(path));
    // Names match without regard to case, but the prefix counts.
    ASSERT_TRUE(xml.FindElement("station"));
    // The second argument names the enclosing element, whose end tag stops the search.
    ASSERT_TRUE(xml.FindElement("NAME", "Station"));
    EXPECT_EQ(xml.ReadText(), "First");
    // Within the first Group there is no Station: the search ends at its end tag.
    ASSERT_TRUE(xml.FindElement("ns:station"));
    EXPECT_EQ(xml.GetNextElementName("ns:Station"), "name");
    EXPECT_EQ(xml.ReadText(), "Prefixed");
    // The next tag is the end of ns:Station, which gives an empty name although the document goes
    // on.
    EXPECT_EQ(xml.GetNextElementName("ns:Station"), "");
    // The first Group was passed on the way to the first Station, so this is the one with id 2.
    ASSERT_TRUE(xml.FindElement("Group"));
    EXPECT_TRUE(xml.FindElement("Station", "Group"));
    // White space before the first child: that node is read, not the child's text.
    EXPECT_EQ(xml.ReadText(), "");
    EXPECT_TRUE(xml.FindElement("name"));
    EXPECT_EQ(xml.ReadText(), "Second & more");
    EXPECT_TRUE(xml.FindElement("pos"));
    EXPECT_EQ(xml.ReadText(), "") << "CDATA is not text";
    // Only end tags are left in this Group, so the search runs to its end and fails.
    EXPECT_FALSE(xml.FindElement("Station", "Group"));
    // The reader stands after the Group's end tag.
    EXPECT_EQ(xml.GetNextElementName(), "Empty");
    // Case is ignored outside ASCII too: C3 96 is the capital of the C3 B6 in the document.
    EXPECT_TRUE(xml.FindElement("gr\xC3\x96\xC3\x9F"
                                "e"));
    // The character reference &#x20AC; comes back as the UTF-8 bytes E2 82 AC.
    EXPECT_EQ(xml.ReadText(), "Unicode \xE2\x82\xAC");
    // The first end tag named like the enclosing name ends the search, at any depth.
    EXPECT_FALSE(xml.FindElement("leaf", "ns:deep"));
    // The inner ns:deep ended the search before this element, which is therefore still ahead and
    // can be found.
    EXPECT_TRUE(xml.FindElement("leaf"));
    EXPECT_FALSE(xml.FindElement("Station"));
}

TEST(XMLFile, TwoStationsAreFoundInTurn)
{
    const std::string path =
        WriteXml("two.xml", "<r><Station><n>1</n></Station><Station><n>2</n></Station></r>");
    CXMLFile xml;
    ASSERT_TRUE(xml.Open(path));
    ASSERT_TRUE(xml.FindElement("Station"));
    ASSERT_TRUE(xml.FindElement("n"));
    EXPECT_EQ(xml.ReadText(), "1");
    // Goes on from behind the text just read, so it reaches the second Station and not the first
    // again.
    ASSERT_TRUE(xml.FindElement("Station"));
    ASSERT_TRUE(xml.FindElement("n"));
    EXPECT_EQ(xml.ReadText(), "2");
    EXPECT_FALSE(xml.FindElement("Station"));
}

TEST(XMLFile, DocumentsWithADtdAreRefused)
{
    // A real file, so a reader that followed the external references below would have something to
    // load.
    const std::string secret = WriteXml("secret.txt", "TOP SECRET");
    // From a bare declaration to external files and nested entities, where c would grow to 10 * 10
    // * 10 = 1000 characters. The entry at index 3 is used again below, so add new ones behind it.
    std::vector<std::string> documents = {
        "<!DOCTYPE r><r><Station/></r>",
        "<?xml version=\"1.0\"?>\n<!-- c -->\n<!DOCTYPE r [<!ENTITY e "
        "\"x\">]>\n<r><Station>&e;</Station></r>",
        "<?xml version=\"1.0\"?><!DOCTYPE r SYSTEM \"file://" + secret + "\"><r><Station/></r>",
        "<!DOCTYPE r [<!ENTITY x SYSTEM \"file://" + secret + "\">]><r><Station>&x;</Station></r>",
        "<!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
        "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]><r><Station>&c;</Station></r>",
    };
    // A declaration behind a prolog too long to look through is refused by the reader itself.
    documents.push_back("<!--" + std::string(3 << 20, 'x') + "-->" + documents[3]);
    int n = 0;
    for (const auto& doc : documents) {
        const std::string path = WriteXml("dtd" + std::to_string(n++) + ".xml", doc);
        CXMLFile xml;
        // Open succeeds even here; the refusal shows when elements are asked for.
        ASSERT_TRUE(xml.Open(path)) << doc.substr(0, 200);
        EXPECT_FALSE(xml.FindElement("Station")) << doc.substr(0, 200);
        EXPECT_EQ(xml.GetNextElementName(), "") << doc.substr(0, 200);
        EXPECT_EQ(xml.ReadText(), "") << doc.substr(0, 200);
    }
    // The same in UTF-16 is refused as well.
    const std::string utf16 = "\xFF\xFE" + plat::Utf8ToUtf16Le("<!DOCTYPE r><r><Station/></r>");
    // One reader takes both UTF-16 files, so a refused document must not affect the next one. FF
    // FE is the little-endian byte order mark.
    CXMLFile xml;
    ASSERT_TRUE(xml.Open(WriteXml("dtd16.xml", utf16)));
    EXPECT_FALSE(xml.FindElement("Station"));
    // A UTF-16 document without one is read.
    const std::string plain16 =
        "\xFF\xFE" + plat::Utf8ToUtf16Le("<?xml version=\"1.0\" encoding=\"UTF-16\"?><r><Station/></r>");
    ASSERT_TRUE(xml.Open(WriteXml("plain16.xml", plain16)));
    EXPECT_TRUE(xml.FindElement("Station"));
}

TEST(XMLFile, MalformedXmlEndsTheSearch)
{
    // The error lies far behind the first elements, beyond what the parser reads ahead.
    std::string doc = "<r>";
    for (int i = 0; i < 2000; ++i)
        doc += "<item>" + std::to_string(i) + "</item>\n";
    doc += "<a></b><after/></r>";
    CXMLFile xml;
    ASSERT_TRUE(xml.Open(WriteXml("bad.xml", doc)));
    ASSERT_TRUE(xml.FindElement("item"));
    EXPECT_EQ(xml.ReadText(), "0");
    // The element lies behind the mismatched end tag, where the parser stops.
    EXPECT_FALSE(xml.FindElement("after"));
    EXPECT_EQ(xml.GetNextElementName(), "");

    // Open accepts each of these, as the file exists; parsing fails or runs out later, and the
    // search has to end instead of looping.
    for (const char* bad : {"", "not xml at all", "<r><unclosed></r>", "<r>"}) {
        CXMLFile x;
        ASSERT_TRUE(x.Open(WriteXml("bad2.xml", bad)));
        EXPECT_FALSE(x.FindElement("after")) << bad;
        EXPECT_EQ(x.GetNextElementName(), "") << bad;
    }
}

TEST(XMLFile, OpenAndClose)
{
    CXMLFile xml;
    // Without an open file each call gives its empty answer.
    EXPECT_FALSE(xml.FindElement("r"));
    EXPECT_EQ(xml.GetNextElementName(), "");
    EXPECT_EQ(xml.ReadText(), "");
    EXPECT_FALSE(xml.Open(testutil::MakeTempDir("none") + "/missing.xml"));
    EXPECT_FALSE(xml.IsOpen());

    const std::string first = WriteXml("first.xml", "<first/>");
    const std::string second = WriteXml("second.xml", "<second/>");
    ASSERT_TRUE(xml.Open(first));
    {
        // Others may read but not write the open file.
        plat::File writer;
        EXPECT_FALSE(writer.Open(first, plat::File::modeWrite | plat::File::shareDenyWrite));
        plat::File reader;
        EXPECT_TRUE(reader.Open(first, plat::File::modeRead | plat::File::shareDenyWrite));
    }
    // Opened without a Close in between: the new file replaces the old one, and reading starts at
    // its beginning.
    ASSERT_TRUE(xml.Open(second));
    {
        plat::File writer;
        EXPECT_TRUE(writer.Open(first, plat::File::modeWrite | plat::File::shareDenyWrite))
            << "the second Open closes the first file";
    }
    EXPECT_EQ(xml.GetNextElementName(), "second");
    EXPECT_TRUE(xml.Close());
    EXPECT_FALSE(xml.IsOpen());
    EXPECT_EQ(xml.GetNextElementName(), "");
    // Closing a reader that is already closed counts as success.
    EXPECT_TRUE(xml.Close());
}
