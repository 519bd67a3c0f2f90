// The received-data catalogue over the real segments and copies of them with
// changed names, slots and segment numbers.
#include "XritTestData.h"
#include "automation/Layer.h"
#include "automation/LayerCatalogueLog.h"
#include "automation/Logger.h"
#include "automation/ManagedArchive.h"
#include "common/TestUtil.h"
#include "fixtures/XritSegmentGenerator.h"
#include "geostationary/ElectroXRITFile.h"
#include "geostationary/MSGXRITFile.h"
#include "geostationary/SegmentedProjectedExporterSegment.h"
#include "geostationary/XRITAvailableData.h"
#include "geostationary/XRITMissionNavigation.h"
#include "navigation/GOESNavigation.h"
#include "navigation/Navigation.h"
#include "overlays/OverlayFile.h"
#include "overlays/Overlays.h"
#include "platform/base/Dib.h"
#include "platform/base/EmfPlayer.h"
#include "platform/base/File.h"
#include "platform/base/Picture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

const char* const kIR108 = "H-000-MSG2__-MSG2________-IR_108___-000004___-201010111400-__";
const char* const kPRO = "H-000-MSG2__-MSG2________-_________-PRO______-201010111400-__";
const char* const kHRV = "H-000-MSG2__-MSG2________-HRV______-000012___-201010111400-__";

using xrittest::CopySegment;

std::shared_ptr<CAcquiredFile> OpenMSG(const std::string& path)
{
    auto file = std::make_shared<CMSGXRITFile>();
    EXPECT_TRUE(file->Open(path, false)) << path << ": " << file->GetOpenError();
    return file;
}

int64_t Slot(int hour, int minute, int day = 11)
{
    // 2010-10-<day> hh:mm UTC.
    return 1286755200 + int64_t(day - 11) * 86400 + hour * 3600 + minute * 60;
}

class Catalogue : public ::testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_REAL_SEGMENTS(kIR108, kPRO, kHRV);
        real = xrittest::RealSegmentFolder();
        dir = testutil::MakeTempDir("catalogue");
    }
    std::string Real(const char* name) const { return real + "/" + name; }

    std::string real, dir;
};

} // namespace

// The tree of the real segments and of copies that make a second, incomplete
// slot: services, types, data sets, instants, products and segments, in key
// order; the prologue and epilogue beside their images; the compressed
// segment flagged.
TEST_F(Catalogue, FilesTheRealSegmentsIntoItsTree)
{
    for (const auto& entry : fs::directory_iterator(real))
        fs::create_symlink(entry.path(), dir + "/" + entry.path().filename().string());
    fs::create_directory(dir + "/later");
    for (int segment : {1, 2, 3, 5, 7, 8})
        CopySegment(Real(kIR108), dir + "/later", "201010111415", segment, false);

    CMSGXRITAvailableData catalogue(dir);
    ASSERT_TRUE(catalogue.Refresh(dir, false));
    EXPECT_TRUE(catalogue.GetSkipped().empty());
    // The MTP relay's names do not match the MSG masks.
    EXPECT_EQ(catalogue.GetFilesFiled(), 17);

    std::vector<std::string> services;
    for (auto& [name, service] : catalogue.GetServices())
        services.push_back(name);
    EXPECT_EQ(services, (std::vector<std::string>{"MSG2", "MSG3"}));

    CAvailableDataService* msg2 = nullptr;
    ASSERT_TRUE(catalogue.FindService("MSG2", &msg2));
    std::vector<int> types;
    CAvailableDataType* type = nullptr;
    int code = 0;
    for (bool more = msg2->GetFirstType(&type, &code); more; more = msg2->GetNextType(&type, &code))
        types.push_back(code);
    EXPECT_EQ(types, (std::vector<int>{0, 128, 129}));
    std::vector<std::string> sets;
    for (auto& [name, subType] : msg2->GetTypes().at(0)->GetSubTypes())
        sets.push_back(name);
    EXPECT_EQ(sets, (std::vector<std::string>{"GOES11", "MSG2", "MTSAT1R"}));

    CAvailableDataProduct* ir = nullptr;
    ASSERT_TRUE(catalogue.FindProduct("MSG2", 0, "MSG2", Slot(14, 15), "IR_108", &ir));
    EXPECT_EQ(ir->DescribeSegments(), "Segments: 6 of 8 (1-3, 5, 7, 8)");
    EXPECT_FALSE(ir->IsComplete());
    ASSERT_TRUE(catalogue.FindProduct("MSG2", 0, "MSG2", Slot(14, 0), "IR_108", &ir));
    EXPECT_EQ(ir->DescribeSegments(), "Segments: 1 of 8 (4)");
    EXPECT_EQ(ir->m_bandKind, 1);
    const std::string described = ir->Describe(true, true, true, true);
    EXPECT_NE(described.find("Type: Image data, MSG2\r\n"), std::string::npos) << described;
    EXPECT_NE(described.find("Time: 14:00:00 (UTC)"), std::string::npos) << described;

    // The repeat cycle's prologue and epilogue, one product each, where the
    // navigations look the prologue up.
    CAvailableDataProduct* pro = nullptr;
    ASSERT_TRUE(catalogue.FindProduct("MSG2", 128, "MSG2", Slot(14, 0), "PRO", &pro));
    EXPECT_EQ(pro->GetSegmentsHeld(), 1);
    EXPECT_TRUE(catalogue.FindProduct("MSG2", 129, "MSG2", Slot(14, 0), "EPI", nullptr));
    EXPECT_EQ(catalogue.CXRITAvailableData::FindSegment("MSG2", 128, "MSG2", Slot(14, 0), "PRO", 1),
              dir + "/" + kPRO);

    CAvailableDataSegment* wv = nullptr;
    ASSERT_TRUE(catalogue.FindSegment("MSG3", 0, "MSG3", 1385547300, "WV_073", 8, &wv));
    EXPECT_TRUE(wv->m_compressed);
    ASSERT_TRUE(catalogue.FindSegment("MSG2", 0, "MSG2", Slot(14, 0), "IR_108", 4, &wv));
    EXPECT_FALSE(wv->m_compressed);
    ASSERT_NE(wv->GetNavigation(), nullptr);
    EXPECT_EQ(wv->GetNavigation()->GetType(), navMSGXRIT);
    EXPECT_TRUE(wv->GetOwnsFile());
}

// The prologue filed first is read by the first segment's navigation and
// shared with the later segments of the cycle.
TEST_F(Catalogue, TheMSGNavigationFindsThePrologueInTheCatalogue)
{
    CMSGXRITAvailableData catalogue(dir);
    ASSERT_TRUE(catalogue.AddFile(OpenMSG(Real(kPRO)), nullptr));
    ASSERT_TRUE(catalogue.AddFile(OpenMSG(Real(kHRV)), nullptr));
    ASSERT_TRUE(catalogue.AddFile(OpenMSG(Real(kIR108)), nullptr));
    for (const char* product : {"HRV", "IR_108"}) {
        SCOPED_TRACE(product);
        CAvailableDataProduct* p = nullptr;
        ASSERT_TRUE(catalogue.FindProduct("MSG2", 0, "MSG2", Slot(14, 0), product, &p));
        CAvailableDataSegment* segment = nullptr;
        ASSERT_TRUE(p->GetFirstSegment(&segment));
        auto* navigation = dynamic_cast<CMSGXRITNavigation*>(segment->GetNavigation());
        ASSERT_NE(navigation, nullptr);
        EXPECT_TRUE(navigation->IsPrologueLoaded());
    }
}

