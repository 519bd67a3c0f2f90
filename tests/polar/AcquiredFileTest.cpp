/*
 * Pins down what CAcquiredFile does for the file types derived from it: its answers when nothing
 * is known, the names it builds, and how it opens, copies, reads, renames and deletes files.
 * CNamedFile takes its place where a test must choose the standard name, data offset or data size.
 * Tests that touch the disk work in a temporary folder, writing known bytes and comparing what
 * comes back. A buffer filled by ReadDataBlock belongs to the caller, who releases it with
 * std::free.
 */
#include "polar/AcquiredFile.h"

#include "common/TestUtil.h"
#include "platform/base/FileSystem.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// An acquired file whose standard name and data offset a test chooses.
class CNamedFile : public CAcquiredFile {
public:
    std::string standard;
    int64_t offset = 0;
    // Only the standard name is replaced. Other requests go to the base, so the names derived from
    // the path still exercise its code.
    std::string GetName(bool standardName, bool fullPath, bool useCache) override
    {
        if (standardName)
            return standard;
        return CAcquiredFile::GetName(standardName, fullPath, useCache);
    }
    // A negative value leaves the size to the base. Zero cannot serve as the default, because it
    // is a claim of its own: an empty data field.
    int64_t bytes = -1;
    int64_t GetDataOffset() override { return offset; }
    int64_t GetDataBytes() override { return bytes < 0 ? CAcquiredFile::GetDataBytes() : bytes; }
    void SetProducts(std::vector<std::string> p) { m_products = std::move(p); }
    void SetUniqueIdInName(bool on) { m_uniqueIdInName = on; }
};

} // namespace

TEST(AcquiredFile, NeutralAnswersOfTheBase)
{
    CAcquiredFile f;
    EXPECT_EQ(f.GetTypeCode(), 1);
    // 86399 is 24 × 3600 - 1, or 23:59:59, the last second of a day.
    EXPECT_EQ(f.GetImageTime(true), 86399);
    EXPECT_EQ(f.GetFileTypeText(true, false, true), "Unknown");
    // An unknown compression shows its code, whereas FormatUnknownId below gives a bare "Unknown"
    // for the same -1.
    EXPECT_EQ(f.GetCompressionName(true, false, true), "Unknown (-1)");
    EXPECT_EQ(f.GetBandKindName("", false, true), "Unknown");
    EXPECT_EQ(f.GetBandKindCode("", true), 0);
    EXPECT_EQ(f.GetSatelliteName(true), "");
    // Unknown is -1 and big-endian is 1, so using the answer as a plain bool would take unknown
    // for big-endian.
    EXPECT_EQ(f.IsBigEndian(true), -1);
    EXPECT_EQ(f.GetByteOrderName(), "Unknown");
    EXPECT_EQ(f.GetChannelSize("", true), 0);
    EXPECT_EQ(f.GetDataBytes(), 0);
    EXPECT_EQ(f.CreateFileCalibration(true), nullptr);
    EXPECT_EQ(f.GetDescription(true), "Unknown, Unknown, Unknown, Unknown, Unknown");

    EXPECT_EQ(GetDataTypeName(2, true), "NIR");
    EXPECT_EQ(GetDataTypeName(6, true), "Product");
    EXPECT_EQ(GetByteOrderText(1), "Big-endian");
    EXPECT_EQ(FormatUnknownId(-1, true), "Unknown");
    EXPECT_EQ(FormatUnknownId(7, true), "Unknown (7)");
    EXPECT_EQ(BandKindToPlaneBandType(5), 0);
    EXPECT_EQ(BandKindToPlaneBandType(6), 9);
}

TEST(AcquiredFile, ProductsAndNames)
{
    CNamedFile f;
    std::string p;
    // A file without a product list counts as having one product named "Unknown". The object
    // remembers its place, so the second call finds nothing more.
    EXPECT_TRUE(f.GetNextProduct(p, true));
    EXPECT_EQ(p, "Unknown");
    EXPECT_FALSE(f.GetNextProduct(p, true));

    f.SetPath("/arch/20240101_120000.hrpt");
    EXPECT_EQ(f.GetInfoFileName(true, true), "/arch/20240101_120000.info");
    // The product "Unknown" is left out of the preview name, while a real one such as "IR" goes
    // before the word "preview".
    EXPECT_EQ(f.GetPreviewName("Unknown", false, true, true), "20240101_120000 preview");
    EXPECT_EQ(f.GetPreviewName("IR", false, true, true), "20240101_120000 IR preview");
    f.SetUniqueIdInName(true);
    // The ID is written as 16 hexadecimal digits, all zero here because no file has been opened.
    // It appears only when the flag is set and the third argument is true; the next call passes
    // false and loses it.
    EXPECT_EQ(f.GetPreviewName("IR", false, true, true), "20240101_120000 IR 0000000000000000 preview");
    EXPECT_EQ(f.GetPreviewName("IR", false, false, true), "20240101_120000 IR preview");
    f.SetPath("/arch/noext");
    EXPECT_EQ(f.GetInfoFileName(false, true), "noext.info");

    CNamedFile multi;
    multi.SetProducts({"A", "B"});
    EXPECT_EQ(multi.GetProductsDescription(true), "(multiple products)");
    // With no path the base name is empty, which explains the leading space.
    EXPECT_EQ(multi.GetPreviewName("A", false, false, true), " A preview");
}

