/*
 * Text is split into key and value pairs at an operator and at terminators, and real temporary
 * files are opened at an offset. Both base classes are driven through small derived types that
 * reach what the bases keep for them: the operator and terminators, or the open file. A position
 * passed by pointer carries the reading from one statement to the next. The file tests run as a
 * sequence on one reader, so a step depends on what the step before left open.
 */
#include "core/StatementBlock.h"

#include "common/TestUtil.h"
#include "core/RawDataSource.h"
#include "platform/base/File.h"

#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// A reader of image data definitions, the way derived classes use the base.
class CDefinition : public CStatementBlock {
public:
    CDefinition()
    {
        m_operator = ":=";
        m_terminators = "\r\n";
    }
    // The base copy constructor copies nothing, so the operator and terminators are set again
    // here; without them the copy could not split a text. The pairs come over through CopyFrom.
    CDefinition(const CDefinition& other) : CStatementBlock(other)
    {
        m_operator = ":=";
        m_terminators = "\r\n";
        CopyFrom(other);
    }
    CStatementBlock& CopyFrom(const CStatementBlock& other) override
    {
        if (auto* d = dynamic_cast<const CDefinition*>(&other))
            pairs = d->pairs;
        return *this;
    }
    void Clear() override { pairs.clear(); }
    // The base Parse refuses an empty text or a null position and clears the old pairs through the
    // virtual Clear, so it has to run before the loop adds new ones. Once it agrees, the result is
    // true even if no statement follows.
    bool Parse(const std::string& text, size_t* position) override
    {
        if (!CStatementBlock::Parse(text, position))
            return false;
        std::string key, value;
        while (ReadStatement(text, position, &key, &value))
            pairs.emplace_back(key, value);
        return true;
    }
    using CStatementBlock::Parse;
    Pairs pairs;
};

// The local type sets the operator and terminators in its constructor, so each case can bring its
// own. Reading stops at the first refused statement, and text left over is dropped without notice.
Pairs ReadAll(const std::string& op, const std::string& terminators, const std::string& text)
{
    struct Block : CStatementBlock {
        Block(const std::string& o, const std::string& t)
        {
            m_operator = o;
            m_terminators = t;
        }
    } block(op, terminators);
    Pairs pairs;
    size_t position = 0;
    std::string key, value;
    while (block.ReadStatement(text, &position, &key, &value))
        pairs.emplace_back(key, value);
    return pairs;
}

} // namespace

