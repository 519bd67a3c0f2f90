// The overlay tool's importers and text export: the overlay text rules, the
// shapefile and KML imports checked against GDAL's reading of the same files,
// the text round trip, and failures that leave the folder as it was.
#include "overlaytool/import/OverlayImport.h"

#include "common/TestUtil.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <sstream>

namespace {

struct Pt {
    float lat;
    float lon;
};
using Lines = std::vector<std::vector<Pt>>;

// Read from the byte layout alone: per record a little-endian int32 sequence
// number, int16 type, int16 count, then count (float32 latitude, float32 longitude).
Lines ReadQlo(const std::string& path, std::vector<int>* sequence = nullptr)
{
    const std::vector<uint8_t> b = testutil::ReadFileBytes(path);
    Lines lines;
    size_t off = 0;
    while (off + 8 <= b.size()) {
        int32_t seq;
        int16_t type, count;
        std::memcpy(&seq, &b[off], 4);
        std::memcpy(&type, &b[off + 4], 2);
        std::memcpy(&count, &b[off + 6], 2);
        EXPECT_EQ(type, 1);
        if (sequence)
            sequence->push_back(seq);
        off += 8;
        std::vector<Pt> line;
        for (int i = 0; i < count && off + 8 <= b.size(); ++i, off += 8) {
            Pt p;
            std::memcpy(&p.lat, &b[off], 4);
            std::memcpy(&p.lon, &b[off + 4], 4);
            line.push_back(p);
        }
        lines.push_back(line);
    }
    EXPECT_EQ(off, b.size()) << path;
    return lines;
}

// Records joined again where the writer split a long polyline (a record that
// starts with the point the one before it ended with, both at the limit).
Lines JoinContinuations(const Lines& in)
{
    Lines out;
    for (const auto& line : in) {
        if (!out.empty() && out.back().size() >= 32767 && !line.empty() &&
            out.back().back().lat == line.front().lat && out.back().back().lon == line.front().lon &&
            (out.back().size() - 32767) % 32766 == 0)
            out.back().insert(out.back().end(), line.begin() + 1, line.end());
        else
            out.push_back(line);
    }
    return out;
}

std::string Dir()
{
    return testutil::MakeTempDir("import");
}

TEST(OverlayText, LinesPointsAndSkippedText)
{
    const std::string d = Dir();
    testutil::WriteFileText(d + "/a.txt", "0 50\nLINE,0\r\n0 51\r\n1 52\r\nLINE here\n2 53\n"
                                           "LINE\n-5.5 50.25 and a word\nletters only\n10 91\n+7 -8.5\n"
                                           "LINE\nLINE\n170 10\n-170 12");
    const TOverlayImportResult r = ImportTextOverlayFile(d + "/a.txt", d + "/a.qlo");
    ASSERT_TRUE(r.ok) << r.error;
    std::vector<int> seq;
    const Lines lines = ReadQlo(d + "/a.qlo", &seq);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(seq, (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(lines[0].size(), 1u); // the point before the first LINE is a line of its own
    ASSERT_EQ(lines[1].size(), 2u);
    EXPECT_EQ(lines[1][1].lat, 52.0f);
    EXPECT_EQ(lines[1][1].lon, 1.0f);
    ASSERT_EQ(lines[2].size(), 1u);
    ASSERT_EQ(lines[3].size(), 2u); // 10 91 dropped without breaking the line
    EXPECT_EQ(lines[3][0].lat, 50.25f);
    EXPECT_EQ(lines[3][0].lon, -5.5f);
    EXPECT_EQ(lines[3][1].lat, -8.5f);
    EXPECT_EQ(lines[3][1].lon, 7.0f);
    ASSERT_EQ(lines[4].size(), 2u); // the last line needs no LINE after it
    EXPECT_EQ(lines[4][1].lon, -170.0f);
}

TEST(OverlayText, ExportWritesTheFixedColumnsAndRefusesBadPoints)
{
    const std::string d = Dir();
    // One record: (lat 10, lon 200) and (lat -45.125, lon -3.5).
    std::vector<uint8_t> b = {1, 0, 0, 0, 1, 0, 2, 0};
    for (float v : {10.0f, 200.0f, -45.125f, -3.5f}) {
        uint8_t x[4];
        std::memcpy(x, &v, 4);
        b.insert(b.end(), x, x + 4);
    }
    testutil::WriteFileBytes(d + "/a.qlo", b);
    const TOverlayImportResult r = ExportOverlayTextFile(d + "/a.qlo", d + "/a.txt");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(testutil::ReadFileText(d + "/a.txt"),
              "LINE,0\r\n -160.000000       10.000000\r\n   -3.500000      -45.125000\r\n");

    // The missing-coordinate mark fails the export; the text file there before stays.
    const float missing = 400.0f;
    std::memcpy(&b[16], &missing, 4);
    testutil::WriteFileBytes(d + "/b.qlo", b);
    testutil::WriteFileText(d + "/b.txt", "old");
    const TOverlayImportResult bad = ExportOverlayTextFile(d + "/b.qlo", d + "/b.txt");
    EXPECT_FALSE(bad.ok);
    EXPECT_FALSE(bad.error.empty());
    EXPECT_EQ(testutil::ReadFileText(d + "/b.txt"), "old");
    // A record of no points is a line of its own; of a file cut short in its last record, the
    // records before are exported, and the note says so.
    std::vector<uint8_t> c = testutil::ReadFileBytes(d + "/a.qlo");
    const std::vector<uint8_t> empty = {2, 0, 0, 0, 1, 0, 0, 0};
    c.insert(c.end(), empty.begin(), empty.end());
    c.insert(c.end(), b.begin(), b.end() - 3);
    testutil::WriteFileBytes(d + "/c.qlo", c);
    const TOverlayImportResult cut = ExportOverlayTextFile(d + "/c.qlo", d + "/c.txt");
    ASSERT_TRUE(cut.ok) << cut.error;
    EXPECT_EQ(testutil::ReadFileText(d + "/c.txt"),
              "LINE,0\r\n -160.000000       10.000000\r\n   -3.500000      -45.125000\r\nLINE,0\r\n");
    EXPECT_NE(cut.note.find("Only the records before the damage were exported."), std::string::npos) << cut.note;
}

TEST(OverlayKml, CoordinatesPartedByBlanksAndLineBreaks)
{
    const std::string d = Dir();
    testutil::WriteFileText(d + "/a.kml",
                            "<?xml version=\"1.0\"?><kml xmlns=\"http://www.opengis.net/kml/2.2\"><Document>"
                            "<Placemark><LineString><coordinates>1,2,0 3,4,0  5,6,0</coordinates></LineString>"
                            "</Placemark><Placemark><LineString><coordinates>\n  7,8,100\n\t9,10,100\r\n11,12,100\n"
                            "</coordinates></LineString></Placemark>"
                            "<Placemark><Point><coordinates>x,y 13,14</coordinates></Point></Placemark>"
                            "</Document></kml>");
    const TOverlayImportResult r = ImportKMLOverlayFile(d + "/a.kml", d + "/a.qlo", d);
    ASSERT_TRUE(r.ok) << r.error;
    const Lines lines = ReadQlo(d + "/a.qlo");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].size(), 3u);
    ASSERT_EQ(lines[1].size(), 3u);
    EXPECT_EQ(lines[1][2].lat, 12.0f);
    EXPECT_EQ(lines[1][2].lon, 11.0f);
    ASSERT_EQ(lines[2].size(), 1u);
    EXPECT_EQ(lines[2][0].lat, 14.0f);
    EXPECT_TRUE(r.note.empty()) << r.note;
}

// An archive that links more documents than are read imports those read and says how many
// were left out.
TEST(OverlayImport, KmzBeyondTheDocumentBoundSaysHowManyWereLeftOut)
{
    const std::string d = Dir();
    auto document = [](int n, const std::string& links) {
        return "<?xml version=\"1.0\"?><kml xmlns=\"http://www.opengis.net/kml/2.2\"><Document>" + links +
               "<Placemark><Point><coordinates>" + std::to_string(n % 90) + ",1</coordinates></Point>"
               "</Placemark></Document></kml>";
    };
    constexpr int kLinked = 1030;
    std::vector<std::pair<std::string, std::string>> entries{{"doc.kml", ""}};
    std::string links;
    for (int i = 1; i <= kLinked; ++i) {
        entries.emplace_back("l" + std::to_string(i) + ".kml", document(i, ""));
        links += "<NetworkLink><Link><href>l" + std::to_string(i) + ".kml</href></Link></NetworkLink>";
    }
    entries[0].second = document(0, links);
    testutil::WriteFileBytes(d + "/many.kmz", testutil::ZipArchive(entries));
    const TOverlayImportResult r = ImportKMLOverlayFile(d + "/many.kmz", d + "/many.qlo", d);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.records, 1024);
    EXPECT_EQ(r.note, "Only the first 1024 documents of the archive were read: 7 further linked documents "
                      "were left out.");
}

