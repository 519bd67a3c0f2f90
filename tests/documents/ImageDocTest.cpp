/*
 * Exercises the image document mostly through real files in temporary folders: what a save writes,
 * what an open reads back, what a failed or killed save leaves behind, and which texts the
 * document produces. TestImageView supplies the two images a save asks its view for, Boxes
 * collects message boxes, and FillHRPTDocument loads a document with known data so that files can
 * be compared byte for byte. The usual path is to fill a document, attach a view, save, open the
 * result in a second document and compare. Closing a document writes its view state to
 * DocumentPath, so many tests empty that field before the document is destroyed. Hooks and queries
 * are process-wide, so tests clear the ones they set.
 */
#include "documents/ImageDoc.h"

#include "calibration/GeostationaryCalibration.h"
#include "common/TestUtil.h"
#include "documents/ArchiveFile.h"
#include "documents/TiledImage.h"
#include "fixtures/WmfBuilder.h"
#include "navigation/GOESNavigation.h"
#include "platform/base/ByteOrder.h"
#include "platform/base/EmfPlayer.h"
#include "platform/base/FileReplacement.h"
#include "platform/base/PictureProgress.h"
#include "platform/gui/Dialog.h"

#include <QApplication>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <poll.h>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utime.h>

namespace fs = std::filesystem;

