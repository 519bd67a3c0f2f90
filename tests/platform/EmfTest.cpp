/*
 * Checks that enhanced metafiles are written, played, saved and reloaded correctly, that damaged
 * ones do no harm, and that old Windows metafiles convert to them. SampleMetafile draws one fixed
 * picture through the writer, and every test uses its bytes. LogSink takes the place of a drawing
 * surface: it turns the player's calls into text lines, which the tests look up. A change to the
 * sample's values or to a line's format therefore has to be matched in the expected strings. One
 * test also walks the records with a Python script, so the layout is judged independently of the
 * player.
 */
#include "common/TestUtil.h"
#include "fixtures/WmfBuilder.h"
#include "platform/base/EmfPlayer.h"
#include "platform/base/EmfRecords.h"
#include "platform/base/EmfWriter.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <sstream>

using namespace plat;

namespace {

// Writes down every call the player makes.
class LogSink : public EmfSink {
public:
    // Has compares whole lines, never parts of them. Pens, fonts and text strings go into lists of
    // their own, so the order of pen and font changes among the drawing calls is not recorded.
    std::vector<std::string> log;
    std::vector<Pen> pens;
    std::vector<Font> fonts;
    std::vector<std::string> texts;
    // Overwritten by each call, so a test sees the last transform the player set.
    Transform transform;

    void Add(const std::string& s) { log.push_back(s); }
    static std::string Pts(const DrawPoint* p, int n)
    {
        // Every point brings its own leading blank. Labels that already end in a blank, such as
        // those of rectangles and clips, therefore show two: "rect  6,5 60,50".
        std::ostringstream s;
        for (int i = 0; i < n; ++i)
            s << ' ' << p[i].x << ',' << p[i].y;
        return s.str();
    }
    void SetPen(const Pen& p) override { pens.push_back(p); }
    void SetBrush(const Brush& b) override
    {
        Add("brush " + std::to_string(b.style) + " " + std::to_string(b.colour));
    }
    void SetFont(const Font& f) override { fonts.push_back(f); }
    void SetTextColor(COLORREF c) override { Add("textcolour " + std::to_string(c)); }
    void SetBkColor(COLORREF) override {}
    void SetBkMode(int m) override { Add("bkmode " + std::to_string(m)); }
    void SetTextAlign(uint32_t a) override { Add("align " + std::to_string(a)); }
    void SetROP2(int r) override { Add("rop " + std::to_string(r)); }
    void SetPolyFillMode(int) override {}
    void SetStretchBltMode(int) override {}
    void SetTransform(const Transform& t) override { transform = t; }
    void MoveTo(int x, int y) override { Add("move " + std::to_string(x) + "," + std::to_string(y)); }
    void LineTo(int x, int y) override { Add("line " + std::to_string(x) + "," + std::to_string(y)); }
    void Polyline(const DrawPoint* p, int n) override { Add("polyline" + Pts(p, n)); }
    void PolylineTo(const DrawPoint* p, int n) override { Add("polylineto" + Pts(p, n)); }
    void PolyBezier(const DrawPoint* p, int n) override { Add("bezier" + Pts(p, n)); }
    void PolyBezierTo(const DrawPoint* p, int n) override { Add("bezierto" + Pts(p, n)); }
    void Polygon(const DrawPoint* p, int n) override { Add("polygon" + Pts(p, n)); }
    void PolyPolyline(const DrawPoint* p, const int* c, int n) override
    {
        // Notes the number of parts, then the size and points of the first part alone: two lines
        // of two points give "polypolyline 2 2 1,1 2,2".
        Add("polypolyline " + std::to_string(n) + " " + std::to_string(c[0]) + Pts(p, c[0]));
    }
    void PolyPolygon(const DrawPoint* p, const int* c, int n) override
    {
        // The points of all parts lie in one array, so the sizes of the first two add up to the
        // number printed. Further parts show only in the count.
        Add("polypolygon " + std::to_string(n) + Pts(p, c[0] + (n > 1 ? c[1] : 0)));
    }
    void Rectangle(int l, int t, int r, int b) override
    {
        Add("rect " + Pts(std::vector<DrawPoint>{{l, t}, {r, b}}.data(), 2));
    }
    void Ellipse(int l, int t, int r, int b) override
    {
        Add("ellipse " + Pts(std::vector<DrawPoint>{{l, t}, {r, b}}.data(), 2));
    }
    void SetPixel(int x, int y, COLORREF c) override
    {
        Add("pixel " + std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(c));
    }
    void ExtTextOut(int x, int y, uint32_t o, const DrawRect* r, const std::string& text) override
    {
        texts.push_back(text);
        Add("text " + std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(o) +
            (r ? " rect" : ""));
    }
    void StretchDib(const Dib& d, const DrawRect& s, const DrawRect& t, uint32_t) override
    {
        // Of the two rectangles only the source's top and the target's width are noted. The
        // sample's copy into columns 10 to 16 gives "dib 3x2 0 6".
        Add("dib " + std::to_string(d.GetWidth()) + "x" + std::to_string(d.GetHeight()) + " " +
            std::to_string(s.top) + " " + std::to_string(t.Width()));
        lastDib = d;
    }
    void BeginPath() override { Add("beginpath"); }
    void EndPath() override { Add("endpath"); }
    void CloseFigure() override { Add("close"); }
    void AbortPath() override { Add("abort"); }
    void StrokePath() override { Add("stroke"); }
    void FillPath() override { Add("fill"); }
    void StrokeAndFillPath() override { Add("strokefill"); }
    void IntersectClipRect(int l, int t, int r, int b) override
    {
        Add("clip " + Pts(std::vector<DrawPoint>{{l, t}, {r, b}}.data(), 2));
    }
    void ExcludeClipRect(int, int, int, int) override {}
    void SelectClipRegion(const std::vector<DrawRect>& rects, int mode) override
    {
        Add("region " + std::to_string(rects.size()) + " " + std::to_string(mode));
    }
    void SelectClipPath(int mode) override { Add("clippath " + std::to_string(mode)); }
    void SaveDC() override { Add("save"); }
    void RestoreDC(int n) override { Add("restore " + std::to_string(n)); }

