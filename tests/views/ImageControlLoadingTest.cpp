// Loading, creating, attaching and saving pictures, tiled images and overlays.
#include "ViewsFixture.h"

#include "documents/TiledImage.h"
#include "platform/base/EmfPlayer.h"
#include "platform/base/EmfWriter.h"
#include "platform/base/Format.h"

#include <filesystem>
#include <set>

namespace {

namespace fs = std::filesystem;

// Sends pictures, tiled images and metafile overlays out through an image control's save calls and
// back through its load calls, with Pillow as an independent reader of the saved pictures. The
// helpers bring pixels into one common text form, so that a file and a picture in memory compare
// as strings, and build small metafiles in memory. Files written by one step are read by later
// ones, so the order of steps within a test matters. Refusals are checked beside successes: a
// failed load must leave no earlier image or overlay in place, and a failed save must leave no
// stray file.
class LoadingTest : public ImageControlFixture {
protected:
    std::string Path(const std::string& name) const { return folder + "/" + name; }

    // Pixels of a picture file as Pillow reads them: "r,g,b;" per pixel, rows from the top.
    static std::string PillowPixels(const std::string& path, std::string* info = nullptr)
    {
        // Pixels go to standard output and the format, size and resolution to standard error, so
        // the pixel text stays free of anything else. A file without a resolution prints None
        // there.
        const std::string script = "import sys\nfrom PIL import Image\n"
                                   "im = Image.open(sys.argv[1])\n"
                                   "sys.stderr.write('%s %s %s' % (im.format, im.size, im.info.get('dpi')))\n"
                                   "im = im.convert('RGB')\n"
                                   "sys.stdout.write(''.join('%d,%d,%d;' % p for p in im.getdata()))\n";
        std::string out, err;
        // A fatal assertion needs a function returning void, so a failed run is recorded here and
        // the comparison in the caller goes on with whatever text came back.
        EXPECT_EQ(testutil::RunPython(script, {path}, &out, &err), 0) << err;
        if (info)
            *info = err;
        return out;
    }
    // Must keep exactly the text form and row order that the Python script prints, since the two
    // strings are compared whole. A pixel of red 1, green 2 and blue 3 gives "1,2,3;".
    static std::string OurPixels(const plat::Dib& d)
    {
        std::string s;
        for (int y = 0; y < d.GetHeight(); ++y)
            for (int x = 0; x < d.GetWidth(); ++x) {
                const plat::COLORREF c = d.GetPixelColor(x, y);
                s += plat::Format("%d,%d,%d;", plat::GetRValue(c), plat::GetGValue(c), plat::GetBValue(c));
            }
        return s;
    }
    // Collects the runs of digits in a text: "12,7;" gives 12 and 7. A number is stored when the
    // character after it arrives, so digits at the very end of the text would be dropped; the
    // pixel texts end in a semicolon and lose nothing.
    static std::vector<int> Numbers(const std::string& text)
    {
        std::vector<int> v;
        int n = 0;
        bool in = false;
        for (char c : text) {
            if (c >= '0' && c <= '9') {
                n = n * 10 + (c - '0');
                in = true;
            } else if (in) {
                v.push_back(n);
                n = 0;
                in = false;
            }
        }
        return v;
    }
    // One red line. The tests compare stored bytes with a fresh call of this method, so it must
    // give the same bytes each time.
    static std::vector<uint8_t> Emf()
    {
        plat::EmfWriter w;
        plat::Pen pen;
        pen.colour = plat::RGB(255, 0, 0);
        w.SelectObject(w.CreatePen(pen));
        w.MoveTo(0, 0);
        w.LineTo(40, 30);
        return w.Finish();
    }
    static std::vector<uint8_t> Wmf()
    {
        std::vector<uint8_t> out;
        // Metafile words are little-endian, so the low byte goes out first: 0x0214 becomes 14 02.
        auto p16 = [&](int v) {
            out.push_back(uint8_t(v));
            out.push_back(uint8_t(v >> 8));
        };
        // Header of nine words, move to (10, 20), line to (30, 40), end.
        for (int v : {1, 9, 0x300, 9 + 5 + 5 + 3, 0, 0, 5, 0, 0})
            p16(v);
        // A record starts with its length in words, split over two 16-bit halves, then its
        // function number, then the coordinates with y before x. The lengths 5, 5 and 3 plus the
        // header's 9 make the 22 words the header announces.
        for (int v : {5, 0, 0x0214, 20, 10, 5, 0, 0x0213, 40, 30, 3, 0, 0})
            p16(v);
        return out;
    }
};

TEST_F(LoadingTest, SavedPicturesAreReadBackByPillow)
{
    REQUIRE_PYTHON_MODULES("PIL");
    ASSERT_TRUE(control->SetPicture(Pattern(64, 48), true, true, false, false));
    const std::string ours = OurPixels(*control->GetPicture());
    struct Case {
        int encoder;
        const char* name;
        const char* format;
    };
    // These three encoders must give back every pixel unchanged. Encoder 2 loses detail and is
    // measured separately below.
    for (const Case& c : {Case{0, "p.bmp", "BMP"}, Case{1, "p.tif", "TIFF"}, Case{3, "p.png", "PNG"}}) {
        ASSERT_TRUE(control->SaveWithEncoder(Path(c.name), c.encoder, 100, nullptr)) << c.name;
        std::string info;
        EXPECT_EQ(PillowPixels(Path(c.name), &info), ours) << c.name;
        // The information text looks like "PNG (64, 48) ...", so the part before the first space
        // is the format Pillow recognised from the content, whatever the file name says.
        EXPECT_EQ(info.substr(0, info.find(' ')), c.format);
    }
    // SavePicture of a picture writes a Windows bitmap.
    ASSERT_TRUE(control->SavePicture(Path("saved.any"), nullptr));
    EXPECT_EQ(PillowPixels(Path("saved.any")), ours);

    // JPEG: within its loss, 72 dots per inch, and the quality is honoured.
    ASSERT_TRUE(control->SaveWithEncoder(Path("q90.jpg"), 2, 90, nullptr));
    ASSERT_TRUE(control->SaveWithEncoder(Path("q20.jpg"), 2, 20, nullptr));
    std::string info;
    // Both lists hold 64 * 48 * 3 = 9216 colour values in the same order, so equal positions can
    // be subtracted.
    const std::vector<int> a = Numbers(ours), b = Numbers(PillowPixels(Path("q90.jpg"), &info));
    ASSERT_EQ(a.size(), b.size());
    double total = 0;
    for (size_t i = 0; i < a.size(); ++i)
        total += std::abs(a[i] - b[i]);
    // The mean difference per colour value, on the scale of 0 to 255.
    EXPECT_LT(total / double(a.size()), 6.0);
    EXPECT_NE(info.find("JPEG"), std::string::npos);
    EXPECT_NE(info.find("(72, 72)"), std::string::npos) << info;
    EXPECT_LT(fs::file_size(Path("q20.jpg")), fs::file_size(Path("q90.jpg")));

    // Unknown encoders write nothing; failed saves leave no temporary file behind.
    auto listing = [&] {
        // Directory iteration has no defined order; a set makes the two listings comparable.
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(folder))
            names.insert(e.path().filename().string());
        return names;
    };
    const std::set<std::string> before = listing();
    EXPECT_FALSE(control->SaveWithEncoder(Path("p.x"), 4, 100, nullptr));
    EXPECT_FALSE(fs::exists(Path("p.x")));
    // A directory that already bears the target name makes the save fail at a point where the
    // encoder itself is valid. It must survive the attempt, and is removed before the listings are
    // compared.
    fs::create_directory(Path("taken.bmp"));
    EXPECT_FALSE(control->SaveWithEncoder(Path("taken.bmp"), 0, 100, nullptr));
    EXPECT_FALSE(control->GetLastErrorText().empty());
    EXPECT_TRUE(fs::is_directory(Path("taken.bmp")));
    fs::remove(Path("taken.bmp"));
    EXPECT_EQ(listing(), before);
}