TEST(AcquiredFile, DelimitedFields)
{
    // Negative numbers count from the end, so -1 is "c" and -3 is "a". Number 3 lies past the last
    // field and fails. With toEnd the rest of the text is kept, delimiters included, so field 1
    // gives "b_c".
    struct Case {
        int n;
        bool toEnd;
        bool ok;
        const char* field;
    } cases[] = {{0, false, true, "a"},  {2, false, true, "c"}, {-1, false, true, "c"},
                 {-3, false, true, "a"}, {3, false, false, ""}, {1, true, true, "b_c"}};
    for (const auto& c : cases) {
        std::string field;
        EXPECT_EQ(ExtractDelimitedField("a_b_c", c.n, "_", &field, c.toEnd), c.ok) << c.n;
        if (c.ok) {
            EXPECT_EQ(field, c.field) << c.n;
        }
    }
}

TEST(AcquiredFile, OpenCopyAndReset)
{
    const std::string dir = testutil::MakeTempDir();
    const std::string path = dir + "/raw.bin";
    testutil::WriteFileBytes(path, std::vector<uint8_t>(100, 1));
    CAcquiredFile f(3600);
    // A failed open must leave the object usable, since the same one opens the real file next.
    EXPECT_FALSE(f.Open(dir + "/absent", false));
    ASSERT_TRUE(f.Open(path, false));
    EXPECT_EQ(f.GetPath(), path);
    EXPECT_NE(f.GetUniqueId(), 0u);
    EXPECT_EQ(f.GetDataBytes(), 100);
    f.SetByteOrder(1);
    f.FixSatelliteCode(11);

    // The copy describes the same file, so it takes over the ID instead of getting a new one.
    CAcquiredFile copy(f);
    EXPECT_EQ(copy.GetUniqueId(), f.GetUniqueId());
    EXPECT_EQ(copy.IsBigEndian(true), 1);
    EXPECT_EQ(copy.GetTimeOffset(), 3600);
    EXPECT_EQ(copy.GetAcquisitionTime(), f.GetAcquisitionTime());

    // Reset(false) forgets the path and the satellite code set above but keeps the time offset
    // given to the constructor; Reset(true) clears the offset as well.
    f.Reset(false);
    EXPECT_EQ(f.GetTimeOffset(), 3600);
    EXPECT_EQ(f.GetSatelliteCode(true), -1) << "the base answers no code of its own";
    EXPECT_TRUE(f.GetPath().empty());
    f.Reset(true);
    EXPECT_EQ(f.GetTimeOffset(), 0);

    // A temporary file goes with its object.
    {
        CAcquiredFile t;
        // Passing true marks the file as temporary. It is deleted when the object is destroyed, so
        // the inner block has to end before the check.
        ASSERT_TRUE(t.Open(path, true));
    }
    EXPECT_FALSE(plat::FileExists(path));
}

TEST(AcquiredFile, ReadDataBlockEdges)
{
    const std::string dir = testutil::MakeTempDir();
    const std::string path = dir + "/data.bin";
    testutil::WriteFileBytes(path, {1, 2, 3, 4, 5});
    CNamedFile f;
    ASSERT_TRUE(f.Open(path, false));

    uint8_t* buffer = nullptr;
    uint64_t size = 99;
    // The answered size includes padding: with 2 as the third argument, five data bytes come back
    // as six, the last one zero. A 1 there adds none.
    ASSERT_TRUE(f.ReadDataBlock(&buffer, &size, 2, false));
    ASSERT_EQ(size, 6u);
    EXPECT_EQ(buffer[4], 5);
    EXPECT_EQ(buffer[5], 0);
    std::free(buffer);

    // An offset equal to the file's length counts as success with a null buffer and size 0, so
    // callers must look at the size before using the buffer.
    f.offset = 5;
    EXPECT_TRUE(f.ReadDataBlock(&buffer, &size, 1, false));
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_FALSE(f.ReadDataBlock(nullptr, &size, 1, false));

    // A header that claims far more than the file holds: only what the file holds is
    // allocated and answered, never the claim (which would be allocated whole otherwise).
    f.offset = 1;
    f.bytes = int64_t(1) << 46;
    // Offset 1 leaves four of the five bytes, 2 to 5, against a claim of 64 TiB.
    ASSERT_TRUE(f.ReadDataBlock(&buffer, &size, 1, false));
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(buffer[0], 2);
    EXPECT_EQ(buffer[3], 5);
    std::free(buffer);
    f.bytes = 3;
    ASSERT_TRUE(f.ReadDataBlock(&buffer, &size, 1, false));
    EXPECT_EQ(size, 3u) << "a claim within the file is read as claimed";
    std::free(buffer);

    // An empty data field before the end of the file.
    f.offset = 2;
    f.bytes = 0;
    // This is a failure, unlike the offset at the end of the file. The pointer held a freed
    // address until now, so the null shows that a failing call clears it.
    EXPECT_FALSE(f.ReadDataBlock(&buffer, &size, 1, false));
    EXPECT_EQ(buffer, nullptr);

    const std::string text = dir + "/text.bin";
    testutil::WriteFileBytes(text, {'a', 0, 'b'});
    CNamedFile t;
    ASSERT_TRUE(t.Open(text, false));
    std::string s = "x";
    // A zero byte means the data is not text, and the string is emptied instead of keeping its old
    // value. The file is then rewritten while the object stays open, so the second call must read
    // it afresh.
    EXPECT_FALSE(t.ReadDataText(s));
    EXPECT_TRUE(s.empty());
    testutil::WriteFileBytes(text, {'a', 'b'});
    EXPECT_TRUE(t.ReadDataText(s));
    EXPECT_EQ(s, "ab");
}