// A product navigation made before its cycle's prologue was filed takes the HRV window data from
// the first later segment that read it, and passes them on to the segments after it.
TEST_F(Catalogue, TheProductNavigationTakesTheHRVWindowDataOfALaterSegment)
{
    const std::string alone = testutil::MakeTempDir("alone"), later = testutil::MakeTempDir("later");
    CMSGXRITAvailableData catalogue(testutil::MakeTempDir("previews"));
    catalogue.SetBuildPreviews(true);
    ASSERT_TRUE(
        catalogue.AddFile(OpenMSG(CopySegment(Real(kIR108), alone, "201010111400", 4, true)), nullptr));
    CAvailableDataProduct* p = nullptr;
    ASSERT_TRUE(catalogue.FindProduct("MSG2", 0, "MSG2", Slot(14, 0), "IR_108", &p));
    auto* whole = dynamic_cast<CMSGXRITNavigation*>(p->GetNavigation());
    ASSERT_NE(whole, nullptr);
    ASSERT_FALSE(whole->IsPrologueLoaded());

    const std::string prologue = testutil::MakeTempDir("prologue") + "/" + kPRO;
    fs::copy_file(Real(kPRO), prologue);
    ASSERT_TRUE(catalogue.AddFile(OpenMSG(prologue), nullptr));
    ASSERT_TRUE(
        catalogue.AddFile(OpenMSG(CopySegment(Real(kIR108), later, "201010111400", 5, true)), nullptr));
    ASSERT_EQ(p->GetNavigation(), whole);
    EXPECT_TRUE(whole->IsPrologueLoaded());
    EXPECT_EQ(whole->GetImageDescription().hrv.columns, 11136);

    // With the prologue gone, a segment filed now has the data from the product navigation.
    fs::remove(prologue);
    const std::string last = testutil::MakeTempDir("last");
    ASSERT_TRUE(
        catalogue.AddFile(OpenMSG(CopySegment(Real(kIR108), last, "201010111400", 6, true)), nullptr));
    CAvailableDataSegment* segment = nullptr;
    ASSERT_TRUE(p->FindSegment(6, &segment));
    auto* sixth = dynamic_cast<CMSGXRITNavigation*>(segment->GetNavigation());
    ASSERT_NE(sixth, nullptr);
    EXPECT_TRUE(sixth->IsPrologueLoaded());
}

// Products of one name at 10:00, 10:15 and 10:30: the latest and the one
// before it are kept, whatever order they arrive in; a pruning catalogue
// deletes the superseded file, and destroying it deletes nothing more.
TEST_F(Catalogue, SupersessionKeepsTheLatestTwoInstants)
{
    const std::string slots[3] = {"201010111000", "201010111015", "201010111030"};
    std::string paths[3];
    for (int i = 0; i < 3; ++i)
        paths[i] = CopySegment(Real(kIR108), dir, slots[i], 4, false);
    const int64_t at[3] = {Slot(10, 0), Slot(10, 15), Slot(10, 30)};

    for (const std::vector<int>& order : {std::vector<int>{0, 1, 2}, std::vector<int>{2, 0, 1}}) {
        SCOPED_TRACE(order[0]);
        CMSGXRITAvailableData catalogue(dir);
        for (int i : order)
            ASSERT_TRUE(catalogue.AddFile(OpenMSG(paths[i]), nullptr));
        CAvailableDataProduct* latest = nullptr;
        CAvailableDataProduct* previous = nullptr;
        ASSERT_TRUE(catalogue.FindLatestProduct("MSG2", 0, "MSG2", "IR_108", &latest));
        ASSERT_TRUE(catalogue.FindPreviousProduct("MSG2", 0, "MSG2", "IR_108", &previous));
        EXPECT_EQ(latest->m_instant, at[2]);
        EXPECT_EQ(previous->m_instant, at[1]);

        // The same look-ups from a service and from a type node, by pointer and by copy.
        CAvailableDataService* service = nullptr;
        ASSERT_TRUE(catalogue.FindService("MSG2", &service));
        CAvailableDataType* type = nullptr;
        ASSERT_TRUE(service->FindType(0, &type));
        int64_t when = 0;
        CAvailableDataProduct* found = nullptr;
        ASSERT_TRUE(service->FindLatestProduct(0, "MSG2", "IR_108", &found, &when));
        EXPECT_EQ(found, latest);
        EXPECT_EQ(when, at[2]);
        ASSERT_TRUE(type->FindPreviousProduct("MSG2", "IR_108", &found, &when));
        EXPECT_EQ(found, previous);
        EXPECT_EQ(when, at[1]);
        CAvailableDataProduct copy;
        ASSERT_TRUE(type->FindLatestProduct("MSG2", "IR_108", copy));
        EXPECT_EQ(copy.m_instant, at[2]);
        ASSERT_TRUE(service->FindPreviousProduct(0, "MSG2", "IR_108", copy, &when));
        EXPECT_EQ(copy.m_instant, at[1]);
        EXPECT_FALSE(service->FindLatestProduct(0, "MSG2", "WV_062", &found));
        EXPECT_FALSE(type->FindPreviousProduct("MSG3", "IR_108", copy));
        CAvailableDataTime* time = nullptr;
        ASSERT_TRUE(type->FindTime("MSG2", at[0], &time));
        EXPECT_EQ(time->m_instant, at[0]);
        ASSERT_TRUE(type->FindProduct("MSG2", at[1], "IR_108", &found));
        EXPECT_EQ(found, previous);
        CAvailableDataSegment* segment = nullptr;
        ASSERT_TRUE(type->FindSegment("MSG2", at[1], "IR_108", 4, &segment));
        EXPECT_EQ(segment->m_path, paths[1]);
        EXPECT_FALSE(type->FindSegment("MSG2", at[1], "IR_108", 5, &segment));
        CAvailableDataSubType subTypeCopy;
        ASSERT_TRUE(service->FindSubType(0, "MSG2", subTypeCopy));
        EXPECT_EQ(subTypeCopy.GetTimes().size(), 3u);
        CAvailableDataTime timeCopy;
        ASSERT_TRUE(service->FindTime(0, "MSG2", at[1], timeCopy));
        EXPECT_EQ(timeCopy.m_instant, at[1]);
        ASSERT_TRUE(service->FindProduct(0, "MSG2", at[0], "IR_108", copy));
        EXPECT_EQ(copy.m_instant, at[0]);
        EXPECT_FALSE(service->FindProduct(0, "MSG2", at[0], "HRV", copy));
        EXPECT_EQ(copy.m_instant, at[0]) << "a failed look-up leaves the caller's node";
        CAvailableDataSegment segmentCopy;
        ASSERT_TRUE(service->FindSegment(0, "MSG2", at[2], "IR_108", 4, segmentCopy));
        EXPECT_EQ(segmentCopy.m_path, paths[2]);
        EXPECT_FALSE(segmentCopy.GetOwnsFile());
        for (int i = 0; i < 3; ++i) {
            CAvailableDataProduct* p = nullptr;
            ASSERT_TRUE(catalogue.FindProduct("MSG2", 0, "MSG2", at[i], "IR_108", &p));
            EXPECT_EQ(catalogue.IsSuperseded(p), i == 0) << i;
        }
    }

    {
        CMSGXRITAvailableData catalogue(dir);
        catalogue.SetPrune(true);
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(catalogue.AddFile(OpenMSG(paths[i]), nullptr));
        EXPECT_FALSE(catalogue.FindTime("MSG2", 0, "MSG2", at[0], nullptr));
        EXPECT_FALSE(fs::exists(paths[0]));
        EXPECT_TRUE(fs::exists(paths[1]));
        EXPECT_TRUE(fs::exists(paths[2]));
    }
    // Received data outlive the catalogue that filed them.
    EXPECT_TRUE(fs::exists(paths[1]));
    EXPECT_TRUE(fs::exists(paths[2]));
}

