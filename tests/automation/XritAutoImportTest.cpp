// Received xRIT segments in a watched folder: one channel of one slot is
// offered to the auto-importer once, through its first segment, when every
// segment is there; an incomplete set and the side files wait.
#include "automation/XRITAutoImport.h"

#include "automation/AutoImportFixture.h"
#include "automation/AutoImporter.h"
#include "automation/CountedPasses.h"
#include "calibration/Calibration.h"
#include "calibration/GeostationaryCalibration.h"
#include "calibration/LinearCalibration.h"
#include "common/TestUtil.h"
#include "documents/ImageDefinition.h"
#include "documents/TiledImage.h"
#include "geostationary/AvailableDataNodes.h"
#include "geostationary/MSGXRITFile.h"
#include "geostationary/SegmentedProjectedExporterSegment.h"
#include "geostationary/XRITAvailableData.h"
#include "geostationary/XritTestData.h"
#include "navigation/Navigation.h"
#include "polar/SubSampler.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

const char* const kIR108 = "H-000-MSG2__-MSG2________-IR_108___-000004___-201010111400-__";
const char* const kPRO = "H-000-MSG2__-MSG2________-_________-PRO______-201010111400-__";
const char* const kGOES11 = "L-000-MSG2__-GOES11______-10_7_135W-000003___-201002010600-__";
const char* const kGOES11PRO = "L-000-MSG2__-GOES11______-10_7_135W-PRO______-201002010600-__";
const char* const kMTSAT1R = "L-000-MSG2__-MTSAT1R_____-10_8_140E-000003___-200912210900-__";
const char* const kMTSAT1RPRO = "L-000-MSG2__-MTSAT1R_____-10_8_140E-PRO______-200912210900-__";

std::string Segment(int n)
{
    char name[80];
    std::snprintf(name, sizeof name, "H-000-MSG2__-MSG2________-IR_108___-%06d___-201010111400-__", n);
    return name;
}

class XritAutoImport : public ::testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_REAL_SEGMENTS(kIR108, kPRO, kGOES11, kGOES11PRO, kMTSAT1R, kMTSAT1RPRO);
        real = xrittest::RealSegmentFolder();
        root = testutil::MakeTempDir("xrit-autoimport");
        in = root + "/in";
        fs::create_directories(in);
        RegisterAutoImportHandler(&handler);
    }
    void TearDown() override { UnregisterAutoImportHandler(&handler); }

    std::string real, root, in;
    CXRITAutoImportHandler handler;
};

} // namespace

TEST_F(XritAutoImport, OnlyTheFirstSegmentOfAWholeSetIsARecording)
{
    for (int n = 1; n <= 7; ++n)
        xrittest::CopySegment(real + "/" + kIR108, in, "201010111400", n, false);
    fs::copy_file(real + "/" + kPRO, in + "/" + kPRO);
    testutil::WriteFileText(in + "/notes.txt", "not a segment");

    struct Case {
        std::string name;
        EReceivedKind kind;
    };
    const Case incomplete[] = {{Segment(1), EReceivedKind::companion},
                               {Segment(7), EReceivedKind::companion},
                               {kPRO, EReceivedKind::companion},
                               {"notes.txt", EReceivedKind::unknown}};
    for (const Case& c : incomplete) {
        TReceivedFile file;
        EXPECT_EQ(RecogniseReceivedFile(in + "/" + c.name, &file), c.kind) << c.name;
    }

    xrittest::CopySegment(real + "/" + kIR108, in, "201010111400", 8, false);
    TReceivedFile file;
    ASSERT_EQ(RecogniseReceivedFile(in + "/" + Segment(1), &file), EReceivedKind::recording);
    EXPECT_EQ(file.fileType, CXRITAutoImportHandler::kFileType);
    EXPECT_EQ(file.imageType, CXRITAutoImportHandler::kImageType);
    ASSERT_EQ(file.companions.size(), 7u);
    EXPECT_EQ(file.companions.front(), in + "/" + Segment(2));
    EXPECT_EQ(file.companions.back(), in + "/" + Segment(8));
    EXPECT_EQ(RecogniseReceivedFile(in + "/" + Segment(8), &file), EReceivedKind::companion);
    // Another slot's segment does not complete this one.
    fs::remove(in + "/" + Segment(8));
    xrittest::CopySegment(real + "/" + kIR108, in, "201010111415", 8, false);
    EXPECT_EQ(RecogniseReceivedFile(in + "/" + Segment(1), &file), EReceivedKind::companion);
}