// Nothing usable, unreadable or missing sources: refused with a reason, and
// the overlay of that name (if any) stays as it was, with no file left beside it.
TEST(OverlayImport, FailuresWriteNothing)
{
    const std::string d = Dir();
    testutil::WriteFileText(d + "/keep.qlo", "previous");
    testutil::WriteFileText(d + "/letters.txt", "no numbers\nhere\n");
    testutil::WriteFileText(d + "/three.txt", "1 2\n3 4\nLINE\n5 6\n");
    std::vector<uint8_t> noise(4096);
    uint32_t s = 12345;
    for (auto& c : noise)
        c = static_cast<uint8_t>((s = s * 1103515245u + 12345u) >> 24);
    testutil::WriteFileBytes(d + "/noise.txt", noise);
    testutil::WriteFileBytes(d + "/noise.kml", noise);
    testutil::WriteFileBytes(d + "/noise.shp", noise);
    testutil::WriteFileBytes(d + "/noise.shx", noise);
    // A KMZ whose main document lies about its size.
    std::vector<uint8_t> liar =
        testutil::ZipArchive({{"doc.kml", "<kml><Placemark><Point><coordinates>1,2</coordinates></Point>"
                                          "</Placemark></kml>"}},
                             {"doc.kml", 10});
    testutil::WriteFileBytes(d + "/liar.kmz", liar);
    struct Case {
        const char* what;
        TOverlayImportResult (*run)(const std::string& src, const std::string& dst);
        const char* source;
        const char* reason = "";
    };
    const Case cases[] = {
        {"text without numbers", &ImportTextOverlayFile, "letters.txt"},
        {"random bytes as text", &ImportTextOverlayFile, "noise.txt"},
        {"missing text", &ImportTextOverlayFile, "none.txt"},
        {"text past the most points",
         [](const std::string& a, const std::string& b) {
             TOverlayImportControl control;
             control.maxPoints = 2;
             return ImportTextOverlayFile(a, b, control);
         },
         "three.txt", "more than 2 points"},
        {"random bytes as KML",
         [](const std::string& a, const std::string& b) { return ImportKMLOverlayFile(a, b, std::string()); },
         "noise.kml"},
        {"KMZ whose main document is damaged",
         [](const std::string& a, const std::string& b) { return ImportKMLOverlayFile(a, b, Dir()); },
         "liar.kmz", "\"doc.kml\" is damaged"},
        {"random bytes as shapefile", &ImportShapefileOverlayFile, "noise.shp"},
        {"missing shapefile", &ImportShapefileOverlayFile, "none.shp"},
    };
    for (const Case& c : cases) {
        const TOverlayImportResult r = c.run(d + "/" + c.source, d + "/keep.qlo");
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_FALSE(r.error.empty()) << c.what;
        EXPECT_NE(r.error.find(c.reason), std::string::npos) << c.what << ": " << r.error;
        EXPECT_EQ(testutil::ReadFileText(d + "/keep.qlo"), "previous") << c.what;
    }
    std::string listing;
    testutil::RunCommand("ls -A '" + d + "' | grep -c qlo", &listing);
    EXPECT_EQ(listing, "1\n") << "a temporary overlay was left behind";
}