// Every copy form of a look-up answers what its pointer form answers, and its
// copy is the node the pointer form finds (on any compiler: the copy forms once
// read the found node before the look-up had set it).
TEST_F(Catalogue, CopyLookUpsAnswerAsThePointerForms)
{
    const std::string slots[2] = {"201010111000", "201010111015"};
    std::string paths[2];
    for (int i = 0; i < 2; ++i)
        paths[i] = CopySegment(Real(kIR108), dir, slots[i], 4, false);
    const int64_t at[2] = {Slot(10, 0), Slot(10, 15)};
    CMSGXRITAvailableData catalogue(dir);
    for (const std::string& path : paths)
        ASSERT_TRUE(catalogue.AddFile(OpenMSG(path), nullptr));
    CAvailableDataService* service = nullptr;
    ASSERT_TRUE(catalogue.FindService("MSG2", &service));
    CAvailableDataType* type = nullptr;
    ASSERT_TRUE(service->FindType(0, &type));
    CAvailableDataSubType* subType = nullptr;
    ASSERT_TRUE(type->FindSubType("MSG2", &subType));
    CAvailableDataTime* time = nullptr;
    ASSERT_TRUE(subType->FindTime(at[1], &time));

    CAvailableDataProduct* p = nullptr;
    CAvailableDataProduct pc;
    CAvailableDataSegment* g = nullptr;
    CAvailableDataSegment gc;
    CAvailableDataTime* t = nullptr;
    CAvailableDataTime tc;
    CAvailableDataSubType* s = nullptr;
    CAvailableDataSubType sc;
    const auto sameProduct = [&](bool byPointer, bool byCopy, const char* form) {
        SCOPED_TRACE(form);
        ASSERT_EQ(byCopy, byPointer);
        if (byPointer) {
            EXPECT_EQ(pc.m_instant, p->m_instant);
            EXPECT_EQ(pc.GetSegments().size(), p->GetSegments().size());
        }
    };
    for (const int64_t instant : at) {
        sameProduct(time->FindProduct("IR_108", &p), time->FindProduct("IR_108", pc), "time product");
        sameProduct(subType->FindProduct(instant, "IR_108", &p), subType->FindProduct(instant, "IR_108", pc),
                    "data set product");
        sameProduct(type->FindProduct("MSG2", instant, "IR_108", &p),
                    type->FindProduct("MSG2", instant, "IR_108", pc), "type product");
        sameProduct(service->FindProduct(0, "MSG2", instant, "IR_108", &p),
                    service->FindProduct(0, "MSG2", instant, "IR_108", pc), "service product");

        EXPECT_TRUE(subType->FindSegment(instant, "IR_108", 4, &g));
        ASSERT_TRUE(subType->FindSegment(instant, "IR_108", 4, gc));
        EXPECT_EQ(gc.m_path, g->m_path);
        EXPECT_TRUE(type->FindSegment("MSG2", instant, "IR_108", 4, &g));
        ASSERT_TRUE(type->FindSegment("MSG2", instant, "IR_108", 4, gc));
        EXPECT_EQ(gc.m_path, g->m_path);
        EXPECT_TRUE(service->FindSegment(0, "MSG2", instant, "IR_108", 4, &g));
        ASSERT_TRUE(service->FindSegment(0, "MSG2", instant, "IR_108", 4, gc));
        EXPECT_EQ(gc.m_path, g->m_path);

        EXPECT_TRUE(type->FindTime("MSG2", instant, &t));
        ASSERT_TRUE(type->FindTime("MSG2", instant, tc));
        EXPECT_EQ(tc.m_instant, t->m_instant);
        EXPECT_TRUE(service->FindTime(0, "MSG2", instant, &t));
        ASSERT_TRUE(service->FindTime(0, "MSG2", instant, tc));
        EXPECT_EQ(tc.m_instant, instant);
    }
    ASSERT_TRUE(time->FindSegment("IR_108", 4, &g));
    ASSERT_TRUE(time->FindSegment("IR_108", 4, gc));
    EXPECT_EQ(gc.m_path, paths[1]);
    EXPECT_TRUE(subType->FindTime(at[0], &t));
    ASSERT_TRUE(subType->FindTime(at[0], tc));
    EXPECT_EQ(tc.m_instant, at[0]);
    EXPECT_TRUE(type->FindSubType("MSG2", &s));
    ASSERT_TRUE(type->FindSubType("MSG2", sc));
    EXPECT_EQ(sc.GetTimes().size(), 2u);
    EXPECT_TRUE(service->FindSubType(0, "MSG2", &s));
    ASSERT_TRUE(service->FindSubType(0, "MSG2", sc));
    EXPECT_EQ(sc.GetTimes().size(), 2u);

    sameProduct(subType->FindLatestProduct("IR_108", &p), subType->FindLatestProduct("IR_108", pc),
                "data set latest");
    sameProduct(subType->FindPreviousProduct("IR_108", &p), subType->FindPreviousProduct("IR_108", pc),
                "data set previous");
    sameProduct(type->FindLatestProduct("MSG2", "IR_108", &p), type->FindLatestProduct("MSG2", "IR_108", pc),
                "type latest");
    sameProduct(type->FindPreviousProduct("MSG2", "IR_108", &p),
                type->FindPreviousProduct("MSG2", "IR_108", pc), "type previous");
    sameProduct(service->FindLatestProduct(0, "MSG2", "IR_108", &p),
                service->FindLatestProduct(0, "MSG2", "IR_108", pc), "service latest");
    sameProduct(service->FindPreviousProduct(0, "MSG2", "IR_108", &p),
                service->FindPreviousProduct(0, "MSG2", "IR_108", pc), "service previous");
    EXPECT_EQ(pc.m_instant, at[0]);
    // The product of a file, found by the file's own keys.
    std::shared_ptr<CAcquiredFile> second = OpenMSG(paths[1]);
    ASSERT_TRUE(time->FindProduct("IR_108", &p));
    const CAvailableDataProduct* named = p;
    sameProduct(catalogue.FindProductOfFile(second.get(), named, &p),
                catalogue.FindProductOfFile(second.get(), named, pc), "product of a file");
    EXPECT_EQ(pc.m_instant, at[1]);
    EXPECT_FALSE(catalogue.FindProductOfFile(nullptr, named, pc));
    // A file's own keys find the product it was filed under.
    const std::shared_ptr<CAcquiredFile> first = OpenMSG(paths[0]);
    CAvailableDataProduct byName;
    byName.m_name = "IR_108";
    ASSERT_TRUE(catalogue.FindProductOfFile(first.get(), &byName, &p));
    CAvailableDataProduct ofFile;
    ASSERT_TRUE(catalogue.FindProductOfFile(first.get(), &byName, ofFile));
    EXPECT_EQ(ofFile.m_instant, at[0]);
    EXPECT_EQ(ofFile.GetSegments().size(), p->GetSegments().size());
    EXPECT_FALSE(catalogue.FindProductOfFile(nullptr, &byName, pc));
    // A miss answers FALSE in both forms.
    sameProduct(type->FindProduct("MSG2", at[0], "HRV", &p), type->FindProduct("MSG2", at[0], "HRV", pc),
                "type product miss");
    EXPECT_FALSE(service->FindTime(0, "MSG3", at[0], tc));
}

// A second file with the same keys replaces the segment; the same path filed
// twice is never deleted, another path is deleted only when pruning.
TEST_F(Catalogue, ReplacingASegmentDeletesTheOldFileOnlyWhenPruning)
{
    const std::string first = CopySegment(Real(kIR108), dir, "", 4, false);
    fs::create_directory(dir + "/again");
    const std::string second = CopySegment(Real(kIR108), dir + "/again", "", 4, false);
    for (const bool prune : {false, true}) {
        SCOPED_TRACE(prune);
        CMSGXRITAvailableData catalogue(dir);
        catalogue.SetPrune(prune);
        ASSERT_TRUE(catalogue.AddFile(OpenMSG(first), nullptr));
        ASSERT_TRUE(catalogue.AddFile(OpenMSG(first), nullptr));
        EXPECT_TRUE(fs::exists(first));
        ASSERT_TRUE(catalogue.AddFile(OpenMSG(second), nullptr));
        CAvailableDataSegment* segment = nullptr;
        ASSERT_TRUE(catalogue.FindSegment("MSG2", 0, "MSG2", Slot(14, 0), "IR_108", 4, &segment));
        EXPECT_EQ(segment->m_path, second);
        EXPECT_EQ(fs::exists(first), !prune);
    }
}

