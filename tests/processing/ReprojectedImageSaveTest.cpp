// Saving a reprojection result as a new image document.
#include "processing/ReprojectedImageSave.h"

#include "common/TestUtil.h"
#include "documents/CoverageMask.h"
#include "documents/ImageDefinition.h"
#include "documents/ImageDoc.h"
#include "documents/TiledImage.h"
#include "navigation/CartographicNavigation.h"
#include "platform/base/PictureProgress.h"
#include "platform/gui/Dialog.h"
#include "processing/ReprojectionDefinition.h"

#include <QApplication>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// Makes the one QApplication of the process on first use and leaves it alive for later tests. The
// arguments are static because QApplication keeps references to them for its whole life.
void App()
{
    static int argc = 1;
    static char name[] = "test_processing";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QApplication(argc, argv);
}

// Returns the names directly inside the folder, subfolders not entered. A set makes the comparison
// independent of the order in which the file system lists entries, and a stray extra file fails it
// just as a missing one does.
std::set<std::string> Files(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// Progress sink that asks for a cancel once the reported fraction reaches a threshold. The request
// is latched: with 0.3, a report of 0.35 sets it and a later, lower fraction does not take it
// back.
class CancelAt : public plat::IProgressNotification {
public:
    explicit CancelAt(double at) : m_at(at) {}
    void OnProgress(double fraction) override
    {
        if (fraction >= m_at)
            m_cancelled = true;
    }
    bool IsCancelled() override { return m_cancelled; }

private:
    double m_at;
    bool m_cancelled = false;
};

// Sets up a complete save request from a small source document, a map and two images held in
// memory. Tests change single fields of the input before saving. Message boxes are recorded
// instead of shown, and any left in the list at the end fails the test, so a test that expects a
// warning must check it and clear the list.
class ReprojectedImageSave : public testing::Test {
protected:
    void SetUp() override
    {
        App();
        // Answers each box with OK so that no test waits for a user. The hook captures this
        // fixture, which is why TearDown has to remove it before the object goes.
        plat::SetMessageBoxHook([this](const std::string& text, const std::string&, unsigned) {
            boxes.push_back(text);
            return plat::IDOK;
        });
        sourceFolder = testutil::MakeTempDir("src");
        out = testutil::MakeTempDir("out");
        source.Definition.DocumentFolder = sourceFolder;
        // The source's files are only named here, never written. A save that succeeds must
        // therefore take its pixels from the images in the input and not from the source folder.
        source.DocumentPath = sourceFolder + "/pass.qim";
        source.Definition.ViewImageFile = "pass.bmp";
        source.Definition.DataImageFile = "pass.itd";
        // Raised in the source so that a test can tell whether the flag was reset in the result or
        // carried over.
        source.Definition.Characteristics.ExtraFlag1 = 1;
        source.Definition.Navigation = std::make_unique<CCartographicNavigation>();
        map.Navigation.m_projectionCode = 6;
        map.Navigation.m_originLatitude = 60;
        map.Navigation.m_width = 300;
        map.Navigation.m_height = 200;
        map.Overlays.m_majorSpacing = 5.0;
        view.Create(300, 200, 32);
        data.Create(300, 200, 8);
        // One marked pixel, off the diagonal, so that swapped coordinates would be noticed when
        // the data image is read back.
        data.SetPixel8(10, 20, 77);
        // The input holds plain pointers to members of the fixture, so changing source, map or
        // view in a test also changes what gets saved.
        input.source = &source;
        input.viewImage = &view;
        input.dataImage = &data;
        input.mapOption = &map;
        input.mapOptionName = "Europe";
        input.enhancement = &enhancement;
        input.overlayMetafile = {1, 2, 3, 4};
        // Has no extension on purpose: the save adds ".qim" and reports the full path.
        input.path = out + "/Europe";
    }
    void TearDown() override
    {
        source.DocumentPath.clear();
        plat::SetMessageBoxHook(nullptr);
        EXPECT_TRUE(boxes.empty()) << boxes.front();
    }

    std::vector<std::string> boxes;
    std::string sourceFolder, out;
    CImageDoc source;
    CReprojectionDefinition map;
    CTiledImage view, data;
    TImageEnhancement enhancement;
    TReprojectedImageSave input;
};

// Saves once with everything set, reopens the document, then saves again under a second name with
// the enhancement tables left out and the processing flags kept.
TEST_F(ReprojectedImageSave, WritesTheDocumentSet)
{
    std::string error, saved;
    ASSERT_TRUE(SaveReprojectedImage(input, &error, nullptr, &saved)) << error;
    EXPECT_EQ(saved, out + "/Europe.qim");
    EXPECT_EQ(Files(out), (std::set<std::string>{"Europe.qim", "Europe.iti", "Europe.itd", "Europe.nmf", "Europe.enh"}));
    EXPECT_EQ(testutil::ReadFileBytes(out + "/Europe.nmf"), (std::vector<uint8_t>{1, 2, 3, 4}));

    CImageDoc doc;
    ASSERT_TRUE(doc.OnOpenDocument(saved)) << doc.GetErrorText();
    const CImageDefinition& d = doc.Definition;
    ASSERT_TRUE(d.Navigation);
    // Must stop the test on a mismatch, because the cast below is only valid for a navigation of
    // this type.
    ASSERT_EQ(d.Navigation->GetType(), 3);
    EXPECT_EQ(static_cast<const CCartographicNavigation&>(*d.Navigation).m_projectionCode, 6);
    EXPECT_EQ(d.MapOptionName, "Europe");
    EXPECT_EQ(d.Overlays.m_majorSpacing, 5.0);
    EXPECT_EQ(d.DocumentFolder, out);
    // The source has 1. Without keepProcessingFlags the saved document starts again from 0; the
    // second save below sets it and expects the 1.
    EXPECT_EQ(d.Characteristics.ExtraFlag1, 0);
    CTiledImage back;
    ASSERT_TRUE(back.LoadFromFile(out + "/Europe.itd"));
    EXPECT_EQ(back.GetPixel8(10, 20), 77);
    doc.DocumentPath.clear();

    // A name in capitals keeps its extension; without a result's tables no ".enh".
    input.path = out + "/Other.QIM";
    input.enhancement = nullptr;
    input.keepProcessingFlags = true;
    ASSERT_TRUE(SaveReprojectedImage(input, &error, nullptr, &saved)) << error;
    EXPECT_EQ(saved, out + "/Other.QIM");
    EXPECT_TRUE(fs::exists(out + "/Other.itd"));
    EXPECT_FALSE(fs::exists(out + "/Other.enh"));
    EXPECT_FALSE(fs::exists(out + "/Other.QIM.qim"));
    CImageDefinition other;
    ASSERT_TRUE(other.ReadFromFile(saved, true));
    EXPECT_EQ(other.Characteristics.ExtraFlag1, 1);
}

// The map's pixels that took a source value go along as the ".cov" file, which the opened
// document reads back; a damaged or missing one leaves the image without it and says so.
TEST_F(ReprojectedImageSave, CoverageComesAlongAndIsReadBack)
{
    CCoverageMask coverage;
    ASSERT_TRUE(coverage.Create(300, 200));
    // A slanted shape, so that each row has its own ends. Row 20 covers columns 10 to 292 and row
    // 179 columns 89 to 239; rows above 20 and below 179 stay empty.
    for (int y = 20; y < 180; ++y)
        for (int x = y / 2; x < 299 - y / 3; ++x)
            coverage.Set(x, y);
    input.coverage = &coverage;
    std::string error, saved;
    ASSERT_TRUE(SaveReprojectedImage(input, &error, nullptr, &saved)) << error;
    EXPECT_TRUE(Files(out).count("Europe.cov"));
    {
        CImageDoc doc;
        ASSERT_TRUE(doc.OnOpenDocument(saved)) << doc.GetErrorText();
        EXPECT_EQ(doc.Definition.ExtraSideFile2, "Europe.cov");
        ASSERT_EQ(doc.Coverage.GetWidth(), 300);
        ASSERT_EQ(doc.Coverage.GetHeight(), 200);
        EXPECT_EQ(doc.Coverage.CountCovered(), coverage.CountCovered());
        // Points on both sides of the edges: in row 20 column 292 is the last one covered and 293
        // the first one not, and column 100 is covered in row 179 but not in row 180.
        for (auto [x, y] :
             {std::pair{0, 0}, {10, 20}, {11, 20}, {292, 20}, {293, 20}, {100, 179}, {100, 180}})
            EXPECT_EQ(doc.Coverage.IsCovered(x, y), coverage.IsCovered(x, y)) << x << ", " << y;
        doc.DocumentPath.clear();
    }
    // Cut short, then gone: the image opens without it and the warning names the file.
    std::vector<uint8_t> bytes = testutil::ReadFileBytes(out + "/Europe.cov");
    // One byte short is enough, since the length must fit the size given in the header exactly.
    bytes.pop_back();
    testutil::WriteFileBytes(out + "/Europe.cov", bytes);
    // The first pass meets the shortened file and removes it at its end, so the second meets none.
    // The second removal finds nothing, which fs::remove does not treat as an error.
    for (int pass = 0; pass < 2; ++pass) {
        CImageDoc doc;
        ASSERT_TRUE(doc.OnOpenDocument(saved)) << doc.GetErrorText();
        EXPECT_TRUE(doc.Coverage.IsEmpty());
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_NE(boxes[0].find("The coverage file \"" + out + "/Europe.cov\" cannot be read (" +
                                (pass == 0 ? "it holds" : "it is missing")),
                  std::string::npos)
            << boxes[0];
        boxes.clear();
        doc.DocumentPath.clear();
        fs::remove(out + "/Europe.cov");
    }

    // Over a base image no coverage is kept: no file, no name.
    input.coverage = nullptr;
    ASSERT_TRUE(SaveReprojectedImage(input, &error, nullptr, &saved)) << error;
    EXPECT_FALSE(Files(out).count("Europe.cov"));
    CImageDefinition d;
    ASSERT_TRUE(d.ReadFromFile(saved, true));
    EXPECT_TRUE(d.ExtraSideFile2.empty());
}

// A coverage that is a device or a FIFO is no file: the image opens at once without it, and
// so it does when the mask is whole but of another size than the image. A regression that
// reads for ever fails here instead of holding the run.
TEST_F(ReprojectedImageSave, CoverageThatIsNoFileOrNotTheImagesIsLeftOutWithAWarning)
{
    CCoverageMask coverage;
    ASSERT_TRUE(coverage.Create(300, 200));
    coverage.Set(5, 5);
    input.coverage = &coverage;
    std::string error, saved;
    ASSERT_TRUE(SaveReprojectedImage(input, &error, nullptr, &saved)) << error;
    const std::string cov = out + "/Europe.cov";
    CCoverageMask other;
    ASSERT_TRUE(other.Create(200, 300));
    // Each case puts something else in the place of the coverage file. Reading the device would
    // never come to an end, and opening a FIFO for reading waits for a writer, so the kind of file
    // has to be found out before it is read.
    struct Case {
        const char* name;
        std::function<void()> make;
        const char* reason;
    } cases[] = {
        {"device", [&] { fs::create_symlink("/dev/zero", cov); }, "it is not a regular file"},
        {"FIFO", [&] { ASSERT_EQ(::mkfifo(cov.c_str(), 0600), 0); }, "it is not a regular file"},
        {"other size", [&] { testutil::WriteFileBytes(cov, other.ToBytes()); },
         "it covers 200 x 300 pixels, the image has 300 x 200"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the way for the next case: making a link or a FIFO fails if the name is taken,
        // and writing to a FIFO left there would wait for a reader. Removing the link leaves the
        // device itself alone.
        fs::remove(cov);
        c.make();
        // Opened on a thread of its own so that this one can keep the time. The thread uses the
        // test's variables by reference, so the test may not go on before the result is ready.
        std::future<bool> opened = std::async(std::launch::async, [&] {
            CImageDoc doc;
            const bool ok = doc.OnOpenDocument(saved);
            EXPECT_TRUE(doc.Coverage.IsEmpty());
            doc.DocumentPath.clear();
            return ok;
        });
        if (opened.wait_for(std::chrono::minutes(2)) != std::future_status::ready) {
            ADD_FAILURE() << "the image did not open within two minutes";
            // Returning is no way out here: the future of std::async waits in its destructor for
            // the thread, which would hang the run. Ending the process at once avoids that, after
            // the failure has been recorded.
            std::_Exit(1);
        }
        // Getting the result also orders the two threads, so the boxes filled by the hook can be
        // read from here on.
        EXPECT_TRUE(opened.get());
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].find("The coverage file \"" + cov + "\" cannot be read ("), 0u) << boxes[0];
        EXPECT_NE(boxes[0].find(std::string(c.reason) + "); the image opens without it"), std::string::npos)
            << boxes[0];
        boxes.clear();
    }
    fs::remove(cov);
}