TEST_F(XritAutoImport, TheLayerTakesAWholeSetOnceAndLeavesAnIncompleteOne)
{
    const std::string out = root + "/out";
    CAutoImportSettings settings;
    CAutoImportType& type = settings.m_types[CXRITAutoImportHandler::kImageType];
    type.m_code = CXRITAutoImportHandler::kImageType;
    auto source = std::make_unique<CAutoImportSource>();
    source->m_sourcePath = in;
    source->m_defaultOutputPath = out;
    auto job = std::make_unique<CAutoImportJob>();
    job->m_name = "xRIT";
    source->m_jobs.push_back(std::move(job));
    type.m_sources.push_back(std::move(source));
    CAutoImporter importer(root + "/layer");
    importer.SetImportSettings(settings);
    std::vector<TAutoImportRequest> taken;
    importer.SetImporter([&](const TAutoImportRequest& r) {
        taken.push_back(r);
        TAutoImportResult result;
        result.outcome = TAutoImportResult::imported;
        result.outputFile = out + "/image.qim";
        return result;
    });

    // Slot 14:00 whole, slot 14:15 without its fifth segment.
    for (int n = 1; n <= 8; ++n) {
        xrittest::CopySegment(real + "/" + kIR108, in, "201010111400", n, false);
        if (n != 5)
            xrittest::CopySegment(real + "/" + kIR108, in, "201010111415", n, false);
    }
    EXPECT_EQ(importer.ScanSources(), 0); // first sight
    EXPECT_EQ(importer.ScanSources(), 1);
    EXPECT_EQ(importer.ScanSources(), 0);
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(fs::path(taken[0].received.path).filename().string(), Segment(1));
    EXPECT_EQ(taken[0].received.companions.size(), 7u);
}

// The 10-bit count of a line and column of the real segment's data field,
// read straight from its bytes (big-endian, packed).
int RealCount(const std::vector<uint8_t>& segment, int line, int column)
{
    const size_t header = size_t(segment[4]) << 24 | size_t(segment[5]) << 16 | size_t(segment[6]) << 8 | segment[7];
    const size_t bit = (size_t(line) * 3712 + size_t(column)) * 10;
    const size_t at = header + bit / 8;
    const unsigned word = unsigned(segment.at(at)) << 8 | segment.at(at + 1);
    return int(word >> (6 - bit % 8)) & 0x3FF;
}

// How far the counts a document's pixels read lie from the counts received, over every pixel
// of the earth's disc (those the document's navigation places on the earth). Space beyond the
// disc sits at one end of the range, where the steps are read otherwise, and would pool a bias
// on the disc away.
struct CountBias {
    double median = 0, mean = 0;
    size_t pixels = 0;
};

CountBias DiscCountBias(CNavigation& nav, CTiledImage& data, CCalibration& calibration,
                        const std::function<bool(int x, int y, int* count)>& countAt)
{
    std::vector<int> differences;
    for (int y = 0; y < nav.GetImageHeight(); ++y)
        for (int x = 0; x < nav.GetImageWidth(); ++x) {
            double lat = 0, lon = 0;
            int count = 0, pixelCount = 0;
            if (nav.ImageToLatLon(x, y, &lat, &lon) && countAt(x, y, &count) &&
                calibration.PixelToRaw(data.GetPixel8(x, y), &pixelCount))
                differences.push_back(pixelCount - count);
        }
    CountBias bias;
    bias.pixels = differences.size();
    if (differences.empty())
        return bias;
    std::sort(differences.begin(), differences.end());
    const size_t n = differences.size();
    bias.median = (differences[(n - 1) / 2] + differences[n / 2]) / 2.0;
    for (int d : differences)
        bias.mean += d;
    bias.mean /= double(n);
    return bias;
}