// Written by GDAL from GeoJSON: lines (one across the dateline, one of 70 000
// points, shapefile only), a polygon with a hole and a multipoint, as
// shapefiles, as KML and as a KMZ of two layers;
// what GDAL reads back from those files is what the overlays must hold.
const char* kGdalScript = R"PY(
import json, math, os, re, subprocess, sys
d = sys.argv[1]
def fc(feats): return {"type": "FeatureCollection", "features": [{"type": "Feature", "properties": {"n": i}, "geometry": g} for i, g in enumerate(feats)]}
big = [[round(-179.0 + i * 0.005, 6), round(40.0 * math.sin(i * 0.001), 6)] for i in range(70000)]
big = [[x if x <= 180 else round(x - 360, 6), y] for x, y in big]
lines = [{"type": "LineString", "coordinates": [[170.5, 10.25], [179.75, 11.0], [-179.5, 11.5], [-170.125, 12.0]]},
         {"type": "LineString", "coordinates": big},
         {"type": "MultiLineString", "coordinates": [[[1, 2], [3, 4]], [[5, 6], [7, 8], [9, 10]]]}]
polys = [{"type": "Polygon", "coordinates": [[[0, 0], [10, 0], [10, 10], [0, 10], [0, 0]], [[2, 2], [2, 4], [4, 4], [4, 2], [2, 2]]]}]
mpts = [{"type": "MultiPoint", "coordinates": [[1, 1], [2, -2], [3, 3.5], [-4, 4], [5, -5.25]]}]
for name, feats in (("lines", lines), ("polys", polys), ("mpts", mpts)):
    json.dump(fc(feats), open(f"{d}/{name}.geojson", "w"))
    subprocess.run(["/usr/bin/ogr2ogr", "-f", "ESRI Shapefile", f"{d}/{name}.shp", f"{d}/{name}.geojson"], check=True, capture_output=True)