// Copies of the tree share the file objects and never delete anything; the
// file object lives while any segment refers to it.
TEST_F(Catalogue, CopiesShareTheFilesAndOwnNothing)
{
    const std::string path = CopySegment(Real(kIR108), dir, "", 4, false);
    auto catalogue = std::make_unique<CMSGXRITAvailableData>(dir);
    catalogue->SetPrune(true);
    ASSERT_TRUE(catalogue->AddFile(OpenMSG(path), nullptr));
    // The copying constructor takes the tree and the settings but no masks:
    // the copy scans nothing of its own.
    CMSGXRITAvailableData copy(*catalogue);
    EXPECT_TRUE(copy.GetPrune());
    EXPECT_TRUE(copy.GetFileMasks().empty());
    EXPECT_EQ(copy.GetName(), "MSG");
    EXPECT_FALSE(catalogue->GetFileMasks().empty());
    catalogue.reset();
    CAvailableDataSegment* segment = nullptr;
    ASSERT_TRUE(copy.FindSegment("MSG2", 0, "MSG2", Slot(14, 0), "IR_108", 4, &segment));
    ASSERT_NE(segment->GetFile(), nullptr);
    EXPECT_EQ(segment->GetFile()->GetSegmentNumber(true), 4);
    EXPECT_FALSE(segment->GetDeleteFile());
    EXPECT_FALSE(segment->GetOwnsFile());
    EXPECT_TRUE(fs::exists(path));
}

// Damaged, empty and vanished files, a pipe, a folder that cannot be read and
// a loop of links: the scan ends and names each with its reason.
TEST_F(Catalogue, BadInputIsSkippedAndNamed)
{
    CopySegment(Real(kIR108), dir, "", 4, false);
    const std::string gone = CopySegment(Real(kIR108), dir, "201010111415", 4, false);
    const std::string empty = dir + "/H-000-MSG2__-MSG2________-IR_108___-000001___-201010111400-__";
    testutil::WriteFileText(empty, "");
    const std::string damaged = dir + "/H-000-MSG2__-MSG2________-IR_108___-000002___-201010111400-__";
    testutil::WriteFileText(damaged, std::string(300, '\x7f'));
    const std::string pipe = dir + "/H-000-MSG2__-MSG2________-IR_108___-000003___-201010111400-__";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    fs::create_directories(dir + "/sub");
    fs::create_directory_symlink("..", dir + "/sub/loop");
    const std::string locked = dir + "/locked";
    fs::create_directory(locked);
    CopySegment(Real(kIR108), locked, "201010111430", 4, false);
    ::chmod(locked.c_str(), 0);
    const bool lockHolds = ::access(locked.c_str(), R_OK) != 0; // root reads anyway

    CMSGXRITAvailableData catalogue(dir);
    bool removed = false;
    catalogue.SetMessagePump([&](int) {
        if (!removed)
            removed = std::remove(gone.c_str()) == 0;
    });
    ASSERT_TRUE(catalogue.Refresh(dir, true));
    ::chmod(locked.c_str(), 0700);

    std::map<std::string, std::string> skipped;
    for (const auto& s : catalogue.GetSkipped())
        skipped[s.path] = s.reason;
    auto reasonOf = [&](const std::string& path) {
        for (const auto& [p, r] : skipped)
            if (fs::path(p).filename() == fs::path(path).filename())
                return r;
        return std::string("(not named)");
    };
    EXPECT_NE(reasonOf(pipe).find("not a regular file"), std::string::npos);
    EXPECT_NE(reasonOf(empty), "(not named)");
    EXPECT_NE(reasonOf(damaged), "(not named)");
    EXPECT_NE(reasonOf(dir + "/sub/loop").find("already scanned"), std::string::npos);
    if (lockHolds) {
        EXPECT_NE(reasonOf(locked).find("cannot read"), std::string::npos);
    }
    // Unless the scan met it before the first pause, the removed file is named.
    ASSERT_TRUE(removed);
    if (!catalogue.FindTime("MSG2", 0, "MSG2", Slot(14, 15), nullptr)) {
        EXPECT_EQ(reasonOf(gone), "removed during the scan");
    }
    EXPECT_TRUE(catalogue.FindSegment("MSG2", 0, "MSG2", Slot(14, 0), "IR_108", 4, nullptr));
}

// Only files named as previews are passed over: a folder whose name holds the
// word " preview" is scanned like any other.
TEST_F(Catalogue, AFolderNamedPreviewIsScanned)
{
    const std::string folder = dir + "/MSG preview runs";
    fs::create_directory(folder);
    CopySegment(Real(kIR108), folder, "", 4, false);

    CMSGXRITAvailableData catalogue(dir + "/previews");
    ASSERT_TRUE(catalogue.Refresh(dir, false));
    EXPECT_EQ(catalogue.GetFilesFiled(), 1);
    EXPECT_TRUE(catalogue.FindSegment("MSG2", 0, "MSG2", Slot(14, 0), "IR_108", 4, nullptr));
}

// Stop ends the scan after the file in hand, and what was filed stays.
TEST_F(Catalogue, StopEndsTheScanAfterTheFileInHand)
{
    for (int segment = 1; segment <= 8; ++segment)
        CopySegment(Real(kIR108), dir, "", segment, false);
    CMSGXRITAvailableData catalogue(dir);
    catalogue.SetMessagePump([&](int) { catalogue.Stop(); });
    EXPECT_TRUE(catalogue.Refresh(dir, true));
    EXPECT_EQ(catalogue.GetFilesFiled(), 1);
    CAvailableDataProduct* p = nullptr;
    ASSERT_TRUE(catalogue.FindProduct("MSG2", 0, "MSG2", Slot(14, 0), "IR_108", &p));
    EXPECT_EQ(p->GetSegmentsHeld(), 1);
    EXPECT_FALSE(CMSGXRITAvailableData(dir).Refresh("", false));

    // A stop left over from before (pressed as the last scan ended) is cleared by
    // the next refresh, which scans everything.
    catalogue.SetMessagePump({});
    catalogue.Stop();
    EXPECT_TRUE(catalogue.Refresh(dir, true));
    EXPECT_EQ(catalogue.GetFilesFiled(), 8);
    EXPECT_FALSE(catalogue.IsStopped());
}

// A HimawariCast name ending in ".bz2" holds a compressed file: it is named
// as such, not decoded and not dropped unseen.
TEST(CatalogueNames, Bzip2FilesAreNamedAsCompressed)
{
    const std::string dir = testutil::MakeTempDir("bz2");
    const std::string path = dir + "/IMG_DK01IR1_200912210900_003.bz2";
    testutil::WriteFileText(path, "BZh91AY&SY" + std::string(64, 'x'));
    CHimawariCastXRITAvailableData catalogue;
    ASSERT_TRUE(catalogue.Refresh(dir, false));
    const auto skipped = catalogue.GetSkipped();
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_EQ(skipped[0].path, path);
    EXPECT_NE(skipped[0].reason.find("compressed (bzip2)"), std::string::npos);
    EXPECT_TRUE(catalogue.GetServices().empty());
}