// The file's fields are checked against the bytes there before anything is made of them.
TEST(CoverageMask, RefusesWhatIsNotAWholeMask)
{
    CCoverageMask mask;
    ASSERT_TRUE(mask.Create(9, 2));
    mask.Set(8, 1);
    const std::vector<uint8_t> good = mask.ToBytes();
    // A header of 16 bytes, then whole bytes for each row: 9 pixels need 2 bytes, and two rows
    // make 4.
    ASSERT_EQ(good.size(), 16u + 2 * 2);
    CCoverageMask back;
    std::string reason;
    ASSERT_TRUE(back.FromBytes(good, &reason)) << reason;
    // Column 8 is the first bit of a row's second byte, so this pair catches a wrong row length or
    // a shifted bit.
    EXPECT_TRUE(back.IsCovered(8, 1));
    EXPECT_FALSE(back.IsCovered(7, 1));
    EXPECT_TRUE(back.IsCovered(9, 1)) << "off the mask counts as covered";
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> change;
        const char* reason;
    };
    // The version is at byte 4, the width at 8 and the height at 12, low byte first. Setting byte
    // 15 to 0x40 turns the height 2 into 0x40000002, which has to be refused before any memory is
    // sized by it.
    const Case cases[] = {
        {"magic", [](std::vector<uint8_t>& b) { b[0] = 'X'; }, "it is no coverage file"},
        {"header cut", [](std::vector<uint8_t>& b) { b.resize(15); }, "it is no coverage file"},
        {"version", [](std::vector<uint8_t>& b) { b[4] = 2; }, "its version 2 is not known"},
        {"zero width", [](std::vector<uint8_t>& b) { b[8] = 0; }, "its size 0 x 2 is out of range"},
        {"huge height", [](std::vector<uint8_t>& b) { b[15] = 0x40; }, "out of range"},
        {"bits cut", [](std::vector<uint8_t>& b) { b.pop_back(); },
         "it holds 3 bytes of bits where 9 x 2 pixels take 4"},
        {"bits over", [](std::vector<uint8_t>& b) { b.push_back(0); }, "it holds 5 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = good;
        c.change(bytes);
        EXPECT_FALSE(back.FromBytes(bytes, &reason));
        // The mask was filled before the first case, so a refusal must clear it and not leave the
        // old bits in use.
        EXPECT_TRUE(back.IsEmpty());
        EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    }
}