json.dump(fc(lines[:1] + lines[2:] + polys + mpts), open(f"{d}/all.geojson", "w"))
subprocess.run(["/usr/bin/ogr2ogr", "-f", "KML", f"{d}/all.kml", f"{d}/all.geojson"], check=True, capture_output=True)
# A KMZ as GDAL writes it: doc.kml links each layer's document in "layers/".
json.dump(fc(lines[:1] + lines[2:]), open(f"{d}/a_lines.geojson", "w"))
json.dump(fc(polys + mpts), open(f"{d}/b_rest.geojson", "w"))
subprocess.run(["/usr/bin/ogr2ogr", "-f", "GPKG", f"{d}/s.gpkg", f"{d}/a_lines.geojson"], check=True, capture_output=True)
subprocess.run(["/usr/bin/ogr2ogr", "-f", "GPKG", "-update", f"{d}/s.gpkg", f"{d}/b_rest.geojson"], check=True, capture_output=True)
subprocess.run(["/usr/bin/ogr2ogr", "-f", "LIBKML", f"{d}/all.kmz", f"{d}/s.gpkg"], check=True, capture_output=True)
def groups(wkt, join):
    out = []
    for m in re.finditer(r"^\s*(POINT|LINESTRING|MULTILINESTRING|POLYGON|MULTIPOINT|MULTIPOLYGON)\s*(?:Z\s*)?\((.*)\)\s*$", wkt, re.M):
        body = m.group(2)
        inner = re.findall(r"\(([^()]*)\)", "(" + body + ")")
        pts = [[p.split()[:2] for p in g.split(",") if p.strip()] for g in inner]
        if join and m.group(1) == "MULTIPOINT":
            pts = [sum(pts, [])]
        out += pts
    return out
for name, path, join in (("shp", "lines.shp polys.shp mpts.shp", True), ("kml", "all.kml", False), ("kmz", "all.kmz", False)):
    res = []
    for p in path.split():
        txt = subprocess.run(["/usr/bin/ogrinfo", "-ro", "-al", "-q", f"{d}/{p}"], check=True, capture_output=True, text=True).stdout
        res += groups(txt, join)
    with open(f"{d}/{name}.ref", "w") as f:
        for g in res:
            f.write("LINE\n")
            for x, y in g: f.write(f"{x} {y}\n")
)PY";