// The lines of a product as the browse dialog and the exporters show them.
TEST(CatalogueNames, ProductLines)
{
    CAvailableDataProduct p;
    p.m_name = "IR_108";
    p.m_firstSegment = 1;
    p.m_lastSegment = 8;
    p.m_segmentCount = 8;
    EXPECT_EQ(p.DescribeSegments(), "Segments: 0 of 8");
    for (int i = 1; i <= 8; ++i)
        p.SetSegment(i, std::make_unique<CAvailableDataSegment>());
    EXPECT_EQ(p.DescribeSegments(), "Segments: 8 of 8 (1-8)");
    p.GetSegments().erase(4);
    p.GetSegments().erase(6);
    EXPECT_EQ(p.DescribeSegments(), "Segments: 6 of 8 (1-3, 5, 7, 8)");
    EXPECT_EQ(p.DescribeProduct(true, true, true), "Product: IR_108");
    p.m_bandNumber = 9;
    p.m_wavelength = 10.8;
    EXPECT_EQ(p.DescribeProduct(false, true, true), "IR_108 (channel 9, 10.80\xC2\xB5m)");
    p.m_segmentCount = 1;
    EXPECT_EQ(p.DescribeSegments(), "");
    CAvailableDataProduct none;
    EXPECT_TRUE(none.IsComplete());
}

namespace {

// The line ends a played metafile draws.
class PointSink : public plat::EmfSink {
public:
    std::vector<plat::DrawPoint> points;

    void SetPen(const plat::Pen&) override {}
    void SetBrush(const plat::Brush&) override {}
    void SetFont(const plat::Font&) override {}
    void SetTextColor(COLORREF) override {}
    void SetBkColor(COLORREF) override {}
    void SetBkMode(int) override {}
    void SetTextAlign(uint32_t) override {}
    void SetROP2(int) override {}
    void SetPolyFillMode(int) override {}
    void SetStretchBltMode(int) override {}
    void SetTransform(const plat::Transform&) override {}
    void MoveTo(int x, int y) override { points.push_back({x, y}); }
    void LineTo(int x, int y) override { points.push_back({x, y}); }
    void Polyline(const plat::DrawPoint* p, int n) override { points.insert(points.end(), p, p + n); }
    void PolylineTo(const plat::DrawPoint* p, int n) override { points.insert(points.end(), p, p + n); }
    void PolyBezier(const plat::DrawPoint*, int) override {}
    void PolyBezierTo(const plat::DrawPoint*, int) override {}
    void Polygon(const plat::DrawPoint*, int) override {}
    void PolyPolyline(const plat::DrawPoint* p, const int* counts, int n) override
    {
        int total = 0;
        for (int i = 0; i < n; ++i)
            total += counts[i];
        points.insert(points.end(), p, p + total);
    }
    void PolyPolygon(const plat::DrawPoint*, const int*, int) override {}
    void Rectangle(int, int, int, int) override {}
    void Ellipse(int, int, int, int) override {}
    void SetPixel(int, int, COLORREF) override {}
    void ExtTextOut(int, int, uint32_t, const plat::DrawRect*, const std::string&) override {}
    void StretchDib(const plat::Dib&, const plat::DrawRect&, const plat::DrawRect&, uint32_t) override {}
    void BeginPath() override {}
    void EndPath() override {}
    void CloseFigure() override {}
    void AbortPath() override {}
    void StrokePath() override {}
    void FillPath() override {}
    void StrokeAndFillPath() override {}
    void IntersectClipRect(int, int, int, int) override {}
    void ExcludeClipRect(int, int, int, int) override {}
    void SelectClipRegion(const std::vector<plat::DrawRect>&, int) override {}
    void SelectClipPath(int) override {}
    void SaveDC() override {}
    void RestoreDC(int) override {}
};

// Per picture: width, height, and the first and last row holding anything
// but the blank preview's grey, and how many rows do; then whether the rows
// of the first picture's band are unchanged in the second.
const char* const kBandScript = R"(
import sys
from PIL import Image
pictures = [Image.open(p).convert('L') for p in sys.argv[1:]]
bands = []
for im in pictures:
    w, h = im.size
    px = im.load()
    rows = [y for y in range(h) if any(px[x, y] != 32 for x in range(w))]
    bands.append(rows)
    print(w, h, rows[0] if rows else -1, rows[-1] if rows else -1, len(rows))
a, b = pictures[0].load(), pictures[1].load()
w = pictures[0].size[0]
print(int(all(a[x, y] == b[x, y] for y in bands[0] for x in range(w))))
)";

} // namespace

// The preview of one slot grows as its segments are filed; Pillow reads it
// back; its navigation file maps preview pixels where the segment's own
// navigation puts them, and the overlay metafile draws the coast there too.
TEST_F(Catalogue, PreviewGrowsWithItsNavigationAndOverlay)
{
    REQUIRE_PYTHON_MODULES("PIL");
    const std::string data = dir + "/data", previews = dir + "/previews";
    fs::create_directories(data);
    const std::string segment4 = data + "/" + kIR108;
    fs::create_symlink(Real(kIR108), segment4);
    const std::string segment5 = CopySegment(Real(kIR108), data, "", 5, true);
    {
        plat::File coast;
        ASSERT_TRUE(coast.Open(dir + "/coast.qlo", plat::File::modeCreate | plat::File::modeWrite));
        std::vector<float> lats{-10.0f, -10.0f}, lons{0.0f, 20.0f};
        TOverlayRecordHeader header;
        WriteOverlayRecords(&coast, &lats, &lons, &header);
    }
    COverlays overlays;
    overlays.m_overlayFolder = dir;
    overlays.m_majorGrid = overlays.m_minorGrid = false;
    overlays.AddOverlay(true, "coast", plat::RGB(0, 255, 0), kLineSolid, kLineThin);

    std::string picture, navigationPath, metafile;
    {
        CMSGXRITAvailableData catalogue(previews);
        catalogue.SetBuildPreviews(true);
        catalogue.SetOverlays(&overlays);
        ASSERT_TRUE(catalogue.AddFile(OpenMSG(segment4), nullptr));
        CAvailableDataProduct* p = nullptr;
        ASSERT_TRUE(catalogue.FindProduct("MSG2", 0, "MSG2", Slot(14, 0), "IR_108", &p));
        picture = p->m_previewPath;
        navigationPath = p->m_navigationPath;
        metafile = p->m_overlayMetafilePath;
        EXPECT_EQ(fs::path(picture).parent_path(), fs::path(previews));
        EXPECT_EQ(fs::path(picture).extension(), ".png");
        ASSERT_TRUE(fs::exists(picture));
        ASSERT_TRUE(fs::exists(navigationPath));
        ASSERT_TRUE(fs::exists(metafile));
        fs::copy_file(picture, dir + "/first.png");
        ASSERT_TRUE(catalogue.AddFile(OpenMSG(segment5), nullptr));

        std::string out;
        ASSERT_EQ(testutil::RunPython(kBandScript, {dir + "/first.png", picture}, &out), 0) << out;
        int w1, h1, top1, bottom1, count1, w2, h2, top2, bottom2, count2, kept;
        ASSERT_EQ(std::sscanf(out.c_str(), "%d %d %d %d %d %d %d %d %d %d %d", &w1, &h1, &top1, &bottom1,
                              &count1, &w2, &h2, &top2, &bottom2, &count2, &kept),
                  11)
            << out;
        // 3712 columns at 4.64 columns per preview pixel; segment 4 of 8 lies
        // just south of the equator, segment 5 just north of it.
        EXPECT_EQ(w1, 800);
        EXPECT_EQ(h1, 800);
        EXPECT_NEAR(top1, 400, 1);
        EXPECT_NEAR(bottom1, 499, 1);
        EXPECT_NEAR(count1, 100, 1);
        EXPECT_NEAR(top2, 300, 1);
        EXPECT_EQ(bottom2, bottom1);
        EXPECT_NEAR(count2, 200, 2);
        EXPECT_EQ(kept, 1);

        auto preview = LoadNavigationFromFile(navigationPath);
        ASSERT_TRUE(preview);
        CMSGXRITFile file;
        ASSERT_TRUE(file.Open(segment4, false));
        CMSGXRITNavigation full;
        ASSERT_TRUE(full.Initialise(static_cast<CXRITNavigationSource*>(&file), 0, 0));
        const double scale = 3712.0 / 800.0;
        for (const auto& [c, l] : std::vector<std::pair<int, int>>{{1856, 232}, {600, 50}, {3000, 400}}) {
            SCOPED_TRACE(c);
            double lat = 0, lon = 0, x = 0, y = 0;
            ASSERT_TRUE(full.ImageToLatLon(c, l, &lat, &lon));
            if (c == 1856) {
                EXPECT_LT(lat, -3.0);
                EXPECT_GT(lat, -10.0);
            }
            ASSERT_TRUE(preview->LatLonToImage(lat, lon, &x, &y));
            EXPECT_NEAR(x, c / scale, 1.0);
            EXPECT_NEAR(y, (1856 + l) / scale, 1.0);
        }

        std::string error;
        auto drawn = plat::EnhMetafile::FromFile(metafile, &error);
        ASSERT_TRUE(drawn) << error;
        PointSink sink;
        ASSERT_TRUE(drawn->Play(sink, nullptr, &error)) << error;
        ASSERT_FALSE(sink.points.empty());
        int onCoast = 0;
        for (const auto& point : sink.points) {
            double lat = 0, lon = 0;
            if (!preview->ImageToLatLon(point.x, point.y, &lat, &lon))
                continue;
            EXPECT_NEAR(lat, -10.0, 0.3) << point.x << "," << point.y;
            EXPECT_GT(lon, -0.3);
            EXPECT_LT(lon, 20.3);
            ++onCoast;
        }
        EXPECT_GE(onCoast, 2);
    }
    // The catalogue's own preview files go with it; the received files stay.
    EXPECT_FALSE(fs::exists(picture));
    EXPECT_FALSE(fs::exists(navigationPath));
    EXPECT_TRUE(fs::exists(segment4));
    EXPECT_TRUE(fs::exists(segment5));
}