namespace {

// An overlays metafile as a document holds it: an enhanced metafile of one line.
std::vector<uint8_t> OverlayMetafile()
{
    // Record 0x0214 moves the pen and 0x0213 draws from there, so the two together make the one
    // line. The Windows metafile is then converted, because the document keeps the enhanced form.
    // A failed conversion gives an empty vector.
    testfix::WmfBuilder wmf;
    wmf.Rec(0x0214, {20, 10});
    wmf.Rec(0x0213, {40, 30});
    auto emf = plat::EnhMetafile::FromWindowsMetafile(wmf.File(true));
    return emf ? emf->GetBits() : std::vector<uint8_t>();
}

// Qt allows one QApplication per process, so the first test to call this creates it and later
// calls get the same object. It is not deleted, so it outlives every test that uses it.
QApplication* App()
{
    // QApplication keeps a reference to argc and the argv pointer for its whole life, so these
    // must be static and not locals of the call.
    static int argc = 1;
    static char name[] = "test_documents";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QApplication(argc, argv);
    return qobject_cast<QApplication*>(QCoreApplication::instance());
}

// Stands in for the image view: its control owns the two tiled images.
class TestImageView : public plat::View, public IImageDocumentView {
public:
    // Fills both images with a sparse pattern that depends on the position, so a file with shifted
    // or swapped rows would differ. At x = 5, y = 7 the view pixel is 5 * 31 + 7 = 162 and the
    // data pixel is 12; data values wrap at 256.
    TestImageView(int width, int height)
    {
        view.Create(width, height, 32);
        data.Create(width, height, 8);
        for (int y = 0; y < height; y += 7)
            for (int x = 0; x < width; x += 5) {
                view.SetPixelRGB(x, y, uint32_t(x * 31 + y));
                data.SetPixel8(x, y, uint8_t(x + y));
            }
    }
    // With failData set this fails before touching the path, which lets a test break a save at its
    // data image and look for the reason in the document's message.
    bool SaveDataImage(const std::string& path, std::string* error, plat::IProgressNotification* p) override
    {
        if (failData) {
            *error = "no space left";
            return false;
        }
        return data.SaveTo(path, p);
    }
    bool SaveViewImage(const std::string& path, std::string*, plat::IProgressNotification* p) override
    {
        return view.SaveTo(path, p);
    }
    // Records the stages a save asks for and what is reported in each.
    struct Progress : plat::IProgressNotification {
        // OnProgress is not told which stage it belongs to, so it files the report under the stage
        // that GetSaveProgress stored last.
        void OnProgress(double done) override { reports.push_back({stage, done}); }
        int stage = 0;
        std::vector<std::pair<int, double>> reports;
    } progress;
    std::vector<int> stages;
    // Called by the document as a save moves on. One Progress object serves both image stages, so
    // the stage must be set before it is handed out. Stage 0 marks the end of a save and gets
    // null, as nothing is left to report.
    plat::IProgressNotification* GetSaveProgress(int stage) override
    {
        stages.push_back(stage);
        progress.stage = stage;
        return stage ? &progress : nullptr;
    }
    CTiledImage view, data;
    bool failData = false;
};

// Catches message boxes for as long as it lives and answers IDOK, so no test waits for a user. The
// hook captures this, so the object must stay where it was built, and two of them must not
// overlap: the first one destroyed would remove the hook of the other.
struct Boxes {
    Boxes()
    {
        plat::SetMessageBoxHook([this](const std::string& text, const std::string&, unsigned) {
            texts.push_back(text);
            return plat::IDOK;
        });
    }
    ~Boxes() { plat::SetMessageBoxHook({}); }
    std::vector<std::string> texts;
};

// Repeatable filler bytes: the same size and seed give the same content, so a test can rebuild the
// expected value instead of keeping it.
std::vector<uint8_t> Pattern(size_t n, uint32_t seed)
{
    std::vector<uint8_t> b(n);
    // The seed is added before the shift by 11, so a seed one higher changes a byte only where the
    // sum crosses a multiple of 2048. For i = 0, seeds 0 to 2047 all give 0 and 2048 gives 1.
    // Neighbouring seeds therefore differ in few places, and a short buffer may not differ at all.
    for (size_t i = 0; i < n; ++i)
        b[i] = uint8_t((i * 2654435761u + seed) >> 11);
    return b;
}

// An HRPT pass document of three planes with every side file it can have.
void FillHRPTDocument(CImageDoc& doc)
{
    // Type 5 gives the three planes and format 5 the HRPT layout that the header and calibration
    // blocks below belong to. The file names are only starting values: a save names the files
    // after its own path.
    CImageDefinition& d = doc.Definition;
    d.Satellite = 11;
    d.DataFormat = 5;
    d.ImageType = 5;
    d.AcquisitionTime = 1700000000;
    d.ViewImageFile = "old.bmp"; // another extension: replaced by a tile file
    d.DataImageFile = "x.itd";
    d.AncillaryFile = "x.anc";
    d.NavigationFile = "x.nav";
    d.OverlaysFile = "x.nmf";
    d.PaletteFile = "x.CPT";
    d.LegacyFrameFile = "x.frm";
    doc.PassHeader = Pattern(CImageDoc::kPassHeaderSize, 1);
    doc.HRPTHeader = Pattern(CImageDoc::kHRPTHeaderSize, 2);
    // These four bytes overwrite the pattern, because an open takes the navigation offsets from
    // here: 0x00C8 = 200 and 0x0010 = 16, high byte first.
    doc.HRPTHeader[8326] = 0x00; // offset x 200, big-endian
    doc.HRPTHeader[8327] = 0xC8;
    doc.HRPTHeader[8328] = 0x00;
    doc.HRPTHeader[8329] = 0x10;
    doc.HRPTCalibration = Pattern(CImageDoc::kHRPTCalibrationSize, 3);
    doc.NavigationGrid = Pattern(CImageDoc::kNavigationGridSize, 4);
    doc.OverlayMetafileBits = OverlayMetafile();
    doc.HasColourTable = 1;
    doc.ColourTable.Word2 = 4;
    // The literal is split because a hex escape takes every hex digit that follows: unsplit, the C
    // would be read as part of the escape after \xB0.
    doc.ColourTable.Texts[0] = "SST \xC2\xB0" "C";
    // No enhancement file is named in the definition, yet a save writes a .enh file from these
    // values.
    doc.Enhancement.CurveShape = 3;
    doc.Enhancement.Planes[1].Contrast = 20;
}

// Attaches the view only for the length of the save, so the document does not keep a pointer to
// it. Returns an empty string on success and the document's error text on failure, which lets a
// failing ASSERT_EQ print the reason.
std::string Save(CImageDoc& doc, TestImageView& view, const std::string& path)
{
    doc.AddView(&view);
    const bool ok = doc.OnSaveDocument(path);
    doc.RemoveView(&view);
    return ok ? std::string() : doc.GetErrorText();
}

// The document is destroyed before this returns, so callers are left with the files alone and
// whatever they check next must come from disk.
std::string SaveHRPTDocument(TestImageView& view, const std::string& path)
{
    CImageDoc doc;
    FillHRPTDocument(doc);
    return Save(doc, view, path);
}

TEST(ImageDoc, SaveAsIntoAnotherFolderWritesEverySideFileFromMemory)
{
    App();
    Boxes boxes;
    const std::string a = testutil::MakeTempDir("a"), b = testutil::MakeTempDir("b");
    // Leftovers of the same base name: an old frame file and a view image with another extension.
    // The save has to remove both, as the checks further down show.
    testutil::WriteFileBytes(a + "/x.frm", {1});
    testutil::WriteFileBytes(a + "/x.bmp", {2});
    TestImageView view(700, 600);
    ASSERT_EQ(SaveHRPTDocument(view, a + "/x.qim"), "");
    // The data image is written in stage 1, the view image in stage 2, and the save ends complete.
    EXPECT_EQ(view.stages, (std::vector<int>{1, 2, 0}));
    ASSERT_FALSE(view.progress.reports.empty());
    // The first report must come from the data image and the last must be the view image at 1.0.
    // At least one stage 2 report below 1.0 shows that progress arrives during the writing and not
    // just at its end.
    EXPECT_EQ(view.progress.reports.front().first, 1);
    EXPECT_EQ(view.progress.reports.back(), (std::pair<int, double>{2, 1.0}));
    EXPECT_TRUE(std::count_if(view.progress.reports.begin(), view.progress.reports.end(),
                              [](const auto& r) { return r.first == 2 && r.second < 1.0; }) > 0);
    EXPECT_FALSE(fs::exists(a + "/x.frm"));
    EXPECT_FALSE(fs::exists(a + "/x.bmp"));
    EXPECT_EQ(fs::file_size(a + "/x.nav"), 808120u);
    const auto anc = testutil::ReadFileBytes(a + "/x.anc");
    // The ancillary file is three blocks in a row: pass header (336 bytes), HRPT header (8476) and
    // calibration (46212). A position in the HRPT header is therefore found at 336 plus its own
    // offset.
    ASSERT_EQ(anc.size(), 336u + 8476u + 46212u);
    EXPECT_EQ(anc[336 + 8326], 0x00);
    EXPECT_EQ(anc[336 + 8327], 0xC8);

    {
        // Saved before any view drew the overlays: the metafile still comes along.
        CImageDoc early;
        // Opening leaves the overlays unread until LoadOverlayMetafile is called. This document
        // goes straight from open to save, so the save has to fetch them itself.
        ASSERT_TRUE(early.OnOpenDocument(a + "/x.qim"));
        const std::string c = testutil::MakeTempDir("c");
        ASSERT_EQ(Save(early, view, c + "/z.qim"), "");
        EXPECT_EQ(testutil::ReadFileBytes(c + "/z.nmf"), testutil::ReadFileBytes(a + "/x.nmf"));
        early.DocumentPath.clear();
    }
    CImageDoc doc;
    ASSERT_TRUE(doc.OnOpenDocument(a + "/x.qim")) << doc.GetErrorText();
    // The offsets are not stored in the definition; they come back from bytes 8326 to 8329 of the
    // HRPT header.
    EXPECT_EQ(doc.NavigationOffsetX, 200);
    EXPECT_EQ(doc.NavigationOffsetY, 16);
    EXPECT_TRUE(doc.HasNavigation);
    EXPECT_TRUE(doc.HasColourTable);
    EXPECT_TRUE(doc.HasEnhancedCalibration);
    // The definition started out with old.bmp, and the save replaced that name with the tile file
    // it really wrote.
    EXPECT_EQ(doc.Definition.ViewImageFile, "x.iti");
    EXPECT_EQ(doc.Definition.DocumentFolder, a);
    EXPECT_EQ(doc.ColourTable.Texts[0], "SST \xC2\xB0" "C");
    EXPECT_EQ(doc.Enhancement.CurveShape, 3);
    ASSERT_TRUE(doc.LoadOverlayMetafile(nullptr));
    EXPECT_EQ(doc.OverlayMetafileBits, OverlayMetafile());

    doc.AddView(&view);
    // Everything read from folder a must be in memory by now, since the new folder starts empty.
    // Only the two images come from the view.
    ASSERT_TRUE(doc.SaveAs(b + "/y.qim")) << doc.GetErrorText();
    doc.RemoveView(&view);
    EXPECT_EQ(doc.GetPathName(), b + "/y.qim");
    EXPECT_EQ(doc.Definition.DocumentFolder, b);
    for (const char* ext : {".iti", ".itd", ".anc", ".nav", ".nmf", ".CPT", ".enh"}) {
        SCOPED_TRACE(ext);
        ASSERT_TRUE(fs::exists(b + "/y" + ext));
        EXPECT_EQ(testutil::ReadFileBytes(b + "/y" + ext), testutil::ReadFileBytes(a + "/x" + ext));
    }
    // Seven side files and the .qim itself. A higher count would mean a temporary or an unexpected
    // file was left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(b), {}), 8); // the set and nothing else
    EXPECT_TRUE(boxes.texts.empty());
}

TEST(ImageDoc, LegacyGridIsWidenedAndStationProjectionKept)
{
    App();
    const std::string dir = testutil::MakeTempDir("legacy");
    TestImageView view(100, 100);
    CImageDoc doc;
    doc.Definition.DataFormat = 4;
    doc.Definition.NavigationFile = "l.nav";
    ASSERT_TRUE(doc.Definition.WriteToFile(dir + "/l.qim", true));
    // Opening widens this smaller grid in memory. Apart from 16 leading bytes and a tail, it holds
    // three arrays of 2060 entries of 24 bytes and one of 2060 entries of 2 bytes.
    auto old = Pattern(CImageDoc::kLegacyNavigationGridSize, 9);
    testutil::WriteFileBytes(dir + "/l.nav", old);
    ASSERT_TRUE(doc.OnOpenDocument(dir + "/l.qim"));
    ASSERT_EQ(doc.NavigationGrid.size(), 808120u);
    EXPECT_TRUE(std::equal(old.begin(), old.begin() + 16, doc.NavigationGrid.begin()));
    // This is the second array. Before it lie 16 + 2060 * 24 = 49456 bytes in the old layout and
    // 16 + 10920 * 24 = 262096 in the new one, as each array grows from 2060 to 10920 entries and
    // the old ones fill its beginning.
    EXPECT_TRUE(std::equal(old.begin() + 49456, old.begin() + 49456 + 2060 * 24, doc.NavigationGrid.begin() + 262096));
    // The array of 2-byte entries follows the three large ones: 16 + 3 * 49440 = 148336 in the old
    // layout and 16 + 3 * 262080 = 786256 in the new.
    EXPECT_TRUE(std::equal(old.begin() + 148336, old.begin() + 148336 + 4120, doc.NavigationGrid.begin() + 786256));
    // The last 18 bytes move behind the widened 2-byte array: 786256 + 10920 * 2 = 808096. The new
    // layout ends at 808120.
    EXPECT_TRUE(std::equal(old.begin() + 152456, old.begin() + 152474, doc.NavigationGrid.begin() + 808096));
    // Saving over the legacy document writes the widened grid, so the file on disk takes the new
    // size as well.
    ASSERT_EQ(Save(doc, view, dir + "/l.qim"), "");
    EXPECT_EQ(fs::file_size(dir + "/l.nav"), 808120u);

    CImageDoc projected;
    projected.Definition.DataFormat = 5;
    projected.Definition.NavigationFile = "p.pnv";
    ASSERT_TRUE(projected.Definition.WriteToFile(dir + "/p.qim", true));
    auto pnv = Pattern(44, 3);
    // The first four bytes are the number 2, low byte first, and the information text then begins
    // with Mercator. The other 40 bytes are filler that must survive the save unchanged.
    pnv[0] = 2, pnv[1] = pnv[2] = pnv[3] = 0;
    testutil::WriteFileBytes(dir + "/p.pnv", pnv);
    ASSERT_TRUE(projected.OnOpenDocument(dir + "/p.qim"));
    EXPECT_TRUE(projected.IsProjected);
    EXPECT_EQ(projected.NavigationKind, 1);
    EXPECT_EQ(projected.GetInformationText().substr(0, 26), "Mercator projected format.");
    // Saved under a new name, the station projection keeps its .pnv extension and is not turned
    // into a .nav grid.
    ASSERT_EQ(Save(projected, view, dir + "/q.qim"), "");
    EXPECT_EQ(testutil::ReadFileBytes(dir + "/q.pnv"), pnv);
}

TEST(ImageDoc, FailedSaveKeepsTheChosenFileAndThePreviousDocument)
{
    App();
    Boxes boxes;
    const std::string dir = testutil::MakeTempDir("fail");
    TestImageView view(64, 64);
    CImageDoc doc;
    FillHRPTDocument(doc);
    ASSERT_EQ(Save(doc, view, dir + "/x.qim"), "");
    // Taken after a good save. The failing saves below must leave the main file and the grid
    // exactly like this.
    const auto before = testutil::ReadFileBytes(dir + "/x.qim");
    const auto navBefore = testutil::ReadFileBytes(dir + "/x.nav");
    testutil::WriteFileBytes(dir + "/other.qim", {7, 7, 7}); // the user confirmed overwriting it

    view.failData = true;
    // The document now holds a grid that differs from the one on disk, so an x.nav written by
    // either failing save would show up in the comparison.
    doc.NavigationGrid = Pattern(CImageDoc::kNavigationGridSize, 77);
    doc.AddView(&view);
    EXPECT_FALSE(doc.SaveAs(dir + "/other.qim"));
    EXPECT_EQ(doc.DocumentPath, dir + "/x.qim"); // reloads and closing still go to the document's own file
    // The second failure aims at the document's own file, where a partial write would damage the
    // only good set.
    EXPECT_FALSE(doc.OnSaveDocument(dir + "/x.qim"));
    doc.RemoveView(&view);
    EXPECT_EQ(testutil::ReadFileBytes(dir + "/other.qim"), (std::vector<uint8_t>{7, 7, 7}));
    EXPECT_EQ(testutil::ReadFileBytes(dir + "/x.qim"), before);
    EXPECT_EQ(testutil::ReadFileBytes(dir + "/x.nav"), navBefore);
    // A save names the side files after its target, so a failed one has to put the names back. If
    // other.itd stayed here, the next reload would look for a file that was never written.
    EXPECT_EQ(doc.Definition.DataImageFile, "x.itd");
    // One box for each failed save. The first must name the file that could not be written as well
    // as the reason the view gave.
    ASSERT_EQ(boxes.texts.size(), 2u);
    EXPECT_NE(boxes.texts[0].find("other.itd"), std::string::npos) << boxes.texts[0];
    EXPECT_NE(boxes.texts[0].find("no space left"), std::string::npos);
    for (const auto& e : fs::directory_iterator(dir))
        EXPECT_NE(e.path().filename().string()[0], '.') << e.path(); // no temporary file left

    CImageDoc without;
    EXPECT_FALSE(without.OnSaveDocument(dir + "/none.qim")); // no view: nothing written, and said so
    EXPECT_FALSE(fs::exists(dir + "/none.qim"));
}

TEST(ImageDoc, ClosingKeepsTheModificationTime)
{
    App();
    const std::string dir = testutil::MakeTempDir("close");
    const std::string path = dir + "/c.qim";
    CImageDefinition d;
    ASSERT_TRUE(d.WriteToFile(path, true));
    // A time far in the past, so any write that does not restore the modification time is noticed
    // at once.
    struct utimbuf old {1000000000, 1000000000};
    ASSERT_EQ(::utime(path.c_str(), &old), 0);
    const auto bytes = testutil::ReadFileBytes(path);
    {
        // Opened and closed with nothing changed: both the bytes and the time of the file must
        // stay as they were.
        CImageDoc doc;
        ASSERT_TRUE(doc.OnOpenDocument(path));
    }
    struct stat st {};
    ::stat(path.c_str(), &st);
    EXPECT_EQ(st.st_mtime, 1000000000);
    EXPECT_EQ(testutil::ReadFileBytes(path), bytes);
    {
        CImageDoc doc;
        ASSERT_TRUE(doc.OnOpenDocument(path));
        // Only the view state changes. The destructor at the end of this block writes it into the
        // file and then has to put the old modification time back.
        doc.Definition.Magnification = 4.0f; // zoomed in the view
    }
    ::stat(path.c_str(), &st);
    EXPECT_EQ(st.st_mtime, 1000000000);
    CImageDefinition back;
    ASSERT_TRUE(back.ReadFromFile(path, true));
    EXPECT_EQ(back.Magnification, 4.0f);
    {
        // While the lock query answers true, closing must not write: the file keeps magnification
        // 4, not 8.
        CImageDoc::SetLockQuery([] { return true; });
        CImageDoc doc;
        ASSERT_TRUE(doc.OnOpenDocument(path));
        doc.Definition.Magnification = 8.0f;
        // DeleteContents is called directly so that the closing step runs while the query is still
        // set.
        doc.DeleteContents();
        CImageDoc::SetLockQuery({});
        // The query is gone by now, so the destructor could still write to the path if it were
        // left in place.
        doc.DocumentPath.clear();
    }
    ASSERT_TRUE(back.ReadFromFile(path, true));
    EXPECT_EQ(back.Magnification, 4.0f);
}

TEST(ImageDoc, BadInputFailsWithTheFileNamed)
{
    App();
    Boxes boxes;
    const std::string dir = testutil::MakeTempDir("badopen");
    CImageDefinition d;
    ASSERT_TRUE(d.WriteToFile(dir + "/w.qim", true));
    const auto good = testutil::ReadFileBytes(dir + "/w.qim");
    // The first 40 bytes of a valid definition, so the read starts well and then runs out of data.
    testutil::WriteFileBytes(dir + "/t.qim", std::vector<uint8_t>(good.begin(), good.begin() + 40));
    testutil::WriteFileBytes(dir + "/r.qim", Pattern(3000, 5));
    auto unknown = good;
    // The version is checked first thing on opening, and its number is repeated in the message.
    unknown[0] = 99;
    testutil::WriteFileBytes(dir + "/u.qim", unknown);
    const struct {
        const char *qim, *reason;
    } cases[] = {{"t.qim", "ends too early"}, {"r.qim", "r.qim"}, {"u.qim", "version 99"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.qim);
        boxes.texts.clear();
        // A snapshot of the whole folder before each attempt. Opening a bad file must not change
        // it or any of its neighbours.
        std::map<std::string, std::vector<uint8_t>> files;
        for (const auto& e : fs::directory_iterator(dir))
            files[e.path().string()] = testutil::ReadFileBytes(e.path().string());
        {
            // The block destroys the document before the files are compared, so closing after a
            // failed open is covered too.
            CImageDoc doc;
            EXPECT_FALSE(doc.OnOpenDocument(dir + "/" + c.qim));
        }
        ASSERT_EQ(boxes.texts.size(), 1u);
        EXPECT_NE(boxes.texts[0].find(c.qim), std::string::npos) << boxes.texts[0];
        EXPECT_NE(boxes.texts[0].find(c.reason), std::string::npos) << boxes.texts[0];
        for (const auto& [path, content] : files)
            EXPECT_EQ(testutil::ReadFileBytes(path), content) << path;
    }
}

// A damaged side file leaves out only what it holds: the image opens without
// it and says which file and why; a palette or enhancement that cannot be read
// fails a reload; the next save names no grid it does not hold.
TEST(ImageDoc, DamagedSideFilesOpenWithoutThemAndSaySo)
{
    App();
    Boxes boxes;
    const std::string dir = testutil::MakeTempDir("badside");
    TestImageView view(32, 32);
    const struct {
        const char *side, *reason;
        size_t size;
        // Whether Reload still succeeds with the damaged file in place: yes for the two navigation
        // files, no for the palette and the enhancement.
        bool reloads;
    } cases[] = {{"w.nav", "1234 bytes", 1234, true},
                 {"w.pnv", "1234 bytes", 1234, true},
                 {"w.cpt", "w.cpt", 3, false},
                 {"w.enh", "w.enh", 3, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.side);
        CImageDefinition d;
        d.DataFormat = 5;
        const std::string ext = fs::path(c.side).extension().string();
        if (ext == ".nav" || ext == ".pnv")
            d.NavigationFile = c.side;
        else if (ext == ".cpt")
            d.PaletteFile = c.side;
        else
            d.EnhancementFile = c.side;
        // Each round rewrites w.qim so that it names just the one damaged side file, which keeps
        // the single message tied to that file.
        ASSERT_TRUE(d.WriteToFile(dir + "/w.qim", true));
        testutil::WriteFileBytes(dir + "/" + c.side, Pattern(c.size, 1));
        boxes.texts.clear();
        CImageDoc doc;
        ASSERT_TRUE(doc.OnOpenDocument(dir + "/w.qim"));
        ASSERT_EQ(boxes.texts.size(), 1u);
        EXPECT_NE(boxes.texts[0].find(c.side), std::string::npos) << boxes.texts[0];
        EXPECT_NE(boxes.texts[0].find(c.reason), std::string::npos) << boxes.texts[0];
        EXPECT_FALSE(doc.HasNavigation);
        EXPECT_TRUE(doc.NavigationGrid.empty());
        EXPECT_FALSE(doc.HasColourTable);
        // This comes after the message checks, since a failing reload may add texts of its own.
        EXPECT_EQ(doc.Reload(), c.reloads);
        ASSERT_EQ(Save(doc, view, dir + "/s.qim"), "");
        // After the save to s.qim the definition must not name a grid or palette that the document
        // never managed to load.
        EXPECT_TRUE(doc.Definition.NavigationFile.empty());
        EXPECT_TRUE(doc.Definition.PaletteFile.empty());
        doc.DocumentPath.clear();
    }

    // An overlays file too large to be one is not read, and a save does not drop it.
    {
        CImageDefinition d;
        d.OverlaysFile = "big.nmf";
        ASSERT_TRUE(d.WriteToFile(dir + "/big.qim", true));
        testutil::WriteFileBytes(dir + "/big.nmf", {1});
        // Extends the one-byte file to 300 MiB (314572800 bytes) without writing that much data
        // from here.
        fs::resize_file(dir + "/big.nmf", uint64_t(300) << 20);
        CImageDoc big;
        ASSERT_TRUE(big.OnOpenDocument(dir + "/big.qim"));
        EXPECT_FALSE(big.LoadOverlayMetafile(nullptr));
        EXPECT_TRUE(big.OverlayMetafileBits.empty());
        big.AddView(&view);
        // Saving over the document would lose overlays it could not read, so the save is refused
        // and names the file, whose size must stay as it was.
        EXPECT_FALSE(big.OnSaveDocument(dir + "/big.qim"));
        big.RemoveView(&view);
        EXPECT_NE(big.GetErrorText().find("big.nmf"), std::string::npos) << big.GetErrorText();
        EXPECT_EQ(fs::file_size(dir + "/big.nmf"), uint64_t(300) << 20);
        big.DocumentPath.clear();
    }

    // Unattended, nothing waits for a user: the image opens and a failed save
    // keeps its reason without a box.
    CImageDoc::SetQuietQuery([] { return true; });
    // The box hook is still installed, so an empty list at the end proves that the quiet query
    // held back both messages.
    boxes.texts.clear();
    CImageDoc quiet;
    // w.qim still names the damaged enhancement file of the last case. Without the quiet query
    // this open would show a box.
    EXPECT_TRUE(quiet.OnOpenDocument(dir + "/w.qim"));
    quiet.AddView(&view);
    EXPECT_FALSE(quiet.OnSaveDocument(dir + "/missing/folder/q.qim"));
    quiet.RemoveView(&view);
    CImageDoc::SetQuietQuery({});
    EXPECT_NE(quiet.GetErrorText().find("q."), std::string::npos) << quiet.GetErrorText();
    EXPECT_TRUE(boxes.texts.empty());
    quiet.DocumentPath.clear();
}

TEST(ImageDoc, TitleAndInformationTexts)
{
    CImageDoc doc;
    doc.Definition.Satellite = 11;
    doc.Definition.DataFormat = 2;
    doc.Definition.ImageType = 99;
    doc.Definition.AcquisitionTime = 0;
    // The query picks the clock of the title: 0 shows UTC, 1 applies the document's own offset,
    // and 2 uses the computer's zone. It belongs to the class, not to this document, so it is
    // cleared after use.
    CImageDoc::SetTimeDisplay([] { return 0; });
    EXPECT_EQ(doc.GetTitleText(), "NOAA, fax (unknown type) - Thursday, January 01, 1970 @ 00:00:00 (UTC)");
    CImageDoc::SetTimeDisplay([] { return 1; });
    // 3600 seconds move the start of 1970 to 01:00:00, and the title shows the same offset as
    // UTC+1:00.
    doc.Definition.LocalTimeOffset = 3600;
    EXPECT_EQ(doc.GetTitleText(), "NOAA, fax (unknown type) - Thursday, January 01, 1970 @ 01:00:00 (UTC+1:00)");
    CImageDoc::SetTimeDisplay({});

    EXPECT_EQ(doc.GetInformationText(), "Not navigated.\r\n\r\n");
    CImageDoc::SetStationDescription([] { return std::string("Station Alpha"); });
    EXPECT_EQ(doc.GetInformationText(), "Not navigated.\r\n\r\nStation Alpha");
    CImageDoc::SetStationDescription({});

    doc.HasAncillaryData = 1;
    doc.Definition.DataFormat = 3;
    doc.PDUSHeader.assign(CImageDoc::kPDUSHeaderSize, 'x'); // no terminator after offset 604
    // With no terminator the text must stop at the end of the header: 1568 - 604 = 964 characters
    // of it plus 4 more, 968 in all. Reading on past the header would make it longer.
    EXPECT_EQ(doc.GetInformationText().size(), 1568u - 604u + 4u);

    doc.Definition.DataFormat = 4;
    doc.PassHeader.assign(CImageDoc::kPassHeaderSize, 0);
    // The name starts at byte 2 and is padded with blanks, which the information text drops.
    std::memcpy(doc.PassHeader.data() + 2, "NOAA 15   ", 10);
    doc.APTCalibration.assign(CImageDoc::kAPTCalibrationSize, 0);
    doc.APTCalibration[34] = 50;
    // Low byte first, the two bytes make 0x1F2E = 7982, shown as 79.82.
    doc.APTCalibration[36] = 0x2E; // 7982 / 100
    doc.APTCalibration[37] = 0x1F;
    EXPECT_EQ(doc.GetInformationText(),
              "Satellite: NOAA 15\r\n\r\nRaw (unprojected) format. Uncalibrated (bad correlation [79.82]).\r\n\r\n");
}

TEST(ImageDoc, LegacyHRPTPlanesWithoutTheCalibrationBlock)
{
    CImageDoc doc;
    doc.Definition.DataFormat = 5;
    doc.HRPTHeader.assign(CImageDoc::kHRPTHeaderSize, 0);
    doc.HRPTHeader[8] = 0x0F; // channels 1 to 4 calibrated
    // The channel of each plane, as 16-bit words with the low byte first, unlike the navigation
    // offsets further on in the same header. Planes 0, 1 and 2 get channels 1, 3 and 4.
    doc.HRPTHeader[80] = 1;
    doc.HRPTHeader[82] = 3;
    doc.HRPTHeader[84] = 4;
    // The flag is set while HRPTCalibration stays empty, so plane 1 must not be taken for an
    // infra-red channel because of the flag alone.
    doc.HasEnhancedCalibration = 1;
    doc.LoadSideFiles(); // no enhanced-calibration block: channel 3 counts as visible
    const auto& c = doc.Definition.Characteristics;
    ASSERT_EQ(c.GetPlaneCount(), 3);
    EXPECT_EQ(c.GetPlaneBandType(1), 1);
    EXPECT_EQ(c.GetPlaneBandType(2), 2);
    EXPECT_EQ(c.GetPlaneCalibrationType(2), 2);
}

// A channel above 10 keeps what the plane before it was left with, after the
// calibration mask took that plane's calibration type away.
TEST(ImageDoc, LegacyHRPTChannelAboveTenKeepsThePlaneBeforeAsItWasLeft)
{
    CImageDoc doc;
    doc.Definition.DataFormat = 5;
    doc.HRPTHeader.assign(CImageDoc::kHRPTHeaderSize, 0);
    doc.HRPTHeader[8] = 0x01; // channel 1 calibrated,
    doc.HRPTHeader[9] = 0x08; // and channel 11, but not channel 4
    // Channel 4 is infra-red (band 2) but missing from the mask, so its calibration becomes 0.
    // Channel 11 comes next and takes over exactly that pair, 2 and 0. Channel 1 has its own entry
    // and ends as 1 and 1. If the mask were applied after the copying, channel 11 could keep a
    // calibration type that channel 4 has lost.
    doc.HRPTHeader[80] = 4;
    doc.HRPTHeader[82] = 11;
    doc.HRPTHeader[84] = 1;
    doc.LoadSideFiles();
    const auto& c = doc.Definition.Characteristics;
    ASSERT_EQ(c.GetPlaneCount(), 3);
    // Keyed by channel and not by plane, so the check does not depend on the order in which the
    // planes end up.
    const std::map<int, std::pair<int, int>> want = {
        {4, {2, 0}}, {11, {2, 0}}, {1, {1, 1}}}; // band, calibration
    for (int plane = 0; plane < 3; ++plane) {
        const int channel = c.GetPlaneChannel(plane);
        ASSERT_EQ(want.count(channel), 1u) << channel;
        EXPECT_EQ(c.GetPlaneBandType(plane), want.at(channel).first) << channel;
        EXPECT_EQ(c.GetPlaneCalibrationType(plane), want.at(channel).second) << channel;
    }
}

} // namespace

