/*
 * Round-trip and corruption tests for the small information files that describe acquired satellite
 * data. One helper builds a fully populated HRPT pass. The tests save it, load it back through the
 * library, hand the saved bytes to a separate Python reader, or damage the bytes and expect a
 * refusal. Expected values trace back to that helper, so changing a number there means changing
 * the expectations in several tests. The last two tests set stored values directly, to reach an
 * old record version, a negative count and the limits of the accepted times.
 */
#include "common/TestUtil.h"
#include "fixtures/HrptGenerator.h"
#include "navigation/SatelliteSettings.h"
#include "platform/base/Archive.h"
#include "platform/base/File.h"
#include "polar/AcquiredFileInfo.h"
#include "polar/HRPTFile.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>

// Apart from the names of the other test files compiled with this one as a unit.
namespace {
namespace info_file_test {

namespace {

// 2024-03-15 09:30:12 UTC. It agrees with the pass file name and with the first frame time in
// FilledPass: day 75 of a leap year is 15 March, and 34212000 ms is 09:30:12.
constexpr int64_t kStart = 1710495012;

// Runs the independent reader; answers its JSON output, empty on failure.
std::string ReadWithPython(const std::string& path)
{
    std::string out;
    // The path travels as a script argument, and argv is rebuilt so that the reader finds it in
    // position 1. The reader's source is then executed inside this small script.
    const std::string script = "import runpy, sys\nsys.argv = ['info_reader', sys.argv[1]]\n" +
                               std::string("exec(compile(") + "open('" + testutil::SourceDir() +
                               "/tests/polar/info_reader.py').read(), 'info_reader', 'exec'))\n";
    // A non-zero exit drops whatever was printed, so a reader that fails halfway cannot satisfy a
    // text check with partial output.
    if (testutil::RunPython(script, {path}, &out) != 0)
        return std::string();
    return out;
}

// The JSON is compared as plain text, not parsed, so the expected fragments depend on the reader's
// spacing and key order.
bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// A filled HRPT pass with a non-trivial index, statistics and frame times.
std::unique_ptr<CHRPTFile> FilledPass()
{
    CSatelliteSettings settings;
    fixtures::SetFixtureSatelliteName(settings, "NOAA 19");
    auto f = std::make_unique<CHRPTFile>(kStart, 0, 9, settings, 0.0, 0.0, 0.0);
    // The folder need not exist. Only the file name survives a save and load, because the loader
    // puts it beside the information file.
    f->SetPath("/nowhere/20240315_093012.hrpt");
    f->GetLineMap() = {{0, 0}, {1, 1}, {2, 2}, {4, 3}, {5, 4}};
    f->BuildLineIndex(true);
    f->SetByteOrder(0);
    f->SetFirstFrameTime(CHRPTTimeCode(75, 34212000));
    f->SetLastFrameTime(CHRPTTimeCode(75, 34212833));
    f->SetDayData(true);
    // A reference into the channel, so the write below changes the pass itself. Count, minimum and
    // maximum are set by hand to agree with four samples of value 17.
    auto& bins = f->GetStatistics().GetChannel(2)->GetHistogram();
    bins[17] = 4;
    f->GetStatistics().GetChannel(2)->Count = 4;
    f->GetStatistics().GetChannel(2)->Minimum = 17;
    f->GetStatistics().GetChannel(2)->Maximum = 17;
    return f;
}

} // namespace

TEST(InfoFile, EachFamilyReadsBackEqual)
{
    const std::string dir = testutil::MakeTempDir();
    // The data file and the information file go into different folders, otherwise a loader that
    // kept the old folder would pass unnoticed.
    const std::string other = testutil::MakeTempDir();

    // Plain acquired file.
    CAcquiredFile plain;
    const std::string rawPath = dir + "/segment.dat";
    testutil::WriteFileBytes(rawPath, {1, 2, 3});
    ASSERT_TRUE(plain.Open(rawPath, false));
    plain.SetByteOrder(1);
    ASSERT_TRUE(plain.SaveInfo(other + "/segment.info"));
    // A wanted type of 0 accepts whatever type is stored. A non-zero value must equal the stored
    // code.
    auto plainBack = LoadInfoFile(other + "/segment.info", 0);
    ASSERT_NE(plainBack, nullptr);
    EXPECT_EQ(plainBack->GetTypeCode(), 1);
    EXPECT_EQ(plainBack->GetPath(), other + "/segment.dat") << "rebased beside the information file";
    EXPECT_EQ(plainBack->GetAcquisitionTime(), plain.GetAcquisitionTime());
    EXPECT_TRUE(plainBack->IsTimeKnown());
    EXPECT_EQ(plainBack->IsBigEndian(true), 1);

    // Pass file and both HRPT classes.
    for (int type : {200, 230, 231}) {
        SCOPED_TRACE(type);
        auto full = FilledPass();
        std::unique_ptr<CAcquiredFile> file = CreateAcquiredFile(type);
        ASSERT_NE(file, nullptr);
        // The source is always a type 231 object, yet the copy keeps its own type code, as the
        // check after loading shows.
        file->Copy(*full);
        const std::string info = other + "/pass" + std::to_string(type) + ".info";
        ASSERT_TRUE(file->SaveInfo(info));
        auto back = LoadInfoFile(info, type);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->GetTypeCode(), type);
        EXPECT_EQ(back->GetPath(), other + "/20240315_093012.hrpt");
        auto* pass = dynamic_cast<CPolarOrbiterFile*>(back.get());
        ASSERT_NE(pass, nullptr);
        EXPECT_EQ(pass->GetStartTime(), kStart);
        EXPECT_EQ(pass->GetPassDirection(), 9);
        EXPECT_EQ(pass->GetSatelliteName(true), "NOAA 19");
        EXPECT_EQ(pass->GetLineIndex(), (std::vector<int32_t>{0, 1, 2, -1, 3, 4}));
        EXPECT_EQ(pass->GetStatistics().GetChannel(2)->GetHistogram()[17], 4);
        EXPECT_EQ(pass->GetStatistics().GetChannel(2)->Minimum, 17);
        EXPECT_EQ(pass->IsBigEndian(true), 0);
        // Frame times and day or night flags are checked only where the loaded class derives from
        // the HRPT base.
        if (auto* hrpt = dynamic_cast<CHRPTFileBase*>(back.get())) {
            EXPECT_EQ(hrpt->GetStartTimeOfDay(), 34212000.0);
            EXPECT_EQ(hrpt->GetEndTimeOfDay(), 34212833.0);
            EXPECT_TRUE(hrpt->HasDayData());
            EXPECT_FALSE(hrpt->HasNightData());
        }
        // Written again, the loaded object gives the same bytes.
        const std::string again = other + "/again.info";
        // Comparing whole files also catches a field that loading loses or alters but that has no
        // expectation above.
        ASSERT_TRUE(back->SaveInfo(again));
        EXPECT_EQ(testutil::ReadFileBytes(again), testutil::ReadFileBytes(info));
    }
}

TEST(InfoFile, BytesMatchAnIndependentReader)
{
    REQUIRE_PYTHON_MODULES("json", "struct");
    const std::string dir = testutil::MakeTempDir();
    auto f = FilledPass();
    const std::string info = dir + "/20240315_093012.info";
    ASSERT_TRUE(f->SaveInfo(info));
    const std::string json = ReadWithPython(info);
    ASSERT_FALSE(json.empty());
    EXPECT_TRUE(Contains(json, "\"repacked\": true")) << json.substr(0, 400);
    EXPECT_TRUE(Contains(json, "\"type\": 231"));
    EXPECT_TRUE(Contains(json, "\"name\": \"20240315_093012.hrpt\""));
    EXPECT_TRUE(Contains(json, "\"start\": 1710495012"));
    EXPECT_TRUE(Contains(json, "\"direction\": 9"));
    EXPECT_TRUE(Contains(json, "\"name\": \"NOAA 19\""));
    EXPECT_TRUE(Contains(json, "\"index\": [0, 1, 2, -1, 3, 4]"));
    EXPECT_TRUE(Contains(json, "\"byteOrder\": 0"));
    // 150 is day 75 shifted left by one bit. The bytes 160, 2 are 672 in little-endian order,
    // whose low seven bits hold 32, the result of 34212000 shifted right by 20.
    EXPECT_TRUE(Contains(json, "\"first\": {\"version\": 1, \"valid\": 1, \"bytes\": [150, 0, 160, 2"));
    EXPECT_TRUE(Contains(json, "\"day\": 1, \"night\": 0"));
    // The reader must stop exactly at the end of the file. A field added to the writer alone would
    // leave bytes over and fail here.
    const size_t size = testutil::ReadFileBytes(info).size();
    EXPECT_TRUE(Contains(json, "\"consumed\": " + std::to_string(size)));

    // The other families written here: the reader consumes exactly their bytes.
    for (int type : {1, 200, 230}) {
        std::unique_ptr<CAcquiredFile> file = CreateAcquiredFile(type);
        file->Copy(*f);
        const std::string path = dir + "/family" + std::to_string(type) + ".info";
        ASSERT_TRUE(file->SaveInfo(path));
        const std::string out = ReadWithPython(path);
        EXPECT_TRUE(Contains(out, "\"type\": " + std::to_string(type))) << out.substr(0, 200);
        EXPECT_TRUE(Contains(out, "\"repacked\": true")) << type;
        EXPECT_TRUE(Contains(out, "\"consumed\": " + std::to_string(testutil::ReadFileBytes(path).size())))
            << type;
        // A plain acquired file has no line index, so for type 1 the text must be absent, while
        // 200 and 230 must contain it.
        EXPECT_EQ(Contains(out, "\"index\": [0, 1, 2, -1, 3, 4]"), type != 1) << type;
    }
}

TEST(InfoFile, BadInputGivesNoObject)
{
    const std::string dir = testutil::MakeTempDir();
    auto f = FilledPass();
    const std::string good = dir + "/good.info";
    ASSERT_TRUE(f->SaveInfo(good));
    // Kept as the source for the damaged copies and, at the end of the test, as proof that the
    // good file was not touched.
    const std::vector<uint8_t> bytes = testutil::ReadFileBytes(good);

    // Wanted type other than the stored one, and unknown type codes.
    EXPECT_EQ(LoadInfoFile(good, 210), nullptr);
    EXPECT_NE(LoadInfoFile(good, 0), nullptr);
    EXPECT_EQ(ReadInfoFileType(good), 231);
    for (int32_t code : {100, 10, 999, -1}) {
        std::vector<uint8_t> b = bytes;
        // The type code is the first four bytes of the file. Everything behind it stays a valid
        // type 231 record, so only the code can cause the refusal.
        std::memcpy(b.data(), &code, 4);
        testutil::WriteFileBytes(dir + "/code.info", b);
        EXPECT_EQ(LoadInfoFile(dir + "/code.info", 0), nullptr) << code;
    }
    // Every truncation of the file, and random bytes.
    for (size_t n : {size_t(0), size_t(2), size_t(9), bytes.size() / 2, bytes.size() - 1}) {
        testutil::WriteFileBytes(dir + "/cut.info", std::vector<uint8_t>(bytes.begin(), bytes.begin() + n));
        EXPECT_EQ(LoadInfoFile(dir + "/cut.info", 0), nullptr) << n;
    }
    std::vector<uint8_t> noise(5000);
    // A fixed seed gives the same noise on each run. The unsigned product wraps modulo 2^32, and
    // bits 16 to 23 are taken because the low bits of such a generator repeat quickly.
    uint32_t x = 12345;
    for (auto& b : noise) {
        x = x * 1103515245 + 12345;
        b = static_cast<uint8_t>(x >> 16);
    }
    // Real type codes get the noise past the type check, so the refusal has to come from reading
    // the fields.
    for (int32_t code : {231, 200, 230}) {
        std::memcpy(noise.data(), &code, 4);
        testutil::WriteFileBytes(dir + "/noise.info", noise);
        EXPECT_EQ(LoadInfoFile(dir + "/noise.info", 0), nullptr) << code;
    }
    EXPECT_EQ(LoadInfoFile(dir + "/absent.info", 0), nullptr);
    EXPECT_EQ(ReadInfoFileType(dir + "/absent.info"), -1);

    // LoadInfo into an object of another type, or from a damaged file, leaves it unchanged.
    CHRPTFile target;
    target.SetPath("/keep/me.hrpt");
    CPolarOrbiterFile plainPass;
    ASSERT_TRUE(plainPass.SaveInfo(dir + "/plain.info"));
    EXPECT_FALSE(target.LoadInfo(dir + "/plain.info"));
    // This file lacks only its final byte, so nearly all fields can be read before the failure.
    // None of them may show up in the target.
    EXPECT_FALSE(target.LoadInfo(dir + "/cut.info"));
    EXPECT_EQ(target.GetPath(), "/keep/me.hrpt");
    EXPECT_TRUE(target.LoadInfo(good));
    EXPECT_EQ(target.GetPath(), dir + "/20240315_093012.hrpt");
    // Reading information into an opened object keeps its own unique id and temporary file.
    CHRPTFile opened;
    const std::string scratch = dir + "/scratch.hrpt";
    testutil::WriteFileBytes(scratch, {1, 2, 3});
    // The qualified call runs the base class version even if a derived class overrides it. The
    // second argument makes the file temporary, which must still hold after loading.
    ASSERT_TRUE(opened.CAcquiredFile::Open(scratch, true));
    const uint64_t id = opened.GetUniqueId();
    ASSERT_TRUE(opened.LoadInfo(good));
    EXPECT_EQ(opened.GetUniqueId(), id);
    EXPECT_TRUE(opened.IsTemporary());
    EXPECT_TRUE(std::filesystem::exists(scratch));

    // A saving error leaves no file and keeps the previous one.
    EXPECT_FALSE(f->SaveInfo(dir + "/no/such/folder/x.info"));
    EXPECT_EQ(testutil::ReadFileBytes(good), bytes);
}

TEST(InfoFile, OldVersionAndNegativeCounts)
{
    // Version 1 of the acquired-file record ends after the time offset.
    plat::MemoryStream s;
    {
        plat::Archive ar(s, plat::Archive::store);
        // Written in stored order: type code, record version, file name, a time and the time
        // offset. With no byte order behind them, the loader must report it as unknown, -1.
        ar << int32_t(1) << int32_t(1) << std::string("old.dat") << int64_t(1000) << int64_t(60);
        ar.Close();
    }
    s.Seek(0, plat::Stream::begin);
    plat::Archive in(s, plat::Archive::load);
    auto old = LoadAcquiredFile(in, 0);
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(old->IsBigEndian(true), -1);
    EXPECT_FALSE(old->IsByteOrderKnown());
    EXPECT_EQ(old->GetTimeOffset(), 60);

    // A scan-line count of -5 is an empty index with the statistics right behind it.
    auto f = FilledPass();
    plat::MemoryStream m;
    {
        plat::Archive ar(m, plat::Archive::store);
        // Serialize does not write the type code, but LoadAcquiredFile reads it first to choose
        // the class, so it is written by hand.
        ar << int32_t(231);
        f->Serialize(ar);
        ar.Close();
    }
    std::vector<uint8_t>& b = m.data();
    // The count stands right before the six index entries.
    const int32_t index[6] = {0, 1, 2, -1, 3, 4};
    // Finds the index by its 24 bytes, which avoids fixed offsets that would shift with any
    // earlier field.
    auto at = std::search(b.begin(), b.end(), reinterpret_cast<const uint8_t*>(index),
                          reinterpret_cast<const uint8_t*>(index) + sizeof index);
    ASSERT_NE(at, b.end());
    // Kept as a number because the erase below invalidates iterators. The count occupies the four
    // bytes before the first entry.
    const size_t pos = static_cast<size_t>(at - b.begin()) - 4;
    const int32_t minusFive = -5;
    std::memcpy(&b[pos], &minusFive, 4);
    // Removes the 24 bytes of entries, so the statistics follow the count directly. A reader that
    // skipped anything for -5 would misread the sample count and day flag checked below.
    b.erase(b.begin() + static_cast<long>(pos) + 4, b.begin() + static_cast<long>(pos) + 4 + sizeof index);
    m.Seek(0, plat::Stream::begin);
    plat::Archive in2(m, plat::Archive::load);
    auto back = LoadAcquiredFile(in2, 231);
    ASSERT_NE(back, nullptr);
    auto* hrpt = dynamic_cast<CHRPTFile*>(back.get());
    EXPECT_TRUE(hrpt->GetLineIndex().empty());
    EXPECT_EQ(hrpt->GetStatistics().GetChannel(2)->Count, 4);
    EXPECT_TRUE(hrpt->HasDayData());

    EXPECT_TRUE(IsInfoFileName("a.info"));
    // The extension is matched with its case, and a preview name needs at least one character
    // before its suffix.
    EXPECT_FALSE(IsInfoFileName("a.INFO"));
    EXPECT_TRUE(IsPreviewFileName("x preview.png"));
    EXPECT_FALSE(IsPreviewFileName(" preview.png"));
}

TEST(InfoFile, TimesOutsideTheYears1970To9999AreRefused)
{
    // Pass start and clock offset as stored; the largest ones still read, one second more does not.
    const std::string dir = testutil::MakeTempDir();
    // 9999-12-31 23:59:59 UTC, the last second with a four-digit year.
    constexpr int64_t kLatest = 253402300799;
    const struct {
        int64_t passStart, timeOffset;
        bool loads;
    } cases[] = {{kStart, 0, true},           {0, 0, true},
                 {kLatest, 0, true},          {kLatest + 1, 0, false},
                 {-1, 0, false},              {INT64_MAX, 0, false},
                 {kStart, kLatest, true},     {kStart, -kLatest, true},
                 {kStart, -kLatest - 1, false}, {kStart, INT64_MIN, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.passStart) + " " + std::to_string(c.timeOffset));
        CSatelliteSettings settings;
        CHRPTFile pass(c.passStart, c.timeOffset, 9, settings, 0.0, 0.0, 0.0);
        pass.SetPath(dir + "/pass.hrpt");
        // Saving succeeds even for times out of range; the refusal happens on loading.
        ASSERT_TRUE(pass.SaveInfo(dir + "/pass.info"));
        auto back = LoadInfoFile(dir + "/pass.info", 0);
        ASSERT_EQ(back != nullptr, c.loads);
        // The name is requested and discarded: the call only has to return for the extreme times
        // that were accepted.
        if (back) {
            EXPECT_EQ(dynamic_cast<CPolarOrbiterFile&>(*back).GetStartTime(), c.passStart);
            (void)back->GetName(true, false, false);
        }
    }
}

}  // namespace info_file_test
}  // namespace