// The HRV product navigation spans both windows: widened by the shift between
// them when the prologue gives one, with no split; without it, no widening.
TEST_F(Catalogue, TheHRVPreviewSpansBothWindows)
{
    for (const bool withPrologue : {true, false}) {
        SCOPED_TRACE(withPrologue);
        CMSGXRITAvailableData catalogue(testutil::MakeTempDir("hrv"));
        catalogue.SetBuildPreviews(true);
        // Without the prologue: the segment alone in a folder (beside its prologue it finds it).
        std::string hrv = Real(kHRV);
        if (withPrologue) {
            ASSERT_TRUE(catalogue.AddFile(OpenMSG(Real(kPRO)), nullptr));
        } else {
            hrv = testutil::MakeTempDir("alone") + "/" + kHRV;
            fs::copy_file(Real(kHRV), hrv);
        }
        ASSERT_TRUE(catalogue.AddFile(OpenMSG(hrv), nullptr));
        CAvailableDataProduct* p = nullptr;
        ASSERT_TRUE(catalogue.FindProduct("MSG2", 0, "MSG2", Slot(14, 0), "HRV", &p));
        CAvailableDataSegment* segment = nullptr;
        ASSERT_TRUE(p->FindSegment(12, &segment));
        auto* own = dynamic_cast<CMSGXRITNavigation*>(segment->GetNavigation());
        auto* whole = dynamic_cast<CMSGXRITNavigation*>(p->GetNavigation());
        ASSERT_NE(own, nullptr);
        ASSERT_NE(whole, nullptr);
        const int shift = own->GetHRVColumnShift();
        EXPECT_EQ(shift != 0, withPrologue);
        EXPECT_EQ(whole->GetStructure().NC, 5568 + std::abs(shift));
        EXPECT_EQ(whole->GetStructure().NL, 11136);
        EXPECT_FALSE(whole->IsHRVShiftActive());
        EXPECT_EQ(whole->GetImageWidth(), 800);
        EXPECT_TRUE(fs::exists(p->m_previewPath));
    }
}

// A GOES image whose data field is a GIF picture is previewed from that
// picture; a text file gets a text preview with CR LF line ends and no
// navigation or overlay.
namespace {

// The width and height a PNG file states in its header.
std::pair<uint32_t, uint32_t> PngSize(const std::string& path)
{
    const std::vector<uint8_t> png = testutil::ReadFileBytes(path);
    if (png.size() < 24)
        return {0, 0};
    auto be32 = [&](size_t at) {
        return uint32_t(png[at]) << 24 | uint32_t(png[at + 1]) << 16 | uint32_t(png[at + 2]) << 8 | png[at + 3];
    };
    return {be32(16), be32(20)};
}

// A mission catalogue made by copying holds the tree under the mission's name
// but has no masks: it scans nothing of its own.
template <class Catalogue> void CheckCopy(const Catalogue& catalogue, const std::string& folder, const char* name)
{
    Catalogue copy(catalogue);
    EXPECT_EQ(copy.GetName(), name);
    EXPECT_FALSE(catalogue.GetFileMasks().empty());
    EXPECT_TRUE(copy.GetFileMasks().empty());
    EXPECT_EQ(copy.GetServices().size(), catalogue.GetServices().size());
    ASSERT_FALSE(copy.GetServices().empty());
    EXPECT_EQ(copy.GetServices().begin()->first, catalogue.GetServices().begin()->first);
    copy.Refresh(folder, false);
    EXPECT_EQ(copy.GetFilesFiled(), 0);
}

// Every product of the catalogue, in the order of its tree.
std::vector<CAvailableDataProduct*> AllProducts(CAvailableData& catalogue)
{
    std::vector<CAvailableDataProduct*> products;
    for (auto& [s, service] : catalogue.GetServices())
        for (auto& [code, type] : service->GetTypes())
            for (auto& [n, subType] : type->GetSubTypes())
                for (auto& [i, time] : subType->GetTimes())
                    for (auto& [name, product] : time->GetProducts())
                        products.push_back(product.get());
    return products;
}

// Scans the folder with previews on and answers the products filed, once it
// has checked how many files were.
std::vector<CAvailableDataProduct*> ScanWithPreviews(CAvailableData& catalogue, const std::string& folder,
                                                     int files)
{
    catalogue.SetBuildPreviews(true);
    EXPECT_TRUE(catalogue.Refresh(folder, false));
    EXPECT_EQ(catalogue.GetFilesFiled(), files)
        << (catalogue.GetSkipped().empty() ? "" : catalogue.GetSkipped()[0].reason);
    return AllProducts(catalogue);
}

std::vector<uint8_t> PngOf(int width, int height, const std::string& scratch)
{
    plat::Dib picture(width, height, 32);
    picture.Fill(plat::RGB(90, 90, 90));
    plat::PictureEncoder::EncodeFile(picture, plat::PictureFormat::png, scratch);
    return testutil::ReadFileBytes(scratch);
}

} // namespace