namespace {

TEST(ImageDoc, SaveACopyLeavesTheDocumentAsItWas)
{
    App();
    const std::string dir = testutil::MakeTempDir("copy");
    TestImageView view(64, 64);
    CImageDoc doc;
    FillHRPTDocument(doc);
    doc.AddView(&view);
    ASSERT_TRUE(doc.SaveAs(dir + "/x.qim"));
    EXPECT_EQ(doc.GetTitle(), "x.qim");
    // The flag adds the star to the title. Saving a copy must leave both, since the document
    // itself is still unsaved.
    doc.SetModifiedFlag(true);
    EXPECT_EQ(doc.GetTitle(), "x.qim*");
    const std::string other = testutil::MakeTempDir("copy2");
    ASSERT_TRUE(doc.SaveCopy(other + "/x copy.qim"));
    doc.RemoveView(&view);
    // A copy is written under another name and folder, so everything the save changes for its
    // target has to be put back: path, folder and side file names.
    EXPECT_EQ(doc.GetPathName(), dir + "/x.qim");
    EXPECT_EQ(doc.DocumentPath, dir + "/x.qim");
    EXPECT_EQ(doc.Definition.DocumentFolder, dir);
    EXPECT_EQ(doc.Definition.AncillaryFile, "x.anc");
    EXPECT_TRUE(doc.IsModified());
    EXPECT_EQ(doc.GetTitle(), "x.qim*");
    EXPECT_TRUE(fs::exists(other + "/x copy.anc"));
    // An image document cannot start empty, which is why the framework's New command yields none.
    EXPECT_FALSE(doc.OnNewDocument());
}

TEST(ImageDoc, ReloadKeepsTheViewStateAndAncillaryCopiesTakeNewOffsets)
{
    App();
    const std::string dir = testutil::MakeTempDir("reload");
    TestImageView view(64, 64);
    ASSERT_EQ(SaveHRPTDocument(view, dir + "/x.qim"), "");
    CImageDoc doc;
    ASSERT_TRUE(doc.OnOpenDocument(dir + "/x.qim"));
    // Changed in memory only. Reload reads the definition from disk again, so it has to carry the
    // magnification and cursor across.
    doc.Definition.Magnification = 3.0f;
    doc.Definition.CursorX = 9;
    ASSERT_TRUE(doc.Reload());
    EXPECT_EQ(doc.Definition.Magnification, 3.0f);
    EXPECT_EQ(doc.Definition.CursorX, 9);
    EXPECT_EQ(doc.NavigationOffsetX, 200);

    // Writes a copy of the ancillary data with other offsets in the HRPT header: 300 is 0x012C and
    // -2 is 0xFFFE, both high byte first.
    ASSERT_TRUE(doc.WriteAncillaryFile(dir + "/moved.anc", true, 300, -2));
    const auto moved = testutil::ReadFileBytes(dir + "/moved.anc");
    ASSERT_EQ(moved.size(), 336u + 8476u + 46212u);
    EXPECT_EQ(moved[336 + 8326], 0x01);
    EXPECT_EQ(moved[336 + 8327], 0x2C);
    EXPECT_EQ(moved[336 + 8328], 0xFF);
    EXPECT_EQ(moved[336 + 8329], 0xFE);
    EXPECT_EQ(doc.HRPTHeader[8327], 0xC8); // the document keeps its own offsets
    doc.DocumentPath.clear();
}

TEST(ImageDoc, AncillaryDerivationsByFormat)
{
    App();
    const std::string dir = testutil::MakeTempDir("anc");
    // Writes a definition and its ancillary bytes, then opens the pair. A failing ASSERT here
    // leaves only the lambda, not the test. The path is emptied so that closing writes nothing.
    auto open = [&](CImageDoc& doc, int format, int satellite, int type, const std::vector<uint8_t>& anc) {
        CImageDefinition d;
        d.DataFormat = format;
        d.Satellite = satellite;
        d.ImageType = type;
        d.AncillaryFile = "a.anc";
        const std::string name = dir + "/f" + std::to_string(format) + ".qim";
        ASSERT_TRUE(d.WriteToFile(name, true));
        testutil::WriteFileBytes(dir + "/a.anc", anc);
        ASSERT_TRUE(doc.OnOpenDocument(name));
        doc.DocumentPath.clear();
    };
    {
        // METEOSAT infra-red with both "2" and "7" in its identification: M = 7.
        std::vector<uint8_t> h(1568, ' ');
        std::memcpy(h.data() + 1442, "MET2A7  ", 8);
        // The two numbers are plain text: 12345 becomes the gain 0.12345 and 050 the space count
        // 5.0, that is, tenths.
        std::memcpy(h.data() + 95, "12345", 5);
        std::memcpy(h.data() + 100, "050", 3);
        CImageDoc doc;
        open(doc, 1, 1, 2, h);
        EXPECT_TRUE(doc.HasCalibration);
        EXPECT_FLOAT_EQ(doc.CalibrationA, 6.9618f);
        EXPECT_FLOAT_EQ(doc.CalibrationSpaceCount, 5.0f);
        EXPECT_FLOAT_EQ(doc.CalibrationGain, 0.12345f);
    }
    {
        // A GVAR header of version 1: satellite 8 and the offsets left alone.
        std::vector<uint8_t> g = {1, 0, 0, 0, 0, 0, 1, 0, 2, 0, 3, 0, 4, 0, 0, 0, 0x80, 0x3F, 0, 0, 0, 0, 5, 0};
        // After the header come the navigation block, a count of 1 and then one record of 36
        // bytes, which is the size GVARRecords must have.
        g.resize(g.size() + 548, 0);
        g.push_back(1);
        g.push_back(0);
        g.resize(g.size() + 36, 9);
        CImageDoc doc;
        doc.NavigationOffsetX = 17;
        open(doc, 7, 0, 1, g);
        EXPECT_EQ(doc.GVARHeader.SatelliteNumber, 8);
        EXPECT_EQ(doc.GVARHeader.SingleChannel, 4);
        EXPECT_TRUE(doc.HasNavigation);
        EXPECT_TRUE(doc.HasCalibration);
        EXPECT_EQ(doc.GVARRecords.size(), 36u);
    }
    {
        std::vector<uint8_t> fax(92, 0);
        // The fields are fixed positions padded with blanks or zeros. The padding is trimmed, and
        // an empty field still gets its line in the text.
        std::memcpy(fax.data(), "SURF", 4);
        std::memcpy(fax.data() + 12, "OFFENBACH    ", 13);
        CImageDoc doc;
        open(doc, 2, 0, 4, fax);
        EXPECT_EQ(doc.GetInformationText(), "Data: SURF\r\nGeo: \r\nLevel: \r\nStation: OFFENBACH\r\n\r\n"
                                            "No descriptive information at this time.\r\n\r\n");
    }
    {
        // Only 100 bytes follow the two headers instead of the 46212 that a save writes, and that
        // still counts as enhanced calibration.
        std::vector<uint8_t> hrpt(336 + 8476 + 100, 0);
        std::memcpy(hrpt.data() + 2, "NOAA 19", 7);
        hrpt[336 + 8] = 1; // channel 1 calibrated
        hrpt[336 + 80] = 1;
        CImageDoc doc;
        open(doc, 5, 11, 1, hrpt);
        EXPECT_EQ(doc.GetInformationText(),
                  "Satellite: NOAA 19\r\n\r\nRaw (unprojected) format. Standard channel data, enhanced "
                  "calibration.\r\n\r\n");
    }
    {
        // A valid APT calibration marks the pass header's status word 2; the overlay offset comes
        // from the header's words at 98 and 100.
        std::vector<uint8_t> apt(336 + 272, 0);
        std::memcpy(apt.data() + 2, "NOAA 18", 7);
        // APT offsets have the low byte first, unlike those of HRPT: 0xFFFE read as a signed word
        // is -2.
        apt[98] = 12, apt[100] = 0xFE, apt[101] = 0xFF;
        apt[336 + 32] = 1;
        CImageDoc doc;
        open(doc, 4, 11, 2, apt);
        EXPECT_TRUE(doc.HasCalibration);
        EXPECT_EQ(doc.NavigationOffsetX, 12);
        EXPECT_EQ(doc.NavigationOffsetY, -2);
        EXPECT_EQ(doc.GetInformationText(),
                  "Satellite: NOAA 18\r\n\r\nRaw (unprojected) format. Calibrated.\r\n\r\n");
        // The file holds 0 at byte 56 of the pass header, so the 2 can only have been set while
        // opening.
        EXPECT_EQ(plat::LoadLE16(doc.PassHeader.data() + 56), 2);
    }
}
// A GVAR image brings its navigation and its calibrations along in the ancillary
// file: the navigation takes the block's fields, each plane a calibration of its
// imager channel for the header's satellite.
TEST(ImageDoc, GvarAncillaryMakesNavigationAndCalibrations)
{
    App();
    const std::string dir = testutil::MakeTempDir("gvar");
    std::vector<uint8_t> anc(34 + CImageDoc::kGVARBlockSize + 2, 0);
    // Writes a 16-bit word low byte first; a negative value goes in as two's complement, so -8
    // becomes F8 FF. The float helper beside it copies the bytes in the machine's own order.
    auto i16 = [&](size_t at, int v) { anc[at] = uint8_t(v & 0xFF), anc[at + 1] = uint8_t((v >> 8) & 0xFF); };
    auto f32 = [&](size_t at, float v) { std::memcpy(anc.data() + at, &v, 4); };
    i16(0, 3);                        // version
    i16(6, 1), i16(8, 4), i16(10, 3); // plane channels
    i16(12, 9);                       // single channel, unused by a multi-plane image
    f32(14, 2.0f);                    // subsampling
    i16(22, 2);                       // navigation word
    i16(24, 12);                      // satellite
    const size_t b = 34;
    anc[b + 40] = 1;
    // Six neighbouring words get 100, 200 and so on up to 600, all different, so two fields read
    // in the wrong order would be caught below.
    for (int k = 0; k < 6; ++k)
        i16(b + 44 + 2 * size_t(k), 100 * (k + 1));
    f32(b + 56, 0.25f), f32(b + 60, -75.0f);
    i16(b + 64, 7), i16(b + 66, -8);
    testutil::WriteFileBytes(dir + "/g.anc", anc);

    CImageDefinition d;
    d.DataFormat = 7;
    d.ImageType = 5;
    d.AncillaryFile = "g.anc";
    ASSERT_TRUE(d.WriteToFile(dir + "/g.qim", true));
    CImageDoc doc;
    ASSERT_TRUE(doc.OnOpenDocument(dir + "/g.qim"));
    auto* nav = dynamic_cast<CGVARNavigation*>(doc.Definition.Navigation.get());
    ASSERT_NE(nav, nullptr);
    EXPECT_TRUE(nav->IsValid());
    EXPECT_EQ(nav->m_subsampling, 2.0);
    EXPECT_EQ(nav->m_firstLine, 100);
    EXPECT_EQ(nav->m_lastLine, 200);
    EXPECT_EQ(nav->m_firstColumn, 300);
    EXPECT_EQ(nav->m_lastColumn, 400);
    EXPECT_EQ(nav->m_referenceLine, 500);
    EXPECT_EQ(nav->m_referenceColumn, 600);
    EXPECT_EQ(nav->m_subLatitude, 0.25);
    EXPECT_EQ(nav->m_subLongitude, -75.0);
    EXPECT_EQ(nav->m_value1, 7);
    EXPECT_EQ(nav->m_value2, -8);
    EXPECT_EQ(nav->m_satellite, 12);
    EXPECT_EQ(nav->m_navigationWord, 2);
    // Channels 1, 4 and 3 of GOES-12: the visible detector, the 10.7 um one and the later
    // satellites' 6.5 um one.
    const int detectors[3] = {0, 6, 4};
    for (int plane = 0; plane < 3; ++plane) {
        auto* cal = dynamic_cast<CGVARCalibration*>(doc.Definition.Calibrations.Lookup(plane));
        ASSERT_NE(cal, nullptr) << plane;
        EXPECT_EQ(cal->GetSatellite(), 12);
        EXPECT_EQ(cal->GetDetector(), detectors[plane]) << plane;
        EXPECT_TRUE(cal->IsCalibrated());
        EXPECT_EQ(cal->GetCoefficients().nu, CGVARCalibration::LookUp(12, detectors[plane]).nu);
    }
    doc.DocumentPath.clear();

    // A single-plane image calibrates its one plane by the single channel; calibrations that
    // the document already holds are kept.
    d.ImageType = 2;
    ASSERT_TRUE(d.WriteToFile(dir + "/s.qim", true));
    CImageDoc single;
    ASSERT_TRUE(single.OnOpenDocument(dir + "/s.qim"));
    auto* cal = dynamic_cast<CGVARCalibration*>(single.Definition.Calibrations.Lookup(0));
    ASSERT_NE(cal, nullptr);
    EXPECT_EQ(single.Definition.Calibrations.Lookup(1), nullptr);
    // The header's single channel is 9, so the plane does get a calibration object, but one
    // without a detector.
    EXPECT_EQ(cal->GetDetector(), -1); // channel 9 is no imager channel
    // Choosing channel 4 by hand gives the calibration real values. Loading the side files again
    // would bring back channel 9, so the same object must still be there afterwards.
    cal->SelectChannel(4);
    ASSERT_TRUE(single.Definition.Calibrations.HasCalibratedValues(-1));
    ASSERT_TRUE(single.LoadSideFiles());
    EXPECT_EQ(single.Definition.Calibrations.Lookup(0), cal);
    single.DocumentPath.clear();

    // An older GVAR document without its ancillary file still has its plane by its image type.
    CImageDefinition bare;
    // No ancillary file is named, so the plane can only be described from the image type.
    bare.DataFormat = 7;
    bare.ImageType = 3;
    ASSERT_TRUE(bare.WriteToFile(dir + "/b.qim", true));
    CImageDoc old;
    ASSERT_TRUE(old.OnOpenDocument(dir + "/b.qim"));
    EXPECT_EQ(old.Definition.Characteristics.GetPlaneBandType(0), 3);
    EXPECT_EQ(old.Definition.Characteristics.GetPlaneCalibrationType(0), 2);
    old.DocumentPath.clear();
}

TEST(ImageDoc, TitleInTheComputersTimeZone)
{
    // In TZ strings the sign counts westwards, so CET-1 lies one hour ahead of UTC. There is no
    // summer time part, which keeps the offset fixed. tzset makes the C library read the variable.
    setenv("TZ", "CET-1", 1);
    tzset();
    CImageDoc doc;
    doc.Definition.Satellite = 28;
    doc.Definition.DataFormat = 10;
    doc.Definition.ImageType = 1;
    // One full day: midnight UTC on 2 January 1970, which is 01:00 in the zone set above.
    doc.Definition.AcquisitionTime = 86400;
    CImageDoc::SetTimeDisplay([] { return 2; });
    // The text is taken while both the zone and the query are in force, and compared only after
    // they are cleared.
    const std::string title = doc.GetTitleText();
    CImageDoc::SetTimeDisplay({});
    unsetenv("TZ");
    tzset();
    EXPECT_EQ(title, "Metop, AHRPT (visible) - Friday, January 02, 1970 @ 01:00:00 (UTC+1:00)");
}

} // namespace