TEST_F(LoadingTest, PicturesLoadCreateAndAttach)
{
    EXPECT_FALSE(control->CreatePicture(0, 10, 32, 0, true, false, false));
    EXPECT_FALSE(control->HasImage());
    ASSERT_TRUE(control->CreatePicture(16, 16, 32, plat::RGB(255, 0, 0), true, false, false));
    // The fill colour reads back with red in bits 16 to 23 and a full top byte, hence 0xFFFF0000.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            ASSERT_EQ(control->GetPicture()->GetPixel32(x, y), 0xFFFF0000u);
    EXPECT_EQ(control->GetLoadedWidth(), 16);
    EXPECT_TRUE(control->OwnsImage());

    ASSERT_TRUE(control->SaveWithEncoder(Path("red.png"), 3, 0, nullptr));
    testutil::WriteFileText(Path("bad.png"), "not a picture at all");
    // The red picture is still loaded at this point. The failed load gives it up, so the control
    // ends up empty and not with the old image.
    EXPECT_FALSE(control->LoadPicture(Path("bad.png"), true, nullptr, true, false));
    EXPECT_FALSE(control->HasImage());
    EXPECT_FALSE(control->GetLastErrorText().empty());
    ASSERT_TRUE(control->LoadPicture(Path("red.png"), true, nullptr, true, false));
    EXPECT_EQ(control->GetImageWidth(), 16);
    EXPECT_EQ(control->GetOverlaySize().x, 16);

    // A picture attached without ownership is never deleted by the control.
    plat::Dib mine(30, 20, 8);
    ASSERT_TRUE(control->SetPicture(&mine, false, true, false, false));
    EXPECT_EQ(control->GetImageWidth(), 30);
    EXPECT_EQ(control->GetLoadedWidth(), 16); // attaching leaves the loaded size
    control->ReleaseImage();
    EXPECT_TRUE(mine.IsValid());
    plat::Dib empty;
    EXPECT_FALSE(control->SetPicture(&empty, false, true, false, false));

    // Bitmap resources are the program's own; a file path is not one.
    EXPECT_FALSE(control->LoadBitmapResource(":/no/such/bitmap", true, false, false));
    EXPECT_FALSE(control->LoadBitmapResource(Path("red.png"), true, false, false));
    EXPECT_FALSE(control->HasImage());

    // Nothing loads into a control that was never made ready.
    CImageControl idle;
    EXPECT_FALSE(idle.CreatePicture(4, 4, 32, 0, true, false, false));
    EXPECT_FALSE(idle.LoadMetafileOverlay(Path("x.emf"), true, true, false));
}