TEST(CataloguePictures, PictureAndTextPreviews)
{
    REQUIRE_PYTHON_MODULES("PIL");
    const std::string dir = testutil::MakeTempDir("goes");
    const std::string data = dir + "/data", previews = dir + "/previews";
    fs::create_directories(data);
    std::string out;
    ASSERT_EQ(testutil::RunPython("import sys\nfrom PIL import Image\n"
                                  "im = Image.new('L', (40, 30))\n"
                                  "im.putdata([(x * 6) % 256 for y in range(30) for x in range(40)])\n"
                                  "im.save(sys.argv[1])\n",
                                  {dir + "/chart.gif"}, &out),
              0)
        << out;
    const std::vector<uint8_t> gif = testutil::ReadFileBytes(dir + "/chart.gif");
    fixtures::XritSegment picture;
    picture.ImageStructure(8, 40, 30)
        .Annotation("chart.lrit")
        .TimeStamp(19276, 51310623)
        .NoaaHeader(16, 0, 0, 5)
        .Data(gif);
    picture.WriteTo(data, "chart.lrit");
    fixtures::XritSegment text(2);
    text.Annotation("notice.lrit")
        .TimeStamp(19276, 51310623)
        .NoaaHeader(9, 0, 0, 0)
        .Data({'l', 'i', 'n', 'e', ' ', '1', '\n', 'l', 'i', 'n', 'e', ' ', '2', '\r', '\n'});
    text.WriteTo(data, "notice.lrit");

    // A processing layer hears of each preview through its logger.
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    CLogger logger;
    CDatedArchive archive;
    archive.m_path = dir + "/log";
    bool logging = true;
    std::string logName = "Catalogue";
    CLogger::TSettings logSettings;
    logSettings.archive = &archive;
    logSettings.loggingEnabled = &logging;
    logSettings.name = &logName;
    ASSERT_TRUE(logger.SetSettings(logSettings));
    CLayer layer;
    layer.SetLogger(&logger);
    CLayerCatalogueLog layerLog(&layer);

    CGOESLRITAvailableData catalogue(previews);
    catalogue.SetBuildPreviews(true);
    catalogue.SetLog(&layerLog);
    ASSERT_TRUE(catalogue.Refresh(data, false));
    ASSERT_EQ(catalogue.GetFilesFiled(), 2)
        << (catalogue.GetSkipped().empty() ? "" : catalogue.GetSkipped()[0].reason);
    const std::vector<CAvailableDataProduct*> products = AllProducts(catalogue);
    ASSERT_EQ(products.size(), 2u);
    for (CAvailableDataProduct* p : products) {
        SCOPED_TRACE(p->m_previewPath);
        ASSERT_TRUE(fs::exists(p->m_previewPath));
        EXPECT_EQ(fs::path(p->m_previewPath).parent_path(), fs::path(previews));
        if (p->m_fileTypeCode == 2) {
            EXPECT_EQ(fs::path(p->m_previewPath).extension(), ".txt");
            EXPECT_EQ(testutil::ReadFileText(p->m_previewPath), "line 1\r\nline 2\r\n");
            EXPECT_TRUE(p->m_navigationPath.empty());
            EXPECT_TRUE(p->m_overlayMetafilePath.empty());
            const std::string log = testutil::ReadFileText(archive.m_path + "/Catalogue.log");
            EXPECT_NE(log.find("Updated preview \"" + p->m_previewPath + "\""), std::string::npos) << log;
        } else {
            ASSERT_EQ(
                testutil::RunPython("import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
                                    "print(im.size[0], im.size[1], im.convert('L').getpixel((10, 5)))\n",
                                    {p->m_previewPath}, &out),
                0)
                << out;
            EXPECT_EQ(out, "40 30 60\n");
        }
    }

    // A kind of file that has no preview is said so, and nothing else is made of it.
    const std::string other = dir + "/other";
    fs::create_directories(other);
    fixtures::XritSegment dcs(130);
    dcs.Annotation("dcs.lrit").TimeStamp(19276, 51310623).NoaaHeader(9, 0, 0, 0).Data({1, 2, 3});
    dcs.WriteTo(other, "dcs.lrit");
    ASSERT_TRUE(catalogue.Refresh(other, false));
    const std::string log = testutil::ReadFileText(archive.m_path + "/Catalogue.log");
    EXPECT_NE(log.find("previews not supported)"), std::string::npos) << log;
    EXPECT_EQ(log.find("!!! Failed"), std::string::npos) << log;
}

// A header may claim a narrow, very tall image (248 columns by 8 segments of
// 7999 lines): the preview is bounded on both sides, at most twice as tall as
// the width setting, not a 248 by 63 992 picture drawn pixel by pixel.
TEST(CataloguePictures, ATallImageMakesASmallPreview)
{
    const std::string dir = testutil::MakeTempDir("tall");
    const std::string data = dir + "/data", previews = dir + "/previews";
    fs::create_directories(data);
    const std::string name = "H-000-GOMS2_-GOMS2_4_____-10_7_076E-000001___-201501011200-__";
    fixtures::XritSegment tall;
    tall.ImageStructure(8, 248, 7999)
        .Navigation("GEOS(076.0)", 10000000, 10000000, 124, 0)
        .Annotation(name)
        .TimeStamp(20819, 43200000)
        .MsgSegmentId(2, 9, 1, 1, 8, 0)
        .Data(std::vector<uint8_t>(248 * 7999, 200));
    tall.WriteTo(data, name);

    CElectroXRITAvailableData catalogue(previews);
    catalogue.SetBuildPreviews(true);
    auto file = std::make_shared<CElectroXRITFile>();
    ASSERT_TRUE(file->Open(data + "/" + name, false)) << file->GetOpenError();
    ASSERT_EQ(file->GetChannelSize("", true), 63992);
    std::vector<CAvailableDataProduct*> products;
    ASSERT_TRUE(catalogue.AddFile(file, &products));
    ASSERT_EQ(products.size(), 1u);
    CNavigation* navigation = products[0]->GetNavigation();
    ASSERT_NE(navigation, nullptr);
    // 63 992 lines in 1600 preview rows, 40 lines a row: 248 columns make 6.
    EXPECT_NEAR(navigation->GetImageHeight(), 1600, 1);
    EXPECT_EQ(navigation->GetImageWidth(), 6);
    const std::vector<uint8_t> png = testutil::ReadFileBytes(products[0]->m_previewPath);
    ASSERT_GE(png.size(), 24u) << products[0]->m_previewPath;
    auto be32 = [&](size_t at) {
        return uint32_t(png[at]) << 24 | uint32_t(png[at + 1]) << 16 | uint32_t(png[at + 2]) << 8 | png[at + 3];
    };
    EXPECT_EQ(be32(16), 6u);
    EXPECT_NEAR(double(be32(20)), 1600, 1);
    CheckCopy(catalogue, data, "Electro");
}


// The additional products of GK-2A carry pictures: their previews are those
// pictures, made smaller to the preview width or to twice that height, and
// they have neither navigation nor overlay.
TEST(CataloguePictures, GK2APictureProductsShowTheirPictures)
{
    const std::string dir = testutil::MakeTempDir("gk2a");
    const std::string data = dir + "/data", previews = dir + "/previews";
    fs::create_directories(data);
    const struct {
        const char* name;
        int width, height;
        uint32_t previewWidth, previewHeight;
    } cases[] = {
        {"ADD_FD_022_CT_20190801_013006_01.lrit", 40, 30, 40, 30},
        // 4000 rows in at most 1600: 2.5 picture pixels a preview pixel.
        {"ADD_FD_022_CT_20190801_023006_01.lrit", 30, 4000, 12, 1600},
    };
    for (const auto& c : cases)
        fixtures::XritSegment(130)
            .ImageStructure(8, uint16_t(c.width), uint16_t(c.height))
            .Annotation(c.name)
            .TimeStamp(22127, 5406000)
            .Data(PngOf(c.width, c.height, dir + "/picture.png"))
            .WriteTo(data, c.name);

    CCOMSXRITAvailableData catalogue(previews);
    std::map<std::string, CAvailableDataProduct*> products;
    for (CAvailableDataProduct* product : ScanWithPreviews(catalogue, data, 2))
        for (auto& [number, segment] : product->GetSegments())
            products[fs::path(segment->m_path).filename().string()] = product;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(products.count(c.name), 1u);
        const CAvailableDataProduct* p = products[c.name];
        EXPECT_EQ(fs::path(p->m_previewPath).parent_path(), fs::path(previews));
        EXPECT_EQ(PngSize(p->m_previewPath), std::make_pair(c.previewWidth, c.previewHeight));
        EXPECT_TRUE(p->m_navigationPath.empty());
        EXPECT_TRUE(p->m_overlayMetafilePath.empty());
    }
    CheckCopy(catalogue, data, "GK-2A");
}