// Overwriting keeps zoom and position, removes the old document's own side
// files that the new set does not replace, and leaves unrelated files alone.
TEST_F(ReprojectedImageSave, OverwritingRemovesOnlyTheOldDocumentsFiles)
{
    std::string error;
    // Without overlay data the first save writes no ".nmf", so the one found after the second save
    // is new.
    input.overlayMetafile.clear();
    ASSERT_TRUE(SaveReprojectedImage(input, &error)) << error;
    CImageDefinition old;
    ASSERT_TRUE(old.ReadFromFile(out + "/Europe.qim", true));
    old.Magnification = 0.25f;
    old.ScrollX = 120;
    old.ScrollY = 45;
    // Makes the old definition name a picture and a palette that the new set does not have. These
    // two must go, while "Europe.frm" and "Europe.jpg" only share the title, are not named by it,
    // and stay.
    old.ViewImageFile = "Europe.bmp";
    old.PaletteFile = "Europe.cpt";
    ASSERT_TRUE(old.WriteToFile(out + "/Europe.qim", true));
    for (const char* name : {"Europe.bmp", "Europe.cpt", "Europe.frm", "Europe.jpg", "notes.txt"})
        testutil::WriteFileBytes(out + "/" + name, {9});

    input.overlayMetafile = {5};
    ASSERT_TRUE(SaveReprojectedImage(input, &error)) << error;
    EXPECT_EQ(Files(out), (std::set<std::string>{"Europe.qim", "Europe.iti", "Europe.itd", "Europe.nmf", "Europe.enh",
                                                 "Europe.frm", "Europe.jpg", "notes.txt"}));
    CImageDefinition now;
    ASSERT_TRUE(now.ReadFromFile(out + "/Europe.qim", true));
    // 0.25 has an exact binary form, so the value can be compared for equality after the trip
    // through the file.
    EXPECT_EQ(now.Magnification, 0.25f);
    EXPECT_EQ(now.ScrollX, 120);
    EXPECT_EQ(now.ScrollY, 45);
}