TEST_F(LoadingTest, TiledImagesLoadCreateAttachAndSave)
{
    // Larger than 512 in both directions, so the image spreads over several 512 x 512 tiles and
    // the pixel read below lies outside the first one.
    ASSERT_TRUE(control->SetPicture(Pattern(700, 600), true, true, false, false));
    ASSERT_TRUE(control->SaveWithEncoder(Path("pattern.png"), 3, 0, nullptr));
    ASSERT_TRUE(control->LoadTiledImage(Path("pattern.png"), 0, 0, true, nullptr, true, false));
    ASSERT_NE(control->GetTiledImage(), nullptr);
    EXPECT_EQ(control->GetPicture(), nullptr);
    EXPECT_EQ(control->GetImageWidth(), 700);
    // The pattern keeps x ^ y in red, y in green and x in blue, each cut to a byte. For (650, 550)
    // that is 172, 38 and 138, so the expected value is 0xFFAC2689.
    EXPECT_EQ(control->GetPixel(650, 550), 0xFF000000u | ((650 ^ 550) & 0xFF) << 16 | (550 & 0xFF) << 8 | (650 & 0xFF));
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // tile folder's path begins with the fixture's folder.
    EXPECT_EQ(control->GetTiledImage()->GetFolder().rfind(folder, 0), 0u);
    // The picture encoders do not take a tiled image, and the refusal must come before a file is
    // created.
    EXPECT_FALSE(control->SaveWithEncoder(Path("t.bmp"), 0, 100, nullptr));
    EXPECT_FALSE(fs::exists(Path("t.bmp")));

    // SavePicture of a tiled image writes its tile file, which loads again.
    ASSERT_TRUE(control->SavePicture(Path("pattern.iti"), nullptr));
    // A width and height given here scale the image while loading: 700 x 600 comes in as 350 x
    // 300. The zeros used above keep the size of the file.
    ASSERT_TRUE(control->LoadTiledImage(Path("pattern.iti"), 350, 300, true, nullptr, true, false));
    EXPECT_EQ(control->GetImageWidth(), 350);

    ASSERT_TRUE(control->CreateImage(1000, 520, 8, 0, true, false, false));
    EXPECT_EQ(control->GetBitsPerPixel(), 8);
    // A refused size still costs the image that was there before.
    EXPECT_FALSE(control->CreateImage(10, 0, 8, 0, true, false, false));
    EXPECT_FALSE(control->HasImage());

    // The same tiled image attached again keeps its earlier ownership.
    auto* image = new CTiledImage(folder);
    ASSERT_TRUE(image->Create(64, 64, 32));
    ASSERT_TRUE(control->SetTiledImage(image, true, true, false, false));
    // If the false took effect here, nobody would delete the image, since the test keeps only a
    // bare pointer to it.
    ASSERT_TRUE(control->SetTiledImage(image, false, true, false, false));
    EXPECT_TRUE(control->OwnsImage());

    // A temporary folder that cannot be written: no image.
    control->SetTemporaryFolder(folder + "/no/such/folder");
    control->ReleaseImage();
    // The same file loaded earlier in this test, so the folder is what makes the difference.
    EXPECT_FALSE(control->LoadTiledImage(Path("pattern.png"), 0, 0, true, nullptr, true, false));
    EXPECT_FALSE(control->HasImage());
}