// A 10-bit channel reduced to 8-bit pixels, stored plainly or inverted, whose counts lean to
// either end of their steps of four or lie evenly: the pixels read within half a count of the
// received counts on average, and the middle of the differences is 0 (half a count where the
// counts lie evenly, whose middle lies between two counts).
TEST(XritStepReading, PixelsReadTheMiddleOfTheirCountsEitherWayTheChannelIsStored)
{
    struct Case {
        const char* name;
        double weights[4]; // of the positions in a step
        bool even;         // the middle of the differences lies between two counts
    };
    const Case cases[] = {
        {"even", {1, 1, 1, 1}, true},
        {"leaning up", {1, 1, 1.1, 1.3}, false},
        {"leaning down", {1.3, 1.1, 1, 1}, false},
        {"on the upper middle", {0.2, 1, 3, 0.2}, false},
    };
    TChannelLimits range;
    range.minimum = 0;
    range.maximum = 1023;
    range.divisor = 4;
    const TPlaneReduction reduction = ReductionOf(range);
    for (const Case& c : cases)
        for (bool inverted : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << (inverted ? ", inverted" : ", plain"));
            // Counts of every step, each position as often as its weight says; the importer sees
            // the samples a segment gives (inverted ones counted down from the top).
            std::vector<std::pair<int, int>> samples; // sample, how often
            for (int step = 0; step < 256; ++step)
                for (int j = 0; j < 4; ++j)
                    samples.emplace_back(step * 4 + j, int(c.weights[j] * 100));
            std::vector<uint64_t> positions(4, 0);
            for (const auto& [sample, often] : samples)
                positions[size_t(sample % 4)] += uint64_t(often);
            CLinearCalibration calibration;
            calibration.SetPixelMapping(StepReadingOffset(positions, 0, 4), 4, 10, inverted);
            std::vector<std::pair<int, int>> differences;
            double sum = 0, count = 0;
            for (const auto& [sample, often] : samples) {
                int read = 0;
                ASSERT_TRUE(calibration.PixelToRaw(ReduceCount(sample, reduction), &read));
                const int received = inverted ? 1023 - sample : sample;
                differences.emplace_back(read - received, often);
                sum += double(read - received) * often;
                count += often;
            }
            std::sort(differences.begin(), differences.end());
            // The middle of the differences: between the two middle ones when they part evenly.
            double below = 0, lower = NAN, upper = NAN;
            for (const auto& [d, often] : differences) {
                below += often;
                if (std::isnan(lower) && below >= count / 2)
                    lower = d;
                if (std::isnan(upper) && below > count / 2)
                    upper = d;
            }
            EXPECT_LE(std::fabs((lower + upper) / 2), c.even ? 0.5 : 0.0);
            EXPECT_LE(std::fabs(sum / count), 0.5);
        }
    // Without counts the middle of the step, rounded up; a step of one count is read as it is.
    EXPECT_EQ(StepReadingOffset({}, 16, 4), 18);
    EXPECT_EQ(StepReadingOffset({7}, 16, 1), 16);
}