Lines ReadReference(const std::string& path)
{
    Lines lines;
    std::istringstream in(testutil::ReadFileText(path));
    std::string line;
    while (std::getline(in, line)) {
        if (line == "LINE") {
            lines.emplace_back();
            continue;
        }
        double x = 0, y = 0;
        std::istringstream(line) >> x >> y;
        lines.back().push_back({static_cast<float>(y), static_cast<float>(x)});
    }
    return lines;
}

void ExpectSameLines(const Lines& ours, const Lines& reference, const char* what)
{
    ASSERT_EQ(ours.size(), reference.size()) << what;
    for (size_t i = 0; i < ours.size(); ++i) {
        ASSERT_EQ(ours[i].size(), reference[i].size()) << what << " line " << i;
        for (size_t j = 0; j < ours[i].size(); ++j) {
            ASSERT_NEAR(ours[i][j].lat, reference[i][j].lat, 1e-5) << what << " line " << i << " point " << j;
            ASSERT_NEAR(ours[i][j].lon, reference[i][j].lon, 1e-5) << what << " line " << i << " point " << j;
        }
    }
}

TEST(OverlayImport, ShapefileAndKmlAgreeWithGdalAndTheTextRoundTrip)
{
    REQUIRE_COMMANDS("/usr/bin/ogr2ogr", "/usr/bin/ogrinfo");
    const std::string d = Dir();
    std::string out;
    ASSERT_EQ(testutil::RunPython(kGdalScript, {d}, &out), 0) << out;

    for (const char* name : {"lines", "polys", "mpts"}) {
        const TOverlayImportResult r =
            ImportShapefileOverlayFile(d + "/" + name + ".shp", d + "/" + name + ".qlo");
        ASSERT_TRUE(r.ok) << name << ": " << r.error;
    }
    Lines shp = ReadQlo(d + "/lines.qlo");
    EXPECT_EQ(shp.size(), 6u); // 1 + the 70 000 points in three records + 2 parts
    for (const char* name : {"polys", "mpts"}) {
        const Lines more = ReadQlo(d + "/" + name + ".qlo");
        shp.insert(shp.end(), more.begin(), more.end());
    }
    ExpectSameLines(JoinContinuations(shp), ReadReference(d + "/shp.ref"), "shapefile");
    ASSERT_EQ(shp[0].size(), 4u);
    EXPECT_EQ(shp[0][2].lon, -179.5f); // across the dateline, as stored

    const TOverlayImportResult k = ImportKMLOverlayFile(d + "/all.kml", d + "/all.qlo", d);
    ASSERT_TRUE(k.ok) << k.error;
    ExpectSameLines(JoinContinuations(ReadQlo(d + "/all.qlo")), ReadReference(d + "/kml.ref"), "KML");
    const TOverlayImportResult z = ImportKMLOverlayFile(d + "/all.kmz", d + "/kmz.qlo", d);
    ASSERT_TRUE(z.ok) << z.error;
    const Lines kmz = ReadQlo(d + "/kmz.qlo");
    ExpectSameLines(kmz, ReadReference(d + "/kmz.ref"), "KMZ");
    EXPECT_EQ(kmz.size(), 1u + 2 + 2 + 5); // the line, the two parts, the rings, the points

    // A shapefile is bound by the most points as the other sources are.
    for (const size_t most : {4, 5}) {
        TOverlayImportControl control;
        control.maxPoints = most;
        const TOverlayImportResult m = ImportShapefileOverlayFile(d + "/mpts.shp", d + "/most.qlo", control);
        EXPECT_EQ(m.ok, most == 5) << m.error;
        EXPECT_EQ(m.error.find("more than 4 points") != std::string::npos, most == 4) << m.error;
    }

    // The text export of an overlay imports again to the very same bytes.
    for (const char* name : {"lines", "all"}) {
        const std::string qlo = d + "/" + name + ".qlo";
        const TOverlayImportResult e = ExportOverlayTextFile(qlo, d + "/" + name + ".txt");
        ASSERT_TRUE(e.ok) << e.error;
        const TOverlayImportResult t = ImportTextOverlayFile(d + "/" + name + ".txt", d + "/again.qlo");
        ASSERT_TRUE(t.ok) << t.error;
        EXPECT_TRUE(testutil::ReadFileBytes(qlo) == testutil::ReadFileBytes(d + "/again.qlo")) << name;
    }
}

} // namespace