TEST_F(LoadingTest, OverlayMetafilesLoadAttachDetachAndSave)
{
    testutil::WriteFileBytes(Path("o.emf"), Emf());
    testutil::WriteFileBytes(Path("o.wmf"), Wmf());
    ASSERT_TRUE(control->LoadMetafileOverlay(Path("o.emf"), true, true, false));
    EXPECT_TRUE(control->OwnsOverlay());
    EXPECT_TRUE(control->IsMetafileOverlayShown());
    EXPECT_EQ(control->GetMetafileOverlay()->GetBits(), Emf());

    // The flag after the path differs from the first load, yet the control owns the overlay in
    // both cases.
    ASSERT_TRUE(control->LoadMetafileOverlay(Path("o.wmf"), false, true, false));
    EXPECT_TRUE(control->OwnsOverlay());
    plat::EmfHeader header;
    const auto& bits = control->GetMetafileOverlay()->GetBits();
    // The file was in the older 16-bit format. That its bits now carry a readable EMF header shows
    // they were converted while loading. The reference to them is used only here, before the next
    // load drops the overlay.
    EXPECT_TRUE(plat::EmfPlayer::ReadHeader(bits.data(), bits.size(), &header));

    EXPECT_FALSE(control->LoadMetafileOverlay(Path("missing.emf"), true, true, false));
    EXPECT_EQ(control->GetMetafileOverlay(), nullptr);
    EXPECT_FALSE(control->SaveMetafileOverlay(Path("none.emf")));

    // Attached without ownership: detaching hands it back, even when asked to delete.
    auto mine = plat::EnhMetafile::FromMemory(Emf());
    ASSERT_TRUE(control->SetMetafileOverlay(mine.get(), false, true, false));
    ASSERT_TRUE(control->SaveMetafileOverlay(Path("saved.nmf")));
    EXPECT_EQ(testutil::ReadFileBytes(Path("saved.nmf")), Emf());
    // Asked to delete, the call answers null, but an overlay that is not owned stays alive: the
    // same object is attached again right after this.
    EXPECT_EQ(control->DetachMetafileOverlay(true, false), nullptr);
    EXPECT_EQ(control->GetMetafileOverlay(), nullptr);
    ASSERT_TRUE(control->SetMetafileOverlay(mine.get(), false, true, false));
    EXPECT_EQ(control->DetachMetafileOverlay(false, false), mine.get());

    // Owned and detached: the caller takes it over.
    ASSERT_TRUE(control->LoadMetafileOverlay(Path("o.emf"), true, false, false));
    // The unique pointer deletes the overlay at the end of the test, as the control no longer
    // will.
    std::unique_ptr<plat::EnhMetafile> taken(control->DetachMetafileOverlay(false, false));
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(taken->GetBits(), Emf());
    // Needed only for the conversion below, so it stands after the checks that do without the
    // external tool.
    REQUIRE_COMMANDS("emf2svg-conv");
    std::string out;
    // The bytes in saved.nmf are plain EMF, so an outside converter can read them despite the
    // extension. Its error output is merged in to show up in the failure message.
    EXPECT_EQ(testutil::RunCommand("emf2svg-conv -i " + Path("saved.nmf") + " -o " + Path("o.svg") + " 2>&1", &out), 0)
        << out;
}

} // namespace