// In the first case the key is cut at ":=" and the value at the carriage return, then both lose
// their outer blanks, which gives a and 1. The line feed left behind leads the next key and is
// trimmed off too. The end of the text closes the last statement.
TEST(StatementBlock, ReadsStatements)
{
    struct Case {
        std::string op, terminators, text;
        Pairs expected;
    } cases[] = {
        {":=", "\r\n", " a := 1 \r\nb:=x y", {{"a", "1"}, {"b", "x y"}}},
        {":=", "\r\n", "no operator here", {}},
        {":=", "\r\n", "", {}},
        // A value holding the operator is cut only by the terminator.
        {":=", "\r\n", "k:=v:=w\r\n", {{"k", "v:=w"}}},
        // Terminators are tried in list order: a carriage return further on
        // wins over a nearer line feed.
        {":=", "\r\n", "a:=1\nb:=2\r\nc:=3", {{"a", "1\nb:=2"}, {"c", "3"}}},
        {":=", "\r\n", "a:=1\nb:=2\n", {{"a", "1"}, {"b", "2"}}},
        // A line without the operator is taken into the next key.
        {":=", "\r\n", "comment\r\nk := v\r\n", {{"comment\r\nk", "v"}}},
        {"=", ";", "x = 1; y=2;z =  ;", {{"x", "1"}, {"y", "2"}, {"z", ""}}},
        {"=", "", "x = 1; y=2", {{"x", "1; y=2"}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReadAll(c.op, c.terminators, c.text), c.expected) << c.text;
}

TEST(StatementBlock, ReadStatementChecksItsArguments)
{
    CDefinition d;
    std::string key = "k", value = "v";
    size_t position = 0;
    EXPECT_FALSE(d.ReadStatement("a:=1", nullptr, &key, &value));
    EXPECT_FALSE(d.ReadStatement("a:=1", &position, nullptr, &value));
    EXPECT_FALSE(d.ReadStatement("a:=1", &position, &key, nullptr));
    position = 4;
    EXPECT_FALSE(d.ReadStatement("a:=1", &position, &key, &value));
    // From position 1 the text begins with the operator, so the key is empty but the statement
    // still counts. The carriage return at index 4 ends the value, and position 5 is just behind
    // it, on the line feed.
    position = 1;
    EXPECT_TRUE(d.ReadStatement("a:=1\r\nb:=2", &position, &key, &value)) << "reads on from any position";
    EXPECT_EQ(key, "");
    EXPECT_EQ(value, "1");
    EXPECT_EQ(position, 5u);
}

TEST(StatementBlock, DerivedParseAndCopy)
{
    CDefinition d;
    EXPECT_TRUE(d.Parse(" a := 1 \r\nb:=x y"));
    EXPECT_EQ(d.pairs, (Pairs{{"a", "1"}, {"b", "x y"}}));
    EXPECT_FALSE(d.Parse(""));
    EXPECT_TRUE(d.pairs.empty()) << "parsing clears first";
    size_t position = 0;
    EXPECT_FALSE(d.Parse("a:=1", nullptr));
    // The position stops at 5 of 6: the last try finds just the line feed, fails and leaves the
    // position alone.
    EXPECT_TRUE(d.Parse("a:=1\r\n", &position));
    EXPECT_EQ(position, 5u);
    CDefinition copy(d);
    EXPECT_EQ(copy.pairs, d.pairs);

    // The base constructor with a text parses with the base's own Parse.
    CStatementBlock base("a:=1");
    EXPECT_EQ(base.GetOperator(), "");
    CStatementBlock baseCopy(d);
    EXPECT_EQ(baseCopy.GetOperator(), "") << "the base copies nothing";
}

TEST(StructuredFile, OpensAtAnOffset)
{
    struct Reader : CStructuredFile {
        std::string ReadAll()
        {
            std::string s(64, '\0');
            s.resize(GetFile().Read(s.data(), s.size()));
            return s;
        }
        // Takes the descriptor away underneath, so the next close meets a system error.
        void LoseDescriptor() { ::close(GetFile().GetDescriptor()); }
    };
    const std::string dir = testutil::MakeTempDir("sf");
    const std::string first = dir + "/first.bin", second = dir + "/second.bin";
    testutil::WriteFileText(first, "0123456789");
    testutil::WriteFileText(second, "abcdef");

    Reader r;
    EXPECT_FALSE(r.IsOpen());
    EXPECT_TRUE(r.Close()) << "closing a closed file succeeds";
    EXPECT_FALSE(r.Open("", 0));
    EXPECT_FALSE(r.Open(dir + "/missing.bin", 0));
    ASSERT_TRUE(r.Open(first, 4));
    EXPECT_EQ(r.ReadAll(), "456789");
    // An offset past the ten bytes is no error when opening; the read then returns nothing.
    ASSERT_TRUE(r.Open(first, 100));
    EXPECT_EQ(r.ReadAll(), "");
    {
        plat::File writer;
        EXPECT_FALSE(writer.Open(first, plat::File::modeWrite | plat::File::shareDenyWrite))
            << "others may not write while it is open";
    }
    ASSERT_TRUE(r.Open(second, 0));
    {
        plat::File writer;
        EXPECT_TRUE(writer.Open(first, plat::File::modeWrite | plat::File::shareDenyWrite))
            << "a second Open closes the first file";
    }
    EXPECT_EQ(r.ReadAll(), "abcdef");
    EXPECT_TRUE(r.Close());
    EXPECT_FALSE(r.IsOpen());

    ASSERT_TRUE(r.Open(second, 0));
    // A failed close must still leave the reader closed, or it would keep a descriptor number that
    // the system may hand to another file.
    r.LoseDescriptor();
    EXPECT_FALSE(r.Close()) << "an error closing the file is reported";
    EXPECT_FALSE(r.IsOpen());

    // A file that another program holds open for writing is refused.
    plat::File writer;
    ASSERT_TRUE(writer.Open(second, plat::File::modeWrite | plat::File::shareDenyWrite));
    EXPECT_FALSE(r.Open(second, 0));
    EXPECT_FALSE(r.IsOpen());
}

TEST(StructuredFile, OpensTheDataPartOfARawFile)
{
    struct Reader : CStructuredFile {
        char First()
        {
            char c = 0;
            return GetFile().Read(&c, 1) == 1 ? c : '\0';
        }
    };
    // Index 3 of "headDATA" is the d that ends the header and index 4 is the first data byte, so
    // the two offsets show that reading starts at exactly the given byte.
    struct Raw : CRawDataSource {
        std::string path;
        int64_t offset = 3;
        const std::string& GetPath() const override { return path; }
        int64_t GetDataOffset() override { return offset; }
        int GetBandKind(const std::string&, bool) override { return -1; }
        int GetStoredBitsPerPixel(const std::string&, bool) override { return 0; }
        bool IsInverted(const std::string&, bool) override { return false; }
    };
    Raw raw;
    raw.path = testutil::MakeTempDir("sf") + "/raw.bin";
    testutil::WriteFileText(raw.path, "headDATA");
    Reader r;
    EXPECT_FALSE(r.OpenFrom(nullptr));
    ASSERT_TRUE(r.OpenFrom(&raw));
    EXPECT_EQ(r.First(), 'd');
    raw.offset = 4;
    ASSERT_TRUE(r.OpenFrom(&raw));
    EXPECT_EQ(r.First(), 'D');
    raw.offset = -1; // a damaged header must not wrap round to a huge offset
    // The refusal also leaves the reader closed, though the call before had opened the file.
    EXPECT_FALSE(r.OpenFrom(&raw));
    EXPECT_FALSE(r.IsOpen());
}