    Dib lastDib;
    bool Has(const std::string& s) const { return std::find(log.begin(), log.end(), s) != log.end(); }
};

std::vector<uint8_t> SampleMetafile()
{
    EmfWriter w;
    w.SetDescription("Brellin", "Overlay");
    w.SetFrame({0, 0, 2500, 1250}); // 100 x 50 pixels of 0.25 mm
    uint32_t pen = w.CreatePen(
        Pen{PS_GEOMETRIC | PS_USERSTYLE | PS_ENDCAP_SQUARE | PS_JOIN_BEVEL, 2, RGB(255, 0, 0), {15, 18}});
    w.SelectObject(pen);
    w.SetBkMode(TRANSPARENT);
    w.SetROP2(R2_XORPEN);
    w.MoveTo(1, 2);
    w.LineTo(30, 40);
    // These points fit in 16 bits and call for the short record form. The polygon's 70000 and
    // -40000 lie outside -32768 to 32767 and need the 32-bit form, so both are exercised.
    DrawPoint small[] = {{0, 0}, {10, 5}, {20, 0}};
    w.Polyline(small, 3);
    DrawPoint big[] = {{0, 0}, {70000, 5}, {-40000, 9}};
    w.Polygon(big, 3);
    int counts[] = {2, 2};
    DrawPoint pp[] = {{1, 1}, {2, 2}, {3, 3}, {4, 4}};
    w.PolyPolyline(pp, counts, 2);
    w.BeginPath();
    w.MoveTo(0, 0);
    w.PolylineTo(small, 3);
    w.EndPath();
    w.StrokePath();
    // The stock pen is selected first, so the created pen is no longer in use when it is deleted.
    w.SelectObject(EMF_STOCK | BLACK_PEN);
    w.DeleteObject(pen);
    Font f;
    f.face = "Microsoft Sans Serif";
    f.height = -11;
    f.weight = FW_BOLD;
    uint32_t font = w.CreateFont(f);
    w.SelectObject(font);
    w.SetTextAlign(TA_CENTER | TA_BASELINE);
    // One advance for each UTF-16 unit, not for each byte: the text is four bytes of UTF-8 but
    // three units.
    std::vector<int> dx = {5, 5, 5};
    w.ExtTextOut(50, 25, 0, nullptr, "20\xC2\xB0", &dx);
    w.IntersectClipRect(0, 0, 100, 50);
    w.SelectClipRegion({{0, 0, 10, 10}, {20, 20, 30, 30}}, RGN_AND);
    w.SaveDC();
    w.SetPixel(3, 4, RGB(1, 2, 3));
    w.RestoreDC(-1);
    Dib d(3, 2, 32);
    d.SetPixelColor(0, 0, RGB(9, 8, 7));
    w.StretchDib(d, {0, 0, 3, 2}, {10, 10, 16, 14}, SRCCOPY);
    return w.Finish();
}

} // namespace

