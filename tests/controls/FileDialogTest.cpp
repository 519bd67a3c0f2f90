#include "core/gui/FileDialog.h"

#include "ControlsTestApp.h"
#include "common/MainLoop.h"
#include "common/TestUtil.h"
#include "common/WhenModal.h"
#include "controls/AnimationControl.h"
#include "controls/DocumentPreview.h"
#include "documents/AnimationFrameFile.h"
#include "documents/ImageDefinition.h"
#include "documents/TiledImage.h"
#include "fixtures/Lz4ZeroBlock.h"
#include "platform/base/ByteOrder.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QMetaObject>
#include <QTest>
#include <QThread>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <mutex>

namespace {

enum { kDate, kTime, kSize, kStorage, kSatellite, kFormat, kType, kData, kRed, kGreen, kBlue };

TEST(FileDialogTexts, StorageSizes)
{
    struct Case {
        uint64_t bytes;
        const char* text;
    } cases[] = {{2500000, "2.4 MB"},    {900, "900.0 bytes"},     {0, "0.0 bytes"},
                 {1023, "1023.0 bytes"}, {1024, "1.0 KB"},         {1536, "1.5 KB"},
                 {5ull << 40, "5.0 TB"}, {5ull << 50, "5120.0 TB"}};
    for (const Case& c : cases)
        EXPECT_EQ(FormatStorageSize(c.bytes), c.text) << c.bytes;
}

TEST(FileDialogTexts, TheThreeTimeModes)
{
    const char* oldTz = std::getenv("TZ");
    const std::string saved = oldTz ? oldTz : "";
    // Two hours east of Greenwich all year (POSIX writes the sign the other way).
    setenv("TZ", "XXX-2", 1);
    tzset();
    const int64_t acquired = 1783163100; // Saturday 4 July 2026, 11:05:00 UTC
    struct Case {
        int mode;
        int64_t stored;
        const char* time;
    } cases[] = {{0, 3600, "11:05:00 (UTC)"},
                 {1, 3600, "12:05:00 (UTC+1:00)"},
                 {1, -5400, "09:35:00 (UTC-1:30)"},
                 {2, 3600, "13:05:00 (UTC+2:00)"}};
    for (const Case& c : cases) {
        std::string date, time;
        FormatDetailsTime(acquired, c.mode, c.stored, &date, &time);
        EXPECT_EQ(date, "Sat, Jul 4, 2026");
        EXPECT_EQ(time, c.time) << c.mode;
    }
    if (oldTz)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

class FileDialogTest : public ::testing::Test, guitest::AppFirst {
protected:
    void SetUp() override
    {
        CDocumentPreviewReader::Install();
        folder = testutil::MakeTempDir("docs");
    }
    void TearDown() override
    {
        CBrellinFileDialog::SetDocumentReader(nullptr);
        CBrellinFileDialog::SetAnimationPreviewFactory(nullptr);
    }

    // A document with a view tile file of 40 x 30 pixels and the given planes.
    std::string MakeDocument(const std::string& name, int planes)
    {
        CTiledImage view(folder);
        EXPECT_TRUE(view.Create(40, 30, 32));
        EXPECT_TRUE(view.SaveTo(folder + "/" + name + ".iti"));
        CImageDefinition def;
        def.AcquisitionTime = 1783163100;
        def.ViewImageFile = name + ".iti";
        def.DataImageFile = name + ".itd"; // named but absent: not counted
        for (int p = 0; p < planes; ++p) {
            TPlaneCharacteristics record;
            record.Plane = p;
            record.Description = "Plane " + std::to_string(p);
            def.Characteristics.SetPlane(p, &record);
        }
        const std::string path = folder + "/" + name;
        EXPECT_TRUE(def.WriteToFile(path, false));
        return path;
    }
    std::string Text(CBrellinFileDialog& dlg, int field)
    {
        return dlg.Pane()->ValueLabel(field)->text().toStdString();
    }
    bool Shown(CBrellinFileDialog& dlg, int field) { return !dlg.Pane()->ValueLabel(field)->isHidden(); }
    // Serves the window's events until the player's load of the preview has ended; the bound only
    // stops a hang.
    static bool Settle(CBrellinFileDialog& dlg)
    {
        QElapsedTimer running;
        running.start();
        while (dlg.Pane()->IsPreviewPending()) {
            if (running.elapsed() > 120000)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        return true;
    }
    // A one-frame animation document of width x height frames of one colour.
    std::string MakeAnimation(const std::string& name, int width, int height, plat::COLORREF colour)
    {
        testutil::OffTheWindowThread([&] {
            CAnimationFrameFile frames;
            EXPECT_TRUE(frames.Open(folder + "/" + name + ".afd", true));
            CAnimationFrame frame;
            EXPECT_TRUE(frame.Create(width, height, false, 32, colour));
            frame.NewId();
            EXPECT_GE(frames.AddFrame(frame, 0, 0, true), 0);
            EXPECT_TRUE(frames.Close(true));
        });
        CImageDefinition def;
        def.FrameDataFile = name + ".afd";
        EXPECT_TRUE(def.WriteToFile(folder + "/" + name + ".qam", false));
        return folder + "/" + name + ".qam";
    }

    std::string folder;
};

TEST_F(FileDialogTest, DocumentDetailsAndPictureFollowTheSelection)
{
    const std::string rgb = MakeDocument("rgb.qim", 3);
    const std::string single = MakeDocument("single.qim", 1);
    CBrellinFileDialog dlg(true, "qim", "", "Open", "Cancel", 0, "Image documents (*.qim)|*.qim||", nullptr,
                           0);
    dlg.OnFileNameChange(rgb);
    CFileInformationDlg& pane = *dlg.Pane();
    EXPECT_TRUE(pane.NotAvailable()->isHidden());
    EXPECT_EQ(Text(dlg, kDate), "Sat, Jul 4, 2026");
    EXPECT_EQ(Text(dlg, kTime), "11:05:00 (UTC)");
    // Without navigation the size comes from the picture once it has loaded.
    EXPECT_EQ(Text(dlg, kSize), "40 x 30");
    EXPECT_FALSE(pane.Picture()->pixmap().isNull());
    const uint64_t bytes =
        std::filesystem::file_size(rgb) + std::filesystem::file_size(folder + "/rgb.qim.iti");
    EXPECT_EQ(Text(dlg, kStorage), FormatStorageSize(bytes));
    EXPECT_TRUE(Shown(dlg, kRed) && Shown(dlg, kGreen) && Shown(dlg, kBlue));
    EXPECT_EQ(Text(dlg, kGreen), "Plane 1");
    EXPECT_FALSE(Shown(dlg, kData));

    dlg.OnFileNameChange(single);
    EXPECT_TRUE(Shown(dlg, kData));
    EXPECT_EQ(Text(dlg, kData), "Plane 0");
    EXPECT_FALSE(Shown(dlg, kRed));

    // Upper case, another extension or an unreadable document: no details.
    std::filesystem::copy_file(single, folder + "/upper.QIM");
    testutil::WriteFileText(folder + "/broken.qim", "not a document");
    for (const std::string& other :
         {folder + "/upper.QIM", folder + "/rgb.qim.iti", folder + "/broken.qim"}) {
        dlg.OnFileNameChange(other);
        EXPECT_FALSE(pane.NotAvailable()->isHidden()) << other;
        EXPECT_TRUE(pane.Picture()->isHidden());
        EXPECT_TRUE(pane.GetPreviewFile().empty());
    }
}

// An animation shows its first frame and that frame's size; its storage counts
// the old frame file too; codes this program does not know read "(unknown type)".
TEST_F(FileDialogTest, AnimationFirstFrameLegacyFrameFileAndUnknownCodes)
{
    testutil::OffTheWindowThread([&] {
        CAnimationFrameFile frames;
        ASSERT_TRUE(frames.Open(folder + "/loop.afd", true));
        for (int i = 0; i < 2; ++i) {
            CAnimationFrame frame;
            ASSERT_TRUE(frame.Create(2000, 40, false, 32, plat::COLORREF(0x102030 * (i + 1))));
            frame.NewId();
            ASSERT_GE(frames.AddFrame(frame, 0, 0, true), 0);
        }
        ASSERT_TRUE(frames.Close(true));
    });
    testutil::WriteFileText(folder + "/loop.frm", std::string(3000, 'f'));
    CImageDefinition def;
    def.AcquisitionTime = 1783163100;
    def.FrameDataFile = "loop.afd";
    def.LegacyFrameFile = "loop.frm";
    def.DataFormat = 250;
    def.ImageType = 250;
    const std::string path = folder + "/loop.qam";
    ASSERT_TRUE(def.WriteToFile(path, false));

    // The player previews the animation; without it (no factory), a still picture of the first frame.
    for (const bool player : {true, false}) {
        if (!player)
            CBrellinFileDialog::SetAnimationPreviewFactory(nullptr);
        CBrellinFileDialog other(true, "qam", "", "Open", "Cancel", 0, "Animations (*.qam)|*.qam||", nullptr,
                                 0);
        other.OnFileNameChange(path);
        ASSERT_TRUE(Settle(other));
        EXPECT_EQ(other.Pane()->AnimationPreview() != nullptr, player);
        EXPECT_EQ(other.Pane()->Picture()->pixmap().isNull(), player);
        EXPECT_EQ(other.Pane()->Picture()->isVisibleTo(other.Pane()), !player);
        // Shrunk to fit the preview, the frame still gives its own size.
        EXPECT_EQ(Text(other, kSize), "2000 x 40");
    }
    CBrellinFileDialog dlg(true, "qam", "", "Open", "Cancel", 0, "Animations (*.qam)|*.qam||", nullptr, 0);
    dlg.OnFileNameChange(path);
    CFileInformationDlg& pane = *dlg.Pane();
    EXPECT_TRUE(pane.NotAvailable()->isHidden());
    const uint64_t bytes =
        std::filesystem::file_size(path) + std::filesystem::file_size(folder + "/loop.afd") + 3000;
    EXPECT_EQ(Text(dlg, kStorage), FormatStorageSize(bytes));
    EXPECT_EQ(Text(dlg, kFormat), "(unknown type) animation");
    EXPECT_EQ(Text(dlg, kType), "(unknown type)");
}

// Choosing an animation in the Open dialog costs what a preview shows, not an open: a one-frame
// animation of 16384 x 16384 (one LZ4 block of a black frame, 4 MB) is not previewed, by the
// player or as a picture, and makes no copy; a small one is, and its copies are gone once the
// dialog has ended, while the program opens what was chosen.
TEST_F(FileDialogTest, AnAnimationPreviewLeavesNothingForTheOpenThatFollows)
{
    const std::string preview = testutil::MakeTempDir("preview");
    const auto copies = [&] {
        int files = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(preview))
            files += entry.path().extension() == ".afd" ? 1 : 0;
        return files;
    };
    const auto document = [&](const std::string& name) {
        CImageDefinition def;
        def.FrameDataFile = name + ".afd";
        EXPECT_TRUE(def.WriteToFile(folder + "/" + name + ".qam", false));
        return folder + "/" + name + ".qam";
    };
    {
        constexpr uint32_t kSide = 16384;
        const std::vector<uint8_t> block = fixtures::ZeroLz4Block(kSide * kSide * 4);
        std::vector<uint8_t> bytes;
        const auto add64 = [&](uint64_t v) {
            plat::AppendLE32(bytes, uint32_t(v));
            plat::AppendLE32(bytes, uint32_t(v >> 32));
        };
        plat::AppendLE32(bytes, 1), add64(20), add64(20 + block.size());
        bytes.insert(bytes.end(), block.begin(), block.end());
        for (uint32_t v : {1u, kSide, kSide, 0u, 32u, 1u})
            plat::AppendLE32(bytes, v);
        plat::AppendLE32(bytes, 1), add64(20), plat::AppendLE32(bytes, uint32_t(block.size()));
        plat::AppendLE32(bytes, 1), add64(uint64_t(kAnimationNoTime)), add64(0), add64(1), add64(0);
        std::ofstream(folder + "/large.afd", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        testutil::OffTheWindowThread([&] {
            CAnimationFrameFile check;
            ASSERT_TRUE(check.Open(folder + "/large.afd", false)) << check.GetError();
            ASSERT_EQ(check.GetFrameCount(), 1);
            ASSERT_TRUE(check.Decodes(0));
        });
    }
    testutil::OffTheWindowThread([&] {
        CAnimationFrameFile frames;
        ASSERT_TRUE(frames.Open(folder + "/small.afd", true));
        CAnimationFrame frame;
        ASSERT_TRUE(frame.Create(64, 40, false, 32, 0x203040));
        frame.NewId();
        ASSERT_GE(frames.AddFrame(frame, 0, 0, true), 0);
        ASSERT_TRUE(frames.Close(true));
    });
    const std::string large = document("large"), small = document("small");

    for (const bool player : {true, false}) {
        SCOPED_TRACE(player ? "player" : "picture");
        if (!player)
            CBrellinFileDialog::SetAnimationPreviewFactory(nullptr);
        CBrellinFileDialog dlg(true, "qam", "", "Open", "Cancel", 0, "Animations (*.qam)|*.qam||", nullptr,
                               0);
        dlg.SetPreviewFolder(preview);
        CFileInformationDlg& pane = *dlg.Pane();
        const auto shown = [&] {
            return player ? pane.AnimationPreview()->isVisibleTo(&pane) : !pane.Picture()->pixmap().isNull();
        };
        dlg.OnFileNameChange(small);
        ASSERT_TRUE(Settle(dlg));
        EXPECT_TRUE(shown());
        EXPECT_EQ(copies() > 0, player);
        dlg.OnFileNameChange(large);
        ASSERT_TRUE(Settle(dlg));
        EXPECT_FALSE(shown());
        EXPECT_EQ(copies(), 0);
        dlg.OnFileNameChange(small);
        ASSERT_TRUE(Settle(dlg));
        EXPECT_TRUE(shown());
        static_cast<QDialog&>(dlg).done(QDialog::Accepted);
        EXPECT_EQ(copies(), 0);
    }
}

// The player's preview is made beside the window's thread. While the preview of a first choice
// is held in the making, the window goes on serving events: another file chosen is previewed at
// once, the player keeping only its own copy of the shrunken frame. Once let go, the first
// choice's work ends by itself, and nothing is left in the preview folder.
TEST_F(FileDialogTest, ChoosingAnotherFileIsServedWhileAPreviewIsMade)
{
    const std::string preview = testutil::MakeTempDir("preview");
    const std::string first = MakeAnimation("first", 64, 40, 0x203040);
    const std::string second = MakeAnimation("second", 48, 30, 0x706050);
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false, released = false;
    int made = 0, onWindowThread = 0, unserved = 0;
    CDocumentPreviewReader::SetPreviewHookForTests([&] {
        if (QThread::currentThread() == QCoreApplication::instance()->thread()) {
            ++onWindowThread;
            return;
        }
        std::unique_lock<std::mutex> hold(mutex);
        if (made++ > 0)
            return;
        held = true;
        changed.notify_all();
        // A bound against a hang only: the wait ends when the window's thread lets it go.
        if (!changed.wait_for(hold, std::chrono::milliseconds(120000), [&] { return released; }))
            ++unserved;
    });
    {
        CBrellinFileDialog dlg(true, "qam", "", "Open", "Cancel", 0, "Animations (*.qam)|*.qam||", nullptr,
                               0);
        dlg.SetPreviewFolder(preview);
        CFileInformationDlg& pane = *dlg.Pane();
        auto* player = qobject_cast<CAnimationControl*>(pane.AnimationPreview());
        ASSERT_NE(player, nullptr);
        dlg.OnFileNameChange(first);
        EXPECT_TRUE(pane.IsPreviewPending());
        const auto isHeld = [&] {
            std::lock_guard<std::mutex> hold(mutex);
            return held;
        };
        QElapsedTimer waiting;
        waiting.start();
        while (!isHeld() && onWindowThread == 0 && waiting.elapsed() < 120000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        ASSERT_EQ(onWindowThread, 0) << "the preview was made on the window's thread";
        ASSERT_TRUE(isHeld());

        dlg.OnFileNameChange(second);
        ASSERT_TRUE(Settle(dlg));
        EXPECT_TRUE(player->isVisibleTo(&pane));
        EXPECT_EQ(Text(dlg, kSize), "48 x 30");
        EXPECT_EQ(player->GetImageWidth(), 48);
        const uint8_t* bits = player->GetFrameBuffer().GetBitmap().GetBits();
        ASSERT_NE(bits, nullptr);
        EXPECT_EQ(int(bits[1]), 0x60);
        // The player's own copy, and the empty file made for the held load, which it has not
        // written yet; the second choice's shrunken frame is gone.
        std::vector<std::string> files;
        int empty = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(preview))
            if (entry.path().extension() == ".afd") {
                files.push_back(entry.path().filename().string());
                empty += std::filesystem::file_size(entry.path()) == 0;
            }
        EXPECT_EQ(files.size(), 2u) << testing::PrintToString(files);
        EXPECT_EQ(empty, 1) << testing::PrintToString(files);

        {
            std::lock_guard<std::mutex> hold(mutex);
            released = true;
            changed.notify_all();
        }
        static_cast<QDialog&>(dlg).done(QDialog::Accepted);
        EXPECT_TRUE(
            testutil::ServeEventsUntil([] { return CDocumentPreviewReader::RunningLoadsForTests() == 0; }));
    }
    CDocumentPreviewReader::SetPreviewHookForTests({});
    EXPECT_EQ(unserved, 0);
    EXPECT_EQ(made, 2);
    EXPECT_TRUE(std::filesystem::is_empty(preview));
}

// The dialog's end never waits for the preview's work, however large the frame file: a preview
// whose open is held after its first piece of the index lets the dialog end (and go) at once. Let
// go, the open asks whether to go on before its next piece and ends there; the load's thread then
// removes the file made for it, and what it had to tell the window is told to nobody.
TEST_F(FileDialogTest, TheDialogsEndLeavesAPreviewHeldInItsOpen)
{
    const std::string preview = testutil::MakeTempDir("preview");
    {
        // More records than the open reads in one piece, all naming one block of a black frame.
        constexpr uint32_t kRecords = (1u << 16) + 1;
        const std::vector<uint8_t> block = fixtures::ZeroLz4Block(16 * 16 * 4);
        std::vector<uint8_t> bytes;
        const auto add64 = [&](uint64_t v) {
            plat::AppendLE32(bytes, uint32_t(v));
            plat::AppendLE32(bytes, uint32_t(v >> 32));
        };
        plat::AppendLE32(bytes, 1), add64(20), add64(20 + block.size());
        bytes.insert(bytes.end(), block.begin(), block.end());
        for (uint32_t v : {1u, 16u, 16u, 0u, 32u, kRecords})
            plat::AppendLE32(bytes, v);
        for (uint32_t i = 0; i < kRecords; ++i) {
            plat::AppendLE32(bytes, 1), add64(20), plat::AppendLE32(bytes, uint32_t(block.size()));
            plat::AppendLE32(bytes, 1), add64(uint64_t(kAnimationNoTime)), add64(0), add64(i + 1), add64(0);
        }
        std::ofstream(folder + "/long.afd", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        CImageDefinition def;
        def.FrameDataFile = "long.afd";
        ASSERT_TRUE(def.WriteToFile(folder + "/long.qam", false));
    }
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false, released = false;
    int reports = 0, unserved = 0;
    CDocumentPreviewReader::SetOpenReportHookForTests([&] {
        std::unique_lock<std::mutex> hold(mutex);
        if (reports++ > 0)
            return;
        held = true;
        changed.notify_all();
        // A bound against a hang only: the wait ends when the test lets it go.
        if (!changed.wait_for(hold, std::chrono::seconds(120), [&] { return released; }))
            ++unserved;
    });
    const auto stillHeld = [&] {
        std::lock_guard<std::mutex> hold(mutex);
        return held && !released && unserved == 0;
    };
    qint64 ending = -1;
    {
        CBrellinFileDialog dlg(true, "qam", "", "Open", "Cancel", 0, "Animations (*.qam)|*.qam||", nullptr,
                               0);
        dlg.SetPreviewFolder(preview);
        dlg.OnFileNameChange(folder + "/long.qam");
        ASSERT_TRUE(testutil::ServeEventsUntil(stillHeld));
        QElapsedTimer timer;
        timer.start();
        static_cast<QDialog&>(dlg).done(QDialog::Rejected);
        ending = timer.elapsed();
        EXPECT_TRUE(stillHeld()) << "the dialog's end waited for the preview's open";
    }
    EXPECT_TRUE(stillHeld()) << "the dialog went only once the preview's open had ended";
    std::printf("the dialog ended in %lld ms while the preview's open was held\n", (long long)ending);
    {
        std::lock_guard<std::mutex> hold(mutex);
        released = true;
        changed.notify_all();
    }
    EXPECT_TRUE(
        testutil::ServeEventsUntil([] { return CDocumentPreviewReader::RunningLoadsForTests() == 0; }));
    CDocumentPreviewReader::SetOpenReportHookForTests({});
    EXPECT_EQ(unserved, 0);
    EXPECT_EQ(reports, 1) << "the open read on after the dialog had ended";
    EXPECT_TRUE(std::filesystem::is_empty(preview));
}

// The watch of the test programs on work that grows with a file: such a call made on the window's
// thread fails the test in which it is made; made on another thread, it does not.
TEST_F(FileDialogTest, AFrameFileCallOnTheWindowThreadFailsTheTest)
{
    const std::string path = MakeAnimation("watched", 16, 12, 0x102030);
    CImageDefinition def;
    ASSERT_TRUE(def.ReadFromFile(path, false));
    const std::string frames = folder + "/" + def.FrameDataFile;
    EXPECT_NONFATAL_FAILURE(
        {
            CAnimationFrameFile file;
            file.Open(frames, false);
        },
        "CAnimationFrameFile::Open ran on the window's thread");
    testutil::OffTheWindowThread([&] {
        CAnimationFrameFile file;
        EXPECT_TRUE(file.Open(frames, false)) << file.GetError();
    });
}

TEST_F(FileDialogTest, ClearedPreviewLoadsNoPictureAndIsRememberedForTheNextDialog)
{
    const std::string doc = MakeDocument("a.qim", 1);
    const std::string key = "Software\\Brellin\\Zelk\\Sticky things";
    {
        CBrellinFileDialog dlg(true, "qim", "", nullptr, nullptr, 0, "", nullptr, 0);
        dlg.SetStickyKey(key);
        EXPECT_TRUE(dlg.Pane()->PreviewBox()->isChecked());
        dlg.Pane()->PreviewBox()->setChecked(false);
        dlg.OnFileNameChange(doc);
        EXPECT_EQ(Text(dlg, kSize), "(unknown)");
        EXPECT_TRUE(dlg.Pane()->Picture()->pixmap().isNull());
        // Ticking it loads the picture of the document already selected.
        dlg.Pane()->PreviewBox()->setChecked(true);
        EXPECT_FALSE(dlg.Pane()->Picture()->pixmap().isNull());
        dlg.Pane()->PreviewBox()->setChecked(false);
    }
    CBrellinFileDialog next(false, "qim", "", "Save", nullptr, 0, "", nullptr, 0);
    next.SetStickyKey(key);
    EXPECT_FALSE(next.Pane()->PreviewBox()->isChecked());
}

// The Delete dialog's pane follows the selection as the user makes it with the mouse: a second
// file added with Ctrl or Shift gives "(not available)", and taking it out again brings back
// the details of the file left selected.
TEST_F(FileDialogTest, CtrlAndShiftClicksInAMultiSelectionDialog)
{
    MakeDocument("a.qim", 1);
    MakeDocument("b.qim", 3);
    MakeDocument("c.qim", 3);
    CBrellinFileDialog dlg(true, "", "", "Delete", "Cancel", OFN_ALLOWMULTISELECT,
                           "All Zelk documents (*.qim, *.qam)|*.qim;*.qam||", nullptr, 0);
    dlg.setDirectory(QString::fromStdString(folder));
    dlg.show();
    // The details view the dialog opens in; the list view shares its model and selection.
    auto* view = dlg.findChild<QAbstractItemView*>("treeView");
    ASSERT_NE(view, nullptr);
    auto* model = qobject_cast<QFileSystemModel*>(view->model());
    ASSERT_NE(model, nullptr);
    const QString dir = QString::fromStdString(folder);
    auto row = [&](const char* name) { return model->index(dir + "/" + name); };
    // The folder is read in the background: wait until its last file is laid out.
    EXPECT_TRUE(testutil::ServeEventsUntil([&] {
        return view->isVisible() && model->rowCount(model->index(dir)) == 3 &&
               view->visualRect(row("c.qim")).isValid();
    }));
    ASSERT_TRUE(view->isVisible() && view->visualRect(row("c.qim")).isValid());
    auto click = [&](const char* name, Qt::KeyboardModifiers modifiers) {
        QTest::mouseClick(view->viewport(), Qt::LeftButton, modifiers, view->visualRect(row(name)).center());
    };
    CFileInformationDlg& pane = *dlg.Pane();
    auto showsDetailsOf = [&](const char* description) {
        return pane.NotAvailable()->isHidden() && Shown(dlg, kData) && Text(dlg, kData) == description;
    };

    click("a.qim", Qt::NoModifier);
    EXPECT_TRUE(showsDetailsOf("Plane 0"));
    click("b.qim", Qt::ControlModifier);
    ASSERT_EQ(dlg.selectedFiles().size(), 2);
    EXPECT_FALSE(pane.NotAvailable()->isHidden());
    EXPECT_FALSE(Shown(dlg, kDate));
    // Ctrl-clicking b again leaves a alone in the selection.
    click("b.qim", Qt::ControlModifier);
    ASSERT_EQ(dlg.selectedFiles(), QStringList{dir + "/a.qim"});
    EXPECT_TRUE(showsDetailsOf("Plane 0"));

    click("c.qim", Qt::ShiftModifier);
    ASSERT_EQ(dlg.selectedFiles().size(), 3);
    EXPECT_FALSE(pane.NotAvailable()->isHidden());
    click("b.qim", Qt::NoModifier);
    EXPECT_TRUE(pane.NotAvailable()->isHidden());
    EXPECT_TRUE(Shown(dlg, kRed) && !Shown(dlg, kData));
    dlg.reject();
}

TEST_F(FileDialogTest, FiltersAndThePlainDialog)
{
    EXPECT_EQ(CBrellinFileDialog::ConvertFilter(
                  "Image documents (*.qim)|*.qim|Pictures|*.png;*.jpg|All files (*.*)|*.*||"),
              (QStringList{"Image documents (*.qim)", "Pictures (*.png *.jpg)", "All files (*)"}));
    EXPECT_FALSE(MappedDriveToUNC(nullptr, "Z:\\data\\x.qim"));

    testutil::WriteFileText(folder + "/chosen.txt", "x");
    std::string out;
    int index = 2;
    testutil::WhenModal<QFileDialog>([](QFileDialog* dlg) {
        EXPECT_EQ(dlg->selectedNameFilter(), "Text (*.txt)");
        QMetaObject::invokeMethod(dlg, "accept");
    });
    EXPECT_TRUE(ShowFileDialog(true, folder + "/chosen.txt", "txt", "Pick", "All|*.*|Text|*.txt||", 0,
                               nullptr, &out, true, &index));
    EXPECT_EQ(out, folder + "/chosen.txt");
    EXPECT_EQ(index, 2);

    testutil::WhenModal<QFileDialog>([](QFileDialog* dlg) { dlg->close(); });
    out.clear();
    EXPECT_FALSE(ShowFileDialog(true, folder + "/chosen.txt", "", "Pick", "", 0, nullptr, &out, false));
    EXPECT_EQ(out, folder + "/chosen.txt");
}

} // namespace