namespace {

TEST(ImageDocTemplate, OpensThroughTheFrameworkAndWritesTheViewStateOnClose)
{
    App();
    const std::string dir = testutil::MakeTempDir("tmpl");
    TestImageView maker(80, 60);
    ASSERT_EQ(SaveHRPTDocument(maker, dir + "/t.qim"), "");
    plat::MDIFrame frame;
    plat::DocManager manager(&frame);
    // The framework builds the document and view itself through these two factories, so this test
    // covers the connection that the others make by hand with AddView.
    auto* tmpl = manager.AddDocTemplate(std::make_unique<plat::DocTemplate>(
        "Image", ".qim", [] { return std::make_unique<CImageDoc>(); },
        [] { return new TestImageView(16, 16); }));
    ASSERT_NE(tmpl, nullptr);
    EXPECT_EQ(tmpl->OpenDocumentFile(std::string()), nullptr); // "New" makes no image document
    auto* doc = dynamic_cast<CImageDoc*>(manager.OpenDocumentFile(dir + "/t.qim"));
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(GetActiveImageDocument(&frame), doc);
    EXPECT_NE(doc->GetImageView(), nullptr);
    EXPECT_EQ(doc->Definition.DocumentFolder, dir);
    // Changed through the document the framework owns. After CloseAllDocuments the pointer is not
    // used again; the value is read back from the file.
    doc->Definition.Magnification = 0.5f;
    EXPECT_TRUE(manager.CloseAllDocuments(false));
    EXPECT_EQ(GetActiveImageDocument(&frame), nullptr);
    CImageDefinition back;
    ASSERT_TRUE(back.ReadFromFile(dir + "/t.qim", true));
    EXPECT_EQ(back.Magnification, 0.5f);
}

} // namespace