TEST(Emf, WriterLaysOutHeaderAndRecords)
{
    std::vector<uint8_t> bytes = SampleMetafile();
    EmfHeader h;
    ASSERT_TRUE(EmfPlayer::ReadHeader(bytes.data(), bytes.size(), &h));
    EXPECT_EQ(h.bytes, bytes.size());
    EXPECT_EQ(h.frame.right, 2500);
    // The frame is in hundredths of a millimetre, so 2500 divided by 25 for a 0.25 mm pixel gives
    // 100.
    EXPECT_EQ(h.FramePixels().right, 100);
    // The explicit length of 15 keeps the zero between the two names, where a plain literal would
    // end.
    EXPECT_EQ(h.description, std::string("Brellin\0Overlay", 15));
    // The pen is deleted before the font is created, so the font may take over its slot. Two is
    // then the least count, as slot 0 belongs to the metafile itself.
    EXPECT_GE(h.handles, 2);

    // Walk the records independently: sizes, count, the 16- and 32-bit forms and the end record.
    REQUIRE_PYTHON_MODULES("struct");
    std::string path = testutil::MakeTempDir("emf") + "/a.emf";
    testutil::WriteFileBytes(path, bytes);
    // Each record begins with its type and its size. The size must be a multiple of four and at
    // least 8, which also keeps the loop moving forward. Offset 52 holds the header's own count of
    // records, and the last record must end exactly where the file does.
    const char* script = R"(
import struct, sys
data = open(sys.argv[1], 'rb').read()
pos = 0; types = []
while pos < len(data):
    t, n = struct.unpack_from('<II', data, pos)
    assert n % 4 == 0 and n >= 8
    types.append(t); pos += n
hdr = struct.unpack_from('<I', data, 52)[0]
assert pos == len(data)
print(len(types) == hdr, types[0], types[-1], ' '.join(map(str, types)))
)";
    std::string out;
    ASSERT_EQ(testutil::RunPython(script, {path}, &out), 0) << out;
    std::istringstream in(out);
    std::string countOk;
    int first, last;
    in >> countOk >> first >> last;
    EXPECT_EQ(countOk, "True");
    EXPECT_EQ(first, int(EMR_HEADER));
    EXPECT_EQ(last, int(EMR_EOF));
    std::string types;
    std::getline(in, types);
    // The blanks on both sides keep a short number from matching inside a longer one, such as the
    // polygon's 3 inside 30. The end record comes last without a blank after it, so it could not
    // be looked up this way.
    for (int t : {EMR_EXTCREATEPEN, EMR_POLYLINE16, EMR_POLYGON, EMR_POLYPOLYLINE16, EMR_POLYLINETO16,
                  EMR_EXTCREATEFONTINDIRECTW, EMR_EXTTEXTOUTW, EMR_EXTSELECTCLIPRGN, EMR_STRETCHDIBITS})
        EXPECT_NE(types.find(" " + std::to_string(t) + " "), std::string::npos) << t;
}