// The eight segments of the real segment's data with the slot's prologue:
// one document of the whole disk, its pixels the counts of the segment
// that holds each line, placed and calibrated as the segments and the
// prologue say.
TEST_F(XritAutoImport, AWholeChannelBecomesOneNavigatedCalibratedDocument)
{
    for (int n = 1; n <= 8; ++n)
        xrittest::CopySegment(real + "/" + kIR108, in, "201010111400", n, true);
    fs::copy_file(real + "/" + kPRO, in + "/" + kPRO);
    TAutoImportRequest request;
    ASSERT_EQ(RecogniseReceivedFile(in + "/" + Segment(1), &request.received), EReceivedKind::recording);
    CAutoImportSource source;
    CAutoImportJob job;
    job.m_name = "xRIT";
    request.source = &source;
    request.job = &job;
    request.outputFolder = root + "/out";
    TAutoImportEnvironment environment;
    environment.workFolder = root + "/work";
    const TAutoImportResult r = ImportReceivedFile(request, environment);
    ASSERT_EQ(r.outcome, TAutoImportResult::imported) << r.error;
    EXPECT_TRUE(r.notice.empty()) << r.notice;
    EXPECT_EQ(r.satellite, "METEOSAT 9 (MSG-2)");
    EXPECT_EQ(fs::path(r.outputFile).parent_path(), fs::path(root + "/out"));
    EXPECT_EQ(fs::path(r.outputFile).extension(), ".qim");
    EXPECT_TRUE(fs::is_empty(root + "/work")) << "the staging folder is removed";

    CImageDefinition definition;
    std::string why;
    ASSERT_TRUE(definition.ReadFromFile(r.outputFile, false, &why)) << why;
    ASSERT_TRUE(definition.Navigation);
    CNavigation& nav = *definition.Navigation;
    EXPECT_EQ(nav.GetType(), navMSGXRIT);
    ASSERT_EQ(nav.GetImageWidth(), 3712);
    ASSERT_EQ(nav.GetImageHeight(), 3712);
    CCalibration* calibration = definition.Calibrations.Lookup(0);
    ASSERT_NE(calibration, nullptr);
    EXPECT_EQ(calibration->GetTypeId(), CSEVIRICalibration::kTypeId);
    CTiledImage data;
    ASSERT_TRUE(data.LoadFromFile(fs::path(r.outputFile).parent_path().string() + "/" + definition.DataImageFile));
    ASSERT_EQ(data.GetWidth(), 3712);

    // The navigation of the channel the projected export works in: a
    // segment's own, found through the catalogue of the same files.
    CMSGXRITAvailableData catalogue;
    for (const std::string& name : {std::string(kPRO), Segment(3)}) {
        auto file = std::make_shared<CMSGXRITFile>();
        ASSERT_TRUE(file->Open(in + "/" + name, false));
        ASSERT_TRUE(catalogue.AddFile(file, nullptr));
    }
    CAvailableDataSegment* segment = nullptr;
    ASSERT_TRUE(catalogue.FindSegment("MSG2", 0, "MSG2", r.time, "IR_108", 3, &segment));
    CNavigation* channel = segment->GetNavigation();
    ASSERT_NE(channel, nullptr);
    std::unique_ptr<CCalibration> expected = CreateChannelCalibration(
        [&] {
            CAvailableDataProduct* p = nullptr;
            EXPECT_TRUE(catalogue.FindProduct("MSG2", 0, "MSG2", r.time, "IR_108", &p));
            return p;
        }(),
        in);
    ASSERT_NE(expected, nullptr);

    const std::vector<uint8_t> bytes = testutil::ReadFileBytes(real + "/" + kIR108);
    // Pixels across the disk: north and south, east and west, the middle.
    const int places[][2] = {{1856, 1856}, {1000, 700}, {2900, 3300}, {600, 2000}, {3100, 1500}};
    for (const auto& place : places) {
        const int x = place[0], y = place[1];
        double lat = 0, lon = 0;
        ASSERT_TRUE(nav.ImageToLatLon(x, y, &lat, &lon)) << x << "," << y;
        int raw[2] = {0, 0};
        ASSERT_TRUE(nav.ImageToRaw(x, y, raw));
        double segmentLat = 0, segmentLon = 0;
        ASSERT_TRUE(channel->RawToLatLon(raw[0], raw[1], &segmentLat, &segmentLon));
        EXPECT_DOUBLE_EQ(lat, segmentLat) << x << "," << y;
        EXPECT_DOUBLE_EQ(lon, segmentLon) << x << "," << y;
        // North up, west left: the line from the south, the column from the east.
        const int fromSouth = 3711 - y, fromEast = 3711 - x;
        const int count = RealCount(bytes, fromSouth % 464, fromEast);
        int pixelCount = -1;
        ASSERT_TRUE(calibration->PixelToRaw(data.GetPixel8(x, y), &pixelCount));
        EXPECT_NEAR(pixelCount, count, 3) << x << "," << y;
        double value = 0, want = 0;
        ASSERT_TRUE(calibration->PixelToValue(data.GetPixel8(x, y), &value, kKelvin));
        ASSERT_TRUE(expected->RawToValue(pixelCount, &want, kKelvin));
        EXPECT_DOUBLE_EQ(value, want);
        EXPECT_GT(value, 180.0);
        EXPECT_LT(value, 330.0);
    }
    // On the disc a pixel reads the middle of its step of counts (the channel is stored inverted).
    const CountBias bias = DiscCountBias(nav, data, *calibration, [&](int x, int y, int* count) {
        *count = RealCount(bytes, (3711 - y) % 464, 3711 - x);
        return true;
    });
    std::printf("%s: median %.1f, mean %.3f counts over the %zu pixels of the disc\n", kIR108, bias.median,
                bias.mean, bias.pixels);
    EXPECT_GT(bias.pixels, 8000000u);
    EXPECT_EQ(bias.median, 0.0);
    EXPECT_LE(std::fabs(bias.mean), 0.5);
    double lat = 0, lon = 0;
    ASSERT_TRUE(nav.ImageToLatLon(1856, 1856, &lat, &lon));
    EXPECT_NEAR(lat, 0.0, 0.1);
    ASSERT_TRUE(nav.ImageToLatLon(1856, 400, &lat, &lon));
    EXPECT_GT(lat, 40.0) << "north is up";
}