// Segment 3 of a HimawariCast image makes the preview of the whole image:
// the product navigation counts its lines from the first line of segment 1.
TEST(CataloguePictures, HimawariPreviewSpansTheWholeImage)
{
    const std::string dir = testutil::MakeTempDir("himawari");
    const std::string data = dir + "/data", previews = dir + "/previews";
    fs::create_directories(data);
    const std::string name = "IMG_DK01IR1_201905310000_003";
    fixtures::XritSegment()
        .ImageStructure(8, 2750, 275)
        .Navigation("GEOS(140.7)", 10233128, 10233128, 1375, 1375)
        .ImageSegmentId(3, 10, 551)
        .Annotation(name)
        .Data(std::vector<uint8_t>(2750 * 275, 120))
        .WriteTo(data, name);

    CHimawariCastXRITAvailableData catalogue(previews);
    const std::vector<CAvailableDataProduct*> products = ScanWithPreviews(catalogue, data, 1);
    ASSERT_EQ(products.size(), 1u);
    CAvailableDataProduct* product = products.front();
    auto* navigation = dynamic_cast<CJMAXRITNavigation*>(product->GetNavigation());
    ASSERT_NE(navigation, nullptr);
    EXPECT_EQ(navigation->GetSegmentRecord().sequence, 1);
    EXPECT_EQ(navigation->GetSegmentRecord().firstLine, 1);
    // Ten segments of 275 lines in an 800-pixel-wide preview of 2750 columns.
    EXPECT_EQ(navigation->GetImageHeight(), 800);
    EXPECT_EQ(PngSize(product->m_previewPath), std::make_pair(800u, 800u));
    CheckCopy(catalogue, data, "Himawari");
}

// Samples of widths other than whole bytes are read as the segment packs them, big-endian: 12
// bits, and 14 bits, whose samples reach into a third byte.
TEST(CataloguePictures, SegmentsOfTwelveAndFourteenBitsAreReadSampleBySample)
{
    const int columns = 110, lines = 10;
    const auto value = [](uint64_t index, int bits) {
        return int((index * 2654435761u >> 7) & ((1u << bits) - 1));
    };
    for (const int bits : {12, 14}) {
        SCOPED_TRACE(bits);
        const std::string dir = testutil::MakeTempDir("widths");
        const std::string data = dir + "/data";
        fs::create_directories(data);
        std::vector<uint8_t> field((size_t(columns) * lines * bits + 7) / 8, 0);
        for (uint64_t i = 0; i < uint64_t(columns) * lines; ++i)
            for (int b = 0; b < bits; ++b)
                if (value(i, bits) >> (bits - 1 - b) & 1) {
                    const uint64_t at = i * bits + b;
                    field[at / 8] |= uint8_t(0x80 >> at % 8);
                }
        // A disc of 110 columns, as a full disc of 2750 at a 25th of the resolution.
        const std::string name = "IMG_DK01IR1_201905310000_001";
        fixtures::XritSegment()
            .ImageStructure(uint8_t(bits), columns, lines)
            .Navigation("GEOS(140.7)", 408507, 408507, 55, 55)
            .ImageSegmentId(1, 11, 1)
            .Annotation(name)
            .Data(field)
            .WriteTo(data, name);
        CHimawariCastXRITAvailableData catalogue(dir + "/previews");
        const std::vector<CAvailableDataProduct*> products = ScanWithPreviews(catalogue, data, 1);
        ASSERT_EQ(products.size(), 1u);
        CAvailableDataSegment* segment = FirstFiledSegment(products.front());
        ASSERT_NE(segment, nullptr);
        CXRITProjectedExporterSegment samples;
        ASSERT_TRUE(samples.Initialise(1, products.front(), segment, 16));
        ASSERT_TRUE(samples.LoadData());
        CNavigation* nav = segment->GetNavigation();
        int left = 0, right = 0, first = 0, last = 0;
        ASSERT_TRUE(nav->GetRawColumnRange(&left, &right) && nav->GetRawLineRange(&first, &last));
        int read = 0, wrong = 0;
        for (int line = std::min(first, last); line <= std::max(first, last); ++line)
            for (int column = std::min(left, right); column <= std::max(left, right); ++column) {
                unsigned index = 0;
                uint16_t sample = 0, raw = 0;
                if (!nav->PixelToIndex(column, line, &index) ||
                    !samples.GetSample(column, line, &sample, &raw))
                    continue;
                ++read;
                wrong += raw != value(index, bits);
            }
        EXPECT_EQ(read, columns * lines);
        EXPECT_EQ(wrong, 0);
    }
}

// The second of two segments of a GOES ABI full disc makes the preview of the
// whole disc: the product navigation's y bounds and offset are those the
// header gives for the whole image, not the segment's half.
TEST(CataloguePictures, GOESABIPreviewSpansTheWholeDisc)
{
    const std::string dir = testutil::MakeTempDir("abi");
    const std::string data = dir + "/data", previews = dir + "/previews";
    fs::create_directories(data);
    // A coarse full disc: 542 columns and rows of 56 microradians, two segments of 271 rows.
    const std::string attributes =
        "grid_mapping = goes_imager_projection;perspective_point_height = 35786023.0;"
        "semi_major_axis = 6378137.0;semi_minor_axis = 6356752.31414;inverse_flattening = 298.2572221;"
        "latitude_of_projection_origin = 0.0;longitude_of_projection_origin = -75.0;sweep_angle_axis = x;"
        "x_scale_factor = 0.00056;x_add_offset = -0.151844;y_scale_factor = -0.00056;y_add_offset = 0.151844;"
        "x_image_bounds = -0.151872,0.151872;y_image_bounds = 0.151872,-0.151872";
    fixtures::XritSegment()
        .ImageStructure(8, 542, 271)
        .Annotation("OR_ABI-L2-CMIPF-M6C13_G16_s20192781200213_e.lrit")
        .TimeStamp(22127, 5406000)
        .GoesSegmentId(1, 1, 0, 271, 2, 542, 542)
        .NoaaHeader(16, 0, 0, 0)
        .Text(6, attributes)
        .Data(std::vector<uint8_t>(542 * 271, 150))
        .WriteTo(data, "abi_2.lrit");

    CGOESLRITAvailableData catalogue(previews);
    const std::vector<CAvailableDataProduct*> products = ScanWithPreviews(catalogue, data, 1);
    ASSERT_EQ(products.size(), 1u);
    CAvailableDataProduct* product = products.front();
    auto* navigation = dynamic_cast<CGOESABINavigation*>(product->GetNavigation());
    ASSERT_NE(navigation, nullptr);
    // In nanoradians, as the header's bounds and offset read; within the
    // pixel edge the bounds count.
    EXPECT_NEAR(navigation->m_yBounds[0], 151872000, 2);
    EXPECT_NEAR(navigation->m_yBounds[1], -151872000, 2);
    EXPECT_NEAR(navigation->m_yOffset, 151844000, 2);
    EXPECT_NEAR(navigation->GetImageHeight(), 542, 1);
    EXPECT_EQ(PngSize(product->m_previewPath).second, uint32_t(navigation->GetImageHeight()));
    CheckCopy(catalogue, data, "GOES");
}

TEST(CataloguePictures, PreviewEncodersFollowThePreviewFormat)
{
    const struct {
        int previewFormat;
        plat::PictureFormat format;
    } cases[] = {{1, plat::PictureFormat::tiff},
                 {2, plat::PictureFormat::jpeg},
                 {3, plat::PictureFormat::png},
                 {0, plat::PictureFormat::bmp},
                 {4, plat::PictureFormat::bmp}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.previewFormat);
        const CAvailableData::TPreviewEncoder encoder = CAvailableData::CreatePreviewEncoder(c.previewFormat);
        EXPECT_EQ(encoder.format, c.format);
        EXPECT_EQ(encoder.options.pngCompressionLevel, 3);
        EXPECT_EQ(encoder.options.jpegQuality, 75);
        EXPECT_FALSE(encoder.options.jpegOptimizeHuffman);
        EXPECT_EQ(encoder.options.dotsPerInch, 72);
    }
}