// The palette file is copied byte for byte from the source document's folder. It takes the title
// of the new document but keeps its own extension, so "pass.fpp" becomes "Europe.fpp", in the
// folder and in the definition.
TEST_F(ReprojectedImageSave, PaletteFileComesAlongUnderTheNewTitle)
{
    source.HasFormulaPalette = 1;
    source.Definition.PaletteFile = "pass.fpp";
    testutil::WriteFileBytes(sourceFolder + "/pass.fpp", {7, 7, 7});
    std::string error;
    ASSERT_TRUE(SaveReprojectedImage(input, &error)) << error;
    EXPECT_EQ(testutil::ReadFileBytes(out + "/Europe.fpp"), (std::vector<uint8_t>{7, 7, 7}));
    CImageDefinition d;
    ASSERT_TRUE(d.ReadFromFile(out + "/Europe.qim", true));
    EXPECT_EQ(d.PaletteFile, "Europe.fpp");
}

// A cancel, or a failure at any step, leaves the folder exactly as it was.
TEST_F(ReprojectedImageSave, CancelOrFailureLeavesNothingBehind)
{
    // Stands where the save would put its data image. Its two bytes must still be there after a
    // cancel, so the old file may not be lost on the way.
    testutil::WriteFileBytes(out + "/Europe.itd", {1, 2});
    // Three thresholds, so that the cancel falls at different stages of the save.
    for (double at : {0.2, 0.3, 0.6}) {
        SCOPED_TRACE(at);
        CancelAt progress(at);
        input.progress = &progress;
        std::string error;
        bool cancelled = false;
        EXPECT_FALSE(SaveReprojectedImage(input, &error, &cancelled));
        EXPECT_TRUE(cancelled);
        // A cancel is told by its own flag and leaves the error text empty, so a caller can stay
        // silent about it.
        EXPECT_EQ(error, "");
        EXPECT_EQ(Files(out), std::set<std::string>{"Europe.itd"});
        EXPECT_EQ(testutil::ReadFileBytes(out + "/Europe.itd"), (std::vector<uint8_t>{1, 2}));
    }
    // The sink was local to the loop and is gone by now, so the pointer must be reset before the
    // next save.
    input.progress = nullptr;
    source.HasFormulaPalette = 1;
    // The palette is named but is not in the source folder, so the copy fails and the whole save
    // has to be taken back.
    source.Definition.PaletteFile = "missing.fpp";
    std::string error;
    EXPECT_FALSE(SaveReprojectedImage(input, &error));
    EXPECT_NE(error.find("The palette settings could not be written to \"" + out + "/Europe.fpp\""),
              std::string::npos)
        << error;
    EXPECT_EQ(Files(out), std::set<std::string>{"Europe.itd"});

    input.path.clear();
    EXPECT_FALSE(SaveReprojectedImage(input, &error));
    EXPECT_EQ(error, "A name for the reprojected image has not been specified");
}

} // namespace