// The station's road: the running layer watches a folder of segments; a slot
// dropped in (its sixth segment cut short in transit) is made into one image
// once, the damage logged with an alarm and its lines left blank; an
// incomplete slot beside it waits.
TEST_F(XritAutoImport, TheRunningLayerImportsADroppedSlotOnce)
{
    const std::string out = root + "/out", staged = root + "/staged";
    fs::create_directories(staged);
    autoimporttest::CAlarmLogger logger(root + "/logs", "Importer");
    CAutoImportSettings settings = autoimporttest::OneOutput(in, out, 1, "xRIT");
    auto& type = settings.m_types[CXRITAutoImportHandler::kImageType];
    type.m_code = CXRITAutoImportHandler::kImageType;
    type.m_sources = std::move(settings.m_types[1].m_sources);
    settings.m_types.erase(1);
    TAutoImportEnvironment environment;
    environment.workFolder = root + "/work";
    autoimporttest::CCountingAutoImporter importer(root + "/layer");
    importer.SetLogger(logger.Get());
    importer.SetEnvironment(environment);
    importer.SetImportSettings(settings);
    importer.SetLoopDelay(50);
    ASSERT_TRUE(importer.Start(true, nullptr, true, false));

    for (int n = 1; n <= 8; ++n) {
        xrittest::CopySegment(real + "/" + kIR108, staged, "201010111400", n, true);
        if (n != 3)
            xrittest::CopySegment(real + "/" + kIR108, staged, "201010111415", n, false);
    }
    const std::string cut = staged + "/" + Segment(6);
    fs::resize_file(cut, fs::file_size(cut) / 2);
    fs::copy_file(real + "/" + kPRO, staged + "/" + kPRO);
    for (const auto& entry : fs::directory_iterator(staged))
        fs::rename(entry.path(), in + "/" + entry.path().filename().string());

    // The importer's passes run on its own thread, slower by the sanitizers and the machine's
    // load: the wait ends when the work is seen, and its bound only stops a hang.
    auto waitFor = [](const std::function<bool()>& done) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(10);
        while (!done() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return done();
    };
    auto images = [&] {
        std::vector<std::string> made;
        std::error_code ec;
        for (fs::directory_iterator it(out, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
            if (it->path().extension() == ".qim")
                made.push_back(it->path().string());
        return made;
    };
    ASSERT_TRUE(waitFor([&] { return images().size() == 1 && !logger.Alarms().empty(); }))
        << testutil::ReadFileText(logger.LogPath());
    // Further passes over the folder make nothing more.
    const int64_t settled = importer.State().m_counts2["xRIT"];
    ASSERT_TRUE(importer.WaitForFurtherPasses(3));
    ASSERT_TRUE(importer.Stop(true, false));
    EXPECT_EQ(settled, 1);
    EXPECT_EQ(importer.State().m_counts2["xRIT"], 1);
    EXPECT_EQ(images().size(), 1u);
    const std::vector<CLoggerAlarm> alarms = logger.Alarms();
    ASSERT_EQ(alarms.size(), 1u);
    EXPECT_NE(alarms[0].m_text.find("segment 6"), std::string::npos) << alarms[0].m_text;

    // The cut segment's missing lines are blank, the whole ones are not.
    CImageDefinition definition;
    std::string why;
    ASSERT_TRUE(definition.ReadFromFile(images()[0], false, &why)) << why;
    CTiledImage data;
    ASSERT_TRUE(data.LoadFromFile(out + "/" + definition.DataImageFile));
    auto blankRow = [&](int y) {
        for (int x = 1200; x < 2500; ++x)
            if (data.GetPixel8(x, y) != 0)
                return false;
        return true;
    };
    // North up: segment 6 holds lines 2320 to 2783 from the south, its last
    // (northern) half lost.
    EXPECT_TRUE(blankRow(3711 - 2700));
    EXPECT_FALSE(blankRow(3711 - 2330));
    EXPECT_FALSE(blankRow(3711 - 2000));
}

// The images relayed in the MSG dissemination (GOES, MTSAT):
// each whole channel is one document whose pixels are the counts each
// segment's navigation places there, with the channel's calibration.
TEST_F(XritAutoImport, RelayedImagesOfOtherMissionsBecomeDocumentsToo)
{
    struct Case {
        const char* segment;
        const char* prologue;
        int segments, columns, lines, bits;
    };
    const Case cases[] = {
        {kGOES11, kGOES11PRO, 7, 2816, 464, 10},
        {kMTSAT1R, kMTSAT1RPRO, 6, 2752, 464, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.segment);
        const std::string folder = testutil::MakeTempDir("xrit-relayed");
        std::vector<std::string> copies;
        for (int n = 1; n <= c.segments; ++n)
            copies.push_back(xrittest::CopySegment(real + "/" + c.segment, folder, "", n, true));
        fs::copy_file(real + "/" + c.prologue, folder + "/" + c.prologue);
        TAutoImportRequest request;
        ASSERT_EQ(RecogniseReceivedFile(copies.front(), &request.received), EReceivedKind::recording);
        CAutoImportSource source;
        CAutoImportJob job;
        request.source = &source;
        request.job = &job;
        request.outputFolder = folder + "/out";
        TAutoImportEnvironment environment;
        environment.workFolder = folder + "/work";
        const TAutoImportResult r = ImportReceivedFile(request, environment);
        ASSERT_EQ(r.outcome, TAutoImportResult::imported) << r.error;
        EXPECT_TRUE(r.notice.empty()) << r.notice;
        CImageDefinition definition;
        std::string why;
        ASSERT_TRUE(definition.ReadFromFile(r.outputFile, false, &why)) << why;
        ASSERT_TRUE(definition.Navigation);
        CNavigation& nav = *definition.Navigation;
        ASSERT_EQ(nav.GetImageWidth(), c.columns);
        ASSERT_EQ(nav.GetImageHeight(), c.lines * c.segments);
        CTiledImage data;
        ASSERT_TRUE(data.LoadFromFile(folder + "/out/" + definition.DataImageFile));

        // The segments as the catalogue holds them, each with its own navigation.
        CMSGXRITAvailableData catalogue;
        for (const std::string& path : copies) {
            auto file = std::make_shared<CMSGXRITFile>();
            ASSERT_TRUE(file->Open(path, false));
            ASSERT_TRUE(catalogue.AddFile(file, nullptr));
        }
        CAvailableDataProduct* channel = nullptr;
        {
            auto file = std::make_shared<CMSGXRITFile>();
            ASSERT_TRUE(file->Open(copies.front(), false));
            std::string product;
            ASSERT_TRUE(file->GetFirstProduct(product, true));
            ASSERT_TRUE(catalogue.FindProduct(file->GetFileTypeName(true), 0, file->GetDataSetName(true),
                                              r.time, product, &channel));
        }
        ASSERT_EQ(channel->GetSegmentsHeld(), c.segments);
        std::unique_ptr<CCalibration> expected = CreateChannelCalibration(channel, folder);
        CCalibration* calibration = definition.Calibrations.Lookup(0);
        ASSERT_NE(calibration, nullptr);
        // The table is in the segments' own headers (its values: XritValuesTest).
        EXPECT_TRUE(calibration->IsCalibrated());
        EXPECT_NE(expected, nullptr);

        const std::vector<uint8_t> bytes = testutil::ReadFileBytes(real + "/" + c.segment);
        const size_t header = size_t(bytes[4]) << 24 | size_t(bytes[5]) << 16 | size_t(bytes[6]) << 8 | bytes[7];
        // The count the segments hold at an image pixel: every copy carries the one real data field.
        auto countAt = [&](int x, int y, int* count) {
            int raw[2] = {0, 0};
            if (!nav.ImageToRaw(x, y, raw))
                return false;
            unsigned index = 0;
            bool placed = false;
            for (auto& [number, segment] : channel->GetSegments())
                if (segment->GetNavigation()->PixelToIndex(raw[0], raw[1], &index)) {
                    placed = true;
                    break;
                }
            if (!placed)
                return false;
            const size_t bit = size_t(index) * size_t(c.bits);
            const unsigned word = unsigned(bytes.at(header + bit / 8)) << 8 |
                                  (header + bit / 8 + 1 < bytes.size() ? bytes[header + bit / 8 + 1] : 0);
            *count = int(word >> (16 - c.bits - bit % 8)) & ((1 << c.bits) - 1);
            return true;
        };
        int checked = 0;
        for (int y = 5; y < nav.GetImageHeight(); y += nav.GetImageHeight() / 7)
            for (int x = 7; x < nav.GetImageWidth(); x += nav.GetImageWidth() / 5) {
                int count = 0;
                ASSERT_TRUE(countAt(x, y, &count)) << x << "," << y;
                const int pixel = data.GetPixel8(x, y);
                int pixelCount = -1;
                ASSERT_TRUE(calibration->PixelToRaw(pixel, &pixelCount));
                EXPECT_NEAR(pixelCount, count, c.bits > 8 ? 3 : 0) << x << "," << y;
                double value = 0, want = 0;
                const bool valued = calibration->PixelToValue(pixel, &value, kKelvin);
                EXPECT_EQ(valued, expected && expected->RawToValue(pixelCount, &want, kKelvin));
                if (valued) {
                    EXPECT_DOUBLE_EQ(value, want);
                }
                ++checked;
            }
        // On the disc a pixel reads the middle of its step of counts.
        const CountBias bias = DiscCountBias(nav, data, *calibration, countAt);
        std::printf("%s: median %.1f, mean %.3f counts over the %zu pixels of the disc\n", c.segment,
                    bias.median, bias.mean, bias.pixels);
        EXPECT_GT(bias.pixels, 1000000u);
        EXPECT_EQ(bias.median, 0.0);
        EXPECT_LE(std::fabs(bias.mean), c.bits > 8 ? 0.5 : 0.0);
        EXPECT_GT(checked, 0);
    }
}