// A save whose rename fails after others of the set succeeded: the document's
// files are all the old ones again, byte for byte, and the save says it failed.
TEST(ImageDoc, SaveWhoseRenameFailsHalfWayLeavesTheOldSet)
{
    App();
    Boxes boxes;
    const std::string dir = testutil::MakeTempDir("renamefail");
    const std::string path = dir + "/x.qim";
    const char* const kSet[] = {".qim", ".iti", ".itd", ".anc", ".nav", ".nmf", ".CPT", ".enh"};
    CImageDoc docs[2];
    std::unique_ptr<TestImageView> views[2];
    for (int v = 0; v < 2; ++v) {
        FillHRPTDocument(docs[v]);
        // Version 1 differs from version 0 in its grid, overlays, enhancement and view image, so
        // any of these left over from the failed save would show.
        docs[v].NavigationGrid = Pattern(CImageDoc::kNavigationGridSize, 40 + v);
        docs[v].OverlayMetafileBits = Pattern(1000 + v, 50 + v);
        docs[v].Enhancement.Planes[1].Contrast = 20 + v;
        views[v] = std::make_unique<TestImageView>(64, 64);
        views[v]->view.SetPixelRGB(1, 1, 0x123456u + uint32_t(v));
        docs[v].AddView(views[v].get());
    }
    ASSERT_TRUE(docs[0].OnSaveDocument(path)) << docs[0].GetErrorText();
    std::vector<uint8_t> old[std::size(kSet)];
    for (size_t f = 0; f < std::size(kSet); ++f)
        old[f] = testutil::ReadFileBytes(dir + "/x" + kSet[f]);
    // The set's main file goes last: failing it, every side file was already renamed.
    for (const char* failing : {".nav", ".qim"}) {
        SCOPED_TRACE(failing);
        const std::string target = dir + "/x" + failing;
        // The hook sees each rename's target and returns an error number to make it fail, or 0 to
        // let it run. It refers to target, a local of this loop, so it is removed right after the
        // save.
        plat::SetRenameFaultForTests([&](const std::string& to) { return to == target ? EIO : 0; });
        const bool saved = docs[1].OnSaveDocument(path);
        plat::SetRenameFaultForTests(nullptr);
        EXPECT_FALSE(saved);
        for (size_t f = 0; f < std::size(kSet); ++f)
            EXPECT_EQ(testutil::ReadFileBytes(dir + "/x" + kSet[f]) == old[f], true)
                << kSet[f] << " is not the old one";
        for (const auto& e : fs::directory_iterator(dir))
            EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
    }
    // The views were declared after the documents and so are destroyed first. They must be
    // detached here, or the documents would be left pointing at destroyed views.
    for (int v = 0; v < 2; ++v) {
        docs[v].RemoveView(views[v].get());
        docs[v].DocumentPath.clear();
    }
}