TEST(Emf, PlayerReplaysWhatWasWritten)
{
    std::vector<uint8_t> bytes = SampleMetafile();
    LogSink sink;
    ASSERT_TRUE(EmfPlayer::Play(bytes.data(), bytes.size(), sink));
    ASSERT_FALSE(sink.pens.empty());
    // The first pen is the default one set before playing; then the recorded ones.
    const Pen& user = sink.pens[1];
    EXPECT_EQ(user.Kind(), PS_USERSTYLE);
    EXPECT_EQ(user.style & PS_ENDCAP_MASK, PS_ENDCAP_SQUARE);
    EXPECT_EQ(user.style & PS_JOIN_MASK, PS_JOIN_BEVEL);
    EXPECT_EQ(user.width, 2);
    EXPECT_EQ(user.colour, RGB(255, 0, 0));
    EXPECT_EQ(user.dashes, (std::vector<uint32_t>{15, 18}));
    EXPECT_EQ(sink.pens.back(), (Pen{PS_SOLID, 0, 0, {}})); // stock black pen
    ASSERT_GE(sink.fonts.size(), 2u);
    EXPECT_EQ(sink.fonts.back().face, "Microsoft Sans Serif");
    EXPECT_EQ(sink.fonts.back().height, -11);
    EXPECT_EQ(sink.fonts.back().weight, FW_BOLD);
    ASSERT_EQ(sink.texts.size(), 1u);
    EXPECT_EQ(sink.texts[0], "20\xC2\xB0");
    // Constants appear as their values: XOR drawing is 7, and centre 6 with baseline 24 gives
    // "align 30". The pixel's colour is 1 + 2 * 256 + 3 * 65536 = 197121.
    for (const char* s :
         {"move 1,2", "line 30,40", "polyline 0,0 10,5 20,0", "polygon 0,0 70000,5 -40000,9",
          "polypolyline 2 2 1,1 2,2", "beginpath", "polylineto 0,0 10,5 20,0", "stroke", "rop 7", "bkmode 1",
          "align 30", "text 50,25 0", "clip  0,0 100,50", "region 2 1", "pixel 3,4 197121", "dib 3x2 0 6"})
        EXPECT_TRUE(sink.Has(s)) << s;
    EXPECT_EQ(sink.lastDib.GetPixelColor(0, 0), RGB(9, 8, 7));
    // The player puts its own save and restore around the picture, so that state set by the
    // records does not stay behind on the surface.
    EXPECT_EQ(sink.log.front(), "save");
    EXPECT_EQ(sink.log.back(), "restore -1");

    // Into a target rectangle twice the frame: everything scales by 2.
    DrawRect target{10, 20, 210, 120};
    LogSink scaled;
    ASSERT_TRUE(EmfPlayer::Play(bytes.data(), bytes.size(), scaled, &target));
    // The target is 200 by 100 for a frame of 100 by 50, and its top left corner becomes the
    // shift.
    EXPECT_DOUBLE_EQ(scaled.transform.m11, 2.0);
    EXPECT_DOUBLE_EQ(scaled.transform.m22, 2.0);
    EXPECT_DOUBLE_EQ(scaled.transform.dx, 10.0);
    EXPECT_DOUBLE_EQ(scaled.transform.dy, 20.0);
}