TEST(AcquiredFile, DataBlockBeyondFourGiB)
{
    // A sparse file costs no disk, but reading it whole takes about 5 GiB of memory and
    // tens of seconds, so it runs only when asked for.
    if (!std::getenv("ZELK_LARGE_TESTS"))
        GTEST_SKIP() << "set ZELK_LARGE_TESTS=1 to read a data field of 4 GiB";
    const std::string dir = testutil::MakeTempDir();
    const std::string path = dir + "/big.bin";
    // A size cut to 32 bits would come out as 3.
    const uint64_t length = (uint64_t(1) << 32) + 3;
    {
        FILE* out = std::fopen(path.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        // Growing the file this way sets its length without writing data. The one byte written at
        // the very end shows later that the read got that far.
        ASSERT_EQ(::ftruncate(fileno(out), static_cast<off_t>(length)), 0);
        std::fseek(out, static_cast<long>(length - 1), SEEK_SET);
        std::fputc(0x7E, out);
        std::fclose(out);
    }
    std::string meminfo = testutil::ReadFileText("/proc/meminfo");
    // "MemAvailable:" has 13 characters, so parsing starts after the colon and strtoull skips the
    // spaces. A missing entry counts as 0 and skips the test. The value is in kB, so the limit
    // below is 12 GiB.
    const auto at = meminfo.find("MemAvailable:");
    const uint64_t availableKb =
        at == std::string::npos ? 0 : std::strtoull(meminfo.c_str() + at + 13, nullptr, 10);
    if (availableKb < 12ull * 1024 * 1024)
        GTEST_SKIP() << "needs about 5 GiB of free memory to read a 4 GiB data field";
    CAcquiredFile f;
    ASSERT_TRUE(f.Open(path, false));
    uint8_t* buffer = nullptr;
    uint64_t size = 0;
    ASSERT_TRUE(f.ReadDataBlock(&buffer, &size, 1, false));
    EXPECT_EQ(size, length);
    EXPECT_EQ(buffer[length - 1], 0x7E);
    std::free(buffer);
}

TEST(AcquiredFile, RenameNeverReplacesAFile)
{
    const std::string dir = testutil::MakeTempDir();
    const std::string path = dir + "/incoming.dat";
    testutil::WriteFileBytes(path, {1});
    testutil::WriteFileBytes(dir + "/standard.hrpt", {2});
    CNamedFile f;
    ASSERT_TRUE(f.Open(path, false));
    f.CloseFile();
    f.standard = dir + "/standard.hrpt";
    std::string moved;
    ASSERT_TRUE(f.Rename(&moved));
    // Sixteen digits and the terminating zero need 17 characters. Because the standard name is
    // taken, the ID goes in front of the extension, and the file already there keeps its content.
    char id[17];
    std::snprintf(id, sizeof id, "%016llX", static_cast<unsigned long long>(f.GetUniqueId()));
    EXPECT_EQ(moved, dir + "/standard " + id + ".hrpt");
    EXPECT_TRUE(f.IsUniqueIdInName());
    EXPECT_EQ(testutil::ReadFileBytes(dir + "/standard.hrpt"), std::vector<uint8_t>{2});
    EXPECT_FALSE(plat::FileExists(path));

    f.standard = moved;
    // There is nothing to move when the standard name is the current path, so false does not have
    // to mean that the file system refused.
    EXPECT_FALSE(f.Rename(nullptr)) << "already at its standard name";
}