// A save killed at any moment leaves the document wholly as it was before or
// wholly as the save made it, never new images with old side files; and the
// temporaries killed saves leave are removed by the next save.
TEST(ImageDoc, SavesKilledAtRandomMomentsLeaveTheOldOrTheNewSet)
{
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
    GTEST_SKIP() << "a child forked from threads is too slow under ThreadSanitizer to be killed within a save";
#endif
#endif
    App();
    Boxes boxes;
    const std::string dir = testutil::MakeTempDir("killed");
    const std::string path = dir + "/x.qim";
    const char* const kSet[] = {".qim", ".iti", ".itd", ".anc", ".nav", ".nmf", ".CPT", ".enh"};
    // Two versions differing in every file of the set.
    CImageDoc docs[2];
    std::unique_ptr<TestImageView> views[2];
    for (int v = 0; v < 2; ++v) {
        FillHRPTDocument(docs[v]);
        CImageDoc& d = docs[v];
        // Every file of the set needs a difference: the time changes .qim, the pass header and
        // calibration .anc, the grid .nav, the metafile .nmf, Word2 .CPT, the contrast .enh, and
        // the two pixels the images .iti and .itd.
        d.Definition.AcquisitionTime += v;
        d.PassHeader = Pattern(CImageDoc::kPassHeaderSize, 10 + v);
        d.HRPTCalibration = Pattern(CImageDoc::kHRPTCalibrationSize, 30 + v);
        d.NavigationGrid = Pattern(CImageDoc::kNavigationGridSize, 40 + v);
        d.OverlayMetafileBits = Pattern(1000 + v, 50 + v);
        d.ColourTable.Word2 = int16_t(4 + v);
        d.Enhancement.Planes[1].Contrast = 20 + v;
        views[v] = std::make_unique<TestImageView>(64, 64);
        views[v]->view.SetPixelRGB(1, 1, 0x123456u + uint32_t(v));
        views[v]->data.SetPixel8(1, 1, uint8_t(200 + v));
        docs[v].AddView(views[v].get());
    }
    std::vector<uint8_t> reference[2][std::size(kSet)];
    // Kills are spread over twice a save's time, whatever this build's speed
    // (a sanitized save takes several times longer).
    const auto before = std::chrono::steady_clock::now();
    // Version 0 is saved last, so it is the one on disk when the rounds begin, and that matches
    // current = 0.
    for (int v : {1, 0}) {
        ASSERT_TRUE(docs[v].OnSaveDocument(path)) << docs[v].GetErrorText();
        for (size_t f = 0; f < std::size(kSet); ++f)
            reference[v][f] = testutil::ReadFileBytes(dir + "/x" + kSet[f]);
    }
    // Half of the time the two saves and their reading back took, but at least 50000 microseconds
    // so that a fast machine still gets a useful range.
    const auto saveMicroseconds = std::max<long long>(
        50000, std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - before).count() / 2);
    // If a file were the same in both versions, a mix of old and new could not be told apart by
    // it.
    for (size_t f = 0; f < std::size(kSet); ++f)
        ASSERT_NE(reference[0][f], reference[1][f]) << kSet[f];

    std::mt19937 random(35);
    // The fixed seed repeats the sequence of delays, though not where in a save each kill lands.
    int seen[2] = {0, 0}, withinCommit = 0, current = 0;
    // Every fourth kill falls between renames: that child stops at its first one until it is
    // killed, so that some kills land there however a loaded machine stretches the saves. The
    // others fall at random.
    for (int round = 0; round < 28; ++round) {
        SCOPED_TRACE(round);
        const bool stopsBetweenRenames = round % 4 == 3;
        int betweenRenames[2] = {-1, -1};
        // The pipe lets the child tell the parent that it has reached the first pause between
        // renames.
        ASSERT_EQ(::pipe(betweenRenames), 0);
        // The child works on its own copy of the documents, so nothing its saves change in memory
        // reaches the parent. Only the files are shared.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(betweenRenames[0]);
            // Renames are quick: a pause between them lets some random kills fall there too.
            const int signal = betweenRenames[1];
            CFileSetWriter::SetBetweenRenamesHook([signal, stopsBetweenRenames] {
                const char mark = 'r';
                (void)!::write(signal, &mark, 1);
                // An ordinary round sleeps once for 5 ms and goes on. In a stopping round the
                // condition stays true, so the child stays here, halfway through its renames,
                // until it is killed.
                do
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                while (stopsBetweenRenames);
            });
            // Begins with the version that is not on disk, so the first save already changes every
            // file, and then alternates until killed. A save that fails ends the child with code
            // 3, and _exit skips the destructors that would write to the shared files.
            for (int v = 1 - current;; v ^= 1)
                if (!docs[v].OnSaveDocument(path))
                    ::_exit(3);
        }
        ::close(betweenRenames[1]);
        bool reachedRename = true;
        if (stopsBetweenRenames) {
            // Waits up to a minute for the mark. If the child ended early, the closed pipe also
            // wakes the poll, and the exit status below tells the two cases apart.
            pollfd reached{betweenRenames[0], POLLIN, 0};
            reachedRename = ::poll(&reached, 1, 60000) == 1;
        } else {
            // With the lowest save time of 50000 the delay runs from 2000 to 101999 microseconds,
            // which covers about two saves.
            std::this_thread::sleep_for(std::chrono::microseconds(2000 + random() % uint64_t(2 * saveMicroseconds)));
        }
        ::kill(child, SIGKILL);
        int status = 0;
        // The child must be gone before the folder is looked at. Reaping it ahead of the other
        // checks also means that a failing one leaves no child running.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ::close(betweenRenames[0]);
        ASSERT_TRUE(reachedRename) << "the saving child never reached a rename";
        ASSERT_TRUE(WIFSIGNALED(status)) << "the saving child ended by itself: " << status;

        // Has to be counted before the open, because opening settles an interrupted commit and
        // removes this file.
        withinCommit += fs::exists(dir + "/.x.qim.commit");
        CImageDoc opened;
        ASSERT_TRUE(opened.OnOpenDocument(path)) << opened.GetErrorText();
        EXPECT_FALSE(fs::exists(dir + "/.x.qim.commit"));
        // The main file decides which version the set is, and all the others must match it. If it
        // were neither version it would count as 0, and the loop below would then fail on .qim
        // itself.
        const int v = testutil::ReadFileBytes(path) == reference[1][0] ? 1 : 0;
        ++seen[v];
        current = v;
        for (size_t f = 0; f < std::size(kSet); ++f)
            EXPECT_EQ(testutil::ReadFileBytes(dir + "/x" + kSet[f]) == reference[v][f], true)
                << kSet[f] << " is not of version " << v;
        // The set must be right in memory too, not just on disk after the open.
        EXPECT_EQ(opened.NavigationGrid, docs[v].NavigationGrid);
        // Closing must not rewrite the .qim, whose exact bytes identify the version in the next
        // round.
        opened.DocumentPath.clear();
    }
    // Of the 28 rounds, 3, 7, 11 and so on up to 27 stop between renames, which makes 7 certain
    // hits. Random kills can only add to them.
    EXPECT_GE(withinCommit, 7) << seen[0] << " old, " << seen[1] << " new";

    // One undisturbed save has to clear away the hidden files of all the killed ones.
    ASSERT_TRUE(docs[0].OnSaveDocument(path)) << docs[0].GetErrorText();
    for (const auto& e : fs::directory_iterator(dir))
        EXPECT_NE(e.path().filename().string()[0], '.') << e.path() << " left by a killed save";
    for (int v = 0; v < 2; ++v) {
        docs[v].RemoveView(views[v].get());
        docs[v].DocumentPath.clear();
    }
    // The streamed text is evaluated only when the check fails, so front is not called on an empty
    // list.
    EXPECT_TRUE(boxes.texts.empty()) << boxes.texts.front();
}