TEST(Emf, UnknownRecordsAreSkippedAndDamageIsRefused)
{
    std::vector<uint8_t> bytes = SampleMetafile();
    // Put an unknown record (type 200, 16 bytes) right after the header.
    uint32_t headerSize = bytes[4] | bytes[5] << 8;
    std::vector<uint8_t> extra = {200, 0, 0, 0, 16, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
    std::vector<uint8_t> withUnknown = bytes;
    // The header's totals stay as they were, now 16 bytes and one record short, and playing must
    // succeed all the same.
    withUnknown.insert(withUnknown.begin() + headerSize, extra.begin(), extra.end());
    LogSink a, b;
    ASSERT_TRUE(EmfPlayer::Play(bytes.data(), bytes.size(), a));
    ASSERT_TRUE(EmfPlayer::Play(withUnknown.data(), withUnknown.size(), b));
    EXPECT_EQ(a.log, b.log);

    std::string error;
    EmfHeader h;
    const uint8_t junk[100] = {1, 2, 3};
    EXPECT_FALSE(EmfPlayer::ReadHeader(junk, sizeof junk, &h, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(EnhMetafile::FromFile("/nonexistent.emf", &error), nullptr);

    // Cut short or scribbled over: no crash, no overrun (the sanitizer build checks).
    for (size_t cut = 0; cut < bytes.size(); cut += 7) {
        LogSink s;
        EmfPlayer::Play(bytes.data(), cut, s);
    }
    // A fixed seed repeats the same damage on each run with the same library, so a crash can be
    // reproduced.
    std::srand(3);
    for (int round = 0; round < 200; ++round) {
        std::vector<uint8_t> bad = bytes;
        // Up to six bytes change, as a position can come up twice. Whether playing then succeeds
        // is left open.
        for (int k = 0; k < 6; ++k)
            bad[size_t(std::rand()) % bad.size()] = uint8_t(std::rand());
        LogSink s;
        EmfPlayer::Play(bad.data(), bad.size(), s);
    }
}

TEST(Emf, MetafileFilesRoundTrip)
{
    std::vector<uint8_t> bytes = SampleMetafile();
    std::string dir = testutil::MakeTempDir("emf");
    std::string error;
    auto m = EnhMetafile::FromMemory(bytes, &error);
    ASSERT_NE(m, nullptr) << error;
    ASSERT_TRUE(m->Save(dir + "/copy.nmf", &error)) << error;
    auto back = EnhMetafile::FromFile(dir + "/copy.nmf", &error);
    ASSERT_NE(back, nullptr) << error;
    // Compared byte for byte: saving and loading may not rearrange or rewrite records.
    EXPECT_EQ(back->GetBits(), bytes);
    EXPECT_FALSE(m->Save("/nonexistent/dir/x.nmf", &error));
}

TEST(Emf, OldWindowsMetafilesAreConverted)
{
    // Each record is a function number and its 16-bit parameters. Moves, lines, rectangles and
    // text give y before x, while the polyline gives its count and then x before y. A new object
    // takes the lowest free slot, and later records name it by that slot, so even the palette has
    // to be counted.
    testfix::WmfBuilder b;
    b.Rec(0x00F7, {0x300, 0});                 // palette: takes slot 0, not drawn
    b.Rec(0x02FA, {PS_DASH, 3, 0, 0x00FF, 0}); // pen, slot 1: red, width 3
    b.Rec(0x012D, {1});
    b.Rec(0x0214, {20, 10}); // move to (10, 20)
    b.Rec(0x0213, {40, 30}); // line to (30, 40)
    b.Rec(0x0325, {3, 0, 0, 5, 5, 10, 0});
    // The colour comes as two words, low word first: 0x3322 and 0x11 make 0x113322, logged as
    // 1127202.
    b.Rec(0x02FC, {BS_SOLID, 0x3322, 0x11, 0}); // brush, slot 2
    b.Rec(0x012D, {2});
    b.Rec(0x041B, {50, 60, 5, 6});                      // rectangle (6, 5) - (60, 50)
    // The characters are packed two to a word, and the odd third one is filled up with a zero byte
    // that must not reach the text.
    b.Rec(0x0521, {3, 'A' | ('B' << 8), 0xB0, 70, 80}); // "AB°" at (80, 70)
    b.Rec(0x01F0, {1});
    b.Rec(0x02FA, {PS_SOLID, 0, 0, 0xFF00, 0}); // takes the freed slot 1: green
    // Slot 1 now has to mean the green pen. A converter that kept the old entry, or gave the new
    // pen slot 3, would draw the last line in the wrong colour.
    b.Rec(0x012D, {1});
    b.Rec(0x0213, {1, 1});
    std::string error;
    auto m = EnhMetafile::FromWindowsMetafile(b.File(true), &error);
    ASSERT_NE(m, nullptr) << error;
    LogSink sink;
    ASSERT_TRUE(m->Play(sink, nullptr, &error)) << error;
    // The default pen, the dashed red one and the green one, in the order they were selected.
    ASSERT_EQ(sink.pens.size(), 3u);
    EXPECT_EQ(sink.pens[1].colour, RGB(255, 0, 0));
    EXPECT_EQ(sink.pens[1].width, 3);
    EXPECT_EQ(sink.pens[1].Kind(), PS_DASH);
    EXPECT_EQ(sink.pens[2].colour, RGB(0, 255, 0));
    for (const char* s : {"move 10,20", "line 30,40", "polyline 0,0 5,5 10,0", "rect  6,5 60,50",
                          "brush 0 1127202", "line 1,1"})
        EXPECT_TRUE(sink.Has(s)) << s;
    ASSERT_EQ(sink.texts.size(), 1u);
    EXPECT_EQ(sink.texts[0], "AB\xC2\xB0");
    // The placeable header's box of 254 x 127 units at 254 units an inch is one inch
    // by half an inch: 25.4 mm by 12.7 mm.
    EXPECT_EQ(m->GetHeader().frame.right, 2540);
    EXPECT_EQ(m->GetHeader().frame.bottom, 1270);
    // One inch is 101.6 pixels of 0.25 mm, spread over 254 units, so about 0.4. The tolerance
    // leaves room for a frame rounded to 101 or 102 pixels.
    EXPECT_NEAR(sink.transform.m11, 101.6 / 254, 0.01);

    // Damaged or foreign bytes are refused.
    std::vector<uint8_t> good = b.File(false);
    // The placeable header is optional: the plain form converts as well.
    EXPECT_NE(EnhMetafile::FromWindowsMetafile(good, &error), nullptr) << error;
    std::vector<uint8_t> cut(good.begin(), good.end() - 10);
    EXPECT_EQ(EnhMetafile::FromWindowsMetafile(cut, &error), nullptr);
    // An enhanced metafile is refused here too, so the two kinds are not mixed up.
    EXPECT_EQ(EnhMetafile::FromWindowsMetafile(SampleMetafile(), &error), nullptr);
    std::srand(5);
    for (int round = 0; round < 200; ++round) {
        std::vector<uint8_t> bad = good;
        for (int k = 0; k < 4; ++k)
            bad[size_t(std::rand()) % bad.size()] = uint8_t(std::rand());
        auto converted = EnhMetafile::FromWindowsMetafile(bad, nullptr);
        // Some damage still leaves a file that converts, so both outcomes are accepted, but
        // whatever was converted must play without a crash.
        if (converted) {
            LogSink s;
            converted->Play(s);
        }
    }

    // Opening a file takes either kind.
    std::string dir = testutil::MakeTempDir("wmf");
    // Both files have the same extension, so the kind has to be told from the contents. FromFile,
    // by contrast, must refuse the old kind.
    testutil::WriteFileBytes(dir + "/old.nmf", good);
    testutil::WriteFileBytes(dir + "/new.nmf", SampleMetafile());
    EXPECT_NE(EnhMetafile::FromFileAnyKind(dir + "/old.nmf", &error), nullptr) << error;
    EXPECT_NE(EnhMetafile::FromFileAnyKind(dir + "/new.nmf", &error), nullptr) << error;
    EXPECT_EQ(EnhMetafile::FromFile(dir + "/old.nmf", &error), nullptr);
}
